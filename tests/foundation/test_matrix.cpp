// Tests of the 4x4 matrix helpers (row vectors, left-handed conventions).
#include "foundation/Matrix.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Multiplies a row vector by the matrix: out[c] sums p[r] * m[r * 4 + c], so row 3 holds the
// translation and p[3] = 1 applies it. The result is not divided by w.
std::array<float, 4> Transform(const float p[4], const Matrix44& m) {
    std::array<float, 4> out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out[size_t(c)] += p[r] * m.m[r * 4 + c];
    return out;
}

// A tolerance of 0 demands equal elements, which the aliasing test relies on.
void ExpectNear(const Matrix44& a, const Matrix44& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

// The comparison is exact, so a matrix with mere rounding error does not count as the identity.
bool IsIdentity(const Matrix44& m) {
    Matrix44 id;
    Matrix_Identity(&id);
    for (int i = 0; i < 16; ++i)
        if (m.m[i] != id.m[i]) return false;
    return true;
}

// The angle is in degrees, and a positive quarter turn takes +x to -y. The cosine of 90 degrees is
// not exactly 0 in floating point, hence the tolerances.
TEST(Matrix, RotationZOfNinetyDegreesUnderRowVectors) {
    Matrix44 r;
    Matrix_BuildRotationZ(&r, 90.0f);
    const float p[4] = {1, 0, 0, 1};
    auto q = Transform(p, r);
    EXPECT_NEAR(q[0], 0.0f, 1e-6f);
    EXPECT_NEAR(q[1], -1.0f, 1e-6f);
    EXPECT_NEAR(q[2], 0.0f, 1e-6f);
    EXPECT_NEAR(q[3], 1.0f, 1e-6f);
}

TEST(Matrix, SingleAxisRotationsTurnOppositeToTheAxisForm) {
    using Builder = void (*)(Matrix44*, float);
    struct Case {
        Builder build;
        float axis[3];
    } cases[] = {
        {Matrix_BuildRotationX, {1, 0, 0}}, {Matrix_BuildRotationY, {0, 1, 0}}, {Matrix_BuildRotationZ, {0, 0, 1}}};
    for (const Case& c : cases)
        for (float angle : {30.0f, -75.0f, 180.0f, 400.0f}) {
            Matrix44 single, general;
            c.build(&single, angle);
            // The axis has length 3, so the builder must normalise it. It writes into the caller's
            // array, so each pass gets a fresh copy and the table stays intact.
            float axis[3] = {c.axis[0] * 3, c.axis[1] * 3, c.axis[2] * 3}; // normalised in place
            Matrix_BuildRotation(&general, axis, -angle);
            EXPECT_FLOAT_EQ(axis[0] + axis[1] + axis[2], 1.0f);
            ExpectNear(single, general);
        }
}

TEST(Matrix, OrthoOfAScreen) {
    Matrix44 o;
    Matrix_BuildOrtho(&o, 640, 480, 0, 1);
    // The scale is 2 / width, here 2 / 640; the y scale below is 2 / 480 and stays positive.
    EXPECT_FLOAT_EQ(o.m[0], 0.003125f);
    EXPECT_NEAR(o.m[5], 0.0041667f, 1e-7f);
    EXPECT_FLOAT_EQ(o.m[10], 1.0f);
    EXPECT_FLOAT_EQ(o.m[14], 0.0f);
    EXPECT_FLOAT_EQ(o.m[15], 1.0f);
    EXPECT_FLOAT_EQ(o.m[3] + o.m[7] + o.m[11] + o.m[12] + o.m[13], 0.0f);
}

// A zero size, angle or aspect, or equal near and far planes, would lead to a division by zero, so
// the builders fall back to the identity.
TEST(Matrix, DegenerateProjectionsGiveTheIdentity) {
    struct Case {
        int builder; // 0 ortho, 1 perspective, 2 perspective size
        float a, b, zNear, zFar;
    } cases[] = {
        {0, 0, 480, 0, 1},       {0, 640, 0, 0, 1}, {0, 640, 480, 5, 5}, {1, 0, 1.3f, 1, 100}, {1, 1.0f, 0, 1, 100},
        {1, 1.0f, 1.3f, 10, 10}, {2, 0, 2, 1, 100}, {2, 2, 0, 1, 100},   {2, 2, 2, 7, 7},
    };
    for (const Case& c : cases) {
        Matrix44 m;
        // The filler makes a builder that returns without writing the matrix fail.
        for (float& f : m.m) f = 42.0f;
        if (c.builder == 0)
            Matrix_BuildOrtho(&m, c.a, c.b, c.zNear, c.zFar);
        else if (c.builder == 1)
            Matrix_BuildPerspective(&m, c.a, c.b, c.zNear, c.zFar);
        else
            Matrix_BuildPerspectiveSize(&m, c.a, c.b, c.zNear, c.zFar);
        EXPECT_TRUE(IsIdentity(m)) << "builder " << c.builder << " " << c.a << " " << c.b << " " << c.zNear;
    }
}

TEST(Matrix, PerspectiveMapsNearAndFarToZeroAndOne) {
    Matrix44 p;
    // The angle here is in radians, about pi / 2, unlike the degrees of the rotation builders. The
    // y scale is 1 / tan(45 degrees) = 1, and the aspect of 2 halves it for x.
    Matrix_BuildPerspective(&p, 1.5707964f, 2.0f, 1.0f, 101.0f);
    EXPECT_NEAR(p.m[5], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[0], 0.5f, 1e-6f);
    for (float z : {1.0f, 101.0f}) {
        const float point[4] = {0, 0, z, 1};
        auto q = Transform(point, p);
        // Depth needs the division by w: z = 1 gives 1.01 - 1.01 = 0, and z = 101 gives (102.01 -
        // 1.01) / 101 = 1.
        EXPECT_NEAR(q[2] / q[3], z == 1.0f ? 0.0f : 1.0f, 1e-5f);
    }
    Matrix44 s;
    // A 4 by 2 window at distance 1 spans the same view as the 90-degree angle with aspect 2, so
    // both builders must agree.
    Matrix_BuildPerspectiveSize(&s, 4.0f, 2.0f, 1.0f, 101.0f);
    EXPECT_FLOAT_EQ(s.m[0], 0.5f);
    EXPECT_FLOAT_EQ(s.m[5], 1.0f);
    EXPECT_FLOAT_EQ(s.m[11], 1.0f);
    EXPECT_FLOAT_EQ(s.m[10], p.m[10]);
    EXPECT_FLOAT_EQ(s.m[14], p.m[14]);
}

TEST(Matrix, LookAtPutsTheEyeAtTheOriginLookingDownZ) {
    // The up vector has length 5, so the view's axes must be normalised for the unit step to the
    // right below to stay 1.
    const float eye[3] = {3, 4, -10}, target[3] = {3, 4, 0}, up[3] = {0, 5, 0};
    Matrix44 v;
    Matrix_BuildLookAt(&v, eye, target, up);
    const float e[4] = {3, 4, -10, 1}, t[4] = {3, 4, 0, 1}, right[4] = {4, 4, -10, 1};
    auto qe = Transform(e, v), qt = Transform(t, v), qr = Transform(right, v);
    EXPECT_NEAR(qe[0], 0, 1e-5f);
    EXPECT_NEAR(qe[1], 0, 1e-5f);
    EXPECT_NEAR(qe[2], 0, 1e-5f);
    EXPECT_NEAR(qt[2], 10, 1e-5f) << "the target lies ahead on +z";
    EXPECT_NEAR(qr[0], 1, 1e-5f) << "+x stays to the right";
}

TEST(Matrix, ProductsAppliesLeftOperandFirstAndAliasSafeMatches) {
    Matrix44 translate, rotate, product, aliased;
    Matrix_Identity(&translate);
    translate.m[12] = 5; // translation in row 3
    Matrix_BuildRotationZ(&rotate, 90.0f);
    // In the opposite order the point would end at (5, -1, 0) instead, so the check tells the two
    // orders apart.
    Matrix_Multiply(&product, &translate, &rotate);
    const float p[4] = {1, 0, 0, 1};
    auto q = Transform(p, product); // (6, 0, 0) rotated: (0, -6, 0)
    EXPECT_NEAR(q[0], 0, 1e-5f);
    EXPECT_NEAR(q[1], -6, 1e-5f);

    aliased = translate;
    // The output is the left operand here and the right one further down. Writing results straight
    // into it would destroy elements that later sums still need.
    Matrix_MultiplyAliasSafe(&aliased, &aliased, &rotate);
    ExpectNear(aliased, product, 0);
    aliased = rotate;
    Matrix44 other;
    Matrix_Multiply(&other, &translate, &rotate);
    Matrix_MultiplyAliasSafe(&aliased, &translate, &aliased);
    ExpectNear(aliased, other, 0);
}

TEST(Matrix, Transpose) {
    Matrix44 a, t;
    // Sixteen distinct values expose any misplaced element; for example, the 1 at index 1 must
    // move to index 4.
    for (int i = 0; i < 16; ++i) a.m[i] = float(i);
    Matrix_Transpose(&t, &a);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(t.m[c * 4 + r], a.m[r * 4 + c]);
}

} // namespace
