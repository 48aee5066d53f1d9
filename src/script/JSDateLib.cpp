// JSDateLib.cpp: the Date object: the constructor (called and under new), Date.now, Date.UTC, Date.parse and
// Date.prototype.toISOString. Every other Date.prototype member is the unimplemented routine. Times are UTC
// milliseconds since 1970-01-01T00:00:00Z; no local time zone is applied anywhere.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "script/JSTextLib.h"
#include "value/ArgGetters.h"
#include "value/GC.h"
#include "value/JSDate.h"
#include "value/JSString.h"

namespace {

// The current time: whole seconds of the C library's clock, in milliseconds.
double CurrentTime() { return static_cast<double>(std::time(nullptr)) * 1000.0; }

// A year 0..99 (fractions allowed) means 1900 + year.
double YearRule(double year) { return (!std::isnan(year) && year >= 0 && year <= 99) ? year + 1900 : year; }

// Argument i as a number, or the default when it is not given.
double NumberArg(int argc, RValue* args, int i, double fallback) {
    // Tests only whether the position was given: an argument passed as undefined still goes
    // through Arg_GetReal and does not take the default.
    return i < argc ? Arg_GetReal(args, argc, i) : fallback;
}

// The time value of the field form: year, month, date, hours, minutes, seconds, milliseconds.
double TimeFromFields(int argc, RValue* args, double yearDefault, double monthDefault) {
    // Only the year gets the two-digit rule: 70 becomes 1970 and 99 becomes 1999, while 100 stays
    // the year 100.
    const double year = YearRule(NumberArg(argc, args, 0, yearDefault));
    // Months count from 0 here, as scripts pass them, so 0 is January; JS_Date_ParseText subtracts
    // 1 from its month to match.
    const double month = NumberArg(argc, args, 1, monthDefault);
    // Days count from 1, which is why this default differs from the zeros of the time fields.
    const double date = NumberArg(argc, args, 2, 1);
    const double hours = NumberArg(argc, args, 3, 0);
    const double minutes = NumberArg(argc, args, 4, 0);
    const double seconds = NumberArg(argc, args, 5, 0);
    const double ms = NumberArg(argc, args, 6, 0);
    // The day number and the milliseconds within the day are built separately, then joined: fields
    // 70, 0, 2 give day 1 after the epoch, so 86400000.
    return JS_MakeDate(JS_MakeDay(year, month, date), JS_MakeTime(hours, minutes, seconds, ms));
}

// x modulo m with a result from 0 up to m.
double PositiveMod(double x, double m) {
    // fmod takes the sign of x, so times before 1970 give a negative remainder: fmod(-1, 1000) is
    // -1, and adding m turns it into 999.
    double r = std::fmod(x, m);
    if (r < 0) r += m;
    return r;
}

// The time value a constructor call stands for.
double ConstructorTime(int argc, RValue* args) {
    if (argc == 0) return CurrentTime();
    if (argc == 1) {
        // A lone string is parsed as a date text. Any other lone argument is a time value in
        // milliseconds, not a year, and is kept as given without JS_TimeClip.
        if (RValue_Kind(&args[0]) == VALUE_STRING) return JS_Date_ParseText(RValue_StringText(&args[0]));
        return Arg_GetReal(args, argc, 0);
    }
    // At least two arguments reach this line, so the zero defaults for year and month are not used
    // here; they matter to JS_Date_UTC, which calls with any count.
    return JS_TimeClip(TimeFromFields(argc, args, 0, 0));
}

// Reads n decimal digits; false (nothing consumed beyond what was read) on anything else.
struct ParseCursor {
    UTF8Cursor c;
    bool Digits(int n, double* out) {
        double v = 0;
        for (int i = 0; i < n; ++i) {
            // The codepoint is consumed even when it turns out not to be a digit, and nothing
            // rewinds the cursor, so a caller must stop parsing after a failure.
            const uint32_t ch = UTF8_NextCodepoint(&c);
            if (ch < '0' || ch > '9') return false;
            // Shifts the earlier digits left by one decimal place: 1, 19, 197, 1970.
            v = v * 10 + (ch - '0');
        }
        *out = v;
        return true;
    }
    // Like Digits, this moves past the codepoint whether or not it matches.
    bool Char(uint32_t want) { return UTF8_NextCodepoint(&c) == want; }
};

} // namespace

// Shared by the call and construct routines. The time is stored unchecked as a real in
// "[[PrimitiveValue]]", the property and kind that JS_Date_ToISOString requires. The scope
// protects the new object from collection until the result holds it.
void JS_Date_Create(RValue* result, double time) {
    QBObjectBase* obj = JS_NewObjectOfClass("Date", g_JSDatePrototype);
    GCProtectScope protect(obj);
    obj->AddReal("[[PrimitiveValue]]", time, 0);
    JS_SetResultObject(result, obj);
}

// Reads YYYY-MM-DDTHH:MM:SS.mmm and an optional offset strictly from left to right. The first
// piece that does not fit ends the parse, and the fields read so far decide the time, the rest
// keeping their defaults: "2015-03" means 1 March 2015, 00:00 UTC. Text without four leading
// digits gives 0.
double JS_Date_ParseText(const char* text) {
    if (!text) text = "";
    ParseCursor p{{text, text, static_cast<int64_t>(std::strlen(text))}};
    double year = 1970, month = 1, day = 1, hours = 0, minutes = 0, seconds = 0, ms = 0;
    double sign = 0, offHours = 0, offMinutes = 0;
    double v;
    // Captures by reference, so each return below uses the fields as they stand at that moment.
    // While sign is 0 the offset term vanishes and the time counts as UTC.
    auto result = [&] {
        return JS_MakeDate(JS_MakeDay(year, month - 1, day), JS_MakeTime(hours, minutes, seconds, ms)) -
               sign * JS_MakeTime(offHours, offMinutes, 0, 0);
    };
    if (!p.Digits(4, &v)) return 0;
    year = v;
    // Digits go to v first and reach the field only after both the separator and the digits were
    // read, so a half-read piece leaves the default in place. The later steps work the same way.
    if (!p.Char('-') || !p.Digits(2, &v)) return result();
    month = v;
    if (!p.Char('-') || !p.Digits(2, &v)) return result();
    day = v;
    if (!p.Char('T') || !p.Digits(2, &v)) return result();
    hours = v;
    if (!p.Char(':') || !p.Digits(2, &v)) return result();
    minutes = v;
    if (!p.Char(':') || !p.Digits(2, &v)) return result();
    seconds = v;
    if (!p.Char('.') || !p.Digits(3, &v)) return result();
    ms = v;
    // A closing Z fails the sign test below and returns with sign still 0, which is UTC.
    const uint32_t s = UTF8_NextCodepoint(&p.c);
    if ((s != '+' && s != '-') || !p.Digits(2, &v)) return result();
    // The offset is subtracted in result(): 12:00 with +02:00 is 10:00 UTC, and with -02:00 it is
    // 14:00 UTC.
    sign = s == '+' ? 1 : -1;
    offHours = v;
    // Offset minutes are optional; after "+02" alone they stay 0.
    if (p.Char(':') && p.Digits(2, &v)) offMinutes = v;
    return result();
}

void JS_Date_Construct(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    JS_Date_Create(result, ConstructorTime(argc, args));
}

// Takes the same arguments as the construct routine but returns text: the temporary Date lives in
// a held value that releases it on return.
void JS_Date_Call(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    JSHeldValue date;
    JS_Date_Create(&date.v, ConstructorTime(argc, args));
    // Asks the object's toString, which is the unimplemented routine.
    JSHeldValue text;
    // On a failed conversion the result is left untouched.
    if (JS_ToString(&text.v, &date.v) != 0) return;
    JS_SetResult(result, text.Release());
}

void JS_Date_Now(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    JS_SetResultNumber(result, CurrentTime());
}

void JS_Date_UTC(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    const double t = TimeFromFields(argc, args, 0, 0);
    // 8.64e15 ms is 100,000,000 days, the furthest a script date may lie on either side of 1970.
    // floor rounds towards the past, so -0.5 becomes -1.
    JS_SetResultNumber(result, (!std::isfinite(t) || std::fabs(t) > 8.64e15) ? JS_DateNaN() : std::floor(t));
}

// Uses the same parser as the constructor's single-string form, so both give the same time for the
// same text.
void JS_Date_Parse(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    JS_SetResultNumber(result, JS_Date_ParseText(Arg_GetString(JS_Arg(argc, args, 0), 1, 0)));
}

void JS_Date_ToISOString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    // Starts unset so that a null self fails the kind check below and raises the same RangeError
    // as an object without a real time value.
    RValue prim = RValue_MakeUnset();
    if (self) JS_Object_GetOwnProperty(self, &prim, "[[PrimitiveValue]]");
    if (RValue_Kind(&prim) != VALUE_REAL) JS_ThrowRangeError("NoMessage");
    const double t = prim.val;
    // A time value outside the valid range has no date to write.
    if (!std::isfinite(t) || std::fabs(t) > 8.64e15) JS_ThrowRangeError("NoMessage");
    char text[1024];
    {
        // The range check above must come first, since casting NaN or infinity to int is
        // undefined. Flooring and PositiveMod keep times before 1970 right: -1 gives 999 ms, 59 s,
        // 59 min and 23 h, the last instant of 1969.
        const int millis = static_cast<int>(PositiveMod(t, 1000));
        const int seconds = static_cast<int>(PositiveMod(std::floor(t / 1000), 60));
        const int minutes = static_cast<int>(PositiveMod(std::floor(t / 60000), 60));
        const int hours = static_cast<int>(PositiveMod(std::floor(t / 3600000), 24));
        // The month function counts from 0, hence the + 1. The year's width of four is a minimum:
        // 800 is written 0800, and years above 9999 take more digits.
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(JS_YearFromTime(t)),
                      static_cast<int>(JS_MonthFromTime(t)) + 1, static_cast<int>(JS_DateFromTime(t)), hours, minutes,
                      seconds, millis);
    }
    JS_SetResultString(result, text);
}

void JS_Date_Init() {
    static const char* const kUnimplemented[] = {"toString",
                                                 "toDateString",
                                                 "toTimeString",
                                                 "toLocaleString",
                                                 "toLocaleDateString",
                                                 "toLocaleTimeString",
                                                 "valueOf",
                                                 "getTime",
                                                 "getFullYear",
                                                 "getUTCFullYear",
                                                 "getMonth",
                                                 "getUTCMonth",
                                                 "getDate",
                                                 "getUTCDate",
                                                 "getDay",
                                                 "getUTCDay",
                                                 "getHours",
                                                 "getUTCHours",
                                                 "getMinutes",
                                                 "getUTCMinutes",
                                                 "getSeconds",
                                                 "getUTCSeconds",
                                                 "getMilliseconds",
                                                 "getUTCMilliseconds",
                                                 "getTimezoneOffset",
                                                 "setTime",
                                                 "setMilliseconds",
                                                 "setUTCMilliseconds",
                                                 "setSeconds",
                                                 "setUTCSeconds",
                                                 "setMinutes",
                                                 "setUTCMinutes",
                                                 "setHours",
                                                 "setUTCHours",
                                                 "setDate",
                                                 "setUTCDate",
                                                 "setMonth",
                                                 "setUTCMonth",
                                                 "setFullYear",
                                                 "setUTCFullYear",
                                                 "toUTCString",
                                                 "toISOString",
                                                 "toJSON"};
    QBObjectBase* proto = JS_NewPrototype("Date");
    // JS_Date_Create reads this global for the prototype of each new Date, so this must run before
    // a script can create one.
    JS_SetRoot(g_JSDatePrototype, proto);
    // toISOString is picked out of the list by name; the other names get JS_Unimplemented. A newly
    // written method needs its own case in this choice, or it stays unimplemented.
    for (const char* name : kUnimplemented)
        JS_AddMethod(proto, name, std::strcmp(name, "toISOString") == 0 ? JS_Date_ToISOString : JS_Unimplemented, 0);
    // Takes separate routines for a plain call, which returns text, and for new, which returns the
    // object.
    CScriptRef* ctor = JS_NewConstructor(JS_Date_Call, JS_ConstructWith<JS_Date_Construct>, 7, proto);
    static const JSMethod kStatics[] = {{"now", JS_Date_Now, 0}, {"UTC", JS_Date_UTC, 7}, {"parse", JS_Date_Parse, 0}};
    JS_AddMethods(ctor, kStatics, sizeof kStatics / sizeof kStatics[0], 0);
    JS_AddObjectValue(proto, "constructor", ctor, 0);
    JS_AddGlobal("Date", ctor);
}
