// JSStringTest.cpp: UTF-16 strings, UTF-8 reading, the text builder, struct text, Unicode lookups, pattern search
// and replacement.
#include <pcre.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ValueTestSupport.h"
#include "foundation/Console.h"
#include "value/JSString.h"
#include "value/ObjectBase.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"

namespace {

std::string Text(const RValue& v) {
    const char* t = RValue_StringText(&v);
    return t ? t : "<null>";
}

std::string Utf8Of(const C_UTF16String& s, int32_t first, int32_t count) {
    RValue r = RValue_MakeUndefined();
    s.ToUTF8(&r, first, count);
    std::string out = Text(r);
    RValue_Free(&r);
    return out;
}

QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

// A pattern object as the RegExp constructor leaves it: compiled pattern (and optional study block) attached.
QBObjectBase* NewPattern(const char* pattern, int options = 0, pcre_extra* extra = nullptr) {
    const char* err = nullptr;
    int at = 0;
    pcre* code = pcre_compile(pattern, options, &err, &at, nullptr);
    EXPECT_NE(code, nullptr) << err;
    QBObjectBase* re = NewStruct();
    re->SetPattern(code, extra);
    return re;
}

double LastIndex(QBObjectBase* re) {
    RValue* cell = re->FindSlotByName("lastIndex");
    return cell ? cell->val : -99;
}

// Collects what is written on the debug console while it lives.
struct CaptureDebugConsole : tagIConsole {
    CaptureDebugConsole() : saved(DebugConsole) { DebugConsole = this; }
    ~CaptureDebugConsole() override { DebugConsole = saved; }
    void OutputV(const char* format, va_list args) override {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        text += buf;
    }
    tagIConsole* saved;
    std::string text;
};

// Searches every match of `re` in `subject` from `start`, as the String method does, and replaces them.
std::string ReplaceAll(QBObjectBase* re, const char* subject, const RValue& replacement, bool isFunction,
                       int32_t start = 0) {
    RValue subj = MakeString(subject);
    const int32_t len = static_cast<int32_t>(std::strlen(subject));
    std::vector<JSRegExpMatch> matches;
    std::vector<int> caps;
    int count = 0;
    for (int32_t pos = start; pos <= len;) {
        const int end = JS_RegExpExec(re, subject, len, &caps, &count, pos);
        if (end < 0) break;
        matches.emplace_back();
        JSRegExpMatch_FromCaptures(&matches.back(), subject, caps, count);
        pos = end > caps[0] ? end : end + 1;
    }
    StringBuilder b;
    JS_RegExpReplace(&b, re, isFunction, &replacement, &subj, start, matches.data(), static_cast<int>(matches.size()));
    for (const JSRegExpMatch& m : matches)
        for (const auto& c : m.captures) EXPECT_EQ(c.text, nullptr); // every capture text was freed
    std::string out = b.text ? b.text : "";
    StringBuilder_Free(&b);
    RValue_Free(&subj);
    return out;
}

} // namespace

TEST(UTF16String, UnitsPerCodePointAndCharCodeAt) {
    C_UTF16String cyr("a\xD0\x96z"); // a, CYRILLIC CAPITAL ZHE (2 bytes), z
    ASSERT_EQ(cyr.m_count, 3);
    EXPECT_EQ(cyr.m_units[1], 0x0416);
    C_UTF16String astral("x\xF0\x9F\x98\x80y"); // U+1F600 needs a surrogate pair
    ASSERT_EQ(astral.m_count, 4);
    EXPECT_EQ(astral.m_units[1], 0xD83D);
    EXPECT_EQ(astral.m_units[2], 0xDE00);
    RValue s = MakeString("x\xF0\x9F\x98\x80y");
    const uint32_t expected[] = {'x', 0xD83D, 0xDE00, 'y', 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(UTF8_CharCodeAt(&s, i), expected[i]) << i;
    EXPECT_EQ(UTF8_CharCodeAt(&s, -1), 0u);
    RValue notText = RValue_MakeReal(3);
    EXPECT_EQ(UTF8_CharCodeAt(&notText, 0), 0u);
    RValue_Free(&s);
}

TEST(UTF16String, ToUTF8EncodesEachRangeAndLoneSurrogates) {
    // U+007F, U+07FF, U+FFFF, U+40000 take 1, 2, 3 and 4 bytes.
    const char* text = "\x7F\xDF\xBF\xEF\xBF\xBF\xF1\x80\x80\x80";
    C_UTF16String s(text);
    ASSERT_EQ(s.m_count, 5);
    EXPECT_EQ(Utf8Of(s, 0, 5), text);
    EXPECT_EQ(Utf8Of(s, 3, 2).substr(0, 1), "\xF1");
    // The range ends between the halves of the pair: the high surrogate alone, written as 3 bytes.
    EXPECT_EQ(Utf8Of(s, 3, 1), "\xED\xA3\x80");
    // A lone low surrogate is its own value too.
    EXPECT_EQ(Utf8Of(s, 4, 1), "\xED\xB0\x80");
    // Ranges beyond the text are cut to it.
    EXPECT_EQ(Utf8Of(s, 1, 100), "\xDF\xBF\xEF\xBF\xBF\xF1\x80\x80\x80");
    EXPECT_EQ(Utf8Of(s, -2, 3), "\x7F");
    EXPECT_EQ(Utf8Of(s, 9, 1), "");
    // A high surrogate followed by a unit that is not a low one is dropped.
    C_UTF16String odd("abc");
    odd.m_units[0] = 0xD801;
    EXPECT_EQ(Utf8Of(odd, 0, 3), "bc");
}

// Truncated sequences end the text instead of reading past it.
TEST(UTF8, CutSequencesEndTheText) {
    C_UTF16String cut("a\xE2\x82");
    EXPECT_EQ(cut.m_count, 1);
    C_UTF16String lead("\xF0");
    EXPECT_EQ(lead.m_count, 0);
    const char bytes[] = {'h', '\xC3', '\xA9', '\xE2', '\x82'};
    UTF8Cursor c{bytes, bytes, sizeof bytes};
    EXPECT_EQ(UTF8_NextCodepoint(&c), 'h');
    EXPECT_EQ(UTF8_NextCodepoint(&c), 0xE9u);
    EXPECT_EQ(UTF8_NextCodepoint(&c), 0u);
    EXPECT_EQ(c.pos, bytes + 3);
    EXPECT_EQ(UTF8_NextCodepoint(&c), 0u); // stays at the end
}

TEST(StringBuilder, GrowthRuleAndValues) {
    StringBuilder b;
    ASSERT_NE(StringBuilder_Reserve(&b, 2), nullptr);
    EXPECT_EQ(b.capacity, 3); // 2 x 3 / 2
    StringBuilder_AppendText(&b, "ab", 2);
    EXPECT_EQ(b.capacity, 3); // room for two bytes and the terminator
    StringBuilder_AppendText(&b, "cd", 2);
    EXPECT_EQ(b.capacity, 6); // (2 + 2) x 3 / 2 beats 3 x 3 / 2
    StringBuilder_AppendChar(&b, 'e');
    EXPECT_EQ(b.capacity, 9); // 6 x 3 / 2
    EXPECT_STREQ(b.text, "abcde");
    EXPECT_EQ(b.length, 5);
    RValue s = MakeString("!");
    StringBuilder_AppendValue(&b, &s);
    RValue n = RValue_MakeReal(2.5);
    StringBuilder_AppendValue(&b, &n);
    EXPECT_STREQ(b.text, "abcde!2.50");
    EXPECT_EQ(ErrorTextOf([&] {
                  RValue u = RValue_MakeUndefined();
                  StringBuilder_AppendValue(&b, &u);
              }),
              "unable to add undefined to a string");
    EXPECT_STREQ(b.text, "abcde!2.50");
    StringBuilder_Free(&b);
    EXPECT_EQ(b.text, nullptr);
    EXPECT_EQ(b.capacity, 0);
    RValue_Free(&s);
}

namespace {
void GetSeven(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) { *result = RValue_MakeReal(7); }
} // namespace

TEST(StructText, MembersInStorageOrderWithRecursionWarning) {
    QBObjectBase* empty = NewStruct();
    RValue r = RValue_MakeUndefined();
    Struct_ToString(&r, empty, empty, 0, nullptr);
    EXPECT_EQ(Text(r), "{  }");

    QBObjectBase* obj = NewStruct();
    obj->AddReal("a", 1.5, 7);
    obj->AddObject("me", obj, 7);
    RValue u = RValue_MakeUndefined();
    obj->AddRValue("u", &u, 7);
    RValue s = MakeString("hi");
    obj->AddRValue("s", &s, 7);
    Object_AddAccessor(obj, "seven", false, GetSeven, nullptr, 7);
    RValue unset = RValue_MakeUnset();
    obj->AddRValue("gone", &unset, 7);
    Struct_ToString(&r, obj, obj, 0, nullptr);
    const std::string text = Text(r);
    for (const char* part :
         {"a : 1.50", "me : \"Warning: recursive struct found\"", "u : undefined", "s : hi", "seven : 7"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(text.find("gone"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{ ", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), " }");
    // Entries in storage order, separated by ", ".
    int entries = 0;
    for (size_t at = 0; (at = text.find(" : ", at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(entries, 5);
    EXPECT_EQ(obj->m_printStamp, 0); // the guard is left as it was

    // A member struct that is not being printed is written through its own text.
    QBObjectBase* outer = NewStruct();
    QBObjectBase* inner = NewStruct();
    inner->AddReal("x", 2, 7);
    outer->AddObject("in", inner, 7);
    Struct_ToString(&r, outer, outer, 0, nullptr);
    EXPECT_EQ(Text(r).find("Warning"), std::string::npos) << Text(r);
    RValue_Free(&r);
    RValue_Free(&s);
    delete outer;
    delete inner;
    delete obj;
    delete empty;
}

TEST(Unicode, CategoriesAndSimpleCaseMappings) {
    struct Case {
        uint32_t c;
        int category;
        uint32_t lower, upper;
    } cases[] = {
        {'A', 1, 'a', 'A'},
        {'a', 2, 'a', 'A'},
        {'1', 9, '1', '1'},
        {' ', 23, ' ', ' '},
        {0x3C3, 2, 0x3C3, 0x3A3},
        {0x416, 1, 0x436, 0x416},
        {0x1C5, 3, 0x1C6, 0x1C4}, // a title-case letter maps both ways
        {0x2028, 24, 0x2028, 0x2028},
        {0x110000, 0, 0x110000, 0x110000},
        {0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Unicode_Category(c.c), c.category) << std::hex << c.c;
        EXPECT_EQ(Unicode_ToLower(c.c), c.lower) << std::hex << c.c;
        EXPECT_EQ(Unicode_ToUpper(c.c), c.upper) << std::hex << c.c;
    }
}

TEST(RegExpExec, MatchSetsLastIndexAndCaptureCount) {
    QBObjectBase* re = NewPattern("(\\d+)-(\\d+)");
    const char* subject = "ab 12-34 cd";
    std::vector<int> caps;
    int count = 0;
    EXPECT_EQ(JS_RegExpExec(re, subject, 11, &caps, &count, 0), 8);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(caps[0], 3);
    EXPECT_EQ(caps[2], 3);
    EXPECT_EQ(caps[5], 8);
    EXPECT_EQ(LastIndex(re), 8);
    EXPECT_EQ(JS_RegExpExec(re, subject, 11, &caps, &count, 8), -1); // nothing after it
    EXPECT_EQ(LastIndex(re), 0);
    EXPECT_EQ(JS_RegExpExec(re, subject, 11, &caps, &count, 12), -1); // start beyond the subject
    EXPECT_EQ(JS_RegExpExec(re, subject, 11, &caps, &count, -1), -1);
    QBObjectBase* none = NewStruct(); // no compiled pattern
    EXPECT_EQ(JS_RegExpExec(none, subject, 11, &caps, &count, 0), -1);
    delete none;
    delete re;
}

// Every group of the pattern is reported, however many there are.
TEST(RegExpExec, CaptureVectorFitsThePatternsGroups) {
    QBObjectBase* re = NewPattern("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)");
    const char* subject = "--abcdefghijklmn";
    std::vector<int> caps;
    int count = 0;
    EXPECT_EQ(JS_RegExpExec(re, subject, 16, &caps, &count, 0), 16);
    EXPECT_EQ(count, 15);
    ASSERT_GE(caps.size(), 30u);
    EXPECT_EQ(caps[28], 15); // group 14, "n"
    delete re;
}

// An anchored pattern is tried at each later position; a search error ends the search at once, reported once.
TEST(RegExpExec, AnchoredRetriesAndErrorsEndTheSearch) {
    QBObjectBase* re = NewPattern("b+", PCRE_ANCHORED);
    std::vector<int> caps;
    int count = 0;
    EXPECT_EQ(JS_RegExpExec(re, "aabbc", 5, &caps, &count, 0), 4);
    EXPECT_EQ(caps[0], 2);
    delete re;

    auto* extra = static_cast<pcre_extra*>(std::calloc(1, sizeof(pcre_extra)));
    extra->flags = PCRE_EXTRA_MATCH_LIMIT;
    extra->match_limit = 1;
    re = NewPattern("(a|aa)+x", PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE, extra);
    const std::string subject(200, 'a'); // backtracks far more than the limit allows
    CaptureDebugConsole console;
    EXPECT_EQ(JS_RegExpExec(re, subject.c_str(), 200, &caps, &count, 0), -1);
    EXPECT_EQ(console.text, "unkown error\n");
    EXPECT_EQ(LastIndex(re), 0);
    delete re; // frees the pattern and study blocks
}

TEST(RegExpReplace, DollarForms) {
    QBObjectBase* re = NewPattern("a(b)");
    struct Case {
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"$1-$0", "x b-ab y b-ab"}, // a group, a hyphen, the whole match
        {"[$&]", "x [ab] y [ab]"},
        {"$$", "x $ y $"},
        {"$5", "x  y "},                // beyond the captures: nothing
        {"$x", "x $x y $x"},            // unchanged
        {"<$`>", "x <x > y <x ab y >"}, // the subject from the start position up to the match
        {"<$'>", "x < y ab> y <>"},     // the subject after the match
        {"$12", "x b2 y b2"},           // fewer than 10 captures: one digit only
        {"end$", "x end$ y end$"},
    };
    for (const Case& c : cases) {
        RValue rep = MakeString(c.replacement);
        EXPECT_EQ(ReplaceAll(re, "x ab y ab", rep, false), c.expected) << c.replacement;
        RValue_Free(&rep);
    }
    // From a start position, the text before it is left out.
    RValue rep = MakeString("<$`>");
    EXPECT_EQ(ReplaceAll(re, "ab ab", rep, false, 1), "b <b >");
    RValue_Free(&rep);
    delete re;

    // Ten or more captures: two digits name a capture.
    re = NewPattern("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)");
    rep = MakeString("$10|$11|$1");
    EXPECT_EQ(ReplaceAll(re, "-abcdefghijk-", rep, false), "-j|k|a-");
    RValue_Free(&rep);
    delete re;
}

namespace {
std::vector<std::string> s_calls;
void Upper(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    std::string call;
    for (int i = 0; i < argc; ++i) {
        if (RValue_Kind(&args[i]) == VALUE_STRING)
            call += std::string(RValue_StringText(&args[i])) + ";";
        else if (RValue_Kind(&args[i]) == VALUE_REAL)
            call += std::to_string(static_cast<int>(args[i].val)) + ";";
        else
            call += "?;";
    }
    s_calls.push_back(call);
    std::string up = RValue_StringText(&args[0]);
    for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    RValue_CreateString(result, up.c_str());
}
void NoResult(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) { *result = RValue_MakeUndefined(); }
} // namespace

TEST(RegExpReplace, FunctionGetsCapturesPositionAndSubject) {
    QBObjectBase* re = NewPattern("a(b)?");
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_native = Upper;
    RValue rep = RValue_MakeObject(fn);
    s_calls.clear();
    EXPECT_EQ(ReplaceAll(re, "ab-a", rep, true), "AB-A");
    ASSERT_EQ(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0], "ab;b;0;ab-a;");
    EXPECT_EQ(s_calls[1], "a;3;ab-a;"); // the unmatched group took no part (a count of 1)
    fn->m_native = NoResult;
    CaptureErrors errors;
    EXPECT_EQ(ReplaceAll(re, "xa", rep, true), "x");
    EXPECT_EQ(CaptureErrors::Last(), "unable to add undefined to a string");
    delete fn;
    delete re;
}
