// SkeletonPose.cpp: skeletons, world transforms and vertices, animation application, the animation state with
// tracks and mixing, and the skeleton bounds.
#include "render/SkeletonPose.h"

#include <algorithm>
#include <cmath>

namespace {

// Shared by all skeletons: root bones read it whenever their matrix is built, so a change shows
// after the next UpdateWorldTransform.
bool s_yDown = false;

float CosDeg(float d) { return std::cos(d * kDegRad); }
float SinDeg(float d) { return std::sin(d * kDegRad); }

// The keyed events of a track-time window (last, time], unwrapped: a looping animation passes each key once per
// loop; each key is reported at most once per window. A last time below 0 means never applied: the window then
// starts at 0, that time included.
void CollectEvents(const SkTimeline& t, float duration, float last, float time, bool loop,
                   std::vector<const SkEvent*>* out) {
    // Both times are unwrapped track times. Example with duration 2, a key at 0.5 and the window
    // (2.5, 4.6]: the key's next pass is (floor((2.5 - 0.5) / 2) + 1) * 2 + 0.5 = 4.5, which lies
    // in the window, so it is reported.
    const bool first = last < 0;
    if (first) last = 0;
    // A first window may be empty in length, so a key at 0 fires when an entry is applied at time
    // 0. Later calls at an unchanged time report nothing.
    if (time < last || (!first && time == last)) return;
    for (const SkEvent& e : t.events) {
        float at = e.time;
        if (loop && duration > 0) {
            // In a first window the key's own time is already its earliest pass, so it stays
            // unwrapped.
            if (!first) {
                at = (std::floor((last - e.time) / duration) + 1) * duration + e.time;
                // The division can round so that the computed pass lands on last itself, which an
                // earlier window has already covered. One more duration moves it to the next loop.
                if (!(at > last)) at += duration; // rounding
            }
        } else if (first ? at < last : !(at > last)) {
            continue;
        }
        if (at <= time) out->push_back(&e);
    }
}

// Looping wraps into [0, duration): with duration 2, time 5 gives 1. fmod keeps the sign of its
// first argument, so -0.5 would stay negative without the added duration and becomes 1.5. Without
// looping the time is held at the end.
float AnimationTimeOf(float trackTime, float duration, bool loop) {
    if (loop && duration > 0) {
        const float t = std::fmod(trackTime, duration);
        return t < 0 ? t + duration : t;
    }
    return std::min(trackTime, duration);
}

void SetAttachmentOf(SkSkeleton& skeleton, int slotIndex, const SkTimeline& t, int key) {
    SkSlot& slot = skeleton.slots[size_t(slotIndex)];
    // A negative key means the time is before the first key, and the slot goes back to its setup
    // attachment. Names are resolved through GetAttachment, so the same key can show a different
    // attachment under another skin.
    if (key < 0) {
        slot.attachment =
            slot.data->hasAttachment ? skeleton.GetAttachment(slotIndex, slot.data->attachmentName) : nullptr;
        return;
    }
    // A key without a name hides the slot's attachment.
    slot.attachment = t.hasName[size_t(key)] ? skeleton.GetAttachment(slotIndex, t.names[size_t(key)]) : nullptr;
}

void MixColour(SkColor& c, const SkColor& setup, const float* v, float alpha, bool fromSetup) {
    // Without fromSetup this refers to c itself, which is harmless because each channel is read
    // before it is written and no channel depends on another. From a base of 1 toward a key of 0,
    // alpha 0.25 gives 0.75.
    const SkColor& base = fromSetup ? setup : c;
    c.r = base.r + (v[0] - base.r) * alpha;
    c.g = base.g + (v[1] - base.g) * alpha;
    c.b = base.b + (v[2] - base.b) * alpha;
    c.a = base.a + (v[3] - base.a) * alpha;
}

// Deform keys: the offsets move from none (the setup vertices) or from the current ones toward the keyed ones.
void ApplyDeform(const SkTimeline& t, SkSkeleton& skeleton, float time, float alpha, bool fromSetup) {
    SkSlot& slot = skeleton.slots[size_t(t.index)];
    // The offsets fit one attachment's vertices, so nothing is done while the slot shows another.
    if (slot.attachment != t.attachment) return;
    const size_t n = size_t(t.stride);
    const int k = t.KeyAt(time);
    // Offsets left by another attachment, or of another length, would distort this one. They are
    // replaced by zeros, so mixing from the current values then starts at the undeformed shape.
    if (slot.deformFor != t.attachment || slot.deform.size() != n) {
        slot.deform.assign(n, 0.0f);
        slot.deformFor = t.attachment;
    }
    if (k < 0) {
        if (fromSetup) std::fill(slot.deform.begin(), slot.deform.end(), 0.0f);
        return;
    }
    // The keys lie one after another in values, n floats for each. After the last key b stays
    // equal to a, which holds that key's shape.
    const float* a = &t.values[size_t(k) * n];
    const float* b = a;
    float p = 0;
    if (size_t(k) + 1 < t.times.size()) {
        b = a + n;
        const float span = t.times[size_t(k) + 1] - t.times[size_t(k)];
        // Two keys at the same time give a span of 0, and the check avoids dividing by it.
        p = t.curves[size_t(k)].Percent(span > 0 ? (time - t.times[size_t(k)]) / span : 0.0f);
    }
    for (size_t i = 0; i < n; ++i) {
        const float keyed = a[i] + (b[i] - a[i]) * p;
        // With a current offset of 4, a keyed one of 10 and alpha 0.5 the result is 7. From the
        // setup pose it is 5, whatever the offset was before.
        const float base = fromSetup ? 0.0f : slot.deform[i];
        slot.deform[i] = base + (keyed - base) * alpha;
    }
}

// Values keyed (n of them, from v) into the fields at, mixed by alpha from the setup values or from their own.
void MixFields(float* const* at, const float* setup, const float* v, int n, float alpha, bool fromSetup) {
    // The fields are passed as pointers because they are separate members of a constraint, while
    // setup and v are plain arrays in the same order.
    for (int i = 0; i < n; ++i) {
        const float base = fromSetup ? setup[i] : *at[i];
        *at[i] = base + (v[i] - base) * alpha;
    }
}

// Constraint keys: mixes, softness, position and spacing mix like bone values; IK's bend, compress and stretch
// switch at a key. Before the first key the setup values hold (when mixing from the setup pose).
void ApplyConstraintTimeline(const SkTimeline& t, SkSkeleton& skeleton, float time, float alpha, bool fromSetup) {
    float v[7];
    const bool keyed = t.Sample(time, v);
    // Before the first key a layer that mixes from the current values has nothing to add and must
    // leave them alone.
    if (!keyed && !fromSetup) return;
    const size_t i = size_t(t.index);
    switch (t.type) {
    case SK_TIMELINE_IK: {
        SkIkConstraintData& c = skeleton.ikConstraints[i];
        const SkIkConstraintData& d = skeleton.data->ikConstraints[i];
        if (!keyed) {
            c.mix = d.mix, c.softness = d.softness;
            c.bendDirection = d.bendDirection, c.compress = d.compress, c.stretch = d.stretch;
            return;
        }
        float* at[] = {&c.mix, &c.softness};
        const float setup[] = {d.mix, d.softness};
        MixFields(at, setup, v, 2, alpha, fromSetup);
        // The switches are read from the raw key, five floats per key, because an interpolated
        // sample could fall between two settings. They ignore alpha and take effect as soon as the
        // key is reached.
        const float* key = &t.values[size_t(t.KeyAt(time)) * 5];
        // Any value that is not negative, 0 included, bends the positive way.
        c.bendDirection = key[2] < 0 ? -1 : 1;
        c.compress = key[3] != 0;
        c.stretch = key[4] != 0;
        return;
    }
    case SK_TIMELINE_TRANSFORM: {
        SkTransformConstraintData& c = skeleton.transformConstraints[i];
        const SkTransformConstraintData& d = skeleton.data->transformConstraints[i];
        float* at[] = {&c.rotateMix, &c.translateMix, &c.scaleMix, &c.shearMix};
        const float setup[] = {d.rotateMix, d.translateMix, d.scaleMix, d.shearMix};
        // When not keyed, setup stands in for v. The guard above lets that case through only with
        // fromSetup, so base and target are equal and the setup values come out at any alpha.
        MixFields(at, setup, keyed ? v : setup, 4, alpha, fromSetup);
        return;
    }
    case SK_TIMELINE_PATH_POSITION:
    case SK_TIMELINE_PATH_SPACING:
    case SK_TIMELINE_PATH_MIX: {
        SkPathConstraintData& c = skeleton.pathConstraints[i];
        const SkPathConstraintData& d = skeleton.data->pathConstraints[i];
        const bool mix = t.type == SK_TIMELINE_PATH_MIX, position = t.type == SK_TIMELINE_PATH_POSITION;
        // The second pointer is used by the mix type alone. Position and spacing pass a count of 1
        // below, which leaves translateMix untouched.
        float* at[] = {mix ? &c.rotateMix : position ? &c.position : &c.spacing, &c.translateMix};
        const float setup[] = {mix ? d.rotateMix : position ? d.position : d.spacing, d.translateMix};
        MixFields(at, setup, keyed ? v : setup, mix ? 2 : 1, alpha, fromSetup);
        return;
    }
    default: return;
    }
}

// One timeline at animation time `time`: value timelines mix by alpha; attachment and draw-order keys switch.
void ApplyTimeline(const SkTimeline& t, SkSkeleton& skeleton, float time, float alpha, bool fromSetup) {
    if (t.type == SK_TIMELINE_DEFORM) {
        ApplyDeform(t, skeleton, time, alpha, fromSetup);
        return;
    }
    // The range test depends on the order of the enumerators: the constraint types must stay
    // together between these two, with no other kind of timeline among them.
    if (t.type >= SK_TIMELINE_IK && t.type <= SK_TIMELINE_PATH_MIX) {
        ApplyConstraintTimeline(t, skeleton, time, alpha, fromSetup);
        return;
    }
    // Seven floats are needed by the two-colour timeline: four for the light colour and three for
    // the dark one.
    float v[7];
    // With a stride of 0 nothing is sampled. The attachment and draw-order cases ignore this flag
    // and look up their key with KeyAt.
    const bool keyed = t.stride > 0 && t.Sample(time, v);
    switch (t.type) {
    case SK_TIMELINE_ROTATE: {
        SkBone& bone = skeleton.bones[size_t(t.index)];
        if (!keyed) {
            if (fromSetup) bone.rotation = bone.data->rotation;
            return;
        }
        if (fromSetup) {
            // Rotation keys are offsets from the setup rotation, so a key of 0 is the setup pose.
            bone.rotation = bone.data->rotation + v[0] * alpha;
        } else {
            float r = bone.data->rotation + v[0] - bone.rotation;
            // Brings the difference into [-180, 180). For r = 350 the cast gives 16383, one turn
            // is taken off and r becomes -10. For r = -200 it gives 16385, one turn is added and r
            // becomes 160. The large offset keeps the number positive, so the cast, which cuts
            // toward zero, rounds down for negative turns too.
            r -= (16384 - int(16384.499999999996 - r / 360)) * 360; // the short way round
            bone.rotation += r * alpha;
        }
        return;
    }
    case SK_TIMELINE_TRANSLATE:
    case SK_TIMELINE_SHEAR: {
        SkBone& bone = skeleton.bones[size_t(t.index)];
        const bool tr = t.type == SK_TIMELINE_TRANSLATE;
        // References let translation and shear share the mixing code below. The keys of both are
        // offsets added to the setup values.
        float& bx = tr ? bone.x : bone.shearX;
        float& by = tr ? bone.y : bone.shearY;
        const float sx = tr ? bone.data->x : bone.data->shearX, sy = tr ? bone.data->y : bone.data->shearY;
        if (!keyed) {
            if (fromSetup) bx = sx, by = sy;
            return;
        }
        if (fromSetup) {
            bx = sx + v[0] * alpha;
            by = sy + v[1] * alpha;
        } else {
            bx += (sx + v[0] - bx) * alpha;
            by += (sy + v[1] - by) * alpha;
        }
        return;
    }
    case SK_TIMELINE_SCALE: {
        SkBone& bone = skeleton.bones[size_t(t.index)];
        if (!keyed) {
            if (fromSetup) bone.scaleX = bone.data->scaleX, bone.scaleY = bone.data->scaleY;
            return;
        }
        // Scale keys are factors on the setup scale, not offsets. A setup scale of 2 and a key of
        // 1.5 aim at 3, and alpha 0.5 from the setup pose gives 2.5.
        const float tx = bone.data->scaleX * v[0], ty = bone.data->scaleY * v[1];
        if (fromSetup) {
            bone.scaleX = bone.data->scaleX + (tx - bone.data->scaleX) * alpha;
            bone.scaleY = bone.data->scaleY + (ty - bone.data->scaleY) * alpha;
        } else {
            bone.scaleX += (tx - bone.scaleX) * alpha;
            bone.scaleY += (ty - bone.scaleY) * alpha;
        }
        return;
    }
    case SK_TIMELINE_COLOR:
    case SK_TIMELINE_TWOCOLOR: {
        SkSlot& slot = skeleton.slots[size_t(t.index)];
        if (!keyed) {
            if (fromSetup) {
                slot.color = slot.data->color;
                if (t.type == SK_TIMELINE_TWOCOLOR) slot.dark = slot.data->dark;
            }
            return;
        }
        MixColour(slot.color, slot.data->color, v, alpha, fromSetup);
        if (t.type == SK_TIMELINE_TWOCOLOR) {
            // The dark colour is keyed without an alpha channel, so a constant 1 fills the fourth
            // place MixColour reads.
            const float dv[4] = {v[4], v[5], v[6], 1};
            MixColour(slot.dark, slot.data->dark, dv, alpha, fromSetup);
            // A keyed dark colour turns the flag on even for a slot whose setup has none.
            // SetSlotsToSetupPose copies the setup flag back.
            slot.hasDark = true;
        }
        return;
    }
    case SK_TIMELINE_ATTACHMENT: {
        const int key = t.KeyAt(time);
        // Before the first key a higher layer keeps what the tracks below it chose, while a layer
        // from the setup pose restores the setup attachment.
        if (key < 0 && !fromSetup) return;
        SetAttachmentOf(skeleton, t.index, t, key);
        return;
    }
    case SK_TIMELINE_DRAWORDER: {
        const int key = t.KeyAt(time);
        if (key < 0 && !fromSetup) return;
        // A key holds, for each draw position, the index of the slot drawn there. No key yet, or
        // an empty list, stands for the setup order. A list that is not empty needs an entry for
        // each slot, as it is read without a length check.
        const std::vector<int>* order = key < 0 ? nullptr : &t.drawOrders[size_t(key)];
        for (size_t i = 0; i < skeleton.drawOrder.size(); ++i)
            skeleton.drawOrder[i] = &skeleton.slots[order && !order->empty() ? size_t((*order)[i]) : i];
        return;
    }
    default: return;
    }
}

} // namespace

void Sk_SetYDown(bool on) { s_yDown = on; }
bool Sk_GetYDown() { return s_yDown; }

// ---- bones and skeletons ----

void SkBone::SetToSetupPose() {
    // Resets the local values only. The world matrix stays as it was until the next
    // UpdateWorldTransform.
    x = data->x;
    y = data->y;
    rotation = data->rotation;
    scaleX = data->scaleX;
    scaleY = data->scaleY;
    shearX = data->shearX;
    shearY = data->shearY;
}

void SkBone::UpdateWorldTransform(const SkSkeleton& skeleton) {
    // The matrix is built from this applied copy, not from the animated values. A bone can
    // therefore be posed again from changed applied values while x, rotation and the others keep
    // what the animation wrote.
    appliedX = x;
    appliedY = y;
    appliedRotation = rotation;
    appliedScaleX = scaleX;
    appliedScaleY = scaleY;
    appliedShearX = shearX;
    appliedShearY = shearY;
    UpdateAppliedTransform(skeleton);
}

void SkBone::ParentSpace(const SkSkeleton& skeleton, float m[6]) const {
    // Fills m with the 2x2 matrix a, b, c, d and then the origin of the space the bone's position
    // is given in. A root bone uses the skeleton's own scale and position, with the same vertical
    // flip as UpdateAppliedTransform.
    if (parent) {
        m[0] = parent->a, m[1] = parent->b, m[2] = parent->c, m[3] = parent->d;
        m[4] = parent->worldX, m[5] = parent->worldY;
        return;
    }
    m[0] = skeleton.scaleX, m[1] = 0, m[2] = 0, m[3] = skeleton.scaleY * (s_yDown ? -1.0f : 1.0f);
    m[4] = skeleton.x, m[5] = skeleton.y;
}

void SkBone::UpdateAppliedTransform(const SkSkeleton& skeleton) {
    // The result maps a local point (px, py) to (a * px + b * py + worldX, c * px + d * py +
    // worldY), so a, c is the bone's x axis and b, d its y axis. The parent's matrix must already
    // be up to date.
    const float x = appliedX, y = appliedY, rotation = appliedRotation, scaleX = appliedScaleX, scaleY = appliedScaleY,
                shearX = appliedShearX, shearY = appliedShearY;
    const float sx = skeleton.scaleX, sy = skeleton.scaleY * (s_yDown ? -1.0f : 1.0f);
    if (!parent) {
        // The y axis points 90 degrees on from the x axis, and the two shears turn the axes
        // separately. Without rotation or shear the matrix is just the scales on the diagonal.
        const float rotationY = rotation + 90 + shearY;
        a = CosDeg(rotation + shearX) * scaleX * sx;
        b = CosDeg(rotationY) * scaleY * sx;
        c = SinDeg(rotation + shearX) * scaleX * sy;
        d = SinDeg(rotationY) * scaleY * sy;
        worldX = x * sx + skeleton.x;
        worldY = y * sy + skeleton.y;
        return;
    }
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The position goes through the parent's full matrix in every mode. The transform mode changes
    // only what a, b, c and d inherit.
    worldX = pa * x + pb * y + parent->worldX;
    worldY = pc * x + pd * y + parent->worldY;
    switch (data->transformMode) {
    case SkTransformMode::Normal: {
        const float rotationY = rotation + 90 + shearY;
        const float la = CosDeg(rotation + shearX) * scaleX, lb = CosDeg(rotationY) * scaleY;
        const float lc = SinDeg(rotation + shearX) * scaleX, ld = SinDeg(rotationY) * scaleY;
        a = pa * la + pb * lc;
        b = pa * lb + pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        // Returns past the multiplication at the end, because the parent's matrix already contains
        // the skeleton's scale and it would count twice.
        return;
    }
    case SkTransformMode::OnlyTranslation: {
        const float rotationY = rotation + 90 + shearY;
        a = CosDeg(rotation + shearX) * scaleX;
        b = CosDeg(rotationY) * scaleY;
        c = SinDeg(rotation + shearX) * scaleX;
        d = SinDeg(rotationY) * scaleY;
        break;
    }
    case SkTransformMode::NoRotationOrReflection: {
        // The parent's rotation prx is measured and taken off the bone's own. Under a parent
        // turned by 30 degrees, an unrotated bone gets -30 here, and multiplying by the parent's
        // axes brings it back to 0.
        float s = pa * pa + pc * pc, prx;
        if (s > 0.0001f) {
            // Area over squared x-axis length, made positive. Multiplied by the x axis turned a
            // quarter, it gives a y axis that keeps the parent's height but loses its shear and
            // reflection.
            s = std::fabs(pa * pd - pb * pc) / s;
            pa /= sx;
            pc /= sy;
            pb = pc * s;
            pd = pa * s;
            prx = std::atan2(pc, pa) * kRadDeg;
        } else {
            // With an x axis of almost no length the division above would blow up, so the angle is
            // taken from the parent's y axis instead.
            pa = 0;
            pc = 0;
            prx = 90 - std::atan2(pd, pb) * kRadDeg;
        }
        const float rx = rotation + shearX - prx, ry = rotation + shearY - prx + 90;
        const float la = CosDeg(rx) * scaleX, lb = CosDeg(ry) * scaleY;
        const float lc = SinDeg(rx) * scaleX, ld = SinDeg(ry) * scaleY;
        a = pa * la - pb * lc;
        b = pa * lb - pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        break;
    }
    case SkTransformMode::NoScale:
    case SkTransformMode::NoScaleOrReflection: {
        const float cs = CosDeg(rotation), sn = SinDeg(rotation);
        // The bone's x direction as seen through the parent, with the skeleton's scale divided
        // out. It is normalised next, which drops the parent's scale but keeps its rotation.
        float za = (pa * cs + pb * sn) / sx, zc = (pc * cs + pd * sn) / sy;
        float s = std::sqrt(za * za + zc * zc);
        // A direction of almost no length is not inverted, so the factor cannot become huge or
        // infinite.
        if (s > 0.00001f) s = 1 / s;
        za *= s;
        zc *= s;
        s = std::sqrt(za * za + zc * zc);
        // A negative determinant means the axes are mirrored. The mirroring is kept only when it
        // does not come from the skeleton's own scale: with just s_yDown set, sy is negative and
        // so is an ordinary parent's determinant, both sides agree and s stays positive.
        if (data->transformMode == SkTransformMode::NoScale && ((pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))))
            s = -s;
        // The y axis is the x axis turned a quarter, and a negative s points it the other way to
        // restore a mirrored parent.
        const float r = 3.14159265358979f / 2 + std::atan2(zc, za);
        const float zb = std::cos(r) * s, zd = std::sin(r) * s;
        // The rotation is already in za and zc, so just shear and scale remain for the local part.
        const float la = CosDeg(shearX) * scaleX, lb = CosDeg(90 + shearY) * scaleY;
        const float lc = SinDeg(shearX) * scaleX, ld = SinDeg(90 + shearY) * scaleY;
        a = za * la + zb * lc;
        b = za * lb + zb * ld;
        c = zc * la + zd * lc;
        d = zc * lb + zd * ld;
        break;
    }
    }
    // The modes that leave the switch by break built their axes without the skeleton's scale, so
    // it is put in here.
    a *= sx;
    b *= sx;
    c *= sy;
    d *= sy;
}

SkSkeleton::SkSkeleton(const SkSkeletonData* skeletonData) : data(skeletonData) {
    // Parents, slot bones and the draw order are pointers into bones and slots. Both vectors get
    // their full size before an address is taken and must not be resized later, and the skeleton
    // must stay where it is because slots point back to it. The data has to outlive the skeleton.
    bones.resize(data->bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        bones[i].data = &data->bones[i];
        bones[i].parent = data->bones[i].parent >= 0 ? &bones[size_t(data->bones[i].parent)] : nullptr;
    }
    slots.resize(data->slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].data = &data->slots[i];
        slots[i].skeleton = this;
        slots[i].bone = &bones[size_t(data->slots[i].bone)];
        drawOrder.push_back(&slots[i]);
    }
    // Comes last because it follows the data pointers and writes into drawOrder, which must
    // already have an entry for each slot.
    SetToSetupPose();
}

void SkSkeleton::UpdateWorldTransform() {
    // Parents come before their children in the data.
    for (SkBone& b : bones) b.UpdateWorldTransform(*this);
    if (data->constraintOrder.empty()) return;
    std::vector<char> moved(bones.size());
    for (const SkConstraintRef& ref : data->constraintOrder) {
        // Cleared for each constraint, so that only the bones below those this one moved are posed
        // again.
        std::fill(moved.begin(), moved.end(), 0);
        switch (ref.kind) {
        case SkConstraintRef::Ik: Sk_ApplyIk(*this, ikConstraints[size_t(ref.index)], moved.data()); break;
        case SkConstraintRef::Transform:
            Sk_ApplyTransform(*this, transformConstraints[size_t(ref.index)], moved.data());
            break;
        case SkConstraintRef::Path: Sk_ApplyPath(*this, pathConstraints[size_t(ref.index)], moved.data()); break;
        }
        // The bones below a moved one follow it, with the values they were last posed from.
        for (size_t i = 0; i < bones.size(); ++i) {
            const SkBone& b = bones[i];
            // Because parents come first, marks pass down a whole chain in one sweep: if bone 2
            // moved, its child 3 is marked here and the child of 3 finds that mark. Bones the
            // constraint marked itself are skipped, which keeps its result. The parent's data
            // index must equal its place in bones.
            if (moved[i] || !b.parent || !moved[size_t(b.parent->data->index)]) continue;
            moved[i] = 2;
            // Starting from the applied values rather than the animated ones keeps what earlier
            // constraints did to this bone.
            bones[i].UpdateAppliedTransform(*this);
        }
    }
}

void SkSkeleton::SetToSetupPose() {
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

void SkSkeleton::SetBonesToSetupPose() {
    for (SkBone& b : bones) b.SetToSetupPose();
    // Copying the constraints also gives the vectors their size, so the indices in constraintOrder
    // and in the timelines fit.
    ikConstraints = data->ikConstraints;
    transformConstraints = data->transformConstraints;
    pathConstraints = data->pathConstraints;
}

void SkSkeleton::SetSlotsToSetupPose() {
    for (size_t i = 0; i < slots.size(); ++i) {
        SkSlot& s = slots[i];
        drawOrder[i] = &s;
        s.color = s.data->color;
        s.dark = s.data->dark;
        s.hasDark = s.data->hasDark;
        // Deform offsets are not part of the setup pose. Emptying them makes
        // Sk_ComputeWorldVertices use the plain vertices.
        s.deform.clear();
        s.deformFor = nullptr;
        s.attachment = s.data->hasAttachment ? GetAttachment(int(i), s.data->attachmentName) : nullptr;
    }
}

SkBone* SkSkeleton::FindBone(const std::string& name) {
    const int i = data->FindBoneIndex(name);
    return i < 0 ? nullptr : &bones[size_t(i)];
}

SkSlot* SkSkeleton::FindSlot(const std::string& name) {
    const int i = data->FindSlotIndex(name);
    return i < 0 ? nullptr : &slots[size_t(i)];
}

const SkAttachment* SkSkeleton::GetAttachment(int slot, const std::string& name) const {
    // The chosen skin wins and the default skin fills the gaps, so a skin needs to hold only what
    // differs. The result is null when neither has the name.
    if (skin)
        if (const SkAttachment* a = skin->Get(slot, name)) return a;
    return data->defaultSkin ? data->defaultSkin->Get(slot, name) : nullptr;
}

void SkSkeleton::SetSkin(const SkSkin* newSkin) {
    // Passing null drops the skin but leaves the slots showing what they show. They change when an
    // attachment is next looked up, for example by SetSlotsToSetupPose.
    if (newSkin) {
        if (skin) {
            // Slots showing an attachment of the old skin take the new skin's one of the same name.
            for (const auto& key : skin->order) {
                SkSlot& slot = slots[size_t(key.first)];
                const SkAttachment* old = skin->Get(key.first, key.second);
                // Slots that an animation switched to something else are left alone, and so are
                // those for which the new skin has no attachment of that name.
                if (slot.attachment == old)
                    if (const SkAttachment* a = newSkin->Get(key.first, key.second)) slot.attachment = a;
            }
        } else {
            // With no earlier skin to compare against, the setup names are looked up in the new
            // skin, and a match replaces whatever the slot shows.
            for (size_t i = 0; i < slots.size(); ++i) {
                SkSlot& slot = slots[i];
                if (!slot.data->hasAttachment) continue;
                if (const SkAttachment* a = newSkin->Get(int(i), slot.data->attachmentName)) slot.attachment = a;
            }
        }
    }
    // Set last, since the loop above still needs the old skin.
    skin = newSkin;
}

bool SkSkeleton::SetSkinByName(const std::string& name) {
    const SkSkin* s = data->FindSkin(name);
    // An unknown name leaves the current skin in place.
    if (!s) return false;
    SetSkin(s);
    return true;
}

void Sk_ComputeWorldVertices(const SkSlot& slot, const SkAttachment& att, int start, int count, float* out, int offset,
                             int stride) {
    // count is in floats, two per vertex, while stride is the distance between vertices in out. A
    // count of 8 with offset 0 and stride 5 gives an end of 20 and writes pairs at 0, 5, 10 and
    // 15.
    const int end = offset + (count >> 1) * stride;
    // The slot's deform offsets, when they are this attachment's.
    const float* deform = slot.deformFor == &att && !slot.deform.empty() ? slot.deform.data() : nullptr;
    // Without bone indices the vertices are x, y pairs in the space of the slot's bone. Otherwise
    // att.bones holds, for each vertex, a number of bones and then their indices, and att.vertices
    // holds x, y and weight for each of those bones.
    if (att.bones.empty()) {
        const SkBone& bone = *slot.bone;
        for (int v = start, w = offset; w < end; v += 2, w += stride) {
            if (size_t(v) + 1 >= att.vertices.size()) break;
            float vx = att.vertices[size_t(v)], vy = att.vertices[size_t(v) + 1];
            if (deform && size_t(v) + 1 < slot.deform.size()) vx += deform[v], vy += deform[v + 1];
            out[w] = vx * bone.a + vy * bone.b + bone.worldX;
            out[w + 1] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    const std::vector<SkBone>& bones = slot.skeleton->bones;
    size_t v = 0, skip = 0;
    // Vertices can have different numbers of bones, so the place of the first one wanted is found
    // by walking. After vertices with 2 and 1 bones, v is 5, skip is 3 and the triples start at 9.
    for (int i = 0; i < start && v < att.bones.size(); i += 2) {
        const size_t n = size_t(att.bones[v]);
        v += n + 1;
        skip += n;
    }
    size_t b = skip * 3;
    for (int w = offset; w < end && v < att.bones.size(); w += stride) {
        float wx = 0, wy = 0;
        size_t n = size_t(att.bones[v++]);
        // n turns from a number of bones into the index just past this vertex's run in att.bones.
        n += v;
        for (; v < n && v < att.bones.size() && b + 2 < att.vertices.size(); ++v, b += 3) {
            const SkBone& bone = bones[size_t(att.bones[v])];
            float vx = att.vertices[b], vy = att.vertices[b + 1];
            const float weight = att.vertices[b + 2];
            // Offsets are stored per bone influence, two floats against three in vertices: the
            // triple at 9 has its offsets at 6 and 7.
            if (deform && b / 3 * 2 + 1 < slot.deform.size()) vx += deform[b / 3 * 2], vy += deform[b / 3 * 2 + 1];
            // The sum is not divided by the total weight, so the weights of a vertex must add up
            // to 1 for it to land in the right place.
            wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
            wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

void Sk_RegionWorldVertices(const SkAttachment& r, const SkBone& bone, float out[8]) {
    // The four corners in r.offset are already in the bone's space, so the bone's matrix alone
    // places them.
    for (int i = 0; i < 8; i += 2) {
        const float ox = r.offset[i], oy = r.offset[i + 1];
        out[i] = ox * bone.a + oy * bone.b + bone.worldX;
        out[i + 1] = ox * bone.c + oy * bone.d + bone.worldY;
    }
}

// ---- animations ----

void Sk_ApplyAnimation(const SkAnimation& animation, SkSkeleton& skeleton, float lastTime, float time, bool loop,
                       std::vector<const SkEvent*>* events, float alpha, bool fromSetup) {
    // Poses use the wrapped time, but events get the raw track times, since a wrapped pair could
    // not tell that a loop's end lies between them. The caller keeps lastTime and must pass this
    // call's time as the next one.
    const float at = AnimationTimeOf(time, animation.duration, loop);
    for (const SkTimeline& t : animation.timelines) {
        if (t.type == SK_TIMELINE_EVENT) {
            if (events) CollectEvents(t, animation.duration, lastTime, time, loop, events);
            continue;
        }
        ApplyTimeline(t, skeleton, at, alpha, fromSetup);
    }
}

float SkTrackEntry::AnimationTime() const {
    return animation ? AnimationTimeOf(trackTime, animation->duration, loop) : 0.0f;
}

void SkAnimationStateData::SetMix(const SkAnimation* from, const SkAnimation* to, float duration) {
    // A pair is stored once and setting it again replaces the duration. Direction counts: a mix
    // from walking to running says nothing about the way back.
    for (Mix& m : mixes)
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    mixes.push_back({from, to, duration});
}

bool SkAnimationStateData::SetMixByName(const std::string& from, const std::string& to, float duration) {
    const SkAnimation* a = skeletonData->FindAnimation(from);
    const SkAnimation* b = skeletonData->FindAnimation(to);
    // If either name is unknown, nothing is stored.
    if (!a || !b) return false;
    SetMix(a, b, duration);
    return true;
}

float SkAnimationStateData::GetMix(const SkAnimation* from, const SkAnimation* to) const {
    // A pair that was not set falls back to defaultMix, which SetAnimation then uses as the length
    // of the crossfade.
    for (const Mix& m : mixes)
        if (m.from == from && m.to == to) return m.duration;
    return defaultMix;
}

SkTrackEntry* SkAnimationState::SetAnimation(int track, const SkAnimation* animation, bool loop) {
    // The upper limit keeps a stray track number from growing the vector without bound. Tracks
    // skipped by the resize stay null, and the other methods check for that.
    if (track < 0 || track > 10000 || !animation) return nullptr;
    if (size_t(track) >= tracks.size()) tracks.resize(size_t(track) + 1);
    auto entry = std::make_unique<SkTrackEntry>();
    entry->animation = animation;
    entry->trackIndex = track;
    entry->loop = loop;
    // Taken after the resize, which could have moved the elements and left the reference dangling.
    std::unique_ptr<SkTrackEntry>& current = tracks[size_t(track)];
    if (current && current->animation) {
        const float mix = data->GetMix(current->animation, animation);
        // An entry never applied has shown nothing: there is nothing to mix from.
        if (mix > 0 && current->lastApplied >= 0) {
            // If C is set while B still fades in from A, A is let go here and C fades in from B
            // alone.
            current->mixingFrom.reset(); // only one level of mixing is kept
            entry->mixDuration = mix;
            entry->mixingFrom = std::move(current);
        }
    }
    // The old entry has either moved into mixingFrom or is destroyed here. The track owns the new
    // one, so the returned pointer is good only until the entry is replaced or cleared, or its
    // fade-out ends.
    current = std::move(entry);
    return current.get();
}

SkTrackEntry* SkAnimationState::GetCurrent(int track) const {
    return track >= 0 && size_t(track) < tracks.size() ? tracks[size_t(track)].get() : nullptr;
}

void SkAnimationState::ClearTrack(int track) {
    // The place in the vector stays, so other tracks keep their numbers. The skeleton keeps its
    // pose until something else writes it.
    if (track >= 0 && size_t(track) < tracks.size()) tracks[size_t(track)].reset();
}

void SkAnimationState::ClearTracks() {
    for (auto& t : tracks) t.reset();
}

void SkAnimationState::Update(float delta) {
    for (auto& t : tracks) {
        if (!t) continue;
        // Moves the clocks without touching a skeleton; Apply does the posing. The outgoing
        // entry's clock runs on too, so its animation keeps playing while it fades.
        t->trackTime += delta;
        if (t->mixingFrom) {
            t->mixingFrom->trackTime += delta;
            t->mixTime += delta;
            // Once the mix time reaches the duration the old entry is freed, and Apply takes the
            // plain branch with full weight.
            if (t->mixTime >= t->mixDuration) t->mixingFrom.reset();
        }
    }
}

void SkAnimationState::Apply(SkSkeleton& skeleton) {
    struct Fired {
        int track;
        const SkEvent* event;
    };
    // Events are gathered here and delivered after the loop, so a listener may set or clear tracks
    // without destroying an entry still in use.
    std::vector<Fired> fired;
    std::vector<const SkEvent*> events;
    for (size_t i = 0; i < tracks.size(); ++i) {
        SkTrackEntry* e = tracks[i].get();
        if (!e || !e->animation) continue;
        // Track 0 starts from the setup pose, which stops values from building up frame after
        // frame. Higher tracks are laid over the result of those below.
        const bool fromSetup = i == 0;
        events.clear();
        if (SkTrackEntry* from = e->mixingFrom.get()) {
            // A duration of 0 counts as a finished mix and avoids the division.
            const float mix = e->mixDuration > 0 ? std::min(1.0f, std::max(0.0f, e->mixTime / e->mixDuration)) : 1;
            // What both animations key crossfades; what only the old one keys fades back to where it started,
            // what only the new one keys fades in from there.
            const float fromAt = from->AnimationTime();
            for (const SkTimeline& t : from->animation->timelines) {
                // An animation that is fading out no longer reports its events.
                if (t.type == SK_TIMELINE_EVENT) continue;
                const bool shared = e->animation->HasTimeline(t.type, t.index);
                // These timelines switch and cannot be blended, so those of the old animation
                // alone are applied in the first half of the mix and skipped from the middle on.
                if (!shared && (t.type == SK_TIMELINE_ATTACHMENT || t.type == SK_TIMELINE_DRAWORDER) && mix >= 0.5f)
                    continue;
                // A shared timeline is applied in full because the new animation is then mixed
                // over it. With 10 from the old, 20 from the new and mix 0.25 the value is first
                // 10, then 12.5.
                ApplyTimeline(t, skeleton, fromAt, shared ? 1.0f : 1.0f - mix, fromSetup);
            }
            from->lastApplied = from->trackTime;
            const float at = e->AnimationTime();
            for (const SkTimeline& t : e->animation->timelines) {
                if (t.type == SK_TIMELINE_EVENT) {
                    CollectEvents(t, e->animation->duration, e->lastApplied, e->trackTime, e->loop, &events);
                    continue;
                }
                const bool shared = from->animation->HasTimeline(t.type, t.index);
                // Shared timelines mix from the value the old animation has just written. Starting
                // from the setup pose would throw that value away and make the crossfade jump.
                ApplyTimeline(t, skeleton, at, mix, fromSetup && !shared);
            }
        } else {
            Sk_ApplyAnimation(*e->animation, skeleton, e->lastApplied, e->trackTime, e->loop, &events, 1.0f, fromSetup);
        }
        // Set after the events are collected, as it is the start of the next window. It also marks
        // the entry as shown, which SetAnimation requires before mixing from it.
        e->lastApplied = e->trackTime;
        for (const SkEvent* ev : events) fired.push_back({int(i), ev});
    }
    if (listener)
        for (const Fired& f : fired) listener(this, SK_EVENT_EVENT, f.track, f.event);
}

// ---- bounds ----

void SkBounds::Update(const SkSkeleton& skeleton, bool updateBox) {
    // Polygon i belongs to boundingBoxes[i]. The vertices come from the bones' current matrices,
    // so UpdateWorldTransform has to run first.
    boundingBoxes.clear();
    size_t used = 0;
    for (const SkSlot& slot : skeleton.slots) {
        const SkAttachment* a = slot.attachment;
        if (!a || a->type != SkAttachmentType::BoundingBox || a->worldVerticesLength < 2) continue;
        boundingBoxes.push_back(a);
        // Vectors from the last update are reused to save allocations, and the resize after the
        // loop drops those no longer needed.
        if (polygons.size() <= used) polygons.emplace_back();
        std::vector<float>& p = polygons[used++];
        p.assign(size_t(a->worldVerticesLength), 0.0f);
        Sk_ComputeWorldVertices(slot, *a, 0, a->worldVerticesLength, p.data(), 0, 2);
    }
    polygons.resize(used);
    // With updateBox false the box keeps its earlier extent, and ContainsPoint and
    // IntersectsSegment still test against it first.
    if (!updateBox) return;
    // The box starts inside out, so the first vertex sets all four sides.
    minX = minY = 3.4e38f;
    maxX = maxY = -3.4e38f;
    for (const auto& p : polygons)
        for (size_t i = 0; i + 1 < p.size(); i += 2) {
            minX = std::min(minX, p[i]);
            maxX = std::max(maxX, p[i]);
            minY = std::min(minY, p[i + 1]);
            maxY = std::max(maxY, p[i + 1]);
        }
    // Without polygons the inverted limits would remain, so the box collapses to the origin.
    if (polygons.empty()) minX = minY = maxX = maxY = 0;
}

bool Sk_PolygonContainsPoint(const std::vector<float>& v, float x, float y) {
    // Drops a trailing odd float. Fewer than three vertices enclose no area.
    const size_t n = v.size() & ~size_t(1);
    if (n < 6) return false;
    bool inside = false;
    // Starting from the last vertex includes the edge that closes the polygon.
    size_t prev = n - 2;
    for (size_t i = 0; i < n; i += 2) {
        const float vy = v[i + 1], py = v[prev + 1];
        // One end must be strictly below y and the other at or above it, so a vertex exactly at y
        // is not counted twice where an edge ends and the next goes on. It also rules out level
        // edges, which would divide by zero.
        if ((vy < y && py >= y) || (py < y && vy >= y)) {
            const float vx = v[i];
            // Counts the edges crossed to the left of the point, an odd number meaning inside. In
            // a square from 0 to 4, the point (2, 2) passes just the edge at x = 0, while (5, 2)
            // passes both sides and is outside.
            if (vx + (y - vy) / (py - vy) * (v[prev] - vx) < x) inside = !inside;
        }
        prev = i;
    }
    return inside;
}

namespace {

float Cross(float ax, float ay, float bx, float by, float px, float py) {
    // The sign tells on which side of the line a-b the point lies, and 0 means on it. For the line
    // (0, 0) to (2, 0) and the point (1, 1) it is 2.
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

bool OnSegment(float ax, float ay, float bx, float by, float px, float py) {
    // Tests only the box around the segment, so it is meaningful just for points already known to
    // be on the line, where Cross gave 0.
    return std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py && py <= std::max(ay, by);
}

// Whether segments p1-p2 and p3-p4 meet (touching and collinear overlap included).
bool SegmentsMeet(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    const float d1 = Cross(x3, y3, x4, y4, x1, y1), d2 = Cross(x3, y3, x4, y4, x2, y2);
    const float d3 = Cross(x1, y1, x2, y2, x3, y3), d4 = Cross(x1, y1, x2, y2, x4, y4);
    // A proper crossing: the ends of each segment lie strictly on opposite sides of the other. The
    // tests below handle an end that touches the other segment.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    if (d1 == 0 && OnSegment(x3, y3, x4, y4, x1, y1)) return true;
    if (d2 == 0 && OnSegment(x3, y3, x4, y4, x2, y2)) return true;
    if (d3 == 0 && OnSegment(x1, y1, x2, y2, x3, y3)) return true;
    if (d4 == 0 && OnSegment(x1, y1, x2, y2, x4, y4)) return true;
    return false;
}

} // namespace

bool Sk_PolygonIntersectsSegment(const std::vector<float>& v, float x1, float y1, float x2, float y2) {
    const size_t n = v.size() & ~size_t(1);
    if (n < 4) return false;
    // Begins with the closing edge, from the last vertex to the first. Only edges are tested, so a
    // segment lying wholly inside the polygon does not count as meeting it.
    float x3 = v[n - 2], y3 = v[n - 1];
    for (size_t i = 0; i < n; i += 2) {
        const float x4 = v[i], y4 = v[i + 1];
        if (SegmentsMeet(x1, y1, x2, y2, x3, y3, x4, y4)) return true;
        x3 = x4;
        y3 = y4;
    }
    return false;
}

int SkBounds::ContainsPoint(float x, float y) const {
    // The cheap box test goes first. The result is the index of the first polygon that holds the
    // point, usable for boundingBoxes as well, or -1.
    if (x < minX || x > maxX || y < minY || y > maxY) return -1;
    for (size_t i = 0; i < polygons.size(); ++i)
        if (Sk_PolygonContainsPoint(polygons[i], x, y)) return int(i);
    return -1;
}

bool SkBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
    // Rejects only when both ends lie beyond the same side. A segment passing a corner of the box
    // gets through, and the edge tests decide.
    if ((x1 < minX && x2 < minX) || (y1 < minY && y2 < minY) || (x1 > maxX && x2 > maxX) || (y1 > maxY && y2 > maxY))
        return false;
    for (const auto& p : polygons)
        if (Sk_PolygonIntersectsSegment(p, x1, y1, x2, y2)) return true;
    return false;
}
