// Path.h: path text helpers, files and directories, the temp folder, environment, processes,
// and the small number and text helpers that the file built-ins share.
//
// Separators: both '\' and '/' separate in every path given here. These helpers work on the
// names they are given; the file built-ins resolve script names through FileLayer first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- path text ----------------------------------------------------------------------------

// The text before the last separator (with it when keepSeparator); "" when there is no
// separator or nothing before it.
std::string File_GetPath(const char* path, bool keepSeparator);
// The text after the last separator, or the whole path.
std::string File_GetName(const char* path);
// The text from the last '.' of the file name on (dot included), or "".
std::string File_GetExtension(const char* path);
// The drive part of a Windows-style name ("C:"); "" for every name of this system.
std::string File_GetDrive(const char* path);
// Removes one final '\' or '/'.
void File_StripTrailingBackslash(std::string& path);

// ---- files and directories ----------------------------------------------------------------

bool File_Exists(const char* path);          // exists and is a plain file
bool File_DirectoryExists(const char* path); // exists and is a directory
// Creates the directory and every missing parent; true when it exists afterwards.
bool File_CreateDirectory(const char* path);
// Deletes a directory tree; symlinks inside are removed, never followed.
bool File_DeleteDirectory(const char* path);

// The temp folder from TMPDIR, TEMP or TMP, else "/tmp"; kept after the first call.
const std::string& File_GetTempDirectory();
std::string File_GetTempDirectoryCopy();
// "<temp>/a<n><suffix>" with n a random number below 100,000, redrawn until no such file
// exists; "" when no free name was found.
std::string File_MakeTempName(const char* suffix);
std::string File_GetWorkingDirectory();
std::optional<std::string> Env_GetVariable(const char* name);

// ---- processes ----------------------------------------------------------------------------

// Splits an argument text into arguments: blanks separate, double quotes group (and are
// removed), \" is a literal quote. No shell is involved anywhere.
std::vector<std::string> Process_SplitArguments(const char* arguments);
// Starts the program with the arguments in the working directory ("" or null: ours); with
// wait, polls every 50 ms until it ends. False when it could not be started.
bool Process_Execute(const char* program, const char* arguments, const char* workingDirectory, bool wait);
// Opens a file or address with the desktop's handler (xdg-open); an executable file is run
// with the parameters instead. True when the program started.
bool Process_ShellExecute(const char* file, const char* parameters, const char* directory);

// ---- numbers and texts --------------------------------------------------------------------

uint32_t Math_NextPow2(uint32_t n); // smallest power of two >= n (n >= 1)
int Math_FloorLog2(uint32_t n);     // position of the highest set bit (n >= 1)

// The legacy '#' line break: in the older runtime mode '#' becomes LF, "\#" becomes '#';
// in the newer mode nothing changes. Returns the number of code points of the result.
int String_HashToNewline(std::string& text, bool newerRuntimeMode);
// Stores the text without its leading and trailing bytes up to the blank (and bytes 0x80 and
// above, which the classic signed test also counted); a null text stores nullopt.
void String_SetTrimmed(std::optional<std::string>& field, const char* text);
std::u16string String_AsciiToWide(const char* text);
// Font descriptions from text are not supported: says so in a message box.
void StringToFont(const char* text);
std::string String_WideToAscii(const char16_t* text);
