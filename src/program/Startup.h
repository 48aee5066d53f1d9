// Startup.h: a pass's start as the program runs it, written once: the initialisers of each pass, in their order,
// the logged start-up with "Do The Work" (the game's start among it), the graphics steps a headless start may put
// off (g_StartDeferredGraphics runs them on first use) and the run's close after the main loop; the pass loop
// (program/Run.h) calls them.
//
// The subsystems' parts are called by name through S, a set of subsystems, as the frame's phases are
// (program/Frame.h): the program's own (ProgramSubsystems, program/Program.cpp) calls each function of that name;
// RunAlone stands in for those above the runner with nothing. What belongs to the runner and the folders below it
// is called directly.
#pragma once

#include <cstdlib>
#include <ctime>

#include "foundation/Console.h"
#include "foundation/Crc32.h"
#include "foundation/FileLayer.h"
#include "foundation/MemoryManager.h"
#include "foundation/Path.h"
#include "foundation/Thread.h"
#include "foundation/Timing.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "runner/CommandLine.h"
#include "runner/FrameStep.h"
#include "runner/Hiscore.h"
#include "runner/Main.h"
#include "runner/MainWiring.h"
#include "runner/MediaStart.h"
#include "runner/Prepare.h"
#include "runner/RoomLife.h"
#include "program/RoomLife.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "vm/Profiler.h"
#include "vm/VM.h"
#include "world/GlobalVariables.h"
#include "world/Room.h"
#include "world/World.h"

// The initialisers of each pass.
template <class S>
void Program_Init() {
    S::BuiltinImages_UseDefaultTable();
    Timing_Init();
    CRC_InitTable();
    // Platform services: the live pointer-event block zeroed, no key down.
    S::Input_ResetPlatformState();
    File_GetTempDirectory();
    // The drawing defaults (circle precision 24).
    S::Draw_InitCirclePrecision();
    Runner_InitConstants();
    S::Display_Init();
    S::Particles_Init();
    g_RunState.running = false;
    g_RunState.quit = false;
    // The run flag, score, lives, health, captions and room drawing's start values.
    Run_InitGameGlobals();
    // The room table starts empty for every pass; nothing of an earlier game's rooms is found by this one.
    Room_InitGlobals();
    World_InitVariables();
    S::Path_ResetTable();
    Highscore_Clear();
    Run_ClearDeferredLists();
    Platform_ProcessMessages();
}

// The debug-server gate: only for a game built for the debugger. Without debug mode (-debug or "options.ini" Debug)
// the debugger is wanted; with debug mode the server starts only when "options.ini" asked for the debugger or the
// newer runtime mode is on. Starting writes "Start debug server" to the release console and opens the server; its
// failure (or no server to start) writes "[DbgServer]Failed" and the game runs without.
template <class S>
void Program_DebugServerGate() {
    if (g_GameHeader.debuggerDisabled) return;
    const bool debugMode = g_CommandLine.debugMode || g_Options.debugMode;
    if (!debugMode)
        g_Options.debuggerWanted = true;
    else if (!g_Options.debuggerWanted && !g_GameHeader.newerRuntime)
        return;
    if (g_RunState.debugServerRunning) return;
    ReleaseConsole->Output("Start debug server\n");
    if (S::DbgServer_Start(int(g_GameHeader.debuggerPort))) {
        g_RunState.captureConsole = !g_GameHeader.newerRuntime;
        g_RunState.debugServerRunning = true;
    } else {
        ReleaseConsole->Output("[DbgServer]Failed\n");
    }
}

// "Do The Work": the chunks loaded, the game prepared and started. False when no game was started.
template <class S>
bool Program_LoadAndStart() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    CRC_InitTable();
    if (!S::Runner_LoadChunks()) {
        DebugConsole->Output("Failed to load the game\n");
        return false;
    }
    // The 10,000-entry global-variable flag table made and cleared.
    Variable_Global_InitDefined();
    Runner_LogStep("PrepareGame()");
    if (!PrepareGame()) return false;
    Runner_LogStep("Run_Start");
    Run_MarkGameStarted();
    Program_StartFirstGame<S>();
    Run_SetUpProfiler();
    S::Audio_PostSystemStatus();
    return true;
}

// The graphics steps, run by the start-up, or on first use when a headless start put them off.
template <class S>
void Program_StartGraphics() {
    S::Graphics_CreateWindow();
    // A display that cannot show the game was reported by the step; the run goes on without drawing.
    S::Graphics_Start();
    S::GR_BeginFrame();
    S::Particles_CreateShapeTextures();
}

// The logged start-up sequence; it returns early when graphics cannot start (the run flag
// stays clear: the pass goes straight to shutdown).
template <class S>
void Program_StartUp() {
    Runner_LogStep("Create Error Form");
    // The memory manager serves small blocks from its pools from now on.
    MemoryManager_EnablePools(true);
    SilentConsole->Output("\n***************************************\n"
                          "*     Quib Games Runner v%d.%d(%d)[r%d]    *\n"
                          "***************************************\t \n",
                          1, 0, 999, 32908);
    // The thread-marker slot: threads started later read it to tell themselves from the main thread.
    Thread_InitMainThread();

    SilentConsole->Output("RunnerLoadGame: %s\n", g_RunState.gamePath ? g_RunState.gamePath->c_str() : "");
    Runner_FindGameFile();
    S::Runner_LoadGameFile();
    LoadSave_Initialise();

    // The pre-pass registers the built-ins once it has read the header.
    Runner_LogStep("Get Resolution");
    S::Runner_PreloadGame();
    // The header named the project by now, so the save folder is known for crash reports.
    Runner_UpdateCrashReportFolder();

    // A headless game that needs no window, device or sound output gets them when first asked for.
    if (Runner_MayDeferMedia(GameData_Image(), GameData_ImageSize())) {
        Runner_DeferGraphics();
        Runner_SetAudioDeferred(true);
    }

    Runner_LogStep("Create Window");
    if (!Runner_GraphicsDeferred()) S::Graphics_CreateWindow();

    Runner_LogStep("Init Graphics");
    if (!Runner_GraphicsDeferred() && !S::Graphics_Start()) return;

    Runner_LogStep("IO Init");
    S::Input_Start();

    Runner_LogStep("Process Messages");
    Platform_ProcessMessages();

    Runner_LogStep("Splash!");
    if (!g_CommandLine.headless) S::Runner_Splash();

    Runner_LogStep("Start Frame");
    if (!Runner_GraphicsDeferred()) S::GR_BeginFrame();

    Runner_LogStep("Part Create Textures");
    if (!Runner_GraphicsDeferred()) S::Particles_CreateShapeTextures();

    // Nothing to do at this step: the debugger's server opens at the gate below.
    Runner_LogStep("Debug Init Remote Interface");

    Runner_LogStep("VM Init");
    // The breakpoint table emptied.
    VM_Init();

    Program_DebugServerGate<S>();

    Runner_LogStep("Create Load Form");
    Runner_LogStep("Do The Work");
    if (!Program_LoadAndStart<S>()) g_RunState.exitCode = 1; // a game that failed to load or prepare is a failed run

    S::Skeleton_ReportErrors();
}

// After the main loop: input closed, the profiler's dump written.
template <class S>
void Program_FinishRun() {
    S::IO_End();
    Profiler_DumpAtExit();
}
