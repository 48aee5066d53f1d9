// FontFace.cpp: FreeType faces, glyph records and images, and glyph sheets.
#include "platform/FontFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

// Turns a font file in memory into glyph measurements and images, through one FreeType library
// that the first open starts and s_library then keeps. FontFace_Open fixes the size and character
// map, and the metric and render calls work at that scale. Loading a character overwrites the
// face's single glyph slot, so results are copied out before the next load. GlyphSheet_Rasterise
// runs the whole path: open, collect records and images, close, then pack the copies into one RGBA
// sheet.
struct FontFace {
    FT_Face face = nullptr;
};

namespace {

FT_Library s_library = nullptr;

// 64 units make a pixel: 64 gives 1, 65 gives 2, and -100 gives -1, since rounding goes towards
// the larger value.
int Pixels(FT_Pos v) { return int((v + 63) >> 6); }

bool Library(FontFaceError* error) {
    if (s_library) return true;
    const FT_Error e = FT_Init_FreeType(&s_library);
    if (e == 0) return true;
    // A cleared handle makes the next open try again instead of taking a failed start for a
    // running library.
    s_library = nullptr;
    if (error) *error = {FontFaceError::Init, int(e)};
    return false;
}

} // namespace

FontFace* FontFace_Open(const uint8_t* data, size_t size, float points, FontFaceError* error) {
    if (error) *error = {};
    if (!Library(error)) return nullptr;
    FT_Face face = nullptr;
    FT_Error e = FT_New_Memory_Face(s_library, data, FT_Long(size), 0, &face);
    if (e != 0) {
        if (error) *error = {FontFaceError::Open, int(e)};
        return nullptr;
    }
    // Sizes are in 1/64 point, so 9 points pass as 576, which is 12 pixels at 96 dpi. The zero
    // width means the same as the height.
    e = FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(points * 64.0f)), 96, 96);
    if (e != 0) {
        // From here a failure has to release the face, because no FontFace owns it yet.
        FT_Done_Face(face);
        if (error) *error = {FontFaceError::Size, int(e)};
        return nullptr;
    }
    e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (e != 0) {
        FT_Done_Face(face);
        if (error) *error = {FontFaceError::CharMap, int(e)};
        return nullptr;
    }
    return new FontFace{face};
}

void FontFace_Close(FontFace* face) {
    if (!face) return;
    FT_Done_Face(face->face);
    delete face;
}

std::string FontFace_FamilyName(const FontFace* face) { return face->face->family_name ? face->face->family_name : ""; }

int FontFace_LineHeight(const FontFace* face) { return Pixels(face->face->size->metrics.height); }
int FontFace_Ascender(const FontFace* face) { return Pixels(face->face->size->metrics.ascender); }
int FontFace_MaxAdvance(const FontFace* face) { return Pixels(face->face->size->metrics.max_advance); }

void FontFace_BoxSize(const FontFace* face, int* width, int* height) {
    const FT_Face f = face->face;
    if (!FT_IS_SCALABLE(f)) {
        *width = FontFace_MaxAdvance(face);
        *height = FontFace_LineHeight(face);
        return;
    }
    // The scales are 16.16 factors from font units to 1/64 pixel. Each side gets one pixel of
    // slack on top of the rounding.
    const FT_Fixed xs = f->size->metrics.x_scale, ys = f->size->metrics.y_scale;
    *width = Pixels(FT_MulFix(f->bbox.xMax - f->bbox.xMin, xs)) + 1;
    *height = Pixels(FT_MulFix(f->bbox.yMax - f->bbox.yMin, ys)) + 1;
}

std::vector<uint32_t> FontFace_Characters(FontFace* face) {
    std::vector<uint32_t> out;
    FT_UInt index = 0;
    // A glyph index of 0, not the character code, marks the end of the map.
    for (FT_ULong c = FT_Get_First_Char(face->face, &index); index != 0; c = FT_Get_Next_Char(face->face, c, &index))
        if (c < 0x10000) out.push_back(uint32_t(c));
    return out;
}

bool FontFace_Metrics(FontFace* face, uint32_t code, FontGlyphMetrics* out) {
    const FT_Face f = face->face;
    if (FT_Load_Char(f, code, FT_LOAD_DEFAULT) != 0) return false;
    const FT_Glyph_Metrics& m = f->glyph->metrics;
    out->width = Pixels(m.width);
    // With an ascender of 12 pixels, a glyph 10 high and a bearing of 8, this is 14: two pixels
    // hang below the baseline.
    out->height = Pixels(f->size->metrics.ascender + m.height - m.horiBearingY);
    out->advance = Pixels(m.horiAdvance);
    out->xOffset = Pixels(m.horiBearingX);
    return true;
}

bool FontFace_Render(FontFace* face, uint32_t code, bool antialias, FontGlyphImage* out) {
    const FT_Face f = face->face;
    if (FT_Load_Char(f, code, FT_LOAD_DEFAULT) != 0) return false;
    if (FT_Render_Glyph(f->glyph, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return false;
    const FT_Bitmap& b = f->glyph->bitmap;
    const FT_Pos above = f->size->metrics.ascender - f->glyph->metrics.horiBearingY;
    // A glyph rising above the ascender would start at a negative row, so it is moved down to the
    // line's top.
    out->top = above > 0 ? Pixels(above) : 0;
    out->width = int(b.width);
    out->rows = int(b.rows);
    out->coverage.assign(size_t(out->width) * size_t(out->rows), 0);
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY && b.pixel_mode != FT_PIXEL_MODE_MONO) {
        out->width = out->rows = 0; // other pixel formats (colour strikes) are not drawn
        out->coverage.clear();
        return true;
    }
    for (int y = 0; y < out->rows; ++y) {
        // The pitch can be negative, hence the signed offset. In 1-bit rows the high bit is
        // leftmost: x = 10 reads byte 1, bit 5.
        const uint8_t* row = b.buffer + ptrdiff_t(y) * b.pitch;
        uint8_t* to = out->coverage.data() + size_t(y) * size_t(out->width);
        for (int x = 0; x < out->width; ++x)
            to[x] = b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
    }
    return true;
}

bool GlyphSheet_Rasterise(const uint8_t* data, size_t size, float points, uint32_t first, uint32_t last, bool antialias,
                          int gap, GlyphSheet* out, FontFaceError* error) {
    FontFace* face = FontFace_Open(data, size, points, error);
    if (!face) return false;
    *out = {};
    out->lineHeight = FontFace_LineHeight(face);
    out->family = FontFace_FamilyName(face);
    struct Item {
        SheetGlyph g;
        FontGlyphImage image;
    };
    std::vector<Item> items;
    // The U+10000 bound also ends the loop when last is the largest 32-bit value, which c could
    // never exceed.
    for (uint32_t c = first; c <= last && c < 0x10000; ++c) {
        if (c != 32 && FT_Get_Char_Index(face->face, c) == 0) continue;
        Item it;
        FontGlyphMetrics m;
        if (!FontFace_Metrics(face, c, &m) || !FontFace_Render(face, c, antialias, &it.image)) continue;
        // The box takes the larger of the measured and the rendered size, so neither spills into a
        // neighbour.
        it.g = {
            c,         0,        0, std::max(m.width, it.image.width), std::max(m.height, it.image.top + it.image.rows),
            m.advance, m.xOffset};
        items.push_back(std::move(it));
    }
    FontFace_Close(face);
    // Rows of boxes, about square overall, the sheet a power of two wide.
    long area = 0;
    int widest = 0;
    for (const Item& it : items) {
        area += long(it.g.width + gap) * long(it.g.height + gap);
        widest = std::max(widest, it.g.width);
    }
    // 100 glyphs of 9 x 15 with a gap of 1 need 16000 pixels, so 64 doubles to 128 (16384). The
    // area stops widening the sheet at 4096, but the widest glyph can still force more.
    int width = 64;
    while ((long(width) * long(width) < area && width < 4096) || width < widest + 2 * gap) width *= 2;
    int x = gap, y = gap, rowHeight = 0;
    for (Item& it : items) {
        if (x + it.g.width + gap > width) {
            x = gap;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        it.g.x = x;
        it.g.y = y;
        x += it.g.width + gap;
        rowHeight = std::max(rowHeight, it.g.height);
    }
    int height = 1;
    while (height < y + rowHeight + gap) height *= 2;
    out->width = width;
    out->height = height;
    out->rgba.assign(size_t(width) * size_t(height) * 4, 255);
    // Colour stays white where alpha is 0, so filtering at a glyph's edge does not darken it.
    for (size_t i = 3; i < out->rgba.size(); i += 4) out->rgba[i] = 0;
    for (const Item& it : items) {
        for (int r = 0; r < it.image.rows; ++r)
            for (int c = 0; c < it.image.width; ++c)
                out->rgba[(size_t(it.g.y + it.image.top + r) * size_t(width) + size_t(it.g.x + c)) * 4 + 3] =
                    it.image.coverage[size_t(r) * size_t(it.image.width) + size_t(c)];
        out->glyphs.push_back(it.g);
    }
    return true;
}
