// Function_Surface.cpp: the surface built-ins over the surface table and the target stack: making, resizing,
// freeing and asking about surfaces, switching the drawing target, reading pixels back, copying between surfaces,
// saving surfaces and the screen as PNG files of the save area, and drawing surfaces (draw_surface and its forms).
#include "graphics/GraphicsWiring.h"

#include "gamedata/Header.h"
#include "foundation/DebugMessages.h"
#include "foundation/MemoryManager.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "graphics/DisplayState.h"
#include "graphics/DrawState.h"
#include "graphics/GPUState.h"
#include "graphics/ImageCodec.h"
#include "graphics/Surface.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/Room.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Largest width or height that surface_resize accepts: 8192 passes, 8193 is refused.
constexpr int kMaxSurfaceSize = 8192;

void F_SurfaceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int w = Arg_GetInt32(args, argc, 0), h = Arg_GetInt32(args, argc, 1);
    if (w == 0 || h == 0) Runtime_Error("Can't create a surface with either a width or height of 0");
    const int id = Surface_Create(w, h, -1);
    RValue_SetReal(&result, id);
    DebugMessage_Queue(DEBUG_MESSAGE_GRAPHICS, "Create %ix%i surface (id %i)", w, h, id);
}

// Reports an error on every call and ignores its arguments; the -1 gives the script an id that
// matches no surface.
void F_SurfaceCreateExt(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Runtime_Error("surface_create_ext() not supported");
    RValue_SetReal(&result, -1);
}

void F_SurfaceResize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int id = Arg_GetInt32(args, argc, 0), w = Arg_GetInt32(args, argc, 1), h = Arg_GetInt32(args, argc, 2);
    // Tested before the two branches below, so the limits hold for the application surface as well
    // as for ordinary ones.
    if (w < 1 || h < 1 || w > kMaxSurfaceSize || h > kMaxSurfaceSize) {
        Runtime_Error("Invalid surface dimensions");
        return;
    }
    if (id == g_Surfaces.appId) {
        // Room drawing resizes the application surface when it next draws a frame.
        g_Surfaces.appResizePending = true;
        // Only the wanted size is stored, so a second request made before the resize happens
        // replaces the first.
        g_Surfaces.appNewWidth = w;
        g_Surfaces.appNewHeight = h;
        // Here 1 means that the request was noted; the surface still has its old size when the
        // script carries on.
        RValue_SetReal(&result, 1);
        return;
    }
    if (!Surface_Exists(id)) {
        Runtime_Error("Surface does not exist");
        return;
    }
    // The result is written only on success; a failed resize leaves it as the caller set it.
    if (Surface_Resize(id, w, h)) {
        RValue_SetReal(&result, 1);
        DebugMessage_Queue(DEBUG_MESSAGE_GRAPHICS, "Resize surface to %ix%i (id %i)", w, h, id);
    }
}

void F_SurfaceFree(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int id = Arg_GetInt32(args, argc, 0);
    // Negative ids such as the -1 used for "no surface" are ignored without an error.
    if (id < 0) return;
    // A surface on the target stack is still being drawn to or will be returned to, so freeing it
    // would leave the stack naming a surface that is gone. The script has to reset the target
    // first.
    if (Surface_IsInStack(id)) {
        Runtime_Error("Surface in use via surface_set_target(). It can not be freed until it has been removed from "
                      "the surface stack.");
        return;
    }
    Surface_Free(id, false);
    DebugMessage_Queue(DEBUG_MESSAGE_GRAPHICS, "Free surface (id %i)", id);
}

void F_SurfaceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, Surface_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0);
}

// Makes no existence check of its own: for a missing surface the script gets whatever
// Surface_GetWidth answers, without an error from here.
void F_SurfaceGetWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, Surface_GetWidth(Arg_GetInt32(args, argc, 0)));
}

// A pointer holding the surface's id in the texture table (the value the texture built-ins take), -1 for none.
void F_SurfaceGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const SurfaceEntry* surface = Surface_Find(Arg_GetInt32(args, argc, 0));
    // Both tests are needed: the id may name no surface, and a surface entry may have no texture.
    const int64_t id = surface && surface->texture ? surface->textureId : -1;
    // The old value is released first because the plain assignment below overwrites the whole
    // RValue.
    RValue_Free(&result);
    // The pointer is only a carrier for the table id. It is not an address and must not be
    // dereferenced.
    result = RValue_MakePtr(reinterpret_cast<void*>(static_cast<intptr_t>(id)));
}

void F_SurfaceGetHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, Surface_GetHeight(Arg_GetInt32(args, argc, 0)));
}

void F_SurfaceSetTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Uses target index 0; surface_set_target_ext takes the index as its first argument and the
    // surface as its second.
    RValue_SetReal(&result, Surface_SetTarget(0, Arg_GetInt32(args, argc, 0)) ? 1 : 0);
}

void F_SurfaceSetTargetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, Surface_SetTarget(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1)) ? 1 : 0);
}

void F_SurfaceGetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, Surface_GetTarget());
}

void F_SurfaceGetTargetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetReal(&result, Surface_GetTargetExt(Arg_GetInt32(args, argc, 0)));
}

void F_SurfaceResetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, Surface_ResetTarget() ? 1 : 0);
}

void F_SurfaceDepthDisable(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The stored flag has the opposite sense to the argument: disabling with true stores false in
    // depthBuffers. F_SurfaceGetDepthDisable turns it back.
    g_Surfaces.depthBuffers = !Arg_GetBool(args, argc, 0);
}

void F_SurfaceGetDepthDisable(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetReal(&result, g_Surfaces.depthBuffers ? 0 : 1);
}

// The pixel's word, red in the low byte and alpha in the top one; 0 outside the surface.
bool PixelAt(int argc, RValue* args, uint32_t* word) {
    // False is returned only for a missing surface, and the callers then leave their result alone.
    // A pixel that can't be read still counts as success and gives 0.
    const int id = Arg_GetInt32(args, argc, 0);
    if (!Surface_Exists(id)) {
        Runtime_Error("Trying to use non-existing surface.");
        return false;
    }
    uint8_t p[4] = {};
    const int x = Arg_GetInt32(args, argc, 1), y = Arg_GetInt32(args, argc, 2);
    // The bytes are cleared again on failure, so that nothing a failed read may have left in them
    // reaches the result.
    if (!Surface_ReadPixels(id, x, y, 1, 1, p)) p[0] = p[1] = p[2] = p[3] = 0;
    *word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

void F_SurfaceGetPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    uint32_t word = 0;
    // The mask drops the alpha byte: bytes 0x10, 0x20, 0x30, 0xFF make the word 0xFF302010, and
    // the script gets 0x302010.
    if (PixelAt(argc, args, &word)) RValue_SetReal(&result, word & 0xFFFFFFu);
}

void F_SurfaceGetPixelExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    uint32_t word = 0;
    // Keeps alpha in the top byte, so the result can reach 4294967295. The word is unsigned and a
    // double holds it exactly, so it never turns negative.
    if (PixelAt(argc, args, &word)) RValue_SetReal(&result, word);
}

// Copies a block of the source surface 1:1 onto the destination at (x, y). The copy replaces the destination's
// pixels (blending off): what a copy of surfaces is for.
void CopySurface(int argc, RValue* args, bool part) {
    const int dest = Arg_GetInt32(args, argc, 0), x = Arg_GetInt32(args, argc, 1), y = Arg_GetInt32(args, argc, 2);
    const int source = Arg_GetInt32(args, argc, 3);
    // Both surfaces are checked before any state changes, so a bad id leaves the target and the
    // GPU state as they were.
    if (!Surface_Exists(dest) || !Surface_Exists(source)) {
        Runtime_Error("Trying to use non-existing surface.");
        return;
    }
    // The whole source is the default block; surface_copy_part replaces all four values with
    // arguments 4 to 7.
    int sx = 0, sy = 0, w = Surface_GetWidth(source), h = Surface_GetHeight(source);
    if (part) {
        sx = Arg_GetInt32(args, argc, 4);
        sy = Arg_GetInt32(args, argc, 5);
        w = Arg_GetInt32(args, argc, 6);
        h = Arg_GetInt32(args, argc, 7);
    }
    // Nothing has been pushed yet, so returning here keeps the target stack and the state stack
    // balanced.
    if (!Surface_SetTarget(0, dest)) return;
    // Saves the script's state so that switching off the depth test and blending lasts for this
    // copy only. From here on the path must reach both the pop and the target reset below.
    GPUState_Push();
    GPUState_SetRenderState(RS_ZTESTENABLE, 0);
    GPUState_SetRenderState(RS_BLENDENABLE, 0);
    // Brings the two changed states into effect before the copy draws with them.
    GPUState_Apply();
    GR_D3D_CopySurfaceRegion(Surface_GetTexture(dest), x, y, Surface_GetTexture(source), sx, sy, w, h);
    // Undoes the setup in reverse order: first the GPU state, then the target that was current
    // before the copy.
    GPUState_Pop();
    Surface_ResetTarget();
}

void F_SurfaceCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) { CopySurface(argc, args, false); }
void F_SurfaceCopyPart(RValue&, CInstance*, CInstance*, int argc, RValue* args) { CopySurface(argc, args, true); }

// Writes a block of a surface to a PNG file of the save area, alpha as it is.
void SaveSurface(int argc, RValue* args, bool part) {
    const int id = Arg_GetInt32(args, argc, 0);
    const char* name = Arg_GetString(args, argc, 1);
    if (!Surface_Exists(id)) {
        Runtime_Error("Trying to use non-existing surface.");
        return;
    }
    // Starts with the whole surface; surface_save_part replaces the block with arguments 2 to 5.
    int x = 0, y = 0, w = Surface_GetWidth(id), h = Surface_GetHeight(id);
    if (part) {
        x = Arg_GetInt32(args, argc, 2);
        y = Arg_GetInt32(args, argc, 3);
        w = Arg_GetInt32(args, argc, 4);
        h = Arg_GetInt32(args, argc, 5);
    }
    // An empty block or a missing name ends the call without an error. The size test must also
    // stay ahead of the allocation, where a negative width converted to size_t would become a huge
    // number.
    if (w < 1 || h < 1 || !name) return;
    // Drawing still held in the batch has to reach the surface before its pixels are read, or it
    // would be missing from the file.
    GR_D3D_Flush();
    // Four bytes a pixel. The sides are widened before multiplying because the product can pass
    // the range of int: 32768 x 32768 x 4 is 4294967296.
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    // No file is written when the read fails.
    if (Surface_ReadPixels(id, x, y, w, h, pixels.data())) PNG_Write(name, pixels.data(), w, h);
}

void F_SurfaceSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) { SaveSurface(argc, args, false); }
void F_SurfaceSavePart(RValue&, CInstance*, CInstance*, int argc, RValue* args) { SaveSurface(argc, args, true); }

// A block of the back buffer, made opaque, to a PNG file of the save area.
void SaveScreen(const char* name, int x, int y, int w, int h) {
    // The device test stands before the flush and the read, which both need a device. Each of
    // these cases ends quietly, without an error to the script.
    if (!name || w < 1 || h < 1 || !GR_D3D_DeviceExists()) return;
    GR_D3D_Flush();
    // The buffer returned here belongs to this function, which must release it with
    // MemoryManager_Free once the file is written; a null one means there is nothing to save.
    uint8_t* pixels = GR_D3D_ReadScreenPixels(x, y, w, h);
    if (!pixels) return;
    // Alpha is every fourth byte, starting at offset 3: for a block of 2 x 1 pixels the loop sets
    // bytes 3 and 7.
    for (size_t i = 3; i < size_t(w) * size_t(h) * 4; i += 4) pixels[i] = 255;
    PNG_Write(name, pixels, w, h);
    MemoryManager_Free(pixels);
}

void F_ScreenSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Window_GetAppSurfaceRect(&x0, &y0, &x1, &y1);
    // The rectangle comes as two corners, so the size is their difference. If it stays all zero,
    // the size is 0 and SaveScreen returns without writing.
    SaveScreen(Arg_GetString(args, argc, 0), x0, y0, x1 - x0, y1 - y0);
}

void F_ScreenSavePart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 0);
    int x = Arg_GetInt32(args, argc, 1), y = Arg_GetInt32(args, argc, 2);
    // The size is held in 64 bits so that adding a negative x or y, or subtracting it from the
    // window size, can't overflow.
    int64_t w = Arg_GetInt32(args, argc, 3), h = Arg_GetInt32(args, argc, 4);
    // Cuts off the part left of the window and keeps the right edge in place: x = -10 with w = 100
    // becomes x = 0 with w = 90. The same is done for the top edge below.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    const DisplaySizes sizes = Display_GetSizes();
    // Cuts off what lies past the right edge: in a 640 wide window, x = 600 with w = 100 leaves
    // 40. The size goes negative when x is past the window.
    w = std::min<int64_t>(w, int64_t(sizes.windowWidth) - x);
    h = std::min<int64_t>(h, int64_t(sizes.windowHeight) - y);
    // Catches both a size that was too small to begin with and a block lying wholly outside the
    // window.
    if (w < 1 || h < 1) return;
    // After the clipping the sizes are at least 1 and no larger than the window, so the casts to
    // int lose nothing.
    SaveScreen(name, x, y, int(w), int(h));
}

// ---- drawing ----

#define DRAW_ARGS RValue &, CInstance *, CInstance *, int argc, RValue *args

float DF(const RValue* args, int argc, int i) { return Arg_GetFloat(args, argc, i); }
// The colour is read as a signed number and converted to unsigned, which keeps its 32 bits
// unchanged.
uint32_t DC(const RValue* args, int argc, int i) { return uint32_t(Arg_GetInt32(args, argc, i)); }

// The surface of argument 0 when it exists, else -1 after the report.
int DrawnSurface(const RValue* args, int argc) {
    // Reports a missing surface itself, so the callers only have to test for id >= 0 and skip the
    // drawing.
    const int id = Arg_GetInt32(args, argc, 0);
    if (Surface_Exists(id)) return id;
    Runtime_Error("Trying to use non-existing surface.");
    return -1;
}

void F_DrawSurface(DRAW_ARGS) {
    const int id = DrawnSurface(args, argc);
    if (id >= 0) Surface_Draw(id, DF(args, argc, 1), DF(args, argc, 2));
}

// Hands arguments 1 to 7 on in script order; only argument 6, the colour, is read as an integer.
void F_DrawSurfaceExt(DRAW_ARGS) {
    const int id = DrawnSurface(args, argc);
    if (id >= 0)
        Surface_DrawExt(id, DF(args, argc, 1), DF(args, argc, 2), DF(args, argc, 3), DF(args, argc, 4),
                        DF(args, argc, 5), DC(args, argc, 6), DF(args, argc, 7));
}

// Arguments 10 to 13 are four separate colours, and argument 14 is the one alpha that applies to
// the whole drawing.
void F_DrawSurfaceGeneral(DRAW_ARGS) {
    const int id = DrawnSurface(args, argc);
    if (id >= 0)
        Surface_DrawGeneral(id, DF(args, argc, 1), DF(args, argc, 2), DF(args, argc, 3), DF(args, argc, 4),
                            DF(args, argc, 5), DF(args, argc, 6), DF(args, argc, 7), DF(args, argc, 8),
                            DF(args, argc, 9), DC(args, argc, 10), DC(args, argc, 11), DC(args, argc, 12),
                            DC(args, argc, 13), DF(args, argc, 14));
}

// The part forms learn of a missing surface from Surface_DrawPart.
void F_DrawSurfacePart(DRAW_ARGS) {
    // The plain form fills in what the script doesn't pass: scale 1 both ways, white, and the
    // current drawing alpha.
    Surface_DrawPart(Arg_GetInt32(args, argc, 0), DF(args, argc, 1), DF(args, argc, 2), DF(args, argc, 3),
                     DF(args, argc, 4), DF(args, argc, 5), DF(args, argc, 6), 1, 1, 0xFFFFFF, Draw_GetAlpha());
}

void F_DrawSurfacePartExt(DRAW_ARGS) {
    // Takes scale, colour and alpha from arguments 7 to 10, so the current drawing alpha plays no
    // part here.
    Surface_DrawPart(Arg_GetInt32(args, argc, 0), DF(args, argc, 1), DF(args, argc, 2), DF(args, argc, 3),
                     DF(args, argc, 4), DF(args, argc, 5), DF(args, argc, 6), DF(args, argc, 7), DF(args, argc, 8),
                     DC(args, argc, 9), DF(args, argc, 10));
}

// Uses white and the current drawing alpha; the ext form below takes both from arguments 5 and 6
// instead.
void F_DrawSurfaceStretched(DRAW_ARGS) {
    const int id = DrawnSurface(args, argc);
    if (id >= 0)
        Surface_DrawStretched(id, DF(args, argc, 1), DF(args, argc, 2), DF(args, argc, 3), DF(args, argc, 4), 0xFFFFFF,
                              Draw_GetAlpha());
}

void F_DrawSurfaceStretchedExt(DRAW_ARGS) {
    const int id = DrawnSurface(args, argc);
    if (id >= 0)
        Surface_DrawStretched(id, DF(args, argc, 1), DF(args, argc, 2), DF(args, argc, 3), DF(args, argc, 4),
                              DC(args, argc, 5), DF(args, argc, 6));
}

// Tiled across and down over the current room's area; nothing at all without a room.
void DrawSurfaceTiled(const RValue* args, int argc, float xs, float ys, uint32_t colour, float alpha) {
    // Tested before the surface is looked up, so without a room even a missing surface goes
    // unreported.
    if (!Run_Room) return;
    const int id = DrawnSurface(args, argc);
    if (id >= 0)
        Surface_DrawTiled(id, DF(args, argc, 1), DF(args, argc, 2), xs, ys, true, true, 0, 0, float(Run_Room->width),
                          float(Run_Room->height), colour, alpha);
}

void F_DrawSurfaceTiled(DRAW_ARGS) { DrawSurfaceTiled(args, argc, 1, 1, 0xFFFFFF, Draw_GetAlpha()); }

void F_DrawSurfaceTiledExt(DRAW_ARGS) {
    // DrawSurfaceTiled tests the room too, but its arguments are worked out before it is called.
    // The test here keeps arguments 3 to 6 from being read, and possibly reported as bad, when
    // nothing would be drawn.
    if (Run_Room)
        DrawSurfaceTiled(args, argc, DF(args, argc, 3), DF(args, argc, 4), DC(args, argc, 5), DF(args, argc, 6));
}

// The number after each handler is its argument count and has to match what the handler reads:
// draw_surface_general reads arguments 0 to 14, so it is registered with 15. Change both together.
void RegisterSurfaceFunctions() {
    Function_Add("surface_create", F_SurfaceCreate, 2, false);
    Function_Add("surface_create_ext", F_SurfaceCreateExt, 3, false);
    Function_Add("surface_resize", F_SurfaceResize, 3, false);
    Function_Add("surface_free", F_SurfaceFree, 1, false);
    Function_Add("surface_exists", F_SurfaceExists, 1, false);
    Function_Add("surface_get_width", F_SurfaceGetWidth, 1, false);
    Function_Add("surface_get_height", F_SurfaceGetHeight, 1, false);
    Function_Add("surface_get_texture", F_SurfaceGetTexture, 1, false);
    Function_Add("surface_set_target", F_SurfaceSetTarget, 1, false);
    Function_Add("surface_set_target_ext", F_SurfaceSetTargetExt, 2, false);
    Function_Add("surface_get_target", F_SurfaceGetTarget, 0, false);
    Function_Add("surface_get_target_ext", F_SurfaceGetTargetExt, 1, false);
    Function_Add("surface_reset_target", F_SurfaceResetTarget, 0, false);
    Function_Add("surface_depth_disable", F_SurfaceDepthDisable, 1, false);
    Function_Add("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0, false);
    Function_Add("surface_getpixel", F_SurfaceGetPixel, 3, false);
    Function_Add("surface_getpixel_ext", F_SurfaceGetPixelExt, 3, false);
    Function_Add("surface_copy", F_SurfaceCopy, 4, false);
    Function_Add("surface_copy_part", F_SurfaceCopyPart, 8, false);
    Function_Add("surface_save", F_SurfaceSave, 2, false);
    Function_Add("surface_save_part", F_SurfaceSavePart, 6, false);
    Function_Add("screen_save", F_ScreenSave, 1, false);
    Function_Add("screen_save_part", F_ScreenSavePart, 5, false);
    Function_Add("draw_surface", F_DrawSurface, 3, false);
    Function_Add("draw_surface_ext", F_DrawSurfaceExt, 8, false);
    Function_Add("draw_surface_general", F_DrawSurfaceGeneral, 15, false);
    Function_Add("draw_surface_part", F_DrawSurfacePart, 7, false);
    Function_Add("draw_surface_part_ext", F_DrawSurfacePartExt, 11, false);
    Function_Add("draw_surface_stretched", F_DrawSurfaceStretched, 5, false);
    Function_Add("draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7, false);
    Function_Add("draw_surface_tiled", F_DrawSurfaceTiled, 3, false);
    Function_Add("draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7, false);
}

} // namespace

void Surface_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterSurfaceFunctions); }
