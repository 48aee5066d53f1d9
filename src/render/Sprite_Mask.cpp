// Sprite_Mask.cpp: a sprite's collision masks and the per-pixel tests the instance collision code asks after its
// box tests have passed.
//
// Room pixel (i, j) maps to mask pixel (u, v) of a sprite drawn at integer position (x, y):
//   rotated form: a = -angle in radians, dx = i - (x - 0.5), dy = j - (y - 0.5),
//                 u = floor((dy sin a + dx cos a) / xscale + origin x), v = floor((dy cos a - dx sin a) / yscale + origin y)
// with cheaper forms for the unscaled, unrotated case.
#include <algorithm>
#include <cmath>

#include "render/Sprite.h"
#include "world/Instance.h"

namespace {

// Unpacks a sprite's one-bit masks on demand and answers whether a point, rectangle, ellipse, line
// or second sprite meets a solid pixel. A test first has PrepareMasks fill the masks, picks one
// with MaskForFrame, then maps room pixels back into the mask until a solid one turns up; the area
// tests walk only the overlap of the two boxes. With no mask, the single-sprite tests return true
// so that the caller's box result stands, while the sprite-against-sprite test takes the whole
// frame as solid. The state they share is masks and masksUnpacked, which must change together.
constexpr float kPi = 3.1415927f;

// The angle is in degrees. A full turn of 360 does not count as unrotated and takes the sine and
// cosine path.
bool Unrotated(float angle) { return std::fabs(angle) < 0.0001f; }

// An integer frame from an instance's image index (NaN and out-of-range values count as frame 0).
int FrameOf(float imageIndex) {
    // Floor, not truncation: -0.5 becomes frame -1, which MaskForFrame wraps to the last mask.
    const float f = std::floor(imageIndex);
    // Written as a negated range test because NaN fails both comparisons and so lands on 0. The
    // limits are the largest floats inside the int range, which keeps the conversion below
    // defined.
    if (!(f >= -2147483520.0f && f <= 2147483520.0f)) return 0;
    return int(f);
}

} // namespace

// The packed data stays, so a sprite that has it unpacks again at the next PrepareMasks. The flag
// must drop with the vector: the tests take a set flag to mean that MaskForFrame returns a real
// pointer.
void CSprite::FreeMasks() {
    masks.clear();
    masks.shrink_to_fit();
    masksUnpacked = false;
}

void CSprite::PrepareMasks() {
    if (masksUnpacked || !packedMasks || packedMaskCount < 1) return;
    // Packed rows are padded to whole bytes: a width of 10 takes 2 bytes a row, with the last 6
    // bits unused.
    const size_t w = size_t(width), h = size_t(height), rowBytes = (w + 7) / 8;
    masks.assign(size_t(packedMaskCount), std::vector<uint8_t>(w * h, 0));
    const uint8_t* p = packedMasks;
    for (auto& mask : masks) {
        // The leftmost pixel is the high bit: u = 10 reads byte 1 shifted right by 5. p runs on
        // from one mask to the next, so the packed masks must lie back to back.
        for (size_t v = 0; v < h; ++v, p += rowBytes)
            for (size_t u = 0; u < w; ++u) mask[v * w + u] = (p[u >> 3] >> (7 - (u & 7))) & 1;
    }
    masksUnpacked = true;
}

// Wraps by the number of masks, not by frameCount, so a single mask serves all frames. The pointer
// is good only until the masks are freed or rebuilt.
const uint8_t* CSprite::MaskForFrame(int frame) const {
    if (!masksUnpacked || masks.empty()) return nullptr;
    const int count = int(masks.size());
    int n = frame % count;
    // The remainder keeps the sign of the dividend: frame -1 of 4 gives -1, which becomes 3.
    if (n < 0) n += count;
    return masks[size_t(n)].data();
}

// Pixels outside the frame are empty, so callers may pass coordinates beyond it, but mask itself
// must not be null.
bool CSprite::MaskSolid(const uint8_t* mask, int u, int v) const {
    return u >= 0 && u < width && v >= 0 && v < height && mask[size_t(v) * size_t(width) + size_t(u)] == 1;
}

bool CSprite::SolidRotated(const uint8_t* mask, int i, int j, int x, int y, float xscale, float yscale,
                           float angle) const {
    const float a = angle * -kPi / 180.0f;
    const float s = std::sin(a), c = std::cos(a);
    // The half pixel samples the room pixel's centre. With a sprite at (100, 100), origin 0, scale
    // 1 and angle 90, room pixel (100, 97) has dx 0.5 and dy -2.5, which gives u = 2 and v = 0.
    const float dx = float(i) - (float(x) - 0.5f), dy = float(j) - (float(y) - 0.5f);
    const float u = std::floor((dy * s + dx * c) / xscale + float(originX));
    const float v = std::floor((dy * c - dx * s) / yscale + float(originY));
    // Checked while still float: a zero scale yields an infinity or NaN, which fails here instead
    // of reaching the int conversion.
    if (!(u >= 0 && v >= 0 && u < float(width) && v < float(height))) return false;
    return MaskSolid(mask, int(u), int(v));
}

bool CSprite::CollisionPoint(int frame, int x, int y, float xscale, float yscale, float angle, int px, int py) {
    PrepareMasks();
    if (!masksUnpacked) return true; // the box result stands
    if (frameCount <= 0) return false;
    const uint8_t* mask = MaskForFrame(frame);
    if (Unrotated(angle)) {
        // With x 100, xscale 2 and origin 4, px 103 gives 3.5 / 2 + 4 = 5.75, so column 5.
        const float u = std::floor((float(px) - (float(x) - 0.5f)) / xscale + float(originX));
        const float v = std::floor((float(py) - (float(y) - 0.5f)) / yscale + float(originY));
        if (!(u >= 0 && v >= 0 && u < float(width) && v < float(height))) return false;
        return MaskSolid(mask, int(u), int(v));
    }
    return SolidRotated(mask, px, py, x, y, xscale, yscale, angle);
}

bool CSprite::CollisionRectangle(int frame, const IBox& box, int x, int y, float xscale, float yscale, float angle,
                                 const IBox& rect) {
    PrepareMasks();
    if (!masksUnpacked) return true;
    if (frameCount <= 0) return false;
    const uint8_t* mask = MaskForFrame(frame);
    // Box edges are inclusive. Boxes that do not overlap give l > r or t > b, the loops do not run
    // and the answer is false.
    const int l = std::max(box.left, rect.left), r = std::min(box.right, rect.right);
    const int t = std::max(box.top, rect.top), b = std::min(box.bottom, rect.bottom);
    const bool plain = xscale == 1.0f && yscale == 1.0f && Unrotated(angle);
    for (int i = l; i <= r; ++i)
        for (int j = t; j <= b; ++j) {
            if (plain) {
                // Truncation toward zero: a pixel half a pixel left of the frame reads column 0.
                const int u = int(float(i) - (float(x) - 0.5f) + float(originX));
                // With y 10 and origin 0, j = 9 gives -0.5 and reads row 0, where the floor in
                // SolidRotated would give -1 and miss.
                const int v = int(float(j) - (float(y) - 0.5f) + float(originY));
                if (MaskSolid(mask, u, v)) return true;
            } else if (SolidRotated(mask, i, j, x, y, xscale, yscale, angle)) {
                return true;
            }
        }
    return false;
}

bool CSprite::CollisionEllipse(int frame, const IBox& box, int x, int y, float xscale, float yscale, float angle,
                               const IBox& ellipse) {
    PrepareMasks();
    if (!masksUnpacked) return true;
    if (frameCount <= 0) return false;
    const uint8_t* mask = MaskForFrame(frame);
    // Centre and radii in integer halves. An ellipse two pixels across has a radius of 0 on that axis: there only
    // the centre column (row) lies inside, where a plain division gave 0 / 0 and the ellipse never hit.
    const int cx = (ellipse.left + ellipse.right) / 2, cy = (ellipse.top + ellipse.bottom) / 2;
    const int rx = (ellipse.right - ellipse.left) / 2, ry = (ellipse.bottom - ellipse.top) / 2;
    // A zero radius yields 2.0 off the centre line, whose square alone exceeds the limit of 1
    // below.
    auto part = [](int d, int radius) { return radius == 0 ? (d == 0 ? 0.0 : 2.0) : double(d) / double(radius); };
    const int l = std::max(box.left, ellipse.left), r = std::min(box.right, ellipse.right);
    const int t = std::max(box.top, ellipse.top), b = std::min(box.bottom, ellipse.bottom);
    const bool plain = xscale == 1.0f && yscale == 1.0f && Unrotated(angle);
    for (int i = l; i <= r; ++i)
        for (int j = t; j <= b; ++j) {
            const double du = part(i - cx, rx), dv = part(j - cy, ry);
            // Pixels exactly on the rim count as inside. For an ellipse from 10 to 20, cx is 15
            // and rx is 5, so column 10 still passes on the centre row.
            if (du * du + dv * dv > 1.0) continue;
            if (plain) {
                // Whole-number offsets here: the pixel just left of the frame maps to -1 and
                // misses, unlike in CollisionRectangle.
                if (MaskSolid(mask, originX + (i - x), originY + (j - y))) return true;
            } else if (SolidRotated(mask, i, j, x, y, xscale, yscale, angle)) {
                return true;
            }
        }
    return false;
}

bool CSprite::CollisionLine(int frame, const IBox& box, int x, int y, float xscale, float yscale, float angle, int x1,
                            int y1, int x2, int y2) {
    // A straight line is a rectangle one pixel thick. Sending it away here also guarantees that
    // neither division further down has a zero divisor.
    if (x1 == x2 || y1 == y2)
        return CollisionRectangle(frame, box, x, y, xscale, yscale, angle,
                                  IBox{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
    PrepareMasks();
    if (!masksUnpacked) return true;
    if (frameCount <= 0) return false;
    const uint8_t* mask = MaskForFrame(frame);
    const float a = angle * -kPi / 180.0f;
    const float s = std::sin(a), c = std::cos(a);
    // Repeats SolidRotated's mapping for float coordinates, since the axis that is not stepped
    // falls between pixels.
    auto solidAt = [&](float i, float j) {
        const float dx = i - (float(x) - 0.5f), dy = j - (float(y) - 0.5f);
        const float u = std::floor((dy * s + dx * c) / xscale + float(originX));
        const float v = std::floor((dy * c - dx * s) / yscale + float(originY));
        if (!(u >= 0 && v >= 0 && u < float(width) && v < float(height))) return false;
        return MaskSolid(mask, int(u), int(v));
    };
    // Steps along the longer axis so that the line has no gaps: from (0, 0) to (2, 6), j = 3
    // samples i = 3 * 2 / 6 = 1. Equal lengths step along x.
    if (std::abs(x2 - x1) < std::abs(y2 - y1)) {
        if (y1 > y2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        // Only the stepped axis is clipped to the box; solidAt rejects what lies outside the frame
        // on the other. i is worked out from the line's own start, so clipping does not shift the
        // line.
        for (int j = std::max(y1, box.top); j <= std::min(y2, box.bottom); ++j) {
            const float i = float(j - y1) * float(x2 - x1) / float(y2 - y1) + float(x1);
            if (solidAt(i, float(j))) return true;
        }
    } else {
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        for (int i = std::max(x1, box.left); i <= std::min(x2, box.right); ++i) {
            const float j = float(i - x1) * float(y2 - y1) / float(x2 - x1) + float(y1);
            if (solidAt(float(i), j)) return true;
        }
    }
    return false;
}

bool Sprite_CollisionSprites(CSprite* a, int frameA, const IBox& boxA, int xa, int ya, float xsA, float ysA,
                             float angleA, CSprite* b, int frameB, const IBox& boxB, int xb, int yb, float xsB,
                             float ysB, float angleB) {
    if (!a || !b || a->frameCount < 1 || b->frameCount < 1) return false;
    // A sprite scaled to nothing covers no pixels, and the reciprocals below would divide by zero.
    if (xsA == 0 || ysA == 0 || xsB == 0 || ysB == 0) return false;
    a->PrepareMasks();
    b->PrepareMasks();
    // Either mask may be null here, which Counts allows for.
    const uint8_t* maskA = a->MaskForFrame(frameA);
    const uint8_t* maskB = b->MaskForFrame(frameB);
    const int l = std::max(boxA.left, boxB.left), r = std::min(boxA.right, boxB.right);
    const int t = std::max(boxA.top, boxB.top), btm = std::min(boxA.bottom, boxB.bottom);

    struct Side {
        const CSprite* s;
        const uint8_t* mask;
        int x, y;
        float xs, ys, angle;
        float sn, cs;
        // The pixel counts when it lies inside the frame and the mask (when there is one) is solid there.
        bool Counts(float u, float v) const {
            if (!(u >= 0 && v >= 0 && u < float(s->width) && v < float(s->height))) return false;
            return !mask || mask[size_t(int(v)) * size_t(s->width) + size_t(int(u))] != 0;
        }
    };
    auto side = [](const CSprite* s, const uint8_t* m, int x, int y, float xs, float ys, float angle) {
        const float rad = angle * -kPi / 180.0f;
        return Side{s, m, x, y, xs, ys, angle, std::sin(rad), std::cos(rad)};
    };
    Side A = side(a, maskA, xa, ya, xsA, ysA, angleA), B = side(b, maskB, xb, yb, xsB, ysB, angleB);
    // Both tests are exact and cover both sprites: scaling or turning one sends the other through
    // the general mapping too.
    const bool unscaled = xsA == 1 && ysA == 1 && xsB == 1 && ysB == 1;
    const bool unrotated = angleA == 0 && angleB == 0;
    if (!(unscaled && unrotated)) {
        // A mirrored sprite is drawn one pixel over.
        for (Side* s : {&A, &B}) {
            // At x 10, scale -1 and origin 0, the shift to 9 puts mask column 0 on room pixel 9
            // and column 1 on pixel 8.
            if (s->xs < 0) s->x -= 1;
            if (s->ys < 0) s->y -= 1;
        }
    }
    auto counts = [&](const Side& s, int i, int j) {
        if (unscaled && unrotated) return s.Counts(float(s.s->originX - s.x + i), float(s.s->originY - s.y + j));
        if (unrotated) {
            // Truncates toward zero, so a value between -1 and 0 reads column 0.
            const int u = int(float(i - s.x) * (1.0f / s.xs) + float(s.s->originX));
            const int v = int(float(j - s.y) * (1.0f / s.ys) + float(s.s->originY));
            return s.Counts(float(u), float(v));
        }
        // Takes the pixel's corner, without the half-pixel shift of SolidRotated.
        const float di = float(i - s.x), dj = float(j - s.y);
        const float u = (dj * s.sn + di * s.cs) * (1.0f / s.xs) + float(s.s->originX);
        const float v = (dj * s.cs - di * s.sn) * (1.0f / s.ys) + float(s.s->originY);
        return s.Counts(u, v);
    };
    // B is mapped only where A is solid, and the first shared pixel ends the search.
    for (int i = l; i <= r; ++i)
        for (int j = t; j <= btm; ++j)
            if (counts(A, i, j) && counts(B, i, j)) return true;
    return false;
}

// The frame an instance's image index names (used by the world's per-pixel hooks).
int Sprite_FrameOfImageIndex(float imageIndex) { return FrameOf(imageIndex); }
