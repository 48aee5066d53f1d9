// The two joysticks of older games through a running game: virtual plain joysticks moved and pressed between frames
// raise the joystick subtypes of the mouse event on the objects that have them, for the first and second device.
#include "game_text.h"

#include <string>

#include "input/Gamepad.h"
#include "input/InputEvents.h"
#include "platform/PlatformPad.h"

using namespace frametest;

namespace {

int g_Frame = 0;
int g_First = -1, g_Second = -1;

PlatformVirtualPad Stick(const char* name) {
    PlatformVirtualPad s;
    s.controller = false;
    s.buttons = 10;
    s.axes = 2;
    s.name = name;
    return s;
}

// t_tick(): "f N", then what the devices do before the next frame's poll.
void F_Tick(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_Frame++;
    Current().lines.push_back("f " + std::to_string(g_Frame));
    switch (g_Frame) {
    case 1: g_First = PlatformPad_AttachVirtual(Stick("Stick One")); break;
    case 2:
        PlatformPad_VirtualSetAxis(g_First, 0, -32768); // left
        PlatformPad_VirtualSetAxis(g_First, 1, 32767);  // down
        PlatformPad_VirtualSetButton(g_First, 1, true); // button 2
        break;
    case 3:
        PlatformPad_VirtualSetAxis(g_First, 0, 12000);  // 44,768: right
        PlatformPad_VirtualSetAxis(g_First, 1, -12769); // 19,999: up
        PlatformPad_VirtualSetButton(g_First, 1, false);
        PlatformPad_VirtualSetButton(g_First, 7, true); // button 8
        PlatformPad_VirtualSetButton(g_First, 8, true); // a ninth button raises nothing
        g_Second = PlatformPad_AttachVirtual(Stick("Stick Two"));
        break;
    case 4:
        PlatformPad_VirtualSetAxis(g_First, 0, 11231); // 43,999: inside the dead band
        PlatformPad_VirtualSetAxis(g_First, 1, 0);
        PlatformPad_VirtualSetButton(g_First, 7, false);
        PlatformPad_VirtualSetButton(g_First, 8, false);
        PlatformPad_VirtualSetAxis(g_Second, 0, 32767);  // right
        PlatformPad_VirtualSetButton(g_Second, 0, true); // button 1
        break;
    case 5:
        PlatformPad_DetachVirtual(g_First);
        PlatformPad_DetachVirtual(g_Second);
        break;
    default: break;
    }
}

void Register() {
    Gamepad_InitAll(false, true);
    StandIns().inputUpdate = [] { Gamepad_Poll(); }; // the input layer is not part of this run
    StandIns().handleJoystick = Run_HandleJoystick;
    Function_Add("t_tick", F_Tick, 0);
}

std::string Joystick(const char* name, int subtype) {
    return "  event mouse " + std::to_string(subtype) + " " + name + "\n";
}

// A game without joystick events never starts the pads for them.
TEST(LegacyJoystick, AGameWithoutJoystickEventsLeavesThePadsAlone) {
    g_Frame = 0;
    Run_ResetJoystick();
    std::string g = "game \"NoSticks\"\nroomorder 0\n";
    g += Code("step", Say("step"));
    g += Code("alarm", Call("game_end"));
    g += Code("create", Call("t_alarm", {0, 3}));
    g += "object obj\n  event create create\n  event step 0 step\n  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    // SDL keeps its pad subsystem once a virtual device has started it, so this runs before the other game here.
    const bool startedBefore = PlatformPad_Started();
    RunResult r = RunGame(g, 10, [] {
        Gamepad_InitAll(false, true);
        StandIns().inputUpdate = [] {}; // no pad poll: only the joystick phase could start the pads
        StandIns().handleJoystick = Run_HandleJoystick;
    });
    EXPECT_EQ(PlatformPad_Started(), startedBefore);
    Gamepad_ShutdownAll();
    EXPECT_EQ(Joined(r.lines), "step|step");
}

TEST(LegacyJoystick, AxesAndButtonsOfTheFirstTwoDevicesRaiseTheirEvents) {
    g_Frame = 0;
    Run_ResetJoystick();
    std::string g = "game \"Sticks\"\nroomorder 0\n";
    g += Code("step", Call("t_tick"));
    g += Code("alarm", Call("game_end"));
    g += Code("create", Call("t_alarm", {0, 7}));
    const struct {
        const char* name;
        int subtype;
    } events[] = {{"j1_left", 16}, {"j1_right", 17}, {"j1_up", 18},   {"j1_down", 19},  {"j1_b1", 21},
                  {"j1_b2", 22},   {"j1_b8", 28},    {"j2_left", 31}, {"j2_right", 32}, {"j2_b1", 36}};
    std::string obj = "object obj\n  event create create\n  event step 0 step\n  event alarm 0 alarm\n";
    for (const auto& e : events) {
        g += Code(e.name, Say(e.name));
        obj += Joystick(e.name, e.subtype);
    }
    g += obj + "end\nroom rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 20, Register);
    Gamepad_ShutdownAll();
    // Each frame's joystick phase runs before its step: the state set in step N is seen in frame N + 1.
    EXPECT_EQ(Joined(r.lines), "f 1|f 2|j1_left|j1_down|j1_b2|f 3|j1_right|j1_up|j1_b8|f 4|j2_right|j2_b1|f 5|f 6");
}

} // namespace
