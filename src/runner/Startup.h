// Startup.h: the runner's part of bringing a pass up: the calls of the program's initialisers and start-up
// (program/Startup.h, which holds the sequences), the game file asked for or checked, the built-in registration
// phases, the start-up's messages, and closing the run.
//
// A built-in family plugs in through Runner_AddRegistrar (vm/BuiltinRegistrars.h, in its registration phase). Every
// step name and phase word goes to the silent console before the step runs (visible with -debugoutput).
#pragma once

#include "vm/BuiltinRegistrars.h"

#include <cstddef>
#include <string>

// The steps other subsystems provide. A hook returns false only to report a failure that stops the sequence;
// the sequence only tests the result where a failure has a meaning (noted below).
enum class RunnerHook {
    // The restart loop.
    ApplySwitches, // after each parse: flags of the interpreter and the values that the switches set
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

// Registers every built-in family, phase by phase ("HighScore.." loads "hiscore.dat" first), then "Fini\n".
void InitQVLFunctions();

// The process-level initialisers of each pass (g_RunLoopHooks.init: program/Startup.h's Program_Init); true. A
// script exception that escapes is an unhandled script error.
bool Runner_Init();
// The logged start-up sequence (g_RunLoopHooks.startUp: program/Startup.h's Program_StartUp). A script exception
// that escapes is an unhandled script error.
void Runner_StartUp();
// After the main loop (g_RunLoopHooks.finishRun: program/Startup.h's Program_FinishRun): input closed, profiler dump
// written.
void Runner_FinishRun();

// Runs one of the program's sequences, a hook of g_RunLoopHooks named `name` (an empty one is reported as hooks
// are, and skipped); a script exception that escapes it is an unhandled script error.
void Runner_RunSequence(void (*const& sequence)(), const char* name);
// A step name in the start-up log, written to the silent console before the step runs.
void Runner_LogStep(const char* name);
// A run without a game file asks for one (Runner_AskGameFile); headless, or with no chooser, it ends as
// Runner_NoGameFile says; a chooser the player cancelled ends the process with exit code 1.
void Runner_FindGameFile();
// Only the game file's presence checked (a run without the game-file reader): a file that cannot be opened ends the
// process as Runner_UnableToFindGame says.
void Runner_CheckGameFile();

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
