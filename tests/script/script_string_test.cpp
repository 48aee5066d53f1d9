// script_string_test.cpp: String objects (index access, UTF-16 length), String.fromCharCode and the text methods,
// with their unit rules (UTF-16 units, bytes, code points) and their errors.
#include <cmath>

#include "script_string_fixture.h"
#include "value/Collector.h"

namespace {

class ScriptString : public ScriptTextTest {
protected:
    std::string Method(PFUNC_NATIVE routine, const char* text, std::vector<RValue> args = {}) {
        return Text(Call(routine, StringObject(text), args));
    }
    double Number(PFUNC_NATIVE routine, const char* text, std::vector<RValue> args = {}) {
        const RValue r = Call(routine, StringObject(text), args);
        return RValue_Kind(&r) == VALUE_REAL ? r.val : -999;
    }
    // A property of a String object as its get-own hook gives it.
    RValue Own(QBObjectBase* obj, const char* name) {
        RValue v;
        JS_EffectiveGetOwn(obj)(obj, &v, name);
        return v;
    }
};

TEST_F(ScriptString, ObjectHoldsUtf16LengthAndIndexCharacters) {
    // U+1F600 takes four UTF-8 bytes and two UTF-16 units.
    QBObjectBase* s = StringObject("a\xF0\x9F\x98\x80");
    EXPECT_EQ(s->m_className, std::string("String"));
    EXPECT_EQ(s->m_prototype, g_JSStringPrototype);
    EXPECT_EQ(Get(s, "length").val, 3);
    EXPECT_EQ(Text(Own(s, "0")), "a");
    EXPECT_EQ(Own(s, "0").flags, JS_ATTR_ENUMERABLE);
    EXPECT_EQ(Text(Own(s, "1")), "\xED\xA0\xBD"); // the high surrogate encoded alone
    EXPECT_EQ(Text(Own(s, "2")), "\xED\xB8\x80");
    EXPECT_EQ(KindOf(Own(s, "5")), VALUE_UNDEFINED); // beyond the length
    // Names that are not the plain decimal text of an index find nothing of their own.
    for (const char* name : {"01", "-1", "1.0", "x", ""}) EXPECT_EQ(KindOf(Own(s, name)), VALUE_UNSET) << name;
    // toString and valueOf give the primitive text.
    EXPECT_EQ(Text(Call(JS_String_ToString, s)), "a\xF0\x9F\x98\x80");
}

TEST_F(ScriptString, ConstructWithoutArgumentAndConversionErrors) {
    RValue r = Call(JS_String_Construct, nullptr);
    EXPECT_EQ(Get(r.pObj, "length").val, 0);
    EXPECT_EQ(Text(Call(JS_String_ToString, r.pObj)), "");
    // A number argument is converted to its text.
    RValue n = Call(JS_String_Construct, nullptr, {Num(12.5)});
    EXPECT_EQ(Text(Call(JS_String_ToString, n.pObj)), "12.5");
    // toString on anything but a String object: TypeError, String.prototype itself included.
    EXPECT_EQ(Fails([&] { Call(JS_String_ToString, g_JSStringPrototype); }), "TypeError: NoMessage");
    EXPECT_EQ(Fails([&] { Call(JS_String_ToString, JS_NewObject()); }), "TypeError: NoMessage");
    EXPECT_EQ(Fails([&] { Call(JS_String_CharAt, nullptr, {Num(0)}); }), "TypeError: NoMessage");
}

TEST_F(ScriptString, FromCharCode) {
    struct Case {
        std::vector<double> codes;
        std::string text;
    } cases[] = {
        {{72, 105}, "Hi"},
        {{0x41, 0, 0x42}, "A"},                 // a zero ends the text
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"}, // a surrogate pair is one code point
        {{0x7F}, "\x7F"},
        {{0xE000}, "\xEE\x80\x80"},
        {{0xD83D, 0x41}, "A"},             // a high half before another unit is dropped
        {{0x41, 0xD83D}, "A\xED\xA0\xBD"}, // a high half at the end stands alone
        {{0xDE00}, "\xED\xB8\x80"},        // a lone low half
        {{65 + 65536}, "A"},               // modulo 2^16
        {{-65536 + 66}, "B"},
        {{std::nan("")}, ""},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double d : c.codes) args.push_back(Num(d));
        EXPECT_EQ(Text(Call(JS_String_FromCharCode, nullptr, args)), c.text) << c.codes[0];
    }
}

TEST_F(ScriptString, CharAtAndCharCodeAt) {
    EXPECT_EQ(Method(JS_String_CharAt, "abc", {Num(1)}), "b");
    EXPECT_EQ(Method(JS_String_CharAt, "abc", {Num(10)}), "");
    EXPECT_EQ(Method(JS_String_CharAt, "abc", {Num(-1)}), "");
    EXPECT_EQ(Method(JS_String_CharAt, "abc"), "a"); // no position: 0
    EXPECT_EQ(Number(JS_String_CharCodeAt, "abc", {Num(2)}), 'c');
    EXPECT_EQ(Number(JS_String_CharCodeAt, "abc", {Num(10)}), 0);
    EXPECT_EQ(Number(JS_String_CharCodeAt, "\xF0\x9F\x98\x80", {Num(1)}), 0xDE00);
    EXPECT_EQ(Number(JS_String_CharCodeAt, "\xD0\x96x", {Num(1)}), 'x'); // a 2-byte letter is one unit
}

TEST_F(ScriptString, IndexOfAndLastIndexOfCountUnits) {
    EXPECT_EQ(Number(JS_String_IndexOf, "abcb", {Str("b")}), 1);
    EXPECT_EQ(Number(JS_String_IndexOf, "abcb", {Str("b"), Num(2)}), 3);
    EXPECT_EQ(Number(JS_String_IndexOf, "abc", {Str(""), Num(99)}), 3);
    EXPECT_EQ(Number(JS_String_IndexOf, "abc", {Str("cd")}), -1);
    EXPECT_EQ(Number(JS_String_IndexOf, "\xF0\x9F\x98\x80z", {Str("z")}), 2);
    EXPECT_EQ(Number(JS_String_LastIndexOf, "abc", {Str("ac")}), -1);
    EXPECT_EQ(Number(JS_String_LastIndexOf, "abcb", {Str("b")}), 3);
    EXPECT_EQ(Number(JS_String_LastIndexOf, "abcb", {Str("b"), Num(2)}), 1);
    EXPECT_EQ(Number(JS_String_LastIndexOf, "abcb", {Str("b"), Num(-3)}), -1);
    EXPECT_EQ(Number(JS_String_LastIndexOf, "abc", {Str("")}), 3);
    EXPECT_EQ(Number(JS_String_LastIndexOf, "ab", {Str("abc")}), -1);
}

TEST_F(ScriptString, SliceSubstringConcatLocaleCompare) {
    EXPECT_EQ(Method(JS_String_Slice, "abcd", {Num(-2)}), "cd");
    EXPECT_EQ(Method(JS_String_Slice, "abcd", {Num(1), Num(-1)}), "bc");
    EXPECT_EQ(Method(JS_String_Slice, "abcd", {Num(3), Num(1)}), "");
    EXPECT_EQ(Method(JS_String_Slice, "abcd", {Num(1), Undef()}), "bcd");
    EXPECT_EQ(Method(JS_String_Substring, "abcd", {Num(3), Num(1)}), "bc");
    EXPECT_EQ(Method(JS_String_Substring, "abcd", {Num(1e10)}), "abcd"); // beyond 32 bits reads as below 0
    EXPECT_EQ(Method(JS_String_Substring, "abcd", {Num(-5), Num(2)}), "ab");
    EXPECT_EQ(Method(JS_String_Slice, "x\xF0\x9F\x98\x80y", {Num(1), Num(3)}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Method(JS_String_Concat, "a", {Str("b"), Num(1), Undef()}), "ab1undefined");
    EXPECT_EQ(Number(JS_String_LocaleCompare, "a", {Str("B")}), 1); // byte order
    EXPECT_EQ(Number(JS_String_LocaleCompare, "B", {Str("a")}), -1);
    EXPECT_EQ(Number(JS_String_LocaleCompare, "ab", {Str("ab")}), 0);
    EXPECT_EQ(Number(JS_String_LocaleCompare, "\xC3\xA9", {Str("z")}), 1); // unsigned bytes
}

TEST_F(ScriptString, CaseMappingAndTrim) {
    EXPECT_EQ(Method(JS_String_ToLowerCase, "AbC\xC4\xB0"), "abci"); // U+0130 maps to i
    EXPECT_EQ(Method(JS_String_ToUpperCase, "stra\xC3\x9F"
                                            "e"),
              "STRA\xC3\x9F"
              "E"); // U+00DF has no simple upper
    EXPECT_EQ(Method(JS_String_ToUpperCase, "\xD0\xB6"), "\xD0\x96");
    EXPECT_EQ(Method(JS_String_Trim, "   "), "");
    EXPECT_EQ(Method(JS_String_Trim, ""), "");
    EXPECT_EQ(Method(JS_String_Trim, " \t\n a b \r\xC2\xA0"), "a b");
    EXPECT_EQ(Method(JS_String_Trim, "\va\v"), "\va\v"); // a vertical tab is not trimmed
    EXPECT_EQ(Method(JS_String_Trim, "\xE2\x80\xA8x\xE2\x80\xA9"), "x");
}

} // namespace

namespace {

class ScriptTextSetUp : public ScriptTextTest {};

TEST_F(ScriptTextSetUp, ConstructorsPrototypesAndGlobals) {
    QBObjectBase* str = Global("String");
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(Attrs(g_GlobalObject, "String"), 0);
    EXPECT_EQ(Prop(str, "length").val, 1);
    RValue* slot = str->FindSlot(0); // the prototype slot
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->pObj, g_JSStringPrototype);
    EXPECT_EQ(slot->flags, 0u);
    EXPECT_EQ(Attrs(str, "fromCharCode"), 0);
    EXPECT_EQ(g_JSStringPrototype->m_className, std::string("[[String]]"));
    EXPECT_EQ(g_JSStringPrototype->m_prototype, g_JSObjectPrototype);
    for (const char* m : {"toString", "valueOf", "charAt", "charCodeAt", "concat", "indexOf", "lastIndexOf",
                          "localeCompare", "match", "replace", "search", "slice", "split", "substring", "toLowerCase",
                          "toLocaleLowerCase", "toUpperCase", "toLocaleUpperCase", "trim"})
        EXPECT_EQ(Attrs(g_JSStringPrototype, m), 6) << m;
    EXPECT_EQ(Prop(ObjProp(g_JSStringPrototype, "replace"), "length").val, 2);
    EXPECT_EQ(Attrs(g_JSStringPrototype, "length"), 0);
    EXPECT_EQ(Attrs(g_JSStringPrototype, "constructor"), 0);
    EXPECT_EQ(ObjProp(g_JSStringPrototype, "constructor"), str);
    EXPECT_EQ(Fails([&] { Method(g_JSStringPrototype, "toLocaleUpperCase"); }),
              "ReferenceError: unimplemented function");
    // RegExp and JSON.
    QBObjectBase* re = Global("RegExp");
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(Prop(re, "length").val, 2);
    EXPECT_EQ(ObjProp(g_JSRegExpPrototype, "constructor"), re);
    EXPECT_EQ(Prop(ObjProp(g_JSRegExpPrototype, "exec"), "length").val, 1);
    QBObjectBase* json = Global("JSON");
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(json->m_className, std::string("JSON"));
    EXPECT_EQ(Attrs(json, "parse"), 6);
    EXPECT_EQ(Attrs(json, "stringify"), 6);
    EXPECT_EQ(Attrs(g_GlobalObject, "JSON"), 0);
}

TEST_F(ScriptTextSetUp, ConstructAndCallThroughTheFunctionObjects) {
    // new String("ab") through the constructor's construct hook, String(12) through its call routine.
    auto* str = static_cast<CScriptRef*>(Global("String"));
    RValue made = RValue_MakeUndefined();
    RValue arg = Str("ab");
    ASSERT_NE(str->m_construct, nullptr);
    str->m_construct(str, &made, 1, &arg);
    Keep(made);
    ASSERT_EQ(KindOf(made), VALUE_OBJECT);
    EXPECT_EQ(made.pObj->m_className, std::string("String"));
    EXPECT_EQ(Text(Method(made.pObj, "toUpperCase")), "AB"); // found on String.prototype
    EXPECT_EQ(Text(CallFn(str, nullptr, {Num(12)})), "12");
    EXPECT_EQ(Text(CallFn(str, nullptr, {})), "");
    // ToObject of a string makes a String object.
    RValue wrapped = RValue_MakeUndefined();
    RValue prim = Str("xyz");
    ASSERT_EQ(F_JS_ToObject(&wrapped, &prim), 0);
    Keep(wrapped);
    EXPECT_EQ(wrapped.pObj->m_prototype, g_JSStringPrototype);
    EXPECT_EQ(Prop(wrapped.pObj, "length").val, 3);
    EXPECT_EQ(Text(Method(wrapped.pObj, "charAt", {Num(2)})), "z");
    // RegExp called as a function constructs too; new RegExp through the hook.
    auto* re = static_cast<CScriptRef*>(Global("RegExp"));
    RValue pattern = Str("b+");
    RValue r = RValue_MakeUndefined();
    re->m_construct(re, &r, 1, &pattern);
    Keep(r);
    EXPECT_EQ(Text(Method(r.pObj, "toString")), "/b+/");
    EXPECT_EQ(KindOf(CallFn(re, nullptr, {pattern})), VALUE_OBJECT);
}

TEST_F(ScriptTextSetUp, CollectedObjectsReleaseTheirTextCopyAndPattern) {
    // Unreferenced String and RegExp objects die in a full collection; their UTF-16 copy and compiled pattern go with
    // them (the sanitizer build reports what would be leaked or freed twice).
    QBObjectBase* s = StringObject("collect me \xF0\x9F\x98\x80");
    QBObjectBase* re = RegExp("(a+)+b", "g");
    const int sSlot = s->m_gcSlot, reSlot = re->m_gcSlot;
    ASSERT_NE(re->GetPattern(), nullptr);
    GC_Collect(4);
    GC_WaitForThread();
    EXPECT_NE(GC_SlotObject(sSlot), s);
    EXPECT_NE(GC_SlotObject(reSlot), re);
    // The library itself is reachable from the global object and stays usable.
    EXPECT_EQ(Text(Call(JS_String_ToUpperCase, StringObject("ok"))), "OK");
    EXPECT_EQ(Elements(Call(JS_RegExp_Exec, RegExp("k+"), {Str("okk")})), (std::vector<std::string>{"kk"}));
}

} // namespace
