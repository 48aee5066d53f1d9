// Function_Layer.cpp: the frame the layer built-ins share and the general layer family: finding, creating,
// destroying, moving and hiding layers, their offsets, speeds, scripts and shaders, the target room, element
// queries and moves, the forced drawing depth, instances on layers and their (de)activation by layer.
#include <cstdio>

#include "foundation/Console.h"
#include "layers/LayerBuiltins.h"
#include "layers/LayerInternal.h"
#include "value/RefArray.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/WorldServices.h"

// Built-in functions that scripts call to work on the layers of one room, the one
// Layer_GetTargetRoom yields. The usual path presets result, checks the argument count, turns
// argument 0 into a layer or element through LayerArgs_Layer or LayerArgs_Element, and then reads
// or changes what was found. An early return leaves the preset as the script's answer, so the
// preset must come first. Changes to layer membership and depth go through the Layer_ functions,
// while simple properties are written straight into the layer. Two settings outlive a call:
// g_LayerSystem.targetRoom and the forced drawing depth held here.
ForcedDrawDepth g_ForcedDrawDepth;

// ---- the shared frame ----------------------------------------------------------------------------------------------

bool LayerArgs_Count(int argc, int count, const char* name) {
    // The count must match exactly. On false the error has already been raised under the
    // built-in's name, so a caller only has to return and let its preset result stand.
    if (argc == count) return true;
    Runtime_Error("%s() - wrong number of arguments", name);
    return false;
}

// Same test as LayerArgs_Count, but the message puts the name in quotes, as in "layer_tile_x"() -
// wrong number of arguments. The two are kept apart so that each built-in keeps its own wording.
bool LayerArgs_CountQuoted(int argc, int count, const char* name) {
    if (argc == count) return true;
    Runtime_Error("\"%s\"() - wrong number of arguments", name);
    return false;
}

// A string is looked up as a layer name and any other kind of value is converted to a layer id, so
// the string "5" finds a layer named 5 and not the layer with id 5. The argument is converted
// before the room is tested. Null means no room or no such layer, and callers can't tell which
// from the pointer alone.
CLayer* LayerArgs_Layer(CRoom* room, const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    if (RValue_Kind(v) == VALUE_STRING) {
        const char* name = Arg_GetString(args, argc, index);
        return room ? Room_FindLayerByName(room, name) : nullptr;
    }
    const int32_t id = Arg_GetInt32(args, argc, index);
    return room ? Room_FindLayerById(room, id) : nullptr;
}

// Kind 0 accepts an element of any kind. With another kind, a mismatch gives null just like a
// missing element, which is what lets callers static_cast the returned pointer to the type of that
// kind.
CLayerElement* LayerArgs_Element(CRoom* room, const RValue* args, int argc, int index, int kind) {
    const int32_t id = Arg_GetInt32(args, argc, index);
    CLayerElement* e = room ? Room_FindLayerElement(room, id) : nullptr;
    return e && (kind == 0 || e->kind == kind) ? e : nullptr;
}

// Turns result into a new array holding the values in the order given; {-1} makes an array of one
// element, not the number -1.
void LayerArgs_ReturnReals(RValue& result, std::initializer_list<double> values) {
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, int32_t(values.size()));
    int i = 0;
    for (double v : values) a->m_elements[i++] = RValue_MakeReal(v);
}

// The element is picked by its id alone, and without a room nothing happens.
void LayerArgs_DestroyElement(CRoom* room, int elementId) {
    if (room) Layer_DestroyElementById(room, elementId, true, false);
}

namespace {

// The text goes in as an argument of "%s", so a percent sign in it is printed and not read as a
// format. Returning void lets a built-in report and leave in one statement, as in return
// Console(...).
void Console(const char* text) { DebugConsole->Output("%s", text); }

// Fills the result with an array of the ids of the room's layers that pass the test, in list order.
template <typename Test>
void LayerIdArray(RValue& result, RoomLayers* state, Test test) {
    // The list is walked twice: once to count, so that the array can be created at its final
    // length, and once to fill it. With depths 100, 0, 100 and a test for 100, n is 2 and the
    // array gets the ids of the first and third layer. A null state gives an empty array.
    int n = 0;
    for (CLayer* l = state ? state->layers.head : nullptr; l; l = l->next) n += test(l) ? 1 : 0;
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, n);
    int i = 0;
    // The bound i < n keeps the writes inside the array even if the test accepted more layers than
    // in the counting walk.
    for (CLayer* l = state ? state->layers.head : nullptr; l && i < n; l = l->next)
        if (test(l)) a->m_elements[i++] = RValue_MakeReal(l->id);
}

// The target room need not be the one being played. Only in Run_Room does layer_add_instance work
// with live instances; elsewhere it stores ids.
bool IsCurrentRoom(const CRoom* room) { return room && room == Run_Room; }

} // namespace

// ---- finding, creating and destroying layers ------------------------------------------------------------------

LAYER_BUILTIN(F_LayerGetId) {
    // The argument is read as a name here whatever its kind, unlike in the built-ins that go
    // through LayerArgs_Layer. An unknown name returns -1 without a message.
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_get_id")) return;
    const char* name = Arg_GetString(args, argc, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (CLayer* l = room ? Room_FindLayerByName(room, name) : nullptr) result = RValue_MakeReal(l->id);
}

LAYER_BUILTIN(F_LayerGetIdAtDepth) {
    // This number is replaced on every path below by an array, so a script can always read element
    // 0: no room, a wrong count and no match all give an array holding just -1.
    result = RValue_MakeReal(-1);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return LayerArgs_ReturnReals(result, {-1});
    if (argc != 1) {
        Runtime_Error("layer_get_id_at_depth() - takes a single argument");
        return LayerArgs_ReturnReals(result, {-1});
    }
    const int32_t depth = Arg_GetInt32(args, argc, 0);
    // Several layers may share a depth, hence an array. Dynamic layers are left out, as in
    // layer_get_all.
    LayerIdArray(result, Room_LayersIfAny(room), [depth](const CLayer* l) { return !l->dynamic && l->depth == depth; });
    if (result.pArray->m_length == 0) LayerArgs_ReturnReals(result, {-1});
}

LAYER_BUILTIN(F_LayerGetDepth) {
    // -1 can also be a real depth, so a script can't tell a missing layer from the result; the
    // console line is the only sign.
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_get_depth")) return;
    if (CLayer* l = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0))
        result = RValue_MakeReal(l->depth);
    else
        Console("layer_get_depth() - layer not found in current room\n");
}

LAYER_BUILTIN(F_LayerCreate) {
    result = RValue_MakeReal(-1);
    if (argc < 1) {
        Runtime_Error("layer_create() - must have at least 1 argument");
        return;
    }
    const int32_t depth = Arg_GetInt32(args, argc, 0);
    // A null name marks that only the depth was given, and the block after creation then makes one
    // up.
    const char* name = argc >= 2 ? Arg_GetString(args, argc, 1) : nullptr;
    CLayer* layer = Layer_Create(Layer_GetTargetRoom(), depth, name);
    if (!layer) {
        Runtime_Error("layer_create() - can't create layer");
        return;
    }
    // The default name is built from the layer's id, so it can be set only once the layer exists.
    // Id 26 gives _layer_1a, the id being written in hexadecimal.
    if (!name) {
        // Sixteen bytes are exactly enough: seven for "_layer_", at most eight hexadecimal digits
        // of a 32-bit id, and the closing zero. A longer prefix needs a larger buffer.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s_%x", "_layer", unsigned(layer->id));
        Layer_SetName(layer, buf);
    }
    result = RValue_MakeReal(layer->id);
}

LAYER_BUILTIN(F_LayerDestroy) {
    // The result stays -1 after a successful destroy too, so it says nothing about success.
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_destroy")) return;
    CRoom* room = Layer_GetTargetRoom();
    if (CLayer* l = LayerArgs_Layer(room, args, argc, 0))
        Layer_Destroy(room, l->id);
    else
        Console("layer_destroy() - layer not found in current room\n");
}

LAYER_BUILTIN(F_LayerDestroyInstances) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("layer_destroy_instances() - takes one argument");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    if (!room) return;
    if (!layer) return Console("layer_destroy_instances() - can't find specified layer\n");
    // The id is kept because the layer pointer may dangle once a destroy event has run; every
    // later round finds the layer again by this id.
    const int layerId = layer->id;
    // The loop header has no step: each branch of the body sets e itself, since the element just
    // handled may no longer exist.
    for (CLayerElement* e = layer->elements.head; e;) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) {
            e = e->next;
            continue;
        }
        // The destroy events may remove other elements of this layer (or the layer): the walk goes on from the
        // element before, found again, or from the head.
        const int prevId = e->prev ? e->prev->id : -1;
        // The element is looked up again by id and only removed when the room still knows it.
        if (CLayerElement* found = Room_FindLayerElement(room, e->id)) Layer_RemoveElement(room, layer, found, true);
        // From here on the old layer and e pointers must not be used until they have been set
        // again. If the layer went away during the removal, there is nothing left to walk.
        layer = Room_FindLayerById(room, layerId);
        if (!layer) return;
        CLayerElement* prev = prevId >= 0 ? Room_FindLayerElement(room, prevId) : nullptr;
        // With a tile A followed by instances B and C, removing B finds A again and goes on with
        // A's next, which is C. If A has gone or now sits on another layer, the walk restarts at
        // the head; elements of other kinds met a second time are simply skipped again.
        e = prev && prev->layer == layer ? prev->next : layer->elements.head;
    }
}

LAYER_BUILTIN(F_LayerAddInstance) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_add_instance")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    // A missing room also ends here, because LayerArgs_Layer returns null without one. Below this
    // check the room is therefore not null.
    if (!layer) {
        Runtime_Error("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = Arg_GetInt32(args, argc, 1);
    // In the running room the instance must exist now. A negative id is never looked up and counts
    // as not found.
    if (IsCurrentRoom(room)) {
        CInstance* inst = id >= 0 ? Instance_FindById(id) : nullptr;
        if (!inst) {
            Runtime_Error("layer_add_instance() - could not find specified instance");
            return;
        }
        // The instance leaves its present layer before it joins the new one, so that it doesn't
        // end up listed on two layers.
        Layer_RemoveInstance(room, inst);
        Layer_AddInstanceToLayer(room, layer, inst);
        return;
    }
    // Another room: an element holding only the id, bound when that room starts.
    RoomLayers* state = Room_Layers(room);
    // instanceElements maps an instance id to its element. An earlier element for the same
    // instance is taken off its layer first, so that placing an instance twice in a room that
    // isn't running moves it and doesn't duplicate it. Elements without a layer, or whose layer
    // has id -1, are left alone.
    if (CLayerInstanceElement** old = state->instanceElements.FindValue(id))
        if ((*old)->layer && (*old)->layer->id != -1) Layer_RemoveInstanceElementById(room, (*old)->layer, id);
    CLayerInstanceElement* e = Layer_NewInstanceElement();
    // Two different ids: instanceId names the instance to bind later, while id identifies the
    // element itself and is what the element built-ins take.
    e->instanceId = id;
    e->id = Layers_NewElementId();
    Layer_InsertElement(room, layer, e, false);
}

LAYER_BUILTIN(F_LayerHasInstance) {
    // The answers are 1 for yes and -1 for no or for any failure; 0 is not returned.
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_has_instance")) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    const int32_t n = Arg_GetInt32(args, argc, 1);
    if (!layer) return Console("layer_has_instance() - could not find specified layer in current room\n");
    // Numbers below 100000 are read as object indices, the rest as instance ids. So 12 asks
    // whether the layer holds an instance of object 12 or of one of its descendants, while 100005
    // asks about that single instance.
    if (n < 100000) {
        for (CLayerElement* e = layer->elements.head; e; e = e->next) {
            if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
            CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
            // An element whose instance isn't bound has no object to compare, so it can't match.
            if (!inst) continue;
            if (inst->object_index == n || Object_IsDescendantOf(Object_Get(inst->object_index), n)) {
                result = RValue_MakeReal(1);
                return;
            }
        }
        return;
    }
    CInstance* inst = Instance_FindById(n);
    if (!inst) return Console("layer_has_instance() - could not find specified instance\n");
    // The instance's own record answers this without a walk over the layer. Its layer id counts
    // only while INSTANCE_ON_LAYER is set.
    if ((inst->flags & INSTANCE_ON_LAYER) && inst->layer == layer->id) result = RValue_MakeReal(1);
}

// ---- visibility, offsets, speeds --------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerSetVisible) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_set_visible")) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    const bool visible = Arg_GetBool(args, argc, 1);
    if (layer)
        layer->visible = visible;
    else
        Console("layer_set_visible() - could not find specified layer in current room\n");
}

LAYER_BUILTIN(F_LayerGetVisible) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_get_visible")) return;
    // After the count check the preset changes to 0, so -1 means a wrong call and 0 means hidden
    // or not found; the console line separates those two.
    result = RValue_MakeReal(0);
    if (CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0))
        result = RValue_MakeReal(layer->visible);
    else
        Console("layer_get_visible() - could not find specified layer in current room\n");
}

LAYER_BUILTIN(F_LayerExists) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_exists")) return;
    // A missing layer is an ordinary answer here, so 0 is returned and nothing is printed.
    result = RValue_MakeReal(LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0) ? 1 : 0);
}

namespace {

// Shared body of the four setters below; the member pointer picks the field to write. A missing
// layer is ignored without a message, and the result is -1 either way.
void SetLayerFloat(RValue& result, int argc, RValue* args, const char* name, float CLayer::*field) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    const float v = Arg_GetFloat(args, argc, 1);
    if (layer) layer->*field = v;
}

// Counterpart of SetLayerFloat: -1 for a wrong count, 0 for a missing layer, otherwise the field.
// A missing layer thus reads like one at offset or speed 0.
void GetLayerFloat(RValue& result, int argc, RValue* args, const char* name, float CLayer::*field) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, name)) return;
    result = RValue_MakeReal(0);
    if (CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0)) result = RValue_MakeReal(layer->*field);
}

} // namespace

// The name string only feeds the wrong-count message, while the member pointer decides what is
// touched; both must be changed together when a built-in is added by copying a line.
LAYER_BUILTIN(F_LayerX) { SetLayerFloat(result, argc, args, "layer_x", &CLayer::x); }
LAYER_BUILTIN(F_LayerY) { SetLayerFloat(result, argc, args, "layer_y", &CLayer::y); }
LAYER_BUILTIN(F_LayerHspeed) { SetLayerFloat(result, argc, args, "layer_hspeed", &CLayer::hspeed); }
LAYER_BUILTIN(F_LayerVspeed) { SetLayerFloat(result, argc, args, "layer_vspeed", &CLayer::vspeed); }
LAYER_BUILTIN(F_LayerGetX) { GetLayerFloat(result, argc, args, "layer_get_x", &CLayer::x); }
LAYER_BUILTIN(F_LayerGetY) { GetLayerFloat(result, argc, args, "layer_get_y", &CLayer::y); }
LAYER_BUILTIN(F_LayerGetHspeed) { GetLayerFloat(result, argc, args, "layer_get_hspeed", &CLayer::hspeed); }
LAYER_BUILTIN(F_LayerGetVspeed) { GetLayerFloat(result, argc, args, "layer_get_vspeed", &CLayer::vspeed); }

// ---- scripts and shaders ------------------------------------------------------------------------------------------

namespace {

// One body serves both scripts; begin selects the message name, the setter and the test. The
// second argument is handed on as the raw RValue, with no conversion to a number here.
void SetScript(RValue& result, int argc, RValue* args, bool begin) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, begin ? "layer_script_begin" : "layer_script_end")) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    if (!layer) return;
    if (begin)
        Layer_SetBeginScript(layer, &args[1]);
    else
        Layer_SetEndScript(layer, &args[1]);
    // Asked after the setter has run, so the script instance is requested only when the layer
    // really has a script now, not when the call cleared it.
    if (begin ? Layer_HasBeginScript(layer) : Layer_HasEndScript(layer)) Layer_EnsureScriptInstance();
}

// Copies the stored value in whatever kind it has, so a script gets it back unconverted; -1 if
// there is no such layer.
void GetScript(RValue& result, int argc, RValue* args, bool begin) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, begin ? "layer_get_script_begin" : "layer_get_script_end")) return;
    if (CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0))
        RValue_Copy(&result, begin ? &layer->beginScript : &layer->endScript);
}

} // namespace

LAYER_BUILTIN(F_LayerScriptBegin) { SetScript(result, argc, args, true); }
LAYER_BUILTIN(F_LayerScriptEnd) { SetScript(result, argc, args, false); }
LAYER_BUILTIN(F_LayerGetScriptBegin) { GetScript(result, argc, args, true); }
LAYER_BUILTIN(F_LayerGetScriptEnd) { GetScript(result, argc, args, false); }

LAYER_BUILTIN(F_LayerShader) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_shader")) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    const int32_t shader = Arg_GetInt32(args, argc, 1);
    // The index is stored as given; a missing layer is skipped without a message.
    if (layer) layer->shader = shader;
}

LAYER_BUILTIN(F_LayerGetShader) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_get_shader")) return;
    if (CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0)) result = RValue_MakeReal(layer->shader);
}

// ---- the target room ----------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerSetTargetRoom) { g_LayerSystem.targetRoom = Arg_GetInt32(args, argc, 0); }
// Returns the stored index itself, which is -1 after a reset, and not the room that
// Layer_GetTargetRoom resolves it to.
LAYER_BUILTIN(F_LayerGetTargetRoom) { result = RValue_MakeReal(g_LayerSystem.targetRoom); }
LAYER_BUILTIN(F_LayerResetTargetRoom) { g_LayerSystem.targetRoom = -1; }

// ---- lists, names, depths, elements ---------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerGetAll) {
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Runtime_Error("layer_get_all() - doesn't take any arguments");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    // Dynamic layers are hidden from scripts here. A room without matching layers gives an empty
    // array, while no room at all leaves the number -1, so a script should check the kind before
    // indexing.
    LayerIdArray(result, Room_LayersIfAny(room), [](const CLayer* l) { return !l->dynamic; });
}

LAYER_BUILTIN(F_LayerGetAllElements) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("layer_get_all_elements() - takes one argument");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    if (!room) return;
    if (!layer) return Console("layer_get_all_elements() - can't find specified layer\n");
    // The array is sized from the stored count; the loop checks both the list end and that count,
    // so a disagreement between them can't write past the array.
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, layer->elements.count);
    int i = 0;
    for (CLayerElement* e = layer->elements.head; e && i < layer->elements.count; e = e->next)
        a->m_elements[i++] = RValue_MakeReal(e->id);
}

LAYER_BUILTIN(F_LayerGetName) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("layer_get_name() - takes a layer name or ID");
        return;
    }
    // A layer without a name gives an empty string, while a missing layer leaves the number -1.
    if (CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0))
        RValue_SetString(&result, layer->name ? layer->name : "");
}

LAYER_BUILTIN(F_LayerDepth) {
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Runtime_Error("layer_depth() - wrong number of parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    const int32_t depth = Arg_GetInt32(args, argc, 1);
    if (!room) return;
    if (!layer) return Console("layer_depth() - can't find specified layer\n");
    // An unchanged depth stops here, which spares moving the layer and queueing all its instances
    // for sorting.
    if (depth == layer->depth) return;
    Layer_SetDepth(room, layer, depth, false);
    // Each bound instance carries its own copy of the depth, so moving the layer alone would leave
    // them sorted at the old one. AppendOnce queues an instance for resorting without a second
    // entry if it is already waiting.
    for (CLayerElement* e = layer->elements.head; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) {
            inst->depth = float(depth);
            Run_ResortList.AppendOnce(inst);
        }
    }
}

LAYER_BUILTIN(F_LayerGetElementLayer) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("layer_get_element_layer() - takes a single parameter");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    // No kind is passed, so elements of every kind are accepted.
    CLayerElement* e = LayerArgs_Element(room, args, argc, 0);
    if (!room) return Console("layer_get_element_layer() - room is invalid\n");
    if (!e) return Console("layer_get_element_layer() - can't find specified element\n");
    if (!e->layer) return Console("layer_get_element_layer() - element is not on a valid layer\n");
    result = RValue_MakeReal(e->layer->id);
}

LAYER_BUILTIN(F_LayerGetElementType) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("layer_get_element_type() - takes a single parameter");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = LayerArgs_Element(room, args, argc, 0);
    if (!room) return Console("layer_get_element_type() - room is invalid\n");
    if (!e) return Console("layer_get_element_type() - can't find specified element\n");
    result = RValue_MakeReal(e->kind);
}

LAYER_BUILTIN(F_LayerElementMove) {
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Runtime_Error("layer_element_move() - takes two parameters");
        return;
    }
    CRoom* room = Layer_GetTargetRoom();
    CLayerElement* e = LayerArgs_Element(room, args, argc, 0);
    // The target is read as an id only; unlike elsewhere, a layer name is not looked up. It must
    // belong to the same room as the element.
    const int32_t target = Arg_GetInt32(args, argc, 1);
    if (!room) return Console("layer_element_move() - room is invalid\n");
    if (!e) return Console("layer_element_move() - can't find specified element\n");
    CLayer* layer = Room_FindLayerById(room, target);
    if (!layer) return Console("layer_element_move() - can't find target layer\n");
    Layer_MoveElement(room, e, layer);
}

// ---- the forced drawing depth ---------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerForceDrawDepth) {
    // No preset here: this built-in leaves result as it received it.
    if (argc != 2) {
        Runtime_Error("layer_force_draw_depth() - takes two parameters");
        return;
    }
    const bool on = Arg_GetBool(args, argc, 0);
    float depth = float(Arg_GetInt32(args, argc, 1));
    // The depth is held within -16000 to 16000: 20000 becomes 16000 and -20000 becomes -16000.
    if (depth < -16000) depth = -16000;
    if (depth > 16000) depth = 16000;
    // The depth is stored even when the switch is off, so layer_get_forced_depth then still
    // returns the last value given.
    g_ForcedDrawDepth = ForcedDrawDepth{on, depth};
}

LAYER_BUILTIN(F_LayerIsDrawDepthForced) { result = RValue_MakeReal(g_ForcedDrawDepth.on ? 1 : 0); }
LAYER_BUILTIN(F_LayerGetForcedDepth) { result = RValue_MakeReal(g_ForcedDrawDepth.depth); }

// ---- instances on layers --------------------------------------------------------------------------------------

LAYER_BUILTIN(F_InstanceDeactivateLayer) {
    result = RValue_MakeReal(0);
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    if (!layer) return;
    // Bound active instances lead the list: the walk stops at the first instance already deactivated.
    for (CLayerElement* e = layer->elements.head; e; e = e->next) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        // Unbound elements say nothing about the order, so they are passed over and don't end the
        // walk.
        if (!inst) continue;
        if (inst->flags & INSTANCE_DEACTIVATED) break;
        // The step to e->next comes after this call, so SetDeactivated must leave the element in
        // its place in the list while the walk runs.
        inst->SetDeactivated(true);
        // Activation and deactivation both queue the instance on this same list.
        Run_ActivatedList.Append(inst);
    }
}

LAYER_BUILTIN(F_InstanceActivateLayer) {
    result = RValue_MakeReal(0);
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    if (!layer) return;
    // Deactivated instances trail the list: from the tail, the walk stops at the first active instance.
    for (CLayerElement* e = layer->elements.tail; e; e = e->prev) {
        if (e->kind != LAYER_ELEMENT_INSTANCE) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (!(inst->flags & INSTANCE_DEACTIVATED)) break;
        inst->SetDeactivated(false);
        Run_ActivatedList.Append(inst);
    }
}

LAYER_BUILTIN(F_LayerInstanceGetInstance) {
    // Any miss gives -4. A hit returns the id stored in the element and not one read from a bound
    // instance, so it also works for a room that hasn't started.
    result = RValue_MakeReal(-4);
    if (!LayerArgs_Count(argc, 1, "layer_instance_get_instance")) return;
    if (CLayerElement* e = LayerArgs_Element(Layer_GetTargetRoom(), args, argc, 0, LAYER_ELEMENT_INSTANCE))
        result = RValue_MakeReal(static_cast<CLayerInstanceElement*>(e)->instanceId);
}
