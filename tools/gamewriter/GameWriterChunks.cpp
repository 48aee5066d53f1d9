// GameWriterChunks.cpp: the game-file tool's table of chunk writers and description directives.
//
// To add a chunk that src/runner or an earlier folder reads: write `bool GameWriter_XXXX(GameBuild&)` in its
// own file (it appends the payload), add it to kWriters in file order, and add the directives it reads to
// kDirectives. A writer of a chunk that a later folder reads (sprites, sounds, layers ...) is not listed here: it
// registers itself at run time with GameWriter_RegisterChunkWriter / GameWriter_RegisterDirective from
// its layer's registration function, which tools/qvtool.cpp (and any test that builds such games)
// calls before building.
#include "gamewriter/GameWriter.h"
#include "gamewriter/GameWriterWorld.h"

#include <cstring>

namespace {

const std::vector<GameChunkWriter>& BaseWriters() {
    static const std::vector<GameChunkWriter> kWriters = {
        {"GEN8", GameWriter_GEN8},       {"OPTN", GameWriter_OPTN, true}, {"LANG", GameWriter_LANG, true},
        {"EXTN", GameWriter_EXTN, true}, {"STRG", GameWriter_STRG},       {"CODE", GameWriter_CODE},
        {"VARI", GameWriter_VARI},       {"SCPT", GameWriter_SCPT},       {"FUNC", GameWriter_FUNC},
        {"GLOB", GameWriter_GLOB},       {"QVEN", GameWriter_QVEN},       {"TMLN", GameWriter_TMLN, true},
        {"TAGS", GameWriter_TAGS, true}, {"OBJT", GameWriter_OBJT},       {"ROOM", GameWriter_ROOM},
    };
    return kWriters;
}

const std::vector<GameDirectiveInfo>& BaseDirectives() {
    // Directives of other chunk writers (their lines are kept in GameBuild::directives).
    static const std::vector<GameDirectiveInfo> kDirectives = {{"object", true},    {"room", true}, {"timeline", true},
                                                               {"extension", true}, {"tag", false}, {"language", true}};
    return kDirectives;
}

struct Registered {
    GameChunkWriter writer;
    std::string tag, before;
};
std::vector<Registered>& ExtraWriters() {
    static std::vector<Registered> v;
    return v;
}
std::vector<std::pair<std::string, bool>>& ExtraDirectives() {
    static std::vector<std::pair<std::string, bool>> v;
    return v;
}

// Names and tags given at registration are kept as strings; the tables hand out pointers into them.
std::vector<GameChunkWriter>& Combined() {
    static std::vector<GameChunkWriter> v;
    return v;
}
std::vector<GameDirectiveInfo>& CombinedDirectives() {
    static std::vector<GameDirectiveInfo> v;
    return v;
}

void Rebuild() {
    std::vector<GameChunkWriter>& out = Combined();
    out = BaseWriters();
    for (Registered& r : ExtraWriters()) {
        r.writer.tag = r.tag.c_str();
        auto at = out.end();
        if (!r.before.empty())
            for (auto it = out.begin(); it != out.end(); ++it)
                if (r.before == it->tag) {
                    at = it;
                    break;
                }
        out.insert(at, r.writer);
    }
    std::vector<GameDirectiveInfo>& dirs = CombinedDirectives();
    dirs = BaseDirectives();
    for (const auto& d : ExtraDirectives()) dirs.push_back({d.first.c_str(), d.second});
}

} // namespace

const std::vector<GameChunkWriter>& GameWriter_ChunkWriters() {
    if (Combined().empty()) Rebuild();
    return Combined();
}

const std::vector<GameDirectiveInfo>& GameWriter_Directives() {
    if (CombinedDirectives().empty()) Rebuild();
    return CombinedDirectives();
}

bool GameWriter_RegisterChunkWriter(const char* tag, TGameChunkWriter write, const char* before) {
    if (!tag || std::strlen(tag) != 4 || !write) return false;
    for (const GameChunkWriter& w : BaseWriters())
        if (std::strcmp(w.tag, tag) == 0) return false;
    for (Registered& r : ExtraWriters())
        if (r.tag == tag) {
            r.writer.write = write;
            r.before = before ? before : "";
            Rebuild();
            return true;
        }
    ExtraWriters().push_back({{nullptr, write, true}, tag, before ? before : ""});
    Rebuild();
    return true;
}

bool GameWriter_RegisterDirective(const char* keyword, bool block) {
    if (!keyword || !*keyword) return false;
    for (const GameDirectiveInfo& d : BaseDirectives())
        if (std::strcmp(d.keyword, keyword) == 0) return false;
    for (auto& d : ExtraDirectives())
        if (d.first == keyword) {
            d.second = block;
            Rebuild();
            return true;
        }
    ExtraDirectives().push_back({keyword, block});
    Rebuild();
    return true;
}

void GameWriter_ClearRegistrations() {
    ExtraWriters().clear();
    ExtraDirectives().clear();
    Rebuild();
}
