// PlatformWindow.cpp: the main window, displays and the event pump over SDL2.
#include "platform/PlatformWindow.h"

#include "platform/PlatformEvents.h"
#include "platform/PlatformWindowInternal.h"
#include "platform/SharedLibrary.h"
#include "platform/WindowIcon.h"
#include "platform/X11ErrorTrap.h"

#include <cstring>

namespace {

// True only when PlatformVideo_Start initialised video itself. This lets PlatformVideo_Stop leave
// alone a subsystem that something else started.
bool s_videoStartedHere = false;
// The name under which an SDL window keeps its PlatformWindow.
const char kWindowDataName[] = "qv.window";

void SetError(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + SDL_GetError();
}

// Declared ahead because the cursor cache it empties is defined further down, but
// PlatformVideo_Stop needs it here.
void ForgetCursors();

// The program's icon on the window (the window manager shows it in the title bar and the task switcher).
void SetProgramIcon(SDL_Window* w) {
    static uint8_t pixels[WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4];
    static bool drawn = false;
    if (!drawn) {
        WindowIcon_Draw(pixels);
        drawn = true;
    }
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, WINDOW_ICON_SIZE, WINDOW_ICON_SIZE, 32,
                                                           WINDOW_ICON_SIZE * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(w, icon);
    SDL_FreeSurface(icon);
}

} // namespace

bool PlatformVideo_Start(std::string* error) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        SetError(error, "video could not start");
        return false;
    }
    // A driver without OpenGL (SDL's dummy one) cannot show what the device draws. Loading it makes a first
    // context on X11: a GL driver that cannot be loaded there (the server refusing the indirect context the client
    // library falls back to) answers with an X error, which must not end the process.
    Platform_PinGLLibraries();
    bool loaded = false;
    std::string refused;
    {
        X11ErrorTrap trap;
        loaded = SDL_GL_LoadLibrary(nullptr) == 0;
        if (loaded && trap.Caught(&refused)) SDL_GL_UnloadLibrary();
    }
    if (!loaded || !refused.empty()) {
        if (!loaded)
            SetError(error, "the video driver has no OpenGL");
        else if (error)
            *error = "the video driver has no OpenGL: the display refused an OpenGL context (" + refused + ")";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    Platform_PinGLDrivers(); // the display SDL opened for its GL library has loaded the driver
    s_videoStartedHere = true;
    return true;
}

void PlatformVideo_Stop() {
    if (!s_videoStartedHere) return;
    s_videoStartedHere = false;
    ForgetCursors();
    SDL_GL_UnloadLibrary();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool PlatformVideo_Started() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

const char* PlatformVideo_DriverName() {
    const char* name = PlatformVideo_Started() ? SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

PlatformWindow* PlatformWindow_Create(const char* title, int width, int height, std::string* error) {
    if (!PlatformVideo_Started()) {
        if (error) *error = "video is not started";
        return nullptr;
    }
    // The device draws every frame into its own targets and copies the result in: the window needs colour only.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* w =
        SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width > 0 ? width : 1,
                         height > 0 ? height : 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) {
        SetError(error, "the window could not be made");
        return nullptr;
    }
    SetProgramIcon(w);
    PlatformWindow* window = new PlatformWindow;
    window->sdl = w;
    SDL_SetWindowData(w, kWindowDataName, window);
    return window;
}

void PlatformWindow_Destroy(PlatformWindow* window) {
    if (!window) return;
    SDL_DestroyWindow(window->sdl);
    delete window;
}

void PlatformWindow_SetResizable(PlatformWindow* window, bool on) {
    if (window) SDL_SetWindowResizable(window->sdl, on ? SDL_TRUE : SDL_FALSE);
}

void PlatformWindow_SetBorderless(PlatformWindow* window, bool on) {
    if (window) SDL_SetWindowBordered(window->sdl, on ? SDL_FALSE : SDL_TRUE);
}

bool PlatformWindow_IsMinimised(PlatformWindow* window) {
    return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED) != 0;
}

bool PlatformWindow_IsFullscreen(PlatformWindow* window) {
    return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN) != 0;
}

void PlatformWindow_SetSizeLimits(PlatformWindow* window, int minWidth, int minHeight, int maxWidth, int maxHeight) {
    if (!window) return;
    // SDL takes 0 as "no limit" for the maximum only; the smallest minimum is 1.
    SDL_SetWindowMinimumSize(window->sdl, minWidth > 0 ? minWidth : 1, minHeight > 0 ? minHeight : 1);
    SDL_SetWindowMaximumSize(window->sdl, maxWidth > 0 ? maxWidth : 0, maxHeight > 0 ? maxHeight : 0);
}

void PlatformWindow_Raise(PlatformWindow* window) {
    if (!window) return;
    SDL_ShowWindow(window->sdl);
    SDL_RaiseWindow(window->sdl);
}

void PlatformWindow_Show(PlatformWindow* window) {
    if (window) SDL_ShowWindow(window->sdl);
}

bool PlatformWindow_IsShown(PlatformWindow* window) {
    return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_SHOWN) != 0;
}

void PlatformWindow_SetTitle(PlatformWindow* window, const char* title) {
    if (window) SDL_SetWindowTitle(window->sdl, title ? title : "");
}

void PlatformWindow_GetClientSize(PlatformWindow* window, int* width, int* height) {
    int w = 0, h = 0;
    if (window) SDL_GL_GetDrawableSize(window->sdl, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void PlatformWindow_SetClientSize(PlatformWindow* window, int width, int height) {
    if (window && width > 0 && height > 0) SDL_SetWindowSize(window->sdl, width, height);
}

void PlatformWindow_GetPosition(PlatformWindow* window, int* x, int* y) {
    int px = 0, py = 0;
    if (window) SDL_GetWindowPosition(window->sdl, &px, &py);
    if (x) *x = px;
    if (y) *y = py;
}

void PlatformWindow_SetPosition(PlatformWindow* window, int x, int y) {
    if (window) SDL_SetWindowPosition(window->sdl, x, y);
}

void PlatformWindow_SetFullscreen(PlatformWindow* window, bool on) {
    if (!window) return;
    const Uint32 fullscreen = window->ownMode ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window->sdl, on ? fullscreen : 0);
}

int PlatformWindow_DisplayIndex(PlatformWindow* window) {
    const int i = window ? SDL_GetWindowDisplayIndex(window->sdl) : 0;
    return i < 0 ? 0 : i;
}

bool PlatformWindow_HasFocus(PlatformWindow* window) {
    return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

PlatformWindow* PlatformWindow_FromId(Uint32 windowId) {
    SDL_Window* w = SDL_GetWindowFromID(windowId);
    return w ? static_cast<PlatformWindow*>(SDL_GetWindowData(w, kWindowDataName)) : nullptr;
}

bool PlatformWindow_TranslateEvent(const SDL_Event& e, PlatformEvent* out) {
    if (e.type != SDL_WINDOWEVENT) return false;
    out->window = PlatformWindow_FromId(e.window.windowID);
    switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE: out->type = PlatformEventType::WindowClose; return true;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // Every size change, by the user or the program; the drawable size is what the device draws into.
        out->type = PlatformEventType::WindowResized;
        PlatformWindow_GetClientSize(out->window, &out->width, &out->height);
        if (!out->window) {
            out->width = e.window.data1;
            out->height = e.window.data2;
        }
        return true;
    case SDL_WINDOWEVENT_MOVED:
        out->type = PlatformEventType::WindowMoved;
        out->x = e.window.data1;
        out->y = e.window.data2;
        return true;
    case SDL_WINDOWEVENT_MINIMIZED: out->type = PlatformEventType::WindowMinimised; return true;
    case SDL_WINDOWEVENT_MAXIMIZED: out->type = PlatformEventType::WindowMaximised; return true;
    case SDL_WINDOWEVENT_RESTORED: out->type = PlatformEventType::WindowRestored; return true;
    case SDL_WINDOWEVENT_SHOWN: out->type = PlatformEventType::WindowShown; return true;
    case SDL_WINDOWEVENT_HIDDEN: out->type = PlatformEventType::WindowHidden; return true;
    case SDL_WINDOWEVENT_EXPOSED: out->type = PlatformEventType::WindowExposed; return true;
    case SDL_WINDOWEVENT_FOCUS_GAINED: out->type = PlatformEventType::WindowFocusGained; return true;
    case SDL_WINDOWEVENT_FOCUS_LOST: out->type = PlatformEventType::WindowFocusLost; return true;
    case SDL_WINDOWEVENT_ENTER: out->type = PlatformEventType::WindowMouseEnter; return true;
    case SDL_WINDOWEVENT_LEAVE: out->type = PlatformEventType::WindowMouseLeave; return true;
#if SDL_VERSION_ATLEAST(2, 0, 18)
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        out->type = PlatformEventType::WindowDisplayChanged;
        out->display = e.window.data1;
        return true;
#endif
    default: return false;
    }
}

namespace {

PlatformDisplayMode FromSdl(const SDL_DisplayMode& m) {
    PlatformDisplayMode mode;
    mode.width = m.w;
    mode.height = m.h;
    // SDL counts the colour bits of a padded 32-bit mode as 24; the pixel's size is what a program asks about.
    mode.bitsPerPixel = SDL_BYTESPERPIXEL(m.format) * 8;
    mode.refreshRate = m.refresh_rate;
    return mode;
}

} // namespace

bool PlatformDisplay_GetMode(int display, PlatformDisplayMode* mode) {
    SDL_DisplayMode m;
    if (!PlatformVideo_Started() || SDL_GetCurrentDisplayMode(display, &m) != 0) return false;
    if (mode) *mode = FromSdl(m);
    return true;
}

bool PlatformDisplay_CanWaitForVBlank(int) {
    // SDL offers no wait for an output's vertical blank: only a swap with a swap interval waits for one, and the
    // off-screen and virtual outputs have none at all.
    return false;
}

namespace {

bool Matches(const PlatformDisplayMode& c, const PlatformDisplayMode& wanted) {
    return (wanted.width <= 0 || c.width == wanted.width) && (wanted.height <= 0 || c.height == wanted.height) &&
           (wanted.refreshRate <= 0 || c.refreshRate == wanted.refreshRate) &&
           (wanted.bitsPerPixel <= 0 || c.bitsPerPixel == wanted.bitsPerPixel);
}

// The display's mode with the fields of *wanted that are above 0: one of the modes it lists, or the mode it shows
// now (which a driver may leave out of its list).
bool FindSdlMode(int display, const PlatformDisplayMode& wanted, SDL_DisplayMode* out) {
    if (!PlatformVideo_Started()) return false;
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) == 0 && Matches(FromSdl(m), wanted)) {
            *out = m;
            return true;
        }
    }
    SDL_DisplayMode now;
    if (SDL_GetCurrentDisplayMode(display, &now) == 0 && Matches(FromSdl(now), wanted)) {
        *out = now;
        return true;
    }
    return false;
}

} // namespace

bool PlatformDisplay_FindMode(int display, const PlatformDisplayMode& wanted, PlatformDisplayMode* found) {
    SDL_DisplayMode m;
    if (!FindSdlMode(display, wanted, &m)) return false;
    if (found) *found = FromSdl(m);
    return true;
}

bool PlatformWindow_SetDisplayMode(PlatformWindow* window, const PlatformDisplayMode& wanted) {
    if (!window || !PlatformVideo_Started()) return false;
    const int display = PlatformWindow_DisplayIndex(window);
    SDL_DisplayMode now;
    if (SDL_GetCurrentDisplayMode(display, &now) != 0) return false;
    // What is not asked for stays as the display has it now.
    PlatformDisplayMode full = FromSdl(now);
    if (wanted.width > 0) full.width = wanted.width;
    if (wanted.height > 0) full.height = wanted.height;
    if (wanted.refreshRate > 0) full.refreshRate = wanted.refreshRate;
    if (wanted.bitsPerPixel > 0) full.bitsPerPixel = wanted.bitsPerPixel;
    SDL_DisplayMode m;
    if (!FindSdlMode(display, full, &m) || SDL_SetWindowDisplayMode(window->sdl, &m) != 0) return false;
    window->ownMode = true;
    if (!PlatformWindow_IsFullscreen(window)) return true; // taken up when the window goes full screen
    if (SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN) != 0) return false;
    // The display must show the mode now: a driver that cannot switch modes keeps its own.
    SDL_DisplayMode shown;
    if (SDL_GetCurrentDisplayMode(display, &shown) != 0) return false;
    const PlatformDisplayMode s = FromSdl(shown), c = FromSdl(m);
    return s.width == c.width && s.height == c.height && s.refreshRate == c.refreshRate;
}

int PlatformDisplay_Count() {
    const int n = PlatformVideo_Started() ? SDL_GetNumVideoDisplays() : 0;
    return n > 0 ? n : 0;
}

namespace {

bool RectOut(const SDL_Rect& r, int* x, int* y, int* width, int* height) {
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (width) *width = r.w;
    if (height) *height = r.h;
    return true;
}

} // namespace

bool PlatformDisplay_GetBounds(int display, int* x, int* y, int* width, int* height) {
    SDL_Rect r;
    if (!PlatformVideo_Started() || SDL_GetDisplayBounds(display, &r) != 0) return false;
    return RectOut(r, x, y, width, height);
}

bool PlatformDisplay_GetUsableBounds(int display, int* x, int* y, int* width, int* height) {
    SDL_Rect r;
    if (!PlatformVideo_Started() || SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
    return RectOut(r, x, y, width, height);
}

namespace {

// The system cursors, made on first use and kept for the process.
SDL_Cursor* s_cursors[14] = {};

SDL_SystemCursor SystemCursorFor(PlatformCursor cursor) {
    switch (cursor) {
    case PlatformCursor::Cross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case PlatformCursor::IBeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case PlatformCursor::SizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case PlatformCursor::SizeNS: return SDL_SYSTEM_CURSOR_SIZENS;
    case PlatformCursor::SizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case PlatformCursor::SizeWE: return SDL_SYSTEM_CURSOR_SIZEWE;
    case PlatformCursor::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case PlatformCursor::Hand: return SDL_SYSTEM_CURSOR_HAND;
    case PlatformCursor::No: return SDL_SYSTEM_CURSOR_NO;
    case PlatformCursor::Busy: return SDL_SYSTEM_CURSOR_WAITARROW;
    case PlatformCursor::SizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
    default: return SDL_SYSTEM_CURSOR_ARROW; // the arrow stands in for the up-arrow and help pointers
    }
}

} // namespace

void PlatformCursor_Set(PlatformCursor cursor) {
    if (!PlatformVideo_Started()) return;
    const int index = int(cursor);
    if (index < 0 || index >= int(sizeof s_cursors / sizeof s_cursors[0])) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    if (!s_cursors[index]) s_cursors[index] = SDL_CreateSystemCursor(SystemCursorFor(cursor));
    if (s_cursors[index]) SDL_SetCursor(s_cursors[index]);
    SDL_ShowCursor(SDL_ENABLE);
}

bool PlatformMouse_GetGlobalPosition(int* x, int* y) {
    if (!PlatformVideo_Started()) return false;
    int px = 0, py = 0;
    SDL_GetGlobalMouseState(&px, &py);
    if (x) *x = px;
    if (y) *y = py;
    return true;
}

void PlatformMouse_WarpGlobal(int x, int y) {
    if (PlatformVideo_Started()) SDL_WarpMouseGlobal(x, y);
}

bool PlatformMouse_GetWindowPosition(PlatformWindow* window, int* x, int* y) {
    if (!PlatformVideo_Started()) return false;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    if (window) SDL_GetWindowPosition(window->sdl, &wx, &wy);
    if (x) *x = gx - wx;
    if (y) *y = gy - wy;
    return true;
}

void PlatformMouse_WarpInWindow(PlatformWindow* window, int x, int y) {
    if (window && PlatformVideo_Started()) SDL_WarpMouseInWindow(window->sdl, x, y);
}

namespace {

void ForgetCursors() {
    for (SDL_Cursor*& c : s_cursors) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
}

} // namespace
