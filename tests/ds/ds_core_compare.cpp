// ds_core_compare.cpp: the three-way comparison of the data structures, pair by pair, and the precision.
#include <cmath>
#include <limits>

#include "ds_core_support.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

using namespace dscore_test;

namespace {

// One row of the table: two values, the result RValue_Compare must return for them at precision
// 1e-8, and a label that names the row when it fails.
struct Case {
    const char* what;
    RValue a;
    RValue b;
    int32_t expected;
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A string-kind value with no string behind it. The table expects it to equal another missing text
// and the empty text, and to give 1 against "a" from either side.
RValue MissingText() {
    RValue v;
    v.pRefString = nullptr;
    v.flags = 0;
    v.kind = VALUE_STRING;
    return v;
}

RValue Ptr(void* p) { return RValue_MakePtr(p); }
// Builds a value of any kind with a zeroed payload, for kinds the other helpers do not make, such
// as null, unset and vec3.
RValue Kind(uint32_t kind) {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = kind;
    return v;
}

class Compare : public DSCoreTest {};

} // namespace

// Results seen here are -1, 0, 1 and -2. A 1 also marks pairs that have no order, so NaN against
// anything, or missing text against text, gives 1 from both sides. Undefined against a number
// gives -2 from both sides.
TEST_F(Compare, PairsOfKindsFollowTheirRules) {
    // Two neighbouring cells give pointers whose order is known: cells[0] lies below cells[1].
    char cells[2];
    const std::vector<Case> cases = {
        {"0.1 + 0.2 vs 0.3 within the precision", R(0.1 + 0.2), R(0.3), 0},
        {"1 vs 2", R(1), R(2), -1},
        {"2 vs 1", R(2), R(1), 1},
        {"+inf vs +inf", R(kInf), R(kInf), 0},
        {"+inf vs -inf", R(kInf), R(-kInf), 1},
        {"-inf vs +inf", R(-kInf), R(kInf), -1},
        {"NaN vs NaN", R(kNaN), R(kNaN), 1},
        {"NaN vs 1", R(kNaN), R(1), 1},
        {"1 vs NaN", R(1), R(kNaN), 1},
        {"bool true vs real 1", B(true), R(1), 0},
        {"real 5 vs int32 5", R(5), I32(5), 0},
        {"int32 5 vs real 5", I32(5), R(5), 0},
        {"real 5 vs int64 5", R(5), I64(5), 0},
        {"int32 10 vs real 10.000000001", I32(10), R(10.000000001), 0},
        {"int32 16777217 vs real 16777216 (single precision)", I32(16777217), R(16777216), 0},
        {"int64 2^53+1 vs real 2^53 (double)", I64((int64_t(1) << 53) + 1), R(9007199254740992.0), 0},
        {"real 4 vs int64 5", R(4), I64(5), -1},
        {"bool true vs int32 1", B(true), I32(1), 0},
        {"int32 0 vs bool true", I32(0), B(true), -1},
        {"int64 7 vs int32 7", I64(7), I32(7), 0},
        {"int32 6 vs int64 7", I32(6), I64(7), -1},
        {"abc vs abd", S("abc"), S("abd"), -1},
        {"b vs abc", S("b"), S("abc"), 1},
        {"byte above 127 after ASCII", S("\xC3\xA9"), S("z"), 1},
        {"equal texts", S("same"), S("same"), 0},
        {"missing vs missing", MissingText(), MissingText(), 0},
        {"missing vs empty", MissingText(), S(""), 0},
        {"empty vs missing", S(""), MissingText(), 0},
        {"missing vs text", MissingText(), S("a"), 1},
        {"text vs missing", S("a"), MissingText(), 1},
        {"text 12abc vs int32 12", S("12abc"), I32(12), 0},
        {"text abc vs int32 12", S("abc"), I32(12), 1},
        {"int32 12 vs text abc", I32(12), S("abc"), 1},
        {"text 10 vs real 10", S("10"), R(10), 0},
        {"real 10 vs text 10", R(10), S("10"), 0},
        {"text 3 vs real 10", S("3"), R(10), -1},
        {"real 10 vs text 3", R(10), S("3"), 1},
        {"text vs real: no epsilon", S("0.3"), R(0.1 + 0.2), -1},
        {"text 5 vs int64 5", S("5"), I64(5), 0},
        {"text 4294967301 vs int32 5 (truncated to 32 bits)", S("4294967301"), I32(5), 0},
        {"text true vs bool true", S("TRUE"), B(true), 0},
        {"text 0.7 vs bool true", S("0.7"), B(true), 0},
        {"text maybe vs bool", S("maybe"), B(false), 1},
        {"real vs undefined", R(1), U(), -2},
        {"undefined vs real", U(), R(1), -2},
        {"int32 vs undefined", I32(1), U(), -2},
        {"undefined vs undefined", U(), U(), 0},
        {"real vs ptr", R(1), Ptr(cells), -1},
        {"ptr vs real", Ptr(cells), R(1), 1},
        {"same ptr", Ptr(cells), Ptr(cells), 0},
        {"lower ptr first: +1", Ptr(&cells[0]), Ptr(&cells[1]), 1},
        {"higher ptr first: -1", Ptr(&cells[1]), Ptr(&cells[0]), -1},
        {"text vs undefined", S("x"), U(), 1},
        {"real vs null", R(1), Kind(VALUE_NULL), -1},
        {"null vs real", Kind(VALUE_NULL), R(1), 1},
        {"unset vs text", Kind(VALUE_UNSET), S("x"), 1},
        {"real vs vec3", R(0), Kind(VALUE_VEC3), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RValue_Compare(&c.a, &c.b, 1e-8), c.expected) << c.what;
        // The table is const, so each entry is freed through a copy, once, after its comparison.
        RValue a = c.a, b = c.b;
        RValue_Free(&a);
        RValue_Free(&b);
    }
    // No row may report an error. Unset appears only against text here, which the test further
    // down shows gives no error, unlike against numbers.
    EXPECT_TRUE(Errors::seen.empty());
}

// Mark bits ORed into the kind word must not change how a real compares, whether it is the left or
// the right operand.
TEST_F(Compare, MarksInTheKindWordAreIgnored) {
    RValue marked = R(3);
    marked.kind |= DS_MARK_MAP;
    RValue plain = R(3);
    EXPECT_EQ(RValue_Compare(&marked, &plain, 1e-8), 0);
    marked.kind = VALUE_REAL | DS_MARK_LIST;
    RValue text = S("3");
    EXPECT_EQ(RValue_Compare(&text, &marked, 1e-8), 0);
    RValue_Free(&text);
}

// Arrays and structs compare by address, never by contents, and arrays give 1 against anything
// that is not the same array.
TEST_F(Compare, ArraysAndStructsCompareByIdentity) {
    RValue a1 = U(), a2 = U();
    RValue_CreateArray(&a1, 1);
    RValue_CreateArray(&a2, 1); // equal contents, different arrays
    EXPECT_EQ(RValue_Compare(&a1, &a1, 1e-8), 0);
    EXPECT_EQ(RValue_Compare(&a1, &a2, 1e-8), 1);
    RValue und = U();
    EXPECT_EQ(RValue_Compare(&a1, &und, 1e-8), 1);
    EXPECT_EQ(RValue_Compare(&und, &a1, 1e-8), 1);
    // An array-kind value whose array pointer is null equals undefined, yet gives 1 against
    // itself.
    RValue nullArray;
    nullArray.pArray = nullptr;
    nullArray.flags = 0;
    nullArray.kind = VALUE_ARRAY;
    EXPECT_EQ(RValue_Compare(&nullArray, &und, 1e-8), 0);
    EXPECT_EQ(RValue_Compare(&nullArray, &nullArray, 1e-8), 1); // no array is not "the same array"
    RValue r = R(1);
    EXPECT_EQ(RValue_Compare(&a1, &r, 1e-8), 1);
    EXPECT_EQ(RValue_Compare(&r, &a1, 1e-8), 1);

    QBObjectBase* o1 = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    QBObjectBase* o2 = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue s1 = RValue_MakeObject(o1), s2 = RValue_MakeObject(o2);
    EXPECT_EQ(RValue_Compare(&s1, &s1, 1e-8), 0);
    // Struct order follows the addresses, as with pointers: the lower address on the left gives 1.
    const int32_t expected = reinterpret_cast<uintptr_t>(o1) < reinterpret_cast<uintptr_t>(o2) ? 1 : -1;
    EXPECT_EQ(RValue_Compare(&s1, &s2, 1e-8), expected);
    EXPECT_EQ(RValue_Compare(&s2, &s1, 1e-8), -expected);
    // Unlike an array, which gives 1 against undefined, a struct gives -2.
    EXPECT_EQ(RValue_Compare(&s1, &und, 1e-8), -2);
    EXPECT_EQ(RValue_Compare(&a1, &s1, 1e-8), 1);
    RValue_Free(&a1);
    RValue_Free(&a2);
}

// Each comparison of unset with a number, or with unset, returns 0 but reports an error.
TEST_F(Compare, UnsetAgainstNumbersIsAnError) {
    RValue unset = Kind(VALUE_UNSET);
    RValue r = R(1);
    EXPECT_EQ(RValue_Compare(&unset, &r, 1e-8), 0);
    EXPECT_EQ(RValue_Compare(&r, &unset, 1e-8), 0);
    EXPECT_EQ(RValue_Compare(&unset, &unset, 1e-8), 0);
    // All three comparisons report the same message, once each.
    EXPECT_EQ(Errors::seen, (std::vector<std::string>(3, "Cannot compare unset variables")));
}

TEST_F(Compare, PrecisionIsReadAtEveryComparison) {
    RValue a = R(0.1 + 0.2), b = R(0.3);
    EXPECT_EQ(DS_Compare(&a, &b), 0);
    // DS_SetPrecision returns the precision it stored. At 0, 0.1 + 0.2 sits just above 0.3, so
    // DS_Compare gives 1.
    EXPECT_EQ(DS_SetPrecision(0), 0.0);
    EXPECT_EQ(DS_Compare(&a, &b), 1);
    // A negative input is stored as its absolute value: -0.5 becomes 0.5, so 1.4 against 1 differs
    // by 0.4, which lies within it, and the pair compares equal.
    EXPECT_EQ(DS_SetPrecision(-0.5), 0.5);
    EXPECT_EQ(DS_GetPrecision(), 0.5);
    RValue c = R(1.4), d = R(1);
    EXPECT_EQ(DS_Compare(&c, &d), 0);

    // The built-in takes the absolute value too, and the result stays as the caller preset it.
    RValue result = Call("ds_set_precision", {R(-0.25)});
    // The built-in leaves its result undefined and stores -0.25 as 0.25.
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    EXPECT_EQ(DS_GetPrecision(), 0.25);

    // Maps see the change on their next walk: 1 + 1e-9 names the key 1 only while the precision allows it.
    DS_SetPrecision(1e-8);
    CDS_Map* m = NewMap();
    RValue k1 = R(1.0), k2 = R(2.0), val = R(7);
    m->Add(&k1, &val);
    m->Add(&k2, &val);
    RValue near = R(1.0 + 1e-9);
    // At 1e-8, 1 + 1e-9 lies within the precision of key 1, so at least one walk from it finds a
    // neighbouring key.
    EXPECT_TRUE(m->NextKey(&near) != nullptr || m->PreviousKey(&near) != nullptr);
    // At precision 0 the probe matches no key, so both walks return null.
    DS_SetPrecision(0);
    EXPECT_EQ(m->NextKey(&near), nullptr);
    EXPECT_EQ(m->PreviousKey(&near), nullptr);
}
