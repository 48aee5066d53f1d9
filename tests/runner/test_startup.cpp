// Tests of the restart loop, the start-up order, headless runs, preparation failures and the missing-game paths.
#include "TempName.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/MessageBox.h"
#include "runner/CommandLine.h"
#include "gamedata/Header.h"
#include "runner/Hiscore.h"
#include "gamedata/Options.h"
#include "program/Frame.h"
#include "program/Run.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "runner/Main.h"
#include "runner/MainWiring.h"
#include "runner/Prepare.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "foundation/Timing.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/RValue.h"
#include "vm/Code.h"
#include "vm/RuntimeError.h"
#include "vm/BuiltinFunction.h"
#include "world/Room.h"
#include "world/WorldServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the hooks saw during a run.
struct Seen {
    // One entry per LoadGame hook call, that is, one per pass of the restart loop.
    std::vector<std::string> gamesLoaded;
    // A copy of g_CommandLineParameters taken at each load, indexed like gamesLoaded.
    std::vector<std::vector<std::string>> parameters;
    // Hook names in the order they fired, so tests can compare whole sequences.
    std::vector<std::string> events;
    // Number of mainTick calls.
    int ticks = 0;
    // The tick count at the moment endGame ran, which shows whether the game ended after the loop
    // or before it.
    int ticksBeforeEnd = 0;
};
// Global because the hooks are plain functions or captureless lambdas and cannot reach test
// members.
Seen g_Seen;

// The steps a test of the run replaces; an empty one is the run without the game-file reader: only the file's
// presence checked, the registration phases run, the chunks taken as loaded (a game without rooms, or with one
// empty room), graphics up, no debugger server, and nothing of the subsystems above the runner. The main tick is
// the test's (none: the run stops at the first); the game's start is seen at its end (the sound system's status
// posted), the game's end at its first reset, the shutdown at the window's release when asked for.
struct StartUpSteps {
    bool (*loadGame)() = nullptr;
    bool (*preloadChunks)() = nullptr;
    bool (*loadGameData)() = nullptr;
    bool (*initGraphics)() = nullptr;
    bool (*ioInit)() = nullptr;
    bool (*splash)() = nullptr;
    bool (*debugServer)() = nullptr;
    bool oneRoom = false;
    void (*tick)() = nullptr;
    void (*started)() = nullptr;
    bool noteShutdown = false;
};
StartUpSteps g_Steps;

struct ReaderlessRun : RunAlone {
    static void Runner_LoadGameFile() {
        if (g_Steps.loadGame)
            g_Steps.loadGame();
        else
            Runner_CheckGameFile();
    }
    static void Runner_PreloadGame() {
        if (g_Steps.preloadChunks)
            g_Steps.preloadChunks();
        else
            InitQVLFunctions();
    }
    static bool Runner_LoadChunks() {
        if (g_Steps.loadGameData && !g_Steps.loadGameData()) return false;
        if (g_Steps.oneRoom) {
            Room_Add();
            Room_SetOrder({0});
        }
        return true;
    }
    static bool Graphics_Start() { return !g_Steps.initGraphics || g_Steps.initGraphics(); }
    static void Input_Start() {
        if (g_Steps.ioInit) g_Steps.ioInit();
    }
    static void Runner_Splash() {
        if (g_Steps.splash) g_Steps.splash();
    }
    static bool DbgServer_Start(int) { return g_Steps.debugServer && g_Steps.debugServer(); }
    static void Audio_PostSystemStatus() {
        if (g_Steps.started) g_Steps.started();
    }
    static void Text_Reset() {
        g_Seen.events.push_back("end");
        g_Seen.ticksBeforeEnd = g_Seen.ticks;
    }
    static void Graphics_DestroyWindow() {
        if (g_Steps.noteShutdown) g_Seen.events.push_back("shutdown");
    }
};

void TestTick() {
    if (g_Steps.tick)
        g_Steps.tick();
    else
        g_RunState.running = false;
}

int RunPasses(const std::string& commandLine) { return Program_Run<ReaderlessRun, TestTick>(commandLine); }

class RunnerRun : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        g_Seen = Seen{};
        g_CommandLine = CommandLineSwitches{};
        g_RunState = RunState{};
        g_Steps = StartUpSteps{};
        g_StartDeferredGraphics = Program_StartGraphics<ReaderlessRun>;
        Runner_ClearHooks();
        Prepare_ClearSteps();
        dir = Test_TempPath("qv_startup_");
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        Console_SetDebugLogFile(nullptr);
        Console_SetReleaseLogFile(nullptr);
        Runner_ClearHooks();
        Prepare_ClearSteps();
        g_StartDeferredGraphics = nullptr;
        g_PumpWindowMessages = nullptr;
        g_CommandLine = CommandLineSwitches{};
        g_RunState = RunState{};
        FileLayer_Reset();
        fs::remove_all(dir);
    }

    std::string MakeGame(const char* name) {
        const fs::path p = dir / name;
        std::ofstream(p) << "FORM";
        return p.string();
    }

    static std::string ReadFile(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

bool RecordLoad() {
    g_Seen.gamesLoaded.push_back(g_RunState.gamePath.value_or("<none>"));
    g_Seen.parameters.push_back(g_CommandLineParameters);
    return true;
}

TEST_F(RunnerRun, ExitOptionRunsTheSecondGameInTheSameProcess) {
    const std::string a = MakeGame("a.win");
    const std::string b = MakeGame("b.win");
    g_Steps.loadGame = RecordLoad;
    const int code = RunPasses("prog -headless -game \"" + a + "\" -exit \"" + b + "\"");
    EXPECT_EQ(code, 0);
    ASSERT_EQ(g_Seen.gamesLoaded, (std::vector<std::string>{a, b}));
    // The second pass runs on the rebuilt line: -game and the exit path, nothing else.
    EXPECT_EQ(g_Seen.parameters[1], (std::vector<std::string>{"-game", b}));
    EXPECT_FALSE(g_CommandLine.exitPath.has_value());
    EXPECT_FALSE(g_RunState.restart);
}

// "-exit" at the end of the line takes the empty text, which names no game: one pass, the game's own exit code.
TEST_F(RunnerRun, ExitWithoutAFileEndsAfterTheGame) {
    const std::string a = MakeGame("a.win");
    g_Steps.loadGame = RecordLoad;
    EXPECT_EQ(RunPasses("prog -headless -game \"" + a + "\" -exit"), 0);
    EXPECT_EQ(g_Seen.gamesLoaded, (std::vector<std::string>{a}));
    EXPECT_FALSE(g_CommandLine.exitPath.has_value());
}

TEST_F(RunnerRun, GamePathIsMadeAbsolute) {
    MakeGame("rel.win");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    g_Steps.loadGame = RecordLoad;
    RunPasses("prog -headless -game ./sub/../rel.win");
    fs::current_path(cwd);
    ASSERT_EQ(g_Seen.gamesLoaded.size(), 1u);
    EXPECT_EQ(g_Seen.gamesLoaded[0], (dir / "rel.win").string());
}

// Every step name and phase word is logged, in order, to the silent console, which -debugoutput makes write.
TEST_F(RunnerRun, StartUpStepsAreLoggedInOrder) {
    const std::string a = MakeGame("a.win");
    const fs::path log = dir / "debug.log";
    RunPasses("prog -headless -debugoutput \"" + log.string() + "\" -game \"" + a + "\"");
    const std::string text = ReadFile(log);
    const char* const expected[] = {"Create Error Form\n",
                                    "Quib Games Runner v1.0(999)[r32908]",
                                    "RunnerLoadGame: ",
                                    "Get Resolution\n",
                                    "HighScore..\n",
                                    "Game..\n",
                                    "Math..\n",
                                    "Graphic..\n",
                                    "Action..\n",
                                    "File..\n",
                                    "Resource..\n",
                                    "Interaction..\n",
                                    "3D..\n",
                                    "Particle..\n",
                                    "Misc..\n",
                                    "DS..\n",
                                    "Sound..\n",
                                    "Physics..\n",
                                    "Gamepad..\n",
                                    "Buffers..\n",
                                    "Networking..\n",
                                    "Shaders..\n",
                                    "Quib..\n",
                                    "Fini\n",
                                    "Create Window\n",
                                    "Init Graphics\n",
                                    "IO Init\n",
                                    "Process Messages\n",
                                    "Splash!\n",
                                    "Start Frame\n",
                                    "Part Create Textures\n",
                                    "Debug Init Remote Interface\n",
                                    "VM Init\n",
                                    "Create Load Form\n",
                                    "Do The Work\n",
                                    "PrepareGame()\n",
                                    "Extension_Prepare() \n",
                                    "Code_Constant_Prepare() \n",
                                    "Script_Prepare() \n",
                                    "TimeLine_Prepare() \n",
                                    "Object_Prepare() \n",
                                    "Room_Prepare() \n",
                                    "InitGraphics() \n",
                                    "Finished PrepareGame() \n",
                                    "Run_Start\n"};
    size_t at = 0;
    for (const char* step : expected) {
        const size_t found = text.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\nlog:\n" << text;
        at = found + 1;
    }
}

TEST_F(RunnerRun, WithoutDebugOutputTheStepsAreSilent) {
    const std::string a = MakeGame("a.win");
    const fs::path log = dir / "release.log";
    RunPasses("prog -headless -output \"" + log.string() + "\" -game \"" + a + "\"");
    EXPECT_EQ(ReadFile(log).find("Create Error Form"), std::string::npos);
}

void TickThreeTimes() {
    if (++g_Seen.ticks == 3) g_RunState.running = false;
}

TEST_F(RunnerRun, HeadlessRunsStartUpAndShutdownButNoFrame) {
    const std::string a = MakeGame("a.win");
    g_Steps.oneRoom = true;
    g_Steps.tick = TickThreeTimes;
    g_Steps.noteShutdown = true;
    g_Steps.splash = [] {
        g_Seen.events.push_back("splash");
        return true;
    };
    EXPECT_EQ(RunPasses("prog -headless -game \"" + a + "\""), 0);
    EXPECT_EQ(g_Seen.ticks, 0);
    // The game was started and is not ended by a headless pass; no splash is shown.
    EXPECT_EQ(g_Seen.events, (std::vector<std::string>{"shutdown"}));
}

TEST_F(RunnerRun, MainLoopTicksUntilTheRunFlagClearsThenEndsTheGame) {
    const std::string a = MakeGame("a.win");
    g_Steps.oneRoom = true;
    g_Steps.tick = TickThreeTimes;
    g_Steps.noteShutdown = true;
    EXPECT_EQ(RunPasses("prog -game \"" + a + "\""), 0);
    EXPECT_EQ(g_Seen.ticks, 3);
    EXPECT_EQ(g_Seen.ticksBeforeEnd, 3);
    EXPECT_EQ(g_Seen.events, (std::vector<std::string>{"end", "shutdown"}));
}

// The pump belongs to the thread that entered the runner; other threads may call it harmlessly.
int g_Pumps = 0;
TEST_F(RunnerRun, MessagePumpRunsOnlyOnTheMainThread) {
    const std::string a = MakeGame("a.win");
    g_Pumps = 0;
    g_PumpWindowMessages = [] { ++g_Pumps; };
    EXPECT_EQ(RunPasses("prog -headless -game \"" + a + "\""), 0);
    const int afterRun = g_Pumps;
    EXPECT_GT(afterRun, 0);
    Platform_ProcessMessages();
    EXPECT_EQ(g_Pumps, afterRun + 1);
    std::thread other([] { Platform_ProcessMessages(); });
    other.join();
    EXPECT_EQ(g_Pumps, afterRun + 1);
}

// A quit message met by the pump of the second iteration ends the loop after that iteration's tick; the game is
// then ended as after game_end.
TEST_F(RunnerRun, QuitMessageStopsTheLoopAfterTheCurrentTick) {
    const std::string a = MakeGame("a.win");
    g_Steps.oneRoom = true;
    g_Steps.tick = [] { ++g_Seen.ticks; };
    g_PumpWindowMessages = [] {
        if (g_Seen.ticks == 2) Runner_OnQuitMessage();
    };
    EXPECT_EQ(RunPasses("prog -game \"" + a + "\""), 0);
    EXPECT_EQ(g_Seen.ticks, 2);
    EXPECT_EQ(g_Seen.ticksBeforeEnd, 2);
    EXPECT_TRUE(g_RunState.quit);
    EXPECT_EQ(g_Seen.events, (std::vector<std::string>{"end"}));
}

// A game without rooms has nothing to play: its run ends after zero frames, through the game's end.
TEST_F(RunnerRun, AGameWithoutRoomsEndsAfterZeroFrames) {
    const std::string a = MakeGame("a.win");
    g_Steps.tick = [] { ++g_Seen.ticks; };
    EXPECT_EQ(RunPasses("prog -game \"" + a + "\""), 0);
    EXPECT_EQ(g_Seen.ticks, 0);
    EXPECT_EQ(g_Seen.events, (std::vector<std::string>{"end"}));
    EXPECT_FALSE(g_RunState.running);
}

TEST_F(RunnerRun, GraphicsFailureStopsStartUpButShutdownStillRuns) {
    const std::string a = MakeGame("a.win");
    g_Steps.initGraphics = [] { return false; };
    g_Steps.ioInit = [] {
        g_Seen.events.push_back("io");
        return true;
    };
    g_Steps.noteShutdown = true;
    g_Steps.started = [] { g_Seen.events.push_back("start"); };
    EXPECT_EQ(RunPasses("prog -game \"" + a + "\""), 0);
    EXPECT_EQ(g_Seen.events, (std::vector<std::string>{"shutdown"}));
}

TEST_F(RunnerRun, FailedLoadStartsNoGame) {
    const std::string a = MakeGame("a.win");
    g_Steps.loadGameData = [] { return false; };
    Prepare_SetStep(PrepareStep::Scripts, [] {
        g_Seen.events.push_back("scripts");
        return true;
    });
    g_Steps.started = [] { g_Seen.events.push_back("start"); };
    const fs::path log = dir / "debug.log";
    RunPasses("prog -headless -debugoutput \"" + log.string() + "\" -game \"" + a + "\"");
    EXPECT_TRUE(g_Seen.events.empty());
    EXPECT_NE(ReadFile(log).find("Failed to load the game\n"), std::string::npos);
}

// The first preparation step that fails shows its message and no later step runs; the game does not start.
TEST_F(RunnerRun, PreparationStopsAtTheFirstFailure) {
    const std::string a = MakeGame("a.win");
    Prepare_SetStep(PrepareStep::Constants, [] {
        g_Seen.events.push_back("constants");
        return true;
    });
    Prepare_SetStep(PrepareStep::Scripts, [] {
        g_Seen.events.push_back("scripts");
        return false;
    });
    for (PrepareStep later : {PrepareStep::TimeLines, PrepareStep::Objects, PrepareStep::Rooms, PrepareStep::AudioInit,
                              PrepareStep::GraphicsState})
        Prepare_SetStep(later, [] {
            g_Seen.events.push_back("later");
            return true;
        });
    g_Steps.started = [] { g_Seen.events.push_back("start"); };
    ::testing::internal::CaptureStderr();
    RunPasses("prog -headless -game \"" + a + "\"");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_Seen.events, (std::vector<std::string>{"constants", "scripts"}));
    EXPECT_NE(err.find("Failed to compile the scripts."), std::string::npos);
}

// A headless run prints its start-up messages and never opens a box, even when a display is named.
TEST_F(RunnerRun, HeadlessMessagesArePrintedNotBoxed) {
    const int boxes = MessageBox_ModalCount();
    g_CommandLine.headless = true;
    ::testing::internal::CaptureStderr();
    Runner_ShowStartupMessage("Failed to define the constants.");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(MessageBox_ModalCount(), boxes);
    EXPECT_NE(err.find("Failed to define the constants."), std::string::npos);

    // Not headless but without a display: printed as well.
    g_CommandLine.headless = false;
    const std::string savedDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string savedWayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ::testing::internal::CaptureStderr();
    Runner_ShowStartupMessage("no display here");
    const std::string err2 = ::testing::internal::GetCapturedStderr();
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
    if (!savedWayland.empty()) setenv("WAYLAND_DISPLAY", savedWayland.c_str(), 1);
    EXPECT_EQ(MessageBox_ModalCount(), boxes);
    EXPECT_NE(err2.find("no display here"), std::string::npos);
}

using RunnerRunDeathTest = RunnerRun;

TEST_F(RunnerRunDeathTest, NoGameFileHeadlessSaysSoAndExitsWithOne) {
    EXPECT_EXIT(RunPasses("prog -headless"), ::testing::ExitedWithCode(1), "No game file given");
}

TEST_F(RunnerRunDeathTest, NoGameFileWithoutADisplaySaysSoAndExitsWithOne) {
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            RunPasses("prog");
        },
        ::testing::ExitedWithCode(1), "No game file given");
}

TEST_F(RunnerRunDeathTest, UnreadableGameIsReportedAndExitsWithOne) {
    const std::string missing = (dir / "missing.win").string();
    EXPECT_EXIT(
        {
            const int boxes = MessageBox_ModalCount();
            RunPasses("prog -headless -game \"" + missing + "\"");
            if (MessageBox_ModalCount() != boxes) std::abort();
        },
        ::testing::ExitedWithCode(1), "Unable to find game!!: " + missing);
}

// parameter_count and parameter_string reach the built-in table through the runner's registrar.
TEST_F(RunnerRun, ParameterBuiltinsAreRegistered) {
    Runner_InstallCoreWiring();
    Function_FreeAll();
    InitQVLFunctions();
    Runner_ParseCommandLine("prog -game \"x y.win\"");

    const int count = Function_FindBuiltin("parameter_count");
    const int string = Function_FindBuiltin("parameter_string");
    ASSERT_GE(count, 0);
    ASSERT_GE(string, 0);
    TRoutine countFn = nullptr, stringFn = nullptr;
    Function_Get(count, nullptr, &countFn, nullptr);
    Function_Get(string, nullptr, &stringFn, nullptr);

    RValue result = RValue_MakeReal(-1);
    countFn(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, 3.0);

    RValue arg = RValue_MakeReal(2);
    stringFn(result, nullptr, nullptr, 1, &arg);
    ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(RValue_StringText(&result), "x y.win");

    arg = RValue_MakeInt32(7);
    stringFn(result, nullptr, nullptr, 1, &arg);
    ASSERT_EQ(RValue_Kind(&result), static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(RValue_StringText(&result), "");
    RValue_Free(&result);
    Function_FreeAll();
}

// qvl_release_mode's core: the flag first, then every handler with it, each once, in the order added.
std::vector<std::string> g_ReleaseCalls;
void DsForms(bool release) {
    g_ReleaseCalls.push_back(std::string("ds:") + (release ? "fast" : "checked") +
                             (Runner_GetReleaseMode() == release ? "" : " (flag not yet set)"));
}
void VertexForms(bool release) { g_ReleaseCalls.push_back(std::string("vertex:") + (release ? "fast" : "checked")); }

TEST_F(RunnerRun, ReleaseModeSetsTheFlagThenEveryHandler) {
    g_ReleaseCalls.clear();
    Runner_AddReleaseModeHandler(DsForms);
    Runner_AddReleaseModeHandler(VertexForms);
    Runner_AddReleaseModeHandler(DsForms);
    Runner_AddReleaseModeHandler(nullptr);
    Runner_SetReleaseMode(true);
    EXPECT_TRUE(Runner_GetReleaseMode());
    Runner_SetReleaseMode(false);
    EXPECT_FALSE(Runner_GetReleaseMode());
    EXPECT_EQ(g_ReleaseCalls, (std::vector<std::string>{"ds:fast", "vertex:fast", "ds:checked", "vertex:checked"}));
    Runner_ClearHooks();
    g_ReleaseCalls.clear();
    Runner_SetReleaseMode(true);
    EXPECT_TRUE(g_ReleaseCalls.empty());
    Runner_SetReleaseMode(false);
}

// Families register other names in the newer runtime mode, so the header's mode reaches the layers below before
// the first registrar runs, in both directions (a chained older game after a newer one).
bool g_ModeSeenByRegistrar = false;
bool g_ConsoleModeSeenByRegistrar = false;
void RecordRuntimeMode() {
    g_ModeSeenByRegistrar = g_NewerRuntimeMode;
    g_ConsoleModeSeenByRegistrar = Console_IsNewerRuntimeMode();
}

TEST_F(RunnerRun, RegistrarsSeeTheHeadersRuntimeMode) {
    const GameHeader saved = g_GameHeader;
    Runner_AddRegistrar(RegistrationPhase::Game, RecordRuntimeMode);
    for (const bool newer : {true, false}) {
        g_GameHeader.newerRuntime = newer;
        g_NewerRuntimeMode = !newer;
        Console_SetNewerRuntimeMode(!newer);
        InitQVLFunctions();
        EXPECT_EQ(g_ModeSeenByRegistrar, newer);
        EXPECT_EQ(g_ConsoleModeSeenByRegistrar, newer);
    }
    g_GameHeader = saved;
    g_NewerRuntimeMode = false;
    Console_SetNewerRuntimeMode(false);
    Function_FreeAll();
}

} // namespace

namespace {

// One row of the debugger gate table. The first six fields are inputs (header, -debug switch, ini
// options, whether the server hook succeeds). The last two are the expected attempt and running
// state.
struct GateCase {
    const char* name;
    bool debuggerDisabled;
    bool commandLineDebug;
    bool iniDebug;
    bool iniWantsDebugger;
    bool newerRuntime;
    bool serverOpens;
    bool expectAttempt;
    bool expectRunning;
};

int g_ServerAttempts = 0;
// Global so the captureless DebugServer hook can read the row's outcome.
bool g_ServerOpens = false;

class DebugServerGate : public ::testing::TestWithParam<GateCase> {
protected:
    void SetUp() override {
        Runner_ClearHooks();
        g_Steps = StartUpSteps{};
        g_RunState = RunState{};
        g_CommandLine = CommandLineSwitches{};
        g_Options = GameOptions{};
        g_GameHeader = GameHeader{};
        g_ServerAttempts = 0;
    }
    void TearDown() override {
        Runner_ClearHooks();
        g_RunState = RunState{};
        g_CommandLine = CommandLineSwitches{};
        g_Options = GameOptions{};
        g_GameHeader = GameHeader{};
    }
};

TEST_P(DebugServerGate, StartsTheServerOnlyWhenTheRulesSay) {
    const GateCase& c = GetParam();
    g_GameHeader.debuggerDisabled = c.debuggerDisabled;
    g_GameHeader.newerRuntime = c.newerRuntime;
    g_CommandLine.debugMode = c.commandLineDebug;
    g_Options.debugMode = c.iniDebug;
    g_Options.debuggerWanted = c.iniWantsDebugger;
    g_ServerOpens = c.serverOpens;
    g_Steps.debugServer = [] {
        ++g_ServerAttempts;
        return g_ServerOpens;
    };
    Program_DebugServerGate<ReaderlessRun>();
    EXPECT_EQ(g_ServerAttempts, c.expectAttempt ? 1 : 0);
    EXPECT_EQ(g_RunState.debugServerRunning, c.expectRunning);
    if (c.expectRunning) {
        EXPECT_EQ(g_RunState.captureConsole, !c.newerRuntime);
    }
    // A second pass through the gate with the server running does not open another.
    Program_DebugServerGate<ReaderlessRun>();
    EXPECT_EQ(g_ServerAttempts, c.expectAttempt ? (c.expectRunning ? 1 : 2) : 0);
}

// debuggerDisabled blocks even when the ini wants the debugger. With no debug mode anywhere an
// attempt is still made. Ini debug on the older runtime attempts only with NewDebugger. A refused
// port gives an attempt but no running server.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugServerGate,
    ::testing::Values(
        // name, disabled, -debug, ini Debug, ini NewDebugger, newer, opens, attempt, running
        GateCase{"release_build_never", true, false, false, true, true, true, false, false},
        GateCase{"no_debug_mode_wants_it", false, false, false, false, false, true, true, true},
        GateCase{"ini_debug_older_without_new_debugger", false, false, true, false, false, true, false, false},
        GateCase{"ini_debug_older_with_new_debugger", false, false, true, true, false, true, true, true},
        GateCase{"command_line_debug_newer_runtime", false, true, false, false, true, true, true, true},
        GateCase{"port_taken", false, false, false, false, true, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The switches reach the layers below: log files, sleep margin, error display, collection.
TEST(ApplySwitches, PushesTheParsedSwitchesDown) {
    Runner_ClearHooks();
    Runner_InstallCoreWiring();
    const int savedMargin = Timing_GetSleepMargin();
    g_CommandLine = CommandLineSwitches{};
    Runner_ParseCommandLine("prog -sleepmargin 3 -output rel.log -debugoutput dbg.log -noerrors -headless -oldexec");
    Runner_ApplySwitches();
    EXPECT_EQ(Timing_GetSleepMargin(), 3);
    EXPECT_STREQ(Console_GetReleaseLogFile(), "rel.log");
    EXPECT_STREQ(Console_GetDebugLogFile(), "dbg.log");
    EXPECT_FALSE(g_ErrorDisplay);
    // -noerrors means the whole run: the options reset of a load leaves the dialog off.
    EXPECT_TRUE(g_ErrorNoDialogs);
    Options_SetDefaults();
    EXPECT_FALSE(g_ErrorDisplay);
    // No message box opens either: its text goes to standard error.
    const int boxes = MessageBox_ModalCount();
    ::testing::internal::CaptureStderr();
    ShowMessageBox("nobody is there");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(MessageBox_ModalCount(), boxes);
    EXPECT_NE(err.find("nobody is there"), std::string::npos);
    EXPECT_TRUE(g_ErrorHeadless);
    EXPECT_TRUE(g_Code_OldExec);
    EXPECT_FALSE(g_GCCollectionAllowed);
    EXPECT_TRUE(g_GCHeadless);

    // Without -sleepmargin the margin is left to the options.
    Timing_SetSleepMargin(7);
    Runner_ParseCommandLine("prog");
    g_CommandLine.sleepMarginSupplied = false;
    Runner_ApplySwitches();
    EXPECT_EQ(Timing_GetSleepMargin(), 7);
    // -oldexec is reset by every parse.
    EXPECT_FALSE(g_Code_OldExec);
    // Without -noerrors the options reset shows errors again, whatever turned the display off before.
    g_CommandLine.showErrors = true;
    Runner_ApplySwitches();
    EXPECT_FALSE(g_ErrorNoDialogs);
    g_ErrorDisplay = false;
    Options_SetDefaults();
    EXPECT_TRUE(g_ErrorDisplay);

    Console_SetReleaseLogFile(nullptr);
    Console_SetDebugLogFile(nullptr);
    Timing_SetSleepMargin(savedMargin);
    g_ErrorDisplay = true;
    g_ErrorNoDialogs = false;
    MessageBox_SetUnattended(false);
    g_ErrorHeadless = false;
    g_GCCollectionAllowed = true;
    g_GCHeadless = false;
    g_CommandLine = CommandLineSwitches{};
    g_RunState = RunState{};
    Runner_ClearHooks();
}

} // namespace

namespace {

// "hiscore.dat" goes through the real shutdown: written after a change, left alone otherwise.
TEST_F(RunnerRun, HighScoresAreWrittenAtShutdownOnlyWhenChanged) {
    const std::string a = MakeGame("a.win");
    setenv("XDG_DATA_HOME", (dir / "save").c_str(), 1);
    g_GameHeader = GameHeader{};
    g_Steps.preloadChunks = [] {
        g_GameHeader.projectName = "HsGame";
        InitQVLFunctions();
        return true;
    };
    g_Steps.started = [] { HighScore_Add("ann", 77); };
    RunPasses("prog -headless -game \"" + a + "\"");
    const fs::path file = dir / "save" / "HsGame" / "hiscore.dat";
    ASSERT_TRUE(fs::exists(file));
    Highscore_Clear();
    ASSERT_TRUE(HighScore_LoadFile(file.string()));
    EXPECT_EQ(HighScore_GetName(1), "ann");
    EXPECT_EQ(HighScore_GetValue(1), 77);

    // A file with zero padding bytes: the reader accepts it, a rewrite would pad with 0xF0.
    std::vector<uint8_t> image = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) {
        const uint8_t entry[] = {1, 0, 0, 0, 'z', 0, 0, 0, static_cast<uint8_t>(50 - i), 0, 0, 0};
        image.insert(image.end(), entry, entry + sizeof entry);
    }
    image[4] = static_cast<uint8_t>(image.size());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    g_Steps.started = nullptr;
    g_RunState = RunState{};
    RunPasses("prog -headless -game \"" + a + "\"");
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(after, image) << "the unchanged table was written again";
    EXPECT_EQ(HighScore_GetName(1), "z") << "the file was loaded at registration";
    unsetenv("XDG_DATA_HOME");
    g_GameHeader = GameHeader{};
}

} // namespace

namespace {

// The room table of an earlier run is gone before the next game is read, whatever left it behind.
int g_RoomsAtLoad = -1;
bool g_RunningRoomAtLoad = true;
TEST_F(RunnerRun, EachPassStartsWithAnEmptyRoomTable) {
    const std::string a = MakeGame("a.win");
    CRoom* stale = new CRoom();
    Room_Append(stale, "rm_stale");
    Room_Append(new CRoom(), "rm_stale2");
    Run_Room = stale;
    ASSERT_EQ(Room_Count(), 2);
    g_Steps.loadGame = [] {
        g_RoomsAtLoad = Room_Count();
        g_RunningRoomAtLoad = Run_Room != nullptr;
        return true;
    };
    RunPasses("prog -headless -game \"" + a + "\"");
    EXPECT_EQ(g_RoomsAtLoad, 0);
    EXPECT_FALSE(g_RunningRoomAtLoad);
    EXPECT_EQ(Room_FindByName("rm_stale"), -1);
    EXPECT_STREQ(Room_GetName(0), "<undefined>");
}

} // namespace
