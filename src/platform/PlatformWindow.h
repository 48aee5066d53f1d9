// PlatformWindow.h: the main window, the displays and the window event pump, over SDL2's video subsystem.
//
// Any SDL video driver with OpenGL serves, SDL's off-screen driver included (a window nobody sees, whose frames
// can still be drawn and read back). Windows are made with OpenGL so the graphics device (GpuDevice.h) can draw
// into them. Their events come through the event pump (PlatformEvents.h). Main thread only.
#pragma once

#include <string>

struct PlatformWindow;

// Starts SDL's video subsystem once; false, with SDL's reason in *error, when it cannot start or its driver has no
// OpenGL (SDL's dummy driver).
bool PlatformVideo_Start(std::string* error);
// Stops it when this layer started it (windows must be destroyed first).
void PlatformVideo_Stop();
bool PlatformVideo_Started();
// The driver's name ("x11", "wayland", "offscreen"), "" when video is not started.
const char* PlatformVideo_DriverName();

// A window with the given client size, centred on the first display and hidden until shown. Null, with the reason
// in *error, when it cannot be made.
PlatformWindow* PlatformWindow_Create(const char* title, int width, int height, std::string* error);
// The window's decoration: a frame the user can resize, or no frame at all.
void PlatformWindow_SetResizable(PlatformWindow* window, bool on);
void PlatformWindow_SetBorderless(PlatformWindow* window, bool on);
bool PlatformWindow_IsMinimised(PlatformWindow* window);
bool PlatformWindow_IsFullscreen(PlatformWindow* window);
// The limits the window manager keeps the client size within; 0 is no limit.
void PlatformWindow_SetSizeLimits(PlatformWindow* window, int minWidth, int minHeight, int maxWidth, int maxHeight);
// Shows the window, raises it above the others and gives it the input focus.
void PlatformWindow_Raise(PlatformWindow* window);
void PlatformWindow_Destroy(PlatformWindow* window);
void PlatformWindow_Show(PlatformWindow* window);
bool PlatformWindow_IsShown(PlatformWindow* window);
void PlatformWindow_SetTitle(PlatformWindow* window, const char* title);
void PlatformWindow_GetClientSize(PlatformWindow* window, int* width, int* height);
void PlatformWindow_SetClientSize(PlatformWindow* window, int width, int height);
void PlatformWindow_GetPosition(PlatformWindow* window, int* x, int* y);
void PlatformWindow_SetPosition(PlatformWindow* window, int x, int y);
// Desktop full screen (the window covers its display at the desktop's mode) or back to a window.
void PlatformWindow_SetFullscreen(PlatformWindow* window, bool on);
// The display the window is mostly on (0 when unknown).
int PlatformWindow_DisplayIndex(PlatformWindow* window);
bool PlatformWindow_HasFocus(PlatformWindow* window);

struct PlatformDisplayMode {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0; // 32 for the usual 8-bit-per-channel modes, whatever their padding
    int refreshRate = 0;  // 0 when the driver does not say
};
// The display's current mode; false when there is no such display (or video is not started).
bool PlatformDisplay_GetMode(int display, PlatformDisplayMode* mode);
// True when the display offers a mode with the non-zero fields of *wanted (the nearest such mode in *found).
bool PlatformDisplay_FindMode(int display, const PlatformDisplayMode& wanted, PlatformDisplayMode* found);
// The display mode of the window's full screen: the display's mode with the fields of *wanted that are above 0 and the
// others as the display has them now. From then on the window's full screen is exclusive, at that mode, and a
// window that is full screen switches to it at once. False when the display offers no such mode or refuses it.
bool PlatformWindow_SetDisplayMode(PlatformWindow* window, const PlatformDisplayMode& wanted);
// Whether the program can wait for the display's next vertical blank without presenting a frame. Frame pacing by
// vertical blanks needs it; where it is false, frames are paced by sleeping.
bool PlatformDisplay_CanWaitForVBlank(int display);

// The number of displays, and one display's rectangle on the desktop; 0 and false without video.
int PlatformDisplay_Count();
bool PlatformDisplay_GetBounds(int display, int* x, int* y, int* width, int* height);
// The part of the display the window manager leaves to windows (without panels and docks).
bool PlatformDisplay_GetUsableBounds(int display, int* x, int* y, int* width, int* height);

// The system's mouse pointers.
enum class PlatformCursor : int {
    Hidden = -1,
    Arrow = 0,
    Cross,
    IBeam,
    SizeNESW,
    SizeNS,
    SizeNWSE,
    SizeWE,
    UpArrow,
    Wait,
    Hand,
    No,
    Busy,
    Help,
    SizeAll
};
// Shows that pointer over the program's windows (Hidden hides it).
void PlatformCursor_Set(PlatformCursor cursor);

// The mouse position on the desktop; false without video.
bool PlatformMouse_GetGlobalPosition(int* x, int* y);
void PlatformMouse_WarpGlobal(int x, int y);
// The mouse position relative to the window's client area (outside it too); false without video.
bool PlatformMouse_GetWindowPosition(PlatformWindow* window, int* x, int* y);
void PlatformMouse_WarpInWindow(PlatformWindow* window, int x, int y);
