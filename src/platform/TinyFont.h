// TinyFont.h: a 3 x 5 pixel font for the characters 32 to 126 (small letters drawn as capitals), for the built-in
// character sheet (the debug overlay's and the older runtime's default font). The dialogs have a font of their own
// (platform/FormFont.h).
#pragma once

#include <cstdint>

// 15 bits a character, rows top-down, bit 14 the top row's left pixel; entry 0 is the blank (32).
extern const uint16_t g_TinyFont3x5[95];

// Whether pixel (column, row) of a character is set; characters outside 32..126 have none.
inline bool TinyFont_Pixel(unsigned char code, int column, int row) {
    if (code < 32 || code > 126 || column < 0 || column > 2 || row < 0 || row > 4) return false;
    return (g_TinyFont3x5[code - 32] >> (14 - (row * 3 + column))) & 1u;
}
