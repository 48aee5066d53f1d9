// GraphicsCore.h: the graphics core's frame-level services over the back end: starting and stopping graphics, the
// frame bracket, display resets and window sizes, the rendered area and the viewport, the 2D view transform, the
// visible and cull rectangles, reading pixels back, and the 1 x 1 white texture untextured drawing uses.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Matrix.h"

struct PlatformWindow;
struct D3DTexture;
class TBitmap;

struct GraphicsCoreState {
    int32_t renderWidth = 0, renderHeight = 0;
    int32_t viewport[4] = {0, 0, 0, 0};
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0, viewAngle = 0;
    bool orthographic = true;
    float nearPlane = 1.0f, farPlane = 32000.0f;
    int32_t visibleLeft = 0, visibleTop = 0, visibleRight = 0, visibleBottom = 0;
    int32_t cullLeft = 0, cullTop = 0, cullRight = 0, cullBottom = 0;
    bool matricesChanged = true;
    int64_t presentTime = 0;
    D3DTexture* whiteTexture = nullptr; // the 1 x 1 white texture
    bool threeD = false;                // 3D mode (kept by the 3D drawing code)
};
extern GraphicsCoreState g_Graphics;

// Start-up on the window (none: off screen). False when graphics cannot start: the display's depth is neither 16 nor
// 32 bits (a message was shown), or no device could be made (its reason in *deviceError).
bool GR_D3D_Init(PlatformWindow* window, int width, int height, uint32_t options, std::string* deviceError);
void GR_Shutdown();
bool GR_BeginFrame();
bool GR_EndFrame(bool present);
void GR_PresentEmptyFrame();
void GR_ApplyWindowSize();
bool GR_ResetDisplay();
void GR_SetRenderSize(int width, int height);
void GR_GetRenderSize(int* width, int* height);
void GR_SetViewport(int x, int y, int width, int height);
void GR_SetView2D(float x, float y, float width, float height, float angle);
void GR_SetPerspective(bool on);
void GR_SetVisibleRect(float x, float y, float width, float height, float angle);
void GR_UpdateCullRect();
void GR_MarkMatricesDirty();
// In-place inverse by cofactors; false (matrix unchanged) when the determinant is exactly 0.
bool Matrix_Invert(Matrix44* matrix);
// The pixel at (x, y) of the rendered area, red in the low byte; 0 when nothing could be read.
uint32_t GR_GetPixel(int x, int y);
TBitmap* GR_GrabScreen();
TBitmap* GR_GrabScreenRect(int x, int y, int width, int height);
void GR_Flush();
void GR_CreateWhiteTexture();
void GR_FreeWhiteTexture();
