// CollectorLongRunTest.cpp: a long run of frames that make and drop small structs, with the collector stepping once
// a frame as the frame loop does: live objects, the slot table and heap memory must level off instead of growing.
//
// Each frame makes a batch of structs that reference each other and carry a number, some a string and some an
// array; one struct of each frame replaces an entry of a 64-entry ring held by the global object, so the ring's
// members age into the older generations before they are dropped too. The release build runs 10 million structs;
// the sanitizer build runs a shorter game.
#include "ValueTestSupport.h"
#include "foundation/MemoryManager.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

#include <algorithm>
#include <cstdint>

namespace {

#ifdef QV_SANITIZE
constexpr int64_t kTotalStructs = 600000;
#else
constexpr int64_t kTotalStructs = 10000000;
#endif
constexpr int kPerFrame = 2000;
constexpr int kRing = 16;
constexpr int kFirstSecond = 60; // frames

QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

struct Usage {
    int live = 0;
    int slotCapacity = 0;
    int64_t heapBytes = 0;
    void Peak(const Usage& u) {
        live = std::max(live, u.live);
        slotCapacity = std::max(slotCapacity, u.slotCapacity);
        heapBytes = std::max(heapBytes, u.heapBytes);
    }
};

Usage Now() {
    Usage u;
    u.live = GC_LiveCount();
    u.slotCapacity = GC_SlotCapacity();
    u.heapBytes = MemoryManager_GetTotals().bytesInUse;
    return u;
}

// One frame of the game: kPerFrame structs, the last one kept in the ring.
void Frame(int frame, QBObjectBase* holder) {
    RValue text = MakeString("a string shared by every eighth struct");
    QBObjectBase* prev = nullptr;
    for (int i = 0; i < kPerFrame; ++i) {
        QBObjectBase* s = NewStruct();
        s->AddReal("x", i, 0);
        if (prev) s->AddObject("prev", prev, 0);
        if (i % 8 == 0) s->AddRValue("name", &text, 0);
        if (i % 16 == 0) {
            RValue a = RValue_MakeUndefined();
            RValue_CreateArray(&a, 3);
            s->AddRValue("list", &a, 0);
            RValue_Free(&a);
        }
        prev = s;
    }
    // The frame's last struct (and through "prev" its whole chain) replaces the ring's oldest entry.
    RValue keep = RValue_MakeObject(prev);
    GCProtectScope protect(holder);
    RValue_SetIndexed(holder->FindSlotByName("ring"), &keep, holder, frame % kRing);
    RValue_Free(&text);
}

} // namespace

// The parameter turns threaded freeing on.
class CollectorLongRun : public ::testing::TestWithParam<bool> {};

TEST_P(CollectorLongRun, MakingAndDroppingStructsHoldsMemoryFlat) {
    if (!g_GlobalObject) {
        GC_SetLoadingGameData(true);
        GC_CreateGlobalObjects();
        GC_SetLoadingGameData(false);
    }
    GC_SetThreadedFreeing(GetParam());
    GC_SetTimeBudget(100);
    QBObjectBase* holder = NewStruct();
    RValue ring = RValue_MakeUndefined();
    RValue_CreateArray(&ring, kRing);
    holder->AddRValue("ring", &ring, 0);
    RValue_Free(&ring);
    g_GlobalObject->AddObject("longrun", holder, 0);
    GC_Collect(4);
    GC_WaitForThread();
    const int liveAtStart = GC_LiveCount();

    const int frames = static_cast<int>(kTotalStructs / kPerFrame);
    // After the first second the run is cut in three: the peak of the last third may not exceed the peak of the
    // first one (give or take a quarter for where a deep collection happens to fall).
    const int third = (frames - kFirstSecond) / 3;
    Usage first, last;
    int collections = 0;
    for (int f = 0; f < frames; ++f) {
        Frame(f, holder);
        const int before = GC_CollectionCounter();
        GC_Collect(-1); // the end of the frame step
        // The rest of the frame: the runner sleeps until the next one while the GC thread releases what the sweep
        // handed it. Frames here follow each other at once, so wait for the thread as that sleep would.
        GC_WaitForThread();
        collections += GC_CollectionCounter() - before;
        if (f >= kFirstSecond && f < kFirstSecond + third) first.Peak(Now());
        if (f >= frames - third) last.Peak(Now());
    }
    // The ring keeps kRing chains of kPerFrame structs (plus their arrays); everything else is garbage, of which a
    // collection may leave what was made while it marked.
    const int retained = kRing * (kPerFrame + kPerFrame / 16 + 1);
    EXPECT_GT(collections, frames / 20);
    EXPECT_LT(last.live, liveAtStart + 4 * retained);
    EXPECT_LE(last.live, first.live + first.live / 4) << "first third " << first.live;
    EXPECT_LE(last.slotCapacity, first.slotCapacity + first.slotCapacity / 4) << "first third " << first.slotCapacity;
    EXPECT_LE(last.heapBytes, first.heapBytes + first.heapBytes / 4) << "first third " << first.heapBytes;

    // Dropping the ring frees everything the game made.
    g_GlobalObject->AddNull("longrun", 0);
    GC_CollectNow();
    EXPECT_EQ(GC_LiveCount(), liveAtStart - 2); // the holder and its ring array went too
    GC_SetThreadedFreeing(true);
}

INSTANTIATE_TEST_SUITE_P(Freeing, CollectorLongRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "GCThread" : "MainThread"; });
