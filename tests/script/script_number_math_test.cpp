// script_number_math_test.cpp: the Math object: its constants and functions, argument conversion, pow's rules,
// round's ties and range, max and min with NaN, and random's range and shared generator.
#include <cmath>
#include <limits>

#include "foundation/Random.h"
#include "script_array_fixture.h"

namespace {

using ScriptMath = ScriptArrayTest;

// Serves both as an argument and as the expected result of max and min without arguments, where
// each starts from the value that any number replaces.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs each routine from a table with no receiver, so only the argument conversion and the
// calculation count. A missing argument acts like undefined and gives NaN, while null converts to
// 0; that is why atan2 with one argument is NaN.
TEST_F(ScriptMath, OneArgumentFunctionsConvertTheirArgument) {
    struct Case {
        PFUNC_NATIVE routine;
        std::vector<RValue> args;
        double expected; // NaN: NaN expected
    };
    // The round rows fix two rules. Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and
    // -2.5 gives -2. Results must fit a signed 32-bit integer, otherwise the answer is 0, as for
    // 3e9, infinity and NaN; -2147483648.4 still fits because it rounds to the lowest such
    // integer.
    const Case cases[] = {
        {JS_Math_abs, {}, std::nan("")},
        {JS_Math_abs, {Num(-0.0)}, 0},
        {JS_Math_abs, {Str("-3")}, 3},
        {JS_Math_abs, {Num(-2), Num(-9)}, 2}, // extra arguments ignored
        {JS_Math_abs, {Null()}, 0},
        {JS_Math_abs, {Undef()}, std::nan("")},
        {JS_Math_floor, {Num(-1.5)}, -2},
        {JS_Math_ceil, {Bool(true)}, 1},
        {JS_Math_sqrt, {Num(-1)}, std::nan("")},
        {JS_Math_sqrt, {Str("16")}, 4},
        {JS_Math_exp, {Num(0)}, 1},
        {JS_Math_log, {Num(1)}, 0},
        {JS_Math_cos, {Num(0)}, 1},
        {JS_Math_sin, {Num(0)}, 0},
        {JS_Math_tan, {Num(0)}, 0},
        {JS_Math_acos, {Num(1)}, 0},
        {JS_Math_asin, {Num(2)}, std::nan("")},
        {JS_Math_atan, {Num(0)}, 0},
        {JS_Math_atan2, {Num(1)}, std::nan("")},
        {JS_Math_atan2, {Num(1), Num(1)}, M_PI / 4},
        {JS_Math_round, {Num(2.5)}, 2},
        {JS_Math_round, {Num(3.5)}, 4},
        {JS_Math_round, {Num(-2.5)}, -2},
        {JS_Math_round, {Num(0.5)}, 0},
        {JS_Math_round, {Num(-2.6)}, -3},
        {JS_Math_round, {Num(3e9)}, 0},
        {JS_Math_round, {Num(-2147483648.4)}, -2147483648.0},
        {JS_Math_round, {Num(kInf)}, 0},
        {JS_Math_round, {Str("x")}, 0},
        {JS_Math_max, {}, -kInf},
        {JS_Math_min, {}, kInf},
        {JS_Math_max, {Num(1), Num(3), Num(2)}, 3},
        {JS_Math_min, {Num(1), Str("-4"), Num(2)}, -4},
        {JS_Math_max, {Num(1), Num(std::nan("")), Num(3)}, std::nan("")},
        {JS_Math_min, {Num(std::nan("")), Num(-kInf)}, std::nan("")},
    };
    for (const Case& c : cases) {
        RValue r = Call(c.routine, nullptr, c.args);
        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
        // NaN equals nothing, itself included, so it needs its own branch, which also demands the
        // runtime's canonical NaN and not just some NaN.
        if (std::isnan(c.expected))
            EXPECT_TRUE(JS_IsCanonicalNaN(r.val)) << r.val;
        else
            EXPECT_DOUBLE_EQ(r.val, c.expected);
    }
    // abs clears the sign of zero; max keeps the first of +0 and -0.
    EXPECT_FALSE(std::signbit(Call(JS_Math_abs, nullptr, {Num(-0.0)}).val));
    // The two zeros compare equal, so a later one never replaces the first. EXPECT_DOUBLE_EQ can't
    // tell them apart either, hence the sign bit checks.
    EXPECT_FALSE(std::signbit(Call(JS_Math_max, nullptr, {Num(0.0), Num(-0.0)}).val));
    EXPECT_TRUE(std::signbit(Call(JS_Math_max, nullptr, {Num(-0.0), Num(0.0)}).val));
    // A value with no number is the TypeError.
    QBObjectBase* bare = JS_NewObjectOfClass("Bare", nullptr);
    // The object has no prototype, so it inherits no valueOf or toString that could supply a
    // number.
    EXPECT_NE(Fails([&] { Call(JS_Math_floor, nullptr, {Obj(bare)}); }).find("TypeError: NoMessage"),
              std::string::npos);
}

// The order of the rules shows where two could apply: an exponent of zero wins over a NaN base and
// gives 1, but a NaN exponent gives NaN. A base of 1 or -1 with an infinite exponent is NaN too,
// where C's pow returns 1, so the routine can't simply forward to it.
TEST_F(ScriptMath, PowFollowsItsRulesInOrder) {
    const double nan = std::nan("");
    struct Case {
        double x, y, expected;
        bool negativeZero;
    };
    // Whether the exponent is odd decides the sign for negative zero and negative infinity:
    // (-inf)^3 is -inf and (-inf)^2 is +inf, while (-inf)^-3 is -0 and (-inf)^-2 is +0.
    const Case cases[] = {
        {2, 10, 1024, false},     {-8, 1.0 / 3, nan, false},
        {-2, 3, -8, false},       {-2, 4294967296.0, nan, false}, // integral, but beyond 32 bits: not an integer here
        {nan, 0, 1, false},       {nan, -0.0, 1, false},
        {5, nan, nan, false},     {nan, 1, nan, false},
        {1, kInf, nan, false},    {-1, -kInf, nan, false},
        {2, kInf, kInf, false},   {2, -kInf, 0, false},
        {0.5, kInf, 0, false},    {0.5, -kInf, kInf, false},
        {kInf, 2, kInf, false},   {kInf, -2, 0, false},
        {-kInf, 3, -kInf, false}, {-kInf, 2, kInf, false},
        {-kInf, -3, 0, true},     {-kInf, -2, 0, false},
        {0.0, 2, 0, false},       {0.0, -2, kInf, false},
        {-0.0, 3, 0, true},       {-0.0, 2, 0, false},
        {-0.0, -3, -kInf, false}, {-0.0, -2, kInf, false},
    };
    for (const Case& c : cases) {
        RValue r = Call(JS_Math_pow, nullptr, {Num(c.x), Num(c.y)});
        if (std::isnan(c.expected))
            EXPECT_TRUE(JS_IsCanonicalNaN(r.val)) << c.x << "^" << c.y;
        else
            EXPECT_EQ(r.val, c.expected) << c.x << "^" << c.y;
        // The comparison above accepts either zero, so the sign is checked apart; NaN rows don't
        // enter here.
        if (c.expected == 0) {
            EXPECT_EQ(std::signbit(r.val), c.negativeZero) << c.x << "^" << c.y;
        }
    }
    EXPECT_TRUE(std::isnan(Call(JS_Math_pow, nullptr, {Num(2)}).val));
}

// Seeding twice with 42 must replay the same 200 values, which fails if random draws from a source
// that Random_Seed doesn't reset. The range is 0 up to but not including 32767, not 0 to 1. The
// second pass gives an argument to show that it changes nothing.
TEST_F(ScriptMath, RandomSharesTheGameGeneratorAndStaysInRange) {
    Random_Seed(42);
    std::vector<double> first;
    for (int i = 0; i < 200; ++i) {
        const double r = Call(JS_Math_random, nullptr).val;
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 32767);
        first.push_back(r);
    }
    Random_Seed(42);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(Call(JS_Math_random, nullptr, {Num(5)}).val, first[static_cast<size_t>(i)]);
}

TEST_F(ScriptMath, TheMathObject) {
    QBObjectBase* math = Global("Math");
    ASSERT_NE(math, nullptr);
    EXPECT_STREQ(math->m_className, "Math");
    EXPECT_EQ(math->m_prototype, g_JSObjectPrototype);
    const struct {
        const char* name;
        double value;
    } constants[] = {{"E", M_E},           {"LN10", M_LN10}, {"LN2", M_LN2},         {"LOG2E", M_LOG2E},
                     {"LOG10E", M_LOG10E}, {"PI", M_PI},     {"SQRT1_2", M_SQRT1_2}, {"SQRT2", M_SQRT2}};
    for (const auto& c : constants) EXPECT_EQ(NumberOf(Get(math, c.name)), c.value) << c.name;
    const char* functions[] = {"abs", "acos", "asin", "atan", "atan2",  "ceil",  "cos", "exp",  "floor",
                               "log", "max",  "min",  "pow",  "random", "round", "sin", "sqrt", "tan"};
    for (const char* name : functions) {
        // Reads the own property instead of using Get, because the test needs the attribute flags;
        // 0 means not writable, enumerable or configurable.
        RValue own;
        JS_Object_GetOwnProperty(math, &own, name);
        ASSERT_EQ(RValue_Kind(&own), VALUE_OBJECT) << name;
        EXPECT_TRUE(JS_IsFunctionObject(own.pObj)) << name;
        EXPECT_EQ(own.flags, 0u) << name;
    }
    // Called as a function object from the Math object.
    RValue pow;
    JS_Object_GetOwnProperty(math, &pow, "pow");
    RValue args[2] = {Num(3), Num(2)};
    RValue r = RValue_MakeUndefined();
    // Goes through the script call path, unlike the direct routine calls above, so it also proves
    // that the property is bound to the right native: 3^2 is 9, whereas swapped arguments would
    // give 8.
    JS_CallWithArgs(math, math, &r, pow.pObj, 2, args);
    EXPECT_EQ(NumberOf(r), 9);
}

} // namespace
