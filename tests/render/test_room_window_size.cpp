// The render size a room gives when it starts: its size without views, else the extent of its visible views'
// ports (at least 8 x 8), never above the back buffer (64 x 48 here).
#include <gtest/gtest.h>

#include <vector>

#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsTestSupport.h"
#include "render/RoomDraw.h"
#include "world/Room.h"

namespace {

using gfxtest::OffscreenGraphics;

// Puts a temporary room into the global Run_Room for each case, lets Room_UpdateWindowSize work
// out a size from it and reads that size back with GR_GetRenderSize. The current room and the
// render size are both global, so TearDown clears the one and restores the other before the base
// class's TearDown runs. The table covers rooms with and without views.
class RoomWindowSize : public OffscreenGraphics {
protected:
    void TearDown() override {
        Run_Room = nullptr;
        GR_SetRenderSize(gfxtest::kWidth, gfxtest::kHeight);
        OffscreenGraphics::TearDown();
    }
};

RoomView Port(bool visible, int x, int y, int w, int h) {
    RoomView v{};
    v.visible = visible;
    v.portX = x;
    v.portY = y;
    v.portWidth = w;
    v.portHeight = h;
    return v;
}

// Visible right edges 0 + 48 and 8 + 20 give 48; bottoms 40 and 4 + 38 give 42. The sum 2147483000
// + 2000 passes INT_MAX, yet must clamp to 64 x 48.
TEST_F(RoomWindowSize, FollowsTheRoomOrItsVisiblePorts) {
    struct Case {
        const char* what;
        int roomW, roomH;
        bool views;
        std::vector<RoomView> ports;
        int w, h;
    } cases[] = {
        {"no views: the room", 32, 24, false, {}, 32, 24},
        {"no views, larger than the back buffer", 500, 300, false, {}, 64, 48},
        {"two visible ports, one hidden beyond them",
         500,
         500,
         true,
         {Port(true, 0, 0, 48, 40), Port(true, 8, 4, 20, 38), Port(false, 0, 0, 60, 46)},
         48,
         42},
        {"views on, none visible: 8 x 8", 500, 500, true, {Port(false, 0, 0, 40, 40)}, 8, 8},
        {"ports past the int range", 10, 10, true, {Port(true, 2147483000, 2147483000, 2000, 2000)}, 64, 48},
        {"an empty room", 0, 0, false, {}, 1, 1},
    };
    for (const Case& c : cases) {
        CRoom room;
        room.width = c.roomW;
        room.height = c.roomH;
        room.viewsEnabled = c.views;
        for (size_t i = 0; i < c.ports.size(); ++i) room.views[i] = c.ports[i];
        Run_Room = &room;
        Room_UpdateWindowSize();
        int w = 0, h = 0;
        GR_GetRenderSize(&w, &h);
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(h, c.h) << c.what;
        // The room dies with this iteration, so the global must not keep its address.
        Run_Room = nullptr;
    }
}

} // namespace
