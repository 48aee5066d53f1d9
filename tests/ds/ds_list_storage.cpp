// ds_list_storage.cpp: CDS_List: growth, insert/set/replace/delete, find, clear with nested destruction, copy,
// sort, shuffle, the text form and the collector proxy.
#include <algorithm>
#include <cmath>

#include "ds/DSCompare.h"
#include "ds/DSProxy.h"
#include "ds/DSText.h"
#include "ds_list_support.h"
#include "foundation/Random.h"
#include "value/RefArray.h"

using namespace dslist_test;

// Records the capacity each time an Add changes it, so the vector holds the whole growth sequence.
// A step is the larger of 16 and an eighth of the current capacity in whole numbers: 128 / 8 is
// still 16, 144 / 8 gives 18 and so 162, 162 / 8 gives 20 and so 182. The 182 adds end exactly on
// the last capacity, so no further step may appear.
TEST_F(ListTest, GrowsBySixteenThenByAnEighth) {
    CDS_List* list = NewList();
    std::vector<int32_t> capacities;
    for (int i = 0; i < 182; ++i) {
        RValue v = R(i);
        list->Add(&v);
        if (capacities.empty() || capacities.back() != list->m_capacity) capacities.push_back(list->m_capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182}));
    EXPECT_EQ(list->Size(), 182);
    EXPECT_EQ(list->GetItem(181)->val, 181.0);
    // Insert grows a full list by exactly 16 whatever its size; set past the end to the new count + 16.
    CDS_List* ins = NewList();
    RValue x = R(1);
    // At 144 items Add would step by 18 to 162, so the 160 expected from Insert tells the two
    // growth rules apart.
    for (int i = 0; i < 144; ++i) ins->Add(&x);
    ASSERT_EQ(ins->m_capacity, 144);
    ins->Insert(0, &x);
    EXPECT_EQ(ins->m_capacity, 160);
    CDS_List* set = NewList();
    // Position 20 makes the count 21, and 21 + 16 gives 37.
    set->Set(20, &x, nullptr);
    EXPECT_EQ(set->m_capacity, 37);
}

TEST_F(ListTest, InsertAcceptsPositionsUpToTheCount) {
    CDS_List* list = NewList();
    RValue a = R(1), b = R(2), c = R(3), d = R(4);
    list->Insert(0, &a);
    list->Insert(1, &c);  // at count: appends
    list->Insert(1, &b);  // in the middle
    list->Insert(4, &d);  // count + 1: nothing
    list->Insert(-1, &d); // nothing
    EXPECT_EQ(Reals(list), (std::vector<double>{1, 2, 3}));
    // An item of the list itself inserted while the list grows.
    for (int i = 0; i < 13; ++i) list->Add(&a);
    // Three items plus thirteen make 16, the first capacity, so the next Insert has to grow the
    // storage.
    ASSERT_EQ(list->Size(), list->m_capacity);
    RValue s = Str("kept");
    list->Replace(0, &s);
    // With the test's own reference gone, the list's item keeps the text alive, so a value lost
    // during the insert would show below.
    RValue_Free(&s);
    // The argument points into the list's own storage, which growth may move and the shift of
    // items overwrites. Insert has to secure the value before either step; otherwise slot 0 would
    // not receive the string.
    list->Insert(0, list->GetItem(0));
    EXPECT_STREQ(RValue_StringText(list->GetItem(0)), "kept");
    EXPECT_STREQ(RValue_StringText(list->GetItem(1)), "kept");
}

// Set does not choose a filler for the gap: the count simply moves past slots that keep their
// content. Storage that was never used holds the real 0, while slots emptied by Clear hold
// undefined. Both halves set position 5, so slots 0 to 4 are the gap and the count becomes 6.
TEST_F(ListTest, SetPastTheEndFillsTheGapWithWhatTheSlotsHeld) {
    CDS_List* fresh = NewList();
    RValue v = Str("v");
    fresh->Set(5, &v, nullptr);
    ASSERT_EQ(fresh->Size(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(RValue_Kind(fresh->GetItem(i)), VALUE_REAL);
        EXPECT_EQ(fresh->GetItem(i)->val, 0.0);
    }
    EXPECT_STREQ(RValue_StringText(fresh->GetItem(5)), "v");

    CDS_List* cleared = NewList();
    for (int i = 0; i < 10; ++i) {
        RValue x = R(i);
        cleared->Add(&x);
    }
    // Clear keeps the storage, so the Set below reuses slots that once held 0 to 9 and are now
    // undefined.
    cleared->Clear();
    cleared->Set(5, &v, nullptr);
    ASSERT_EQ(cleared->Size(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RValue_Kind(cleared->GetItem(i)), VALUE_UNDEFINED);

    // Out receives the old value (marks kept).
    RValue old = RValue_MakeUndefined();
    // The mark is a bit beside the kind. Comparing the whole kind field of old below shows that
    // the bit leaves the list together with the old value.
    cleared->GetItem(2)->kind |= DS_MARK_MAP;
    RValue n = R(9);
    EXPECT_EQ(cleared->Set(2, &n, &old), &old);
    EXPECT_EQ(old.kind, VALUE_UNDEFINED | DS_MARK_MAP);
    EXPECT_EQ(cleared->GetItem(2)->val, 9.0);
    RValue_Free(&v);
}

TEST_F(ListTest, SetRefusesNegativeAndAbsurdPositions) {
    CDS_List* list = NewList();
    RValue v = R(1), out = R(7);
    // A refused Set returns null in place of the out pointer. Presetting out to 7 makes a write on
    // this path visible.
    EXPECT_EQ(list->Set(-1, &v, &out), nullptr);
    ASSERT_EQ(Captured::errors.size(), 1u);
    EXPECT_EQ(Captured::errors[0], "DS_LIST index is negative (-1)\n");
    EXPECT_EQ(list->Size(), 0);
    EXPECT_EQ(out.val, 7.0) << "nothing written to out";
    // This position would need a count of 2000000001, so it has to be turned down before the list
    // grows.
    EXPECT_EQ(list->Set(2000000000, &v, nullptr), nullptr);
    EXPECT_EQ(Captured::errors.size(), 2u);
    EXPECT_EQ(list->Size(), 0);
    EXPECT_EQ(list->m_capacity, 0) << "no storage asked for";
}

TEST_F(ListTest, DeleteAndReplaceOnlyInsideTheList) {
    CDS_List* list = NewList();
    for (int i = 0; i < 4; ++i) {
        RValue x = R(i);
        list->Add(&x);
    }
    RValue s = Str("s");
    list->Replace(4, &s);
    list->Replace(-1, &s);
    list->Delete(4);
    list->Delete(-1);
    EXPECT_EQ(Reals(list), (std::vector<double>{0, 1, 2, 3}));
    // The string has one reference here. Replace adds the list's, making two, and the Delete after
    // it must bring the count back to one.
    list->Replace(3, &s);
    list->Delete(3); // the last item: its slot becomes the real 0
    // Slot 3 now lies past the count of 3, so it is read through m_items. Delete leaves the real 0
    // in a vacated slot where Clear leaves undefined, and that difference would show in the gap of
    // a later Set past the end.
    EXPECT_EQ(RValue_Kind(&list->m_items[3]), VALUE_REAL);
    EXPECT_EQ(list->m_items[3].val, 0.0);
    list->Delete(0);
    EXPECT_EQ(Reals(list), (std::vector<double>{1, 2}));
    EXPECT_EQ(s.pRefString->count, 1) << "the deleted string's reference was released";
    RValue_Free(&s);
}

TEST_F(ListTest, FindUsesTheDataStructureComparison) {
    CDS_List* list = NewList();
    RValue a = Str("x"), b = R(5), c = R(10);
    list->Add(&a);
    list->Add(&b);
    list->Add(&c);
    // The probes differ from the stored items in kind or by a tiny amount: an int32 5 finds the
    // real 5, the text "10" finds the real 10, and 10.000000001 is close enough to 10. The text
    // "x" at index 0 must be passed over without matching a number.
    RValue i5 = RValue_MakeInt32(5), s10 = Str("10"), near10 = R(10.000000001), missing = R(6);
    EXPECT_EQ(list->FindIndex(&i5), 1);
    EXPECT_EQ(list->FindIndex(&s10), 2);
    EXPECT_EQ(list->FindIndex(&near10), 2);
    EXPECT_EQ(list->FindIndex(&missing), -1);
    RValue_Free(&a);
    RValue_Free(&s10);
}

TEST_F(ListTest, SortOrdersBothWaysAndKeepsEveryItem) {
    CDS_List* list = NewList();
    for (double d : {3.0, 1.0, 2.0}) {
        RValue x = R(d);
        list->Add(&x);
    }
    list->Sort(true);
    EXPECT_EQ(Reals(list), (std::vector<double>{1, 2, 3}));
    list->Sort(false);
    EXPECT_EQ(Reals(list), (std::vector<double>{3, 2, 1}));
    // Strings order byte-wise; numbers against undefined have no consistent order, yet nothing is lost.
    CDS_List* mixed = NewList();
    RValue u = RValue_MakeUndefined();
    // Every third item is undefined, which gives 14 of the 40 (0, 3, up to 39), and the other 26
    // are reals from 0 to 6. Since no order can be expected, the test counts the undefined items
    // and adds up the reals, which must come to 73 before and after.
    for (int i = 0; i < 40; ++i) {
        RValue x = R(i % 7);
        mixed->Add(i % 3 ? &x : &u);
    }
    mixed->Sort(true);
    int undefinedCount = 0;
    double sum = 0;
    for (int i = 0; i < mixed->Size(); ++i) {
        if (RValue_Kind(mixed->GetItem(i)) == VALUE_UNDEFINED)
            ++undefinedCount;
        else
            sum += mixed->GetItem(i)->val;
    }
    EXPECT_EQ(undefinedCount, 14);
    double expected = 0;
    for (int i = 0; i < 40; ++i)
        if (i % 3) expected += i % 7;
    EXPECT_EQ(sum, expected);
}

TEST_F(ListTest, SortLeavesTheListAsItWasWhenAComparisonFails) {
    // With the default handler an unset item throws out of the comparison.
    Runtime_SetErrorHandler(nullptr);
    CDS_List* list = NewList();
    RValue unset = RValue_MakeUnset();
    for (double d : {3.0, 1.0}) {
        RValue x = R(d);
        list->Add(&x);
    }
    // The unset item goes last, behind 3 and 1, which are out of order. A sort that moved items
    // before the failing comparison could leave 1 in front of 3, so the checks below ask for the
    // exact starting order.
    list->Add(&unset);
    EXPECT_THROW(list->Sort(true), QBQVLException);
    EXPECT_EQ(list->GetItem(0)->val, 3.0);
    EXPECT_EQ(list->GetItem(1)->val, 1.0);
    EXPECT_EQ(RValue_Kind(list->GetItem(2)), VALUE_UNSET);
    // TearDown destroys all structures before it gives back the previous handler, so the recording
    // handler has to be in place again by then.
    Runtime_SetErrorHandler(&Captured::OnError);
}

TEST_F(ListTest, ShuffleRepeatsForASeedAndKeepsTheItems) {
    // Each call fills a new list with 0 to 19 and seeds the generator just before the shuffle, so
    // the order depends on nothing but the seed.
    auto shuffled = [](uint32_t seed) {
        CDS_List* list = NewList();
        for (int i = 0; i < 20; ++i) {
            RValue x = R(i);
            list->Add(&x);
        }
        Random_Seed(seed);
        list->Shuffle();
        return Reals(list);
    };
    const std::vector<double> a = shuffled(42), b = shuffled(42), c = shuffled(43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // Sorting the shuffled copy must give back 0 to 19, which shows that no item was lost or
    // doubled. The comparison with the identity order then shows that the shuffle moved something.
    std::vector<double> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(sorted[i], i);
    std::vector<double> identity(20);
    for (int i = 0; i < 20; ++i) identity[i] = i;
    EXPECT_NE(a, identity);

    // A list with one item or none offers nothing to swap, and Shuffle must leave it as it is.
    CDS_List* one = NewList();
    RValue x = R(8);
    one->Add(&x);
    one->Shuffle();
    EXPECT_EQ(Reals(one), (std::vector<double>{8}));
    CDS_List* empty = NewList();
    empty->Shuffle();
    EXPECT_EQ(empty->Size(), 0);
}

// Four marked items cover the ways a mark can lead nowhere or back: the same list twice, the list
// being cleared, and an id with no structure. The unmarked third list must survive, and none of
// these cases may report an error.
TEST_F(ListTest, ClearDestroysMarkedStructuresOnce) {
    int32_t outerId, innerId, otherId;
    CDS_List* outer = NewList(&outerId);
    NewList(&innerId);
    NewList(&otherId);
    RValue inner = R(innerId);
    inner.kind |= DS_MARK_LIST;
    outer->Add(&inner);
    outer->Add(&inner); // the same id twice: destroyed once
    RValue self = R(outerId);
    self.kind |= DS_MARK_LIST; // the list names itself: never destroyed under its own clear
    outer->Add(&self);
    RValue gone = R(99);
    gone.kind |= DS_MARK_LIST; // an id that names nothing
    outer->Add(&gone);
    outer->Clear();
    EXPECT_EQ(outer->Size(), 0);
    EXPECT_FALSE(g_DSListPool.IsLive(innerId));
    EXPECT_TRUE(g_DSListPool.IsLive(outerId));
    EXPECT_TRUE(g_DSListPool.IsLive(otherId));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(outer->m_items[i].kind, VALUE_UNDEFINED) << "marks cleared with the item";
    EXPECT_TRUE(Captured::errors.empty());
}

TEST_F(ListTest, CyclesOfMarksAreTornDownWithoutDoubleDestruction) {
    int32_t aId, bId;
    CDS_List* a = NewList(&aId);
    CDS_List* b = NewList(&bId);
    RValue toB = R(bId), toA = R(aId);
    toB.kind |= DS_MARK_LIST;
    toA.kind |= DS_MARK_LIST;
    a->Add(&toB);
    b->Add(&toA);
    // Emptying the slot first means that the mark in b finds no live list under a's id. It also
    // keeps the DS_DestroyAll in TearDown from deleting a a second time.
    g_DSListPool.slots[aId] = nullptr;
    delete a; // destroys b, whose mark leads back to a (being destroyed)
    EXPECT_FALSE(g_DSListPool.IsLive(bId));
}

TEST_F(ListTest, AssignCopiesItemsAndMarks) {
    CDS_List* src = NewList();
    CDS_List* dst = NewList();
    RValue s = Str("t"), x = R(4);
    src->Add(&s);
    x.kind |= DS_MARK_MAP;
    src->Add(&x);
    RValue old = Str("old");
    dst->Add(&old);
    dst->Add(&old);
    dst->Add(&old);
    dst->Assign(src);
    ASSERT_EQ(dst->Size(), 2);
    EXPECT_STREQ(RValue_StringText(dst->GetItem(0)), "t");
    EXPECT_EQ(dst->GetItem(1)->kind, VALUE_REAL | DS_MARK_MAP);
    // The three references held by the old items are gone, which leaves the one in the test.
    EXPECT_EQ(old.pRefString->count, 1) << "the three old items were released";
    // The holders are the test's value, the item in src and its copy in dst: the text is shared
    // and its count raised.
    EXPECT_EQ(s.pRefString->count, 3);
    // A copy that cleared its target first would lose everything here, since source and target are
    // the same list.
    dst->Assign(dst); // itself: unchanged
    EXPECT_EQ(dst->Size(), 2);
    EXPECT_STREQ(RValue_StringText(dst->GetItem(0)), "t");
    dst->Assign(nullptr);
    EXPECT_EQ(dst->Size(), 0);
    RValue_Free(&s);
    RValue_Free(&old);
}

// The text is hex, with the low byte of each number first. "2F010000" is the header 303, then come
// the count and, for each item, its kind and its value: a real 1 is "00000000" followed by
// "000000000000F03F".
TEST_F(ListTest, TextFormRoundTripsAndRefusesOtherHeaders) {
    CDS_List* list = NewList();
    EXPECT_EQ(list->WriteToString(), "2F01000000000000");
    RValue one = R(1), ab = Str("ab"), i = RValue_MakeInt32(-3);
    list->Add(&one);
    EXPECT_EQ(list->WriteToString(), "2F0100000100000000000000000000000000F03F");
    list->Add(&ab);
    list->Add(&i);
    list->GetItem(0)->kind |= DS_MARK_MAP; // never written
    const std::string text = list->WriteToString();

    CDS_List* back = NewList();
    ASSERT_TRUE(back->ReadFromString(text.c_str(), false));
    ASSERT_EQ(back->Size(), 3);
    EXPECT_EQ(back->GetItem(0)->kind, VALUE_REAL);
    EXPECT_EQ(back->GetItem(0)->val, 1.0);
    EXPECT_STREQ(RValue_StringText(back->GetItem(1)), "ab");
    EXPECT_EQ(RValue_Kind(back->GetItem(2)), VALUE_INT32);
    EXPECT_EQ(back->GetItem(2)->v32, -3);

    // Header 999 and a map header: false, list unchanged.
    EXPECT_FALSE(back->ReadFromString("E7030000", false));
    EXPECT_FALSE(back->ReadFromString("9301000000000000", false));
    EXPECT_EQ(back->Size(), 3);
    // Cut short after the header: an empty list. Cut right after its count: the count's entries, each read as the
    // real 0 (a stream that ends reads 0 for every int32 and real). A count far beyond the text: what is there,
    // then zeros up to the read's allowance of entries past the end.
    EXPECT_TRUE(back->ReadFromString("2F010000", false));
    EXPECT_EQ(back->Size(), 0);
    EXPECT_TRUE(back->ReadFromString("2F01000003000000", false));
    ASSERT_EQ(back->Size(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->GetItem(i)->kind, VALUE_REAL);
        EXPECT_EQ(back->GetItem(i)->val, 0.0);
    }
    // The count says 2, but just one entry follows: kind 0 and the bytes of 3.0.
    EXPECT_TRUE(back->ReadFromString("2F01000002000000000000000000000000000840", false));
    ASSERT_EQ(back->Size(), 2) << "cut inside the values: the rest reads as 0";
    EXPECT_EQ(back->GetItem(0)->val, 3.0);
    EXPECT_EQ(back->GetItem(1)->val, 0.0);
    // The count is 0x7FFFFFFF. Twelve bytes follow it, room for three four-byte kinds, so the
    // expected size is 3 plus the allowance and not the two billion the text asks for.
    EXPECT_TRUE(back->ReadFromString("2F010000FFFFFF7F00000000000000000000F03F", false));
    EXPECT_EQ(back->Size(), 3 + DS_TEXT_UNBACKED_VALUES);
    EXPECT_EQ(back->GetItem(0)->val, 1.0);
    EXPECT_EQ(back->GetItem(back->Size() - 1)->val, 0.0);
    RValue_Free(&ab);
}

TEST_F(ListTest, ReadingClearsMarkedStructuresFirst) {
    int32_t innerId;
    CDS_List* list = NewList();
    NewList(&innerId);
    RValue mark = R(innerId);
    mark.kind |= DS_MARK_LIST;
    list->Add(&mark);
    // The text describes an empty list, so the inner list can be destroyed here just by the
    // clearing of the old items, not by anything read.
    ASSERT_TRUE(list->ReadFromString("2F01000000000000", false));
    EXPECT_FALSE(g_DSListPool.IsLive(innerId));
}

// A plain real needs no proxy, so m_proxy stays null until an item arrives that the collector must
// reach. The list and the test each hold a reference to the array, hence the count of 2.
TEST_F(ListTest, ProxyComesWithTheFirstArrayAndGoesWithClear) {
    CDS_List* list = NewList();
    RValue x = R(1);
    list->Add(&x);
    EXPECT_EQ(list->m_proxy, nullptr);
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 2);
    list->Add(&arr);
    ASSERT_NE(list->m_proxy, nullptr);
    EXPECT_EQ(list->m_proxy->m_dsKind, ds_type_list);
    EXPECT_EQ(list->m_proxy->m_structure, list);
    EXPECT_EQ(arr.pArray->m_refCount, 2);
    DS_GCProxy* first = list->m_proxy;
    list->Clear();
    EXPECT_EQ(list->m_proxy, nullptr);
    // The old proxy can still be read after Clear: it is detached, not freed on the spot. That is
    // also why the proxy made by the later Set must have a different address.
    EXPECT_EQ(first->m_dsKind, -1) << "detached: it marks nothing now";
    EXPECT_EQ(arr.pArray->m_refCount, 1);
    list->Set(3, &arr, nullptr);
    ASSERT_NE(list->m_proxy, nullptr);
    EXPECT_NE(list->m_proxy, first);
    RValue_Free(&arr);
}

TEST_F(ListTest, DamagedTextsNeverBreakTheReader) {
    // Pseudo-random bodies after each accepted header, with and without the legacy flag: whatever the bytes say,
    // reading ends with a consistent list (the sanitizer build checks every access).
    uint32_t x = 12345;
    // The low bits of such a generator repeat quickly, so the upper 16 are used. The fixed start
    // value makes a failing round repeat on the next run.
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 16;
    };
    const char* digits = "0123456789ABCDEF";
    // One list serves all rounds, so each read also has to clear what the damaged text before it
    // left behind.
    CDS_List* list = NewList();
    for (int round = 0; round < 600; ++round) {
        // The headers are 301, 302 and 303 in turn. The legacy flag follows a cycle of seven, so
        // over 21 rounds each header is read with and without it.
        std::string text = round % 3 == 0 ? "2D010000" : round % 3 == 1 ? "2E010000" : "2F010000";
        const int bytes = static_cast<int>(next() % 64);
        for (int i = 0; i < bytes; ++i) {
            // Mostly small values (kinds, short counts), sometimes anything.
            const uint32_t b = (next() % 4 == 0) ? next() & 0xFF : next() % 16;
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        ASSERT_TRUE(list->ReadFromString(text.c_str(), round % 7 == 0));
        ASSERT_GE(list->Size(), 0);
        ASSERT_LE(list->Size(), bytes / 4 + 1 + DS_TEXT_UNBACKED_VALUES) << "what the bytes hold, then the allowance";
        for (int32_t i = 0; i < list->Size(); ++i) ASSERT_NE(list->GetItem(i), nullptr);
        const std::string again = list->WriteToString(); // whatever was read can be written
        // Whichever header was read, writing uses 303.
        ASSERT_EQ(again.substr(0, 8), "2F010000");
    }
}
