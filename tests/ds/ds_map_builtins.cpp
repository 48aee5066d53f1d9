// ds_map_builtins.cpp: the ds_map_* built-ins through the function table: id checks, results and presets, nested
// marks, walks, arrays and the text form.
#include <cmath>

#include "ds/DSMapText.h"
#include "ds_core_support.h"
#include "value/RefArray.h"

using namespace dscore_test;

namespace {

// A stand-in list type: the built-ins only ask whether a list id is live, so a marker object serves; its hooks
// are put in place for the test and the previous ones given back after.
int s_fakeList = 0;

// Fixture for calling the map built-ins by name. Lists are replaced by a marker object, so nested
// list marks can be tested without real lists, and the list hooks are swapped for the length of
// each test.
class MapBuiltins : public DSCoreTest {
protected:
    void SetUp() override {
        DSCoreTest::SetUp();
        // The function table outlives a single test, so the map functions are entered once per run
        // of the program.
        static bool registered = false;
        if (!registered) {
            InitDSMapFunctions();
            registered = true;
        }
        m_listHooks = DS_GetTypeHooks(ds_type_list);
        DS_TypeHooks fake;
        // A list slot holds the address of an int here, so the delete hook must do nothing; a real
        // list delete would treat that int as a CDS_List.
        fake.deleteStructure = [](void*) {};
        DS_SetTypeHooks(ds_type_list, fake);
    }
    // The order matters: with the real hooks back in place too early, destroying the remaining ids
    // would run the list delete on the marker object.
    void TearDown() override {
        DSCoreTest::TearDown(); // the destroy-all runs with the stand-in hooks
        DS_SetTypeHooks(ds_type_list, m_listHooks);
    }
    static int32_t FakeList() {
        const int32_t id = DS_NewListIndex();
        // The cast pointer serves as a non-null entry that makes the id live. Several ids may
        // share the one marker, as nothing in these tests reads through it.
        g_DSListPool.slots[id] = reinterpret_cast<CDS_List*>(&s_fakeList);
        return id;
    }
    // Creates a map through the built-in, with an optional bucket count as argument, and turns the
    // real it returns into an id.
    static int32_t Create(std::vector<RValue> args = {}) {
        RValue r = Call("ds_map_create", std::move(args));
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
        return int32_t(r.val);
    }
    static CDS_Map* Map(int32_t id) { return g_DSMapPool.Get(id); }

    // The hooks found at set-up, held until TearDown puts them back.
    DS_TypeHooks m_listHooks;
};

// The whole message expected for a missing map. It carries no id, so the same text serves for each
// built-in and for both arguments of ds_map_copy.
const char* kNoMap = "Data structure with index does not exist.";

} // namespace

// Ids start at 0 in an empty pool. Without an argument a map gets 256 buckets, and the argument 16
// is taken as it is.
TEST_F(MapBuiltins, CreateDestroyAndBucketCounts) {
    const int32_t a = Create();
    const int32_t b = Create({R(16)});
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(Map(a)->BucketCount(), 256);
    EXPECT_EQ(Map(b)->BucketCount(), 16);
    Call("ds_map_destroy", {R(b)});
    Call("ds_map_destroy", {R(b)}); // an empty slot inside the pool: nothing
    EXPECT_TRUE(Errors::seen.empty());
    Call("ds_map_destroy", {R(-1)});
    // The pool's count is the first id past its end. Ids outside the range are reported, unlike
    // the empty slot inside it that the second destroy met.
    Call("ds_map_destroy", {R(g_DSMapPool.count)});
    EXPECT_EQ(Errors::seen, std::vector<std::string>(2, kNoMap));
    EXPECT_EQ(Create(), 1) << "the freed id is handed out again";
}

TEST_F(MapBuiltins, MissingMapsAreReportedAndResultsKeepTheirPreset) {
    // One row for each built-in: how many arguments to pass, and what the result must hold once
    // the missing map has been reported.
    struct Expect {
        const char* name;
        int argc;
        uint32_t kind; // kind of the result after the report
        double real;
    };
    const Expect cases[] = {
        {"ds_map_clear", 1, VALUE_UNDEFINED, 0},
        {"ds_map_size", 1, VALUE_UNDEFINED, 0},
        {"ds_map_empty", 1, VALUE_UNDEFINED, 0},
        {"ds_map_add", 3, VALUE_REAL, 0},
        {"ds_map_set", 3, VALUE_UNDEFINED, 0},
        {"ds_map_set_post", 3, VALUE_UNDEFINED, 0},
        {"ds_map_add_list", 3, VALUE_REAL, 0},
        {"ds_map_add_map", 3, VALUE_REAL, 0},
        {"ds_map_replace", 3, VALUE_REAL, 0},
        {"ds_map_replace_list", 3, VALUE_REAL, 0},
        {"ds_map_replace_map", 3, VALUE_REAL, 0},
        {"ds_map_delete", 2, VALUE_UNDEFINED, 0},
        {"ds_map_exists", 2, VALUE_UNDEFINED, 0},
        {"ds_map_find_value", 2, VALUE_UNDEFINED, 0},
        {"ds_map_is_map", 2, VALUE_UNDEFINED, 0},
        {"ds_map_is_list", 2, VALUE_UNDEFINED, 0},
        {"ds_map_find_first", 1, VALUE_UNDEFINED, 0},
        {"ds_map_find_last", 1, VALUE_UNDEFINED, 0},
        {"ds_map_find_next", 2, VALUE_UNDEFINED, 0},
        {"ds_map_find_previous", 2, VALUE_UNDEFINED, 0},
        {"ds_map_keys_to_array", 1, VALUE_UNDEFINED, 0},
        {"ds_map_values_to_array", 1, VALUE_UNDEFINED, 0},
        {"ds_map_write", 1, VALUE_UNDEFINED, 0},
        {"ds_map_read", 2, VALUE_UNDEFINED, 0},
        {"ds_map_copy", 2, VALUE_UNDEFINED, 0},
    };
    for (const Expect& c : cases) {
        Errors::seen.clear();
        // No map exists yet, so id 5 is missing and so is the 0 passed in the other places.
        // Exactly one error is expected, which means that the first argument is checked first and
        // the call ends there: ds_map_copy does not go on to its source, nor ds_map_add_map to its
        // value.
        std::vector<RValue> args = {R(5)};
        for (int i = 1; i < c.argc; ++i) args.push_back(R(0));
        RValue r = Call(c.name, args);
        EXPECT_EQ(Errors::seen, std::vector<std::string>{kNoMap}) << c.name;
        EXPECT_EQ(RValue_Kind(&r), c.kind) << c.name;
        // The number is compared for real results only, as an undefined result carries no
        // meaningful value.
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(r.val, c.real) << c.name;
        }
        RValue_Free(&r);
    }
    // ds_map_set_pre writes its result before the check.
    Errors::seen.clear();
    RValue r = Call("ds_map_set_pre", {R(5), S("k"), S("given")});
    EXPECT_EQ(Errors::seen, std::vector<std::string>{kNoMap});
    EXPECT_EQ(Text(r), "given");
    RValue_Free(&r);
    // ds_map_copy checks the source too, with the same message.
    const int32_t m = Create();
    // The target is live this time, so the single error can come only from the missing source 9.
    Errors::seen.clear();
    Call("ds_map_copy", {R(m), R(9)});
    EXPECT_EQ(Errors::seen, std::vector<std::string>{kNoMap});
}

// The results differ by call. Add gives 1 when it stored the value and 0 when the key was already
// there. Replace stores in both cases, and its result tells whether the key existed: 0 for the
// first "new", 1 for the second.
TEST_F(MapBuiltins, AddSetReplaceAndTheirResults) {
    const int32_t m = Create();
    EXPECT_EQ(Call("ds_map_add", {R(m), S("k"), R(1)}).val, 1.0);
    EXPECT_EQ(Call("ds_map_add", {R(m), S("k"), R(2)}).val, 0.0);
    EXPECT_EQ(Call("ds_map_find_value", {R(m), S("k")}).val, 1.0) << "add never overwrites";
    EXPECT_EQ(Call("ds_map_replace", {R(m), S("new"), R(3)}).val, 0.0);
    EXPECT_EQ(Call("ds_map_replace", {R(m), S("new"), R(4)}).val, 1.0);
    EXPECT_EQ(Call("ds_map_find_value", {R(m), S("new")}).val, 4.0);

    RValue post = Call("ds_map_set_post", {R(m), S("p"), R(7)});
    EXPECT_EQ(post.val, 7.0) << "a new key gives the value stored";
    post = Call("ds_map_set_post", {R(m), S("p"), R(8)});
    EXPECT_EQ(post.val, 7.0) << "an existing key gives the value it held";
    RValue pre = Call("ds_map_set_pre", {R(m), S("p"), R(9)});
    EXPECT_EQ(pre.val, 9.0);
    EXPECT_EQ(Call("ds_map_find_value", {R(m), S("p")}).val, 9.0);
    RValue set = Call("ds_map_set", {R(m), S("p"), R(10)});
    EXPECT_EQ(RValue_Kind(&set), VALUE_UNDEFINED);

    // The keys are "k", "new" and "p"; the repeated calls on a key added no entries.
    EXPECT_EQ(Call("ds_map_size", {R(m)}).val, 3.0);
    EXPECT_EQ(Call("ds_map_empty", {R(m)}).val, 0.0);
    EXPECT_EQ(Call("ds_map_exists", {R(m), S("p")}).val, 1.0);
    Call("ds_map_delete", {R(m), S("p")});
    EXPECT_EQ(Call("ds_map_exists", {R(m), S("p")}).val, 0.0);
    RValue absent = Call("ds_map_find_value", {R(m), S("p")});
    EXPECT_EQ(RValue_Kind(&absent), VALUE_UNDEFINED);
    Call("ds_map_clear", {R(m)});
    EXPECT_EQ(Call("ds_map_empty", {R(m)}).val, 1.0);

    // Illegal keys for set: reported, nothing stored.
    Call("ds_map_set", {R(m), RValue_MakeNull(), R(1)});
    EXPECT_EQ(Errors::seen, std::vector<std::string>{"Illegal key type for ds_map"});
    EXPECT_EQ(Call("ds_map_size", {R(m)}).val, 0.0);
    // Too few arguments read as undefined instead of past the argument array.
    Call("ds_map_set", {R(m)});
    EXPECT_EQ(Call("ds_map_size", {R(m)}).val, 1.0);
}

// Follows the marks that say an entry's number names a nested map or list: how they are set,
// replaced and hidden from readers, and what destroying the outer map does with them.
TEST_F(MapBuiltins, NestedMarksThroughAddAndReplace) {
    const int32_t m = Create();
    const int32_t inner = Create();
    const int32_t list = FakeList();
    EXPECT_EQ(Call("ds_map_add_map", {R(m), S("self"), R(m)}).val, 1.0) << "a map may hold itself";
    EXPECT_EQ(Call("ds_map_add_map", {R(m), S("inner"), R(inner)}).val, 1.0);
    EXPECT_EQ(Call("ds_map_add_list", {R(m), S("list"), R(list)}).val, 1.0);
    EXPECT_TRUE(Errors::seen.empty());

    RValue v = Call("ds_map_find_value", {R(m), S("inner")});
    EXPECT_EQ(v.kind, uint32_t(VALUE_REAL)) << "no mark on the value handed back";
    EXPECT_EQ(v.val, double(inner));
    RValue isMap = Call("ds_map_is_map", {R(m), S("inner")});
    EXPECT_EQ(RValue_Kind(&isMap), VALUE_BOOL);
    EXPECT_EQ(isMap.val, 1.0);
    EXPECT_EQ(Call("ds_map_is_list", {R(m), S("inner")}).val, 0.0);
    EXPECT_EQ(Call("ds_map_is_list", {R(m), S("list")}).val, 1.0);
    // An absent key gives undefined and not false, so a caller can tell it from an entry that is
    // no map.
    RValue none = Call("ds_map_is_map", {R(m), S("nothing")});
    EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);

    // add_* take only a plain real naming a live structure.
    EXPECT_EQ(Call("ds_map_add_list", {R(m), S("x"), I32(list)}).val, 0.0);
    EXPECT_EQ(Call("ds_map_add_list", {R(m), S("x"), R(99)}).val, 0.0);
    EXPECT_EQ(Call("ds_map_add_map", {R(m), S("x"), S("1")}).val, 0.0);
    EXPECT_EQ(Errors::seen, (std::vector<std::string>{"Invalid list index for value", "Invalid list index for value",
                                                      "Invalid map index for value"}));
    Errors::seen.clear();
    // replace_* read the id with the integer getter, so an int32 is accepted.
    EXPECT_EQ(Call("ds_map_replace_list", {R(m), S("x"), I32(list)}).val, 0.0);
    EXPECT_EQ(Call("ds_map_is_list", {R(m), S("x")}).val, 1.0);
    RValue x = Call("ds_map_find_value", {R(m), S("x")});
    EXPECT_EQ(x.kind, uint32_t(VALUE_INT32));
    EXPECT_EQ(Call("ds_map_replace_map", {R(m), S("x"), R(inner)}).val, 1.0);
    EXPECT_EQ(Call("ds_map_is_map", {R(m), S("x")}).val, 1.0);
    EXPECT_EQ(Call("ds_map_is_list", {R(m), S("x")}).val, 0.0) << "the list mark is gone";
    // A map may be added to itself, as above, but replace refuses the same thing. The other two
    // calls name id 77, which is not live.
    Call("ds_map_replace_map", {R(m), S("x"), R(m)});
    Call("ds_map_replace_map", {R(m), S("x"), R(77)});
    Call("ds_map_replace_list", {R(m), S("x"), R(77)});
    EXPECT_EQ(Errors::seen, (std::vector<std::string>{"Unable to use same map for replace",
                                                      "Invalid map index for value", "Invalid list index for value"}));
    // set_post hands back the old value whole, mark included.
    RValue old = Call("ds_map_set_post", {R(m), S("inner"), R(0)});
    EXPECT_EQ(old.kind, VALUE_REAL | DS_MARK_MAP);
    Call("ds_map_add_map", {R(m), S("inner"), R(inner)});
    // The Set above left a plain 0 under "inner", and this call puts the marked id back. The keys
    // "x" and "inner" then both name the inner map and "self" names the outer one, so the destroy
    // below meets a repeated mark and a circular one.
    Call("ds_map_replace_map", {R(m), S("inner"), R(inner)});

    // Destroying the map destroys what its marks name (the map itself once, the list through its hooks).
    Call("ds_map_destroy", {R(m)});
    EXPECT_FALSE(DS_IsLive(ds_type_map, m));
    EXPECT_FALSE(DS_IsLive(ds_type_map, inner));
    EXPECT_FALSE(DS_IsLive(ds_type_list, list));
}

// The bucket order of these keys is b, c, a, not the order in which they were added. The walks in
// both directions and the arrays must agree on it, and a step past the last key gives undefined.
TEST_F(MapBuiltins, WalksAndArraysFollowBucketOrder) {
    const int32_t m = Create();
    for (const char* t : {"a", "b", "c"}) Call("ds_map_add", {R(m), S(t), S((std::string(t) + t).c_str())});
    EXPECT_EQ(TextOf(Call("ds_map_find_first", {R(m)})), "b");
    EXPECT_EQ(TextOf(Call("ds_map_find_last", {R(m)})), "a");
    EXPECT_EQ(TextOf(Call("ds_map_find_next", {R(m), S("b")})), "c");
    EXPECT_EQ(TextOf(Call("ds_map_find_previous", {R(m), S("a")})), "c");
    RValue none = Call("ds_map_find_next", {R(m), S("a")});
    EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);

    RValue keys = Call("ds_map_keys_to_array", {R(m)});
    ASSERT_EQ(RValue_Kind(&keys), VALUE_ARRAY);
    ASSERT_EQ(keys.pArray->m_length, 3);
    EXPECT_EQ(Text(keys.pArray->m_elements[0]), "b");
    EXPECT_EQ(Text(keys.pArray->m_elements[2]), "a");
    RValue_Free(&keys);

    // Appended after the elements of a given array.
    RValue given = U();
    // The given array has three elements of its own, so the map's three values land at indexes 3
    // to 5 and the length becomes 6.
    RValue_CreateArray(&given, 3);
    RValue vals = Call("ds_map_values_to_array", {R(m), given});
    ASSERT_EQ(RValue_Kind(&vals), VALUE_ARRAY);
    ASSERT_EQ(vals.pArray->m_length, 6);
    EXPECT_EQ(Text(vals.pArray->m_elements[3]), "bb");
    EXPECT_EQ(Text(vals.pArray->m_elements[5]), "aa");
    RValue_Free(&vals);

    const int32_t empty = Create();
    // An empty map gives undefined rather than an array of length 0, so callers have to check the
    // kind before they use the result.
    RValue nothing = Call("ds_map_keys_to_array", {R(empty)});
    EXPECT_EQ(RValue_Kind(&nothing), VALUE_UNDEFINED);
    RValue wrong = Call("ds_map_keys_to_array", {R(m), S("no array")});
    EXPECT_EQ(Errors::seen, std::vector<std::string>{"expected array got string\n"});
    ASSERT_EQ(RValue_Kind(&wrong), VALUE_ARRAY) << "goes on as if no array had been given";
    EXPECT_EQ(wrong.pArray->m_length, 3);
    RValue_Free(&wrong);

    // Values that name nested structures come out of the arrays without their marks.
    Call("ds_map_add_map", {R(empty), S("m"), R(m)});
    RValue nested = Call("ds_map_values_to_array", {R(empty)});
    ASSERT_EQ(RValue_Kind(&nested), VALUE_ARRAY);
    EXPECT_EQ(nested.pArray->m_elements[0].kind, uint32_t(VALUE_REAL));
    RValue_Free(&nested);
}

// Writes a map with a string key, a real key and a nested map, reads it back, and then feeds the
// reader the older text form and several broken texts. Each read replaces the former content of
// the map.
TEST_F(MapBuiltins, TextFormRoundTripsAndReadsOldTexts) {
    const int32_t m = Create();
    Call("ds_map_add", {R(m), S("name"), S("quarvelin")});
    Call("ds_map_add", {R(m), R(2), R(0.5)});
    const int32_t inner = Create();
    Call("ds_map_add_map", {R(m), S("inner"), R(inner)});
    RValue text = Call("ds_map_write", {R(m)});
    ASSERT_EQ(RValue_Kind(&text), VALUE_STRING);
    EXPECT_EQ(Text(text).substr(0, 8), "93010000") << "header 403";

    const int32_t back = Create();
    RValue copy = U();
    // The call gets a copy, so that text stays at hand for the comparison and the second read
    // further down.
    RValue_Copy(&copy, &text);
    Call("ds_map_read", {R(back), copy});
    EXPECT_EQ(TextOf(Call("ds_map_find_value", {R(back), S("name")})), "quarvelin");
    EXPECT_EQ(Call("ds_map_find_value", {R(back), R(2)}).val, 0.5);
    EXPECT_EQ(Call("ds_map_is_map", {R(back), S("inner")}).val, 0.0) << "a nested map reads back as a plain real";
    EXPECT_EQ(Call("ds_map_find_value", {R(back), S("inner")}).val, double(inner));
    // The same iteration order, hence the same text.
    RValue again = Call("ds_map_write", {R(back)});
    // One map held a marked entry and the other a plain real, so equal texts also show that marks
    // are not written.
    EXPECT_EQ(Text(again), Text(text));
    RValue_Free(&again);

    // The legacy flag changes nothing for maps.
    const int32_t legacy = Create();
    RValue copy2 = U();
    RValue_Copy(&copy2, &text);
    Call("ds_map_read", {R(legacy), copy2, R(1)});
    EXPECT_EQ(Call("ds_map_size", {R(legacy)}).val, 3.0);
    RValue_Free(&text);

    // The legacy map text; lower-case digits are not hex there.
    Call("ds_map_read", {R(legacy), S("0:3FF0000000000000,3FF0000000000000")});
    EXPECT_EQ(Call("ds_map_size", {R(legacy)}).val, 1.0);
    EXPECT_EQ(Call("ds_map_find_value", {R(legacy), R(1)}).val, 1.0);
    // Two entries in one text: 3 is string to string, with 6162 as "ab" and 6364 as "cd", and 1 is
    // string to real, with 32 as "2" and 4000000000000000 as 2.0. A size of 2 afterwards shows
    // that the entry of the previous read is gone.
    Call("ds_map_read", {R(legacy), S("3:6162,6364:1:32,4000000000000000")});
    EXPECT_EQ(TextOf(Call("ds_map_find_value", {R(legacy), S("ab")})), "cd");
    EXPECT_EQ(Call("ds_map_find_value", {R(legacy), S("2")}).val, 2.0) << "string key, real value 2";
    EXPECT_EQ(Call("ds_map_size", {R(legacy)}).val, 2.0);
    // The key is the same 1.0 as above, but in lower case it yields no entry, and the map ends up
    // empty.
    Call("ds_map_read", {R(legacy), S("0:3ff0000000000000,3FF0000000000000")});
    EXPECT_EQ(Call("ds_map_size", {R(legacy)}).val, 0.0);

    // A wrong header leaves the map empty; a short text too.
    Call("ds_map_read", {R(legacy), S("E7030000")});
    EXPECT_EQ(Call("ds_map_size", {R(legacy)}).val, 0.0);
    // An entry is added first, so that the size of 0 afterwards proves the failed read cleared the
    // map; it was empty already before this line.
    Call("ds_map_add", {R(legacy), R(1), R(1)});
    Call("ds_map_read", {R(legacy), S("9")});
    EXPECT_EQ(Call("ds_map_size", {R(legacy)}).val, 0.0);
    // A count far beyond what the text holds: the missing entries read as 0 -> 0, which the map keeps once.
    Call("ds_map_read", {R(legacy), S("93010000FFFFFF7F")});
    EXPECT_EQ(Call("ds_map_size", {R(legacy)}).val, 1.0);
    EXPECT_EQ(Call("ds_map_find_value", {R(legacy), R(0)}).val, 0.0);
    // Broken texts are not reported as errors; the state of the map is the only sign of them.
    EXPECT_TRUE(Errors::seen.empty());
}

TEST_F(MapBuiltins, DamagedTextsNeverBreakTheReader) {
    // Random and cut texts, in the stream form and the legacy form: the reader ends with whatever entries it could
    // read and the map stays usable.
    const int32_t good = Create();
    // Forty entries with real keys and strings of 0 to 39 characters give a text whose entries
    // differ in length, so cuts and changed digits fall on counts, kinds, lengths and characters
    // alike.
    for (int i = 0; i < 40; ++i) Call("ds_map_add", {R(good), R(i), S(std::string(size_t(i), 'x').c_str())});
    RValue t = Call("ds_map_write", {R(good)});
    const std::string text = Text(t);
    RValue_Free(&t);
    const int32_t m = Create();
    uint32_t seed = 12345;
    // A fixed seed makes the same damaged texts come up on each run.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const char* hex = "0123456789ABCDEF";
    for (int round = 0; round < 300; ++round) {
        // The cut may fall anywhere from nothing kept to the full text, hence the + 1. Up to five
        // digits are then overwritten with other hex digits, so the text stays readable as hex and
        // the damage reaches the decoded values.
        std::string damaged = text.substr(0, next() % (text.size() + 1));
        for (int j = 0; j < 5 && !damaged.empty(); ++j) damaged[next() % damaged.size()] = hex[next() % 16];
        // Every third round gets a prefix from "0:" to "3:", which sends the same damaged text
        // through the legacy reader.
        if (round % 3 == 0) damaged = std::to_string(next() % 4) + ":" + damaged; // legacy form
        Call("ds_map_read", {R(m), S(damaged.c_str())});
        // An add and a lookup after each read show that the map still works, whatever entries the
        // text left in it.
        Call("ds_map_add", {R(m), S("still usable"), R(1)});
        EXPECT_EQ(Call("ds_map_exists", {R(m), S("still usable")}).val, 1.0);
    }
    // Any error recorded over the 300 rounds fails the test, with its message as the failure text.
    for (const std::string& e : Errors::seen) ADD_FAILURE() << e;
}
