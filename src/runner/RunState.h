// RunState.h: the process-wide run state (run, quit and restart flags, exit code, command line, game path), the
// runner's cached paths and the entry points through which the frame loop plugs into the main loop.
//
// Everything here belongs to the main thread.
#pragma once

#include <optional>
#include <string>

struct RunState {
    bool running = false;                // the main loop runs while it is set (Run_Start sets it)
    bool quit = false;                   // a quit request was pumped
    bool restart = false;                // set by Runner_PrepareRestart: run another pass of the restart loop
    int exitCode = 0;                    // returned by Runner_Main; game_end and fatal errors write it
    std::string commandLine;             // UTF-8, the program path first
    std::optional<std::string> gamePath; // the game data file, absent until found or given
    bool gameStarted = false;            // Run_Start ran in this pass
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

// Hooks the room and game lifecycle and the frame loop install; each may be null while that part is not built.
// Without a main tick the main loop runs no frame: it ends the run at once.
struct RunLoopHooks {
    void (*init)() = nullptr;             // each pass's initialisers (program/Startup.h)
    void (*startUp)() = nullptr;          // the logged start-up with "Do The Work" (program/Startup.h)
    void (*startGraphics)() = nullptr;    // the graphics steps a headless start put off (program/Startup.h)
    void (*finishRun)() = nullptr;        // after the main loop: input closed, the profiler's dump
    void (*startGame)() = nullptr;        // first room, its creation code and start events
    void (*mainTick)() = nullptr;         // one frame: pacing, frame step, drawing, pending room code
    void (*endGame)() = nullptr;          // room end and game end events, rooms deleted
    void (*processMessages)() = nullptr;  // the window's event pump
    void (*resetGameGlobals)() = nullptr; // after each run, before a restart: room drawing's start values
    void (*shutdown)() = nullptr;         // every subsystem released, in order (program/Shutdown.h)
};
extern RunLoopHooks g_RunLoopHooks;

// Starts the game: sets the run flag and runs the installed game start. Called once per pass by the start-up
// sequence after the game was prepared.
void Run_Start();
// The main loop: one main tick and one message pump per iteration while the run flag is set.
void Runner_MainLoop();
// Ends the game when it was started (the main loop calls it once the run flag is clear).
void Run_EndGame();
// Pumps the window's events when a pump is installed; does nothing unless called on the main thread (the one that
// entered Runner_Run).
void Platform_ProcessMessages();
// The window system asked the program to quit (the pump calls this when it meets the quit message): the run flag
// clears, so the main loop stops after the current tick, and the quit flag is set for the debugger link. The pump
// stops there; later messages stay queued.
void Runner_OnQuitMessage();
// After each run: forgets the game path and the game folder and resets the game-wide globals.
void Runner_ResetGameGlobals();
