// Textures.h: the back end's texture objects (D3DTexture), their device side made on first use, the table of
// textures bound to the eight stages, and the two textures the back end owns: the 16 x 16 white texture that empty
// stages show and the BackbufferTexture every frame is drawn into.
//
// A texture keeps what rebuilds its device side at any time: a CPU copy of its pixels, or nothing for a render
// target (which comes back empty). Formats: 6 (RGBA, 8 bits a channel) is the one with a device format here.
#pragma once

#include <cstddef>
#include <cstdint>

struct GpuTexture;

// Texture flags.
constexpr uint32_t TEXFLAG_DEPTH = 9;        // has a depth buffer (bits 0 and 3)
constexpr uint32_t TEXFLAG_NOSCALE = 2;
constexpr uint32_t TEXFLAG_WANTS_MIPS = 0x10;
constexpr uint32_t TEXFLAG_MADE = 0x80;      // its device side has been made
constexpr uint32_t TEXFLAG_KEEP = 0x100;     // kept when textures are flushed without force

// Creation flags of GR_D3D_CreateTexture.
constexpr uint32_t TEXCREATE_TARGET = 2;     // exact size, a render target, no CPU copy
constexpr uint32_t TEXCREATE_DEPTH = 4;      // with TEXCREATE_TARGET: also a depth buffer
constexpr uint32_t TEXCREATE_MIPS = 0x20;
constexpr uint32_t TEXCREATE_KEEP = 0x40;

struct DeviceTextureRecord {
    GpuTexture* texture = nullptr;
    uint32_t flags = 0; // 1 needs a resolve, 2 multisampled, 4 can carry mips, 8 mips generated
};

struct D3DTexture {
    int32_t format = 6;
    int32_t width = 0;
    int32_t height = 0;
    int32_t mipCap = 0;
    int32_t tableIndex = -1;
    uint32_t flags = 0;
    DeviceTextureRecord* device = nullptr;
    uint8_t* pixels = nullptr; // CPU copy, width x height x 4 (+16)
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
bool GR_D3D_SetTextureData(D3DTexture* texture, int width, int height, const void* rgba);

// Makes the device side when there is none (mipUse -1 none, 0 off, 1 on, 2 only textures that want mips).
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
void GR_D3D_ComputeMaxTextureSize();
int32_t GR_D3D_GetMaxTextureSize();
