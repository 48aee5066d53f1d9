// GameDataWiring.cpp: plugs the game-data loader, the constants and the scripts into the start-up sequence.
#include "gamedata/GameData.h"

#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "runner/CommandLine.h"
#include "runner/MainWiring.h"
#include "runner/Prepare.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Constants.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "vm/VM.h"

#include <string>

namespace {
// The newer runtime mode of the previous run: the constant table is built before this run's header.
bool s_PreviousNewerRuntime = false;
} // namespace

// The error and window settings are copied from the command line before RuntimeError_Install and
// the load, so a load that fails is already reported the way the user asked. A null gamePath
// becomes an empty path and still goes to the loader.
void Runner_LoadGameFile() {
    g_ErrorHeadless = g_CommandLine.headless;
    g_ErrorDisplay = g_CommandLine.showErrors;
    g_ErrorNoDialogs = !g_CommandLine.showErrors;
    g_Header_InAWindow = g_CommandLine.inAWindow;
    g_Code_OldExec = !g_CommandLine.codeExecution;
    RuntimeError_Install();
    const std::string path = g_RunState.gamePath ? *g_RunState.gamePath : std::string();
    switch (GameData_LoadFile(path)) {
    case GameFileStatus::Loaded: break;
    case GameFileStatus::Unreadable: Runner_UnableToFindGame(path.c_str(), GameData_LastError().c_str());
    case GameFileStatus::Refused: GameData_FailLoad();
    }
}

void Runner_PreloadGame() {
    if (!Runner_PreloadChunks()) GameData_FailLoad();
}

bool Runner_LoadChunks() {
    // A runner that is already set is kept. StepScripts makes the same check, so scripts can be
    // prepared whichever of the two runs first.
    if (!Code_HasRunner()) Code_SetRunner(&VM_Exec);
    if (!LoadGameData()) GameData_FailLoad();
    // Saved only after a successful load; Runner_InitConstants reads it when the constant table is
    // next built.
    s_PreviousNewerRuntime = g_GameHeader.newerRuntime;
    Run_FreezeOnLostFocus = g_Options.flag[OPT_FREEZE];
    return true;
}

namespace {
// The names must be set first, because the prepare step follows directly and its result decides
// whether this step succeeds.
bool StepConstants() {
    Code_Constant_SetGameConstants(g_Options.constantNames);
    return Code_Constant_Prepare();
}

bool StepScripts() {
    if (!Code_HasRunner()) Code_SetRunner(&VM_Exec);
    return Script_Prepare();
}
} // namespace

void Runner_InitConstants() { Code_Constant_Init(s_PreviousNewerRuntime, g_CommandLine.noDll || g_GameHeader.noDll); }

// Only registers the two steps; neither runs here.
void GameData_InstallRunnerHooks() {
    Prepare_SetStep(PrepareStep::Constants, StepConstants);
    Prepare_SetStep(PrepareStep::Scripts, StepScripts);
}
