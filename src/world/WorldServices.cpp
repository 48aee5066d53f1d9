// WorldServices.cpp: the installed upper-layer services and the stand-ins used while a service is missing.
#include "world/WorldServices.h"

#include "world/Instance.h"

WorldServices g_World = {};
bool g_CollisionTreeKeepAll = false;
int64_t g_EventPassCounter = 0;
bool g_NewerRuntimeMode = false;

bool World_SpriteGet(int index, WorldSprite* out) {
    if (index < 0 || !g_World.spriteGet) return false; // stand-in: no sprites
    return g_World.spriteGet(index, out);
}

bool World_PathGet(int index, WorldPath* out) {
    if (index < 0 || !g_World.pathGet) return false; // stand-in: no paths
    return g_World.pathGet(index, out);
}

void World_TreeMarkDirty(CInstance* inst) {
    if (g_World.treeMarkDirty) g_World.treeMarkDirty(inst);
}

void World_TreeRemove(CInstance* inst) {
    if (g_World.treeRemove) g_World.treeRemove(inst);
    else inst->flags &= ~INSTANCE_IN_TREE;
}

void World_TreeUpdate(CInstance* inst, const IBox& oldBox) {
    if (g_World.treeUpdate) g_World.treeUpdate(inst, oldBox);
}

void World_TreeInsert(CInstance* inst) {
    if (g_World.treeInsert) g_World.treeInsert(inst);
}

void World_PerformEvent(CInstance* self, CInstance* other, int type, int subtype) {
    if (g_World.performEvent) g_World.performEvent(self, other, type, subtype);
}
