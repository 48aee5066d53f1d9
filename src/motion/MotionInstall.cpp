// MotionInstall.cpp: plugging paths and motion planning into the game-data loader, the instances, the asset lookup
// and the runner's start-up and shutdown.
#include "motion/Motion.h"
#include "motion/MotionPlanning.h"
#include "motion/Path.h"

#include "gamedata/GameData.h"
#include "runner/Startup.h"
#include "vm/AssetKinds.h"
#include "vm/BuiltinRegistrars.h"
#include "world/WorldServices.h"

namespace {

void PathPosition(const void* handle, float f, float* x, float* y, float* speed) {
    const PathPoint p = static_cast<const CPath*>(handle)->GetPosition(f);
    *x = p.x;
    *y = p.y;
    *speed = p.speed;
}

// The path an instance follows, looked up on every step: a path deleted meanwhile is simply not followed.
bool PathForWorld(int index, WorldPath* out) {
    const CPath* path = Path_Get(index);
    if (!path) return false;
    out->handle = path;
    out->length = path->GetLength();
    out->position = PathPosition;
    return true;
}

const char* PathName(int index) { return Path_Exists(index) ? Path_GetName(index) : nullptr; }

} // namespace

void Path_RegisterChunkReader() { GameData_RegisterChunkReader("PATH", Path_Load); }

void Motion_Install() {
    Path_RegisterChunkReader();
    GameData_AddResetHook(Path_Init);
    GameData_AddFreeHook(Path_FreeAll);
    g_WorldResources.pathGet = PathForWorld;
    Asset_SetKindLookup(ASSET_PATH, {Path_Find, PathName});
    Runner_AddRegistrar(RegistrationPhase::Graphic, Path_RegisterDrawFunctions);
}
