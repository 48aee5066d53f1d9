// The debug side file: written by the tool beside the game, read with the game, damaged ones ignored.
#include "TempName.h"
#include "test_load_helpers.h"

#include "gamedata/GameDebugInfo.h"
#include "platform/FileSystem.h"
#include "value/RefArray.h"
#include "vm/Code.h"
#include "vm/LineTable.h"

#include <filesystem>

using namespace loadtest;
namespace fs = std::filesystem;

namespace {

// Code order matters here: main is code 0 and plain is code 1, and the tests ask for them by those
// numbers. Only main has a source and .line marks, so plain covers the code without debug data.
const char* kDebugGame = R"(
game "Debug Info"
source main "var a = 1;\nvar b = a * 2;\nshow_debug_message(b);\n"
code main
.line 1
    push.i.e 1
    pop.v.i local.a
.line 2
    push.v local.a
    push.i.e 2
    mul.i.v
    pop.v.v local.b
.line 3
    push.v local.b
    call.i show_debug_message 1
    popz.v
    exit.i
end
code plain
    exit.i
end
instname "inst_first"
instname "inst_second"
globalinit main
)";

// The two files of one build. An empty debug vector stands for "no side file", which Write relies
// on.
struct Built {
    std::vector<uint8_t> game, debug;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so need
// a void function. After a failed build the caller still goes on with whatever the vectors hold.
Built BuildBoth(const std::string& text) {
    Built b;
    std::string error;
    EXPECT_TRUE(GameWriter_BuildWithDebugInfo(text, &b.game, &b.debug, &error)) << error;
    return b;
}

// Gives each test its own temporary folder, because the side file is found through the path of the
// game file and so both must exist on disk. The usual path through a test is BuildBoth, Write,
// then Load.
class DebugInfoTest : public LoaderTest {
protected:
    fs::path dir;
    void SetUp() override {
        LoaderTest::SetUp();
        dir = Test_TempPath("qv_debuginfo_");
        fs::create_directories(dir);
    }
    // The tests fill the code table through Code_AddCode, so it is freed here, ahead of the base
    // fixture's teardown. The folder goes last, with the files written into it.
    void TearDown() override {
        Code_FreeTable();
        LoaderTest::TearDown();
        fs::remove_all(dir);
    }
    std::string Write(const Built& b, const char* name = "game.win") {
        const fs::path game = dir / name;
        EXPECT_TRUE(PlatformFS_WriteWholeFile(game.string(), b.game.data(), b.game.size()));
        // With no debug bytes the side file is left out altogether, not written empty. The name
        // comes from DebugInfo_PathFor, so game.win gets game.qbdebug beside it.
        if (!b.debug.empty()) {
            const std::string side = DebugInfo_PathFor(game.string());
            EXPECT_TRUE(PlatformFS_WriteWholeFile(side, b.debug.data(), b.debug.size()));
        }
        return game.string();
    }
    // Takes a game from disk through the three load steps in order. The && stops at the first step
    // that fails, so a later one does not run on a game that was not read.
    bool Load(const std::string& path) {
        return GameData_LoadFile(path) == GameFileStatus::Loaded && Runner_PreloadChunks() && LoadGameData();
    }
};

TEST_F(DebugInfoTest, CodeObjectsGetTheirSourceAndLines) {
    Built b = BuildBoth(kDebugGame);
    ASSERT_FALSE(b.debug.empty());
    ASSERT_TRUE(Load(Write(b))) << GameData_LastError();

    CCode* main = Code_GetCode(Code_AddCode(0, 0));
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->m_pSourceText, nullptr);
    EXPECT_STREQ(main->m_pSourceText, "var a = 1;\nvar b = a * 2;\nshow_debug_message(b);\n");
    ASSERT_NE(main->m_pVMDebugInfo, nullptr);
    // One 8-byte entry for each of the three .line marks, 24 bytes in all; instructions without a
    // mark of their own add nothing.
    EXPECT_EQ(main->m_pVMDebugInfo->m_size, 3 * 8);

    // Each instruction maps to the line its mark named: push.i.e is 4 bytes, push.v/pop.v 8, mul 4.
    struct Case {
        uint32_t pc;
        int line;
        const char* text;
    } cases[] = {{0, 1, "var a = 1;"},
                 {4, 1, "var a = 1;"},
                 {12, 2, "var b = a * 2;"},
                 {28, 2, "var b = a * 2;"},
                 {36, 3, "show_debug_message(b);"},
                 {52, 3, "show_debug_message(b);"}};
    for (const Case& c : cases) {
        DebugInfoEntry e;
        ASSERT_TRUE(DebugInfo_Find(main->m_pVMDebugInfo, c.pc, &e)) << c.pc;
        EXPECT_EQ(Debug_GetLineFromOffset(&e, main->m_pSourceText), c.line) << c.pc;
        EXPECT_STREQ(Debug_GetSourceLine(&e, main->m_pSourceText), c.text) << c.pc;
    }

    // The one-call form error reports use.
    int line = 0;
    std::string text;
    // Position 40 is the second word of the push.v at 36, so a position inside an instruction is
    // accepted too and gives the line of that instruction.
    EXPECT_TRUE(Debug_LineAt(main->m_pVMDebugInfo, 40, main->m_pSourceText, &line, &text));
    EXPECT_EQ(line, 3);
    EXPECT_EQ(text, "show_debug_message(b);");
    // Without line data the call fails but still sets both outputs: line goes from the 3 left by
    // the call above to -1, and the text becomes the placeholder.
    EXPECT_FALSE(Debug_LineAt(nullptr, 40, main->m_pSourceText, &line, &text));
    EXPECT_EQ(line, -1);
    EXPECT_EQ(text, "<unknown source line>");

    // A code without a source or marks has neither.
    CCode* plain = Code_GetCode(Code_AddCode(1, 0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->m_pSourceText, nullptr);
    EXPECT_EQ(plain->m_pVMDebugInfo, nullptr);

    // Names are numbered in the order of the instname lines, and an index just past the last gives
    // null.
    ASSERT_EQ(DebugInfo_InstanceNameCount(), 2);
    EXPECT_STREQ(DebugInfo_InstanceName(0), "inst_first");
    EXPECT_STREQ(DebugInfo_InstanceName(1), "inst_second");
    EXPECT_EQ(DebugInfo_InstanceName(2), nullptr);
    EXPECT_EQ(DebugInfo_ImageSize(), uint32_t(b.debug.size()));
}

// The readers reach the global object through g_GlobalObject and scripts through
// Script_GlobalInstance. Both must give the same object, or values set on one side would be lost
// to the other.
TEST_F(DebugInfoTest, GlobalObjectExistsForTheReadersAndScripts) {
    Built b = BuildBoth(kDebugGame);
    ASSERT_TRUE(Load(Write(b))) << GameData_LastError();
    ASSERT_NE(g_GlobalObject, nullptr);
    EXPECT_EQ(Script_GlobalInstance(), g_GlobalObject);
}

TEST_F(DebugInfoTest, WithoutASideFileTheGameLoadsWithoutLines) {
    Built b = BuildBoth(kDebugGame);
    // Emptying the vector makes Write leave out the side file, while the game bytes stay those of
    // a build with debug information.
    b.debug.clear();
    ASSERT_TRUE(Load(Write(b))) << GameData_LastError();
    CCode* main = Code_GetCode(Code_AddCode(0, 0));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->m_pSourceText, nullptr);
    EXPECT_EQ(main->m_pVMDebugInfo, nullptr);
    EXPECT_EQ(DebugInfo_Image(), nullptr);
}

// Only a dot in the last part of the path counts: the one in the folder b.c is passed over, and
// x.y.win loses just .win. A name without an extension gives an empty path.
TEST_F(DebugInfoTest, SidePathTakesOnlyTheFileNamesExtension) {
    EXPECT_EQ(DebugInfo_PathFor("/a/b/game.win"), "/a/b/game.qbdebug");
    EXPECT_EQ(DebugInfo_PathFor("/a/b.c/game"), "");
    EXPECT_EQ(DebugInfo_PathFor("game"), "");
    EXPECT_EQ(DebugInfo_PathFor("x.y.win"), "x.y.qbdebug");
}

TEST_F(DebugInfoTest, DamagedSideFilesAreRefusedWholeNeverReadOutside) {
    Built b = BuildBoth(kDebugGame);
    const std::vector<uint8_t> good = b.debug;
    std::string problem;
    // The undamaged file must load first, so that the refusals below are owed to the damage alone.
    // It also leaves an image in place, so the null check in the first case shows that a refused
    // load drops the earlier image.
    ASSERT_TRUE(DebugInfo_Load(good, &problem)) << problem;

    // Specific damage: each names its problem and keeps nothing.
    struct Case {
        // Byte offset in the file of the word to overwrite. The DBGI payload starts at 16: the
        // index count, two indices at 20 and 24, the record count at 28, and the first record
        // offset at 32, which is 16 + 4 + 2 * 4 + 4.
        size_t at;
        uint32_t value;
        const char* expect;
    } cases[] = {
        {16, 0x7FFFFFFF, "DBGI record indices"},         // record-index count far past the chunk
        {12, 0xFFFFFF00, "runs past the end"},           // chunk size past the file
        {16 + 4 + 2 * 4 + 4, 0x10000000, "DBGI record"}, // first record offset outside the file
        {16, 11, "DBGI record offsets: the count lies past the end of its chunk"}, // indices fill the chunk
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        SetU32(bad, c.at, c.value);
        problem.clear();
        EXPECT_FALSE(DebugInfo_Load(bad, &problem)) << c.expect;
        EXPECT_NE(problem.find(c.expect), std::string::npos) << problem;
        EXPECT_EQ(DebugInfo_Image(), nullptr);
    }

    // A container size that does not match: nothing is read, no error.
    std::vector<uint8_t> longer = good;
    // The size word at offset 4 still holds the old length less 8, so one extra byte is enough for
    // a mismatch.
    longer.push_back(0);
    EXPECT_TRUE(DebugInfo_Load(longer));
    EXPECT_EQ(DebugInfo_LineRecord(0, nullptr, nullptr), false);

    // Every truncation, and every word overwritten with large or odd values: refused or read, never
    // outside (the sanitizers watch the reads).
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        // The container size is set to match the cut, or the file would be passed over as a
        // mismatch and the readers would not meet the truncation. Below 8 bytes there is no whole
        // size word to set.
        if (n >= 8) SetU32(cut, 4, uint32_t(n - 8));
        DebugInfo_Load(cut);
    }
    // Starts at 8 to leave the container header whole, for the same reason: a changed size would
    // stop the load before the chunks are read.
    for (size_t at = 8; at + 4 <= good.size(); at += 4) {
        for (uint32_t v : {0xFFFFFFFFu, 0x80000000u, uint32_t(good.size()), uint32_t(good.size() - 1), 3u}) {
            std::vector<uint8_t> bad = good;
            SetU32(bad, at, v);
            if (DebugInfo_Load(bad)) {
                const uint8_t* data;
                uint32_t bytes;
                // Asks for both codes and one index past them. data and bytes are set only when
                // DebugInfo_LineRecord returns true, so they are looked at inside that branch.
                for (int32_t i = 0; i < 3; ++i) {
                    if (DebugInfo_LineRecord(i, &data, &bytes)) {
                        ASSERT_GE(data, DebugInfo_Image());
                        ASSERT_LE(data + bytes, DebugInfo_Image() + DebugInfo_ImageSize());
                    }
                    // strlen reads up to the terminator, so a source text that ran on past the
                    // image would show up here.
                    if (const char* s = DebugInfo_SourceText(i)) (void)std::strlen(s);
                }
            }
        }
    }
    DebugInfo_Free();
}

TEST_F(DebugInfoTest, DamagedSideFileBesideTheGameIsIgnored) {
    Built b = BuildBoth(kDebugGame);
    // The same damage as the first case of the test above, where DebugInfo_Load refuses it. Here
    // the game must still load, just without line data.
    SetU32(b.debug, 16, 0x7FFFFFFF);
    ASSERT_TRUE(Load(Write(b))) << GameData_LastError();
    EXPECT_EQ(DebugInfo_Image(), nullptr);
    CCode* main = Code_GetCode(Code_AddCode(0, 0));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->m_pVMDebugInfo, nullptr);
}

TEST_F(DebugInfoTest, DescriptionMistakesOfTheDebugInfo) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"game \"g\"\ncode c\n.line 1\n  exit.i\nend\n", "has no 'source'"},
        {"game \"g\"\nsource c \"one\"\ncode c\n.line 2\n  exit.i\nend\n", "its source has 1 line(s)"},
        {"game \"g\"\nsource d \"one\"\ncode c\n  exit.i\nend\n", "unknown code 'd'"},
        {"game \"g\"\nsource c \"a\"\nsource c \"b\"\ncode c\n  exit.i\nend\n", "given twice"},
        {"game \"g\"\ncode c\n.line\n  exit.i\nend\n", "'.line' takes one source line number"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> game, debug;
        std::string error;
        // Each description must fail with its own message, so a case cannot pass because of some
        // other mistake in its text.
        EXPECT_FALSE(GameWriter_BuildWithDebugInfo(c.text, &game, &debug, &error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
    // A description without any debug information gives no side file.
    std::vector<uint8_t> game, debug{1, 2, 3};
    std::string error;
    ASSERT_TRUE(GameWriter_BuildWithDebugInfo("game \"g\"\ncode c\n  exit.i\nend\n", &game, &debug, &error)) << error;
    // The vector held three bytes before the call, so finding it empty shows that the build clears
    // old contents and does not merely add nothing.
    EXPECT_TRUE(debug.empty());
}

} // namespace
