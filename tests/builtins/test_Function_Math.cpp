// Tests of the numeric and random built-ins through the built-in function table: snapping to the comparison
// tolerance, single-precision vector functions, min/max keeping the winning argument, and seeded random sequences.
#include <cmath>
#include <limits>
#include <string>

#include "BuiltinTest.h"
#include "builtins/MathFamily.h"
#include "foundation/Random.h"
#include "foundation/Timing.h"
#include "platform/Clock.h"
#include "vm/BuiltinFunction.h"
#include "vm/VM.h"

namespace {

// This is the double nearest pi, not pi itself, so plain double arithmetic gives about 1.2e-16 for
// sin(kPi). The rows below that expect 0.0 therefore depend on snapping.
const double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct RealCase {
    const char* name;
    std::vector<Val> args;
    double expected;
};

// The comparison tolerance is a global that math_set_epsilon changes, so it is set both before and
// after each test. Without the reset, a test that raised it to 0.5 would make sin(0.4) read as 0
// in whatever ran next.
class MathBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        VM_CompareEpsilon = 0.00001;
    }
    void TearDown() override { VM_CompareEpsilon = 0.00001; }
};

// EXPECT_DOUBLE_EQ allows four units in the last place, which near zero is far below 1e-16, so an
// expected 0.0 still needs a snapped result. It treats -0.0 and 0.0 as equal, so these rows do not
// pin the sign of a zero.
TEST_F(MathBuiltins, ExactResults) {
    // Some rows fix a choice between plausible answers. Halves round to the even neighbour (2.5
    // gives 2, 1.5 gives 2), and infinity, NaN and 1e300 round to 0. The median of four values is
    // the upper middle one, 3. With crossed bounds, clamp(5, 10, 0) ends on the last argument, 0.
    // Directions use a y axis pointing down, so a target at y = 10 lies at 270 degrees.
    // angle_difference gives -180 rather than 180 for opposite angles. arcsin(1.000001) is
    // accepted because it exceeds 1 by less than the tolerance.
    const std::vector<RealCase> cases = {
        {"sin", {kPi}, 0.0},
        {"cos", {kPi / 2}, 0.0},
        {"dtan", {180}, 0.0},
        {"dcos", {90}, 0.0},
        {"sin", {0.000001}, 0.0},
        {"round", {0.5}, 0.0},
        {"round", {1.5}, 2.0},
        {"round", {2.5}, 2.0},
        {"round", {-2.5}, -2.0},
        {"round", {-0.5}, 0.0},
        {"round", {kInf}, 0.0},
        {"round", {kNaN}, 0.0},
        {"round", {1e300}, 0.0},
        {"sign", {-0.0}, 0.0},
        {"sign", {kNaN}, -1.0},
        {"sign", {3}, 1.0},
        {"abs", {-0.0}, 0.0},
        {"frac", {-1.25}, -0.25},
        {"frac", {4503599627370497.0}, 0.0},
        {"median", {1, 2, 3, 4}, 3.0},
        {"median", {5}, 5.0},
        {"median", {}, 0.0},
        {"mean", {}, 0.0},
        {"mean", {1, 2, 6}, 3.0},
        {"min", {}, 0.0},
        {"clamp", {5, 10, 0}, 0.0},
        {"clamp", {-3, 0, 10}, 0.0},
        {"lerp", {10, 20, 0.25}, 12.5},
        {"point_direction", {0, 0, 0, 10}, 270.0},
        {"point_direction", {0, 0, 0, -10}, 90.0},
        {"point_direction", {0, 0, 0, 0}, 0.0},
        {"point_direction", {0, 0, -1, 0}, 180.0},
        {"point_direction", {0, 0, 1, -1}, 45.0},
        {"angle_difference", {10, 350}, 20.0},
        {"angle_difference", {350, 10}, -20.0},
        {"angle_difference", {180, 0}, -180.0},
        {"lengthdir_x", {10, 90}, 0.0},
        {"lengthdir_y", {10, 90}, -10.0},
        {"lengthdir_x", {10, 180}, -10.0},
        {"point_distance", {0, 0, 3, 4}, 5.0},
        {"point_distance_3d", {1, 1, 1, 3, 4, 7}, 7.0},
        {"dot_product", {1, 2, 3, 4}, 11.0},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32.0},
        {"dot_product_normalised", {2, 0, 5, 0}, 1.0},
        {"dot_product_3d_normalized", {0, 0, 2, 0, 3, 0}, 0.0},
        {"arcsin", {1.000001}, kPi / 2},
        {"darccos", {1}, 0.0},
        {"darctan2", {1, 1}, 45.0},
        {"logn", {2, 8}, 3.0},
        {"log2", {1024}, 10.0},
        {"power", {2, 10}, 1024.0},
        {"degtorad", {180}, kPi},
        {"sqr", {-3}, 9.0},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Val r = CallArgs(c.name, c.args);
        // A wrong kind ends the whole test here, while a wrong value below just marks its row and
        // the loop goes on. The trace names the built-in in either case.
        ASSERT_EQ(r.Kind(), VALUE_REAL);
        EXPECT_DOUBLE_EQ(r.Real(), c.expected);
    }
}

// 2.99995 lies outside 0.0001 of 3, so lengthdir keeps it.
TEST_F(MathBuiltins, LengthdirSnapsOnlyWithinAFourthDecimal) {
    const double v = Call("lengthdir_x", {2.99995, 0}).Real();
    // The result is a float widened to double, so the expected value is built the same way. The
    // double literal 2.99995 would not compare equal.
    EXPECT_EQ(v, static_cast<double>(2.99995f));
}

TEST_F(MathBuiltins, SinglePrecisionFunctionsRoundTheirArguments) {
    // cos narrows its argument to a float, dcos stays in double: the two differ in the last places.
    const double x = 1.0000000001;
    // Floats near 1 are about 1e-7 apart, so x narrows to exactly 1.0f and the expected value is
    // the cosine of that.
    EXPECT_EQ(Call("cos", {x}).Real(), static_cast<double>(std::cos(static_cast<float>(x))));
    // The expected expression repeats the conversion to degrees and back step by step. Shortening
    // it to std::cos(x) could change the last bit, and EXPECT_EQ allows no difference.
    EXPECT_EQ(Call("dcos", {x * 180 / kPi}).Real(), std::cos(x * 180 / kPi * kPi / 180.0));
    EXPECT_EQ(Call("point_distance", {0.1, 0, 0, 0}).Real(), static_cast<double>(0.1f));
}

// A zero-length vector has no direction, so normalising it divides 0 by 0 and gives NaN. logn(1,
// 5) divides by the logarithm of 1, which is 0. These values reach the caller instead of raising
// an error, unlike the domain errors of sqrt and arcsin.
TEST_F(MathBuiltins, NonFiniteResultsAreNotErrors) {
    EXPECT_TRUE(std::isnan(Call("dot_product_normalised", {0, 0, 1, 0}).Real()));
    EXPECT_TRUE(std::isinf(Call("ln", {0}).Real()));
    EXPECT_TRUE(std::isinf(Call("logn", {1, 5}).Real()));
}

TEST_F(MathBuiltins, EpsilonSetting) {
    EXPECT_EQ(Call("math_get_epsilon", {}).Real(), 0.00001);
    // The bound 1 is itself refused, as are negatives and NaN. A refused call returns undefined
    // and leaves the earlier tolerance in place, which is why each round reads it back.
    for (const Val& refused : {Val(1), Val(-0.1), Val(kNaN), Val(2)}) {
        EXPECT_EQ(Call("math_set_epsilon", {refused}).Kind(), VALUE_UNDEFINED);
        EXPECT_EQ(Call("math_get_epsilon", {}).Real(), 0.00001);
    }
    // Zero is accepted but stored as 1e-11, so some tolerance remains. sin(0.000001), which snaps
    // to 0 under the default 0.00001, now comes back unchanged.
    Call("math_set_epsilon", {0});
    EXPECT_EQ(Call("math_get_epsilon", {}).Real(), 1e-11);
    EXPECT_EQ(Call("sin", {0.000001}).Real(), std::sin(0.000001));
    Call("math_set_epsilon", {0.5});
    // sin(0.4) is about 0.389, inside the tolerance of 0.5, so it snaps to 0.
    EXPECT_EQ(Call("sin", {0.4}).Real(), 0.0);
    EXPECT_EQ(VM_CompareEpsilon, 0.5); // the interpreter compares with the same tolerance
}

TEST_F(MathBuiltins, RangeAndDomainErrors) {
    EXPECT_EQ(CallError("sqrt", {-1}), "Cannot apply sqrt to negative number.");
    EXPECT_EQ(CallError("sqrt", {kNaN}), "Cannot apply sqrt to negative number.");
    EXPECT_EQ(CallError("arcsin", {1.1}), "Error in function arcsin().");
    // The degree forms report the radian name, so darcsin raises the text of arcsin, and darccos
    // that of arccos.
    EXPECT_EQ(CallError("darcsin", {-1.1}), "Error in function arcsin().");
    EXPECT_EQ(CallError("arccos", {kNaN}), "Error in function arccos().");
    EXPECT_EQ(CallError("darccos", {2}), "Error in function arccos().");
    // CallError gives an empty text when the call raises nothing.
    EXPECT_EQ(CallError("sqrt", {4}), "");
    EXPECT_NE(CallError("sin", {"abc"}).find("expecting a Number (QBGR)"), std::string::npos);
}

TEST_F(MathBuiltins, MinAndMaxReturnTheWinningArgument) {
    // The string takes part in the comparison as the number 5 but is returned unconverted, so the
    // result's kind depends on which argument wins.
    const Val m = Call("max", {3, "5", 4});
    ASSERT_EQ(m.Kind(), VALUE_STRING);
    EXPECT_EQ(m.Text(), "5");
    const Val first = Call("max", {Val("2"), Val(2)});
    EXPECT_EQ(first.Kind(), VALUE_STRING); // ties keep the earliest
    // Comparisons with NaN are false. A NaN in first place is therefore not displaced, while a
    // later one does not displace the current winner: min(4, NaN, 2) goes from 4 straight to 2.
    EXPECT_TRUE(std::isnan(Call("min", {kNaN, 1, -5}).Real()));
    EXPECT_EQ(Call("min", {4, kNaN, 2}).Real(), 2.0);
}

TEST_F(MathBuiltins, RegistrarEntersEveryNameOnceWithItsCount) {
    struct Entry {
        const char* name;
        int count;
    };
    const Entry entries[] = {
        {"is_bool", 1}, {"array_create", -1},    {"@@array_set_owner@@", 1}, {"randomise", 0},
        {"min", -1},    {"angle_difference", 1}, {"weak_ref_any_alive", -1}, {"string_hash_to_newline", 1},
        {"logn", 2}};
    for (const Entry& e : entries) {
        const int index = Function_FindBuiltin(e.name);
        ASSERT_GE(index, 0) << e.name;
        // This start value matches no expected count, so a lookup that left it unwritten would
        // fail even for the entries that expect -1.
        int count = -2;
        Function_Get(index, nullptr, nullptr, &count);
        EXPECT_EQ(count, e.count) << e.name;
    }
    // The family registers its 138 names in one contiguous run starting with is_bool.
    const int first = Function_FindBuiltin("is_bool");
    const int last = Function_FindBuiltin("weak_ref_any_alive");
    // Both ends count, hence the + 1. Adding or removing a registration between these two names
    // changes the number expected here.
    EXPECT_EQ(last - first + 1, 138);
}

// ---- random -----------------------------------------------------------------------------------------------------

class RandomBuiltins : public BuiltinTest {};

// Draws 25 values from the shared generator by mixing five built-ins. The result depends on where
// the generator stands, so callers seed right before calling.
std::vector<double> DrawSequence() {
    std::vector<double> out;
    for (int i = 0; i < 5; ++i) {
        out.push_back(Call("random", {100}).Real());
        out.push_back(Call("irandom", {1000}).Real());
        out.push_back(Call("irandom_range", {-50, 50}).Real());
        out.push_back(Call("random_range", {10, 20}).Real());
        out.push_back(Call("choose", {1, 2, 3, 4, 5}).Real());
    }
    return out;
}

TEST_F(RandomBuiltins, SeededSequenceRepeats) {
    EXPECT_EQ(Call("random_set_seed", {42}).Real(), 0.0);
    EXPECT_EQ(Call("random_get_seed", {}).Real(), 42.0);
    const std::vector<double> a = DrawSequence();
    // The first sequence moved the generator on, so it must be seeded again before the second can
    // match.
    Call("random_set_seed", {42});
    const std::vector<double> b = DrawSequence();
    EXPECT_EQ(a, b);
    Call("random_set_seed", {43});
    EXPECT_NE(DrawSequence(), a);
}

// The number of generator draws each built-in consumes is fixed: one for random, random_range and choose, two for
// irandom and irandom_range.
TEST_F(RandomBuiltins, DrawsPerCall) {
    struct DrawCase {
        const char* name;
        std::vector<Val> args;
        int draws;
    };
    const std::vector<DrawCase> cases = {
        {"random", {10}, 1}, {"random_range", {1, 5}, 1}, {"choose", {"a"}, 1},         {"choose", {1, 2, 3}, 1},
        {"irandom", {5}, 2}, {"irandom", {0}, 2},         {"irandom_range", {1, 3}, 2}, {"irandom_range", {-2, 2}, 2},
    };
    for (const DrawCase& c : cases) {
        SCOPED_TRACE(c.name);
        Random_Seed(7);
        CallArgs(c.name, c.args);
        // The next raw number shows where the generator stands. For irandom the call takes two
        // numbers and this is the third; after reseeding, two are skipped and the third must be
        // equal. The count holds even when the outcome is fixed, as for irandom(0) or choose with
        // one argument.
        const uint32_t afterCall = Random_Next();
        Random_Seed(7);
        for (int i = 0; i < c.draws; ++i) Random_Next();
        EXPECT_EQ(afterCall, Random_Next());
    }
}

TEST_F(RandomBuiltins, RangesHoldTheirBounds) {
    Call("random_set_seed", {1});
    // The fixed seed makes a failure repeatable. The real forms leave out one end: random(-10) may
    // return 0 but not -10, and random_range(10, 0) may return 0 but not 10. The integer forms may
    // return both ends, and bounds given in reverse order are accepted.
    for (int i = 0; i < 300; ++i) {
        const double r = Call("random", {-10}).Real();
        EXPECT_TRUE(r > -10 && r <= 0) << r;
        const double ir = Call("irandom", {-3}).Real();
        EXPECT_TRUE(ir >= -3 && ir <= 0 && ir == std::floor(ir)) << ir;
        const double rr = Call("irandom_range", {3, 1}).Real();
        EXPECT_TRUE(rr >= 1 && rr <= 3) << rr;
        const double rg = Call("random_range", {10, 0}).Real();
        EXPECT_TRUE(rg >= 0 && rg < 10) << rg;
    }
    EXPECT_EQ(Call("random", {0}).Real(), 0.0);
    EXPECT_EQ(Call("random_range", {5, 5}).Real(), 5.0);
    // The limit loses its fraction towards zero, so 0.9 and -0.5 both become 0. Rounding down
    // would turn -0.5 into -1 and allow -1 as a result.
    EXPECT_EQ(Call("irandom", {0.9}).Real(), 0.0);
    EXPECT_EQ(Call("irandom", {-0.5}).Real(), 0.0);
    EXPECT_EQ(Call("choose", {}).Real(), 0.0);
}

// The extreme ends of the 64-bit range give a span that cannot be formed by adding one; the draw stays in range.
TEST_F(RandomBuiltins, ExtremeIntegerRangesStayInRange) {
    Val lo, hi;
    // The values are set directly to keep the 64-bit integer kind, since a double cannot hold
    // INT64_MAX exactly. The distance between them is 2^64 - 1, and adding one wraps to 0 in
    // unsigned 64-bit arithmetic.
    lo.v = RValue_MakeInt64(INT64_MIN);
    hi.v = RValue_MakeInt64(INT64_MAX);
    const double r = Call("irandom_range", {lo, hi}).Real();
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_TRUE(std::isfinite(Call("irandom", {hi}).Real()));
    EXPECT_TRUE(std::isfinite(Call("irandom", {lo}).Real()));
}

TEST_F(RandomBuiltins, ChooseSharesAnArrayArgument) {
    const Val a = MakeArray({1, 2});
    const Val picked = Call("choose", {a});
    ASSERT_EQ(picked.Kind(), VALUE_ARRAY);
    // Compares the pointers, not the contents, so a copy with equal elements would fail.
    EXPECT_EQ(picked.v.pArray, a.v.pArray);
}

TEST_F(RandomBuiltins, RandomizeStoresAndReturnsTheNewSeed) {
    const Val seed = Call("randomize", {});
    EXPECT_EQ(Call("random_get_seed", {}).Real(), seed.Real());
    // The time has high word 1 and low word 2, so the expected seed is 3 ^ 0 ^ 0x20000, which is
    // 0x20003.
    EXPECT_EQ(Random_SeedFromTime(0x0000000100000002ull), (1u + 2u) ^ 0u ^ (2u << 16));
}

// The seed comes from the clock's time plus the counter value the clock started from, which together are the raw
// counter at the call: some reading taken between two raw readings around the call gives the seed.
TEST_F(RandomBuiltins, RandomizeSeedsFromTheClockAndItsStartingCounter) {
    Timing_Init();
    Platform_SleepMicros(2000); // the clock's time and its origin differ
    const int64_t before = Timing_Time() + Timing_Base();
    const Val seed = Call("randomize", {});
    const int64_t after = Timing_Time() + Timing_Base();
    // This also bounds the search below, which computes one seed for each possible reading.
    ASSERT_LE(after - before, 1000000) << "the call took implausibly long";
    bool matched = false;
    // The exact reading used inside the call is unknown, so each value from before to after is
    // tried, both included. If the two are equal, there is still one candidate.
    for (int64_t t = before; t <= after && !matched; ++t)
        matched = double(Random_SeedFromTime(static_cast<uint64_t>(t))) == seed.Real();
    EXPECT_TRUE(matched) << "seed " << seed.Real() << " from no reading in " << before << ".." << after;
}

} // namespace
