// FileSystemFamily.h: the file-system, file-name and environment built-ins (file_exists, file_copy,
// directory_*, file_find_*, file_attributes, filename_*, environment_get_variable).
#pragma once

#include <string>
#include <vector>

// Registers the family's names (start-up phase "File..").
void InitFileSystemFunctions();

// Attribute bits of file_attributes and of the file_find_first filter.
constexpr int FILE_ATTR_READONLY = 0x01;
constexpr int FILE_ATTR_HIDDEN = 0x02;
constexpr int FILE_ATTR_SYSTEM = 0x04;
constexpr int FILE_ATTR_DIRECTORY = 0x10;
constexpr int FILE_ATTR_ARCHIVE = 0x20;
constexpr int FILE_ATTR_MASK = 0x37;

// The attribute bits of a full path (masked with FILE_ATTR_MASK); 0 when nothing is there.
// A directory gives FILE_ATTR_DIRECTORY, a plain file FILE_ATTR_ARCHIVE; names starting with
// '.' add FILE_ATTR_HIDDEN.
int FileSystem_GetAttributes(const std::string& fullPath);
// True when the name matches the search pattern: '*' any run of code points, '?' one code point,
// ASCII letters without regard to case; "*.*" matches every name.
bool FileSystem_PatternMatches(const char* pattern, const char* name);
// The names of the running search (file_find_first), for tests.
const std::vector<std::string>& FileSystem_FoundNames();
