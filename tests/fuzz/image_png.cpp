// image_png.cpp: libFuzzer target over the PNG decoder: a whole decode with halving, the size-only read and a
// decode into a buffer the size read asked for.
//
// Built like the loader target (see loader.cpp); its corpus folder seeds itself with the decoder tests' fixtures:
//   tests/fuzz/run_image_fuzz.sh build/test/fuzz_image_png build/test/fuzz-work -runs=2000 -seed=1
#include "ImageFuzzSeeds.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ImageFuzz_Init(argc, argv, fixtures::PngSeeds(), ".png");
    g_TextureGlobalScale = 2;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int w = 0, h = 0;
    if (uint8_t* pixels = PNG_DecodeRGBA(data, size, &w, &h, true)) {
        // Every pixel the decode reports is there to be read.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < size_t(w) * size_t(h) * 4; ++i) sum = uint8_t(sum + pixels[i]);
        PNG_Free(pixels);
    }
    if (PNG_GetSize(data, size, &w, &h)) {
        std::vector<uint8_t> buffer(size_t(w) * size_t(h) * 4);
        PNG_DecodeRGBAInto(data, size, &w, &h, buffer.data(), buffer.size(), false);
    }
    return 0;
}
