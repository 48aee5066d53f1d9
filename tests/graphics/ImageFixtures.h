// ImageFixtures.h: small image files made in memory for the decoder tests and the decoders' fuzz seeds: PNG through
// libpng's writer, JPEG through libjpeg's compressor, GIF through giflib's encoder, BMP by hand.
#pragma once

#include <gif_lib.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

// ---- PNG ----

struct PngSpec {
    // PngSeeds fills these fields by position, so their order is part of the interface: width,
    // height, colour type, bit depth, rows.
    int width = 1, height = 1;
    int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    Bytes rows;                     // packed rows as the file holds them (16-bit samples big-endian)
    std::vector<png_color> palette; // colour type 3
    Bytes trns;                     // tRNS alpha of the first palette entries
    bool interlace = false;
};

// libpng calls this for each piece of output; the io pointer is the Bytes that MakePNG handed to
// png_set_write_fn.
inline void PngAppend(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory output has nothing to flush, but a function is still passed: with null, libpng falls back
// to its stdio flush, which would treat the Bytes pointer as a FILE.
inline void PngFlush(png_structp) {}

// Builds the whole file in memory. Height must be at least 1 and the rows must divide evenly by
// it, since the row length is worked out from them.
inline Bytes MakePNG(const PngSpec& spec) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngAppend, PngFlush);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.bitDepth, spec.colourType,
                 spec.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and tRNS have to be set before png_write_info, which writes the chunks that precede
    // the image data.
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.trns.empty()) png_set_tRNS(png, info, spec.trns.data(), int(spec.trns.size()), nullptr);
    png_write_info(png, info);
    // Taken from the data, not from the colour type: 24 bytes over 2 rows give 12, which is 3 RGBA
    // pixels of 8 bits.
    const size_t rowBytes = spec.rows.size() / size_t(spec.height);
    std::vector<png_bytep> rows(size_t(spec.height));
    for (int y = 0; y < spec.height; ++y)
        rows[size_t(y)] = const_cast<uint8_t*>(spec.rows.data()) + size_t(y) * rowBytes;
    // Takes whole rows even for an interlaced file; libpng picks out the pixels of each Adam7 pass
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- JPEG ----

// components 1 (grey) or 3 (RGB); no chroma subsampling, so flat areas keep their colour.
inline Bytes MakeJPEG(int width, int height, int components, const Bytes& pixels, int quality = 100,
                      bool progressive = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer and size 0 makes libjpeg allocate the output and grow it as
    // needed; the result is then ours to free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from the input colour space, so that must be set first; the quality,
    // sampling and progressive choices come after or they would be overwritten.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // For RGB input the defaults halve the chroma resolution; a factor of 1 for each component
    // keeps it full.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline moves on with each row written. At 16 pixels of 3 components, row 2 starts
        // at byte 96.
        JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t(cinfo.next_scanline) * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffer and size are final only after jpeg_finish_compress. Destroying the compressor leaves
    // the buffer allocated, so it is copied and then freed here.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// ---- GIF ----

struct GifImage {
    int left = 0, top = 0, width = 1, height = 1;
    bool interlace = false;
    std::vector<GifColorType> local; // power-of-two size, or empty
    Bytes raster;                    // row-major indices
    // Negative means no extension is written; 0 is a real palette index.
    int transparent = -1;            // graphic control extension before the image
};

struct GifSpec {
    int screenWidth = 1, screenHeight = 1;
    std::vector<GifColorType> global; // power-of-two size, or empty
    std::vector<GifImage> images;
};

// giflib's output callback; UserData is the Bytes given to EGifOpen. The full length must be
// returned, as giflib takes another count for a failed write.
inline int GifAppend(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

inline Bytes MakeGIF(const GifSpec& spec) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifAppend, &error);
    // Selects GIF89a, the version that has graphic control extensions. It comes before the screen
    // descriptor because the version is written with it.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global =
        spec.global.empty() ? nullptr : GifMakeMapObject(int(spec.global.size()), spec.global.data());
    EGifPutScreenDesc(gif, spec.screenWidth, spec.screenHeight, 8, 0, global);
    for (const GifImage& image : spec.images) {
        if (image.transparent >= 0) {
            // Flags with only the transparency bit set, a two-byte delay of 0, then the
            // transparent index.
            const uint8_t control[4] = {1, 0, 0, uint8_t(image.transparent)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        ColorMapObject* local =
            image.local.empty() ? nullptr : GifMakeMapObject(int(image.local.size()), image.local.data());
        EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlace, local);
        // An interlaced image is written in the order of its four passes.
        std::vector<int> order;
        if (image.interlace) {
            // For a height of 8 the passes give rows 0, then 4, then 2 and 6, then 1, 3, 5 and 7.
            static const int kOffsets[4] = {0, 4, 2, 1}, kJumps[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kOffsets[pass]; y < image.height; y += kJumps[pass]) order.push_back(y);
        } else {
            for (int y = 0; y < image.height; ++y) order.push_back(y);
        }
        // giflib writes lines in the order it gets them and does not interlace by itself, so the
        // raster stays row-major and only the visiting order changes.
        for (int y : order)
            EGifPutLine(gif, const_cast<uint8_t*>(image.raster.data()) + size_t(y) * image.width, image.width);
        // giflib keeps its own copy of a colour map, so this one can go as soon as the image is
        // written.
        if (local) GifFreeMapObject(local);
    }
    // Writes the trailer and releases the encoder, so it must run before the bytes are returned.
    EGifCloseFile(gif, &error);
    if (global) GifFreeMapObject(global);
    return out;
}

// ---- BMP ----

inline void PutLE(Bytes& b, size_t at, uint32_t v, int n) {
    // Lowest byte first: 0x0102 with n = 2 stores 02 01. The vector must already reach at + n,
    // since nothing is appended.
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// rows: top-down, unpadded (as many bytes a row as the bit count needs); the file pads each to 4 bytes and stores
// them bottom-up unless topDown. palette: 0x00RRGGBB words.
inline Bytes MakeBMP(int width, int height, int bitCount, const Bytes& rows, const std::vector<uint32_t>& palette = {},
                     bool topDown = false) {
    // Five pixels of 4 bits are 20 bits: 3 bytes of data in a stride of 4. Three pixels of 24 bits
    // take 9 bytes in a stride of 12.
    const size_t rowBytes = (size_t(width) * size_t(bitCount) + 7) / 8;
    const size_t stride = (size_t(width) * size_t(bitCount) + 31) / 32 * 4;
    // 14 bytes of file header and 40 of info header, then 4 bytes for each palette entry.
    const size_t pixelOffset = 54 + palette.size() * 4;
    // Header fields not set below stay 0, among them the compression field, where 0 means
    // uncompressed.
    Bytes b(pixelOffset + stride * size_t(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLE(b, 2, uint32_t(b.size()), 4);
    PutLE(b, 10, uint32_t(pixelOffset), 4);
    PutLE(b, 14, 40, 4);
    PutLE(b, 18, uint32_t(width), 4);
    // A negative height is how BMP marks rows stored top-down.
    PutLE(b, 22, uint32_t(topDown ? -height : height), 4);
    PutLE(b, 26, 1, 2);
    PutLE(b, 28, uint32_t(bitCount), 2);
    PutLE(b, 46, uint32_t(palette.size()), 4);
    // Little-endian storage turns 0x00RRGGBB into blue, green, red, 0, the order a BMP palette
    // uses.
    for (size_t i = 0; i < palette.size(); ++i) PutLE(b, 54 + i * 4, palette[i], 4);
    for (int y = 0; y < height; ++y) {
        const int fileRow = topDown ? y : height - 1 - y;
        std::memcpy(b.data() + pixelOffset + stride * size_t(fileRow), rows.data() + rowBytes * size_t(y), rowBytes);
        // The padding bytes carry a pattern, so reading them as pixels shows.
        for (size_t p = rowBytes; p < stride; ++p) b[pixelOffset + stride * size_t(fileRow) + p] = 0xEE;
    }
    return b;
}

// ---- the fixture set: one small file of every kind the decoders meet ----

inline Bytes Ramp(size_t n, int step = 37) {
    Bytes b(n);
    // Values wrap at 256: 11, 48, 85 and so on, with index 7 giving 14. The default step is odd,
    // so no value repeats within 256 bytes.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * size_t(step) + 11);
    return b;
}

inline std::vector<Bytes> PngSeeds() {
    std::vector<Bytes> out;
    // Ramp lengths are width x height x bytes per pixel: 3 x 2 x 4 = 24 here, 3 x 2 x 6 = 36 for
    // 16-bit RGB.
    out.push_back(MakePNG({3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, Ramp(24)}));
    out.push_back(MakePNG({3, 2, PNG_COLOR_TYPE_RGB, 16, Ramp(36)}));
    out.push_back(MakePNG({4, 2, PNG_COLOR_TYPE_GRAY, 8, Ramp(8)}));
    out.push_back(MakePNG({4, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 16, Ramp(32)}));
    PngSpec palette{4, 2, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 3, 3, 2, 1, 0}};
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // Shorter than the palette: entry 0 is transparent, entry 1 half so, and entries 2 and 3 stay
    // opaque.
    palette.trns = {0, 128};
    out.push_back(MakePNG(palette));
    // At 9 x 9 all seven Adam7 passes hold pixels, and the image runs one past the 8 x 8 pattern
    // both ways.
    PngSpec interlaced{9, 9, PNG_COLOR_TYPE_RGB, 8, Ramp(243)};
    interlaced.interlace = true;
    out.push_back(MakePNG(interlaced));
    return out;
}

inline std::vector<Bytes> JpegSeeds() {
    return {MakeJPEG(8, 8, 1, Ramp(64)), MakeJPEG(16, 8, 3, Ramp(384), 90), MakeJPEG(16, 16, 3, Ramp(768), 75, true)};
}

inline std::vector<Bytes> GifSeeds() {
    GifSpec a;
    a.screenWidth = 4;
    a.screenHeight = 3;
    a.global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // A 2 x 2 image inside a 4 x 3 screen; it uses the global palette, and its lower-left pixel
    // has the transparent index 3.
    a.images.push_back({1, 1, 2, 2, false, {}, {1, 2, 3, 0}, 3});
    GifSpec b;
    b.screenWidth = 8;
    b.screenHeight = 8;
    GifImage interlaced{0, 0, 8, 8, true, {{1, 2, 3}, {4, 5, 6}}, Ramp(64, 1)};
    // Keeps the indices within the two-colour local palette. Neither image of this file has a
    // global one to fall back on.
    for (auto& v : interlaced.raster) v &= 1;
    b.images.push_back(interlaced);
    b.images.push_back({2, 2, 2, 2, false, {{7, 7, 7}, {8, 8, 8}}, {0, 1, 1, 0}});
    return {MakeGIF(a), MakeGIF(b)};
}

inline std::vector<Bytes> BmpSeeds() {
    // The 4-bit row packs pixels 0 to 4 into 3 bytes, leaving the last half byte unused; with two
    // palette entries, indices 2 to 4 lie beyond the palette.
    return {MakeBMP(3, 2, 24, Ramp(18)), MakeBMP(3, 2, 8, {0, 1, 2, 2, 1, 0}, {0xFF0000, 0x00FF00, 0x0000FF}),
            MakeBMP(2, 2, 32, Ramp(16), {}, true), MakeBMP(5, 1, 4, {0x01, 0x23, 0x40}, {0, 0xFFFFFF})};
}

} // namespace fixtures
