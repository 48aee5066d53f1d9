// Virtual keys drawn over a frame rendered off screen: a visible key's GUI rectangle covers its share of the window,
// a hidden one draws nothing, and the frame's viewport and view are left as they were.
#include "graphics/GraphicsTestSupport.h"

#include "input/VirtualKeys.h"

namespace {

using gfxtest::kHeight;
using gfxtest::kWidth;

bool s_guiSet = false;
bool GuiSize(int* w, int* h) {
    *w = kWidth / 2;
    *h = kHeight / 2;
    return s_guiSet;
}

class VirtualKeysDraw : public gfxtest::OffscreenGraphics {
protected:
    void SetUp() override {
        gfxtest::OffscreenGraphics::SetUp();
        VirtualKey_InitTable();
        g_VirtualKeyGuiSize = GuiSize;
        s_guiSet = false;
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    }
    void TearDown() override {
        g_VirtualKeyGuiSize = nullptr;
        VirtualKey_FreeTable();
        gfxtest::OffscreenGraphics::TearDown();
    }
};

TEST_F(VirtualKeysDraw, VisibleKeyCoversItsShareOfTheWindow) {
    // A GUI half the window's size: the key's 16 x 12 GUI pixels cover 32 x 24 window pixels.
    s_guiSet = true;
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
    EXPECT_EQ(gfxtest::PixelAt(frame, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth / 2 - 1, kHeight / 2 - 1), 0xFFFFFFFFu);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth / 2 + 1, kHeight / 2 - 2), 0xFF000000u);
    EXPECT_EQ(gfxtest::PixelAt(frame, 2, kHeight / 2 + 1), 0xFF000000u);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth - 2, kHeight - 2), 0xFF000000u);
}

TEST_F(VirtualKeysDraw, WithoutAGuiSizeTheWindowIsTheGuiAndHiddenKeysDrawNothing) {
    const int h = VirtualKey_AddKey(kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2, 'A');
    IO_DrawVirtualKeys(); // hidden
    std::vector<uint8_t> frame = gfxtest::ReadFrame();
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth - 2, kHeight - 2), 0xFF000000u);
    VirtualKey_Get(h - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    IO_DrawVirtualKeys();
    frame = gfxtest::ReadFrame();
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth - 2, kHeight - 2), 0xFFFFFFFFu);
    EXPECT_EQ(gfxtest::PixelAt(frame, kWidth / 2 - 2, kHeight / 2 - 2), 0xFF000000u);
}

} // namespace
