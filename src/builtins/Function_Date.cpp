// Function_Date.cpp: the date and time built-ins (DateTime reals, calendar fields in local time or UTC, spans,
// comparisons, text) and the instance alarm built-ins, ending in the date family's registration.
//
// A DateTime is a real: whole days since 1899-12-30 plus the fraction of the day; 25569 is 1970-01-01 00:00 UTC.
// Calendar work goes through platform/Time.h. Times before 1970-01-01 00:00 UTC and after year 3000 cannot be
// taken apart into fields; such dates answer each built-in's fallback value.
#include <cmath>
#include <cstdint>
#include <ctime>

#include "builtins/MiscFamily.h"
#include "foundation/IntRange.h"
#include "platform/Time.h"
#include "value/Error.h"
#include "world/Instance.h"

// Converts between a DateTime real, whole seconds since 1970 and std::tm fields, and builds the
// script date functions on those conversions. A typical call reads its real argument, turns it
// into seconds, has the platform layer split them into fields, and answers with a real or a text.
// Field getters, texts, month and year facts and date creation share this flag: true means local
// time, false means UTC. Increments work in UTC whatever the flag says, while spans and
// comparisons work on the reals alone. Stored dates carry no zone, so changing the flag changes
// how a date reads, not the date itself.
bool date_use_local_time = true;

// Subtracted on the way to seconds and added on the way back, so both directions must use the same
// value.
static constexpr double DATE_UNIX_EPOCH = 25569.0;         // 1970-01-01 in days since 1899-12-30
// Last second that Date_ToFieldsIn accepts; the limit itself is still valid.
static constexpr int64_t DATE_MAX_SECONDS = 32535215999LL; // 3000-12-31 23:59:59 UTC

// ---- conversions ------------------------------------------------------------------------------------------------

// Seconds since 1970 of a date, truncated toward zero. Every date converts by the same rule, including those a few
// seconds from 1970-01-01 (no special case near the epoch). False for NaN and dates far outside the 64-bit range.
bool Date_ToSeconds(double d, int64_t* secs) {
    // For example, 25570.5 is 1.5 days after the epoch, which gives 129600 seconds.
    const double s = (d - DATE_UNIX_EPOCH) * 86400.0;
    // Written as a negated range test because every comparison with NaN is false, so NaN is
    // refused too. The bounds lie just inside the int64_t range, since casting a larger double
    // would be undefined.
    if (!(s > -9.2e18 && s < 9.2e18)) return false;
    *secs = static_cast<int64_t>(s);
    // The output is written only on success, so callers must test the result before they read it.
    return true;
}

// The half second puts the real in the middle of its second. A day fraction is rarely exact in
// binary, and without the margin a value a hair too low would truncate to the second before.
// Second 0 becomes about 25569.0000058, which Date_ToSeconds turns back into 0.
double Date_FromSeconds(int64_t secs) { return (static_cast<double>(secs) + 0.5) / 86400.0 + DATE_UNIX_EPOCH; }

// The date's calendar fields, local or UTC; false outside 1970..3000.
static bool Date_ToFieldsIn(double d, bool local, std::tm* out) {
    int64_t secs;
    // Rejects NaN and huge values first, because secs is not set when the conversion fails.
    if (!Date_ToSeconds(d, &secs)) return false;
    // The test sees seconds that are already truncated, so the whole of the last second of year
    // 3000 still passes.
    if (secs < 0 || secs > DATE_MAX_SECONDS) return false;
    return PlatformTime_ToFields(secs, local, out);
}

// The zone-aware entry used by the getters, the texts and the month and year facts. Date_Increment
// bypasses it to force UTC.
bool Date_ToFields(double d, std::tm* out) { return Date_ToFieldsIn(d, date_use_local_time, out); }

// Fields back to seconds (normalised by the system); false when they name no time from 1970 on.
static bool Date_FieldsToSeconds(std::tm* fields, bool local, int64_t* secs) {
    // The short circuit matters: *secs is read only after the platform call has succeeded. On a
    // false return it may still hold a negative number, so callers must not use it.
    return PlatformTime_FromFields(fields, local, secs) && *secs >= 0;
}

// The current moment in the same zone as Date_ToFields, so that the two sets of fields can be
// compared.
bool Date_NowStruct(std::tm* out) { return PlatformTime_ToFields(PlatformTime_Now(), date_use_local_time, out); }

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
static bool Date_IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 400 == 0 || y % 100 != 0); }

// The month is used as a table index without a check, so callers must pass 1 to 12. DateValid
// tests the range first, the loop in DateOfYear_Seconds stops at 12, and the others pass tm_mon +
// 1.
static int Date_MonthLength(int month /* 1-12 */, int64_t year) {
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && Date_IsLeapYear(year)) return 29;
    return lengths[month - 1];
}

// Seconds from the start of the given year to the given moment, with month and day counted from 1.
// For 1 March 2024 at 00:00:00 the loop adds 31 + 29 = 60 days, and the result is 60 * 86400 =
// 5184000. A negative year answers 0.
int64_t DateOfYear_Seconds(int64_t year, int month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
    if (year < 0) return 0;
    int64_t days = 0;
    // Adds the full months before the given one; the second condition keeps a month above 12 from
    // running past the table of lengths.
    for (int m = 1; m < month && m <= 12; ++m) days += Date_MonthLength(m, year);
    // The day counts from 1, so one is taken off: the first of a month adds no days of its own.
    return (days + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

// Checks a calendar day without normalising it, so 29 February passes in 2024 and fails in 2023.
// Note the argument order: day, month, year.
bool DateValid(int day, int month, int year) {
    if (year < 0) return false;
    // Must come before the length lookup below, which indexes a table by month.
    if (month < 1 || month > 12 || day < 1) return false;
    if (day > Date_MonthLength(month, year)) return false;
    return year >= 1970;
}

// Bridges std::tm, which counts years from 1900 and months from 0, to the plain numbers
// DateOfYear_Seconds expects.
static int64_t Date_SecondsOfYear(const std::tm& t) {
    return DateOfYear_Seconds(t.tm_year + 1900LL, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// A real truncated toward zero into 32 bits; NaN and values outside the range saturate instead of overflowing.
static int32_t Date_TruncInt32(double v) {
    // NaN is the one value that differs from itself; it becomes 0.
    if (!(v == v)) return 0;
    // Both limits are tested before the cast, because casting a double that does not fit in an
    // int32_t is undefined.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// ---- now, create, valid -----------------------------------------------------------------------------------------

void F_DateCurrentDatetime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The real counts from the UTC epoch whatever the zone setting is; the zone matters only when
    // fields are read.
    result = RValue_MakeReal(Date_FromSeconds(PlatformTime_Now()));
}

// Builds a date from year, month, day, hour, minute and second, read in the current zone. The
// fields are not checked one by one: the system normalises them, so month 13 of 2023 becomes
// January 2024. F_DateValidDatetime is the strict counterpart.
void F_DateCreateDatetime(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t year = Arg_GetInt32(args, argc, 0), month = Arg_GetInt32(args, argc, 1),
                  day = Arg_GetInt32(args, argc, 2);
    const int32_t hour = Arg_GetInt32(args, argc, 3), minute = Arg_GetInt32(args, argc, 4),
                  second = Arg_GetInt32(args, argc, 5);
    std::tm t{};
    // The 1900LL makes the test 64-bit, so a year near INT32_MIN cannot overflow. The plain
    // subtraction runs only when its result is known to be 0 or more.
    t.tm_year = year - 1900LL < 0 ? 0 : year - 1900; // years before 1900 count as 1900
    // std::tm counts months from 0. The saturating subtraction keeps a month of INT32_MIN from
    // overflowing.
    t.tm_mon = Int32_SaturatedSub(month, 1);
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // In the mktime convention a negative value leaves it to the system to work out whether
    // daylight saving applies at that moment.
    t.tm_isdst = -1;
    int64_t secs;
    if (!Date_FieldsToSeconds(&t, date_use_local_time, &secs)) {
        Runtime_Error("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        // Replaces whatever the failed conversion left behind, so the line below never reads an
        // unset or arbitrary number.
        secs = -1;
    }
    result = RValue_MakeReal(Date_FromSeconds(secs));
}

// Answers 1 only when each field is in its own range, with nothing carried over: hour 24 or second
// 60 fails. The zone setting plays no part.
void F_DateValidDatetime(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t year = Arg_GetInt32(args, argc, 0), month = Arg_GetInt32(args, argc, 1),
                  day = Arg_GetInt32(args, argc, 2);
    const int32_t hour = Arg_GetInt32(args, argc, 3), minute = Arg_GetInt32(args, argc, 4),
                  second = Arg_GetInt32(args, argc, 5);
    const bool ok = DateValid(day, month, year) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
                    second >= 0 && second <= 59;
    result = RValue_MakeReal(ok ? 1.0 : 0.0);
}

// ---- increments (always in UTC) ---------------------------------------------------------------------------------

enum DateField { DATE_YEAR, DATE_MONTH, DATE_DAY, DATE_HOUR, DATE_MINUTE, DATE_SECOND };

// Adds n * scale to one calendar field and lets the system carry the excess. One month after 31
// January 2023 first reads 31 February, which normalises to 3 March. Working in UTC keeps daylight
// saving changes out of the sum, so adding a day moves the date by 24 hours.
static void Date_Increment(RValue& result, int argc, RValue* args, DateField field, int64_t scale) {
    const double d = Arg_GetReal(args, argc, 0);
    // Widened before multiplying, so the largest 32-bit amount times 7 still fits.
    const int64_t n = static_cast<int64_t>(Arg_GetInt32(args, argc, 1)) * scale;
    std::tm t;
    // The false asks for UTC whatever date_use_local_time holds, matching the conversion back at
    // the end.
    if (!Date_ToFieldsIn(d, false, &t)) {
        result = RValue_MakeReal(-1.0);
        return;
    }
    // Pointing at the chosen field lets one addition and one range check serve all six cases.
    int* target = nullptr;
    switch (field) {
    case DATE_YEAR: target = &t.tm_year; break;
    case DATE_MONTH: target = &t.tm_mon; break;
    case DATE_DAY: target = &t.tm_mday; break;
    case DATE_HOUR: target = &t.tm_hour; break;
    case DATE_MINUTE: target = &t.tm_min; break;
    case DATE_SECOND: target = &t.tm_sec; break;
    }
    // Summed in 64 bits, since an amount near the 32-bit limit plus the field would overflow an
    // int.
    const int64_t sum = *target + n;
    if (sum > INT32_MAX || sum < INT32_MIN) { // a field no calendar record can hold
        result = RValue_MakeReal(-1.0);
        return;
    }
    *target = static_cast<int>(sum);
    int64_t secs = -1;
    // Calls the platform directly and not through Date_FieldsToSeconds, so this step does not
    // itself refuse seconds before 1970. The false must match the UTC split above, or the result
    // would shift by the zone offset.
    if (!PlatformTime_FromFields(&t, false, &secs)) secs = -1;
    result = RValue_MakeReal(Date_FromSeconds(secs));
}

void F_DateIncYear(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Increment(r, argc, a, DATE_YEAR, 1); }
void F_DateIncMonth(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Increment(r, argc, a, DATE_MONTH, 1);
}
// A week has no field of its own in std::tm, so it is added as days: 3 weeks are 21 days.
void F_DateIncWeek(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Increment(r, argc, a, DATE_DAY, 7); }
void F_DateIncDay(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Increment(r, argc, a, DATE_DAY, 1); }
void F_DateIncHour(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Increment(r, argc, a, DATE_HOUR, 1); }
void F_DateIncMinute(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Increment(r, argc, a, DATE_MINUTE, 1);
}
void F_DateIncSecond(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Increment(r, argc, a, DATE_SECOND, 1);
}

// ---- field getters ----------------------------------------------------------------------------------------------

enum DateGet {
    GET_YEAR,
    GET_MONTH,
    GET_WEEK,
    GET_DAY,
    GET_HOUR,
    GET_MINUTE,
    GET_SECOND,
    GET_WEEKDAY,
    // From here on the values count within the year. Date_Get tests what >= GET_DAY_OF_YEAR to
    // pick its fallback, so these four must stay together at the end.
    GET_DAY_OF_YEAR,
    GET_HOUR_OF_YEAR,
    GET_MINUTE_OF_YEAR,
    GET_SECOND_OF_YEAR
};

// Splits the date once in the current zone and answers one number from the fields. The same real
// can therefore give another hour, day or even year after the zone setting changes.
static void Date_Get(RValue& result, int argc, RValue* args, DateGet what) {
    const double d = Arg_GetReal(args, argc, 0);
    std::tm t;
    if (!Date_ToFields(d, &t)) {
        // A date that cannot be split answers 0 for the four counts within the year and -1 for the
        // other getters, week included.
        const bool ofYear = what >= GET_DAY_OF_YEAR;
        result = RValue_MakeReal(ofYear ? 0.0 : -1.0);
        return;
    }
    double v = 0;
    switch (what) {
    case GET_YEAR: v = t.tm_year + 1900.0; break;
    // tm_mon runs from 0 to 11; scripts see 1 to 12.
    case GET_MONTH: v = t.tm_mon + 1; break;
    case GET_DAY: v = t.tm_mday; break;
    case GET_HOUR: v = t.tm_hour; break;
    case GET_MINUTE: v = t.tm_min; break;
    case GET_SECOND: v = t.tm_sec; break;
    // Passed on as std::tm has it: 0 is Sunday and 6 is Saturday.
    case GET_WEEKDAY: v = t.tm_wday; break;
    case GET_WEEK:
    case GET_DAY_OF_YEAR: {
        // DateOfYear_Seconds takes one off the day, so passing the next day gives a count from 1.
        // The division drops the time of day: 1 January at 18:00 gives 1, and 31 December 2024
        // gives 366.
        const int64_t day =
            DateOfYear_Seconds(t.tm_year + 1900LL, t.tm_mon + 1, t.tm_mday + 1LL, t.tm_hour, t.tm_min, t.tm_sec) /
            86400;
        // Weeks are blocks of seven counted from the day number, not calendar weeks that start on
        // a set weekday. Days 1 to 6 give 0, day 7 gives 1 and day 366 gives 52.
        v = what == GET_WEEK ? std::floor(static_cast<double>(day) / 7.0) : static_cast<double>(day);
        break;
    }
    // Unlike the day of the year, this counts from 0: 1 January at 00:30 is hour 0.
    case GET_HOUR_OF_YEAR: v = static_cast<double>(Date_SecondsOfYear(t) / 3600); break;
    // Whole minutes elapsed in the year: 2 January at 01:05 gives 1440 + 65 = 1505.
    case GET_MINUTE_OF_YEAR: v = static_cast<double>(Date_SecondsOfYear(t) / 60); break;
    case GET_SECOND_OF_YEAR: v = static_cast<double>(Date_SecondsOfYear(t)); break;
    }
    result = RValue_MakeReal(v);
}

void F_DateGetYear(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_YEAR); }
void F_DateGetMonth(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_MONTH); }
void F_DateGetWeek(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_WEEK); }
void F_DateGetDay(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_DAY); }
void F_DateGetHour(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_HOUR); }
void F_DateGetMinute(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_MINUTE); }
void F_DateGetSecond(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_SECOND); }
void F_DateGetWeekday(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Get(r, argc, a, GET_WEEKDAY); }
void F_DateGetDayOfYear(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Get(r, argc, a, GET_DAY_OF_YEAR);
}
void F_DateGetHourOfYear(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Get(r, argc, a, GET_HOUR_OF_YEAR);
}
void F_DateGetMinuteOfYear(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Get(r, argc, a, GET_MINUTE_OF_YEAR);
}
void F_DateGetSecondOfYear(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Get(r, argc, a, GET_SECOND_OF_YEAR);
}

// ---- spans and comparisons --------------------------------------------------------------------------------------

static void Date_Span(RValue& result, int argc, RValue* args, double factor) {
    const double a = Arg_GetReal(args, argc, 0);
    const double b = Arg_GetReal(args, argc, 1);
    // The absolute value makes the argument order irrelevant. The result keeps its fraction and
    // needs no calendar fields, so dates outside 1970 to 3000 work too. Dates 1.5 days apart give
    // 36 with the hour factor of 24.
    result = RValue_MakeReal(std::fabs(a - b) * factor);
}

void F_DateYearSpan(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // The factor is 1 / 365.25, an average year, so 365 days give about 0.9993 and not exactly 1.
    Date_Span(r, argc, a, 0.0027378507871321013);
}
void F_DateMonthSpan(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // The factor is 1 / 30.4375, a twelfth of 365.25 days; a 31-day month therefore measures about
    // 1.018.
    Date_Span(r, argc, a, 0.03285420944558522);
}
void F_DateWeekSpan(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Date_Span(r, argc, a, 0.14285714285714285);
}
void F_DateDaySpan(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Span(r, argc, a, 1.0); }
void F_DateHourSpan(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Span(r, argc, a, 24.0); }
void F_DateMinuteSpan(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Span(r, argc, a, 1440.0); }
void F_DateSecondSpan(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Span(r, argc, a, 86400.0); }

void F_DateCompareDatetime(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double a = Arg_GetReal(args, argc, 0);
    const double b = Arg_GetReal(args, argc, 1);
    // Compares the full reals, so two dates within the same second can still differ. The answer is
    // 1 when the first is later, 0 when equal and -1 otherwise, which includes NaN.
    result = RValue_MakeReal(a > b ? 1.0 : (a == b ? 0.0 : -1.0));
}

void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Only the whole days count, so 25569.1 and 25569.9 compare as equal. The day boundary is
    // midnight UTC, whatever the zone setting is.
    const int32_t a = Date_TruncInt32(Arg_GetReal(args, argc, 0));
    const int32_t b = Date_TruncInt32(Arg_GetReal(args, argc, 1));
    result = RValue_MakeReal(a == b ? 0.0 : (b < a ? 1.0 : -1.0));
}

void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double whole;
    // modf returns the fraction of the day, and the whole days are discarded. 25570.75 against
    // 30000.5 compares 0.75 with 0.5 and answers 1, although the first date is earlier.
    const double a = std::modf(Arg_GetReal(args, argc, 0), &whole);
    const double b = std::modf(Arg_GetReal(args, argc, 1), &whole);
    result = RValue_MakeReal(a > b ? 1.0 : (a == b ? 0.0 : -1.0));
}

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Drops the time of day: 25570.75 becomes 25570, midnight UTC of the same day.
    result = RValue_MakeReal(static_cast<double>(Date_TruncInt32(Arg_GetReal(args, argc, 0))));
}

void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double whole;
    // The result is a bare fraction, 0.75 for 18:00 UTC. Read as a date it lies near 1899-12-30,
    // so the field getters answer their fallback for it.
    result = RValue_MakeReal(std::modf(Arg_GetReal(args, argc, 0), &whole));
}

// ---- text -------------------------------------------------------------------------------------------------------

static void Date_Text(RValue& result, int argc, RValue* args, const char* format) {
    const double d = Arg_GetReal(args, argc, 0);
    std::tm t;
    // Failure is reported as text in the result, not as a runtime error.
    if (!Date_ToFields(d, &t)) {
        RValue_SetString(&result, "invalid time");
        return;
    }
    const std::string text = PlatformTime_Format(t, format, 1024);
    RValue_SetString(&result, text.c_str());
}

// In strftime notation %c is the locale's date and time, %x its date and %X its time, so the texts
// can differ between systems.
void F_DateDatetimeString(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Text(r, argc, a, "%c"); }
void F_DateDateString(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Text(r, argc, a, "%x"); }
void F_DateTimeString(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Date_Text(r, argc, a, "%X"); }

// ---- year and month facts ---------------------------------------------------------------------------------------

void F_DateDaysInMonth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::tm t;
    if (!Date_ToFields(Arg_GetReal(args, argc, 0), &t)) {
        // No month has 0 days, so a script can tell this fallback from a real answer.
        result = RValue_MakeReal(0.0);
        return;
    }
    // Date_MonthLength needs the month from 1 and the full year, because February depends on it.
    result = RValue_MakeReal(Date_MonthLength(t.tm_mon + 1, t.tm_year + 1900LL));
}

void F_DateDaysInYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::tm t;
    if (!Date_ToFields(Arg_GetReal(args, argc, 0), &t)) {
        // The fallback equals the answer for a common year, so it does not reveal that the date
        // could not be split.
        result = RValue_MakeReal(365.0);
        return;
    }
    result = RValue_MakeReal(Date_IsLeapYear(t.tm_year + 1900LL) ? 366.0 : 365.0);
}

void F_DateLeapYear(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::tm t;
    if (!Date_ToFields(Arg_GetReal(args, argc, 0), &t)) {
        result = RValue_MakeReal(0.0);
        return;
    }
    result = RValue_MakeReal(Date_IsLeapYear(t.tm_year + 1900LL) ? 1.0 : 0.0);
}

// Compares calendar days, not a distance of 24 hours: 23:59 yesterday is not today even at 00:01.
// Both sides are split in the current zone, so the setting decides where the day begins.
void F_DateIsToday(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::tm t, now;
    if (!Date_ToFields(Arg_GetReal(args, argc, 0), &t) || !Date_NowStruct(&now)) {
        result = RValue_MakeReal(0.0);
        return;
    }
    const bool same = t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday;
    result = RValue_MakeReal(same ? 1.0 : 0.0);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // 0 selects local time and any other number UTC. The setting is global and holds for later
    // calls until it is changed again.
    date_use_local_time = Arg_GetInt32(args, argc, 0) == 0;
    result = RValue_MakeReal(0.0);
}

void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Mirrors the encoding of F_DateSetTimezone, so a script can save the setting and restore it
    // later.
    result = RValue_MakeReal(date_use_local_time ? 0.0 : 1.0);
}

// ---- alarms of the calling instance -----------------------------------------------------------------------------

void F_AlarmGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const int32_t index = Arg_GetInt32(args, argc, 0);
    CInstance* inst = Builtin_SelfInstance(self);
    // Without an instance the answer is -1. The index is handed on as given, so any range check is
    // up to GetAlarm.
    result = RValue_MakeReal(inst ? static_cast<double>(inst->GetAlarm(index)) : -1.0);
}

// Without an instance the call does nothing. The result parameter is left untouched.
void F_AlarmSet(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const int32_t index = Arg_GetInt32(args, argc, 0);
    const int32_t value = Arg_GetInt32(args, argc, 1);
    if (CInstance* inst = Builtin_SelfInstance(self)) inst->SetAlarm(index, value);
}

// ---- registration -----------------------------------------------------------------------------------------------

void Date_RegisterFunctions() {
    // The number after each function equals the count of arguments it reads: none for the current
    // time, six for create and valid. Keep the two in step when a function changes.
    Function_Add("date_current_datetime", F_DateCurrentDatetime, 0, false);
    Function_Add("date_create_datetime", F_DateCreateDatetime, 6, false);
    Function_Add("date_valid_datetime", F_DateValidDatetime, 6, false);
    Function_Add("date_inc_year", F_DateIncYear, 2, false);
    Function_Add("date_inc_month", F_DateIncMonth, 2, false);
    Function_Add("date_inc_week", F_DateIncWeek, 2, false);
    Function_Add("date_inc_day", F_DateIncDay, 2, false);
    Function_Add("date_inc_hour", F_DateIncHour, 2, false);
    Function_Add("date_inc_minute", F_DateIncMinute, 2, false);
    Function_Add("date_inc_second", F_DateIncSecond, 2, false);
    Function_Add("date_get_year", F_DateGetYear, 1, false);
    Function_Add("date_get_month", F_DateGetMonth, 1, false);
    Function_Add("date_get_week", F_DateGetWeek, 1, false);
    Function_Add("date_get_day", F_DateGetDay, 1, false);
    Function_Add("date_get_hour", F_DateGetHour, 1, false);
    Function_Add("date_get_minute", F_DateGetMinute, 1, false);
    Function_Add("date_get_second", F_DateGetSecond, 1, false);
    Function_Add("date_get_weekday", F_DateGetWeekday, 1, false);
    Function_Add("date_get_day_of_year", F_DateGetDayOfYear, 1, false);
    Function_Add("date_get_hour_of_year", F_DateGetHourOfYear, 1, false);
    Function_Add("date_get_minute_of_year", F_DateGetMinuteOfYear, 1, false);
    Function_Add("date_get_second_of_year", F_DateGetSecondOfYear, 1, false);
    Function_Add("date_year_span", F_DateYearSpan, 2, false);
    Function_Add("date_month_span", F_DateMonthSpan, 2, false);
    Function_Add("date_week_span", F_DateWeekSpan, 2, false);
    Function_Add("date_day_span", F_DateDaySpan, 2, false);
    Function_Add("date_hour_span", F_DateHourSpan, 2, false);
    Function_Add("date_minute_span", F_DateMinuteSpan, 2, false);
    Function_Add("date_second_span", F_DateSecondSpan, 2, false);
    Function_Add("date_compare_datetime", F_DateCompareDatetime, 2, false);
    Function_Add("date_compare_date", F_DateCompareDate, 2, false);
    Function_Add("date_compare_time", F_DateCompareTime, 2, false);
    Function_Add("date_date_of", F_DateDateOf, 1, false);
    Function_Add("date_time_of", F_DateTimeOf, 1, false);
    Function_Add("date_datetime_string", F_DateDatetimeString, 1, false);
    Function_Add("date_date_string", F_DateDateString, 1, false);
    Function_Add("date_time_string", F_DateTimeString, 1, false);
    Function_Add("date_days_in_month", F_DateDaysInMonth, 1, false);
    Function_Add("date_days_in_year", F_DateDaysInYear, 1, false);
    Function_Add("date_leap_year", F_DateLeapYear, 1, false);
    Function_Add("date_is_today", F_DateIsToday, 1, false);
    Function_Add("date_set_timezone", F_DateSetTimezone, 1, false);
    Function_Add("date_get_timezone", F_DateGetTimezone, 0, false);
}
