// WorldServices.cpp: the installed upper-layer services and the stand-ins used while a service is missing.
#include "world/WorldServices.h"

#include "foundation/Hooks.h"
#include "world/Instance.h"

// Holds the hook tables and the event pointer that upper layers fill, all null at first, with thin
// callers that test a hook before calling through it.
WorldResources g_WorldResources = {};
WorldPhysics g_WorldPhysics = {};
WorldLayers g_WorldLayers = {};
void (*g_WorldPerformEvent)(CInstance* self, CInstance* other, int type, int subtype) = nullptr;
QV_HOOKS(QV_HOOK(g_WorldResources), QV_HOOK(g_WorldPhysics), QV_HOOK(g_WorldLayers), QV_HOOK(g_WorldPerformEvent));
bool g_CollisionTreeKeepAll = false;
int64_t g_EventPassCounter = 0;
bool g_NewerRuntimeMode = false;

bool World_SpriteGet(int index, WorldSprite* out) {
    // A negative index such as -1 answers false before the hook is consulted, and out stays
    // unwritten.
    if (index < 0 || !QV_HOOK_READY(g_WorldResources.spriteGet)) return false; // stand-in: no sprites
    return g_WorldResources.spriteGet(index, out);
}

bool World_PathGet(int index, WorldPath* out) {
    if (index < 0 || !QV_HOOK_READY(g_WorldResources.pathGet)) return false; // stand-in: no paths
    return g_WorldResources.pathGet(index, out);
}

void World_PerformEvent(CInstance* self, CInstance* other, int type, int subtype) {
    // Without an installed dispatcher the event is dropped, and the void return gives callers no
    // sign of it.
    if (QV_HOOK_READY(g_WorldPerformEvent)) g_WorldPerformEvent(self, other, type, subtype);
}
