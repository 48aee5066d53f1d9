// Function_Surface.cpp: the surface built-ins over the surface table and the target stack: making, resizing,
// freeing and asking about surfaces, switching the drawing target, and reading pixels back.
#include "graphics/GraphicsWiring.h"

#include "gamedata/Header.h"
#include "graphics/Surface.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <cstdint>

namespace {

void SetReal(RValue& result, double d)
{
    RValue_Free(&result);
    result = RValue_MakeReal(d);
}

constexpr int kMaxSurfaceSize = 8192;

void F_SurfaceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int w = Arg_GetInt32(args, argc, 0), h = Arg_GetInt32(args, argc, 1);
    if (w == 0 || h == 0)
        Runtime_Error("Can't create a surface with either a width or height of 0");
    SetReal(result, Surface_Create(w, h, -1));
}

void F_SurfaceCreateExt(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Runtime_Error("surface_create_ext() not supported");
    SetReal(result, -1);
}

void F_SurfaceResize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int id = Arg_GetInt32(args, argc, 0), w = Arg_GetInt32(args, argc, 1), h = Arg_GetInt32(args, argc, 2);
    if (w < 1 || h < 1 || w > kMaxSurfaceSize || h > kMaxSurfaceSize) {
        Runtime_Error("Invalid surface dimensions");
        return;
    }
    if (id == g_Surfaces.appId) {
        // Room drawing resizes the application surface when it next draws a frame.
        g_Surfaces.appResizePending = true;
        g_Surfaces.appNewWidth = w;
        g_Surfaces.appNewHeight = h;
        SetReal(result, 1);
        return;
    }
    if (!Surface_Exists(id)) {
        Runtime_Error("Surface does not exist");
        return;
    }
    if (Surface_Resize(id, w, h))
        SetReal(result, 1);
}

void F_SurfaceFree(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const int id = Arg_GetInt32(args, argc, 0);
    if (id < 0)
        return;
    if (Surface_IsInStack(id)) {
        Runtime_Error("Surface in use via surface_set_target(). It can not be freed until it has been removed from "
                      "the surface stack.");
        return;
    }
    Surface_Free(id, false);
}

void F_SurfaceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, Surface_Exists(Arg_GetInt32(args, argc, 0)) ? 1 : 0);
}

void F_SurfaceGetWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, Surface_GetWidth(Arg_GetInt32(args, argc, 0)));
}

void F_SurfaceGetHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, Surface_GetHeight(Arg_GetInt32(args, argc, 0)));
}

void F_SurfaceSetTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, Surface_SetTarget(0, Arg_GetInt32(args, argc, 0)) ? 1 : 0);
}

void F_SurfaceSetTargetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, Surface_SetTarget(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1)) ? 1 : 0);
}

void F_SurfaceGetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, Surface_GetTarget()); }

void F_SurfaceGetTargetExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, Surface_GetTargetExt(Arg_GetInt32(args, argc, 0)));
}

void F_SurfaceResetTarget(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetReal(result, Surface_ResetTarget() ? 1 : 0);
}

void F_SurfaceDepthDisable(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    g_Surfaces.depthBuffers = !Arg_GetBool(args, argc, 0);
}

void F_SurfaceGetDepthDisable(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetReal(result, g_Surfaces.depthBuffers ? 0 : 1);
}

// The pixel's word, red in the low byte and alpha in the top one; 0 outside the surface.
bool PixelAt(int argc, RValue* args, uint32_t* word)
{
    const int id = Arg_GetInt32(args, argc, 0);
    if (!Surface_Exists(id)) {
        Runtime_Error("Trying to use non-existing surface.");
        return false;
    }
    uint8_t p[4] = {};
    const int x = Arg_GetInt32(args, argc, 1), y = Arg_GetInt32(args, argc, 2);
    if (!Surface_ReadPixels(id, x, y, 1, 1, p))
        p[0] = p[1] = p[2] = p[3] = 0;
    *word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}

void F_SurfaceGetPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    uint32_t word = 0;
    if (PixelAt(argc, args, &word))
        SetReal(result, word & 0xFFFFFFu);
}

void F_SurfaceGetPixelExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    uint32_t word = 0;
    if (PixelAt(argc, args, &word))
        SetReal(result, word);
}

void RegisterSurfaceFunctions()
{
    Function_Add("surface_create", F_SurfaceCreate, 2, false);
    Function_Add("surface_create_ext", F_SurfaceCreateExt, 3, false);
    Function_Add("surface_resize", F_SurfaceResize, 3, false);
    Function_Add("surface_free", F_SurfaceFree, 1, false);
    Function_Add("surface_exists", F_SurfaceExists, 1, false);
    Function_Add("surface_get_width", F_SurfaceGetWidth, 1, false);
    Function_Add("surface_get_height", F_SurfaceGetHeight, 1, false);
    Function_Add("surface_set_target", F_SurfaceSetTarget, 1, false);
    Function_Add("surface_set_target_ext", F_SurfaceSetTargetExt, 2, false);
    Function_Add("surface_get_target", F_SurfaceGetTarget, 0, false);
    Function_Add("surface_get_target_ext", F_SurfaceGetTargetExt, 1, false);
    Function_Add("surface_reset_target", F_SurfaceResetTarget, 0, false);
    Function_Add("surface_depth_disable", F_SurfaceDepthDisable, 1, false);
    Function_Add("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0, false);
    Function_Add("surface_getpixel", F_SurfaceGetPixel, 3, false);
    Function_Add("surface_getpixel_ext", F_SurfaceGetPixelExt, 3, false);
}

} // namespace

void Surface_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterSurfaceFunctions); }
