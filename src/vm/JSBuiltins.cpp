// JSBuiltins.cpp: the built-ins compiled scripts call for typeof, new, delete, instanceof, throw and try blocks,
// for-in loops, literals, self/other/global/null, script references and static variables; the game's
// unhandled-exception handler; start-up of the object runtime.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "value/ArgGetters.h"
#include "value/CellEpoch.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "vm/VM.h"
#include "vm/VMInternal.h"
#include "vm/VMWorld.h"

void F_DebugGetCallstack(RValue& result, CInstance*, CInstance*, int argc, RValue* args);

#define JS_BUILTIN(name) static void name(RValue& result, CInstance* selfI, CInstance* otherI, int argc, RValue* args)

namespace {

// A plain reinterpret_cast with no kind check: instance pointers are used directly as object
// pointers.
inline QBObjectBase* Obj(CInstance* i) { return reinterpret_cast<QBObjectBase*>(i); }

RValue s_UnhandledHandler = RValue_MakeUndefined();
constexpr int kStaticsMarker = 99999; // marks statics objects and prototypes whose statics are set up

int32_t ArgInt(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(v->v64);
    case VALUE_REAL:
    case VALUE_BOOL: return v->val == v->val ? static_cast<int32_t>(VM_TruncI64(v->val)) : 0;
    default: return 0;
    }
}

// Bool counts as numeric here, matching ArgInt, though F_Typeof reports it as "boolean".
bool IsNumericKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL; }

void SetResult(RValue& result, RValue v) {
    RValue_Free(&result);
    result = v;
}

// ---- output and failure ----

JS_BUILTIN(F_Print) {
    const char* text = Arg_GetString(args, argc, 0);
    DebugConsole->Output("%s", text ? text : "");
}
JS_BUILTIN(F_Fail) {
    const char* text = Arg_GetString(args, argc, 0);
    Runtime_Error("%s", text ? text : "");
}

JS_BUILTIN(F_Typeof) {
    const char* t = "[[unknown]]";
    const RValue* v = argc > 0 ? &args[0] : nullptr;
    switch (v ? RValue_Kind(v) : VALUE_UNDEFINED) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: t = "number"; break;
    case VALUE_STRING: t = "string"; break;
    case VALUE_UNDEFINED:
    case VALUE_UNSET: t = "undefined"; break;
    case VALUE_OBJECT: t = v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF ? "function" : "object"; break;
    case VALUE_NULL: t = "object"; break;
    case VALUE_BOOL: t = "boolean"; break;
    default: break;
    }
    RValue_Free(&result);
    RValue_CreateString(&result, t);
}

JS_BUILTIN(F_New) {
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_OBJECT) {
        if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_UNSET)
            JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        JS_ThrowTypeError("Trying to construct something which isn't an object");
    }
    QBObjectBase* fn = args[0].pObj;
    if (!fn || fn->m_kind != OBJECT_KIND_SCRIPTREF)
        JS_ThrowTypeError("Trying to construct something that isn't a function");
    auto* ref = static_cast<CScriptRef*>(fn);
    if (!ref->m_construct) JS_ThrowTypeError("Trying to construct something that does not have a constructor");
    GCProtectScope protect(fn);
    ref->m_construct(fn, &result, argc - 1, args + 1);
}

JS_BUILTIN(F_Delete) {
    if (argc < 1) return;
    RValue_Free(&args[0]);
    args[0].flags = 0;
    SetResult(result, RValue_MakeUndefined());
}

// ---- try blocks and throw ----

VMFrame* CurrentFrame() {
    VMExec* run = VM_CurrentExec;
    if (!run || !run->frame) return nullptr;
    if (run->frame->marker != VM_FRAME_MARKER) {
        std::fprintf(stderr, "VM: corrupt call frame in a try block\n");
        std::abort();
    }
    return run->frame;
}

// The most try blocks one call may have open: code that sets up blocks without ever leaving them (a catch that
// lands before its own hook) would otherwise pile records up until memory runs out.
constexpr int kMaxOpenTryBlocks = 4096;

// True when `pc` is where a try block's catch or finally code may start in the running code: -1 (none), the start of
// one of its instructions, or its end (the run ends there).
bool TryOffsetValid(const VMExec* run, int32_t pc) {
    if (pc == -1) return true;
    if (pc < 0 || (pc & 3) != 0 || static_cast<uint32_t>(pc) > run->length) return false;
    return static_cast<uint32_t>(pc) == run->length ||
           (run->code && run->code->m_pVM && run->code->m_pVM->m_pPcToIndex &&
            run->code->m_pVM->m_pPcToIndex[pc >> 2] >= 0);
}

JS_BUILTIN(F_TryHook) {
    VMFrame* f = CurrentFrame();
    if (!f || argc < 2) return;
    VMExec* run = VM_CurrentExec;
    const int32_t catchPc = ArgInt(&args[0]), finallyPc = ArgInt(&args[1]);
    for (const int32_t pc : {catchPc, finallyPc}) {
        if (!TryOffsetValid(run, pc)) {
            Runtime_Error("@@try_hook@@ :: %s offset %d is not an instruction of %s",
                          pc == catchPc ? "catch" : "finally", pc, VM_RunName(run) ? VM_RunName(run) : "<unknown>");
            return;
        }
    }
    int open = 0;
    for (auto* r = static_cast<JS_TryRecord*>(f->tryRecord); r; r = r->previous) ++open;
    if (open >= kMaxOpenTryBlocks) {
        // The call's own blocks must not take the error: it goes to the callers.
        VM_FreeTryRecords(f);
        Runtime_Error("@@try_hook@@ :: more than %d try blocks open in %s", kMaxOpenTryBlocks,
                      VM_RunName(run) ? VM_RunName(run) : "<unknown>");
        return;
    }
    uint8_t* top = run->stackBase + run->stackSize;
    auto* rec = new JS_TryRecord;
    rec->previous = static_cast<JS_TryRecord*>(f->tryRecord);
    rec->self = Obj(selfI);
    rec->other = Obj(otherI);
    // Heights are kept from the top of the block, which keeps its distance when the block grows.
    rec->stackPosition = static_cast<int32_t>(top - (reinterpret_cast<uint8_t*>(args) + 32));
    rec->argCount = static_cast<int32_t>(run->argCount);
    // A run without arguments has no argument area: kept as "none" rather than as a distance to nothing.
    rec->argsPosition = run->args ? static_cast<int32_t>(top - reinterpret_cast<uint8_t*>(run->args)) : INT32_MIN;
    rec->catchPc = catchPc;
    rec->finallyPc = finallyPc;
    f->tryRecord = rec;
}

JS_BUILTIN(F_TryUnhook) {
    VMFrame* f = CurrentFrame();
    if (!f || !f->tryRecord) return;
    auto* rec = static_cast<JS_TryRecord*>(f->tryRecord);
    VM_CurrentExec->self = rec->self;
    VM_CurrentExec->other = rec->other;
    f->tryRecord = rec->previous;
    delete rec;
}

JS_BUILTIN(F_Throw) {
    RValue v = argc > 0 ? args[0] : RValue_MakeUndefined();
    JS_ThrowValue(&v);
}

// Clears the pending flag, so the F_FinishFinally that follows a handled catch does not rethrow.
JS_BUILTIN(F_FinishCatch) { JS_ExceptionPending = false; }

JS_BUILTIN(F_FinishFinally) {
    if (!JS_ExceptionPending) return;
    RValue v = RValue_MakeUndefined();
    RValue_CopyInto(&v, &JS_CurrentException);
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&v};
    JS_ThrowValue(&v);
}

// ---- the unhandled-exception handler ----

JS_BUILTIN(F_ExceptionUnhandledHandler) {
    RValue handler = RValue_MakeUndefined();
    const RValue* a = argc > 0 ? &args[0] : &handler;
    uint32_t k = RValue_Kind(a);
    if (IsNumericKind(k)) {
        int32_t index = ArgInt(a);
        bool ok = index >= 0 && (index < Function_Count() ||
                                 (index >= VM_FUNC_SCRIPT_BASE && VM_ScriptCode(index - VM_FUNC_SCRIPT_BASE)));
        if (!ok) {
            Runtime_Error("attempting to call invalid function with script index %d", index);
            return;
        }
        if (index >= VM_FUNC_SCRIPT_BASE)
            handler = RValue_MakeObject(JS_NewFunction(nullptr, index, nullptr));
        else
            handler = RValue_MakeInt32(index);
    } else if (k != VALUE_UNDEFINED) {
        if (!JS_IsCallable(a)) {
            Runtime_Error("argument needs to be callable");
            return;
        }
        RValue_CopyInto(&handler, a);
    }
    if (RValue_Kind(&s_UnhandledHandler) == VALUE_OBJECT && s_UnhandledHandler.pObj)
        GCObjectContainer_Remove(s_UnhandledHandler.pObj);
    if (RValue_Kind(&handler) == VALUE_OBJECT && handler.pObj) GC_AddRoot(handler.pObj);
    RValue_Free(&result);
    result = s_UnhandledHandler; // the previous handler goes to the caller
    s_UnhandledHandler = handler;
}

} // namespace

bool JS_CallUnhandledHandler(const QBQVLException& e, int* exitCode) {
    uint32_t k = RValue_Kind(&s_UnhandledHandler);
    if (k != VALUE_OBJECT && k != VALUE_INT32) return false;
    if (k == VALUE_OBJECT && (!s_UnhandledHandler.pObj || s_UnhandledHandler.pObj->m_kind != OBJECT_KIND_SCRIPTREF))
        return false;
    RValue caught = RValue_MakeUndefined();
    const ErrorReport& r = RuntimeError_LastReport();
    if (RValue_Kind(&e.Value()) == VALUE_STRING && r.message == e.Text()) {
        std::vector<const char*> entries;
        for (const std::string& s : r.stacktrace) entries.push_back(s.c_str());
        VM_CreateException(&caught, nullptr, nullptr, r.message.c_str(), r.longMessage.c_str(), r.script.c_str(),
                           r.line, entries.data(), static_cast<int>(entries.size()));
    } else {
        RValue_CopyInto(&caught, &e.Value());
    }
    RValue result = RValue_MakeReal(1);
    QBObjectBase* global = Script_GlobalInstance();
    RValue handler = s_UnhandledHandler;
    try {
        if (k == VALUE_INT32) {
            // A built-in handler by index: called directly with the result preset to 1.
            BuiltinFunction* rec = Function_GetRecord(handler.v32);
            if (!rec || !rec->routine) throw QBQVLException(RValue_MakeUndefined());
            rec->routine(result, reinterpret_cast<CInstance*>(global), reinterpret_cast<CInstance*>(global), 1,
                         &caught);
        } else {
            JS_CallWithArgs(global, global, &result, handler.pObj, 1, &caught);
        }
    } catch (const QBQVLException&) {
        // The handler itself failed and caught nothing: the original error is reported as if no handler were set.
        RValue_Free(&result);
        RValue_Free(&caught);
        return false;
    }
    *exitCode = ArgInt(&result);
    RValue_Free(&result);
    RValue_Free(&caught);
    return true;
}

namespace {

// ---- functions, objects and literals ----

JS_BUILTIN(F_ScriptRef) {
    if (argc < 1) return;
    int32_t index = ArgInt(&args[0]);
    int n = index >= VM_FUNC_SCRIPT_BASE ? index - VM_FUNC_SCRIPT_BASE : index;
    CCode* code = VM_ScriptCode(n);
    if (!code) return;
    CScriptRef* fn = JS_NewFunction(nullptr, VM_FUNC_SCRIPT_BASE + n, code->m_pName);
    SetResult(result, RValue_MakeObject(fn));
}

JS_BUILTIN(F_InstanceOf) {
    if (argc < 2) return;
    const RValue* ctor = &args[0];
    const RValue* value = &args[1];
    if (RValue_Kind(value) == VALUE_UNSET) JS_ThrowReferenceError("lhs of instanceof does not exist");
    if (RValue_Kind(ctor) == VALUE_UNSET) JS_ThrowReferenceError("rhs of instanceof does not exist");
    SetResult(result, RValue_MakeBool(false));
    if (RValue_Kind(ctor) != VALUE_OBJECT)
        JS_ThrowTypeError("Trying to look for instances of something which isn't an object");
    QBObjectBase* fn = ctor->pObj;
    if (!fn) return;
    if (fn->m_kind != OBJECT_KIND_SCRIPTREF)
        JS_ThrowTypeError("Trying to find instances of something which isn't a function (2)");
    if (!static_cast<CScriptRef*>(fn)->m_hasInstance)
        JS_ThrowTypeError("Trying to find instances of something which isn't a function (1)");
    int r = JS_Function_HasInstance(fn, value);
    if (r == 2) JS_ThrowTypeError("Left-hand side of instanceof is not an object");
    result = RValue_MakeBool(r == 1);
}

JS_BUILTIN(F_This) { SetResult(result, RValue_MakeObject(Obj(selfI))); }
JS_BUILTIN(F_Null) { SetResult(result, RValue_MakeNull()); }
JS_BUILTIN(F_NullObject) { SetResult(result, RValue_MakeObject(nullptr)); }
JS_BUILTIN(F_Other) { SetResult(result, RValue_MakeObject(Obj(otherI))); }
JS_BUILTIN(F_Global) { SetResult(result, RValue_MakeObject(Script_GlobalInstance())); }
JS_BUILTIN(F_GlobalScope) { SetResult(result, RValue_MakeObject(Script_GlobalInstance())); }
JS_BUILTIN(F_GetInstance) {
    int32_t sel = argc > 0 ? ArgInt(&args[0]) : -4;
    SetResult(result, RValue_MakeObject(Selector_GetFirstInstance(Obj(selfI), Obj(otherI), sel)));
}

JS_BUILTIN(F_NewQVLArray) {
    RValue_Free(&result);
    RValue_CreateArray(&result, argc);
    int64_t savedOwner = g_CurrentArrayOwner;
    g_CurrentArrayOwner = 0;
    {
        GCProtectScope protect(Obj(selfI));
        for (int i = argc - 1; i >= 0; --i) RefArray_SetElement(&result, &args[i], Obj(selfI), i);
    }
    g_CurrentArrayOwner = savedOwner;
}

JS_BUILTIN(F_NewArray) {
    // An "Array" object holding the arguments as its elements 0 up (attributes 7).
    JS_CreateArray(&result, argc > 8 ? argc : 8);
    if (RValue_Kind(&result) != VALUE_OBJECT || !result.pObj) return;
    QBObjectBase* store = JS_ArrayElementStore(result.pObj);
    if (!store) return;
    GCProtectScope protect(result.pObj);
    for (int i = 0; i < argc; ++i) {
        if (!JS_ArrayStore(store, static_cast<uint64_t>(i), &args[i])) return;
        if (store->m_slots && i < store->m_numSlots) store->m_slots[i].flags = JS_ATTR_ALL;
    }
}

// The slot id of a struct literal's member name (a string value). The names are the game's string constants, one
// record each, passed again at every construction: the id found for a record is kept (direct-mapped on its address)
// with a copy of the record's text and the variable registry's generation it was found at, and used again while the
// record at that address holds the same text and no name has come to stand for another id since (a record freed and
// its address reused for another text, or a game restarted with other ids, looks the name up again). The copy answers
// without going to the registry for the id's name: a short compare of bytes at hand.
int MemberNameId(const RValue* name) {
    constexpr int32_t kKeptText = 24; // names longer than this are looked up each time
    struct Kept {
        const RefString* record;
        uint32_t generation;
        int32_t length; // -1: nothing kept
        int32_t id;
        char text[kKeptText];
    };
    static Kept kept[64] = {};
    const RefString* const record = name->pRefString;
    const char* const text = RValue_StringText(name);
    Kept& k = kept[(reinterpret_cast<uintptr_t>(record) >> 4) & 63];
    const uint32_t generation = Code_Variable_MapGeneration();
    if (k.record == record && record && k.generation == generation && k.length == record->length) {
        int32_t n = 0; // a few bytes: compared here rather than through a call
        while (n < k.length && k.text[n] == text[n]) ++n;
        if (n == k.length) return k.id;
    }
    const int id = Code_Variable_GetSlotId(text);
    const int32_t length = record ? record->length : 0;
    if (record && length >= 0 && length <= kKeptText) {
        k.record = record;
        k.generation = Code_Variable_MapGeneration(); // after the lookup, which may have registered the name
        k.length = length;
        k.id = id;
        std::memcpy(k.text, text, static_cast<size_t>(length));
    } else {
        k.record = nullptr;
    }
    return id;
}

JS_BUILTIN(F_NewObject) {
    QBObjectBase* obj = JS_NewPlainObject();
    SetResult(result, RValue_MakeObject(obj));
    GCProtectScope protect(obj);
    for (int i = 0; i + 1 < argc; i += 2) { // an odd last argument has no value and is ignored
        if (RValue_Kind(&args[i]) != VALUE_STRING || !RValue_StringText(&args[i])) continue;
        // A new plain object has no slot array: its cells are the slot map's.
        RValue* cell = obj->GetOrCreateSlot(MemberNameId(&args[i]));
        if (!cell) continue;
        if (RValue_Kind(cell) != VALUE_UNSET) RValue_Free(cell); // the same name given twice: the last value stands
        RValue_CopyInto(cell, &args[i + 1]);
        cell->flags = JS_ATTR_ALL;
    }
}

// The constructor value of a struct construction: a function value, or a script index turned into a method value
// (as `method` makes it: the script's construction prototype, the constructor mark from its code index) cached on
// the global object under the script's name.
RValue ConstructorValue(const RValue* a) {
    if (RValue_Kind(a) == VALUE_OBJECT) return *a;
    if (RValue_Kind(a) == VALUE_UNSET) JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    int32_t index = ArgInt(a);
    if (index < VM_FUNC_SCRIPT_BASE) return *a;
    CCode* code = VM_ScriptCode(index - VM_FUNC_SCRIPT_BASE);
    if (!code) return *a;
    // The script asset's name (its code entry may be named otherwise), without the compiler's prefix.
    CScript* asset = Script_Get(index - VM_FUNC_SCRIPT_BASE);
    const char* name = asset && asset->m_pName ? asset->m_pName : code->m_pName ? code->m_pName : "";
    if (std::strncmp(name, "qvl_Script_", 11) == 0) name += 11;
    QBObjectBase* global = Script_GlobalInstance();
    if (global) {
        RValue cached;
        JS_GetProperty(global, &cached, name);
        if (RValue_Kind(&cached) == VALUE_OBJECT) return cached;
    }
    RValue v = VM_UnboundMethod(index);
    if (RValue_Kind(&v) != VALUE_OBJECT || !v.pObj) {
        // No `method` built-in registered (a VM without the maths family): a function object of the script.
        RValue_Free(&v);
        v = RValue_MakeObject(JS_NewFunction(nullptr, index, asset && asset->m_pName ? asset->m_pName : code->m_pName));
    }
    if (global) {
        GCProtectScope protect(global);
        global->AddRValue(name, &v, 0);
    }
    return v;
}

JS_BUILTIN(F_NewQVLObject) {
    QBObjectBase* obj = JS_NewPlainObject();
    SetResult(result, RValue_MakeObject(obj));
    if (argc < 1) JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    RValue ctor = ConstructorValue(&args[0]);
    if (RValue_Kind(&ctor) != VALUE_OBJECT || !ctor.pObj || ctor.pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        JS_ThrowTypeError("Trying to construct something that isn't a function");
    auto* fn = static_cast<CScriptRef*>(ctor.pObj);
    if (fn->m_constructPrototype) {
        obj->m_prototype = fn->m_constructPrototype;
        GC_WriteBarrier(obj, obj->m_prototype);
    }
    GCProtectScope protect(obj);
    if (fn->m_script && fn->m_script->m_pName)
        obj->m_className = fn->m_script->m_pName;
    else if (fn->m_script && fn->m_script->m_pCode && fn->m_script->m_pCode->m_pName)
        obj->m_className = fn->m_script->m_pCode->m_pName;
    if (!(fn->m_flags & OBJECT_FLAG_CONSTRUCTOR)) Runtime_Error("target function for 'new' must be a constructor");
    // The new object is this call's self. The function's bound self is left as it is: it belongs to the function
    // value, which other code may hold and call later.
    RValue scratch = RValue_MakeUndefined();
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&scratch};
    RValue unbound = fn->m_boundSelf;
    fn->m_boundSelf = RValue_MakeUnset();
    struct RestoreBound {
        CScriptRef* fn;
        RValue bound;
        ~RestoreBound() { fn->m_boundSelf = bound; }
    } restoreBound{fn, unbound};
    JS_CallWithArgs(obj, Obj(selfI), &scratch, fn, argc - 1, args + 1);
}

JS_BUILTIN(F_NewProperty) {
    QBObjectBase* setter = argc > 0 && RValue_Kind(&args[0]) == VALUE_OBJECT ? args[0].pObj : nullptr;
    QBObjectBase* getter = argc > 1 && RValue_Kind(&args[1]) == VALUE_OBJECT ? args[1].pObj : nullptr;
    SetResult(result, RValue_MakeObject(JS_NewAccessorPair(getter, setter)));
}

JS_BUILTIN(F_CopyStatic) {
    if (argc < 1) return;
    int32_t index = ArgInt(&args[0]);
    int n = index >= VM_FUNC_SCRIPT_BASE ? index - VM_FUNC_SCRIPT_BASE : index;
    CCode* code = VM_ScriptCode(n);
    QBObjectBase* self = Obj(selfI);
    if (!code || !self || !self->m_prototype) return;
    QBObjectBase* proto = self->m_prototype;
    RValue* marker = proto->FindSlot(kStaticsMarker);
    if (marker && RValue_Kind(marker) != VALUE_UNSET) return; // a prototype whose statics are set up already
    GCProtectScope protect(proto);
    VM_StaticsForEach(
        code,
        [](void* ctx, int id, RValue* cell) {
            if (id == kStaticsMarker || RValue_Kind(cell) == VALUE_UNSET) return;
            RValue* dest = static_cast<QBObjectBase*>(ctx)->GetOrCreateSlot(id);
            RValue_Free(dest);
            RValue_CopyInto(dest, cell);
        },
        proto);
    self->m_prototype = proto;
    Object_NoteCellsChanged();
}

// ---- for-in ----

// Iterators handed out and not yet deleted: an iterator value that names anything else (a copy kept after the
// loop deleted it, or bytes made up by malformed code) is refused instead of being followed.
std::unordered_set<JS_PropertyIterator*>& LiveIterators() {
    static auto* live = new std::unordered_set<JS_PropertyIterator*>;
    return *live;
}
JS_PropertyIterator* LiveIterator(const RValue* v) {
    if (RValue_Kind(v) != VALUE_ITERATOR) return nullptr;
    auto* it = reinterpret_cast<JS_PropertyIterator*>(static_cast<intptr_t>(v->v64));
    return LiveIterators().count(it) ? it : nullptr;
}

const char kForInImbalance[] =
    "For-in loop stack inbalance - expecting the iterator to be on top of the stack at this point";

JS_BUILTIN(F_ForInIterator) {
    SetResult(result, RValue_MakeUndefined());
    if (argc < 1) return;
    uint32_t k = RValue_Kind(&args[0]);
    if (k == VALUE_UNDEFINED || k == VALUE_NULL || k == VALUE_UNSET) return;
    RValue obj = RValue_MakeUndefined();
    if (F_JS_ToObject(&obj, &args[0]) != 0 || RValue_Kind(&obj) != VALUE_OBJECT || !obj.pObj) {
        RValue_Free(&obj);
        JS_ThrowTypeError("Cannot convert argument of for-in loop to an object");
    }
    JS_PropertyIterator* it = JS_PropertyIterator_Init(obj.pObj);
    it->walkPrototypes = true;
    LiveIterators().insert(it);
    RValue_Free(&obj);
    result.v64 = static_cast<int64_t>(reinterpret_cast<intptr_t>(it));
    result.flags = 0;
    result.kind = VALUE_ITERATOR;
}

JS_BUILTIN(F_ForInIteratorGetNext) {
    JS_PropertyIterator* it = argc > 0 ? LiveIterator(&args[0]) : nullptr;
    if (!it) {
        Runtime_Error(kForInImbalance);
        return;
    }
    RValue name = RValue_MakeUndefined();
    if (JS_PropertyIterator_Next(it, &name))
        SetResult(result, name);
    else
        SetResult(result, RValue_MakeUndefined());
}

JS_BUILTIN(F_ForInIteratorDelete) {
    if (argc < 1 || RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
    JS_PropertyIterator* it = LiveIterator(&args[0]);
    if (!it) {
        Runtime_Error(kForInImbalance);
        return;
    }
    LiveIterators().erase(it);
    delete it;
    args[0] = RValue_MakeUndefined(); // the iterator is gone: nothing may follow the pointer again
}

int CallHook(QBObjectBase* fn, QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* args) {
    return JS_CallWithArgs(self, other, result, fn, argc, args);
}

const char* const kGlobalNames[] = {"application_surface",
                                    "argument",
                                    "argument0",
                                    "argument1",
                                    "argument2",
                                    "argument3",
                                    "argument4",
                                    "argument5",
                                    "argument6",
                                    "argument7",
                                    "argument8",
                                    "argument9",
                                    "argument10",
                                    "argument11",
                                    "argument12",
                                    "argument13",
                                    "argument14",
                                    "argument15",
                                    "argument_count",
                                    "argument_relative",
                                    "async_load",
                                    "background_alpha",
                                    "background_blend",
                                    "background_color",
                                    "background_colour",
                                    "background_foreground",
                                    "background_height",
                                    "background_hspeed",
                                    "background_htiled",
                                    "background_index",
                                    "background_showcolor",
                                    "background_showcolour",
                                    "background_visible",
                                    "background_vspeed",
                                    "background_vtiled",
                                    "background_width",
                                    "background_x",
                                    "background_xscale",
                                    "background_y",
                                    "background_yscale",
                                    "browser_height",
                                    "browser_width",
                                    "caption_health",
                                    "caption_lives",
                                    "caption_score",
                                    "current_day",
                                    "current_hour",
                                    "current_minute",
                                    "current_month",
                                    "current_second",
                                    "current_time",
                                    "current_weekday",
                                    "current_year",
                                    "cursor_sprite",
                                    "debug_mode",
                                    "delta_time",
                                    "display_aa",
                                    "error_last",
                                    "error_occurred",
                                    "event_action",
                                    "event_number",
                                    "event_object",
                                    "event_type",
                                    "fps",
                                    "fps_real",
                                    "game_display_name",
                                    "game_id",
                                    "game_project_name",
                                    "game_save_id",
                                    "health",
                                    "instance_count",
                                    "instance_id",
                                    "keyboard_key",
                                    "keyboard_lastchar",
                                    "keyboard_lastkey",
                                    "keyboard_string",
                                    "lives",
                                    "mouse_button",
                                    "mouse_lastbutton",
                                    "mouse_x",
                                    "mouse_y",
                                    "os_browser",
                                    "os_device",
                                    "os_type",
                                    "os_version",
                                    "pointer_invalid",
                                    "pointer_null",
                                    "program_directory",
                                    "room",
                                    "room_caption",
                                    "room_first",
                                    "room_height",
                                    "room_last",
                                    "room_persistent",
                                    "room_speed",
                                    "room_width",
                                    "score",
                                    "secure_mode",
                                    "show_health",
                                    "show_lives",
                                    "show_score",
                                    "temp_directory",
                                    "transition_color",
                                    "transition_kind",
                                    "transition_steps",
                                    "undefined",
                                    "view_angle",
                                    "view_current",
                                    "view_enabled",
                                    "view_hborder",
                                    "view_hport",
                                    "view_hspeed",
                                    "view_hview",
                                    "view_object",
                                    "view_surface_id",
                                    "view_camera",
                                    "view_vborder",
                                    "view_visible",
                                    "view_vspeed",
                                    "view_wport",
                                    "view_wview",
                                    "view_xport",
                                    "view_xview",
                                    "view_yport",
                                    "view_yview"};

} // namespace

bool JS_IsGlobalVariableName(const char* name) {
    if (!name) return false;
    for (const char* n : kGlobalNames)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

QBObjectBase* Selector_GetFirstInstance(QBObjectBase* self, QBObjectBase* other, int selector) {
    if (selector == VM_SCOPE_SELF) return self;
    if (selector == VM_SCOPE_OTHER) return other;
    if (selector == -4) return nullptr;
    return VM_World.firstInstance ? VM_World.firstInstance(selector) : nullptr;
}

void JS_InstallRuntime() {
    g_ObjectRuntime.call = CallHook;
    g_ObjectRuntime.throwError = [](const char* className, const char* message) {
        if (className && std::strcmp(className, "RangeError") == 0) JS_ThrowRangeError(message);
        if (className && std::strcmp(className, "ReferenceError") == 0) JS_ThrowReferenceError(message);
        if (className && std::strcmp(className, "SyntaxError") == 0) JS_ThrowSyntaxError(message);
        JS_ThrowTypeError(message);
    };
    g_ObjectRuntime.getOwn = JS_Object_GetOwnProperty;
    g_ObjectRuntime.del = JS_DeleteProperty;
    g_ObjectRuntime.define = JS_DefineOwnProperty;
}

void JS_ResetRuntime() {
    for (JS_PropertyIterator* it : LiveIterators()) delete it;
    LiveIterators().clear();
    if (RValue_Kind(&s_UnhandledHandler) == VALUE_OBJECT && s_UnhandledHandler.pObj)
        GCObjectContainer_Remove(s_UnhandledHandler.pObj);
    RValue_Free(&s_UnhandledHandler);
    RValue_Free(&JS_CurrentException);
    JS_ExceptionPending = false;
}

void JS_RegisterVMBuiltins() {
    JS_InstallRuntime();
    Function_Add("$PRINT", F_Print, 1);
    Function_Add("$FAIL", F_Fail, 1);
    Function_Add("$ERROR", F_Fail, 1);
    Function_Add("ERROR", F_Fail, 1);
    Function_Add("testFailed", F_Fail, 1);
    // The registered counts; each routine gets the count the compiled call gives (the literal and construction forms
    // take any number).
    Function_Add("@@typeof@@", F_Typeof, 1);
    Function_Add("@@new@@", F_New, 1);
    Function_Add("@@delete@@", F_Delete, 1);
    Function_Add("@@try_hook@@", F_TryHook, 2);
    Function_Add("@@try_unhook@@", F_TryUnhook, 0);
    Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
    Function_Add("@@throw@@", F_Throw, 1);
    Function_Add("@@finish_catch@@", F_FinishCatch, 0);
    Function_Add("@@finish_finally@@", F_FinishFinally, 0);
    Function_Add("@@script_ref@@", F_ScriptRef, 0);
    Function_Add("@@instanceof@@", F_InstanceOf, 2);
    Function_Add("@@This@@", F_This, 0);
    g_ThisRoutine = F_This;
    Function_Add("@@Null@@", F_Null, 0);
    Function_Add("@@NullObject@@", F_NullObject, 0);
    Function_Add("@@Other@@", F_Other, 0);
    Function_Add("@@Global@@", F_Global, 0);
    Function_Add("@@GetInstance@@", F_GetInstance, 1);
    Function_Add("@@GlobalScope@@", F_GlobalScope, 0);
    Function_Add("@@NewQVLArray@@", F_NewQVLArray, 0);
    Function_Add("@@NewArray@@", F_NewArray, 0);
    Function_Add("@@NewObject@@", F_NewObject, 0);
    Function_Add("@@NewQVLObject@@", F_NewQVLObject, 0);
    Function_Add("@@NewProperty@@", F_NewProperty, 0);
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1);
    Function_Add("@@ForInIterator@@", F_ForInIterator, 0);
    Function_Add("@@ForInIteratorGetNext@@", F_ForInIteratorGetNext, 0);
    Function_Add("@@ForInIteratorDelete@@", F_ForInIteratorDelete, 0);
    JS_RegisterDebugGetCallstack();
}

void JS_RegisterDebugGetCallstack() {
    if (Function_FindBuiltin("debug_get_callstack") < 0)
        Function_Add("debug_get_callstack", F_DebugGetCallstack, 0); // an optional maximum count
}
