// RunState.cpp: the run flags, the cached executable, game and save paths, the runner's part of a game's start and
// end, and the message pump.
#include "runner/RunState.h"

#include "foundation/FileLayer.h"
#include "foundation/Hooks.h"
#include "foundation/Thread.h"
#include "gamedata/Header.h"
#include "platform/QuitSignal.h"
#include "runner/CommandLine.h"
#include "vm/Profiler.h"

#include <filesystem>

RunState g_RunState;
void (*g_PumpWindowMessages)() = nullptr;
QV_HOOKS(QV_HOOK(g_PumpWindowMessages));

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

void Run_MarkGameStarted() {
    g_RunState.running = true;
    g_RunState.gameStarted = true;
}

void Run_SetUpProfiler() {
    // The profiler is there for games built for the debugger: it measures when -profiledump names a report (every
    // that many seconds and at exit) or when a debugger switches its streaming on.
    if (!g_GameHeader.debuggerDisabled) {
        const std::string* dump = g_CommandLine.profileDumpFile ? &*g_CommandLine.profileDumpFile : nullptr;
        Profiler_Setup(dump ? dump->c_str() : nullptr, dump ? g_CommandLine.profileDumpInterval : 0,
                       g_GameHeader.newerRuntime, g_RunState.gamePath ? g_RunState.gamePath->c_str() : "");
    }
}

bool Run_TakeGameEnd() {
    Platform_StopServed();
    if (!g_RunState.gameStarted) return false;
    g_RunState.gameStarted = false;
    return true;
}

void Platform_ProcessMessages() {
    // The window's events belong to the main thread; a pump asked for anywhere else does nothing.
    if (!Thread_IsMainThread()) return;
    if (QV_HOOK_READY(g_PumpWindowMessages)) g_PumpWindowMessages();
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
}
