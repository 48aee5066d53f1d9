// BuiltinImages.h: the images the program carries: fifteen particle shapes, the debug overlay's character sheet,
// a particle texture and the splash image, in one contiguous table that start-up registers once. Textures are made
// from its entries by index (gpu/Textures.h, BuiltinImages_CreateTexture), and the texture code can ask whether
// bytes lie inside the table.
//
// Table layout (little-endian): s32 entry count n; n pairs {u32 size, u32 offset from the table's start}; padding
// up to the first entry at offset 256; the entries. Each entry is a "RAW " image (u32 width, u32 height, u32 format
// word: 1 for 16-bit pixels, else 32-bit RGBA) or a PNG stream.
//
// The program's own table (BuiltinImages_DefaultTable) is drawn at build time and lies in the program's data:
//   0 to 14   RAW 64 x 64 white shapes in alpha: pixel, disk, square, line, star, circle, ring, sphere, flare,
//             spark, explosion, cloud, smoke, snow, diamond
//   15        RAW 256 x 128 character sheet: 16 x 8 cells of 16 x 16 pixels, character code = row x 16 + column,
//             glyphs white in alpha (a 3 x 5 pixel font drawn twice as large; small letters as capitals)
//   16        PNG 64 x 64 RGBA soft round particle
//   17        PNG 1,920 x 1,080 RGB splash image
#pragma once

#include <cstdint>
#include <vector>

constexpr int BUILTIN_IMAGE_COUNT = 18;

// Keeps the table (null: none) and the extent it covers: from its start to the end of its last entry.
void BuiltinImages_SetTable(const uint8_t* table);
// Registers the program's own table; it is set (and its extent measured) when an entry is first asked for.
void BuiltinImages_UseDefaultTable();
// The program's own table.
const uint8_t* BuiltinImages_DefaultTable();
// The program's own table drawn anew, byte for byte the one in the program's data: the build writes that one with
// it (tools/imagetable). The splash image alone is two million pixels, far too slow to draw at each start.
std::vector<uint8_t> BuiltinImages_DrawTable();
// The address of entry i, null outside 0..count-1 or without a table.
const uint8_t* BuiltinImages_GetImage(int index);
// The size of entry i, 0 outside 0..count-1 or without a table.
uint32_t BuiltinImages_GetEntrySize(int index);
int BuiltinImages_Count();
// True when the address lies inside the registered table.
bool BuiltinImages_Contains(const void* address);

// An 8-bit PNG of w x h pixels of 3 (RGB) or 4 (RGBA) channels, rows top-down, each row after the first stored as
// its difference from the row above (smooth images compress well); empty when zlib fails or the pixels fall short.
// The images here and the game-file tool's drawn textures are encoded with it.
std::vector<uint8_t> BuiltinImages_EncodePng(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, int channels);
