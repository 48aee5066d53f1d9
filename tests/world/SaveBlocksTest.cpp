// Saved-game blocks of instances and rooms: round trips, the layout details, and damaged blocks.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "value/Serialise.h"

namespace {

constexpr int kVarA = 100001, kVarB = 100002;

class SaveTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        MakeObject(0, "obj_a", -1, 0);
        MakeObject(1, "obj_b", -1, 0);
        room = new CRoom();
        Room_Append(room, "rm");
        Run_Room = room;
    }
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const QBQVLException& e) {
            return e.Text();
        }
        return "";
    }
    // A room read back, entered in the room table so that it is freed with the others.
    CRoom* ReadRoom(MemoryValueBuffer* b, bool reg, bool expectOk = true) {
        auto* r = new CRoom();
        Room_Append(r, "rm_loaded");
        b->Seek(0);
        EXPECT_EQ(r->ReadSave(b, reg), expectOk);
        return r;
    }
    CRoom* room = nullptr;
};

TEST_F(SaveTest, InstanceRoundTrip) {
    CInstance* a = room->CreateInstance(10.5f, -3, 1);
    a->image_blend = 0x123456;
    a->image_angle = 30;
    a->SetSpeed(2);
    a->alarm[11] = 99;
    a->depth = -7;
    a->layer = 4;
    a->flags |= INSTANCE_PERSISTENT | INSTANCE_ON_LAYER;
    a->GetPathBlock(3)->pathPosition = 0.25f;
    a->pathBlock->timelineSpeed = 2;
    *a->GetOrCreateSlot(kVarA) = RValue_MakeReal(12.5);
    RValue_CreateString(a->GetOrCreateSlot(kVarB), "name");
    MemoryValueBuffer b;
    ASSERT_TRUE(a->WriteSave(&b));
    EXPECT_FALSE(a->flags & INSTANCE_BBOX_DIRTY); // the box was brought up to date first

    auto* c = new CInstance(0, 0, 0, 0, false);
    b.Seek(0);
    ASSERT_TRUE(c->ReadSave(&b, false));
    EXPECT_EQ(b.Remaining(), 0);
    EXPECT_EQ(c->id, a->id);
    EXPECT_EQ(c->object_index, 1);
    EXPECT_EQ(c->x, 10.5f);
    EXPECT_EQ(c->y, -3.0f);
    EXPECT_EQ(c->image_blend, 0x123456u);
    EXPECT_EQ(c->image_angle, 30.0f);
    EXPECT_EQ(c->speed, a->speed);
    EXPECT_EQ(c->hspeed, a->hspeed);
    EXPECT_EQ(c->alarm[11], 99);
    EXPECT_EQ(c->depth, -7.0f);
    EXPECT_EQ(c->layer, 4);
    EXPECT_EQ(c->bbox.left, a->bbox.left);
    EXPECT_EQ(c->bbox.right, a->bbox.right);
    EXPECT_EQ(c->bbox.top, a->bbox.top);
    EXPECT_EQ(c->bbox.bottom, a->bbox.bottom);
    EXPECT_TRUE(c->flags & INSTANCE_PERSISTENT);
    EXPECT_FALSE(c->flags & INSTANCE_ON_LAYER); // the on-layer bit is the reading instance's own
    EXPECT_EQ(c->lastFrameCount, -1);
    ASSERT_NE(c->pathBlock, nullptr);
    EXPECT_EQ(c->pathBlock->pathIndex, 3);
    EXPECT_EQ(c->pathBlock->pathPosition, 0.25f);
    EXPECT_EQ(c->pathBlock->timelineSpeed, 2.0f);
    EXPECT_EQ(SlotMap_Find(c->GetSlotMap(), kVarA)->val, 12.5);
    EXPECT_STREQ(RValue_StringText(SlotMap_Find(c->GetSlotMap(), kVarB)), "name");
    EXPECT_EQ(Object_Get(1)->instances.count, 1); // not registered with its object
    delete c;
}

// The same instance is written before and after it gets a path block. The size difference fixes
// the block's layout, and reading the smaller block leaves pathBlock null.
TEST_F(SaveTest, NoPathBlockIsOneZero) {
    CInstance* a = room->CreateInstance(0, 0, 0);
    MemoryValueBuffer without;
    ASSERT_TRUE(a->WriteSave(&without));
    // With -1, a path block is created that names no path, so only its presence changes the bytes.
    a->GetPathBlock(-1);
    MemoryValueBuffer with;
    ASSERT_TRUE(a->WriteSave(&with));
    // path index, 5 floats, end action, 2 floats, timeline index, 3 floats: 13 items of 4 bytes.
    EXPECT_EQ(with.Bytes().size() - without.Bytes().size(), 13u * 4u);
    auto* c = new CInstance(0, 0, 0, 0, false);
    without.Seek(0);
    ASSERT_TRUE(c->ReadSave(&without, false));
    EXPECT_EQ(c->pathBlock, nullptr);
    delete c;
}

// Positions outside 0..1 are written as they are and are only clamped on read: 3 becomes 1 and -1
// becomes 0.
TEST_F(SaveTest, PathPositionsAreClampedOnRead) {
    CInstance* a = room->CreateInstance(0, 0, 0);
    a->GetPathBlock(-1)->pathPosition = 3; // out of range behind the setters' back
    a->pathBlock->pathPositionPrevious = -1;
    MemoryValueBuffer b;
    ASSERT_TRUE(a->WriteSave(&b));
    auto* c = new CInstance(0, 0, 0, 0, false);
    b.Seek(0);
    ASSERT_TRUE(c->ReadSave(&b, false));
    EXPECT_EQ(c->pathBlock->pathPosition, 1.0f);
    EXPECT_EQ(c->pathBlock->pathPositionPrevious, 0.0f);
    delete c;
}

TEST_F(SaveTest, RoomRoundTripWithActiveAndDeactivatedInstances) {
    room->caption = "Cave";
    room->width = 1024;
    room->speed = 60;
    room->persistent = true;
    room->colour = 0x00FF00;
    room->creationCodeText = "x = 1;";
    room->backgrounds[2].visible = true;
    room->backgrounds[2].index = 5;
    room->backgrounds[2].alpha = 0.5f;
    room->backgrounds[2].blend = 0xFFFFFFFF;
    room->viewsEnabled = true;
    room->views[1].x = 10.9f;
    room->views[1].portWidth = 320;
    room->views[1].cameraId = 3;
    room->tiles.push_back(RoomTile{1, 2, 3, 4, 5, 6, 7, 100, 10000001, 1, 1, 0xFFFFFF, 1, true});
    room->tiles.push_back(RoomTile{8, 9, 3, 0, 0, 16, 16, -5, 10000002, 2, 2, 0xFF, 0.5f, false});
    CInstance* a = room->CreateInstanceAtDepth(1, 1, 5, 0);
    CInstance* b = room->CreateInstanceAtDepth(2, 2, -5, 1);
    CInstance* d = room->CreateInstanceAtDepth(3, 3, 0, 0);
    *d->GetOrCreateSlot(kVarA) = RValue_MakeReal(4);
    d->SetDeactivated(true);
    room->UpdateDeactivated();
    MemoryValueBuffer buf;
    ASSERT_TRUE(room->WriteSave(&buf));
    const int ids[3] = {a->id, b->id, d->id};

    // Read without registering: the originals stay what the id table knows.
    CRoom* r = ReadRoom(&buf, false);
    EXPECT_EQ(r->caption, "Cave");
    EXPECT_EQ(r->width, 1024);
    EXPECT_EQ(r->speed, 60);
    EXPECT_TRUE(r->persistent);
    EXPECT_EQ(r->colour, 0x00FF00u);
    EXPECT_EQ(r->creationCodeText, "x = 1;");
    EXPECT_TRUE(r->backgrounds[2].visible);
    EXPECT_EQ(r->backgrounds[2].index, 5);
    EXPECT_EQ(r->backgrounds[2].alpha, 0.5f);
    EXPECT_EQ(r->backgrounds[2].blend, 0xFFFFFFFFu);
    EXPECT_TRUE(r->viewsEnabled);
    EXPECT_EQ(r->views[1].x, 10.0f); // the view rectangle is saved as whole numbers
    EXPECT_EQ(r->views[1].portWidth, 320);
    EXPECT_EQ(r->views[1].cameraId, 3);
    ASSERT_EQ(r->tiles.size(), 2u);
    EXPECT_EQ(r->tiles[1].id, 10000002);
    EXPECT_EQ(r->tiles[1].depth, -5.0f);
    EXPECT_FALSE(r->tiles[1].visible);
    EXPECT_EQ(r->lastTileIndex, 1);
    ASSERT_EQ(r->active.count, 2);
    EXPECT_EQ(r->active.head->id, ids[1]); // by depth
    EXPECT_EQ(r->active.tail->id, ids[0]);
    ASSERT_EQ(r->deactivated.count, 1);
    CInstance* rd = r->deactivated.head;
    EXPECT_EQ(rd->id, ids[2]);
    EXPECT_TRUE(rd->flags & INSTANCE_OFF_OBJECT_LISTS);
    EXPECT_TRUE(rd->flags & INSTANCE_DEACTIVATED);
    EXPECT_EQ(SlotMap_Find(rd->GetSlotMap(), kVarA)->val, 4);
    EXPECT_EQ(Instance_FindById(ids[0]), a);
    EXPECT_EQ(Object_Get(0)->instances.count, 1); // only the original active one

    // The current room read back: the instances enter the id table, deactivated ones stay off their object.
    room->DeleteAllInstances();
    room->DeleteDeactivatedInstances();
    CRoom* cur = ReadRoom(&buf, true);
    EXPECT_EQ(Instance_FindById(ids[0]), cur->active.tail);
    EXPECT_EQ(Instance_FindById(ids[2]), cur->deactivated.head);
    EXPECT_EQ(Object_Get(0)->instances.count, 1);
    EXPECT_EQ(Object_Get(1)->instances.count, 1);
}

// The active list read back is the saved one whenever that one is in depth order, NaN depths (which no comparison
// places) kept where they were; one saved while a depth change waited for its re-sort comes back in depth order.
// Either way, saving the room read back and reading that gives the same room again.
TEST_F(SaveTest, RoomKeepsTheOrderOfItsActiveList) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<float> depths; // created in this order, each inserted by depth
        int changed;               // -1, or the instance whose depth becomes `changedTo` before the save
        float changedTo;
        std::vector<int> expected; // the order read back (indices into `depths`); empty: the saved order
    };
    const Case cases[] = {
        {"depths in order, ties in creation order", {0, 5, 5, -2, 9}, -1, 0, {}},
        // c goes to the head, f before it: the list is f e c a b d
        {"NaN depths anywhere in the list", {0, 0, nan, 0, nan, -1}, -1, 0, {}},
        {"only NaN depths", {nan, nan, nan}, -1, 0, {}},
        {"a depth change waiting for its re-sort", {0, 5, 7}, 0, 6, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        room->DeleteAllInstances();
        std::vector<int> ids;
        for (float d : c.depths) ids.push_back(room->CreateInstanceAtDepth(0, 0, d, 0)->id);
        if (c.changed >= 0) Instance_FindById(ids[size_t(c.changed)])->depth = c.changedTo;
        std::vector<int> expected;
        if (c.expected.empty())
            for (CInstance* i = room->active.head; i; i = i->roomNext) expected.push_back(i->id);
        else
            for (int k : c.expected) expected.push_back(ids[size_t(k)]);
        MemoryValueBuffer first;
        ASSERT_TRUE(room->WriteSave(&first));

        CRoom* r = ReadRoom(&first, false);
        std::vector<int> order;
        for (CInstance* i = r->active.head; i; i = i->roomNext) order.push_back(i->id);
        EXPECT_EQ(order, expected);
        MemoryValueBuffer second, third;
        ASSERT_TRUE(r->WriteSave(&second));
        ASSERT_TRUE(ReadRoom(&second, false)->WriteSave(&third));
        EXPECT_TRUE(third.Bytes() == second.Bytes()) << "the room read back saves what it read";
        if (c.expected.empty()) EXPECT_TRUE(second.Bytes() == first.Bytes()) << "the save carries the whole order";
    }
}

// WriteSave throws before it writes anything, so the buffer stays empty.
TEST_F(SaveTest, PhysicsRoomsCannotBeSaved) {
    room->physicsEnabled = true;
    MemoryValueBuffer b;
    EXPECT_EQ(ErrorOf([&] { room->WriteSave(&b); }), "ERROR: game_save unavailable for rooms using physics");
    EXPECT_TRUE(b.Bytes().empty());
}

TEST_F(SaveTest, DamagedRoomBlocksAreRefused) {
    room->CreateInstance(1, 1, 0);
    room->CreateInstance(2, 2, 0);
    MemoryValueBuffer full;
    ASSERT_TRUE(room->WriteSave(&full));
    const std::vector<uint8_t>& bytes = full.Bytes();
    // Every truncation point: a clear error, never a crash or a half-made instance.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        MemoryValueBuffer part(bytes.data(), cut);
        CRoom* r = nullptr;
        // Damage has to show as a thrown message, and the cut is printed with any failure.
        EXPECT_EQ(ErrorOf([&] { r = ReadRoom(&part, false, false); }), "Saved game data is damaged") << cut;
        // r is only set when ReadRoom returns without throwing; in that case at most the two saved
        // instances may be present.
        if (r) {
            EXPECT_LE(r->active.count, 2);
        }
    }
    // A count far beyond the bytes left.
    MemoryValueBuffer lying;
    Buffer_WriteString(&lying, "c");
    for (int i = 0; i < 3; ++i) Buffer_WriteS32(&lying, 1);
    Buffer_WriteBool(&lying, false);
    Buffer_WriteU32(&lying, 0);
    Buffer_WriteBool(&lying, false);
    Buffer_WriteString(&lying, "");
    for (int i = 0; i < 8 * 13; ++i) Buffer_WriteS32(&lying, 0);
    Buffer_WriteBool(&lying, false);
    for (int i = 0; i < 8 * 17; ++i) Buffer_WriteS32(&lying, 0);
    Buffer_WriteS32(&lying, 0x7FFFFFFF); // tiles
    EXPECT_EQ(ErrorOf([&] { ReadRoom(&lying, false, false); }), "Saved game data is damaged");
}

// This room writes a layer count of zero. Changing it to 1 makes the reader expect layer data,
// which it refuses as damaged.
TEST_F(SaveTest, LayersNeedTheLayerCode) {
    MemoryValueBuffer b;
    ASSERT_TRUE(room->WriteSave(&b));
    // Find the layer count (after the tiles) by writing a room with a known layout: patch it to 1.
    std::vector<uint8_t> bytes = b.Bytes();
    // This offset holds only because the packed block ends with these three int32 counts and the
    // room has no instances. Setting the first byte of a zero count to 1 reads as 1 on a
    // little-endian machine.
    const size_t layerCountAt = bytes.size() - 3 * 4; // layer count, active count, deactivated count
    bytes[layerCountAt] = 1;
    MemoryValueBuffer patched(bytes.data(), bytes.size());
    EXPECT_EQ(ErrorOf([&] { ReadRoom(&patched, false, false); }), "Saved game data is damaged");
}

} // namespace
