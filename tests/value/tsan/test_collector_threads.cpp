// The collector and its "GC Thread" under ThreadSanitizer: frame after frame of garbage (structs with fresh strings,
// arrays holding strings and structs, weak references) collected by the per-frame step, sometimes deeper, while the
// thread releases the dead objects' contents and the main thread goes on allocating, keeping values in a ring and
// reading them back; and the same with a thread that falls behind, which the step then waits for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "value/ValueTestSupport.h"

#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "value/WeakRef.h"

namespace {

QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }
void NoDelete(QBObjectBase*, RValue*, const char*, bool) {}

std::string Text(int n) { return "value " + std::to_string(n); }

// A kept value: {n: n, s: "value <n>", arr: ["value <n>", {n: n}]}
QBObjectBase* MakeKept(int n) {
    QBObjectBase* o = NewStruct();
    o->AddReal("n", n, 0);
    o->AddString("s", Text(n).c_str(), 0);
    RValue arr = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&arr, 2);
    RValue_CreateString(a->Element(0), Text(n).c_str());
    QBObjectBase* inner = NewStruct();
    inner->AddReal("n", n, 0);
    *a->Element(1) = RValue_MakeObject(inner);
    GC_WriteBarrier(a, inner);
    o->AddRValue("arr", &arr, 0);
    RValue_Free(&arr);
    return o;
}

bool CheckKept(QBObjectBase* o, int n) {
    RValue* num = o->FindSlotByName("n");
    RValue* s = o->FindSlotByName("s");
    RValue* arr = o->FindSlotByName("arr");
    if (!num || !s || !arr || num->val != n || RValue_Kind(s) != VALUE_STRING || RValue_Kind(arr) != VALUE_ARRAY)
        return false;
    if (RefString::Text(s->pRefString) != Text(n)) return false;
    RefDynamicArrayOfRValue* a = arr->pArray;
    if (a->m_length != 2 || RValue_Kind(a->Element(0)) != VALUE_STRING || RValue_Kind(a->Element(1)) != VALUE_OBJECT)
        return false;
    RValue* innerN = a->Element(1)->pObj->FindSlotByName("n");
    return RefString::Text(a->Element(0)->pRefString) == Text(n) && innerN && innerN->val == n;
}

// The global objects with the GC thread, and the global "ring" that keeps values.
QBObjectBase* StartWithRing() {
    GC_SetLoadingGameData(true);
    GC_CreateGlobalObjects();
    GC_SetLoadingGameData(false);
    GC_SetThreadedFreeing(true);
    QBObjectBase* ring = NewStruct();
    g_GlobalObject->AddObject("ring", ring, 0);
    return ring;
}

} // namespace

// Each frame's garbage takes the thread longer to release than the frame takes: the steps wait for the thread to
// finish its batch once the objects for it have waited a few steps, and the arrays it gives back are deleted once
// the batches that may hold them are released, while the kept values stay whole.
TEST(CollectorThreads, AThreadFallingBehindIsWaitedForWhileValuesAreKept) {
    QBObjectBase* ring = StartWithRing();
    int lost = 0;
    size_t mostSwept = 0;
    for (int frame = 0; frame < 60; ++frame) {
        new SlowReleaseObject();
        for (int i = 0; i < 200; ++i) MakeKept(frame * 10000 + i); // garbage
        char name[8];
        std::snprintf(name, sizeof name, "r%d", frame % 8);
        ring->AddObject(name, MakeKept(frame), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        GC_Collect(-1);
        GCBacklog b{};
        GC_GetBacklog(&b);
        mostSwept = std::max(mostSwept, b.swept);
        for (int n = std::max(0, frame - 7); n <= frame; ++n) {
            std::snprintf(name, sizeof name, "r%d", n % 8);
            RValue* v = ring->FindSlotByName(name);
            if (!v || RValue_Kind(v) != VALUE_OBJECT || !CheckKept(v->pObj, n)) ++lost;
        }
    }
    GC_CollectNow();
    EXPECT_EQ(lost, 0);
    // A frame's garbage is 200 values of four objects each and the slow one: at most a few frames' wait for the thread.
    EXPECT_LE(mostSwept, 6u * 801);
    g_GlobalObject->AddNull("ring", 0);
    GC_CollectNow();
}

// Some of the garbage carries a side record (pattern blocks and a hook), which the thread frees with the contents.
TEST(CollectorThreads, GarbageReleasedOnTheThreadWhileValuesAreKept) {
    QBObjectBase* ring = StartWithRing();
    CWeakRef* weak[16] = {};
    int lost = 0, weakLost = 0;
    for (int frame = 0; frame < 200; ++frame) {
        for (int i = 0; i < 800; ++i) { // garbage
            QBObjectBase* g = MakeKept(frame * 10000 + i);
            if (i % 64 == 0) {
                g->SetPattern(std::malloc(32), std::malloc(16));
                g->SetDeleteProperty(NoDelete);
            }
        }
        char name[8];
        std::snprintf(name, sizeof name, "r%d", frame % 16);
        QBObjectBase* kept = MakeKept(frame);
        ring->AddObject(name, kept, 0);
        // A weak reference to the kept value (it stays alive as long as the ring holds its target).
        CWeakRef* w = new CWeakRef();
        w->SetTarget(kept);
        weak[frame % 16] = w;
        ring->AddObject((std::string("w") + name).c_str(), w, 0);
        if (frame % 50 == 49)
            GC_Collect(2);
        else
            GC_Collect(-1);
        for (int k = 0; k <= frame && k < 16; ++k) {
            const int n = frame - ((frame - k) % 16 + 16) % 16;
            std::snprintf(name, sizeof name, "r%d", n % 16);
            RValue* v = ring->FindSlotByName(name);
            if (!v || RValue_Kind(v) != VALUE_OBJECT || !CheckKept(v->pObj, n)) {
                ++lost;
                continue;
            }
            if (!weak[n % 16] || weak[n % 16]->m_target != v->pObj) ++weakLost;
        }
    }
    GC_CollectNow();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(weakLost, 0);
    g_GlobalObject->AddNull("ring", 0);
    GC_CollectNow();
    GC_ThreadStop();
}
