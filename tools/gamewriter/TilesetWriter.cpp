// TilesetWriter.cpp: the game-file tool's BGND writer.
//
// Description syntax:
//
//   tileset <name> <tile width> <tile height> <columns> <tile count> [border X Y] [frames N] [frametime T]
//           [table <tile count x N frame-table words>] [version V]
//
// Tilesets (background records) are numbered in the order of their "tileset" lines. "frames" (frames per tile)
// defaults to 1 and "frametime" (microseconds per animation frame) to 0; without "table" the frame table shows
// tile t at every frame. "version" (default 2) is the entry's version: below 2 the runner reads no tile fields.
// The entries have no texture-page entry (nothing is drawn from them).
#include "gamewriter/TilesetWriter.h"

#include <cstdlib>

namespace {

bool Int(const std::string& s, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtoll(s.c_str(), &end, 0);
    return *end == 0;
}

struct TilesetDesc {
    std::string name;
    long long tileWidth = 0, tileHeight = 0, columns = 0, count = 0, borderX = 0, borderY = 0, frames = 1;
    long long frameTime = 0, version = 2;
    std::vector<uint32_t> table;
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
        if (k == "border") ok = num(&s->borderX) && num(&s->borderY);
        else if (k == "frames") ok = num(&s->frames) && s->frames >= 1 && s->frames <= 4096;
        else if (k == "frametime") ok = num(&s->frameTime);
        else if (k == "version") ok = num(&s->version);
        else if (k == "table") {
            haveTable = true;
            for (long long n = 0; ok && n < s->count * s->frames; ++n) {
                long long v;
                ok = num(&v);
                s->table.push_back(uint32_t(v));
            }
        } else ok = false;
        if (!ok) return b.Error(d.line, "tileset " + s->name + ": bad option " + k);
    }
    if (!haveTable)
        for (long long tile = 0; tile < s->count; ++tile)
            for (long long f = 0; f < s->frames; ++f) s->table.push_back(uint32_t(tile));
    return true;
}

} // namespace

bool TilesetRecords_Write(GameBuild& b) {
    auto it = b.directives.find("tileset");
    if (it == b.directives.end() || it->second.empty()) return true; // no tilesets: no chunk
    std::vector<TilesetDesc> sets(it->second.size());
    for (size_t i = 0; i < sets.size(); ++i)
        if (!Parse(b, it->second[i], &sets[i])) return false;
    const size_t table = b.Pos();
    b.PutU32(uint32_t(sets.size()));
    for (size_t i = 0; i < sets.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < sets.size(); ++i) {
        const TilesetDesc& s = sets[i];
        b.SetU32(table + 4 + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(s.name);
        b.PutU32(0); // transparent
        b.PutU32(0); // smooth
        b.PutU32(1); // preload
        b.PutU32(0); // no texture-page entry
        b.PutU32(uint32_t(s.version));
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
    GameWriter_RegisterChunkWriter("BGND", TilesetRecords_Write, "OBJT");
}
