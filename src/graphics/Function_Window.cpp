// Function_Window.cpp: the display_* and window_* built-ins: the display's mode, the pointer on the desktop, frame
// timing, and the main window's caption, colour, cursor, position, size, full screen, limits and the mouse through
// the views.
#include "graphics/GraphicsWiring.h"

#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "gpu/Device.h"
#include "graphics/DisplayState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/MainWindow.h"
#include "runner/MainLoop.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"

#include <string>
#include <vector>

namespace {

// Script built-ins for the display and the main window: handlers convert their arguments, call the
// device, timing or window functions, and write the answer into the result value. Little state is
// touched directly: the sleep-timing flag in g_FramePacing, the display reset countdown, and the
// game header's flags, which decide whether a caption may be set. Strings go out through
// SetString, which frees the old result before creating the new one. Several settings are stubs
// that return a constant or leave the result alone. Window_InstallBuiltins gives the runner the
// registrar that binds script names to these handlers.
void SetString(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

// Gives the handlers the one signature Function_Add takes; the two instance pointers stay unnamed
// because no handler here reads them. The macro is undefined again after the last handler.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
#define UNUSED_ARGS (void)argc, (void)args

// ---- display ----

BUILTIN(F_DisplayGetWidth) {
    UNUSED_ARGS;
    RValue_SetReal(&result, GR_D3D_GetDisplayWidth());
}
BUILTIN(F_DisplayGetHeight) {
    UNUSED_ARGS;
    RValue_SetReal(&result, GR_D3D_GetDisplayHeight());
}
BUILTIN(F_DisplayGetColourDepth) {
    UNUSED_ARGS;
    RValue_SetReal(&result, GR_D3D_GetColourDepth());
}
BUILTIN(F_DisplayGetFrequency) {
    UNUSED_ARGS;
    RValue_SetReal(&result, GR_D3D_GetDisplayFrequency());
}
BUILTIN(F_DisplayGetOrientation) {
    UNUSED_ARGS;
    // The orientation is a constant 0; no device call is made.
    RValue_SetReal(&result, 0);
}

// A mode change: 1 when the display offers it, then a display reset whatever the answer.
void ModeChange(RValue& result, int width, int height, int frequency, int depth) {
    // The answer is stored before the reset, so it tells whether the mode was set and says nothing
    // about how the reset went.
    RValue_SetReal(&result, GR_D3D_SetDisplayMode(width, height, frequency, depth) ? 1 : 0);
    GR_ResetDisplay();
}

// The order is width, height, frequency, depth, and the fields a built-in does not name go in as
// 0. For example, display_set_size(1280, 720) becomes ModeChange(result, 1280, 720, 0, 0).
BUILTIN(F_DisplaySetSize) { ModeChange(result, Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1), 0, 0); }
BUILTIN(F_DisplaySetColourDepth) { ModeChange(result, 0, 0, 0, Arg_GetInt32(args, argc, 0)); }
// Frequency is the third field and depth the fourth; swapping them would still compile, since all
// four are plain integers.
BUILTIN(F_DisplaySetFrequency) { ModeChange(result, 0, 0, Arg_GetInt32(args, argc, 0), 0); }
BUILTIN(F_DisplaySetAll) {
    ModeChange(result, Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2),
               Arg_GetInt32(args, argc, 3));
}
BUILTIN(F_DisplayTestAll) {
    // Takes the same four fields in the same order as display_set_all, but only asks the question:
    // no mode is set and no display reset follows.
    RValue_SetReal(&result, GR_D3D_TestDisplayMode(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1),
                                                   Arg_GetInt32(args, argc, 2), Arg_GetInt32(args, argc, 3))
                                ? 1
                                : 0);
}

BUILTIN(F_DisplayReset) {
    (void)result;
    // Only the low byte of the level is passed on, so 4 stays 4, 256 becomes 0 and -1 becomes 255.
    GR_D3D_SetAntialias(Arg_GetInt32(args, argc, 0) & 0xFF);
    GR_D3D_SetVsync(Arg_GetBool(args, argc, 1));
    // The reset is left to the countdown; unlike ModeChange, this handler does not call
    // GR_ResetDisplay itself.
    Run_DisplayResetCountdown = 1;
}

BUILTIN(F_DisplayMouseGetX) {
    UNUSED_ARGS;
    RValue_SetReal(&result, GR_D3D_GetCursorX());
}
BUILTIN(F_DisplayMouseGetY) {
    UNUSED_ARGS;
    RValue_SetReal(&result, GR_D3D_GetCursorY());
}
BUILTIN(F_DisplayMouseSet) {
    (void)result;
    GR_D3D_SetCursorPos(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1));
}

BUILTIN(F_DisplaySetTimingMethod) {
    (void)result;
    const int method = Arg_GetInt32(args, argc, 0);
    // Method 0 turns sleep timing on and 1 turns it off. Any other number is ignored and the
    // current method stays.
    if (method == 0 || method == 1) g_FramePacing.sleepTiming = method == 0;
}
BUILTIN(F_DisplayGetTimingMethod) {
    UNUSED_ARGS;
    // The mapping is the reverse of the setter's, so a script reads back the 0 or 1 it last set.
    RValue_SetReal(&result, g_FramePacing.sleepTiming ? 0 : 1);
}
BUILTIN(F_DisplaySetSleepMargin) {
    (void)result;
    Timing_SetSleepMargin(Arg_GetInt32(args, argc, 0));
}
BUILTIN(F_DisplayGetSleepMargin) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Timing_GetSleepMargin());
}
// Settings of other systems' displays: nothing to do here.
BUILTIN(F_DisplayNoEffect) {
    // Returns 0 explicitly, where F_WindowNoEffect leaves the result untouched.
    UNUSED_ARGS;
    RValue_SetReal(&result, 0);
}

// ---- window ----

// The header's window style value (bits 9 to 11 of its flags); the caption can be set for 2 and 3.
int WindowStyleValue() {
    const uint32_t f = g_GameHeader.flags;
    const bool b9 = f & 0x200, b10 = f & 0x400, b11 = f & 0x800;
    // The pair has to be tested before the single bits: flags of 0x600 give 4 here, but would give
    // 1 if bit 9 were checked first.
    if (b9 && b10) return 4;
    if (b9) return 1;
    // Bit 10 wins over bit 11, so flags of 0xC00 give 2.
    if (b10) return 2;
    if (b11) return 3;
    // With none of the three bits set the style is 3 as well, so a caption can be set by default.
    return 3;
}

BUILTIN(F_WindowSetCaption) {
    (void)result;
    const int style = WindowStyleValue();
    // Styles 1 and 4, the two that need bit 9, ignore the call silently; the argument is not even
    // read.
    if (style != 2 && style != 3) return;
    const char* text = Arg_GetString(args, argc, 0);
    // A null string becomes an empty caption.
    Window_SetCaption(text ? text : "");
}
BUILTIN(F_WindowGetCaption) {
    UNUSED_ARGS;
    // Goes through SetString because the text is copied by pointer and length, and the old result
    // has to be released first.
    SetString(result, Window_GetCaption());
}
BUILTIN(F_WindowSetColour) {
    (void)result;
    // The colour is read as unsigned, so values with the top bit set are not forced through a
    // signed range.
    Window_SetColour(Arg_GetUint32(args, argc, 0));
}
BUILTIN(F_WindowGetColour) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_GetColour());
}
BUILTIN(F_WindowSetCursor) {
    (void)result;
    Window_SetCursor(Arg_GetInt32(args, argc, 0));
}
BUILTIN(F_WindowGetCursor) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_GetCursor());
}
BUILTIN(F_WindowSetFullscreen) {
    (void)result;
    Window_SetFullscreen(Arg_GetBool(args, argc, 0));
}
BUILTIN(F_WindowGetFullscreen) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_IsFullscreen() ? 1 : 0);
}
BUILTIN(F_WindowSetPosition) {
    (void)result;
    // Position and size are separate calls; window_set_rectangle passes all four numbers in one
    // call, so the window code sees them as one change.
    Window_SetPosition(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1));
}
BUILTIN(F_WindowSetSize) {
    (void)result;
    Window_SetSize(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1));
}
BUILTIN(F_WindowSetRectangle) {
    (void)result;
    Window_SetRectangle(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2),
                        Arg_GetInt32(args, argc, 3));
}
BUILTIN(F_WindowCenter) {
    UNUSED_ARGS;
    (void)result;
    Window_Center();
}
BUILTIN(F_WindowGetX) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_GetX());
}
BUILTIN(F_WindowGetY) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_GetY());
}
BUILTIN(F_WindowGetWidth) {
    UNUSED_ARGS;
    // Width and height report the client area, which excludes any window frame.
    RValue_SetReal(&result, Window_GetClientWidth());
}
BUILTIN(F_WindowGetHeight) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_GetClientHeight());
}
BUILTIN(F_WindowSetMinWidth) {
    (void)result;
    Window_SetMinWidth(Arg_GetInt32(args, argc, 0));
}
BUILTIN(F_WindowSetMaxWidth) {
    (void)result;
    Window_SetMaxWidth(Arg_GetInt32(args, argc, 0));
}
BUILTIN(F_WindowSetMinHeight) {
    (void)result;
    Window_SetMinHeight(Arg_GetInt32(args, argc, 0));
}
BUILTIN(F_WindowSetMaxHeight) {
    (void)result;
    Window_SetMaxHeight(Arg_GetInt32(args, argc, 0));
}
BUILTIN(F_WindowGetVisible) {
    UNUSED_ARGS;
    // The window is always reported as visible, in keeping with window_set_visible having no
    // effect.
    RValue_SetReal(&result, 1);
}
BUILTIN(F_WindowGetZero) {
    UNUSED_ARGS;
    // One constant getter serves the border, icons, sizeable and stay-on-top queries, whose
    // setters are also bound to a handler without effect.
    RValue_SetReal(&result, 0);
}
// Window settings other systems have: nothing to do here, the result stays as it was.
BUILTIN(F_WindowNoEffect) {
    UNUSED_ARGS;
    (void)result;
}

BUILTIN(F_WindowGetVisibleRects) {
    std::vector<double> rects;
    // The four numbers from the script describe the area asked about; the return value is a count
    // of rectangles, not of doubles.
    const int n = Window_GetVisibleRects(Arg_GetReal(args, argc, 0), Arg_GetReal(args, argc, 1),
                                         Arg_GetReal(args, argc, 2), Arg_GetReal(args, argc, 3), &rects);
    // A rectangle takes 8 consecutive numbers in one flat array, so 2 rectangles give 16 elements
    // and none gives an array of length 0.
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, n * 8);
    // Reads n * 8 entries by index without a check, so the vector must hold 8 doubles for each
    // counted rectangle.
    for (int i = 0; i < n * 8; ++i) *a->Element(i) = RValue_MakeReal(rects[size_t(i)]);
}

BUILTIN(F_WindowMouseGetX) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_MouseGetX());
}
BUILTIN(F_WindowMouseGetY) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Window_MouseGetY());
}
BUILTIN(F_WindowMouseSet) {
    (void)result;
    Window_MouseSet(Arg_GetInt32(args, argc, 0), Arg_GetInt32(args, argc, 1));
}
// The view index goes on as the script gave it; range handling is left to Window_ViewMouseGetX.
BUILTIN(F_WindowViewMouseGetX) { RValue_SetReal(&result, Window_ViewMouseGetX(Arg_GetInt32(args, argc, 0))); }
BUILTIN(F_WindowViewMouseGetY) { RValue_SetReal(&result, Window_ViewMouseGetY(Arg_GetInt32(args, argc, 0))); }
BUILTIN(F_WindowViewsMouseGetX) {
    UNUSED_ARGS;
    // Unlike the single-view form, this takes no view from the script and passes a fixed 0 to the
    // room-coordinate lookup.
    RValue_SetReal(&result, Display_MouseRoomX(0));
}
BUILTIN(F_WindowViewsMouseGetY) {
    UNUSED_ARGS;
    RValue_SetReal(&result, Display_MouseRoomY(0));
}

#undef BUILTIN
#undef UNUSED_ARGS

// Binds script names to handlers. The number is the argument count of the script function, so it
// has to change together with the indices a handler reads.
void RegisterDisplayWindowFunctions() {
    Function_Add("display_get_width", F_DisplayGetWidth, 0, false);
    Function_Add("display_get_height", F_DisplayGetHeight, 0, false);
    Function_Add("display_get_colordepth", F_DisplayGetColourDepth, 0, false);
    Function_Add("display_get_frequency", F_DisplayGetFrequency, 0, false);
    Function_Add("display_get_orientation", F_DisplayGetOrientation, 0, false);
    Function_Add("display_set_size", F_DisplaySetSize, 2, false);
    Function_Add("display_set_colordepth", F_DisplaySetColourDepth, 1, false);
    Function_Add("display_set_frequency", F_DisplaySetFrequency, 1, false);
    Function_Add("display_set_all", F_DisplaySetAll, 4, false);
    Function_Add("display_test_all", F_DisplayTestAll, 4, false);
    Function_Add("display_reset", F_DisplayReset, 1, false);
    Function_Add("display_mouse_get_x", F_DisplayMouseGetX, 0, false);
    Function_Add("display_mouse_get_y", F_DisplayMouseGetY, 0, false);
    Function_Add("display_mouse_set", F_DisplayMouseSet, 2, false);
    Function_Add("display_set_timing_method", F_DisplaySetTimingMethod, 1, false);
    Function_Add("display_get_timing_method", F_DisplayGetTimingMethod, 0, false);
    Function_Add("display_set_sleep_margin", F_DisplaySetSleepMargin, 1, false);
    Function_Add("display_get_sleep_margin", F_DisplayGetSleepMargin, 0, false);
    // These two names exist so that scripts using them still run; both return 0.
    Function_Add("display_set_ui_visibility", F_DisplayNoEffect, 1, false);
    Function_Add("display_set_windows_alternate_sync", F_DisplayNoEffect, 1, false);

    Function_Add("window_set_caption", F_WindowSetCaption, 1, false);
    Function_Add("window_get_caption", F_WindowGetCaption, 0, false);
    // Both spellings of colour share a handler, for the setter here and the getter below.
    Function_Add("window_set_color", F_WindowSetColour, 1, false);
    Function_Add("window_set_colour", F_WindowSetColour, 1, false);
    Function_Add("window_get_color", F_WindowGetColour, 0, false);
    Function_Add("window_get_colour", F_WindowGetColour, 0, false);
    Function_Add("window_set_cursor", F_WindowSetCursor, 1, false);
    Function_Add("window_get_cursor", F_WindowGetCursor, 0, false);
    Function_Add("window_set_fullscreen", F_WindowSetFullscreen, 1, false);
    Function_Add("window_get_fullscreen", F_WindowGetFullscreen, 0, false);
    Function_Add("window_set_position", F_WindowSetPosition, 2, false);
    Function_Add("window_set_size", F_WindowSetSize, 2, false);
    Function_Add("window_set_rectangle", F_WindowSetRectangle, 4, false);
    Function_Add("window_center", F_WindowCenter, 0, false);
    Function_Add("window_get_x", F_WindowGetX, 0, false);
    Function_Add("window_get_y", F_WindowGetY, 0, false);
    Function_Add("window_get_width", F_WindowGetWidth, 0, false);
    Function_Add("window_get_height", F_WindowGetHeight, 0, false);
    Function_Add("window_set_min_width", F_WindowSetMinWidth, 1, false);
    Function_Add("window_set_max_width", F_WindowSetMaxWidth, 1, false);
    Function_Add("window_set_min_height", F_WindowSetMinHeight, 1, false);
    Function_Add("window_set_max_height", F_WindowSetMaxHeight, 1, false);
    Function_Add("window_get_visible", F_WindowGetVisible, 0, false);
    Function_Add("window_get_showborder", F_WindowGetZero, 0, false);
    Function_Add("window_get_showicons", F_WindowGetZero, 0, false);
    Function_Add("window_get_sizeable", F_WindowGetZero, 0, false);
    Function_Add("window_get_stayontop", F_WindowGetZero, 0, false);
    // Setters without effect keep their argument counts, so script calls look the same as for
    // working ones. window_default joins them with no arguments.
    Function_Add("window_set_visible", F_WindowNoEffect, 1, false);
    Function_Add("window_set_showborder", F_WindowNoEffect, 1, false);
    Function_Add("window_set_showicons", F_WindowNoEffect, 1, false);
    Function_Add("window_set_sizeable", F_WindowNoEffect, 1, false);
    Function_Add("window_set_stayontop", F_WindowNoEffect, 1, false);
    Function_Add("window_default", F_WindowNoEffect, 0, false);
    Function_Add("window_get_visible_rects", F_WindowGetVisibleRects, 4, false);
    Function_Add("window_mouse_get_x", F_WindowMouseGetX, 0, false);
    Function_Add("window_mouse_get_y", F_WindowMouseGetY, 0, false);
    Function_Add("window_mouse_set", F_WindowMouseSet, 2, false);
    Function_Add("window_view_mouse_get_x", F_WindowViewMouseGetX, 1, false);
    Function_Add("window_view_mouse_get_y", F_WindowViewMouseGetY, 1, false);
    Function_Add("window_views_mouse_get_x", F_WindowViewsMouseGetX, 0, false);
    Function_Add("window_views_mouse_get_y", F_WindowViewsMouseGetY, 0, false);
    // The pointer can be read through the views but not set through them: both setters are bound
    // to the handler without effect, while window_mouse_set does move it.
    Function_Add("window_view_mouse_set", F_WindowNoEffect, 3, false);
    Function_Add("window_views_mouse_set", F_WindowNoEffect, 2, false);
}

} // namespace

// Registration is left to the runner's Graphic phase; calling this binds no names by itself.
void Window_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Graphic, RegisterDisplayWindowFunctions); }
