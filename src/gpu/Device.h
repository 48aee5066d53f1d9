// Device.h: the back end's device and swap chain: start-up on the main window (or off screen without one), the
// frame bracket, presenting with vertical-blank pacing, device-loss recovery and shutdown, display-mode switching,
// pending window sizes and the display queries.
//
// Every frame is drawn into the BackbufferTexture (the back-buffer size); present copies it into the swap chain with
// one textured quad and shows it. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct PlatformWindow;

// Start-up flags (the header's options): bit 0 full screen, bit 1 vertical sync, bit 3 texture interpolation,
// bit 4 the scaling switch, bit 14 show the window in one pass.
struct GpuDeviceState {
    bool started = false;
    int32_t multisampleMask = 0;
    int32_t antialias = 0;
    bool vsync = false;
    bool deviceRemoved = false;
    std::string adapterRenderer, adapterVendor, adapterVersion;
    int32_t displayWidth = 0, displayHeight = 0;

    PlatformWindow* window = nullptr;
    uint32_t flags = 0;
    bool hasSwapChain = false;
    int32_t swapWidth = 0, swapHeight = 0;
    int32_t windowWidth = 0, windowHeight = 0;
    int32_t backbufferWidth = 0, backbufferHeight = 0;
    bool fullscreenRequested = false, fullscreenActive = false, fullscreenMarker = false;
    bool resizing = false;
    int32_t pendingWidth = -1, pendingHeight = -1;
    bool pendingFromWindow = false; // the pending size is one the user gave the window: it is neither moved nor sized
    int32_t savedWidth = -1, savedHeight = -1;
    int32_t lastWindowedWidth = 0, lastWindowedHeight = 0;
    bool showPending = true;
    bool windowActive = true;
    bool textureInterpolation = false; // flags bit 3, for the graphics core
    bool scalingSwitch = false;        // flags bit 4, for the coordinate mapping

    float compositorRefreshRate = 60.0f;
    int64_t lastWait = -1, previousWait = -1, drift = 0;
    int64_t waitRing[60] = {};
    int32_t ringWrite = 0, ringOldest = 0, lateCount = 0;
    int32_t lastMonitor = -1;
    int64_t presentWait = 0;
    bool sceneOpen = false;
};
extern GpuDeviceState g_GpuDevice;

// Start-up: the device on the window (none: off screen), the swap chain of width x height, the built-in textures
// and shaders. False, with the reason in *error, when no device can be had.
bool GR_D3D_InitDevice(PlatformWindow* window, int width, int height, uint32_t flags, std::string* error);
void GR_D3D_CreateSwapChain(PlatformWindow* window, int width, int height, uint32_t flags);
void GR_D3D_RecreateDevice();
void GR_D3D_Shutdown();
// True when the device is started and live. A device a headless run put off is brought up by asking.
bool GR_D3D_DeviceExists();
// True when the platform device is live (whether or not start-up finished), after bringing up one put off.
bool GR_D3D_DeviceReady();

// The result check of device calls: a failure shows "Win32 function failed: ..." with the call's text (once the
// device is removed, failures are silent). The caller carries on.
void GR_D3D_CheckResult(bool ok, const char* call, const char* file, int line);
// Shows a message of the back end (a message box; standard error without a display).
void GR_D3D_ShowMessage(const char* text);

void GR_D3D_BeginScene();
void GR_D3D_EndScene();
bool GR_D3D_Present();
bool GR_D3D_WaitForVBlank();
// Whether the vertical blank of the window's output can be waited on (never on this platform's outputs: pacing
// then sleeps, with the vertical-blank timing method as well).
bool GR_D3D_CanWaitForVBlank();
void GR_D3D_SwapBuffers();
void GR_D3D_BlitBackbuffer();

int32_t GR_D3D_GetBackbufferWidth();
int32_t GR_D3D_GetBackbufferHeight();
int32_t GR_D3D_GetWindowWidth();
int32_t GR_D3D_GetWindowHeight();

// Display modes and queries. A display switch is the update (the window and swap chain to the requested mode and
// size), the graphics core's render size following the new window size, then the finish (the back buffer cleared,
// the pending size forgotten).
void GR_D3D_UpdateDisplayMode();
void GR_D3D_FinishDisplayMode();
// A pending window size given to the window: false when none applies (full screen, none pending, no window); the
// graphics core's render size then follows the pending size.
bool GR_D3D_ApplyWindowSize();
// The debug overlay's part of every scene (the debugger comes after the back end in the folder order): begin when a
// scene opens, draw while it is still open at its end, before the batch is flushed.
struct SceneOverlay {
    void (*begin)() = nullptr;
    void (*draw)() = nullptr;
};
extern SceneOverlay g_SceneOverlay;
void GR_D3D_SetAntialias(int n);
void GR_D3D_SetVsync(bool on);
void GR_D3D_SetFullscreen(bool on);
void GR_D3D_SetPendingWindowSize(int width, int height);
int GR_D3D_GetColourDepth();
int GR_D3D_GetDisplayFrequency();
int GR_D3D_GetDisplayWidth();
int GR_D3D_GetDisplayHeight();
int GR_D3D_GetCursorX();
int GR_D3D_GetCursorY();
void GR_D3D_SetCursorPos(int x, int y);
bool GR_D3D_SetDisplayMode(int width, int height, int frequency, int depth);
bool GR_D3D_TestDisplayMode(int width, int height, int frequency, int depth);
