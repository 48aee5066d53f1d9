// Display.cpp: switching between full screen and a window, pending window sizes, antialiasing and vertical sync,
// and the display queries and mode changes.
#include "foundation/Hooks.h"
#include "gpu/Device.h"

#include "foundation/Console.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "platform/PlatformWindow.h"
#include "runner/MainLoop.h"

// Changes how the picture sits on the display, and answers questions about the display and the
// cursor. The setters mostly record a wish in g_GpuDevice. GR_D3D_UpdateDisplayMode then turns the
// requested full-screen state and pending size into a window, swap chain and back buffer, and
// GR_D3D_FinishDisplayMode clears up after it. The display queries and the mode change go to the
// platform through the window's display index.
SceneOverlay g_SceneOverlay;
QV_HOOKS(QV_HOOK(g_SceneOverlay));

namespace {

// Asks for the current mode on each call. Without a window or a mode it falls back to the size
// recorded when the swap chain was created.
void ScreenSize(int* w, int* h) {
    PlatformDisplayMode mode;
    GpuDeviceState& d = g_GpuDevice;
    if (d.window && PlatformDisplay_GetMode(PlatformWindow_DisplayIndex(d.window), &mode)) {
        *w = mode.width;
        *h = mode.height;
    } else {
        *w = d.displayWidth;
        *h = d.displayHeight;
    }
}

void CentreWindow(int width, int height) {
    GpuDeviceState& d = g_GpuDevice;
    if (!d.window) return;
    int sw = 0, sh = 0;
    ScreenSize(&sw, &sh);
    PlatformWindow_SetClientSize(d.window, width, height);
    // A 1280x720 window on a 1920x1080 screen goes to 320, 180. A window larger than the screen
    // gets a negative position, so it overhangs both sides equally.
    PlatformWindow_SetPosition(d.window, (sw - width) / 2, (sh - height) / 2);
}

} // namespace

// Leaving a full-screen start made for 640x480 on a 1920x1080 display goes like this: the saved
// size becomes the pending one, it differs from the window's 1920x1080, so window and back buffer
// become 640x480, the swap chain follows, and the window is centred at 640, 300.
void GR_D3D_UpdateDisplayMode() {
    GpuDeviceState& d = g_GpuDevice;
    g_FramePacing.vsyncFallback = !GR_D3D_CanWaitForVBlank();
    // Leaving a full-screen start: the window returns to the size the game asked for.
    if (!d.fullscreenRequested && d.savedWidth > 0) {
        // A size that is already pending is newer than the one saved at start-up and wins over it.
        if (d.pendingWidth < 0) {
            d.pendingWidth = d.savedWidth;
            d.pendingHeight = d.savedHeight;
        }
        // Forgotten once used, so later switches do not return to the start-up size.
        d.savedWidth = d.savedHeight = -1;
    }
    // These are taken as locals up front because GR_D3D_CreateSwapChain resets the pending size
    // and the window size is overwritten below.
    const bool pending = d.pendingWidth >= 0;
    const int wantW = pending ? d.pendingWidth : d.windowWidth;
    const int wantH = pending ? d.pendingHeight : d.windowHeight;
    const bool sameSize = wantW == d.windowWidth && wantH == d.windowHeight;
    if (d.fullscreenRequested) {
        d.fullscreenMarker = true;
        int sw = 0, sh = 0;
        ScreenSize(&sw, &sh);
        d.windowWidth = d.backbufferWidth = sw;
        d.windowHeight = d.backbufferHeight = sh;
    } else {
        d.fullscreenMarker = false;
        if (!pending && !sameSize) {
            d.backbufferWidth = d.lastWindowedWidth;
            d.backbufferHeight = d.lastWindowedHeight;
        }
    }
    if (pending) {
        d.lastWindowedWidth = d.pendingWidth;
        d.lastWindowedHeight = d.pendingHeight;
    }
    if (d.fullscreenRequested) {
        if (!sameSize) DebugConsole->Output("Resizing fullscreen window...");
        GR_D3D_CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
    } else {
        const int w = pending ? d.pendingWidth : d.lastWindowedWidth;
        const int h = pending ? d.pendingHeight : d.lastWindowedHeight;
        if (!sameSize) {
            d.windowWidth = d.backbufferWidth = w;
            d.windowHeight = d.backbufferHeight = h;
        }
        GR_D3D_CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
        // pendingFromWindow can still be read here, since creating the swap chain clears only the
        // pending width and height.
        if (!sameSize && !(pending && d.pendingFromWindow)) {
            DebugConsole->Output("Resizing window...");
            CentreWindow(d.windowWidth, d.windowHeight);
        }
    }
    // Left until the back-buffer size has been settled by the branches above.
    GR_D3D_RecreateBackbufferTexture();
}

void GR_D3D_FinishDisplayMode() {
    GpuDeviceState& d = g_GpuDevice;
    GR_D3D_Clear(0, 1.0f, 0, 7);
    // Also drops a size that was set between the update and this call.
    d.pendingWidth = d.pendingHeight = -1;
    d.pendingFromWindow = false;
}

// Leaves the pending size in place for the caller to read. It returns true for a size the user
// gave the window as well, only without resizing the window again.
bool GR_D3D_ApplyWindowSize() {
    GpuDeviceState& d = g_GpuDevice;
    if (d.fullscreenRequested || d.pendingWidth < 0 || !d.window) return false;
    if (!d.pendingFromWindow) PlatformWindow_SetClientSize(d.window, d.pendingWidth, d.pendingHeight);
    return true;
}

// A negative width means that nothing is pending; the height is not tested. pendingFromWindow is
// not touched here.
void GR_D3D_SetPendingWindowSize(int width, int height) {
    g_GpuDevice.pendingWidth = width;
    g_GpuDevice.pendingHeight = height;
}

// Only a request: the window follows when GR_D3D_CreateSwapChain next runs.
void GR_D3D_SetFullscreen(bool on) { g_GpuDevice.fullscreenRequested = on; }

// The sample count is tested as a bit of the device's mask. With a mask of 14, a request for 4 is
// kept and one for 16 becomes 0. Until start-up has filled the mask, each request gives 0.
void GR_D3D_SetAntialias(int n) { g_GpuDevice.antialias = n != 0 && (n & g_GpuDevice.multisampleMask) != 0 ? n : 0; }

// Two copies are kept in step: GR_D3D_SwapBuffers reads the device's, and g_FramePacing holds the
// other.
void GR_D3D_SetVsync(bool on) {
    g_GpuDevice.vsync = on;
    g_FramePacing.vsync = on;
}

int GR_D3D_GetColourDepth() {
    PlatformDisplayMode mode;
    return PlatformDisplay_GetMode(PlatformWindow_DisplayIndex(g_GpuDevice.window), &mode) ? mode.bitsPerPixel : -1;
}

int GR_D3D_GetDisplayFrequency() {
    PlatformDisplayMode mode;
    return PlatformDisplay_GetMode(PlatformWindow_DisplayIndex(g_GpuDevice.window), &mode) ? mode.refreshRate : -1;
}

// These return the size recorded when the swap chain was first made on the device, unlike the
// depth and frequency, which are asked for on each call.
int GR_D3D_GetDisplayWidth() { return g_GpuDevice.displayWidth; }
int GR_D3D_GetDisplayHeight() { return g_GpuDevice.displayHeight; }

int GR_D3D_GetCursorX() {
    int x = 0, y = 0;
    PlatformMouse_GetGlobalPosition(&x, &y);
    return x;
}

int GR_D3D_GetCursorY() {
    int x = 0, y = 0;
    PlatformMouse_GetGlobalPosition(&x, &y);
    return y;
}

void GR_D3D_SetCursorPos(int x, int y) {
    // An inactive window must not pull the pointer away from whatever the user is working in.
    if (g_GpuDevice.windowActive) PlatformMouse_WarpGlobal(x, y);
}

// Whether the display offers a mode with the arguments above 0.
bool GR_D3D_TestDisplayMode(int width, int height, int frequency, int depth) {
    PlatformDisplayMode wanted;
    wanted.width = width > 0 ? width : 0;
    wanted.height = height > 0 ? height : 0;
    wanted.refreshRate = frequency > 0 ? frequency : 0;
    wanted.bitsPerPixel = depth > 0 ? depth : 0;
    return PlatformDisplay_FindMode(PlatformWindow_DisplayIndex(g_GpuDevice.window), wanted, nullptr);
}

// The mode of the window's full screen (the arguments above 0 set, the others as the display has them): a window that
// is full screen switches to it at once, a window that is not takes it up when it goes full screen. False when the
// display offers no such mode or refuses it.
bool GR_D3D_SetDisplayMode(int width, int height, int frequency, int depth) {
    // Negative arguments become 0 just as in GR_D3D_TestDisplayMode, so both functions describe
    // the same request for the same arguments.
    PlatformDisplayMode wanted;
    wanted.width = width > 0 ? width : 0;
    wanted.height = height > 0 ? height : 0;
    wanted.refreshRate = frequency > 0 ? frequency : 0;
    wanted.bitsPerPixel = depth > 0 ? depth : 0;
    return PlatformWindow_SetDisplayMode(g_GpuDevice.window, wanted);
}
