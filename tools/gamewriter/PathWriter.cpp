// PathWriter.cpp: the game-file tool's PATH writer (paths and their control points).
//
//   path <name> [smooth] [closed] [precision N] [kind N]
//     point <x> <y> [<speed>]   a control point; the speed factor is 100 when left out
//   end
//   path -                      an empty slot (no entry; its block has no lines)
//   end
//
// A path is straight and open unless the line says otherwise; the precision (subdivision depth of a smooth path)
// is 4 when not given. `kind N` and `precision N` write any number as it stands (for tests of the loader; the
// runner keeps both as read). Paths are numbered in the order of their directives; the chunk is left out when
// there are none.
#include "gamewriter/PathWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

struct PathDesc {
    std::string name; // empty: an empty slot
    uint32_t kind = 0, closed = 0, precision = 4;
    std::vector<float> points; // x, y, speed triples
};

bool Float(const std::string& s, float* out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    if (errno || !end || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool Word(const std::string& s, uint32_t* out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || !end || *end || v < INT32_MIN || v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

// The line without its comment.
std::string Code(std::string text) {
    const size_t cut = std::min(text.find(';'), text.find("//"));
    if (cut != std::string::npos) text.resize(cut);
    return text;
}

bool ReadPath(GameBuild& b, const GameDirective& d, PathDesc* p) {
    const std::vector<std::string>& t = d.tokens;
    if (t.size() < 2) return b.Error(d.line, "path needs a name (or - for an empty slot)");
    if (t[1] == "-") {
        if (t.size() > 2) return b.Error(d.line, "an empty path slot takes nothing more");
        for (const std::string& line : d.block)
            if (Code(line).find_first_not_of(" \t\r") != std::string::npos)
                return b.Error(d.line, "an empty path slot has no points");
        return true;
    }
    p->name = t[1];
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& k = t[i];
        if (k == "smooth")
            p->kind = 1;
        else if (k == "closed")
            p->closed = 1;
        else if (k == "open")
            p->closed = 0;
        else if ((k == "precision" || k == "kind") && i + 1 < t.size()) {
            if (!Word(t[++i], k == "kind" ? &p->kind : &p->precision))
                return b.Error(d.line, "path " + p->name + ": bad number after " + k);
        } else {
            return b.Error(d.line, "path " + p->name + ": unknown word " + k);
        }
    }
    for (size_t k = 0; k < d.block.size(); ++k) {
        const int line = d.line + 1 + int(k);
        const std::string text = Code(d.block[k]);
        std::istringstream in(text);
        std::string word, xs, ys, speed, extra;
        if (!(in >> word)) continue;
        if (word != "point" || !(in >> xs >> ys)) return b.Error(line, "a path line is 'point <x> <y> [<speed>]'");
        in >> speed;
        if (in >> extra) return b.Error(line, "a path line is 'point <x> <y> [<speed>]'");
        float x, y, s = 100;
        if (!Float(xs, &x) || !Float(ys, &y) || (!speed.empty() && !Float(speed, &s)))
            return b.Error(line, "path " + p->name + ": bad point '" + text + "'");
        p->points.insert(p->points.end(), {x, y, s});
    }
    return true;
}

bool GameWriter_PATH(GameBuild& b) {
    const auto it = b.directives.find("path");
    if (it == b.directives.end() || it->second.empty()) return true;
    std::vector<PathDesc> paths(it->second.size());
    for (size_t i = 0; i < paths.size(); ++i)
        if (!ReadPath(b, it->second[i], &paths[i])) return false;
    b.PutU32(uint32_t(paths.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < paths.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathDesc& p = paths[i];
        if (p.name.empty()) continue;
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(p.name);
        b.PutU32(p.kind);
        b.PutU32(p.closed);
        b.PutU32(p.precision);
        b.PutU32(uint32_t(p.points.size() / 3));
        for (float f : p.points) b.PutF32(f);
    }
    return true;
}

} // namespace

void PathRecords_Register() {
    GameWriter_RegisterDirective("path", true);
    GameWriter_RegisterChunkWriter("PATH", GameWriter_PATH);
}
