// The frame step's room and layer update: it goes through the running room, reaching the layer code's update
// once a frame in the newer runtime mode and never in the older one.
#include "frame_test_helpers.h"

using namespace frametest;

namespace {

int g_Calls = 0;
int g_OtherRoom = 0;
void CountingLayerUpdate(CRoom* room) {
    ++g_Calls;
    if (room != Run_Room) ++g_OtherRoom;
}

TEST(FrameLayersUpdate, OnceAFrameForTheRunningRoomInTheNewerModeOnly) {
    struct Case {
        const char* runtime;
        bool newer;
    };
    const Case cases[] = {{"runtime 2\n", true}, {"runtime 1\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime);
        g_Calls = g_OtherRoom = 0;
        std::string g = std::string("game \"LayerUpdate\"\nroomorder 0\n") + c.runtime;
        g += Code("a_step", Say("step"));
        g += "object objA\n  event step 0 a_step\nend\n";
        g += "room rm0\n  instance objA 0 0\nend\n";
        const auto saved = g_WorldLayers.update;
        const auto savedRegister = g_GameData_RegisterBuiltins;
        g_GameData_RegisterBuiltins = InitQVLFunctions; // the real registration, whatever ran before
        g_WorldLayers.update = CountingLayerUpdate;
        RunResult r = RunGame(g, 6);
        g_WorldLayers.update = saved;
        g_GameData_RegisterBuiltins = savedRegister;
        ASSERT_GT(r.lines.size(), 2u) << "frames ran";
        EXPECT_EQ(g_Calls, c.newer ? int(r.lines.size()) : 0);
        EXPECT_EQ(g_OtherRoom, 0);
    }
}

} // namespace
