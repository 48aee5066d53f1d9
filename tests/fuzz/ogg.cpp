// ogg.cpp: libFuzzer target over the Ogg Vorbis reader: opening a stream held in memory, reading every frame it
// gives (mixed down when it has more than two channels), seeking to a frame and to the start, and reading on.
//
// Built like the loader target (see loader.cpp); its corpus folder seeds itself with the audio tests' fixtures:
//   tests/fuzz/run_image_fuzz.sh build/test/fuzz_ogg build/test/fuzz-work -runs=2000 -seed=1
#include "audio/AudioOgg.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef QV_SOURCE_DIR
#define QV_SOURCE_DIR "."
#endif

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The first argument that is not an option is the corpus folder; when it is empty it gets the fixtures.
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        std::error_code ec;
        std::filesystem::create_directories(arg, ec);
        if (!std::filesystem::is_empty(arg, ec)) break;
        const std::filesystem::path fixtures = std::filesystem::path(QV_SOURCE_DIR) / "tests/games/audio";
        for (const char* name : {"mono.ogg", "six.ogg"})
            std::filesystem::copy_file(fixtures / name, std::filesystem::path(arg) / name, ec);
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OggDecoder decoder;
    if (decoder.OpenMemory(data, uint32_t(size)) != 0) return 0;
    std::vector<char> pcm(16384);
    const int64_t total = decoder.TotalFrames();
    int64_t frames = 0;
    for (long got; (got = decoder.Read(pcm.data(), int(pcm.size()))) > 0 && frames < (int64_t(1) << 20);)
        frames += got / (2 * decoder.OutChannels());
    if (total > 0) decoder.FrameSeek(total / 2);
    decoder.RawSeekStart();
    decoder.Read(pcm.data(), int(pcm.size()));
    return 0;
}
