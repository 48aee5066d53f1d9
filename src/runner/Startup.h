// Startup.h: bringing the runner up each pass: the initialiser list, the logged start-up sequence, loading and
// starting the game, the built-in registration phases, and closing the run.
//
// The sequence is fixed here; what each step does belongs to the subsystem named by the step. A subsystem plugs
// its part in through Runner_SetHook (one function per step) and its built-in family through Runner_AddRegistrar
// (vm/BuiltinRegistrars.h, in its registration phase). A step nobody plugged in yet is still logged and then does
// nothing, so the order stays visible in the log while subsystems are being added. Every step name and phase word
// goes to the silent console before the step runs (visible with -debugoutput).
#pragma once

#include "vm/BuiltinRegistrars.h"

#include <cstddef>
#include <string>

// The steps other subsystems provide. A hook returns false only to report a failure that stops the sequence;
// the sequence only tests the result where a failure has a meaning (noted below).
enum class RunnerHook {
    // The restart loop.
    ApplySwitches,          // after each parse: flags of the interpreter and the values that the switches set
    // Runner_StartUp.
    PoolsOn,                // "Create Error Form": the memory manager serves small blocks from its pools from now on
    LoadGame,               // RunnerLoadGame: the game file read whole, "options.ini" and the debug side file
    PreloadChunks,          // "Get Resolution": the pre-pass over STRG, VARI, GEN8, CODE (calls InitQVLFunctions)
    CreateWindow,           // "Create Window"
    InitGraphics,           // "Init Graphics": false stops start-up (no game runs)
    IOInit,                 // "IO Init"
    Splash,                 // "Splash!" (never called when headless)
    StartFrame,             // "Start Frame"
    ParticleTextures,       // "Part Create Textures"
    DebugServer,            // opens the debugger's server (after the gate); true when it opened
    SkeletonErrors,         // the skeletal-animation error report after start-up
    // Runner_LoadAndStart.
    LoadGameData,           // the chunk dispatcher: false means "Failed to load the game"
    PostAudioStatus,        // the audio system status event
    // Runner_FinishRun.
    IOEnd,
    Count
};

using RunnerHookFn = bool (*)();

// Installs (or, with null, removes) the function of a step. Returns the previous one.
RunnerHookFn Runner_SetHook(RunnerHook step, RunnerHookFn fn);
RunnerHookFn Runner_GetHook(RunnerHook step);
// Runs a step's function; true when none is installed.
bool Runner_RunHook(RunnerHook step);
// Removes every hook, registrar and release-mode handler (tests).
void Runner_ClearHooks();

// Sets up the game's save area once the header named the project (bit 0x2000 of the header flags: the roaming
// folder). Does nothing when it is set up already or the project is not known.
void Runner_InitSaveArea();

// The debug-server gate: only for a game built for the debugger. Without debug mode (-debug or "options.ini"
// Debug) the debugger is wanted; with debug mode the server starts only when "options.ini" asked for the debugger
// or the newer runtime mode is on. Starting writes "Start debug server" to the release console and runs the
// DebugServer hook; its failure (or no server to start) writes "[DbgServer]Failed" and the game runs without.
void Runner_DebugServerGate();

// Registers every built-in family, phase by phase ("HighScore.." loads "hiscore.dat" first), then "Fini\n".
void InitQVLFunctions();

// The process-level initialisers of each pass (g_RunLoopHooks.init: program/Startup.h's Program_Init); true. A
// script exception that escapes is an unhandled script error.
bool Runner_Init();
// The logged start-up sequence; returns early when graphics cannot start.
void Runner_StartUp();
// "Do The Work": loads the chunks, prepares the game and starts it. False when no game was started.
bool Runner_LoadAndStart();
// After the main loop: input closed, profiler dump written.
void Runner_FinishRun();

// A run without a game file asks for one in an open-file chooser (every file shown): true with the chosen path.
// *noChooser (when given) is set when no chooser could be asked at all.
bool Runner_AskGameFile(std::string* path, bool* noChooser = nullptr);
// With no game file (headless, or no chooser to ask for one): says so and ends the process with exit code 1.
// Headless, without a display or with -noerrors the text goes to standard error; else it is shown in a message box
// first. A chooser the player cancelled ends the process with exit code 1 and nothing more.
[[noreturn]] void Runner_NoGameFile();
// A game file that cannot be read: "Unable to find game!!: %s" with the path, then exit code 1. Printed when
// headless, without a display or with -noerrors, else shown in a message box; the reason, when given (the system's
// own: "No such file or directory", "Is a directory"), follows on standard error in either case.
[[noreturn]] void Runner_UnableToFindGame(const char* path, const char* reason = nullptr);
// Shows a start-up failure: printed to standard error when headless, without a display or with -noerrors (nobody
// may be there to close a box), else a message box.
void Runner_ShowStartupMessage(const char* text);
