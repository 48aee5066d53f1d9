// World.cpp: freeing the world's tables at the end of a game.
#include "world/World.h"

#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/VariableScope.h"
#include "world/WorldChunks.h"

// Tears the world down from rooms through leftover instances to objects, then empties the deferred
// lists; the built-in variable table stays, since it lives from World_InitVariables until
// World_FreeVariables.
void World_FreeAll() {
    Run_CarriedInstances.clear();
    Room_FreeAll();
    InstanceTable_DeleteAll();
    Instance_FreeEvaluationInstance();
    Object_FreeAll();
    WorldChunks_FreeCode();
    Run_ResortList.Free();
    Run_ReregisterList.Free();
    Run_ActivatedList.Free();
    Run_DestroyedCount = 0;
    Instance_ForgetPrototype();
}

void World_InitVariables() {
    // OBJT_Load calls this again, so a table that already has entries is kept.
    if (Variable_BuiltIn_Count() == 0) Variable_BuiltIn_Init();
    Variable_InstallVM();
    Variable_Global_InitDefined();
}

void World_FreeVariables() { Variable_BuiltIn_Free(); }
