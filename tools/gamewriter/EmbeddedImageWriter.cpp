// EmbeddedImageWriter.cpp: the game-file tool's EMBI writer (named embedded images).
//
// Description syntax:
//
//   embeddedimage "<name>" <tpage>     an image under a name: a texture-page entry of the description ("tpage"
//                                       lines), or "-" for none
//
// Images are written in the order of their directives, version 1.
#include "gamewriter/EmbeddedImageWriter.h"

#include <set>

bool EmbeddedImages_Write(GameBuild& b) {
    const auto it = b.directives.find("embeddedimage");
    if (it == b.directives.end() || it->second.empty()) return true;
    std::set<std::string> known;
    if (auto tp = b.directives.find("tpage"); tp != b.directives.end())
        for (const GameDirective& d : tp->second)
            if (d.tokens.size() > 1) known.insert(d.tokens[1]);
    for (const GameDirective& d : it->second) {
        if (d.tokens.size() != 3) return b.Error(d.line, "embeddedimage takes a name and a tpage (or -)");
        if (d.tokens[2] != "-" && !known.count(d.tokens[2]))
            return b.Error(d.line, "embeddedimage: no tpage is named " + d.tokens[2]);
    }
    b.PutS32(1); // version
    b.PutU32(uint32_t(it->second.size()));
    for (const GameDirective& d : it->second) {
        b.PutStringRef(d.tokens[1]);
        b.PutU32(d.tokens[2] == "-" ? 0 : b.TPageOffset(d.tokens[2]));
    }
    return true;
}

void EmbeddedImages_Register() {
    GameWriter_RegisterDirective("embeddedimage", false);
    GameWriter_RegisterChunkWriter("EMBI", EmbeddedImages_Write, "OBJT");
}
