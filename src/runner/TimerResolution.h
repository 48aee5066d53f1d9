// TimerResolution.h: the scheduler resolution the runner asks for while a game runs, and the sleep margin that
// follows it.
//
// A timer device reports the periods it supports and begins and ends a period. While a period is in force the
// frame pacing's sleep margin is at most that period (a finer timer needs less spinning); ending the period puts
// the margin back. Linux sleeps are fine-grained without asking, so the system has no timer device by default:
// then no period is set and the margin stays as the command line, "options.ini" or the game set it.
#pragma once

#include <cstdint>

struct TimerDevice {
    // The smallest and largest period in milliseconds; false when the device cannot say.
    bool (*caps)(uint32_t* minPeriod, uint32_t* maxPeriod);
    // Begins a period; false when the device refuses it.
    bool (*begin)(uint32_t period);
    void (*end)(uint32_t period);
};

// Installs the timer device (null: none). Ends a period in force first.
void Runner_SetTimerDevice(const TimerDevice* device);

// Ends a period in force ("Unsetting previous scheduler resolution of %d\n" on the debug console, the saved sleep
// margin restored); below 1 stops there. Otherwise the period is a clamped to the device's range; when the device
// begins it: "Setting scheduler resolution to %d\n", the sleep margin is saved and lowered to the period when above.
void Platform_SetTimerResolution(int32_t a);
// The period in force, or -1 when none is set.
int32_t Platform_GetTimerPeriod();

// Each pass of the restart loop: the device's smallest period, when the device can say.
void Runner_BeginTimerResolution();
// After the restart loop: the period in force ends and the saved sleep margin comes back.
void Runner_EndTimerResolution();
