// ds_text_values.cpp: the data-structure text form's header, value encodings (versions 1 to 3 and the legacy
// triple), hex rendering, and its defences against damaged texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ds/DSText.h"
#include "foundation/Stream.h"
#include "value/RefArray.h"

namespace {

RValue Str(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, text);
    return v;
}

RValue ArrayOf(std::initializer_list<RValue> items) {
    RValue a = RValue_MakeUndefined();
    RValue_CreateArray(&a, 0);
    int i = 0;
    for (const RValue& item : items) {
        RefArray_SetElement(&a, &item, nullptr, i++);
        RValue copy = item;
        RValue_Free(&copy);
    }
    return a;
}

// Hex of one list body holding the given values.
std::string ListText(std::initializer_list<RValue> items) {
    CStream s;
    DSText_BeginWrite(s, DS_TEXT_LIST);
    s.WriteInteger(static_cast<int32_t>(items.size()));
    for (const RValue& v : items) WriteValue(&s, &v);
    return DSText_Finish(s);
}

// Little-endian hex of one int32.
std::string I32(int32_t v) {
    char buf[9];
    const uint32_t u = static_cast<uint32_t>(v);
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
    return buf;
}
std::string F64(double d) {
    uint8_t b[8];
    std::memcpy(b, &d, 8);
    std::string out;
    char buf[3];
    for (uint8_t x : b) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        out += buf;
    }
    return out;
}

// Starts a read of a list text whose body is `body` (a fresh allowance of entries past the end), positioned after
// the header.
void BeginBody(CStream& s, const std::string& body) {
    DSValueMode ignored;
    ASSERT_TRUE(DSText_BeginRead(s, (I32(303) + body).c_str(), DS_TEXT_LIST, false, &ignored));
}

// Reads one value from a text that holds only values (no header), in a mode.
RValue ReadFrom(const std::string& hex, DSValueMode mode, CStream* keep = nullptr) {
    CStream local;
    CStream& s = keep ? *keep : local;
    BeginBody(s, hex);
    RValue v = RValue_MakeUndefined();
    ReadValue(&v, &s, mode);
    return v;
}

} // namespace

TEST(DSTextValues, WritesTheExactBytesOfTheLayout) {
    // Header 303, count, then a real 1 / the text "ab" / nothing at all.
    EXPECT_EQ(ListText({}), "2F01000000000000");
    EXPECT_EQ(ListText({RValue_MakeReal(1.0)}), "2F0100000100000000000000000000000000F03F");
    RValue ab = Str("ab");
    EXPECT_EQ(ListText({ab}), "2F0100000100000001000000020000006162");
    RValue_Free(&ab);
    // int32, int64, bool, undefined and a marked real (the mark is never written).
    RValue marked = RValue_MakeReal(7);
    marked.kind |= 0x80000000u;
    EXPECT_EQ(ListText({RValue_MakeInt32(-2), RValue_MakeInt64(0x0102030405060708LL), RValue_MakeBool(true),
                        RValue_MakeUndefined(), marked}),
              "2F010000" + I32(5) + I32(7) + I32(-2) + I32(10) + "0807060504030201" + I32(13) + F64(1.0) + I32(5) +
                  I32(0) + F64(7));
    // A missing text (null record) is written with length 0.
    RValue empty = RValue_MakeUndefined();
    empty.kind = VALUE_STRING;
    empty.pRefString = nullptr;
    EXPECT_EQ(ListText({empty}), "2F010000" + I32(1) + I32(1) + I32(0));
}

TEST(DSTextValues, Version3RoundTripKeepsKindAndPayload) {
    RValue values[] = {RValue_MakeReal(-3.25),
                       Str("h\xC3\xA9llo"),
                       Str(""),
                       RValue_MakeInt32(123456),
                       RValue_MakeInt64(-1LL << 40),
                       RValue_MakeBool(true),
                       RValue_MakeUndefined(),
                       RValue_MakePtr(reinterpret_cast<void*>(0x1234))};
    for (const RValue& v : values) {
        CStream s;
        WriteValue(&s, &v);
        const int64_t written = s.GetPosition();
        s.SetPosition(0);
        RValue back = RValue_MakeUndefined();
        ReadValue(&back, &s, DSValueMode::V3);
        ASSERT_EQ(RValue_Kind(&back), RValue_Kind(&v)) << RValue_KindName(&v);
        if (RValue_Kind(&v) == VALUE_STRING)
            EXPECT_STREQ(RValue_StringText(&back), RValue_StringText(&v));
        else if (RValue_Kind(&v) == VALUE_INT32)
            EXPECT_EQ(back.v32, v.v32);
        else
            EXPECT_EQ(back.v64, v.v64);
        EXPECT_EQ(s.GetPosition(), written) << "the reader consumed exactly what the writer wrote";
        RValue_Free(&back);
    }
    for (RValue& v : values) RValue_Free(&v);
}

TEST(DSTextValues, EmptyTextReadsBackAsAnEmptyStringNotAMissingOne) {
    RValue v = ReadFrom(I32(1) + I32(0), DSValueMode::V3);
    ASSERT_EQ(RValue_Kind(&v), VALUE_STRING);
    ASSERT_NE(v.pRefString, nullptr);
    EXPECT_STREQ(RValue_StringText(&v), "");
    RValue_Free(&v);
}

TEST(DSTextValues, NestedArraysRoundTripInVersion3) {
    RValue inner = ArrayOf({RValue_MakeReal(2), Str("x")});
    RValue outer = ArrayOf({RValue_MakeReal(1), inner});
    CStream s;
    WriteValue(&s, &outer);
    s.SetPosition(0);
    RValue back = RValue_MakeUndefined();
    ReadValue(&back, &s, DSValueMode::V3);
    ASSERT_EQ(RValue_Kind(&back), VALUE_ARRAY);
    ASSERT_EQ(back.pArray->m_length, 2);
    EXPECT_EQ(back.pArray->Element(0)->val, 1.0);
    RValue* in = back.pArray->Element(1);
    ASSERT_EQ(RValue_Kind(in), VALUE_ARRAY);
    ASSERT_NE(in->pArray, inner.pArray) << "a new array is built";
    ASSERT_EQ(in->pArray->m_length, 2);
    EXPECT_EQ(in->pArray->Element(0)->val, 2.0);
    EXPECT_STREQ(RValue_StringText(in->pArray->Element(1)), "x");
    RValue_Free(&back);
    RValue_Free(&outer);
}

TEST(DSTextValues, OlderArrayLayoutsReadAsRowsOrFlat) {
    // One row of two reals: version 1 gives [[1, 2]], version 2 reads it flat as [1, 2].
    const std::string oneRow = I32(2) + I32(1) + I32(2) + I32(0) + F64(1) + I32(0) + F64(2);
    RValue v1 = ReadFrom(oneRow, DSValueMode::V1);
    ASSERT_EQ(RValue_Kind(&v1), VALUE_ARRAY);
    ASSERT_EQ(v1.pArray->m_length, 1);
    RValue* row = v1.pArray->Element(0);
    ASSERT_EQ(RValue_Kind(row), VALUE_ARRAY);
    ASSERT_EQ(row->pArray->m_length, 2);
    EXPECT_EQ(row->pArray->Element(1)->val, 2.0);
    RValue v2 = ReadFrom(oneRow, DSValueMode::V2);
    ASSERT_EQ(RValue_Kind(&v2), VALUE_ARRAY);
    ASSERT_EQ(v2.pArray->m_length, 2);
    EXPECT_EQ(v2.pArray->Element(0)->val, 1.0);
    // Two rows in version 2 stay rows: [[1], [2, 3]].
    const std::string twoRows = I32(2) + I32(2) + I32(1) + I32(0) + F64(1) + I32(2) + I32(0) + F64(2) + I32(0) + F64(3);
    RValue r = ReadFrom(twoRows, DSValueMode::V2);
    ASSERT_EQ(r.pArray->m_length, 2);
    EXPECT_EQ(r.pArray->Element(0)->pArray->m_length, 1);
    EXPECT_EQ(r.pArray->Element(1)->pArray->m_length, 2);
    EXPECT_EQ(r.pArray->Element(1)->pArray->Element(1)->val, 3.0);
    RValue_Free(&v1);
    RValue_Free(&v2);
    RValue_Free(&r);
}

TEST(DSTextValues, Version1PlainKindsCarryNoPayload) {
    // An int32 kind followed directly by a real: version 1 reads the int32 kind with no payload, so the real that
    // follows is the next value.
    CStream s;
    s.ConvertFromString((I32(7) + I32(0) + F64(9)).c_str());
    RValue a = RValue_MakeUndefined(), b = RValue_MakeUndefined();
    ReadValue(&a, &s, DSValueMode::V1);
    ReadValue(&b, &s, DSValueMode::V1);
    EXPECT_EQ(RValue_Kind(&a), VALUE_INT32);
    EXPECT_EQ(a.v32, 0);
    EXPECT_EQ(RValue_Kind(&b), VALUE_REAL);
    EXPECT_EQ(b.val, 9.0);
    // A struct kind would need a live object: it reads as undefined.
    RValue st = ReadFrom(I32(6), DSValueMode::V1);
    EXPECT_EQ(RValue_Kind(&st), VALUE_UNDEFINED);
}

TEST(DSTextValues, UnsupportedKindsWriteOnlyTheKindAndReadAsUndefined) {
    RValue nul = RValue_MakeNull();
    CStream s;
    WriteValue(&s, &nul);
    RValue five = RValue_MakeReal(5);
    WriteValue(&s, &five);
    EXPECT_EQ(s.ConvertToString(), I32(12) + I32(0) + F64(5));
    s.SetPosition(0);
    RValue a = RValue_MakeReal(1), b = RValue_MakeUndefined();
    ReadValue(&a, &s, DSValueMode::V3);
    ReadValue(&b, &s, DSValueMode::V3);
    EXPECT_EQ(RValue_Kind(&a), VALUE_UNDEFINED);
    EXPECT_EQ(b.val, 5.0) << "the stream stays in step after an unsupported kind";
}

TEST(DSTextValues, LegacyTriplesReadOneValueEach) {
    // (kind 0, real 2.5, "zz") then (kind 1, real 0, "name"): a real, then a string; the stream stays in step.
    CStream s;
    s.ConvertFromString((I32(0) + F64(2.5) + I32(2) + "7A7A" + I32(1) + F64(0) + I32(4) + "6E616D65").c_str());
    RValue a = RValue_MakeUndefined(), b = RValue_MakeUndefined();
    ReadValue(&a, &s, DSValueMode::Legacy);
    ReadValue(&b, &s, DSValueMode::Legacy);
    EXPECT_EQ(RValue_Kind(&a), VALUE_REAL);
    EXPECT_EQ(a.val, 2.5);
    EXPECT_STREQ(RValue_StringText(&b), "name");
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    RValue_Free(&b);
}

TEST(DSTextValues, HeaderAcceptsVersionsOneToThreeOfItsTypeOnly) {
    struct Case {
        int32_t header;
        int32_t type;
        bool legacy;
        bool ok;
        DSValueMode mode;
    } cases[] = {
        {301, DS_TEXT_LIST, false, true, DSValueMode::V1},  {302, DS_TEXT_LIST, false, true, DSValueMode::V2},
        {303, DS_TEXT_LIST, false, true, DSValueMode::V3},  {303, DS_TEXT_LIST, true, true, DSValueMode::Legacy},
        {300, DS_TEXT_LIST, false, false, DSValueMode::V3}, {304, DS_TEXT_LIST, false, false, DSValueMode::V3},
        {403, DS_TEXT_LIST, false, false, DSValueMode::V3}, {999, DS_TEXT_LIST, false, false, DSValueMode::V3},
        {603, DS_TEXT_GRID, false, true, DSValueMode::V3},  {-303, DS_TEXT_LIST, false, false, DSValueMode::V3},
    };
    for (const Case& c : cases) {
        CStream s;
        DSValueMode mode = DSValueMode::V3;
        EXPECT_EQ(DSText_BeginRead(s, I32(c.header).c_str(), c.type, c.legacy, &mode), c.ok) << c.header;
        if (c.ok) {
            EXPECT_EQ(mode, c.mode) << c.header;
        }
    }
    CStream s;
    DSValueMode mode;
    EXPECT_FALSE(DSText_BeginRead(s, nullptr, DS_TEXT_LIST, false, &mode));
    EXPECT_FALSE(DSText_BeginRead(s, "", DS_TEXT_LIST, false, &mode));
    // Lower-case digits read the same; reading stops at the first pair that is not hex.
    EXPECT_TRUE(DSText_BeginRead(s, "2f010000zz", DS_TEXT_LIST, false, &mode));
    EXPECT_EQ(DSText_Remaining(s), 0);
}

TEST(DSTextValues, CountsPastTheEndReadZerosWithinOneAllowancePerRead) {
    CStream s;
    // A count the bytes back is read as it is; one beyond them reads its missing entries as 0, up to the read's
    // allowance of entries past the end, shared by every count of the read.
    BeginBody(s, I32(5) + I32(0) + F64(1) + I32(0) + F64(2));
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3), 5) << "24 bytes left hold six 4-byte values";
    BeginBody(s, I32(100) + I32(0) + F64(1));
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3), 100) << "three values there, 97 past the end";
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3, 2), 0) << "the stream ended: the next count reads 0";
    BeginBody(s, I32(0x7FFFFFFF) + I32(0) + F64(1) + I32(0) + F64(2));
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3), 6 + DS_TEXT_UNBACKED_VALUES);
    BeginBody(s, I32(0x7FFFFFFF) + I32(0x7FFFFFFF) + I32(0x7FFFFFFF));
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3), 2 + DS_TEXT_UNBACKED_VALUES);
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3), 1) << "the allowance is spent for this read";
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3), 0);
    BeginBody(s, I32(-5));
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3), 0);
    BeginBody(s, I32(100) + I32(0) + F64(1));
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::Legacy), 100) << "12 bytes hold no 16-byte triple: all past the end";
    BeginBody(s, I32(3) + I32(0) + F64(1));
    EXPECT_EQ(DSText_ReadCount(s, DSValueMode::V3, 2), 3) << "entries of two values";
    // A huge array count inside a value: what is there, then zeros up to the allowance.
    RValue v = ReadFrom(I32(2) + I32(0x7FFFFFF0) + I32(0) + F64(4), DSValueMode::V3);
    ASSERT_EQ(RValue_Kind(&v), VALUE_ARRAY);
    EXPECT_EQ(v.pArray->m_length, 3 + DS_TEXT_UNBACKED_VALUES);
    EXPECT_EQ(v.pArray->Element(0)->val, 4.0);
    EXPECT_EQ(RValue_Kind(v.pArray->Element(1)), VALUE_REAL);
    EXPECT_EQ(v.pArray->Element(v.pArray->m_length - 1)->val, 0.0);
    RValue_Free(&v);
    // Arrays of huge arrays: the allowance is the whole read's, not each count's.
    RValue nested = ReadFrom(I32(2) + I32(3) + I32(2) + I32(0x7FFFFFF0) + I32(2) + I32(0x7FFFFFF0), DSValueMode::V3);
    ASSERT_EQ(RValue_Kind(&nested), VALUE_ARRAY);
    std::function<int64_t(const RValue*)> count = [&](const RValue* e) -> int64_t {
        if (RValue_Kind(e) != VALUE_ARRAY) return 1;
        int64_t n = 1;
        for (int32_t i = 0; i < e->pArray->m_length; ++i) n += count(e->pArray->Element(i));
        return n;
    };
    EXPECT_LE(count(&nested), 24 / 4 + DS_TEXT_UNBACKED_VALUES) << "24 bytes of values, then the allowance once";
    EXPECT_GT(count(&nested), DS_TEXT_UNBACKED_VALUES);
    RValue_Free(&nested);
    // Rows of the older encodings: a row count past the end makes empty rows within the allowance.
    RValue rows = ReadFrom(I32(2) + I32(0x7FFFFFFF), DSValueMode::V1);
    ASSERT_EQ(RValue_Kind(&rows), VALUE_ARRAY);
    EXPECT_EQ(rows.pArray->m_length, DS_TEXT_UNBACKED_VALUES);
    RValue_Free(&rows);
    // A truncated stream reads zeros.
    RValue t = ReadFrom(I32(0) + "0000", DSValueMode::V3);
    EXPECT_EQ(RValue_Kind(&t), VALUE_REAL);
    EXPECT_EQ(t.val, 0.0);
}

TEST(DSTextValues, SelfHoldingArrayIsWrittenOnce) {
    RValue a = ArrayOf({RValue_MakeReal(1)});
    RefArray_SetElement(&a, &a, nullptr, 1); // a[1] = a
    CStream s;
    WriteValue(&s, &a);
    EXPECT_EQ(s.ConvertToString(), I32(2) + I32(2) + I32(0) + F64(1) + I32(5));
    RValue_Free(&a);
}

TEST(DSTextValues, DeepNestingEndsTheReadInsteadOfTheStack) {
    std::string hex;
    for (int i = 0; i < 20000; ++i) hex += I32(2) + I32(1);
    hex += I32(0) + F64(1);
    RValue v = ReadFrom(hex, DSValueMode::V3);
    EXPECT_EQ(RValue_Kind(&v), VALUE_ARRAY);
    RValue_Free(&v);
}
