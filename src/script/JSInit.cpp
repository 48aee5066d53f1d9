// JSInit.cpp: JS_Init, the ordered set-up of the standard objects, and the library's place in the runner.
#include "gamedata/GameData.h"
#include "gamedata/Header.h"
#include "script/StdLib.h"

void JS_StdLib_ResetRoots();

void JS_Init() {
    JS_StdLib_ResetRoots(); // a fresh set: nothing of an earlier set-up is reused
    // In this order: each initialiser may use what the ones before it made.
    JS_Function_Init();
    JS_Global_Init();
    JS_Object_Init();
    JS_Array_Init();
    JS_String_Init();
    JS_Math_Init();
    JS_Boolean_Init();
    JS_Error_Init();
    JS_Number_Init();
    JS_Date_Init();
    JS_RegExp_Init();
    JS_JSON_Init();
}

namespace {
// The resource object belongs to loads that built the standard objects.
void AfterChunks() {
    if (g_JSObjectPrototype) JS_CreateResourceObject();
}
} // namespace

void Script_InstallStdLib() {
    g_GameDataScriptLibrary.buildObjects = JS_Init;
    g_GameDataScriptLibrary.afterChunks = AfterChunks;
    JS_InstallObjectComparison();
    static bool s_ResetAdded = false;
    if (!s_ResetAdded) GameData_AddResetHook(JS_StdLib_ResetRoots);
    s_ResetAdded = true;
}
