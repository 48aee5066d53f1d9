// Function_Gamepad.cpp: the gamepad_* built-ins, their registrar (which also builds the mapping database and the
// pad table) and the frame loop's places for the pads.
#include <string>

#include "foundation/Console.h"
#include "gamedata/Header.h"
#include "input/Gamepad.h"
#include "input/GamepadMapping.h"
#include "input/InputInstall.h"
#include "input/InputUpdate.h"
#include "runner/CommandLine.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

namespace {

// Gives scripts the gamepad_* built-ins. Each one is registered through the Started wrapper, which
// starts the platform's pads before the body runs; the body then turns argument 0 into a pad
// pointer and reads or changes that pad. An index without a pad yields null, and in that case a
// built-in leaves its result as preset unless it has an answer of its own for it. Button and axis
// codes pass through the pad's mapping before the pad is asked, while hats go straight to it. The
// registrar adds the names, then builds the mapping database, then sets up the pad table.
#define GP_FN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// Null when the index has no pad, so callers must test before use.
GamepadPad* PadArg(const RValue* args, int argc) { return Gamepad_Get(Arg_GetInt32(args, argc, 0)); }

// The pad of a built-in that reads or drives pads: the one-time support message first.
GamepadPad* DrivenPad(const RValue* args, int argc) {
    // Comes ahead of the lookup, so the check is made even when the index turns out to have no
    // pad.
    Gamepad_CheckSupport();
    return PadArg(args, argc);
}

GP_FN(F_IsSupported) { RValue_SetReal(&result, Gamepad_IsSupported() ? 1 : 0); }
GP_FN(F_GetDeviceCount) { RValue_SetReal(&result, Gamepad_Count()); }
// Two kinds of no: a known pad that is unplugged gives 0, an index without a pad leaves the result
// as preset.
GP_FN(F_IsConnected) {
    if (GamepadPad* p = PadArg(args, argc)) RValue_SetReal(&result, p->connected ? 1 : 0);
}
GP_FN(F_GetDescription) {
    if (GamepadPad* p = PadArg(args, argc)) RValue_SetString(&result, p->description.c_str());
}
// Unlike the dead zone getter, an index without a pad gives 0 here.
GP_FN(F_GetButtonThreshold) {
    GamepadPad* p = PadArg(args, argc);
    RValue_SetReal(&result, p ? p->buttonThreshold : 0);
}
// Accepts 0 to 1 with both ends included, so 1 is stored and 1.5 is an error. The pad test comes
// first: with a bad index even 1.5 raises nothing. The value is narrowed to float, so 0.1 reads
// back as about 0.1000000015.
GP_FN(F_SetButtonThreshold) {
    GamepadPad* p = PadArg(args, argc);
    const double v = Arg_GetReal(args, argc, 1);
    if (!p) return;
    if (v < 0 || v > 1) Runtime_Error("Button threshold is outside the accepted range");
    p->buttonThreshold = float(v);
    RValue_SetReal(&result, 0);
}
GP_FN(F_GetAxisDeadzone) {
    if (GamepadPad* p = PadArg(args, argc)) RValue_SetReal(&result, p->axisDeadzone);
}
// Same order and range as the button threshold: arguments, pad test, range check, store, then 0 as
// the result.
GP_FN(F_SetAxisDeadzone) {
    GamepadPad* p = PadArg(args, argc);
    const double v = Arg_GetReal(args, argc, 1);
    if (!p) return;
    if (v < 0 || v > 1) Runtime_Error("Axis dead zone is outside the accepted range");
    p->axisDeadzone = float(v);
    RValue_SetReal(&result, 0);
}
// The three counts report 0 for an unplugged pad, whatever number the pad object still holds.
GP_FN(F_ButtonCount) {
    if (GamepadPad* p = PadArg(args, argc)) RValue_SetReal(&result, p->connected ? p->buttonCount : 0);
}
GP_FN(F_AxisCount) {
    if (GamepadPad* p = PadArg(args, argc)) RValue_SetReal(&result, p->connected ? p->axisCount : 0);
}
GP_FN(F_HatCount) {
    if (GamepadPad* p = PadArg(args, argc)) RValue_SetReal(&result, p->connected ? p->hatCount : 0);
}

// One body for held, pressed and released; the template argument is the GamepadPad method that
// does the test. Argument 0 is read a second time because the mapping call wants the device
// number, not the pad pointer.
template <bool (GamepadPad::*Test)(int) const>
GP_FN(F_ButtonTest) {
    GamepadPad* p = DrivenPad(args, argc);
    const int code = Arg_GetInt32(args, argc, 1);
    if (p) RValue_SetReal(&result, (p->*Test)(Gamepad_MapButton(Arg_GetInt32(args, argc, 0), code)) ? 1 : 0);
}
GP_FN(F_ButtonValue) {
    GamepadPad* p = DrivenPad(args, argc);
    const int code = Arg_GetInt32(args, argc, 1);
    if (p) RValue_SetReal(&result, p->ButtonValue(Gamepad_MapButton(Arg_GetInt32(args, argc, 0), code)));
}
// Same path as the button value, but the code is translated by the axis half of the mapping.
GP_FN(F_AxisValue) {
    GamepadPad* p = DrivenPad(args, argc);
    const int code = Arg_GetInt32(args, argc, 1);
    if (p) RValue_SetReal(&result, p->AxisValue(Gamepad_MapAxis(Arg_GetInt32(args, argc, 0), code)));
}
// No mapping step here: the hat number goes to the pad as the script gave it.
GP_FN(F_HatValue) {
    GamepadPad* p = DrivenPad(args, argc);
    const int hat = Arg_GetInt32(args, argc, 1);
    if (p) RValue_SetReal(&result, p->HatValue(hat));
}
GP_FN(F_RemoveMapping) {
    if (GamepadPad* p = PadArg(args, argc)) p->DropMapping();
}
// Sets the mapping on this one pad only; the shared database is left alone, unlike when a mapping
// is added from a string.
GP_FN(F_TestMapping) {
    GamepadPad* p = PadArg(args, argc);
    const char* text = Arg_GetString(args, argc, 1);
    if (p) p->SetMapping(GamepadMapping_ParseString(text)); // an unparsable text leaves no mapping
}
// Writes a string in every case: a message for a bad index, another for a pad without mapping,
// otherwise the mapping in text form.
GP_FN(F_GetMapping) {
    GamepadPad* p = PadArg(args, argc);
    if (!p)
        RValue_SetString(&result, "device index out of range");
    else if (!p->mapping)
        RValue_SetString(&result, "no mapping");
    else
        RValue_SetString(&result, GamepadMapping_ToString(p->mapping).c_str());
}
GP_FN(F_GetGUID) {
    GamepadPad* p = PadArg(args, argc);
    if (!p)
        RValue_SetString(&result, "device index out of range");
    else
        RValue_SetString(&result, p->guid.empty() ? "none" : p->guid.c_str());
}
// Only stores the two strengths on the pad. Values outside 0 to 1 are pulled to the nearer end
// instead of raising an error: 1.5 becomes 1, -0.2 becomes 0 and 0.4 stays.
GP_FN(F_SetVibration) {
    GamepadPad* p = DrivenPad(args, argc);
    const double left = Arg_GetReal(args, argc, 1), right = Arg_GetReal(args, argc, 2);
    if (!p) return;
    auto clamp01 = [](double v) { return float(v < 0 ? 0 : (v > 1 ? 1 : v)); };
    p->vibrationLeft = clamp01(left);
    p->vibrationRight = clamp01(right);
    RValue_SetReal(&result, 0);
}
// The result stays as preset whether or not the text parses; a failure shows only on the console.
// The null test keeps a null pointer from reaching %s.
GP_FN(F_AddMappingFromString) {
    const char* text = Arg_GetString(args, argc, 0);
    if (GamepadMapping* m = GamepadMapping_ParseString(text))
        GamepadMapping_Add(m);
    else
        DebugConsole->Output("Unable to parse mapping string - %s\n", text ? text : "");
}
GP_FN(F_AddMappingFromFile) { RValue_SetReal(&result, GamepadMapping_LoadFile(Arg_GetString(args, argc, 0))); }
GP_FN(F_GetHardwareMappings) {
    std::string all;
    // One mapping per line, each ending in a newline, in list order; an empty database gives an
    // empty string.
    for (GamepadMapping* m = GamepadMapping_Head(); m; m = m->next) all += GamepadMapping_ToString(m) + "\n";
    RValue_SetString(&result, all.c_str());
}
// The colour is read and dropped; a valid pad just gets 0 back.
GP_FN(F_SetColour) {
    GamepadPad* p = DrivenPad(args, argc);
    Arg_GetInt32(args, argc, 1);
    if (p) RValue_SetReal(&result, 0);
}
// No pad has options on this platform: every set and get fails.
GP_FN(F_SetOption) {
    GamepadPad* p = DrivenPad(args, argc);
    if (!p) return;
    // The option name may be missing, so argc is checked before args[1] is touched, and a null
    // name prints as empty text.
    const char* name = argc > 1 ? RValue_StringText(&args[1]) : nullptr;
    RValue_Free(&result);
    result = RValue_MakeBool(false);
    DebugConsole->Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", Arg_GetInt32(args, argc, 0));
}
GP_FN(F_GetOption) {
    GamepadPad* p = DrivenPad(args, argc);
    if (!p) return;
    const char* name = argc > 1 ? RValue_StringText(&args[1]) : nullptr;
    // The old result is released before the assignment replaces it. A failed get answers
    // undefined, where a failed set answers false.
    RValue_Free(&result);
    result = RValue_MakeUndefined();
    DebugConsole->Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", Arg_GetInt32(args, argc, 0));
}
#undef GP_FN

// Every gamepad built-in starts the platform's pads first, so that it sees the devices attached at start.
template <TRoutine F>
void Started(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Runs on every call, ahead of the body, so the body's pad lookup comes after the start.
    Gamepad_EnsureStarted();
    F(result, self, other, argc, args);
}

} // namespace

// A new built-in has to be wrapped in Started here too, or it would run without the start step.
void Gamepad_RegisterBuiltins() {
    Function_Add("gamepad_is_supported", Started<F_IsSupported>, 0);
    Function_Add("gamepad_get_device_count", Started<F_GetDeviceCount>, 0);
    Function_Add("gamepad_is_connected", Started<F_IsConnected>, 1);
    Function_Add("gamepad_get_description", Started<F_GetDescription>, 1);
    Function_Add("gamepad_get_button_threshold", Started<F_GetButtonThreshold>, 1);
    Function_Add("gamepad_set_button_threshold", Started<F_SetButtonThreshold>, 2);
    Function_Add("gamepad_get_axis_deadzone", Started<F_GetAxisDeadzone>, 1);
    Function_Add("gamepad_set_axis_deadzone", Started<F_SetAxisDeadzone>, 2);
    Function_Add("gamepad_button_count", Started<F_ButtonCount>, 1);
    Function_Add("gamepad_button_check", Started<F_ButtonTest<&GamepadPad::ButtonCheck>>, 2);
    Function_Add("gamepad_button_check_pressed", Started<F_ButtonTest<&GamepadPad::ButtonPressed>>, 2);
    Function_Add("gamepad_button_check_released", Started<F_ButtonTest<&GamepadPad::ButtonReleased>>, 2);
    Function_Add("gamepad_button_value", Started<F_ButtonValue>, 2);
    Function_Add("gamepad_axis_count", Started<F_AxisCount>, 1);
    Function_Add("gamepad_axis_value", Started<F_AxisValue>, 2);
    Function_Add("gamepad_hat_value", Started<F_HatValue>, 2);
    Function_Add("gamepad_hat_count", Started<F_HatCount>, 1);
    Function_Add("gamepad_remove_mapping", Started<F_RemoveMapping>, 1);
    Function_Add("gamepad_test_mapping", Started<F_TestMapping>, 2);
    Function_Add("gamepad_get_mapping", Started<F_GetMapping>, 1);
    Function_Add("gamepad_get_guid", Started<F_GetGUID>, 1);
    Function_Add("gamepad_set_vibration", Started<F_SetVibration>, 3);
    Function_Add("gamepad_add_hardware_mapping_from_string", Started<F_AddMappingFromString>, 1);
    Function_Add("gamepad_add_hardware_mapping_from_file", Started<F_AddMappingFromFile>, 1);
    Function_Add("gamepad_get_hardware_mappings", Started<F_GetHardwareMappings>, 0);
    Function_Add("gamepad_set_color", Started<F_SetColour>, 2);
    Function_Add("gamepad_set_colour", Started<F_SetColour>, 2);
    Function_Add("gamepad_set_option", Started<F_SetOption>, 3);
    Function_Add("gamepad_get_option", Started<F_GetOption>, 2);
    // Built before the pad table, so the database exists by the time the pads are set up. The flag
    // test below looks at the bit worth 4: a feature word of 6 passes it, 3 does not.
    GamepadMapping_BuildDatabase();
    // The table: four controllers, and the joystick pool unless -nodirectinput. Without bit 2 of the header's
    // feature word the controllers are not looked for at start.
    Gamepad_InitAll(g_CommandLine.noDirectInput, (g_GameHeader.featureFlags & 4) != 0);
}

// Only queues the registrar. The command line and the game header must be filled in before the
// Gamepad phase runs it, since it reads both.
void Gamepad_Install() { Runner_AddRegistrar(RegistrationPhase::Gamepad, Gamepad_RegisterBuiltins); }
