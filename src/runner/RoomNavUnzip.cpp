// RoomNavUnzip.cpp: zip_unzip: extracts an archive (read from the save area, else the bundle) into a folder of
// the save area, refusing entry names that would leave that folder.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "platform/ZipArchive.h"
#include "runner/RoomNav.h"

bool Unzip_EntryNameIsSafe(const char* name) {
    if (!name || !*name) return false;
    // Absolute names (either separator) and drive names ("C:...") would escape the target folder.
    if (name[0] == '/' || name[0] == '\\') return false;
    if (std::strchr(name, ':')) return false;
    // No part may climb out: ".." between separators (or at either end).
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            const size_t len = size_t(p - part);
            if (len == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == 0) break;
            part = p + 1;
        }
    }
    return true;
}

int Command_Unzip(const char* archivePath, const char* targetFolder, std::vector<std::string>* names) {
    const char* target = targetFolder ? targetFolder : "";
    std::optional<std::vector<uint8_t>> bytes = archivePath ? LoadSave_ReadSaveFile(archivePath) : std::nullopt;
    if (!bytes && archivePath) bytes = LoadSave_ReadBundleFile(archivePath);
    PlatformZip* archive = nullptr;
    if (bytes && !bytes->empty()) {
        std::string why;
        if (PlatformZip_Load(&why))
            archive = PlatformZip_Open(bytes->data(), bytes->size(), nullptr);
        else
            DebugConsole->Output("UNZIP: %s\n", why.c_str());
    }
    if (!archive) {
        DebugConsole->Output("Unable to open %s for decompression\n", archivePath ? archivePath : "");
        return 0;
    }
    const int64_t count = PlatformZip_EntryCount(archive);
    for (int64_t i = 0; i < count; i++) {
        const char* name = PlatformZip_EntryName(archive, i);
        char path[1024];
        std::snprintf(path, sizeof path, "%s/%s", target, name ? name : "");
        if (names) names->push_back(path);
        if (!Unzip_EntryNameIsSafe(name)) {
            DebugConsole->Output("UNZIP: refused entry name that leaves the target folder: %s\n", name ? name : "");
            continue;
        }
        uint64_t size = 0;
        if (!PlatformZip_EntrySize(archive, i, &size) || size == 0) continue;
        PlatformZipEntry* file = PlatformZip_OpenEntry(archive, i);
        if (!file) {
            DebugConsole->Output("UNZIP: cannot open entry %s\n", name);
            continue;
        }
        // The size the archive declares is read as it arrives, in pieces: a damaged or hostile archive that declares
        // gigabytes costs no more memory than the bytes it really holds. Reading on to the end lets the library
        // compare the entry's checksum: damaged data is a read error too, and so are more or fewer bytes than declared.
        std::vector<uint8_t> data;
        std::vector<uint8_t> piece(size_t(1) << 16);
        bool failed = false;
        for (;;) {
            const int64_t n = PlatformZip_Read(file, piece.data(), piece.size());
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            if (data.size() + size_t(n) > size) {
                failed = true;
                break;
            }
            data.insert(data.end(), piece.begin(), piece.begin() + n);
        }
        if (!failed && data.size() < size) {
            std::printf("read underflow detected\n");
            failed = true;
        }
        if (!PlatformZip_CloseEntry(file)) failed = true;
        if (failed) {
            DebugConsole->Output("UNZIP: read error in entry %s, archive extraction stopped\n", name);
            break;
        }
        if (!LoadSave_WriteSaveFile(path, data.data(), data.size()))
            DebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
    }
    PlatformZip_Close(archive);
    return int(count);
}
