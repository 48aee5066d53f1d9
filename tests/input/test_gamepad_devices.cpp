// Pads behind virtual devices (no hardware): controllers in slots 0 to 3 with their buttons, triggers, sticks and
// vibration; plain joysticks on the pool with their GUID, mapping and raw reads; plugging and unplugging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Async.h"
#include "input/Gamepad.h"
#include "input/GamepadMapping.h"
#include "platform/PlatformPad.h"

namespace {

// SDL's standard controller numbering of the virtual controllers.
enum { V_A = 0, V_B = 1, V_BACK = 4, V_START = 6, V_LSHOULDER = 9, V_DPAD_UP = 11 };
enum { V_LEFTX = 0, V_LEFTY = 1, V_RIGHTX = 2, V_RIGHTY = 3, V_TRIGGERLEFT = 4, V_TRIGGERRIGHT = 5 };

std::vector<std::string> Events() {
    static std::vector<std::string> seen;
    seen.clear();
    Async_ProcessRequests([](int subtype) {
        const char* t = DS_MapFindString(async_load, "event_type");
        double pad = -9;
        DS_MapFindReal(async_load, "pad_index", &pad);
        seen.push_back(std::to_string(subtype) + " " + (t ? t : "") + " " + std::to_string(int(pad)));
    });
    return seen;
}

class GamepadDevices : public ::testing::Test {
protected:
    void SetUp() override {
        Async_Clear();
        GamepadMapping_ClearDatabase();
        GamepadMapping_BuildDatabase();
        Gamepad_InitAll(false);
        if (!Gamepad_IsSupported()) GTEST_SKIP() << "no game-controller support";
        Events();
    }
    void TearDown() override {
        Gamepad_ShutdownAll();
        GamepadMapping_ClearDatabase();
        Async_Clear();
    }
    static int PlugController(const char* name = "Virtual Pad") {
        PlatformVirtualPad d;
        d.controller = true;
        d.name = name;
        const int h = PlatformPad_AttachVirtual(d);
        EXPECT_GE(h, 0);
        // Triggers rest at the bottom of their range.
        PlatformPad_VirtualSetAxis(h, V_TRIGGERLEFT, -32768);
        PlatformPad_VirtualSetAxis(h, V_TRIGGERRIGHT, -32768);
        return h;
    }
};

TEST_F(GamepadDevices, TableCounts) {
    EXPECT_EQ(Gamepad_Count(), 12);
    for (int i = 0; i < 12; i++) {
        ASSERT_NE(Gamepad_Get(i), nullptr);
        EXPECT_FALSE(Gamepad_Get(i)->connected);
        EXPECT_EQ(Gamepad_Get(i)->buttonCount, i < 4 ? 16 : 128);
    }
    Gamepad_ShutdownAll();
    Gamepad_InitAll(true);
    EXPECT_EQ(Gamepad_Count(), 4);
}

TEST_F(GamepadDevices, ControllerButtonsSticksTriggersAndVibration) {
    const int h = PlugController();
    Gamepad_Poll();
    EXPECT_EQ(Events(), std::vector<std::string>{"75 gamepad discovered 0"});
    GamepadPad* pad = Gamepad_Get(0);
    ASSERT_TRUE(pad->connected);
    EXPECT_EQ(pad->description, "XInput STANDARD GAMEPAD");
    EXPECT_EQ(pad->guid, ""); // controllers have none

    PlatformPad_VirtualSetButton(h, V_A, true);
    PlatformPad_VirtualSetButton(h, V_DPAD_UP, true);
    PlatformPad_VirtualSetButton(h, V_BACK, true);
    PlatformPad_VirtualSetAxis(h, V_LEFTY, -32768); // fully up
    PlatformPad_VirtualSetAxis(h, V_RIGHTX, 32767);
    PlatformPad_VirtualSetAxis(h, V_TRIGGERLEFT, 32767);
    PlatformPad_VirtualSetAxis(h, V_TRIGGERRIGHT, 32767);
    Gamepad_Poll();
    EXPECT_TRUE(pad->ButtonPressed(Gamepad_MapButton(0, 32769)));                     // gp_face1: A
    EXPECT_FALSE(pad->ButtonCheck(Gamepad_MapButton(0, 32770)));                      // gp_face2: B
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButton(0, 32777)));                       // gp_select: back
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButton(0, 32785)));                       // gp_axislh as a button: d-pad up
    EXPECT_FLOAT_EQ(pad->AxisValue(Gamepad_MapAxis(0, 32786)), -32767.0f / 32768.0f); // gp_axislv: up is negative
    EXPECT_FLOAT_EQ(pad->AxisValue(1), 32767.0f / 32768.0f);                          // raw axis 1
    EXPECT_FLOAT_EQ(pad->AxisValue(Gamepad_MapAxis(0, 32787)), 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(pad->ButtonValue(Gamepad_MapButton(0, 32775)), 255.0f / 256.0f); // gp_shoulderlb
    EXPECT_TRUE(pad->ButtonCheck(Gamepad_MapButton(0, 32776)));
    Gamepad_Poll();
    EXPECT_TRUE(pad->ButtonCheck(12));
    EXPECT_FALSE(pad->ButtonPressed(12));
    PlatformPad_VirtualSetButton(h, V_A, false);
    Gamepad_Poll();
    EXPECT_TRUE(pad->ButtonReleased(12));

    pad->vibrationLeft = 1.0f;
    pad->vibrationRight = 0.25f;
    Gamepad_Poll();
    uint16_t low = 0, high = 0;
    ASSERT_TRUE(PlatformPad_VirtualRumble(h, &low, &high));
    EXPECT_EQ(low, 65535);
    EXPECT_EQ(high, 16383);

    // An inactive window: the controller keeps its values, so no edges.
    PlatformPad_VirtualSetButton(h, V_B, true);
    Gamepad_Poll(false);
    EXPECT_FALSE(pad->ButtonCheck(13));
    Gamepad_Poll(true);
    EXPECT_TRUE(pad->ButtonPressed(13));

    PlatformPad_DetachVirtual(h);
    Gamepad_Poll();
    EXPECT_EQ(Events(), std::vector<std::string>{"75 gamepad lost 0"});
    EXPECT_FALSE(pad->connected);
    EXPECT_EQ(pad->description, "");
    EXPECT_FALSE(pad->ButtonCheck(13));
}

TEST_F(GamepadDevices, ControllersTakeTheLowestFreeSlot) {
    const int a = PlugController("one"), b = PlugController("two");
    Gamepad_Poll();
    EXPECT_EQ(Events(), (std::vector<std::string>{"75 gamepad discovered 0", "75 gamepad discovered 1"}));
    PlatformPad_DetachVirtual(a);
    Gamepad_Poll();
    const int c = PlugController("three");
    Gamepad_Poll();
    EXPECT_EQ(Events(), (std::vector<std::string>{"75 gamepad lost 0", "75 gamepad discovered 0"}));
    Gamepad_PostAllDiscovered();
    EXPECT_EQ(Events(), (std::vector<std::string>{"75 gamepad discovered 0", "75 gamepad discovered 1"}));
    PlatformPad_DetachVirtual(b);
    PlatformPad_DetachVirtual(c);
}

TEST_F(GamepadDevices, MappedJoystick) {
    // The vendor and product of a built-in line (the DualShock 4 whose triggers are axes 3 and 4).
    PlatformVirtualPad d;
    d.controller = false;
    d.buttons = 14;
    d.axes = 6;
    d.hats = 1;
    d.vendor = 0x054C;
    d.product = 0x09CC;
    d.name = "Plain Stick";
    const int h = PlatformPad_AttachVirtual(d);
    ASSERT_GE(h, 0);
    Gamepad_Poll();
    EXPECT_EQ(Events(), std::vector<std::string>{"75 gamepad discovered 4"});
    GamepadPad* pad = Gamepad_Get(4);
    EXPECT_EQ(pad->guid, "4c05cc09000000000000504944564944");
    EXPECT_EQ(pad->description, "Sony DualShock 4");
    ASSERT_NE(pad->mapping, nullptr);
    // 17 standard buttons, then the raw buttons 6, 7 and 8 that no button target names; 4 standard axes, then the
    // raw axes 3 and 4 that only the trigger buttons read.
    EXPECT_EQ(pad->buttonCount, 20);
    EXPECT_EQ(pad->axisCount, 6);
    EXPECT_EQ(pad->hatCount, 0);

    PlatformPad_VirtualSetAxis(h, 3, -32768);
    PlatformPad_VirtualSetButton(h, 1, true); // a:b1
    PlatformPad_VirtualSetHat(h, 0, PAD_HAT_UP | PAD_HAT_RIGHT);
    PlatformPad_VirtualSetAxis(h, 5, 32767); // righty:a5
    Gamepad_Poll();
    EXPECT_EQ(pad->ButtonValue(Gamepad_MapButton(4, 32775)), 0.0f); // gp_shoulderlb: lefttrigger:a3 at -1
    EXPECT_EQ(pad->ButtonValue(Gamepad_MapButton(4, 32769)), 1.0f); // gp_face1: a
    EXPECT_EQ(pad->ButtonValue(Gamepad_MapButton(4, 32781)), 1.0f); // gp_padu: h0.1
    EXPECT_EQ(pad->ButtonValue(Gamepad_MapButton(4, 32784)), 1.0f); // gp_padr: h0.2
    EXPECT_EQ(pad->ButtonValue(Gamepad_MapButton(4, 32782)), 0.0f);
    EXPECT_EQ(pad->AxisValue(Gamepad_MapAxis(4, 32788)), 1.0f); // gp_axisrv: righty, not negated
    EXPECT_EQ(pad->AxisValue(4), -1.0f);                        // raw axis 3 among the extra axes
    PlatformPad_VirtualSetAxis(h, 3, 32767);
    Gamepad_Poll();
    EXPECT_EQ(pad->ButtonValue(6), 1.0f);

    // A test mapping replaces the database's; removing it leaves the raw layout at the next poll.
    pad->SetMapping(GamepadMapping_ParseString("x,Test,a:b13"));
    EXPECT_FALSE(pad->mapping->owned);
    pad->DropMapping();
    Gamepad_Poll();
    EXPECT_EQ(pad->buttonCount, 14);
    EXPECT_EQ(pad->axisCount, 6);
    EXPECT_EQ(pad->hatCount, 1);
    EXPECT_EQ(pad->HatValue(0), PAD_HAT_UP | PAD_HAT_RIGHT);
    EXPECT_EQ(pad->ButtonValue(1), 1.0f);

    PlatformPad_DetachVirtual(h);
    Gamepad_Poll();
    EXPECT_EQ(Events(), std::vector<std::string>{"75 gamepad lost 4"});
    EXPECT_EQ(pad->description, "");
}

TEST_F(GamepadDevices, UnmappedJoysticksAndTheLimitOfEight) {
    std::vector<int> handles;
    for (int i = 0; i < 9; i++) {
        PlatformVirtualPad d;
        d.controller = false;
        d.buttons = 3 + i;
        d.axes = 12; // more than the eight a joystick reads
        d.vendor = 0x1234;
        d.product = uint16_t(0x100 + i);
        d.name = "Stick";
        handles.push_back(PlatformPad_AttachVirtual(d));
    }
    Gamepad_Poll();
    const auto events = Events();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events.front(), "75 gamepad discovered 4");
    EXPECT_EQ(events.back(), "75 gamepad discovered 11");
    GamepadPad* first = Gamepad_Get(4);
    EXPECT_EQ(first->mapping, nullptr);
    EXPECT_EQ(first->description, "Stick");
    EXPECT_EQ(first->guid, "34120001000000000000504944564944");
    EXPECT_EQ(first->buttonCount, 3);
    EXPECT_EQ(first->axisCount, 8);
    // Unplugging the first frees its pad; a device plugged later takes it.
    PlatformPad_DetachVirtual(handles[0]);
    Gamepad_Poll();
    PlatformVirtualPad d;
    d.controller = false;
    d.buttons = 2;
    d.name = "Late";
    const int late = PlatformPad_AttachVirtual(d);
    Gamepad_Poll();
    EXPECT_EQ(Events(), (std::vector<std::string>{"75 gamepad lost 4", "75 gamepad discovered 4"}));
    EXPECT_EQ(Gamepad_Get(4)->description, "Late");
    for (int h : handles) PlatformPad_DetachVirtual(h);
    PlatformPad_DetachVirtual(late);
}

// The table is made at registration; the platform's pads start on the first use, which then finds the devices
// already attached.
TEST(GamepadStart, PadsStartOnFirstUse) {
    Async_Clear();
    Gamepad_InitAll(false);
    EXPECT_FALSE(PlatformPad_Started());
    EXPECT_EQ(Gamepad_Count(), 12);
    Gamepad_ShutdownAll();
    EXPECT_FALSE(PlatformPad_Started());

    const std::pair<const char*, void (*)()> uses[] = {
        {"poll", [] { Gamepad_Poll(); }},
        {"support query", [] { Gamepad_IsSupported(); }},
        {"support message", [] { Gamepad_CheckSupport(); }},
    };
    for (const auto& [what, use] : uses) {
        Gamepad_InitAll(false);
        EXPECT_FALSE(PlatformPad_Started()) << what;
        use();
        if (!Gamepad_IsSupported()) GTEST_SKIP() << "no game-controller support";
        EXPECT_TRUE(PlatformPad_Started()) << what;
        Gamepad_ShutdownAll();
        EXPECT_FALSE(PlatformPad_Started()) << what;
    }

    // A controller attached before the first use: connected by it, its discovery posted.
    ASSERT_TRUE(PlatformPad_Start());
    PlatformVirtualPad d;
    d.controller = true;
    d.name = "Early Pad";
    const int h = PlatformPad_AttachVirtual(d);
    ASSERT_GE(h, 0);
    Gamepad_InitAll(false);
    EXPECT_FALSE(Gamepad_Get(0)->connected);
    EXPECT_TRUE(Gamepad_IsSupported());
    EXPECT_TRUE(Gamepad_Get(0)->connected);
    EXPECT_EQ(Events(), std::vector<std::string>{"75 gamepad discovered 0"});
    PlatformPad_DetachVirtual(h);
    Gamepad_ShutdownAll();
    EXPECT_FALSE(PlatformPad_Started());
    Async_Clear();
}

} // namespace
