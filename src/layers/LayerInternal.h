// LayerInternal.h: helpers shared by the layer sources (lists, pools, room state, the instance side).
#pragma once

#include "layers/Layers.h"

void LayerList_Unlink(LayerList& list, CLayer* layer);
void LayerList_Append(LayerList& list, CLayer* layer);
void ElementList_Unlink(ElementList& list, CLayerElement* e);
void ElementList_InsertBefore(ElementList& list, CLayerElement* e, CLayerElement* before); // null: the tail
void ElementList_Append(ElementList& list, ElementList& from);
void TileBlockList_Clear(TileBlockList& list);
void TileBlockList_Append(TileBlockList& list, OldTileBlock* block);

bool Layers_ElementIsActiveInstance(const CLayerElement* e);
bool Layers_ElementIsDeactivatedInstance(const CLayerElement* e);

CLayer* Layers_TakeLayer();
void Layers_ReturnLayer(CLayer* layer);
void Layers_DetachProxy(CLayer* layer);
void Layers_ReleaseRoomState(RoomLayers* state);
void Layers_ForgetRoomState(const CRoom* room);
int Layers_NewElementId();

// Destroys every live instance with that id through the full destroy path (destroy and clean-up events).
void Layers_DestroyInstanceById(int id);
