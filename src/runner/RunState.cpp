// RunState.cpp: the run flags, the cached executable, game and save paths, and the main loop's entry points.
#include "runner/RunState.h"

#include "foundation/FileLayer.h"
#include "foundation/Hooks.h"
#include "foundation/Thread.h"
#include "gamedata/Header.h"
#include "platform/QuitSignal.h"
#include "runner/CommandLine.h"
#include "value/Collector.h"
#include "vm/Profiler.h"

#include <filesystem>

RunState g_RunState;
RunLoopHooks g_RunLoopHooks;
QV_HOOKS(QV_HOOK(g_RunLoopHooks.init), QV_HOOK(g_RunLoopHooks.startUp), QV_HOOK(g_RunLoopHooks.startGraphics),
         QV_HOOK(g_RunLoopHooks.finishRun), QV_HOOK(g_RunLoopHooks.startGame), QV_HOOK(g_RunLoopHooks.mainTick),
         QV_HOOK(g_RunLoopHooks.endGame), QV_HOOK(g_RunLoopHooks.processMessages),
         QV_HOOK(g_RunLoopHooks.resetGameGlobals), QV_HOOK(g_RunLoopHooks.shutdown));

const std::string& Runner_GetExePath() {
    if (g_RunState.exePath.empty()) {
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) g_RunState.exePath = self.string();
    }
    return g_RunState.exePath;
}

const std::string& Runner_GetGameDirectory() {
    if (g_RunState.gameDirectory.empty() && g_RunState.gamePath) {
        const std::string& path = *g_RunState.gamePath;
        size_t cut = path.rfind('/');
        if (cut == std::string::npos) cut = path.rfind('\\');
        if (cut != std::string::npos) g_RunState.gameDirectory = path.substr(0, cut + 1);
    }
    return g_RunState.gameDirectory;
}

const std::string& Runner_GetSaveDirectory() { return FileLayer_GetSaveDirectory(); }

void Run_Start() {
    g_RunState.running = true;
    g_RunState.gameStarted = true;
    if (QV_HOOK_READY(g_RunLoopHooks.startGame)) g_RunLoopHooks.startGame();
    // The profiler is there for games built for the debugger: it measures when -profiledump names a report (every
    // that many seconds and at exit) or when a debugger switches its streaming on.
    if (!g_GameHeader.debuggerDisabled) {
        const std::string* dump = g_CommandLine.profileDumpFile ? &*g_CommandLine.profileDumpFile : nullptr;
        Profiler_Setup(dump ? dump->c_str() : nullptr, dump ? g_CommandLine.profileDumpInterval : 0,
                       g_GameHeader.newerRuntime, g_RunState.gamePath ? g_RunState.gamePath->c_str() : "");
    }
}

void Runner_MainLoop() {
    while (g_RunState.running) {
        if (!QV_HOOK_READY(g_RunLoopHooks.mainTick)) {
            // No frame loop is plugged in: the run has nothing to do, so it ends after zero frames.
            g_RunState.running = false;
            break;
        }
        g_RunLoopHooks.mainTick();
        Platform_ProcessMessages();
    }
}

void Run_EndGame() {
    // The game's end runs its code whole: a termination request that stopped the game does not stop it (a second
    // one ends the process).
    Platform_StopServed();
    if (!g_RunState.gameStarted) return;
    g_RunState.gameStarted = false;
    if (QV_HOOK_READY(g_RunLoopHooks.endGame)) g_RunLoopHooks.endGame();
}

void Platform_ProcessMessages() {
    // The window's events belong to the main thread; a pump asked for anywhere else does nothing.
    if (!Thread_IsMainThread()) return;
    if (QV_HOOK_READY(g_RunLoopHooks.processMessages)) g_RunLoopHooks.processMessages();
    // Without a window, an interrupt or terminate request from outside is the quit message.
    if (Platform_TakeQuitRequest()) Runner_OnQuitMessage();
}

void Runner_OnQuitMessage() {
    g_RunState.running = false;
    g_RunState.quit = true;
}

void Runner_ResetGameGlobals() {
    g_RunState.gamePath.reset();
    g_RunState.gameDirectory.clear();
    g_RunState.gameStarted = false;
    if (QV_HOOK_READY(g_RunLoopHooks.resetGameGlobals)) g_RunLoopHooks.resetGameGlobals();
    GC_CollectNow();
}
