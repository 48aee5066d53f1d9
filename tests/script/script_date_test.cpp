// script_date_test.cpp: Date objects from numbers, fields and ISO texts, Date.UTC, Date.parse, toISOString and the
// unimplemented members.
#include <cmath>
#include <string>

#include "script_string_fixture.h"

namespace {

// Checks the Date natives by calling them directly and comparing texts or millisecond counts.
// NewDate runs the constructor routine, and its object feeds either toISOString through Iso or the
// stored time value through Time. Parse and Utc need no object and read the returned number
// straight from the result. Time goes to the hidden property because getTime is one of the
// routines that throw here.
class ScriptDate : public ScriptTextTest {
protected:
    QBObjectBase* NewDate(std::vector<RValue> args) {
        RValue r = Call(JS_Date_Construct, nullptr, args);
        return r.pObj;
    }
    std::string Iso(std::vector<RValue> args) { return Text(Call(JS_Date_ToISOString, NewDate(args))); }
    double Time(QBObjectBase* date) {
        RValue v;
        JS_Object_GetOwnProperty(date, &v, "[[PrimitiveValue]]");
        return v.val;
    }
    double Parse(const char* text) { return Call(JS_Date_Parse, nullptr, {Str(text)}).val; }
    double Utc(std::vector<RValue> args) { return Call(JS_Date_UTC, nullptr, args).val; }
};

// Months count from 0 while days count from 1, and left-out fields take their lowest value: {99,
// 0} is 1 January 1999 at midnight. The -1 case needs rounding towards the earlier day, or its
// time of day would come out negative.
TEST_F(ScriptDate, IsoTextOfConstructedDates) {
    EXPECT_EQ(Iso({Num(0)}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(Iso({Num(-1)}), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(Iso({Num(2020), Num(0), Num(15), Num(10), Num(30)}), "2020-01-15T10:30:00.000Z"); // no zone shift
    EXPECT_EQ(Iso({Num(99), Num(0)}), "1999-01-01T00:00:00.000Z");                              // 0..99: 1900+
    EXPECT_EQ(Iso({Num(100), Num(0)}), "0100-01-01T00:00:00.000Z");
    EXPECT_EQ(Iso({Num(2000), Num(1), Num(29), Num(23), Num(59), Num(59), Num(999)}), "2000-02-29T23:59:59.999Z");
    EXPECT_EQ(Iso({Str("2020-02-29T12:00:00.250Z")}), "2020-02-29T12:00:00.250Z");
    QBObjectBase* d = NewDate({Num(1e12)});
    EXPECT_EQ(d->m_className, std::string("Date"));
    EXPECT_EQ(d->m_prototype, g_JSDatePrototype);
    EXPECT_EQ(Time(d), 1e12);
    // An invalid time has no ISO text: RangeError, as for an object without a time value.
    EXPECT_EQ(Fails([&] { Iso({Num(2020), Num(NAN)}); }), "RangeError: NoMessage");
    EXPECT_EQ(Fails([&] { Call(JS_Date_ToISOString, g_JSDatePrototype); }), "RangeError: NoMessage");
    EXPECT_EQ(Fails([&] { Call(JS_Date_ToISOString, JS_NewObject()); }), "RangeError: NoMessage");
}

// 1.6e12 ms falls in September 2020, so a machine whose clock is set earlier fails here. The 5000
// ms allowance covers a second boundary or a slow run between the two clock readings.
TEST_F(ScriptDate, CurrentTimeHasWholeSeconds) {
    const double now = Call(JS_Date_Now, nullptr).val;
    EXPECT_GT(now, 1.6e12);
    EXPECT_EQ(std::fmod(now, 1000), 0);
    const double made = Time(NewDate({}));
    EXPECT_EQ(std::fmod(made, 1000), 0);
    EXPECT_GE(made, now);
    EXPECT_LE(made - now, 5000);
}

TEST_F(ScriptDate, Utc) {
    EXPECT_EQ(Utc({Num(2000), Num(12), Num(1)}), 978307200000.0); // month 12: January of the next year
    EXPECT_EQ(Utc({Num(70), Num(0)}), 0);
    EXPECT_EQ(Utc({}), -2208988800000.0); // year 0 reads as 1900
    EXPECT_TRUE(std::isnan(Utc({Num(2000), Num(NAN)})));
    // 8.64e15 ms is 100 million days from 1970, which ends in the year 275760.
    EXPECT_TRUE(std::isnan(Utc({Num(300000), Num(0)}))); // beyond 8.64e15
    // The fraction of a millisecond is dropped, not rounded: 1.7 adds 1 to 946684800000.
    EXPECT_EQ(Utc({Num(2000), Num(0), Num(1), Num(0), Num(0), Num(0), Num(1.7)}), 946684800001.0);
}

TEST_F(ScriptDate, ParseIsoTexts) {
    EXPECT_EQ(Parse("2020-02-29T12:00:00.250Z"), 1582977600250.0);
    // A zone ahead of UTC reaches 12:00 earlier, so its offset is subtracted; the -01:30 case
    // below adds 90 minutes, 5400000 ms.
    EXPECT_EQ(Parse("2020-02-29T12:00:00.250+01:00"), 1582977600250.0 - 3600000);
    EXPECT_EQ(Parse("2020-02-29T12:00:00.250-01:30"), 1582977600250.0 + 5400000);
    EXPECT_EQ(Parse("2020"), 1577836800000.0);
    EXPECT_EQ(Parse("2020-03"), 1583020800000.0);
    EXPECT_EQ(Parse("2020-03-02T10"), 1583143200000.0);
    // Unreadable text gives 0 and not NaN, so the result alone can't be told from a parsed
    // 1970-01-01.
    EXPECT_EQ(Parse("20"), 0);
    EXPECT_EQ(Parse("hello"), 0);
    EXPECT_EQ(Parse(""), 0);
    EXPECT_EQ(Parse("2020-1x"), 1577836800000.0); // a broken month keeps the year
}

TEST_F(ScriptDate, UnimplementedMembersAndCall) {
    // Every member but toISOString is the unimplemented routine; Date() converts the new date with its toString.
    RValue getTime = Get(g_JSDatePrototype, "getTime");
    ASSERT_EQ(RValue_Kind(&getTime), VALUE_OBJECT);
    RValue r = RValue_MakeUndefined();
    EXPECT_EQ(Fails([&] { JS_CallWithArgs(NewDate({Num(0)}), nullptr, &r, getTime.pObj, 0, nullptr); }),
              "ReferenceError: unimplemented function");
    EXPECT_EQ(Fails([&] { Call(JS_Date_Call, nullptr); }), "ReferenceError: unimplemented function");
    // The constructor's statics and prototype.
    QBObjectBase* ctor = Global("Date");
    ASSERT_NE(ctor, nullptr);
    // Seven counts the fields from year to milliseconds.
    EXPECT_EQ(Get(ctor, "length").val, 7);
    EXPECT_EQ(Get(Get(ctor, "UTC").pObj, "length").val, 7);
    EXPECT_EQ(Get(g_JSDatePrototype, "constructor").pObj, ctor);
}

} // namespace
