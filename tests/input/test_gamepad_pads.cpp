// Pads: the readers' dead zone, threshold and half-axis sources, codes outside a pad's counts, the connection
// events and what a disconnection clears; the gp_* translation of both pad kinds.
#include <gtest/gtest.h>

#include <string>

#include "foundation/Async.h"
#include "input/Gamepad.h"

namespace {

// Drives the gamepad code without hardware. The reader tests write raw values straight into a
// pad's arrays, while the edge tests push frames through SetState, because pressed and released
// come from comparing one frame with the one before. The connection test enters a pad in the
// global table, flips its connected state and reads the posted async events back through
// TakeEvents. The last tests check pure lookups: gp_* codes to raw codes, and ids to GUID text.
struct Posted {
    std::string type;
    // Starts at a value no event here carries: -1 is already the index posted for a pad outside
    // the table.
    double pad = -2;
};

// The connection events posted so far, in order (the async list emptied).
std::vector<Posted> TakeEvents() {
    // Static so that the lambda can reach it with an empty capture list. Callers get a copy, so a
    // later call does not disturb events taken earlier.
    static std::vector<Posted> seen;
    seen.clear();
    Async_ProcessRequests([](int subtype) {
        if (subtype != 75) return;
        Posted p;
        const char* t = DS_MapFindString(async_load, "event_type");
        p.type = t ? t : "";
        DS_MapFindReal(async_load, "pad_index", &p.pad);
        seen.push_back(p);
    });
    return seen;
}

TEST(GamepadPad, AxisDeadZone) {
    GamepadPad pad(16, 4);
    pad.axisDeadzone = 0.2f;
    // Past the dead zone the remaining range is stretched back to 0..1: 0.6 reads (0.6 - 0.2) / (1
    // - 0.2) = 0.5. A value exactly on the edge, 0.2, still reads 0.
    const struct {
        float raw, read;
    } cases[] = {{0.6f, 0.5f}, {-0.1f, 0.0f}, {1.0f, 1.0f}, {-0.6f, -0.5f}, {0.2f, 0.0f}};
    for (const auto& c : cases) {
        pad.axisCurrent[0] = c.raw;
        EXPECT_NEAR(pad.AxisValue(0), c.read, 1e-6) << c.raw;
        EXPECT_NEAR(pad.AxisValue(0x8000), -c.read, 1e-6) << c.raw; // negated
    }
    // A dead zone of 1 leaves no range to stretch, and (1 - 1) / (1 - 1) would be undefined. Full
    // deflection must still read 1 and anything less 0.
    pad.axisDeadzone = 1.0f;
    pad.axisCurrent[1] = 1.0f;
    EXPECT_EQ(pad.AxisValue(1), 1.0f);
    pad.axisCurrent[1] = 0.5f;
    EXPECT_EQ(pad.AxisValue(1), 0.0f);
    pad.axisDeadzone = 0.0f;
    pad.axisCurrent[2] = -0.3f;
    EXPECT_FLOAT_EQ(pad.AxisValue(2), -0.3f);
}

TEST(GamepadPad, HalfAxisSourcesAndButtonsAsAxes) {
    GamepadPad pad(16, 4);
    pad.axisDeadzone = 0.1f;
    pad.axisCurrent[2] = -0.05f;
    EXPECT_EQ(pad.ButtonValue(0x1000 | 2), 0.0f);
    EXPECT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 2), 0.0f);
    // Outside the dead zone a half axis gives the raw 0.3, not the stretched (0.3 - 0.1) / 0.9 =
    // 0.22 that AxisValue's rule would give. Bit 0x2000 selects the negative half and returns it
    // as a positive number.
    pad.axisCurrent[2] = 0.3f;
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 2), 0.3f);
    EXPECT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 2), 0.0f);
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0x4000 | 2), 0.3f); // bit 0x4000 is ignored
    pad.axisCurrent[2] = -0.7f;
    EXPECT_FLOAT_EQ(pad.ButtonValue(0x1000 | 0x2000 | 2), 0.7f);
    // A button read as an axis: no dead zone.
    pad.buttonCurrent[5] = 0.05f;
    EXPECT_FLOAT_EQ(pad.AxisValue(0x1000 | 5), 0.05f);
}

TEST(GamepadPad, CodesOutsideTheCountsReadZero) {
    GamepadPad pad(16, 4);
    // Filling the arrays with ones makes a code that wrongly lands on a real slot show up as
    // nonzero.
    for (float& b : pad.buttonCurrent) b = 1;
    for (float& a : pad.axisCurrent) a = 1;
    // The limit applies to the index left after the flag bits: 16 is one past the last button, and
    // 0x1000 | 4 is one past the last axis.
    for (int code : {-1, 16, 99, 0x0FFF, 0x1000 | 4, 0x1000 | 0x2000 | 77, 0x7FFFFFFF}) {
        EXPECT_EQ(pad.ButtonValue(code), 0.0f) << code;
        EXPECT_FALSE(pad.ButtonCheck(code)) << code;
    }
    for (int code : {-5, 4, 0x8000 | 4, 0x1000 | 16, 0x0FFF}) EXPECT_EQ(pad.AxisValue(code), 0.0f) << code;
    EXPECT_EQ(pad.HatValue(0), 0);
    EXPECT_EQ(pad.HatValue(-1), 0);
}

TEST(GamepadPad, TriggerAtHalfIsPressedOnlyInItsFirstFrame) {
    GamepadPad pad(16, 4);
    float buttons[16] = {};
    // An all-up frame first, so that the next one holds a real up-to-down change.
    pad.SetState(buttons, nullptr);
    buttons[10] = 128.0f / 256.0f;
    pad.SetState(buttons, nullptr);
    EXPECT_TRUE(pad.ButtonCheck(10));
    EXPECT_TRUE(pad.ButtonPressed(10));
    pad.SetState(buttons, nullptr);
    EXPECT_TRUE(pad.ButtonCheck(10));
    EXPECT_FALSE(pad.ButtonPressed(10));
    // 127/256 is just under one half, so the button counts as up. The frame before had it down,
    // which makes this the released edge.
    buttons[10] = 127.0f / 256.0f;
    pad.SetState(buttons, nullptr);
    EXPECT_TRUE(pad.ButtonReleased(10));
}

TEST(GamepadPad, ResizeKeepsValuesUpToTheNewCount) {
    GamepadPad pad(4, 2);
    pad.buttonCurrent = {1, 0, 1, 1};
    pad.axisCurrent = {0.5f, -0.5f};
    // Buttons grow from 4 to 6 and the new ones read 0; axes shrink from 2 to 1 and the first
    // keeps its value.
    pad.Resize(6, 1, 2);
    EXPECT_EQ(pad.buttonCount, 6);
    EXPECT_EQ(pad.buttonCurrent[2], 1.0f);
    EXPECT_EQ(pad.buttonCurrent[5], 0.0f);
    EXPECT_EQ(pad.axisCount, 1);
    EXPECT_EQ(pad.axisCurrent[0], 0.5f);
    EXPECT_EQ(pad.hatCount, 2);
    // A longer description is cut to 511 characters.
    pad.SetDescription(std::string(600, 'd').c_str());
    EXPECT_EQ(pad.description.size(), 511u);
}

TEST(GamepadTable, ConnectionEventsAndTheClearingOfALostPad) {
    // Events left by earlier tests would upset the exact counts below.
    Async_Clear();
    Gamepad_SetCount(3);
    GamepadPad pad(16, 4);
    // Entered before connecting, since the event's pad_index is the pad's place in the table.
    Gamepad_SetEntry(2, &pad);
    GamepadDevice_SetConnected(&pad, true);
    GamepadDevice_SetConnected(&pad, true); // no change: no event
    float buttons[16] = {};
    buttons[12] = 1;
    pad.SetState(buttons, nullptr);
    // The second identical frame makes the button down in both the current and the previous state.
    // Clearing only the current one on disconnection would then show up as a released edge.
    pad.SetState(buttons, nullptr);
    EXPECT_TRUE(pad.ButtonCheck(12));
    GamepadDevice_SetConnected(&pad, false);
    // Held at the moment of loss: released at once, with no released edge.
    EXPECT_FALSE(pad.ButtonCheck(12));
    EXPECT_FALSE(pad.ButtonReleased(12));
    Gamepad_PostAllDiscovered(); // nothing connected
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "gamepad discovered");
    EXPECT_EQ(events[0].pad, 2);
    EXPECT_EQ(events[1].type, "gamepad lost");
    GamepadPad outside(1, 1);
    GamepadDevice_SetConnected(&outside, true);
    const auto more = TakeEvents();
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].pad, -1); // not in the table
    // The table holds a pointer to a local pad, so the entry has to go before the pad does.
    Gamepad_SetEntry(2, nullptr);
    Gamepad_SetCount(0);
}

TEST(GamepadTranslation, ControllersAndJoysticks) {
    Gamepad_SetCount(0);
    // Pads 0 and 4 stand for the two kinds, and the same code differs between them: 32775 is
    // button 10 on pad 0 but 6 on pad 4. An unknown code such as 40000 becomes 0 on pad 0 and
    // passes through unchanged on pad 4.
    const struct {
        int pad, code, button;
    } buttons[] = {
        {0, 32769, 12},      {0, 32772, 15},    {0, 32775, 10}, {0, 32777, 5}, {0, 32778, 4},
        {0, 32781, 0},       {0, 32784, 3},     {0, 32785, 0},  {0, 40000, 0}, {0, 7, 7},
        {0, 0x1003, 0x1003}, {4, 32769, 0},     {4, 32775, 6},  {4, 32778, 9}, {4, 32779, 10},
        {4, 32784, 15},      {4, 40000, 40000}, {4, 32777, 8}, // no pad at 4 (so no mapping): the raw button 8
    };
    for (const auto& c : buttons) EXPECT_EQ(Gamepad_MapButton(c.pad, c.code), c.button) << c.pad << " " << c.code;
    // On pad 0 axes 1 and 3 come back with the negating bit 0x8000; on pad 4 they are plain.
    const struct {
        int pad, code, axis;
    } axes[] = {{0, 32785, 0}, {0, 32786, 0x8001}, {0, 32787, 2}, {0, 32788, 0x8003}, {0, 32769, 0},
                {4, 32785, 0}, {4, 32786, 1},      {4, 32788, 3}, {4, 32769, 32769},  {1, 3, 3}};
    for (const auto& c : axes) EXPECT_EQ(Gamepad_MapAxis(c.pad, c.code), c.axis) << c.pad << " " << c.code;
}

TEST(GamepadGUID, ProductFormAndDescriptions) {
    uint8_t g[16];
    // The ids are stored low byte first, so 0x054C appears as 4c05 and 0x09CC as cc09.
    Gamepad_ProductGUID(0x054C, 0x09CC, g);
    GamepadPad pad(1, 1);
    pad.SetGUID(g);
    EXPECT_EQ(pad.guid, "4c05cc09000000000000504944564944");
    EXPECT_STREQ(Gamepad_ControllerDescription(1), "XInput STANDARD GAMEPAD");
    EXPECT_STREQ(Gamepad_ControllerDescription(6), "XInput GUITAR");
    // Types without a name of their own, 0 and 99 here, share the generic text.
    EXPECT_STREQ(Gamepad_ControllerDescription(0), "XInput device");
    EXPECT_STREQ(Gamepad_ControllerDescription(99), "XInput device");
}

} // namespace
