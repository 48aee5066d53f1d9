// 4x4 single-precision matrix helpers in the left-handed, row-vector convention.
//
// Element (row r, column c) is m[r * 4 + c]. Points are rows multiplied on the left
// (p' = p x M), so translation lies in row 3 and a x b applies a first, then b. Angles of
// the rotation builders are in degrees; the projection builders give the identity when a
// size (or the field of view) is 0 or near equals far.
#pragma once

struct Matrix44 {
    float m[16];
};

void Matrix_Identity(Matrix44* out);
// result = a x b; result must not be a or b.
void Matrix_Multiply(Matrix44* result, const Matrix44* a, const Matrix44* b);
// result = a x b; result may be a or b.
void Matrix_MultiplyAliasSafe(Matrix44* result, const Matrix44* a, const Matrix44* b);
// destination must not be source.
void Matrix_Transpose(Matrix44* destination, const Matrix44* source);

void Matrix_BuildRotationX(Matrix44* out, float degrees);
void Matrix_BuildRotationY(Matrix44* out, float degrees);
void Matrix_BuildRotationZ(Matrix44* out, float degrees);
// Rotation about an axis (normalised in place; it must not be zero). It turns the other way
// from the single-axis builders: RotationX(a) equals Rotation((1, 0, 0), -a).
void Matrix_BuildRotation(Matrix44* out, float axis[3], float degrees);
// Left-handed view matrix looking from eye at target.
void Matrix_BuildLookAt(Matrix44* out, const float eye[3], const float target[3], const float up[3]);
void Matrix_BuildOrtho(Matrix44* out, float width, float height, float zNear, float zFar);
// fovY in radians.
void Matrix_BuildPerspective(Matrix44* out, float fovY, float aspect, float zNear, float zFar);
void Matrix_BuildPerspectiveSize(Matrix44* out, float width, float height, float zNear, float zFar);
