// VariableNamesTest.cpp: the variable-name registry.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "value/VariableNames.h"

namespace {
class VariableNames : public ::testing::Test {
protected:
    // A registry of its own: the ids of objects made by other tests stay as they are.
    void SetUp() override {
        m_saved = Code_Variable_SwapRegistry(nullptr);
        Code_Variable_SetBuiltinLookup(
            [](const char* n) { return std::strcmp(n, "x") == 0       ? 3
                                       : std::strcmp(n, "speed") == 0 ? 12
                                                                      : -1; },
            [](int i) -> const char* { return i == 3    ? "x"
                                              : i == 12 ? "speed"
                                                        : nullptr; });
        Code_Variable_Prepare(4, 16);
    }
    void TearDown() override {
        Code_Variable_SetBuiltinLookup(nullptr, nullptr);
        Code_Variable_DestroyRegistry(Code_Variable_SwapRegistry(m_saved));
    }
    CodeVariableRegistry* m_saved = nullptr;
};
} // namespace

TEST_F(VariableNames, SlotIdsAreStableAndRegisteredOnce) {
    const int a = Code_Variable_GetSlotId("health");
    EXPECT_GE(a, VARIABLE_SLOT_BASE);
    EXPECT_EQ(Code_Variable_GetSlotId("health"), a);
    EXPECT_STREQ(Code_Variable_Name(a), "health");
    const int b = Code_Variable_GetSlotId("mana");
    EXPECT_EQ(b, a + 1);
}

TEST_F(VariableNames, FindNeverRegisters) {
    EXPECT_EQ(Code_Variable_FindSlotId("ghost"), -1);
    EXPECT_EQ(Code_Variable_FindSlotId("ghost"), -1);
    EXPECT_EQ(Code_Variable_GetSlotId("first"), VARIABLE_SLOT_BASE); // nothing took position 0
}

TEST_F(VariableNames, ResolveByScopeKind) {
    EXPECT_EQ(Code_Variable_Resolve("score", -6, 5), 1000005);
    EXPECT_STREQ(Code_Variable_Name(1000005), "score");
    EXPECT_EQ(Code_Variable_Resolve("score", -6, 9), 1000005); // already in the map
    EXPECT_EQ(Code_Variable_Resolve("x", -6, 6), 3);           // a built-in never gets an id from 100000
    EXPECT_EQ(Code_Variable_Resolve("hp", -1, 2), 100002);
    EXPECT_STREQ(Code_Variable_Name(100002), "hp");
    EXPECT_EQ(Code_Variable_FindSlotId("hp"), 100002);
    EXPECT_EQ(Code_Variable_Resolve("local_thing", -7, 4), 100004);
    EXPECT_EQ(Code_Variable_FindSlotId("local_thing"), -1);
    EXPECT_EQ(Code_Variable_Resolve("far", -5, 40), 100040); // beyond the table: in the map only
    EXPECT_STREQ(Code_Variable_Name(100040), "far");
    EXPECT_STREQ(Code_Variable_Name(12), "speed");
    EXPECT_STREQ(Code_Variable_Name(99999), "<unknown variable>");
    EXPECT_STREQ(Code_Variable_Name(5000000), "<unknown variable>");
}

TEST_F(VariableNames, OldBytecodeUsesTheInstanceNameList) {
    Code_Variable_SetBytecodeVersion(14);
    EXPECT_EQ(Code_Variable_GetId("a"), 100000);
    EXPECT_EQ(Code_Variable_GetId("b"), 100001);
    EXPECT_EQ(Code_Variable_GetId("a"), 100000);
    EXPECT_EQ(Code_Variable_GetId("speed"), 12);
    EXPECT_STREQ(Code_Variable_Name(100001), "b");
    EXPECT_STREQ(Code_Variable_Name(100002), "<unknown variable>");
}

TEST_F(VariableNames, CodeLocalsAreReadAndTruncatedSectionsRefused) {
    // Image: names at offsets 0 ("qvl_Script_a") and 13 ("i").
    const char image[] = "qvl_Script_a\0i";
    const uint32_t section[] = {1, 1, 0, 0, 13};
    ASSERT_TRUE(Code_Variable_LoadCodeLocals(reinterpret_cast<const uint8_t*>(section), sizeof section,
                                             reinterpret_cast<const uint8_t*>(image), sizeof image));
    EXPECT_EQ(Code_Variable_CodeLocalsCount(), 1);
    EXPECT_STREQ(Code_Variable_CodeLocalsName(0), "qvl_Script_a");
    EXPECT_STREQ(Code_Variable_CodeLocalsLocalName(0, 0), "i");
    const uint32_t lying[] = {1, 1000, 0};
    EXPECT_FALSE(Code_Variable_LoadCodeLocals(reinterpret_cast<const uint8_t*>(lying), sizeof lying,
                                              reinterpret_cast<const uint8_t*>(image), sizeof image));
    EXPECT_EQ(Code_Variable_CodeLocalsCount(), 1); // the earlier table stays
}

// The runtime's own property of the global object takes an id no variable of the game can have: not a free position
// inside the table, not an index below the global count (a restore writes every one), not an id placed beyond the
// table; and the position stays taken for names registered later.
TEST_F(VariableNames, IdAfterVariablesIsBeyondEveryGameVariable) {
    struct Case {
        int globals, slots, farIndex; // farIndex < 0: no variable beyond the table
        int expected;
    };
    for (const Case c : {Case{4, 16, -1, 16}, Case{40, 16, -1, 40}, Case{4, 16, 70, 71}, Case{0, 0, -1, 1}}) {
        CodeVariableRegistry* outer = Code_Variable_SwapRegistry(nullptr);
        Code_Variable_Prepare(c.globals, c.slots);
        EXPECT_EQ(Code_Variable_Resolve("g0", -5, 0), VARIABLE_SLOT_BASE);
        if (c.farIndex >= 0) Code_Variable_Resolve("far", -5, c.farIndex);
        const int id = Code_Variable_GetSlotIdAfterVariables("Container");
        EXPECT_EQ(id, VARIABLE_SLOT_BASE + c.expected) << c.globals << " " << c.slots << " " << c.farIndex;
        EXPECT_EQ(Code_Variable_GetSlotIdAfterVariables("Container"), id); // registered once
        EXPECT_EQ(Code_Variable_FindSlotId("Container"), id);
        EXPECT_STREQ(Code_Variable_Name(id), "Container");
        // Names made later fill the free positions, never the container's.
        for (int i = 0; i < c.expected + 4; ++i)
            EXPECT_NE(Code_Variable_GetSlotId(("n" + std::to_string(i)).c_str()), id);
        Code_Variable_DestroyRegistry(Code_Variable_SwapRegistry(outer));
    }
}
