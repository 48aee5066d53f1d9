// FrameStepInstances.cpp: the per-instance phases of the frame: animation, step events, timelines, alarms, motion,
// and the outside-room, intersect-boundary, outside-view and boundary-view events.
#include "runner/FrameStepInstances.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "foundation/FrameClock.h"
#include "runner/FrameStep.h"
#include "runner/PerformEvent.h"
#include "runner/Timeline.h"
#include "runner/WalkAhead.h"
#include "world/CollisionTree.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

int64_t Run_NextPass() { return g_EventPassCounter++; }

WalkAhead& Run_ActiveWalk() {
    static WalkAhead walk;
    return walk;
}

namespace {

constexpr int OTHER_OUTSIDE = 0, OTHER_BOUNDARY = 1, OTHER_ANIMATION_END = 7, OTHER_END_OF_PATH = 8;
constexpr int OTHER_OUTSIDE_VIEW0 = 40, OTHER_BOUNDARY_VIEW0 = 50;

} // namespace

// ---- animation -----------------------------------------------------------------------------------------------------

void Instance_UpdateAnimation(CInstance* inst, float i, float v, int handled) {
    if (handled == 2) return;
    if (handled == 0) Instance_StoreIfChanged(&inst->image_index, i + v);
    // No sprite has no frames (the look-up is skipped: most instances of a large room have no sprite).
    const int n = inst->sprite_index < 0 ? 0 : inst->GetImageNumber();
    // Without frames there is nothing to wrap and no animation to end.
    if (n <= 0) return;
    if (inst->image_index >= float(n)) {
        inst->image_index -= float(n);
        Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
    } else if (inst->image_index < 0) {
        inst->image_index += float(n);
        Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
    }
}

// ---- step and alarms -----------------------------------------------------------------------------------------------

namespace {

// The instances of one object's step walk in list order, the next node read before an instance's event runs (it may
// destroy the instance or make new ones). Next gives the admitted instances that still belong to the walk's object;
// the first admitted one that changed its object is left in `pending` (Next then gives null until it is taken).
struct StepCursor {
    ObjectInstanceNode* node;
    int64_t pass;
    const CObjectDef* obj;
    int objectIndex;
    WalkAhead* ahead;
    CInstance* pending = nullptr;

    CInstance* Next() {
        if (pending) return nullptr;
        while (ObjectInstanceNode* n = node) {
            node = n->next;
            CInstance* inst = n->instance;
            ahead->Meet(n, inst, WalkReads::Lookup);
            if (!Run_PassAdmits(inst, pass)) continue;
            if (inst->object == obj && inst->object_index == objectIndex) return inst;
            pending = inst;
            return nullptr;
        }
        return nullptr;
    }
};

} // namespace

void Run_HandleStep(int subtype) {
    const int64_t p = Run_NextPass();
    // One kept order for each of the three step events (begin, step, end), over all the objects' lists in turn.
    static WalkAhead s_walks[3];
    WalkAhead& ahead = s_walks[unsigned(subtype) < 3 ? subtype : 0];
    ahead.Begin();
    for (int objectIndex : Object_EventList(EVENT_STEP, subtype)) {
        CObjectDef* obj = Object_Get(objectIndex);
        if (!obj) continue;
        // The object's event, found once for all its instances (the event tables do not change while a game runs).
        CEvent* event = Object_FindEvent(obj, EVENT_STEP, subtype);
        std::optional<EventWalk> walk;
        if (event) walk.emplace(event, EVENT_STEP, subtype);
        StepCursor cursor{obj->instances.first, p, obj, objectIndex, &ahead};
        for (;;) {
            if (CInstance* inst = cursor.Next()) {
                if (event)
                    walk->RunEach(inst, &cursor);
                else
                    Event_PerformInstance(inst, inst, EVENT_STEP, subtype);
                continue;
            }
            CInstance* inst = cursor.pending;
            if (!inst) break;
            cursor.pending = nullptr;
            // An instance that changed its object in an earlier event of this walk finds its own.
            if (event)
                walk->RunOwn(inst);
            else
                Event_PerformInstance(inst, inst, EVENT_STEP, subtype);
        }
    }
    ahead.End();
}

void Run_HandleAlarms() {
    const int64_t p = Run_NextPass();
    for (int k = 0; k < INSTANCE_ALARM_COUNT; k++) {
        Run_ForEachListed(EVENT_ALARM, k, p, [k](CInstance* inst) {
            if (inst->alarm[k] >= 0) inst->alarm[k]--;
            if (inst->alarm[k] == 0) Event_PerformInstance(inst, inst, EVENT_ALARM, k);
        });
    }
}

// ---- timelines -----------------------------------------------------------------------------------------------------

void Run_HandleTimelines() {
    if (!Run_Room) return;
    const int64_t p = Run_NextPass();
    for (CInstance* inst = Run_Room->active.head; inst;) {
        CInstance* next = inst->roomNext;
        InstancePathBlock* b = inst->pathBlock;
        if (!Run_PassAdmits(inst, p) || !(inst->flags & INSTANCE_TIMELINE_RUNNING) || !b || b->timelineIndex < 0) {
            inst = next;
            continue;
        }
        const int index = b->timelineIndex;
        CTimeLine* tl = TimeLine_Get(index);
        if (!tl || tl->GetMomentCount() == 0) {
            inst = next;
            continue;
        }
        const float P = b->timelinePosition, S = b->timelineSpeed, Q = b->timelinePrevious;
        const bool loop = (inst->flags & INSTANCE_TIMELINE_LOOP) != 0;
        if (S >= 0) {
            const int from = S > 0 ? tl->FirstMomentFrom(P) : tl->FirstMomentFrom(Q);
            const int to = S > 0 ? tl->FirstMomentFrom(double(P) + double(S)) : tl->FirstMomentFrom(P);
            for (int m = from; m < to; m++) Event_PerformTimelineMoment(inst, inst, index, m);
            // A moment that moved the position wins over the speed.
            if (S > 0 && b->timelinePosition == P) b->timelinePosition = P + S;
            b->timelinePrevious = P;
            CTimeLine* now = TimeLine_Get(index);
            if (loop && now && now->GetMomentCount() > 0 &&
                b->timelinePosition > float(now->GetMomentTime(now->GetMomentCount() - 1)))
                b->timelinePosition = 0;
        } else {
            // Backwards over the moments whose times lie in (P + S, P]: from the last one up to P down to the
            // first one after P + S.
            const int from = tl->LastMomentUpTo(P);
            const int to = tl->LastMomentUpTo(double(P) + double(S));
            for (int m = from; m > to && m >= 0; m--) Event_PerformTimelineMoment(inst, inst, index, m);
            if (b->timelinePosition == P) b->timelinePosition = P + S;
            b->timelinePrevious = P;
            CTimeLine* now = TimeLine_Get(index);
            if (loop && now && now->GetMomentCount() > 0 && b->timelinePosition < 0)
                b->timelinePosition = float(now->GetMomentTime(now->GetMomentCount() - 1));
        }
        inst = next;
    }
}

// ---- motion --------------------------------------------------------------------------------------------------------

namespace {

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Motion that would change nothing: no friction, gravity, path or speed, and a position that adding nothing leaves
// as it is (a position that is not a number is set again, as the full motion step does).
bool AtRest(const CInstance* inst) {
    // The four are all 0 (or -0) when their bits but the signs are: one test instead of four.
    const uint32_t moving =
        (Bits(inst->hspeed) | Bits(inst->vspeed) | Bits(inst->friction) | Bits(inst->gravity)) & 0x7FFFFFFFu;
    return moving == 0 && !inst->skeletonInstance && inst->x == inst->x && inst->y == inst->y &&
           (!inst->pathBlock || inst->pathBlock->pathIndex < 0);
}

} // namespace

float Run_PhysicsSpeed() {
    return g_NewerRuntimeMode ? float(FrameClock_GetSpeed(&g_FrameClock)) : float(Run_Room->speed);
}

namespace {
// The room whose instances the last motion walk found all at rest.
const CRoom* s_MotionRestRoom = nullptr;
} // namespace

void Run_HandleMotion() {
    if (!Run_Room) return;
    const int64_t p = Run_NextPass();
    // Every instance of the room was found at rest by the last walk and none may have moved since.
    if (!g_InstancesMayMove && s_MotionRestRoom == Run_Room) return;
    bool anyMoved = false;
    WalkAhead& walk = Run_ActiveWalk();
    walk.Begin();
    for (CInstance* inst = Run_Room->active.head; inst;) {
        walk.Meet(inst, inst, WalkReads::Motion);
        CInstance* next = inst->roomNext;
        // An instance whose flag is clear is at rest: its motion fields are not read.
        if ((inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_MAY_MOVE)) == INSTANCE_MAY_MOVE) {
            if (AtRest(inst)) {
                inst->flags &= ~INSTANCE_MAY_MOVE;
            } else {
                anyMoved = true;
                inst->ApplyFrictionGravity();
                if (inst->AdvancePath() && inst->creationStamp <= p)
                    Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_END_OF_PATH);
                inst->SetPosition(inst->x + inst->hspeed, inst->y + inst->vspeed);
            }
        }
        inst = next;
    }
    walk.End();
    // No instance moved, so no code ran in the walk: every instance it met is at rest. (One deactivated is looked at
    // again when it is activated, and the instances of a room entered when it is entered.)
    if (!anyMoved && Run_Room) {
        g_InstancesMayMove = false;
        s_MotionRestRoom = Run_Room;
    }
}

// ---- outside and boundary ------------------------------------------------------------------------------------------

namespace {

struct ViewShape {
    bool active = false;
    bool rotated = false;
    float cx[4], cy[4]; // corners
    float centreX, centreY;
    int minX, minY, maxX, maxY;
};

// Signed side of point (px, py) relative to the edge from corner k to corner k + 1.
float EdgeSide(const ViewShape& v, int k, float px, float py) {
    const int j = (k + 1) & 3;
    return (v.cx[j] - v.cx[k]) * (py - v.cy[k]) - (v.cy[j] - v.cy[k]) * (px - v.cx[k]);
}
// Inside edge k: on the same side as the centre, or on the line.
bool InsideEdge(const ViewShape& v, int k, float px, float py) {
    const float s = EdgeSide(v, k, px, py);
    const float c = EdgeSide(v, k, v.centreX, v.centreY);
    return s == 0 || (s > 0) == (c > 0);
}

ViewShape MakeView(const RoomView& rv) {
    ViewShape v;
    v.active = true;
    if (g_NewerRuntimeMode) {
        // The view's camera gives its corners; cameras belong to the graphics core. Without one the bounds are 0.
        for (int k = 0; k < 4; k++) v.cx[k] = v.cy[k] = 0;
        v.rotated = false;
    } else if (rv.angle <= 0.0001f) {
        const float l = rintf(rv.x), t = rintf(rv.y), r = rintf(rv.x + rv.width), b = rintf(rv.y + rv.height);
        const float xs[4] = {l, r, r, l}, ys[4] = {t, t, b, b};
        std::copy(xs, xs + 4, v.cx);
        std::copy(ys, ys + 4, v.cy);
        v.rotated = false;
    } else {
        const float a = -rv.angle * 0.017453292f;
        const float w = rv.width / 2, h = rv.height / 2;
        const float mx = rv.x + w, my = rv.y + h;
        const float c = cosf(a), s = sinf(a);
        const float dx[4] = {-w * c + h * s, w * c + h * s, w * c - h * s, -w * c - h * s};
        const float dy[4] = {w * s + h * c, -w * s + h * c, -w * s - h * c, w * s - h * c};
        for (int k = 0; k < 4; k++) {
            v.cx[k] = mx + dx[k];
            v.cy[k] = my + dy[k];
        }
        v.rotated = true;
    }
    v.centreX = (v.cx[0] + v.cx[2]) / 2;
    v.centreY = (v.cy[0] + v.cy[2]) / 2;
    v.minX = int(*std::min_element(v.cx, v.cx + 4));
    v.maxX = int(*std::max_element(v.cx, v.cx + 4));
    v.minY = int(*std::min_element(v.cy, v.cy + 4));
    v.maxY = int(*std::max_element(v.cy, v.cy + 4));
    return v;
}

bool HasBox(CInstance* inst) {
    if (!CollisionTree_HasShape(inst)) return false;
    inst->RefreshBoundingBox();
    return true;
}

// All four corners of the box on edge k's line or beyond it.
bool BoxBeyondEdge(const ViewShape& v, int k, const IBox& b) {
    const float xs[4] = {float(b.left), float(b.right), float(b.right), float(b.left)};
    const float ys[4] = {float(b.top), float(b.top), float(b.bottom), float(b.bottom)};
    const float c = EdgeSide(v, k, v.centreX, v.centreY);
    for (int i = 0; i < 4; i++) {
        const float s = EdgeSide(v, k, xs[i], ys[i]);
        if (s != 0 && (s > 0) == (c > 0)) return false;
    }
    return true;
}

bool BoxInsideAllEdges(const ViewShape& v, const IBox& b) {
    const float xs[4] = {float(b.left), float(b.right), float(b.right), float(b.left)};
    const float ys[4] = {float(b.top), float(b.top), float(b.bottom), float(b.bottom)};
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 4; i++)
            if (!InsideEdge(v, k, xs[i], ys[i])) return false;
    return true;
}

bool OutsideView(const ViewShape& v, CInstance* inst) {
    if (HasBox(inst)) {
        const IBox& b = inst->bbox;
        if (b.right < v.minX || v.maxX < b.left || b.bottom < v.minY || v.maxY < b.top) return true;
        if (!v.rotated) return false;
        for (int k = 0; k < 4; k++)
            if (BoxBeyondEdge(v, k, b)) return true;
        return false;
    }
    const float x = inst->x, y = inst->y;
    if (x < float(v.minX) || x > float(v.maxX) || y < float(v.minY) || y > float(v.maxY)) return true;
    if (!v.rotated) return false;
    for (int k = 0; k < 4; k++)
        if (!InsideEdge(v, k, x, y)) return true;
    return false;
}

// Only for instances with a box that overlaps the view's bounds.
bool StraddlesView(const ViewShape& v, const IBox& b) {
    if (!v.rotated) return !(b.right < v.maxX && v.minX < b.left && b.bottom < v.maxY && v.minY < b.top);
    for (int k = 0; k < 4; k++)
        if (BoxBeyondEdge(v, k, b)) return false;
    return !BoxInsideAllEdges(v, b);
}

} // namespace

void Run_HandleOutside() {
    CRoom* room = Run_Room;
    if (!room) return;
    const float rw = float(room->width), rh = float(room->height);

    int64_t p = Run_NextPass();
    Run_ForEachListed(EVENT_OTHER, OTHER_OUTSIDE, p, [&](CInstance* inst) {
        bool inside;
        if (HasBox(inst)) {
            const IBox& b = inst->bbox;
            inside = b.right >= 0 && rw >= float(b.left) && b.bottom >= 0 && rh >= float(b.top);
        } else {
            inside = inst->x >= 0 && inst->x <= rw && inst->y >= 0 && inst->y <= rh;
        }
        if (inside) {
            inst->flags &= ~INSTANCE_OUTSIDE_ROOM;
            return;
        }
        // Once per exit: the flag stays set until the instance is seen inside again.
        if (!(inst->flags & INSTANCE_OUTSIDE_ROOM)) Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_OUTSIDE);
        inst->flags |= INSTANCE_OUTSIDE_ROOM;
    });

    p = Run_NextPass();
    Run_ForEachListed(EVENT_OTHER, OTHER_BOUNDARY, p, [&](CInstance* inst) {
        bool quiet;
        if (HasBox(inst)) {
            const IBox& b = inst->bbox;
            quiet = b.left >= 0 && rw >= float(b.right) && b.top >= 0 && rh >= float(b.bottom);
        } else {
            quiet = inst->x >= 0 && inst->x <= rw && inst->y >= 0 && inst->y <= rh;
        }
        if (!quiet) Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_BOUNDARY);
    });

    if (!room->viewsEnabled) return;
    ViewShape views[8];
    bool any = false;
    for (int v = 0; v < 8; v++)
        if (room->views[v].visible) {
            views[v] = MakeView(room->views[v]);
            any = true;
        }
    if (!any) return;

    p = Run_NextPass();
    for (int v = 0; v < 8; v++) {
        if (!views[v].active) continue;
        Run_ForEachListed(EVENT_OTHER, OTHER_OUTSIDE_VIEW0 + v, p, [&](CInstance* inst) {
            if (OutsideView(views[v], inst)) Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_OUTSIDE_VIEW0 + v);
        });
    }
    p = Run_NextPass();
    for (int v = 0; v < 8; v++) {
        if (!views[v].active) continue;
        const ViewShape& shape = views[v];
        Run_ForEachListed(EVENT_OTHER, OTHER_BOUNDARY_VIEW0 + v, p, [&](CInstance* inst) {
            if (!HasBox(inst)) return;
            const IBox& b = inst->bbox;
            if (b.right < shape.minX || shape.maxX < b.left || b.bottom < shape.minY || shape.maxY < b.top) return;
            if (StraddlesView(shape, b)) Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_BOUNDARY_VIEW0 + v);
        });
    }
}
