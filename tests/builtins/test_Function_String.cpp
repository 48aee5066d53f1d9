// Tests of the string built-ins through the built-in function table: code-point positions, clamping, search,
// replacement, case mapping, formatting and the bounded handling of cut UTF-8 text.
#include <clocale>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "builtins/UTF8.h"
#include "vm/RuntimeError.h"

namespace {

// One row per call. The arguments are Val, so a row can mix texts and numbers, and the expected
// text is compared byte for byte.
struct StringCase {
    const char* name;
    std::vector<Val> args;
    std::string expected;
};

// The result is compared with plain equality, so a row should expect only a value a double holds
// exactly; the present rows are all whole numbers.
struct RealCase {
    const char* name;
    std::vector<Val> args;
    double expected;
};

class StringBuiltins : public BuiltinTest {};

// Positions count code points from 1: "h\xC3\xA9llo" has 6 bytes, yet a copy of 2 from position 2
// gives "\xC3\xA9l". Position 0 is not treated alike everywhere: string_copy starts at the first
// character, while string_delete leaves the text as it was. string_replace_all does not search
// what it has just put in, so "aaa" with "a" to "aa" ends at six letters. In string_format the
// width covers the part before the point: 3.14159 with 4 and 2 gives 4 + 1 + 2 = 7 characters, and
// a number too wide for its field is not cut.
TEST_F(StringBuiltins, StringResultsFollowCodePointPositions) {
    const std::vector<StringCase> cases = {
        {"string_char_at", {"abc", 0}, "a"},
        {"string_char_at", {"abc", 1}, "a"},
        {"string_char_at", {"abc", 4}, ""},
        {"string_char_at", {"h\xC3\xA9llo", 2}, "\xC3\xA9"},
        {"string_copy", {"hello", 2, 3}, "ell"},
        {"string_copy", {"hello", 0, 2}, "he"},
        {"string_copy", {"hello", 4, 10}, "lo"},
        {"string_copy", {"hello", 10, 2}, ""},
        {"string_copy", {"hello", 2, -1}, ""},
        {"string_copy", {"h\xC3\xA9llo", 2, 2}, "\xC3\xA9l"},
        {"string_delete", {"hello", 2, 2}, "hlo"},
        {"string_delete", {"hello", 0, 2}, "hello"},
        {"string_delete", {"hello", 6, 1}, "hello"},
        {"string_delete", {"hello", 4, 100}, "hel"},
        {"string_delete", {"h\xC3\xA9llo", 2, 1}, "hllo"},
        {"string_insert", {"XY", "abc", 0}, "XYabc"},
        {"string_insert", {"XY", "abc", 2}, "aXYbc"},
        {"string_insert", {"XY", "abc", 99}, "abcXY"},
        {"string_replace", {"a-b-c", "-", "+"}, "a+b-c"},
        {"string_replace_all", {"a-b-c", "-", ""}, "abc"},
        {"string_replace_all", {"aaa", "a", "aa"}, "aaaaaa"},
        {"string_replace_all", {"abc", "", "x"}, "abc"},
        {"string_replace_all", {"\xC3\xA9-\xC3\xA9", "\xC3\xA9", "e"}, "e-e"},
        {"string_repeat", {"ab", 3}, "ababab"},
        {"string_repeat", {"ab", 0}, ""},
        {"string_repeat", {"ab", -1}, ""},
        {"string_letters",
         {
             "a1-B2\xC3\xA9",
         },
         "aB"},
        {"string_digits", {"a1-B2\xC3\xA9"}, "12"},
        {"string_lettersdigits", {"a1-B2\xC3\xA9"}, "a1B2"},
        {"string_hash_to_newline", {"a#b"}, "a\r\nb"},
        {"string_hash_to_newline", {"a\\#b#"}, "a\\#b\r\n"},
        {"string_set_byte_at", {"abc", 2, 0}, "a"},
        {"string_set_byte_at", {"abc", 3, 65}, "abA"},
        {"chr", {233}, "\xC3\xA9"},
        {"chr", {0x1F600}, "\xF0\x9F\x98\x80"},
        {"chr", {0}, ""},
        {"chr", {-191}, "A"}, // values up to 127 keep their low 7 bits
        {"ansi_char", {0x1E9}, "\xE9"},
        {"string_format", {"text", 5, 2}, "text"},
        {"string_format", {3.14159, 4, 2}, "   3.14"},
        {"string_format", {7, 0, 0}, "7"},
        {"string_format", {-1.5, 3, 1}, " -1.5"},
        {"string_format", {123.456, 1, 1}, "123.5"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Val r = CallArgs(c.name, c.args);
        // A result of another kind ends the test here, so Text() is read only from a string; a
        // wrong text merely marks the row and the loop goes on.
        ASSERT_EQ(r.Kind(), VALUE_STRING);
        EXPECT_EQ(r.Text(), c.expected);
    }
}

// The "nothing found" answers differ and are fixed here: string_last_pos gives 0 for an absent
// "x", string_last_pos_ext gives -1. string_pos_ext looks only after its start position, so "b" in
// "abcb" from 2 is found at 4. Matches may overlap: "aa" is counted in "aaaa" at 1, 2 and 3. An
// empty search text is counted once per byte, not per character, hence 2 for the single
// "\xC3\xA9". string_byte_at moves a position outside the text to the nearest end: 10 reads the
// "c" of "abc", -3 the "a".
TEST_F(StringBuiltins, NumericResults) {
    const std::vector<RealCase> cases = {
        {"string_length", {"h\xC3\xA9llo"}, 5},
        {"string_byte_length", {"h\xC3\xA9llo"}, 6},
        {"ord", {"\xC3\xA9"}, 233},
        {"ord", {""}, 0},
        {"string_ord_at", {"abc", 4}, -1},
        {"string_ord_at", {"", 1}, -1},
        {"string_ord_at", {"a\xF0\x9F\x98\x80", 2}, 0x1F600},
        {"string_byte_at", {"abc", 10}, 99},
        {"string_byte_at", {"abc", -3}, 97},
        {"string_pos", {"", "abc"}, 0},
        {"string_pos", {"b", "abcb"}, 2},
        {"string_pos", {"\xC3\xA9l", "h\xC3\xA9llo"}, 2},
        {"string_pos_ext", {"b", "abcb", 2}, 4},
        {"string_pos_ext", {"", "abc", 1}, 2},
        {"string_pos_ext", {"a", "abc", -1}, 0},
        {"string_last_pos", {"b", "abcb"}, 4},
        {"string_last_pos", {"x", "abc"}, 0},
        {"string_last_pos", {"", "abc"}, 3},
        {"string_last_pos_ext", {"b", "abcb", 3}, 2},
        {"string_last_pos_ext", {"a", "abc", 0}, 0},
        {"string_last_pos_ext", {"x", "abc", 0}, -1},
        {"string_last_pos_ext", {"abcd", "abc", 3}, 0},
        {"string_count", {"aa", "aaaa"}, 3},
        {"string_count", {"", "abc"}, 3},
        {"string_count", {"x", ""}, 0},
        // a match of a character of several bytes is counted once and the search goes on after it
        {"string_count", {"\xC3\xA9", "\xC3\xA9\xC3\xA9"}, 2},
        {"string_count", {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"}, 2},
        {"string_count",
         {"\xE2\x82\xAC", "a\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                          "b"},
         3},
        {"string_count", {"", "\xC3\xA9"}, 2},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Val r = CallArgs(c.name, c.args);
        ASSERT_EQ(r.Kind(), VALUE_REAL);
        EXPECT_EQ(r.Real(), c.expected);
    }
}

// string_byte_at on "" has no byte to read; it answers 0 instead of reading before the text.
TEST_F(StringBuiltins, ByteAtOfEmptyTextIsZero) {
    EXPECT_EQ(Call("string_byte_at", {"", 1}).Real(), 0.0);
    EXPECT_EQ(Call("string_byte_at", {"", 0}).Real(), 0.0);
}

// Position 3 of "abc" can still be written, so 4 is the first one refused. Position 0 is refused
// with the same message, where string_byte_at would clamp it.
TEST_F(StringBuiltins, SetByteBeyondTheEndIsAnError) {
    EXPECT_EQ(CallError("string_set_byte_at", {"abc", 4, 65}), "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(CallError("string_set_byte_at", {"abc", 0, 65}), "string_set_byte_at : index beyond end of string");
}

// Case mapping comes from utf8proc's tables, so it holds under the "C" locale too.
TEST_F(StringBuiltins, CaseMappingIgnoresTheProcessLocale) {
    // Under "C" the C library's toupper and tolower change ASCII letters only, so the accented and
    // Greek texts below would come back unchanged if the mapping went through them.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(Call("string_upper", {"abc1"}).Text(), "ABC1");
    // The literal is split because a hex escape takes in every hex digit that follows: "\x84B"
    // would be read as one escape.
    EXPECT_EQ(Call("string_lower", {"\xC3\x84"
                                    "B"})
                  .Text(),
              "\xC3\xA4"
              "b");                                                                   // ÄB -> äb
    EXPECT_EQ(Call("string_upper", {"caf\xC3\xA9"}).Text(), "CAF\xC3\x89");           // é -> É
    EXPECT_EQ(Call("string_lower", {"\xF0\x90\x90\x80"}).Text(), "\xF0\x90\x90\xA8"); // U+10400 -> U+10428
    EXPECT_EQ(Call("string_upper", {"\xCE\xB1\xCF\x89"}).Text(), "\xCE\x91\xCE\xA9"); // αω -> ΑΩ
}

// A text that ends inside a multi-byte sequence: every walk stops at the terminator.
TEST_F(StringBuiltins, CutSequencesNeverWalkPastTheEnd) {
    // Each last lead byte announces more bytes than follow: one is missing after C3, E2 82 and F0
    // 9F 98, three after the lone F0.
    const std::vector<std::string> cut = {"ab\xC3", "ab\xE2\x82", "ab\xF0\x9F\x98", "\xF0"};
    for (const std::string& s : cut) {
        // The size names the failing text, since the bytes themselves are not valid UTF-8; the
        // sizes 3, 4, 5 and 1 are all different.
        SCOPED_TRACE(s.size());
        // The cut tail counts as one character, whatever its length: "ab" plus the tail is 3.
        EXPECT_EQ(Call("string_length", {s}).Real(), s[0] == 'a' ? 3.0 : 1.0);
        EXPECT_EQ(Call("string_copy", {s, 1, 10}).Text(), s);
        // Only the kind is checked here, which leaves open what bytes the case mapping makes of
        // the cut tail.
        EXPECT_EQ(Call("string_upper", {s}).Kind(), VALUE_STRING);
        EXPECT_EQ(Call("string_count", {"b", s}).Real(), s[0] == 'a' ? 1.0 : 0.0);
        EXPECT_EQ(Call("string_last_pos", {"a", s}).Real(), s[0] == 'a' ? 1.0 : 0.0);
        // "z" occurs in none of the texts, so the search has to run through the cut tail to the
        // end.
        EXPECT_EQ(Call("string_pos", {"z", s}).Real(), 0.0);
        EXPECT_EQ(Call("string_replace_all", {s, "a", "x"}).Kind(), VALUE_STRING);
        EXPECT_EQ(Call("string_delete", {s, 1, 1}).Kind(), VALUE_STRING);
    }
}

// string_format measures its text: no width or precision can overrun a fixed buffer.
TEST_F(StringBuiltins, FormatOfWideFieldsIsWhole) {
    // 300 places before the point, the point and 2 decimals make 303 characters; the last 7 show
    // that the padding runs right up to the number.
    const Val wide = Call("string_format", {1.5, 300, 2});
    EXPECT_EQ(wide.Text().size(), 303u);
    EXPECT_EQ(wide.Text().substr(296), "   1.50");
    // One digit, the point and 400 decimals: 402.
    const Val precise = Call("string_format", {1.0, 1, 400});
    EXPECT_EQ(precise.Text().size(), 402u);
    // 1e300 has 301 digits, and with 0 decimals no point is written.
    const Val huge = Call("string_format", {1e300, 0, 0});
    EXPECT_EQ(huge.Text().size(), 301u);
}

// string_repeat sizes its result in 64 bits: a result too long for a string is an error, not a wrapped size.
TEST_F(StringBuiltins, RepeatBeyondTheStringLimitIsAnError) {
    // 8 bytes times 0x7FFFFFFF is 17179869176; cut to 32 bits that would be 0xFFFFFFF8, or -8 when
    // signed.
    const std::string msg = CallError("string_repeat", {"abcdefgh", 0x7FFFFFFF});
    EXPECT_NE(msg.find("string_repeat"), std::string::npos);
    EXPECT_EQ(Call("string_repeat", {"\xC3\xA9", 3}).Text(), "\xC3\xA9\xC3\xA9\xC3\xA9");
}

// Called without arguments, the built-ins that look at their first argument's kind report the missing argument and
// read nothing past the argument array, also in error-capture mode, where the report returns and the built-in goes
// on.
TEST_F(StringBuiltins, NoArgumentsReadNothingPastTheArray) {
    for (const char* fn : {"string_format", "string_hash_to_newline"})
        EXPECT_NE(CallError(fn, {}).find(std::string(fn) + " argument 1"), std::string::npos) << fn;
    for (const char* fn : {"string_format", "string_hash_to_newline", "array_insert"}) {
        // The flag is global, so it is set around this one call only; left on, it would change how
        // errors are reported in later tests.
        g_ErrorCaptureMode = true;
        // Cleared in each round, so that an error raised by the previous built-in cannot satisfy
        // the check below.
        g_ErrorRaised = false;
        const Val r = Call(fn, {});
        g_ErrorCaptureMode = false;
        EXPECT_TRUE(g_ErrorRaised) << fn;
        // The string built-ins still hand back a string after the report, while array_insert
        // leaves its result undefined.
        if (std::string(fn) == "array_insert")
            EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
        else
            EXPECT_EQ(r.Kind(), VALUE_STRING) << fn;
    }
    g_ErrorRaised = false;
}

TEST_F(StringBuiltins, WrongArgumentKindIsReported) {
    EXPECT_NE(CallError("string_length", {MakeArray({1})}).find("expecting a String"), std::string::npos);
    EXPECT_NE(CallError("string_copy", {"abc", MakeArray({1}), 1}).find("expecting a Number"), std::string::npos);
    EXPECT_NE(CallError("string_char_at", {"abc"}).find("string_char_at argument 2"), std::string::npos);
}

// n is the largest number of code points to compare; sign is the expected result reduced to -1, 0
// or 1.
struct CompareCase {
    const char* a;
    const char* b;
    int n;
    int sign;
};

// With n = 1, "\xC3\xA9" must come after "\xC3\xA8": their first bytes are equal, so a count in
// bytes would give 0. A text that ends early sorts first, and two that end together are equal even
// if n is larger.
TEST(UTF8Helpers, CompareCountsCodePointsAndEndedTextGivesZero) {
    const CompareCase cases[] = {
        {"abc", "abd", 2, 0}, {"abc", "abd", 3, -1}, {"ab", "abc", 3, -1},           {"abc", "ab", 3, 1},
        {"", "", 5, 0},       {"x", "y", 0, 0},      {"\xC3\xA9", "\xC3\xA8", 1, 1},
    };
    for (const CompareCase& c : cases) {
        const int r = UTF8_Compare(c.a, c.b, c.n);
        // Reduces the result to its sign, so the size of the difference is not fixed by the test.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(UTF8_CompareNoCase("HeLLo", "hello"), 0);
    EXPECT_NE(UTF8_CompareNoCase("\xC3\x84", "\xC3\xA4"), 0); // only ASCII folds
    EXPECT_EQ(UTF8_CompareAll("a\xC3\xA9", "a\xC3\xA9"), 0);
}

TEST(UTF8Helpers, FindAndEncode) {
    const char* text = "a/b\\c\xC3\xA9";
    // The result points into the text given, so addresses are compared: the backslash at offset 3
    // comes after the slash at 1.
    EXPECT_EQ(UTF8_FindLastOf(text, '/', '\\'), text + 3);
    EXPECT_EQ(UTF8_FindLastOf("abc", '/', '\\'), nullptr);
    EXPECT_STREQ(UTF8_FindSubstring("h\xC3\xA9llo", "llo"), "llo");
    EXPECT_EQ(UTF8_FindSubstring("abc", "x"), nullptr);
    // Values on both sides of the limits between encoded lengths: 0x7FF is the last of two bytes,
    // 0x800 and 0xFFFF the first and last of three, 0x10000 and 0x10FFFF those of four.
    const uint32_t points[] = {0x41, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
    for (uint32_t c : points) {
        // Zeroed in each round, so the at most four bytes written are followed by a terminator
        // when they are decoded again.
        char buf[8] = {};
        char* p = buf;
        UTF8_AppendCodepoint(&p, c);
        EXPECT_EQ(p - buf, UTF8_EncodedLength(c));
        EXPECT_EQ(UTF8_DecodeAt(buf), c);
    }
}

} // namespace
