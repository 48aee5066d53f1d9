// InputInstall.h: the keyboard and mouse input in the program: the window's input events into the pending state,
// the input core's start, update and end in the start-up and the frame, the keyboard and mouse event phases, the
// built-in variables of the input state, and the built-in families of this folder.
#pragma once

#include <string>

// What the splash and information built-ins store (nothing shows them on this platform).
struct SplashSettings {
    bool fullScreen = false, border = true, adapt = true, top = true, main = true, cursor = true;
    bool interrupt = true, stopKey = true, stopMouse = true;
    int colour = 0;
    int width = 0, height = 0;
    double scale = 1.0;
    std::string caption;
};
extern SplashSettings g_SplashSettings;
extern bool g_MouseDoubleClickEnabled; // device_mouse_dbclick_enable: stored only

// The keyboard and mouse built-ins, the splash built-ins (phase "Interaction..").
void InitInputFunctions();
// The device mouse built-ins of the service family, in their place in that family's table.
void InitDeviceInputFunctions();

// The raw window position of devices 0 to 9, 0 for another device.
int Device_GetMouseX(int device);
int Device_GetMouseY(int device);
// A window position through the room draw's GUI inverse transform, unrounded.
void Display_WindowToGui(float x, float y, float* gx, float* gy);

struct PlatformEvent;
// The sink of the pump's input events: each into the pending half's handlers (an activation change of the window
// clears the keyboard and mouse device 0).
void IO_HandlePlatformEvent(const PlatformEvent& e, void* user);

// "IO Init": the input core started (recording or playing back input as the command line asked), the joysticks
// reset.
void Input_Start();
// A pass's start: the window-side pointer records empty, no key down, the input state reset.
void Input_ResetPlatformState();

// The main window is not the active one (a window off screen never is inactive): a game frozen on lost focus waits.
bool Input_WindowInactive();

// Plugs the input layer into the platform's event pump, start-up, the frame and the built-in variables, and
// registers the interaction family's input names.
void Input_Install();
