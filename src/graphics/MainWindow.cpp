// MainWindow.cpp: the main window over the platform layer's SDL window, and its window procedure.
#include "graphics/MainWindow.h"

#include "foundation/Console.h"
#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "gpu/Device.h"
#include "platform/GpuDevice.h"
#include "platform/PlatformEvents.h"
#include "platform/PlatformInput.h"
#include "platform/PlatformWindow.h"
#include "runner/MainLoop.h"
#include "runner/MediaStart.h"
#include "runner/RunState.h"

#include <algorithm>

MainWindowState g_MainWindow;
namespace {

bool s_pauseRequested = false;

PlatformWindow* s_window = nullptr;
int s_sink = 0;
std::string s_caption;

// The height a window manager's title bar takes, allowed for when a window is fitted to the screen.
constexpr int kCaptionAllowance = 32;

constexpr uint32_t HEADER_FULLSCREEN = 0x1, HEADER_KEEP_ASPECT = 0x10, HEADER_SHOW_CURSOR = 0x20,
                   HEADER_RESIZABLE = 0x40, HEADER_BORDERLESS = 0x4000;

void OnEvent(const PlatformEvent& event, void*) { Window_HandleEvent(event); }

bool ShowCursorOption() { return g_Options.flag[OPT_SHOWCURSOR]; }

void ApplyCursor(int index) {
    g_MainWindow.cursorShown = index;
    PlatformCursor_Set(PlatformCursor(index));
}

// X11 keeps a window's sides in 16-bit signed fields: a larger window ends the run with a BadValue error.
constexpr int kX11LargestSide = 32767;
// Each side the window, and the back buffer that follows it, may have whatever the driver offers: at 4 bytes a pixel
// a back buffer of 8192 x 8192 takes 256 MB (and the driver keeps the window's own buffers beside it), one of
// 16384 x 16384 a gigabyte, more than a software renderer can draw into.
constexpr int kLargestSide = 8192;

void ApplyLimits() {
    MainWindowState& w = g_MainWindow;
    Window_ClampSize(&w.minWidth, &w.minHeight, "minimum size");
    Window_ClampSize(&w.maxWidth, &w.maxHeight, "maximum size");
    PlatformWindow_SetSizeLimits(s_window, w.minWidth, w.minHeight, w.maxWidth, w.maxHeight);
}

void RequestDisplayChange() {
    // A countdown in progress keeps its course, except that 10 is as far as it goes back.
    if (Run_DisplayResetCountdown <= 10 && Run_DisplayResetCountdown != 1) Run_DisplayResetCountdown = 10;
}

void OnResized(int width, int height) {
    MainWindowState& w = g_MainWindow;
    if (w.fullscreen || w.minimised || g_GpuDevice.resizing) return;
    // The size already on its way to the back buffer: the window reporting a resize the display code made.
    if (width == g_GpuDevice.pendingWidth && height == g_GpuDevice.pendingHeight) return;
    // A size the back buffer already has is the window settling (made, shown, placed), not a change; while a reset
    // is on its way it is the size to go back to.
    if (Run_DisplayResetCountdown == 0 && width == g_GpuDevice.backbufferWidth &&
        height == g_GpuDevice.backbufferHeight)
        return;
    w.changed = true;
    if (width > 0 && height > 0) {
        w.requestedWidth = width;
        w.requestedHeight = height;
        GR_D3D_SetPendingWindowSize(width, height);
        // The user gave the window this size: the display code takes it over without moving the window.
        g_GpuDevice.pendingFromWindow = true;
    } else {
        w.requestedWidth = w.requestedHeight = -1;
    }
    // While the user drags the frame the sizes keep coming: a reset already on its way takes the latest one (there
    // is no end-of-drag message to wait for).
    if (Run_DisplayResetCountdown > 0) return;
    Run_DisplayResetCountdown = 10;
}

} // namespace

int Window_LargestSide() {
    int side = std::min(kLargestSide, kX11LargestSide);
    if (GpuDevice_Exists()) {
        // Every frame is drawn into a texture of the window's size and copied to the window's own buffer.
        const GpuDeviceInfo& info = GpuDevice_Info();
        for (int limit : {info.maxTextureSize, info.maxRenderbufferSize, info.maxViewportWidth, info.maxViewportHeight})
            if (limit > 0) side = std::min(side, limit);
    }
    return side;
}

void Window_RequestPauseEvent() { s_pauseRequested = true; }

bool Window_TakePauseRequest() {
    const bool requested = s_pauseRequested;
    s_pauseRequested = false;
    return requested;
}

void Window_DropPauseRequest() { s_pauseRequested = false; }

bool Window_ClampSize(int* width, int* height, const char* what) {
    const int side = Window_LargestSide();
    if (*width <= side && *height <= side) return false;
    const int w = std::min(*width, side), h = std::min(*height, side);
    DebugConsole->Output("Window %s %d x %d is larger than the display and graphics driver allow; using %d x %d\n",
                         what, *width, *height, w, h);
    *width = w;
    *height = h;
    return true;
}

void Window_FitToScreen(int* width, int* height, int sx, int sy, int caption, bool keepAspect) {
    int w = *width, h = *height;
    if (sx > 0 && w > sx) {
        if (keepAspect) h = int(float(h) * (float(sx) / float(w)));
        w = sx;
    }
    if (sy > 0 && sy - caption < h) {
        if (keepAspect) w = int(float(sy - caption) / float(h) * float(w));
        h = sy - caption;
    }
    *width = std::max(w, 1);
    *height = std::max(h, 1);
}

bool Window_Create(int width, int height, std::string* reason) {
    if (s_window) return true;
    if (!PlatformVideo_Start(reason)) return false;
    MainWindowState& w = g_MainWindow;
    const uint32_t flags = g_GameHeader.flags;
    w.borderless = (flags & HEADER_BORDERLESS) != 0;
    w.resizable = (flags & HEADER_RESIZABLE) != 0;
    int sx = 0, sy = 0;
    if (!PlatformDisplay_GetUsableBounds(0, nullptr, nullptr, &sx, &sy)) sx = sy = 0;
    Window_FitToScreen(&width, &height, sx, sy, w.borderless ? 0 : kCaptionAllowance,
                       (flags & HEADER_KEEP_ASPECT) != 0);
    Window_ClampSize(&width, &height, "size");
    w.clientWidth = width;
    w.clientHeight = height;
    w.baseWidth = int32_t(g_GameHeader.windowWidth);
    w.baseHeight = int32_t(g_GameHeader.windowHeight);
    if (flags & HEADER_FULLSCREEN) {
        w.windowedWidth = w.baseWidth;
        w.windowedHeight = w.baseHeight;
    }
    w.fullscreen = (flags & HEADER_FULLSCREEN) != 0;
    s_window = PlatformWindow_Create("", width, height, reason);
    if (!s_window) return false;
    PlatformWindow_SetBorderless(s_window, w.borderless);
    PlatformWindow_SetResizable(s_window, w.resizable);
    Window_SetCaption(g_GameHeader.displayName.c_str());
    if ((flags & HEADER_SHOW_CURSOR) && ShowCursorOption()) {
        w.cursorKind = 0;
        ApplyCursor(0);
    } else {
        w.cursorKind = -1;
        ApplyCursor(-1);
    }
    ApplyLimits();
    if (!s_sink) s_sink = PlatformEvents_AddSink(OnEvent, nullptr);
    return true;
}

PlatformWindow* Window_Get() {
    // A headless run may have put the window off: asking for it makes it (and the device after it).
    if (Runner_GraphicsDeferred()) Runner_StartDeferredGraphics();
    return s_window;
}

void Window_Destroy() {
    PlatformEvents_RemoveSink(s_sink);
    s_sink = 0;
    PlatformWindow_Destroy(s_window);
    s_window = nullptr;
    g_MainWindow.focus = false;
    g_MainWindow.minimised = false;
}

void Window_ProcessMessages() { PlatformEvents_Pump(); }

void Window_HandleEvent(const PlatformEvent& event) {
    MainWindowState& w = g_MainWindow;
    if (event.type == PlatformEventType::Quit) {
        Runner_OnQuitMessage();
        return;
    }
    if (event.window != s_window) return;
    switch (event.type) {
    case PlatformEventType::WindowClose: Runner_OnQuitMessage(); break;
    case PlatformEventType::WindowResized: OnResized(event.width, event.height); break;
    case PlatformEventType::WindowMinimised: w.minimised = true; break;
    case PlatformEventType::WindowRestored:
    case PlatformEventType::WindowMaximised: w.minimised = false; break;
    case PlatformEventType::WindowFocusGained:
        w.focus = true;
        g_GpuDevice.windowActive = true;
        break;
    case PlatformEventType::WindowFocusLost:
        w.focus = false;
        g_GpuDevice.windowActive = false;
        Window_RequestPauseEvent();
        break;
    case PlatformEventType::KeyDown:
        // Alt+Enter switches full screen when the game's options allow it.
        if (event.key == 13 && !event.repeat && g_Options.flag[OPT_ALTENTER] && PlatformKeyboard_IsDown(18))
            Window_SetFullscreen(!w.fullscreen);
        break;
    case PlatformEventType::WindowMouseEnter:
        // The pointer over the client area shows the game's cursor (hidden unless the options show it).
        ApplyCursor(w.cursorShown);
        break;
    default: break;
    }
}

bool Window_IsFullscreen() { return g_MainWindow.fullscreen; }

void Window_SetFullscreen(bool on) {
    MainWindowState& w = g_MainWindow;
    if (on == w.fullscreen) return;
    if (on) {
        // The window comes back at the size it has now.
        w.windowedWidth = GR_D3D_GetBackbufferWidth();
        w.windowedHeight = GR_D3D_GetBackbufferHeight();
        if (w.windowedWidth > 0 && w.windowedHeight > 0) {
            g_GpuDevice.savedWidth = w.windowedWidth;
            g_GpuDevice.savedHeight = w.windowedHeight;
        }
    }
    w.fullscreen = on;
    GR_D3D_SetFullscreen(on);
    Run_DisplayResetCountdown = 10;
}

int Window_GetClientWidth() {
    int width = 0;
    PlatformWindow_GetClientSize(s_window, &width, nullptr);
    return width;
}

int Window_GetClientHeight() {
    int height = 0;
    PlatformWindow_GetClientSize(s_window, nullptr, &height);
    return height;
}

int Window_GetX() {
    int x = 0;
    PlatformWindow_GetPosition(s_window, &x, nullptr);
    return x;
}

int Window_GetY() {
    int y = 0;
    PlatformWindow_GetPosition(s_window, nullptr, &y);
    return y;
}

void Window_SetPosition(int x, int y) {
    // SDL places the client area: the frame the window manager adds lies around it.
    if (!g_MainWindow.fullscreen) PlatformWindow_SetPosition(s_window, x, y);
}

void Window_SetSize(int width, int height) {
    MainWindowState& w = g_MainWindow;
    if (width < 1 || height < 1) return;
    Window_ClampSize(&width, &height, "size");
    w.requestedWidth = width;
    w.requestedHeight = height;
    if (w.fullscreen || (width == Window_GetClientWidth() && height == Window_GetClientHeight())) return;
    GR_D3D_SetPendingWindowSize(width, height);
    g_GpuDevice.pendingFromWindow = false;
    RequestDisplayChange();
}

void Window_Center() {
    if (g_MainWindow.fullscreen || !s_window) return;
    int width = 0, height = 0;
    PlatformWindow_GetClientSize(s_window, &width, &height);
    int dx = 0, dy = 0, dw = GR_D3D_GetDisplayWidth(), dh = GR_D3D_GetDisplayHeight();
    PlatformDisplay_GetBounds(PlatformWindow_DisplayIndex(s_window), &dx, &dy, &dw, &dh);
    PlatformWindow_SetPosition(s_window, dx + (dw - width) / 2, dy + (dh - height) / 2);
}

void Window_SetRectangle(int x, int y, int width, int height) {
    Window_SetPosition(x, y);
    Window_SetSize(width, height);
    g_MainWindow.changed = true;
}

int Window_CursorIndexForKind(int kind) {
    switch (kind) {
    case 0:
    case -2: return int(PlatformCursor::Arrow);
    case -1:
    case -5: return int(PlatformCursor::Hidden);
    case -3: return int(PlatformCursor::Cross);
    case -4: return int(PlatformCursor::IBeam);
    case -6: return int(PlatformCursor::SizeNESW);
    case -7: return int(PlatformCursor::SizeNS);
    case -8: return int(PlatformCursor::SizeNWSE);
    case -9: return int(PlatformCursor::SizeWE);
    case -10: return int(PlatformCursor::UpArrow);
    case -11: return int(PlatformCursor::Wait);
    case -12:
    case -21: return int(PlatformCursor::Hand);
    case -13:
    case -14:
    case -15:
    case -16:
    case -17:
    case -18: return int(PlatformCursor::No);
    case -19: return int(PlatformCursor::Busy);
    case -20: return int(PlatformCursor::Help);
    case -22: return int(PlatformCursor::SizeAll);
    default: return -2;
    }
}

void Window_SetCursor(int kind) {
    g_MainWindow.cursorKind = kind;
    const int index = Window_CursorIndexForKind(kind);
    if (index == -2) return;
    if (ShowCursorOption()) ApplyCursor(index);
}

int Window_GetCursor() { return g_MainWindow.cursorKind; }

void Window_MouseSet(int x, int y) {
    if (g_MainWindow.focus) PlatformMouse_WarpInWindow(s_window, x, y);
}

void Window_BringToFront() { PlatformWindow_Raise(s_window); }

void Window_SetMinWidth(int v) {
    g_MainWindow.minWidth = v;
    ApplyLimits();
}

void Window_SetMinHeight(int v) {
    g_MainWindow.minHeight = v;
    ApplyLimits();
}

void Window_SetMaxWidth(int v) {
    g_MainWindow.maxWidth = v;
    ApplyLimits();
}

void Window_SetMaxHeight(int v) {
    g_MainWindow.maxHeight = v;
    ApplyLimits();
}

int Window_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<double>* out) {
    const int n = PlatformDisplay_Count();
    out->assign(size_t(n) * 8, 0.0);
    for (int i = 0; i < n; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        PlatformDisplay_GetBounds(i, &x, &y, &w, &h);
        const double left = x, top = y, right = double(x) + w, bottom = double(y) + h;
        double* e = out->data() + size_t(i) * 8;
        e[4] = left;
        e[5] = top;
        e[6] = right;
        e[7] = bottom;
        if (x2 > left && x1 < right && y2 > top && y1 < bottom) {
            e[0] = std::max(x1, left);
            e[1] = std::max(y1, top);
            e[2] = std::min(x2, right);
            e[3] = std::min(y2, bottom);
        }
    }
    return n;
}

const std::string& Window_GetCaption() { return s_caption; }

void Window_SetCaption(const char* text) {
    s_caption = text ? text : "";
    PlatformWindow_SetTitle(s_window, s_caption.c_str());
}
