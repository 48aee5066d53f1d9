// Textures.h: the back end's texture objects (D3DTexture), their device side made on first use, the table of
// textures bound to the eight stages, and the two textures the back end owns: the 16 x 16 white texture that empty
// stages show and the BackbufferTexture every frame is drawn into.
//
// A texture keeps what rebuilds its device side at any time: its encoded source blob (a "RAW " block or a PNG
// stream), a CPU copy of its pixels, or nothing for a render target (which comes back empty).
//
// Blob layout: "RAW ", u32 width, u32 height, u32 format word (1: 16-bit 5:6:5 pixels, format 11; anything else:
// 32-bit RGBA, format 6), then the pixels, rows top-down, no padding; or a PNG stream (0x89 "PNG"). Blobs are
// decoded only when the device side is made, through the decoders the graphics core lends (TextureDecoders).
//
// Formats: 6 RGBA 8 bits a channel and 11 (5:6:5, widened to RGBA on upload, as the device keeps RGBA only) have a
// device format; the others (block-compressed, float, the two extra surface formats) do not, and such a texture is
// bound as white. Mip levels are made on the CPU, once per device side, for 4-byte textures: 2 x 2 averages, or
// averages of two neighbours once a side is 1.
//
// A texture larger than 16,384 on a side is reported once (message box) and marked failed: it is never tried again
// and binds as white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GpuTexture;

// Texture flags.
constexpr uint32_t TEXFLAG_DEPTH = 9; // has a depth buffer (bits 0 and 3)
constexpr uint32_t TEXFLAG_NOSCALE = 2;
constexpr uint32_t TEXFLAG_WANTS_MIPS = 0x10;
constexpr uint32_t TEXFLAG_MADE = 0x80;    // its device side has been made
constexpr uint32_t TEXFLAG_KEEP = 0x100;   // kept when textures are flushed without force
constexpr uint32_t TEXFLAG_FAILED = 0x200; // its device side cannot be made (too large, a blob that does not decode)

// Creation flags of GR_D3D_CreateTexture.
constexpr uint32_t TEXCREATE_TARGET = 2; // exact size, a render target, no CPU copy
constexpr uint32_t TEXCREATE_DEPTH = 4;  // with TEXCREATE_TARGET: also a depth buffer
constexpr uint32_t TEXCREATE_MIPS = 0x20;
constexpr uint32_t TEXCREATE_KEEP = 0x40;

struct DeviceTextureRecord {
    GpuTexture* texture = nullptr;
    uint32_t flags = 0; // 1 needs a resolve, 2 multisampled, 4 can carry mips, 8 mips generated
    int levels = 1;
};

struct D3DTexture {
    int32_t format = 6;
    int32_t width = 0;
    int32_t height = 0;
    int32_t mipCap = 0;
    int32_t tableIndex = -1;
    uint32_t flags = 0;
    DeviceTextureRecord* device = nullptr;
    uint8_t* pixels = nullptr;     // CPU copy, width x height x 4 (+16)
    const uint8_t* blob = nullptr; // encoded source ("RAW " or PNG)
    uint32_t blobSize = 0;
    bool ownsBlob = false; // the blob was copied for the texture (else it lies in the game file or the
                           // built-in image table and outlives it)
    bool renderTarget = false;
    D3DTexture* next = nullptr;
};

struct TextureInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 32;
    int32_t format = 6;
};

extern D3DTexture* BackbufferTexture;
extern D3DTexture* g_WhiteStageTexture;
// Every back-end texture, newest first.
extern D3DTexture* g_TextureList;
extern int32_t g_MaxTextureSize;

D3DTexture* GR_D3D_CreateTexture(int width, int height, int mipCap, uint32_t flags, int format);
D3DTexture* GR_D3D_CreateTextureFromPixels(const void* rgba, int width, int height, TextureInfo* info);
// A texture over an encoded blob of `size` bytes, which must outlive it unless copy is set: "RAW " gives its format
// and header size (not rounded), PNG format 6 and the size in its header (1 x 1 when the header cannot be read;
// flag TEXFLAG_NOSCALE when mayScale is false). Null for anything else. Nothing is decoded yet.
D3DTexture* GR_D3D_CreateTextureFromBlob(const void* blob, uint32_t size, TextureInfo* info, bool mayScale,
                                         bool copy = false);
// A texture over entry i of the built-in image table (none for an index outside it).
D3DTexture* BuiltinImages_CreateTexture(int index);
// What a blob is: 1 "RAW ", 2 PNG, 0 neither.
int GR_D3D_BlobKind(const void* blob, uint32_t size);
// Copies the rectangle (clipped to the texture) of the CPU copy to the device side. False without a CPU copy.
bool GR_D3D_UploadTextureRect(D3DTexture* texture, int x, int y, int width, int height);
// The texture's pixels as the CPU has them (rows top-down, RGBA): its blob decoded, or its CPU copy. False for a
// render target and for a texture whose pixels cannot be had; nothing of the device is read.
bool GR_D3D_CopyTexturePixels(D3DTexture* texture, std::vector<uint8_t>* rgba, int* width, int* height);

// What the back end borrows from the graphics core: the PNG decoders (the back end comes first in the folder order)
// and the texture debug log. Unset entries: PNG blobs cannot be decoded, nothing is logged.
struct TextureDecoders {
    uint8_t* (*decodePng)(const void* data, size_t size, int* width, int* height, bool mayHalve) = nullptr;
    bool (*pngSize)(const void* data, size_t size, int* width, int* height) = nullptr;
    void (*freePixels)(void* pixels) = nullptr;
    void (*logUnpacked)(int textureId, int width, int height) = nullptr;
    void (*logFlushed)(int textureId, int width, int height) = nullptr;
};
extern TextureDecoders g_TextureDecoders;

// The number of mip levels a texture of this size gets (1 + floor(log2(max side)), at most cap + 1 when cap > 0).
int GR_D3D_MipLevelCount(int width, int height, int mipCap);
// The next mip level of a w x h RGBA image into out (max(w / 2, 1) x max(h / 2, 1)): 2 x 2 averages, or averages of
// two neighbours when a side is 1.
void GR_D3D_MakeMipLevel(const uint8_t* source, int width, int height, uint8_t* out);
// 5:6:5 pixels (red in the top bits) widened to RGBA.
void GR_D3D_Expand565(const uint8_t* source, size_t count, uint8_t* out);
bool GR_D3D_SetTextureData(D3DTexture* texture, int width, int height, const void* rgba);

// Makes the device side when there is none, or remakes it when a mip use is given (0 off, 1 on, 2 only textures that
// want mips; -1 none) that the device side does not fit.
void GR_D3D_EnsureTexture(D3DTexture* texture, bool resolve, int mipUse);
// The device texture, made first when needed; null when it cannot be made.
GpuTexture* GR_D3D_DeviceTexture(D3DTexture* texture);
void GR_D3D_ReleaseDeviceTexture(D3DTexture* texture);
void GR_D3D_FlushTexture(D3DTexture* texture);
void GR_D3D_FreeTexture(D3DTexture* texture);

void GR_D3D_BindTexture(int stage, D3DTexture* texture, bool force);
void GR_D3D_SetTexture(int stage, D3DTexture* texture);
D3DTexture* GR_D3D_GetStageTexture(int stage);
bool GR_D3D_StageHasTexture(int stage);
// Every stage empty, the white texture bound to it (scene begin).
void GR_D3D_ResetTextureStages();

void GR_D3D_CreateBuiltinTextures();
void GR_D3D_RecreateBackbufferTexture();
void GR_D3D_FreeBuiltinTextures();
// Releases the device side of every texture (device loss and shutdown); pixels and objects stay.
void GR_D3D_ReleaseAllDeviceTextures();
// Releases the device side of every texture, or with all false only of those without the keep mark (texture_flush).
void GR_D3D_FlushAllTextures(bool all);
void GR_D3D_PrefetchTexture(D3DTexture* texture);
void GR_D3D_ComputeMaxTextureSize();
int32_t GR_D3D_GetMaxTextureSize();
