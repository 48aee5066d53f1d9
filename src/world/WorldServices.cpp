// WorldServices.cpp: the installed upper-layer services and the stand-ins used while a service is missing.
#include "world/WorldServices.h"

#include "foundation/Hooks.h"
#include "world/Instance.h"

WorldServices g_World = {};
QV_HOOKS(QV_HOOK(g_World.spriteGet), QV_HOOK(g_World.precisePoint), QV_HOOK(g_World.preciseRect),
         QV_HOOK(g_World.preciseEllipse), QV_HOOK(g_World.preciseLine), QV_HOOK(g_World.precisePair),
         QV_HOOK(g_World.skeletonCreate), QV_HOOK(g_World.skeletonCopy), QV_HOOK(g_World.skeletonFree),
         QV_HOOK(g_World.skeletonBox), QV_HOOK(g_World.backgroundGetSize), QV_HOOK(g_World.pathGet),
         QV_HOOK(g_World.treeMarkDirty), QV_HOOK(g_World.treeRemove), QV_HOOK(g_World.treeUpdate),
         QV_HOOK(g_World.treeInsert), QV_HOOK(g_World.treeDelete), QV_HOOK(g_World.treeRebuild),
         QV_HOOK(g_World.layerFind), QV_HOOK(g_World.layerAddInstance), QV_HOOK(g_World.layerAddInstanceToLayerId),
         QV_HOOK(g_World.layerRemoveInstance), QV_HOOK(g_World.layerReorderInstance),
         QV_HOOK(g_World.layerInstanceLayerId), QV_HOOK(g_World.layerBuildFromData), QV_HOOK(g_World.layerAddSequences),
         QV_HOOK(g_World.layerCopy), QV_HOOK(g_World.layerClear), QV_HOOK(g_World.layerUpdate),
         QV_HOOK(g_World.layerWriteSave), QV_HOOK(g_World.layerReadSave), QV_HOOK(g_World.physicsCreateBody),
         QV_HOOK(g_World.physicsDestroyBody), QV_HOOK(g_World.physicsCreateWorld), QV_HOOK(g_World.physicsCopyWorld),
         QV_HOOK(g_World.physicsDestroyWorld), QV_HOOK(g_World.performEvent));
bool g_CollisionTreeKeepAll = false;
int64_t g_EventPassCounter = 0;
bool g_NewerRuntimeMode = false;

bool World_SpriteGet(int index, WorldSprite* out) {
    if (index < 0 || !QV_HOOK_READY(g_World.spriteGet)) return false; // stand-in: no sprites
    return g_World.spriteGet(index, out);
}

bool World_PathGet(int index, WorldPath* out) {
    if (index < 0 || !QV_HOOK_READY(g_World.pathGet)) return false; // stand-in: no paths
    return g_World.pathGet(index, out);
}

void World_TreeMarkDirty(CInstance* inst) {
    if (QV_HOOK_READY(g_World.treeMarkDirty)) g_World.treeMarkDirty(inst);
}

void World_TreeRemove(CInstance* inst) {
    if (QV_HOOK_READY(g_World.treeRemove))
        g_World.treeRemove(inst);
    else
        inst->flags &= ~INSTANCE_IN_TREE;
}

void World_TreeUpdate(CInstance* inst, const IBox& oldBox) {
    if (QV_HOOK_READY(g_World.treeUpdate)) g_World.treeUpdate(inst, oldBox);
}

void World_TreeInsert(CInstance* inst) {
    if (QV_HOOK_READY(g_World.treeInsert)) g_World.treeInsert(inst);
}

void World_PerformEvent(CInstance* self, CInstance* other, int type, int subtype) {
    if (QV_HOOK_READY(g_World.performEvent)) g_World.performEvent(self, other, type, subtype);
}
