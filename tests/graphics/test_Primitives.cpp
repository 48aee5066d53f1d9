// The draw colour and alpha, circle precision, every 2D shape drawn off screen against a reference image, the
// shapes' vertex counts and coverage, and the primitive builder (its limits, texture handles and illegal textures).
#include "GraphicsTestSupport.h"

#include "graphics/DrawState.h"
#include "graphics/TextureTable.h"
#include "value/Error.h"

using namespace gfxtest;

namespace {

class Primitives : public OffscreenGraphics {
protected:
    void SetUp() override {
        OffscreenGraphics::SetUp();
        Draw_SetAlpha(1.0);
        Draw_SetColour(0xFFFFFF);
        Draw_SetCirclePrecision(24);
        GPUState_SetBlendMode(0);
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    }
    void TearDown() override {
        Draw_SetAlpha(1.0);
        Draw_SetColour(0);
        OffscreenGraphics::TearDown();
    }
};

// The number of vertices a shape adds to the batch.
template <typename F>
int VerticesOf(F draw) {
    GR_D3D_Flush();
    draw();
    return GR_D3D_PendingVertexCount();
}

TEST_F(Primitives, ColourAlphaAndPrecision) {
    Draw_SetColour(0x123456);
    EXPECT_EQ(Draw_GetColour(), 0xFF123456u);
    Draw_SetAlpha(0.5);
    EXPECT_EQ(g_DrawState.alpha, 127);
    EXPECT_EQ(Draw_GetColour() >> 24, 127u);
    Draw_SetAlpha(7); // clamped
    EXPECT_EQ(g_DrawState.alpha, 255);
    Draw_SetColourRGB(1, 2, 3);
    EXPECT_EQ(Draw_GetColour(), 0xFF030201u);
    EXPECT_EQ(Draw_GetColourBlue(), 3);
    EXPECT_EQ(Colour_FromRGB(256 + 5, 0, 0), 5u);
    const int cases[][2] = {{3, 4}, {30, 28}, {100, 64}, {24, 24}, {-5, 4}, {63, 60}};
    for (const auto& c : cases) {
        Draw_SetCirclePrecision(c[0]);
        EXPECT_EQ(Draw_GetCirclePrecision(), c[1]) << c[0];
    }
    Draw_SetCirclePrecision(4);
    EXPECT_NEAR(g_DrawState.cosTable[1], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(g_DrawState.sinTable[1], 1.0f);
}

TEST_F(Primitives, VertexCountsOfShapes) {
    EXPECT_EQ(VerticesOf([] { Draw_Circle(20, 20, 8, false); }), 72);
    Draw_SetCirclePrecision(64);
    EXPECT_EQ(VerticesOf([] { Draw_Ellipse(0, 0, 30, 10, false); }), 192);
    Draw_SetCirclePrecision(24);
    // Strips and fans flush after each shape: count through the draw calls instead.
    GR_D3D_Flush();
    const int before = g_BatchCounters.drawCalls;
    Draw_Circle(20, 20, 8, true);
    Draw_RectanglePlain(1, 1, 5, 5, true); // a line strip and its corner points
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls - before, 3);
    EXPECT_EQ(VerticesOf([] { Draw_Point(3, 3); }), 1);
    EXPECT_EQ(VerticesOf([] { Draw_Line(0, 0, 5, 5); }), 2);
    EXPECT_EQ(VerticesOf([] { Draw_Triangle(0, 0, 5, 0, 0, 5, false); }), 3);
}

TEST_F(Primitives, RectangleCoverage) {
    // (10, 10, 20, 20) filled covers 10..21.01 on both axes: pixels 10 to 20.
    Draw_RectanglePlain(10, 10, 20, 20, false);
    // (20.5, 10, 10, 20.5): 11..20.5 across, 10..21.5 down.
    Draw_SetColour(0x0000FF);
    Draw_RectanglePlain(40.5f, 10, 30, 20.5f, false);
    GR_D3D_Flush();
    const std::vector<uint8_t> f = ReadFrame();
    EXPECT_EQ(PixelAt(f, 9, 15), 0xFF000000u);
    EXPECT_EQ(PixelAt(f, 10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(f, 20, 20), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(f, 21, 15), 0xFF000000u);
    EXPECT_EQ(PixelAt(f, 15, 21), 0xFF000000u);
    EXPECT_EQ(PixelAt(f, 30, 15), 0xFF000000u);
    EXPECT_EQ(PixelAt(f, 31, 15), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(f, 39, 21), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(f, 40, 15), 0xFF000000u);
}

TEST_F(Primitives, HealthbarBlendsHalfwayAndAlphaApplies) {
    // Amount 75 from red through yellow to green: halfway between yellow and green.
    Draw_Healthbar(0, 0, 39, 9, 75, 0x000000, 0x0000FF, 0x00FFFF, 0x00FF00, 0, false, false);
    Draw_SetAlpha(0.5);
    Draw_SetColour(0xFFFFFF);
    GPUState_SetBlendMode(0);
    Draw_RectanglePlain(0, 20, 9, 29, false);
    GR_D3D_Flush();
    const std::vector<uint8_t> f = ReadFrame();
    EXPECT_EQ(PixelAt(f, 5, 5), 0xFF00FF80u);  // (128, 255, 0): 127.5 rounds to the even 128
    EXPECT_EQ(PixelAt(f, 30, 5), 0xFF000000u); // the bar ends at 75 % of the box
    const uint32_t half = PixelAt(f, 5, 25);
    EXPECT_NEAR(int(half & 0xFF), 127, 2);
}

TEST_F(Primitives, EveryShapeMatchesTheReference) {
    Draw_SetColour(0xFFFFFF);
    Draw_Point(1, 1);
    Draw_PointColour(3, 1, 0x0000FF);
    Draw_Line(0, 4, 12, 4);
    Draw_LineColour(0, 6, 12, 10, 0x0000FF, 0x00FF00);
    Draw_LineWidth(14, 2, 26, 10, 3);
    Draw_LineWidthColour(14, 12, 26, 12, 4, 0xFF0000, 0x00FFFF);
    Draw_RectanglePlain(28, 1, 36, 9, true);
    Draw_Rectangle(38, 1, 46, 9, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, false);
    Draw_Rectangle(48, 1, 56, 9, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, true);
    Draw_SetCirclePrecision(4);
    Draw_Circle(6, 20, 5, false);
    Draw_SetCirclePrecision(24);
    Draw_Circle(18, 20, 5, false);
    Draw_SetCirclePrecision(64);
    Draw_CircleColour(30, 20, 5, 0x0000FF, 0x00FF00, false);
    Draw_Circle(42, 20, 5, true);
    Draw_SetCirclePrecision(24);
    Draw_EllipseColour(48, 15, 62, 24, 0xFFFFFF, 0xFF0000, false);
    Draw_Triangle(1, 28, 11, 28, 6, 37, false);
    Draw_TriangleColour(13, 28, 23, 28, 18, 37, 0x0000FF, 0x00FF00, 0xFF0000, false);
    Draw_Triangle(25, 28, 35, 28, 30, 37, true);
    Draw_RoundRect(37, 27, 50, 37, 10, 10, false);
    Draw_RoundRectColour(52, 27, 62, 37, 6, 6, 0x00FFFF, 0xFF00FF, true);
    Draw_SetColour(0x00FF00);
    Draw_Arrow(1, 44, 18, 44, 6);
    Draw_Healthbar(20, 40, 40, 46, 60, 0x404040, 0x0000FF, 0x00FFFF, 0x00FF00, 1, true, true);
    Draw_SetColour(0x808000);
    Draw_Button(44, 39, 62, 47, true);
    GR_D3D_Flush();
    const std::vector<uint8_t> f = ReadFrame();
    // The point at (1, 1) lights one pixel next to (2, 2), the pixel corner it lands on.
    int lit = 0;
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 2; ++x) lit += PixelAt(f, x, y) == 0xFFFFFFFFu;
    EXPECT_EQ(lit, 1);
    const uint32_t corner = PixelAt(f, 38, 1); // the rectangle's red corner
    EXPECT_GT(int(corner & 0xFF), 200);
    EXPECT_LT(int((corner >> 16) & 0xFF), 60);
    ExpectMatchesReference("primitives", f, kWidth, kHeight);
}

TEST_F(Primitives, BuilderCountsLimitsAndTextures) {
    GR_D3D_Flush();
    int before = g_BatchCounters.drawCalls;
    Draw_PrimitiveBegin(PR_TRIANGLELIST, -1);
    Draw_Vertex(0, 0);
    Draw_Vertex(10, 0);
    Draw_PrimitiveEnd(); // two vertices make no triangle
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls, before);

    Draw_SetColour(0x00FF00);
    Draw_PrimitiveBegin(PR_TRIANGLELIST, -1);
    const float xy[5][2] = {{0, 0}, {16, 0}, {0, 16}, {30, 30}, {31, 30}}; // one triangle and two spare vertices
    for (const auto& p : xy) Draw_Vertex(p[0], p[1]);
    EXPECT_EQ(Draw_PrimitiveCount(), 5);
    Draw_PrimitiveEnd();
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls, before + 1);

    Draw_PrimitiveBegin(PR_POINTLIST, -1);
    for (int i = 0; i < 1005; ++i) Draw_Vertex(float(i % 60), 40);
    EXPECT_EQ(Draw_PrimitiveCount(), 1001);

    // A value that is no texture id and no handle handed out is refused.
    EXPECT_THROW(Draw_PrimitiveBegin(PR_TRIANGLELIST, 12345), QBQVLException);
    EXPECT_THROW(Draw_PrimitiveBegin(PR_TRIANGLELIST, -7), QBQVLException);
    TPageEntry stray = {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0};
    EXPECT_THROW(Draw_PrimitiveBegin(PR_TRIANGLELIST, int64_t(reinterpret_cast<uintptr_t>(&stray))), QBQVLException);

    // A handle the table handed out maps (u, v) onto its rectangle of the page.
    std::vector<uint32_t> px(4 * 4, 0xFFFF0000u); // blue
    px[1 * 4 + 2] = 0xFF0000FFu;                  // one red texel at (2, 1)
    const int page = Texture_CreateFromData(4, 4, px.data(), px.size() * 4);
    TPageEntry e = {2, 1, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(page)};
    const int64_t handle = TPE_Register(&e);
    ASSERT_TRUE(Draw_PrimitiveBegin(PR_TRIANGLESTRIP, handle));
    Draw_SetColour(0xFFFFFF);
    GPUState_SetTexFilterAll(false);
    Draw_VertexTexture(40, 0, 0, 0);
    Draw_VertexTexture(56, 0, 1, 0);
    Draw_VertexTexture(40, 16, 0, 1);
    Draw_VertexTexture(56, 16, 1, 1);
    Draw_PrimitiveEnd();
    GR_D3D_Flush();
    const std::vector<uint8_t> f = ReadFrame();
    EXPECT_EQ(PixelAt(f, 48, 8), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(f, 4, 4), 0xFF00FF00u); // the green triangle
    TPE_Unregister(&e);
    EXPECT_EQ(TPE_FromHandle(handle), nullptr);
    Texture_Free(page);
}

} // namespace
