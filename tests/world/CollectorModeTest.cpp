// Instances managed by the collector: rooted while in a room, freed by a collection once they have left it.
#include "WorldFixture.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/RefArray.h"

namespace {

class CollectorModeTest : public WorldTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        if (!g_GlobalObject) {
            GC_SetLoadingGameData(true);
            GC_CreateGlobalObjects();
            GC_SetLoadingGameData(false);
        }
        GC_SetThreadedFreeing(GetParam());
        Collect();
        World_UseCollector(true);
        MakeObject(0, "obj");
        room = new CRoom();
        Room_Append(room, "rm");
        Run_Room = room;
    }
    void TearDown() override {
        WorldTest::TearDown(); // the rooms' instances are handed over
        World_UseCollector(false);
        Collect();
        GC_SetThreadedFreeing(true);
    }
    static void Collect() {
        GC_Collect(4);
        GC_WaitForThread();
    }
    CRoom* room = nullptr;
};

TEST_P(CollectorModeTest, LiveInstancesSurviveAndDeadOnesAreFreed) {
    CInstance* keep = room->CreateInstance(1, 2, 0);
    CInstance* gone = room->CreateInstance(3, 4, 0);
    const int keepSlot = keep->m_gcSlot, goneSlot = gone->m_gcSlot;
    ASSERT_GE(keepSlot, 0);
    ASSERT_GE(goneSlot, 0);
    RValue text = RValue_MakeUndefined();
    RValue_CreateString(&text, "still here");
    RValue_Copy(keep->GetOrCreateSlot(100001), &text);
    RValue_Free(&text);

    Collect();
    EXPECT_EQ(GC_SlotObject(keepSlot), keep); // rooted by the room
    EXPECT_EQ(GC_SlotObject(goneSlot), gone);

    gone->flags |= INSTANCE_DESTROYED;
    Run_DestroyedCount++;
    room->RemoveDeadInstances();
    EXPECT_EQ(GC_SlotObject(goneSlot), gone); // handed over, not deleted by the room
    Collect();
    EXPECT_NE(GC_SlotObject(goneSlot), gone);
    EXPECT_EQ(GC_SlotObject(keepSlot), keep);
    EXPECT_STREQ(RValue_StringText(keep->GetOrCreateSlot(100001)), "still here");
    EXPECT_EQ(room->active.count, 1);
}

TEST_P(CollectorModeTest, CarriedPersistentInstanceStaysRooted) {
    CInstance* p = room->CreateInstance(0, 0, 0);
    const int slot = p->m_gcSlot;
    Run_CarriedInstances.push_back(p);
    room->DeleteInstanceKeepObject(p); // leaves the room for the next one, stays a root
    Collect();
    EXPECT_EQ(GC_SlotObject(slot), p);
    EXPECT_EQ(p->object, Object_Get(0));
    room->AddInstance(p);
}

// An instance a subsystem keeps to run scripts on belongs to no room and is no root: every collection step keeps it
// (and what its variables hold) alive until it is released, and then frees it.
TEST_P(CollectorModeTest, InstanceKeptForScriptsSurvivesUntilReleased) {
    auto* kept = new CInstance(0, 0, 0, 0, false);
    ASSERT_GE(kept->m_gcSlot, 0);
    QBObjectBase* held = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    {
        GCProtectScope owner(kept);
        RValue v = RValue_MakeObject(held);
        RValue_Copy(kept->GetOrCreateSlot(100001), &v);
    }
    Instance_KeepForScripts(kept);
    for (int depth : {0, 2, 4}) {
        GC_Collect(depth);
        GC_WaitForThread();
        EXPECT_EQ(GC_SlotObject(kept->m_gcSlot), kept) << depth;
        EXPECT_EQ(GC_SlotObject(held->m_gcSlot), held) << depth;
    }
    Instance_ReleaseForScripts(kept);
    const int slot = kept->m_gcSlot, heldSlot = held->m_gcSlot; // (a deep collection moves objects down the table)
    Collect();
    EXPECT_NE(GC_SlotObject(slot), static_cast<QBObjectBase*>(kept));
    EXPECT_NE(GC_SlotObject(heldSlot), held);
}

INSTANTIATE_TEST_SUITE_P(Freeing, CollectorModeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Threaded" : "MainThread"; });

} // namespace
