// InstanceCollision.cpp: an instance's bounding box and its point, rectangle, ellipse, line and instance tests.
//
// Every test runs from cheap to dear: the integer box rejects first, then the oriented-box test for sprites whose
// collision kind is a rotated rectangle, then, only when asked and when the masks are precise, the sprite
// subsystem's per-pixel test.
#include <algorithm>
#include <cmath>

#include "foundation/Hooks.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/OrientedBox.h"
#include "world/WorldServices.h"

namespace {

// A box edge as an integer: positions beyond the int range (or NaN) saturate instead of overflowing the
// conversion; the limit leaves room for the "- 1" of the right and bottom edges.
int BoxCoord(float v) {
    // These are the largest floats inside the int range: floats this large lie 128 apart, so the
    // next one up is 2^31 itself, which no int holds. A right edge at 1e10 becomes 2147483520, and
    // 2147483519 once the caller takes 1 off.
    constexpr float lo = -2147483520.0f, hi = 2147483520.0f;
    // Written as a negated comparison so that NaN, for which every ordered comparison is false,
    // enters this branch too; it becomes 0.
    if (!(v >= lo)) return v != v ? 0 : int(lo);
    if (v > hi) return int(hi);
    return int(v);
}

// Fills `s` and refuses a sprite without frames. The instance is stored in `s` because the precise
// hooks receive `s` and no other pointer to it.
bool SpriteUsable(CInstance* inst, WorldSprite* s) {
    if (!inst->GetCollisionSprite(s) || s->frameCount <= 0) return false;
    s->instance = inst;
    return true;
}

// Built from the sprite's unscaled edges and the instance's present transform, not from bbox, so
// rounding of the integer box does not reach it.
OrientedBox InstanceOrientedBox(const CInstance* inst, const WorldSprite& s) {
    return OrientedBox_Make(s.left, s.top, s.right, s.bottom, s.originX, s.originY, inst->image_xscale,
                            inst->image_yscale, inst->image_angle, inst->x, inst->y);
}

// Rounds by the current rounding mode, by default halves to even (2.5 gives 2, 3.5 gives 4), as
// the rintf calls in ComputeBoundingBox do.
int Nearest(float v) { return int(lrintf(v)); }

} // namespace

bool CInstance::GetCollisionSprite(WorldSprite* out) const {
    return World_SpriteGet(mask_index >= 0 ? mask_index : sprite_index, out);
}

void* CInstance::GetSkeletonInstance() {
    // A null from the hook is not remembered: the next call asks again.
    if (!skeletonInstance && QV_HOOK_READY(g_WorldResources.skeletonCreate)) {
        skeletonInstance = g_WorldResources.skeletonCreate(this);
        NoteMayMove(); // the motion walk moves an instance with a skeleton every frame
    }
    return skeletonInstance;
}

void CInstance::FreeSkeletonInstance() {
    if (skeletonInstance && QV_HOOK_READY(g_WorldResources.skeletonFree))
        g_WorldResources.skeletonFree(skeletonInstance);
    // Cleared even when no hook ran, so a second call does nothing and a later GetSkeletonInstance
    // starts anew.
    skeletonInstance = nullptr;
}

void CInstance::ComputeBoundingBox(bool updateTree) {
    // Copied before any branch overwrites bbox, since the tree update at the end is given the old
    // box along with the instance.
    const IBox old = bbox;
    WorldSprite s;
    // With no sprite the box is the one pixel at the truncated position: (10.7, 5.2) gives {10, 5,
    // 10, 5}. The collision tests still answer false for it, because SpriteUsable fails.
    if (!GetCollisionSprite(&s)) {
        const int ix = BoxCoord(x), iy = BoxCoord(y);
        bbox = {ix, iy, ix, iy};
        flags &= ~(INSTANCE_PRECISE | INSTANCE_BBOX_DIRTY);
        return;
    }
    IBox skeletonBox;
    // When the hook reports no bounds, control falls through to the sprite's own edges below.
    if (s.kind == 2 && skeletonInstance && QV_HOOK_READY(g_WorldResources.skeletonBox) &&
        g_WorldResources.skeletonBox(skeletonInstance, &skeletonBox)) {
        // A skeleton takes its box from its bounds as last posed.
        bbox = skeletonBox;
    } else if (image_angle == 0) {
        // Example: edges 0 to 31, origin 16, scale 1, x = 100 give l = 84, r = 116 and a box of 84
        // to 115. Scale -1 gives l = 116, r = 84, and the swap restores the same box. Since r
        // starts from the rounded l, a whole scaled width stays the same at any fraction of x.
        const float w = float(s.right - s.left + 1), h = float(s.bottom - s.top + 1);
        float l = rintf(float(s.left - s.originX) * image_xscale + x);
        float r = rintf(w * image_xscale + l);
        if (l > r) std::swap(l, r);
        float t = rintf(float(s.top - s.originY) * image_yscale + y);
        float b = rintf(h * image_yscale + t);
        if (t > b) std::swap(t, b);
        // The far edges are exclusive until here; the - 1 makes them inclusive. A scale of 0
        // yields right = left - 1, a box no point is inside.
        bbox = {BoxCoord(l), BoxCoord(t), BoxCoord(r) - 1, BoxCoord(b) - 1};
    } else {
        // With y growing downwards, an offset (dx, dy) turns to (c*dx + sn*dy, c*dy - sn*dx). Each
        // term depends on one edge alone, so its extremes can be taken separately instead of over
        // four corners. Example: a 32 by 16 sprite, origin 0, at (100, 100), turned 90 degrees,
        // has the box {100, 68, 115, 99}.
        const float a = image_angle * 3.1415927f / 180.0f;
        const float c = cosf(a), sn = sinf(a);
        const float L = float(std::min(s.left, s.right) - s.originX) * image_xscale;
        // The + 1 comes before scaling, so the whole last pixel is scaled and turned with the
        // rest.
        const float R = float(std::max(s.left, s.right) - s.originX + 1) * image_xscale;
        const float T = float(std::min(s.top, s.bottom) - s.originY) * image_yscale;
        const float B = float(std::max(s.top, s.bottom) - s.originY + 1) * image_yscale;
        const float cL = c * L, cR = c * R, cT = c * T, cB = c * B;
        const float sL = sn * L, sR = sn * R, sT = sn * T, sB = sn * B;
        bbox.left = BoxCoord(rintf(x + std::min(cL, cR) + std::min(sT, sB)));
        bbox.right = BoxCoord(rintf(x + std::max(cL, cR) + std::max(sT, sB))) - 1;
        bbox.top = BoxCoord(rintf(y + std::min(cT, cB) - std::max(sL, sR)));
        bbox.bottom = BoxCoord(rintf(y + std::max(cT, cB) - std::min(sL, sR))) - 1;
    }
    // The rectangle, ellipse and line tests read this copy of the sprite's flag, so it is only as
    // fresh as the box.
    if (s.precise)
        flags |= INSTANCE_PRECISE;
    else
        flags &= ~INSTANCE_PRECISE;
    flags &= ~INSTANCE_BBOX_DIRTY;
    if (updateTree) CollisionTree_Update(this, old);
}

void CInstance::RefreshBoundingBox() {
    if (flags & INSTANCE_BBOX_DIRTY) ComputeBoundingBox(true);
}

bool CInstance::CollisionPoint(float px, float py, bool precise) {
    RefreshBoundingBox();
    // A box of 84 to 115 accepts 115.9 and refuses 116.
    if (px >= float(bbox.right + 1) || px < float(bbox.left) || py >= float(bbox.bottom + 1) || py < float(bbox.top))
        return false;
    WorldSprite s;
    if (IsDestroyed() || !SpriteUsable(this, &s)) return false;
    // The integer box encloses the turned rectangle, so a point near its corners can still lie
    // outside the sprite.
    if (s.rotatedRect) {
        const double pts[2] = {px, py};
        if (!OrientedBox_OverlapsPoints(InstanceOrientedBox(this, s), pts, 1, nullptr, 0)) return false;
    }
    // The point test asks the sprite's own flag, not the instance's copy of it.
    if (!precise || !s.precise) return true;
    // Without a hook for masks, the coarser yes stands; the other tests do the same.
    if (!QV_HOOK_READY(g_WorldResources.precisePoint)) return true;
    return g_WorldResources.precisePoint(s, image_index, bbox, Nearest(x), Nearest(y), image_xscale, image_yscale,
                                         image_angle, Nearest(px), Nearest(py));
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
    RefreshBoundingBox();
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2);
    const float miny = std::min(y1, y2), maxy = std::max(y1, y2);
    // The edges are not symmetric: against a box of 84 to 115, a rectangle ending at 84 hits,
    // while one starting at 116 misses.
    if (minx >= float(bbox.right + 1) || float(bbox.left) > maxx || miny >= float(bbox.bottom + 1) ||
        float(bbox.top) > maxy)
        return false;
    WorldSprite s;
    if (IsDestroyed() || !SpriteUsable(this, &s)) return false;
    if (s.rotatedRect) {
        // The corners go in with the rectangle's own two axes, as either shape's sides may be what
        // separates them.
        const double pts[8] = {minx, miny, maxx, miny, maxx, maxy, minx, maxy};
        const double axes[4] = {1, 0, 0, 1};
        if (!OrientedBox_OverlapsPoints(InstanceOrientedBox(this, s), pts, 4, axes, 2)) return false;
    }
    if (!precise || !(flags & INSTANCE_PRECISE)) return true;
    if (!QV_HOOK_READY(g_WorldResources.preciseRect)) return true;
    return g_WorldResources.preciseRect(s, image_index, bbox, Nearest(x), Nearest(y), image_xscale, image_yscale,
                                        image_angle, Nearest(minx), Nearest(miny), Nearest(maxx), Nearest(maxy));
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
    RefreshBoundingBox();
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2);
    const float miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (minx >= float(bbox.right + 1) || float(bbox.left) > maxx || miny >= float(bbox.bottom + 1) ||
        float(bbox.top) > maxy)
        return false;
    // A flat ellipse has no inside to speak of: the rectangle test answers.
    if (rintf(x1) == rintf(x2) || rintf(y1) == rintf(y2)) return CollisionRectangle(x1, y1, x2, y2, precise);
    WorldSprite s;
    if (IsDestroyed() || !SpriteUsable(this, &s)) return false;

    // The flat case has returned already, so the rounded sides differ by at least 1 and the radii
    // below are at least 0.5, never a zero divisor.
    const int m = Nearest(minx), o = Nearest(miny), r = Nearest(maxx), t = Nearest(maxy);
    const float centreX = (x1 + x2) * 0.5f, centreY = (y1 + y2) * 0.5f;
    // If the centre lies within either span, the ellipse's diameter across that span meets the
    // box, since the bounding rectangles overlap; no corner need be inside.
    const bool xWithin = centreX >= float(bbox.left) && centreX <= float(bbox.right);
    const bool yWithin = centreY >= float(bbox.top) && centreY <= float(bbox.bottom);
    if (!xWithin && !yWithin) {
        // The centre lies off both box spans, so the box meets the ellipse only if a corner is inside it. The
        // centre and radii are real halves: integer halving made a one-pixel-wide ellipse's radius 0, the
        // quotient NaN, and every corner test false.
        const double cx = (double(r) + m) / 2.0, cy = (double(t) + o) / 2.0;
        const double rx = (double(r) - m) / 2.0, ry = (double(t) - o) / 2.0;
        // Scales the ellipse to a unit circle. For 0, 0 to 100, 60 the corner (90, 50) gives 0.8
        // and 0.667, whose squares sum to about 1.08: outside, though the bounding rectangles
        // overlap.
        auto inside = [&](double X, double Y) {
            const double u = (X - cx) / rx, v = (Y - cy) / ry;
            return u * u + v * v <= 1.0;
        };
        if (!inside(bbox.left, bbox.top) && !inside(bbox.left, bbox.bottom) && !inside(bbox.right, bbox.top) &&
            !inside(bbox.right, bbox.bottom))
            return false;
    }
    if (s.rotatedRect) {
        const double rx = std::fabs(double(x1) - x2) / 2.0, ry = std::fabs(double(y2) - y1) / 2.0;
        if (!OrientedBox_OverlapsCircle(InstanceOrientedBox(this, s), centreX, centreY, rx, ry)) return false;
    }
    if (!precise || !(flags & INSTANCE_PRECISE)) return true;
    if (!QV_HOOK_READY(g_WorldResources.preciseEllipse)) return true;
    return g_WorldResources.preciseEllipse(s, image_index, bbox, Nearest(x), Nearest(y), image_xscale, image_yscale,
                                           image_angle, m, o, r, t);
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
    RefreshBoundingBox();
    const float minx = std::min(x1, x2), maxx = std::max(x1, x2);
    const float miny = std::min(y1, y2), maxy = std::max(y1, y2);
    if (minx >= float(bbox.right + 1) || float(bbox.left) > maxx || miny >= float(bbox.bottom + 1) ||
        float(bbox.top) > maxy)
        return false;
    WorldSprite s;
    if (IsDestroyed() || !SpriteUsable(this, &s)) return false;
    // The clipping below needs x1 <= x2, which keeps its divisor at 1 or more. Both coordinates
    // swap together, so the line is unchanged.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const float left = float(bbox.left), right1 = float(bbox.right + 1);
    // Moves the left end to the box's left side, counting both spans in pixels, hence the + 1.
    // Line (0, 0) to (99, 49) with left = 50: the slope is 50 / 100, so y1 becomes 25.
    if (left > x1) {
        y1 += (y2 - y1 + 1) / (x2 - x1 + 1) * (left - x1);
        x1 = left;
    }
    // Works from the end already clipped above. Continuing with right1 = 80: 25 / 50 * (80 - 99) =
    // -9.5, so y2 becomes 39.5.
    if (right1 < x2) {
        y2 += (y2 - y1 + 1) / (x2 - x1 + 1) * (right1 - x2);
        x2 = right1;
    }
    // A slanted line can overlap the box by its bounding rectangle and still pass a corner; after
    // clipping, both ends then lie above or both below.
    if ((y1 < float(bbox.top) && y2 < float(bbox.top)) ||
        (y1 >= float(bbox.bottom + 1) && y2 >= float(bbox.bottom + 1)))
        return false;
    if (s.rotatedRect) {
        const double pts[4] = {x1, y1, x2, y2};
        // The segment's normal is its one separating axis. A segment of zero length has none, so
        // it is tested as a point and the division is skipped.
        double nx = -(double(y2) - y1), ny = double(x2) - x1;
        const double len = std::sqrt(nx * nx + ny * ny);
        const int axisCount = len > 0 ? 1 : 0;
        if (len > 0) {
            nx /= len;
            ny /= len;
        }
        const double axes[2] = {nx, ny};
        if (!OrientedBox_OverlapsPoints(InstanceOrientedBox(this, s), pts, 2, axes, axisCount)) return false;
    }
    if (!precise || !(flags & INSTANCE_PRECISE)) return true;
    if (!QV_HOOK_READY(g_WorldResources.preciseLine)) return true;
    // The hook receives the clipped ends, not the caller's.
    return g_WorldResources.preciseLine(s, image_index, bbox, Nearest(x), Nearest(y), image_xscale, image_yscale,
                                        image_angle, Nearest(x1), Nearest(y1), Nearest(x2), Nearest(y2));
}

bool CInstance::CollisionInstance(CInstance* other, bool precise, bool refresh) {
    // `other` must not be null: it is read at once when it is not this instance.
    if (other == this || IsDestroyed() || other->IsDestroyed()) return false;
    // With refresh false the stored boxes are used even if marked dirty, so the caller answers for
    // their being current.
    if (refresh) {
        RefreshBoundingBox();
        other->RefreshBoundingBox();
    }
    const IBox& a = bbox;
    const IBox& b = other->bbox;
    // Sharing one pixel column is enough: a.right = 10 meets b.left = 10 but not 11.
    if (!(b.left < a.right + 1 && b.right >= a.left && b.top < a.bottom + 1 && b.bottom >= a.top)) return false;
    WorldSprite sa, sb;
    if (!SpriteUsable(this, &sa) || !SpriteUsable(other, &sb)) return false;
    const bool anyPrecise = sa.precise || sb.precise;
    // Two unturned boxes are settled by the integer test unless masks are wanted; one precise
    // sprite of the pair is enough for that.
    if (!sa.rotatedRect && !sb.rotatedRect && (!precise || !anyPrecise)) return true;
    if (!OrientedBox_Overlaps(InstanceOrientedBox(this, sa), InstanceOrientedBox(other, sb))) return false;
    if (!precise || !anyPrecise) return true;
    if (!QV_HOOK_READY(g_WorldResources.precisePair)) return true;
    return g_WorldResources.precisePair(sa, image_index, a, Nearest(x), Nearest(y), image_xscale, image_yscale,
                                        image_angle, sb, other->image_index, b, Nearest(other->x), Nearest(other->y),
                                        other->image_xscale, other->image_yscale, other->image_angle);
}
