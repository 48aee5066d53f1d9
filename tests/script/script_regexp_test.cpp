// script_regexp_test.cpp: RegExp construction (flags, copies, compile errors, bad patterns), exec with its groups
// and "lastIndex", test, toString, and matching that must end instead of recursing without bound.
#include <cstdarg>
#include <string>

#include "foundation/Console.h"
#include "script_string_fixture.h"

namespace {

class ScriptRegExp : public ScriptTextTest {
protected:
    double LastIndex(QBObjectBase* re) {
        const RValue v = Get(re, "lastIndex");
        return RValue_Kind(&v) == VALUE_REAL ? v.val : -999;
    }
    RValue Exec(QBObjectBase* re, const char* subject) { return Call(JS_RegExp_Exec, re, {Str(subject)}); }
    bool Test(QBObjectBase* re, const char* subject) {
        const RValue r = Call(JS_RegExp_Test, re, {Str(subject)});
        EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
        return r.val != 0;
    }
    double Index(const RValue& match) {
        const RValue v = Get(match.pObj, "index");
        return v.val;
    }
};

// Collects what is written on the debug console while it lives.
struct DebugLines : tagIConsole {
    tagIConsole* saved;
    std::string text;
    DebugLines() : saved(DebugConsole) { DebugConsole = this; }
    ~DebugLines() override { DebugConsole = saved; }
    void OutputV(const char* format, va_list args) override {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        text += buf;
    }
};

TEST_F(ScriptRegExp, ConstructionFlagsAndProperties) {
    QBObjectBase* re = RegExp("a+b", "mig");
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->m_className, std::string("RegExp"));
    EXPECT_EQ(re->m_prototype, g_JSRegExpPrototype);
    EXPECT_EQ(Text(Get(re, "source")), "a+b");
    EXPECT_TRUE(JS_ReadBoolProperty(re, "global"));
    EXPECT_TRUE(JS_ReadBoolProperty(re, "ignoreCase"));
    EXPECT_TRUE(JS_ReadBoolProperty(re, "multiline"));
    EXPECT_EQ(LastIndex(re), 0);
    RValue own;
    JS_Object_GetOwnProperty(re, &own, "lastIndex");
    EXPECT_EQ(own.flags, JS_ATTR_WRITABLE);
    EXPECT_EQ(Text(Call(JS_RegExp_ToString, re)), "/a+b/gim");
    // Flags: only g, i and m, each once.
    for (const char* bad : {"gg", "x", "gig", "G"})
        EXPECT_EQ(Fails([&] { RegExp("a", bad); }), "SyntaxError: malformed flags in RegExp") << bad;
    // A pattern PCRE refuses is a SyntaxError with the library's text; so is an oversized repeat count.
    EXPECT_NE(Fails([&] { RegExp("(a"); }).find("SyntaxError: missing )"), std::string::npos);
    EXPECT_NE(Fails([&] { RegExp("a{99999999}"); }).find("SyntaxError: "), std::string::npos);
    // new RegExp() matches the empty text.
    RValue empty = Call(JS_RegExp_Construct, nullptr);
    EXPECT_EQ(Text(Get(empty.pObj, "source")), "");
    EXPECT_TRUE(Test(empty.pObj, ""));
    // Called as a function it constructs too.
    RValue called = Call(JS_RegExp_Call, nullptr, {Str("x")});
    EXPECT_TRUE(Test(called.pObj, "axb"));
}

TEST_F(ScriptRegExp, CopyOfAnotherRegExp) {
    QBObjectBase* re = RegExp("b.", "ig");
    RValue copy = Call(JS_RegExp_Construct, nullptr, {Obj(re)});
    EXPECT_EQ(Text(Call(JS_RegExp_ToString, copy.pObj)), "/b./gi");
    EXPECT_NE(copy.pObj, re);
    EXPECT_TRUE(Test(copy.pObj, "aBc"));
    EXPECT_EQ(Fails([&] {
                  Call(JS_RegExp_Construct, nullptr, {Obj(re), Str("")});
              }),
              "TypeError: flags is not undefined at RegExp construction");
}

TEST_F(ScriptRegExp, GlobalExecWalksTheMatchesAndResets) {
    QBObjectBase* re = RegExp("a", "g");
    RValue m1 = Exec(re, "aXa");
    EXPECT_EQ(Index(m1), 0);
    EXPECT_EQ(LastIndex(re), 1);
    RValue m2 = Exec(re, "aXa");
    EXPECT_EQ(Index(m2), 2);
    EXPECT_EQ(Text(Get(m2.pObj, "input")), "aXa");
    RValue m3 = Exec(re, "aXa");
    EXPECT_EQ(RValue_Kind(&m3), VALUE_NULL);
    EXPECT_EQ(LastIndex(re), 0);
    // Without g the search starts at 0 whatever "lastIndex" holds.
    QBObjectBase* once = RegExp("a");
    const RValue five = Num(5);
    JS_PutProperty(once, "lastIndex", &five, false);
    EXPECT_EQ(Index(Exec(once, "aXa")), 0);
}

TEST_F(ScriptRegExp, ExecGroups) {
    // A group after the last one that matched is undefined; one below it that took no part is the empty text.
    QBObjectBase* re = RegExp("(a)(b)?");
    RValue m = Exec(re, "a");
    EXPECT_EQ(Elements(m), (std::vector<std::string>{"a", "a", "<undefined>"}));
    QBObjectBase* mid = RegExp("(x)?(y)");
    EXPECT_EQ(Elements(Exec(mid, "y")), (std::vector<std::string>{"y", "", "y"}));
    QBObjectBase* abc = RegExp("a(b)c");
    EXPECT_EQ(Elements(Exec(abc, "xabc")), (std::vector<std::string>{"abc", "b"}));
    EXPECT_EQ(LastIndex(abc), 4); // the end of the whole match
    // Many groups: the vector is sized to the pattern, so late groups are reported.
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "(.)";
    std::string subject(40, 'q');
    subject[39] = 'z';
    QBObjectBase* many = RegExp(pattern.c_str());
    std::vector<std::string> groups = Elements(Exec(many, subject.c_str()));
    ASSERT_EQ(groups.size(), 41u);
    EXPECT_EQ(groups[40], "z");
}

TEST_F(ScriptRegExp, BytesNotCharacters) {
    // A dot matches one byte of a two-byte character.
    QBObjectBase* dot = RegExp(".");
    EXPECT_EQ(Elements(Exec(dot, "\xC3\xA9")), (std::vector<std::string>{"\xC3"}));
    QBObjectBase* z = RegExp("z");
    EXPECT_EQ(Index(Exec(z, "\xC3\xA9z")), 2);
}

TEST_F(ScriptRegExp, TestLeavesLastIndexAlone) {
    QBObjectBase* re = RegExp("b", "g");
    EXPECT_TRUE(Test(re, "abc"));
    EXPECT_EQ(LastIndex(re), 0);
    const RValue two = Num(2);
    JS_PutProperty(re, "lastIndex", &two, false);
    EXPECT_FALSE(Test(re, "abc")); // a global search starts at "lastIndex"
    EXPECT_EQ(LastIndex(re), 2);
}

TEST_F(ScriptRegExp, ReceiverMustBeARegExp) {
    RValue plain = Obj(JS_NewObject());
    for (PFUNC_NATIVE routine : {JS_RegExp_Exec, JS_RegExp_Test, JS_RegExp_ToString})
        EXPECT_EQ(Fails([&] { Call(routine, plain.pObj, {Str("a")}); }), "TypeError: NoMessage");
    // RegExp.prototype has the class name, so it is accepted; its "lastIndex" is undefined, which reads as a wrong
    // argument kind (a runtime error, not a crash).
    EXPECT_NE(Fails([&] { Call(JS_RegExp_Exec, g_JSRegExpPrototype, {Str("a")}); }).find("QBGI32"), std::string::npos);
}

TEST_F(ScriptRegExp, RunawayMatchEndsAsNoMatch) {
    // Nested repetition over a long subject: the matcher's recursion is bounded, so the run ends with an error
    // (printed, then no match) instead of exhausting the stack.
    QBObjectBase* re = RegExp("^(a|b|ab)*c$");
    std::string subject(200000, 'a');
    DebugLines lines;
    RValue r = Exec(re, subject.c_str());
    EXPECT_EQ(RValue_Kind(&r), VALUE_NULL);
    EXPECT_EQ(LastIndex(re), 0);
    EXPECT_NE(lines.text.find("error"), std::string::npos) << lines.text;
    // Catastrophic backtracking hits the match limit: also an error, once, then no match.
    QBObjectBase* slow = RegExp("^(x+x+)+$");
    DebugLines slowLines;
    EXPECT_FALSE(Test(slow, (std::string(40, 'x') + "!").c_str()));
    EXPECT_EQ(slowLines.text, "unkown error\n");
}

TEST_F(ScriptRegExp, HostilePatternsEndInAnErrorOrAResult) {
    // Each pattern either compiles (and its run over a long subject ends) or is a SyntaxError; none crashes.
    const std::string deep = std::string(5000, '(') + "a" + std::string(5000, ')');
    const char* patterns[] = {"a{65536}", "(a{60000}){60000}", "(?R)",   "(a|(?R))",  deep.c_str(), "[",      "a**",
                              "\\",       "(?<n>a)(?<n>b)",    "(a*)*b", "((a+)+)+$", "(?=a)*",     "\\1(a)", "x{2,1}"};
    const std::string subject(50000, 'a');
    for (const char* p : patterns) {
        std::string failure;
        QBObjectBase* re = nullptr;
        failure = Fails([&] { re = RegExp(p); });
        if (!failure.empty()) {
            EXPECT_EQ(failure.rfind("SyntaxError: ", 0), 0u) << p << " -> " << failure;
            continue;
        }
        ASSERT_NE(re, nullptr) << p;
        DebugLines quiet;
        EXPECT_EQ(Fails([&] { Exec(re, subject.c_str()); }), "") << p;
    }
}

} // namespace
