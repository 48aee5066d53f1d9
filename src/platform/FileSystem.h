// FileSystem.h: the operating system's file, directory and environment calls (POSIX back end).
//
// Everything above src/platform/ reaches the file system through these functions, so that
// the rest of the runtime never includes an OS header. Paths are UTF-8 with '/' separators;
// the callers above have already turned any '\' into '/'. No function here applies the
// game's sandbox: that is the file layer's job (foundation/FileLayer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

enum class PlatformFileKind { Missing, File, Directory, Other };

// Kind of the object at the path, following symlinks (a dangling link is Missing).
PlatformFileKind PlatformFS_GetKind(const std::string& path);
// True when something (even a dangling symlink) exists at the path itself.
bool PlatformFS_LinkExists(const std::string& path);

// The process's current directory (no trailing '/', except for "/" itself); "" on failure.
std::string PlatformFS_GetCurrentDirectory();

// Opens a C stream with an fopen-style mode; null on failure.
std::FILE* PlatformFS_Open(const std::string& path, const char* mode);

// Reads a whole file; nullopt when it cannot be opened or read, or is a directory. Anything else it opens it reads to
// the end: a FIFO waits for a writer (PlatformFS_OpenRegularFile below never waits).
std::optional<std::vector<uint8_t>> PlatformFS_ReadWholeFile(const std::string& path);

// Opens a regular file for reading, never waiting: what the path names is looked at before it is opened, and a
// directory, FIFO, socket or device is refused unopened (opening a FIFO would wait for a writer, reading a device
// may never end); what was opened is looked at again. Null on failure, with the reason in *reason: the system's own
// text (as strerror gives it: "No such file or directory", "Is a directory", "Permission denied"), or "not a regular
// file (a FIFO)" and the like. *size: the file's size in bytes.
std::FILE* PlatformFS_OpenRegularFile(const std::string& path, uint64_t* size, std::string* reason);

// Replaces the file with exactly these bytes: writes a temporary file in the same folder,
// flushes it and renames it over the target, so a failure never leaves a half-written file.
bool PlatformFS_WriteWholeFile(const std::string& path, const void* data, size_t length);

bool PlatformFS_MakeDirectory(const std::string& path);   // one level, mode 0777 & umask
bool PlatformFS_RemoveDirectory(const std::string& path); // empty directories only
bool PlatformFS_DeleteFile(const std::string& path);      // not directories
bool PlatformFS_Rename(const std::string& from, const std::string& to);

// Names in a directory (without "." and ".."); nullopt when it cannot be listed.
std::optional<std::vector<std::string>> PlatformFS_ListDirectory(const std::string& path);
// True when the entry itself is a directory (a symlink to a directory counts as a file here,
// so tree deletion never follows links out of the tree).
bool PlatformFS_IsRealDirectory(const std::string& path);
// True when the file may be run by this user.
bool PlatformFS_IsExecutable(const std::string& path);

// The real location of an absolute path whose tail may not exist yet: the longest existing
// prefix is resolved through the OS (symlinks followed, ".." applied to the real folder) and
// the missing tail is appended unchanged. nullopt when an existing prefix cannot be resolved,
// for example a dangling symlink, which a later create would follow to an unknown place.
std::optional<std::string> PlatformFS_RealLocation(const std::string& absolutePath);

// Environment.
std::optional<std::string> PlatformEnv_Get(const char* name);
// The user's home folder: $HOME, else the password database; "" when neither gives one.
std::string PlatformEnv_HomeDirectory();
