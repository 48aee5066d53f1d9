// The mouse's room position: the window position without a room, with one the graphics core's mapping (the window
// scaled to the room's size, or through a view), 0 for a device outside 0 to 9.
#include <gtest/gtest.h>

#include "graphics/DisplayState.h"
#include "input/InputEvents.h"
#include "input/InputState.h"
#include "world/Room.h"

namespace {

class MouseRoomPosition : public ::testing::Test {
protected:
    void SetUp() override {
        IO_ResetState();
        Display_Init();
        // A window of 320 x 240 without the keep-aspect letterbox.
        sizes.appWidth = sizes.backWidth = sizes.windowWidth = 320;
        sizes.appHeight = sizes.backHeight = sizes.windowHeight = 240;
        sizes.keepAspect = false;
        Display_SetSizesOverride(&sizes);
        g_Display.portScaleX = g_Display.portScaleY = 1;
        g_DeviceMouseX[0] = 100;
        g_DeviceMouseY[0] = 60;
        g_DeviceMouseX[9] = 7;
        room.width = 640;
        room.height = 120;
    }
    void TearDown() override {
        Run_Room = nullptr;
        Display_SetSizesOverride(nullptr);
        ViewSlot_ClearAll();
        IO_ResetState();
    }
    DisplaySizes sizes;
    CRoom room;
};

TEST_F(MouseRoomPosition, WindowPositionWithoutARoom) {
    EXPECT_EQ(Mouse_GetRoomX(0), 100);
    EXPECT_EQ(Mouse_GetRoomY(0), 60);
    EXPECT_EQ(Mouse_GetRoomX(9), 7);
    EXPECT_EQ(Mouse_GetRoomX(10), 0);
    EXPECT_EQ(Mouse_GetRoomY(-1), 0);
}

TEST_F(MouseRoomPosition, ScaledToTheRoomOrThroughTheViews) {
    Run_Room = &room;
    EXPECT_EQ(Mouse_GetRoomX(0), 200);
    EXPECT_EQ(Mouse_GetRoomY(0), 30);
    EXPECT_EQ(Mouse_GetRoomX(10), 0);
    // One view showing the room from (1000, 2000) at the window's scale over the whole window.
    room.viewsEnabled = true;
    RoomView& v = room.views[0];
    v = RoomView{};
    v.visible = true;
    v.x = 1000;
    v.y = 2000;
    v.width = 320;
    v.height = 240;
    v.portWidth = 320;
    v.portHeight = 240;
    v.surfaceId = -1;
    v.cameraId = -1;
    ViewSlot_Set(0, 0, 0, 320, 240, 1000, 2000, 320, 240, 0, -1, -1);
    EXPECT_EQ(Mouse_GetRoomX(0), 1100);
    EXPECT_EQ(Mouse_GetRoomY(0), 2060);
}

} // namespace
