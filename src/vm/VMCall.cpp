// VMCall.cpp: calls, returns, branches and with-loops.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/Hooks.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/ScriptRef.h"
#include "vm/BuiltinFunction.h"
#include "vm/Extension.h"
#include "vm/JSRuntime.h"
#include "vm/Profiler.h"
#include "vm/Script.h"
#include "vm/VMInternal.h"

// ---- built-ins ----------------------------------------------------------------------------------------------------

namespace {
// Releases the argument cells of a finished call from the first that may hold a reference (the stack has given them
// up): only what they refer to is released (numbers and the like hold nothing), and the cells are not cleared. Out of
// line: most calls pass only numbers, and the call then needs no registers for it.
__attribute__((noinline)) void ReleaseHoldingArguments(RValue* args, int n) {
    for (int i = 0; i < n; ++i) RValue_ReleaseGivenUp(&args[i]);
}

// A built-in left by an exception: the call is abandoned, its arguments and partial result are released here, since
// the stack pointer moves past them when a try block resumes the run (the exception keeps its own copy of a thrown
// value).
__attribute__((noinline, cold)) void AbandonBuiltinCall(RValue* args, int n, RValue* result, uint8_t* sp, VMExec* run) {
    for (int i = 0; i < n; ++i) RValue_Free(&args[i]);
    RValue_Free(result);
    VM_NoteAbandonedCall(run, n ? sp + 16 * n : sp + 16);
}

__attribute__((noinline, cold)) uint8_t* NoSuchBuiltin(int index, uint8_t* sp, VMExec* run) {
    VM_RaiseError(run, "DoCall :: built-in function index %d does not exist", index);
    return sp;
}

inline __attribute__((always_inline)) uint8_t* CallBuiltin(int index, int n, uint8_t* sp, VMExec* run,
                                                           bool protectNull) {
    if (__builtin_expect(static_cast<unsigned>(index) >= static_cast<unsigned>(g_FunctionCount), 0))
        return NoSuchBuiltin(index, sp, run);
    const BuiltinFunction* const rec = &g_FunctionTable[index];
    const TRoutine routine = rec->routine;
    if (__builtin_expect(!routine, 0)) return NoSuchBuiltin(index, sp, run);
    // The registered count is not checked: optional arguments are common, and some built-ins read more or fewer
    // than they registered. Each built-in gets the real count and reads only that many cells (the argument getters
    // and Arg_Value answer undefined past it), so a short call never reads the caller's stack.
    if (n == 0) sp = VM_PushValue(sp, RValue_MakeUndefined()); // the result needs a cell of its own
    RValue* args = VM_Var(sp);
    RValue result = RValue_MakeUndefined();
    // What the call changes and puts back, on return and when the built-in throws: the current built-in's name, the
    // array owner and the height of the write-owner stack, which gets a null for a call that asks for one (copies
    // inside the built-in then take no barrier of the caller's container). Every other push onto that stack is undone
    // before the built-in is left (the scopes that push pop again, on an exception too), so putting the height back
    // is the pop of the null, and changes nothing for a call without one.
    const char* const savedName = g_CurrentBuiltinName;
    const int64_t savedOwner = g_CurrentArrayOwner;
    const int savedProtect = g_GCProtectCount;
    g_CurrentBuiltinName = rec->name;
    if (protectNull) GCProtect_Push(nullptr); // only while the collector is enabled
    try {
        routine(result, reinterpret_cast<CInstance*>(run->self), reinterpret_cast<CInstance*>(run->other), n,
                n ? args : nullptr);
    } catch (...) {
        AbandonBuiltinCall(args, n, &result, sp, run);
        g_CurrentArrayOwner = savedOwner;
        g_GCProtectCount = savedProtect;
        g_CurrentBuiltinName = savedName;
        throw;
    }
    g_CurrentArrayOwner = savedOwner;
    g_GCProtectCount = savedProtect;
    g_CurrentBuiltinName = savedName;
    VM_CurrentExec = run;
    for (int i = 0; i < n; ++i)
        if (__builtin_expect(RValue_MayHold(&args[i]), 0)) {
            ReleaseHoldingArguments(args + i, n - i);
            break;
        }
    uint8_t* top = n ? sp + 16 * (n - 1) : sp;
    std::memcpy(top, &result, 16);
    return top;
}

// A built-in call while the profiler measures: the call is a section of its own.
__attribute__((noinline, cold)) uint8_t* CallBuiltinProfiled(int index, int n, uint8_t* sp, VMExec* run,
                                                             bool protectNull) {
    ProfilerScope profiled(PROFILER_BUILTIN, static_cast<uint32_t>(index));
    return CallBuiltin(index, n, sp, run, protectNull);
}
} // namespace

// While the profiler is off it costs the call one predictable test.
uint8_t* VM_CallBuiltin(int index, int n, uint8_t* sp, VMExec* run, bool protectNull) {
    if (__builtin_expect(g_ProfilerActive, 0)) return CallBuiltinProfiled(index, n, sp, run, protectNull);
    return CallBuiltin(index, n, sp, run, protectNull);
}

VM_HANDLER(DoCallBuiltinFast) { return VM_CallBuiltin(VM_Load<int32_t>(operand), VM_WordField(word), sp, run, true); }

VM_HANDLER(DoCallScriptFast) {
    return VM_PushFrame(VM_ScriptCode(VM_Load<int32_t>(operand) - VM_FUNC_SCRIPT_BASE), VM_WordField(word), sp, run,
                        nullptr, nullptr);
}

// The self of a call of a function value (the callee on top at sp, the value naming self below it): the function's
// bound self, else the value below the callee (an object, or a selector). The value below the callee is released;
// false (an error reported) when a selector names no instance.
static inline __attribute__((always_inline)) bool TakeCallSelf(const RValue& boundSelf, uint8_t* sp, VMExec* run,
                                                               QBObjectBase** self) {
    RValue* selfValue = VM_Var(sp + 16);
    if (RValue_Kind(&boundSelf) == VALUE_OBJECT && boundSelf.pObj) {
        *self = boundSelf.pObj;
    } else {
        uint32_t k = RValue_Kind(selfValue);
        if (k == VALUE_OBJECT || k == VALUE_PTR) {
            *self = static_cast<QBObjectBase*>(k == VALUE_OBJECT ? selfValue->pObj : selfValue->ptr);
        } else {
            int sel = k == VALUE_INT32                       ? selfValue->v32
                      : k == VALUE_INT64                     ? static_cast<int>(selfValue->v64)
                      : (k == VALUE_REAL || k == VALUE_BOOL) ? static_cast<int>(VM_TruncI64(selfValue->val))
                                                             : -4;
            *self = Selector_GetFirstInstance(run->self, run->other, sel);
            if (!*self) {
                RValue_Free(selfValue);
                Runtime_Error("Unable to get object for index %d\n", sel);
                return false;
            }
        }
    }
    RValue_ReleaseGivenUp(selfValue); // the stack gives the cell up
    return true;
}

// Enters the code of a called function value (`fn`, which only code taking an arguments object needs) with the n
// arguments at sp, running for `self`.
static uint8_t* EnterCalledCode(CCode* code, CScriptRef* fn, QBObjectBase* self, int n, uint8_t* sp, VMExec* run) {
    QBObjectBase* argumentsObject = nullptr;
    if (code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT) {
        RValue a = RValue_MakeUndefined();
        JS_CreateArgumentsObject(&a, fn, n, VM_Var(sp));
        argumentsObject = a.pObj;
    } else if (uint8_t* entered =
                   VM_EnterScript(code, VM_CallPlanOf(code), static_cast<uint32_t>(n), sp, run, run->pc, false)) {
        // The common call, as the fast loop makes it (VM_EnterScript): the caller goes on at the run's pc, after the
        // call; whether it runs as proven code is worked out again on the way back.
        run->self = self;
        g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);
        return entered;
    }
    uint32_t depth = run->callDepth;
    sp = VM_PushFrame(code, n, sp, run, nullptr, argumentsObject);
    if (run->callDepth > depth) {
        run->self = self;
        g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);
    }
    return sp;
}

// A call.v whose callee cannot be called: the callee, the value naming self below it and the n arguments below that
// are released here, since a try block that catches the error resumes the run past them. When bad references are
// ignored the call gives undefined in their place.
static uint8_t* RefuseCallee(uint8_t* sp, int n, VMExec* run, bool ignorable, const char* errorName, const char* text) {
    for (int i = 0; i < n + 2; ++i) RValue_Free(VM_Var(sp + 16 * i));
    uint8_t* top = sp + 16 * (n + 1);
    if (!ignorable || !VM_BadRefsIgnored) {
        VM_NoteAbandonedCall(run, top + 16);
        VM_ThrowScriptError(errorName, "%s", text);
    }
    RValue undefined = RValue_MakeUndefined();
    std::memcpy(top, &undefined, 16);
    return top;
}

// A call of a function object: callee on top, the value naming self below it, the n arguments below that.
static inline __attribute__((always_inline)) uint8_t* CallFunctionObject(QBObjectBase* fnObj, int n, uint8_t* sp,
                                                                         VMExec* run) {
    if (!fnObj || fnObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return RefuseCallee(sp, n, run, true, "TypeError", "Invalid callv target #2");
    auto* fn = static_cast<CScriptRef*>(fnObj);
    CCode* code = fn->m_script ? static_cast<CCode*>(fn->m_script->m_pCode) : nullptr;
    if (!code && !fn->m_native && !fn->m_nativePtrs && fn->m_builtin < 0)
        return RefuseCallee(sp, n, run, false, "TypeError", "Invalid callv target #1");
    QBObjectBase* self = nullptr;
    if (!TakeCallSelf(fn->m_boundSelf, sp, run, &self)) return sp + 32;
    sp += 32;
    if (code) return EnterCalledCode(code, fn, self, n, sp, run);
    if (n == 0) sp = VM_PushValue(sp, RValue_MakeUndefined());
    RValue* args = VM_Var(sp);
    RValue result = RValue_MakeUndefined();
    try {
        GCProtectScope protect(nullptr);
        JS_CallWithArgs(self, run->other, &result, fn, n, n ? args : nullptr);
    } catch (...) {
        for (int i = 0; i < n; ++i) RValue_Free(&args[i]);
        RValue_Free(&result);
        VM_NoteAbandonedCall(run, n ? sp + 16 * n : sp + 16);
        throw;
    }
    VM_CurrentExec = run;
    for (int i = 0; i < n; ++i) RValue_Free(&args[i]);
    uint8_t* top = n ? sp + 16 * (n - 1) : sp;
    std::memcpy(top, &result, 16);
    return top;
}

// The `method` built-in's record, null when it is not registered.
static BuiltinFunction* MethodBuiltin() {
    // Looked up again whenever the table has changed since (a record added, or the table emptied by a restart).
    static int s_index = -1;
    static uint32_t s_epoch = 0;
    if (__builtin_expect(s_epoch != g_FunctionTableEpoch, 0)) {
        s_index = Function_FindBuiltin("method");
        s_epoch = g_FunctionTableEpoch;
    }
    BuiltinFunction* rec = Function_GetRecord(s_index);
    return rec && rec->routine ? rec : nullptr;
}
static bool UnboundMethodAvailable() { return MethodBuiltin() != nullptr; }

RValue VM_UnboundMethod(int index) {
    RValue result = RValue_MakeUndefined();
    BuiltinFunction* rec = MethodBuiltin();
    if (!rec) return result;
    VMExec* run = VM_CurrentExec;
    RValue args[2] = {RValue_MakeUndefined(), RValue_MakeReal(index)};
    rec->routine(result, run ? reinterpret_cast<CInstance*>(run->self) : nullptr,
                 run ? reinterpret_cast<CInstance*>(run->other) : nullptr, 2, args);
    VM_CurrentExec = run;
    return result;
}

VM_HANDLER(DoCall) {
    int n = VM_WordField(word);
    if (VM_WordType1(word) == VM_T_INT && VM_WordHasOperand(word)) {
        int32_t fn = VM_Load<int32_t>(operand);
        if (fn >= VM_FUNC_SCRIPT_BASE && fn <= VM_FUNC_EXTENSION_BASE) {
            if (fn == VM_FUNC_SCRIPT_DYNAMIC) {
                // The script index is the variable on top; it is skipped and not counted as an argument.
                if (n < 1) {
                    VM_RaiseError(run, "DoCall :: Execution Engine type error");
                    return sp;
                }
                RValue* v = VM_Var(sp);
                uint32_t k = RValue_Kind(v);
                fn = k == VALUE_INT32   ? v->v32
                     : k == VALUE_INT64 ? static_cast<int32_t>(v->v64)
                                        : static_cast<int32_t>(VM_TruncI64(v->val));
                sp += 16;
                n -= 1;
            }
            return VM_PushFrame(VM_ScriptCode(fn - VM_FUNC_SCRIPT_BASE), n, sp, run, nullptr, nullptr);
        }
        if (fn > VM_FUNC_EXTENSION_BASE) {
            if (n == 0) sp = VM_PushValue(sp, RValue_MakeUndefined());
            RValue* args = VM_Var(sp);
            RValue result = RValue_MakeUndefined();
            Extension_Call(fn - VM_FUNC_EXTENSION_BASE, n, args, &result);
            VM_CurrentExec = run;
            for (int i = 0; i < n; ++i) RValue_Free(&args[i]);
            uint8_t* top = n ? sp + 16 * (n - 1) : sp;
            std::memcpy(top, &result, 16);
            return top;
        }
        return VM_CallBuiltin(fn, n, sp, run, false);
    }
    if (VM_WordType1(word) == VM_T_VAR) {
        // Calls of function values belong to the object runtime; what the VM can do is call a number naming a
        // built-in or a script.
        RValue* callee = VM_Var(sp);
        uint32_t k = RValue_Kind(callee);
        if (__builtin_expect(k == VALUE_OBJECT, 1)) return CallFunctionObject(callee->pObj, n, sp, run);
        if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
            int fn = k == VALUE_INT32   ? callee->v32
                     : k == VALUE_INT64 ? static_cast<int>(callee->v64)
                                        : static_cast<int>(VM_TruncI64(callee->val));
            bool builtin = fn >= 0 && fn < Function_Count();
            bool script = fn >= VM_FUNC_SCRIPT_BASE && VM_ScriptCode(fn - VM_FUNC_SCRIPT_BASE) != nullptr;
            if (!builtin && !script) {
                Runtime_Error("attempting to call invalid function with script index %d", fn);
                return sp;
            }
            // A script becomes an unbound method value (the `method` built-in with an undefined context), called as any
            // function value: self is then the value below the callee, not the caller's self. Code that takes no arguments
            // object never sees that value, so it is entered without making one.
            if (script) {
                CCode* code = VM_ScriptCode(fn - VM_FUNC_SCRIPT_BASE);
                if (!(code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT) && UnboundMethodAvailable()) {
                    QBObjectBase* self = nullptr;
                    if (!TakeCallSelf(RValue_MakeUndefined(), sp, run, &self)) return sp + 32;
                    return EnterCalledCode(code, nullptr, self, n, sp + 32, run);
                }
                VM_CurrentExec = run;
                RValue method = VM_UnboundMethod(fn);
                if (RValue_Kind(&method) == VALUE_OBJECT && method.pObj) {
                    *callee = method;
                    return CallFunctionObject(method.pObj, n, sp, run);
                }
                RValue_Free(&method);
            }
            // Drop the callee and the self value below it; the arguments follow.
            RValue_Free(VM_Var(sp + 16));
            sp += 32;
            if (builtin) return VM_CallBuiltin(fn, n, sp, run, false);
            return VM_PushFrame(VM_ScriptCode(fn - VM_FUNC_SCRIPT_BASE), n, sp, run, nullptr, nullptr);
        }
        if (k == VALUE_UNSET) return RefuseCallee(sp, n, run, false, "ReferenceError", "Invalid callv target");
        return RefuseCallee(sp, n, run, true, "TypeError", "Invalid callv target #2");
    }
    VM_RaiseError(run, "DoCall :: Execution Engine type error");
    return sp;
}

// ---- ret and exit -----------------------------------------------------------------------------------------------

VM_HANDLER(DoRet) {
    if (run->callDepth == 0) {
        run->pc = run->length;
        return sp;
    }
    unsigned t = VM_WordType1(word);
    if (t == VM_T_EXTRA) {
        sp = VM_PushValue(sp, RValue_MakeUndefined());
        t = VM_T_VAR;
    }
    uint32_t size = VM_SlotSize(t);
    if (size == 0) {
        VM_RaiseError(run, "DoRet :: Execution Engine type error");
        return sp;
    }
    uint8_t value[16];
    std::memcpy(value, sp, size);
    uint8_t* ret = VM_ReturnFromCall(sp + size, run);
    uint8_t* slot = ret - size;
    std::memcpy(slot, value, size);
    return slot;
}

VM_HANDLER(DoExit) {
    if (run->callDepth == 0) {
        run->pc = run->length;
        return sp;
    }
    uint8_t* ret = VM_ReturnFromCall(sp, run);
    *VM_Var(ret - 16) = RValue_MakeUndefined();
    return ret - 16;
}

// ---- branches -----------------------------------------------------------------------------------------------------

namespace {
inline uint8_t* Jump(uint32_t word, uint8_t* sp, VMExec* run) {
    int64_t target = static_cast<int64_t>(run->currentPc) + 4 * static_cast<int64_t>(VM_WordBranchOffset(word));
    if (target < 0 || target > run->length) {
        VM_RaiseError(run, "branch target %lld outside the code (length %u)", static_cast<long long>(target),
                      run->length);
        return sp;
    }
    VM_Jump(run, static_cast<uint32_t>(target));
    return sp;
}
} // namespace

VM_HANDLER(DoBranch) {
    VM_CountBranch();
    return Jump(word, sp, run);
}

VM_HANDLER(DoBranchTrue) {
    VM_CountBranch();
    int32_t b = VM_Load<int32_t>(sp);
    sp += VM_SLOT4;
    return b != 0 ? Jump(word, sp, run) : sp;
}

VM_HANDLER(DoBranchFalse) {
    VM_CountBranch();
    int32_t b = VM_Load<int32_t>(sp);
    sp += VM_SLOT4;
    return b == 0 ? Jump(word, sp, run) : sp;
}

// ---- with-loops -------------------------------------------------------------------------------------------------
//
// The with-block on the stack, 8-byte cells, top first:
//   nothing or one target:        null, saved other, saved self
//   two instances:                second, null, saved other, saved self
//   three or more:                -1, cursor, array, saved other, saved self
// The array holds null followed by all targets but the one visited first; the cursor points past its last cell,
// so the body runs for the last collected first and then backwards to the first.

namespace {
constexpr uintptr_t kManyMarker = ~uintptr_t(0);

inline uint8_t* PushCell(uint8_t* sp, uintptr_t v) {
    sp -= 8;
    VM_Store<uintptr_t>(sp, v);
    return sp;
}

void AddTarget(void* ctx, QBObjectBase* inst) { static_cast<std::vector<QBObjectBase*>*>(ctx)->push_back(inst); }
} // namespace

VM_HANDLER(DoPushEnv) {
    QBObjectBase* oldSelf = run->self;
    QBObjectBase* oldOther = run->other;
    uint32_t target = run->currentPc + 4 * VM_WordBranchOffset(word);
    if (word & (1u << 23)) {
        // A struct value on top: it becomes self for one pass.
        RValue* v = VM_Var(sp);
        if (RValue_Kind(v) != VALUE_OBJECT || !v->pObj) {
            VM_RaiseError(run, "FOo");
            return sp;
        }
        QBObjectBase* s = v->pObj;
        uint8_t* top = sp + 16;
        top = PushCell(top, reinterpret_cast<uintptr_t>(oldSelf));
        top = PushCell(top, reinterpret_cast<uintptr_t>(oldOther));
        top = PushCell(top, 0);
        run->other = oldSelf;
        run->self = s;
        return top;
    }
    int32_t sel = VM_Load<int32_t>(sp);
    sp += VM_SLOT4;
    QBObjectBase* structTarget = nullptr;
    if (sel == VM_SCOPE_VALUE) {
        RValue v;
        std::memcpy(&v, sp, 16);
        sp += 16;
        switch (RValue_Kind(&v)) {
        case VALUE_OBJECT: structTarget = v.pObj; break;
        case VALUE_REAL:
        case VALUE_BOOL: sel = static_cast<int32_t>(VM_TruncI64(v.val)); break;
        case VALUE_INT32: sel = v.v32; break;
        case VALUE_INT64: sel = static_cast<int32_t>(v.v64); break;
        case VALUE_STRING:
            sel = std::atoi(RValue_StringText(&v));
            RValue_Free(&v);
            break;
        default:
            RValue_Free(&v);
            Runtime_Error("invalid with reference");
            sel = VM_SCOPE_NOONE;
            break;
        }
    }
    sp = PushCell(sp, reinterpret_cast<uintptr_t>(oldSelf));
    sp = PushCell(sp, reinterpret_cast<uintptr_t>(oldOther));

    std::vector<QBObjectBase*> found;
    if (structTarget) {
        run->self = structTarget;
        run->other = oldSelf;
        return PushCell(sp, 0);
    }
    switch (sel) {
    case VM_SCOPE_SELF:
    case VM_SCOPE_BUILTIN: run->other = oldSelf; return PushCell(sp, 0);
    case VM_SCOPE_OTHER:
        run->self = oldOther;
        run->other = oldSelf;
        return PushCell(sp, 0);
    case VM_SCOPE_GLOBAL:
        sp += 16;
        VM_RaiseError(run, "Cannot use global in with statement");
        return sp;
    case VM_SCOPE_LOCAL:
        sp += 16;
        VM_RaiseError(run, "Cannot use local in with statement");
        return sp;
    case VM_SCOPE_ALL:
        if (VM_World.collect) VM_World.collect(VM_SCOPE_ALL, AddTarget, &found);
        break;
    default:
        if (sel >= 0 && sel < VM_FUNC_SCRIPT_BASE) {
            if (VM_World.collect) VM_World.collect(sel, AddTarget, &found);
        } else if (sel >= VM_FUNC_SCRIPT_BASE) {
            QBObjectBase* inst = VM_World.findInstance ? VM_World.findInstance(sel) : nullptr;
            if (inst) found.push_back(inst);
        }
        break;
    }
    if (!found.empty()) run->other = oldSelf;
    size_t c = found.size();
    if (c == 0) {
        sp = PushCell(sp, 0);
        VM_Jump(run, target); // skip the body: the popenv restores self and other
        return sp;
    }
    if (c == 1) {
        run->self = found[0];
        return PushCell(sp, 0);
    }
    if (c == 2) {
        run->self = found[0];
        sp = PushCell(sp, 0);
        return PushCell(sp, reinterpret_cast<uintptr_t>(found[1]));
    }
    QBObjectBase** arr = static_cast<QBObjectBase**>(std::malloc(sizeof(QBObjectBase*) * c));
    arr[0] = nullptr;
    for (size_t i = 0; i + 1 < c; ++i) arr[i + 1] = found[i];
    run->self = found[c - 1];
    sp = PushCell(sp, reinterpret_cast<uintptr_t>(arr));
    sp = PushCell(sp, reinterpret_cast<uintptr_t>(arr + c));
    return PushCell(sp, kManyMarker);
}

VM_HANDLER(DoPopEnv) {
    uint32_t body = run->currentPc + 4 * VM_WordBranchOffset(word);
    auto restore = [&](uint8_t* p) {
        run->other = reinterpret_cast<QBObjectBase*>(VM_Load<uintptr_t>(p));
        run->self = reinterpret_cast<QBObjectBase*>(VM_Load<uintptr_t>(p + 8));
        return p + 16;
    };
    uintptr_t top = VM_Load<uintptr_t>(sp);
    if (((word >> 16) & 0xFF) == 0xF0) {
        // Break form: leave the loop whatever the number of instances.
        if (top == kManyMarker) {
            std::free(reinterpret_cast<void*>(VM_Load<uintptr_t>(sp + 16)));
            return restore(sp + 24);
        }
        while (VM_Load<uintptr_t>(sp) != 0) sp += 8;
        return restore(sp + 8);
    }
    if (top == kManyMarker) {
        QBObjectBase** cursor = reinterpret_cast<QBObjectBase**>(VM_Load<uintptr_t>(sp + 8)) - 1;
        if (*cursor) {
            VM_Store<uintptr_t>(sp + 8, reinterpret_cast<uintptr_t>(cursor));
            run->self = *cursor;
            VM_Jump(run, body);
            return sp;
        }
        std::free(reinterpret_cast<void*>(VM_Load<uintptr_t>(sp + 16)));
        return restore(sp + 24);
    }
    if (top != 0) {
        run->self = reinterpret_cast<QBObjectBase*>(top);
        VM_Jump(run, body);
        return sp + 8;
    }
    return restore(sp + 8);
}
