// VectorWriter.cpp: the vector payload of a sprite written by the tool.
//
// Description syntax (the sprite line carries "vector"; the block names it):
//
//   vectordata <sprite name> [version V] [pages <tpage name> ...]
//     shape <id>                       a shape character (characters are numbered in order from 0)
//     group                            a style group of the last shape
//     solid <colour>                   fill styles of the last group, in order (colours 0xAABBGGRR)
//     gradient linear|radial|<kind> [entry N] A C TX B D TY  stops <ratio> <colour> ...
//     bitmapfill repeat|clamp <character id> A C TX B D TY
//     emptyfill
//     line <colour>                    line colours of the last group, in order
//     subshape [fill F] [line L]       a subshape of the last group (-1 / absent: none)
//     verts X Y ...                    the last subshape's fill vertices (twips), appended
//     tris I J K ...                   its fill triangles
//     lineverts / linetris / fringe / fringeoffsets / linefringe / linefringeoffsets   likewise
//     bitmap <id> png "<file.png>"     a bitmap character, format 3, carried inline (version below 8)
//     bitmap <id> entry N              a bitmap character on texture-page entry N (version 8 and up)
//     character <id> <kind>            a character of any other kind (it draws nothing)
//     timeline L R T B                 the timeline's bounds in twips (default: the sprite's size)
//     frame                            a new frame
//     place <character index> depth D [clip C] [matrix A C TX B D TY] [mult R G B A] [add R G B A]
//     empty depth D [clip C]           a display object without a character
//   end
//
// "version" is the data version (8 by default; 4 writes the head without the version word; fringe counts are
// written from 5, line fringe counts from 6, bitmaps by entry from 8). "pages" writes the vector version 8 with the
// sprite's texture-page list. A precise sprite gets one mask per frame of the sprite's size: a pixel is solid when
// its centre lies in a fill or outline triangle of an object drawn in that frame (clip masks left out), and the
// masks are run-length coded as the reader expects.
#include "gamewriter/VectorWriter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gamewriter/TextureWriter.h"

// Reads a sprite's vector description into characters and frames in memory, checks them, and
// writes them out as one stream of 32-bit words. VectorRecords_Build drives it all: each line
// attaches to the last shape, group, subshape or frame opened, so a parent line has to come before
// its children. Words collects the output. For a precise sprite Rasterise then paints each frame's
// triangles into a mask, using indices that the checks before it have bounded, and RunLength packs
// that mask. No state is kept between calls, and the finished bytes reach the caller in the last
// step.
std::vector<std::string> GameWriterWorld_Tokens(const std::string& line);

namespace {

// The triangle lists hold vertex numbers, so index i means floats 2i and 2i + 1 of the matching
// vertex list: tris index verts, lineTris index lineVerts. fill and line number the styles of the
// enclosing group; a negative value means none.
struct Sub {
    int32_t fill = -1, line = -1;
    std::vector<float> verts, lineVerts, fringeOffsets, lineFringeOffsets;
    std::vector<uint32_t> tris, lineTris, fringe, lineFringe;
};
// The type decides which fields are written: 1 uses colour; 2 uses kind, entry, the matrix and
// stops; 3 uses kind, charId and the matrix; 99 uses none. Parsing builds these as Fill{1,
// colour}, so type and colour must stay the first two members.
struct Fill {
    uint32_t type = 0, colour = 0, kind = 0, charId = 0;
    int32_t entry = -1;
    float m[6] = {1, 0, 0, 0, 1, 0}; // a, c, tx, b, d, ty
    std::vector<std::pair<uint32_t, uint32_t>> stops;
};
// Style numbers are local to a group: the first solid of every group is fill 0 again.
struct Group {
    std::vector<Fill> fills;
    std::vector<uint32_t> lines;
    std::vector<Sub> subs;
};
// Built as Character{kind, id}, so those two stay first. Kind 1 fills groups; kind 2 fills png
// with its size, or entry; other kinds carry nothing beyond these two words.
struct Character {
    uint32_t kind = 0, id = 0;
    std::vector<Group> groups;
    std::vector<uint8_t> png;
    uint32_t width = 0, height = 0;
    int32_t entry = -1;
};
// character is a position in the character list, not an id, and counts only when has is set. mult
// and add are held in the R, G, B, A order of the description and reordered on output.
struct Object {
    bool has = false;
    uint32_t character = 0, depth = 0, clip = 0;
    int32_t mult[4] = {256, 256, 256, 256}, add[4] = {};
    float m[6] = {1, 0, 0, 0, 1, 0};
};

// Each append adds a multiple of four bytes, so the next word starts aligned. Bytes relies on this
// when it pads by the total size.
class Words {
public:
    void U32(uint32_t v) { Put(&v); }
    void S32(int32_t v) { Put(&v); }
    void F32(float v) { Put(&v); }
    // Pads with zeros to a whole word: 6 bytes take up 8, and none take up none. The padding is
    // not counted anywhere, so callers write the real length first.
    void Bytes(const uint8_t* p, size_t n) {
        bytes.insert(bytes.end(), p, p + n);
        while (bytes.size() % 4) bytes.push_back(0);
    }
    // Writes a full 3x3 matrix row by row: (a, c, tx), (b, d, ty), then the fixed row (0, 0, 1),
    // nine floats for the six given.
    void Matrix(const float m[6]) {
        for (int i = 0; i < 6; ++i) F32(m[i]);
        F32(0);
        F32(0);
        F32(1);
    }
    std::vector<uint8_t> bytes;

private:
    // Copies four bytes as they lie in memory, so words come out in the host's byte order. p must
    // point at a four-byte value.
    void Put(const void* p) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + 4);
    }
};

// The whole text has to be a number: "1.5x" and an empty text are refused. *out may be overwritten
// even when the result is false.
bool Num(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(s.c_str(), &end);
    return *end == 0;
}

// Base 0 accepts hex and octal, so "0x1F" is 31 and "010" is 8. "1.5" is refused because the point
// is left over.
bool Int(const std::string& s, long long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    *out = std::strtoll(s.c_str(), &end, 0);
    return *end == 0;
}

// Point in triangle (either winding), the centre of a pixel against transformed points.
bool Inside(const float* a, const float* b, const float* c, float x, float y) {
    // The cross product's sign tells which side of the edge p-q the point is on. Zero, a point
    // exactly on the edge, passes both tests below, so two triangles sharing an edge leave no gap
    // between them.
    auto side = [](const float* p, const float* q, float px, float py) {
        return (q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0]);
    };
    const float s1 = side(a, b, x, y), s2 = side(b, c, x, y), s3 = side(c, a, x, y);
    return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

// Sets to 1 each mask pixel whose centre lies in a triangle of verts moved by m. Pixels are never
// cleared, so repeated calls add up to the union of the shapes. Every index in tris must be below
// verts.size() / 2, and mask must hold w * h bytes, row by row.
void Rasterise(const std::vector<float>& verts, const std::vector<uint32_t>& tris, const float m[6], long w, long h,
               std::vector<uint8_t>* mask) {
    std::vector<float> p(verts.size());
    for (size_t i = 0; i + 1 < verts.size(); i += 2) {
        // With the matrix 2 0 100 0 1 0, the point (20, 40) becomes (2 * 20 + 100, 40) = (140,
        // 40), still in twips.
        p[i] = m[0] * verts[i] + m[1] * verts[i + 1] + m[2];
        p[i + 1] = m[3] * verts[i] + m[4] * verts[i + 1] + m[5];
    }
    for (size_t t = 0; t + 2 < tris.size(); t += 3) {
        const float* a = &p[2 * tris[t]];
        const float* b = &p[2 * tris[t + 1]];
        const float* c = &p[2 * tris[t + 2]];
        // Twenty twips make a pixel, so the bounding box is divided by 20 to limit the pixels
        // tested.
        const float minX = std::fmin(a[0], std::fmin(b[0], c[0])) / 20,
                    maxX = std::fmax(a[0], std::fmax(b[0], c[0])) / 20;
        const float minY = std::fmin(a[1], std::fmin(b[1], c[1])) / 20,
                    maxY = std::fmax(a[1], std::fmax(b[1], c[1])) / 20;
        // The box is clipped to the mask, so shapes may reach past the sprite. For the triangle
        // (0,0) (40,0) (0,40) the loops visit pixels 0 to 2 both ways; the centres (10,10),
        // (30,10) and (10,30) are in, the last two exactly on the long edge, while (30,30) is out.
        for (long v = std::max(0L, long(std::floor(minY))); v < h && v <= long(maxY); ++v)
            for (long u = std::max(0L, long(std::floor(minX))); u < w && u <= long(maxX); ++u)
                if (Inside(a, b, c, (float(u) + 0.5f) * 20, (float(v) + 0.5f) * 20)) (*mask)[size_t(v * w + u)] = 1;
    }
}

// Runs of up to 128 equal bytes: (value << 7) | (length - 1).
std::vector<uint8_t> RunLength(const std::vector<uint8_t>& mask) {
    // The length less one has to fit in seven bits, hence the cap of 128. 300 clear pixels give
    // 0x7F, 0x7F, 0x2B (128 + 128 + 44), and 5 solid ones give 0x84. Runs carry on across row
    // ends, since the mask is one flat array.
    std::vector<uint8_t> out;
    for (size_t i = 0; i < mask.size();) {
        size_t n = 1;
        while (i + n < mask.size() && n < 128 && mask[i + n] == mask[i]) ++n;
        out.push_back(uint8_t((mask[i] ? 0x80 : 0) | (n - 1)));
        i += n;
    }
    return out;
}

} // namespace

// Parses the whole block first, then checks it, then writes, so most references may point at lines
// further down. A null block gives a single empty frame. On false out->data is untouched, but
// pages and entryVersion may already be set from the head line.
bool VectorRecords_Build(GameBuild& b, const GameDirective* block, const std::string& name, long width, long height,
                         bool precise, VectorPayload* out) {
    long long version = 8;
    std::vector<Character> chars;
    std::vector<std::vector<Object>> frames;
    // Left, right, top, bottom in twips. This one rectangle serves as the bounds of each shape,
    // the timeline, each frame and each object.
    float bounds[4] = {0, float(width) * 20, 0, float(height) * 20};
    const std::string who = "vectordata " + name;
    // Without a block there are no characters and no objects, so the later error calls that use
    // block->line are not reached.
    if (!block) {
        frames.emplace_back(); // one frame without objects
    } else {
        const auto& head = block->tokens;
        // Words 0 and 1 are the directive and the sprite's name.
        for (size_t i = 2; i < head.size(); ++i) {
            if (head[i] == "version" && i + 1 < head.size() && Int(head[i + 1], &version) && version >= 4 &&
                version <= 8) {
                ++i;
            } else if (head[i] == "pages" && i + 1 < head.size()) {
                // Takes every remaining word as a page name, so "version" has to stand before
                // "pages".
                out->pages.assign(head.begin() + long(i) + 1, head.end());
                out->entryVersion = 8;
                break;
            } else {
                return b.Error(block->line, who + ": unknown word " + head[i]);
            }
        }
        for (size_t k = 0; k < block->block.size(); ++k) {
            const std::vector<std::string> t = GameWriterWorld_Tokens(block->block[k]);
            if (t.empty()) continue;
            // Row k of the block lies k + 1 lines below the vectordata line.
            const int line = block->line + int(k) + 1;
            const std::string& w = t[0];
            auto bad = [&](const std::string& why) { return b.Error(line, who + ": " + w + ": " + why); };
            // Looked up afresh for each line, because a push_back may move the vectors and leave
            // older pointers dangling. A bitmap or other character after a shape closes it: a
            // following "group" is then refused.
            Character* shape = !chars.empty() && chars.back().kind == 1 ? &chars.back() : nullptr;
            Group* group = shape && !shape->groups.empty() ? &shape->groups.back() : nullptr;
            Sub* sub = group && !group->subs.empty() ? &group->subs.back() : nullptr;
            // Numbers after the word from position `from`: all of them when n is -1.
            auto numbers = [&](size_t from, std::vector<double>* v) {
                for (size_t j = from; j < t.size(); ++j) {
                    double d = 0;
                    long long n = 0;
                    // Integers are tried first so that hex and octal read the same as elsewhere in
                    // the block; text such as "1.5" falls through to Num.
                    if (Int(t[j], &n))
                        d = double(n);
                    else if (!Num(t[j], &d))
                        return false;
                    v->push_back(d);
                }
                return true;
            };
            // Reads six numbers starting at word `at`. It does not move the caller's position, so
            // callers step over the six themselves.
            auto matrixAt = [&](size_t at, float m[6]) {
                double d = 0;
                for (int j = 0; j < 6; ++j) {
                    if (at + size_t(j) >= t.size() || !Num(t[at + size_t(j)], &d)) return false;
                    m[j] = float(d);
                }
                return true;
            };
            long long n1 = 0, n2 = 0;
            if (w == "shape") {
                if (t.size() != 2 || !Int(t[1], &n1)) return bad("needs an id");
                chars.push_back(Character{1, uint32_t(n1)});
            } else if (w == "character") {
                // Kinds 1 and 2 have further data after their id, which only the shape and bitmap
                // lines can supply.
                if (t.size() != 3 || !Int(t[1], &n1) || !Int(t[2], &n2) || n2 == 1 || n2 == 2)
                    return bad("needs an id and a kind other than 1 and 2");
                chars.push_back(Character{uint32_t(n2), uint32_t(n1)});
            } else if (w == "bitmap") {
                Character c{2, 0};
                if (t.size() != 4 || !Int(t[1], &n1)) return bad("needs an id, then png or entry");
                c.id = uint32_t(n1);
                if (t[2] == "png") {
                    // The two forms are written with different words further down, so each is tied
                    // to the versions that have its layout. This also holds for the gradient's
                    // entry word.
                    if (version >= 8) return bad("inline bitmaps belong to data versions below 8");
                    if (!TextureRecords_ReadPng(b, line, who, t[3], &c.png, &c.width, &c.height)) return false;
                } else if (t[2] == "entry" && Int(t[3], &n2)) {
                    if (version < 8) return bad("bitmaps by entry belong to data version 8");
                    c.entry = int32_t(n2);
                } else {
                    return bad("needs png \"file\" or entry N");
                }
                chars.push_back(std::move(c));
            } else if (w == "group") {
                if (!shape) return bad("no shape before it");
                shape->groups.emplace_back();
            } else if (w == "solid" || w == "line" || w == "emptyfill") {
                if (!group) return bad("no group before it");
                if (w == "emptyfill") {
                    // Type 99 is written as a lone type word, yet it takes up a number in the
                    // group's fill list like any other style.
                    group->fills.push_back(Fill{99});
                    continue;
                }
                // Parsed as long long so that a colour with a high alpha, such as 0xFF0000FF, fits
                // before it is narrowed to 32 bits.
                if (t.size() != 2 || !Int(t[1], &n1)) return bad("needs a colour");
                if (w == "line")
                    group->lines.push_back(uint32_t(n1));
                else
                    group->fills.push_back(Fill{1, uint32_t(n1)});
            } else if (w == "gradient") {
                if (!group) return bad("no group before it");
                Fill f{2};
                size_t at = 2;
                if (t.size() < 2) return bad("needs a kind");
                if (t[1] == "linear")
                    f.kind = 0;
                else if (t[1] == "radial")
                    f.kind = 1;
                else if (Int(t[1], &n1))
                    f.kind = uint32_t(n1);
                else
                    return bad("kind " + t[1]);
                // The optional "entry N" pushes the matrix from word 2 to word 4.
                if (at + 1 < t.size() && t[at] == "entry") {
                    if (!Int(t[at + 1], &n1) || version < 8) return bad("entry needs a number and data version 8");
                    f.entry = int32_t(n1);
                    at += 2;
                }
                if (!matrixAt(at, f.m)) return bad("needs six matrix numbers");
                at += 6;
                if (at >= t.size() || t[at] != "stops") return bad("needs stops");
                for (size_t j = at + 1; j + 1 < t.size(); j += 2) {
                    if (!Int(t[j], &n1) || !Int(t[j + 1], &n2)) return bad("stops are ratio and colour pairs");
                    f.stops.push_back({uint32_t(n1), uint32_t(n2)});
                }
                // The loop above stops at the last whole pair, so a leftover ratio is caught here:
                // three words after "stops" make one pair and an error. No words at all is
                // accepted as zero stops.
                if ((t.size() - at - 1) % 2) return bad("stops are ratio and colour pairs");
                group->fills.push_back(std::move(f));
            } else if (w == "bitmapfill") {
                if (!group) return bad("no group before it");
                Fill f{3};
                // Nine words: bitmapfill, the mode, the id and six matrix numbers.
                if (t.size() != 9 || (t[1] != "repeat" && t[1] != "clamp") || !Int(t[2], &n1) || !matrixAt(3, f.m))
                    return bad("needs repeat or clamp, a character id and six matrix numbers");
                f.kind = t[1] == "repeat" ? 0 : 1;
                f.charId = uint32_t(n1);
                group->fills.push_back(std::move(f));
            } else if (w == "subshape") {
                if (!group) return bad("no group before it");
                Sub s;
                // Words go in pairs in either order, and a style left out stays -1.
                for (size_t j = 1; j < t.size(); j += 2) {
                    if (j + 1 >= t.size() || !Int(t[j + 1], &n1) || (t[j] != "fill" && t[j] != "line"))
                        return bad("takes fill N and line N");
                    (t[j] == "fill" ? s.fill : s.line) = int32_t(n1);
                }
                group->subs.push_back(std::move(s));
            } else if (w == "verts" || w == "lineverts" || w == "fringeoffsets" || w == "linefringeoffsets") {
                if (!sub) return bad("no subshape before it");
                std::vector<double> v;
                if (!numbers(1, &v) || v.size() % 2) return bad("takes x, y pairs");
                // Several lines of the same word add to one list, so triangle indices count on
                // across all of the subshape's verts lines.
                std::vector<float>& to = w == "verts"           ? sub->verts
                                         : w == "lineverts"     ? sub->lineVerts
                                         : w == "fringeoffsets" ? sub->fringeOffsets
                                                                : sub->lineFringeOffsets;
                for (double d : v) to.push_back(float(d));
            } else if (w == "tris" || w == "linetris" || w == "fringe" || w == "linefringe") {
                if (!sub) return bad("no subshape before it");
                std::vector<double> v;
                const size_t each = w == "tris" || w == "linetris" ? 3 : 2;
                if (!numbers(1, &v) || v.size() % each) return bad("takes groups of " + std::to_string(each));
                std::vector<uint32_t>& to = w == "tris"       ? sub->tris
                                            : w == "linetris" ? sub->lineTris
                                            : w == "fringe"   ? sub->fringe
                                                              : sub->lineFringe;
                // A double holds every 32-bit integer exactly, so indices survive the detour
                // through numbers().
                for (double d : v) to.push_back(uint32_t(d));
            } else if (w == "timeline") {
                std::vector<double> v;
                if (!numbers(1, &v) || v.size() != 4) return bad("takes left, right, top and bottom");
                for (int j = 0; j < 4; ++j) bounds[j] = float(v[size_t(j)]);
            } else if (w == "frame") {
                frames.emplace_back();
            } else if (w == "place" || w == "empty") {
                if (frames.empty()) return bad("no frame before it");
                Object o;
                size_t j = 1;
                if (w == "place") {
                    if (t.size() < 2 || !Int(t[1], &n1)) return bad("needs a character index");
                    o.has = true;
                    o.character = uint32_t(n1);
                    j = 2;
                }
                for (; j < t.size(); ++j) {
                    // Leaves j on the fourth number, and the loop's own ++j then moves to the next
                    // option.
                    auto four = [&](int32_t* to) {
                        for (int q = 0; q < 4; ++q) {
                            if (j + 1 >= t.size() || !Int(t[j + 1], &n1)) return false;
                            to[q] = int32_t(n1);
                            ++j;
                        }
                        return true;
                    };
                    // The comma expressions end in true so that a value of 0 is not taken for a
                    // failure. On failure j still names an existing word, either the option or the
                    // number that did not parse, which the message quotes.
                    bool ok = true;
                    if (t[j] == "depth")
                        ok = j + 1 < t.size() && Int(t[++j], &n1) && (o.depth = uint32_t(n1), true);
                    else if (t[j] == "clip")
                        ok = j + 1 < t.size() && Int(t[++j], &n1) && (o.clip = uint32_t(n1), true);
                    else if (t[j] == "matrix")
                        ok = matrixAt(j + 1, o.m) && (j += 6, true);
                    else if (t[j] == "mult")
                        ok = four(o.mult);
                    else if (t[j] == "add")
                        ok = four(o.add);
                    else
                        ok = false;
                    if (!ok) return bad("unknown or incomplete " + t[j]);
                }
                frames.back().push_back(o);
            } else {
                return bad("unknown word");
            }
        }
    }

    // Checks the reader would refuse the data for, said here with the line's words.
    for (const Character& c : chars)
        for (const Group& g : c.groups)
            for (const Sub& s : g.subs) {
                // Done after all lines are read, so styles and vertices may follow the lines that
                // use them. A group with two fills accepts fill 0, 1 or a negative number. The
                // errors carry the vectordata line, as the parsed data keeps no line numbers.
                if (s.fill >= long(g.fills.size()) || s.line >= long(g.lines.size()))
                    return b.Error(block->line, who + ": a subshape names a fill or line style its group lacks");
                for (uint32_t i : s.tris)
                    if (i >= s.verts.size() / 2)
                        return b.Error(block->line, who + ": a triangle index beyond the verts");
                for (uint32_t i : s.lineTris)
                    if (i >= s.lineVerts.size() / 2)
                        return b.Error(block->line, who + ": a line triangle index beyond the line verts");
                // Versions below 5 have no count words for fringes, while the lists are written
                // without a version test; anything left in them would put uncounted words into the
                // stream.
                if (version < 5 && (!s.fringe.empty() || !s.fringeOffsets.empty()))
                    return b.Error(block->line, who + ": fringes need data version 5");
                if (version < 6 && (!s.lineFringe.empty() || !s.lineFringeOffsets.empty()))
                    return b.Error(block->line, who + ": line fringes need data version 6");
            }

    Words d;
    if (version == 4) {
        d.U32(0); // no JPEG tables, data version 4
    } else {
        // The top bit marks that a version word follows; version 4 has the single zero word
        // instead.
        d.U32(0x80000000u);
        d.U32(uint32_t(version));
    }
    d.U32(uint32_t(chars.size()));
    for (size_t ci = 0; ci < chars.size(); ++ci) {
        const Character& c = chars[ci];
        d.U32(c.kind);
        d.U32(c.id);
        if (c.kind == 2) {
            d.U32(3); // PNG
            d.U32(c.width);
            d.U32(c.height);
            if (version >= 8) {
                // A bitmap on an entry was never measured, so the width and height before this are
                // 0.
                d.S32(c.entry);
            } else {
                d.U32(uint32_t(c.png.size()));
                d.U32(0);
                d.U32(0);
                d.Bytes(c.png.data(), c.png.size());
            }
            continue;
        }
        // Other kinds end after their kind and id.
        if (c.kind != 1) continue;
        for (int i = 0; i < 4; ++i) d.F32(bounds[i]);
        d.U32(uint32_t(c.groups.size()));
        for (const Group& g : c.groups) {
            // All three counts come before the first record, so the order of fills, lines and
            // subshapes below has to match them.
            d.U32(uint32_t(g.fills.size()));
            d.U32(uint32_t(g.lines.size()));
            d.U32(uint32_t(g.subs.size()));
            for (const Fill& f : g.fills) {
                d.U32(f.type);
                if (f.type == 1) {
                    d.U32(f.colour);
                } else if (f.type == 2) {
                    d.U32(f.kind);
                    if (version >= 8) d.S32(f.entry);
                    d.Matrix(f.m);
                    d.U32(uint32_t(f.stops.size()));
                    for (const auto& s : f.stops) {
                        d.U32(s.first);
                        d.U32(s.second);
                    }
                } else if (f.type == 3) {
                    d.U32(f.kind);
                    d.U32(f.charId);
                    d.Matrix(f.m);
                }
            }
            for (uint32_t colour : g.lines) d.U32(colour);
            for (const Sub& s : g.subs) {
                d.U32(0);
                d.S32(s.fill);
                d.S32(s.line);
                // The lists are flat, so counts are divided: 8 floats are 4 vertices and 6 indices
                // are 2 triangles. The parser took only whole pairs and triples, so nothing is
                // rounded away.
                d.U32(uint32_t(s.verts.size() / 2));
                d.U32(0); // no edges
                d.U32(uint32_t(s.tris.size() / 3));
                d.U32(uint32_t(s.lineVerts.size() / 2));
                d.U32(uint32_t(s.lineTris.size() / 3));
                if (version >= 5) {
                    d.U32(uint32_t(s.fringe.size() / 2));
                    d.U32(uint32_t(s.fringeOffsets.size() / 2));
                }
                if (version >= 6) {
                    d.U32(uint32_t(s.lineFringe.size() / 2));
                    d.U32(uint32_t(s.lineFringeOffsets.size() / 2));
                }
                for (float f : s.verts) d.F32(f);
                for (uint32_t i : s.tris) d.U32(i);
                for (float f : s.lineVerts) d.F32(f);
                for (uint32_t i : s.lineTris) d.U32(i);
                for (uint32_t i : s.fringe) d.U32(i);
                for (float f : s.fringeOffsets) d.F32(f);
                for (uint32_t i : s.lineFringe) d.U32(i);
                for (float f : s.lineFringeOffsets) d.F32(f);
            }
        }
    }
    // The timeline.
    d.U32(0);
    d.U32(uint32_t(frames.size()));
    for (float f : bounds) d.F32(f);
    // Has to equal the number of masks appended at the end, one per frame, or 0 when the sprite is
    // not precise.
    d.U32(precise ? uint32_t(frames.size()) : 0);
    d.U32(uint32_t(width));
    d.U32(uint32_t(height));
    for (const auto& f : frames) {
        d.U32(uint32_t(f.size()));
        for (float v : bounds) d.F32(v);
        for (const Object& o : f) {
            // Checked here and not while parsing, so a frame may place a character defined further
            // down. It also guards the lookups in the mask loop, which runs after every frame has
            // passed.
            if (o.has && o.character >= chars.size())
                return b.Error(block->line, who + ": place names character " + std::to_string(o.character) + " of " +
                                                std::to_string(chars.size()));
            d.U32(o.has);
            d.U32(o.character);
            d.U32(o.depth);
            d.U32(o.clip);
            // Swaps the description's R, G, B, A to B, G, R, A: "mult 1 2 3 4" is written as 3, 2,
            // 1, 4.
            for (int k : {2, 1, 0, 3}) d.S32(o.mult[k]);
            for (int k : {2, 1, 0, 3}) d.S32(o.add[k]);
            for (float v : bounds) d.F32(v);
            d.Matrix(o.m);
        }
    }
    if (precise)
        for (const auto& f : frames) {
            // Starts clear for each frame, so one frame's pixels do not carry over into the next.
            std::vector<uint8_t> mask(size_t(width) * size_t(height), 0);
            for (const Object& o : f) {
                // has is tested first because an object without a character keeps index 0, which
                // may not exist.
                if (!o.has || o.clip > 0 || chars[o.character].kind != 1) continue;
                for (const Group& g : chars[o.character].groups)
                    for (const Sub& s : g.subs) {
                        // Triangles without a style draw nothing, so they add nothing to the mask
                        // either.
                        if (s.fill >= 0) Rasterise(s.verts, s.tris, o.m, width, height, &mask);
                        if (s.line >= 0) Rasterise(s.lineVerts, s.lineTris, o.m, width, height, &mask);
                    }
            }
            const std::vector<uint8_t> runs = RunLength(mask);
            // The length in bytes before padding; the next mask starts at the following word
            // boundary.
            d.U32(uint32_t(runs.size()));
            d.Bytes(runs.data(), runs.size());
        }
    out->data = std::move(d.bytes);
    return true;
}
