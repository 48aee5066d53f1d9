// Frame clock ticks in fixed steps or measured periods.
#include "foundation/FrameClock.h"

#include "foundation/Timing.h"

#include <cmath>

// All zero is the reset state without a target speed, so no code runs at load.
constinit FrameClock g_FrameClock = {0, 0, 0, 0.0, 0};

void FrameClock_Reset(FrameClock* clock) {
    clock->elapsed = 0;
    clock->lastPeriod = 0;
    clock->paused = 0;
    clock->lastTick = clock->speed > 0 ? Timing_Time() : 0;
}

void FrameClock_SetSpeed(FrameClock* clock, double speed) {
    clock->speed = speed;
    FrameClock_Reset(clock);
}

int64_t FrameClock_Tick(FrameClock* clock) {
    int64_t now;
    if (clock->speed > 0) {
        double step = std::trunc(1000000.0 / clock->speed);
        // A speed so small that a step does not fit counts as the longest step.
        now = clock->lastTick + (step < 9.0e15 ? int64_t(step) : int64_t(9.0e15));
    } else {
        now = Timing_Time();
    }
    int64_t period = now - clock->lastTick;
    clock->lastTick = now;
    clock->lastPeriod = period;
    if (!clock->paused) clock->elapsed += period;
    return period;
}

double FrameClock_GetSpeed(const FrameClock* clock) {
    if (clock->speed > 0) return clock->speed;
    if (clock->lastPeriod < 1) return 30.0;
    return 1000000.0 / double(clock->lastPeriod);
}
