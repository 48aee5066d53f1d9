// Colour conversions: HSV of known colours, make_colour_hsv's clamping and wrap, round trips over the colour cube,
// and merge_colour's rounding and wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "render/Colour.h"

namespace {

TEST(Colour, HueSaturationValueOfKnownColours) {
    struct Case {
        uint32_t colour;
        float h, s, v;
    } cases[] = {
        {0x0000FF, 0, 255, 255},                  // red
        {0x00FF00, 120.0f * 255 / 360, 255, 255}, // green: 85
        {0xFF0000, 240.0f * 255 / 360, 255, 255}, // blue: 170
        {0x808080, 0, 0, 128},                    // grey: no hue, no saturation
        {0x000000, 0, 0, 0},
        {0xFFFFFF, 0, 0, 255},
        {0xAB0000FF, 0, 255, 255}, // the top byte is ignored
        {0xFF00FF, 300.0f * 255 / 360, 255, 255},
    };
    for (const Case& c : cases) {
        const HSV hsv = Colour_ToHSV(c.colour);
        EXPECT_NEAR(hsv.h, c.h, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.s, c.s, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.v, c.v, 1e-3) << std::hex << c.colour;
    }
    EXPECT_FLOAT_EQ(Colour_ToHSV(0x00FF00).h, 85.0f);
}

TEST(Colour, MakeColourHSVClampsAndWraps) {
    // A hue of 255 is a full turn: pure red.
    EXPECT_EQ(Colour_FromHSV(Colour_ClampHSV(255, 255, 255)), 0x0000FFu);
    EXPECT_EQ(Colour_FromHSV(Colour_ClampHSV(-40, 300, 1000)), 0x0000FFu);
    EXPECT_EQ(Colour_FromHSV(Colour_ClampHSV(85, 255, 255)), 0x00FF00u);
    EXPECT_EQ(Colour_FromHSV(Colour_ClampHSV(10, -5, 100)), 0x646464u); // no saturation: grey of the value
    const HSV c = Colour_ClampHSV(-1, 256, 12.5f);
    EXPECT_EQ(c.h, 0.0f);
    EXPECT_EQ(c.s, 255.0f);
    EXPECT_EQ(c.v, 12.5f);
}

// Every colour of a lattice over the cube comes back within one step per channel (the rounding of hue to bytes);
// the pure and grey colours come back exactly.
TEST(Colour, RoundTripsOverTheColourCube) {
    int exact = 0, total = 0;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 5) {
                const uint32_t colour = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
                const uint32_t back = Colour_FromHSV(Colour_ToHSV(colour));
                for (int shift = 0; shift <= 16; shift += 8)
                    ASSERT_LE(std::abs(int((colour >> shift) & 0xff) - int((back >> shift) & 0xff)), 1)
                        << std::hex << colour << " came back as " << back;
                exact += back == colour;
                ++total;
            }
    EXPECT_GT(exact, total * 9 / 10);
    for (uint32_t colour : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0xFFFF00u, 0x00FFFFu, 0xFF00FFu, 0u, 0xFFFFFFu, 0x7F7F7Fu})
        EXPECT_EQ(Colour_FromHSV(Colour_ToHSV(colour)), colour) << std::hex << colour;
}

TEST(Colour, MergeRoundsHalvesToEvenAndWraps) {
    EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, 0.5f), 0x000080u); // 127.5 -> 128
    EXPECT_EQ(Colour_Merge(0x000000, 0x000001, 0.5f), 0x000000u); // 0.5 -> 0
    EXPECT_EQ(Colour_Merge(0x000000, 0x000003, 0.5f), 0x000002u); // 1.5 -> 2
    EXPECT_EQ(Colour_Merge(0x102030, 0x405060, 0.0f), 0x102030u);
    EXPECT_EQ(Colour_Merge(0x102030, 0x405060, 1.0f), 0x405060u);
    EXPECT_EQ(Colour_Merge(0x000000, 0x0000C8, 2.0f), 0x000090u);     // 400 wraps to 144
    EXPECT_EQ(Colour_Merge(0xFF000000, 0xFF000000, 0.5f), 0x000000u); // the top byte is dropped
}

TEST(Colour, ByteTriples) {
    const uint8_t in[3] = {1, 2, 3};
    uint8_t out[3];
    ColourBytes_Reverse(in, out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 1);
    const uint8_t p[3] = {0, 0, 10}, q[3] = {1, 3, 20};
    ColourBytes_Blend(p, q, 0.5f, out);
    EXPECT_EQ(out[0], 0); // 0.5 -> 0
    EXPECT_EQ(out[1], 2); // 1.5 -> 2
    EXPECT_EQ(out[2], 15);
    ColourBytes c;
    ColourBytes_Set(&c, 0x11, 0x22, 0x33);
    EXPECT_EQ(ColourBytes_ToColour(c), 0x332211u);
}

} // namespace
