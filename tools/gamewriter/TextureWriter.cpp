// TextureWriter.cpp: the game-file tool's TXTR and TPAG writers (texture pages and texture-page entries) and its
// LANG writer (languages).
//
// Description syntax:
//
//   texturefile <name> "<file.png>" [mayhalve] [mips N]
//                          a texture page from a PNG file (relative paths from the description's folder),
//                          stored as it is
//   texture <name> raw|raw565|png <width> <height> [mayhalve] [mips N]
//     <key> = RRGGBBAA     palette lines: a one-character key and a colour (hex bytes red, green, blue, alpha)
//     <rows>               height rows of width keys
//   end                    a texture page drawn in the description: a "RAW " block (32-bit, or 16-bit 5:6:5
//                          for raw565) or a PNG stream the tool encodes
//   tpage <name> <texture> <x> <y> <w> <h> [offset X Y] [target W H] [untrimmed W H]
//                          a texture-page entry: the source rectangle on the page (a texture's name, or a page
//                          number as it stands, for entries that name no page); the trimmed image's offset
//                          (default 0 0), the size it is drawn at (default the source size) and the untrimmed
//                          size (default offset + target)
//   language <name> "<region>"
//     <entry> "<text>"     the language's text of an entry; entries are numbered in the order they first
//   end                    appear; an entry a language does not give has no text (reference 0)
//
// Pages are numbered in the order of their texture lines (texturefile and texture together); "mayhalve" sets
// flag bit 0 (the page may be halved by the global texture scale); "mips N" is written in the newer layout only.
// TPAG comes before TXTR in the file, as the reader wants.
#include "gamewriter/TextureWriter.h"

#include "foundation/BuiltinImages.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

std::vector<TextureGenerator> s_generators;
std::map<std::string, uint32_t> s_entryOffsets;

bool Generated(GameBuild& b, std::vector<GeneratedPage>* pages, std::vector<GeneratedEntry>* entries) {
    for (TextureGenerator g : s_generators)
        if (!g(b, pages, entries)) return false;
    return true;
}

struct TextureDesc {
    std::string name;
    std::vector<uint8_t> blob;
    uint32_t flags = 0, mips = 0;
};

bool Int(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 0);
    return *end == 0;
}

void PutLE(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

bool Options(GameBuild& b, const GameDirective& d, size_t from, TextureDesc* t) {
    const auto& k = d.tokens;
    for (size_t i = from; i < k.size(); ++i) {
        long v = 0;
        if (k[i] == "mayhalve")
            t->flags |= 1;
        else if (k[i] == "mips" && i + 1 < k.size() && Int(k[i + 1], &v) && v >= 0)
            t->mips = uint32_t(v), ++i;
        else
            return b.Error(d.line, "texture " + t->name + ": unknown word " + k[i]);
    }
    return true;
}

bool FromFile(GameBuild& b, const GameDirective& d, TextureDesc* t) {
    if (d.tokens.size() < 3) return b.Error(d.line, "texturefile needs a name and a file");
    t->name = d.tokens[1];
    uint32_t w = 0, h = 0;
    return TextureRecords_ReadPng(b, d.line, "texturefile " + t->name, d.tokens[2], &t->blob, &w, &h) &&
           Options(b, d, 3, t);
}

bool Drawn(GameBuild& b, const GameDirective& d, TextureDesc* t) {
    const auto& k = d.tokens;
    long w = 0, h = 0;
    if (k.size() < 5 || !Int(k[3], &w) || !Int(k[4], &h) || w < 1 || h < 1 || w > 4096 || h > 4096)
        return b.Error(d.line, "texture needs a name, raw, raw565 or png, and a size from 1 to 4096");
    t->name = k[1];
    const std::string kind = k[2];
    if (kind != "raw" && kind != "raw565" && kind != "png")
        return b.Error(d.line, "texture " + t->name + ": " + kind + " is not raw, raw565 or png");
    if (!Options(b, d, 5, t)) return false;
    std::map<char, uint32_t> palette;
    std::vector<uint8_t> rgba;
    long rows = 0;
    for (const std::string& line : d.block) {
        std::istringstream in(line);
        std::string first, eq, value;
        in >> first;
        if (first.empty() || first[0] == ';') continue;
        if (in >> eq && eq == "=" && in >> value && first.size() == 1) {
            palette[first[0]] = uint32_t(std::strtoul(value.c_str(), nullptr, 16));
            continue;
        }
        if (long(first.size()) != w)
            return b.Error(d.line, "texture " + t->name + ": a row of " + std::to_string(first.size()) +
                                       " pixels, the texture is " + std::to_string(w) + " wide");
        for (char c : first) {
            if (!palette.count(c)) return b.Error(d.line, "texture " + t->name + ": '" + c + "' is not in the palette");
            const uint32_t v = palette[c];
            rgba.insert(rgba.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        }
        ++rows;
    }
    if (rows != h)
        return b.Error(d.line, "texture " + t->name + ": " + std::to_string(rows) + " rows, the texture is " +
                                   std::to_string(h) + " high");
    if (kind == "png") {
        t->blob = BuiltinImages_EncodePng(rgba, uint32_t(w), uint32_t(h), 4);
        return !t->blob.empty() || b.Error(d.line, "texture " + t->name + ": the PNG could not be encoded");
    }
    t->blob = {'R', 'A', 'W', ' '};
    PutLE(t->blob, uint32_t(w));
    PutLE(t->blob, uint32_t(h));
    PutLE(t->blob, kind == "raw565" ? 1 : 0);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (kind == "raw565") {
            const uint16_t v = uint16_t((rgba[i] >> 3) << 11 | (rgba[i + 1] >> 2) << 5 | rgba[i + 2] >> 3);
            t->blob.push_back(uint8_t(v));
            t->blob.push_back(uint8_t(v >> 8));
        } else {
            t->blob.insert(t->blob.end(), rgba.begin() + long(i), rgba.begin() + long(i) + 4);
        }
    }
    return true;
}

// Every texture of the description in line order.
bool Textures(GameBuild& b, std::vector<TextureDesc>* out) {
    std::vector<std::pair<int, TextureDesc>> all;
    for (const char* keyword : {"texturefile", "texture"}) {
        auto it = b.directives.find(keyword);
        if (it == b.directives.end()) continue;
        for (const GameDirective& d : it->second) {
            TextureDesc t;
            if (!(std::string(keyword) == "texturefile" ? FromFile(b, d, &t) : Drawn(b, d, &t))) return false;
            all.push_back({d.line, std::move(t)});
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
    for (auto& [line, t] : all) out->push_back(std::move(t));
    std::vector<GeneratedPage> pages;
    std::vector<GeneratedEntry> entries;
    if (!Generated(b, &pages, &entries)) return false;
    for (GeneratedPage& p : pages) {
        TextureDesc t;
        t.name = p.name;
        t.blob = std::move(p.blob);
        out->push_back(std::move(t));
    }
    return true;
}

bool WriteTPAG(GameBuild& b) {
    s_entryOffsets.clear();
    std::vector<GeneratedPage> generatedPages;
    std::vector<GeneratedEntry> generated;
    if (!Generated(b, &generatedPages, &generated)) return false;
    auto it = b.directives.find("tpage");
    std::vector<GameDirective> entries = it == b.directives.end() ? std::vector<GameDirective>() : it->second;
    for (const GeneratedEntry& g : generated)
        entries.push_back({0,
                           {"tpage", g.name, g.page, std::to_string(g.x), std::to_string(g.y), std::to_string(g.width),
                            std::to_string(g.height)},
                           {}});
    if (entries.empty()) return true;
    std::vector<TextureDesc> textures;
    if (!Textures(b, &textures)) return false;
    std::map<std::string, long> pages;
    for (size_t i = 0; i < textures.size(); ++i) pages[textures[i].name] = long(i);
    b.PutU32(uint32_t(entries.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < entries.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const GameDirective& d = entries[i];
        const auto& k = d.tokens;
        long v[11] = {};
        if (k.size() < 7) return b.Error(d.line, "tpage needs a name, a texture and a source rectangle");
        if (pages.count(k[2]))
            v[10] = pages[k[2]];
        else if (!Int(k[2], &v[10]))
            return b.Error(d.line, "tpage " + k[1] + ": " + k[2] + " names no texture");
        for (int j = 0; j < 4; ++j)
            if (!Int(k[size_t(3 + j)], &v[j])) return b.Error(d.line, "tpage " + k[1] + ": bad source rectangle");
        v[6] = v[2], v[7] = v[3];
        bool untrimmed = false;
        for (size_t j = 7; j < k.size(); j += 3) {
            const int at = k[j] == "offset" ? 4 : k[j] == "target" ? 6 : k[j] == "untrimmed" ? 8 : -1;
            if (at < 0 || j + 2 >= k.size() || !Int(k[j + 1], &v[at]) || !Int(k[j + 2], &v[at + 1]))
                return b.Error(d.line, "tpage " + k[1] + ": bad words after the rectangle");
            untrimmed |= at == 8;
        }
        if (!untrimmed) v[8] = v[4] + v[6], v[9] = v[5] + v[7];
        for (long x : v)
            if (x < -32768 || x > 32767) return b.Error(d.line, "tpage " + k[1] + ": a value does not fit 16 bits");
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        s_entryOffsets[k[1]] = uint32_t(b.Pos());
        b.tpageOffsets[k[1]] = uint32_t(b.Pos());
        for (long x : v) b.PutU16(uint16_t(int16_t(x)));
        b.Align4();
    }
    return true;
}

bool WriteTXTR(GameBuild& b) {
    std::vector<TextureDesc> textures;
    if (!Textures(b, &textures)) return false;
    if (textures.empty()) return true;
    const bool newer = b.desc.runtime > 1;
    b.PutU32(uint32_t(textures.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < textures.size(); ++i) b.PutU32(0);
    std::vector<size_t> blobRefs;
    for (size_t i = 0; i < textures.size(); ++i) {
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutU32(textures[i].flags);
        if (newer) b.PutU32(textures[i].mips);
        blobRefs.push_back(b.Pos());
        b.PutU32(0);
    }
    for (size_t i = 0; i < textures.size(); ++i) {
        b.Align4();
        b.SetU32(blobRefs[i], uint32_t(b.Pos()));
        b.PutBytes(textures[i].blob.data(), textures[i].blob.size());
    }
    return true;
}

// A quoted text after its first token: the tokeniser unquotes string literals, so the rest of the tokens.
bool ParseLanguage(GameBuild& b, const GameDirective& d, std::vector<std::pair<std::string, std::string>>* texts) {
    for (size_t k = 0; k < d.block.size(); ++k) {
        const std::string& line = d.block[k];
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ';') continue;
        const size_t space = line.find_first_of(" \t", start);
        const size_t open = line.find('"', space == std::string::npos ? line.size() : space);
        const size_t close = line.rfind('"');
        if (space == std::string::npos || open == std::string::npos || close <= open)
            return b.Error(d.line + 1 + int(k), "language lines are: <entry> \"<text>\"");
        texts->push_back({line.substr(start, space - start), line.substr(open + 1, close - open - 1)});
    }
    return true;
}

} // namespace

bool GameWriter_LANG(GameBuild& b) {
    auto it = b.directives.find("language");
    if (it == b.directives.end() || it->second.empty()) return true;
    std::vector<std::string> entries;
    std::map<std::string, size_t> index;
    std::vector<std::map<size_t, std::string>> languages;
    for (const GameDirective& d : it->second) {
        if (d.tokens.size() != 3) return b.Error(d.line, "language takes a name and a region");
        std::vector<std::pair<std::string, std::string>> texts;
        if (!ParseLanguage(b, d, &texts)) return false;
        std::map<size_t, std::string> own;
        for (auto& [entry, text] : texts) {
            if (!index.count(entry)) {
                index[entry] = entries.size();
                entries.push_back(entry);
            }
            own[index[entry]] = text;
        }
        languages.push_back(std::move(own));
    }
    b.PutU32(1);
    b.PutU32(uint32_t(languages.size()));
    b.PutU32(uint32_t(entries.size()));
    for (const std::string& e : entries) b.PutStringRef(e);
    for (size_t l = 0; l < languages.size(); ++l) {
        b.PutStringRef(it->second[l].tokens[1]);
        b.PutStringRef(it->second[l].tokens[2]);
        for (size_t e = 0; e < entries.size(); ++e) {
            if (languages[l].count(e))
                b.PutStringRef(languages[l][e]);
            else
                b.PutU32(0);
        }
    }
    return true;
}

bool TextureRecords_ReadPng(GameBuild& b, int line, const std::string& what, const std::string& file,
                            std::vector<uint8_t>* blob, uint32_t* width, uint32_t* height) {
    std::string path = file;
    if (!path.empty() && path[0] != '/') path = g_GameWriterSourceDir + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return b.Error(line, what + ": cannot read " + path);
    blob->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The signature, then the IHDR chunk: length 13, "IHDR", big-endian width and height.
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const std::vector<uint8_t>& p = *blob;
    if (p.size() < 24 || !std::equal(kSignature, kSignature + 8, p.begin()) ||
        !std::equal(p.begin() + 12, p.begin() + 16, "IHDR"))
        return b.Error(line, what + ": " + path + " is not a PNG file");
    auto big = [&](size_t at) {
        return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
    };
    *width = big(16);
    *height = big(20);
    if (*width < 1 || *height < 1 || *width > 16384 || *height > 16384)
        return b.Error(line, what + ": " + path + " has a size the texture pages cannot hold");
    return true;
}

void TextureRecords_AddGenerator(TextureGenerator generator) {
    for (TextureGenerator g : s_generators)
        if (g == generator) return;
    s_generators.push_back(generator);
}

uint32_t TextureRecords_EntryOffset(const std::string& name) {
    auto it = s_entryOffsets.find(name);
    return it == s_entryOffsets.end() ? 0 : it->second;
}

void TextureRecords_Register() {
    GameWriter_RegisterDirective("texturefile", false);
    GameWriter_RegisterDirective("texture", true);
    GameWriter_RegisterDirective("tpage", false);
    GameWriter_RegisterChunkWriter("TPAG", WriteTPAG);
    GameWriter_RegisterChunkWriter("TXTR", WriteTXTR);
}
