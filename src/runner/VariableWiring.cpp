// VariableWiring.cpp: the runner's state handed to the built-in variables and the globals.
#include "runner/VariableWiring.h"

#include <string>

#include "foundation/Path.h"
#include "gamedata/ChunkCode.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "runner/RunState.h"
#include "value/RValue.h"
#include "vm/CodeImageReader.h"
#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"

namespace {

// ---- the executable's folder as the built-in variable program_directory ----

bool GetProgramDirectory(QBObjectBase*, int, RValue* r) {
    Variable_DirWithSlash(r, Variable_FolderText(File_GetPath(Runner_GetExePath().c_str(), true)));
    return true;
}

void DefineFolderVariables() { Variable_BuiltIn_Define("program_directory", GetProgramDirectory, nullptr); }

// debug_mode: bit 0 of the header's first word is clear. Read only from a header inside the loaded image.
bool HeaderDebugMode(const uint8_t* header) {
    const uint8_t* image = GameData_Image();
    const uint32_t size = GameData_ImageSize();
    if (!header || !image || header < image || size < 4 || header > image + (size - 4)) return false;
    return (Image_ReadU32(header) & 1u) == 0;
}

void LoadStep() { Runner_VariablesForLoadedGame(); }

} // namespace

void Runner_VariablesForLoadedGame() {
    Variable_Global_SetCount(Game_GlobalVariableCount());
    Variable_ResetWorkingDirectory();
    Variable_InitWorkingDirectory(GameData_Path().c_str());
    const GameHeader& h = g_GameHeader;
    g_GameVariables.gameId = int32_t(h.gameId);
    g_GameVariables.displayName = h.displayName;
    g_GameVariables.projectName = h.projectName;
    g_GameVariables.debugMode = HeaderDebugMode(h.payload);
}

void Runner_InstallVariableWiring() {
    Variable_BuiltIn_AddRegistrar(DefineFolderVariables);
    GameData_AddResetHook(LoadStep);
}
