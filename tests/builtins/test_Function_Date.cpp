// Tests of the date built-ins through the built-in function table, in UTC and in a fixed local time zone.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "BuiltinTest.h"
#include "builtins/MiscFamily.h"

namespace {

// Checks date values, which count days with 25569 standing for 1970-01-01 UTC and the time of day
// as the fraction. The fixture pins the process time zone and selects UTC, Create builds dates
// from calendar fields, and the tests feed these back into getters, increments and comparisons.
// Created dates carry the half second defined here on top of the whole second, so exact
// expectations must add it. The timezone setting is global state: it decides how fields are read
// and built, but not how increments are computed.
const double kHalfSecond = 0.5 / 86400.0;

class DateBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        // A fixed zone five hours behind UTC without daylight saving, so local results do not depend on the host.
        const char* tz = std::getenv("TZ");
        // Copied into a string before setenv, because the pointer from getenv may no longer be
        // valid after the environment changes.
        m_savedTz = tz ? tz : "";
        // Keeps an unset TZ apart from an empty one, so that TearDown can remove the variable
        // again.
        m_hadTz = tz != nullptr;
        setenv("TZ", "EST5", 1);
        // Makes the C library read the new TZ before any date function runs.
        tzset();
        // 1 selects UTC, 0 selects local time.
        Call("date_set_timezone", {1});
    }
    void TearDown() override {
        Call("date_set_timezone", {0});
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        // Needed again after the restore, or the C library could go on using EST5.
        tzset();
    }
    std::string m_savedTz;
    bool m_hadTz = false;
};

// Builds the date under the timezone setting in force at the call, so the same fields give another
// value once a test has switched to local time.
double Create(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Call("date_create_datetime", {y, mo, d, h, mi, s}).Real();
}

TEST_F(DateBuiltins, CreateInUtc) {
    EXPECT_DOUBLE_EQ(Create(1970, 1, 1), 25569 + kHalfSecond);
    // Noon is half a day, hence the .5: 2000-02-29 lies 11016 days after 1970-01-01, and 25569 +
    // 11016 = 36585.
    EXPECT_DOUBLE_EQ(Create(2000, 2, 29, 12), 36585.5 + kHalfSecond);
    // Fields out of range are normalised: month 13 is January of the next year, day 0 the last of the month before.
    EXPECT_DOUBLE_EQ(Create(2023, 13, 1), Create(2024, 1, 1));
    EXPECT_DOUBLE_EQ(Create(2024, 3, 0), Create(2024, 2, 29));
}

TEST_F(DateBuiltins, CreateBefore1970IsAnError) {
    EXPECT_EQ(CallError("date_create_datetime", {1960, 1, 1, 0, 0, 0}),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
}

TEST_F(DateBuiltins, FieldGetters) {
    struct FieldCase {
        const char* name;
        double date;
        double expected;
    };
    // The last second of January 6 and the first of January 7 sit on either side of a week step.
    // The expected weeks fit the day of the year divided by 7 and cut: 6 gives 0, 7 gives 1, 365
    // and 366 both give 52.
    const double jan6 = Create(2023, 1, 6, 23, 59, 59), jan7 = Create(2023, 1, 7);
    // Weekdays count from Sunday as 0, so Thursday 2024-07-04 is 4. The of_year values count time
    // elapsed since January 1: 00:01 on January 2 is 1440 + 1 = 1441 minutes.
    const std::vector<FieldCase> cases = {
        {"date_get_year", Create(2024, 7, 4, 13, 14, 15), 2024},
        {"date_get_month", Create(2024, 7, 4, 13, 14, 15), 7},
        {"date_get_day", Create(2024, 7, 4, 13, 14, 15), 4},
        {"date_get_hour", Create(2024, 7, 4, 13, 14, 15), 13},
        {"date_get_minute", Create(2024, 7, 4, 13, 14, 15), 14},
        {"date_get_second", Create(2024, 7, 4, 13, 14, 15), 15},
        {"date_get_weekday", Create(2024, 7, 4), 4},
        {"date_get_week", jan6, 0},
        {"date_get_week", jan7, 1},
        {"date_get_week", Create(2023, 12, 31), 52},
        {"date_get_week", Create(2024, 12, 31), 52},
        {"date_get_day_of_year", Create(2023, 1, 1), 1},
        {"date_get_day_of_year", Create(2024, 12, 31), 366},
        {"date_get_hour_of_year", Create(2023, 1, 1, 5, 30), 5},
        {"date_get_minute_of_year", Create(2023, 1, 2, 0, 1), 1441},
        {"date_get_second_of_year", Create(2023, 1, 1, 0, 1, 2), 62},
        {"date_days_in_month", Create(2024, 2, 10), 29},
        {"date_days_in_month", Create(2023, 2, 10), 28},
        {"date_days_in_year", Create(2024, 5, 1), 366},
        {"date_leap_year", Create(2100, 5, 1), 0},
        {"date_leap_year", Create(2000, 5, 1), 1},
        // Unconvertible dates (before 1970) answer each getter's fallback.
        {"date_get_year", 100, -1},
        {"date_get_weekday", 100, -1},
        {"date_get_day_of_year", 100, 0},
        {"date_days_in_month", 100, 0},
        {"date_days_in_year", 100, 365},
        {"date_leap_year", 100, 0},
        {"date_is_today", 100, 0},
    };
    for (const FieldCase& c : cases) {
        const Val r = Call(c.name, {c.date});
        EXPECT_EQ(r.Real(), c.expected) << c.name << " of " << c.date;
    }
}

// Dates within a few seconds of 1970-01-01 00:00 UTC convert like every other date (not to a time decades later).
TEST_F(DateBuiltins, DatesNearTheEpochConvertExactly) {
    for (int s : {0, 1, 5, 8}) {
        // Aims at the middle of second s, so rounding in the division cannot push the date into a
        // neighbouring second.
        const double d = 25569 + (s + 0.5) / 86400.0;
        EXPECT_EQ(Call("date_get_year", {d}).Real(), 1970) << s;
        EXPECT_EQ(Call("date_get_second", {d}).Real(), s);
        EXPECT_EQ(Call("date_get_day", {d}).Real(), 1);
    }
    // The exact epoch, without the half second, must convert too.
    EXPECT_EQ(Call("date_get_year", {25569.0}).Real(), 1970);
    EXPECT_DOUBLE_EQ(Call("date_inc_second", {25569 + 3.5 / 86400.0, 1}).Real(), 25569 + 4.5 / 86400.0);
}

TEST_F(DateBuiltins, IncrementsWorkInUtcAndNormalise) {
    const double jan31 = Create(2023, 1, 31);
    // One month on is February 31, which runs over into March: 3 days past the 28 of 2023 gives
    // March 3, and 2 days past the 29 of 2024 gives March 2.
    EXPECT_DOUBLE_EQ(Call("date_inc_month", {jan31, 1}).Real(), Create(2023, 3, 3));
    EXPECT_DOUBLE_EQ(Call("date_inc_month", {Create(2024, 1, 31), 1}).Real(), Create(2024, 3, 2));
    EXPECT_DOUBLE_EQ(Call("date_inc_day", {Create(2024, 3, 1), -1}).Real(), Create(2024, 2, 29));
    EXPECT_DOUBLE_EQ(Call("date_inc_week", {Create(2024, 3, 1), 2}).Real(), Create(2024, 3, 15));
    // February 29 does not exist in 2025, so it becomes March 1.
    EXPECT_DOUBLE_EQ(Call("date_inc_year", {Create(2024, 2, 29), 1}).Real(), Create(2025, 3, 1));
    EXPECT_DOUBLE_EQ(Call("date_inc_hour", {Create(2024, 3, 1, 23), 2}).Real(), Create(2024, 3, 2, 1));
    EXPECT_DOUBLE_EQ(Call("date_inc_minute", {Create(2024, 3, 1), -1}).Real(), Create(2024, 2, 29, 23, 59));
    // Date 100 lies long before 1970 and cannot be converted; the increment answers -1 and does
    // not throw.
    EXPECT_EQ(Call("date_inc_day", {100, 1}).Real(), -1.0);
    // A step no calendar field can hold answers -1 instead of overflowing the field.
    EXPECT_EQ(Call("date_inc_week", {jan31, 2147483647}).Real(), -1.0);
}

TEST_F(DateBuiltins, ValidityAndComparisons) {
    struct ValidCase {
        int y, mo, d, h, mi, s;
        double expected;
    };
    // Out-of-range fields are refused here, although date_create_datetime normalises them. 1900 is
    // no leap year, and 1969-12-31 is a real day but lies before the supported range.
    const ValidCase valid[] = {
        {2000, 2, 29, 0, 0, 0, 1}, {1900, 2, 29, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0},
        {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, -1, 0, 0}, {1969, 12, 31, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0},
    };
    for (const ValidCase& c : valid)
        EXPECT_EQ(Call("date_valid_datetime", {c.y, c.mo, c.d, c.h, c.mi, c.s}).Real(), c.expected)
            << c.y << "-" << c.mo << "-" << c.d;

    // Only the whole days count, so 100.9 and 100.1 are the same date.
    EXPECT_EQ(Call("date_compare_date", {100.9, 100.1}).Real(), 0);
    EXPECT_EQ(Call("date_compare_date", {101.1, 100.9}).Real(), 1);
    // Only the fractions count: .25 equals .25 although the days differ, and .5 is later than .25.
    EXPECT_EQ(Call("date_compare_time", {100.25, 7.25}).Real(), 0);
    EXPECT_EQ(Call("date_compare_time", {100.5, 7.25}).Real(), 1);
    // NaN is neither equal to nor less than anything, and this comparison answers -1 for it.
    EXPECT_EQ(Call("date_compare_datetime", {1, std::nan("")}).Real(), -1);
    EXPECT_EQ(Call("date_compare_datetime", {2, 1}).Real(), 1);
    EXPECT_EQ(Call("date_compare_datetime", {2, 2}).Real(), 0);
    // Cuts towards zero, giving -3 and not -4; the time part keeps the sign, so -3 and -0.75 add
    // up to the date again.
    EXPECT_EQ(Call("date_date_of", {-3.75}).Real(), -3);
    EXPECT_EQ(Call("date_time_of", {-3.75}).Real(), -0.75);
    // Spans ignore the order of their arguments: the year span below has the later date first and
    // is still positive. A year counts as 365.25 days, so a month is 30.4375.
    EXPECT_DOUBLE_EQ(Call("date_month_span", {0, 365.25}).Real(), 12);
    EXPECT_DOUBLE_EQ(Call("date_year_span", {365.25, 0}).Real(), 1);
    EXPECT_EQ(Call("date_hour_span", {1, 2}).Real(), 24);
    EXPECT_EQ(Call("date_second_span", {1, 1.5}).Real(), 43200);
}

TEST_F(DateBuiltins, TimezoneSelectsLocalOrUtcFields) {
    EXPECT_EQ(Call("date_get_timezone", {}).Real(), 1);
    // Made while UTC is still selected, so it can be compared with the local noon built later.
    const double noonUtc = Create(2024, 6, 1, 12);
    Call("date_set_timezone", {0});
    EXPECT_EQ(Call("date_get_timezone", {}).Real(), 0);
    EXPECT_EQ(Call("date_get_hour", {noonUtc}).Real(), 7); // EST5: five hours behind
    const double noonLocal = Create(2024, 6, 1, 12);
    // Noon in the fixed zone is 17:00 UTC, so the local date is five hours, or 5/24 of a day,
    // larger.
    EXPECT_NEAR(noonLocal - noonUtc, 5.0 / 24.0, 1e-9);
    // Increments stay in UTC whatever the setting.
    EXPECT_DOUBLE_EQ(Call("date_inc_day", {noonUtc, 1}).Real(), noonUtc + 1);
    // A date that is before 1970 in UTC has no local fields either.
    EXPECT_EQ(Call("date_datetime_string", {100}).Text(), "invalid time");
    // The setting is 0 at this point, so reading 1 afterwards shows that 7 was accepted and
    // reduced to 1.
    Call("date_set_timezone", {7});
    EXPECT_EQ(Call("date_get_timezone", {}).Real(), 1);
}

TEST_F(DateBuiltins, TextAndToday) {
    const Val t = Call("date_time_string", {Create(2024, 6, 1, 13, 5, 9)});
    // Looks just for the zero-padded minute, since the rest of the layout is not fixed by this
    // test.
    EXPECT_NE(t.Text().find("05"), std::string::npos) << t.Text();
    EXPECT_FALSE(Call("date_datetime_string", {Create(2024, 6, 1)}).Text().empty());
    const double now = Call("date_current_datetime", {}).Real();
    EXPECT_EQ(Call("date_is_today", {now}).Real(), 1);
    EXPECT_EQ(Call("date_is_today", {now - 1}).Real(), 0);
    std::tm fields;
    ASSERT_TRUE(Date_NowStruct(&fields));
    // tm_year counts from 1900.
    EXPECT_EQ(Call("date_get_year", {now}).Real(), fields.tm_year + 1900);
}

TEST_F(DateBuiltins, AlarmsNeedAnInstance) {
    EXPECT_EQ(Call("alarm_get", {0}).Real(), -1); // no calling instance
    // Without an instance the set is harmless and answers undefined.
    EXPECT_EQ(Call("alarm_set", {0, 5}).Kind(), VALUE_UNDEFINED);
}

} // namespace
