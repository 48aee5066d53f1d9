// Function_ResourceFont.cpp: the resource family's font built-ins (queries, font_add from files, fonts from
// sprites, replace and delete), font_get_texture and font_get_uvs, and how sprite fonts reach their sprites: the
// frames' extents when a font is made and the drawing of a frame as a glyph.
#include "builtins/ResourceFamily.h"

#include "graphics/Font.h"
#include "gpu/Batcher.h"
#include "graphics/TextureTable.h"
#include "render/Sprite.h"
#include "script/StdLib.h"
#include "value/ArgGetters.h"
#include "value/RefArray.h"
#include "vm/AssetKinds.h"
#include "vm/BuiltinRegistrars.h"
#include "vm/RuntimeError.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

#define FONT_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

// Null when argument i names no font, so each caller tests the pointer before reading a field.
CFontQV* FontArg(RValue* args, int argc, int i) { return Font_Get(Arg_GetInt32(args, argc, i)); }

// A null string argument becomes an empty one here. AddSprite and ReplaceSprite build a
// std::string from the result, and building one from a null pointer is undefined behaviour.
const char* Text(RValue* args, int argc, int i) {
    const char* s = Arg_GetString(args, argc, i);
    return s ? s : "";
}

// A frame image of a sprite made at run time drawn as a glyph: a texture made from it when first drawn, made again
// when the sprite's image for that frame is another one.
struct FrameTexture {
    // The image's address, together with the size below, is what a cached texture is matched on.
    // The pointer is only compared, never read through, so it does not have to outlive the image.
    const uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    // Negative means that no texture is held, so the first draw of a frame has nothing to free.
    int texture = -1;
    // BitmapEntry hands out the address of this member. It stays valid while other frames are
    // added, because a std::map does not move its elements, but its contents change when the
    // texture is made again.
    TPageEntry entry{};
};
// Keyed by sprite index and frame number, so two frames of one sprite hold separate textures.
std::map<std::pair<int, int>, FrameTexture> s_frameTextures;

// Returns the cached entry for a run-time frame image, making or remaking its texture on the way.
// Null means that the frame is out of range, its image is not valid, or no texture could be made.
TPageEntry* BitmapEntry(CSprite* s, int sprite, int frame) {
    if (frame < 0 || size_t(frame) >= s->bitmaps.size() || !s->bitmaps[size_t(frame)].IsValid()) return nullptr;
    CBitmap32& image = s->bitmaps[size_t(frame)];
    // The lookup inserts a default element for a frame not seen before. Its texture of -1 fails
    // both tests below, so control goes straight to making one.
    FrameTexture& t = s_frameTextures[{sprite, frame}];
    if (t.texture >= 0 && t.pixels == image.Pixels() && t.width == image.GetWidth() && t.height == image.GetHeight())
        return &t.entry;
    if (t.texture >= 0) {
        // The flush has to come before the free: geometry already batched may still refer to the
        // old texture, and it must be drawn while that texture exists.
        GR_D3D_Flush();
        Texture_Free(t.texture);
    }
    t.pixels = image.Pixels();
    t.width = image.GetWidth();
    t.height = image.GetHeight();
    t.texture = Texture_CreateFromBitmap(&image);
    const int16_t w = int16_t(t.width), h = int16_t(t.height);
    // The entry describes an untrimmed image that fills its texture. A 16 by 24 image gives 0, 0,
    // 16, 24 for the area, no offset, and 16, 24 for both remaining sizes.
    t.entry = {0, 0, w, h, 0, 0, w, h, w, h, int16_t(t.texture)};
    // After a failed creation the negative id stays in the cache, so the next draw of this frame
    // tries again.
    return t.texture >= 0 ? &t.entry : nullptr;
}

// The texture-page entry a sprite frame draws from, null when the frame has none.
TPageEntry* FrameEntry(CSprite* s, int sprite, int frame) {
    if (!s) return nullptr;
    // Images made at run time take precedence over texture-page entries, the same choice SourceOf
    // makes when it counts and measures the frames.
    if (s->HasFrameImages()) return BitmapEntry(s, sprite, frame);
    return s->FrameEntry(frame); // only an entry the texture-page reader read
}

// The columns of a frame image that hold any pixel that is not fully transparent: [left, right).
void OpaqueColumns(const CBitmap32& image, int* left, int* right) {
    const int w = image.GetWidth(), h = image.GetHeight();
    *left = w;
    *right = 0;
    // The bounds start inside out, so the first opaque pixel sets both. With opaque pixels in
    // columns 2 and 5 of an image 8 wide, left ends at 2 and right at 6, one past the last column.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (image.Pixel(x, y) >> 24) {
                *left = std::min(*left, x);
                *right = std::max(*right, x + 1);
            }
    // A fully transparent image still has left at the width and right at 0; it becomes the empty
    // span 0, 0 instead of a negative width.
    if (*right <= *left) *left = *right = 0;
}

// What a font needs of a sprite. Proportional glyphs span the frame's trimmed area (or the opaque columns of a frame
// image made at run time); otherwise the whole width.
FontSpriteSource SourceOf(int index, bool proportional) {
    FontSpriteSource src;
    CSprite* s = Sprite_Get(index);
    const size_t frames = s ? (s->HasFrameImages() ? s->bitmaps.size() : s->frames.size()) : 0;
    // A missing sprite and one without frames both give a default source with empty left and right
    // lists.
    if (frames == 0) return src;
    src.sprite = index;
    src.width = s->width;
    src.height = s->height;
    for (size_t j = 0; j < frames; ++j) {
        // The whole width is the fallback. It also stands for a proportional font when the sprite
        // is of kind 1 or the frame has no page entry.
        int left = 0, right = s->width;
        if (proportional && s->HasFrameImages()) {
            OpaqueColumns(s->bitmaps[j], &left, &right);
        } else if (proportional && s->kind != 1 && s->frames[j]) {
            TPageEntry e;
            // Copied out as bytes instead of being read through the pointer, so nothing is assumed
            // about the alignment of the page data.
            std::memcpy(&e, s->frames[j], sizeof e);
            left = e.xOffset;
            // For a frame trimmed to 10 columns starting at column 3, the span is 3 to 13,
            // exclusive at the right like that of OpaqueColumns.
            right = e.xOffset + e.cropWidth;
        }
        // One pair is pushed for each frame, even an empty one, so the position in the lists is
        // the frame number and their length is the frame count that AddSprite and ReplaceSprite
        // use.
        src.left.push_back(left);
        src.right.push_back(right);
    }
    return src;
}

bool SpriteExists(int sprite) { return Sprite_Exists(sprite); }

// Reached through g_FontSpriteDrawing when a sprite font draws a glyph. The sprite may be gone by
// then: FrameEntry returns null for a null sprite, so its origin is read only when it exists. The
// angle arrives in degrees and is passed on in radians, 90 becoming about 1.571.
void DrawFrame(int sprite, int frame, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha) {
    CSprite* s = Sprite_Get(sprite);
    if (TPageEntry* e = FrameEntry(s, sprite, frame))
        TPE_Draw(e, float(s->originX), float(s->originY), x, y, xs, ys, angle * kDegToRad, colour, alpha);
}

// Draws the full width and height of the sprite with four separate colours. Unlike DrawFrame it
// passes no sprite origin.
void DrawFrameGeneral(int sprite, int frame, float x, float y, float xs, float ys, float angle, uint32_t c1,
                      uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    CSprite* s = Sprite_Get(sprite);
    if (TPageEntry* e = FrameEntry(s, sprite, frame))
        TPE_DrawGeneral(e, 0, 0, float(s->width), float(s->height), x, y, xs, ys, angle * kDegToRad, c1, c2, c3, c4,
                        alpha);
}

FONT_BUILTIN(F_FontName) { RValue_SetString(&result, Font_GetName(Arg_GetInt32(args, argc, 0))); }
FONT_BUILTIN(F_FontExists) { result = RValue_MakeReal(Font_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0); }
FONT_BUILTIN(F_FontGetFontName) {
    CFontQV* f = FontArg(args, argc, 0);
    RValue_SetString(&result, f ? f->faceName.c_str() : "");
}
// A missing font reads as size 0, while the first and last character queries below answer -1,
// since 0 could be a character code.
FONT_BUILTIN(F_FontGetSize) {
    CFontQV* f = FontArg(args, argc, 0);
    result = RValue_MakeReal(f ? f->size : 0);
}
FONT_BUILTIN(F_FontGetBold) {
    CFontQV* f = FontArg(args, argc, 0);
    result = RValue_MakeReal(f && f->bold ? 1 : 0);
}
FONT_BUILTIN(F_FontGetItalic) {
    CFontQV* f = FontArg(args, argc, 0);
    result = RValue_MakeReal(f && f->italic ? 1 : 0);
}
FONT_BUILTIN(F_FontGetFirst) {
    CFontQV* f = FontArg(args, argc, 0);
    result = RValue_MakeReal(f ? f->first : -1);
}
FONT_BUILTIN(F_FontGetLast) {
    CFontQV* f = FontArg(args, argc, 0);
    result = RValue_MakeReal(f ? f->last : -1);
}

FONT_BUILTIN(F_FontAdd) {
    result =
        RValue_MakeReal(Font_Add(Text(args, argc, 0), Arg_GetFloat(args, argc, 1), Arg_GetBool(args, argc, 2),
                                 Arg_GetBool(args, argc, 3), Arg_GetInt32(args, argc, 4), Arg_GetInt32(args, argc, 5)));
}

// font_add_sprite and _ext: the glyph map is the given text, or first, first + 1, ... one per frame.
void AddSprite(RValue& result, int argc, RValue* args, bool ext) {
    const int sprite = Arg_GetInt32(args, argc, 0);
    // Tested before SourceOf, which would turn a missing sprite into an empty source without any
    // error. The result is set as well, for the case where Runtime_Error returns.
    if (!Sprite_Exists(sprite)) {
        Runtime_Error("Trying to create font from non-existing sprite.");
        result = RValue_MakeReal(-1);
        return;
    }
    const FontSpriteSource src = SourceOf(sprite, Arg_GetBool(args, argc, 2));
    // The source has to be built first because its frame count sets the length of the generated
    // map. A first character of 65 and three frames give the map "ABC".
    const std::string map = ext ? std::string(Text(args, argc, 1))
                                : Font_SpriteCharacters(Arg_GetInt32(args, argc, 1), int(src.left.size()));
    result = RValue_MakeReal(Font_AddSpriteExt(src, map.c_str(), Arg_GetInt32(args, argc, 3)));
}
FONT_BUILTIN(F_FontAddSprite) { AddSprite(result, argc, args, false); }
FONT_BUILTIN(F_FontAddSpriteExt) { AddSprite(result, argc, args, true); }

// Takes the same arguments as AddSprite after the font index in front, so every later argument
// sits one place higher.
void ReplaceSprite(RValue& result, int argc, RValue* args, bool ext) {
    const int font = Arg_GetInt32(args, argc, 0), sprite = Arg_GetInt32(args, argc, 1);
    if (!Font_Exists(font)) Runtime_Error("Trying to replace non-existing font.");
    if (!Sprite_Exists(sprite)) {
        Runtime_Error("Trying to replace font from non-existing sprite.");
        result = RValue_MakeReal(0);
        return;
    }
    const FontSpriteSource src = SourceOf(sprite, Arg_GetBool(args, argc, 3));
    const std::string map = ext ? std::string(Text(args, argc, 2))
                                : Font_SpriteCharacters(Arg_GetInt32(args, argc, 2), int(src.left.size()));
    result = RValue_MakeReal(Font_ReplaceSpriteExt(font, src, map.c_str(), Arg_GetInt32(args, argc, 4)) ? 1 : 0);
}
FONT_BUILTIN(F_FontReplaceSprite) { ReplaceSprite(result, argc, args, false); }
FONT_BUILTIN(F_FontReplaceSpriteExt) { ReplaceSprite(result, argc, args, true); }

// Answers 1 when the font was deleted and 0 when there was none to delete.
FONT_BUILTIN(F_FontDelete) {
    const int font = Arg_GetInt32(args, argc, 0);
    if (!Font_Exists(font)) {
        Runtime_Error("Trying to delete non-existing font.");
        result = RValue_MakeReal(0);
        return;
    }
    Font_Delete(font);
    result = RValue_MakeReal(1);
}

// A texture-page entry's handle, or a texture id, as a pointer-kind value; -1 for a missing font.
FONT_BUILTIN(F_FontGetTexture) {
    CFontQV* f = FontArg(args, argc, 0);
    // Widened to intptr_t before the cast, so that -1 keeps its value at pointer width on a 64-bit
    // build.
    result = RValue_MakePtr(reinterpret_cast<void*>(intptr_t(f ? f->GetTexture() : -1)));
}

FONT_BUILTIN(F_FontGetUVs) {
    CFontQV* f = FontArg(args, argc, 0);
    double uv[4] = {0, 0, 0, 0};
    if (f && f->sheet) {
        // Page pixels are scaled to texture coordinates. A sheet at x 64 and 128 wide on a texture
        // of 512 gives 0.125 and 0.375. Without a texture entry the four zeros remain.
        if (TextureEntry* t = Texture_GetEntry(f->sheet->texture)) {
            uv[0] = f->sheet->x * t->texelWidth;
            uv[1] = f->sheet->y * t->texelHeight;
            uv[2] = (f->sheet->x + f->sheet->w) * t->texelWidth;
            uv[3] = (f->sheet->y + f->sheet->h) * t->texelHeight;
        }
    } else if (f) {
        // A font without a sheet entry reports the whole texture, 0, 0, 1, 1. A missing font keeps
        // the zeros.
        uv[2] = uv[3] = 1;
    }
    // The old value is released before the array takes its place in result.
    RValue_Free(&result);
    RValue_CreateArray(&result, 4);
    for (int i = 3; i >= 0; --i) {
        const RValue v = RValue_MakeReal(uv[i]);
        RefArray_SetElement(&result, &v, nullptr, i);
    }
}

// Null tells the asset lookup that the index names no font.
const char* FontName(int index) { return Font_Exists(index) ? Font_GetName(index) : nullptr; }

// Kept apart from the other font built-ins because these two are added in the graphic registration
// phase, through the registrar given to Runner_AddRegistrar below.
void RegisterFontTextures() {
    Function_Add("font_get_texture", F_FontGetTexture, 1, false);
    Function_Add("font_get_uvs", F_FontGetUVs, 2, false);
}

} // namespace

// Each count is one more than the highest argument index its function reads, so it must change
// along with the function. Two script names share F_FontName.
void Resource_RegisterFontFunctions() {
    Function_Add("font_name", F_FontName, 1, false);
    Function_Add("font_exists", F_FontExists, 1, false);
    Function_Add("font_get_name", F_FontName, 1, false);
    Function_Add("font_get_fontname", F_FontGetFontName, 1, false);
    Function_Add("font_get_size", F_FontGetSize, 1, false);
    Function_Add("font_get_bold", F_FontGetBold, 1, false);
    Function_Add("font_get_italic", F_FontGetItalic, 1, false);
    Function_Add("font_get_first", F_FontGetFirst, 1, false);
    Function_Add("font_get_last", F_FontGetLast, 1, false);
    Function_Add("font_add", F_FontAdd, 6, false);
    Function_Add("font_add_sprite", F_FontAddSprite, 4, false);
    Function_Add("font_add_sprite_ext", F_FontAddSpriteExt, 4, false);
    Function_Add("font_replace_sprite", F_FontReplaceSprite, 5, false);
    Function_Add("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5, false);
    Function_Add("font_delete", F_FontDelete, 1, false);
}

// Connects the fonts to the rest of the runtime. The three drawing hooks must be in place before a
// sprite font is drawn, as they are its way to the sprite frames.
void Resource_InstallFonts() {
    g_FontSpriteDrawing.exists = SpriteExists;
    g_FontSpriteDrawing.draw = DrawFrame;
    g_FontSpriteDrawing.drawGeneral = DrawFrameGeneral;
    Asset_SetKindLookup(ASSET_FONT, {Font_FindByName, FontName});
    JS_SetResourceKind(JS_RESOURCE_FONTS, {Font_GetCount, Font_Exists, Font_GetName});
    Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterFontTextures);
}
