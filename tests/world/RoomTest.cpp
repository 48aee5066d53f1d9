// Rooms: the instance lists by depth, the dead-instance sweep, deactivation, room copies, the order and the ROOM
// reader.
#include <algorithm>
#include <cmath>

#include "ImageBuilder.h"
#include "WorldFixture.h"
#include "world/CollisionTree.h"
#include "world/WorldChunks.h"

namespace {

// A stray entry filed far outside the room: present while the tree is the one it was filed in.
constexpr RTreeRect kStray = {-9000, -9000, -8990, -8990};
// The entry carries no instance, since just its place matters. Ensure makes a tree first if there
// is none.
void FileStray() { CollisionTree_Ensure()->Insert(kStray, nullptr); }
// -1: no tree; else the entries found at the stray's place.
int StrayHits() {
    const InstanceTree* tree = CollisionTree_Get();
    return tree ? tree->Search(
                      kStray, [](CInstance*, void*) { return true; }, nullptr)
                : -1;
}

// Every test starts with two objects, at depths 0 and 10, and one empty room that has index 0 and
// is the running room.
class RoomTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        MakeObject(0, "obj_a", -1, 0);
        MakeObject(1, "obj_b", -1, 10);
        room = new CRoom();
        Room_Append(room, "rm_test");
        Run_Room = room;
    }
    static std::vector<int> Ids(const InstanceList& list) {
        std::vector<int> ids;
        for (CInstance* i = list.head; i; i = i->roomNext) ids.push_back(i->id);
        return ids;
    }
    // Walks the list both ways and checks the links agree with the count.
    static void CheckLinks(const InstanceList& list) {
        int n = 0;
        CInstance* prev = nullptr;
        for (CInstance* i = list.head; i; i = i->roomNext, n++) {
            ASSERT_EQ(i->roomPrev, prev);
            prev = i;
        }
        // For an empty list prev is still null, so the tail has to be null too.
        EXPECT_EQ(list.tail, prev);
        EXPECT_EQ(list.count, n);
    }
    CRoom* room = nullptr;
};

TEST_F(RoomTest, EqualDepthsKeepCreationOrderAfterSmallerDepths) {
    CInstance* a = room->CreateInstanceAtDepth(0, 0, 5, 0);
    CInstance* b = room->CreateInstanceAtDepth(0, 0, -1, 0);
    CInstance* c = room->CreateInstanceAtDepth(0, 0, 5, 0);
    CInstance* d = room->CreateInstanceAtDepth(0, 0, 7, 0);
    CInstance* e = room->CreateInstanceAtDepth(0, 0, -1, 0);
    CInstance* f = room->CreateInstanceAtDepth(0, 0, 5, 0);
    // By depth: b and e at -1, then a, c and f at 5, then d at 7, with equal depths in the order
    // they were made.
    EXPECT_EQ(Ids(room->active), (std::vector<int>{b->id, e->id, a->id, c->id, f->id, d->id}));
    CheckLinks(room->active);
    EXPECT_EQ(Instance_FindById(c->id), c);
    // Next to depth the instance keeps the depth it was filed under, which may differ from depth
    // until it is put back.
    EXPECT_EQ(c->sortedDepth, 5);
}

TEST_F(RoomTest, UnorderedDepthGoesToTheHead) {
    CInstance* a = room->CreateInstanceAtDepth(0, 0, 5, 0);
    // Comparisons with NaN are false, so this depth has no place in the order. It goes in front of
    // a, and b at -3 then goes in front of it.
    CInstance* n = room->CreateInstanceAtDepth(0, 0, NAN, 0);
    CInstance* b = room->CreateInstanceAtDepth(0, 0, -3, 0);
    EXPECT_EQ(Ids(room->active), (std::vector<int>{b->id, n->id, a->id}));
    CheckLinks(room->active);
}

// Many instances put back at once (the sort of the many and a merge with the list) take the places that putting
// each back in turn gives: equal depths (-0 and 0 among them) in the order they are put back, after the instances
// already there, negative and infinite depths, fewer and more entries than the sort does by radix.
TEST_F(RoomTest, ReinsertingManyMatchesReinsertingEachInTurn) {
    struct Case {
        const char* name;
        int count; // instances in each room
        int every; // every this many is given a new depth and put back
        float (*newDepth)(int i);
    };
    // In the row with signed zeros just the even i are put back, and for those the depth is -0 or
    // 0. The two compare equal, so the hundred entries have to keep the order in which they are
    // put back.
    const Case cases[] = {
        {"all, (i * 97) mod 1000", 3000, 1, [](int i) { return float((i * 97) % 1000); }},
        {"all, few depths", 300, 1, [](int i) { return float(i % 3); }},
        {"half, signed zeros", 200, 2, [](int i) { return i % 4 == 0 ? -0.0f : (i % 4 == 2 ? 0.0f : 1.0f); }},
        {"a third, extremes", 300, 3,
         [](int i) {
             // Here i is a multiple of 3. As 3 and 10 share no factor, i % 10 still reaches all
             // ten depths.
             const float v[] = {-INFINITY, INFINITY, 1e30f, -1e30f, -2.5f, 2.5f, 0.0f, -1.0f, 1e-30f, -1e-30f};
             return v[i % 10];
         }},
        {"63 entries", 63, 1, [](int i) { return float(-(i % 5)); }},
        {"64 entries", 64, 1, [](int i) { return float(-(i % 5)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each instance has a twin in a list of its own, put back one by one.
        InstanceList other;
        std::vector<CInstance*> mine, theirs;
        for (int i = 0; i < c.count; i++) {
            // Starting depths run from -8 to 8 with many repeats, so both lists begin with runs of
            // equal depth.
            const float depth = float((i * 31) % 17) - 8;
            mine.push_back(room->CreateInstanceAtDepth(0, 0, depth, 0));
            // Creating the twin files it in the room, so it is taken out again before it joins its
            // own list. An instance has one pair of room links and cannot be in two lists at once.
            CInstance* twin = room->CreateInstanceAtDepth(0, 0, depth, 0);
            InstanceList_Unlink(&room->active, twin);
            InstanceList_InsertByDepth(&other, twin);
            theirs.push_back(twin);
        }
        // Put back in an order that is not the list's: from the end.
        std::vector<CInstance*> items;
        for (int i = c.count - 1; i >= 0; i--) {
            if (i % c.every) continue;
            // The room's instance stays linked at its old place with a depth that no longer fits,
            // until the bulk call below. Its twin is unlinked and put back at once, which gives
            // the order to compare with.
            mine[size_t(i)]->depth = theirs[size_t(i)]->depth = c.newDepth(i);
            items.push_back(mine[size_t(i)]);
            InstanceList_Unlink(&other, theirs[size_t(i)]);
            InstanceList_InsertByDepth(&other, theirs[size_t(i)]);
        }
        InstanceList_ReinsertByDepth(&room->active, items.data(), int(items.size()), 0);
        // Twins have different ids, so the lists are compared by each instance's position in its
        // own vector.
        std::vector<int> got, want;
        for (CInstance* i = room->active.head; i; i = i->roomNext)
            got.push_back(int(std::find(mine.begin(), mine.end(), i) - mine.begin()));
        for (CInstance* i = other.head; i; i = i->roomNext)
            want.push_back(int(std::find(theirs.begin(), theirs.end(), i) - theirs.begin()));
        EXPECT_EQ(got, want);
        CheckLinks(room->active);
        // After the bulk call the filed depth must match the new one, or a later insertion would
        // compare with a stale value.
        for (CInstance* i = room->active.head; i; i = i->roomNext) EXPECT_EQ(i->sortedDepth, i->depth);
        // The next case starts from an empty room.
        for (CInstance* i : theirs) {
            // The local list does not own the twins. They go back to the room so that its sweep
            // can delete them together with the others.
            InstanceList_Unlink(&other, i);
            InstanceList_InsertByDepth(&room->active, i);
        }
        for (CInstance* i = room->active.head; i; i = i->roomNext) {
            // The flag and the counter belong together: one marks the instance, the other says how
            // many are waiting for the sweep, which sets it back to 0.
            i->flags |= INSTANCE_DESTROYED;
            Run_DestroyedCount++;
        }
        room->RemoveDeadInstances();
        ASSERT_EQ(room->active.count, 0);
    }
}

TEST_F(RoomTest, CreatedInstancesTakeIdsAndObjectDefaults) {
    // The counter is advanced before an id is handed out, so the first id after 100500 is 100501.
    Instance_SetNextId(100500);
    CInstance* a = room->CreateInstance(3, 4, 1);
    EXPECT_EQ(a->id, 100501);
    EXPECT_EQ(a->depth, 10);
    EXPECT_EQ(a->xstart, 3);
    EXPECT_EQ(a->ystart, 4);
    EXPECT_TRUE(a->flags & INSTANCE_VISIBLE);
    EXPECT_EQ(a->creationStamp, g_EventPassCounter);
    EXPECT_EQ(Object_Get(1)->instances.count, 1);
    ASSERT_NE(a->m_prototype, nullptr);
    EXPECT_STREQ(a->m_prototype->m_className, "[[Instance]]");
    EXPECT_EQ(room->CreateInstance(0, 0, 0)->m_prototype, a->m_prototype); // one shared prototype
    EXPECT_EQ(a->m_kind, OBJECT_KIND_INSTANCE);
}

TEST_F(RoomTest, DeadInstancesAreSweptAfterThePhase) {
    std::vector<CInstance*> all;
    for (int i = 0; i < 6; i++) all.push_back(room->CreateInstanceAtDepth(0, 0, float(i % 3), 0));
    // The ids are saved here because the sweep deletes these two instances; their pointers must
    // not be used afterwards.
    const int gone1 = all[0]->id, gone2 = all[4]->id;
    for (CInstance* i : {all[0], all[4]}) {
        i->flags |= INSTANCE_DESTROYED;
        Run_DestroyedCount++;
    }
    EXPECT_EQ(room->active.count, 6); // still linked until the sweep
    room->RemoveDeadInstances();
    EXPECT_EQ(room->active.count, 4);
    CheckLinks(room->active);
    EXPECT_EQ(Instance_FindById(gone1), nullptr);
    EXPECT_EQ(Instance_FindById(gone2), nullptr);
    // The sweep takes the dead off their object's list and out of the id table as well as off the
    // room's list.
    EXPECT_EQ(Object_Get(0)->instances.count, 4);
    EXPECT_EQ(Run_DestroyedCount, 0);
}

TEST_F(RoomTest, ManyDeathsRebuildTheTreeFewKeepIt) {
    // The two counts lie on either side of the limit at which rebuilding replaces removing entries
    // from the tree.
    for (int n : {10, 300}) {
        // Starts each round with a new tree, so that a stray left over from the round before is
        // not counted.
        CollisionTree_Reset();
        FileStray();
        for (int i = 0; i < n; i++) {
            room->CreateInstance(0, 0, 0)->flags |= INSTANCE_DESTROYED;
            Run_DestroyedCount++;
        }
        room->RemoveDeadInstances();
        EXPECT_EQ(room->active.count, 0);
        // Many: the tree was thrown away and made again (without the stray); few: the same tree, the stray kept.
        EXPECT_EQ(StrayHits(), n > 250 ? 0 : 1) << n;
    }
}

TEST_F(RoomTest, DeactivateAndReactivateInOneStepKeepsTheDepthPlace) {
    CInstance* a = room->CreateInstanceAtDepth(0, 0, 1, 0);
    CInstance* b = room->CreateInstanceAtDepth(0, 0, 2, 0);
    CInstance* c = room->CreateInstanceAtDepth(0, 0, 3, 0);
    // This marks the instance and raises the changed flag, but b stays where it is.
    // UpdateDeactivated does the move between the lists.
    b->SetDeactivated(true);
    EXPECT_TRUE(Run_InstanceListsChanged[0]);
    // Undone before the update, so the net change is nothing: b must end up in the active list
    // once and at its old place.
    b->SetDeactivated(false);
    room->UpdateDeactivated();
    EXPECT_EQ(Ids(room->active), (std::vector<int>{a->id, b->id, c->id}));
    EXPECT_EQ(room->deactivated.count, 0);

    b->SetDeactivated(true);
    room->UpdateDeactivated();
    EXPECT_EQ(Ids(room->active), (std::vector<int>{a->id, c->id}));
    EXPECT_EQ(Ids(room->deactivated), (std::vector<int>{b->id}));
    EXPECT_EQ(Object_Get(0)->instances.count, 2); // off its object's lists while deactivated
    b->SetDeactivated(false);
    room->UpdateDeactivated();
    // On its way back b is filed by depth, 2 between 1 and 3, and not added at the end.
    EXPECT_EQ(Ids(room->active), (std::vector<int>{a->id, b->id, c->id}));
    EXPECT_EQ(Object_Get(0)->instances.count, 3);
    CheckLinks(room->active);
    CheckLinks(room->deactivated);
}

TEST_F(RoomTest, DestroyingAnInstanceDeactivatedInTheSameStepKeepsBothListsWhole) {
    CInstance* a = room->CreateInstanceAtDepth(0, 0, 1, 0);
    CInstance* b = room->CreateInstanceAtDepth(0, 0, 2, 0);
    // Gives the deactivated list a member, so that damage to its head, tail or count would show.
    CInstance* old = room->CreateInstanceAtDepth(0, 0, 3, 0);
    old->SetDeactivated(true);
    room->UpdateDeactivated();
    // a is deactivated and destroyed before the end of the phase: it still sits in the active list.
    a->SetDeactivated(true);
    a->flags |= INSTANCE_DESTROYED;
    Run_DestroyedCount++;
    room->RemoveDeadInstances();
    EXPECT_EQ(Ids(room->active), (std::vector<int>{b->id}));
    EXPECT_EQ(Ids(room->deactivated), (std::vector<int>{old->id}));
    CheckLinks(room->active);
    CheckLinks(room->deactivated);

    // The other way round: reactivated and destroyed while it still sits in the deactivated list.
    old->SetDeactivated(false);
    old->flags |= INSTANCE_DESTROYED;
    Run_DestroyedCount++;
    room->RemoveDeadInstances();
    EXPECT_EQ(Ids(room->active), (std::vector<int>{b->id}));
    EXPECT_EQ(room->deactivated.count, 0);
    CheckLinks(room->active);
    CheckLinks(room->deactivated);
}

TEST_F(RoomTest, RoomStartCreatesInstancesFromRecords) {
    CRoom* tmpl = new CRoom();
    tmpl->CreateEmptyContents();
    tmpl->ownsContents = false;
    auto rec = [](int x, int obj, int id) {
        // The colour word is split: the top byte 0x80 = 128 becomes an alpha of 128 / 255, the
        // lower 24 bits become the blend colour.
        return RoomInstanceRecord{x, 20, obj, id, -1, 2.0f, 1.0f, 0.5f, 3, 0x80FF0000u, 90.0f, -1};
    };
    // Of the four records two give instances. Id 100011 has no object, and 100013 is already taken
    // by the carried instance below.
    tmpl->contents->instances = {rec(10, 0, 100010), rec(11, -1, 100011), rec(12, 1, 100012), rec(13, 0, 100013)};
    tmpl->contents->tiles = {{1, 2, 3, 4, 5, 6, 7, 100, 10000001, 1, 1, 0x40FFFFFFu}};
    // A persistent instance with id 100013 comes along from the previous room.
    auto* carried = new CInstance(0, 0, 100013, 0, true);
    // Has to be in the list before the copy runs, since that is when ids already in use are passed
    // over.
    Run_CarriedInstances.push_back(carried);
    CRoom* live = new CRoom();
    live->CopyFrom(tmpl, true, true);
    EXPECT_EQ(live->createdIds, (std::vector<int32_t>{100010, 100012}));
    CInstance* first = Instance_FindById(100010);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->x, 10);
    EXPECT_EQ(first->image_xscale, 2);
    EXPECT_EQ(first->image_speed, 0.5f);
    EXPECT_EQ(first->image_index, 3);
    EXPECT_EQ(first->image_blend, 0xFF0000u);
    EXPECT_NEAR(first->image_alpha, 128 / 255.0, 1e-6);
    EXPECT_EQ(first->image_angle, 90);
    // A scale of 2 and an angle of 90 each rule out simple drawing, so applying the record has to
    // update this flag too.
    EXPECT_FALSE(first->flags & INSTANCE_SIMPLE_DRAW);
    EXPECT_EQ(Ids(live->active), (std::vector<int>{100010, 100012})); // depth 0 before depth 10
    ASSERT_EQ(live->tiles.size(), 1u);
    EXPECT_EQ(live->tiles[0].depth, 100);
    EXPECT_NEAR(live->tiles[0].alpha, 64 / 255.0, 1e-6);
    EXPECT_EQ(live->contents, tmpl->contents); // shared, not copied
    // Goes before the template, whose contents it shares. The carried instance was not put in the
    // room's list, so the test deletes it itself.
    delete live;
    delete tmpl;
    delete carried;
}

TEST_F(RoomTest, DuplicateCopiesLiveInstancesAndOwnsItsRecords) {
    room->CreateEmptyContents();
    // Records are whole numbers, and the fraction is cut off, not rounded: 5.7 becomes 5. The
    // record does not make a live instance.
    room->AddInstanceRecord(5.7f, 6.2f, 0);
    CInstance* a = room->CreateInstanceAtDepth(1, 2, 3, 0);
    CInstance* d = room->CreateInstanceAtDepth(1, 2, 4, 1);
    // Set by hand so that the copy has a flag to drop. A copy that kept it would claim a place in
    // the tree it does not have.
    a->flags |= INSTANCE_IN_TREE;
    d->SetDeactivated(true);
    // Moves d over before the copy is made, so the duplicate must fill both of its lists.
    room->UpdateDeactivated();
    const int dup = Room_Duplicate(0);
    ASSERT_EQ(dup, 1);
    EXPECT_STREQ(Room_GetName(1), "__newroom1");
    CRoom* copy = Room_Get(1);
    EXPECT_TRUE(copy->ownsContents);
    EXPECT_NE(copy->contents, room->contents);
    ASSERT_EQ(copy->contents->instances.size(), 1u);
    EXPECT_EQ(copy->contents->instances[0].x, 5);
    EXPECT_EQ(copy->active.count, 1);
    EXPECT_EQ(copy->active.head->x, a->x);
    EXPECT_EQ(copy->active.head->object, a->object);
    EXPECT_FALSE(copy->active.head->flags & INSTANCE_IN_TREE); // the copy is not filed in the tree
    EXPECT_EQ(copy->deactivated.count, 1);
    // The copy of a deactivated instance must know it is on no object list, or it would later be
    // taken off lists it never joined.
    EXPECT_TRUE(copy->deactivated.head->flags & INSTANCE_OFF_OBJECT_LISTS);
}

TEST_F(RoomTest, OrderNextAndPrevious) {
    // Position matters here, not the number: room 3 is first and room 4 is last.
    Room_SetOrder({3, 1, 4});
    EXPECT_EQ(Room_Next(3), 1);
    EXPECT_EQ(Room_Next(1), 4);
    EXPECT_EQ(Room_Previous(4), 1);
    EXPECT_EQ(Room_Previous(1), 3);
    EXPECT_EQ(Room_Next(9), 1); // not in the order: the entry at position 1
    // Room 4 is last, so there is nothing after it, yet the answer is the entry at position 1, the
    // same as for a room that is not found.
    EXPECT_EQ(Room_Next(4), 1);
    EXPECT_EQ(Room_Previous(3), 1); // the entry at count - 2
    EXPECT_EQ(Room_First(), 3);
    EXPECT_EQ(Room_Last(), 4);
    // With one entry neither position 1 nor count - 2 exists, so both answers are -1.
    Room_SetOrder({3});
    EXPECT_EQ(Room_Next(3), -1);
    EXPECT_EQ(Room_Previous(3), -1);
}

TEST_F(RoomTest, AddedRoomsAreNamedByIndex) {
    // With the fixture's own room this makes five, indices 0 to 4, so the next one gets index 5
    // and a name to match.
    for (int i = 0; i < 4; i++) Room_Add();
    EXPECT_EQ(Room_Count(), 5);
    EXPECT_EQ(Room_Add(), 5);
    EXPECT_STREQ(Room_GetName(5), "__newroom5");
    EXPECT_EQ(Room_Get(5)->speed, 30);
    EXPECT_STREQ(Room_GetName(99), "<undefined>");
    EXPECT_EQ(Room_FindByName("__newroom5"), 5);
}

TEST_F(RoomTest, TilesSortByDepthKeepingEqualDepthOrder) {
    for (int i = 0; i < 6; i++) {
        RoomTile t{};
        // Gives depths 0, 1, 2, 0, 1, 2. Tiles are sorted from the largest depth down, the reverse
        // of the instance list, with ids rising inside a depth.
        t.depth = float((i * 7) % 3);
        t.id = i;
        room->tiles.push_back(t);
    }
    room->SortTiles();
    std::vector<int> ids;
    for (const RoomTile& t : room->tiles) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<int>{2, 5, 1, 4, 0, 3})); // depths 2,2,1,1,0,0
}

TEST_F(RoomTest, ResetAppliesTheDefaults) {
    // Values that differ from the defaults, so that a field Reset forgot would be noticed.
    room->width = 7;
    room->views[3].borderX = 1;
    room->CreateInstance(0, 0, 0);
    room->Reset();
    EXPECT_EQ(room->width, 640);
    EXPECT_EQ(room->colour, 0xC0C0C0u);
    EXPECT_EQ(room->views[3].borderX, 32);
    EXPECT_EQ(room->views[3].hspeed, -1);
    EXPECT_TRUE(room->backgrounds[0].htiled);
    EXPECT_EQ(room->active.count, 0);
    // Reset does more than empty the list: the instance is also gone from the table of ids.
    EXPECT_EQ(InstanceTable_Count(), 0);
}

// A ROOM payload holding one room of the given layout.
std::vector<uint8_t> BuildRoom(int version, uint32_t flags, uint32_t* at, uint32_t* size) {
    // As with the objects, what is pointed to is written first and the entry last, because it
    // holds the offsets of the lists. The payload at the end is the list of room offsets.
    ImageBuilder b;
    const uint32_t name = b.Str("rm_first"), caption = b.Str("The Caption");
    const uint32_t bg = b.Here();
    // Ten words for one background. The -16 is its x, the -1 its vertical speed, and the closing 1
    // asks for stretching.
    for (uint32_t v : {1u, 0u, 2u, uint32_t(-16), 8u, 1u, 0u, 3u, uint32_t(-1), 1u}) b.U32(v);
    const uint32_t bgList = b.List({bg});
    const uint32_t view = b.Here();
    for (int32_t v : {1, 10, 20, 320, 240, 0, 0, 640, 480, 64, 48, 5, 6, 1}) b.S32(v);
    const uint32_t viewList = b.List({view});
    const uint32_t inst = b.Here();
    b.S32(40);
    b.S32(50);
    b.S32(1);
    b.S32(100007);
    b.S32(-1);
    b.F32(1);
    b.F32(1);
    b.F32(1);
    b.S32(0);
    b.U32(0xFFFFFFFFu);
    b.F32(0);
    b.S32(-1);
    const uint32_t instList = b.List({inst});
    const uint32_t tileList = b.List({});
    const uint32_t entry = b.Here();
    b.U32(name);
    b.U32(caption);
    b.U32(800);
    b.U32(600);
    b.U32(60);
    b.U32(1);
    b.U32(0x112233);
    b.U32(0);
    b.S32(-1);
    b.U32(flags);
    b.U32(bgList);
    b.U32(viewList);
    b.U32(instList);
    b.U32(tileList);
    // The physics fields are present from version 6 on and close the entry.
    if (version >= 6) {
        b.U32(1);
        for (int i = 0; i < 4; i++) b.U32(0);
        b.F32(0);
        b.F32(9.8f);
        b.F32(0.1f);
        // The upper 16 bits of the flags hold a number that decides how long the entry is: 2 adds
        // one word and 3 adds another.
        if ((flags >> 16) >= 2) b.U32(0);
        if ((flags >> 16) >= 3) b.U32(0);
    }
    *at = b.Here();
    // Two offsets, the first of them 0, so the written room has index 1.
    b.List({0, entry});
    *size = b.Here() - *at;
    return b.bytes;
}

TEST_F(RoomTest, RoomChunkLayouts) {
    // Version 5 has no physics fields; the other rows carry 1, 2 and 3 in the upper half of the
    // flags. The low three bits vary so that both states of each switch occur.
    const struct {
        int version;
        uint32_t flags;
    } cases[] = {{5, 0x3}, {8, 0x10004}, {15, 0x20001}, {15, 0x30005}};
    for (const auto& c : cases) {
        Room_FreeAll();
        uint32_t at, size;
        auto img = BuildRoom(c.version, c.flags, &at, &size);
        std::string error;
        ASSERT_TRUE(Room_Load(img.data(), uint32_t(img.size()), at, size, c.version, &error)) << error;
        ASSERT_EQ(Room_Count(), 2);
        EXPECT_EQ(Room_Get(0), nullptr); // an offset of 0 leaves the room missing
        CRoom* r = Room_Get(1);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(Room_GetName(1), "rm_first");
        EXPECT_EQ(r->caption, "The Caption");
        EXPECT_EQ(r->width, 800);
        EXPECT_EQ(r->speed, 60);
        EXPECT_TRUE(r->persistent);
        EXPECT_FALSE(r->showColour);
        EXPECT_EQ(r->viewsEnabled, (c.flags & 1) != 0);
        EXPECT_EQ(r->clearDisplayBuffer, (c.flags & 2) != 0);
        // This bit works the other way round: when it is set, the view background is not cleared.
        EXPECT_EQ(r->clearViewBackground, (c.flags & 4) == 0);
        EXPECT_EQ(r->backgrounds[0].x, -16);
        EXPECT_EQ(r->backgrounds[0].vspeed, -1);
        EXPECT_EQ(r->backgrounds[0].xscale, 1); // stretch, but no such background
        EXPECT_EQ(r->views[0].width, 320);
        EXPECT_EQ(r->views[0].borderX, 64);
        EXPECT_EQ(r->views[0].object, 1);
        EXPECT_EQ(r->physicsEnabled, c.version >= 6);
        // The file holds 9.8, but the room keeps whole numbers, so the fraction is cut off and 9
        // remains.
        EXPECT_EQ(r->gravityY, c.version >= 6 ? 9 : 0);
        ASSERT_EQ(r->contents->instances.size(), 1u);
        EXPECT_EQ(r->contents->instances[0].id, 100007);
    }
}

bool Background100x50(int, int* w, int* h) {
    *w = 100;
    *h = 50;
    return true;
}

TEST_F(RoomTest, StretchedBackgroundScalesToTheRoom) {
    // Must be in place before the load, as the scale is worked out while the room is read.
    g_WorldResources.backgroundGetSize = &Background100x50;
    uint32_t at, size;
    auto img = BuildRoom(15, 0, &at, &size);
    Room_FreeAll();
    std::string error;
    ASSERT_TRUE(Room_Load(img.data(), uint32_t(img.size()), at, size, 15, &error)) << error;
    EXPECT_FLOAT_EQ(Room_Get(1)->backgrounds[0].xscale, 8.0f);  // 800 / 100
    EXPECT_FLOAT_EQ(Room_Get(1)->backgrounds[0].yscale, 12.0f); // 600 / 50
}

TEST_F(RoomTest, DamagedRoomChunkIsRefused) {
    uint32_t at, size;
    auto img = BuildRoom(15, 0, &at, &size);
    // Overwrites one word at a time over the image, payload included. A load may still succeed,
    // since a word can be a plain value such as a width; when it fails, the message must start
    // with the chunk name.
    for (uint32_t w = 8; w + 4 <= img.size(); w += 4) {
        auto bad = img;
        const uint32_t v = 0x7FFFFFF0u;
        std::memcpy(&bad[w], &v, 4);
        // Drops the room that the round before may have loaded.
        Room_FreeAll();
        std::string error;
        if (!Room_Load(bad.data(), uint32_t(bad.size()), at, size, 15, &error)) {
            EXPECT_EQ(error.rfind("ROOM: ", 0), 0u) << error;
        }
    }
}

TEST_F(RoomTest, RoomOrderPlaceFollowsTheVersion) {
    const struct {
        int version;
        uint32_t at;
    } cases[] = {{7, 44}, {9, 100}, {10, 104}, {11, 112}, {12, 120}, {13, 124}, {14, 128}, {17, 128}};
    for (const auto& c : cases) {
        // The zeroed header ends 16 bytes after the place of the count, which leaves room for the
        // count and three entries.
        std::vector<uint8_t> header(c.at + 16, 0);
        // A count of 2, then the rooms 5 and 2. Reading at the wrong place would find zeros or
        // take an entry for the count.
        const uint32_t words[3] = {2, 5, 2};
        std::memcpy(&header[c.at], words, 12);
        std::string error;
        ASSERT_TRUE(Room_LoadOrder(header.data(), uint32_t(header.size()), c.version, &error)) << error;
        EXPECT_EQ(Room_Order(), (std::vector<int32_t>{5, 2})) << c.version;
        // As the low byte of the count this makes 200 entries, 800 bytes, far more than the
        // longest header here with its 144.
        header[c.at] = 200; // more entries than the header holds
        EXPECT_FALSE(Room_LoadOrder(header.data(), uint32_t(header.size()), c.version, &error));
    }
}

} // namespace

namespace {

class ObjectDeleteTest : public WorldTest {};

TEST_F(ObjectDeleteTest, InstancesOfADeletedObjectLoseItSafely) {
    MakeObject(0, "base");
    // A child of base, so its instances are also on the list base keeps for its descendants.
    MakeObject(1, "doomed", -1, 0, 0);
    Object_ResolveParents(nullptr);
    auto* room = new CRoom();
    Room_Append(room, "rm");
    Run_Room = room;
    CInstance* a = room->CreateInstance(0, 0, 1);
    CInstance* b = room->CreateInstance(0, 0, 1);
    // Once deactivated, b is off its object's lists. The deletion cannot find it there and still
    // has to clear its object pointer.
    b->SetDeactivated(true);
    room->UpdateDeactivated();
    EXPECT_EQ(Object_Get(0)->allInstances.count, 1);
    EXPECT_TRUE(Object_Delete(1));
    EXPECT_EQ(a->object, nullptr);
    EXPECT_EQ(b->object, nullptr);
    EXPECT_EQ(Object_Get(0)->allInstances.count, 0);
    b->SetDeactivated(false);
    room->UpdateDeactivated(); // reactivation joins no object
    // The sweep now meets an instance without an object and must remove it without touching an
    // object's lists. Of the two, b is left.
    a->flags |= INSTANCE_DESTROYED;
    Run_DestroyedCount++;
    room->RemoveDeadInstances();
    EXPECT_EQ(room->active.count, 1);
}

} // namespace

namespace {

class RoomTreeTest : public WorldTest {};

TEST_F(RoomTreeTest, OnlyTheRunningRoomThrowsTheTreeAway) {
    auto* running = new CRoom();
    Room_Append(running, "running");
    Run_Room = running;
    CollisionTree_Reset();
    FileStray();
    // Adding and duplicating set up rooms that are not running. The tree belongs to the running
    // room, so the stray has to survive both.
    Room_Add();
    EXPECT_EQ(Room_Duplicate(1), 2);
    EXPECT_EQ(StrayHits(), 1);
    g_CollisionTreeKeepAll = true;
    // Resetting the running room drops the tree without making a new one, and it also clears the
    // switch set just above.
    running->Reset();
    EXPECT_EQ(StrayHits(), -1); // thrown away
    EXPECT_FALSE(g_CollisionTreeKeepAll);
}

} // namespace
