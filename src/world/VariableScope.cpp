// VariableScope.cpp: variable access by scope selector and on one object (own slots, the prototype chain with its
// accessors and lookup hooks, the running function's statics, built-in getters and setters).
#include "world/VariableScope.h"

#include <cstring>

#include "value/Error.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/JSRuntime.h"
#include "vm/VMInternal.h"
#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

bool Variable_InstanceNotFound = false;

namespace {

inline CInstance* AsInstance(QBObjectBase* o) { return Instance_Of(o); }
inline bool UsableByScope(const CInstance* i) { return !(i->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)); }

// The object's own cell for the id (slot array or slot map), never created; may hold unset.
RValue* OwnCell(QBObjectBase* o, int id) {
    if (!o || id < 0) return nullptr;
    if (o->m_slots && id < o->m_numSlots) return &o->m_slots[id];
    return o->GetSlotMap() ? SlotMap_Find(o->GetSlotMap(), id) : nullptr;
}
inline bool IsSet(const RValue* c) { return c && RValue_Kind(c) != VALUE_UNSET; }
// A slot holding an accessor property (a getter and setter pair).
inline bool IsAccessorPair(const RValue* c) {
    return RValue_Kind(c) == VALUE_OBJECT && c->pObj && c->pObj->m_kind == OBJECT_KIND_ACCESSORPAIR;
}

// The cell of a property named like a built-in variable, when that name was ever interned.
RValue* OwnCellByName(QBObjectBase* o, int builtinId) {
    if (!o) return nullptr;
    const int slotId = Code_Variable_FindSlotId(Variable_BuiltIn_GetName(builtinId));
    return slotId >= VARIABLE_SLOT_BASE ? OwnCell(o, slotId) : nullptr;
}

// The element read of a slot with `holder` published as the container.
bool ElementRead(QBObjectBase* owner, QBObjectBase* holder, RValue* cell, int index, RValue* result, bool forWrite,
                 bool grow) {
    QBObjectBase* saved = g_LastVariableContainer;
    g_LastVariableContainer = holder;
    const bool ok = RValue_GetIndexed(result, cell, owner, index, forWrite, grow);
    g_LastVariableContainer = saved;
    return ok;
}

// The store into a cell: whole (through a property accessor when the cell holds one) or at an element.
bool Store(QBObjectBase* o, RValue* cell, int index, const RValue* value) {
    GCProtectScope protect(o);
    g_ArrayIndexError.set = 0;
    if (index == VARIABLE_NO_INDEX) {
        // A property written whole keeps its attributes, and one made by the write gets all three, as an
        // assignment makes it: the value's own flag bits say nothing about the property (a value converted on the
        // stack carries whatever bits were left there), and taking them would leave it read-only (or hidden) for
        // the object runtime.
        const uint32_t attributes = IsSet(cell) ? (cell->flags & JS_ATTR_ALL) : JS_ATTR_ALL;
        RValue_Assign(cell, value, o, index);
        if (!Object_IsPropertyAccessor(cell)) cell->flags = (cell->flags & ~JS_ATTR_ALL) | attributes;
    } else {
        RValue_SetIndexed(cell, value, o, index);
    }
    return !g_ArrayIndexError.set;
}

bool BelongsTo(const CInstance* inst, int objectIndex) {
    for (const CObjectDef* o = inst->object; o; o = o->parent)
        if (o->index == objectIndex) return true;
    return inst->object == nullptr && inst->object_index == objectIndex;
}

// Calls f(instance) over the object's list of its and its descendants' instances (next taken first), then over the
// two frame-loop lists (their length read again each time), for instances belonging to the object.
template <typename F>
void ForObjectInstances(int objectIndex, F&& f) {
    if (CObjectDef* obj = Object_Get(objectIndex)) {
        for (ObjectInstanceNode* n = obj->allInstances.first; n;) {
            ObjectInstanceNode* next = n->next;
            if (!f(n->instance, false)) return;
            n = next;
        }
    }
    for (InstanceArray* list : {&Run_ReregisterList, &Run_ActivatedList})
        for (int i = 0; i < list->count; ++i) {
            CInstance* inst = list->items[i];
            if (inst && BelongsTo(inst, objectIndex) && !f(inst, true)) return;
        }
}

} // namespace

// ---- reads ------------------------------------------------------------------------------------------------------

namespace {

// A property found on an object or its prototype chain. `cell` is the slot itself when it lives in an object's slots,
// or `copy` (a borrowed copy) when a get-own hook answered with a value kept elsewhere.
struct ChainHit {
    QBObjectBase* holder = nullptr;
    RValue* cell = nullptr;
    RValue copy;
};

// Whether an object's own lookup is the plain slot lookup (no hook of its own or on its chain changes it).
// The hook that counts is the object's own, else the nearest one up its chain; none at all means the default.
inline bool PlainOwnLookup(QBObjectBase* o, int depth = 0) {
    for (QBObjectBase* p = o; p && depth < 10000; p = p->m_prototype, ++depth)
        if (const GetOwnPropertyHook h = p->m_getOwnProperty) return h == JS_Object_GetOwnProperty;
    return true;
}

constexpr int kMaxChainDepth = 10000; // a cycle in prototypes ends the walk

// One level's own property for the id (and, for a built-in id, for the built-in's name): the slot for a plain
// level, else what the level's get-own hook answers for the name.
bool OwnHit(QBObjectBase* o, int id, int builtinId, ChainHit* hit) {
    if (PlainOwnLookup(o)) {
        RValue* c = id >= 0 ? OwnCell(o, id) : nullptr;
        if (!IsSet(c) && builtinId >= 0) c = OwnCellByName(o, builtinId);
        if (!IsSet(c)) return false;
        hit->holder = o;
        hit->cell = c;
        return true;
    }
    const char* name = builtinId >= 0 ? Variable_BuiltIn_GetName(builtinId) : Code_Variable_Name(id);
    if (!name) return false;
    RValue got;
    JS_EffectiveGetOwn(o)(o, &got, name);
    if (RValue_Kind(&got) == VALUE_UNSET) return false;
    hit->holder = o;
    // The slot itself when the answer is the slot's value (so element writes reach it), else the borrowed answer.
    const int slotId = builtinId >= 0 ? Code_Variable_FindSlotId(name) : id;
    RValue* c = slotId >= 0 ? OwnCell(o, slotId) : nullptr;
    if (IsSet(c) && RValue_Kind(c) == RValue_Kind(&got) && c->v64 == got.v64) {
        hit->cell = c;
    } else {
        hit->copy = got;
        hit->cell = &hit->copy;
    }
    return true;
}

// [[Get]] without calling getters: the object, then every object of its prototype chain.
[[gnu::noinline]] bool FindOnChain(QBObjectBase* o, int id, int builtinId, ChainHit* hit) {
    int depth = 0;
    for (QBObjectBase* p = o; p && depth < kMaxChainDepth; p = p->m_prototype, ++depth)
        if (OwnHit(p, id, builtinId, hit)) return true;
    return false;
}

// Reads what was found into the result: an accessor property calls its getter with the object read through as self
// (undefined without a getter); anything else is the element read of the slot.
[[gnu::noinline]] bool ReadHit(QBObjectBase* o, ChainHit& hit, int index, RValue* result, bool forWrite, bool grow) {
    if (IsAccessorPair(hit.cell)) {
        const RValue accessor = *hit.cell; // the getter may change the slot: call through a copy
        RValue got = RValue_MakeUndefined();
        {
            GCProtectScope protect(accessor.pObj);
            JS_CallGetter(o, &got, &accessor);
        }
        if (index == VARIABLE_NO_INDEX && !forWrite) {
            *result = got;
            return true;
        }
        const bool ok = ElementRead(o, o, &got, index, result, false, false);
        RValue_Free(&got);
        return ok;
    }
    if (hit.cell == &hit.copy) forWrite = grow = false; // a value the hook made up has no slot to grow
    return ElementRead(o, hit.holder, hit.cell, index, result, forWrite, grow);
}

// A store into an accessor property: the setter is called with the object as self (a getter-only property drops
// the value). An element store reads the whole value through the getter, stores the element into it and hands the
// result to the setter.
bool StoreThroughAccessor(QBObjectBase* o, const RValue accessor, int index, const RValue* value) {
    GCProtectScope protect(o);
    GCProtectScope protectPair(accessor.pObj);
    if (index == VARIABLE_NO_INDEX) {
        JS_CallSetter(o, value, &accessor);
        return true;
    }
    RValue whole = RValue_MakeUndefined();
    JS_CallGetter(o, &whole, &accessor);
    g_ArrayIndexError.set = 0;
    RValue_SetIndexed(&whole, value, o, index);
    const bool ok = !g_ArrayIndexError.set;
    if (ok) JS_CallSetter(o, &whole, &accessor);
    RValue_Free(&whole);
    return ok;
}

} // namespace

bool Variable_GetObjectValue(QBObjectBase* o, int id, int index, RValue* result, bool forWrite, bool grow) {
    *result = RValue_MakeUnset();
    if (!o) return false;
    const int boundary = Variable_BuiltIn_Boundary();
    if (id >= boundary && id < BUILTIN_VARIABLE_ID_LIMIT) return Variable_BuiltIn_Get(o, id, index, result);
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(BUILTIN_VARIABLE_ID_LIMIT)) {
        RValue* own = OwnCell(o, id);
        // The common case first: an own data slot of an object whose own lookup is the plain one.
        if (IsSet(own) && !IsAccessorPair(own) && PlainOwnLookup(o))
            return ElementRead(o, o, own, index, result, forWrite, grow);
        ChainHit hit;
        if (!FindOnChain(o, id, -1, &hit)) {
            if (VM_CurrentExec && VM_CurrentExec->code) {
                RValue* s = VM_StaticCell(VM_CurrentExec->code, id, false);
                if (IsSet(s)) return ElementRead(o, o, s, index, result, forWrite, grow);
            }
            RValue* cell = own; // the object's own unset slot reads as unset
            if (!cell || (!IsSet(cell) && forWrite)) {
                if (!forWrite) return false;
                cell = o->GetOrCreateSlot(id);
                RefDynamicArrayOfRValue* a = RValue_CreateArray(cell, 0);
                GC_WriteBarrier(o, a);
            }
            return ElementRead(o, o, cell, index, result, forWrite, grow);
        }
        return ReadHit(o, hit, index, result, forWrite, grow);
    }
    // An instance built-in: the getter for an instance; an ordinary property of any other object, found by id or by
    // the built-in's name along the prototype chain.
    if (AsInstance(o)) return Variable_BuiltIn_Get(o, id, index, result);
    ChainHit hit;
    if (!FindOnChain(o, id, id, &hit)) return false;
    return ReadHit(o, hit, index, result, forWrite, grow);
}

namespace {
// The first of the object's instances and its descendants' that is neither destroyed nor deactivated.
CInstance* FirstUsableOf(int objectIndex) {
    CInstance* first = nullptr;
    ForObjectInstances(objectIndex, [&](CInstance* inst, bool) {
        if (!UsableByScope(inst)) return true;
        first = inst;
        return false;
    });
    return first;
}

// The instance a read through a selector reads: for all (-3) the room's first usable instance, for an instance id that
// instance unless destroyed, for an object index its first usable instance; null when there is none.
CInstance* ReadTarget(int selector) {
    if (selector == -3) {
        for (CInstance* inst = Run_Room ? Run_Room->active.head : nullptr; inst; inst = inst->roomNext)
            if (UsableByScope(inst)) return inst;
        return nullptr;
    }
    if (selector >= 100000) {
        CInstance* inst = Instance_FindById(selector);
        return inst && !inst->IsDestroyed() ? inst : nullptr;
    }
    return selector >= 0 ? FirstUsableOf(selector) : nullptr;
}
} // namespace

bool Variable_GetValueByInstanceId(int instanceId, int id, int index, RValue* result, bool forWrite, bool grow) {
    *result = RValue_MakeUnset();
    CInstance* inst = Instance_FindById(instanceId);
    if (!inst || inst->IsDestroyed()) {
        Variable_InstanceNotFound = true;
        return false;
    }
    return Variable_GetObjectValue(inst, id, index, result, forWrite, grow);
}

bool Variable_GetValueByObject(int objectIndex, int id, int index, RValue* result, bool forWrite, bool grow) {
    *result = RValue_MakeUnset();
    CInstance* first = FirstUsableOf(objectIndex);
    if (!first) {
        Variable_InstanceNotFound = true;
        return false;
    }
    return Variable_GetObjectValue(first, id, index, result, forWrite, grow);
}

bool Variable_GetValue(int selector, int id, int index, RValue* result, bool forWrite, bool grow) {
    Variable_InstanceNotFound = false;
    *result = RValue_MakeUnset();
    CInstance* inst = ReadTarget(selector);
    if (!inst) {
        Variable_InstanceNotFound = true;
        return false;
    }
    return Variable_GetObjectValue(inst, id, index, result, forWrite, grow);
}

// ---- writes -----------------------------------------------------------------------------------------------------

namespace {
// A number stored whole over a number in an own data slot of a script variable: what Store makes of it (the slot's
// attributes kept, the value's other flag bits taken), with nothing to release, count or protect. False, nothing
// done, for any other store.
inline bool StoreNumberInPlace(QBObjectBase* o, int id, int index, const RValue* value) {
    if (index != VARIABLE_NO_INDEX || value->kind != VALUE_REAL ||
        static_cast<unsigned>(id) < static_cast<unsigned>(BUILTIN_VARIABLE_ID_LIMIT))
        return false;
    RValue* own = OwnCell(o, id);
    if (!own || own->kind != VALUE_REAL) return false;
    own->val = value->val;
    own->flags = (value->flags & ~(RVALUE_FLAG_OWNS_PTR | JS_ATTR_ALL)) | (own->flags & JS_ATTR_ALL);
    g_ArrayIndexError.set = 0;
    return true;
}
} // namespace

bool Variable_SetObjectValue(QBObjectBase* o, int id, int index, const RValue* value) {
    if (!o) return false;
    if (StoreNumberInPlace(o, id, index, value)) return true;
    const int boundary = Variable_BuiltIn_Boundary();
    const bool instance = AsInstance(o) != nullptr;
    if (static_cast<unsigned>(id) < static_cast<unsigned>(BUILTIN_VARIABLE_ID_LIMIT) && (instance || id >= boundary)) {
        if (!Variable_BuiltIn_Entry(id)) return false; // an id with no entry: nothing to call
        return Variable_BuiltIn_Set(o, id, index, value);
    }
    const bool builtinName = static_cast<unsigned>(id) < static_cast<unsigned>(BUILTIN_VARIABLE_ID_LIMIT);
    RValue* own = builtinName ? nullptr : OwnCell(o, id);
    // The common case first: an own data slot.
    if (IsSet(own) && !IsAccessorPair(own)) return Store(o, own, index, value);
    // Otherwise the name is looked up along the whole prototype chain (for an instance built-in's name on a struct,
    // by id and by the name).
    ChainHit hit;
    if (FindOnChain(o, id, builtinName ? id : -1, &hit) && hit.cell != &hit.copy) {
        if (IsAccessorPair(hit.cell)) return StoreThroughAccessor(o, *hit.cell, index, value);
        // An own slot, or an instance built-in's name that the prototype holds: the store goes there; a script
        // variable's inherited data slot is shadowed by a new own one, unless it holds a property accessor object.
        if (hit.holder == o || (builtinName && hit.holder == o->m_prototype) || Object_IsPropertyAccessor(hit.cell))
            return Store(o, hit.cell, index, value);
    }
    if (builtinName) {
        // An instance variable's name made a property of an object that is no instance: the property of that name,
        // under the name's own id (as a struct literal or a name lookup makes it), so that every way of naming it
        // finds the one property.
        const int slotId = Code_Variable_GetSlotId(Variable_BuiltIn_GetName(id));
        if (slotId >= VARIABLE_SLOT_BASE) return Store(o, o->GetOrCreateSlot(slotId), index, value);
    }
    return Store(o, own ? own : o->GetOrCreateSlot(id), index, value);
}

bool Variable_SetValue(int selector, int id, int index, const RValue* value) {
    if (selector == -3) {
        if (!Run_Room) return false;
        bool ok = false, written = false;
        for (CInstance* inst = Run_Room->active.head; inst;) {
            CInstance* next = inst->roomNext; // a store may take the instance out of the list
            if (UsableByScope(inst)) {
                ok = Variable_SetObjectValue(inst, id, index, value);
                written = true;
            }
            inst = next;
        }
        if (!written) Runtime_Error("Unable to find any instance for object index '%d'", selector);
        return ok;
    }
    if (selector < 0) return false;
    if (selector >= 100000) {
        CInstance* inst = Instance_FindById(selector);
        if (!inst) {
            Runtime_Error("Unable to find any instance for object index '%d'", selector);
            return false;
        }
        if (inst->IsDestroyed()) return false;
        return Variable_SetObjectValue(inst, id, index, value);
    }
    bool ok = false, found = false;
    ForObjectInstances(selector, [&](CInstance* inst, bool deferred) {
        if (deferred) found = true;
        if (!UsableByScope(inst)) return true;
        ok = Variable_SetObjectValue(inst, id, index, value);
        found = true;
        return true;
    });
    if (!found)
        Runtime_Error("Unable to find any instance for object index '%d' name '%s'", selector,
                      Object_Exists(selector) ? Object_GetName(selector) : "(null)");
    return ok;
}

// ---- names ------------------------------------------------------------------------------------------------------

std::string Variable_GetScopeName(QBObjectBase* self, QBObjectBase* other, int selector) {
    WithIterator it;
    WithIterator_Init(&it, selector, AsInstance(self), AsInstance(other), false, g_GlobalObject);
    QBObjectBase* first = reinterpret_cast<QBObjectBase*>(WithIterator_Current(&it));
    if (selector == -1 && !AsInstance(self)) first = self;
    if (selector == -2 && !AsInstance(other)) first = other;
    if (!first) {
        Variable_InstanceNotFound = true;
        return "<unknown_object>";
    }
    if (CInstance* inst = AsInstance(first)) {
        if (inst->object) return inst->object->name;
        Variable_InstanceNotFound = true;
        return "<unknown_object>";
    }
    if (first->m_kind == OBJECT_KIND_ACCESSORPAIR) return "accessor";
    if (first->m_kind == OBJECT_KIND_SCRIPTREF) return "function";
    const char* cls = first->m_className;
    if (!cls) {
        Variable_InstanceNotFound = true;
        return "<unknown_object>";
    }
    static const char kScriptPrefix[] = "qvl_Script_";
    static const char kStructPrefix[] = "___struct___";
    if (std::strncmp(cls, kScriptPrefix, sizeof kScriptPrefix - 1) == 0) return cls + sizeof kScriptPrefix - 1;
    if (std::strncmp(cls, kStructPrefix, sizeof kStructPrefix - 1) == 0 && cls[sizeof kStructPrefix - 1] != '\0')
        return "struct";
    return cls;
}

// ---- the interpreter's hooks ----------------------------------------------------------------------------------

namespace {
bool VMGetObjectValue(QBObjectBase* obj, int id, int index, RValue* out, bool forWrite) {
    return Variable_GetObjectValue(obj, id, index, out, forWrite, false);
}
bool VMSetObjectValue(QBObjectBase* obj, int id, int index, const RValue* value) {
    return Variable_SetObjectValue(obj, id, index, value);
}
// The id of the property an instance variable's name stands for on a plain struct (no slot array; an instance's kind
// is another), where the lookup finds it by that name alone: -1 for any other object or id, and while the struct has
// a property under the built-in's own id (which the lookup would find first).
[[gnu::noinline]] int StructMemberId(QBObjectBase* obj, int id) {
    if (obj->m_kind != OBJECT_KIND_STRUCT || obj->m_slots) return -1;
    const int slotId = Variable_BuiltIn_MemberSlotId(id);
    if (slotId < 0 || !obj->GetSlotMap() || IsSet(SlotMap_Find(obj->GetSlotMap(), id))) return -1;
    return slotId;
}
RValue* VMPlainCell(QBObjectBase* obj, int id) {
    // OwnCell written out: the interpreter asks for every instance variable it reads or writes.
    if (!obj) return nullptr;
    if (static_cast<unsigned>(id) < static_cast<unsigned>(BUILTIN_VARIABLE_ID_LIMIT) &&
        (id = StructMemberId(obj, id)) < 0)
        return nullptr;
    RValue* own = obj->m_slots && id < obj->m_numSlots ? &obj->m_slots[id]
                  : obj->GetSlotMap()                  ? SlotMap_Find(obj->GetSlotMap(), id)
                                                       : nullptr;
    if (!own) return nullptr;
    // A number (the usual content) is set and no accessor pair: only the kinds that may be either are tested.
    if (RValue_Kind(own) != VALUE_REAL && (!IsSet(own) || IsAccessorPair(own))) return nullptr;
    // PlainOwnLookup with its first two levels written out: an instance has no hook of its own and its prototype has
    // the plain one.
    if (const GetOwnPropertyHook h = obj->m_getOwnProperty) return h == JS_Object_GetOwnProperty ? own : nullptr;
    QBObjectBase* const proto = obj->m_prototype;
    if (!proto) return own;
    if (const GetOwnPropertyHook h = proto->m_getOwnProperty) return h == JS_Object_GetOwnProperty ? own : nullptr;
    return PlainOwnLookup(proto->m_prototype, 2) ? own : nullptr;
}
bool VMGetValue(int selector, int id, int index, RValue* out, bool forWrite, bool* notFound) {
    const bool ok = Variable_GetValue(selector, id, index, out, forWrite, false);
    if (notFound) *notFound = Variable_InstanceNotFound;
    return ok;
}
QBObjectBase* VMReadTarget(int selector) {
    // An object whose first instance in its list is usable, the usual case, without the walk.
    if (static_cast<unsigned>(selector) < 100000u)
        if (CObjectDef* obj = Object_Get(selector))
            if (ObjectInstanceNode* n = obj->allInstances.first; n && UsableByScope(n->instance)) return n->instance;
    return ReadTarget(selector);
}
// The instances a store through an object index writes (the walk Variable_SetValue makes), up to `max`.
[[gnu::noinline]] int ObjectStoreTargets(int objectIndex, QBObjectBase** out, int max) {
    int n = 0;
    bool more = false;
    ForObjectInstances(objectIndex, [&](CInstance* inst, bool) {
        if (!UsableByScope(inst)) return true;
        if (n == max) {
            more = true;
            return false;
        }
        out[n++] = inst;
        return true;
    });
    return more ? 0 : n;
}
int VMStoreTargets(int selector, QBObjectBase** out, int max) {
    if (max < 1) return 0;
    if (selector >= 100000) {
        CInstance* inst = Instance_FindById(selector);
        if (!inst || inst->IsDestroyed()) return 0;
        out[0] = inst;
        return 1;
    }
    if (selector < 0) return 0;
    if (Run_ReregisterList.count != 0 || Run_ActivatedList.count != 0) return ObjectStoreTargets(selector, out, max);
    // No instance waits in the frame loop's lists (the usual case): the object's list alone.
    CObjectDef* obj = Object_Get(selector);
    int n = 0;
    for (ObjectInstanceNode* node = obj ? obj->allInstances.first : nullptr; node; node = node->next) {
        if (!UsableByScope(node->instance)) continue;
        if (n == max) return 0;
        out[n++] = node->instance;
    }
    return n;
}
bool VMSetValue(int selector, int id, int index, const RValue* value) {
    return Variable_SetValue(selector, id, index, value);
}
bool VMGlobalGet(int id, int index, RValue* out, bool forWrite) {
    return Variable_Global_Get(id, index, out, forWrite, false);
}
bool VMGlobalSet(int id, int index, const RValue* value) { return Variable_Global_Set(id, index, value); }
bool VMGlobalIsDefined(int id) { return Variable_Global_IsDefined(id); }
RValue* VMGlobalCell(int id) {
    if (!g_GlobalObject) return nullptr;
    return OwnCell(g_GlobalObject, id);
}
} // namespace

void Variable_InstallVM() {
    VM_World.getObjectValue = &VMGetObjectValue;
    VM_World.setObjectValue = &VMSetObjectValue;
    VM_World.plainCell = &VMPlainCell;
    VM_World.getValue = &VMGetValue;
    VM_World.readTarget = &VMReadTarget;
    VM_World.setValue = &VMSetValue;
    VM_World.storeTargets = &VMStoreTargets;
    VM_World.targetsCounted = true; // every change to what a selector names raises VM_TargetsEpoch
    VM_World.globalGet = &VMGlobalGet;
    VM_World.globalSet = &VMGlobalSet;
    VM_World.globalIsDefined = &VMGlobalIsDefined;
    VM_World.globalCell = &VMGlobalCell;
    VM_World.variableName = &Code_Variable_Name;
    Variable_BuiltIn_InstallVM();
}
