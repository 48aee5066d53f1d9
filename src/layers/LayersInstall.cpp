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

bool LayerExists(int layerId, bool* dynamic) {
    CLayer* layer = Room_FindLayerById(Run_Room, layerId);
    if (dynamic) *dynamic = layer && layer->dynamic;
    return layer != nullptr;
}

} // namespace

void Layers_Install() {
    g_World.layerFind = FindLayer;
    g_World.layerAddInstance = Layer_AddInstance;
    g_World.layerAddInstanceToLayerId = AddToLayerId;
    g_World.layerRemoveInstance = RemoveKeepingLayerId;
    g_World.layerReorderInstance = Layer_ReorderInstanceElement;
    g_World.layerInstanceLayerId = Room_GetInstanceLayerId;
    g_World.layerBuildFromData = BuildFromData;
    g_World.layerAddSequences = AddSequences;
    g_World.layerCopy = Room_CopyLayers;
    g_World.layerClear = Room_ClearLayers;
    // The per-frame layer update, reached through the room's own update from the frame step.
    g_World.layerUpdate = Room_UpdateLayers;
    g_World.layerWriteSave = Room_WriteLayersToBuffer;
    g_World.layerReadSave = Room_ReadLayersFromBuffer;
    g_BuiltinVariableServices.layerExists = LayerExists;
    GameData_AddResetHook(Layer_ForgetCarriedLayers);
    Sequences_Install();
}
