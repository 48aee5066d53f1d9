// LegacyJoystick.cpp: the joystick phase of the frame step: the two joysticks of older games, the first two devices
// in the platform's pad list, raise the joystick subtypes of the mouse event type from their X and Y axes and their
// first eight buttons.
#include "input/InputEvents.h"

#include "input/Gamepad.h"
#include "platform/PlatformPad.h"
#include "runner/CommandLine.h"
#include "runner/FrameStepInstances.h"
#include "runner/PerformEvent.h"
#include "world/ObjectDef.h"

namespace {

// Whether any object has a joystick event: -1 until the phase first runs in a game.
int s_eventsUsed = -1;

constexpr int JOYSTICK_FIRST_AXIS[2] = {16, 31};   // left, right, up, down follow
constexpr int JOYSTICK_FIRST_BUTTON[2] = {21, 36}; // buttons 1 to 8 follow
// Axis positions in the old interface's 0 to 65535 range: below the low mark is left/up, above the high mark
// right/down.
constexpr int AXIS_LOW = 20000, AXIS_HIGH = 44000;

bool AnyJoystickEvent() {
    for (int j = 0; j < 2; ++j) {
        for (int s = JOYSTICK_FIRST_AXIS[j]; s < JOYSTICK_FIRST_AXIS[j] + 4; ++s)
            if (!Object_EventList(EVENT_MOUSE, s).empty()) return true;
        for (int s = JOYSTICK_FIRST_BUTTON[j]; s < JOYSTICK_FIRST_BUTTON[j] + 8; ++s)
            if (!Object_EventList(EVENT_MOUSE, s).empty()) return true;
    }
    return false;
}

void PerformForList(int subtype) {
    Run_ForEachListed(EVENT_MOUSE, subtype, Run_NextPass(),
                      [=](CInstance* inst) { Event_PerformInstance(inst, inst, EVENT_MOUSE, subtype); });
}

void JoystickEvents(int joystick, int32_t device) {
    uint8_t buttons[8] = {};
    int16_t axes[2] = {};
    if (!PlatformPad_ReadJoystick(device, buttons, 8, axes, 2, nullptr, 0)) return;
    const int x = axes[0] + 32768, y = axes[1] + 32768;
    const int first = JOYSTICK_FIRST_AXIS[joystick];
    if (x < AXIS_LOW)
        PerformForList(first);
    else if (x > AXIS_HIGH)
        PerformForList(first + 1);
    if (y < AXIS_LOW)
        PerformForList(first + 2);
    else if (y > AXIS_HIGH)
        PerformForList(first + 3);
    for (int b = 0; b < 8; ++b)
        if (buttons[b]) PerformForList(JOYSTICK_FIRST_BUTTON[joystick] + b);
}

} // namespace

void Run_HandleJoystick() {
    if (g_CommandLine.noDirectInput) return;
    if (s_eventsUsed < 0) s_eventsUsed = AnyJoystickEvent() ? 1 : 0;
    if (!s_eventsUsed) return;
    // A game with joystick events starts the pads; a device plugged later is found by the frame's pad poll.
    if (!Gamepad_IsSupported()) return;
    const int count = PlatformPad_Count();
    for (int j = 0; j < 2 && j < count; ++j) {
        PlatformPadDevice device;
        if (PlatformPad_Get(j, &device)) JoystickEvents(j, device.id);
    }
}

void Run_ResetJoystick() { s_eventsUsed = -1; }
