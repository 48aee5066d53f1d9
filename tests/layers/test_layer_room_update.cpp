// The room's per-frame update reaches the layer code once the layers are installed: layers scroll by their
// speeds in the newer runtime mode, and stay put in the older one (which has no layers to move).
#include <gtest/gtest.h>

#include "layers/Layers.h"
#include "world/Room.h"
#include "world/World.h"
#include "world/WorldServices.h"

namespace {

TEST(LayerRoomUpdate, TheRoomsUpdateScrollsItsLayersInTheNewerModeOnly) {
    const auto savedUpdate = g_WorldLayers.update;
    const bool savedMode = g_NewerRuntimeMode;
    Layers_Install();
    struct Case {
        bool newer;
        float x, y;
    };
    for (const Case c : {Case{true, 6, -3}, Case{false, 0, 0}}) {
        SCOPED_TRACE(c.newer ? "newer" : "older");
        g_NewerRuntimeMode = c.newer;
        CRoom room;
        room.speed = 30;
        Run_Room = &room;
        CLayer* layer = Layer_Create(&room, 0, "Moving");
        layer->hspeed = 2;
        layer->vspeed = -1;
        for (int i = 0; i < 3; ++i) room.UpdateLayers();
        EXPECT_FLOAT_EQ(layer->x, c.x);
        EXPECT_FLOAT_EQ(layer->y, c.y);
        Run_Room = nullptr;
    }
    g_NewerRuntimeMode = savedMode;
    g_WorldLayers.update = savedUpdate;
}

} // namespace
