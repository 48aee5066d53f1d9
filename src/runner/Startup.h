// Startup.h: the runner's part of bringing a pass up (program/Startup.h holds the sequences): the game file asked
// for or checked, the built-in registration phases and the start-up's messages.
//
// A built-in family plugs in through Runner_AddRegistrar (vm/BuiltinRegistrars.h, in its registration phase). Every
// step name and phase word goes to the silent console before the step runs (visible with -debugoutput).
#pragma once

#include "vm/BuiltinRegistrars.h"

#include <cstddef>
#include <string>

// Removes every registrar and release-mode handler (tests).
void Runner_ClearHooks();

// Sets up the game's save area once the header named the project (bit 0x2000 of the header flags: the roaming
// folder). Does nothing when it is set up already or the project is not known.
void Runner_InitSaveArea();

// Registers every built-in family, phase by phase ("HighScore.." loads "hiscore.dat" first), then "Fini\n".
void InitQVLFunctions();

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
