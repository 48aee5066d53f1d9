// OBJT and ROOM written by the game-file tool and read back by the loader (the world's chunks end to end).
#include "world/WorldFixture.h"
#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "vm/Code.h"
#include "../GameFileBytes.h"

namespace {

// Takes a text description through the writer and then the loader, all in memory, so one test can
// check what both sides agree on. Its tests compare the string from Load, which is empty only when
// both steps succeeded.
class GameFileTest : public WorldTest {
protected:
    gamefile::QuietLoading quietLoading_;
    void TearDown() override {
        // The world is torn down while the game data is still loaded, and the free comes last.
        WorldTest::TearDown();
        GameData_Free();
    }
    // Builds the description and loads it; the load error, or "" on success.
    static std::string Load(const std::string& text) {
        std::vector<uint8_t> bytes;
        std::string error;
        // The prefix names the step that failed, so a test can tell a description the tool refused
        // from a built file the loader refused.
        if (!GameWriter_BuildFromText(text, &bytes, &error)) return "build: " + error;
        if (!GameData_LoadFromMemory(std::move(bytes))) return "load: " + GameData_LastError();
        return "";
    }
};

// Objects and rooms are numbered from 0 in file order, and the tests below rely on it: obj_parent
// 0, obj_child 1, obj_wall 2, obj_brick 3; rm_title 0, rm_main 1. Inserting an object or room
// shifts the expected indices. Names may be used before their definition, as in obj_parent's
// collision with obj_wall.
const char* kGame = R"(
game "WorldTest"
lastinstance 100000
roomorder 1 0
code step_parent
  exit.i
end
code create_child
  exit.i
end
code hit_wall
  exit.i
end
code room_start
  exit.i
end
code inst_create
  exit.i
end
code inst_pre
  exit.i
end
object obj_parent sprite 4 depth 10 solid
  event step create_child
  event step 2 step_parent
  event collision obj_wall hit_wall
end
object obj_child parent obj_parent depth -3
  event create create_child
  event other 10 hit_wall
end
object obj_wall persistent invisible
  physics 1 0.5 0.25 2 0.1 0.2 0.3 sensor kinematic
  vertex 0 0
  vertex 16 0
  vertex 16 16
end
object obj_brick parent obj_wall
end
room rm_title caption "Title" size 320 200 speed 60
  instance obj_child 10 20
end
room rm_main caption "Main" size 800 600 code room_start views keepviewbackgrounds
  background 1 0 -1 4 5 1 1 0 0 0
  view 1 0 0 400 300 0 0 800 600 32 32 -1 -1 1
  instance obj_parent 32 48 code inst_create precreate inst_pre scale 2 -1 imagespeed 0.5 image 2 colour 0x80FF00FF angle 45
  instance obj_brick 64 48 id 100050
  instance obj_child 96 48
  tile 0 16 16 0 0 16 16 1000000 id 10000001
end
)";

TEST_F(GameFileTest, ObjectsAndRoomsLoadWithParentsEventsInstancesAndCode) {
    ASSERT_EQ(Load(kGame), "");
    ASSERT_EQ(Object_InternalIndex(), 4);
    CObjectDef* parent = Object_Get(0);
    CObjectDef* child = Object_Get(1);
    CObjectDef* wall = Object_Get(2);
    CObjectDef* brick = Object_Get(3);
    ASSERT_TRUE(parent && child && wall && brick);
    EXPECT_EQ(child->name, "obj_child");
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(brick->parent, wall);
    EXPECT_EQ(parent->sprite, 4);
    EXPECT_EQ(parent->depth, 10);
    EXPECT_TRUE(parent->flags & OBJECT_SOLID);
    EXPECT_FALSE(wall->flags & OBJECT_VISIBLE);
    EXPECT_TRUE(wall->flags & OBJECT_PERSISTENT);
    EXPECT_TRUE(wall->usesPhysics);
    EXPECT_TRUE(wall->sensor);
    EXPECT_TRUE(wall->kinematic);
    EXPECT_EQ(wall->vertexCount, 3);
    // Friction is the seventh number on the physics line; 0.3 has no exact binary form, hence the
    // float comparison.
    EXPECT_FLOAT_EQ(wall->friction, 0.3f);

    // Events carry their code; the child inherits the parent's and keeps its own.
    CEvent* step = Object_FindEvent(child, EVENT_STEP, 2);
    ASSERT_NE(step, nullptr);
    // An inherited event keeps the index of the object that defined it, here obj_parent (0),
    // although it was looked up through obj_child.
    EXPECT_EQ(step->owner, 0);
    ASSERT_NE(step->code, nullptr);
    EXPECT_STREQ(step->code->m_pName, "step_parent");
    // FindOwnEvent leaves the parent out, so this proves the event is the child's. An event line
    // without a number is stored under subtype 0.
    EXPECT_STREQ(Object_FindOwnEvent(child, EVENT_CREATE, 0)->code->m_pName, "create_child");
    EXPECT_STREQ(Object_FindEvent(child, EVENT_OTHER, 10)->code->m_pName, "hit_wall");
    // The collision with obj_wall covers obj_brick, for the parent and the child alike.
    CEvent* hit = Object_FindEvent(parent, EVENT_COLLISION, 2);
    ASSERT_NE(hit, nullptr);
    // A collision's subtype is the other object's index. Index 3 (obj_brick) has no event line of
    // its own and must give the very same event as its parent, index 2.
    EXPECT_EQ(Object_FindEvent(parent, EVENT_COLLISION, 3), hit);
    EXPECT_EQ(Object_FindEvent(child, EVENT_COLLISION, 3), hit);

    // Rooms and the order.
    EXPECT_EQ(Room_Order(), (std::vector<int32_t>{1, 0}));
    // The order line puts rm_main ahead of rm_title, so the first room is not the first one in the
    // file.
    EXPECT_EQ(Room_First(), 1);
    EXPECT_STREQ(Room_GetName(0), "rm_title");
    CRoom* main = Room_Get(1);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->caption, "Main");
    EXPECT_EQ(main->width, 800);
    ASSERT_NE(main->creationCode, nullptr);
    EXPECT_STREQ(main->creationCode->m_pName, "room_start");
    EXPECT_TRUE(main->viewsEnabled);
    EXPECT_FALSE(main->clearViewBackground);
    EXPECT_EQ(main->backgrounds[0].x, 4);
    EXPECT_EQ(main->views[0].object, 1);
    ASSERT_EQ(main->contents->instances.size(), 3u);
    ASSERT_EQ(main->contents->tiles.size(), 1u);

    // Starting the room makes the instances, with their creation code.
    auto* live = new CRoom();
    // The loaded room only holds records; this second room receives the live instances from
    // CopyFrom.
    Room_Append(live, "live");
    Run_Room = live;
    live->CopyFrom(main, true, true);
    ASSERT_EQ(live->active.count, 3);
    // Records without an id were numbered from the header's last instance id on, in file order.
    CInstance* byParent = Instance_FindById(100002);
    // The header says 100000, so the instance in rm_title takes 100001 and obj_parent here 100002.
    // The brick's explicit 100050 uses up no number, which leaves 100003 for obj_child.
    ASSERT_NE(byParent, nullptr);
    EXPECT_EQ(byParent->object_index, 0);
    EXPECT_EQ(Instance_FindById(100003)->object_index, 1);
    ASSERT_NE(byParent->creationCode, nullptr);
    EXPECT_STREQ(byParent->creationCode->m_pName, "inst_create");
    ASSERT_NE(byParent->preCreateCode, nullptr);
    EXPECT_STREQ(byParent->preCreateCode->m_pName, "inst_pre");
    EXPECT_EQ(byParent->image_xscale, 2);
    EXPECT_EQ(byParent->image_yscale, -1);
    EXPECT_EQ(byParent->image_angle, 45);
    // The file's colour is 0x80FF00FF; its top byte does not reach image_blend.
    EXPECT_EQ(byParent->image_blend, 0xFF00FFu);
    EXPECT_EQ(Instance_FindById(100050)->object, brick);
    // Depth order: the child (-3), the brick (0), the parent (10).
    EXPECT_EQ(live->active.head->object_index, 1);
    EXPECT_EQ(live->active.tail->object_index, 0);
    // The tile's own id, 10000001, does not count towards instance ids: the highest of those is
    // 100050, so the next instance gets 100051.
    EXPECT_EQ(live->tiles[0].depth, 1000000);
    // Run-time instances take ids above every id the file holds.
    EXPECT_EQ(live->CreateInstance(0, 0, 0)->id, 100051);
}

// Parents are given here as indices, which the tool writes without following the chain; the loader
// is the one that finds the loop.
TEST_F(GameFileTest, ParentCycleInTheFileIsALoadError) {
    const std::string text = R"(
game "Cycle"
object a parent 2
end
object b parent 0
end
object c parent 1
end
)";
    // From a (0) the parent is 2, c; from c it is 1, b; from b it is 0, a again.
    EXPECT_EQ(Load(text), "load: OBJT: Object parents form a cycle: a -> c -> b -> a");
}

TEST_F(GameFileTest, ToolRefusesUnknownNames) {
    // In the last case both the event type and the code name x are unknown, and the type is the
    // one reported.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"game \"g\"\nobject a parent nobody\nend\n", "unknown parent object nobody"},
        {"game \"g\"\nobject a\n  event create nothing\nend\n", "unknown code nothing"},
        {"game \"g\"\nroom r\n  instance ghost 0 0\nend\n", "unknown object ghost"},
        {"game \"g\"\nobject a\n  event sneeze x\nend\n", "unknown event type sneeze"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(c.text, &bytes, &error));
        // Only part of the message is compared, so text around it, such as a line number, does not
        // matter.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
