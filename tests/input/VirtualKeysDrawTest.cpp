// Virtual keys drawn over a frame rendered off screen: a visible key's GUI rectangle covers its share of the window
// through the room draw's GUI transform (a GUI size, a letterboxed application surface, the maximised GUI), a hidden
// one draws nothing, and the frame's viewport and view are left as they were.
#include "graphics/GraphicsTestSupport.h"

#include <initializer_list>
#include <tuple>
#include <vector>

#include "graphics/DisplayState.h"
#include "graphics/Surface.h"
#include "input/VirtualKeys.h"
#include "input/letterbox_setup.h"
#include "render/RoomDraw.h"

namespace {

using gfxtest::kHeight;
using gfxtest::kWidth;

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

class VirtualKeysDraw : public gfxtest::OffscreenGraphics {
protected:
    void SetUp() override {
        gfxtest::OffscreenGraphics::SetUp();
        savedDisplay = g_Display;
        savedSurfaces = g_Surfaces;
        savedGui = g_GuiSize;
        savedDraw = g_RoomDraw;
        g_GuiSize = GuiSizeSettings{};
        g_RoomDraw = RoomDrawState{};
        g_Surfaces.inGuiPass = false;
        VirtualKey_InitTable();
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    }
    void TearDown() override {
        VirtualKey_FreeTable();
        Display_SetSizesOverride(nullptr);
        g_Display = savedDisplay;
        g_Surfaces = savedSurfaces;
        g_GuiSize = savedGui;
        g_RoomDraw = savedDraw;
        gfxtest::OffscreenGraphics::TearDown();
    }
    // A GUI of w x h, set as display_set_gui_size sets it.
    static void GuiSize(int w, int h) {
        g_GuiSize.width = w;
        g_GuiSize.height = h;
        Draw_GuiSettingsChanged();
    }
    // A 64 x 24 application surface kept at its aspect in the 64 x 48 window: window rows 12 to 36.
    void Letterbox() { ShowLetterboxed(sizes, kWidth, kHeight / 2, kWidth, kHeight); }
    static void Show(int x, int y, int w, int h) {
        VirtualKey_Get(VirtualKey_AddKey(x, y, w, h, 'A') - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    }
    // Each (x, y, colour) of the frame drawn so far.
    static void ExpectPixels(std::initializer_list<std::tuple<int, int, uint32_t>> pixels) {
        const std::vector<uint8_t> frame = gfxtest::ReadFrame();
        for (const auto& [x, y, colour] : pixels)
            EXPECT_EQ(gfxtest::PixelAt(frame, x, y), colour) << "at " << x << ", " << y;
    }
    DisplaySizes sizes;
    DisplayState savedDisplay;
    SurfaceState savedSurfaces;
    GuiSizeSettings savedGui;
    RoomDrawState savedDraw;
};

TEST_F(VirtualKeysDraw, VisibleKeyCoversItsShareOfTheWindow) {
    // A GUI half the window's size: the key's 16 x 12 GUI pixels cover 32 x 24 window pixels.
    GuiSize(kWidth / 2, kHeight / 2);
    const int shown = VirtualKey_AddKey(0, 0, kWidth / 4, kHeight / 4, 'A');
    VirtualKey_Get(shown - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    VirtualKey_AddKey(kWidth / 4, 0, 8, 8, 'B'); // active, never shown
    GR_SetViewport(1, 2, 10, 10);
    GR_SetView2D(5, 6, 7, 8, 0);
    IO_DrawVirtualKeys();
    EXPECT_EQ(g_Graphics.viewport[0], 1);
    EXPECT_EQ(g_Graphics.viewport[2], 10);
    EXPECT_FLOAT_EQ(g_Graphics.viewX, 5);
    EXPECT_FLOAT_EQ(g_Graphics.viewHeight, 8);
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetView2D(0, 0, kWidth, kHeight, 0);
    const std::vector<uint8_t> frame = gfxtest::ReadFrame();
    EXPECT_EQ(gfxtest::PixelAt(frame, 1, 1), kWhite);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth / 2 - 1, kHeight / 2 - 1), kWhite);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth / 2 + 1, kHeight / 2 - 2), kBlack);
    EXPECT_EQ(gfxtest::PixelAt(frame, 2, kHeight / 2 + 1), kBlack);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth - 2, kHeight - 2), kBlack);
}

TEST_F(VirtualKeysDraw, WithoutAGuiSizeTheWindowIsTheGuiAndHiddenKeysDrawNothing) {
    const int h = VirtualKey_AddKey(kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2, 'A');
    IO_DrawVirtualKeys(); // hidden
    std::vector<uint8_t> frame = gfxtest::ReadFrame();
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth - 2, kHeight - 2), kBlack);
    VirtualKey_Get(h - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    IO_DrawVirtualKeys();
    frame = gfxtest::ReadFrame();
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth - 2, kHeight - 2), kWhite);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth / 2 - 2, kHeight / 2 - 2), kBlack);
}

TEST_F(VirtualKeysDraw, LetterboxedWithAGuiSizeAndMaximised) {
    // A GUI of 32 x 12 over the surface's 64 x 24 window pixels from row 12: scale 2, 12 rows down. The key's GUI
    // rectangle 4..12 x 2..8 covers window pixels 8..24 x 16..28.
    Letterbox();
    GuiSize(kWidth / 2, kHeight / 4);
    Show(4, 2, 8, 6);
    IO_DrawVirtualKeys();
    ExpectPixels({{9, 17, kWhite},
                  {23, 27, kWhite},
                  {9, 14, kBlack},
                  {6, 17, kBlack},
                  {25, 27, kBlack},
                  {23, 29, kBlack},
                  {4, 2, kBlack}});
    // Maximised at scale 2: the whole window, twice smaller, no letterbox offset: window pixels 8..24 x 4..16.
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    g_GuiSize.maximise = true;
    g_GuiSize.xScale = g_GuiSize.yScale = 2;
    GuiSize(-1, -1);
    IO_DrawVirtualKeys();
    ExpectPixels(
        {{9, 5, kWhite}, {23, 15, kWhite}, {9, 2, kBlack}, {6, 5, kBlack}, {25, 15, kBlack}, {23, 17, kBlack}});
}

} // namespace
