// Textures.cpp: back-end textures made from pixels or as render targets, their device side, the stage table and
// the back end's own white and back-buffer textures.
#include "gpu/Textures.h"

#include "foundation/BuiltinImages.h"
#include "foundation/Console.h"
#include "foundation/Hooks.h"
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

// Render target the size of the back buffer. GR_D3D_FreeTexture compares against this pointer to
// let it be freed while still a colour target, and GR_D3D_FlushAllTextures passes over it.
D3DTexture* BackbufferTexture = nullptr;
// Stands in on the device for a stage without a usable texture. The stage table holds null for
// such a stage, not this pointer.
D3DTexture* g_WhiteStageTexture = nullptr;
// Head of a singly linked list through D3DTexture::next. Creation pushes at the head and
// GR_D3D_FreeTexture unlinks, so a record stays listed when only its device side is released.
D3DTexture* g_TextureList = nullptr;
// Caps the sides GR_D3D_CreateTexture gives ordinary textures. Render targets and blob textures do
// not look at it.
int32_t g_MaxTextureSize = 2048;

// Optional functions: each is tested with QV_HOOK_READY before it is called, so without them PNG
// blobs fail to decode and the log calls are skipped.
TextureDecoders g_TextureDecoders;
QV_HOOKS(QV_HOOK(g_TextureDecoders));

namespace {

// What each of the eight stages was last given, without owning it; null means the device shows
// white there. A texture must leave this table before its device side is released.
D3DTexture* s_stages[8] = {};
// Largest side a device texture may have. Blob headers can claim more, so it is checked when the
// device side is made.
constexpr int kMaxSide = 16384;

// Rounds up: 100 gives 128, 128 stays 128, and anything below 1 gives 1. The bound at 1 << 30
// keeps the shift from overflowing an int.
int NextPowerOfTwo(int v) {
    int p = 1;
    while (p < v && p < (1 << 30)) p <<= 1;
    return p;
}

// Walks the links rather than the nodes, so removing the head needs no special case. A texture not
// in the list changes nothing.
void Unlink(D3DTexture* texture) {
    for (D3DTexture** p = &g_TextureList; *p; p = &(*p)->next)
        if (*p == texture) {
            *p = texture->next;
            return;
        }
}

// Little-endian, put together byte by byte so the address needs no alignment.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// SetupDeviceTexture returns at once for a marked texture, and releasing the device side does not
// clear the mark, so a bad texture is reported once and not decoded again at each use.
void MarkFailed(D3DTexture* t) { t->flags |= TEXFLAG_FAILED; }

// The pixels a device side starts from: decoded from the blob, or the CPU copy; none for a render target.
struct SourcePixels {
    // Borrowed: points into the texture's own pixels, its blob, or one of the two buffers below,
    // so it is valid only while both this struct and the texture live. The struct must not be
    // copied, or two destructors would free the same buffers.
    const uint8_t* rgba = nullptr;
    uint8_t* owned = nullptr;   // widened 5:6:5 pixels (freed here)
    uint8_t* decoded = nullptr; // a decoded PNG (freed through the decoders)
    int width = 0, height = 0;
    ~SourcePixels() {
        MemoryManager_Free(owned);
        if (decoded && QV_HOOK_READY(g_TextureDecoders.freePixels)) g_TextureDecoders.freePixels(decoded);
    }
};

// False (the texture marked failed, with a line saying why) when the blob does not give the pixels it promises.
bool DecodeSource(D3DTexture* t, SourcePixels* src) {
    // A blob takes precedence over the CPU copy. With neither, the result is true with rgba null,
    // which the caller reads as "make it at the texture's own size, without pixels".
    if (!t->blob) {
        if (t->pixels) {
            src->rgba = t->pixels;
            src->width = t->width;
            src->height = t->height;
        }
        return true;
    }
    const int kind = GR_D3D_BlobKind(t->blob, t->blobSize);
    if (kind == 1) {
        const uint32_t w = ReadU32(t->blob + 4), h = ReadU32(t->blob + 8);
        const bool sixteen = ReadU32(t->blob + 12) == 1;
        // A 16-byte header, then 2 or 4 bytes a pixel: 256 x 256 in 5:6:5 needs 16 + 131072 =
        // 131088 bytes. Absurd sides could wrap even this 64-bit product, so the side check must
        // come before need is compared with the blob size.
        const uint64_t need = 16 + uint64_t(w) * h * (sixteen ? 2 : 4);
        if (w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide)) return true; // the size check that follows reports it
        if (need > t->blobSize) {
            DebugConsole->Output("RAW texture of %u x %u needs %llu bytes, its blob holds %u\n", w, h,
                                 (unsigned long long)need, t->blobSize);
            MarkFailed(t);
            return false;
        }
        src->width = int(w);
        src->height = int(h);
        // 5:6:5 pixels are widened into a buffer of their own; four-byte pixels are used in place
        // in the blob, without a copy.
        if (sixteen) {
            src->owned =
                static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(w) * h * 4 + 16, __FILE__, __LINE__, false));
            GR_D3D_Expand565(t->blob + 16, size_t(w) * h, src->owned);
            src->rgba = src->owned;
        } else {
            src->rgba = t->blob + 16;
        }
        return true;
    }
    if (kind == 2 && QV_HOOK_READY(g_TextureDecoders.decodePng)) {
        int w = 0, h = 0;
        // The decoder reports the size, and that size, not the one in the texture record, is what
        // the device texture gets. If the size turns out unusable, the destructor still hands the
        // buffer back.
        src->decoded = g_TextureDecoders.decodePng(t->blob, t->blobSize, &w, &h, (t->flags & TEXFLAG_NOSCALE) == 0);
        if (src->decoded && w > 0 && h > 0) {
            src->rgba = src->decoded;
            src->width = w;
            src->height = h;
            return true;
        }
    }
    // Reached by an unknown blob kind, a PNG without a decoder, and a PNG the decoder gave nothing
    // usable for.
    DebugConsole->Output("Texture blob of %u bytes could not be decoded\n", t->blobSize);
    MarkFailed(t);
    return false;
}

// Makes the device side from the source pixels. mipUse 1 asks for mips, 2 asks for them only if
// the texture was created wanting them, and other values, -1 included, give one level. t->device
// must be null on entry, since the new record overwrites it, and it stays null on failure, so
// callers have to test it.
void SetupDeviceTexture(D3DTexture* t, int mipUse) {
    if (t->flags & TEXFLAG_FAILED) return;
    SourcePixels src;
    if (!DecodeSource(t, &src)) return;
    // The source's size wins where there are pixels; render targets and oversized RAW blobs fall
    // back to the record's size.
    const int width = src.rgba ? src.width : t->width, height = src.rgba ? src.height : t->height;
    // Both sizes are tested because an oversized RAW blob comes back without pixels and shows its
    // size only in the record.
    if (width > kMaxSide || height > kMaxSide || t->width > kMaxSide || t->height > kMaxSide) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                      "maximum allowable dimension (%d)\n",
                      std::max(width, t->width), std::max(height, t->height), kMaxSide);
        GR_D3D_ShowMessage(text);
        // Reported once: the texture is drawn as white from now on instead of asking again at every use.
        MarkFailed(t);
        return;
    }
    // Only formats 6 and 11 are made. Both arrive here as four bytes a pixel, so the format is not
    // passed on to the device.
    if ((t->format != 6 && t->format != 11) || width < 1 || height < 1) {
        GR_D3D_CheckResult(false, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
        MarkFailed(t);
        return;
    }
    const bool canMip = !t->renderTarget;
    const bool wantMips = canMip && (mipUse == 1 || (mipUse == 2 && (t->flags & TEXFLAG_WANTS_MIPS)));
    GpuTextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.mipLevels = wantMips ? GR_D3D_MipLevelCount(width, height, t->mipCap) : 1;
    desc.renderTarget = t->renderTarget;
    // TEXFLAG_DEPTH counts only when all of its bits are set, hence the comparison instead of a
    // plain test.
    desc.depthStencil = t->renderTarget && (t->flags & TEXFLAG_DEPTH) == TEXFLAG_DEPTH;
    GpuTexture* gpu = GpuTexture_Create(desc, t->renderTarget ? nullptr : src.rgba);
    GR_D3D_CheckResult(gpu != nullptr, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
    if (!gpu) return;
    t->device = new DeviceTextureRecord;
    t->device->texture = gpu;
    // Bit 4 says the texture may have mips, bit 8 (set below) that the levels were filled.
    // FitsMipUse decides from these two whether the device side can be kept.
    t->device->flags = canMip ? 4 : 0;
    t->device->levels = desc.mipLevels;
    if (desc.mipLevels > 1 && src.rgba) {
        // Each level from the one before, through two scratch images of half the top level's size.
        const size_t scratch = size_t(std::max(width / 2, 1)) * size_t(std::max(height / 2, 1)) * 4;
        std::vector<uint8_t> a(scratch), b(scratch);
        const uint8_t* from = src.rgba;
        int w = width, h = height;
        for (int level = 1; level < desc.mipLevels && (w > 1 || h > 1); ++level) {
            // Odd levels go to a and even ones to b, so a level is never written over the one it
            // is read from. For 256 x 64, level 1 (128 x 32) lands in a and level 2 (64 x 16) in
            // b.
            uint8_t* to = (level & 1) ? a.data() : b.data();
            GR_D3D_MakeMipLevel(from, w, h, to);
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
            GpuTexture_Update(gpu, level, 0, 0, w, h, to, w * 4);
            from = to;
        }
        t->device->flags |= 8;
    }
    // Logged once per unpacking: TEXFLAG_MADE holds it back until GR_D3D_ReleaseDeviceTexture
    // clears the flag.
    if (!(t->flags & TEXFLAG_MADE) && QV_HOOK_READY(g_TextureDecoders.logUnpacked))
        g_TextureDecoders.logUnpacked(t->tableIndex, width, height);
    t->flags |= TEXFLAG_MADE;
}

// Whether the device side fits the mip use asked for.
bool FitsMipUse(const D3DTexture* t, int mipUse) {
    const DeviceTextureRecord* d = t->device;
    const bool generated = (d->flags & 8) != 0;
    switch (mipUse) {
    case 0: return !generated;
    case 1: return (d->flags & 4) == 0 || generated;
    case 2: return ((t->flags & TEXFLAG_WANTS_MIPS) != 0) == generated || (d->flags & 4) == 0;
    default: return true;
    }
}

} // namespace

// Returns 1 for RAW, 2 for PNG and 0 for anything else. RAW is accepted only with its whole
// 16-byte header present, which lets callers read the fields at offsets 4, 8 and 12 without a
// check of their own.
int GR_D3D_BlobKind(const void* blob, uint32_t size) {
    const auto* p = static_cast<const uint8_t*>(blob);
    if (!p || size < 4) return 0;
    if (std::memcmp(p, "RAW ", 4) == 0) return size >= 16 ? 1 : 0;
    if (p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') return 2;
    return 0;
}

// Counts the top level too: 256 x 64 has 9 levels, from 256 down to 1 on the longer side. A
// positive mipCap is the number of levels below the top, so mipCap 3 gives 4; zero or less means
// no cap.
int GR_D3D_MipLevelCount(int width, int height, int mipCap) {
    int side = std::max(std::max(width, height), 1), levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return mipCap > 0 ? std::min(levels, mipCap + 1) : levels;
}

// Averages 2 x 2 blocks, rounding down: 10, 11, 11 and 11 give 43 >> 2 = 10. Sides halve downwards
// but not below 1, so a 5-pixel row becomes 2 pixels and its last column is not read. out must
// hold the halved size at four bytes a pixel.
void GR_D3D_MakeMipLevel(const uint8_t* s, int w, int h, uint8_t* out) {
    const int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    const size_t pitch = size_t(w) * 4;
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
            uint8_t* o = out + (size_t(y) * size_t(nw) + size_t(x)) * 4;
            // A 2 x 2 block would read past a single row or column, so only two pixels are
            // averaged here. For 1 x 1 both are the same pixel.
            if (w == 1 || h == 1) {
                // One row or one column: the two neighbours along it.
                const uint8_t* a = w == 1 ? s + size_t(2 * y) * pitch : s + size_t(2 * x) * 4;
                const uint8_t* b = w == 1 ? (2 * y + 1 < h ? a + pitch : a) : (2 * x + 1 < w ? a + 4 : a);
                for (int c = 0; c < 4; ++c) o[c] = uint8_t((a[c] + b[c]) >> 1);
            } else {
                const uint8_t* a = s + size_t(2 * y) * pitch + size_t(2 * x) * 4;
                for (int c = 0; c < 4; ++c) o[c] = uint8_t((a[c] + a[c + 4] + a[pitch + c] + a[pitch + c + 4]) >> 2);
            }
        }
}

// The top bits are repeated in the freed low bits so the full range is reached: red 31 becomes 248
// | 7 = 255 and 16 becomes 128 | 4 = 132. out needs four bytes for each two-byte source pixel.
void GR_D3D_Expand565(const uint8_t* source, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned v = unsigned(source[2 * i]) | unsigned(source[2 * i + 1]) << 8;
        const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        out[4 * i] = uint8_t(r << 3 | r >> 2);
        out[4 * i + 1] = uint8_t(g << 2 | g >> 4);
        out[4 * i + 2] = uint8_t(b << 3 | b >> 2);
        out[4 * i + 3] = 255;
    }
}

// Makes the record and, for ordinary textures, the CPU pixels; the device side waits for
// GR_D3D_EnsureTexture. A side of zero or less still gives a listed record, but with no size and
// no pixels.
D3DTexture* GR_D3D_CreateTexture(int width, int height, int mipCap, uint32_t flags, int format) {
    D3DTexture* t = new D3DTexture;
    t->format = format;
    if (flags & TEXCREATE_MIPS) t->flags |= TEXFLAG_WANTS_MIPS;
    if (flags & TEXCREATE_KEEP) t->flags |= TEXFLAG_KEEP;
    if (width > 0 && height > 0) {
        if (flags & TEXCREATE_TARGET) {
            // Targets keep the exact size asked for and get no CPU copy, so their contents exist
            // only on the device.
            t->width = width;
            t->height = height;
            t->renderTarget = true;
            if (flags & TEXCREATE_DEPTH) t->flags |= TEXFLAG_DEPTH;
        } else {
            // Rounded up to powers of two: a 100 x 60 request makes 128 x 64, with the image in
            // the top-left corner.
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

D3DTexture* GR_D3D_CreateTextureFromPixels(const void* rgba, int width, int height, TextureInfo* info) {
    D3DTexture* t = GR_D3D_CreateTexture(width, height, 0, 0, 6);
    // Reports the rounded size, which can be larger than the image passed in; texture coordinates
    // have to be scaled to it.
    if (info) {
        info->width = t->width;
        info->height = t->height;
        info->bitsPerPixel = 32;
        info->format = 6;
    }
    GR_D3D_SetTextureData(t, width, height, rgba);
    return t;
}

// Reads only the header here; pixels are decoded when the device side is made, so a damaged blob
// can still return a texture and fail later. Null means the kind was not recognised. Without copy
// the texture borrows the caller's bytes, which must then outlive it.
D3DTexture* GR_D3D_CreateTextureFromBlob(const void* blob, uint32_t size, TextureInfo* info, bool mayScale, bool copy) {
    const int kind = GR_D3D_BlobKind(blob, size);
    if (kind == 0) return nullptr;
    const auto* p = static_cast<const uint8_t*>(blob);
    D3DTexture* t = new D3DTexture;
    if (kind == 1) {
        t->format = ReadU32(p + 12) == 1 ? 11 : 6;
        // The header's size as it stands: sides above the largest ever made are reported when the texture is used.
        t->width = int32_t(std::min<uint32_t>(ReadU32(p + 4), 1u << 30));
        t->height = int32_t(std::min<uint32_t>(ReadU32(p + 8), 1u << 30));
    } else {
        t->format = 6;
        int w = 1, h = 1;
        // A PNG whose size cannot be read still makes a texture, recorded as 1 x 1, instead of
        // returning null.
        if (!QV_HOOK_READY(g_TextureDecoders.pngSize) || !g_TextureDecoders.pngSize(p, size, &w, &h) || w < 1 ||
            h < 1) {
            DebugConsole->Output("an error occured\n");
            w = h = 1;
        }
        t->width = w;
        t->height = h;
        if (!mayScale) t->flags |= TEXFLAG_NOSCALE;
    }
    if (copy) {
        auto* owned = static_cast<uint8_t*>(MemoryManager_Alloc(size, __FILE__, __LINE__, false));
        std::memcpy(owned, p, size);
        t->blob = owned;
        t->ownsBlob = true;
    } else {
        t->blob = p;
    }
    t->blobSize = size;
    if (info) {
        info->width = t->width;
        info->height = t->height;
        info->bitsPerPixel = t->format == 6 ? 32 : 16;
        info->format = t->format;
    }
    t->next = g_TextureList;
    g_TextureList = t;
    return t;
}

D3DTexture* BuiltinImages_CreateTexture(int index) {
    // Outside the table the blob operation gets no bytes and makes nothing.
    return GR_D3D_CreateTextureFromBlob(BuiltinImages_GetImage(index), BuiltinImages_GetEntrySize(index), nullptr,
                                        true);
}

// Decodes the source again and needs no device. The size returned is that of the decoded pixels,
// which may differ from the record's. On false the outputs are untouched, though a blob that fails
// to decode also marks the texture failed.
bool GR_D3D_CopyTexturePixels(D3DTexture* t, std::vector<uint8_t>* rgba, int* width, int* height) {
    if (!t || !rgba || !width || !height || t->renderTarget) return false;
    SourcePixels src;
    if (!DecodeSource(t, &src) || !src.rgba || src.width < 1 || src.height < 1) return false;
    rgba->assign(src.rgba, src.rgba + size_t(src.width) * size_t(src.height) * 4);
    *width = src.width;
    *height = src.height;
    return true;
}

// Sends a changed part of the CPU pixels to level 0. With no device side yet it still returns
// true, because the whole copy is uploaded when one is made.
bool GR_D3D_UploadTextureRect(D3DTexture* t, int x, int y, int width, int height) {
    if (!t || !t->pixels) return false;
    if (!t->device || !t->device->texture) return true;
    // Clips to the texture: x = -4 with width 10 leaves columns 0 to 5. A rectangle wholly outside
    // ends up empty and uploads nothing.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width, t->width), y1 = std::min(y + height, t->height);
    if (x1 > x0 && y1 > y0)
        GpuTexture_Update(t->device->texture, 0, x0, y0, x1 - x0, y1 - y0,
                          t->pixels + (size_t(y0) * size_t(t->width) + size_t(x0)) * 4, t->width * 4);
    return true;
}

// Writes the image into the top-left corner of the CPU copy and brings an existing device side up
// to date. Calls that cannot apply, such as one on a texture without pixels or of format 11, are
// ignored and return true.
bool GR_D3D_SetTextureData(D3DTexture* t, int width, int height, const void* rgba) {
    if (!t || !t->pixels || !rgba || width < 1 || height < 1) return true;
    if (t->format == 11) return true;
    width = std::min(width, t->width);
    height = std::min(height, t->height);
    const auto* src = static_cast<const uint8_t*>(rgba);
    const size_t pitch = size_t(t->width) * 4;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = t->pixels + size_t(y) * pitch;
        std::memcpy(row, src + size_t(y) * size_t(width) * 4, size_t(width) * 4);
        // The column right of a narrower image repeats its last pixel, so filtering at the edge sees no garbage.
        if (width < t->width) std::memcpy(row + size_t(width) * 4, row + size_t(width - 1) * 4, 4);
    }
    // The row below and the corner get the same edge treatment: a 100 x 60 image in 128 x 64 also
    // fills column 100, row 60 and the pixel where they meet.
    if (height < t->height) {
        uint8_t* below = t->pixels + size_t(height) * pitch;
        std::memcpy(below, t->pixels + size_t(height - 1) * pitch, size_t(width) * 4);
        if (width < t->width) std::memcpy(below + size_t(width) * 4, below + size_t(width - 1) * 4, 4);
    }
    // A device side with mips was made from the old pixels: it is made again on next use.
    if (t->device && t->device->levels > 1)
        GR_D3D_ReleaseDeviceTexture(t);
    else if (t->device && t->device->texture)
        GpuTexture_Update(t->device->texture, 0, 0, 0, t->width, t->height, t->pixels, t->width * 4);
    return true;
}

// Makes the device side if there is none, or makes it again when its mips do not suit mipUse. It
// can end with no device side, when the device is not ready or creation fails.
void GR_D3D_EnsureTexture(D3DTexture* texture, bool resolve, int mipUse) {
    (void)resolve; // targets are never multisampled here, so nothing waits for a resolve
    if (!texture || !GR_D3D_DeviceReady()) return;
    if (texture->device) {
        if (FitsMipUse(texture, mipUse)) return;
        // Flushed rather than just released, so the batcher and the target levels let go of the
        // old device texture before it is replaced.
        GR_D3D_FlushTexture(texture);
    }
    SetupDeviceTexture(texture, mipUse);
}

// Uses stage 0's mip setting, so a later bind to stage 0 under the same setting finds a device
// side that fits.
void GR_D3D_PrefetchTexture(D3DTexture* texture) {
    GR_D3D_EnsureTexture(texture, true, g_StateBlock.v.samplers[0].mipEnable);
}

// The mode -1 takes an existing device side with or without mips. The result still belongs to the
// texture, is valid only until its device side is released, and may be null.
GpuTexture* GR_D3D_DeviceTexture(D3DTexture* texture) {
    GR_D3D_EnsureTexture(texture, true, -1);
    return texture && texture->device ? texture->device->texture : nullptr;
}

// Drops only the device side; blob and CPU pixels stay, so an ordinary texture can be rebuilt. A
// render target has neither and loses its contents.
void GR_D3D_ReleaseDeviceTexture(D3DTexture* texture) {
    if (!texture || !texture->device) return;
    // A stage still holding it shows white until the texture is bound again (and made again).
    for (int stage = 0; stage < 8; ++stage)
        if (s_stages[stage] == texture) {
            s_stages[stage] = nullptr;
            if (GpuDevice_Exists())
                GpuContext_SetTexture(stage, g_WhiteStageTexture && g_WhiteStageTexture->device
                                                 ? g_WhiteStageTexture->device->texture
                                                 : nullptr);
        }
    // Comes after the stage loop, so the table no longer names this texture when its device side
    // goes.
    GpuTexture_Release(texture->device->texture);
    delete texture->device;
    texture->device = nullptr;
    texture->flags &= ~TEXFLAG_MADE;
    if (QV_HOOK_READY(g_TextureDecoders.logFlushed))
        g_TextureDecoders.logFlushed(texture->tableIndex, texture->width, texture->height);
}

// The batcher and the targets are dealt with first, while the device texture they may refer to
// still exists.
void GR_D3D_FlushTexture(D3DTexture* texture) {
    if (!texture) return;
    GR_D3D_ForgetBatchTexture(texture);
    GR_D3D_RemoveFromTargets(texture);
    GR_D3D_ReleaseDeviceTexture(texture);
}

void GR_D3D_FreeTexture(D3DTexture* texture) {
    if (!texture) return;
    GR_D3D_ForgetBatchTexture(texture);
    // Refused while the texture is a colour target on a level in use: the error is raised and the
    // texture stays whole and listed. The back buffer is exempt and is simply taken out of the
    // targets below.
    if (texture != BackbufferTexture && GR_D3D_IsColourTarget(texture)) {
        Runtime_Error("%s", "Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return;
    }
    GR_D3D_RemoveFromTargets(texture);
    // Binding null puts white on the stage and clears its table entry, so no stage keeps a pointer
    // to the record deleted at the end.
    for (int stage = 0; stage < 8; ++stage)
        if (s_stages[stage] == texture) GR_D3D_BindTexture(stage, nullptr, true);
    GR_D3D_ReleaseDeviceTexture(texture);
    MemoryManager_Free(texture->pixels);
    // A borrowed blob belongs to the caller and is left alone.
    if (texture->ownsBlob) MemoryManager_Free(const_cast<uint8_t*>(texture->blob));
    Unlink(texture);
    delete texture;
}

// Unforced, a repeated bind costs nothing, and a texture in use by the top target level is
// refused, leaving the stage as it was. force skips both checks.
void GR_D3D_BindTexture(int stage, D3DTexture* texture, bool force) {
    if (stage < 0 || stage > 7) return;
    if (!force) {
        if (s_stages[stage] == texture) return;
        // Direct3D cannot sample a resource that is being rendered to. The check applies only
        // above level 0.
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
    if (!GR_D3D_DeviceReady()) return;
    // A stage going from empty to textured gets its sampler state marked for sending; stage 2 sets
    // SB_DIRTY_SAMPLER0 << 2. This must precede the next line, which overwrites the old entry it
    // tests.
    if (!s_stages[stage] && texture) g_StateBlock.dirty |= SB_DIRTY_SAMPLER0 << stage;
    s_stages[stage] = texture;
    GpuTexture* gpu = nullptr;
    if (texture) {
        GR_D3D_EnsureTexture(texture, true, g_StateBlock.v.samplers[stage].mipEnable);
        gpu = texture->device ? texture->device->texture : nullptr;
        // With the entry left empty, the next bind of the same texture is not skipped as a repeat
        // and can try again.
        if (!gpu) s_stages[stage] = nullptr;
    }
    if (!gpu) gpu = GR_D3D_DeviceTexture(g_WhiteStageTexture);
    GpuContext_SetTexture(stage, gpu);
    GR_D3D_CountTextureBind();
}

void GR_D3D_SetTexture(int stage, D3DTexture* texture) { GR_D3D_BindTexture(stage, texture, false); }

// Null covers a stage out of range as well as one showing white.
D3DTexture* GR_D3D_GetStageTexture(int stage) { return stage >= 0 && stage < 8 ? s_stages[stage] : nullptr; }

bool GR_D3D_StageHasTexture(int stage) { return GR_D3D_GetStageTexture(stage) != nullptr; }

// Sends white to every stage without consulting the table, so table and device agree afterwards
// whatever was bound before.
void GR_D3D_ResetTextureStages() {
    GpuTexture* white = GR_D3D_DeviceTexture(g_WhiteStageTexture);
    for (int stage = 0; stage < 8; ++stage) {
        s_stages[stage] = nullptr;
        GpuContext_SetTexture(stage, white);
        GR_D3D_CountTextureBind();
    }
}

void GR_D3D_CreateBuiltinTextures() {
    // Freeing first lets this be called again without leaking the earlier pair.
    GR_D3D_FreeBuiltinTextures();
    g_WhiteStageTexture = GR_D3D_CreateTexture(16, 16, 1, 0, 6);
    std::vector<uint32_t> white(16 * 16, 0xFFFFFFFFu);
    GR_D3D_SetTextureData(g_WhiteStageTexture, 16, 16, white.data());
    GR_D3D_RecreateBackbufferTexture();
}

void GR_D3D_RecreateBackbufferTexture() {
    if (BackbufferTexture) {
        D3DTexture* old = BackbufferTexture;
        // The global must still point at the old texture during this call, because
        // GR_D3D_FreeTexture recognises the back buffer by it; cleared earlier, a texture still
        // set as a target would be refused and leak.
        GR_D3D_FreeTexture(old);
        BackbufferTexture = nullptr;
    }
    // The minimum of 1 matters: with a zero side GR_D3D_CreateTexture would make a record that is
    // no render target.
    BackbufferTexture = GR_D3D_CreateTexture(std::max(GR_D3D_GetBackbufferWidth(), 1),
                                             std::max(GR_D3D_GetBackbufferHeight(), 1), 1, 0x42, 6);
    GR_D3D_EnsureTexture(BackbufferTexture, false, -1);
}

void GR_D3D_FreeBuiltinTextures() {
    if (g_WhiteStageTexture) {
        GR_D3D_FreeTexture(g_WhiteStageTexture);
        g_WhiteStageTexture = nullptr;
    }
    if (BackbufferTexture) {
        GR_D3D_FreeTexture(BackbufferTexture);
        BackbufferTexture = nullptr;
    }
}

// Includes render targets and the back buffer. Target levels and batches are not touched, unlike
// in GR_D3D_FlushTexture. The records stay linked, so the walk can go on through next.
void GR_D3D_ReleaseAllDeviceTextures() {
    for (D3DTexture* t = g_TextureList; t; t = t->next) GR_D3D_ReleaseDeviceTexture(t);
}

// Frees device memory that can be refilled from blob or CPU pixels. Render targets are passed over
// because they have no such source, and textures with TEXFLAG_KEEP go only when all is set.
void GR_D3D_FlushAllTextures(bool all) {
    for (D3DTexture* t = g_TextureList; t; t = t->next)
        if (t->device && t != BackbufferTexture && !t->renderTarget && (all || !(t->flags & TEXFLAG_KEEP)))
            GR_D3D_FlushTexture(t);
}

// The result lies between 2048 and 16384: a reported 8192 is kept and 32768 becomes 16384.
// Textures already made keep their size.
void GR_D3D_ComputeMaxTextureSize() {
    // The device's own limit, never above what the texture creator accepts.
    g_MaxTextureSize = std::min(std::max(GpuDevice_Info().maxTextureSize, 2048), 16384);
}

int32_t GR_D3D_GetMaxTextureSize() { return g_MaxTextureSize; }
