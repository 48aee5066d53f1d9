// ImagePNG.cpp: PNG decoding from memory and PNG writing through libpng.
//
// libpng reports errors by longjmp to the point set with setjmp in the function that drives it; those functions
// keep everything they change after the setjmp in a reader or writer record reached through a pointer, and hold
// no C++ objects with destructors, so the jump leaves nothing behind.
#include "graphics/ImageCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/MemoryManager.h"
#include "graphics/Bitmap.h"

namespace {

// Turns PNG bytes in memory into tightly packed RGBA rows, and RGBA rows back into PNG bytes. The
// decoding functions set the caller's size to -1, fill a reader record and hand it to ReadPNG; the
// real size replaces the -1 only after success. Halving by the global scale comes last, once the
// reader is released. Encoding collects its output in a byte vector, and saving to a file writes
// that vector only when the whole image has been encoded, so a libpng failure leaves no partial
// file.
constexpr const char* kPNGSource = "Graphics_PNG";

// One decode's state (one per decode: decodes never share a reader).
struct PNGReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Never passes size, so size - position cannot wrap around.
    size_t position = 0;
    int width = -1;
    int height = -1;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    uint8_t* pixels = nullptr; // owned unless supplied by the caller
    // True while PNG_FreeReader has to free the pixels; a buffer supplied by the caller never sets
    // it.
    bool ownsPixels = false;
    size_t capacity = 0; // of a supplied buffer
    // Pointers into pixels, one per row; the table is a block of its own and is freed separately.
    png_bytep* rows = nullptr;
    bool error = false;
};

void PNG_ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* r = static_cast<PNGReader*>(png_get_io_ptr(png));
    // Compares with what is left instead of adding to position, so a huge count cannot overflow.
    // png_error does not return, so the copy below runs only with enough data.
    if (count > r->size - r->position) png_error(png, "the data ended early");
    std::memcpy(out, r->data + r->position, count);
    r->position += count;
}

// Must not return, since libpng cannot go on after an error; the jump makes the setjmp in ReadPNG
// or WritePNG return 1.
void PNG_OnError(png_structp png, png_const_charp message) {
    DebugConsole->Output("libpng: %s\n", message);
    png_longjmp(png, 1);
}

void PNG_OnWarning(png_structp, png_const_charp message) { DebugConsole->Output("libpng warning: %s\n", message); }

// Releases the libpng structures, the row pointers and (when owned and not handed out) the pixels.
void PNG_FreeReader(PNGReader* r) {
    // Creation can stop partway, so each info structure is passed only if it was made.
    if (r->png) png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, r->endInfo ? &r->endInfo : nullptr);
    r->png = nullptr;
    r->info = r->endInfo = nullptr;
    MemoryManager_Free(r->rows);
    r->rows = nullptr;
    // A supplied buffer, or a block already handed to the caller, is only forgotten here.
    if (r->ownsPixels) MemoryManager_Free(r->pixels);
    r->pixels = nullptr;
    r->ownsPixels = false;
}

// Reads the image (or with headerOnly just its size after the transformations) into r. False after a failure, the
// reader then released.
bool ReadPNG(PNGReader* r, bool headerOnly) {
    // The size test comes first so that the signature compare does not read past short data.
    // Nothing has been created yet, so there is nothing to release.
    if (r->size < 8 || png_sig_cmp(r->data, 0, 8) != 0) {
        DebugConsole->Output("Not a PNG\n");
        DebugConsole->Output("ReadPNG :: a PNG error occured\n");
        r->error = true;
        return false;
    }
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, PNG_OnError, PNG_OnWarning);
    if (r->png) r->info = png_create_info_struct(r->png);
    if (r->png) r->endInfo = png_create_info_struct(r->png);
    // Failed creation and every later png_error end in this branch. The tests run left to right,
    // so setjmp is reached only when all three structures exist.
    if (!r->png || !r->info || !r->endInfo || setjmp(png_jmpbuf(r->png))) {
        DebugConsole->Output("ReadPNG :: a PNG error occured\n");
        r->error = true;
        // The real size may already be stored when the pixel read fails, so it is taken back.
        r->width = r->height = -1;
        PNG_FreeReader(r);
        return false;
    }
    png_set_read_fn(r->png, r, PNG_ReadFromMemory);
    // The signature was checked above, so reading starts after it. This position and the count
    // given to png_set_sig_bytes must agree, or libpng would look for the first chunk in the wrong
    // place.
    r->position = 8;
    png_set_sig_bytes(r->png, 8);
    png_read_info(r->png, r->info);

    const int bitDepth = png_get_bit_depth(r->png, r->info);
    const int colourType = png_get_color_type(r->png, r->info);
    bool paletteAlpha = false;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_bytep trans = nullptr;
        int count = 0;
        png_color_16p value = nullptr;
        // A palette with tRNS expands to four channels by itself; one without expands to three and
        // needs the filler below.
        paletteAlpha = png_get_tRNS(r->png, r->info, &trans, &count, &value) != 0 && count > 0;
    }
    // The output holds 8 bits a channel.
    if (bitDepth == 16) png_set_strip_16(r->png);
    // Together with the filler, an 8-bit grey of 90 becomes 90, 90, 90, 255. Grey with alpha keeps
    // its own alpha and takes no filler.
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_RGB ||
        (colourType == PNG_COLOR_TYPE_PALETTE && !paletteAlpha))
        png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
    const png_uint_32 width = png_get_image_width(r->png, r->info);
    const png_uint_32 height = png_get_image_height(r->png, r->info);
    // Checked before any pixel memory is asked for. The product is 64-bit because 65536 x 65536
    // would wrap to 0 in 32 bits.
    if (uint64_t(width) * height > uint64_t(Image_GetPixelLimit())) png_error(r->png, "image too large");
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_expand(r->png);
    png_set_interlace_handling(r->png);
    // Every transformation must be requested before this call; only after it does the row size
    // describe the converted rows instead of the stored ones.
    png_read_update_info(r->png, r->info);
    const size_t rowBytes = png_get_rowbytes(r->png, r->info);
    // The row pointers, the halving and the callers all rely on 4 bytes a pixel with no padding.
    if (rowBytes != size_t(width) * 4) png_error(r->png, "unexpected row layout");
    r->width = int(width);
    r->height = int(height);
    // Success leaves the libpng structures alive, here as after a full read, so the caller must
    // call PNG_FreeReader.
    if (headerOnly) return true;

    const size_t bytes = rowBytes * height;
    if (r->pixels) {
        // The full size must fit even if the image is halved afterwards: 64 x 64 needs 16384
        // bytes, although scale 2 leaves only 4096 in use.
        if (bytes > r->capacity) png_error(r->png, "the image does not fit the buffer");
    } else {
        r->pixels = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, kPNGSource, __LINE__, false));
        // Set before anything else can fail, so that a later error frees the block through
        // PNG_FreeReader.
        r->ownsPixels = true;
        if (!r->pixels) png_error(r->png, "out of memory");
    }
    r->rows = static_cast<png_bytep*>(MemoryManager_Alloc(sizeof(png_bytep) * height, kPNGSource, __LINE__, false));
    if (!r->rows) png_error(r->png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) r->rows[y] = r->pixels + size_t(y) * rowBytes;
    png_read_image(r->png, r->rows);
    return true;
}

// Halves the decoded image in place as the global texture scale asks.
void HalveByGlobalScale(uint8_t* pixels, int* width, int* height, bool mayHalve) {
    int32_t c = mayHalve ? g_TextureGlobalScale : 1;
    // Scale 4 takes 100 x 60 to 50 x 30 and then 25 x 15. Scale 8 on 100 x 3 stops at 50 x 1,
    // because a side has fallen below 2. A scale of zero or less halves nothing.
    while (c >= 2 && *width >= 2 && *height >= 2) {
        // Source and destination are the same block: the smaller image is packed at its front and
        // the allocation keeps its size. An odd side rounds down, 25 to 12.
        HalfTextureRGBA(*width / 2, *height / 2, pixels, *width, *height, pixels);
        *width /= 2;
        *height /= 2;
        c >>= 1;
    }
}

void SetSize(int* width, int* height, int w, int h) {
    if (width) *width = w;
    if (height) *height = h;
}

// ---- writing ----

enum PNGWriteStage { kStageInitIO, kStageHeader, kStageBytes, kStageEnd };

struct PNGWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    // Set before each step it names; it only selects the message PNG_ReportWriteError prints.
    int stage = kStageInitIO;
    std::vector<uint8_t>* memory = nullptr;
    std::FILE* file = nullptr;
    bool newlineAfterEveryError = false;
};

void PNG_WriteData(png_structp png, png_bytep data, size_t length) {
    auto* w = static_cast<PNGWriter*>(png_get_io_ptr(png));
    // The vector is used whenever it is set; the file is the sink only without one.
    if (w->memory) {
        w->memory->insert(w->memory->end(), data, data + length);
    } else if (std::fwrite(data, 1, length, w->file) != length) {
        png_error(png, "write failed");
    }
}

// Given to libpng instead of null, for which a build with stdio would use its own flush and treat
// the writer record as a FILE.
void PNG_FlushData(png_structp) {}

void PNG_ReportWriteError(const PNGWriter* w) {
    const char* nl = w->newlineAfterEveryError ? "\n" : "";
    switch (w->stage) {
    case kStageInitIO: DebugConsole->Output("[write_png_file] Error during init_io\n"); break;
    case kStageHeader: DebugConsole->Output("[write_png_file] Error during writing header\n"); break;
    case kStageBytes: DebugConsole->Output("[write_png_file] Error during writing bytes%s", nl); break;
    default: DebugConsole->Output("[write_png_file] Error during end of write%s", nl); break;
    }
}

// 8-bit RGBA, no interlace, default compression and filters, through the writer's sink.
bool WritePNG(PNGWriter* w, const uint8_t* pixels, int width, int height) {
    w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_OnError, PNG_OnWarning);
    if (!w->png) {
        DebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    w->info = png_create_info_struct(w->png);
    if (!w->info) {
        DebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&w->png, nullptr);
        return false;
    }
    // Volatile because it changes after the setjmp; an ordinary local would have an indeterminate
    // value after a jump back.
    volatile bool ok = false;
    // A failure reports its stage and then falls through to the shared release below, so the row
    // table and structures are freed either way.
    if (setjmp(png_jmpbuf(w->png))) {
        PNG_ReportWriteError(w);
    } else {
        w->stage = kStageInitIO;
        png_set_write_fn(w->png, w, PNG_WriteData, PNG_FlushData);
        w->stage = kStageHeader;
        // libpng raises an error for a zero size, and for a negative one, which the cast turns
        // into a value above its limit. Both fail here, before height sizes the row table.
        png_set_IHDR(w->png, w->info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w->png, w->info);
        w->stage = kStageBytes;
        // Raised inside the bytes stage so that a null block takes the same error path as a failed
        // write.
        if (!pixels) png_error(w->png, "no pixels");
        w->rows = static_cast<png_bytep*>(
            MemoryManager_Alloc(sizeof(png_bytep) * size_t(height), kPNGSource, __LINE__, false));
        if (!w->rows) png_error(w->png, "out of memory");
        // The cast only satisfies libpng's row type; writing does not change the caller's pixels.
        for (int y = 0; y < height; ++y) w->rows[y] = const_cast<uint8_t*>(pixels) + size_t(y) * size_t(width) * 4;
        png_write_image(w->png, w->rows);
        w->stage = kStageEnd;
        png_write_end(w->png, nullptr);
        ok = true;
    }
    MemoryManager_Free(w->rows);
    w->rows = nullptr;
    png_destroy_write_struct(&w->png, &w->info);
    return ok;
}

} // namespace

uint8_t* PNG_DecodeRGBA(const void* data, size_t size, int* width, int* height, bool mayHalve) {
    SetSize(width, height, -1, -1);
    if (!data) return nullptr;
    PNGReader r;
    r.data = static_cast<const uint8_t*>(data);
    r.size = size;
    // ReadPNG has already released the reader when it fails, so a plain return leaks nothing.
    if (!ReadPNG(&r, false)) return nullptr;
    uint8_t* pixels = r.pixels;
    r.ownsPixels = false; // handed to the caller
    int w = r.width, h = r.height;
    PNG_FreeReader(&r);
    HalveByGlobalScale(pixels, &w, &h, mayHalve);
    SetSize(width, height, w, h);
    return pixels;
}

bool PNG_DecodeRGBAInto(const void* data, size_t size, int* width, int* height, uint8_t* pixels, size_t capacity,
                        bool mayHalve) {
    SetSize(width, height, -1, -1);
    if (!data || !pixels) return false;
    PNGReader r;
    r.data = static_cast<const uint8_t*>(data);
    r.size = size;
    // A pixel pointer set beforehand makes ReadPNG decode into it instead of allocating. When the
    // decode fails midway, the buffer may already hold some rows.
    r.pixels = pixels;
    r.capacity = capacity;
    if (!ReadPNG(&r, false)) return false;
    int w = r.width, h = r.height;
    PNG_FreeReader(&r);
    HalveByGlobalScale(pixels, &w, &h, mayHalve);
    SetSize(width, height, w, h);
    return true;
}

// Gives the stored size, without the global scale: at scale 2 a 64 x 64 image is reported as 64 x
// 64, though a decode that may halve returns 32 x 32.
bool PNG_GetSize(const void* data, size_t size, int* width, int* height) {
    SetSize(width, height, -1, -1);
    if (!data) return false;
    PNGReader r;
    r.data = static_cast<const uint8_t*>(data);
    r.size = size;
    if (!ReadPNG(&r, true)) return false;
    SetSize(width, height, r.width, r.height);
    PNG_FreeReader(&r);
    return true;
}

bool PNG_EncodeRGBA(const uint8_t* pixels, int width, int height, std::vector<uint8_t>* out) {
    out->clear();
    PNGWriter w;
    w.memory = out;
    if (WritePNG(&w, pixels, width, height)) return true;
    // A failed encode may already have appended the signature and some chunks.
    out->clear();
    return false;
}

bool PNG_Write(const char* name, const uint8_t* pixels, int width, int height) {
    std::string path;
    // The resolved path serves only as a test, so a refused name costs no encoding; the write
    // below is given the name itself.
    if (LoadSave_GetSaveFileName(path, name) != 0 || path.empty()) return false;
    std::vector<uint8_t> bytes;
    if (!PNG_EncodeRGBA(pixels, width, height, &bytes)) return false;
    return LoadSave_WriteSaveFile(name, bytes.data(), bytes.size());
}

bool write_png_file(const CBitmap32& bitmap, const char* name) {
    // The name is a file of the save area like every file the game writes, never a path opened as it stands.
    const bool ok =
        name && bitmap.GetWidth() > 0 && bitmap.GetHeight() > 0 &&
        PNG_Write(name, reinterpret_cast<const uint8_t*>(bitmap.Pixels()), bitmap.GetWidth(), bitmap.GetHeight());
    // Printed for every failure, including a null name, an empty bitmap or a failed encode.
    if (!ok) DebugConsole->Output("[write_png_file] File %s could not be opened for writing\n", name ? name : "");
    return ok;
}
