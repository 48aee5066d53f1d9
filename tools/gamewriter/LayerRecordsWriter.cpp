// LayerRecordsWriter.cpp: the game-file tool's writer of ROOM layer records (rooms of layout 2 and above).
//
// Inside a room block, one line per layer, in file order:
//   layer instances  <name|-> <id> <depth> <instance id>...
//   layer background <name|-> <id> <depth> <sprite> [colour C] [hidden] [foreground] [tiled] [htiled] [vtiled]
//                    [stretch] [image I] [imagespeed S] [speedtype T]      ("tiled": both ways)
//   layer assets     <name|-> <id> <depth> [sprite <sprite> <x> <y> [named <name>]]...
//                    [tile <sprite> <x> <y> <left> <top> <w> <h>]... [sequence <sequence> <x> <y> [named <name>]]...
//   layer tilemap    <name|-> <id> <depth> <tileset> <w> <h> <w x h tile words>
//   layer empty      <name|-> <id> <depth>            (a layer type without elements)
// Every layer may end with [offset X Y] [speed H V] [invisible]. Colours are 0xAABBGGRR words.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gamewriter/GameWriterWorld.h"
#include "gamewriter/LayerRecordsWriter.h"

// Turns a room's layer lines into binary records appended to the build, followed by a counted list
// of their offsets. LayerRecords_Write splits each line into words, lets the branch for the layer
// type gather that type's part into a vector of 32-bit words, and hands the remaining words to
// CommonOptions. The shared header and the gathered words are then written together. Asset layers
// also write their items and item lists straight to the build, so these land ahead of the layer
// record that points at them. A mistake in a line ends the run with false, leaving the bytes
// already appended in place.
std::vector<std::string> GameWriterWorld_Tokens(const std::string& line);
bool GameWriterWorld_Number(const std::string& s, long* out);
bool GameWriterWorld_Float(const std::string& s, float* out);

namespace {

// Defaults for a layer line without trailing options: no offset, no movement, visible.
struct Common {
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true;
};

// The bounds check comes first, so callers may ask for a word past the end of a short line and
// simply get false.
bool Number(const std::vector<std::string>& w, size_t i, long* out) {
    return i < w.size() && GameWriterWorld_Number(w[i], out);
}

bool Float(const std::vector<std::string>& w, size_t i, float* out) {
    return i < w.size() && GameWriterWorld_Float(w[i], out);
}

// The common trailing options, from the token after the type's own part.
bool CommonOptions(const std::vector<std::string>& w, size_t from, Common* c) {
    // An empty tail is accepted. A keyword with too few numbers falls through to the final else
    // and is refused, as is a type-specific option placed after a common one.
    for (size_t k = from; k < w.size(); k++) {
        if (w[k] == "offset" && Float(w, k + 1, &c->x) && Float(w, k + 2, &c->y))
            k += 2;
        else if (w[k] == "speed" && Float(w, k + 1, &c->hspeed) && Float(w, k + 2, &c->vspeed))
            k += 2;
        else if (w[k] == "invisible")
            c->visible = false;
        else
            return false;
    }
    return true;
}

// A name of "-" becomes a zero word where the string reference would stand, so the record keeps
// its layout.
void PutName(GameBuild& b, const std::string& name) {
    if (name == "-")
        b.PutU32(0);
    else
        b.PutStringRef(name);
}

} // namespace

bool LayerRecords_Write(GameBuild& b, const std::vector<std::pair<int, std::string>>& lines, uint32_t* listOffset) {
    std::vector<uint32_t> records;
    for (const auto& [line, raw] : lines) {
        const std::vector<std::string> w = GameWriterWorld_Tokens(raw);
        // The line number is captured by an explicit copy because C++17 lambdas cannot capture a
        // structured binding directly.
        auto bad = [&, line = line](const std::string& what) { return b.Error(line, "layer: " + what); };
        // Words 0 to 4 are "layer", type, name, id and depth; this check makes the direct uses of
        // w[1] and w[2] below valid.
        if (w.size() < 5) return bad("needs a type, a name, an id and a depth");
        const std::string& type = w[1];
        long id, depth;
        if (!Number(w, 3, &id) || !Number(w, 4, &depth)) return bad("bad id or depth");
        Common common;
        std::vector<uint32_t> body; // the type-specific part of the record
        // Type code 5 stays in force for "empty", which has no branch of its own and adds no body
        // words.
        int32_t typeCode = 5;
        size_t k = 5;
        // The body holds integers, so a float travels as its bit pattern: 1.0f becomes 0x3F800000,
        // not 1.
        auto f32 = [](float f) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            return u;
        };
        if (type == "instances") {
            typeCode = 2;
            std::vector<uint32_t> ids;
            // Ids run up to the first word that is not a number. With ids 100001 and 100002
            // followed by "invisible", the body is 2, 100001, 100002 and k rests on "invisible".
            long n;
            while (k < w.size() && Number(w, k, &n)) ids.push_back(uint32_t(n)), k++;
            body.push_back(uint32_t(ids.size()));
            body.insert(body.end(), ids.begin(), ids.end());
        } else if (type == "background") {
            typeCode = 1;
            long sprite, colour = 0xFFFFFFFF, speedType = 0;
            float image = 0, imageSpeed = 0;
            // This flag goes into the background's own words and is cleared by "hidden"; the
            // layer's flag in the shared header is separate and is cleared by "invisible".
            bool visible = true, foreground = false, htiled = false, vtiled = false, stretch = false;
            if (!Number(w, k++, &sprite)) return bad("background needs a sprite");
            // The first word not matched here ends the loop and is left for CommonOptions to
            // accept or refuse.
            for (; k < w.size(); k++) {
                if (w[k] == "colour" && Number(w, k + 1, &colour))
                    k++;
                else if (w[k] == "hidden")
                    visible = false;
                else if (w[k] == "foreground")
                    foreground = true;
                else if (w[k] == "tiled")
                    htiled = vtiled = true;
                else if (w[k] == "htiled")
                    htiled = true;
                else if (w[k] == "vtiled")
                    vtiled = true;
                else if (w[k] == "stretch")
                    stretch = true;
                else if (w[k] == "image" && Float(w, k + 1, &image))
                    k++;
                else if (w[k] == "imagespeed" && Float(w, k + 1, &imageSpeed))
                    k++;
                else if (w[k] == "speedtype" && Number(w, k + 1, &speedType))
                    k++;
                else
                    break;
            }
            body = {visible, foreground,       uint32_t(sprite), htiled,          vtiled,
                    stretch, uint32_t(colour), f32(image),       f32(imageSpeed), uint32_t(speedType)};
        } else if (type == "assets") {
            typeCode = 3;
            std::vector<uint32_t> sprites, tiles, sequences;
            for (; k < w.size();) {
                const std::string& item = w[k];
                long v[7];
                if (item == "tile") {
                    for (int i = 0; i < 7; i++)
                        if (!Number(w, k + 1 + size_t(i), &v[i])) return bad("tile needs sprite x y left top w h");
                    // The offset is taken before the item's first word is written, so the list
                    // built later points at the start of the record.
                    tiles.push_back(uint32_t(b.Pos()));
                    // The line gives the sprite first, but the record stores x and y ahead of it,
                    // hence v[1], v[2], v[0].
                    b.PutS32(int32_t(v[1]));
                    b.PutS32(int32_t(v[2]));
                    b.PutS32(int32_t(v[0]));
                    b.PutS32(int32_t(v[3]));
                    b.PutS32(int32_t(v[4]));
                    b.PutS32(int32_t(v[5]));
                    b.PutS32(int32_t(v[6]));
                    b.PutU32(0);
                    b.PutU32(0);
                    b.PutF32(1);
                    b.PutF32(1);
                    b.PutU32(0xFFFFFFFFu);
                    // Steps over the keyword and its seven numbers.
                    k += 8;
                } else if (item == "sprite" || item == "sequence") {
                    for (int i = 0; i < 3; i++)
                        if (!Number(w, k + 1 + size_t(i), &v[i])) return bad(item + " needs an index, x and y");
                    (item == "sprite" ? sprites : sequences).push_back(uint32_t(b.Pos()));
                    // The name is optional: "sprite 3 10 20 named door" uses six words, without
                    // the name four. A "named" with nothing after it is not consumed and ends up
                    // refused by CommonOptions.
                    const bool named = k + 5 < w.size() && w[k + 4] == "named";
                    if (named)
                        b.PutStringRef(w[k + 5]);
                    else
                        b.PutU32(0);
                    b.PutS32(int32_t(v[0]));
                    b.PutS32(int32_t(v[1]));
                    b.PutS32(int32_t(v[2]));
                    b.PutF32(1);
                    b.PutF32(1);
                    b.PutU32(0xFFFFFFFFu);
                    b.PutF32(1);
                    b.PutS32(0);
                    b.PutF32(0);
                    b.PutF32(0);
                    k += named ? 6 : 4;
                } else {
                    break;
                }
            }
            // Writes a count and the item offsets, and returns where that list starts. An empty
            // list writes nothing and is represented by offset 0.
            auto list = [&](const std::vector<uint32_t>& recs) -> uint32_t {
                if (recs.empty()) return 0;
                const uint32_t at = uint32_t(b.Pos());
                b.PutU32(uint32_t(recs.size()));
                for (uint32_t r : recs) b.PutU32(r);
                return at;
            };
            // The lists must be written before the layer record begins, since each call appends to
            // the build; the body then holds just their three offsets.
            const uint32_t t = list(tiles), s = list(sprites), q = list(sequences);
            body = {t, s, q};
        } else if (type == "tilemap") {
            typeCode = 4;
            long tileset, tw, th;
            if (!Number(w, k, &tileset) || !Number(w, k + 1, &tw) || !Number(w, k + 2, &th) || tw < 0 || th < 0)
                return bad("tilemap needs a tileset, a width and a height");
            k += 3;
            body = {uint32_t(tileset), uint32_t(tw), uint32_t(th)};
            // A 2 x 2 map needs exactly four tile words, giving a body of seven words with the
            // tileset and size. Extra numbers are left in the tail and refused there.
            for (long i = 0; i < tw * th; i++, k++) {
                long cell;
                if (!Number(w, k, &cell)) return bad("tilemap needs width x height tile words");
                body.push_back(uint32_t(cell));
            }
        } else if (type != "empty") {
            return bad("unknown layer type " + type);
        }
        // CommonOptions accepts an empty tail, so when it fails w[k] is a word that exists.
        if (!CommonOptions(w, k, &common)) return bad("unknown option " + w[k]);
        // Taken after the branches above have finished writing, so the offset marks the layer's
        // own header and not an asset item.
        records.push_back(uint32_t(b.Pos()));
        PutName(b, w[2]);
        b.PutS32(int32_t(id));
        b.PutS32(typeCode);
        b.PutS32(int32_t(depth));
        b.PutF32(common.x);
        b.PutF32(common.y);
        b.PutF32(common.hspeed);
        b.PutF32(common.vspeed);
        b.PutU32(common.visible);
        for (uint32_t v : body) b.PutU32(v);
    }
    *listOffset = uint32_t(b.Pos());
    b.PutU32(uint32_t(records.size()));
    for (uint32_t r : records) b.PutU32(r);
    return true;
}
