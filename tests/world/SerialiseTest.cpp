// Values in byte buffers: the item layout, round trips of every kind, and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/Serialise.h"

namespace {

// Encodes into a fresh buffer of the default alignment, so items lie packed with no padding. A
// failed write only marks the test as failed; the bytes written up to then are still returned.
std::vector<uint8_t> Encode(const RValue& v) {
    MemoryValueBuffer b;
    EXPECT_TRUE(RValue_Serialise(&v, &b));
    return b.Bytes();
}

// Decodes one value from a buffer holding a copy of nothing but these bytes. The caller owns the
// result and frees it when it is a string or an array. Pass false for expectOk when the read has
// to fail; the value is handed back either way so that its kind can be checked.
RValue Decode(const std::vector<uint8_t>& bytes, bool expectOk = true) {
    MemoryValueBuffer b(bytes.data(), bytes.size());
    RValue v = RValue_MakeUndefined();
    EXPECT_EQ(RValue_Deserialise(&v, &b), expectOk);
    return v;
}

// Appends the raw bytes of v in the host's byte order. Callers name T explicitly because it fixes
// the item's width: Put<int32_t>(&want, 0) adds four bytes, Put<double> eight.
template <typename T>
void Put(std::vector<uint8_t>* out, T v) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof v);
    out->insert(out->end(), raw, raw + sizeof v);
}

TEST(Serialise, NumberIsKindThenDouble) {
    const std::vector<uint8_t> bytes = Encode(RValue_MakeReal(2.5));
    std::vector<uint8_t> want;
    Put<int32_t>(&want, 0);
    Put<double>(&want, 2.5);
    EXPECT_EQ(bytes, want); // 12 bytes, packed
}

TEST(Serialise, AlignedBufferPadsEachItem) {
    MemoryValueBuffer b(8);
    const RValue v = RValue_MakeReal(1.0);
    ASSERT_TRUE(RValue_Serialise(&v, &b));
    // The kind takes bytes 0 to 3, bytes 4 to 7 are padding and the double takes 8 to 15, against
    // 12 bytes when packed.
    ASSERT_EQ(b.Bytes().size(), 16u); // kind at 0, the double aligned to 8
    double d;
    std::memcpy(&d, b.Bytes().data() + 8, 8);
    EXPECT_EQ(d, 1.0);
    // Reading back through the same buffer keeps the alignment of 8, so the reader skips the
    // padding the writer left.
    b.Seek(0);
    RValue back = RValue_MakeUndefined();
    ASSERT_TRUE(RValue_Deserialise(&back, &b));
    EXPECT_EQ(back.val, 1.0);
}

TEST(Serialise, ScalarKindsRoundTrip) {
    struct Case {
        RValue in;
        uint32_t kind;
    };
    // The NaN is built from its bits so that its payload is known; a reader that produced some
    // other NaN would then be noticed.
    RValue nan = RValue_MakeReal(0);
    const uint64_t bits = 0x7FF8000000000123ull;
    std::memcpy(&nan.val, &bits, 8);
    const Case cases[] = {
        {RValue_MakeReal(-0.0), VALUE_REAL},
        {RValue_MakeReal(1e300), VALUE_REAL},
        {nan, VALUE_REAL},
        {RValue_MakeBool(true), VALUE_BOOL},
        {RValue_MakeInt32(-7), VALUE_INT32},
        {RValue_MakeInt64(-(int64_t(1) << 60)), VALUE_INT64},
        {RValue_MakeUndefined(), VALUE_UNDEFINED},
        {RValue_MakeNull(), VALUE_NULL},
        {RValue_MakeUnset(), VALUE_UNSET},
    };
    for (const Case& c : cases) {
        RValue out = Decode(Encode(c.in));
        EXPECT_EQ(out.kind, c.kind);
        // Compared through the integer view of the same storage: as doubles, a NaN differs from
        // itself and -0.0 equals 0.0, so both cases would be tested wrongly.
        if (c.kind == VALUE_REAL || c.kind == VALUE_BOOL || c.kind == VALUE_INT64) {
            EXPECT_EQ(out.v64, c.in.v64) << "kind " << c.kind; // bit for bit, NaN payload and -0 included
        }
        if (c.kind == VALUE_INT32) {
            EXPECT_EQ(out.v32, -7);
        }
        RValue_Free(&out);
    }
}

TEST(Serialise, StringsKeepTheirTextAndFlagsStayOnTheCell) {
    RValue s;
    // The two escapes are the UTF-8 bytes of one letter, so the text is six bytes long, and seven
    // with its zero byte.
    RValue_CreateString(&s, "h\xC3\xA9llo");
    s.flags = 0;
    const std::vector<uint8_t> bytes = Encode(s);
    EXPECT_EQ(bytes.size(), 4u + 7u); // kind, text, zero byte
    MemoryValueBuffer b(bytes.data(), bytes.size());
    // The target starts as a number with its own flags: the read must replace kind and value but
    // leave the flags alone.
    RValue out = RValue_MakeReal(3);
    out.flags = 7;
    ASSERT_TRUE(RValue_Deserialise(&out, &b));
    EXPECT_STREQ(RValue_StringText(&out), "h\xC3\xA9llo");
    EXPECT_EQ(out.flags, 7u);
    RValue_Free(&out);
    RValue_Free(&s);
}

TEST(Serialise, NestedArraysComeBackAsNewArrays) {
    RValue outer = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&outer, 0);
    RValue e0 = RValue_MakeReal(4), e1;
    RValue_CreateString(&e1, "x");
    e1.flags = 0;
    RValue_SetIndexed(&outer, &e0, nullptr, 0);
    RValue_SetIndexed(&outer, &e1, nullptr, 1);
    RValue inner = RValue_MakeUndefined();
    RValue_CreateArray(&inner, 0);
    RValue_SetIndexed(&outer, &inner, nullptr, 2);
    RValue out = Decode(Encode(outer));
    ASSERT_EQ(RValue_Kind(&out), VALUE_ARRAY);
    // A different array object shows that the contents were rebuilt rather than the old pointer
    // carried over.
    ASSERT_NE(out.pArray, a);
    ASSERT_EQ(out.pArray->m_length, 3);
    EXPECT_EQ(out.pArray->Element(0)->val, 4.0);
    EXPECT_STREQ(RValue_StringText(out.pArray->Element(1)), "x");
    ASSERT_EQ(RValue_Kind(out.pArray->Element(2)), VALUE_ARRAY);
    // An empty array comes back with length 0 and no element storage at all.
    EXPECT_EQ(out.pArray->Element(2)->pArray->m_length, 0);
    EXPECT_EQ(out.pArray->Element(2)->pArray->m_elements, nullptr);
    RValue_Free(&out);
    RValue_Free(&inner);
    RValue_Free(&e1);
    RValue_Free(&outer);
}

// The null pointer is written like an empty array: kind 2, then length 0, eight bytes in all.
TEST(Serialise, ArrayValueWithoutArrayIsLengthZero) {
    RValue v = RValue_MakeUndefined();
    v.kind = VALUE_ARRAY;
    v.pArray = nullptr;
    std::vector<uint8_t> want;
    Put<int32_t>(&want, 2);
    Put<int32_t>(&want, 0);
    EXPECT_EQ(Encode(v), want);
}

TEST(Serialise, AddressesComeBackUndefined) {
    // A pointer, a struct and an accessor from a file would name memory of another run.
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const RValue cases[] = {RValue_MakePtr(reinterpret_cast<void*>(0x1234)), RValue_MakeObject(obj)};
    for (const RValue& c : cases) {
        const std::vector<uint8_t> bytes = Encode(c);
        RValue out = Decode(bytes);
        EXPECT_EQ(out.kind, VALUE_UNDEFINED);
        // The pointer field is cleared as well, so the old address does not linger behind the
        // undefined kind.
        EXPECT_EQ(out.ptr, nullptr);
    }
    EXPECT_EQ(Encode(RValue_MakeObject(obj)).size(), 4u); // a struct writes its kind alone
    std::vector<uint8_t> accessor;
    Put<int32_t>(&accessor, VALUE_ACCESSOR);
    RValue out = Decode(accessor);
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
}

TEST(Serialise, DamagedInputIsRefused) {
    std::vector<uint8_t> truncated = Encode(RValue_MakeReal(2.5));
    // Cuts the 12 bytes to 8, leaving the kind and only half of the double.
    truncated.resize(8);
    RValue out = Decode(truncated, false);
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);

    std::vector<uint8_t> huge; // an array that claims far more elements than bytes follow
    Put<int32_t>(&huge, 2);
    Put<int32_t>(&huge, 0x7FFFFFFF);
    Put<int32_t>(&huge, 0);
    // The earlier result can be overwritten without freeing it, since a refused read leaves
    // undefined, which owns nothing.
    out = Decode(huge, false);
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);

    std::vector<uint8_t> negative;
    Put<int32_t>(&negative, 2);
    Put<int32_t>(&negative, -1);
    out = Decode(negative, false);
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);

    std::vector<uint8_t> deep; // arrays nested beyond the limit, each claiming one element
    // Writes limit + 2 array headers, each of length 1. The number after them completes the data,
    // so depth is the only reason to refuse it.
    for (int i = 0; i <= VALUE_SERIALISE_MAX_DEPTH + 1; ++i) {
        Put<int32_t>(&deep, 2);
        Put<int32_t>(&deep, 1);
    }
    Put<int32_t>(&deep, 0);
    Put<double>(&deep, 1.0);
    out = Decode(deep, false);
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);

    std::vector<uint8_t> unterminated; // a string whose zero byte is missing reads to the end
    Put<int32_t>(&unterminated, 1);
    unterminated.push_back('a');
    unterminated.push_back('b');
    // Unlike the inputs above, this one is accepted: the end of the buffer ends the text.
    out = Decode(unterminated);
    EXPECT_STREQ(RValue_StringText(&out), "ab");
    RValue_Free(&out);
}

TEST(Serialise, TooDeepArraysAreNotWritten) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateArray(&v, 0);
    // With the array made before the loop, the nesting ends up limit + 3 deep.
    for (int i = 0; i < VALUE_SERIALISE_MAX_DEPTH + 2; ++i) { // each level holds the previous one
        RValue parent = RValue_MakeUndefined();
        RValue_CreateArray(&parent, 0);
        RValue_SetIndexed(&parent, &v, nullptr, 0);
        // The parent keeps the stored array alive after v lets go of it; v then takes over the
        // parent, which is therefore not freed here.
        RValue_Free(&v);
        v = parent;
    }
    MemoryValueBuffer b;
    EXPECT_FALSE(RValue_Serialise(&v, &b));
    RValue_Free(&v);
}

TEST(Serialise, TypedItemsReadBackInTheirKinds) {
    MemoryValueBuffer b;
    ASSERT_TRUE(Buffer_WriteU32(&b, 0xFFFFFFFFu));
    ASSERT_TRUE(Buffer_WriteS32(&b, -1));
    ASSERT_TRUE(Buffer_WriteF32(&b, 10.9f));
    ASSERT_TRUE(Buffer_WriteString(&b, nullptr)); // the missing-text form
    b.Seek(0);
    RValue r = RValue_MakeUndefined();
    // The items carry no type, so reads must follow the order and kinds of the writes. The first
    // two have identical bytes, all 0xFF: read as unsigned they need a 64-bit kind to hold
    // 4294967295, read as signed they give -1.
    ASSERT_EQ(b.Read(BUFFER_U32, &r), 0);
    EXPECT_EQ(r.kind, VALUE_INT64);
    EXPECT_EQ(r.v64, 4294967295ll);
    ASSERT_EQ(b.Read(BUFFER_S32, &r), 0);
    EXPECT_EQ(r.kind, VALUE_INT32);
    EXPECT_EQ(r.v32, -1);
    float f = 0;
    ASSERT_TRUE(Buffer_ReadF32(&b, &f));
    EXPECT_EQ(f, 10.9f);
    std::string text;
    ASSERT_TRUE(Buffer_ReadString(&b, &text));
    // Null text is stored as a one-character string, so it reads back different from an empty one.
    EXPECT_EQ(text, "\x04");
    // The failure shows twice: in the return code, and as the number -3 put in the result.
    ASSERT_EQ(b.Read(BUFFER_S32, &r), -1); // past the end
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, -3.0);
}

} // namespace
