// TextureGroups.cpp: the texture group table, its TGIN reader and the texture debug messages.
#include "graphics/TextureGroups.h"

#include "foundation/Console.h"
#include "gamedata/GameData.h"
#include "vm/CodeImageReader.h"

#include <algorithm>
#include <cstring>

namespace {

// Parses the texture group chunk into a table and answers lookups in it by index, name or texture.
// TextureGroup_Load empties the table, fills a local vector and moves it in at the end, so a
// failed load leaves no groups. Texture lists start as page numbers and must pass through
// TextureGroup_RemapTextures before a search by texture id means anything. Lookups return pointers
// into the table, which a load or reset makes invalid.
std::vector<TextureGroupInfo> s_Groups;
int s_DebugLevel = 0;

// Offset 0 stands for an empty list and succeeds. Otherwise the count is checked before the
// resize, in 64 bits, so a bad count cannot cause a huge allocation: count 3 at offset 100 needs
// the 12 bytes from 104.
bool ReadList(ImageReader& img, uint32_t offset, std::vector<int32_t>* out, const char* what) {
    out->clear();
    if (offset == 0) return true;
    int32_t count = 0;
    if (!img.S32(offset, &count, what)) return false;
    if (count < 0 || !img.InRange(uint64_t(offset) + 4, uint64_t(count) * 4)) {
        img.Fail("%s: the count %d at offset %u runs past the end of the file", what, count, offset);
        return false;
    }
    out->resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) img.S32(uint64_t(offset) + 4 + 4 * uint64_t(i), &(*out)[size_t(i)], what);
    return true;
}

// Id -1 means no texture and is dropped before the search, since a remapped list can hold -1 for a
// page without a texture.
void Log(const char* what, int textureId, int width, int height) {
    if (s_DebugLevel == 0 || textureId == -1) return;
    if (const TextureGroupInfo* g = TextureGroup_FindByTexture(textureId))
        ReleaseConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                               g->name.c_str(), textureId, width, height);
    else if (s_DebugLevel > 1)
        ReleaseConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, textureId,
                               width, height);
}

} // namespace

void TextureGroup_Reset() { s_Groups.clear(); }

bool TextureGroup_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    TextureGroup_Reset();
    ImageReader img = CodeImage_Reader();
    // Entry offsets count from the start of the image, not of the chunk. Without a loaded code
    // image the reader spans the image up to the chunk's end: a payload at 1000 of 200 bytes gives
    // 1200 readable bytes.
    if (!img.Base()) img = ImageReader(image, uint32_t(payload - image) + size);
    const uint32_t base = uint32_t(payload - img.Base());
    int32_t version = 0, count = 0;
    if (size < 8 || !img.S32(base, &version, "TGIN version") || !img.S32(base + 4, &count, "TGIN count")) {
        CodeImage_SetLoadError("TGIN: the chunk is too short for its version and count");
        return false;
    }
    if (version > 1) return true; // a later layout: the groups stay empty and loading goes on
    // The subtraction cannot wrap because sizes under 8 were refused above. A chunk of 48 bytes
    // has room for 10 offsets.
    if (count < 0 || uint64_t(count) * 4 > size - 8) {
        CodeImage_SetLoadError("TGIN: the group count runs past the end of the chunk");
        return false;
    }
    std::vector<TextureGroupInfo> groups(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        uint32_t entry = 0;
        uint32_t refs[6] = {};
        // The result is not tested here; the img.Ok() tests below stop the load if this read
        // failed.
        img.U32(uint64_t(base) + 8 + 4 * uint64_t(i), &entry, "TGIN group");
        for (int k = 0; k < 6 && img.Ok(); ++k)
            img.U32(uint64_t(entry) + 4 * uint64_t(k), &refs[k], "TGIN group entry");
        TextureGroupInfo& g = groups[size_t(i)];
        const char* name = img.Ok() ? img.String(refs[0], "TGIN group name") : nullptr;
        g.name = name ? name : "";
        if (!img.Ok() || !ReadList(img, refs[1], &g.textures, "TGIN texture list") ||
            !ReadList(img, refs[2], &g.sprites, "TGIN sprite list") ||
            !ReadList(img, refs[3], &g.skeletonSprites, "TGIN skeleton sprite list") ||
            !ReadList(img, refs[4], &g.fonts, "TGIN font list") ||
            !ReadList(img, refs[5], &g.tilesets, "TGIN tileset list")) {
            CodeImage_SetLoadError("TGIN: " + img.Error());
            return false;
        }
        // The atlas pages of the group's skeleton sprites follow the page list once skeleton sprites can load.
        g.pageTextureCount = int32_t(g.textures.size());
    }
    s_Groups = std::move(groups);
    return true;
}

int TextureGroup_Count() { return int(s_Groups.size()); }

// Negative and too large indices give null, so callers can pass unchecked numbers.
const TextureGroupInfo* TextureGroup_Get(int index) {
    return index >= 0 && index < int(s_Groups.size()) ? &s_Groups[size_t(index)] : nullptr;
}

const TextureGroupInfo* TextureGroup_Find(const char* name) {
    if (!name) return nullptr;
    for (const TextureGroupInfo& g : s_Groups)
        if (g.name == name) return &g;
    return nullptr;
}

const TextureGroupInfo* TextureGroup_FindByTexture(int textureId) {
    for (const TextureGroupInfo& g : s_Groups)
        if (std::find(g.textures.begin(), g.textures.end(), textureId) != g.textures.end()) return &g;
    return nullptr;
}

// The lists must still hold page numbers, because the values are replaced in place. With page ids
// {5, 7} the list {1, 0} becomes {7, 5}; a page number outside the table stays as it is.
void TextureGroup_RemapTextures(const std::vector<int32_t>& pageTextureIds) {
    for (TextureGroupInfo& g : s_Groups)
        for (int32_t i = 0; i < g.pageTextureCount && i < int32_t(g.textures.size()); ++i) {
            const int32_t page = g.textures[size_t(i)];
            if (page >= 0 && page < int32_t(pageTextureIds.size()))
                g.textures[size_t(i)] = pageTextureIds[size_t(page)];
        }
}

int Texture_GetDebugLevel() { return s_DebugLevel; }
void Texture_SetDebugLevel(int level) { s_DebugLevel = level; }
void Texture_LogUnpacked(int textureId, int width, int height) { Log("unpacked", textureId, width, height); }
void Texture_LogFlushed(int textureId, int width, int height) { Log("flushed", textureId, width, height); }

// The reset hook empties the table even when the next game file has no group chunk to trigger the
// reader.
void TextureGroups_Install() {
    GameData_RegisterChunkReader("TGIN", TextureGroup_Load);
    GameData_AddResetHook(TextureGroup_Reset);
}
