// Gesture.cpp: touch records and their samples, the active gestures' frame, the event queue and its delivery, and
// the coordinate and instance helpers the recognisers share.
#include "input/Gesture.h"

#include <algorithm>
#include <cmath>

#include "foundation/Async.h"
#include "graphics/DisplayState.h"
#include "foundation/Timing.h"
#include "input/GestureInternal.h"
#include "input/InputEvents.h"
#include "input/Touch.h"
#include "platform/PlatformSystem.h"
#include "render/RoomDraw.h"
#include "runner/FrameStepInstances.h"
#include "runner/PerformEvent.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/WorldServices.h"

GestureSettings g_GestureSettings;
GestureCoordinates g_GestureCoordinates;

namespace {

// Once queued, the map belongs to the event and DestroyEvents frees it. Instances are held as ids,
// so one destroyed before delivery is simply not found.
struct GestureEvent {
    int subtype;
    int mapId;
    std::vector<int32_t> instances;
};

// Both pointer lists own their objects: a touch record is deleted in the frame after its release,
// a gesture after the walk in which its state became -1.
std::vector<TouchRecord*> s_touches;
std::vector<CGesture*> s_active;
std::vector<GestureEvent> s_events;
int32_t s_nextTouchId = 0;
int32_t s_nextGestureId = 0;
int32_t s_eventData = -1;

// Runs at the start of a frame and at shutdown; the existence check passes over a map that a
// script has already destroyed.
void DestroyEvents() {
    for (GestureEvent& e : s_events)
        if (e.mapId >= 0 && DS_MapExists(e.mapId)) DS_MapDestroy(e.mapId);
    s_events.clear();
}

// A lifted device's record stays, marked released, for the rest of that frame so the recognisers
// can still read its samples; the next frame deletes it. Deletion comes before the second loop, so
// a device pressed again by then gets a fresh record with a new id.
void UpdateTouches(int64_t now) {
    for (auto it = s_touches.begin(); it != s_touches.end();) {
        TouchRecord* r = *it;
        if (r->released) {
            delete r;
            it = s_touches.erase(it);
            continue;
        }
        if (Touch_DeviceDown(r->device)) {
            int x, y;
            Touch_DevicePosition(r->device, &x, &y);
            Gesture_PushSample(r, now, x, y);
        } else {
            r->released = true;
            r->releaseTime = now;
        }
        ++it;
    }
    for (int d = 0; d < TOUCH_DEVICES; d++) {
        if (!Touch_DeviceDown(d)) continue;
        if (std::any_of(s_touches.begin(), s_touches.end(), [d](const TouchRecord* r) { return r->device == d; }))
            continue;
        auto* r = new TouchRecord();
        r->device = d;
        r->id = s_nextTouchId++;
        int x, y;
        Touch_DevicePosition(d, &x, &y);
        Gesture_PushSample(r, now, x, y);
        // Kept as a copy, because the ring overwrites its oldest samples.
        r->first = r->Latest();
        s_touches.push_back(r);
    }
}

// Runs after the walk, so a gesture begun here gets its first Update in the next frame. A device
// already used by an active gesture, of one finger or two, is passed over.
void StartSingle(int64_t now) {
    for (int d = 0; d < TOUCH_DEVICES; d++) {
        if (!Touch_DeviceDown(d)) continue;
        if (std::any_of(s_active.begin(), s_active.end(), [d](const CGesture* g) { return g->UsesDevice(d); }))
            continue;
        auto* g = new CGestureUnknown(d);
        int x, y;
        Touch_DevicePosition(d, &x, &y);
        g->curX = g->prevX = g->startX = x;
        g->curY = g->prevY = g->startY = y;
        Gesture_Start(g, now);
    }
}

// Each event goes first to its collected instances, then to the objects with the global form
// (flick: 5, then 69), under one pass number. Nothing may be queued while this loop runs, since
// growing the vector would invalidate the iteration.
void DeliverEvents() {
    for (const GestureEvent& e : s_events) {
        const int64_t pass = Run_NextPass();
        s_eventData = e.mapId;
        for (int32_t id : e.instances) {
            CInstance* inst = Instance_FindById(id);
            if (!inst || !Run_PassAdmits(inst, pass)) continue;
            CObjectDef* obj = Object_Get(inst->object_index);
            // The collected list can hold instances gathered for other subtypes, as a drag's does,
            // so the object is checked for this very event.
            if (obj && Object_HasEvent(obj, EVENT_GESTURE, e.subtype))
                Event_PerformInstance(inst, inst, EVENT_GESTURE, e.subtype);
        }
        for (int objectIndex : Object_EventList(EVENT_GESTURE, e.subtype + 64)) {
            CObjectDef* obj = Object_Get(objectIndex);
            if (!obj) continue;
            for (ObjectInstanceNode* n = obj->instances.first; n;) {
                // Read before the event runs, because its code may unlink the current node.
                ObjectInstanceNode* next = n->next;
                CInstance* inst = n->instance;
                if (Run_PassAdmits(inst, pass))
                    PerformEvent(inst, inst, inst->object_index, EVENT_GESTURE, e.subtype + 64);
                n = next;
            }
        }
        s_eventData = -1;
    }
}

} // namespace

// ---- touch records ----------------------------------------------------------------------------------------------

const TouchSample& TouchRecord::Latest() const {
    // Static, so that the reference returned for an empty ring stays valid.
    static const TouchSample kNone;
    return HasSamples() ? ring[Previous(head)] : kNone;
}

const TouchSample* TouchRecord::BeforeLatest() const {
    if (!HasSamples()) return nullptr;
    // With a single sample the newest slot is also the tail, and there is nothing before it.
    const int latest = Previous(head);
    return latest == tail ? nullptr : &ring[Previous(latest)];
}

// Velocity is the step from the previous sample in inches per second: 48 pixels at 96 dpi in 20000
// microseconds is 0.5 / 0.02 = 25. The first sample, or one with the same time as the last, keeps
// velocity 0.
void Gesture_PushSample(TouchRecord* r, int64_t now, int x, int y) {
    TouchSample s;
    s.time = now;
    s.x = x;
    s.y = y;
    s.ix = float(x) / g_GestureCoordinates.dpiX;
    s.iy = float(y) / g_GestureCoordinates.dpiY;
    if (r->HasSamples()) {
        const TouchSample& before = r->Latest();
        const int64_t dt = now - before.time;
        if (dt != 0) {
            s.vx = float((s.ix - before.ix) / (double(dt) / 1000000.0));
            s.vy = float((s.iy - before.iy) / (double(dt) / 1000000.0));
        }
    }
    r->ring[r->head] = s;
    r->head = (r->head + 1) % TOUCH_RING;
    // Head meeting tail would read as empty, so the oldest sample is dropped and the ring holds at
    // most 63. With tail 0, a write to slot 63 wraps head to 0 and moves tail to 1.
    if (r->head == r->tail) r->tail = (r->tail + 1) % TOUCH_RING;
}

const std::vector<TouchRecord*>& Gesture_Touches() { return s_touches; }

// May return a record already marked released, in the frame of its release.
TouchRecord* Gesture_FindTouch(int touchId) {
    for (TouchRecord* r : s_touches)
        if (r->id == touchId) return r;
    return nullptr;
}

// ---- gestures ---------------------------------------------------------------------------------------------------

CGesture::CGesture(int k) : id(s_nextGestureId++), kind(k) {}

// State 0 marks the first Update. The list takes ownership, and the caller may still adjust the
// gesture's fields before that Update runs.
void Gesture_Start(CGesture* g, int64_t now) {
    g->state = 0;
    g->startTime = now;
    g->lastUpdateTime = now;
    s_active.push_back(g);
}

const std::vector<CGesture*>& Gesture_ActiveList() { return s_active; }

void Gesture_QueueEvent(int subtype, int mapId, const std::vector<int32_t>& instances) {
    s_events.push_back(GestureEvent{subtype, mapId, instances});
}

int Gesture_EventSubtype(int kind, bool global) {
    if (kind < 0 || kind > 12) return -1;
    return global ? kind + 64 : kind;
}

// Each axis is scaled by its own dpi. Pixels per second may be passed as well, giving inches per
// second.
float Gesture_DistanceInches(float dx, float dy) {
    const float x = dx / g_GestureCoordinates.dpiX, y = dy / g_GestureCoordinates.dpiY;
    return std::sqrt(x * x + y * y);
}

// Measured from the positive y axis towards positive x: (0, 1) gives 0, (1, 0) pi/2, (0, -1) pi
// and (-1, 0) 3 pi/2. A zero vector gives 0.
float Gesture_Angle(float vx, float vy) {
    const float len = std::sqrt(vx * vx + vy * vy);
    if (len == 0) return 0;
    // Rounding can push the quotient just past 1, where acos would return NaN.
    float a = std::acos(std::clamp(vy / len, -1.0f, 1.0f));
    if (vx / len < 0) a = float(2 * M_PI) - a;
    return a;
}

// Turns a difference across the 0 / 2 pi seam into the short way round: 340 degrees, in radians,
// becomes -20.
float Gesture_WrapAngle(float a) {
    while (a > float(M_PI)) a -= float(2 * M_PI);
    while (a < -float(M_PI)) a += float(2 * M_PI);
    return a;
}

void Gesture_ToRoom(float x, float y, int view, double* rx, double* ry) {
    int ix = 0, iy = 0;
    // A failed mapping through the view falls back to the mouse's way; fractions of a pixel are
    // cut off first.
    if (view < 0 || !Window_ToRoomThroughView(view, int(x), int(y), &ix, &iy)) Window_ToRoom(int(x), int(y), &ix, &iy);
    *rx = std::floor(float(ix));
    *ry = std::floor(float(iy));
}

void Gesture_ToGui(float x, float y, double* gx, double* gy) {
    // The GUI transform device_mouse_x_to_gui and the virtual keys use.
    float fx = x, fy = y;
    GUI_WindowToGui(x, y, &fx, &fy);
    *gx = fx;
    *gy = fy;
}

int Gesture_ViewAt(float x, float y) { return Window_ViewAtPoint(int(x), int(y)); }

// The point is mapped with view -1, whatever view the gesture itself holds. Only objects listed
// for the subtype are tested.
void Gesture_FindInstancesAt(int subtype, float x, float y, std::vector<int32_t>* list, bool unique) {
    if (!unique) list->clear();
    double rx, ry;
    Gesture_ToRoom(x, y, -1, &rx, &ry);
    const int64_t stamp = Run_NextPass();
    for (int objectIndex : Object_EventList(EVENT_GESTURE, subtype)) {
        CObjectDef* obj = Object_Get(objectIndex);
        if (!obj) continue;
        for (ObjectInstanceNode* n = obj->instances.first; n; n = n->next) {
            CInstance* inst = n->instance;
            if (!Run_PassAdmits(inst, stamp)) continue;
            if (!inst->CollisionPoint(float(rx), float(ry), true)) continue;
            if (unique && std::find(list->begin(), list->end(), inst->id) != list->end()) continue;
            list->push_back(inst->id);
        }
    }
}

// ---- the frame --------------------------------------------------------------------------------------------------

void Gesture_ProcessAt(int64_t now) {
    if (!g_NewerRuntimeMode) return;
    // Last frame's maps and queue last until here, which is why event_data maps stay readable
    // after delivery.
    DestroyEvents();
    UpdateTouches(now);
    std::vector<CGesture*> finished;
    // Gestures started during the walk are reached in it.
    for (size_t i = 0; i < s_active.size(); i++) {
        // Walked by index, because Update may append to the list and reallocate it; the gesture
        // pointers themselves stay valid.
        CGesture* g = s_active[i];
        g->Update(now);
        // Set after Update, which needs the previous time to work out speeds.
        g->lastUpdateTime = now;
        if (g->state == -1) finished.push_back(g);
    }
    DeliverEvents();
    // Removed only now, so the walk's indexes stay true, and before StartSingle, so a device whose
    // gesture just ended counts as free.
    for (CGesture* g : finished) {
        s_active.erase(std::find(s_active.begin(), s_active.end(), g));
        delete g;
    }
    StartSingle(now);
    Gesture_DetectPinch(now);
    Gesture_DetectRotate(now);
    Touch_FrameSeen();
}

// Refreshes the dpi before any sample is converted; Gesture_ProcessAt, called directly, uses the
// values as they stand.
void Gesture_Process() {
    // Inches as the screen measures them.
    g_GestureCoordinates.dpiX = float(PlatformSys_DpiX());
    g_GestureCoordinates.dpiY = float(PlatformSys_DpiY());
    Gesture_ProcessAt(Timing_Time());
}

// The settings and the id counters are kept, so later touches and gestures do not reuse ids.
void Gesture_Shutdown() {
    for (CGesture* g : s_active) delete g;
    s_active.clear();
    DestroyEvents();
    for (TouchRecord* r : s_touches) delete r;
    s_touches.clear();
    s_eventData = -1;
    Touch_Reset();
}

int32_t Gesture_EventData() { return s_eventData; }
int Gesture_TouchCount() { return int(s_touches.size()); }
int Gesture_ActiveCount() { return int(s_active.size()); }
int Gesture_QueuedCount() { return int(s_events.size()); }

// Either output pointer may be null.
bool Gesture_QueuedEventAt(int index, int* subtype, int* mapId) {
    if (index < 0 || size_t(index) >= s_events.size()) return false;
    if (subtype) *subtype = s_events[size_t(index)].subtype;
    if (mapId) *mapId = s_events[size_t(index)].mapId;
    return true;
}
