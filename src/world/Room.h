// Room.h: rooms (CRoom) with their backgrounds, views, tiles and instance lists; the room table and order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "world/InstanceList.h"

class CInstance;
class CCode;
class ValueBuffer;

struct RoomBackground {
    bool visible, foreground;
    int32_t index;
    float x, y;
    bool htiled, vtiled;
    float hspeed, vspeed, xscale, yscale;
    uint32_t blend;
    float alpha;
};

struct RoomView {
    bool visible;
    float x, y, width, height;
    int32_t portX, portY, portWidth, portHeight;
    float angle;
    int32_t borderX, borderY, hspeed, vspeed, object;
    int32_t surfaceId, cameraId;
};

struct RoomTile {
    float x, y;
    int32_t background, sourceLeft, sourceTop, width, height;
    float depth;
    int32_t id;
    float xscale, yscale;
    uint32_t blend;
    float alpha;
    bool visible;
};

// The 48-byte instance record of the ROOM chunk (and of rooms made at run time).
struct RoomInstanceRecord {
    int32_t x, y, objectIndex, id, creationCode;
    float xscale, yscale, imageSpeed;
    int32_t imageIndex;
    uint32_t colour;
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceRecord) == 48, "instance records are 48 bytes");

// The 48-byte tile record.
struct RoomTileRecord {
    int32_t x, y, background, sourceLeft, sourceTop, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour;
};
static_assert(sizeof(RoomTileRecord) == 48, "tile records are 48 bytes");

// What a room starts with: its instance and tile records. A room loaded from the game data shares the records
// the loader made; a duplicated room owns a deep copy.
struct RoomContents {
    int32_t speed = 30;
    std::vector<RoomInstanceRecord> instances;
    std::vector<RoomTileRecord> tiles;
};

class CRoom {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    void Reset();
    void CreateEmptyContents();

    // ---- instances (RoomInstances.cpp) ----
    CInstance* CreateInstance(float x, float y, int objectIndex);
    CInstance* CreateInstanceAtDepth(float x, float y, float depth, int objectIndex);
    CInstance* CreateInstanceOnLayer(float x, float y, int layerId, int objectIndex);
    void AddInstance(CInstance* inst);
    void DeleteInstance(CInstance* inst, bool removeFromRoot);
    void DeleteInstanceKeepObject(CInstance* inst);
    void UnlinkInstance(CInstance* inst);
    void DeleteAllInstances();
    void DeleteDeactivatedInstances();
    void RemoveDeadInstances();
    void UpdateDeactivated();
    void RunPersistentCleanUp();
    void CopyFrom(const CRoom* source, bool resetTiles, bool createInstances);
    void Clear();
    void ScrollBackgrounds();
    void UpdateLayers(); // newer runtime mode; the layer code does the work
    void SortTiles();
    int AddInstanceRecord(float x, float y, int objectIndex);
    void AddSequenceElementId(int id);
    void RemoveSequenceElement(int id);

    // ---- saved games (SaveBlocks.cpp) ----
    // Writes the room block; a room with a physics world raises "ERROR: game_save unavailable for rooms using
    // physics" and writes nothing.
    bool WriteSave(ValueBuffer* buffer);
    // Reads a room block into this fresh room; reg: the room becomes current (its instances enter the id table and
    // their layers). False when the block is damaged (a runtime error says so).
    bool ReadSave(ValueBuffer* buffer, bool reg);

    int32_t lastTileIndex = -1;
    CRoom* self;
    std::string caption;
    int32_t speed = 30;
    int32_t width = 640, height = 480;
    bool persistent = false;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    RoomBackground backgrounds[8];
    bool viewsEnabled = false;
    bool clearDisplayBuffer = false;
    bool clearViewBackground = false;
    RoomView views[8];
    std::string creationCodeText;
    CCode* creationCode = nullptr;
    bool physicsEnabled = false;
    int32_t gravityX = 0, gravityY = 0;
    float pixelsToMetres = 0;
    InstanceList active;
    InstanceList deactivated;
    int deactivatedOwnership = 1;
    std::vector<int32_t> createdIds;
    // The records the room starts from: shared with the template (and the game data), or a room's own deep copy
    // when ownsContents is set. Shared ownership keeps them alive for every room made from a template.
    std::shared_ptr<RoomContents> contents;
    void* physicsWorld = nullptr;
    std::vector<RoomTile> tiles;
    std::string name;
    bool ownsContents = false;
    const uint8_t* layerData = nullptr; // the entry's layer data in the game file image, for the layer code
    const uint8_t* sequenceData = nullptr;
    std::vector<int32_t> sequenceElementIds;
};

// ---- the room table and order ----
extern CRoom* Run_Room; // the running room, null when none (set by the frame loop)

void Room_InitGlobals();
void Room_FreeAll();
bool Room_Prepare();
CRoom* Room_Get(int index);
bool Room_Exists(int index);
int Room_Count();
const char* Room_GetName(int index);
int Room_FindByName(const char* name);
int Room_First();
int Room_Last();
int Room_Next(int room);
int Room_Previous(int room);
int Room_Add();
// Replaces the template at index by a copy of the source template (settings, views, layers and the source's
// instance and tile records, shared); no instances are made. False unless both rooms exist.
bool Room_Assign(int index, int source);
int Room_Duplicate(int index);
// Appends a template under the next index (the loader; tests). Takes ownership; null keeps the index missing.
int Room_Append(CRoom* room, const char* name);
void Room_SetOrder(const std::vector<int32_t>& order);
const std::vector<int32_t>& Room_Order();

// True when the pointer lies within the loaded game data image (such texts are never freed).
bool IsInGameFileImage(const void* p);

// Persistent instances carried from the ending room into the next (room start skips their records).
extern std::vector<CInstance*> Run_CarriedInstances;
