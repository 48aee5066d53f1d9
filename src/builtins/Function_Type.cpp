// Function_Type.cpp: the type tests, typeof and instanceof, the conversions (real, bool, string, int64, ptr),
// methods (method, method_get_index, method_get_self), weak references and the inert qbAsm, of the maths family.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "builtins/MathFamily.h"
#include "value/DisplayText.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/WeakRef.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "vm/VMInternal.h"
#include "vm/VMWorld.h"
#include "world/Instance.h"
#include "script/StdLib.h"

// ---- single-kind tests (the whole kind word, so a kind carrying high bits fails them) ---------------------------

static void Type_Is(RValue& result, int argc, RValue* args, uint32_t kind) {
    // Reads the raw kind field rather than RValue_Kind, so only an exact match with kind counts.
    result = RValue_MakeReal(Arg_Value(args, argc, 0)->kind == kind ? 1.0 : 0.0);
}

// Each test is a thin wrapper that passes its own kind constant to Type_Is.
void F_IsBool(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_BOOL); }
void F_IsReal(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_REAL); }
void F_IsString(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_STRING); }
void F_IsArray(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_ARRAY); }
void F_IsPtr(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_PTR); }
void F_IsVec3(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_VEC3); }
void F_IsVec4(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_VEC4); }
void F_IsUndefined(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_UNDEFINED); }
void F_IsInt32(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_INT32); }
void F_IsInt64(RValue& r, CInstance*, CInstance*, int argc, RValue* a) { Type_Is(r, argc, a, VALUE_INT64); }

static bool Type_IsNumberKind(uint32_t k) {
    // Booleans count as numbers here, together with reals and both integer widths.
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

void F_IsNumeric(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Uses RValue_Kind where Type_Is compares the raw field, so the numeric test goes through the
    // library's kind reading.
    result = RValue_MakeReal(Type_IsNumberKind(RValue_Kind(Arg_Value(args, argc, 0))) ? 1.0 : 0.0);
}

void F_IsStruct(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* v = Arg_Value(args, argc, 0);
    // True only for a non-null object whose kind is a struct. Instances, functions, weak
    // references and arrays all answer 0.
    const bool plain = v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_STRUCT;
    result = RValue_MakeReal(plain ? 1.0 : 0.0);
}

void F_IsMethod(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* v = Arg_Value(args, argc, 0);
    result = RValue_MakeReal(RValue_Kind(v) == VALUE_OBJECT && JS_IsCallable(v) ? 1.0 : 0.0);
}

void F_IsMatrix(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* v = Arg_Value(args, argc, 0);
    // A 4x4 vector kind is accepted as it stands. An array must have exactly 16 elements, each a
    // real, int32 or int64; a bool element fails even though is_numeric accepts bools.
    bool matrix = RValue_Kind(v) == VALUE_VEC44;
    if (RValue_Kind(v) == VALUE_ARRAY && v->pArray && v->pArray->m_length == 16) {
        matrix = true;
        // The loop stops at the first bad element. An array with 15 elements never enters it and
        // answers 0.
        for (int32_t i = 0; i < 16 && matrix; ++i) {
            const uint32_t k = RValue_Kind(&v->pArray->m_elements[i]);
            matrix = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64;
        }
    }
    result = RValue_MakeReal(matrix ? 1.0 : 0.0);
}

// Reads the argument as a number only trying: a value that is not a number reads as 0 and reports nothing.
static double Type_TryReal(int argc, RValue* args) {
    // Both error globals are saved so this probe leaves them as it found them. Capture mode makes
    // a failing getter record g_ErrorRaised rather than reporting.
    const bool savedMode = g_ErrorCaptureMode, savedRaised = g_ErrorRaised;
    g_ErrorCaptureMode = true;
    double d = 0.0;
    try {
        d = Arg_GetReal(args, argc, 0);
    } catch (...) {
        // If the getter throws anyway, the globals are restored before the exception travels on.
        g_ErrorCaptureMode = savedMode;
        g_ErrorRaised = savedRaised;
        throw;
    }
    // A captured failure reads as 0, so is_nan and is_infinity of a string answer 0.
    if (g_ErrorRaised) d = 0.0;
    g_ErrorCaptureMode = savedMode;
    g_ErrorRaised = savedRaised;
    return d;
}

void F_IsNan(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(std::isnan(Type_TryReal(argc, args)) ? 1.0 : 0.0);
}

void F_IsInfinity(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(std::isinf(Type_TryReal(argc, args)) ? 1.0 : 0.0);
}

// ---- names of kinds and classes ---------------------------------------------------------------------------------

void F_Typeof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // RValue_KindName supplies the text; whatever the value holds, the answer is a string.
    RValue_SetString(&result, RValue_KindName(Arg_Value(args, argc, 0)));
}

void F_Instanceof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Exactly one argument is accepted; the message reads the same whether zero or several were
    // given.
    if (argc != 1) {
        Runtime_Error("too many arguments to instanceof");
        return;
    }
    const RValue* v = &args[0];
    // A non-object or null object returns without touching the result.
    if (RValue_Kind(v) != VALUE_OBJECT || !v->pObj) return; // undefined
    QBObjectBase* obj = v->pObj;
    switch (obj->m_kind) {
    case OBJECT_KIND_INSTANCE: RValue_SetString(&result, "instance"); return;
    case OBJECT_KIND_ACCESSORPAIR: RValue_SetString(&result, "accessor"); return;
    case OBJECT_KIND_SCRIPTREF: RValue_SetString(&result, "function"); return;
    case OBJECT_KIND_WEAKREF: RValue_SetString(&result, "weakref"); return;
    case OBJECT_KIND_STRUCT: break;
    default: return; // property accessors, arrays, containers: undefined
    }
    // A struct with no class name is either the global object or reported as "<unknown>".
    const char* name = obj->m_className;
    if (!name) {
        RValue_SetString(&result, obj == g_GlobalObject ? "global" : "<unknown>");
        return;
    }
    // The script prefix is removed first and the anonymous-struct marker checked afterwards, so a
    // name like "___struct___" plus any suffix reads as "struct".
    if (std::strncmp(name, SCRIPT_PREFIX, SCRIPT_PREFIX_LENGTH) == 0) name += SCRIPT_PREFIX_LENGTH;
    if (std::strncmp(name, "___struct___", 12) == 0) name = "struct";
    RValue_SetString(&result, name);
}

// ---- conversions ------------------------------------------------------------------------------------------------

void F_Real(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* v = Arg_Value(args, argc, 0);
    // A real is passed through as it is; any other kind goes through RValue_ToReal.
    result = RValue_MakeReal(v->kind == VALUE_REAL ? v->val : RValue_ToReal(v));
}

void F_Bool(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(RValue_ToBool(Arg_Value(args, argc, 0)));
}

void F_String(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The builder starts at 256 characters. The string is created from its used length rather than
    // by scanning for a terminator.
    TextBuilder b(256);
    RValue_ToString(&b, Arg_Value(args, argc, 0));
    RValue_Free(&result);
    RValue_CreateStringLen(&result, b.Text(), b.used);
}

void F_Int64(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeInt64(RValue_ToInt64(Arg_Value(args, argc, 0)));
}

void F_Ptr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakePtr(reinterpret_cast<void*>(RValue_ToPtr(Arg_Value(args, argc, 0))));
}

void F_QbAsm(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    (void)Arg_GetString(args, argc, 0); // read for its argument check; nothing else happens
}

// ---- methods ----------------------------------------------------------------------------------------------------

// A numeric method context: -1 self, -2 other, else the first instance the selector or id names.
static QBObjectBase* Method_ResolveContext(int32_t selector, CInstance* self, CInstance* other) {
    // Continuing the cases named above, a selector at or above FUNCTION_INDEX_SCRIPT goes to
    // findInstance when that hook is set. Otherwise, or when it is absent, firstInstance is tried,
    // and null comes back if neither hook exists.
    if (selector == -1) return reinterpret_cast<QBObjectBase*>(self);
    if (selector == -2) return reinterpret_cast<QBObjectBase*>(other);
    if (selector >= FUNCTION_INDEX_SCRIPT && VM_World.findInstance) return VM_World.findInstance(selector);
    return VM_World.firstInstance ? VM_World.firstInstance(selector) : nullptr;
}

// The prototype every method has: a plain, extensible object without a prototype, class "[[Method]]".
static QBObjectBase* s_MethodPrototype = nullptr;
// One construction prototype per script without code, made on first use and named after the script.
static std::unordered_map<CScript*, QBObjectBase*> s_ScriptPrototypes;

static QBObjectBase* Method_Prototype() {
    if (!s_MethodPrototype) {
        // Made on the first call and rooted, so every later method shares this same object.
        s_MethodPrototype = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        s_MethodPrototype->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        s_MethodPrototype->m_prototype = nullptr;
        s_MethodPrototype->m_className = "[[Method]]";
        GC_AddRoot(s_MethodPrototype); // lives as long as the program
    }
    return s_MethodPrototype;
}

static QBObjectBase* Method_ScriptPrototype(CScript* script) {
    // A script with code: its code's static variables are the prototype, so a struct it constructs reads them.
    if (script->m_pCode) {
        // Each call sets the extensible flag and class name again on the statics object before
        // returning it.
        QBObjectBase* statics = VM_StaticsObject(script->m_pCode, true);
        statics->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        statics->m_className = script->m_pName;
        return statics;
    }
    // operator[] inserts a null entry the first time a script is seen. proto is a reference into
    // the map, so assigning it fills that entry in place.
    QBObjectBase*& proto = s_ScriptPrototypes[script];
    if (!proto) {
        proto = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        proto->m_className = script->m_pName;
        GC_AddRoot(proto);
    }
    return proto;
}

// A built-in's function value: a function object around the table's routine for the index, taking the registered
// argument count as its length. A built-in takes no self: no context is applied. Nothing when the index names none.
static void Method_ForBuiltin(RValue& result, int32_t builtin) {
    const BuiltinFunction* rec = Function_GetRecord(builtin);
    // An index with no record leaves the result untouched.
    if (!rec) return;
    // A new function object is made on every call, with the built-in index and the registered name
    // copied in.
    CScriptRef* fn = JS_CreateFunctionObject(nullptr, rec->argCount, false);
    fn->m_builtin = builtin;
    fn->m_name = rec->name;
    RValue_Free(&result);
    result = RValue_MakeObject(fn);
    result.flags = 1;
}

void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const RValue* context = Arg_Value(args, argc, 0);
    const RValue* function = Arg_Value(args, argc, 1);

    QBObjectBase* bound = nullptr;
    // An object context is bound directly and undefined leaves the method unbound. Any other value
    // becomes an id, where -16 also leaves it unbound and an id no instance answers raises an
    // error.
    const uint32_t ck = RValue_Kind(context);
    if (ck == VALUE_OBJECT && context->pObj) {
        bound = context->pObj;
    } else if (ck != VALUE_UNDEFINED) {
        const int32_t id = RValue_ToInt32(context);
        if (id != -16) {
            bound = Method_ResolveContext(id, self, other);
            if (!bound) {
                Runtime_Error("Unable to find instance for id %d", id);
                return;
            }
        }
    }

    CScript* script = nullptr;
    if (RValue_Kind(function) == VALUE_OBJECT) {
        // An object that is not a function reference returns with the result untouched. A
        // built-in's function value is rebuilt fresh rather than shared.
        if (!function->pObj || function->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return;
        const CScriptRef* given = static_cast<CScriptRef*>(function->pObj);
        script = given->m_script;
        // A built-in's function value (a built-in read as a value, or made by method from its index).
        if (!script && given->m_builtin >= 0) {
            Method_ForBuiltin(result, given->m_builtin);
            return;
        }
    } else {
        // -1 gives nothing. The low 24 bits are taken as a built-in index: with n = 5 and more
        // than five built-ins, built-in 5 is used.
        const int32_t n = RValue_ToInt32(function);
        if (n == -1) return;
        const int32_t builtin = n & 0xFFFFFF;
        if (builtin < Function_Count()) {
            Method_ForBuiltin(result, builtin);
            return;
        }
        // When the value is not a built-in and has the 0x1000000 bit set, nothing is returned.
        // Values below FUNCTION_INDEX_SCRIPT are looked up by code index, others at position n -
        // FUNCTION_INDEX_SCRIPT in the script table.
        if (n & 0x1000000) return;
        script = n < FUNCTION_INDEX_SCRIPT ? Script_FindByCodeIndex(n) : Script_Get(n - FUNCTION_INDEX_SCRIPT);
    }
    if (!script) return;

    // Every call builds a new function object, so two method calls on the same script give two
    // distinct values.
    auto* fn = new CScriptRef(0, VALUE_UNSET);
    fn->m_className = "method";
    fn->m_prototype = Method_Prototype();
    // Each reference stored into fn is followed by its write barrier, so the collector learns of
    // the prototype, the construction prototype and the bound self.
    GC_WriteBarrier(fn, fn->m_prototype);
    fn->m_name = script->m_pName;
    fn->m_constructPrototype = Method_ScriptPrototype(script);
    GC_WriteBarrier(fn, fn->m_constructPrototype);
    // The top bit of the script's code index marks it as a constructor.
    if (static_cast<uint32_t>(script->m_codeIndex) & 0x80000000u) fn->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    // instanceof: a struct whose prototype chain holds the construction prototype.
    fn->m_hasInstance = [](QBObjectBase* f, const RValue* v) { return JS_Function_HasInstance(f, v) == 1; };
    fn->m_script = script;
    // A built-in never gets here, so a context given with a built-in is dropped.
    if (bound) {
        fn->m_boundSelf = RValue_MakeObject(bound);
        GC_WriteBarrier(fn, bound);
    }
    RValue_Free(&result);
    result = RValue_MakeObject(fn);
}

// A value that is not callable leaves the result untouched; a callable that matches nothing
// answers -1.
void F_MethodGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* v = Arg_Value(args, argc, 0);
    if (!JS_IsCallable(v)) return;
    auto* fn = static_cast<CScriptRef*>(v->pObj);
    double index = -1;
    if (fn->m_builtin >= 0) {
        // the last table entry with the same routine (a routine registered under several names gives the last)
        const BuiltinFunction* own = Function_GetRecord(fn->m_builtin);
        for (int i = Function_Count() - 1; own && i >= 0; --i) {
            const BuiltinFunction* rec = Function_GetRecord(i);
            if (rec && rec->routine == own->routine) {
                index = i;
                break;
            }
        }
    } else if (fn->m_script) {
        // The search runs from the end of the script table, so a script at position 3 answers
        // FUNCTION_INDEX_SCRIPT + 3.
        for (int i = Script_Count() - 1; i >= 0; --i) {
            if (Script_Get(i) == fn->m_script) {
                index = FUNCTION_INDEX_SCRIPT + i;
                break;
            }
        }
    }
    result = RValue_MakeReal(index);
}

void F_MethodGetSelf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* v = Arg_Value(args, argc, 0);
    if (!JS_IsCallable(v)) return;
    auto* fn = static_cast<CScriptRef*>(v->pObj);
    // An unbound method leaves the result untouched.
    if (RValue_Kind(&fn->m_boundSelf) != VALUE_OBJECT || !fn->m_boundSelf.pObj) return;
    QBObjectBase* obj = fn->m_boundSelf.pObj;
    // A bound instance is reported by its numeric id; any other bound object is returned as a copy
    // of the reference.
    if (obj->m_kind == OBJECT_KIND_INSTANCE) {
        result = RValue_MakeReal(static_cast<CInstance*>(obj)->id);
        return;
    }
    RValue_Free(&result);
    RValue_CopyInto(&result, &fn->m_boundSelf);
}

// ---- weak references --------------------------------------------------------------------------------------------

void F_WeakRefCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Only a single non-null object is accepted; every other call raises an error and leaves the
    // result as given.
    if (argc != 1) {
        Runtime_Error("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj) {
        Runtime_Error("invalid argument passed to weak_ref_create");
        return;
    }
    auto* ref = new CWeakRef();
    ref->SetTarget(args[0].pObj);
    RValue_Free(&result);
    result = RValue_MakeObject(ref);
}

static bool Type_IsWeakRef(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_WEAKREF;
}

void F_WeakRefAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) {
        Runtime_Error("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // A value that is not a weak reference leaves the result untouched; a weak reference answers a
    // bool.
    if (!Type_IsWeakRef(&args[0])) return; // undefined
    result = RValue_MakeBool(static_cast<CWeakRef*>(args[0].pObj)->Target() != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || argc > 3) {
        Runtime_Error("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
        Runtime_Error("first argument to weak_ref_any_alive is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a || !a->m_elements) {
        Runtime_Error("array passed to weak_ref_any_alive is invalid");
        return;
    }
    // Start defaults to 0 and count to the array length.
    int64_t start = argc > 1 ? Arg_GetInt32(args, argc, 1) : 0;
    int64_t count = argc > 2 ? Arg_GetInt32(args, argc, 2) : a->m_length;
    // A negative start shortens the count by the same amount: start -2 with count 5 becomes start
    // 0 with count 3.
    if (start < 0) {
        count += start;
        start = 0;
    }
    // A start past the end, or a count below 1 after clamping, returns without setting the result.
    // For example, length 4, start 1 and count 10 clamps to count 3.
    if (start >= a->m_length) return;
    if (count > a->m_length - start) count = a->m_length - start;
    if (count < 1) return;
    // The answer begins false and turns true on the first live target. Any element that is not a
    // weak reference turns the whole answer undefined, even when a live one was found.
    result = RValue_MakeBool(false);
    bool mixed = false;
    for (int64_t i = start; i < start + count; ++i) {
        const RValue* e = &a->m_elements[i];
        if (!Type_IsWeakRef(e)) {
            mixed = true; // any other value makes the whole answer undefined
            continue;
        }
        if (static_cast<CWeakRef*>(e->pObj)->Target()) result = RValue_MakeBool(true);
    }
    if (mixed) result = RValue_MakeUndefined();
}
