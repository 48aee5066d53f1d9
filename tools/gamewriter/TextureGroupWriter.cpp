// TextureGroupWriter.cpp: the game-file tool's TGIN writer (texture groups).
//
// Description syntax:
//
//   texturegroup <name>
//     textures <page> ...       texture page numbers
//     sprites <index> ...
//     skeletons <index> ...     skeleton sprites
//     fonts <index> ...
//     tilesets <index> ...
//   end
//
// Lists that a group does not name are written empty. Groups are written in the order of their directives.
#include "gamewriter/TextureGroupWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

const char* const kLists[] = {"textures", "sprites", "skeletons", "fonts", "tilesets"};

} // namespace

bool TextureGroups_Write(GameBuild& b) {
    const auto it = b.directives.find("texturegroup");
    if (it == b.directives.end() || it->second.empty()) return true;
    const std::vector<GameDirective>& groups = it->second;
    std::vector<std::vector<std::vector<int32_t>>> lists(groups.size(), std::vector<std::vector<int32_t>>(5));
    for (size_t g = 0; g < groups.size(); ++g) {
        const GameDirective& d = groups[g];
        if (d.tokens.size() != 2) return b.Error(d.line, "texturegroup takes a name");
        for (size_t k = 0; k < d.block.size(); ++k) {
            const int line = d.line + 1 + int(k);
            std::string text = d.block[k];
            const size_t cut = std::min(text.find(';'), text.find("//"));
            if (cut != std::string::npos) text.resize(cut);
            std::istringstream in(text);
            std::string word;
            if (!(in >> word)) continue;
            int which = -1;
            for (int l = 0; l < 5; ++l)
                if (word == kLists[l]) which = l;
            if (which < 0)
                return b.Error(line, "a texture group line names textures, sprites, skeletons, fonts or tilesets");
            std::string value;
            while (in >> value) {
                errno = 0;
                char* end = nullptr;
                const long v = std::strtol(value.c_str(), &end, 0);
                if (errno || !end || *end || v < INT32_MIN || v > INT32_MAX)
                    return b.Error(line, "bad number '" + value + "'");
                lists[g][size_t(which)].push_back(int32_t(v));
            }
        }
    }
    b.PutS32(1); // version
    b.PutU32(uint32_t(groups.size()));
    const size_t table = b.Pos();
    for (size_t g = 0; g < groups.size(); ++g) b.PutU32(0);
    for (size_t g = 0; g < groups.size(); ++g) {
        // The lists first, then the entry of six offsets that names them.
        uint32_t offsets[5];
        for (int l = 0; l < 5; ++l) {
            offsets[l] = uint32_t(b.Pos());
            b.PutS32(int32_t(lists[g][size_t(l)].size()));
            for (int32_t v : lists[g][size_t(l)]) b.PutS32(v);
        }
        b.SetU32(table + 4 * g, uint32_t(b.Pos()));
        b.PutStringRef(groups[g].tokens[1]);
        for (uint32_t o : offsets) b.PutU32(o);
    }
    return true;
}

void TextureGroups_Register() {
    GameWriter_RegisterDirective("texturegroup", true);
    GameWriter_RegisterChunkWriter("TGIN", TextureGroups_Write, "OBJT");
}
