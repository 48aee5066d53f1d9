// CollectorPacingTest.cpp: what waits to be released stays bounded however fast the garbage comes: the slot table while
// a collection spans steps, the main thread's queue of arrays to delete, the objects waiting for a GC thread that
// falls behind, and the arrays held back until the dead objects that may hold them are released.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "ValueTestSupport.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/GCInternal.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

namespace {

QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

void EnsureGlobals() {
    if (g_GlobalObject) return;
    GC_SetLoadingGameData(true);
    GC_CreateGlobalObjects();
    GC_SetLoadingGameData(false);
}

void Collect(int depth) {
    GC_Collect(depth);
    GC_WaitForThread();
}

GCBacklog Backlog() {
    GCBacklog b{};
    GC_GetBacklog(&b);
    return b;
}

// A dead struct holding an array of four numbers: the array is deleted by the main thread once the struct's release
// has lowered its count.
void MakeStructWithArray(double n) {
    QBObjectBase* s = NewStruct();
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 4);
    for (int i = 0; i < 4; ++i) {
        RValue v = RValue_MakeReal(n + i);
        RValue_SetIndexed(&arr, &v, nullptr, i);
    }
    s->AddRValue("a", &arr, 0);
    RValue_Free(&arr);
}

} // namespace

// A collection of generation 0 whose range covers the whole table, marking over several steps: once no free cell is
// left outside the range, new objects take cells inside it (counted as marked) instead of tripling the table, and they
// survive with what is stored into them, also an object moved into one of them from a part of the live chain marking
// has not reached yet.
TEST(CollectorSlots, NewObjectsTakeCellsOfTheRangeOnceNoneIsLeftOutside) {
    EnsureGlobals();
    GC_SetThreadedFreeing(true);
    Collect(4);
    QBObjectBase* holder = NewStruct();
    g_GlobalObject->AddObject("holder", holder, 0);
    // A live chain long enough that a step with no budget marks only part of it.
    QBObjectBase* head = NewStruct();
    g_GlobalObject->AddObject("keep", head, 0);
    std::vector<QBObjectBase*> chain{head};
    const int length = 3000 + 2 * static_cast<int>(GC_MarksPerStep());
    for (int i = 0; i < length; ++i) {
        QBObjectBase* o = NewStruct();
        chain.back()->AddObject("next", o, 0);
        chain.push_back(o);
    }
    // Garbage up to the last cell of the table (no free cell anywhere), then every other one of them given back by
    // its owner: the only free cells are among them, inside generation 0's range.
    std::vector<QBObjectBase*> filler;
    while (GC_LiveCount() < GC_SlotCapacity()) filler.push_back(NewStruct());
    ASSERT_GT(filler.size(), 100u);
    size_t freed = 0;
    for (size_t i = 0; i < filler.size(); i += 2, ++freed) {
        GC_RemoveFromGenerations(filler[i]);
        filler[i]->Free(false);
    }
    GC_SetTimeBudget(0);
    GC_CollectStep(0, GC_CollectionCounter(), false);
    ASSERT_TRUE(GC_InProgress());
    ASSERT_FALSE(g_GC.sweeping);
    const int capacity = GC_SlotCapacity();
    // The end of the chain moves into a new object (its link from the chain cut): the barrier must keep it.
    QBObjectBase* rest = chain[chain.size() - 10];
    QBObjectBase* prev = holder;
    std::vector<QBObjectBase*> made;
    int inside = 0;
    for (size_t i = 0; i < freed / 2; ++i) {
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        o->AddReal("n", static_cast<double>(i), 0);
        if (i == 5) {
            o->AddObject("rest", rest, 0);
            chain[chain.size() - 11]->AddNull("next", 0);
        }
        inside += o->m_gcSlot >= g_GC.collectedLow && o->m_gcSlot < g_GC.collectedHigh;
        made.push_back(o);
        prev = o;
    }
    EXPECT_EQ(GC_SlotCapacity(), capacity);
    EXPECT_EQ(inside, static_cast<int>(made.size()));
    for (int steps = 0; steps < 100000 && GC_InProgress(); ++steps) GC_Collect(-1);
    GC_WaitForThread();
    GC_SetTimeBudget(100);
    Collect(0);
    EXPECT_EQ(GC_SlotCapacity(), capacity);
    ExpectNumberedChain(holder, made);
    for (size_t i = chain.size() - 10; i < chain.size(); ++i)
        EXPECT_EQ(GC_SlotObject(chain[i]->m_gcSlot), chain[i]) << "chain " << i;
    RValue* kept = made[5]->FindSlotByName("rest");
    ASSERT_TRUE(kept && RValue_Kind(kept) == VALUE_OBJECT);
    EXPECT_EQ(kept->pObj, rest);
    for (const char* name : {"holder", "keep"}) g_GlobalObject->AddNull(name, 0);
    Collect(4);
}

// Each frame's garbage outruns the share of the budget the main thread spends on deleting what dead objects left it
// (3,000 arrays): the queue is worked down to a short one in the step that finds it, however long the game goes on.
TEST(CollectorBacklog, TheMainThreadsQueueStaysShortWhateverTheGarbage) {
    EnsureGlobals();
    GC_SetThreadedFreeing(true);
    Collect(4);
    constexpr int kPerFrame = 3000;
    size_t most = 0;
    for (int frame = 0; frame < 30; ++frame) {
        for (int i = 0; i < kPerFrame; ++i) MakeStructWithArray(i);
        GC_Collect(-1);
        // The thread's batch is finished before the next frame: the next step takes all of it back.
        while (Backlog().threadBusy) std::this_thread::yield();
        most = std::max(most, Backlog().pending);
    }
    Collect(4);
    // At most 1,024 entries are left by a step, besides what the step itself gave back last (a frame's arrays).
    EXPECT_LE(most, 1024u + 2 * kPerFrame);
    EXPECT_EQ(Backlog().pending, 0u);
}

// A GC thread that takes longer to release each frame's garbage (2 ms) than the game takes to make it (1 ms): the dead
// objects waiting for it are handed over within a few frames (the step waits for the thread), so that they do not pile
// up. Arrays given back meanwhile wait only for the batches their collection swept, not for a moment when nothing at
// all waits to be released (which never comes while the garbage goes on).
TEST(CollectorBacklog, AThreadThatFallsBehindIsWaitedForAndHeldArraysGo) {
    EnsureGlobals();
    GC_SetThreadedFreeing(true);
    Collect(4);
    constexpr int kPerFrame = 200;
    size_t mostSwept = 0, mostHeld = 0;
    for (int frame = 0; frame < 80; ++frame) {
        new SlowReleaseObject();
        for (int i = 0; i < kPerFrame; ++i) MakeStructWithArray(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the rest of the frame
        GC_Collect(-1);
        const GCBacklog b = Backlog();
        mostSwept = std::max(mostSwept, b.swept);
        mostHeld = std::max(mostHeld, b.held);
    }
    Collect(4);
    const GCBacklog after = Backlog();
    EXPECT_EQ(after.swept, 0u);
    EXPECT_EQ(after.held, 0u);
    EXPECT_EQ(after.pending, 0u);
    // A frame's garbage is a struct and an array for each of kPerFrame, and the slow object.
    constexpr size_t kFrameObjects = 2 * kPerFrame + 1;
    EXPECT_LE(mostSwept, 6 * kFrameObjects);
    EXPECT_LE(mostHeld, 16u * kPerFrame);
}
