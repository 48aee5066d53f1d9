// GameWriter_Room.cpp: the game-file tool's ROOM writer (rooms, their backgrounds, views, instances and tiles).
#include <algorithm>
#include <cstring>

#include "gamewriter/GameWriterWorld.h"

// These four are defined beside the OBJT writer, so both writers split lines and read numbers and
// object names by the same rules. The declarations must keep matching those definitions.
std::vector<std::string> GameWriterWorld_Tokens(const std::string& line);
bool GameWriterWorld_Number(const std::string& s, long* out);
bool GameWriterWorld_Float(const std::string& s, float* out);
int GameWriterWorld_Object(const GameBuild& b, const std::string& ref);

namespace {

// The order of the fields matters to the positional initialiser in GameWriter_ROOM, not to the
// file: precreate is sixth here but is written last in the record.
struct InstanceDesc {
    int32_t x, y, object, id, code, precreate;
    float xscale, yscale, imageSpeed;
    int32_t image;
    uint32_t colour;
    float angle;
};

// Raises the header's last instance id (GEN8 payload offset 12) to `id` so that run-time ids start above it.
void RaiseLastInstanceId(GameBuild& b, uint32_t id) {
    // Walks the chunks already in the buffer, starting after the file's first 8 bytes. Each chunk
    // is a 4-byte tag, a 4-byte size and the payload, so a chunk of size 20 moves pos on by 28.
    // GEN8 must have been written before this runs; if it is not found, nothing changes.
    for (size_t pos = 8; pos + 8 <= b.file.size();) {
        uint32_t size;
        // Copied out because a chunk's position need not be aligned for a 32-bit read.
        std::memcpy(&size, &b.file[pos + 4], 4);
        // The id takes up payload bytes 12 to 15, so the payload must be at least 16 bytes long.
        if (std::memcmp(&b.file[pos], "GEN8", 4) == 0 && size >= 16) {
            uint32_t last;
            std::memcpy(&last, &b.file[pos + 8 + 12], 4);
            // The stored id is raised but not lowered.
            if (id > last) b.SetU32(pos + 8 + 12, id);
            return;
        }
        pos += 8 + size;
    }
}

} // namespace

// Writes the layers of a room. While it is null, layer lines are refused, so the later call needs
// no null check of its own.
GameWriterRoomLayersFn g_GameWriterRoomLayers = nullptr;

// Works in two passes for each room: the options and block lines are first read into vectors, then
// written out grouped by kind. Offsets point backwards, from entry to lists to records, so that
// each target's position is known when it is stored; the table at the front is the exception and
// is filled in as each entry starts. With no rooms nothing is written and the result is still
// true.
bool GameWriter_ROOM(GameBuild& b) {
    auto it = b.directives.find("room");
    if (it == b.directives.end() || it->second.empty()) return true;
    const std::vector<GameDirective>& rooms = it->second;
    const int version = int(b.desc.version);
    // Both run on across all rooms, so the ids handed out do not start again in the next room.
    uint32_t nextId = b.desc.lastInstance, highestId = 0;
    const size_t table = b.Pos();
    b.PutU32(uint32_t(rooms.size()));
    for (size_t i = 0; i < rooms.size(); i++) b.PutU32(0);

    for (size_t ri = 0; ri < rooms.size(); ri++) {
        const GameDirective& d = rooms[ri];
        if (d.tokens.size() < 2) return b.Error(d.line, "room needs a name");
        std::string caption;
        int32_t width = 640, height = 480, speed = 30, code = -1, layout = 1;
        uint32_t colour = 0xC0C0C0, flags = 0;
        bool persistent = false, showColour = true, physics = false;
        float gx = 0, gy = 10, scale = 0.1f;
        const std::string& name = d.tokens[1];
        for (size_t t = 2; t < d.tokens.size(); t++) {
            const std::string& k = d.tokens[t];
            long n = 0;
            // Gives an empty string past the last token. The number readers refuse that, so a
            // missing value fails the same way as a malformed one.
            auto arg = [&](size_t i) { return t + i < d.tokens.size() ? d.tokens[t + i] : std::string(); };
            auto bad = [&]() { return b.Error(d.line, "room " + name + ": bad " + k); };
            if (k == "caption") {
                // Tested by position and not through arg, because an empty caption in quotes is
                // allowed and must differ from a missing one.
                if (t + 1 >= d.tokens.size()) return bad();
                caption = d.tokens[++t];
            } else if (k == "size") {
                long w, h;
                if (!GameWriterWorld_Number(arg(1), &w) || !GameWriterWorld_Number(arg(2), &h)) return bad();
                width = int32_t(w);
                height = int32_t(h);
                t += 2;
            } else if (k == "speed") {
                if (!GameWriterWorld_Number(arg(1), &n)) return bad();
                speed = int32_t(n);
                t++;
            } else if (k == "colour") {
                if (!GameWriterWorld_Number(arg(1), &n)) return bad();
                colour = uint32_t(n);
                t++;
            } else if (k == "layout") {
                if (!GameWriterWorld_Number(arg(1), &n)) return bad();
                layout = int32_t(n);
                t++;
            } else if (k == "code") {
                code = b.CodeIndex(arg(1));
                if (code < 0) return bad();
                t++;
            } else if (k == "persistent")
                persistent = true;
            else if (k == "nocolour")
                showColour = false;
            else if (k == "views")
                flags |= 1;
            else if (k == "cleardisplay")
                flags |= 2;
            else if (k == "keepviewbackgrounds")
                flags |= 4;
            else if (k == "physics") {
                // Older room entries have no physics block: refuse rather than drop the settings.
                if (version < 6) return b.Error(d.line, "room " + name + ": physics needs version 6 or above");
                // All three values are required once the option is given. Without it, gx 0, gy 10
                // and scale 0.1 are still written from version 6 on, with the physics flag 0.
                if (!GameWriterWorld_Float(arg(1), &gx) || !GameWriterWorld_Float(arg(2), &gy) ||
                    !GameWriterWorld_Float(arg(3), &scale))
                    return bad();
                physics = true;
                t += 3;
            } else
                return b.Error(d.line, "room " + name + ": unknown option " + k);
        }

        // Block lines of different kinds may be mixed; collecting them by kind keeps the order
        // within a kind and lets each kind be written as one run.
        std::vector<std::vector<int32_t>> backgrounds, views;
        std::vector<InstanceDesc> instances;
        std::vector<std::vector<uint32_t>> tiles;
        std::vector<std::pair<int, std::string>> layerLines;
        int line = d.line;
        for (const std::string& raw : d.block) {
            line++;
            const std::vector<std::string> w = GameWriterWorld_Tokens(raw);
            if (w.empty()) continue;
            auto ints = [&](size_t count, std::vector<int32_t>* out) {
                // The count must be exact, counting the keyword: a background line has 11 words,
                // and a surplus number is refused like a missing one.
                if (w.size() != count + 1) return false;
                for (size_t k = 1; k <= count; k++) {
                    long n;
                    if (!GameWriterWorld_Number(w[k], &n)) return false;
                    out->push_back(int32_t(n));
                }
                return true;
            };
            if (w[0] == "layer") {
                // The entry has a field for the layer list just under these conditions, so lines
                // accepted otherwise would be lost.
                if (!g_GameWriterRoomLayers || layout < 2 || version < 6)
                    return b.Error(line, "layer lines need version 6 or above, layout 2 and the layer writer");
                // Kept raw with its line number, since the layer writer reads it after the whole
                // block has been gone through.
                layerLines.emplace_back(line, raw);
            } else if (w[0] == "background") {
                std::vector<int32_t> v;
                if (!ints(10, &v)) return b.Error(line, "background needs 10 numbers");
                backgrounds.push_back(v);
            } else if (w[0] == "view") {
                std::vector<int32_t> v;
                if (!ints(14, &v)) return b.Error(line, "view needs 14 numbers");
                views.push_back(v);
            } else if (w[0] == "instance") {
                if (w.size() < 4) return b.Error(line, "instance needs an object, x and y");
                // By position: x and y 0, the object, id 0, no code and no precreate code (-1),
                // both scales and the image speed 1, image 0, colour all ones, angle 0.
                InstanceDesc in{0, 0, GameWriterWorld_Object(b, w[1]), 0, -1, -1, 1, 1, 1, 0, 0xFFFFFFFFu, 0};
                long n;
                if (in.object == -2) return b.Error(line, "unknown object " + w[1]);
                if (!GameWriterWorld_Number(w[2], &n)) return b.Error(line, "bad x");
                in.x = int32_t(n);
                if (!GameWriterWorld_Number(w[3], &n)) return b.Error(line, "bad y");
                in.y = int32_t(n);
                bool hasId = false;
                for (size_t k = 4; k < w.size(); k++) {
                    const std::string& o = w[k];
                    auto next = [&](size_t i) { return k + i < w.size() ? w[k + i] : std::string(); };
                    bool ok = true;
                    if (o == "id") {
                        // When the value is missing, n still holds the y read above; the test of
                        // ok after the chain returns before that can be used.
                        ok = GameWriterWorld_Number(next(1), &n);
                        in.id = int32_t(n);
                        hasId = true;
                        k++;
                    } else if (o == "code") {
                        in.code = b.CodeIndex(next(1));
                        ok = in.code >= 0;
                        k++;
                    } else if (o == "precreate") {
                        in.precreate = b.CodeIndex(next(1));
                        ok = in.precreate >= 0;
                        k++;
                    } else if (o == "scale") {
                        ok = GameWriterWorld_Float(next(1), &in.xscale) && GameWriterWorld_Float(next(2), &in.yscale);
                        k += 2;
                    } else if (o == "imagespeed") {
                        ok = GameWriterWorld_Float(next(1), &in.imageSpeed);
                        k++;
                    } else if (o == "image") {
                        ok = GameWriterWorld_Number(next(1), &n);
                        in.image = int32_t(n);
                        k++;
                    } else if (o == "colour") {
                        ok = GameWriterWorld_Number(next(1), &n);
                        in.colour = uint32_t(n);
                        k++;
                    } else if (o == "angle") {
                        ok = GameWriterWorld_Float(next(1), &in.angle);
                        k++;
                    } else
                        return b.Error(line, "unknown instance option " + o);
                    if (!ok) return b.Error(line, "bad instance " + o);
                }
                // An id given in the line leaves nextId alone. With lastInstance 100, an instance
                // without an id, one with id 500 and another without get 101, 500 and 102, and
                // highestId becomes 500.
                if (!hasId) in.id = int32_t(++nextId);
                highestId = std::max(highestId, uint32_t(in.id));
                instances.push_back(in);
            } else if (w[0] == "tile") {
                if (w.size() < 9) return b.Error(line, "tile needs background, x, y, left, top, w, h, depth");
                std::vector<uint32_t> t;
                for (size_t k = 1; k <= 8; k++) {
                    long n;
                    if (!GameWriterWorld_Number(w[k], &n)) return b.Error(line, "bad tile number " + w[k]);
                    t.push_back(uint32_t(n));
                }
                uint32_t id = 0, tileColour = 0xFFFFFFFFu;
                float xs = 1, ys = 1;
                for (size_t k = 9; k < w.size(); k++) {
                    long n;
                    // The value is checked as part of the condition, so a known option with a bad
                    // or missing value falls through to the error at the end.
                    if (w[k] == "id" && k + 1 < w.size() && GameWriterWorld_Number(w[k + 1], &n)) {
                        id = uint32_t(n);
                        k++;
                    } else if (w[k] == "colour" && k + 1 < w.size() && GameWriterWorld_Number(w[k + 1], &n)) {
                        tileColour = uint32_t(n);
                        k++;
                    } else if (w[k] == "scale" && k + 2 < w.size() && GameWriterWorld_Float(w[k + 1], &xs) &&
                               GameWriterWorld_Float(w[k + 2], &ys))
                        k += 2;
                    else
                        return b.Error(line, "bad tile option " + w[k]);
                }
                // The scales are stored as their float bits, which lets the whole tile record be a
                // single vector of 32-bit words.
                uint32_t fx, fy;
                std::memcpy(&fx, &xs, 4);
                std::memcpy(&fy, &ys, 4);
                // The line names the background first; the record holds x and y before it.
                std::swap(t[0], t[1]);
                // From background, x, y the first swap makes x, background, y and this one x, y,
                // background; the other order would give a different result.
                std::swap(t[1], t[2]);
                // Completes the record at 12 words: the 8 from the line, then id, the two scales
                // and the colour.
                t.insert(t.end(), {id, fx, fy, tileColour});
                tiles.push_back(t);
            } else {
                return b.Error(line, "unknown room line " + w[0]);
            }
        }

        // Records first, then their lists, then the entry.
        auto list = [&](const std::vector<uint32_t>& records) {
            // Returns the position of the count. An empty list is still written as a single 0, so
            // the entry points at a real list even when the room has none of that kind.
            const uint32_t at = uint32_t(b.Pos());
            b.PutU32(uint32_t(records.size()));
            for (uint32_t r : records) b.PutU32(r);
            return at;
        };
        std::vector<uint32_t> recs;
        for (const auto& bg : backgrounds) {
            recs.push_back(uint32_t(b.Pos()));
            for (int32_t v : bg) b.PutS32(v);
        }
        // recs is copied and cleared after each kind so it can be filled again; the tiles come
        // last and use it directly.
        std::vector<uint32_t> bgRecs = recs;
        recs.clear();
        for (const auto& v : views) {
            recs.push_back(uint32_t(b.Pos()));
            for (int32_t x : v) b.PutS32(x);
        }
        std::vector<uint32_t> viewRecs = recs;
        recs.clear();
        for (const InstanceDesc& in : instances) {
            recs.push_back(uint32_t(b.Pos()));
            b.PutS32(in.x);
            b.PutS32(in.y);
            b.PutS32(in.object);
            b.PutS32(in.id);
            b.PutS32(in.code);
            b.PutF32(in.xscale);
            b.PutF32(in.yscale);
            b.PutF32(in.imageSpeed);
            b.PutS32(in.image);
            b.PutU32(in.colour);
            b.PutF32(in.angle);
            b.PutS32(in.precreate);
        }
        std::vector<uint32_t> instRecs = recs;
        recs.clear();
        for (const auto& t : tiles) {
            recs.push_back(uint32_t(b.Pos()));
            for (uint32_t v : t) b.PutU32(v);
        }
        // The initialisers run from left to right, so the lists stand in the file in this order.
        const uint32_t bgList = list(bgRecs), viewList = list(viewRecs), instList = list(instRecs),
                       tileList = list(recs);
        uint32_t layerList = 0;
        // Called before the entry starts, because the entry's fields must follow one another
        // without a gap. With no layer lines, layerList stays 0.
        if (!layerLines.empty() && !g_GameWriterRoomLayers(b, layerLines, &layerList)) return false;

        b.SetU32(table + 4 + 4 * ri, uint32_t(b.Pos()));
        b.PutStringRef(name);
        b.PutStringRef(caption);
        b.PutS32(width);
        b.PutS32(height);
        b.PutS32(speed);
        b.PutU32(persistent);
        b.PutU32(colour);
        b.PutU32(showColour);
        b.PutS32(code);
        // The layout goes in the upper half: layout 2 with views gives 0x20001.
        b.PutU32(flags | (uint32_t(layout) << 16));
        b.PutU32(bgList);
        b.PutU32(viewList);
        b.PutU32(instList);
        b.PutU32(tileList);
        if (version >= 6) {
            b.PutU32(physics);
            for (int k = 0; k < 4; k++) b.PutU32(0);
            b.PutF32(gx);
            b.PutF32(gy);
            b.PutF32(scale);
            // The entry grows with the layout: nothing more for layout 1, the layer list for 2,
            // and one further zero from 3 on.
            if (layout >= 2) b.PutU32(layerList); // from the layers' own writer
            if (layout >= 3) b.PutU32(0);
        }
    }
    // Done once after the last room, when highestId covers them all. With lastInstance 100 and
    // three instances without ids, the header ends up with 103.
    if (highestId > b.desc.lastInstance) RaiseLastInstanceId(b, highestId);
    return true;
}
