// Device.cpp: device start-up, the swap chain, the frame bracket, present with vertical-blank pacing, device-loss
// recovery and shutdown.
#include "gpu/Device.h"

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "foundation/Matrix.h"
#include "foundation/MessageBox.h"
#include "foundation/Timing.h"
#include "gpu/Batcher.h"
#include "gpu/Shader.h"
#include "gpu/StateBlock.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "platform/GpuDevice.h"
#include "platform/PlatformWindow.h"
#include "runner/MainLoop.h"
#include "runner/MediaStart.h"
#include "runner/RunState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Brings the graphics device up, frames the drawing of each scene, puts the result on screen and
// takes the device down again. All of it works on the one shared g_GpuDevice. GR_D3D_InitDevice
// makes the device, then the swap chain, then the textures and shaders that live on it. A frame
// runs from GR_D3D_BeginScene to GR_D3D_EndScene, after which GR_D3D_Present copies the back
// buffer across and swaps. A swap that fails leads to GR_D3D_RecreateDevice, which repeats the
// start-up order with the stored window, size and flags.
GpuDeviceState g_GpuDevice;

namespace {

// Matches by substring, since Mesa's software drivers put further details after their name in the
// renderer string. The answer only picks the line written to the start-up trace.
bool IsSoftwareRenderer(const std::string& renderer) {
    return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
           renderer.find("swrast") != std::string::npos;
}

void CreateDevice(PlatformWindow* window, bool* ok, std::string* error) {
    // Cleared before the attempt, because GR_D3D_CheckResult stays silent while it is set and
    // failures on the new device have to be shown.
    g_GpuDevice.deviceRemoved = false;
    *ok = GpuDevice_Create(window, error);
    if (!*ok) return;
    const GpuDeviceInfo& info = GpuDevice_Info();
    g_GpuDevice.adapterRenderer = info.renderer;
    g_GpuDevice.adapterVendor = info.vendor;
    g_GpuDevice.adapterVersion = info.version;
    // The start-up trace names the kind of device, as the log of the device this stands in for does.
    SilentConsole->Output(IsSoftwareRenderer(info.renderer) ? "DirectX11: Using warp device\n"
                                                            : "DirectX11: Using hardware device\n");
}

// What every creation or resize of the swap chain ends with.
void SwapChainTail() {
    int w = 0, h = 0;
    GpuSwapChain_GetSize(&w, &h);
    // Through the back end's viewport, so that what it remembers (a clear's test for a whole-target viewport, the
    // viewport a surface copy restores) is what the device has.
    GR_D3D_SetViewport(0, 0, w, h);
    GpuContext_SetRenderTargets(nullptr, nullptr);
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    GpuContext_ClearColour(nullptr, black);
    // Any change of the swap chain uses up the pending size, so a caller that still needs it must
    // copy it before calling GR_D3D_CreateSwapChain. pendingFromWindow is left as it was.
    g_GpuDevice.pendingWidth = g_GpuDevice.pendingHeight = -1;
}

// Shared by start-up and device recovery. The state blocks are marked dirty last because a new
// device holds none of the state set on the old one, so everything has to be sent again.
void CreateDeviceObjects() {
    GR_D3D_CreateBuiltinTextures();
    GR_D3D_CreateBuiltinShaders();
    GR_D3D_RecreateShaderObjects();
    GR_D3D_MarkStateBlocksDirty(SB_DIRTY_ALL);
}

// Resets only the ring's positions and its late count. The samples, the drift and the time of the
// last wait carry on.
void ResetWaitRing() { g_GpuDevice.ringWrite = g_GpuDevice.ringOldest = g_GpuDevice.lateCount = 0; }

} // namespace

void GR_D3D_ShowMessage(const char* text) { ShowMessageBox(text); }

void GR_D3D_CheckResult(bool ok, const char* call, const char* file, int line) {
    if (ok || g_GpuDevice.deviceRemoved) return;
    std::string detail;
    // Takes the error only once it is certain to be reported, so the early return above leaves it
    // with the device.
    const uint32_t code = GpuDevice_TakeError(&detail);
    const char* name = file ? file : "";
    const char* slash = std::strrchr(name, '/');
    const char* back = std::strrchr(name, '\\');
    // Picks whichever separator comes last, so paths of either style are cut to the file name. The
    // separator stays in front: src/gpu/Device.cpp prints as /Device.cpp.
    if (back && (!slash || back > slash)) slash = back;
    char text[2048];
    std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s", code,
                  call ? call : "", line, slash ? slash : name);
    // The detail is joined on after the formatting, so its length is not bound by the 2048-byte
    // buffer.
    std::string message = text;
    if (!detail.empty()) message += "\n" + detail;
    GR_D3D_ShowMessage(message.c_str());
}

bool GR_D3D_DeviceExists() {
    // A headless run may have put the device off: asking for it brings it up (and the window before it).
    if (Runner_GraphicsDeferred()) Runner_StartDeferredGraphics();
    return g_GpuDevice.started && GpuDevice_Exists();
}

bool GR_D3D_DeviceReady() {
    if (Runner_GraphicsDeferred()) Runner_StartDeferredGraphics();
    return GpuDevice_Exists();
}

// Serves both the first creation and later resizes, told apart by hasSwapChain. The display size
// is recorded only on the first pass for a device, and the requested full-screen state is applied
// to the window on both. Without a window the swap chain is resized directly. The window, flags
// and sizes are stored first, as recovery and pacing read them from g_GpuDevice.
void GR_D3D_CreateSwapChain(PlatformWindow* window, int width, int height, uint32_t flags) {
    GpuDeviceState& d = g_GpuDevice;
    d.window = window;
    d.flags = flags;
    d.windowWidth = d.swapWidth = width;
    d.windowHeight = d.swapHeight = height;
    GpuContext_SetRenderTargets(nullptr, nullptr);
    if (!d.hasSwapChain) {
        PlatformDisplayMode mode;
        if (window && PlatformDisplay_GetMode(PlatformWindow_DisplayIndex(window), &mode)) {
            d.displayWidth = mode.width;
            d.displayHeight = mode.height;
        } else if (d.displayWidth == 0) {
            // Off screen there is no display: the back buffer's size is the closest answer.
            d.displayWidth = width;
            d.displayHeight = height;
        }
        if (window) PlatformWindow_SetFullscreen(window, d.fullscreenRequested);
        d.fullscreenActive = d.fullscreenRequested && window != nullptr;
        d.hasSwapChain = true;
    } else {
        DebugConsole->Output("Resizing swap chain...\n");
        // Held true only while the window changes between full screen and windowed, so code that
        // runs during the change can tell that it comes from here.
        d.resizing = true;
        if (window) PlatformWindow_SetFullscreen(window, d.fullscreenRequested);
        d.fullscreenActive = d.fullscreenRequested && window != nullptr;
        d.resizing = false;
    }
    if (!window) GpuSwapChain_Resize(width, height);
    SwapChainTail();
}

bool GR_D3D_InitDevice(PlatformWindow* window, int width, int height, uint32_t flags, std::string* error) {
    GpuDeviceState& d = g_GpuDevice;
    if (flags & 1) {
        d.fullscreenRequested = d.fullscreenActive = true;
        // Keeps the size the game asked for before the display's size replaces it.
        // GR_D3D_UpdateDisplayMode returns the window to it when full screen is left.
        d.savedWidth = width;
        d.savedHeight = height;
        PlatformDisplayMode mode;
        if (window && PlatformDisplay_GetMode(PlatformWindow_DisplayIndex(window), &mode)) {
            width = mode.width;
            height = mode.height;
        }
        d.fullscreenMarker = true;
    } else {
        d.fullscreenRequested = d.fullscreenActive = d.fullscreenMarker = false;
    }
    d.windowWidth = d.backbufferWidth = width;
    d.windowHeight = d.backbufferHeight = height;
    // A 640x480 full-screen start on a 1920x1080 display gives a window and back buffer of
    // 1920x1080 but a last windowed size of 640x480. In a windowed start the saved size is still
    // -1, so the width and height passed in are used.
    d.lastWindowedWidth = d.savedWidth > 0 ? d.savedWidth : width;
    d.lastWindowedHeight = d.savedHeight > 0 ? d.savedHeight : height;
    d.antialias = 0;
    d.vsync = (flags & 2) != 0;
    g_FramePacing.vsync = d.vsync;
    bool ok = false;
    CreateDevice(window, &ok, error);
    if (!ok) return false;
    // Has to be set before the steps below, since GR_D3D_DeviceExists answers false until it is.
    d.started = true;
    d.hasSwapChain = false;
    // Must come before the vertical-blank query, which looks up the display through the window
    // stored here.
    GR_D3D_CreateSwapChain(window, width, height, flags);
    // An output whose vertical blank cannot be waited on is known from the start: pacing sleeps from the first
    // frame, whatever the timing method, and nothing has to revert to it.
    g_FramePacing.vsyncFallback = !GR_D3D_CanWaitForVBlank();
    GR_D3D_ComputeMaxTextureSize();
    GR_D3D_ResetRenderTargets();
    CreateDeviceObjects();
    d.textureInterpolation = (flags & 8) != 0;
    d.scalingSwitch = (flags & 16) != 0;
    d.multisampleMask = int32_t(GpuDevice_Info().sampleCounts);
    return true;
}

// Everything made on the old device is let go before the device is destroyed, then made again on
// the new one. If no new device can be had, started goes false: scenes no longer open and a
// further call returns at once.
void GR_D3D_RecreateDevice() {
    GpuDeviceState& d = g_GpuDevice;
    if (!d.started) return;
    GpuContext_SetRenderTargets(nullptr, nullptr);
    GpuContext_Flush();
    GR_D3D_FreeBuiltinTextures();
    GR_D3D_ReleaseBatchResources();
    GR_D3D_ReleaseShaderObjects();
    GR_D3D_ReleaseAllDeviceTextures();
    GR_D3D_ReleaseStateObjects();
    GpuDevice_Destroy();
    bool ok = false;
    std::string error;
    CreateDevice(d.window, &ok, &error);
    if (!ok) {
        d.started = false;
        DebugConsole->Output("Device lost - reason: %s\n", error.c_str());
        return;
    }
    // Makes GR_D3D_CreateSwapChain take its first-creation path, so the display size is read
    // afresh for the new device.
    d.hasSwapChain = false;
    GR_D3D_CreateSwapChain(d.window, d.windowWidth, d.windowHeight, d.flags);
    CreateDeviceObjects();
}

void GR_D3D_Shutdown() {
    GpuDeviceState& d = g_GpuDevice;
    GR_D3D_FreeShaderPrograms();
    GR_D3D_FreeBuiltinTextures();
    GR_D3D_ReleaseBatchResources();
    GR_D3D_ReleaseStateObjects();
    // The steps inside need a live device, while the releases above and the resets below run
    // without one too.
    if (GpuDevice_Exists()) {
        GpuContext_SetRenderTargets(nullptr, nullptr);
        GpuContext_Flush();
        GR_D3D_ReleaseShaderObjects();
        GR_D3D_ReleaseAllDeviceTextures();
        GpuDevice_Destroy();
    }
    d.started = false;
    d.hasSwapChain = false;
    // A scene left open by the shutdown would otherwise make GR_D3D_BeginScene refuse the first
    // scene after a restart.
    d.sceneOpen = false;
    d.window = nullptr; // the window goes next; a later start gets its own
}

// ---- frames ---------------------------------------------------------------------------------------------------------

void GR_D3D_BeginScene() {
    // The open-scene test comes first, so a nested begin neither resets the counters nor brings up
    // a deferred device.
    if (g_GpuDevice.sceneOpen || !GR_D3D_DeviceExists()) return;
    GR_D3D_ResetTextureStages();
    GR_D3D_SetRenderTarget(0, BackbufferTexture);
    g_GpuDevice.sceneOpen = true;
    g_BatchCounters.drawCalls = 0;
    g_BatchCounters.textureBinds = 0;
    if (QV_HOOK_READY(g_SceneOverlay.begin)) g_SceneOverlay.begin();
}

void GR_D3D_EndScene() {
    if (!g_GpuDevice.sceneOpen) return;
    if (GR_D3D_DeviceExists()) {
        // The overlay draws before the flush so that its primitives go out with this scene's last
        // batch.
        if (QV_HOOK_READY(g_SceneOverlay.draw)) g_SceneOverlay.draw();
        GR_D3D_Flush();
        GR_D3D_EndFrameBatch();
    }
    // Closed even when the device has gone, or the next begin would be ignored.
    g_GpuDevice.sceneOpen = false;
}

void GR_D3D_BlitBackbuffer() {
    GpuDeviceState& d = g_GpuDevice;
    // A single-sampled back buffer of the swap chain's size is copied in as it is: the quad below would give the
    // same pixels, through a shader run for each of them.
    if (const DeviceTextureRecord* r = BackbufferTexture ? BackbufferTexture->device : nullptr) {
        if (r->texture && !(r->flags & 3) && BackbufferTexture->width == d.swapWidth &&
            BackbufferTexture->height == d.swapHeight) {
            // Draws still waiting in the batch must reach the texture before it is copied. If the
            // copy is refused, the quad path below takes over.
            GR_D3D_Flush();
            if (GpuSwapChain_CopyFrom(r->texture)) return;
        }
    }
    GR_D3D_PushRenderTarget();
    // The back buffer is about to be sampled, so it cannot stay bound as a target. With the slots
    // empty, drawing goes to the swap chain.
    for (int slot = 0; slot < RT_SLOTS; ++slot) GR_D3D_SetRenderTarget(slot, nullptr);
    Matrix44 saved[3], identity;
    GR_D3D_GetMatrix(MATRIX_WORLD, &saved[0]);
    GR_D3D_GetMatrix(MATRIX_VIEW, &saved[1]);
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &saved[2]);
    Matrix_Identity(&identity);
    // With identity matrices the quad's corners at -1 and 1 are already clip coordinates and cover
    // the whole viewport.
    GR_D3D_SetMatrices(&identity, &identity, &identity);
    GR_D3D_SetRenderState(12, 0);
    GR_D3D_SaveStateBlock();
    GR_D3D_SetRenderState(24, 15);
    GR_D3D_SetRenderState(5, 0);
    GR_D3D_SetRenderState(8, 0);
    GR_D3D_SetRenderState(1, 0);
    GR_D3D_SetViewport(0, 0, d.swapWidth, d.swapHeight);
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, BackbufferTexture, VF_TEXTURED, 4));
    // Each vertex is u, v, colour, x, y, z. The v coordinate runs against y: the bottom edge at y
    // = -1 samples v = 1, the top edge at y = 1 samples v = 0.
    const VertexTextured quad[4] = {{0, 1, 0xFFFFFFFFu, -1, -1, 0},
                                    {0, 0, 0xFFFFFFFFu, -1, 1, 0},
                                    {1, 1, 0xFFFFFFFFu, 1, -1, 0},
                                    {1, 0, 0xFFFFFFFFu, 1, 1, 0}};
    std::memcpy(v, quad, sizeof quad);
    // The quad is only queued until this flush. Putting the matrices and states back earlier would
    // draw it with those instead.
    GR_D3D_Flush();
    GR_D3D_SetMatrices(&saved[0], &saved[1], &saved[2]);
    GR_D3D_RestoreStateBlock();
    // State 12 was set to 0 before the block was saved, so restoring the block cannot turn it back
    // on.
    GR_D3D_SetRenderState(12, 1);
    GR_D3D_SetViewport(0, 0, d.windowWidth, d.windowHeight);
    GR_D3D_PopRenderTarget();
}

bool GR_D3D_Present() {
    GpuDeviceState& d = g_GpuDevice;
    if (d.showPending) {
        // The first present shows the window, pumping messages after each request. The window is
        // tested again on every pass, as handling messages may change it.
        const int passes = (d.flags & 0x4000) ? 1 : 10;
        for (int i = 0; i < passes && d.window; ++i) {
            PlatformWindow_Show(d.window);
            Platform_ProcessMessages();
        }
        d.showPending = false;
    }
    GR_D3D_BlitBackbuffer();
    GR_D3D_SwapBuffers();
    if (d.window) {
        const int monitor = PlatformWindow_DisplayIndex(d.window);
        if (monitor != d.lastMonitor) {
            d.lastMonitor = monitor;
            ResetWaitRing();
            g_FramePacing.vsyncFallback = !GR_D3D_CanWaitForVBlank();
        }
        PlatformDisplayMode mode;
        if (PlatformDisplay_GetMode(monitor, &mode) && mode.refreshRate > 0) {
            const float f = float(mode.refreshRate), r = g_FramePacing.refreshRate;
            // Takes a new rate only when the two differ by more than one percent either way. Going
            // from 60 to 59 gives a ratio of 1.017 and is taken; 144 to 143 gives 1.007 and is
            // ignored.
            if (std::max(r / f, f / r) > 1.01f) g_FramePacing.refreshRate = f;
        }
    }
    return true;
}

void GR_D3D_SwapBuffers() {
    GpuDeviceState& d = g_GpuDevice;
    d.presentWait = 0;
    if (Run_DisplayResetCountdown == 1) return;
    int interval;
    if (g_FramePacing.sleepTiming || g_FramePacing.vsyncFallback) {
        interval = d.vsync ? 1 : 0;
    } else {
        const int64_t t0 = Timing_Time();
        const bool notWaited = GR_D3D_WaitForVBlank();
        d.presentWait = Timing_Time() - t0;
        // A result of false always presents with interval 1. A result of true does so as well
        // unless vblanksPerFrame is 0, which presents at once.
        interval = !notWaited ? 1 : g_FramePacing.vblanksPerFrame != 0 ? 1 : 0;
    }
    if (!GpuSwapChain_Present(interval)) GR_D3D_RecreateDevice();
}

bool GR_D3D_CanWaitForVBlank() {
    const GpuDeviceState& d = g_GpuDevice;
    return PlatformDisplay_CanWaitForVBlank(d.window ? PlatformWindow_DisplayIndex(d.window) : 0);
}

// Returns true when no wait was made, because none is wanted or the frame is already late, and
// false otherwise. Times are in microseconds.
bool GR_D3D_WaitForVBlank() {
    GpuDeviceState& d = g_GpuDevice;
    const int64_t previous = d.lastWait;
    const int64_t now = Timing_Time();
    if (d.lastWait == -1) d.lastWait = now;
    const int64_t period = int64_t(1000000.0 / std::max(g_FramePacing.targetFrameRate, 1));
    const float refreshPeriod = 1000000.0f / std::max(g_FramePacing.refreshRate, 1.0f);
    bool result;
    if (Run_DisplayResetCountdown == 1) {
        result = false;
    } else if (g_FramePacing.vblanksPerFrame < 1) {
        result = true;
    } else if ((now - d.lastWait) - d.drift >= period) {
        result = true;
    } else {
        // Sleeps to 0.9 of a refresh short of the due time. At 30 frames a second on a 60 Hz
        // display the period is 33333 and the margin 15000, so with 5000 elapsed and no drift it
        // sleeps 13333.
        float s = float(period) - 0.9f * refreshPeriod - float(now - d.lastWait) + float(d.drift);
        s = std::min(std::max(std::trunc(s), 0.0f), 1000000.0f);
        Support_Sleep(int64_t(s));
        // The output's vertical blank cannot be waited on (the platform says so at device start, which sets the
        // fallback then; this is reached when something cleared it since): pacing reverts to sleeping.
        DebugConsole->Output(
            "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
        g_FramePacing.vsyncFallback = true;
        ResetWaitRing();
        result = false;
    }
    d.lastWait = Timing_Time();
    if (previous != -1) {
        // Drift adds up how far each interval missed the period: one of 17666 against 16666 adds
        // -1000, making the next sleep shorter. It is held within one refresh period so that a
        // long stall is not followed by a run of rushed frames. The first call has no earlier wait
        // to measure from.
        d.drift += (previous - d.lastWait) + period;
        const int64_t limit = int64_t(refreshPeriod);
        d.drift = std::clamp(d.drift, -limit, limit);
    }
    return result;
}

// The back-buffer size is what the game draws at and the window size is what present fills, so the
// two pairs are not interchangeable.
int32_t GR_D3D_GetBackbufferWidth() { return g_GpuDevice.backbufferWidth; }
int32_t GR_D3D_GetBackbufferHeight() { return g_GpuDevice.backbufferHeight; }
int32_t GR_D3D_GetWindowWidth() { return g_GpuDevice.windowWidth; }
int32_t GR_D3D_GetWindowHeight() { return g_GpuDevice.windowHeight; }
