// JSFunctionCtor.cpp: Function.prototype (toString, apply, call, bind) and the Function constructor.
//
// A bound function (the result of bind) is a function object whose native routine is BoundCall. A native routine
// learns only its self, so the bound function is its own bound self: every call path runs BoundCall with the bound
// function as self. It keeps the bound this in "[[BoundThis]]", its target in "[[BoundTarget]]" and the bound
// arguments as an Array object in "[[BoundArgs]]" (internal names, which no enumeration lists); BoundCall places
// the bound arguments before the call's own and calls the target with the bound this. A bound function cannot be
// constructed (new on it raises the runtime's construct error).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "script/StdLib.h"
#include "value/GC.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "vm/Script.h"

namespace {

// Arrays given to apply are bounded, so that a "length" of an array-like object cannot ask for unbounded memory.
constexpr double kMaxApplyArguments = 1 << 20;

bool IsFunctionObject(QBObjectBase* obj) { return obj && obj->m_kind == OBJECT_KIND_SCRIPTREF; }

// The this value of apply, call and bind: objects as they are, primitives wrapped, anything else the global object.
QBObjectBase* CoerceThis(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_OBJECT: return v->pObj;
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL: {
        RValue wrapped = RValue_MakeUndefined();
        if (F_JS_ToObject(&wrapped, v) == 0 && RValue_Kind(&wrapped) == VALUE_OBJECT && wrapped.pObj) {
            QBObjectBase* obj = wrapped.pObj;
            RValue_Free(&wrapped);
            return obj;
        }
        RValue_Free(&wrapped);
        return g_GlobalObject;
    }
    default: return g_GlobalObject;
    }
}

// Argument lists made here: released when the call ends, however it ends.
struct ArgList {
    std::vector<RValue> values;
    ~ArgList() {
        for (RValue& v : values) RValue_Free(&v);
    }
    RValue* data() { return values.empty() ? nullptr : values.data(); }
    int count() const { return static_cast<int>(values.size()); }
    void Add(const RValue* v) {
        values.push_back(RValue_MakeUndefined());
        RValue_CopyInto(&values.back(), v);
    }
    void AddOwned(RValue v) { values.push_back(v); }
};

// A call with a this value that the callee runs with as self (unless it is bound) and as other.
void CallWithThis(QBObjectBase* fn, QBObjectBase* thisObj, RValue* result, int argc, RValue* args) {
    GCProtectScope protect(thisObj);
    JS_CallWithArgs(thisObj, thisObj, result, fn, argc, args);
}

void PrototypeCall(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue*) {
    JS_SetResult(result, RValue_MakeUndefined());
}

void FunctionToString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    if (!self || !self->m_className || std::strcmp(self->m_className, "Function") != 0) JS_ThrowTypeError("NoMessage");
    char buf[1024];
    auto* fn = static_cast<CScriptRef*>(self);
    if (IsFunctionObject(self) && fn->m_script)
        std::snprintf(buf, sizeof buf, "function %s() {}", fn->m_script->m_pName ? fn->m_script->m_pName : "");
    else
        std::snprintf(buf, sizeof buf, "function %p() {}",
                      IsFunctionObject(self) ? reinterpret_cast<void*>(fn->m_native) : nullptr);
    JS_SetResultString(result, buf);
}

void FunctionApply(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (!IsFunctionObject(self)) JS_ThrowTypeError("Using Function.prototype.apply on a non-callable object");
    QBObjectBase* thisObj = CoerceThis(JS_Arg(argc, args, 0));
    const RValue* list = JS_Arg(argc, args, 1);
    ArgList callArgs;
    switch (RValue_Kind(list)) {
    case VALUE_UNDEFINED:
    case VALUE_NULL: break;
    case VALUE_OBJECT: {
        QBObjectBase* src = list->pObj;
        if (!src) break;
        GCProtectScope protect(src);
        RValue len = RValue_MakeUndefined();
        JS_GetPropertyOwned(src, &len, "length");
        double n = 0;
        switch (RValue_Kind(&len)) {
        case VALUE_REAL:
        case VALUE_BOOL: n = len.val; break;
        case VALUE_INT32: n = len.v32; break;
        case VALUE_INT64: n = static_cast<double>(len.v64); break;
        default: break;
        }
        RValue_Free(&len);
        n = std::isnan(n) || n <= 0 ? 0 : std::trunc(n);
        if (n > kMaxApplyArguments) JS_ThrowRangeError("Too many arguments for Function.prototype.apply");
        const int count = static_cast<int>(n);
        callArgs.values.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%d", i);
            RValue e = RValue_MakeUndefined();
            JS_GetPropertyOwned(src, &e, name);
            if (RValue_Kind(&e) == VALUE_UNSET) e = RValue_MakeUndefined(); // a missing element reads as undefined
            callArgs.AddOwned(e);
        }
        break;
    }
    default: JS_ThrowTypeError("Second argument to Function.prototype.apply is not an object");
    }
    CallWithThis(self, thisObj, result, callArgs.count(), callArgs.data());
}

void FunctionCall(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (!IsFunctionObject(self)) JS_ThrowTypeError("Using Function.prototype.call on a non-callable object");
    QBObjectBase* thisObj = CoerceThis(JS_Arg(argc, args, 0));
    CallWithThis(self, thisObj, result, argc > 1 ? argc - 1 : 0, argc > 1 ? args + 1 : nullptr);
}

// ---- bind ---------------------------------------------------------------------------------------------------------

QBObjectBase* InternalObject(QBObjectBase* obj, const char* name) {
    RValue v;
    JS_Object_GetOwnProperty(obj, &v, name);
    return RValue_Kind(&v) == VALUE_OBJECT ? v.pObj : nullptr;
}

void BoundCall(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    QBObjectBase* target = self ? InternalObject(self, "[[BoundTarget]]") : nullptr;
    if (!IsFunctionObject(target)) JS_ThrowTypeError("NoMessage");
    QBObjectBase* thisObj = InternalObject(self, "[[BoundThis]]");
    if (!thisObj) thisObj = g_GlobalObject;
    ArgList callArgs;
    if (QBObjectBase* boundArgs = InternalObject(self, "[[BoundArgs]]")) {
        if (QBObjectBase* store = JS_ArrayElementStore(boundArgs)) {
            for (int i = 0; i < store->m_numSlots; ++i) {
                RValue* e = (store->m_slots && i < store->m_capacity) ? &store->m_slots[i] : nullptr;
                RValue u = RValue_MakeUndefined();
                callArgs.Add(e && RValue_Kind(e) != VALUE_UNSET ? e : &u);
            }
        }
    }
    for (int i = 0; i < argc; ++i) callArgs.Add(&args[i]);
    GCProtectScope protectSelf(self);
    GCProtectScope protectThis(thisObj);
    JS_CallWithArgs(thisObj, other ? other : thisObj, result, target, callArgs.count(), callArgs.data());
}

void FunctionBind(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (!IsFunctionObject(self)) JS_ThrowTypeError("Using Function.prototype.bind on a non-callable object");
    auto* target = static_cast<CScriptRef*>(self);
    CScriptRef* bound = JS_CreateFunctionObject(BoundCall, 0, false);
    GCProtectScope protect(bound);
    bound->m_name = target->m_name;
    // The target's own properties, with their attributes.
    if (SlotMap* map = target->GetSlotMap()) {
        GCProtectScope protectTarget(target);
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            const SlotMapEntry& e = map->entries[i];
            if (e.hash == 0 || RValue_Kind(e.slot) == VALUE_UNSET) continue;
            RValue* cell = bound->GetOrCreateSlot(e.key);
            RValue_Free(cell);
            RValue_CopyInto(cell, e.slot);
            cell->flags = e.slot->flags;
            if (RValue_Kind(cell) == VALUE_OBJECT && cell->pObj) GC_WriteBarrier(bound, cell->pObj);
        }
    }
    JS_AddAccessor(bound, "caller", JS_ThrowNoMessage, JS_ThrowNoMessage, 0);
    JS_AddAccessor(bound, "arguments", JS_ThrowNoMessage, JS_ThrowNoMessage, 0);
    // "length": the target's less the bound arguments, never below 0, keeping the copied attributes.
    const int extra = argc > 1 ? argc - 1 : 0;
    RValue targetLength;
    JS_GetProperty(target, &targetLength, "length");
    RValue l32 = RValue_MakeUndefined();
    int32_t length = 0;
    if (RValue_Kind(&targetLength) != VALUE_UNSET && JS_ToInt32(&l32, &targetLength) == 0)
        length = static_cast<int32_t>(l32.val); // a whole real
    RValue_Free(&l32);
    const int32_t boundLength = length - extra > 0 ? length - extra : 0;
    RValue* lengthCell = bound->GetSlotByName("length");
    const uint32_t lengthFlags = RValue_Kind(lengthCell) == VALUE_UNSET ? 0 : lengthCell->flags;
    RValue_Free(lengthCell);
    *lengthCell = RValue_MakeReal(boundLength);
    lengthCell->flags = lengthFlags;
    // The bound this, the target, the bound arguments; the function is its own bound self (see the top of the file).
    bound->AddObject("[[BoundThis]]", CoerceThis(JS_Arg(argc, args, 0)), 0);
    bound->AddObject("[[BoundTarget]]", target, 0);
    RValue list = RValue_MakeUndefined();
    JS_CreateArray(&list, extra > 8 ? extra : 8);
    if (QBObjectBase* store = JS_ArrayElementStore(list.pObj))
        for (int i = 0; i < extra; ++i) JS_ArrayStore(store, static_cast<uint64_t>(i), &args[i + 1]);
    bound->AddRValue("[[BoundArgs]]", &list, 0);
    GC_WriteBarrier(bound, list.pObj);
    RValue_Free(&list);
    bound->m_boundSelf = RValue_MakeObject(bound);
    JS_SetResultObject(result, bound);
}

} // namespace

void JS_Function_Init() {
    // Function.prototype: a function object that returns undefined.
    auto* proto = new CScriptRef(0, VALUE_UNSET);
    GCProtectScope protect(proto);
    proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    Object_ApplyDefaultHooks(proto);
    proto->m_className = "[[Function]]";
    proto->m_native = PrototypeCall;
    proto->m_prototype = nullptr; // Object.prototype, once the Object initialiser made it
    JS_SetRoot(g_JSFunctionPrototype, proto);
    JS_FunctionObjectPrototype = proto; // the runtime's own function objects (script references) inherit from it
    static const JSMethod kMethods[] = {{"toString", FunctionToString, 0},
                                        {"apply", FunctionApply, 1},
                                        {"call", FunctionCall, 1},
                                        {"bind", FunctionBind, 1}};
    JS_AddMethods(proto, kMethods);
    proto->AddReal("length", 0, 0);
    // The constructor: calling or constructing it does nothing.
    CScriptRef* ctor = JS_CreateFunctionObject(JS_EmptyFunction, 0, false);
    GCProtectScope protectCtor(ctor);
    ctor->m_construct = [](QBObjectBase*, RValue*, int, RValue*) { return 0; };
    proto->AddObject("constructor", ctor, 0);
    RValue* s0 = ctor->SlotCell(0);
    RValue_Free(s0);
    *s0 = RValue_MakeObject(proto);
    s0->flags = JS_ATTR_METHOD;
    GC_WriteBarrier(ctor, proto);
    ctor->m_constructPrototype = proto;
    JS_AddGlobal("Function", ctor, 0);
}
