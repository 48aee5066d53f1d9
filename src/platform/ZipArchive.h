// ZipArchive.h: reading a zip archive held in memory, entry by entry. libzip is opened on the first archive, not
// linked: a game that never unzips never loads it and the libraries it depends on (libcrypto the largest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlatformZip;      // an open archive
struct PlatformZipEntry; // an entry of it open for reading

// Opens libzip unless it is open already; false, with *error (when given) saying why, when it cannot be loaded.
// A failure is tried again on the next call.
bool PlatformZip_Load(std::string* error);

// Opens the archive in bytes[0, size). The bytes are not copied: they must outlive the archive. Null when the
// bytes hold no archive, or when libzip cannot be loaded; *error (when given) then says which.
PlatformZip* PlatformZip_Open(const uint8_t* bytes, size_t size, std::string* error);
void PlatformZip_Close(PlatformZip* archive);

int64_t PlatformZip_EntryCount(PlatformZip* archive);
// The entry's name as stored; null when the archive has none for it.
const char* PlatformZip_EntryName(PlatformZip* archive, int64_t index);
// The entry's uncompressed size as the archive declares it; false when it declares none.
bool PlatformZip_EntrySize(PlatformZip* archive, int64_t index, uint64_t* size);

// Reading an entry: the bytes read (0 at the end, below 0 on an error: damaged data or a wrong checksum).
PlatformZipEntry* PlatformZip_OpenEntry(PlatformZip* archive, int64_t index);
int64_t PlatformZip_Read(PlatformZipEntry* entry, void* out, size_t capacity);
// False when the entry turned out damaged (its checksum is compared once it was read to the end).
bool PlatformZip_CloseEntry(PlatformZipEntry* entry);

// The library names tried in order (a null-terminated list), for tests that need the library to be missing;
// null restores the usual names. Only takes effect before the library was first opened, or after a failed open.
void PlatformZip_SetLibraryNames(const char* const* names);
