// Room layers in running games: instances bound to the layers of the room's data at room start, following depth
// changes made by scripts, moved to a named layer, and carried to the next room onto the layer of that name.
#include "runner/frame_test_helpers.h"

#include "gamewriter/GameWriterWorld.h"
#include "gamewriter/LayerRecordsWriter.h"
#include "layers/Layers.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceInstall.h"
#include "layers/SequenceUpdate.h"
#include "layers/SpriteSequencePlay.h"
#include "runner/RoomNav.h"

using namespace frametest;

namespace {

// t_info(tag): "<tag> <layer name, or dyn> <layer depth> <instance depth>".
void F_Info(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    CInstance* s = Self(self);
    CLayer* layer = s && (s->flags & INSTANCE_ON_LAYER) ? Room_FindLayerById(Run_Room, s->layer) : nullptr;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %s %d %g", Arg_GetString(args, argc, 0),
                  layer ? (layer->dynamic ? "dyn"
                           : layer->name  ? layer->name
                                          : "?")
                        : "none",
                  layer ? layer->depth : 0, s ? double(s->depth) : -1.0);
    Current().lines.push_back(buf);
}
// t_depth(d): as assigning depth.
void F_Depth(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CInstance* s = Self(self)) {
        s->depth = Arg_GetFloat(args, argc, 0);
        Run_ResortList.AppendOnce(s);
    }
}
// t_to_layer(name): as assigning layer with the id of the named layer.
void F_ToLayer(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    CInstance* s = Self(self);
    CLayer* layer = Room_FindLayerByName(Run_Room, Arg_GetString(args, argc, 0));
    if (!s || !layer) return;
    g_WorldLayers.removeInstance(Run_Room, s);
    s->layer = layer->id;
    g_WorldLayers.addInstanceToLayerId(Run_Room, s->layer, s);
}
void F_Goto(RValue&, CInstance*, CInstance*, int argc, RValue* args) { Command_GotoRoom(Arg_GetInt32(args, argc, 0)); }
// t_layers(): every layer of the room as "name:depth" (dyn for dynamic ones), head first.
void F_Layers(RValue&, CInstance*, CInstance*, int, RValue*) {
    std::string out = "layers";
    if (RoomLayers* st = Room_LayersIfAny(Run_Room))
        for (CLayer* l = st->layers.head; l; l = l->next)
            out += std::string(" ") + (l->dynamic ? "dyn" : l->name ? l->name : "-") + ":" + std::to_string(l->depth);
    Current().lines.push_back(out);
}

void RegisterLayerTestBuiltins() {
    Layers_Install();
    // The frame's phases of the layers: the sequences' animation, events and update, the sprite messages.
    FrameStandIns& f = StandIns();
    f.spriteAnimation = SpriteSequence_AnimateInstance;
    f.sequenceEvent = SequenceManager_PerformEvent;
    f.sequenceUpdate = SequenceManager_Update;
    f.broadcastMessages = Sequences_DeliverSpriteMessages;
    // A room's start and end bring and take its layer elements; the layers place instances whose depth changed.
    f.roomStartLayers = Room_StartLayerElements;
    f.roomEndLayers = Room_EndLayerElements;
    f.layerDepthChange = Layer_UpdateInstanceDepth;
    Function_Add("t_info", F_Info, 1);
    Function_Add("t_depth", F_Depth, 1);
    Function_Add("t_to_layer", F_ToLayer, 1);
    Function_Add("t_goto", F_Goto, 1);
    Function_Add("t_layers", F_Layers, 0);
}

TEST(LayerFrames, InstancesFollowTheirLayersThroughARun) {
    g_GameWriterRoomLayers = LayerRecords_Write;
    std::string g = "game \"Layers\"\nroomorder 0 1\n";
    // Alarm k + 1 set to 2 by alarm k fires in the next frame (the same pass counts it down once already).
    g += Code("a_create", Call("t_info", {"create"}) + Call("t_alarm", {0, 1}));
    g += Code("a_alarm0", Call("t_depth", {400}) + Call("t_alarm", {1, 2}));
    g += Code("a_alarm1",
              Call("t_info", {"moved"}) + Call("t_layers") + Call("t_depth", {95}) + Call("t_alarm", {2, 2}));
    g += Code("a_alarm2", Call("t_info", {"near"}) + Call("t_to_layer", {"Actors"}) + Call("t_info", {"named"}) +
                              Call("t_layers") + Call("t_goto", {1}));
    g += Code("a_rs", Call("t_info", {"rs"}));
    g += Code("rm1_code", Call("t_layers"));
    g += Code("b_rs", Call("game_end"));
    g += "object objA persistent\n  event create a_create\n  event alarm 0 a_alarm0\n  event alarm 1 a_alarm1\n"
         "  event alarm 2 a_alarm2\n  event other 4 a_rs\nend\n";
    g += "object objB\n  event other 4 b_rs\nend\n";
    g += "room rm0 layout 2\n  instance objA 0 0 id 100001\n  layer instances Actors 1 100 100001\n"
         "  layer empty Front 2 -10\nend\n";
    g += "room rm1 layout 2 code rm1_code\n  instance objB 0 0\n  layer empty Other 5 0\nend\n";
    RunResult r = RunGame(g, 50, RegisterLayerTestBuiltins);
    const std::vector<std::string> expected = {
        "create Actors 100 100",
        "rs Actors 100 100",
        // frame 1: depth 400 is far from the layer: a dynamic layer of that depth
        "moved dyn 400 400",
        "layers Front:-10 Actors:100 dyn:400",
        // frame 2: 95 is near, and the dynamic layer holds only this instance: the layer moves
        "near dyn 95 95",
        "named Actors 100 100",
        "layers Front:-10 Actors:100",
        // rm1: the carried instance arrives on a layer named Actors, made at its depth
        "layers Other:0 Actors:100",
        "rs Actors 100 100",
    };
    EXPECT_EQ(Joined(r.lines), Joined(expected));
    g_GameWriterRoomLayers = nullptr;
}

} // namespace
