// LayerSave.cpp: a room's layers in a saved game. The room block holds a layer count and one block per layer (head
// to tail): the layer's own fields, then its background, tilemap, sprite and tile elements, each kind counted first.
// Instance, old-style tile, particle-system and sequence elements are not stored (the room block restores the
// instances and puts them back on their layers by id), nor are element ids: restored elements get new ones.
//
// Reading checks every count against the bytes left, so a damaged block is refused (the room reader reports it)
// rather than followed; what a refused block made goes with the staged room that holds it.
#include <memory>
#include <string>
#include <unordered_set>

#include "foundation/MemoryManager.h"
#include "layers/LayerInternal.h"
#include "layers/Layers.h"
#include "value/Convert.h"
#include "value/Serialise.h"
#include "world/Room.h"

namespace {

// Smallest byte counts of a layer block and of each entry (every item is at least 4 bytes, a string at least 1).
constexpr int64_t kLayerBlockMinBytes = 15 * 4 + 1;
constexpr int64_t kBackgroundEntryBytes = 13 * 4;
constexpr int64_t kTilemapEntryMinBytes = 8 * 4 + 1;
constexpr int64_t kSpriteEntryBytes = 10 * 4;
constexpr int64_t kTileEntryBytes = 13 * 4;

// A script slot as stored: the value as a whole number; a function (any object) is not stored and reads back as -1.
int32_t ScriptNumber(const RValue& v) { return RValue_Kind(&v) == VALUE_OBJECT ? -1 : RValue_ToInt32(&v); }

// Element names read from a saved game live as long as the program (elements never free their names).
const char* KeptName(const std::string& name) {
    static std::unordered_set<std::string> names;
    return names.insert(name).first->c_str();
}

bool WriteFloats(ValueBuffer* b, std::initializer_list<float> values) {
    for (float v : values)
        if (!Buffer_WriteF32(b, v)) return false;
    return true;
}

bool ReadFloats(ValueBuffer* b, std::initializer_list<float*> fields) {
    for (float* f : fields)
        if (!Buffer_ReadF32(b, f)) return false;
    return true;
}

bool WriteBackground(ValueBuffer* b, const BackgroundLayerData& d) {
    return Buffer_WriteBool(b, d.visible) && Buffer_WriteBool(b, d.foreground) && Buffer_WriteS32(b, d.spriteIndex) &&
           Buffer_WriteBool(b, d.htiled) && Buffer_WriteBool(b, d.vtiled) && WriteFloats(b, {d.xscale, d.yscale}) &&
           Buffer_WriteBool(b, d.stretch) && Buffer_WriteS32(b, d.blend) &&
           WriteFloats(b, {d.alpha, d.imageIndex, d.imageSpeed}) && Buffer_WriteS32(b, d.speedType);
}

bool WriteTilemap(ValueBuffer* b, const CLayerTilemapElement& t) {
    const bool hasCells = t.cells && t.width > 0 && t.height > 0;
    const int32_t width = hasCells ? t.width : 0, height = hasCells ? t.height : 0;
    if (!(Buffer_WriteS32(b, t.tilesetIndex) && Buffer_WriteString(b, t.name) && WriteFloats(b, {t.x, t.y}) &&
          Buffer_WriteS32(b, width) && Buffer_WriteS32(b, height) && Buffer_WriteF32(b, t.frame)))
        return false;
    const int64_t cells = int64_t(width) * height;
    for (int64_t i = 0; i < cells; ++i)
        if (!Buffer_WriteU32(b, t.cells[i])) return false;
    return Buffer_WriteU32(b, t.mask);
}

bool WriteSprite(ValueBuffer* b, const CLayerSpriteElement& s) {
    return Buffer_WriteS32(b, s.spriteIndex) && Buffer_WriteF32(b, s.imageSpeed) && Buffer_WriteS32(b, s.speedType) &&
           WriteFloats(b, {s.xscale, s.yscale, s.angle}) && Buffer_WriteU32(b, s.blend) &&
           WriteFloats(b, {s.alpha, s.x, s.y});
}

bool WriteTile(ValueBuffer* b, const CLayerTileElement& t) {
    return Buffer_WriteBool(b, t.visible) && Buffer_WriteS32(b, t.spriteIndex) && WriteFloats(b, {t.x, t.y}) &&
           Buffer_WriteS32(b, t.regionWidth) && Buffer_WriteS32(b, t.regionHeight) &&
           WriteFloats(b, {t.xscale, t.yscale, t.spare}) && Buffer_WriteU32(b, t.blend) &&
           Buffer_WriteF32(b, t.alpha) && Buffer_WriteS32(b, t.regionLeft) && Buffer_WriteS32(b, t.regionTop);
}

// The stored kinds in their order in the block.
constexpr int32_t kStoredKinds[] = {LAYER_ELEMENT_BACKGROUND, LAYER_ELEMENT_TILEMAP, LAYER_ELEMENT_SPRITE,
                                    LAYER_ELEMENT_TILE};

bool WriteElement(ValueBuffer* b, const CLayerElement* e) {
    switch (e->kind) {
    case LAYER_ELEMENT_BACKGROUND: {
        const auto* g = static_cast<const CLayerBackgroundElement*>(e);
        return WriteBackground(b, g->data ? *g->data : BackgroundLayerData{});
    }
    case LAYER_ELEMENT_TILEMAP: return WriteTilemap(b, *static_cast<const CLayerTilemapElement*>(e));
    case LAYER_ELEMENT_SPRITE: return WriteSprite(b, *static_cast<const CLayerSpriteElement*>(e));
    case LAYER_ELEMENT_TILE: return WriteTile(b, *static_cast<const CLayerTileElement*>(e));
    default: return true;
    }
}

bool WriteLayer(ValueBuffer* b, const CLayer* layer) {
    if (!(Buffer_WriteS32(b, layer->id) && Buffer_WriteString(b, layer->name) && Buffer_WriteS32(b, layer->depth) &&
          WriteFloats(b, {layer->x, layer->y, layer->hspeed, layer->vspeed}) && Buffer_WriteBool(b, layer->visible) &&
          Buffer_WriteBool(b, layer->dynamic) && Buffer_WriteS32(b, ScriptNumber(layer->beginScript)) &&
          Buffer_WriteS32(b, ScriptNumber(layer->endScript)) && Buffer_WriteS32(b, layer->shader)))
        return false;
    int32_t counts[4] = {};
    for (const CLayerElement* e = layer->elements.head; e; e = e->next)
        for (int k = 0; k < 4; ++k) counts[k] += e->kind == kStoredKinds[k];
    for (int k = 0; k < 4; ++k) {
        if (!Buffer_WriteS32(b, counts[k])) return false;
        for (const CLayerElement* e = layer->elements.head; e; e = e->next)
            if (e->kind == kStoredKinds[k] && !WriteElement(b, e)) return false;
    }
    return true;
}

// ---- reading ----

// A count read from the block: not negative, and no more entries than the bytes left can hold.
bool ReadCount(ValueBuffer* b, int64_t entryBytes, int32_t* count) {
    return Buffer_ReadS32(b, count) && *count >= 0 && int64_t(*count) <= b->Remaining() / entryBytes;
}

// Adds a restored element to the layer with a new id; started at once in the running room.
void AddRestored(CRoom* room, CLayer* layer, CLayerElement* e) {
    e->id = Layers_NewElementId();
    Layer_InsertElement(room, layer, e, false);
    if (room == Run_Room) Layer_StartElement(room, layer, e);
}

bool ReadBackground(ValueBuffer* b, BackgroundLayerData* d) {
    return Buffer_ReadBool(b, &d->visible) && Buffer_ReadBool(b, &d->foreground) &&
           Buffer_ReadS32(b, &d->spriteIndex) && Buffer_ReadBool(b, &d->htiled) && Buffer_ReadBool(b, &d->vtiled) &&
           ReadFloats(b, {&d->xscale, &d->yscale}) && Buffer_ReadBool(b, &d->stretch) && Buffer_ReadS32(b, &d->blend) &&
           ReadFloats(b, {&d->alpha, &d->imageIndex, &d->imageSpeed}) && Buffer_ReadS32(b, &d->speedType);
}

bool ReadTilemap(ValueBuffer* b, CRoom* room, CLayer* layer) {
    int32_t tileset = -1, width = 0, height = 0;
    std::string name;
    float x = 0, y = 0, frame = 0;
    if (!(Buffer_ReadS32(b, &tileset) && Buffer_ReadString(b, &name) && ReadFloats(b, {&x, &y}) &&
          Buffer_ReadS32(b, &width) && Buffer_ReadS32(b, &height) && Buffer_ReadF32(b, &frame)))
        return false;
    if (width < 0 || height < 0) return false;
    const int64_t cells = int64_t(width) * height;
    if (cells > (b->Remaining() - 4) / 4) return false;
    uint32_t* words = nullptr;
    if (cells > 0) {
        words =
            static_cast<uint32_t*>(MemoryManager_Alloc(uint64_t(cells) * 4, "Files/Room/Room_Layers", __LINE__, true));
        for (int64_t i = 0; i < cells; ++i)
            if (!Buffer_ReadU32(b, &words[i])) {
                MemoryManager_Free(words);
                return false;
            }
    }
    uint32_t mask = 0;
    if (!Buffer_ReadU32(b, &mask)) {
        MemoryManager_Free(words);
        return false;
    }
    CLayerTilemapElement* t = Layer_NewTilemapElement();
    t->tilesetIndex = tileset;
    t->name = KeptName(name);
    t->x = x;
    t->y = y;
    t->width = width;
    t->height = height;
    t->frame = frame;
    t->cells = words;
    t->cellsInGameData = false;
    t->mask = mask;
    AddRestored(room, layer, t);
    return true;
}

bool ReadSprite(ValueBuffer* b, CLayerSpriteElement* s) {
    return Buffer_ReadS32(b, &s->spriteIndex) && Buffer_ReadF32(b, &s->imageSpeed) &&
           Buffer_ReadS32(b, &s->speedType) && ReadFloats(b, {&s->xscale, &s->yscale, &s->angle}) &&
           Buffer_ReadU32(b, &s->blend) && ReadFloats(b, {&s->alpha, &s->x, &s->y});
}

bool ReadTile(ValueBuffer* b, CLayerTileElement* t) {
    return Buffer_ReadBool(b, &t->visible) && Buffer_ReadS32(b, &t->spriteIndex) && ReadFloats(b, {&t->x, &t->y}) &&
           Buffer_ReadS32(b, &t->regionWidth) && Buffer_ReadS32(b, &t->regionHeight) &&
           ReadFloats(b, {&t->xscale, &t->yscale, &t->spare}) && Buffer_ReadU32(b, &t->blend) &&
           Buffer_ReadF32(b, &t->alpha) && Buffer_ReadS32(b, &t->regionLeft) && Buffer_ReadS32(b, &t->regionTop);
}

// One element entry of the kind; false when the entry does not read whole (nothing of it is kept then).
bool ReadElement(ValueBuffer* b, CRoom* room, CLayer* layer, int32_t kind) {
    switch (kind) {
    case LAYER_ELEMENT_BACKGROUND: {
        auto data = std::make_unique<BackgroundLayerData>();
        if (!ReadBackground(b, data.get())) return false;
        CLayerBackgroundElement* g = Layer_NewBackgroundElement();
        g->data = data.release();
        AddRestored(room, layer, g);
        return true;
    }
    case LAYER_ELEMENT_TILEMAP: return ReadTilemap(b, room, layer);
    case LAYER_ELEMENT_SPRITE: {
        CLayerSpriteElement read;
        if (!ReadSprite(b, &read)) return false;
        CLayerSpriteElement* s = Layer_NewSpriteElement();
        s->spriteIndex = read.spriteIndex;
        s->imageSpeed = read.imageSpeed;
        s->speedType = read.speedType;
        s->xscale = read.xscale;
        s->yscale = read.yscale;
        s->angle = read.angle;
        s->blend = read.blend;
        s->alpha = read.alpha;
        s->x = read.x;
        s->y = read.y;
        // The image index, the sequence position and the frame-rate multiplier start again.
        s->imageIndex = 0;
        s->sequencePosition = 0;
        s->frameRateMultiplier = 1;
        AddRestored(room, layer, s);
        return true;
    }
    case LAYER_ELEMENT_TILE: {
        CLayerTileElement read;
        if (!ReadTile(b, &read)) return false;
        CLayerTileElement* t = Layer_NewTileElement();
        t->visible = read.visible;
        t->spriteIndex = read.spriteIndex;
        t->x = read.x;
        t->y = read.y;
        t->regionWidth = read.regionWidth;
        t->regionHeight = read.regionHeight;
        t->xscale = read.xscale;
        t->yscale = read.yscale;
        t->spare = read.spare;
        t->blend = read.blend;
        t->alpha = read.alpha;
        t->regionLeft = read.regionLeft;
        t->regionTop = read.regionTop;
        AddRestored(room, layer, t);
        return true;
    }
    default: return false;
    }
}

constexpr int64_t kEntryBytes[] = {kBackgroundEntryBytes, kTilemapEntryMinBytes, kSpriteEntryBytes, kTileEntryBytes};

bool ReadLayer(ValueBuffer* b, CRoom* room) {
    int32_t id = 0, depth = 0, beginScript = -1, endScript = -1, shader = -1;
    std::string name;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true, dynamic = false;
    if (!(Buffer_ReadS32(b, &id) && Buffer_ReadString(b, &name) && Buffer_ReadS32(b, &depth) &&
          ReadFloats(b, {&x, &y, &hspeed, &vspeed}) && Buffer_ReadBool(b, &visible) && Buffer_ReadBool(b, &dynamic) &&
          Buffer_ReadS32(b, &beginScript) && Buffer_ReadS32(b, &endScript) && Buffer_ReadS32(b, &shader)))
        return false;
    CLayer* layer = Layers_TakeLayer();
    layer->id = id;
    Layer_SetName(layer, name.c_str());
    layer->depth = depth;
    layer->x = x;
    layer->y = y;
    layer->hspeed = hspeed;
    layer->vspeed = vspeed;
    layer->visible = visible;
    layer->dynamic = dynamic;
    const RValue begin = RValue_MakeReal(beginScript), end = RValue_MakeReal(endScript);
    Layer_SetBeginScript(layer, &begin);
    Layer_SetEndScript(layer, &end);
    if (Layer_HasBeginScript(layer) || Layer_HasEndScript(layer)) Layer_EnsureScriptInstance();
    layer->shader = shader;
    Room_InsertLayer(room, layer);
    // Ids given out later in this run stay clear of the restored ones (a save from an earlier run may hold higher).
    if (id > g_LayerSystem.lastLayerId) g_LayerSystem.lastLayerId = id;
    for (int k = 0; k < 4; ++k) {
        int32_t count = 0;
        if (!ReadCount(b, kEntryBytes[k], &count)) return false;
        for (int32_t i = 0; i < count; ++i)
            if (!ReadElement(b, room, layer, kStoredKinds[k])) return false;
    }
    return true;
}

} // namespace

bool Room_WriteLayersToBuffer(CRoom* room, ValueBuffer* b) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!Buffer_WriteS32(b, state ? state->layers.count : 0)) return false;
    if (state)
        for (const CLayer* l = state->layers.head; l; l = l->next)
            if (!WriteLayer(b, l)) return false;
    return true;
}

bool Room_ReadLayersFromBuffer(CRoom* room, ValueBuffer* b, int count) {
    if (count < 0 || int64_t(count) > b->Remaining() / kLayerBlockMinBytes) return false;
    for (int i = 0; i < count; ++i)
        if (!ReadLayer(b, room)) return false;
    return true;
}
