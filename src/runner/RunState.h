// RunState.h: the process-wide run state (run, quit and restart flags, exit code, command line, game path), the
// runner's cached paths and the entry points through which the frame loop plugs into the main loop.
//
// Everything here belongs to the main thread.
#pragma once

#include <optional>
#include <string>

struct RunState {
    bool running = false;                // the main loop runs while it is set (the game start sets it)
    bool quit = false;                   // a quit request was pumped
    bool restart = false;                // set by Runner_PrepareRestart: run another pass of the restart loop
    int exitCode = 0;                    // returned by the pass loop; game_end and fatal errors write it
    std::string commandLine;             // UTF-8, the program path first
    std::optional<std::string> gamePath; // the game data file, absent until found or given
    bool gameStarted = false;            // the game was started in this pass
    bool debugServerRunning = false;     // the debugger's server opened its port
    bool captureConsole = false;         // console lines are also captured for the debugger

    // Caches made on first use.
    std::string exePath;
    std::string gameDirectory; // dropped after every run
};

extern RunState g_RunState;

// Full path of the executable (UTF-8), cached.
const std::string& Runner_GetExePath();
// Folder of the game path with a trailing separator: everything up to the last "/", else the last "\", else "".
const std::string& Runner_GetGameDirectory();
// The per-game save folder with a trailing "/" (the file layer's, set once the header named the project); empty
// while it is not known.
const std::string& Runner_GetSaveDirectory();

// The window's event pump (the main window's, Window_ProcessMessages): a lower folder's way to the window system
// above it.
extern void (*g_PumpWindowMessages)();

// The game's start (the pass's start-up, once the game was prepared): the run flag and the started flag set.
void Run_MarkGameStarted();
// After the game's first room: the profiler set up for a game built for the debugger.
void Run_SetUpProfiler();
// The game's end, once the run flag is clear: true (once) when the game was started and its end is to run. A
// termination request that stopped the game does not stop its end (a second one ends the process).
bool Run_TakeGameEnd();
// Pumps the window's events; does nothing unless called on the main thread (the one that entered the pass loop).
// Without a window, an interrupt or terminate request from outside is the quit message.
void Platform_ProcessMessages();
// The window system asked the program to quit (the pump calls this when it meets the quit message): the run flag
// clears, so the main loop stops after the current tick, and the quit flag is set for the debugger link. The pump
// stops there; later messages stay queued.
void Runner_OnQuitMessage();
// After each run: forgets the game path, the game folder and the started flag (program/Run.h then resets what the
// subsystems above keep of the game).
void Runner_ResetGameGlobals();
