// Chunk order: the code and variable chunks are read with the entry layout of the header's version, so a file
// that puts either before its header is refused (by the checker and the loader alike) instead of being read, and
// its variable references patched, with a layout the header has not chosen yet.
#include "test_load_helpers.h"

#include "gamedata/GameValidate.h"

using namespace loadtest;

namespace {

// Moves the chunk with this tag (header and payload) to the front of the container.
std::vector<uint8_t> MovedToFront(const std::vector<uint8_t>& f, const char* tag) {
    uint32_t size = 0;
    const uint32_t payload = FindChunk(f, tag, &size);
    EXPECT_NE(payload, 0u) << tag;
    std::vector<uint8_t> out(f.begin(), f.begin() + 8);
    out.insert(out.end(), f.begin() + (payload - 8), f.begin() + payload + size);
    out.insert(out.end(), f.begin() + 8, f.begin() + (payload - 8));
    out.insert(out.end(), f.begin() + payload + size, f.end());
    EXPECT_EQ(out.size(), f.size());
    return out;
}

TEST_F(LoaderTest, CodeOrVariablesBeforeTheHeaderAreRefused) {
    const std::vector<uint8_t> good = Build(kGame);
    ASSERT_TRUE(GameData_LoadFromMemory(good)) << GameData_LastError();
    for (const char* tag : {"VARI", "CODE"}) {
        Script_Init();
        GameData_Free();
        const std::vector<uint8_t> f = MovedToFront(good, tag);
        ASSERT_EQ(std::memcmp(f.data() + 8, tag, 4), 0);
        std::string problem;
        EXPECT_FALSE(GameData_Validate(f.data(), uint32_t(f.size()), &problem)) << tag;
        const std::string expected =
            std::string("chunk ") + tag + " at offset 8 comes before the header chunk GEN8 at offset ";
        EXPECT_NE(problem.find(expected), std::string::npos) << problem;
        EXPECT_NE(problem.find("the header must come first"), std::string::npos) << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos);
        // The loader refuses it with the same words before any reader runs.
        EXPECT_FALSE(GameData_LoadFromMemory(f)) << tag;
        EXPECT_NE(GameData_LastError().find(expected), std::string::npos) << GameData_LastError();
    }
    // Chunks whose reading does not depend on the header may stand before it.
    Script_Init();
    GameData_Free();
    const std::vector<uint8_t> options = MovedToFront(good, "OPTN");
    std::string problem;
    EXPECT_TRUE(GameData_Validate(options.data(), uint32_t(options.size()), &problem)) << problem;
    EXPECT_TRUE(GameData_LoadFromMemory(options)) << GameData_LastError();
}

} // namespace
