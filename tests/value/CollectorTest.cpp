// CollectorTest.cpp: the write barrier, collections (marking, sweep, finalisers, promotion, time slicing) and weak
// references, on the main-thread path and with the GC thread.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ValueTestSupport.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/GCInternal.h"
#include "value/ObjectBase.h"
#include "value/ObjectContainer.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"
#include "value/WeakRef.h"

namespace {

int s_disposeCalls = 0;
bool s_saveSelf = false;
bool s_throwInDispose = false;

QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

// A chain of structs this long takes more than one time-sliced step to mark with a budget of 0: a step marks at
// least the paced minimum, which earlier allocation (other tests) may have raised.
int SlicedChainLength() { return 3000 + 2 * static_cast<int>(GC_MarksPerStep()); }

void Dispose(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    ++s_disposeCalls;
    if (s_saveSelf) g_GlobalObject->AddObject("saved", self, 0);
    *result = RValue_MakeUndefined();
    if (s_throwInDispose) throw std::runtime_error("dispose failed");
}

// The global object and the root container exist (made while "loading", so in generation 4); each test starts with
// the garbage of earlier tests collected. The parameter turns threaded freeing on.
class Collection : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!g_GlobalObject) {
            GC_SetLoadingGameData(true);
            GC_CreateGlobalObjects();
            GC_SetLoadingGameData(false);
        }
        GC_SetThreadedFreeing(GetParam());
        Collect(4);
        s_disposeCalls = 0;
        s_saveSelf = false;
        s_throwInDispose = false;
        g_GCObjectSemantics = true;
    }
    void TearDown() override {
        for (const char* n : {"keep", "saved", "holder", "fn"}) g_GlobalObject->AddNull(n, 0);
        Collect(4);
        GC_SetThreadedFreeing(true);
        g_GCObjectSemantics = false;
    }
    // One complete collection of generations 0..depth, the thread's work finished.
    static void Collect(int depth) {
        GC_Collect(depth);
        GC_WaitForThread();
    }
    static bool Alive(QBObjectBase* obj, int slot) { return GC_SlotObject(slot) == obj && obj->m_gcSlot == slot; }

    // A plain struct whose "dispose" is a native function object (kept alive by the global "fn").
    static QBObjectBase* NewDisposable() {
        auto* fn = new CScriptRef(0, VALUE_UNSET);
        fn->m_native = Dispose;
        g_GlobalObject->AddObject("fn", fn, 0);
        QBObjectBase* obj = NewStruct();
        obj->AddObject("dispose", fn, 0);
        return obj;
    }
};

} // namespace

TEST_P(Collection, UnreachableObjectsAreFreedAndReachableOnesKept) {
    QBObjectBase* kept = NewStruct();
    QBObjectBase* child = NewStruct();
    QBObjectBase* garbage = NewStruct();
    kept->AddObject("child", child, 0);
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 2);
    kept->AddRValue("list", &arr, 0);
    RValue_Free(&arr);
    g_GlobalObject->AddObject("keep", kept, 0);
    const int keptSlot = kept->m_gcSlot, childSlot = child->m_gcSlot, garbageSlot = garbage->m_gcSlot;
    const int live = GC_LiveCount();
    Collect(0);
    EXPECT_TRUE(Alive(kept, keptSlot));
    EXPECT_TRUE(Alive(child, childSlot));
    EXPECT_EQ(GC_SlotObject(garbageSlot), nullptr);
    EXPECT_EQ(GC_LiveCount(), live - 1);
    // Unlinked, the objects are found dead by the next collection deep enough to look past the old generation's
    // remembered entries.
    g_GlobalObject->AddNull("keep", 0);
    Collect(2);
    EXPECT_EQ(GC_LiveCount(), live - 4); // kept, child and the array went too (slots may be compacted now)
}

TEST_P(Collection, DisposeRunsOnceAndTheObjectSurvivesOneMoreCollection) {
    QBObjectBase* obj = NewDisposable();
    const int slot = obj->m_gcSlot;
    Collect(0);
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_TRUE(Alive(obj, slot));
    EXPECT_TRUE(obj->m_flags & OBJECT_FLAG_DISPOSED);
    Collect(0);
    EXPECT_EQ(s_disposeCalls, 1); // not again
    EXPECT_EQ(GC_SlotObject(slot), nullptr);
}

// A finaliser that throws does not cut the collection short: every other finaliser still runs, the garbage is
// swept, the collection ends, and the first error reaches the caller afterwards.
TEST_P(Collection, AThrowingDisposeStillFinishesTheCollection) {
    QBObjectBase* a = NewDisposable();
    QBObjectBase* b = NewDisposable();
    QBObjectBase* garbage = NewStruct();
    const int garbageSlot = garbage->m_gcSlot;
    s_throwInDispose = true;
    EXPECT_THROW(Collect(0), std::runtime_error);
    s_throwInDispose = false;
    GC_WaitForThread();
    EXPECT_EQ(s_disposeCalls, 2);
    EXPECT_FALSE(g_GCMarking);
    EXPECT_EQ(GC_SlotObject(garbageSlot), nullptr);
    EXPECT_TRUE(a->m_flags & OBJECT_FLAG_DISPOSED);
    EXPECT_TRUE(b->m_flags & OBJECT_FLAG_DISPOSED);
    Collect(0); // the next collection frees both without a second dispose and without raising anything
    EXPECT_EQ(s_disposeCalls, 2);
}

// A finaliser that stores its object makes it reachable again: it must not be freed or recycled under that
// reference, and it gets "dispose" again when it dies once more.
TEST_P(Collection, DisposeThatStoresSelfKeepsAValidObject) {
    QBObjectBase* obj = NewDisposable();
    QBObjectBase* child = NewStruct();
    obj->AddObject("child", child, 0);
    const int slot = obj->m_gcSlot, childSlot = child->m_gcSlot;
    s_saveSelf = true;
    Collect(0);
    ASSERT_EQ(s_disposeCalls, 1);
    RValue* saved = g_GlobalObject->FindSlotByName("saved");
    ASSERT_EQ(saved->pObj, obj);
    for (int i = 0; i < 3; ++i) Collect(i); // reachable now: kept, and so is what it references
    EXPECT_TRUE(obj->m_gcSlot >= 0 && GC_SlotObject(obj->m_gcSlot) == obj);
    EXPECT_TRUE(child->m_gcSlot >= 0 && GC_SlotObject(child->m_gcSlot) == child);
    EXPECT_EQ(obj->FindSlotByName("child")->pObj, child);
    EXPECT_FALSE(obj->m_flags & OBJECT_FLAG_DISPOSED); // marking cleared it
    (void)slot;
    (void)childSlot;
    s_saveSelf = false;
    g_GlobalObject->AddNull("saved", 0);
    Collect(4);
    EXPECT_EQ(s_disposeCalls, 2);
}

TEST_P(Collection, WeakReferencesLoseDeadTargetsAndDieWithoutLeaking) {
    QBObjectBase* target = NewStruct();
    auto* ref = new CWeakRef();
    ref->SetTarget(target);
    g_GlobalObject->AddObject("holder", ref, 0);
    Collect(0);
    EXPECT_EQ(ref->Target(), nullptr);
    const int live = GC_LiveCount();
    g_GlobalObject->AddNull("holder", 0);
    Collect(4);
    // The reference and its "ref" accessor object are gone, deleted: the leak checker sees no record left.
    EXPECT_EQ(GC_LiveCount(), live - 2);
}

// A weak reference and its target found dead by the same sweep, in either slot order.
TEST_P(Collection, WeakReferenceAndTargetDyingTogether) {
    Object_StructPrototype(); // made once and kept: not part of what is counted
    for (int order = 0; order < 2; ++order) {
        const int live = GC_LiveCount();
        QBObjectBase* first = NewStruct();
        auto* ref = new CWeakRef();
        QBObjectBase* target = order == 0 ? first : NewStruct();
        ref->SetTarget(target);
        Collect(0);
        EXPECT_EQ(GC_LiveCount(), live);
    }
}

TEST_P(Collection, DepthTwoPromotesSurvivorsShallowerDepthsDoNot) {
    QBObjectBase* obj = NewStruct();
    g_GlobalObject->AddObject("keep", obj, 0);
    ASSERT_EQ(obj->m_generation, 0);
    Collect(0);
    Collect(1);
    EXPECT_EQ(obj->m_generation, 0);
    Collect(2);
    EXPECT_EQ(obj->m_generation, 1);
    EXPECT_EQ(GC_SlotObject(obj->m_gcSlot), obj); // compaction kept the table consistent
    Collect(4);
    EXPECT_EQ(obj->m_generation, 2);
    EXPECT_EQ(GC_SlotObject(obj->m_gcSlot), obj);
}

TEST_P(Collection, DisabledCollectorFreesNothing) {
    QBObjectBase* garbage = NewStruct();
    const int slot = garbage->m_gcSlot;
    g_GCEnabled = false;
    GC_Collect(4);
    GC_CollectNow();
    g_GCEnabled = true;
    EXPECT_TRUE(Alive(garbage, slot));
}

TEST_P(Collection, FullRequestCollectsDepthThreeCompletelyAbandoningASlicedOne) {
    std::vector<QBObjectBase*> chain;
    QBObjectBase* head = NewStruct();
    g_GlobalObject->AddObject("keep", head, 0);
    QBObjectBase* prev = head;
    for (int i = 0; i < SlicedChainLength(); ++i) { // more than one time-sliced step marks
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    GC_SetTimeBudget(0);
    GC_Collect(-1);
    EXPECT_TRUE(GC_InProgress()); // out of budget: marking continues next frame
    GC_RequestFullCollection();
    GC_Collect(-1);
    GC_WaitForThread();
    EXPECT_FALSE(GC_InProgress());
    GCStats stats;
    GC_GetStats(&stats);
    EXPECT_EQ(stats.depth, 3);
    EXPECT_EQ(GC_SlotObject(prev->m_gcSlot), prev); // the far end of the chain survived
    GC_SetTimeBudget(100);
}

TEST_P(Collection, SlicedCollectionFinishesOverSeveralSteps) {
    QBObjectBase* head = NewStruct();
    g_GlobalObject->AddObject("keep", head, 0);
    QBObjectBase* prev = head;
    for (int i = 0; i < SlicedChainLength(); ++i) { // more than one time-sliced step marks
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    NewStruct(); // garbage
    const int live = GC_LiveCount();
    GC_SetTimeBudget(0);
    int steps = 0;
    do {
        GC_Collect(-1);
        ++steps;
        // Stores while marking: the barrier greys what goes into a marked or outside container.
        if (steps == 1) g_GlobalObject->AddObject("holder", NewStruct(), 0);
    } while (GC_InProgress() && steps < 100000);
    GC_WaitForThread();
    GC_SetTimeBudget(100);
    EXPECT_GT(steps, 1);
    EXPECT_EQ(GC_SlotObject(prev->m_gcSlot), prev);
    EXPECT_EQ(GC_LiveCount(), live); // the garbage went, the object stored during marking came
    QBObjectBase* late = g_GlobalObject->FindSlotByName("holder")->pObj;
    EXPECT_EQ(GC_SlotObject(late->m_gcSlot), late);
}

// An object that a sliced step has already marked may be deleted by its owner before the collection ends (a
// subsystem's script-running instance at the end of a room): abandoning the collection then must not touch it.
TEST_P(Collection, ObjectDeletedAfterASlicedStepMarkedItIsLeftAlone) {
    auto* owned = new GCObjectContainer();
    g_GlobalObject->AddObject("keep", owned, 0); // its only root: the first object a step marks
    QBObjectBase* prev = NewStruct();
    owned->Add(prev);
    for (int i = 0; i < SlicedChainLength(); ++i) {
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    GC_SetTimeBudget(0);
    GC_Collect(-1);
    GC_SetTimeBudget(100);
    ASSERT_TRUE(GC_InProgress());
    ASSERT_EQ(owned->m_markEpoch, g_GCEpoch);
    ASSERT_FALSE(owned->m_flags & OBJECT_FLAG_GREY);
    g_GlobalObject->AddNull("keep", 0);
    delete owned;
    const int last = prev->m_gcSlot;
    Collect(4); // abandons the sliced collection, then frees the chain
    EXPECT_NE(GC_SlotObject(last), prev);
}

TEST_P(Collection, ArraysAndStringsOfDeadObjectsAreReleased) {
    RValue shared = MakeString("shared by a dead object");
    QBObjectBase* dead = NewStruct();
    dead->AddRValue("s", &shared, 0);
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 1);
    RValue_SetIndexed(&arr, &shared, nullptr, 0);
    dead->AddRValue("a", &arr, 0);
    RValue_Free(&arr);
    ASSERT_EQ(shared.pRefString->count, 3);
    Collect(0);
    EXPECT_EQ(shared.pRefString->count, 1);
    RValue_Free(&shared);
}

// Every store that can make an old object point to a new one must keep the new one alive through collections of
// the young generations alone, which only see the old object through the remembered sets the barrier fills.
TEST_P(Collection, EveryBarrieredStoreKeepsTheYoungObjectAlive) {
    QBObjectBase* old = NewStruct();
    RValue list = RValue_MakeUndefined();
    RValue_CreateArray(&list, 4);
    old->AddRValue("list", &list, 0);
    RValue_Free(&list);
    old->AddReal("plain", 1, 0);
    auto* box = new GCObjectContainer();
    old->AddObject("box", box, 0);
    g_GlobalObject->AddObject("keep", old, 0);
    Collect(2);
    Collect(4);
    RefDynamicArrayOfRValue* oldArray = old->FindSlotByName("list")->pArray;
    ASSERT_GE(old->m_generation, 1);
    ASSERT_GE(oldArray->m_generation, 1);
    ASSERT_GE(box->m_generation, 1);

    struct Case {
        const char* name;
        QBObjectBase* (*store)(QBObjectBase* old, RefDynamicArrayOfRValue* oldArray, GCObjectContainer* box);
    };
    const Case cases[] = {
        {"struct into a property",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             QBObjectBase* y = NewStruct();
             o->AddObject("p", y, 0);
             return y;
         }},
        {"array value into a property",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             RValue a = RValue_MakeUndefined();
             QBObjectBase* y = RValue_CreateArray(&a, 1);
             o->AddRValue("p", &a, 0);
             RValue_Free(&a);
             return y;
         }},
        {"struct into an element of an old array",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             QBObjectBase* y = NewStruct();
             RValue v = RValue_MakeObject(y);
             GCProtectScope protect(o);
             RValue_SetIndexed(o->FindSlotByName("list"), &v, o, 2);
             return y;
         }},
        {"element store that turns a property into a new array",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             RValue v = RValue_MakeReal(5);
             GCProtectScope protect(o);
             RValue* cell = o->FindSlotByName("plain");
             RValue_SetIndexed(cell, &v, o, 0);
             return static_cast<QBObjectBase*>(cell->pArray);
         }},
        {"copy on write of a shared array",
         [](QBObjectBase* o, RefDynamicArrayOfRValue* a, GCObjectContainer*) {
             RValue other = RValue_MakeUndefined();
             RValue_Copy(&other, o->FindSlotByName("list")); // a second reference
             const int64_t savedOwner = g_CurrentArrayOwner;
             g_CurrentArrayOwner = a->m_owner + 1; // written by someone else: copied first
             RValue v = RValue_MakeReal(7);
             GCProtectScope protect(o);
             RValue* cell = o->FindSlotByName("list");
             RValue_SetIndexed(cell, &v, o, 0);
             g_CurrentArrayOwner = savedOwner;
             RValue_Free(&other);
             EXPECT_NE(cell->pArray, a);
             return static_cast<QBObjectBase*>(cell->pArray);
         }},
        {"read for writing that makes a variable an array",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             o->AddReal("plain", 1, 0);
             RValue* cell = o->FindSlotByName("plain");
             RValue dest = RValue_MakeUndefined();
             g_LastVariableContainer = o;
             RValue_GetIndexed(&dest, cell, o, 0, true, true);
             g_LastVariableContainer = nullptr;
             return static_cast<QBObjectBase*>(cell->pArray);
         }},
        {"read for writing that makes an element a nested array",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             RValue* cell = o->FindSlotByName("list");
             RValue dest = RValue_MakeUndefined();
             g_LastVariableContainer = o;
             RValue_GetIndexed(&dest, cell, o, 1, true, true);
             g_LastVariableContainer = nullptr;
             return static_cast<QBObjectBase*>(cell->pArray->m_elements[1].pArray);
         }},
        {"accessor property object",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             Object_AddAccessor(o, "acc", false, Dispose, nullptr, 0);
             return o->FindSlotByName("acc")->pObj;
         }},
        {"own slot that starts as a copy of the prototype's value",
         [](QBObjectBase* o, RefDynamicArrayOfRValue*, GCObjectContainer*) {
             QBObjectBase* proto = NewStruct(); // young and dropped again: only the copy keeps the struct
             QBObjectBase* y = NewStruct();
             proto->AddObject("inherited", y, 0);
             QBObjectBase* saved = o->m_prototype;
             o->m_prototype = proto;
             {
                 GCProtectScope protect(o);
                 o->GetSlotForWrite(Code_Variable_GetSlotId("inherited"));
             }
             o->m_prototype = saved;
             EXPECT_EQ(o->FindSlotByName("inherited")->pObj, y);
             return y;
         }},
        {"member of an object container",
         [](QBObjectBase*, RefDynamicArrayOfRValue*, GCObjectContainer* b) {
             QBObjectBase* y = NewStruct();
             b->Add(y);
             return y;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBObjectBase* young = c.store(old, oldArray, box);
        ASSERT_NE(young, nullptr);
        ASSERT_EQ(young->m_generation, 0);
        const int slotBefore = young->m_gcSlot;
        Collect(0);
        Collect(1);
        EXPECT_EQ(young->m_gcSlot, slotBefore);
        EXPECT_EQ(GC_SlotObject(slotBefore), young);
        oldArray = old->FindSlotByName("list")->pArray;
    }
}

// A full collection (the one that ends a run of the game) frees every unreachable object at once, whatever its age,
// even one that an old object once referred to and that is still listed in a remembered set.
TEST_P(Collection, FullCollectionFreesEveryUnreachableObjectAtOnce) {
    const char* names[] = {"keep", "saved", "holder", "fn"};
    QBObjectBase* objs[4];
    for (int i = 0; i < 4; ++i) {
        objs[i] = NewStruct();
        g_GlobalObject->AddObject(names[i], objs[i], 0);
        // Promotion: the first one made ends in generation 3, the next in 2, then 1, the last in 0.
        if (i == 0) Collect(2);
        if (i < 3) Collect(4);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(objs[i]->m_generation, 3 - i) << i;
    const int live = GC_LiveCount();
    for (const char* n : names) g_GlobalObject->AddNull(n, 0);
    GC_CollectNow();
    EXPECT_FALSE(GC_InProgress());
    EXPECT_EQ(GC_LiveCount(), live - 4);
    for (QBObjectBase* o : objs) EXPECT_EQ(o->m_gcSlot, -1);
}

// A store into a container that this collection has already marked must grey the stored object at once: the
// container is not scanned again, so the object would otherwise be swept while referenced.
TEST_P(Collection, StoreIntoAnAlreadyMarkedContainerGreysTheObject) {
    QBObjectBase* container = NewStruct();
    g_GlobalObject->AddObject("keep", container, 0);
    QBObjectBase* prev = container;
    for (int i = 0; i < SlicedChainLength(); ++i) { // more than one time-sliced step marks
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    QBObjectBase* late = NewStruct(); // unreachable when the collection starts
    GC_SetTimeBudget(0);
    GC_CollectStep(0, GC_CollectionCounter(), false); // a sliced collection of generation 0
    ASSERT_TRUE(GC_InProgress());
    ASSERT_EQ(container->m_markEpoch, g_GCEpoch);
    container->AddObject("late", late, 0);
    EXPECT_TRUE((late->m_flags & OBJECT_FLAG_GREY) || late->m_markEpoch == g_GCEpoch);
    const int slot = late->m_gcSlot;
    while (GC_InProgress()) GC_Collect(-1);
    GC_WaitForThread();
    GC_SetTimeBudget(100);
    EXPECT_TRUE(Alive(late, slot));
}

// Without force, marking does not enter generations older than the deepest one being collected.
TEST_P(Collection, GreyingAnOlderGenerationNeedsForce) {
    QBObjectBase* head = NewStruct();
    g_GlobalObject->AddObject("keep", head, 0);
    QBObjectBase* prev = head;
    for (int i = 0; i < SlicedChainLength(); ++i) { // more than one time-sliced step marks
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    // A sliced collection of generations 0 to 1.
    GC_SetTimeBudget(0);
    GC_CollectStep(1, GC_CollectionCounter(), false);
    ASSERT_TRUE(GC_InProgress());
    QBObjectBase* gen3 = NewStruct();
    GC_SetGeneration(gen3, 3);
    GC_MarkObject(gen3, false);
    EXPECT_FALSE(gen3->m_flags & OBJECT_FLAG_GREY);
    GC_MarkObject(gen3, true);
    EXPECT_TRUE(gen3->m_flags & OBJECT_FLAG_GREY);
    GC_ForgetGrey(gen3);
    GC_SetGeneration(gen3, 0);
    while (GC_InProgress()) GC_Collect(-1);
    GC_WaitForThread();
    GC_SetTimeBudget(100);
}

// ---- The sweep spread over steps ----------------------------------------------------------------------------------
// With a budget of 0 a step does the least it must: a kept chain makes marking take more than one step (so no object
// counts as made just before the sweep), and the sweep then takes half the collected range a step. The garbage is
// made first and is twice as long as the chain, so the first half of the range ends inside it.

namespace {
// Steps with the budget at 0 until the sweep has begun; false when the collection ended first.
bool StepUntilSweeping() {
    for (int steps = 0; steps < 100000 && GC_InProgress(); ++steps) {
        GC_Collect(-1);
        if (g_GC.sweeping) return true;
    }
    return false;
}

int GarbageCount() { return 2 * SlicedChainLength(); }

// A chain hung off the global "keep", long enough that marking it takes several steps.
QBObjectBase* KeepChain() {
    QBObjectBase* head = NewStruct();
    g_GlobalObject->AddObject("keep", head, 0);
    QBObjectBase* prev = head;
    for (int i = 0; i < SlicedChainLength(); ++i) {
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    return head;
}

// Starts a sliced collection of generation 0 (no promotion, no compaction) and steps it until its sweep has begun and
// is unfinished.
void SweepHalfDone() {
    GC_SetTimeBudget(0);
    ASSERT_FALSE(GC_InProgress());
    GC_CollectStep(0, GC_CollectionCounter(), false);
    ASSERT_TRUE(GC_InProgress());
    ASSERT_TRUE(StepUntilSweeping());
    ASSERT_TRUE(GC_InProgress());
    ASSERT_GT(g_GC.collectedLow, g_GC.sweepStart); // part of the range is swept, the rest waits for the next step
    ASSERT_LT(g_GC.collectedLow, g_GC.collectedHigh);
}

void FinishSliced() {
    for (int steps = 0; steps < 100000 && GC_InProgress(); ++steps) GC_Collect(-1);
    GC_WaitForThread();
    GC_SetTimeBudget(100);
}
} // namespace

// Objects made while the sweep is half done land behind it (in slots it has freed) and ahead of it (in free cells of
// the range not yet swept, where they must count as marked); stored into a live holder, every one survives this
// collection and the next, with its contents.
TEST_P(Collection, ObjectsStoredIntoALiveHolderDuringASlicedSweepSurvive) {
    std::vector<QBObjectBase*> garbage;
    for (int i = 0; i < GarbageCount(); ++i) garbage.push_back(NewStruct());
    KeepChain();
    // Every fourth cell of the garbage is given back by its owner before the collection: free cells all over the range.
    for (size_t i = 0; i < garbage.size(); i += 4) {
        GC_RemoveFromGenerations(garbage[i]);
        garbage[i]->Free(false);
    }
    SweepHalfDone();
    QBObjectBase* holder = NewStruct();
    g_GlobalObject->AddObject("holder", holder, 0);
    std::vector<QBObjectBase*> made;
    int ahead = 0, behind = 0;
    QBObjectBase* prev = holder;
    while ((ahead < 50 || behind < 50) && made.size() < 20000) {
        QBObjectBase* o = NewStruct();
        o->AddReal("n", static_cast<double>(made.size()), 0);
        prev->AddObject("next", o, 0);
        prev = o;
        made.push_back(o);
        if (o->m_gcSlot >= g_GC.collectedLow && o->m_gcSlot < g_GC.collectedHigh)
            ++ahead;
        else if (o->m_gcSlot >= g_GC.sweepStart && o->m_gcSlot < g_GC.collectedLow)
            ++behind;
    }
    ASSERT_GE(ahead, 50);
    ASSERT_GE(behind, 50);
    FinishSliced();
    Collect(0);
    ExpectNumberedChain(holder, made);
}

// A dead object is out of the slot table at the latest by the end of the step after the one that began the sweep,
// however many objects the game makes between the two steps (those made ahead of the sweep wait for the next
// collection).
TEST_P(Collection, DeadObjectsAreFreedWithinTwoStepsOfTheSweep) {
    std::vector<std::pair<QBObjectBase*, int>> garbage;
    for (int i = 0; i < GarbageCount(); ++i) {
        QBObjectBase* o = NewStruct();
        o->AddReal("x", i, 0);
        garbage.emplace_back(o, o->m_gcSlot);
    }
    KeepChain();
    SweepHalfDone();
    int swept = 0;
    for (const auto& [obj, slot] : garbage) swept += GC_SlotObject(slot) != obj;
    EXPECT_GT(swept, 0);                                // the first step swept some of them
    EXPECT_LT(swept, static_cast<int>(garbage.size())); // and left some
    for (int i = 0; i < 3000; ++i) NewStruct();         // made between the steps
    GC_Collect(-1);
    EXPECT_FALSE(GC_InProgress());
    for (const auto& [obj, slot] : garbage) ASSERT_NE(GC_SlotObject(slot), obj) << "slot " << slot;
    FinishSliced();
}

// A finaliser runs once when the collection is sliced (its object and what it reaches survive that collection);
// the next collection that finds the object unreachable frees it without running the finaliser again.
TEST_P(Collection, DisposeRunsOnceWhenTheSweepIsSliced) {
    QBObjectBase* obj = NewDisposable();
    QBObjectBase* inner = NewStruct();
    obj->AddObject("inner", inner, 0);
    for (int i = 0; i < GarbageCount(); ++i) NewStruct();
    KeepChain();
    SweepHalfDone();
    EXPECT_EQ(s_disposeCalls, 1);
    FinishSliced();
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(GC_SlotObject(obj->m_gcSlot), obj); // its slot may have moved if the collection compacted
    EXPECT_EQ(GC_SlotObject(inner->m_gcSlot), inner);
    EXPECT_TRUE(obj->m_flags & OBJECT_FLAG_DISPOSED);
    const int slot = obj->m_gcSlot, innerSlot = inner->m_gcSlot;
    for (int i = 0; i < GarbageCount(); ++i) NewStruct();
    g_GlobalObject->AddNull("keep", 0);
    KeepChain();
    SweepHalfDone();
    FinishSliced();
    EXPECT_EQ(s_disposeCalls, 1); // not again
    EXPECT_NE(GC_SlotObject(slot), obj);
    EXPECT_NE(GC_SlotObject(innerSlot), inner);
}

// Weak references are settled by the step in which marking ends, whether its first sweep slice covers the whole range
// (so many objects were made since the last step that its quota reaches the range's end) or the sweep goes on over
// later steps (a budget of 0 over a long range): a kept weak reference whose target died reads null, and a weak
// reference that died with its target has left the table with it.
TEST_P(Collection, WeakReferencesAreSettledByTheStepThatEndsMarking) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "first slice sweeps the whole range" : "sweep spread over steps");
        auto* held = new CWeakRef(); // kept, its target dies
        held->SetTarget(NewStruct());
        g_GlobalObject->AddObject("holder", held, 0);
        auto* dead = new CWeakRef(); // dies together with its target
        QBObjectBase* deadTarget = NewStruct();
        dead->SetTarget(deadTarget);
        const int deadSlot = dead->m_gcSlot, deadTargetSlot = deadTarget->m_gcSlot;
        if (whole) {
            const int before = GC_LiveCount();
            while (3 * (GC_LiveCount() - before) < GC_SlotCapacity() + 64) NewStruct();
            ASSERT_FALSE(GC_InProgress());
            do GC_Collect(-1);
            while (GC_InProgress() && !g_GC.sweeping);
            EXPECT_FALSE(GC_InProgress()); // that step's slice swept the whole range
        } else {
            for (int i = 0; i < GarbageCount(); ++i) NewStruct();
            KeepChain();
            SweepHalfDone();
            EXPECT_TRUE(GC_InProgress());
        }
        EXPECT_EQ(held->Target(), nullptr);
        EXPECT_NE(GC_SlotObject(deadSlot), static_cast<QBObjectBase*>(dead));
        EXPECT_NE(GC_SlotObject(deadTargetSlot), deadTarget);
        FinishSliced();
        EXPECT_EQ(held->Target(), nullptr);
        g_GlobalObject->AddNull("keep", 0);
        Collect(4);
    }
}

// A dead struct's property map of the first capacity comes back to the main thread for reuse (with or without the GC
// thread); a struct made with a reused map has only its own properties, and a map grown past the first capacity is
// freed, not kept.
TEST_P(Collection, DeadStructsGiveTheirMapsBackForReuse) {
    QBObjectBase_PurgeFreeLists(); // no map kept from earlier tests
    ASSERT_EQ(SlotMap_FreeCount(), 0);
    constexpr int kDead = 300;
    for (int i = 0; i < kDead; ++i) {
        QBObjectBase* o = NewStruct();
        o->AddReal("a", i, 0);
        o->AddReal("b", -i, 0);
    }
    QBObjectBase* big = NewStruct();
    for (int i = 0; i < 20; ++i) big->AddReal(("p" + std::to_string(i)).c_str(), i, 0);
    ASSERT_GT(big->GetSlotMap()->Capacity(), SLOTMAP_FIRST_CAPACITY);
    Collect(0);
    EXPECT_EQ(SlotMap_FreeCount(), kDead);
    std::vector<QBObjectBase*> made;
    for (int i = 0; i < kDead; ++i) {
        QBObjectBase* o = NewStruct();
        o->AddReal("c", i, 0);
        made.push_back(o);
    }
    EXPECT_EQ(SlotMap_FreeCount(), 0);
    for (int i = 0; i < kDead; ++i) {
        QBObjectBase* o = made[static_cast<size_t>(i)];
        ASSERT_TRUE(o->GetSlotMap());
        EXPECT_EQ(o->GetSlotMap()->count, 1) << "struct " << i;
        EXPECT_FALSE(o->HasOwnProperty("a")) << "struct " << i;
        EXPECT_FALSE(o->HasOwnProperty("b")) << "struct " << i;
        RValue* c = o->FindSlotByName("c");
        ASSERT_TRUE(c && RValue_Kind(c) == VALUE_REAL);
        EXPECT_EQ(c->val, static_cast<double>(i));
    }
    Collect(0);
    EXPECT_EQ(SlotMap_FreeCount(), kDead);
    QBObjectBase_PurgeFreeLists();
    EXPECT_EQ(SlotMap_FreeCount(), 0);
}

namespace {
void NoDeleteHook(QBObjectBase*, RValue*, const char*, bool) {}
int NoDefineHook(QBObjectBase*, const char*, RValue*, bool) { return 0; }
} // namespace

// Dead structs holding the rarely used fields (hooks, pattern blocks, a scope link, a weak reference, all of them)
// release their side record on the main thread's path and on the GC thread's: the weak reference loses its target,
// and the recycled objects come back without a record.
TEST_P(Collection, DeadStructsReleaseTheirSideRecord) {
    QBObjectBase_PurgeFreeLists();
    auto* weak = new CWeakRef();
    g_GlobalObject->AddObject("keep", weak, 0);
    using Setter = void (*)(QBObjectBase*, CWeakRef*);
    const Setter setters[] = {
        [](QBObjectBase* o, CWeakRef*) { o->SetDeleteProperty(NoDeleteHook); },
        [](QBObjectBase* o, CWeakRef*) { o->SetDefineOwnProperty(NoDefineHook); },
        [](QBObjectBase* o, CWeakRef*) { o->SetPattern(std::malloc(40), std::malloc(16)); },
        [](QBObjectBase* o, CWeakRef*) { o->SetScopeLink(g_GlobalObject); },
        [](QBObjectBase* o, CWeakRef* w) { w->SetTarget(o); },
        [](QBObjectBase* o, CWeakRef*) {
            o->SetDeleteProperty(NoDeleteHook);
            o->SetDefineOwnProperty(NoDefineHook);
            o->SetPattern(std::malloc(40), nullptr);
            o->SetScopeLink(g_GlobalObject);
        },
    };
    for (Setter set : setters) {
        QBObjectBase* o = NewStruct();
        o->AddReal("a", 1, 0);
        set(o, weak);
        ASSERT_NE(o->m_extra, nullptr);
    }
    ASSERT_NE(weak->Target(), nullptr);
    Collect(0);
    EXPECT_EQ(weak->Target(), nullptr);
    EXPECT_GE(QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT), static_cast<int>(std::size(setters)));
    int recycled = 0;
    while (QBObjectBase_FreeListCount(OBJECT_KIND_STRUCT) > 0) {
        QBObjectBase* o = NewStruct();
        EXPECT_EQ(o->m_extra, nullptr) << "recycled struct " << recycled;
        EXPECT_EQ(o->GetDeleteProperty(), nullptr);
        EXPECT_EQ(o->GetScopeLink(), nullptr);
        ++recycled;
    }
    EXPECT_GE(recycled, static_cast<int>(std::size(setters)));
}

INSTANTIATE_TEST_SUITE_P(Freeing, Collection, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "GCThread" : "MainThread"; });

TEST(WriteBarrier, OldContainerRemembersYoungObject) {
    QBObjectBase* container = NewStruct();
    GC_SetGeneration(container, 2);
    RValue arr = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&arr, 0);
    ASSERT_EQ(a->m_generation, 0);
    container->AddRValue("a", &arr, 0);
    EXPECT_TRUE(GC_InRememberedSet(0, a));
    EXPECT_TRUE(GC_InRememberedSet(1, container));
    EXPECT_FALSE(GC_InRememberedSet(2, container));
    GC_RemoveFromGenerations(a);
    GC_RemoveFromGeneration(1, container);
    EXPECT_FALSE(GC_InRememberedSet(0, a));
    RValue_Free(&arr);
    GC_SetGeneration(container, 0);
}

TEST(WriteBarrier, YoungContainerRecordsNothing) {
    QBObjectBase* container = NewStruct();
    QBObjectBase* obj = NewStruct();
    const int before = GC_RememberedSetCount(0);
    GC_WriteBarrier(container, obj);
    EXPECT_EQ(GC_RememberedSetCount(0), before);
    GC_WriteBarrier(nullptr, obj);
    GC_WriteBarrier(container, nullptr);
    delete obj;
    delete container;
}

TEST(ObjectSet, InsertFindRemoveAndShrink) {
    ObjectSet* s = ObjectSet_Create(8);
    std::vector<QBObjectBase*> objs;
    for (int i = 0; i < 100; ++i)
        objs.push_back(reinterpret_cast<QBObjectBase*>(static_cast<uintptr_t>(0x1000 + i * 64)));
    for (QBObjectBase* o : objs) ObjectSet_Insert(s, o);
    ObjectSet_Insert(s, objs[5]); // again: no second entry
    EXPECT_EQ(s->count, 100);
    for (QBObjectBase* o : objs) EXPECT_GE(ObjectSet_Find(s, o), 0);
    for (int i = 0; i < 90; ++i) EXPECT_TRUE(ObjectSet_Remove(s, objs[i]));
    EXPECT_FALSE(ObjectSet_Remove(s, objs[0]));
    for (int i = 90; i < 100; ++i) EXPECT_GE(ObjectSet_Find(s, objs[i]), 0) << i;
    ObjectSet_Shrink(s, 16);
    EXPECT_EQ(s->capacity, 16); // smallest power of two >= trunc(10 x 1.6666666) = 16
    for (int i = 90; i < 100; ++i) EXPECT_GE(ObjectSet_Find(s, objs[i]), 0) << i;
    ObjectSet_Destroy(s);
}

TEST(Grey, QueuedObjectIsNotAppendedTwice) {
    QBObjectBase* o = NewStruct();
    GC_MarkObject(o, false);
    EXPECT_TRUE(o->m_flags & OBJECT_FLAG_GREY);
    GC_MarkObject(o, false); // a no-op: already queued
    delete o;                // leaves the grey list with it
    GC_Collect(0);           // starting a collection walks the grey list: no stale entry may remain
    GC_WaitForThread();
}

// The depth rule reads the statistics of the generation just collected; the generation records are restored after.
TEST(CollectorDepth, RuleFromStatistics) {
    GCGeneration saved[GC_GENERATION_COUNT];
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) saved[g] = g_GC.gens[g];
    auto stats = [](int g, int baseMarked, int baseFreed, int lastMarked, int lastFreed, int64_t time, float ratio) {
        GCGeneration& gen = g_GC.gens[g];
        gen.baselineMarked = baseMarked;
        gen.baselineFreed = baseFreed;
        gen.lastMarked = lastMarked;
        gen.lastFreed = lastFreed;
        gen.collectionTime = time;
        gen.baselineRatio = ratio;
    };
    stats(0, 0, 0, 5000, 0, 10000, 1.0f); // no baseline yet
    EXPECT_EQ(GC_ChooseNextDepth(0), 0);
    stats(0, 1000, 0, 150, 0, 400, 1.0f); // small and quick
    EXPECT_EQ(GC_ChooseNextDepth(0), 0);
    stats(0, 1000, 500, 3000, 100, 900, 1.0f); // survivors grew more than twice
    EXPECT_EQ(GC_ChooseNextDepth(0), 1);
    stats(3, 1000, 500, 3000, 100, 900, 1.0f); // would be 4: capped at 3, baseline reset
    EXPECT_EQ(GC_ChooseNextDepth(3), 3);
    EXPECT_EQ(g_GC.gens[3].baselineMarked, 3000);
    stats(1, 1000, 0, 1000, 10, 900, 1.0f); // freeing became unproductive: f = 0.01, f / R < 0.5
    EXPECT_EQ(GC_ChooseNextDepth(1), 2);
    EXPECT_FLOAT_EQ(g_GC.gens[1].baselineRatio, 1.1f);
    stats(1, 1000, 0, 1000, 990, 900, 1.0f); // productive and not slow
    g_GC.gens[0].collectionTime = 800;
    EXPECT_EQ(GC_ChooseNextDepth(1), 0);
    g_GC.gens[0].collectionTime = 100; // generation 1 took more than twice as long as generation 0
    EXPECT_EQ(GC_ChooseNextDepth(1), 2);
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) g_GC.gens[g] = saved[g];
}

TEST(CollectorSlots, NewObjectsAvoidTheRangeBeingCollected) {
    // Objects made while a sliced collection runs take slots outside its range while there are free ones (inside it
    // they must count as marked, or the sweep would mistake them for unmarked garbage).
    std::vector<QBObjectBase*> young;
    for (int i = 0; i < 2000; ++i) young.push_back(NewStruct());
    for (size_t i = 0; i < young.size(); i += 2) GC_ReleaseSlot(young[i]); // free cells inside generation 0's range
    QBObjectBase* anchor = NewStruct();
    if (!g_GlobalObject) {
        GC_SetLoadingGameData(true);
        GC_CreateGlobalObjects();
        GC_SetLoadingGameData(false);
    }
    g_GlobalObject->AddObject("anchor", anchor, 0);
    QBObjectBase* prev = anchor;
    for (int i = 0; i < SlicedChainLength(); ++i) { // more than one time-sliced step marks
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    GC_SetTimeBudget(0);
    ASSERT_FALSE(GC_InProgress());
    GC_CollectStep(0, GC_CollectionCounter(), false); // a sliced collection of generation 0
    ASSERT_TRUE(GC_InProgress());
    QBObjectBase* made = NewStruct();
    EXPECT_TRUE(made->m_gcSlot < g_GC.collectedLow || made->m_gcSlot >= g_GC.collectedHigh);
    g_GlobalObject->AddObject("made", made, 0);
    while (GC_InProgress()) GC_Collect(-1);
    GC_WaitForThread();
    GC_SetTimeBudget(100);
    EXPECT_EQ(GC_SlotObject(made->m_gcSlot), made);
    for (size_t i = 0; i < young.size(); i += 2) delete young[i];
    g_GlobalObject->AddNull("anchor", 0);
    g_GlobalObject->AddNull("made", 0);
}

// An object freed by the main-thread path while a sliced collection still has it queued must leave the grey list:
// the recycled object would otherwise be marked (and kept) as whatever it becomes next.
TEST(Grey, ObjectFreedWhileQueuedLeavesTheGreyList) {
    QBObjectBase* o = NewStruct();
    GC_MarkObject(o, true);
    ASSERT_TRUE(o->m_flags & OBJECT_FLAG_GREY);
    GC_RemoveFromGenerations(o);
    o->Free(false);
    EXPECT_FALSE(o->m_flags & OBJECT_FLAG_GREY);
    for (size_t i = g_GC.greyPos; i < g_GC.grey.size(); ++i) EXPECT_NE(g_GC.grey[i].ptr, o);
    GC_Collect(0);
    GC_WaitForThread();
}

// Purging the free lists deletes recycled objects: none of them may stay behind in a remembered set.
TEST(WriteBarrier, PurgedObjectsLeaveTheRememberedSets) {
    QBObjectBase* container = NewStruct();
    GC_SetGeneration(container, 2);
    QBObjectBase* young = NewStruct();
    container->AddObject("young", young, 0);
    ASSERT_TRUE(GC_InRememberedSet(0, young));
    const int before = GC_RememberedSetCount(0);
    container->AddNull("young", 0);
    young->Free(false); // freed without leaving the generations first
    QBObjectBase_PurgeFreeLists();
    EXPECT_EQ(GC_RememberedSetCount(0), before - 1);
    GC_RemoveFromGeneration(1, container);
    GC_SetGeneration(container, 0);
}

// The sweep's list of dead objects grows a block at a time: appends that cross a block's end keep every pointer and
// the slot of each, runs of consecutive slots merge (objects taken out on the main thread make runs of their own),
// and a list moved to another keeps its blocks and its contents.
TEST(CollectorBatch, AppendsAcrossBlocksKeepEveryObjectAndItsSlot) {
    GCBatch batch;
    std::vector<std::pair<QBObjectBase*, int>> want; // each object with the slot its run gives it
    size_t runs = 0;
    auto fake = [&](size_t i) { return reinterpret_cast<QBObjectBase*>(uintptr_t{0x10000} + i * 64); };
    auto append = [&](int slot, int count, bool newRun) {
        std::vector<QBObjectBase*> objs;
        for (int i = 0; i < count; ++i) {
            objs.push_back(fake(want.size()));
            want.emplace_back(objs.back(), slot < 0 ? -1 : slot + i);
        }
        batch.Reserve(batch.size + 32);
        batch.Append(objs.data(), slot, count);
        runs += newRun;
    };
    // Words of 32 at consecutive slots: one run over more than a block.
    const int words = static_cast<int>(GCBatch::kBlock / 32) + 40;
    for (int w = 0; w < words; ++w) append(1000 + 32 * w, 32, w == 0);
    // Objects taken out on the main thread, then a gap in the slots, then single objects at consecutive slots.
    QBObjectBase* mainSwept = fake(want.size());
    batch.Push(mainSwept, -1);
    want.emplace_back(mainSwept, -1);
    ++runs;
    append(-1, 5, false);
    append(50, 20, true);
    append(70, 1, false);
    append(90, 3, true);
    // Odd counts until the list crosses the second block's end in the middle of an append.
    int slot = 200000;
    bool first = true;
    while (batch.size < 2 * GCBatch::kBlock + 64) {
        append(slot, 7, first);
        first = false;
        slot += 7;
    }
    ASSERT_EQ(batch.size, want.size());
    EXPECT_EQ(batch.runCount, runs);
    EXPECT_GE(batch.capacity(), batch.size);
    auto check = [&](const GCBatch& b) {
        size_t seen = 0;
        for (size_t r = 0; r < b.runCount; ++r) {
            const GCBatchRun& run = b.Run(r);
            ASSERT_EQ(static_cast<size_t>(run.first), seen) << "run " << r;
            for (int i = 0; i < run.count; ++i, ++seen) {
                ASSERT_EQ(b.Object(seen), want[seen].first) << "object " << seen;
                ASSERT_EQ(run.slot < 0 ? -1 : run.slot + i, want[seen].second) << "object " << seen;
            }
        }
        EXPECT_EQ(seen, want.size());
    };
    check(batch);
    const size_t capacity = batch.capacity();
    GCBatch moved = std::move(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.capacity(), 0u);
    EXPECT_EQ(moved.capacity(), capacity);
    check(moved);
    std::swap(batch, moved); // as the collector hands a list to the GC thread
    check(batch);
    batch.clear();
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.capacity(), capacity); // a cleared list keeps its blocks
}
