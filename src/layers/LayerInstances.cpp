// LayerInstances.cpp: starting and stopping elements, instances on layers (dynamic layers for depths, following
// depth changes, deactivated instances at the back), layer begin and end scripts with their collector proxy and
// the shared script instance, and the image index of sprite elements.
#include <cmath>
#include <unordered_map>

#include "foundation/Console.h"
#include "layers/LayerInternal.h"
#include "layers/Layers.h"
#include "layers/SequenceUpdate.h"
#include "layers/SpriteSequencePlay.h"
#include "runner/InstanceCommands.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

// The collector object through which a layer's function-object scripts stay alive: it points at its layer while
// the layer points at it, and marks both script values.
class Layer_GCProxy : public QBObjectBase {
public:
    explicit Layer_GCProxy(CLayer* layer) : QBObjectBase(0, VALUE_UNSET), m_layer(layer) {
        m_kind = OBJECT_KIND_CONTAINER;
    }
    bool Mark(uint32_t* bitmap, int bitCount) override {
        bool marked = QBObjectBase::Mark(bitmap, bitCount);
        if (m_layer) {
            GC_MarkRValue(&m_layer->beginScript);
            GC_MarkRValue(&m_layer->endScript);
        }
        return marked;
    }
    void Finalize(bool keepMap) override {
        QBObjectBase::Finalize(keepMap);
        delete this;
    }
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override {
        ReleaseSlots(keepMap, list);
        delete this;
    }
    CLayer* m_layer;
};

namespace {

bool Newer() { return g_NewerRuntimeMode; }

// An instance's depth truncated to an integer; a script may have set any value, so NaN gives 0 and values beyond
// the integer range stop at its ends.
int DepthOf(const CInstance* inst) {
    const double d = inst->depth;
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return int(d);
}

CLayerInstanceElement* InstanceElement(RoomLayers* state, int instanceId) {
    CLayerInstanceElement** found = state->instanceElements.FindValue(instanceId);
    return found ? *found : nullptr;
}

// A dynamic layer left without elements goes.
void DestroyIfEmptyDynamic(CRoom* room, CLayer* layer) {
    if (layer && layer->dynamic && layer->elements.count == 0) Layer_Destroy(room, layer->id);
}

// The element leaves both maps and its layer and returns to its pool.
void DropInstanceElement(CRoom* room, RoomLayers* state, CLayerInstanceElement* e) {
    state->elementIds.Remove(e->id);
    CLayerInstanceElement* mapped = InstanceElement(state, e->instanceId);
    if (mapped == e) state->instanceElements.Remove(e->instanceId);
    if (state->cache == e) state->cache = nullptr;
    if (e->layer) ElementList_Unlink(e->layer->elements, e);
    Layer_FreeElement(e);
}

// Persistent instances carried out of a room, by id: the instance and the name of its layer (empty: dynamic).
// A record serves only the instance it was made for, and every record goes when a game's data is loaded again,
// so an instance of a later game with the same id never finds one.
struct CarriedLayer {
    const CInstance* instance;
    std::string name;
};
std::unordered_map<int, CarriedLayer>& CarriedLayers() {
    static auto* carried = new std::unordered_map<int, CarriedLayer>();
    return *carried;
}

bool IsCarried(const CInstance* inst) {
    for (CInstance* c : Run_CarriedInstances)
        if (c == inst) return true;
    return false;
}

// Value kinds that a script reference may be.
bool IsFunctionObject(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool IsRunnable(const RValue* v) {
    if (IsFunctionObject(v)) return true;
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return std::isfinite(v->val) && v->val >= 0 && v->val < 2147483648.0;
    case VALUE_INT32: return v->v32 >= 0;
    case VALUE_INT64: return v->v64 >= 0 && v->v64 <= INT32_MAX;
    default: return false;
    }
}

void StoreScript(CLayer* layer, RValue* slot, const RValue* value, const char* what) {
    const uint32_t k = RValue_Kind(value);
    const bool function = IsFunctionObject(value);
    if (!(k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || function)) {
        Runtime_Error("%s :: invalid script reference", what);
        return;
    }
    if (function && !layer->proxy) {
        layer->proxy = new Layer_GCProxy(layer);
        if (g_GCEnabled) {
            GC_TrackNewObject(layer->proxy);
            GC_AddRoot(layer->proxy);
        }
    }
    GCProtectScope owner(layer->proxy);
    RValue_Copy(slot, value);
    if (function && g_GCEnabled) GC_WriteBarrier(layer->proxy, value->pObj);
}

} // namespace

void Layers_DetachProxy(CLayer* layer) {
    Layer_GCProxy* proxy = layer->proxy;
    if (!proxy) return;
    layer->proxy = nullptr;
    proxy->m_layer = nullptr;
    if (g_GCEnabled)
        GCObjectContainer_Remove(proxy); // the collector reclaims it
    else
        delete proxy;
}

void Layers_DestroyInstanceById(int id) {
    CInstance* inst = Instance_FindById(id);
    if (inst && !(inst->flags & INSTANCE_DESTROYED)) Command_Destroy(inst);
}

// ---- starting and stopping -------------------------------------------------------------------------------------

namespace {

void BindInstanceElement(CRoom* room, CLayer* layer, CLayerInstanceElement* e) {
    RoomLayers* state = Room_Layers(room);
    CInstance* inst = Instance_FindById(e->instanceId);
    if (!inst || !state) return;
    if (inst->flags & INSTANCE_ON_LAYER) {
        // The instance was on a layer of this room already: its element there is discarded. The discarded
        // element leaves the element-id map too, so that its id never leads to a recycled record.
        CLayerInstanceElement* old = nullptr;
        if (CLayer* current = Room_FindLayerById(room, inst->layer))
            for (CLayerElement* x = current->elements.head; x && !old; x = x->next)
                if (x != e && x->kind == LAYER_ELEMENT_INSTANCE &&
                    static_cast<CLayerInstanceElement*>(x)->instance == inst)
                    old = static_cast<CLayerInstanceElement*>(x);
        if (old) DropInstanceElement(room, state, old);
    }
    e->instance = inst;
    inst->flags |= INSTANCE_ON_LAYER;
    inst->layer = layer->id;
    e->setUp = true;
    state->instanceElements.Insert(inst->id, e);
}

void BuildOldTileBlocks(CLayerOldTilesElement* e) {
    TileBlockList_Clear(e->blocks);
    const int count = e->tiles ? e->tileCount : 0;
    OldTileBlock* block = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!block || block->count == OldTileBlock::kCapacity) {
            block = Layer_NewTileBlock();
            TileBlockList_Append(e->blocks, block);
        }
        block->tiles[block->count++] = e->tiles[i];
    }
    e->setUp = true;
}

} // namespace

void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    if (!room || !layer || !element || element->setUp) return;
    switch (element->kind) {
    case LAYER_ELEMENT_INSTANCE: BindInstanceElement(room, layer, static_cast<CLayerInstanceElement*>(element)); break;
    case LAYER_ELEMENT_OLDTILES: BuildOldTileBlocks(static_cast<CLayerOldTilesElement*>(element)); break;
    case LAYER_ELEMENT_SEQUENCE: {
        // The start stores the instance's index, lists the element in the room, marks it set up and runs the
        // sequence's create method.
        auto* s = static_cast<CLayerSequenceElement*>(element);
        const int32_t id = SequenceElement_Start(room, s);
        if (id < 0) DebugConsole->Output("Couldn't create new sequence instance for layer element\n");
        break;
    }
    default: element->setUp = true; break;
    }
}

void Layer_StopElement(CRoom* room, CLayerElement* element) {
    if (!element || !element->setUp) return;
    switch (element->kind) {
    case LAYER_ELEMENT_INSTANCE: {
        auto* e = static_cast<CLayerInstanceElement*>(element);
        if (CInstance* inst = Instance_FindById(e->instanceId)) {
            inst->flags &= ~INSTANCE_ON_LAYER;
            inst->layer = -1;
        }
        e->instance = nullptr;
        break;
    }
    case LAYER_ELEMENT_OLDTILES: TileBlockList_Clear(static_cast<CLayerOldTilesElement*>(element)->blocks); break;
    case LAYER_ELEMENT_SEQUENCE: {
        auto* s = static_cast<CLayerSequenceElement*>(element);
        if (room) room->RemoveSequenceElement(s->id);
        SequenceElement_Stop(room, s);
        break;
    }
    default: break;
    }
    element->setUp = false;
}

// ---- instances on layers ---------------------------------------------------------------------------------------

void Layer_AddInstance(CRoom* room, CInstance* inst) {
    if (!Newer() || !room || !inst || (inst->flags & INSTANCE_ON_LAYER)) return;
    RoomLayers* state = Room_Layers(room);
    // A persistent instance arriving from another room goes to the layer of the name it had there.
    auto carried = CarriedLayers().find(inst->id);
    if (carried != CarriedLayers().end() && carried->second.instance != inst) {
        CarriedLayers().erase(carried);
        carried = CarriedLayers().end();
    }
    if (carried != CarriedLayers().end()) {
        std::string name = carried->second.name;
        CarriedLayers().erase(carried);
        inst->layer = -1;
        // What the room had for that id goes: the element of its data, or the element of the instance that kept
        // the id in a persistent room (that instance now takes the carried state).
        if (CLayerInstanceElement* stale = InstanceElement(state, inst->id)) {
            CLayer* staleLayer = stale->layer;
            if (stale->instance && stale->instance != inst) {
                stale->instance->flags &= ~INSTANCE_ON_LAYER;
                stale->instance->layer = -1;
            }
            DropInstanceElement(room, state, stale);
            DestroyIfEmptyDynamic(room, staleLayer);
        }
        if (!name.empty()) {
            CLayer* named = Room_FindLayerByName(room, name.c_str());
            if (!named) named = Layer_Create(room, DepthOf(inst), name.c_str());
            inst->layer = named->id;
        }
    }
    CLayer* layer = Room_FindLayerById(room, inst->layer);
    if (!layer) {
        const int depth = DepthOf(inst);
        for (CLayer* l = state->layers.head; l && l->depth <= depth; l = l->next)
            if (l->dynamic && l->depth == depth) {
                layer = l;
                break;
            }
        if (!layer) layer = Layer_CreateDynamic(room, depth);
    }
    Layer_AddInstanceToLayer(room, layer, inst);
}

void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst) {
    if (!room || !layer || !inst || (inst->flags & INSTANCE_ON_LAYER)) return;
    RoomLayers* state = Room_Layers(room);
    CLayerInstanceElement* e = InstanceElement(state, inst->id);
    if (e && e->instance) {
        DebugConsole->Output("Attempting to add instance %d multiple times to a layer\n", inst->id);
        return;
    }
    const bool reused = e != nullptr;
    if (reused && e->layer) layer = e->layer; // an unbound element is reused where it lies
    if (!reused) {
        e = Layer_NewInstanceElement();
        e->id = Layers_NewElementId();
        e->instanceId = inst->id;
    }
    e->instance = inst;
    inst->flags |= INSTANCE_ON_LAYER;
    inst->layer = layer->id;
    inst->depth = float(layer->depth);
    e->setUp = true;
    if (!reused)
        Layer_InsertElement(room, layer, e, (inst->flags & INSTANCE_OFF_OBJECT_LISTS) != 0);
    else if (inst->flags & INSTANCE_DEACTIVATED)
        Layer_ReorderInstanceElement(room, inst);
}

void Layer_RemoveInstance(CRoom* room, CInstance* inst) {
    if (!room || !inst || !(inst->flags & INSTANCE_ON_LAYER)) return;
    if (IsCarried(inst)) Layer_RememberCarriedLayer(room, inst);
    if (CLayer* layer = Room_FindLayerById(room, inst->layer)) {
        Layer_RemoveInstanceFromLayer(room, layer, inst);
        return;
    }
    inst->flags &= ~INSTANCE_ON_LAYER;
    inst->layer = -1;
}

void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* inst) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state || !layer || !inst || !(inst->flags & INSTANCE_ON_LAYER)) return;
    CLayerInstanceElement* e = InstanceElement(state, inst->id);
    if (!e || !e->layer) return;
    if (e->layer != layer) {
        DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", inst->id, layer->id);
        return;
    }
    DropInstanceElement(room, state, e);
    inst->flags &= ~INSTANCE_ON_LAYER;
    inst->layer = -1;
    DestroyIfEmptyDynamic(room, layer);
}

void Layer_RemoveInstanceElementById(CRoom* room, CLayer* layer, int instanceId) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state || !layer || instanceId == -1) return;
    CLayerInstanceElement* e = InstanceElement(state, instanceId);
    if (!e || !e->layer) return;
    if (e->layer != layer) {
        DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId,
                             layer->id);
        return;
    }
    DropInstanceElement(room, state, e);
    DestroyIfEmptyDynamic(room, layer);
}

void Layer_DestroyElementById(CRoom* room, int elementId, bool destroyEmptyDynamicLayer, bool destroyInstance) {
    CLayer* layer = nullptr;
    CLayerElement* e = Room_FindLayerElement(room, elementId, &layer);
    if (!e) return;
    Layer_RemoveElement(room, layer, e, destroyInstance);
    if (destroyEmptyDynamicLayer && Room_FindLayerById(room, layer ? layer->id : -1) == layer)
        DestroyIfEmptyDynamic(room, layer);
}

void Layer_UpdateInstanceDepth(CRoom* room, CInstance* inst) {
    if (!room || !inst || !(inst->flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = Room_FindLayerById(room, inst->layer);
    if (!layer) return;
    const int d = DepthOf(inst);
    if (d == layer->depth) return;
    if (std::fabs(double(inst->depth) - double(layer->depth)) < 20 && layer->dynamic && layer->elements.count == 1) {
        CLayerElement* only = layer->elements.head;
        if (only->kind == LAYER_ELEMENT_INSTANCE && static_cast<CLayerInstanceElement*>(only)->instance == inst)
            Layer_SetDepth(room, layer, d, true);
        return;
    }
    Layer_RemoveInstance(room, inst);
    inst->layer = -1;
    Layer_AddInstance(room, inst);
}

void Layer_ReorderInstanceElement(CRoom* room, CInstance* inst) {
    if (!Newer() || !inst || !(inst->flags & INSTANCE_ON_LAYER)) return;
    RoomLayers* state = Room_LayersIfAny(room);
    CLayer* layer = Room_FindLayerById(room, inst->layer);
    if (!state || !layer) return;
    CLayerInstanceElement* e = InstanceElement(state, inst->id);
    if (!e || e->layer != layer) return;
    ElementList_Unlink(layer->elements, e);
    ElementList_InsertBefore(layer->elements, e, (inst->flags & INSTANCE_DEACTIVATED) ? nullptr : layer->elements.head);
}

void Layer_MoveDeactivatedToBack(CLayer* layer) {
    if (!layer) return;
    // Walk from the tail; elements already moved are behind the walk, so each is visited once.
    CLayerElement* tail = layer->elements.tail;
    for (CLayerElement* e = tail; e;) {
        CLayerElement* prev = e->prev;
        if (Layers_ElementIsDeactivatedInstance(e) && e != layer->elements.tail) {
            ElementList_Unlink(layer->elements, e);
            ElementList_InsertBefore(layer->elements, e, nullptr);
        }
        e = prev;
    }
}

void Layer_RememberCarriedLayer(CRoom* room, CInstance* inst) {
    if (!inst) return;
    CLayer* layer = Room_FindLayerById(room, inst->layer);
    CarriedLayers()[inst->id] = CarriedLayer{inst, (layer && !layer->dynamic && layer->name) ? layer->name : ""};
}

void Layer_ForgetCarriedLayers() { CarriedLayers().clear(); }

// ---- scripts ---------------------------------------------------------------------------------------------------

void Layer_SetBeginScript(CLayer* layer, const RValue* value) {
    if (layer && value) StoreScript(layer, &layer->beginScript, value, "layer_script_begin");
}

void Layer_SetEndScript(CLayer* layer, const RValue* value) {
    if (layer && value) StoreScript(layer, &layer->endScript, value, "layer_script_end");
}

bool Layer_HasBeginScript(const CLayer* layer) { return layer && IsRunnable(&layer->beginScript); }
bool Layer_HasEndScript(const CLayer* layer) { return layer && IsRunnable(&layer->endScript); }

void Layer_EnsureScriptInstance() {
    if (g_LayerSystem.scriptInstance) return;
    // Not entered in a room or the instance-id table: it only serves as self while layer scripts run.
    g_LayerSystem.scriptInstance = new CInstance(0, 0, 0, 0, false);
    Instance_KeepForScripts(g_LayerSystem.scriptInstance);
}

void Layer_DropScriptInstance() {
    CInstance* inst = g_LayerSystem.scriptInstance;
    g_LayerSystem.scriptInstance = nullptr;
    Instance_ReleaseForScripts(inst);
    if (inst && !World_UsesCollector()) delete inst; // with the collector it is left to be collected
}

// ---- sprite elements -------------------------------------------------------------------------------------------

void SpriteElement_SetImageIndex(CLayerSpriteElement* element, float index) {
    if (!element) return;
    int keyCount = 0;
    float frame = 0, length = 0;
    if (SpriteSequence_FrameKeys(element->spriteIndex, 0, &keyCount, &frame, &length) && keyCount > 0) {
        double wrapped = std::fmod(double(index), double(keyCount));
        if (wrapped < 0) wrapped += keyCount;
        if (!(wrapped < keyCount)) wrapped = 0; // a remainder rounded up to the count
        const int key = int(wrapped);
        SpriteSequence_FrameKeys(element->spriteIndex, key, &keyCount, &frame, &length);
        element->imageIndex = float(wrapped);
        element->sequencePosition = frame + float(wrapped - key) * length;
        return;
    }
    element->imageIndex = index;
}
