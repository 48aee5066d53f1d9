// Function_Drawing.cpp: the colour built-ins (components, RGB and HSV construction, blending), the drawing switches
// that other subsystems read (room drawing on or off, vector-sprite anti-aliasing, skeleton blend modes), and the
// texture handles and UV descriptions of sprite frames and tilesets.
#include "render/RenderBuiltins.h"

#include "graphics/ScriptValues.h"
#include "graphics/TextureTable.h"
#include "render/Background.h"
#include "render/Colour.h"
#include "render/Sprite.h"
#include "runner/MainLoop.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/Instance.h"

#include <algorithm>
#include <cmath>

// Holds the drawing switches and the script functions for colours, switches and texture handles.
// Colour functions read their arguments, leave the arithmetic to the HSV and merge helpers where
// there is any, and return a real. Texture functions look up a sprite or tileset, turn its image
// record into a texture-page entry through EntryAt, and return either a handle or the entry's UVs.
// RenderBuiltins_Install queues RegisterDrawing, which binds the script names to these functions.
DrawSwitches g_DrawSwitches;

namespace {

// The parameter list shared by the built-ins here; the second instance is left unnamed because
// none of them uses it.
#define ARGS RValue &result, CInstance *self, CInstance *, int argc, RValue *args

// Releases what result held before overwriting it, then stores the handle as a pointer value, so
// the "no texture" handle -1 becomes a pointer with all bits set.
void SetHandle(RValue& result, int64_t handle) {
    RValue_Free(&result);
    result = RValue_MakePtr(reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
}

// Unsigned, so that shifting a colour with its top bit set brings in zeros.
uint32_t ColourArg(RValue* args, int argc, int i) { return uint32_t(Arg_GetInt32(args, argc, i)); }

// Red is the low byte: 0x0080FF gives red 255, green 128 and blue 0 across the three component
// functions.
void F_ColourRed(ARGS) {
    (void)self;
    RValue_SetReal(&result, ColourArg(args, argc, 0) & 0xFF);
}
void F_ColourGreen(ARGS) {
    (void)self;
    RValue_SetReal(&result, (ColourArg(args, argc, 0) >> 8) & 0xFF);
}
void F_ColourBlue(ARGS) {
    (void)self;
    RValue_SetReal(&result, (Arg_GetInt32(args, argc, 0) >> 16) & 0xFF);
}
// The result is on the 0 to 255 scale, not in degrees: pure green gives 85.
void F_ColourHue(ARGS) {
    (void)self;
    RValue_SetReal(&result, Colour_ToHSV(ColourArg(args, argc, 0)).h);
}
void F_ColourSaturation(ARGS) {
    (void)self;
    RValue_SetReal(&result, Colour_ToHSV(ColourArg(args, argc, 0)).s);
}
void F_ColourValue(ARGS) {
    (void)self;
    RValue_SetReal(&result, Colour_ToHSV(ColourArg(args, argc, 0)).v);
}

void F_MakeColourRGB(ARGS) {
    (void)self;
    const uint32_t r = uint32_t(Arg_GetInt32(args, argc, 0)), g = uint32_t(Arg_GetInt32(args, argc, 1));
    const uint32_t b = uint32_t(Arg_GetInt32(args, argc, 2));
    // 32-bit arithmetic: components above 255 spill into the next byte.
    RValue_SetReal(&result, int32_t((((b << 8) + g) << 8) + r));
}

// Arguments are clamped before conversion, so a hue of 300 does not wrap round the circle but
// becomes 255, which is red just as 0 is.
void F_MakeColourHSV(ARGS) {
    (void)self;
    const HSV hsv =
        Colour_ClampHSV(Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1), Arg_GetFloat(args, argc, 2));
    RValue_SetReal(&result, Colour_FromHSV(hsv) & 0xFFFFFFu);
}

void F_MergeColour(ARGS) {
    (void)self;
    RValue_SetReal(&result,
                   Colour_Merge(ColourArg(args, argc, 0), ColourArg(args, argc, 1), Arg_GetFloat(args, argc, 2)) &
                       0xFFFFFFu);
}

// Sets the main loop's own flag rather than a field of g_DrawSwitches, and leaves result as it
// was.
void F_DrawEnableDrawevent(ARGS) {
    (void)self, (void)result;
    Run_DrawEnabled = Arg_GetBool(args, argc, 0);
}
void F_DrawEnableSwfAA(ARGS) {
    (void)self, (void)result;
    g_DrawSwitches.vectorAntiAlias = Arg_GetBool(args, argc, 0);
}
void F_DrawSetSwfAALevel(ARGS) {
    (void)self, (void)result;
    const float level = Arg_GetFloat(args, argc, 0);
    // Only NaN differs from itself; std::clamp would hand it through unchanged, so it is turned
    // into 0 first.
    g_DrawSwitches.vectorAntiAliasLevel = level != level ? 0.0f : std::clamp(level, 0.0f, 1.0f);
}
void F_DrawGetSwfAALevel(ARGS) {
    (void)self, (void)args, (void)argc;
    RValue_SetReal(&result, g_DrawSwitches.vectorAntiAliasLevel);
}
void F_DrawEnableSkeletonBlendmodes(ARGS) {
    (void)self;
    // The -1 is returned whichever way the switch goes; the current state comes from the matching
    // get function.
    RValue_SetReal(&result, -1);
    g_DrawSwitches.skeletonBlendModes = Arg_GetBool(args, argc, 0);
}
void F_DrawGetEnableSkeletonBlendmodes(ARGS) {
    (void)self, (void)args, (void)argc;
    RValue_SetReal(&result, g_DrawSwitches.skeletonBlendModes ? 1 : 0);
}

// ---- texture handles ----

// A record of the game image as an entry only when the texture-page reader read it (null otherwise): a frame offset
// may name any bytes of the image, and a handle made from it would be drawn as an entry.
const TPageEntry* EntryAt(const uint8_t* record) {
    return record ? TPE_FromHandle(int64_t(reinterpret_cast<uintptr_t>(record))) : nullptr;
}

// The frame argument: below 0, the calling instance's image index rounded down.
int FrameArg(CInstance* self, RValue* args, int argc, int i) {
    int frame = Arg_GetInt32(args, argc, i);
    // Without a calling instance the frame stays negative, and the callers wrap it into range.
    if (frame < 0 && self) frame = Sprite_FrameOfImageIndex(self->image_index);
    return frame;
}

// Returns the sprite only when its kind is 0, a bitmap. A missing sprite raises an error and
// leaves result alone; another kind sets result to -1 first. Kind 2 gets skeletonMessage, or
// vectorMessage when the caller gave none, as F_SpriteGetUVs does.
CSprite* BitmapSprite(RValue& result, int index, const char* vectorMessage, const char* skeletonMessage) {
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) {
        Runtime_Error("Trying to get texture from non-existing sprite.");
        return nullptr;
    }
    if (sprite->kind != 0) {
        RValue_SetReal(&result, -1);
        Runtime_Error("%s", sprite->kind == 2 && skeletonMessage ? skeletonMessage : vectorMessage);
        return nullptr;
    }
    return sprite;
}

void F_SpriteGetTexture(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    CSprite* sprite =
        BitmapSprite(result, Arg_GetInt32(args, argc, 0), "sprite_get_texture: not supported for vector sprites",
                     "sprite_get_texture: not supported for skeleton based sprites");
    if (!sprite) return;
    // Also keeps the remainder below from dividing by zero.
    if (sprite->frames.empty()) {
        SetHandle(result, -1);
        return;
    }
    const int count = int(sprite->frames.size());
    // Wraps in both directions: with 4 frames, 6 becomes 2 and -1 becomes 3. The extra addition is
    // needed because % keeps the sign of a negative frame.
    const int f = ((frame % count) + count) % count;
    SetHandle(result, TPE_Register(EntryAt(sprite->frames[size_t(f)])));
}

void F_SpriteGetUVs(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    CSprite* sprite =
        BitmapSprite(result, Arg_GetInt32(args, argc, 0), "sprite_get_uvs: not supported for vector sprites", nullptr);
    if (!sprite) return;
    // Stays null for a sprite without frames, or when EntryAt does not accept the record; the UV
    // return is still made with that null.
    const TPageEntry* e = nullptr;
    if (!sprite->frames.empty()) {
        const int count = int(sprite->frames.size());
        e = EntryAt(sprite->frames[size_t(((frame % count) + count) % count)]);
    }
    Graphics_ReturnEntryUVs(result, e);
}

void F_TilesetGetTexture(ARGS) {
    (void)self;
    const CBackground* bg = Background_Get(Arg_GetInt32(args, argc, 0));
    if (!bg) {
        Runtime_Error("Trying to get texture from non-existing background.");
        return;
    }
    // A tileset without an image gives the handle -1, while a missing tileset raises an error and
    // sets no result.
    SetHandle(result, bg->entry ? TPE_Register(EntryAt(bg->entry)) : -1);
}

void F_TilesetGetUVs(ARGS) {
    (void)self;
    const CBackground* bg = Background_Get(Arg_GetInt32(args, argc, 0));
    if (!bg) {
        Runtime_Error("Trying to get texture from non-existing background.");
        return;
    }
    Graphics_ReturnEntryUVs(result, bg->entry ? EntryAt(bg->entry) : nullptr);
}

// Both spellings of a colour function share one implementation. The number is the argument count,
// and must cover the highest index the function reads.
void RegisterDrawing() {
    Function_Add("color_get_red", F_ColourRed, 1, false);
    Function_Add("colour_get_red", F_ColourRed, 1, false);
    Function_Add("color_get_green", F_ColourGreen, 1, false);
    Function_Add("colour_get_green", F_ColourGreen, 1, false);
    Function_Add("color_get_blue", F_ColourBlue, 1, false);
    Function_Add("colour_get_blue", F_ColourBlue, 1, false);
    Function_Add("color_get_hue", F_ColourHue, 1, false);
    Function_Add("colour_get_hue", F_ColourHue, 1, false);
    Function_Add("color_get_saturation", F_ColourSaturation, 1, false);
    Function_Add("colour_get_saturation", F_ColourSaturation, 1, false);
    Function_Add("color_get_value", F_ColourValue, 1, false);
    Function_Add("colour_get_value", F_ColourValue, 1, false);
    Function_Add("make_color_rgb", F_MakeColourRGB, 3, false);
    Function_Add("make_colour_rgb", F_MakeColourRGB, 3, false);
    Function_Add("make_color_hsv", F_MakeColourHSV, 3, false);
    Function_Add("make_colour_hsv", F_MakeColourHSV, 3, false);
    Function_Add("merge_color", F_MergeColour, 3, false);
    Function_Add("merge_colour", F_MergeColour, 3, false);
    Function_Add("draw_enable_drawevent", F_DrawEnableDrawevent, 1, false);
    Function_Add("draw_enable_swf_aa", F_DrawEnableSwfAA, 1, false);
    Function_Add("draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1, false);
    Function_Add("draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0, false);
    Function_Add("draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1, false);
    Function_Add("draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0, false);
    Function_Add("sprite_get_texture", F_SpriteGetTexture, 2, false);
    Function_Add("sprite_get_uvs", F_SpriteGetUVs, 2, false);
    Function_Add("tileset_get_texture", F_TilesetGetTexture, 1, false);
    Function_Add("tileset_get_uvs", F_TilesetGetUVs, 1, false);
}

} // namespace

// Registers nothing itself; the names exist once the runner has called RegisterDrawing in the
// graphic phase.
void RenderBuiltins_Install() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterDrawing); }

#undef ARGS
