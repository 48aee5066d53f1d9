// Tests of the shared text helpers: base64 both ways, the decoded length, the growable formatted text, percent-
// encoding, blanking quotes and the scrambled scratch buffers.
#include "foundation/TextHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Enc(const std::string& s) { return Base64_Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string Dec(const char* text, size_t outSize = 64) {
    std::vector<uint8_t> out(outSize + 1, 0xEE);
    const size_t n = Base64_Decode(text, outSize, out.data(), false);
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

TEST(Base64, EncodeAndPadding) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Enc(c.in), c.out) << c.in;
        EXPECT_EQ(Dec(c.out), c.in) << c.out;
        EXPECT_EQ(Base64_DecodedLength(c.out), std::strlen(c.in)) << c.out;
    }
    const uint8_t all[] = {0x00, 0xFF, 0xFE, 0x3E, 0x3F, 0x80};
    EXPECT_EQ(Base64_Encode(all, 6), "AP/+Pj+A");
    char buf[Base64_EncodedSize(6)];
    Base64_Encode(all, 6, buf);
    EXPECT_STREQ(buf, "AP/+Pj+A");
}

TEST(Base64, DecodeStopsAtPaddingAndForeignCharacters) {
    EXPECT_EQ(Dec("QUJD"), "ABC");
    EXPECT_EQ(Dec("QU*D"), "A");      // two valid characters then '*': one byte
    EXPECT_EQ(Dec("QUJDRA"), "ABCD"); // an unpadded last group of 2 gives 1 byte
    EXPECT_EQ(Dec("QUJDR"), "ABC");   // a last group of 1 gives nothing
    EXPECT_EQ(Dec("QQ==QUJD"), "A");  // stops at the first '='
    EXPECT_EQ(Dec(""), "");
    EXPECT_EQ(Dec("QUJDREVG", 4), "ABCD"); // at most outSize bytes
    // With the text flag a zero byte follows when there is room, and never past the buffer.
    uint8_t out[4];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(Base64_Decode("QUJD", 4, out, true), 3u);
    EXPECT_EQ(out[3], 0);
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(Base64_Decode("QUJDREVG", 3, out, true), 3u);
    EXPECT_EQ(out[3], 0x55);
    EXPECT_EQ(Base64_Decode(nullptr, 4, out, true), 0u);
}

TEST(Base64, DecodedLength) {
    struct Case {
        const char* text;
        size_t n;
    } cases[] = {{"", 0},      {"Q", 0},      {"QQ", 1},       {"QUI", 2},      {"QUJD", 3},
                 {"QUJDR", 3}, {"QUJDRA", 4}, {"QUJDREU=", 5}, {"QUJDRA==", 4}, {"QUJDREVG", 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(Base64_DecodedLength(c.text), c.n) << c.text;
        EXPECT_EQ(Dec(c.text).size(), c.n) << c.text;
    }
    EXPECT_EQ(Base64_DecodedLength(nullptr), 0u);
}

TEST(StringBuilder, AppendsAndGrows) {
    StringBuilder sb;
    EXPECT_STREQ(StringBuilder_Format(&sb, "%d-%s", 42, "x"), "42-x");
    EXPECT_EQ(sb.length, 4);
    EXPECT_GE(sb.capacity, 16 * 3 / 2);
    // A long piece grows the buffer as often as needed; the text stays whole.
    const std::string big(5000, 'y');
    StringBuilder_Format(&sb, "[%s]", big.c_str());
    EXPECT_EQ(std::string(sb.text), "42-x[" + big + "]");
    EXPECT_EQ(sb.length, int32_t(4 + 5002));
    EXPECT_GT(sb.capacity, sb.length);
    for (int i = 0; i < 1000; i++) StringBuilder_Format(&sb, "%d,", i % 10);
    EXPECT_EQ(sb.length, int32_t(4 + 5002 + 2000));
    EXPECT_EQ(std::strlen(sb.text), size_t(sb.length));
    StringBuilder_Clear(&sb);
    EXPECT_EQ(sb.text, nullptr);
    EXPECT_EQ(sb.capacity, 0);
    EXPECT_EQ(sb.length, 0);
    EXPECT_STREQ(StringBuilder_Format(&sb, "%s", ""), "");
    StringBuilder_Clear(&sb);
}

TEST(TextHelpers, PercentEncode) {
    EXPECT_EQ(Url_PercentEncode(""), "");
    EXPECT_EQ(Url_PercentEncode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(Url_PercentEncode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(Url_PercentEncode(nullptr), "");
}

TEST(TextHelpers, BlankQuotes) {
    char text[] = "say \"hi\" \"\"";
    EXPECT_STREQ(Text_BlankQuotes(text), "say  hi    ");
    EXPECT_EQ(Text_BlankQuotes(nullptr), nullptr);
}

TEST(TextHelpers, ScrambleRoundTripsAndRotatesFourBuffers) {
    const char* plain = "Zebra \"quotes\" and UTF-8 \xC3\xA9";
    char* a = Text_ScrambleToScratch(plain);
    EXPECT_EQ(std::strlen(a), std::strlen(plain)); // no byte turns into an early end
    EXPECT_STRNE(a, plain);
    const std::string scrambled = a;
    char* b = Text_ScrambleToScratch(scrambled.c_str());
    EXPECT_STREQ(b, plain);
    char* c = Text_ScrambleToScratch("c");
    char* d = Text_ScrambleToScratch("d");
    char* e = Text_ScrambleToScratch("e");
    EXPECT_NE(a, b);
    EXPECT_NE(c, d);
    EXPECT_EQ(e, a); // the fifth buffer is the first one again
    // A text longer than the buffer is cut, never written past it.
    const std::string longText(10000, 'q');
    EXPECT_EQ(std::strlen(Text_ScrambleToScratch(longText.c_str())), 4095u);
    EXPECT_STREQ(Text_ScrambleToScratch(nullptr), "");
}

} // namespace
