// Tests of the array built-ins through the built-in function table: in-place changes of shared arrays, growth,
// copies, deep comparison with the tolerance, sorting, the indexed forms and their error texts.
#include <string>

#include "BuiltinTest.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "vm/VM.h"

namespace {

// Calls each array built-in by name and then looks at the array that was passed in, since most of
// these functions answer through the array itself. Arguments come from MakeArray, Show turns a
// result into text that can be compared in one line, and ElementOf or raw pArray pointers are used
// where identity matters more than content. Sorting by function goes through native comparators
// wrapped as script function objects. Some of those comparators keep their state in globals, which
// a test sets before the sort if it depends on the starting value. Errors arrive as
// QBQVLException, and their text is compared.
class ArrayBuiltins : public BuiltinTest {};

// The elements of an array as display text, e.g. "[1, x, [2]]".
std::string Show(const Val& v) {
    // Strings are shown without quotes, so the number 1 and the string "1" look the same here; a
    // test that must tell them apart has to check Kind().
    if (v.Kind() == VALUE_STRING) return v.Text();
    if (v.Kind() == VALUE_REAL) {
        const double d = v.Real();
        // Whole numbers lose their decimals so that expected texts can say 3 and not 3.000000; a
        // value such as 1.5 comes out as 1.500000.
        return d == static_cast<long long>(d) ? std::to_string(static_cast<long long>(d)) : std::to_string(d);
    }
    if (v.Kind() == VALUE_UNDEFINED) return "undefined";
    // Kinds without a case of their own, booleans among them, come out as "?".
    if (v.Kind() != VALUE_ARRAY) return "?";
    std::string s = "[";
    // Recurses into nested arrays with no depth limit, so v must not contain itself.
    for (int i = 0; i < ArrayLength(v); ++i) s += (i ? ", " : "") + Show(ElementOf(v, i));
    return s + "]";
}

TEST_F(ArrayBuiltins, CreateFillsEverySlot) {
    EXPECT_EQ(Show(Call("array_create", {3})), "[0, 0, 0]");
    EXPECT_EQ(Show(Call("array_create", {0})), "[]");
    // A negative size gives an empty array, not an error.
    EXPECT_EQ(Show(Call("array_create", {-1})), "[]");
    const Val a = MakeArray({7});
    // An array used as fill value is not cloned: both slots refer to the one array a, which is why
    // the pointers are compared and not the contents.
    const Val shared = Call("array_create", {2, a});
    EXPECT_EQ(ElementOf(shared, 0).v.pArray, a.v.pArray);
    EXPECT_EQ(ElementOf(shared, 1).v.pArray, a.v.pArray);
}

TEST_F(ArrayBuiltins, LengthsOfArraysAndOtherValues) {
    EXPECT_EQ(Call("array_length", {MakeArray({1, 2})}).Real(), 2.0);
    // For a value that is no array the two functions differ: array_length_1d answers undefined,
    // array_height_2d answers 0.
    EXPECT_EQ(Call("array_length_1d", {5}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("array_height_2d", {5}).Real(), 0.0);
    // Row 0 is an array of three and row 1 is the plain number 4. The height counts both entries,
    // while the row length is 3 for row 0 and 0 for row 1, as it is for the row indexes 99 and -1
    // outside the grid.
    const Val grid = MakeArray({MakeArray({1, 2, 3}), 4});
    EXPECT_EQ(Call("array_height_2d", {grid}).Real(), 2.0);
    EXPECT_EQ(Call("array_height_2d", {grid, 1}).Real(), 0.0); // only with exactly one argument
    EXPECT_EQ(Call("array_length_2d", {grid, 0}).Real(), 3.0);
    EXPECT_EQ(Call("array_length_2d", {grid, 1}).Real(), 0.0);
    EXPECT_EQ(Call("array_length_2d", {grid, 99}).Real(), 0.0);
    EXPECT_EQ(Call("array_length_2d", {grid, -1}).Real(), 0.0);
}

TEST_F(ArrayBuiltins, CopyRunsFromTheEnd) {
    const Val a = MakeArray({1, 2, 3, 4});
    // Source and destination overlap in one array. Going from the end, a[3] takes 3, a[2] takes 2
    // and a[1] takes 1; a forward loop would overwrite each source before reading it and leave [1,
    // 1, 1, 1].
    Call("array_copy", {a, 1, a, 0, 3});
    EXPECT_EQ(Show(a), "[1, 1, 2, 3]");

    const Val d = MakeArray({});
    // Writing at index 5 of an empty array first fills slots 0 to 4 with 0, so the length becomes
    // 5 + 2 = 7.
    Call("array_copy", {d, 5, MakeArray({"s0", "s1"}), 0, 2});
    EXPECT_EQ(Show(d), "[0, 0, 0, 0, 0, s0, s1]");

    const Val d2 = MakeArray({});
    // Five elements are asked for from index 2 of a source of three, so the count is cut to the
    // one that exists and the destination is not padded.
    Call("array_copy", {d2, 0, MakeArray({"a", "b", "c"}), 2, 5});
    EXPECT_EQ(Show(d2), "[c]");

    const Val d3 = MakeArray({9});
    // Destination -2 makes 1 and 2 fall on indexes -2 and -1, where they are dropped; only 3
    // lands, on index 0, over the 9.
    Call("array_copy", {d3, -2, MakeArray({1, 2, 3}), 0, 3});
    EXPECT_EQ(Show(d3), "[3]");
}

TEST_F(ArrayBuiltins, EqualsIsDeepWithTheTolerance) {
    struct EqCase {
        Val a, b;
        bool equal;
    };
    // The tolerance lies between the two number cases: a difference of 0.000001 still counts as
    // equal, 0.1 does not. Arrays of different length are unequal even when the shorter one is a
    // prefix of the longer.
    const std::vector<EqCase> cases = {
        {MakeArray({1, MakeArray({2, 3})}), MakeArray({1, MakeArray({2, 3})}), true},
        {MakeArray({1}), MakeArray({1.000001}), true},
        {MakeArray({1}), MakeArray({1.1}), false},
        {MakeArray({1}), MakeArray({1, 2}), false},
        {MakeArray({"x", Val()}), MakeArray({"x", Val()}), true},
        {MakeArray({"x"}), MakeArray({"y"}), false},
        {MakeArray({1}), MakeArray({"1"}), true}, // a string against a number by its numeric prefix
        {MakeArray({"1.5x"}), MakeArray({1.5}), true},
        {MakeArray({1}), MakeArray({"x"}), false}, // no number to read
    };
    for (const EqCase& c : cases) {
        const Val r = Call("array_equals", {c.a, c.b});
        // The kind is checked first because Real() below reads the answer as a number and would
        // not show that it is a boolean.
        ASSERT_EQ(r.Kind(), VALUE_BOOL);
        EXPECT_EQ(r.Real() != 0, c.equal) << Show(c.a) << " vs " << Show(c.b);
    }
}

// An array that holds itself must not recurse without end.
TEST_F(ArrayBuiltins, EqualsOfSelfHoldingArraysEndsWithAnError) {
    Val a = MakeArray({0});
    Val b = MakeArray({0});
    // Slot 0 of each array now refers to the array itself, so comparing slot 0 leads back to the
    // same pair at every level.
    RValue_Copy(&a.v.pArray->m_elements[0], &a.v);
    RValue_Copy(&b.v.pArray->m_elements[0], &b.v);
    // Only the word "nested" is looked for, which leaves the rest of the message free to change.
    EXPECT_NE(CallError("array_equals", {a, b}).find("nested"), std::string::npos);
    RValue_Free(&a.v.pArray->m_elements[0]); // break the cycles
    RValue_Free(&b.v.pArray->m_elements[0]);
}

TEST_F(ArrayBuiltins, ResizePushPopInsertDelete) {
    const Val a = MakeArray({1, 2});
    // Growing keeps the old elements and fills the new slots with 0, not with undefined.
    Call("array_resize", {a, 5});
    EXPECT_EQ(Show(a), "[1, 2, 0, 0, 0]");
    Call("array_resize", {a, 0});
    EXPECT_EQ(Show(a), "[]");

    const Val p = MakeArray({1});
    Call("array_push", {p, "x", "y"});
    EXPECT_EQ(Show(p), "[1, x, y]");
    // With no values after the array, a push is a valid call that changes nothing.
    Call("array_push", {p});
    EXPECT_EQ(Show(p), "[1, x, y]");
    EXPECT_EQ(Call("array_pop", {p}).Text(), "y");
    EXPECT_EQ(Show(p), "[1, x]");
    const Val empty = MakeArray({});
    // Popping an empty array answers undefined, and the length stays 0 instead of going negative.
    EXPECT_EQ(Call("array_pop", {empty}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(ArrayLength(empty), 0);

    const Val i1 = MakeArray({1, 2});
    // All values after the index go in as a block, in argument order, and the old element 2 moves
    // behind them.
    Call("array_insert", {i1, 1, "x", "y"});
    EXPECT_EQ(Show(i1), "[1, x, y, 2]");
    const Val i2 = MakeArray({1, 2});
    // An index past the end pads with 0 up to it: length 2 and index 4 give zeros at 2 and 3, then
    // x at 4.
    Call("array_insert", {i2, 4, "x"});
    EXPECT_EQ(Show(i2), "[1, 2, 0, 0, x]");

    const Val d1 = MakeArray({1, 2, 3});
    // The count is cut at the end of the array: from index 1 only two elements remain, so 100
    // removes two.
    Call("array_delete", {d1, 1, 100});
    EXPECT_EQ(Show(d1), "[1]");
    const Val d2 = MakeArray({1, 2, 3});
    // An index equal to the length is accepted and removes nothing; one further is an error, as
    // the index 4 case in ErrorTexts shows.
    Call("array_delete", {d2, 3, 1});
    EXPECT_EQ(Show(d2), "[1, 2, 3]");
    Call("array_delete", {d2, 0, 1});
    EXPECT_EQ(Show(d2), "[2, 3]");
    Call("array_delete", {d2, 0, -4}); // a negative count deletes nothing
    EXPECT_EQ(Show(d2), "[2, 3]");
}

// The built-ins change the array the argument refers to, also when a second variable shares it.
TEST_F(ArrayBuiltins, ChangesReachEverySharer) {
    const Val a = MakeArray({1});
    // Copying a Val shares the array. The push gives [1, 2], the set at index 3 pads index 2 with
    // 0, and both must show through alias, so neither call may work on a private copy.
    const Val alias = a;
    Call("array_push", {a, 2});
    Call("array_set", {a, 3, 9});
    EXPECT_EQ(Show(alias), "[1, 2, 0, 9]");
}

TEST_F(ArrayBuiltins, SortOrders) {
    const Val a = MakeArray({3, 1, 2});
    // As a number the second argument picks the direction: 1 is ascending, 0 is descending.
    Call("array_sort", {a, 1});
    EXPECT_EQ(Show(a), "[1, 2, 3]");
    Call("array_sort", {a, 0});
    EXPECT_EQ(Show(a), "[3, 2, 1]");
    const Val s = MakeArray({"pear", "apple", "fig"});
    Call("array_sort", {s, 1});
    EXPECT_EQ(Show(s), "[apple, fig, pear]");
}

// A comparator function object: b - a sorts descending; one that answers at random never leaves the array.
void CompareDescending(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue* args) {
    *result = RValue_MakeReal(args[1].val - args[0].val);
}
// Counts comparator calls, so CompareAnyhow answers -1, 0, 1 in turn whatever its arguments are,
// and asking about the same pair twice can give opposite answers.
int g_Flip = 0;
void CompareAnyhow(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    *result = RValue_MakeReal((g_Flip++ % 3) - 1.0);
}

Val FunctionObject(PFUNC_NATIVE routine) {
    // The native routine is stored in the object's m_native, so array_sort can be given a C++
    // function in the place where a script would pass one of its own.
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_native = routine;
    return Val::Adopt(RValue_MakeObject(fn));
}

TEST_F(ArrayBuiltins, SortWithAFunction) {
    const Val a = MakeArray({1, 5, 2, 4, 3});
    Call("array_sort", {a, FunctionObject(CompareDescending)});
    EXPECT_EQ(Show(a), "[5, 4, 3, 2, 1]");
    const Val b = MakeArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    Call("array_sort", {b, FunctionObject(CompareAnyhow)});
    // Stops the test on a wrong length, so the loop below reads only existing elements.
    ASSERT_EQ(ArrayLength(b), 20);
    double sum = 0;
    for (int i = 0; i < 20; ++i) sum += ElementOf(b, i).Real();
    // 1 + 2 + ... + 20 = 20 * 21 / 2 = 210.
    EXPECT_EQ(sum, 210.0); // a permutation: nothing lost or duplicated
}

// A comparator that answers twice, then throws, as a script's error passes out of a call.
int g_CallsBeforeThrow = 0;
void CompareThenThrow(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    // The decrement comes after the test: a counter of 0 throws on the first call, a counter of 2
    // answers twice and throws on the third. The counter must be set again before each sort.
    if (g_CallsBeforeThrow-- <= 0) throw QBQVLException(RValue_MakeReal(1));
    *result = RValue_MakeReal(-1);
}

TEST_F(ArrayBuiltins, SortWithAFunctionThatThrowsKeepsEveryElementsCount) {
    // Strings made at run time, each held by the array alone: once the comparator's exception has passed out of the
    // sort, on its first call or a later one, each is held by the array alone again (the pair given to the failing
    // call released too) and the array is as it was.
    for (int before : {0, 2}) {
        SCOPED_TRACE(std::to_string(before) + " calls before the throw");
        const Val a = MakeArray({"delta", "alpha", "charlie", "bravo"});
        RefString* records[4];
        for (int i = 0; i < 4; ++i) {
            // Plain pointers that take no count of their own, so a count of 1 means the array is
            // the sole holder.
            records[i] = a.v.pArray->m_elements[i].pRefString;
            ASSERT_EQ(records[i]->count, 1);
        }
        g_CallsBeforeThrow = before;
        bool thrown = false;
        try {
            Call("array_sort", {a, FunctionObject(CompareThenThrow)});
        } catch (const QBQVLException&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        // The comparator's answers of -1 must leave no trace, even for the run that fails on its
        // third call.
        EXPECT_EQ(Show(a), "[delta, alpha, charlie, bravo]");
        for (int i = 0; i < 4; ++i) {
            // Compares the string records themselves; an equal text in a new record would not
            // pass.
            EXPECT_EQ(a.v.pArray->m_elements[i].pRefString, records[i]) << "element " << i;
            EXPECT_EQ(records[i]->count, 1) << "element " << i;
        }
    }
}

TEST_F(ArrayBuiltins, IndexedForms) {
    const Val a = MakeArray({});
    // Setting past the end grows the array and fills the gap with 0.
    Call("array_set", {a, 5, 1});
    EXPECT_EQ(Show(a), "[0, 0, 0, 0, 0, 1]");
    EXPECT_EQ(Call("array_get", {a, 5}).Real(), 1.0);
    // The pre form answers the value just stored; the post form below answers the one it replaced,
    // here 1 while the slot becomes 9.
    EXPECT_EQ(Call("array_set_pre", {a, 0, 7}).Real(), 7.0);

    const Val one = MakeArray({1});
    EXPECT_EQ(Call("array_set_post", {one, 0, 9}).Real(), 1.0);
    EXPECT_EQ(Show(one), "[9]");

    const Val grid = MakeArray({});
    // Both levels grow on demand: rows 0 and 1 become plain 0, and row 2 becomes an array whose
    // own slot 0 is padded.
    Call("array_set_2D", {grid, 2, 1, "v"});
    EXPECT_EQ(Show(grid), "[0, 0, [0, v]]");
    EXPECT_EQ(Call("array_get_2D", {grid, 2, 1}).Text(), "v");
    EXPECT_EQ(Call("array_set_2D_pre", {grid, 2, 0, "w"}).Text(), "w");
    EXPECT_EQ(Call("array_set_2D_post", {grid, 2, 0, "z"}).Text(), "w");
    EXPECT_EQ(Show(grid), "[0, 0, [z, v]]");

    // A pointer to the variable stands for the array it holds.
    Val ref;
    // ref holds the address of a's value, so a has to outlive it. The cast is needed only because
    // a is const; array_get just reads.
    ref.v = RValue_MakePtr(const_cast<RValue*>(&a.v));
    EXPECT_EQ(Call("array_get", {ref, 5}).Real(), 1.0);
}

TEST_F(ArrayBuiltins, ErrorTexts) {
    struct ErrCase {
        const char* name;
        std::vector<Val> args;
        const char* text;
    };
    // Shared by all the cases, so no failing call may change it; the check after the loop confirms
    // that.
    const Val a = MakeArray({1, 2, 3});
    // Texts must match exactly, including the lower-case 2d in several messages of functions
    // spelled with 2D. In "Index [3] out of range [3]" the second number is the array's length.
    // Index 3 is refused by array_set_post here, while plain array_set grows the array for such an
    // index.
    const std::vector<ErrCase> cases = {
        {"array_copy", {a, 0, a, 0}, "array_copy :: takes 5 arguments"},
        {"array_copy", {5, 0, a, 0, 1}, "array_copy :: argument 0 is not an array"},
        {"array_copy", {a, 0, 5, 0, 1}, "array_copy :: argument 2 is not an array"},
        {"array_equals", {a}, "array_equals :: takes 2 arguments"},
        {"array_equals", {5, a}, "array_equals :: argument 0 is not an array"},
        {"array_equals", {a, 5}, "array_equals :: argument 1 is not an array"},
        {"array_delete", {a, -1, 1}, "array_delete :: base index cannot be negative"},
        {"array_delete", {5, 0, 1}, "array_delete :: argument 0 is not an array"},
        {"array_delete", {a, 4, 1}, "array_delete :: index is not within the array bounds"},
        {"array_insert", {a, -1, 1}, "array_insert :: base index cannot be negative"},
        {"array_insert", {5, 0, 1}, "array_insert :: argument 0 is not an array"},
        {"array_push", {5, 1}, "array_push :: argument 0 is not an array"},
        {"array_pop", {5}, "array_pop :: argument 0 is not an array"},
        {"array_resize", {5, 1}, "array_resize :: argument 0 is not an array"},
        {"array_get", {"s", 0}, "array_get :: argument 0 is not an array 1(00000001)"},
        {"array_get", {a, 3}, "array_get :: Index [3] out of range [3]"},
        {"array_set", {5, 0, 1}, "array_set :: argument 0 is not an array"},
        {"array_set", {a, 0}, "array_set :: takes 3 arguments"},
        {"array_set", {a, -1, 1}, "array_set :: variable Index [-1] out of range [3]"},
        {"array_set_pre", {5, 0, 1}, "array_set_pre :: argument 0 is not an array"},
        {"array_set_post", {a, 3, 9}, "array_set_post :: variable Index [3] out of range [3]"},
        {"array_get_2D", {a, 0}, "array_get_2D :: takes 3 arguments"},
        {"array_get_2D", {5, 0, 0}, "array_get_2D :: argument 0 is not an array"},
        {"array_get_2D", {a, 0, 0}, "array_get_2D :: first referenced entry is not an array"},
        {"array_get_2D", {a, 5, 0}, "array_get_2d :: variable Index [5] out of range [3]"},
        {"array_set_2D", {a, 0, 0}, "array_set_2d :: takes 4 arguments"},
        {"array_set_2D_pre", {5, 0, 0, 1}, "array_set_2d_pre :: argument 0 is not an array"},
        {"array_set_2D_post", {a, 0, 0}, "array_set_2d_post :: takes 4 arguments"},
        {"array_resize", {a, -1}, "array_resize :: size -1 cannot be negative"},
        {"array_sort", {5, 1}, "array_sort :: argument 0 is not an array"},
    };
    for (const ErrCase& c : cases) {
        // Stays empty when nothing is thrown, so a call that wrongly succeeds fails the
        // comparison.
        std::string got;
        try {
            CallArgs(c.name, c.args);
        } catch (const QBQVLException& e) {
            got = e.Text();
        }
        EXPECT_EQ(got, c.text) << c.name;
    }
    EXPECT_EQ(Show(a), "[1, 2, 3]");
}

TEST_F(ArrayBuiltins, ImmutableArraysRefuseReshaping) {
    const Val a = MakeArray({2, 1});
    // The flag is set directly on the array, which already has its two elements.
    a.v.pArray->m_arrayFlags |= REFARRAY_FLAG_IMMUTABLE;
    for (const char* name : {"array_resize", "array_delete", "array_insert", "array_sort"}) {
        // One argument list serves all four functions. Sorting keeps the length, yet it is refused
        // with the same resize text, and that text carries no function name.
        std::vector<Val> args = {a, 0, 1};
        std::string got;
        try {
            CallArgs(name, args);
        } catch (const QBQVLException& e) {
            got = e.Text();
        }
        EXPECT_EQ(got, "Unable to resize an immutable array") << name;
    }
    EXPECT_EQ(Show(a), "[2, 1]");
}

TEST_F(ArrayBuiltins, SetOwnerSetsTheCurrentOwner) {
    // The owner is a global, so the old value is put back to keep 12345 from reaching later tests.
    const int64_t saved = g_CurrentArrayOwner;
    Call("@@array_set_owner@@", {12345});
    EXPECT_EQ(g_CurrentArrayOwner, 12345);
    g_CurrentArrayOwner = saved;
}

} // namespace
