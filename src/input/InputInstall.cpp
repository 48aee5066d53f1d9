// InputInstall.cpp: the input layer's places in the program: the event sink of the window's pump, the start-up
// steps, the frame's input update and event phases, the built-in variables and the registrar.
#include "input/InputInstall.h"

#include <cmath>
#include <cstring>

#include "foundation/Hooks.h"
#include "graphics/MainWindow.h"
#include "input/InputEvents.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "input/VirtualKeys.h"
#include "platform/PlatformEvents.h"
#include "platform/PlatformInput.h"
#include "platform/PlatformSystem.h"
#include "platform/PlatformWindow.h"
#include "runner/CommandLine.h"
#include "runner/Startup.h"
#include "world/BuiltinVariables.h"

namespace {

// Non-zero once the sink is added, so a repeated Input_Install doesn't add a second sink.
int s_sink = 0;

} // namespace

void IO_HandlePlatformEvent(const PlatformEvent& e, void*) {
    bool handled = false;
    switch (e.type) {
    case PlatformEventType::KeyDown: IO_KeyDownEvent(e.key, e.repeat); break;
    case PlatformEventType::KeyUp: IO_KeyUpEvent(e.key); break;
    case PlatformEventType::TextChar: IO_CharEvent(e.codePoint); break;
    case PlatformEventType::MouseButtonDown:
        IO_MouseMoveEvent(e.x, e.y);
        IO_MouseDownEvent(e.button, e.x, e.y);
        break;
    case PlatformEventType::MouseButtonUp:
        IO_MouseMoveEvent(e.x, e.y);
        IO_MouseUpEvent(e.button, e.x, e.y);
        break;
    case PlatformEventType::MouseMove: IO_MouseMoveEvent(e.x, e.y); break;
    case PlatformEventType::MouseWheel:
        if (e.wheel > 0)
            IO_WheelUpEvent(&handled);
        else if (e.wheel < 0)
            IO_WheelDownEvent(&handled);
        break;
    case PlatformEventType::WindowFocusGained:
    case PlatformEventType::WindowFocusLost:
        // An activation change: what was held is forgotten.
        IO_KeyboardClear();
        IO_MouseDeviceClear(0);
        break;
    default: break;
    }
}

namespace {

// The keyboard and mouse variables of device 0. The setters take the value rounded to an integer (keyboard_lastchar:
// the first byte of its text, keyboard_string: its text, none for a value that is no text); the input state checks
// the range.
int RoundValue(const RValue* v) { return Variable_RoundInt(Variable_ValueReal(v)); }
bool GetMouseX(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, std::floor(Mouse_GetRoomX(0))); }
bool GetMouseY(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, std::floor(Mouse_GetRoomY(0))); }
bool GetMouseButton(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, IO_GetMouseButton(0)); }
bool SetMouseButton(QBObjectBase*, int, const RValue* v) {
    IO_SetMouseButton(RoundValue(v), 0);
    return true;
}
bool GetMouseLastButton(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, IO_GetMouseLastButton(0)); }
bool SetMouseLastButton(QBObjectBase*, int, const RValue* v) {
    IO_SetMouseLastButton(RoundValue(v), 0);
    return true;
}
bool GetKeyboardKey(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, IO_GetKeyboardKey()); }
bool SetKeyboardKey(QBObjectBase*, int, const RValue* v) {
    IO_SetKeyboardKey(RoundValue(v));
    return true;
}
bool GetLastKey(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, IO_GetLastKey()); }
bool SetLastKey(QBObjectBase*, int, const RValue* v) {
    IO_SetLastKey(RoundValue(v));
    return true;
}
bool GetLastChar(QBObjectBase*, int, RValue* r) { return Variable_ReturnCharacter(r, IO_GetLastChar()); }
bool SetLastChar(QBObjectBase*, int, const RValue* v) {
    if (const char* t = RValue_StringText(v)) IO_SetLastChar(uint8_t(t[0]));
    return true;
}
bool GetKeyboardString(QBObjectBase*, int, RValue* r) {
    RValue_SetString(r, IO_GetKeyboardString());
    return true;
}
bool SetKeyboardString(QBObjectBase*, int, const RValue* v) {
    IO_SetKeyboardString(RValue_StringText(v));
    return true;
}

void DefineInputVariables() {
    Variable_BuiltIn_Define("mouse_x", GetMouseX, nullptr);
    Variable_BuiltIn_Define("mouse_y", GetMouseY, nullptr);
    Variable_BuiltIn_Define("mouse_button", GetMouseButton, SetMouseButton);
    Variable_BuiltIn_Define("mouse_lastbutton", GetMouseLastButton, SetMouseLastButton);
    Variable_BuiltIn_Define("keyboard_key", GetKeyboardKey, SetKeyboardKey);
    Variable_BuiltIn_Define("keyboard_lastkey", GetLastKey, SetLastKey);
    Variable_BuiltIn_Define("keyboard_lastchar", GetLastChar, SetLastChar);
    Variable_BuiltIn_Define("keyboard_string", GetKeyboardString, SetKeyboardString);
}

} // namespace

void Input_Start() {
    InputRecordOptions o;
    o.record = g_CommandLine.inputRecording;
    o.playback = g_CommandLine.inputPlayback;
    o.file = g_CommandLine.recordFile.value_or("");
    IO_Init(o);
    Run_ResetJoystick();
}

void Input_ResetPlatformState() {
    // The window-side pointer records start empty, and no key is down yet.
    std::memset(g_PointerEventsWindow, 0, sizeof g_PointerEventsWindow);
    PlatformKeyboard_Reset();
    IO_ResetState();
}

// Only a window that can take the focus can lose it: off screen (CI, a server) the game runs on.
bool Input_WindowInactive() { return PlatformSys_WindowCanHaveFocus() && !PlatformSys_WindowHasFocus(); }

void Input_Install() {
    if (!s_sink) s_sink = PlatformEvents_AddSink(IO_HandlePlatformEvent, nullptr);

    Variable_BuiltIn_AddRegistrar(DefineInputVariables);

    VirtualKeys_Install();
    Runner_AddRegistrar(RegistrationPhase::Interaction, InitInputFunctions);
}
