// Function_LayerElements.cpp: the built-ins of background, sprite and tile elements: creating, finding, changing,
// reading and destroying them. An element of another kind than the built-in's, a missing element or no room
// leaves the preset result and prints nothing.
#include <cmath>

#include "foundation/Console.h"
#include "layers/LayerBuiltins.h"
#include "world/WorldServices.h"

namespace {

// Script access to the background, sprite and tile elements of the target room's layers. Most of
// the built-ins are stamped out by macros that join a finder (BackgroundArg, SpriteArg or
// TileArg), a member pointer and a name into the Set or Get template. The finders resolve argument
// 0 and check its kind, so a field is touched only on an element of the right type. The create
// functions fill a new element completely before passing it to Layer_AddElement, and StartsNow
// tells that call whether the room is the one running. Fields whose conversion or setter differs
// from a plain assignment have bodies of their own.
bool StartsNow(const CRoom* room) { return room && room == Run_Room; }

// The element of the id in argument 0 when it is of the kind.
template <typename T>
T* Arg0(const RValue* args, int argc, int kind) {
    // The cast is valid only because the lookup has compared the kind, so T and kind must always
    // be changed as a pair.
    return static_cast<T*>(LayerArgs_Element(Layer_GetTargetRoom(), args, argc, 0, kind));
}

// Goes one step past the element to its data block, where the background fields live. No element
// and an element without data both give null, so Set and Get need a single test.
BackgroundLayerData* BackgroundArg(const RValue* args, int argc) {
    auto* e = Arg0<CLayerBackgroundElement>(args, argc, LAYER_ELEMENT_BACKGROUND);
    return e ? e->data : nullptr;
}

// Whether the layer's first element of that id is of the kind (preset 0, then 1 or 0).
void ExistsOnLayer(RValue& result, const RValue* args, int argc, const char* name, int kind) {
    // -1 is kept for a wrong count. Past that check the answer is 0 or 1, and a missing layer
    // counts as 0.
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, name)) return;
    result = RValue_MakeReal(0);
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    const int32_t id = Arg_GetInt32(args, argc, 1);
    if (!layer) return;
    for (CLayerElement* e = layer->elements.head; e; e = e->next)
        if (e->id == id) {
            // The search ends at the first element with the id, even if its kind is wrong; ids are
            // expected to be unique, so looking further would be pointless.
            result = RValue_MakeReal(e->kind == kind ? 1 : 0);
            return;
        }
}

// The id of the layer's first element named `name` (case ignored) when it is of the kind.
void IdByName(RValue& result, CLayer* layer, const char* name, int kind) {
    // result is written only on a match, so the caller must have preset it. The null check on
    // layer also keeps a null name from reaching the lookup when the layer is missing.
    CLayerElement* e = layer ? Layer_FindElementByName(layer, name) : nullptr;
    if (e && e->kind == kind) result = RValue_MakeReal(e->id);
}

// The result is -1 whether or not something was destroyed; a script that needs to know has to ask
// the exists built-in.
void Destroy(RValue& result, int argc, RValue* args, const char* name) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, name)) return;
    const int32_t id = Arg_GetInt32(args, argc, 0);
    LayerArgs_DestroyElement(Layer_GetTargetRoom(), id);
}

// Setters and getters of one field, for the background data block and the sprite and tile elements.
enum class Read { Float, Int32, Bool };

// Always reads argument 1, as argument 0 is the element id. A double carries each of the three
// forms without loss: every int32 and every float fits exactly, and a bool becomes 1 or 0.
double ReadValue(const RValue* args, int argc, Read how) {
    switch (how) {
    case Read::Float: return Arg_GetFloat(args, argc, 1);
    case Read::Int32: return Arg_GetInt32(args, argc, 1);
    case Read::Bool: return Arg_GetBool(args, argc, 1) ? 1 : 0;
    }
    return 0;
}

// Body of the macro-made setters: find the record, read the value, convert it to the field's type
// and assign it. There is no clamping, so an alpha of 2 is stored as 2. The field's type must be
// able to hold the value read, because converting an out-of-range double to an integer is
// undefined in C++. quoted chooses the wording of the count error only.
template <typename Record, typename Field>
void Set(RValue& result, int argc, RValue* args, const char* name, Read how, Field Record::*field,
         Record* (*find)(const RValue*, int), bool quoted = false) {
    result = RValue_MakeReal(-1);
    if (!(quoted ? LayerArgs_CountQuoted(argc, 2, name) : LayerArgs_Count(argc, 2, name))) return;
    Record* r = find(args, argc);
    const double v = ReadValue(args, argc, how);
    if (r) r->*field = Field(v);
}

// Two failure values: -1 for a wrong count and preset when no record is found.
// layer_sprite_get_xscale on a missing element thus returns 1, a neutral scale, and not an error
// value.
template <typename Record, typename Field>
void Get(RValue& result, int argc, RValue* args, const char* name, double preset, Field Record::*field,
         Record* (*find)(const RValue*, int), bool quoted = false) {
    result = RValue_MakeReal(-1);
    if (!(quoted ? LayerArgs_CountQuoted(argc, 1, name) : LayerArgs_Count(argc, 1, name))) return;
    result = RValue_MakeReal(preset);
    if (Record* r = find(args, argc)) result = RValue_MakeReal(double(r->*field));
}

// Like the other finders it has the exact signature that Set and Get expect, since it is passed to
// them as a function pointer.
CLayerSpriteElement* SpriteArg(const RValue* args, int argc) {
    return Arg0<CLayerSpriteElement>(args, argc, LAYER_ELEMENT_SPRITE);
}
CLayerTileElement* TileArg(const RValue* args, int argc) {
    return Arg0<CLayerTileElement>(args, argc, LAYER_ELEMENT_TILE);
}

} // namespace

// ---- background elements --------------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerBackgroundGetId) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_background_get_id")) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    // The element is sought under the layer's own name, so a background element is found here only
    // if it carries the same name as its layer. Without a layer the name passed is null and
    // IdByName returns before using it.
    IdByName(result, layer, layer ? layer->name : nullptr, LAYER_ELEMENT_BACKGROUND);
}

LAYER_BUILTIN(F_LayerBackgroundExists) {
    ExistsOnLayer(result, args, argc, "layer_background_exists", LAYER_ELEMENT_BACKGROUND);
}

LAYER_BUILTIN(F_LayerBackgroundCreate) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_background_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    const int32_t sprite = Arg_GetInt32(args, argc, 1);
    // This also catches a missing room, since no layer can be found without one.
    if (!layer) {
        Runtime_Error("layer_background_create() - could not find specified layer in current room");
        return;
    }
    CLayerBackgroundElement* e = Layer_NewBackgroundElement();
    // The data block has to exist before the element is added, because every background setter and
    // getter works on it and treats a null one as no element.
    e->data = new BackgroundLayerData();
    e->data->spriteIndex = sprite;
    // Blend and speed are set here on top of whatever BackgroundLayerData() starts with; the
    // remaining fields keep those starting values.
    e->data->blend = -1;
    e->data->imageSpeed = 1;
    // Added last, so the element is complete when a running room receives it. The script gets back
    // what Layer_AddElement returns.
    result = RValue_MakeReal(Layer_AddElement(room, layer, e, StartsNow(room)));
}

LAYER_BUILTIN(F_LayerBackgroundDestroy) { Destroy(result, argc, args, "layer_background_destroy"); }

// how is pasted after Read::, so it must be Float, Int32 or Bool, and it should suit the type of
// the field: reading a fractional field as Int32 would lose the fraction.
#define BG_SET(fn, name, how, field)                                                                                   \
    LAYER_BUILTIN(fn) { Set(result, argc, args, name, Read::how, &BackgroundLayerData::field, BackgroundArg); }
// preset is what a script sees when the element is missing. Visibility falls back to 1 for
// backgrounds, so a missing one reads as visible.
#define BG_GET(fn, name, preset, field)                                                                                \
    LAYER_BUILTIN(fn) { Get(result, argc, args, name, preset, &BackgroundLayerData::field, BackgroundArg); }

// Each line defines one complete built-in. The string is used for the count error only, and the
// member name decides which field changes.
BG_SET(F_LayerBackgroundVisible, "layer_background_visible", Bool, visible)
BG_SET(F_LayerBackgroundHtiled, "layer_background_htiled", Bool, htiled)
BG_SET(F_LayerBackgroundVtiled, "layer_background_vtiled", Bool, vtiled)
BG_SET(F_LayerBackgroundXscale, "layer_background_xscale", Float, xscale)
BG_SET(F_LayerBackgroundYscale, "layer_background_yscale", Float, yscale)
BG_SET(F_LayerBackgroundStretch, "layer_background_stretch", Bool, stretch)
BG_SET(F_LayerBackgroundBlend, "layer_background_blend", Int32, blend)
BG_SET(F_LayerBackgroundAlpha, "layer_background_alpha", Float, alpha)
BG_SET(F_LayerBackgroundIndex, "layer_background_index", Float, imageIndex)
BG_SET(F_LayerBackgroundSpeed, "layer_background_speed", Float, imageSpeed)
// Also registered as layer_background_change, whose wrong-count message names this one.
BG_SET(F_LayerBackgroundSprite, "layer_background_sprite", Int32, spriteIndex)
BG_GET(F_LayerBackgroundGetVisible, "layer_background_get_visible", 1, visible)
BG_GET(F_LayerBackgroundGetSprite, "layer_background_get_sprite", -1, spriteIndex)
BG_GET(F_LayerBackgroundGetHtiled, "layer_background_get_htiled", 0, htiled)
BG_GET(F_LayerBackgroundGetVtiled, "layer_background_get_vtiled", 0, vtiled)
BG_GET(F_LayerBackgroundGetXscale, "layer_background_get_xscale", 1, xscale)
BG_GET(F_LayerBackgroundGetYscale, "layer_background_get_yscale", 1, yscale)
BG_GET(F_LayerBackgroundGetStretch, "layer_background_get_stretch", 0, stretch)
BG_GET(F_LayerBackgroundGetBlend, "layer_background_get_blend", 0, blend)
BG_GET(F_LayerBackgroundGetAlpha, "layer_background_get_alpha", 0, alpha)
BG_GET(F_LayerBackgroundGetIndex, "layer_background_get_index", -1, imageIndex)
BG_GET(F_LayerBackgroundGetSpeed, "layer_background_get_speed", 0, imageSpeed)

// ---- sprite elements ------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerSpriteGetId) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_sprite_get_id")) return;
    CLayer* layer = LayerArgs_Layer(Layer_GetTargetRoom(), args, argc, 0);
    // Argument 1 is the element's name, searched on that one layer only. The first element with
    // the name decides: if it isn't a sprite, the result stays -1.
    IdByName(result, layer, Arg_GetString(args, argc, 1), LAYER_ELEMENT_SPRITE);
}

LAYER_BUILTIN(F_LayerSpriteExists) { ExistsOnLayer(result, args, argc, "layer_sprite_exists", LAYER_ELEMENT_SPRITE); }

LAYER_BUILTIN(F_LayerSpriteCreate) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 4, "layer_sprite_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    // All arguments are read before the layer is checked, so conversion happens even for a call
    // that then fails.
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2);
    const int32_t sprite = Arg_GetInt32(args, argc, 3);
    if (!layer) {
        Runtime_Error("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    // Only sprite and position come from the script; scale, angle, speed and the rest keep what
    // Layer_NewSpriteElement gives them. As with backgrounds, the fields are filled before the
    // element is added.
    CLayerSpriteElement* e = Layer_NewSpriteElement();
    e->spriteIndex = sprite;
    e->x = x;
    e->y = y;
    result = RValue_MakeReal(Layer_AddElement(room, layer, e, StartsNow(room)));
}

LAYER_BUILTIN(F_LayerSpriteDestroy) { Destroy(result, argc, args, "layer_sprite_destroy"); }

LAYER_BUILTIN(F_LayerSpriteIndex) {
    // The one setter whose preset and result are 0.
    result = RValue_MakeReal(0);
    if (!LayerArgs_Count(argc, 2, "layer_sprite_index")) return;
    CLayerSpriteElement* e = SpriteArg(args, argc);
    const float v = Arg_GetFloat(args, argc, 1);
    // The image index goes through SpriteElement_SetImageIndex and not through the generic Set, so
    // this field must not be moved into the macro list; its getter does read imageIndex directly.
    if (e) SpriteElement_SetImageIndex(e, v);
}

// Same pattern as BG_SET, but the member pointer refers to the element itself, since sprites have
// no separate data block.
#define SPRITE_SET(fn, name, how, field)                                                                               \
    LAYER_BUILTIN(fn) { Set(result, argc, args, name, Read::how, &CLayerSpriteElement::field, SpriteArg); }
#define SPRITE_GET(fn, name, preset, field)                                                                            \
    LAYER_BUILTIN(fn) { Get(result, argc, args, name, preset, &CLayerSpriteElement::field, SpriteArg); }

// layer_sprite_change swaps the sprite index alone; image index, speed and scale stay as they
// were. Image index and blend are missing from the setters here because each has its own function.
SPRITE_SET(F_LayerSpriteChange, "layer_sprite_change", Int32, spriteIndex)
SPRITE_SET(F_LayerSpriteSpeed, "layer_sprite_speed", Float, imageSpeed)
SPRITE_SET(F_LayerSpriteXscale, "layer_sprite_xscale", Float, xscale)
SPRITE_SET(F_LayerSpriteYscale, "layer_sprite_yscale", Float, yscale)
SPRITE_SET(F_LayerSpriteAngle, "layer_sprite_angle", Float, angle)
SPRITE_SET(F_LayerSpriteAlpha, "layer_sprite_alpha", Float, alpha)
SPRITE_SET(F_LayerSpriteX, "layer_sprite_x", Float, x)
SPRITE_SET(F_LayerSpriteY, "layer_sprite_y", Float, y)
SPRITE_GET(F_LayerSpriteGetSprite, "layer_sprite_get_sprite", -1, spriteIndex)
SPRITE_GET(F_LayerSpriteGetIndex, "layer_sprite_get_index", -1, imageIndex)
SPRITE_GET(F_LayerSpriteGetSpeed, "layer_sprite_get_speed", 0, imageSpeed)
SPRITE_GET(F_LayerSpriteGetXscale, "layer_sprite_get_xscale", 1, xscale)
SPRITE_GET(F_LayerSpriteGetYscale, "layer_sprite_get_yscale", 1, yscale)
SPRITE_GET(F_LayerSpriteGetAngle, "layer_sprite_get_angle", 0, angle)
SPRITE_GET(F_LayerSpriteGetBlend, "layer_sprite_get_blend", 0, blend)
SPRITE_GET(F_LayerSpriteGetAlpha, "layer_sprite_get_alpha", 0, alpha)
SPRITE_GET(F_LayerSpriteGetX, "layer_sprite_get_x", 0, x)
SPRITE_GET(F_LayerSpriteGetY, "layer_sprite_get_y", 0, y)

LAYER_BUILTIN(F_LayerSpriteBlend) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 2, "layer_sprite_blend")) return;
    CLayerSpriteElement* e = SpriteArg(args, argc);
    const int32_t colour = Arg_GetInt32(args, argc, 1);
    // The cast from int32_t wraps, so -1 becomes 4294967295, all bits set. Going through a double
    // as Set does would not allow this: a negative double has no defined value as an unsigned
    // integer.
    if (e) e->blend = uint32_t(colour);
}

// ---- tile elements --------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_LayerTileExists) {
    result = RValue_MakeReal(-1);
    if (argc != 1 && argc != 2) {
        Runtime_Error("layer_tile_exists() - takes one or two parameters");
        return;
    }
    result = RValue_MakeReal(0);
    CRoom* room = Layer_GetTargetRoom();
    if (argc == 1) {
        // With one argument the whole room is searched and no kind is passed, so an element of any
        // kind gives 1; only the form with a layer compares the kind.
        if (LayerArgs_Element(room, args, argc, 0)) result = RValue_MakeReal(1);
        return;
    }
    // argc is 2 here, so the count check inside ExistsOnLayer always passes. That call sets the
    // result again by itself.
    ExistsOnLayer(result, args, argc, "layer_tile_exists", LAYER_ELEMENT_TILE);
}

LAYER_BUILTIN(F_LayerTileCreate) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 8, "layer_tile_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = LayerArgs_Layer(room, args, argc, 0);
    const float x = Arg_GetFloat(args, argc, 1), y = Arg_GetFloat(args, argc, 2);
    int32_t v[5];
    // v[0] is argument 3, the sprite; v[1] to v[4] are arguments 4 to 7, the region's left, top,
    // width and height.
    for (int i = 0; i < 5; ++i) v[i] = Arg_GetInt32(args, argc, 3 + i);
    if (!layer) {
        // Here a missing layer only prints to the console, while the background and sprite
        // versions raise a runtime error. The result is -1 in all three.
        DebugConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    CLayerTileElement* e = Layer_NewTileElement();
    e->visible = true;
    e->x = x;
    e->y = y;
    e->spriteIndex = v[0];
    e->regionLeft = v[1];
    e->regionTop = v[2];
    e->regionWidth = v[3];
    e->regionHeight = v[4];
    result = RValue_MakeReal(Layer_AddElement(room, layer, e, StartsNow(room)));
}

LAYER_BUILTIN(F_LayerTileDestroy) { Destroy(result, argc, args, "layer_tile_destroy"); }

// The final true selects the quoted form of the count error, which sets the tile macros apart from
// the background and sprite ones.
#define TILE_SET(fn, name, how, field)                                                                                 \
    LAYER_BUILTIN(fn) { Set(result, argc, args, name, Read::how, &CLayerTileElement::field, TileArg, true); }
#define TILE_GET(fn, name, preset, field)                                                                              \
    LAYER_BUILTIN(fn) { Get(result, argc, args, name, preset, &CLayerTileElement::field, TileArg, true); }

// Blend, visibility and region have no setter line in this list, as each needs its own conversion
// or several arguments; their functions follow below.
TILE_SET(F_LayerTileChange, "layer_tile_change", Int32, spriteIndex)
TILE_SET(F_LayerTileXscale, "layer_tile_xscale", Float, xscale)
TILE_SET(F_LayerTileYscale, "layer_tile_yscale", Float, yscale)
TILE_SET(F_LayerTileAlpha, "layer_tile_alpha", Float, alpha)
TILE_SET(F_LayerTileX, "layer_tile_x", Float, x)
TILE_SET(F_LayerTileY, "layer_tile_y", Float, y)
TILE_GET(F_LayerTileGetSprite, "layer_tile_get_sprite", -1, spriteIndex)
TILE_GET(F_LayerTileGetXscale, "layer_tile_get_xscale", 1, xscale)
TILE_GET(F_LayerTileGetYscale, "layer_tile_get_yscale", 1, yscale)
TILE_GET(F_LayerTileGetBlend, "layer_tile_get_blend", 0, blend)
TILE_GET(F_LayerTileGetAlpha, "layer_tile_get_alpha", 0, alpha)
TILE_GET(F_LayerTileGetX, "layer_tile_get_x", 0, x)
TILE_GET(F_LayerTileGetY, "layer_tile_get_y", 0, y)
TILE_GET(F_LayerTileGetVisible, "layer_tile_get_visible", 0, visible)

LAYER_BUILTIN(F_LayerTileBlend) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_CountQuoted(argc, 2, "layer_tile_blend")) return;
    CLayerTileElement* e = TileArg(args, argc);
    // The colour passes through a 32-bit float: above 2^24 it keeps 24 significant bits.
    const float colour = Arg_GetFloat(args, argc, 1);
    // Converting a NaN, an infinity or a float beyond the int64_t range would be undefined, so
    // those become 0. The limit 9.2e18 lies just under 2^63, about 9.223e18. For the precision,
    // 16777217 arrives here as 16777216.
    const int64_t whole = std::isfinite(colour) && std::fabs(colour) < 9.2e18f ? int64_t(colour) : 0;
    // Only the low 32 bits are kept: -1 turns into 4294967295, and 4294967296 into 0.
    if (e) e->blend = uint32_t(uint64_t(whole));
}

LAYER_BUILTIN(F_LayerTileVisible) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_CountQuoted(argc, 2, "layer_tile_visible")) return;
    CLayerTileElement* e = TileArg(args, argc);
    const float v = Arg_GetFloat(args, argc, 1);
    // Anything but zero shows the tile, so 0.3 and -1 both do. The negated comparison makes NaN
    // count as visible, and -0 equals 0 and hides it.
    if (e) e->visible = !(v == 0);
}

LAYER_BUILTIN(F_LayerTileRegion) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 5, "layer_tile_region")) return;
    CLayerTileElement* e = TileArg(args, argc);
    int32_t v[4];
    // Arguments 1 to 4 are left, top, width and height. They are all read before the element is
    // touched, so the four fields change together or not at all.
    for (int i = 0; i < 4; ++i) v[i] = Arg_GetInt32(args, argc, 1 + i);
    if (!e) return;
    e->regionLeft = v[0];
    e->regionTop = v[1];
    e->regionWidth = v[2];
    e->regionHeight = v[3];
}

LAYER_BUILTIN(F_LayerTileGetRegion) {
    result = RValue_MakeReal(-1);
    if (!LayerArgs_Count(argc, 1, "layer_tile_get_region")) return;
    // A hit returns an array in the same order that layer_tile_region takes, so its values can be
    // passed straight back; a miss leaves the number -1. The double casts are required, since a
    // braced list doesn't accept the narrowing from int32_t, and they lose nothing.
    if (CLayerTileElement* e = TileArg(args, argc))
        LayerArgs_ReturnReals(
            result, {double(e->regionLeft), double(e->regionTop), double(e->regionWidth), double(e->regionHeight)});
}
