// EmbeddedImages.h: the EMBI chunk: images the game carries under a name (a texture-page entry each), which other
// subsystems look up by name (the particle shapes, for one).
//
// EMBI payload: s32 version (1; a chunk of any other version is skipped and the list stays empty), u32 count n,
// n entries {u32 name offset, u32 texture-page entry offset}, offsets from the start of the file, 0 meaning none.
#pragma once

#include <cstdint>

struct TPageEntry;

struct EmbeddedImage {
    const char* name = nullptr;  // in the game data, or none
    TPageEntry* entry = nullptr; // in the game data, or none
};

bool EmbeddedImage_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// The first image whose name contains `name` (bySubstring) or equals it; null for no name or no match. Images
// without a name never match.
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool bySubstring);
int EmbeddedImage_Count();
void EmbeddedImage_Reset();
// Called after every EMBI chunk was read (the particle shapes look for their images); null: nobody asks.
extern void (*g_EmbeddedImage_Loaded)();
// Registers the reader and the reset.
void EmbeddedImages_Install();
