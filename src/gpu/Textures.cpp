// Textures.cpp: back-end textures made from pixels or as render targets, their device side, the stage table and
// the back end's own white and back-buffer textures.
#include "gpu/Textures.h"

#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/StateBlock.h"
#include "gpu/Targets.h"
#include "platform/GpuDevice.h"
#include "value/Error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

D3DTexture* BackbufferTexture = nullptr;
D3DTexture* g_WhiteStageTexture = nullptr;
D3DTexture* g_TextureList = nullptr;
int32_t g_MaxTextureSize = 2048;

namespace {

D3DTexture* s_stages[8] = {};

int NextPowerOfTwo(int v)
{
    int p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

void Unlink(D3DTexture* texture)
{
    for (D3DTexture** p = &g_TextureList; *p; p = &(*p)->next)
        if (*p == texture) {
            *p = texture->next;
            return;
        }
}

void SetupDeviceTexture(D3DTexture* t)
{
    if (t->width > 16384 || t->height > 16384) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                      "maximum allowable dimension (%d)\n",
                      t->width, t->height, 16384);
        GR_D3D_ShowMessage(text);
        return;
    }
    if (t->format != 6 || t->width < 1 || t->height < 1) {
        GR_D3D_CheckResult(false, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
        return;
    }
    GpuTextureDesc desc;
    desc.width = t->width;
    desc.height = t->height;
    desc.renderTarget = t->renderTarget;
    desc.depthStencil = t->renderTarget && (t->flags & TEXFLAG_DEPTH) == TEXFLAG_DEPTH;
    GpuTexture* gpu = GpuTexture_Create(desc, t->renderTarget ? nullptr : t->pixels);
    GR_D3D_CheckResult(gpu != nullptr, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
    if (!gpu)
        return;
    t->device = new DeviceTextureRecord;
    t->device->texture = gpu;
    t->device->flags = t->renderTarget ? 0 : 4;
    t->flags |= TEXFLAG_MADE;
}

} // namespace

D3DTexture* GR_D3D_CreateTexture(int width, int height, int mipCap, uint32_t flags, int format)
{
    D3DTexture* t = new D3DTexture;
    t->format = format;
    if (flags & TEXCREATE_MIPS)
        t->flags |= TEXFLAG_WANTS_MIPS;
    if (flags & TEXCREATE_KEEP)
        t->flags |= TEXFLAG_KEEP;
    if (width > 0 && height > 0) {
        if (flags & TEXCREATE_TARGET) {
            t->width = width;
            t->height = height;
            t->renderTarget = true;
            if (flags & TEXCREATE_DEPTH)
                t->flags |= TEXFLAG_DEPTH;
        } else {
            t->width = std::min(NextPowerOfTwo(width), g_MaxTextureSize);
            t->height = std::min(NextPowerOfTwo(height), g_MaxTextureSize);
            t->mipCap = mipCap;
            t->pixels = static_cast<uint8_t*>(
                MemoryManager_Alloc(uint64_t(t->width) * uint64_t(t->height) * 4 + 16, __FILE__, __LINE__, false));
        }
    }
    t->next = g_TextureList;
    g_TextureList = t;
    return t;
}

D3DTexture* GR_D3D_CreateTextureFromPixels(const void* rgba, int width, int height, TextureInfo* info)
{
    D3DTexture* t = GR_D3D_CreateTexture(width, height, 0, 0, 6);
    if (info) {
        info->width = t->width;
        info->height = t->height;
        info->bitsPerPixel = 32;
        info->format = 6;
    }
    GR_D3D_SetTextureData(t, width, height, rgba);
    return t;
}

bool GR_D3D_SetTextureData(D3DTexture* t, int width, int height, const void* rgba)
{
    if (!t || !t->pixels || !rgba || width < 1 || height < 1)
        return true;
    if (t->format == 11)
        return true;
    width = std::min(width, t->width);
    height = std::min(height, t->height);
    const auto* src = static_cast<const uint8_t*>(rgba);
    const size_t pitch = size_t(t->width) * 4;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = t->pixels + size_t(y) * pitch;
        std::memcpy(row, src + size_t(y) * size_t(width) * 4, size_t(width) * 4);
        // The column right of a narrower image repeats its last pixel, so filtering at the edge sees no garbage.
        if (width < t->width)
            std::memcpy(row + size_t(width) * 4, row + size_t(width - 1) * 4, 4);
    }
    if (height < t->height) {
        uint8_t* below = t->pixels + size_t(height) * pitch;
        std::memcpy(below, t->pixels + size_t(height - 1) * pitch, size_t(width) * 4);
        if (width < t->width)
            std::memcpy(below + size_t(width) * 4, below + size_t(width - 1) * 4, 4);
    }
    if (t->device && t->device->texture)
        GpuTexture_Update(t->device->texture, 0, 0, 0, t->width, t->height, t->pixels, t->width * 4);
    return true;
}

void GR_D3D_EnsureTexture(D3DTexture* texture, bool resolve, int mipUse)
{
    (void)resolve; // targets are never multisampled here, so nothing waits for a resolve
    (void)mipUse;  // textures carry one level here
    if (!texture || texture->device || !GpuDevice_Exists())
        return;
    SetupDeviceTexture(texture);
}

GpuTexture* GR_D3D_DeviceTexture(D3DTexture* texture)
{
    GR_D3D_EnsureTexture(texture, true, -1);
    return texture && texture->device ? texture->device->texture : nullptr;
}

void GR_D3D_ReleaseDeviceTexture(D3DTexture* texture)
{
    if (!texture || !texture->device)
        return;
    GpuTexture_Release(texture->device->texture);
    delete texture->device;
    texture->device = nullptr;
    texture->flags &= ~TEXFLAG_MADE;
}

void GR_D3D_FlushTexture(D3DTexture* texture)
{
    if (!texture)
        return;
    GR_D3D_ForgetBatchTexture(texture);
    GR_D3D_RemoveFromTargets(texture);
    GR_D3D_ReleaseDeviceTexture(texture);
}

void GR_D3D_FreeTexture(D3DTexture* texture)
{
    if (!texture)
        return;
    GR_D3D_ForgetBatchTexture(texture);
    if (texture != BackbufferTexture && GR_D3D_IsColourTarget(texture)) {
        Runtime_Error("%s", "Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return;
    }
    GR_D3D_RemoveFromTargets(texture);
    for (int stage = 0; stage < 8; ++stage)
        if (s_stages[stage] == texture)
            GR_D3D_BindTexture(stage, nullptr, true);
    GR_D3D_ReleaseDeviceTexture(texture);
    MemoryManager_Free(texture->pixels);
    Unlink(texture);
    delete texture;
}

void GR_D3D_BindTexture(int stage, D3DTexture* texture, bool force)
{
    if (stage < 0 || stage > 7)
        return;
    if (!force) {
        if (s_stages[stage] == texture)
            return;
        if (texture && GR_D3D_RenderTargetLevel() > 0) {
            if (GR_D3D_IsTopDepthTarget(texture)) {
                DebugConsole->Output("Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
            if (GR_D3D_IsTopColourTarget(texture)) {
                DebugConsole->Output("Trying to set texture that is also bound as surface - bailing...\n");
                return;
            }
        }
    }
    if (!GpuDevice_Exists())
        return;
    if (!s_stages[stage] && texture)
        g_StateBlock.dirty |= SB_DIRTY_SAMPLER0 << stage;
    s_stages[stage] = texture;
    GpuTexture* gpu = nullptr;
    if (texture) {
        GR_D3D_EnsureTexture(texture, true, -1);
        gpu = texture->device ? texture->device->texture : nullptr;
        if (!gpu)
            s_stages[stage] = nullptr;
    }
    if (!gpu)
        gpu = GR_D3D_DeviceTexture(g_WhiteStageTexture);
    GpuContext_SetTexture(stage, gpu);
    GR_D3D_CountTextureBind();
}

void GR_D3D_SetTexture(int stage, D3DTexture* texture) { GR_D3D_BindTexture(stage, texture, false); }

D3DTexture* GR_D3D_GetStageTexture(int stage) { return stage >= 0 && stage < 8 ? s_stages[stage] : nullptr; }

bool GR_D3D_StageHasTexture(int stage) { return GR_D3D_GetStageTexture(stage) != nullptr; }

void GR_D3D_ResetTextureStages()
{
    GpuTexture* white = GR_D3D_DeviceTexture(g_WhiteStageTexture);
    for (int stage = 0; stage < 8; ++stage) {
        s_stages[stage] = nullptr;
        GpuContext_SetTexture(stage, white);
        GR_D3D_CountTextureBind();
    }
}

void GR_D3D_CreateBuiltinTextures()
{
    GR_D3D_FreeBuiltinTextures();
    g_WhiteStageTexture = GR_D3D_CreateTexture(16, 16, 1, 0, 6);
    std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
    GR_D3D_SetTextureData(g_WhiteStageTexture, 16, 16, white.data());
    GR_D3D_RecreateBackbufferTexture();
}

void GR_D3D_RecreateBackbufferTexture()
{
    if (BackbufferTexture) {
        D3DTexture* old = BackbufferTexture;
        GR_D3D_FreeTexture(old);
        BackbufferTexture = nullptr;
    }
    BackbufferTexture = GR_D3D_CreateTexture(std::max(GR_D3D_GetBackbufferWidth(), 1),
                                             std::max(GR_D3D_GetBackbufferHeight(), 1), 1, 0x42, 6);
    GR_D3D_EnsureTexture(BackbufferTexture, false, -1);
}

void GR_D3D_FreeBuiltinTextures()
{
    if (g_WhiteStageTexture) {
        GR_D3D_FreeTexture(g_WhiteStageTexture);
        g_WhiteStageTexture = nullptr;
    }
    if (BackbufferTexture) {
        GR_D3D_FreeTexture(BackbufferTexture);
        BackbufferTexture = nullptr;
    }
}

void GR_D3D_ReleaseAllDeviceTextures()
{
    for (D3DTexture* t = g_TextureList; t; t = t->next)
        GR_D3D_ReleaseDeviceTexture(t);
}

void GR_D3D_ComputeMaxTextureSize()
{
    // The device's own limit, never above what the texture creator accepts.
    g_MaxTextureSize = std::min(std::max(GpuDevice_Info().maxTextureSize, 2048), 16384);
}

int32_t GR_D3D_GetMaxTextureSize() { return g_MaxTextureSize; }
