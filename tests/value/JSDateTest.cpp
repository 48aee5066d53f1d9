// JSDateTest.cpp: day and time arithmetic of Date objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "value/JSDate.h"

namespace {
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
constexpr uint64_t kCanonicalNaN = 0x7FFFFFFFFFFFFFFFull;
constexpr double kDay = 86400000.0;

// The year found by walking one year at a time from 1970, as the date model defines it.
double YearByWalking(double t) {
    auto timeFromYear = [](double y) {
        return (365.0 * (y - 1970.0) + std::floor((y - 1969.0) / 4.0) - std::floor((y - 1901.0) / 100.0) +
                std::floor((y - 1601.0) / 400.0)) *
               kDay;
    };
    double y = 1970;
    while (timeFromYear(y + 1) <= t) ++y;
    while (timeFromYear(y) > t) --y;
    return y;
}
} // namespace

TEST(JSDate, MakeDayTable) {
    struct Case {
        double y, m, d, day;
    } cases[] = {
        {2000, 2, 1, 11017},                          // 2000-03-01, after a leap day
        {1969, 11, 31, -1},                           // the day before the epoch
        {1970, 13, 1, 396},                           // months carry into the year: 1971-02-01
        {1970, -1, 1, -31},                           // and borrow from it: 1969-12-01
        {1970, 0, 1, 0},        {1900, 2, 1, -25508}, // 1900 is not a leap year
        {2024, 1, 29.9, 19782},                       // the date is floored: 2024-02-29
    };
    for (const Case& c : cases) EXPECT_EQ(JS_MakeDay(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
}

TEST(JSDate, TimeOfEpochLeapDayAndNeighbours) {
    EXPECT_EQ(JS_YearFromTime(0), 1970);
    EXPECT_EQ(JS_YearFromTime(-1), 1969);
    EXPECT_EQ(JS_MonthFromTime(-1), 11);
    EXPECT_EQ(JS_DateFromTime(-1), 31);
    const double leapDay = 951782400000.0; // 2000-02-29
    EXPECT_EQ(JS_YearFromTime(leapDay), 2000);
    EXPECT_EQ(JS_MonthFromTime(leapDay), 1);
    EXPECT_EQ(JS_DateFromTime(leapDay), 29);
    EXPECT_EQ(JS_MonthFromTime(leapDay + kDay), 2); // March 1st
    EXPECT_EQ(JS_DateFromTime(leapDay + kDay), 1);
    EXPECT_EQ(JS_DayWithinYear(leapDay), 59);
    EXPECT_EQ(JS_DaysInYear(2000), 366);
    EXPECT_EQ(JS_DaysInYear(1900), 365);
    EXPECT_EQ(JS_DaysInYear(2024), 366);
    EXPECT_EQ(JS_DaysInYear(2023), 365);
}

TEST(JSDate, MakeTimeMakeDateAndClip) {
    EXPECT_EQ(JS_MakeTime(1, 2, 3, 4.7), 3723004);
    EXPECT_EQ(JS_MakeDate(1, 5), kDay + 5);
    EXPECT_EQ(JS_TimeClip(-0.5), -1);
    EXPECT_EQ(JS_TimeClip(8.64e15), 8.64e15);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double r : {JS_TimeClip(8.64e15 + 1), JS_TimeClip(-8.64e15 - 1), JS_TimeClip(inf), JS_TimeClip(nan),
                     JS_MakeTime(inf, 0, 0, 0), JS_MakeTime(0, 0, nan, 0), JS_MakeDay(2000, nan, 1),
                     JS_MakeDay(-inf, 0, 1), JS_MakeDate(inf, 0), JS_MakeDate(0, nan)})
        EXPECT_EQ(Bits(r), kCanonicalNaN);
}

// Taking a time apart and putting it back together gives the same day, over several thousand years either side of
// the epoch; the year agrees with the one-year-at-a-time definition.
TEST(JSDate, DaysRoundTripThroughYearMonthAndDate) {
    for (double day = -1000000; day <= 1000000; day += 997) {
        for (double ms : {0.0, kDay - 1}) {
            const double t = JS_MakeDate(day, ms);
            const double y = JS_YearFromTime(t);
            ASSERT_EQ(y, YearByWalking(t)) << t;
            const double m = JS_MonthFromTime(t);
            ASSERT_TRUE(m >= 0 && m <= 11) << t;
            const double d = JS_DateFromTime(t);
            ASSERT_TRUE(d >= 1 && d <= 31) << t;
            ASSERT_EQ(JS_MakeDay(y, m, d), day) << y << "-" << m << "-" << d;
        }
    }
}

// Times that are not finite, or far beyond the valid range, give an answer at once instead of walking forever.
TEST(JSDate, DistantAndNonFiniteTimesEndAtOnce) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Bits(JS_YearFromTime(inf)), kCanonicalNaN);
    EXPECT_EQ(Bits(JS_YearFromTime(std::numeric_limits<double>::quiet_NaN())), kCanonicalNaN);
    EXPECT_EQ(Bits(JS_MonthFromTime(-inf)), kCanonicalNaN);
    EXPECT_EQ(Bits(JS_DateFromTime(inf)), kCanonicalNaN);
    EXPECT_EQ(JS_YearFromTime(8.64e15), 275760);
    EXPECT_EQ(JS_YearFromTime(-8.64e15), -271821);
    EXPECT_TRUE(std::isfinite(JS_YearFromTime(1e300)));
    // A month too large to be exact never indexes past the month table; the date it makes is clipped away.
    EXPECT_EQ(Bits(JS_TimeClip(JS_MakeDate(JS_MakeDay(0, 1e300, 1), 0))), kCanonicalNaN);
    EXPECT_EQ(Bits(JS_TimeClip(JS_MakeDate(JS_MakeDay(0, -1e300, 1), 0))), kCanonicalNaN);
}
