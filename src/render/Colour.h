// Colour.h: conversions between the colour word (0xBBGGRR, red in the low byte) and hue, saturation and value on
// a 0 to 255 scale (a hue of 255 is a full turn), and the blend of two colours. Single precision throughout, so
// that make_colour_hsv, colour_get_hue/saturation/value and merge_colour give the same bytes everywhere.
#pragma once

#include <cstdint>

struct HSV {
    float h = 0, s = 0, v = 0;
};

// Three colour bytes stored blue, green, red.
struct ColourBytes {
    uint8_t b = 0, g = 0, r = 0;
};

void ColourBytes_Set(ColourBytes* out, uint8_t red, uint8_t green, uint8_t blue);
uint32_t ColourBytes_ToColour(const ColourBytes& bytes);
// out[0] := in[2], out[1] := in[1], out[2] := in[0].
void ColourBytes_Reverse(const uint8_t* in, uint8_t* out);
// Each byte := p (1 - t) + q t, rounded to the nearest integer with halves to even.
void ColourBytes_Blend(const uint8_t* p, const uint8_t* q, float t, uint8_t* out);

HSV Colour_RGBToHSV(const ColourBytes& bytes);
HSV Colour_ToHSV(uint32_t colour); // the top byte is ignored
HSV Colour_ClampHSV(float h, float s, float v);
ColourBytes Colour_HSVToRGB(const HSV& hsv);
uint32_t Colour_FromHSV(const HSV& hsv);
// Channel by channel c1 (1 - amount) + c2 amount, rounded half to even, its low 8 bits kept (an amount past 1
// wraps rather than clamps).
uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);
