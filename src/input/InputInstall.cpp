// InputInstall.cpp: the input layer's places in the program: the event sink of the window's pump, the start-up
// steps, the frame's input update and event phases, the built-in variables and the registrar.
#include "input/InputInstall.h"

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
#include "runner/FrameStep.h"
#include "runner/Startup.h"
#include "world/BuiltinVariables.h"

namespace {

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

double MouseRoomX() { return Mouse_GetRoomX(0); }
double MouseRoomY() { return Mouse_GetRoomY(0); }
int MouseButton() { return IO_GetMouseButton(0); }
void SetMouseButton(int b) { IO_SetMouseButton(b, 0); }
int MouseLastButton() { return IO_GetMouseLastButton(0); }
void SetMouseLastButton(int b) { IO_SetMouseLastButton(b, 0); }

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

    g_FrameStepHooks.ioClear = IO_Clear;

    g_BuiltinVariableServices.mouseRoomX = MouseRoomX;
    g_BuiltinVariableServices.mouseRoomY = MouseRoomY;
    BuiltinInputVariables& v = g_BuiltinInputVariables;
    v.getMouseButton = MouseButton;
    v.setMouseButton = SetMouseButton;
    v.getMouseLastButton = MouseLastButton;
    v.setMouseLastButton = SetMouseLastButton;
    v.getKeyboardKey = IO_GetKeyboardKey;
    v.setKeyboardKey = IO_SetKeyboardKey;
    v.getLastKey = IO_GetLastKey;
    v.setLastKey = IO_SetLastKey;
    v.getLastChar = IO_GetLastChar;
    v.setLastChar = IO_SetLastChar;
    v.getString = IO_GetKeyboardString;
    v.setString = IO_SetKeyboardString;

    VirtualKeys_Install();
    Runner_AddRegistrar(RegistrationPhase::Interaction, InitInputFunctions);
}
