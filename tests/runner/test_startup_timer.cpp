// Tests of the scheduler period: asked for each pass, the sleep margin lowered while it is in force and put back at
// the end of the process, with a timer device standing in for the system's.
#include "TempName.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Timing.h"
#include "program/Frame.h"
#include "program/Run.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "runner/CommandLine.h"
#include "runner/RunState.h"
#include "runner/Main.h"
#include "runner/Prepare.h"
#include "runner/Startup.h"
#include "runner/TimerResolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct FakeTimer {
    uint32_t minPeriod = 1, maxPeriod = 1000000;
    bool capsKnown = true;
    bool refuse = false;
    std::vector<std::string> calls;
};
FakeTimer g_Timer;
std::string g_Debug;

const TimerDevice kFakeDevice = {
    [](uint32_t* lo, uint32_t* hi) {
        *lo = g_Timer.minPeriod;
        *hi = g_Timer.maxPeriod;
        return g_Timer.capsKnown;
    },
    [](uint32_t p) {
        g_Timer.calls.push_back("begin " + std::to_string(p));
        return !g_Timer.refuse;
    },
    [](uint32_t p) { g_Timer.calls.push_back("end " + std::to_string(p)); },
};

class TimerResolution : public ::testing::Test {
protected:
    int savedMargin = 0;
    void SetUp() override {
        g_Timer = FakeTimer{};
        g_Debug.clear();
        savedMargin = Timing_GetSleepMargin();
        Timing_SetSleepMargin(10);
        Runner_SetTimerDevice(&kFakeDevice);
        g_Timer.calls.clear();
        Console_SetCapture([](const char* text) { g_Debug += text; });
    }
    void TearDown() override {
        Console_SetCapture(nullptr);
        Runner_SetTimerDevice(nullptr);
        Timing_SetSleepMargin(savedMargin);
    }
};

TEST_F(TimerResolution, PeriodLowersTheSleepMarginUntilItEnds) {
    Platform_SetTimerResolution(1);
    EXPECT_EQ(Platform_GetTimerPeriod(), 1);
    EXPECT_EQ(Timing_GetSleepMargin(), 1);
    // The game may set the margin again while the period is in force; the end restores the margin saved before.
    Timing_SetSleepMargin(4);
    Runner_EndTimerResolution();
    EXPECT_EQ(Platform_GetTimerPeriod(), -1);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    EXPECT_EQ(g_Timer.calls, (std::vector<std::string>{"begin 1", "end 1"}));
    EXPECT_EQ(g_Debug, "Setting scheduler resolution to 1\nUnsetting previous scheduler resolution of 1\n");
}

TEST_F(TimerResolution, RequestsAreClampedToTheDevicesRange) {
    g_Timer.minPeriod = 2;
    g_Timer.maxPeriod = 50;
    Platform_SetTimerResolution(1);
    EXPECT_EQ(Platform_GetTimerPeriod(), 2);
    EXPECT_EQ(Timing_GetSleepMargin(), 2);
    // A new request ends the period in force first and starts from the margin it saved.
    Platform_SetTimerResolution(500);
    EXPECT_EQ(Platform_GetTimerPeriod(), 50);
    EXPECT_EQ(Timing_GetSleepMargin(), 10); // 10 is below 50: unchanged
    EXPECT_EQ(g_Timer.calls, (std::vector<std::string>{"begin 2", "end 2", "begin 50"}));
    Platform_SetTimerResolution(0);
    EXPECT_EQ(Platform_GetTimerPeriod(), -1);
    EXPECT_EQ(g_Timer.calls.back(), "end 50");
}

TEST_F(TimerResolution, RefusedOrUnknownPeriodsChangeNothing) {
    g_Timer.refuse = true;
    Platform_SetTimerResolution(1);
    EXPECT_EQ(Platform_GetTimerPeriod(), -1);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    g_Timer.refuse = false;
    g_Timer.capsKnown = false;
    Runner_BeginTimerResolution();
    Platform_SetTimerResolution(1);
    EXPECT_EQ(Platform_GetTimerPeriod(), -1);
    Runner_SetTimerDevice(nullptr);
    Platform_SetTimerResolution(1);
    EXPECT_EQ(Platform_GetTimerPeriod(), -1);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    EXPECT_EQ(g_Debug, "");
}

// Through the restart loop: each pass asks for the smallest period, the run sees the lowered margin, and after the
// last pass the period ends and the margin is back.
int g_MarginDuringRun = -1;
int32_t g_PeriodDuringRun = -2;
// The run without the game-file reader; its reading notes the margin and the period the run sees.
struct TimedRun : RunAlone {
    static void Runner_LoadGameFile() {
        g_MarginDuringRun = Timing_GetSleepMargin();
        g_PeriodDuringRun = Platform_GetTimerPeriod();
    }
    static void Runner_PreloadGame() { InitQVLFunctions(); }
    static bool Runner_LoadChunks() { return true; }
};
TEST_F(TimerResolution, TheRestartLoopHoldsThePeriodWhileGamesRun) {
    const fs::path dir = Test_TempPath("qv_startup_timer_");
    fs::create_directories(dir);
    const fs::path game = dir / "a.win";
    std::ofstream(game) << "FORM";
    Runner_ClearHooks();
    Prepare_ClearSteps();
    g_CommandLine = CommandLineSwitches{};
    g_RunState = RunState{};
    EXPECT_EQ(Program_Run<TimedRun>("prog -headless -game \"" + game.string() + "\""), 0);
    EXPECT_EQ(g_MarginDuringRun, 1);
    EXPECT_EQ(g_PeriodDuringRun, 1);
    EXPECT_EQ(Platform_GetTimerPeriod(), -1);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    EXPECT_EQ(g_Timer.calls, (std::vector<std::string>{"begin 1", "end 1"}));
    Runner_ClearHooks();
    g_RunState = RunState{};
    g_CommandLine = CommandLineSwitches{};
    FileLayer_Reset();
    fs::remove_all(dir);
}

} // namespace
