// The mouse in GUI coordinates (device_mouse_x_to_gui, device_mouse_y_to_gui) through the room draw's GUI inverse:
// the identity before any GUI set-up, then a letterboxed application surface with a GUI size of its own, a GUI that
// follows the surface, and the maximised GUI; rounded down; undefined for a device outside 0 to 9.
#include "graphics/GraphicsTestSupport.h"

#include "graphics/DisplayState.h"
#include "graphics/Surface.h"
#include "input/call_builtin.h"
#include "input/letterbox_setup.h"
#include "input/InputInstall.h"
#include "input/InputState.h"
#include "render/RoomDraw.h"

namespace {

using gfxtest::kHeight;
using gfxtest::kWidth;

class MouseGui : public gfxtest::OffscreenGraphics {
protected:
    void SetUp() override {
        gfxtest::OffscreenGraphics::SetUp();
        if (Function_FindBuiltin("device_mouse_x_to_gui") < 0) InitDeviceInputFunctions();
        savedDisplay = g_Display;
        savedSurfaces = g_Surfaces;
        savedGui = g_GuiSize;
        savedDraw = g_RoomDraw;
        // A 64 x 24 application surface in the 64 x 48 back buffer, keeping its aspect: rows 12 to 36.
        ShowLetterboxed(sizes, kWidth, kHeight / 2, kWidth, kHeight);
        g_Surfaces.inGuiPass = false;
        g_GuiSize = GuiSizeSettings{};
        g_DeviceMouseX[0] = 40;
        g_DeviceMouseY[0] = 31;
    }
    void TearDown() override {
        Display_SetSizesOverride(nullptr);
        g_Display = savedDisplay;
        g_Surfaces = savedSurfaces;
        g_GuiSize = savedGui;
        g_RoomDraw = savedDraw;
        g_DeviceMouseX[0] = g_DeviceMouseY[0] = 0;
        gfxtest::OffscreenGraphics::TearDown();
    }
    void Expect(double x, double y) {
        EXPECT_EQ(CallBuiltin("device_mouse_x_to_gui", {0}).val, x);
        EXPECT_EQ(CallBuiltin("device_mouse_y_to_gui", {0}).val, y);
    }
    DisplaySizes sizes;
    DisplayState savedDisplay;
    SurfaceState savedSurfaces;
    GuiSizeSettings savedGui;
    RoomDrawState savedDraw;
};

TEST_F(MouseGui, IdentityBeforeAnyGuiSetUp) {
    g_RoomDraw = RoomDrawState{};
    Expect(40, 31);
}

TEST_F(MouseGui, ThroughTheLetterboxedSurfaceAndTheGuiSize) {
    // A GUI of 32 x 12 over the surface's 64 x 24 window pixels from row 12: scale 2, shifted up by 12 rows.
    g_GuiSize.width = kWidth / 2;
    g_GuiSize.height = kHeight / 4;
    Draw_GuiSettingsChanged();
    Expect(20, 9); // (40 / 2, (31 - 12) / 2 = 9.5 rounded down)
    g_DeviceMouseX[0] = 0;
    g_DeviceMouseY[0] = 0;
    Expect(0, -6);
}

TEST_F(MouseGui, FollowingTheSurfaceAndMaximised) {
    Draw_GuiSettingsChanged(); // no GUI size: the surface's own size, unscaled
    Expect(40, 19);
    g_GuiSize.maximise = true;
    g_GuiSize.xScale = g_GuiSize.yScale = 2;
    Draw_GuiSettingsChanged(); // the whole window, twice smaller, no offset given
    Expect(20, 15);
    // The same during the GUI pass, where the GUI view is set up again at once.
    g_Surfaces.inGuiPass = true;
    g_GuiSize.xScale = 4;
    Draw_GuiSettingsChanged();
    g_Surfaces.inGuiPass = false;
    Expect(10, 15);
}

TEST_F(MouseGui, DevicesOutside0To9AnswerUndefined) {
    Draw_GuiSettingsChanged();
    const RValue ten = CallBuiltin("device_mouse_x_to_gui", {10});
    const RValue below = CallBuiltin("device_mouse_y_to_gui", {-1});
    EXPECT_EQ(RValue_Kind(&ten), VALUE_UNDEFINED);
    EXPECT_EQ(RValue_Kind(&below), VALUE_UNDEFINED);
    EXPECT_EQ(CallBuiltin("device_mouse_x_to_gui", {9}).val, 0); // device 9 stays at the window's origin
}

} // namespace
