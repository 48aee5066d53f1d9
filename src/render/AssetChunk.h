// AssetChunk.h: the table of entry offsets that asset chunks start with (a count, then one offset per entry into
// the game file, 0 for an empty slot), walked with the checks every such reader needs.
#pragma once

#include <cstdint>
#include <string>

#include "vm/CodeImageReader.h"
#include "world/WorldChunks.h"

// Checks that the chunk lies in the loaded game file and its table in the chunk, reads the header (entry layouts
// follow the runtime mode it names), calls resize(count), then load(index, entry, imageSize, &error) for each
// non-empty entry. A failure sets the load error
// "<tag>: <reason>", calls freeAll() and gives false.
template <class Resize, class Load, class FreeAll>
bool AssetChunk_ReadEntries(const char* tag, const uint8_t* payload, uint32_t size, const uint8_t* image, Resize resize,
                            Load load, FreeAll freeAll) {
    freeAll();
    const uint32_t imageSize = image == CodeImage_Base() ? CodeImage_Size() : 0;
    auto refuse = [&](const std::string& why) {
        CodeImage_SetLoadError(std::string(tag) + ": " + why);
        freeAll();
        return false;
    };
    if (!image || imageSize == 0) return refuse("the chunk is not inside the loaded game file");
    if (size < 4) return refuse("the chunk is too short for its count");
    WorldChunks_ReadHeader(image, imageSize);
    const uint32_t count = Image_ReadU32(payload);
    if (count > (size - 4) / 4)
        return refuse(std::to_string(count) + " entry offsets run past the end of the chunk (" + std::to_string(size) +
                      " bytes)");
    resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = Image_ReadU32(payload + 4 + 4 * i);
        if (entry == 0) continue; // an empty slot
        std::string error;
        if (!load(i, entry, imageSize, &error)) return refuse("entry " + std::to_string(i) + ": " + error);
    }
    return true;
}

// The text an entry's first field points at ("" for none); read only once the entry has been checked.
inline const char* AssetChunk_EntryName(const uint8_t* image, uint32_t entry) {
    const uint32_t nameOffset = Image_ReadU32(image + entry);
    return nameOffset ? reinterpret_cast<const char*>(image + nameOffset) : "";
}
