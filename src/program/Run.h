// Run.h: the process as the program runs it: the pass loop (a game, then the game named by -exit, in the same
// process), each pass's start-up, main loop, game end, run close and shutdown in their order, the restart decision,
// and the error exit that releases everything before the process ends.
//
// Like the frame, it is written once over a set of subsystems S (program/Frame.h); the main tick is a parameter, so
// that the runner's tests and benchmarks may wrap the real one (count ticks, stop the run) without any hook.
#pragma once

#include <string>

#include "program/Frame.h"
#include "program/RoomLife.h"
#include "program/Shutdown.h"
#include "program/Startup.h"
#include "runner/CommandLine.h"
#include "runner/Main.h"
#include "runner/MainWiring.h"
#include "runner/RunState.h"
#include "runner/TimerResolution.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "vm/RuntimeError.h"

// One of a pass's sequences: a script exception that escapes it is an unhandled script error.
template <class Step>
void Program_Guarded(Step step) {
    try {
        step();
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}

// After each run (and before the error exit's end): the game path and folder forgotten, room drawing's start values
// back, and a collection of what the run left.
template <class S>
void Program_ResetGameGlobals() {
    Runner_ResetGameGlobals();
    S::RoomDraw_ResetGlobals();
    GC_CollectNow();
}

// The exit step of an error that no script caught (the runtime error's exit): the run closed and every subsystem
// released as the end of a pass does, without the game's end events and without a restart; the caller then ends
// the process with the code. A call made while an earlier one is still releasing returns at once.
template <class S>
void Program_ReleaseBeforeErrorExit(int code) {
    if (!Runner_BeginErrorExit(code)) return;
    Program_Guarded(Program_FinishRun<S>);
    Program_Guarded(Program_Shutdown<S>);
    Program_ResetGameGlobals<S>();
    Runner_EndErrorExit();
}

// The main loop: one main tick and one message pump per turn while the run flag is set.
template <void (*Tick)()>
void Program_MainLoop() {
    while (g_RunState.running) {
        Tick();
        Platform_ProcessMessages();
    }
}

// The restart loop over a command line (the program path first, as the process gives it). Returns the exit code.
template <class S, void (*Tick)() = Frame_MainTick<S>>
int Program_Run(const std::string& commandLine) {
    // The thread that enters is the main thread: the message pump and the main-thread slot belong to it.
    Thread_InitMainThread();
    g_RunState.exitCode = 0;
    g_RunState.commandLine = commandLine;
    do {
        Runner_BeginPass();
        Program_Guarded(Program_Init<S>);
        Runner_BeginTimerResolution();
        Program_Guarded(Program_StartUp<S>);
        if (!g_CommandLine.headless) Program_MainLoop<Tick>();
        // Headless runs do not end the game: the run flag is normally still set here.
        if (!g_RunState.running && Run_TakeGameEnd()) Program_EndGame<S>();
        Program_Guarded(Program_FinishRun<S>);
        Program_Guarded(Program_Shutdown<S>);
        Runner_PrepareRestart();
        Program_ResetGameGlobals<S>();
    } while (g_RunState.restart);
    Runner_EndTimerResolution();
    return g_RunState.exitCode;
}

// The process: the at-sign files of the current folder unpacked, the runner's own wiring and the process's handlers
// installed, then the restart loop over the command line the arguments make.
template <class S>
int Program_RunProcess(int argc, char** argv) {
    Runner_UnpackAtSignFiles(".");
    Runner_InstallCoreWiring();
    Runner_InstallProcessHandlers();
    return Program_Run<S>(CommandLine_FromArguments(argc, argv));
}
