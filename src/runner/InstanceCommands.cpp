// InstanceCommands.cpp: creating, changing and destroying instances, the collision and placement queries (through
// the collision tree where it pays), the motion commands and the per-frame collision events.
#include "runner/InstanceCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/Console.h"
#include "foundation/IntRange.h"
#include "runner/PerformEvent.h"
#include "value/Error.h"
#include "vm/VM.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/InstanceSets.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

// Set before the destroy event runs, while INSTANCE_DESTROYED is set only after the clean-up
// event. Between the two the instance still counts as usable, but a second destroy request is
// ignored.
constexpr uint32_t INSTANCE_BEING_DESTROYED = 0x80;
constexpr int TARGET_ALL = -3;
// Targets from this number up are instance ids; smaller ones are object indices, apart from
// TARGET_ALL.
constexpr int FIRST_INSTANCE_ID = 100000;

// Accepts null. An instance whose destroy event is still running passes, since only the final
// destroyed flag is tested here.
bool Usable(const CInstance* inst) { return inst && !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

// The created flag is set last, so code run by either event still sees the instance without it.
void CreateEvents(CInstance* inst) {
    Event_PerformInstance(inst, inst, EVENT_PRECREATE, 0);
    Event_PerformInstance(inst, inst, EVENT_CREATE, 0);
    inst->flags |= INSTANCE_CREATED;
}

// The object number is appended to the message. Callers must stop on false, because the error call
// returns here.
bool CheckObject(int object, const char* message) {
    if (Object_Exists(object)) return true;
    Runtime_Error("%s%d", message, object);
    return false;
}

// Calls fn for every usable instance the target names, in its order (the room's list, or the object's
// all-instances list); fn returns false to stop.
template <class F>
void WalkTarget(int target, F&& fn) {
    // Both list walks read the next link before calling fn, so the step onward does not depend on
    // what fn does to the current instance.
    if (target == TARGET_ALL) {
        for (CInstance* inst = Run_Room ? Run_Room->active.head : nullptr; inst;) {
            CInstance* next = inst->roomNext;
            if (Usable(inst) && !fn(inst)) return;
            inst = next;
        }
        return;
    }
    // An id names one instance at most, so there is nothing to stop and fn's result is ignored.
    if (target >= FIRST_INSTANCE_ID) {
        CInstance* inst = Instance_FindById(target);
        if (Usable(inst)) fn(inst);
        return;
    }
    CObjectDef* obj = Object_Get(target);
    if (!obj) return;
    for (ObjectInstanceNode* n = obj->allInstances.first; n;) {
        ObjectInstanceNode* next = n->next;
        if (Usable(n->instance) && !fn(n->instance)) return;
        n = next;
    }
}

// The same choice as WalkTarget makes, asked of a single candidate: an object index accepts
// instances of that object and of its descendants. The tree needs this because it returns whatever
// lies in the rectangle.
bool TargetNames(const CInstance* inst, int target) {
    if (target == TARGET_ALL) return true;
    if (target >= FIRST_INSTANCE_ID) return inst->id == target;
    return inst->object_index == target || Object_IsDescendantOf(inst->object, target);
}

// The shared shape of a query: candidates from the target (walked) or from the tree, each tested; the first match
// is the result, or every match goes to the list.
struct QueryState {
    // May be null when notme is false, as in Command_InstancePosition.
    CInstance* self;
    int target;
    bool notme;
    InstanceMatches* list;
    CInstance* found = nullptr;
};

// Returns true to continue and false to stop. Only a query without a list stops early; with a list
// each match is appended and the search runs to its end.
template <class Test>
bool Consider(QueryState& q, CInstance* cand, Test& test) {
    if (q.notme && cand == q.self) return true;
    if (!test(cand)) return true;
    if (q.list) {
        q.list->push_back(cand);
        return true;
    }
    q.found = cand;
    return false;
}

template <class Test>
CInstance* WalkQuery(QueryState& q, Test test) {
    WalkTarget(q.target, [&](CInstance* cand) { return Consider(q, cand, test); });
    // A list query returns null even when it found something, so its callers must look at the
    // list.
    return q.list ? nullptr : q.found;
}

// The tree takes a plain function and a context pointer, so the query and its test travel through
// ctx. Both live on the stack of TreeQueryRun and are valid only while the search runs.
template <class Test>
struct TreeQuery {
    QueryState* q;
    Test* test;
    static bool Visit(CInstance* cand, void* ctx) {
        auto* t = static_cast<TreeQuery*>(ctx);
        if (!Usable(cand) || cand->m_kind != OBJECT_KIND_INSTANCE || !TargetNames(cand, t->q->target)) return true;
        return Consider(*t->q, cand, *t->test);
    }
    static bool VisitLine(CInstance* cand, void* ctx, const RTreeRect&, const RTreeLine&) { return Visit(cand, ctx); }
};

// Queries that go through the tree: `what` names the query in the stray-target message.
template <class Test>
CInstance* TreeQueryRun(QueryState& q, const RTreeRect& rect, Test test, const char* strayMessage,
                        const float* line = nullptr) {
    // The message does not end the query; the target is still passed on below.
    if (q.target < 0 && q.target != TARGET_ALL) DebugConsole->Output("%s\n", strayMessage);
    // A negative answer means no result, 2 means that the target's own list is walked instead, and
    // other values go through the tree.
    const int how = CollisionTree_AddObject(q.target);
    if (how < 0) return nullptr;
    if (how == 2) return WalkQuery(q, test);
    // Must come after the object was added and before the search, so that the search sees current
    // entries.
    CollisionTree_Refresh();
    TreeQuery<Test> ctx{&q, &test};
    if (line)
        CollisionTree_Ensure()->SearchLine(line[0], line[1], line[2], line[3], &TreeQuery<Test>::VisitLine, &ctx);
    else
        CollisionTree_Ensure()->Search(rect, &TreeQuery<Test>::Visit, &ctx);
    return q.list ? nullptr : q.found;
}

// The corners may come in either order. Rounding goes outwards, so the integer rectangle covers
// the real one: x from 10.2 to 3.7 gives left 3 and right 11. Rounding inwards could hide a
// candidate from the exact test.
RTreeRect RectOf(float x1, float y1, float x2, float y2) {
    return {Int32_FromReal(std::floor(std::fmin(x1, x2))), Int32_FromReal(std::floor(std::fmin(y1, y2))),
            Int32_FromReal(std::ceil(std::fmax(x1, x2))), Int32_FromReal(std::ceil(std::fmax(y1, y2)))};
}

// Moves self to (x, y) for a test and puts it back: the tree keeps its entry for the real position.
class TrialPosition {
public:
    // The box is refreshed before it is saved, so the saved box and flags belong to the real
    // position. The coordinates are then written directly and not through SetPosition, and the box
    // is computed for the trial place.
    TrialPosition(CInstance* inst, float x, float y) : m_inst(inst), m_x(inst->x), m_y(inst->y) {
        inst->RefreshBoundingBox();
        m_box = inst->bbox;
        m_flags = inst->flags;
        inst->x = x;
        inst->y = y;
        inst->ComputeBoundingBox(false);
    }
    ~TrialPosition() {
        m_inst->x = m_x;
        m_inst->y = m_y;
        m_inst->bbox = m_box;
        // Only the two flags tied to the box go back to their saved state; other flags that
        // changed during the test keep their new value.
        m_inst->flags = (m_inst->flags & ~(INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE)) |
                        (m_flags & (INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE));
    }
    TrialPosition(const TrialPosition&) = delete;
    TrialPosition& operator=(const TrialPosition&) = delete;

private:
    CInstance* m_inst;
    float m_x, m_y;
    IBox m_box;
    uint32_t m_flags;
};

// Reports the error and leaves the fallback result to the caller: the free and empty tests answer
// true, the searches null.
bool SelfIsInstance(CInstance* self) {
    if (self && self->m_kind == OBJECT_KIND_INSTANCE) return true;
    Runtime_Error("current self is not an instance");
    return false;
}

} // namespace

// ---- creation, change and destruction ------------------------------------------------------------------------------

CInstance* Command_Create(int object, float x, float y) {
    // Without a room the result is null and no error is raised, so callers must expect null even
    // for a valid object.
    if (!Run_Room) return nullptr;
    if (!CheckObject(object, "Creating instance for non-existing object: ")) return nullptr;
    CInstance* inst = Run_Room->CreateInstance(x, y, object);
    CreateEvents(inst);
    return inst;
}

CInstance* Command_CreateDepth(int object, float x, float y, float depth, QBObjectBase* vars) {
    if (!Run_Room) return nullptr;
    if (!CheckObject(object, "Creating instance for non-existing object: ")) return nullptr;
    CInstance* inst = Run_Room->CreateInstanceAtDepth(x, y, depth, object);
    CreateEvents(inst);
    return inst;
}

CInstance* Command_CreateLayer(int object, float x, float y, int layerId, QBObjectBase* vars) {
    if (!Run_Room) return nullptr;
    if (!CheckObject(object, "Creating instance for non-existing object: ")) return nullptr;
    CInstance* inst = Run_Room->CreateInstanceOnLayer(x, y, layerId, object);
    // The layer may not exist, and CreateEvents dereferences its argument, so this check has to
    // come first.
    if (!inst) {
        DebugConsole->Output("Specified layer does not exist\n");
        return nullptr;
    }
    CreateEvents(inst);
    return inst;
}

// Changing to the object it already has does nothing, not even events. Otherwise destroy and
// clean-up run while the instance still has its old object, and pre-create and create run once it
// has the new one.
void Command_Change(CInstance* inst, int object, bool performEvents) {
    if (!CheckObject(object, "Asking to change into non-existing object: ")) return;
    if (!inst || inst->m_kind != OBJECT_KIND_INSTANCE) {
        Runtime_Error("not an instance");
        return;
    }
    if (inst->object_index == object) return;
    // A change requested from inside the instance's own destroy event must not start that event
    // again. The pre-create and create events below still run in that case.
    if (performEvents && !(inst->flags & INSTANCE_BEING_DESTROYED)) {
        Event_PerformInstance(inst, inst, EVENT_DESTROY, 0);
        Event_PerformInstance(inst, inst, EVENT_CLEANUP, 0);
    }
    inst->ChangeObject(object);
    if (performEvents) {
        Event_PerformInstance(inst, inst, EVENT_PRECREATE, 0);
        Event_PerformInstance(inst, inst, EVENT_CREATE, 0);
    }
}

// The object is checked once up front, so a bad index gives one error and not one for each
// instance under the point.
void Command_PositionChange(float x, float y, int object, bool performEvents) {
    if (!CheckObject(object, "Asking to change into non-existing object: ")) return;
    for (CInstance* inst = Run_Room ? Run_Room->active.head : nullptr; inst;) {
        CInstance* next = inst->roomNext;
        if (Usable(inst) && inst->CollisionPoint(x, y, true)) Command_Change(inst, object, performEvents);
        inst = next;
    }
}

// Destruction only marks the instance: nothing is unlinked or freed here, so pointers held by a
// running walk stay usable. The counter and the changed flag record that the lists need attention.
void Command_Destroy(CInstance* inst) {
    if (!inst || inst->m_kind != OBJECT_KIND_INSTANCE) {
        Runtime_Error("not an instance");
        return;
    }
    // A destroy event that destroys its own instance comes back here and must return, or it would
    // recurse without end.
    if (inst->flags & INSTANCE_BEING_DESTROYED) return;
    inst->flags |= INSTANCE_BEING_DESTROYED;
    Event_PerformInstance(inst, inst, EVENT_DESTROY, 0);
    Event_PerformInstance(inst, inst, EVENT_CLEANUP, 0);
    // Set after both events, so that queries made by them can still find the instance.
    inst->flags |= INSTANCE_DESTROYED;
    VM_TargetsChanged();
    Run_DestroyedCount++;
    // Entry 1 stands for the deactivated list and entry 0 for the active one.
    Run_InstanceListsChanged[(inst->flags & INSTANCE_DEACTIVATED) ? 1 : 0] = 1;
}

void Command_PositionDestroy(float x, float y) {
    for (CInstance* inst = Run_Room ? Run_Room->active.head : nullptr; inst;) {
        CInstance* next = inst->roomNext;
        if (Usable(inst) && inst->CollisionPoint(x, y, true)) Command_Destroy(inst);
        inst = next;
    }
}

// ---- queries -------------------------------------------------------------------------------------------------------

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int target, bool precise, bool notme,
                                  InstanceMatches* list) {
    // Point and ellipse queries walk the target's list and do not use the tree.
    QueryState q{self, target, notme, list};
    return WalkQuery(q, [&](CInstance* c) { return c->CollisionPoint(x, y, precise); });
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                    bool notme, InstanceMatches* list) {
    QueryState q{self, target, notme, list};
    return WalkQuery(q, [&](CInstance* c) { return c->CollisionEllipse(x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                 bool notme, InstanceMatches* list) {
    // The candidates are the boxes that meet the line's bounding rectangle: the instance's own line test clips
    // with a slope of (dy + 1) / (dx + 1), which can reach boxes that the line itself (and so a line search of
    // the tree) passes by, and a tree filter must never hide a match.
    QueryState q{self, target, notme, list};
    return TreeQueryRun(
        q, RectOf(x1, y1, x2, y2), [&](CInstance* c) { return c->CollisionLine(x1, y1, x2, y2, precise); },
        "not sure if this should happen");
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                      bool notme, InstanceMatches* list) {
    QueryState q{self, target, notme, list};
    return TreeQueryRun(
        q, RectOf(x1, y1, x2, y2), [&](CInstance* c) { return c->CollisionRectangle(x1, y1, x2, y2, precise); },
        "not sure if this should happen");
}

CInstance* Command_InstancePosition(float x, float y, int target, InstanceMatches* list) {
    QueryState q{nullptr, target, false, list};
    return WalkQuery(q, [&](CInstance* c) { return c->CollisionPoint(x, y, true); });
}

CInstance* Command_InstancePlace(CInstance* self, float x, float y, int target, InstanceMatches* list) {
    if (!SelfIsInstance(self)) return nullptr;
    // Must be built before the rectangle is taken from self->bbox below, and must outlive the
    // query, because the test uses self at the trial position. The destructor restores the real
    // position on return.
    TrialPosition trial(self, x, y);
    // notme is true because self, which is being tested at its new place, would otherwise be a
    // candidate against itself.
    QueryState q{self, target, true, list};
    return TreeQueryRun(
        q, CollisionTree_Rect(self->bbox), [&](CInstance* c) { return self->CollisionInstance(c, true, true); },
        "Not sure if this should happen");
}

bool Command_PlaceMeeting(CInstance* self, float x, float y, int target) {
    return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Command_PlaceEmpty(CInstance* self, float x, float y, int target) {
    if (!Run_Room) return true;
    if (!SelfIsInstance(self)) return true;
    return Command_InstancePlace(self, x, y, target, nullptr) == nullptr;
}

// Only solid instances block here, whatever their object, while Command_PlaceEmpty counts each
// instance the target names. It searches the tree directly since there is no target to filter by.
bool Command_PlaceFree(CInstance* self, float x, float y) {
    if (!SelfIsInstance(self)) return true;
    TrialPosition trial(self, x, y);
    CollisionTree_Refresh();
    struct Ctx {
        CInstance* self;
        bool hit = false;
    } ctx{self};
    CollisionTree_Ensure()->Search(
        CollisionTree_Rect(self->bbox),
        [](CInstance* c, void* p) {
            auto* k = static_cast<Ctx*>(p);
            // Returning true passes over this candidate and keeps the search going; the first real
            // hit returns false and ends it.
            if (c == k->self || !Usable(c) || !(c->flags & INSTANCE_SOLID)) return true;
            if (!k->self->CollisionInstance(c, true, true)) return true;
            k->hit = true;
            return false;
        },
        &ctx);
    return !ctx.hit;
}

bool Command_PositionMeeting(float x, float y, int target) {
    return Command_InstancePosition(x, y, target, nullptr) != nullptr;
}

int Command_InstanceNumber(int target) {
    // An id gives 1 or 0, and a deactivated instance counts as 0.
    if (target >= FIRST_INSTANCE_ID) return Usable(Instance_FindById(target)) ? 1 : 0;
    // -3 and objects: counted once after each change of the instance lists.
    return InstanceSets_Number(target);
}

CInstance* Command_InstanceNearest(float x, float y, int target) {
    if (target >= FIRST_INSTANCE_ID) return nullptr;
    CInstance* best = nullptr;
    // The largest finite float, so any smaller squared distance replaces it. Squares order the
    // same way as distances and need no root. The strict comparison keeps the first instance in
    // walk order on a tie, and a NaN distance is never chosen.
    float bestD = 3.4028235e38f;
    WalkTarget(target, [&](CInstance* c) {
        const float dx = c->x - x, dy = c->y - y, d = dx * dx + dy * dy;
        if (d < bestD) {
            bestD = d;
            best = c;
        }
        return true;
    });
    return best;
}

CInstance* Command_InstanceFurthest(float x, float y, int target) {
    if (target >= FIRST_INSTANCE_ID) return nullptr;
    CInstance* best = nullptr;
    // Starts below zero so that an instance exactly on the point, at distance 0, can still be the
    // result.
    float bestD = -1;
    WalkTarget(target, [&](CInstance* c) {
        const float dx = c->x - x, dy = c->y - y, d = dx * dx + dy * dy;
        if (d > bestD) {
            bestD = d;
            best = c;
        }
        return true;
    });
    return best;
}

// ---- motion --------------------------------------------------------------------------------------------------------

namespace {

// With all set any other instance blocks; otherwise only solid ones do.
bool Free(CInstance* self, float x, float y, bool all) {
    return all ? Command_PlaceEmpty(self, x, y, TARGET_ALL) : Command_PlaceFree(self, x, y);
}

// One step a pixel, up to the distance (1000 for none); a distance that is not a number takes none.
int StepCount(float maxDistance) { return maxDistance <= 0 ? 1000 : Int32_FromReal(std::nearbyint(maxDistance)); }

// Whether a step from (x, y) to (nx, ny) leaves the position as it is: the step is below half the last place of
// both coordinates (x at 2^24 or more for a step of 1), or it took them to NaN, which no step changes. Every step
// after such a one tests and takes the same position, so the walk ends there with what the remaining steps would
// have left.
bool StepChangesNothing(float x, float y, float nx, float ny) {
    // nx != nx holds only for NaN, which would never compare equal to itself and would otherwise
    // keep the walk going.
    return (nx == x || (nx != nx && x != x)) && (ny == y || (ny != ny && y != y));
}

// A walk of millions of steps (each a collision test) gives way to a termination request every 4,096 steps: the script
// that asked for it is stopped there.
inline void GiveWay(int step) {
    // The low twelve bits are all set at steps 4095, 8191 and so on, which keeps the stop check
    // cheap. Without a running script it is skipped.
    if ((step & 4095) == 4095 && VM_CurrentExec && VM_StopDue()) VM_RaiseStop();
}

} // namespace

void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all) {
    if (!SelfIsInstance(self)) return;
    const int n = StepCount(maxDistance);
    const float a = direction * 3.14159265f / 180.0f;
    // y moves by the sine taken away, not by its negation added: the same for every number, and a NaN direction
    // leaves the NaN the sine gives, whatever the compiler makes of a negation (-O0 and -O3 gave NaNs of either sign).
    const float sx = std::cos(a), sn = std::sin(a);
    // A start that is already blocked means no move at all; Command_MoveOutside handles that case.
    if (!Free(self, self->x, self->y, all)) return;
    for (int i = 0; i < n; i++) {
        const float x = self->x, y = self->y, nx = x + sx, ny = y - sn;
        // Each step is tested before it is taken, so self ends on the last free position. With
        // direction 0, distance 5 and an obstacle met on the fourth step, it moves 3 pixels.
        if (!Free(self, nx, ny, all)) break;
        self->SetPosition(nx, ny);
        if (StepChangesNothing(x, y, nx, ny)) break;
        GiveWay(i);
    }
}

// The reverse of Command_MoveContact: it steps while the current place is blocked and stops at the
// first free one. The last step has no test in the loop, so the closing test decides the result.
bool Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all) {
    if (!SelfIsInstance(self)) return false;
    const int n = StepCount(maxDistance);
    const float a = direction * 3.14159265f / 180.0f;
    const float sx = std::cos(a), sn = std::sin(a); // y less the sine, as Command_MoveContact
    for (int i = 0; i < n && !Free(self, self->x, self->y, all); i++) {
        const float x = self->x, y = self->y;
        self->SetPosition(x + sx, y - sn);
        if (StepChangesNothing(x, y, self->x, self->y)) break;
        GiveWay(i);
    }
    return Free(self, self->x, self->y, all);
}

void Command_MoveBounce(CInstance* self, bool advanced, bool all) {
    if (!SelfIsInstance(self)) return;
    const bool startFree = Free(self, self->x, self->y, all);
    // The tests below then start from the previous position, which makes them look at the move
    // that led into the obstacle.
    if (!startFree) self->SetPosition(self->xprevious, self->yprevious);
    if (advanced) {
        // The direction is rounded to tens because the scan goes in steps of 10 degrees: 47
        // becomes 50.
        const float g = std::nearbyint(self->direction / 10.0f) * 10.0f;
        const float sp = self->speed;
        // Tests the place one full step of the current speed away at the given angle.
        auto freeAt = [&](float deg) {
            const float r = deg * 3.14159265f / 180.0f;
            return Free(self, self->x + std::cos(r) * sp, self->y - std::sin(r) * sp, all);
        };
        float a = g, b = g;
        // Each flag stays true only when the very first angle on its side, 10 degrees from g, is
        // free. If both do and the start was free, nothing is in the way and the direction is
        // kept.
        bool firstA = true, firstB = true;
        for (int i = 1; i <= 35; i++) {
            a = g - 10.0f * float(i);
            if (freeAt(a)) break;
            firstA = false;
        }
        for (int i = 1; i <= 35; i++) {
            b = g + 10.0f * float(i);
            if (freeAt(b)) break;
            firstB = false;
        }
        if (firstA && firstB && startFree) return;
        // The free angles a and b lie along the surface, and the direction is mirrored about it.
        // Moving at 40 against a vertical wall, the scan finds a = -90 and b = 90, so the result
        // is -90 + 90 + 180 - 40 = 140.
        self->SetDirection(a + b + 180.0f - g);
        return;
    }
    // The three tests look at the horizontal part of the move, the vertical part and both
    // together, all before any speed changes.
    const bool f = Free(self, self->x + self->hspeed, self->y, all);
    const bool h = Free(self, self->x, self->y + self->vspeed, all);
    const bool o = Free(self, self->x + self->hspeed, self->y + self->vspeed, all);
    if (!f) {
        self->SetHSpeed(-self->hspeed);
        if (!h) self->SetVSpeed(-self->vspeed);
    } else if (h && !o) {
        // A corner met exactly on the diagonal: each axis alone is free but the combined move is
        // not, so both speeds are reversed.
        self->SetHSpeed(-self->hspeed);
        self->SetVSpeed(-self->vspeed);
    } else if (!h) {
        self->SetVSpeed(-self->vspeed);
    }
}

void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed) {
    if (!SelfIsInstance(self)) return;
    // The offset to the point is first stored as the speed components, which fixes the direction,
    // and SetSpeed then replaces the length. From (0, 0) to (30, 40) the length would be 50 until
    // that last call.
    self->SetHSpeed(x - self->x);
    self->SetVSpeed(y - self->y);
    self->SetSpeed(speed);
}

void Command_MoveSnap(CInstance* self, float hsnap, float vsnap) {
    if (!SelfIsInstance(self)) return;
    float x = self->x, y = self->y;
    // A step of zero or less leaves that axis alone and also avoids the division by zero. With a
    // step of 16, 37 / 16 is 2.3125, which rounds to 2 and gives 32.
    if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}

void Command_SetSprite(CInstance* inst, int sprite) {
    WorldSprite s;
    // The sprite is checked before the instance, so a bad index is reported even when inst is
    // null.
    if (!World_SpriteGet(sprite, &s)) {
        Runtime_Error("Setting instance to non-existing sprite: %d", sprite);
        return;
    }
    if (inst) inst->SetSpriteIndex(sprite);
}

void Motion_WrapInRoom(CInstance* self, bool horizontal, bool vertical) {
    if (!SelfIsInstance(self) || !Run_Room) return;
    // The size stays 0 without a sprite, and wrapping then uses the bare room size.
    float w = 0, h = 0;
    WorldSprite s;
    if (World_SpriteGet(self->sprite_index, &s)) {
        // The right and bottom edges are inclusive, hence the added 1.
        w = float(s.right - s.left + 1) * self->image_xscale;
        h = float(s.bottom - s.top + 1) * self->image_yscale;
    }
    float x = self->x, y = self->y;
    const float rw = float(Run_Room->width), rh = float(Run_Room->height);
    if (horizontal) {
        // The sign of the speed matters because a wrapped instance lands outside the opposite
        // edge. In a room 640 wide with a sprite 32 wide, x = -1 moving left becomes 671; without
        // the speed test the next call would send it straight back.
        if (self->hspeed < 0 && x < 0)
            x = rw + x + w;
        else if (self->hspeed > 0 && x >= rw)
            x = x - rw - w;
    }
    if (vertical) {
        if (self->vspeed < 0 && y < 0)
            y = rh + y + h;
        else if (self->vspeed > 0 && y >= rh)
            y = y - rh - h;
    }
    // SetPosition is called only when something wrapped.
    if (x != self->x || y != self->y) self->SetPosition(x, y);
}

// ---- collision events ----------------------------------------------------------------------------------------------

namespace {

struct CollisionPairRec {
    CInstance* moving;
    CInstance* other;
};
std::vector<CollisionPairRec> s_pairs;
// Identifies the current collection pass; instances already searched carry it in
// collisionPassStamp.
int32_t s_collisionPass = 0;

struct CollectCtx {
    CInstance* moving;
};

bool CollectPair(CInstance* other, void* p) {
    CInstance* r = static_cast<CollectCtx*>(p)->moving;
    // An instance stamped in this pass has done its own search and recorded this pair then. If A
    // and B are both on the list and A goes first, B's search skips A, so the pair is stored once.
    if (other == r || other->collisionPassStamp == s_collisionPass) return true;
    if (!other->object || !r->object) return true;
    // A pair is worth keeping when either side has a collision event for the other's object, since
    // both events are attempted later.
    if (!Object_FindEvent(other->object, EVENT_COLLISION, r->object_index) &&
        !Object_FindEvent(r->object, EVENT_COLLISION, other->object_index))
        return true;
    s_pairs.push_back({r, other});
    return true;
}

void PutBack(CInstance* inst) {
    inst->SetPosition(inst->xprevious, inst->yprevious);
    // The path position goes back with the coordinates, or the instance would continue along its
    // path from a place it never reached.
    if (inst->pathBlock) inst->pathBlock->pathPosition = inst->pathBlock->pathPositionPrevious;
}

// A precise mask with several frames can start to overlap while the instance stands still, so such
// instances are searched again in the next pass.
bool AnimatesMask(CInstance* inst) {
    if (!(inst->flags & INSTANCE_PRECISE)) return false;
    WorldSprite s;
    return inst->GetCollisionSprite(&s) && s.frameCount > 1;
}

} // namespace

// Works in two phases: all pairs are collected first and the events run afterwards, so event code
// that moves, creates or destroys instances cannot disturb the tree search. Only instances on the
// collision list search for partners.
void Collision_HandleEvents() {
    s_pairs.clear();
    std::vector<CInstance*> keep;
    if (InstanceTree* tree = CollisionTree_Get()) {
        CollisionTree_Refresh();
        for (CInstance* r = CollisionList_First(); r;) {
            CInstance* next = CollisionList_Next(r);
            if (r->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) {
                CollisionList_Unlink(r);
                r = next;
                continue;
            }
            // The search uses this box, so it must match the current position first.
            r->RefreshBoundingBox();
            CollectCtx ctx{r};
            tree->Search(CollisionTree_Rect(r->bbox), CollectPair, &ctx);
            CollisionList_Unlink(r);
            if (AnimatesMask(r)) keep.push_back(r);
            // Stamped after its own search; later searches then leave it out.
            r->collisionPassStamp = s_collisionPass;
            r = next;
        }
    }
    s_collisionPass++;
    while (CInstance* r = CollisionList_First()) CollisionList_Unlink(r);
    // The list was emptied just above, so it restarts with the animated instances only. Anything
    // linked during the events below is added for the next pass.
    for (CInstance* r : keep) CollisionList_Link(r);

    for (size_t i = 0; i < s_pairs.size(); i++) {
        CInstance* q = s_pairs[i].moving;
        CInstance* p = s_pairs[i].other;
        // Collection compared boxes only, and earlier events may have moved or deactivated either
        // instance, so the pair is tested again with the exact shapes.
        if (q->IsDeactivated() || p->IsDeactivated() || !q->CollisionInstance(p, true, true)) continue;
        // Keeps p on the list, so it is searched in the next pass even if it does not move.
        if (p->object && (p->object->flags & OBJECT_COLLISION_EVENTS)) CollisionList_Link(p);
        // One solid partner is enough for both to be put back before the events run.
        const bool solid = ((q->flags | p->flags) & INSTANCE_SOLID) != 0;
        if (solid) {
            PutBack(q);
            PutBack(p);
        }
        Event_PerformInstance(q, p, EVENT_COLLISION, p->object_index);
        // The object index is read after the first event, so a change of q made by that event is
        // taken into account.
        Event_PerformInstance(p, q, EVENT_COLLISION, q->object_index);
        if (solid) {
            // Both were put back, so each repeats its move with the speeds the events left, for
            // example reversed by a bounce.
            for (CInstance* m : {q, p}) {
                m->AdvancePath();
                m->SetPosition(m->x + m->hspeed, m->y + m->vspeed);
            }
            // If the repeated move still ends in an overlap, both return to their previous
            // positions and stay there for this frame.
            if (q->CollisionInstance(p, true, true)) {
                PutBack(q);
                PutBack(p);
            }
        }
    }
}
