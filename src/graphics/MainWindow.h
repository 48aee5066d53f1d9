// MainWindow.h: the game's main window: made at start-up with the header's size, fitted to the display, with the
// display name as its caption (through SDL's video; none when video cannot start, and the device then draws off
// screen); the window procedure that turns the platform's window events into this state (focus, sizes, minimising,
// closing); full screen; the cursor; position, size, centring and size limits; the visible parts of a rectangle on
// the displays. Main thread only.
//
// Linux forms: full screen is the desktop's full screen (the window covers its display at the desktop's mode, so
// switching is quick and other windows stay usable); leaving it gives the window back the size it had. A size the
// user gives the window by dragging its frame becomes the back buffer's size without moving the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlatformWindow;

struct MainWindowState {
    int32_t clientWidth = 640, clientHeight = 480;   // as requested at creation
    int32_t baseWidth = 0, baseHeight = 0;           // the header's window size
    int32_t windowedWidth = -1, windowedHeight = -1; // the size to return to from full screen
    bool fullscreen = false;
    bool focus = false;
    bool minimised = false;
    bool borderless = false, resizable = false;
    int32_t requestedWidth = -1, requestedHeight = -1; // the client size the display code is to give the window
    bool changed = false;                              // a size change the display code has not seen
    int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0; // 0 or less: no limit
    int32_t cursorKind = 0;
    int32_t cursorShown = -1; // the platform cursor shown (-1 hidden)
};
extern MainWindowState g_MainWindow;

// The pause event's request: made when the window loses the focus to another program (and by the platform's pause,
// Platform_RequestPauseEvent); the frame's pause-event update takes it (true once per request), a resume drops it.
void Window_RequestPauseEvent();
bool Window_TakePauseRequest();
void Window_DropPauseRequest();

// Fits a header window size to a screen of sx x sy with a caption of the given height: wider than the screen, the
// width becomes the screen's (the height scaled alike with keep-aspect); taller than the screen less the caption, the
// height becomes that (the width scaled alike with keep-aspect).
void Window_FitToScreen(int* width, int* height, int screenWidth, int screenHeight, int caption, bool keepAspect);

// The largest side a window may have: X11's limit, what the graphics driver can draw into (once the device is made),
// and a bound on the back buffer's memory.
int Window_LargestSide();
// Brings a size (`what` names it in the log: "size", "minimum size", "maximum size") within
// Window_LargestSide, with a line in the debug log when it changes it. True when it did.
bool Window_ClampSize(int* width, int* height, const char* what);

// Makes the window (hidden until the first frame is presented). False, with the reason, when there is no video.
bool Window_Create(int width, int height, std::string* reason);
PlatformWindow* Window_Get();
void Window_Destroy();
// Pumps the platform events to their sinks; closing the main window is the quit message.
void Window_ProcessMessages();
// The window procedure's handling of one platform event (the sink calls it; tests call it with made records).
struct PlatformEvent;
void Window_HandleEvent(const PlatformEvent& event);

bool Window_IsFullscreen();
void Window_SetFullscreen(bool on);
int Window_GetClientWidth();
int Window_GetClientHeight();
// The desktop position of the client area's top-left corner.
int Window_GetX();
int Window_GetY();
void Window_SetPosition(int x, int y);
void Window_SetSize(int width, int height);
void Window_Center();
void Window_SetRectangle(int x, int y, int width, int height);
void Window_SetCursor(int kind);
int Window_GetCursor();
// The platform cursor a cursor kind shows: -1 hidden, -2 for a kind that selects none.
int Window_CursorIndexForKind(int kind);
void Window_MouseSet(int x, int y);
void Window_BringToFront();
void Window_SetMinWidth(int v);
void Window_SetMinHeight(int v);
void Window_SetMaxWidth(int v);
void Window_SetMaxHeight(int v);
// For every display: the part of the rectangle on it (left, top, right, bottom; zeros when apart), then the
// display's own rectangle. Returns the number of displays.
int Window_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<double>* out);
// The caption the window shows (window_get_caption and the dialogs read it).
const std::string& Window_GetCaption();
void Window_SetCaption(const char* text);
