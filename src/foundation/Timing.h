// The runtime's microsecond clock and its precise sleep.
//
// Timing_Time counts microseconds on a monotonic clock from the moment Timing_Init ran
// (start-up calls it once). Timing_Sleep waits on the system timer for all but the sleep
// margin, then spins on the clock for the rest, which keeps frame pacing accurate; while it
// spins on the main thread it runs the message pump that the window code installs.
// Both may be called from any thread.
#pragma once
#include <cstdint>

void Timing_Init();
int64_t Timing_Time();
// The raw monotonic counter value (Platform_TimeMicros) that Timing_Init recorded: Timing_Time's origin.
int64_t Timing_Base();

// Longest single sleep: longer requests wait this long.
constexpr int64_t kTimingMaxSleep = 3000000;

// Waits `us` microseconds (below 1: returns at once).
void Timing_Sleep(int64_t us);
// Forwards to Timing_Sleep (frame pacing, the collector thread, the present path).
void Support_Sleep(int64_t us);

// How Timing_Sleep splits a request: the milliseconds given to the system timer and the
// total it waits before returning.
struct TimingSleepPlan {
    int64_t timerMs;
    int64_t totalUs;
};
TimingSleepPlan Timing_PlanSleep(int64_t us, int marginMs);

// Milliseconds left to spinning (10 at load). Values below 0 are stored as 0.
void Timing_SetSleepMargin(int ms);
int Timing_GetSleepMargin();

// Called repeatedly while Timing_Sleep spins on the main thread (the window message pump).
using TimingPumpFn = void (*)();
void Timing_SetMessagePump(TimingPumpFn pump);
