// JSDate.cpp: day and time arithmetic of Date objects.
#include "value/JSDate.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double kMsPerDay = 86400000.0;
// First day of each month in a common year.
constexpr double kMonthStartDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Finite: the exponent bits are not all ones.
bool Finite(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull;
}

double Day(double t) { return std::floor(t / kMsPerDay); }

double DayFromYear(double y) {
    return 365.0 * (y - 1970.0) + std::floor((y - 1969.0) / 4.0) - std::floor((y - 1901.0) / 100.0) +
           std::floor((y - 1601.0) / 400.0);
}

double TimeFromYear(double y) { return DayFromYear(y) * kMsPerDay; }

// 1 in a leap year, else 0.
double LeapTerm(double t) { return JS_DaysInYear(JS_YearFromTime(t)) != 365.0 ? 1.0 : 0.0; }

} // namespace

double JS_DateNaN() {
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

double JS_DaysInYear(double y) {
    if (std::fmod(y, 4.0) != 0.0) return 365.0;
    if (std::fmod(y, 100.0) != 0.0) return 366.0;
    if (std::fmod(y, 400.0) != 0.0) return 365.0;
    return 366.0;
}

double JS_YearFromTime(double t) {
    // Not finite: no year (stepping towards it would never end).
    if (!Finite(t)) return JS_DateNaN();
    // Start from the year the mean Gregorian year length points at, then step one year at a time; the estimate is
    // never more than a year or two off, so the answer is the same as stepping from 1970, without a walk of
    // hundreds of thousands of years for distant times. The steps are bounded: at magnitudes where a year no longer
    // changes the double, the estimate stands.
    double y = std::floor(1970.0 + t / (365.2425 * kMsPerDay));
    for (int i = 0; i < 16 && TimeFromYear(y + 1.0) <= t; ++i) y += 1.0;
    for (int i = 0; i < 16 && TimeFromYear(y) > t; ++i) y -= 1.0;
    return y;
}

double JS_DayWithinYear(double t) { return Day(t) - DayFromYear(JS_YearFromTime(t)); }

double JS_MonthFromTime(double t) {
    if (!Finite(t)) return JS_DateNaN();
    const double d = JS_DayWithinYear(t);
    const double L = LeapTerm(t);
    if (d >= 0 && d < 31) return 0;
    if (d >= 31 && d < 59 + L) return 1;
    // Months 2 to 11 end at these day counts (plus the leap day).
    static const double kEnds[10] = {90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    double previous = 59 + L;
    for (int m = 0; m < 10; ++m) {
        const double end = kEnds[m] + L;
        if (d >= previous && d < end) return m + 2;
        previous = end;
    }
    return -1;
}

double JS_DateFromTime(double t) {
    const double m = JS_MonthFromTime(t);
    if (!Finite(m) || m < 0) return JS_DateNaN();
    const double d = JS_DayWithinYear(t);
    if (m == 0) return d + 1;
    if (m == 1) return d - 30;
    static const double kOffsets[10] = {58, 89, 119, 150, 180, 211, 242, 272, 303, 333};
    return d - kOffsets[static_cast<int>(m) - 2] - LeapTerm(t);
}

double JS_MakeTime(double hour, double min, double sec, double ms) {
    if (!Finite(hour) || !Finite(min) || !Finite(sec) || !Finite(ms)) return JS_DateNaN();
    return std::floor(hour) * 3600000.0 + std::floor(min) * 60000.0 + std::floor(sec) * 1000.0 + std::floor(ms);
}

double JS_MakeDay(double year, double month, double date) {
    if (!Finite(year) || !Finite(month) || !Finite(date)) return JS_DateNaN();
    const double mn = std::floor(month);
    const double ym = std::floor(year) + std::floor(mn / 12.0);
    const double within = mn - 12.0 * std::floor(mn / 12.0);
    if (!(within >= 0.0 && within < 12.0)) return JS_DateNaN(); // only when the month is too large to be exact
    const int monthInYear = static_cast<int>(within);
    double start = TimeFromYear(ym) + kMonthStartDays[monthInYear] * kMsPerDay;
    if (monthInYear > 1 && JS_DaysInYear(ym) == 366.0) start += kMsPerDay;
    return std::floor(start / kMsPerDay) + std::floor(date) - 1.0;
}

double JS_MakeDate(double day, double time) {
    if (!Finite(day) || !Finite(time)) return JS_DateNaN();
    return day * kMsPerDay + time;
}

double JS_TimeClip(double t) {
    if (!Finite(t) || std::fabs(t) > 8.64e15) return JS_DateNaN();
    return std::floor(t);
}
