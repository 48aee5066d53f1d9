// Camera.cpp: cameras, their matrices and view rectangle, following a target, and the camera manager with its
// saved-game block.
#include "graphics/Camera.h"
#include "foundation/IntRange.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "gpu/Targets.h"
#include "graphics/GraphicsCore.h"
#include "gamedata/Header.h"
#include "runner/PerformEvent.h"
#include "runner/SaveGame.h"
#include "value/Collector.h"
#include "value/Convert.h"
#include "value/GC.h"
#include "value/Error.h"
#include "value/Serialise.h"
#include "vm/JSRuntime.h"
#include "vm/Script.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/WorldServices.h"
#include "world/Room.h"

// Keeps each camera's matrices and view rectangle in step, moves cameras after a target or through
// a script, and publishes the applied one to the graphics core. Setters on a camera only mark its
// view dirty; Update and Apply rebuild the matrices, and Apply then derives g_CameraViewState,
// from which the back end takes its rectangle. The manager owns the cameras in an array where a
// camera's id is its index, and keeps borrowed pointers for the active camera and the room's
// views. Camera_Install has to run before the room and save functions do anything, and room start
// must assign view cameras before the view slots are filled.
CameraViewState g_CameraViewState;
CCameraManager* g_CameraManager = nullptr;

namespace {

// A camera being applied: its matrices go to the back end, and the view rectangle it worked out becomes the graphics
// core's view and visible rectangle, which room drawing culls against (the tilemaps' cell range, tiles, sprites).
void SetBackEndMatrices(const Matrix44& view, const Matrix44& projection) {
    // The rectangle is read from g_CameraViewState rather than passed in, so a caller has to fill
    // that state before calling this.
    GR_D3D_SetMatrices(nullptr, &view, &projection);
    const CameraViewState& s = g_CameraViewState;
    GraphicsCoreState& g = g_Graphics;
    g.viewX = s.x;
    g.viewY = s.y;
    g.viewWidth = s.width;
    g.viewHeight = s.height;
    g.viewAngle = s.angle;
    GR_SetVisibleRect(s.x, s.y, s.width, s.height, s.angle);
    GR_MarkMatricesDirty();
}

constexpr float kDegToRad = 0.017453292f;
// Smallest size of one saved camera after its presence word: id 4, six matrices 384, nine floats
// 36, target 4, three scripts 12 and two flags counted as 4 each, 448 bytes in all. It has to
// follow any change to the record that Save writes.
constexpr int kCameraRecordMinBytes = 4 + 96 * 4 + 9 * 4 + 4 + 3 * 4 + 2 * 4;

void Identity(Matrix44* m) { Matrix_Identity(m); }

RValue NoScript() { return RValue_MakeReal(-1.0); }

// Transforms the point (x, y, 0, 1) as a row vector; returns the three components divided by w when w is usable.
void TransformPoint(const Matrix44& m, float x, float y, float out[3]) {
    float r[4];
    // With z fixed at 0 the third matrix row contributes nothing and is left out.
    for (int c = 0; c < 4; ++c) r[c] = x * m.m[0 * 4 + c] + y * m.m[1 * 4 + c] + m.m[3 * 4 + c];
    // A zero w is replaced by 1, so the result is then the undivided point instead of infinities.
    const float w = r[3] != 0.0f ? r[3] : 1.0f;
    out[0] = r[0] / w;
    out[1] = r[1] / w;
    out[2] = r[2] / w;
}

float Distance(const float a[3], const float b[3]) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    const float sq = dx * dx + dy * dy + dz * dz;
    // The comparison also fails for NaN, so a degenerate matrix gives a length of 0.
    return sq > 0 ? std::sqrt(sq) : 0.0f;
}

} // namespace

// Divides the adjugate by the determinant. Returns false and leaves out untouched when the
// determinant is zero or not finite. The input is copied before anything is written, so out and in
// may be the same matrix.
bool Camera_InvertMatrix(Matrix44* out, const Matrix44& in) {
    // Cofactor expansion in double precision.
    double a[16], inv[16];
    for (int i = 0; i < 16; ++i) a[i] = in.m[i];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] -
              a[8] * a[2] * a[5];
    // First row of the input times the first column of the adjugate, which reuses the cofactors
    // already worked out.
    const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det == 0.0 || !std::isfinite(det)) return false;
    for (int i = 0; i < 16; ++i) out->m[i] = float(inv[i] / det);
    return true;
}

// ---- CCamera ----------------------------------------------------------------------------------------------------

CCamera::CCamera() : beginScript(NoScript()), endScript(NoScript()), updateScript(NoScript()) {
    Identity(&projection);
    Identity(&view);
    Identity(&invProjection);
    Identity(&invView);
    Matrix_Multiply(&viewProjection, &view, &projection);
    Identity(&invViewProjection);
}

CCamera::~CCamera() { Destroy(); }

// ---- the collector proxy ---------------------------------------------------------------------------------------

Camera_GCProxy::Camera_GCProxy(CCamera* owner) : QBObjectBase(0, VALUE_UNSET), camera(owner) {
    // The proxy stands in for the camera in the collector: registered as a root, it reports the
    // three script values, which live in an object the collector does not track itself.
    GC_TrackNewObject(this);
    m_kind = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

Camera_GCProxy::~Camera_GCProxy() = default;

bool Camera_GCProxy::Mark(uint32_t* bitmap, int bitCount) {
    if (!QBObjectBase::Mark(bitmap, bitCount)) return false;
    // The camera is null once DetachProxy has run; a proxy that outlives its camera then marks
    // nothing more.
    if (camera)
        for (const RValue* v : {&camera->beginScript, &camera->endScript, &camera->updateScript}) GC_MarkRValue(v);
    return true;
}

void Camera_GCProxy::MarkChildren(uint32_t* bitmap, int bitCount) {
    QBObjectBase::MarkChildren(bitmap, bitCount);
    if (camera)
        for (const RValue* v : {&camera->beginScript, &camera->endScript, &camera->updateScript})
            RValue_MarkObjectOnly(v, bitmap, bitCount);
}

void Camera_GCProxy::Finalize(bool keepMap) {
    ReleaseSlots(keepMap, nullptr);
    // The proxy is heap allocated and ends its own life here or in ReleaseToCollector, so no
    // member may be touched after this line.
    delete this;
}

void Camera_GCProxy::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    ReleaseSlots(keepMap, list);
    delete this;
}

void CCamera::DetachProxy() {
    if (!proxy) return;
    // Cut the back pointer before dropping the root: the proxy is not deleted here and could
    // otherwise still reach the scripts of a camera that is going away.
    proxy->camera = nullptr;
    GCObjectContainer_Remove(proxy);
    proxy = nullptr;
}

void CCamera::StoreScript(RValue* slot, const RValue& value) {
    // Only an object value, a method, needs the collector to know about it, so a camera whose
    // scripts are plain numbers never gets a proxy from here. Once made, the proxy is reused for
    // all three slots.
    if (RValue_Kind(&value) == VALUE_OBJECT && !proxy) proxy = new Camera_GCProxy(this);
    GCProtectScope owner(proxy);
    RValue_Free(slot);
    RValue_CopyInto(slot, &value);
}

void CCamera::Destroy() {
    // The proxy goes first so that the collector can't reach the script values while they are
    // being freed. Resetting them to undefined lets the destructor call this again after an
    // explicit Destroy.
    DetachProxy();
    for (RValue* v : {&beginScript, &endScript, &updateScript}) {
        RValue_Free(v);
        *v = RValue_MakeUndefined();
    }
}

namespace {
void StoreWithInverse(Matrix44* dst, Matrix44* inv, const Matrix44& m) {
    *dst = m;
    // A matrix that can't be inverted is stored as its own inverse, so the inverse fields always
    // hold something defined, though not a true inverse in that case.
    if (!Camera_InvertMatrix(inv, m)) *inv = m;
}
} // namespace

// Stores the view and recomputes everything derived from it: its inverse, the view-projection,
// that product's inverse and the 2D flag. Writing the view field directly would leave those four
// out of date.
void CCamera::SetViewMat(const Matrix44& m) {
    StoreWithInverse(&view, &invView, m);
    Matrix44 vp;
    Matrix_Multiply(&vp, &view, &projection);
    StoreWithInverse(&viewProjection, &invViewProjection, vp);
    Update2DFlag();
}

void CCamera::SetProjMat(const Matrix44& m) {
    StoreWithInverse(&projection, &invProjection, m);
    Matrix44 vp;
    Matrix_Multiply(&vp, &view, &projection);
    StoreWithInverse(&viewProjection, &invViewProjection, vp);
    Update2DFlag();
}

void CCamera::Update2DFlag() {
    // (row, column) from 1: projection 1-2, 1-3, 2-1, 2-3, 3-1, 3-2, 3-4; view 1-3, 2-3.
    const float* p = projection.m;
    const float* v = view.m;
    // Indices are (row - 1) * 4 + (column - 1), so p[11] is row 3, column 4. That is the element
    // tested elsewhere to recognise a perspective projection, hence a perspective camera is never
    // 2D.
    is2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 && v[2] == 0 &&
           v[6] == 0;
}

void CCamera::BuildOrthoView(float cx, float cy) {
    const float a = -angle * kDegToRad;
    // The eye sits 16000 in front of the z = 0 plane and the depth range is 32000, so depths from
    // -16000 to 16000 are visible. The camera's angle goes into the up vector: 90 degrees gives a
    // = -pi/2 and up = (-1, 0, 0).
    const float eye[3] = {cx, cy, -16000.0f}, at[3] = {cx, cy, 0.0f}, up[3] = {std::sin(a), std::cos(a), 0.0f};
    Matrix44 v, p;
    Matrix_BuildLookAt(&v, eye, at, up);
    Matrix_BuildOrtho(&p, viewWidth, viewHeight, 0.0f, 32000.0f);
    // SetViewMat still multiplies by the old projection; the combined matrices are right only
    // after SetProjMat has run as well.
    SetViewMat(v);
    SetProjMat(p);
    viewDirty = false;
}

void CCamera::BuildPerspectiveView(float cx, float cy) {
    const float a = -angle * kDegToRad;
    // Placing the eye viewWidth away from z = 0, with a near plane 1 wide at distance 1, makes the
    // frustum exactly viewWidth wide on that plane. For 640 x 480 the near plane is 1 x 0.75,
    // which grows to 640 x 480 at distance 640.
    const float eye[3] = {cx, cy, -viewWidth}, at[3] = {cx, cy, 0.0f}, up[3] = {std::sin(a), std::cos(a), 0.0f};
    Matrix44 v, p;
    Matrix_BuildLookAt(&v, eye, at, up);
    // The height is negated, which flips the vertical axis; a zero width gives 0 instead of a
    // division by zero.
    const float h = viewWidth != 0.0f ? -(viewHeight / viewWidth) : 0.0f;
    Matrix_BuildPerspectiveSize(&p, 1.0f, h, 1.0f, 32000.0f);
    SetViewMat(v);
    SetProjMat(p);
    viewDirty = false;
}

// Recreates both matrices from the rectangle and angle, replacing any set by hand. Only the kind
// of projection survives, read from the current one before it is overwritten.
void CCamera::RebuildView() {
    const float cx = viewX + viewWidth / 2, cy = viewY + viewHeight / 2;
    if (projection.m[11] != 0.0f)
        BuildPerspectiveView(cx, cy);
    else
        BuildOrthoView(cx, cy);
}

void CCamera::SetViewRect(float x, float y, float w, float h) {
    viewX = x;
    viewY = y;
    viewWidth = w;
    viewHeight = h;
    // The matrices stay as they were until Update or Apply sees this flag, so several changes in a
    // row cost one rebuild.
    viewDirty = true;
}

void CCamera::SetAngle(float a) {
    angle = a;
    viewDirty = true;
}

// Works out the visible rectangle from the matrices, not from viewX and its neighbours, so
// matrices set by hand are respected as long as no rebuild is pending.
void CCamera::Apply() {
    if (viewDirty) RebuildView();
    CameraViewState& s = g_CameraViewState;
    if (projection.m[11] != 0.0f) {
        // A perspective view has no single rectangle in the room, so the whole room counts as
        // visible, or 1 x 1 when there is no room.
        s.x = s.y = 0;
        s.width = Run_Room ? float(Run_Room->width) : 1.0f;
        s.height = Run_Room ? float(Run_Room->height) : 1.0f;
        s.angle = 0;
    } else {
        float l[3], r[3], t[3], b[3];
        // The midpoints of the four clip-space edges are taken back to the room. The distances
        // between opposite ones are the view's width and height, which stays correct for a rotated
        // view.
        TransformPoint(invViewProjection, 1, 0, r);
        TransformPoint(invViewProjection, -1, 0, l);
        TransformPoint(invViewProjection, 0, 1, t);
        TransformPoint(invViewProjection, 0, -1, b);
        s.width = Distance(r, l);
        s.height = Distance(t, b);
        // Row 4 of the inverse view holds the eye position, which is the centre of the view; half
        // the size is taken off to get the corner of the unrotated rectangle.
        s.x = invView.m[12] - s.width / 2;
        s.y = invView.m[13] - s.height / 2;
        // The direction from bottom to top gives the angle. A zero length is left undivided to
        // avoid NaN.
        float d[3] = {t[0] - b[0], t[1] - b[1], t[2] - b[2]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (len > 0)
            for (float& c : d) c /= len;
        // The clamp keeps rounding such as 1.0000001 out of acos. As acos covers only 0 to 180
        // degrees, the sign of x picks the half: (-0.5, 0.866) gives 30 degrees, turned into 330.
        float ang = std::acos(std::clamp(d[1], -1.0f, 1.0f));
        if (d[0] < 0) ang = 2.0f * std::numbers::pi_v<float> - ang;
        s.angle = ang * 360.0f / (2.0f * std::numbers::pi_v<float>);
    }
    s.cullX = s.x;
    s.cullY = s.y;
    s.cullWidth = s.width;
    s.cullHeight = s.height;
    Matrix44 p = projection;
    // Negates the second column, which flips clip-space y for the back end. It is done on a copy,
    // so the camera's own projection and its inverses stay consistent.
    for (int r = 0; r < 4; ++r) p.m[r * 4 + 1] = -p.m[r * 4 + 1];
    SetBackEndMatrices(view, p);
}

namespace {
CInstance* FollowedInstance(int32_t target) {
    constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;
    if (target < 0) return nullptr;
    // Targets below 100000 are object indices and resolve to the first instance in the object's
    // list that is neither destroyed nor deactivated; larger ones are instance ids. A negative
    // target follows nothing.
    if (target < 100000) {
        const CObjectDef* obj = Object_Get(target);
        if (!obj) return nullptr;
        for (const ObjectInstanceNode* n = obj->instances.first; n; n = n->next)
            if (n->instance && !(n->instance->flags & kGone)) return n->instance;
        return nullptr;
    }
    CInstance* inst = Instance_FindById(target);
    return inst && !(inst->flags & kGone) ? inst : nullptr;
}

} // namespace

// One axis of the follow: the new view position for target position p.
float Camera_FollowAxis(float view, float size, float border, float speed, int p, int roomSize, bool haveRoom) {
    float n;
    // When the borders meet or overlap, the target is centred. Otherwise the view moves only once
    // the target enters a border: with view 0, size 640, border 32 and p = 700, 732 exceeds 640
    // and n becomes 92.
    if (2 * border >= size)
        n = float(p) - size / 2;
    else if (view > float(p) - border)
        n = float(p) - border;
    else if (border + float(p) > view + size)
        n = border + float(p) - size;
    else
        n = view;
    // The far edge is clamped last and so wins when the room is smaller than the view: room 320
    // and size 640 give -320.
    n = std::max(0.0f, n);
    if (haveRoom && n + size > float(roomSize)) n = float(roomSize) - size;
    // A negative speed means no limit and 0 holds the view still. The limit comes after the room
    // clamp, so a view that starts outside the room returns in steps: from -100 with speed 5 it
    // goes to -95.
    if (speed >= 0) {
        if (view > n && view - n > speed) n = view - speed;
        if (n > view && n - view > speed) n = view + speed;
    }
    return n;
}
void CCamera::Update() {
    // A script replaces the built-in following entirely; following runs only when RunScript
    // reports that there is none.
    if (!RunScript(updateScript)) {
        if (CInstance* inst = FollowedInstance(target)) {
            if (inst->flags & INSTANCE_BBOX_DIRTY) inst->ComputeBoundingBox(true);
            // The position is floored to whole pixels before following, so fractional movement of
            // the target does not shift the view.
            const int ix = Int32_FromReal(std::floor(inst->x)), iy = Int32_FromReal(std::floor(inst->y));
            CRoom* room = Run_Room;
            const float nx = Camera_FollowAxis(viewX, viewWidth, borderX, speedX, ix, room ? room->width : 0, room);
            const float ny = Camera_FollowAxis(viewY, viewHeight, borderY, speedY, iy, room ? room->height : 0, room);
            viewX = nx;
            viewY = ny;
            const float cx = nx + viewWidth / 2, cy = ny + viewHeight / 2;
            if (projection.m[11] != 0.0f)
                BuildPerspectiveView(cx, cy);
            else
                BuildOrthoView(cx, cy);
        }
    }
    // Catches what the branch above did not rebuild: a rectangle or angle changed by the script,
    // or changed earlier on a camera with no target.
    if (viewDirty) RebuildView();
}

// Returns true when a script is set, even if there was no instance to run it on, and false only
// for the value -1. Update relies on this to decide whether to follow.
bool CCamera::RunScript(const RValue& value) {
    CInstance* dummy = g_CameraManager ? g_CameraManager->DummyInstance() : nullptr;
    const int32_t previous = event_object;
    // Puts event_object back on every return path. While the script runs it holds this camera's
    // id, and nested runs restore their own previous value.
    struct Restore {
        int32_t v;
        ~Restore() { event_object = v; }
    } restore{previous};
    if (RValue_Kind(&value) == VALUE_OBJECT) {
        if (!dummy) return true;
        event_object = id;
        RValue result = RValue_MakeUndefined();
        Method_Call(dummy, dummy, &result, &value, 0, nullptr);
        RValue_Free(&result);
        return true;
    }
    const int script = int(RValue_ToReal(&value));
    if (script == -1) return false;
    // With this header flag a numbered script runs on the global instance, which does not depend
    // on the dummy; otherwise it needs the dummy that exists between StartRoom and EndRoom.
    QBObjectBase* self = (g_GameHeader.flags & 0x8000) ? Script_GlobalInstance() : dummy;
    if (!self) return true;
    event_object = id;
    RValue result = RValue_MakeUndefined();
    Script_Execute(script, self, self, 0, &result, nullptr);
    RValue_Free(&result);
    return true;
}

// Takes over the matrices, rectangle and angle only; id, target, borders, speeds and scripts of
// this camera stay as they are.
void CCamera::CopyFrom(const CCamera& o) {
    projection = o.projection;
    view = o.view;
    viewProjection = o.viewProjection;
    invProjection = o.invProjection;
    invView = o.invView;
    invViewProjection = o.invViewProjection;
    viewX = o.viewX;
    viewY = o.viewY;
    viewWidth = o.viewWidth;
    viewHeight = o.viewHeight;
    angle = o.angle;
}

// ---- CCameraManager ---------------------------------------------------------------------------------------------

CCameraManager::CCameraManager() : m_cameras(1, nullptr) {}

CCameraManager::~CCameraManager() {
    // The dummy has to be deleted here, since DestroyAll merely clears the pointer.
    delete m_dummy;
    m_dummy = nullptr;
    DestroyAll();
}

CCamera* CCameraManager::NewCamera() {
    auto* c = new CCamera();
    Register(c, -1);
    return c;
}

// Hands ownership of the camera to the manager and makes its id equal to its index. A negative id
// asks for the first free index from m_firstSearch on.
void CCameraManager::Register(CCamera* camera, int id) {
    if (!camera) return;
    if (id < 0) {
        const int cap = int(m_cameras.size());
        for (int i = std::max(0, m_firstSearch); i < cap; ++i)
            if (!m_cameras[size_t(i)]) {
                m_cameras[size_t(i)] = camera;
                camera->id = i;
                m_cached = i;
                return;
            }
        m_cameras.resize(size_t(std::max(1, cap) * 2), nullptr);
        // No free entry was found, so the first one past the old end is used: four full entries
        // grow to eight and the camera gets id 4.
        const int index = std::max(cap, std::max(0, m_firstSearch));
        if (index >= int(m_cameras.size())) m_cameras.resize(size_t(index) + 16, nullptr);
        m_cameras[size_t(index)] = camera;
        camera->id = index;
        m_cached = index;
        return;
    }
    if (id >= int(m_cameras.size())) {
        // Doubles the array unless that still does not reach the id: with 4 entries, id 5 gives 8
        // and id 20 gives 36.
        const size_t doubled = m_cameras.size() * 2;
        m_cameras.resize(doubled > size_t(id) ? doubled : size_t(id) + 16, nullptr);
    }
    // A different camera already under this id is destroyed; registering the same camera again
    // must not delete it.
    if (CCamera* old = m_cameras[size_t(id)]; old && old != camera) DestroyAt(id);
    m_cameras[size_t(id)] = camera;
    camera->id = id;
}

CCamera* CCameraManager::GetCamera(int id) {
    const int i = FindIndex(id);
    return i >= 0 ? m_cameras[size_t(i)] : nullptr;
}

int CCameraManager::FindIndex(int id) {
    // Repeated lookups of one id skip the scan. The cached index is checked for range, a null
    // entry and a matching id, so an outdated one is simply ignored.
    if (m_cached >= 0 && m_cached < int(m_cameras.size()) && m_cameras[size_t(m_cached)] &&
        m_cameras[size_t(m_cached)]->id == id)
        return m_cached;
    if (id == -1) return -1;
    for (int i = 0; i < int(m_cameras.size()); ++i)
        if (m_cameras[size_t(i)] && m_cameras[size_t(i)]->id == id) {
            m_cached = i;
            return i;
        }
    return -1;
}

CCamera* CCameraManager::SetActiveCamera(int id) {
    // An unknown id leaves no camera active.
    m_active = GetCamera(id);
    return m_active;
}

void CCameraManager::DestroyAt(int index) {
    CCamera* c = m_cameras[size_t(index)];
    if (!c) return;
    // The active pointer and view slots only borrow the camera, so they are cleared before it is
    // deleted.
    if (m_active == c) m_active = nullptr;
    for (CCamera*& s : m_slots)
        if (s == c) s = nullptr;
    m_cameras[size_t(index)] = nullptr;
    if (m_cached == index) m_cached = -1;
    delete c;
}

void CCameraManager::DestroyCamera(int id) {
    if (id == -1) return;
    const int i = FindIndex(id);
    if (i < 0) return;
    DestroyAt(i);
    RefreshViewCameras();
}

void CCameraManager::DestroyCameras() {
    for (CCamera*& c : m_cameras) {
        delete c;
        c = nullptr;
    }
    // Clears the borrowed pointers together with the cameras. The dummy instance is left alone,
    // which Load depends on.
    for (CCamera*& s : m_slots) s = nullptr;
    m_active = nullptr;
    m_cached = -1;
}

void CCameraManager::DestroyAll() {
    DestroyCameras();
    m_dummy = nullptr;
}

CCamera* CCameraManager::CloneCamera(int id) {
    CCamera* src = GetCamera(id);
    if (!src) return nullptr;
    // Adding the clone may reallocate the array, but src stays valid because the array holds
    // pointers, not cameras.
    CCamera* c = NewCamera();
    c->viewX = src->viewX;
    c->viewY = src->viewY;
    c->viewWidth = src->viewWidth;
    c->viewHeight = src->viewHeight;
    c->speedX = src->speedX;
    c->speedY = src->speedY;
    c->borderX = src->borderX;
    c->borderY = src->borderY;
    c->angle = src->angle;
    c->target = src->target;
    RValue_CopyInto(&c->beginScript, &src->beginScript);
    RValue_CopyInto(&c->endScript, &src->endScript);
    RValue_CopyInto(&c->updateScript, &src->updateScript);
    // Going through the setters recomputes the inverses and the 2D flag for the clone; the second
    // call leaves the combined matrices final.
    c->SetViewMat(src->view);
    c->SetProjMat(src->projection);
    c->madeForView = src->madeForView;
    c->keep = src->keep;
    return c;
}

CCamera* CCameraManager::CreateFromRoomView(const RoomView& v) {
    CCamera* c = NewCamera();
    c->viewX = v.x;
    c->viewY = v.y;
    c->viewWidth = v.width;
    c->viewHeight = v.height;
    c->borderX = float(v.borderX);
    c->borderY = float(v.borderY);
    c->speedX = float(v.hspeed);
    c->speedY = float(v.vspeed);
    c->target = v.object;
    c->angle = 0;
    // The build takes the centre of the view, not its corner: x 100 and width 640 give 420.
    c->BuildOrthoView(v.x + v.width / 2, v.y + v.height / 2);
    return c;
}

void CCameraManager::RefreshViewCameras() {
    CRoom* room = Run_Room;
    if (!room) return;
    const int d = FindIndex(defaultCameraId);
    // Slot 0 is the default camera and slots 1 to 8 are room views 0 to 7. An id with no camera
    // gives a null slot, and without a room the slots keep what they had.
    m_slots[0] = d >= 0 ? m_cameras[size_t(d)] : nullptr;
    for (int i = 0; i < 8; ++i)
        m_slots[i + 1] = room->views[i].cameraId == -1 ? nullptr : GetCamera(room->views[i].cameraId);
}

void CCameraManager::StartRoom() {
    if (!m_dummy) {
        const int obj = Object_InternalIndex() >= 0 ? Object_InternalIndex() : 0;
        m_dummy = new CInstance(0, 0, 0, obj, false);
        Instance_KeepForScripts(m_dummy);
    }
    RefreshViewCameras();
}

void CCameraManager::EndRoom() {
    // The dummy instance never joins a room, a list or the root container: kept alive for the collector while it
    // lives (Instance_KeepForScripts), it is deleted here, as the room creation code's temporary instance is.
    delete m_dummy;
    // StartRoom makes a new dummy only when this is null.
    m_dummy = nullptr;
    for (int i = std::max(0, m_firstSearch); i < int(m_cameras.size()); ++i) {
        CCamera* c = m_cameras[size_t(i)];
        // Only cameras made for a view and not marked to be kept go; those created otherwise
        // outlive the room.
        if (c && c->madeForView && !c->keep) DestroyAt(i);
    }
    for (CCamera*& s : m_slots) s = nullptr;
}

// ---- the saved-game block ---------------------------------------------------------------------------------------

namespace {
// The order here is the order in the saved block and has to match the matrix list in Load.
const Matrix44* SavedMatrices(const CCamera& c, int i) {
    switch (i) {
    case 0: return &c.projection;
    case 1: return &c.view;
    case 2: return &c.viewProjection;
    case 3: return &c.invProjection;
    case 4: return &c.invView;
    default: return &c.invViewProjection;
    }
}

int32_t ScriptWord(const RValue& v) {
    if (RValue_Kind(&v) == VALUE_OBJECT) return -1; // a method cannot be saved
    const double d = RValue_ToReal(&v);
    // Values outside the 32-bit range, and NaN, which fails both comparisons, are saved as -1,
    // meaning no script. The check comes before the cast because converting such a value is
    // undefined.
    return d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : -1;
}
} // namespace

bool CCameraManager::Save(ValueBuffer* b) const {
    // The count is the array's capacity, empty entries included. Each entry is a presence word,
    // followed by a record only when it is 1, and ids therefore always lie below the count.
    if (!Buffer_WriteS32(b, int32_t(m_cameras.size()))) return false;
    for (const CCamera* c : m_cameras) {
        if (!Buffer_WriteS32(b, c ? 1 : 0)) return false;
        if (!c) continue;
        if (!Buffer_WriteS32(b, c->id)) return false;
        for (int k = 0; k < 6; ++k)
            for (float f : SavedMatrices(*c, k)->m)
                if (!Buffer_WriteF32(b, f)) return false;
        for (float f :
             {c->viewX, c->viewY, c->viewWidth, c->viewHeight, c->speedX, c->speedY, c->borderX, c->borderY, c->angle})
            if (!Buffer_WriteF32(b, f)) return false;
        if (!Buffer_WriteS32(b, c->target) || !Buffer_WriteS32(b, ScriptWord(c->beginScript)) ||
            !Buffer_WriteS32(b, ScriptWord(c->endScript)) || !Buffer_WriteS32(b, ScriptWord(c->updateScript)) ||
            !Buffer_WriteBool(b, c->is2D) || !Buffer_WriteBool(b, c->viewDirty))
            return false;
    }
    return true;
}

// Parses the whole block before touching any live camera, so a failed read changes nothing. With
// apply false it only checks that the block can be read.
bool CCameraManager::Load(ValueBuffer* b, bool apply) {
    int32_t count = 0;
    // Each entry takes at least its 4-byte presence word, so a count above a quarter of the
    // remaining bytes can't be true and is refused before the loop.
    if (!Buffer_ReadS32(b, &count) || count < 0 || int64_t(count) > b->Remaining() / 4) return false;
    // Owns the cameras until they are registered; any early return frees those already read.
    std::vector<std::unique_ptr<CCamera>> read;
    for (int32_t i = 0; i < count; ++i) {
        int32_t present = 0;
        if (!Buffer_ReadS32(b, &present)) return false;
        if (present == 0) continue;
        if (present != 1 || b->Remaining() < kCameraRecordMinBytes) return false;
        auto c = std::make_unique<CCamera>();
        Matrix44* mats[6] = {&c->projection,    &c->view,    &c->viewProjection,
                             &c->invProjection, &c->invView, &c->invViewProjection};
        // A camera's id is its index in the array, so a saved id lies below the saved capacity.
        if (!Buffer_ReadS32(b, &c->id) || c->id < 0 || c->id >= count) return false;
        for (Matrix44* m : mats)
            for (float& f : m->m)
                if (!Buffer_ReadF32(b, &f)) return false;
        for (float* f : {&c->viewX, &c->viewY, &c->viewWidth, &c->viewHeight, &c->speedX, &c->speedY, &c->borderX,
                         &c->borderY, &c->angle})
            if (!Buffer_ReadF32(b, f)) return false;
        int32_t scripts[3];
        if (!Buffer_ReadS32(b, &c->target) || !Buffer_ReadS32(b, &scripts[0]) || !Buffer_ReadS32(b, &scripts[1]) ||
            !Buffer_ReadS32(b, &scripts[2]) || !Buffer_ReadBool(b, &c->is2D) || !Buffer_ReadBool(b, &c->viewDirty))
            return false;
        // Saved scripts are plain numbers, so they can be stored directly without a collector
        // proxy.
        c->beginScript = RValue_MakeReal(scripts[0]);
        c->endScript = RValue_MakeReal(scripts[1]);
        c->updateScript = RValue_MakeReal(scripts[2]);
        read.push_back(std::move(c));
    }
    if (!apply) return true;
    // Every record is read: replace the cameras (the room's dummy instance stays for their scripts).
    DestroyCameras();
    for (auto& c : read) {
        const int id = c->id;
        // Registering under the saved id keeps the ids held by room views valid. If two records
        // share an id, the later one replaces the earlier.
        Register(c.release(), id);
    }
    RefreshViewCameras();
    return true;
}

// ---- wiring -----------------------------------------------------------------------------------------------------

// A room's views get cameras made from their view records the first time the room starts (a view whose camera id is
// -1); a persistent room entered again keeps the cameras it had.
void Camera_RoomStart(CRoom* room) {
    if (!g_CameraManager) return;
    if (room)
        for (RoomView& v : room->views)
            if (v.cameraId == -1) {
                CCamera* c = g_CameraManager->CreateFromRoomView(v);
                // Marks the camera as belonging to the view, which lets EndRoom remove it.
                c->madeForView = true;
                v.cameraId = c->id;
            }
    // Comes after the loop because StartRoom fills the view slots by looking up the ids just
    // assigned.
    g_CameraManager->StartRoom();
}
void Camera_RoomEnd(CRoom* room) {
    if (!g_CameraManager || !g_NewerRuntimeMode) return;
    // The keep marks must be set before EndRoom reads them. In a persistent room they spare the
    // view cameras; a view with id -1 finds no camera and is skipped.
    for (int i = 0; i < 8; ++i)
        if (CCamera* c = g_CameraManager->GetCamera(room->views[i].cameraId)) c->keep = room->persistent;
    g_CameraManager->EndRoom();
}

bool Camera_WriteSaveBlock(ValueBuffer* b) { return g_CameraManager && g_CameraManager->Save(b); }
bool Camera_ReadSaveBlock(ValueBuffer* b, bool apply) { return g_CameraManager && g_CameraManager->Load(b, apply); }
void Camera_RoomsRestored() {
    // The slots are looked up from the views' camera ids, so those must be in place before this
    // call.
    if (g_CameraManager) g_CameraManager->RefreshViewCameras();
}

void Camera_Install() {
    if (!g_CameraManager) g_CameraManager = new CCameraManager();
}

void Camera_Shutdown() {
    delete g_CameraManager;
    g_CameraManager = nullptr;
}
