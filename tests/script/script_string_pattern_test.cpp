// script_string_pattern_test.cpp: match, replace, search and split, with text and RegExp patterns; positions are
// byte offsets.
#include <string>

#include "script/StdLib.h"
#include "script_string_fixture.h"

namespace {

class ScriptStringPattern : public ScriptTextTest {
protected:
    RValue On(PFUNC_NATIVE routine, const char* text, std::vector<RValue> args) {
        return Call(routine, StringObject(text), args);
    }
    std::vector<std::string> Split(const char* text, std::vector<RValue> args) {
        return Elements(On(JS_String_Split, text, args));
    }
    std::string Replace(const char* text, RValue search, RValue replacement) {
        return Text(On(JS_String_Replace, text, {search, replacement}));
    }
    RValue Re(const char* pattern, const char* flags = nullptr) { return Obj(RegExp(pattern, flags)); }
    using V = std::vector<std::string>;
};

// Records the arguments of each call; returns "<" + the first argument + ">".
std::vector<std::vector<std::string>> g_Calls;
void Recorder(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    std::vector<std::string> call;
    for (int i = 0; i < argc; ++i) {
        if (RValue_Kind(&args[i]) == VALUE_STRING)
            call.push_back(RValue_StringText(&args[i]));
        else if (RValue_Kind(&args[i]) == VALUE_REAL)
            call.push_back(std::to_string(static_cast<int>(args[i].val)));
        else
            call.push_back("?");
    }
    g_Calls.push_back(call);
    JS_SetResultNumber(result, static_cast<double>(g_Calls.size()) + 0.5);
}
void GivesUndefined(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    RValue_Free(result);
    *result = RValue_MakeUndefined();
}

TEST_F(ScriptStringPattern, MatchGlobalAndNot) {
    EXPECT_EQ(Elements(On(JS_String_Match, "a1b22", {Re("\\d+", "g")})), (V{"1", "22"}));
    // An empty match advances one byte: one element per position (end included).
    EXPECT_EQ(Elements(On(JS_String_Match, "ab", {Re("x*", "g")})), (V{"", "", ""}));
    // An empty match found past where the search started is taken once.
    EXPECT_EQ(Elements(On(JS_String_Match, "abc", {Re("(?=c)", "g")})), (V{""}));
    EXPECT_EQ(Elements(On(JS_String_Match, "ab", {Re("$", "g")})), (V{""}));
    EXPECT_EQ(Elements(On(JS_String_Match, "baab", {Re("a*", "g")})), (V{"", "aa", "", ""}));
    EXPECT_EQ(KindOf(On(JS_String_Match, "abc", {Re("z", "g")})), VALUE_NULL);
    // Not global: exec's array with groups; a text argument becomes a pattern.
    EXPECT_EQ(Elements(On(JS_String_Match, "xay", {Str("(a)")})), (V{"a", "a"}));
    EXPECT_EQ(KindOf(On(JS_String_Match, "abc", {Str("z")})), VALUE_NULL);
    // A text that is no valid pattern is the RegExp constructor's SyntaxError.
    EXPECT_NE(Fails([&] { On(JS_String_Match, "abc", {Str("(")}); }).find("SyntaxError"), std::string::npos);
}

TEST_F(ScriptStringPattern, ReplaceWithText) {
    EXPECT_EQ(Replace("a-b-c", Str("-"), Str("+")), "a+b-c"); // only the first occurrence
    EXPECT_EQ(Replace("abc", Str("b"), Str("[$1|$&|$`|$'|$$|$x|$]")), "a[$1|b|a|c|$|$x|$]c");
    EXPECT_EQ(Replace("abc", Str("z"), Str("y")), "abc");
    EXPECT_EQ(Replace("\xC3\xA9"
                      "b",
                      Str("b"), Str("c")),
              "\xC3\xA9"
              "c");
    // A function gets the search text, the byte offset and the text; its result is written as display text.
    g_Calls.clear();
    RValue fn = Obj(JS_CreateFunctionObject(Recorder, 3, false));
    EXPECT_EQ(Replace("\xC3\xA9xy", Str("x"), fn), "\xC3\xA9"
                                                   "1.50y");
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0], (V{"x", "2", "\xC3\xA9xy"}));
    // An undefined result is the runtime error of adding undefined to a text.
    RValue undef = Obj(JS_CreateFunctionObject(GivesUndefined, 0, false));
    EXPECT_EQ(Fails([&] { Replace("axb", Str("x"), undef); }), "unable to add undefined to a string");
}

TEST_F(ScriptStringPattern, ReplaceWithPattern) {
    EXPECT_EQ(Replace("a1b2c3", Re("\\d"), Str("#")), "a#b2c3");
    EXPECT_EQ(Replace("a1b2c3", Re("\\d", "g"), Str("#")), "a#b#c#");
    EXPECT_EQ(Replace("john smith", Re("(\\w+) (\\w+)"), Str("$2, $1 [$&] $3$$")), "smith, john [john smith] $");
    EXPECT_EQ(Replace("abc", Re("x*", "g"), Str("-")), "-a-b-c-");
    // An empty match found past where the search started is replaced once, and the search goes on past it.
    EXPECT_EQ(Replace("abc", Re("(?=c)", "g"), Str("-")), "ab-c");
    EXPECT_EQ(Replace("ab", Re("$", "g"), Str("!")), "ab!");
    EXPECT_EQ(Replace("abc", Re("(?=c)|c", "g"), Str("[$&]")), "ab[]c");
    g_Calls.clear();
    RValue once = Obj(JS_CreateFunctionObject(Recorder, 0, false));
    EXPECT_EQ(Replace("abc", Re("(?=c)", "g"), once), "ab1.50c");
    EXPECT_EQ(g_Calls, (std::vector<V>{{"", "2", "abc"}}));
    EXPECT_EQ(Replace("abc", Re("z", "g"), Str("-")), "abc");
    EXPECT_EQ(Replace("aaa", Re("a", "g"), Str("")), "");
    // Every match of a global pattern is replaced, however many there are.
    std::string many(150, 'a');
    EXPECT_EQ(Replace(many.c_str(), Re("a", "g"), Str("b")), std::string(150, 'b'));
    // A function gets the groups, the byte offset and the text.
    g_Calls.clear();
    RValue fn = Obj(JS_CreateFunctionObject(Recorder, 0, false));
    EXPECT_EQ(Replace("\xC3\xA9k1k2", Re("k(\\d)", "g"), fn), "\xC3\xA9"
                                                              "1.502.50");
    EXPECT_EQ(g_Calls, (std::vector<V>{{"k1", "1", "2", "\xC3\xA9k1k2"}, {"k2", "2", "4", "\xC3\xA9k1k2"}}));
    // A global replace leaves "lastIndex" at 0 (no match left).
    RValue re = Re("b", "g");
    Replace("abab", re, Str("c"));
    EXPECT_EQ(Get(re.pObj, "lastIndex").val, 0);
}

TEST_F(ScriptStringPattern, SearchReportsByteOffsets) {
    auto search = [&](const char* text, RValue pattern) { return On(JS_String_Search, text, {pattern}).val; };
    EXPECT_EQ(search("\xC3\xA9z", Str("z")), 2); // one more than the character count
    EXPECT_EQ(search("abc", Re("c")), 2);
    EXPECT_EQ(search("abc", Re("x")), -1);
    // "lastIndex" is neither read nor written.
    RValue re = Re("a", "g");
    const RValue five = Num(5);
    JS_PutProperty(re.pObj, "lastIndex", &five, false);
    EXPECT_EQ(search("xa", re), 1);
    EXPECT_EQ(Get(re.pObj, "lastIndex").val, 5);
}

TEST_F(ScriptStringPattern, SplitOnText) {
    EXPECT_EQ(Split("a,b,,c", {Str(",")}), (V{"a", "b", "", "c"}));
    EXPECT_EQ(Split("a,b,,c", {Str(","), Num(2)}), (V{"a", "b"}));
    EXPECT_EQ(Split("a,b", {Str(","), Num(0)}), (V{}));
    EXPECT_EQ(Split("a,b", {Str(","), Num(4294967295.0)}), (V{"a", "b"})); // 2^31 and above: no limit
    EXPECT_EQ(Split("abc", {Str("")}), (V{"a", "b", "c"}));
    EXPECT_EQ(Split("\xC3\xA9", {Str("")}), (V{"\xC3", "\xA9"})); // split into bytes
    EXPECT_EQ(Split("", {Str(",")}), (V{""}));
    EXPECT_EQ(Split("", {Str("")}), (V{}));
    EXPECT_EQ(Split("abc", {}), (V{"abc"}));
    EXPECT_EQ(Split("abc", {Undef(), Num(0)}), (V{"abc"})); // no separator: the limit is not applied
    EXPECT_EQ(Split("a::b", {Str("::")}), (V{"a", "b"}));
}

TEST_F(ScriptStringPattern, SplitOnPattern) {
    EXPECT_EQ(Split("ab1cd", {Re("(\\d)")}), (V{"ab", "1", "cd"}));
    EXPECT_EQ(Split("abx1cd", {Re("x(\\d)")}), (V{"ab", "1", "cd"})); // groups from 1 up, never the whole match
    EXPECT_EQ(Split("a1b22c", {Re("\\d+")}), (V{"a", "b", "c"}));
    EXPECT_EQ(Split("ab", {Re("")}), (V{"a", "b"}));
    EXPECT_EQ(Split("a1b2c", {Re("\\d"), Num(2)}), (V{"a", "b"}));
    EXPECT_EQ(Split("a1b", {Re("(x)?(\\d)")}), (V{"a", "", "1", "b"})); // a group that took no part: empty text
    EXPECT_EQ(Split("", {Re("x*")}), (V{}));
    EXPECT_EQ(Split("", {Re("x")}), (V{""}));
    EXPECT_EQ(Split("abc", {Re("z")}), (V{"abc"}));
}

} // namespace
