// MainWiring.h: what the entry plugs in before the first pass: the runner's own built-ins and registrars, the
// switches pushed down to the layers below, and the crash report's folder and call stack.
#pragma once

// Installs the runner's own registrars (parameter_count, parameter_string) and the hooks of the layers below the
// runner that exist. Safe to call again.
void Runner_InstallCoreWiring();
// Registers parameter_count and parameter_string when no family registered them yet. The file family calls it in
// its place among the file names; the core wiring's registrar of the "Misc.." phase adds them otherwise.
void Runner_RegisterCommandLineFunctions();

// Pushes the parsed switches down: console log files (-output, -debugoutput), the debug-output stream
// (-outputdebugstring), the "options.ini" settings the command line gave already, then the interpreter's, the
// error reports' and the collector's flags.
void Runner_ApplySwitches();

// Plugs the game-data loader (gamedata/GameData.h) into the start-up sequence: LoadGame, PreloadChunks,
// LoadGameData, the constants and scripts preparation steps and the shutdown steps (GameDataWiring.cpp).
void GameData_InstallRunnerHooks();
// RunnerLoadGame: the error settings of the command line, the game file read whole (a file that cannot be read, or
// is refused, ends the run with its message), "options.ini" and the debug side file.
void Runner_LoadGameFile();
// "Get Resolution": the pre-pass over the chunks, which registers the built-ins once it has read the header.
void Runner_PreloadGame();
// "Do The Work": the chunks loaded (a game that fails ends the run); true.
bool Runner_LoadChunks();
// The built-in named constants of a pass, as the previous game's runtime mode left them (each game's header sets
// its own mode before its constants are prepared).
void Runner_InitConstants();

// The crash report goes to the -minidumpdir folder, else the save folder (known once the game's header was read).
void Runner_UpdateCrashReportFolder();
