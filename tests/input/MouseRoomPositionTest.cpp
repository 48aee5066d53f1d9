// The mouse's room position: the window position without a room, scaled from the window's client size to the
// room's size with one, the graphics core's view mapping when it has one, 0 for a device outside 0 to 9.
#include <gtest/gtest.h>

#include "input/InputEvents.h"
#include "input/InputState.h"
#include "world/Room.h"

namespace {

bool Client320x240(int* w, int* h) {
    *w = 320;
    *h = 240;
    return true;
}
bool NoView(int, int, int*, int*) { return false; }
bool ThroughView(int wx, int wy, int* rx, int* ry) {
    *rx = wx + 1000;
    *ry = wy + 2000;
    return true;
}

class MouseRoomPosition : public ::testing::Test {
protected:
    void SetUp() override {
        IO_ResetState();
        saved = g_MouseRoomMapping;
        g_MouseRoomMapping = {};
        g_DeviceMouseX[0] = 100;
        g_DeviceMouseY[0] = 60;
        g_DeviceMouseX[9] = 7;
        room.width = 640;
        room.height = 120;
    }
    void TearDown() override {
        Run_Room = nullptr;
        g_MouseRoomMapping = saved;
        IO_ResetState();
    }
    MouseRoomMapping saved;
    CRoom room;
};

TEST_F(MouseRoomPosition, WindowPositionWithoutARoom) {
    g_MouseRoomMapping.clientSize = Client320x240;
    EXPECT_EQ(Mouse_GetRoomX(0), 100);
    EXPECT_EQ(Mouse_GetRoomY(0), 60);
    EXPECT_EQ(Mouse_GetRoomX(9), 7);
    EXPECT_EQ(Mouse_GetRoomX(10), 0);
    EXPECT_EQ(Mouse_GetRoomY(-1), 0);
}

TEST_F(MouseRoomPosition, ScaledToTheRoomOrThroughTheViews) {
    Run_Room = &room;
    EXPECT_EQ(Mouse_GetRoomX(0), 100); // no window size known: unscaled
    g_MouseRoomMapping.clientSize = Client320x240;
    g_MouseRoomMapping.windowToRoom = NoView;
    EXPECT_EQ(Mouse_GetRoomX(0), 200);
    EXPECT_EQ(Mouse_GetRoomY(0), 30);
    EXPECT_EQ(Mouse_GetRoomX(10), 0);
    g_MouseRoomMapping.windowToRoom = ThroughView;
    EXPECT_EQ(Mouse_GetRoomX(0), 1100);
    EXPECT_EQ(Mouse_GetRoomY(0), 2060);
}

} // namespace
