// Room.cpp: room defaults and reset, the room table, the room order and rooms made at run time.
#include "world/Room.h"

#include "foundation/Hooks.h"
#include "world/CollisionTree.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

CRoom* Run_Room = nullptr;
std::vector<CInstance*> Run_CarriedInstances;

namespace {

std::vector<CRoom*> s_rooms;
std::vector<std::string> s_roomNames;
std::vector<int32_t> s_order;

} // namespace

CRoom::CRoom() : self(this) {
    for (RoomView& v : views) {
        v.surfaceId = -1;
        v.cameraId = -1;
    }
    Reset();
}

CRoom::~CRoom() { Clear(); }

void CRoom::CreateEmptyContents() {
    contents = std::make_shared<RoomContents>();
    ownsContents = true;
}

void CRoom::Reset() {
    width = 640;
    height = 480;
    speed = 30;
    persistent = false;
    colour = 0xC0C0C0;
    showColour = true;
    caption.clear();
    creationCode = nullptr;
    physicsEnabled = false;
    contents.reset();
    layerData = sequenceData = nullptr;
    for (RoomBackground& b : backgrounds) {
        b.visible = false;
        b.foreground = false;
        b.index = -1;
        b.x = b.y = 0;
        b.htiled = b.vtiled = true;
        b.xscale = b.yscale = 1;
        b.hspeed = b.vspeed = 0;
        b.blend = 0xFFFFFF;
        b.alpha = 1;
    }
    viewsEnabled = clearDisplayBuffer = clearViewBackground = false;
    for (RoomView& v : views) {
        v.visible = false;
        v.x = v.y = 0;
        v.width = 640;
        v.height = 480;
        v.portX = v.portY = 0;
        v.portWidth = 640;
        v.portHeight = 480;
        v.angle = 0;
        v.borderX = v.borderY = 32;
        v.hspeed = v.vspeed = -1;
        v.object = -1;
        if (g_NewerRuntimeMode) v.cameraId = -1;
    }
    DeleteAllInstances();
    DeleteDeactivatedInstances();
    createdIds.clear();
    tiles.clear();
    lastTileIndex = -1;
    if (QV_HOOK_READY(g_WorldLayers.clear)) g_WorldLayers.clear(this);
    sequenceElementIds.clear();
    // The collision tree is the running room's: a room made or reset elsewhere (room_add, room_duplicate, the
    // templates) must not throw it away under the running room.
    if (Run_Room == this) {
        CollisionTree_Delete();
        g_CollisionTreeKeepAll = false;
    }
}

// ---- the table -----------------------------------------------------------------------------------------------------

void Room_InitGlobals() { Room_FreeAll(); }

void Room_FreeAll() {
    Run_Room = nullptr;
    for (CRoom* r : s_rooms) {
        if (!r) continue;
        // Instances outside the id table (those of rooms read back from a saved game without registering) are
        // freed with their room; the others go with the id table.
        for (InstanceList* list : {&r->active, &r->deactivated})
            for (CInstance* inst = list->head; inst;) {
                CInstance* next = inst->roomNext;
                if (Instance_FindById(inst->id) != inst) r->DeleteInstance(inst, true);
                inst = next;
            }
        delete r;
    }
    s_rooms.clear();
    s_roomNames.clear();
    s_order.clear();
}

bool Room_Prepare() { return true; }

CRoom* Room_Get(int index) { return index >= 0 && size_t(index) < s_rooms.size() ? s_rooms[size_t(index)] : nullptr; }

bool Room_Exists(int index) { return Room_Get(index) != nullptr; }
int Room_Count() { return int(s_rooms.size()); }

const char* Room_GetName(int index) { return Room_Exists(index) ? s_roomNames[size_t(index)].c_str() : "<undefined>"; }

int Room_FindByName(const char* name) {
    for (size_t i = 0; i < s_rooms.size(); i++)
        if (s_rooms[i] && s_roomNames[i] == name) return int(i);
    return -1;
}

int Room_Append(CRoom* room, const char* name) {
    s_rooms.push_back(room);
    s_roomNames.emplace_back(name ? name : "");
    if (room) room->name = s_roomNames.back();
    return int(s_rooms.size()) - 1;
}

void Room_SetOrder(const std::vector<int32_t>& order) { s_order = order; }
const std::vector<int32_t>& Room_Order() { return s_order; }

int Room_First() { return s_order.empty() ? -1 : s_order.front(); }
int Room_Last() { return s_order.empty() ? -1 : s_order.back(); }

int Room_Next(int room) {
    const int n = int(s_order.size());
    if (n < 2) return -1;
    for (int i = n - 2; i >= 0; i--)
        if (s_order[size_t(i)] == room) return s_order[size_t(i) + 1];
    return s_order[1];
}

int Room_Previous(int room) {
    const int n = int(s_order.size());
    if (n < 2) return -1;
    for (int i = 1; i < n; i++)
        if (s_order[size_t(i)] == room) return s_order[size_t(i) - 1];
    return s_order[size_t(n) - 2];
}

int Room_Add() {
    const int index = Room_Count();
    auto* room = new CRoom();
    room->CreateEmptyContents();
    return Room_Append(room, ("__newroom" + std::to_string(index)).c_str());
}

bool Room_Assign(int index, int source) {
    CRoom* src = Room_Get(source);
    if (!Room_Exists(index) || !src) return false;
    auto* room = new CRoom();
    // No instances are made: the table holds templates, whose instances are made from their records when the room
    // starts. Made here they would live outside every running room (in the object lists and the id table, found by
    // with and instance_exists) and come back a second time when the room starts.
    room->CopyFrom(src, false, false);
    room->name = s_roomNames[size_t(index)];
    CRoom* old = s_rooms[size_t(index)];
    s_rooms[size_t(index)] = room;
    if (Run_Room == old) Run_Room = room;
    delete old;
    return true;
}

int Room_Duplicate(int index) {
    CRoom* src = Room_Get(index);
    if (!src) return -1;
    const int newIndex = Room_Count();
    auto* room = new CRoom();
    room->ownsContents = true;
    room->CopyFrom(src, false, false);
    return Room_Append(room, ("__newroom" + std::to_string(newIndex)).c_str());
}
