// RoomDrawInstall.cpp: the room draw takes the frame's drawing place; the application-surface built-ins.
#include "render/RoomDraw.h"

#include "graphics/DisplayState.h"
#include "graphics/Surface.h"
#include "runner/RunState.h"
#include "value/ArgGetters.h"
#include "value/RefArray.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

namespace {

// Lets game scripts switch the application surface and ask where it lies in the window, and gives
// the room draw its start-up, frame and reset entry points. RoomDraw_Install hooks up the GUI
// projection and queues the built-ins, RoomDraw_Frame then draws once per frame, and
// RoomDraw_ResetGlobals runs between games. The state behind them is shared through g_RoomDraw,
// g_Surfaces and g_Display.
#define ARGS RValue &result, CInstance *, CInstance *, int argc, RValue *args

void F_AppSurfaceDrawEnable(ARGS) {
    (void)result;
    g_RoomDraw.drawEnabled = Arg_GetReal(args, argc, 0) > 0.5;
}

void F_AppGetPosition(ARGS) {
    (void)args, (void)argc;
    int l = 0, t = 0, r = 0, b = 0;
    Window_GetAppSurfaceRect(&l, &t, &r, &b);
    // The array holds edges, not a size: left, top, right, bottom.
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, 4);
    const double values[4] = {double(l), double(t), double(r), double(b)};
    for (int i = 0; i < 4; ++i) a->m_elements[i] = RValue_MakeReal(values[i]);
}

void F_AppSurfaceEnable(ARGS) {
    (void)result;
    AppSurface_Enable(Arg_GetReal(args, argc, 0) > 0.5);
}

void F_AppSurfaceIsEnabled(ARGS) {
    (void)args, (void)argc;
    result = RValue_MakeReal(g_Display.appSurfaceEnabled ? 1.0 : 0.0);
}

void RegisterApplicationSurface() {
    Function_Add("application_surface_draw_enable", F_AppSurfaceDrawEnable, 1, false);
    Function_Add("application_get_position", F_AppGetPosition, 0, false);
    Function_Add("application_surface_enable", F_AppSurfaceEnable, 1, false);
    Function_Add("application_surface_is_enabled", F_AppSurfaceIsEnabled, 0, false);
}

} // namespace

void RoomDraw_ResetGlobals() {
    g_RoomDraw = RoomDrawState{};
    SurfaceState& s = g_Surfaces;
    s.appId = SURFACE_NO_APP;
    s.appWidth = s.appHeight = -1;
    // A resize still waiting from the last game would otherwise reach the next game's surface.
    s.appResizePending = false;
    s.appNewWidth = s.appNewHeight = -1;
}

void RoomDraw_Frame() {
    Room_DrawFrame();
    g_RoomDraw.cursorFrame++;
}

void RoomDraw_Install() {
    g_Surface_SetupGUIProjection = Draw_SetupGUIProjection;
    // The built-ins are added later, when the Quib phase runs its registrars.
    Runner_AddRegistrar(RegistrationPhase::Quib, RegisterApplicationSurface);
}

#undef ARGS
