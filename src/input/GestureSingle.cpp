// GestureSingle.cpp: the one-touch recognisers: an undecided touch becomes a tap or a drag; taps count and start
// double taps; drags report their start, movement and end, and a flick when let go fast enough.
#include <cmath>

#include "foundation/Async.h"
#include "input/GestureInternal.h"
#include "input/Touch.h"

namespace {

// Starts a follow-up gesture of the same device at the given position (current and start).
template <class G>
G* Follow(const CSingleFingerGesture* from, int x, int y, int64_t now) {
    auto* g = new G(from->device);
    g->curX = g->prevX = g->startX = x;
    g->curY = g->prevY = g->startY = y;
    // Appended during the walk, so the follow-up is updated in this same frame. Its view starts
    // again at -1 and is not taken over.
    Gesture_Start(g, now);
    return g;
}

// Builds the map at (x, y) with (px, py) as the previous position, collects the instances under (x, y) fresh and
// queues the event.
void Queue(CSingleFingerGesture* g, int subtype, int x, int y, int px, int py, int64_t now, double tapCount = -1) {
    // A negative tapCount leaves the key out, as for double taps. Queueing hands the map over to
    // the event.
    const int map = g->MakeEventMap(x, y, px, py, now);
    if (tapCount >= 0) DS_MapAddReal(map, "tapcount", tapCount);
    Gesture_FindInstancesAt(subtype, float(x), float(y), &g->instances, false);
    Gesture_QueueEvent(subtype, map, g->instances);
}

} // namespace

CSingleFingerGesture::CSingleFingerGesture(int kind, int d) : CGesture(kind), device(d) {}

bool CSingleFingerGesture::Held() const { return Touch_DeviceDown(device); }

// Tests the last frame's step, not the distance from the start. At 96 dpi the default 0.1 inch is
// 9.6 pixels, so a step of 10 counts and one of 9 does not; slower movement becomes a drag through
// dragTime.
bool CSingleFingerGesture::Moved() const {
    return Gesture_DistanceInches(float(deltaX), float(deltaY)) > g_GestureSettings.dragDistance;
}

// Unlike Moved, measures from the start position to the current one.
bool CSingleFingerGesture::Near() const {
    return Gesture_DistanceInches(float(curX - startX), float(curY - startY)) < g_GestureSettings.doubleTapDistance;
}

// Once the device is up, everything here keeps its last held values, so release events report the
// last position seen and the step that led to it.
void CSingleFingerGesture::UpdatePosition(int64_t now) {
    if (!Held()) return;
    prevX = curX;
    prevY = curY;
    Touch_DevicePosition(device, &curX, &curY);
    deltaX = curX - prevX;
    deltaY = curY - prevY;
    // A gesture started in this walk has no time elapsed yet, and the division must be skipped.
    if (now - lastUpdateTime > 0)
        speed = Gesture_DistanceInches(float(deltaX), float(deltaY)) / (float(now - lastUpdateTime) / 1000000.0f);
    // The first view found is kept even if the finger leaves it; while none is found, each held
    // update tries again.
    if (view == -1) view = Gesture_ViewAt(float(curX), float(curY));
}

// All three positions go through the same view, so diffX and diffY are room distances, while the
// raw ones are window pixels. The caller must queue the map, or nothing here will destroy it.
int CSingleFingerGesture::MakeEventMap(int x, int y, int px, int py, int64_t) const {
    double rx, ry, rpx, rpy, sx, sy, gx, gy, gpx, gpy, gsx, gsy;
    Gesture_ToRoom(float(x), float(y), view, &rx, &ry);
    Gesture_ToRoom(float(px), float(py), view, &rpx, &rpy);
    Gesture_ToRoom(float(startX), float(startY), view, &sx, &sy);
    Gesture_ToGui(float(x), float(y), &gx, &gy);
    Gesture_ToGui(float(px), float(py), &gpx, &gpy);
    Gesture_ToGui(float(startX), float(startY), &gsx, &gsy);
    const DSMapPair pairs[] = {
        {"gesture", double(id), nullptr},
        {"touch", double(device), nullptr},
        {"posX", rx, nullptr},
        {"posY", ry, nullptr},
        {"rawposX", double(x), nullptr},
        {"rawposY", double(y), nullptr},
        {"guiposX", gx, nullptr},
        {"guiposY", gy, nullptr},
        {"diffX", rx - rpx, nullptr},
        {"diffY", ry - rpy, nullptr},
        {"rawdiffX", double(x - px), nullptr},
        {"rawdiffY", double(y - py), nullptr},
        {"guidiffX", gx - gpx, nullptr},
        {"guidiffY", gy - gpy, nullptr},
        {"rawstartposX", double(startX), nullptr},
        {"rawstartposY", double(startY), nullptr},
        {"guistartposX", gsx, nullptr},
        {"guistartposY", gsy, nullptr},
        {"viewstartposX", sx, nullptr},
        {"viewstartposY", sy, nullptr},
    };
    return DS_MapCreateFromPairs(pairs, int(sizeof pairs / sizeof pairs[0]));
}

// The time limit is tested only while held: with dragTime 160000, a finger still down at 170000
// becomes a drag, but one last seen at 150000 and up at 165000 is a tap.
void CGestureUnknown::Update(int64_t now) {
    UpdatePosition(now);
    if (Held()) {
        if (now - startTime <= g_GestureSettings.dragTime && !Moved()) return;
        Follow<CGestureDrag>(this, startX, startY, now);
        state = -1;
        return;
    }
    auto* tap = Follow<CGestureTap>(this, curX, curY, now);
    // Restores the touch-down point that Follow replaced, because Near measures the next press
    // from it.
    tap->startX = startX;
    tap->startY = startY;
    tap->tapCount = 0;
    state = -1;
}

void CGestureTap::Update(int64_t now) {
    UpdatePosition(now);
    const GestureSettings& s = g_GestureSettings;
    // Without tap counting, the tap event is held back until doubleTapTime runs out or a new press
    // decides: a near one hands over to a double tap, a far one releases the tap at once.
    if (!s.tapCount) {
        if (now - startTime > s.doubleTapTime) {
            Queue(this, GESTURE_EV_TAP, curX, curY, prevX, prevY, now, 1);
            state = -1;
            return;
        }
        if (!Held()) return;
        if (Near())
            Follow<CGestureDoubleTap>(this, curX, curY, now);
        else
            Queue(this, GESTURE_EV_TAP, curX, curY, prevX, prevY, now, 1);
        state = -1;
        return;
    }
    // With counting, each tap is reported at once. State 1 waits with the finger up for another
    // press, state 2 waits for that press to be let go; a third quick tap reports tapcount 3.
    switch (state) {
    case 0:
        tapCount = 1;
        Queue(this, GESTURE_EV_TAP, curX, curY, prevX, prevY, now, 1);
        startTime = now;
        state = 1;
        break;
    case 1:
        if (now - startTime > s.doubleTapTime) {
            state = -1;
        } else if (Held()) {
            if (Near()) {
                startTime = now;
                state = 2;
                // Only the second press starts a double tap, which runs beside this gesture on the
                // same device. Being earlier in the list, this one queues its tapcount 2 before
                // the double tap event.
                if (tapCount == 1) Follow<CGestureDoubleTap>(this, curX, curY, now);
            } else {
                state = -1;
            }
        }
        break;
    case 2:
        if (!Held()) {
            tapCount++;
            Queue(this, GESTURE_EV_TAP, curX, curY, prevX, prevY, now, tapCount);
            // The wait for the next tap is measured from this release.
            startTime = now;
            state = 1;
        } else if (now - startTime > s.dragTime || Moved()) {
            Follow<CGestureDrag>(this, startX, startY, now);
            state = -1;
        }
        break;
    default: break;
    }
}

void CGestureDoubleTap::Update(int64_t now) {
    UpdatePosition(now);
    const GestureSettings& s = g_GestureSettings;
    if (Held()) {
        if (now - startTime <= s.dragTime && !Moved()) return;
        // With counting on, the tap gesture beside this one starts the drag itself, so a second
        // one must not begin here. With it off, the first tap is still unreported and is queued
        // now.
        if (!s.tapCount) {
            Follow<CGestureDrag>(this, startX, startY, now);
            Queue(this, GESTURE_EV_TAP, startX, startY, prevX, prevY, now, 1);
        }
        state = -1;
        return;
    }
    Queue(this, GESTURE_EV_DOUBLE_TAP, curX, curY, prevX, prevY, now);
    state = -1;
}

// The instances are collected once, at the touch-down point, so movement and end events go to what
// the drag began on, wherever the finger is now.
void CGestureDrag::Update(int64_t now) {
    UpdatePosition(now);
    if (state == 0) {
        const int map = MakeEventMap(startX, startY, startX, startY, now);
        Gesture_FindInstancesAt(GESTURE_EV_DRAG_START, float(startX), float(startY), &instances, false);
        // Added without duplicates, so an object with only a later drag event is reached too;
        // delivery filters by subtype.
        for (int sub : {GESTURE_EV_DRAGGING, GESTURE_EV_DRAG_END, GESTURE_EV_FLICK})
            Gesture_FindInstancesAt(sub, float(startX), float(startY), &instances, true);
        Gesture_QueueEvent(GESTURE_EV_DRAG_START, map, instances);
        state = 1;
        return;
    }
    if (state != 1) return;
    if (Held()) {
        // A finger held still queues nothing.
        if (curX == prevX && curY == prevY) return;
        Gesture_QueueEvent(GESTURE_EV_DRAGGING, MakeEventMap(curX, curY, prevX, prevY, now), instances);
        return;
    }
    const int map = MakeEventMap(curX, curY, prevX, prevY, now);
    float vx = 0, vy = 0;
    // Uses the last held step over the time since the previous update. At 96 dpi in 16000
    // microseconds, 3 pixels give 1.95 inches per second and no flick at the default 2; 4 pixels
    // give 2.6 and a flick.
    if (now - lastUpdateTime != 0) {
        const float seconds = float(now - lastUpdateTime) / 1000000.0f;
        vx = float(curX - prevX) / seconds;
        vy = float(curY - prevY) / seconds;
    }
    const bool flick = Gesture_DistanceInches(vx, vy) > g_GestureSettings.flickSpeed;
    DS_MapAddReal(map, "isflick", flick ? 1 : 0);
    Gesture_QueueEvent(GESTURE_EV_DRAG_END, map, instances);
    if (flick) {
        // The drag end has already copied the list, so instances added under the release point get
        // only the flick. That event needs a map of its own, since each event destroys its map.
        Gesture_FindInstancesAt(GESTURE_EV_FLICK, float(curX), float(curY), &instances, true);
        Gesture_QueueEvent(GESTURE_EV_FLICK, MakeEventMap(curX, curY, prevX, prevY, now), instances);
    }
    state = -1;
}
