// The instance entries of the interpreter's world table.
#include "WorldFixture.h"
#include "vm/VMWorld.h"
#include "world/WorldChunks.h"

namespace {

// Object 1 is a child of object 0 and object 2 stands apart, so selecting 0 should reach instances
// of both 0 and 1.
class WorldVMTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // VM_World is global: it is copied before the install call and put back in TearDown, so
        // other tests see the table they had.
        saved = VM_World;
        World_InstallVMInterface();
        MakeObject(0, "p");
        MakeObject(1, "c", -1, 0, 0);
        MakeObject(2, "other");
        // Runs after all three inserts, because the parent link is looked up by index.
        Object_ResolveParents(nullptr);
        room = new CRoom();
        Room_Append(room, "rm");
        Run_Room = room;
    }
    void TearDown() override {
        VM_World = saved;
        WorldTest::TearDown();
    }
    // The lambda captures nothing and reaches the vector through ctx; ids keep the order in which
    // collect visits the instances.
    static std::vector<int> Collected(int selector, bool* ok) {
        std::vector<int> ids;
        *ok = VM_World.collect(
            selector,
            [](void* ctx, QBObjectBase* o) { static_cast<std::vector<int>*>(ctx)->push_back(VM_World.instanceId(o)); },
            &ids);
        return ids;
    }
    VMWorld saved{};
    CRoom* room = nullptr;
};

// Selector 0 lists object 0's own instance before the child's, whatever their depths. Selector 2
// names a real object whose one instance is deactivated, so it succeeds with an empty list, while
// 9 names no object and fails.
TEST_F(WorldVMTest, CollectSkipsDeadAndDeactivatedInstances) {
    CInstance* a = room->CreateInstanceAtDepth(0, 0, 2, 0);
    CInstance* b = room->CreateInstanceAtDepth(0, 0, 1, 1);
    CInstance* c = room->CreateInstanceAtDepth(0, 0, 0, 0);
    CInstance* d = room->CreateInstanceAtDepth(0, 0, 0, 2);
    // Only the flag bit is set here, with no removal call, so the lookups themselves have to skip
    // c.
    c->flags |= INSTANCE_DESTROYED;
    d->SetDeactivated(true);
    bool ok = false;
    EXPECT_EQ(Collected(0, &ok), (std::vector<int>{a->id, b->id}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(Collected(-3, &ok), (std::vector<int>{b->id, a->id})); // the room's order: depth 1 before 2
    EXPECT_TRUE(Collected(2, &ok).empty());
    EXPECT_TRUE(ok);
    Collected(9, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(VM_World.findInstance(a->id), a);
    EXPECT_EQ(VM_World.findInstance(c->id), nullptr);
    EXPECT_EQ(VM_World.findInstance(d->id), nullptr);
    EXPECT_EQ(VM_World.firstInstance(0), a);
    EXPECT_EQ(VM_World.firstInstance(2), nullptr);
    EXPECT_STREQ(VM_World.objectName(1), "c");
}

TEST_F(WorldVMTest, PendingObjectChangeIsCollectedOnce) {
    CInstance* a = room->CreateInstance(0, 0, 0);
    a->ChangeObject(0); // the same object: it is in the lists and in the waiting list
    bool ok = false;
    EXPECT_EQ(Collected(0, &ok), (std::vector<int>{a->id}));
    // Relinking by hand and then emptying the global waiting list leaves no change pending when
    // the test ends.
    a->RelinkLists();
    Run_ReregisterList.Clear();
}

} // namespace
