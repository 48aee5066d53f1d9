// Text.cpp: the text state, line splitting and wrapping, placing lines by the alignments, the four ways a font
// draws a line, and the default font.
#include "graphics/Text.h"

#include "foundation/BuiltinImages.h"
#include "foundation/Console.h"
#include "foundation/DebugMarkers.h"
#include "foundation/FileLayer.h"
#include "foundation/Hooks.h"
#include "gpu/Batcher.h"
#include "gpu/Textures.h"
#include "graphics/DrawState.h"
#include "graphics/Font.h"
#include "graphics/TextureTable.h"
#include "platform/FontFace.h"
#include "value/JSString.h"
#include "vm/JSRuntime.h"
#include "world/WorldServices.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// -1 stands for no chosen font: Text_PickFont then falls back to the default font.
int s_font = -1;
// 0 is left or top, 1 centred, 2 right or bottom; the setters turn every other value into 0, so
// the placing code tests for 1 and 2 alone.
int s_halign = 0, s_valign = 0;
// Owned here: made on first need by Text_DefaultFont and deleted by Text_Shutdown.
CFontQV* s_default = nullptr;
// Remembers an attempt that gave no font, so a failing creation is not repeated on every draw.
bool s_defaultTried = false;

constexpr uint32_t CR = 0x0D, LF = 0x0A;
constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

bool IsBreak(uint32_t c) { return c == CR || c == LF; }

// Channel by channel a (1 - t) + b t, rounded to the nearest integer.
uint32_t Merge(uint32_t a, uint32_t b, float t) {
    // Only the three low bytes are merged; the top byte of the result is 0. A channel going from
    // 100 to 200 at t = 0.25 gives 125.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float pa = float((a >> shift) & 0xFF), pb = float((b >> shift) & 0xFF);
        out |= (uint32_t(std::lrint(pa + (pb - pa) * t)) & 0xFF) << shift;
    }
    return out;
}

// What the glyph quads of a texture font are drawn from: its texture and where its glyph coordinates start.
struct GlyphSource {
    TextureEntry* entry = nullptr;
    // Stays 0 for a font without a sheet, whose glyph coordinates count from the texture's own
    // corner.
    float originX = 0, originY = 0;
};

// Fills out for drawing; false means that the line must not be drawn, because the sheet is unknown
// to the table or the texture is not there. out may be partly filled by then.
bool SourceOf(const CFontQV& f, GlyphSource* out) {
    if (f.sheet) {
        // Only an entry the texture table vouches for is drawn from.
        if (!TPE_FromHandle(int64_t(reinterpret_cast<uintptr_t>(f.sheet)))) return false;
        out->originX = f.sheet->x;
        out->originY = f.sheet->y;
    }
    out->entry = Texture_GetEntry(f.TextureId());
    return out->entry != nullptr && out->entry->texture != nullptr;
}

// The texture rectangle of a glyph, widened by one pixel and the inset on every side, in texture coordinates.
void GlyphUV(const GlyphSource& s, const FontGlyph& g, float t, float uv[4]) {
    // With origin 100, x 20, width 8 and no inset the span is texels 119 to 129. DrawGlyphs widens
    // its quad by the same border and inset, so texels and pixels stay in step.
    uv[0] = (s.originX + g.x - 1 - t) * s.entry->texelWidth;
    uv[1] = (s.originY + g.y - 1 - t) * s.entry->texelHeight;
    uv[2] = (s.originX + g.x + g.width + 1 + t) * s.entry->texelWidth;
    uv[3] = (s.originY + g.y + g.height + 1 + t) * s.entry->texelHeight;
}

// The hook is tested before it is called, and the sprite is looked up again for each line, since
// it may be gone by the time the font is drawn.
bool SpriteFontDrawable(const CFontQV& f) {
    return QV_HOOK_READY(g_FontSpriteDrawing.exists) && g_FontSpriteDrawing.exists(f.sprite);
}

// The result always ends in a 0, so it is never empty: empty text gives size 1, which
// Text_SplitLines tests for. The text must not be null.
std::vector<uint32_t> Decode(const char* text) {
    std::vector<uint32_t> out;
    UTF8Cursor cursor{text, text, int64_t(std::strlen(text))};
    for (uint32_t c; (c = UTF8_NextCodepoint(&cursor)) != 0;) out.push_back(c);
    out.push_back(0);
    return out;
}

// The older runtime mode's "#" line breaks: "#" becomes LF, "\#" one literal "#".
std::string LegacyHashes(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '#') {
            // The backslash has already been copied when its "#" arrives, so it is overwritten in
            // place. The text a\#b#c becomes "a#b", a line feed and "c".
            if (!out.empty() && out.back() == '\\')
                out.back() = '#';
            else
                out += '\n';
        } else {
            out += *p;
        }
    }
    return out;
}

void UnableToFit(const std::vector<uint32_t>& buffer, int width) {
    std::string text;
    for (uint32_t c : buffer) {
        if (c == 0) break;
        text += Font_SpriteCharacters(int(c), 1);
    }
    // The string is ours to free; a null one is printed as empty text.
    char* stack = VM_GetCallstackString();
    DebugConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text.c_str(), width,
                         stack ? stack : "");
    std::free(stack);
}

} // namespace

// ---- text state ----

void Text_SetFont(int index) {
    if (Font_Exists(index)) {
        s_font = index;
        return;
    }
    // Makes the default font now if that has not been tried yet. The pointer can be ignored, as
    // Text_PickFont asks for it again when drawing.
    Text_DefaultFont();
    s_font = -1;
}

void Text_SetHAlign(int align) { s_halign = align == 1 || align == 2 ? align : 0; }
void Text_SetVAlign(int align) { s_valign = align == 1 || align == 2 ? align : 0; }
int Text_GetFont() { return s_font; }
int Text_GetHAlign() { return s_halign; }
int Text_GetVAlign() { return s_valign; }

// May give null when no font could be made. The runtime mode is read at the first call alone, so a
// later change of mode has no effect until Text_Shutdown has run.
CFontQV* Text_DefaultFont() {
    if (!s_default && !s_defaultTried) {
        s_defaultTried = true;
        s_default = Font_MakeDefault(g_NewerRuntimeMode);
    }
    return s_default;
}

// The font is looked up anew on each call, so an index whose font has since gone falls back to the
// default while s_font keeps its value. Callers must allow for null.
CFontQV* Text_PickFont() {
    if (CFontQV* f = Font_Get(s_font)) return f;
    return Text_DefaultFont();
}

// Leaves the default font alive, unlike Text_Shutdown.
void Text_Reset() {
    s_font = -1;
    s_halign = s_valign = 0;
}

void Text_Shutdown() {
    delete s_default;
    s_default = nullptr;
    // Cleared so that the default font can be made again after a shutdown.
    s_defaultTried = false;
    Text_Reset();
}

// The terminating 0 counts as a break, which stops the search for a word's end at the end of the
// buffer. The no-break spaces 0xA0, 0x2007 and 0x202F are left out, so words joined by them stay
// together.
bool Text_IsBreakSpace(uint32_t c) {
    return c == 0 || (c >= 0x0A && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) || c == 0x2028 || c == 0x2029 || c == 0x205F ||
           c == 0x3000;
}

// ---- splitting ----

bool Text_SplitLines(const char* text, int wrapWidth, TextLines* lines) {
    // The result is one buffer of code points, with a 0 written at each line's end, and the index
    // at which each line starts. Null or empty text gives no lines and still counts as success.
    lines->buffer.clear();
    lines->starts.clear();
    if (!text) return true;
    std::vector<uint32_t>& b = lines->buffer;
    b = g_NewerRuntimeMode ? Decode(text) : Decode(LegacyHashes(text).c_str());
    // A buffer of one element holds just the terminator.
    if (b.size() <= 1) return true;
    // The partner of the break that ended the previous line, skipped at the next line's start.
    uint32_t partner = 0;
    size_t i = 0;
    // A negative width means no wrapping: lines end at CR, LF or a pair of both, and nothing is
    // trimmed or measured.
    if (wrapWidth < 0) {
        for (;;) {
            if (partner && b[i] == partner) ++i;
            if (b[i] == 0 && !lines->starts.empty()) break;
            size_t j = i;
            while (b[j] != 0 && !IsBreak(b[j])) ++j;
            lines->starts.push_back(i);
            if (b[j] == 0) break;
            // For "a", CR, LF, "b" the CR ends the line and the LF is skipped as its partner,
            // giving two lines. Two LFs in a row are no pair, so they leave an empty line between
            // them.
            partner = b[j] == LF ? CR : LF;
            b[j] = 0;
            i = j + 1;
            // A break at the very end of the text adds no empty last line.
            if (b[i] == 0) break;
        }
        return true;
    }
    CFontQV* font = Text_PickFont();
    for (;;) {
        if (partner && b[i] == partner) ++i;
        // Must be cleared here: a line that wraps at a space sets no partner, and an old value
        // would swallow a real break at the start of the line after it.
        partner = 0;
        if (b[i] == 0 && !lines->starts.empty()) break;
        // Leading spaces are passed over without being measured, but the line still starts at i
        // and keeps them.
        size_t m = i;
        while (b[m] == 0x20) ++m;
        int64_t total = 0;
        size_t h = m;
        while (total < wrapWidth && b[h] != 0 && !IsBreak(b[h])) {
            // Without a font each character counts as 0 wide, so for a positive width the lines
            // end at the breaks in the text.
            total += font ? font->GetAdvance(b[h]) : 0;
            ++h;
        }
        // Gives back the character that went over the width; an exact fit keeps it. At width 50
        // and advance 8 the seventh character brings 56, so six stay.
        if (total > wrapWidth) --h;
        // Text is left over on this line, so a place to cut has to be found. At a break or the end
        // of the text h is already right.
        if (!IsBreak(b[h]) && b[h] != 0) {
            // Not even one character fits. The lines found so far are complete and stay in the
            // result, and Prepare goes on with them.
            if (h == i) {
                UnableToFit(b, wrapWidth);
                return false;
            }
            // The cut fell inside a word, so go back to the last space. With "hello world", width
            // 64 and advance 8, h stops at 8 (the "r"), s goes back to 6 and h becomes 5, the
            // space. A word with no space before it is instead kept whole up to its end, and the
            // line may be wider than wrapWidth.
            if (!Text_IsBreakSpace(b[h])) {
                size_t s = h;
                while (s > i && b[s - 1] != 0x20) --s;
                if (s > i) {
                    h = s - 1;
                } else {
                    while (!Text_IsBreakSpace(b[h])) ++h;
                }
            }
        }
        // Read before the zeros are written, since they may overwrite this very character.
        const uint32_t ended = b[h];
        // Break spaces before the cut are dropped so that they do not count in the line's width
        // when it is aligned; end may fall back to i, which leaves an empty line.
        size_t end = h;
        while (end > i && b[end - 1] != 0 && Text_IsBreakSpace(b[end - 1])) --end;
        lines->starts.push_back(i);
        if (ended == 0) {
            b[end] = 0;
            break;
        }
        if (IsBreak(ended)) partner = ended == LF ? CR : LF;
        b[end] = 0;
        b[h] = 0;
        // Just the one character at h is used up; further spaces open the next line.
        i = h + 1;
        if (b[i] == 0) break;
    }
    return true;
}

// ---- one line ----

int CFontQV::GetLineWidth(const uint32_t* line) {
    // The sum is cut to a whole number after every glyph, not once at the end: two advances of 5
    // at scaleX 1.5 give 7 and then 14, not 15. The font's scaleX is included, so callers apply
    // just their own scale.
    float total = 0;
    for (; *line; ++line) total = float(int(total + float(GetAdvance(*line)) * scaleX));
    return int(total);
}

namespace {

// The glyph quads (or sprite frames) of a line from the pen (x, y) along the angle's direction. The plain line
// (draw_text) keeps the one-pixel border above and left of each glyph unscaled; the transformed forms scale it.
void DrawGlyphs(CFontQV& f, float x, float y, const uint32_t* line, float xs, float ys, float angle, bool plainLine,
                uint32_t colour, float alpha) {
    // Near zero the sine and cosine are set to exactly 0 and 1, so upright text gets no stray
    // slant.
    const bool straight = std::fabs(angle) <= 0.001f;
    const float a = angle * kDegToRad, sn = straight ? 0.0f : std::sin(a), cs = straight ? 1.0f : std::cos(a);
    // (sn, cs) is the text's own downward direction on a screen whose y grows downwards, so the
    // font's yOffset lifts the line at right angles to its direction.
    x -= sn * ys * float(f.yOffset);
    y -= cs * ys * float(f.yOffset);
    if (f.sprite >= 0) {
        if (!SpriteFontDrawable(f)) return;
        for (; *line; ++line) {
            const FontGlyph* g = f.FindGlyph(*line);
            // A character for which no glyph is found is skipped and does not move the pen.
            if (!g) continue;
            // A space draws no frame but still advances the pen. For the other glyphs the width
            // field goes to the hook right after the sprite and is not used as a size.
            if (g->code != 32) {
                const float dx = float(g->xOffset) * xs;
                g_FontSpriteDrawing.draw(f.sprite, g->width, x + dx * cs, y - dx * sn, xs, ys, straight ? 0.0f : angle,
                                         colour, alpha);
            }
            x += float(g->advance) * xs * cs;
            y -= float(g->advance) * xs * sn;
        }
        return;
    }
    GlyphSource src;
    if (!SourceOf(f, &src)) return;
    uint32_t c[4];
    Draw_GetCornerColours(colour, alpha, c);
    const float t = f.texelInset;
    for (; *line; ++line) {
        const FontGlyph* g = f.FindGlyph(*line);
        if (!g) continue;
        float uv[4];
        GlyphUV(src, *g, t, uv);
        // With xOffset 3, xs 2 and no inset the plain line starts 5 pixels from the pen (3 * 2 -
        // 1), the transformed one 4 ((3 - 1) * 2).
        const float dx0 = plainLine ? float(g->xOffset) * xs - 1.0f - t : (float(g->xOffset) - 1.0f) * xs - t;
        const float dy0 = plainLine ? -1.0f - t : -ys - t;
        const float dx1 = dx0 + float(g->width + 2) * xs + 2 * t, dy1 = dy0 + float(g->height + 2) * ys + 2 * t;
        // Corners run clockwise from the top left, matching the order of the colours in c; the
        // loop below turns them around the pen.
        const float ox[4] = {dx0, dx1, dx1, dx0}, oy[4] = {dy0, dy0, dy1, dy1};
        float px[4], py[4];
        for (int k = 0; k < 4; ++k) {
            px[k] = x + ox[k] * cs + oy[k] * sn;
            py[k] = y - ox[k] * sn + oy[k] * cs;
        }
        Texture_EmitQuad(src.entry->texture, px, py, uv[0], uv[1], uv[2], uv[3], c);
        x += float(g->advance) * xs * cs;
        y -= float(g->advance) * xs * sn;
    }
}

// The glyphs of a line through the general part draw, each with its share of the gradient across the line.
void DrawGlyphsColour(CFontQV& f, float x, float y, const uint32_t* line, float xs, float ys, float angle,
                      bool plainLine, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    const float a = angle * kDegToRad, sn = std::sin(a), cs = std::cos(a);
    x -= sn * ys * float(f.yOffset);
    y -= cs * ys * float(f.yOffset);
    // Measured with the font's own scaleX, as step is below, so each glyph's share of the gradient
    // does not depend on the caller's xs.
    const float width = float(f.GetLineWidth(line));
    const bool spriteFont = f.sprite >= 0;
    if (spriteFont && !SpriteFontDrawable(f)) return;
    GlyphSource src;
    // Here SourceOf serves as a check alone: the draw calls below take the sheet or the texture id
    // themselves.
    if (!spriteFont && !SourceOf(f, &src)) return;
    float pen = 0;
    for (; *line; ++line) {
        const FontGlyph* g = f.FindGlyph(*line);
        if (!g) continue;
        const float step = float(g->advance) * f.scaleX;
        const float f0 = width > 0 ? pen / width : 0.0f, f1 = width > 0 ? (pen + step) / width : 0.0f;
        // c1 to c4 run clockwise from the top left, so the top edge blends c1 to c2 and the bottom
        // edge c4 to c3.
        const uint32_t tl = Merge(c1, c2, f0), tr = Merge(c1, c2, f1), br = Merge(c4, c3, f1), bl = Merge(c4, c3, f0);
        if (spriteFont) {
            if (g->code != 32) {
                const float dx = float(g->xOffset) * xs;
                g_FontSpriteDrawing.drawGeneral(f.sprite, g->width, x + dx * cs, y - dx * sn, xs, ys, angle, tl, tr, br,
                                                bl, alpha);
            }
        } else {
            // The glyph's rectangle with its one-pixel border, placed that border before the pen.
            const float dx = plainLine ? float(g->xOffset) - 1.0f : (float(g->xOffset) - 1.0f) * xs;
            const float dy = plainLine ? -1.0f : -ys;
            const float ax = x + dx * cs + dy * sn, ay = y - dx * sn + dy * cs;
            // Both calls are handed the angle in radians (a), while the sprite hook above gets it
            // in degrees. The glyph's position on a sheet is relative to that sheet.
            if (f.sheet)
                TPE_DrawGeneral(f.sheet, float(g->x - 1), float(g->y - 1), float(g->width + 2), float(g->height + 2),
                                ax, ay, xs, ys, a, tl, tr, br, bl, alpha);
            else
                Texture_DrawGeneral(f.TextureId(), float(g->x - 1), float(g->y - 1), float(g->width + 2),
                                    float(g->height + 2), ax, ay, xs, ys, a, tl, tr, br, bl, alpha);
        }
        x += float(g->advance) * xs * cs;
        y -= float(g->advance) * xs * sn;
        pen += step;
    }
}

} // namespace

void CFontQV::DrawLine(float x, float y, const uint32_t* line, uint32_t colour, float alpha) {
    DrawGlyphs(*this, x, y, line, scaleX, scaleY, 0.0f, true, colour, alpha);
}

// xs and ys must already contain the font's own scale, which PlaceLinesTransformed multiplies in;
// it is not applied again here.
void CFontQV::DrawLineTransformed(float x, float y, const uint32_t* line, float xs, float ys, float angle,
                                  uint32_t colour, float alpha) {
    DrawGlyphs(*this, x, y, line, xs, ys, angle, false, colour, alpha);
}

void CFontQV::DrawLineColour(float x, float y, const uint32_t* line, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                             float alpha) {
    DrawGlyphsColour(*this, x, y, line, scaleX, scaleY, 0.0f, true, c1, c2, c3, c4, alpha);
}

void CFontQV::DrawLineTransformedColour(float x, float y, const uint32_t* line, float xs, float ys, float angle,
                                        uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    DrawGlyphsColour(*this, x, y, line, xs, ys, angle, false, c1, c2, c3, c4, alpha);
}

// ---- placing lines ----

namespace {

// Holds the buffer that the line pointers point into, so it has to outlive every draw call made
// with them.
struct Layout {
    CFontQV* font = nullptr;
    TextLines lines;
    float separation = 0;
};

bool Prepare(const char* text, int separation, int width, Layout* out) {
    out->font = Text_PickFont();
    if (!out->font) return false;
    // The result is not needed: when wrapping fails, the lines found before that point are still
    // placed, and with none the function gives false.
    Text_SplitLines(text, width, &out->lines);
    // A negative separation means the font's height; 0 is kept and puts the lines on top of each
    // other.
    out->separation = float(separation < 0 ? out->font->GetHeight() : separation);
    return !out->lines.starts.empty();
}

template <typename DrawFn>
void PlaceLines(float x, float y, const char* text, int separation, int width, DrawFn draw) {
    Layout l;
    if (!Prepare(text, separation, width, &l)) return;
    // Whole numbers from here on: 3 lines at separation 15 move up by 22 when centred (45 / 2) and
    // by 45 when aligned to the bottom.
    const int s = int(l.separation), n = int(l.lines.Count());
    if (s_valign == 1)
        y -= float((s * n) / 2);
    else if (s_valign == 2)
        y -= float(s * n);
    for (size_t i = 0; i < l.lines.Count(); ++i) {
        const uint32_t* line = l.lines.Line(i);
        // An empty line draws nothing but still takes up its separation below.
        if (*line) {
            const int w = l.font->GetLineWidth(line);
            const int shift = s_halign == 1 ? w / -2 : s_halign == 2 ? -w : 0;
            draw(l.font, x + float(shift), y, line);
        }
        y += float(s);
    }
}

template <typename DrawFn>
void PlaceLinesTransformed(float x, float y, const char* text, int separation, int width, float xs, float ys,
                           float angle, DrawFn draw) {
    Layout l;
    if (!Prepare(text, separation, width, &l)) return;
    const float a = angle * kDegToRad, sn = std::sin(a), cs = std::cos(a);
    // The step from line to line follows the text's downward direction. At 90 degrees sn is 1 and
    // cs 0, so lines advance to the right, and the block turns around the given x, y.
    const float stepX = sn * ys * l.separation, stepY = cs * ys * l.separation;
    const float n = float(l.lines.Count());
    if (s_valign == 1) {
        x -= stepX * n / 2;
        y -= stepY * n / 2;
    } else if (s_valign == 2) {
        x -= stepX * n;
        y -= stepY * n;
    }
    // The font's scale goes into the glyph scales alone; the width w below already has it, which
    // is why the shift there uses plain xs.
    const float gxs = xs * l.font->scaleX, gys = ys * l.font->scaleY;
    for (size_t i = 0; i < l.lines.Count(); ++i) {
        const uint32_t* line = l.lines.Line(i);
        if (*line) {
            const float w = float(l.font->GetLineWidth(line));
            const float g = s_halign == 1 ? -(w * xs * 0.5f) : s_halign == 2 ? -(w * xs) : 0.0f;
            draw(l.font, x + g * cs, y - g * sn, line, gxs, gys);
        }
        x += stepX;
        y += stepY;
    }
}

} // namespace

void Text_Draw(float x, float y, const char* text, int separation, int width) {
    DebugMarkerScope marker(MARKER_TEXT, "Text");
    // Colour and alpha come from the draw state once for the whole text; the colour forms use
    // their arguments instead.
    const uint32_t colour = Draw_GetColour();
    const float alpha = Draw_GetAlpha();
    PlaceLines(x, y, text, separation, width,
               [&](CFontQV* f, float lx, float ly, const uint32_t* line) { f->DrawLine(lx, ly, line, colour, alpha); });
}

void Text_DrawColour(float x, float y, const char* text, int separation, int width, uint32_t c1, uint32_t c2,
                     uint32_t c3, uint32_t c4, float alpha) {
    // The gradient is worked out inside DrawLineColour, so it starts afresh on each line and spans
    // that line's own width.
    PlaceLines(x, y, text, separation, width, [&](CFontQV* f, float lx, float ly, const uint32_t* line) {
        f->DrawLineColour(lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

void Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xs, float ys,
                          float angle) {
    DebugMarkerScope marker(MARKER_TEXT, "Text");
    const uint32_t colour = Draw_GetColour();
    const float alpha = Draw_GetAlpha();
    PlaceLinesTransformed(x, y, text, separation, width, xs, ys, angle,
                          [&](CFontQV* f, float lx, float ly, const uint32_t* line, float gxs, float gys) {
                              f->DrawLineTransformed(lx, ly, line, gxs, gys, angle, colour, alpha);
                          });
}

void Text_DrawTransformedColour(float x, float y, const char* text, int separation, int width, float xs, float ys,
                                float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    PlaceLinesTransformed(x, y, text, separation, width, xs, ys, angle,
                          [&](CFontQV* f, float lx, float ly, const uint32_t* line, float gxs, float gys) {
                              f->DrawLineTransformedColour(lx, ly, line, gxs, gys, angle, c1, c2, c3, c4, alpha);
                          });
}

int Text_GetWidth(const char* text, int width) {
    Layout l;
    // The separation does not affect the width, so -1 is as good as any value.
    if (!Prepare(text, -1, width, &l)) return 0;
    int widest = 0;
    for (size_t i = 0; i < l.lines.Count(); ++i) widest = std::max(widest, l.font->GetLineWidth(l.lines.Line(i)));
    return widest;
}

int Text_GetHeight(const char* text, int separation, int width) {
    Layout l;
    if (!Prepare(text, separation, width, &l)) return 0;
    // The last line adds the font's height rather than a separation: height 12, separation 20 and
    // 3 lines give 12 + 40 = 52.
    return l.font->GetHeight() + int(l.separation) * (int(l.lines.Count()) - 1);
}

// ---- the default font ----

namespace {

// Tried in this order; the first file that can be read and turned into a font is used.
const char* const kDefaultFaceFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", // Debian's fonts-dejavu-core
    "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
};

// A font over a whole texture: its own texture-page entry covering the texture.
CFontQV* SheetFont(int textureId, int width, int height) {
    auto* f = new CFontQV;
    f->ownTexture = textureId;
    // The size and the texture id are stored in 16 bits, so they have to fit in that range.
    f->ownSheet = new TPageEntry{0,
                                 0,
                                 int16_t(width),
                                 int16_t(height),
                                 0,
                                 0,
                                 int16_t(width),
                                 int16_t(height),
                                 int16_t(width),
                                 int16_t(height),
                                 int16_t(textureId)};
    // Needed before drawing: SourceOf refuses a sheet that TPE_FromHandle does not know.
    TPE_Register(f->ownSheet);
    f->sheet = f->ownSheet;
    return f;
}

CFontQV* FaceFont(const std::vector<uint8_t>& file) {
    GlyphSheet sheet;
    FontFaceError error;
    // The size 11 and the range 32 to 127 have to agree with the font fields set below.
    if (!GlyphSheet_Rasterise(file.data(), file.size(), 11.0f, 32, 127, true, 3, &sheet, &error)) return nullptr;
    const int id = Texture_CreateFromData(sheet.width, sheet.height, sheet.rgba.data(), sheet.rgba.size());
    // No font has been allocated yet at this point, so there is nothing to release.
    if (id < 0) return nullptr;
    CFontQV* f = SheetFont(id, sheet.width, sheet.height);
    f->faceName = "DejaVu Sans Mono";
    f->size = 11;
    f->charset = 1;
    f->antialias = 2;
    f->first = 32;
    f->last = 127;
    for (const SheetGlyph& s : sheet.glyphs) {
        FontGlyph g;
        g.code = uint16_t(s.code);
        g.x = int16_t(s.x), g.y = int16_t(s.y), g.width = int16_t(s.width), g.height = int16_t(s.height);
        g.advance = int16_t(s.advance), g.xOffset = int16_t(s.xOffset);
        f->glyphs.push_back(g);
        // The line height ends up at least that of the tallest glyph.
        f->height = std::max(f->height, int32_t(s.height));
    }
    return f;
}

// The "debug" font: the built-in character sheet's 16 x 16 cells, each glyph in the 8 x 12 box around its
// 6 x 10 pixels.
CFontQV* DebugFont() {
    D3DTexture* t = BuiltinImages_CreateTexture(15);
    if (!t) return nullptr;
    CFontQV* f = SheetFont(Texture_Register(t, 256, 128), 256, 128);
    f->faceName = "debug";
    f->size = 10;
    f->first = 32;
    f->last = 126;
    for (int c = 32; c <= 126; ++c) {
        FontGlyph g;
        g.code = uint16_t(c);
        // "A" (65) is in column 1, row 4, so its cell starts at 16, 64 and its box at 20, 66. The
        // box leaves 4 pixels at the sides and 2 above and below, which keeps the one-pixel border
        // of GlyphUV inside the cell.
        g.x = int16_t((c % 16) * 16 + 4);
        g.y = int16_t((c / 16) * 16 + 2);
        g.width = 8;
        g.height = 12;
        g.advance = 8;
        f->glyphs.push_back(g);
    }
    f->height = 12;
    return f;
}

} // namespace

// The older runtime mode goes straight to the built-in sheet. The caller owns the font; null means
// that the sheet's texture could not be made either.
CFontQV* Font_MakeDefault(bool newerRuntime) {
    if (newerRuntime) {
        for (const char* path : kDefaultFaceFiles)
            if (std::optional<std::vector<uint8_t>> file = LoadSave_ReadFile(path))
                if (CFontQV* f = FaceFont(*file)) return f;
        // Reached after every path has failed, whether in reading the file or in making a font of
        // it.
        ReleaseConsole->Output("The default font DejaVuSansMono.ttf (Debian package fonts-dejavu-core) was not "
                               "found or could not be read: text is drawn with the built-in character sheet.\n");
    }
    return DebugFont();
}
