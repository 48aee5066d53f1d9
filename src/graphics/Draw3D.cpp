// Draw3D.cpp: the drawing depth, 3D mode, the older projection set-ups, the world-matrix operations and the stack of
// saved world matrices.
#include "graphics/Draw3D.h"

#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Targets.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/TextureTable.h"

#include <algorithm>
#include <cmath>

namespace {

// Sets the drawing depth, the 3D switch and the view, projection and world matrices, and keeps a
// bounded stack of world matrices. Each matrix change first flushes what is queued, so geometry
// already submitted is drawn with the matrices it was meant for, and then, with one exception on
// the stack, marks the matrices as changed. World operations build a small matrix and either
// replace the current one or multiply onto it. The current world matrix lives in the graphics
// layer and is fetched when needed; only the saved copies are held here.
Matrix44 s_stack[TRANSFORM_STACK_SLOTS];
// Index of the newest saved matrix, -1 when there is none, so the depth is s_top + 1.
int s_top = -1;

float ClampDepth(float depth) {
    // Comparisons with NaN are false, so the negated test catches NaN along with values below the
    // range. A depth of 20000 passes it and becomes 16000 below.
    if (!(depth >= -16000.0f)) return depth != depth ? 0.0f : -16000.0f; // NaN gives 0
    return std::min(depth, 16000.0f);
}

Matrix44 World() {
    Matrix44 m;
    GR_D3D_GetMatrix(MATRIX_WORLD, &m);
    return m;
}

// The flush has to precede the new matrix, or queued vertices would be drawn with it.
void SetWorld(const Matrix44& m, bool markChanged = true) {
    GR_D3D_Flush();
    GR_D3D_SetMatrix(MATRIX_WORLD, m);
    if (markChanged) GR_MarkMatricesDirty();
}

// The current matrix is the first operand and the new one the second; matrix products do not
// commute, so swapping them changes the outcome. The product goes to a separate matrix so neither
// operand is overwritten while in use.
void AddWorld(const Matrix44& m) {
    Matrix44 world = World(), result;
    Matrix_Multiply(&result, &world, &m);
    SetWorld(result);
}

// Elements 12 to 14 are the ones Draw_TransformVertex adds to x, y and z.
Matrix44 Translation(float x, float y, float z) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

Matrix44 Scaling(float x, float y, float z) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

Matrix44 RotationX(float degrees) {
    Matrix44 m;
    Matrix_BuildRotationX(&m, degrees);
    return m;
}
Matrix44 RotationY(float degrees) {
    Matrix44 m;
    Matrix_BuildRotationY(&m, degrees);
    return m;
}
Matrix44 RotationZ(float degrees) {
    Matrix44 m;
    Matrix_BuildRotationZ(&m, degrees);
    return m;
}

// The rotation about an axis turns with the negated angle; an axis of length 0 names no direction and rotates
// nothing (normalising it would fill the world matrix with NaN).
Matrix44 RotationAxis(float x, float y, float z, float degrees) {
    Matrix44 m;
    // Written as a negated test so that an axis containing NaN also gives the identity.
    if (!(x * x + y * y + z * z > 0.0f)) {
        Matrix_Identity(&m);
        return m;
    }
    float axis[3] = {x, y, z};
    Matrix_BuildRotation(&m, axis, -degrees);
    return m;
}

void SetViewAndProjection(const Matrix44* view, const Matrix44* projection) {
    GR_D3D_Flush();
    GR_D3D_SetMatrices(nullptr, view, projection);
    GR_MarkMatricesDirty();
}

// The eye sits straight above the rectangle's centre and looks at the plane z = 0; the angle only
// turns the up vector. Angle 0 gives up (0, 1, 0), and 90 gives (-1, 0, 0).
void LookAtRect(float x, float y, float w, float h, float angle, float eyeZ, Matrix44* view) {
    const float a = -angle * 3.14159265f / 180.0f;
    const float cx = x + w * 0.5f, cy = y + h * 0.5f;
    const float eye[3] = {cx, cy, eyeZ}, at[3] = {cx, cy, 0.0f}, up[3] = {std::sin(a), std::cos(a), 0.0f};
    Matrix_BuildLookAt(view, eye, at, up);
}

} // namespace

void Draw_SetDepth(float depth) {
    // In the older mode a depth counts only while 3D is on and is otherwise forced to 0;
    // Draw_SetDepthDirect skips this rule but clamps alike.
    g_GR_Depth = (g_GameHeader.newerRuntime || g_Graphics.threeD) ? ClampDepth(depth) : 0.0f;
}

float Draw_GetDepth() { return g_GR_Depth; }

void Draw_SetDepthDirect(float depth) { g_GR_Depth = ClampDepth(depth); }

bool Draw_Set3DMode(bool on) {
    // An unchanged mode costs no flush. A real change flushes first, so queued drawing keeps the
    // old perspective and depth test.
    if (on == g_Graphics.threeD) return true;
    GR_D3D_Flush();
    g_Graphics.threeD = on;
    GR_SetPerspective(on);
    GPUState_UpdateZTest(on);
    return true;
}

bool Draw_Get3DMode() { return g_Graphics.threeD; }

// Changes the flag alone, with no flush, perspective or depth-test update. A later Draw_Set3DMode
// with the same value returns early and does not apply them either.
void Draw_Set3DModeFlag(bool on) { g_Graphics.threeD = on; }

void Draw_ClearDepth3D() {
    if (g_Graphics.threeD) GR_D3D_Clear(0, 1.0f, 0, 2 | 4);
}

void Draw_SetViewProjection(float x, float y, float w, float h, float angle) {
    Matrix44 view, projection;
    // From an eye at -16000, a far distance of 32000 reaches z = 16000, the upper limit of
    // ClampDepth.
    LookAtRect(x, y, w, h, angle, -16000.0f, &view);
    Matrix_BuildOrtho(&projection, w, -h, 1.0f, 32000.0f);
    SetViewAndProjection(&view, &projection);
    g_Graphics.orthographic = true;
}

void Draw_SetProjectionPerspective(float x, float y, float w, float h, float angle) {
    Matrix44 view, projection;
    LookAtRect(x, y, w, h, angle, -w, &view);
    // The eye is w away from z = 0, and the view is 1 by h / w at distance 1, so the rectangle
    // exactly fills it: 640 x 480 is 1 x 0.75 there and 640 x 480 at distance 640. A zero width
    // gives ratio 0 instead of a division by zero.
    Matrix_BuildPerspectiveSize(&projection, 1.0f, w != 0.0f ? h / w : 0.0f, 1.0f, 32000.0f);
    SetViewAndProjection(&view, &projection);
    g_Graphics.orthographic = false;
}

void Draw_SetProjectionLookAt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy,
                              float uz) {
    const float eye[3] = {fx, fy, fz}, at[3] = {tx, ty, tz}, up[3] = {ux, uy, uz};
    Matrix44 view;
    Matrix_BuildLookAt(&view, eye, at, up);
    // No projection is supplied, and the orthographic flag keeps its value.
    SetViewAndProjection(&view, nullptr);
}

void Draw_SetProjectionExt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy, float uz,
                           float angle, float aspect, float zNear, float zFar) {
    const float eye[3] = {fx, fy, fz}, at[3] = {tx, ty, tz}, up[3] = {ux, uy, uz};
    Matrix44 view, projection;
    Matrix_BuildLookAt(&view, eye, at, up);
    // The factor is pi / 180: an angle of 60 degrees becomes about 1.047 radians.
    Matrix_BuildPerspective(&projection, angle * 0.017453292f, aspect, zNear, zFar);
    SetViewAndProjection(&view, &projection);
    g_Graphics.orthographic = false;
}

void Draw_TransformVertex(float* x, float* y, float* z) {
    const Matrix44 w = World();
    const float* m = w.m;
    // The inputs are copied because each output needs all three, and writing x would spoil the
    // sums for y and z.
    const float px = *x, py = *y, pz = *z;
    *x = px * m[0] + py * m[4] + pz * m[8] + m[12];
    *y = px * m[1] + py * m[5] + pz * m[9] + m[13];
    *z = px * m[2] + py * m[6] + pz * m[10] + m[14];
}

void Draw_SetWorldIdentity() {
    Matrix44 m;
    Matrix_Identity(&m);
    SetWorld(m);
}

// The Set functions discard the current world matrix; the Add functions below combine with it.
void Draw_SetWorldTranslation(float x, float y, float z) { SetWorld(Translation(x, y, z)); }
void Draw_SetWorldScaling(float x, float y, float z) { SetWorld(Scaling(x, y, z)); }
void Draw_SetWorldRotationX(float degrees) { SetWorld(RotationX(degrees)); }
void Draw_SetWorldRotationY(float degrees) { SetWorld(RotationY(degrees)); }
void Draw_SetWorldRotationZ(float degrees) { SetWorld(RotationZ(degrees)); }
void Draw_SetWorldRotationAxis(float x, float y, float z, float degrees) { SetWorld(RotationAxis(x, y, z, degrees)); }
void Draw_AddWorldTranslation(float x, float y, float z) { AddWorld(Translation(x, y, z)); }
void Draw_AddWorldScaling(float x, float y, float z) { AddWorld(Scaling(x, y, z)); }
void Draw_AddWorldRotationX(float degrees) { AddWorld(RotationX(degrees)); }
void Draw_AddWorldRotationY(float degrees) { AddWorld(RotationY(degrees)); }
void Draw_AddWorldRotationZ(float degrees) { AddWorld(RotationZ(degrees)); }
void Draw_AddWorldRotationAxis(float x, float y, float z, float degrees) { AddWorld(RotationAxis(x, y, z, degrees)); }

// Forgets the saved matrices but leaves the current world matrix as it is.
void TransformStack_Clear() { s_top = -1; }
bool TransformStack_IsEmpty() { return s_top < 0; }
int TransformStack_Depth() { return s_top + 1; }

bool TransformStack_Push() {
    // A full stack refuses the push and keeps its contents, so a caller that ignores the result
    // would pop once too often.
    if (s_top >= TRANSFORM_STACK_SLOTS - 1) return false;
    s_stack[++s_top] = World();
    return true;
}

bool TransformStack_Pop() {
    if (s_top < 0) return false;
    SetWorld(s_stack[s_top--]);
    return true;
}

bool TransformStack_Top() {
    if (s_top < 0) return false;
    // Restores the newest matrix but keeps it saved, and unlike TransformStack_Pop does not mark
    // the matrices as changed.
    SetWorld(s_stack[s_top], false);
    return true;
}

// Drops the newest saved matrix without touching the current world matrix.
bool TransformStack_Discard() {
    if (s_top < 0) return false;
    --s_top;
    return true;
}
