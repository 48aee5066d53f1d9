// Function_FileSystem.cpp: the file-system built-ins (tests, copies, renames, deletions, directories, the file
// search and attribute queries), the file-name built-ins and environment_get_variable.
//
// Every script name goes through the file layer's resolvers: a name is looked for in the save area and in the
// bundle, and anything that changes the disk happens in the save area only. A name the sandbox refuses resolves to
// "" and every built-in then answers as for a missing file.
#include "builtins/FileSystemFamily.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builtins/BuiltinSupport.h"
#include "builtins/UTF8.h"
#include "runner/MainWiring.h"
#include "foundation/FileLayer.h"
#include "foundation/Path.h"
#include "platform/FileSystem.h"

namespace {

// ---- helpers --------------------------------------------------------------------------------

void SetText(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Position of the last separator, or npos. Separators are ASCII, so a byte search from the end meets them at the
// same places as a search by code points.
size_t LastSeparator(const std::string& s) { return s.find_last_of("\\/"); }

// True when the argument is missing or holds nothing (undefined): the "null string" of the file-name built-ins.
bool ArgumentMissing(int argc, const RValue* args, int index) {
    return index >= argc || RValue_Kind(&args[index]) == VALUE_UNDEFINED;
}

std::string Name(const RValue* args, int argc, int index) {
    const char* s = Arg_GetString(args, argc, index);
    return s ? std::string(s) : std::string();
}

std::string SavePath(const std::string& name) {
    std::string out;
    if (LoadSave_GetSaveFileName(out, name.c_str()) != 0) return std::string();
    return out;
}

std::string BundlePath(const std::string& name) {
    std::string out;
    if (LoadSave_GetBundleFileName(out, name.c_str()) != 0) return std::string();
    return out;
}

bool ExistsAt(const std::string& path) {
    return !path.empty() && PlatformFS_GetKind(path) != PlatformFileKind::Missing;
}

// The full path a bare name stands for: its save-area path when it exists there, else its bundle path when it
// exists there, else "".
std::string ResolveExisting(const std::string& name) {
    if (LoadSave_SaveFileExists(name.c_str())) return SavePath(name);
    if (LoadSave_BundleFileExists(name.c_str())) return BundlePath(name);
    return std::string();
}

// ---- the file search ------------------------------------------------------------------------

struct FileFindList {
    int index = 0;
    std::vector<std::string> names;
    bool finding = false;
};
FileFindList g_Find;

void FindList_Add(const std::string& name) {
    if (name == "." || name == "..") return;
    if (std::find(g_Find.names.begin(), g_Find.names.end(), name) != g_Find.names.end()) return;
    g_Find.names.push_back(name);
}

void FindList_Clear() {
    g_Find.names.clear();
    g_Find.index = 0;
}

// The filter of file_find_first: a directory passes only when the filter asks for directories; any other entry
// passes when the filter asks for nothing but directories, or shares an attribute bit with the entry.
bool PassesFilter(int attributes, int filter) {
    if (attributes & FILE_ATTR_DIRECTORY) return (filter & FILE_ATTR_DIRECTORY) != 0;
    if ((filter & ~FILE_ATTR_DIRECTORY) == 0) return true;
    return (attributes & FILE_ATTR_MASK & filter) != 0;
}

// Adds the names in the folder of a resolved pattern that match its last part and pass the filter, in byte order of
// their names (the folder listing itself comes in no particular order).
void FindInto(const std::string& resolvedPattern, int filter) {
    if (resolvedPattern.empty()) return;
    const size_t sep = LastSeparator(resolvedPattern);
    if (sep == std::string::npos) return; // resolved paths are absolute
    const std::string folder = sep == 0 ? std::string("/") : resolvedPattern.substr(0, sep);
    const std::string pattern = resolvedPattern.substr(sep + 1);
    if (pattern.empty()) return;
    std::optional<std::vector<std::string>> entries = PlatformFS_ListDirectory(folder);
    if (!entries) return;
    std::sort(entries->begin(), entries->end());
    for (const std::string& entry : *entries) {
        if (!FileSystem_PatternMatches(pattern.c_str(), entry.c_str())) continue;
        const std::string full = folder == "/" ? "/" + entry : folder + "/" + entry;
        if (PassesFilter(FileSystem_GetAttributes(full), filter)) FindList_Add(entry);
    }
}

uint32_t FoldAscii(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::vector<uint32_t> CodePoints(const char* text) {
    std::vector<uint32_t> out;
    const char* p = text;
    while (*p) out.push_back(FoldAscii(UTF8_DecodeNext(&p)));
    return out;
}

// ---- built-ins: files -----------------------------------------------------------------------

// file_exists (name): 1 when the name is a file in the bundle or in the save area.
void F_FileExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string name = Name(args, argc, 0);
    const bool found = LoadSave_BundleFileExists(name.c_str()) || LoadSave_SaveFileExists(name.c_str());
    RValue_SetReal(&result, found ? 1.0 : 0.0);
}

// file_delete (name): deletes the save-area file; a file only in the bundle is never touched.
void F_FileDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const std::string name = Name(args, argc, 0);
    if (LoadSave_SaveFileExists(name.c_str()) && LoadSave_DeleteSaveFile(name.c_str())) RValue_SetReal(&result, 1.0);
}

// file_rename (old, new): renames within the save area; a new name the sandbox refuses fails, and so does a new
// name that already exists (a rename never overwrites another file).
void F_FileRename(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const std::string from = Name(args, argc, 0);
    const std::string to = Name(args, argc, 1);
    if (!LoadSave_SaveFileExists(from.c_str())) return;
    const std::string fromPath = SavePath(from);
    const std::string toPath = SavePath(to);
    if (fromPath.empty() || toPath.empty()) return;
    if (toPath != fromPath && PlatformFS_LinkExists(toPath)) return;
    if (PlatformFS_Rename(fromPath, toPath)) RValue_SetReal(&result, 1.0);
}

// file_copy (source, destination): 0 when copied, else -1. The destination is written whole through a temporary
// file, so a failed copy never leaves a half-written destination behind.
void F_FileCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    const std::string source = Name(args, argc, 0);
    const std::string destination = Name(args, argc, 1);
    std::string sourcePath;
    if (LoadSave_SaveFileExists(source.c_str()))
        sourcePath = SavePath(source);
    else if (LoadSave_BundleFileExists(source.c_str()))
        sourcePath = BundlePath(source);
    const std::string destinationPath = SavePath(destination);
    if (!destinationPath.empty()) IO_CreateParentDirs(destinationPath);

    std::optional<std::vector<uint8_t>> data;
    if (!sourcePath.empty()) data = LoadSave_ReadFile(sourcePath.c_str());
    if (!data) data = LoadSave_ReadBundleFile(source.c_str());
    if (!data) {
        FileLayer_DebugOutput("Unable to open source file %s\n", source.c_str());
        return;
    }
    if (destinationPath.empty() || !LoadSave_WriteFileUTF8(destinationPath.c_str(), data->data(), data->size())) {
        FileLayer_DebugOutput("Unable to open destination file %s\n", destination.c_str());
        return;
    }
    RValue_SetReal(&result, 0.0);
}

// file_attributes (name, attributes): the attribute bits of the save-area entry, else of the bundle entry, else 0.
// The mask argument is not used.
void F_FileAttributes(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const std::string name = Name(args, argc, 0);
    std::string path = SavePath(name);
    if (!ExistsAt(path)) path = BundlePath(name);
    if (!ExistsAt(path)) return;
    RValue_SetReal(&result, FileSystem_GetAttributes(path));
}

// ---- built-ins: directories -----------------------------------------------------------------

void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string name = Name(args, argc, 0);
    const std::string save = SavePath(name);
    const std::string bundle = BundlePath(name);
    const bool found = (!save.empty() && File_DirectoryExists(save.c_str())) ||
                       (!bundle.empty() && File_DirectoryExists(bundle.c_str()));
    RValue_SetReal(&result, found ? 1.0 : 0.0);
}

// directory_create (name): creates the save-area directory and its missing parents; 1 when it exists afterwards.
void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const std::string path = SavePath(Name(args, argc, 0));
    if (path.empty()) return;
    File_CreateDirectory(path.c_str());
    if (File_DirectoryExists(path.c_str())) RValue_SetReal(&result, 1.0);
}

// directory_destroy (name): deletes the save-area directory with everything in it.
void F_DirectoryDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (ArgumentMissing(argc, args, 0)) return;
    const std::string path = SavePath(Name(args, argc, 0));
    if (!path.empty()) File_DeleteDirectory(path.c_str());
}

// ---- built-ins: the file search -------------------------------------------------------------

int FilterArgument(const RValue* args, int argc, int index) {
    const double d = Arg_GetReal(args, argc, index);
    if (!std::isfinite(d) || d <= static_cast<double>(INT32_MIN) || d >= static_cast<double>(INT32_MAX)) return 0;
    return static_cast<int>(d);
}

// file_find_first (pattern, attributes): starts a new search over the save area, then the bundle; the first name.
void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetText(result, std::string());
    g_Find.finding = false;
    FindList_Clear();
    const std::string pattern = Name(args, argc, 0);
    const int filter = FilterArgument(args, argc, 1);
    FindInto(SavePath(pattern), filter);
    FindInto(BundlePath(pattern), filter);
    if (!g_Find.names.empty()) {
        g_Find.finding = true;
        SetText(result, g_Find.names[0]);
    }
}

void F_FileFindNext(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetText(result, std::string());
    if (!g_Find.finding) return;
    if (g_Find.index < static_cast<int>(g_Find.names.size())) ++g_Find.index;
    if (g_Find.index < static_cast<int>(g_Find.names.size())) SetText(result, g_Find.names[g_Find.index]);
}

void F_FileFindClose(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (g_Find.finding) FindList_Clear();
    g_Find.finding = false;
}

// ---- built-ins: file names ------------------------------------------------------------------

void F_FilenameName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetText(result, File_GetName(Name(args, argc, 0).c_str()));
}

// filename_ext (path): the extension of the file name (a dot in a folder name is no extension).
void F_FilenameExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetText(result, File_GetExtension(Name(args, argc, 0).c_str()));
}

void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetText(result, File_GetDrive(Name(args, argc, 0).c_str()));
}

// filename_path (path): the path up to and including its last separator; a bare name gives the folder it exists in.
void F_FilenamePath(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (ArgumentMissing(argc, args, 0)) {
        Runtime_Error("null string passed to filename_path");
        return;
    }
    SetText(result, std::string());
    const std::string path = Name(args, argc, 0);
    const size_t sep = LastSeparator(path);
    if (sep != std::string::npos) {
        SetText(result, path.substr(0, sep + 1));
        return;
    }
    const std::string resolved = ResolveExisting(path);
    if (resolved.empty()) return;
    const size_t rsep = LastSeparator(resolved);
    std::string folder = rsep == std::string::npos ? std::string() : resolved.substr(0, rsep + 1);
    if (folder.empty() || !IsSeparator(folder.back())) folder += '/';
    SetText(result, folder);
}

// filename_dir (path): the path up to its last separator, without it; a bare name gives the folder it exists in.
void F_FilenameDir(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (ArgumentMissing(argc, args, 0)) {
        Runtime_Error("null string passed to filename_dir");
        return;
    }
    SetText(result, std::string());
    const std::string path = Name(args, argc, 0);
    const size_t sep = LastSeparator(path);
    std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep);
    if (dir.empty()) {
        const std::string resolved = ResolveExisting(path);
        if (resolved.empty()) return;
        const size_t rsep = LastSeparator(resolved);
        dir = rsep == std::string::npos ? std::string() : resolved.substr(0, rsep);
    }
    if (dir.size() >= 2 && IsSeparator(dir.back())) dir.pop_back();
    SetText(result, dir);
}

// filename_change_ext (path, extension): replaces the file name's extension with the text exactly as given; a name
// without one gets '.' and the extension (no second dot when it starts with one). Dots in folder names are left
// alone, so the file name is never lost.
void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetText(result, std::string());
    if (ArgumentMissing(argc, args, 0)) return;
    const std::string path = Name(args, argc, 0);
    const std::string ext = argc >= 2 ? Name(args, argc, 1) : std::string();
    const size_t sep = LastSeparator(path);
    const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= nameStart) {
        SetText(result, path.substr(0, dot) + ext);
    } else if (!ext.empty() && ext[0] != '.') {
        SetText(result, path + "." + ext);
    } else {
        SetText(result, path + ext);
    }
}

// ---- built-ins: environment -----------------------------------------------------------------

void F_EnvironmentGetVariable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string name = Name(args, argc, 0);
    std::optional<std::string> value;
    if (!name.empty() && name.find('=') == std::string::npos) value = Env_GetVariable(name.c_str());
    SetText(result, value ? *value : std::string());
}

} // namespace

int FileSystem_GetAttributes(const std::string& fullPath) {
    if (fullPath.empty()) return 0;
    int bits = 0;
    switch (PlatformFS_GetKind(fullPath)) {
    case PlatformFileKind::Missing: return 0;
    case PlatformFileKind::Directory: bits = FILE_ATTR_DIRECTORY; break;
    case PlatformFileKind::File: bits = FILE_ATTR_ARCHIVE; break;
    case PlatformFileKind::Other: bits = FILE_ATTR_SYSTEM; break;
    }
    std::string path = fullPath;
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    const size_t sep = LastSeparator(path);
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.size() > 1 && name[0] == '.' && name != "..") bits |= FILE_ATTR_HIDDEN;
    return bits & FILE_ATTR_MASK;
}

bool FileSystem_PatternMatches(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    if (std::string(pattern) == "*.*") return *name != '\0';
    const std::vector<uint32_t> p = CodePoints(pattern);
    const std::vector<uint32_t> n = CodePoints(name);
    // Greedy match with one back-tracking point (the last '*').
    size_t pi = 0, ni = 0, starP = SIZE_MAX, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (starP != SIZE_MAX) {
            pi = starP + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

const std::vector<std::string>& FileSystem_FoundNames() { return g_Find.names; }

void InitFileSystemFunctions() {
    FindList_Clear();
    g_Find.finding = false;
    Function_Add("file_exists", F_FileExists, 1, false);
    Function_Add("file_delete", F_FileDelete, 1, false);
    Function_Add("file_rename", F_FileRename, 2, false);
    Function_Add("file_copy", F_FileCopy, 2, false);
    Function_Add("directory_exists", F_DirectoryExists, 1, false);
    Function_Add("directory_create", F_DirectoryCreate, 1, false);
    Function_Add("directory_destroy", F_DirectoryDestroy, 1, false);
    Function_Add("file_find_first", F_FileFindFirst, 2, false);
    Function_Add("file_find_next", F_FileFindNext, 0, false);
    Function_Add("file_find_close", F_FileFindClose, 0, false);
    Function_Add("file_attributes", F_FileAttributes, 2, false);
    Function_Add("filename_name", F_FilenameName, 1, false);
    Function_Add("filename_path", F_FilenamePath, 1, false);
    Function_Add("filename_dir", F_FilenameDir, 1, false);
    Function_Add("filename_drive", F_FilenameDrive, 1, false);
    Function_Add("filename_ext", F_FilenameExt, 1, false);
    Function_Add("filename_change_ext", F_FilenameChangeExt, 2, false);
    // The command line's two names, kept by the runner, stand here in the family's order.
    Runner_RegisterCommandLineFunctions();
    Function_Add("environment_get_variable", F_EnvironmentGetVariable, 1, false);
}
