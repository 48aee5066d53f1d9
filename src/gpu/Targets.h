// Targets.h: the five transform matrices and their hand-over to the shaders, the stack of render-target levels,
// and the operations on the current targets as a whole: clear, viewport and scissor, read-back, pixel upload and
// region copy.
//
// Matrices are row-major 4 x 4 floats used with row vectors (foundation/Matrix.h): world-view = world x view and
// world-view-projection = world-view x projection are recomputed after every change.
#pragma once

#include <cstdint>

#include "foundation/Matrix.h"

struct D3DTexture;

enum MatrixIndex {
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4
};

void GR_D3D_GetMatrix(int index, Matrix44* out);
void GR_D3D_SetMatrix(int index, const Matrix44& matrix);
// Any of the three may be null (kept as it is).
void GR_D3D_SetMatrices(const Matrix44* world, const Matrix44* view, const Matrix44* projection);

constexpr int RT_LEVELS = 8;
constexpr int RT_SLOTS = 4;
struct RenderTargetLevel {
    D3DTexture* colour[RT_SLOTS] = {};
    D3DTexture* depth = nullptr;
};

bool GR_D3D_PushRenderTarget();
bool GR_D3D_PopRenderTarget();
bool GR_D3D_SetRenderTarget(int slot, D3DTexture* texture);
void GR_D3D_ApplyRenderTargets();
int GR_D3D_RenderTargetLevel();
const RenderTargetLevel& GR_D3D_TopRenderTarget();
// Empties every level (device start).
void GR_D3D_ResetRenderTargets();
// Takes the texture out of every colour and depth slot of every level.
void GR_D3D_RemoveFromTargets(D3DTexture* texture);
// True when the texture is a colour target of a level from 0 to the top.
bool GR_D3D_IsColourTarget(D3DTexture* texture);
bool GR_D3D_IsTopColourTarget(D3DTexture* texture);
bool GR_D3D_IsTopDepthTarget(D3DTexture* texture);

// Clear flags: bit 0 colour, bit 1 depth and stencil.
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t stencil, uint32_t flags);
void GR_D3D_SetViewport(int x, int y, int width, int height);
void GR_D3D_GetViewport(int* x, int* y, int* width, int* height);
int GR_D3D_GetFogKind();

// A width x height x 4-byte RGBA block (rows top-down) freed with MemoryManager_Free, or null when the rectangle
// lies outside the texture. Parts of the rectangle outside stay zero.
uint8_t* GR_D3D_ReadTexturePixels(D3DTexture* texture, int x, int y, int width, int height);
uint8_t* GR_D3D_ReadTextureRect(D3DTexture* texture, int x, int y, int width, int height);
uint8_t* GR_D3D_ReadScreenPixels(int x, int y, int width, int height);
void GR_D3D_UpdateTextureRegion(const void* rgba, D3DTexture* texture, int x, int y, int width, int height);
// Copies a texture whole into the colour target of the top level, as it is (no state, matrix or shader applies):
// false, copying nothing, unless the target is one texture of the same size and neither is multisampled.
bool GR_D3D_CopyToRenderTarget(D3DTexture* source);
void GR_D3D_CopySurfaceRegion(D3DTexture* destination, int x, int y, D3DTexture* source, int sx, int sy, int width,
                              int height);
