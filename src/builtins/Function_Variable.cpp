// Function_Variable.cpp: variable reflection built-ins: test, read, write, list and remove global variables,
// instance variables and struct members by name, ending in the family's registration.
//
// Each variable_instance name and its variable_struct twin share one implementation: the first argument may be a
// struct or an instance selector either way. Reads and writes of a whole object's variable go through the world's
// variable access (VM_World) so built-in variables keep their getters and setters; member slots of structs are
// reached directly.
#include <string>
#include <vector>

#include "builtins/MiscFamily.h"
#include "world/BuiltinVariables.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/VMWorld.h"
#include "world/Instance.h"

static constexpr int VARIABLE_BUILTIN_LIMIT = 10000; // ids below are built-in variables

// ---- ids and targets --------------------------------------------------------------------------------------------

static int Variable_BuiltinIndex(const char* name) { return Variable_BuiltIn_Find(name); }

// Ids from the boundary up are global built-in variables; those below are instance variables.
static int Variable_BuiltinBoundary() { return Variable_BuiltIn_Boundary(); }

// The id of a name for reading (-1 when the name is unknown) or for writing (interned when new).
static int Variable_IdOf(const char* name, bool create) {
    const int builtin = Variable_BuiltinIndex(name);
    if (builtin >= 0) return builtin;
    return create ? Code_Variable_GetSlotId(name) : Code_Variable_FindSlotId(name);
}

static bool Variable_IsBuiltinId(int id) { return id >= 0 && id < VARIABLE_BUILTIN_LIMIT; }

// The object a struct or an instance selector names (-1 self, -2 other, -5 global, an id, an object index).
static QBObjectBase* Variable_Target(const RValue* v, CInstance* self, CInstance* other) {
    if (RValue_Kind(v) == VALUE_OBJECT) return v->pObj;
    const int32_t selector = RValue_ToInt32(v);
    switch (selector) {
    case -1: return reinterpret_cast<QBObjectBase*>(self);
    case -2: return reinterpret_cast<QBObjectBase*>(other);
    case -5: return g_GlobalObject;
    default: break;
    }
    if (selector >= 100000) return VM_World.findInstance ? VM_World.findInstance(selector) : nullptr;
    return VM_World.firstInstance ? VM_World.firstInstance(selector) : nullptr;
}

// The object's own cell for the id (slot array or slot map), null when it has none or the cell is unset.
static RValue* Variable_OwnCell(QBObjectBase* obj, int id) {
    if (!obj || id < 0) return nullptr;
    RValue* cell = nullptr;
    if (obj->m_slots && id < obj->m_numSlots)
        cell = &obj->m_slots[id];
    else if (obj->GetSlotMap())
        cell = SlotMap_Find(obj->GetSlotMap(), id);
    return (cell && RValue_Kind(cell) != VALUE_UNSET) ? cell : nullptr;
}

// The full read: the world's variable access (built-in getter, own slots, prototype chain); without a world, own
// slot then the prototype chain.
static bool Variable_FullRead(QBObjectBase* obj, int id, RValue* out) {
    if (VM_World.getObjectValue) return VM_World.getObjectValue(obj, id, VARIABLE_NO_INDEX, out, false);
    for (QBObjectBase* o = obj; o; o = o->m_prototype) {
        if (RValue* cell = Variable_OwnCell(o, id)) {
            RValue_Copy(out, cell);
            return true;
        }
    }
    return false;
}

// The full write: built-in setter (read-only ones report) or slot.
static void Variable_FullWrite(QBObjectBase* obj, int id, const RValue* value) {
    if (VM_World.setObjectValue) {
        VM_World.setObjectValue(obj, id, VARIABLE_NO_INDEX, value);
        return;
    }
    if (Variable_IsBuiltinId(id) || !obj) return;
    GCProtectScope protect(obj);
    RValue_Copy(obj->GetOrCreateSlot(id), value);
}

// Whether the object has the variable (as variable_struct_exists tests it).
static bool Variable_ObjectHas(QBObjectBase* obj, int id, const char* name) {
    if (obj->m_kind == OBJECT_KIND_INSTANCE) {
        RValue v = RValue_MakeUnset();
        const bool ok = Variable_FullRead(obj, id, &v) && RValue_Kind(&v) != VALUE_UNSET;
        RValue_Free(&v);
        return ok;
    }
    if (Variable_OwnCell(obj, id) || Variable_OwnCell(obj->m_prototype, id)) return true;
    // A name that is also a built-in name may have been stored as a member under its slot id.
    if (Variable_IsBuiltinId(id)) {
        const int slotId = Code_Variable_FindSlotId(name);
        if (slotId >= 0 && (Variable_OwnCell(obj, slotId) || Variable_OwnCell(obj->m_prototype, slotId))) return true;
    }
    return false;
}

// ---- globals ----------------------------------------------------------------------------------------------------

static bool Variable_GlobalRead(int id, RValue* out) {
    if (!Variable_IsBuiltinId(id) && VM_World.globalGet) return VM_World.globalGet(id, VARIABLE_NO_INDEX, out, false);
    return g_GlobalObject ? Variable_FullRead(g_GlobalObject, id, out) : false;
}

void F_VariableGlobalExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 0);
    result = RValue_MakeBool(false);
    const int id = Variable_IdOf(name, false);
    if (id < 0) return;
    RValue v = RValue_MakeUnset();
    const bool ok = Variable_GlobalRead(id, &v) && RValue_Kind(&v) != VALUE_UNSET;
    RValue_Free(&v);
    result = RValue_MakeBool(ok);
}

void F_VariableGlobalGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 0);
    const int id = Variable_IdOf(name, false);
    RValue v = RValue_MakeUnset();
    if (id >= 0 && !(Variable_IsBuiltinId(id) && id < Variable_BuiltinBoundary())) Variable_GlobalRead(id, &v);
    if (RValue_Kind(&v) == VALUE_UNSET) v = RValue_MakeUndefined();
    RValue_Free(&result);
    result = v;
}

void F_VariableGlobalSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 0);
    const RValue value = argc > 1 ? args[1] : RValue_MakeUndefined();
    const int builtin = Variable_BuiltinIndex(name);
    if (builtin >= 0) {
        if (builtin >= Variable_BuiltinBoundary() && g_GlobalObject)
            Variable_FullWrite(g_GlobalObject, builtin, &value);
        return; // instance built-ins have no global form
    }
    const int id = Code_Variable_GetSlotId(name);
    if (VM_World.globalSet)
        VM_World.globalSet(id, VARIABLE_NO_INDEX, &value);
    else if (g_GlobalObject)
        Variable_FullWrite(g_GlobalObject, id, &value);
}

// ---- instances and structs --------------------------------------------------------------------------------------

// Calls visit(obj) for each instance the selector names, in order, until it returns true.
template <typename F>
static void Variable_ForEachInstance(int32_t selector, CInstance* self, CInstance* other, F visit) {
    if (selector == -1 || selector == -2 || selector == -5 || selector >= 100000) {
        RValue sel = RValue_MakeReal(selector);
        if (QBObjectBase* obj = Variable_Target(&sel, self, other)) visit(obj);
        return;
    }
    if (!VM_World.collect) return;
    struct Ctx {
        std::vector<QBObjectBase*> list;
    } ctx;
    VM_World.collect(
        selector, [](void* c, QBObjectBase* inst) { static_cast<Ctx*>(c)->list.push_back(inst); }, &ctx);
    for (QBObjectBase* obj : ctx.list) {
        if (obj->m_kind == OBJECT_KIND_INSTANCE) {
            const CInstance* inst = static_cast<CInstance*>(obj);
            if (inst->IsDestroyed() || inst->IsDeactivated()) continue;
        }
        if (visit(obj)) return;
    }
}

void F_VariableInstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 1);
    result = RValue_MakeBool(false);
    if (argc < 1) return;
    const int id = Variable_IdOf(name, false);
    if (id < 0) return;
    if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
        if (args[0].pObj) result = RValue_MakeBool(Variable_ObjectHas(args[0].pObj, id, name));
        return;
    }
    bool found = false;
    Variable_ForEachInstance(RValue_ToInt32(&args[0]), self, other, [&](QBObjectBase* obj) {
        found = Variable_ObjectHas(obj, id, name);
        return found;
    });
    result = RValue_MakeBool(found);
}

void F_VariableInstanceGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 1);
    RValue v = RValue_MakeUnset();
    QBObjectBase* target = argc > 0 ? Variable_Target(&args[0], self, other) : nullptr;
    const int id = Variable_IdOf(name, false);
    if (target && id >= 0) {
        if (target == g_GlobalObject || (Variable_IsBuiltinId(id) && id <= Variable_BuiltinBoundary())) {
            Variable_FullRead(target, id, &v);
        } else {
            RValue* cell = Variable_OwnCell(target, id);
            if (!cell) cell = Variable_OwnCell(target->m_prototype, id);
            if (cell) RValue_GetIndexed(&v, cell, target, VARIABLE_NO_INDEX, false, false);
        }
    }
    if (RValue_Kind(&v) == VALUE_UNSET) v = RValue_MakeUndefined();
    RValue_Free(&result);
    result = v;
}

enum VariableSetResult { SET_NOTHING, SET_NEW_VALUE, SET_OLD_VALUE };

static void Variable_Set(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args,
                         VariableSetResult want) {
    const char* name = Arg_GetString(args, argc, 1);
    if (argc < 3) {
        Runtime_Error("%s :: takes 3 arguments", Runtime_CurrentBuiltinName());
        return;
    }
    QBObjectBase* target = Variable_Target(&args[0], self, other);
    if (!target) return;
    const int id = Variable_IdOf(name, true);
    const RValue* value = &args[2];
    if (target != g_GlobalObject && id > Variable_BuiltinBoundary() && !Variable_IsBuiltinId(id)) {
        // A member slot of the target, written with the indexed store while the target is the write owner.
        GCProtectScope protect(target);
        RValue* cell = target->GetOrCreateSlot(id);
        if (want == SET_OLD_VALUE) {
            RValue_Free(&result);
            RValue_CopyInto(&result, cell); // unset when the slot was just created
        }
        RValue_SetIndexed(cell, value, target, VARIABLE_NO_INDEX);
    } else {
        if (want == SET_OLD_VALUE) {
            RValue old = RValue_MakeUnset();
            Variable_FullRead(target, id, &old);
            RValue_Free(&result);
            result = old;
        }
        Variable_FullWrite(target, id, value);
    }
    if (want == SET_NEW_VALUE) {
        RValue_Free(&result);
        RValue_CopyInto(&result, value);
    }
}

void F_VariableInstanceSet(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    Variable_Set(r, s, o, argc, a, SET_NOTHING);
}
void F_VariableStructSetPre(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    Variable_Set(r, s, o, argc, a, SET_NEW_VALUE);
}
void F_VariableStructSetPost(RValue& r, CInstance* s, CInstance* o, int argc, RValue* a) {
    Variable_Set(r, s, o, argc, a, SET_OLD_VALUE);
}

void F_VariableInstanceGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    QBObjectBase* target = argc > 0 ? Variable_Target(&args[0], self, other) : nullptr;
    RValue_CreateArray(&result, 0);
    if (!target || !target->GetSlotMap()) return;
    const SlotMap* map = target->GetSlotMap();
    int32_t n = 0;
    for (int32_t i = 0; i < map->Capacity(); ++i) {
        if (map->entries[i].hash == 0) continue;
        const char* varName = Code_Variable_Name(map->entries[i].key);
        RValue s = RValue_MakeUndefined();
        RValue_CreateString(&s, varName ? varName : "");
        RefArray_SetElement(&result, &s, nullptr, n++);
        RValue_Free(&s);
    }
}

void F_VariableInstanceNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    QBObjectBase* target = argc > 0 ? Variable_Target(&args[0], self, other) : nullptr;
    if (!target) {
        result = RValue_MakeReal(-1.0);
        return;
    }
    result = RValue_MakeReal(target->GetSlotMap() ? target->GetSlotMap()->count : 0);
}

// Removes the map entry of the id (SlotMap_Remove) and releases its cell; false when the map has no entry for it.
static bool Variable_RemoveEntry(SlotMap* map, int32_t id) {
    RValue* const cell = SlotMap_Remove(map, id);
    if (!cell) return false;
    RValue_Free(cell);
    RValueSlotPool_Release(cell);
    return true;
}

void F_VariableStructRemove(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    const char* name = Arg_GetString(args, argc, 1);
    QBObjectBase* target = argc > 0 ? Variable_Target(&args[0], self, other) : nullptr;
    const int id = Variable_IdOf(name, false);
    if (!target || id < 0 || !target->GetSlotMap()) return;
    if (Variable_RemoveEntry(target->GetSlotMap(), id)) return;
    const int slotId = Code_Variable_FindSlotId(name);
    if (slotId >= 0 && slotId != id) Variable_RemoveEntry(target->GetSlotMap(), slotId);
}

// ---- registration -----------------------------------------------------------------------------------------------

void Variable_RegisterFunctions() {
    Function_Add("variable_global_exists", F_VariableGlobalExists, 1, false);
    Function_Add("variable_global_get", F_VariableGlobalGet, 1, false);
    Function_Add("variable_global_set", F_VariableGlobalSet, 2, false);
    Function_Add("variable_instance_exists", F_VariableInstanceExists, 2, false);
    Function_Add("variable_instance_get", F_VariableInstanceGet, 2, false);
    Function_Add("variable_instance_set", F_VariableInstanceSet, 3, false);
    Function_Add("variable_instance_get_names", F_VariableInstanceGetNames, 1, false);
    Function_Add("variable_instance_names_count", F_VariableInstanceNamesCount, 1, false);
    Function_Add("variable_struct_exists", F_VariableInstanceExists, 2, false);
    Function_Add("variable_struct_get", F_VariableInstanceGet, 2, false);
    Function_Add("variable_struct_set", F_VariableInstanceSet, 3, false);
    Function_Add("variable_struct_set_pre", F_VariableStructSetPre, 3, false);
    Function_Add("variable_struct_set_post", F_VariableStructSetPost, 3, false);
    Function_Add("variable_struct_get_names", F_VariableInstanceGetNames, 1, false);
    Function_Add("variable_struct_names_count", F_VariableInstanceNamesCount, 1, false);
    Function_Add("variable_struct_remove", F_VariableStructRemove, 2, false);
}
