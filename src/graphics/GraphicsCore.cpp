// GraphicsCore.cpp: graphics start-up and shutdown, frames, display resets, the render size, viewport, the 2D view,
// the visible and cull rectangles, read-back and the white texture.
#include "graphics/GraphicsCore.h"

#include "foundation/MemoryManager.h"
#include "foundation/MessageBox.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/Bitmap.h"
#include "graphics/Camera.h"
#include "graphics/GPUState.h"
#include "graphics/Surface.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTable.h"
#include "platform/PlatformWindow.h"
#include "world/BuiltinVariables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Starts and stops graphics, brackets frames, and keeps the render size, viewport, 2D view and
// derived rectangles in g_Graphics. GR_D3D_Init comes first; later size changes go through
// GR_SetRenderSize, which sets the viewport and view again. GR_SetView2D stores the view, works
// out the visible rectangle, sends the view and projection matrices and marks them changed, and
// GR_UpdateCullRect later uses that mark to rebuild the cull rectangle. The viewport change
// flushes the batch first, so vertices already queued are drawn under the old one.
GraphicsCoreState g_Graphics;

namespace {

bool HasDevice() { return GR_D3D_DeviceExists(); }

} // namespace

bool GR_D3D_Init(PlatformWindow* window, int width, int height, uint32_t options, std::string* deviceError) {
    GraphicsCoreState& g = g_Graphics;
    int windowW = width, windowH = height;
    if (window) PlatformWindow_GetClientSize(window, &windowW, &windowH);
    // The render size is the smaller of the request and the client area: 1024 x 768 asked in an
    // 800 x 600 window gives 800 x 600. A client size of 0 or less is ignored and the request
    // stands. The device below is still asked for the full requested size.
    g.renderWidth = std::min(width, windowW > 0 ? windowW : width);
    g.renderHeight = std::min(height, windowH > 0 ? windowH : height);
    // Only a display can be asked its depth; off screen every frame is 32 bits.
    if (window) {
        g_GpuDevice.window = window;
        const int depth = GR_D3D_GetColourDepth();
        // A depth of -1 does not stop start-up either. The check runs before the device is made,
        // so a refusal leaves no device to shut down.
        if (depth != -1 && depth != 16 && depth != 32) {
            ShowMessageBox("This program requires 16-bit (High Color) or 32-bit (Full Color) mode. Please change "
                           "this in your display properties and run again.");
            return false;
        }
    }
    std::string error;
    if (!GR_D3D_InitDevice(window, width, height, options, &error)) {
        if (deviceError) *deviceError = error.empty() ? "no graphics device" : error;
        return false;
    }
    Matrix44 identity;
    Matrix_Identity(&identity);
    GR_D3D_SetMatrix(MATRIX_WORLD, identity);
    GPUState_Init();
    // The reset does nothing without a device, so it has to follow GR_D3D_InitDevice.
    GPUState_Reset();
    GR_D3D_Clear(0, 1.0f, 0, 7);
    if (HasDevice()) {
        GR_D3D_Flush();
        GR_SetViewport(0, 0, GR_D3D_GetBackbufferWidth(), GR_D3D_GetBackbufferHeight());
    }
    GR_SetView2D(0, 0, float(GR_D3D_GetBackbufferWidth()), float(GR_D3D_GetBackbufferHeight()), 0);
    GR_CreateWhiteTexture();
    return true;
}

void GR_Shutdown() {
    // The pages first (they forget their ids), then every texture of the table.
    TexturePages_Reset();
    Texture_FreeAll();
    GR_FreeWhiteTexture();
    // The device goes last because the textures released above were made through it.
    GR_D3D_Shutdown();
}

bool GR_BeginFrame() {
    if (!HasDevice()) return false;
    GR_D3D_BeginScene();
    return true;
}

bool GR_EndFrame(bool present) {
    if (!HasDevice()) return false;
    GR_D3D_EndScene();
    if (present) {
        const int64_t t0 = Timing_Time();
        GR_D3D_Present();
        // The wait counted by the device is taken off: 16 units elapsed with a presentWait of 12
        // gives 4.
        g_Graphics.presentTime = Timing_Time() - t0 - g_GpuDevice.presentWait;
    } else {
        // A frame that is not presented still waits for the vertical blank, and its present time
        // is zeroed so that the last frame's figure does not linger.
        GR_D3D_WaitForVBlank();
        g_Graphics.presentTime = 0;
    }
    return true;
}

void GR_PresentEmptyFrame() {
    GR_BeginFrame();
    GR_EndFrame(true);
}

void GR_ApplyWindowSize() {
    if (GR_D3D_ApplyWindowSize()) GR_SetRenderSize(g_GpuDevice.pendingWidth, g_GpuDevice.pendingHeight);
}

bool GR_ResetDisplay() {
    // Surfaces do not outlive a display reset: scripts make theirs again, room drawing the application surface.
    Surface_FreeAll();
    GR_D3D_UpdateDisplayMode();
    GR_SetRenderSize(g_GpuDevice.windowWidth, g_GpuDevice.windowHeight);
    GR_D3D_FinishDisplayMode();
    GR_D3D_Clear(0, 1.0f, 0, 7);
    // The newer runtime mode re-sends the shadow as it is; the older one rebuilds the default pipeline.
    if (g_GameHeader.newerRuntime)
        GPUState_ApplyAll();
    else
        GPUState_Reset();
    return true;
}

void GR_SetRenderSize(int width, int height) {
    GraphicsCoreState& g = g_Graphics;
    width = std::min(width, GR_D3D_GetBackbufferWidth());
    height = std::min(height, GR_D3D_GetBackbufferHeight());
    // An unchanged size returns here, so the current viewport and 2D view survive; callers cannot
    // rely on this method to restore them.
    if (width == g.renderWidth && height == g.renderHeight) return;
    g.renderWidth = width;
    g.renderHeight = height;
    if (HasDevice()) {
        GR_D3D_Flush();
        GR_SetViewport(0, 0, width, height);
    }
    GR_SetView2D(0, 0, float(width), float(height), 0);
}

void GR_GetRenderSize(int* width, int* height) {
    if (width) *width = g_Graphics.renderWidth;
    if (height) *height = g_Graphics.renderHeight;
}

void GR_SetViewport(int x, int y, int width, int height) {
    if (!HasDevice()) return;
    GR_D3D_Flush();
    int* v = g_Graphics.viewport;
    v[0] = x;
    v[1] = y;
    v[2] = width;
    v[3] = height;
    GR_D3D_SetViewport(x, y, width, height);
}

void GR_SetView2D(float x, float y, float width, float height, float angle) {
    GraphicsCoreState& g = g_Graphics;
    g.viewX = x;
    g.viewY = y;
    g.viewWidth = width;
    g.viewHeight = height;
    g.viewAngle = angle;
    GR_SetVisibleRect(x, y, width, height, angle);
    // The view turns about its centre. The angle is in degrees and is negated for the up vector: 0
    // gives (0, 1, 0) and 90 gives about (-1, 0, 0).
    const float cx = x + width * 0.5f, cy = y + height * 0.5f;
    const float a = angle * -0.017453292f;
    const float up[3] = {std::sin(a), std::cos(a), 0.0f};
    const float target[3] = {cx, cy, 0.0f};
    Matrix44 view, projection;
    if (g.threeD && g_GPUStateSide.perspective) {
        // The eye stands one view width in front of z = 0, and the projection window is 1 by
        // height / width at distance 1. For a 640 x 480 view that is 1 x 0.75, which grows to 640
        // x 480 at distance 640, so the plane z = 0 exactly fills the view.
        const float eye[3] = {cx, cy, -width};
        Matrix_BuildLookAt(&view, eye, target, up);
        Matrix_BuildPerspectiveSize(&projection, 1.0f, height / width, 1.0f, 32000.0f);
        g.orthographic = false;
    } else {
        // With the eye at z = -16000 and planes at 1 and 32000, depths from -15999 to 16000 are
        // kept. Outside 3D mode the negative height flips the y axis, so y grows down the screen.
        const float eye[3] = {cx, cy, -16000.0f};
        Matrix_BuildLookAt(&view, eye, target, up);
        Matrix_BuildOrtho(&projection, width, g.threeD ? height : -height, 1.0f, 32000.0f);
        g.orthographic = true;
    }
    g.nearPlane = 1.0f;
    g.farPlane = 32000.0f;
    GR_D3D_SetMatrices(nullptr, &view, &projection);
    GR_MarkMatricesDirty();
}

// Only the flag changes here; it takes effect at the next GR_SetView2D, and then only in 3D mode.
void GR_SetPerspective(bool on) { g_GPUStateSide.perspective = on; }

void GR_SetVisibleRect(float x, float y, float width, float height, float angle) {
    GraphicsCoreState& g = g_Graphics;
    if (std::fabs(angle) < 0.001f) {
        // The cast cuts towards zero, so the 0.999 margins widen positive edges outwards: a left
        // edge of 10.5 becomes 9 and a right edge of 100.5 becomes 101.
        g.visibleLeft = int32_t(x - 0.999f);
        g.visibleTop = int32_t(y - 0.999f);
        g.visibleRight = int32_t(x + width + 0.999f);
        g.visibleBottom = int32_t(y + height + 0.999f);
        return;
    }
    const float r = angle * 0.017453292f;
    const float s = std::fabs(std::sin(r)), c = std::fabs(std::cos(r));
    // The bounding box of the turned view, centred on the same point. A 640 x 480 view at (0, 0)
    // turned by 90 degrees has a box of about 480 x 640, giving roughly 80 to 560 across and -80
    // to 560 down.
    const float rw = c * width + s * height, rh = s * width + c * height;
    g.visibleLeft = int32_t((width - rw) * 0.5f + x);
    g.visibleRight = int32_t((rw + width) * 0.5f + x);
    g.visibleTop = int32_t((height - rh) * 0.5f + y);
    g.visibleBottom = int32_t((rh + height) * 0.5f + y);
}

// Works lazily: nothing is computed until one of the two change flags is set, and both are cleared
// at the end. GR_SetVisibleRect sets neither flag itself, so a caller using it alone must also
// call GR_MarkMatricesDirty.
void GR_UpdateCullRect() {
    GraphicsCoreState& g = g_Graphics;
    // A view's place or port set through its variables changes the matrices too.
    if (!g.matricesChanged && !g_ViewMatricesChanged) return;
    Matrix44 world;
    GR_D3D_GetMatrix(MATRIX_WORLD, &world);
    Matrix44 inverse = world;
    Matrix_Invert(&inverse); // a singular world matrix is used as it is
    const float xs[4] = {float(g.visibleLeft), float(g.visibleRight), float(g.visibleRight), float(g.visibleLeft)};
    const float ys[4] = {float(g.visibleTop), float(g.visibleTop), float(g.visibleBottom), float(g.visibleBottom)};
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        const float* m = inverse.m;
        // Each visible corner goes back through the world matrix, whose translation sits in m[12]
        // and m[13]. With a world shift of 100 in x, a visible span of 0 to 640 becomes a cull
        // span of -100 to 540. All four corners are needed because a rotation can make any of them
        // the extreme.
        const int32_t px = int32_t(m[0] * xs[i] + m[4] * ys[i] + m[12]);
        const int32_t py = int32_t(m[1] * xs[i] + m[5] * ys[i] + m[13]);
        minX = i == 0 ? px : std::min(minX, px);
        maxX = i == 0 ? px : std::max(maxX, px);
        minY = i == 0 ? py : std::min(minY, py);
        maxY = i == 0 ? py : std::max(maxY, py);
    }
    g.cullLeft = minX;
    g.cullTop = minY;
    g.cullRight = maxX;
    g.cullBottom = maxY;
    g.matricesChanged = false;
    g_ViewMatricesChanged = false;
}

void GR_MarkMatricesDirty() { g_Graphics.matricesChanged = true; }

bool Matrix_Invert(Matrix44* matrix) {
    // The inverse is built in a local, so the source is not overwritten while it is still being
    // read.
    Matrix44 inverse;
    if (!matrix || !Camera_InvertMatrix(&inverse, *matrix)) return false;
    *matrix = inverse;
    return true;
}

uint32_t GR_GetPixel(int x, int y) {
    uint8_t* p = GR_D3D_ReadScreenPixels(x, y, 1, 1);
    if (!p) return 0;
    const uint32_t colour = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // The read-back block belongs to the caller and must be freed here.
    MemoryManager_Free(p);
    return colour;
}

// The caller owns the returned bitmap. Null means that nothing of the rectangle was left after
// clipping.
TBitmap* GR_GrabScreenRect(int x, int y, int width, int height) {
    const GraphicsCoreState& g = g_Graphics;
    x = std::max(x, 0);
    y = std::max(y, 0);
    const int vw = g.visibleRight - g.visibleLeft, vh = g.visibleBottom - g.visibleTop;
    // The 64-bit sum keeps a huge width from overflowing. In a 640-wide visible area, x = 600 with
    // width 100 is cut to 40; an x beyond the area makes the width negative and ends in the null
    // return below.
    if (int64_t(x) + width > vw) width = vw - x;
    if (int64_t(y) + height > vh) height = vh - y;
    if (width < 1 || height < 1) return nullptr;
    TBitmap* bitmap = new TBitmap;
    bitmap->SetFormat(BITMAP_FORMAT_32BPP);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    uint8_t* pixels = GR_D3D_ReadScreenPixels(x, y, width, height);
    if (!pixels) return bitmap; // a failed read still yields the (empty) bitmap
    for (int row = 0; row < height; ++row) {
        uint8_t* rowPointer = nullptr;
        int32_t stride = 0;
        // A failed lock leaves the loop instead of the method, so the pixel block is still freed
        // and the rows copied so far are kept.
        if (!bitmap->Lock(row, &rowPointer, &stride) || !rowPointer) break;
        std::memcpy(rowPointer, pixels + size_t(row) * size_t(width) * 4, size_t(width) * 4);
        bitmap->Unlock(rowPointer);
    }
    MemoryManager_Free(pixels);
    return bitmap;
}

// The render size is only the request; GR_GrabScreenRect still clips it to the visible rectangle.
TBitmap* GR_GrabScreen() { return GR_GrabScreenRect(0, 0, g_Graphics.renderWidth, g_Graphics.renderHeight); }

void GR_Flush() { GR_D3D_Flush(); }

void GR_CreateWhiteTexture() {
    // Repeated calls keep the existing texture. Without a device the pointer stays null, so a
    // later call can still create it.
    if (g_Graphics.whiteTexture || !HasDevice()) return;
    const uint32_t white = 0xFFFFFFFFu;
    g_Graphics.whiteTexture = GR_D3D_CreateTextureFromPixels(&white, 1, 1, nullptr);
}

void GR_FreeWhiteTexture() {
    if (!g_Graphics.whiteTexture) return;
    GR_D3D_FreeTexture(g_Graphics.whiteTexture);
    // Clearing the pointer lets a later start-up make the texture again and makes a second free
    // harmless.
    g_Graphics.whiteTexture = nullptr;
}
