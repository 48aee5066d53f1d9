// Surface.h: surfaces (off-screen render targets scripts draw into and then draw like textures), the application
// surface the room is drawn into, and the 17-level surface target stack of surface_set_target and
// surface_reset_target.
//
// Surface ids come from a counter that only grows, so a freed surface's id is never given out again. The
// application surface's id is the marker SURFACE_NO_APP (0xFEEEDEAD, which never matches a real id) while there is
// none. A surface's texture is a 32-bit RGBA render target, with a depth buffer unless surface_depth_disable turned
// that off; everything about a surface is dropped when the display is reset or the device is made again
// (Surface_FreeAll), and scripts then make their surfaces again.
//
// Setting a target saves the viewport, the view (or the active camera's view and matrices) and the current target
// ids in a stack level; resetting restores them. The back end's own render-target stack is pushed only when the
// target actually changes, and holds at most 7 pushes. Main thread only.
#pragma once

#include <cstdint>

#include "foundation/Matrix.h"

struct D3DTexture;
class TBitmap;

constexpr int32_t SURFACE_NO_APP = int32_t(0xFEEEDEADu);
constexpr int SURFACE_STACK_LEVELS = 17;
constexpr int SURFACE_TARGET_SLOTS = 4;

struct SurfaceEntry {
    int32_t id = -1;
    D3DTexture* texture = nullptr; // null while the surface has none
    int32_t textureId = -1;        // the texture's id in the texture table (surfaces draw through it)
    int32_t width = 0, height = 0;
};

struct SurfaceStackEntry {
    int32_t viewport[4] = {};
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0, viewAngle = 0;
    Matrix44 view, projection; // only while a camera was active (newer runtime mode)
    bool orthographic = false;
    int32_t targets[SURFACE_TARGET_SLOTS] = {-1, -1, -1, -1};
};

struct SurfaceState {
    int32_t appId = SURFACE_NO_APP;
    int32_t appWidth = -1, appHeight = -1;
    int32_t targets[SURFACE_TARGET_SLOTS] = {-1, -1, -1, -1};
    SurfaceStackEntry stack[SURFACE_STACK_LEVELS];
    int32_t depth = 0;
    int32_t nextId = 0;
    bool depthBuffers = true; // new surfaces get a depth buffer
    bool inGuiPass = false;   // set by room drawing while the GUI events run
    // A resize of the application surface that room drawing applies when it next draws a frame.
    bool appResizePending = false;
    int32_t appNewWidth = -1, appNewHeight = -1;
};
extern SurfaceState g_Surfaces;

// Called when the last target is reset during the GUI pass (room drawing installs its GUI projection).
extern void (*g_Surface_SetupGUIProjection)();

// id < 0: a new id; else the existing entry of that id is given a texture again (-1 when there is none). The id, or
// -1 when no render target could be made.
int Surface_Create(int width, int height, int id);
bool Surface_Exists(int id);
// The surfaces that exist (the application surface among them while there is one).
int Surface_Count();
SurfaceEntry* Surface_Find(int id);
int Surface_GetWidth(int id);
int Surface_GetHeight(int id);
D3DTexture* Surface_GetTexture(int id);
void Surface_Free(int id, bool force);
void Surface_FreeAll();
bool Surface_Resize(int id, int width, int height);
bool Surface_IsInStack(int id);
int Surface_GetTarget();
int Surface_GetTargetExt(int slot);
bool Surface_SetTarget(int slot, int id);
bool Surface_ResetTarget();
// A new bitmap of the w x h block at x, y of the surface (parts outside read as zeros); null without a device, for
// a missing surface or an empty block.
TBitmap* Surface_GrabRegion(int id, int x, int y, int width, int height);
// The RGBA pixels (rows top-down) of a block of the surface, parts outside zero; empty when none could be read.
bool Surface_ReadPixels(int id, int x, int y, int width, int height, uint8_t* out);

// Drawing a surface's texture (angles in degrees, colours 0xBBGGRR, alpha 0..1); each does nothing for a missing
// surface except Surface_DrawPart, which reports "Trying to use non-existing surface." and gives false.
bool Surface_Draw(int id, float x, float y);
bool Surface_DrawExt(int id, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
bool Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha);
bool Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xscale,
                         float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool tileX, bool tileY, float areaLeft,
                       float areaTop, float areaRight, float areaBottom, uint32_t colour, float alpha);

// The application surface's size (the header's window size until room drawing makes it).
int Surface_GetAppWidth();
int Surface_GetAppHeight();
// At every game start and restart: no application surface, the size from the header.
void Surface_ResetApplication(int width, int height);
// The room's frame upkeep of the application surface (until room drawing does it with the rest of the frame): made
// when there is none, resized when a resize is pending.
void Surface_UpkeepApplication();
