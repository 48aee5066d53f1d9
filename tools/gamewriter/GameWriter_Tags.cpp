// GameWriter_Tags.cpp: the game-file tool's TAGS writer (tags attached to assets).
//
//   tag <kind> <index> "text" ...   the asset of that kind and index carries the tags (in this order). The kind
//                                   is a name (object, sprite, sound, room, background, path, script, font,
//                                   timeline, shader, sequence, animcurve) or a number.
//
// The chunk's tag list holds every distinct text in the order it first appears; each tag line is one asset entry.
// The chunk is left out when there are no tag lines.
#include "gamewriter/GameWriter.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace {

int KindByName(const std::string& word) {
    static const std::map<std::string, int> kinds = {
        {"object", 0}, {"sprite", 1}, {"sound", 2},    {"room", 3},    {"background", 4}, {"path", 5},
        {"script", 6}, {"font", 7},   {"timeline", 8}, {"shader", 10}, {"sequence", 11},  {"animcurve", 12}};
    const auto it = kinds.find(word);
    if (it != kinds.end()) return it->second;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 0);
    return errno || !end || *end || v < 0 || v > 255 ? -1 : int(v);
}

} // namespace

bool GameWriter_TAGS(GameBuild& b) {
    const auto it = b.directives.find("tag");
    if (it == b.directives.end() || it->second.empty()) return true;
    std::vector<std::string> names;
    std::map<std::string, bool> seen;
    struct Entry {
        uint32_t key;
        std::vector<std::string> tags;
    };
    std::vector<Entry> entries;
    for (const GameDirective& d : it->second) {
        if (d.tokens.size() < 3) return b.Error(d.line, "a tag line is 'tag <kind> <index> \"text\" ...'");
        const int kind = KindByName(d.tokens[1]);
        if (kind < 0) return b.Error(d.line, "unknown asset kind '" + d.tokens[1] + "'");
        errno = 0;
        char* end = nullptr;
        const long index = std::strtol(d.tokens[2].c_str(), &end, 0);
        if (errno || !end || *end || index < 0 || index > 0xFFFFFF)
            return b.Error(d.line, "bad asset index '" + d.tokens[2] + "'");
        Entry e{(uint32_t(kind) << 24) | uint32_t(index), {}};
        for (size_t k = 3; k < d.tokens.size(); ++k) {
            e.tags.push_back(d.tokens[k]);
            if (!seen[d.tokens[k]]) {
                seen[d.tokens[k]] = true;
                names.push_back(d.tokens[k]);
            }
        }
        entries.push_back(e);
    }
    b.PutU32(1); // version
    b.PutU32(uint32_t(names.size()));
    for (const std::string& n : names) b.PutStringRef(n);
    b.PutU32(uint32_t(entries.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < entries.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < entries.size(); ++i) {
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutU32(entries[i].key);
        b.PutU32(uint32_t(entries[i].tags.size()));
        for (const std::string& t : entries[i].tags) b.PutStringRef(t);
    }
    return true;
}
