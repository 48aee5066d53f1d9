// script_number_test.cpp: Number (the constructor called and constructed, its constants, wrappers made by ToObject)
// and Number.prototype's conversions to text; Boolean; the error classes and their toString.
#include <cmath>
#include <limits>

#include "script_array_fixture.h"

namespace {

using ScriptNumber = ScriptArrayTest;

// Infinite values, radixes and digit counts all use this, as do the two infinity constants of
// Number.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row wraps its value in a Number object and passes that as receiver, since the routines read
// the number from the object and not from an argument. Infinity and NaN give their names whatever
// radix or digit count is asked for.
TEST_F(ScriptNumber, ConversionsToText) {
    struct Case {
        double value;
        PFUNC_NATIVE routine;
        std::vector<RValue> args;
        const char* text;
    };
    // In radix 36, 35.75 is "z.r": z stands for 35, and 0.75 * 36 = 27 is r. The -0.5 row checks
    // that the sign survives a whole part of zero. Exact ties in toFixed go to the even digit, so
    // 2.5 gives "2" and -1.25 gives "-1.2", and from 1e21 on toFixed returns the exponent form.
    // The plain toPrecision rows fit a decimal count of the precision minus the length of the
    // number's ordinary text: 123 with 5 leaves two decimals, -5 with 3 leaves one.
    const Case cases[] = {
        {255, JS_Number_prototype_toString, {Num(16)}, "ff"},
        {0.5, JS_Number_prototype_toString, {Num(2)}, "0.1"},
        {-1.5, JS_Number_prototype_toString, {Num(2)}, "-1.1"},
        {-0.5, JS_Number_prototype_toString, {Num(2)}, "-0.1"},
        {0, JS_Number_prototype_toString, {Num(2)}, "0"},
        {35.75, JS_Number_prototype_toString, {Num(36)}, "z.r"},
        {5, JS_Number_prototype_toString, {Num(2), Num(8)}, "5"}, // the radix only with exactly one argument
        {5, JS_Number_prototype_toString, {Undef()}, "5"},
        {0.1, JS_Number_prototype_toString, {Num(10)}, "0.1"},
        {kInf, JS_Number_prototype_toString, {Num(2)}, "Infinity"},
        {std::nan(""), JS_Number_prototype_toString, {Num(2)}, "NaN"},
        {1e21, JS_Number_prototype_toFixed, {Num(2)}, "1e+21"},
        {-1e21, JS_Number_prototype_toFixed, {Num(2)}, "-1e+21"},
        {2, JS_Number_prototype_toFixed, {Num(0)}, "2"},
        {1.005, JS_Number_prototype_toFixed, {}, "1"},
        {2.5, JS_Number_prototype_toFixed, {Undef()}, "2"}, // undefined counts as 0 digits
        {-1.25, JS_Number_prototype_toFixed, {Num(1)}, "-1.2"},
        {123.456, JS_Number_prototype_toExponential, {}, "1.23456e+02"},
        {123.456, JS_Number_prototype_toExponential, {Num(0)}, "1e+02"},
        {0, JS_Number_prototype_toExponential, {Num(2)}, "0.00e+00"},
        {-kInf, JS_Number_prototype_toExponential, {Num(2)}, "-Infinity"},
        {5, JS_Number_prototype_toPrecision, {Num(3)}, "5.00"},
        {123, JS_Number_prototype_toPrecision, {Num(5)}, "123.00"},
        {1.5, JS_Number_prototype_toPrecision, {Num(4)}, "1.5"},
        {-5, JS_Number_prototype_toPrecision, {Num(3)}, "-5.0"},
        {123456, JS_Number_prototype_toPrecision, {Num(2)}, "1.2e+05"},
        {7, JS_Number_prototype_toPrecision, {Num(1)}, "7"},
        {0.25, JS_Number_prototype_toPrecision, {}, "0.25"},
        {kInf, JS_Number_prototype_toPrecision, {Num(3)}, "Infinity"},
        {std::nan(""), JS_Number_prototype_toPrecision, {Num(3)}, "NaN"},
        {1234.5, JS_Number_prototype_toLocaleString, {}, "1234.5"},
    };
    for (const Case& c : cases) {
        RValue wrapper = Call(JS_Number_Construct, nullptr, {Num(c.value)});
        EXPECT_EQ(Text(Call(c.routine, wrapper.pObj, c.args)), c.text) << c.value << " -> " << c.text;
    }
}

// All cases share one valid receiver, so an error can only come from the argument. The infinite
// rows matter because such a value has no integer form and must be refused before it is used as a
// count.
TEST_F(ScriptNumber, DigitCountsAndRadixesOutsideTheirRangesAreRangeErrors) {
    RValue five = Call(JS_Number_Construct, nullptr, {Num(5)});
    struct Case {
        PFUNC_NATIVE routine;
        RValue arg;
        const char* message;
    };
    const char* radix = "RangeError: Number.prototype.toString radix must be between 2 and 36 inclusive.";
    const char* fixed = "RangeError: Number.prototype.toFixed fraction digits should be >= 1 and <= 20";
    const char* exponential = "RangeError: Number.prototype.toExponential fraction digits should be >= 1 and <= 20";
    const char* precision = "RangeError: Number.prototype.toPrecision fraction digits should be > 1 and <= 20";
    // The lower limits show in both tests together: toFixed refuses -1 here and formats with 0
    // digits in ConversionsToText, and toPrecision refuses 0 here and takes 1 there.
    const Case cases[] = {
        {JS_Number_prototype_toString, Num(1), radix},
        {JS_Number_prototype_toString, Num(37), radix},
        {JS_Number_prototype_toString, Num(kInf), radix},
        {JS_Number_prototype_toFixed, Num(21), fixed},
        {JS_Number_prototype_toFixed, Num(-1), fixed},
        {JS_Number_prototype_toFixed, Num(kInf), fixed},
        {JS_Number_prototype_toExponential, Num(21), exponential},
        {JS_Number_prototype_toPrecision, Num(0), precision},
        {JS_Number_prototype_toPrecision, Num(21), precision},
    };
    for (const Case& c : cases) {
        RValue arg = c.arg;
        // Searches for the message inside the error text, so text around it doesn't break the
        // test; an empty result would mean that nothing was thrown.
        EXPECT_NE(Fails([&] { Call(c.routine, five.pObj, {arg}); }).find(c.message), std::string::npos) << c.message;
    }
    // The bounds themselves are accepted.
    EXPECT_EQ(Fails([&] { Call(JS_Number_prototype_toFixed, five.pObj, {Num(20)}); }), "");
    // Twenty is the highest count, the neighbour of the refused 21.
    EXPECT_EQ(Fails([&] { Call(JS_Number_prototype_toPrecision, five.pObj, {Num(20)}); }), "");
    EXPECT_EQ(Text(Call(JS_Number_prototype_toString, five.pObj, {Num(36)})), "5");
}

TEST_F(ScriptNumber, ReceiversThatAreNoNumber) {
    // An ordinary object has neither the Number class nor a stored primitive value, so it fails
    // whichever of the two a method looks at.
    QBObjectBase* plain = JS_NewObject();
    EXPECT_NE(Fails([&] { Call(JS_Number_prototype_valueOf, plain); }).find("TypeError: NoMessage"), std::string::npos);
    EXPECT_NE(Fails([&] { Call(JS_Number_prototype_toLocaleString, plain); }).find("TypeError: NoMessage"),
              std::string::npos);
    // Only toString names itself in its error; valueOf and toLocaleString above throw the
    // TypeError without a message.
    EXPECT_NE(Fails([&] {
                  Call(JS_Number_prototype_toString, plain);
              }).find("TypeError: Cannot use Number.prototype.toString on an object which is not of type Number."),
              std::string::npos);
    // The methods without a class check still need a number to format.
    EXPECT_NE(Fails([&] { Call(JS_Number_prototype_toFixed, plain, {Num(2)}); }).find("TypeError: NoMessage"),
              std::string::npos);
    // Number.prototype is a Number holding +0.
    EXPECT_EQ(Text(Call(JS_Number_prototype_toString, g_JSNumberPrototype)), "0");
}

// Follows one conversion through its three entrances: Number called as a function returns the bare
// value, construction wraps it in an object, and ToObject wraps a number that already exists. No
// argument at all counts as 0, both for the call and for construction.
TEST_F(ScriptNumber, TheConstructorCalledAndConstructedAndToObject) {
    EXPECT_EQ(NumberOf(Call(JS_Number_Call, nullptr)), 0);
    EXPECT_EQ(NumberOf(Call(JS_Number_Call, nullptr, {Str("0x10")})), 16);
    EXPECT_EQ(NumberOf(Call(JS_Number_Call, nullptr, {Str("  12.5 ")})), 12.5);
    // The whole text must be a number: blanks around it are skipped, as in the line above, but
    // trailing letters turn the result into NaN instead of keeping the 12.
    EXPECT_TRUE(std::isnan(NumberOf(Call(JS_Number_Call, nullptr, {Str("12px")}))));
    EXPECT_EQ(NumberOf(Call(JS_Number_Call, nullptr, {Bool(true)})), 1);
    // The conversion's kind is kept: a hexadecimal text beyond the int32 range is an int64, one inside it a number.
    const struct {
        const char* text;
        uint32_t kind;
        // 0x7FFFFFFF is the largest int32 and stays a real; one more, 0x80000000, becomes an
        // int64. The same 2147483648 in decimal stays a real, so the kind depends on the notation
        // as well as on the size.
        double value;
    } kinds[] = {{"0x80000000", VALUE_INT64, 2147483648.0},
                 {"0x100000000", VALUE_INT64, 4294967296.0},
                 {"0x7FFFFFFF", VALUE_REAL, 2147483647.0},
                 {"0x10", VALUE_REAL, 16},
                 {"2147483648", VALUE_REAL, 2147483648.0}};
    for (const auto& k : kinds) {
        RValue r = Call(JS_Number_Call, nullptr, {Str(k.text)});
        EXPECT_EQ(RValue_Kind(&r), k.kind) << k.text;
        // The two kinds keep their value in different members, v64 and val, so the kind has to
        // pick the one to read.
        EXPECT_EQ(RValue_Kind(&r) == VALUE_INT64 ? static_cast<double>(r.v64) : r.val, k.value) << k.text;
    }
    QBObjectBase* bare = JS_NewObjectOfClass("Bare", nullptr);
    // Without a prototype the object has no conversion method to call. Unlike the Math functions,
    // this path gives its TypeError a message.
    EXPECT_NE(
        Fails([&] { Call(JS_Number_Call, nullptr, {Obj(bare)}); }).find("TypeError: Could not convert to a number"),
        std::string::npos);
    RValue seven = Call(JS_Number_Construct, nullptr, {Num(7)});
    EXPECT_STREQ(seven.pObj->m_className, "Number");
    EXPECT_EQ(seven.pObj->m_prototype, g_JSNumberPrototype);
    EXPECT_EQ(NumberOf(Call(JS_Number_prototype_valueOf, seven.pObj)), 7);
    EXPECT_EQ(NumberOf(Call(JS_Number_prototype_valueOf, Call(JS_Number_Construct, nullptr).pObj)), 0);
    // ToObject of a number makes the same wrapper.
    RValue wrapped = RValue_MakeUndefined();
    RValue n = Num(2.5);
    // Zero is the success result. The assertion stops the test on failure, since the lines below
    // follow wrapped.pObj.
    ASSERT_EQ(F_JS_ToObject(&wrapped, &n), 0);
    Keep(wrapped);
    EXPECT_EQ(Text(Call(JS_Number_prototype_toFixed, wrapped.pObj, {Num(2)})), "2.50");
    // The constructor object: constants, prototype, and its own prototype is Object.prototype.
    QBObjectBase* ctor = Global("Number");
    ASSERT_NE(ctor, nullptr);
    EXPECT_EQ(NumberOf(Get(ctor, "MAX_VALUE")), std::numeric_limits<double>::max());
    // MIN_VALUE is the smallest positive value, a denormal, and so far below
    // numeric_limits::min(), which is the smallest normal one.
    EXPECT_EQ(NumberOf(Get(ctor, "MIN_VALUE")), std::numeric_limits<double>::denorm_min());
    // An equality check would fail even for the right value, because NaN never equals itself.
    EXPECT_TRUE(JS_IsCanonicalNaN(NumberOf(Get(ctor, "NaN"))));
    EXPECT_EQ(NumberOf(Get(ctor, "NEGATIVE_INFINITY")), -kInf);
    EXPECT_EQ(NumberOf(Get(ctor, "POSITIVE_INFINITY")), kInf);
    EXPECT_EQ(ctor->m_prototype, g_JSObjectPrototype);
    EXPECT_EQ(Get(g_JSNumberPrototype, "constructor").pObj, ctor);
    RValue own;
    JS_Object_GetOwnProperty(ctor, &own, "MAX_VALUE");
    EXPECT_EQ(own.flags, 0u); // constants are neither writable, enumerable nor configurable
}

// Covers construction from a bool and from a text, where the non-empty "x" counts as true, and
// then receivers with an unusual or missing primitive value.
TEST_F(ScriptNumber, BooleanWrappersAndTheirMethods) {
    RValue f = Call(JS_Boolean_Construct, nullptr, {Bool(false)});
    EXPECT_EQ(Text(Call(JS_Boolean_prototype_toString, f.pObj)), "false");
    RValue t = Call(JS_Boolean_Construct, nullptr, {Str("x")});
    EXPECT_EQ(Text(Call(JS_Boolean_prototype_toString, t.pObj)), "true");
    RValue v = Call(JS_Boolean_prototype_valueOf, t.pObj);
    // A bool keeps its value as 1 or 0 in val, the member that numbers use too, so only the kind
    // tells true from the number 1.
    EXPECT_TRUE(RValue_Kind(&v) == VALUE_BOOL && v.val == 1);
    EXPECT_EQ(t.pObj->m_prototype, g_JSBooleanPrototype);
    EXPECT_EQ(Text(Call(JS_Boolean_prototype_toString, g_JSBooleanPrototype)), "false");
    // Own primitive of another kind: a NaN counts as not zero; none at all gives "unknown-bool".
    QBObjectBase* odd = JS_NewObjectOfClass("Boolean", g_JSBooleanPrototype);
    EXPECT_EQ(Text(Call(JS_Boolean_prototype_toString, odd)), "unknown-bool");
    RValue noResult = Call(JS_Boolean_prototype_valueOf, odd);
    EXPECT_EQ(RValue_Kind(&noResult), VALUE_UNDEFINED); // left as preset
    // Must come after the two checks on the missing value, as it gives the same object a
    // primitive. The toString routine then only asks whether that value is zero, so NaN reads as
    // "true", although a script's own conversion of NaN to a bool gives false.
    JS_AddNumber(odd, "[[PrimitiveValue]]", std::nan(""), 0);
    EXPECT_EQ(Text(Call(JS_Boolean_prototype_toString, odd)), "true");
    EXPECT_NE(Fails([&] {
                  // A plain object fails the class check, which is a different outcome from the
                  // "unknown-bool" of an object that passes it without a value.
                  Call(JS_Boolean_prototype_toString, JS_NewObject());
              }).find("TypeError: Boolean.toString : object is not a Boolean"),
              std::string::npos);
    EXPECT_NE(Fails([&] {
                  Call(JS_Boolean_prototype_valueOf, JS_NewObject());
              }).find("TypeError: Boolean.valueOf : object is not a Boolean"),
              std::string::npos);
    // ToObject of a bool is a Boolean wrapper.
    RValue wrapped = RValue_MakeUndefined();
    RValue i = Bool(true);
    ASSERT_EQ(F_JS_ToObject(&wrapped, &i), 0);
    Keep(wrapped);
    EXPECT_EQ(Text(Call(JS_Boolean_prototype_toString, wrapped.pObj)), "true");
    QBObjectBase* ctor = Global("Boolean");
    ASSERT_NE(ctor, nullptr);
    EXPECT_EQ(Get(g_JSBooleanPrototype, "constructor").pObj, ctor);
}

// Walks every error class through prototype, constructor, a constructed instance and its text,
// then tests errors made by the runtime and the edge cases of toString.
TEST_F(ScriptNumber, ErrorClassesAndTheirText) {
    // The order must match the JS_ERROR class indexes, because the loop uses one index for this
    // list and for g_JSErrorPrototypes. A new error class needs its name here at the same
    // position.
    const char* names[] = {"Error",       "EvalError", "RangeError", "ReferenceError",
                           "SyntaxError", "TypeError", "URIError"};
    for (int i = 0; i < JS_ERROR_CLASS_COUNT; ++i) {
        QBObjectBase* proto = g_JSErrorPrototypes[i];
        ASSERT_NE(proto, nullptr);
        EXPECT_STREQ(proto->m_className, "[[Error]]");
        // Error.prototype sits directly under Object.prototype, and the others hang below
        // Error.prototype; the instance check against Error further down depends on this chain.
        EXPECT_EQ(proto->m_prototype, i == JS_ERROR ? g_JSObjectPrototype : g_JSErrorPrototypes[JS_ERROR]);
        EXPECT_EQ(Text(Get(proto, "name")), names[i]);
        RValue own;
        // Looks for an own property, so a toString merely inherited from Error.prototype would not
        // pass.
        JS_Object_GetOwnProperty(proto, &own, "toString");
        // The kind is checked first so that pObj is read only from a value that holds an object.
        EXPECT_TRUE(JS_IsFunctionObject(RValue_Kind(&own) == VALUE_OBJECT ? own.pObj : nullptr)) << names[i];
        QBObjectBase* ctor = Global(names[i]);
        ASSERT_NE(ctor, nullptr);
        EXPECT_EQ(Get(proto, "constructor").pObj, ctor);
        // Made by the constructor, an error is an instance of its class and of Error.
        auto* fn = static_cast<CScriptRef*>(ctor);
        RValue made = RValue_MakeUndefined();
        RValue message = Str("bad");
        // Stops here if the constructor has no construct routine, since the next line calls
        // through that pointer.
        ASSERT_NE(fn->m_construct, nullptr);
        fn->m_construct(ctor, &made, 1, &message);
        Keep(made);
        EXPECT_EQ(JS_Function_HasInstance(ctor, &made), 1);
        // Holds for RangeError and the rest only because the walk goes up past the class's own
        // prototype to Error.prototype.
        EXPECT_EQ(JS_Function_HasInstance(Global("Error"), &made), 1);
        EXPECT_EQ(Text(Call(JS_Error_prototype_toString, made.pObj)), std::string(names[i]) + ": bad");
    }
    // The runtime's throwers give their errors these prototypes.
    RValue thrown = RValue_MakeUndefined();
    // The class is chosen by its name here and not by index; the prototype check below proves that
    // the name leads to the same entry as JS_TYPE_ERROR.
    JS_CreateErrorObject("TypeError", &thrown, "thrown");
    Keep(thrown);
    EXPECT_EQ(thrown.pObj->m_prototype, g_JSErrorPrototypes[JS_TYPE_ERROR]);
    EXPECT_EQ(Text(Call(JS_Error_prototype_toString, thrown.pObj)), "TypeError: thrown");
    // Only the kind is checked, as the text depends on what was running when the error was made.
    RValue callstack = Get(thrown.pObj, "callstack");
    EXPECT_EQ(RValue_Kind(&callstack), VALUE_STRING);
    // Without a message only the name; an empty name shows only the message; prototypes are refused.
    RValue plain = RValue_MakeUndefined();
    // Called with no arguments and no receiver, so the name in the text below can only come from
    // the prototype.
    JS_Error_Construct(&plain, nullptr, nullptr, 0, nullptr);
    Keep(plain);
    EXPECT_EQ(Text(Call(JS_Error_prototype_toString, plain.pObj)), "Error");
    // The prototype would supply the name "RangeError", so the own empty name must hide it. If
    // toString treated empty as missing, the text would become "RangeError: only this".
    QBObjectBase* unnamed = JS_NewObjectOfClass("Error", g_JSErrorPrototypes[JS_RANGE_ERROR]);
    JS_AddString(unnamed, "name", "", 0);
    JS_AddString(unnamed, "message", "only this", 0);
    EXPECT_EQ(Text(Call(JS_Error_prototype_toString, unnamed)), "only this");
    // The prototype has the class name "[[Error]]", checked in the loop, and not the "Error" of
    // the object above, so it is no valid receiver even though it has a name.
    EXPECT_NE(
        Fails([&] { Call(JS_Error_prototype_toString, g_JSErrorPrototypes[JS_ERROR]); }).find("TypeError: NoMessage"),
        std::string::npos);
}

} // namespace
