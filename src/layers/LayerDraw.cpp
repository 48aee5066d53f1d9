// LayerDraw.cpp: the layer walk inside a view, the draw events through the layers, layer scripts and tile drawing.
#include "layers/LayerDraw.h"

#include "foundation/Hooks.h"
#include "gamedata/Header.h"
#include "gpu/Batcher.h"
#include "gpu/Shader.h"
#include "gpu/Targets.h"
#include "graphics/Camera.h"
#include "graphics/DisplayState.h"
#include "graphics/Draw3D.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/TextureTable.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "layers/SequenceDraw.h"
#include "layers/Tilemap.h"
#include "render/Background.h"
#include "render/RoomDraw.h"
#include "render/Sprite.h"
#include "render/SpriteDraw.h"
#include "runner/PerformEvent.h"
#include "value/Convert.h"
#include "value/ObjectBase.h"
#include "vm/JSRuntime.h"
#include "vm/Script.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Draws a room's layers for one view and sends draw events through them. The layer walks start at
// the list's tail, the greatest depth, and wrap each visible layer in its shader and its begin and
// end scripts. Elements are drawn by kind; tiles are written straight as quads if the tileset's
// page entry is untrimmed, and go through a general draw otherwise. The walks rely on the element
// order LayerCore.cpp keeps, with active instances at the front and deactivated ones at the back.
// LayerDraw_Install connects the entry points to the room drawing hooks.
LayerScriptState g_LayerScriptState;

namespace {

constexpr uint32_t kNotDrawn = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED;

bool Drawable(const CInstance* inst) { return (inst->flags & INSTANCE_VISIBLE) && !(inst->flags & kNotDrawn); }

void SetLayerDepth(const CLayer* layer) {
    if (g_ForcedDrawDepth.on)
        Draw_SetDepthDirect(g_ForcedDrawDepth.depth);
    else
        Draw_SetDepth(float(layer->depth));
}

void ShaderSet(int shader) {
    // -1 means the layer has no shader. ShaderReset makes the same test, so such a layer leaves
    // the current shader alone at both ends.
    if (shader != -1) Shader_Set(shader);
}

void ShaderReset(int shader) {
    if (shader != -1) Shader_Reset();
}

bool IsMethod(const RValue& v) {
    return RValue_Kind(&v) == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// ---- tiles -----------------------------------------------------------------------------------------------------

const TPageEntry* EntryOf(const CBackground* tileset) {
    return tileset ? tileset->GetEntry() : nullptr; // only an entry the texture-page reader read
}

// Mirror and flip act on the texture coordinates first; rotation then turns the corner assignment.
void WriteTileQuad(VertexTextured* v, const TilesetUVLayout& L, const CBackground* tileset, uint32_t word,
                   int32_t imageTile, float x, float y, float depth) {
    // Tile numbers run along the rows: with 4 columns, 6 is column 2 of row 1. Callers check that
    // columns is above zero, which the division needs.
    const int32_t column = imageTile % tileset->columns, row = imageTile / tileset->columns;
    float uL = float(column) * L.stepU + L.firstU, uR = uL + L.tileU;
    float vT = float(row) * L.stepV + L.firstV, vB = vT + L.tileV;
    if (word & TILE_MIRROR) std::swap(uL, uR);
    if (word & TILE_FLIP) std::swap(vT, vB);
    float tl[2] = {uL, vT}, tr[2] = {uR, vT}, bl[2] = {uL, vB}, br[2] = {uR, vB};
    if (word & TILE_ROTATE) {
        // A quarter turn clockwise: the top left corner gets the picture's bottom left, and the
        // top right its top left. The corners on screen stay put, so a tile that is not square is
        // stretched into its cell.
        tl[0] = uL, tl[1] = vB;
        tr[0] = uL, tr[1] = vT;
        bl[0] = uR, bl[1] = vB;
        br[0] = uR, br[1] = vT;
    }
    const float x1 = x + float(tileset->tileWidth), y1 = y + float(tileset->tileHeight);
    const uint32_t white = 0xFFFFFFFFu;
    v[0] = {tl[0], tl[1], white, x, y, depth};
    v[1] = {tr[0], tr[1], white, x1, y, depth};
    v[2] = {bl[0], bl[1], white, x, y1, depth};
    v[3] = {bl[0], bl[1], white, x, y1, depth};
    v[4] = {tr[0], tr[1], white, x1, y, depth};
    v[5] = {br[0], br[1], white, x1, y1, depth};
}

// A tileset whose page entry is trimmed: one general draw of the tile's region.
void DrawTileRegion(const TilesetUVLayout& L, const CBackground* tileset, uint32_t word, int32_t imageTile, float x,
                    float y) {
    const TPageEntry* e = EntryOf(tileset);
    const int32_t column = imageTile % tileset->columns, row = imageTile / tileset->columns;
    const float rx = L.ratioX, ry = L.ratioY;
    const float tw = float(tileset->tileWidth), th = float(tileset->tileHeight);
    const float bx = float(tileset->borderX), by = float(tileset->borderY);
    // Each tile has a border on both sides, so the pitch is the tile plus two borders, scaled to
    // stored pixels. With tile 16, border 2 and ratio 1, column 3 starts at 20 * 3 + 2 = 62.
    const float left = (2 * bx * rx + tw * rx) * float(column) + bx * rx;
    const float top = (2 * by * ry + th * ry) * float(row) + by * ry;
    const bool mirror = word & TILE_MIRROR, flip = word & TILE_FLIP, rotate = word & TILE_ROTATE;
    float ox, oy;
    // A negative scale draws leftwards or upwards from the origin, so the origin moves by the
    // tile's size to keep the tile in its cell. Turned clockwise, the picture's height runs left
    // and its width down, so the plain rotated case needs th across and nothing down.
    if (!rotate) {
        ox = mirror ? tw : 0;
        oy = flip ? th : 0;
    } else {
        ox = flip ? 0 : th;
        oy = mirror ? tw : 0;
    }
    // The region is in stored pixels, so the scale divides by the ratio to get back to the tile's
    // own size. The angle is -90 degrees in radians.
    TPE_DrawGeneral(const_cast<TPageEntry*>(e), left, top, tw * rx, th * ry, x + ox, y + oy,
                    (mirror ? -1.0f : 1.0f) / rx, (flip ? -1.0f : 1.0f) / ry, rotate ? -90.0f * 0.017453292f : 0.0f,
                    0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
}

} // namespace

void Layer_DrawTile(const CBackground* tileset, uint32_t word, int32_t imageTile, float x, float y, float depth) {
    TilesetUVLayout L;
    // Nothing is drawn for a missing tileset, one without columns or one without a texture. The
    // depth argument is used on the direct path only; DrawTileRegion takes none.
    if (!tileset || tileset->columns <= 0 || !Tileset_GetUVLayout(tileset, &L)) return;
    if (!L.direct) {
        DrawTileRegion(L, tileset, word, imageTile, x, y);
        return;
    }
    auto* v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, L.texture, VF_TEXTURED, 6));
    WriteTileQuad(v, L, tileset, word, imageTile, x, y, depth);
}

namespace {

// A tilemap of a layer inside the view: the visible cell range only, with many quads a vertex request.
void DrawTilemapInRect(const CLayerTilemapElement* t, const RoomDrawRect& rect, float x, float y, float depth) {
    const CBackground* tileset = Background_Get(t->tilesetIndex);
    TilesetUVLayout L;
    if (!tileset || !t->cells || tileset->tileWidth <= 0 || tileset->tileHeight <= 0 || tileset->columns <= 0 ||
        !Tileset_GetUVLayout(tileset, &L))
        return;
    // The cell range and the shared vertex requests below serve the direct path only; a trimmed
    // entry goes to Tilemap_Draw, which is not given the view's rectangle.
    if (!L.direct) {
        Tilemap_Draw(t, x, y, depth);
        return;
    }
    const int32_t tw = tileset->tileWidth, th = tileset->tileHeight;
    const int32_t ix = int32_t(x), iy = int32_t(y);
    // The range is half open and clipped to the map. At x 0 with cells 32 wide, a view from 100 to
    // 420 gives 100 / 32 = 3 and 452 / 32 = 14, so columns 3 to 13 are visited.
    const int32_t c0 = std::max(0, (rect.left - ix) / tw), c1 = std::min(t->width, (rect.right - ix + tw) / tw);
    const int32_t r0 = std::max(0, (rect.top - iy) / th), r1 = std::min(t->height, (rect.bottom - iy + th) / th);
    if (c0 >= c1 || r0 >= r1) return;
    const uint32_t mask = t->mask & g_LayerSystem.globalTileMask;
    // NaN and values too large for an int, whose conversion would be undefined, become 0, as do
    // negative frames. The float constant rounds up to 2^31, so the comparison has to be strict.
    const int32_t frame = t->frame >= 0 && t->frame < 2147483647.0f ? int32_t(t->frame) : 0;
    const int perRequest = GR_D3D_GetMaxBatchVerts() / 6;
    int64_t remaining = int64_t(c1 - c0) * int64_t(r1 - r0);
    VertexTextured* v = nullptr;
    int room = 0;
    for (int32_t j = r0; j < r1; ++j)
        for (int32_t i = c0; i < c1; ++i, --remaining) {
            const uint32_t word = t->cells[size_t(i) + size_t(j) * size_t(t->width)] & mask;
            const int32_t index = int32_t(word & TILE_INDEX_MASK);
            // The continue still runs the loop's --remaining, so that count stays the number of
            // cells left to visit, this one included.
            if (index == 0) continue;
            const int32_t image = tileset->FrameTile(index, frame);
            if (image <= 0) continue;
            // Asks for as many quads as there are cells left, capped at one batch. With 200 filled
            // cells and 150 quads a batch, that is 150 and then 50. Empty cells use no quad, so
            // the last request can turn out too large.
            if (room == 0) {
                const int n = int(std::min<int64_t>(remaining, perRequest));
                v = static_cast<VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, L.texture, VF_TEXTURED, n * 6));
                room = n;
            }
            WriteTileQuad(v, L, tileset, word, image, float(i * tw) + x, float(j * th) + y, depth);
            v += 6;
            --room;
        }
    // Gives back the unwritten end of the latest request, so that no unset vertices are left in
    // the batch. If 30 of the last 50 cells were empty, that is 180 vertices.
    if (room > 0) GR_D3D_ReleaseVerts(room * 6);
}

// ---- elements --------------------------------------------------------------------------------------------------

bool BoxVisible(float x0, float y0, float x1, float y1, const RoomDrawRect& rect) {
    // A negative scale puts the second corner left of or above the first, hence the sorting: x 100
    // with width 32 and scale -1 spans 68 to 100. Boxes that only touch the view count as visible.
    const float left = std::min(x0, x1), right = std::max(x0, x1), top = std::min(y0, y1), bottom = std::max(y0, y1);
    return !(right < float(rect.left) || left > float(rect.right) || bottom < float(rect.top) ||
             top > float(rect.bottom));
}

void DrawBackgroundColour(const BackgroundLayerData& b) {
    Matrix44 world, view, projection, identity;
    // Vertices already queued must go out under the old matrices, and the quad below under the
    // identity ones, so there is a flush before each change. With identity matrices, corners at -1
    // and 1 cover the whole viewport wherever the camera is.
    GR_D3D_Flush();
    GR_D3D_GetMatrix(MATRIX_WORLD, &world);
    GR_D3D_GetMatrix(MATRIX_VIEW, &view);
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &projection);
    Matrix_Identity(&identity);
    GR_D3D_SetMatrices(&identity, &identity, &identity);
    GPUState_Push();
    GPUState_SetRenderState(RS_CULLMODE, 0);
    // The clamp keeps alpha within its byte above the 24 colour bits: 0.5 gives 127.5, cut to 127,
    // while 1.5 is held at 255.
    const float a = std::clamp(b.alpha * 255.0f, 0.0f, 255.0f);
    const uint32_t colour = (uint32_t(b.blend) & 0xFFFFFFu) | uint32_t(a) << 24;
    auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_COLOUR, 4));
    v[0] = {-1, -1, 1, colour};
    v[1] = {-1, 1, 1, colour};
    v[2] = {1, -1, 1, colour};
    v[3] = {1, 1, 1, colour};
    GR_D3D_Flush();
    GR_D3D_SetMatrices(&world, &view, &projection);
    GR_MarkMatricesDirty();
    GPUState_Pop();
}

void DrawBackgroundElement(CRoom* room, const CLayer* layer, const CLayerBackgroundElement* e,
                           const RoomDrawRect& rect) {
    const BackgroundLayerData* b = e->data;
    if (!b || !b->visible) return;
    CSprite* sprite = Sprite_Get(b->spriteIndex);
    if (!sprite) {
        DrawBackgroundColour(*b);
        return;
    }
    float xs = b->xscale, ys = b->yscale;
    // Stretching replaces the element's own scale: a sprite 480 wide in a room 1920 wide gets 4.
    // The size tests avoid a division by zero and leave the stored scale in place.
    if (b->stretch && room && sprite->width > 0 && sprite->height > 0) {
        xs = float(room->width) / float(sprite->width);
        ys = float(room->height) / float(sprite->height);
    }
    SpriteDraw_DrawTiled(sprite, std::trunc(b->imageIndex), layer->x, layer->y, xs, ys, b->htiled, b->vtiled,
                         float(rect.left), float(rect.top), float(rect.right - rect.left),
                         float(rect.bottom - rect.top), uint32_t(b->blend), b->alpha);
}

// anyDrawEvent false: no object has a draw event (so none can run during the walk), and an instance draws its
// sprite or nothing, without looking its event up.
void DrawInstanceElement(const CLayerInstanceElement* e, bool anyDrawEvent) {
    CInstance* inst = e->instance;
    if (!inst || !inst->object) return;
    if (!Drawable(inst) || (inst->flags & INSTANCE_SEQUENCE_CREATED)) return;
    if (anyDrawEvent)
        Room_DrawInstance(inst);
    else if (inst->sprite_index >= 0)
        SpriteDraw_DrawInstance(inst);
}

void DrawTileRecord(const CLayer* layer, const RoomTile& t, const RoomDrawRect& rect) {
    if (!t.visible) return;
    CSprite* sprite = Sprite_Get(t.background);
    if (!sprite) return;
    const float x = layer->x + t.x, y = layer->y + t.y;
    if (!BoxVisible(x, y, x + float(t.width) * t.xscale, y + float(t.height) * t.yscale, rect)) return;
    SpriteDraw_DrawPart(sprite, 0, float(t.sourceLeft), float(t.sourceTop), float(t.width), float(t.height), x, y,
                        t.xscale, t.yscale, t.blend, t.alpha);
}

void DrawOldTiles(const CLayer* layer, const CLayerOldTilesElement* e, const RoomDrawRect& rect) {
    // Tiles come from two stores, the array first and then the chained blocks. The block loop is
    // also held to kCapacity, so a larger count cannot read past the block's array.
    for (int32_t i = 0; e->tiles && i < e->tileCount; ++i) DrawTileRecord(layer, e->tiles[i], rect);
    for (const OldTileBlock* b = e->blocks.head; b; b = b->next)
        for (int32_t i = 0; i < b->count && i < OldTileBlock::kCapacity; ++i) DrawTileRecord(layer, b->tiles[i], rect);
}

void DrawSpriteElement(const CLayer* layer, const CLayerSpriteElement* e) {
    // No view test is made for sprites, unlike tiles; an index that gives no sprite draws nothing.
    if (CSprite* sprite = Sprite_Get(e->spriteIndex))
        SpriteDraw_Draw(sprite, e->imageIndex, e->x + layer->x, e->y + layer->y, e->xscale, e->yscale, e->angle,
                        e->blend, e->alpha);
}

void DrawTileElement(const CLayer* layer, const CLayerTileElement* e, const RoomDrawRect& rect) {
    if (!e->visible) return;
    CSprite* sprite = Sprite_Get(e->spriteIndex);
    if (!sprite) return;
    const float x = layer->x + e->x, y = layer->y + e->y;
    if (!BoxVisible(x, y, x + float(e->regionWidth) * e->xscale, y + float(e->regionHeight) * e->yscale, rect)) return;
    SpriteDraw_DrawPart(sprite, 0, float(e->regionLeft), float(e->regionTop), float(e->regionWidth),
                        float(e->regionHeight), x, y, e->xscale, e->yscale, e->blend, e->alpha);
}

void DrawLayer(CRoom* room, CLayer* layer, const RoomDrawRect& rect) {
    // Depth and shader are in place before the begin script, so what the script sets comes after
    // them and holds for the elements that follow.
    SetLayerDepth(layer);
    ShaderSet(layer->shader);
    Layer_RunScript(layer->id, layer->beginScript, 8, 0);
    const bool anyDrawEvent = !Object_EventList(EVENT_DRAW, 0).empty();
    // A layer of instances alone draws nothing while no object has a draw event and no instance has a sprite (a
    // large room of sprite-less instances): its elements are not visited.
    const bool nothingToDraw =
        !anyDrawEvent && g_InstancesWithSprite == 0 && layer->elements.instances == layer->elements.count;
    // When there is nothing to draw only this loop is skipped; the scripts and the shader reset
    // still run.
    for (CLayerElement* e = nothingToDraw ? nullptr : layer->elements.head; e; e = e->next) {
        switch (e->kind) {
        case LAYER_ELEMENT_BACKGROUND:
            DrawBackgroundElement(room, layer, static_cast<CLayerBackgroundElement*>(e), rect);
            break;
        case LAYER_ELEMENT_INSTANCE: {
            const auto* ie = static_cast<CLayerInstanceElement*>(e);
            // The goto leaves both the switch and the loop, where a break would only end the
            // switch. Any code that relinks elements must keep the deactivated ones last, or
            // elements behind them are not drawn.
            if (ie->instance && ie->instance->IsDeactivated())
                goto walked; // deactivated instances' elements are kept at the end of the list
            DrawInstanceElement(ie, anyDrawEvent);
            break;
        }
        case LAYER_ELEMENT_OLDTILES: DrawOldTiles(layer, static_cast<CLayerOldTilesElement*>(e), rect); break;
        case LAYER_ELEMENT_SPRITE: DrawSpriteElement(layer, static_cast<CLayerSpriteElement*>(e)); break;
        case LAYER_ELEMENT_TILEMAP: {
            const auto* t = static_cast<CLayerTilemapElement*>(e);
            // Uses the depth now in force, which may be the forced one or one the begin script
            // set, instead of layer->depth.
            DrawTilemapInRect(t, rect, t->x + layer->x, t->y + layer->y, Draw_GetDepth());
            break;
        }
        case LAYER_ELEMENT_PARTICLES:
            if (QV_HOOK_READY(g_ParticleDrawing.drawSystem))
                g_ParticleDrawing.drawSystem(static_cast<CLayerParticleElement*>(e)->systemId);
            break;
        case LAYER_ELEMENT_TILE: DrawTileElement(layer, static_cast<CLayerTileElement*>(e), rect); break;
        case LAYER_ELEMENT_SEQUENCE: LayerSequence_Draw(rect, layer, static_cast<CLayerSequenceElement*>(e)); break;
        default: break;
        }
    }
walked:
    Layer_RunScript(layer->id, layer->endScript, 8, 0);
    ShaderReset(layer->shader);
}

// ---- draw events -----------------------------------------------------------------------------------------------

struct EventRun {
    int type, subtype;
    bool setDepth, clearFirst;
    bool any = false;

    void Perform(CInstance* inst) {
        // The clear waits for the first instance that really gets the event, so an event nobody
        // handles leaves the target as it was. One run serves all layers of a walk, so it happens
        // at most once.
        if (clearFirst && !any) Draw_Clear(Window_GetColour());
        any = true;
        Event_PerformInstance(inst, inst, type, subtype);
    }
};

// The layer's leading run of instance elements gets the event.
void LayerEventWalk(CLayer* layer, EventRun& run) {
    ShaderSet(layer->shader);
    Layer_RunScript(layer->id, layer->beginScript, run.type, run.subtype);
    // Set after the begin script, unlike in DrawLayer, so a depth the script changed does not
    // carry over to the instances.
    if (run.setDepth) SetLayerDepth(layer);
    // Ends at the first element of another kind, which is why Layer_InsertElement keeps instances
    // in front. An element with no instance bound is skipped, while a deactivated one ends the
    // walk.
    for (CLayerElement* e = layer->elements.head; e && e->kind == LAYER_ELEMENT_INSTANCE; e = e->next) {
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (inst->IsDeactivated()) break;
        if (Drawable(inst) && Object_HasEvent(inst->object, run.type, run.subtype)) run.Perform(inst);
    }
    Layer_RunScript(layer->id, layer->endScript, run.type, run.subtype);
    ShaderReset(layer->shader);
}

} // namespace

bool Tileset_GetUVLayout(const CBackground* tileset, TilesetUVLayout* L) {
    // False means no page entry or no texture. If the result is true but direct is not set, only
    // the texture and the ratios are filled, and the caller has to take another path than
    // WriteTileQuad.
    const TPageEntry* e = EntryOf(tileset);
    const TextureEntry* t = e ? Texture_GetEntry(e->texture) : nullptr;
    if (!t || !t->texture) return false;
    *L = TilesetUVLayout{};
    L->texture = t->texture;
    // The ratios are the page's scale: stored pixels per drawn pixel of the entry (its target size). An entry
    // trimmed of empty borders stores as many pixels as it draws, so its tiles are cut at their own size (the
    // untrimmed size would shrink every tile by the trimmed share); for an untrimmed entry the two sizes agree.
    L->ratioX = e->cropWidth != 0 ? float(e->w) / float(e->cropWidth) : 1.0f;
    L->ratioY = e->cropHeight != 0 ? float(e->h) / float(e->cropHeight) : 1.0f;
    L->direct =
        e->xOffset == 0 && e->yOffset == 0 && e->originalWidth == e->cropWidth && e->originalHeight == e->cropHeight;
    if (!L->direct) return true;
    const float iw = t->texelWidth, ih = t->texelHeight;
    // Sizes become texture coordinates. With tile 16, border 2, ratio 1 and a texelWidth of 1/256,
    // tileU is 16/256 and stepU 20/256, so column 3 starts 62/256 right of the entry's edge, the
    // same place DrawTileRegion finds.
    L->tileU = float(tileset->tileWidth) * iw * L->ratioX;
    L->tileV = float(tileset->tileHeight) * ih * L->ratioY;
    const float borderU = float(tileset->borderX) * iw * L->ratioX;
    const float borderV = float(tileset->borderY) * ih * L->ratioY;
    L->firstU = float(e->x) * iw + borderU;
    L->firstV = float(e->y) * ih + borderV;
    L->stepU = 2 * borderU + L->tileU;
    L->stepV = 2 * borderV + L->tileV;
    return true;
}

void Layer_RunScript(int layerId, const RValue& script, int eventType, int eventSubtype) {
    // The old state is put back on every way out, so a script that sets off another layer's script
    // finds its own layer and event again afterwards.
    const LayerScriptState saved = g_LayerScriptState;
    struct Restore {
        LayerScriptState s;
        ~Restore() { g_LayerScriptState = s; }
    } restore{saved};
    if (IsMethod(script)) {
        // A method value runs on the camera manager's dummy instance; without one the script is
        // skipped.
        CInstance* dummy = g_CameraManager ? g_CameraManager->DummyInstance() : nullptr;
        if (!dummy) return;
        g_LayerScriptState = LayerScriptState{layerId, eventType, eventSubtype};
        RValue result = RValue_MakeUndefined();
        Method_Call(dummy, dummy, &result, &script, 0, nullptr);
        RValue_Free(&result);
        return;
    }
    const uint32_t kind = RValue_Kind(&script);
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return;
    const double index = RValue_ToReal(&script);
    // Written so that NaN fails too. A fraction is cut off, so 2.9 runs script 2.
    if (!(index >= 0 && index < 2147483648.0)) return; // -1 (none) and values no script index can have
    g_LayerScriptState = LayerScriptState{layerId, eventType, eventSubtype};
    RValue result = RValue_MakeUndefined();
    // With this flag the script runs on the global instance, and the layer id is passed on only
    // through g_LayerScriptState. Otherwise the shared script instance is put on the layer for the
    // length of the call.
    if (g_GameHeader.flags & 0x8000) {
        QBObjectBase* global = Script_GlobalInstance();
        Script_Execute(int(index), global, global, 0, &result, nullptr);
    } else {
        Layer_EnsureScriptInstance();
        CInstance* self = g_LayerSystem.scriptInstance;
        self->flags |= INSTANCE_ON_LAYER;
        self->layer = layerId;
        Script_Execute(int(index), self, self, 0, &result, nullptr);
        // The script may have ended the game and dropped the instance.
        if (CInstance* still = g_LayerSystem.scriptInstance) {
            still->flags &= ~INSTANCE_ON_LAYER;
            still->layer = -1;
        }
    }
    RValue_Free(&result);
}

void Room_DrawLayers(CRoom* room, const RoomDrawRect& rect) {
    RoomLayers* layers = Room_LayersIfAny(room);
    if (!layers) return;
    // Starting at the tail draws the greatest depth first, so layers of smaller depth come out on
    // top. The flush sends what the last layer left queued.
    for (CLayer* layer = layers->layers.tail; layer; layer = layer->prev)
        if (layer->visible) DrawLayer(room, layer, rect);
    GR_D3D_Flush();
}

bool Layer_PerformDrawEvent(CRoom* room, int type, int subtype, bool setDepth, bool clearFirst) {
    RoomLayers* layers = Room_LayersIfAny(room);
    if (!layers) return false;
    EventRun run{type, subtype, setDepth, clearFirst};
    // Layer_RunScript asks for this instance before it runs an indexed script without the header
    // flag. Once it exists the full walk is taken, since scripts run there even on layers where no
    // instance has the event.
    if (!g_LayerSystem.scriptInstance) {
        // Without layer scripts, an event that one instance alone has needs no walk over the layers.
        const std::vector<int>& objects = Object_EventList(type, subtype);
        if (objects.empty()) return false;
        bool anyInstance = false;
        for (int index : objects) {
            const CObjectDef* def = Object_Get(index);
            const ObjectInstanceNode* first = def ? def->instances.first : nullptr;
            if (first && first->instance && !first->instance->IsDestroyed()) anyInstance = true;
        }
        if (!anyInstance) return false;
        const CObjectDef* only = objects.size() == 1 ? Object_Get(objects[0]) : nullptr;
        // The layer is found by the id stored in the instance, which moving and merging in
        // LayerCore.cpp keep up to date. The steps follow LayerEventWalk for that one layer,
        // except that the depth is set only if the event runs.
        if (only && only->instances.count == 1 && only->instances.first && only->instances.first->instance) {
            CInstance* inst = only->instances.first->instance;
            CLayer* layer = Room_FindLayerById(room, inst->layer);
            if (!layer || !layer->visible) return false;
            ShaderSet(layer->shader);
            Layer_RunScript(layer->id, layer->beginScript, type, subtype);
            if (Drawable(inst) && Object_HasEvent(inst->object, type, subtype)) {
                if (setDepth) SetLayerDepth(layer);
                run.Perform(inst);
            }
            Layer_RunScript(layer->id, layer->endScript, type, subtype);
            ShaderReset(layer->shader);
            return run.any;
        }
    }
    for (CLayer* layer = layers->layers.tail; layer; layer = layer->prev)
        if (layer->visible) LayerEventWalk(layer, run);
    // True only if an instance performed the event; scripts that ran do not count.
    return run.any;
}

// Has to run before room drawing can reach the layers through these hooks. A room without layer
// state counts as 0 layers, and asking does not create one.
void LayerDraw_Install() {
    g_RoomDrawHooks.layerCount = [](CRoom* room) {
        const RoomLayers* layers = Room_LayersIfAny(room);
        return layers ? int(layers->layers.count) : 0;
    };
    g_RoomDrawHooks.drawLayers = Room_DrawLayers;
    g_RoomDrawHooks.layerDrawEvent = Layer_PerformDrawEvent;
}
