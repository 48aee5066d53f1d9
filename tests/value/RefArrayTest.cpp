// RefArrayTest.cpp: script arrays: copy-on-write, growth, index errors and bounds.
#include "ValueTestSupport.h"
#include "value/RefArray.h"
#include "value/ValueMemory.h"

namespace {

// Sets the current array owner for a test and restores it after.
class ArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedOwner = g_CurrentArrayOwner;
        g_CurrentArrayOwner = 100;
        g_ArrayIndexError.set = 0;
    }
    void TearDown() override { g_CurrentArrayOwner = m_savedOwner; }

    static void Store(RValue* var, int index, double d) {
        RValue v = RValue_MakeReal(d);
        RValue_SetIndexed(var, &v, nullptr, index);
    }
    static double Element(RValue* var, int index) {
        RValue out = RValue_MakeUndefined();
        RValue_GetIndexed(&out, var, nullptr, index, false, false);
        return out.val;
    }

    int64_t m_savedOwner = 0;
};

} // namespace

TEST_F(ArrayTest, WriteByTheOwnerIsInPlaceEvenWhenShared) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 0, 1);
    RefDynamicArrayOfRValue* arr = a.pArray;
    EXPECT_EQ(arr->m_owner, 100);
    RValue b = RValue_MakeUndefined();
    RValue_Copy(&b, &a); // shared: count 2
    Store(&a, 0, 2);
    EXPECT_EQ(a.pArray, arr);
    EXPECT_EQ(Element(&b, 0), 2.0);
    RValue_Free(&a);
    RValue_Free(&b);
}

TEST_F(ArrayTest, WriteThroughAnotherOwnerCopiesAShared) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 0, 1);
    RValue b = RValue_MakeUndefined();
    RValue_Copy(&b, &a);
    RefDynamicArrayOfRValue* original = a.pArray;
    g_CurrentArrayOwner = 200;
    Store(&b, 0, 5);
    EXPECT_NE(b.pArray, original);
    EXPECT_EQ(b.pArray->m_owner, 200);
    EXPECT_EQ(b.pArray->m_refCount, 1);
    EXPECT_EQ(original->m_refCount, 1); // the copy took b's reference away from the original
    EXPECT_EQ(Element(&a, 0), 1.0);
    EXPECT_EQ(Element(&b, 0), 5.0);
    RValue_Free(&a);
    RValue_Free(&b);
}

TEST_F(ArrayTest, SingleReferenceOfAnotherOwnerIsWrittenInPlaceButCopiedForNestedWrite) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 0, 1);
    RefDynamicArrayOfRValue* original = a.pArray;
    g_CurrentArrayOwner = 300;
    Store(&a, 1, 2); // count 1: the count test passes
    EXPECT_EQ(a.pArray, original);
    RValue cell = RValue_MakeUndefined();
    ASSERT_TRUE(RValue_GetIndexed(&cell, &a, nullptr, 0, true, true));
    EXPECT_NE(a.pArray, original); // fetching for a nested write tests the owner only
    EXPECT_EQ(a.pArray->m_owner, 300);
    EXPECT_EQ(RValue_Kind(&cell), static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(cell.ptr, a.pArray->Element(0));
    EXPECT_EQ(RValue_Kind(a.pArray->Element(0)), static_cast<uint32_t>(VALUE_ARRAY)); // replaced for the nested store
    RValue_Free(&a);
}

TEST_F(ArrayTest, GrowingFillsZeros) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 10, 7);
    ASSERT_EQ(a.pArray->m_length, 11);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(RValue_Kind(a.pArray->Element(i)), static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(a.pArray->Element(i)->val, 0.0);
        EXPECT_EQ(a.pArray->Element(i)->flags, 0u);
    }
    EXPECT_EQ(Element(&a, 10), 7.0);
    RValue_Free(&a);
}

TEST_F(ArrayTest, StoringAnElementOfTheSameArrayAcrossGrowth) {
    RValue a = RValue_MakeUndefined();
    RValue s = MakeString("moved");
    RValue_SetIndexed(&a, &s, nullptr, 0);
    RValue_Free(&s);
    // a[50] = a[0]: the growth moves the storage that holds the value being stored.
    RValue_SetIndexed(&a, a.pArray->Element(0), nullptr, 50);
    EXPECT_STREQ(RValue_StringText(a.pArray->Element(50)), "moved");
    EXPECT_EQ(a.pArray->Element(0)->pRefString->count, 2);
    RValue_Free(&a);
}

TEST_F(ArrayTest, NegativeWriteAndOutOfRangeReadFillTheIndexError) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 2, 1);
    Store(&a, -1, 9);
    EXPECT_EQ(g_ArrayIndexError.set, 1);
    EXPECT_EQ(g_ArrayIndexError.index, -1);
    EXPECT_EQ(g_ArrayIndexError.length, 3);
    EXPECT_EQ(a.pArray->m_length, 3);
    g_ArrayIndexError.set = 0;
    RValue out = MakeString("old");
    EXPECT_FALSE(RValue_GetIndexed(&out, &a, nullptr, 3, false, false));
    EXPECT_EQ(g_ArrayIndexError.set, 1);
    EXPECT_EQ(g_ArrayIndexError.index, 3);
    EXPECT_EQ(RValue_Kind(&out), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(out.val, 0.0);
    RValue_Free(&a);
}

TEST_F(ArrayTest, ElementStoreTurnsAStringVariableIntoAnArray) {
    RValue keep = MakeString("text");
    RValue var = RValue_MakeUndefined();
    RValue_Copy(&var, &keep);
    Store(&var, 0, 3);
    EXPECT_EQ(RValue_Kind(&var), static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(var.pArray->m_refCount, 1);
    EXPECT_EQ(keep.pRefString->count, 1);
    RValue_Free(&var);
    RValue_Free(&keep);
}

TEST_F(ArrayTest, IndexingANonArrayIsAnError) {
    RValue n = RValue_MakeReal(3);
    RValue out = RValue_MakeUndefined();
    EXPECT_EQ(ErrorTextOf([&] { RValue_GetIndexed(&out, &n, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
}

TEST_F(ArrayTest, ImmutableArrayRefusesWrites) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 0, 1);
    a.pArray->m_arrayFlags |= REFARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(ErrorTextOf([&] { Store(&a, 0, 2); }), "Unable to write to immutable array");
    EXPECT_EQ(Element(&a, 0), 1.0);
    RValue_Free(&a);
}

// Indices near the int32 limit used to compute the storage size as (index + 1) x 16 and overflow.
TEST_F(ArrayTest, HugeIndicesAreRefusedWithoutTouchingTheArray) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 0, 1);
    for (int32_t index : {REFARRAY_MAX_LENGTH, 0x7FFFFFFE, 0x7FFFFFFF}) {
        const std::string err = ErrorTextOf([&] { Store(&a, index, 2); });
        EXPECT_NE(err.find("out of range"), std::string::npos) << index;
        EXPECT_EQ(a.pArray->m_length, 1);
        RValue cell = RValue_MakeUndefined();
        EXPECT_NE(ErrorTextOf([&] { RValue_GetIndexed(&cell, &a, nullptr, index, true, true); }), "");
        EXPECT_EQ(a.pArray->m_length, 1);
    }
    {
        CaptureErrors capture; // in error-capture mode the store is skipped, nothing else happens
        Store(&a, 0x7FFFFFFF, 2);
        EXPECT_EQ(CaptureErrors::Count(), 1);
        EXPECT_EQ(a.pArray->m_length, 1);
    }
    RValue_Free(&a);
}

TEST_F(ArrayTest, CopyOnWriteSharesNestedValues) {
    RValue inner = RValue_MakeUndefined();
    Store(&inner, 0, 4);
    RValue outer = RValue_MakeUndefined();
    RValue_SetIndexed(&outer, &inner, nullptr, 0);
    RValue s = MakeString("s");
    RValue_SetIndexed(&outer, &s, nullptr, 1);
    RefDynamicArrayOfRValue* copy = RefArray_CopyOnWrite(outer.pArray, 555);
    EXPECT_EQ(copy->m_owner, 555);
    EXPECT_EQ(copy->Element(0)->pArray, inner.pArray);
    EXPECT_EQ(inner.pArray->m_refCount, 3); // inner, outer[0], copy[0]
    EXPECT_EQ(s.pRefString->count, 3);
    EXPECT_EQ(outer.pArray->m_refCount, 0);
    RValue_Free(&s);
}

TEST_F(ArrayTest, ArrayElementAccessor) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 1, 8);
    EXPECT_EQ(RValue_ArrayElement(&a, 1)->val, 8.0);
    EXPECT_EQ(RValue_ArrayElement(&a, 2), nullptr);
    EXPECT_EQ(RValue_ArrayElement(&a, -1), nullptr);
    RValue u = RValue_MakeUnset();
    EXPECT_EQ(ErrorTextOf([&] { RValue_ArrayElement(&u, 0); }), "ARRAY argument is unset");
    RValue_Free(&a);
}

// ---- Storage growth: capacity kept apart from the length -----------------------------------------------------

TEST_F(ArrayTest, AppendingOneAtATimeReallocatesRarelyAndKeepsEveryValue) {
    RValue a = RValue_MakeUndefined();
    int moves = 0;
    const RValue* storage = nullptr;
    for (int i = 0; i < 2000; ++i) {
        Store(&a, i, i * 2.0);
        if (a.pArray->m_elements != storage) ++moves;
        storage = a.pArray->m_elements;
        ASSERT_EQ(a.pArray->m_length, i + 1);
        ASSERT_GE(a.pArray->Capacity(), a.pArray->m_length);
    }
    // Growth by half again: about log1.5(2000) moves, where growing one cell at a time would move 2000 times.
    EXPECT_LE(moves, 25);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(Element(&a, i), i * 2.0) << i;
    RValue out = RValue_MakeUndefined();
    EXPECT_FALSE(RValue_GetIndexed(&out, &a, nullptr, 2000, false, false)); // spare cells are not elements
    EXPECT_EQ(g_ArrayIndexError.length, 2000);
    RValue_Free(&a);
}

TEST_F(ArrayTest, FirstStorageIsExactSoABackwardFillAllocatesOnce) {
    RValue a = RValue_MakeUndefined();
    Store(&a, 999, 1);
    RefDynamicArrayOfRValue* arr = a.pArray;
    const RValue* storage = arr->m_elements;
    EXPECT_EQ(arr->Capacity(), 1000);
    for (int i = 998; i >= 0; --i) Store(&a, i, i);
    EXPECT_EQ(arr->m_elements, storage);
    EXPECT_EQ(arr->m_length, 1000);
    RValue_Free(&a);
}

TEST_F(ArrayTest, GrownCapacityTable) {
    struct Case {
        int32_t capacity, newLength, want;
    } cases[] = {
        {1, 2, 5},    // at least 4 more cells
        {10, 11, 15}, // half as much again
        {10, 40, 40}, // a long jump takes exactly what is asked
        {1000, 1001, 1500},
        {REFARRAY_MAX_LENGTH - 10, REFARRAY_MAX_LENGTH - 9, REFARRAY_MAX_LENGTH}, // never past the largest array
        {REFARRAY_MAX_LENGTH / 4 * 3, REFARRAY_MAX_LENGTH / 4 * 3 + 1, REFARRAY_MAX_LENGTH},
        {REFARRAY_MAX_LENGTH / 2, REFARRAY_MAX_LENGTH / 2 + 1, REFARRAY_MAX_LENGTH / 4 * 3},
    };
    for (const Case& c : cases) EXPECT_EQ(RefArray_GrownCapacity(c.capacity, c.newLength), c.want) << c.capacity;
}

// Shortening code releases the cells it drops and lowers the length, leaving the storage in place; whatever those
// cells still hold must not show when the array grows back into them.
TEST_F(ArrayTest, ShrinkThenRegrowReadsZerosInTheReusedCells) {
    RValue a = RValue_MakeUndefined();
    for (int i = 0; i < 20; ++i) Store(&a, i, 100 + i);
    RefDynamicArrayOfRValue* arr = a.pArray;
    const RValue* storage = arr->m_elements;
    const int32_t capacity = arr->Capacity();
    ASSERT_GT(capacity, 20);
    arr->m_length = 5; // cells 5.. hold numbers: releasing them leaves the bits, as a shrink may
    Store(&a, 12, 7);
    EXPECT_EQ(arr->m_elements, storage); // within the capacity: no new storage
    EXPECT_EQ(arr->m_length, 13);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Element(&a, i), 100.0 + i);
    for (int i = 5; i < 12; ++i) {
        EXPECT_EQ(RValue_Kind(arr->Element(i)), static_cast<uint32_t>(VALUE_REAL)) << i;
        EXPECT_EQ(arr->Element(i)->val, 0.0) << i;
        EXPECT_EQ(arr->Element(i)->flags, 0u) << i;
    }
    EXPECT_EQ(Element(&a, 12), 7.0);
    // Growing past the capacity copies only the visible cells and zeroes the rest that becomes visible.
    arr->m_length = 3;
    Store(&a, capacity + 3, 9);
    EXPECT_EQ(arr->m_length, capacity + 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Element(&a, i), 100.0 + i);
    for (int i = 3; i < capacity + 3; ++i) ASSERT_EQ(Element(&a, i), 0.0) << i;
    EXPECT_EQ(Element(&a, capacity + 3), 9.0);
    RValue_Free(&a);
}

// Shortening to nothing may free the storage outright and leave the old capacity figure behind.
TEST_F(ArrayTest, RegrowAfterTheStorageWasFreedAllocatesAgain) {
    RValue a = RValue_MakeUndefined();
    for (int i = 0; i < 10; ++i) Store(&a, i, i);
    RefDynamicArrayOfRValue* arr = a.pArray;
    Value_Free(arr->m_elements);
    arr->m_elements = nullptr;
    arr->m_length = 0;
    EXPECT_EQ(arr->Capacity(), 0);
    Store(&a, 2, 5);
    ASSERT_NE(arr->m_elements, nullptr);
    EXPECT_EQ(arr->Capacity(), 3);
    EXPECT_EQ(Element(&a, 0), 0.0);
    EXPECT_EQ(Element(&a, 2), 5.0);
    RValue_Free(&a);
}

TEST_F(ArrayTest, CopyOfAGrownArrayHoldsOnlyItsLength) {
    RValue a = RValue_MakeUndefined();
    for (int i = 0; i < 7; ++i) Store(&a, i, i + 0.5);
    RValue s = MakeString("shared");
    RValue_SetIndexed(&a, &s, nullptr, 7);
    ASSERT_GT(a.pArray->Capacity(), 8);
    RValue b = RValue_MakeUndefined();
    RValue_Copy(&b, &a);
    g_CurrentArrayOwner = 777;
    Store(&b, 0, -1); // shared and another owner: b gets its own copy
    ASSERT_NE(b.pArray, a.pArray);
    EXPECT_EQ(b.pArray->m_length, 8);
    EXPECT_EQ(b.pArray->Capacity(), 8);
    EXPECT_EQ(Element(&b, 0), -1.0);
    EXPECT_EQ(Element(&a, 0), 0.5);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(Element(&b, i), i + 0.5);
    EXPECT_EQ(s.pRefString->count, 3); // s, a[7], b[7]
    // The copy grows on its own from there.
    Store(&b, 8, 8);
    EXPECT_EQ(b.pArray->m_length, 9);
    EXPECT_EQ(a.pArray->m_length, 8);
    RValue_Free(&a);
    RValue_Free(&b);
    RValue_Free(&s);
}

TEST_F(ArrayTest, ResizeRefusesBeyondTheLargestArrayAndIgnoresShrinking) {
    RValue a = RValue_MakeUndefined();
    for (int i = 0; i < 6; ++i) Store(&a, i, i);
    RefDynamicArrayOfRValue* arr = a.pArray;
    const RValue* storage = arr->m_elements;
    const int32_t capacity = arr->Capacity();
    EXPECT_NE(ErrorTextOf([&] { arr->Resize(REFARRAY_MAX_LENGTH + 1); }).find("out of range"), std::string::npos);
    EXPECT_TRUE(arr->Resize(2)); // not a shrink: nothing changes
    EXPECT_EQ(arr->m_length, 6);
    EXPECT_EQ(arr->m_elements, storage);
    EXPECT_EQ(arr->Capacity(), capacity);
    {
        CaptureErrors capture;
        EXPECT_FALSE(arr->Resize(REFARRAY_MAX_LENGTH + 1));
        EXPECT_EQ(CaptureErrors::Count(), 1);
    }
    EXPECT_EQ(arr->m_length, 6);
    EXPECT_EQ(arr->m_elements, storage);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Element(&a, i), i);
    RValue_Free(&a);
}
