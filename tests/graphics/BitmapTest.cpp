// Bitmaps: BMP files read into TBitmap (header checks, padded rows, palettes, top-down files), BitmapLoader, and the
// CBitmap32 operations and stream record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Stream.h"
#include "graphics/Bitmap.h"
#include "graphics/ImageFixtures.h"

namespace {

using fixtures::Bytes;

// A stream over a copy of the bytes (the stream owns its buffer).
std::unique_ptr<CStream> StreamOf(const Bytes& bytes) {
    auto s = std::make_unique<CStream>(int64_t(bytes.size()));
    if (!bytes.empty()) s->WriteBytes(bytes.data(), int64_t(bytes.size()));
    s->SetPosition(0);
    return s;
}

std::vector<uint8_t> Row(TBitmap& b, int y) {
    uint8_t* row = nullptr;
    int32_t stride = 0;
    b.Lock(y, &row, &stride);
    return std::vector<uint8_t>(row, row + stride);
}

CBitmap32 Make(int w, int h, std::initializer_list<uint32_t> pixels) {
    std::vector<uint32_t> p(pixels);
    return CBitmap32::FromPixels(p.data(), w, h);
}

std::vector<uint32_t> PixelsOf(const CBitmap32& b) {
    return std::vector<uint32_t>(b.Pixels(), b.Pixels() + size_t(b.GetWidth()) * b.GetHeight());
}

// ---- BMP reading ----

TEST(TBitmapBmp, TwentyFourBitRowsArePaddedInTheFileAndReadTopDown) {
    // 3 pixels of 3 bytes: 9 bytes a row, padded to 12 in the file (the padding holds 0xEE).
    const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    auto s = StreamOf(fixtures::MakeBMP(3, 2, 24, rows));
    TBitmap b;
    ASSERT_TRUE(b.LoadFromStream(s.get()));
    EXPECT_EQ(b.GetFormat(), BITMAP_FORMAT_24BPP);
    EXPECT_EQ(b.GetWidth(), 3);
    EXPECT_EQ(b.GetHeight(), 2);
    EXPECT_EQ(b.GetStride(), 9);
    EXPECT_EQ(Row(b, 0), Bytes(rows.begin(), rows.begin() + 9));
    EXPECT_EQ(Row(b, 1), Bytes(rows.begin() + 9, rows.end()));
    // The working bitmap takes the first three bytes as they are (blue, green, red for BMP data), alpha 255.
    CBitmap32 c = CBitmap32::FromBitmap(&b, false, false);
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.Pixel(0, 0), 0xFF030201u);
    EXPECT_EQ(c.Pixel(2, 1), 0xFF121110u);
}

TEST(TBitmapBmp, EightBitImagesBecomeThirtyTwoBitOverTheirPalette) {
    // 3 one-byte pixels a row (padded to 4); palette entries are stored blue, green, red, 0.
    const std::vector<uint32_t> palette = {0x102030, 0x405060, 0x708090};
    auto s = StreamOf(fixtures::MakeBMP(3, 2, 8, {0, 1, 2, 2, 2, 0}, palette));
    TBitmap b;
    ASSERT_TRUE(b.LoadFromStream(s.get()));
    EXPECT_EQ(b.GetFormat(), BITMAP_FORMAT_32BPP);
    EXPECT_EQ(b.GetStride(), 12);
    EXPECT_EQ(Row(b, 0), (Bytes{0x30, 0x20, 0x10, 255, 0x60, 0x50, 0x40, 255, 0x90, 0x80, 0x70, 255}));
    EXPECT_EQ(Row(b, 1), (Bytes{0x90, 0x80, 0x70, 255, 0x90, 0x80, 0x70, 255, 0x30, 0x20, 0x10, 255}));
    // An index past the palette is opaque black.
    auto s2 = StreamOf(fixtures::MakeBMP(2, 1, 8, {1, 5}, {0x000000, 0xFFFFFF}));
    TBitmap b2;
    ASSERT_TRUE(b2.LoadFromStream(s2.get()));
    EXPECT_EQ(Row(b2, 0), (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
}

TEST(TBitmapBmp, TopDownFilesKeepTheirRowOrder) {
    const Bytes rows = fixtures::Ramp(16);
    auto s = StreamOf(fixtures::MakeBMP(2, 2, 32, rows, {}, true));
    TBitmap b;
    ASSERT_TRUE(b.LoadFromStream(s.get()));
    EXPECT_EQ(b.GetHeight(), 2);
    EXPECT_EQ(Row(b, 0), Bytes(rows.begin(), rows.begin() + 8));
    EXPECT_EQ(Row(b, 1), Bytes(rows.begin() + 8, rows.end()));
    CBitmap32 masked = CBitmap32::FromBitmapMasked(&b, false, false);
    ASSERT_TRUE(masked.IsValid());
    uint32_t first;
    std::memcpy(&first, rows.data(), 4);
    EXPECT_EQ(masked.Pixel(0, 0), first); // alpha kept
    EXPECT_EQ(CBitmap32::FromBitmap(&b, false, false).Pixel(0, 0), first | 0xFF000000u);
}

TEST(TBitmapBmp, FourBitImagesKeepTheirFormatAndDoNotConvert) {
    // 5 pixels of 4 bits: 3 bytes a row, a partial byte at the end.
    auto s = StreamOf(fixtures::MakeBMP(5, 1, 4, {0x01, 0x10, 0x10}, {0x000000, 0xFFFFFF}));
    TBitmap b;
    ASSERT_TRUE(b.LoadFromStream(s.get()));
    EXPECT_EQ(b.GetFormat(), BITMAP_FORMAT_4BPP);
    EXPECT_EQ(b.GetStride(), 3);
    EXPECT_EQ(Row(b, 0), (Bytes{0x01, 0x10, 0x10}));
    EXPECT_FALSE(CBitmap32::FromBitmap(&b, false, false).IsValid());
}

TEST(TBitmapBmp, HeadersThatDoNotFitTheDataAreRefused) {
    const Bytes good = fixtures::MakeBMP(3, 2, 24, fixtures::Ramp(18));
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int bytes;
    };
    const Case cases[] = {
        {"width 0", 18, 0, 4},
        {"negative width", 18, uint32_t(-3), 4},
        {"height 0", 22, 0, 4},
        {"height past the data", 22, 3, 4},
        {"top-down height past the data", 22, uint32_t(-3), 4},
        {"huge height", 22, 0x7FFFFFFF, 4},
        {"huge width", 18, 0x7FFFFFFF, 4},
        {"two planes", 26, 2, 2},
        {"7 bits per pixel", 28, 7, 2},
        {"run-length compressed", 30, 1, 4},
        {"pixel offset past the file", 10, 5000, 4},
        {"pixel offset inside the header", 10, 20, 4},
        {"core header", 14, 12, 4},
        {"header size past the file", 14, 0x10000, 4},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        fixtures::PutLE(bad, c.at, c.value, c.bytes);
        auto s = StreamOf(bad);
        TBitmap b;
        EXPECT_FALSE(b.LoadFromStream(s.get())) << c.what;
        EXPECT_EQ(b.GetBlock(nullptr), nullptr) << c.what;
    }
    // A width and a height whose padded-row product passes 2^63 are refused, not multiplied into an overflow.
    for (uint32_t bits : {1u, 24u, 32u}) {
        Bytes bad = good;
        fixtures::PutLE(bad, 18, 0x6A000003, 4);
        fixtures::PutLE(bad, 22, 0x6A6A6A6A, 4);
        fixtures::PutLE(bad, 28, bits, 2);
        auto s = StreamOf(bad);
        TBitmap b;
        EXPECT_FALSE(b.LoadFromStream(s.get())) << bits;
    }
    // Every truncation of the file is refused.
    for (size_t n = 2; n < good.size(); ++n) {
        auto s = StreamOf(Bytes(good.begin(), good.begin() + long(n)));
        TBitmap b;
        EXPECT_FALSE(b.LoadFromStream(s.get())) << n;
    }
}

TEST(TBitmapBmp, AStreamWithoutTheSignatureLeavesTheBitmapEmpty) {
    Bytes notBmp = fixtures::MakeBMP(3, 2, 24, fixtures::Ramp(18));
    notBmp[0] = 'P';
    TBitmap b;
    auto s = StreamOf(notBmp);
    EXPECT_FALSE(b.LoadFromStream(s.get()));
    EXPECT_EQ(b.GetBlock(nullptr), nullptr);
    CStream empty(0);
    EXPECT_FALSE(b.LoadFromStream(&empty));
    // A loaded image is freed by the next load.
    auto good = StreamOf(fixtures::MakeBMP(1, 1, 24, {1, 2, 3}));
    ASSERT_TRUE(b.LoadFromStream(good.get()));
    auto bad = StreamOf(notBmp);
    EXPECT_FALSE(b.LoadFromStream(bad.get()));
    EXPECT_EQ(b.GetBlock(nullptr), nullptr);
}

// ---- TBitmap in memory and BitmapLoader ----

TEST(TBitmapMemory, LockMakesAZeroedBlockAndCopyFromKeepsIt) {
    TBitmap b;
    EXPECT_EQ(b.GetChangeCount(), -1);
    b.SetFormat(BITMAP_FORMAT_24BPP);
    b.SetWidth(5);
    b.SetHeight(3);
    EXPECT_EQ(b.GetChangeCount(), 2);
    EXPECT_EQ(b.GetStride(), 15);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    uint8_t* pixels = b.Lock(2, &row, &stride);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(stride, 15);
    EXPECT_EQ(row, pixels + 30);
    EXPECT_EQ(Row(b, 1), Bytes(15, 0));
    row[14] = 99;
    uint32_t size = 0;
    b.GetBlock(&size);
    EXPECT_EQ(size, 15u * 3 + BITMAP_HEADER_SIZE);

    TBitmap copy;
    copy.CopyFrom(&b);
    EXPECT_EQ(copy.GetFormat(), BITMAP_FORMAT_24BPP);
    EXPECT_EQ(copy.GetWidth(), 5);
    EXPECT_EQ(copy.GetHeight(), 3);
    EXPECT_EQ(Row(copy, 2)[14], 99);
    b.Free();
    EXPECT_EQ(b.GetBlock(nullptr), nullptr);
}

TEST(TBitmapMemory, BitmapLoaderHandsOutOneFrame) {
    const Bytes pixels = fixtures::Ramp(2 * 3 * 4);
    BitmapLoader loader(pixels.data(), 2, 3);
    EXPECT_FALSE(loader.IsAnimated());
    EXPECT_EQ(loader.GetFrameCount(), 1);
    EXPECT_EQ(loader.GetFrame(1), nullptr);
    EXPECT_EQ(loader.GetFrame(-1), nullptr);
    std::unique_ptr<TBitmap> frame(loader.GetFrame(0));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetFormat(), BITMAP_FORMAT_32BPP);
    EXPECT_EQ(frame->GetWidth(), 2);
    EXPECT_EQ(frame->GetHeight(), 3);
    EXPECT_EQ(Row(*frame, 2), Bytes(pixels.begin() + 16, pixels.end()));
}

// ---- CBitmap32 ----

TEST(CBitmap32Ops, FilledBitmapsPutTheColoursRedInBits16To23) {
    CBitmap32 b = CBitmap32::CreateFilled(0, 0, 0x0000FF);
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetHeight(), 1);
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFF0000u);
    CBitmap32 c = CBitmap32::CreateFilled(3, 2, 0x123456);
    int32_t bytes = 0;
    ASSERT_NE(c.GetPixelBuffer(&bytes), nullptr);
    EXPECT_EQ(bytes, 24);
    EXPECT_EQ(c.Pixel(2, 1), 0xFF563412u);
}

TEST(CBitmap32Ops, GradientsBlendByKind) {
    // Horizontal, black to white, width 4: t = 0, 0.25, 0.5, 0.75.
    CBitmap32 h = CBitmap32::CreateGradient(4, 2, 0x000000, 0xFFFFFF, 0);
    const uint32_t expected[4] = {0, 64, 128, 191};
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y) EXPECT_EQ(h.Pixel(x, y), 0xFF000000u | expected[x] * 0x010101u) << x;
    // Vertical: red to blue over 2 rows; the colour's red lands in bits 16-23.
    CBitmap32 v = CBitmap32::CreateGradient(1, 2, 0x0000FF, 0xFF0000, 1);
    EXPECT_EQ(v.Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(v.Pixel(0, 1), 0xFF800080u);
    // Rectangle, 5 x 5: half = 2; the edge ring t = 0, the next 0.5, the centre 1.
    CBitmap32 r = CBitmap32::CreateGradient(5, 5, 0x000000, 0x0000C8, 2);
    EXPECT_EQ(r.Pixel(0, 3), 0xFF000000u);
    EXPECT_EQ(r.Pixel(1, 2), 0xFF640000u);
    EXPECT_EQ(r.Pixel(2, 2), 0xFFC80000u);
    // Mirrored horizontal, width 4: t = min(x, 3 - x) / 2.
    CBitmap32 m = CBitmap32::CreateGradient(4, 1, 0x000000, 0x000064, 4);
    EXPECT_EQ(m.Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(m.Pixel(1, 0), 0xFF320000u);
    EXPECT_EQ(m.Pixel(2, 0), 0xFF320000u);
    EXPECT_EQ(m.Pixel(3, 0), 0xFF000000u);
    // Mirrored vertical, height 1: the half height is 0, so every row takes the first colour.
    EXPECT_EQ(CBitmap32::CreateGradient(2, 1, 0x0000FF, 0xFFFFFF, 5).Pixel(1, 0), 0xFFFF0000u);
    // Ellipse, 9 x 9: corners stay the first colour, the centre is the innermost ring (k = 3 of half 4).
    CBitmap32 e = CBitmap32::CreateGradient(9, 9, 0x000000, 0x0000FF, 3);
    EXPECT_EQ(e.Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(e.Pixel(4, 4), 0xFF000000u | uint32_t(CBitmap32::Lerp(0, 0xFF, 0.75) & 0xFF) << 16);
    EXPECT_EQ(e.Pixel(4, 0), 0xFF000000u); // the outer ring, k = 0
    // Unknown kinds are black.
    EXPECT_EQ(CBitmap32::CreateGradient(2, 2, 0xFFFFFF, 0xFFFFFF, 9).Pixel(1, 1), 0xFF000000u);
}

TEST(CBitmap32Ops, RemoveBackgroundClearsTheKeyColourAndFillsEdges) {
    const uint32_t M = 0xFFFF00FF, R = 0xFFFF0000, G = 0xFF00FF00;
    // Bottom-left is magenta: every magenta pixel turns transparent and takes the colour of an opaque neighbour,
    // looked for left, right, above, below.
    CBitmap32 b = Make(3, 3,
                       {M, R, M, //
                        G, M, M, //
                        M, M, M});
    b.RemoveBackground();
    EXPECT_EQ(b.Pixel(0, 0), 0x00FF0000u); // left none, right red
    EXPECT_EQ(b.Pixel(2, 0), 0x00FF0000u); // left red
    EXPECT_EQ(b.Pixel(1, 1), 0x0000FF00u); // left green
    EXPECT_EQ(b.Pixel(2, 1), 0x00FF00FFu); // no opaque neighbour: keeps its colour
    EXPECT_EQ(b.Pixel(0, 2), 0x0000FF00u); // above green
    EXPECT_EQ(b.Pixel(1, 0), R);
}

TEST(CBitmap32Ops, SmoothEdgesTakesAlphaFromPixelsAroundTransparentOnes) {
    // One transparent pixel in the middle of opaque ones: its eight neighbours lose 32 each.
    CBitmap32 b = CBitmap32::CreateFilled(3, 3, 0xFFFFFF);
    b.Pixels()[4] = 0x00FFFFFF;
    b.SmoothEdges();
    EXPECT_EQ(b.Pixel(0, 0) >> 24, 223u);
    EXPECT_EQ(b.Pixel(1, 1) >> 24, 0u);
    // Losses add up: the pixel between two transparent ones loses twice; alpha below 32 is left alone.
    CBitmap32 c = CBitmap32::CreateFilled(5, 1, 0xFFFFFF);
    c.Pixels()[1] = 0x00FFFFFF;
    c.Pixels()[3] = 0x00FFFFFF;
    c.Pixels()[4] = 0x1FFFFFFF;
    c.SmoothEdges();
    EXPECT_EQ(c.Pixel(0, 0) >> 24, 223u);
    EXPECT_EQ(c.Pixel(2, 0) >> 24, 191u);
    EXPECT_EQ(c.Pixel(4, 0) >> 24, 31u);
}

TEST(CBitmap32Ops, SubRectChecksTheRectangle) {
    CBitmap32 b = Make(3, 2, {1, 2, 3, 4, 5, 6});
    CBitmap32 s = CBitmap32::SubRect(b, 1, 0, 2, 2);
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(PixelsOf(s), (std::vector<uint32_t>{2, 3, 5, 6}));
    EXPECT_FALSE(CBitmap32::SubRect(b, 1, 0, 3, 2).IsValid()); // one beyond the width
    EXPECT_FALSE(CBitmap32::SubRect(b, 0, 1, 1, 2).IsValid());
    EXPECT_FALSE(CBitmap32::SubRect(b, -1, 0, 1, 1).IsValid());
    EXPECT_FALSE(CBitmap32::SubRect(CBitmap32(), 0, 0, 0, 0).IsValid());
}

TEST(CBitmap32Ops, ResizeIsNearestNeighbour) {
    std::vector<uint32_t> p(16);
    for (uint32_t i = 0; i < 16; ++i) p[i] = i;
    CBitmap32 b = CBitmap32::FromPixels(p.data(), 4, 4);
    b.Resize(2, 2);
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0, 2, 8, 10}));
    b.Resize(4, 1);
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0, 0, 2, 2}));
    int32_t bytes = 0;
    b.GetPixelBuffer(&bytes);
    EXPECT_EQ(bytes, 16);
    b.Resize(0, 5); // refused
    EXPECT_EQ(b.GetWidth(), 4);
    CBitmap32 invalid;
    invalid.Resize(2, 2);
    EXPECT_FALSE(invalid.IsValid());
}

TEST(CBitmap32Ops, OpaqueBoundsAndAlpha) {
    CBitmap32 b = Make(4, 3,
                       {0, 0, 0, 0,          //
                        0, 0x01000000, 0, 0, //
                        0, 0, 0xFF000000, 0});
    const BitmapBounds r = b.GetOpaqueBounds();
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 2);
    EXPECT_EQ(r.bottom, 2);
    const BitmapBounds none = Make(4, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00FFFFFF}).GetOpaqueBounds();
    EXPECT_EQ(none.left, 3);
    EXPECT_EQ(none.top, 2);
    EXPECT_EQ(none.right, 0);
    EXPECT_EQ(none.bottom, 0);
    const BitmapBounds invalid = CBitmap32().GetOpaqueBounds();
    EXPECT_EQ(invalid.left + invalid.top + invalid.right + invalid.bottom, 0);

    b.SetAlpha(0x80);
    EXPECT_EQ(b.Pixel(0, 0), 0x80000000u);
    CBitmap32 a = CBitmap32::CreateFilled(2, 1, 0xFFFFFF);
    a.AlphaFromBrightness(Make(1, 1, {0xFF0A141E})); // (10 + 20 + 30) / 3 = 20, only over the common area
    EXPECT_EQ(a.Pixel(0, 0), 0x14FFFFFFu);
    EXPECT_EQ(a.Pixel(1, 0), 0xFFFFFFFFu);
}

TEST(CBitmap32Ops, ToTBitmapAndBackKeepsTheBytes) {
    CBitmap32 b = Make(2, 1, {0x80332211, 0x01665544});
    std::unique_ptr<TBitmap> t32(b.ToTBitmap32());
    std::unique_ptr<TBitmap> t24(b.ToTBitmap24());
    ASSERT_TRUE(t32 && t24);
    EXPECT_EQ(Row(*t24, 0), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(PixelsOf(CBitmap32::FromBitmapMasked(t32.get(), false, false)), PixelsOf(b));
    EXPECT_EQ(PixelsOf(CBitmap32::FromBitmapChoice(t24.get(), false, false, false)),
              (std::vector<uint32_t>{0xFF332211, 0xFF665544}));
    EXPECT_FALSE(CBitmap32::FromBitmapMasked(t24.get(), false, false).IsValid());
    EXPECT_EQ(CBitmap32().ToTBitmap32(), nullptr);
}

TEST(CBitmap32Stream, SavedBitmapsReadBackWhole) {
    CBitmap32 b = CBitmap32::CreateGradient(7, 5, 0x102030, 0xF0E0D0, 3);
    CStream s(0);
    b.Save(&s);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadInteger(), 540);
    EXPECT_EQ(s.ReadInteger(), 1);
    s.SetPosition(0);
    CBitmap32 back = CBitmap32::FromStream(&s);
    ASSERT_TRUE(back.IsValid());
    EXPECT_EQ(back.GetWidth(), 7);
    EXPECT_EQ(back.GetHeight(), 5);
    EXPECT_EQ(PixelsOf(back), PixelsOf(b));
    // An invalid bitmap is saved as such.
    CStream s2(0);
    CBitmap32().Save(&s2);
    s2.SetPosition(0);
    EXPECT_FALSE(CBitmap32::FromStream(&s2).IsValid());
}

TEST(CBitmap32Stream, TheUncompressedVersionAndBadRecords) {
    auto record800 = [](int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
        auto s = std::make_unique<CStream>(0);
        s->WriteInteger(800);
        s->WriteInteger(w);
        s->WriteInteger(h);
        s->WriteInteger(int32_t(pixels.size() * 4));
        s->WriteBytes(pixels.data(), int64_t(pixels.size() * 4));
        s->SetPosition(0);
        return s;
    };
    auto ok = record800(2, 1, {0x11223344, 0x55667788});
    CBitmap32 b = CBitmap32::FromStream(ok.get());
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0x11223344, 0x55667788}));
    // Fewer pixel bytes than the size declares, a negative size, an unknown version: invalid.
    EXPECT_FALSE(CBitmap32::FromStream(record800(3, 1, {1, 2}).get()).IsValid());
    EXPECT_FALSE(CBitmap32::FromStream(record800(-2, 1, {1, 2}).get()).IsValid());
    EXPECT_FALSE(CBitmap32::FromStream(record800(0x10000, 0x10000, {1}).get()).IsValid());
    CStream unknown(0);
    unknown.WriteInteger(541);
    unknown.SetPosition(0);
    EXPECT_FALSE(CBitmap32::FromStream(&unknown).IsValid());
    // A truncated record is invalid, never read past its data (the compressed block carries a zero tail, so a
    // cut inside the tail still reads the whole image); a damaged compressed block is invalid.
    CStream saved(0);
    const CBitmap32 filled = CBitmap32::CreateFilled(6, 6, 0x336699);
    filled.Save(&saved);
    const Bytes whole(saved.GetBuffer(), saved.GetBuffer() + saved.GetPosition());
    for (size_t n = 0; n < whole.size(); ++n) {
        auto s = StreamOf(Bytes(whole.begin(), whole.begin() + long(n)));
        const CBitmap32 back = CBitmap32::FromStream(s.get());
        if (n < 30) {
            EXPECT_FALSE(back.IsValid()) << n;
        }
        if (back.IsValid()) {
            EXPECT_EQ(PixelsOf(back), PixelsOf(filled)) << n;
        }
    }
    Bytes damaged = whole;
    damaged[24] ^= 0xFF; // inside the zlib data
    auto s = StreamOf(damaged);
    EXPECT_FALSE(CBitmap32::FromStream(s.get()).IsValid());
}

} // namespace
