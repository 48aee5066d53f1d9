// LayerDraw.h: drawing a room's layers inside a view (from the deepest: the drawing depth, the layer's shader and
// begin script, its elements by kind, the end script), the draw events sent through the layers, the layer begin and
// end scripts, and the tile draw behind tilemaps, draw_tile and draw_tilemap.
//
// Element kinds drawn: backgrounds (a sprite tiled or stretched, or a colour over the whole target), instances
// (their draw event or their sprite), old-style tiles, sprites, tilemaps (culled to the view, one batch of quads
// when the tileset's page entry is untrimmed), tiles. Particle systems and sequences are drawn through their hooks.
// Main thread only.
#pragma once

#include <cstdint>

#include "value/RValue.h"

class CBackground;
class CRoom;
struct CLayer;
struct D3DTexture;
struct RoomDrawRect;

// The tile layout of a tileset's image: texture, first tile's texture coordinates, tile size and step in texture
// coordinates, the stored-to-untrimmed ratios, and whether tiles can be cut straight out of the texture.
struct TilesetUVLayout {
    D3DTexture* texture = nullptr;
    float firstU = 0, firstV = 0;
    float tileU = 0, tileV = 0;
    float stepU = 0, stepV = 0;
    float ratioX = 1, ratioY = 1;
    bool direct = false;
};
// False (no texture: tiles draw nothing) when the tileset has no image on a page that exists.
bool Tileset_GetUVLayout(const CBackground* tileset, TilesetUVLayout* layout);

// What a layer script sees while it runs (layer built-ins read it).
struct LayerScriptState {
    int32_t layerId = -1;
    int32_t eventType = -1;
    int32_t eventSubtype = -1;
};
extern LayerScriptState g_LayerScriptState;

// Runs a layer's begin or end script value: a method with the camera manager's dummy instance as self, else a script
// index (-1 none) on the layer-script instance (or the global object with the header's flag 0x8000).
void Layer_RunScript(int layerId, const RValue& script, int eventType, int eventSubtype);

void Room_DrawLayers(CRoom* room, const RoomDrawRect& rect);
// Draws one tile of a tileset (the tilemap walk's tiles): its image tile's quad, mirrored, flipped and rotated as the
// word says, at the cell's top-left corner and the depth.
void Layer_DrawTile(const CBackground* tileset, uint32_t word, int32_t imageTile, float x, float y, float depth);
// A draw event through the layers (the room draw's draw events of rooms with layers).
bool Layer_PerformDrawEvent(CRoom* room, int type, int subtype, bool setDepth, bool clearFirst);

// Fills the room draw's layer hooks and the tile draw hook. Called once at start-up.
void LayerDraw_Install();
