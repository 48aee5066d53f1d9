// WorldChunkReaders.cpp: the OBJT and ROOM readers in the loader's chunk-reader form, and the header fields
// the world takes from the game data (format version, runtime mode, id counters, room order).
#include <cstring>

#include "vm/CodeImageReader.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/World.h"
#include "world/WorldChunks.h"
#include "world/WorldServices.h"

namespace {

// The header chunk (GEN8, or the older GEN7 and GENL) of the image, found by walking the chunk list.
const uint8_t* FindHeader(const uint8_t* image, uint32_t size, uint32_t* headerSize) {
    if (!image || size < 8) return nullptr;
    for (uint64_t pos = 8; pos + 8 <= size;) {
        const uint8_t* h = image + pos;
        const uint32_t csize = Image_ReadU32(h + 4);
        if (pos + 8 + csize > size) return nullptr;
        if (!std::memcmp(h, "GEN8", 4) || !std::memcmp(h, "GEN7", 4) || !std::memcmp(h, "GENL", 4)) {
            *headerSize = csize;
            return h + 8;
        }
        pos += 8 + uint64_t(csize);
    }
    return nullptr;
}

uint32_t ImageSizeFor(const uint8_t* image) { return image == CodeImage_Base() ? CodeImage_Size() : 0; }

bool Refuse(const std::string& why) {
    CodeImage_SetLoadError(why);
    return false;
}

} // namespace

int WorldChunks_ReadHeader(const uint8_t* image, uint32_t size) {
    uint32_t hsize = 0;
    const uint8_t* h = FindHeader(image, size, &hsize);
    if (!h || hsize < 4) return 0;
    if (hsize >= 48) {
        Instance_SetNextId(int32_t(Image_ReadU32(h + 12)));
        Tile_SetNextId(int32_t(Image_ReadU32(h + 16)));
        g_NewerRuntimeMode = Image_ReadU32(h + 44) > 1;
    }
    return h[1];
}

bool OBJT_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    const uint32_t imageSize = ImageSizeFor(image);
    if (!imageSize || payload < image || payload - image > imageSize) return Refuse("OBJT: chunk outside the image");
    const int version = WorldChunks_ReadHeader(image, imageSize);
    World_InstallVMInterface();
    World_InitVariables(); // start-up normally did this already, before the code was loaded
    Object_FreeAll();
    std::string error;
    if (!Object_Load(image, imageSize, uint32_t(payload - image), size, version, &error)) return Refuse(error);
    return true;
}

bool ROOM_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    const uint32_t imageSize = ImageSizeFor(image);
    if (!imageSize || payload < image || payload - image > imageSize) return Refuse("ROOM: chunk outside the image");
    const int version = WorldChunks_ReadHeader(image, imageSize);
    Room_FreeAll();
    WorldChunks_FreeCode();
    std::string error;
    if (!Room_Load(image, imageSize, uint32_t(payload - image), size, version, &error)) return Refuse(error);
    uint32_t hsize = 0;
    const uint8_t* header = FindHeader(image, imageSize, &hsize);
    if (header && !Room_LoadOrder(header, hsize, version, &error)) return Refuse(error);
    return true;
}
