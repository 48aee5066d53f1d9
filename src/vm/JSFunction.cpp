// JSFunction.cpp: function objects: calls with self, other and arguments; the Arguments object; getters and
// setters; the default construct and instance-test hooks; calls of function values (Method_Call).
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/Hooks.h"
#include "value/GC.h"
#include "value/Prototypes.h"
#include "value/ScriptRef.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/JSRuntime.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "vm/VM.h"
#include "vm/VMInternal.h"

namespace {

// Turns function values into runs of code, for plain calls, property accessors, construction and
// instance tests. JS_CallWithArgs is the hub: it settles self, then picks script code, a native
// routine, a built-in record or a pointer-array routine; script code goes through RunScript to
// VM_Exec. Method_Call, JS_CallMethod, the accessor calls and JS_ScriptFunction_Construct prepare
// their values and hand over to it, while JSRepeatCall goes round it for simple repeated calls.
// Slot 0 of a function made for a script index holds the prototype that construction gives to new
// objects and that the instance test looks for. JS_FunctionObjectPrototype is read when a function
// is made, so a later change does not reach functions that already exist.
CCode* ScriptCodeOf(QBObjectBase* fn) {
    if (!fn || fn->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    CScript* s = static_cast<CScriptRef*>(fn)->m_script;
    return s ? static_cast<CCode*>(s->m_pCode) : nullptr;
}

// The script asset of script n, null when there is none or it has no code.
CScript* ScriptFor(int n) {
    CScript* s = Script_Get(n);
    return s && s->m_pCode ? s : nullptr;
}

// Runs a script function's code: arguments padded to the function's "length", an Arguments object when the code
// asks for one.
void RunScript(CScriptRef* fn, CCode* code, QBObjectBase* self, QBObjectBase* other, RValue* result, int argc,
               RValue* args) {
    // The count comes from the "length" property, not from code->m_args. JS_NewFunction stores it
    // as a real; a missing property or another kind leaves 0, which means no padding.
    int length = 0;
    RValue len;
    if (JS_GetProperty(fn, &len, "length") == VALUE_REAL) length = static_cast<int>(len.val);
    std::unique_ptr<RValue[]> padded;
    // With length 3 and one argument, the run gets three cells: the argument, undefined,
    // undefined. With as many arguments as length or more, the caller's array is passed on
    // untouched.
    if (length > argc) {
        padded.reset(new RValue[length]);
        for (int i = 0; i < length; ++i) padded[i] = RValue_MakeUndefined();
        for (int i = 0; i < argc; ++i) RValue_CopyInto(&padded[i], &args[i]);
        args = padded.get();
        argc = length;
    }
    QBObjectBase* argumentsObject = nullptr;
    if (code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT) {
        RValue a = RValue_MakeUndefined();
        JS_CreateArgumentsObject(&a, fn, argc, args);
        argumentsObject = a.pObj;
    }
    // Declared after padded, so it is destroyed first: the values are released while the array
    // still exists, also when VM_Exec leaves by an exception. argc equals the array's size
    // whenever padded is set, since both were set to length.
    struct FreePadded {
        RValue* a;
        int n;
        ~FreePadded() {
            if (a)
                for (int i = 0; i < n; ++i) RValue_Free(&a[i]);
        }
    } freePadded{padded.get(), argc};
    VM_Exec(code, self, other, result, nullptr, argc, args, 0, argumentsObject);
}

} // namespace

QBObjectBase* JS_FunctionObjectPrototype = nullptr;

// scriptIndex decides the form: negative makes a function that only carries the native routine,
// zero or more makes a script function that can construct and has a "length" and a prototype
// object. The name pointer is handed over as given, and null is passed for unnamed method values.
CScriptRef* JS_NewFunction(PFUNC_NATIVE native, int scriptIndex, const char* name) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    Object_InitPlain(fn);
    if (JS_FunctionObjectPrototype) {
        fn->m_prototype = JS_FunctionObjectPrototype;
        GC_WriteBarrier(fn, JS_FunctionObjectPrototype);
    }
    fn->m_className = "Function";
    fn->m_native = native;
    fn->m_name = name;
    // JS_Function_HasInstance has three answers; the hook folds 2, no prototype to compare with,
    // into false.
    fn->m_hasInstance = [](QBObjectBase* f, const RValue* v) { return JS_Function_HasInstance(f, v) == 1; };
    if (scriptIndex >= 0) {
        // Both numberings are accepted: VM_FUNC_SCRIPT_BASE + 5 and plain 5 both give script 5.
        // When that script has no code, m_script stays null and "length" becomes 0, but the
        // function object is still made.
        fn->m_script = ScriptFor(scriptIndex >= VM_FUNC_SCRIPT_BASE ? scriptIndex - VM_FUNC_SCRIPT_BASE : scriptIndex);
        fn->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
        fn->m_construct = [](QBObjectBase* f, RValue* result, int argc, RValue* args) {
            return JS_ScriptFunction_Construct(f, result, argc, args);
        };
        CCode* code = fn->m_script ? static_cast<CCode*>(fn->m_script->m_pCode) : nullptr;
        RValue length = RValue_MakeReal(code ? code->m_args : 0);
        // No attribute bits, so "length" is neither writable nor configurable. JSRepeatCall relies
        // on this when it checks the length once and not on each call.
        length.flags = 0;
        // From here on objects are allocated while fn may be held by nothing but this local
        // variable, so it is kept alive until the block ends.
        GCProtectScope protect(fn);
        RValue* cell = fn->GetSlotByName("length");
        RValue_Free(cell);
        *cell = length;
        // Slot 0: the prototype objects made by this function get, with "constructor" pointing back.
        QBObjectBase* proto = JS_NewPlainObject();
        proto->m_className = "FunctionPrototype";
        {
            GCProtectScope protectProto(proto);
            RValue* c = proto->GetSlotByName("constructor");
            RValue_Free(c);
            *c = RValue_MakeObject(fn);
            c->flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
            // The cell was filled directly, so the collector has to be told of the new reference
            // by hand. The same goes for the other barriers after direct stores here.
            GC_WriteBarrier(proto, fn);
        }
        RValue* s0 = fn->SlotCell(0);
        RValue_Free(s0);
        *s0 = RValue_MakeObject(proto);
        s0->flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
        GC_WriteBarrier(fn, proto);
        // The same object as in slot 0, kept a second time: JS_Function_HasInstance falls back on
        // it when slot 0 holds no object.
        fn->m_constructPrototype = proto;
    }
    return fn;
}

// Returns 1 only when fnObj is no function object, with result untouched. A return of 0 does not
// prove that something ran: a function object with no code and no routine also gives 0 and leaves
// result as it was, so a caller that needs undefined must set it beforehand, as Method_Call does.
int JS_CallWithArgs(QBObjectBase* self, QBObjectBase* other, RValue* result, QBObjectBase* fnObj, int argc,
                    RValue* args) {
    if (!fnObj || fnObj->m_kind != OBJECT_KIND_SCRIPTREF) return 1;
    auto* fn = static_cast<CScriptRef*>(fnObj);
    // A bound self wins over the self passed in; other is never replaced.
    if (RValue_Kind(&fn->m_boundSelf) == VALUE_OBJECT && fn->m_boundSelf.pObj) self = fn->m_boundSelf.pObj;
    if (argc < 0) argc = 0;
    // The order is a priority: script code hides a native routine on the same object, which in
    // turn hides a built-in index and the pointer-array form.
    if (CCode* code = ScriptCodeOf(fn)) {
        RunScript(fn, code, self, other, result, argc, args);
    } else if (fn->m_native) {
        GCProtectScope protect(self);
        fn->m_native(result, self, other, argc, args);
    } else if (BuiltinFunction* rec = fn->m_builtin >= 0 ? Function_GetRecord(fn->m_builtin) : nullptr) {
        // a function value made from a built-in's index: its table routine with the arguments as given
        if (rec->routine) {
            GCProtectScope protect(self);
            rec->routine(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
        }
    } else if (fn->m_nativePtrs) {
        GCProtectScope protect(self);
        // This routine form takes an array of pointers. They point at the caller's own cells, so
        // what the routine writes through them shows in args.
        std::vector<RValue*> ptrs(static_cast<size_t>(argc));
        for (int i = 0; i < argc; ++i) ptrs[static_cast<size_t>(i)] = &args[i];
        fn->m_nativePtrs(self, other, result, argc, ptrs.data());
    }
    return 0;
}

// Decides once whether the repeated calls can share one VMRepeatRun. An early return leaves m_run
// null, and Call then takes the general path each time, so an unsuitable function still works,
// only without the shared run.
JSRepeatCall::JSRepeatCall(QBObjectBase* fnObj) : m_fn(fnObj) {
    if (!fnObj || fnObj->m_kind != OBJECT_KIND_SCRIPTREF) return;
    auto* fn = static_cast<CScriptRef*>(fnObj);
    CCode* code = ScriptCodeOf(fn);
    // A shared run has no place for the Arguments object that RunScript would build for each call.
    if (!code || (code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT)) return;
    // RunScript pads the arguments to "length" (fixed when the function is made); within the code's declared count the
    // run's own cells give the same undefined values.
    int length = 0;
    RValue len;
    if (JS_GetProperty(fn, &len, "length") == VALUE_REAL) length = static_cast<int>(len.val);
    if (length > code->m_args) return;
    // The bound self is read here once. Rebinding the function during the life of this object
    // would affect only the calls that go through JS_CallWithArgs.
    if (RValue_Kind(&fn->m_boundSelf) == VALUE_OBJECT) m_boundSelf = fn->m_boundSelf.pObj;
    m_declared = code->m_args;
    m_run = std::make_unique<VMRepeatRun>(code);
}

JSRepeatCall::~JSRepeatCall() = default;

int JSRepeatCall::Call(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* args) {
    // The shared run covers argument counts up to the declared one. With two declared, a call with
    // one argument uses it, and a call with three goes the general way.
    if (!m_run || argc > m_declared) return JS_CallWithArgs(self, other, result, m_fn, argc, args);
    m_run->Call(m_boundSelf ? m_boundSelf : self, other, result, argc, args);
    return 0;
}

// The object serves as both self and other. A value that is no function gives 1 without an error
// being raised, so the caller has to test the return value or accept an unchanged result.
int JS_CallMethod(QBObjectBase* self, RValue* result, const RValue* fnValue, int argc, RValue* args) {
    if (RValue_Kind(fnValue) != VALUE_OBJECT || !fnValue->pObj || fnValue->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return 1;
    return JS_CallWithArgs(self, self, result, fnValue->pObj, argc, args);
}

// Unlike JS_CallMethod, this also takes numbers as function values and reports a bad value as a
// runtime error. Runtime_Error can come back in error-capture mode, which is why each report is
// followed by a return of 1.
int Method_Call(QBObjectBase* self, QBObjectBase* other, RValue* result, const RValue* fnValue, int argc,
                RValue* args) {
    uint32_t k = RValue_Kind(fnValue);
    QBObjectBase* fnObj = nullptr;
    RValue made = RValue_MakeUndefined();
    if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
        int index = k == VALUE_INT32   ? fnValue->v32
                    : k == VALUE_INT64 ? static_cast<int>(fnValue->v64)
                                       : static_cast<int>(VM_TruncI64(fnValue->val));
        // The two number ranges are told apart here: from 0 up to Function_Count() is a built-in,
        // from VM_FUNC_SCRIPT_BASE on is a script, provided it has code. A number that fits both
        // is taken as a built-in.
        bool builtin = index >= 0 && index < Function_Count();
        bool script = index >= VM_FUNC_SCRIPT_BASE && VM_ScriptCode(index - VM_FUNC_SCRIPT_BASE) != nullptr;
        if (!builtin && !script) {
            Runtime_Error("attempting to call invalid function with script index %d", index);
            return 1;
        }
        if (builtin) {
            // A built-in runs with the built-in calling form.
            RValue_Free(result);
            *result = RValue_MakeUndefined();
            BuiltinFunction* rec = Function_GetRecord(index);
            CurrentBuiltinScope current(rec->name);
            rec->routine(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
            return 0;
        }
        // The index keeps its base, which JS_NewFunction subtracts. A new function object, with
        // its prototype object, is made for every call by script number.
        fnObj = JS_NewFunction(nullptr, index, nullptr); // an unbound method value for the script
        made = RValue_MakeObject(fnObj);
    } else if (k == VALUE_OBJECT) {
        fnObj = fnValue->pObj;
    } else {
        Runtime_Error("argument is not a method, unable to call");
        return 1;
    }
    if (!fnObj || fnObj->m_kind != OBJECT_KIND_SCRIPTREF) {
        Runtime_Error("argument is not a method, unable to call");
        return 1;
    }
    // Cleared first because JS_CallWithArgs may leave result alone; the caller then reads
    // undefined and not an old value.
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    return JS_CallWithArgs(self, other, result, fnObj, argc, args);
}

// A negative count is treated as 0. Object_InitPlain is not applied, unlike in
// RValue_CreateStruct, so this object does not get the set-up of an ordinary struct.
QBObjectBase* VM_CreateLocals(int slotCount) {
    QBObjectBase* locals = QBObjectBase_Alloc(slotCount > 0 ? slotCount : 0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    locals->m_className = "Locals";
    return locals;
}

// The cell's flags survive, so a property keeps its attributes when it is given a struct. The old
// content is not released here; that is up to the caller.
void RValue_CreateStruct(RValue* v) {
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(obj);
    uint32_t flags = v->flags;
    v->pObj = obj;
    v->kind = VALUE_OBJECT;
    v->flags = flags;
}

// Gives a bare function object: no script, routine or name is set, and the steps of JS_NewFunction
// are not taken. The caller fills it in. As with RValue_CreateStruct, flags are kept and old
// content is not released.
void RValue_CreateScriptRef(RValue* v) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    uint32_t flags = v->flags;
    v->pObj = fn;
    v->kind = VALUE_OBJECT;
    v->flags = flags;
}

// ---- getters and setters -----------------------------------------------------------------------------------------

namespace {

// Serves two kinds of accessor function. An ordinary function is called with the object as self
// and other; a wrapper from JS_WrapBuiltinRoutine has none of those routines set and is recognised
// by its hidden property.
void CallAccessor(QBObjectBase* self, RValue* result, QBObjectBase* fnObj, int argc, RValue* args, bool setter) {
    GCProtectScope protect(self);
    auto* fn = static_cast<CScriptRef*>(fnObj);
    if (fnObj->m_kind == OBJECT_KIND_SCRIPTREF &&
        (ScriptCodeOf(fn) || fn->m_native || fn->m_nativePtrs || fn->m_builtin >= 0)) {
        JS_CallWithArgs(self, self, result, fn, argc, args);
        return;
    }
    RValue routine;
    if (JS_GetProperty(fnObj, &routine, "[[Call_Cpp_Builtin]]") == VALUE_PTR && routine.ptr) {
        // The routine is stored as an untyped pointer, so only the setter flag tells which
        // signature it has. A flag that did not match the slot the function came from would call
        // it through the wrong type.
        if (setter)
            reinterpret_cast<JS_BuiltinVarSetter>(routine.ptr)(self, 0, argc > 0 ? &args[0] : nullptr);
        else
            reinterpret_cast<JS_BuiltinVarGetter>(routine.ptr)(self, 0, result);
    }
}
} // namespace

// The routine is kept in a property and not in m_native because its signature differs:
// CallAccessor finds it there and casts it. Such a wrapper therefore works through the accessor
// calls, while JS_CallWithArgs would find nothing to run.
CScriptRef* JS_WrapBuiltinRoutine(void* routine, int length) {
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    fn->m_hasInstance = [](QBObjectBase* f, const RValue* v) { return JS_Function_HasInstance(f, v) == 1; };
    GCProtectScope protect(fn);
    RValue* cell = fn->GetSlotByName("[[Call_Cpp_Builtin]]");
    RValue_Free(cell);
    *cell = RValue_MakePtr(routine);
    // Without attribute bits the pointer cannot be replaced or listed by script as an ordinary
    // property.
    cell->flags = 0;
    cell = fn->GetSlotByName("length");
    RValue_Free(cell);
    *cell = RValue_MakeReal(length);
    cell->flags = 0;
    return fn;
}

// Builds the pair that JS_CallGetter and JS_CallSetter read: slot 0 is the getter, slot 1 the
// setter.
QBObjectBase* JS_CreateBuiltinAccessor(JS_BuiltinVarGetter getter, JS_BuiltinVarSetter setter) {
    QBObjectBase* pair = QBObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSORPAIR, false);
    pair->m_className = "AccessorPair";
    GCProtectScope protect(pair);
    const struct {
        void* routine;
        int slot;
    } halves[2] = {{reinterpret_cast<void*>(getter), 0}, {reinterpret_cast<void*>(setter), 1}};
    for (const auto& h : halves) {
        if (!h.routine) continue; // a missing half stays unset
        // The slot number doubles as the wrapper's "length": the getter in slot 0 takes no
        // argument, the setter in slot 1 takes one.
        CScriptRef* wrapper = JS_WrapBuiltinRoutine(h.routine, h.slot);
        RValue* cell = pair->GetOrCreateSlot(h.slot);
        cell->pObj = wrapper;
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
        GC_WriteBarrier(pair, wrapper);
    }
    return pair;
}

// A value that is no accessor leaves result untouched, so callers can tell nothing from it; a pair
// without a getter reads as undefined.
void JS_CallGetter(QBObjectBase* self, RValue* result, const RValue* accessor) {
    if (!JS_IsAccessorValue(accessor)) return;
    RValue* g = accessor->pObj->FindSlot(0);
    if (!g || RValue_Kind(g) == VALUE_UNSET) {
        RValue_Free(result);
        *result = RValue_MakeUndefined();
        return;
    }
    if (!g->pObj) return;
    CallAccessor(self, result, g->pObj, 0, nullptr, false);
}

void JS_CallSetter(QBObjectBase* self, const RValue* value, const RValue* accessor) {
    if (!JS_IsAccessorValue(accessor)) return;
    RValue* s = accessor->pObj->FindSlot(1);
    if (!s || RValue_Kind(s) == VALUE_UNSET || !s->pObj) return; // a getter-only property drops the value
    // The setter gets a cell of its own, so an assignment to its parameter cannot change the
    // caller's const value. scratch takes whatever the setter returns, which is dropped.
    RValue arg = RValue_MakeUndefined();
    RValue_CopyInto(&arg, value);
    RValue scratch = RValue_MakeUndefined();
    // Releases both cells on the normal way out and also when the setter throws.
    struct Release {
        RValue* a;
        RValue* b;
        ~Release() {
            RValue_Free(a);
            RValue_Free(b);
        }
    } release{&arg, &scratch};
    CallAccessor(self, &scratch, s->pObj, 1, &arg, true);
}

// ---- Arguments, construction, instanceof ---------------------------------------------------------------------------

void JS_CreateArgumentsObject(RValue* result, QBObjectBase* fn, int argc, const RValue* args) {
    QBObjectBase* obj = JS_NewPlainObject();
    GCProtectScope protect(obj);
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    // Lookups of own properties go through this hook, as the elements live in a separate store and
    // not in the object's own slots.
    obj->m_getOwnProperty = JS_Arguments_GetOwnProperty;
    obj->m_className = "Arguments";
    RValue* length = obj->GetSlotByName("length");
    *length = RValue_MakeReal(argc);
    length->flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
    int fnLength = 0;
    RValue fl;
    if (fn && JS_GetProperty(fn, &fl, "length") == VALUE_REAL) fnLength = static_cast<int>(fl.val);
    // With a function length of 3 and one argument the store reports 3 slots, though only element
    // 0 is filled.
    int count = fnLength > argc ? fnLength : argc;
    // The element store keeps its elements in its slot map keyed by index; its slot count is the length seen.
    QBObjectBase* store = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    store->m_numSlots = count;
    // Slot 1 is where the store hangs. The barrier follows at once because obj is already known to
    // the collector.
    RValue* s1 = obj->SlotCell(1);
    RValue_Free(s1);
    *s1 = RValue_MakeObject(store);
    s1->flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
    GC_WriteBarrier(obj, store);
    {
        GCProtectScope protectStore(store);
        for (int i = argc - 1; i >= 0; --i) {
            RValue* e = store->GetOrCreateSlot(i);
            RValue_Free(e);
            // The elements are copies: later changes to args do not show in the object, and the
            // object can outlive the padded array RunScript frees.
            RValue_CopyInto(e, &args[i]);
            e->flags = JS_ATTR_ALL;
        }
    }
    if (fn) {
        RValue callee = RValue_MakeObject(fn);
        callee.flags = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
        // Defined through the object's effective define hook and not by a direct slot write, so an
        // overriding hook gets its say.
        JS_EffectiveDefine(obj)(obj, "callee", &callee, false);
    }
    RValue_Free(result);
    *result = RValue_MakeObject(obj);
}

// Always returns 0 and always leaves an object in result: for a value that is no function object
// it is just a plain one, and no code runs.
int JS_ScriptFunction_Construct(QBObjectBase* fnObj, RValue* result, int argc, RValue* args) {
    QBObjectBase* obj = JS_NewPlainObject();
    RValue_Free(result);
    *result = RValue_MakeObject(obj);
    if (!fnObj || fnObj->m_kind != OBJECT_KIND_SCRIPTREF) return 0;
    RValue* s0 = fnObj->FindSlot(0);
    // Without an object in slot 0 the new object ends up with no prototype at all, which replaces
    // whatever JS_NewPlainObject had set.
    obj->m_prototype = (s0 && RValue_Kind(s0) == VALUE_OBJECT) ? s0->pObj : nullptr;
    if (obj->m_prototype) GC_WriteBarrier(obj, obj->m_prototype);
    if (ScriptCodeOf(fnObj)) {
        // The constructor's own return value goes here and is dropped, so the result stays the new
        // object even when the script returns something else.
        RValue discard = RValue_MakeUndefined();
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&discard};
        // Inside the constructor, other is the self of the code that is running now, or null when
        // no script runs.
        QBObjectBase* other = VM_CurrentExec ? VM_CurrentExec->self : nullptr;
        JS_CallWithArgs(obj, other, &discard, fnObj, argc, args);
    }
    return 0;
}

// Returns 1 for an instance, 0 for none and 2 when the function has no prototype object to compare
// with. A value that is no object gives 0 before the function is even looked at.
int JS_Function_HasInstance(QBObjectBase* fn, const RValue* value) {
    if (RValue_Kind(value) != VALUE_OBJECT || !value->pObj) return 0;
    RValue* s0 = fn ? fn->FindSlot(0) : nullptr;
    QBObjectBase* proto = s0 && RValue_Kind(s0) == VALUE_OBJECT ? s0->pObj : nullptr;
    // A method value of a script keeps the prototype of what it constructs as its construction prototype.
    if (!proto && fn && fn->m_kind == OBJECT_KIND_SCRIPTREF) proto = static_cast<CScriptRef*>(fn)->m_constructPrototype;
    if (!proto) return 2;
    // The walk starts at the value's prototype, not at the value, so a prototype object is no
    // instance of its own function. For a chain A, then B, both the function with prototype A and
    // the one with B answer 1.
    for (QBObjectBase* p = value->pObj->m_prototype; p; p = p->m_prototype)
        if (p == proto) return 1;
    return 0;
}
