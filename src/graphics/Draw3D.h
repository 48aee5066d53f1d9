// Draw3D.h: the drawing depth every 2D vertex takes as z, 3D mode (depth testing with a perspective or orthographic
// view), the older projection set-ups (look-at views with orthographic or perspective projections), the operations
// that set or extend the world matrix, and a stack of 51 saved world matrices.
//
// The drawing depth stays 0 in the older runtime mode unless 3D mode is on; otherwise it is limited to
// -16000..16000. Switching 3D mode flushes the batch and turns z testing on exactly while the mode is on. Matrices
// are the back end's view (0), projection (1) and world (2); every operation that sets one marks the matrices
// changed (for the cull rectangle) unless it says otherwise. Main thread only.
#pragma once

#include "foundation/Matrix.h"

constexpr int TRANSFORM_STACK_SLOTS = 51;

// In the newer runtime mode or in 3D mode: depth limited to -16000..16000; otherwise 0.
void Draw_SetDepth(float depth);
float Draw_GetDepth();
// Sets the depth as given (limited to -16000..16000) in either mode: a forced layer depth.
void Draw_SetDepthDirect(float depth);

// A real switch (flush, perspective flag, z test) only when the mode changes. Returns true.
bool Draw_Set3DMode(bool on);
bool Draw_Get3DMode();
// The flag alone, without a flush or any other change (room drawing around its pre- and post-draw events).
void Draw_Set3DModeFlag(bool on);
// In 3D mode only: depth to 1.0 and stencil to 0 on the bound targets, colour untouched.
void Draw_ClearDepth3D();

void Draw_SetViewProjection(float x, float y, float w, float h, float angle);
void Draw_SetProjectionPerspective(float x, float y, float w, float h, float angle);
void Draw_SetProjectionLookAt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy, float uz);
void Draw_SetProjectionExt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy, float uz,
                           float angle, float aspect, float zNear, float zFar);

// (x, y, z, 1) x world, written back.
void Draw_TransformVertex(float* x, float* y, float* z);
void Draw_SetWorldIdentity();
void Draw_SetWorldTranslation(float x, float y, float z);
void Draw_SetWorldScaling(float x, float y, float z);
void Draw_SetWorldRotationX(float degrees);
void Draw_SetWorldRotationY(float degrees);
void Draw_SetWorldRotationZ(float degrees);
// Rotation about the axis built with the negated angle (so it turns as the single-axis forms do).
void Draw_SetWorldRotationAxis(float x, float y, float z, float degrees);
// world := world x M: M applies after the transform already in place.
void Draw_AddWorldTranslation(float x, float y, float z);
void Draw_AddWorldScaling(float x, float y, float z);
void Draw_AddWorldRotationX(float degrees);
void Draw_AddWorldRotationY(float degrees);
void Draw_AddWorldRotationZ(float degrees);
void Draw_AddWorldRotationAxis(float x, float y, float z, float degrees);

void TransformStack_Clear();
bool TransformStack_IsEmpty();
// False when all 51 slots are used.
bool TransformStack_Push();
// False (world unchanged) when empty.
bool TransformStack_Pop();
// The top slot becomes the world without popping it and without marking the matrices changed.
bool TransformStack_Top();
bool TransformStack_Discard();
int TransformStack_Depth();
