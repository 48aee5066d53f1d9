// CompressedTexture.h: software decoders of the mobile texture formats PVRTC (2 and 4 bits per pixel) and ETC1
// into 32-bit pixels, the Morton-order (twiddle) index functions and the legacy PVR texture header.
//
// Both decoders write width x height pixels, rows top-down, 4 bytes a pixel in the order red, green, blue, alpha,
// into a buffer of width x height x 4 bytes the caller supplies, and return the number of data bytes they read
// (0, with nothing written, when the data are shorter than the image needs or a size is not positive; for PVRTC
// also when a block count is not a power of two, which twiddled order cannot hold).
//
// PVRTC data are 64-bit blocks (a 32-bit modulation word, then a 32-bit colour word holding colour A in its low
// half, colour B in its high half and the modulation-mode bit in bit 0) of 4 x 4 pixels (8 x 4 in two-bit mode),
// stored in twiddled order; every pixel blends the colours of the four blocks around it. ETC1 data are 64-bit
// blocks of 4 x 4 pixels in row-major block order. Self-contained functions over memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of PVRTC data an image of this size reads (the block counts are at least 2 in each direction).
size_t PVRTC_DataSize(bool twoBit, int width, int height);
// With wrapping: neighbours beyond an edge come from the opposite edge.
size_t PVRTC_Decompress(const uint8_t* data, size_t dataSize, bool twoBit, int width, int height, uint8_t* out);
// Without wrapping neighbours beyond an edge are the edge blocks themselves.
size_t PVRTC_DecompressImage(const uint8_t* data, size_t dataSize, bool twoBit, int width, int height, bool wrap,
                             uint8_t* out);

// Decodes; images whose sides are not multiples of 4 (smaller than 4 included) go through a temporary rounded up
// to whole blocks, of which the requested size is copied out.
size_t ETC1_Decompress(const uint8_t* data, size_t dataSize, int width, int height, uint8_t* out);
// Whole 4 x 4 blocks (width and height multiples of 4) into 32-bit words with alpha in the top byte and red in bits
// 16-23; returns width x height / 2.
size_t ETC1_DecodeBlocks(const uint8_t* data, size_t dataSize, int width, int height, uint32_t* out);

// Index of block (x, y) in twiddled order for an image of the given size in blocks: the bits of y and x interleaved
// (x in the odd positions) up to the smaller dimension, then the remaining high bits of the larger dimension's
// coordinate.
uint32_t Texture_TwiddleIndex(uint32_t heightInBlocks, uint32_t widthInBlocks, uint32_t y, uint32_t x);
// 16-bit coordinates to and from a 32-bit Morton code in the same bit order (y in the even, x in the odd bits).
void Morton_Interleave(uint32_t* code, uint16_t x, uint16_t y);
void Morton_Deinterleave(uint16_t* x, uint16_t* y, uint32_t code);
// Copies width x height elements of elementSize bytes. Twiddled: destination element i comes from the source
// element at the de-interleaved position of i reduced modulo the source size, re-interleaved (an element that
// falls outside a non-square source is left zero); otherwise from (i mod width mod source width, i / width mod
// source height) in row-major order.
void Texture_CopyTwiddled(void* destination, int width, int height, const void* source, int sourceWidth,
                          int sourceHeight, int elementSize, bool twiddled);

bool Math_IsPowerOfTwo(uint32_t n);

// A 52-byte legacy header (little-endian u32: header size 52, height, width, mip-map count 0, flags 0, data size,
// bits per pixel, four masks 0, tag "PVR!", surface count 1) followed by a zeroed data area: the sum over the levels
// of max(width, minimum width) x max(height, minimum height) x bits per pixel / 8, one level, or with mip-maps every
// level halving down to 1 x 1.
std::vector<uint8_t> PVRTextureHeader_Create(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight,
                                             uint32_t bitsPerPixel, bool mipMaps);
constexpr uint32_t PVR_LEGACY_HEADER_SIZE = 52;
