// FontFace.h: font files through FreeType: a face opened from a file held in memory at a point size (96 x 96 dpi,
// the Unicode character map), its metrics in whole pixels, glyph records and glyph images as 8-bit coverage, and
// glyph sheets (a range of characters packed into one image with their records) for the default font and the
// game-file tool.
//
// Pixel values come from FreeType's 26.6 fixed-point values as (v + 63) >> 6 (rounded up). A glyph's record:
// width = the glyph's width, height = ascender + glyph height - bearing y (from the line's top to the glyph's
// bottom), advance = horizontal advance, x offset = bearing x. A glyph's image is placed with its top at
// ceil((ascender - bearing y) / 64) below the line's top when that is positive (else at the top), its left at the
// glyph's origin plus the x offset. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FontFace;

struct FontGlyphMetrics {
    int width = 0, height = 0, advance = 0, xOffset = 0;
};

// A rendered glyph: width x rows coverage bytes (0 transparent, 255 covered), rows top-down, and the row below the
// line's top where its first row goes.
struct FontGlyphImage {
    int width = 0, rows = 0, top = 0;
    std::vector<uint8_t> coverage;
};

// Why a face could not be opened: the step that failed and FreeType's error code.
struct FontFaceError {
    enum Step { None, Init, Open, Size, CharMap } step = None;
    int code = 0;
};

// Opens face 0 of the file (the bytes must outlive the face) at `points`; null with *error filled on failure.
FontFace* FontFace_Open(const uint8_t* data, size_t size, float points, FontFaceError* error);
void FontFace_Close(FontFace* face);
// The face's family name ("DejaVu Sans"), empty when the file gives none.
std::string FontFace_FamilyName(const FontFace* face);
// Line height, ascender and maximum advance in whole pixels.
int FontFace_LineHeight(const FontFace* face);
int FontFace_Ascender(const FontFace* face);
int FontFace_MaxAdvance(const FontFace* face);
// The width and height in whole pixels of the face's bounding box (every glyph of a scalable face fits in it).
void FontFace_BoxSize(const FontFace* face, int* width, int* height);
// Every character of the character map below U+10000, in map order.
std::vector<uint32_t> FontFace_Characters(FontFace* face);
// The record of a character's glyph (false when the glyph cannot be loaded).
bool FontFace_Metrics(FontFace* face, uint32_t code, FontGlyphMetrics* out);
// Renders a character's glyph with 8-bit coverage (antialias) or 1-bit (0 or 255); false when it cannot.
bool FontFace_Render(FontFace* face, uint32_t code, bool antialias, FontGlyphImage* out);

// A glyph sheet: white pixels whose alpha is the coverage, and one record per character (position on the sheet).
struct SheetGlyph {
    uint32_t code = 0;
    int x = 0, y = 0, width = 0, height = 0, advance = 0, xOffset = 0;
};
struct GlyphSheet {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::vector<SheetGlyph> glyphs; // ascending by character
    int lineHeight = 0;
    std::string family;
};
// Rasterises the characters first..last that the face maps (the space always) onto one sheet, each glyph in its own
// box with `gap` empty pixels around it (drawing reads a pixel beyond each edge). False with *error filled when the
// file cannot be opened at that size.
bool GlyphSheet_Rasterise(const uint8_t* data, size_t size, float points, uint32_t first, uint32_t last, bool antialias,
                          int gap, GlyphSheet* out, FontFaceError* error);
