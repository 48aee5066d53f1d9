// The exit of an error that no script caught: the run is closed and every subsystem released before the process
// ends, quietly, with the error's exit code, without the game's end and without a following game.
#include "TempName.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "program/Frame.h"
#include "program/Run.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "runner/CommandLine.h"
#include "runner/Main.h"
#include "runner/Prepare.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/RuntimeError.h"
#include "world/Room.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

tagIConsole* s_LoudRelease = nullptr;
std::vector<std::string> s_Steps;

void Note(const char* step) {
    s_Steps.push_back(step);
    std::fprintf(stderr, "%s %s\n", step, ReleaseConsole == s_LoudRelease ? "loudly" : "quietly");
    std::fflush(stderr);
}

[[noreturn]] void ThrowUnhandled(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, text);
    QBQVLException e(v);
    RValue_Free(&v);
    try {
        throw e;
    } catch (const QBQVLException& caught) {
        VM_UnhandledException(caught);
    }
    std::abort(); // not reached: an error that is not the stop on a termination request ends the process
}

// The game's one room, as the chunks' load would have made it: the game has something to play, and runs frames.
bool LoadOneRoom() {
    Room_Add();
    Room_SetOrder({0});
    return true;
}

// The steps a test replaces: the chunks' load (none: one room) and input's end (none: noted).
bool (*s_LoadChunks)() = nullptr;
void (*s_InputEnd)() = nullptr;

// The run without the game-file reader (only the file's presence checked), with input's end noted.
struct ErrorExitRun : RunAlone {
    static void Runner_LoadGameFile() { Runner_CheckGameFile(); }
    static void Runner_PreloadGame() { InitQVLFunctions(); }
    static bool Runner_LoadChunks() { return s_LoadChunks ? s_LoadChunks() : LoadOneRoom(); }
    static void IO_End() {
        if (s_InputEnd)
            s_InputEnd();
        else
            Note("run finished");
    }
};

// The run with the rooms' and the collector's releases noted; the game's end (its first reset) ends the process
// with 42.
struct NotedRun : ErrorExitRun {
    static void Runner_FreeWorld() { Note("rooms released"); }
    static void Runner_FinalCollection() { Note("collector released"); }
    static void Text_Reset() { std::_Exit(42); }
};

// The rooms' release raises an error of its own; the collector's release after it must not run.
struct FailingRun : ErrorExitRun {
    static void Runner_FreeWorld() {
        Note("rooms released");
        ThrowUnhandled("broken while releasing");
    }
    static void Runner_FinalCollection() { std::_Exit(45); } // the release went on after the second error
};

class ErrorExit : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        s_Steps.clear();
        s_LoudRelease = ReleaseConsole;
        g_CommandLine = CommandLineSwitches{};
        g_RunState = RunState{};
        Runner_ClearHooks();
        Prepare_ClearSteps();
        dir = Test_TempPath("qv_error_exit_");
        fs::remove_all(dir);
        fs::create_directories(dir);
        s_LoadChunks = nullptr;
        s_InputEnd = nullptr;
        g_StartDeferredGraphics = Program_StartGraphics<ErrorExitRun>;
    }
    void TearDown() override {
        Runner_ClearHooks();
        Prepare_ClearSteps();
        g_StartDeferredGraphics = nullptr;
        g_CommandLine = CommandLineSwitches{};
        g_RunState = RunState{};
        g_ErrorCaptureMode = false;
        g_ErrorEnding = false;
        g_VMRunServices.exit = nullptr;
        FileLayer_Reset();
        fs::remove_all(dir);
    }

    std::string MakeGame(const char* name) {
        const fs::path p = dir / name;
        std::ofstream(p) << "FORM";
        return p.string();
    }
};

TEST_F(ErrorExit, ReleasesQuietlyAndKeepsTheCode) {
    g_RunState.running = true;
    g_RunState.restart = true;
    Program_ReleaseBeforeErrorExit<NotedRun>(7);
    EXPECT_EQ(g_RunState.exitCode, 7);
    EXPECT_FALSE(g_RunState.running);
    EXPECT_FALSE(g_RunState.restart);
    // The run is closed before the subsystems go, each step with the consoles silenced; they are back afterwards.
    EXPECT_EQ(s_Steps, (std::vector<std::string>{"run finished", "rooms released", "collector released"}));
    EXPECT_EQ(ReleaseConsole, s_LoudRelease);
    // Errors of the release no longer interrupt the exit.
    EXPECT_TRUE(g_ErrorCaptureMode);
}

using ErrorExitDeathTest = ErrorExit;

void BrokenInFrameOne() { ThrowUnhandled("broken in frame one"); }
void BrokenInFrameTwo() {
    static int ticks = 0;
    if (++ticks == 2) ThrowUnhandled("broken in frame two");
}
int RunBrokenInFrameOne(const std::string& commandLine) {
    return Program_Run<FailingRun, BrokenInFrameOne>(commandLine);
}
int RunBrokenInFrameTwo(const std::string& commandLine) { return Program_Run<NotedRun, BrokenInFrameTwo>(commandLine); }

// An error escaping a frame of a game started with -exit: the report, then the run closed and everything
// released, and the process ends with 1; the game's end does not run and the next game is not loaded.
TEST_F(ErrorExitDeathTest, ErrorInAFrameReleasesThenEndsTheProcess) {
    const std::string a = MakeGame("a.win");
    const std::string b = MakeGame("b.win");
    EXPECT_EXIT(
        {
            g_VMRunServices.exit = Program_ReleaseBeforeErrorExit<NotedRun>;
            s_LoadChunks = [] {
                static int loads = 0;
                if (++loads > 1) std::_Exit(43); // the -exit game followed
                return LoadOneRoom();
            };
            RunBrokenInFrameTwo("prog -game \"" + a + "\" -exit \"" + b + "\"");
            std::_Exit(44); // the error returned into the run
        },
        ::testing::ExitedWithCode(1), "run finished quietly\nrooms released quietly\ncollector released quietly\n");
}

// A release step that raises an error of its own ends the process there with code 1: no second release starts
// and the steps after it do not run.
TEST_F(ErrorExitDeathTest, ErrorWhileReleasingEndsAtOnce) {
    const std::string a = MakeGame("a.win");
    EXPECT_EXIT(
        {
            g_VMRunServices.exit = Program_ReleaseBeforeErrorExit<FailingRun>;
            s_InputEnd = [] {
                static int finishes = 0;
                if (++finishes > 1) std::_Exit(46); // a second release started
                Note("run finished");
            };
            RunBrokenInFrameOne("prog -game \"" + a + "\"");
            std::_Exit(44);
        },
        ::testing::ExitedWithCode(1), "run finished quietly\nrooms released quietly\n");
}

} // namespace
