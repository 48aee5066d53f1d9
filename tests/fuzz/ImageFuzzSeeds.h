// ImageFuzzSeeds.h: what the image decoders' fuzz targets share: seeding an empty corpus folder with the decoder
// tests' fixtures (tests/graphics/ImageFixtures.h) from LLVMFuzzerInitialize, and a decode limit that keeps every
// run small.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../graphics/ImageFixtures.h"
#include "graphics/ImageCodec.h"

// The first argument that is not an option is the corpus folder; when it is missing or empty it gets the seeds.
inline void ImageFuzz_Init(int* argc, char*** argv, const std::vector<fixtures::Bytes>& seeds, const char* extension) {
    Image_SetPixelLimit(int64_t(1) << 20);
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        std::error_code ec;
        std::filesystem::create_directories(arg, ec);
        if (!std::filesystem::is_directory(arg, ec) || !std::filesystem::is_empty(arg, ec)) return;
        for (size_t n = 0; n < seeds.size(); ++n)
            std::ofstream(arg + "/seed" + std::to_string(n) + extension, std::ios::binary)
                .write(reinterpret_cast<const char*>(seeds[n].data()), std::streamsize(seeds[n].size()));
        return;
    }
}
