// ImageGIF.cpp: GIF decoding from memory through giflib: the first image on its logical screen.
//
// The file is walked record by record: the first image's raster is decoded, later images are read through without
// decoding, and the extensions before the first image are searched for its transparent index. Every image size is
// checked against the decode limit before anything is allocated for it.
#include "graphics/ImageCodec.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/Console.h"
#include "foundation/MemoryManager.h"

namespace {

constexpr const char* kGIFSource = "Graphics_GIF";

struct GIFCursor {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int GIF_ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* c = static_cast<GIFCursor*>(gif->UserData);
    const size_t take = std::min(size_t(std::max(count, 0)), c->size - c->position);
    std::memcpy(out, c->data + c->position, take);
    c->position += take;
    return int(take);
}

// Reads through an image's compressed data without decoding it.
bool SkipImageData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

struct FirstImage {
    bool present = false;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> raster;
    int transparent = -1;
};

bool ReadFirstImageRaster(GifFileType* gif, FirstImage* first, const char** why) {
    const GifImageDesc& d = gif->Image;
    first->present = true;
    first->left = d.Left;
    first->top = d.Top;
    first->width = d.Width;
    first->height = d.Height;
    if (d.Width <= 0 || d.Height <= 0) return SkipImageData(gif);
    if (int64_t(d.Width) * d.Height > Image_GetPixelLimit()) {
        *why = "image too large";
        return false;
    }
    first->raster.assign(size_t(d.Width) * size_t(d.Height), 0);
    auto line = [&](int y) {
        return DGifGetLine(gif, first->raster.data() + size_t(y) * d.Width, d.Width) != GIF_ERROR;
    };
    if (d.Interlace) {
        static const int kOffsets[4] = {0, 4, 2, 1}, kJumps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kOffsets[pass]; y < d.Height; y += kJumps[pass])
                if (!line(y)) return false;
    } else {
        for (int y = 0; y < d.Height; ++y)
            if (!line(y)) return false;
    }
    return true;
}

// Reads every record; false on any read or decode failure. *localMap is the first image's own colour map (owned by
// the GIF record until it is closed).
bool ReadRecords(GifFileType* gif, FirstImage* first, ColorMapObject** localMap, const char** why) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
            if (!first->present) {
                if (gif->ImageCount >= 1) *localMap = gif->SavedImages[gif->ImageCount - 1].ImageDesc.ColorMap;
                if (!ReadFirstImageRaster(gif, first, why)) return false;
            } else if (!SkipImageData(gif)) {
                return false;
            }
            break;
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            // A graphic control extension of the first image: 4 data bytes, bit 0 of the first the transparency
            // flag, the fourth the index (the last such block wins).
            if (!first->present && code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4 && (block[1] & 1))
                first->transparent = block[4];
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            break;
        }
        case TERMINATE_RECORD_TYPE: return true;
        default: return false;
        }
    }
}

} // namespace

uint8_t* GIF_Decode(const void* data, size_t size, int* width, int* height) {
    if (width) *width = -1;
    if (height) *height = -1;
    if (!data) return nullptr;
    GIFCursor cursor{static_cast<const uint8_t*>(data), size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, GIF_ReadFromMemory, &error);
    if (!gif) {
        DebugConsole->Output("GIF_Decode :: not a GIF or the data ended early (%d)\n", error);
        return nullptr;
    }
    FirstImage first;
    ColorMapObject* localMap = nullptr;
    const char* why = "a read or decode error";
    const int64_t screenW = gif->SWidth, screenH = gif->SHeight;
    uint8_t* pixels = nullptr;
    if (screenW <= 0 || screenH <= 0) {
        why = "empty logical screen";
    } else if (screenW * screenH > Image_GetPixelLimit()) {
        why = "image too large";
    } else if (ReadRecords(gif, &first, &localMap, &why)) {
        if (!first.present)
            why = "no image";
        else
            pixels =
                static_cast<uint8_t*>(MemoryManager_Alloc(size_t(screenW * screenH * 4), kGIFSource, __LINE__, true));
    }
    if (pixels) {
        // The first image's own colour map, else the global one; without either the block stays zero.
        const ColorMapObject* map = localMap ? localMap : gif->SColorMap;
        if (map && !first.raster.empty()) {
            // The image sits at its position on the screen, clipped to it; the rest of the screen stays transparent.
            const int x0 = std::max(first.left, 0), y0 = std::max(first.top, 0);
            const int x1 = int(std::min<int64_t>(int64_t(first.left) + first.width, screenW));
            const int y1 = int(std::min<int64_t>(int64_t(first.top) + first.height, screenH));
            for (int y = y0; y < y1; ++y) {
                const uint8_t* in = first.raster.data() + size_t(y - first.top) * first.width;
                uint8_t* out = pixels + (size_t(y) * size_t(screenW) + size_t(x0)) * 4;
                for (int x = x0; x < x1; ++x, out += 4) {
                    const int index = in[x - first.left];
                    if (index < map->ColorCount) {
                        out[0] = map->Colors[index].Red;
                        out[1] = map->Colors[index].Green;
                        out[2] = map->Colors[index].Blue;
                    }
                    out[3] = index == first.transparent ? 0 : 255;
                }
            }
        }
        if (width) *width = int(screenW);
        if (height) *height = int(screenH);
    } else {
        DebugConsole->Output("GIF_Decode :: %s\n", why);
    }
    DGifCloseFile(gif, &error);
    return pixels;
}
