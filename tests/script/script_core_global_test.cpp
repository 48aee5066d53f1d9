// The global object's own properties: the constants, isNaN, isFinite, parseInt, parseFloat, the unimplemented URI
// functions, `qv` and "global", and the namespace object's contents.
#include <cmath>
#include <cstring>
#include <limits>

#include "script_core_fixture.h"
#include "vm/BuiltinFunction.h"
#include "vm/Constants.h"
#include "value/VariableNames.h"
#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"

namespace {

// Both parse tables share this row type. radix is read only when hasRadix is true, and the
// parseFloat test ignores both radix fields, so its rows fill them with false and 0.
struct ParseCase {
    const char* text;
    bool hasRadix;
    double radix;
    double expected; // NaN: NaN expected
};

// The rows cover leading whitespace, sign, hex prefix, radix range and trailing text. Whole
// numbers wrap to a signed 32-bit result: 2147483648 is 2^31 and comes back as 2^31 - 2^32 =
// -2147483648, while 4294967297 is 2^32 + 1 and comes back as 1. With radix 10, "0xff" stops at
// the x and gives 0, whereas radix 16 accepts the prefix and gives 255.
TEST_F(ScriptCoreTest, ParseIntFollowsItsGrammar) {
    const double nan = std::nan("");
    // Tab, newline, form feed, carriage return and space are skipped, but a vertical tab or a
    // no-break space in front gives NaN. That no-break space literal is split before the 5 because
    // a hex escape would otherwise take in the digit as well.
    const ParseCase cases[] = {{"  -0x1F", false, 0, -31},
                               {"0x", false, 0, nan},
                               {"", false, 0, nan},
                               {"-", false, 0, nan},
                               {"12abc", false, 0, 12},
                               {"10", true, 37, nan},
                               {"10", true, 1, nan},
                               {"10", true, nan, 10},
                               {"10", true, 0, 10},
                               {"ff", true, 16, 255},
                               {"0xff", true, 16, 255},
                               {"0xff", true, 10, 0},
                               {"FF", true, 16, 255},
                               {"2147483648", false, 0, -2147483648.0},
                               {"4294967297", false, 0, 1},
                               {"\v5", false, 0, nan},
                               {"\xC2\xA0"
                                "5",
                                false, 0, nan},
                               {"+7", false, 0, 7},
                               {"\t\n\f\r 42", false, 0, 42},
                               {"z", true, 36, 35},
                               {"-0X10", false, 0, -16},
                               {"12", true, 4294967306.0, 12}}; // 2^32 + 10 reduces to radix 10
    for (const ParseCase& c : cases) {
        std::vector<RValue> args = {Str(c.text)};
        // A row without a radix passes one argument only, so the omitted case is tested apart from
        // an explicit 0 or NaN radix, both of which act as 10 in the table.
        if (c.hasRadix) args.push_back(Num(c.radix));
        RValue r = GlobalCall("parseInt", args);
        // The kind is asserted before val is read, since val means a number only for the right
        // kind. A failed assertion leaves the whole test, so later rows do not run.
        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL) << c.text;
        // NaN never equals itself, so an equality check could not pass for these rows.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r.val)) << c.text << " gave " << r.val;
        else
            EXPECT_EQ(r.val, c.expected) << c.text;
    }
    EXPECT_TRUE(std::isnan(NumberOf(GlobalCall("parseInt"))));
    // A number argument is read through its text.
    EXPECT_EQ(NumberOf(GlobalCall("parseInt", {Num(37.9)})), 37);
}

// Overflow in either direction gives NaN, not infinity, yet the words inf and Infinity are
// accepted as infinity. Underflow goes quietly to 0. Parsing stops at the first character that
// does not fit: "  -2.5e1x" reads -2.5e1 and gives -25.
TEST_F(ScriptCoreTest, ParseFloatUsesTheDecimalConversionWithoutOverflow) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const ParseCase cases[] = {{"1e400", false, 0, nan}, {"1e-400", false, 0, 0},      {"0x10", false, 0, 16},
                               {"inf", false, 0, inf},   {"Infinity", false, 0, inf},  {".5abc", false, 0, 0.5},
                               {"abc", false, 0, nan},   {"  -2.5e1x", false, 0, -25}, {"\v1", false, 0, nan},
                               {"", false, 0, nan},      {"-1e400", false, 0, nan}};
    for (const ParseCase& c : cases) {
        RValue r = GlobalCall("parseFloat", {Str(c.text)});
        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL) << c.text;
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(r.val)) << c.text << " gave " << r.val;
        else
            EXPECT_EQ(r.val, c.expected) << c.text;
    }
    EXPECT_TRUE(std::isnan(NumberOf(GlobalCall("parseFloat"))));
}

TEST_F(ScriptCoreTest, IsNaNAndIsFiniteAnswerBools) {
    // Arguments are converted to numbers before the question is asked: the text "12" becomes 12
    // and is finite, while "abc" and undefined become NaN.
    struct {
        const char* fn;
        RValue arg;
        bool expected;
    } cases[] = {{"isNaN", Str("abc"), true},
                 {"isNaN", Str("12"), false},
                 {"isFinite", Str("12"), true},
                 {"isFinite", Num(std::numeric_limits<double>::infinity()), false},
                 {"isFinite", Num(std::nan("")), false},
                 {"isNaN", Undef(), true}};
    for (auto& c : cases) {
        RValue r = GlobalCall(c.fn, {c.arg});
        // The kind is checked apart from the value because a bool also keeps its truth in val, so
        // a real 1 would pass the next line.
        EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL) << c.fn;
        EXPECT_EQ(r.val != 0, c.expected) << c.fn;
    }
}

TEST_F(ScriptCoreTest, UriFunctionsAreUnimplemented) {
    // Fails runs the lambda and hands back the error text, which is empty if nothing was raised,
    // so a function that quietly returned would fail here too.
    for (const char* name : {"encodeURI", "encodeURIComponent", "decodeURI", "decodeURIComponent"})
        EXPECT_EQ(Fails([&] { GlobalCall(name, {Str("a b")}); }), "ReferenceError: unimplemented function") << name;
}

TEST_F(ScriptCoreTest, GlobalPropertiesHaveTheirValuesAndAttributes) {
    EXPECT_EQ(KindOf(Prop(g_GlobalObject, "undefined")), VALUE_UNDEFINED);
    RValue nan = Prop(g_GlobalObject, "NaN");
    // The constant is compared by its bits, since a NaN cannot be compared by value. The sign bit
    // is clear and the remaining bits are set.
    EXPECT_EQ(nan.v64, 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(Prop(g_GlobalObject, "Infinity").val, std::numeric_limits<double>::infinity());
    // Attribute value 0 means the name exists but is neither writable, enumerable nor
    // configurable. A missing name would give -1.
    for (const char* name : {"undefined", "NaN", "Infinity", "Function", "Object"})
        EXPECT_EQ(Attrs(g_GlobalObject, name), 0) << name;
    for (const char* name : {"isNaN", "isFinite", "parseInt", "parseFloat", "encodeURI"}) {
        EXPECT_EQ(Attrs(g_GlobalObject, name), JS_ATTR_METHOD) << name;
        QBObjectBase* fn = Global(name);
        ASSERT_NE(fn, nullptr) << name;
        // length is 0 even for parseInt, which accepts two arguments.
        EXPECT_EQ(Prop(fn, "length").val, 0) << name;
        EXPECT_EQ(fn->m_prototype, g_JSFunctionPrototype) << name;
        EXPECT_EQ(static_cast<CScriptRef*>(fn)->m_construct, nullptr) << name;
    }
    // "global" is the global object itself, enumerable; the global object has no prototype.
    EXPECT_EQ(Global("global"), g_GlobalObject);
    EXPECT_EQ(Attrs(g_GlobalObject, "global"), JS_ATTR_ENUMERABLE);
    EXPECT_EQ(Attrs(g_GlobalObject, "qv"), JS_ATTR_ENUMERABLE);
    EXPECT_EQ(g_GlobalObject->m_prototype, nullptr);
    EXPECT_EQ(Global("qv"), g_JSNamespaceObject);
    // Scope links run from the global object to the namespace object and end there with null. This
    // is the route by which an unassigned global is found in the namespace further down.
    EXPECT_EQ(g_GlobalObject->GetScopeLink(), g_JSNamespaceObject);
    EXPECT_EQ(g_JSNamespaceObject->m_prototype, nullptr);
    EXPECT_EQ(g_JSNamespaceObject->GetScopeLink(), nullptr);
}

// The result packs the argument count and the first argument into one number, so a single check
// covers both: one argument of 4 gives 1 * 100 + 4 = 104.
void ProbeRoutine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Whatever result held is released before it is overwritten.
    RValue_Free(&result);
    result = RValue_MakeReal(argc * 100 + (argc > 0 ? args[0].val : 0));
}
// Only index 0 yields 77, so a getter called with some other index shows up as -1.
bool ProbeGetter(QBObjectBase*, int index, RValue* result) {
    *result = RValue_MakeReal(index == 0 ? 77 : -1);
    return true;
}

// The order matters: functions, constants and built-in variables are registered first, because
// JS_Init fills the namespace object from those tables.
TEST_F(ScriptCoreTest, NamespaceHoldsBuiltinsConstantsAndGlobalVariableAccessors) {
    // The lookup keeps a repeated run in the same process from registering the name twice. The
    // last argument is the declared argument count and later appears as the function's length, -1
    // included.
    if (Function_FindBuiltin("script_core_probe") < 0) Function_Add("script_core_probe", ProbeRoutine, -1);
    if (Function_FindBuiltin("script_core_two") < 0) Function_Add("script_core_two", ProbeRoutine, 2);
    Code_Constant_AddReal("script_core_const", 12.5);
    // This constant exists only to show that its name is left out of the namespace.
    Code_Constant_AddReal("global", 5);
    Variable_BuiltIn_Init();
    JS_Init();
    QBObjectBase* ns = g_JSNamespaceObject;
    ASSERT_NE(ns, nullptr);
    QBObjectBase* probe = ObjProp(ns, "script_core_probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(Attrs(ns, "script_core_probe"), JS_ATTR_ENUMERABLE);
    EXPECT_EQ(Prop(probe, "length").val, -1);
    EXPECT_STREQ(static_cast<CScriptRef*>(probe)->m_name, "script_core_probe");
    // Equal text at a different address shows that the function object does not share the name
    // pointer of the built-in's record.
    EXPECT_NE(static_cast<CScriptRef*>(probe)->m_name,
              Function_GetRecord(Function_FindBuiltin("script_core_probe"))->name);
    EXPECT_EQ(Prop(ObjProp(ns, "script_core_two"), "length").val, 2);
    // Calling the function object runs the built-in.
    EXPECT_EQ(NumberOf(CallFn(probe, g_GlobalObject, {Num(4)})), 104);
    // No construct hook: new on it is the runtime's construct error.
    EXPECT_EQ(static_cast<CScriptRef*>(probe)->m_construct, nullptr);
    // Constants are copied, except "global".
    EXPECT_EQ(Prop(ns, "script_core_const").val, 12.5);
    EXPECT_EQ(Attrs(ns, "script_core_const"), JS_ATTR_ENUMERABLE);
    EXPECT_EQ(KindOf(Prop(ns, "global")), VALUE_UNSET);
    // Global built-in variables in the accessor list get accessors; instance variables do not.
    ASSERT_GE(Variable_BuiltIn_Find("room"), 0);
    RValue room = Prop(ns, "room");
    EXPECT_TRUE(JS_IsAccessorValue(&room));
    RValue x = Prop(ns, "x");
    EXPECT_EQ(RValue_Kind(&x), VALUE_UNSET);
    // A variable without a setter leaves the setter half unset; its getter is called with array index 0.
    Variable_BuiltIn_Add("fps_real", ProbeGetter, nullptr); // replaces nothing: the later entry of the name wins
    // The namespace has to be built again to pick up the entry just added, and the global pointer
    // is read afresh afterwards.
    JS_Init();
    RValue fps = Prop(g_JSNamespaceObject, "fps_real");
    ASSERT_TRUE(JS_IsAccessorValue(&fps));
    // Slot 1 of the accessor pair is the setter half. It may be missing or hold an unset value,
    // and both count as no setter.
    RValue* setter = fps.pObj->FindSlot(1);
    EXPECT_TRUE(!setter || RValue_Kind(setter) == VALUE_UNSET);
    RValue got = RValue_MakeUndefined();
    // Prop returned the raw accessor pair above, while this call runs the getter.
    JS_GetPropertyWithAccessor(g_JSNamespaceObject, &got, "fps_real");
    EXPECT_EQ(NumberOf(got), 77);
    RValue_Free(&got);
    // A global variable never assigned is answered by the namespace object: the constant, the accessor's getter.
    RValue read = RValue_MakeUndefined();
    EXPECT_TRUE(
        Variable_Global_Get(Code_Variable_GetSlotId("script_core_const"), VARIABLE_NO_INDEX, &read, false, false));
    EXPECT_EQ(NumberOf(read), 12.5);
    RValue_Free(&read);
    EXPECT_TRUE(Variable_Global_Get(Code_Variable_GetSlotId("fps_real"), VARIABLE_NO_INDEX, &read, false, false));
    EXPECT_EQ(NumberOf(read), 77);
    RValue_Free(&read);
    // An assigned global hides it.
    g_GlobalObject->AddReal("script_core_const", 3, 7);
    // The global object's own 3 is now found before the namespace constant 12.5.
    EXPECT_TRUE(
        Variable_Global_Get(Code_Variable_GetSlotId("script_core_const"), VARIABLE_NO_INDEX, &read, false, false));
    EXPECT_EQ(NumberOf(read), 3);
    RValue_Free(&read);
    // The fps_real entry went into a table that outlives this test, so the initialiser is run once
    // more at the end.
    Variable_BuiltIn_Init();
}

} // namespace
