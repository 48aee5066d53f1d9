// Microsecond clock and the timer-then-spin sleep.
#include "foundation/Timing.h"

#include "foundation/Thread.h"
#include "platform/Clock.h"

#include <atomic>
#include <thread>

namespace {
// Keeps a microsecond clock relative to Timing_Init and builds a sleep on it: a coarse timer wait,
// then a yielding spin up to the exact end. Margin and pump are atomics, so they can be changed
// while other threads sleep.
std::atomic<int64_t> g_base{0};
std::atomic<int> g_marginMs{10};
std::atomic<TimingPumpFn> g_pump{nullptr};
} // namespace

void Timing_Init() { g_base.store(Platform_TimeMicros(), std::memory_order_relaxed); }

int64_t Timing_Base() { return g_base.load(std::memory_order_relaxed); }

int64_t Timing_Time() { return Platform_TimeMicros() - g_base.load(std::memory_order_relaxed); }

TimingSleepPlan Timing_PlanSleep(int64_t us, int marginMs) {
    if (us < 1) return {0, 0};
    if (us > kTimingMaxSleep) us = kTimingMaxSleep;
    // With a margin of 10, 16667 us gives 6 ms of timer and leaves about 10667 us to the spin;
    // 5000 us goes negative and is spun entirely.
    int64_t ms = (us - int64_t(marginMs) * 1000) / 1000;
    return {ms > 0 ? ms : 0, us};
}

void Timing_Sleep(int64_t us) {
    TimingSleepPlan plan = Timing_PlanSleep(us, g_marginMs.load(std::memory_order_relaxed));
    if (plan.totalUs < 1) return;
    int64_t start = Timing_Time();
    if (plan.timerMs > 0) Platform_SleepMillis(plan.timerMs);
    TimingPumpFn pump = Thread_IsMainThread() ? g_pump.load(std::memory_order_relaxed) : nullptr;
    for (;;) {
        if (pump) pump();
        int64_t now = Timing_Time();
        // Elapsed time counts from before the timer wait, so a late timer shortens the spin. A
        // clock that moved behind start, as when Timing_Init runs again, ends the wait.
        if (now - start >= plan.totalUs || now < start) break;
        std::this_thread::yield();
    }
}

void Support_Sleep(int64_t us) { Timing_Sleep(us); }

void Timing_SetSleepMargin(int ms) { g_marginMs.store(ms < 0 ? 0 : ms, std::memory_order_relaxed); }

int Timing_GetSleepMargin() { return g_marginMs.load(std::memory_order_relaxed); }

void Timing_SetMessagePump(TimingPumpFn pump) { g_pump.store(pump, std::memory_order_relaxed); }
