// The drawing depth, 3D mode and the world transform stack: depth limits in both runtime modes, the switch that
// does nothing for the mode it has, the stack's 51 slots and its refusals on an empty stack, world operations in
// order, and depth testing in 3D mode against a reference frame.
#include "GraphicsTestSupport.h"

#include "gamedata/Header.h"
#include "graphics/Draw3D.h"
#include "graphics/Surface.h"
#include "graphics/TextureTable.h"

#include <cmath>

namespace {

using namespace gfxtest;

class Draw3D : public OffscreenGraphics {
protected:
    void SetUp() override {
        OffscreenGraphics::SetUp();
        savedNewer_ = g_GameHeader.newerRuntime;
        TransformStack_Clear();
        Draw_SetWorldIdentity();
    }
    void TearDown() override {
        Draw_Set3DMode(false);
        g_GameHeader.newerRuntime = savedNewer_;
        g_GR_Depth = 0;
        TransformStack_Clear();
        Draw_SetWorldIdentity();
        OffscreenGraphics::TearDown();
    }
    static Matrix44 World() {
        Matrix44 m;
        GR_D3D_GetMatrix(MATRIX_WORLD, &m);
        return m;
    }
    bool savedNewer_ = false;
};

TEST_F(Draw3D, DepthStaysZeroInTheOlderModeWithout3D) {
    g_GameHeader.newerRuntime = false;
    Draw_SetDepth(500);
    EXPECT_EQ(Draw_GetDepth(), 0.0f);
    Draw_Set3DMode(true);
    Draw_SetDepth(500);
    EXPECT_EQ(Draw_GetDepth(), 500.0f);
    // A forced layer depth is taken in either mode.
    Draw_Set3DMode(false);
    Draw_SetDepthDirect(-300);
    EXPECT_EQ(Draw_GetDepth(), -300.0f);
}

TEST_F(Draw3D, DepthIsLimitedInTheNewerMode) {
    g_GameHeader.newerRuntime = true;
    const struct {
        float in, out;
    } cases[] = {{16001, 16000}, {-20000, -16000}, {123.5f, 123.5f}, {NAN, 0}, {INFINITY, 16000}};
    for (const auto& c : cases) {
        Draw_SetDepth(c.in);
        EXPECT_EQ(Draw_GetDepth(), c.out) << c.in;
    }
}

TEST_F(Draw3D, SwitchingToTheSameModeChangesNothing) {
    g_GPUStateSide.perspective = false;
    GPUState_SetRenderState(RS_ZTESTENABLE, 0);
    Draw_Set3DMode(false);
    EXPECT_FALSE(g_GPUStateSide.perspective);
    Draw_Set3DMode(true);
    EXPECT_TRUE(Draw_Get3DMode());
    EXPECT_TRUE(g_GPUStateSide.perspective);
    EXPECT_EQ(GPUState_GetRenderState(RS_ZTESTENABLE), 1u);
    // Asked again with the mode it has: the perspective flag and the z test stay as someone left them.
    g_GPUStateSide.perspective = false;
    GPUState_SetRenderState(RS_ZTESTENABLE, 0);
    Draw_Set3DMode(true);
    EXPECT_FALSE(g_GPUStateSide.perspective);
    EXPECT_EQ(GPUState_GetRenderState(RS_ZTESTENABLE), 0u);
    Draw_Set3DMode(false);
    EXPECT_EQ(GPUState_GetRenderState(RS_ZTESTENABLE), 0u);
}

TEST_F(Draw3D, TheStackHoldsFiftyOneWorldsAndRefusesWhenEmpty) {
    EXPECT_TRUE(TransformStack_IsEmpty());
    EXPECT_FALSE(TransformStack_Pop());
    EXPECT_FALSE(TransformStack_Top());
    EXPECT_FALSE(TransformStack_Discard());
    EXPECT_EQ(World().m[12], 0.0f);
    for (int i = 0; i < TRANSFORM_STACK_SLOTS; ++i) {
        Draw_SetWorldTranslation(float(i), 0, 0);
        EXPECT_TRUE(TransformStack_Push()) << i;
    }
    Draw_SetWorldTranslation(99, 0, 0);
    EXPECT_FALSE(TransformStack_Push());
    EXPECT_EQ(TransformStack_Depth(), 51);
    EXPECT_TRUE(TransformStack_Top());
    EXPECT_EQ(World().m[12], 50.0f);
    EXPECT_EQ(TransformStack_Depth(), 51);
    EXPECT_TRUE(TransformStack_Discard());
    EXPECT_TRUE(TransformStack_Pop());
    EXPECT_EQ(World().m[12], 49.0f);
    EXPECT_EQ(TransformStack_Depth(), 49);
}

TEST_F(Draw3D, AddedTransformsApplyAfterTheWorldInPlace) {
    Draw_SetWorldScaling(2, 3, 1);
    Draw_AddWorldTranslation(10, 20, 30);
    float x = 1, y = 1, z = 1;
    Draw_TransformVertex(&x, &y, &z);
    EXPECT_FLOAT_EQ(x, 12);
    EXPECT_FLOAT_EQ(y, 23);
    EXPECT_FLOAT_EQ(z, 31);
    // The axis form turns the other way from the single-axis one with the same angle.
    Draw_SetWorldRotationZ(90);
    x = 1, y = 0, z = 0;
    Draw_TransformVertex(&x, &y, &z);
    Draw_SetWorldRotationAxis(0, 0, 1, 90);
    float ax = 1, ay = 0, az = 0;
    Draw_TransformVertex(&ax, &ay, &az);
    EXPECT_NEAR(ax, x, 1e-5);
    EXPECT_NEAR(ay, y, 1e-5);
    // An axis of length 0 rotates nothing instead of filling the world with NaN.
    Draw_SetWorldRotationAxis(0, 0, 0, 45);
    x = 3, y = 4, z = 5;
    Draw_TransformVertex(&x, &y, &z);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 4.0f);
}

// Two overlapping quads, the far one drawn last: in 3D mode the near one stays in front, without it the last wins.
void DrawPair() {
    const struct {
        float x0, y0, x1, y1, z;
        uint32_t colour;
    } quads[] = {{8, 8, 40, 32, -50, 0xFF00C000}, {24, 16, 56, 40, 50, 0xFF0000FF}};
    for (const auto& q : quads) {
        auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_COLOUR, 6));
        const VertexColour c[6] = {{q.x0, q.y0, q.z, q.colour}, {q.x1, q.y0, q.z, q.colour},
                                   {q.x0, q.y1, q.z, q.colour}, {q.x1, q.y0, q.z, q.colour},
                                   {q.x1, q.y1, q.z, q.colour}, {q.x0, q.y1, q.z, q.colour}};
        std::memcpy(v, c, sizeof c);
    }
    GR_D3D_Flush();
}

// Drawn into a surface (the back buffer has no depth buffer; the room is drawn into the application surface).
std::vector<uint8_t> DrawPairInto(int surface, bool threeD) {
    Draw_Set3DMode(threeD);
    g_GPUStateSide.perspective = false; // an orthographic 3D view: positions as in 2D, depth tested
    EXPECT_TRUE(Surface_SetTarget(0, surface));
    GR_SetView2D(0, 0, kWidth, kHeight, 0);
    GR_D3D_Clear(0xFF202020, 1.0f, 0, 7);
    DrawPair();
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    Surface_ResetTarget();
    EXPECT_TRUE(Surface_ReadPixels(surface, 0, 0, kWidth, kHeight, pixels.data()));
    return pixels;
}

TEST_F(Draw3D, DepthTestingKeepsTheNearerQuadInFront) {
    const int surface = Surface_Create(kWidth, kHeight, -1);
    ASSERT_GE(surface, 0);
    const std::vector<uint8_t> frame = DrawPairInto(surface, true);
    // The 3D orthographic view turns y up: the overlap (24..40, 16..32 flipped) shows the near quad.
    EXPECT_EQ(PixelAt(frame, 30, 24), 0xFF00C000u);
    ExpectMatchesReference("depth_3d", frame, kWidth, kHeight);
    // Without 3D mode nothing is depth tested: drawn last is on top.
    EXPECT_EQ(PixelAt(DrawPairInto(surface, false), 30, 24), 0xFF0000FFu);
    Surface_Free(surface, true);
}

} // namespace
