// zip.cpp: libFuzzer target over zip_unzip: an archive in the save area extracted into a folder of it, as a game's
// call does (the names it lists, the entries it refuses, the data it checks).
//
// Input: the archive's bytes. The seeds are archives made with libzip: stored and deflated entries, a folder, an
// empty entry and names that would leave the target folder.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_zip build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include <zip.h>

#include "runner/RoomNav.h"

namespace {

struct Entry {
    const char* name;
    std::string data;
    bool deflate;
};

std::string MakeArchive(const std::vector<Entry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = src ? zip_open_from_source(src, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) std::abort();
    zip_source_keep(src);
    for (const Entry& e : entries) {
        if (e.name[std::strlen(e.name) - 1] == '/') {
            zip_dir_add(archive, e.name, 0);
            continue;
        }
        zip_source_t* data = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
        const zip_int64_t i = zip_file_add(archive, e.name, data, ZIP_FL_OVERWRITE);
        if (i < 0) std::abort();
        zip_set_file_compression(archive, zip_uint64_t(i), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) std::abort();
    std::string bytes;
    zip_stat_t st;
    if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
        bytes.resize(size_t(st.size));
        bytes.resize(size_t(std::max<zip_int64_t>(0, zip_source_read(src, bytes.data(), bytes.size()))));
        zip_source_close(src);
    }
    zip_source_free(src);
    return bytes;
}

fuzz::Seeds MakeSeeds() {
    const std::string text(300, 'a');
    return {
        MakeArchive({{"level1.txt", "first level\n", false}, {"maps/level2.txt", text, true}, {"maps/", "", false}}),
        MakeArchive({{"empty.bin", "", false}, {"../outside.txt", "x", false}, {"a/../../b.txt", "y", true}}),
        MakeArchive({{"big.dat", std::string(4000, 'z') + text, true}}),
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    fuzz::UsePrivateSaveArea();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string save = fuzz::UsePrivateSaveArea();
    if (!LoadSave_WriteSaveFile("in.zip", data, size)) std::abort();
    std::vector<std::string> names;
    const int count = Command_Unzip("in.zip", "out", &names);
    if (count < 0 || names.size() > size_t(count)) std::abort();
    // Nothing may have been written outside the target folder: the save folder holds the archive and the target,
    // the folder above it the save folder only.
    const std::filesystem::path folder = std::filesystem::path(save).parent_path();
    for (const std::filesystem::path& dir : {folder, folder.parent_path()})
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "in.zip" && name != "out" && entry.path() != folder) {
                std::fprintf(stderr, "zip_unzip wrote %s outside its folder\n", entry.path().c_str());
                std::abort();
            }
        }
    std::error_code ec;
    std::filesystem::remove_all(save + "out", ec);
    return 0;
}
