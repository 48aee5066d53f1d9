// JSDate.h: day and time arithmetic of the object runtime's Date objects (the ECMAScript date model): a time value is
// a double counting milliseconds since 1970-01-01T00:00:00 UTC, every day has 86,400,000 ms, years follow the
// proleptic Gregorian calendar and valid time values lie within +/-8.64e15 ms. Every NaN produced here is the
// canonical one (bit pattern 0x7FFFFFFFFFFFFFFF).
//
// The script language's own date built-ins count days differently and do not use these routines.
#pragma once

// The NaN every routine here returns.
double JS_DateNaN();

// 365 or 366.
double JS_DaysInYear(double year);
// The largest whole year whose first millisecond is not after t.
double JS_YearFromTime(double t);
// Days since the start of t's year.
double JS_DayWithinYear(double t);
// Month 0 to 11; -1 when the day is outside the year.
double JS_MonthFromTime(double t);
// Day of the month, 1-based.
double JS_DateFromTime(double t);
// hour x 3600000 + min x 60000 + sec x 1000 + ms, each part floored; NaN when any part is not finite.
double JS_MakeTime(double hour, double min, double sec, double ms);
// Days since the epoch of the given date; months outside 0..11 carry into the year. NaN when any part is not
// finite.
double JS_MakeDay(double year, double month, double date);
// day x 86400000 + time; NaN when either is not finite.
double JS_MakeDate(double day, double time);
// floor(t), or NaN when t is not finite or beyond +/-8.64e15.
double JS_TimeClip(double t);
