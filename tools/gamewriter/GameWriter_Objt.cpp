// GameWriter_Objt.cpp: the game-file tool's OBJT writer (object definitions, their events and physics).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gamewriter/GameWriterWorld.h"

namespace {

// Splits a block line like the directive lines: blanks separate, double quotes group, ';' and '//' end it.
std::vector<std::string> Tokens(const std::string& line) {
    // A quote opens a group just at the start of a token, and ';' or '//' ends the line just there
    // too: a;b stays one token, while after a closed quote a ';' ends the line. Two quotes with
    // nothing between them give an empty token, so a caller can tell an empty value from a missing
    // one.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
        if (i >= line.size() || line[i] == ';' || line.compare(i, 2, "//") == 0) break;
        std::string t;
        if (line[i] == '"') {
            for (i++; i < line.size() && line[i] != '"'; i++) t += line[i];
            // Steps over the closing quote. Without one, the group runs to the end of the line and
            // the outer loop stops.
            i++;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t += line[i++];
        }
        out.push_back(t);
    }
    return out;
}

// A name's position is the type number the file uses: create is 0, collision 4, precreate 14. The
// event code below compares with 4 directly, so the order must stay as it is.
const char* const kEventTypes[] = {"create",     "destroy", "alarm",   "step",    "collision",
                                   "keyboard",   "mouse",   "other",   "draw",    "keypress",
                                   "keyrelease", "trigger", "cleanup", "gesture", "precreate"};
constexpr int kEventTypeCount = 15;

// subtype holds an object's index when type is 4 (collision), a plain number otherwise; code is
// the index CodeIndex gave.
struct EventDesc {
    int type, subtype, code;
};

} // namespace

// Shared with the ROOM writer.
std::vector<std::string> GameWriterWorld_Tokens(const std::string& line) { return Tokens(line); }

// Base 0 makes 16, 0x10 and 020 the same value. The whole string must be used up, so 12px is
// refused, though *out may have been written by then. An empty string is refused first because
// strtol would stop at its end at once and pass for success.
bool GameWriterWorld_Number(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtol(s.c_str(), &end, 0);
    if (*end == 0) return true;
    // Large unsigned forms (0xFFFFFFFF colours).
    *out = long(std::strtoul(s.c_str(), &end, 0));
    return *end == 0;
}

// As with the whole numbers, nothing may be left over: 0.5 passes, 0.5f stops at the f and fails.
bool GameWriterWorld_Float(const std::string& s, float* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtof(s.c_str(), &end);
    return *end == 0;
}

// An object by name (its directive's position) or by number; -2 when unknown.
int GameWriterWorld_Object(const GameBuild& b, const std::string& ref) {
    long n;
    // Numbers are tried before names, so an object named 12 cannot be reached by its name. The
    // number is returned as it is: -1 goes through, but a written -2 looks the same as an unknown
    // name to the callers.
    if (GameWriterWorld_Number(ref, &n)) return int(n);
    auto it = b.directives.find("object");
    if (it == b.directives.end()) return -2;
    // The position in this list is also the object's slot in the OBJT table. All directives are
    // searched, so an object may be named before its own entry is written; of two with the same
    // name the first wins.
    for (size_t i = 0; i < it->second.size(); i++)
        if (it->second[i].tokens.size() > 1 && it->second[i].tokens[1] == ref) return int(i);
    return -2;
}

// Writes a count and a table of zero slots, then takes the objects one at a time: read the
// options, read the block, write the events, write the entry and fill in its slot. A bad line ends
// the writer at once with what was already written still in the buffer.
bool GameWriter_OBJT(GameBuild& b) {
    auto it = b.directives.find("object");
    if (it == b.directives.end() || it->second.empty()) return true; // no objects: no chunk
    const std::vector<GameDirective>& objs = it->second;
    const int version = int(b.desc.version);
    // Position of the count, from which the slots are reckoned: object 2 has its slot at table + 4
    // + 8.
    const size_t table = b.Pos();
    b.PutU32(uint32_t(objs.size()));
    for (size_t i = 0; i < objs.size(); i++) b.PutU32(0);

    for (size_t oi = 0; oi < objs.size(); oi++) {
        const GameDirective& d = objs[oi];
        if (d.tokens.size() < 2) return b.Error(d.line, "object needs a name");
        int32_t sprite = -1, depth = 0, parent = -1, mask = -1;
        bool solid = false, visible = true, persistent = false;
        for (size_t t = 2; t < d.tokens.size(); t++) {
            const std::string& k = d.tokens[t];
            long n = 0;
            auto number = [&](int32_t* dst) {
                if (t + 1 >= d.tokens.size() || !GameWriterWorld_Number(d.tokens[t + 1], &n))
                    return b.Error(d.line, "object " + d.tokens[1] + ": " + k + " needs a number");
                *dst = int32_t(n);
                // Moves onto the value, so the loop's own step reaches the next option instead of
                // reading the value as one.
                t++;
                return true;
            };
            if (k == "sprite") {
                if (!number(&sprite)) return false;
            } else if (k == "depth") {
                if (!number(&depth)) return false;
            } else if (k == "mask") {
                if (!number(&mask)) return false;
            } else if (k == "parent") {
                if (t + 1 >= d.tokens.size()) return b.Error(d.line, "parent needs an object");
                parent = GameWriterWorld_Object(b, d.tokens[++t]);
                if (parent == -2) return b.Error(d.line, "unknown parent object " + d.tokens[t]);
            } else if (k == "solid")
                solid = true;
            else if (k == "invisible")
                visible = false;
            else if (k == "persistent")
                persistent = true;
            else
                return b.Error(d.line, "object " + d.tokens[1] + ": unknown option " + k);
        }

        // The block: events, physics, vertices.
        std::vector<EventDesc> events;
        // From version 6 on these defaults are written even for an object without a physics line;
        // the physics flag, still 0 then, tells the two apart.
        bool physics = false, sensor = false, awake = true, kinematic = false;
        int32_t shape = 1, group = 0;
        float density = 0.5f, restitution = 0.1f, linear = 0.1f, angular = 0.1f, friction = 0.2f;
        std::vector<float> vertices;
        int line = d.line;
        for (const std::string& raw : d.block) {
            // Counted before blank and comment lines are skipped, so that errors give the right
            // line: the first block line is d.line + 1.
            line++;
            const std::vector<std::string> w = Tokens(raw);
            if (w.empty()) continue;
            if (w[0] == "event") {
                if (w.size() < 3) return b.Error(line, "event needs a type and a code");
                int type = -1;
                for (int k = 0; k < kEventTypeCount; k++)
                    if (w[1] == kEventTypes[k]) type = k;
                long n;
                if (type < 0 && GameWriterWorld_Number(w[1], &n)) type = int(n);
                if (type < 0) return b.Error(line, "unknown event type " + w[1]);
                int subtype = 0;
                // With three words (event create code) the subtype stays 0; with four (event step
                // 1 code) the third word is the subtype. The code is the last word in both forms.
                if (w.size() >= 4) {
                    subtype =
                        type == 4 ? GameWriterWorld_Object(b, w[2]) : (GameWriterWorld_Number(w[2], &n) ? int(n) : -2);
                    if (subtype == -2) return b.Error(line, "bad event subtype " + w[2]);
                }
                const int code = b.CodeIndex(w.back());
                if (code < 0) return b.Error(line, "unknown code " + w.back());
                events.push_back({type, subtype, code});
            } else if ((w[0] == "physics" || w[0] == "vertex") && version < 6) {
                // Older object entries have no physics block: refuse rather than drop the shape.
                return b.Error(line, w[0] + " lines need version 6 or above");
            } else if (w[0] == "physics") {
                if (w.size() < 8)
                    return b.Error(line, "physics needs shape, density, restitution, group, "
                                         "linear and angular damping and friction");
                long s, g;
                if (!GameWriterWorld_Number(w[1], &s) || !GameWriterWorld_Float(w[2], &density) ||
                    !GameWriterWorld_Float(w[3], &restitution) || !GameWriterWorld_Number(w[4], &g) ||
                    !GameWriterWorld_Float(w[5], &linear) || !GameWriterWorld_Float(w[6], &angular) ||
                    !GameWriterWorld_Float(w[7], &friction))
                    return b.Error(line, "bad physics numbers");
                // shape and group are parsed as long and narrowed to the 32 bits the entry stores.
                shape = int32_t(s);
                group = int32_t(g);
                physics = true;
                for (size_t k = 8; k < w.size(); k++) {
                    if (w[k] == "sensor")
                        sensor = true;
                    else if (w[k] == "asleep")
                        awake = false;
                    else if (w[k] == "kinematic")
                        kinematic = true;
                    else
                        return b.Error(line, "unknown physics option " + w[k]);
                }
            } else if (w[0] == "vertex") {
                float x, y;
                if (w.size() != 3 || !GameWriterWorld_Float(w[1], &x) || !GameWriterWorld_Float(w[2], &y))
                    return b.Error(line, "vertex needs x and y");
                // Stored flat as x, y, x, y, which is why the count written later is half the
                // size.
                vertices.push_back(x);
                vertices.push_back(y);
            } else {
                return b.Error(line, "unknown object line " + w[0]);
            }
        }

        // Action records and event entries first, then the lists, then the entry that points at them.
        int maxType = -1;
        // The lists are indexed by type, so gaps need lists too: events of types 0 and 3 give four
        // lists, two of them empty. With no events maxType stays -1 and there are no lists.
        for (const EventDesc& e : events) maxType = std::max(maxType, e.type);
        std::vector<std::vector<uint32_t>> byType(size_t(maxType + 1));
        for (const EventDesc& e : events) {
            const uint32_t action = uint32_t(b.Pos());
            for (int k = 0; k < 8; k++) b.PutU32(0);
            b.PutS32(e.code); // the code index sits at byte 32 of the action record
            // The entry holds the subtype, an action count of 1 and the action's position, so the
            // action has to be written first.
            const uint32_t entry = uint32_t(b.Pos());
            b.PutS32(e.subtype);
            b.PutU32(1);
            b.PutU32(action);
            byType[size_t(e.type)].push_back(entry);
        }
        std::vector<uint32_t> lists;
        for (const auto& l : byType) {
            lists.push_back(uint32_t(b.Pos()));
            b.PutU32(uint32_t(l.size()));
            for (uint32_t e : l) b.PutU32(e);
        }

        // The entry begins here, after its events and lists, so its position was not known when
        // the table was written.
        b.SetU32(table + 4 + 4 * oi, uint32_t(b.Pos()));
        b.PutStringRef(d.tokens[1]);
        b.PutS32(sprite);
        b.PutU32(visible);
        b.PutU32(solid);
        b.PutS32(depth);
        b.PutU32(persistent);
        b.PutS32(parent);
        b.PutS32(mask);
        if (version >= 6) {
            b.PutU32(physics);
            b.PutU32(sensor);
            b.PutS32(shape);
            b.PutF32(density);
            b.PutF32(restitution);
            b.PutS32(group);
            b.PutF32(linear);
            b.PutF32(angular);
            // The count comes before the version 9 fields, the coordinates after them: three
            // vertices give a 3 here and six floats below.
            b.PutU32(uint32_t(vertices.size() / 2));
            if (version >= 9) {
                b.PutF32(friction);
                b.PutU32(awake);
                b.PutU32(kinematic);
            }
            for (float v : vertices) b.PutF32(v);
        }
        b.PutU32(uint32_t(lists.size()));
        for (uint32_t l : lists) b.PutU32(l);
    }
    return true;
}
