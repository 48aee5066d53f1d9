// Virtual keys and gestures in a letterboxed window: a 1280 x 720 window showing an 800 x 600 application surface
// at its aspect (window columns 160 to 1120). The keys' hit test, their drawn rectangles and the gestures' GUI
// positions all go through the room draw's GUI transform, the one device_mouse_x_to_gui uses, so a key is hit where
// it is drawn: with a GUI size of its own, a GUI that follows the surface, and the maximised GUI with and without
// an offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Async.h"
#include "gpu/Device.h"
#include "graphics/DisplayState.h"
#include "graphics/Surface.h"
#include "input/Gesture.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "input/Touch.h"
#include "input/VirtualKeys.h"
#include "input/letterbox_setup.h"
#include "platform/PlatformEvents.h"
#include "render/RoomDraw.h"
#include "world/WorldServices.h"

namespace {

constexpr int kWindowW = 1280, kWindowH = 720, kRoomW = 800, kRoomH = 600;

class VirtualKeysGui : public ::testing::Test {
protected:
    void SetUp() override {
        savedDevice = g_GpuDevice;
        savedDisplay = g_Display;
        savedSurfaces = g_Surfaces;
        savedGui = g_GuiSize;
        savedDraw = g_RoomDraw;
        g_GpuDevice.backbufferWidth = kWindowW;
        g_GpuDevice.backbufferHeight = kWindowH;
        ShowLetterboxed(sizes, kRoomW, kRoomH, kWindowW, kWindowH);
        g_Surfaces.inGuiPass = false;
        g_GuiSize = GuiSizeSettings{};
        g_RoomDraw = RoomDrawState{};
        VirtualKey_InitTable();
        for (PointerRecord& p : g_PointerEventsFrame) p = {};
    }
    void TearDown() override {
        VirtualKey_FreeTable();
        for (PointerRecord& p : g_PointerEventsFrame) p = {};
        IO_ResetState();
        Display_SetSizesOverride(nullptr);
        g_GpuDevice = savedDevice;
        g_Display = savedDisplay;
        g_Surfaces = savedSurfaces;
        g_GuiSize = savedGui;
        g_RoomDraw = savedDraw;
    }
    // One input update with the first pointer down at window (x, y); true when it hit the first key.
    static bool HitAt(int x, int y) {
        IO_ResetState();
        g_PointerEventsFrame[0] = {-1, x, y, 0, 0};
        IO_UpdateVirtualKeys();
        return (VirtualKey_HitMask() & 1u) != 0;
    }
    DisplaySizes sizes;
    GpuDeviceState savedDevice;
    DisplayState savedDisplay;
    SurfaceState savedSurfaces;
    GuiSizeSettings savedGui;
    RoomDrawState savedDraw;
};

struct Point {
    int x, y;
};

struct GuiCase {
    const char* name;
    int guiW, guiH;            // display_set_gui_size (-1: the surface's size)
    float maxScale;            // > 0: display_set_gui_maximise with this scale
    float maxOffX, maxOffY;    // its offset (GUI_OFFSET_UNSET: none given)
    float x0, y0, x1, y1;      // where the key at GUI (100, 50) of 50 x 25 is drawn, in window pixels
    std::vector<Point> hits;   // window pixels that hit it
    std::vector<Point> misses; // and that do not
};

TEST_F(VirtualKeysGui, KeysAreHitWhereTheyAreDrawn) {
    const float none = GUI_OFFSET_UNSET;
    const GuiCase cases[] = {
        // The surface's 960 x 720 window pixels from column 160 hold a GUI of 480 x 360: scale 2.
        {"gui size 480 x 360",
         480,
         360,
         0,
         none,
         none,
         360,
         100,
         460,
         150,
         {{360, 100}, {459, 149}, {410, 120}},
         {{359, 100}, {460, 120}, {400, 99}, {400, 150}, {200, 100}}},
        // A GUI of 400 x 300: scale 2.4.
        {"gui size 400 x 300",
         400,
         300,
         0,
         none,
         none,
         400,
         120,
         520,
         180,
         {{401, 121}, {519, 179}, {460, 150}},
         {{398, 150}, {522, 150}, {460, 118}, {460, 182}, {125, 60}}},
        // No GUI size: the GUI follows the 800 x 600 surface, scale 1.2.
        {"following the surface",
         -1,
         -1,
         0,
         none,
         none,
         280,
         60,
         340,
         90,
         {{281, 61}, {339, 89}},
         {{278, 70}, {342, 70}, {300, 58}, {300, 92}, {100, 50}}},
        // Maximised at scale 2 over the whole window: no letterbox offset.
        {"maximised",
         -1,
         -1,
         2,
         none,
         none,
         200,
         100,
         300,
         150,
         {{200, 100}, {299, 149}},
         {{199, 100}, {300, 149}, {250, 99}, {250, 150}, {360, 100}}},
        // Maximised with an offset: the GUI's origin at window (40, 20).
        {"maximised with an offset",
         -1,
         -1,
         2,
         40,
         20,
         240,
         120,
         340,
         170,
         {{240, 120}, {339, 169}},
         {{239, 120}, {340, 169}, {300, 119}, {300, 170}, {200, 100}}},
    };
    const int handle = VirtualKey_AddKey(100, 50, 50, 25, 'A');
    VirtualKey_Get(handle - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    for (const GuiCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_GuiSize = GuiSizeSettings{};
        g_GuiSize.width = c.guiW;
        g_GuiSize.height = c.guiH;
        if (c.maxScale > 0) {
            g_GuiSize.maximise = true;
            g_GuiSize.xScale = g_GuiSize.yScale = c.maxScale;
            g_GuiSize.xOffset = c.maxOffX;
            g_GuiSize.yOffset = c.maxOffY;
        }
        Draw_GuiSettingsChanged();
        const std::vector<VirtualKeyQuad> quads = VirtualKey_DrawQuads();
        ASSERT_EQ(quads.size(), 1u);
        EXPECT_NEAR(quads[0].x0, c.x0, 1e-3);
        EXPECT_NEAR(quads[0].y0, c.y0, 1e-3);
        EXPECT_NEAR(quads[0].x1, c.x1, 1e-3);
        EXPECT_NEAR(quads[0].y1, c.y1, 1e-3);
        for (const Point& p : c.hits) EXPECT_TRUE(HitAt(p.x, p.y)) << "at " << p.x << ", " << p.y;
        for (const Point& p : c.misses) EXPECT_FALSE(HitAt(p.x, p.y)) << "at " << p.x << ", " << p.y;
    }
}

TEST_F(VirtualKeysGui, TheKeyPressesItsKeyThroughTheLetterbox) {
    g_GuiSize.width = 480;
    g_GuiSize.height = 360;
    Draw_GuiSettingsChanged();
    VirtualKey_AddKey(0, 0, 20, 20, 'K'); // window 160..200 x 0..40, right of the left bar
    EXPECT_FALSE(HitAt(10, 10));          // in the bar, where a mapping without the offset put the key
    EXPECT_FALSE(g_InputFrame.keyPressed['K']);
    HitAt(0, 0);
    EXPECT_TRUE(HitAt(170, 10));
    EXPECT_TRUE(g_InputFrame.keyPressed['K']);
}

double Real(int map, const char* key) {
    double v = -999;
    DS_MapFindReal(map, key, &v);
    return v;
}

TEST_F(VirtualKeysGui, GesturesReportTheSameGuiPositions) {
    const bool savedMode = g_NewerRuntimeMode;
    g_NewerRuntimeMode = true;
    g_GestureSettings = GestureSettings{};
    Gesture_Shutdown();
    g_GuiSize.width = 480;
    g_GuiSize.height = 360;
    Draw_GuiSettingsChanged();
    auto finger = [](PlatformEventType type, int x, int y) {
        PlatformEvent e;
        e.type = type;
        e.finger = 1;
        e.x = x;
        e.y = y;
        Touch_HandleEvent(e);
    };
    int64_t now = 1000000;
    finger(PlatformEventType::FingerDown, 460, 150);
    Gesture_ProcessAt(now += 16000);
    finger(PlatformEventType::FingerUp, 0, 0);
    Gesture_ProcessAt(now += 16000);
    int subtype = -1, map = -1;
    ASSERT_TRUE(Gesture_QueuedEventAt(0, &subtype, &map));
    EXPECT_EQ(subtype, 0); // a tap
    EXPECT_EQ(Real(map, "rawposX"), 460);
    EXPECT_EQ(Real(map, "guiposX"), 150); // (460 - 160) / 2
    EXPECT_EQ(Real(map, "guiposY"), 75);
    EXPECT_EQ(Real(map, "guistartposX"), 150);
    Gesture_Shutdown();
    g_GestureSettings = GestureSettings{};
    g_NewerRuntimeMode = savedMode;
}

} // namespace
