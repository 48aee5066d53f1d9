// FontWriter.cpp: the game-file tool's FONT writer.
//
// Description syntax:
//
//   font <name> "<face>" <size> sheet <tpage> [bold] [italic] [first N] [last N] [charset N] [aa N] [scale X Y]
//        [yoffset N]
//     <char> <x> <y> <width> <height> <advance> <xoffset>   one glyph a line: the character as a number or as one
//   end                                                      character in single quotes ('A'); x and y on the entry
//   fontttf <name> "<file.ttf>" <size> [bold] [italic] [first N] [last N] [charset N] [aa N] [scale X Y]
//           [yoffset N]
//
// "font" takes its glyphs from a glyph sheet the description already holds (a tpage entry over a texturefile or a
// drawn texture). "fontttf" rasterises the characters first..last (default 32 to 127) of a TrueType file (relative
// paths from the description's folder) with FreeType at the size, anti-aliased unless "aa 0" is given, onto a sheet
// of its own: a PNG page and an entry named "__font_<name>" are added after the description's own; the face name
// written is the file's family name. Fonts are
// numbered in the order of their lines. A size that is a whole number is written as an integer, any other as its
// negation in a float; "aa N" writes the level N + 1 into the range word; the y offset word is written for header
// version 17 and above. FONT comes after TPAG, whose entries it points at.
#include "gamewriter/FontWriter.h"

#include "foundation/BuiltinImages.h"
#include "gamewriter/TextureWriter.h"
#include "platform/FontFace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>

namespace {

bool Int(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 0);
    return *end == 0;
}

bool Real(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return *end == 0;
}

struct Glyph {
    long code = 0, x = 0, y = 0, w = 0, h = 0, advance = 0, xoff = 0;
};

struct FontDesc {
    int line = 0;
    bool ttf = false;
    std::string name, face, sheet;
    double size = 12;
    bool bold = false, italic = false;
    long first = 32, last = 127, charset = 0, aa = -1, yoffset = 0;
    double scaleX = 1, scaleY = 1;
    std::vector<Glyph> glyphs;
};

using SheetKey = std::tuple<std::string, double, long, long, bool>;
std::map<SheetKey, GlyphSheet>& SheetCache() {
    static std::map<SheetKey, GlyphSheet> cache;
    return cache;
}

std::string TtfPath(const std::string& file) {
    return !file.empty() && file[0] != '/' ? g_GameWriterSourceDir + file : file;
}

// The glyph sheet of a fontttf line, rasterised once per file, size, range and mode.
const GlyphSheet* Sheet(GameBuild& b, const FontDesc& f) {
    const SheetKey key{TtfPath(f.face), f.size, f.first, f.last, f.aa != 0};
    auto it = SheetCache().find(key);
    if (it != SheetCache().end()) return &it->second;
    std::ifstream in(std::get<0>(key), std::ios::binary);
    if (!in) {
        b.Error(f.line, "fontttf " + f.name + ": cannot read " + std::get<0>(key));
        return nullptr;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GlyphSheet sheet;
    FontFaceError error;
    if (!GlyphSheet_Rasterise(data.data(), data.size(), float(f.size), uint32_t(f.first), uint32_t(f.last), f.aa != 0,
                              3, &sheet, &error)) {
        b.Error(f.line, "fontttf " + f.name + ": FreeType cannot use " + std::get<0>(key) + " (error " +
                            std::to_string(error.code) + ")");
        return nullptr;
    }
    return &SheetCache().emplace(key, std::move(sheet)).first->second;
}

bool ParseGlyph(GameBuild& b, int line, const std::string& text, Glyph* g) {
    std::istringstream in(text);
    std::string c;
    in >> c;
    if (c.size() == 3 && c[0] == '\'' && c[2] == '\'')
        g->code = static_cast<unsigned char>(c[1]);
    else if (!Int(c, &g->code))
        return b.Error(line, "font glyph lines are: <char> <x> <y> <width> <height> <advance> <xoffset>");
    long* rest[6] = {&g->x, &g->y, &g->w, &g->h, &g->advance, &g->xoff};
    for (long* v : rest) {
        std::string t;
        if (!(in >> t) || !Int(t, v))
            return b.Error(line, "font glyph lines are: <char> <x> <y> <width> <height> <advance> <xoffset>");
    }
    return true;
}

bool Parse(GameBuild& b, const GameDirective& d, bool ttf, FontDesc* f) {
    const auto& k = d.tokens;
    f->line = d.line;
    f->ttf = ttf;
    if (k.size() < 4 || !Real(k[3], &f->size) || f->size <= 0)
        return b.Error(d.line, std::string(ttf ? "fontttf" : "font") + " needs a name, a face and a size above 0");
    f->name = k[1];
    f->face = k[2];
    for (size_t i = 4; i < k.size(); ++i) {
        const std::string& w = k[i];
        const bool more = i + 1 < k.size();
        bool ok = true;
        if (w == "bold")
            f->bold = true;
        else if (w == "italic")
            f->italic = true;
        else if (w == "sheet" && !ttf && more)
            f->sheet = k[++i];
        else if (w == "first" && more)
            ok = Int(k[++i], &f->first);
        else if (w == "last" && more)
            ok = Int(k[++i], &f->last);
        else if (w == "charset" && more)
            ok = Int(k[++i], &f->charset);
        else if (w == "aa" && more)
            ok = Int(k[++i], &f->aa) && f->aa >= 0 && f->aa < 255;
        else if (w == "yoffset" && more)
            ok = Int(k[++i], &f->yoffset);
        else if (w == "scale" && i + 2 < k.size())
            ok = Real(k[i + 1], &f->scaleX) && Real(k[i + 2], &f->scaleY), i += 2;
        else
            ok = false;
        if (!ok) return b.Error(d.line, "font " + f->name + ": bad word " + w);
    }
    if (f->first < 0 || f->first > 0xFFFF || f->last < f->first)
        return b.Error(d.line, "font " + f->name + ": the range must lie in 0..65535, first to last");
    if (!ttf && f->sheet.empty()) return b.Error(d.line, "font " + f->name + ": needs \"sheet <tpage>\"");
    for (size_t j = 0; j < d.block.size(); ++j) {
        const std::string& line = d.block[j];
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ';') continue;
        if (ttf) return b.Error(d.line, "fontttf takes no glyph lines");
        Glyph g;
        if (!ParseGlyph(b, d.line + 1 + int(j), line, &g)) return false;
        f->glyphs.push_back(g);
    }
    return true;
}

bool Fonts(GameBuild& b, std::vector<FontDesc>* out) {
    std::vector<FontDesc> all;
    for (const char* keyword : {"font", "fontttf"}) {
        auto it = b.directives.find(keyword);
        if (it == b.directives.end()) continue;
        for (const GameDirective& d : it->second) {
            FontDesc f;
            if (!Parse(b, d, std::strcmp(keyword, "fontttf") == 0, &f)) return false;
            all.push_back(std::move(f));
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const FontDesc& a, const FontDesc& c) { return a.line < c.line; });
    *out = std::move(all);
    return true;
}

bool GenerateSheets(GameBuild& b, std::vector<GeneratedPage>* pages, std::vector<GeneratedEntry>* entries) {
    std::vector<FontDesc> fonts;
    if (!Fonts(b, &fonts)) return false;
    for (const FontDesc& f : fonts) {
        if (!f.ttf) continue;
        const GlyphSheet* sheet = Sheet(b, f);
        if (!sheet) return false;
        const std::string name = "__font_" + f.name;
        pages->push_back(
            {name, BuiltinImages_EncodePng(sheet->rgba, uint32_t(sheet->width), uint32_t(sheet->height), 4)});
        entries->push_back({name, name, 0, 0, sheet->width, sheet->height});
    }
    return true;
}

bool WriteFONT(GameBuild& b) {
    std::vector<FontDesc> fonts;
    if (!Fonts(b, &fonts)) return false;
    if (fonts.empty()) return true;
    for (FontDesc& f : fonts) {
        if (!f.ttf) continue;
        const GlyphSheet* sheet = Sheet(b, f);
        if (!sheet) return false;
        for (const SheetGlyph& s : sheet->glyphs)
            f.glyphs.push_back({long(s.code), s.x, s.y, s.width, s.height, s.advance, s.xOffset});
        f.sheet = "__font_" + f.name;
        f.face = sheet->family; // the face's own name, not the file's
    }
    const bool withYOffset = b.desc.version >= 17;
    b.PutU32(uint32_t(fonts.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < fonts.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < fonts.size(); ++i) {
        FontDesc& f = fonts[i];
        const uint32_t sheet = TextureRecords_EntryOffset(f.sheet);
        if (sheet == 0) return b.Error(f.line, "font " + f.name + ": " + f.sheet + " names no tpage entry");
        std::stable_sort(f.glyphs.begin(), f.glyphs.end(),
                         [](const Glyph& a, const Glyph& c) { return uint16_t(a.code) < uint16_t(c.code); });
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(f.name);
        b.PutStringRef(f.face);
        if (f.size == std::floor(f.size) && f.size < 2147483647.0)
            b.PutS32(int32_t(f.size));
        else
            b.PutF32(float(-f.size));
        b.PutU32(f.bold);
        b.PutU32(f.italic);
        b.PutU32(uint32_t(f.first) | uint32_t(f.charset & 0xFF) << 16 | uint32_t(f.aa >= 0 ? f.aa + 1 : 0) << 24);
        b.PutU32(uint32_t(f.last));
        b.PutU32(sheet);
        b.PutF32(float(f.scaleX));
        b.PutF32(float(f.scaleY));
        if (withYOffset) b.PutS32(int32_t(f.yoffset));
        b.PutU32(uint32_t(f.glyphs.size()));
        const size_t glyphTable = b.Pos();
        for (size_t j = 0; j < f.glyphs.size(); ++j) b.PutU32(0);
        for (size_t j = 0; j < f.glyphs.size(); ++j) {
            const Glyph& g = f.glyphs[j];
            for (long v : {g.code, g.x, g.y, g.w, g.h, g.advance, g.xoff})
                if (v < -32768 || v > 65535)
                    return b.Error(f.line, "font " + f.name + ": a glyph value does not fit 16 bits");
            b.SetU32(glyphTable + 4 * j, uint32_t(b.Pos()));
            for (long v : {g.code, g.x, g.y, g.w, g.h, g.advance, g.xoff, 0L}) b.PutU16(uint16_t(v));
        }
    }
    return true;
}

} // namespace

void FontRecords_Register() {
    // FONT points at TPAG's entries: the texture writers are placed first.
    TextureRecords_Register();
    TextureRecords_AddGenerator(GenerateSheets);
    GameWriter_RegisterDirective("font", true);
    GameWriter_RegisterDirective("fontttf", false);
    GameWriter_RegisterChunkWriter("FONT", WriteFONT);
}
