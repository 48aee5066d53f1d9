// Tests of the code-point index of string records (StringIndex.h): every lookup, in every order, gives the position
// a walk from the start gives, for ASCII, multi-byte, invalid, cut and empty texts and a text with a NUL inside; the
// length and byte length are those of the walk; a text that is not a record's is walked as before.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builtins/StringIndex.h"
#include "builtins/UTF8.h"
#include "value/RValue.h"

namespace {

// The start of code point i by a walk from the start (null past the end), as the built-ins found it before.
const char* WalkTo(const char* s, int64_t i) {
    if (i < 0) return nullptr;
    while (*s && i > 0) {
        s = UTF8_Next(s);
        --i;
    }
    return *s ? s : nullptr;
}

struct Text {
    const char* name;
    std::string bytes;
};

std::string Repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

std::vector<Text> Texts() {
    return {
        {"ascii", Repeat("The quick brown fox. ", 20)},
        {"mixed widths", Repeat("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E b", 60)},
        {"invalid", Repeat("x\x80y\xC3z\xE2\x82w\xF8\x80\x80\x80v\xFF", 30)},
        {"cut at the end", Repeat("\xE2\x82\xAC", 50) + "\xF0\x9D\x84"},
        {"stray continuation first", "\x80\x80" + Repeat("\xC3\xA9", 80)},
        {"ascii then multi-byte", Repeat("a", 100) + "\xC3\xA9" + Repeat("b", 100)},
        {"empty", ""},
        {"one character", "\xE2\x82\xAC"},
        {"NUL inside", Repeat("\xC3\xA9", 40) + std::string(1, '\0') + Repeat("z", 40)},
    };
}

// The positions of a scan in one order (0-based, with some past both ends).
std::vector<int64_t> Order(const std::string& how, int64_t n, unsigned seed) {
    std::vector<int64_t> out;
    if (how == "forward") {
        for (int64_t i = -2; i <= n + 2; ++i) out.push_back(i);
    } else if (how == "backward") {
        for (int64_t i = n + 2; i >= -2; --i) out.push_back(i);
    } else if (how == "zigzag") {
        for (int64_t k = 0; k < n; ++k) {
            out.push_back(k);
            out.push_back(n - 1 - k);
        }
    } else if (how == "strides") {
        for (int64_t i = 0; i <= n; i += 37) out.push_back(i);
        for (int64_t i = n; i >= 0; i -= 41) out.push_back(i);
    } else {
        std::mt19937 random(seed);
        for (int k = 0; k < 600; ++k) out.push_back(static_cast<int64_t>(random() % static_cast<unsigned>(n + 8)) - 3);
    }
    return out;
}

TEST(StringIndex, LookupsInEveryOrderMatchAWalkFromTheStart) {
    for (const Text& t : Texts()) {
        const char* plain = t.bytes.c_str();
        const int64_t n = UTF8_Length(plain);
        for (const char* how : {"forward", "backward", "zigzag", "strides", "random"}) {
            // A fresh record for each order: the first lookups find nothing known yet.
            RefString* record = RefString_CreateLen(t.bytes.data(), t.bytes.size());
            const TextArg arg{record->text, record};
            for (int64_t i : Order(how, n, 7)) {
                const char* want = WalkTo(record->text, i);
                const char* got = Text_At(arg, i);
                ASSERT_EQ(got, want) << t.name << ", " << how << ", code point " << i;
            }
            EXPECT_EQ(Text_Length(arg), n) << t.name;
            EXPECT_EQ(Text_Bytes(arg), static_cast<int64_t>(std::strlen(record->text))) << t.name;
            RefString_Release(record);
        }
    }
}

TEST(StringIndex, LengthFirstThenLookups) {
    // Measured before any lookup (string_length first, as a scan begins): the lookups then use what it found.
    for (const Text& t : Texts()) {
        RefString* record = RefString_CreateLen(t.bytes.data(), t.bytes.size());
        const TextArg arg{record->text, record};
        const int64_t n = UTF8_Length(record->text);
        ASSERT_EQ(Text_Length(arg), n) << t.name;
        for (int64_t i : Order("random", n, 3))
            ASSERT_EQ(Text_At(arg, i), WalkTo(record->text, i)) << t.name << " " << i;
        EXPECT_EQ(Text_KnownAscii(arg), std::string(t.name) == "ascii" || std::string(t.name) == "empty") << t.name;
        RefString_Release(record);
    }
}

TEST(StringIndex, TextsOfNoRecordAreWalked) {
    const char* text = "h\xC3\xA9llo";
    const TextArg arg{text, nullptr};
    EXPECT_EQ(Text_Length(arg), 5);
    EXPECT_EQ(Text_Bytes(arg), 6);
    EXPECT_EQ(Text_At(arg, 2), text + 3);
    EXPECT_EQ(Text_At(arg, 5), nullptr);
    EXPECT_EQ(Text_At(arg, -1), nullptr);
    EXPECT_FALSE(Text_KnownAscii(arg));
}

TEST(StringIndex, ShortReadsNearTheStartLeaveALongTextUnmeasured) {
    // A read of the first characters of a long text walks them only: the text is not measured whole.
    RefString* record = RefString_Create(Repeat("abc", 1000).c_str());
    const TextArg arg{record->text, record};
    EXPECT_EQ(Text_At(arg, 0), record->text);
    EXPECT_EQ(Text_At(arg, 5), record->text + 5);
    EXPECT_EQ(RefString_Index(record)->shape.load(), 0u);
    EXPECT_FALSE(Text_KnownAscii(arg));
    // A far one measures it, and from then on it is known to be ASCII.
    EXPECT_EQ(Text_At(arg, 2000), record->text + 2000);
    EXPECT_TRUE(Text_KnownAscii(arg));
    RefString_Release(record);
}

} // namespace
