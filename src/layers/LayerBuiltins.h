// LayerBuiltins.h: the frame the layer, element, tile and tilemap built-ins share (the argument count test, the
// addressed room, layer and element arguments, arrays of reals) and their implementations, which
// Layer_RegisterBuiltins enters into the built-in table in its order.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "layers/Layers.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

#define LAYER_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// False (after the fatal "<name>() - wrong number of arguments") when argc is not `count`.
bool LayerArgs_Count(int argc, int count, const char* name);
// The same with the name in double quotes ("\"name\"() - wrong number of arguments").
bool LayerArgs_CountQuoted(int argc, int count, const char* name);
// A layer of the room by the argument: a string names it (case ignored), any other value is its id.
CLayer* LayerArgs_Layer(CRoom* room, const RValue* args, int argc, int index);
// The element of the id in argument `index`, when it is of `kind` (0: any kind).
CLayerElement* LayerArgs_Element(CRoom* room, const RValue* args, int argc, int index, int kind = 0);
// Makes the result a new array of the reals.
void LayerArgs_ReturnReals(RValue& result, std::initializer_list<double> values);
// The element destruction of the element built-ins: the element of that id goes whatever its kind (its instance
// kept), then its layer when that is dynamic and left empty.
void LayerArgs_DestroyElement(CRoom* room, int elementId);

// The drawing depth forced on every layer while on (layer_force_draw_depth).
struct ForcedDrawDepth {
    bool on = false;
    float depth = 0;
};
extern ForcedDrawDepth g_ForcedDrawDepth;

// Registers the layer, tile and tilemap built-ins (the last registrar of the start-up).
void Layer_RegisterBuiltins();

// ---- the general layer family ----
LAYER_BUILTIN(F_LayerGetId);
LAYER_BUILTIN(F_LayerGetIdAtDepth);
LAYER_BUILTIN(F_LayerGetDepth);
LAYER_BUILTIN(F_LayerCreate);
LAYER_BUILTIN(F_LayerDestroy);
LAYER_BUILTIN(F_LayerDestroyInstances);
LAYER_BUILTIN(F_LayerAddInstance);
LAYER_BUILTIN(F_LayerHasInstance);
LAYER_BUILTIN(F_LayerSetVisible);
LAYER_BUILTIN(F_LayerGetVisible);
LAYER_BUILTIN(F_LayerExists);
LAYER_BUILTIN(F_LayerX);
LAYER_BUILTIN(F_LayerY);
LAYER_BUILTIN(F_LayerGetX);
LAYER_BUILTIN(F_LayerGetY);
LAYER_BUILTIN(F_LayerHspeed);
LAYER_BUILTIN(F_LayerVspeed);
LAYER_BUILTIN(F_LayerGetHspeed);
LAYER_BUILTIN(F_LayerGetVspeed);
LAYER_BUILTIN(F_LayerScriptBegin);
LAYER_BUILTIN(F_LayerScriptEnd);
LAYER_BUILTIN(F_LayerShader);
LAYER_BUILTIN(F_LayerGetScriptBegin);
LAYER_BUILTIN(F_LayerGetScriptEnd);
LAYER_BUILTIN(F_LayerGetShader);
LAYER_BUILTIN(F_LayerSetTargetRoom);
LAYER_BUILTIN(F_LayerGetTargetRoom);
LAYER_BUILTIN(F_LayerResetTargetRoom);
LAYER_BUILTIN(F_LayerGetAll);
LAYER_BUILTIN(F_LayerGetAllElements);
LAYER_BUILTIN(F_LayerGetName);
LAYER_BUILTIN(F_LayerDepth);
LAYER_BUILTIN(F_LayerGetElementLayer);
LAYER_BUILTIN(F_LayerGetElementType);
LAYER_BUILTIN(F_LayerElementMove);
LAYER_BUILTIN(F_LayerForceDrawDepth);
LAYER_BUILTIN(F_LayerIsDrawDepthForced);
LAYER_BUILTIN(F_LayerGetForcedDepth);
LAYER_BUILTIN(F_InstanceActivateLayer);
LAYER_BUILTIN(F_InstanceDeactivateLayer);
LAYER_BUILTIN(F_LayerInstanceGetInstance);

// ---- sequence elements ----
LAYER_BUILTIN(F_LayerSequenceCreate);
LAYER_BUILTIN(F_LayerSequenceDestroy);
LAYER_BUILTIN(F_LayerSequenceExists);
LAYER_BUILTIN(F_LayerSequenceX);
LAYER_BUILTIN(F_LayerSequenceY);
LAYER_BUILTIN(F_LayerSequenceAngle);
LAYER_BUILTIN(F_LayerSequenceXscale);
LAYER_BUILTIN(F_LayerSequenceYscale);
LAYER_BUILTIN(F_LayerSequenceHeadpos);
LAYER_BUILTIN(F_LayerSequenceHeaddir);
LAYER_BUILTIN(F_LayerSequencePause);
LAYER_BUILTIN(F_LayerSequencePlay);
LAYER_BUILTIN(F_LayerSequenceSpeedscale);
LAYER_BUILTIN(F_LayerSequenceGetX);
LAYER_BUILTIN(F_LayerSequenceGetY);
LAYER_BUILTIN(F_LayerSequenceGetAngle);
LAYER_BUILTIN(F_LayerSequenceGetXscale);
LAYER_BUILTIN(F_LayerSequenceGetYscale);
LAYER_BUILTIN(F_LayerSequenceGetHeadpos);
LAYER_BUILTIN(F_LayerSequenceGetHeaddir);
LAYER_BUILTIN(F_LayerSequenceGetSequence);
LAYER_BUILTIN(F_LayerSequenceGetInstance);
LAYER_BUILTIN(F_LayerSequenceIsPaused);
LAYER_BUILTIN(F_LayerSequenceIsFinished);
LAYER_BUILTIN(F_LayerSequenceGetSpeedscale);
LAYER_BUILTIN(F_LayerSequenceGetLength);
LAYER_BUILTIN(F_SequenceInstanceExists);

// ---- background, sprite and tile elements ----
LAYER_BUILTIN(F_LayerBackgroundGetId);
LAYER_BUILTIN(F_LayerBackgroundExists);
LAYER_BUILTIN(F_LayerBackgroundCreate);
LAYER_BUILTIN(F_LayerBackgroundDestroy);
LAYER_BUILTIN(F_LayerBackgroundVisible);
LAYER_BUILTIN(F_LayerBackgroundHtiled);
LAYER_BUILTIN(F_LayerBackgroundVtiled);
LAYER_BUILTIN(F_LayerBackgroundXscale);
LAYER_BUILTIN(F_LayerBackgroundYscale);
LAYER_BUILTIN(F_LayerBackgroundStretch);
LAYER_BUILTIN(F_LayerBackgroundBlend);
LAYER_BUILTIN(F_LayerBackgroundAlpha);
LAYER_BUILTIN(F_LayerBackgroundIndex);
LAYER_BUILTIN(F_LayerBackgroundSpeed);
LAYER_BUILTIN(F_LayerBackgroundSprite);
LAYER_BUILTIN(F_LayerBackgroundGetVisible);
LAYER_BUILTIN(F_LayerBackgroundGetSprite);
LAYER_BUILTIN(F_LayerBackgroundGetHtiled);
LAYER_BUILTIN(F_LayerBackgroundGetVtiled);
LAYER_BUILTIN(F_LayerBackgroundGetXscale);
LAYER_BUILTIN(F_LayerBackgroundGetYscale);
LAYER_BUILTIN(F_LayerBackgroundGetStretch);
LAYER_BUILTIN(F_LayerBackgroundGetBlend);
LAYER_BUILTIN(F_LayerBackgroundGetAlpha);
LAYER_BUILTIN(F_LayerBackgroundGetIndex);
LAYER_BUILTIN(F_LayerBackgroundGetSpeed);

LAYER_BUILTIN(F_LayerSpriteGetId);
LAYER_BUILTIN(F_LayerSpriteExists);
LAYER_BUILTIN(F_LayerSpriteCreate);
LAYER_BUILTIN(F_LayerSpriteDestroy);
LAYER_BUILTIN(F_LayerSpriteChange);
LAYER_BUILTIN(F_LayerSpriteIndex);
LAYER_BUILTIN(F_LayerSpriteSpeed);
LAYER_BUILTIN(F_LayerSpriteXscale);
LAYER_BUILTIN(F_LayerSpriteYscale);
LAYER_BUILTIN(F_LayerSpriteAngle);
LAYER_BUILTIN(F_LayerSpriteBlend);
LAYER_BUILTIN(F_LayerSpriteAlpha);
LAYER_BUILTIN(F_LayerSpriteX);
LAYER_BUILTIN(F_LayerSpriteY);
LAYER_BUILTIN(F_LayerSpriteGetSprite);
LAYER_BUILTIN(F_LayerSpriteGetIndex);
LAYER_BUILTIN(F_LayerSpriteGetSpeed);
LAYER_BUILTIN(F_LayerSpriteGetXscale);
LAYER_BUILTIN(F_LayerSpriteGetYscale);
LAYER_BUILTIN(F_LayerSpriteGetAngle);
LAYER_BUILTIN(F_LayerSpriteGetBlend);
LAYER_BUILTIN(F_LayerSpriteGetAlpha);
LAYER_BUILTIN(F_LayerSpriteGetX);
LAYER_BUILTIN(F_LayerSpriteGetY);

LAYER_BUILTIN(F_LayerTileExists);
LAYER_BUILTIN(F_LayerTileCreate);
LAYER_BUILTIN(F_LayerTileDestroy);
LAYER_BUILTIN(F_LayerTileChange);
LAYER_BUILTIN(F_LayerTileXscale);
LAYER_BUILTIN(F_LayerTileYscale);
LAYER_BUILTIN(F_LayerTileBlend);
LAYER_BUILTIN(F_LayerTileAlpha);
LAYER_BUILTIN(F_LayerTileX);
LAYER_BUILTIN(F_LayerTileY);
LAYER_BUILTIN(F_LayerTileRegion);
LAYER_BUILTIN(F_LayerTileVisible);
LAYER_BUILTIN(F_LayerTileGetSprite);
LAYER_BUILTIN(F_LayerTileGetXscale);
LAYER_BUILTIN(F_LayerTileGetYscale);
LAYER_BUILTIN(F_LayerTileGetBlend);
LAYER_BUILTIN(F_LayerTileGetAlpha);
LAYER_BUILTIN(F_LayerTileGetX);
LAYER_BUILTIN(F_LayerTileGetY);
LAYER_BUILTIN(F_LayerTileGetRegion);
LAYER_BUILTIN(F_LayerTileGetVisible);

// ---- tilemaps, tile words, tile drawing, tilesets ----
LAYER_BUILTIN(F_LayerTilemapGetId);
LAYER_BUILTIN(F_LayerTilemapExists);
LAYER_BUILTIN(F_LayerTilemapCreate);
LAYER_BUILTIN(F_LayerTilemapDestroy);
LAYER_BUILTIN(F_TilemapTileset);
LAYER_BUILTIN(F_TilemapX);
LAYER_BUILTIN(F_TilemapY);
LAYER_BUILTIN(F_TilemapSet);
LAYER_BUILTIN(F_TilemapSetAtPixel);
LAYER_BUILTIN(F_TilesetGetName);
LAYER_BUILTIN(F_TilemapGetTileset);
LAYER_BUILTIN(F_TilemapGetTileWidth);
LAYER_BUILTIN(F_TilemapGetTileHeight);
LAYER_BUILTIN(F_TilemapGetWidth);
LAYER_BUILTIN(F_TilemapGetHeight);
LAYER_BUILTIN(F_TilemapSetWidth);
LAYER_BUILTIN(F_TilemapSetHeight);
LAYER_BUILTIN(F_TilemapGetX);
LAYER_BUILTIN(F_TilemapGetY);
LAYER_BUILTIN(F_TilemapGet);
LAYER_BUILTIN(F_TilemapGetAtPixel);
LAYER_BUILTIN(F_TilemapGetCellXAtPixel);
LAYER_BUILTIN(F_TilemapGetCellYAtPixel);
LAYER_BUILTIN(F_TilemapClear);
LAYER_BUILTIN(F_DrawTilemap);
LAYER_BUILTIN(F_DrawTile);
LAYER_BUILTIN(F_TilemapSetGlobalMask);
LAYER_BUILTIN(F_TilemapGetGlobalMask);
LAYER_BUILTIN(F_TilemapSetMask);
LAYER_BUILTIN(F_TilemapGetMask);
LAYER_BUILTIN(F_TilemapGetFrame);
LAYER_BUILTIN(F_TileSetEmpty);
LAYER_BUILTIN(F_TileSetIndex);
LAYER_BUILTIN(F_TileSetFlip);
LAYER_BUILTIN(F_TileSetMirror);
LAYER_BUILTIN(F_TileSetRotate);
LAYER_BUILTIN(F_TileGetEmpty);
LAYER_BUILTIN(F_TileGetIndex);
LAYER_BUILTIN(F_TileGetFlip);
LAYER_BUILTIN(F_TileGetMirror);
LAYER_BUILTIN(F_TileGetRotate);
