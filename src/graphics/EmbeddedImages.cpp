// EmbeddedImages.cpp: the EMBI reader and the lookup by name.
#include "graphics/EmbeddedImages.h"

#include <cstring>
#include <vector>

#include "foundation/Hooks.h"
#include "gamedata/GameData.h"
#include "graphics/TextureTable.h"
#include "vm/CodeImageReader.h"

// Reads the EMBI chunk into a list of named texture-page entries and searches it by name. A load
// empties the list first, builds the new one aside and moves it in only once every read has
// passed, then calls the hook so that others can look up their images. Names and entries point
// into the loaded game image, so they must not be used after it is gone.
void (*g_EmbeddedImage_Loaded)() = nullptr;
QV_HOOKS(QV_HOOK(g_EmbeddedImage_Loaded));

namespace {

std::vector<EmbeddedImage> s_images;

} // namespace

void EmbeddedImage_Reset() { s_images.clear(); }

bool EmbeddedImage_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    EmbeddedImage_Reset();
    // A size of 0 stands for an image that is not the loaded one; the test below then refuses it,
    // since offsets could not be checked against anything.
    const uint32_t imageSize = image && image == CodeImage_Base() ? CodeImage_Size() : 0;
    ImageReader img(image, imageSize);
    if (imageSize == 0 || size < 8) {
        CodeImage_SetLoadError("EMBI: the chunk is not inside the loaded game file or too short for its count");
        return false;
    }
    const uint32_t base = uint32_t(payload - image);
    int32_t version = 0;
    uint32_t count = 0;
    img.S32(base, &version, "EMBI version");
    img.U32(base + 4, &count, "EMBI count");
    if (version != 1) {
        if (QV_HOOK_READY(g_EmbeddedImage_Loaded)) g_EmbeddedImage_Loaded();
        return true; // another layout: no images, and loading goes on
    }
    // Dividing avoids the overflow that 8 * count could have, and size is at least 8 by now. A
    // chunk of 24 bytes has room for (24 - 8) / 8 = 2 entries.
    if (count > (size - 8) / 8) {
        CodeImage_SetLoadError("EMBI: the image count runs past the end of the chunk");
        return false;
    }
    std::vector<EmbeddedImage> images(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameAt = 0, entryAt = 0;
        img.U32(uint64_t(base) + 8 + 8 * uint64_t(i), &nameAt, "EMBI entry");
        img.U32(uint64_t(base) + 12 + 8 * uint64_t(i), &entryAt, "EMBI entry");
        images[i].name = img.String(nameAt, "EMBI image name");
        if (entryAt != 0) {
            if (!img.InRange(entryAt, sizeof(TPageEntry))) {
                img.Fail("EMBI: the texture-page entry of image %u at offset %u lies outside the file", i, entryAt);
                break;
            }
            // The records are the TPAG chunk's: the texture-page reader patches their page numbers in place.
            images[i].entry = reinterpret_cast<TPageEntry*>(const_cast<uint8_t*>(image) + entryAt);
        }
    }
    if (!img.Ok()) {
        CodeImage_SetLoadError("EMBI: " + img.Error());
        return false;
    }
    // Pointers that EmbeddedImage_Find gave out earlier point into the list and do not survive a
    // load or a reset.
    s_images = std::move(images);
    if (QV_HOOK_READY(g_EmbeddedImage_Loaded)) g_EmbeddedImage_Loaded();
    return true;
}

const EmbeddedImage* EmbeddedImage_Find(const char* name, bool bySubstring) {
    if (!name) return nullptr;
    for (const EmbeddedImage& e : s_images) {
        if (!e.name) continue;
        if (bySubstring ? std::strstr(e.name, name) != nullptr : std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

int EmbeddedImage_Count() { return int(s_images.size()); }

void EmbeddedImages_Install() {
    GameData_RegisterChunkReader("EMBI", EmbeddedImage_Load);
    GameData_AddResetHook(EmbeddedImage_Reset);
}
