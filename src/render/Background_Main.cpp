// Background_Main.cpp: background records (BGND entries with their tileset fields) and the background table.
#include <memory>
#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "graphics/TextureTable.h"
#include "render/AssetChunk.h"
#include "render/Background.h"
#include "runner/Startup.h"
#include "vm/CodeImageReader.h"
#include "world/WorldChunks.h"
#include "world/WorldServices.h"

namespace {

// Keeps background records and their names in two parallel vectors held by one table.
// Backgrounds_Install hands the chunk reader and the reset to the loader; the reader sizes both
// vectors, parses entries through LoadFromChunk, and stores a record only once it has parsed.
// Records keep pointers into the game image, so the image must stay in place while they are in
// use. Lookups by index go through Background_Get, and drawing passes the record's entry to the
// texture-page functions.
struct BackgroundTable {
    std::vector<std::unique_ptr<CBackground>> records;
    std::vector<std::unique_ptr<std::string>> names; // null for an empty slot
};

// Built on the first call, so other static initialisers may reach it in whatever order they run.
BackgroundTable& Table() {
    static BackgroundTable t;
    return t;
}

// The size that background_width and background_height read, and that stretches a room's background.
bool SizeForWorld(int index, int* width, int* height) {
    const CBackground* b = Background_Get(index);
    // The two outputs stay untouched when there is no record.
    if (!b) return false;
    *width = b->width;
    *height = b->height;
    return true;
}

} // namespace

// Reads report failure through r, whose state decides the result at the end. On false the record
// may be half filled, and the chunk reader drops it.
bool CBackground::LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t at, std::string* error) {
    *this = CBackground();
    ImageReader r(image, imageSize);
    uint32_t v[6] = {};
    // Offsets are summed in 64 bits: an entry at 0xFFFFFFF8 plus 8 gives 0x100000000, which fails
    // the range check instead of wrapping to 0.
    for (int i = 0; i < 6; ++i) r.U32(uint64_t(at) + 4 * uint64_t(i), &v[i], "background entry");
    // The text is not kept; the call is here for its check, because AssetChunk_EntryName later
    // reads the name without being given the image size.
    r.String(v[0], "background name");
    transparent = v[1] != 0;
    smooth = v[2] != 0;
    preload = v[3] != 0;
    // A 0 offset leaves the entry null and the size 0 x 0. Otherwise all 22 bytes must lie in the
    // image before the size is read from them.
    if (v[4] != 0 && (entry = r.Ptr(v[4], 22, "texture-page entry")) != nullptr) {
        int16_t w, h;
        std::memcpy(&w, entry + 16, 2);
        std::memcpy(&h, entry + 18, 2);
        width = w;
        height = h;
    }
    const uint32_t version = v[5];
    // Without these fields the tile geometry stays zero and the bytes after the sixth word are not
    // read.
    if (r.Ok() && g_NewerRuntimeMode && version >= 2) {
        int32_t t[7] = {};
        for (int i = 0; i < 7; ++i) r.S32(uint64_t(at) + 24 + 4 * uint64_t(i), &t[i], "tileset fields");
        tileWidth = t[0];
        tileHeight = t[1];
        borderX = t[2];
        borderY = t[3];
        columns = t[4];
        framesPerTile = t[5];
        tileCount = t[6];
        if (const uint8_t* p = r.Ptr(uint64_t(at) + 56, 8, "tileset frame time")) std::memcpy(&frameTime, p, 8);
        // Must come before the product below, where a count of -1 would turn into 4294967295.
        if (r.Ok() && (framesPerTile < 0 || tileCount < 0))
            r.Fail("tileset with %d frames per tile and %d tiles", framesPerTile, tileCount);
        // Cannot overflow: even 2147483647 x 2147483647 entries of 4 bytes stay just under 2^64.
        // With 3 frames and 48 tiles the table is 144 entries, 576 bytes.
        const uint64_t entries = uint64_t(uint32_t(framesPerTile)) * uint64_t(uint32_t(tileCount));
        if (r.Ok() && entries) frameTable = r.Ptr(uint64_t(at) + 64, entries * 4, "tileset frame table");
    }
    if (!r.Ok()) {
        *error = r.Error();
        return false;
    }
    return true;
}

int32_t CBackground::FrameTile(int32_t tile, int32_t frame) const {
    if (tile < 0 || tile >= tileCount || frame < 0 || frame >= (framesPerTile > 0 ? framesPerTile : 1)) return -1;
    // After a load this means 0 frames per tile, which the test above treats as a single frame 0.
    if (!frameTable) return tile;
    // With 4 frames per tile, tile 5 at frame 2 is entry 22, at byte 88.
    return int32_t(Image_ReadU32(frameTable + 4 * (uint64_t(tile) * uint64_t(framesPerTile) + uint64_t(frame))));
}

TPageEntry* CBackground::GetEntry() const {
    return entry ? TPE_FromHandle(int64_t(reinterpret_cast<uintptr_t>(entry))) : nullptr;
}

bool Background_DrawGeneral(const CBackground* b, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha) {
    return b && TPE_DrawGeneral(b->GetEntry(), left, top, width, height, x, y, xscale, yscale,
                                angle * 3.1415927f / 180.0f, c1, c2, c3, c4, alpha);
}

bool Background_DrawPart(const CBackground* b, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha) {
    return b && TPE_DrawPart(b->GetEntry(), left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

bool Background_DrawTiled(const CBackground* b, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                          float, float, float, float, uint32_t colour, float alpha) {
    return b && TPE_DrawTiled(b->GetEntry(), 0, 0, x, y, xscale, yscale, tileX, tileY, colour, alpha);
}

bool Background_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    BackgroundTable& t = Table();
    return AssetChunk_ReadEntries(
        "BGND", payload, size, image,
        [&](uint32_t count) {
            // New slots are null, so an entry that is never filled reads as absent.
            t.records.resize(count);
            t.names.resize(count);
        },
        [&](uint32_t i, uint32_t entry, uint32_t imageSize, std::string* error) {
            auto record = std::make_unique<CBackground>();
            if (!record->LoadFromChunk(image, imageSize, entry, error)) return false;
            // Follows the successful load, which has checked the name; the copy frees
            // Background_GetName from the image.
            t.names[i] = std::make_unique<std::string>(AssetChunk_EntryName(image, entry));
            t.records[i] = std::move(record);
            return true;
        },
        Background_FreeAll);
}

// Ends the life of the records and name strings, so pointers from Background_Get and
// Background_GetName must not be kept across it.
void Background_FreeAll() {
    BackgroundTable& t = Table();
    t.records.clear();
    t.names.clear();
    t.records.shrink_to_fit();
    t.names.shrink_to_fit();
}

// The table keeps ownership of the record returned.
CBackground* Background_Get(int index) {
    BackgroundTable& t = Table();
    if (index < 0 || size_t(index) >= t.records.size()) return nullptr;
    return t.records[size_t(index)].get();
}

bool Background_Exists(int index) { return Background_Get(index) != nullptr; }

const char* Background_GetName(int index) {
    BackgroundTable& t = Table();
    // Background_Get also does the range check for names, which has the same length as records.
    if (!Background_Get(index) || !t.names[size_t(index)]) return "<undefined>";
    return t.names[size_t(index)]->c_str();
}

int Background_Count() { return int(Table().records.size()); }

int Background_Find(const char* name) {
    if (!name) return -1;
    BackgroundTable& t = Table();
    for (size_t i = 0; i < t.names.size(); ++i)
        if (t.records[i] && t.names[i] && *t.names[i] == name) return int(i);
    return -1;
}

void Backgrounds_Install() {
    GameData_RegisterChunkReader("BGND", Background_LoadChunk);
    GameData_AddResetHook(Background_FreeAll);
    g_WorldResources.backgroundGetSize = SizeForWorld;
}
