// Tests of CStream: encodings, growth, reads past the end, hex text and zlib blocks.
#include "foundation/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string StreamTest_Bytes(const CStream& s, int64_t n) {
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), static_cast<size_t>(n));
}

TEST(Stream, IntegerAndStringEncodingAndHexText) {
    CStream s;
    s.WriteInteger(1);
    s.WriteString("abc");
    EXPECT_EQ(s.GetPosition(), 11);
    EXPECT_EQ(StreamTest_Bytes(s, 11), std::string("\x01\0\0\0\x03\0\0\0abc", 11));
    EXPECT_EQ(s.ConvertToString(), "0100000003000000616263");
    // The zero tail up to the size is storage, not written data.
    EXPECT_EQ(s.GetSize(), 16);
    EXPECT_EQ(StreamTest_Bytes(s, 16).substr(11), std::string(5, '\0'));
}

TEST(Stream, GrowsByDoubling) {
    CStream s;
    std::vector<int64_t> sizes{s.GetSize()};
    for (int i = 0; i < 5; ++i) {
        s.WriteInteger(i);
        sizes.push_back(s.GetSize());
    }
    EXPECT_EQ(sizes, (std::vector<int64_t>{0, 4, 8, 16, 16, 32}));
}

TEST(Stream, TypedValuesRoundTrip) {
    CStream s;
    s.WriteInteger(-123456);
    s.WriteInt64(-(int64_t(1) << 40));
    s.WriteReal(3.25);
    s.WriteBoolean(true);
    s.WriteBoolean(false);
    s.WriteString(nullptr); // a null string is length 0
    s.WriteString("text");
    s.SetPosition(0);
    EXPECT_EQ(s.ReadInteger(), -123456);
    EXPECT_EQ(s.ReadInt64(), -(int64_t(1) << 40));
    EXPECT_EQ(s.ReadReal(), 3.25);
    EXPECT_TRUE(s.ReadBoolean());
    EXPECT_FALSE(s.ReadBoolean());
    EXPECT_FALSE(s.ReadString().has_value());
    EXPECT_EQ(s.ReadString().value_or("<null>"), "text");
}

TEST(Stream, ReadsAtTheEndGiveZeroAndDoNotMove) {
    CStream s;
    s.WriteInteger(7);
    s.SetPosition(s.GetSize());
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.ReadInt64(), 0);
    EXPECT_EQ(s.ReadReal(), 0.0);
    EXPECT_FALSE(s.ReadString().has_value());
    char buf[4];
    EXPECT_EQ(s.ReadBuffer(buf, 4), 0);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    // A negative position reads nothing either.
    s.SetPosition(-4);
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.GetPosition(), -4);
    EXPECT_EQ(s.WriteInteger(1), 0);
}

TEST(Stream, ValueRunningPastTheEndTakesTheBytesThere) {
    uint8_t data[] = {0x34, 0x12};
    CStream s;
    s.Attach(data, 2);
    EXPECT_EQ(s.ReadInteger(), 0x1234);
    EXPECT_EQ(s.GetPosition(), 2);
}

TEST(Stream, LengthsFromTheDataAreNotTrusted) {
    // A string claiming 1,000,000 bytes with 3 there, and a negative one.
    uint8_t big[] = {0x40, 0x42, 0x0F, 0x00, 'x', 'y', 'z'};
    CStream s;
    s.Attach(big, sizeof big);
    EXPECT_EQ(s.ReadString().value_or("<null>"), "xyz");
    uint8_t neg[] = {0xFF, 0xFF, 0xFF, 0xFF, 'x'};
    s.Attach(neg, sizeof neg);
    EXPECT_FALSE(s.ReadString().has_value());

    s.Attach(big, sizeof big);
    std::unique_ptr<CStream> sub = s.ReadStream();
    EXPECT_EQ(sub->GetSize(), 3);
    EXPECT_EQ(s.GetPosition(), 7);
    EXPECT_EQ(StreamTest_Bytes(*sub, 3), "xyz");
}

TEST(Stream, SubStreamsAndBlocks) {
    CStream s;
    s.WriteInteger(2);
    s.WriteBytes("ab", 2);
    s.WriteInteger(3);
    s.WriteBytes("cde", 3);
    s.WriteInteger(42);
    s.SetPosition(0);
    std::unique_ptr<CStream> sub = s.ReadStream();
    EXPECT_EQ(sub->GetSize(), 2);
    EXPECT_EQ(sub->GetPosition(), 0);
    EXPECT_EQ(StreamTest_Bytes(*sub, 2), "ab");
    s.SkipBlock();
    EXPECT_EQ(s.ReadInteger(), 42);

    // Length 0: a copy of the whole stream, and the source moves to its end.
    CStream z;
    z.WriteInteger(0);
    z.WriteInteger(99);
    z.SetPosition(0);
    std::unique_ptr<CStream> whole = z.ReadStream();
    EXPECT_EQ(whole->GetSize(), z.GetSize());
    EXPECT_EQ(z.GetPosition(), z.GetSize());
}

TEST(Stream, BorrowedViewsAndWrites) {
    CStream src;
    src.WriteBytes("0123456789", 10);
    src.SetPosition(2);
    CStream view;
    view.InitFromStream(&src, 3, true);
    EXPECT_EQ(view.GetBuffer(), src.GetBuffer() + 2);
    EXPECT_EQ(view.GetSize(), 3);
    EXPECT_EQ(src.GetPosition(), 5);
    // Writing past a borrowed buffer moves the view onto its own copy; the source is intact.
    view.SetPosition(3);
    EXPECT_EQ(view.WriteBytes("X", 1), 1);
    EXPECT_NE(view.GetBuffer(), src.GetBuffer() + 2);
    EXPECT_EQ(StreamTest_Bytes(view, 4), "234X");
    EXPECT_EQ(StreamTest_Bytes(src, 10), "0123456789");
    // A view never reaches past the source's end.
    src.SetPosition(8);
    view.InitFromStream(&src, 100, true);
    EXPECT_EQ(view.GetSize(), 2);
}

TEST(Stream, HexTextParsing) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"0aFfzz", std::string("\x0A\xFF", 2)},
        {"ABC", std::string("\xAB", 1)}, // an incomplete pair ends the run
        {"0g12", std::string()},         // a bad character in the first pair
        {"00ff00", std::string("\0\xFF\0", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CStream s(8);
        s.ConvertFromString(c.text);
        EXPECT_EQ(s.GetSize(), static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(s.GetPosition(), 0);
        if (!c.bytes.empty()) {
            EXPECT_EQ(StreamTest_Bytes(s, s.GetSize()), c.bytes);
        }
    }
    CStream keep;
    keep.WriteInteger(5);
    keep.ConvertFromString("");
    EXPECT_EQ(keep.GetSize(), 4);
    EXPECT_EQ(CStream().ConvertToString(), "");
    // Round trip through the text form.
    CStream a;
    for (int i = 0; i < 256; ++i) {
        uint8_t b = static_cast<uint8_t>(i);
        a.WriteBytes(&b, 1);
    }
    CStream b;
    b.ConvertFromString(a.ConvertToString().c_str());
    ASSERT_EQ(b.GetSize(), 256);
    EXPECT_EQ(std::memcmp(a.GetBuffer(), b.GetBuffer(), 256), 0);
}

// A source of mixed bytes big enough to span several 16 KiB zlib pieces.
void StreamTest_Fill(CStream& src, int count) {
    uint32_t x = 12345;
    for (int i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        src.WriteInteger(static_cast<int32_t>(i % 7 == 0 ? (x >> 8) : i));
    }
}

TEST(Stream, CompressedBlocksRoundTripWithTheSourcesZeroTail) {
    for (int count : {0, 1, 5, 20000}) {
        SCOPED_TRACE(count);
        CStream src;
        StreamTest_Fill(src, count);
        CStream packed;
        packed.WriteInteger(77);
        EXPECT_GT(packed.WriteCompressed(&src), 4);
        packed.WriteInteger(88);
        EXPECT_EQ(src.GetPosition(), static_cast<int64_t>(count) * 4); // restored

        packed.SetPosition(0);
        EXPECT_EQ(packed.ReadInteger(), 77);
        std::unique_ptr<CStream> out = packed.ZDecompressStream();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetPosition(), 0);
        // The whole storage of the source comes back, zero tail included.
        ASSERT_GE(out->GetSize(), src.GetSize());
        if (src.GetSize() > 0) {
            EXPECT_EQ(std::memcmp(out->GetBuffer(), src.GetBuffer(), static_cast<size_t>(src.GetSize())), 0);
        }
        EXPECT_EQ(packed.ReadInteger(), 88);
    }
}

TEST(Stream, CorruptOrTruncatedBlocksFail) {
    CStream src;
    StreamTest_Fill(src, 5000);
    CStream good;
    good.WriteCompressed(&src);
    const int64_t blockSize = good.GetPosition();

    // Truncated: the length says more than the stream holds.
    {
        CStream t;
        t.WriteBytes(good.GetBuffer(), blockSize / 2);
        t.SetPosition(0);
        EXPECT_EQ(t.ZDecompressStream(), nullptr);
    }
    // Truncated: the length itself is cut to what is there.
    {
        CStream t;
        t.WriteBytes(good.GetBuffer(), blockSize);
        int32_t shorter = 20;
        std::memcpy(t.GetBuffer(), &shorter, 4);
        t.SetPosition(0);
        EXPECT_EQ(t.ZDecompressStream(), nullptr);
    }
    // Corrupt: bytes changed in the middle of the zlib data.
    {
        CStream t;
        t.WriteBytes(good.GetBuffer(), blockSize);
        for (int64_t i = 20; i < 60; ++i) t.GetBuffer()[i] ^= 0x5A;
        t.SetPosition(0);
        EXPECT_EQ(t.ZDecompressStream(), nullptr);
    }
    // Not zlib at all, a negative length, and an empty stream.
    {
        CStream t;
        t.WriteInteger(8);
        t.WriteBytes("garbage!", 8);
        t.SetPosition(0);
        EXPECT_EQ(t.ZDecompressStream(), nullptr);
        CStream n;
        n.WriteInteger(-5);
        n.SetPosition(0);
        EXPECT_EQ(n.ZDecompressStream(), nullptr);
        CStream e;
        EXPECT_EQ(e.ZDecompressStream(), nullptr);
    }
}

// Random bytes read as any mix of values: nothing is read outside the buffer (the sanitizer
// build checks every access) and every length is cut to what is there.
TEST(Stream, RandomBytesNeverReadOutsideTheStream) {
    std::mt19937 rng(99);
    for (int iter = 0; iter < 2000; ++iter) {
        std::vector<uint8_t> bytes(rng() % 64);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng() % 24);
        CStream s;
        s.Attach(bytes.empty() ? nullptr : bytes.data(), static_cast<int64_t>(bytes.size()));
        for (int step = 0; step < 8 && s.GetPosition() < s.GetSize(); ++step) {
            int64_t before = s.GetPosition();
            int64_t remaining = s.GetSize() - before;
            switch (rng() % 5) {
            case 0:
                if (std::optional<std::string> t = s.ReadString()) {
                    EXPECT_LE(static_cast<int64_t>(t->size()), remaining);
                }
                break;
            case 1: {
                std::unique_ptr<CStream> sub = s.ReadStream();
                EXPECT_LE(sub->GetSize(), std::max<int64_t>(remaining, s.GetSize()));
                break;
            }
            case 2: s.ReadInt64(); break;
            case 3: s.ZDecompressStream(); break;
            default: s.ReadReal(); break;
            }
            EXPECT_LE(s.GetPosition(), s.GetSize());
            EXPECT_GE(s.GetPosition(), before);
        }
    }
}

TEST(Stream, SeekOrigins) {
    CStream s(10);
    EXPECT_EQ(s.Seek(4, 0), 4);
    EXPECT_EQ(s.Seek(3, 1), 7);
    EXPECT_EQ(s.Seek(-2, 2), 8);
    EXPECT_EQ(s.Seek(1, 9), 8);
}

} // namespace
