// ds_collector_support.h: what the collector tests of the data structures share: the global objects the collector
// roots from, full collections, and the check that a structure keeps a struct alive until it lets it go.
#pragma once

#include <gtest/gtest.h>

#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

namespace dscollector_test {

inline void EnsureGlobalObjects() {
    if (g_GlobalObject) return;
    GC_SetLoadingGameData(true);
    GC_CreateGlobalObjects();
    GC_SetLoadingGameData(false);
}

// `times` full collections, each finished before the next.
inline void CollectFully(int times = 3) {
    for (int i = 0; i < times; ++i) {
        GC_Collect(4);
        GC_WaitForThread();
    }
}

// Stores a new struct through `store`, checks that collections keep it, then `release` lets it go.
template <class Store, class Release>
void HeldUntilReleased(Store store, Release release, const char* what) {
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int slot = obj->m_gcSlot;
    RValue v = RValue_MakeObject(obj);
    store(v);
    CollectFully();
    EXPECT_TRUE(GC_SlotObject(slot) == obj) << what << ": kept by its structure";
    release();
    CollectFully();
    EXPECT_FALSE(GC_SlotObject(slot) == obj && obj->m_gcSlot == slot) << what << ": let go";
}

} // namespace dscollector_test
