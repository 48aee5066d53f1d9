// LayerCore.cpp: the layer records and their pools, layer and element ids, the room's layer list and id maps,
// and the core operations on layers and elements (create, insert, find, move, remove, destroy).
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "foundation/GlobalObjects.h"
#include "foundation/MemoryManager.h"
#include "layers/LayerInternal.h"
#include "layers/Layers.h"
#include "world/Instance.h"

// Keeps the layers and layer elements of each room, from taking a record out of a pool to giving
// it back. A layer sits in its room's depth-ordered list and in an id map; an element sits in its
// layer's list and in the room's element map, and an instance element also in a map keyed by
// instance id. Inserting and removing must keep lists, maps and the one-entry element cache in
// step, because a freed record is reset and handed out again. At exit the room states go before
// the pools that hold their records.
LayerSystem g_LayerSystem;

CLayer::CLayer() : beginScript(RValue_MakeReal(-1)), endScript(RValue_MakeReal(-1)) {}

namespace {

// ---- pools -----------------------------------------------------------------------------------------------------

// A free list of records of one type. Taking from an empty pool makes a whole batch (the initial batch first,
// then twice the last); a returned record is reset to its defaults and pushed at the head.
template <typename T>
struct RecordPool {
    T* freeHead = nullptr;
    int32_t freeCount = 0;
    // Size of the next batch: Init(32) makes 32 records and leaves 64 here, so three batches hold
    // 32 + 64 + 128 = 224.
    int32_t batch = 0;
    std::vector<T*>* slabs = nullptr; // every batch made, released at exit

    void Init(int initial) {
        if (slabs) return;
        slabs = new std::vector<T*>();
        batch = initial;
        Refill();
    }
    void Refill() {
        T* slab = new T[size_t(batch)];
        slabs->push_back(slab);
        // Pushed from last to first, so that Take hands a new batch out in address order.
        for (int i = batch - 1; i >= 0; --i) Push(&slab[i]);
        batch *= 2;
    }
    void Push(T* t) {
        t->next = freeHead;
        freeHead = t;
        ++freeCount;
    }
    // Sets up an untouched pool with 32 records, so it works even before LayerPools_Init. next is
    // cleared because it still points into the free list.
    T* Take() {
        if (!slabs) Init(32);
        if (!freeHead) Refill();
        T* t = freeHead;
        freeHead = static_cast<T*>(t->next);
        --freeCount;
        t->next = nullptr;
        return t;
    }
    // The assignment overwrites the links and the pointers to owned memory, so callers unlink the
    // record and free what it owns beforehand.
    void Return(T* t) {
        *t = T();
        Push(t);
    }
    // Deletes whole batches, including records still in use, so FreeLayerPools empties the rooms
    // first. With slabs null again, Init can start over.
    void ReleaseAll() {
        if (!slabs) return;
        for (T* slab : *slabs) delete[] slab;
        delete slabs;
        slabs = nullptr;
        freeHead = nullptr;
        freeCount = 0;
    }
};

RecordPool<CLayer> s_layerPool;
RecordPool<CLayerBackgroundElement> s_backgroundPool;
RecordPool<CLayerInstanceElement> s_instancePool;
RecordPool<CLayerOldTilesElement> s_oldTilesPool;
RecordPool<CLayerSpriteElement> s_spritePool;
RecordPool<CLayerTilemapElement> s_tilemapPool;
RecordPool<CLayerParticleElement> s_particlePool;
RecordPool<CLayerTileElement> s_tilePool;
RecordPool<CLayerSequenceElement> s_sequencePool;
RecordPool<OldTileBlock> s_blockPool;

// The layer state of each room that has one.
std::unordered_map<const CRoom*, RoomLayers*>* s_rooms = nullptr;

// At exit: every room's layer state goes, then the pools with every record they made.
void FreeLayerPools() {
    // Rooms come first: releasing a state pushes its records back into the pools, which must still
    // exist then.
    if (s_rooms) {
        for (auto& [room, state] : *s_rooms) {
            Layers_ReleaseRoomState(state);
            delete state;
        }
        delete s_rooms;
        s_rooms = nullptr;
    }
    s_layerPool.ReleaseAll();
    s_backgroundPool.ReleaseAll();
    s_instancePool.ReleaseAll();
    s_oldTilesPool.ReleaseAll();
    s_spritePool.ReleaseAll();
    s_tilemapPool.ReleaseAll();
    s_particlePool.ReleaseAll();
    s_tilePool.ReleaseAll();
    s_sequencePool.ReleaseAll();
    s_blockPool.ReleaseAll();
    g_LayerSystem.poolsReady = false;
}
QV_GLOBAL_OBJECT(g_layerPoolsGlobal, GlobalSlot::LayerNodePools, 0, nullptr, FreeLayerPools);

// Folds only the ASCII letters A to Z, by adding 32: 'B' (66) compares as 'b' (98), while bytes
// above 127 must match exactly. Null equals nothing, not even another null, so unnamed layers and
// elements are not found by name.
bool EqualsIgnoringCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The copy belongs to the caller and goes to MemoryManager_Free. Null text and a failed allocation
// both give null, so callers set nameOwned from the result.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager_Alloc(n, "Files/Room/Room_Layers", __LINE__, false));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// ---- lists -----------------------------------------------------------------------------------------------------

void LinkLayerBefore(LayerList& list, CLayer* layer, CLayer* before) {
    // A null before means the tail. The layer's own links are set first, then the neighbours or
    // the list ends are pointed at it; in an empty list it becomes both head and tail.
    layer->next = before;
    layer->prev = before ? before->prev : list.tail;
    if (layer->prev)
        layer->prev->next = layer;
    else
        list.head = layer;
    if (before)
        before->prev = layer;
    else
        list.tail = layer;
    ++list.count;
}

void LinkLayerAfter(LayerList& list, CLayer* layer, CLayer* after) {
    LinkLayerBefore(list, layer, after ? after->next : list.head);
}

} // namespace

// ---- shared with the other layer sources (LayerInternal.h) ------------------------------------------------------

void LayerList_Unlink(LayerList& list, CLayer* layer) {
    // An end of the list moves only if it really is this layer, but the count drops regardless, so
    // the layer has to be in this list.
    if (layer->prev)
        layer->prev->next = layer->next;
    else if (list.head == layer)
        list.head = layer->next;
    if (layer->next)
        layer->next->prev = layer->prev;
    else if (list.tail == layer)
        list.tail = layer->prev;
    layer->next = layer->prev = nullptr;
    --list.count;
}

void LayerList_Append(LayerList& list, CLayer* layer) { LinkLayerBefore(list, layer, nullptr); }

namespace {
// Gives 1 or 0 for the list's animated tally. An element's kind must stay the same while it is
// linked, or the tallies drift.
int AnimatedCount(const CLayerElement* e) {
    return e->kind == LAYER_ELEMENT_BACKGROUND || e->kind == LAYER_ELEMENT_SPRITE || e->kind == LAYER_ELEMENT_TILEMAP;
}
} // namespace

void ElementList_Unlink(ElementList& list, CLayerElement* e) {
    if (e->prev)
        e->prev->next = e->next;
    else if (list.head == e)
        list.head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else if (list.tail == e)
        list.tail = e->prev;
    e->next = e->prev = nullptr;
    --list.count;
    list.animated -= AnimatedCount(e);
    list.instances -= e->kind == LAYER_ELEMENT_INSTANCE;
}

void ElementList_InsertBefore(ElementList& list, CLayerElement* e, CLayerElement* before) {
    e->next = before;
    e->prev = before ? before->prev : list.tail;
    if (e->prev)
        e->prev->next = e;
    else
        list.head = e;
    if (before)
        before->prev = e;
    else
        list.tail = e;
    ++list.count;
    list.animated += AnimatedCount(e);
    list.instances += e->kind == LAYER_ELEMENT_INSTANCE;
}

// Splices the whole chain with a few pointer writes, whatever its length, and leaves from empty.
// The elements' layer pointers are not changed, so Layer_SetDepth sets them before it calls this.
void ElementList_Append(ElementList& list, ElementList& from) {
    if (!from.head) return;
    if (list.tail) {
        list.tail->next = from.head;
        from.head->prev = list.tail;
    } else {
        list.head = from.head;
    }
    list.tail = from.tail;
    list.count += from.count;
    list.animated += from.animated;
    list.instances += from.instances;
    from.head = from.tail = nullptr;
    from.count = 0;
    from.animated = 0;
    from.instances = 0;
}

void TileBlockList_Clear(TileBlockList& list) {
    for (OldTileBlock* b = list.head; b;) {
        // next is read before the block goes back, because Return resets the record and chains it
        // into the free list.
        OldTileBlock* next = b->next;
        s_blockPool.Return(b);
        b = next;
    }
    list.head = list.tail = nullptr;
    list.count = 0;
}

void TileBlockList_Append(TileBlockList& list, OldTileBlock* b) {
    b->next = nullptr;
    b->prev = list.tail;
    if (list.tail)
        list.tail->next = b;
    else
        list.head = b;
    list.tail = b;
    ++list.count;
}

// An element with no instance bound is neither active nor deactivated, so it fails this test and
// the next one alike.
bool Layers_ElementIsActiveInstance(const CLayerElement* e) {
    if (e->kind != LAYER_ELEMENT_INSTANCE) return false;
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
    return inst && !(inst->flags & INSTANCE_DEACTIVATED);
}

bool Layers_ElementIsDeactivatedInstance(const CLayerElement* e) {
    if (e->kind != LAYER_ELEMENT_INSTANCE) return false;
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
    return inst && (inst->flags & INSTANCE_DEACTIVATED);
}

// A layer leaving its room for good: its name, scripts and proxy go, and the record returns to the pool.
void Layers_ReturnLayer(CLayer* layer) {
    // A name that is not owned is only dropped. All of this comes before Return, which overwrites
    // the record. The layer must already be out of the room's list and have no elements left, for
    // none are freed here.
    if (layer->nameOwned) MemoryManager_Free(layer->name);
    layer->name = nullptr;
    Layers_DetachProxy(layer);
    RValue_Free(&layer->beginScript);
    RValue_Free(&layer->endScript);
    s_layerPool.Return(layer);
}

CLayer* Layers_TakeLayer() {
    LayerPools_Init();
    return s_layerPool.Take();
}

// Empties a room wholesale: elements are not stopped, instances are not destroyed, and the id maps
// go at the end instead of entry by entry. The state object itself is left for the caller to
// delete.
void Layers_ReleaseRoomState(RoomLayers* state) {
    while (CLayer* layer = state->layers.head) {
        while (CLayerElement* e = layer->elements.head) {
            ElementList_Unlink(layer->elements, e);
            Layer_FreeElement(e);
        }
        LayerList_Unlink(state->layers, layer);
        Layers_ReturnLayer(layer);
    }
    state->layerIds.Destroy();
    state->elementIds.Destroy();
    state->instanceElements.Destroy();
    state->cache = nullptr;
}

// Drops only the state object and its map entry. The records go back to the pools through
// Layers_ReleaseRoomState, which therefore has to run first, as in FreeLayerPools.
void Layers_ForgetRoomState(const CRoom* room) {
    if (!s_rooms) return;
    auto it = s_rooms->find(room);
    if (it == s_rooms->end()) return;
    delete it->second;
    s_rooms->erase(it);
}

int Layers_NewElementId() { return g_LayerSystem.nextElementId++; }

// ---- room state ------------------------------------------------------------------------------------------------

RoomLayers* Room_Layers(CRoom* room) {
    if (!room) return nullptr;
    if (!s_rooms) s_rooms = new std::unordered_map<const CRoom*, RoomLayers*>();
    RoomLayers*& state = (*s_rooms)[room];
    if (!state) {
        state = new RoomLayers();
        state->layerIds.Init(128);
        state->elementIds.Init(128);
        state->instanceElements.Init(128);
    }
    return state;
}

// For lookups: it creates no state, so asking about a room without layers leaves the room map as
// it was.
RoomLayers* Room_LayersIfAny(const CRoom* room) {
    if (!room || !s_rooms) return nullptr;
    auto it = s_rooms->find(room);
    return it == s_rooms->end() ? nullptr : it->second;
}

// ---- pools and ids ---------------------------------------------------------------------------------------------

void LayerPools_Init() {
    // Stands before the ready test, so each call sets the mask again, including the calls made for
    // a new layer, element or tile block. The low 31 bits are set, so the mask clears just the top
    // bit of a cell word.
    g_LayerSystem.globalTileMask = 0x7fffffff;
    if (g_LayerSystem.poolsReady) return;
    s_layerPool.Init(32);
    s_backgroundPool.Init(32);
    s_instancePool.Init(256);
    s_oldTilesPool.Init(32);
    s_spritePool.Init(64);
    s_tilemapPool.Init(32);
    s_particlePool.Init(32);
    s_tilePool.Init(1024);
    s_sequencePool.Init(32);
    s_blockPool.Init(32);
    g_LayerSystem.poolsReady = true;
    Layer_DropScriptInstance();
}

// Pool 0 is the layers, the element kinds number their own pools and 9 is the tile blocks. The
// result counts the records free at this moment, not those ever made.
int LayerPools_FreeCount(int pool) {
    switch (pool) {
    case 0: return s_layerPool.freeCount;
    case LAYER_ELEMENT_BACKGROUND: return s_backgroundPool.freeCount;
    case LAYER_ELEMENT_INSTANCE: return s_instancePool.freeCount;
    case LAYER_ELEMENT_OLDTILES: return s_oldTilesPool.freeCount;
    case LAYER_ELEMENT_SPRITE: return s_spritePool.freeCount;
    case LAYER_ELEMENT_TILEMAP: return s_tilemapPool.freeCount;
    case LAYER_ELEMENT_PARTICLES: return s_particlePool.freeCount;
    case LAYER_ELEMENT_TILE: return s_tilePool.freeCount;
    case LAYER_ELEMENT_SEQUENCE: return s_sequencePool.freeCount;
    case 9: return s_blockPool.freeCount;
    default: return 0;
    }
}

void Layer_SetMaxDataLayerId(int id) { g_LayerSystem.maxDataLayerId = id; }

namespace {
// Takes the larger of the last id and the data maximum, plus one: 5 and 40 give 41, and the next
// call gives 42. The sum is made in 64 bits so that it cannot overflow before the limit test.
int NewLayerId() {
    LayerSystem& s = g_LayerSystem;
    const int64_t next = int64_t(s.lastLayerId > s.maxDataLayerId ? s.lastLayerId : s.maxDataLayerId) + 1;
    // Game data holding the largest possible id leaves no id above it: the counter stays there.
    s.lastLayerId = next > INT32_MAX ? INT32_MAX : int32_t(next);
    return s.lastLayerId;
}
} // namespace

// Like its siblings below, it readies the pools first, so an element can be made at any time. The
// element is the caller's until Layer_InsertElement links it.
CLayerBackgroundElement* Layer_NewBackgroundElement() {
    LayerPools_Init();
    return s_backgroundPool.Take();
}
CLayerInstanceElement* Layer_NewInstanceElement() {
    LayerPools_Init();
    return s_instancePool.Take();
}
CLayerOldTilesElement* Layer_NewOldTilesElement() {
    LayerPools_Init();
    return s_oldTilesPool.Take();
}
CLayerSpriteElement* Layer_NewSpriteElement() {
    LayerPools_Init();
    return s_spritePool.Take();
}
CLayerTilemapElement* Layer_NewTilemapElement() {
    LayerPools_Init();
    return s_tilemapPool.Take();
}
CLayerParticleElement* Layer_NewParticleSystemElement() {
    LayerPools_Init();
    return s_particlePool.Take();
}
CLayerTileElement* Layer_NewTileElement() {
    LayerPools_Init();
    return s_tilePool.Take();
}
CLayerSequenceElement* Layer_NewSequenceElement() {
    LayerPools_Init();
    return s_sequencePool.Take();
}
OldTileBlock* Layer_NewTileBlock() {
    LayerPools_Init();
    return s_blockPool.Take();
}

// Frees what the element owns and returns the record to the pool of its real type, found from
// kind. Unlinking and removing map entries must come first, as in Layer_RemoveElement. A bound
// instance is left alone.
void Layer_FreeElement(CLayerElement* e) {
    if (!e) return;
    switch (e->kind) {
    case LAYER_ELEMENT_BACKGROUND: {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        delete b->data;
        s_backgroundPool.Return(b);
        break;
    }
    case LAYER_ELEMENT_INSTANCE: s_instancePool.Return(static_cast<CLayerInstanceElement*>(e)); break;
    case LAYER_ELEMENT_OLDTILES: {
        auto* t = static_cast<CLayerOldTilesElement*>(e);
        MemoryManager_Free(t->tiles);
        TileBlockList_Clear(t->blocks);
        s_oldTilesPool.Return(t);
        break;
    }
    case LAYER_ELEMENT_SPRITE: s_spritePool.Return(static_cast<CLayerSpriteElement*>(e)); break;
    case LAYER_ELEMENT_TILEMAP: {
        auto* t = static_cast<CLayerTilemapElement*>(e);
        // The flag marks cells the element does not own, so only its own allocation is freed.
        if (!t->cellsInGameData) MemoryManager_Free(t->cells);
        s_tilemapPool.Return(t);
        break;
    }
    case LAYER_ELEMENT_PARTICLES: s_particlePool.Return(static_cast<CLayerParticleElement*>(e)); break;
    case LAYER_ELEMENT_TILE: s_tilePool.Return(static_cast<CLayerTileElement*>(e)); break;
    case LAYER_ELEMENT_SEQUENCE: s_sequencePool.Return(static_cast<CLayerSequenceElement*>(e)); break;
    default: break;
    }
}

// ---- layers ----------------------------------------------------------------------------------------------------

CLayer* Layer_Create(CRoom* room, int depth, const char* name) {
    if (!room) return nullptr;
    CLayer* layer = Layers_TakeLayer();
    // Id and depth are set before the insert, because Room_InsertLayer keys the map with the one
    // and sorts by the other.
    layer->id = NewLayerId();
    layer->depth = depth;
    layer->dynamic = false;
    if (name) {
        layer->name = CopyText(name);
        layer->nameOwned = layer->name != nullptr;
    }
    Room_InsertLayer(room, layer);
    return layer;
}

CLayer* Layer_CreateDynamic(CRoom* room, int depth) {
    CLayer* layer = Layer_Create(room, depth, nullptr);
    // Placing a layer does not look at this flag, so it can be set afterwards. It lets
    // Layer_AddElementAtDepth reuse the layer and Layer_SetDepth merge it.
    if (layer) layer->dynamic = true;
    return layer;
}

void Room_InsertLayer(CRoom* room, CLayer* layer) {
    RoomLayers* state = Room_Layers(room);
    if (!state || !layer) return;
    // The walk passes equal depths, so a newcomer goes after its equals: in 0, 100, 100, 200 a
    // layer of depth 100 lands before the 200. Drawing runs from the tail, so it is drawn before
    // the two older ones.
    CLayer* at = state->layers.head;
    while (at && at->depth <= layer->depth) at = at->next;
    LinkLayerBefore(state->layers, layer, at);
    state->layerIds.Insert(layer->id, layer);
}

CLayer* Room_FindLayerById(CRoom* room, int id) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state) return nullptr;
    CLayer** found = state->layerIds.FindValue(id);
    return found ? *found : nullptr;
}

CLayer* Room_FindLayerByName(CRoom* room, const char* name) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state || !name) return nullptr;
    for (CLayer* l = state->layers.head; l; l = l->next)
        if (EqualsIgnoringCase(l->name, name)) return l;
    return nullptr;
}

// -1 covers three cases: a room without layers, an instance without an element, and an element
// that is on no layer.
int Room_GetInstanceLayerId(CRoom* room, int instanceId) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state) return -1;
    CLayerInstanceElement** found = state->instanceElements.FindValue(instanceId);
    if (!found || !(*found)->layer) return -1;
    return (*found)->layer->id;
}

CLayerElement* Room_FindLayerElement(CRoom* room, int elementId, CLayer** outLayer) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (outLayer) *outLayer = nullptr;
    if (!state) return nullptr;
    CLayerElement* e = nullptr;
    // The cache holds the last element found through the map; a miss leaves it as it was. Removing
    // an element must clear it, as Layer_RemoveElement does, or it would point at a recycled
    // record.
    if (state->cache && state->cache->id == elementId) {
        e = state->cache;
    } else {
        CLayerElement** found = state->elementIds.FindValue(elementId);
        if (found) {
            e = *found;
            state->cache = e;
        }
    }
    if (e && outLayer) *outLayer = e->layer;
    return e;
}

CLayerElement* Layer_FindElementByName(CLayer* layer, const char* name) {
    if (!layer || !name) return nullptr;
    for (CLayerElement* e = layer->elements.head; e; e = e->next)
        if (EqualsIgnoringCase(e->name, name)) return e;
    return nullptr;
}

void Layer_SetName(CLayer* layer, const char* name) {
    if (!layer) return;
    if (layer->nameOwned) MemoryManager_Free(layer->name);
    layer->name = CopyText(name);
    layer->nameOwned = layer->name != nullptr;
}

CRoom* Layer_GetTargetRoom() {
    // -1 means no target is set. A target id that gives no room falls back to Run_Room as well.
    if (g_LayerSystem.targetRoom != -1) {
        if (CRoom* r = Room_Get(g_LayerSystem.targetRoom)) return r;
    }
    return Run_Room;
}

// ---- elements --------------------------------------------------------------------------------------------------

void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append) {
    // The element's id, and for an instance element its instanceId, must be set beforehand, since
    // both serve as map keys here.
    RoomLayers* state = Room_Layers(room);
    if (!state || !layer || !element) return;
    ElementList& list = layer->elements;
    if (append) {
        ElementList_InsertBefore(list, element, nullptr);
    } else if (element->kind == LAYER_ELEMENT_INSTANCE) {
        // Instances go to the front because LayerEventWalk stops at the first element of another
        // kind. With append this rule is skipped, so the caller answers for the order.
        ElementList_InsertBefore(list, element, list.head);
    } else {
        // Behind the leading run of active, bound instances.
        CLayerElement* at = list.head;
        while (at && Layers_ElementIsActiveInstance(at)) at = at->next;
        ElementList_InsertBefore(list, element, at);
    }
    element->layer = layer;
    state->elementIds.Insert(element->id, element);
    if (element->kind == LAYER_ELEMENT_INSTANCE) {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        state->instanceElements.Insert(ie->instanceId, ie);
    }
}

int Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool startNow) {
    if (!room || !layer || !element) return -1;
    // Replaces whatever id the element had. When the function gives -1, nothing was linked and the
    // caller still owns the element.
    element->id = Layers_NewElementId();
    Layer_InsertElement(room, layer, element, false);
    if (startNow) Layer_StartElement(room, layer, element);
    return element->id;
}

// Takes the first match from the head. With dynamicOnly a missing layer is created; without it a
// missing depth gives -1.
int Layer_AddElementAtDepth(CRoom* room, int depth, CLayerElement* element, bool startNow, bool dynamicOnly) {
    RoomLayers* state = Room_Layers(room);
    if (!state || !element) return -1;
    CLayer* target = nullptr;
    for (CLayer* l = state->layers.head; l; l = l->next)
        if (l->depth == depth && (!dynamicOnly || l->dynamic)) {
            target = l;
            break;
        }
    if (!target) {
        if (!dynamicOnly) return -1;
        target = Layer_CreateDynamic(room, depth);
    }
    return Layer_AddElement(room, target, element, startNow);
}

void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state || !element) return;
    // Map entry and cache go first, so a lookup made while the element is being stopped no longer
    // finds it.
    state->elementIds.Remove(element->id);
    if (state->cache == element) state->cache = nullptr;
    Layer_StopElement(room, element);
    // The element's own layer wins over the argument, so that the list it is really in has its
    // links and tallies corrected.
    CLayer* owner = element->layer ? element->layer : layer;
    if (owner) ElementList_Unlink(owner->elements, element);
    if (element->kind == LAYER_ELEMENT_INSTANCE) {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        const int id = ie->instanceId;
        CLayerInstanceElement** mapped = state->instanceElements.FindValue(id);
        // Only an entry that still points at this element is removed; a newer element registered
        // for the same instance keeps its entry.
        if (mapped && *mapped == ie) state->instanceElements.Remove(id);
        if (CInstance* inst = ie->instance) {
            inst->flags &= ~INSTANCE_ON_LAYER;
            inst->layer = -1;
        }
        Layer_FreeElement(element);
        // The id was copied out earlier because Layer_FreeElement has reset the record. The
        // instance is destroyed last, once it is off the layer; an id of -14 is passed over.
        if (destroyInstance && id != -14) Layers_DestroyInstanceById(id);
        return;
    }
    Layer_FreeElement(element);
}

void Layer_Destroy(CRoom* room, int layerId) {
    RoomLayers* state = Room_LayersIfAny(room);
    CLayer* layer = Room_FindLayerById(room, layerId);
    if (!state || !layer || layer->destroying) return;
    // Should destroying an instance lead back here, the flag makes the nested call for this layer
    // return at once. The loop reads the head afresh each time instead of keeping a next pointer,
    // so it copes with elements that vanish meanwhile.
    layer->destroying = true;
    while (CLayerElement* e = layer->elements.head) Layer_RemoveElement(room, layer, e, true);
    LayerList_Unlink(state->layers, layer);
    state->layerIds.Remove(layer->id);
    layer->destroying = false;
    Layers_ReturnLayer(layer);
}

void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target) {
    if (!room || !element || !target || element->layer == target) return;
    // The element keeps its record and id and is neither stopped nor started; Layer_InsertElement
    // enters it in the maps again under the same keys.
    if (element->layer) ElementList_Unlink(element->layer->elements, element);
    CInstance* inst = nullptr;
    if (element->kind == LAYER_ELEMENT_INSTANCE) {
        inst = static_cast<CLayerInstanceElement*>(element)->instance;
        if (inst) {
            inst->layer = target->id;
            inst->flags |= INSTANCE_ON_LAYER;
        }
    }
    Layer_InsertElement(room, target, element, false);
    // Runs after the insert, which puts an instance at the head even if it is deactivated.
    if (inst) Layer_ReorderInstanceElement(room, inst);
}

void Layer_SetDepth(CRoom* room, CLayer* layer, int depth, bool merge) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state || !layer || layer->depth == depth) return;
    const int old = layer->depth;
    layer->depth = depth;
    LayerList& list = state->layers;
    // A smaller depth looks back for the nearest layer below it and goes right after that one,
    // ahead of equals. In 0, 100, 200, 300 the last one set to 100 passes 200 and 100 and stops at
    // 0, giving 0, 100 (moved), 100, 200.
    if (depth < old) {
        CLayer* at = layer->prev;
        while (at && at->depth >= depth) at = at->prev;
        if (at && at == layer->prev) return;
        if (!at && list.head == layer) return;
        LayerList_Unlink(list, layer);
        LinkLayerAfter(list, layer, at); // null: the head
        return;
    }
    // A greater depth stops before the first deeper layer, so here the layer lands behind its
    // equals. Merging happens on this path only and needs both layers to be dynamic.
    for (CLayer* at = layer->next; at; at = at->next) {
        if (at->depth > depth) {
            if (at == layer->next) return;
            LayerList_Unlink(list, layer);
            LinkLayerBefore(list, layer, at);
            return;
        }
        if (at->depth == depth && merge && at->dynamic && layer->dynamic) {
            // The layer joins a dynamic layer of its new depth.
            for (CLayerElement* e = layer->elements.head; e; e = e->next) {
                // Done before the splice, after which the moved elements can no longer be told
                // from the target's own. Their ids do not change, so the element maps stay valid.
                e->layer = at;
                if (e->kind == LAYER_ELEMENT_INSTANCE)
                    if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) inst->layer = at->id;
            }
            ElementList_Append(at->elements, layer->elements);
            // The splice put the moved elements behind the target's deactivated instances, and
            // DrawLayer ends its walk at the first of those.
            Layer_MoveDeactivatedToBack(at);
            LayerList_Unlink(list, layer);
            state->layerIds.Remove(layer->id);
            // The record goes back to the pool, so the caller must not use its layer pointer after
            // a merge.
            Layers_ReturnLayer(layer);
            return;
        }
    }
    if (list.tail == layer) return;
    LayerList_Unlink(list, layer);
    LinkLayerBefore(list, layer, nullptr);
}
