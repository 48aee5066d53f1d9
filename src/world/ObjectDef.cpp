// ObjectDef.cpp: the object table, parents and inherited events, collision-event expansion, event lists,
// instance lists and with-iteration.
#include "world/ObjectDef.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <cstdio>
#include <set>
#include <vector>

#include "foundation/Console.h"
#include "vm/Code.h"
#include "world/Instance.h"
#include "world/InstanceSets.h"
#include "world/Room.h"

// Keeps the game's objects in a table by index and works out which events each one answers. After
// objects are inserted, Object_ResolveParents links them, files ancestors' event records in their
// descendants' maps and widens collision events to the other object's children;
// Object_BuildEventLists then turns those maps into lists of object indices. Maps share records by
// pointer, and a record's owner index tells which object frees it. Instances are listed under
// their object and its ancestors, and with-iteration walks those lists. Changes to events raise a
// version counter that outdates the kept answers.
bool g_KeepCollisionPairs = false;

namespace {

// Owns the objects. Being ordered, it makes walks run in ascending index order and lets
// Object_Count read the highest index from the last entry.
std::map<int, CObjectDef*> s_objects;
// The objects of the indices below kDenseObjects (every object a game defines), looked up by index without the
// map's search: scope reads and stores by object index look an object up on every access.
constexpr int kDenseObjects = 100000;
// Null marks a gap or a deleted object. Insert, delete and free must keep this in step with
// s_objects, because Object_Get does not fall back to the map for a dense index.
std::vector<CObjectDef*> s_objectsByIndex;
int s_internalIndex = -1;
// The slot is type * 256 + subtype, so type 3 with subtype 2 sits at 770.
std::vector<std::vector<int>> s_eventLists(EVENT_TYPE_COUNT * 256);
std::vector<CollisionPair> s_pairs;
// Handed out by reference for an event outside the table, so it has to outlive the call.
const std::vector<int> s_noObjects;
// Raised by every change to an object's events (and to the table): what Object_AnyHasEvent keeps is gathered again
// on its next call.
uint64_t s_eventsVersion = 1;

} // namespace

// ---- instance node lists -------------------------------------------------------------------------------------------

void ObjectInstanceList::Append(CInstance* inst) {
    void* mem = m_nodes.Alloc(false);
    if (!mem) throw std::bad_alloc(); // as new would
    // The node starts as the new tail: no next, and the old last as its previous node.
    auto* n = new (mem) ObjectInstanceNode{nullptr, last, inst};
    if (last)
        last->next = n;
    else
        first = n;
    last = n;
    count++;
    VM_TargetsChanged();
}

// Unlinks the first node holding the instance, so an instance appended twice needs two calls. An
// absent instance leaves the list untouched and gives false. The node is freed, so a caller
// walking the list must not step on from it afterwards.
bool ObjectInstanceList::Remove(CInstance* inst) {
    for (ObjectInstanceNode* n = first; n; n = n->next) {
        if (n->instance != inst) continue;
        if (n->prev)
            n->prev->next = n->next;
        else
            first = n->next;
        if (n->next)
            n->next->prev = n->prev;
        else
            last = n->prev;
        m_nodes.Free(n);
        count--;
        VM_TargetsChanged();
        return true;
    }
    return false;
}

void ObjectInstanceList::Clear() {
    if (first) VM_TargetsChanged();
    for (ObjectInstanceNode* n = first; n;) {
        // Read before the node is freed, since the link lives inside it.
        ObjectInstanceNode* next = n->next;
        m_nodes.Free(n);
        n = next;
    }
    first = last = nullptr;
    count = 0;
}

// ---- CObjectDef ----------------------------------------------------------------------------------------------------

CObjectDef::CObjectDef(int idx) : index(idx) { Reset(); }

// Reset reads the owner of each record in the event map, so inherited records must still be alive
// here or already be out of the map.
CObjectDef::~CObjectDef() { Reset(); }

// The index stays, because it decides which event records are this object's to free. Entries that
// other objects hold for this one, such as in a parent's children, are left to the caller.
void CObjectDef::Reset() {
    flags = 0x12;
    sprite = -1;
    depth = 0;
    parent = nullptr;
    parentIndex = -1;
    mask = -1;
    name.clear();
    s_eventsVersion++;
    instances.Clear();
    allInstances.Clear();
    // Collision-event expansion files one record under several keys: free each own record once.
    std::set<CEvent*> own;
    for (auto& [key, ev] : events)
        if (ev->owner == index) own.insert(ev);
    // A record owns its code, so both are freed together. Inherited records are merely dropped
    // from the map below; their owner frees them.
    for (CEvent* ev : own) {
        delete ev->code;
        delete ev;
    }
    events.clear();
    children.clear();
}

// ---- the table -----------------------------------------------------------------------------------------------------

CObjectDef* Object_Get(int index) {
    // The cast folds the negative check into the size check: -1 becomes 4294967295 and fails the
    // comparison.
    if (static_cast<unsigned>(index) < s_objectsByIndex.size()) return s_objectsByIndex[size_t(index)];
    // A dense index past the vector's end was never inserted since the last clear, so the map
    // search can be skipped. Negative indices and those from 100000 up go to the map.
    if (index >= 0 && index < kDenseObjects) return nullptr;
    auto it = s_objects.find(index);
    return it == s_objects.end() ? nullptr : it->second;
}

bool Object_Exists(int index) { return Object_Get(index) != nullptr; }

// The pointer leads into the object's own string and lasts only until the name changes or the
// object is deleted.
const char* Object_GetName(int index) {
    const CObjectDef* o = Object_Get(index);
    return o ? o->name.c_str() : "<undefined>";
}

// A linear, case-sensitive search; when names repeat, the lowest index wins.
int Object_FindByName(const char* name) {
    for (auto& [idx, o] : s_objects)
        if (o->name == name) return idx;
    return -1;
}

// One past the highest index, not the number of objects: a table holding only 0 and 7 gives 8.
int Object_Count() { return s_objects.empty() ? 0 : s_objects.rbegin()->first + 1; }
int Object_InternalIndex() { return s_internalIndex; }

// Takes ownership of obj. An object already filed under the same index is deleted and replaced.
void Object_Insert(CObjectDef* obj) {
    VM_TargetsChanged();
    s_eventsVersion++;
    auto [it, inserted] = s_objects.emplace(obj->index, obj);
    if (!inserted) {
        delete it->second;
        it->second = obj;
    }
    if (obj->index >= 0 && obj->index < kDenseObjects) {
        if (size_t(obj->index) >= s_objectsByIndex.size()) s_objectsByIndex.resize(size_t(obj->index) + 1, nullptr);
        s_objectsByIndex[size_t(obj->index)] = obj;
    }
}

bool Object_Prepare() {
    DebugConsole->Output("Preparing %d objects:\n", int(s_objects.size()));
    return true;
}

// ---- events --------------------------------------------------------------------------------------------------------

CEvent* Object_FindEvent(const CObjectDef* obj, int type, int subtype) {
    if (!obj) return nullptr;
    // The key holds the type in its upper 32 bits and the subtype in the lower 32. Once parents
    // are resolved the map holds inherited records too, so no walk up the parents is needed.
    auto it = obj->events.find(EventKey(type, subtype));
    return it == obj->events.end() ? nullptr : it->second;
}

CEvent* Object_FindOwnEvent(const CObjectDef* obj, int type, int subtype) {
    CEvent* e = Object_FindEvent(obj, type, subtype);
    // The owner test drops inherited records. A record that collision expansion filed under a
    // further key still counts as own.
    return e && e->owner == obj->index ? e : nullptr;
}

bool Object_HasEvent(const CObjectDef* obj, int type, int subtype) { return Object_FindEvent(obj, type, subtype); }

uint64_t Object_EventsVersion() { return s_eventsVersion; }

bool Object_AnyHasEvent(int type, int subtype) {
    constexpr int kSubtypes = 256;
    // One bit for each type and subtype. Type 2 with subtype 5 is bit 517, which is bit 5 of word
    // 8.
    static std::vector<uint64_t> s_any(size_t(EVENT_TYPE_COUNT) * kSubtypes / 64);
    // Starts behind s_eventsVersion, which begins at 1, so the first call gathers the table.
    static uint64_t s_anyVersion = 0;
    if (type < 0 || type >= EVENT_TYPE_COUNT || subtype < 0 || subtype >= kSubtypes) {
        // Beyond the kept table (collision events name objects of any index): asked of every object.
        for (auto& [idx, o] : s_objects)
            if (o->events.count(EventKey(type, subtype))) return true;
        return false;
    }
    if (s_anyVersion != s_eventsVersion) {
        std::fill(s_any.begin(), s_any.end(), 0);
        for (auto& [idx, o] : s_objects)
            for (auto& [key, ev] : o->events) {
                const uint32_t t = uint32_t(key >> 32), sub = uint32_t(key);
                // Subtypes from 256 up, such as collisions with high object indices, have no bit
                // here; the full scan above answers for them.
                if (t >= uint32_t(EVENT_TYPE_COUNT) || sub >= uint32_t(kSubtypes)) continue;
                const size_t bit = size_t(t) * kSubtypes + sub;
                s_any[bit / 64] |= uint64_t(1) << (bit % 64);
            }
        s_anyVersion = s_eventsVersion;
    }
    const size_t bit = size_t(type) * kSubtypes + size_t(subtype);
    return (s_any[bit / 64] >> (bit % 64)) & 1;
}

bool Object_IsDescendantOf(const CObjectDef* obj, int ancestor) {
    // Bounded by the table size: the loader refuses cycles, and the bound keeps a cycle made at run time from
    // hanging the caller.
    size_t steps = s_objects.size();
    // The walk starts at the parent, so an object is not its own descendant, and a null obj gives
    // false.
    for (const CObjectDef* p = obj ? obj->parent : nullptr; p && steps; p = p->parent, steps--)
        if (p->index == ancestor) return true;
    return false;
}

// Takes ownership of code. An own record is changed in place, because collision expansion may have
// filed the same record under other keys. An inherited entry is swapped for a new record, which
// leaves the ancestor's record as it was for the ancestor and its other descendants.
void Object_AddEvent(CObjectDef* obj, int type, int subtype, CCode* code) {
    s_eventsVersion++;
    const uint64_t key = EventKey(type, subtype);
    auto it = obj->events.find(key);
    if (it != obj->events.end()) {
        if (it->second->owner == obj->index) {
            // Passing the code that is already set must not free it.
            if (it->second->code != code) delete it->second->code;
            it->second->code = code;
            return;
        }
        it->second = new CEvent{code, obj->index};
        return;
    }
    obj->events.emplace(key, new CEvent{code, obj->index});
}

// Only the map entries go; the records stay with the ancestors that own them.
void Object_RemoveInheritedEvents(CObjectDef* obj) {
    s_eventsVersion++;
    for (auto it = obj->events.begin(); it != obj->events.end();) {
        if (it->second->owner != obj->index)
            it = obj->events.erase(it);
        else
            ++it;
    }
}

// Moves obj and its listed instances under another parent, or under none when parent is null. The
// allInstances list also holds the instances of descendants, so the whole subtree moves in the
// ancestors' lists. Event maps are not touched here; Object_InheritEventsAgain rebuilds those.
void Object_LinkParent(CObjectDef* obj, CObjectDef* parent) {
    if (!obj) return;
    VM_TargetsChanged();
    size_t steps = s_objects.size();
    // Has to run while obj->parent is still the old one, since the old ancestors are reached
    // through it. The step count ends the walk if the parents form a loop.
    for (CObjectDef* a = obj->parent; a && steps; a = a->parent, steps--)
        for (ObjectInstanceNode* n = obj->allInstances.first; n; n = n->next) a->allInstances.Remove(n->instance);
    if (obj->parent) obj->parent->children.erase(obj->index);
    obj->parent = parent;
    obj->parentIndex = parent ? parent->index : -1;
    if (!parent) return;
    parent->children[obj->index] = obj;
    steps = s_objects.size();
    for (CObjectDef* a = parent; a && steps; a = a->parent, steps--)
        for (ObjectInstanceNode* n = obj->allInstances.first; n; n = n->next) a->allInstances.Append(n->instance);
}

// Rebuilds the inherited part of the event maps for obj and everything below it, using a stack
// instead of recursion.
void Object_InheritEventsAgain(CObjectDef* obj) {
    s_eventsVersion++;
    // Top down: a parent's map (own and inherited) is whole before its children take from it.
    std::vector<CObjectDef*> pending{obj};
    std::set<CObjectDef*> seen;
    while (!pending.empty()) {
        CObjectDef* o = pending.back();
        pending.pop_back();
        // The seen set makes each object be handled once, so a loop among the children cannot keep
        // the stack filled.
        if (!o || !seen.insert(o).second) continue;
        Object_RemoveInheritedEvents(o);
        if (o->parent)
            for (auto& [key, ev] : o->parent->events) {
                // A collision event against an object that is not in the table is not passed down.
                if (int(key >> 32) == EVENT_COLLISION && !Object_Exists(int(uint32_t(key)))) continue;
                o->events.emplace(key, ev); // only when the object does not define it
            }
        for (auto& [idx, child] : o->children) pending.push_back(child);
    }
}

// ---- instance lists ------------------------------------------------------------------------------------------------

void Object_AddInstance(CObjectDef* obj, CInstance* inst) {
    // The instances list holds only direct instances, while allInstances also covers descendants.
    // An instance of an object with a parent and a grandparent gets one entry in the first kind of
    // list and three in the second.
    obj->instances.Append(inst);
    size_t steps = s_objects.size() + 1;
    for (CObjectDef* o = obj; o && steps; o = o->parent, steps--) o->allInstances.Append(inst);
}

// Mirrors Object_AddInstance, and so relies on the parent links being the ones under which the
// instance was listed; Object_LinkParent moves the entries when it changes them.
void Object_RemoveInstance(CObjectDef* obj, CInstance* inst) {
    obj->instances.Remove(inst);
    size_t steps = s_objects.size() + 1;
    for (CObjectDef* o = obj; o && steps; o = o->parent, steps--) o->allInstances.Remove(inst);
}

// Frees the list nodes only; the instances themselves are not touched.
void Object_ClearInstanceLists() {
    for (auto& [idx, o] : s_objects) {
        o->instances.Clear();
        o->allInstances.Clear();
    }
}

// ---- parents -------------------------------------------------------------------------------------------------------

namespace {

// A parent index that names no object counts as having no parent. The upper limit matches
// WithIterator_Init, where larger numbers are instance ids.
bool ParentIndexValid(const CObjectDef* o) {
    return o->parentIndex >= 0 && o->parentIndex <= 99999 && Object_Exists(o->parentIndex);
}

// Finds a parent chain that returns to an object it passed: 0 unvisited, 1 on the current chain, 2 known clean.
bool FindParentCycle(std::string* error) {
    std::map<int, int> state;
    for (auto& [start, obj] : s_objects) {
        std::vector<const CObjectDef*> chain;
        const CObjectDef* o = obj;
        // Follows parentIndex instead of the parent pointers, which are not linked yet. Looking up
        // an unseen index in state creates it as 0, meaning unvisited.
        while (o && state[o->index] == 0) {
            state[o->index] = 1;
            chain.push_back(o);
            o = ParentIndexValid(o) ? Object_Get(o->parentIndex) : nullptr;
        }
        // Stopping on state 1 means this very walk came back to itself. Stopping on 2 means it
        // joined a chain already cleared, so each object is walked only once overall.
        if (o && state[o->index] == 1) {
            if (error) {
                std::string path;
                bool on = false;
                for (const CObjectDef* c : chain) {
                    // The chain may lead into the loop from outside, so the path starts at the
                    // repeated object: A, B, C and back to B prints "B -> C -> B".
                    if (c == o) on = true;
                    if (on) path += c->name + " -> ";
                }
                path += o->name;
                *error = "Object parents form a cycle: " + path;
            }
            return true;
        }
        for (const CObjectDef* c : chain) state[c->index] = 2;
    }
    return false;
}

// Files the same record under the key of each descendant of other, without copying it. If obj
// handles collisions with 4, and 9 is a child of 4, a collision with 9 finds the record for 4.
void ExpandCollisionsUnder(CObjectDef* obj, CEvent* ev, CObjectDef* other) {
    for (auto& [childIndex, child] : other->children) {
        const uint64_t key = EventKey(EVENT_COLLISION, childIndex);
        if (obj->events.count(key)) continue; // its own handling of the child wins, for the child's subtree too
        obj->events.emplace(key, ev);
        ExpandCollisionsUnder(obj, ev, child);
    }
}

void ExpandCollisions(CObjectDef* obj) {
    if (obj->flags & OBJECT_EVENTS_PREPARED) return;
    // The parent goes first so that its map is fully expanded when the missing entries are taken
    // from it below.
    if (obj->parent) ExpandCollisions(obj->parent);
    // Gathered before expanding, as the expansion adds keys to the map being walked.
    std::vector<std::pair<CEvent*, CObjectDef*>> pairs;
    for (auto& [key, ev] : obj->events) {
        if (int(key >> 32) != EVENT_COLLISION) continue;
        CObjectDef* other = Object_Get(int(uint32_t(key)));
        if (other && !other->children.empty()) pairs.emplace_back(ev, other);
    }
    for (auto& [ev, other] : pairs) ExpandCollisionsUnder(obj, ev, other);
    if (obj->parent) {
        // Runs after obj's own expansion, so what obj itself handles for a child object takes
        // precedence over the parent's entry.
        for (auto& [key, ev] : obj->parent->events) {
            if (int(key >> 32) != EVENT_COLLISION || !Object_Exists(int(uint32_t(key)))) continue;
            obj->events.emplace(key, ev); // only when missing
        }
    }
    obj->flags |= OBJECT_EVENTS_PREPARED;
}

} // namespace

bool Object_ResolveParents(std::string* error) {
    VM_TargetsChanged();
    s_eventsVersion++;
    // A chain of parents that loops would make every walk up the parents endless: refuse the table.
    if (FindParentCycle(error)) return false;
    // Links are cleared for the whole table first; clearing and linking in one pass would wipe
    // children that an earlier object had just registered.
    for (auto& [idx, o] : s_objects) {
        o->parent = nullptr;
        o->children.clear();
    }
    for (auto& [idx, o] : s_objects) {
        if (!ParentIndexValid(o)) continue;
        o->parent = Object_Get(o->parentIndex);
        o->parent->children[idx] = o;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto& [idx, o] : s_objects) {
        // Needs no step limit, because the cycle check above has passed.
        for (CObjectDef* a = o->parent; a; a = a->parent)
            for (auto& [key, ev] : a->events) {
                if (int(key >> 32) == EVENT_COLLISION && !Object_Exists(int(uint32_t(key)))) continue;
                o->events.emplace(key, ev); // nearer ancestors were visited first and own events are there already
            }
    }
    // Cleared on every object before the first expansion, since ExpandCollisions also recurses
    // into parents; a flag left from an earlier run would make it skip one.
    for (auto& [idx, o] : s_objects) o->flags &= ~OBJECT_EVENTS_PREPARED;
    for (auto& [idx, o] : s_objects) ExpandCollisions(o);
    const long us =
        long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    SilentConsole->Output("Collision Event time(microsecs)=%ld\n", us);
    return true;
}

// ---- event lists ---------------------------------------------------------------------------------------------------

const std::vector<int>& Object_EventList(int type, int subtype) {
    // Returns a reference to a list that the next Object_BuildEventLists rewrites in place.
    if (type < 0 || type >= EVENT_TYPE_COUNT || subtype < 0 || subtype > 255) return s_noObjects;
    return s_eventLists[size_t(type) * 256 + size_t(subtype)];
}

const std::vector<CollisionPair>& Object_CollisionPairs() { return s_pairs; }

// Reads the finished event maps, so it belongs after Object_ResolveParents. Each list comes out in
// ascending object index, following the order of the table.
void Object_BuildEventLists() {
    for (auto& l : s_eventLists) l.clear();
    struct Range {
        int type, last;
    };
    // The second number is the last subtype included, so alarms are checked from 0 to 12.
    // Collision events are left out because their subtype is an object index; they are handled
    // further down.
    static const Range ranges[] = {{EVENT_CREATE, 0},       {EVENT_DESTROY, 0},    {EVENT_ALARM, 12},
                                   {EVENT_STEP, 16},        {EVENT_KEYBOARD, 128}, {EVENT_MOUSE, 128},
                                   {EVENT_OTHER, 128},      {EVENT_DRAW, 77},      {EVENT_KEYPRESS, 128},
                                   {EVENT_KEYRELEASE, 128}, {EVENT_GESTURE, 128},  {EVENT_PRECREATE, 0}};
    for (const Range& r : ranges)
        for (int sub = 0; sub <= r.last; sub++)
            for (auto& [idx, o] : s_objects)
                if (Object_HasEvent(o, r.type, sub)) s_eventLists[size_t(r.type) * 256 + size_t(sub)].push_back(idx);

    bool anyPhysics = false;
    for (auto& [idx, o] : s_objects) anyPhysics |= o->usesPhysics;
    s_pairs.clear();
    for (auto& [a, oa] : s_objects) {
        for (auto& [key, ev] : oa->events) {
            if (int(key >> 32) != EVENT_COLLISION) continue;
            const int b = int(uint32_t(key));
            CObjectDef* ob = Object_Get(b);
            if (!ob) continue;
            // Both sides are marked, although only one may have the handler. This comes before the
            // early return, so the flags are set even when no pairs are gathered.
            oa->flags |= OBJECT_COLLISION_EVENTS;
            ob->flags |= OBJECT_COLLISION_EVENTS;
        }
    }
    if (!anyPhysics && !g_KeepCollisionPairs) return;
    for (auto& [a, oa] : s_objects) {
        for (auto& [b, ob] : s_objects) {
            if (!Object_HasEvent(oa, EVENT_COLLISION, b)) continue;
            // A pair counts once whichever side handles it. If 3 and 7 handle each other, {3, 7}
            // is stored first and the later visit with a = 7 finds it listed. If only 7 handles 3,
            // it is stored as {7, 3}, hence the test in both orders.
            const int lo = a < b ? a : b, hi = a < b ? b : a;
            bool listed = false;
            for (const CollisionPair& p : s_pairs)
                listed |= (p.first == lo && p.second == hi) || (p.first == hi && p.second == lo);
            if (!listed) s_pairs.push_back({a, b, oa, ob, 1});
        }
    }
}

// ---- run-time objects ----------------------------------------------------------------------------------------------

int Object_CreateInternal() {
    // Takes the index just past the highest one in use. Recording it as the internal index is a
    // separate call to Object_SetInternalIndex.
    const int index = Object_Count();
    auto* o = new CObjectDef(index);
    o->name = "__QBInternalObject__" + std::to_string(index);
    Object_Insert(o);
    return index;
}

// Gives true for an index that is not in the table as well. Every reference to the object is cut
// first, and the record is freed last.
bool Object_Delete(int index) {
    auto it = s_objects.find(index);
    if (it == s_objects.end()) return true;
    CObjectDef* o = it->second;
    VM_TargetsChanged();
    s_eventsVersion++;
    // Its live instances lose their object (as instances of a missing object have none) instead of keeping a
    // pointer to the freed record; they leave the ancestors' lists too.
    while (ObjectInstanceNode* n = o->instances.first) {
        CInstance* inst = n->instance;
        // Takes the first node off the list, which is what lets the loop end. The parent links are
        // still intact here, so the ancestors' lists are reached too.
        Object_RemoveInstance(o, inst);
        if (inst->object == o) inst->object = nullptr;
        if (inst->registeredObject == o) inst->registeredObject = nullptr;
    }
    for (ObjectInstanceNode* n = o->allInstances.first; n; n = n->next)
        if (n->instance->object == o) n->instance->object = nullptr;
    // Deactivated instances are off every object list: only the room knows them.
    for (CInstance* inst = Run_Room ? Run_Room->deactivated.head : nullptr; inst; inst = inst->roomNext)
        if (inst->object == o) inst->object = nullptr;
    s_objects.erase(it);
    if (static_cast<unsigned>(index) < s_objectsByIndex.size()) s_objectsByIndex[size_t(index)] = nullptr;
    for (auto& [idx, other] : s_objects) {
        if (other->parent == o) other->parent = nullptr;
        other->children.erase(index);
        // Inherited records of the deleted object die with it.
        for (auto e = other->events.begin(); e != other->events.end();) {
            // Reads the owner out of the record, so this must come before the delete below frees
            // it.
            if (e->second->owner == index)
                e = other->events.erase(e);
            else
                ++e;
        }
    }
    delete o;
    if (index == s_internalIndex) s_internalIndex = -1;
    return true;
}

void Object_FreeAll() {
    VM_TargetsChanged();
    s_eventsVersion++;
    InstanceSets_Forget();
    if (s_internalIndex >= 0) Object_Delete(s_internalIndex);
    // Break the sharing of inherited records before the owners free theirs.
    for (auto& [idx, o] : s_objects) Object_RemoveInheritedEvents(o);
    // Each destructor now meets only records of its own, so the order of deletion does not matter.
    for (auto& [idx, o] : s_objects) delete o;
    s_objects.clear();
    s_objectsByIndex.clear();
    s_internalIndex = -1;
    // The slots are emptied but kept, because Object_EventList indexes the table without checking
    // its size.
    for (auto& l : s_eventLists) l.clear();
    s_pairs.clear();
}

void Object_SetInternalIndex(int index) { s_internalIndex = index; }

// Marks obj and walks down through its children. A child that already takes part in collision
// events or is already marked is passed over together with its subtree.
void Object_MarkCollisionTree(CObjectDef* obj) {
    obj->flags |= OBJECT_TREE_KEEP;
    for (auto& [idx, child] : obj->children)
        if (!(child->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP))) Object_MarkCollisionTree(child);
}

// ---- with-iteration ------------------------------------------------------------------------------------------------

void WithIterator_Init(WithIterator* it, int selector, CInstance* self, CInstance* other, bool includeDeactivated,
                       void* globalObject) {
    *it = WithIterator{};
    // The states are: -1 a single instance, -2 the room's active list, 0 the object's node list, 1
    // the reregister list, 2 the activated list, 3 the deactivated instances. An object selector
    // goes through 0 to 3 in that order.
    it->selector = selector;
    it->includeDeactivated = includeDeactivated;
    switch (selector) {
    case -1:
        it->single = self;
        it->state = -1;
        return;
    case -2:
        it->single = other;
        it->state = -1;
        return;
    case -3:
        it->active = Run_Room ? Run_Room->active.head : nullptr;
        it->state = -2;
        return;
    case -5:
        it->single = static_cast<CInstance*>(globalObject);
        it->state = -1;
        return;
    default: break;
    }
    // Object indices end at 99999, so anything larger is looked up as an instance id.
    if (selector > 99999) {
        it->single = Instance_FindById(selector);
        it->state = -1;
        return;
    }
    it->object = Object_Get(selector);
    if (!it->object) {
        it->state = -1; // nothing to visit
        return;
    }
    it->node = it->object->allInstances.first;
    // With no listed instances the walk begins at the reregister list.
    it->state = it->node ? 0 : 1;
}

namespace {

// The first test covers the object itself, which Object_IsDescendantOf leaves out. Needed for
// deactivated instances, which are on no object list.
bool MatchesSelector(const CInstance* inst, int selector) {
    return inst->object_index == selector || Object_IsDescendantOf(inst->object, selector);
}

} // namespace

// Returns the instance the iterator stands on, or null at the end. It does not consume it: calling
// again without an advance gives the same one while the lists are unchanged. Exhausted lists are
// left here, which is why it may change the state.
CInstance* WithIterator_Current(WithIterator* it) {
    for (;;) {
        switch (it->state) {
        case -1: return it->single;
        case -2: return it->active;
        case 0: return it->node ? it->node->instance : nullptr;
        case 1:
        case 2: {
            const InstanceArray& list = it->state == 1 ? Run_ReregisterList : Run_ActivatedList;
            // The frame loop may blank entries it has dealt with: skip them.
            while (it->position < list.count &&
                   (!list.items[it->position] || list.items[it->position]->object_index != it->selector))
                it->position++;
            if (it->position < list.count) return list.items[it->position];
            // The next list has to be read from its beginning.
            it->position = 0;
            if (it->state == 1) {
                it->state = 2;
                continue;
            }
            it->state = 3;
            // Without includeDeactivated, or without a room, this is null and state 3 ends the
            // walk at once.
            it->deactivated = it->includeDeactivated && Run_Room ? Run_Room->deactivated.head : nullptr;
            continue;
        }
        case 3:
            while (it->deactivated && !MatchesSelector(it->deactivated, it->selector))
                it->deactivated = it->deactivated->roomNext;
            return it->deactivated;
        default: return nullptr;
        }
    }
}

// Takes one step without checking for a match; WithIterator_Current skips entries that do not fit.
// In state 0 the current node must still be in its list, since the next one is read from it.
void WithIterator_Advance(WithIterator* it) {
    switch (it->state) {
    case 0:
        it->node = it->node ? it->node->next : nullptr;
        if (!it->node || !it->node->instance) {
            it->state = 1;
            it->position = 0;
        }
        break;
    case 1:
    case 2: it->position++; break; // Current moves to the next state when the list runs out
    case 3:
        if (it->deactivated) it->deactivated = it->deactivated->roomNext;
        break;
    case -2:
        if (it->active) it->active = it->active->roomNext;
        break;
    // A single instance is visited once; the next call to Current then returns null.
    case -1: it->single = nullptr; break;
    default: break;
    }
}
