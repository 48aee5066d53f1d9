// Function_Sprite.cpp: the sprite resource built-ins: queries, origin and bounding box, collision masks, loading
// sprites from image files (or an http(s) address through the async list) and from surfaces, adding and merging
// frames, replacing, duplicating, assigning, saving and deleting them, moving their textures on to or off the
// device, the playback speed and the nine-slice settings. Registrar at the end.
#include <algorithm>
#include <memory>
#include <string>

#include "builtins/ResourceFamily.h"
#include "foundation/AsyncHttp.h"
#include "foundation/Console.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Textures.h"
#include "graphics/Bitmap.h"
#include "graphics/ImageCodec.h"
#include "graphics/Surface.h"
#include "platform/Http.h"
#include "render/Sprite.h"
#include "value/RefArray.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

namespace {

// Carries out the script calls that query, edit, load, save and delete sprites, as free functions
// of one signature that this macro spells out. A call reads its arguments by position, finds the
// sprite by number, refuses sprite kinds it cannot handle, and puts any answer in `result`. Edits
// that reach into pixels first need the frames held in memory, and edits to shape or frames finish
// by marking the sprite's instances. Web loads are split in time: the call starts a request and
// returns at once, and SpriteLoaded fills the sprite when the reply comes. The registrar at the
// end ties the functions to their script names.
#define SPR_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// SpriteLoaded returns this number next to the map it builds, so the two travel together to the
// HTTP layer.
constexpr int kImageLoadEvent = 60;

// Gives null when the number names no sprite, so callers test the pointer before using it. Only
// the argument at `index` is read.
CSprite* SpriteArg(const RValue* args, int argc, int index = 0) { return Sprite_Get(Arg_GetInt32(args, argc, index)); }

SPR_BUILTIN(F_SpriteName) { RValue_SetString(&result, Sprite_GetName(Arg_GetInt32(args, argc, 0))); }
SPR_BUILTIN(F_SpriteExists) { RValue_SetReal(&result, Sprite_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0); }

// The getters: a field of the sprite, -1 when it is missing.
template <int32_t CSprite::*Field>
SPR_BUILTIN(F_SpriteGetField) {
    // The field is a template argument, so one body yields a separate function per field, each
    // with the plain built-in signature that Function_Add takes. A field that really holds -1,
    // such as an origin set to -1, reads the same as a missing sprite.
    const CSprite* s = SpriteArg(args, argc);
    RValue_SetReal(&result, s ? double(s->*Field) : -1.0);
}

// Rebuilds the collision mask from the call's nine arguments: the sprite, a switch, a mode, four
// box numbers, a shape kind and a tolerance. A missing sprite or one without frames is passed over
// silently, while a vector sprite raises an error.
SPR_BUILTIN(F_SpriteCollisionMask) {
    CSprite* s = SpriteArg(args, argc);
    if (!s || s->frameCount < 1) return;
    if (s->kind == 1) {
        Runtime_Error("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // Set ahead of the kind test below, so a skeleton sprite gets this flag too, although it
    // returns before a mask is built.
    s->precise = true;
    if (s->kind != 0) return; // skeleton sprites are left as they are
    const IBox box{Arg_GetInt32(args, argc, 3), Arg_GetInt32(args, argc, 4), Arg_GetInt32(args, argc, 5),
                   Arg_GetInt32(args, argc, 6)};
    // The tolerance moves into the top byte of a 32-bit value: 128 becomes 0x80000000. Casting to
    // unsigned before the shift keeps large values from overflowing a signed int; only the low 8
    // bits survive, so 256 ends up as 0.
    const uint32_t tolerance = uint32_t(Arg_GetInt32(args, argc, 8)) << 24;
    s->SetCollisionMask(Arg_GetInt32(args, argc, 1) > 0, Arg_GetInt32(args, argc, 2), box, Arg_GetInt32(args, argc, 7),
                        tolerance);
    // Comes after the new mask is in place, so that instances marked here pick up the finished
    // shape.
    Sprite_DirtyInstances(s->index);
}

// sprite_set_cache_size, sprite_set_cache_size_ext and sprite_get_tpe have no effect here.
SPR_BUILTIN(F_SpriteNoEffect) { RValue_SetReal(&result, 0); }

SPR_BUILTIN(F_SpriteSetOffset) {
    CSprite* s = SpriteArg(args, argc);
    if (!s) return;
    s->originX = Arg_GetInt32(args, argc, 1);
    s->originY = Arg_GetInt32(args, argc, 2);
    // The cull radius follows from the origin, so it is worked out only when both coordinates are
    // stored.
    s->ComputeCullRadius();
    Sprite_DirtyInstances(s->index);
}

SPR_BUILTIN(F_SpriteSetBBoxMode) {
    CSprite* s = SpriteArg(args, argc);
    if (!s) return;
    const int mode = Arg_GetInt32(args, argc, 1);
    // Modes outside 0 to 2 are ignored, and setting the current mode again skips the
    // recomputation. A change to mode 2 keeps the box as it stands, ready for sprite_set_bbox to
    // overwrite; a change to 0 or 1 derives it again from the pixels when they are in memory.
    if (mode >= 0 && mode <= 2 && mode != s->bboxMode) {
        s->bboxMode = mode;
        // A sprite drawing from the game file's pages keeps its box (its pixels are on the device, not here).
        if (mode != 2 && s->HasFrameImages()) s->ComputeBoundingBox(mode, 0);
    }
    Sprite_DirtyInstances(s->index);
}

SPR_BUILTIN(F_SpriteSetBBox) {
    CSprite* s = SpriteArg(args, argc);
    if (!s) return;
    // The four numbers are taken only in mode 2, so a script has to call sprite_set_bbox_mode(spr,
    // 2) first. In the other modes the box stays as computed and the arguments are dropped without
    // a message. The order is left, top, right, bottom.
    if (s->bboxMode == 2) {
        s->bboxLeft = Arg_GetInt32(args, argc, 1);
        s->bboxTop = Arg_GetInt32(args, argc, 2);
        s->bboxRight = Arg_GetInt32(args, argc, 3);
        s->bboxBottom = Arg_GetInt32(args, argc, 4);
    }
    Sprite_DirtyInstances(s->index);
}

SPR_BUILTIN(F_SpriteSetAlphaFromSprite) {
    CSprite* d = SpriteArg(args, argc, 0);
    CSprite* src = SpriteArg(args, argc, 1);
    // A missing sprite on either side ends the call silently, unlike sprite_assign and
    // sprite_merge, which raise an error for it.
    if (!d || !src) return;
    if (d->kind == 1 || src->kind == 1) {
        Runtime_Error(d->kind == 1 ? "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to "
                                     "change is a vector sprite"
                                   : "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to "
                                     "derive transparency from is a vector sprite");
        return;
    }
    if (src->frameCount < 1) return;
    // Both sprites need their pixels in memory, because the brightness is read from one and the
    // alpha written to the other. When both lack them, the message names the destination.
    if (!d->HasFrameImages() || !src->HasFrameImages()) {
        Runtime_Error(!d->HasFrameImages()
                          ? "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"
                          : "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // Source frames repeat when the destination has more of them: with 5 destination and 2 source
    // frames the source index runs 0, 1, 0, 1, 0. The modulo needs a source list that is not
    // empty, so the checks above have to stay ahead of this loop.
    for (size_t i = 0; i < d->bitmaps.size(); ++i)
        d->bitmaps[i].AlphaFromBrightness(src->bitmaps[i % src->bitmaps.size()]);
    // The loop changed only the bitmaps in memory. The textures are made again once, after the
    // last frame, so that drawing shows the new alpha.
    d->CreateFrameTextures();
}

// ---- loading from files and addresses ----------------------------------------------------------------------------

struct SpriteLoadRequest {
    // Holds copies of the call's numbers, since the script's arguments are not available when the
    // reply arrives. The sprite is kept as an index rather than a pointer, because it can be
    // deleted while the request is under way.
    int32_t index, count, xorig, yorig, flags; // flags: 1 precise, 2 remove background, 4 smooth, 8 preload
};

// Handles a finished request, failed or not: it decodes the body into the waiting sprite when it
// can, then describes the outcome in a map whose id goes out through `mapId`. The map is built on
// failure as well, so a script hears about every request that reaches this point.
int SpriteLoaded(HTTP_REQ_CONTEXT* base, void* userData, int32_t* mapId) {
    auto* node = static_cast<HttpRequestNode*>(base);
    const auto* req = static_cast<const SpriteLoadRequest*>(userData);
    // Means that the transfer worked and brought some bytes, whatever the HTTP status. A 404 reply
    // with an error page therefore reports status 0 and http_status 404, and its body is not
    // decoded, because decoding also asks for status 200.
    const bool arrived = !node->failed && !node->data.empty();
    const int32_t index = req ? req->index : -1;
    if (req && arrived && node->httpStatus == 200) {
        // Looked up afresh, because the sprite may have been deleted since the request began. In
        // that case nothing is decoded, yet the map still carries the old index as its id.
        if (CSprite* s = Sprite_Get(index)) {
            if (s->LoadFromFileData(node->data, req->count, req->flags & 1, req->flags & 2, req->flags & 4, req->xorig,
                                    req->yorig))
                Sprite_DirtyInstances(index);
            else
                DebugConsole->Output("Failed to decode data in Sprite_Add %s\n", node->url ? node->url : "");
        }
    }
    // An entry carries either text or a number, with a null text marking the number. The count
    // passed to DS_MapCreateFromPairs has to match the entries listed here. A body that arrives
    // but cannot be decoded still gives status 0; only the console tells of it.
    const DSMapPair pairs[] = {{"filename", 0.0, node->url ? node->url : ""},
                               {"id", double(index), nullptr},
                               {"http_status", double(node->httpStatus), nullptr},
                               {"status", arrived ? 0.0 : -1.0, nullptr}};
    *mapId = DS_MapCreateFromPairs(pairs, 4);
    return kImageLoadEvent;
}

// Releases what StartUrlLoad allocated. The cast must name the same type as that `new`, since
// deleting through a void pointer is undefined. Clearing the pointer means a second call would
// delete nothing.
void FreeRequest(HTTP_REQ_CONTEXT* node) {
    delete static_cast<SpriteLoadRequest*>(node->userData);
    node->userData = nullptr;
}

// Starts the download for both sprite_add and sprite_replace and returns without waiting for it.
// The index must already belong to a sprite, as SpriteLoaded only fills an existing one.
void StartUrlLoad(const char* url, int index, int count, bool precise, bool removeBackground, bool smooth, bool preload,
                  int xorig, int yorig) {
    // The switches are packed as bits that SpriteLoaded tests one by one: precise plus smooth
    // gives 1 | 4 = 5. The request owns this block from LoadSave_HttpGet on, and FreeRequest gives
    // it back.
    auto* req =
        new SpriteLoadRequest{index, count, xorig, yorig,
                              (precise ? 1 : 0) | (removeBackground ? 2 : 0) | (smooth ? 4 : 0) | (preload ? 8 : 0)};
    Http_EnableErrorLogging();
    LoadSave_HttpGet(url, 0, SpriteLoaded, FreeRequest, req);
}

SPR_BUILTIN(F_SpriteAdd) {
    // Set before any check, so that each early return below reports failure without further work.
    RValue_SetReal(&result, -1);
    // Six arguments: (fname, imgnumb, removeback, smooth, xorig, yorig); eight: the precise and preload switches
    // too. Any other count is refused rather than reading arguments the call did not pass.
    if (argc != 6 && argc != 8) return;
    // The longer form inserts precise at position 2 and preload at position 5. That moves
    // removeback and smooth from 2 and 3 to 3 and 4, and the origin from 4 and 5 to 6 and 7. In
    // the short form both extra switches are off.
    const bool six = argc == 6;
    const std::string name = Arg_GetString(args, argc, 0);
    const int count = Arg_GetInt32(args, argc, 1);
    const bool precise = six ? false : Arg_GetInt32(args, argc, 2) > 0;
    const bool removeBackground = Arg_GetInt32(args, argc, six ? 2 : 3) > 0;
    const bool smooth = Arg_GetInt32(args, argc, six ? 3 : 4) > 0;
    const bool preload = six ? false : Arg_GetInt32(args, argc, 5) > 0;
    const int xorig = Arg_GetInt32(args, argc, six ? 4 : 6), yorig = Arg_GetInt32(args, argc, six ? 5 : 7);
    // Refused before a sprite is appended, so an empty name uses up no index.
    if (name.empty()) return;
    if (PlatformHttp_IsHttpUrl(name.c_str())) {
        // The script gets a valid index at once, but the sprite behind it has no frames until the
        // reply is decoded. The same index comes back as "id" in the event's map, which lets a
        // script match the reply to its call.
        const int index = Sprite_AppendEmpty();
        StartUrlLoad(name.c_str(), index, count, precise, removeBackground, smooth, preload, xorig, yorig);
        RValue_SetReal(&result, index);
        return;
    }
    RValue_SetReal(&result, Sprite_AddFromFile(name.c_str(), count, precise, removeBackground, smooth, xorig, yorig));
}

// ---- sprites from surfaces ---------------------------------------------------------------------------------------

// A grabbed surface block as a frame: its own alpha kept, or made opaque with the bottom-left colour removed.
CBitmap32 FrameFromGrab(TBitmap* grabbed, bool keepAlpha, bool removeBackground, bool smooth) {
    // With the alpha kept, `removeBackground` and `smooth` have no effect on the frame; they count
    // only on the opaque path.
    return keepAlpha ? CBitmap32::FromBitmapMasked(grabbed, false, false)
                     : CBitmap32::FromBitmap(grabbed, removeBackground, smooth);
}

// Reads five arguments in a row, starting at `first`: surface, x, y, width and height.
// sprite_create_from_surface starts at 0, sprite_add_from_surface at 1 because the sprite number
// comes first. The unique_ptr takes over the grabbed bitmap, so callers can return early without
// freeing it; null means that the grab failed.
std::unique_ptr<TBitmap> GrabSurface(const RValue* args, int argc, int first) {
    return std::unique_ptr<TBitmap>(Surface_GrabRegion(
        Arg_GetInt32(args, argc, first), Arg_GetInt32(args, argc, first + 1), Arg_GetInt32(args, argc, first + 2),
        Arg_GetInt32(args, argc, first + 3), Arg_GetInt32(args, argc, first + 4)));
}

// (id, x, y, w, h, removeback, smooth, xorig, yorig), or with 11 arguments (id, x, y, w, h, precise, removeback,
// smooth, preload, xorig, yorig), which keeps the grabbed alpha. Other counts are refused (-1, nothing appended)
// rather than reading arguments the call did not pass.
SPR_BUILTIN(F_SpriteCreateFromSurface) {
    RValue_SetReal(&result, -1);
    if (argc != 9 && argc != 11) return;
    const bool nine = argc == 9;
    const int index = Sprite_AppendEmpty();
    // The index is reported before the grab is tried, so a failed grab still hands the script the
    // number of an empty sprite rather than -1.
    RValue_SetReal(&result, index);
    const auto grabbed = GrabSurface(args, argc, 0);
    if (!grabbed) return; // the new sprite stays empty
    // The nine-argument form counts as precise, whereas the short form of sprite_add does not. In
    // the eleven-argument form precise sits at 5 and preload at 8, which shifts removeback and
    // smooth by one and the origin by two.
    const bool precise = nine ? true : Arg_GetInt32(args, argc, 5) > 0;
    const bool removeBackground = Arg_GetInt32(args, argc, nine ? 5 : 6) > 0;
    const bool smooth = Arg_GetInt32(args, argc, nine ? 6 : 7) > 0;
    const bool preload = nine ? false : Arg_GetInt32(args, argc, 8) > 0;
    const int xorig = Arg_GetInt32(args, argc, nine ? 7 : 9), yorig = Arg_GetInt32(args, argc, nine ? 8 : 10);
    // The opaque path is taken in one case only: nine arguments with removeback on. With eleven
    // arguments the grabbed alpha stays whatever removeback says, though the switch is still
    // handed on to SetFromBitmap.
    const bool keepAlpha = !nine || !removeBackground;
    Sprite_Get(index)->SetFromBitmap(FrameFromGrab(grabbed.get(), keepAlpha, removeBackground, smooth), precise,
                                     removeBackground, smooth, preload, xorig, yorig);
}

// (ind, id, x, y, w, h, removeback, smooth): the block becomes one more frame.
SPR_BUILTIN(F_SpriteAddFromSurface) {
    if (argc < 8) return;
    CSprite* s = SpriteArg(args, argc);
    if (!s) return;
    if (s->kind == 1) {
        Runtime_Error("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // The new frame joins the bitmaps held in memory, so a sprite without them is refused before
    // the surface is read.
    if (!s->HasFrameImages()) {
        Runtime_Error("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    const auto grabbed = GrabSurface(args, argc, 1);
    if (!grabbed) return;
    const bool removeBackground = Arg_GetInt32(args, argc, 6) > 0;
    // Follows the nine-argument rule of sprite_create_from_surface: the alpha is kept unless the
    // background is to be removed.
    s->AddFrame(FrameFromGrab(grabbed.get(), !removeBackground, removeBackground, Arg_GetInt32(args, argc, 7) > 0));
    Sprite_DirtyInstances(s->index);
}

SPR_BUILTIN(F_SpriteReplace) {
    // The answer has three values: -1 when the argument count or the sprite number is refused, 1
    // when a file replaced the sprite, and 0 when the file could not be used or a download has
    // only been started.
    RValue_SetReal(&result, -1);
    if (argc != 7 && argc != 9) return;
    const int index = Arg_GetInt32(args, argc, 0);
    if (!Sprite_Exists(index)) return;
    const bool seven = argc == 7;
    const std::string name = Arg_GetString(args, argc, 1);
    const int count = Arg_GetInt32(args, argc, 2);
    // In the short form precise and preload are both on, the opposite of the short form of
    // sprite_add. The longer form places precise at 3 and preload at 6, moving the arguments
    // around them as there.
    const bool precise = seven ? true : Arg_GetInt32(args, argc, 3) > 0;
    const bool removeBackground = Arg_GetInt32(args, argc, seven ? 3 : 4) > 0;
    const bool smooth = Arg_GetInt32(args, argc, seven ? 4 : 5) > 0;
    const bool preload = seven ? true : Arg_GetInt32(args, argc, 6) > 0;
    const int xorig = Arg_GetInt32(args, argc, seven ? 5 : 7), yorig = Arg_GetInt32(args, argc, seven ? 6 : 8);
    if (PlatformHttp_IsHttpUrl(name.c_str())) {
        // The sprite keeps its present contents while the download runs; SpriteLoaded loads the
        // new data into the same index.
        StartUrlLoad(name.c_str(), index, count, precise, removeBackground, smooth, preload, xorig, yorig);
        RValue_SetReal(&result, 0);
        return;
    }
    RValue_SetReal(
        &result,
        Sprite_ReplaceFromFile(index, name.c_str(), count, precise, removeBackground, smooth, xorig, yorig) ? 1 : 0);
}

// Failure is -1 here, not 0, so a script that tests the answer as a truth value has to compare it
// with 1.
SPR_BUILTIN(F_SpriteDelete) { RValue_SetReal(&result, Sprite_Delete(Arg_GetInt32(args, argc, 0)) ? 1 : -1); }

// Answers the index of the copy, or -1 for a missing sprite. Vector and skeleton sprites raise an
// error instead, and `result` is then left as it came in.
SPR_BUILTIN(F_SpriteDuplicate) {
    const CSprite* s = SpriteArg(args, argc);
    if (!s) {
        RValue_SetReal(&result, -1);
        return;
    }
    if (s->kind == 1) {
        Runtime_Error("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->kind == 2) {
        Runtime_Error("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    RValue_SetReal(&result, Sprite_Duplicate(s->index));
}

// The refusal of a copy between two sprites when either is not a bitmap sprite, in the order the checks are made
// (vector before skeleton, destination before source); empty when both are bitmap sprites.
std::string KindRefusal(const char* who, const CSprite* d, const CSprite* s) {
    // The outer loop runs over the kinds, so a vector sprite is named before a skeleton one even
    // when it is the source: a skeleton destination with a vector source reports the source. If
    // both pointers are the same sprite, it is called the destination.
    for (int kind : {1, 2})
        for (const CSprite* sprite : {d, s})
            if (sprite->kind == kind)
                return std::string(who) +
                       (kind == 1 ? ": not supported for vector sprites - "
                                  : ": not supported for skeleton based sprites - ") +
                       (sprite == d ? "destination" : "source") + " sprite is a " +
                       (kind == 1 ? "vector sprite" : "skeleton sprite");
    return "";
}

SPR_BUILTIN(F_SpriteAssign) {
    CSprite* d = SpriteArg(args, argc, 0);
    const CSprite* s = SpriteArg(args, argc, 1);
    if (!d || !s) {
        Runtime_Error("Cannot assign to or from non-existing sprite");
        return;
    }
    const std::string refusal = KindRefusal("sprite_assign", d, s);
    if (!refusal.empty()) {
        // The text goes in as an argument, not as the format, so a percent sign in it would be
        // printed and not interpreted.
        Runtime_Error("%s", refusal.c_str());
        return;
    }
    // Assigning a sprite to itself skips the copy, which would otherwise overwrite the data it is
    // reading. The instances are marked in either case.
    if (d != s) d->CopyFrom(*s);
    Sprite_DirtyInstances(d->index);
}

SPR_BUILTIN(F_SpriteMerge) {
    CSprite* d = SpriteArg(args, argc, 0);
    const CSprite* s = SpriteArg(args, argc, 1);
    if (!d || !s) {
        Runtime_Error("Cannot merge to or from non-existing sprite");
        return;
    }
    std::string refusal = KindRefusal("sprite_merge", d, s);
    // The pixel check runs only when both sprites passed the kind check, so the message about the
    // kind wins. If neither sprite has pixels in memory, the destination is named.
    if (refusal.empty() && (!d->HasFrameImages() || !s->HasFrameImages()))
        refusal = std::string("sprite_merge() requires the ") + (!d->HasFrameImages() ? "destination" : "source") +
                  " sprite to have been duplicated";
    if (!refusal.empty()) {
        Runtime_Error("%s", refusal.c_str());
        return;
    }
    d->MergeFrom(*s);
    Sprite_DirtyInstances(d->index);
}

// ---- saving frames as PNG files of the save area -------------------------------------------------------------------

SPR_BUILTIN(F_SpriteSave) {
    const CSprite* s = SpriteArg(args, argc);
    if (!s) return;
    if (s->kind == 1) {
        Runtime_Error("sprite_save: not supported for vector sprites");
        return;
    }
    const int frame = Arg_GetInt32(args, argc, 1);
    // A negative frame has to be ruled out before the cast to size_t, which would turn it into a
    // huge index. Frames do not wrap round: frame 3 of a three-frame sprite is refused. Skeleton
    // sprites end up at the same console line.
    if (s->kind != 0 || frame < 0 || size_t(frame) >= s->bitmaps.size() || !s->bitmaps[size_t(frame)].IsValid()) {
        DebugConsole->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    write_png_file(s->bitmaps[size_t(frame)], Arg_GetString(args, argc, 2));
}

// Every frame side by side on opaque black, as one image.
SPR_BUILTIN(F_SpriteSaveStrip) {
    const CSprite* s = SpriteArg(args, argc);
    const RValue* name = Arg_Value(args, argc, 1);
    // The file name must really be a string; a number is not converted, and the call ends without
    // a message.
    if (!s || !name || RValue_Kind(name) != VALUE_STRING) return;
    if (s->kind == 1) {
        Runtime_Error("sprite_save_strip: not supported for vector sprites");
        return;
    }
    if (s->frameCount < 1 || s->kind != 0) return;
    // Multiplied in 64 bits, because the product can pass the 32-bit limit: 40000 frames of width
    // 60000 make 2400000000, above 2147483647, and the call stops before it allocates anything.
    const int64_t stripWidth = int64_t(s->frameCount) * s->width;
    if (stripWidth > 0x7fffffff) return;
    CBitmap32 strip = CBitmap32::CreateFilled(int32_t(stripWidth), s->height, 0);
    uint32_t* out = strip.Pixels();
    if (!out) return;
    for (int f = 0; f < s->frameCount; ++f) {
        // The frame count can exceed the number of bitmaps in memory, so the index is checked
        // first. One missing frame abandons the whole strip, and no file is written.
        const CBitmap32* frame = size_t(f) < s->bitmaps.size() ? &s->bitmaps[size_t(f)] : nullptr;
        if (!frame || !frame->Pixels()) {
            DebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        // A frame larger than the sprite is cut to its cell, so it cannot spill into the
        // neighbouring one; a smaller frame leaves the fill showing. With 4 frames of width 32 the
        // strip is 128 wide, and row 1 of frame 2 starts at 128 + 64 = 192. Source rows step by
        // the frame's own width.
        const int w = std::min(frame->GetWidth(), s->width), h = std::min(frame->GetHeight(), s->height);
        for (int y = 0; y < h; ++y)
            std::copy_n(frame->Pixels() + size_t(y) * frame->GetWidth(), w,
                        out + size_t(y) * size_t(stripWidth) + size_t(f) * s->width);
    }
    write_png_file(strip, RValue_StringText(name));
}

// ---- texture residency --------------------------------------------------------------------------------------------

enum class WalkStep { Next, Stop };

// Prefetches or flushes the textures of one sprite; the console lines start with the built-in's name. A missing
// sprite lets a walk go on; a vector or skeleton sprite (whose skeleton is not loaded here) ends it.
WalkStep Residency(int index, bool flush, const char* who, bool* handled) {
    *handled = false;
    const CSprite* s = Sprite_Get(index);
    if (!s) {
        DebugConsole->Output("%s: Sprite id %d not found\n", who, index);
        return WalkStep::Next;
    }
    if (s->kind == 1) {
        DebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", who, index);
        return WalkStep::Stop;
    }
    if (s->kind == 2) {
        DebugConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", who, index);
        return WalkStep::Stop;
    }
    // Without a device there is nothing to move, but the sprite still counts as handled and the
    // built-in reports success.
    if (GR_D3D_DeviceExists())
        for (D3DTexture* t : s->FrameTextures()) {
            if (flush)
                GR_D3D_FlushTexture(t);
            else
                GR_D3D_PrefetchTexture(t);
        }
    *handled = true;
    return WalkStep::Next;
}

// Sends off drawing that is still queued, since it may refer to textures that are about to be
// flushed. Only the flushing variants call it, before they touch a texture.
void SubmitBatch() {
    if (GR_D3D_DeviceExists()) GR_D3D_Flush();
}

template <bool Flush>
SPR_BUILTIN(F_SpriteResidency) {
    RValue_SetReal(&result, -1);
    const int index = Arg_GetInt32(args, argc, 0);
    if (Flush) SubmitBatch();
    bool handled = false;
    Residency(index, Flush, Flush ? "sprite_flush" : "sprite_prefetch", &handled);
    // A missing sprite answers 0, just like a handled one; -1 is left for a sprite that exists but
    // is a vector or skeleton sprite.
    if (handled || !Sprite_Exists(index)) RValue_SetReal(&result, 0);
}

// Works through an array of sprite numbers in order. For a bitmap sprite, a missing number, a
// vector sprite and another bitmap sprite, the first is processed, the second only logged, and the
// third ends the walk with -1, so the fourth is not reached. What was done before the stop is not
// undone.
template <bool Flush>
SPR_BUILTIN(F_SpriteResidencyMulti) {
    RValue_SetReal(&result, -1);
    const char* who = Flush ? "sprite_flush_multi" : "sprite_prefetch_multi";
    const RValue* list = Arg_Value(args, argc, 0);
    if (!list || RValue_Kind(list) != VALUE_ARRAY) {
        DebugConsole->Output("%s: parameter should be array of sprite indices\n", who);
        return;
    }
    const RefDynamicArrayOfRValue* a = list->pArray;
    if (!a || !a->m_elements) {
        DebugConsole->Output("%s: array parameter invalid\n", who);
        return;
    }
    // Once is enough for the whole array, because the walk itself queues no drawing.
    if (Flush) SubmitBatch();
    bool handled = false;
    // The array may not change during the walk: nothing here runs script code.
    for (int32_t i = 0; i < a->m_length; ++i)
        if (Residency(RValue_ToInt32(&a->m_elements[i]), Flush, who, &handled) == WalkStep::Stop) return;
    RValue_SetReal(&result, 0);
}

// ---- playback speed (newer runtime mode) --------------------------------------------------------------------------

// The sprite at the first argument, or null with the console line of the speed and nine-slice built-ins.
CSprite* SpriteOrReport(const RValue* args, int argc) {
    // The number is kept in a variable of its own so that the console line can show it when the
    // lookup fails.
    const int index = Arg_GetInt32(args, argc, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) DebugConsole->Output("Sprite id %d not found\n", index);
    return s;
}

SPR_BUILTIN(F_SpriteSetSpeed) {
    if (CSprite* s = SpriteOrReport(args, argc)) {
        // Speed and type are stored as a pair, exactly as the script gave them; the type tells how
        // the speed is to be read.
        s->playbackSpeed = Arg_GetFloat(args, argc, 1);
        s->speedType = Arg_GetInt32(args, argc, 2);
    }
}

SPR_BUILTIN(F_SpriteGetSpeedType) {
    RValue_SetReal(&result, -1);
    if (const CSprite* s = SpriteOrReport(args, argc)) RValue_SetReal(&result, s->speedType);
}

SPR_BUILTIN(F_SpriteGetSpeed) {
    // Stays in place when the sprite is missing, so -1 can mean either that or a stored speed of
    // -1; the console line tells them apart.
    RValue_SetReal(&result, -1);
    if (const CSprite* s = SpriteOrReport(args, argc)) RValue_SetReal(&result, s->playbackSpeed);
}

// ---- nine-slice settings -----------------------------------------------------------------------------------------

SPR_BUILTIN(F_SpriteGetNineSlice) {
    RValue_SetReal(&result, -1);
    if (argc != 1) {
        Runtime_Error("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    CSprite* s = SpriteOrReport(args, argc);
    if (!s) return;
    // The first query gives the sprite a settings object if it had none, so the script receives
    // the very object the sprite holds and not a null. Reading thus changes the sprite:
    // `nineSlice` is set from then on.
    if (!s->nineSlice) s->SetNineSlice(new CNineSliceData());
    RValue_Free(&result);
    result = RValue_MakeObject(s->nineSlice);
}

// Lets the caller convert a value to an integer only when it is numeric, so a string or an array
// falls through to the console message.
bool IsNumber(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

SPR_BUILTIN(F_SpriteSetNineSlice) {
    RValue_SetReal(&result, -1);
    if (argc != 2) {
        Runtime_Error("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    CSprite* s = SpriteOrReport(args, argc);
    if (!s) return;
    // Read directly from the array rather than through a getter, which the exact argument count
    // checked above makes valid.
    const RValue* v = &args[1];
    // The tests must stay in this order: `pObj` has meaning only for an object value, and the
    // object's own kind has to be confirmed before the static_cast, which checks nothing itself.
    if (RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_NINESLICE) {
        s->SetNineSlice(static_cast<CNineSliceData*>(v->pObj));
    } else if (IsNumber(v) && RValue_ToInt32(v) == -1) {
        // The number -1 takes the settings away from the sprite; a later sprite_get_nineslice then
        // creates a fresh object.
        s->SetNineSlice(nullptr);
    } else {
        DebugConsole->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice "
                             "object\n");
    }
}

// The new object belongs to no sprite until a script passes it to sprite_set_nineslice.
SPR_BUILTIN(F_SpriteNineSliceCreate) {
    RValue_Free(&result);
    result = RValue_MakeObject(new CNineSliceData());
}

} // namespace

// The number beside a name is the argument count it is registered with. sprite_add,
// sprite_create_from_surface and sprite_replace list their short form and sort out the longer one
// by testing `argc` themselves, so a change to either form has to be made in both places.
void Resource_RegisterSpriteFunctions() {
    Function_Add("sprite_name", F_SpriteName, 1, false);
    Function_Add("sprite_exists", F_SpriteExists, 1, false);
    Function_Add("sprite_get_name", F_SpriteName, 1, false);
    Function_Add("sprite_get_number", F_SpriteGetField<&CSprite::frameCount>, 1, false);
    Function_Add("sprite_get_width", F_SpriteGetField<&CSprite::width>, 1, false);
    Function_Add("sprite_get_height", F_SpriteGetField<&CSprite::height>, 1, false);
    Function_Add("sprite_get_xoffset", F_SpriteGetField<&CSprite::originX>, 1, false);
    Function_Add("sprite_get_yoffset", F_SpriteGetField<&CSprite::originY>, 1, false);
    Function_Add("sprite_get_bbox_mode", F_SpriteGetField<&CSprite::bboxMode>, 1, false);
    Function_Add("sprite_get_bbox_left", F_SpriteGetField<&CSprite::bboxLeft>, 1, false);
    Function_Add("sprite_get_bbox_right", F_SpriteGetField<&CSprite::bboxRight>, 1, false);
    Function_Add("sprite_get_bbox_top", F_SpriteGetField<&CSprite::bboxTop>, 1, false);
    Function_Add("sprite_get_bbox_bottom", F_SpriteGetField<&CSprite::bboxBottom>, 1, false);
    Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9, false);
    Function_Add("sprite_set_cache_size", F_SpriteNoEffect, 2, false);
    Function_Add("sprite_set_cache_size_ext", F_SpriteNoEffect, 3, false);
    Function_Add("sprite_get_tpe", F_SpriteNoEffect, 2, false);
    Function_Add("sprite_set_offset", F_SpriteSetOffset, 3, false);
    Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2, false);
    Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5, false);
    Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2, false);
    Function_Add("sprite_add", F_SpriteAdd, 6, false);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9, false);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8, false);
    Function_Add("sprite_replace", F_SpriteReplace, 7, false);
    Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2, false);
    Function_Add("sprite_delete", F_SpriteDelete, 1, false);
    Function_Add("sprite_duplicate", F_SpriteDuplicate, 1, false);
    Function_Add("sprite_assign", F_SpriteAssign, 2, false);
    Function_Add("sprite_merge", F_SpriteMerge, 2, false);
    Function_Add("sprite_save", F_SpriteSave, 3, false);
    Function_Add("sprite_prefetch", F_SpriteResidency<false>, 1, false);
    Function_Add("sprite_prefetch_multi", F_SpriteResidencyMulti<false>, 1, false);
    Function_Add("sprite_flush", F_SpriteResidency<true>, 1, false);
    Function_Add("sprite_flush_multi", F_SpriteResidencyMulti<true>, 1, false);
    // The mode is read once, at registration, so it has to be settled before this function runs;
    // changing it afterwards neither adds nor removes the speed built-ins.
    if (g_NewerRuntimeMode) {
        Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3, false);
        Function_Add("sprite_get_speed_type", F_SpriteGetSpeedType, 1, false);
        Function_Add("sprite_get_speed", F_SpriteGetSpeed, 1, false);
    }
    Function_Add("sprite_get_nineslice", F_SpriteGetNineSlice, 1, false);
    Function_Add("sprite_set_nineslice", F_SpriteSetNineSlice, 2, false);
    Function_Add("sprite_nineslice_create", F_SpriteNineSliceCreate, 0, false);
}
