// Window positions to room positions and back: letterboxing of the keep-aspect mode, views (overlapping, rotated,
// drawn to a surface, seen through a camera), a window with no client area (minimised), and fitting a header
// window to the screen.
#include <gtest/gtest.h>

#include <cmath>

#include "gamedata/Header.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/MainWindow.h"
#include "world/Room.h"
#include "world/World.h"

namespace {

class DisplayMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Display_Init();
        sizes.appWidth = 800;
        sizes.appHeight = 600;
        sizes.backWidth = sizes.windowWidth = 1280;
        sizes.backHeight = sizes.windowHeight = 720;
        sizes.keepAspect = true;
        Display_SetSizesOverride(&sizes);
        g_Display.portScaleX = g_Display.portScaleY = 1;
        g_GameHeader.newerRuntime = false;
        Run_Room = nullptr;
    }
    void TearDown() override {
        Display_SetSizesOverride(nullptr);
        ViewSlot_ClearAll();
        Run_Room = nullptr;
        g_GameHeader.newerRuntime = false;
        if (manager) {
            g_CameraManager = nullptr;
            delete manager;
        }
    }
    void UseSizes() { Display_SetSizesOverride(&sizes); }
    // A room of 800 x 600 with view i showing (vx, vy, vw, vh) in the port (px, py, pw, ph).
    void View(int i, float vx, float vy, float vw, float vh, int px, int py, int pw, int ph, float angle = 0) {
        room.width = 800;
        room.height = 600;
        room.viewsEnabled = true;
        RoomView& v = room.views[i];
        v = RoomView{};
        v.visible = true;
        v.x = vx;
        v.y = vy;
        v.width = vw;
        v.height = vh;
        v.portX = px;
        v.portY = py;
        v.portWidth = pw;
        v.portHeight = ph;
        v.angle = angle;
        v.surfaceId = -1;
        v.cameraId = -1;
        ViewSlot_Set(i, float(px), float(py), float(pw), float(ph), vx, vy, vw, vh, angle, -1, -1);
        Run_Room = &room;
    }
    DisplaySizes sizes;
    CRoom room;
    CCameraManager* manager = nullptr;
};

TEST_F(DisplayMappingTest, AnAppSurfaceOf800x600InA1280x720WindowIsLetterboxedAtTheSides) {
    int ox = -1, oy = -1;
    Display_LetterboxOffsets(&ox, &oy);
    EXPECT_EQ(ox, 160);
    EXPECT_EQ(oy, 0);
    int x0, y0, x1, y1;
    Window_GetAppSurfaceRect(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 160);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(x1, 1120);
    EXPECT_EQ(y1, 720);
    // Without a room a position only loses the bars.
    int rx = 0, ry = 0;
    Window_ToRoom(100, 50, &rx, &ry);
    EXPECT_EQ(rx, 100 - 160);
    EXPECT_EQ(ry, 50);
    // With a room (no views) the letterboxed area spans the room.
    room.width = 800;
    room.height = 600;
    Run_Room = &room;
    Window_ToRoom(640, 360, &rx, &ry);
    EXPECT_EQ(rx, 400);
    EXPECT_EQ(ry, 300);
    Window_ToRoom(1120, 720, &rx, &ry);
    EXPECT_EQ(rx, 800);
    EXPECT_EQ(ry, 600);
    // A tall window puts the bars above and below; without keep-aspect there are none.
    sizes.backWidth = sizes.windowWidth = 800;
    sizes.backHeight = sizes.windowHeight = 800;
    UseSizes();
    Window_GetAppSurfaceRect(&x0, &y0, &x1, &y1);
    EXPECT_EQ(y0, 100);
    EXPECT_EQ(y1, 700);
    sizes.keepAspect = false;
    UseSizes();
    Display_LetterboxOffsets(&ox, &oy);
    EXPECT_EQ(ox + oy, 0);
}

TEST_F(DisplayMappingTest, AMinimisedWindowMapsAsTheBackBufferWithoutDividingByZero) {
    View(0, 0, 0, 800, 600, 0, 0, 800, 600);
    int before[2], after[2];
    Window_ToRoom(640, 360, &before[0], &before[1]);
    sizes.windowWidth = sizes.windowHeight = 0;
    UseSizes();
    Window_ToRoom(640, 360, &after[0], &after[1]);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[0], 400);
    // No back buffer either (nothing drawn yet): positions stay finite.
    sizes.backWidth = sizes.backHeight = 0;
    UseSizes();
    Window_ToRoom(640, 360, &after[0], &after[1]);
    Run_Room = nullptr;
    int rx = 0, ry = 0;
    Window_ToRoom(10, 20, &rx, &ry);
    EXPECT_EQ(rx, 10);
    EXPECT_EQ(ry, 20);
}

TEST_F(DisplayMappingTest, OverlappingViewsMapThroughTheHigherIndexAndSurfaceViewsAreNeverUsed) {
    sizes.keepAspect = false;
    sizes.appWidth = 1280;
    sizes.appHeight = 720;
    UseSizes();
    View(0, 0, 0, 640, 360, 0, 0, 1280, 720);    // the whole window, the room's top-left quarter at double size
    View(1, 400, 300, 320, 180, 0, 0, 640, 360); // the window's top-left quarter
    int rx = 0, ry = 0;
    Window_ToRoom(100, 100, &rx, &ry);
    EXPECT_EQ(rx, 450);
    EXPECT_EQ(ry, 350);
    EXPECT_EQ(Window_ViewAtPoint(100, 100), 1);
    EXPECT_EQ(Window_ViewAtPoint(1000, 600), 0);
    Window_ToRoom(1000, 600, &rx, &ry);
    EXPECT_EQ(rx, 500);
    EXPECT_EQ(ry, 300);
    // View 1 drawn into a surface no longer takes the mouse.
    room.views[1].surfaceId = 3;
    Window_ToRoom(100, 100, &rx, &ry);
    EXPECT_EQ(rx, 50);
    EXPECT_EQ(ry, 50);
    EXPECT_EQ(Window_ViewAtPoint(100, 100), 0);
    // A slot that is not one of the room's visible views, or an index out of range, maps nothing.
    rx = ry = 77;
    EXPECT_FALSE(Window_ToRoomThroughView(40, 5, 5, &rx, &ry));
    EXPECT_FALSE(Window_ToRoomThroughView(5, 5, 5, &rx, &ry));
    EXPECT_EQ(rx, 77);
    EXPECT_EQ(ry, 77);
    EXPECT_EQ(Display_MouseRoomX(12), 0);
    EXPECT_EQ(Display_MouseRoomY(-1), 0);
}

TEST_F(DisplayMappingTest, RotatedViewsMapThereAndBack) {
    sizes.keepAspect = false;
    sizes.appWidth = 1280;
    sizes.appHeight = 720;
    UseSizes();
    for (float angle : {0.0f, 30.0f, 90.0f, -45.0f}) {
        View(0, 100, 50, 640, 360, 0, 0, 1280, 720, angle);
        for (const auto& p : {std::pair<float, float>{420, 230}, {200, 100}, {700, 380}}) {
            int wx = 0, wy = 0, rx = 0, ry = 0;
            Window_RoomToWindowThroughView(0, p.first, p.second, &wx, &wy);
            ASSERT_TRUE(Window_ToRoomThroughView(0, wx, wy, &rx, &ry));
            EXPECT_NEAR(rx, p.first, 2) << "angle " << angle;
            EXPECT_NEAR(ry, p.second, 2) << "angle " << angle;
        }
    }
    // The view's centre stays at the port's centre whatever the angle.
    int wx = 0, wy = 0;
    Window_RoomToWindowThroughView(0, 420, 230, &wx, &wy);
    EXPECT_EQ(wx, 640);
    EXPECT_EQ(wy, 360);
}

TEST_F(DisplayMappingTest, TheNewerModeMapsThroughTheViewsCamera) {
    sizes.keepAspect = false;
    sizes.appWidth = 640;
    sizes.appHeight = 480;
    sizes.backWidth = sizes.windowWidth = 640;
    sizes.backHeight = sizes.windowHeight = 480;
    UseSizes();
    g_GameHeader.newerRuntime = true;
    manager = new CCameraManager();
    g_CameraManager = manager;
    CCamera* camera = manager->NewCamera();
    camera->viewX = 200;
    camera->viewY = 100;
    camera->viewWidth = 320;
    camera->viewHeight = 240;
    camera->BuildOrthoView(360, 220);
    View(0, 200, 100, 320, 240, 0, 0, 640, 480);
    room.views[0].cameraId = camera->id;
    ViewSlot_Set(0, 0, 0, 640, 480, 200, 100, 320, 240, 0, -1, camera->id);
    int rx = 0, ry = 0;
    Window_ToRoom(320, 240, &rx, &ry);
    EXPECT_EQ(rx, 360);
    EXPECT_EQ(ry, 220);
    Window_ToRoom(0, 0, &rx, &ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 100);
    int wx = 0, wy = 0;
    Window_RoomToWindowThroughView(0, 520, 340, &wx, &wy);
    EXPECT_EQ(wx, 640);
    EXPECT_EQ(wy, 480);
}

TEST(WindowFit, AHeaderWindowLargerThanTheScreenShrinksWithItsAspect) {
    struct Case {
        int w, h, sx, sy, caption;
        bool keep;
        int wantW, wantH;
    };
    const Case cases[] = {
        {4000, 3000, 1920, 1080, 32, true, 1397, 1048}, // 1920 x 1440, then the height available less the caption
        {4000, 3000, 1920, 1080, 32, false, 1920, 1048},
        {800, 600, 1920, 1080, 32, true, 800, 600},
        {1920, 1080, 1920, 1080, 0, true, 1920, 1080}, // borderless: no caption to allow for
        {640, 480, 0, 0, 32, true, 640, 480},          // an unknown screen leaves the size alone
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        Window_FitToScreen(&w, &h, c.sx, c.sy, c.caption, c.keep);
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    }
}

TEST(WindowCursor, KindsSelectTheirPointersAndUnknownKindsSelectNone) {
    EXPECT_EQ(Window_CursorIndexForKind(0), 0);
    EXPECT_EQ(Window_CursorIndexForKind(-1), -1);
    EXPECT_EQ(Window_CursorIndexForKind(-20), 12); // cr_help
    EXPECT_EQ(Window_CursorIndexForKind(-21), Window_CursorIndexForKind(-12));
    EXPECT_EQ(Window_CursorIndexForKind(-30), -2);
    Window_SetCursor(-30);
    EXPECT_EQ(Window_GetCursor(), -30);
    Window_SetCursor(-20);
    EXPECT_EQ(Window_GetCursor(), -20);
}

} // namespace
