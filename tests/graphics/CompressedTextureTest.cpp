// Compressed texture blocks: ETC1 individual and differential blocks, PVRTC colour unpacking, interpolation and the
// modulation modes of both bit rates, twiddled block order, Morton codes and the legacy PVR header.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "graphics/CompressedTexture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using RGBA = std::array<int, 4>;

RGBA At(const Bytes& pixels, int width, int x, int y) {
    const uint8_t* p = pixels.data() + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// ---- ETC1 ----

Bytes Block(uint8_t r, uint8_t g, uint8_t b, uint8_t control, uint16_t msb, uint16_t lsb) {
    return {r, g, b, control, uint8_t(msb >> 8), uint8_t(msb), uint8_t(lsb >> 8), uint8_t(lsb)};
}

TEST(Etc1, IndividualModeSideBySideHalves) {
    // Base colours 0x8 and (0x2, 0x4, 0x6), each x 17; tables 0 (left half) and 7 (right half); no flip.
    struct Case {
        uint16_t msb, lsb;
        RGBA left, right; // pixel (0, 0) and pixel (3, 3)
    };
    const Case cases[] = {
        {0x0000, 0xFFFF, {144, 144, 144, 255}, {217, 251, 255, 255}}, // index 1: +8 / +183, clamped
        {0xFFFF, 0x0000, {134, 134, 134, 255}, {0, 21, 55, 255}},     // index 2: -2 / -47, clamped
        {0xFFFF, 0xFFFF, {128, 128, 128, 255}, {0, 0, 0, 255}},       // index 3: -8 / -183
        {0x0000, 0x0000, {138, 138, 138, 255}, {81, 115, 149, 255}},  // index 0: +2 / +47
    };
    for (const Case& c : cases) {
        const Bytes data = Block(0x82, 0x84, 0x86, 7 << 2, c.msb, c.lsb);
        Bytes out(64);
        EXPECT_EQ(ETC1_Decompress(data.data(), data.size(), 4, 4, out.data()), 8u);
        EXPECT_EQ(At(out, 4, 0, 0), c.left);
        EXPECT_EQ(At(out, 4, 1, 3), c.left);
        EXPECT_EQ(At(out, 4, 3, 3), c.right);
        EXPECT_EQ(At(out, 4, 2, 0), c.right);
    }
    // Pixels are numbered down the columns: bit 6 is pixel (1, 2).
    const Bytes one = Block(0x82, 0x84, 0x86, 7 << 2, 1 << 6, 0);
    Bytes out(64);
    ETC1_Decompress(one.data(), one.size(), 4, 4, out.data());
    EXPECT_EQ(At(out, 4, 1, 2), (RGBA{134, 134, 134, 255}));
    EXPECT_EQ(At(out, 4, 2, 1), (RGBA{81, 115, 149, 255}));
}

TEST(Etc1, DifferentialModeStackedHalves) {
    // Red 16 with delta -1, green 31 with delta 0, blue 0 with delta 3; flip: top and bottom halves; table 0.
    const Bytes data = Block(16 << 3 | 7, 31 << 3, 3, 0x03, 0, 0);
    std::vector<uint32_t> words(16);
    EXPECT_EQ(ETC1_DecodeBlocks(data.data(), data.size(), 4, 4, words.data()), 8u);
    // Words: alpha on top, red in bits 16-23; top half (132, 255, 0) + 2, bottom (123, 255, 24) + 2.
    EXPECT_EQ(words[0], 0xFF86FF02u);
    EXPECT_EQ(words[1 * 4 + 3], 0xFF86FF02u);
    EXPECT_EQ(words[2 * 4 + 0], 0xFF7DFF1Au);
    EXPECT_EQ(words[3 * 4 + 3], 0xFF7DFF1Au);
}

TEST(Etc1, SmallImagesBlockOrderAndShortData) {
    // A 2 x 2 image goes through a 4 x 4 temporary and reads one whole block.
    const Bytes red = Block(0xF0, 0x00, 0x00, 0, 0, 0); // left half 0xF, right half 0x0
    Bytes small(16);
    EXPECT_EQ(ETC1_Decompress(red.data(), red.size(), 2, 2, small.data()), 8u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(At(small, 2, x, y), (RGBA{255, 2, 2, 255}));
    // Blocks are in row-major order: an 8 x 4 image holds the left block, then the right one.
    Bytes two = Block(0x00, 0xFF, 0x00, 0, 0, 0);
    const Bytes blue = Block(0x00, 0x00, 0xFF, 0, 0, 0);
    two.insert(two.end(), blue.begin(), blue.end());
    Bytes wide(8 * 4 * 4);
    EXPECT_EQ(ETC1_Decompress(two.data(), two.size(), 8, 4, wide.data()), 16u);
    EXPECT_EQ(At(wide, 8, 1, 3), (RGBA{2, 255, 2, 255}));
    EXPECT_EQ(At(wide, 8, 5, 0), (RGBA{2, 2, 255, 255}));
    // Too little data, or a bad size: nothing decoded.
    EXPECT_EQ(ETC1_Decompress(two.data(), 15, 8, 4, wide.data()), 0u);
    EXPECT_EQ(ETC1_Decompress(two.data(), two.size(), 0, 4, wide.data()), 0u);
    EXPECT_EQ(ETC1_DecodeBlocks(two.data(), two.size(), 6, 4, nullptr), 0u);
}

// ---- PVRTC ----

constexpr uint32_t kBlackWhite = 0xFFFF8000u; // colour A opaque black, colour B opaque white
constexpr uint32_t kRed = 0xFC00FC00u;        // A and B opaque red

Bytes Blocks(int count, uint32_t modulation, uint32_t colour) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        for (uint32_t word : {modulation, colour})
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(word >> (8 * k)));
    return out;
}

TEST(Pvrtc, TheSmallestFourBitImageReadsTwoByTwoBlocks) {
    const Bytes data = Blocks(4, 0x12345678, kRed);
    EXPECT_EQ(PVRTC_DataSize(false, 4, 4), 32u);
    Bytes out(4 * 4 * 4);
    EXPECT_EQ(PVRTC_Decompress(data.data(), data.size(), false, 4, 4, out.data()), 32u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(At(out, 4, x, y), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(PVRTC_Decompress(data.data(), 31, false, 4, 4, out.data()), 0u);
    EXPECT_EQ(PVRTC_Decompress(data.data(), data.size(), false, 0, 4, out.data()), 0u);
    // Twelve pixels across are three blocks, which twiddled order cannot hold.
    Bytes wide(12 * 4 * 4);
    EXPECT_EQ(PVRTC_Decompress(Blocks(6, 0, kRed).data(), 48, false, 12, 4, wide.data()), 0u);
}

TEST(Pvrtc, FourBitModulationWeights) {
    struct Case {
        uint32_t modulation, colour;
        RGBA pixel;
    };
    const Case cases[] = {
        {0x00000000, kBlackWhite, {0, 0, 0, 255}},
        {0x55555555, kBlackWhite, {95, 95, 95, 255}},    // 3 eighths of white
        {0xAAAAAAAA, kBlackWhite, {159, 159, 159, 255}}, // 5 eighths
        {0xFFFFFFFF, kBlackWhite, {255, 255, 255, 255}},
        {0x55555555, kBlackWhite | 1, {127, 127, 127, 255}}, // punch-through: 4 eighths
        {0xAAAAAAAA, kBlackWhite | 1, {127, 127, 127, 0}},   // punch-through 2: transparent
        {0x00000000, 0x7F007F00, {255, 0, 0, 238}},          // translucent red, alpha 7 of 3 bits
    };
    for (const Case& c : cases) {
        const Bytes data = Blocks(4, c.modulation, c.colour);
        Bytes out(8 * 8 * 4);
        ASSERT_EQ(PVRTC_Decompress(data.data(), data.size(), false, 8, 8, out.data()), 32u);
        EXPECT_EQ(At(out, 8, 0, 0), c.pixel) << std::hex << c.modulation << " " << c.colour;
        EXPECT_EQ(At(out, 8, 5, 7), c.pixel) << std::hex << c.modulation << " " << c.colour;
    }
}

TEST(Pvrtc, ColoursBlendBetweenBlockCentresAndWrapOrClamp) {
    // 8 x 8, 2 x 2 blocks in twiddled order: (0, 0), (0, 1), (1, 0), (1, 1) for x, y. Only block (0, 0) is red.
    Bytes data = Blocks(4, 0, 0x80008000u); // opaque black
    const Bytes red = Blocks(1, 0, kRed);
    std::copy(red.begin(), red.end(), data.begin());
    Bytes wrapped(8 * 8 * 4), clamped(8 * 8 * 4);
    ASSERT_EQ(PVRTC_DecompressImage(data.data(), data.size(), false, 8, 8, true, wrapped.data()), 32u);
    ASSERT_EQ(PVRTC_DecompressImage(data.data(), data.size(), false, 8, 8, false, clamped.data()), 32u);
    EXPECT_EQ(At(wrapped, 8, 2, 2), (RGBA{255, 0, 0, 255})); // the block's centre
    EXPECT_EQ(At(wrapped, 8, 4, 2), (RGBA{127, 0, 0, 255})); // half way to block (1, 0)
    EXPECT_EQ(At(wrapped, 8, 6, 6), (RGBA{0, 0, 0, 255}));
    // Pixel (0, 0) lies a quarter of the way into block (0, 0) from the wrapped neighbours, which are black...
    EXPECT_EQ(At(wrapped, 8, 0, 0), (RGBA{63, 0, 0, 255}));
    // ...while clamped, every neighbour beyond the edge is block (0, 0) itself.
    EXPECT_EQ(At(clamped, 8, 0, 0), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(At(clamped, 8, 7, 7), (RGBA{0, 0, 0, 255}));
    // Block (1, 0) is the third in twiddled order.
    Bytes third = Blocks(4, 0, 0x80008000u);
    std::copy(red.begin(), red.end(), third.begin() + 16);
    ASSERT_EQ(PVRTC_Decompress(third.data(), third.size(), false, 8, 8, wrapped.data()), 32u);
    EXPECT_EQ(At(wrapped, 8, 6, 2), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(At(wrapped, 8, 2, 6), (RGBA{0, 0, 0, 255}));
}

TEST(Pvrtc, TwoBitDirectAndInterpolatedModulation) {
    // 16 x 8: 2 x 2 blocks of 8 x 4, every block the same, colour A black and B white.
    Bytes out(16 * 8 * 4);
    const Bytes direct = Blocks(4, 0x00000001, kBlackWhite); // one bit a pixel: only local (0, 0) is B
    ASSERT_EQ(PVRTC_Decompress(direct.data(), direct.size(), true, 16, 8, out.data()), 32u);
    EXPECT_EQ(At(out, 16, 0, 0), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(At(out, 16, 1, 0), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(At(out, 16, 8, 4), (RGBA{255, 255, 255, 255}));
    // Interpolated: stored values on the checkerboard; local (0, 0) and (1, 1) hold 3 (weight 8), the rest 0.
    struct Case {
        const char* mode;
        uint32_t modulation;
        int at10, at21; // grey of local pixels (1, 0) and (2, 1)
    };
    const Case cases[] = {
        {"both", 0x00000302, 127, 63},        // (8 + 0 + 8 + 0 + 2) / 4 = 4; (8 + 0 + 0 + 0 + 2) / 4 = 2
        {"horizontal", 0x00000303, 127, 127}, // (8 + 0 + 1) / 2 = 4 both
        {"vertical", 0x00100303, 127, 0},     // (0 + 8 + 1) / 2 = 4; (0 + 0 + 1) / 2 = 0
    };
    for (const Case& c : cases) {
        const Bytes data = Blocks(4, c.modulation, kBlackWhite | 1);
        ASSERT_EQ(PVRTC_Decompress(data.data(), data.size(), true, 16, 8, out.data()), 32u);
        EXPECT_EQ(At(out, 16, 0, 0), (RGBA{255, 255, 255, 255})) << c.mode;
        EXPECT_EQ(At(out, 16, 1, 0), (RGBA{c.at10, c.at10, c.at10, 255})) << c.mode;
        EXPECT_EQ(At(out, 16, 2, 1), (RGBA{c.at21, c.at21, c.at21, 255})) << c.mode;
        EXPECT_EQ(At(out, 16, 2, 0), (RGBA{0, 0, 0, 255})) << c.mode; // a stored 0
    }
}

// ---- indices and headers ----

TEST(TextureIndices, TwiddleAndMortonCodes) {
    EXPECT_EQ(Texture_TwiddleIndex(2, 2, 1, 1), 3u);
    EXPECT_EQ(Texture_TwiddleIndex(4, 2, 3, 1), 7u); // the high bit of y above the interleaved bits
    EXPECT_EQ(Texture_TwiddleIndex(2, 4, 1, 3), 7u);
    EXPECT_EQ(Texture_TwiddleIndex(2, 2, 0, 1), 2u);
    EXPECT_EQ(Texture_TwiddleIndex(8, 8, 5, 6), 0b111001u);
    uint32_t code = 0;
    Morton_Interleave(&code, 6, 5);
    EXPECT_EQ(code, Texture_TwiddleIndex(8, 8, 5, 6));
    for (uint32_t c : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        uint16_t x = 0, y = 0;
        Morton_Deinterleave(&x, &y, c);
        uint32_t back = 0;
        Morton_Interleave(&back, x, y);
        EXPECT_EQ(back, c);
    }
    EXPECT_FALSE(Math_IsPowerOfTwo(0));
    EXPECT_TRUE(Math_IsPowerOfTwo(1));
    EXPECT_FALSE(Math_IsPowerOfTwo(6));
    EXPECT_TRUE(Math_IsPowerOfTwo(0x80000000u));
}

TEST(TextureIndices, CopyingTwiddledAndPlainTilesTheSource) {
    const uint16_t source[4] = {10, 11, 12, 13}; // 2 x 2
    uint16_t plain[8] = {};
    Texture_CopyTwiddled(plain, 4, 2, source, 2, 2, 2, false);
    EXPECT_EQ(std::vector<uint16_t>(plain, plain + 8), (std::vector<uint16_t>{10, 11, 10, 11, 12, 13, 12, 13}));
    // Twiddled 4 x 4 from a twiddled 2 x 2: element i takes the source element of its position modulo 2.
    uint16_t twiddled[16] = {};
    Texture_CopyTwiddled(twiddled, 4, 4, source, 2, 2, 2, true);
    for (uint32_t i = 0; i < 16; ++i) {
        uint16_t x, y;
        Morton_Deinterleave(&x, &y, i);
        uint32_t s;
        Morton_Interleave(&s, x % 2, y % 2);
        EXPECT_EQ(twiddled[i], source[s]) << i;
    }
}

TEST(TextureIndices, LegacyHeaderSumsTheLevels) {
    auto field = [](const std::vector<uint8_t>& b, int i) {
        return uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
               uint32_t(b[4 * i + 3]) << 24;
    };
    // 8 x 8 at 4 bits with a minimum of 8 x 8: levels 8, 4, 2, 1 each count as 8 x 8 (32 bytes).
    const std::vector<uint8_t> mips = PVRTextureHeader_Create(8, 8, 8, 8, 4, true);
    ASSERT_EQ(mips.size(), 52u + 128u);
    EXPECT_EQ(field(mips, 0), 52u);
    EXPECT_EQ(field(mips, 1), 8u);
    EXPECT_EQ(field(mips, 2), 8u);
    EXPECT_EQ(field(mips, 3), 0u);
    EXPECT_EQ(field(mips, 5), 128u);
    EXPECT_EQ(field(mips, 6), 4u);
    EXPECT_EQ(field(mips, 11), 0x21525650u);
    EXPECT_EQ(field(mips, 12), 1u);
    const std::vector<uint8_t> one = PVRTextureHeader_Create(16, 4, 8, 8, 2, false);
    EXPECT_EQ(field(one, 5), 16u * 8u * 2u / 8u);
    EXPECT_EQ(field(one, 1), 4u);
    EXPECT_EQ(field(one, 2), 16u);
    // 4 x 2 at 32 bits with mip-maps: 4 x 2, 2 x 1, 1 x 1.
    EXPECT_EQ(field(PVRTextureHeader_Create(4, 2, 1, 1, 32, true), 5), (8u + 2u + 1u) * 4u);
}

} // namespace
