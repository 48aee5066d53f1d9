// ImageJPEG.cpp: JPEG decoding from memory through libjpeg.
//
// libjpeg's error-exit method must not return into the library. Ours formats the message, hands it to the
// output-message method and jumps (longjmp) back to the decode, which destroys the decompressor, frees its buffers
// and only then reports the message as a runtime error, from our own frame: whether the report throws (the normal
// case) or returns (error-capture mode, errors only logged), no libjpeg frame is left to return to.
//
// All data are present from the start, so the source never suspends: when the library asks for more it gets an
// end-of-image marker, and the decode fails as truncated (quietly, with a console line) when that happened before
// the last scan line was read.
#include "graphics/ImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "value/Error.h"

namespace {

constexpr const char* kJPEGSource = "JPEG_Main";

struct JPEGErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX]; // 200 bytes
};

// One decode; reached from the library's callbacks through client_data.
struct JPEGDecode {
    jpeg_decompress_struct cinfo;
    JPEGErrorManager error;
    jpeg_source_mgr source;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool created = false;
    bool failed = false;           // a fatal library error: error.message holds its text
    bool ranOut = false;           // the library asked for data past the end
    const char* refusal = nullptr; // a failure found by this code
    uint8_t* row = nullptr;
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

void JPEG_OutputMessage(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    DebugConsole->Output("JPEG: %s\n", buffer);
}

[[noreturn]] void JPEG_ErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JPEGErrorManager*>(cinfo->err);
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    std::memcpy(error->message, buffer, sizeof buffer);
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(error->jump, 1);
}

void JPEG_InitSource(j_decompress_ptr) {}
void JPEG_TermSource(j_decompress_ptr) {}

boolean JPEG_FillInput(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    static_cast<JPEGDecode*>(cinfo->client_data)->ranOut = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void JPEG_SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    if (size_t(count) > cinfo->src->bytes_in_buffer) {
        JPEG_FillInput(cinfo); // a skip past the end lands on the end-of-image marker
        return;
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= size_t(count);
}

void JPEG_Release(JPEGDecode* d, bool keepPixels) {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
    d->created = false;
    MemoryManager_Free(d->row);
    d->row = nullptr;
    if (!keepPixels) {
        MemoryManager_Free(d->pixels);
        d->pixels = nullptr;
    }
}

// Decodes into d->pixels; on any failure everything is released and d->pixels is null. Everything changed after
// the setjmp lives in *d.
void JPEG_DecodeInto(JPEGDecode* d) {
    d->cinfo.err = jpeg_std_error(&d->error.pub);
    d->error.pub.error_exit = JPEG_ErrorExit;
    d->error.pub.output_message = JPEG_OutputMessage;
    if (setjmp(d->error.jump)) {
        d->failed = true;
        JPEG_Release(d, false);
        return;
    }
    jpeg_create_decompress(&d->cinfo);
    d->created = true;
    d->cinfo.client_data = d;
    d->source.next_input_byte = d->data;
    d->source.bytes_in_buffer = d->size;
    d->source.init_source = JPEG_InitSource;
    d->source.fill_input_buffer = JPEG_FillInput;
    d->source.skip_input_data = JPEG_SkipInput;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = JPEG_TermSource;
    d->cinfo.src = &d->source;

    int header;
    do {
        header = jpeg_read_header(&d->cinfo, TRUE);
    } while (header == JPEG_HEADER_TABLES_ONLY);
    if (header == JPEG_SUSPENDED) {
        d->refusal = "the header could not be read";
        JPEG_Release(d, false);
        return;
    }
    if (uint64_t(d->cinfo.image_width) * d->cinfo.image_height > uint64_t(Image_GetPixelLimit())) {
        d->refusal = "image too large";
        JPEG_Release(d, false);
        return;
    }
    jpeg_start_decompress(&d->cinfo);
    const int width = int(d->cinfo.output_width), height = int(d->cinfo.output_height);
    const int components = d->cinfo.output_components;
    if (components != 1 && components != 3 && components != 4) {
        d->refusal = "unsupported number of colour components";
        JPEG_Release(d, false);
        return;
    }
    d->row = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(width) * components, kJPEGSource, __LINE__, false));
    d->pixels = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(width) * height * 4, kJPEGSource, __LINE__, false));
    if (!d->row || !d->pixels) {
        d->refusal = "out of memory";
        JPEG_Release(d, false);
        return;
    }
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        uint8_t* out = d->pixels + size_t(d->cinfo.output_scanline) * width * 4;
        JSAMPROW row = d->row;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) break;
        const uint8_t* in = d->row;
        for (int x = 0; x < width; ++x, out += 4, in += components) {
            if (components == 1) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = 255;
            } else if (components == 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            } else {
                std::memcpy(out, in, 4);
            }
        }
    }
    if (d->ranOut || d->cinfo.output_scanline < d->cinfo.output_height) {
        d->refusal = "the data ended early";
        JPEG_Release(d, false);
        return;
    }
    jpeg_finish_decompress(&d->cinfo); // a missing end-of-image marker alone is accepted
    d->width = width;
    d->height = height;
    JPEG_Release(d, true);
}

} // namespace

uint8_t* JPEG_Decode(const void* data, size_t size, int* width, int* height) {
    if (width) *width = -1;
    if (height) *height = -1;
    if (!data || size == 0) return nullptr;
    auto d = std::make_unique<JPEGDecode>();
    d->data = static_cast<const uint8_t*>(data);
    d->size = size;
    JPEG_DecodeInto(d.get());
    if (d->pixels) {
        if (width) *width = d->width;
        if (height) *height = d->height;
        return d->pixels;
    }
    if (d->failed && !d->ranOut) {
        // The library's fatal error: reported once the decode is over (the report may throw or return).
        char message[JMSG_LENGTH_MAX];
        std::memcpy(message, d->error.message, sizeof message);
        d.reset();
        Runtime_Error("%s", message);
        return nullptr;
    }
    DebugConsole->Output("JPEG_Decode :: %s\n", d->failed ? "the data ended early" : d->refusal);
    return nullptr;
}
