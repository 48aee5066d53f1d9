// test_int_range.cpp: the truncations of reals to 64-bit integers (IntRange.h) at the edges of the range: the
// processor's truncation (INT64_MIN for what lies outside), the test for INT64_MIN, and the saturating conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/IntRange.h"

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

TEST(IntRange, Int64IsMinHoldsForTheMostNegativeIntegerAlone) {
    const int64_t values[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, 2, INT64_MAX - 1, INT64_MAX};
    for (int64_t v : values) EXPECT_EQ(Int64_IsMin(v), v == INT64_MIN) << v;
}

TEST(IntRange, RealsTruncateTowardsZeroOrSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        int64_t trunc; // Int64_TruncOrMin
        int64_t sat;   // Int64_FromReal
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {2.75, 2, 2},
        {-2.75, -2, -2},
        {9007199254740993.0, 9007199254740992, 9007199254740992},
        {9223372036854774784.0, 9223372036854774784, 9223372036854774784}, // the largest double below 2^63
        {-9223372036854774784.0, -9223372036854774784, -9223372036854774784},
        {kTwo63, INT64_MIN, INT64_MAX},
        {-kTwo63, INT64_MIN, INT64_MIN},
        {1e19, INT64_MIN, INT64_MAX},
        {-1e19, INT64_MIN, INT64_MIN},
        {inf, INT64_MIN, INT64_MAX},
        {-inf, INT64_MIN, INT64_MIN},
        {nan, INT64_MIN, 0},
        {-nan, INT64_MIN, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Int64_TruncOrMin(c.in), c.trunc) << c.in;
        EXPECT_EQ(Int64_FromReal(c.in), c.sat) << c.in;
    }
}

} // namespace
