// TilesetWriter.cpp: the game-file tool's BGND writer (tilesets and backgrounds).
//
// Description syntax:
//
//   tileset <name> <tile width> <tile height> <columns> <tile count> [border X Y] [frames N] [frametime T]
//           [table <tile count x N frame-table words>] [version V] [image "<file.png>" | tpage <entry>]
//   background <name> "<file.png>" [transparent] [smooth] [nopreload]
//
// Records are numbered in the order of their "tileset" and "background" lines together. "frames" (frames per tile)
// defaults to 1 and "frametime" (microseconds per animation frame) to 0; without "table" the frame table shows
// tile t at every frame. "version" (default 2) is the entry's version: below 2 the runner reads no tile fields.
// "image" and a background's file (relative names from the description's folder) become a texture page with one
// texture-page entry covering it, which the record points at; "tpage" points the record at a texture-page entry of
// the description instead (a trimmed or scaled one, say); a tileset with neither has no entry. A background is a
// version-1 record (no tile fields).
#include "gamewriter/TilesetWriter.h"
#include "gamewriter/TextureWriter.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

bool Int(const std::string& s, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtoll(s.c_str(), &end, 0);
    return *end == 0;
}

struct TilesetDesc {
    int line = 0;
    std::string name;
    bool tileset = true, transparent = false, smooth = false, preload = true;
    long long tileWidth = 0, tileHeight = 0, columns = 0, count = 0, borderX = 0, borderY = 0, frames = 1;
    long long frameTime = 0, version = 2;
    std::vector<uint32_t> table;
    std::string image; // PNG file, empty: no texture-page entry of its own
    std::string tpage; // a texture-page entry of the description, empty: none
};

bool Parse(GameBuild& b, const GameDirective& d, TilesetDesc* s) {
    const auto& t = d.tokens;
    if (t.size() < 6) return b.Error(d.line, "tileset needs a name, a tile width and height, columns and a count");
    s->name = t[1];
    if (!Int(t[2], &s->tileWidth) || !Int(t[3], &s->tileHeight) || !Int(t[4], &s->columns) || !Int(t[5], &s->count) ||
        s->count < 0 || s->count > 0x7FFFF)
        return b.Error(d.line, "tileset " + s->name + ": bad geometry");
    bool haveTable = false;
    for (size_t i = 6; i < t.size(); ++i) {
        const std::string& k = t[i];
        auto num = [&](long long* out) { return i + 1 < t.size() && Int(t[++i], out); };
        bool ok = true;
        if (k == "border")
            ok = num(&s->borderX) && num(&s->borderY);
        else if (k == "frames")
            ok = num(&s->frames) && s->frames >= 1 && s->frames <= 4096;
        else if (k == "frametime")
            ok = num(&s->frameTime);
        else if (k == "version")
            ok = num(&s->version);
        else if (k == "image")
            ok = i + 1 < t.size() && !(s->image = t[++i]).empty() && s->tpage.empty();
        else if (k == "tpage")
            ok = i + 1 < t.size() && !(s->tpage = t[++i]).empty() && s->image.empty();
        else if (k == "table") {
            haveTable = true;
            for (long long n = 0; ok && n < s->count * s->frames; ++n) {
                long long v;
                ok = num(&v);
                s->table.push_back(uint32_t(v));
            }
        } else
            ok = false;
        if (!ok) return b.Error(d.line, "tileset " + s->name + ": bad option " + k);
    }
    if (!haveTable)
        for (long long tile = 0; tile < s->count; ++tile)
            for (long long f = 0; f < s->frames; ++f) s->table.push_back(uint32_t(tile));
    return true;
}

bool ParseBackground(GameBuild& b, const GameDirective& d, TilesetDesc* s) {
    const auto& t = d.tokens;
    if (t.size() < 3) return b.Error(d.line, "background needs a name and a PNG file");
    s->tileset = false;
    s->name = t[1];
    s->image = t[2];
    s->version = 1;
    for (size_t i = 3; i < t.size(); ++i) {
        if (t[i] == "transparent")
            s->transparent = true;
        else if (t[i] == "smooth")
            s->smooth = true;
        else if (t[i] == "nopreload")
            s->preload = false;
        else
            return b.Error(d.line, "background " + s->name + ": unknown word " + t[i]);
    }
    return true;
}

} // namespace

namespace {

// Every tileset and background of the description in line order.
bool Collect(GameBuild& b, std::vector<TilesetDesc>* sets) {
    for (const char* keyword : {"tileset", "background"}) {
        auto it = b.directives.find(keyword);
        if (it == b.directives.end()) continue;
        for (const GameDirective& d : it->second) {
            TilesetDesc s;
            s.line = d.line;
            if (!(keyword[0] == 't' ? Parse(b, d, &s) : ParseBackground(b, d, &s))) return false;
            sets->push_back(std::move(s));
        }
    }
    std::stable_sort(sets->begin(), sets->end(),
                     [](const TilesetDesc& a, const TilesetDesc& c) { return a.line < c.line; });
    return true;
}

std::string EntryName(const TilesetDesc& s) { return s.image.empty() ? std::string() : "background " + s.name; }

// The images' pages with one whole entry each, made for the texture writers.
bool ImagePages(GameBuild& b, std::vector<GeneratedPage>* pages, std::vector<GeneratedEntry>* entries) {
    std::vector<TilesetDesc> sets;
    if (!Collect(b, &sets)) return false;
    for (const TilesetDesc& s : sets) {
        if (s.image.empty()) continue;
        GeneratedPage page;
        page.name = EntryName(s);
        uint32_t w = 0, h = 0;
        if (!TextureRecords_ReadPng(b, s.line, page.name, s.image, &page.blob, &w, &h)) return false;
        GeneratedEntry e;
        e.name = e.page = page.name;
        e.width = int(w);
        e.height = int(h);
        entries->push_back(e);
        pages->push_back(std::move(page));
    }
    return true;
}

} // namespace

bool TilesetRecords_Write(GameBuild& b) {
    std::vector<TilesetDesc> sets;
    if (!Collect(b, &sets)) return false;
    if (sets.empty()) return true; // no tilesets or backgrounds: no chunk
    // An entry a tileset names must be one the texture writers write.
    std::map<std::string, bool> known;
    if (auto tp = b.directives.find("tpage"); tp != b.directives.end())
        for (const GameDirective& d : tp->second)
            if (d.tokens.size() > 1) known[d.tokens[1]] = true;
    for (const TilesetDesc& s : sets)
        if (!s.tpage.empty() && !known.count(s.tpage))
            return b.Error(s.line, "tileset " + s.name + ": no tpage is named " + s.tpage);
    const size_t table = b.Pos();
    b.PutU32(uint32_t(sets.size()));
    for (size_t i = 0; i < sets.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < sets.size(); ++i) {
        const TilesetDesc& s = sets[i];
        b.SetU32(table + 4 + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(s.name);
        b.PutU32(s.transparent);
        b.PutU32(s.smooth);
        b.PutU32(s.preload);
        const uint32_t entry = !s.tpage.empty()  ? b.TPageOffset(s.tpage)
                               : s.image.empty() ? 0
                                                 : b.TPageOffset(EntryName(s));
        b.PutU32(entry); // 0: no texture-page entry
        b.PutU32(uint32_t(s.version));
        if (!s.tileset) continue;
        b.PutS32(int32_t(s.tileWidth));
        b.PutS32(int32_t(s.tileHeight));
        b.PutS32(int32_t(s.borderX));
        b.PutS32(int32_t(s.borderY));
        b.PutS32(int32_t(s.columns));
        b.PutS32(int32_t(s.frames));
        b.PutS32(int32_t(s.count));
        b.PutU32(0); // not read
        b.PutU32(uint32_t(uint64_t(s.frameTime) & 0xFFFFFFFFu));
        b.PutU32(uint32_t(uint64_t(s.frameTime) >> 32));
        for (uint32_t v : s.table) b.PutU32(v);
    }
    return true;
}

void TilesetRecords_Register() {
    GameWriter_RegisterDirective("tileset", false);
    GameWriter_RegisterDirective("background", false);
    GameWriter_RegisterChunkWriter("BGND", TilesetRecords_Write, "OBJT");
    TextureRecords_AddGenerator(ImagePages);
}
