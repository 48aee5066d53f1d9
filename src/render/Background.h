// Background.h: background records and the background table, filled from the game file's BGND chunk. In the
// newer runtime mode the same records carry the tile geometry of tilesets (tile size, borders, columns, frames
// per tile, tile count, the animation frame time and the frame table), which tilemaps read.
//
// A record points at its texture-page entry inside the game image (none for a 0 offset); room drawing draws it
// through the texture-page drawing with origin (0, 0) (Background_Draw*), only when the texture-page reader read
// that entry.
//
// The game image is untrusted: an entry, its name and its frame table must lie inside the image, frames per tile
// and the tile count may not be negative, and a bad entry refuses the whole chunk with a one-line reason.
#pragma once

#include <cstdint>
#include <string>

struct TPageEntry;

class CBackground {
public:
    // Fills the record from the BGND entry at `entry` (a file offset) of the image; false with *error set when
    // the entry does not fit the image or holds impossible values.
    bool LoadFromChunk(const uint8_t* image, uint32_t imageSize, uint32_t entry, std::string* error);

    // The image tile that shows tile `tile` at animation frame `frame`: the frame table's entry
    // tile x frames per tile + frame, or, without a table, the tile itself. -1 when the pair lies outside the
    // table (a tile at or above the tile count, a frame at or above frames per tile).
    int32_t FrameTile(int32_t tile, int32_t frame) const;
    // The record's texture-page entry when the texture-page reader vouches for it, else null (nothing is drawn).
    TPageEntry* GetEntry() const;

    int32_t width = 0, height = 0;
    bool transparent = false, smooth = false, preload = false;
    const uint8_t* entry = nullptr; // texture-page entry inside the game image, null when none
    int32_t tileWidth = 0, tileHeight = 0;
    int32_t borderX = 0, borderY = 0;
    int32_t columns = 0;
    int32_t framesPerTile = 0;
    int32_t tileCount = 0;
    int64_t frameTime = 0;               // microseconds per animation frame
    const uint8_t* frameTable = nullptr; // tileCount x framesPerTile u32 inside the game image
};

// The BGND chunk reader: u32 count, then count u32 entry offsets (0 = empty slot). Empties the table first.
bool Background_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image);
void Background_FreeAll();
CBackground* Background_Get(int index); // null outside the table or for an empty slot
bool Background_Exists(int index);
const char* Background_GetName(int index); // "<undefined>" for an empty or outside slot
int Background_Count();
int Background_Find(const char* name); // the lowest index of that name (bytes compared), -1 when none

// Drawing for room drawing (origin 0, 0; angle in degrees; colours 0xBBGGRR, alpha 0..1); false when the record has
// no drawable entry.
bool Background_DrawGeneral(const CBackground* b, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha);
bool Background_DrawPart(const CBackground* b, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha);
// Tiled from (x, y) over the visible rectangle; the view rectangle given is not read.
bool Background_DrawTiled(const CBackground* b, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                          float viewLeft, float viewTop, float viewWidth, float viewHeight, uint32_t colour,
                          float alpha);

// Puts the background table in the places the loader keeps for it: the BGND reader and the table's reset before
// each load; lends the sizes to the world (background_width, background_height, stretched room backgrounds).
void Backgrounds_Install();
