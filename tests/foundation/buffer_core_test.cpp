// Binary buffers: typed access, alignment, wrapping, growth, peek/poke, seek, the table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "foundation/Buffer.h"

namespace {

// Copies all Size() bytes and not just the used ones, so a comparison with it also checks the
// bytes that a write should have left alone.
std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

// Puts the two stored bytes together low byte first, whatever the host's own order. The caller
// keeps at + 1 inside the buffer.
uint16_t HalfBytes(const IBuffer& b, int at) { return static_cast<uint16_t>(b.Data()[at] | (b.Data()[at + 1] << 8)); }

} // namespace

// The accepted requests round up to a power of two, so 5 becomes 8 and 511 becomes 512. Zero and
// negative requests become 1. The results above 511 match rounding the low nine bits: 600 leaves
// 88, which gives 128, while 512 and 1024 leave 0, which gives 1.
TEST(BufferCore, AlignmentNormalised) {
    struct {
        int32_t requested, used;
    } cases[] = {
        {1, 1}, {0, 1}, {-5, 1}, {2, 2}, {3, 4}, {5, 8}, {256, 256}, {511, 512 - 0}, {512, 1}, {1024, 1}, {600, 128},
    };
    for (auto c : cases) {
        EXPECT_EQ(Buffer_NormaliseAlignment(c.requested), c.used) << c.requested;
        Buffer_Standard b(8, buffer_fixed, c.requested);
        EXPECT_EQ(b.Alignment(), c.used);
        // The storage address itself must be a multiple of the alignment, not only the offsets
        // counted from its start.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % static_cast<uintptr_t>(c.used), 0u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(b.Data()[i], 0);
    }
}

TEST(BufferCore, WriteAlignsEachValue) {
    Buffer_Standard b(16, buffer_fixed, 4);
    b.Data()[1] = 0xAA; // the gap is left as it was
    EXPECT_EQ(b.WriteInt(buffer_u8, 0x1FF), 0);
    // The position is 1 after the byte, so it is rounded up to 4 before the write. Bytes 1 to 3
    // are the gap, and the value fills 4 to 7 with its low byte first.
    EXPECT_EQ(b.WriteInt(buffer_u32, 0x01020304), 0);
    EXPECT_EQ(b.Tell(), 8);
    EXPECT_EQ(b.Data()[0], 0xFF);
    EXPECT_EQ(b.Data()[1], 0xAA);
    EXPECT_EQ(b.Data()[4], 0x04);
    EXPECT_EQ(b.Data()[7], 0x01);
    EXPECT_EQ(b.UsedSize(), 8);

    // Reads must align by the same rule as writes: the second read starts at 1 and has to skip to
    // 4 to find the value.
    b.Seek(0, 0);
    int64_t v = 0;
    ASSERT_TRUE(b.ReadInt(buffer_u8, v));
    EXPECT_EQ(v, 0xFF);
    ASSERT_TRUE(b.ReadInt(buffer_u32, v));
    EXPECT_EQ(v, 0x01020304);
}

TEST(BufferCore, FixedBufferRefusesPastEnd) {
    Buffer_Standard b(4, buffer_fixed, 1);
    EXPECT_EQ(b.WriteInt(buffer_u32, 7), 0);
    EXPECT_EQ(b.WriteInt(buffer_u32, 8), kBufferNoRoom);
    EXPECT_EQ(b.WriteInt(buffer_u8, 8), kBufferNoRoom);
    Buffer_Standard c(3, buffer_fixed, 1);
    EXPECT_EQ(c.WriteInt(buffer_u32, 7), kBufferNoRoom); // does not fit at all
    // A refused write stores nothing at all, not even the three bytes that would have fitted.
    EXPECT_EQ(Bytes(c), (std::vector<uint8_t>{0, 0, 0}));
    Buffer_Standard v(2, buffer_vbuffer, 1);
    EXPECT_EQ(v.WriteInt(buffer_u16, 1), 0);
    EXPECT_EQ(v.WriteInt(buffer_u8, 1), kBufferNoRoom);
}

TEST(BufferCore, GrowBufferDoubles) {
    Buffer_Standard b(4, buffer_grow, 1);
    b.Seek(0, 4);
    // Eight bytes from position 4 end at 12. Doubling 4 gives 8, which is still too small, so the
    // size goes to 16.
    EXPECT_EQ(b.WriteInt(buffer_u64, -1), 0);
    EXPECT_EQ(b.Size(), 16);
    EXPECT_EQ(b.Tell(), 12);
    EXPECT_EQ(b.UsedSize(), 12);

    Buffer_Standard z(0, buffer_grow, 1);
    EXPECT_EQ(z.WriteInt(buffer_u16, 0xBEEF), 0);
    EXPECT_EQ(z.Size(), 2); // exactly what was needed from size 0
    EXPECT_EQ(z.WriteInt(buffer_u8, 1), 0);
    EXPECT_EQ(z.Size(), 4);
    z.Seek(0, 0);
    int64_t v;
    ASSERT_TRUE(z.ReadInt(buffer_u16, v));
    EXPECT_EQ(v, 0xBEEF);
}

// A wrap buffer aligns by the distance travelled and not by the position within the buffer. The
// phase is what the completed laps add to the position, modulo the alignment: one lap of 10 bytes
// at alignment 4 leaves 10 mod 4 = 2.
TEST(BufferCore, WrapBufferCarriesPhase) {
    Buffer_Standard b(10, buffer_wrap, 4);
    b.Seek(0, 8);
    EXPECT_EQ(b.WriteInt(buffer_u32, 0x44332211), 0);
    EXPECT_EQ(b.Data()[8], 0x11);
    EXPECT_EQ(b.Data()[9], 0x22);
    EXPECT_EQ(b.Data()[0], 0x33);
    EXPECT_EQ(b.Data()[1], 0x44);
    EXPECT_EQ(b.Tell(), 2);
    EXPECT_EQ(b.WrapPhase(), 2);
    EXPECT_EQ(b.UsedSize(), 10); // the bytes at the end were written too
    // Aligned as the unrolled stream: position 2 + phase 2 = 12, a multiple of 4.
    EXPECT_EQ(b.WriteInt(buffer_u32, 0x01020304), 0);
    EXPECT_EQ(b.Data()[2], 0x04);
    EXPECT_EQ(b.Tell(), 6);

    // A read crosses the end the same way.
    b.Seek(0, 8);
    int64_t v;
    // The read starts exactly at 8, so the absolute seek must have cleared the phase. With a phase
    // of 2 kept, 8 + 2 = 10 would align up to 12, which is position 2.
    ASSERT_TRUE(b.ReadInt(buffer_u32, v));
    EXPECT_EQ(v, 0x44332211);
    EXPECT_EQ(b.Tell(), 2);
}

TEST(BufferCore, WrapTextLongerThanBufferKeepsItsEnd) {
    Buffer_Standard b(4, buffer_wrap, 1);
    // The text laps its own start: "abcd" fills the buffer, then "efg" overwrites the first three
    // bytes, leaving "efgd" and position 3. No terminator is written for buffer_text, or it would
    // have replaced the "d".
    EXPECT_EQ(b.WriteText(buffer_text, "abcdefg"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), 4), "efgd");
    EXPECT_EQ(b.Tell(), 3);
}

// The bytes carry no type marks, so the reads below must follow the order of the writes exactly. A
// new type has to be added at the same place in both halves.
TEST(BufferCore, ValuesRoundTripThroughEveryType) {
    Buffer_Standard b(0, buffer_grow, 1);
    ASSERT_EQ(b.WriteInt(buffer_u8, 300), 0);
    ASSERT_EQ(b.WriteInt(buffer_s8, -2), 0);
    ASSERT_EQ(b.WriteInt(buffer_u16, 70000), 0);
    ASSERT_EQ(b.WriteInt(buffer_s16, -300), 0);
    ASSERT_EQ(b.WriteInt(buffer_u32, 0xFFFFFFFFll), 0);
    ASSERT_EQ(b.WriteInt(buffer_s32, -123456), 0);
    ASSERT_EQ(b.WriteReal(buffer_f16, 1.5), 0);
    ASSERT_EQ(b.WriteReal(buffer_f32, 0.1), 0);
    ASSERT_EQ(b.WriteReal(buffer_f64, 0.1), 0);
    ASSERT_EQ(b.WriteInt(buffer_bool, 5), 0);
    ASSERT_EQ(b.WriteText(buffer_string, "héllo"), 0);
    ASSERT_EQ(b.WriteInt(buffer_u64, INT64_MIN + 5), 0);
    // The unterminated text has to come last, because its read has no terminator of its own to
    // stop at and would run into a value stored after it.
    ASSERT_EQ(b.WriteText(buffer_text, "end"), 0);
    b.Seek(0, 0);

    BufferValue v;
    ASSERT_EQ(b.Read(buffer_u8, v), 0);
    EXPECT_EQ(v.kind, BufferValue::Kind::Int32);
    // Integers too wide for the type keep their low bits: 300 - 256 = 44.
    EXPECT_EQ(v.integer, 44);
    ASSERT_EQ(b.Read(buffer_s8, v), 0);
    EXPECT_EQ(v.integer, -2);
    ASSERT_EQ(b.Read(buffer_u16, v), 0);
    EXPECT_EQ(v.integer, 70000 & 0xFFFF);
    ASSERT_EQ(b.Read(buffer_s16, v), 0);
    EXPECT_EQ(v.integer, -300);
    ASSERT_EQ(b.Read(buffer_u32, v), 0);
    // An unsigned 32-bit value can exceed the Int32 range, so it comes back as Int64, while the
    // narrower types and s32 come back as Int32.
    EXPECT_EQ(v.kind, BufferValue::Kind::Int64);
    EXPECT_EQ(v.integer, 4294967295ll);
    ASSERT_EQ(b.Read(buffer_s32, v), 0);
    EXPECT_EQ(v.kind, BufferValue::Kind::Int32);
    EXPECT_EQ(v.integer, -123456);
    ASSERT_EQ(b.Read(buffer_f16, v), 0);
    EXPECT_EQ(v.kind, BufferValue::Kind::Real);
    EXPECT_EQ(v.real, 1.5);
    ASSERT_EQ(b.Read(buffer_f32, v), 0);
    EXPECT_EQ(v.real, static_cast<double>(0.1f));
    ASSERT_EQ(b.Read(buffer_f64, v), 0);
    EXPECT_EQ(v.real, 0.1);
    ASSERT_EQ(b.Read(buffer_bool, v), 0);
    // Any non-zero value is stored as 1 for buffer_bool, so the 5 written above is not kept.
    EXPECT_EQ(v.integer, 1);
    ASSERT_EQ(b.Read(buffer_string, v), 0);
    ASSERT_EQ(v.kind, BufferValue::Kind::Text);
    EXPECT_EQ(std::string(v.text, v.length), "héllo");
    ASSERT_EQ(b.Read(buffer_u64, v), 0);
    EXPECT_EQ(v.integer, INT64_MIN + 5);
    ASSERT_EQ(b.Read(buffer_text, v), 0);
    EXPECT_EQ(std::string(v.text, v.length), "end");
    EXPECT_EQ(b.Tell(), b.UsedSize() + 1); // a text read steps over a terminator that is not there
}

TEST(BufferCore, U32AndS32ReadTheSameBitsDifferently) {
    Buffer_Standard b(4, buffer_fixed, 1);
    b.WriteInt(buffer_u32, 0xFFFFFFFFll);
    b.Seek(0, 0);
    int64_t u = 0, s = 0;
    ASSERT_TRUE(b.ReadInt(buffer_u32, u));
    b.Seek(0, 0);
    ASSERT_TRUE(b.ReadInt(buffer_s32, s));
    EXPECT_EQ(u, 4294967295ll);
    EXPECT_EQ(s, -1);
}

TEST(BufferCore, ReadsPastTheEndGiveMinusThree) {
    Buffer_Standard b(10, buffer_fixed, 1);
    // Absolute seeks on a fixed buffer are not clamped to its size. The read that follows is what
    // fails.
    EXPECT_EQ(b.Seek(0, 1000), 1000);
    // The starting value of 99 shows that a failed Read overwrites its output with real -3. Peek
    // differs: on Buffer_Standard it leaves the output as it was.
    BufferValue v = BufferValue::Real(99);
    EXPECT_EQ(b.Read(buffer_u8, v), -1);
    EXPECT_EQ(v.kind, BufferValue::Kind::Real);
    EXPECT_EQ(v.real, -3.0);
    b.Seek(0, 8);
    EXPECT_EQ(b.Read(buffer_u32, v), -1); // does not fit
    EXPECT_EQ(v.real, -3.0);
    // A failed read does not move the position, so the caller can try a smaller type from the same
    // place.
    EXPECT_EQ(b.Tell(), 8);
    // An unknown type gives real 0.
    b.Seek(0, 0);
    EXPECT_EQ(b.Read(99, v), -1);
    EXPECT_EQ(v.real, 0.0);
    // A buffer of size 0 has nothing to read, of any kind.
    Buffer_Standard z(0, buffer_wrap, 1);
    EXPECT_EQ(z.Read(buffer_u8, v), -1);
    EXPECT_EQ(v.real, -3.0);
    EXPECT_EQ(z.WriteInt(buffer_u8, 1), kBufferNoRoom);
}

TEST(BufferCore, StringReadStopsAtTheEnd) {
    Buffer_Standard b(5, buffer_fixed, 1);
    // The bytes go in through Data(), past the write methods, so the used size does not count
    // them. The string reads below must therefore be bounded by Size().
    std::memcpy(b.Data(), "ab\0cd", 5);
    std::string s;
    ASSERT_TRUE(b.ReadString(s));
    EXPECT_EQ(s, "ab");
    ASSERT_TRUE(b.ReadString(s));
    EXPECT_EQ(s, "cd");
    // The second string runs to the end at 5 and still steps over a terminator, giving 6. That
    // position is past the end, so the third read fails where it might have returned an empty
    // string.
    EXPECT_EQ(b.Tell(), 6);
    EXPECT_FALSE(b.ReadString(s));
}

TEST(BufferCore, BadTypesAndMissingText) {
    Buffer_Standard b(8, buffer_grow, 1);
    EXPECT_EQ(b.WriteInt(0, 1), kBufferBadType);
    EXPECT_EQ(b.WriteInt(14, 1), kBufferBadType);
    // A null text passed through Write is refused, but WriteString accepts null and stores a
    // marker of byte 4 and a terminator. The refused writes leave the position at 0, which is why
    // the marker is found there.
    EXPECT_EQ(b.Write(buffer_string, BufferValue::Text(nullptr)), kBufferBadType);
    EXPECT_EQ(b.Write(buffer_string, BufferValue::Real(3)), kBufferBadType);
    EXPECT_EQ(b.Tell(), 0);
    EXPECT_EQ(b.WriteString(nullptr), 0); // the missing-text marker
    EXPECT_EQ(b.Data()[0], 0x04);
    EXPECT_EQ(b.Data()[1], 0);
}

TEST(BufferCore, FastBufferIsBytesOnly) {
    // The requested alignment of 8 has no effect here: two single bytes fill the buffer without a
    // gap.
    Buffer_Fast f(2, buffer_fast, 8);
    EXPECT_EQ(f.WriteInt(buffer_u16, 1), kBufferFastOnlyU8);
    EXPECT_EQ(f.WriteInt(buffer_u8, 0x1AB), 0);
    EXPECT_EQ(f.WriteInt(buffer_u8, 2), 0);
    EXPECT_EQ(f.Tell(), 2); // no alignment
    EXPECT_EQ(f.WriteInt(buffer_u8, 3), kBufferNoRoom);
    f.Seek(0, 0);
    BufferValue v;
    ASSERT_EQ(f.Read(buffer_u8, v), 0);
    // Buffer_Fast returns a byte as Real, where Buffer_Standard returns Int32 for the same type,
    // so callers must look at the kind.
    EXPECT_EQ(v.kind, BufferValue::Kind::Real);
    EXPECT_EQ(v.real, 0xAB);
    EXPECT_EQ(f.Read(buffer_s8, v), kBufferFastOnlyU8);
    f.Seek(0, 2);
    EXPECT_EQ(f.Read(buffer_u8, v), kBufferNoRoom);
    f.Peek(5, buffer_u8, v);
    // An out-of-range Peek sets real 0 here, while Buffer_Standard leaves the caller's value
    // untouched.
    EXPECT_EQ(v.real, 0.0);
    f.Poke(1, buffer_u8, BufferValue::Int32(9));
    f.Poke(2, buffer_u8, BufferValue::Int32(9)); // out of range: nothing
    f.Peek(1, buffer_u8, v);
    EXPECT_EQ(v.real, 9.0);
}

TEST(BufferCore, HalfPrecision) {
    struct {
        double in;
        uint16_t out;
    } cases[] = {
        {1.0, 0x3C00},
        {65504.0, 0x7BFF},
        {65520.0, 0x7C00},
        {100000.0, 0x7C00},
        {std::ldexp(1.0, -24), 0x0001},
        {1e-15, 0x0000},
        {-2.0, 0xC000},
        {0.0, 0x0000},
        {-0.0, 0x8000},
        {std::ldexp(1.0, -14), 0x0400},
        {-std::numeric_limits<double>::infinity(), 0xFC00},
    };
    // The table covers the edges of the format. 65504 is the largest finite half; 65520 lies
    // midway between it and 65536, and the tie goes to infinity. 2^-24 is the smallest denormal,
    // 2^-14 the smallest normal, and negative zero keeps its sign bit.
    for (auto c : cases) {
        Buffer_Standard b(2, buffer_fixed, 1);
        ASSERT_EQ(b.WriteReal(buffer_f16, c.in), 0);
        EXPECT_EQ(HalfBytes(b, 0), c.out) << c.in;
    }
    // The mask drops the sign bit, since only the quiet NaN pattern is required.
    EXPECT_EQ(Buffer_FloatToHalf(std::numeric_limits<float>::quiet_NaN()) & 0x7FFF, 0x7E00);
    // Every half converts to single exactly and back.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // An exponent of all ones with a non-zero mantissa is a NaN, whose payload need not
        // survive. The two infinities have a zero mantissa and are still checked.
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue; // NaNs
        EXPECT_EQ(Buffer_FloatToHalf(Buffer_HalfToFloat(static_cast<uint16_t>(h))), h) << h;
    }
}

// Base 0 counts from the start, base 1 from the current position, and base 2 backwards from the
// end, so (2, 3) gives 10 - 3 = 7. Results below 0 become 0, and base 2 also stops at the size. An
// unknown base leaves the position where it is.
TEST(BufferCore, SeekBases) {
    Buffer_Standard b(10, buffer_fixed, 1);
    EXPECT_EQ(b.Seek(0, -5), 0);
    EXPECT_EQ(b.Seek(1, 7), 7);
    EXPECT_EQ(b.Seek(1, -20), 0);
    EXPECT_EQ(b.Seek(2, 3), 7);
    EXPECT_EQ(b.Seek(2, 30), 0);
    EXPECT_EQ(b.Seek(2, -1), 10);
    EXPECT_EQ(b.Seek(9, 4), 10);
    b.Seek(0, INT32_MAX);
    EXPECT_EQ(b.Seek(1, INT32_MAX), INT32_MAX); // no overflow

    Buffer_Standard w(10, buffer_wrap, 4);
    EXPECT_EQ(w.Seek(1, 12), 2);
    EXPECT_EQ(w.WrapPhase(), 2);
    EXPECT_EQ(w.Seek(1, -3), 9);
    EXPECT_EQ(w.WrapPhase(), 0); // back across the start: 2 + (4 - 10 mod 4) = 4 = 0 mod 4
    // From 9, going back 95 gives -86; adding nine laps of 10 brings it to 4.
    EXPECT_EQ(w.Seek(1, -95), 4);
}

TEST(BufferCore, PeekAndPokeDoNotMove) {
    Buffer_Standard b(8, buffer_fixed, 4);
    b.Poke(1, buffer_u16, BufferValue::Int32(0x1234)); // no alignment
    EXPECT_EQ(b.Data()[1], 0x34);
    // The used size reaches the end of the poked value, 1 + 2 = 3, although the position stays at
    // 0.
    EXPECT_EQ(b.UsedSize(), 3);
    b.Poke(7, buffer_u16, BufferValue::Int32(1)); // would run past: nothing
    b.Poke(-1, buffer_u8, BufferValue::Int32(1));
    b.Poke(0, 77, BufferValue::Int32(1));
    EXPECT_EQ(b.Data()[7], 0);
    EXPECT_EQ(b.Tell(), 0);
    b.Poke(4, buffer_string, BufferValue::Text("xyz"));
    BufferValue v = BufferValue::Real(42);
    b.Peek(6, buffer_u32, v);
    EXPECT_EQ(v.real, 42.0); // untouched
    b.Peek(1, buffer_u16, v);
    EXPECT_EQ(v.integer, 0x1234);
    b.Peek(4, buffer_string, v);
    EXPECT_EQ(std::string(v.text, v.length), "xyz");
    b.Poke(6, buffer_string, BufferValue::Text("abc")); // 4 bytes from 6: does not fit
    EXPECT_EQ(b.Data()[6], 'z');

    Buffer_Standard w(4, buffer_wrap, 1);
    // The low byte lands at 3 and the other three continue from 0, giving 2, 3, 4, 1.
    w.Poke(7, buffer_u32, BufferValue::Int64(0x04030201)); // 7 mod 4 = 3
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{2, 3, 4, 1}));
    w.Peek(3, buffer_u32, v);
    EXPECT_EQ(v.integer, 0x04030201);
}

TEST(BufferCore, ByteHelpers) {
    Buffer_Standard fixed(4, buffer_fixed, 1);
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    // The arguments are an element size and a count, but the result is in bytes. A fixed buffer
    // takes what fits and reports it, unlike WriteInt, which refuses the whole value.
    EXPECT_EQ(fixed.WriteBytes(src, 1, 6), 4); // clipped
    EXPECT_EQ(fixed.WriteBytes(src, 1, 1), 0);
    EXPECT_EQ(fixed.WriteRaw(2, src, 1), kBufferFastOnlyU8);
    fixed.Seek(0, 2);
    uint8_t out[8] = {};
    EXPECT_EQ(fixed.ReadBytes(out, 2, 4), 2);
    EXPECT_EQ(out[0], 3);

    Buffer_Standard grow(2, buffer_grow, 1);
    EXPECT_EQ(grow.WriteBytes(src, 2, 3), 6);
    // WriteBytes grows to the exact need, here 2 * 3 = 6, whereas WriteRaw below doubles: 7 bytes
    // are needed and 6 becomes 12.
    EXPECT_EQ(grow.Size(), 6); // exactly what is needed
    EXPECT_EQ(grow.WriteRaw(1, src, 1), 0);
    EXPECT_EQ(grow.Size(), 12); // twice the size
    EXPECT_EQ(grow.UsedSize(), 7);

    Buffer_Standard wrap(4, buffer_wrap, 1);
    wrap.Seek(0, 3);
    EXPECT_EQ(wrap.WriteBytes(src, 1, 3), 3);
    EXPECT_EQ(Bytes(wrap), (std::vector<uint8_t>{2, 3, 0, 1}));
    EXPECT_EQ(wrap.Tell(), 2);
    wrap.Seek(0, 3);
    EXPECT_EQ(wrap.ReadBytes(out, 1, 6), 6);
    // A read longer than a wrap buffer goes round again, so bytes 1 and 2 appear twice.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 0, 1, 2}));

    Buffer_Standard zeroWrap(0, buffer_wrap, 1);
    EXPECT_EQ(zeroWrap.WriteBytes(src, 1, 3), 0);
    EXPECT_EQ(zeroWrap.ReadBytes(out, 1, 3), 0);
}

TEST(BufferCore, ResizeKeepsContentAndResetsPosition) {
    Buffer_Standard b(8, buffer_fixed, 1);
    b.WriteInt(buffer_u32, 0x01020304);
    b.WriteInt(buffer_u32, 0x05060708);
    b.Resize(6);
    EXPECT_EQ(b.Size(), 6);
    EXPECT_EQ(b.Tell(), 0);
    // The position was 8 before the cut. The used size drops from 8 to the new size, so it never
    // exceeds the storage.
    EXPECT_EQ(b.UsedSize(), 6);
    EXPECT_EQ(b.Data()[4], 0x08);
    b.Resize(10);
    EXPECT_EQ(b.Data()[5], 0x07);
    // The old byte 6 held 0x06. Growing again must give zero and not bring back what the cut
    // removed.
    EXPECT_EQ(b.Data()[6], 0);
    EXPECT_EQ(b.Data()[9], 0);
    b.Resize(-1); // refused
    EXPECT_EQ(b.Size(), 10);
}

TEST(BufferCore, HugeSizesAreRefused) {
    Buffer_Standard b(4, buffer_grow, 1);
    // Eight bytes from here would end past INT32_MAX, so the needed size has to be checked without
    // overflowing, and the buffer must keep its 4 bytes.
    b.Seek(0, INT32_MAX - 2);
    EXPECT_EQ(b.WriteInt(buffer_u64, 1), kBufferNoRoom);
    EXPECT_EQ(b.Size(), 4);
    EXPECT_EQ(b.WriteRaw(1, "abcd", 4), kBufferNoRoom);
    EXPECT_EQ(Buffer_Create(-1, buffer_grow, 1), -1);
    EXPECT_EQ(Buffer_Create(INT32_MAX, buffer_grow, 1), -1);
}

TEST(BufferTable, IdsGrowAndAreReused) {
    // The table is shared by the whole process, so each table test empties it first. The ids
    // expected below count from 0.
    Buffer_DestroyAll();
    EXPECT_EQ(Buffer_Create(4, buffer_grow, 1), 0);
    for (int i = 1; i < 32; ++i) ASSERT_EQ(Buffer_Create(1, buffer_fixed, 1), i);
    EXPECT_EQ(Buffer_TableCapacity(), 32);
    // Ids 0 to 31 fill the 32 slots, so this creation has to double the table before it can take
    // id 32.
    EXPECT_EQ(Buffer_Create(1, buffer_fast, 1), 32);
    EXPECT_EQ(Buffer_TableCapacity(), 64);
    EXPECT_EQ(Buffer_CountLive(), 33);
    Buffer_Destroy(3);
    EXPECT_EQ(Buffer_Get(3), nullptr);
    // The freed slot 3 is taken before the unused id 33, so an id kept after Buffer_Destroy can
    // come to name a different buffer.
    EXPECT_EQ(Buffer_Create(2, buffer_wrap, 1), 3);
    EXPECT_EQ(Buffer_Get(3)->Type(), buffer_wrap);
    EXPECT_EQ(Buffer_Get(32)->Type(), buffer_fast);
    EXPECT_NE(dynamic_cast<Buffer_Fast*>(Buffer_Get(32)), nullptr);
    EXPECT_EQ(Buffer_Get(-1), nullptr);
    EXPECT_EQ(Buffer_Get(64), nullptr);
    EXPECT_EQ(Buffer_Create(4, 5, 1), -1);
    EXPECT_EQ(Buffer_CountLive(), 33);
    Buffer_Destroy(1000); // nothing
    Buffer_DestroyAll();
    EXPECT_EQ(Buffer_CountLive(), 0);
    EXPECT_EQ(Buffer_Get(0), nullptr);
}

TEST(BufferTable, CreateFromData) {
    Buffer_DestroyAll();
    const char text[] = "abcdef";
    int id = Buffer_CreateFromData(const_cast<char*>(text), 6, false, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    IBuffer* b = Buffer_Get(id);
    // The buffer uses the caller's array directly, so that array must outlive it and must not be
    // freed with it. Buffer_DestroyAll runs below while text is still in scope.
    EXPECT_EQ(b->Data(), reinterpret_cast<const uint8_t*>(text)); // adopted
    EXPECT_EQ(b->UsedSize(), 6);
    int fast = Buffer_CreateFromData(const_cast<char*>(text), 6, false, buffer_fast, 1);
    IBuffer* f = Buffer_Get(fast);
    EXPECT_NE(f->Data(), reinterpret_cast<const uint8_t*>(text)); // copied
    // The position of the fast copy starts after the data, so a caller must seek to 0 before
    // reading it back.
    EXPECT_EQ(f->Tell(), 6);
    EXPECT_EQ(std::memcmp(f->Data(), text, 6), 0);
    Buffer_DestroyAll();
}

TEST(BufferTable, LookupsWhileOtherThreadsAllocate) {
    Buffer_DestroyAll();
    std::atomic<bool> done{false};
    std::atomic<int64_t> seen{0};
    std::thread reader([&] {
        // Lookups take no lock: the table must never free an array under them while it grows.
        while (!done.load()) {
            for (int id = 0; id < 1024; ++id)
                if (IBuffer* b = Buffer_Get(id)) seen += b->Size();
        }
    });
    std::vector<std::thread> makers;
    std::vector<std::vector<int>> ids(4);
    for (int t = 0; t < 4; ++t)
        makers.emplace_back([t, &ids] {
            // Each thread appends only to its own inner vector, and the outer one is sized before
            // the threads start, so no lock is needed. The size t + 1 marks which thread made a
            // buffer.
            for (int i = 0; i < 200; ++i) ids[t].push_back(Buffer_Create(t + 1, buffer_fixed, 1));
        });
    // The makers are joined before done is set, so the reader keeps looking up through the whole
    // growth. It is joined before Buffer_DestroyAll, as it would otherwise use buffers that are
    // being destroyed.
    for (auto& m : makers) m.join();
    done = true;
    reader.join();
    std::set<int> all;
    for (int t = 0; t < 4; ++t)
        for (int id : ids[t]) {
            ASSERT_GE(id, 0);
            EXPECT_TRUE(all.insert(id).second) << "id given twice: " << id;
            EXPECT_EQ(Buffer_Get(id)->Size(), t + 1);
        }
    EXPECT_EQ(Buffer_CountLive(), 800);
    // Four threads of 200 make 800 buffers, and 1024 is the first doubling of 32 that holds them.
    EXPECT_EQ(Buffer_TableCapacity(), 1024);
    Buffer_DestroyAll();
}

TEST(BufferCore, WrapBufferOfSizeZeroDoesNothing) {
    Buffer_Standard w(0, buffer_wrap, 4);
    BufferValue v = BufferValue::Real(5);
    EXPECT_EQ(w.WriteInt(buffer_u32, 1), kBufferNoRoom);
    EXPECT_EQ(w.Read(buffer_u32, v), -1);
    EXPECT_EQ(v.real, -3.0);
    // Reset because the failed Read left -3; the 5 then shows that Peek writes nothing.
    v = BufferValue::Real(5);
    w.Peek(3, buffer_u8, v);
    EXPECT_EQ(v.real, 5.0);
    w.Poke(3, buffer_u8, BufferValue::Int32(1));
    // With size 0 there is no lap to reduce by, so the position is kept as a plain number and only
    // clamped at 0.
    EXPECT_EQ(w.Seek(1, 7), 7);
    EXPECT_EQ(w.Seek(1, -20), 0);
    uint8_t out[4];
    EXPECT_EQ(w.ReadBytes(out, 1, 4), 0);
    EXPECT_EQ(w.WriteBytes(out, 1, 4), 0);
    EXPECT_EQ(w.UsedSize(), 0);
}

TEST(BufferCore, HalfDenormalRoundingCarries) {
    // The largest single below 2^-14 rounds up to the smallest normal half (the carry is not lost).
    float justBelow = std::nextafter(std::ldexp(1.0f, -14), 0.0f);
    // In steps of 2^-24 this value is just under 1024, so the ten mantissa bits round up to 1024
    // and overflow. The carry must reach the exponent field, giving 0x0400 and not 0.
    EXPECT_EQ(Buffer_FloatToHalf(justBelow), 0x0400);
    // Below half the smallest denormal half: zero.
    EXPECT_EQ(Buffer_FloatToHalf(std::ldexp(1.0f, -26)), 0x0000);
}
