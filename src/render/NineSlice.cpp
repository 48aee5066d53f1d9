// NineSlice.cpp: nine-slice drawing, directly as nine quads when every slice stretches, else through the cached
// tile geometry.
#include "render/NineSlice.h"

#include <algorithm>
#include <cmath>

#include "foundation/Console.h"
#include "gpu/Batcher.h"
#include "graphics/TextureTable.h"
#include "render/Sprite.h"
#include "value/Collector.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"

namespace {

// ---- the script object's properties ------------------------------------------------------------------------------

constexpr int32_t kTileModeCount = 5;

// The prototype that nine-slice objects share. The constructor hands its address to
// Object_SetupPrototype, and ForgetPrototype takes it out of the collector's container and clears
// it.
QBObjectBase* s_Prototype = nullptr;

// Accessors are unbound (they live on the shared prototype): self is the object read through, which must be a
// nine-slice object.
CNineSliceData* Self(QBObjectBase* self) {
    // The kind is tested before the cast, since self may be an object of another kind. The
    // accessors take the null that comes back as a sign to return without touching the result or a
    // setting.
    return self && self->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(self) : nullptr;
}

// The array index a property access carries (ARRAY_INDEX_NO_INDEX for none): a getter's only argument; a setter is
// called with one argument, the value, and finds the index after it.
int32_t GetterIndex(int argc, const RValue* args) {
    return argc < 1 ? ARRAY_INDEX_NO_INDEX : int32_t(RValue_ToInt64(&args[0]));
}
int32_t SetterIndex(int argc, const RValue* args) {
    return argc < 1 ? ARRAY_INDEX_NO_INDEX : int32_t(RValue_ToInt64(&args[1]));
}

// The plain properties take no index.
bool RefuseIndex(int32_t index) {
    // True means the access was refused and the error already reported, so an accessor can put the
    // call in its early-return condition and add no message of its own.
    if (index == ARRAY_INDEX_NO_INDEX) return false;
    Runtime_Error("trying to index a property which is not an array");
    return true;
}

// The member pointer is a template argument, so each border gets a function of its own with the
// plain signature that kProperties needs, while the body is written once.
template <int32_t CNineSliceData::*Field>
void GetBorder(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CNineSliceData* n = Self(self);
    if (!n || RefuseIndex(GetterIndex(argc, args))) return;
    *result = RValue_MakeReal(double(n->*Field));
}

template <int32_t CNineSliceData::*Field>
void SetBorder(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CNineSliceData* n = Self(self);
    // The argument count is tested before the index is looked up, so a call without a value ends
    // here. The order of the conditions matters.
    if (!n || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    n->*Field = RValue_ToInt32(&args[0]);
    // The borders decide where the slices are cut, so tiles cached for the old border would be
    // drawn on if this call were left out.
    n->MarkChanged();
}

void GetEnabled(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CNineSliceData* n = Self(self);
    if (!n || RefuseIndex(GetterIndex(argc, args))) return;
    *result = RValue_MakeReal(n->enabled ? 1.0 : 0.0);
}

// Switching the drawing on or off leaves the cut tiles as they are.
void SetEnabled(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CNineSliceData* n = Self(self);
    if (!n || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    // Neither Draw nor BuildCache reads this flag: a caller that wants to honour it has to test it
    // before calling Draw.
    n->enabled = RValue_ToBool(&args[0]);
}

// Callers sort out ARRAY_INDEX_NO_INDEX first, because that means the whole array and not a bad
// position. Valid indices are 0 to 4; a negative one is reported like one that is too large.
bool ModeIndexInRange(int32_t index) {
    if (index >= 0 && index < kTileModeCount) return true;
    Runtime_Error("trying to access index %d from an array with %d elements", index, kTileModeCount);
    return false;
}

// With an index the result is that one mode as a number. Without one it is a new array filled with
// the five modes, so a script that changes an element of it leaves the object as it was until it
// assigns the array back.
void GetTileMode(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CNineSliceData* n = Self(self);
    if (!n) return;
    const int32_t index = GetterIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (ModeIndexInRange(index)) *result = RValue_MakeReal(double(n->tileModes[index]));
        return;
    }
    RefDynamicArrayOfRValue* a = RValue_CreateArray(result, kTileModeCount);
    a->m_owner = g_CurrentArrayOwner;
    // The loop is bounded by the array's own length as well, so an array that came out shorter
    // than asked for is not written past its end.
    for (int32_t i = 0; i < kTileModeCount && i < a->m_length; ++i)
        a->m_elements[i] = RValue_MakeReal(double(n->tileModes[i]));
}

void SetTileMode(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CNineSliceData* n = Self(self);
    if (!n || argc < 1) return;
    const int32_t index = SetterIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        // One mode, stored as given.
        if (ModeIndexInRange(index)) {
            n->tileModes[index] = RValue_ToInt32(&args[0]);
            n->MarkChanged();
        }
        return;
    }
    const RValue* v = &args[0];
    if (RValue_Kind(v) != VALUE_ARRAY) return; // anything but an array is ignored
    const RefDynamicArrayOfRValue* a = v->pArray;
    // A null array counts as length 0, so it gets past the next test and is reported as too small.
    const int32_t length = a ? a->m_length : 0;
    if (length > 0 && !a->m_elements) {
        Runtime_Error("Invalid array passed to tilemode property");
        return;
    }
    // The length is checked before the first mode is written, so a short array leaves the old
    // modes whole. A longer one is accepted and its elements after the fifth are not read.
    if (length < kTileModeCount) {
        Runtime_Error("Array passed to tilemode property is too small - should have %d elements", kTileModeCount);
        return;
    }
    for (int32_t i = 0; i < kTileModeCount; ++i) {
        int32_t mode = RValue_ToInt32(&a->m_elements[i]);
        // One bad element does not reject the array. For 0, 9, 1, 0, 4 the 9 is reported and
        // stored as 0, and the other four are kept.
        if (mode < NINESLICE_STRETCH || mode > NINESLICE_HIDE) {
            DebugConsole->Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch "
                                 "mode\n",
                                 mode);
            mode = NINESLICE_STRETCH;
        }
        n->tileModes[i] = mode;
    }
    n->MarkChanged();
}

// Script names and their getter and setter. The constructor passes the entry count worked out with
// sizeof, so a new property needs just a line here.
const ObjectAccessorEntry kProperties[] = {
    {"left", GetBorder<&CNineSliceData::left>, SetBorder<&CNineSliceData::left>},
    {"top", GetBorder<&CNineSliceData::top>, SetBorder<&CNineSliceData::top>},
    {"right", GetBorder<&CNineSliceData::right>, SetBorder<&CNineSliceData::right>},
    {"bottom", GetBorder<&CNineSliceData::bottom>, SetBorder<&CNineSliceData::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

// Upper bound for the tiles of one region, 1048576. BuildCache applies it to each axis and to the
// product of both. Being a power of two, it converts to float exactly.
constexpr int64_t kMaxTiles = int64_t(1) << 20;

// A frame can be drawn when both pointers are set. The entry may be set without a texture, so
// callers test the two separately.
struct Frame {
    const TPageEntry* entry = nullptr;
    TextureEntry* texture = nullptr;
};

// The frame's entry and its valid texture, or nothing.
Frame FrameOf(const CSprite* sprite, int frame) {
    Frame f;
    f.entry = sprite->FrameEntry(frame);
    if (f.entry) f.texture = Texture_GetEntry(f.entry->texture);
    if (f.texture && (!f.texture->valid || !f.texture->texture)) f.texture = nullptr;
    return f;
}

// Tile i of a run along one axis: it starts at origin + i x size; its visible part [lo, hi) of the tile shows the
// texture range [t0, t1), mirrored when flipped; the part is cut at `end` with the texture coordinate interpolated
// there. False when the tile starts at or past the end.
struct Span {
    // Start and end position along the axis, and the texture coordinates that belong to these two
    // ends.
    float a, b, ta, tb;
};
bool TileSpan(float origin, int64_t i, float size, float lo, float hi, float t0, float t1, bool flip, float end,
              Span* out) {
    // Origin 10, size 8 and i = 2 give base 26, so a fully visible tile covers 26 to 34. When
    // flipped, the visible part is mirrored inside the tile too: lo 2 and hi 8 become 0 to 6, with
    // the texture ends swapped.
    const float base = origin + float(i) * size;
    Span s{base + (flip ? size - hi : lo), base + (flip ? size - lo : hi), flip ? t1 : t0, flip ? t0 : t1};
    if (s.a >= end) return false;
    if (s.b > end) {
        // The coordinate is worked out before s.b is overwritten, because the formula needs the
        // uncut length. That length is above zero here, since s.a < end < s.b. A tile from 26 to
        // 34 cut at 30 keeps half of its texture range.
        s.tb = s.ta + (s.tb - s.ta) * (end - s.a) / (s.b - s.a);
        s.b = end;
    }
    *out = s;
    return true;
}

// Puts alpha into the top byte over the low 24 bits of the colour. The value is limited before the
// conversion, as a float outside the integer's range must not be converted; NaN fails the first
// comparison and gives 0. Alpha 0.5 gives 127.
uint32_t ColourWord(uint32_t colour, float alpha) {
    const float a = alpha * 255.0f;
    const int byte = a > 0 ? (a < 255.0f ? int(a) : 255) : 0;
    return uint32_t(byte) << 24 | (colour & 0xFFFFFFu);
}

// The centre's scale along one axis: how far the source's centre span stretches to fill the drawn span. A frame
// whose borders leave no centre has nothing to stretch (scale 0) instead of a division by zero.
float CentreScale(float drawn, float nearBorder, float farBorder, float size) {
    // A frame of 100 with borders of 10 and 10 drawn at 200 gives (200 - 20) / 80 = 2.25. The
    // callers pass a drawn size of at least both borders, which keeps the result from going
    // negative.
    const float span = size - nearBorder - farBorder;
    return span > 0 ? (drawn - nearBorder - farBorder) / span : 0.0f;
}

// Moves a point of the frame's drawn box (origin at the untrimmed top-left) to the room.
struct Placer {
    // Sine 0 and cosine 1 stand for no rotation. One Placer serves a whole draw, so the
    // trigonometry is done once and not per vertex.
    float x, y, ox, oy, s = 0, c = 1;
    bool rotated = false;
    Placer(float x_, float y_, float ox_, float oy_, float angleDegrees) : x(x_), y(y_), ox(ox_), oy(oy_) {
        if (angleDegrees != 0) {
            const float a = angleDegrees * 3.1415927f / 180.0f;
            s = std::sin(a);
            c = std::cos(a);
            rotated = true;
        }
    }
    void Put(VertexTextured* v, float px, float py, float u, float tv, uint32_t colour) const {
        // The point is taken relative to the origin first, so that the origin lands on (x, y) and
        // the rotation turns about it. At 90 degrees a point 10 to the right of the origin ends up
        // at y - 10.
        const float qx = px - ox, qy = py - oy;
        v->u = u;
        v->v = tv;
        v->colour = colour;
        v->x = rotated ? x + qx * c + qy * s : x + qx;
        v->y = rotated ? y - qx * s + qy * c : y + qy;
        // The depth is read at each draw and is not part of the cached geometry, so a depth change
        // does not make the tiles stale.
        v->z = g_GR_Depth;
    }
};

} // namespace

// ---- the object --------------------------------------------------------------------------------------------------

CNineSliceData::CNineSliceData() : QBObjectBase(0, VALUE_UNSET) {
    // Registers the object with the collector, then sets the kind that Self looks for, then
    // attaches the class and its accessors. Clone goes through here as well, so a copy is
    // registered in the same way.
    GC_TrackNewObject(this);
    m_kind = OBJECT_KIND_NINESLICE;
    Object_SetupPrototype(this, &s_Prototype, "NineSlice", "NineSlicePrototype", kProperties,
                          int(sizeof kProperties / sizeof kProperties[0]));
}

CNineSliceData::~CNineSliceData() = default;

// The object deletes itself, so it has to come from new, and the caller must not use the pointer
// afterwards. ReleaseToCollector does the same but passes the deferred list on to ReleaseSlots.
void CNineSliceData::Finalize(bool keepMap) {
    ReleaseSlots(keepMap, nullptr);
    delete this;
}

void CNineSliceData::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    ReleaseSlots(keepMap, list);
    delete this;
}

CNineSliceData* CNineSliceData::Clone() const {
    auto* copy = new CNineSliceData();
    copy->left = left;
    copy->top = top;
    copy->right = right;
    copy->bottom = bottom;
    copy->enabled = enabled;
    std::copy(tileModes, tileModes + kTileModeCount, copy->tileModes);
    return copy;
}

void CNineSliceData::ForgetPrototype() {
    // A second call finds null and does nothing. The container entry is removed while the pointer
    // is still known.
    if (!s_Prototype) return;
    GCObjectContainer_Remove(s_Prototype);
    s_Prototype = nullptr;
}

// Checks the input, fixes the drawn size and origin, then takes one of two paths: cached triangles
// from BuildCache if any mode is not stretch, else nine quads computed on the spot. Both send
// their points through the same Placer.
void CNineSliceData::Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                          int frame, const CSprite* sprite) {
    // Sprite sizes below 1 are refused because the origin is divided by them further down. A NaN
    // size would never equal the cached one and would force a rebuild at each draw.
    if (!sprite || sprite->kind != 0 || sprite->frameCount < 1 || sprite->width < 1 || sprite->height < 1 ||
        !std::isfinite(width) || !std::isfinite(height))
        return;
    // Wrapping comes before the cache comparison, so frame numbers that wrap to the same frame
    // share one set of tiles.
    frame = sprite->WrapFrame(frame);
    const Frame f = FrameOf(sprite, frame);
    if (!f.entry || !f.texture) return;
    const float W = float(sprite->width), H = float(sprite->height);
    const float L = float(left), T = float(top), R = float(right), B = float(bottom);
    const float Wd = std::max(width, L + R), Hd = std::max(height, T + B);
    // The origin is scaled with the drawn size at every draw (it may have moved since the tiles were cut).
    const Placer place(x, y, float(sprite->originX) * Wd / W, float(sprite->originY) * Hd / H, angle);
    const uint32_t word = ColourWord(colour, alpha);

    bool allStretch = true;
    for (int32_t m : tileModes) allStretch &= m == NINESLICE_STRETCH;
    if (!allStretch) {
        // The requested size is compared, not the one raised to the borders, and BuildCache stores
        // the same raw values. The two must stay alike, or the cache would never match for sizes
        // below the borders.
        if (m_dirty || m_width != width || m_height != height || m_frame != frame || m_sprite != sprite->index ||
            m_entry != f.entry || m_frameWidth != sprite->width || m_frameHeight != sprite->height)
            BuildCache(width, height, frame, sprite);
        const size_t count = m_pos.size() / 2;
        // Rounded down to a multiple of 3 so that no triangle is split between requests: a limit
        // of 1000 gives 999. The minimum of 3 keeps the loop moving.
        const size_t perRequest = std::max<size_t>(3, size_t(GR_D3D_GetMaxBatchVerts()) / 3 * 3);
        for (size_t at = 0; at < count;) {
            const size_t n = std::min(perRequest, count - at);
            auto* v = static_cast<VertexTextured*>(
                GR_D3D_AllocVerts(PR_TRIANGLELIST, f.texture->texture, VF_TEXTURED, int(n)));
            // The inner loop advances `at`, which is why the outer one has no step of its own.
            for (size_t i = 0; i < n; ++i, ++at)
                place.Put(v + i, m_pos[2 * at], m_pos[2 * at + 1], m_uv[2 * at], m_uv[2 * at + 1], word);
        }
        return;
    }

    // Every slice stretches: a 4 x 4 grid of points, nine quads.
    const TPageEntry& e = *f.entry;
    const float sx = CentreScale(Wd, L, R, W), sy = CentreScale(Hd, T, B, H);
    float c[4] = {0, L, W - R, W}, r[4] = {0, T, H - B, H};
    const float xo = float(e.xOffset), yo = float(e.yOffset);
    const float xEnd = xo + float(e.cropWidth), yEnd = yo + float(e.cropHeight);
    for (int k = 0; k < 4; ++k) {
        if (c[k] < xo) c[k] = xo;
        if (W > xEnd && c[k] > xEnd) c[k] = xEnd;
        if (r[k] < yo) r[k] = yo;
        if (H > yEnd && r[k] > yEnd) r[k] = yEnd;
    }
    float X[4], Y[4], u[4], v[4];
    // Border columns keep their source width and the centre is scaled. For width 100, borders 10
    // and 10 and a drawn width of 200, the untrimmed lines are 0, 10, 190 and 200.
    X[0] = c[0], X[1] = c[1], X[2] = c[1] + (c[2] - c[1]) * sx, X[3] = X[2] + (c[3] - c[2]);
    Y[0] = r[0], Y[1] = r[1], Y[2] = r[1] + (r[2] - r[1]) * sy, Y[3] = Y[2] + (r[3] - r[2]);
    for (int k = 0; k < 4; ++k) {
        u[k] = (c[k] - xo + float(e.x)) * f.texture->texelWidth;
        v[k] = (r[k] - yo + float(e.y)) * f.texture->texelHeight;
    }
    auto* out = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, f.texture->texture, VF_TEXTURED, 54));
    // Each cell is two triangles that share the diagonal from top right to bottom left. Cells of
    // zero size are written too, so the 54 vertices requested are always filled.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col, out += 6) {
            place.Put(out + 0, X[col], Y[row], u[col], v[row], word);
            place.Put(out + 1, X[col + 1], Y[row], u[col + 1], v[row], word);
            place.Put(out + 2, X[col], Y[row + 1], u[col], v[row + 1], word);
            place.Put(out + 3, X[col], Y[row + 1], u[col], v[row + 1], word);
            place.Put(out + 4, X[col + 1], Y[row], u[col + 1], v[row], word);
            place.Put(out + 5, X[col + 1], Y[row + 1], u[col + 1], v[row + 1], word);
        }
}

void CNineSliceData::BuildCache(float width, float height, int frame, const CSprite* sprite) {
    // The key is stored and the dirty flag cleared before the return for a frame without a
    // texture, so an empty result counts as current as well. A new input to the geometry must be
    // added both here and to the comparison in Draw.
    m_width = width;
    m_height = height;
    m_sprite = sprite->index;
    m_frame = frame;
    m_frameWidth = sprite->width;
    m_frameHeight = sprite->height;
    m_pos.clear();
    m_uv.clear();
    m_dirty = false;
    const Frame f = FrameOf(sprite, frame);
    m_entry = f.entry;
    if (!f.entry || !f.texture) return;
    const TPageEntry& e = *f.entry;
    const float tw = f.texture->texelWidth, th = f.texture->texelHeight;
    const float W = float(sprite->width), H = float(sprite->height);
    const float L = float(left), T = float(top), R = float(right), B = float(bottom);
    const float Wd = std::max(width, L + R), Hd = std::max(height, T + B);
    const float sx = CentreScale(Wd, L, R, W), sy = CentreScale(Hd, T, B, H);
    const float srcX[4] = {0, L, W - R, W}, srcY[4] = {0, T, H - B, H};
    // Destination lines that match the source lines. With borders of 60 and 60 on a width of 100
    // the scale is 0, so they become 0, 60, 60 and 120, and the centre column is dropped below
    // because its source range is reversed.
    float dstX[4] = {0, L, 0, 0}, dstY[4] = {0, T, 0, 0};
    dstX[2] = L + (W - R - L) * sx, dstX[3] = dstX[2] + R;
    dstY[2] = T + (H - B - T) * sy, dstY[3] = dstY[2] + B;
    const float xo = float(e.xOffset), yo = float(e.yOffset);
    const float cw = float(e.cropWidth), ch = float(e.cropHeight);
    const float pageX = float(e.x), pageY = float(e.y);

    // A quad from trimmed source (tl, tt)-(tr, tb) to destination (dl, dt)-(dr, db).
    auto quad = [&](float dl, float dt, float dr, float db, float ul, float vt, float ur, float vb) {
        // Same corner order as the direct path. Positions and texture coordinates are appended
        // together, since Draw reads both vectors with one vertex index.
        const float p[12] = {dl, dt, dr, dt, dl, db, dl, db, dr, dt, dr, db};
        const float t[12] = {ul, vt, ur, vt, ul, vb, ul, vb, ur, vt, ur, vb};
        m_pos.insert(m_pos.end(), p, p + 12);
        m_uv.insert(m_uv.end(), t, t + 12);
    };

    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            int mode = NINESLICE_STRETCH; // corners
            if (row == 1 && col == 0)
                mode = tileModes[0];
            else if (row == 0 && col == 1)
                mode = tileModes[1];
            else if (row == 1 && col == 2)
                mode = tileModes[2];
            else if (row == 2 && col == 1)
                mode = tileModes[3];
            else if (row == 1 && col == 1)
                mode = tileModes[4];
            if (mode == NINESLICE_HIDE) continue;
            float sl = srcX[col], sr = srcX[col + 1], st = srcY[row], sb = srcY[row + 1];
            float dl = dstX[col], dr = dstX[col + 1], dt = dstY[row], db = dstY[row + 1];
            // Drops empty regions and those that lie wholly in the margin before the stored image.
            // After this sr - sl and sb - st are positive, so the divisions below are sound.
            if (sr <= sl || sb <= st || sr <= xo || sb <= yo) continue;
            if (mode == NINESLICE_STRETCH) {
                // Cuts the margin off the source and the same share off the destination. Source 10
                // to 90 drawn at 10 to 190 with xo = 30 loses 20 of 80, so dl moves by 45 to 55.
                // The destination goes first because it needs the old sl.
                if (sl < xo) {
                    dl += (xo - sl) / (sr - sl) * (dr - dl);
                    sl = xo;
                }
                if (st < yo) {
                    dt += (yo - st) / (sb - st) * (db - dt);
                    st = yo;
                }
                float tl = sl - xo, tr = sr - xo, tt = st - yo, tb = sb - yo;
                if (tl >= cw || tt >= ch) continue;
                // The far side works the same way on what is left, now measured from the stored
                // image. A range of 0 to 80 with cw = 60, drawn at 10 to 190, ends at 145.
                if (tr > cw) {
                    dr = dl + (cw - tl) / (tr - tl) * (dr - dl);
                    tr = cw;
                }
                if (tb > ch) {
                    db = dt + (ch - tt) / (tb - tt) * (db - dt);
                    tb = ch;
                }
                quad(dl, dt, dr, db, (tl + pageX) * tw, (tt + pageY) * th, (tr + pageX) * tw, (tb + pageY) * th);
                continue;
            }
            // Tiles of the region's source size; only the part of a tile inside the trimmed image is drawn.
            const float sw = sr - sl, sh = sb - st;
            // Repeat and mirror fill the region: a span of 180 with tiles of 50 takes 4, and
            // TileSpan cuts the last one. A mode that does not repeat gets one tile.
            const bool repeats = mode == NINESLICE_REPEAT || mode == NINESLICE_MIRROR;
            // A huge drawn size over small tiles is bounded: at most kMaxTiles tiles per region.
            int64_t n = repeats ? int64_t(std::min(std::ceil((dr - dl) / sw), float(kMaxTiles))) : 1;
            int64_t m = repeats ? int64_t(std::min(std::ceil((db - dt) / sh), float(kMaxTiles))) : 1;
            // A drawn span of zero gives a count of 0, which would break the division on the next
            // line. The one tile it is raised to is then refused by TileSpan.
            n = std::max<int64_t>(n, 1);
            // Limits the product as well as each axis: with n = 1000 at most 1048 rows remain.
            m = std::clamp<int64_t>(m, 1, std::max<int64_t>(1, kMaxTiles / n));
            // The visible part of a tile in its own pixels. A region from 10 to 90 over a stored
            // image from 30 to 70 gives e0 = 20 and g0 = 60, so each tile leaves its first and
            // last 20 pixels blank.
            const float e0 = std::max(0.0f, xo - sl), f0 = std::max(0.0f, yo - st);
            if (e0 >= sw || f0 >= sh || sl - xo + e0 >= cw || st - yo + f0 >= ch) continue;
            const float g0 = std::min(sw, cw - (sl - xo)), h0 = std::min(sh, ch - (st - yo));
            if (g0 <= e0 || h0 <= f0) continue;
            // Texture coordinates of the visible part (trimmed source plus the page position).
            const float u0 = (sl - xo + e0 + pageX) * tw, u1 = (sl - xo + g0 + pageX) * tw;
            const float v0 = (st - yo + f0 + pageY) * th, v1 = (st - yo + h0 + pageY) * th;
            for (int64_t j = 0; j < m; ++j) {
                Span rows;
                // Tiles follow one another along the axis, so after the first one that starts past
                // the end no later one can fit. Odd rows are flipped vertically and odd columns
                // horizontally, independently of each other.
                if (!TileSpan(dt, j, sh, f0, h0, v0, v1, mode == NINESLICE_MIRROR && (j & 1), db, &rows)) break;
                for (int64_t k = 0; k < n; ++k) {
                    Span cols;
                    if (!TileSpan(dl, k, sw, e0, g0, u0, u1, mode == NINESLICE_MIRROR && (k & 1), dr, &cols)) break;
                    quad(cols.a, rows.a, cols.b, rows.b, cols.ta, rows.ta, cols.tb, rows.tb);
                }
            }
        }
}
