// RValueTest.cpp: copy, assign and release rules of values and string records.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ValueTestSupport.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"

// The tests put RValue cells through copy, assign, set-string and free, then read the raw kind,
// flags and payload, the reference counts and the number of deleted pointees to see who owns what.
// Globals and statics such as g_CurrentArrayOwner, g_CurrentBuiltinName and
// CountedPointee::deleted outlive a test, so tests that use them set them first, and those that
// change the two globals put them back. The Error tests rely on the default handler throwing
// QBQVLException, except where CaptureErrors swaps in one that returns.
TEST(RValue, LayoutIsSixteenBytesPayloadFlagsKind) {
    RValue v = RValue_MakeReal(1.0);
    v.kind = VALUE_INT64 | 0xAB000000u;
    EXPECT_EQ(RValue_Kind(&v), static_cast<uint32_t>(VALUE_INT64)); // the top byte is not part of the kind
    RValue d = RValue_MakeUndefined();
    RValue_Copy(&d, &v);
    EXPECT_EQ(d.kind, VALUE_INT64 | 0xAB000000u); // ... but travels with every copy
}

TEST(RValue, StringCopiesShareOneRecordFreedWithTheLastRelease) {
    RValue a = MakeString("hello");
    RefString* rec = a.pRefString;
    RValue b = RValue_MakeUndefined();
    RValue_Copy(&b, &a);
    EXPECT_EQ(b.pRefString, rec);
    EXPECT_EQ(rec->count, 2);
    // The creation gave one reference and the copy a second, so this free goes from 2 to 1 and
    // `rec` stays readable through `b`.
    RValue_Free(&a);
    EXPECT_EQ(rec->count, 1);
    EXPECT_STREQ(RValue_StringText(&b), "hello");
    EXPECT_EQ(RValue_Kind(&a), static_cast<uint32_t>(VALUE_UNDEFINED));
    RValue_Free(&b); // ASan reports a double free or a leak if the record is not freed exactly once
}

TEST(RValue, CopyOverAStringReleasesIt) {
    RValue keep = MakeString("x");
    RValue d = RValue_MakeUndefined();
    RValue_Copy(&d, &keep);
    ASSERT_EQ(keep.pRefString->count, 2);
    RValue n = RValue_MakeReal(4.5);
    // Overwriting `d` has to drop its reference to the old string first, taking the count from 2
    // to 1. `d` then holds a plain number, so only `keep` needs a free.
    RValue_Copy(&d, &n);
    EXPECT_EQ(keep.pRefString->count, 1);
    EXPECT_EQ(RValue_Kind(&d), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(d.val, 4.5);
    RValue_Free(&keep);
}

TEST(RValue, PayloadCopiedByKind) {
    struct Case {
        RValue src;
        bool payloadKept;
    };
    // Every byte of the payload is filled so a copy of the low 4 bytes can be told from a copy of
    // all 8. Int32 stays out of the table below because it keeps only half of its payload.
    RValue i32 = RValue_MakeUndefined();
    i32.v64 = 0x1122334455667788ll;
    i32.kind = VALUE_INT32;
    i32.flags = RVALUE_FLAG_ENUMERABLE;
    auto kindWithJunk = [](uint32_t kind) {
        RValue v;
        v.v64 = 0x5555;
        v.flags = RVALUE_FLAG_WRITABLE;
        v.kind = kind;
        return v;
    };
    // Kinds marked false must arrive with a zero payload, although their kind and flags are still
    // copied. The string, array and object kinds are left out because their payload is a pointer,
    // which the junk bits are not.
    const Case cases[] = {
        {RValue_MakeReal(2.5), true},       {RValue_MakeInt64(-7), true},
        {RValue_MakeBool(true), true},      {kindWithJunk(VALUE_ITERATOR), true},
        {kindWithJunk(VALUE_VEC3), false},  {kindWithJunk(VALUE_VEC4), false},
        {kindWithJunk(VALUE_VEC44), false}, {kindWithJunk(VALUE_ACCESSOR), false},
        {kindWithJunk(VALUE_NULL), false},  {kindWithJunk(VALUE_UNSET), false},
        {kindWithJunk(77), false},
    };
    for (const Case& c : cases) {
        // 9.0 is stored as 0x4022000000000000, so a payload that was neither copied nor cleared
        // shows up as nonzero.
        RValue d = RValue_MakeReal(9.0);
        RValue_Copy(&d, &c.src);
        EXPECT_EQ(d.kind, c.src.kind);
        EXPECT_EQ(d.flags, c.src.flags) << "kind " << c.src.kind;
        EXPECT_EQ(d.v64, c.payloadKept ? c.src.v64 : 0) << "kind " << c.src.kind;
    }
    RValue d = RValue_MakeReal(9.0);
    RValue_Copy(&d, &i32);
    EXPECT_EQ(d.v32, 0x55667788);
    EXPECT_EQ(d.v64 >> 32, 0); // only 4 bytes of an int32 are the value
    EXPECT_EQ(d.flags, RVALUE_FLAG_ENUMERABLE);
}

TEST(RValue, OwnedPointerIsDeletedOnceWhenCopiesExist) {
    CountedPointee::deleted = 0;
    RValue owner = RValue_MakePtr(new CountedPointee(), true);
    RValue copy = RValue_MakeUndefined();
    RValue_Copy(&copy, &owner);
    EXPECT_EQ(copy.ptr, owner.ptr);
    EXPECT_EQ(copy.flags & RVALUE_FLAG_OWNS_PTR, 0u); // the copy does not own the pointee
    // The copy is freed while the owner still lives, because a copy that does not own the pointee
    // is left dangling once the owner deletes it.
    RValue_Free(&copy);
    EXPECT_EQ(CountedPointee::deleted, 0);
    RValue_Free(&owner);
    EXPECT_EQ(CountedPointee::deleted, 1);
}

TEST(RValue, CopyOverAnOwningPtrLeavesThePointeeButSetStringAndFreeDeleteIt) {
    CountedPointee::deleted = 0;
    auto* p = new CountedPointee();
    RValue v = RValue_MakePtr(p, true);
    RValue n = RValue_MakeReal(1);
    RValue_Copy(&v, &n);
    EXPECT_EQ(CountedPointee::deleted, 0);
    // The plain copy dropped the last cell pointing at the object without deleting it, so the test
    // deletes it through `p`. That delete also raises the counter, hence the reset that follows.
    delete p;
    CountedPointee::deleted = 0;

    RValue w = RValue_MakePtr(new CountedPointee(), true);
    RValue_SetString(&w, "s");
    EXPECT_EQ(CountedPointee::deleted, 1);
    EXPECT_EQ(w.flags, 0u);
    EXPECT_STREQ(RValue_StringText(&w), "s");
    RValue_Free(&w);

    RValue x = RValue_MakePtr(new CountedPointee(), true);
    RValue y = RValue_MakeReal(3);
    // Unlike RValue_Copy, RValue_Assign deletes the pointee the target owned, so the running total
    // goes from 1 to 2.
    RValue_Assign(&x, &y, nullptr, 0);
    EXPECT_EQ(CountedPointee::deleted, 2);
}

TEST(RValue, UnsetIsNotUndefined) {
    RValue u = RValue_MakeUnset();
    // The value fills all 24 bits below the top byte, so it survives the masking in RValue_Kind
    // and lies outside the named kinds.
    EXPECT_EQ(u.kind, 0xFFFFFFu);
    EXPECT_NE(RValue_Kind(&u), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_STREQ(RValue_KindName(&u), "unknown");
    RValue_Free(&u); // a release leaves undefined
    EXPECT_EQ(RValue_Kind(&u), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_STREQ(RValue_KindName(&u), "undefined");
}

TEST(RValue, KindNames) {
    const char* names[] = {"number", "string", "array", "ptr",      "vec3", "undefined", "struct",  "int32",
                           "vec4",   "vec44",  "int64", "accessor", "null", "bool",      "iterator"};
    for (uint32_t k = 0; k < 15; ++k) EXPECT_STREQ(RValue_KindNameOf(k), names[k]);
    EXPECT_STREQ(RValue_KindNameOf(15), "unknown");
    // Both cells below hold objects, so the name depends on the object itself: a script reference
    // reads as "method", a plain object as "struct".
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    RValue m = RValue_MakeObject(fn);
    EXPECT_STREQ(RValue_KindName(&m), "method");
    QBObjectBase* plain = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue s = RValue_MakeObject(plain);
    EXPECT_STREQ(RValue_KindName(&s), "struct");
}

TEST(RValue, NullTextMakesAnEmptyStringRecord) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, nullptr);
    ASSERT_NE(v.pRefString, nullptr);
    EXPECT_EQ(v.pRefString->text, nullptr);
    EXPECT_EQ(v.pRefString->length, 0);
    EXPECT_STREQ(RValue_StringText(&v), "");
    RValue_Free(&v);
    // Here the record pointer itself is null, not just the text inside a record; reading the text
    // and freeing must both cope with it.
    RValue nullRecord = RValue_MakeUndefined();
    nullRecord.kind = VALUE_STRING;
    nullRecord.pRefString = nullptr;
    EXPECT_STREQ(RValue_StringText(&nullRecord), "");
    RValue_Free(&nullRecord);
}

TEST(RValue, SetStringRecordTakesAReference) {
    RefString* rec = RefString_Create("global");
    RValue v = RValue_MakeReal(1);
    RValue_SetStringRecord(&v, rec);
    EXPECT_EQ(rec->count, 2);
    RValue_Free(&v);
    EXPECT_EQ(rec->count, 1);
    // The cell took its own reference, so the one from RefString_Create still has to be given back
    // here.
    RefString_Release(rec);
}

TEST(RValue, ArrayReleaseClaimsAnUnownedArrayAndNeverFreesIt) {
    RValue v = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&v, 2);
    ASSERT_EQ(a->m_owner, 0);
    const int64_t saved = g_CurrentArrayOwner;
    // Set before the free so the claim is visible: an owner of 0 must turn into 1234.
    g_CurrentArrayOwner = 1234;
    RValue_Free(&v);
    EXPECT_EQ(a->m_refCount, 0);
    EXPECT_EQ(a->m_owner, 1234);
    EXPECT_EQ(a->m_length, 2); // still alive: only the collector frees arrays
    g_CurrentArrayOwner = saved;
}

TEST(RValue, AssignToSameCellKeepsTheValue) {
    RValue v = MakeString("same");
    // With a count of 1, releasing the target before securing the source would free the very text
    // being assigned.
    RValue_Assign(&v, &v, nullptr, 0);
    EXPECT_STREQ(RValue_StringText(&v), "same");
    EXPECT_EQ(v.pRefString->count, 1);
    RValue_Free(&v);
}

// Where the thread below hands the strings it gives up.
thread_local std::vector<RefString*>* t_handed = nullptr;

// A thread that releases values for the main thread (the collector's "GC Thread" releasing dead objects) gives its
// strings to its sink and leaves their counts alone, while the main thread copies and releases the same records; the
// main thread lowers the counts once it takes the records back.
TEST(RValue, StringReleasesOffTheMainThreadGoToTheThreadsSink) {
    constexpr int kRecords = 64;
    constexpr int kRounds = 2000;
    std::vector<RValue> mainCells(kRecords), gcCells;
    for (int i = 0; i < kRecords; ++i) mainCells[i] = MakeString("shared text");
    for (int round = 0; round < 4; ++round) {
        // Each round makes 64 * 2000 / 4 = 32000 cells, 500 for each record. All the copies are
        // made before the thread starts.
        gcCells.assign(kRecords * kRounds / 4, RValue_MakeUndefined());
        for (size_t i = 0; i < gcCells.size(); ++i) RValue_Copy(&gcCells[i], &mainCells[i % kRecords]);
        std::vector<RefString*> handed;
        std::atomic<bool> go{false};
        std::thread gc([&] {
            // Both variables are set inside the thread because `t_handed` is thread-local and the
            // sink must apply to this thread alone.
            t_handed = &handed;
            t_RefStringReleaseSink = [](RefString* r) { t_handed->push_back(r); };
            while (!go.load()) {}
            for (RValue& c : gcCells) RValue_Free(&c);
            t_RefStringReleaseSink = nullptr;
        });
        go = true;
        for (int k = 0; k < kRounds / 4; ++k)
            for (int i = 0; i < kRecords; ++i) {
                RValue tmp = RValue_MakeUndefined();
                RValue_Copy(&tmp, &mainCells[i]);
                RValue_Free(&tmp);
            }
        // The join must come before `handed` is read, since the thread fills it without a lock.
        gc.join();
        ASSERT_EQ(handed.size(), gcCells.size());
        // The thread's frees left the counts alone, so each is still 1 + 500 = 501 until the loop
        // below releases the handed records and brings it back to 1 for the next round.
        for (int i = 0; i < kRecords; ++i) EXPECT_EQ(mainCells[i].pRefString->count, 1 + kRounds / 4) << i;
        for (RefString* r : handed) RefString_Release(r);
    }
    for (RValue& c : mainCells) {
        EXPECT_EQ(c.pRefString->count, 1);
        RValue_Free(&c);
    }
}

TEST(Error, DefaultHandlerThrowsTheFormattedMessageCutTo1024Bytes) {
    std::string text = ErrorTextOf([] { Runtime_Error("value %d of %s", 7, "x"); });
    EXPECT_EQ(text, "value 7 of x");
    std::string big(3000, 'a');
    text = ErrorTextOf([&] { Runtime_Error("%s", big.c_str()); });
    // 1023 characters plus the terminating zero make up the 1024 bytes.
    EXPECT_EQ(text.size(), 1023u);
}

TEST(Error, ExceptionCarriesItsOwnCopyOfTheValue) {
    RValue s = MakeString("thrown");
    QBQVLException e(s);
    RValue_Free(&s);
    QBQVLException copy = e;
    EXPECT_STREQ(copy.Text(), "thrown");
    EXPECT_EQ(copy.Value().pRefString, e.Value().pRefString);
    // `s` has already given up its reference, so the two are held by `e` and `copy`, which share
    // one record.
    EXPECT_EQ(e.Value().pRefString->count, 2);
}

TEST(Error, CaptureModeHandlerReturns) {
    CaptureErrors capture;
    // The capturing handler returns instead of throwing, so execution carries on after this call.
    Runtime_Error("first %d", 1);
    EXPECT_EQ(CaptureErrors::Last(), "first 1");
    EXPECT_EQ(CaptureErrors::Count(), 1);
}

TEST(Error, CurrentBuiltinScopeRestoresOnThrow) {
    g_CurrentBuiltinName = "outer";
    try {
        CurrentBuiltinScope scope("inner");
        EXPECT_STREQ(Runtime_CurrentBuiltinName(), "inner");
        // The throw leaves the block early, so only the destructor of `scope` can put "outer"
        // back.
        Runtime_Error("boom");
    } catch (const QBQVLException&) {}
    EXPECT_STREQ(g_CurrentBuiltinName, "outer");
    g_CurrentBuiltinName = nullptr;
    EXPECT_STREQ(Runtime_CurrentBuiltinName(), "<unknown>");
}
