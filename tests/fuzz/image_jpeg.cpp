// image_jpeg.cpp: libFuzzer target over the JPEG decoder. A fatal library error is reported as a runtime error,
// which throws here (no handler is installed); the throw comes after the decode has ended.
//
// Built like the loader target (see loader.cpp); its corpus folder seeds itself with the decoder tests' fixtures:
//   tests/fuzz/run_image_fuzz.sh build/test/fuzz_image_jpeg build/test/fuzz-work -runs=2000 -seed=1
#include "ImageFuzzSeeds.h"
#include "value/Error.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ImageFuzz_Init(argc, argv, fixtures::JpegSeeds(), ".jpg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        int w = 0, h = 0;
        if (uint8_t* pixels = JPEG_Decode(data, size, &w, &h)) {
            volatile uint8_t sum = 0;
            for (size_t i = 0; i < size_t(w) * size_t(h) * 4; ++i) sum = uint8_t(sum + pixels[i]);
            Image_Free(pixels);
        }
    } catch (const QBQVLException&) {}
    return 0;
}
