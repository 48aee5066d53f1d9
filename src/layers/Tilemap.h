// Tilemap.h: tile data words and the tilemap element's grid: making and resizing the cells, the animation frame
// moved on by the room update, the cell under a room position, and the walk that draws a tilemap or one tile.
//
// A tile word (TileData, unsigned 32 bits): bits 0-18 the tile index into the tileset (0 = the empty tile),
// bit 28 mirror (horizontal), bit 29 flip (vertical), bit 30 rotate by 90 degrees; bits 19-27 and 31 are stored
// unchanged. Cells are stored and returned unchanged; masking happens in the index checks and when drawing, where
// a word is ANDed with the tilemap's mask and the global mask.
//
// The walk hands each tile to a visitor: the draws hand them to the room drawing's tile draw (Layer_DrawTile).
#pragma once

#include <cstdint>

#include "layers/Layers.h"

class CBackground;

constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;
constexpr uint32_t TILE_DEFAULT_MASK = 0x7fffffff;

// The largest number of cells a tilemap may hold: width x height words must stay addressable by a 32-bit cell
// index.
constexpr int64_t TILEMAP_MAX_CELLS = int64_t(INT32_MAX) / 4;

// Gives the tilemap a new zero-filled width x height array (its old one freed unless it lies in the game data).
// Sizes below 0, or whose product is above TILEMAP_MAX_CELLS, are refused: false and the tilemap unchanged.
// A size of 0 leaves no cells (a tilemap the built-ins report as corrupted).
bool Tilemap_SetCells(CLayerTilemapElement* tilemap, int32_t width, int32_t height);
// Resizes keeping the overlapping cells: nothing when both equal the present size; sizes below 1 become 1; false
// (the tilemap unchanged) when the new size holds more than TILEMAP_MAX_CELLS.
bool Tilemap_Resize(CLayerTilemapElement* tilemap, int32_t width, int32_t height);

// Moves the animation frame on by one game frame: 1,000,000 / the tileset's frame time / the game speed, wrapped
// at its frames per tile. A tileset without a frame time above 0, or with one frame per tile, does not animate.
void Tilemap_AdvanceFrame(CLayerTilemapElement* tilemap, double gameSpeed);

// The cell under a room position for a tilemap on a layer whose origin is (originX, originY): false when the
// position is outside the map; the column and row otherwise (each clamped into the map).
bool Tilemap_CellAtPixel(const CLayerTilemapElement* tilemap, const CBackground* tileset, float originX, float originY,
                         float x, float y, int32_t* column, int32_t* row);

// One tile as the walk hands it on: the tileset, the tile word as drawn (masked), the image tile from the frame table
// (never 0), the position of the cell's top-left corner and the depth.
using TileVisitor = void (*)(const CBackground* tileset, uint32_t word, int32_t imageTile, float x, float y,
                             float depth);

// Walks a whole tilemap with its top-left corner at (x, y): every cell whose masked word has an index above 0 and
// whose image tile is not 0, row by row, handed to `visit`. A tile index outside the tileset's tile count is
// skipped. Returns the number of tiles handed on.
int Tilemap_Walk(const CLayerTilemapElement* tilemap, float x, float y, float depth, TileVisitor visit);
// One tile of a tileset at animation frame `frame` (its remainder by the frames per tile), the word masked with
// the global mask, handed to `visit`. Returns whether a tile was handed on.
bool Tile_Walk(const CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float depth,
               TileVisitor visit);
// The walks drawn by the room drawing's tile draw.
int Tilemap_Draw(const CLayerTilemapElement* tilemap, float x, float y, float depth);
bool Tile_DrawSingle(const CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float depth);
