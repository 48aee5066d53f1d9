// The collector and the grid, stack, queue and priority storage: held arrays and structs stay alive through their
// structure's proxy, young values stored into old structures pass the write barrier, and clears let them go.
#include <gtest/gtest.h>

#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "ds/DSPriority.h"
#include "ds/DSProxy.h"
#include "ds/DSQueue.h"
#include "ds/DSStack.h"
#include "ds_collector_support.h"
#include "ds_grid_support.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "value/ObjectBase.h"

using dscollector_test::HeldUntilReleased;
using dstest::V;

namespace {

class GridStackCollector : public ::testing::Test {
protected:
    void SetUp() override {
        dstest::RegisterFamilies(); // the pool hooks the proxies walk through
        dscollector_test::EnsureGlobalObjects();
        Collect(4);
    }
    static void Collect(int depth) {
        GC_Collect(depth);
        GC_WaitForThread();
    }
    static bool Alive(QBObjectBase* obj, int slot) { return GC_SlotObject(slot) == obj && obj->m_gcSlot == slot; }
    static QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
};

} // namespace

TEST_F(GridStackCollector, HeldValuesLiveAsLongAsTheirStructureHoldsThem) {
    CDS_Grid g(3, 3);
    HeldUntilReleased([&](const RValue& v) { g.SetUnchecked(2, 2, v); }, [&] { g.Destroy(); }, "grid");
    CDS_Grid g2(2, 2);
    HeldUntilReleased([&](const RValue& v) { g2.RegionOp(DS_GRID_SET, 0, 0, 1, 1, v); }, [&] { g2.Clear(V(0).v); },
                      "grid region");
    CDS_Stack s;
    HeldUntilReleased([&](const RValue& v) { s.Push(v); }, [&] { s.Clear(); }, "stack");
    CDS_Stack s2;
    HeldUntilReleased([&](const RValue& v) { s2.Push(v); },
                      [&] {
                          V out;
                          s2.Pop(&out.v); // the popped value leaves with the caller, who drops it
                      },
                      "popped stack");
    CDS_Queue q;
    HeldUntilReleased(
        [&](const RValue& v) {
            q.Enqueue(v);
            V out;
            q.Dequeue(&out.v); // a consumed slot still holds its copy
        },
        [&] { q.Clear(); }, "queue");
    CDS_Priority p;
    HeldUntilReleased([&](const RValue& v) { p.Add(V(1).v, v); }, [&] { p.Clear(); }, "priority");
}

TEST_F(GridStackCollector, YoungValuesInOldStructuresSurviveAYoungCollection) {
    CDS_Grid g(2, 1);
    CDS_Queue q;
    QBObjectBase* first = NewStruct();
    g.SetUnchecked(0, 0, RValue_MakeObject(first));
    q.Enqueue(RValue_MakeObject(first));
    for (int i = 0; i < 6; ++i) Collect(4);
    ASSERT_GT(g.Proxy()->m_generation, 0);
    ASSERT_GT(q.Proxy()->m_generation, 0);

    QBObjectBase* youngCell = NewStruct();
    const int cellSlot = youngCell->m_gcSlot;
    g.RegionOp(DS_GRID_ADD, 1, 0, 1, 0, RValue_MakeObject(youngCell)); // add of a struct stores a copy
    QBObjectBase* youngQueued = NewStruct();
    const int queuedSlot = youngQueued->m_gcSlot;
    q.Enqueue(RValue_MakeObject(youngQueued));
    Collect(0);
    EXPECT_TRUE(Alive(youngCell, cellSlot)) << "the grid's store passed the write barrier against its proxy";
    EXPECT_TRUE(Alive(youngQueued, queuedSlot)) << "the queue's store passed the write barrier against its proxy";
    Collect(4);
    EXPECT_TRUE(Alive(youngCell, cellSlot));
    EXPECT_TRUE(Alive(first, first->m_gcSlot));
}
