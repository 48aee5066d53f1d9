// GameWriter_Tmln.cpp: the game-file tool's TMLN writer (timelines and their moments).
//
//   timeline <name>
//     moment <time> <code>     a moment at that step running the code block (by name); "-" for a moment
//   end                        without an action. Moments are written in ascending time, as the reader
//                              expects; two moments at one time are refused.
//
// Timelines are numbered in the order of their directives. The chunk is left out when there are none.
#include "gamewriter/GameWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {
struct MomentDesc {
    int32_t time;
    int code; // -1: no action
    int line;
};
} // namespace

bool GameWriter_TMLN(GameBuild& b) {
    const auto it = b.directives.find("timeline");
    if (it == b.directives.end() || it->second.empty()) return true;
    const std::vector<GameDirective>& timelines = it->second;
    b.PutU32(uint32_t(timelines.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < timelines.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < timelines.size(); ++i) {
        const GameDirective& d = timelines[i];
        if (d.tokens.size() != 2) return b.Error(d.line, "timeline takes a name");
        std::vector<MomentDesc> moments;
        for (size_t k = 0; k < d.block.size(); ++k) {
            const int line = d.line + 1 + int(k);
            std::string text = d.block[k];
            const size_t cut = std::min(text.find(';'), text.find("//"));
            if (cut != std::string::npos) text.resize(cut);
            std::istringstream in(text);
            std::string word, time, code, extra;
            if (!(in >> word)) continue;
            if (word != "moment" || !(in >> time >> code) || (in >> extra))
                return b.Error(line, "a timeline line is 'moment <time> <code>'");
            errno = 0;
            char* end = nullptr;
            const long t = std::strtol(time.c_str(), &end, 0);
            if (errno || !end || *end || t < INT32_MIN || t > INT32_MAX)
                return b.Error(line, "bad moment time '" + time + "'");
            int index = -1;
            if (code != "-") {
                index = b.CodeIndex(code);
                if (index < 0) return b.Error(line, "moment names unknown code '" + code + "'");
            }
            moments.push_back({int32_t(t), index, line});
        }
        std::stable_sort(moments.begin(), moments.end(),
                         [](const MomentDesc& x, const MomentDesc& y) { return x.time < y.time; });
        for (size_t k = 1; k < moments.size(); ++k)
            if (moments[k].time == moments[k - 1].time)
                return b.Error(moments[k].line,
                               "timeline '" + d.tokens[1] + "' has two moments at " + std::to_string(moments[k].time));
        // Event data and action records first, then the record that points at them.
        std::vector<uint32_t> events;
        for (const MomentDesc& m : moments) {
            uint32_t action = 0;
            if (m.code >= 0) {
                action = uint32_t(b.Pos());
                for (int w = 0; w < 8; ++w) b.PutU32(0);
                b.PutS32(m.code); // the code index sits at byte 32 of the action record
            }
            events.push_back(uint32_t(b.Pos()));
            b.PutU32(m.code >= 0 ? 1 : 0);
            b.PutU32(action);
        }
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(d.tokens[1]);
        b.PutU32(uint32_t(moments.size()));
        for (size_t k = 0; k < moments.size(); ++k) {
            b.PutS32(moments[k].time);
            b.PutU32(events[k]);
        }
    }
    return true;
}
