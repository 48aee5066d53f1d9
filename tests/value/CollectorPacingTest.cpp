// CollectorPacingTest.cpp: what the collector keeps stays bounded however fast the garbage comes: the slot table while
// a collection spans steps.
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
