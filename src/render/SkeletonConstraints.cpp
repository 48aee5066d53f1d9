// SkeletonConstraints.cpp: the constraints that pose bones after the animation has set their local values.
//
// A constraint works on the applied values of its bones (never on the animated local ones, which the next apply
// sets again) and recomputes their world transforms; the skeleton then moves the bones below them.
//
// IK is solved in the space the first bone's local values live in (its parent's world, the "parent space"), where a
// bone's rotation is simply the angle of its x axis. One bone: the angle of the line from the bone to the target.
// Two bones: the child's origin must lie at distance l1 from the parent's origin and at distance l2 from the target,
// which by the law of cosines puts it at an angle A = acos((l1^2 + D^2 - l2^2) / (2 l1 D)) on either side of the
// line to the target (D its length; out of reach, A clamps to 0 and the chain lies straight). Of the two sides, the
// bend direction picks the one where the child turns counter-clockwise (+1) or clockwise (-1) from the parent in the
// parent's own frame, so a reflected skeleton bends the same way on screen as its mirror image. The two-bone solve
// takes the parent's scale as uniform (the x scale's size; the y scale gives only its sign) and its shear as none.
// Stretch and compress scale a bone's x axis by the distance to the target over the bone's reach (a chain's: past full
// reach, its parent's x axis, so a chain along it lies straight on the target), mixed like the rotation.
//
// Transform constraints in world mode turn, move and stretch the world matrix itself (its x axis toward the
// target's, its origin toward a point of the target's space, its axis lengths toward the target's, the angle between
// its axes toward the target's); in local mode they work on the applied values and rebuild the world transform.
#include "render/SkeletonPose.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;

// An angle difference into (-180, 180].
float WrapDegrees(float d) {
    d = std::fmod(d, 360.0f);
    if (d > 180)
        d -= 360;
    else if (d <= -180)
        d += 360;
    return d;
}

// A world point into the space of the matrix m (a, b, c, d, x, y); false when the space has no inverse.
bool IntoSpace(const float m[6], float wx, float wy, float* x, float* y) {
    const float det = m[0] * m[3] - m[1] * m[2];
    if (!(std::fabs(det) > 1e-12f)) return false;
    const float dx = wx - m[4], dy = wy - m[5];
    *x = (m[3] * dx - m[1] * dy) / det;
    *y = (m[0] * dy - m[2] * dx) / det;
    return true;
}

void Turn(SkBone& bone, float rotation, float mix, const SkSkeleton& skeleton) {
    bone.appliedRotation += WrapDegrees(rotation - bone.appliedRotation) * mix;
    bone.UpdateAppliedTransform(skeleton);
}

// Stretches or shrinks a bone along its x axis (and its y axis too when uniform) by the mixed part of `factor`.
void ScaleBy(SkBone& bone, float factor, float mix, bool uniform) {
    const float s = (factor - 1) * mix + 1;
    bone.appliedScaleX *= s;
    if (uniform) bone.appliedScaleY *= s;
}

void IkOneBone(SkSkeleton& skeleton, SkBone& bone, const SkBone& target, const SkIkConstraintData& ik) {
    float m[6], tx, ty;
    bone.ParentSpace(skeleton, m);
    if (!IntoSpace(m, target.worldX, target.worldY, &tx, &ty)) return;
    const float dx = tx - bone.appliedX, dy = ty - bone.appliedY;
    if (dx == 0 && dy == 0) return;
    // The x axis lies at rotation + shear x, turned half round by a negative x scale.
    const float r = std::atan2(dy, dx) * kRadDeg - bone.appliedShearX - (bone.appliedScaleX < 0 ? 180.0f : 0.0f);
    // The bone's reach in the parent's space is its length along its x axis.
    const float reach = bone.data->length * std::fabs(bone.appliedScaleX), d = std::sqrt(dx * dx + dy * dy);
    if (reach > 1e-4f && ((ik.stretch && d > reach) || (ik.compress && d < reach)))
        ScaleBy(bone, d / reach, ik.mix, ik.uniform);
    Turn(bone, r, ik.mix, skeleton);
}

void IkTwoBones(SkSkeleton& skeleton, SkBone& parent, SkBone& child, const SkBone& target,
                const SkIkConstraintData& ik) {
    const int bend = ik.bendDirection;
    const float mix = ik.mix, softness = ik.stretch ? 0.0f : ik.softness;
    float m[6], tx, ty;
    parent.ParentSpace(skeleton, m);
    if (!IntoSpace(m, target.worldX, target.worldY, &tx, &ty)) return;
    float dx = tx - parent.appliedX, dy = ty - parent.appliedY;
    float D = std::sqrt(dx * dx + dy * dy);
    const float s = std::fabs(parent.appliedScaleX);
    const float sgx = parent.appliedScaleX < 0 ? -1.0f : 1.0f, sgy = parent.appliedScaleY < 0 ? -1.0f : 1.0f;
    // The child's origin in the parent's frame (its signs folded in), and the child's tip direction offset.
    const float cx = child.appliedX, cy = child.appliedY;
    const float l1 = s * std::sqrt(cx * cx + cy * cy);
    const float l2 = s * std::fabs(child.data->length * child.appliedScaleX);
    const float tipOffset = child.appliedShearX + (child.appliedScaleX < 0 ? 180.0f : 0.0f);
    if (!(l1 > 1e-6f) || !(l2 > 1e-6f) || !(D > 1e-6f) || !(s > 1e-12f)) return;
    if (softness > 0) {
        // Past reach - softness the distance eases exponentially toward full reach instead of running into it.
        const float reach = l1 + l2, soft = std::min(softness, reach), knee = reach - soft;
        if (D > knee) {
            const float eased = knee + soft * (1 - std::exp(-(D - knee) / soft));
            dx *= eased / D;
            dy *= eased / D;
            D = eased;
        }
    }
    const float cosA = std::clamp((l1 * l1 + D * D - l2 * l2) / (2 * l1 * D), -1.0f, 1.0f);
    const float A = std::acos(cosA), toTarget = std::atan2(dy, dx);
    const float childAt = std::atan2(sgy * cy, sgx * cx) * kRadDeg; // the child origin's direction, parent frame
    const float childDir = std::atan2(cy, cx) * kRadDeg;
    float best[2] = {parent.appliedRotation, child.appliedRotation};
    for (int side = 1; side >= -1; side -= 2) {
        const float ex = l1 * std::cos(toTarget + side * A), ey = l1 * std::sin(toTarget + side * A);
        const float rp = std::atan2(ey, ex) * kRadDeg - childAt;
        // The rest of the way, back into the parent's (unrotated, sign-folded) frame.
        const float c = std::cos(-rp * kDegRad), sn = std::sin(-rp * kDegRad);
        const float wx = c * (dx - ex) - sn * (dy - ey), wy = sn * (dx - ex) + c * (dy - ey);
        const float tip = std::atan2(sgy * wy, sgx * wx) * kRadDeg;
        best[0] = rp;
        best[1] = tip - tipOffset;
        const float turn = WrapDegrees(tip - childDir);
        if ((turn >= 0 ? 1 : -1) == bend) break;
    }
    // Past full reach a stretching chain lies straight and grows by its parent's x scale, the child with it.
    if (ik.stretch && D > l1 + l2) ScaleBy(parent, D / (l1 + l2), mix, ik.uniform);
    Turn(parent, best[0], mix, skeleton);
    Turn(child, best[1], mix, skeleton);
}

} // namespace

void Sk_ApplyIk(SkSkeleton& skeleton, const SkIkConstraintData& ik, char* moved) {
    if (ik.mix == 0) return;
    const SkBone& target = skeleton.bones[size_t(ik.target)];
    SkBone& first = skeleton.bones[size_t(ik.bones[0])];
    moved[ik.bones[0]] = 1;
    if (ik.bones.size() == 1) {
        IkOneBone(skeleton, first, target, ik);
        return;
    }
    moved[ik.bones[1]] = 1;
    IkTwoBones(skeleton, first, skeleton.bones[size_t(ik.bones[1])], target, ik);
}

namespace {

float AngleOf(float x, float y) { return std::atan2(y, x) * kRadDeg; }

void RotateColumns(SkBone& b, float degrees) {
    const float c = std::cos(degrees * kDegRad), s = std::sin(degrees * kDegRad);
    const float a = b.a, bb = b.b, cc = b.c, d = b.d;
    b.a = c * a - s * cc;
    b.c = s * a + c * cc;
    b.b = c * bb - s * d;
    b.d = s * bb + c * d;
}

void TransformWorld(SkBone& bone, const SkBone& target, const SkTransformConstraintData& t) {
    // Offsets are angles of the skeleton's own frame: a reflected target world (the y-down mode is one) turns them.
    const float flip = target.a * target.d - target.b * target.c > 0 ? 1.0f : -1.0f;
    const float offR = t.offsetRotation * flip, offShear = t.offsetShearY * flip;
    if (t.rotateMix != 0) {
        const float tr = AngleOf(target.a, target.c);
        const float r = t.relative ? tr + offR : WrapDegrees(tr - AngleOf(bone.a, bone.c) + offR);
        RotateColumns(bone, r * t.rotateMix);
    }
    if (t.translateMix != 0) {
        const float px = target.a * t.offsetX + target.b * t.offsetY + target.worldX;
        const float py = target.c * t.offsetX + target.d * t.offsetY + target.worldY;
        bone.worldX += (t.relative ? px : px - bone.worldX) * t.translateMix;
        bone.worldY += (t.relative ? py : py - bone.worldY) * t.translateMix;
    }
    if (t.scaleMix != 0) {
        const float s1 = std::sqrt(bone.a * bone.a + bone.c * bone.c),
                    s2 = std::sqrt(bone.b * bone.b + bone.d * bone.d);
        const float t1 = std::sqrt(target.a * target.a + target.c * target.c);
        const float t2 = std::sqrt(target.b * target.b + target.d * target.d);
        auto factor = [&](float s, float ts, float offset) {
            if (t.relative) return 1 + (ts + offset - 1) * t.scaleMix;
            return s > 1e-6f ? (s + (ts + offset - s) * t.scaleMix) / s : 1.0f;
        };
        const float k1 = factor(s1, t1, t.offsetScaleX), k2 = factor(s2, t2, t.offsetScaleY);
        bone.a *= k1, bone.c *= k1;
        bone.b *= k2, bone.d *= k2;
    }
    if (t.shearMix != 0) {
        // Shear: how far the y axis stands from a right angle to the x axis (+90 unreflected, -90 reflected).
        const float by = AngleOf(bone.b, bone.d);
        const float shear = WrapDegrees(by - AngleOf(bone.a, bone.c));
        const float targetShear = WrapDegrees(AngleOf(target.b, target.d) - AngleOf(target.a, target.c));
        const float turn = t.relative ? (targetShear - 90 * flip + offShear) * t.shearMix
                                      : WrapDegrees(targetShear + offShear - shear) * t.shearMix;
        const float len = std::sqrt(bone.b * bone.b + bone.d * bone.d);
        bone.b = std::cos((by + turn) * kDegRad) * len;
        bone.d = std::sin((by + turn) * kDegRad) * len;
    }
}

void TransformLocal(SkBone& bone, const SkBone& target, const SkTransformConstraintData& t) {
    if (t.relative) {
        bone.appliedRotation += (target.appliedRotation + t.offsetRotation) * t.rotateMix;
        bone.appliedX += (target.appliedX + t.offsetX) * t.translateMix;
        bone.appliedY += (target.appliedY + t.offsetY) * t.translateMix;
        bone.appliedScaleX *= 1 + (target.appliedScaleX + t.offsetScaleX - 1) * t.scaleMix;
        bone.appliedScaleY *= 1 + (target.appliedScaleY + t.offsetScaleY - 1) * t.scaleMix;
        bone.appliedShearY += (target.appliedShearY + t.offsetShearY) * t.shearMix;
        return;
    }
    bone.appliedRotation += WrapDegrees(target.appliedRotation + t.offsetRotation - bone.appliedRotation) * t.rotateMix;
    bone.appliedX += (target.appliedX + t.offsetX - bone.appliedX) * t.translateMix;
    bone.appliedY += (target.appliedY + t.offsetY - bone.appliedY) * t.translateMix;
    bone.appliedScaleX += (target.appliedScaleX + t.offsetScaleX - bone.appliedScaleX) * t.scaleMix;
    bone.appliedScaleY += (target.appliedScaleY + t.offsetScaleY - bone.appliedScaleY) * t.scaleMix;
    bone.appliedShearY += WrapDegrees(target.appliedShearY + t.offsetShearY - bone.appliedShearY) * t.shearMix;
}

} // namespace

void Sk_ApplyTransform(SkSkeleton& skeleton, const SkTransformConstraintData& t, char* moved) {
    const SkBone& target = skeleton.bones[size_t(t.target)];
    for (int index : t.bones) {
        SkBone& bone = skeleton.bones[size_t(index)];
        moved[index] = 1;
        if (t.local) {
            TransformLocal(bone, target, t);
            bone.UpdateAppliedTransform(skeleton);
        } else {
            TransformWorld(bone, target, t);
        }
    }
}

// ---- path constraints ----
//
// A path attachment's vertices come in threes per point (handle in, point, handle out); each curve is the cubic
// Bezier from a point through its out handle and the next point's in handle to that point (a closed path adds the
// curve from the last point back to the first). Distances along the path are arc lengths, measured on the posed
// world curve with each curve cut into kPathSteps straight pieces; an open path runs on straight along its end
// tangents before its start and past its end, a closed one wraps.

namespace {

constexpr int kPathSteps = 64;

struct PathCurves {
    std::vector<float> v; // world vertices
    int points = 0, curves = 0;
    bool closed = false;
    std::vector<float> along; // cumulative length at each piece's end, curves x kPathSteps entries
    float length = 0;

    const float* Control(int curve, int k) const { // k: 0 start, 1 out handle, 2 in handle, 3 end
        const int p = k < 2 ? curve : (curve + 1) % points;
        const int vertex = k == 0 ? 3 * p + 1 : k == 1 ? 3 * p + 2 : k == 2 ? 3 * p : 3 * p + 1;
        return &v[size_t(vertex) * 2];
    }
    void Evaluate(int curve, float t, float* x, float* y) const {
        const float* p0 = Control(curve, 0);
        const float* p1 = Control(curve, 1);
        const float* p2 = Control(curve, 2);
        const float* p3 = Control(curve, 3);
        const float u = 1 - t, a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        *x = a * p0[0] + b * p1[0] + c * p2[0] + d * p3[0];
        *y = a * p0[1] + b * p1[1] + c * p2[1] + d * p3[1];
    }
    // The direction of travel at t (degrees), from a short chord around it.
    float Direction(int curve, float t) const {
        const float h = 1e-3f;
        const float t0 = std::max(0.0f, t - h), t1 = std::min(1.0f, t + h);
        float x0, y0, x1, y1;
        Evaluate(curve, t0, &x0, &y0);
        Evaluate(curve, t1, &x1, &y1);
        return std::atan2(y1 - y0, x1 - x0) * kRadDeg;
    }
    bool Build(const SkSlot& slot, const SkAttachment& path) {
        const int count = path.worldVerticesLength / 2;
        if (count % 3 != 0) return false;
        points = count / 3;
        closed = path.closed;
        curves = closed ? points : points - 1;
        if (curves < 1) return false;
        v.assign(size_t(path.worldVerticesLength), 0.0f);
        Sk_ComputeWorldVertices(slot, path, 0, path.worldVerticesLength, v.data(), 0, 2);
        along.assign(size_t(curves) * kPathSteps, 0.0f);
        float total = 0, px, py;
        for (int c = 0; c < curves; ++c) {
            Evaluate(c, 0, &px, &py);
            for (int s = 1; s <= kPathSteps; ++s) {
                float x, y;
                Evaluate(c, float(s) / kPathSteps, &x, &y);
                total += std::sqrt((x - px) * (x - px) + (y - py) * (y - py));
                along[size_t(c) * kPathSteps + size_t(s) - 1] = total;
                px = x, py = y;
            }
        }
        length = total;
        return length > 1e-6f;
    }
    // The point at distance d along the path and the direction of travel there.
    void At(float d, float* x, float* y, float* direction) const {
        if (closed) {
            d = std::fmod(d, length);
            if (d < 0) d += length;
        } else if (d < 0 || d > length) {
            const bool before = d < 0;
            const int curve = before ? 0 : curves - 1;
            const float t = before ? 0.0f : 1.0f;
            const float dir = Direction(curve, t);
            float ex, ey;
            Evaluate(curve, t, &ex, &ey);
            const float beyond = before ? d : d - length;
            *x = ex + std::cos(dir * kDegRad) * beyond;
            *y = ey + std::sin(dir * kDegRad) * beyond;
            *direction = dir;
            return;
        }
        const size_t piece = size_t(std::lower_bound(along.begin(), along.end(), d) - along.begin());
        const size_t k = std::min(piece, along.size() - 1);
        const float start = k == 0 ? 0.0f : along[k - 1], span = along[k] - start;
        const float f = span > 0 ? std::clamp((d - start) / span, 0.0f, 1.0f) : 0.0f;
        const int curve = int(k / kPathSteps);
        const float t = (float(k % kPathSteps) + f) / kPathSteps;
        Evaluate(curve, t, x, y);
        *direction = Direction(curve, t);
    }
};

} // namespace

void Sk_ApplyPath(SkSkeleton& skeleton, const SkPathConstraintData& pc, char* moved) {
    const SkSlot& slot = skeleton.slots[size_t(pc.target)];
    const SkAttachment* path = slot.attachment;
    if (!path || path->type != SkAttachmentType::Path) return;
    PathCurves curves;
    if (!curves.Build(slot, *path)) return;
    const size_t n = pc.bones.size();
    // World lengths of the bones, and the distances of their places along the path (one more: the chain's end).
    std::vector<float> lengths(n), at(n + 1);
    float sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const SkBone& b = skeleton.bones[size_t(pc.bones[i])];
        lengths[i] = b.data->length * std::sqrt(b.a * b.a + b.c * b.c);
        sum += lengths[i];
    }
    at[0] = pc.positionMode == SkPathConstraintData::Percent ? pc.position * curves.length : pc.position;
    for (size_t i = 0; i < n; ++i) {
        float gap = pc.spacing;
        switch (pc.spacingMode) {
        case SkPathConstraintData::Length: gap = lengths[i] + pc.spacing; break;
        case SkPathConstraintData::FixedSpacing: gap = pc.spacing; break;
        case SkPathConstraintData::PercentSpacing: gap = pc.spacing * curves.length; break;
        case SkPathConstraintData::Proportional:
            gap = sum > 0 ? curves.length * pc.spacing * lengths[i] / sum : 0.0f;
            break;
        }
        at[i + 1] = at[i] + gap;
    }
    std::vector<float> px(n + 1), py(n + 1), dir(n + 1);
    for (size_t i = 0; i <= n; ++i) curves.At(at[i], &px[i], &py[i], &dir[i]);
    for (size_t i = 0; i < n; ++i) {
        SkBone& bone = skeleton.bones[size_t(pc.bones[i])];
        moved[pc.bones[i]] = 1;
        if (pc.translateMix != 0) {
            bone.worldX += (px[i] - bone.worldX) * pc.translateMix;
            bone.worldY += (py[i] - bone.worldY) * pc.translateMix;
        }
        if (pc.rotateMix == 0) continue;
        const float dx = px[i + 1] - px[i], dy = py[i + 1] - py[i];
        const float reach = std::sqrt(dx * dx + dy * dy);
        float wanted = dir[i];
        if (pc.rotateMode != SkPathConstraintData::Tangent && reach > 1e-6f) wanted = std::atan2(dy, dx) * kRadDeg;
        // The offset is an angle of the skeleton's frame: a reflected world (the y-down mode is one) turns it.
        const float flip = bone.a * bone.d - bone.b * bone.c > 0 ? 1.0f : -1.0f;
        wanted += pc.offsetRotation * flip;
        RotateColumns(bone, WrapDegrees(wanted - AngleOf(bone.a, bone.c)) * pc.rotateMix);
        if (pc.rotateMode == SkPathConstraintData::ChainScale && lengths[i] > 1e-6f) {
            const float k = 1 + (reach / lengths[i] - 1) * pc.rotateMix;
            bone.a *= k, bone.c *= k;
        }
    }
}
