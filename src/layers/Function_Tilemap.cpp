// Function_Tilemap.cpp: the tilemap element built-ins (create, find, destroy, cells by index and by room
// position, sizes, masks, the animation frame), the tile word functions, draw_tile and draw_tilemap, and the
// tileset name.
#include "foundation/Console.h"
#include "layers/LayerBuiltins.h"
#include "layers/Tilemap.h"
#include "render/Background.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

namespace {

// Script built-ins that make, resize, read, write and draw tilemap elements, plus arithmetic on
// tile words that touches no tilemap. A typical tilemap call checks the argument count, resolves
// argument 0 to an element of the target room through TilemapArg, reads the remaining arguments,
// then acts on the element. Cells sit in one array of 32-bit words, reached through Cell after
// InRange or PixelCell has accepted the position. Writes of a single cell also test the tile
// index, narrowed by the tilemap's own mask and the global mask in g_LayerSystem, against the
// tileset's tile count.
CLayerTilemapElement* TilemapArg(const RValue* args, int argc) {
    return static_cast<CLayerTilemapElement*>(
        LayerArgs_Element(Layer_GetTargetRoom(), args, argc, 0, LAYER_ELEMENT_TILEMAP));
}

void Console(const char* name, const char* what) { DebugConsole->Output("%s() - %s\n", name, what); }
void Missing(const char* name) { Console(name, "couldn't find specified tilemap"); }

// The tileset of a tilemap, or the fatal "<name>() - could not find tileset for this map" (with the trailing
// newline where the message has one).
const CBackground* TilesetOrError(const CLayerTilemapElement* t, const char* name, bool newline = false) {
    const CBackground* tileset = Background_Get(t->tilesetIndex);
    if (!tileset) Runtime_Error("%s() - could not find tileset for this map%s", name, newline ? "\n" : "");
    return tileset;
}

// The index a word puts against the tileset's tile count: the word through both masks.
uint32_t CheckedIndex(const CLayerTilemapElement* t, uint32_t word) {
    // The result is used for the range test only; callers store the unmasked word. With all mask
    // bits set, word 0x80005 gives index 5, because bit 19 lies above the index bits. A mask that
    // clears index bits lowers the number tested.
    return t->mask & g_LayerSystem.globalTileMask & word & TILE_INDEX_MASK;
}

// The depth of the calling instance (0 when the caller is no instance).
float CallerDepth(CInstance* self) {
    // The caller may be another kind of object behind the CInstance pointer, so the kind is read
    // through the common base before depth is touched.
    QBObjectBase* obj = reinterpret_cast<QBObjectBase*>(self);
    return obj && obj->m_kind == OBJECT_KIND_INSTANCE ? self->depth : 0.0f;
}

// What the pixel built-ins share: the tilemap, the cell under the position. False when the tilemap is missing
// (console), has no cells or no tileset (fatal); `*inside` tells whether the position lies on the map.
bool PixelCell(const RValue* args, int argc, int xArg, const char* name, bool newline, CLayerTilemapElement** out,
               int32_t* column, int32_t* row, bool* inside) {
    // The out parameters are written only when this returns true, so callers must test the return
    // value before they read `inside`, and `inside` before they use the column and row. The
    // coordinates come from arguments xArg and xArg + 1, which lets the setter keep its tile word
    // in argument 1.
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const float x = Arg_GetFloat(args, argc, xArg), y = Arg_GetFloat(args, argc, xArg + 1);
    if (!t) {
        Missing(name);
        return false;
    }
    if (!t->cells) {
        Runtime_Error("%s() - tilemap element corrupted%s", name, newline ? "\n" : "");
        return false;
    }
    const CBackground* tileset = TilesetOrError(t, name, newline);
    if (!tileset) return false;
    // The map's corner in the room is its own position plus its layer's offset: an element at x 32
    // on a layer at x 100 starts at 132. An element without a layer counts the offset as 0.
    const float ox = t->x + (t->layer ? t->layer->x : 0.0f), oy = t->y + (t->layer ? t->layer->y : 0.0f);
    *inside = Tilemap_CellAtPixel(t, tileset, ox, oy, x, y, column, row);
    *out = t;
    return true;
}

// Cells are stored row by row: in a map 10 wide, column 3 of row 2 is cell 3 + 2 * 10 = 23.
// Nothing is checked here, so the caller must have made sure that cells exist and that the
// position is in range. The operands are widened before the multiplication so that it is not done
// in 32-bit signed arithmetic.
uint32_t& Cell(CLayerTilemapElement* t, int32_t column, int32_t row) {
    return t->cells[size_t(column) + size_t(row) * size_t(t->width)];
}

bool InRange(const CLayerTilemapElement* t, int32_t column, int32_t row) {
    return column >= 0 && row >= 0 && column < t->width && row < t->height;
}

} // namespace

// ---- tilemap elements -------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerTilemapGetId) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    if (!layer) return Console("layer_tilemap_get_id", "specified tilemap not found");
    // The tilemap is looked up under the layer's own name, so one with a different name is not
    // found this way. If the element found is of another kind, the result stays -1.
    CLayerElement* e = Layer_FindElementByName(layer, layer->name);
    if (e && e->kind == LAYER_ELEMENT_TILEMAP) result = RValue_MakeReal(e->id);
}

LAYER_BUILTIN(F_LayerTilemapExists) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_tilemap_exists")) return;
    // From here a failure answers 0; -1 is left for a wrong argument count.
    result = RValue_MakeReal(0);
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    const int32_t id = Arg_GetInt32(args, argc, 1);
    if (!layer) return Console("layer_tilemap_exists", "specified tilemap not found");
    // Only the given layer is searched, so a tilemap with this id on another layer answers 0. The
    // kind is compared too, since the list holds elements of other kinds.
    for (CLayerElement* e = layer->elements.head; e; e = e->next)
        if (e->id == id && e->kind == LAYER_ELEMENT_TILEMAP) {
            result = RValue_MakeReal(1);
            return;
        }
}

LAYER_BUILTIN(F_LayerTilemapCreate) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2);
    const int32_t tileset = Arg_GetInt32(args, argc, 3);
    const int32_t width = Arg_GetInt32(args, argc, 4), height = Arg_GetInt32(args, argc, 5);
    if (!layer) {
        Runtime_Error("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    // Until Layer_AddElement takes it, the element belongs to this function. That is why the cells
    // are made first: if the size is refused, the element is freed here and the layer has not
    // changed.
    CLayerTilemapElement* t = Layer_NewTilemapElement();
    if (!Tilemap_SetCells(t, width, height)) {
        Layer_FreeElement(t);
        Runtime_Error("layer_tilemap_create() - a tilemap of %d x %d cells cannot be made", width, height);
        return;
    }
    // The tileset index is stored without a lookup. An index with no tileset shows up later, in
    // the calls that need the tileset.
    t->tilesetIndex = tileset;
    t->x = x;
    t->y = y;
    // The target room need not be the running one, so the last argument tells Layer_AddElement
    // which case this is.
    result = RValue_MakeReal(Layer_AddElement(room, layer, t, room == Run_Room));
}

LAYER_BUILTIN(F_LayerTilemapDestroy) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_tilemap_destroy")) return;
    // The result stays -1 after a successful destruction too, so scripts cannot read success from
    // it. The id is not tested for being a tilemap.
    LayerArgs_DestroyElement(Layer_GetTargetRoom(), Arg_GetInt32(args, argc, 0));
}

namespace {

// Shared body of the position setters; the member pointer picks the field. The result is -1
// whether or not the value was stored, and a missing tilemap is passed over without a message.
void SetFloat(RValue& result, int argc, RValue* args, const char* name, float CLayerTilemapElement::*field) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const float v = Arg_GetFloat(args, argc, 1);
    if (t) t->*field = v;
}

// Shared body of the plain getters. Field is deduced from the member pointer, and the conversion
// to double lets one body serve both float and integer members. A missing tilemap gives -1
// silently, which a script cannot tell from a field that holds -1.
template <typename Field>
void GetField(RValue& result, int argc, RValue* args, const char* name, Field CLayerTilemapElement::*field) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, name)) return;
    if (CLayerTilemapElement* t = TilemapArg(args, argc)) result = RValue_MakeReal(double(t->*field));
}

// The tile size belongs to the tileset, not the tilemap, so this needs a second lookup. A missing
// tilemap quietly gives -1, while a missing tileset raises the fatal error.
void TileSize(RValue& result, int argc, RValue* args, const char* name, bool width) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, name)) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    if (!t) return;
    if (const CBackground* tileset = TilesetOrError(t, name))
        result = RValue_MakeReal(width ? tileset->tileWidth : tileset->tileHeight);
}

void Resize(RValue& result, int argc, RValue* args, const char* name, bool width) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const int32_t v = Arg_GetInt32(args, argc, 1);
    if (!t) return;
    // The dimension not being set keeps its present value: setting the width of a 20 x 10 map to
    // 30 asks for 30 x 10. The result is -1 even when the resize succeeds.
    const int32_t w = width ? v : t->width, h = width ? t->height : v;
    if (!Tilemap_Resize(t, w, h)) Runtime_Error("%s() - a tilemap of %d x %d cells cannot be made", name, w, h);
}

} // namespace

LAYER_BUILTIN(F_TilemapTileset) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "tilemap_tileset")) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const int32_t tileset = Arg_GetInt32(args, argc, 1);
    // Only the index changes; the cell words stay as they are and are not tested against the new
    // tileset's tile count.
    if (t) t->tilesetIndex = tileset;
}

LAYER_BUILTIN(F_TilemapX) { SetFloat(result, argc, args, "tilemap_x", &CLayerTilemapElement::x); }
LAYER_BUILTIN(F_TilemapY) { SetFloat(result, argc, args, "tilemap_y", &CLayerTilemapElement::y); }
LAYER_BUILTIN(F_TilemapGetTileset) {
    GetField(result, argc, args, "tilemap_get_tileset", &CLayerTilemapElement::tilesetIndex);
}
LAYER_BUILTIN(F_TilemapGetWidth) { GetField(result, argc, args, "tilemap_get_width", &CLayerTilemapElement::width); }
LAYER_BUILTIN(F_TilemapGetHeight) { GetField(result, argc, args, "tilemap_get_height", &CLayerTilemapElement::height); }
LAYER_BUILTIN(F_TilemapGetX) { GetField(result, argc, args, "tilemap_get_x", &CLayerTilemapElement::x); }
LAYER_BUILTIN(F_TilemapGetY) { GetField(result, argc, args, "tilemap_get_y", &CLayerTilemapElement::y); }
LAYER_BUILTIN(F_TilemapGetMask) { GetField(result, argc, args, "tilemap_get_mask", &CLayerTilemapElement::mask); }
LAYER_BUILTIN(F_TilemapGetTileWidth) { TileSize(result, argc, args, "tilemap_get_tile_width", true); }
LAYER_BUILTIN(F_TilemapGetTileHeight) { TileSize(result, argc, args, "tilemap_get_tile_height", false); }
LAYER_BUILTIN(F_TilemapSetWidth) { Resize(result, argc, args, "tilemap_set_width", true); }
LAYER_BUILTIN(F_TilemapSetHeight) { Resize(result, argc, args, "tilemap_set_height", false); }

LAYER_BUILTIN(F_TilemapGetFrame) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "tilemap_get_frame")) return;
    if (CLayerTilemapElement* t = TilemapArg(args, argc))
        result = RValue_MakeReal(t->frame);
    else
        Missing("tilemap_get_frame");
}

LAYER_BUILTIN(F_TilemapSetMask) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "tilemap_set_mask")) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const uint32_t mask = Arg_GetUint32(args, argc, 1);
    // The mask does not alter stored cells. In this group of functions it acts through
    // CheckedIndex, on later single-cell writes.
    if (t)
        t->mask = mask;
    else
        Missing("tilemap_set_mask");
}

LAYER_BUILTIN(F_TilemapSetGlobalMask) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "tilemap_set_global_mask")) return;
    // One value shared by all tilemaps; CheckedIndex combines it with each tilemap's own mask, so
    // a bit must be set in both to count.
    g_LayerSystem.globalTileMask = Arg_GetUint32(args, argc, 0);
}

LAYER_BUILTIN(F_TilemapGetGlobalMask) { result = RValue_MakeReal(g_LayerSystem.globalTileMask); }

// ---- cells -------------------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_TilemapGet) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const int32_t column = Arg_GetInt32(args, argc, 1), row = Arg_GetInt32(args, argc, 2);
    if (!t) return Missing("tilemap_get");
    if (!t->cells) {
        Runtime_Error("tilemap_get() - tilemap element corrupted");
        return;
    }
    // A position off the map gives -1 without a message. The word is passed on unsigned here,
    // whereas the tile word functions return theirs through SignedResult.
    if (InRange(t, column, row)) result = RValue_MakeReal(Cell(t, column, row));
}

LAYER_BUILTIN(F_TilemapSet) {
    result = RValue_MakeReal(-1);
    if (argc != 4) {
        Runtime_Error("tilemap_set() - wrong number of arguments\n");
        return;
    }
    // A wrong argument count answers -1; every later refusal answers false.
    result = RValue_MakeBool(false);
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const uint32_t word = uint32_t(Arg_GetInt32(args, argc, 1));
    const int32_t column = Arg_GetInt32(args, argc, 2), row = Arg_GetInt32(args, argc, 3);
    if (!t) return Missing("tilemap_set");
    // A map without cells is only a console message here, while tilemap_get treats it as fatal.
    if (!t->cells) return Console("tilemap_set", "tilemap is 0 by 0, not setting anything");
    if (!InRange(t, column, row)) return;
    const CBackground* tileset = Background_Get(t->tilesetIndex);
    // The tile count itself is already out of range: with 64 tiles, index 63 is accepted and 64
    // refused. When the tileset cannot be found the test is skipped and the word is stored, unlike
    // tilemap_set_at_pixel, which stops in PixelCell.
    if (tileset && CheckedIndex(t, word) >= uint32_t(tileset->tileCount))
        return Console("tilemap_set", "tile index outside tile set size");
    Cell(t, column, row) = word;
    result = RValue_MakeBool(true);
}

LAYER_BUILTIN(F_TilemapClear) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "tilemap_clear")) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const uint32_t word = uint32_t(Arg_GetInt32(args, argc, 1));
    if (!t) return;
    if (!t->cells) {
        Runtime_Error("tilemap_clear() - tilemap element corrupted");
        return;
    }
    // Each cell receives the whole word, flag bits included, with no tile count test. The result
    // remains -1 afterwards.
    for (int32_t row = 0; row < t->height; ++row)
        for (int32_t column = 0; column < t->width; ++column) Cell(t, column, row) = word;
}

LAYER_BUILTIN(F_TilemapGetAtPixel) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 3, "tilemap_get_at_pixel")) return;
    CLayerTilemapElement* t;
    int32_t column, row;
    bool inside;
    // The order of the two conditions matters: `inside`, `t` and the cell position are
    // uninitialised unless PixelCell returned true.
    if (PixelCell(args, argc, 1, "tilemap_get_at_pixel", false, &t, &column, &row, &inside) && inside)
        result = RValue_MakeReal(Cell(t, column, row));
}

LAYER_BUILTIN(F_TilemapGetCellXAtPixel) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 3, "tilemap_get_cell_x_at_pixel")) return;
    CLayerTilemapElement* t;
    int32_t column, row;
    bool inside;
    // Columns count from 0, so -1 cannot be mistaken for a cell; it covers both a failed lookup
    // and a position off the map.
    if (PixelCell(args, argc, 1, "tilemap_get_cell_x_at_pixel", false, &t, &column, &row, &inside) && inside)
        result = RValue_MakeReal(column);
}

LAYER_BUILTIN(F_TilemapGetCellYAtPixel) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 3, "tilemap_get_cell_y_at_pixel")) return;
    CLayerTilemapElement* t;
    int32_t column, row;
    bool inside;
    if (PixelCell(args, argc, 1, "tilemap_get_cell_y_at_pixel", false, &t, &column, &row, &inside) && inside)
        result = RValue_MakeReal(row);
}

LAYER_BUILTIN(F_TilemapSetAtPixel) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 4, "tilemap_set_at_pixel")) return;
    result = RValue_MakeBool(false);
    const uint32_t word = uint32_t(Arg_GetInt32(args, argc, 1));
    CLayerTilemapElement* t;
    int32_t column, row;
    bool inside;
    // The coordinates start at argument 2 because the tile word takes argument 1.
    if (!PixelCell(args, argc, 2, "tilemap_set_at_pixel", true, &t, &column, &row, &inside) || !inside) return;
    // The tileset pointer is used without a null test because PixelCell has just looked up the
    // same index and returns false when there is no tileset.
    if (CheckedIndex(t, word) >= uint32_t(Background_Get(t->tilesetIndex)->tileCount))
        return Console("tilemap_set_at_pixel", "tile index outside tile set count");
    Cell(t, column, row) = word;
    result = RValue_MakeBool(true);
}

// ---- drawing --------------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_DrawTilemap) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* t = TilemapArg(args, argc);
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2);
    if (!t) return Missing("draw_tilemap");
    if (!t->cells) {
        Runtime_Error("draw_tilemap() - tilemap element corrupted");
        return;
    }
    // Its own position and its layer's offset play no part: the map's corner goes to (x, y).
    Tilemap_Draw(t, x, y, CallerDepth(self));
}

LAYER_BUILTIN(F_DrawTile) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 5, "draw_tile")) return;
    // Argument 0 is a tileset index rather than a tilemap element, so no layer or room is
    // involved.
    const CBackground* tileset = Background_Get(Arg_GetInt32(args, argc, 0));
    const uint32_t word = uint32_t(Arg_GetInt32(args, argc, 1));
    const int32_t frame = Arg_GetInt32(args, argc, 2);
    const float x = Arg_GetFloat(args, argc, 3), y = Arg_GetFloat(args, argc, 4);
    if (!tileset) return Console("draw_tile", "couldn't find specified tilemap");
    // With no tilemap in play, neither the tilemap mask nor the global mask applies; only the
    // index bits of the word are compared.
    if ((word & TILE_INDEX_MASK) >= uint32_t(tileset->tileCount))
        return Console("draw_tile", "tile index outside tile set count");
    Tile_DrawSingle(tileset, word, frame, x, y, CallerDepth(self));
}

// ---- tile words -------------------------------------------------------------------------------------------------
// (The getters' wrong-count messages name them "tilemap_tile_get_...".)

namespace {

constexpr uint32_t kAboveIndex = ~TILE_INDEX_MASK; // 0xFFF80000

// Common start of the tile word functions: sets the -1 default, tests the count and reads argument
// 0. `word` is written only when this returns true. Going through int32 lets a negative result of
// SignedResult be passed back in: 0x80000005 leaves as -2147483643 and is read again as
// 0x80000005.
bool Word(RValue& result, int argc, RValue* args, int count, const char* name, uint32_t* word) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, count, name)) return false;
    *word = uint32_t(Arg_GetInt32(args, argc, 0));
    return true;
}

// Results are made from the signed word: one with bit 31 set comes back negative.
void SignedResult(RValue& result, uint32_t word) { result = RValue_MakeReal(double(int32_t(word))); }

// Works on a copy of the word and returns the changed one; a script must write it back to a cell
// for the map to change. The flag is on strictly above 0.5, so 0.5 itself clears the bit.
void SetBit(RValue& result, int argc, RValue* args, const char* name, uint32_t bit) {
    uint32_t word;
    if (!Word(result, argc, args, 2, name, &word)) return;
    const bool on = Arg_GetFloat(args, argc, 1) > 0.5f;
    SignedResult(result, on ? (word | bit) : (word & ~bit));
}

void GetBit(RValue& result, int argc, RValue* args, const char* name, uint32_t bit) {
    uint32_t word;
    if (Word(result, argc, args, 1, name, &word)) result = RValue_MakeReal((word & bit) ? 1 : 0);
}

} // namespace

LAYER_BUILTIN(F_TileSetEmpty) {
    uint32_t word;
    // Clears the index and keeps the 13 bits above it, so mirror, flip and rotate survive: 0x80005
    // becomes 0x80000.
    if (Word(result, argc, args, 1, "tile_set_empty", &word)) SignedResult(result, word & kAboveIndex);
}

LAYER_BUILTIN(F_TileSetIndex) {
    uint32_t word;
    if (!Word(result, argc, args, 2, "tile_set_index", &word)) return;
    // The index is not masked: one above the index bits sets higher bits too.
    const uint32_t index = uint32_t(Arg_GetInt32(args, argc, 1));
    // The old index must be cleared before the new one is merged in; otherwise replacing 5 with 2
    // would give 5 | 2 = 7.
    SignedResult(result, (word & kAboveIndex) | index);
}

LAYER_BUILTIN(F_TileSetMirror) { SetBit(result, argc, args, "tile_set_mirror", TILE_MIRROR); }
LAYER_BUILTIN(F_TileSetFlip) { SetBit(result, argc, args, "tile_set_flip", TILE_FLIP); }
LAYER_BUILTIN(F_TileSetRotate) { SetBit(result, argc, args, "tile_set_rotate", TILE_ROTATE); }

LAYER_BUILTIN(F_TileGetEmpty) {
    uint32_t word;
    // Only the index decides: a word with flag bits set but index 0 still counts as empty.
    if (Word(result, argc, args, 1, "tilemap_tile_get_empty", &word))
        result = RValue_MakeReal((word & TILE_INDEX_MASK) ? 0 : 1);
}

LAYER_BUILTIN(F_TileGetIndex) {
    uint32_t word;
    if (Word(result, argc, args, 1, "tilemap_tile_get_index", &word)) result = RValue_MakeReal(word & TILE_INDEX_MASK);
}

LAYER_BUILTIN(F_TileGetMirror) { GetBit(result, argc, args, "tilemap_tile_get_mirror", TILE_MIRROR); }
LAYER_BUILTIN(F_TileGetFlip) { GetBit(result, argc, args, "tilemap_tile_get_flip", TILE_FLIP); }
LAYER_BUILTIN(F_TileGetRotate) { GetBit(result, argc, args, "tilemap_tile_get_rotate", TILE_ROTATE); }

// ---- tilesets ---------------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_TilesetGetName) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "tileset_get_name")) return;
    // The index goes straight to Background_GetName without a Background_Get test, so the answer
    // for an unknown tileset is decided there.
    RValue_SetString(&result, Background_GetName(Arg_GetInt32(args, argc, 0)));
}
