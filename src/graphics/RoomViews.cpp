// RoomViews.cpp: view following, view slots, the port scale, the camera cache and the default camera.
#include "graphics/RoomViews.h"
#include "foundation/IntRange.h"

#include "gamedata/Header.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/Surface.h"
#include "runner/FrameStep.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

#include <cmath>

// Moves the room's visible views, publishes them as slots and sets rectangles on cameras.
// Room_UpdateViews first moves each visible view, either by following an instance or by running
// its camera's update, and then fills the slots and port scale from the results. Draw_SetViewRect
// gives a camera its matrices. For an unrotated orthographic camera it looks in a small cache
// first and stores what it had to build, while other cameras get a perspective view fitted to the
// rectangle. Draw_SetDefaultCameraRect sends the same work to the default camera, so
// Room_CreateDefaultCamera must have run unless the game chose its own.
int g_ViewCurrent = 0;

namespace {

// A copy of a camera's matrices, keyed by the rectangle and angle that produced them. A negative
// stamp marks a free slot; otherwise it holds the step counter at the last use.
struct CachedCamera {
    Matrix44 projection, view, viewProjection, invProjection, invView, invViewProjection;
    float x = 0, y = 0, width = 0, height = 0, angle = 0;
    int32_t stamp = -1;
};
constexpr int kCacheSize = 16;
CachedCamera s_cache[kCacheSize];
CCamera* s_defaultCamera = nullptr;

// The tolerance is absolute, so it only helps with small values. Near 1000 neighbouring floats are
// about 0.00006 apart, and two values there match only when they are equal.
bool Near(float a, float b) { return std::fabs(a - b) <= 0.00001f; }

CachedCamera* CacheFind(float x, float y, float w, float h, float angle) {
    for (CachedCamera& c : s_cache) {
        // A free slot still holds a rectangle, all zeros at first, which could otherwise match a
        // request.
        if (c.stamp < 0) continue;
        if (Near(c.height, h) && Near(c.width, w) && Near(c.x, x) && Near(c.y, y) && Near(c.angle, angle)) {
            // Renewing the stamp on a hit makes the eviction in CacheStore drop the least recently
            // used entry.
            c.stamp = Run_StepCounter;
            return &c;
        }
    }
    return nullptr;
}

void CacheStore(const CCamera& camera) {
    CachedCamera* slot = nullptr;
    for (CachedCamera& c : s_cache)
        if (c.stamp < 0) {
            slot = &c;
            break;
        }
    // With no free slot the smallest stamp loses. With stamps 40, 38 and 38 the first 38 is
    // replaced, because the comparison is strict.
    if (!slot) {
        slot = &s_cache[0];
        for (CachedCamera& c : s_cache)
            if (c.stamp < slot->stamp) slot = &c;
    }
    slot->projection = camera.projection;
    slot->view = camera.view;
    slot->viewProjection = camera.viewProjection;
    slot->invProjection = camera.invProjection;
    slot->invView = camera.invView;
    slot->invViewProjection = camera.invViewProjection;
    slot->x = camera.viewX;
    slot->y = camera.viewY;
    slot->width = camera.viewWidth;
    slot->height = camera.viewHeight;
    slot->angle = camera.angle;
    slot->stamp = Run_StepCounter;
}

// The angle tested is the one the camera already holds, not the one being requested.
bool Is2DCamera(const CCamera& c) { return c.IsOrthographic() && c.angle == 0.0f; }

// The instance a legacy view follows: an instance id above 99999, else the first live instance of the object
// (descendants included).
CInstance* FollowedInstance(int32_t object) {
    constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
    if (object > 99999) {
        CInstance* inst = Instance_FindById(object);
        return inst && !(inst->flags & kGone) ? inst : nullptr;
    }
    const CObjectDef* def = object >= 0 ? Object_Get(object) : nullptr;
    if (!def) return nullptr;
    // List order decides between several live instances; destroyed and deactivated ones are passed
    // over.
    for (const ObjectInstanceNode* n = def->allInstances.first; n; n = n->next)
        if (n->instance && !(n->instance->flags & kGone)) return n->instance;
    return nullptr;
}

void FollowLegacy(RoomView& v, const CRoom& room) {
    CInstance* inst = v.object >= 0 ? FollowedInstance(v.object) : nullptr;
    if (!inst) return;
    if (inst->flags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    // Floor takes negative positions downwards, so -0.5 becomes -1 and not 0.
    const int ix = Int32_FromReal(std::floor(inst->x)), iy = Int32_FromReal(std::floor(inst->y));
    v.x = Camera_FollowAxis(v.x, v.width, float(v.borderX), float(v.hspeed), ix, room.width, true);
    v.y = Camera_FollowAxis(v.y, v.height, float(v.borderY), float(v.vspeed), iy, room.height, true);
}

} // namespace

void Room_UpdateViews() {
    CRoom* room = Run_Room;
    if (!room) return;
    if (!room->viewsEnabled) {
        for (int i = 0; i < 8; ++i) ViewSlot_Clear(i);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        RoomView& v = room->views[i];
        if (!v.visible) continue;
        if (g_GameHeader.newerRuntime) {
            CCamera* camera = v.cameraId != -1 && g_CameraManager ? g_CameraManager->GetCamera(v.cameraId) : nullptr;
            if (camera) {
                // Whatever the update runs can read here which view it serves; the value returns
                // to 0 afterwards, as outside drawing.
                g_ViewCurrent = i;
                camera->Update();
                g_ViewCurrent = 0;
            }
        } else {
            FollowLegacy(v, *room);
        }
    }
    // Slots are filled in a second pass, once all visible views have moved, and clearing them
    // first leaves hidden views without a slot.
    for (int i = 0; i < 8; ++i) ViewSlot_Clear(i);
    // The bounds start inside out, so the first visible port replaces all four.
    float left = 999999, top = 999999, right = -999999, bottom = -999999;
    for (int i = 0; i < 8; ++i) {
        const RoomView& v = room->views[i];
        if (!v.visible) continue;
        ViewSlot_Set(i, float(v.portX), float(v.portY), float(v.portWidth), float(v.portHeight), v.x, v.y, v.width,
                     v.height, v.angle, v.surfaceId, v.cameraId);
        left = std::fmin(left, float(v.portX));
        top = std::fmin(top, float(v.portY));
        right = std::fmax(right, float(v.portX + v.portWidth));
        bottom = std::fmax(bottom, float(v.portY + v.portHeight));
    }
    // Two ports 320 wide, at x 0 and 320, span 640 together; an application surface 1280 wide then
    // gives a scale of 2.
    g_Display.portScaleX = float(Surface_GetAppWidth()) / (right - left);
    g_Display.portScaleY = float(Surface_GetAppHeight()) / (bottom - top);
}

void Room_CreateDefaultCamera() {
    // Kept for the process outside the manager's ids (so scripts' cameras still start at 0); each game gets it anew.
    static CCamera s_camera;
    // The same object is reset and used again, so a pointer to the default camera stays good from
    // one game to the next.
    s_camera.Destroy();
    s_camera.CopyFrom(CCamera());
    s_camera.viewDirty = false;
    s_defaultCamera = &s_camera;
}

void Draw_SetViewRect(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (!camera) return;
    if (Is2DCamera(*camera)) {
        if (const CachedCamera* c = CacheFind(x, y, w, h, angle)) {
            camera->projection = c->projection;
            camera->view = c->view;
            camera->viewProjection = c->viewProjection;
            camera->invProjection = c->invProjection;
            camera->invView = c->invView;
            camera->invViewProjection = c->invViewProjection;
            // The cached rectangle is taken rather than the requested one, so the camera's fields
            // agree exactly with the matrices copied above.
            camera->viewX = c->x;
            camera->viewY = c->y;
            camera->viewWidth = c->width;
            camera->viewHeight = c->height;
            camera->angle = c->angle;
            camera->viewDirty = false;
            camera->Apply();
            return;
        }
        camera->viewX = x;
        camera->viewY = y;
        camera->viewWidth = w;
        camera->viewHeight = h;
        camera->angle = angle;
        // The view is built around the centre: x 100 with width 320 gives 260.
        camera->BuildOrthoView(x + w * 0.5f, y + h * 0.5f);
        camera->viewDirty = false;
        camera->Apply();
        // Stored last, because CacheStore reads both the rectangle and the matrices out of the
        // camera.
        CacheStore(*camera);
        return;
    }
    const float cx = x + w * 0.5f, cy = y + h * 0.5f;
    const float a = -angle * 0.017453292f;
    // The eye stands w away from the plane z = 0. The projection is 1 wide at distance 1, so it is
    // w wide at that plane and the rectangle just fills the view: 320 by 240 gives a near plane of
    // 1 by 0.75, which grows to 320 by 240. The negative height turns y downwards. An angle of 90
    // turns the up vector from (0, 1, 0) to (-1, 0, 0). The width must not be zero, as h is
    // divided by it.
    const float eye[3] = {cx, cy, -w}, at[3] = {cx, cy, 0}, up[3] = {std::sin(a), std::cos(a), 0};
    Matrix44 view, projection;
    Matrix_BuildLookAt(&view, eye, at, up);
    Matrix_BuildPerspectiveSize(&projection, 1.0f, -(h / w), 1.0f, 32000.0f);
    camera->SetViewMat(view);
    camera->SetProjMat(projection);
    camera->Apply();
    GraphicsCoreState& g = g_Graphics;
    g.viewX = x;
    g.viewY = y;
    g.viewWidth = w;
    g.viewHeight = h;
    g.viewAngle = angle;
    GR_SetVisibleRect(x, y, w, h, angle);
}

CCamera* Draw_SetDefaultCameraRect(float x, float y, float w, float h, float angle) {
    if (!g_CameraManager) return nullptr;
    // A camera the game made the default (camera_set_default), else room drawing's own.
    CCamera* camera = g_CameraManager->GetCamera(g_CameraManager->defaultCameraId);
    if (!camera) camera = s_defaultCamera;
    if (!camera) return nullptr;
    Draw_SetViewRect(x, y, w, h, angle, camera);
    g_CameraManager->SetActive(camera);
    return camera;
}

void CameraCache_Clear() {
    // Only the stamps change; the old matrices stay in place but CacheFind no longer sees them.
    for (CachedCamera& c : s_cache) c.stamp = -1;
}
