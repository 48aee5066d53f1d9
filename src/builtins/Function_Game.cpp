// Function_Game.cpp: the game family's built-ins of this folder: creating (at a depth, on a layer), copying,
// destroying, counting and finding instances, activation and deactivation (all, by selector, by region), the list
// forms of the collision searches and position_meeting, distances, point and rectangle geometry, room order
// queries, motion of the calling instance (motion vectors, wrapping, random placement), paths, the scheduler
// resolution, sleep and the retired transitions.
#include "builtins/GameFamily.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "builtins/MiscFamily.h"
#include "ds/DSServices.h"
#include "foundation/Random.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "layers/Layers.h"
#include "motion/Motion.h"
#include "runner/InstanceCommands.h"
#include "runner/PerformEvent.h"
#include "runner/TimerResolution.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/InstanceSets.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// What the id-returning built-ins answer when there is no instance; a double because script
// results are reals.
constexpr double NOONE = -4;
// Negative targets name a scope instead of a thing. Non-negative ones split at FIRST_INSTANCE_ID:
// 99999 is still an object index, 100000 is already an instance id.
constexpr int SELECTOR_SELF = -1;
constexpr int SELECTOR_OTHER = -2;
constexpr int SELECTOR_ALL = -3;
constexpr int FIRST_INSTANCE_ID = 100000;

// Judged by the flags and not by the list the instance sits in, because the lists lag behind a
// change of activation until the room's update.
bool IsLive(const CInstance* inst) { return !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }
// Not the opposite of IsLive: an instance that carries both flags is neither live nor
// deactivated-alive, so a destroyed one cannot be reactivated through this test.
bool IsDeactivatedAlive(const CInstance* inst) {
    return (inst->flags & INSTANCE_DEACTIVATED) && !(inst->flags & INSTANCE_DESTROYED);
}

void SetIdResult(RValue& result, const CInstance* inst) { result = RValue_MakeReal(inst ? inst->id : NOONE); }

// The instances of an object or its descendants.
bool IsOfObject(const CInstance* inst, int object) {
    // The exact match is tried first, so the walk through the parents is needed just for instances
    // of another object.
    return inst->object_index == object || Object_IsDescendantOf(Object_Get(inst->object_index), object);
}

// Bit 15 of the header's info flags: the creation and find built-ins hand out references instead of ids.
bool ReferenceMode() { return g_GameHeader.scriptExtras; }

// ---- the instance lists the activation built-ins work on ----------------------------------------------------------
//
// Between a change of activation and the room's list update at the end of the frame phase, an instance's flag and
// the list it sits in disagree; both builders look at both lists while changes are queued. They are rebuilt on
// every use: the room's lists are the only truth.

template <class Step>
std::vector<CInstance*> ActiveInstances(Step step) {
    // The step runs in the middle of the list walk. It may set flags and queue changes, but it
    // must not relink roomNext, or the walk loses its place. An instance the step deactivates is
    // still part of the returned vector.
    std::vector<CInstance*> out;
    if (!Run_Room) return out;
    for (CInstance* inst = Run_Room->active.head; inst; inst = inst->roomNext)
        if (IsLive(inst)) {
            step(inst);
            out.push_back(inst);
        }
    // The count is read after the first walk, so changes queued by the step itself also count.
    // With an empty queue flags and lists agree, and the deactivated list needs no look for live
    // instances.
    if (Run_ActivatedList.count > 0)
        for (CInstance* inst = Run_Room->deactivated.head; inst; inst = inst->roomNext)
            if (IsLive(inst)) { // reactivated, not moved yet
                step(inst);
                out.push_back(inst);
            }
    return out;
}

template <class Step>
std::vector<CInstance*> DeactivatedInstances(Step step) {
    // Unlike ActiveInstances, this gathers both lists completely before the first step runs. A
    // step can therefore meet an instance whose flag an earlier step has changed, and has to test
    // it again if that matters.
    std::vector<CInstance*> out;
    if (!Run_Room) return out;
    if (Run_ActivatedList.count > 0)
        for (CInstance* inst = Run_Room->active.head; inst; inst = inst->roomNext)
            if (IsDeactivatedAlive(inst)) out.push_back(inst); // deactivated, not moved yet
    for (CInstance* inst = Run_Room->deactivated.head; inst; inst = inst->roomNext)
        if (IsDeactivatedAlive(inst)) out.push_back(inst);
    for (CInstance* inst : out) step(inst);
    return out;
}

// For callers that want just the vector and make their changes after the gathering is finished.
void NoStep(CInstance*) {}

// The region of the two region built-ins; touching edges count as inside.
struct ActivationRegion {
    // True makes the built-in act on instances that touch the region, false on those entirely
    // outside it.
    bool inside = true;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // The comparisons are strict, which is what makes touching count as inside. With x2 = 100 and
    // a box whose left is 100, 100 < 100 fails and the box is not outside.
    bool BoxOutside(const IBox& b) const {
        return y2 < float(b.top) || y1 > float(b.bottom) || x2 < float(b.left) || x1 > float(b.right);
    }
    // The same edge rule for a bare position, used for instances that have no collision sprite and
    // so no box to test.
    bool PointOutside(float x, float y) const { return y > y2 || y1 > y || x > x2 || x < x1; }
};

// Turns position and size into two corners: 10, 20, 30, 40 become x from 10 to 40 and y from 20 to
// 60. The notme argument at index 5 exists in the deactivating form alone and is read there.
ActivationRegion ReadRegion(const RValue* args, int argc) {
    ActivationRegion r;
    const float left = Arg_GetFloat(args, argc, 0), top = Arg_GetFloat(args, argc, 1);
    const float width = Arg_GetFloat(args, argc, 2), height = Arg_GetFloat(args, argc, 3);
    r.inside = Arg_GetBool(args, argc, 4);
    r.x1 = left;
    r.y1 = top;
    r.x2 = left + width;
    r.y2 = top + height;
    return r;
}

// ---- instances --------------------------------------------------------------------------------------------------

QV_BUILTIN(F_InstanceCopy) {
    CInstance* src = Builtin_SelfInstance(self);
    if (!Run_Room) {
        result = RValue_MakeReal(-1);
        return;
    }
    if (!src) {
        Runtime_Error("instance_copy :: the calling code does not run on an instance");
        result = RValue_MakeReal(-1);
        return;
    }
    const int id = Instance_TakeNextId();
    // The id is taken before the constructor runs and assigned again after CopyFrom, so the copy
    // keeps its own id whatever CopyFrom brings over from the source.
    auto* copy = new CInstance(src->x, src->y, id, src->object_index, false);
    copy->CopyFrom(src, true);
    copy->id = id;
    // Layer membership belongs to the source. The flag is cleared before AddInstance so that the
    // copy does not enter the room already marked as placed on a layer.
    copy->flags &= ~INSTANCE_ON_LAYER;
    Run_Room->AddInstance(copy);
    // The events run after AddInstance, so their code finds the copy in the room. The copy is both
    // self and other in them, and pre-create comes before create. Without the argument no event
    // runs and the created flag stays as CopyFrom left it.
    if (Arg_GetBool(args, argc, 0)) {
        Event_PerformInstance(copy, copy, EVENT_PRECREATE, 0);
        Event_PerformInstance(copy, copy, EVENT_CREATE, 0);
        copy->flags |= INSTANCE_CREATED;
    }
    result = RValue_MakeReal(id);
}

// The n-th live instance a with-iteration over the selector visits, null when it visits fewer.
__attribute__((noinline)) CInstance* NthVisited(int target, int n, CInstance* self, CInstance* other) {
    WithIterator it;
    WithIterator_Init(&it, target, Builtin_SelfInstance(self), Builtin_SelfInstance(other), false);
    // Starts at -1 so that the first live visit has number 0. Visits that are not live do not
    // advance the count, and a negative n matches nothing, because the comparison is made just
    // after an increment.
    int counter = -1;
    for (CInstance* inst = WithIterator_Current(&it); inst; inst = WithIterator_Current(&it)) {
        WithIterator_Advance(&it);
        if (IsLive(inst)) ++counter;
        if (IsLive(inst) && counter == n) return inst;
    }
    return nullptr;
}

QV_BUILTIN(F_InstanceFind) {
    const int target = Arg_GetInt32(args, argc, 0);
    const int n = Arg_GetInt32(args, argc, 1);
    CInstance* found = nullptr;
    // Self, other, single ids and the remaining negative targets depend on the caller or name one
    // instance, so they take the direct walk in the other branch. The upper bound 99999 is
    // FIRST_INSTANCE_ID - 1.
    if (target == -3 || (target >= 0 && target <= 99999)) {
        // All and objects: the n-th of the with-iteration's live visits, gathered once after each change.
        const std::vector<CInstance*>& visits = InstanceSets_Visits(target);
        // An n outside the visits leaves found null, which becomes a null reference or -4 below.
        if (n >= 0 && size_t(n) < visits.size()) found = visits[size_t(n)];
    } else {
        found = NthVisited(target, n, self, other);
    }
    // The old value of result is released before it is overwritten with an object reference.
    // Without reference mode the answer is a plain real id.
    if (ReferenceMode()) {
        RValue_Free(&result);
        result = RValue_MakeObject(found); // a null reference when none was found
        return;
    }
    SetIdResult(result, found);
}

QV_BUILTIN(F_InstanceIdGet) {
    // Here n counts links of the room's active list without looking at the flags, while
    // instance_find counts live visits. The two can therefore number the same instances
    // differently while changes are waiting for the room's update.
    const int n = Arg_GetInt32(args, argc, 0);
    result = RValue_MakeReal(NOONE);
    if (!Run_Room || n < 0 || n >= Run_Room->active.count) return;
    CInstance* inst = Run_Room->active.head;
    // The second condition ends the walk if the links run out before the count does; the answer
    // then stays -4.
    for (int i = 0; i < n && inst; ++i) inst = inst->roomNext;
    if (inst) result = RValue_MakeReal(inst->id);
}

// ---- destroying, counting, creating --------------------------------------------------------------------------------

QV_BUILTIN(F_InstanceDestroyAll) {
    // Both arguments are optional: a call without any destroys the calling instance with its
    // events, and a second argument of false suppresses the destroy event.
    const int target = argc > 0 ? Arg_GetInt32(args, argc, 0) : SELECTOR_SELF;
    const bool executeEvent = argc > 1 ? Arg_GetBool(args, argc, 1) : true;
    Game_DestroyInstances(Builtin_SelfInstance(self), Builtin_SelfInstance(other), target, executeEvent);
}

QV_BUILTIN(F_InstanceExistsScope) {
    WithIterator it;
    WithIterator_Init(&it, Arg_GetInt32(args, argc, 0), Builtin_SelfInstance(self), Builtin_SelfInstance(other), false);
    bool found = false;
    // The loop ends at the first live visit, so a large scope is walked to its end only when
    // nothing in it is live.
    for (CInstance* inst = WithIterator_Current(&it); inst && !found; inst = WithIterator_Current(&it)) {
        WithIterator_Advance(&it);
        found = IsLive(inst);
    }
    result = RValue_MakeReal(found ? 1 : 0);
}

QV_BUILTIN(F_InstanceNumberScope) {
    const int target = Arg_GetInt32(args, argc, 0);
    // Self and other are single instances and are answered from their flags here, 1 or 0.
    // Everything else, ids and objects included, goes to the common counting command.
    if (target == SELECTOR_SELF || target == SELECTOR_OTHER) {
        CInstance* inst = Builtin_SelfInstance(target == SELECTOR_SELF ? self : other);
        result = RValue_MakeReal(inst && IsLive(inst) ? 1 : 0);
        return;
    }
    result = RValue_MakeReal(Command_InstanceNumber(target));
}

QV_BUILTIN(F_InstanceCreateAtDepth) {
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1);
    const int depth = Arg_GetInt32(args, argc, 2);
    const int object = Arg_GetInt32(args, argc, 3);
    // Depth is read as an integer and then widened, so a fractional depth from the script does not
    // reach the command.
    CInstance* inst = Command_CreateDepth(object, x, y, float(depth), nullptr);
    if (ReferenceMode()) {
        RValue_Free(&result);
        result = RValue_MakeObject(inst); // a null reference when none was made
        return;
    }
    // Failure is -1 here, whereas instance_create_layer answers -4; scripts can see the
    // difference.
    result = RValue_MakeReal(inst ? inst->id : -1);
}

QV_BUILTIN(F_InstanceCreateOnLayer) {
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1);
    const int object = Arg_GetInt32(args, argc, 3);
    // Stays null on each path that creates nothing: no room, an unknown layer name, or a command
    // that made no instance.
    CInstance* inst = nullptr;
    // The type of the argument decides how the layer is named. A string is looked up in the
    // current room and replaced by that layer's id; anything else is read as the id itself and
    // left for the command to judge.
    if (argc > 2 && RValue_Kind(&args[2]) == VALUE_STRING) {
        const char* name = Arg_GetString(args, argc, 2);
        CLayer* layer = Run_Room ? Room_FindLayerByName(Run_Room, name) : nullptr;
        if (Run_Room && !layer)
            Runtime_Error("instance_create_layer :: specified layer \"%s\" does not exist", name ? name : "");
        else if (layer)
            inst = Command_CreateLayer(object, x, y, layer->id, nullptr);
    } else {
        inst = Command_CreateLayer(object, x, y, Arg_GetInt32(args, argc, 2), nullptr);
    }
    if (ReferenceMode()) {
        RValue_Free(&result);
        result = RValue_MakeObject(inst); // a null reference when none was made
        return;
    }
    SetIdResult(result, inst);
}

// ---- list forms of the collision searches ------------------------------------------------------------------------

// The list argument, looked up before anything else; false (after the error) when it names no list.
bool ListArgument(const RValue* args, int argc, int index, int* list) {
    *list = Arg_GetInt32(args, argc, index);
    // On false the callers return at once, so no search runs and result keeps the value it came in
    // with.
    if (DS_ListExists(*list)) return true;
    Runtime_Error("Data structure with index does not exist.");
    return false;
}

struct DistancePair {
    // The id is carried instead of the pointer, since the id is what goes into the list.
    int32_t id;
    float distance; // squared, from the instance's position to the reference point
};

// Appends the ids of the instances met to the list (nearest first when ordered); the result is their number.
void CollisionList_ToDSList(RValue& result, const InstanceMatches& matches, int list, bool ordered, float px,
                            float py) {
    // The number of matches of this search, not the length of the list: the ids are appended after
    // whatever the list already holds, and nothing is cleared.
    result = RValue_MakeReal(static_cast<double>(matches.size()));
    if (!ordered) {
        for (CInstance* inst : matches) DS_ListAddReal(list, inst->id);
        return;
    }
    std::vector<DistancePair> pairs;
    pairs.reserve(matches.size());
    for (CInstance* inst : matches) {
        const float dx = inst->x - px, dy = inst->y - py;
        // Squared distances sort in the same order as real ones, so no root is needed: an offset
        // of 3 and 4 is stored as 25. The distance goes to the instance's position, not to its
        // bounding box.
        pairs.push_back({inst->id, dx * dx + dy * dy});
    }
    // std::sort is not stable, so instances at equal distance come out in no particular order.
    std::sort(pairs.begin(), pairs.end(),
              [](const DistancePair& a, const DistancePair& b) { return a.distance < b.distance; });
    for (const DistancePair& p : pairs) DS_ListAddReal(list, p.id);
}

QV_BUILTIN(F_CollisionPointList) {
    int list;
    if (!ListArgument(args, argc, 5, &list)) return;
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1);
    InstanceMatches m;
    Command_CollisionPoint(Builtin_SelfInstance(self), x, y, Arg_GetInt32(args, argc, 2), Arg_GetBool(args, argc, 3),
                           Arg_GetBool(args, argc, 4), &m);
    // The searched point is also the reference point for the ordering.
    CollisionList_ToDSList(result, m, list, Arg_GetBool(args, argc, 6), x, y);
}

// The rectangle, ellipse and line forms share their arguments: x1, y1, x2, y2, obj, prec, notme, list, ordered.
template <class Search>
void ShapeList(RValue& result, CInstance* self, int argc, RValue* args, bool fromCentre, Search search) {
    // The searches handed in share one signature, which lets the three built-ins differ in nothing
    // but the function and the reference point.
    int list;
    if (!ListArgument(args, argc, 7, &list)) return;
    const float x1 = Arg_GetFloat(args, argc, 0), y1 = Arg_GetFloat(args, argc, 1);
    const float x2 = Arg_GetFloat(args, argc, 2), y2 = Arg_GetFloat(args, argc, 3);
    InstanceMatches m;
    search(Builtin_SelfInstance(self), x1, y1, x2, y2, Arg_GetInt32(args, argc, 4), Arg_GetBool(args, argc, 5),
           Arg_GetBool(args, argc, 6), &m);
    // The reference point for the ordering: the middle of the area, or the start of a line. For
    // corners 0, 0 and 10, 20 the middle is 5, 10; a line with the same ends measures from 0, 0.
    const float px = fromCentre ? (x1 + x2) / 2 : x1, py = fromCentre ? (y1 + y2) / 2 : y1;
    CollisionList_ToDSList(result, m, list, Arg_GetBool(args, argc, 8), px, py);
}

QV_BUILTIN(F_CollisionRectangleList) { ShapeList(result, self, argc, args, true, Command_CollisionRectangle); }
QV_BUILTIN(F_CollisionEllipseList) { ShapeList(result, self, argc, args, true, Command_CollisionEllipse); }
// A line is ordered from its first end, so the nearest match is the one that comes first along the
// way from x1, y1, judged by instance positions.
QV_BUILTIN(F_CollisionLineList) { ShapeList(result, self, argc, args, false, Command_CollisionLine); }

QV_BUILTIN(F_CollisionCircleList) {
    int list;
    if (!ListArgument(args, argc, 6, &list)) return;
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1), r = Arg_GetFloat(args, argc, 2);
    InstanceMatches m;
    // A circle is searched as the ellipse inscribed in its bounding square: centre 50, 50 with
    // radius 10 gives the corners 40, 40 and 60, 60. The ordering below still measures from the
    // centre.
    Command_CollisionEllipse(Builtin_SelfInstance(self), x - r, y - r, x + r, y + r, Arg_GetInt32(args, argc, 3),
                             Arg_GetBool(args, argc, 4), Arg_GetBool(args, argc, 5), &m);
    CollisionList_ToDSList(result, m, list, Arg_GetBool(args, argc, 7), x, y);
}

QV_BUILTIN(F_InstancePlaceList) {
    int list;
    if (!ListArgument(args, argc, 3, &list)) return;
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1);
    InstanceMatches m;
    // The calling instance is tried at x, y, and the same point serves as the reference for the
    // ordering.
    Command_InstancePlace(Builtin_SelfInstance(self), x, y, Arg_GetInt32(args, argc, 2), &m);
    CollisionList_ToDSList(result, m, list, Arg_GetBool(args, argc, 4), x, y);
}

QV_BUILTIN(F_InstancePositionList) {
    int list;
    if (!ListArgument(args, argc, 3, &list)) return;
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1);
    InstanceMatches m;
    // No calling instance is passed: this search depends on the point and the target alone.
    Command_InstancePosition(x, y, Arg_GetInt32(args, argc, 2), &m);
    CollisionList_ToDSList(result, m, list, Arg_GetBool(args, argc, 4), x, y);
}

// ---- position_meeting ------------------------------------------------------------------------------------------

struct PointHit {
    // Filled in after self and other have been replaced by ids, because the callback has no caller
    // to resolve them against.
    int target;
    float x, y;
    bool hit = false;
};

// Passes over instances that are not live, not game instances, or not the target; stops at the first one whose
// shape contains the point.
bool PositionMeeting_TestHit(CInstance* inst, void* context) {
    // A visitor for the tree search: returning true asks for the next candidate, false ends the
    // search.
    auto* q = static_cast<PointHit*>(context);
    if (!inst || !IsLive(inst) || inst->m_kind != OBJECT_KIND_INSTANCE) return true;
    // From 100000 up the target is compared as an id, below that as an object whose descendants
    // also match.
    if (q->target >= FIRST_INSTANCE_ID ? inst->id != q->target : !IsOfObject(inst, q->target)) return true;
    // The tree preselects by rectangle; this is the test of the shape itself. It comes last so
    // that it runs just for instances that already match the target.
    if (!inst->CollisionPoint(q->x, q->y, true)) return true;
    q->hit = true;
    return false;
}

QV_BUILTIN(F_PositionMeetingTree) {
    RValue_Free(&result);
    // Set before anything can return, so a missing room, a missing tree or an unknown route all
    // answer false.
    result = RValue_MakeBool(false);
    int target = Arg_GetInt32(args, argc, 2);
    // Self and other become ids here, since both the tree registration and the callback work on a
    // concrete target. Without such an instance the target stays -1 or -2.
    if (target == SELECTOR_SELF && Builtin_SelfInstance(self))
        target = Builtin_SelfInstance(self)->id;
    else if (target == SELECTOR_OTHER && Builtin_SelfInstance(other))
        target = Builtin_SelfInstance(other)->id;
    if (!Run_Room) return;
    // The return value picks the way to answer: 2 means the plain command does the test, 1 means
    // the tree can be searched, and anything else meets nothing.
    const int route = CollisionTree_AddObject(target);
    if (route == 2) {
        result =
            RValue_MakeBool(Command_PositionMeeting(Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1), target));
        return;
    }
    InstanceTree* tree = CollisionTree_Get();
    if (route != 1 || !tree) return;
    // The refresh has to stand between registering the target and searching, so that the search
    // works on the tree's current contents.
    CollisionTree_Refresh();
    // The tree works on integer coordinates, so this route tests a whole-numbered point, while the
    // plain command above receives the fractions.
    const int x = Arg_GetInt32(args, argc, 0), y = Arg_GetInt32(args, argc, 1);
    PointHit q{target, float(x), float(y)};
    // The query rectangle has both corners on the same point.
    tree->Search(RTreeRect{x, y, x, y}, PositionMeeting_TestHit, &q);
    result = RValue_MakeBool(q.hit);
}

// place_meeting: -1 and -2 name self's and other's ids when present; noone meets nothing. The answer is the real 1
// or 0.
QV_BUILTIN(F_PlaceMeetingSelector) {
    const float x = Arg_GetFloat(args, argc, 0), y = Arg_GetFloat(args, argc, 1);
    int target = Arg_GetInt32(args, argc, 2);
    RValue_Free(&result);
    result = RValue_MakeReal(0);
    if (target == -4) return;
    if (target == SELECTOR_SELF && Builtin_SelfInstance(self))
        target = Builtin_SelfInstance(self)->id;
    else if (target == SELECTOR_OTHER && Builtin_SelfInstance(other))
        target = Builtin_SelfInstance(other)->id;
    result = RValue_MakeReal(Command_PlaceMeeting(Builtin_SelfInstance(self), x, y, target) ? 1 : 0);
}

// ---- activation -------------------------------------------------------------------------------------------------

QV_BUILTIN(F_InstanceDeactivateAll) {
    const bool notme = Arg_GetBool(args, argc, 0);
    // The vector is complete before the first change, so setting activations cannot disturb the
    // walk.
    for (CInstance* inst : ActiveInstances(NoStep)) Instance_SetActivation(inst, true);
    CInstance* me = Builtin_SelfInstance(self);
    // The caller is not left out of the loop but switched back on afterwards. It may therefore
    // pass through the change queue twice, and it ends up active even if it was inactive before
    // the call.
    if (me && notme && !(me->flags & INSTANCE_DESTROYED)) Instance_SetActivation(me, false);
}

QV_BUILTIN(F_InstanceDeactivateObject) {
    const int target = Arg_GetInt32(args, argc, 0);
    // The instances are remembered during the walk and queued after it. This way the change queue
    // does not grow while the iterator is still going over its scope.
    std::vector<CInstance*> changed;
    changed.reserve(32);
    WithIterator it;
    WithIterator_Init(&it, target, Builtin_SelfInstance(self), Builtin_SelfInstance(other), false);
    for (CInstance* inst = WithIterator_Current(&it); inst; inst = WithIterator_Current(&it)) {
        // The iterator moves on before the current instance is changed, so its next step does not
        // start from an instance that was just deactivated.
        WithIterator_Advance(&it);
        // Instances that are already deactivated or destroyed are not queued again.
        if (!IsLive(inst)) continue;
        changed.push_back(inst);
        inst->SetDeactivated(true);
    }
    for (CInstance* inst : changed) Run_ActivatedList.Append(inst);
}

QV_BUILTIN(F_InstanceDeactivateRegion) {
    const ActivationRegion region = ReadRegion(args, argc);
    const bool notme = Arg_GetBool(args, argc, 5);
    ActiveInstances([&region](CInstance* inst) {
        if (!IsLive(inst)) return;
        // The stored box can lag behind the position, so it is brought up to date before it is
        // compared.
        inst->RefreshBoundingBox();
        // One comparison serves both modes. With inside true an instance is deactivated when its
        // box is not outside (false != true); with inside false, when it is outside (true !=
        // false).
        if (region.BoxOutside(inst->bbox) != region.inside) Instance_SetActivation(inst, true);
    });
    CInstance* me = Builtin_SelfInstance(self);
    // The caller is queued a second time only if the loop really switched it off, unlike in
    // instance_deactivate_all.
    if (me && notme && !(me->flags & INSTANCE_DESTROYED) && (me->flags & INSTANCE_DEACTIVATED))
        Instance_SetActivation(me, false);
}

QV_BUILTIN(F_InstanceActivateAll) {
    for (CInstance* inst : DeactivatedInstances(NoStep)) Instance_SetActivation(inst, false);
}

QV_BUILTIN(F_InstanceActivateObject) {
    Instance_ActivateObject(Builtin_SelfInstance(self), Builtin_SelfInstance(other), Arg_GetInt32(args, argc, 0));
}

QV_BUILTIN(F_InstanceActivateRegion) {
    const ActivationRegion region = ReadRegion(args, argc);
    // The work is done in the step and the returned vector is dropped. The steps start after both
    // lists have been gathered, so reactivating here does not affect the walk.
    DeactivatedInstances([&region](CInstance* inst) {
        bool outside;
        WorldSprite sprite;
        // An instance with a collision sprite is judged by its box, one without by its position.
        if (inst->GetCollisionSprite(&sprite)) {
            inst->RefreshBoundingBox();
            outside = region.BoxOutside(inst->bbox);
        } else {
            outside = region.PointOutside(inst->x, inst->y);
        }
        // The condition is the reverse of the deactivating form because it skips instead of
        // acting: equal values mean the instance lies on the wrong side. The second half passes
        // over one whose state has changed since it was gathered.
        if (outside == region.inside || !IsDeactivatedAlive(inst)) return;
        Instance_SetActivation(inst, false);
    });
}

// ---- distances and snapping -------------------------------------------------------------------------------------

QV_BUILTIN(F_PlaceSnapped) {
    const double hsnap = Arg_GetReal(args, argc, 0);
    const double vsnap = Arg_GetReal(args, argc, 1);
    result = RValue_MakeReal(0);
    CInstance* me = Builtin_SelfInstance(self);
    if (!me) return;
    auto onGrid = [](double v, double snap) {
        // A snap of zero or less leaves that axis unrestricted.
        if (snap <= 0) return true;
        // Compares with the nearest multiple, so small errors on either side pass. With a snap of
        // 32, 63.9995 is 0.0005 away from 64 and counts as on the grid; 40 is 8 away from 32 and
        // does not.
        const double r = std::nearbyint(v / snap);
        return std::fabs(v - r * snap) < 0.001;
    };
    if (!onGrid(me->x, hsnap) || !onGrid(me->y, vsnap)) return;
    result = RValue_MakeReal(1);
}

QV_BUILTIN(F_DistanceToPoint) {
    const double x = Arg_GetReal(args, argc, 0);
    const double y = Arg_GetReal(args, argc, 1);
    CInstance* me = Builtin_SelfInstance(self);
    if (!me) {
        result = RValue_MakeReal(0);
        return;
    }
    me->RefreshBoundingBox();
    const IBox& b = me->bbox;
    // Each axis gives the gap to the nearer edge, or 0 while the point lies within the box's span;
    // the sign vanishes in the square. For a box from 10 to 20 on both axes, the point 23, 24 has
    // gaps of 3 and 4 and a distance of 5. A point inside the box gives 0.
    const double dx = x < b.left ? x - b.left : x > b.right ? x - b.right : 0;
    const double dy = y < b.top ? y - b.top : y > b.bottom ? y - b.bottom : 0;
    result = RValue_MakeReal(std::sqrt(dx * dx + dy * dy));
}

// The distance between two instances' bounding boxes; 1000000 for a missing or dead one.
float Instance_BoxDistance(CInstance* a, CInstance* b) {
    // The same instance twice also gives the large value, so an instance does not become its own
    // nearest one.
    if (!a || !b || a == b || !IsLive(b)) return 1000000.0f;
    a->RefreshBoundingBox();
    b->RefreshBoundingBox();
    const IBox& s = a->bbox;
    const IBox& o = b->bbox;
    // Zero when the spans overlap or touch, otherwise the gap between the facing edges: left 100
    // against right 90 gives -10. The operands are widened before the subtraction, because boxes
    // far apart could exceed 32 bits.
    const int64_t gx = o.right < s.left ? int64_t(o.right) - s.left : s.right < o.left ? int64_t(o.left) - s.right : 0;
    const int64_t gy = o.bottom < s.top ? int64_t(o.bottom) - s.top : s.bottom < o.top ? int64_t(o.top) - s.bottom : 0;
    return std::sqrt(float(gx * gx + gy * gy));
}

QV_BUILTIN(F_DistanceToObject) {
    const int target = Arg_GetInt32(args, argc, 0);
    result = RValue_MakeReal(1000000);
    CInstance* me = Builtin_SelfInstance(self);
    // Starts at the value Instance_BoxDistance gives for no distance, so an empty scope or a
    // missing caller answers 1000000.
    float best = 1000000.0f;
    WithIterator it;
    WithIterator_Init(&it, target, me, Builtin_SelfInstance(other), false);
    for (CInstance* inst = WithIterator_Current(&it); inst; inst = WithIterator_Current(&it)) {
        WithIterator_Advance(&it);
        if (inst == me || !IsLive(inst)) continue;
        const float d = Instance_BoxDistance(me, inst);
        if (d < best) best = d;
    }
    result = RValue_MakeReal(best);
}

// ---- geometry ---------------------------------------------------------------------------------------------------

QV_BUILTIN(F_PointInRectangle) {
    const float px = Arg_GetFloat(args, argc, 0), py = Arg_GetFloat(args, argc, 1);
    const float x1 = Arg_GetFloat(args, argc, 2), y1 = Arg_GetFloat(args, argc, 3);
    const float x2 = Arg_GetFloat(args, argc, 4), y2 = Arg_GetFloat(args, argc, 5);
    // All four edges count as inside. The corners are taken as given and not sorted: with x1
    // greater than x2 no point passes.
    result = RValue_MakeReal(x1 <= px && px <= x2 && y1 <= py && py <= y2 ? 1 : 0);
}

QV_BUILTIN(F_PointInCircle) {
    const float px = Arg_GetFloat(args, argc, 0), py = Arg_GetFloat(args, argc, 1);
    const float cx = Arg_GetFloat(args, argc, 2), cy = Arg_GetFloat(args, argc, 3);
    const float r = Arg_GetFloat(args, argc, 4);
    const float dx = px - cx, dy = py - cy;
    // The rim belongs to the circle: an offset of 3, 4 with radius 5 answers 1. With a negative
    // radius nothing is inside, since the root is not below zero.
    result = RValue_MakeReal(std::sqrt(dx * dx + dy * dy) <= r ? 1 : 0);
}

QV_BUILTIN(F_PointInTriangle) {
    float v[8];
    // The point comes first, then the three corners as x, y pairs.
    for (int i = 0; i < 8; ++i) v[i] = Arg_GetFloat(args, argc, i);
    result = RValue_MakeReal(Geom_PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1 : 0);
}

QV_BUILTIN(F_RectangleInRectangle) {
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = Arg_GetFloat(args, argc, i);
    // The first four values are the rectangle being asked about, the last four the one it is
    // compared with. The answer is not symmetric, so the order matters.
    result = RValue_MakeReal(Geom_RectangleInRectangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

QV_BUILTIN(F_RectangleInCircle) {
    float v[7];
    for (int i = 0; i < 7; ++i) v[i] = Arg_GetFloat(args, argc, i);
    // Rectangle corners first, then centre and radius; the answer uses the same 0, 1 and 2 as the
    // other rectangle tests.
    result = RValue_MakeReal(Geom_RectangleInCircle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
}

QV_BUILTIN(F_RectangleInTriangle) {
    float v[10];
    for (int i = 0; i < 10; ++i) v[i] = Arg_GetFloat(args, argc, i);
    result = RValue_MakeReal(Geom_RectangleInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
}

// ---- rooms, sleep, transitions ----------------------------------------------------------------------------------

QV_BUILTIN(F_RoomNext) {
    const int room = Arg_GetInt32(args, argc, 0);
    // Unknown rooms and the last room are answered before Room_Next is asked, so it is called just
    // for an existing room that is not the last.
    result = RValue_MakeReal(!Room_Exists(room) || room == Room_Last() ? -1 : Room_Next(room));
}

QV_BUILTIN(F_RoomPrevious) {
    const int room = Arg_GetInt32(args, argc, 0);
    result = RValue_MakeReal(!Room_Exists(room) || room == Room_First() ? -1 : Room_Previous(room));
}

// Three seconds in microseconds, the longest pause a single call can make.
constexpr double SLEEP_LIMIT_US = 3000000.0;

QV_BUILTIN(F_Sleep) {
    // The script gives milliseconds: 5 becomes 5000 microseconds.
    const double us = Arg_GetReal(args, argc, 0) * 1000.0;
    if (!(us >= 1.0)) return; // also NaN
    // Limited while still a double. Casting a huge or infinite value to an integer first would be
    // undefined.
    Timing_Sleep(static_cast<int64_t>(us > SLEEP_LIMIT_US ? SLEEP_LIMIT_US : us));
}

// Serves both retired transition names and ignores their arguments.
QV_BUILTIN(F_TransitionRetired) { result = RValue_MakeReal(-1); }

QV_BUILTIN(F_SchedulerResolutionSet) { Platform_SetTimerResolution(Arg_GetInt32(args, argc, 0)); }
QV_BUILTIN(F_SchedulerResolutionGet) { result = RValue_MakeReal(Platform_GetTimerPeriod()); }

// ---- motion of the calling instance -----------------------------------------------------------------------------

QV_BUILTIN(F_MotionSet) {
    const float direction = Arg_GetFloat(args, argc, 0), speed = Arg_GetFloat(args, argc, 1);
    if (CInstance* me = Builtin_SelfInstance(self)) {
        me->SetDirection(direction);
        me->SetSpeed(speed);
    }
}

QV_BUILTIN(F_MotionAdd) {
    const float direction = Arg_GetFloat(args, argc, 0), speed = Arg_GetFloat(args, argc, 1);
    if (CInstance* me = Builtin_SelfInstance(self)) me->AddMotion(direction, speed);
}

QV_BUILTIN(F_MoveWrap) {
    const bool hor = Arg_GetBool(args, argc, 0), vert = Arg_GetBool(args, argc, 1);
    const float m = Arg_GetFloat(args, argc, 2);
    CInstance* me = Builtin_SelfInstance(self);
    if (!Run_Room || !me) return;
    const float w = float(Run_Room->width), h = float(Run_Room->height);
    if (hor) {
        // An instance has to pass the margin before it wraps, and it reappears within the margin
        // on the far side. With width 640 and margin 16, x = -20 goes to 640 - 20 + 32 = 652, and
        // x = 660 goes to 660 - 640 - 32 = -12. The strict comparisons leave an instance exactly
        // on the margin alone, and 652 does not pass the next test, so it is not sent back.
        if (me->x < -m) me->SetPosition(w + me->x + 2 * m, me->y);
        if (me->x > w + m) me->SetPosition(me->x - w - 2 * m, me->y);
    }
    if (vert) {
        // Reads x again from the instance, so a horizontal wrap made just before is kept.
        if (me->y < -m) me->SetPosition(me->x, h + me->y + 2 * m);
        if (me->y > h + m) me->SetPosition(me->x, me->y - h - 2 * m);
    }
}

// A random value from lo up to (not including) hi; the lower bound for an empty range, which draws nothing.
int RandomInRange(int lo, int hi) {
    const int span = hi - lo;
    if (span == 0) return lo;
    return lo + static_cast<int>(Random_NextMod(span));
}

// The nearest integer (ties to even), held within half the 32-bit range so that spans between two such values
// cannot overflow; NaN gives 0.
int NearestInt(double v) {
    constexpr double LIMIT = 1073741823.0;
    // NaN has to be caught before the clamp, which would let it through to an undefined cast.
    if (!(v == v)) return 0;
    return static_cast<int>(std::nearbyint(std::clamp(v, -LIMIT, LIMIT)));
}

QV_BUILTIN(F_MoveRandom) {
    const int hsnap = Arg_GetInt32(args, argc, 0), vsnap = Arg_GetInt32(args, argc, 1);
    CInstance* me = Builtin_SelfInstance(self);
    if (!Run_Room || !me) return;
    const int w = Run_Room->width, h = Run_Room->height;
    // Without a collision sprite the position itself may fall anywhere in the room.
    int xmin = 0, xmax = w, ymin = 0, ymax = h;
    WorldSprite sprite;
    if (me->GetCollisionSprite(&sprite)) {
        me->RefreshBoundingBox();
        // The limits are shifted by the distances from the position to the edges of the box, so
        // that the whole box stays in the room. With x = 100, a box from 84 to 115 and a room
        // width of 640, xmin is 16 and xmax is 640 + 100 - 115 = 625; the upper limit itself is
        // not drawn.
        xmin = NearestInt(double(me->x) - me->bbox.left);
        xmax = NearestInt(double(w) + me->x - me->bbox.right);
        ymin = NearestInt(double(me->y) - me->bbox.top);
        ymax = NearestInt(double(h) + me->y - me->bbox.bottom);
    }
    // The number of tries is bounded because a crowded room may have no free place. After 100
    // failures the instance stays where it was.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int nx = RandomInRange(xmin, xmax);
        // Snaps down to the grid: with a snap of 16, 37 becomes 32. The floor of the double
        // quotient also sends negative values down, -5 to -16, where integer division would give
        // 0.
        if (hsnap > 0) nx = hsnap * static_cast<int>(std::floor(double(nx) / hsnap));
        int ny = RandomInRange(ymin, ymax);
        if (vsnap > 0) ny = vsnap * static_cast<int>(std::floor(double(ny) / vsnap));
        // The place is tested before the instance is moved, so a failed try has no effect on it.
        if (Command_PlaceFree(me, float(nx), float(ny))) {
            me->SetPosition(float(nx), float(ny));
            return;
        }
    }
}

QV_BUILTIN(F_PathStart) {
    const int path = Arg_GetInt32(args, argc, 0);
    const float speed = Arg_GetFloat(args, argc, 1);
    const int endAction = Arg_GetInt32(args, argc, 2);
    const bool absolute = Arg_GetBool(args, argc, 3);
    // The script's flag says absolute and StartPath receives its opposite.
    if (CInstance* me = Builtin_SelfInstance(self)) me->StartPath(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

QV_BUILTIN(F_PathEnd) {
    // Ending a path is a start with path -1 and speed 0, so both go through the same method.
    if (CInstance* me = Builtin_SelfInstance(self)) me->StartPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}

void AddIfAbsent(const char* name, TRoutine routine, int argc) {
    // A negative index means the name is still unknown. A name registered earlier keeps its
    // routine, which makes the order of the registration calls significant.
    if (Function_FindBuiltin(name) < 0) Function_Add(name, routine, argc, false);
}

} // namespace

// ---- shared pieces ----------------------------------------------------------------------------------------------

void Game_DestroyInstances(CInstance* self, CInstance* other, int target, bool executeEvent) {
    // Gathered first: the events run below may create and destroy instances of the scope.
    std::vector<CInstance*> victims;
    WithIterator it;
    WithIterator_Init(&it, target, self, other, false);
    for (CInstance* inst = WithIterator_Current(&it); inst; inst = WithIterator_Current(&it)) {
        WithIterator_Advance(&it);
        // Deactivated instances of the scope are not gathered and survive the call.
        if (IsLive(inst)) victims.push_back(inst);
    }
    // The loop holds plain pointers and reads the flags of instances that may have been destroyed
    // meanwhile. It relies on their memory staying valid until the loop is done.
    for (CInstance* inst : victims) {
        if (!IsLive(inst)) continue; // destroyed or deactivated by an earlier victim's event
        if (executeEvent) {
            Command_Destroy(inst);
            continue;
        }
        // Without the destroy event the clean-up event still runs, and it runs before the flag is
        // set, so its code sees an instance that is not yet destroyed.
        Event_PerformInstance(inst, inst, EVENT_CLEANUP, 0);
        inst->flags |= INSTANCE_DESTROYED;
        // Announced after the flag is set, since anything rebuilt from the targets must already
        // see the instance as gone.
        VM_TargetsChanged();
        Run_DestroyedCount++;
        // Marks the list that needs an update: 1 for the deactivated one, 0 for the active one.
        // The flag is read after the clean-up event, which may have changed it.
        Run_InstanceListsChanged[(inst->flags & INSTANCE_DEACTIVATED) ? 1 : 0] = 1;
    }
}

// Hands out the selector forms directly, whichever routine is registered under the name; null for
// names that have none here. The names repeat those in InitGameFunctions, so a new selector form
// belongs in both places.
TRoutine Game_SelectorRoutine(const char* name) {
    const std::string n = name;
    if (n == "instance_destroy") return F_InstanceDestroyAll;
    if (n == "instance_exists") return F_InstanceExistsScope;
    if (n == "instance_number") return F_InstanceNumberScope;
    if (n == "instance_create_depth") return F_InstanceCreateAtDepth;
    if (n == "instance_create_layer") return F_InstanceCreateOnLayer;
    if (n == "position_meeting") return F_PositionMeetingTree;
    if (n == "place_meeting") return F_PlaceMeetingSelector;
    return nullptr;
}

// Sets the flag and queues the instance, but does not move it between the room's lists. Both
// directions use the same queue, whose count tells ActiveInstances and DeactivatedInstances to
// look at the other list as well. Null is ignored; an instance already in the wanted state is
// queued all the same.
void Instance_SetActivation(CInstance* inst, bool deactivate) {
    if (!inst) return;
    Run_ActivatedList.Append(inst);
    inst->SetDeactivated(deactivate);
}

void Instance_ActivateObject(CInstance* self, CInstance* other, int target) {
    if (target == SELECTOR_SELF || target == SELECTOR_OTHER) {
        CInstance* inst = target == SELECTOR_SELF ? self : other;
        // Unlike the id and object cases, this does not ask whether the instance is deactivated;
        // an active one is simply queued again.
        if (inst && !(inst->flags & INSTANCE_DESTROYED)) Instance_SetActivation(inst, false);
        return;
    }
    if (target >= FIRST_INSTANCE_ID) {
        CInstance* inst = Instance_FindById(target);
        // An id that names no instance, or one that is active or destroyed, changes nothing.
        if (inst && IsDeactivatedAlive(inst)) Instance_SetActivation(inst, false);
        return;
    }
    // The remaining negative targets, noone among them, would otherwise reach the object test
    // below.
    if (target != SELECTOR_ALL && target < 0) return;
    // The vector is complete before the first reactivation, so the queue can grow during the loop.
    for (CInstance* inst : DeactivatedInstances(NoStep))
        if (target == SELECTOR_ALL || IsOfObject(inst, target)) Instance_SetActivation(inst, false);
}

// Writes the point as corner 1 plus w times the edge to corner 2 plus u times the edge to corner
// 3, solved from dot products. For corners 0,0 and 10,0 and 0,10 the point 2,3 gives w = 0.2 and u
// = 0.3 and lies inside. The direction in which the corners run does not matter.
bool Geom_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float e0x = x2 - x1, e0y = y2 - y1;
    const float e1x = x3 - x1, e1y = y3 - y1;
    const float dx = px - x1, dy = py - y1;
    const float d00 = e0x * e0x + e0y * e0y;
    const float d01 = e0x * e1x + e0y * e1y;
    const float d11 = e1x * e1x + e1y * e1y;
    const float d02 = e0x * dx + e0y * dy;
    const float d12 = e1x * dx + e1y * dy;
    const float den = d00 * d11 - d01 * d01;
    // Zero when the corners lie on one line or coincide; not finite when the products overflow or
    // an input is NaN. Neither has an inside, and the division below would be meaningless.
    if (den == 0.0f || !std::isfinite(den)) return false;
    const float inv = 1.0f / den;
    const float u = (d00 * d12 - d02 * d01) * inv;
    const float w = (d02 * d11 - d12 * d01) * inv;
    // The two edges that meet in corner 1 belong to the triangle, the opposite edge does not: in
    // the example above 5,5 gives 0.5 + 0.5 = 1 and is outside. Neighbouring code that counts
    // corners inherits this rule.
    return u >= 0.0f && w >= 0.0f && u + w < 1.0f;
}

int Geom_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2) {
    // Sorting lets the caller name either pair of opposite corners, in any order.
    if (sx1 > sx2) std::swap(sx1, sx2);
    if (sy1 > sy2) std::swap(sy1, sy2);
    if (dx1 > dx2) std::swap(dx1, dx2);
    if (dy1 > dy2) std::swap(dy1, dy2);
    // Tested before the overlap, which a contained rectangle would pass too. Containment goes one
    // way: 5,5,10,10 in 0,0,20,20 gives 1, but with the two exchanged the answer is 2.
    if (sx1 >= dx1 && sx2 <= dx2 && sy1 >= dy1 && sy2 <= dy2) return 1;
    // Closed rectangles: sharing an edge or a corner is an overlap.
    if (sx1 <= dx2 && dx1 <= sx2 && sy1 <= dy2 && dy1 <= sy2) return 2;
    return 0;
}

int Geom_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius) {
    const float r2 = radius * radius;
    // The point of the rectangle nearest to the centre, found by clamping the centre to the sides.
    // The clamp expects sx1 <= sx2 and sy1 <= sy2, as the corners are not sorted here.
    const float nx = std::fmin(sx2, std::fmax(sx1, cx));
    const float ny = std::fmin(sy2, std::fmax(sy1, cy));
    auto d2 = [cx, cy](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    // If even the nearest point is too far away, nothing touches. For 0,0,10,10 and a circle at
    // 13,14 with radius 5 the nearest point is 10,10 and its squared distance 25 equals 25, so
    // touching counts and the answer is 2.
    if (d2(nx, ny) > r2) return 0;
    // A circle is convex, so four corners inside mean that the whole rectangle is inside.
    if (d2(sx1, sy1) <= r2 && d2(sx2, sy1) <= r2 && d2(sx2, sy2) <= r2 && d2(sx1, sy2) <= r2) return 1;
    return 2;
}

namespace {
// Finds the interval a polygon covers along an axis, from the dot products of its corners. The
// axis need not have length 1, because intervals are compared just with others on the same axis.
// At least one point is required.
void ProjectPolygon(float ax, float ay, const float* xs, const float* ys, int n, float* lo, float* hi) {
    *lo = *hi = xs[0] * ax + ys[0] * ay;
    for (int i = 1; i < n; ++i) {
        const float d = xs[i] * ax + ys[i] * ay;
        if (d < *lo) *lo = d;
        if (d > *hi) *hi = d;
    }
}
} // namespace

int Geom_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                             float x3, float y3) {
    const float rx[4] = {sx1, sx2, sx2, sx1};
    const float ry[4] = {sy1, sy1, sy2, sy2};
    int inside = 0;
    // The corners are judged by the edge rule of Geom_PointInTriangle, so a corner on the edge
    // opposite to x1, y1 is not counted as inside.
    for (int i = 0; i < 4; ++i) inside += Geom_PointInTriangle(rx[i], ry[i], x1, y1, x2, y2, x3, y3) ? 1 : 0;
    if (inside == 4) return 1;
    // Some corners in and some out settle an overlap. With none inside the shapes can still cross,
    // or the triangle can lie within the rectangle, so the axes below decide.
    if (inside > 0) return 2;
    const float tx[3] = {x1, x2, x3};
    const float ty[3] = {y1, y2, y3};
    // The directions that can separate the two shapes: the two for the rectangle's sides and one
    // perpendicular to each edge of the triangle, where an edge dx, dy gives -dy, dx.
    const float axes[5][2] = {{0, 1}, {1, 0}, {-(y2 - y1), x2 - x1}, {-(y3 - y2), x3 - x2}, {-(y1 - y3), x1 - x3}};
    for (const auto& a : axes) {
        float tlo, thi, rlo, rhi;
        ProjectPolygon(a[0], a[1], tx, ty, 3, &tlo, &thi);
        ProjectPolygon(a[0], a[1], rx, ry, 4, &rlo, &rhi);
        if (tlo >= rhi || rlo >= thi) return 0; // touching counts as apart
    }
    // Two convex shapes that no axis separates must overlap. A triangle lying wholly within the
    // rectangle ends here, with 2.
    return 2;
}

void InitGameFunctions() {
    // The only forms of these names: they follow the selector rules of the family (object scopes, self and other,
    // the event flag of instance_destroy).
    AddIfAbsent("instance_create_depth", F_InstanceCreateAtDepth, 4);
    AddIfAbsent("instance_create_layer", F_InstanceCreateOnLayer, 4);
    // The count -1 stands for a variable number of arguments, since the routine accepts none, one
    // or two.
    AddIfAbsent("instance_destroy", F_InstanceDestroyAll, -1);
    AddIfAbsent("instance_exists", F_InstanceExistsScope, 1);
    AddIfAbsent("position_meeting", F_PositionMeetingTree, 3);
    AddIfAbsent("place_meeting", F_PlaceMeetingSelector, 3);
    AddIfAbsent("instance_number", F_InstanceNumberScope, 1);
    AddIfAbsent("instance_copy", F_InstanceCopy, 1);
    AddIfAbsent("instance_find", F_InstanceFind, 2);
    AddIfAbsent("instance_id_get", F_InstanceIdGet, 1);
    AddIfAbsent("instance_deactivate_all", F_InstanceDeactivateAll, 1);
    AddIfAbsent("instance_deactivate_object", F_InstanceDeactivateObject, 1);
    // One argument more than the activating form, for notme.
    AddIfAbsent("instance_deactivate_region", F_InstanceDeactivateRegion, 6);
    AddIfAbsent("instance_activate_all", F_InstanceActivateAll, 0);
    AddIfAbsent("instance_activate_object", F_InstanceActivateObject, 1);
    AddIfAbsent("instance_activate_region", F_InstanceActivateRegion, 5);
    // The counts of the list forms include the list and the ordered flag at the end and have to
    // match the indices their routines read, here 0 to 6.
    AddIfAbsent("collision_point_list", F_CollisionPointList, 7);
    AddIfAbsent("collision_rectangle_list", F_CollisionRectangleList, 9);
    AddIfAbsent("collision_circle_list", F_CollisionCircleList, 8);
    AddIfAbsent("collision_ellipse_list", F_CollisionEllipseList, 9);
    AddIfAbsent("collision_line_list", F_CollisionLineList, 9);
    AddIfAbsent("instance_place_list", F_InstancePlaceList, 5);
    AddIfAbsent("instance_position_list", F_InstancePositionList, 5);
    AddIfAbsent("place_snapped", F_PlaceSnapped, 2);
    AddIfAbsent("distance_to_point", F_DistanceToPoint, 2);
    AddIfAbsent("distance_to_object", F_DistanceToObject, 1);
    AddIfAbsent("point_in_rectangle", F_PointInRectangle, 6);
    AddIfAbsent("point_in_circle", F_PointInCircle, 5);
    AddIfAbsent("point_in_triangle", F_PointInTriangle, 8);
    AddIfAbsent("rectangle_in_rectangle", F_RectangleInRectangle, 8);
    AddIfAbsent("rectangle_in_circle", F_RectangleInCircle, 7);
    AddIfAbsent("rectangle_in_triangle", F_RectangleInTriangle, 10);
    AddIfAbsent("room_next", F_RoomNext, 1);
    AddIfAbsent("room_previous", F_RoomPrevious, 1);
    AddIfAbsent("scheduler_resolution_set", F_SchedulerResolutionSet, 1);
    AddIfAbsent("scheduler_resolution_get", F_SchedulerResolutionGet, 0);
    AddIfAbsent("sleep", F_Sleep, 1);
    AddIfAbsent("transition_define", F_TransitionRetired, 2);
    AddIfAbsent("transition_exists", F_TransitionRetired, 1);
    AddIfAbsent("motion_set", F_MotionSet, 2);
    AddIfAbsent("motion_add", F_MotionAdd, 2);
    AddIfAbsent("move_wrap", F_MoveWrap, 3);
    AddIfAbsent("move_random", F_MoveRandom, 2);
    AddIfAbsent("path_start", F_PathStart, 4);
    AddIfAbsent("path_end", F_PathEnd, 0);
    MotionPlanning_RegisterFunctions();
}
