// Main.cpp: the runner's part of the process and of each pass of the restart loop (program/Run.h holds the loop):
// the at-sign files, a pass's command line, the restart decision and the error exit's state.
#include "runner/Main.h"

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Immortal.h"
#include "foundation/Thread.h"
#include "gamedata/Header.h"
#include "platform/Crash.h"
#include "platform/PlatformThread.h"
#include "platform/QuitSignal.h"
#include "runner/CommandLine.h"
#include "runner/MainWiring.h"
#include "runner/RunState.h"
#include "runner/Shutdown.h"
#include "runner/Startup.h"
#include "runner/TimerResolution.h"
#include "vm/RuntimeError.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// "data.win" beside the executable is the game unless the command line names another.
void FindDefaultGame() {
    const std::string& exe = Runner_GetExePath();
    if (exe.empty()) return;
    const fs::path candidate = fs::path(exe).parent_path() / "data.win";
    if (std::FILE* f = std::fopen(candidate.c_str(), "rb")) {
        std::fclose(f);
        g_RunState.gamePath = candidate.string();
    }
}

// The absolute form of the game path, without following links (as the player named it).
void MakeGamePathAbsolute() {
    if (!g_RunState.gamePath || g_RunState.gamePath->empty()) return;
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(*g_RunState.gamePath), ec);
    if (!ec) g_RunState.gamePath = absolute.lexically_normal().string();
}

void InstallCrashHandler() {
    if (!g_CommandLine.crashDumps) return;
    Crash_SetReportEnabled(true, g_CommandLine.fullCrashDump);
    Runner_UpdateCrashReportFolder();
    Crash_Install();
}

bool s_ReleasingForErrorExit = false;
// Stands in for the consoles while an error exit releases; never destroyed, since the process may end while it is
// in place (an error raised by a release step ends it from inside the release).
constinit Immortal<DummyConsole> s_QuietConsole{};

#ifndef NDEBUG
// Every thread the run started is joined by the release steps before the process ends, whichever way it ends: a
// thread still running (or ending) while the leak check stops the process makes that check fail at random. A debug
// build names each one left, on every exit path (this runs from exit(), before the leak check).
void CheckThreadsAtExit() {
    char names[512];
    if (Platform_UnjoinedThreads(names, sizeof names) > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "FAULT: thread still running at exit: %s\n", names);
        std::fflush(stderr);
    }
}
#endif

} // namespace

namespace {
tagIConsole* s_LoudRelease = nullptr;
tagIConsole* s_LoudDebug = nullptr;
tagIConsole* s_LoudSilent = nullptr;
} // namespace

bool Runner_BeginErrorExit(int code) {
    // An error raised while releasing ends the process at once (the outer call is still releasing).
    if (s_ReleasingForErrorExit) return false;
    s_ReleasingForErrorExit = true;
    g_RunState.exitCode = code;
    g_RunState.running = false;
    g_RunState.restart = false;
    // The report is out and the exit code fixed: an error of a release step must not interrupt the exit.
    g_ErrorCaptureMode = true;
    // The game is over without its end: no room end, game end or cleanup code runs, and no "-exit" game follows.
    // Its rooms, instances and objects are released without events, as a headless run's are. The output ends with
    // the error report: the release steps' own lines ("Script_Free called" ...) are not printed.
    s_LoudRelease = ReleaseConsole;
    s_LoudDebug = DebugConsole;
    s_LoudSilent = SilentConsole;
    ReleaseConsole = DebugConsole = SilentConsole = &s_QuietConsole.object;
    return true;
}

void Runner_EndErrorExit() {
    Runner_EndTimerResolution();
    std::fflush(stdout);
    ReleaseConsole = s_LoudRelease;
    DebugConsole = s_LoudDebug;
    SilentConsole = s_LoudSilent;
    s_ReleasingForErrorExit = false;
}

void Runner_UpdateCrashReportFolder() {
    // "-minidumpdir" without a folder names none: the report goes to the save folder, not the current one.
    const bool folderGiven = g_CommandLine.crashDumpFolder && !g_CommandLine.crashDumpFolder->empty();
    Crash_SetReportFolder(folderGiven ? *g_CommandLine.crashDumpFolder : Runner_GetSaveDirectory());
}

void Runner_PrepareRestart() {
    // "-exit" without a file names no game to go on with: the process ends after this game, with its exit code.
    if (!g_CommandLine.exitPath || g_CommandLine.exitPath->empty()) {
        g_CommandLine.exitPath.reset();
        return;
    }
    // A new game reports its errors again.
    g_ErrorEnding = false;
    g_RunState.commandLine = "-game \"" + *g_CommandLine.exitPath + "\"";
    // The next game gets its own save folder and sandbox; nothing of this game's may carry over.
    FileLayer_Reset();
    g_GameHeader.projectName.clear();
    g_RunState.restart = true;
    g_CommandLine.exitPath.reset();
}

void Runner_BeginPass() {
    g_RunState.restart = false;
    FindDefaultGame();
    Runner_ParseCommandLine(g_RunState.commandLine.c_str());
    Runner_ApplySwitches();
    InstallCrashHandler();
    MakeGamePathAbsolute();
}

void Runner_InstallProcessHandlers() {
    Platform_InstallQuitSignals();
#ifndef NDEBUG
    std::atexit(CheckThreadsAtExit);
#endif
}
