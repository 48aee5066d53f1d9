// Function_SpriteDraw.cpp: the sprite drawing built-ins (draw_sprite and its forms, draw_self). Each resolves the
// frame (a negative frame is the calling instance's image index, rounded down), checks the sprite, fills in what its
// short form leaves out (white, scales 1, angle 0, the draw alpha) and hands over to the sprite's draw forms.
#include <cmath>

#include "graphics/DrawState.h"
#include "render/Sprite.h"
#include "render/SpriteDraw.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

// Connects script function names to the drawing methods of CSprite. The handlers share the
// parameter list defined here and read their operands from args by fixed position: argument 0
// picks the sprite and argument 1 the frame, except in draw_self, which takes everything from the
// calling instance. A handler whose sprite is missing or of a refused kind returns without
// drawing. The last function hands over the registrar that adds each handler under its name with
// its argument count.
#define ARGS RValue &, CInstance *self, CInstance *, int argc, RValue *args

constexpr uint32_t kWhite = 0xFFFFFFu;
const char* const kMissing = "Trying to draw non-existing sprite.";

// The frame argument: a negative frame is the calling instance's image index rounded down.
int FrameArg(CInstance* self, const RValue* args, int argc, int index) {
    const int frame = Arg_GetInt32(args, argc, index);
    // Without a calling instance there is no image index to take, so a negative frame is returned
    // unchanged.
    if (frame >= 0 || !self) return frame;
    // floor rounds towards minus infinity where a plain cast would cut towards zero: 2.7 gives 2
    // either way, but -0.5 gives -1 here and not 0.
    const double f = std::floor(double(self->GetImageIndex()));
    // Converting a double outside the int range is undefined, so the size is tested first. An
    // index of 3e9 gives frame 0, and so does NaN, because its comparison is false.
    return std::fabs(f) < 2147483647.0 ? int(f) : 0;
}

// The sprite of argument 0, or null after the missing-sprite report.
CSprite* SpriteArg(const RValue* args, int argc) {
    CSprite* s = Sprite_Get(Arg_GetInt32(args, argc, 0));
    if (!s) Runtime_Error("%s", kMissing);
    return s;
}

// The forms that only draw bitmap frames refuse the other kinds with their own name.
bool BitmapOnly(const CSprite* s, const char* name) {
    if (s->kind == 1)
        Runtime_Error("%s: not supported for vector sprites", name);
    else if (s->kind == 2)
        Runtime_Error("%s: not supported for skeleton based sprites", name);
    // Any kind but 0 is refused; one outside 0 to 2 would be refused without a report.
    return s->kind == 0;
}

float F(const RValue* args, int argc, int i) { return Arg_GetFloat(args, argc, i); }
// The value passes through a signed 32-bit integer, so a script colour of -1 arrives as
// 0xFFFFFFFF.
uint32_t C(const RValue* args, int argc, int i) { return uint32_t(Arg_GetInt32(args, argc, i)); }

void F_DrawSprite(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    if (CSprite* s = SpriteArg(args, argc)) s->DrawSimple(frame, F(args, argc, 2), F(args, argc, 3));
}

void F_DrawSpriteExt(ARGS) {
    // The frame goes on as a real (the sprite rounds it down); a negative one is the instance's.
    double frame = Arg_GetReal(args, argc, 1);
    // The integer read decides only the sign, and the real keeps its fraction: 2.75 goes on as
    // 2.75, while -1 with an image index of 3.6 becomes 3.
    if (Arg_GetInt32(args, argc, 1) < 0) frame = FrameArg(self, args, argc, 1);
    if (CSprite* s = SpriteArg(args, argc))
        s->Draw(float(frame), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6),
                C(args, argc, 7), F(args, argc, 8));
}

void F_DrawSpriteGeneral(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    CSprite* s = SpriteArg(args, argc);
    // The null test must stay first, because BitmapOnly reads the sprite's kind.
    if (!s || !BitmapOnly(s, "draw_sprite_general")) return;
    s->DrawGeneral(frame, F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6),
                   F(args, argc, 7), F(args, argc, 8), F(args, argc, 9), F(args, argc, 10), C(args, argc, 11),
                   C(args, argc, 12), C(args, argc, 13), C(args, argc, 14), F(args, argc, 15));
}

void F_DrawSpritePart(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    CSprite* s = SpriteArg(args, argc);
    if (!s || !BitmapOnly(s, "draw_sprite_part")) return;
    s->DrawPart(frame, F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6),
                F(args, argc, 7), 1, 1, kWhite, Draw_GetAlpha());
}

void F_DrawSpritePartExt(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    CSprite* s = SpriteArg(args, argc);
    if (!s || !BitmapOnly(s, "draw_sprite_part_ext")) return;
    s->DrawPart(frame, F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6),
                F(args, argc, 7), F(args, argc, 8), F(args, argc, 9), C(args, argc, 10), F(args, argc, 11));
}

void F_DrawSpritePos(ARGS) {
    (void)self;
    const int frame = Arg_GetInt32(args, argc, 1); // passed on as it is
    CSprite* s = SpriteArg(args, argc);
    if (!s || !BitmapOnly(s, "draw_sprite_pos")) return;
    // The fixed colour has its top byte set as well, unlike kWhite, and the alpha still comes
    // separately from argument 10.
    s->DrawPos(frame, F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), F(args, argc, 6),
               F(args, argc, 7), F(args, argc, 8), F(args, argc, 9), 0xFFFFFFFFu, F(args, argc, 10));
}

void F_DrawSpriteStretched(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    if (CSprite* s = SpriteArg(args, argc))
        s->DrawStretched(frame, F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5), kWhite,
                         Draw_GetAlpha());
}

void F_DrawSpriteStretchedExt(ARGS) {
    const int frame = FrameArg(self, args, argc, 1);
    if (CSprite* s = SpriteArg(args, argc))
        s->DrawStretched(frame, F(args, argc, 2), F(args, argc, 3), F(args, argc, 4), F(args, argc, 5),
                         C(args, argc, 6), F(args, argc, 7));
}

void DrawTiled(CInstance* self, const RValue* args, int argc, float xs, float ys, uint32_t colour, float alpha) {
    // The room supplies the width and height of the tiled area. This test comes before the sprite
    // lookup, so without a room a missing sprite is not reported either.
    if (!Run_Room) return;
    const int frame = FrameArg(self, args, argc, 1);
    if (CSprite* s = SpriteArg(args, argc))
        s->DrawTiled(frame, F(args, argc, 2), F(args, argc, 3), xs, ys, true, true, 0, 0, float(Run_Room->width),
                     float(Run_Room->height), colour, alpha);
}

void F_DrawSpriteTiled(ARGS) { DrawTiled(self, args, argc, 1, 1, kWhite, Draw_GetAlpha()); }

void F_DrawSpriteTiledExt(ARGS) {
    // DrawTiled makes the same test, but arguments 4 to 7 would already have been converted by
    // then.
    if (!Run_Room) return;
    DrawTiled(self, args, argc, F(args, argc, 4), F(args, argc, 5), C(args, argc, 6), F(args, argc, 7));
}

void F_DrawSelf(ARGS) {
    (void)args, (void)argc;
    if (!self) return;
    CSprite* s = Sprite_Get(self->sprite_index);
    if (!s) {
        Runtime_Error("%s", kMissing);
        return;
    }
    // The instance is current only for the one Draw call. Both early returns lie above this line,
    // so neither leaves it set, and afterwards it is cleared to null, not put back to an earlier
    // value.
    SpriteDraw_SetCurrentInstance(self);
    s->Draw(self->GetImageIndex(), self->x, self->y, self->image_xscale, self->image_yscale, self->image_angle,
            self->image_blend, self->image_alpha);
    SpriteDraw_SetCurrentInstance(nullptr);
}

// Each count is the highest argument index the handler reads plus one: draw_sprite_ext reads 0 to
// 8 and is added with 9. A handler that starts to read a further argument needs its count raised
// here.
void RegisterSpriteDrawing() {
    Function_Add("draw_sprite", F_DrawSprite, 4, false);
    Function_Add("draw_sprite_ext", F_DrawSpriteExt, 9, false);
    Function_Add("draw_sprite_general", F_DrawSpriteGeneral, 16, false);
    Function_Add("draw_sprite_part", F_DrawSpritePart, 8, false);
    Function_Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12, false);
    Function_Add("draw_sprite_pos", F_DrawSpritePos, 11, false);
    Function_Add("draw_sprite_stretched", F_DrawSpriteStretched, 6, false);
    Function_Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8, false);
    Function_Add("draw_sprite_tiled", F_DrawSpriteTiled, 4, false);
    Function_Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8, false);
    Function_Add("draw_self", F_DrawSelf, 0, false);
}

} // namespace

void SpriteDraw_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterSpriteDrawing); }

#undef ARGS
