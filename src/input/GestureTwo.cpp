// GestureTwo.cpp: the two-touch recognisers: pairs of touches detected as pinches (their distance changes) or
// rotations (the line between them turns), and the events of both.
#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/Async.h"
#include "input/GestureInternal.h"

namespace {

// Finds pairs of touches that move as a pinch or turn as a rotation, starts a gesture for them and
// then reports its progress as queued events. The detectors go through the pairs of current
// touches and hand a match to Gesture_Start with the two touch ids. From then on Update runs on a
// state: 0 sets up through Begin and queues the start event, 1 queues changes or the end event,
// and -1 means over. The gestures keep ids and look the touch records up again when needed, so a
// record that has gone shows up as null.
float Length(float x, float y) { return std::sqrt(x * x + y * y); }

// Whether a pair is looked at for a kind: neither touch released, no gesture of that kind on both, and no two-touch
// gesture on exactly one of them.
bool PairConsidered(const TouchRecord* a, const TouchRecord* b, int kind) {
    if (a->released || b->released) return false;
    for (const CGesture* g : Gesture_ActiveList()) {
        if (g->FingerCount() != 2) continue;
        const bool ia = g->InvolvesTouch(a->id), ib = g->InvolvesTouch(b->id);
        if (ia && ib && g->kind == kind) return false;
        // A touch held by a two-touch gesture can't be paired with a third finger: with a pinch on
        // touches 1 and 2, the pair 1 and 3 is refused, while 1 and 2 may still start a rotation.
        if (ia != ib) return false;
    }
    return true;
}

float DistanceInches(const TouchRecord* a, const TouchRecord* b) {
    const TouchSample &sa = a->Latest(), &sb = b->Latest();
    return Length(sb.ix - sa.ix, sb.iy - sa.iy);
}

// Compares the last two samples only; a touch with no earlier sample counts as still.
bool Moved(const TouchRecord* r) {
    const TouchSample* before = r->BeforeLatest();
    return before && (before->x != r->Latest().x || before->y != r->Latest().y);
}

} // namespace

bool CGestureTwoTouch::UsesDevice(int device) const {
    const TouchRecord *a = First(), *b = Second();
    return (a && a->device == device) || (b && b->device == device);
}

const TouchRecord* CGestureTwoTouch::First() const { return Gesture_FindTouch(touch1); }
const TouchRecord* CGestureTwoTouch::Second() const { return Gesture_FindTouch(touch2); }

// A missing record counts as ended, so code past this test can use First and Second without a null
// check.
bool CGestureTwoTouch::Ended() const {
    const TouchRecord *a = First(), *b = Second();
    return !a || !b || a->released || b->released;
}

// Fixes the centre and the instance list once. Neither Update computes them again, so later events
// go out with the centre and the list found at the start. If a touch has already gone, the state
// becomes -1 and the caller must return without queuing an event.
bool CGestureTwoTouch::Begin(std::initializer_list<int> subtypes) {
    const TouchRecord *a = First(), *b = Second();
    if (!a || !b) {
        state = -1;
        return false;
    }
    centreX = float(a->Latest().x + b->Latest().x) / 2.0f;
    centreY = float(a->Latest().y + b->Latest().y) / 2.0f;
    bool fresh = true;
    for (int sub : subtypes) {
        Gesture_FindInstancesAt(sub, centreX, centreY, &instances, !fresh);
        fresh = false;
    }
    return true;
}

// Also used for the end event, when a touch may be gone: its device is then reported as -1 and its
// positions as 0. The room positions depend on view, so that must be set before the call.
int CGestureTwoTouch::MakeEventMap(const char* centreName, const char* relativeName, double relative,
                                   const char* absoluteName, double absolute) const {
    const TouchRecord* t[2] = {First(), Second()};
    double pos[2][6] = {};
    for (int i = 0; i < 2; i++) {
        if (!t[i]) continue;
        const TouchSample& s = t[i]->Latest();
        // Columns 0 and 1 hold the room position, 2 and 3 the raw one, 4 and 5 the GUI one; the
        // pairs below rely on this order.
        Gesture_ToRoom(float(s.x), float(s.y), view, &pos[i][0], &pos[i][1]);
        pos[i][2] = s.x;
        pos[i][3] = s.y;
        Gesture_ToGui(float(s.x), float(s.y), &pos[i][4], &pos[i][5]);
    }
    double cx, cy, gx, gy;
    Gesture_ToRoom(centreX, centreY, view, &cx, &cy);
    Gesture_ToGui(centreX, centreY, &gx, &gy);
    const std::string c = centreName;
    // The pairs hold bare pointers into these strings, so the array must live until the map is
    // made. "midpoint" gives midpointX, rawmidpointX and guimidpointX, and the same for Y.
    const std::string names[6] = {c + "X", c + "Y", "raw" + c + "X", "raw" + c + "Y", "gui" + c + "X", "gui" + c + "Y"};
    const DSMapPair pairs[] = {
        {"gesture", double(id), nullptr},
        {"touch1", t[0] ? double(t[0]->device) : -1.0, nullptr},
        {"touch2", t[1] ? double(t[1]->device) : -1.0, nullptr},
        {"posX1", pos[0][0], nullptr},
        {"posY1", pos[0][1], nullptr},
        {"rawposX1", pos[0][2], nullptr},
        {"rawposY1", pos[0][3], nullptr},
        {"guiposX1", pos[0][4], nullptr},
        {"guiposY1", pos[0][5], nullptr},
        {"posX2", pos[1][0], nullptr},
        {"posY2", pos[1][1], nullptr},
        {"rawposX2", pos[1][2], nullptr},
        {"rawposY2", pos[1][3], nullptr},
        {"guiposX2", pos[1][4], nullptr},
        {"guiposY2", pos[1][5], nullptr},
        {names[0].c_str(), cx, nullptr},
        {names[1].c_str(), cy, nullptr},
        {names[2].c_str(), double(centreX), nullptr},
        {names[3].c_str(), double(centreY), nullptr},
        {names[4].c_str(), gx, nullptr},
        {names[5].c_str(), gy, nullptr},
        {relativeName, relative, nullptr},
        {absoluteName, absolute, nullptr},
    };
    return DS_MapCreateFromPairs(pairs, int(sizeof pairs / sizeof pairs[0]));
}

// ---- pinch ----

void Gesture_DetectPinch(int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    const float deg = float(M_PI / 180.0);
    // The angles become cosines so that the loop can compare them with dot products. With both
    // settings at 45 degrees, towards is about 0.707 and away about -0.707; a smaller angle makes
    // the test stricter.
    const float towards = std::cos(s.pinchAngleTowards * deg);
    const float away = -std::cos(s.pinchAngleAway * deg);
    const float opposed = -std::cos(45.0f * deg);
    const std::vector<TouchRecord*> touches = Gesture_Touches();
    for (size_t i = 0; i < touches.size(); i++)
        for (size_t j = i + 1; j < touches.size(); j++) {
            const TouchRecord *a = touches[i], *b = touches[j];
            if (!PairConsidered(a, b, GESTURE_PINCH)) continue;
            const TouchSample &la = a->Latest(), &lb = b->Latest();
            const float mAx = a->HasSamples() ? la.ix - a->first.ix : 0,
                        mAy = a->HasSamples() ? la.iy - a->first.iy : 0;
            const float mBx = b->HasSamples() ? lb.ix - b->first.ix : 0,
                        mBy = b->HasSamples() ? lb.iy - b->first.iy : 0;
            const float lenA = Length(mAx, mAy), lenB = Length(mBx, mBy);
            // One touch beyond the distance is enough, so a pinch with one finger held still is
            // found too.
            if (lenA <= s.pinchDistance && lenB <= s.pinchDistance) continue;
            float ux = lb.ix - la.ix, uy = lb.iy - la.iy;
            const float lenU = Length(ux, uy);
            // Touches at the same point have no direction between them; the zero vector then makes
            // both scores 0 instead of dividing by zero.
            ux = lenU > 0 ? ux / lenU : 0;
            uy = lenU > 0 ? uy / lenU : 0;
            // 1 means a moves straight at b, -1 straight away from it. sB is negated to give b the
            // same scale: with a still at (0, 0) and b going from (2, 0) to (3, 0), sB is -1, a
            // spread.
            const float sA = lenA > 0 ? (mAx / lenA) * ux + (mAy / lenA) * uy : 0;
            const float sB = lenB > 0 ? -((mBx / lenB) * ux + (mBy / lenB) * uy) : 0;
            bool qualifies;
            // A touch that has hardly moved has no usable direction, so the other one decides
            // alone.
            if (lenA < 0.001f)
                qualifies = sB > towards || sB < away;
            else if (lenB < 0.001f)
                qualifies = sA > towards || sA < away;
            else {
                const float dot = (mAx / lenA) * (mBx / lenB) + (mAy / lenA) * (mBy / lenB);
                // When both move, their directions must be more than 135 degrees apart, which
                // keeps out two fingers sliding the same way.
                if (!(dot < opposed)) continue;
                qualifies = sA > towards || sA < away || sB > towards || sB < away;
            }
            if (qualifies) Gesture_Start(new CGesturePinch(a->id, b->id), now);
        }
}

void CGesturePinch::Update(int64_t) {
    if (state == 0) {
        if (!Begin({GESTURE_EV_PINCH_IN, GESTURE_EV_PINCH_OUT, GESTURE_EV_PINCH_START, GESTURE_EV_PINCH_END})) return;
        const TouchRecord *a = First(), *b = Second();
        startDistance = lastDistance = DistanceInches(a, b);
        // Needs the centre from Begin, and must come before MakeEventMap, which reads view.
        view = Gesture_ViewAt(centreX, centreY);
        Gesture_QueueEvent(GESTURE_EV_PINCH_START, MakeEventMap("midpoint", "relativescale", 1, "absolutescale", 1),
                           instances);
        state = 1;
        return;
    }
    if (state != 1) return;
    if (Ended()) {
        Gesture_QueueEvent(GESTURE_EV_PINCH_END, MakeEventMap("midpoint", "relativescale", 1, "absolutescale", 1),
                           instances);
        state = -1;
        return;
    }
    const TouchRecord *a = First(), *b = Second();
    if (!Moved(a) && !Moved(b)) return;
    if (!(lastDistance > 0)) return;
    const float c = DistanceInches(a, b);
    // Relative is against the last measured distance, absolute against the first. From 2 to 3 both
    // are 1.5 and a pinch out is queued; from 3 on to 2.4 relative is 0.8 and absolute 1.2, a
    // pinch in.
    const float relative = c / lastDistance;
    const float absolute = startDistance > 0 ? c / startDistance : 1.0f;
    lastDistance = c;
    if (relative == 1.0f) return;
    Gesture_QueueEvent(relative > 1 ? GESTURE_EV_PINCH_OUT : GESTURE_EV_PINCH_IN,
                       MakeEventMap("midpoint", "relativescale", relative, "absolutescale", absolute), instances);
}

// ---- rotate ----

void Gesture_DetectRotate(int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    const int64_t since = now - s.rotateTime;
    const float minimum = s.rotateAngle * float(M_PI / 180.0);
    const std::vector<TouchRecord*> touches = Gesture_Touches();
    for (size_t i = 0; i < touches.size(); i++)
        for (size_t j = i + 1; j < touches.size(); j++) {
            const TouchRecord *a = touches[i], *b = touches[j];
            if (!PairConsidered(a, b, GESTURE_ROTATE) || !a->HasSamples() || !b->HasSamples()) continue;
            // Walks both rings back from the newest sample, which sits just before head, adding up
            // the turn of the line from a to b. Going back in time flips the sign of the total, so
            // only its size is tested afterwards.
            int ia = a->Previous(a->head), ib = b->Previous(b->head);
            bool haveAngle = false;
            float previous = 0, total = 0;
            while (true) {
                const TouchSample &sa = a->ring[ia], &sb = b->ring[ib];
                if (sa.time < since && sb.time < since) break;
                const float vx = sb.ix - sa.ix, vy = sb.iy - sa.iy;
                if (vx != 0 || vy != 0) {
                    const float angle = Gesture_Angle(vx, vy);
                    if (haveAngle) {
                        const float next = total + Gesture_WrapAngle(angle - previous);
                        if (next * total < 0) break; // turned back: the rotation so far ends here
                        total = next;
                    }
                    haveAngle = true;
                    previous = angle;
                }
                // The newer of the two samples steps back, or both when their times are equal,
                // which keeps the rings in step. With a at 20 and b at 10, only a moves on.
                const bool stepA = sa.time >= sb.time, stepB = sb.time >= sa.time;
                if (ia == a->tail || ib == b->tail) break;
                if (stepA) ia = a->Previous(ia);
                if (stepB) ib = b->Previous(ib);
            }
            // The turn must reach back over the whole of rotateTime. With now at 1000 and a time
            // of 100, a walk stopped at 950 by a reversal or by the end of a ring starts nothing.
            const int64_t t0 = std::min(a->ring[ia].time, b->ring[ib].time);
            if (t0 > since || std::fabs(total) <= minimum) continue;
            Gesture_Start(new CGestureRotate(a->id, b->id), now);
        }
}

void CGestureRotate::Update(int64_t) {
    // Angles are kept in radians and converted only for the events.
    const double toDegrees = RADIANS_TO_DEGREES;
    if (state == 0) {
        if (!Begin({GESTURE_EV_ROTATING, GESTURE_EV_ROTATE_START, GESTURE_EV_ROTATE_END})) return;
        const TouchRecord *a = First(), *b = Second();
        const float vx = b->Latest().ix - a->Latest().ix, vy = b->Latest().iy - a->Latest().iy;
        if (vx != 0 || vy != 0) startAngle = lastAngle = Gesture_Angle(vx, vy);
        view = Gesture_ViewAt(centreX, centreY);
        Gesture_QueueEvent(GESTURE_EV_ROTATE_START, MakeEventMap("pivot", "relativeangle", 0, "absoluteangle", 0),
                           instances);
        state = 1;
        return;
    }
    if (state != 1) return;
    if (Ended()) {
        Gesture_QueueEvent(GESTURE_EV_ROTATE_END,
                           MakeEventMap("pivot", "relativeangle", 0, "absoluteangle", totalAngle * toDegrees),
                           instances);
        state = -1;
        return;
    }
    const TouchRecord *a = First(), *b = Second();
    const float vx = b->Latest().ix - a->Latest().ix, vy = b->Latest().iy - a->Latest().iy;
    // With both touches at one point the line has no angle; lastAngle stays, so the next usable
    // sample is measured from there.
    if (vx == 0 && vy == 0) return;
    const float angle = Gesture_Angle(vx, vy);
    if (angle == lastAngle) return;
    const float delta = Gesture_WrapAngle(angle - lastAngle);
    // Adds signed turns: from 0, a turn of 30 degrees and then one of -10 report absolute angles
    // of 30 and 20.
    totalAngle += delta;
    lastAngle = angle;
    Gesture_QueueEvent(
        GESTURE_EV_ROTATING,
        MakeEventMap("pivot", "relativeangle", delta * toDegrees, "absoluteangle", totalAngle * toDegrees), instances);
}
