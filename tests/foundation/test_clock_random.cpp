// Tests of the microsecond clock, the sleep plan, the frame clock and WELL512a.
#include "foundation/FrameClock.h"
#include "foundation/Random.h"
#include "foundation/Thread.h"
#include "foundation/Timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the time base and the random generator. Exact values are compared where the result is
// pure arithmetic, as in the sleep plan, fixed-speed ticks and seeded draws; where real time
// passes, only bounds are checked. The main thread mark, message pump, sleep margin and generator
// state belong to the whole process, so tests seed or set what they need, and the pump and margin
// are put back.
TEST(Timing, ClockIsMonotonicFromItsBase) {
    Timing_Init();
    int64_t a = Timing_Time();
    EXPECT_GE(a, 0);
    EXPECT_LT(a, 1000000) << "counts from Timing_Init";
    int64_t b = Timing_Time();
    EXPECT_GE(b, a);
}

TEST(Timing, SleepPlanSplitsTimerAndSpin) {
    // The request is first cut to the range 0 to 3000000 us. The timer part is its whole
    // milliseconds less the margin, not below 0: 12000 us with margin 10 gives 12 - 10 = 2, and
    // 9000 us gives 0.
    struct Case {
        int64_t us;
        int margin;
        int64_t timerMs, totalUs;
    } cases[] = {
        {0, 10, 0, 0}, // returns at once
        {-5, 10, 0, 0},
        {12000, 10, 2, 12000},         // 2 ms on the timer, the rest spun
        {9000, 10, 0, 9000},           // only spins
        {10000000, 10, 2990, 3000000}, // cut to three seconds
        {16666, 0, 16, 16666},
        {500, 0, 0, 500},
    };
    for (const Case& c : cases) {
        TimingSleepPlan plan = Timing_PlanSleep(c.us, c.margin);
        EXPECT_EQ(plan.timerMs, c.timerMs) << c.us << " us, margin " << c.margin;
        EXPECT_EQ(plan.totalUs, c.totalUs) << c.us << " us, margin " << c.margin;
    }
}

// Lives outside the test so that the pump lambda can count without capturing anything.
int g_pumps = 0;

TEST(Timing, SleepWaitsAtLeastTheTimeAndPumpsOnTheMainThread) {
    // The pump is expected to run on the main thread, so this thread must be marked as such before
    // it sleeps.
    Thread_InitMainThread();
    Timing_SetMessagePump([] { ++g_pumps; });
    g_pumps = 0;
    int64_t start = Timing_Time();
    Timing_Sleep(3000);
    // Only the lower bound is checked, because a busy machine can stretch a sleep by any amount.
    EXPECT_GE(Timing_Time() - start, 3000);
    EXPECT_GT(g_pumps, 0);

    g_pumps = 0;
    start = Timing_Time();
    Timing_Sleep(0);
    Timing_Sleep(-100);
    EXPECT_EQ(g_pumps, 0) << "nothing to wait for: no spin";
    Timing_SetMessagePump(nullptr);
}

TEST(Timing, SleepMarginIsNeverNegative) {
    // The margin is process-wide, so it is saved here and restored at the end.
    int saved = Timing_GetSleepMargin();
    Timing_SetSleepMargin(-3);
    EXPECT_EQ(Timing_GetSleepMargin(), 0);
    Timing_SetSleepMargin(4);
    EXPECT_EQ(Timing_GetSleepMargin(), 4);
    Timing_SetSleepMargin(saved);
}

TEST(FrameClockTest, FixedSpeedStepsExactly) {
    FrameClock clock{};
    FrameClock_SetSpeed(&clock, 60.0);
    int64_t first = clock.lastTick;
    // 1000000 / 60 is cut to 16666 us. A tick with a target speed reports and advances by exactly
    // this period, however little real time has passed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameClock_Tick(&clock), 16666);
    EXPECT_EQ(clock.lastTick - first, 3 * 16666);
    EXPECT_EQ(clock.elapsed, 3 * 16666);
    EXPECT_EQ(FrameClock_GetSpeed(&clock), 60.0);

    clock.paused = 1;
    FrameClock_Tick(&clock);
    EXPECT_EQ(clock.elapsed, 3 * 16666) << "paused ticks are not counted";

    FrameClock_SetSpeed(&clock, 30.0);
    // Setting a speed starts the elapsed count again from zero.
    EXPECT_EQ(clock.elapsed, 0);
    EXPECT_EQ(FrameClock_Tick(&clock), 33333);
}

TEST(FrameClockTest, MeasuredSpeed) {
    FrameClock clock{};
    FrameClock_Reset(&clock);
    EXPECT_EQ(clock.lastTick, 0);
    EXPECT_EQ(FrameClock_GetSpeed(&clock), 30.0) << "no target and no tick yet";
    clock.lastPeriod = 20000;
    // Without a target the speed comes from the last period: 1000000 / 20000 = 50.
    EXPECT_DOUBLE_EQ(FrameClock_GetSpeed(&clock), 50.0);
    // Starting from the current time makes the next tick measure a real, very short period, which
    // may be 0.
    clock.lastTick = Timing_Time();
    int64_t period = FrameClock_Tick(&clock);
    EXPECT_GE(period, 0);
    EXPECT_EQ(clock.lastPeriod, period);
}

TEST(FrameClockTest, ProcessClockStartsReset) {
    // The tests above use local clocks, so the global one must still hold its initial values.
    EXPECT_EQ(g_FrameClock.elapsed, 0);
    EXPECT_EQ(g_FrameClock.paused, 0);
    EXPECT_EQ(g_FrameClock.speed, 0.0);
}

// First outputs of WELL512a after the seeding rule, worked out by hand from the algorithm.
TEST(RandomTest, SeedingAndFirstOutputs) {
    struct Case {
        uint32_t seed;
        uint32_t firstWords[3];
        uint32_t draws[5];
    } cases[] = {
        {0, {38, 162, 567}, {0xCF0C5FEC, 0xE6E40FCE, 0x4D8D590E, 0xEE447205, 0x8CA676E8}},
        {1, {41, 172, 600}, {0xAE0B7C02, 0x97CDD7C5, 0x851854DD, 0xD219384B, 0xD9BDBD54}},
        {12345, {40352, 739, 2451}, {0x9F2E1BC8, 0xEA6D9B00, 0x3610B680, 0x57740F7F, 0x855F164B}},
    };
    for (const Case& c : cases) {
        Random_Seed(c.seed);
        EXPECT_EQ(Random_GetSeed(), c.seed);
        EXPECT_EQ(g_Random.index, 0u);
        // The state is checked before any draw, because drawing changes it.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(g_Random.state[i], c.firstWords[i]) << "seed " << c.seed;
        for (uint32_t expected : c.draws) EXPECT_EQ(Random_Next(), expected) << "seed " << c.seed;
    }
}

TEST(RandomTest, SameSeedSameSequence) {
    Random_Seed(777);
    std::vector<uint32_t> a(100), b(100);
    for (auto& v : a) v = Random_Next();
    Random_Seed(777);
    for (auto& v : b) v = Random_Next();
    EXPECT_EQ(a, b);
}

TEST(RandomTest, DerivedDraws) {
    Random_Seed(0);
    // The same first draw with its top bit cleared: 0x4F0C5FEC.
    EXPECT_EQ(Random_NextPositive(), 0xCF0C5FECu & 0x7FFFFFFFu);
    Random_Seed(0);
    Random_Next();
    EXPECT_EQ(Random_NextMod(-7), 0xE6E40FCEu % 7u) << "a negative n uses its magnitude";
    for (int i = 0; i < 1000; ++i) {
        EXPECT_LT(Random_NextMod(-5), 5u);
        // The magnitude of INT32_MIN, 2147483648, does not fit a signed 32-bit integer, so the
        // bound only works as an unsigned value.
        EXPECT_LT(Random_NextMod(INT32_MIN), 0x80000000u);
        double r = Random_Real(2.5);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 2.5);
    }
    uint32_t index = g_Random.index;
    EXPECT_EQ(Random_NextMod(0), 0u);
    EXPECT_EQ(g_Random.index, index) << "n = 0 draws nothing";
    Random_Seed(0);
    // A draw is divided by 2 to the power 32, which keeps the result below the maximum; here it is
    // about 0.809.
    EXPECT_DOUBLE_EQ(Random_Real(1.0), double(0xCF0C5FECu) / 4294967296.0);
}

} // namespace
