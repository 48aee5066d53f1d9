// ImageCodec.h: image files held in memory to 32-bit pixels (PNG through libpng, JPEG through libjpeg, GIF through
// giflib), the 2 x 2 halving of textures by the global texture scale, and PNG writing.
//
// Every decoder gives width x height pixels, rows top-down, each row exactly width x 4 bytes in the order red,
// green, blue, alpha (straight alpha). The pixel blocks come from the memory manager and belong to the caller, who
// releases them with Image_Free (PNG_Free is the same).
//
// Every decode has its own reader state, so decodes never see each other's images. The in-memory sources never read
// past the given size: data that ends early or is corrupt gives a clear failure (null and a size of -1 x -1) with a
// line on the debug console, except that a fatal JPEG error other than running out of data is reported as a runtime
// error with the library's message (Runtime_Error; the decode is ended through the library's error path first, so
// whether the report throws or returns, nothing returns into the library). Images of more pixels than the decode
// limit are refused before their pixels are allocated. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CBitmap32;

// The global texture scale (texture_global_scale): 1 at start. PNG_DecodeRGBA with may-halve set halves the image
// while the scale (shifted right once per halving) is at least 2 and both sides are at least 2.
extern int32_t g_TextureGlobalScale;

// Largest width x height a decoder accepts (default 16384 x 16384).
void Image_SetPixelLimit(int64_t pixels);
int64_t Image_GetPixelLimit();

void Image_Free(void* pixels);

// PNG: every colour type and bit depth (16-bit channels are reduced to 8 bits, palettes and grey are expanded, a
// palette's tRNS chunk gives alpha, images without alpha are opaque).
uint8_t* PNG_DecodeRGBA(const void* data, size_t size, int* width, int* height, bool mayHalve);
// The same into the caller's buffer of `capacity` bytes; false (and -1 x -1) when the image does not fit.
bool PNG_DecodeRGBAInto(const void* data, size_t size, int* width, int* height, uint8_t* pixels, size_t capacity,
                        bool mayHalve);
// Only the header's size; false and -1 x -1 when it cannot be read.
bool PNG_GetSize(const void* data, size_t size, int* width, int* height);
inline void PNG_Free(void* pixels) { Image_Free(pixels); }

// GIF: the first image placed at its position on the logical screen (the output size); pixels outside the first
// image are transparent black. The first image's local colour map wins over the global one; its graphic control
// extension's transparent index gives alpha 0.
uint8_t* GIF_Decode(const void* data, size_t size, int* width, int* height);
// JPEG: grey, RGB and four-component images (the four bytes are copied as they are).
uint8_t* JPEG_Decode(const void* data, size_t size, int* width, int* height);

// 2 x 2 box filter from source to destination (which may be the source itself): destination (i, j) averages the
// source pixels at columns c, c + 1 and rows r, r + 1 with c = i x source width / new width and r likewise, each
// channel truncated. Neighbours beyond the last column or row repeat it.
void HalfTextureRGBA(int newWidth, int newHeight, uint8_t* destination, int sourceWidth, int sourceHeight,
                     const uint8_t* source);
void HalfTextureRGB(int newWidth, int newHeight, uint8_t* destination, int sourceWidth, int sourceHeight,
                    const uint8_t* source);

// Writes width x height RGBA pixels as an 8-bit RGBA PNG into the save area (the name is resolved there, folders are
// made). The pixels are written unchanged. False when the name is refused, the file cannot be written or libpng
// fails (with a "[write_png_file] ..." line on the debug console).
bool PNG_Write(const char* name, const uint8_t* pixels, int width, int height);
// Writes a bitmap's pixels (their bytes in memory order) to a PNG file of the save area, as PNG_Write does.
bool write_png_file(const CBitmap32& bitmap, const char* name);
// Encodes width x height RGBA pixels as a PNG in memory; false (out cleared) when libpng fails.
bool PNG_EncodeRGBA(const uint8_t* pixels, int width, int height, std::vector<uint8_t>* out);

// Adds Images_RegisterBuiltins (texture_global_scale) to the "Graphic.." registration phase.
void Images_Install();
void Images_RegisterBuiltins();
