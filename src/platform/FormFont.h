// FormFont.h: the font of the program's own dialog windows. A sans-serif face through FreeType at 9 points
// (DejaVu Sans of the fonts-dejavu-core package where it is, else the file fontconfig's fc-match names for
// "sans-serif"), antialiased; when no font file can be loaded, a built-in bitmap font of 5 x 9 pixel cells (every
// printable ASCII character its own shape, lower case with descenders; other characters drawn as '?').
//
// The face is chosen on first use and kept for the process. Text is UTF-8: a byte that does not start a valid
// sequence counts as one character U+FFFD. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A character's image: `width` x `rows` coverage bytes (0 nothing, 255 covered), rows top-down, placed `left`
// pixels right of the pen and `top` rows below the line's top; the pen then moves `advance` pixels.
struct FormGlyph {
    int advance = 0, left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;
};

// The built-in bitmap font: 95 characters from 32 to 126, 9 rows each (7 above the baseline, 2 below), bit 4 of a
// row its left pixel.
extern const uint8_t g_FormBitmapFont[95][9];

// The font file in use, empty when the bitmap font is.
const std::string& FormFont_File();
// Uses the font file at `path`, or the bitmap font when `path` is empty or cannot be loaded (false then).
bool FormFont_Use(const std::string& path);
// Uses the first of `candidates` that loads, else the file the fc-match command names for "sans-serif" (when it
// runs and that file loads), else the bitmap font (false then). The dialogs' choice, on first use, is from the usual
// places of DejaVuSans.ttf.
bool FormFont_Choose(const std::vector<std::string>& candidates);

int FormFont_LineHeight();
const FormGlyph& FormFont_Glyph(uint32_t code);
// The character at text[*at] (UTF-8), *at moved past it.
uint32_t FormFont_Next(const std::string& text, size_t* at);
// The pen's move for `code` at `x` pixels from the line's start: a tab goes to the next stop (every eight blanks'
// widths), control characters take no room.
int FormFont_Advance(uint32_t code, int x);
// The width of one line of text.
int FormFont_Width(const std::string& text);
