// RoomLife.cpp: the runner's part of rooms' life (program/RoomLife.h sequences it): the run-time room table, entering
// and leaving a room's record, the persistent instances carried between rooms, and the start and end events.
#include "runner/RoomLife.h"

#include <memory>
#include <vector>

#include "foundation/FrameClock.h"
#include "foundation/Hooks.h"
#include "gamedata/Header.h"
#include "runner/FrameStep.h"
#include "runner/MainLoop.h"
#include "runner/PerformEvent.h"
#include "value/Error.h"
#include "vm/Code.h"
#include "vm/Script.h"
#include "world/BuiltinVariables.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/InstanceList.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

// Run_StartRoom sets this only after it has a non-negative index, so a negative start leaves the
// previous value in place.
int32_t Run_RoomIndex = -1;
// When set, Run_StartGame rebuilds the room table and frees the carried instances, then stops
// before entering the first room.
bool Run_DebuggerWait = false;

namespace {

// PlaceCarried sets this on every instance it brings into the room; CreateRoomInstances clears it
// and skips the create events for such an instance, so a carried instance whose id is in the
// room's created list is not created twice.
constexpr uint32_t INSTANCE_ROOM_START_MARK = 0x100;
constexpr int OTHER_GAME_START = 2, OTHER_GAME_END = 3, OTHER_ROOM_START = 4, OTHER_ROOM_END = 5;

// Owns the records: a persistent room's record stays here between visits, while a non-persistent
// one is deleted and its entry nulled at room end.
std::vector<CRoom*> s_rooms; // by room index; null: no live record

// The room's start events: like Event_PerformAll, but a room change asked for while the room starts (room_goto in
// a create event) does not stop them; the gate still holds back what it holds back while a change is pending.
void PerformAllStarting(int type, int subtype) {
    if (!Run_Room) return;
    for (CInstance* inst = Run_Room->active.head; inst;) {
        // The next link is taken before the event runs because the event may destroy or move the
        // instance.
        CInstance* next = inst->roomNext;
        if (!(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) && Event_GateAllows(inst, type))
            PerformEvent(inst, inst, inst->object_index, type, subtype);
        inst = next;
    }
}

// A null code does nothing; the result value is always freed, so callers ignore what the code
// returns.
void RunCode(CCode* code, CInstance* self) {
    if (!code) return;
    RValue result = RValue_MakeUndefined();
    Code_Execute(self, self, code, &result, 0);
    RValue_Free(&result);
}

// Searches only the active list, so an instance the room kept deactivated never takes over a
// carried one.
CInstance* FindActiveById(CRoom* room, int id) {
    for (CInstance* inst = room->active.head; inst; inst = inst->roomNext)
        if (inst->id == id) return inst;
    return nullptr;
}

void ReenterRoom(CRoom* room) {
    for (CInstance* inst = room->active.head; inst; inst = inst->roomNext) {
        if (inst->object) Object_AddInstance(inst->object, inst);
        inst->RebuildPhysicsBody(room);
        InstanceTable_Add(inst);
        if (QV_HOOK_READY(g_WorldLayers.addInstance)) g_WorldLayers.addInstance(room, inst);
        inst->flags &= ~INSTANCE_IN_TREE;
        CollisionTree_Insert(inst);
    }
    for (CInstance* inst = room->deactivated.head; inst; inst = inst->roomNext) {
        inst->RebuildPhysicsBody(room);
        inst->flags &= ~INSTANCE_IN_TREE;
    }
    CollisionTree_Rebuild(true);
}

void PlaceCarried(CRoom* room) {
    std::vector<CInstance*> carried;
    carried.swap(Run_CarriedInstances);
    for (CInstance* c : carried) {
        if (!c) continue;
        if (CInstance* kept = FindActiveById(room, c->id)) {
            // The room kept an instance with this id: it takes over the carried state; the carried one goes.
            kept->CopyFrom(c, true);
            kept->RebuildPhysicsBody(room);
            kept->flags &= ~(INSTANCE_ON_LAYER | INSTANCE_IN_TREE);
            kept->flags |= INSTANCE_ROOM_START_MARK;
            if (QV_HOOK_READY(g_WorldLayers.addInstance)) g_WorldLayers.addInstance(room, kept);
            kept->MarkBoxDirty();
            c->Detach();
            Instance_RemoveRoot(c);
            Instance_HandToCollector(c);
            // The id names the room's instance, never the one just let go.
            InstanceTable_Add(kept);
            continue;
        }
        if (c->object) Object_AddInstance(c->object, c);
        c->flags &= ~INSTANCE_IN_TREE;
        c->MarkBoxDirty();
        c->RebuildPhysicsBody(room);
        InstanceList_InsertByDepth(&room->active, c);
        InstanceTable_Add(c);
        c->flags &= ~INSTANCE_ON_LAYER;
        if (QV_HOOK_READY(g_WorldLayers.addInstance)) g_WorldLayers.addInstance(room, c);
        c->flags |= INSTANCE_ROOM_START_MARK;
        if (CObjectDef* obj = c->object; obj && !(obj->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP))) {
            for (CObjectDef* a = obj->parent; a; a = a->parent)
                if (a->flags & (OBJECT_COLLISION_EVENTS | OBJECT_TREE_KEEP)) {
                    obj->flags |= OBJECT_TREE_KEEP;
                    break;
                }
        }
    }
}

void CreateRoomInstances(CRoom* room) {
    std::vector<int32_t> ids;
    // The swap consumes the list, so a record's instances are created at most once even if this
    // runs again.
    ids.swap(room->createdIds);
    for (int32_t id : ids) {
        CInstance* inst = Instance_FindById(id);
        if (!inst) continue;
        // The mark test comes before the destroyed test, so a carried instance always has its mark
        // cleared.
        if (inst->flags & INSTANCE_ROOM_START_MARK) {
            inst->flags &= ~INSTANCE_ROOM_START_MARK;
            continue;
        }
        if (inst->flags & INSTANCE_DESTROYED) continue;
        // Order per instance: pre-create event, pre-create code, create event, creation code, then
        // INSTANCE_CREATED is set.
        Event_PerformObject(inst, inst, inst->object_index, EVENT_PRECREATE, 0);
        RunCode(inst->preCreateCode, inst);
        Event_PerformObject(inst, inst, inst->object_index, EVENT_CREATE, 0);
        RunCode(inst->creationCode, inst);
        inst->flags |= INSTANCE_CREATED;
    }
}

void RunRoomCreationCode(CRoom* room) {
    if (!room->creationCode) return;
    const int32_t o = event_object, t = event_type, n = event_number;
    event_object = -1;
    event_type = EVENT_ROOM_CREATION;
    event_number = -1;
    // The destructor puts the saved event globals back on return or when the code throws.
    struct Restore {
        int32_t o, t, n;
        ~Restore() {
            event_object = o;
            event_type = t;
            event_number = n;
        }
    } restore{o, t, n};
    // With this header bit set, the code runs with the global instance as self and other, and no
    // temporary instance is made.
    if (g_GameHeader.flags & 0x8000) {
        QBObjectBase* global = Script_GlobalInstance();
        RValue result = RValue_MakeUndefined();
        Code_Execute(global, global, room->creationCode, &result, 0);
        RValue_Free(&result);
        return;
    }
    // A temporary instance of no object: the code's self and other.
    std::unique_ptr<CInstance> temp(new CInstance(0, 0, 0, Object_InternalIndex(), false));
    RunCode(room->creationCode, temp.get());
}

} // namespace

namespace {
bool RefersTo(const CInstance* inst, int objectIndex, const CObjectDef* obj) {
    // A null definition leaves only the index comparison; otherwise a match on the definition
    // pointer counts even when the index differs.
    return inst->object_index == objectIndex || (obj && (inst->object == obj || inst->registeredObject == obj));
}
bool ListRefersTo(const InstanceList& list, int objectIndex, const CObjectDef* obj) {
    for (CInstance* inst = list.head; inst; inst = inst->roomNext)
        if (RefersTo(inst, objectIndex, obj)) return true;
    return false;
}
bool RoomRefersTo(const CRoom* room, int objectIndex, const CObjectDef* obj) {
    return room && (ListRefersTo(room->active, objectIndex, obj) || ListRefersTo(room->deactivated, objectIndex, obj));
}
} // namespace

bool Run_ObjectHasInstances(int objectIndex) {
    const CObjectDef* obj = Object_Get(objectIndex);
    // Every instance pointing at the definition counts, in a room's lists or not (the camera's instance, the self
    // of room creation code, an instance waiting for the collector).
    if (obj && obj->boundInstances > 0) return true;
    if (RoomRefersTo(Run_Room, objectIndex, obj)) return true;
    for (const CRoom* r : s_rooms)
        if (RoomRefersTo(r, objectIndex, obj)) return true;
    for (const CInstance* c : Run_CarriedInstances)
        if (c && RefersTo(c, objectIndex, obj)) return true;
    return false;
}

// Indexes out of range, negative included, give null.
CRoom* Run_RoomRecord(int room) { return room >= 0 && room < int(s_rooms.size()) ? s_rooms[size_t(room)] : nullptr; }
int Run_RoomTableLength() { return int(s_rooms.size()); }
// A negative n gives an empty table; entries added by growing start null.
void Run_SetRoomTableLength(int n) { s_rooms.resize(size_t(n > 0 ? n : 0), nullptr); }
CRoom* Run_SetRoomRecord(int room, CRoom* record) {
    // For an index out of range the record is not stored and is handed straight back.
    if (room < 0 || room >= int(s_rooms.size())) return record;
    CRoom* old = s_rooms[size_t(room)];
    s_rooms[size_t(room)] = record;
    return old;
}

CRoom* Run_EnterRoom(int r, bool* built) {
    if (r >= int(s_rooms.size())) s_rooms.resize(size_t(r) + 1, nullptr);
    Run_RoomIndex = r;
    g_InstancesMayMove = true; // the room's instances have not been looked at by a motion walk since they were there
    CRoom* room = s_rooms[size_t(r)];
    *built = room == nullptr;
    if (!*built) {
        Run_Room = room;
        ReenterRoom(room);
    } else {
        room = new CRoom();
        s_rooms[size_t(r)] = room;
        Run_Room = room;
        room->CopyFrom(Room_Get(r), true, true);
    }
    if (!CollisionTree_Get()) CollisionTree_Rebuild(true);
    return room;
}

void Run_PlaceRoomInstances(CRoom* room, bool built) {
    PlaceCarried(room);
    if (built) CreateRoomInstances(room);
    // PlaceCarried took the whole list; nothing the create events run adds to it.
    Run_CarriedInstances.clear();
}

void Run_GameStartEvents() { PerformAllStarting(EVENT_OTHER, OTHER_GAME_START); }
void Run_RoomCreationCode(CRoom* room) {
    if (room) RunRoomCreationCode(room);
}
void Run_RoomStartEvents() { PerformAllStarting(EVENT_OTHER, OTHER_ROOM_START); }

void Run_RoomEndEvents() { Event_PerformAll(EVENT_OTHER, OTHER_ROOM_END); }

void Run_GameEndEvents(CRoom* room) {
    for (CInstance* inst = room->active.head; inst;) {
        CInstance* next = inst->roomNext;
        if (inst->flags & INSTANCE_PERSISTENT) Event_PerformInstance(inst, inst, EVENT_CLEANUP, 0);
        inst = next;
    }
    Event_PerformAll(EVENT_OTHER, OTHER_GAME_END);
}

void Run_CarryPersistentInstances(CRoom* room) {
    Run_CarriedInstances.clear();
    for (CInstance* inst = room->active.head; inst; inst = inst->roomNext) {
        if (inst->physicsObject && QV_HOOK_READY(g_WorldPhysics.destroyBody)) g_WorldPhysics.destroyBody(inst);
        inst->physicsObject = nullptr;
        if ((inst->flags & (INSTANCE_PERSISTENT | INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) == INSTANCE_PERSISTENT)
            Run_CarriedInstances.push_back(inst);
    }
    if (room->persistent)
        for (CInstance* c : Run_CarriedInstances) room->DeleteInstanceKeepObject(c);
}

void Run_KeepRoomRecord(CRoom* room) {
    // The record keeps these instances until the room is entered again; until then they are outside the object
    // lists, the id table, the layers and the collision tree.
    for (CInstance* inst = room->active.head; inst; inst = inst->roomNext) {
        if (inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT)) continue;
        if (inst->object) Object_RemoveInstance(inst->object, inst);
        if (QV_HOOK_READY(g_WorldLayers.removeInstance)) g_WorldLayers.removeInstance(room, inst);
        InstanceTable_Remove(inst);
        inst->flags &= ~INSTANCE_IN_TREE;
    }
}

void Run_DropRoomRecord(CRoom* room) {
    room->Clear();
    for (CRoom*& r : s_rooms)
        if (r == room) r = nullptr;
    delete room;
    Run_Room = nullptr;
}

void Run_NewRoomTable() {
    for (CRoom* r : s_rooms) delete r;
    s_rooms.assign(size_t(Room_Count() > 0 ? Room_Count() : 0), nullptr);
    // Persistent instances the last game left on the list belong to no room of this one.
    Run_FreeCarriedInstances();
}

void Run_FreeGameRooms() {
    // The game is over: the persistent instances its last room handed on have no room to go to.
    Run_FreeCarriedInstances();
    for (CRoom*& r : s_rooms) {
        if (!r) continue;
        Run_Room = r;
        r->Clear();
        delete r;
        r = nullptr;
    }
    s_rooms.clear();
    Run_Room = nullptr;
    Run_RoomIndex = -1;
}

void Run_FreeLiveRooms() {
    for (CRoom*& r : s_rooms) {
        if (!r) continue;
        // No room or game end events run here, unlike Run_EndGameNow.
        Run_Room = r;
        delete r; // clears the record first
        r = nullptr;
    }
    s_rooms.clear();
    Run_Room = nullptr;
    Run_RoomIndex = -1;
    CollisionTree_Reset();
}

void Run_FreeCarriedInstances() {
    // Null entries are skipped; each instance is detached, unrooted and handed to the collector,
    // and the list is then emptied.
    for (CInstance* c : Run_CarriedInstances) {
        if (!c) continue;
        c->Detach();
        Instance_RemoveRoot(c);
        Instance_HandToCollector(c);
    }
    Run_CarriedInstances.clear();
}

void Run_ResetGameGlobals() {
    g_GameVariables.score = 0;
    g_GameVariables.lives = -1;
    g_GameVariables.cursorSprite = -1;
    g_GameVariables.transitionKind = 0;
    Run_StepCounter = 0;
    if (g_GameHeader.newerRuntime && g_GameHeader.gameSpeed > 0)
        FrameClock_SetSpeed(&g_FrameClock, g_GameHeader.gameSpeed);
}

void Run_InitGameGlobals() {
    Run_StepCounter = 0;
    Run_DrawEnabled = true;
    Run_Paused = false;
    PendingRoom = ROOM_PENDING_NONE;
    // The score and lives captions start empty, the health caption with its label.
    GameVariableState& g = g_GameVariables;
    g.captionScore = RefString_ReleaseToNull(g.captionScore);
    g.captionLives = RefString_ReleaseToNull(g.captionLives);
    // The release result is dropped because the next line replaces the caption.
    RefString_ReleaseToNull(g.captionHealth);
    g.captionHealth = RefString_Create("Health: ");
}
