// Surfaces off screen: the target stack's levels (a repeated target, the 17-level limit, the back end's 7 pushes,
// the extra colour slots, an unbalanced reset), freeing and resizing targets, contents drawn into a surface and read
// back (a block reaching outside reads as zeros), and surfaces dropped at a display reset.
#include "graphics/GraphicsTestSupport.h"

#include <memory>

#include "gpu/Targets.h"
#include "graphics/Bitmap.h"
#include "graphics/Surface.h"
#include "graphics/TextureTable.h"
#include "value/Error.h"

namespace {

using namespace gfxtest;

std::vector<std::string> g_errors;
void CaptureError(const char* message) { g_errors.push_back(message); }

class SurfaceTest : public OffscreenGraphics {
protected:
    void SetUp() override {
        OffscreenGraphics::SetUp();
        g_errors.clear();
        m_previous = Runtime_SetErrorHandler(CaptureError);
    }
    void TearDown() override {
        while (g_Surfaces.depth > 0) Surface_ResetTarget();
        Surface_FreeAll();
        Runtime_SetErrorHandler(m_previous);
        OffscreenGraphics::TearDown();
    }
    RuntimeErrorHandler m_previous = nullptr;
};

const char kFull[] = "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";
const char kFullBackEnd[] =
    "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";
const char kUnbalanced[] = "Unbalanced surface stack. you are trying to pop a surface that has not been set.";

TEST_F(SurfaceTest, IdsOnlyGrowAndAFreedIdIsNotGivenAgain) {
    const int a = Surface_Create(8, 8, -1);
    const int b = Surface_Create(8, 8, -1);
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    Surface_Free(a, false);
    EXPECT_FALSE(Surface_Exists(a));
    EXPECT_EQ(Surface_Create(8, 8, -1), b + 1);
    EXPECT_EQ(Surface_GetWidth(b), 8);
    EXPECT_EQ(Surface_GetWidth(a), -1);
    // A size the device cannot make gives no surface and leaves no entry behind.
    const int before = g_Surfaces.nextId;
    EXPECT_EQ(Surface_Create(-5, 16, -1), -1);
    EXPECT_FALSE(Surface_Exists(before));
    EXPECT_EQ(Surface_Create(8, 8, 9999), -1); // an id without an entry is not made up
}

TEST_F(SurfaceTest, SettingTheSameTargetTwicePushesTwoLevelsButOneBackEndLevel) {
    const int s = Surface_Create(16, 8, -1);
    ASSERT_GE(s, 0);
    const int base = GR_D3D_RenderTargetLevel();
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_EQ(g_Graphics.viewport[2], 16);
    EXPECT_EQ(g_Graphics.viewport[3], 8);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    EXPECT_EQ(g_Surfaces.depth, 2);
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), base + 1);
    // The first reset only drops a level: the surface stays the target.
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(g_Surfaces.depth, 1);
    EXPECT_EQ(Surface_GetTarget(), s);
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), base + 1);
    EXPECT_EQ(g_Graphics.viewport[2], 16);
    // The second pops the back end and gives back the frame's viewport and view.
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_GetTarget(), -1);
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), base);
    EXPECT_EQ(g_Graphics.viewport[2], kWidth);
    EXPECT_EQ(g_Graphics.viewport[3], kHeight);
    EXPECT_FLOAT_EQ(g_Graphics.viewWidth, float(kWidth));
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(SurfaceTest, TheSeventeenthLevelIsRefusedAndAResetOfAnEmptyStackChangesNothing) {
    const int s = Surface_Create(4, 4, -1);
    for (int i = 0; i < SURFACE_STACK_LEVELS; ++i) ASSERT_TRUE(Surface_SetTarget(0, s)) << i;
    EXPECT_FALSE(Surface_SetTarget(0, s));
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], kFull);
    EXPECT_EQ(g_Surfaces.depth, SURFACE_STACK_LEVELS);
    // Balanced: every level comes off, then one more reset is reported and changes nothing.
    for (int i = 0; i < SURFACE_STACK_LEVELS; ++i) ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), 0);
    EXPECT_FALSE(Surface_ResetTarget());
    ASSERT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[1], kUnbalanced);
    EXPECT_EQ(g_Surfaces.depth, 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
}

TEST_F(SurfaceTest, TheEighthDistinctTargetMeetsTheBackEndsLimitAndLeavesALevelToPop) {
    std::vector<int> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(Surface_Create(4, 4, -1));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(Surface_SetTarget(0, ids[size_t(i)])) << i;
    EXPECT_FALSE(Surface_SetTarget(0, ids[7]));
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], kFullBackEnd);
    EXPECT_EQ(g_Surfaces.depth, 8);
    EXPECT_EQ(Surface_GetTarget(), ids[6]);
    // The level left by the refused set comes off without touching the back end.
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), 7);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(GR_D3D_RenderTargetLevel(), 0);
}

TEST_F(SurfaceTest, ExtraSlotsNeverPushAndComeBackFromTheLastLevel) {
    const int a = Surface_Create(4, 4, -1), b = Surface_Create(4, 4, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_SetTarget(2, b));
    EXPECT_EQ(g_Surfaces.depth, 1);
    EXPECT_EQ(Surface_GetTargetExt(2), b);
    EXPECT_TRUE(Surface_IsInStack(b));
    ASSERT_TRUE(Surface_ResetTarget());
    EXPECT_EQ(Surface_GetTargetExt(2), -1);
    EXPECT_EQ(Surface_GetTargetExt(0), -1);
    EXPECT_EQ(Surface_GetTargetExt(-1), -1);
    EXPECT_EQ(Surface_GetTargetExt(4), -1);
    EXPECT_FALSE(Surface_SetTarget(4, a));
    EXPECT_FALSE(Surface_SetTarget(0, 12345));
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "Trying to set a surface target that does not exist.");
}

TEST_F(SurfaceTest, FreeingATargetPopsItAndResizingOneOnTheStackIsRefused) {
    const int a = Surface_Create(4, 4, -1), b = Surface_Create(4, 4, -1);
    ASSERT_TRUE(Surface_SetTarget(0, a));
    ASSERT_TRUE(Surface_SetTarget(0, b));
    EXPECT_FALSE(Surface_Resize(a, 8, 8)); // saved in a level below
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0].rfind("Surface in use via surface_set_target().", 0), 0u);
    EXPECT_EQ(Surface_GetWidth(a), 4);
    Surface_Free(b, false);
    EXPECT_FALSE(Surface_Exists(b));
    EXPECT_EQ(g_Surfaces.depth, 1);
    EXPECT_EQ(Surface_GetTarget(), a);
    ASSERT_TRUE(Surface_ResetTarget());
    ASSERT_TRUE(Surface_Resize(a, 10, 6));
    EXPECT_EQ(Surface_GetWidth(a), 10);
    EXPECT_EQ(Surface_GetHeight(a), 6);
}

TEST_F(SurfaceTest, ContentsDrawnIntoASurfaceAreReadBackAndOutsideReadsAsZero) {
    const int s = Surface_Create(20, 10, -1);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    Draw_Clear(0xFF0000FFu);              // red
    FillRect(10, 0, 20, 10, 0xFF00FF00u); // the right half green
    ASSERT_TRUE(Surface_ResetTarget());
    // The frame itself was not drawn into.
    EXPECT_NE(PixelAt(ReadFrame(), 15, 5), 0xFF00FF00u);

    std::unique_ptr<TBitmap> bitmap(Surface_GrabRegion(s, -5, 0, 10, 10));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->GetWidth(), 10);
    EXPECT_EQ(bitmap->GetHeight(), 10);
    for (int row : {0, 9}) {
        uint8_t* p = nullptr;
        int32_t stride = 0;
        ASSERT_TRUE(bitmap->Lock(row, &p, &stride));
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(p[x * 4] | p[x * 4 + 3], 0) << "column " << x << " lies outside the surface";
        for (int x = 5; x < 10; ++x) {
            EXPECT_EQ(p[x * 4], 255) << x;
            EXPECT_EQ(p[x * 4 + 3], 255) << x;
        }
        bitmap->Unlock(p);
    }
    uint8_t px[4];
    ASSERT_TRUE(Surface_ReadPixels(s, 15, 5, 1, 1, px));
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[0], 0);
    ASSERT_TRUE(Surface_ReadPixels(s, 40, 5, 1, 1, px));
    EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0);
    // An empty or negative block has nothing to give (and allocates nothing).
    EXPECT_EQ(Surface_GrabRegion(s, 0, 0, 0, 5), nullptr);
    EXPECT_EQ(Surface_GrabRegion(s, 0, 0, 5, -3), nullptr);
    EXPECT_EQ(Surface_GrabRegion(12345, 0, 0, 5, 5), nullptr);
}

TEST_F(SurfaceTest, ADisplayResetDropsEverySurfaceAndTheApplicationSurface) {
    Surface_ResetApplication(kWidth, kHeight);
    Surface_UpkeepApplication();
    const int app = g_Surfaces.appId;
    ASSERT_GE(app, 0);
    EXPECT_EQ(Surface_GetWidth(app), kWidth);
    const int s = Surface_Create(4, 4, -1);
    Surface_Free(app, false); // never freed without force
    EXPECT_TRUE(Surface_Exists(app));
    ASSERT_TRUE(Surface_SetTarget(0, s));
    Surface_FreeAll();
    EXPECT_FALSE(Surface_Exists(s));
    EXPECT_FALSE(Surface_Exists(app));
    EXPECT_EQ(g_Surfaces.appId, SURFACE_NO_APP);
    EXPECT_EQ(g_Surfaces.depth, 0);
    EXPECT_EQ(Surface_GetTarget(), -1);
    // The next frame's upkeep makes a new application surface under a new id.
    Surface_UpkeepApplication();
    EXPECT_GT(g_Surfaces.appId, s);
}

} // namespace

namespace {

TEST_F(SurfaceTest, SurfacesDrawInEveryFormThroughTheTextureTable) {
    // A 4 x 4 surface: red left half, green right half, a white top-left pixel.
    const int s = Surface_Create(4, 4, -1);
    ASSERT_TRUE(Surface_SetTarget(0, s));
    Draw_Clear(0xFF0000FFu);
    FillRect(2, 0, 4, 4, 0xFF00FF00u);
    FillRect(0, 0, 1, 1, 0xFFFFFFFFu);
    ASSERT_TRUE(Surface_ResetTarget());
    const SurfaceEntry* e = Surface_Find(s);
    ASSERT_TRUE(e);
    ASSERT_TRUE(Texture_Exists(e->textureId));
    EXPECT_EQ(Texture_GetBackend(e->textureId), e->texture);
    GR_D3D_Clear(0xFF202020u, 1.0f, 0, 7);
    GPUState_SetTexFilterAll(false);
    GPUState_SetBlendMode(0);
    EXPECT_TRUE(Surface_Draw(s, 1, 1));
    EXPECT_TRUE(Surface_DrawExt(s, 8, 1, 2, 2, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Surface_DrawExt(s, 18, 9, 2, 2, 90, 0xFFFFFF, 1)); // turned about its top-left corner
    EXPECT_TRUE(Surface_DrawStretched(s, 22, 1, 12, 4, 0xFFFFFF, 1));
    EXPECT_FALSE(Surface_DrawStretched(s, 22, 1, 0, 4, 0xFFFFFF, 1));
    EXPECT_TRUE(Surface_DrawPart(s, 2, 0, 2, 2, 36, 1, 3, 3, 0xFFFFFF, 1));
    EXPECT_TRUE(Surface_DrawGeneral(s, 0, 0, 4, 4, 44, 1, 2, 2, 0, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 1));
    EXPECT_TRUE(Surface_DrawTiled(s, 1, 30, 1, 1, true, false, 0, 0, 64, 48, 0xFFFFFF, 1));
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    EXPECT_EQ(PixelAt(frame, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(frame, 2, 2), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(frame, 4, 2), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(frame, 9, 2), 0xFFFFFFFFu); // doubled: the white pixel covers 8..9
    EXPECT_EQ(PixelAt(frame, 14, 6), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(frame, 25, 3), 0xFF0000FFu); // stretched to 12 x 4: red to x 27
    EXPECT_EQ(PixelAt(frame, 29, 3), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(frame, 37, 2), 0xFF00FF00u); // the part is green
    EXPECT_EQ(PixelAt(frame, 2, 31), 0xFF0000FFu); // tiles every 4 pixels along the row
    EXPECT_EQ(PixelAt(frame, 63, 31), 0xFF00FF00u);
    ExpectMatchesReference("surface_forms", frame, kWidth, kHeight);
    // A freed surface gives its texture's slot back; the part form reports a missing surface, the others draw
    // nothing.
    const int textureId = e->textureId;
    Surface_Free(s, true);
    EXPECT_FALSE(Texture_Exists(textureId));
    EXPECT_FALSE(Surface_Draw(s, 1, 1));
    EXPECT_FALSE(Surface_DrawPart(s, 0, 0, 1, 1, 0, 0, 1, 1, 0xFFFFFF, 1));
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "Trying to use non-existing surface.");
}

} // namespace
