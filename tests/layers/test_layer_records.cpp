// ROOM layer records written by the game-file tool, read by the loader into the room templates, and a live room
// made from a template with its instances bound to their layers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/GameWriterWorld.h"
#include "gamewriter/LayerRecordsWriter.h"
#include "layers/Layers.h"
#include "world/Instance.h"
#include "world/Room.h"
#include "world/World.h"
#include "world/WorldServices.h"
#include "../GameFileBytes.h"

namespace {

// Builds game images from text, loads them and checks the layers that come out, in the room
// templates and in a live room copied from one. The writer produces layer records through
// g_GameWriterRoomLayers, so SetUp sets that hook before a text is built. Load returns an empty
// string on success and otherwise the failed stage with its message. Layers lists a room's layers
// head first, which is the order of their depths.
class LayerRecordsTest : public ::testing::Test {
protected:
    gamefile::QuietLoading quietLoading_;
    void SetUp() override {
        Layers_Install();
        g_GameWriterRoomLayers = LayerRecords_Write;
    }
    void TearDown() override {
        Run_Room = nullptr;
        World_FreeAll();
        GameData_Free();
        g_GameWriterRoomLayers = nullptr;
    }
    static std::string Load(const std::string& text) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!GameWriter_BuildFromText(text, &bytes, &error)) return "build: " + error;
        if (!GameData_LoadFromMemory(std::move(bytes))) return "load: " + GameData_LastError();
        return "";
    }
    static std::vector<CLayer*> Layers(CRoom* r) {
        std::vector<CLayer*> out;
        // A room without layers may have no layer state at all; the null then reads as an empty
        // list.
        if (RoomLayers* s = Room_LayersIfAny(r))
            for (CLayer* l = s->layers.head; l; l = l->next) out.push_back(l);
        return out;
    }
};

// The depths are out of file order, and Props and layer 11 share depth 40, so both the sorting and
// its rule for ties are exercised. A name of "-" stands for no name.
const char* kGame = R"(
game "LayerRecords"
lastinstance 100000
object obj_actor depth 5
end
room rm_one layout 1
  instance obj_actor 0 0
end
room rm_two layout 2
  instance obj_actor 10 20 id 100010
  instance obj_actor 30 40 id 100011
  layer instances Actors 7 -20 100010 100011
  layer background Sky 8 300 4 colour 0x80FF0000 tiled
  layer assets Props 9 40 sprite 3 16 16 sprite 5 32 32 tile 2 0 0 0 0 16 16 offset 2 3 speed 1 0
  layer tilemap Ground 10 100 6 2 1 11 12
  layer empty - 11 40 invisible
  layer background Band 12 310 4 htiled
  layer background Column 13 320 4 vtiled
end
)";

TEST_F(LayerRecordsTest, RoomLayersRoundTripThroughTheGameFile) {
    ASSERT_EQ(Load(kGame), "");
    CRoom* one = Room_Get(0);
    CRoom* two = Room_Get(1);
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(Layers(one).empty()) << "layout 1 has no layers";
    std::vector<CLayer*> t = Layers(two);
    // By depth the order is Actors -20, Props 40, layer 11 at 40, Ground 100, Sky 300, Band 310,
    // Column 320.
    ASSERT_EQ(t.size(), 7u);
    EXPECT_STREQ(t[0]->name, "Actors");
    EXPECT_EQ(t[0]->depth, -20);
    EXPECT_STREQ(t[1]->name, "Props");
    EXPECT_EQ(t[2]->id, 11) << "equal depths in file order";
    EXPECT_FALSE(t[2]->visible);
    EXPECT_EQ(t[2]->name, nullptr);
    EXPECT_STREQ(t[3]->name, "Ground");
    EXPECT_STREQ(t[4]->name, "Sky");
    EXPECT_FLOAT_EQ(t[1]->x, 2);
    EXPECT_FLOAT_EQ(t[1]->hspeed, 1);
    EXPECT_EQ(t[1]->elements.count, 3);
    EXPECT_TRUE(IsInGameFileImage(t[4]->name)) << "names point into the game data";
    auto* bg = static_cast<CLayerBackgroundElement*>(t[4]->elements.head);
    ASSERT_EQ(bg->kind, LAYER_ELEMENT_BACKGROUND);
    EXPECT_EQ(bg->data->spriteIndex, 4);
    EXPECT_TRUE(bg->data->htiled && bg->data->vtiled);
    // The text gives 0x80FF0000; the blend keeps the low three bytes.
    EXPECT_EQ(bg->data->blend, 0xFF0000);
    // Tiled one way only.
    for (int i = 5; i < 7; i++) {
        auto* one = static_cast<CLayerBackgroundElement*>(t[size_t(i)]->elements.head);
        ASSERT_EQ(one->kind, LAYER_ELEMENT_BACKGROUND);
        // Index 5 is Band, tiled across only, and index 6 is Column, tiled down only.
        EXPECT_EQ(one->data->htiled, i == 5) << t[size_t(i)]->name;
        EXPECT_EQ(one->data->vtiled, i == 6) << t[size_t(i)]->name;
    }
    auto* tm = static_cast<CLayerTilemapElement*>(t[3]->elements.head);
    ASSERT_EQ(tm->kind, LAYER_ELEMENT_TILEMAP);
    EXPECT_EQ(tm->tilesetIndex, 6);
    EXPECT_EQ(tm->cells[1], 12u);
    EXPECT_GE(g_LayerSystem.maxDataLayerId, 11);

    // The live room: instances made from the records take their elements and their layer's depth.
    g_NewerRuntimeMode = true;
    CRoom live;
    Run_Room = &live;
    live.CopyFrom(two, true, true);
    // Starting binds elements to instances by id, so it has to follow the copy that brings both
    // into the room.
    Room_StartLayerElements(&live);
    CInstance* a = Instance_FindById(100010);
    CInstance* b = Instance_FindById(100011);
    ASSERT_TRUE(a && b);
    // The name is "Actors" in the data; the lower case here also checks that the lookup ignores
    // case.
    CLayer* actors = Room_FindLayerByName(&live, "actors");
    ASSERT_NE(actors, nullptr);
    EXPECT_EQ(a->layer, actors->id);
    EXPECT_EQ(b->layer, actors->id);
    // The object's own depth is 5. The layer's -20 replaces it, which is also why no dynamic layer
    // appears below.
    EXPECT_FLOAT_EQ(a->depth, -20);
    EXPECT_EQ(actors->elements.count, 2) << "the copied elements were reused, none added";
    EXPECT_EQ(Layers(&live).size(), 7u) << "no dynamic layer was needed";
    Room_EndLayerElements(&live);
    EXPECT_FALSE(a->flags & INSTANCE_ON_LAYER);
    live.DeleteAllInstances();
    Run_Room = nullptr;
}

TEST_F(LayerRecordsTest, TilemapRecordsOfImpossibleSizesAreRefused) {
    struct Case {
        int32_t width, height;
    };
    // Negative sizes and products too large for 32 bits are both covered. 65536 * 65536 is 2^32,
    // which becomes 0 in 32 bits, and 0x7FFFFFFF * 2 becomes -2 as a signed number, so a size
    // check in 32 bits would let them pass.
    for (const Case c : {Case{-1, 1}, Case{2, -3}, Case{0x7FFFFFFF, 2}, Case{65536, 65536}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(GameWriter_BuildFromText("game \"T\"\nroomorder 0\nroom r layout 2\n"
                                             "  layer tilemap T 1 0 5 2 1 7 8\nend\n",
                                             &bytes, &error))
            << error;
        // The record's tileset, width, height and cells: 5 2 1 7 8.
        const uint32_t pattern[5] = {5, 2, 1, 7, 8};
        size_t at = 0;
        // The record is found by its contents, one word at a time. The loop ends at the first
        // match, because `at` is then no longer 0, and 0 afterwards means nothing was found.
        for (size_t i = 0; i + sizeof pattern <= bytes.size() && !at; i += 4)
            if (std::memcmp(&bytes[i], pattern, sizeof pattern) == 0) at = i;
        ASSERT_NE(at, 0u);
        // Width and height are the second and third words of the match, after the tileset.
        std::memcpy(&bytes[at + 4], &c.width, 4);
        std::memcpy(&bytes[at + 8], &c.height, 4);
        ASSERT_TRUE(GameData_LoadFromMemory(std::move(bytes))) << GameData_LastError();
        CLayer* layer = Room_FindLayerByName(Room_Get(0), "T");
        ASSERT_NE(layer, nullptr) << "the layer stays, without its map";
        EXPECT_EQ(layer->elements.count, 0);
        GameData_Free();
        World_FreeAll();
    }
}

TEST_F(LayerRecordsTest, BadLayerLinesAreBuildErrors) {
    // Each text breaks one rule: an unknown layer type, three cells for a 2 x 2 tilemap, a sprite
    // without its second coordinate, a layer in a layout 1 room, and an id that is not a number.
    const char* cases[] = {
        "room r layout 2\n  layer clouds X 1 0\nend\n",
        "room r layout 2\n  layer tilemap T 1 0 0 2 2 1 2 3\nend\n",
        "room r layout 2\n  layer assets A 1 0 sprite 3 1\nend\n",
        "room r layout 1\n  layer empty E 1 0\nend\n",
        "room r layout 2\n  layer empty E x 0\nend\n",
    };
    for (const char* room : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(std::string("game \"Bad\"\n") + room, &bytes, &error)) << room;
        EXPECT_NE(error.find("line"), std::string::npos) << error;
    }
}

} // namespace
