// Instance.cpp: instance construction, object binding, deactivation, detaching, copying, alarms and path blocks.
#include "world/Instance.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/Prototypes.h"
#include "world/CollisionTree.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

// The frame's walks read one cache line of an instance (WalkAhead.h): the block from roomNext to object starts on a
// line and ends in it (the 512-byte pool block an instance lives in starts on a line).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CInstance, roomNext) % 64 == 0, "the walks' block starts a cache line");
static_assert(offsetof(CInstance, object) + sizeof(ObjectDefRef) - offsetof(CInstance, roomNext) <= 64,
              "the walks' block fits in one cache line");
static_assert(sizeof(CInstance) <= 512, "an instance fits its pool block");
#pragma GCC diagnostic pop

int g_InstanceVariableCount = 0;
int32_t Run_DestroyedCount = 0;
uint8_t Run_InstanceListsChanged[2] = {0, 0};
int32_t Run_CurrentObjectIndex = -1;
InstanceArray Run_ResortList(&CInstance::resortStamp);
InstanceArray Run_ReregisterList(&CInstance::reregisterStamp);
InstanceArray Run_ActivatedList;

namespace {

// Maps an instance id to its instance; adding an id that is already present overwrites the older
// entry.
std::unordered_map<int, CInstance*> s_instanceTable;
// The instances last found by id, by the id's low bits: a lookup by id (every access of a variable through an instance
// id) finds a recent one without the table's search. An entry is the table's own pair, kept while the table has it.
struct FoundById {
    // The id is stored because many ids share a slot; a cleared entry is {0, null}, and a null
    // inst never matches.
    int id;
    CInstance* inst;
};
// Must stay a power of two: FoundSlot masks with kFoundById - 1. For example, ids 100001 and
// 100257 both land in slot 161 and evict each other.
constexpr int kFoundById = 256;
FoundById s_foundById[kFoundById];
inline FoundById& FoundSlot(int id) { return s_foundById[unsigned(id) & (kFoundById - 1)]; }
// The last id handed out. Instance_TakeNextId pre-increments, so the first run-time id is 100001
// unless the loader sets the counter. Tiles start from 10000001 the same way.
int32_t s_nextInstanceId = 100000;
int32_t s_nextTileId = 10000000;

} // namespace

// ---- deferred lists ------------------------------------------------------------------------------------------------

void InstanceArray::Append(CInstance* inst) {
    if (count == capacity) {
        const int cap = capacity ? capacity * 2 : 16;
        auto* grown = static_cast<CInstance**>(std::realloc(items, sizeof(CInstance*) * size_t(cap)));
        if (!grown) std::abort();
        items = grown;
        capacity = cap;
    }
    items[count++] = inst;
    if (stamp && inst) inst->*stamp = generation;
    VM_TargetsChanged();
}

// A linear scan, so each call costs O(count).
bool InstanceArray::AppendOnce(CInstance* inst) {
    if (Contains(inst)) return false;
    Append(inst);
    return true;
}

bool InstanceArray::Remove(CInstance* inst) {
    if (stamp && !Contains(inst)) return false;
    bool found = false;
    int w = 0;
    for (int r = 0; r < count; r++) {
        if (items[r] == inst) {
            found = true;
            continue;
        }
        items[w++] = items[r];
    }
    count = w;
    if (found && stamp) inst->*stamp = 0;
    if (found) VM_TargetsChanged();
    return found;
}

bool InstanceArray::Contains(const CInstance* inst) const {
    if (stamp) return inst && inst->*stamp == generation;
    for (int i = 0; i < count; i++)
        if (items[i] == inst) return true;
    return false;
}

void InstanceArray::Free() {
    if (count) VM_TargetsChanged();
    generation++;
    std::free(items);
    items = nullptr;
    count = capacity = 0;
}

// Called by the destructor, ClearWeakRefs and Detach, so no deferred list keeps the address of an
// instance that is leaving.
void Run_RemoveDeferredInstance(CInstance* inst) {
    Run_ResortList.Remove(inst);
    Run_ReregisterList.Remove(inst);
    Run_ActivatedList.Remove(inst);
}

// ---- ids -----------------------------------------------------------------------------------------------------------

void Instance_SetNextId(int value) { s_nextInstanceId = value; }
void Tile_SetNextId(int value) { s_nextTileId = value; }
int Instance_GetNextId() { return s_nextInstanceId; }
int Instance_TakeNextId() { return ++s_nextInstanceId; }
int Tile_TakeNextId() { return ++s_nextTileId; }

// Negative ids are never found. A miss that the table answers fills the cache slot, so the next
// lookup of the same id skips the hash search.
CInstance* Instance_FindById(int id) {
    if (id < 0) return nullptr;
    FoundById& f = FoundSlot(id);
    if (f.inst && f.id == id) return f.inst;
    auto it = s_instanceTable.find(id);
    if (it == s_instanceTable.end()) return nullptr;
    f = FoundById{id, it->second};
    return it->second;
}

// Table and cache are updated together, so a cache hit always agrees with the table.
void InstanceTable_Add(CInstance* inst) {
    VM_TargetsChanged();
    s_instanceTable[inst->id] = inst;
    FoundSlot(inst->id) = FoundById{inst->id, inst};
}

// Erases only when the table's entry is this very instance. An instance that copied another's id
// (CopyFrom) can therefore not remove the other. The cache slot is cleared only when it points
// here.
void InstanceTable_Remove(CInstance* inst) {
    auto it = s_instanceTable.find(inst->id);
    if (it != s_instanceTable.end() && it->second == inst) {
        VM_TargetsChanged();
        s_instanceTable.erase(it);
        FoundById& f = FoundSlot(inst->id);
        if (f.inst == inst) f = FoundById{0, nullptr};
    }
}

// Table and cache are emptied before any destructor runs, so a lookup made during a deletion finds
// nothing. The clear() puts the moved-from map back into a known empty state.
void InstanceTable_DeleteAll() {
    VM_TargetsChanged();
    auto table = std::move(s_instanceTable);
    s_instanceTable.clear();
    for (FoundById& f : s_foundById) f = FoundById{0, nullptr};
    for (auto& [id, inst] : table) delete inst;
}

int InstanceTable_Count() { return int(s_instanceTable.size()); }

namespace {
bool s_useCollector = false;
QBObjectBase* s_instancePrototype = nullptr; // "[[Instance]]", made by the first construction, rooted
// Kept by their subsystems to run scripts on, in no room: every collection step keeps them alive (the collector reads
// the list while World_UseCollector is on), as no room or root container holds them.
std::vector<QBObjectBase*> s_scriptSelves;
} // namespace

void Instance_ForgetPrototype() {
    if (s_instancePrototype) GCObjectContainer_Remove(s_instancePrototype);
    s_instancePrototype = nullptr;
}

void World_UseCollector(bool on) {
    s_useCollector = on;
    GC_SetStepRoots(on ? &s_scriptSelves : nullptr);
}
bool World_UsesCollector() { return s_useCollector; }

// An instance made while the collector is on has a slot from GC_TrackNewObject and is left for the
// collector. One without a slot (collector off, or made before it was turned on) is deleted here
// at once.
void Instance_HandToCollector(CInstance* inst) {
    if (s_useCollector && inst->m_gcSlot >= 0) return; // unrooted now: the next collection frees it
    delete inst;
}

// Null and duplicates are ignored, so keeping an instance twice still needs only one release.
void Instance_KeepForScripts(CInstance* inst) {
    if (inst && std::find(s_scriptSelves.begin(), s_scriptSelves.end(), inst) == s_scriptSelves.end())
        s_scriptSelves.push_back(inst);
}

void Instance_ReleaseForScripts(CInstance* inst) {
    s_scriptSelves.erase(std::remove(s_scriptSelves.begin(), s_scriptSelves.end(), inst), s_scriptSelves.end());
}

// Does nothing when the collector is off.
void Instance_AddRoot(CInstance* inst) {
    if (s_useCollector) GC_AddRoot(inst);
}

namespace {
CInstance* s_evaluationInstance = nullptr;
} // namespace

// Made lazily with x 0, y 0, id 0, object 0 and reg false, so it joins no object's instance lists.
CInstance* Instance_EvaluationInstance() {
    if (!s_evaluationInstance) {
        s_evaluationInstance = new CInstance(0, 0, 0, 0, false);
        Instance_AddRoot(s_evaluationInstance);
    }
    return s_evaluationInstance;
}

// Before the objects go: the instance refers to its object.
void Instance_FreeEvaluationInstance() {
    // The static is cleared first, so a later request builds a fresh instance instead of returning
    // a deleted one.
    CInstance* inst = s_evaluationInstance;
    s_evaluationInstance = nullptr;
    if (!inst) return;
    Instance_RemoveRoot(inst);
    delete inst;
}

// Leaving the root container first destroys the instance's physics body.
void Instance_RemoveRoot(CInstance* inst) {
    if (inst->physicsObject && QV_HOOK_READY(g_WorldPhysics.destroyBody)) g_WorldPhysics.destroyBody(inst);
    inst->physicsObject = nullptr;
    if (s_useCollector) GCObjectContainer_Remove(inst);
}

// ---- construction --------------------------------------------------------------------------------------------------

bool g_InstanceBuiltinProperties = false;
int32_t g_InstancesWithSprite = 0;
bool g_InstancesMayMove = true;

// Assigning the pointer already held returns early, so the count is not changed twice. Moving from
// A to B gives A one fewer and B one more bound instance; assigning null (as the destructor does)
// only decrements.
ObjectDefRef& ObjectDefRef::operator=(CObjectDef* obj) {
    if (obj == m_obj) return *this;
    if (m_obj) m_obj->boundInstances--;
    m_obj = obj;
    if (obj) obj->boundInstances++;
    return *this;
}

// An instance is a 512-byte block of the memory manager's pool (aligned to 512), and the fields the frame's walks read
// start a cache line and take two (Instance.h).
static_assert(sizeof(CInstance) <= 512, "an instance fits the 512-byte pool block");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CInstance, roomNext) % 64 == 0 &&
                  offsetof(CInstance, creationStamp) + sizeof(int64_t) - offsetof(CInstance, roomNext) <= 128,
              "the walked fields start a cache line and lie in two");
#pragma GCC diagnostic pop

CInstance::CInstance(float px, float py, int newId, int objectIndex, bool reg)
    : QBObjectBase(g_InstanceVariableCount, VALUE_UNSET) {
    VM_TargetsChanged();
    creationStamp = g_EventPassCounter;
    object = nullptr;
    physicsObject = nullptr;
    skeletonInstance = nullptr;
    sequenceInstance = nullptr;
    pathBlock = nullptr;
    creationCode = preCreateCode = nullptr;
    collisionLink.Reset();
    dirtyLink.Reset();
    withLink.Reset();
    // The zero start values that an instance of a missing object keeps.
    flags = 0;
    NoteMayMove(); // a new instance's motion is looked at by the next motion walk
    sprite_index = -1;
    PutSprite(0);
    mask_index = 0;
    depth = sortedDepth = 0;
    image_index = 0;
    lastFrameCount = -1;
    roomNext = roomPrev = nullptr;
    sequenceHeadPosition = sequenceHeadPrevious = 0;
    sequenceHeadSpeedFactor = 1.0f;
    collisionPassStamp = -1;
    registeredObject = nullptr;
    x = px;
    y = py;
    image_xscale = image_yscale = 1;
    image_angle = 0;
    id = newId;

    SetObjectIndex(objectIndex, reg);

    x = xstart = xprevious = px;
    y = ystart = yprevious = py;
    id = newId;
    image_index = 0;
    image_speed = 1;
    image_xscale = 1;
    image_yscale = 1;
    image_angle = 0;
    image_alpha = 1;
    image_blend = 0xFFFFFF;
    direction = speed = friction = gravity = hspeed = vspeed = 0;
    gravity_direction = 270;
    bbox = {0, 0, 0, 0};
    for (int& a : alarm) a = -1;
    registeredObject = nullptr;
    layer = -1;
    mouseHover = 2;
    lastFrameCount = -1;
    UpdateSimpleDraw();
    if (s_useCollector) GC_TrackNewObject(this);
    if (g_InstanceBuiltinProperties) Instance_DefineBuiltinProperties(this);
    m_kind = OBJECT_KIND_INSTANCE;
    if (!s_instancePrototype) {
        s_instancePrototype = MethodPrototype_Create();
        s_instancePrototype->m_className = "[[Instance]]";
    }
    m_prototype = s_instancePrototype;
}

CInstance::~CInstance() {
    VM_TargetsChanged(); // whatever kept this instance's address lets go of it
    if (!s_scriptSelves.empty()) Instance_ReleaseForScripts(this);
    Run_RemoveDeferredInstance(this);
    if (physicsObject && QV_HOOK_READY(g_WorldPhysics.destroyBody)) g_WorldPhysics.destroyBody(this);
    physicsObject = nullptr;
    delete pathBlock;
    pathBlock = nullptr;
    flags &= ~INSTANCE_PATH_BLOCK;
    CollisionTree_Remove(this);
    if (object) Object_RemoveInstance(object, this);
    if (registeredObject && registeredObject != object) Object_RemoveInstance(registeredObject, this);
    object = registeredObject = nullptr;
    FreeSkeletonInstance();
    sequenceInstance = nullptr;
    CollisionTree_Remove(this);
    PutSprite(-1);
}

void CInstance::ClearWeakRefs() {
    VM_TargetsChanged();
    Run_RemoveDeferredInstance(this);
    if (physicsObject && QV_HOOK_READY(g_WorldPhysics.destroyBody)) g_WorldPhysics.destroyBody(this);
    physicsObject = nullptr;
    CollisionTree_Remove(this);
    if (object) Object_RemoveInstance(object, this);
    object = nullptr;
    QBObjectBase::ClearWeakRefs();
}

// The object is deleted here, so callers must not touch it after this returns.
void CInstance::Finalize(bool keepMap) {
    QBObjectBase::Finalize(keepMap);
    delete this;
}

void CInstance::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    QBObjectBase::ReleaseToCollector(keepMap, list);
    list->arrays.push_back(this); // deleted on the main thread once the released values are drained
}

void CInstance::MarkBoxDirty() {
    flags |= INSTANCE_BBOX_DIRTY;
    CollisionTree_MarkDirty(this);
}

// Exact comparisons: an alpha of 0.999 or a blend of 0xFFFFFE already clears the flag.
void CInstance::UpdateSimpleDraw() {
    if (image_xscale == 1 && image_yscale == 1 && image_angle == 0 && image_blend == 0xFFFFFF && image_alpha == 1)
        flags |= INSTANCE_SIMPLE_DRAW;
    else
        flags &= ~INSTANCE_SIMPLE_DRAW;
}

// Steps 4 to 7 of binding an object: mask, depth, solid/visible/persistent, sprite. The deferred object change
// leaves out the final box flag and, in the newer runtime mode, the depth.
void CInstance::BindObjectDefaults(bool fromChange) {
    mask_index = object->mask;
    if (!fromChange || !g_NewerRuntimeMode) depth = float(object->depth);
    if (object->flags & OBJECT_SOLID) {
        flags |= INSTANCE_SOLID;
        if (!fromChange) MarkBoxDirty();
    } else {
        flags &= ~INSTANCE_SOLID;
        if (!g_CollisionTreeKeepAll && !(object->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP)))
            CollisionTree_Remove(this);
    }
    if (object->flags & OBJECT_VISIBLE)
        flags |= INSTANCE_VISIBLE;
    else
        flags &= ~INSTANCE_VISIBLE;
    if (object->flags & OBJECT_PERSISTENT)
        flags |= INSTANCE_PERSISTENT;
    else
        flags &= ~INSTANCE_PERSISTENT;
    SetSpriteIndex(object->sprite);
}

// The instance leaves its old object's lists before binding. An index of -1 binds object 0. When
// no object exists for the index, the instance keeps its start values and stays on no object's
// list.
void CInstance::SetObjectIndex(int index, bool reg) {
    VM_TargetsChanged();
    object_index = index;
    if (object) {
        Object_RemoveInstance(object, this);
        object = nullptr;
    }
    if (object_index == -1) object_index = 0;
    object = Object_Get(object_index);
    if (!object) return;
    if (reg) Object_AddInstance(object, this);
    BindObjectDefaults(false);
    MarkBoxDirty();
}

void CInstance::ChangeObject(int index) {
    VM_TargetsChanged(); // its object changes while it stays on the old object's lists until relinked
    Run_ReregisterList.AppendOnce(this);
    flags |= INSTANCE_CHANGE_PENDING;
    if (!registeredObject) registeredObject = object;
    object_index = index;
    object = Object_Get(index);
    if (!object) return;
    BindObjectDefaults(true);
    NoteMayMove();
    if (!g_NewerRuntimeMode) Run_ResortList.AppendOnce(this);
    if (physicsObject && QV_HOOK_READY(g_WorldPhysics.destroyBody)) g_WorldPhysics.destroyBody(this);
    physicsObject = nullptr;
    if (object->usesPhysics) CreatePhysicsBody(Run_Room);
    MarkBoxDirty();
}

void CInstance::RelinkLists() {
    VM_TargetsChanged();
    if (registeredObject) Object_RemoveInstance(registeredObject, this);
    registeredObject = nullptr;
    flags &= ~INSTANCE_CHANGE_PENDING;
    if (object) Object_AddInstance(object, this);
    // A live instance already in the active list is re-inserted at the place its depth now calls
    // for.
    if (!IsDeactivated() && Run_Room && InstanceList_Contains(&Run_Room->active, this)) {
        InstanceList_Unlink(&Run_Room->active, this);
        InstanceList_InsertByDepth(&Run_Room->active, this);
    }
}

void CInstance::SetDeactivated(bool deactivate) {
    const uint32_t before = flags;
    if (!deactivate && (flags & INSTANCE_DEACTIVATED)) CollisionTree_MarkDirty(this);
    if (deactivate) {
        flags |= INSTANCE_DEACTIVATED;
    } else {
        flags &= ~INSTANCE_DEACTIVATED;
        NoteMayMove(); // the motion walks skipped it while it was deactivated
    }
    if ((before ^ flags) & INSTANCE_DEACTIVATED) {
        Run_InstanceListsChanged[0] = Run_InstanceListsChanged[1] = 1;
        VM_TargetsChanged();
    }
}

void CInstance::Detach() {
    VM_TargetsChanged();
    Run_RemoveDeferredInstance(this);
    CollisionTree_Remove(this);
    if (object) Object_RemoveInstance(object, this);
    if (registeredObject && registeredObject != object) Object_RemoveInstance(registeredObject, this);
    object = nullptr;
    registeredObject = nullptr;
}

void CInstance::CopyFrom(CInstance* src, bool reg) {
    VM_TargetsChanged(); // id, object and flags taken from the source
    if (object) Object_RemoveInstance(object, this);
    lastFrameCount = -1;
    id = src->id;
    PutSprite(src->sprite_index);
    FreeSkeletonInstance();
    if (src->skeletonInstance && QV_HOOK_READY(g_WorldResources.skeletonCopy))
        skeletonInstance = g_WorldResources.skeletonCopy(src->skeletonInstance);
    sequenceHeadPosition = src->sequenceHeadPosition;
    sequenceHeadPrevious = src->sequenceHeadPrevious;
    sequenceHeadSpeedFactor = src->sequenceHeadSpeedFactor;
    image_index = src->image_index;
    image_speed = src->image_speed;
    image_xscale = src->image_xscale;
    image_yscale = src->image_yscale;
    image_angle = src->image_angle;
    image_alpha = src->image_alpha;
    image_blend = src->image_blend;
    mask_index = src->mask_index;
    depth = src->depth;
    x = src->x;
    y = src->y;
    xstart = src->xstart;
    ystart = src->ystart;
    xprevious = src->xprevious;
    yprevious = src->yprevious;
    direction = src->direction;
    speed = src->speed;
    friction = src->friction;
    gravity_direction = src->gravity_direction;
    gravity = src->gravity;
    hspeed = src->hspeed;
    vspeed = src->vspeed;
    bbox = src->bbox;
    flags = (flags & ~INSTANCE_BBOX_DIRTY) | (src->flags & INSTANCE_BBOX_DIRTY);
    if (flags & INSTANCE_BBOX_DIRTY) CollisionTree_MarkDirty(this);
    object_index = src->object_index;
    object = src->object;
    std::memcpy(alarm, src->alarm, sizeof alarm);
    if (reg && object) Object_AddInstance(object, this);
    CopyVariables(this, src);
    // The copy is not filed in the collision tree, whatever the source is.
    constexpr uint32_t kOwn = INSTANCE_IN_TREE | INSTANCE_PATH_BLOCK; // what the copy has, not the source
    flags = (src->flags & ~kOwn) | (flags & kOwn);
    NoteMayMove();
    if (src->pathBlock) {
        InstancePathBlock* b = GetPathBlock(src->pathBlock->pathIndex);
        *b = *src->pathBlock;
        SetPathPosition(src->pathBlock->pathPosition);
        SetPathPositionPrevious(src->pathBlock->pathPositionPrevious);
    }
    creationCode = src->creationCode;
    preCreateCode = src->preCreateCode;
    layer = src->layer;
}

void CInstance::CopyVariables(CInstance* target, CInstance* source) {
    if (!source->GetSlotMap()) return;
    if (SlotMap* old = target->GetSlotMap()) { // the copy replaces every variable the target had
        for (int32_t i = 0; i < old->Capacity(); ++i) {
            if (old->entries[i].hash == 0) continue;
            RValue_Free(old->entries[i].slot);
            RValueSlotPool_Release(old->entries[i].slot);
        }
        SlotMap_Release(old);
    }
    target->CreateSlotMap();
    // Stores into the target take the write barrier against it: strings and arrays are shared with their counts
    // raised, objects shared.
    GCProtectScope protect(target);
    const SlotMap* map = source->GetSlotMap();
    for (int32_t i = 0; i < map->Capacity(); ++i) {
        const SlotMapEntry& e = map->entries[i];
        if (e.hash == 0) continue;
        RValue* cell = target->GetOrCreateSlot(e.key);
        RValue_Copy(cell, e.slot);
    }
}

void CInstance::CreatePhysicsBody(CRoom* room) {
    WorldSprite sprite;
    if (!object || !object->usesPhysics || !room || !room->physicsWorld || !World_SpriteGet(sprite_index, &sprite))
        return;
    const std::vector<float>& v = object->physicsVertices;
    const int n = int(v.size() / 2);
    if (n == 0) {
        DebugConsole->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    PhysicsFixtureDesc f{};
    std::vector<float> points;
    if (object->shape == 0) {
        if (n < 2) {
            Runtime_Error("Corrupt shape data for %s\n", object->name.c_str());
            return; // no circle from such data, also when the error only raised its flag
        }
        float scale = image_xscale;
        if (fabsf(image_xscale - image_yscale) >= 1e-4f) {
            Runtime_Error("Image scale for physics object using circle collision should not vary across axes: %s\n",
                          object->name.c_str());
            scale = 1; // error-capture mode goes on unscaled
        }
        f.circle = true;
        f.radius = v[2] * scale;
        f.offsetX = -v[0] * scale;
        f.offsetY = -v[1] * scale;
    } else {
        // A mirrored instance turns the outline inside out: the points go in reverse to keep the winding.
        const bool reverse = image_xscale * image_yscale < 0;
        for (int i = 0; i < n; i++) {
            const int k = reverse ? n - 1 - i : i;
            points.push_back(v[size_t(2 * k)] * image_xscale);
            points.push_back(v[size_t(2 * k + 1)] * image_yscale);
        }
        f.points = points.data();
        f.pointCount = n;
    }
    f.density = object->density;
    f.restitution = object->restitution;
    f.friction = object->friction;
    f.linearDamping = object->linearDamping;
    f.angularDamping = object->angularDamping;
    f.collisionGroup = object->collisionGroup;
    f.sensor = object->sensor;
    f.awake = object->awake;
    f.kinematic = object->kinematic;
    if (QV_HOOK_READY(g_WorldPhysics.createBody)) g_WorldPhysics.createBody(this, room, f);
}

void CInstance::RebuildPhysicsBody(CRoom* room) {
    if (physicsObject && QV_HOOK_READY(g_WorldPhysics.destroyBody)) g_WorldPhysics.destroyBody(this);
    physicsObject = nullptr;
    if (object && object->usesPhysics) CreatePhysicsBody(room);
}

InstancePathBlock* CInstance::GetPathBlock(int pathIndex) {
    EnsurePathBlock()->pathIndex = pathIndex;
    NoteMayMove();
    return pathBlock;
}

int CInstance::GetAlarm(int index) const {
    // The unsigned cast folds a negative index into the out-of-range case: index -1 becomes huge
    // and answers -1.
    return unsigned(index) < unsigned(INSTANCE_ALARM_COUNT) ? alarm[index] : -1;
}

void CInstance::SetAlarm(int index, int value) {
    // Indexes outside 0 to 11 are ignored without an error.
    if (unsigned(index) < unsigned(INSTANCE_ALARM_COUNT)) alarm[index] = value;
}
