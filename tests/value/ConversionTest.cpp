// ConversionTest.cpp: the runtime conversions (number grammar, number text, ToInt32, ToBoolean, ToPrimitive) and the
// machine-value conversions of built-ins.
#include <cmath>
#include <cstring>

#include "ValueTestSupport.h"
#include "value/Convert.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"

namespace {

// Copies the eight bytes of the double into an integer. NaN compares unequal even to itself, so a
// test that expects one exact NaN has to compare bit patterns instead of values.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

// Wraps the text in a string value, converts it and frees the string before returning. The results
// the tests expect from it are plain numbers, so callers overwrite or drop them without freeing.
RValue ToNumberOfText(const char* text, bool wantInt64 = false) {
    RValue s = MakeString(text);
    RValue out = RValue_MakeUnset();
    // The status must be 0 even for text such as "12abc": malformed text is a successful
    // conversion that yields NaN, not a failure.
    EXPECT_EQ(JS_ToNumber(&out, &s, wantInt64), 0);
    RValue_Free(&s);
    return out;
}

// Copies the characters into a std::string before the converted value is freed, since the text
// belongs to that value. The argument itself stays with the caller, who frees it if it holds a
// string or an array.
std::string ToStringOf(const RValue& v) {
    RValue out;
    EXPECT_EQ(JS_ToString(&out, &v), 0);
    std::string s = RValue_StringText(&out);
    RValue_Free(&out);
    return s;
}

} // namespace

TEST(JSToNumber, NumberGrammar) {
    const double nan = std::nan("");
    struct Case {
        const char* text;
        uint32_t kind;
        double value; // NaN: expect the canonical NaN
    } cases[] = {
        {" 12 ", VALUE_REAL, 12},
        {"", VALUE_REAL, 0},
        {"   ", VALUE_REAL, 0},
        {"\t\n\v\f\r 7\xC2\xA0", VALUE_REAL, 7}, // ASCII blanks and no-break space
        {"\xE3\x80\x80"
         "5\xE2\x80\xA8",
         VALUE_REAL, 5}, // ideographic space (Zs), line separator
        {"\xE2\x80\x8B"
         "3",
         VALUE_REAL, 3}, // zero-width space is Cf: white space here
        {"12abc", VALUE_REAL, nan},
        {"0x1A", VALUE_REAL, 26},
        {"0X1a", VALUE_REAL, 26},
        {"0x", VALUE_REAL, nan},
        {"0x1Fz", VALUE_REAL, nan},
        {"5X1", VALUE_REAL, nan},
        {"Infinity", VALUE_REAL, INFINITY},
        {"+Infinity", VALUE_REAL, INFINITY},
        {"-Infinity", VALUE_REAL, -INFINITY},
        {"infinity", VALUE_REAL, nan},
        {"Inf", VALUE_REAL, nan},
        {"-inf", VALUE_REAL, -INFINITY},
        {"-nan", VALUE_REAL, nan},
        {".5", VALUE_REAL, 0.5},
        {"1e3", VALUE_REAL, 1000},
        {"-2.5e-1", VALUE_REAL, -0.25},
        {".", VALUE_REAL, nan},
        {"-", VALUE_REAL, nan},
        {"abc", VALUE_REAL, nan},
        {"1 2", VALUE_REAL, nan},
    };
    for (const Case& c : cases) {
        RValue r = ToNumberOfText(c.text);
        EXPECT_EQ(RValue_Kind(&r), c.kind) << c.text;
        // The table's NaN just marks the case; the result must carry the exact bits of
        // JS_NAN_BITS. So "-nan" and "abc" have to end in the same pattern, and a sign in the text
        // leaves no trace.
        if (std::isnan(c.value))
            EXPECT_EQ(Bits(r.val), JS_NAN_BITS) << c.text;
        else
            EXPECT_EQ(r.val, c.value) << c.text;
    }
}

// 0x80000000 is 2147483648, one more than an int32 can hold, so the result changes kind and must
// be read from v64 instead of val. "0x1A" in the table above stays a real.
TEST(JSToNumber, HexOutsideInt32IsInt64) {
    RValue r = ToNumberOfText("0x80000000");
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(r.v64, 2147483648ll);
    // With the int64 request set, even 16, which would fit in an int32, comes back as an int64.
    r = ToNumberOfText("0x10", true);
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(r.v64, 16);
    // Keeping the low 64 bits leaves every bit set, which is -1 as a signed number. That fits in
    // an int32 again, so the kind goes back to real.
    r = ToNumberOfText("0x1ffffffffffffffff"); // wraps
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(r.val, -1.0);
    // The hex digits alone would give an int64, but the trailing "z" spoils the whole text. The
    // result is then NaN, and NaN is a real.
    r = ToNumberOfText("0x80000000 z");
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(Bits(r.val), JS_NAN_BITS);
}

TEST(JSToNumber, OtherKinds) {
    RValue out = RValue_MakeUnset();
    RValue u = RValue_MakeUndefined();
    JS_ToNumber(&out, &u, false);
    EXPECT_EQ(Bits(out.val), JS_NAN_BITS);
    RValue n = RValue_MakeNull();
    JS_ToNumber(&out, &n, false);
    EXPECT_EQ(out.val, 0.0);
    RValue i = RValue_MakeInt32(-4);
    JS_ToNumber(&out, &i, false);
    EXPECT_EQ(out.val, -4.0);
    // Negating flips the NaN's sign bit. The output must still match the bits that undefined
    // gives, so a real NaN may not simply be copied through.
    RValue realNaN = RValue_MakeReal(-std::nan(""));
    JS_ToNumber(&out, &realNaN, false);
    EXPECT_EQ(Bits(out.val), JS_NAN_BITS);

    // An instance converts to the number this hook returns for it. The hook is set globally and
    // outlives the test body, so it is cleared below before another test can run with it.
    JS_SetInstanceIdHook([](QBObjectBase*) { return 100123; });
    QBObjectBase* inst = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_INSTANCE, false);
    RValue iv = RValue_MakeObject(inst);
    JS_ToNumber(&out, &iv, false);
    EXPECT_EQ(out.val, 100123.0);
    JS_SetInstanceIdHook(nullptr);
    delete inst;
}

// The value is truncated toward zero and then reduced to 32 bits: -1.9 becomes -1, which read as
// unsigned is 4294967295. For 1e18 the low 32 bits are 2808348672, or -1486618624 as signed. NaN,
// infinity and 1e20, which lies beyond the int64 range, all give 0.
TEST(JSToInt32, Table) {
    struct Case {
        double in;
        double int32;
        double uint32;
    } cases[] = {
        {2147483648.0, -2147483648.0, 2147483648.0},
        {4294967295.0, -1, 4294967295.0},
        {-1.9, -1, 4294967295.0},
        {1e18, -1486618624, 2808348672.0},
        {1e20, 0, 0},
        {std::nan(""), 0, 0},
        {INFINITY, 0, 0},
        {-0.0, 0, 0},
        {-1, -1, 4294967295.0},
        {-1.5, -1, 4294967295.0},
    };
    for (const Case& c : cases) {
        // Both conversions deliver a real in val, which is why an unsigned result above the int32
        // range, such as 4294967295, can be compared directly.
        RValue in = RValue_MakeReal(c.in), out;
        JS_ToInt32(&out, &in);
        EXPECT_EQ(out.val, c.int32) << c.in;
        JS_ToUint32(&out, &in);
        EXPECT_EQ(out.val, c.uint32) << c.in;
    }
}

// Small numbers change to exponent form between 1e-6 and 1e-7. At the large end size alone does
// not decide: 1e21 gets an exponent while 1.5e21 is written out in full. Negative zero loses its
// sign.
TEST(JSToString, NumberText) {
    struct Case {
        double in;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {100, "100"},
        {1e21, "1e+21"},
        {123e-20, "1.23e-18"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e21, "1500000000000000000000"},
        {-0.0, "0"},
        {-12.75, "-12.75"},
        {std::nan(""), "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {0.000123, "0.000123"},
        {123456789012345680000.0, "123456789012345680000"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToStringOf(RValue_MakeReal(c.in)), c.text) << c.in;
}

TEST(JSToString, OtherKinds) {
    EXPECT_EQ(ToStringOf(RValue_MakeInt32(5)), "5");
    // The int64 passes through a double on its way to text. 2^53 + 1 has no exact double and
    // rounds to 9007199254740992, so the last digit changes.
    EXPECT_EQ(ToStringOf(RValue_MakeInt64(-9007199254740993ll)), "-9007199254740992");
    EXPECT_EQ(ToStringOf(RValue_MakeUndefined()), "undefined");
    EXPECT_EQ(ToStringOf(RValue_MakeNull()), "null");
    EXPECT_EQ(ToStringOf(RValue_MakeBool(true)), "true");
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 1);
    EXPECT_EQ(ToStringOf(arr), "[[unknown]]");
    RValue_Free(&arr);
    RValue s = MakeString("same record");
    RValue out;
    JS_ToString(&out, &s);
    // Converting a string shares its record instead of copying the text. Both values are still
    // freed, as each holds its own reference.
    EXPECT_EQ(out.pRefString, s.pRefString);
    RValue_Free(&out);
    RValue_Free(&s);
}

// The cast to a const reference allows the address of a temporary to be taken; the temporary lives
// until the end of the full expression, which covers the call.
TEST(JSToBoolean, Table) {
    EXPECT_FALSE(JS_ToBoolean(&(const RValue&)RValue_MakeReal(-0.0)));
    EXPECT_FALSE(JS_ToBoolean(&(const RValue&)RValue_MakeReal(std::nan(""))));
    EXPECT_TRUE(JS_ToBoolean(&(const RValue&)RValue_MakeReal(0.1)));
    EXPECT_TRUE(JS_ToBoolean(&(const RValue&)RValue_MakeInt64(-1)));
    EXPECT_FALSE(JS_ToBoolean(&(const RValue&)RValue_MakeInt32(0)));
    EXPECT_FALSE(JS_ToBoolean(&(const RValue&)RValue_MakeNull()));
    // The kind decides here, not the pointer: an object value is true even when its pointer is
    // null, whereas the null value above is false.
    EXPECT_TRUE(JS_ToBoolean(&(const RValue&)RValue_MakeObject(nullptr)));
    RValue empty = MakeString("");
    EXPECT_FALSE(JS_ToBoolean(&empty));
    RValue_Free(&empty);
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 0);
    // An array has no truth value in this conversion. Even an empty one raises an error, whose
    // text ErrorTextOf hands back for comparison.
    EXPECT_EQ(ErrorTextOf([&] { JS_ToBoolean(&arr); }), "unhandled type (2) for JS_ToBoolean");
    RValue_Free(&arr);
}

namespace {
// As valueOf this hands back the object itself, which is not a primitive, and so forces the
// conversion to go on to the other method.
void ReturnObject(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    *result = RValue_MakeObject(self);
}
void ReturnText(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    RValue_CreateString(result, "from toString");
}

// Wraps a native function in a new function object so that it can be stored as a property. The
// calling test owns it and deletes it after the objects that refer to it.
CScriptRef* Native(PFUNC_NATIVE f) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_native = f;
    return fn;
}
} // namespace

TEST(JSToPrimitive, NumberHintFallsBackToToStringWhenValueOfGivesAnObject) {
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CScriptRef* valueOf = Native(ReturnObject);
    CScriptRef* toString = Native(ReturnText);
    obj->AddObject("valueOf", valueOf, 0);
    obj->AddObject("toString", toString, 0);
    RValue v = RValue_MakeObject(obj), out = RValue_MakeUndefined();
    // Status 0 means a primitive was found and 1 means none was. Hint 0 asks for a number, so
    // valueOf runs first; its object is rejected and the text of toString is taken.
    ASSERT_EQ(F_JS_ToPrimitive(&out, &v, 0), 0);
    EXPECT_STREQ(RValue_StringText(&out), "from toString");
    RValue_Free(&out);
    // Through ToNumber the text then goes through the grammar.
    RValue num = RValue_MakeUnset();
    // JS_ToNumber runs the same object conversion itself. It gets "from toString", which is not a
    // number, hence NaN.
    JS_ToNumber(&num, &v, false);
    EXPECT_EQ(Bits(num.val), JS_NAN_BITS);
    // An object with neither method has no primitive value.
    QBObjectBase* bare = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue b = RValue_MakeObject(bare);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &b, 0), 1);
    delete bare;
    delete obj;
    delete valueOf;
    delete toString;
}

namespace {
void ReturnNumber(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) { *result = RValue_MakeReal(42); }
} // namespace

// Without a usable hint a "Date" asks toString first; any other object valueOf first.
TEST(JSToPrimitive, DefaultHintOrderDependsOnTheClass) {
    // The two methods return different kinds, so the kind of the result reveals which one was
    // asked first. Both class names share them, so they are deleted after the loop.
    CScriptRef* valueOf = Native(ReturnNumber);
    CScriptRef* toString = Native(ReturnText);
    for (const char* cls : {"Date", "Object"}) {
        QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        obj->m_className = cls;
        obj->AddObject("valueOf", valueOf, 0);
        obj->AddObject("toString", toString, 0);
        RValue v = RValue_MakeObject(obj), out = RValue_MakeUndefined();
        ASSERT_EQ(F_JS_ToPrimitive(&out, &v, 5), 0) << cls;
        if (std::strcmp(cls, "Date") == 0) {
            EXPECT_STREQ(RValue_StringText(&out), "from toString");
        } else {
            EXPECT_EQ(RValue_Kind(&out), VALUE_REAL);
            EXPECT_EQ(out.val, 42.0);
        }
        // For "Date" this value holds a string, so it must be freed before the next call writes a
        // number over it.
        RValue_Free(&out);
        // An explicit number hint asks valueOf first, whatever the class.
        ASSERT_EQ(F_JS_ToPrimitive(&out, &v, 0), 0);
        EXPECT_EQ(out.val, 42.0) << cls;
        delete obj;
    }
    delete valueOf;
    delete toString;
}

// With no argument isNaN answers true, as for undefined, and must not touch the null argument
// pointer. The address of a single value serves as an argument array of length one, and the text
// "12" is converted to a number before it is tested.
TEST(GlobalFunctions, IsNaNAndIsFinite) {
    RValue r;
    isNaN(&r, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&r), static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(r.val, 1.0);
    RValue twelve = MakeString("12");
    isFinite(&r, nullptr, nullptr, 1, &twelve);
    EXPECT_EQ(r.val, 1.0);
    RValue inf = RValue_MakeReal(INFINITY);
    isFinite(&r, nullptr, nullptr, 1, &inf);
    EXPECT_EQ(r.val, 0.0);
    RValue_Free(&twelve);
}

TEST(Radix, Digits) {
    char buf[1100];
    JS_IntegerToRadix(255, buf, 16);
    EXPECT_STREQ(buf, "ff");
    JS_IntegerToRadix(0, buf, 2);
    EXPECT_STREQ(buf, "0");
    // Just the digits after the point are written, without "0.": one half is .1 in radix 2, so the
    // text is "1".
    JS_FractionToRadix(0.5, buf, sizeof buf, 2);
    EXPECT_STREQ(buf, "1");
    EXPECT_EQ(JS_FractionToRadix(0.5, buf, 9, 3), 8); // one half never ends in radix 3: cut at the buffer
    // Letters of either case continue after 9, so Z is 10 + 25 = 35, the highest digit of radix
    // 36. In the next check 'a' is worth 10, which radix 10 does not have, so the answer is -1.
    EXPECT_EQ(JS_DigitValue('Z', 36), 35);
    EXPECT_EQ(JS_DigitValue('a', 10), -1);
}

// One string value is refilled by RValue_SetString for each case, so a single free at the end is
// enough.
TEST(ValueConvert, MachineConversions) {
    RValue s = MakeString("TRUE");
    EXPECT_TRUE(RValue_ToBool(&s));
    RValue_SetString(&s, "0.7");
    EXPECT_TRUE(RValue_ToBool(&s));
    RValue_SetString(&s, "maybe");
    EXPECT_EQ(ErrorTextOf([&] { RValue_ToBool(&s); }), "unable to convert string \"maybe\" to bool");
    RValue_SetString(&s, "42xyz");
    // Leading digits are enough here and the rest is ignored, unlike JS_ToNumber, which turns
    // "12abc" into NaN. For a pointer, the text is read as hex even without a 0x prefix.
    EXPECT_EQ(RValue_ToInt32(&s), 42);
    RValue_SetString(&s, "ff");
    EXPECT_EQ(RValue_ToPtr(&s), 255);
    RValue_SetString(&s, "abc");
    EXPECT_EQ(RValue_ToHashKey(&s), Value_Crc32("abc", 3));
    RValue_Free(&s);
    EXPECT_EQ(Value_Crc32("123456789", 9), ~0xCBF43926u); // the register, without the final complement
    // A real outside the int32 range gives INT32_MIN, not its low 32 bits. Compare the int64
    // source in the next test, which is cut down to its low bits.
    EXPECT_EQ(RValue_ToInt32(&(const RValue&)RValue_MakeReal(1e12)), INT32_MIN);
    EXPECT_EQ(RValue_ToInt64(&(const RValue&)RValue_MakeInt32(-3)), -3);
    RValue und = RValue_MakeUndefined();
    EXPECT_EQ(ErrorTextOf([&] { RValue_ToReal(&und); }), "REAL argument is undefined");
    EXPECT_EQ(RValue_ToHashKey(&und), 1u);
    RValue unset = RValue_MakeUnset();
    EXPECT_EQ(ErrorTextOf([&] { RValue_ToInt64(&unset); }), "I64 argument is unset");
}

// Both integer widths share one conversion routine; each keeps its own message texts.
TEST(ValueConvert, IntegerConversionMessagesPerWidth) {
    RValue bad = MakeString("abc");
    RValue und = RValue_MakeUndefined();
    RValue unset = RValue_MakeUnset();
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 1);
    // The table pins the exact wording, including the prefix for arrays, which is INT64 where the
    // other 64-bit messages say I64. "abc" fails because no digit starts it, while "42xyz" above
    // converts.
    const struct {
        RValue* v;
        const char* i32;
        const char* i64;
    } cases[] = {
        {&bad, "unable to convert string \"abc\" to integer", "unable to convert string \"abc\" to int64"},
        {&und, "I32 argument is undefined", "I64 argument is undefined"},
        {&unset, "I32 argument is unset", "I64 argument is unset"},
        {&arr, "I32 argument is array", "INT64 argument is array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorTextOf([&] { RValue_ToInt32(c.v); }), c.i32);
        EXPECT_EQ(ErrorTextOf([&] { RValue_ToInt64(c.v); }), c.i64);
    }
    // The value is 2^40 + 7. The low 32 bits hold just the 7, so the narrow conversion drops the
    // high part without an error and the wide one keeps everything.
    RValue big = RValue_MakeInt64(int64_t(1) << 40 | 7);
    EXPECT_EQ(RValue_ToInt32(&big), 7);
    EXPECT_EQ(RValue_ToInt64(&big), (int64_t(1) << 40) | 7);
    RValue_Free(&bad);
    RValue_Free(&arr);
}
