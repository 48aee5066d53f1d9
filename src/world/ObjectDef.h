// ObjectDef.h: object definitions (CObjectDef), the object table, parents, event maps and instance lists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/Bucket.h"

class CInstance;
class CCode;

// Object flags.
constexpr int32_t OBJECT_SOLID = 0x1;
constexpr int32_t OBJECT_VISIBLE = 0x2;
constexpr int32_t OBJECT_PERSISTENT = 0x4;
constexpr int32_t OBJECT_COLLISION_EVENTS = 0x8; // takes part in collision events, as either side
constexpr int32_t OBJECT_TREE_ALLOWED = 0x10;    // its instances may enter the collision tree
constexpr int32_t OBJECT_TREE_KEEP = 0x20;       // its instances stay in the collision tree
constexpr int32_t OBJECT_EVENTS_PREPARED = 0x40;

// Event types.
enum : int {
    EVENT_CREATE = 0,
    EVENT_DESTROY = 1,
    EVENT_ALARM = 2,
    EVENT_STEP = 3,
    EVENT_COLLISION = 4,
    EVENT_KEYBOARD = 5,
    EVENT_MOUSE = 6,
    EVENT_OTHER = 7,
    EVENT_DRAW = 8,
    EVENT_KEYPRESS = 9,
    EVENT_KEYRELEASE = 10,
    EVENT_TRIGGER = 11,
    EVENT_CLEANUP = 12,
    EVENT_GESTURE = 13,
    EVENT_PRECREATE = 14,
    EVENT_TYPE_COUNT = 15
};

inline uint64_t EventKey(int type, int subtype) { return (uint64_t(uint32_t(type)) << 32) | uint32_t(subtype); }

// One event of an object: its code and the object that defines it (an inherited event names the ancestor). The
// defining object owns the record and its code.
struct CEvent {
    CCode* code;
    int32_t owner;
};

// Node lists of an object's instances (own, and own plus descendants').
struct ObjectInstanceNode {
    ObjectInstanceNode* next;
    ObjectInstanceNode* prev;
    CInstance* instance;
};
// A list's nodes come from a pool of its own: the nodes of instances made one after another lie side by side, two to
// a cache line, so that a walk of the list over many instances (the frame's event walks, with, instance_find) reads
// half a line of nodes an instance and not a line (in the shared pools they alternate with the other lists' nodes
// and whatever else the instance's creation allocates). The pool keeps its pages (as many nodes as the list once
// held) until the list goes.
struct ObjectInstanceList {
    ObjectInstanceNode* first = nullptr;
    ObjectInstanceNode* last = nullptr;
    int count = 0;
    ObjectInstanceList() = default;
    ObjectInstanceList(const ObjectInstanceList&) = delete;
    ObjectInstanceList& operator=(const ObjectInstanceList&) = delete;
    void Append(CInstance* inst);
    bool Remove(CInstance* inst); // the first node holding it
    void Clear();                 // frees the nodes; the instances are untouched

private:
    static_assert(sizeof(ObjectInstanceNode) <= 32);
    CBucket<32, 1024, 0> m_nodes;
};

class CObjectDef {
public:
    explicit CObjectDef(int index);
    ~CObjectDef();
    CObjectDef(const CObjectDef&) = delete;
    CObjectDef& operator=(const CObjectDef&) = delete;
    void Reset();

    std::string name;
    CObjectDef* parent = nullptr;
    std::map<int, CObjectDef*> children;          // by object index
    std::unordered_map<uint64_t, CEvent*> events; // own and inherited; own records are owned here
    std::vector<float> physicsVertices;           // x, y pairs
    bool usesPhysics = false;
    bool sensor = false;
    bool awake = true;
    bool kinematic = false;
    int32_t shape = 0;
    int32_t collisionGroup = 0;
    float density = 0, restitution = 0, linearDamping = 0, angularDamping = 0, friction = 0.2f;
    int32_t vertexCount = 0;
    ObjectInstanceList instances;    // own
    ObjectInstanceList allInstances; // own and descendants'
    int32_t flags = 0x12;
    int32_t sprite = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    int32_t mask = -1;
    int32_t index;
    int32_t boundInstances = 0; // instances whose object or registered object this is (ObjectDefRef)
};

// ---- the object table ----
CObjectDef* Object_Get(int index);
bool Object_Exists(int index);
const char* Object_GetName(int index); // "<undefined>" when missing
int Object_FindByName(const char* name);
int Object_Count();         // one past the highest index in use
int Object_InternalIndex(); // the object made after loading, -1 before
// Enters an object under its index (replacing nothing: the index must be free). Takes ownership.
void Object_Insert(CObjectDef* obj);
bool Object_Prepare();

CEvent* Object_FindEvent(const CObjectDef* obj, int type, int subtype);
CEvent* Object_FindOwnEvent(const CObjectDef* obj, int type, int subtype);
bool Object_HasEvent(const CObjectDef* obj, int type, int subtype);
// Whether any object has the event, its own or inherited (Object_HasEvent of some object): kept until an object's
// events or the table change, so that a walk of the room's instances for an event no object has is skipped at once.
bool Object_AnyHasEvent(int type, int subtype);
// Changes with every change to an object's events or to the table.
uint64_t Object_EventsVersion();
bool Object_IsDescendantOf(const CObjectDef* obj, int ancestor);
// Adds an own event; the object takes ownership of the code. Replaces an own event of the same key.
void Object_AddEvent(CObjectDef* obj, int type, int subtype, CCode* code);
void Object_AddInstance(CObjectDef* obj, CInstance* inst);
void Object_RemoveInstance(CObjectDef* obj, CInstance* inst);
void Object_ClearInstanceLists();

// Resolves parents, inherits events and expands collision events. A parent chain that loops back on itself is
// refused: false, with the message in `error` (the table is left with no parents resolved).
bool Object_ResolveParents(std::string* error);
void Object_BuildEventLists();
int Object_CreateInternal();
void Object_SetInternalIndex(int index);
bool Object_Delete(int index);
void Object_FreeAll();
void Object_RemoveInheritedEvents(CObjectDef* obj);
// Makes `parent` (null: none) the object's parent at run time: the parent index and link, the children maps, and
// the ancestors' lists of own-and-descendant instances follow (the instances of the object and its descendants
// leave the old ancestors' lists and join the new ones'). The events are left as they are.
void Object_LinkParent(CObjectDef* obj, CObjectDef* parent);
// Drops the inherited events of the object and of every descendant and inherits them again from the parent chains
// as they are now (own events stay; a collision event with a missing object is not inherited).
void Object_InheritEventsAgain(CObjectDef* obj);
void Object_MarkCollisionTree(CObjectDef* obj);

// The per-event object lists, in object index order.
const std::vector<int>& Object_EventList(int type, int subtype);

// The collision pair list.
struct CollisionPair {
    int32_t first, second;
    CObjectDef* firstObject;
    CObjectDef* secondObject;
    uint8_t active;
};
const std::vector<CollisionPair>& Object_CollisionPairs();
// Bit 57 of the header's 64-bit option word: keep the pair list even without physics (set by the loader).
extern bool g_KeepCollisionPairs;

// ---- with-iteration over a scope selector ----
struct WithIterator {
    ObjectInstanceNode* node = nullptr;
    CInstance* active = nullptr;
    CInstance* deactivated = nullptr;
    CObjectDef* object = nullptr;
    CInstance* single = nullptr;
    int selector = 0;
    int state = -1;
    int position = 0;
    bool includeDeactivated = false;
};
// `globalObject` answers the selector -5 (the global object is not an instance, so it comes in as an opaque
// pointer and WithIterator_Current returns it cast: callers that pass -5 know what they asked for).
void WithIterator_Init(WithIterator* it, int selector, CInstance* self, CInstance* other, bool includeDeactivated,
                       void* globalObject = nullptr);
CInstance* WithIterator_Current(WithIterator* it);
void WithIterator_Advance(WithIterator* it);
