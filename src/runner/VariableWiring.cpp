// VariableWiring.cpp: the runner's state handed to the built-in variables and the globals.
#include "runner/VariableWiring.h"

#include <string>
#include <unordered_set>

#include "foundation/FrameClock.h"
#include "foundation/Hooks.h"
#include "foundation/Path.h"
#include "foundation/Timing.h"
#include "gamedata/ChunkCode.h"
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "runner/RunState.h"
#include "value/ObjectBase.h"
#include "value/RValue.h"
#include "value/ScriptRef.h"
#include "vm/BuiltinFunction.h"
#include "vm/CodeImageReader.h"
#include "vm/JSRuntime.h"
#include "vm/Script.h"
#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"

namespace {

// ---- services of the global built-ins ----

double FrameClockSpeed() { return FrameClock_GetSpeed(&g_FrameClock); }
void SetFrameClockSpeed(double speed) { FrameClock_SetSpeed(&g_FrameClock, speed); }

// The folder texts end in '/': the variables would otherwise append a '\\', which is no separator here.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}
std::string ProgramDirectory() { return WithSlash(File_GetPath(Runner_GetExePath().c_str(), true)); }
std::string TempDirectory() { return WithSlash(File_GetTempDirectoryCopy()); }
std::string SaveDirectory() { return WithSlash(Runner_GetSaveDirectory()); }
int64_t TimeMicros() { return Timing_Time(); }

template <class F>
void FillIfEmpty(F*& slot, F* fn) {
    if (!slot) slot = fn;
}

// ---- method values for the function-name fallback of globals ----

// The function object keeps its name by pointer: each text is kept here once for the whole process (the table's
// records can move when it grows, and a later game may register other names), never changed or freed.
const char* MethodName(const char* name) {
    static auto* names = new std::unordered_set<std::string>;
    return names->insert(name ? name : "").first->c_str();
}

// debug_mode: bit 0 of the header's first word is clear. Read only from a header inside the loaded image.
bool HeaderDebugMode(const uint8_t* header) {
    const uint8_t* image = GameData_Image();
    const uint32_t size = GameData_ImageSize();
    if (!header || !image || header < image || size < 4 || header > image + (size - 4)) return false;
    return (Image_ReadU32(header) & 1u) == 0;
}

bool MakeMethod(int functionIndex, RValue* result) { return Runner_MakeGlobalFunctionMethod(functionIndex, result); }

void LoadStep() { Runner_VariablesForLoadedGame(); }

} // namespace

bool Runner_MakeGlobalFunctionMethod(int functionIndex, RValue* result) {
    if (!result || functionIndex < 0) return false;
    CScriptRef* fn = nullptr;
    if (functionIndex < FUNCTION_INDEX_SCRIPT) {
        BuiltinFunction* rec = Function_GetRecord(functionIndex);
        if (!rec || !rec->routine) return false;
        // A call runs the routine the table holds for the index then, as for any built-in's function value.
        fn = JS_NewFunction(nullptr, -1, MethodName(rec->name));
        if (fn) fn->m_builtin = functionIndex;
    } else if (functionIndex < FUNCTION_INDEX_EXTENSION) {
        // Only a script whose code exists: a function object without code would do nothing when called.
        CScript* script = Script_Get(functionIndex - FUNCTION_INDEX_SCRIPT);
        if (!script || !script->m_pCode) return false;
        fn = JS_NewFunction(nullptr, functionIndex, script->m_pName);
        if (fn && !fn->m_script) return false;
    } else {
        return false; // no function object can stand for an extension function
    }
    if (!fn) return false;
    RValue_Free(result);
    *result = RValue_MakeObject(fn);
    return true;
}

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
    BuiltinVariableServices& s = g_BuiltinVariableServices;
    FillIfEmpty(s.frameClockGetSpeed, FrameClockSpeed);
    FillIfEmpty(s.frameClockSetSpeed, SetFrameClockSpeed);
    FillIfEmpty(s.programDirectory, ProgramDirectory);
    FillIfEmpty(s.tempDirectory, TempDirectory);
    FillIfEmpty(s.saveDirectory, SaveDirectory);
    FillIfEmpty(s.timeMicros, TimeMicros);
    if (!g_GlobalFunctionMethodMaker) g_GlobalFunctionMethodMaker = MakeMethod;
    GameData_AddResetHook(LoadStep);
}
