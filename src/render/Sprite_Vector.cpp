// Sprite_Vector.cpp: vector sprites: reading their shapes, bitmaps, gradients, timeline and masks, and drawing a
// frame (or a tiled field of frames) into the vertex batch.
//
// Loading, in order: the head word (bit 31 set: a JPEG table length and a data version word; clear: the table
// length, data version 4), the shared JPEG tables, the characters (shapes with their style groups; bitmaps decoded
// at once before version 8, else naming a texture-page entry), the timeline (bounds and every frame's and object's
// bounds turned from twips into pixels) and the run-length masks. Then the sprite takes its size from the masks (or
// the timeline's right and bottom bounds), its bounding box and origin, the frame count and the radius.
//
// Drawing a frame: world = Translate(-origin / 0.05) x Scale(0.05 x scale) x RotationZ(angle) x Translate(x, y);
// each display object's placement matrix is applied first. Objects with a clip depth are drawn into the stencil
// buffer only (incremented) and mask the objects that follow up to that depth; the first deeper object removes the
// mask again by drawing it once more with a decrement. Every vertex is transformed into one of four process-wide
// scratch arrays of 65,536 positions, then the fringe quads and triangles are written into the batch in requests
// that fit one batch.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <zlib.h>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "gpu/Batcher.h"
#include "gpu/Shader.h"
#include "gpu/Targets.h"
#include "graphics/GPUState.h"
#include "graphics/ImageCodec.h"
#include "graphics/TextureTable.h"
#include "render/RenderBuiltins.h"
#include "render/Sprite.h"
#include "render/VectorSprite.h"

namespace {

// Stored lengths are in twentieths of a pixel: a bound of 400 becomes 20 pixels when read, and
// drawing scales the shapes by the same factor.
constexpr float kTwip = 0.05f;
// One position for every value a 16-bit index can take, 0 to 65535, which is the index type
// ReadIndices stores. ScratchArray allocates two floats for each.
constexpr uint32_t kScratchVerts = 65536;
// Masks are width x height bytes each: more than this in all refuses the data (no real sprite comes near it).
constexpr uint64_t kMaskBytesLimit = uint64_t(1) << 28;

// ---- reading ----------------------------------------------------------------------------------------------------

class Reader {
public:
    // The reader borrows the buffer and does not copy it, so the bytes must outlive the reader and
    // the pointers that Block hands out.
    Reader(const uint8_t* data, size_t size) : d_(data), n_(size) {}
    // Cannot wrap below zero, because each place that moves pos_ forward first checks that the
    // bytes are there.
    size_t Remaining() const { return n_ - pos_; }
    size_t Pos() const { return pos_; }

    // Keeps the first message, so the reported cause is the earliest failure. The false it returns
    // lets callers write `return Fail(...)` in one step.
    bool Fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }
    bool U32(uint32_t* out, const char* what) {
        // On a short buffer neither the output nor the position changes. The copy goes through
        // memcpy because the position need not be aligned for a direct load.
        if (Remaining() < 4)
            return Fail(std::string(what) + " lies past the end of the vector data (" + std::to_string(n_) + " bytes)");
        std::memcpy(out, d_ + pos_, 4);
        pos_ += 4;
        return true;
    }
    bool S32(int32_t* out, const char* what) {
        uint32_t u = 0;
        if (!U32(&u, what)) return false;
        std::memcpy(out, &u, 4);
        return true;
    }
    bool F32(float* out, const char* what) {
        uint32_t u = 0;
        if (!U32(&u, what)) return false;
        std::memcpy(out, &u, 4);
        return true;
    }
    // `count` records of at least `each` bytes must fit in what remains (checked before anything is sized).
    bool Room(uint64_t count, uint64_t each, const char* what) {
        // Dividing the remaining bytes avoids a product that could overflow. With 100 bytes left
        // and 8 per record, 12 records pass and 13 are refused. Callers rely on this before
        // resizing, so a corrupt count cannot ask for a huge allocation. The max keeps a record
        // size of zero from dividing by zero.
        if (count > Remaining() / std::max<uint64_t>(each, 1))
            return Fail(std::string(what) + ": " + std::to_string(count) + " run past the end of the vector data");
        return true;
    }
    // A block of bytes followed by its padding to a multiple of 4.
    bool Block(uint64_t length, const uint8_t** out, const char* what) {
        // Rounds up to the next multiple of 4: a length of 5 takes 8 bytes, a length of 8 stays 8.
        // The 64-bit type keeps the addition from wrapping for lengths near the 32-bit limit.
        const uint64_t padded = (length + 3) & ~uint64_t(3);
        // The padding counts too, so a last block whose padding is cut off is refused. The pointer
        // returned looks into the caller's buffer, and an empty block succeeds without moving.
        if (padded > Remaining())
            return Fail(std::string(what) + " of " + std::to_string(length) +
                        " bytes runs past the end of the vector data");
        *out = d_ + pos_;
        pos_ += size_t(padded);
        return true;
    }

    std::string error;

private:
    const uint8_t* d_;
    size_t n_;
    // Invariant: never greater than n_. Remaining and the checks built on it depend on that.
    size_t pos_ = 0;
};

// A 9-float matrix (a, c, tx, b, d, ty, three unused) as a row-vector matrix.
bool ReadMatrix(Reader& r, Matrix44* out, const char* what) {
    // Nine words are consumed although six are used, so that the reader ends up at the field
    // behind the matrix.
    float v[9];
    for (float& f : v)
        if (!r.F32(&f, what)) return false;
    // Fills the z and w parts that the data does not carry. With row vectors the result maps x to
    // a*x + c*y + tx and y to b*x + d*y + ty.
    Matrix_Identity(out);
    out->m[0] = v[0];  // a
    out->m[1] = v[3];  // b
    out->m[4] = v[1];  // c
    out->m[5] = v[4];  // d
    out->m[12] = v[2]; // tx
    out->m[13] = v[5]; // ty
    return true;
}

// `count` index words into u16 indices, each below `limit`.
bool ReadIndices(Reader& r, uint64_t count, uint32_t limit, std::vector<uint16_t>* out, const char* what) {
    // Once the room is checked, the U32 calls in the loop cannot fail, which is why their result
    // is ignored.
    if (!r.Room(count, 4, what)) return false;
    out->resize(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        r.U32(&v, what);
        // Checking here lets the drawing code use the index without testing it against the stored
        // points. With a limit of 0 any index is refused, while an empty list still passes.
        if (v >= limit)
            return r.Fail(std::string(what) + ": index " + std::to_string(v) + " beyond the " + std::to_string(limit) +
                          " points");
        (*out)[size_t(i)] = uint16_t(v);
    }
    return true;
}

bool ReadPoints(Reader& r, uint64_t count, std::vector<float>* out, const char* what) {
    // A point is two floats, 8 bytes, stored flat: point k sits at elements 2k and 2k + 1. The
    // reads below cannot run short after this check.
    if (!r.Room(count, 8, what)) return false;
    out->resize(size_t(count) * 2);
    for (float& f : *out) r.F32(&f, what);
    return true;
}

// Reads the counts first and then the arrays they size, in file order. The group's fills and line
// colours must already be read, because the style numbers are checked against them.
bool ReadSubshape(Reader& r, uint32_t version, const VectorStyleGroup& group, VectorSubshape* s) {
    uint32_t spare = 0, vertexCount = 0, edgeCount = 0, triCount = 0, lineVertexCount = 0, lineTriCount = 0;
    uint32_t fringeEdges = 0, fringeOffsets = 0, lineFringeEdges = 0, lineFringeOffsets = 0;
    // The first word is consumed and dropped; it has to be read to keep the later fields in step.
    if (!r.U32(&spare, "subshape") || !r.S32(&s->fillStyle, "subshape fill style") ||
        !r.S32(&s->lineStyle, "subshape line style") || !r.U32(&vertexCount, "subshape vertex count") ||
        !r.U32(&edgeCount, "subshape edge count") || !r.U32(&triCount, "subshape triangle count") ||
        !r.U32(&lineVertexCount, "subshape line vertex count") || !r.U32(&lineTriCount, "subshape line triangle count"))
        return false;
    // The fringe counts exist from version 5 for fills and from version 6 for lines. In older data
    // they stay 0, the arrays below come out empty, and drawing then leaves the fringe off for
    // that mesh.
    if (version >= 5 &&
        (!r.U32(&fringeEdges, "subshape fringe edge count") || !r.U32(&fringeOffsets, "subshape fringe offset count")))
        return false;
    if (version >= 6 && (!r.U32(&lineFringeEdges, "subshape line fringe edge count") ||
                         !r.U32(&lineFringeOffsets, "subshape line fringe offset count")))
        return false;
    // A negative style means no fill, and passes. A style of zero or more is proved in range here,
    // since Vector_RenderShape indexes the group's fills with it directly.
    if (s->fillStyle >= 0 && size_t(s->fillStyle) >= group.fills.size())
        return r.Fail("subshape fill style " + std::to_string(s->fillStyle) + " beyond the group's " +
                      std::to_string(group.fills.size()));
    // The same rule for outlines: a negative style draws no line, and any other value must name
    // one of the group's colours.
    if (s->lineStyle >= 0 && size_t(s->lineStyle) >= group.lineColours.size())
        return r.Fail("subshape line style " + std::to_string(s->lineStyle) + " beyond the group's " +
                      std::to_string(group.lineColours.size()));
    if (!ReadPoints(r, vertexCount, &s->fill.vertices, "subshape vertices")) return false;
    // The edges are stored for the exporter's tools; drawing does not use them.
    if (!r.Room(edgeCount, 8, "subshape edges")) return false;
    const uint8_t* skipped = nullptr;
    // Moves past the edge pairs without keeping them. The Room check just before has already shown
    // that they fit, and 8 bytes per edge needs no padding, so this cannot fail.
    r.Block(uint64_t(edgeCount) * 8, &skipped, "subshape edges");
    // The order of these calls is the order in the data and cannot be changed. Triangles and
    // fringe edges are checked against the vertex count of their own mesh; the number of fringe
    // offsets is not tied to it, so drawing takes the smaller of the two.
    if (!ReadIndices(r, uint64_t(triCount) * 3, vertexCount, &s->fill.triangles, "subshape triangles") ||
        !ReadPoints(r, lineVertexCount, &s->line.vertices, "subshape line vertices") ||
        !ReadIndices(r, uint64_t(lineTriCount) * 3, lineVertexCount, &s->line.triangles, "subshape line triangles") ||
        !ReadIndices(r, uint64_t(fringeEdges) * 2, vertexCount, &s->fill.fringeEdges, "subshape fringe edges") ||
        !ReadPoints(r, fringeOffsets, &s->fill.fringeOffsets, "subshape fringe offsets") ||
        !ReadIndices(r, uint64_t(lineFringeEdges) * 2, lineVertexCount, &s->line.fringeEdges,
                     "subshape line fringe edges") ||
        !ReadPoints(r, lineFringeOffsets, &s->line.fringeOffsets, "subshape line fringe offsets"))
        return false;
    return true;
}

// Gives -1 when the gradient's kind has no ramp, which drawing treats as nothing to draw. The
// stops must be read first, since the texels are computed from them.
int MakeRampTexture(const VectorFillStyle& gradient) {
    int w = 0, h = 0;
    const std::vector<uint32_t> texels = VectorGradient_Texels(gradient, &w, &h);
    if (texels.empty()) return -1;
    return Texture_CreateFromData(w, h, texels.data(), texels.size() * 4);
}

// Reads one fill, whose length depends on its type word. `before` holds the characters already
// loaded, so a bitmap fill can be tied to its bitmap by position instead of by id.
bool ReadFill(Reader& r, uint32_t version, const std::vector<VectorCharacter>& before, VectorFillStyle* f) {
    if (!r.U32(&f->type, "fill style type")) return false;
    switch (f->type) {
    case VECTOR_FILL_SOLID: return r.U32(&f->colour, "solid fill colour");
    case VECTOR_FILL_GRADIENT: {
        uint32_t stops = 0;
        if (!r.U32(&f->gradientKind, "gradient kind") ||
            (version >= 8 && !r.S32(&f->entryIndex, "gradient texture-page entry")) ||
            !ReadMatrix(r, &f->matrix, "gradient matrix") || !r.U32(&stops, "gradient stop count") ||
            !r.Room(stops, 8, "gradient stops"))
            return false;
        // The stops decide the ramp's colours, so they are filled in before the ramp is built.
        // Room has already covered 8 bytes for each of them, ratio and colour.
        f->stops.resize(stops);
        for (VectorGradientStop& s : f->stops) {
            r.U32(&s.ratio, "gradient stop");
            r.U32(&s.colour, "gradient stop");
        }
        // Built even when the gradient also names a texture-page entry, though drawing prefers the
        // entry. The texture belongs to the fill and is released by the VectorData destructor.
        f->rampTexture = MakeRampTexture(*f);
        return true;
    }
    case VECTOR_FILL_BITMAP: {
        uint32_t id = 0;
        if (!r.U32(&f->bitmapKind, "bitmap fill kind") || !r.U32(&id, "bitmap fill character") ||
            !ReadMatrix(r, &f->matrix, "bitmap fill matrix"))
            return false;
        // Only the characters read before this one are searched; the first with the id wins.
        f->bitmapCharacter = -1;
        // When no earlier character has the id, the index stays -1 and the load goes on; drawing
        // then skips this fill.
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i].id == id) {
                f->bitmapCharacter = int32_t(i);
                break;
            }
        return true;
    }
    default:
        f->type = VECTOR_FILL_EMPTY; // nothing follows; the fill draws nothing
        return true;
    }
}

// Reads a shape as a list of style groups. Within a group the fills come first, then the line
// colours, then the subshapes that refer to both by number.
bool ReadShape(Reader& r, uint32_t version, const std::vector<VectorCharacter>& before, VectorCharacter* c) {
    float bounds[4];
    uint32_t groups = 0;
    // The shape's own bounds are read to step over them and are not stored; the sprite's size and
    // box come from the timeline and masks.
    for (float& b : bounds)
        if (!r.F32(&b, "shape bounds")) return false;
    // 12 bytes is the least a group can take: its three counts with nothing behind them.
    if (!r.U32(&groups, "shape style group count") || !r.Room(groups, 12, "shape style groups")) return false;
    c->groups.resize(groups);
    for (VectorStyleGroup& g : c->groups) {
        uint32_t fills = 0, lines = 0, subshapes = 0;
        // A fill takes at least its type word, hence 4 bytes. Fills with more fields are checked
        // again as ReadFill reads them.
        if (!r.U32(&fills, "style group fill count") || !r.U32(&lines, "style group line count") ||
            !r.U32(&subshapes, "style group subshape count") || !r.Room(fills, 4, "fill styles"))
            return false;
        g.fills.resize(fills);
        for (VectorFillStyle& f : g.fills)
            if (!ReadFill(r, version, before, &f)) return false;
        if (!r.Room(lines, 4, "line styles")) return false;
        g.lineColours.resize(lines);
        for (uint32_t& colour : g.lineColours) r.U32(&colour, "line style");
        // 32 bytes are the eight words a subshape has in every version; the version-dependent
        // counts and the arrays are checked inside ReadSubshape.
        if (!r.Room(subshapes, 32, "subshapes")) return false;
        g.subshapes.resize(subshapes);
        for (VectorSubshape& s : g.subshapes)
            if (!ReadSubshape(r, version, g, &s)) return false;
    }
    return true;
}

bool ReadBitmap(Reader& r, uint32_t version, const std::vector<uint8_t>& jpegTables, VectorCharacter* c) {
    if (!r.U32(&c->format, "bitmap format") || !r.U32(&c->width, "bitmap width") || !r.U32(&c->height, "bitmap height"))
        return false;
    // From version 8 the pixels live on a texture page, so nothing is decoded and no texture is
    // created here.
    if (version >= 8) return r.S32(&c->entryIndex, "bitmap texture-page entry");
    int32_t lengths[3];
    for (int32_t& l : lengths)
        if (!r.S32(&l, "bitmap block length")) return false;
    uint64_t sizes[3], total = 0;
    for (int i = 0; i < 3; ++i) {
        // The lengths are signed, so the sign is dealt with before widening; a length of -1 would
        // otherwise turn into an enormous block.
        sizes[i] = lengths[i] < 1 ? 0 : uint64_t(lengths[i]); // below 1: the block is absent
        total += sizes[i];
    }
    const uint8_t* blocks = nullptr;
    // The three blocks lie back to back with a single padding after the last. Lengths 5, 6 and 0
    // make 11 bytes, take up 12, and put the second block at offset 5.
    if (!r.Block(total, &blocks, "bitmap blocks")) return false;
    const uint8_t* b1 = sizes[0] ? blocks : nullptr;
    const uint8_t* b2 = sizes[1] ? blocks + sizes[0] : nullptr;
    const uint8_t* b3 = sizes[2] ? blocks + sizes[0] + sizes[1] : nullptr;
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    // A bitmap that cannot be decoded does not refuse the sprite. The reader already stands behind
    // the blocks, so loading continues, and fills using this bitmap are skipped when drawn.
    if (VectorBitmap_Decode(c->format, c->width, c->height, b1, size_t(sizes[0]), b2, size_t(sizes[1]), b3,
                            size_t(sizes[2]), jpegTables, &pixels, &w, &h)) {
        c->texture = Texture_CreateFromData(w, h, pixels.data(), pixels.size());
        if (c->texture >= 0) {
            // The decoded size replaces the stored one, because an encoded image carries its own
            // dimensions.
            c->width = uint32_t(w);
            c->height = uint32_t(h);
        }
    }
    return true;
}

// Reads the frames with their display objects and collects the masks still packed. The mask
// pointers look into the input buffer, so they must be unpacked before it is released.
bool ReadTimeline(Reader& r, size_t characters, VectorTimeline* t,
                  std::vector<std::pair<const uint8_t*, uint32_t>>* masks) {
    uint32_t spare = 0, frames = 0, maskCount = 0;
    if (!r.U32(&spare, "timeline") || !r.U32(&frames, "timeline frame count") || !r.F32(&t->left, "timeline bounds") ||
        !r.F32(&t->right, "timeline bounds") || !r.F32(&t->top, "timeline bounds") ||
        !r.F32(&t->bottom, "timeline bounds") || !r.U32(&maskCount, "timeline mask count") ||
        !r.U32(&t->maskWidth, "timeline mask width") || !r.U32(&t->maskHeight, "timeline mask height") ||
        !r.Room(frames, 20, "timeline frames"))
        return false;
    t->left *= kTwip;
    t->right *= kTwip;
    t->top *= kTwip;
    t->bottom *= kTwip;
    t->frames.resize(frames);
    for (VectorFrame& f : t->frames) {
        uint32_t objects = 0;
        if (!r.U32(&objects, "frame object count")) return false;
        // Bounds become pixels at once, while the placement matrices further down stay in the
        // stored unit; the world matrix of DrawVector scales those.
        for (float& b : f.bounds) {
            if (!r.F32(&b, "frame bounds")) return false;
            b *= kTwip;
        }
        // 100 bytes are the whole object: 4 words of header, 8 of colour, 4 of bounds and 9 of
        // matrix, 25 words in all. That is why the reads in the loop below ignore their results.
        if (!r.Room(objects, 100, "frame display objects")) return false;
        f.objects.resize(objects);
        for (VectorDisplayObject& o : f.objects) {
            uint32_t has = 0;
            r.U32(&has, "display object");
            o.hasCharacter = has != 0;
            r.U32(&o.character, "display object");
            r.U32(&o.depth, "display object");
            r.U32(&o.clipDepth, "display object");
            // Stored for colour bytes 2, 1, 0 and 3 in this order.
            static const int kByte[4] = {2, 1, 0, 3};
            // The first stored word goes to element 2, the second to element 1, the third to
            // element 0. Afterwards element k applies to byte k of a packed colour, as FillColours
            // expects.
            for (int k : kByte) r.S32(&o.multiply[k], "display object");
            for (int k : kByte) r.S32(&o.add[k], "display object");
            // The fringe's outer edge has an additive term of its own, which starts out equal to
            // the inner one.
            std::memcpy(o.outerAdd, o.add, sizeof o.add);
            for (float& b : o.bounds) {
                r.F32(&b, "display object");
                b *= kTwip;
            }
            ReadMatrix(r, &o.matrix, "display object");
            // The character is a position in the loaded list, not an id. An object without a
            // character may hold any number here, since drawing ignores it.
            if (o.hasCharacter && o.character >= characters)
                return r.Fail("display object character " + std::to_string(o.character) + " beyond the " +
                              std::to_string(characters) + " characters");
        }
    }
    if (!r.Room(maskCount, 4, "timeline masks")) return false;
    // 1024 x 1024 makes 2^20 bytes, so 256 such masks just reach the limit and 257 are refused.
    // The limit on each side is there because Vector_Load stores them as signed 32-bit sizes.
    const uint64_t maskBytes = uint64_t(t->maskWidth) * t->maskHeight;
    if (maskCount > 0 &&
        (t->maskWidth > 0x7fffffffu || t->maskHeight > 0x7fffffffu || maskBytes * maskCount > kMaskBytesLimit))
        return r.Fail("timeline masks of " + std::to_string(t->maskWidth) + " x " + std::to_string(t->maskHeight) +
                      " x " + std::to_string(maskCount) + " are too large");
    masks->resize(maskCount);
    for (auto& m : *masks) {
        if (!r.U32(&m.second, "mask length") || !r.Block(m.second, &m.first, "mask")) return false;
    }
    return true;
}

// A float bound as an integer by truncation (NaN gives 0, values beyond the int range saturate).
int32_t Truncate(float v) {
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31. Converting a float outside the integer's range
    // is undefined in C++, so the clamp has to come before the cast. 12.9 gives 12 and -3.7 gives
    // -3.
    return int32_t(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

} // namespace

// ---- gradients and bitmaps ----------------------------------------------------------------------------------------

uint32_t VectorGradient_ColourAt(const VectorFillStyle& g, int ratio) {
    const auto& stops = g.stops;
    if (stops.empty()) return 0;
    ratio = std::clamp(ratio, 0, 255);
    // At or below the first stop there is nothing to blend with, so ratios before it take its
    // colour unchanged.
    if (int64_t(ratio) < int64_t(stops[0].ratio)) return stops[0].colour;
    // Finds the first stop from index 1 on that is not below the ratio. The stop before it is then
    // at or below the ratio, whatever order the stops came in, so the division below gets no
    // negative span.
    size_t i = 1;
    while (i < stops.size() && int64_t(stops[i].ratio) < int64_t(ratio)) ++i;
    if (i >= stops.size()) return stops.back().colour;
    const int64_t r0 = stops[i - 1].ratio, r1 = stops[i].ratio;
    // The position between the two stops in 256ths, 0 to 256. For stops at 0 and 255 and a ratio
    // of 128 it is 32768 / 255 = 128. Two stops at the same ratio would divide by zero, so the
    // earlier colour is taken.
    const int64_t t = r0 == r1 ? 0 : ((int64_t(ratio) - r0) << 8) / (r1 - r0);
    const uint32_t c0 = stops[i - 1].colour, c1 = stops[i].colour;
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int64_t a = (c0 >> (8 * k)) & 0xFF, b = (c1 >> (8 * k)) & 0xFF;
        // Both halves are rounded down separately, so a blend can come out one lower than
        // expected: two bytes of 255 at t = 128 give 127 + 127 = 254. At t = 0 and t = 256 the
        // stop's own colour comes out exactly.
        const int64_t v = ((a * (256 - t)) >> 8) + ((b * t) >> 8);
        out |= uint32_t(v & 0xFF) << (8 * k);
    }
    return out;
}

// Builds the ramp that a gradient fill samples: a 256 x 1 strip for kind 0, a 64 x 64 disc for
// kind 1. Other kinds return no texels and a size of 0 x 0, which is how the caller knows there is
// no ramp.
std::vector<uint32_t> VectorGradient_Texels(const VectorFillStyle& g, int* width, int* height) {
    std::vector<uint32_t> texels;
    *width = *height = 0;
    if (g.gradientKind == 0) {
        *width = 256;
        *height = 1;
        texels.resize(256);
        for (int i = 0; i < 256; ++i) texels[size_t(i)] = VectorGradient_ColourAt(g, i);
    } else if (g.gradientKind == 1) {
        *width = *height = 64;
        texels.resize(64 * 64);
        for (int row = 0; row < 64; ++row)
            for (int col = 0; col < 64; ++col) {
                // Distance from texel (31, 31), where 31 texels make the full ratio of 255. The
                // corner (63, 63) is about 45.3 away, giving 372, which VectorGradient_ColourAt
                // clamps to 255, so the area outside the circle takes the outermost colour.
                const double d = std::sqrt(double((col - 31) * (col - 31) + (row - 31) * (row - 31)));
                texels[size_t(row) * 64 + size_t(col)] = VectorGradient_ColourAt(g, int(d / 31.0 * 255.0));
            }
    }
    return texels;
}

namespace {

// Inflates exactly `out->size()` bytes (less when the stream ends first); false when the stream is corrupt.
bool InflateInto(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = uInt(std::min<size_t>(size, 0xFFFFFFFFu));
    zs.next_out = out->data();
    // The output size is fixed by the caller, so a stream holding more than that is cut off
    // instead of growing the buffer.
    zs.avail_out = uInt(out->size());
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    // Z_BUF_ERROR is accepted because a single Z_FINISH call reports it when the output is full or
    // the input runs out before the stream ends. Bytes not reached keep the value the caller put
    // there.
    return rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR;
}

// Copies a decoder's pixels, 4 bytes each, into the vector and frees the decoder's buffer, which
// this function takes over. A null pointer means decoding failed, and the outputs are then left
// alone.
bool TakeDecoded(uint8_t* pixels, int w, int h, std::vector<uint8_t>* out, int* ow, int* oh) {
    if (!pixels) return false;
    out->assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    Image_Free(pixels);
    *ow = w;
    *oh = h;
    return true;
}

} // namespace

bool VectorBitmap_Decode(uint32_t format, uint32_t width, uint32_t height, const uint8_t* b1, size_t l1,
                         const uint8_t* b2, size_t l2, const uint8_t* b3, size_t l3,
                         const std::vector<uint8_t>& jpegTables, std::vector<uint8_t>* pixels, int* ow, int* oh) {
    int w = 0, h = 0;
    switch (format) {
    case 0:
        // Format 0 may leave its JPEG tables out, so the tables shared by the whole sprite are put
        // in front of the block before decoding. Without shared tables the block is decoded on its
        // own, like format 1.
        if (!jpegTables.empty() && b1) {
            std::vector<uint8_t> joined(jpegTables);
            joined.insert(joined.end(), b1, b1 + l1);
            return TakeDecoded(JPEG_Decode(joined.data(), joined.size(), &w, &h), w, h, pixels, ow, oh);
        }
        [[fallthrough]];
    case 1: return b1 && TakeDecoded(JPEG_Decode(b1, l1, &w, &h), w, h, pixels, ow, oh);
    case 2: {
        if (!b1 || !TakeDecoded(JPEG_Decode(b1, l1, &w, &h), w, h, pixels, ow, oh)) return false;
        // Starts out opaque, so a missing second block gives an image without transparency, and a
        // stream that ends early leaves the remaining pixels opaque.
        std::vector<uint8_t> alpha(size_t(w) * size_t(h), 0xFF);
        if (b2 && !InflateInto(b2, l2, &alpha)) return false;
        for (size_t i = 0; i < alpha.size(); ++i) (*pixels)[i * 4 + 3] = alpha[i];
        return true;
    }
    case 3: return b1 && TakeDecoded(PNG_DecodeRGBA(b1, l1, &w, &h, false), w, h, pixels, ow, oh);
    case 4: return b1 && TakeDecoded(GIF_Decode(b1, l1, &w, &h), w, h, pixels, ow, oh);
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
        // The product is taken in 64 bits so that large sizes cannot wrap around, and it is held
        // against the pixel limit before the output is allocated.
        const uint64_t count = uint64_t(width) * height;
        if (width == 0 || height == 0 || int64_t(count) > Image_GetPixelLimit() || !b1) return false;
        const bool mapped = format == 5 || format == 8;
        // One-byte rows are padded to a multiple of 4, so a width of 5 takes 8 bytes per row;
        // four-byte rows need no padding. Using the width as the row step would skew the mapped
        // formats.
        const uint64_t rowBytes = mapped ? (uint64_t(width) + 3) & ~uint64_t(3) : uint64_t(width) * 4;
        // Proves that every row lies inside the first block, so the pixel loop needs no further
        // test on it.
        if (rowBytes * height > l1) return false;
        pixels->resize(size_t(count) * 4);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* s = nullptr;
                static const uint8_t kNone[4] = {0, 0, 0, 0};
                if (mapped) {
                    const size_t index = b1[size_t(y * rowBytes) + x];
                    // The third block is a table of 4-byte colours. An index whose entry is not
                    // completely inside it, or a missing table, gives a fully transparent pixel.
                    s = b3 && index * 4 + 4 <= l3 ? b3 + index * 4 : kNone;
                } else {
                    s = b1 + size_t(y * rowBytes) + size_t(x) * 4;
                }
                uint8_t* d = pixels->data() + (size_t(y) * width + x) * 4;
                // Bytes 0 and 2 change places on the way to the output; bytes 1 and 3 stay where
                // they are.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = s[3];
            }
        *ow = int(width);
        *oh = int(height);
        return true;
    }
    default: return false;
    }
}

VectorData::~VectorData() {
    // Releases the bitmap textures and gradient ramps created while loading. Negative numbers mark
    // the ones that were not created. The texture-page entries are only referred to, so their
    // textures are not freed here.
    for (VectorCharacter& c : characters) {
        if (c.texture >= 0) Texture_Free(c.texture);
        for (VectorStyleGroup& g : c.groups)
            for (VectorFillStyle& f : g.fills)
                if (f.rampTexture >= 0) Texture_Free(f.rampTexture);
    }
}

// ---- the loader ---------------------------------------------------------------------------------------------------

void CSprite::DecodeVectorMasks(const std::vector<std::pair<const uint8_t*, uint32_t>>& input) {
    FreeMasks();
    // Masks are kept only for a precise sprite. The caller must have set `precise`, the width and
    // the height beforehand, as the size of each mask comes from them.
    if (!precise || input.empty()) return;
    const size_t size = size_t(width) * size_t(height);
    masks.assign(input.size(), std::vector<uint8_t>(size, 0));
    for (size_t m = 0; m < input.size(); ++m) {
        std::vector<uint8_t>& mask = masks[m];
        size_t at = 0;
        // Each byte is one run: the top bit is the value, the low seven bits the length less one.
        // 0x83 writes four ones and 0x04 writes five zeros. Runs may go on from one row into the
        // next.
        for (uint32_t i = 0; i < input[m].second && at < size; ++i) {
            const uint8_t b = input[m].first[i];
            // A run reaching past the end of the mask is cut to what is left. Data that ends early
            // leaves the rest 0, as the mask was filled with zeros.
            const size_t run = std::min<size_t>(size_t(b & 127) + 1, size - at);
            std::memset(mask.data() + at, b >> 7, run);
            at += run;
        }
    }
    masksUnpacked = true;
}

// Reads everything into a separate VectorData and touches the sprite only after the last read has
// succeeded, so refused data leaves it as it was. `fromFile` decides whether the collision
// settings come from the data or stay as the sprite has them.
bool Vector_Load(CSprite* sprite, const uint8_t* data, size_t size, std::vector<const uint8_t*> entries, int originX,
                 int originY, bool fromFile, std::string* error) {
    auto v = std::make_shared<VectorData>();
    v->entries = std::move(entries);
    Reader r(data, size);
    // Passes on the reader's first message; a caller that does not want the text may pass null.
    auto fail = [&] {
        if (error) *error = r.error;
        return false;
    };
    uint32_t head = 0, tableLength = 0, count = 0;
    if (!r.U32(&head, "vector data head")) return fail();
    if (head & 0x80000000u) {
        tableLength = head & 0x7fffffffu;
        if (!r.U32(&v->dataVersion, "vector data version")) return fail();
    } else {
        tableLength = head;
        v->dataVersion = 4;
    }
    std::vector<uint8_t> jpegTables;
    const uint8_t* tables = nullptr;
    if (!r.Block(tableLength, &tables, "JPEG tables")) return fail();
    if (tableLength) jpegTables.assign(tables, tables + tableLength);
    // A character takes at least its kind and id, 8 bytes. This check is also what makes the
    // reserve below harmless for a corrupt count.
    if (!r.U32(&count, "character count") || !r.Room(count, 8, "characters")) return fail();
    v->characters.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        VectorCharacter c;
        if (!r.U32(&c.kind, "character kind") || !r.U32(&c.id, "character id")) return fail();
        // The character is not in the list while it is being read, so its bitmap fills can refer
        // to earlier characters only.
        const bool ok = c.kind == VECTOR_CHAR_SHAPE    ? ReadShape(r, v->dataVersion, v->characters, &c)
                        : c.kind == VECTOR_CHAR_BITMAP ? ReadBitmap(r, v->dataVersion, jpegTables, &c)
                                                       : true; // an empty character
        // Empty characters are added too, because display objects refer to characters by position
        // and leaving one out would shift the rest.
        v->characters.push_back(std::move(c)); // its textures go with the data when a later part is refused
        if (!ok) return fail();
    }
    std::vector<std::pair<const uint8_t*, uint32_t>> masks;
    if (!ReadTimeline(r, v->characters.size(), &v->timeline, &masks)) return fail();

    // The sprite takes the data.
    CSprite& s = *sprite;
    const VectorTimeline& t = v->timeline;
    // The size and, for a file, `precise` are set before the masks are unpacked, because
    // DecodeVectorMasks reads them.
    if (!masks.empty()) {
        s.width = int32_t(t.maskWidth);
        s.height = int32_t(t.maskHeight);
        if (fromFile) s.precise = true;
    } else {
        s.width = Truncate(t.right);
        s.height = Truncate(t.bottom);
        if (fromFile) s.precise = false;
    }
    s.DecodeVectorMasks(masks);
    if (fromFile) {
        s.bboxMode = 0;
        s.preload = true;
    }
    // A sprite that neither comes from a file nor is precise keeps the box and origin it already
    // has. The radius below is then computed from those.
    if (fromFile || s.precise) {
        s.bboxLeft = Truncate(t.left);
        s.bboxRight = Truncate(t.right);
        s.bboxTop = Truncate(t.top);
        s.bboxBottom = Truncate(t.bottom);
        s.originX = originX;
        s.originY = originY;
    }
    s.frameCount = int32_t(std::min<size_t>(t.frames.size(), 0x7fffffff));
    s.transparent = true;
    // The distance from the origin to the farthest corner of the box, rounded down. A box of 0 to
    // 30 by 0 to 40 with its origin at (0, 0) gives 50.
    double radius = 0;
    for (int32_t cx : {s.bboxLeft, s.bboxRight})
        for (int32_t cy : {s.bboxTop, s.bboxBottom}) {
            const double dx = double(cx) - s.originX, dy = double(cy) - s.originY;
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy));
        }
    s.cullRadius = int32_t(std::min(radius, 2147483647.0));
    s.vector = std::move(v);
    return true;
}

bool Sprite_LoadVectorFile(CSprite* sprite, const char* name, int originX, int originY) {
    if (!sprite || !name || !*name) return false;
    std::optional<std::vector<uint8_t>> data;
    // A save file wins over a bundled file of the same name.
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_ReadBundleFile(name);
    if (!data) return false;
    // Loading goes into a temporary sprite, so a file that is refused leaves the caller's sprite
    // unchanged. The file's bytes go away on return, which is fine because shapes, pixels and
    // masks have been copied out by then.
    CSprite loaded;
    std::string why;
    if (!Vector_Load(&loaded, data->data(), data->size(), {}, originX, originY, true, &why)) {
        DebugConsole->Output("sprite_add: %s: %s\n", name, why.c_str());
        return false;
    }
    sprite->TakeVectorFrom(std::move(loaded));
    return true;
}

// ---- drawing ------------------------------------------------------------------------------------------------------

namespace {

// Elements 12 and 13 hold the translation because points are row vectors multiplied from the left;
// ReadMatrix uses the same layout.
Matrix44 Translate(float x, float y) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[12] = x;
    m.m[13] = y;
    return m;
}

Matrix44 Scale(float x, float y) {
    Matrix44 m;
    Matrix_Identity(&m);
    m.m[0] = x;
    m.m[5] = y;
    return m;
}

// With row vectors the left operand takes effect first, so chains of Mul read in the order the
// steps are applied.
Matrix44 Mul(const Matrix44& a, const Matrix44& b) {
    Matrix44 r;
    Matrix_Multiply(&r, &a, &b);
    return r;
}

// The four process-wide scratch arrays of positions (fill vertices, fill fringe points, line vertices, line fringe
// points), made on first use and reused by every draw.
float* ScratchArray(int which) {
    static std::vector<float> arrays[4];
    std::vector<float>& a = arrays[which];
    // Sized once and not resized afterwards, so pointers handed out earlier stay valid. The
    // contents last only until the next subshape is transformed, so a mesh must be emitted before
    // another one uses the same array.
    if (a.empty()) a.resize(size_t(kScratchVerts) * 2);
    return a.data();
}

uint8_t Clamp255(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

uint32_t Pack(const uint8_t b[4]) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// What stays the same for one display object while its subshapes are drawn. The pointers are
// borrowed from the sprite's data and last for the duration of the draw.
struct ObjectContext {
    const VectorData* data = nullptr;
    const VectorDisplayObject* object = nullptr;
    Matrix44 matrix{}; // placement x world
    Matrix44 gradientSquare{};
    // Colour bytes in the order of the packed colour, element 3 being alpha. The second set is for
    // the outer edge of the fringe.
    int draw[4] = {}, outerDraw[4] = {};
    bool fringe = false;
    // Multiplies the stored fringe offsets, so that the fringe keeps its width on screen however
    // large the sprite is drawn.
    float fringeScale = 1;
    D3DTexture* white = nullptr; // the white texel's page, null: untextured solid fills and lines
    float whiteU = 0, whiteV = 0;
};

// The texture-page entry `index` of the sprite's list, when its texture exists.
const TPageEntry* EntryWithTexture(const VectorData& data, int32_t index) {
    // A negative index, one past the list and an empty slot all give null. Callers handle that by
    // ending the style group or by leaving the white texel out.
    if (index < 0 || size_t(index) >= data.entries.size() || !data.entries[size_t(index)]) return nullptr;
    const TPageEntry* e = TPE_FromHandle(int64_t(reinterpret_cast<uintptr_t>(data.entries[size_t(index)])));
    return e && Texture_Exists(e->texture) ? e : nullptr;
}

// Writes one mesh into the batch: fringe quads first, then the triangles. `uv` null: untextured, or the white
// texel's (u, v) when `texture` is its page and `whiteUv` is set.
void EmitMesh(const ObjectContext& ctx, const VectorMesh& mesh, uint32_t vertexCount, const float* pos,
              const float* fringePos, bool withFringe, uint32_t inner, uint32_t outer, D3DTexture* texture,
              const Matrix44* uv, bool whiteUv) {
    const bool textured = texture != nullptr;
    const int format = textured ? VF_TEXTURED : VF_COLOUR;
    // At least 6, so that one request holds a whole fringe quad. Otherwise perRequest could be
    // zero and the loops below would not advance.
    const int maxVerts = std::max(6, GR_D3D_GetMaxBatchVerts());
    const float z = g_GR_Depth;
    const float* shape = mesh.vertices.data();
    const float* offsets = mesh.fringeOffsets.data();
    const float fs = ctx.fringeScale;
    // Writes one vertex. Texture coordinates come from the untransformed shape position (sx, sy),
    // so the picture stays fixed to the shape whatever matrix moves it.
    auto put = [&](void* out, int i, float x, float y, float sx, float sy, uint32_t colour) {
        if (textured) {
            float u = ctx.whiteU, v = ctx.whiteV;
            if (!whiteUv && uv) {
                u = uv->m[0] * sx + uv->m[4] * sy + uv->m[12];
                v = uv->m[1] * sx + uv->m[5] * sy + uv->m[13];
            }
            static_cast<VertexTextured*>(out)[i] = VertexTextured{u, v, colour, x, y, z};
        } else {
            static_cast<VertexColour*>(out)[i] = VertexColour{x, y, z, colour};
        }
    };
    auto innerAt = [&](void* out, int i, uint32_t k) {
        put(out, i, pos[2 * k], pos[2 * k + 1], shape[2 * k], shape[2 * k + 1], inner);
    };
    // The outer point adds its scaled offset to the shape position as well, so the texture runs on
    // across the fringe instead of smearing the edge texel.
    auto outerAt = [&](void* out, int i, uint32_t k) {
        put(out, i, fringePos[2 * k], fringePos[2 * k + 1], shape[2 * k] + fs * offsets[2 * k],
            shape[2 * k + 1] + fs * offsets[2 * k + 1], outer);
    };
    if (withFringe && !mesh.fringeEdges.empty()) {
        // Only edges whose both ends have a fringe point (and lie in the transformed range) are drawn.
        const uint32_t points = std::min(vertexCount, mesh.OffsetCount());
        // Holds the position of each usable pair's first index. Filtering beforehand gives the
        // exact number of quads, so no vertices are requested and then left unwritten.
        std::vector<uint32_t> edges;
        for (size_t e = 0; e + 1 < mesh.fringeEdges.size(); e += 2)
            if (mesh.fringeEdges[e] < points && mesh.fringeEdges[e + 1] < points) edges.push_back(uint32_t(e));
        // Whole quads only: with a limit of 1000 vertices a request takes 166 quads, 996 vertices.
        const size_t perRequest = size_t(maxVerts / 6);
        for (size_t start = 0; start < edges.size(); start += perRequest) {
            const size_t n = std::min(perRequest, edges.size() - start);
            void* out = GR_D3D_AllocVerts(PR_TRIANGLELIST, texture, format, int(n * 6));
            for (size_t j = 0; j < n; ++j) {
                const uint32_t i0 = mesh.fringeEdges[edges[start + j]], i1 = mesh.fringeEdges[edges[start + j] + 1];
                const int b = int(j * 6);
                // Two triangles, (inner 0, inner 1, outer 0) and (outer 0, inner 1, outer 1),
                // share a diagonal. The colour fades from the inner value on the shape's edge to
                // the outer value at the fringe.
                innerAt(out, b, i0);
                innerAt(out, b + 1, i1);
                outerAt(out, b + 2, i0);
                outerAt(out, b + 3, i0);
                innerAt(out, b + 4, i1);
                outerAt(out, b + 5, i1);
            }
        }
    }
    const size_t triangles = mesh.triangles.size() / 3;
    const size_t perRequest = size_t(maxVerts / 3);
    for (size_t start = 0; start < triangles; start += perRequest) {
        const size_t n = std::min(perRequest, triangles - start);
        void* out = GR_D3D_AllocVerts(PR_TRIANGLELIST, texture, format, int(n * 3));
        for (size_t j = 0; j < n * 3; ++j) {
            // At least one vertex exists here, since ReadIndices admits no index into an empty
            // vertex list; subtracting 1 from the count therefore cannot wrap.
            const uint32_t k = mesh.triangles[start * 3 + j];
            // An index past the transformed range (a clamped outline) takes the last transformed point.
            innerAt(out, int(j), std::min(k, vertexCount - 1));
        }
    }
}

// Transforms the mesh's first `count` vertices (and fringe points) into the scratch arrays.
void TransformMesh(const ObjectContext& ctx, const VectorMesh& mesh, uint32_t count, float* pos, float* fringePos,
                   bool fringe) {
    const Matrix44& m = ctx.matrix;
    const float* v = mesh.vertices.data();
    for (uint32_t i = 0; i < count; ++i) {
        const float x = v[2 * i], y = v[2 * i + 1];
        pos[2 * i] = m.m[0] * x + m.m[4] * y + m.m[12];
        pos[2 * i + 1] = m.m[1] * x + m.m[5] * y + m.m[13];
    }
    if (!fringe) return;
    const float* o = mesh.fringeOffsets.data();
    // Offsets without a vertex, or vertices without an offset, get no fringe point. EmitMesh uses
    // the same minimum, so it does not read a point that was not written.
    const uint32_t n = std::min(count, mesh.OffsetCount());
    for (uint32_t i = 0; i < n; ++i) {
        // An offset is a direction, so it goes through the matrix without the translation and is
        // added to the vertex already transformed.
        const float ox = o[2 * i] * ctx.fringeScale, oy = o[2 * i + 1] * ctx.fringeScale;
        fringePos[2 * i] = pos[2 * i] + m.m[0] * ox + m.m[4] * oy;
        fringePos[2 * i + 1] = pos[2 * i + 1] + m.m[1] * ox + m.m[5] * oy;
    }
}

// The colour of a fill or line: solid colours (`fill` set) are blended with the draw colour first.
void FillColours(const ObjectContext& ctx, const uint32_t* fill, uint32_t* inner, uint32_t* outer) {
    const VectorDisplayObject& o = *ctx.object;
    uint8_t in[4], out[4];
    for (int k = 0; k < 4; ++k) {
        // 64-bit arithmetic, because the multiply and add terms come from the data as full 32-bit
        // values.
        int64_t d = ctx.draw[k], od = ctx.outerDraw[k];
        if (fill) {
            const int64_t f = (*fill >> (8 * k)) & 0xFF;
            // Shifting by 8 divides by 256, not 255, so 255 with 255 gives 254.
            d = (f * d) >> 8;
            od = (f * od) >> 8;
        }
        // The multiplier counts in 256ths, with 256 leaving the value as it is. A fill byte of 200
        // with a draw byte of 128 gives 100; a multiplier of 128 makes it 50 and an add of 10
        // makes it 60. The clamp comes last, so an add can make up for a low product.
        in[k] = Clamp255(((d * o.multiply[k]) >> 8) + o.add[k]);
        out[k] = Clamp255(((od * o.multiply[k]) >> 8) + o.outerAdd[k]);
    }
    *inner = Pack(in);
    *outer = Pack(out);
}

// Draws one shape character for a display object; the number of triangles written.
int Vector_RenderShape(const VectorCharacter& shape, const ObjectContext& ctx) {
    const VectorData& data = *ctx.data;
    int emitted = 0;
    float* fillPos = ScratchArray(0);
    float* fillFringe = ScratchArray(1);
    float* linePos = ScratchArray(2);
    float* lineFringe = ScratchArray(3);
    for (const VectorStyleGroup& group : shape.groups) {
        // A `break` inside the switch leaves only the switch, so this flag carries the decision
        // out to the subshape loop. A missing texture-page entry ends the rest of the group,
        // outlines included; the next group is still drawn.
        bool groupEnded = false;
        for (const VectorSubshape& sub : group.subshapes) {
            // ---- the fill ----
            if (sub.fillStyle >= 0 && !sub.fill.triangles.empty()) {
                const uint32_t vertexCount = sub.fill.VertexCount();
                if (vertexCount > kScratchVerts) {
                    DebugConsole->Output("SWF subshape has too many verts!!\n");
                    continue; // its lines too
                }
                const bool fringe = ctx.fringe && !sub.fill.fringeOffsets.empty();
                if (fringe && sub.fill.OffsetCount() > kScratchVerts) {
                    DebugConsole->Output("SWF subshape has too many aa verts!!\n");
                    continue;
                }
                TransformMesh(ctx, sub.fill, vertexCount, fillPos, fillFringe, fringe);
                // The style number was checked when the subshape was read, so it is in range here.
                const VectorFillStyle& fill = group.fills[size_t(sub.fillStyle)];
                uint32_t inner = 0, outer = 0;
                D3DTexture* texture = nullptr;
                Matrix44 uv{};
                bool draw = true, whiteUv = false;
                switch (fill.type) {
                case VECTOR_FILL_SOLID:
                    FillColours(ctx, &fill.colour, &inner, &outer);
                    texture = ctx.white;
                    whiteUv = true;
                    break;
                case VECTOR_FILL_GRADIENT: {
                    FillColours(ctx, nullptr, &inner, &outer);
                    // Takes a shape position through the gradient's own matrix and then into the 0
                    // to 1 range of the ramp.
                    uv = Mul(fill.matrix, ctx.gradientSquare);
                    if (fill.entryIndex >= 0) {
                        const TPageEntry* e = EntryWithTexture(data, fill.entryIndex);
                        if (!e) {
                            groupEnded = true;
                            break;
                        }
                        const TextureEntry* t = Texture_GetEntry(e->texture);
                        // Fits the 0 to 1 range onto the entry's rectangle less one texel, then
                        // moves it to the entry's place on the page. An entry 256 wide covers 255
                        // texel steps, which keeps the far end from reaching into its neighbour.
                        uv = Mul(Mul(uv, Scale(float(e->w - 1) * t->texelWidth, float(e->h - 1) * t->texelHeight)),
                                 Translate(float(e->x) * t->texelWidth, float(e->y) * t->texelHeight));
                        texture = t->texture;
                    } else if (Texture_Exists(fill.rampTexture)) {
                        texture = Texture_GetBackend(fill.rampTexture);
                    } else {
                        draw = false; // a gradient of another kind has no ramp
                    }
                    GPUState_SetSamplerState(0, SS_ADDRESSU, 1);
                    GPUState_SetSamplerState(0, SS_ADDRESSV, 1);
                    break;
                }
                case VECTOR_FILL_BITMAP: {
                    FillColours(ctx, nullptr, &inner, &outer);
                    const VectorCharacter* bitmap =
                        fill.bitmapCharacter >= 0 ? &data.characters[size_t(fill.bitmapCharacter)] : nullptr;
                    if (!bitmap || bitmap->kind != VECTOR_CHAR_BITMAP) {
                        draw = false;
                        break;
                    }
                    if (bitmap->entryIndex >= 0 && data.dataVersion >= 8) {
                        const TPageEntry* e = EntryWithTexture(data, bitmap->entryIndex);
                        if (!e) {
                            groupEnded = true;
                            break;
                        }
                        const TextureEntry* t = Texture_GetEntry(e->texture);
                        // Sizes of zero are raised to 1, since both pairs are used as divisors
                        // below.
                        const float ew = std::max<float>(e->w, 1), eh = std::max<float>(e->h, 1);
                        const float uw = std::max<float>(e->originalWidth, 1),
                                    uh = std::max<float>(e->originalHeight, 1);
                        // Handles entries stored at another size than the original. For x = 10, a
                        // stored width of 50 and an original width of 100, the shift is 20 and the
                        // scale 0.5, so bitmap position 0 lands on texel 10 and position 100 on
                        // texel 60.
                        uv = Mul(Mul(fill.matrix, Translate(float(e->x) * uw / ew, float(e->y) * uh / eh)),
                                 Scale(ew / uw * t->texelWidth, eh / uh * t->texelHeight));
                        texture = t->texture;
                    } else if (Texture_Exists(bitmap->texture)) {
                        const TextureEntry* t = Texture_GetEntry(bitmap->texture);
                        // A bitmap with a texture of its own starts at the texture's corner, so
                        // turning pixels into texture coordinates is enough.
                        uv = Mul(fill.matrix, Scale(t->texelWidth, t->texelHeight));
                        texture = t->texture;
                    } else {
                        draw = false;
                        break;
                    }
                    // Kinds 0 and 2 take one addressing mode, the others the second. The state is
                    // set for each such fill, because an earlier fill may have left another;
                    // DrawVector puts the caller's value back.
                    const uint32_t address = fill.bitmapKind == 0 || fill.bitmapKind == 2 ? 0 : 1;
                    GPUState_SetSamplerState(0, SS_ADDRESSU, address);
                    GPUState_SetSamplerState(0, SS_ADDRESSV, address);
                    break;
                }
                default:
                    draw = false; // an empty fill style
                    break;
                }
                if (groupEnded) break;
                if (draw) {
                    EmitMesh(ctx, sub.fill, vertexCount, fillPos, fillFringe, fringe, inner, outer, texture,
                             whiteUv ? nullptr : &uv, whiteUv);
                    // Counts the mesh's own triangles; the fringe's are not included.
                    emitted += int(sub.fill.triangles.size() / 3);
                }
            }
            // ---- the outline ----
            if (sub.lineStyle >= 0 && !sub.line.triangles.empty()) {
                // An outline with too many points is cut to the array size, not skipped as a fill
                // is. EmitMesh then redirects indices beyond the cut.
                const uint32_t count = std::min(sub.line.VertexCount(), kScratchVerts);
                const bool fringe = ctx.fringe && !sub.line.fringeOffsets.empty();
                TransformMesh(ctx, sub.line, count, linePos, lineFringe, fringe);
                uint32_t inner = 0, outer = 0;
                FillColours(ctx, &group.lineColours[size_t(sub.lineStyle)], &inner, &outer);
                // Outlines are solid colours. They are untextured unless the white texel is set,
                // in which case they share its page.
                EmitMesh(ctx, sub.line, count, linePos, lineFringe, fringe, inner, outer, ctx.white, nullptr, true);
                emitted += int(sub.line.triangles.size() / 3);
            }
        }
    }
    return emitted;
}

} // namespace

void CSprite::DrawVectorObject(const VectorDisplayObject& object, const Matrix44& world, const Matrix44& square,
                               const int draw[4], const int outerDraw[4], bool fringe) {
    const VectorData& data = *vector;
    ObjectContext ctx;
    ctx.data = &data;
    ctx.object = &object;
    ctx.matrix = Mul(object.matrix, world);
    ctx.gradientSquare = square;
    std::memcpy(ctx.draw, draw, sizeof ctx.draw);
    std::memcpy(ctx.outerDraw, outerDraw, sizeof ctx.outerDraw);
    ctx.fringe = fringe;
    // Measures how long one shape unit is on screen by projecting (0, 0), (1, 0) and (0, 1)
    // through the complete transform. Masks pass false and skip this work.
    if (fringe) {
        Matrix44 w, v, p;
        GR_D3D_GetMatrix(MATRIX_WORLD, &w);
        GR_D3D_GetMatrix(MATRIX_VIEW, &v);
        GR_D3D_GetMatrix(MATRIX_PROJECTION, &p);
        const Matrix44 full = Mul(Mul(Mul(ctx.matrix, w), v), p);
        int vp[4] = {};
        GR_D3D_GetViewport(&vp[0], &vp[1], &vp[2], &vp[3]);
        float px[3], py[3];
        const float pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        for (int i = 0; i < 3; ++i) {
            const float x = pts[i][0], y = pts[i][1], z = g_GR_Depth;
            const float* m = full.m;
            const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
            const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
            const float cw = x * m[3] + y * m[7] + z * m[11] + m[15];
            // A zero w would divide by zero; the point is then taken as it stands.
            const float iw = cw != 0 ? 1.0f / cw : 1.0f;
            px[i] = cx * iw * float(vp[2]);
            py[i] = cy * iw * float(vp[3]);
        }
        const float l1 = std::hypot(px[1] - px[0], py[1] - py[0]), l2 = std::hypot(px[2] - px[0], py[2] - py[0]);
        // The projected range runs from -1 to 1, twice the viewport, hence the half. The larger of
        // the two lengths counts.
        const float n = std::max(l1, l2) * 0.5f;
        const float level = g_DrawSwitches.vectorAntiAliasLevel;
        // At 0.05 pixels per unit and a level of 1 the offsets are scaled by 20, which is one
        // pixel on screen. A collapsed or non-finite transform falls back to the plain level
        // instead of an infinite scale.
        ctx.fringeScale = n != 0 && std::isfinite(n) ? level / n : level;
    }
    // The white texel: with a user shader set, solid fills and outlines are drawn textured from the first page.
    if (Shader_GetPending()) {
        if (const TPageEntry* e = EntryWithTexture(data, 0)) {
            const TextureEntry* t = Texture_GetEntry(e->texture);
            ctx.white = t->texture;
            ctx.whiteU = float(e->x) * t->texelWidth;
            ctx.whiteV = float(e->y) * t->texelHeight;
        }
    }
    if (!object.hasCharacter || object.character >= data.characters.size()) return;
    const VectorCharacter& c = data.characters[object.character];
    if (c.kind == VECTOR_CHAR_SHAPE) Vector_RenderShape(c, ctx);
}

void CSprite::DrawVector(int frame, float ox, float oy, float x, float y, float xscale, float yscale, float angle,
                         uint32_t colour, float alpha) {
    if (!vector || vector->timeline.frames.empty()) return;
    // Saved before anything is changed and restored at the end. The early return above comes
    // first, so it leaves nothing to restore.
    const uint32_t savedU = GPUState_GetSamplerState(0, SS_ADDRESSU), savedV = GPUState_GetSamplerState(0, SS_ADDRESSV);
    const int savedStates[6] = {RS_STENCILREF,  RS_STENCILENABLE,    RS_STENCILFUNC,
                                RS_STENCILPASS, RS_COLORWRITEENABLE, RS_ZWRITEENABLE};
    uint32_t saved[6];
    for (int i = 0; i < 6; ++i) saved[i] = GPUState_GetRenderState(savedStates[i]);
    const uint32_t colourWrites = saved[4], depthWrites = saved[5];

    const int count = int(vector->timeline.frames.size());
    // Wraps in both directions: with 10 frames, frame 12 shows frame 2 and frame -1 shows frame 9.
    // The remainder of a negative number is negative in C++, hence the correction.
    int index = frame % count;
    if (index < 0) index += count;
    const VectorFrame& f = vector->timeline.frames[size_t(index)];

    const float a = alpha * 255.0f;
    // Clamps before the cast and turns NaN into 0, since the conversion would be undefined for
    // such values. An alpha of 0.5 gives 127.
    const int alphaByte = a > 255.0f ? 255 : a < 0.0f || !(a == a) ? 0 : int(a);
    const int draw[4] = {int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF), alphaByte};
    // The same colour with alpha 0, so the fringe fades out towards its outer edge.
    const int outerDraw[4] = {draw[0], draw[1], draw[2], 0};

    Matrix44 rotation;
    Matrix_BuildRotationZ(&rotation, angle);
    // The origin is given in pixels but subtracted while positions are still in the stored unit,
    // hence the division. It must come before scale and rotation so that both turn about the
    // origin.
    const Matrix44 world =
        Mul(Mul(Mul(Translate(-ox / kTwip, -oy / kTwip), Scale(kTwip * xscale, kTwip * yscale)), rotation),
            Translate(x, y));
    // Maps the gradient's own square to texture range: -16384 becomes 0, 0 becomes 0.5 and 16384
    // becomes 1.
    const Matrix44 square = Mul(Scale(1.0f / 32768.0f, 1.0f / 32768.0f), Translate(0.5f, 0.5f));
    const bool antiAlias = g_DrawSwitches.vectorAntiAlias;

    // The masks in force, oldest first. The pointers refer to the frame's objects, which do not
    // change while drawing.
    std::vector<const VectorDisplayObject*> masks;
    masks.reserve(f.objects.size());
    auto setStencil = [](uint32_t func, uint32_t pass) {
        GPUState_SetRenderState(RS_STENCILFUNC, func);
        GPUState_SetRenderState(RS_STENCILPASS, pass);
    };
    auto writes = [&](uint32_t colourWrite, uint32_t depthWrite) {
        GPUState_SetRenderState(RS_COLORWRITEENABLE, colourWrite);
        GPUState_SetRenderState(RS_ZWRITEENABLE, depthWrite);
    };
    // Takes a mask off the stencil by drawing it again with a decrement.
    auto removeMask = [&](const VectorDisplayObject* m) {
        // The stencil must still be enabled here, and it is, because it is switched off only once
        // no mask is left. The fringe is off just as when the mask was drawn, so the decrement
        // covers exactly the pixels that were incremented. Colour and depth writes are off to keep
        // the mask invisible.
        setStencil(8, 8);
        writes(0, 0);
        DrawVectorObject(*m, world, square, draw, outerDraw, false);
    };
    for (const VectorDisplayObject& o : f.objects) {
        // Goes backwards so that erasing one mask does not shift those still to be tested. A mask
        // with a clip depth of 5 stays in force for objects at depths 4 and 5, and is removed by
        // one at depth 6.
        for (size_t i = masks.size(); i-- > 0;) {
            if (masks[i]->clipDepth >= o.depth) continue;
            removeMask(masks[i]);
            masks.erase(masks.begin() + long(i));
            // The reference value equals the number of masks in force, so it has to be set again
            // after each removal, together with the states removeMask changed.
            GPUState_SetRenderState(RS_STENCILREF, uint32_t(masks.size()));
            setStencil(3, 1);
            writes(colourWrites, depthWrites);
        }
        const bool isMask = o.clipDepth > 0;
        if (isMask) {
            GPUState_SetRenderState(RS_STENCILENABLE, 1);
            setStencil(8, 7);
            // The mask goes to the stencil only; its colour and depth writes come back once it has
            // been drawn.
            writes(0, 0);
            masks.push_back(&o);
        }
        // Tested before each object, so objects outside every mask are drawn without the stencil
        // even after an earlier mask has been removed.
        if (masks.empty()) GPUState_SetRenderState(RS_STENCILENABLE, 0);
        DrawVectorObject(o, world, square, draw, outerDraw, antiAlias && !isMask);
        if (isMask) {
            // Set after the mask was added to the list, so it counts itself. Under two nested
            // masks the reference is 2, and a pixel covered once by each of them has been
            // incremented twice.
            GPUState_SetRenderState(RS_STENCILREF, uint32_t(masks.size()));
            setStencil(3, 1);
            writes(colourWrites, depthWrites);
        }
    }
    // Masks that no deeper object has removed are taken off here; otherwise their counts would
    // stay in the stencil buffer and disturb the next draw.
    for (size_t i = masks.size(); i-- > 0;) removeMask(masks[i]);
    GPUState_SetSamplerState(0, SS_ADDRESSU, savedU);
    GPUState_SetSamplerState(0, SS_ADDRESSV, savedV);
    for (int i = 0; i < 6; ++i) GPUState_SetRenderState(savedStates[i], saved[i]);
}

void CSprite::DrawVectorTiled(int frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                              float left, float top, float regionWidth, float regionHeight, uint32_t colour,
                              float alpha) {
    if (xscale == 0 || yscale == 0) return;
    const float w = std::fabs(xscale) * float(width), h = std::fabs(yscale) * float(height);
    // The scaled distance from the drawn left and top edges to the origin. For a mirrored axis the
    // size is added back: an origin of 10 in a width of 40 at scale -1 gives -10 + 40 = 30.
    float ox = float(originX) * xscale, oy = float(originY) * yscale;
    if (xscale < 0) ox += w;
    if (yscale < 0) oy += h;
    // An axis that is not tiled draws at the position given (wrapping it into one tile would move the sprite).
    float startX = x, startY = y;
    if (tileX) {
        float sx = x - left - ox;
        // The second fmod brings negative remainders into the range from 0 up to one tile. For a
        // tile of 40, an offset of 50 becomes 10 and one of -10 becomes 30.
        if (w > 0) sx = std::fmod(std::fmod(sx, w) + w, w);
        // Steps back one tile unless the offset is zero, so the first column starts at or before
        // the region's left edge. With an offset of 10 and a tile of 40 it starts 30 to the left.
        // The origin distance is added back because DrawVector takes the origin's position.
        startX = ox + left + (sx > 0 ? sx - w : sx);
    }
    if (tileY) {
        float sy = y - top - oy;
        if (h > 0) sy = std::fmod(std::fmod(sy, h) + h, h);
        startY = oy + top + (sy > 0 ? sy - h : sy);
    }
    // A region of billions of tiles (or a zero-sized sprite) draws one row or column: nothing a screen shows more.
    auto cells = [](bool tile, float region, float size) {
        if (!tile || !(size > 0)) return 1;
        // The extra tile makes up for the first one starting outside the region. A region of 100
        // with tiles of 40 needs 3 + 1 = 4.
        const float n = std::ceil(region / size) + 1;
        // NaN fails both comparisons and so gives 1 as well; the cast is reached only for values
        // an int can hold.
        return n >= 1 && n < 100000 ? int(n) : 1;
    };
    const int columns = cells(tileX, regionWidth, w), rows = cells(tileY, regionHeight, h);
    // Each cell is a complete draw of the frame with its own saving and restoring of state. The
    // origin is passed unscaled, as DrawVector applies the scale itself.
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col)
            DrawVector(frame, float(originX), float(originY), startX + float(col) * w, startY + float(row) * h, xscale,
                       yscale, 0, colour, alpha);
}

// Moves a freshly loaded sprite into an existing one. A field that Vector_Load sets has to be
// copied here too, or a sprite loaded from a file would lose it.
void CSprite::TakeVectorFrom(CSprite&& loaded) {
    ClearKeepingIdentity();
    // The loader does not set these two, so they are set here instead of being copied from the
    // temporary.
    kind = 1;
    vectorFlag = true;
    width = loaded.width;
    height = loaded.height;
    originX = loaded.originX;
    originY = loaded.originY;
    bboxLeft = loaded.bboxLeft;
    bboxTop = loaded.bboxTop;
    bboxRight = loaded.bboxRight;
    bboxBottom = loaded.bboxBottom;
    bboxMode = loaded.bboxMode;
    precise = loaded.precise;
    preload = loaded.preload;
    transparent = loaded.transparent;
    frameCount = loaded.frameCount;
    cullRadius = loaded.cullRadius;
    // The masks and the shape data change owner without being copied, so `loaded` must not be
    // drawn afterwards.
    masks = std::move(loaded.masks);
    masksUnpacked = loaded.masksUnpacked;
    vector = std::move(loaded.vector);
}
