// ds_list_collector.cpp: structs held only by a list stay alive through collections (the list's proxy marks its
// items), whichever operation stored them, and are let go once the list no longer holds them.
#include <gtest/gtest.h>

#include "ds_collector_support.h"
#include "ds/DSList.h"
#include "ds/DSPools.h"
#include "ds/DSProxy.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

namespace {

using dscollector_test::HeldUntilReleased;

class ListCollector : public ::testing::Test {
protected:
    void SetUp() override {
        DS_ListRegisterType(); // the walk the proxy marks through
        dscollector_test::EnsureGlobalObjects();
        dscollector_test::CollectFully();
    }
    static void Collect() { dscollector_test::CollectFully(); }
};

} // namespace

TEST_F(ListCollector, ItemsLiveAsLongAsTheListHoldsThem) {
    RValue zero = RValue_MakeReal(0);
    CDS_List a;
    HeldUntilReleased([&](const RValue& v) { a.Add(&v); }, [&] { a.Clear(); }, "add, then clear");
    CDS_List b;
    HeldUntilReleased([&](const RValue& v) { b.Set(4, &v, nullptr); }, [&] { b.Set(4, &zero, nullptr); },
                      "set, then overwritten");
    CDS_List c;
    c.Add(&zero);
    HeldUntilReleased([&](const RValue& v) { c.Insert(0, &v); }, [&] { c.Delete(0); }, "insert, then delete");
    CDS_List d;
    d.Add(&zero);
    HeldUntilReleased([&](const RValue& v) { d.Replace(0, &v); }, [&] { d.Replace(0, &zero); }, "replace");
    CDS_List e, f;
    HeldUntilReleased(
        [&](const RValue& v) {
            e.Add(&v);
            f.Assign(&e);
            e.Clear(); // only the copy holds it now
        },
        [&] { f.Clear(); }, "copied list");
    CDS_List g;
    HeldUntilReleased(
        [&](const RValue& v) {
            g.Add(&v);
            g.Sort(true); // moving items keeps them held
            g.Shuffle();
        },
        [&] { g.Clear(); }, "sorted and shuffled");
}

TEST_F(ListCollector, AnArrayHeldByAListKeepsItsElements) {
    CDS_List list;
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int slot = obj->m_gcSlot;
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 0);
    RValue ov = RValue_MakeObject(obj);
    RefArray_SetElement(&arr, &ov, nullptr, 0);
    list.Add(&arr);
    RValue_Free(&arr);
    Collect();
    EXPECT_TRUE(GC_SlotObject(slot) == obj);
    ASSERT_EQ(RValue_Kind(list.GetItem(0)), VALUE_ARRAY);
    EXPECT_EQ(list.GetItem(0)->pArray->Element(0)->pObj, obj);
    list.Clear();
    Collect();
    EXPECT_FALSE(GC_SlotObject(slot) == obj && obj->m_gcSlot == slot);
}
