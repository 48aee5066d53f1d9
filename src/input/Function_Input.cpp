// Function_Input.cpp: the keyboard and mouse built-ins of the interaction family, the splash and information screens
// of older games (accepted and ignored on this platform, each clearing the input state), and the device mouse
// built-ins of the service family.
#include "input/InputInstall.h"

#include <cmath>

#include "gamedata/Header.h"
#include "input/InputEvents.h"
#include "input/InputState.h"
#include "platform/PlatformInput.h"
#include "render/RoomDraw.h"
#include "runner/RunState.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "vm/BuiltinFunction.h"

// Answers the scripts' questions about keyboard and mouse, mostly from the input state that the
// IO_ functions keep, and in a few cases straight from the platform. The check built-ins share two
// helpers that give meaning to the special "any" and "none" codes, with the wanted state passed in
// as a function. The clear built-ins handle waiting platform messages first and then wipe the
// state. The splash and information calls record settings in one shared object, and those that
// would show something also clear the input. Two init functions register the names, one for this
// general set and one for the device mouse.
SplashSettings g_SplashSettings;
// Off until a script calls device_mouse_dbclick_enable.
bool g_MouseDoubleClickEnabled = false;

namespace {

// The common signature of the built-ins. A body that does not write to result returns whatever the
// caller preset there.
#define IN_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// Key 0: no key has the state; 1: some key has it; 2..255: that key; anything else: false.
bool CheckAnyKey(int key, bool (*state)(int)) {
    // With only key 32 down, code 1 gives true, code 0 false, 32 true and 300 false. Codes 0 and 1
    // are taken by the special meanings, so neither can be asked for as a key of its own. The scan
    // covers the whole key table and stops at the first hit.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < IO_KEY_COUNT && !any; ++k) any = state(k);
        return key == 1 ? any : !any;
    }
    return key >= 2 && key <= 255 && state(key);
}

// Button 0: none of buttons 1 to 3 has the state; -1: any has it; 1..3: that button; anything else: false.
bool CheckButton(int device, int button, bool (*state)(int, int)) {
    // With only button 2 held, -1 gives true, 0 false, 2 true and 4 false. Note the argument
    // order: this function takes the device first, the state function takes the button first. The
    // device is handed on unchecked.
    if (button == 0 || button == -1) {
        bool any = false;
        for (int b = 1; b <= 3; ++b) any |= state(b, device);
        return button == -1 ? any : !any;
    }
    return button >= 1 && button <= 3 && state(button, device);
}

// The three keyboard checks differ only in the state function they pass; the bool becomes 1 or 0
// in the result.
IN_BUILTIN(F_KeyboardCheck) { RValue_SetReal(&result, CheckAnyKey(Arg_GetInt32(args, argc, 0), IO_KeyDown)); }
IN_BUILTIN(F_KeyboardCheckPressed) { RValue_SetReal(&result, CheckAnyKey(Arg_GetInt32(args, argc, 0), IO_KeyPressed)); }
IN_BUILTIN(F_KeyboardCheckReleased) {
    RValue_SetReal(&result, CheckAnyKey(Arg_GetInt32(args, argc, 0), IO_KeyReleased));
}
// Asks the platform instead of the game's own key state, so a cleared key that is still held can
// read as down. Codes 0 and 1 have no special meaning here.
IN_BUILTIN(F_KeyboardCheckDirect) { RValue_SetReal(&result, PlatformKeyboard_IsDown(Arg_GetInt32(args, argc, 0))); }

IN_BUILTIN(F_KeyboardClear) {
    const int key = Arg_GetInt32(args, argc, 0);
    Platform_ProcessMessages(); // what is already queued is cleared too
    IO_KeyClear(key);
}

IN_BUILTIN(F_KeyboardGetMap) { RValue_SetReal(&result, IO_KeyMapGet(Arg_GetInt32(args, argc, 0))); }
IN_BUILTIN(F_KeyboardSetMap) { IO_KeyMapSet(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1)); }
// Drops the whole key map, not a single entry, and so takes no key.
IN_BUILTIN(F_KeyboardUnsetMap) { IO_KeyMapReset(); }
IN_BUILTIN(F_KeyboardGetNumlock) { RValue_SetReal(&result, PlatformKeyboard_GetNumLock()); }

IN_BUILTIN(F_KeyboardSetNumlock) {
    constexpr int VK_NUMLOCK = 144;
    // Num Lock toggles on each press, so a full press and release is sent only when the current
    // state differs from the wanted one. Sending it regardless would switch the light off when a
    // script asks for on twice.
    if (Arg_GetBool(args, argc, 0) != PlatformKeyboard_GetNumLock()) {
        PlatformKeyboard_Send(VK_NUMLOCK, true);
        PlatformKeyboard_Send(VK_NUMLOCK, false);
    }
}

// Sends only the down half of a key stroke; the script has to send the up half with
// keyboard_key_release.
IN_BUILTIN(F_KeyboardKeyPress) { PlatformKeyboard_Send(Arg_GetInt32(args, argc, 0), true); }
IN_BUILTIN(F_KeyboardKeyRelease) { PlatformKeyboard_Send(Arg_GetInt32(args, argc, 0), false); }
// Stands in for features this platform does not have: the call is accepted and the result stays as
// preset.
IN_BUILTIN(F_Nothing) {}

// The plain mouse built-ins are the device ones fixed to device 0, with the same special button
// codes.
IN_BUILTIN(F_MouseCheckButton) {
    RValue_SetReal(&result, CheckButton(0, Arg_GetInt32(args, argc, 0), IO_MouseButtonDown));
}
IN_BUILTIN(F_MouseCheckButtonPressed) {
    RValue_SetReal(&result, CheckButton(0, Arg_GetInt32(args, argc, 0), IO_MouseButtonPressed));
}
IN_BUILTIN(F_MouseCheckButtonReleased) {
    RValue_SetReal(&result, CheckButton(0, Arg_GetInt32(args, argc, 0), IO_MouseButtonReleased));
}

IN_BUILTIN(F_MouseClear) {
    const int button = Arg_GetInt32(args, argc, 0);
    // Clicks still waiting in the queue are taken in first; otherwise they would show up right
    // after the clear. Button -1 clears buttons 1 to 3 one by one, any other number is passed on
    // as it is.
    Platform_ProcessMessages();
    if (button == -1)
        for (int b = 1; b <= 3; ++b) IO_MouseClear(b, 0);
    else
        IO_MouseClear(button, 0);
}

IN_BUILTIN(F_MouseWheelUp) { RValue_SetReal(&result, IO_MouseWheelUp(0)); }
IN_BUILTIN(F_MouseWheelDown) { RValue_SetReal(&result, IO_MouseWheelDown(0)); }

IN_BUILTIN(F_IoClear) {
    // Same order as the key and button clears: take in the waiting messages, then wipe everything.
    Platform_ProcessMessages();
    IO_Clear();
}

// Registered with no arguments; reads one.
IN_BUILTIN(F_MouseDbclickEnable) { g_MouseDoubleClickEnabled = Arg_GetBool(args, argc, 0); }

// ---- splash and information screens -----------------------------------------------------------------------------

IN_BUILTIN(F_ShowImage) {
    Arg_GetString(args, argc, 0);
    // The only argument kept. It lands in the same field that splash_set_fullscreen sets, so the
    // last call of either kind wins.
    g_SplashSettings.fullScreen = Arg_GetBool(args, argc, 1);
    Arg_GetInt32(args, argc, 2);
    IO_Clear();
}
IN_BUILTIN(F_ShowVideo) {
    Arg_GetString(args, argc, 0);
    g_SplashSettings.fullScreen = Arg_GetBool(args, argc, 1);
    Arg_GetBool(args, argc, 2);
    IO_Clear();
}
IN_BUILTIN(F_ShowText) {
    Arg_GetString(args, argc, 0);
    g_SplashSettings.fullScreen = Arg_GetBool(args, argc, 1);
    // Shares its field with splash_set_color.
    g_SplashSettings.colour = Arg_GetInt32(args, argc, 2);
    Arg_GetInt32(args, argc, 3);
    IO_Clear();
}
IN_BUILTIN(F_SplashShowImage) {
    // Also serves splash_show_text, which takes a string and a number as well. Both are read and
    // dropped, and the settings are left untouched.
    Arg_GetString(args, argc, 0);
    Arg_GetInt32(args, argc, 1);
    IO_Clear();
}
IN_BUILTIN(F_SplashShowVideo) {
    Arg_GetString(args, argc, 0);
    Arg_GetBool(args, argc, 1);
    IO_Clear();
}
IN_BUILTIN(F_SplashSetCaption) { g_SplashSettings.caption = Arg_GetString(args, argc, 0); }
// The splash_set_ built-ins only store a value; unlike the show calls they leave the input state
// alone.
IN_BUILTIN(F_SplashSetSize) {
    g_SplashSettings.width = Arg_GetInt32(args, argc, 0);
    g_SplashSettings.height = Arg_GetInt32(args, argc, 1);
}
IN_BUILTIN(F_SplashSetScale) { g_SplashSettings.scale = Arg_GetReal(args, argc, 0); }
IN_BUILTIN(F_SplashSetColor) { g_SplashSettings.colour = Arg_GetInt32(args, argc, 0); }

// One body for all the on/off splash settings: the template argument is a pointer to the bool
// member to set, so a new switch needs only a field and a registration.
template <bool SplashSettings::*Field>
IN_BUILTIN(F_SplashSwitch) {
    g_SplashSettings.*Field = Arg_GetBool(args, argc, 0);
}

// ---- device mouse -------------------------------------------------------------------------------------------------

bool DeviceInRange(int device) { return device >= 0 && device < IO_MOUSE_DEVICES; }

// Argument 0 is the device and argument 1 the button, with 0 and -1 meaning none and any as for
// the plain mouse.
template <bool (*State)(int, int)>
IN_BUILTIN(F_DeviceMouseCheck) {
    RValue_SetReal(&result, CheckButton(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1), State));
}
// Room coordinates; the raw pair below gives the stored device position without conversion.
IN_BUILTIN(F_DeviceMouseX) { RValue_SetReal(&result, Mouse_GetRoomX(Arg_GetInt32(args, argc, 0))); }
IN_BUILTIN(F_DeviceMouseY) { RValue_SetReal(&result, Mouse_GetRoomY(Arg_GetInt32(args, argc, 0))); }
IN_BUILTIN(F_DeviceMouseRawX) { RValue_SetReal(&result, Device_GetMouseX(Arg_GetInt32(args, argc, 0))); }
IN_BUILTIN(F_DeviceMouseRawY) { RValue_SetReal(&result, Device_GetMouseY(Arg_GetInt32(args, argc, 0))); }

// Another device leaves the result as preset.
template <bool X>
IN_BUILTIN(F_DeviceMouseToGui) {
    const int device = Arg_GetInt32(args, argc, 0);
    if (!DeviceInRange(device)) return;
    float gx, gy;
    // The conversion works on a whole point, so both axes are converted even though the template
    // argument picks one. Floor rounds downwards on the negative side too: 10.7 gives 10 and -0.5
    // gives -1.
    Display_WindowToGui(float(g_DeviceMouseX[device]), float(g_DeviceMouseY[device]), &gx, &gy);
    RValue_SetReal(&result, std::floor(X ? gx : gy));
}

// Writes a real 0, where F_Nothing would leave the preset result.
IN_BUILTIN(F_Zero) { RValue_SetReal(&result, 0); }

} // namespace

// The range check guards the position array. An unknown device reads as 0, which a caller cannot
// tell from a pointer at the window's edge.
int Device_GetMouseX(int device) { return DeviceInRange(device) ? g_DeviceMouseX[device] : 0; }
int Device_GetMouseY(int device) { return DeviceInRange(device) ? g_DeviceMouseY[device] : 0; }

void Display_WindowToGui(float x, float y, float* gx, float* gy) { GUI_WindowToGui(x, y, gx, gy); }

void InitInputFunctions() {
    Function_Add("keyboard_check", F_KeyboardCheck, 1, false);
    Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1, false);
    Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1, false);
    Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1, false);
    Function_Add("keyboard_clear", F_KeyboardClear, 1, false);
    Function_Add("keyboard_get_map", F_KeyboardGetMap, 1, false);
    Function_Add("keyboard_set_map", F_KeyboardSetMap, 2, false);
    Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0, false);
    Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0, false);
    Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1, false);
    Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1, false);
    Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1, false);
    // The header must be loaded before this runs, as it decides whether the virtual keyboard names
    // exist at all. They are bound to the empty built-in, so scripts that use them still run.
    if (g_GameHeader.newerRuntime) {
        Function_Add("keyboard_virtual_show", F_Nothing, 4, false);
        Function_Add("keyboard_virtual_hide", F_Nothing, 0, false);
        Function_Add("keyboard_virtual_status", F_Nothing, 0, false);
        Function_Add("keyboard_virtual_height", F_Nothing, 0, false);
    }
    Function_Add("mouse_check_button", F_MouseCheckButton, 1, false);
    Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1, false);
    Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1, false);
    Function_Add("mouse_clear", F_MouseClear, 1, false);
    Function_Add("mouse_wheel_up", F_MouseWheelUp, 0, false);
    Function_Add("mouse_wheel_down", F_MouseWheelDown, 0, false);
    Function_Add("io_clear", F_IoClear, 0, false);
    Function_Add("device_mouse_dbclick_enable", F_MouseDbclickEnable, 0, false);
    Function_Add("browser_input_capture", F_Nothing, 1, false);

    Function_Add("show_image", F_ShowImage, 3, false);
    Function_Add("show_video", F_ShowVideo, 3, false);
    Function_Add("show_text", F_ShowText, 4, false);
    Function_Add("splash_show_image", F_SplashShowImage, 2, false);
    Function_Add("splash_show_video", F_SplashShowVideo, 2, false);
    Function_Add("splash_show_text", F_SplashShowImage, 2, false);
    Function_Add("splash_set_caption", F_SplashSetCaption, 1, false);
    Function_Add("splash_set_size", F_SplashSetSize, 2, false);
    Function_Add("splash_set_scale", F_SplashSetScale, 1, false);
    Function_Add("splash_set_color", F_SplashSetColor, 1, false);
    Function_Add("splash_set_fullscreen", F_SplashSwitch<&SplashSettings::fullScreen>, 1, false);
    Function_Add("splash_set_border", F_SplashSwitch<&SplashSettings::border>, 1, false);
    Function_Add("splash_set_adapt", F_SplashSwitch<&SplashSettings::adapt>, 1, false);
    Function_Add("splash_set_top", F_SplashSwitch<&SplashSettings::top>, 1, false);
    Function_Add("splash_set_main", F_SplashSwitch<&SplashSettings::main>, 1, false);
    Function_Add("splash_set_cursor", F_SplashSwitch<&SplashSettings::cursor>, 1, false);
    Function_Add("splash_set_interrupt", F_SplashSwitch<&SplashSettings::interrupt>, 1, false);
    Function_Add("splash_set_stop_key", F_SplashSwitch<&SplashSettings::stopKey>, 1, false);
    Function_Add("splash_set_stop_mouse", F_SplashSwitch<&SplashSettings::stopMouse>, 1, false);
}

// Each Quib_ name is a second name for the device_ built-in bound to the same routine, so a change
// to one routine changes both. The two to_gui conversions have no Quib_ counterpart. Tilt and
// keypad queries answer 0.
void InitDeviceInputFunctions() {
    Function_Add("Quib_MouseCheckButton", F_DeviceMouseCheck<IO_MouseButtonDown>, 2, false);
    Function_Add("Quib_MouseCheckButtonPressed", F_DeviceMouseCheck<IO_MouseButtonPressed>, 2, false);
    Function_Add("Quib_MouseCheckButtonReleased", F_DeviceMouseCheck<IO_MouseButtonReleased>, 2, false);
    Function_Add("Quib_MouseX", F_DeviceMouseX, 1, false);
    Function_Add("Quib_MouseY", F_DeviceMouseY, 1, false);
    Function_Add("Quib_MouseXRaw", F_DeviceMouseRawX, 1, false);
    Function_Add("Quib_MouseYRaw", F_DeviceMouseRawY, 1, false);
    Function_Add("Quib_GetTiltX", F_Zero, 0, false);
    Function_Add("Quib_GetTiltY", F_Zero, 0, false);
    Function_Add("Quib_GetTiltZ", F_Zero, 0, false);
    Function_Add("Quib_IsKeypadOpen", F_Zero, 0, false);
    Function_Add("device_mouse_check_button", F_DeviceMouseCheck<IO_MouseButtonDown>, 2, false);
    Function_Add("device_mouse_check_button_pressed", F_DeviceMouseCheck<IO_MouseButtonPressed>, 2, false);
    Function_Add("device_mouse_check_button_released", F_DeviceMouseCheck<IO_MouseButtonReleased>, 2, false);
    Function_Add("device_mouse_x", F_DeviceMouseX, 1, false);
    Function_Add("device_mouse_y", F_DeviceMouseY, 1, false);
    Function_Add("device_mouse_raw_x", F_DeviceMouseRawX, 1, false);
    Function_Add("device_mouse_raw_y", F_DeviceMouseRawY, 1, false);
    Function_Add("device_mouse_x_to_gui", F_DeviceMouseToGui<true>, 1, false);
    Function_Add("device_mouse_y_to_gui", F_DeviceMouseToGui<false>, 1, false);
    Function_Add("device_get_tilt_x", F_Zero, 0, false);
    Function_Add("device_get_tilt_y", F_Zero, 0, false);
    Function_Add("device_get_tilt_z", F_Zero, 0, false);
    Function_Add("device_is_keypad_open", F_Zero, 0, false);
}
