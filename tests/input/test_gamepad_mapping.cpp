// The mapping database: mapping lines and their edge cases, texts with every kind of line end, lookups by GUID
// (the newest wins, other platforms never), mappings back to text, the built-in text and the start-up order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GameFolders.h"
#include "input/GamepadMapping.h"

namespace {

struct Deleter {
    void operator()(GamepadMapping* m) const { GamepadMapping_Release(m); }
};
using Owned = std::unique_ptr<GamepadMapping, Deleter>;

Owned Parse(const char* text) { return Owned(GamepadMapping_ParseString(text)); }

class GamepadMappingTest : public ::testing::Test {
protected:
    void SetUp() override { GamepadMapping_ClearDatabase(); }
    void TearDown() override { GamepadMapping_ClearDatabase(); }
};

TEST_F(GamepadMappingTest, LinesNeedTwoCommas) {
    EXPECT_EQ(Parse("0011,name only"), nullptr);
    EXPECT_EQ(Parse(""), nullptr);
    EXPECT_EQ(GamepadMapping_ParseString(nullptr), nullptr);
    Owned bare = Parse("abcd,Pad,");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->guid, "abcd");
    EXPECT_EQ(bare->name, "Pad");
    EXPECT_EQ(bare->platform, GAMEPAD_CURRENT_PLATFORM);
    for (const GamepadMappingTarget& t : bare->targets) EXPECT_EQ(t.kind, GAMEPAD_SOURCE_NONE);
    EXPECT_EQ(GamepadMapping_ToString(bare.get()), "abcd,Pad,platform:Windows,");
}

TEST_F(GamepadMappingTest, SourceValues) {
    Owned m = Parse("g,n,a:b3,leftx:a10~,dpdown:h10.4,lefty:+a2,righty:-a5,rightx:a3,guide:,nosuch:b1,START:b9,"
                    "x:b2,x:z7,y:h1");
    ASSERT_NE(m, nullptr);
    const struct {
        int target, kind, index, mask, modifiers;
    } expected[] = {
        {0, GAMEPAD_SOURCE_BUTTON, 3, -1, 0}, {16, GAMEPAD_SOURCE_AXIS, 10, -1, 4},
        {13, GAMEPAD_SOURCE_HAT, 10, 4, 0},   {17, GAMEPAD_SOURCE_AXIS, 2, -1, 1},
        {19, GAMEPAD_SOURCE_AXIS, 5, -1, 2},  {18, GAMEPAD_SOURCE_AXIS, 3, -1, 0},
        {8, GAMEPAD_SOURCE_NONE, -1, -1, 0},  {9, GAMEPAD_SOURCE_BUTTON, 9, -1, 0},
        {2, GAMEPAD_SOURCE_BUTTON, 2, -1, 0}, // "z7" logs and keeps the earlier b2
        {3, GAMEPAD_SOURCE_HAT, 1, 0, 0},     // no '.': mask 0
    };
    for (const auto& e : expected) {
        const GamepadMappingTarget& t = m->targets[e.target];
        EXPECT_EQ(t.kind, e.kind) << kGamepadTargetNames[e.target];
        EXPECT_EQ(t.index, e.index) << kGamepadTargetNames[e.target];
        EXPECT_EQ(t.mask, e.mask) << kGamepadTargetNames[e.target];
        EXPECT_EQ(t.modifiers, e.modifiers) << kGamepadTargetNames[e.target];
    }
    // Targets in target order; modifiers are not written back.
    EXPECT_EQ(GamepadMapping_ToString(m.get()),
              "g,n,platform:Windows,a:b3,x:b2,y:h1.0,start:b9,dpdown:h10.4,leftx:a10,lefty:a2,rightx:a3,righty:a5,");
    // Huge numbers stay within 32 bits.
    Owned big = Parse("g,n,a:b99999999999,b:a-3");
    EXPECT_EQ(big->targets[0].index, INT32_MAX);
    EXPECT_EQ(big->targets[1].index, -3);
}

TEST_F(GamepadMappingTest, ItemsEndAtTheFirstWithoutAColonAndPlatformsAreRead) {
    Owned m = Parse("0300000000000000,Linux Pad,a:b0,platform:Linux,b:b1,broken,x:b2");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->platform, GAMEPAD_PLATFORM_LINUX);
    EXPECT_EQ(m->targets[1].kind, GAMEPAD_SOURCE_BUTTON); // after the platform item
    EXPECT_EQ(m->targets[2].kind, GAMEPAD_SOURCE_NONE);   // after the item without ':'
    const struct {
        const char* value;
        int code;
    } platforms[] = {{"Windows", 0}, {"MAC OS X", 1}, {"android", 4}, {"linux", 6}, {"amiga", 0}, {"", 0}};
    for (const auto& p : platforms) {
        Owned q = Parse((std::string("g,n,platform:") + p.value).c_str());
        EXPECT_EQ(q->platform, p.code) << p.value;
    }
    GamepadMapping_Add(m.release());
    EXPECT_EQ(GamepadMapping_FindByGUIDText("0300000000000000"), nullptr); // never found on this platform
}

TEST_F(GamepadMappingTest, TextsWithAnyLineEndsAndTheNewestWins) {
    const std::string text = "# comment\r\n\r\naaaa,First,a:b0\r\nno commas here\n\n"
                             "bbbb,Other,a:b1\r"
                             "AAAA,Second,a:b5";
    EXPECT_EQ(GamepadMapping_ParseText(text.data(), text.size()), 3);
    EXPECT_EQ(GamepadMapping_Count(), 3);
    GamepadMapping* found = GamepadMapping_FindByGUIDText("aaaa");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Second"); // added later, matched without regard to case
    EXPECT_TRUE(found->owned);
    EXPECT_EQ(GamepadMapping_ParseText(nullptr, 10), 0);
    // A zero byte inside a line ends that line's text.
    const char withZero[] = "cccc,Zero,a:b2\0,b:b3\ndddd,After,";
    EXPECT_EQ(GamepadMapping_ParseText(withZero, sizeof withZero - 1), 2);
    EXPECT_EQ(GamepadMapping_FindByGUIDText("cccc")->targets[1].kind, GAMEPAD_SOURCE_NONE);
}

TEST_F(GamepadMappingTest, LookupByGUIDBytes) {
    const std::string line = "4c05cc09000000000000504944564944,Sony DualShock 4,a:b1";
    GamepadMapping_ParseText(line.data(), line.size());
    const uint8_t guid[16] = {0x4c, 0x05, 0xcc, 0x09, 0, 0, 0, 0, 0, 0, 'P', 'I', 'D', 'V', 'I', 'D'};
    GamepadMapping* m = GamepadMapping_FindByGUID(guid);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "Sony DualShock 4");
}

// Lines added after the database was built but before anything read it are newer than every built-in line, as they
// were when the built-in text was read at start-up: a script's mapping for a built-in GUID hides the built-in one, and
// the built-in lines keep their order behind it.
TEST_F(GamepadMappingTest, LinesAddedBeforeTheFirstReadAreNewerThanTheBuiltInOnes) {
    GameFolders folders("qv_gpmap_", "gpmap_early");
    ASSERT_TRUE(folders.ready);
    GamepadMapping_BuildDatabase();
    const std::string line = "341a3608000000000000504944564944,Added By The Game,a:b5";
    ASSERT_EQ(GamepadMapping_ParseText(line.data(), line.size()), 1);
    GamepadMapping_Add(GamepadMapping_ParseString("5555,Added Second,b:b1"));
    EXPECT_EQ(GamepadMapping_FindByGUIDText("341a3608000000000000504944564944")->name, "Added By The Game");
    EXPECT_EQ(GamepadMapping_Count(), 49);
    std::vector<std::string> names;
    for (GamepadMapping* m = GamepadMapping_Head(); m; m = m->next) names.push_back(m->name);
    ASSERT_EQ(names.size(), 49u);
    EXPECT_EQ(names[0], "Added Second");
    EXPECT_EQ(names[1], "Added By The Game");
    EXPECT_EQ(names[2], "Nintendo Switch Pro Controller"); // the built-in text's last line
    EXPECT_EQ(names[48], "Acme");                          // and its first
}

TEST_F(GamepadMappingTest, BuiltInTextAndTheStartUpOrder) {
    GameFolders folders("qv_gpmap_", "gpmap");
    ASSERT_TRUE(folders.ready);
    std::ofstream(folders.bundle / "gamecontrollerdb.txt")
        << "341a3608000000000000504944564944,From The File,a:b7,platform:Windows\n";
    setenv("SDL_GAMECONTROLLERCONFIG", "ffff0000000000000000504944564944,From The Environment,b:b4", 1);
    GamepadMapping_BuildDatabase();
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    EXPECT_EQ(GamepadMapping_Count(), 49);
    EXPECT_EQ(GamepadMapping_Head()->name, "From The Environment");
    EXPECT_EQ(GamepadMapping_FindByGUIDText("341a3608000000000000504944564944")->name, "From The File");
    GamepadMapping_BuildDatabase(); // built once
    EXPECT_EQ(GamepadMapping_Count(), 49);

    GamepadMapping_ClearDatabase();
    std::filesystem::remove(folders.bundle / "gamecontrollerdb.txt");
    GamepadMapping_BuildDatabase();
    EXPECT_EQ(GamepadMapping_Count(), 47);
    EXPECT_EQ(GamepadMapping_Head()->name, "Nintendo Switch Pro Controller"); // the last line first
    // A GUID named twice: the later line is found.
    EXPECT_EQ(GamepadMapping_FindByGUIDText("ff113133000000000000504944564944")->name, "Gembird JPD-DualForce");
    EXPECT_EQ(GamepadMapping_FindByGUIDText("79000600000000000000504944564944")->name, "NGS Phantom");
    EXPECT_EQ(GamepadMapping_ToString(GamepadMapping_FindByGUIDText("341a3608000000000000504944564944")),
              "341a3608000000000000504944564944,Afterglow PS3 Controller,platform:Windows,a:b1,b:b2,x:b0,y:b3,"
              "leftshoulder:b4,rightshoulder:b5,lefttrigger:b6,righttrigger:b7,guide:b12,start:b9,leftstick:b10,"
              "rightstick:b11,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
              "back:b8,");
    // The save area's file is read before the bundle's.
    GamepadMapping_ClearDatabase();
    std::filesystem::create_directories(folders.save);
    std::ofstream(folders.bundle / "extra.txt") << "1111,Bundle,a:b0\n";
    std::ofstream(folders.save / "extra.txt") << "1111,Save,a:b0\n2222,Save Two,a:b0\n";
    EXPECT_EQ(GamepadMapping_LoadFile("extra.txt"), 2);
    EXPECT_EQ(GamepadMapping_FindByGUIDText("1111")->name, "Save");
    EXPECT_EQ(GamepadMapping_LoadFile("missing.txt"), 0);
}

} // namespace
