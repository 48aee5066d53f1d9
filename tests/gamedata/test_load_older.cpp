// Games in the older layouts (header version 14 and below, the older options chunk, the older header
// tags), written by the tool and read back by the loader.
#include "test_load_helpers.h"

#include "gamedata/ChunkCode.h"
#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "value/VariableNames.h"
#include "vm/Code.h"
#include "vm/Instruction.h"

using namespace loadtest;

namespace {

// Only instructions the older opcode numbering has (no push.l/push.g/push.b/push.i, no popz).
std::string Game(int version, const char* extra = "") {
    return std::string("game \"Older\"\nversion ") + std::to_string(version) + "\n" + extra + R"(
code main
    push.s "hello"
    pop.v.s global.greeting
    push.v self.hp
    push.d 2.5
    mul.d.v
    pop.v.v self.hp2
    push.v self.hp
    push.v self.hp2
    set.v.v lt
    bf skip
    push.v global.greeting
    call.i show_debug_message 1
    pop.v.v self.hp2
skip:
    push.v global.greeting
    call.i show_debug_message 1
    call.i show_debug_message 1
    exit.i
end
globalinit main
)";
}

std::vector<uint32_t> Words(const CCode& c) {
    std::vector<uint32_t> w(size_t(c.m_pVM->m_size / 4));
    std::memcpy(w.data(), c.m_pVM->m_pBuffer, w.size() * 4);
    return w;
}

TEST_F(LoaderTest, OlderCodeLayoutReadsBackAsTheNewerOne) {
    // The same code in both layouts: after loading, the instruction words agree and the operands carry
    // the resolved names in both.
    std::vector<uint8_t> newer = Build(Game(15));
    std::vector<uint8_t> older = Build(Game(14));
    ASSERT_FALSE(older.empty());
    // The older file really is older: entries of 8-byte headers, opcodes renumbered.
    EXPECT_NE(FindChunk(older, "CODE"), 0u);

    ASSERT_TRUE(GameData_LoadFromMemory(newer)) << GameData_LastError();
    int position = Code_AddCode(0, 0);
    std::vector<uint32_t> want = Words(*Code_GetCode(position));
    Code_FreeTable();
    GameData_Free();

    ASSERT_TRUE(GameData_LoadFromMemory(older)) << GameData_LastError();
    EXPECT_FALSE(g_GameHeader.newerCodeLayout);
    position = Code_AddCode(0, 0);
    CCode* code = Code_GetCode(position);
    ASSERT_NE(code, nullptr);
    std::vector<uint32_t> got = Words(*code);
    ASSERT_EQ(got.size(), want.size());
    const int greeting = Code_Variable_GetId("greeting");
    const int hp = Code_Variable_GetId("hp");
    int calls = 0, refs = 0;
    for (uint32_t pc = 0; pc < got.size();) {
        const uint32_t w = got[pc];
        EXPECT_EQ(w, want[pc]) << "instruction word at " << pc * 4;
        const uint32_t len = VM_WordLength(w) / 4;
        if (len == 2 && VM_WordIndex(w) == VM_OP_CALL) {
            EXPECT_EQ(got[pc + 1], 0u) << "call operand at " << pc * 4; // show_debug_message is built-in 0
            ++calls;
        } else if (len == 2 && (VM_WordIndex(w) == VM_OP_PUSH || VM_WordIndex(w) == VM_OP_POP) &&
                   VM_WordType1(w) == VM_T_VAR) {
            const int id = int(got[pc + 1] & 0x07FFFFFF);
            EXPECT_TRUE(id == greeting || id == hp || id == Code_Variable_GetId("hp2")) << id;
            ++refs;
        }
        pc += len;
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(refs, 8);
    Code_FreeTable();
}

TEST_F(LoaderTest, OlderHeaderVersionsPutTheRoomOrderWhereTheReaderLooks) {
    for (int version : {1, 7, 8, 9, 10, 11, 12, 13, 14}) {
        std::vector<uint8_t> f = Build(Game(version, "roomorder 3 1 2\n"));
        uint32_t size = 0;
        const uint32_t gen8 = FindChunk(f, "GEN8", &size);
        ASSERT_NE(gen8, 0u) << version;
        const uint32_t r = uint32_t(Header_RoomOrderOffset(version));
        EXPECT_EQ(U32(f, gen8 + r), 3u) << version;
        EXPECT_EQ(U32(f, gen8 + r + 4), 3u) << version;
        EXPECT_EQ(U32(f, gen8 + r + 12), 2u) << version;
        const uint32_t speedBytes = version > 13 ? 44 : 0; // the default runtime 2 is the newer mode
        EXPECT_EQ(size, r + 16 + speedBytes) << version;
        ASSERT_TRUE(GameData_LoadFromMemory(f)) << version << ": " << GameData_LastError();
        EXPECT_EQ(g_GameHeader.version, version);
        Script_Init();
        GameData_Free();
    }
}

TEST_F(LoaderTest, OlderOptionsAndHeaderTags) {
    std::vector<uint8_t> f = Build(Game(15, "header GEN7\n"
                                            "optnlayout old\n"
                                            "option freeze on\noption audio off\noption aborterror on\n"
                                            "optnum windowcolour 0x123456\n"
                                            "constant LIVES \"3\"\nconstant \"@@SleepMargin\" \"7\"\n"));
    ASSERT_NE(FindChunk(f, "GEN7"), 0u);
    EXPECT_EQ(FindChunk(f, "GEN8"), 0u);
    const uint32_t optn = FindChunk(f, "OPTN");
    ASSERT_NE(optn, 0u);
    EXPECT_EQ(U32(f, optn + 88), 1u);  // freeze when inactive
    EXPECT_EQ(U32(f, optn + 8), 0u);   // audio
    EXPECT_EQ(U32(f, optn + 16), 1u);  // show cursor (default on)
    EXPECT_EQ(U32(f, optn + 140), 2u); // constant count
    ASSERT_TRUE(GameData_LoadFromMemory(f)) << GameData_LastError();
    EXPECT_EQ(g_GameHeader.dataVersion, 700);
    EXPECT_TRUE(g_Options.flag[OPT_FREEZE]);
    EXPECT_TRUE(g_Options.flag[OPT_ABORTERROR]);
    EXPECT_FALSE(g_Options.flag[OPT_AUDIO]);
    EXPECT_TRUE(g_Options.flag[OPT_SHOWCURSOR]);
    EXPECT_EQ(g_Options.windowColour, 0x123456u);
    EXPECT_EQ(g_Options.sleepMargin, 7);
    ASSERT_EQ(g_Options.constantNames.size(), 1u);
    EXPECT_EQ(g_Options.constantNames[0], "LIVES");
}

// A game file may come without an options chunk: it loads, and the options keep the values they have before a load.
TEST_F(LoaderTest, AGameWithoutAnOptionsChunkLoadsWithTheDefaults) {
    std::vector<uint8_t> f;
    std::string error;
    ASSERT_TRUE(GameWriter_BuildFromText("game \"g\"\noptnlayout none\noptnum windowcolour 0x123456\n", &f, &error))
        << error;
    EXPECT_EQ(FindChunk(f, "OPTN"), 0u);
    ASSERT_TRUE(GameData_LoadFromMemory(f)) << GameData_LastError();
    EXPECT_EQ(g_Options.windowColour, 0xFFFFFFu);
    EXPECT_TRUE(g_Options.flag[OPT_SHOWCURSOR]);
    EXPECT_TRUE(g_Options.constantNames.empty());
}

TEST_F(LoaderTest, WhatTheOlderLayoutCannotCarryIsRefused) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"game \"g\"\nversion 14\ncode c\n    push.i.e 1\n    exit.i\nend\n", "has no form in the older layout"},
        {"game \"g\"\nversion 14\ncode c\n    push.d 1\n    popz.v\n    exit.i\nend\n",
         "has no form in the older layout"},
        {"game \"g\"\nversion 14\ncode c\n    push.v self.a\n    pop.v.v self.b\n    exit.i\nend\n",
         "fewer than three names"},
        {"game \"g\"\nversion 0\n", "header versions run from 1 to 255"},
        {"game \"g\"\nheader GEN9\n", "header takes GEN8, GEN7 or GENL"},
        {"game \"g\"\noptnlayout older\n", "optnlayout takes old, new or none"},
        {"game \"g\"\noptnlayout old\noption bit19 on\n", "no place in the older OPTN layout"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(c.text, &out, &error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << "\n" << error;
    }
}

TEST_F(LoaderTest, OldAndNewOpcodeNumberingsAreInverse) {
    for (unsigned old = 0; old < 32; ++old) {
        uint32_t w = (old << 24) | 0x00050000u;
        uint8_t b[4];
        std::memcpy(b, &w, 4);
        Code_TranslateOldOpcodes(b, 4);
        uint32_t now;
        std::memcpy(&now, b, 4);
        EXPECT_EQ(VM_WordIndex(now), Code_NewOpcodeOfOld(old)) << old;
        uint32_t back = 0;
        ASSERT_TRUE(Code_OldWordOfNew(now, &back)) << old;
        // Back to the same older opcode (a comparison also keeps its kind in bits 8-15, which the reader
        // overwrites with the same value), and forward again to the same word.
        EXPECT_EQ(back & ~0xFF00u, w) << old;
        std::memcpy(b, &back, 4);
        Code_TranslateOldOpcodes(b, 4);
        uint32_t again;
        std::memcpy(&again, b, 4);
        EXPECT_EQ(again, now) << old;
    }
    uint32_t dummy;
    for (unsigned now : {1u, 2u, 3u, 4u, 30u}) EXPECT_FALSE(Code_OldWordOfNew(now << 24, &dummy)) << now;
    EXPECT_FALSE(Code_OldWordOfNew((21u << 24) | (7u << 8), &dummy)); // comparison kind 7 has no opcode
}

} // namespace
