// ImageCodec.cpp: what the decoders share (the decode limit, the pixel blocks), the 2 x 2 halving of textures and
// the texture_global_scale built-in.
#include "graphics/ImageCodec.h"

#include <algorithm>

#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"

// Holds the process-wide texture scale and decode limit, and the box filter that shrinks pixel
// blocks. The script built-in writes the scale; PNG decoding reads it and runs the four-channel
// filter in place, once per halving. The GIF, JPEG and PNG decoders read the limit before they
// allocate their pixels. Images_Install only hands over the registrar, which adds the built-in
// when it is run.
int32_t g_TextureGlobalScale = 1;

namespace {

// Counts pixels, not bytes: at four bytes each, the default allows a decoded block of 1 GiB.
int64_t s_pixelLimit = int64_t(16384) * 16384;

template <int N>
void HalfTexture(int newWidth, int newHeight, uint8_t* destination, int sourceWidth, int sourceHeight,
                 const uint8_t* source) {
    // An empty size or null block leaves the destination untouched, and the steps below never
    // divide by zero.
    if (newWidth <= 0 || newHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0 || !destination || !source) return;
    // Steps in 16.16 fixed point, 64-bit so that large images do not overflow.
    const int64_t sx = int64_t(sourceWidth) * 65536 / newWidth;
    // Halving 5 rows to 2 gives a step of 163840, or 2.5 rows: output row 1 starts at source row 2
    // and averages rows 2 and 3, so row 4 is not read.
    const int64_t sy = int64_t(sourceHeight) * 65536 / newHeight;
    const size_t stride = size_t(sourceWidth) * N;
    for (int j = 0; j < newHeight; ++j) {
        const int64_t r = std::min<int64_t>((j * sy) >> 16, sourceHeight - 1);
        const int64_t r1 = std::min<int64_t>(r + 1, sourceHeight - 1);
        const uint8_t* row0 = source + size_t(r) * stride;
        const uint8_t* row1 = source + size_t(r1) * stride;
        uint8_t* out = destination + size_t(j) * newWidth * N;
        for (int i = 0; i < newWidth; ++i, out += N) {
            const int64_t c = std::min<int64_t>((i * sx) >> 16, sourceWidth - 1);
            const int64_t c1 = std::min<int64_t>(c + 1, sourceWidth - 1);
            uint8_t result[N];
            for (int k = 0; k < N; ++k)
                result[k] = uint8_t((row0[c * N + k] + row0[c1 * N + k] + row1[c * N + k] + row1[c1 * N + k]) >> 2);
            std::copy_n(result, N, out); // in place: every read above lies at or after this write
        }
    }
}

void F_TextureGlobalScale(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t scale = Arg_GetInt32(args, argc, 0);
    // Stored whatever it is: when errors are only logged, an invalid scale stays in force.
    g_TextureGlobalScale = scale;
    // A power of two has a single bit set: 4 & 3 is 0 and passes, 6 & 5 is 4 and is reported.
    if (scale <= 0 || (scale & (scale - 1)) != 0)
        Runtime_Error("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
}

} // namespace

void Images_RegisterBuiltins() { Function_Add("texture_global_scale", F_TextureGlobalScale, 1, false); }

// The floor of 1 matters because the JPEG and PNG checks cast the limit to unsigned, where a
// negative one would become huge.
void Image_SetPixelLimit(int64_t pixels) { s_pixelLimit = std::max<int64_t>(pixels, 1); }
int64_t Image_GetPixelLimit() { return s_pixelLimit; }

void Image_Free(void* pixels) { MemoryManager_Free(pixels); }

void HalfTextureRGBA(int newWidth, int newHeight, uint8_t* destination, int sourceWidth, int sourceHeight,
                     const uint8_t* source) {
    HalfTexture<4>(newWidth, newHeight, destination, sourceWidth, sourceHeight, source);
}

void HalfTextureRGB(int newWidth, int newHeight, uint8_t* destination, int sourceWidth, int sourceHeight,
                    const uint8_t* source) {
    DebugConsole->Output("HalfTextureRGB( %d, %d, 0x%X, %d,%d, 0x%X\n", newWidth, newHeight,
                         unsigned(uintptr_t(destination)), sourceWidth, sourceHeight, unsigned(uintptr_t(source)));
    HalfTexture<3>(newWidth, newHeight, destination, sourceWidth, sourceHeight, source);
}

void Images_Install() { Runner_AddRegistrar(RegistrationPhase::Graphic, Images_RegisterBuiltins); }
