// Objects and rooms in every entry layout, written by the game-file tool and read back by the loader: format
// versions before 6 (no physics blocks), 6 to 8 (the object's physics block without friction, awake and
// kinematic), 9 and later (the full block), and the room layouts 1, 2 (a layer list offset) and 3 (a sequence
// list offset after it). The same description is built at each version, so a field read from the wrong place
// shows up as a wrong value, and the events and vertices that follow the fixed part as wrong or missing ones.
#include "world/WorldFixture.h"

#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/GameWriterWorld.h"
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "../GameFileBytes.h"

#include <string>
#include <vector>

namespace {

constexpr uint32_t kLayerMark = 0x4C617972u;

// The layer records' writer as the layer code installs it, reduced to a marker word and the number of layer lines.
bool WriteLayerMark(GameBuild& b, const std::vector<std::pair<int, std::string>>& lines, uint32_t* listOffset) {
    *listOffset = uint32_t(b.Pos());
    b.PutU32(kLayerMark);
    b.PutU32(uint32_t(lines.size()));
    return true;
}

// What the layer code was handed for each room: the words at the layer data.
struct LayerSeen {
    CRoom* room;
    uint32_t mark, lines;
};
std::vector<LayerSeen> s_Layers;
int s_Sequences = 0;

void BuildLayers(CRoom* room, const uint8_t* data, const uint8_t*) {
    s_Layers.push_back({room, Image_ReadU32(data), Image_ReadU32(data + 4)});
}
void AddSequences(CRoom*, const uint8_t*, const uint8_t*) { ++s_Sequences; }

// Only instructions of both code layouts. The rooms are listed with the largest layout last: the last room's
// entry ends the file, so an entry the loader takes for longer than the tool wrote it fails the load.
std::string GameText(int version) {
    return "game \"Versions\"\nversion " + std::to_string(version) + R"(
lastinstance 100000
roomorder 2 0 1
code ball_create
  exit.i
end
code ball_end_step
  exit.i
end
code child_user
  exit.i
end
code room_code
  exit.i
end
code inst_code
  exit.i
end
object obj_ball sprite 3 depth -7 mask 2 solid persistent
  physics 1 0.5 0.25 4 0.125 0.375 0.75 sensor asleep kinematic
  vertex 1 2
  vertex 16 -3
  vertex 8.5 16
  event create ball_create
  event step 2 ball_end_step
end
object obj_child parent obj_ball invisible
  event other 10 child_user
end
object obj_plain depth 5
  physics 2 1 0 0 0 0 0.5
  event create ball_create
end
room rm_one caption "One" size 320 200 speed 45 code room_code views physics 3 -12 0.25
  background 1 0 7 4 5 1 0 2 3 0
  view 1 10 20 300 150 0 0 600 300 32 16 -1 -1 1
  instance obj_ball 32 48 code inst_code scale 2 -1
  instance obj_child 5 6 id 100050
  tile 4 16 24 0 8 16 16 1000 id 10000001
end
room rm_two size 100 100 layout 2 physics -4.75 9.5 0.5
  layer background bg 1 100
  layer instances inst 2 0
  instance obj_plain 1 2
end
room rm_three caption "Three" layout 3 cleardisplay
  layer instances inst 1 0
  tile 0 0 0 0 0 8 8 -5
end
)";
}

// Entries before version 6 have no physics block and no layer list: the tool refuses those lines there, so the
// older games leave them out.
std::string Game(int version) {
    const std::string full = GameText(version);
    if (version >= 6) return full;
    std::string out;
    size_t at = 0;
    while (at < full.size()) {
        size_t end = full.find('\n', at);
        if (end == std::string::npos) end = full.size();
        std::string line = full.substr(at, end - at);
        at = end + 1;
        if (line.rfind("  physics", 0) == 0 || line.rfind("  vertex", 0) == 0 || line.rfind("  layer ", 0) == 0)
            continue;
        const size_t physics = line.rfind("room ", 0) == 0 ? line.find(" physics ") : std::string::npos;
        if (physics != std::string::npos) {
            // " physics GX GY SCALE" is the last option of a room line here.
            line.erase(physics);
        }
        out += line + "\n";
    }
    return out;
}

class WorldVersions : public WorldTest, public ::testing::WithParamInterface<int> {
protected:
    gamefile::QuietLoading quietLoading_;
    GameWriterRoomLayersFn savedLayers = nullptr;

    void SetUp() override {
        WorldTest::SetUp();
        savedLayers = g_GameWriterRoomLayers;
        g_GameWriterRoomLayers = WriteLayerMark;
        g_WorldLayers.buildFromData = BuildLayers;
        g_WorldLayers.addSequences = AddSequences;
        s_Layers.clear();
        s_Sequences = 0;
    }
    void TearDown() override {
        g_GameWriterRoomLayers = savedLayers;
        WorldTest::TearDown();
        GameData_Free();
    }

    // The file's format version byte as the tool wrote it (the second byte of the header chunk's first word).
    static int FormatVersion(const std::vector<uint8_t>& bytes) { return bytes.size() > 17 ? bytes[17] : -1; }

    static const char* CodeName(const CCode* code) { return code && code->m_pName ? code->m_pName : "<none>"; }
};

TEST_P(WorldVersions, ObjectEntriesReadBackInTheirLayout) {
    const int version = GetParam();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(GameWriter_BuildFromText(Game(version), &bytes, &error)) << error;
    ASSERT_EQ(FormatVersion(bytes), version);
    ASSERT_TRUE(GameData_LoadFromMemory(std::move(bytes))) << GameData_LastError();

    ASSERT_EQ(Object_InternalIndex(), 3);
    CObjectDef* ball = Object_Get(0);
    CObjectDef* child = Object_Get(1);
    CObjectDef* plain = Object_Get(2);
    ASSERT_TRUE(ball && child && plain);
    // The fixed part is the same in every layout.
    EXPECT_EQ(ball->name, "obj_ball");
    EXPECT_EQ(ball->sprite, 3);
    EXPECT_EQ(ball->depth, -7);
    EXPECT_EQ(ball->mask, 2);
    EXPECT_TRUE(ball->flags & OBJECT_SOLID);
    EXPECT_TRUE(ball->flags & OBJECT_PERSISTENT);
    EXPECT_TRUE(ball->flags & OBJECT_VISIBLE);
    EXPECT_FALSE(child->flags & OBJECT_VISIBLE);
    EXPECT_EQ(child->parent, ball);
    EXPECT_EQ(plain->depth, 5);

    if (version >= 6) {
        EXPECT_TRUE(ball->usesPhysics);
        EXPECT_TRUE(ball->sensor);
        EXPECT_EQ(ball->shape, 1);
        EXPECT_FLOAT_EQ(ball->density, 0.5f);
        EXPECT_FLOAT_EQ(ball->restitution, 0.25f);
        EXPECT_EQ(ball->collisionGroup, 4);
        EXPECT_FLOAT_EQ(ball->linearDamping, 0.125f);
        EXPECT_FLOAT_EQ(ball->angularDamping, 0.375f);
        EXPECT_EQ(ball->vertexCount, 3);
        EXPECT_EQ(ball->physicsVertices, (std::vector<float>{1, 2, 16, -3, 8.5f, 16}));
        EXPECT_TRUE(plain->usesPhysics);
        EXPECT_EQ(plain->shape, 2);
        EXPECT_FLOAT_EQ(plain->density, 1);
        EXPECT_EQ(plain->vertexCount, 0);
        EXPECT_TRUE(plain->physicsVertices.empty());
    } else {
        // No physics block: the defaults stand.
        EXPECT_FALSE(ball->usesPhysics);
        EXPECT_FALSE(ball->sensor);
        EXPECT_EQ(ball->shape, 0);
        EXPECT_EQ(ball->density, 0);
        EXPECT_EQ(ball->collisionGroup, 0);
        EXPECT_EQ(ball->vertexCount, 0);
        EXPECT_TRUE(ball->physicsVertices.empty());
        EXPECT_FALSE(plain->usesPhysics);
    }
    if (version >= 9) {
        EXPECT_FLOAT_EQ(ball->friction, 0.75f);
        EXPECT_FALSE(ball->awake);
        EXPECT_TRUE(ball->kinematic);
        EXPECT_FLOAT_EQ(plain->friction, 0.5f);
    } else {
        // Friction, awake and kinematic are not in the file: 0.2, awake, not kinematic.
        EXPECT_FLOAT_EQ(ball->friction, 0.2f);
        EXPECT_TRUE(ball->awake);
        EXPECT_FALSE(ball->kinematic);
        EXPECT_FLOAT_EQ(plain->friction, 0.2f);
    }

    // The event table follows the physics block and its vertices, wherever they end.
    CEvent* create = Object_FindOwnEvent(ball, EVENT_CREATE, 0);
    ASSERT_NE(create, nullptr);
    EXPECT_STREQ(CodeName(create->code), "ball_create");
    CEvent* endStep = Object_FindEvent(child, EVENT_STEP, 2);
    ASSERT_NE(endStep, nullptr);
    EXPECT_EQ(endStep->owner, 0);
    EXPECT_STREQ(CodeName(endStep->code), "ball_end_step");
    CEvent* user = Object_FindOwnEvent(child, EVENT_OTHER, 10);
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(CodeName(user->code), "child_user");
    CEvent* plainCreate = Object_FindOwnEvent(plain, EVENT_CREATE, 0);
    ASSERT_NE(plainCreate, nullptr);
    EXPECT_STREQ(CodeName(plainCreate->code), "ball_create");
    EXPECT_EQ(Object_FindEvent(plain, EVENT_STEP, 2), nullptr);
}

TEST_P(WorldVersions, RoomEntriesReadBackInTheirLayout) {
    const int version = GetParam();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(GameWriter_BuildFromText(Game(version), &bytes, &error)) << error;
    ASSERT_TRUE(GameData_LoadFromMemory(std::move(bytes))) << GameData_LastError();

    // The room order sits where the version's header puts it.
    EXPECT_EQ(Room_Order(), (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(Room_First(), 2);
    ASSERT_EQ(Room_Count(), 3);
    CRoom* one = Room_Get(0);
    CRoom* two = Room_Get(1);
    CRoom* three = Room_Get(2);
    ASSERT_TRUE(one && two && three);

    // The part every layout shares.
    EXPECT_EQ(one->name, "rm_one");
    EXPECT_EQ(one->caption, "One");
    EXPECT_EQ(one->width, 320);
    EXPECT_EQ(one->height, 200);
    EXPECT_EQ(one->speed, 45);
    EXPECT_STREQ(CodeName(one->creationCode), "room_code");
    EXPECT_TRUE(one->viewsEnabled);
    EXPECT_FALSE(one->clearDisplayBuffer);
    EXPECT_TRUE(three->clearDisplayBuffer);
    EXPECT_EQ(three->caption, "Three");
    EXPECT_EQ(one->backgrounds[0].index, 7);
    EXPECT_EQ(one->backgrounds[0].x, 4);
    EXPECT_EQ(one->backgrounds[0].vspeed, 3);
    EXPECT_EQ(one->views[0].width, 300);
    EXPECT_EQ(one->views[0].borderY, 16);
    EXPECT_EQ(one->views[0].object, 1);

    // The lists after the entry's fixed part: instances (ids numbered from the header's last instance id, codes
    // resolved) and tiles.
    ASSERT_EQ(one->contents->instances.size(), 2u);
    const RoomInstanceRecord& ballRec = one->contents->instances[0];
    EXPECT_EQ(ballRec.objectIndex, 0);
    EXPECT_EQ(ballRec.x, 32);
    EXPECT_EQ(ballRec.y, 48);
    EXPECT_EQ(ballRec.id, 100001);
    EXPECT_FLOAT_EQ(ballRec.xscale, 2);
    EXPECT_FLOAT_EQ(ballRec.yscale, -1);
    EXPECT_STREQ(CodeName(Code_GetCode(ballRec.creationCode)), "inst_code");
    EXPECT_EQ(one->contents->instances[1].id, 100050);
    EXPECT_EQ(one->contents->instances[1].objectIndex, 1);
    ASSERT_EQ(one->contents->tiles.size(), 1u);
    EXPECT_EQ(one->contents->tiles[0].sourceTop, 8);
    EXPECT_EQ(one->contents->tiles[0].height, 16);
    EXPECT_EQ(one->contents->tiles[0].depth, 1000);
    EXPECT_EQ(one->contents->tiles[0].id, 10000001);
    ASSERT_EQ(two->contents->instances.size(), 1u);
    EXPECT_EQ(two->contents->instances[0].objectIndex, 2);
    ASSERT_EQ(three->contents->tiles.size(), 1u);
    EXPECT_EQ(three->contents->tiles[0].depth, -5);
    EXPECT_TRUE(three->contents->instances.empty());

    if (version >= 6) {
        EXPECT_TRUE(one->physicsEnabled);
        EXPECT_EQ(one->gravityX, 3);
        EXPECT_EQ(one->gravityY, -12);
        EXPECT_FLOAT_EQ(one->pixelsToMetres, 0.25f);
        // Gravity is truncated towards zero.
        EXPECT_EQ(two->gravityX, -4);
        EXPECT_EQ(two->gravityY, 9);
        EXPECT_FLOAT_EQ(two->pixelsToMetres, 0.5f);
        EXPECT_FALSE(three->physicsEnabled);
        // Layout 2 and 3 entries point at their layer data; layout 1 has none. The layer code gets each list
        // once, with what the tool wrote there.
        EXPECT_EQ(one->layerData, nullptr);
        ASSERT_EQ(s_Layers.size(), 2u);
        EXPECT_EQ(s_Layers[0].room, two);
        EXPECT_EQ(s_Layers[0].mark, kLayerMark);
        EXPECT_EQ(s_Layers[0].lines, 2u);
        EXPECT_EQ(s_Layers[1].room, three);
        EXPECT_EQ(s_Layers[1].mark, kLayerMark);
        EXPECT_EQ(s_Layers[1].lines, 1u);
        EXPECT_NE(two->layerData, nullptr);
        EXPECT_NE(three->layerData, nullptr);
    } else {
        // No physics block and no layer or sequence offsets, whatever the entry's layout bits say.
        EXPECT_FALSE(one->physicsEnabled);
        EXPECT_EQ(one->gravityX, 0);
        EXPECT_EQ(one->gravityY, 0);
        EXPECT_EQ(one->pixelsToMetres, 0);
        EXPECT_FALSE(two->physicsEnabled);
        EXPECT_TRUE(s_Layers.empty());
        EXPECT_EQ(two->layerData, nullptr);
        EXPECT_EQ(three->layerData, nullptr);
    }
    // The tool writes no sequence list: a layout 3 entry's offset is 0 and means none.
    EXPECT_EQ(s_Sequences, 0);
    EXPECT_EQ(three->sequenceData, nullptr);
}

// 5: no physics blocks, header up to the room order of 44 bytes; 6: the short object physics block; 8: the same
// with the longer header; 9: the full object block; 15: the newer code layout.
INSTANTIATE_TEST_SUITE_P(FormatVersions, WorldVersions, ::testing::Values(5, 6, 8, 9, 15),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Version" + std::to_string(info.param);
                         });

// Loads without built-ins and quietly; the loader's settings are put back afterwards.
class WorldFile : public WorldTest {
protected:
    gamefile::QuietLoading quietLoading_;

    void TearDown() override {
        WorldTest::TearDown();
        GameData_Free();
    }
};

// Physics and layer lines of an older game would be dropped by its layout: the tool refuses them instead.
TEST_F(WorldFile, OlderVersionsRefuseWhatTheirEntriesCannotHold) {
    const std::string base = "game \"Old\"\nversion 5\n";
    const struct {
        const char* text;
        const char* expect;
    } cases[] = {
        {"object o\n  physics 1 0.5 0.25 4 0.125 0.375 0.75\nend\n", "physics lines need version 6"},
        {"object o\n  vertex 1 2\nend\n", "vertex lines need version 6"},
        {"room r physics 0 10 0.1\nend\n", "physics needs version 6"},
        {"room r layout 2\n  layer instances inst 1 0\nend\n", "layer lines need version 6"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(base + c.text, &bytes, &error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << ": " << error;
    }
}

// A tile line names the background, x and y in that order, while the record holds x, y and then the background:
// the tool reorders them, so the loaded tile has each field where the line put it.
TEST_F(WorldFile, TileRecordsKeepTheirFieldOrder) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(
        GameWriter_BuildFromText("game \"Tiles\"\nroom r\n  tile 4 16 24 0 8 16 16 1000\nend\n", &bytes, &error))
        << error;
    ASSERT_TRUE(GameData_LoadFromMemory(std::move(bytes))) << GameData_LastError();
    ASSERT_EQ(Room_Get(0)->contents->tiles.size(), 1u);
    const RoomTileRecord& t = Room_Get(0)->contents->tiles[0];
    EXPECT_EQ(t.background, 4);
    EXPECT_EQ(t.x, 16);
    EXPECT_EQ(t.y, 24);
    GameData_Free();
}

// An entry cut short for the version the file claims is refused with the entry named, never read past the file's
// end: a room written at version 5 (56 bytes) is the file's last entry; relabelled as version 6 (the same header
// length), its layout 3 asks for 96.
TEST_F(WorldFile, EntryShorterThanItsVersionIsALoadError) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(GameWriter_BuildFromText("game \"Short\"\nversion 5\nroom r layout 3\nend\n", &bytes, &error)) << error;
    ASSERT_EQ(bytes[17], 5);
    std::vector<uint8_t> relabelled = bytes;
    relabelled[17] = 6;
    EXPECT_FALSE(GameData_LoadFromMemory(std::move(relabelled)));
    EXPECT_NE(GameData_LastError().find("room entry"), std::string::npos) << GameData_LastError();
    GameData_Free();
    // The file as written loads.
    EXPECT_TRUE(GameData_LoadFromMemory(std::move(bytes))) << GameData_LastError();
    EXPECT_EQ(Room_Count(), 1);
    GameData_Free();
}

} // namespace
