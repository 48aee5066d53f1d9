// TexturePages.h: the TXTR and TPAG chunks: the game's texture pages made into textures of the texture table, and
// the texture-page entries whose page numbers become those textures' ids.
//
// TXTR payload: u32 count n, n u32 entry offsets. Entry: {u32 flags (bit 0: the page may be halved by the global
// texture scale), u32 blob reference} in the older runtime mode, {u32 flags, u32 mip-level count (0 none), u32 blob
// reference} in the newer one. A blob is a "RAW " block or a PNG stream; each page gets the size of its own blob,
// which must lie whole inside the file.
//
// TPAG payload: u32 count, count u32 offsets of 22-byte TPageEntry records. Once both chunks are read (in either
// order) each record's page number becomes the page's texture id; a number naming no page becomes -1 (it is
// reported on the debug console, "what!!!!"), so such an entry draws nothing rather than another texture; the texture
// groups' page numbers become texture ids at the same time.
//
// A chunk that does not fit the file is refused with a one-line reason (the load error).
#pragma once

#include <cstdint>
#include <vector>

struct TPageEntry;

bool TXTR_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
bool TPAG_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// The texture id of each page in page order (-1 for a page without a texture).
const std::vector<int32_t>& TexturePages_PageTable();
// The TPAG records in file order.
const std::vector<TPageEntry*>& TexturePages_Entries();
// Frees the page textures and forgets the records (before each load and when the image is freed).
void TexturePages_Reset();
// Registers the two readers and the reset.
void TexturePages_Install();
