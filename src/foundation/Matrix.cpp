// 4x4 matrix products, rotations, view and projection builders.
#include "foundation/Matrix.h"

#include <cmath>
#include <cstring>

namespace {

// Pi / 180, for the rotation builders; the field of view is already in radians and does not use
// it.
constexpr float kDegToRad = 0.017453292f;

void Clear(Matrix44* out) { std::memset(out->m, 0, sizeof out->m); }

// Scales v to length 1 in place: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). The length must
// not be 0, since it is the divisor.
void Normalise(float v[3]) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

// out must be neither a nor b, because later components still read what earlier ones would have
// overwritten. The order of the operands sets the sign: x cross y gives z.
void Cross(float out[3], const float a[3], const float b[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

void Matrix_Identity(Matrix44* out) {
    Clear(out);
    out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
}

// Each element is row r of a times column c of b. It is stored at once while later elements still
// read the inputs, hence the ban on aliasing.
void Matrix_Multiply(Matrix44* result, const Matrix44* a, const Matrix44* b) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result->m[r * 4 + c] = a->m[r * 4 + 0] * b->m[0 + c] + a->m[r * 4 + 1] * b->m[4 + c] +
                                   a->m[r * 4 + 2] * b->m[8 + c] + a->m[r * 4 + 3] * b->m[12 + c];
}

void Matrix_MultiplyAliasSafe(Matrix44* result, const Matrix44* a, const Matrix44* b) {
    // The whole product is finished in a local before result is touched, so overwriting an input
    // is harmless.
    Matrix44 product;
    Matrix_Multiply(&product, a, b);
    *result = product;
}

void Matrix_Transpose(Matrix44* destination, const Matrix44* source) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) destination->m[c * 4 + r] = source->m[r * 4 + c];
}

// With row vectors, 90 degrees takes +y (row 1) to -z.
void Matrix_BuildRotationX(Matrix44* out, float degrees) {
    float a = degrees * kDegToRad, s = std::sin(a), c = std::cos(a);
    Matrix_Identity(out);
    out->m[5] = c;
    out->m[6] = -s;
    out->m[9] = s;
    out->m[10] = c;
}

// At 90 degrees +x (row 0) goes to +z, and +z to -x.
void Matrix_BuildRotationY(Matrix44* out, float degrees) {
    float a = degrees * kDegToRad, s = std::sin(a), c = std::cos(a);
    Matrix_Identity(out);
    out->m[0] = c;
    out->m[2] = s;
    out->m[8] = -s;
    out->m[10] = c;
}

// At 90 degrees +x goes to -y.
void Matrix_BuildRotationZ(Matrix44* out, float degrees) {
    float a = degrees * kDegToRad, s = std::sin(a), c = std::cos(a);
    Matrix_Identity(out);
    out->m[0] = c;
    out->m[1] = -s;
    out->m[4] = s;
    out->m[5] = c;
}

void Matrix_BuildRotation(Matrix44* out, float axis[3], float degrees) {
    // The terms below form a pure rotation only for a unit axis. The caller's array keeps the
    // normalised values.
    Normalise(axis);
    float x = axis[0], y = axis[1], z = axis[2];
    float a = degrees * kDegToRad, s = std::sin(a), c = std::cos(a), t = 1.0f - c;
    Clear(out);
    out->m[0] = t * x * x + c;
    out->m[1] = t * x * y + s * z;
    out->m[2] = t * x * z - s * y;
    out->m[4] = t * x * y - s * z;
    out->m[5] = t * y * y + c;
    out->m[6] = t * y * z + s * x;
    out->m[8] = t * x * z + s * y;
    out->m[9] = t * y * z - s * x;
    out->m[10] = t * z * z + c;
    out->m[15] = 1.0f;
}

void Matrix_BuildLookAt(Matrix44* out, const float eye[3], const float target[3], const float up[3]) {
    float zAxis[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(zAxis);
    // up is normalised in a copy, which leaves the caller's vector as it was.
    float upN[3] = {up[0], up[1], up[2]};
    Normalise(upN);
    float xAxis[3], yAxis[3];
    // up need not be perpendicular to the view direction, but must not be parallel to it, or this
    // product has no length to normalise. yAxis is then rebuilt perpendicular to both other axes.
    Cross(xAxis, upN, zAxis);
    Normalise(xAxis);
    Cross(yAxis, zAxis, xAxis);
    Normalise(yAxis);
    // The axes go into columns, which inverts the camera's rotation; the last row then moves eye
    // to the origin. With eye (0, 0, -5) looking at the origin, m[14] is 5, so the origin lands at
    // depth 5.
    for (int n = 0; n < 3; ++n) {
        out->m[n * 4 + 0] = xAxis[n];
        out->m[n * 4 + 1] = yAxis[n];
        out->m[n * 4 + 2] = zAxis[n];
        out->m[n * 4 + 3] = 0.0f;
    }
    out->m[12] = -Dot(xAxis, eye);
    out->m[13] = -Dot(yAxis, eye);
    out->m[14] = -Dot(zAxis, eye);
    out->m[15] = 1.0f;
}

void Matrix_BuildOrtho(Matrix44* out, float width, float height, float zNear, float zFar) {
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        Matrix_Identity(out);
        return;
    }
    Clear(out);
    out->m[0] = 2.0f / width;
    out->m[5] = 2.0f / height;
    // Depth maps zNear to 0 and zFar to 1: for 1 and 101 the scale is 0.01 and the offset -0.01.
    out->m[10] = 1.0f / (zFar - zNear);
    out->m[14] = zNear / (zNear - zFar);
    out->m[15] = 1.0f;
}

void Matrix_BuildPerspective(Matrix44* out, float fovY, float aspect, float zNear, float zFar) {
    if (fovY == 0.0f || aspect == 0.0f || zNear == zFar) {
        Matrix_Identity(out);
        return;
    }
    Clear(out);
    // m[5] comes first because m[0] is derived from it.
    out->m[5] = 1.0f / std::tan(fovY / 2.0f);
    out->m[0] = out->m[5] / aspect;
    out->m[10] = zFar / (zFar - zNear);
    out->m[14] = -zNear * zFar / (zFar - zNear);
    // Copies view depth into w, and m[15] stays 0, so the later division by w gives the
    // perspective. With planes 1 and 101, z = 101 gives (102.01 - 1.01) / 101 = 1.
    out->m[11] = 1.0f;
}

void Matrix_BuildPerspectiveSize(Matrix44* out, float width, float height, float zNear, float zFar) {
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        Matrix_Identity(out);
        return;
    }
    Clear(out);
    // width and height are measured at the near plane: x = width / 2 there gives zNear, which
    // divided by w = zNear is 1.
    out->m[0] = 2.0f * zNear / width;
    out->m[5] = 2.0f * zNear / height;
    out->m[10] = zFar / (zFar - zNear);
    out->m[14] = -zNear * zFar / (zFar - zNear);
    out->m[11] = 1.0f;
}
