// Named constants: the built-in table, lookups, game constants and invalid names.
#include <gtest/gtest.h>

#include "value/RValue.h"
#include "vm/AssetKinds.h"
#include "vm/Constants.h"

#include <string>

namespace {

class Constants : public ::testing::Test {
protected:
    void SetUp() override { Code_Constant_Free(); }
    // Asset lookups and game constants are global as well, so they are cleared here or the next
    // test would resolve names against them.
    void TearDown() override {
        Code_Constant_Free();
        Asset_ClearKindLookups();
        Code_Constant_SetGameConstants({});
    }
    // EXPECT_NE does not stop the test, so a missing name gives a number that no table here
    // expects instead of reading through null.
    static double Real(const char* name) {
        const RValue* v = Code_Constant_Find(name);
        EXPECT_NE(v, nullptr) << name;
        return v ? v->val : -999999;
    }
};

TEST_F(Constants, BuiltinValuesFromEachGroup) {
    Code_Constant_Init(false, false);
    // Colours keep red in the lowest byte: c_orange is 255 + 160 * 256 + 64 * 65536 = 4235519.
    struct {
        const char* name;
        double value;
    } cases[] = {{"self", -1},
                 {"local", -7},
                 {"c_silver", 12632256},
                 {"c_orange", 4235519},
                 {"bm_src_alpha_sat", 11},
                 {"vk_f12", 123},
                 {"vk_numpad9", 105},
                 {"gp_axisrv", 32788},
                 {"ev_joystick1_button8", 28},
                 {"ev_joystick2_button1", 36},
                 {"ev_user15", 25},
                 {"ev_boundary_view7", 57},
                 {"ev_system_event", 75},
                 {"cr_size_nesw", -6},
                 {"cr_size_all", -22},
                 {"ef_snow", 11},
                 {"os_tvos", 20},
                 {"phy_joint_angle", 8},
                 {"phy_joint_frequency", 18},
                 {"ugc_match_ControllerBindings", 11},
                 {"buffer_text", 13},
                 {"buffer_seek_end", 2},
                 {"dll_stdcall", 1},
                 {"matrix_world", 2}};
    for (auto& c : cases) EXPECT_EQ(Real(c.name), c.value) << c.name;
    // This is pi rounded to single precision and widened again; the closer double
    // 3.141592653589793 would fail the exact comparison.
    EXPECT_EQ(Real("pi"), 3.1415927410125732);
    EXPECT_EQ(Code_Constant_Find("cr_hourglass")->val, -11);
}

TEST_F(Constants, RuntimeModeAndDllSwitchSelectEntries) {
    // The first switch trades the os_psp group for the newer event names; the second, when true,
    // leaves out the dll names.
    Code_Constant_Init(false, true);
    EXPECT_EQ(Code_Constant_Find("ev_pre_create"), nullptr);
    EXPECT_EQ(Code_Constant_Find("tf_linear"), nullptr);
    EXPECT_EQ(Code_Constant_Find("ev_gesture_tap"), nullptr);
    EXPECT_EQ(Code_Constant_Find("dll_cdecl"), nullptr);
    EXPECT_EQ(Real("os_psp"), 2);
    // os_psp has to be gone for the last check, so the table is emptied before it is filled the
    // other way.
    Code_Constant_Free();
    Code_Constant_Init(true, false);
    EXPECT_EQ(Real("ev_pre_create"), 14);
    EXPECT_EQ(Real("ev_global_gesture_rotate_end"), 76);
    EXPECT_EQ(Code_Constant_Find("os_psp"), nullptr);
}

TEST_F(Constants, CaseAndAssetRules) {
    Code_Constant_Init(false, false);
    const RValue* v = Code_Constant_FindNoCase("C_RED");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->val, 255);
    RValue r = RValue_MakeUndefined();
    // Resolve is case-sensitive, unlike FindNoCase above, and a miss still writes -1 to the
    // result.
    EXPECT_FALSE(Code_Constant_Resolve("C_RED", &r));
    EXPECT_EQ(r.val, -1);
    AssetKindLookup sprites;
    // The lookup answers -1 for other names, which lets c_blue below fall through to the
    // constants.
    sprites.find = [](const char* n) { return std::string(n) == "c_red" ? 7 : -1; };
    Asset_SetKindLookup(ASSET_SPRITE, sprites);
    EXPECT_TRUE(Code_Constant_Resolve("c_red", &r));
    EXPECT_EQ(r.val, 7); // the asset wins
    EXPECT_TRUE(Code_Constant_Resolve("c_blue", &r));
    EXPECT_EQ(r.val, 16711680);
    RValue_Free(&r);
}

TEST_F(Constants, LaterDefinitionHidesEarlier) {
    // No Init here: the table holds just these two entries. The later one wins in both lookups
    // even though its kind differs.
    Code_Constant_AddReal("twice", 1);
    Code_Constant_AddString("twice", "second");
    const RValue* v = Code_Constant_Find("twice");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(RValue_StringText(v), "second");
    EXPECT_STREQ(RValue_StringText(Code_Constant_FindNoCase("TWICE")), "second");
}

TEST_F(Constants, GameConstantsAreTrimmedAndValidated) {
    Code_Constant_SetGameConstants({" MAX_LIVES ", "speed2"});
    EXPECT_TRUE(Code_Constant_Prepare());
    EXPECT_EQ(Real("MAX_LIVES"), 0); // the value text is not used
    EXPECT_EQ(Real("speed2"), 0);
    // A leading digit, a hyphen, an empty name and one that is empty once trimmed. Preparation
    // stops at the bad name: the constant before it stays and the one after it is not reached.
    for (const char* bad : {"2fast", "has-hyphen", "", "  "}) {
        // Emptied on each pass, so that finding ok_first proves this pass added it.
        Code_Constant_Free();
        Code_Constant_SetGameConstants({"ok_first", bad, "never_added"});
        EXPECT_FALSE(Code_Constant_Prepare()) << bad;
        EXPECT_NE(Code_Constant_Find("ok_first"), nullptr);
        EXPECT_EQ(Code_Constant_Find("never_added"), nullptr);
    }
    EXPECT_TRUE(Code_Constant_IsValidName("_a1"));
    // Trimming covers only the ends; a space inside makes the name invalid.
    EXPECT_FALSE(Code_Constant_IsValidName("a b"));
}

} // namespace
