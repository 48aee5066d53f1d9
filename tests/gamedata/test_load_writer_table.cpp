// The tool's writer table grows with writers registered at run time (higher layers' chunks).
#include "test_load_helpers.h"

#include "gamedata/GameValidate.h"

#include <algorithm>

using namespace loadtest;

namespace {

// A chunk of a made-up layer: "note <text>" lines become {u32 count; count x string reference}; a block
// directive "notes ... end" adds one entry per line.
bool WriteNote(GameBuild& b) {
    std::vector<std::string> texts;
    for (const GameDirective& d : b.directives["note"])
        if (d.tokens.size() == 2)
            texts.push_back(d.tokens[1]);
        else
            return b.Error(d.line, "note takes one text");
    for (const GameDirective& d : b.directives["notes"])
        for (const std::string& line : d.block) texts.push_back(line);
    b.PutU32(uint32_t(texts.size()));
    for (const std::string& t : texts) b.PutStringRef(t);
    return true;
}

std::vector<std::string> g_Read;
bool ReadNote(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    uint32_t n = U32(std::vector<uint8_t>(payload, payload + 4), 0);
    if (size < 4 + 4 * uint64_t(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t off;
        std::memcpy(&off, payload + 4 + 4 * i, 4);
        g_Read.push_back(reinterpret_cast<const char*>(image + off));
    }
    return true;
}

TEST_F(LoaderTest, RegisteredWritersTakeTheirPlaceAndTheirDirectives) {
    struct Forget {
        ~Forget() { GameWriter_ClearRegistrations(); }
    } forget;
    ASSERT_TRUE(GameWriter_RegisterDirective("note", false));
    ASSERT_TRUE(GameWriter_RegisterDirective("notes", true));
    ASSERT_TRUE(GameWriter_RegisterChunkWriter("NOTE", WriteNote, "FUNC"));
    GameData_RegisterChunkReader("NOTE", ReadNote);
    // This layer's own chunks and keywords stay its own.
    EXPECT_FALSE(GameWriter_RegisterChunkWriter("CODE", WriteNote));
    EXPECT_FALSE(GameWriter_RegisterDirective("object", false));
    EXPECT_FALSE(GameWriter_RegisterChunkWriter("TOOLONG", WriteNote));

    std::vector<std::string> order;
    for (const GameChunkWriter& w : GameWriter_ChunkWriters()) order.push_back(w.tag);
    auto pos = [&](const char* t) { return std::find(order.begin(), order.end(), t) - order.begin(); };
    EXPECT_EQ(pos("NOTE") + 1, pos("FUNC"));

    std::vector<uint8_t> f = Build(R"(
game "Notes"
note "first"
notes
second line
third line
end
code c
    exit.i
end
)");
    uint32_t size = 0;
    const uint32_t at = FindChunk(f, "NOTE", &size);
    ASSERT_NE(at, 0u);
    EXPECT_LT(at, FindChunk(f, "FUNC"));
    g_Read.clear();
    ASSERT_TRUE(GameData_LoadFromMemory(f)) << GameData_LastError();
    EXPECT_EQ(g_Read, (std::vector<std::string>{"first", "second line", "third line"}));

    // The writer's own mistakes name their line.
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(GameWriter_BuildFromText("game \"x\"\nnote a b\n", &out, &error));
    EXPECT_NE(error.find("line 2: note takes one text"), std::string::npos) << error;

    // Registering again replaces the writer and its place; the table stays one entry per tag.
    ASSERT_TRUE(GameWriter_RegisterChunkWriter("NOTE", WriteNote, nullptr));
    order.clear();
    for (const GameChunkWriter& w : GameWriter_ChunkWriters()) order.push_back(w.tag);
    EXPECT_EQ(std::count(order.begin(), order.end(), "NOTE"), 1);
    EXPECT_EQ(order.back(), "NOTE");

    GameWriter_ClearRegistrations();
    order.clear();
    for (const GameChunkWriter& w : GameWriter_ChunkWriters()) order.push_back(w.tag);
    EXPECT_EQ(std::count(order.begin(), order.end(), "NOTE"), 0);
    EXPECT_FALSE(GameWriter_BuildFromText("game \"x\"\nnote a\n", &out, &error));
    EXPECT_NE(error.find("unknown directive 'note'"), std::string::npos) << error;
}

} // namespace
