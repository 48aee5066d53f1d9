// LayerRoom.cpp: a room's layers through its life: built from the ROOM entry's layer records into the template,
// copied into the live room, started and ended with the room, cleared, and moved on once per frame.
#include <cmath>
#include <cstring>

#include "foundation/Console.h"
#include "foundation/FrameClock.h"
#include "foundation/MemoryManager.h"
#include "layers/LayerInternal.h"
#include "layers/Layers.h"
#include "layers/SpriteSequencePlay.h"
#include "layers/Tilemap.h"
#include "vm/CodeImageReader.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

namespace {

// Bounds-checked reads of the layer records (the offsets are file offsets from `base`).
struct LayerData {
    // The reader carries the error state, so the builders below read runs of fields without
    // testing each one, and the outcome is asked for through Ok() or Report().
    ImageReader img;
    uint32_t U32(uint64_t at, const char* what) {
        // Starting at 0 gives the caller a defined value even when the read fails and leaves it
        // untouched.
        uint32_t v = 0;
        img.U32(at, &v, what);
        return v;
    }
    int32_t S32(uint64_t at, const char* what) { return int32_t(U32(at, what)); }
    float F32(uint64_t at, const char* what) {
        // The word is fetched as an integer and its bits copied with memcpy, because reading it
        // through a float pointer would break the aliasing rules and could be misaligned.
        uint32_t bits = U32(at, what);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    bool Ok() const { return img.Ok(); }
};

// The top byte is the opacity and the low 24 bits the colour: 0x80FF0000 gives blend 0xFF0000 and
// alpha 128/255, about 0.5.
void SplitColour(uint32_t colour, uint32_t* blend, float* alpha) {
    *blend = colour & 0xFFFFFF;
    *alpha = float(colour >> 24) / 255.0f;
}

// A list at `at`: an int32 count (nothing when not above 0) and that many u32 record offsets, each of which
// must hold a record of `recordSize` bytes.
template <typename Fn>
void ForEachRecord(LayerData& d, uint32_t at, uint32_t recordSize, const char* what, Fn fn) {
    // Offset 0 stands for an absent list and is not an error, so an asset layer may leave out its
    // tiles, sprites or sequences.
    if (at == 0) return;
    const int32_t count = d.S32(at, what);
    if (!d.Ok() || count <= 0) return;
    // The whole offset table is checked before the loop, in 64-bit arithmetic, so that a huge
    // count cannot wrap round to a small size and pass.
    if (!d.img.Ptr(uint64_t(at) + 4, uint64_t(count) * 4, what)) return;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t rec = d.U32(uint64_t(at) + 4 + 4 * uint64_t(i), what);
        // Unlike a list offset of 0, a record offset of 0 is a failure. Either kind of bad record
        // ends the walk, but records already handed to fn stay built.
        if (rec == 0 || !d.img.Ptr(rec, recordSize, what)) {
            if (rec == 0) d.img.Fail("%s %d has no offset", what, int(i));
            return;
        }
        fn(rec);
    }
}

// Reads the three list offsets that follow the common layer fields. The caller has already checked
// that the record holds 48 bytes. Elements are inserted tiles first, then sprites, then sequences,
// and each is filled in and given its id before it joins the layer.
void BuildAssets(CRoom* room, CLayer* layer, LayerData& d, uint32_t rec) {
    const uint32_t tiles = d.U32(rec + 36, "asset layer");
    const uint32_t sprites = d.U32(rec + 40, "asset layer");
    const uint32_t sequences = d.U32(rec + 44, "asset layer");
    // 48 is the full size of a tile record, its last word being the colour at 44, so the reads
    // inside stay within the checked range. The words at 28 and 32 are not read.
    ForEachRecord(d, tiles, 48, "tile record", [&](uint32_t t) {
        CLayerTileElement* e = Layer_NewTileElement();
        e->visible = true;
        e->x = float(d.S32(t + 0, "tile"));
        e->y = float(d.S32(t + 4, "tile"));
        e->spriteIndex = d.S32(t + 8, "tile");
        e->regionLeft = d.S32(t + 12, "tile");
        e->regionTop = d.S32(t + 16, "tile");
        e->regionWidth = d.S32(t + 20, "tile");
        e->regionHeight = d.S32(t + 24, "tile");
        e->xscale = d.F32(t + 36, "tile");
        e->yscale = d.F32(t + 40, "tile");
        SplitColour(d.U32(t + 44, "tile"), &e->blend, &e->alpha);
        e->id = Layers_NewElementId();
        Layer_InsertElement(room, layer, e, false);
    });
    ForEachRecord(d, sprites, 44, "sprite record", [&](uint32_t s) {
        CLayerSpriteElement* e = Layer_NewSpriteElement();
        e->name = d.img.String(d.U32(s + 0, "sprite"), "sprite name");
        e->spriteIndex = d.S32(s + 4, "sprite");
        e->x = float(d.S32(s + 8, "sprite"));
        e->y = float(d.S32(s + 12, "sprite"));
        e->xscale = d.F32(s + 16, "sprite");
        e->yscale = d.F32(s + 20, "sprite");
        SplitColour(d.U32(s + 24, "sprite"), &e->blend, &e->alpha);
        e->imageSpeed = d.F32(s + 28, "sprite");
        e->speedType = d.S32(s + 32, "sprite");
        // Both positions start from the one stored frame, so the plain image index and the
        // sequence playback begin in step.
        e->imageIndex = e->sequencePosition = d.F32(s + 36, "sprite");
        e->angle = d.F32(s + 40, "sprite");
        e->id = Layers_NewElementId();
        Layer_InsertElement(room, layer, e, false);
    });
    ForEachRecord(d, sequences, 44, "sequence record", [&](uint32_t s) {
        CLayerSequenceElement* e = Layer_NewSequenceElement();
        e->name = d.img.String(d.U32(s + 0, "sequence"), "sequence name");
        e->sequenceIndex = d.S32(s + 4, "sequence");
        e->x = float(d.S32(s + 8, "sequence"));
        e->y = float(d.S32(s + 12, "sequence"));
        e->xscale = d.F32(s + 16, "sequence");
        e->yscale = d.F32(s + 20, "sequence");
        SplitColour(d.U32(s + 24, "sequence"), &e->blend, &e->alpha);
        e->speedScale = d.F32(s + 28, "sequence");
        e->speedType = d.S32(s + 32, "sequence");
        e->headPosition = d.F32(s + 36, "sequence");
        e->angle = d.F32(s + 40, "sequence");
        e->id = Layers_NewElementId();
        Layer_InsertElement(room, layer, e, false);
    });
}

// Turns one record into a layer: the first 36 bytes are common to all types, and what follows from
// offset 36 depends on the type. The layer joins the room even if that second part is refused; the
// failure then reaches the caller through Report().
void BuildLayer(CRoom* room, LayerData& d, uint32_t rec) {
    if (!d.img.Ptr(rec, 36, "layer record")) return;
    CLayer* layer = Layers_TakeLayer();
    layer->name = const_cast<char*>(d.img.String(d.U32(rec + 0, "layer"), "layer name"));
    // The name comes from the reader rather than from a copy made for this layer, so it is marked
    // as not owned. Room_CopyLayers relies on this flag to decide between sharing and copying.
    layer->nameOwned = false;
    layer->id = d.S32(rec + 4, "layer");
    const int32_t type = d.S32(rec + 8, "layer");
    layer->depth = d.S32(rec + 12, "layer");
    layer->x = d.F32(rec + 16, "layer");
    layer->y = d.F32(rec + 20, "layer");
    layer->hspeed = d.F32(rec + 24, "layer");
    layer->vspeed = d.F32(rec + 28, "layer");
    layer->visible = d.S32(rec + 32, "layer") != 0;
    switch (type) {
    case 1:
        // The 36 bytes checked above do not cover the background fields, which end at 76, so the
        // record is checked again at its larger size.
        if (d.img.Ptr(rec, 76, "background layer")) {
            CLayerBackgroundElement* e = Layer_NewBackgroundElement();
            auto* b = new BackgroundLayerData();
            b->visible = d.S32(rec + 36, "background") != 0;
            b->foreground = d.S32(rec + 40, "background") != 0;
            b->spriteIndex = d.S32(rec + 44, "background");
            b->htiled = d.S32(rec + 48, "background") != 0;
            b->vtiled = d.S32(rec + 52, "background") != 0;
            b->stretch = d.S32(rec + 56, "background") != 0;
            // Same split as SplitColour, written out because blend is a signed field here.
            const uint32_t colour = d.U32(rec + 60, "background");
            b->blend = int32_t(colour & 0xFFFFFF);
            b->alpha = float(colour >> 24) / 255.0f;
            b->imageIndex = d.F32(rec + 64, "background");
            b->imageSpeed = d.F32(rec + 68, "background");
            b->speedType = d.S32(rec + 72, "background");
            e->data = b;
            e->name = layer->name;
            e->id = Layers_NewElementId();
            Layer_InsertElement(room, layer, e, false);
        }
        break;
    case 2: {
        // The id count sits at offset 36, just past the checked common part, so this relies on the
        // bounds check in the read itself. The ids follow from offset 40, 4 bytes each.
        const int32_t n = d.S32(rec + 36, "instance layer");
        if (n > 0 && d.img.Ptr(uint64_t(rec) + 40, uint64_t(n) * 4, "instance layer ids")) {
            for (int32_t i = 0; i < n; ++i) {
                CLayerInstanceElement* e = Layer_NewInstanceElement();
                // Just the id is recorded here; the element is not tied to an instance while the
                // layer is being built.
                e->instanceId = d.S32(uint64_t(rec) + 40 + 4 * uint64_t(i), "instance id");
                e->id = Layers_NewElementId();
                Layer_InsertElement(room, layer, e, false);
            }
        }
        break;
    }
    case 3:
        if (d.img.Ptr(rec, 48, "asset layer")) BuildAssets(room, layer, d, rec);
        break;
    case 4: {
        if (!d.img.Ptr(rec, 48, "tilemap layer")) break;
        const int32_t w = d.S32(rec + 40, "tilemap"), h = d.S32(rec + 44, "tilemap");
        // Multiplied in 64 bits: 65536 x 65536 is 4294967296, which would wrap to 0 in 32 bits and
        // slip under the limit. A negative side gives 0 cells, which is why the signs are tested
        // separately below.
        const uint64_t cells = (w > 0 && h > 0) ? uint64_t(w) * uint64_t(h) : 0;
        // A map larger than a map made at run time may be is refused like a negative size.
        if (w < 0 || h < 0 || cells > uint64_t(TILEMAP_MAX_CELLS)) {
            d.img.Fail("tilemap layer %d has a size of %d x %d cells", layer->id, w, h);
            break;
        }
        // The cells must lie wholly inside the image before the element points at them or copies
        // them. For 20 x 10 cells that is 800 bytes from offset 48.
        if (!d.img.Ptr(uint64_t(rec) + 48, cells * 4, "tilemap cells")) break;
        CLayerTilemapElement* e = Layer_NewTilemapElement();
        e->tilesetIndex = d.S32(rec + 36, "tilemap");
        e->width = w;
        e->height = h;
        // The cells stay in the game data image (words are read as stored; the image is little-endian), unless
        // they do not lie on a word boundary there: then the element gets its own aligned copy.
        const uint8_t* at = d.img.Base() + rec + 48;
        if (cells && reinterpret_cast<uintptr_t>(at) % alignof(uint32_t) == 0) {
            e->cells = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(at));
            // Marks the cells as part of the image rather than a block of the element's own, since
            // memory that did not come from MemoryManager_Alloc must not be given back to it.
            e->cellsInGameData = true;
        } else if (cells) {
            e->cells =
                static_cast<uint32_t*>(MemoryManager_Alloc(cells * 4, "Files/Room/Room_Layers", __LINE__, false));
            // When the allocation fails the size drops to 0 x 0, so that width and height never
            // promise cells that are not there.
            if (e->cells)
                std::memcpy(e->cells, at, size_t(cells) * 4);
            else
                e->width = e->height = 0;
        }
        e->name = layer->name;
        e->id = Layers_NewElementId();
        Layer_InsertElement(room, layer, e, false);
        break;
    }
    default: break; // a layer without elements
    }
    // Reached from each case, including those that broke off early, and after the elements are in
    // place.
    Room_InsertLayer(room, layer);
    // Keeps the highest layer id met in room data: ids 3, 7 and 5 in turn leave it at 7 if it
    // started lower.
    if (layer->id > g_LayerSystem.maxDataLayerId) g_LayerSystem.maxDataLayerId = layer->id;
}

// Turns the reader's state into the result of the public builders. The error text is optional, so
// a caller may pass null.
bool Report(const LayerData& d, std::string* error) {
    if (d.Ok()) return true;
    if (error) *error = "ROOM layers: " + d.img.Error();
    return false;
}

} // namespace

bool Room_BuildLayersFromData(CRoom* room, const uint8_t* list, const uint8_t* base, uint32_t size,
                              std::string* error) {
    // A missing room, list or base means there is nothing to build and counts as success, with
    // error left alone.
    if (!room || !list || !base) return true;
    LayerPools_Init();
    LayerData d{ImageReader(base, size)};
    // Both pointers must belong to the same image, as their difference becomes the file offset
    // used from here on. A list that starts before base or at or past its end is refused before
    // any read.
    if (list < base || uint64_t(list - base) >= size) {
        d.img.Fail("layer list lies outside the file");
        return Report(d, error);
    }
    // Called for its effect on the room, as the result is not used: the state is set up even if
    // the list turns out to be empty.
    Room_Layers(room);
    // A failure part way does not undo the layers already inserted, so on false the room may hold
    // some of them.
    ForEachRecord(d, uint32_t(list - base), 36, "layer record", [&](uint32_t rec) { BuildLayer(room, d, rec); });
    return Report(d, error);
}

bool Room_AddSequenceLayerFromData(CRoom* room, const uint8_t* list, const uint8_t* base, uint32_t size,
                                   std::string* error) {
    // As in Room_BuildLayersFromData, null input is a success with nothing done.
    if (!room || !list || !base) return true;
    LayerPools_Init();
    LayerData d{ImageReader(base, size)};
    if (list < base || uint64_t(list - base) >= size) {
        d.img.Fail("sequence list lies outside the file");
        return Report(d, error);
    }
    const uint32_t at = uint32_t(list - base);
    const int32_t count = d.S32(at, "room sequence list");
    // An empty list makes no layer. This list holds plain sequence indices instead of record
    // offsets, which is why ForEachRecord is not used.
    if (count > 0 && d.img.Ptr(uint64_t(at) + 4, uint64_t(count) * 4, "room sequence list")) {
        CLayer* layer = Layer_Create(room, 0, "Sequence");
        for (int32_t i = 0; i < count; ++i) {
            const int32_t index = d.S32(uint64_t(at) + 4 + 4 * uint64_t(i), "room sequence");
            // A negative index is skipped without an error: the list 4, -1, 9 gives two elements.
            // The layer exists even if all entries are skipped.
            if (index < 0) continue;
            CLayerSequenceElement* e = Layer_NewSequenceElement();
            e->sequenceIndex = index;
            Layer_AddElement(room, layer, e, false);
        }
    }
    return Report(d, error);
}

// ---- copying the template --------------------------------------------------------------------------------------

namespace {

// Makes a separate element of the same kind for the live room, or returns null when there is
// nothing worth copying, which the caller skips. The result is not yet in a layer and not started;
// id and name are filled in at the end for all kinds.
CLayerElement* CopyElement(const CLayerElement* src) {
    CLayerElement* out = nullptr;
    switch (src->kind) {
    case LAYER_ELEMENT_BACKGROUND: {
        auto* s = static_cast<const CLayerBackgroundElement*>(src);
        if (!s->data) return nullptr;
        CLayerBackgroundElement* e = Layer_NewBackgroundElement();
        // A copy of its own is needed because Room_UpdateLayers advances imageIndex in this data,
        // which would otherwise change the template too.
        e->data = new BackgroundLayerData(*s->data);
        out = e;
        break;
    }
    case LAYER_ELEMENT_INSTANCE: {
        CLayerInstanceElement* e = Layer_NewInstanceElement();
        e->instanceId = static_cast<const CLayerInstanceElement*>(src)->instanceId;
        out = e;
        break;
    }
    case LAYER_ELEMENT_OLDTILES: {
        auto* s = static_cast<const CLayerOldTilesElement*>(src);
        // Old tiles can be held as one array, as a list of blocks, or both; an element with
        // neither is dropped.
        if (!s->tiles && s->blocks.count == 0) return nullptr;
        CLayerOldTilesElement* e = Layer_NewOldTilesElement();
        if (s->tiles && s->tileCount > 0) {
            e->tiles = static_cast<RoomTile*>(MemoryManager_Alloc(sizeof(RoomTile) * uint64_t(s->tileCount),
                                                                  "Files/Room/Room_Layers", __LINE__, false));
            if (e->tiles) {
                std::memcpy(e->tiles, s->tiles, sizeof(RoomTile) * size_t(s->tileCount));
                // The count is set only once the array exists, so a failed allocation does not
                // leave a count without tiles.
                e->tileCount = s->tileCount;
            }
        }
        for (const OldTileBlock* b = s->blocks.head; b; b = b->next) {
            OldTileBlock* copy = Layer_NewTileBlock();
            // The whole fixed-size array is copied, used or not, and count then says how much of
            // it is filled. Appending keeps the blocks in their source order.
            std::memcpy(copy->tiles, b->tiles, sizeof b->tiles);
            copy->count = b->count;
            TileBlockList_Append(e->blocks, copy);
        }
        out = e;
        break;
    }
    case LAYER_ELEMENT_SPRITE: {
        auto* s = static_cast<const CLayerSpriteElement*>(src);
        CLayerSpriteElement* e = Layer_NewSpriteElement();
        e->spriteIndex = s->spriteIndex;
        e->imageIndex = s->imageIndex;
        // Taken from the image index, not from the source's own sequence position, so the copy
        // starts with both in step.
        e->sequencePosition = s->imageIndex;
        e->imageSpeed = s->imageSpeed;
        e->speedType = s->speedType;
        e->xscale = s->xscale;
        e->yscale = s->yscale;
        e->angle = s->angle;
        e->blend = s->blend;
        e->alpha = s->alpha;
        e->x = s->x;
        e->y = s->y;
        out = e;
        break;
    }
    case LAYER_ELEMENT_TILEMAP: {
        auto* s = static_cast<const CLayerTilemapElement*>(src);
        CLayerTilemapElement* e = Layer_NewTilemapElement();
        e->tilesetIndex = s->tilesetIndex;
        e->x = s->x;
        e->y = s->y;
        e->frame = s->frame;
        const uint64_t n = (s->width > 0 && s->height > 0) ? uint64_t(s->width) * uint64_t(s->height) : 0;
        if (n && s->cells) {
            // The cells are copied even when the source's lie in the game data image, so changes
            // to the live map reach neither the image nor the template.
            e->cells = static_cast<uint32_t*>(MemoryManager_Alloc(n * 4, "Files/Room/Room_Layers", __LINE__, false));
            if (e->cells) std::memcpy(e->cells, s->cells, size_t(n) * 4);
        }
        // The size is taken over only if the cells were copied or there are none to copy;
        // otherwise the element does not claim a grid it lacks.
        if (e->cells || !n) {
            e->width = s->width;
            e->height = s->height;
        }
        out = e;
        break;
    }
    case LAYER_ELEMENT_PARTICLES: {
        CLayerParticleElement* e = Layer_NewParticleSystemElement();
        e->systemId = static_cast<const CLayerParticleElement*>(src)->systemId;
        out = e;
        break;
    }
    case LAYER_ELEMENT_TILE: {
        auto* s = static_cast<const CLayerTileElement*>(src);
        CLayerTileElement* e = Layer_NewTileElement();
        // Assigning the whole tile also overwrites the base part, including the list links and
        // set-up state of the source. The new element's own base part is saved first and put back
        // after, leaving just the tile fields copied.
        CLayerElement header = *e;
        static_cast<CLayerTileElement&>(*e) = *s;
        static_cast<CLayerElement&>(*e) = header;
        out = e;
        break;
    }
    case LAYER_ELEMENT_SEQUENCE: {
        auto* s = static_cast<const CLayerSequenceElement*>(src);
        CLayerSequenceElement* e = Layer_NewSequenceElement();
        e->sequenceIndex = s->sequenceIndex;
        e->sequenceInstanceId = s->sequenceInstanceId;
        e->x = s->x;
        e->y = s->y;
        e->speedScale = s->speedScale;
        e->speedType = s->speedType;
        e->xscale = s->xscale;
        e->yscale = s->yscale;
        e->angle = s->angle;
        e->alpha = s->alpha;
        e->blend = s->blend;
        e->headPosition = s->headPosition;
        out = e;
        break;
    }
    default: return nullptr;
    }
    // The copy keeps the template's element id instead of drawing a new one, so an id refers to
    // the matching element in both rooms. The name pointer is shared, which works because elements
    // never free their names.
    out->id = src->id;
    out->name = src->name;
    return out;
}

} // namespace

void Room_CopyLayers(CRoom* live, const CRoom* source) {
    // The live == source test matters: the clear that follows would otherwise destroy the layers
    // about to be copied.
    if (!live || !source || live == source) return;
    // Clearing comes before looking at the source, so a source without layers leaves the live room
    // without any too.
    Room_ClearLayers(live);
    RoomLayers* from = Room_LayersIfAny(source);
    if (!from) return;
    RoomLayers* state = Room_Layers(live);
    for (const CLayer* t = from->layers.head; t; t = t->next) {
        CLayer* layer = Layers_TakeLayer();
        layer->id = t->id;
        layer->depth = t->depth;
        layer->x = t->x;
        layer->y = t->y;
        layer->hspeed = t->hspeed;
        layer->vspeed = t->vspeed;
        layer->visible = t->visible;
        Layer_SetBeginScript(layer, &t->beginScript);
        Layer_SetEndScript(layer, &t->endScript);
        layer->shader = t->shader;
        // The layer scripts need the script instance, so it is ensured as soon as one copied layer
        // has either script. Room_EndLayerElements drops it again.
        if (Layer_HasBeginScript(layer) || Layer_HasEndScript(layer)) Layer_EnsureScriptInstance();
        // An owned name may be freed with the template's layer, so the live layer gets its own
        // through Layer_SetName. A name that is not owned is shared as it stands.
        if (t->name && t->nameOwned) {
            Layer_SetName(layer, t->name);
        } else {
            layer->name = t->name;
            layer->nameOwned = false;
        }
        for (const CLayerElement* e = t->elements.head; e; e = e->next) {
            CLayerElement* copy = CopyElement(e);
            if (!copy) continue;
            Layer_InsertElement(live, layer, copy, false);
            // Old-style tiles are started during the copy. Room_StartLayerElements later passes
            // over elements whose setUp is already set.
            if (copy->kind == LAYER_ELEMENT_OLDTILES) Layer_StartElement(live, layer, copy);
        }
        // Appending while walking the source from head to tail reproduces its layer order exactly.
        // The id map is filled by hand alongside the list, and the two must stay in agreement.
        LayerList_Append(state->layers, layer);
        state->layerIds.Insert(layer->id, layer);
    }
}

// ---- start, end, clear -----------------------------------------------------------------------------------------

void Room_StartLayerElements(CRoom* room) {
    if (!g_NewerRuntimeMode || !room) return;
    RoomLayers* state = Room_Layers(room);
    for (CLayer* l = state->layers.head; l; l = l->next)
        for (CLayerElement* e = l->elements.head; e;) {
            CLayerElement* next = e->next; // binding may discard another element of this layer
            // Skips elements started earlier, such as those restored into the running room or the
            // old tiles started by Room_CopyLayers, so that none is set up twice.
            if (!e->setUp) Layer_StartElement(room, l, e);
            e = next;
        }
    // Comes after the element walk, so that elements built from the room data are bound before the
    // instances are put on their layers. Deactivated instances are included as well as active
    // ones.
    for (CInstance* inst = room->active.head; inst; inst = inst->roomNext) Layer_AddInstance(room, inst);
    for (CInstance* inst = room->deactivated.head; inst; inst = inst->roomNext) Layer_AddInstance(room, inst);
    // Has to be last, as it reorders the lists that the steps above are still filling.
    for (CLayer* l = state->layers.head; l; l = l->next) Layer_MoveDeactivatedToBack(l);
}

void Room_EndLayerElements(CRoom* room) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (state) {
        for (CLayer* l = state->layers.head; l; l = l->next)
            for (CLayerElement* e = l->elements.head; e; e = e->next) {
                // An element that was never started has nothing to stop.
                if (!e->setUp) continue;
                if (e->kind == LAYER_ELEMENT_INSTANCE)
                    if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance)
                        for (CInstance* c : Run_CarriedInstances)
                            if (c == inst) Layer_RememberCarriedLayer(room, inst);
                Layer_StopElement(room, e);
            }
    }
    // Stands outside the state test, so it pairs with Layer_EnsureScriptInstance even for a room
    // that has no layers.
    if (room) Layer_DropScriptInstance();
}

void Room_ClearLayers(CRoom* room) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state) return;
    // Takes the head again each time round instead of following next, since removal invalidates
    // the links. Elements go first, then the layer leaves the list, and only then is it handed
    // back.
    while (CLayer* layer = state->layers.head) {
        while (CLayerElement* e = layer->elements.head) Layer_RemoveElement(room, layer, e, false);
        LayerList_Unlink(state->layers, layer);
        Layers_ReturnLayer(layer);
    }
    // The maps' entry arrays go with the state; the next use of the room makes them again.
    Layers_ReleaseRoomState(state);
    // The room must also be forgotten, or a later Room_LayersIfAny could hand out the state just
    // released.
    Layers_ForgetRoomState(room);
}

// ---- per frame -------------------------------------------------------------------------------------------------

namespace {

// Moves a frame index on by one game frame. With speedType 1 the speed is in image frames per game
// frame; any other type is per second and is divided by the room speed.
float Advance(float index, float speed, int speedType, int frames) {
    float step = speed;
    if (speedType != 1) {
        // Uses the running room's speed, not that of the room being updated, and falls back to 30
        // when there is no running room or its speed is not positive, which also rules out
        // dividing by 0.
        const int roomSpeed = Run_Room && Run_Room->speed > 0 ? Run_Room->speed : 30;
        step = speed / float(roomSpeed);
    }
    index += step;
    if (frames > 0) {
        // Wraps into the range from 0 up to frames. With 4 frames, 3.9 + 0.25 = 4.15 becomes 0.15;
        // playing backwards, 0.1 - 0.25 = -0.15 stays negative after fmod, so 4 is added to give
        // 3.85. With no frames the index is left unwrapped.
        index = std::fmod(index, float(frames));
        if (index < 0) index += float(frames);
    }
    return index;
}

int FrameCount(int sprite) {
    WorldSprite s{};
    // A sprite that cannot be found counts as 0 frames, which makes Advance skip the wrap.
    return World_SpriteGet(sprite, &s) ? s.frameCount : 0;
}

} // namespace

void Room_UpdateLayers(CRoom* room) {
    RoomLayers* state = Room_LayersIfAny(room);
    if (!state) return;
    const double gameSpeed = FrameClock_GetSpeed(&g_FrameClock);
    for (CLayer* l = state->layers.head; l; l = l->next) {
        // Layers scroll whether visible or not, and before the test below, so a layer without
        // animated elements still moves.
        l->x += l->hspeed;
        l->y += l->vspeed;
        // A layer of instances alone (a large room's usual one) has nothing to advance: no walk over its elements.
        if (l->elements.animated == 0) continue;
        for (CLayerElement* e = l->elements.head; e; e = e->next) {
            if (e->kind == LAYER_ELEMENT_BACKGROUND) {
                if (BackgroundLayerData* b = static_cast<CLayerBackgroundElement*>(e)->data)
                    b->imageIndex = Advance(b->imageIndex, b->imageSpeed, b->speedType, FrameCount(b->spriteIndex));
            } else if (e->kind == LAYER_ELEMENT_SPRITE) {
                auto* s = static_cast<CLayerSpriteElement*>(e);
                // A true result means the sequence playback has dealt with this sprite, so the
                // plain advance must not move it a second time in the same frame.
                if (SpriteSequence_AdvanceElement(s)) continue;
                SpriteElement_SetImageIndex(s, Advance(s->imageIndex, s->imageSpeed * s->frameRateMultiplier,
                                                       s->speedType, FrameCount(s->spriteIndex)));
            } else if (e->kind == LAYER_ELEMENT_TILEMAP) {
                // Tilemaps keep their own frame value and work from the game speed, read once
                // before the loops, rather than from the room speed used in Advance.
                Tilemap_AdvanceFrame(static_cast<CLayerTilemapElement*>(e), gameSpeed);
            }
        }
    }
}
