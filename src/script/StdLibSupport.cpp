// StdLibSupport.cpp: the building blocks every standard object is made with, and the library's roots.
#include <cstring>

#include "script/StdLib.h"
#include "value/ArgGetters.h"
#include "value/CellEpoch.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "vm/VM.h"
#include "vm/VMInternal.h"

// Makes the objects the standard library is assembled from and keeps its prototype roots. Plain
// objects, prototypes and functions get their flags, hooks and prototype link when they are made;
// the JS_Add functions and JS_NewConstructor then attach them to one another. A prototype root is
// read at the moment an object is created, so it must be stored with JS_SetRoot before anything
// that should inherit from it is made. JS_StdLib_ResetRoots empties the roots and the runtime's
// own references to them, so that the next load starts from nothing.
QBObjectBase* g_JSObjectPrototype = nullptr;
QBObjectBase* g_JSFunctionPrototype = nullptr;
QBObjectBase* g_JSArrayPrototype = nullptr;
QBObjectBase* g_JSStringPrototype = nullptr;
QBObjectBase* g_JSBooleanPrototype = nullptr;
QBObjectBase* g_JSNumberPrototype = nullptr;
QBObjectBase* g_JSDatePrototype = nullptr;
QBObjectBase* g_JSRegExpPrototype = nullptr;
QBObjectBase* g_JSErrorPrototypes[JS_ERROR_CLASS_COUNT] = {};
QBObjectBase* g_JSNamespaceObject = nullptr;

namespace {

// Collects the fields that different initialisers own. Each apply passes the whole record on, so
// fields set earlier are sent again unchanged.
JSArrayClass s_ArrayClass;

void SetPrototype(QBObjectBase* obj, QBObjectBase* proto) {
    obj->m_prototype = proto;
    Object_NoteCellsChanged();
    // The link is written directly into the object, so the collector has to be told about the new
    // reference; a null prototype adds none.
    if (proto) GC_WriteBarrier(obj, proto);
}

// Only a result of exactly 1 counts as an instance; any other status reads as false.
bool InstanceTest(QBObjectBase* fn, const RValue* v) { return JS_Function_HasInstance(fn, v) == 1; }

} // namespace

// ---- objects ------------------------------------------------------------------------------------------------------

QBObjectBase* JS_NewObjectOfClass(const char* className, QBObjectBase* prototype) {
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    Object_ApplyDefaultHooks(obj);
    obj->m_className = className;
    SetPrototype(obj, prototype);
    return obj;
}

QBObjectBase* JS_NewPrototype(const char* className) { return JS_NewObjectOfClass(className, g_JSObjectPrototype); }

QBObjectBase* JS_NewObject() { return JS_NewPlainObject(); } // Object.prototype once it exists

// ---- function objects ---------------------------------------------------------------------------------------------

CScriptRef* JS_CreateFunctionObject(PFUNC_NATIVE routine, int length, bool construct) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    // Nothing refers to the new function yet, so the scope keeps it alive while it is filled in.
    // Once this returns, the caller has to attach or protect it.
    GCProtectScope protect(fn);
    fn->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    Object_ApplyDefaultHooks(fn);
    fn->m_className = "Function";
    // Null until Function.prototype has been stored. A function made before that gets no prototype
    // here, and storing the root later does not change it.
    SetPrototype(fn, g_JSFunctionPrototype);
    fn->m_native = routine;
    fn->m_hasInstance = InstanceTest;
    if (construct) fn->m_construct = JS_ConstructPlainObject;
    fn->AddReal("length", length, 0);
    return fn;
}

int JS_ConstructPlainObject(QBObjectBase*, RValue* result, int, RValue*) {
    JS_SetResultObject(result, JS_NewObject());
    return 0;
}

QBObjectBase* JS_CreateFunctionAccessor(PFUNC_NATIVE getter, PFUNC_NATIVE setter) {
    QBObjectBase* pair = QBObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSORPAIR, false);
    pair->m_className = "AccessorPair";
    // Creating the two functions allocates while the pair is still unreferenced, hence the
    // protection.
    GCProtectScope protect(pair);
    const PFUNC_NATIVE halves[2] = {getter, setter};
    for (int i = 0; i < 2; ++i) {
        if (!halves[i]) continue; // a missing half stays unset
        CScriptRef* fn = JS_CreateFunctionObject(halves[i], 0, false);
        // Slot 0 is the getter and slot 1 the setter. The cell is filled by hand because its kind
        // must be VALUE_ACCESSOR rather than an ordinary object, which is also why the barrier is
        // called explicitly.
        RValue* cell = pair->GetOrCreateSlot(i);
        cell->pObj = fn;
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
        GC_WriteBarrier(pair, fn);
    }
    return pair;
}

CScriptRef* JS_AddMethod(QBObjectBase* target, const char* name, PFUNC_NATIVE routine, int length, uint32_t attrs) {
    // The target may be a fresh prototype that no root reaches yet, and creating the function
    // allocates.
    GCProtectScope protect(target);
    CScriptRef* fn = JS_CreateFunctionObject(routine, length, false);
    fn->m_name = name;
    target->AddObject(name, fn, attrs);
    return fn;
}

void JS_AddMethods(QBObjectBase* target, const JSMethod* table, size_t count, uint32_t attrs) {
    for (size_t i = 0; i < count; ++i) JS_AddMethod(target, table[i].name, table[i].routine, table[i].length, attrs);
}

void JS_AddValue(QBObjectBase* target, const char* name, const RValue& value, uint32_t attrs) {
    target->AddRValue(name, &value, attrs);
    // Only an object value gives the target a new object reference to report; other kinds pass
    // without a barrier.
    if (RValue_Kind(&value) == VALUE_OBJECT && value.pObj) GC_WriteBarrier(target, value.pObj);
}

void JS_AddNumber(QBObjectBase* target, const char* name, double value, uint32_t attrs) {
    target->AddReal(name, value, attrs);
}

void JS_AddString(QBObjectBase* target, const char* name, const char* text, uint32_t attrs) {
    target->AddString(name, text ? text : "", attrs);
}

void JS_AddObjectValue(QBObjectBase* target, const char* name, QBObjectBase* obj, uint32_t attrs) {
    target->AddObject(name, obj, attrs);
}

void JS_AddAccessor(QBObjectBase* target, const char* name, PFUNC_NATIVE getter, PFUNC_NATIVE setter, uint32_t attrs) {
    // Protects the target while the pair and up to two function objects are allocated.
    GCProtectScope protect(target);
    target->AddObject(name, JS_CreateFunctionAccessor(getter, setter), attrs);
}

CScriptRef* JS_NewConstructor(PFUNC_NATIVE call, ScriptRefConstructHook construct, int length,
                              QBObjectBase* prototype) {
    // Passes false so that the plain-object construct hook is not installed; the caller's hook is
    // set below, and a null one leaves the function without any.
    CScriptRef* ctor = JS_CreateFunctionObject(call, length, false);
    GCProtectScope protect(ctor);
    ctor->m_construct = construct;
    if (prototype) {
        // The prototype is recorded twice, in slot 0 and in m_constructPrototype, and the two must
        // agree. The slot's old value is released before it is overwritten, and the raw write
        // needs its own barrier.
        RValue* s0 = ctor->SlotCell(0);
        RValue_Free(s0);
        *s0 = RValue_MakeObject(prototype);
        s0->flags = JS_ATTR_METHOD;
        GC_WriteBarrier(ctor, prototype);
        ctor->m_constructPrototype = prototype;
        // Closes the cycle: the constructor refers to the prototype and the prototype back to the
        // constructor, so reaching either one keeps both alive.
        prototype->AddObject("constructor", ctor, JS_ATTR_METHOD);
    }
    return ctor;
}

// Null when no script is executing, so a routine run through JS_ConstructWith must be ready for a
// null other.
QBObjectBase* JS_CurrentOther() { return VM_CurrentExec ? VM_CurrentExec->self : nullptr; }

void JS_AddGlobal(const char* name, QBObjectBase* obj, uint32_t attrs) {
    // Without a global object this does nothing and reports nothing; obj is then left unattached.
    if (g_GlobalObject) g_GlobalObject->AddObject(name, obj, attrs);
}

void JS_AddGlobalValue(const char* name, const RValue& value, uint32_t attrs) {
    if (g_GlobalObject) JS_AddValue(g_GlobalObject, name, value, attrs);
}

// ---- routine helpers ----------------------------------------------------------------------------------------------

const RValue* JS_Arg(int argc, const RValue* args, int i) { return Arg_Value(args, argc, i); }

void JS_SetResult(RValue* result, const RValue& v) {
    // The old value goes first, so v must not refer to *result itself or depend on something only
    // the old result kept alive.
    RValue_Free(result);
    *result = v;
}
void JS_SetResultNumber(RValue* result, double d) { JS_SetResult(result, RValue_MakeReal(d)); }
void JS_SetResultBool(RValue* result, bool b) { JS_SetResult(result, RValue_MakeBool(b)); }
void JS_SetResultString(RValue* result, const char* text) {
    // text must not point into the string *result holds now, since that is released before text is
    // read. A null text gives an empty string.
    RValue_Free(result);
    RValue_CreateString(result, text ? text : "");
}
void JS_SetResultObject(RValue* result, QBObjectBase* obj) { JS_SetResult(result, RValue_MakeObject(obj)); }

void JS_Unimplemented(RValue*, QBObjectBase*, QBObjectBase*, int, RValue*) {
    // *result is left as it was; the caller learns of the failure from the exception alone.
    JS_ThrowReferenceError("unimplemented function");
}

// ---- what the runtime reads ---------------------------------------------------------------------------------------

JSArrayClass& JS_StdArrayClass() { return s_ArrayClass; }
void JS_ApplyStdArrayClass() { JS_SetArrayClass(s_ArrayClass); }

void JS_SetRoot(QBObjectBase*& root, QBObjectBase* obj) {
    if (root == obj) return;
    // The old object is taken out only while the root container exists; after the collector's
    // shutdown there is nothing to remove it from.
    if (root && g_GCRootContainer) GCObjectContainer_Remove(root);
    root = obj;
    if (obj) GC_AddRoot(obj);
}

// Forgets every root (each game load starts without the standard objects; JS_Init builds them again). After the
// collector's shutdown the root set is gone with its objects: the pointers are only forgotten.
void JS_StdLib_ResetRoots() {
    QBObjectBase** roots[] = {&g_JSObjectPrototype, &g_JSFunctionPrototype, &g_JSArrayPrototype,
                              &g_JSStringPrototype, &g_JSBooleanPrototype,  &g_JSNumberPrototype,
                              &g_JSDatePrototype,   &g_JSRegExpPrototype,   &g_JSNamespaceObject};
    for (QBObjectBase** r : roots) {
        // With a live container JS_SetRoot unroots the object and clears the pointer; without one,
        // only the assignment below takes effect.
        if (g_GCRootContainer) JS_SetRoot(*r, nullptr);
        *r = nullptr;
    }
    for (QBObjectBase*& p : g_JSErrorPrototypes) {
        if (g_GCRootContainer) JS_SetRoot(p, nullptr);
        p = nullptr;
    }
    // The runtime keeps its own references to these prototypes. Left in place, they would point at
    // objects that the loops above have just unrooted.
    JS_WrapperClasses() = JSWrapperClasses{};
    JS_PlainObjectPrototype = nullptr;
    JS_FunctionObjectPrototype = nullptr;
    if (g_GlobalObject) g_GlobalObject->SetScopeLink(nullptr); // the namespace object is gone with the rest
    s_ArrayClass = JSArrayClass{};
    // Clearing the local record is not enough: the empty one has to be applied as well, or the
    // runtime would go on using the previous load's Array prototypes and hooks.
    JS_SetArrayClass(s_ArrayClass);
}
