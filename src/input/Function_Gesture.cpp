// Function_Gesture.cpp: the gesture_* settings built-ins, and the gestures' places in the frame loop.
#include "input/Gesture.h"

#include <algorithm>

#include "foundation/IntRange.h"
#include "input/Touch.h"
#include "input/InputEvents.h"
#include "input/InputState.h"
#include "platform/PlatformEvents.h"
#include "runner/Startup.h"
#include "value/ArgGetters.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/WorldServices.h"

namespace {

// Lets scripts read and change the thresholds that gesture detection works with. Each setting has
// a setter and a getter over the one shared g_GestureSettings, so a change applies to the whole
// game. Times are seconds in scripts and microseconds in the settings; the other values are kept
// in the unit given. Installing does two separate things: it queues the registrar, which adds the
// names in the newer runtime mode only, and it connects the touch handler to the platform's events
// in either mode.
#define GS_FN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// A time in seconds as microseconds, kept within 2^53 either way (285 years): the detectors take it from the clock's
// time, which must not overflow.
int64_t Microseconds(const RValue* args, int argc) {
    // 0.25 seconds becomes 250000; 1e12 seconds would be 1e18 and is cut to the limit. Up to 2^53
    // a double also holds every whole number exactly, so the getters lose nothing when they
    // convert back.
    constexpr int64_t kLimit = int64_t(1) << 53;
    return std::clamp(Int64_FromReal(Arg_GetReal(args, argc, 0) * 1000000.0), -kLimit, kLimit);
}

// Returns a reference, so the setters below assign straight into the shared settings.
GestureSettings& S() { return g_GestureSettings; }

// Setters leave the result as preset; getters give reals (float settings widened).
GS_FN(F_DragTime) { S().dragTime = Microseconds(args, argc); }
// Distances, speeds and angles are stored as passed, without the scaling and limits that times
// get.
GS_FN(F_DragDistance) { S().dragDistance = Arg_GetFloat(args, argc, 0); }
GS_FN(F_FlickSpeed) { S().flickSpeed = Arg_GetFloat(args, argc, 0); }
GS_FN(F_DoubleTapTime) { S().doubleTapTime = Microseconds(args, argc); }
GS_FN(F_DoubleTapDistance) { S().doubleTapDistance = Arg_GetFloat(args, argc, 0); }
GS_FN(F_PinchDistance) { S().pinchDistance = Arg_GetFloat(args, argc, 0); }
GS_FN(F_PinchAngleTowards) { S().pinchAngleTowards = Arg_GetFloat(args, argc, 0); }
GS_FN(F_PinchAngleAway) { S().pinchAngleAway = Arg_GetFloat(args, argc, 0); }
GS_FN(F_RotateTime) { S().rotateTime = Microseconds(args, argc); }
GS_FN(F_RotateAngle) { S().rotateAngle = Arg_GetFloat(args, argc, 0); }
// An on/off switch despite the name: any count passed in is reduced to true or false, and the
// getter gives 1 or 0.
GS_FN(F_TapCount) { S().tapCount = Arg_GetBool(args, argc, 0); }
// Dividing as double keeps the fraction: 160000 microseconds reads back as 0.16, where integer
// division would give 0.
GS_FN(F_GetDragTime) { RValue_SetReal(&result, double(S().dragTime) / 1000000.0); }
GS_FN(F_GetDragDistance) { RValue_SetReal(&result, S().dragDistance); }
GS_FN(F_GetFlickSpeed) { RValue_SetReal(&result, S().flickSpeed); }
GS_FN(F_GetDoubleTapTime) { RValue_SetReal(&result, double(S().doubleTapTime) / 1000000.0); }
GS_FN(F_GetDoubleTapDistance) { RValue_SetReal(&result, S().doubleTapDistance); }
GS_FN(F_GetPinchDistance) { RValue_SetReal(&result, S().pinchDistance); }
GS_FN(F_GetPinchAngleTowards) { RValue_SetReal(&result, S().pinchAngleTowards); }
GS_FN(F_GetPinchAngleAway) { RValue_SetReal(&result, S().pinchAngleAway); }
GS_FN(F_GetRotateTime) { RValue_SetReal(&result, double(S().rotateTime) / 1000000.0); }
GS_FN(F_GetRotateAngle) { RValue_SetReal(&result, S().rotateAngle); }
GS_FN(F_GetTapCount) { RValue_SetReal(&result, S().tapCount ? 1 : 0); }

#undef GS_FN

// The interaction family registers the gesture built-ins in the newer runtime mode only.
void RegisterInInteraction() {
    // The mode is tested when the phase runs, not at install time, so it must be settled before
    // the Interaction phase.
    if (g_NewerRuntimeMode) Gesture_RegisterFunctions();
}

// Device 0 is the mouse; the others are set by input playback.
int s_touchSink = 0;

} // namespace

// Makes no mode test of its own; a direct caller gets the names registered in either mode.
void Gesture_RegisterFunctions() {
    Function_Add("gesture_drag_time", F_DragTime, 1);
    Function_Add("gesture_drag_distance", F_DragDistance, 1);
    Function_Add("gesture_flick_speed", F_FlickSpeed, 1);
    Function_Add("gesture_double_tap_time", F_DoubleTapTime, 1);
    Function_Add("gesture_double_tap_distance", F_DoubleTapDistance, 1);
    Function_Add("gesture_pinch_distance", F_PinchDistance, 1);
    Function_Add("gesture_pinch_angle_towards", F_PinchAngleTowards, 1);
    Function_Add("gesture_pinch_angle_away", F_PinchAngleAway, 1);
    Function_Add("gesture_rotate_time", F_RotateTime, 1);
    Function_Add("gesture_rotate_angle", F_RotateAngle, 1);
    Function_Add("gesture_tap_count", F_TapCount, 1);
    Function_Add("gesture_get_drag_time", F_GetDragTime, 0);
    Function_Add("gesture_get_drag_distance", F_GetDragDistance, 0);
    Function_Add("gesture_get_flick_speed", F_GetFlickSpeed, 0);
    Function_Add("gesture_get_double_tap_time", F_GetDoubleTapTime, 0);
    Function_Add("gesture_get_double_tap_distance", F_GetDoubleTapDistance, 0);
    Function_Add("gesture_get_pinch_distance", F_GetPinchDistance, 0);
    Function_Add("gesture_get_pinch_angle_towards", F_GetPinchAngleTowards, 0);
    Function_Add("gesture_get_pinch_angle_away", F_GetPinchAngleAway, 0);
    Function_Add("gesture_get_rotate_time", F_GetRotateTime, 0);
    Function_Add("gesture_get_rotate_angle", F_GetRotateAngle, 0);
    Function_Add("gesture_get_tap_count", F_GetTapCount, 0);
}

void Gesture_Install() {
    Runner_AddRegistrar(RegistrationPhase::Interaction, RegisterInInteraction);
    // The stored sink id doubles as a done flag: once it is nonzero, another call adds no second
    // sink, which would have every touch event handled twice.
    if (!s_touchSink) s_touchSink = PlatformEvents_AddSink(Touch_HandleEvent, nullptr);
}
