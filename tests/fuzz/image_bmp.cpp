// image_bmp.cpp: libFuzzer target over the BMP reader and the bitmap stream record, and the conversions of what
// they accept.
//
// Built like the loader target (see loader.cpp); its corpus folder seeds itself with the bitmap tests' fixtures:
//   tests/fuzz/run_image_fuzz.sh build/test/fuzz_image_bmp build/test/fuzz-work -runs=2000 -seed=1
#include "ImageFuzzSeeds.h"
#include "foundation/Stream.h"
#include "graphics/Bitmap.h"

#include <cstdint>

namespace {
std::vector<fixtures::Bytes> Seeds() {
    std::vector<fixtures::Bytes> seeds = fixtures::BmpSeeds();
    CStream record(0);
    CBitmap32::CreateGradient(5, 3, 0x102030, 0xF0E0D0, 3).Save(&record);
    seeds.emplace_back(record.GetBuffer(), record.GetBuffer() + record.GetPosition());
    return seeds;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ImageFuzz_Init(argc, argv, Seeds(), ".bmp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    CStream stream(static_cast<int64_t>(size));
    if (size > 0) stream.WriteBytes(data, int64_t(size));
    stream.SetPosition(0);
    TBitmap bitmap;
    if (bitmap.LoadFromStream(&stream)) {
        CBitmap32 plain = CBitmap32::FromBitmap(&bitmap, true, true);
        CBitmap32 masked = CBitmap32::FromBitmapMasked(&bitmap, false, false);
        plain.Resize(3, 2);
        (void)masked.GetOpaqueBounds();
    }
    stream.SetPosition(0);
    CBitmap32 record = CBitmap32::FromStream(&stream);
    if (record.IsValid()) {
        CStream again(0);
        record.Save(&again);
    }
    return 0;
}
