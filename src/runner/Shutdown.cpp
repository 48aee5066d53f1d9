// Shutdown.cpp: the runner's part of a run's end: the releases of what the runner itself holds (the world, the constants, the scripts, the event dispatch, the collector).
#include "runner/Shutdown.h"

#include "foundation/Async.h"
#include "foundation/Hooks.h"
#include "runner/RoomLife.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "runner/Timeline.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Constants.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "world/CollisionTree.h"
#include "world/World.h"

void Runner_FreeWorld() {
    Run_FreeLiveRooms();
    World_FreeAll();
}

void Runner_FreeConstants() {
    Code_Constant_Free();
    Function_FreeAll();
}

void Runner_FreeScripts() {
    Script_Free();
    Code_FreeTable();
}

void Runner_FreeEventDispatch() {
    Run_FreeCarriedInstances();
    Async_Clear();
    CollisionTree_Delete();
    TimeLine_Free();
}

void Runner_FinalCollection() {
    GC_ReleaseGlobalObject();
    Script_SetGlobalInstance(nullptr);
    GC_CollectNow();
    GC_ThreadStop();
}
