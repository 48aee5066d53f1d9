// Gamepads through a running game: virtual devices plugged, pressed, moved and unplugged between frames drive the
// gamepad built-ins the game calls every step and the system async events it receives.
#include "game_text.h"

#include <string>
#include <vector>

#include "input/Gamepad.h"
#include "input/GamepadMapping.h"
#include "platform/PlatformPad.h"

using namespace frametest;
using namespace gametext;

namespace {

int g_Frame = 0;
int g_Controller = -1, g_Stick = -1;

// t_tick(): "f N", then what the devices do before the next frame's poll.
void F_Tick(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_Frame++;
    Current().lines.push_back("f " + std::to_string(g_Frame));
    switch (g_Frame) {
    case 1: {
        PlatformVirtualPad c;
        c.name = "Virtual Controller";
        g_Controller = PlatformPad_AttachVirtual(c);
        PlatformPad_VirtualSetAxis(g_Controller, 4, -32768);
        PlatformPad_VirtualSetAxis(g_Controller, 5, -32768);
        PlatformVirtualPad s;
        s.controller = false;
        s.buttons = 14;
        s.axes = 6;
        s.hats = 1;
        s.vendor = 0x054C; // a built-in mapping line names this product
        s.product = 0x05C4;
        s.name = "Virtual Stick";
        g_Stick = PlatformPad_AttachVirtual(s);
        break;
    }
    case 2:
        PlatformPad_VirtualSetButton(g_Controller, 0, true); // A
        PlatformPad_VirtualSetButton(g_Stick, 1, true);      // the mapping's a
        break;
    case 3: PlatformPad_VirtualSetAxis(g_Controller, 1, -32768); break; // left stick up
    case 4:
        PlatformPad_VirtualSetButton(g_Controller, 0, false);
        PlatformPad_VirtualSetButton(g_Stick, 1, false);
        break;
    case 6: {
        uint16_t low = 0, high = 0;
        PlatformPad_VirtualRumble(g_Controller, &low, &high);
        Current().lines.insert(Current().lines.end() - 1, "rumble " + std::to_string(low) + " " + std::to_string(high));
        PlatformPad_DetachVirtual(g_Controller);
        PlatformPad_DetachVirtual(g_Stick);
        break;
    }
    default: break;
    }
}
void F_AsyncText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* t = DS_MapFindString(async_load, Arg_GetString(args, argc, 0));
    RValue_SetString(&result, t ? t : "?");
}
void F_AsyncReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double v = -99;
    DS_MapFindReal(async_load, Arg_GetString(args, argc, 0), &v);
    result = RValue_MakeReal(v);
}

void Register() {
    Gamepad_RegisterBuiltins();
    StandIns().inputUpdate = [] { Gamepad_Poll(); }; // the input layer is not part of this run
    Function_Add("t_tick", F_Tick, 0);
    Function_Add("t_async_text", F_AsyncText, 1);
    Function_Add("t_async_real", F_AsyncReal, 1);
}

TEST(GamepadGame, VirtualDevicesDriveTheBuiltinsAndEvents) {
    g_Frame = 0;
    GamepadMapping_ClearDatabase();
    std::string step = Call("t_tick");
    for (int pad : {0, 4}) {
        step += Show(Expr("gamepad_is_connected", {Num(pad)}));
        step += Show(Expr("gamepad_button_check_pressed", {Num(pad), Num(32769)}));
        step += Show(Expr("gamepad_button_check_released", {Num(pad), Num(32769)}));
    }
    step += Show(Expr("gamepad_axis_value", {Num(0), Num(32786)}));
    step += Call("gamepad_set_vibration", {0, 1, 0.25});
    const std::string padIndex = Expr("t_async_real", {Str("pad_index")});
    const std::string async = Show(Expr("t_async_text", {Str("event_type")})) + Show(padIndex) +
                              Show(Expr("gamepad_get_description", {padIndex})) +
                              Show(Expr("gamepad_get_guid", {padIndex}));
    std::string g = "game \"Pads\"\nroomorder 0\n";
    g += Code("create", Show(Expr("gamepad_get_device_count", {})) + Call("t_alarm", {0, 8}));
    g += Code("step", step);
    g += Code("system", async);
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step 0 step\n  event other 75 system\n"
         "  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 20, Register);
    Gamepad_ShutdownAll();
    EXPECT_EQ(Joined(r.lines),
              "12|"
              "f 1|0|0|0|0|0|0|0|"
              // frame 2: both found by the poll (the joysticks first); the events come in the async phase
              "f 2|1|0|0|1|0|0|0|"
              "gamepad discovered|4|Sony DualShock 4|4c05c405000000000000504944564944|"
              "gamepad discovered|0|XInput STANDARD GAMEPAD|none|"
              "f 3|1|1|0|1|1|0|0|"
              "f 4|1|0|0|1|0|0|-1.00|" // left stick up: -32767 / 32768
              "f 5|1|0|1|1|0|1|-1.00|"
              "rumble 65535 16383|f 6|1|0|0|1|0|0|-1.00|"
              // unplugged: lost at once, the values zeroed, the descriptions emptied
              "f 7|0|0|0|0|0|0|0|"
              "gamepad lost|4||4c05c405000000000000504944564944|"
              "gamepad lost|0||none");
    GamepadMapping_ClearDatabase();
}

} // namespace
