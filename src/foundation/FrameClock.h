// The frame clock: turns a fixed game speed, or measured time, into frame periods.
//
// With a target speed s > 0 every tick advances the clock by exactly trunc(1,000,000 / s)
// microseconds whatever the real time (16,666 at 60 frames per second); without one, ticks
// measure Timing_Time. The process-wide clock is g_FrameClock (reset at load). It is
// advanced on the main thread only; other threads may read its speed.
#pragma once
#include <cstdint>

struct FrameClock {
    int64_t elapsed;  // microseconds counted while not paused
    int64_t lastTick; // time of the last tick
    uint8_t paused;
    double speed; // target frames per second; 0 or less: periods are measured
    int64_t lastPeriod;
};

extern FrameClock g_FrameClock;

// elapsed 0, period 0, not paused; the last tick is now when a speed is set, else 0.
void FrameClock_Reset(FrameClock* clock);
void FrameClock_SetSpeed(FrameClock* clock, double speed);
// Advances one frame; returns the period in microseconds.
int64_t FrameClock_Tick(FrameClock* clock);
// The target speed when above 0; else 30 before any measured period; else 1e6 / period.
double FrameClock_GetSpeed(const FrameClock* clock);
