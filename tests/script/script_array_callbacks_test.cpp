// script_array_callbacks_test.cpp: every, some, forEach, map, filter, reduce, reduceRight and sort: which elements
// are visited, what a callback that changes the array sees, holes, the callback check, and sorts whose comparator
// is inconsistent, throws, or shrinks the array under the sort.
#include <algorithm>
#include <random>

#include "script_array_fixture.h"

namespace {

using ArrayCallbacks = ScriptArrayTest;

// What the native callbacks below saw.
struct Seen {
    int calls = 0;
    std::vector<double> indices;
    // Kept as text from ShowValue, so a test can compare the whole visit list at once and the
    // record holds no script value after the callback returns.
    std::vector<std::string> elements;
    // The two object pointers are borrowed and only compared for identity; null means no self was
    // passed, or no array argument has been recorded.
    QBObjectBase* self = nullptr;
    QBObjectBase* array = nullptr;
    // The record is global and outlives a test, so each test clears it before the calls it counts.
    void Clear() { *this = Seen{}; }
} g_Seen;

// first is where the element, index and array begin in args: 0 for the visiting methods, 1 for the
// reducers, whose args[0] is the running value. Each part is recorded only when argc reaches it.
void Record(QBObjectBase* self, int argc, RValue* args, int first) {
    ++g_Seen.calls;
    g_Seen.self = self;
    if (argc > first) g_Seen.elements.push_back(ScriptArrayTest::ShowValue(args[first]));
    if (argc > first + 1) g_Seen.indices.push_back(args[first + 1].val);
    if (argc > first + 2 && RValue_Kind(&args[first + 2]) == VALUE_OBJECT) g_Seen.array = args[first + 2].pObj;
}

// True for numbers above 1, so among 2, 3, 1, 5 only the 1 fails. That single failure is what
// stops every, while some is already satisfied by the 2.
void Truthy(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Record(self, argc, args, 0);
    JS_SetResultBool(result, ScriptArrayTest::NumberOf(args[0]) > 1);
}
void Double(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Record(self, argc, args, 0);
    JS_SetResultNumber(result, 2 * args[0].val);
}
// Pushes its element onto the array it walks.
void PushBack(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Record(self, argc, args, 0);
    JS_Array_prototype_push(result, args[2].pObj, nullptr, 1, &args[0]);
}
// Cuts the array it walks to one element.
void CutToOne(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Record(self, argc, args, 0);
    RValue one = RValue_MakeReal(1);
    JS_PutProperty(args[2].pObj, "length", &one, true);
}
// Replaces its element by ten times it and keeps it.
void TimesTenKeep(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Record(self, argc, args, 0);
    RValue ten = RValue_MakeReal(10 * args[0].val);
    // The index arrives as a double. Going through int gives the key "1"; std::to_string of the
    // double itself would give "1.000000", which names no element.
    JS_PutProperty(args[2].pObj, std::to_string(static_cast<int>(args[1].val)).c_str(), &ten, true);
    JS_SetResultBool(result, true);
}
// The kind of the running value alone picks joining or adding. It goes on the left, so the joined
// text shows the order of the visits.
void Add(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Record(self, argc, args, 1);
    if (RValue_Kind(&args[0]) == VALUE_STRING) {
        std::string s = ScriptArrayTest::Text(args[0]) + ScriptArrayTest::Text(args[1]);
        JS_SetResultString(result, s.c_str());
        return;
    }
    JS_SetResultNumber(result, args[0].val + args[1].val);
}

TEST_F(ArrayCallbacks, EmptyArraysCallNothing) {
    g_Seen.Clear();
    RValue f = Fn(Truthy);
    RValue empty = Array({});
    RValue every = Call(JS_Array_prototype_every, empty.pObj, {f});
    RValue some = Call(JS_Array_prototype_some, empty.pObj, {f});
    // With nothing to visit, no element can fail every or satisfy some, so the answers are true
    // and false.
    EXPECT_TRUE(RValue_Kind(&every) == VALUE_BOOL && every.val == 1);
    EXPECT_TRUE(RValue_Kind(&some) == VALUE_BOOL && some.val == 0);
    EXPECT_EQ(g_Seen.calls, 0);
    // reduce of an empty array without a start value gives the absent value without a call.
    RValue reduced = Call(JS_Array_prototype_reduce, empty.pObj, {Fn(Add)});
    // Standard JavaScript throws a TypeError for this call; this runtime returns an unset value
    // instead.
    EXPECT_EQ(RValue_Kind(&reduced), VALUE_UNSET);
    EXPECT_EQ(g_Seen.calls, 0);
}

TEST_F(ArrayCallbacks, EverySomeForEachVisitPresentElementsWithIndexAndArray) {
    RValue a = Array({Num(2), Hole(), Num(3), Num(1), Num(5)});
    RValue f = Fn(Truthy);
    g_Seen.Clear();
    RValue every = Call(JS_Array_prototype_every, a.pObj, {f});
    EXPECT_EQ(every.val, 0); // stops at 1 (index 3)
    // The hole at index 1 is skipped without a call: 2 and 3 pass, 1 fails, and the 5 at index 4
    // is never reached.
    EXPECT_EQ(g_Seen.indices, (std::vector<double>{0, 2, 3}));
    EXPECT_EQ(g_Seen.array, a.pObj);
    g_Seen.Clear();
    RValue some = Call(JS_Array_prototype_some, a.pObj, {f});
    EXPECT_EQ(some.val, 1);
    EXPECT_EQ(g_Seen.calls, 1);
    g_Seen.Clear();
    RValue none = Call(JS_Array_prototype_forEach, a.pObj, {f});
    EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
    EXPECT_EQ(g_Seen.elements, (std::vector<std::string>{"2", "3", "1", "5"}));
    // thisArg: an object becomes the callback's self; anything else leaves it without one.
    QBObjectBase* thisObj = JS_NewObject();
    Call(JS_Array_prototype_forEach, a.pObj, {f, Obj(thisObj)});
    EXPECT_EQ(g_Seen.self, thisObj);
    Call(JS_Array_prototype_forEach, a.pObj, {f, Num(4)});
    // Record overwrites self on each call, so null here also proves the callback ran: otherwise
    // thisObj would remain from the call before.
    EXPECT_EQ(g_Seen.self, nullptr);
}

TEST_F(ArrayCallbacks, TheLengthIsReadOnceAndShortenedArraysAreNotOverrun) {
    RValue a = Numbers({1, 2, 3});
    g_Seen.Clear();
    // Each call appends one element, so a loop that read the length again on every step would
    // never end.
    Call(JS_Array_prototype_forEach, a.pObj, {Fn(PushBack)});
    EXPECT_EQ(g_Seen.calls, 3); // the pushed elements are not visited
    EXPECT_EQ(Show(a), "1,2,3,1,2,3");
    RValue b = Numbers({1, 2, 3, 4});
    g_Seen.Clear();
    Call(JS_Array_prototype_forEach, b.pObj, {Fn(CutToOne)});
    // The first call cuts the array to index 0, so indexes 1 to 3 are absent when the loop gets
    // there and are skipped like holes.
    EXPECT_EQ(g_Seen.calls, 1);
    g_Seen.Clear();
    RValue c = Numbers({1, 2, 3, 4});
    RValue mapped = Call(JS_Array_prototype_map, c.pObj, {Fn(CutToOne)});
    EXPECT_EQ(g_Seen.calls, 1);
    // CutToOne sets no result, hence the undefined at index 0. The mapped array still has the four
    // places of the length read at the start.
    EXPECT_EQ(Show(mapped), "u,_,_,_"); // the indexes cut away stay holes
}

TEST_F(ArrayCallbacks, MapKeepsHolesAndFilterTakesTheElementAfterTheCall) {
    RValue a = Array({Num(1), Hole(), Num(3)});
    g_Seen.Clear();
    RValue mapped = Call(JS_Array_prototype_map, a.pObj, {Fn(Double)});
    EXPECT_EQ(Show(mapped), "2,_,6");
    EXPECT_EQ(g_Seen.calls, 2);
    RValue b = Array({Num(1), Num(2), Hole(), Num(3)});
    RValue filtered = Call(JS_Array_prototype_filter, b.pObj, {Fn(Truthy)});
    EXPECT_EQ(Show(filtered), "2,3");
    RValue kept = Call(JS_Array_prototype_filter, b.pObj, {Fn(TimesTenKeep)});
    // The callback receives 1 but has stored 10 by the time filter copies the element, so the
    // result shows 10. The hole is dropped and the results close up.
    EXPECT_EQ(Show(kept), "10,20,30");
}

TEST_F(ArrayCallbacks, ReduceAndReduceRight) {
    RValue a = Numbers({3, 1, 2});
    g_Seen.Clear();
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_reduce, a.pObj, {Fn(Add)})), 6);
    // Without a start value the first element, 3, becomes the running value and gets no call: 3+1,
    // then 4+2.
    EXPECT_EQ(g_Seen.calls, 2);
    EXPECT_EQ(g_Seen.indices, (std::vector<double>{1, 2}));
    g_Seen.Clear();
    EXPECT_EQ(NumberOf(Call(JS_Array_prototype_reduce, a.pObj, {Fn(Add), Num(10)})), 16);
    // A start value gives every element a call: 10+3, 13+1, 14+2.
    EXPECT_EQ(g_Seen.calls, 3);
    RValue s = Array({Str("a"), Hole(), Str("b"), Str("c")});
    g_Seen.Clear();
    EXPECT_EQ(Text(Call(JS_Array_prototype_reduceRight, s.pObj, {Fn(Add)})), "cba");
    // "c" at index 3 is the running value, then "b" at 2 and "a" at 0 are joined on; the hole at 1
    // gets no call.
    EXPECT_EQ(g_Seen.indices, (std::vector<double>{2, 0}));
    EXPECT_EQ(Text(Call(JS_Array_prototype_reduceRight, s.pObj, {Fn(Add), Str(">")})), ">cba");
    EXPECT_EQ(g_Seen.self, nullptr);
}

TEST_F(ArrayCallbacks, TheCallbackCheckNamesEachMethod) {
    // One element leaves sort no pair to compare, so its error must come from a check made before
    // any comparison.
    RValue a = Numbers({1});
    struct Case {
        PFUNC_NATIVE routine;
        const char* name;
    };
    const Case cases[] = {{JS_Array_prototype_every, "every"},
                          {JS_Array_prototype_some, "some"},
                          {JS_Array_prototype_forEach, "forEach"},
                          {JS_Array_prototype_map, "map"},
                          {JS_Array_prototype_filter, "filter"},
                          {JS_Array_prototype_reduce, "reduce"},
                          {JS_Array_prototype_reduceRight, "reduceRight"},
                          {JS_Array_prototype_sort, "sort"}};
    for (const Case& c : cases) {
        const std::string message =
            std::string("TypeError: Could not call comparison function from Array.prototype.") + c.name;
        EXPECT_NE(Fails([&] { Call(c.routine, a.pObj, {Undef()}); }).find(message), std::string::npos) << c.name;
        EXPECT_NE(Fails([&] { Call(c.routine, a.pObj, {Obj(JS_NewObject())}); }).find(message), std::string::npos)
            << c.name;
        // For sort a missing comparator is valid and selects ordering by text, so only the other
        // methods must refuse a call without arguments.
        if (c.routine != JS_Array_prototype_sort) {
            EXPECT_NE(Fails([&] { Call(c.routine, a.pObj); }).find(message), std::string::npos) << c.name;
        }
    }
}

// ---- sort ----------------------------------------------------------------------------------------------------------

double ToNumber(const RValue& v) {
    RValue n = RValue_MakeUndefined();
    JS_ToNumber(&n, &v, false);
    return n.val;
}
void Numeric(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue* args) {
    ++g_Seen.calls;
    JS_SetResultNumber(result, ToNumber(args[0]) - ToNumber(args[1]));
}
void Half(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) { JS_SetResultNumber(result, 0.5); }
// The fixed seed makes a failing order repeat from one run of the program to the next.
std::mt19937 g_Random(12345);
void Random(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    // Gives -1, 0 or 1 regardless of the arguments. The conversion comes before the subtraction
    // because the generator's unsigned 0 minus 1 would wrap to a huge value.
    JS_SetResultNumber(result, static_cast<double>(static_cast<int>(g_Random() % 3)) - 1);
}
// How many comparisons succeed before ThrowLater throws. The failing call is counted too, so 3
// leaves g_Compared at 4; both must be set before each sort.
int g_ThrowAfter = 0;
int g_Compared = 0;
void ThrowLater(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue* args) {
    if (++g_Compared > g_ThrowAfter) JS_ThrowRangeError("stop");
    JS_SetResultNumber(result, ToNumber(args[0]) - ToNumber(args[1]));
}
// A comparator is given two values but not the array, so the test must store the array here before
// it sorts with Shrinking.
QBObjectBase* g_Shrunk = nullptr;
void Shrinking(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    RValue zero = RValue_MakeReal(0);
    JS_PutProperty(g_Shrunk, "length", &zero, true); // the cells the sort took its values from are gone
    Numeric(result, self, other, argc, args);
}

TEST_F(ArrayCallbacks, SortOrdersByTextOrByTheComparator) {
    RValue a = Array({Undef(), Str("b"), Str("a")});
    EXPECT_EQ(Call(JS_Array_prototype_sort, a.pObj).pObj, a.pObj);
    EXPECT_EQ(Show(a), "'a','b',u");
    RValue b = Numbers({10, 9, 1});
    Call(JS_Array_prototype_sort, b.pObj);
    // As text "1" is a prefix of "10", and "10" comes before "9" because '1' is less than '9'.
    EXPECT_EQ(Show(b), "1,10,9");
    // Bytes compare unsigned; a hole takes part as the text "[[unknown]]".
    RValue c = Array({Str("\xC3\xA9"), Str("z"), Hole(), Num(3)});
    Call(JS_Array_prototype_sort, c.pObj);
    // The first bytes decide: '3' is 0x33, '[' 0x5B, 'z' 0x7A and the accented letter 0xC3.
    // Compared as signed bytes, 0xC3 would be negative and come first.
    EXPECT_EQ(Show(c), "3,_,'z','\xC3\xA9'");
    RValue d = Numbers({5, 3, 8, 1, 3});
    Call(JS_Array_prototype_sort, d.pObj, {Fn(Numeric)});
    EXPECT_EQ(Show(d), "1,3,3,5,8");
    // Results between -1 and 1 count as equal: the order stays.
    RValue e = Array({Num(3), Str("x"), Num(1)});
    Call(JS_Array_prototype_sort, e.pObj, {Fn(Half)});
    EXPECT_EQ(Show(e), "3,'x',1");
}

TEST_F(ArrayCallbacks, SortKeepsEachElementsAttributes) {
    RValue a = Numbers({2, 1});
    // Both cells get the same flags, so the check holds whether a sort moves flags with the values
    // or leaves them in place.
    Store(a)->m_slots[0].flags = JS_ATTR_ALL; // as an array literal stores them
    Store(a)->m_slots[1].flags = JS_ATTR_ALL;
    Call(JS_Array_prototype_sort, a.pObj);
    EXPECT_EQ(Show(a), "1,2");
    EXPECT_EQ(Store(a)->m_slots[0].flags, JS_ATTR_ALL);
    EXPECT_EQ(Store(a)->m_slots[1].flags, JS_ATTR_ALL);
}

TEST_F(ArrayCallbacks, AnInconsistentComparatorNeverLosesOrDuplicatesElements) {
    for (int n : {2, 9, 17, 100, 2000}) {
        std::vector<RValue> values;
        std::vector<std::string> expected;
        for (int i = 0; i < n; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "s%d", i);
            // Each text is unique, so a lost element or a second copy makes the two sorted lists
            // differ, whatever order the random comparator produced.
            values.push_back(Str(text));
            expected.push_back(text);
        }
        RValue a = Array(values);
        Call(JS_Array_prototype_sort, a.pObj, {Fn(Random)});
        std::vector<std::string> got = Elements(a);
        ASSERT_EQ(static_cast<int>(got.size()), n);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << n;
    }
}

void CountedEqual(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    ++g_Compared;
    JS_SetResultNumber(result, 0);
}
void CountedNumeric(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue* args) {
    ++g_Compared;
    JS_SetResultNumber(result, ToNumber(args[0]) - ToNumber(args[1]));
}

TEST_F(ArrayCallbacks, SortComparesAtMostNLogNTimesWhateverTheInput) {
    const int n = 4096; // log2 n = 12
    struct Input {
        const char* name;
        double (*value)(int);
        PFUNC_NATIVE comparator;
    };
    // Shapes that can drive a quicksort with poor pivots to about n*n/2 comparisons, some 8.4
    // million here, against the 49152 allowed. The lambdas use the constant n without capturing
    // it, which lets them convert to plain function pointers.
    const Input inputs[] = {
        {"all equal", [](int) { return 1.0; }, CountedEqual},
        {"sorted", [](int i) { return double(i); }, CountedNumeric},
        {"reversed", [](int i) { return double(n - i); }, CountedNumeric},
        {"organ pipe", [](int i) { return double(i < n / 2 ? i : n - i); }, CountedNumeric},
    };
    for (const Input& in : inputs) {
        std::vector<RValue> values;
        for (int i = 0; i < n; ++i) values.push_back(Num(in.value(i)));
        RValue a = Array(values);
        g_Compared = 0;
        Call(JS_Array_prototype_sort, a.pObj, {Fn(in.comparator)});
        EXPECT_LE(g_Compared, n * 12) << in.name;
        for (int i = 1; i < n; ++i)
            ASSERT_LE(NumberOf(Store(a)->m_slots[i - 1]), NumberOf(Store(a)->m_slots[i])) << in.name;
    }
}

TEST_F(ArrayCallbacks, AComparatorThatThrowsStopsTheSortAndLeavesTheArray) {
    // Sorting 100 elements takes at least 99 comparisons, so even 40 falls in the middle of the
    // sort.
    for (int after : {0, 3, 40}) {
        std::vector<RValue> values;
        for (int i = 100; i > 0; --i) values.push_back(Num(i));
        RValue a = Array(values);
        g_Compared = 0;
        g_ThrowAfter = after;
        EXPECT_NE(Fails([&] { Call(JS_Array_prototype_sort, a.pObj, {Fn(ThrowLater)}); }).find("RangeError: stop"),
                  std::string::npos);
        EXPECT_EQ(g_Compared, after + 1); // nothing more was compared after the throw
        // The values went in as 100 down to 1; finding both ends in place shows that no partial
        // order was written back.
        EXPECT_EQ(NumberOf(Store(a)->m_slots[0]), 100);
        EXPECT_EQ(NumberOf(Store(a)->m_slots[99]), 1);
    }
}

TEST_F(ArrayCallbacks, AComparatorThatThrowsGivenStringsLeavesEachStringsCountAsItWas) {
    // Texts of numbers made at run time: once the comparator's error has passed out of the sort, on its first call or
    // a later one, each is held as often as before the sort (the pair the failing call was given released too).
    for (int after : {0, 3}) {
        std::vector<RValue> values;
        for (int i = 10; i > 0; --i) values.push_back(Str(std::to_string(i).c_str()));
        RValue a = Array(values);
        int held[10];
        // Taken while both values and the array hold the strings, so the test compares counts
        // before and after and relies on no absolute number.
        for (int i = 0; i < 10; ++i) held[i] = Store(a)->m_slots[i].pRefString->count;
        g_Compared = 0;
        g_ThrowAfter = after;
        EXPECT_NE(Fails([&] { Call(JS_Array_prototype_sort, a.pObj, {Fn(ThrowLater)}); }).find("RangeError: stop"),
                  std::string::npos);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(Text(Store(a)->m_slots[i]), std::to_string(10 - i));
            // A higher count would mean a reference the sort never released, a lower one a release
            // too many, which could free text the array still uses.
            EXPECT_EQ(Store(a)->m_slots[i].pRefString->count, held[i]) << "element " << i;
        }
    }
}

TEST_F(ArrayCallbacks, AComparatorThatEmptiesTheArrayGetsItBackSorted) {
    std::vector<RValue> values;
    for (int i = 0; i < 50; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", 49 - i);
        // Each number is followed by its own text: 49, "49", 48, "48" and so on, 100 elements in
        // descending pairs.
        values.push_back(Num(49 - i));
        values.push_back(Str(text));
    }
    RValue a = Array(values);
    g_Shrunk = a.pObj;
    // Strings and numbers compare by their number; the sort works on its own copies and writes the order back.
    Call(JS_Array_prototype_sort, a.pObj, {Fn(Shrinking)});
    ASSERT_EQ(Length(a), 100);
    // A number and its text compare equal, so finding the number first in each pair also shows
    // that equal elements keep their original order.
    for (int i = 0; i < 100; i += 2) {
        EXPECT_EQ(ShowValue(Store(a)->m_slots[i]), std::to_string(i / 2));
        EXPECT_EQ(Text(Store(a)->m_slots[i + 1]), std::to_string(i / 2));
    }
}

TEST_F(ArrayCallbacks, AnElementWithoutTextStopsTheTextSortWithItsTypeError) {
    QBObjectBase* bare = JS_NewObjectOfClass("Bare", nullptr);
    RValue a = Array({Num(2), Obj(bare), Num(1)});
    EXPECT_NE(Fails([&] {
                  Call(JS_Array_prototype_sort, a.pObj);
              }).find("TypeError: Could not convert array entry to string in call to Array.prototype.sort."),
              std::string::npos);
    // A finished sort would have moved the 1 ahead of the 2; the old order shows that the error
    // came before anything was written back.
    EXPECT_EQ(Show(a), "2,obj,1");
}

} // namespace
