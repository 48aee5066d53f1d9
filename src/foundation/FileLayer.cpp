// FileLayer.cpp: bundle and save-area resolution, the sandbox, whole files and file records.
#include "foundation/FileLayer.h"

#include "foundation/Console.h"
#include "foundation/Path.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The one set of folders, switch and lists that the resolvers below consult. Folders end with '/';
// an empty one means "not set" and matches no path, because FileLayer_IsUnder refuses an empty
// root.
struct FileLayerState {
    std::string bundleDir;  // "/games/g/"
    std::string workingDir; // folder of the game file as given, absolute, ends with '/'
    std::string saveDir;    // "/home/u/.local/share/Project/"
    bool sandboxDisabled = false;
    FileWhitelist readList;
    FileWhitelist writeList;
};

// Built on the first call, so it is usable even from another file's static initialiser. Later
// access takes no lock.
FileLayerState& FileLayer_State() {
    static FileLayerState state;
    return state;
}

// Reads the next pointer before deleting the node that holds it. The list ends up empty and can be
// filled again.
void FileLayer_FreeList(FileWhitelist& list) {
    while (list.head != nullptr) {
        FileWhitelistNode* next = list.head->next;
        delete list.head;
        list.head = next;
    }
}

// A folder without its trailing '/', except for the root itself.
std::string FileLayer_Trim(const std::string& dir) {
    if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
    return dir;
}

// True when path is root itself or lies inside it; compares whole folder names, so
// "/a/game" does not contain "/a/gamefoo".
bool FileLayer_IsUnder(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    std::string r = FileLayer_Trim(root);
    if (r == "/") return !path.empty() && path[0] == '/';
    if (path.size() < r.size() || path.compare(0, r.size(), r) != 0) return false;
    return path.size() == r.size() || path[r.size()] == '/';
}

// What follows root in path, without a leading '/'.
std::string FileLayer_Rest(const std::string& path, const std::string& root) {
    // Expects a path for which FileLayer_IsUnder has already said yes. "/games/g/snd/a.ogg" under
    // "/games/g/" trims the root to 8 characters and skips 9, giving "snd/a.ogg"; the root itself
    // gives an empty string.
    std::string r = FileLayer_Trim(root);
    if (r == "/") return path.substr(1);
    if (path.size() <= r.size()) return std::string();
    return path.substr(r.size() + 1);
}

std::string FileLayer_Join(const std::string& dirWithSlash, const std::string& rest) {
    if (rest.empty()) return dirWithSlash;
    return dirWithSlash + rest;
}

// True when the real location of path (symlinks followed) stays inside the real location of
// root. Paths whose existing part cannot be resolved (dangling links) fail.
bool FileLayer_StaysInside(const std::string& path, const std::string& root) {
    // Both sides are resolved, because the root may itself be reached through a symlink; a
    // resolved path compared with an unresolved root would then fail.
    std::optional<std::string> realRoot = PlatformFS_RealLocation(FileLayer_Trim(root));
    std::optional<std::string> realPath = PlatformFS_RealLocation(path);
    if (!realRoot || !realPath) return false;
    return FileLayer_IsUnder(*realPath, *realRoot);
}

bool FileLayer_EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Games made on Windows name their files without regard to case. When the path below root
// does not exist as written, look for each missing part case-insensitively; a part with
// exactly one match takes that name, otherwise the path stays as written.
std::string FileLayer_FindCaseInsensitive(const std::string& root, const std::string& rest) {
    // Walks rest one folder at a time and returns an empty string when a part cannot be settled.
    // With "snd/a.ogg" on disk, root "/games/g/" and rest "Snd/A.ogg" become "/games/g/snd" and
    // then "/games/g/snd/a.ogg".
    std::string dir = FileLayer_Trim(root);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t slash = rest.find('/', pos);
        std::string part = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        std::string exact = dir == "/" ? "/" + part : dir + "/" + part;
        // The exact spelling goes first, so two files that differ only in case both stay reachable
        // and the folder is listed only when needed.
        if (!PlatformFS_LinkExists(exact)) {
            std::optional<std::vector<std::string>> names = PlatformFS_ListDirectory(dir);
            if (!names) return std::string();
            std::string found;
            int matches = 0;
            for (const std::string& n : *names)
                if (FileLayer_EqualNoCase(n, part)) {
                    found = n;
                    ++matches;
                }
            if (matches != 1) return std::string();
            exact = dir == "/" ? "/" + found : dir + "/" + found;
        }
        dir = exact;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return dir;
}

// A result that does not fit is replaced by an empty string, not cut, since a cut path would name
// another file. A capacity of 8 holds at most 7 characters. The return code stays the same, so
// callers have to look at the text.
int FileLayer_CopyOut(char* out, size_t capacity, const std::string& result, int rc) {
    if (out == nullptr || capacity == 0) return rc;
    if (result.size() >= capacity) {
        out[0] = '\0';
        return rc;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return rc;
}

// Lower-cases the ASCII letters only: enough for the names games use on this platform.
std::string FileLayer_Lower(const std::string& s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Whitelist entries are compared with resolved names, so they take the same form.
std::string FileLayer_NormaliseEntry(const char* path) {
    // Resolving also drops a trailing '/', so "/data/" is stored as "/data". A name that cannot be
    // resolved, such as one with a drive letter, is kept with forward slashes.
    std::optional<std::string> full = LoadSave_FullPath(path);
    if (full) return *full;
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

} // namespace

// ---- set-up -------------------------------------------------------------------------------

void FileLayer_DebugOutput(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    DebugConsole->OutputV(format, args);
    va_end(args);
}

// Turns a name into an absolute path with single slashes, no "." or ".." and no trailing '/'
// except for the root. It works on the text alone: symlinks are not followed, which is why the
// resolvers also call FileLayer_StaysInside. With the current directory "/games/g",
// "snd\..\a//b.txt" becomes "/games/g/a/b.txt".
std::optional<std::string> LoadSave_FullPath(const char* name) {
    if (name == nullptr) return std::nullopt;
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    // "C:/..." and "C:name" name a Windows drive; there is no such thing here.
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') return std::nullopt;
    if (s.empty() || s[0] != '/') {
        const std::string cwd = PlatformFS_GetCurrentDirectory();
        if (cwd.empty()) return std::nullopt;
        s = cwd + "/" + s;
    }
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t slash = s.find('/', pos);
        size_t end = slash == std::string::npos ? s.size() : slash;
        std::string part = s.substr(pos, end - pos);
        if (part.empty() || part == ".") {
            // skip
        } else if (part == "..") {
            // A ".." at the root is dropped, so "/../a" gives "/a" and the result cannot climb
            // above "/".
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(std::move(part));
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? std::string("/") : out;
}

// Clears all three folders first, so a failed call leaves nothing of an earlier game's save area.
// False means there is no save folder, but the bundle folder may be set by then. The whitelists
// and the sandbox switch are untouched; FileLayer_Reset clears those.
bool FileLayer_Init(const std::string& gameFilePath, const std::string& projectName, bool useRoamingAppData) {
    FileLayerState& st = FileLayer_State();
    st.bundleDir.clear();
    st.workingDir.clear();
    st.saveDir.clear();

    if (std::optional<std::string> game = LoadSave_FullPath(gameFilePath.c_str())) {
        // The full path has at least its leading '/', so rfind finds one, and the + 1 keeps it:
        // "/games/g/data.win" gives "/games/g/".
        std::string folder = game->substr(0, game->rfind('/') + 1);
        st.bundleDir = folder;
        st.workingDir = folder;
    }

    // The project name becomes one folder name: separators and dot names would lead the save
    // area somewhere else.
    std::string project = projectName;
    std::replace(project.begin(), project.end(), '/', '_');
    std::replace(project.begin(), project.end(), '\\', '_');
    if (project == "." || project == "..") project = "_";
    // An empty name would make the save area the shared base folder itself.
    if (project.empty()) return false;

    const char* xdgVar = useRoamingAppData ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME";
    std::string base;
    // A relative value is ignored as if the variable were unset, since it would make the save area
    // depend on the current directory.
    if (std::optional<std::string> xdg = PlatformEnv_Get(xdgVar); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        base = *xdg;
    } else {
        std::string home = PlatformEnv_HomeDirectory();
        if (home.empty() || home[0] != '/') return false;
        base = FileLayer_Trim(home) + (useRoamingAppData ? "/.config" : "/.local/share");
    }
    std::optional<std::string> full = LoadSave_FullPath(base.c_str());
    if (!full) return false;
    // A base of "/" is written as nothing here, otherwise the path would start with "//" and no
    // resolved path would compare as being under it.
    st.saveDir = (*full == "/" ? std::string() : *full) + "/" + project + "/";
    // Part of the start-up trace: only visible with a debug log (-debugoutput).
    SilentConsole->Output("SavePrePend = %s\n", st.saveDir.c_str());
    return true;
}

// Freeing the lists also ends the life of the strings that FileWhitelist_Add returned.
void FileLayer_Reset() {
    FileLayerState& st = FileLayer_State();
    st.bundleDir.clear();
    st.workingDir.clear();
    st.saveDir.clear();
    st.sandboxDisabled = false;
    FileLayer_FreeList(st.readList);
    FileLayer_FreeList(st.writeList);
}

const std::string& FileLayer_GetBundleDirectory() { return FileLayer_State().bundleDir; }
const std::string& FileLayer_GetSaveDirectory() { return FileLayer_State().saveDir; }
const std::string& FileLayer_GetWorkingDirectory() { return FileLayer_State().workingDir; }
void FileLayer_SetSandboxDisabled(bool disabled) { FileLayer_State().sandboxDisabled = disabled; }
bool FileLayer_IsSandboxDisabled() { return FileLayer_State().sandboxDisabled; }

// ---- whitelists ---------------------------------------------------------------------------

FileWhitelist& FileWhitelist_ReadList() { return FileLayer_State().readList; }
FileWhitelist& FileWhitelist_WriteList() { return FileLayer_State().writeList; }

// Adds at the head without looking for duplicates. The returned text is the normalised entry,
// owned by the node and valid until the list is freed.
const char* FileWhitelist_Add(FileWhitelist& list, const char* path, int prefix) {
    if (path == nullptr) return nullptr;
    FileWhitelistNode* node = new FileWhitelistNode{list.head, FileLayer_NormaliseEntry(path), prefix ? 1 : 0};
    list.head = node;
    return node->path.c_str();
}

// Expects a path in the form LoadSave_FullPath gives. Folder entries compare with case, single
// files without: the file entry "/data/a.txt" matches "/Data/A.TXT", but the folder entry "/data"
// does not match "/Data/a.txt".
bool FileWhitelist_Matches(const FileWhitelist& list, const char* path) {
    if (path == nullptr) return false;
    std::string p(path);
    std::string lower = FileLayer_Lower(p);
    for (const FileWhitelistNode* n = list.head; n != nullptr; n = n->next) {
        if (n->prefix) {
            if (FileLayer_IsUnder(p, n->path)) return true;
        } else if (FileLayer_Lower(n->path) == lower) {
            return true;
        }
    }
    return false;
}

bool FileWhitelist_MatchesPrefix(const FileWhitelist& list, const char* path) {
    if (path == nullptr) return false;
    std::string p(path);
    for (const FileWhitelistNode* n = list.head; n != nullptr; n = n->next)
        if (n->prefix && FileLayer_IsUnder(p, n->path)) return true;
    return false;
}

// ---- resolvers ----------------------------------------------------------------------------

int LoadSave_GetBundleFileName(std::string& out, const char* name) {
    // Returns -1 only for a null name. A refusal returns 0 as success does, so callers must test
    // whether out is empty. With the bundle in "/games/g/" and the current directory "/home/u",
    // "snd/a.ogg" first becomes "/home/u/snd/a.ogg", is found under the current directory, and
    // ends as "/games/g/snd/a.ogg".
    out.clear();
    if (name == nullptr) return -1;
    const FileLayerState& st = FileLayer_State();
    std::optional<std::string> full = LoadSave_FullPath(name);
    if (!full) return 0;
    const std::string& P = *full;
    const std::string cwd = PlatformFS_GetCurrentDirectory();

    // A path inside the bundle is itself. Otherwise, of the working directory and the current
    // directory, the more specific one that holds P maps it into the bundle.
    std::string rest;
    bool inside = false;
    if (FileLayer_IsUnder(P, st.bundleDir)) {
        rest = FileLayer_Rest(P, st.bundleDir);
        inside = true;
    } else {
        const std::string* best = nullptr;
        for (const std::string* root : {&st.workingDir, &cwd})
            if (FileLayer_IsUnder(P, *root) &&
                (best == nullptr || FileLayer_Trim(*root).size() > FileLayer_Trim(*best).size()))
                best = root;
        if (best != nullptr) {
            rest = FileLayer_Rest(P, *best);
            inside = true;
        }
    }
    std::string result;
    if (inside && !st.bundleDir.empty()) {
        result = FileLayer_Join(st.bundleDir, rest);
        if (!rest.empty() && !PlatformFS_LinkExists(result)) {
            // An empty answer keeps the path as written, so the later open fails on the name the
            // game asked for.
            std::string found = FileLayer_FindCaseInsensitive(st.bundleDir, rest);
            if (!found.empty()) result = found;
        }
        // Refused quietly, as every bundle refusal is: reads simply find nothing.
        if (!FileLayer_StaysInside(result, st.bundleDir)) return 0;
    } else if (st.sandboxDisabled || FileWhitelist_Matches(st.readList, P.c_str())) {
        // Only a path outside the bundle, working and current directories gets here, or any path
        // when no bundle folder is set. It is used as it is, without the symlink test.
        result = P;
    } else {
        return 0;
    }
    if (result.size() >= LOADSAVE_MAX_PATH) return 0;
    out = result;
    return 0;
}

// Maps a name into the save area, with the same return convention as the bundle resolver, except
// that an empty name also gives -1. With the current directory "/games/g", "save/slot1.ini"
// becomes "/games/g/save/slot1.ini" and then the same "save/slot1.ini" below the save folder.
int LoadSave_GetSaveFileName(std::string& out, const char* name) {
    out.clear();
    if (name == nullptr || *name == '\0') return -1;
    const FileLayerState& st = FileLayer_State();
    std::optional<std::string> full = LoadSave_FullPath(name);
    if (!full) {
        FileLayer_DebugOutput("Error! not allowing file operation with filename '%s'.\n", name);
        return 0;
    }
    const std::string& P = *full;
    bool W = FileWhitelist_Matches(st.writeList, P.c_str());
    const std::string cwd = PlatformFS_GetCurrentDirectory();

    const std::string* best = nullptr;
    for (const std::string* root : {&st.saveDir, &st.workingDir, &cwd}) {
        if (!FileLayer_IsUnder(P, *root)) continue;
        // The longest root wins so that a path already in the save area maps to itself. If the
        // current directory were "/home/u" and won instead, "/home/u/.local/share/Project/a.txt"
        // would be nested a second time below the save folder.
        if (best == nullptr || FileLayer_Trim(*root).size() > FileLayer_Trim(*best).size()) best = root;
    }
    std::string result;
    if (best != nullptr && !st.saveDir.empty()) {
        result = FileLayer_Join(st.saveDir, FileLayer_Rest(P, *best));
        if (!FileLayer_StaysInside(result, st.saveDir)) {
            FileLayer_DebugOutput("Error! not allowing file operation with filename '%s'.\n", result.c_str());
            return 0;
        }
        // The redirection goes before the whitelist: a listed path that lies under one of the
        // three roots still lands in the save area, hence the warning.
        if (W) FileLayer_DebugOutput("Warning! Save location - redirected to: '%s'\n", result.c_str());
    } else if (st.sandboxDisabled || W) {
        result = P;
    } else {
        FileLayer_DebugOutput("Error! not allowing file operation with filename '%s'.\n", P.c_str());
        return 0;
    }
    if (result.size() >= LOADSAVE_MAX_PATH) return 0;
    out = result;
    return 0;
}

int LoadSave_GetBundleFileName(char* out, size_t capacity, const char* name) {
    std::string result;
    int rc = LoadSave_GetBundleFileName(result, name);
    return FileLayer_CopyOut(out, capacity, result, rc);
}

int LoadSave_GetSaveFileName(char* out, size_t capacity, const char* name) {
    std::string result;
    int rc = LoadSave_GetSaveFileName(result, name);
    return FileLayer_CopyOut(out, capacity, result, rc);
}

// ---- whole files --------------------------------------------------------------------------

bool LoadSave_BundleFileExists(const char* name) {
    std::string path;
    LoadSave_GetBundleFileName(path, name);
    return PlatformFS_GetKind(path) == PlatformFileKind::File;
}

bool LoadSave_SaveFileExists(const char* name) {
    std::string path;
    LoadSave_GetSaveFileName(path, name);
    return PlatformFS_GetKind(path) == PlatformFileKind::File;
}

std::optional<std::vector<uint8_t>> LoadSave_ReadFile(const char* fullPath) {
    // An empty path is how the resolvers report a refusal, so their callers can pass the result
    // straight on.
    if (fullPath == nullptr || *fullPath == '\0') return std::nullopt;
    std::string path(fullPath);
    // A missing file is an ordinary outcome and stays silent; the message below is for a file that
    // is there but cannot be read.
    if (PlatformFS_GetKind(path) != PlatformFileKind::File) return std::nullopt;
    std::optional<std::vector<uint8_t>> data = PlatformFS_ReadWholeFile(path);
    if (!data) FileLayer_DebugOutput("Error! could not read file '%s'.\n", fullPath);
    return data;
}

std::optional<std::vector<uint8_t>> LoadSave_ReadBundleFile(const char* name) {
    std::string path;
    LoadSave_GetBundleFileName(path, name);
    return LoadSave_ReadFile(path.c_str());
}

std::optional<std::vector<uint8_t>> LoadSave_ReadSaveFile(const char* name) {
    std::string path;
    LoadSave_GetSaveFileName(path, name);
    return LoadSave_ReadFile(path.c_str());
}

void IO_CreateParentDirs(const std::string& filePath) {
    // The outcome of creating the folders is not reported here; if it fails, the write that
    // follows fails and reports it.
    std::string parent = File_GetPath(filePath.c_str(), false);
    if (!parent.empty()) File_CreateDirectory(parent.c_str());
}

bool LoadSave_WriteFileUTF8(const char* fullPath, const void* data, size_t length) {
    if (fullPath == nullptr || *fullPath == '\0') return false;
    if (!PlatformFS_WriteWholeFile(fullPath, data, length)) {
        FileLayer_DebugOutput("Error! could not write file '%s'.\n", fullPath);
        return false;
    }
    return true;
}

bool LoadSave_WriteSaveFile(const char* name, const void* data, size_t length) {
    std::string path;
    LoadSave_GetSaveFileName(path, name);
    if (path.empty()) return false;
    // Has to come before the write, because the name may contain subfolders that do not exist yet.
    IO_CreateParentDirs(path);
    return LoadSave_WriteFileUTF8(path.c_str(), data, length);
}

bool LoadSave_DeleteSaveFile(const char* name) {
    std::string path;
    LoadSave_GetSaveFileName(path, name);
    return !path.empty() && PlatformFS_DeleteFile(path);
}

std::FILE* LoadSave_OpenFileUTF8(const char* fullPath, const char* mode) {
    if (fullPath == nullptr || mode == nullptr) return nullptr;
    return PlatformFS_Open(fullPath, mode);
}

bool LoadSave_FileExistsUTF8(const char* fullPath) {
    return fullPath != nullptr && PlatformFS_GetKind(fullPath) == PlatformFileKind::File;
}

void LoadSave_Initialise() {}

// ---- file records -------------------------------------------------------------------------

namespace {

// Limits how far LoadSave_fwrite may extend a record; loading a file does not test it.
constexpr int64_t kFileRecordMaxSize = INT32_MAX;

// Allocates one zero byte more than the content, which LoadSaveFile_ReadReal needs as a
// terminator. size is the content length without that byte, and used is the length written back on
// close.
LoadSaveFile* FileRecord_New(const uint8_t* data, size_t size) {
    LoadSaveFile* f = new LoadSaveFile;
    f->bytes.assign(size + 1, 0);
    if (size > 0) std::memcpy(f->bytes.data(), data, size);
    f->size = static_cast<int64_t>(size);
    f->used = f->size;
    return f;
}

// Never shrinks. The added bytes are zero, so a gap left by seeking past the end reads as zeros,
// and the extra terminator byte is kept.
void FileRecord_Grow(LoadSaveFile* f, int64_t newSize) {
    if (newSize <= f->size) return;
    f->bytes.resize(static_cast<size_t>(newSize) + 1, 0);
    f->size = newSize;
}

} // namespace

// Loads the whole file into memory; nothing reaches the disk before LoadSave_fclose. 'r' and 'a'
// look in the bundle first, then in the save area, while 'w' starts empty and so replaces the old
// content. A missing file gives null for "r" but an empty record for "r+" or "a".
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    auto has = [mode](char c) { return std::strchr(mode, c) != nullptr; };
    bool writes = has('w') || has('a') || has('+');

    // A write whose name the save area refuses would lose everything on close.
    if (writes) {
        std::string target;
        LoadSave_GetSaveFileName(target, name);
        if (target.empty()) return nullptr;
    }

    LoadSaveFile* f = nullptr;
    if (has('r') || has('a')) {
        std::optional<std::vector<uint8_t>> data = LoadSave_ReadBundleFile(name);
        if (!data) data = LoadSave_ReadSaveFile(name);
        if (data) {
            f = FileRecord_New(data->data(), data->size());
            // Text mode starts reading after a UTF-8 byte order mark. The three bytes stay in the
            // record, so positions still count from the start of the file and a write-back keeps
            // them.
            if (has('t') && data->size() > 2 && (*data)[0] == 0xEF && (*data)[1] == 0xBB && (*data)[2] == 0xBF)
                f->position = 3;
        }
    }
    if (writes) {
        if (f == nullptr)
            f = FileRecord_New(nullptr, 0);
        else if (has('a'))
            LoadSave_fseek(f, 0, 2);
        f->used = std::min(std::max(f->position, f->used), f->size);
        // Keeps the name as given, not the resolved path, so closing resolves it again with the
        // folders and lists of that moment.
        f->path = name;
        f->hasPath = true;
        f->writeBack = true;
    }
    if (f != nullptr && has('t')) f->text = true;
    return f;
}

// Frees the record even when saving fails, so the pointer is invalid after any call. A record
// opened for writing is saved whole, whether or not it was changed; one opened only for reading
// just returns true.
bool LoadSave_fclose(LoadSaveFile* file) {
    if (file == nullptr) return false;
    bool ok = true;
    if (file->writeBack && file->hasPath) {
        ok = LoadSave_WriteSaveFile(file->path.c_str(), file->bytes.data(), static_cast<size_t>(file->used));
        if (!ok) FileLayer_DebugOutput("Error! could not save file '%s'.\n", file->path.c_str());
    }
    delete file;
    return ok;
}

// Returns bytes, not items as the C function does, and may end inside an item: 10 items of 4 bytes
// with 30 bytes left copy 30 and return 30.
size_t LoadSave_fread(void* destination, size_t itemSize, size_t itemCount, LoadSaveFile* file) {
    if (destination == nullptr || file == nullptr || itemSize == 0 || itemCount == 0) return 0;
    // Tested by division, because the product itself could wrap round to a small number.
    if (itemCount > SIZE_MAX / itemSize) return 0;
    int64_t pos = std::max<int64_t>(file->position, 0);
    if (pos >= file->size) return 0;
    size_t n = std::min(itemSize * itemCount, static_cast<size_t>(file->size - pos));
    std::memcpy(destination, file->bytes.data() + pos, n);
    file->position = pos + static_cast<int64_t>(n);
    return n;
}

// Also returns bytes, not items. It changes only the record in memory.
size_t LoadSave_fwrite(const void* source, size_t itemSize, size_t itemCount, LoadSaveFile* file) {
    if (source == nullptr || file == nullptr) return 0;
    int64_t pos = std::max<int64_t>(file->position, 0);
    if (itemSize == 0 || itemCount == 0 || itemCount > SIZE_MAX / itemSize ||
        itemSize * itemCount > static_cast<size_t>(INT64_MAX / 2)) {
        file->used = std::min(std::max(file->used, pos), file->size);
        return 0;
    }
    int64_t n = static_cast<int64_t>(itemSize * itemCount);
    // A record is a whole file in memory; a seek far past the end must not make it huge.
    if (pos + n > kFileRecordMaxSize) {
        FileLayer_DebugOutput("Error! file '%s' would grow past %lld bytes; nothing written.\n", file->path.c_str(),
                              static_cast<long long>(kFileRecordMaxSize));
        return 0;
    }
    // Writing past the end fills the gap: with size 10 and position 20, 5 bytes make the size 25
    // and leave bytes 10 to 19 zero.
    FileRecord_Grow(file, pos + n);
    std::memcpy(file->bytes.data() + pos, source, static_cast<size_t>(n));
    file->position = pos + n;
    file->used = std::max(file->used, file->position);
    return static_cast<size_t>(n);
}

// Returns the new position, not a success code. Origins 0 and 1 stop at 0 but may go past the end;
// the record grows only when something is written there. An unknown origin leaves the position
// alone.
int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int origin) {
    if (file == nullptr) return 0;
    switch (origin) {
    case 0: file->position = offset < 0 ? 0 : offset; break;
    case 1: {
        int64_t p = file->position + offset;
        file->position = p < 0 ? 0 : p;
        break;
    }
    // Counts backwards from the end, unlike the C function: with size 100, offset 10 gives 90, 150
    // gives 0 and a negative offset gives 100.
    case 2: file->position = file->size - std::clamp<int64_t>(offset, 0, file->size); break;
    default: break;
    }
    return file->position;
}

int64_t LoadSave_ftell(const LoadSaveFile* file) { return file != nullptr ? file->position : 0; }

int LoadSave_fgetc(LoadSaveFile* file) {
    if (file == nullptr) return 0xFF;
    if (file->position < 0 || file->position >= file->size) {
        // The position moves on even past the end. The 0xFF returned looks the same as a real 0xFF
        // byte, so callers need LoadSaveFile_AtEnd to tell them apart.
        ++file->position;
        return 0xFF;
    }
    return file->bytes[static_cast<size_t>(file->position++)];
}

// Null counts as the end, so a loop that reads until the end stops at once.
bool LoadSaveFile_AtEnd(const LoadSaveFile* file) { return file == nullptr || file->position >= file->size; }

// Only looks at the next byte; the line break is not consumed.
bool LoadSaveFile_AtEndOfLine(const LoadSaveFile* file) {
    if (LoadSaveFile_AtEnd(file) || file->position < 0) return true;
    uint8_t c = file->bytes[static_cast<size_t>(file->position)];
    return c == '\r' || c == '\n';
}

// Skips white space first, line breaks included, so the number may come from a later line. The
// result counts the number's own characters without the skipped ones: " 12.5abc" gives 12.5,
// returns 4 and stops at 'a'. With no number there it returns 0, but the white space stays
// skipped.
int64_t LoadSaveFile_ReadReal(LoadSaveFile* file, double* out) {
    if (out != nullptr) *out = 0.0;
    if (file == nullptr) return 0;
    if (file->position < 0) file->position = 0;
    while (file->position < file->size && std::isspace(file->bytes[static_cast<size_t>(file->position)]))
        ++file->position;
    if (file->position >= file->size) return 0;
    // The zero byte after the content stops the conversion at the end of the file.
    const char* start = reinterpret_cast<const char*>(file->bytes.data() + file->position);
    char* end = nullptr;
    double v = std::strtod(start, &end);
    int64_t consumed = end - start;
    if (out != nullptr) *out = consumed > 0 ? v : 0.0;
    file->position += consumed;
    return consumed;
}

// Writes each LF that has no CR before it as CR LF: "a\nb\r\nc" is stored as "a\r\nb\r\nc". Only
// this text is examined, so an LF at its very start gains a CR whatever the record holds before
// it. The returned byte count includes the added CRs.
size_t LoadSaveFile_WriteText(LoadSaveFile* file, const char* text) {
    if (file == nullptr || text == nullptr) return 0;
    std::string out;
    size_t len = std::strlen(text);
    out.reserve(len + len / 8);
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return LoadSave_fwrite(out.data(), 1, out.size(), file);
}
