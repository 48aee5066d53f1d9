// FileLayer.h: the bundle and the save area, the sandbox around them, whole-file operations
// and the buffered file records that the file built-ins use.
//
// Every name a script gives goes through one of the two resolvers:
//  - bundle names resolve into the game file's folder (read side),
//  - save names resolve into the game's save folder (write side),
// and anything that would land outside those folders, the process's current directory mapped
// into them, or the whitelisted paths is refused (resolves to ""). Both '\' and '/' separate;
// ".." is applied to the text before anything touches the disk, and the real location of
// whatever already exists is checked afterwards, so a symlink cannot lead out either.
//
// Set-up: the start-up code calls FileLayer_Init with the game file path and the project
// name once the game file is known; until then both folders are empty and every save name is
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// ---- set-up -------------------------------------------------------------------------------

// Sets the bundle folder (the game file's folder), the working directory and the save folder
// ($XDG_DATA_HOME/<project>/, else ~/.local/share/<project>/; with useRoamingAppData
// $XDG_CONFIG_HOME, else ~/.config). Writes "SavePrePend = %s\n" to the silent console (the
// start-up trace). Returns false when no save folder could be found (no project name, no
// home): the bundle still works then.
bool FileLayer_Init(const std::string& gameFilePath, const std::string& projectName, bool useRoamingAppData);
// Forgets the folders, the whitelists and the sandbox switch (tests, in-process restart).
void FileLayer_Reset();

const std::string& FileLayer_GetBundleDirectory();  // ends with '/', or ""
const std::string& FileLayer_GetSaveDirectory();    // ends with '/', or ""
const std::string& FileLayer_GetWorkingDirectory(); // the game file's folder, ends with '/'

// The sandbox switch of the game's options (on by default). While it is off, full paths
// outside the folders are used as they are.
void FileLayer_SetSandboxDisabled(bool disabled);
bool FileLayer_IsSandboxDisabled();

// Diagnostics of the file code (the debug console).
void FileLayer_DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The absolute, lexically normalised form of a name: '\' becomes '/', relative names are
// taken against the current directory, "." and ".." parts are applied to the text. nullopt
// for a Windows drive path ("C:\..."), which names nothing on this system.
std::optional<std::string> LoadSave_FullPath(const char* name);

// ---- whitelists ---------------------------------------------------------------------------

struct FileWhitelistNode {
    FileWhitelistNode* next;
    std::string path;
    int prefix; // 0 exact entry, 1 prefix entry
};
struct FileWhitelist {
    FileWhitelistNode* head = nullptr;
};
FileWhitelist& FileWhitelist_ReadList();  // consulted by bundle resolution
FileWhitelist& FileWhitelist_WriteList(); // consulted by save resolution

// Pushes a copy of the path (normalised like every resolved name); returns the stored copy.
const char* FileWhitelist_Add(FileWhitelist& list, const char* path, int prefix);
// Exact entries match regardless of ASCII case; prefix entries match case-sensitively and only
// on a whole folder name ("/items/42" covers "/items/42/a.bin", not "/items/420").
bool FileWhitelist_Matches(const FileWhitelist& list, const char* path);
bool FileWhitelist_MatchesPrefix(const FileWhitelist& list, const char* path);

// ---- resolvers and whole-file operations --------------------------------------------------

constexpr size_t LOADSAVE_MAX_PATH = 2048;

// Writes the resolved path (or "" when refused) into out; returns 0, or -1 for a null name
// (and, for the save area, an empty one). A result that does not fit in capacity is refused.
int LoadSave_GetBundleFileName(char* out, size_t capacity, const char* name);
int LoadSave_GetSaveFileName(char* out, size_t capacity, const char* name);
int LoadSave_GetBundleFileName(std::string& out, const char* name);
int LoadSave_GetSaveFileName(std::string& out, const char* name);

bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);
std::optional<std::vector<uint8_t>> LoadSave_ReadBundleFile(const char* name);
std::optional<std::vector<uint8_t>> LoadSave_ReadSaveFile(const char* name);
std::optional<std::vector<uint8_t>> LoadSave_ReadFile(const char* fullPath);
// Creates the missing folders and replaces the file as a whole (never half-written).
bool LoadSave_WriteSaveFile(const char* name, const void* data, size_t length);
bool LoadSave_DeleteSaveFile(const char* name);
// Full paths, no resolution: for the engine's own files (log files, paths it built itself).
std::FILE* LoadSave_OpenFileUTF8(const char* fullPath, const char* mode);
bool LoadSave_FileExistsUTF8(const char* fullPath);
// Writes a whole file by full path, no resolution, through a temporary file and a rename.
bool LoadSave_WriteFileUTF8(const char* fullPath, const void* data, size_t length);
// Called by the start-up once the game file has been read; the folders here need nothing more
// than FileLayer_Init, so it does nothing on this system.
void LoadSave_Initialise();

// Creates every missing folder on the way to the file (the text before the last separator).
void IO_CreateParentDirs(const std::string& filePath);

// ---- buffered file records ----------------------------------------------------------------

// A whole file held in memory with a position; written back to the save area on close when
// opened for writing. The byte store follows the growable binary buffer's rules: reads go up
// to the size, writes grow it to exactly what they need, and a zero byte always follows the
// content so number parsing stops there.
struct LoadSaveFile {
    std::vector<uint8_t> bytes; // size() == size + 1, the last byte always 0
    int64_t size = 0;           // bytes held
    int64_t position = 0;
    int64_t used = 0; // the file length written back
    bool text = false;
    bool writeBack = false;
    bool hasPath = false;
    std::string path;
};

// Mode letters as in fopen ('r', 'w', 'a', '+', 't'); see the implementation for the rules.
// A write mode whose name the save area refuses gives null at once, not a record whose data
// would be dropped on close.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode);
// Writes back when opened for writing; returns false only when that write failed.
bool LoadSave_fclose(LoadSaveFile* file);
size_t LoadSave_fread(void* destination, size_t itemSize, size_t itemCount, LoadSaveFile* file);
size_t LoadSave_fwrite(const void* source, size_t itemSize, size_t itemCount, LoadSaveFile* file);
// Origin 0 from the start, 1 from the position, 2 back from the end; returns the position.
int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int origin);
int64_t LoadSave_ftell(const LoadSaveFile* file);
// The next byte; at the end 0xFF, and the position still moves on by one.
int LoadSave_fgetc(LoadSaveFile* file);
bool LoadSaveFile_AtEnd(const LoadSaveFile* file);
bool LoadSaveFile_AtEndOfLine(const LoadSaveFile* file);
// Skips white space, reads a decimal number; returns the characters consumed (0: none).
int64_t LoadSaveFile_ReadReal(LoadSaveFile* file, double* out);
// Writes the text with every lone LF turned into CR LF; returns the bytes written.
size_t LoadSaveFile_WriteText(LoadSaveFile* file, const char* text);
