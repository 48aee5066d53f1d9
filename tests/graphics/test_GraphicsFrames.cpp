// Tests of frames drawn off screen through the graphics core and the back end: a frame cleared, drawn into and read
// back against a reference image, the blit into the swap chain, a partial-viewport clear, clears that ignore the
// write mask, the 2D view's numbers, the render-target stack, the batcher's batching rules, the matrices, read-back
// edges, the cull rectangle, screen grabs and device recovery.
#include "GraphicsTestSupport.h"

#include "graphics/Bitmap.h"
#include "platform/GpuDevice.h"

#include <cmath>

using namespace gfxtest;

namespace {

class GraphicsFrames : public OffscreenGraphics {};

// A checkerboard texture of 4 x 4 texels: red and blue, opaque.
D3DTexture* Checker() {
    uint32_t px[16];
    for (int i = 0; i < 16; ++i) px[i] = ((i % 4 + i / 4) % 2) ? 0xFFFF0000u : 0xFF0000FFu;
    return GR_D3D_CreateTextureFromPixels(px, 4, 4, nullptr);
}

void TexturedRect(D3DTexture* t, float x0, float y0, float x1, float y1, uint32_t colour) {
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, t, VF_TEXTURED, 4));
    const VertexTextured q[4] = {
        {0, 0, colour, x0, y0, 0}, {1, 0, colour, x1, y0, 0}, {0, 1, colour, x0, y1, 0}, {1, 1, colour, x1, y1, 0}};
    std::memcpy(v, q, sizeof q);
}

void DrawScene(D3DTexture* checker) {
    GR_D3D_Clear(0xFF302010u, 1.0f, 0, 7);
    FillRect(4, 4, 28, 20, 0xFF0000FFu);  // red
    FillRect(36, 4, 60, 20, 0xFF00FF00u); // green
    GPUState_SetTexFilterAll(false);
    TexturedRect(checker, 4, 24, 28, 44, 0xFFFFFFFFu);
    FillRect(20, 10, 44, 30, 0x80FFFFFFu); // half-transparent white over both
    auto* line = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_LINELIST, nullptr, VF_COLOUR, 2));
    line[0] = {34.5f, 40.5f, 0, 0xFF00FFFFu};
    line[1] = {60.5f, 40.5f, 0, 0xFF00FFFFu};
    GR_D3D_Flush();
}

TEST_F(GraphicsFrames, FrameClearedDrawnAndReadBackMatchesTheReference) {
    D3DTexture* checker = Checker();
    DrawScene(checker);
    const std::vector<uint8_t> frame = ReadFrame();
    // A few pixels by hand, so the reference itself is known to be right.
    EXPECT_EQ(PixelAt(frame, 0, 0), 0xFF302010u);
    EXPECT_EQ(PixelAt(frame, 5, 5), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(frame, 59, 5), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(frame, 5, 25), 0xFF0000FFu);  // checker texel (0, 0): red
    EXPECT_EQ(PixelAt(frame, 11, 25), 0xFFFF0000u); // texel (1, 0): blue
    const uint32_t mixed = PixelAt(frame, 24, 12);  // half white over red
    EXPECT_NEAR(int(mixed & 0xFF), 255, 1);
    EXPECT_NEAR(int((mixed >> 8) & 0xFF), 128, 2);
    EXPECT_EQ(PixelAt(frame, 40, 40), 0xFF00FFFFu); // the yellow line
    ExpectMatchesReference("frame_basic", frame, kWidth, kHeight);

    // Presenting copies the back buffer into the swap chain unchanged.
    ASSERT_TRUE(GR_EndFrame(true));
    std::vector<uint8_t> shown(frame.size());
    ASSERT_TRUE(GpuSwapChain_Read(0, 0, kWidth, kHeight, shown.data()));
    int differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += std::abs(int(shown[i]) - int(frame[i])) > 2;
    EXPECT_EQ(differing, 0);
    ASSERT_TRUE(GR_BeginFrame());
    GR_D3D_FreeTexture(checker);
}

// A clear inside a viewport smaller than the target only changes the viewport's area.
TEST_F(GraphicsFrames, ViewportClearRenderedAndCompared) {
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    GR_SetViewport(16, 8, 32, 24);
    GR_SetView2D(0, 0, 32, 24, 0);
    GR_D3D_Clear(0xFF0080FFu, 1.0f, 0, 7);
    FillRect(0, 0, 8, 8, 0xFFFFFFFFu);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 15, 8), 0xFF000000u);
    EXPECT_EQ(PixelAt(frame, 16, 8), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(frame, 30, 20), 0xFF0080FFu);
    EXPECT_EQ(PixelAt(frame, 47, 31), 0xFF0080FFu);
    EXPECT_EQ(PixelAt(frame, 48, 31), 0xFF000000u);
    EXPECT_EQ(PixelAt(frame, 47, 32), 0xFF000000u);
    ExpectMatchesReference("viewport_clear", frame, kWidth, kHeight);
}

// A whole-target clear writes every channel even while the write mask says otherwise.
TEST_F(GraphicsFrames, ClearIgnoresTheColourWriteMask) {
    GPUState_SetColourWriteEnable(false, false, false, false);
    GR_D3D_Flush();
    GR_D3D_Clear(0xFF112233u, 1.0f, 0, 7);
    EXPECT_EQ(PixelAt(ReadFrame(), 10, 10), 0xFF112233u);
    FillRect(0, 0, kWidth, kHeight, 0xFFFFFFFFu);
    GR_D3D_Flush();
    EXPECT_EQ(PixelAt(ReadFrame(), 10, 10), 0xFF112233u); // drawing still obeys the mask
}

TEST_F(GraphicsFrames, View2DMatricesAndVisibleRectangle) {
    GR_SetView2D(0, 0, 640, 480, 0);
    Matrix44 projection, wvp;
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &projection);
    EXPECT_FLOAT_EQ(projection.m[0], 2.0f / 640.0f);
    EXPECT_FLOAT_EQ(projection.m[5], 2.0f / -480.0f); // height -480: y grows downwards
    EXPECT_TRUE(g_Graphics.orthographic);
    EXPECT_EQ(g_Graphics.visibleLeft, 0);
    EXPECT_EQ(g_Graphics.visibleTop, 0);
    EXPECT_EQ(g_Graphics.visibleRight, 640);
    EXPECT_EQ(g_Graphics.visibleBottom, 480);
    // Room (0, 0) is the top-left corner of clip space, (640, 480) the bottom-right.
    GR_D3D_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &wvp);
    auto clip = [&](float x, float y, float* cx, float* cy) {
        const float* m = wvp.m;
        *cx = x * m[0] + y * m[4] + m[12];
        *cy = x * m[1] + y * m[5] + m[13];
    };
    float cx, cy;
    clip(0, 0, &cx, &cy);
    EXPECT_NEAR(cx, -1.0f, 1e-5f);
    EXPECT_NEAR(cy, 1.0f, 1e-5f);
    clip(640, 480, &cx, &cy);
    EXPECT_NEAR(cx, 1.0f, 1e-5f);
    EXPECT_NEAR(cy, -1.0f, 1e-5f);

    // Turned a quarter: 480 wide and 640 high about the same centre (the truncation of the sine's rounding can
    // add one pixel on a side).
    GR_SetView2D(0, 0, 640, 480, 90);
    EXPECT_NEAR(g_Graphics.visibleRight - g_Graphics.visibleLeft, 480, 1);
    EXPECT_NEAR(g_Graphics.visibleBottom - g_Graphics.visibleTop, 640, 1);
    EXPECT_NEAR((g_Graphics.visibleLeft + g_Graphics.visibleRight) / 2.0, 320.0, 1.0);
    EXPECT_NEAR((g_Graphics.visibleTop + g_Graphics.visibleBottom) / 2.0, 240.0, 1.0);
    GR_SetView2D(0, 0, kWidth, kHeight, 0);
}

TEST_F(GraphicsFrames, TargetPushedAndPoppedReturnsToTheBackBuffer) {
    D3DTexture* surface = GR_D3D_CreateTexture(16, 16, 0, TEXCREATE_TARGET | TEXCREATE_DEPTH, 6);
    EXPECT_EQ(GR_D3D_TopRenderTarget().colour[0], BackbufferTexture);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    ASSERT_TRUE(GR_D3D_PushRenderTarget());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), 1);
    GR_SetViewport(0, 0, 16, 16);
    GR_SetView2D(0, 0, 16, 16, 0);
    GR_D3D_Clear(0xFF00FF00u, 1.0f, 0, 7);
    FillRect(0, 0, 8, 8, 0xFF0000FFu);
    GR_D3D_PopRenderTarget();
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), 0);
    EXPECT_EQ(GR_D3D_TopRenderTarget().colour[0], BackbufferTexture);
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetView2D(0, 0, kWidth, kHeight, 0);
    FillRect(40, 40, 44, 44, 0xFFFFFFFFu);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 41, 41), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(frame, 2, 2), 0xFF000000u); // the surface's drawing stayed on the surface
    uint8_t* s = GR_D3D_ReadTexturePixels(surface, 0, 0, 16, 16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], 255);
    EXPECT_EQ(s[(10 * 16 + 10) * 4 + 1], 255);
    MemoryManager_Free(s);
    // Seven pushes fit above the base level; the eighth is refused.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(GR_D3D_PushRenderTarget());
    EXPECT_FALSE(GR_D3D_PushRenderTarget());
    for (int i = 0; i < 7; ++i) GR_D3D_PopRenderTarget();
    EXPECT_FALSE(GR_D3D_SetRenderTarget(4, surface));
    GR_D3D_FreeTexture(surface);
}

TEST_F(GraphicsFrames, MatricesMultiplyInRowVectorOrder) {
    Matrix44 t, v, p, wv, wvp, expect;
    Matrix_Identity(&t);
    t.m[12] = 5;
    t.m[13] = -3;
    GR_D3D_GetMatrix(MATRIX_VIEW, &v);
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &p);
    GR_D3D_SetMatrix(MATRIX_WORLD, t);
    GR_D3D_GetMatrix(MATRIX_WORLD_VIEW, &wv);
    Matrix_Multiply(&expect, &t, &v);
    EXPECT_EQ(std::memcmp(wv.m, expect.m, sizeof expect.m), 0);
    GR_D3D_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &wvp);
    Matrix44 tvp;
    Matrix_Multiply(&tvp, &expect, &p);
    EXPECT_EQ(std::memcmp(wvp.m, tvp.m, sizeof tvp.m), 0);
    // A projection alone leaves world-view as it was and recomputes world-view-projection.
    Matrix44 p2 = p;
    p2.m[0] *= 2;
    GR_D3D_SetMatrices(nullptr, nullptr, &p2);
    Matrix44 wvAfter;
    GR_D3D_GetMatrix(MATRIX_WORLD_VIEW, &wvAfter);
    EXPECT_EQ(std::memcmp(wvAfter.m, wv.m, sizeof wv.m), 0);
    GR_D3D_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, &wvp);
    Matrix_Multiply(&tvp, &wv, &p2);
    EXPECT_EQ(std::memcmp(wvp.m, tvp.m, sizeof tvp.m), 0);
    Matrix44 identity;
    Matrix_Identity(&identity);
    GR_D3D_SetMatrix(MATRIX_WORLD, identity);
    GR_SetView2D(0, 0, kWidth, kHeight, 0);
}

TEST_F(GraphicsFrames, BatchingRules) {
    GR_D3D_Flush();
    D3DTexture* checker = Checker();
    const int before = g_BatchCounters.drawCalls;
    TexturedRect(checker, 0, 0, 4, 4, 0xFFFFFFFFu); // a strip: the next request starts a new batch
    auto* a = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, checker, VF_TEXTURED, 3));
    auto* b = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, checker, VF_TEXTURED, 3));
    std::memset(a, 0, 3 * sizeof *a);
    std::memset(b, 0, 3 * sizeof *b);
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls - before, 2); // the strip, then both lists in one draw
    // Two line strips with the same parameters are two draws.
    for (int i = 0; i < 2; ++i) {
        auto* l = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_LINESTRIP, nullptr, VF_COLOUR, 2));
        l[0] = {0, 0, 0, 0xFFFFFFFFu};
        l[1] = {1, 1, 0, 0xFFFFFFFFu};
    }
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls - before, 4);
    // A state change between two identical requests splits them, and the second is drawn with the new state.
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    FillRect(0, 0, 8, 8, 0xFF0000FFu);
    GPUState_SetColourWriteEnable(false, true, true, true);
    FillRect(8, 0, 16, 8, 0xFF0000FFu);
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls - before, 6);
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 2, 2), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(frame, 10, 2), 0xFF000000u); // red masked off
    GR_D3D_FreeTexture(checker);
}

// A fan of n vertices is drawn as (0, i, i + 1) triangles.
TEST_F(GraphicsFrames, TriangleFanBecomesAList) {
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLEFAN, nullptr, VF_COLOUR, 5));
    const VertexColour fan[5] = {{32, 24, 0, 0xFFFFFFFFu},
                                 {8, 8, 0, 0xFFFFFFFFu},
                                 {56, 8, 0, 0xFFFFFFFFu},
                                 {56, 40, 0, 0xFFFFFFFFu},
                                 {8, 40, 0, 0xFFFFFFFFu}};
    std::memcpy(v, fan, sizeof fan);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 32, 10), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(frame, 54, 24), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(frame, 32, 38), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(frame, 10, 24), 0xFF000000u); // the missing (0, 4, 1) triangle
}

TEST_F(GraphicsFrames, ReadBackOutsideTheTextureStaysZero) {
    GR_D3D_Clear(0xFFFFFFFFu, 1.0f, 0, 7);
    uint8_t* p = GR_D3D_ReadScreenPixels(-5, -5, 10, 10);
    ASSERT_NE(p, nullptr);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(p[(y * 10 + x) * 4 + 3], (x < 5 || y < 5) ? 0 : 255) << x << "," << y;
    MemoryManager_Free(p);
    EXPECT_EQ(GR_D3D_ReadScreenPixels(kWidth, 0, 4, 4), nullptr);
    EXPECT_EQ(GR_GetPixel(3, 3), 0xFFFFFFFFu);
}

TEST_F(GraphicsFrames, RenderSizeUnchangedDoesNotFlushAndCullRectOnlyWhenMatricesChanged) {
    int w = 0, h = 0;
    GR_GetRenderSize(&w, &h);
    const int before = g_BatchCounters.drawCalls;
    FillRect(0, 0, 1, 1, 0xFFFFFFFFu);
    GR_SetRenderSize(w, h);
    EXPECT_EQ(g_BatchCounters.drawCalls, before);
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls, before + 1);

    GR_MarkMatricesDirty();
    GR_UpdateCullRect();
    EXPECT_EQ(g_Graphics.cullRight, kWidth);
    g_Graphics.visibleRight = 1000; // no matrix change: the cull rectangle is not recomputed
    GR_UpdateCullRect();
    EXPECT_EQ(g_Graphics.cullRight, kWidth);
    GR_SetView2D(0, 0, kWidth, kHeight, 0);
}

TEST_F(GraphicsFrames, GrabScreenRectClampsToTheVisibleRectangle) {
    TBitmap* b = GR_GrabScreenRect(-10, -10, 100000, 100000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetWidth(), kWidth);
    EXPECT_EQ(b->GetHeight(), kHeight);
    delete b;
    EXPECT_EQ(GR_GrabScreenRect(kWidth, 0, 10, 10), nullptr);
}

TEST_F(GraphicsFrames, RecoveredDeviceDrawsAgain) {
    GR_EndFrame(false);
    GR_D3D_RecreateDevice();
    ASSERT_TRUE(GR_D3D_DeviceExists());
    ASSERT_TRUE(GR_BeginFrame());
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetView2D(0, 0, kWidth, kHeight, 0);
    GPUState_ApplyAll();
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    FillRect(0, 0, 8, 8, 0xFF00FF00u);
    GR_D3D_Flush();
    EXPECT_EQ(PixelAt(ReadFrame(), 4, 4), 0xFF00FF00u);
}

} // namespace
