// Colour.cpp: colour word <-> HSV conversions and colour blends.
#include "render/Colour.h"

#include <cmath>

namespace {

// Not a number (a hue, an amount or a channel from a script's NaN) counts as 0 throughout.
float Clamp255(float x) { return x >= 255.0f ? 255.0f : (x > 0.0f ? x : 0.0f); }

// Scales 0..1 to a byte, rounding halves up: 0.5 gives 127.5 + 0.5 = 128. The limits are tested
// before the cast, as converting an out-of-range float to a byte is undefined.
uint8_t ChannelByte(float x) {
    const float b = std::trunc(x * 255.0f + 0.5f);
    return b >= 255.0f ? 255 : (b > 0.0f ? uint8_t(b) : 0);
}

// Nearest integer, halves to even (the current rounding mode of the FPU is round-to-nearest-even); 0 for what no
// 64-bit integer holds (an infinity, not a number).
int64_t RoundEven(float x) { return std::fabs(x) < 9.0e18f ? int64_t(std::nearbyint(x)) : 0; }

} // namespace

void ColourBytes_Set(ColourBytes* out, uint8_t red, uint8_t green, uint8_t blue) {
    out->r = red;
    out->g = green;
    out->b = blue;
}

uint32_t ColourBytes_ToColour(const ColourBytes& c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16; }

void ColourBytes_Reverse(const uint8_t* in, uint8_t* out) {
    // All three bytes are read before the first write, so in and out may be the same buffer.
    const uint8_t a = in[0], b = in[1], c = in[2];
    out[0] = c;
    out[1] = b;
    out[2] = a;
}

// For example 10 and 20 at t = 0.25 give 12.5, which rounds to the even 12.
void ColourBytes_Blend(const uint8_t* p, const uint8_t* q, float t, uint8_t* out) {
    for (int i = 0; i < 3; ++i) out[i] = uint8_t(RoundEven(float(p[i]) * (1.0f - t) + float(q[i]) * t));
}

// Works the hue out in degrees from the largest channel, then scales it to 255: pure green is 120
// degrees, so 85.
HSV Colour_RGBToHSV(const ColourBytes& c) {
    const float r = float(c.r) / 255.0f, g = float(c.g) / 255.0f, b = float(c.b) / 255.0f;
    const float mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
    const float delta = mx - mn;
    float h = 0, s = 0;
    // Black would divide by a zero maximum, and a grey by a zero delta below; both keep hue 0.
    if (mx != 0.0f) {
        s = delta / mx;
        if (s != 0.0f) {
            // Exact comparison holds because mx is a copy of one of the channels.
            if (r == mx)
                h = (g - b) * 60.0f / delta;
            else if (g == mx)
                h = (b - r) * 60.0f / delta + 120.0f;
            else
                h = (r - g) * 60.0f / delta + 240.0f;
            // Reds leaning to blue come out negative: magenta gives -60, so 300 degrees and a
            // stored hue of 212.5.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return HSV{Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(mx * 255.0f)};
}

HSV Colour_ToHSV(uint32_t colour) {
    ColourBytes c;
    ColourBytes_Set(&c, uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
    return Colour_RGBToHSV(c);
}

HSV Colour_ClampHSV(float h, float s, float v) { return HSV{Clamp255(h), Clamp255(s), Clamp255(v)}; }

// Splits the hue into six sectors of 60 degrees and mixes the channels within one. Hue 85 at full
// saturation and value is 120 degrees, sector 2 with f = 0, so p and t are 0 and the result is
// pure green.
ColourBytes Colour_HSVToRGB(const HSV& hsv) {
    float H = hsv.h * 360.0f / 255.0f;
    // A full turn is the same red as 0; without this it would land in a seventh sector.
    if (H == 360.0f) H = 0.0f;
    const float S = hsv.s / 255.0f, V = hsv.v / 255.0f;
    float r, g, b;
    if (S == 0.0f) {
        r = g = b = V;
    } else {
        H /= 60.0f;
        const int i = int(H);
        const float f = H - float(i);
        const float p = (1.0f - S) * V, q = (1.0f - f * S) * V, t = (1.0f - (1.0f - f) * S) * V;
        switch (i) {
        case 0: r = V, g = t, b = p; break;
        case 1: r = q, g = V, b = p; break;
        case 2: r = p, g = V, b = t; break;
        case 3: r = p, g = q, b = V; break;
        case 4: r = t, g = p, b = V; break;
        default: r = V, g = p, b = q; break;
        }
    }
    ColourBytes out;
    ColourBytes_Set(&out, ChannelByte(r), ChannelByte(g), ChannelByte(b));
    return out;
}

uint32_t Colour_FromHSV(const HSV& hsv) { return ColourBytes_ToColour(Colour_HSVToRGB(hsv)); }

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float c = float((colour1 >> shift) & 0xff) * (1.0f - amount) + float((colour2 >> shift) & 0xff) * amount;
        // An amount of 2 from 0 to 200 gives 400, kept as 144. The mask also stops a channel from
        // spilling into its neighbour; the top byte stays 0.
        out |= (uint32_t(RoundEven(c)) & 0xffu) << shift;
    }
    return out;
}
