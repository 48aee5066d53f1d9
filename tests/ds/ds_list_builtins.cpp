// ds_list_builtins.cpp: the ds_list_* built-ins through the function table: id checks, argument forms, results and
// their messages.
#include "ds_list_support.h"

using namespace dslist_test;

namespace {

class ListBuiltins : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        static bool registered = false;
        if (!registered) {
            InitDSListFunctions();
            registered = true;
        }
    }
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
    Call("ds_list_destroy", {R(0)});
    EXPECT_TRUE(Captured::errors.empty());
    Call("ds_list_destroy", {R(1)}); // already gone: nothing
    EXPECT_TRUE(Captured::errors.empty());
    EXPECT_EQ(Create(), 0);
    EXPECT_EQ(Create(), 1);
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
    for (const char* name : names) {
        Captured::errors.clear();
        RValue r = Call(name, {R(5), R(0), R(1)});
        ASSERT_EQ(Captured::errors.size(), 1u) << name;
        EXPECT_EQ(Captured::errors[0], "Data structure with index does not exist.") << name;
        if (std::string(name) == "ds_list_size")
            EXPECT_EQ(r.val, 0.0);
        else
            EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << name;
    }
    // The copy's source is checked with the same message.
    const int32_t id = Create();
    Captured::errors.clear();
    Call("ds_list_copy", {R(id), R(40)});
    EXPECT_EQ(Captured::errors.size(), 1u);
}

TEST_F(ListBuiltins, AddNeedsAValueAndAppendsInOrder) {
    const int32_t id = Create();
    Call("ds_list_add", {R(id)});
    ASSERT_EQ(Captured::errors.size(), 1u) << "only the id: reported although the list exists";
    EXPECT_EQ(Captured::errors[0], "Data structure with index does not exist.");
    Call("ds_list_add", {R(id), R(1), Str("b"), R(3)});
    EXPECT_EQ(Size(id), 3.0);
    RValue b = Call("ds_list_find_value", {R(id), R(1)});
    EXPECT_STREQ(RValue_StringText(&b), "b");
    RValue_Free(&b);
    EXPECT_EQ(Call("ds_list_find_index", {R(id), R(3)}).val, 2.0);
    EXPECT_EQ(Call("ds_list_find_index", {R(id), R(4)}).val, -1.0);
    EXPECT_EQ(Call("ds_list_empty", {R(id)}).val, 0.0);
}

TEST_F(ListBuiltins, FindValueOutsideTheListIsUndefined) {
    const int32_t id = Create();
    Call("ds_list_add", {R(id), R(7)});
    RValue past = Call("ds_list_find_value", {R(id), R(1)});
    EXPECT_EQ(RValue_Kind(&past), VALUE_UNDEFINED);
    RValue neg = Call("ds_list_find_value", {R(id), R(-1)});
    EXPECT_EQ(RValue_Kind(&neg), VALUE_UNDEFINED);
    RValue ok = Call("ds_list_find_value", {R(id), R(0.9)}); // positions truncate
    EXPECT_EQ(ok.val, 7.0);
    // Too few arguments: no read past the arguments given.
    RValue few = Call("ds_list_insert", {R(id), R(0)});
    EXPECT_EQ(RValue_Kind(&few), VALUE_UNDEFINED);
    EXPECT_EQ(Size(id), 2.0);
    EXPECT_EQ(RValue_Kind(static_cast<CDS_List*>(g_DSListPool.slots[id])->GetItem(0)), VALUE_UNDEFINED);
}

TEST_F(ListBuiltins, MarksAreSetNeverClearedAndReadBack) {
    const int32_t id = Create();
    Call("ds_list_add", {R(id), R(4), R(5), R(6)});
    EXPECT_EQ(Call("ds_list_mark_as_map", {R(id), R(99)}).val, -1.0);
    RValue r = Call("ds_list_mark_as_map", {R(id), R(0)});
    EXPECT_EQ(r.kind, VALUE_REAL) << "the copy handed back has no mark";
    EXPECT_EQ(r.val, 4.0);
    EXPECT_EQ(Call("ds_list_is_map", {R(id), R(0)}).kind, VALUE_BOOL);
    EXPECT_EQ(Call("ds_list_is_map", {R(id), R(0)}).val, 1.0);
    EXPECT_EQ(Call("ds_list_is_list", {R(id), R(0)}).val, 0.0);
    Call("ds_list_mark_as_list", {R(id), R(0)});
    EXPECT_EQ(Call("ds_list_is_map", {R(id), R(0)}).val, 1.0);
    EXPECT_EQ(Call("ds_list_is_list", {R(id), R(0)}).val, 1.0);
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
    Call("ds_list_set", {R(id), R(-1), R(3)});
    EXPECT_TRUE(Captured::errors.empty());
    ASSERT_EQ(Captured::console.size(), 1u);
    EXPECT_EQ(Captured::console[0], "LIST " + std::to_string(id) + " index is negative (-1)\n");
    EXPECT_EQ(Size(id), 0.0);
    Call("ds_list_set", {R(id), R(5), Str("v")});
    EXPECT_EQ(Size(id), 6.0);
    RValue post = Call("ds_list_set_post", {R(id), R(5), R(8)});
    EXPECT_STREQ(RValue_StringText(&post), "v") << "set_post hands back the old entry";
    RValue_Free(&post);
    RValue pre = Call("ds_list_set_pre", {R(id), R(1), R(9)});
    EXPECT_EQ(pre.val, 9.0);
    EXPECT_EQ(Call("ds_list_find_value", {R(id), R(1)}).val, 9.0);
    RValue refused = Call("ds_list_set_pre", {R(id), R(-2), R(4)});
    ASSERT_EQ(Captured::errors.size(), 1u);
    EXPECT_EQ(Captured::errors[0], "DS_LIST index is negative (-2)\n");
    EXPECT_EQ(refused.val, 4.0) << "set_pre writes its value even after the refusal";
    Call("ds_list_set_post", {R(id), R(-2), R(4)});
    EXPECT_EQ(Captured::errors.size(), 2u);
    EXPECT_EQ(Size(id), 6.0);
}

TEST_F(ListBuiltins, SortShuffleCopyAndText) {
    const int32_t a = Create(), b = Create();
    Call("ds_list_add", {R(a), R(3), R(1), R(2)});
    Call("ds_list_sort", {R(a), R(0)});
    EXPECT_EQ(Reals(g_DSListPool.slots[a]), (std::vector<double>{3, 2, 1}));
    Call("ds_list_sort", {R(a), R(1)});
    EXPECT_EQ(Reals(g_DSListPool.slots[a]), (std::vector<double>{1, 2, 3}));
    Call("ds_list_copy", {R(b), R(a)});
    EXPECT_EQ(Reals(g_DSListPool.slots[b]), (std::vector<double>{1, 2, 3}));
    RValue text = Call("ds_list_write", {R(a)});
    ASSERT_EQ(RValue_Kind(&text), VALUE_STRING);
    const std::string hex = RValue_StringText(&text);
    EXPECT_EQ(hex.substr(0, 16), "2F01000003000000");
    Call("ds_list_clear", {R(b)});
    EXPECT_EQ(Call("ds_list_empty", {R(b)}).val, 1.0);
    Call("ds_list_read", {R(b), text}); // the call releases its arguments: text is handed over
    EXPECT_EQ(Reals(g_DSListPool.slots[b]), (std::vector<double>{1, 2, 3}));
    // The legacy layout: one triple (kind 1, real 0, "hi").
    Call("ds_list_read", {R(b), Str("2F01000001000000010000000000000000000000020000006869"), R(1)});
    ASSERT_EQ(Size(b), 1.0);
    RValue hi = Call("ds_list_find_value", {R(b), R(0)});
    EXPECT_STREQ(RValue_StringText(&hi), "hi");
    RValue_Free(&hi);
    // A missing text does nothing.
    RValue nullText = RValue_MakeUndefined();
    nullText.kind = VALUE_STRING;
    nullText.pRefString = nullptr;
    Call("ds_list_read", {R(b), nullText});
    EXPECT_EQ(Size(b), 1.0);
    EXPECT_TRUE(Captured::errors.empty());
}
