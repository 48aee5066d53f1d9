// Layers.h: a room's depth-ordered layers and their elements (backgrounds, instances, old-style tiles, sprites,
// tilemaps, particle systems, tiles, sequences): records and pools, ids, lists and maps, the room's layers through
// its life (built from the ROOM chunk, copied into the live room, started, ended, cleared), instances on layers
// and the layer begin and end scripts.
//
// Every room keeps its layers in one list sorted by depth (head = smallest depth) plus three id maps; the layer
// state of a room lives here, beside the room, and is made on first use. Records of every kind come from
// process-wide pools and return to them; they are never freed while the program runs. Layer and element ids are
// never reused in a run; copies of a room keep the template's ids.
//
// The world and the frame loop reach this code through their hook tables; Layers_Install() fills them.
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Hash.h"
#include "value/RValue.h"
#include "world/Room.h"

class CInstance;
class ValueBuffer;
struct CLayer;
class Layer_GCProxy;

enum LayerElementKind : int32_t {
    LAYER_ELEMENT_BACKGROUND = 1,
    LAYER_ELEMENT_INSTANCE = 2,
    LAYER_ELEMENT_OLDTILES = 3,
    LAYER_ELEMENT_SPRITE = 4,
    LAYER_ELEMENT_TILEMAP = 5,
    LAYER_ELEMENT_PARTICLES = 6,
    LAYER_ELEMENT_TILE = 7,
    LAYER_ELEMENT_SEQUENCE = 8,
};

// Sequence element override flags set by scripts.
constexpr uint32_t SEQUENCE_OVERRIDE_POSITION = 0x4000;
constexpr uint32_t SEQUENCE_OVERRIDE_SCALE = 0x8000;
constexpr uint32_t SEQUENCE_OVERRIDE_ANGLE = 0x80000;

// ---- elements --------------------------------------------------------------------------------------------------

struct CLayerElement {
    int32_t kind = 0;
    int32_t id = -1;
    bool setUp = false;
    const char* name = nullptr; // never freed by the element (game data, shared with a template, or a saved game)
    CLayer* layer = nullptr;
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;
};

struct BackgroundLayerData {
    bool visible = true;
    bool foreground = false;
    int32_t spriteIndex = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1, yscale = 1;
    bool stretch = false;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
    float imageIndex = 0, imageSpeed = 0;
    int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement {
    CLayerBackgroundElement() { kind = LAYER_ELEMENT_BACKGROUND; }
    BackgroundLayerData* data = nullptr; // owned
};

struct CLayerInstanceElement : CLayerElement {
    CLayerInstanceElement() { kind = LAYER_ELEMENT_INSTANCE; }
    int32_t instanceId = -1;
    CInstance* instance = nullptr; // null while unbound
};

// A block of up to 32 legacy tile records, moved as opaque records.
struct OldTileBlock {
    static constexpr int kCapacity = 32;
    RoomTile tiles[kCapacity] = {};
    int32_t count = 0;
    OldTileBlock* next = nullptr;
    OldTileBlock* prev = nullptr;
};

struct TileBlockList {
    OldTileBlock* head = nullptr;
    OldTileBlock* tail = nullptr;
    int32_t count = 0;
    int32_t mode = 1;
};

struct CLayerOldTilesElement : CLayerElement {
    CLayerOldTilesElement() { kind = LAYER_ELEMENT_OLDTILES; }
    RoomTile* tiles = nullptr; // owned array of tileCount records
    int32_t tileCount = 0;
    TileBlockList blocks;
};

struct CLayerSpriteElement : CLayerElement {
    CLayerSpriteElement() { kind = LAYER_ELEMENT_SPRITE; }
    int32_t spriteIndex = -1;
    float sequencePosition = 0;
    float frameRateMultiplier = 1;
    float imageIndex = 0;
    float imageSpeed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1;
    float angle = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    float x = 0, y = 0;
};

struct CLayerTilemapElement : CLayerElement {
    CLayerTilemapElement() { kind = LAYER_ELEMENT_TILEMAP; }
    int32_t tilesetIndex = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float frame = 0;
    uint32_t* cells = nullptr; // owned unless cellsInGameData
    bool cellsInGameData = false;
    uint32_t mask = 0x7fffffff;
};

struct CLayerParticleElement : CLayerElement {
    CLayerParticleElement() { kind = LAYER_ELEMENT_PARTICLES; }
    int32_t systemId = -1;
};

struct CLayerTileElement : CLayerElement {
    CLayerTileElement() { kind = LAYER_ELEMENT_TILE; }
    bool visible = true;
    int32_t spriteIndex = -1;
    float x = 0, y = 0;
    int32_t regionWidth = 0, regionHeight = 0;
    float xscale = 1, yscale = 1;
    float spare = 0; // copied and saved, not drawn
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    int32_t regionLeft = 0, regionTop = 0;
};

struct CLayerSequenceElement : CLayerElement {
    CLayerSequenceElement() { kind = LAYER_ELEMENT_SEQUENCE; }
    int32_t sequenceIndex = -1;
    int32_t sequenceInstanceId = -1;
    float speedScale = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1;
    float angle = 0;
    uint32_t blend = 0xFFFFFFFF;
    float alpha = 1;
    float x = 0, y = 0;
    float headPosition = 0;
    uint32_t overrides = 0;
};

struct ElementList {
    CLayerElement* head = nullptr;
    CLayerElement* tail = nullptr;
    int32_t count = 0;
    int32_t mode = 1;
    int32_t animated = 0;  // background, sprite and tilemap elements: the ones the frame's layer update advances
    int32_t instances = 0; // instance elements
};

// ---- layers ----------------------------------------------------------------------------------------------------

struct CLayer {
    CLayer();
    int32_t id = -1;
    int32_t depth = 0;
    float x = 0, y = 0;
    float hspeed = 0, vspeed = 0;
    bool visible = true;
    bool destroying = false;
    bool dynamic = false;
    char* name = nullptr;
    bool nameOwned = false; // false: the name lies in the game data (or is none) and is never freed
    RValue beginScript;
    RValue endScript;
    int32_t shader = -1;
    ElementList elements;
    CLayer* next = nullptr;
    CLayer* prev = nullptr;
    Layer_GCProxy* proxy = nullptr;
};

struct LayerList {
    CLayer* head = nullptr;
    CLayer* tail = nullptr;
    int32_t count = 0;
    int32_t mode = 1;
};

// The layer state of one room.
struct RoomLayers {
    LayerList layers;
    IntHashMap<CLayer*> layerIds;
    IntHashMap<CLayerElement*> elementIds;
    IntHashMap<CLayerInstanceElement*> instanceElements;
    CLayerElement* cache = nullptr; // the element last found by id
};

// The process-wide state of the layer code.
struct LayerSystem {
    int32_t targetRoom = -1;
    uint32_t globalTileMask = 0x7fffffff;
    int32_t maxDataLayerId = 0;
    int32_t lastLayerId = 0;
    int32_t nextElementId = 0;
    bool poolsReady = false;
    CInstance* scriptInstance = nullptr; // the LayerScriptInstance
};
extern LayerSystem g_LayerSystem;

// ---- room state ------------------------------------------------------------------------------------------------

RoomLayers* Room_Layers(CRoom* room);            // made on first use; null for a null room
RoomLayers* Room_LayersIfAny(const CRoom* room); // null when the room has no layer state

// ---- pools, records, ids (the core) ----------------------------------------------------------------------------

void LayerPools_Init();
int LayerPools_FreeCount(int pool); // 0 layers, 1..8 element kinds, 9 tile blocks (tests, statistics)
void Layer_SetMaxDataLayerId(int id);

CLayer* Layer_Create(CRoom* room, int depth, const char* name);
CLayer* Layer_CreateDynamic(CRoom* room, int depth);
void Room_InsertLayer(CRoom* room, CLayer* layer);
CLayer* Room_FindLayerById(CRoom* room, int id);
CLayer* Room_FindLayerByName(CRoom* room, const char* name);
int Room_GetInstanceLayerId(CRoom* room, int instanceId);
CLayerElement* Room_FindLayerElement(CRoom* room, int elementId, CLayer** outLayer = nullptr);
CLayerElement* Layer_FindElementByName(CLayer* layer, const char* name);

CLayerBackgroundElement* Layer_NewBackgroundElement();
CLayerInstanceElement* Layer_NewInstanceElement();
CLayerOldTilesElement* Layer_NewOldTilesElement();
CLayerSpriteElement* Layer_NewSpriteElement();
CLayerTilemapElement* Layer_NewTilemapElement();
CLayerParticleElement* Layer_NewParticleSystemElement();
CLayerTileElement* Layer_NewTileElement();
CLayerSequenceElement* Layer_NewSequenceElement();
OldTileBlock* Layer_NewTileBlock();
// Gives a record that is in no list back to its pool (what it owns is released).
void Layer_FreeElement(CLayerElement* element);

void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append);
int Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool startNow);
int Layer_AddElementAtDepth(CRoom* room, int depth, CLayerElement* element, bool startNow, bool dynamicOnly);
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void Layer_Destroy(CRoom* room, int layerId);
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target);
void Layer_SetDepth(CRoom* room, CLayer* layer, int depth, bool merge);
void Layer_SetName(CLayer* layer, const char* name);
CRoom* Layer_GetTargetRoom();

// ---- the room's life -------------------------------------------------------------------------------------------

// Builds a template's layers from the ROOM entry's layer list at `list` (an address inside the image of `size`
// bytes at `base`). Malformed data builds what is sound, then false with the problem in `error` (when given).
bool Room_BuildLayersFromData(CRoom* room, const uint8_t* list, const uint8_t* base, uint32_t size,
                              std::string* error = nullptr);
// The version-3 legacy sequence list: a layer "Sequence" at depth 0 with one element per sequence index.
bool Room_AddSequenceLayerFromData(CRoom* room, const uint8_t* list, const uint8_t* base, uint32_t size,
                                   std::string* error = nullptr);
void Room_CopyLayers(CRoom* live, const CRoom* source);
void Room_StartLayerElements(CRoom* room);
void Room_EndLayerElements(CRoom* room);
void Room_ClearLayers(CRoom* room);
void Room_UpdateLayers(CRoom* room); // per frame: layer scrolling and element animation

// Saved games: the room's layer count and its layer blocks (stored elements only); reads `count` layer blocks into
// the room. False when the buffer refused an item or a block does not read whole.
bool Room_WriteLayersToBuffer(CRoom* room, ValueBuffer* buffer);
bool Room_ReadLayersFromBuffer(CRoom* room, ValueBuffer* buffer, int count);

// ---- element set-up, instances on layers, scripts ---------------------------------------------------------------

void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_StopElement(CRoom* room, CLayerElement* element);
void Layer_AddInstance(CRoom* room, CInstance* inst);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst);
void Layer_RemoveInstance(CRoom* room, CInstance* inst);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst);
void Layer_RemoveInstanceElementById(CRoom* room, CLayer* layer, int instanceId);
void Layer_DestroyElementById(CRoom* room, int elementId, bool destroyEmptyDynamicLayer, bool destroyInstance);
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* inst);
void Layer_ReorderInstanceElement(CRoom* room, CInstance* inst);
void Layer_MoveDeactivatedToBack(CLayer* layer);
void Layer_SetBeginScript(CLayer* layer, const RValue* value);
void Layer_SetEndScript(CLayer* layer, const RValue* value);
bool Layer_HasBeginScript(const CLayer* layer);
bool Layer_HasEndScript(const CLayer* layer);
void Layer_EnsureScriptInstance(); // made when missing
void Layer_DropScriptInstance();
void SpriteElement_SetImageIndex(CLayerSpriteElement* element, float index);

// Names of the layers of persistent instances carried to the next room (kept by id until they arrive).
void Layer_RememberCarriedLayer(CRoom* room, CInstance* inst);
void Layer_ForgetCarriedLayers(); // a game's data is (re)loaded

// Fills the world's, the frame loop's and the built-in variables' layer hooks. Called once at start-up.
void Layers_Install();
