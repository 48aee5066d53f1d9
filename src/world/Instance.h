// Instance.h: the game instance CInstance, its flags, ids, lists, motion, image state and collision tests.
//
// An instance lives in exactly one of its room's two lists (active or deactivated) from its insertion until the
// room frees it. Destroying is two-phase: the destroy command sets INSTANCE_DESTROYED; the instance stays linked
// (iteration skips it) until CRoom::RemoveDeadInstances unlinks it and hands it to the collector.
#pragma once

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "value/ObjectBase.h"
#include "vm/VMWorld.h"
#include "world/InstanceList.h"

class CObjectDef;
class CRoom;
class CCode;
struct WorldSprite;
class ValueBuffer;

// Flags word.
constexpr uint32_t INSTANCE_DESTROYED = 0x1;
constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_CREATED = 0x4; // create event done
constexpr uint32_t INSTANCE_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_SOLID = 0x20;
constexpr uint32_t INSTANCE_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_PRECISE = 0x200; // collision tests may use precise masks
constexpr uint32_t INSTANCE_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t INSTANCE_SIMPLE_DRAW = 0x4000;
constexpr uint32_t INSTANCE_IN_TREE = 0x8000;
constexpr uint32_t INSTANCE_SEQUENCE_CREATED = 0x10000;
constexpr uint32_t INSTANCE_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_CHANGE_PENDING = 0x40000;
constexpr uint32_t INSTANCE_OFF_OBJECT_LISTS = 0x80000;
// The instance may move in the motion phase: set by every change that can give it motion (Instance_NoteMayMove),
// cleared by a motion walk that found it at rest. While it is clear the instance is at rest (AtRest holds).
constexpr uint32_t INSTANCE_MAY_MOVE = 0x100000;
// The instance has a path block (pathBlock not null; EnsurePathBlock sets it): the walk before the begin step reads
// the block's pointer, on another line than its own fields, only then. Never written to a saved game.
constexpr uint32_t INSTANCE_PATH_BLOCK = 0x200000;

constexpr int INSTANCE_ALARM_COUNT = 12;

// An instance's pointer to its object definition. Each one counts itself on the definition while it points there,
// so the definition knows how many instances (listed in a room or not: the camera's instance, a temporary self,
// a copy on its way to the collector) still refer to it and is not freed under them.
class ObjectDefRef {
public:
    ObjectDefRef() = default;
    ObjectDefRef(const ObjectDefRef&) = delete;
    ~ObjectDefRef() { *this = nullptr; }
    ObjectDefRef& operator=(CObjectDef* obj);
    ObjectDefRef& operator=(const ObjectDefRef& other) { return *this = other.m_obj; }
    operator CObjectDef*() const { return m_obj; }
    CObjectDef* operator->() const { return m_obj; }
    CObjectDef* get() const { return m_obj; }

private:
    CObjectDef* m_obj = nullptr;
};

// Integer bounding box, inclusive: (px, py) is inside when left <= px < right + 1 and top <= py < bottom + 1.
struct IBox {
    int left, top, right, bottom;
};

// A link in one of the frame loop's auxiliary lists; points at itself while unlinked.
struct InstanceLink {
    InstanceLink* next;
    InstanceLink* prev;
    void* owner;
    void Reset() {
        next = prev = this;
        owner = nullptr;
    }
};

// Path and timeline state, made on the first write of any of its fields.
struct InstancePathBlock {
    int32_t pathIndex = -1;
    float pathPosition = 0;
    float pathPositionPrevious = 0;
    float pathSpeed = 0;
    float pathScale = 0;
    float pathOrientation = 0;
    int32_t pathEndAction = 0;
    float pathXOrigin = 0, pathYOrigin = 0;
    int32_t timelineIndex = -1;
    float timelinePrevious = 0;
    float timelinePosition = 0;
    float timelineSpeed = 1.0f;
};

// Instances in existence whose sprite_index is 0 or more: while there are none, no instance draws a sprite, so a
// room's draw need not visit instances that have no draw event.
extern int32_t g_InstancesWithSprite;

// Whether some instance may move in the motion phase (Run_HandleMotion): set with an instance's INSTANCE_MAY_MOVE,
// and by whatever brings instances into the running room's walk (a room entered, an instance activated); cleared by
// a motion walk of a room that found every instance there at rest. While it is clear for the running room
// (the room the walk found so), the motion phase has nothing to do and skips its walk.
extern bool g_InstancesMayMove;

// A collector-managed object (object kind 1): script variables live in the inherited slots, built-in state in
// the plain fields below.
class CInstance final : public QBObjectBase {
public:
    // register: join the object's instance lists.
    CInstance(float x, float y, int id, int objectIndex, bool reg);
    ~CInstance() override;
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    // ---- object binding ----
    void SetObjectIndex(int index, bool reg);
    void ChangeObject(int index);
    void RelinkLists();
    void SetDeactivated(bool deactivate);
    void Detach();
    void CopyFrom(CInstance* src, bool reg);
    static void CopyVariables(CInstance* target, CInstance* source);
    void CreatePhysicsBody(CRoom* room);
    void RebuildPhysicsBody(CRoom* room);
    InstancePathBlock* GetPathBlock(int pathIndex);
    // The path block, made (and INSTANCE_PATH_BLOCK set) when there is none.
    InstancePathBlock* EnsurePathBlock() {
        if (!pathBlock) {
            pathBlock = new InstancePathBlock();
            flags |= INSTANCE_PATH_BLOCK;
        }
        return pathBlock;
    }
    int GetAlarm(int index) const;
    void SetAlarm(int index, int value);

    // ---- motion, paths and image state ----
    void SetPosition(float x, float y);
    void SetHSpeed(float v);
    void SetVSpeed(float v);
    void SetSpeed(float v);
    void SetDirection(float degrees);
    void AddMotion(float dir, float amount);
    void ApplyFrictionGravity();
    void StartPath(int path, float speed, float scale, float orientation, bool relative, int endAction);
    bool AdvancePath();
    void SetSpriteIndex(int index);
    // Stores the sprite index alone (no frame or box upkeep), keeping the count of instances with a sprite.
    void PutSprite(int index) {
        g_InstancesWithSprite += (index >= 0) - (sprite_index >= 0);
        sprite_index = index;
    }
    void SetImageIndex(float frame);
    float GetImageIndex();
    int GetImageNumber() const;
    void SetImageAngle(float v);
    void SetImageXScale(float v);
    void SetImageYScale(float v);
    void SetMaskIndex(int index);
    void SetPathPosition(float f);
    void SetPathPositionPrevious(float f);
    void SetPathOriginX(float v);
    void SetPathOriginY(float v);
    void SetTimelinePrevious(float v);
    void UpdateSimpleDraw();

    // ---- bounding box and collision tests ----
    void ComputeBoundingBox(bool updateTree);
    void RefreshBoundingBox();
    // The instance's skeleton state, made on first request when its sprite is a skeleton sprite (else null).
    void* GetSkeletonInstance();
    // Releases the skeleton state (the sprite changed, the instance goes).
    void FreeSkeletonInstance();
    // The sprite whose mask collides: mask_index when 0 or more, else sprite_index. False when it does not exist.
    bool GetCollisionSprite(WorldSprite* out) const;
    bool CollisionPoint(float px, float py, bool precise);
    bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionInstance(CInstance* other, bool precise, bool refresh);

    // ---- the collector's operations ----
    // A swept instance: the base release, then the instance deletes itself (main thread).
    void Finalize(bool keepMap) override;
    // On the GC thread: the base release, then the instance is queued for the main thread to delete.
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;
    // Detaches from the frame loop's lists, the physics body, the collision tree and the object's lists first.
    void ClearWeakRefs() override;

    // ---- saved games (SaveBlocks.cpp) ----
    // Refreshes an out-of-date box, then writes the instance block. False when the buffer refused an item.
    bool WriteSave(ValueBuffer* buffer);
    // Reads an instance block into this fresh instance. False (the instance untouched) when the block is damaged.
    bool ReadSave(ValueBuffer* buffer, bool reg);

    // A change that can give the instance motion (a speed, friction or gravity stored, a path started, a skeleton
    // made, a position that is not a number, the instance made, copied, loaded or activated): the motion phase then
    // looks at it again.
    void NoteMayMove() {
        flags |= INSTANCE_MAY_MOVE;
        g_InstancesMayMove = true;
    }
    bool IsDestroyed() const { return (flags & INSTANCE_DESTROYED) != 0; }
    bool IsDeactivated() const { return (flags & INSTANCE_DEACTIVATED) != 0; }
    void MarkBoxDirty();

    // ---- fields ----
    // First the fields that the frame's walks over every instance read (the room list, the previous position and
    // the animation before the begin step, the event dispatch's pass and object checks), side by side in one cache
    // line: a walk over a room of many instances then reads one line of each (and an event's run the object's first
    // line, where a variable's lookup starts), not three. The block starts at offset 128, right after the object's
    // fields: an instance is a 512-byte block of the memory manager's pool, so the block is the instance's third line.
    // The motion fields come next: the motion walk reads them only for an instance that may move.
    CInstance* roomNext;
    uint32_t flags;
    int32_t object_index;
    float x, y;
    float xprevious, yprevious;
    float image_index;
    float image_speed;
    int32_t sprite_index; // written through SetSpriteIndex or PutSprite (they keep g_InstancesWithSprite)
    uint16_t mouseHover;  // read by no walk: it fills the hole before the stamp
    int64_t creationStamp;
    ObjectDefRef object;
    // Read by the walk before the begin step only while INSTANCE_PATH_BLOCK is set; made by EnsurePathBlock.
    InstancePathBlock* pathBlock;
    void* skeletonInstance;
    float hspeed, vspeed;
    float friction;
    float gravity;
    // The rest.
    void* sequenceInstance;
    int32_t id;
    float sequenceHeadPosition;
    float sequenceHeadPrevious;
    float sequenceHeadSpeedFactor;
    float image_xscale;
    float image_yscale;
    float image_angle;
    float image_alpha;
    uint32_t image_blend;
    float xstart, ystart;
    float direction;
    float speed;
    float gravity_direction;
    IBox bbox;
    int32_t alarm[INSTANCE_ALARM_COUNT];
    CCode* creationCode;
    CCode* preCreateCode;
    ObjectDefRef registeredObject;
    int32_t layer;
    int32_t mask_index;
    void* physicsObject; // the physics body's pointer, which no walk reads
    CInstance* roomPrev;
    const InstanceList* linkedIn = nullptr; // the room list that holds it (kept by InstanceList.cpp), null for none
    // Whether the depth and relink lists hold it: equal to the list's generation while it does (InstanceArray).
    uint64_t resortStamp = 0;
    uint64_t reregisterStamp = 0;
    InstanceLink collisionLink;
    InstanceLink dirtyLink;
    InstanceLink withLink;
    float depth;
    float sortedDepth;
    float lastFrameCount;
    int32_t collisionPassStamp;

private:
    void DeriveDirectionSpeed();
    void DeriveHVSpeed();
    void BindObjectDefaults(bool fromChange);
};

// `o` as an instance, or null: an exact type test (the class is final), far cheaper than a dynamic_cast on the
// variable-access paths.
inline CInstance* Instance_Of(QBObjectBase* o) {
    return o && typeid(*o) == typeid(CInstance) ? static_cast<CInstance*>(o) : nullptr;
}

// The number of instance variables the game declares (the initial slot count of every instance), set by the
// variable chunk reader.
extern int g_InstanceVariableCount;

// Games whose header option exposes built-in variables as properties (set by the loader): each new instance gets
// one accessor property per built-in variable (Instance_DefineBuiltinProperties).
extern bool g_InstanceBuiltinProperties;
// The maker: one accessor property per built-in variable that is not a global one, keyed by the variable's name
// as an ordinary property name; enumerable; read-only variables get a getter only.
void Instance_DefineBuiltinProperties(CInstance* inst);

// ---- the instance-id table ----
CInstance* Instance_FindById(int id);
void InstanceTable_Add(CInstance* inst);
void InstanceTable_Remove(CInstance* inst);
void InstanceTable_DeleteAll();
int InstanceTable_Count();

// ---- id counters (set from the game header at load) ----
void Instance_SetNextId(int value);
void Tile_SetNextId(int value);
int Instance_GetNextId(); // the counter itself: the last id given
// The id for an instance made at run time: the counter advances by one and its new value is the id.
int Instance_TakeNextId();
int Tile_TakeNextId();

// ---- handing instances to the collector ----
// Instances are never deleted by the room: it detaches them and hands them here.
//
// World_UseCollector(true), called by the game loader once the collector's root container exists, makes instances
// collector-managed: each takes a slot in the object slot table when made, joins the root container while it is in a
// room, and is freed by the collector once it has left the room (the hand-off then does nothing). Only through the
// root container does a collection reach what an instance's variables hold. Without it (unit tests of the world
// alone) instances take no collector slot, so no collection can sweep a live one, and the hand-off deletes the
// instance at once: it is already out of every list and table.
void World_UseCollector(bool on);
bool World_UsesCollector();
void Instance_HandToCollector(CInstance* inst);
// Forgets the shared "[[Instance]]" prototype (the collector's roots go with the game; the next game makes anew).
void Instance_ForgetPrototype();
// An instance that a subsystem keeps to run scripts on outside any room (camera, layer scripts): every collection
// keeps it alive while it is kept. Its owner releases it (or deletes it, which releases it too).
void Instance_KeepForScripts(CInstance* inst);
void Instance_ReleaseForScripts(CInstance* inst);
// Root container membership (nothing in the stand-in mode).
void Instance_AddRoot(CInstance* inst);
void Instance_RemoveRoot(CInstance* inst);
// The instance that code evaluated with no instance running (a debugger's watch) runs on as self and other: made on
// first request (at 0, 0, id 0, object 0, on none of the object's lists), never entered in a room or the id table,
// and a root of the collector, so it keeps what its variables hold. It lasts until the game's world is freed
// (World_FreeAll): a room change or a restart of the game keeps it and its variables.
CInstance* Instance_EvaluationInstance();
void Instance_FreeEvaluationInstance();

// ---- the frame loop's deferred lists (owned here; the frame loop drains them after each phase) ----
// Every change to one raises VM_TargetsEpoch (what an object index names includes the instances waiting in two of them).
// A list given a stamp field of the instances answers Contains (and so AppendOnce) at once: an instance it holds has
// the list's generation in that field, and emptying the list moves the generation on (many instances queued in one
// phase, each once, are then not a search of the list each).
struct InstanceArray {
    InstanceArray() = default;
    explicit InstanceArray(uint64_t CInstance::*stampField) : stamp(stampField) {}
    CInstance** items = nullptr;
    int count = 0;
    int capacity = 0;
    uint64_t CInstance::*stamp = nullptr;
    uint64_t generation = 1;
    void Append(CInstance* inst);     // grows by doubling
    bool AppendOnce(CInstance* inst); // false when already there
    bool Remove(CInstance* inst);     // keeps the order of the rest
    bool Contains(const CInstance* inst) const;
    void Clear() {
        if (count) VM_TargetsChanged(); // the waiting lists are part of what an object index names
        count = 0;
        generation++;
    }
    void Free();
};
extern InstanceArray Run_ResortList;
extern InstanceArray Run_ReregisterList;
extern InstanceArray Run_ActivatedList;
void Run_RemoveDeferredInstance(CInstance* inst);

// The destroyed-instance counter and the instance-lists-changed flags.
extern int32_t Run_DestroyedCount;
extern uint8_t Run_InstanceListsChanged[2];
// The current-object index, set while room instances are created.
extern int32_t Run_CurrentObjectIndex;

// *to = v, the store left out when *to already holds v's bits (so that its cache line stays clean).
inline void Instance_StoreIfChanged(float* to, float v) {
    uint32_t a, b;
    std::memcpy(&a, to, sizeof a);
    std::memcpy(&b, &v, sizeof b);
    if (a != b) *to = v;
}

// Single-precision helpers of the motion code, exposed for the built-ins.
float Instance_SnapNearInteger(float v); // the nearest integer when within 0.0001 of it
