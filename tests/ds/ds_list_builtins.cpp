// ds_list_builtins.cpp: the ds_list_* built-ins through the function table: id checks, argument forms, results and
// their messages.
#include "ds_list_support.h"

using namespace dslist_test;

namespace {

// Fixture that drives the lists through their built-ins by name, as a script would, and looks into
// g_DSListPool only where a test needs the stored items themselves.
class ListBuiltins : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        // SetUp runs before each test, but the function table belongs to the process, so the
        // static flag lets the registration happen only once.
        static bool registered = false;
        if (!registered) {
            InitDSListFunctions();
            registered = true;
        }
    }
    // The id comes back as a real, and it is also the index of the list in g_DSListPool.slots,
    // which later tests rely on.
    int32_t Create() {
        RValue id = Call("ds_list_create", {});
        EXPECT_EQ(RValue_Kind(&id), VALUE_REAL);
        return static_cast<int32_t>(id.val);
    }
    double Size(int32_t id) { return Call("ds_list_size", {R(id)}).val; }
};

} // namespace

TEST_F(ListBuiltins, IdsAreReusedLowestFirstAndDestroyIsForgiving) {
    EXPECT_EQ(Create(), 0);
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(Create(), 2);
    Call("ds_list_destroy", {R(1)});
    // Freed in the order 1, 0, the ids are handed out again as 0, 1.
    Call("ds_list_destroy", {R(0)});
    EXPECT_TRUE(Captured::errors.empty());
    Call("ds_list_destroy", {R(1)}); // already gone: nothing
    EXPECT_TRUE(Captured::errors.empty());
    EXPECT_EQ(Create(), 0);
    EXPECT_EQ(Create(), 1);
    // Ids 0 to 2 have been handed out, so -1 and 3 never named a list and are reported, unlike the
    // second destroy of 1 above, which stayed silent.
    Call("ds_list_destroy", {R(-1)});
    Call("ds_list_destroy", {R(3)});
    EXPECT_EQ(Captured::errors, (std::vector<std::string>{"Data structure with index does not exist.",
                                                          "Data structure with index does not exist."}));
}

TEST_F(ListBuiltins, MissingListsAreReportedAndResultsStayPreset) {
    const char* names[] = {"ds_list_clear",   "ds_list_size",   "ds_list_empty",      "ds_list_insert",
                           "ds_list_replace", "ds_list_delete", "ds_list_find_index", "ds_list_find_value",
                           "ds_list_is_map",  "ds_list_sort",   "ds_list_shuffle",    "ds_list_write",
                           "ds_list_read",    "ds_list_set",    "ds_list_set_post"};
    // One argument list serves all the names: the id 5, which has no list, then a position and a
    // value. The id check must come before the other arguments are used.
    for (const char* name : names) {
        Captured::errors.clear();
        RValue r = Call(name, {R(5), R(0), R(1)});
        ASSERT_EQ(Captured::errors.size(), 1u) << name;
        EXPECT_EQ(Captured::errors[0], "Data structure with index does not exist.") << name;
        // Size is the exception, answering the number 0 for a missing list; the others leave the
        // result undefined.
        if (std::string(name) == "ds_list_size")
            EXPECT_EQ(r.val, 0.0);
        else
            EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << name;
    }
    // The copy's source is checked with the same message.
    const int32_t id = Create();
    Captured::errors.clear();
    // The destination exists, so the one error can only come from the missing source 40.
    Call("ds_list_copy", {R(id), R(40)});
    EXPECT_EQ(Captured::errors.size(), 1u);
}

TEST_F(ListBuiltins, AddNeedsAValueAndAppendsInOrder) {
    const int32_t id = Create();
    // A call without a value gives the message for a missing list, so that text alone does not
    // prove that the id is bad.
    Call("ds_list_add", {R(id)});
    ASSERT_EQ(Captured::errors.size(), 1u) << "only the id: reported although the list exists";
    EXPECT_EQ(Captured::errors[0], "Data structure with index does not exist.");
    // One call may carry several values; they are appended from left to right, putting "b" at
    // position 1 and 3 at position 2.
    Call("ds_list_add", {R(id), R(1), Str("b"), R(3)});
    EXPECT_EQ(Size(id), 3.0);
    RValue b = Call("ds_list_find_value", {R(id), R(1)});
    EXPECT_STREQ(RValue_StringText(&b), "b");
    // The result holds its own reference to the string, so the caller has to release it.
    RValue_Free(&b);
    EXPECT_EQ(Call("ds_list_find_index", {R(id), R(3)}).val, 2.0);
    EXPECT_EQ(Call("ds_list_find_index", {R(id), R(4)}).val, -1.0);
    EXPECT_EQ(Call("ds_list_empty", {R(id)}).val, 0.0);
}

TEST_F(ListBuiltins, FindValueOutsideTheListIsUndefined) {
    const int32_t id = Create();
    Call("ds_list_add", {R(id), R(7)});
    // With one entry, position 1 equals the count and is the first one outside.
    RValue past = Call("ds_list_find_value", {R(id), R(1)});
    EXPECT_EQ(RValue_Kind(&past), VALUE_UNDEFINED);
    RValue neg = Call("ds_list_find_value", {R(id), R(-1)});
    EXPECT_EQ(RValue_Kind(&neg), VALUE_UNDEFINED);
    RValue ok = Call("ds_list_find_value", {R(id), R(0.9)}); // positions truncate
    EXPECT_EQ(ok.val, 7.0);
    // Too few arguments: no read past the arguments given.
    RValue few = Call("ds_list_insert", {R(id), R(0)});
    EXPECT_EQ(RValue_Kind(&few), VALUE_UNDEFINED);
    // An insert without a value still inserts: an undefined entry goes in at position 0 and the 7
    // moves up to position 1.
    EXPECT_EQ(Size(id), 2.0);
    EXPECT_EQ(RValue_Kind(static_cast<CDS_List*>(g_DSListPool.slots[id])->GetItem(0)), VALUE_UNDEFINED);
}

TEST_F(ListBuiltins, MarksAreSetNeverClearedAndReadBack) {
    const int32_t id = Create();
    Call("ds_list_add", {R(id), R(4), R(5), R(6)});
    // A position outside the list answers -1; a valid one hands back a copy of the item.
    EXPECT_EQ(Call("ds_list_mark_as_map", {R(id), R(99)}).val, -1.0);
    RValue r = Call("ds_list_mark_as_map", {R(id), R(0)});
    // This compares the raw kind word, where a mark is an extra bit beside the kind. The mark
    // stays on the stored item and must not leak into values given to scripts.
    EXPECT_EQ(r.kind, VALUE_REAL) << "the copy handed back has no mark";
    EXPECT_EQ(r.val, 4.0);
    EXPECT_EQ(Call("ds_list_is_map", {R(id), R(0)}).kind, VALUE_BOOL);
    EXPECT_EQ(Call("ds_list_is_map", {R(id), R(0)}).val, 1.0);
    EXPECT_EQ(Call("ds_list_is_list", {R(id), R(0)}).val, 0.0);
    Call("ds_list_mark_as_list", {R(id), R(0)});
    // Marking as a list adds a second mark without removing the first, so the item now answers yes
    // to both questions.
    EXPECT_EQ(Call("ds_list_is_map", {R(id), R(0)}).val, 1.0);
    EXPECT_EQ(Call("ds_list_is_list", {R(id), R(0)}).val, 1.0);
    // Position 3 equals the count. The answer there is undefined, not false, so outside differs
    // from unmarked.
    RValue outside = Call("ds_list_is_map", {R(id), R(3)});
    EXPECT_EQ(RValue_Kind(&outside), VALUE_UNDEFINED);
    RValue plain = Call("ds_list_find_value", {R(id), R(0)});
    EXPECT_EQ(plain.kind, VALUE_REAL);
    // A missing list: the mark built-ins still answer -1.
    Captured::errors.clear();
    EXPECT_EQ(Call("ds_list_mark_as_list", {R(50), R(0)}).val, -1.0);
    EXPECT_EQ(Captured::errors.size(), 1u);
}

TEST_F(ListBuiltins, SetFormsAndTheirNegativePositions) {
    const int32_t id = Create();
    // The plain set reports a negative position as a console line and raises no error, unlike
    // set_pre and set_post below.
    Call("ds_list_set", {R(id), R(-1), R(3)});
    EXPECT_TRUE(Captured::errors.empty());
    ASSERT_EQ(Captured::console.size(), 1u);
    EXPECT_EQ(Captured::console[0], "LIST " + std::to_string(id) + " index is negative (-1)\n");
    EXPECT_EQ(Size(id), 0.0);
    Call("ds_list_set", {R(id), R(5), Str("v")});
    // Setting position 5 of an empty list makes it grow to six entries, with the value as the
    // last.
    EXPECT_EQ(Size(id), 6.0);
    RValue post = Call("ds_list_set_post", {R(id), R(5), R(8)});
    EXPECT_STREQ(RValue_StringText(&post), "v") << "set_post hands back the old entry";
    RValue_Free(&post);
    // The counterpart of set_post: it hands back the value just written, not the one it replaced.
    RValue pre = Call("ds_list_set_pre", {R(id), R(1), R(9)});
    EXPECT_EQ(pre.val, 9.0);
    EXPECT_EQ(Call("ds_list_find_value", {R(id), R(1)}).val, 9.0);
    RValue refused = Call("ds_list_set_pre", {R(id), R(-2), R(4)});
    ASSERT_EQ(Captured::errors.size(), 1u);
    EXPECT_EQ(Captured::errors[0], "DS_LIST index is negative (-2)\n");
    EXPECT_EQ(refused.val, 4.0) << "set_pre writes its value even after the refusal";
    Call("ds_list_set_post", {R(id), R(-2), R(4)});
    // The errors pile up because nothing cleared them after the set_pre refusal, so 2 means one
    // new error.
    EXPECT_EQ(Captured::errors.size(), 2u);
    EXPECT_EQ(Size(id), 6.0);
}

TEST_F(ListBuiltins, SortShuffleCopyAndText) {
    const int32_t a = Create(), b = Create();
    Call("ds_list_add", {R(a), R(3), R(1), R(2)});
    // A flag of 0 sorts descending, 1 ascending.
    Call("ds_list_sort", {R(a), R(0)});
    EXPECT_EQ(Reals(g_DSListPool.slots[a]), (std::vector<double>{3, 2, 1}));
    Call("ds_list_sort", {R(a), R(1)});
    EXPECT_EQ(Reals(g_DSListPool.slots[a]), (std::vector<double>{1, 2, 3}));
    Call("ds_list_copy", {R(b), R(a)});
    EXPECT_EQ(Reals(g_DSListPool.slots[b]), (std::vector<double>{1, 2, 3}));
    RValue text = Call("ds_list_write", {R(a)});
    ASSERT_EQ(RValue_Kind(&text), VALUE_STRING);
    const std::string hex = RValue_StringText(&text);
    // The second group of eight hex digits, 03000000, is the entry count 3 with its low byte
    // first.
    EXPECT_EQ(hex.substr(0, 16), "2F01000003000000");
    Call("ds_list_clear", {R(b)});
    EXPECT_EQ(Call("ds_list_empty", {R(b)}).val, 1.0);
    Call("ds_list_read", {R(b), text}); // the call releases its arguments: text is handed over
    EXPECT_EQ(Reals(g_DSListPool.slots[b]), (std::vector<double>{1, 2, 3}));
    // The legacy layout: one triple (kind 1, real 0, "hi").
    Call("ds_list_read", {R(b), Str("2F01000001000000010000000000000000000000020000006869"), R(1)});
    // Reading replaces the content instead of appending: three entries were there and one remains.
    // In the text, 01000000 is the kind, the 16 zeros after it are the real, 02000000 is the
    // length and 6869 spells "hi".
    ASSERT_EQ(Size(b), 1.0);
    RValue hi = Call("ds_list_find_value", {R(b), R(0)});
    EXPECT_STREQ(RValue_StringText(&hi), "hi");
    RValue_Free(&hi);
    // A missing text does nothing.
    RValue nullText = RValue_MakeUndefined();
    // Builds a value that claims to be a string but has no text behind it. The list must keep its
    // one entry and no error may be raised.
    nullText.kind = VALUE_STRING;
    nullText.pRefString = nullptr;
    Call("ds_list_read", {R(b), nullText});
    EXPECT_EQ(Size(b), 1.0);
    EXPECT_TRUE(Captured::errors.empty());
}

// find_value, add, set and size answer the usual call (real arguments, a live list, a number) in line and every other
// call through their full form: the cases at the edge of the usual one give what the full form gives.
TEST_F(ListBuiltins, CallsBesideTheUsualOneAnswerAsTheUsualOne) {
    const int32_t id = Create();
    Call("ds_list_add", {R(id), R(7)});
    RValue marked = R(8);
    // Setting the bit by hand makes a value that is marked before it reaches the list, without
    // using the mark built-ins.
    marked.kind |= DS_MARK_LIST;
    Call("ds_list_add", {R(id), marked});           // one value: the in-line append
    Call("ds_list_add", {R(id), marked, Str("s")}); // several: the full form
    CDS_List* list = g_DSListPool.slots[id];
    // One, one and two values give four entries: 7, marked 8, marked 8 and "s".
    ASSERT_EQ(Size(id), 4.0);
    EXPECT_EQ(list->GetItem(1)->kind, VALUE_REAL | DS_MARK_LIST) << "a value's marks are stored with it";
    EXPECT_EQ(list->GetItem(2)->kind, VALUE_REAL | DS_MARK_LIST);

    // One read: the id and position in the kinds under test, and the number expected back.
    struct Read {
        const char* what;
        RValue list, pos;
        double want; // NaN: undefined
    };
    const double undef = __builtin_nan("");
    // 4294967297 is 2^32 + 1, whose low 32 bits are 1, so the marked 8 comes back. The position
    // -0.5 truncates to 0 and reads 7, so it does not count as negative.
    const Read reads[] = {
        {"real id and position", R(id), R(0), 7},
        {"int32 id", RValue_MakeInt32(id), R(0), 7},
        {"int64 position", R(id), RValue_MakeInt64(1), 8},
        {"bool position", R(id), RValue_MakeBool(true), 8},
        {"marked item: a plain real", R(id), R(2), 8},
        {"position at the count", R(id), R(4), undef},
        {"position past 32 bits: its low 32", R(id), R(4294967297.0), 8},
        {"negative position", R(id), R(-0.5), 7}, // truncated toward zero
    };
    for (const Read& c : reads) {
        RValue got = Call("ds_list_find_value", {c.list, c.pos});
        // Only NaN differs from itself, so this picks out the rows that expect undefined.
        if (c.want != c.want) {
            EXPECT_EQ(got.kind, VALUE_UNDEFINED) << c.what;
        } else {
            EXPECT_EQ(got.kind, VALUE_REAL) << c.what;
            EXPECT_EQ(got.val, c.want) << c.what;
        }
        EXPECT_EQ(got.flags, 0u) << c.what;
    }
    EXPECT_TRUE(Captured::errors.empty());

    // A result that holds a string is released before the number goes in.
    RValue held = Str("held");
    RefString* record = held.pRefString;
    // The extra reference keeps the string's record readable after the call has dropped the
    // result's own, so its count can be checked: 2 before the call, 1 after.
    RefString_IncRef(record);
    RValue result = held;
    TRoutine findValue = nullptr;
    // The routine is fetched and called directly because this test must pass in a result that
    // already holds a string, which Call leaves no room for.
    Function_Get(Function_FindBuiltin("ds_list_find_value"), nullptr, &findValue, nullptr);
    RValue args[2] = {R(id), R(0)};
    findValue(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 7.0);
    EXPECT_EQ(record->count, 1) << "the result's string was released once";
    RefString_Release(record);

    // ds_list_set over a string releases it; over a marked item the value's kind word replaces the item's.
    RValue text = Str("item");
    RefString* itemText = text.pRefString;
    RefString_IncRef(itemText);
    Call("ds_list_set", {R(id), R(0), text});
    // Two holders remain, the test and the list item, because the argument's own reference was
    // released by the call.
    EXPECT_EQ(itemText->count, 2);
    Call("ds_list_set", {R(id), R(0), R(5)});
    EXPECT_EQ(itemText->count, 1) << "the string the item held was released";
    RefString_Release(itemText);
    Call("ds_list_set", {R(id), R(1), R(6)});
    // Set replaces the whole kind word, so the old mark vanishes with the old value. A mark that
    // comes with the new value is stored, as the next call shows.
    EXPECT_EQ(list->GetItem(1)->kind, VALUE_REAL);
    Call("ds_list_set", {R(id), R(2), marked});
    EXPECT_EQ(list->GetItem(2)->kind, VALUE_REAL | DS_MARK_LIST);
    Call("ds_list_set", {R(id), RValue_MakeInt32(3), R(9)}); // an int32 position: the full form
    // Positions 0 to 3 have all been overwritten by now, the "s" at position 3 by the 9.
    EXPECT_EQ(Reals(list), (std::vector<double>{5, 6, 8, 9}));
    Call("ds_list_set", {R(id), R(4), R(10)}); // at the count: the list grows
    EXPECT_EQ(Size(id), 5.0);
    EXPECT_EQ(Call("ds_list_size", {RValue_MakeInt32(id)}).val, 5.0);
    EXPECT_TRUE(Captured::errors.empty());
    EXPECT_TRUE(Captured::console.empty());

    // A destroyed list: every one of the four reports, and size answers 0.
    Call("ds_list_destroy", {R(id)});
    for (const char* name : {"ds_list_find_value", "ds_list_add", "ds_list_set", "ds_list_size"}) {
        Captured::errors.clear();
        // Three arguments are enough for each of the four names, so the error reported can only be
        // about the destroyed list.
        RValue r = Call(name, {R(id), R(0), R(1)});
        EXPECT_EQ(Captured::errors, std::vector<std::string>{"Data structure with index does not exist."}) << name;
        if (std::string(name) == "ds_list_size") EXPECT_EQ(r.val, 0.0);
    }
}

// Appends of plain numbers across every growth step up to the geometric one keep every value in order, and a list
// appended to past its room keeps the capacity rule (+16 below 128, then + capacity / 8).
TEST_F(ListBuiltins, AppendsAcrossGrowthKeepOrderAndTheCapacityRule) {
    const int32_t id = Create();
    CDS_List* list = g_DSListPool.slots[id];
    std::vector<double> want;
    // The test's own model of the capacity, starting at 0 like a new list and stepped by the same
    // rule.
    int32_t capacity = 0;
    for (int i = 0; i < 300; ++i) {
        // Room grows only when the count has reached the capacity. Integer division drops the
        // fraction: 162 * 9 / 8 is 182.25 and gives 182.
        if (i == list->m_capacity) capacity = list->m_capacity < 128 ? list->m_capacity + 16 : list->m_capacity * 9 / 8;
        Call("ds_list_add", {R(id), R(i * 0.5)});
        // Halves are exact in binary, so comparing the whole list for equality needs no tolerance.
        want.push_back(i * 0.5);
        ASSERT_EQ(list->m_capacity, capacity) << "after " << i + 1 << " appends";
    }
    EXPECT_EQ(Reals(list), want);
    // The last growth comes at the 290th append, when 289 entries fill the room and 289 * 9 / 8
    // gives 325; the remaining appends fit.
    EXPECT_EQ(capacity, 325); // 16 .. 128, then 144, 162, 182, 204, 229, 257, 289, 325
}
