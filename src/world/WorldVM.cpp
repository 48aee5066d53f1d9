// WorldVM.cpp: the world's side of the interpreter's world table: instances for with-loops and scope values.
//
// Variable access by scope and the built-in variables fill their own entries of the table; this file fills the
// instance entries only and leaves the others as they are.

#include "value/JSConvert.h"
#include "vm/VMWorld.h"
#include "world/Instance.h"
#include "world/InstanceSets.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldChunks.h"

namespace {

bool Usable(const CInstance* inst) { return inst && !(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

bool Collect(int selector, void (*add)(void* ctx, QBObjectBase* inst), void* ctx) {
    if (selector >= 0 && selector <= 99999 && !Object_Exists(selector)) return false;
    if (selector == -3) {
        // The next instance is taken before the callback, which may destroy the current one.
        for (CInstance* inst = Run_Room ? Run_Room->active.head : nullptr; inst;) {
            CInstance* next = inst->roomNext;
            if (Usable(inst)) add(ctx, inst);
            inst = next;
        }
        return true;
    }
    // The instances are gathered before any body runs (a with-body may create or destroy instances of the object
    // while it runs), once after each change of the instance lists.
    if (selector >= 0 && selector <= 99999) {
        for (CInstance* inst : InstanceSets_Distinct(selector)) add(ctx, inst);
        return true;
    }
    // An instance id (a with-iteration over any other selector, with no self or other, meets nothing).
    if (selector > 99999)
        if (CInstance* inst = Instance_FindById(selector); Usable(inst)) add(ctx, inst);
    return true;
}

QBObjectBase* FindInstance(int id) {
    CInstance* inst = Instance_FindById(id);
    return Usable(inst) ? inst : nullptr;
}

QBObjectBase* FirstInstance(int selector) {
    if (selector == -3) {
        for (CInstance* inst = Run_Room ? Run_Room->active.head : nullptr; inst; inst = inst->roomNext)
            if (Usable(inst)) return inst;
        return nullptr;
    }
    WithIterator it;
    WithIterator_Init(&it, selector, nullptr, nullptr, false);
    for (CInstance* inst; (inst = WithIterator_Current(&it)); WithIterator_Advance(&it))
        if (Usable(inst)) return inst;
    return nullptr;
}

int InstanceId(QBObjectBase* obj) {
    CInstance* inst = Instance_Of(obj);
    return inst ? inst->id : -1;
}

const char* ObjectName(int index) { return Object_GetName(index); }

} // namespace

void World_InstallVMInterface() {
    VM_World.collect = &Collect;
    VM_World.findInstance = &FindInstance;
    VM_World.firstInstance = &FirstInstance;
    VM_World.instanceId = &InstanceId;
    VM_World.objectName = &ObjectName;
    JS_SetInstanceIdHook(&InstanceId);
}
