// Tilemap.cpp: the tilemap element's cells, their resizing, the animation frame, pixel addressing and the tile
// walk of drawing.
#include "layers/Tilemap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "layers/LayerDraw.h"
#include "foundation/MemoryManager.h"
#include "render/Background.h"

namespace {

// Dividing the limit instead of multiplying the sides keeps the test free of overflow. With a
// limit of 10, width 3 allows 10 / 3 = 3 rows. Width 0 is tested first, as it would divide by
// zero, and goes with any height.
bool SizeAllowed(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && (width == 0 || height <= TILEMAP_MAX_CELLS / width);
}

uint32_t* NewCells(int64_t count) {
    if (count <= 0) return nullptr;
    return static_cast<uint32_t*>(MemoryManager_Alloc(uint64_t(count) * 4, "Files/Room/Room_Layers", __LINE__, true));
}

// Cells that lie in the game data are not freed here. Clearing the flag makes the next block count
// as the tilemap's own.
void ReleaseCells(CLayerTilemapElement* t) {
    if (!t->cellsInGameData) MemoryManager_Free(t->cells);
    t->cells = nullptr;
    t->cellsInGameData = false;
}

} // namespace

// The old contents are dropped, not copied. The size is checked before the release, so a refused
// size leaves the tilemap as it was. A side of 0 leaves cells null, which Tilemap_Walk takes as
// nothing to visit.
bool Tilemap_SetCells(CLayerTilemapElement* t, int32_t width, int32_t height) {
    if (!t || !SizeAllowed(width, height)) return false;
    ReleaseCells(t);
    t->cells = NewCells(int64_t(width) * height);
    t->width = width;
    t->height = height;
    return true;
}

bool Tilemap_Resize(CLayerTilemapElement* t, int32_t width, int32_t height) {
    if (!t) return false;
    // Tested before the clamp to 1, so an empty tilemap asked for its own size stays empty.
    if (width == t->width && height == t->height) return true;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (!SizeAllowed(width, height)) return false;
    uint32_t* cells = NewCells(int64_t(width) * height);
    if (t->cells) {
        const int32_t rows = std::min(height, t->height), cols = std::min(width, t->width);
        // Copied row by row because the row stride changes: from 4x3 to 6x2, row 1 is read from
        // cell 4 and written to cell 6.
        for (int32_t j = 0; j < rows; ++j)
            std::memcpy(cells + size_t(j) * size_t(width), t->cells + size_t(j) * size_t(t->width),
                        size_t(std::max(cols, 0)) * 4);
    }
    // Only now, since the copy above reads the old block.
    ReleaseCells(t);
    t->cells = cells;
    t->width = width;
    t->height = height;
    return true;
}

void Tilemap_AdvanceFrame(CLayerTilemapElement* t, double gameSpeed) {
    const CBackground* tileset = t ? Background_Get(t->tilesetIndex) : nullptr;
    // A frame time of 0 (or below) means a tileset that does not animate: there is nothing to divide by.
    if (!tileset || tileset->frameTime <= 0 || tileset->framesPerTile <= 1 || !(gameSpeed > 0)) return;
    const double frames = tileset->framesPerTile;
    // With a frameTime of 100000 and a gameSpeed of 60 the step is 10 / 60, about 0.167 frames;
    // with 4 frames, 3.9 becomes 4.067 and wraps to 0.067.
    double f = double(t->frame) + 1000000.0 / double(tileset->frameTime) / gameSpeed;
    f = std::fmod(f, frames);
    if (!(f >= 0) || !(f < frames)) f = 0; // NaN, or a remainder rounded up to the count
    t->frame = float(f);
    // Narrowing to float can round a value just below the count up to it, so the range is tested
    // again.
    if (!(t->frame < float(frames))) t->frame = 0;
}

bool Tilemap_CellAtPixel(const CLayerTilemapElement* t, const CBackground* tileset, float originX, float originY,
                         float x, float y, int32_t* column, int32_t* row) {
    const float tw = float(tileset->tileWidth), th = float(tileset->tileHeight);
    const float dx = x - originX, dy = y - originY;
    // Written as negated comparisons so that NaN fails too. A tile size of 0 also fails, which
    // keeps the reciprocals below finite.
    if (!(dx >= 0) || !(dx < tw * float(t->width)) || !(dy >= 0) || !(dy < th * float(t->height))) return false;
    // A dx of 50 with 16 pixel tiles gives 3.125, column 3. Rounding in the product could reach
    // the column or row count at the far edge, hence the clamps.
    const float cx = std::floor(dx * (1.0f / tw)), cy = std::floor(dy * (1.0f / th));
    *column = std::clamp(int32_t(cx), int32_t(0), std::max(t->width - 1, 0));
    *row = std::clamp(int32_t(cy), int32_t(0), std::max(t->height - 1, 0));
    return true;
}

namespace {

// The image tile a word shows at an animation frame: 0 (nothing) for the empty tile and for an index outside the
// tileset or its frame table.
int32_t ImageTile(const CBackground* tileset, uint32_t word, int32_t frame) {
    const int32_t index = int32_t(word & TILE_INDEX_MASK);
    if (index == 0) return 0;
    const int32_t image = tileset->FrameTile(index, frame);
    return image > 0 ? image : 0;
}

} // namespace

int Tilemap_Walk(const CLayerTilemapElement* t, float x, float y, float depth, TileVisitor visit) {
    const CBackground* tileset = t ? Background_Get(t->tilesetIndex) : nullptr;
    if (!tileset || !t->cells) return 0;
    // A bit cleared in either mask is gone from each word, for the tile lookup and for the visitor
    // alike.
    const uint32_t mask = t->mask & g_LayerSystem.globalTileMask;
    // Converting a float outside the int range is undefined, so NaN, negative and huge frames
    // become 0.
    const int32_t frame = t->frame >= 0 && t->frame < 2147483647.0f ? int32_t(t->frame) : 0;
    int drawn = 0;
    for (int32_t j = 0; j < t->height; ++j)
        for (int32_t i = 0; i < t->width; ++i) {
            const uint32_t word = t->cells[size_t(i) + size_t(j) * size_t(t->width)] & mask;
            const int32_t image = ImageTile(tileset, word, frame);
            if (image == 0) continue;
            ++drawn;
            visit(tileset, word, image, float(i) * float(tileset->tileWidth) + x,
                  float(j) * float(tileset->tileHeight) + y, depth);
        }
    return drawn;
}

bool Tile_Walk(const CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float depth,
               TileVisitor visit) {
    if (!tileset) return false;
    word &= g_LayerSystem.globalTileMask;
    // At least 1, because the remainder below divides by it.
    const int32_t frames = tileset->framesPerTile > 0 ? tileset->framesPerTile : 1;
    // The remainder keeps the sign of the frame: a negative frame names no entry of the frame table.
    const int32_t image = ImageTile(tileset, word, frame % frames);
    if (image == 0) return false;
    visit(tileset, word, image, x, y, depth);
    return true;
}

int Tilemap_Draw(const CLayerTilemapElement* t, float x, float y, float depth) {
    return Tilemap_Walk(t, x, y, depth, Layer_DrawTile);
}

bool Tile_DrawSingle(const CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float depth) {
    return Tile_Walk(tileset, word, frame, x, y, depth, Layer_DrawTile);
}
