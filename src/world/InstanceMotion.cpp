// InstanceMotion.cpp: keeping speed, direction and the (hspeed, vspeed) vector consistent; paths; image state.
//
// All motion arithmetic is single precision, like the fields; pi is the float 3.1415927. Results within 0.0001 of
// a whole number are snapped to it, so that a direction of 90 gives an hspeed of exactly 0 rather than -4e-8.
#include <cmath>

#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

namespace {

constexpr float kPi = 3.1415927f;

// A NaN fails both comparisons and comes back unchanged; every other value ends up in 0 to 1.
float Clamp01(float f) { return f < 0 ? 0.0f : (f > 1 ? 1.0f : f); }

// The path's point at fraction f, relative to its first point, rotated by orientation o and scaled.
void PathTarget(const WorldPath& path, const InstancePathBlock* b, float f, float* tx, float* ty) {
    // y grows downwards, so a positive orientation turns the path counterclockwise as seen: with
    // 90 degrees and scale 1, a point 10 to the right of the first one lands 10 above the origin.
    float px, py, ps, p0x, p0y;
    path.position(path.handle, f, &px, &py, &ps);
    // The point at fraction 0 is subtracted so that the path's first point falls exactly on the
    // block's origin, whatever the path's own coordinates.
    path.position(path.handle, 0, &p0x, &p0y, &ps);
    const float o = b->pathOrientation * kPi / 180.0f;
    const float c = cosf(o), s = sinf(o);
    const float rx = px - p0x, ry = py - p0y;
    *tx = b->pathXOrigin + b->pathScale * (c * rx + s * ry);
    *ty = b->pathYOrigin + b->pathScale * (c * ry - s * rx);
}

} // namespace

// The limit is strict: 89.99995 becomes 90, while 89.9995 stays as it is. A NaN fails the
// comparison and is returned unchanged.
float Instance_SnapNearInteger(float v) {
    const float r = rintf(v);
    return fabsf(v - r) < 0.0001f ? r : v;
}

// Takes hspeed and vspeed as the truth and rebuilds the other pair from them. The speed comes out
// as a length, never negative, so a negative speed does not survive a write to either component.
void CInstance::DeriveDirectionSpeed() {
    float d;
    if (hspeed != 0) {
        const float a = atan2f(vspeed, hspeed) * 180.0f / kPi;
        // The angle from atan2f has y pointing down, the direction counts counterclockwise: (3,
        // -3) gives -45 and so 45, (3, 3) gives 45 and so 315.
        d = a <= 0 ? -a : 360.0f - a;
    } else {
        // With no horizontal part only three answers are left; a zero vector resets the direction
        // to 0.
        d = vspeed > 0 ? 270.0f : (vspeed < 0 ? 90.0f : 0.0f);
    }
    // The remainder is taken after snapping, since snapping can itself produce 360, which has to
    // become 0.
    direction = fmodf(Instance_SnapNearInteger(d), 360.0f);
    speed = Instance_SnapNearInteger(sqrtf(hspeed * hspeed + vspeed * vspeed));
    MarkBoxDirty();
    NoteMayMove();
}

// The opposite of DeriveDirectionSpeed: speed and direction stay untouched, so a heading outlives
// a speed of 0 and a negative speed means moving backwards. Direction 90 with speed 4 gives a
// vspeed of -4.
void CInstance::DeriveHVSpeed() {
    const float a = direction * kPi / 180.0f;
    hspeed = Instance_SnapNearInteger(cosf(a) * speed);
    vspeed = Instance_SnapNearInteger(-(sinf(a) * speed));
    MarkBoxDirty();
    NoteMayMove();
}

void CInstance::SetPosition(float nx, float ny) {
    // An instance with a skeleton goes on even when its position is the same, so its box is still
    // marked.
    if (!skeletonInstance && nx == x && ny == y) return;
    flags |= INSTANCE_BBOX_DIRTY;
    x = nx;
    y = ny;
    if (nx != nx || ny != ny) NoteMayMove(); // the motion walk sets a position that is not a number again
    CollisionTree_MarkDirty(this);
}

void CInstance::SetHSpeed(float v) {
    // An equal value must not reach DeriveDirectionSpeed: writing hspeed 0 to an instance at rest
    // would otherwise reset its direction to 0.
    if (v == hspeed) return;
    hspeed = v;
    DeriveDirectionSpeed();
}

void CInstance::SetVSpeed(float v) {
    if (v == vspeed) return;
    vspeed = v;
    DeriveDirectionSpeed();
}

void CInstance::SetSpeed(float v) {
    if (v == speed) return;
    speed = v;
    DeriveHVSpeed();
}

void CInstance::SetDirection(float d) {
    // fmodf keeps the sign of its argument, hence the correction: -90 becomes 270, and 450 becomes
    // 90.
    d = fmodf(d, 360.0f);
    if (d < 0) d += 360.0f;
    direction = d;
    DeriveHVSpeed();
}

// Adds a vector to the components: hspeed 3 with an amount of 4 towards 90 gives (3, -4), so speed
// 5 and a direction of about 53.13.
void CInstance::AddMotion(float dir, float amount) {
    const float a = dir * kPi / 180.0f;
    hspeed += cosf(a) * amount;
    vspeed -= sinf(a) * amount;
    DeriveDirectionSpeed();
}

void CInstance::ApplyFrictionGravity() {
    if (friction != 0) {
        // Friction pulls towards zero from either side: with friction 2, speed 5 becomes 3 and -5
        // becomes -3, while 1 would become -1 and is stopped below.
        const float n = speed > 0 ? speed - friction : speed + friction;
        if ((speed > 0 && n < 0) || (speed < 0 && n > 0)) {
            speed = 0; // friction stops the instance; it never reverses it
            DeriveHVSpeed();
        } else if (speed != 0 && n != speed) {
            speed = n;
            DeriveHVSpeed();
        }
    }
    // Comes after friction, which therefore acts on the speed before this step's gravity. The test
    // matters: a call with amount 0 would still rederive the direction and lose the heading of an
    // instance at rest.
    if (gravity != 0) AddMotion(gravity_direction, gravity);
}

void CInstance::StartPath(int path, float pathSpeed, float scale, float orientation, bool relative, int endAction) {
    InstancePathBlock* b = GetPathBlock(path);
    if (path < 0) return;
    WorldPath p;
    // Written as a negation so that a NaN length is refused too; AdvancePath divides by the
    // length.
    if (!World_PathGet(path, &p) || !(p.length > 0)) {
        b->pathIndex = -1;
        return;
    }
    b->pathSpeed = pathSpeed;
    // A negative speed runs the path from its end, so it starts at 1.
    SetPathPosition(pathSpeed >= 0 ? 0.0f : 1.0f);
    SetPathPositionPrevious(b->pathPosition);
    b->pathScale = scale;
    if (scale < 0) {
        b->pathIndex = -1;
        return;
    }
    b->pathOrientation = orientation;
    b->pathEndAction = endAction;
    // The origin is where the path's first point lies, also for a path that runs backwards.
    if (relative) {
        b->pathXOrigin = x;
        b->pathYOrigin = y;
    } else {
        float px, py, ps;
        p.position(p.handle, b->pathSpeed < 0 ? 1.0f : 0.0f, &px, &py, &ps);
        SetPosition(px, py);
        p.position(p.handle, 0.0f, &px, &py, &ps);
        b->pathXOrigin = px;
        b->pathYOrigin = py;
    }
}

// Returns true when the new position is not strictly between 0 and 1 and the path speed is not
// zero.
bool CInstance::AdvancePath() {
    InstancePathBlock* b = pathBlock;
    if (!b) return false;
    WorldPath p;
    if (b->pathIndex < 0 || !World_PathGet(b->pathIndex, &p) || !(p.length > 0)) return false;
    const float o = b->pathOrientation * kPi / 180.0f;

    float px, py, ps;
    p.position(p.handle, b->pathPosition, &px, &py, &ps);
    // The length is unscaled, so the scale is divided out: speed 4, point speed 100, scale 2 and
    // length 200 advance by 0.01, which is 4 units along the scaled path.
    const float f = ps / (b->pathScale * 100.0f);
    SetPathPosition(b->pathPosition + b->pathSpeed * f / p.length);

    bool result = false;
    // SetPathPosition has clamped the value, so an overshoot is dropped: 0.97 plus 0.05 is 1 here,
    // and a restart begins at 0, not 0.02.
    const float pos = b->pathPosition;
    if (!(pos > 0 && pos < 1)) {
        result = b->pathSpeed != 0;
        const float s = b->pathSpeed;
        const bool atStart = pos < 0 || (pos == 0 && s < 0);
        const bool atEnd = pos > 1 || (pos == 1 && s > 0);
        if (atStart || atEnd) {
            switch (b->pathEndAction) {
            case 0: // stop
                SetPathPosition(atStart ? 0.0f : 1.0f);
                b->pathIndex = -1;
                break;
            case 1: // restart
                SetPathPosition(atStart ? pos + 1 : pos - 1);
                break;
            case 2: { // continue: the origin moves by the path's displacement, so the next lap carries on from here
                float x0, y0, x1, y1, sp;
                p.position(p.handle, 0, &x0, &y0, &sp);
                p.position(p.handle, 1, &x1, &y1, &sp);
                const float dx = x1 - x0, dy = y1 - y0;
                const float c = cosf(o), sn = sinf(o);
                // The same rotation and scale as in PathTarget, or the next lap would not join the
                // last one.
                const float ddx = b->pathScale * (c * dx + sn * dy);
                const float ddy = b->pathScale * (c * dy - sn * dx);
                if (atStart) {
                    SetPathPosition(pos + 1);
                    b->pathXOrigin -= ddx;
                    b->pathYOrigin -= ddy;
                } else {
                    SetPathPosition(pos - 1);
                    b->pathXOrigin += ddx;
                    b->pathYOrigin += ddy;
                }
                break;
            }
            case 3: // reverse
                if (atStart) {
                    SetPathPosition(-pos);
                    // fabsf sets the sign from the end that was reached instead of flipping it.
                    b->pathSpeed = fabsf(s);
                } else {
                    SetPathPosition(2 - pos);
                    b->pathSpeed = -fabsf(s);
                }
                break;
            // Unlike stop, this leaves the position at 1 even when the path ran backwards to 0.
            default:
                SetPathPosition(1);
                b->pathIndex = -1;
                break;
            }
        }
    }

    float tx, ty;
    // Runs after the end action, so it uses the new position and origin, and a path that has just
    // stopped still places the instance on its last point.
    PathTarget(p, b, b->pathPosition, &tx, &ty);
    // The step to the target is put in as speed only to derive the heading; this needs the old x
    // and y, so SetPosition comes last.
    if (hspeed != tx - x) SetHSpeed(tx - x);
    if (vspeed != ty - y) SetVSpeed(ty - y);
    if (speed != 0) {
        speed = 0; // the heading stays in direction; the path, not the speed, moves the instance
        DeriveHVSpeed();
    }
    SetPosition(tx, ty);
    return result;
}

void CInstance::SetSpriteIndex(int index) {
    if (index == sprite_index) return;
    lastFrameCount = -1;
    PutSprite(index);
    FreeSkeletonInstance();
    WorldSprite s;
    const int frames = World_SpriteGet(index, &s) ? s.frameCount : 0;
    // The fraction is cut first: with 5 frames, 4.9 is kept and 5.2 goes back to 0. A missing
    // sprite counts as 0 frames.
    if (int(image_index) >= frames) SetImageIndex(0);
    MarkBoxDirty();
}

void CInstance::SetImageIndex(float frame) { image_index = frame; }

float CInstance::GetImageIndex() { return image_index; }

int CInstance::GetImageNumber() const {
    WorldSprite s;
    return World_SpriteGet(sprite_index, &s) ? s.frameCount : 0;
}

void CInstance::SetImageAngle(float v) {
    if (v == image_angle) return;
    image_angle = v;
    UpdateSimpleDraw();
    MarkBoxDirty();
}

void CInstance::SetImageXScale(float v) {
    if (v == image_xscale) return;
    image_xscale = v;
    UpdateSimpleDraw();
    MarkBoxDirty();
}

void CInstance::SetImageYScale(float v) {
    if (v == image_yscale) return;
    image_yscale = v;
    UpdateSimpleDraw();
    MarkBoxDirty();
}

void CInstance::SetMaskIndex(int index) {
    if (index == mask_index) return;
    // The flag makes the next read of a bbox variable compute the box again with the new mask.
    flags |= INSTANCE_BBOX_DIRTY;
    mask_index = index;
    CollisionTree_MarkDirty(this);
}

// A write goes through EnsurePathBlock because an instance may have no block yet.
void CInstance::SetPathPosition(float f) { EnsurePathBlock()->pathPosition = Clamp01(f); }
void CInstance::SetPathPositionPrevious(float f) { EnsurePathBlock()->pathPositionPrevious = Clamp01(f); }
void CInstance::SetPathOriginX(float v) { EnsurePathBlock()->pathXOrigin = v; }
void CInstance::SetPathOriginY(float v) { EnsurePathBlock()->pathYOrigin = v; }
void CInstance::SetTimelinePrevious(float v) { EnsurePathBlock()->timelinePrevious = v; }
