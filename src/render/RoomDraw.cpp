// RoomDraw.cpp: the frame's room draw, the views, the draw events, the older drawing order of backgrounds,
// instances, tiles and particle systems, the copy of the application surface into the window and the GUI pass.
#include "render/RoomDraw.h"
#include "foundation/Hooks.h"
#include "render/Skeleton.h"

#include "foundation/IntRange.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Shader.h"
#include "gpu/Device.h"
#include "gpu/StateBlock.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/Draw3D.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/RoomViews.h"
#include "graphics/Surface.h"
#include "graphics/TextureTable.h"
#include "render/Background.h"
#include "render/Sprite.h"
#include "render/SpriteDraw.h"
#include "runner/FrameStep.h"
#include "runner/PerformEvent.h"
#include "value/Error.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"
#include "world/InstanceSets.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

#include <algorithm>
#include <cmath>

// Draws a frame of the running room. Room_DrawFrame first brings the application surface up to
// date, then runs the pre-draw event, draws the views or the whole room into that surface (or
// straight into the window when there is none), runs the post-draw event, copies the surface to
// the window and ends with the GUI events and the cursor. Within a view, Room_DrawView hands the
// room to the layer hooks or, for a room without layers, to the older depth-ordered walk. The
// steps share the visible rectangle, matrices and depth in g_Graphics and related globals, so
// their order matters, and batched vertices are flushed before a matrix or target is replaced
// directly. The GUI functions keep a view matrix and its inverse in g_RoomDraw, which also serve
// coordinate conversion outside the pass.
RoomDrawHooks g_RoomDrawHooks;
ParticleDrawing g_ParticleDrawing;
QV_HOOKS(QV_HOOK(g_RoomDrawHooks), QV_HOOK(g_ParticleDrawing));
RoomDrawState g_RoomDraw;

namespace {

constexpr uint32_t kNotDrawn = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
// Stands for "no particle depth left". The loops test against -1e8 rather than this value, so a
// depth at or below -1e8 also counts as the end.
constexpr float kNoParticles = -1e9f;

int BackWidth() { return GR_D3D_GetBackbufferWidth(); }
int BackHeight() { return GR_D3D_GetBackbufferHeight(); }

bool Drawable(const CInstance* inst) { return (inst->flags & INSTANCE_VISIBLE) && !(inst->flags & kNotDrawn); }

// A null room or an unset hook counts as having no layers, which sends the caller down the older
// drawing order.
bool HasLayers(CRoom* room) {
    return room && QV_HOOK_READY(g_RoomDrawHooks.layerCount) && g_RoomDrawHooks.layerCount(room) > 0;
}

// The matrices are marked dirty because code that reads them next must not go on with values
// worked out for the previous rectangle.
void SetVisibleRect(const RoomDrawRect& rect) {
    GraphicsCoreState& g = g_Graphics;
    g.visibleLeft = rect.left;
    g.visibleTop = rect.top;
    g.visibleRight = rect.right;
    g.visibleBottom = rect.bottom;
    GR_MarkMatricesDirty();
}

RoomDrawRect CurrentVisibleRect() {
    const GraphicsCoreState& g = g_Graphics;
    return RoomDrawRect{g.visibleLeft, g.visibleTop, g.visibleRight, g.visibleBottom};
}

RoomDrawRect WindowRect() { return RoomDrawRect{0, 0, BackWidth(), BackHeight()}; }

void AddClearTime(int64_t since) { g_RoomDraw.clearTime += Timing_Time() - since; }

// The callers start with 1e9 and pass back the depth they just drew. Their loops end only if the
// hook then answers with something smaller, or with a value of -1e8 or less.
float ParticleNext(float below) {
    return QV_HOOK_READY(g_ParticleDrawing.nextDepth) ? g_ParticleDrawing.nextDepth(below) : kNoParticles;
}

void DrawParticlesAt(float depth) {
    if (QV_HOOK_READY(g_ParticleDrawing.drawAtDepth)) g_ParticleDrawing.drawAtDepth(depth);
}

// The next drawable instance from `inst` towards the front (the list's head holds the smallest depth).
CInstance* NextDrawable(CInstance* inst) {
    while (inst && !Drawable(inst)) inst = inst->roomPrev;
    return inst;
}

// The first instance to draw, from the back: none when no object has a draw event and no instance has a sprite
// (drawing any of them would draw nothing), so that a large room of such instances is not walked.
CInstance* FirstDrawable(CRoom* room) {
    // Both conditions are needed: an instance without a sprite can still draw through its object's
    // draw event, and one without that event is drawn as its sprite.
    if (g_InstancesWithSprite == 0 && !Object_AnyHasEvent(EVENT_DRAW, 0)) return nullptr;
    return NextDrawable(room->active.tail);
}

// Leaves *i on the tile it returns, so the caller must add 1 before asking for the next one. The
// merge takes tiles in list order and therefore counts on the greatest depth coming first.
const RoomTile* NextVisibleTile(const std::vector<RoomTile>& tiles, size_t* i) {
    while (*i < tiles.size() && !tiles[*i].visible) ++*i;
    return *i < tiles.size() ? &tiles[*i] : nullptr;
}

void DrawLegacyTile(const RoomTile& t, const RoomDrawRect& rect) {
    const CBackground* bg = Background_Get(t.background);
    if (!bg) return;
    const float x0 = t.x, y0 = t.y;
    const float x1 = t.x + float(t.width) * t.xscale, y1 = t.y + float(t.height) * t.yscale;
    // A negative scale puts the second corner before the first, so the edges are sorted before the
    // overlap test. With x 100, width 32 and xscale -2, x1 is 36, giving left 36 and right 100. A
    // tile that only touches the rectangle is still drawn.
    const float left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
    if (right < float(rect.left) || left > float(rect.right) || bottom < float(rect.top) || top > float(rect.bottom))
        return;
    Background_DrawPart(bg, float(t.sourceLeft), float(t.sourceTop), float(t.width), float(t.height), t.x, t.y,
                        t.xscale, t.yscale, t.blend, t.alpha);
}

// Instances, tiles and particle systems merged by depth, each from the greatest. Ties: instance before particles,
// particles before tile, instance before tile.
void DrawLegacyMerged(CRoom* room, const RoomDrawRect& rect) {
    CInstance* inst = FirstDrawable(room);
    size_t ti = 0;
    const RoomTile* tile = NextVisibleTile(room->tiles, &ti);
    float p = ParticleNext(1e9f);
    for (;;) {
        const bool particles = p > -1e8f;
        if (!inst && !tile && !particles) break;
        // With an instance at depth 100, a tile at 200 and particles at 150, the particles fail
        // against the tile and the instance fails too, so the tile goes first. With no further
        // tile the particles pass next, since 150 > 100, and the instance comes last.
        if ((!inst || p > inst->depth) && (!tile || p >= tile->depth) && particles) {
            // Only the depth given to the graphics state is capped, not the order of drawing. The
            // cap of 11000 keeps the item nearer than the backgrounds, which are drawn at 12000.
            Draw_SetDepth(std::min(p, 11000.0f));
            DrawParticlesAt(p);
            p = ParticleNext(p);
        } else if (inst && (!tile || tile->depth <= inst->depth)) {
            Draw_SetDepth(std::min(inst->depth, 11000.0f));
            // The neighbour is read before the instance draws, because its draw event may take it
            // out of the list. Whether that neighbour is drawable is tested only afterwards, so
            // one that the event has just hidden or destroyed is skipped.
            CInstance* next = inst->roomPrev;
            Room_DrawInstance(inst);
            inst = NextDrawable(next);
        } else if (tile) {
            Draw_SetDepth(std::min(tile->depth, 11000.0f));
            DrawLegacyTile(*tile, rect);
            ++ti;
            tile = NextVisibleTile(room->tiles, &ti);
        } else {
            break;
        }
    }
    GR_D3D_Flush();
}

// The walk for rooms without tiles. Particles are drawn before an instance only while their depth
// is strictly greater, so on a tie the instance comes first, as in the merge. The depth state is
// set per instance only in 3D mode; otherwise it stays as the caller left it.
void DrawLegacyInstances(CRoom* room, bool withParticles) {
    const bool threeD = Draw_Get3DMode();
    float p = withParticles ? ParticleNext(1e9f) : kNoParticles;
    for (CInstance* inst = FirstDrawable(room); inst;) {
        while (p > -1e8f && p > inst->depth) {
            if (threeD) Draw_SetDepth(std::min(p, 11000.0f));
            DrawParticlesAt(p);
            p = ParticleNext(p);
        }
        if (threeD) Draw_SetDepth(std::min(inst->depth, 11000.0f));
        CInstance* next = inst->roomPrev;
        Room_DrawInstance(inst);
        inst = NextDrawable(next);
    }
    // Particles nearer than the last instance, or all of them when no instance is drawable, are
    // left over from the loop above and are drawn here.
    while (withParticles && p > -1e8f) {
        DrawParticlesAt(p);
        p = ParticleNext(p);
    }
}

void DrawLegacyBackgrounds(CRoom* room, const RoomDrawRect& rect, bool foreground) {
    for (const RoomBackground& b : room->backgrounds) {
        if (!b.visible || b.foreground != foreground) continue;
        const CBackground* bg = Background_Get(b.index);
        if (!bg) continue;
        Background_DrawTiled(bg, b.x, b.y, b.xscale, b.yscale, b.htiled, b.vtiled, float(rect.left), float(rect.top),
                             float(rect.right - rect.left), float(rect.bottom - rect.top), b.blend, b.alpha);
    }
}

void DrawLegacyRoom(CRoom* room, const RoomDrawRect& rect) {
    Draw_SetDepth(12000);
    DrawLegacyBackgrounds(room, rect, false);
    const bool anyInstance = room->active.head != nullptr;
    // This first answer only chooses the walk; the chosen function asks again from 1e9. A room
    // with no tiles and no instances still goes through the merge, which then draws just the
    // particle systems.
    const float p = ParticleNext(1e9f);
    if (!room->tiles.empty())
        DrawLegacyMerged(room, rect);
    else if (anyInstance && p > kNoParticles)
        DrawLegacyInstances(room, true);
    else if (!anyInstance)
        DrawLegacyMerged(room, rect);
    else
        DrawLegacyInstances(room, false);
    Draw_SetDepth(-12000);
    DrawLegacyBackgrounds(room, rect, true);
    Draw_SetDepth(-13000);
}

// Returns whether some instance ran the event, or the layer hook's answer. With clearFirst the
// window colour is cleared just before the first event that runs, so a false result in a room
// without layers means that no clear happened and it is still up to the caller. The visible
// rectangle is set even when nothing runs.
bool PerformDrawEvent(const RoomDrawRect& rect, int type, int subtype, bool setDepth, bool clearFirst) {
    SetVisibleRect(rect);
    CRoom* room = Run_Room;
    if (!room) return false;
    if (HasLayers(room))
        return QV_HOOK_READY(g_RoomDrawHooks.layerDrawEvent)
                   ? g_RoomDrawHooks.layerDrawEvent(room, type, subtype, setDepth, clearFirst)
                   : false;
    // An event no object has: no walk of the instances.
    if (!Object_AnyHasEvent(type, subtype)) return false;
    bool any = false;
    auto visit = [&](CInstance* inst) {
        if (Drawable(inst) && Object_HasEvent(inst->object, type, subtype)) {
            if (clearFirst && !any) Draw_Clear(Window_GetColour());
            any = true;
            Event_PerformInstance(inst, inst, type, subtype);
        }
    };
    // The instances whose object has the event, as the walk of the list would meet them, while an event changes
    // neither the lists nor the objects' events; once one does, the walk goes on along the list from the instance
    // after it (read before its event ran, as the list walk reads it).
    const uint64_t version = InstanceSets_EventsVersion();
    const std::vector<CInstance*>& listed = InstanceSets_WithEventFromBack(type, subtype);
    CInstance* resume = nullptr;
    for (size_t i = 0; i < listed.size(); i++) {
        CInstance* inst = listed[i];
        CInstance* next = inst->roomPrev;
        visit(inst);
        // Tested straight after the event and before `listed` is read again, since a changed
        // version means the list behind that reference may no longer match the room. A room change
        // stops the indexed loop in the same way.
        if (InstanceSets_EventsVersion() != version || Run_Room != room) {
            resume = next;
            break;
        }
    }
    // When the indexed loop ran to its end, resume is null and this does nothing. Otherwise it
    // meets instances of any object in the list, which is why visit tests the event for each one
    // itself.
    for (CInstance* inst = resume; inst;) {
        CInstance* next = inst->roomPrev;
        visit(inst);
        inst = next;
    }
    return any;
}

// The back buffer's viewport and a 2D view over it (through the default camera in the newer runtime mode).
void WindowViewport(bool camera) {
    const int w = BackWidth(), h = BackHeight();
    GR_SetViewport(0, 0, w, h);
    if (camera && g_GameHeader.newerRuntime)
        Draw_SetDefaultCameraRect(0, 0, float(w), float(h), 0);
    else
        GR_SetView2D(0, 0, float(w), float(h), 0);
}

// Runs at the start of the frame, so a switch made by AppSurface_Enable takes effect only here.
// While the surface is off, its recorded size follows the back buffer. On the first frame after it
// is switched back on, the saved size returns: a 640x360 surface that became 1280x720 on paper is
// created again as 640x360.
void UpkeepApplicationSurface() {
    SurfaceState& s = g_Surfaces;
    DisplayState& d = g_Display;
    if (d.appSurfaceEnabled) {
        if (!d.appSurfaceInUse && g_RoomDraw.savedWidth > 0 && g_RoomDraw.savedHeight > 0) {
            s.appWidth = g_RoomDraw.savedWidth;
            s.appHeight = g_RoomDraw.savedHeight;
        }
        if (s.appId < 0 || !Surface_Exists(s.appId)) {
            const int id = Surface_Create(s.appWidth, s.appHeight, -1);
            s.appId = id >= 0 ? id : SURFACE_NO_APP;
        }
        // The request is dropped whether or not the resize succeeds. The recorded size changes
        // only on success, so it keeps matching the surface that exists.
        if (s.appResizePending) {
            s.appResizePending = false;
            if (s.appId >= 0 && Surface_Resize(s.appId, s.appNewWidth, s.appNewHeight)) {
                s.appWidth = s.appNewWidth;
                s.appHeight = s.appNewHeight;
            }
        }
    } else {
        s.appWidth = BackWidth();
        s.appHeight = BackHeight();
        if (Surface_Exists(s.appId)) Surface_Free(s.appId, true);
        s.appId = SURFACE_NO_APP;
    }
    d.appSurfaceInUse = d.appSurfaceEnabled;
}

bool AppSurfaceReady() {
    return g_Display.appSurfaceInUse && g_Surfaces.appId >= 0 && Surface_Exists(g_Surfaces.appId);
}

// Whether room space point (x, y, z) lands on (nx, ny) of the viewport's -1..1 square (y up) and inside the depth
// range, through the matrices in place.
bool LandsOn(const Matrix44& m, float x, float y, float z, float nx, float ny) {
    const float* a = m.m;
    // The point is a row vector multiplied by the matrix, so the translation sits in elements 12
    // to 14. The division by cw comes later, which is why the depth test compares cz with 0 and cw
    // instead of 0 and 1.
    const float cx = x * a[0] + y * a[4] + z * a[8] + a[12];
    const float cy = x * a[1] + y * a[5] + z * a[9] + a[13];
    const float cz = x * a[2] + y * a[6] + z * a[10] + a[14];
    const float cw = x * a[3] + y * a[7] + z * a[11] + a[15];
    // Written as a negated comparison so that a cw that is not a number is refused along with zero
    // and negative values.
    if (!(cw > 0)) return false;
    const float tolerance = 1e-4f; // well under a pixel's width of the square in any window
    return std::fabs(cx / cw - nx) <= tolerance && std::fabs(cy / cw - ny) <= tolerance && cz >= 0 && cz <= cw;
}

// Draws the application surface into the window target as a copy of its memory when the quad of
// AppSurface_DrawToWindow (its states reset, w x h at 0, 0) would give the same pixels: the surface is the window's
// size, the quad falls exactly on a viewport over the whole target, and nothing between texel and pixel changes it
// (no shader, all channels written, filled polygons). False, drawing nothing, otherwise.
bool CopyAppSurfaceWhole(const SurfaceEntry* e, int w, int h) {
    // The texture must have the surface's size as well. If it were larger, the quad would sample
    // only part of it, while a copy would take the whole.
    if (!e || !e->texture || e->width != w || e->height != h || e->texture->width != w || e->texture->height != h)
        return false;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
    if (vx != 0 || vy != 0 || vw != w || vh != h) return false;
    // The states as the game asked for them and as the back end holds them (the former reach the latter with the
    // next draw).
    const StateBlockValues& states = g_StateBlock.v;
    if (GPUState_GetRenderState(RS_COLORWRITEENABLE) != 15 || GPUState_GetRenderState(RS_FILLMODE) != 3 ||
        states.writeMask != 15 || states.fillMode != 3 || Shader_GetBound() || Shader_GetPending())
        return false;
    Matrix44 m;
    GR_D3D_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &m);
    // The depth that AppSurface_DrawToWindow gives its vertices, so the corners are tested where
    // the quad would really lie.
    const float z = Draw_GetDepth(), fw = float(w), fh = float(h);
    if (!LandsOn(m, 0, 0, z, -1, 1) || !LandsOn(m, fw, 0, z, 1, 1) || !LandsOn(m, 0, fh, z, -1, -1)) return false;
    return GR_D3D_CopyToRenderTarget(e->texture);
}

void DrawViews(CRoom* room) {
    const bool newer = g_GameHeader.newerRuntime;
    if (room->clearDisplayBuffer) Draw_Clear(Window_GetColour());
    for (int i = 0; i < 8; ++i) {
        RoomView& v = room->views[i];
        if (!v.visible) continue;
        g_ViewCurrent = i;
        CCamera* camera = newer && g_CameraManager ? g_CameraManager->GetCamera(v.cameraId) : nullptr;
        // A view whose surface id no longer resolves, or whose surface has no texture, is treated
        // like a view without a surface and drawn into its port.
        const SurfaceEntry* viewSurface = v.surfaceId != -1 ? Surface_Find(v.surfaceId) : nullptr;
        if (viewSurface && !viewSurface->texture) viewSurface = nullptr;
        bool pending = false;
        if (viewSurface) {
            // What is queued so far belongs to the current target and must be drawn before the
            // target changes.
            GR_D3D_Flush();
            if (newer && g_CameraManager) g_CameraManager->SetActive(camera);
            // Remembers whether the target was really set, so the reset below happens only for a
            // set that succeeded and the surface stack stays balanced.
            pending = Surface_SetTarget(0, v.surfaceId);
            GR_SetViewport(0, 0, viewSurface->width, viewSurface->height);
        } else {
            const float sx = g_Display.portScaleX, sy = g_Display.portScaleY;
            GR_SetViewport(int(float(v.portX) * sx), int(float(v.portY) * sy), int(float(v.portWidth) * sx),
                           int(float(v.portHeight) * sy));
        }
        if (newer) {
            if (g_CameraManager) g_CameraManager->SetActive(camera);
            if (camera) {
                camera->RunBeginScript();
                camera->Apply();
            }
        } else {
            GR_SetView2D(v.x, v.y, v.width, v.height, v.angle);
        }
        // Read before the view's events and put back after them, so a scale they leave behind does
        // not move or resize the port of the next view.
        const float psx = g_Display.portScaleX, psy = g_Display.portScaleY;
        Room_DrawView(CurrentVisibleRect());
        if (pending) Surface_ResetTarget();
        g_Display.portScaleX = psx;
        g_Display.portScaleY = psy;
        if (newer && g_CameraManager) {
            // The view's events may have made another camera active, so this view's camera is put
            // back before its end script runs. Afterwards no camera stays active.
            g_CameraManager->SetActive(camera);
            if (camera) camera->RunEndScript();
            g_CameraManager->SetActive(nullptr);
        }
    }
    GR_D3D_Flush();
}

void DrawWholeRoom(CRoom* room) {
    g_ViewCurrent = 0;
    GR_D3D_Flush();
    GR_SetViewport(0, 0, g_Surfaces.appWidth, g_Surfaces.appHeight);
    if (g_GameHeader.newerRuntime)
        Draw_SetDefaultCameraRect(0, 0, float(room->width), float(room->height), 0);
    else
        GR_SetView2D(0, 0, float(room->width), float(room->height), 0);
    Room_DrawView(CurrentVisibleRect());
}

// Relies on the centred projection that Draw_SetupGUIProjection has put in place, so it must
// follow the GUI pass. It replaces the GUI view with a plain shift by half the window: in a window
// 800 wide, mouse x 0 becomes -400, the left edge. The GUI scale therefore does not affect the
// cursor.
void DrawCursor() {
    const int sprite = g_GameVariables.cursorSprite;
    if (!Sprite_Exists(sprite)) return;
    int mx = 0, my = 0;
    if (QV_HOOK_READY(g_Display_MousePosition)) g_Display_MousePosition(0, &mx, &my);
    Matrix44 view;
    Matrix_Identity(&view);
    view.m[12] = -float(BackWidth()) * 0.5f;
    view.m[13] = -float(BackHeight()) * 0.5f;
    view.m[14] = 16000.0f;
    GR_D3D_Flush();
    GR_D3D_SetMatrix(MATRIX_VIEW, view);
    GR_MarkMatricesDirty();
    const bool ortho = g_Graphics.orthographic;
    g_Graphics.orthographic = true;
    // The cursor sprite is drawn with culling switched off.
    const bool cull = g_SpriteCullEnabled;
    g_SpriteCullEnabled = false;
    SpriteDraw_Draw(Sprite_Get(sprite), float(g_RoomDraw.cursorFrame), float(mx), float(my), 1, 1, 0, 0xFFFFFF, 1);
    g_SpriteCullEnabled = cull;
    g_Graphics.orthographic = ortho;
}

} // namespace

// An object with a draw event replaces the default drawing entirely; the sprite appears only if
// the event draws it. The current-instance pointers are set just for the duration of the event and
// are null afterwards.
void Room_DrawInstance(CInstance* inst) {
    if (!inst || !inst->object) return;
    if (Object_HasEvent(inst->object, 8, 0)) {
        SpriteDraw_SetCurrentInstance(inst);
        Skeleton_CurrentInstance = inst;
        Event_PerformInstance(inst, inst, 8, 0);
        Skeleton_CurrentInstance = nullptr;
        SpriteDraw_SetCurrentInstance(nullptr);
        return;
    }
    SpriteDraw_DrawInstance(inst);
}

void Room_PerformDrawEvent(const RoomDrawRect& rect, int type, int subtype) {
    PerformDrawEvent(rect, type, subtype, true, false);
}

bool Room_PerformPreDrawEvent(const RoomDrawRect& rect, int type, int subtype, bool clearFirst) {
    return PerformDrawEvent(rect, type, subtype, false, clearFirst);
}

void Room_DrawView(const RoomDrawRect& rect) {
    CRoom* room = Run_Room;
    SetVisibleRect(rect);
    if (!room) return;
    uint32_t flags = 0, colour = 0;
    if (Draw_Get3DMode() || room->clearViewBackground) flags |= 2;
    if (room->showColour) {
        flags |= 1;
        colour = room->colour | 0xFF000000u;
    }
    if (flags) {
        const int64_t t0 = Timing_Time();
        // Bit 0 asks for the colour, and the two bits of 6 are added to whatever clear is made.
        // Showing the colour alone gives 7, a view background clear without colour gives 6, and
        // with neither flag there is no clear at all.
        GR_D3D_Clear(colour, 1.0f, 0, flags | 6);
        AddClearTime(t0);
    }
    Room_PerformDrawEvent(rect, 8, 72);
    if (HasLayers(room)) {
        if (QV_HOOK_READY(g_RoomDrawHooks.drawLayers)) g_RoomDrawHooks.drawLayers(room, rect);
    } else {
        DrawLegacyRoom(room, rect);
    }
    Room_PerformDrawEvent(rect, 8, 73);
}

// With views on, the size is the furthest right and bottom edge of the visible ports, and at least
// 8x8. Ports at (0, 0) and (640, 0), both 640x480, give 1280x480. Invisible views do not count.
void Room_UpdateWindowSize() {
    const CRoom* room = Run_Room;
    if (!room) return;
    int64_t width = room->width, height = room->height;
    if (room->viewsEnabled) {
        width = height = 8;
        for (const RoomView& v : room->views) {
            if (!v.visible) continue;
            width = std::max(width, int64_t(v.portX) + v.portWidth);
            height = std::max(height, int64_t(v.portY) + v.portHeight);
        }
    }
    // Ports that scripts set can add up beyond an int; the back buffer limits the size anyway.
    GR_SetRenderSize(int(std::clamp<int64_t>(width, 1, INT32_MAX)), int(std::clamp<int64_t>(height, 1, INT32_MAX)));
}

void Room_DrawFrame() {
    if (!GR_D3D_DeviceExists()) {
        // Without a device nothing is drawn, but the views are still followed and their slots filled.
        Room_UpdateViews();
        return;
    }
    CRoom* room = Run_Room;
    const int W = BackWidth(), H = BackHeight();
    const bool newer = g_GameHeader.newerRuntime;
    UpkeepApplicationSurface();
    // Stays false when the surface is switched on but could not be created. The room is then drawn
    // into the window, and the setting and resetting of the target are skipped together.
    const bool active = g_Display.appSurfaceInUse && AppSurfaceReady();

    // Pre-draw, over the whole window.
    const bool threeD = Draw_Get3DMode();
    if (newer) Draw_Set3DModeFlag(false);
    WindowViewport(true);
    g_Display.portScaleX = g_Display.portScaleY = 1.0f;
    const bool clearDisplay = room && room->clearViewBackground && g_Display.appSurfaceInUse;
    const bool cleared = Room_PerformPreDrawEvent(WindowRect(), 8, 76, clearDisplay);
    // The window's colour under the application surface, when the pre-draw event did not clear: a room without
    // layers clears before the first post-draw event, or else just before the surface is drawn, and not at all when
    // the surface's copy covers every pixel and nothing was drawn or read in between.
    const bool lateClear = clearDisplay && !cleared;
    bool clearPending = lateClear && !HasLayers(room);
    if (newer) Draw_Set3DModeFlag(threeD);

    if (active) Surface_SetTarget(0, g_Surfaces.appId);
    Room_UpdateViews();
    if (room) {
        // The older walk merges tiles by depth in list order, so they are sorted before a view is
        // drawn.
        if (!HasLayers(room)) room->SortTiles();
        if (room->viewsEnabled)
            DrawViews(room);
        else
            DrawWholeRoom(room);
    }
    if (active) {
        const int64_t t0 = Timing_Time();
        // Must come before the post-draw event, which draws into the window and not into the
        // surface.
        Surface_ResetTarget();
        AddClearTime(t0);
    }

    // Post-draw, over the whole window in 2D.
    const bool remembered3D = Draw_Get3DMode();
    Draw_Set3DModeFlag(false);
    GR_SetViewport(0, 0, W, H);
    GR_SetView2D(0, 0, float(W), float(H), 0);
    const float psx = g_Display.portScaleX, psy = g_Display.portScaleY;
    g_Display.portScaleX = g_Display.portScaleY = 1.0f;
    if (lateClear && !clearPending) Draw_Clear(Window_GetColour());
    if (PerformDrawEvent(WindowRect(), 8, 77, true, clearPending)) clearPending = false;
    // The frame has reset its own target by now, so a depth other than 0 means a script set a
    // target without resetting it. The outstanding clear is done, the 3D flag and the current view
    // are put back, and the frame ends without the surface copy or the GUI pass.
    if (g_Surfaces.depth != 0) {
        if (clearPending) Draw_Clear(Window_GetColour());
        Draw_Set3DModeFlag(remembered3D);
        g_ViewCurrent = 0;
        Runtime_Error("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    g_Display.portScaleX = psx;
    g_Display.portScaleY = psy;
    if (newer) Draw_SetDepth(0);
    if (g_RoomDraw.drawEnabled && active) {
        // A copy that returns false has drawn nothing, so the clear can still go underneath the
        // quad. It is needed there because keeping the aspect ratio can leave bars that the quad
        // does not cover.
        if (!CopyAppSurfaceWhole(Surface_Find(g_Surfaces.appId), W, H)) {
            if (clearPending) Draw_Clear(Window_GetColour());
            AppSurface_DrawToWindow(g_Surfaces.appId, 0, 0, W, H, g_GpuDevice.scalingSwitch, true);
        }
    } else if (clearPending) {
        Draw_Clear(Window_GetColour());
    }

    // The GUI pass, straight into the window.
    Draw_Set3DModeFlag(remembered3D);
    const bool perspective = g_GPUStateSide.perspective;
    Draw_Set3DMode(false);
    if (!newer) Draw_SetDepth(0);
    // While this is set, Draw_GuiSettingsChanged applies a new GUI size to the view at once
    // instead of only updating the stored matrices.
    g_Surfaces.inGuiPass = true;
    Draw_SetupGUIProjection();
    const RoomDrawRect gui = CurrentVisibleRect();
    Room_PerformDrawEvent(gui, 8, 74);
    Room_PerformDrawEvent(gui, 8, 64);
    Room_PerformDrawEvent(gui, 8, 75);
    g_Surfaces.inGuiPass = false;
    DrawCursor();
    GR_D3D_Flush();
    Draw_Set3DMode(remembered3D);
    // Put back after the 3D mode, so the value remembered before the GUI pass stands whatever the
    // mode switches did to it.
    g_GPUStateSide.perspective = perspective;
    g_ViewCurrent = 0;
}

void AppSurface_DrawToWindow(int surface, int x, int y, int w, int h, bool keepAspect, bool resetStates) {
    GR_D3D_Flush();
    const SurfaceEntry* e = Surface_Find(surface);
    if (!e || !e->texture) return;
    const float sw = float(e->width), sh = float(e->height);
    if (resetStates) {
        for (int state : {RS_CULLMODE, RS_ZTESTENABLE, RS_LIGHTINGENABLE, RS_FOGENABLE, RS_BLENDENABLE,
                          RS_ALPHATESTENABLE, RS_STENCILENABLE})
            GR_D3D_SetRenderState(state, 0);
    }
    float dx = float(x), dy = float(y), dw = float(w), dh = float(h);
    if (keepAspect && sw > 0 && sh > 0) {
        // Fits the surface into the rectangle and centres it. A 640x480 surface in 1280x720 has a
        // = 1.333; the width would need a height of 960, more than 720, so dw becomes 960 and dx
        // 160, leaving a bar on both sides.
        const float a = sw / sh;
        if (float(h) > float(w) / a) {
            dh = sh / sw * float(w);
            dy = float(y) + (float(h) - dh) * 0.5f;
        } else if (float(w) / a > float(h)) {
            dw = float(h) * a;
            dx = float(x) + (float(w) - dw) * 0.5f;
        }
    }
    // The surface may fill only part of its texture, so the quad samples up to the used share: 640
    // of 1024 texels gives 0.625.
    const float u1 = e->texture->width > 0 ? sw / float(e->texture->width) : 1.0f;
    const float v1 = e->texture->height > 0 ? sh / float(e->texture->height) : 1.0f;
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, e->texture, VF_TEXTURED, 6));
    const float z = Draw_GetDepth();
    const uint32_t white = 0xFFFFFFFFu;
    const float x0 = dx, y0 = dy, x1 = dx + dw, y1 = dy + dh;
    v[0] = {0, 0, white, x0, y0, z};
    v[1] = {u1, 0, white, x1, y0, z};
    v[2] = {0, v1, white, x0, y1, z};
    v[3] = {u1, 0, white, x1, y0, z};
    v[4] = {u1, v1, white, x1, y1, z};
    v[5] = {0, v1, white, x0, y1, z};
    // The quad has to be drawn while the states reset above are still in force, because
    // GPUState_ApplyAll then puts the game's own states back.
    GR_D3D_Flush();
    if (resetStates) GPUState_ApplyAll();
}

// Works in coordinates centred on the window. With a window 1280 wide, a surface rectangle from
// 160 to 1120 and a GUI width of 640, sx is 960 / 640 = 1.5 and ox is -480. The inverse takes
// window pixels: 160 gives 0 and 1120 gives 640.
void GUI_ComputeTransform(float* sx, float* sy, float* ox, float* oy, Matrix44* view, Matrix44* inverse) {
    const float W = float(BackWidth()), H = float(BackHeight());
    const GuiSizeSettings& gs = g_GuiSize;
    const bool app = g_Display.appSurfaceInUse && g_Surfaces.appId >= 0;
    float gw = float(gs.width), gh = float(gs.height);
    // A negative GUI size means that none was set; the application surface's size is used while it
    // is in use, or else the window's.
    if (gw < 0) gw = app ? float(g_Surfaces.appWidth) : W;
    if (gh < 0) gh = app ? float(g_Surfaces.appHeight) : H;
    int l = 0, t = 0, r = 0, b = 0;
    Window_GetAppSurfaceRect(&l, &t, &r, &b);
    if (gs.maximise) {
        *ox = -std::floor(W * 0.5f) + (gs.xOffset != GUI_OFFSET_UNSET ? gs.xOffset : 0.0f);
        *oy = -std::floor(H * 0.5f) + (gs.yOffset != GUI_OFFSET_UNSET ? gs.yOffset : 0.0f);
        *sx = gs.xScale;
        *sy = gs.yScale;
    } else {
        *sx = gw > 0 ? float(r - l) / gw : 1.0f;
        *sy = gh > 0 ? float(b - t) / gh : 1.0f;
        *ox = -float(r - l) * 0.5f;
        *oy = -float(b - t) * 0.5f;
    }
    Matrix_Identity(view);
    view->m[0] = *sx;
    view->m[5] = *sy;
    view->m[12] = *ox;
    view->m[13] = *oy;
    // Places depth 0 in the middle of the projection's range of 1 to 32000, so depths from -15999
    // to 16000 stay inside it.
    view->m[14] = 16000.0f;
    Matrix_Identity(inverse);
    // A scale of 0 gives zeros in place of a division, which GUI_GuiToWindow later recognises by
    // the determinant.
    inverse->m[0] = *sx != 0 ? 1.0f / *sx : 0.0f;
    inverse->m[5] = *sy != 0 ? 1.0f / *sy : 0.0f;
    inverse->m[12] = *sx != 0 ? -(W * 0.5f + *ox) / *sx : 0.0f;
    inverse->m[13] = *sy != 0 ? -(H * 0.5f + *oy) / *sy : 0.0f;
    inverse->m[14] = -1.0f;
}

void GUI_WindowToGui(float x, float y, float* gx, float* gy) {
    const float* m = g_RoomDraw.guiInverse.m;
    *gx = m[0] * x + m[4] * y + m[12];
    *gy = m[1] * x + m[5] * y + m[13];
}

// Solves the stored window-to-GUI matrix backwards. A GUI scale of 0 or infinity makes the
// determinant 0, and one that is not a number makes it not finite; both return false and leave x
// and y untouched.
bool GUI_GuiToWindow(float gx, float gy, float* x, float* y) {
    const float* m = g_RoomDraw.guiInverse.m;
    const float det = m[0] * m[5] - m[4] * m[1];
    if (det == 0 || !std::isfinite(det)) return false;
    const float dx = gx - m[12], dy = gy - m[13];
    *x = (m[5] * dx - m[4] * dy) / det;
    *y = (m[0] * dy - m[1] * dx) / det;
    return true;
}

void Draw_SetupGUIProjection() {
    const int W = BackWidth(), H = BackHeight();
    GR_SetViewport(0, 0, W, H);
    Matrix44 projection;
    // The negative height makes y grow downwards, matching window coordinates.
    Matrix_BuildOrtho(&projection, float(W), -float(H), 1.0f, 32000.0f);
    GR_D3D_Flush();
    GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
    g_Graphics.orthographic = true;
    Draw_SetupGUIView();
}

void Draw_SetupGUIView() {
    float sx = 1, sy = 1, ox = 0, oy = 0;
    GUI_ComputeTransform(&sx, &sy, &ox, &oy, &g_RoomDraw.guiView, &g_RoomDraw.guiInverse);
    GR_D3D_Flush();
    GR_D3D_SetMatrix(MATRIX_VIEW, g_RoomDraw.guiView);
    const float W = float(BackWidth()), H = float(BackHeight());
    GraphicsCoreState& g = g_Graphics;
    // A GUI scale of 0, an infinity or not a number (display_set_gui_maximise takes any) gives bounds no integer
    // holds: they are brought into range.
    g.visibleLeft = Int32_FromReal(std::floor((-W * 0.5f - ox) / sx));
    g.visibleRight = Int32_FromReal(std::ceil((W * 0.5f - ox) / sx));
    g.visibleTop = Int32_FromReal(std::floor((-H * 0.5f - oy) / sy));
    g.visibleBottom = Int32_FromReal(std::ceil((H * 0.5f - oy) / sy));
    GR_MarkMatricesDirty();
}

// Outside the GUI pass only the stored matrices are renewed, so coordinate conversion follows the
// new settings at once while the view the room is being drawn with stays as it is.
void Draw_GuiSettingsChanged() {
    if (g_Surfaces.inGuiPass) {
        Draw_SetupGUIView();
        return;
    }
    float sx, sy, ox, oy;
    GUI_ComputeTransform(&sx, &sy, &ox, &oy, &g_RoomDraw.guiView, &g_RoomDraw.guiInverse);
}

// Saves the size while the surface is still enabled, because UpkeepApplicationSurface overwrites
// it with the back buffer's size once it is off. Disabling twice keeps the first saved size.
void AppSurface_Enable(bool on) {
    if (g_Display.appSurfaceEnabled) {
        g_RoomDraw.savedWidth = g_Surfaces.appWidth;
        g_RoomDraw.savedHeight = g_Surfaces.appHeight;
    }
    g_Display.appSurfaceEnabled = on;
}
