// LayersInstall.cpp: puts the layer code in the places the world, the frame loop and the built-in variables keep
// for it.
#include <string>

#include "foundation/Console.h"
#include "gamedata/GameData.h"
#include "layers/Layers.h"
#include "layers/SequenceInstall.h"
#include "vm/CodeImageReader.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

namespace {

bool FindLayer(CRoom* room, int layerId, float* depth) {
    CLayer* layer = Room_FindLayerById(room, layerId);
    if (layer && depth) *depth = float(layer->depth);
    return layer != nullptr;
}

bool AddToLayerId(CRoom* room, int layerId, CInstance* inst) {
    CLayer* layer = Room_FindLayerById(room, layerId);
    if (!layer) return false;
    Layer_AddInstanceToLayer(room, layer, inst);
    return true;
}

// The instance keeps its layer id: a persistent room re-entered puts its instances back on their layers, and
// every other caller sets the id itself afterwards.
void RemoveKeepingLayerId(CRoom* room, CInstance* inst) {
    if (!inst) return;
    const int32_t layer = inst->layer;
    Layer_RemoveInstance(room, inst);
    inst->layer = layer;
}

// The layer records lie in the loaded game image, whose size bounds every offset they hold.
void BuildFromData(CRoom* room, const uint8_t* list, const uint8_t* base) {
    std::string error;
    const bool loaded = base == CodeImage_Base();
    if (!loaded)
        error = "ROOM layers: the layer data is not inside the loaded game file";
    else if (Room_BuildLayersFromData(room, list, base, CodeImage_Size(), &error))
        return;
    DebugConsole->Output("%s\n", error.c_str());
}

void AddSequences(CRoom* room, const uint8_t* list, const uint8_t* base) {
    std::string error;
    const bool loaded = base == CodeImage_Base();
    if (!loaded)
        error = "ROOM layers: the sequence list is not inside the loaded game file";
    else if (Room_AddSequenceLayerFromData(room, list, base, CodeImage_Size(), &error))
        return;
    DebugConsole->Output("%s\n", error.c_str());
}

// The built-in variable layer: the id of the instance's layer in the running room (-1 off a layer, and for a dynamic
// layer); a write moves the instance to the layer of that id.
bool GetLayer(QBObjectBase* o, int, RValue* r) {
    const CInstance* inst = static_cast<CInstance*>(o);
    const CLayer* layer = (inst->flags & INSTANCE_ON_LAYER) ? Room_FindLayerById(Run_Room, inst->layer) : nullptr;
    return Variable_ReturnReal(r, layer && !layer->dynamic ? inst->layer : -1);
}
bool SetLayer(QBObjectBase* o, int, const RValue* v) {
    CInstance* inst = static_cast<CInstance*>(o);
    if (Run_Room) RemoveKeepingLayerId(Run_Room, inst);
    inst->layer = Variable_TruncInt(Variable_ValueReal(v));
    if (Run_Room) AddToLayerId(Run_Room, inst->layer, inst);
    return true;
}

void DefineLayerVariables() { Variable_BuiltIn_Define("layer", GetLayer, SetLayer); }

} // namespace

void Layers_Install() {
    g_WorldLayers.find = FindLayer;
    g_WorldLayers.addInstance = Layer_AddInstance;
    g_WorldLayers.addInstanceToLayerId = AddToLayerId;
    g_WorldLayers.removeInstance = RemoveKeepingLayerId;
    g_WorldLayers.reorderInstance = Layer_ReorderInstanceElement;
    g_WorldLayers.instanceLayerId = Room_GetInstanceLayerId;
    g_WorldLayers.buildFromData = BuildFromData;
    g_WorldLayers.addSequences = AddSequences;
    g_WorldLayers.copy = Room_CopyLayers;
    g_WorldLayers.clear = Room_ClearLayers;
    // The per-frame layer update, reached through the room's own update from the frame step.
    g_WorldLayers.update = Room_UpdateLayers;
    g_WorldLayers.writeSave = Room_WriteLayersToBuffer;
    g_WorldLayers.readSave = Room_ReadLayersFromBuffer;
    Variable_BuiltIn_AddRegistrar(DefineLayerVariables);
    GameData_AddResetHook(Layer_ForgetCarriedLayers);
    Sequences_Install();
}
