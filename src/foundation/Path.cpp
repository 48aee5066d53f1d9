// Path.cpp: path text, directories, temp names, environment, processes and text helpers.
#include "foundation/Path.h"

#include "foundation/MessageBox.h"
#include "foundation/Random.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <cctype>
#include <cstring>

namespace {

// Both separators count, so script names written with either slash split the same way.
bool Path_IsSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the last separator, or npos. Separators are ASCII and never occur inside a UTF-8
// multi-byte sequence, so a byte search from the end steps over code points correctly.
size_t Path_LastSeparator(const std::string& s) {
    // The test comes before the decrement, so the unsigned index never wraps and an empty string
    // falls through to npos.
    for (size_t i = s.size(); i-- > 0;)
        if (Path_IsSeparator(s[i])) return i;
    return std::string::npos;
}

} // namespace

// ---- path text ----------------------------------------------------------------------------

std::string File_GetPath(const char* path, bool keepSeparator) {
    if (path == nullptr) return std::string();
    std::string s(path);
    size_t sep = Path_LastSeparator(s);
    // A separator at index 0 counts as no directory part: "/x" gives "", while "a/b.txt" gives
    // "a/" or "a". File_CreateDirectory relies on the empty result to end its recursion.
    if (sep == std::string::npos || sep == 0) return std::string();
    return s.substr(0, keepSeparator ? sep + 1 : sep);
}

std::string File_GetName(const char* path) {
    if (path == nullptr) return std::string();
    std::string s(path);
    size_t sep = Path_LastSeparator(s);
    return sep == std::string::npos ? s : s.substr(sep + 1);
}

std::string File_GetExtension(const char* path) {
    // Only the file name can hold the extension: "a.d/file" has none.
    std::string name = File_GetName(path);
    // The last dot wins and counts even in first or last place: "a.tar.gz" gives ".gz", ".cfg"
    // gives ".cfg" and "name." gives ".".
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string File_GetDrive(const char* path) {
    if (path == nullptr) return std::string();
    // The cast is needed because isalpha is undefined for negative char values. path[1] is read
    // only after path[0] proved to be a letter, so an empty path is never read past its zero byte.
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return std::string(path, 2);
    return std::string();
}

// Only one separator goes: "dir//" becomes "dir/", and "/" becomes "", which callers must be ready
// for.
void File_StripTrailingBackslash(std::string& path) {
    if (!path.empty() && Path_IsSeparator(path.back())) path.pop_back();
}

// ---- files and directories ----------------------------------------------------------------

namespace {
// The path must not be null, since a std::string cannot be built from null; the callers here test
// for that first.
std::string Path_Slashes(const char* path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}
} // namespace

bool File_Exists(const char* path) {
    return path != nullptr && PlatformFS_GetKind(Path_Slashes(path)) == PlatformFileKind::File;
}

bool File_DirectoryExists(const char* path) {
    return path != nullptr && PlatformFS_GetKind(Path_Slashes(path)) == PlatformFileKind::Directory;
}

// Works from the outside in: for "a\b/" the text becomes "a/b", the call for parent "a" runs
// first, then "b" is made inside it. An existing directory ends the recursion early and counts as
// success.
bool File_CreateDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    std::string s = Path_Slashes(path);
    File_StripTrailingBackslash(s);
    if (s.empty()) return true; // the root itself
    if (PlatformFS_GetKind(s) == PlatformFileKind::Directory) return true;
    std::string parent = File_GetPath(s.c_str(), false);
    if (parent == s) return true;
    // No parent text: a name relative to the current directory, or one just below the root.
    if (!parent.empty() && !File_CreateDirectory(parent.c_str())) return false;
    if (PlatformFS_MakeDirectory(s)) return true;
    // Another thread or process may have made it in the meantime.
    return PlatformFS_GetKind(s) == PlatformFileKind::Directory;
}

// Depth first, because a directory must be empty before it can be removed. The first failure stops
// the walk and returns false, and whatever was deleted until then stays deleted.
bool File_DeleteDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    std::string dir = Path_Slashes(path);
    File_StripTrailingBackslash(dir);
    if (!PlatformFS_IsRealDirectory(dir)) return false;
    std::optional<std::vector<std::string>> names = PlatformFS_ListDirectory(dir);
    if (!names) return false;
    for (const std::string& n : *names) {
        std::string child = dir + "/" + n;
        // A link to a directory is not a real directory, so it takes the delete-file branch and
        // its target keeps its contents.
        if (PlatformFS_IsRealDirectory(child)) {
            if (!File_DeleteDirectory(child.c_str())) return false;
        } else if (!PlatformFS_DeleteFile(child)) {
            return false;
        }
    }
    return PlatformFS_RemoveDirectory(dir);
}

const std::string& File_GetTempDirectory() {
    // The lambda runs once, on the first call, so later changes to the environment have no effect
    // and the returned reference stays valid. A variable that is set but empty is passed over for
    // the next one.
    static const std::string temp = [] {
        for (const char* var : {"TMPDIR", "TEMP", "TMP"})
            if (std::optional<std::string> v = PlatformEnv_Get(var); v && !v->empty()) return *v;
        return std::string("/tmp");
    }();
    return temp;
}

std::string File_GetTempDirectoryCopy() { return File_GetTempDirectory(); }

std::string File_MakeTempName(const char* suffix) {
    // Drawn from the game's generator, as every random number of the runtime is.
    std::string dir = File_GetTempDirectory();
    File_StripTrailingBackslash(dir);
    // The bound keeps a full temp folder from looping forever. Draws can repeat, so "" means that
    // no draw hit a free name, not that every name was tried.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        unsigned n = Random_NextMod(100000);
        std::string name = dir + "/a" + std::to_string(n) + (suffix != nullptr ? suffix : "");
        // The name is only tested, not created, so it stays free until the caller makes the file.
        if (!PlatformFS_LinkExists(name)) return name;
    }
    return std::string();
}

std::string File_GetWorkingDirectory() { return PlatformFS_GetCurrentDirectory(); }

std::optional<std::string> Env_GetVariable(const char* name) { return PlatformEnv_Get(name); }

// ---- processes ----------------------------------------------------------------------------

std::vector<std::string> Process_SplitArguments(const char* arguments) {
    std::vector<std::string> args;
    if (arguments == nullptr) return args;
    std::string current;
    // inArg records that an argument has begun even if it has no characters yet, so "" in quotes
    // yields an empty argument while a run of blanks yields none.
    bool inArg = false, quoted = false;
    for (const char* p = arguments; *p != '\0'; ++p) {
        char c = *p;
        // Tested before the plain quote, so an escaped quote never toggles grouping. Any other
        // backslash is an ordinary character: C:\dir stays as written.
        if (c == '\\' && p[1] == '"') {
            current += '"';
            inArg = true;
            ++p;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    // The last argument has no blank after it to push it. An unclosed quote also ends here, with
    // the rest of the text as one argument.
    if (inArg) args.push_back(current);
    return args;
}

bool Process_Execute(const char* program, const char* arguments, const char* workingDirectory, bool wait) {
    if (program == nullptr || *program == '\0') return false;
    // Only the program name has its backslashes turned; the arguments are passed on as split.
    std::vector<std::string> argv{Path_Slashes(program)};
    for (std::string& a : Process_SplitArguments(arguments)) argv.push_back(std::move(a));
    std::string dir = workingDirectory != nullptr ? Path_Slashes(workingDirectory) : std::string();
    long pid = PlatformProcess_Spawn(argv, dir);
    if (pid < 0) return false;
    if (!wait) {
        PlatformProcess_Detach(pid);
        return true;
    }
    int code = 0;
    // Any state other than Running ends the wait. The exit code is not passed on: true means
    // started, whatever the program returned.
    while (PlatformProcess_Poll(pid, &code) == PlatformProcessState::Running) {
        PlatformProcess_SleepMilliseconds(50);
    }
    return true;
}

bool Process_ShellExecute(const char* file, const char* parameters, const char* directory) {
    if (file == nullptr || *file == '\0') return false;
    std::string dir = directory != nullptr ? Path_Slashes(directory) : std::string();
    std::vector<std::string> argv;
    std::string target(file);
    // Text with "://" goes straight to the opener without a look at the file system.
    bool isUrl = target.find("://") != std::string::npos;
    if (!isUrl && File_Exists(file) && PlatformFS_IsExecutable(Path_Slashes(file))) {
        argv.push_back(Path_Slashes(file));
        for (std::string& a : Process_SplitArguments(parameters)) argv.push_back(std::move(a));
    } else {
        // The file or address is one argument of the opener, never a command text; a name
        // that starts with '-' is made relative so it cannot read as an option.
        if (!target.empty() && target[0] == '-') target = "./" + target;
        // The parameters are not used on this path.
        argv = {"xdg-open", target};
    }
    long pid = PlatformProcess_Spawn(argv, dir);
    if (pid < 0) return false;
    PlatformProcess_Detach(pid);
    return true;
}

// ---- numbers and texts --------------------------------------------------------------------

uint32_t Math_NextPow2(uint32_t n) {
    // Doubles from 1, so 5 gives 8, and both 0 and 1 give 1. Stopping at the top bit keeps the
    // shift from reaching 0 and looping forever; an n above 0x80000000 has no 32-bit answer and
    // gives 0.
    uint32_t p = 1;
    while (p < n && p != 0x80000000u) p <<= 1;
    return p < n ? 0 : p;
}

int Math_FloorLog2(uint32_t n) {
    static const int table[32] = {0, 9,  1,  10, 13, 21, 2,  29, 11, 14, 16, 18, 22, 25, 3, 30,
                                  8, 12, 20, 28, 15, 17, 24, 7,  19, 27, 23, 6,  26, 5,  4, 31};
    // The shifts copy the highest set bit into every lower place, leaving only 32 possible
    // non-zero values.
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    // The product's top five bits give each of those values its own table slot. For n = 8 the
    // smeared value is 15, the slot is 14 and the result 3. An n of 0 lands in slot 0 and gives 0,
    // the same as 1.
    return table[static_cast<uint32_t>(n * 0x07C4ACDDu) >> 27];
}

namespace {
// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once.
int Path_CountCodePoints(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
} // namespace

int String_HashToNewline(std::string& text, bool newerRuntimeMode) {
    if (newerRuntimeMode) return Path_CountCodePoints(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '#') {
            // The backslash was already copied, so it is overwritten: "a\#b#c" becomes "a#b", a
            // line feed and "c", five code points. In "\##" the second '#' follows a '#' in the
            // source and becomes a line feed.
            if (!out.empty() && i > 0 && text[i - 1] == '\\' && out.back() == '\\')
                out.back() = '#';
            else
                out += '\n';
        } else {
            out += c;
        }
    }
    text.swap(out);
    return Path_CountCodePoints(text);
}

void String_SetTrimmed(std::optional<std::string>& field, const char* text) {
    if (text == nullptr) {
        field.reset();
        return;
    }
    // Signed-byte test: up to the blank, and every byte of 0x80 and above.
    auto blank = [](char c) { return static_cast<signed char>(c) <= 32; };
    size_t len = std::strlen(text);
    size_t b = 0, e = len;
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    // Text made up of blanks stores an empty string, which stays distinct from the nullopt of a
    // null text.
    field = std::string(text + b, e - b);
}

std::u16string String_AsciiToWide(const char* text) {
    std::u16string out;
    if (text == nullptr) return out;
    // Without the unsigned step a byte such as 0xE9 could be sign-extended to 0xFFE9 instead of
    // 0x00E9.
    for (const char* p = text; *p != '\0'; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return out;
}

std::string String_WideToAscii(const char16_t* text) {
    std::string out;
    if (text == nullptr) return out;
    // Keeps the low byte of each unit, which undoes String_AsciiToWide exactly; units above 0xFF
    // lose their high byte.
    for (const char16_t* p = text; *p != 0; ++p) out += static_cast<char>(*p & 0xFF);
    return out;
}

void StringToFont(const char* text) { ShowMessageBox("StringToFont() not implemented yet"); }
