// ScriptValues.h: small conversions the graphics built-ins share: arrays of reals handed to scripts (a texture-page
// entry's UV description among them), arrays of numbers read from them, and a texture argument (a texture id or a
// texture-page entry handle) as a device texture.
#pragma once

#include <cstdint>
#include <vector>

struct RValue;
struct D3DTexture;
struct TPageEntry;

// result becomes a new array of the n values as reals.
void Graphics_ReturnRealArray(RValue& result, const double* values, int n);
// result becomes the eight-value UV description of a texture-page entry: left, top, right and bottom of its image on
// its page (texture coordinates), the trimmed image's x and y offset, and the source size over the untrimmed size
// across and down. Without an entry (or one whose page has no texture): the whole texture, [0, 0, 1, 1, 0, 0, 1, 1].
void Graphics_ReturnEntryUVs(RValue& result, const TPageEntry* entry);
// The array argument's elements as reals (each converted as a number); false when the value is not an array.
bool Graphics_ReadRealArray(const RValue* value, std::vector<double>* out);
// A texture argument: a texture id that exists, or (when not -1 and not an id) a texture-page entry handle the
// table handed out. *valid is false for anything else (the texture is then null); -1 is valid and gives null.
D3DTexture* Graphics_TextureArg(int64_t value, bool* valid);
