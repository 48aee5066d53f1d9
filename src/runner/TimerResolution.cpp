// TimerResolution.cpp: the scheduler period in force and the sleep margin saved while it is.
#include "runner/TimerResolution.h"

#include "foundation/Console.h"
#include "foundation/Timing.h"

#include <algorithm>

namespace {

// Keeps at most one scheduler period in force on the installed timer device and ties the frame
// pacing's sleep margin to it. Each change goes through EndPeriod first, which restores the saved
// margin, so the margin saved next is not one lowered by an earlier period.
const TimerDevice* s_Device = nullptr;
bool s_PeriodSet = false;
uint32_t s_Period = 0;
int s_SavedSleepMargin = 0;

void EndPeriod() {
    if (!s_PeriodSet) return;
    if (s_Device && s_Device->end) s_Device->end(s_Period);
    s_PeriodSet = false;
    DebugConsole->Output("Unsetting previous scheduler resolution of %d\n", static_cast<int>(s_Period));
    Timing_SetSleepMargin(s_SavedSleepMargin);
}

} // namespace

void Runner_SetTimerDevice(const TimerDevice* device) {
    // Must come before the device is replaced, because the period has to end on the device that
    // began it.
    EndPeriod();
    s_Device = device;
}

void Platform_SetTimerResolution(int32_t a) {
    EndPeriod();
    if (a < 1 || !s_Device || !s_Device->caps || !s_Device->begin) return;
    uint32_t minPeriod = 0, maxPeriod = 0;
    if (!s_Device->caps(&minPeriod, &maxPeriod)) return;
    // With a device range of 1 to 16, a request of 20 becomes 16 and 5 stays 5.
    const uint32_t period = std::max(std::min(static_cast<uint32_t>(a), maxPeriod), minPeriod);
    if (!s_Device->begin(period)) return;
    s_Period = period;
    s_PeriodSet = true;
    DebugConsole->Output("Setting scheduler resolution to %d\n", static_cast<int>(period));
    s_SavedSleepMargin = Timing_GetSleepMargin();
    // Compared unsigned: a negative margin counts as larger than any period.
    if (static_cast<uint32_t>(s_SavedSleepMargin) > period) Timing_SetSleepMargin(static_cast<int>(period));
}

int32_t Platform_GetTimerPeriod() { return s_PeriodSet ? static_cast<int32_t>(s_Period) : -1; }

void Runner_BeginTimerResolution() {
    uint32_t minPeriod = 0, maxPeriod = 0;
    if (s_Device && s_Device->caps && s_Device->caps(&minPeriod, &maxPeriod))
        Platform_SetTimerResolution(static_cast<int32_t>(minPeriod));
}

void Runner_EndTimerResolution() { EndPeriod(); }
