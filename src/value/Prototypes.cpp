// Prototypes.cpp: "Property" objects, accessor properties, plain objects and the shared prototypes.
#include "value/Prototypes.h"

#include <string>

#include "value/CellEpoch.h"
#include "value/Collector.h"
#include "value/DisplayText.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/JSString.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"

namespace {
// Made by the first Object_StructPrototype call and reused after that; being rooted, the collector
// never frees it while this pointer refers to it.
QBObjectBase* s_StructPrototype = nullptr;

// Structs and methods print their own members only; the class prototypes of other subsystems print every level
// of the chain, their accessors included.
void DefaultStructText(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    Struct_ToString(result, self, other, argc, args);
}
void ChainText(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    Struct_ToTextWithChain(result, self);
}

// A function object around a native routine, named for the function text.
CScriptRef* NativeFunction(PFUNC_NATIVE routine, const char* name) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_native = routine;
    fn->m_name = name;
    fn->m_className = "[[Method]]";
    return fn;
}

// A prototype object: no prototype, the class name, "toString" (flags 6) around the text routine, default get-own.
QBObjectBase* NewPrototype(const char* className, PFUNC_NATIVE text = DefaultStructText) {
    QBObjectBase* proto = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    proto->m_className = className;
    proto->m_getOwnProperty = g_ObjectRuntime.getOwn;
    proto->AddObject("toString", NativeFunction(text, "toString"), 6);
    return proto;
}
} // namespace

void Object_ApplyDefaultHooks(QBObjectBase* obj) {
    obj->m_getOwnProperty = g_ObjectRuntime.getOwn;
    obj->SetDeleteProperty(g_ObjectRuntime.del);
    obj->SetDefineOwnProperty(g_ObjectRuntime.define);
}

QBObjectBase* Property_Create(QBObjectBase* owner, PFUNC_NATIVE getter, PFUNC_NATIVE setter) {
    // Three slots: owner, getter and setter, read back by PropertySelf and PropertyRoutine.
    QBObjectBase* p = QBObjectBase_Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, true);
    p->m_prototype = nullptr;
    p->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    p->m_className = "Property";
    Object_ApplyDefaultHooks(p);
    // When the slots are missing, the Property holds no routines, and a later get or set reports
    // "Unable to get property" or "Unable to set property".
    if (p->m_slots && p->m_numSlots >= 3) {
        // A null owner becomes a null ptr, which PropertySelf treats as unbound and replaces with
        // the caller's self; the routines are stored as ptr values and cast back on use.
        p->m_slots[0] = RValue_MakePtr(owner);
        p->m_slots[1] = RValue_MakePtr(reinterpret_cast<void*>(getter));
        p->m_slots[2] = RValue_MakePtr(reinterpret_cast<void*>(setter));
    }
    return p;
}

QBObjectBase* Object_StructPrototype() {
    if (!s_StructPrototype) {
        s_StructPrototype = NewPrototype("[[Object]]");
        GC_AddRoot(s_StructPrototype);
    }
    return s_StructPrototype;
}

void Object_InitPlain(QBObjectBase* obj) { Object_InitPlainWithPrototype(obj, nullptr); }

void Object_InitPlainWithPrototype(QBObjectBase* obj, QBObjectBase* prototype) {
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    obj->m_className = "Object";
    Object_ApplyDefaultHooks(obj);
    QBObjectBase* const structPrototype = Object_StructPrototype(); // made on the first plain object either way
    obj->m_prototype = prototype ? prototype : structPrototype;
    GC_WriteBarrier(obj, obj->m_prototype);
}

QBObjectBase* MethodPrototype_Create() {
    // Unlike Object_StructPrototype, each call makes and roots a new prototype.
    QBObjectBase* proto = NewPrototype("[[Method]]");
    GC_AddRoot(proto);
    return proto;
}

int Object_AddAccessor(QBObjectBase* obj, const char* name, bool unbound, PFUNC_NATIVE getter, PFUNC_NATIVE setter,
                       uint32_t propFlags) {
    // Keyed like every named property (the interned name), also for names of built-in variables: lookups by
    // name never see an entry filed under a built-in variable's id.
    const int id = Code_Variable_GetSlotId(name);
    // With no cell for the id, nothing is added and the id is still returned.
    RValue* cell = obj->SlotCell(id);
    if (!cell) return id;
    // The old content is released before the cell is overwritten, so a string or array it held
    // loses its reference.
    RValue_Free(cell);
    QBObjectBase* prop = Property_Create(unbound ? nullptr : obj, getter, setter);
    *cell = RValue_MakeObject(prop);
    // The flags are replaced outright; the 0 that Object_SetupPrototype passes leaves the accessor
    // not enumerable, not configurable and not writable.
    cell->flags = propFlags;
    // obj now references the new Property object, so the collector must be told of the store.
    GC_WriteBarrier(obj, prop);
    return id;
}

void Object_SetupPrototype(QBObjectBase* obj, QBObjectBase** holder, const char* className, const char* protoClassName,
                           const ObjectAccessorEntry* table, int count) {
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    Object_ApplyDefaultHooks(obj);
    obj->m_className = className;
    if (!holder) return;
    if (!*holder) {
        QBObjectBase* proto = NewPrototype(protoClassName, ChainText);
        for (int i = 0; i < count; ++i)
            Object_AddAccessor(proto, table[i].name, true, table[i].getter, table[i].setter, 0);
        GC_AddRoot(proto);
        *holder = proto;
    }
    obj->m_prototype = *holder;
    Object_NoteCellsChanged();
    GC_WriteBarrier(obj, *holder);
}

void Function_Text(RValue* result, CScriptRef* fn) {
    std::string text = "function";
    // A null function or an empty name gives plain "function"; a name "draw" gives "function
    // draw".
    if (fn && fn->m_name && *fn->m_name) {
        text += ' ';
        text += fn->m_name;
    }
    RValue_SetString(result, text.c_str());
}
