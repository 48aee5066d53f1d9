// Function_Draw.cpp: the drawing built-ins over the draw state, the 2D shapes and the primitive builder, and the
// texture built-ins over the texture table (sizes, UVs, residency).
#include "graphics/DrawState.h"

#include "foundation/DebugMessages.h"
#include "gpu/Textures.h"
#include "graphics/GraphicsCore.h"
#include "graphics/ScriptValues.h"
#include "graphics/TextureTable.h"
#include "value/ArgGetters.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <cfenv>
#include <cmath>

namespace {

// Turns script calls into drawing and texture work: the routines unpack their arguments by
// position, forward them to the draw state, the shape and primitive routines, the texture table or
// the device layer, and set a result only when there is a value to hand back. They keep no state
// themselves, so a colour, an alpha or an open primitive lasts between script calls behind the
// functions called here. A primitive spans several calls: begin, then the vertices, then end.
// Three registrars bind the script names to the routines, and the installer at the bottom hands
// each registrar to its own registration phase.
#define ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args
// Marks a routine that leaves the result exactly as its caller set it up; the cast only silences
// the unused-parameter warning.
#define UNUSED_RESULT (void)result

// The three short readers below take a zero-based argument index and leave conversion to the
// shared getters, so every shape routine converts its coordinates, colours and flags in the same
// way.
float F(RValue* args, int argc, int i) { return Arg_GetFloat(args, argc, i); }
uint32_t C(RValue* args, int argc, int i) { return Arg_GetUint32(args, argc, i); }
bool B(RValue* args, int argc, int i) { return Arg_GetBool(args, argc, i); }
// Outline flags that the built-ins read as "a number above 0".
bool Above0(RValue* args, int argc, int i) { return Arg_GetReal(args, argc, i) > 0.5; }

// The colour halfway between two colours, each channel rounded to the nearest integer, halves to even.
uint32_t Halfway(uint32_t a, uint32_t b) {
    // The rounding mode belongs to the thread's floating-point environment and nearbyint obeys it.
    // It is therefore set to nearest for the loop and put back afterwards; without the restore,
    // later arithmetic on this thread would round differently.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // Only the three low bytes are averaged, so the top byte of the result is 0. For 0x0000FF and
    // 0x00FF00 the two lower channels are both 127.5, which goes to the even 128, giving 0x008080;
    // channels 0 and 1 average 0.5 and give 0.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= uint32_t(std::nearbyint((double((a >> shift) & 0xFF) + double((b >> shift) & 0xFF)) * 0.5)) << shift;
    std::fesetround(saved);
    return out;
}

void F_SetColour(ARGS) {
    UNUSED_RESULT;
    Draw_SetColour(C(args, argc, 0));
}
void F_GetColour(ARGS) {
    // The mask limits what a script sees to the low 24 bits: a stored 0xFF0000FF reads back as
    // 255.
    result = RValue_MakeReal(Draw_GetColour() & 0xFFFFFFu);
    (void)args, (void)argc;
}
void F_SetAlpha(ARGS) {
    UNUSED_RESULT;
    Draw_SetAlpha(Arg_GetReal(args, argc, 0));
}
void F_GetAlpha(ARGS) {
    result = RValue_MakeReal(Draw_GetAlpha());
    (void)args, (void)argc;
}
void F_SetCirclePrecision(ARGS) {
    UNUSED_RESULT;
    Draw_SetCirclePrecision(Arg_GetInt32(args, argc, 0));
}
void F_GetCirclePrecision(ARGS) {
    result = RValue_MakeReal(Draw_GetCirclePrecision());
    (void)args, (void)argc;
}
void F_CornerId(ARGS) {
    UNUSED_RESULT;
    // This switch is a global written directly, with no Draw_ call in between, so the new value
    // stands as soon as the routine returns.
    g_CornerIdsEnabled = B(args, argc, 0);
}

void F_Point(ARGS) {
    UNUSED_RESULT;
    Draw_Point(F(args, argc, 0), F(args, argc, 1));
}
void F_PointColour(ARGS) {
    UNUSED_RESULT;
    Draw_PointColour(F(args, argc, 0), F(args, argc, 1), C(args, argc, 2));
}
void F_Line(ARGS) {
    UNUSED_RESULT;
    Draw_Line(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}
void F_LineColour(ARGS) {
    UNUSED_RESULT;
    // Coordinates come first and colours after them, one colour for each end of the line; the
    // coloured shapes below keep this order, with the outline flag last.
    Draw_LineColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), C(args, argc, 4),
                    C(args, argc, 5));
}
void F_LineWidth(ARGS) {
    UNUSED_RESULT;
    Draw_LineWidth(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4));
}
void F_LineWidthColour(ARGS) {
    UNUSED_RESULT;
    Draw_LineWidthColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                         C(args, argc, 5), C(args, argc, 6));
}
void F_Rectangle(ARGS) {
    UNUSED_RESULT;
    Draw_RectanglePlain(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), B(args, argc, 4));
}
void F_RectangleColour(ARGS) {
    UNUSED_RESULT;
    // Four separate colours are passed on in argument order, which pushes the outline flag to
    // index 8, where the plain rectangle has it at index 4.
    Draw_Rectangle(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), C(args, argc, 4),
                   C(args, argc, 5), C(args, argc, 6), C(args, argc, 7), B(args, argc, 8));
}
void F_RoundRect(ARGS) {
    UNUSED_RESULT;
    // The two 10s fill the parameters that F_RoundRectExt takes from arguments 4 and 5. Since the
    // script does not supply them here, the outline flag sits at index 4.
    Draw_RoundRect(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), 10, 10, B(args, argc, 4));
}
void F_RoundRectColour(ARGS) {
    UNUSED_RESULT;
    Draw_RoundRectColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), 10, 10,
                         C(args, argc, 4), C(args, argc, 5), B(args, argc, 6));
}
void F_RoundRectExt(ARGS) {
    UNUSED_RESULT;
    Draw_RoundRect(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                   F(args, argc, 5), Above0(args, argc, 6));
}
void F_RoundRectColourExt(ARGS) {
    UNUSED_RESULT;
    Draw_RoundRectColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                         F(args, argc, 5), C(args, argc, 6), C(args, argc, 7), B(args, argc, 8));
}
void F_Triangle(ARGS) {
    UNUSED_RESULT;
    // The flag must exceed 0.5 to count as set, so exactly 0.5 and any negative number mean off.
    // F_TriangleColour reads its flag through Arg_GetBool instead, so the two need not agree on
    // every number.
    Draw_Triangle(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                  F(args, argc, 5), Above0(args, argc, 6));
}
void F_TriangleColour(ARGS) {
    UNUSED_RESULT;
    Draw_TriangleColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                        F(args, argc, 5), C(args, argc, 6), C(args, argc, 7), C(args, argc, 8), B(args, argc, 9));
}
void F_Circle(ARGS) {
    UNUSED_RESULT;
    Draw_Circle(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), B(args, argc, 3));
}
void F_CircleColour(ARGS) {
    UNUSED_RESULT;
    Draw_CircleColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), C(args, argc, 3), C(args, argc, 4),
                      B(args, argc, 5));
}
void F_Ellipse(ARGS) {
    UNUSED_RESULT;
    Draw_Ellipse(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), B(args, argc, 4));
}
void F_EllipseColour(ARGS) {
    UNUSED_RESULT;
    Draw_EllipseColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), C(args, argc, 4),
                       C(args, argc, 5), B(args, argc, 6));
}
void F_Arrow(ARGS) {
    UNUSED_RESULT;
    Draw_Arrow(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4));
}
void F_Button(ARGS) {
    UNUSED_RESULT;
    Draw_Button(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), B(args, argc, 4));
}
void F_Healthbar(ARGS) {
    UNUSED_RESULT;
    // Both colours are read into locals because each is used twice: passed on as it is, and
    // averaged into the colour between them.
    const uint32_t low = C(args, argc, 6), high = C(args, argc, 7);
    // The script gives two bar colours but Draw_Healthbar takes three, so the middle one is made
    // here. With low 0x0000FF and high 0x00FF00 it is 0x008080. Argument 8 is read as an integer,
    // while 9 and 10 are on-off flags.
    Draw_Healthbar(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4),
                   C(args, argc, 5), low, Halfway(low, high), high, Arg_GetInt32(args, argc, 8), B(args, argc, 9),
                   B(args, argc, 10));
}

void F_PrimitiveBegin(ARGS) {
    UNUSED_RESULT;
    // The -1 fills the parameter in which F_PrimitiveBeginTexture passes its texture, so both
    // script calls share one builder entry point.
    Draw_PrimitiveBegin(Arg_GetInt32(args, argc, 0), -1);
}
void F_PrimitiveBeginTexture(ARGS) {
    UNUSED_RESULT;
    // The texture is read with the pointer-or-integer getter because scripts may pass an entry
    // handle, which is a pointer and could lose its upper half as a 32-bit integer.
    Draw_PrimitiveBegin(Arg_GetInt32(args, argc, 0), Arg_GetPtrOrInt(args, argc, 1));
}
void F_PrimitiveEnd(ARGS) {
    UNUSED_RESULT;
    (void)args, (void)argc;
    // Takes nothing from the script: the vertices were already handed to the builder by the
    // F_Vertex routines since the matching begin.
    Draw_PrimitiveEnd();
}
void F_Vertex(ARGS) {
    UNUSED_RESULT;
    Draw_Vertex(F(args, argc, 0), F(args, argc, 1));
}
void F_VertexColour(ARGS) {
    UNUSED_RESULT;
    // The alpha is read at full double precision, while the position is narrowed to float.
    Draw_VertexColour(F(args, argc, 0), F(args, argc, 1), C(args, argc, 2), Arg_GetReal(args, argc, 3));
}
void F_VertexTexture(ARGS) {
    UNUSED_RESULT;
    Draw_VertexTexture(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3));
}
void F_VertexTextureColour(ARGS) {
    UNUSED_RESULT;
    Draw_VertexTextureColour(F(args, argc, 0), F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), C(args, argc, 4),
                             Arg_GetReal(args, argc, 5));
}

// Room positions are window pixels here: without views the room maps onto the window one to one.
uint32_t PixelAt(RValue* args, int argc) {
    // Drawing that is still queued has to reach the target before it is read, or the pixel would
    // show what was there earlier. Each call pays for that flush, so reading many pixels one by
    // one is slow.
    GR_Flush();
    // lrint follows the current rounding mode, which by default sends halves to the even
    // neighbour: 10.5 reads column 10 and 11.5 reads column 12.
    return GR_GetPixel(int(std::lrint(Arg_GetReal(args, argc, 0))), int(std::lrint(Arg_GetReal(args, argc, 1))));
}
// Drops the top byte that F_GetPixelExt keeps. A pixel word of 0xFF0000FF gives 255 here and
// 4278190335 there, since the unsigned word becomes a positive real.
void F_GetPixel(ARGS) { result = RValue_MakeReal(PixelAt(args, argc) & 0xFFFFFFu); }
void F_GetPixelExt(ARGS) { result = RValue_MakeReal(PixelAt(args, argc)); }

// A texture argument is a texture id or a texture-page entry handle (a pointer): a value up to the table's size, or
// -1, counts as an id.
bool IsTextureId(int64_t value) { return value == -1 || (value >= 0 && value <= Texture_Count()); }

// The texture's extent in texture coordinates; 1 for anything that is not a texture id (an entry handle among them).
void F_TextureWidth(ARGS) {
    const int64_t id = Arg_GetPtrOrInt(args, argc, 0);
    // The value stays 64 bits wide until the id test has passed. Narrowing a pointer handle to int
    // first could turn it into a number that looks like a valid id.
    result = RValue_MakeReal(IsTextureId(id) ? Texture_GetUVWidth(int(id)) : 1.0f);
}
void F_TextureHeight(ARGS) {
    const int64_t id = Arg_GetPtrOrInt(args, argc, 0);
    result = RValue_MakeReal(IsTextureId(id) ? Texture_GetUVHeight(int(id)) : 1.0f);
}
void F_TextureUVs(ARGS) {
    // A texture id describes the whole texture; an entry handle the table handed out, its image on its page.
    const int64_t handle = Arg_GetPtrOrInt(args, argc, 0);
    // The id test comes first so that small numbers are never looked up as handles; a null entry
    // is how the whole texture is requested.
    Graphics_ReturnEntryUVs(result, IsTextureId(handle) ? nullptr : TPE_FromHandle(handle));
}
void F_TexturePreload(ARGS) {
    UNUSED_RESULT;
    // Goes through the texture table by id, whereas F_TexturePrefetch fetches the device texture
    // and hands that to the device layer.
    Texture_Prefetch(Arg_GetInt32(args, argc, 0));
}
void F_TextureSetPriority(ARGS) {
    UNUSED_RESULT;
    Texture_SetPriority(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1));
}
// The answer is whether the table reports the texture as existing; nothing is loaded or created by
// asking.
void F_TextureIsReady(ARGS) { result = RValue_MakeBool(Texture_Exists(Arg_GetInt32(args, argc, 0))); }
void F_TexturePrefetch(ARGS) {
    UNUSED_RESULT;
    // When the table has no device texture for the id, the call quietly does nothing.
    if (D3DTexture* t = Texture_GetBackend(Arg_GetInt32(args, argc, 0))) GR_D3D_PrefetchTexture(t);
}
void F_TextureFlush(ARGS) {
    UNUSED_RESULT;
    if (D3DTexture* t = Texture_GetBackend(Arg_GetInt32(args, argc, 0))) {
        // Queued drawing may still refer to this texture, so it is sent out before the texture is
        // flushed. With no device texture for the id, both steps are skipped.
        GR_Flush();
        GR_D3D_FlushTexture(t);
    }
}

// Every name containing "color" is also registered with the "colour" spelling and bound to the
// same routine, so a change to one spelling's entry must be made to its twin.
void RegisterDrawing() {
    Function_Add("draw_set_color", F_SetColour, 1, false);
    Function_Add("draw_set_colour", F_SetColour, 1, false);
    Function_Add("draw_get_color", F_GetColour, 0, false);
    Function_Add("draw_get_colour", F_GetColour, 0, false);
    Function_Add("draw_set_alpha", F_SetAlpha, 1, false);
    Function_Add("draw_get_alpha", F_GetAlpha, 0, false);
    Function_Add("draw_set_circle_precision", F_SetCirclePrecision, 1, false);
    Function_Add("draw_get_circle_precision", F_GetCirclePrecision, 0, false);
    Function_Add("shader_enable_corner_id", F_CornerId, 1, false);
    Function_Add("draw_point", F_Point, 2, false);
    Function_Add("draw_point_color", F_PointColour, 3, false);
    Function_Add("draw_point_colour", F_PointColour, 3, false);
    Function_Add("draw_line", F_Line, 4, false);
    Function_Add("draw_line_color", F_LineColour, 6, false);
    Function_Add("draw_line_colour", F_LineColour, 6, false);
    Function_Add("draw_line_width", F_LineWidth, 5, false);
    Function_Add("draw_line_width_color", F_LineWidthColour, 7, false);
    Function_Add("draw_line_width_colour", F_LineWidthColour, 7, false);
    Function_Add("draw_rectangle", F_Rectangle, 5, false);
    Function_Add("draw_rectangle_color", F_RectangleColour, 9, false);
    Function_Add("draw_rectangle_colour", F_RectangleColour, 9, false);
    Function_Add("draw_roundrect", F_RoundRect, 5, false);
    Function_Add("draw_roundrect_color", F_RoundRectColour, 7, false);
    Function_Add("draw_roundrect_colour", F_RoundRectColour, 7, false);
    Function_Add("draw_roundrect_ext", F_RoundRectExt, 5, false);
    Function_Add("draw_roundrect_color_ext", F_RoundRectColourExt, 7, false);
    Function_Add("draw_roundrect_colour_ext", F_RoundRectColourExt, 7, false);
    Function_Add("draw_triangle", F_Triangle, 7, false);
    Function_Add("draw_triangle_color", F_TriangleColour, 10, false);
    Function_Add("draw_triangle_colour", F_TriangleColour, 10, false);
    Function_Add("draw_circle", F_Circle, 4, false);
    Function_Add("draw_circle_color", F_CircleColour, 6, false);
    Function_Add("draw_circle_colour", F_CircleColour, 6, false);
    Function_Add("draw_ellipse", F_Ellipse, 5, false);
    Function_Add("draw_ellipse_color", F_EllipseColour, 7, false);
    Function_Add("draw_ellipse_colour", F_EllipseColour, 7, false);
    Function_Add("draw_arrow", F_Arrow, 5, false);
    Function_Add("draw_button", F_Button, 5, false);
    Function_Add("draw_healthbar", F_Healthbar, 11, false);
    Function_Add("draw_primitive_begin", F_PrimitiveBegin, 1, false);
    Function_Add("draw_primitive_begin_texture", F_PrimitiveBeginTexture, 2, false);
    Function_Add("draw_primitive_end", F_PrimitiveEnd, 0, false);
    Function_Add("draw_vertex", F_Vertex, 2, false);
    Function_Add("draw_vertex_color", F_VertexColour, 4, false);
    Function_Add("draw_vertex_colour", F_VertexColour, 4, false);
    Function_Add("draw_vertex_texture", F_VertexTexture, 4, false);
    Function_Add("draw_vertex_texture_color", F_VertexTextureColour, 6, false);
    Function_Add("draw_vertex_texture_colour", F_VertexTextureColour, 6, false);
    Function_Add("draw_getpixel", F_GetPixel, 2, false);
    Function_Add("draw_getpixel_ext", F_GetPixelExt, 2, false);
    Function_Add("texture_get_width", F_TextureWidth, 1, false);
    Function_Add("texture_get_height", F_TextureHeight, 1, false);
    Function_Add("texture_get_uvs", F_TextureUVs, 1, false);
    Function_Add("texture_preload", F_TexturePreload, 1, false);
    Function_Add("texture_set_priority", F_TextureSetPriority, 2, false);
}

void F_DrawFlush(ARGS) {
    UNUSED_RESULT;
    (void)args, (void)argc;
    GR_Flush();
}
// Every texture not marked to keep gives up its device side; it is made again on next use.
void F_DrawTextureFlush(ARGS) {
    UNUSED_RESULT;
    (void)args, (void)argc;
    Texture_FlushAll(false);
    DebugMessage_Queue(DEBUG_MESSAGE_GRAPHICS, "Flushed all textures");
}

// Kept apart from RegisterDrawing because these two names are added in a different registration
// phase.
void RegisterFlushes() {
    Function_Add("draw_flush", F_DrawFlush, 0, false);
    Function_Add("draw_texture_flush", F_DrawTextureFlush, 0, false);
}

// Holds only the three names tied to the resource phase; texture_preload and texture_set_priority
// are added by RegisterDrawing instead.
void RegisterTextureResidency() {
    Function_Add("texture_is_ready", F_TextureIsReady, 1, false);
    Function_Add("texture_prefetch", F_TexturePrefetch, 1, false);
    Function_Add("texture_flush", F_TextureFlush, 1, false);
}

} // namespace

// Adds no built-in itself: it only queues the three registrars, each with the phase it belongs to.
void DrawState_InstallBuiltins() {
    Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterDrawing);
    Runner_AddRegistrar(RegistrationPhase::Resource, RegisterTextureResidency);
    Runner_AddRegistrar(RegistrationPhase::ThreeD, RegisterFlushes);
}
