// VMInternal.h: what the interpreter's source files share: handlers, error raising, item helpers.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "value/ScriptRef.h"
#include "vm/Profiler.h"
#include "vm/Script.h"
#include "vm/VM.h"
#include "vm/VMBuffer.h"
#include "vm/VMWorld.h"

// ---- errors ---------------------------------------------------------------------------------------------------

// Raises a VM error (malformed code, impossible operand kinds): composes the text and throws the script
// exception. In error-capture mode it returns after ending the current run (pc = length, depth 0); the caller
// must then leave its stack consistent and return.
void VM_RaiseError(VMExec* run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Raises a script exception of the ECMAScript family (ReferenceError, TypeError) with its message.
void VM_ThrowScriptError(const char* errorName, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- items on the value stack ----------------------------------------------------------------------------------

// Stack slots. The items the instruction set calls 4 bytes (float, int, bool) take an 8-byte slot here, so every
// 16-byte value on the stack stays 8-byte aligned (values are handed to built-ins and the value layer in place).
// The value is kept in the slot's first 4 bytes. Everything else has its documented size.
constexpr uint32_t VM_SLOT4 = 8;
// By type (its low 4 bits): a table of the program's own, which a type known only at run time reads with one load
// (a table local to the function was built on the stack at every such use).
inline constexpr uint8_t kVMSlotSizes[16] = {8, VM_SLOT4, VM_SLOT4, 8, VM_SLOT4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint32_t VM_SlotSize(unsigned type) { return kVMSlotSizes[type & 0xF]; }

inline RValue* VM_Var(uint8_t* sp) { return reinterpret_cast<RValue*>(sp); }

// A numeric comparison of "set" (VM_CMP_LT ... VM_CMP_GT) on the difference of its operands, within
// VM_CompareEpsilon; false for any other kind.
inline bool VM_CompareDifference(int how, double d) {
    const double e = VM_CompareEpsilon;
    switch (how) {
    case VM_CMP_LT: return d < -e;
    case VM_CMP_LE: return d <= e;
    case VM_CMP_EQ: return d >= -e && d <= e;
    case VM_CMP_NE: return !(d >= -e && d <= e);
    case VM_CMP_GE: return d >= -e;
    case VM_CMP_GT: return d > e;
    }
    return false;
}
// The remainder of x / y with the sign of x, the quotient truncated: what fmod gives, and as exactly (the remainder is
// always a representable number). For the usual operands, a whole divisor and a dividend within the 64-bit range, it is
// the integer remainder of the dividend's whole part (representable, as the remainder is) plus the dividend's fraction:
// that fraction (0 from 2^52 up), and the sum (a multiple of the dividend's last place no larger than the dividend),
// are exact too, and a zero takes the dividend's sign, as fmod's does. Any other pair (a fractional divisor, larger
// numbers, NaN, the infinities) goes to fmod. The typed forms of the fast loop take the same step with their operands'
// types known (VMRun.cpp: WholeDivisorRemainder), which must give the same results.
inline __attribute__((always_inline)) double VM_RealMod(double x, double y) {
    int64_t xi, yi;
#if defined(__x86_64__)
    // The processor's truncation: INT64_MIN's pattern for NaN and for every double outside the range (and -2^63).
    yi = _mm_cvttsd_si64(_mm_set_sd(y));
    xi = _mm_cvttsd_si64(_mm_set_sd(x));
    const bool inRange = xi != INT64_MIN;
#else
    const bool inRange = std::fabs(x) < 0x1p62 && std::fabs(y) < 0x1p62;
    yi = inRange ? static_cast<int64_t>(y) : 0;
    xi = inRange ? static_cast<int64_t>(x) : 0;
#endif
    // A whole y (-2^63 included: it only leaves x's whole part as it is) that is not 0, and an x with a whole part.
    if (__builtin_expect(static_cast<double>(yi) == y && yi != 0 && inRange, 1))
        return std::copysign(static_cast<double>(xi % yi) + (x - static_cast<double>(xi)), x);
    return std::fmod(x, y);
}

template <typename T>
inline T VM_Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
inline void VM_Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// Pushes a fresh 16-byte value (moved, no reference changes).
inline uint8_t* VM_PushValue(uint8_t* sp, const RValue& v) {
    sp -= 16;
    std::memcpy(sp, &v, 16);
    return sp;
}

// Releases a typed item (strings lose their reference, variables are freed) and returns the address past it.
uint8_t* VM_ReleaseItem(unsigned type, uint8_t* sp);

// Where the items of the code being run start: below its frame and its own locals.
inline uint8_t* VM_ItemsBase(VMExec* run) {
    uint8_t* f = reinterpret_cast<uint8_t*>(run->frame);
    return (run->localsBorrowed == 0 && run->locals) ? reinterpret_cast<uint8_t*>(run->locals) : f;
}

// The bytes of items a variable push or pop takes besides its value: the index, the selector and the scope values
// its reference names (a selector the code computes may name one more scope value: not counted).
inline uint32_t VM_ReferenceBytes(uint32_t w, const uint8_t* operand, bool isPush) {
    int32_t sel = VM_WordFieldSigned(w);
    uint32_t bytes = 0;
    if (VM_WordHasOperand(w)) {
        const uint32_t ref = VM_Load<uint32_t>(operand);
        const bool grow = isPush && (ref & VM_VAR_NO_INDEX) && (ref & VM_VAR_FORWRITE);
        if (!(ref & VM_VAR_NO_INDEX) || grow) bytes += VM_SLOT4;
        if (!(ref & VM_VAR_SCOPE_IN_FIELD)) {
            bytes += VM_SLOT4;
            sel = 0;
        }
    }
    return bytes + (sel == VM_SCOPE_VALUE ? 16 : sel == VM_SCOPE_MEMBER ? 32 : 0);
}

// True when `w` is a variable push or pop whose selector the code pushed (at sp, under the index when there is one)
// and that selector names scope values under it (one for VM_SCOPE_VALUE, two for VM_SCOPE_MEMBER): the instruction
// then takes more items than its word tells, which the items proof does not count (VMBuffer.h). The selector and the
// index must be there.
inline bool VM_ScopeValuesBelow(uint32_t w, const uint8_t* operand, const uint8_t* sp) {
    if (VM_WordIsExtended(w) || !VM_WordHasOperand(w)) return false;
    const unsigned op = VM_WordIndex(w), t1 = VM_WordType1(w);
    const bool isPush = op == VM_OP_PUSH;
    if (isPush ? t1 != VM_T_VAR : op != VM_OP_POP || t1 == VM_T_EXTRA) return false;
    const uint32_t ref = VM_Load<uint32_t>(operand);
    if (ref & VM_VAR_SCOPE_IN_FIELD) return false;
    const bool indexed = !(ref & VM_VAR_NO_INDEX) || (isPush && (ref & VM_VAR_FORWRITE));
    const int32_t sel = VM_RefSelector(ref, VM_Load<int32_t>(sp + (indexed ? VM_SLOT4 : 0)));
    return sel == VM_SCOPE_VALUE || sel == VM_SCOPE_MEMBER;
}

// The bytes of items the instruction `w` (its operand at `operand`) takes off the value stack at the least, as its
// word and operand tell. The run refuses an instruction that would take more than the items of the code being run
// hold (VM_ItemsBase): it would read its frame record or its locals as operands.
inline uint32_t VM_OperandBytes(uint32_t w, const uint8_t* operand) {
    if (VM_WordIsExtended(w)) {
        switch (VM_WordFieldSigned(w)) {
        case VM_EXT_CHKINDEX:
        case VM_EXT_SETOWNER: return VM_SLOT4;
        case VM_EXT_PUSHAF:
        case VM_EXT_PUSHAC: return VM_SLOT4 + 16;
        case VM_EXT_POPAF: return VM_SLOT4 + 32;
        default: return 0;
        }
    }
    const unsigned t1 = VM_WordType1(w), t2 = VM_WordType2(w);
    switch (VM_WordIndex(w)) {
    case VM_OP_PUSH: return t1 == VM_T_VAR ? VM_ReferenceBytes(w, operand, true) : 0;
    case VM_OP_POP: {
        if (t1 == VM_T_EXTRA) { // swap form: two items exchanged, then `a` bytes of such items dropped
            const uint32_t itemSize = VM_StackItemSize(t2), size = VM_SlotSize(t2);
            const int d = static_cast<int8_t>(w & 0xFF) * 4, a = static_cast<int8_t>((w >> 8) & 0xFF) * 4;
            const uint32_t swapped = d == static_cast<int>(itemSize) ? 2 * size : 0;
            const uint32_t dropped = a > 0 && itemSize > 0 ? static_cast<uint32_t>(a) / itemSize * size : 0;
            return swapped > dropped ? swapped : dropped;
        }
        const uint32_t value = t1 == VM_T_VAR && (t2 == VM_T_DELETE || t2 == VM_T_UNDEF) ? 0 : VM_SlotSize(t2);
        return value + VM_ReferenceBytes(w, operand, false);
    }
    case VM_OP_DUP: {
        const unsigned t = (w >> 16) & 0xFF;
        if (t >= 7) return 0;
        const uint16_t field = VM_WordField(w);
        if (!(field & 0x8000)) return ((field & 0x7FFFu) + 1u) * VM_SlotSize(t);
        const uint32_t size = t == VM_T_INT ? VM_SLOT4 : t == VM_T_VAR ? 16 : 0;
        return ((field & 0x7FFu) + ((field >> 11) & 0xFu)) * size;
    }
    case VM_OP_CONV:
    case VM_OP_NEG:
    case VM_OP_NOT:
    case VM_OP_POPZ: return VM_SlotSize(t1);
    case VM_OP_RET: return t1 == VM_T_EXTRA ? 0 : VM_SlotSize(t1);
    case VM_OP_MUL:
    case VM_OP_DIV:
    case VM_OP_REM:
    case VM_OP_MOD:
    case VM_OP_ADD:
    case VM_OP_SUB:
    case VM_OP_AND:
    case VM_OP_OR:
    case VM_OP_XOR:
    case VM_OP_SHL:
    case VM_OP_SHR:
    case VM_OP_SET: return VM_SlotSize(t1) + VM_SlotSize(t2);
    case VM_OP_BT:
    case VM_OP_BF: return VM_SLOT4;
    case VM_OP_CALL: return 16u * VM_WordField(w) + (t1 == VM_T_VAR ? 32u : 0u);
    case VM_OP_PUSHENV: return (w & (1u << 23)) ? 16 : VM_SLOT4;
    case VM_OP_POPENV: return 24; // a with-block: three cells at the least
    default: return 0;
    }
}

// True when the items of the code being run (from sp up to `base`) hold fewer than `need` bytes.
inline bool VM_ItemsShort(const uint8_t* sp, const uint8_t* base, uint32_t need) {
    return reinterpret_cast<uintptr_t>(sp) + need > reinterpret_cast<uintptr_t>(base);
}
// Raises the error for an instruction that would take more items than the code being run holds.
void VM_RaiseItemsShort(VMExec* run, uint32_t w);

// ---- leaving frames to an exception (VMUnwind.cpp) --------------------------------------------------------------

// Releases the items that the code being run holds in [low, high) after the call instruction that ends at `next`
// (the call's own items gone), when the items its code leaves there can be told and fit the region exactly (with
// `whole`, the region is all the frame's items; else `high` is a try block's mark among them). False when nothing
// was released.
bool VM_ReleaseFrameItems(VMExec* run, uint32_t next, uint8_t* low, uint8_t* high, bool whole);
// Notes that the innermost frame's built-in call at run->pc is left by an exception, its own items released;
// `above` is the address above them.
void VM_NoteAbandonedCall(VMExec* run, uint8_t* above);
// Notes the instruction at `at` of the innermost frame, about to run through its handler with the stack at `sp`,
// until VM_EndInstruction: an exception raised meanwhile left it there.
inline void VM_NoteInstruction(VMExec* run, uint32_t at, const uint8_t* sp) {
    run->opFrame = run->frame;
    run->opPc = at;
    run->opHeight = static_cast<int32_t>(run->stackBase + run->stackSize - sp);
}
inline void VM_EndInstruction(VMExec* run) { run->opFrame = nullptr; }
// Releases, as VM_ReleaseFrameItems, what the innermost frame holds up to `high` below where the exception left it:
// below the built-in call noted by VM_NoteAbandonedCall, else below the operands of the instruction noted by
// VM_NoteInstruction, when the note is for that frame. The notes are used up.
bool VM_ReleaseInnermostItems(VMExec* run, uint8_t* high, bool whole);

// ---- handlers -------------------------------------------------------------------------------------------------

#define VM_HANDLER(name) uint8_t* name(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* run)
// The handler of each instruction, as its line in the opcode list names it (Instruction.h: VM_OPCODES).
#define VM_DECLARE_HANDLER(id, index, name, byte, operandName, operandByte, kind, effect, handler) VM_HANDLER(handler);
VM_OPCODES(VM_DECLARE_HANDLER)
#undef VM_DECLARE_HANDLER
// Specialised handlers installed by preparation.
VM_HANDLER(DoCallScriptFast);
VM_HANDLER(DoCallBuiltinFast);
VM_HANDLER(DoConvFast);
VM_HANDLER(DoPopLocalFast);

// The extended instructions (opcode byte 0xFF), reached through DoPopNull: DoBreak runs the one of the selector (its
// handler by the list, Instruction.h: VM_EXTENDED), or reports a selector the list has none for.
uint8_t* DoBreak(uint32_t word, int selector, uint8_t* sp, uint8_t* operand, VMExec* run, bool fromTable);
#define VM_DECLARE_EXT_HANDLER(id, selector, name, effect, handler) VM_HANDLER(handler);
VM_EXTENDED(VM_DECLARE_EXT_HANDLER)
#undef VM_DECLARE_EXT_HANDLER
// The handler of extended selector `selector`, null when the list has none.
VMHandler VM_ExtHandler(int selector);

// ---- calls ------------------------------------------------------------------------------------------------------

// Calls built-in `index` with the n arguments at sp (argument 0 on top); the result replaces them.
uint8_t* VM_CallBuiltin(int index, int n, uint8_t* sp, VMExec* run, bool protectNull);
// The code object of script n, null when there is none (Script_Get): looked up in place, as every script call does.
inline CCode* VM_ScriptCode(int n) {
    CScript* s = Script_Get(n);
    return s ? static_cast<CCode*>(s->m_pCode) : nullptr;
}
// Empties the interpreter's stand-in global store (restart).
void VM_ClearOwnGlobals();

// Sets the run's pc (every handler that jumps uses this).
inline void VM_Jump(VMExec* run, uint32_t pc) { run->pc = pc; }

// ---- entering and leaving script calls (the common steps, inline so the fast loop takes them in place) ----------

// Points the run's code fields at `code`, whose buffer is prepared.
inline void VM_LoadCode(VMExec* run, CCode* code) {
    const VMBuffer* buf = code->m_pVM;
    run->code = code;
    run->codeBytes = buf->m_pBuffer;
    run->length = static_cast<uint32_t>(buf->m_size);
    run->fused = buf->m_pFused;
}

// A run that enters proven code (VMBuffer.h) with no items at an instruction the proof did not start from checks its
// items from then on.
inline void VM_NoteEntry(VMExec* run) {
    if (run->pc < run->length && VMBuffer_Proven(run->fused, run->length) &&
        !VMBuffer_EntryProven(run->fused, run->length, run->pc))
        run->itemsChecked = 1;
}

// Writes the frame record `f` of a call made from the run's current state: the marker and the caller's proof as one
// word, no try record and the caller's call state (the run's pc, arguments, locals, self, other, code and frame) as one
// block.
inline void VM_SaveCaller(VMFrame* f, VMExec* run, bool callerProven = false) {
    const uint64_t head = VM_FRAME_MARKER | static_cast<uint64_t>(callerProven) << 32;
    static_assert(offsetof(VMFrame, marker) == 0 && offsetof(VMFrame, callerProven) == 4, "the frame's head");
    std::memcpy(f, &head, 8);
    f->tryRecord = nullptr;
    std::memcpy(VM_CallState(f), VM_CallState(run), VM_CALL_STATE_BYTES);
}

// Switches the run to a call whose frame `f` lies below its n argument cells at `area`: the frame, the arguments and
// the current array owner.
inline void VM_SwitchToCall(VMFrame* f, uint32_t n, RValue* area, VMExec* run) {
    run->frame = f;
    run->args = area;
    run->argCount = n;
    VM_CurrentArgs = area;
    VM_CurrentArgCount = static_cast<int32_t>(n);
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(run->self);
}

// Writes the frame record of a call of `script` (its buffer prepared) below its n argument cells at `area` (argument 0
// first), saving the caller's state, and switches the run to the script at its start. The locals are the caller's to
// set up, and the call depth.
inline VMFrame* VM_WriteFrame(CCode* script, uint32_t n, RValue* area, VMExec* run) {
    VMFrame* f = reinterpret_cast<VMFrame*>(area) - 1;
    VM_SaveCaller(f, run);
    VM_SwitchToCall(f, n, area, run);
    run->pc = static_cast<uint32_t>(script->m_startOffset);
    VM_LoadCode(run, script);
    if (run->pc > run->length) run->pc = run->length;
    VM_NoteEntry(run);
    if (__builtin_expect(g_ProfilerActive, 0)) Profiler_Push(PROFILER_CODE, static_cast<uint32_t>(script->m_index));
    return f;
}

// The room below the stack pointer a run makes sure of when it enters prepared code with no items: the slack every
// instruction relies on, and the most items proven code can hold (VMBuffer.h), so the fast loop need not check.
inline uint32_t VM_EntryRoom(const VMBuffer* buf) {
    return VM_STACK_SLACK + VMBuffer_MostItems(buf->m_pFused, static_cast<uint32_t>(buf->m_size));
}

// Works out script->m_callPlan from the code object and its buffer as they are now (VMExec.cpp).
const CCode::CallPlan* VM_MakeCallPlan(CCode* script);

// The call plan of `script` (Code.h), worked out again when what it was made from has changed (VMBuffer_Generation
// moved on since); null when there is no code object or no prepared code.
inline const CCode::CallPlan* VM_CallPlanOf(CCode* script) {
    if (__builtin_expect(!script, 0)) return nullptr;
    const CCode::CallPlan& p = script->m_callPlan;
    if (__builtin_expect(p.generation == VMBuffer_Generation, 1)) return &p;
    return VM_MakeCallPlan(script);
}

// The code a call of function object `fn` enters in place, when it can: the script's code, prepared, with a call plan
// (Code.h), taking no arguments object; null for any other. What it finds is kept in the object
// (CScriptRef::m_script, CScriptRefScript) while VMBuffer_Generation stays, so that a call of the same function value again reads its
// code with one compare, and its plan is the code's own (script->m_callPlan, holding as long).
CCode* VM_KeepFunctionCallee(CScriptRef* fn); // VMExec.cpp
inline CCode* VM_FunctionCallee(CScriptRef* fn) {
    if (__builtin_expect(fn->m_script.KeptGeneration() == VMBuffer_Generation, 1)) return fn->m_script.KeptCode();
    return VM_KeepFunctionCallee(fn);
}

// A call.v's plain case, which the fast loop enters in place: the callee (at sp) a function value whose call enters
// its code in place (VM_FunctionCallee), and its self its bound struct or instance, else the object the value below
// the callee (at sp + 16) refers to, that value being a struct or instance (nothing to release when it is given up).
// The code (its plan is script->m_callPlan) and *self; null (nothing done) for any other call, which the handler makes.
inline CCode* VM_PlainMethodCall(const uint8_t* sp, QBObjectBase** self) {
    const RValue* const callee = reinterpret_cast<const RValue*>(sp);
    QBObjectBase* const fnObj = callee->kind == VALUE_OBJECT ? callee->pObj : nullptr;
    if (!fnObj || fnObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    CScriptRef* const fn = static_cast<CScriptRef*>(fnObj);
    CCode* const code = VM_FunctionCallee(fn);
    if (!code) return nullptr;
    const RValue* const selfValue = reinterpret_cast<const RValue*>(sp + 16);
    if (selfValue->kind != VALUE_OBJECT || !selfValue->pObj) return nullptr;
    *self =
        RValue_Kind(&fn->m_boundSelf) == VALUE_OBJECT && fn->m_boundSelf.pObj ? fn->m_boundSelf.pObj : selfValue->pObj;
    return code;
}

// The common script call, made in place by the fast loop: a script with code already prepared, given at least the
// arguments it declares (argument 0 on top at sp), making its own locals, with room for them and its items on the
// stack, and no trace (its plan, `p`, allowing it: a plan made while the trace is on lets no call in). Returns the new
// stack pointer (the callee's locals, where its items start), or null when the call is not such a call (VM_PushFrame
// makes it; the run's pc is not brought up to date). The caller goes on at `callerPc`, after the call
// (`callerProven`: running as proven code); the run is left at the callee's start. With `noteEntry` false the caller makes the entry's note itself (VM_NoteCallEntry), after it.
inline uint8_t* VM_EnterScript(CCode* script, const CCode::CallPlan* p, uint32_t argc, uint8_t* sp, VMExec* run,
                               uint32_t callerPc, bool callerProven, bool noteEntry = true) {
    if (!p || p->argsDeclared > argc || static_cast<size_t>(sp - run->stackBase) < p->room) return nullptr;
    VMFrame* f = reinterpret_cast<VMFrame*>(sp) - 1;
    VM_SaveCaller(f, run, callerProven);
    f->callerPc = callerPc; // the run's own pc is not written first: the block's copy would then wait for that store
    VM_SwitchToCall(f, argc, VM_Var(sp), run);
    run->pc = p->startPc;
    // The code's fields from the plan, which has them at hand (VM_LoadCode's, as they were when it was made).
    run->code = script;
    run->codeBytes = p->bytes;
    run->length = static_cast<uint32_t>(p->size);
    run->fused = p->fused;
    if (noteEntry && __builtin_expect(p->checkEntry, 0)) run->itemsChecked = 1;
    if (__builtin_expect(g_ProfilerActive, 0)) Profiler_Push(PROFILER_CODE, static_cast<uint32_t>(script->m_index));
    // The callee's own locals start unset, just below the frame (none: its items start at the frame), written from the
    // frame down to the last.
    const uint32_t localsCount = p->localsCount;
    RValue* const locals = reinterpret_cast<RValue*>(f) - localsCount;
    if (localsCount != 0) {
        RValue* c = reinterpret_cast<RValue*>(f);
        do *--c = RValue_MakeUnset();
        while (c != locals);
    }
    run->locals = locals;
    run->localsCount = localsCount;
    run->localsBorrowed = 0;
    run->callDepth += 1;
    return reinterpret_cast<uint8_t*>(locals);
}

// The try records a call's frame still carries when the call is left (the whole chain, innermost first).
void VM_FreeTryRecords(VMFrame* f);

// The cells of a call that has returned (its locals and arguments, below the caller's items once it has) go out of use
// with it: what they hold is released, as RValue_Free does, and a cell holding nothing to release (a number, a struct
// reference, ...) is left as it is, since nothing reads it again. The cells are first looked over with one bit per
// kind (its low 5 bits: a kind that only shares them with a holding one costs the exact test, nothing more), so that
// cells holding only numbers cost a load and a bit set each, and one test for all of them.
static_assert(VALUE_ARRAY == VALUE_STRING + 1 && VALUE_PTR == VALUE_STRING + 2, "the kinds holding something");
constexpr uint32_t VM_KINDS_HOLDING = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR);
// `seen` with the bit of each kind's low 5 bits among the `count` cells at `cells` set (VM_KINDS_HOLDING tells the
// kinds holding something).
inline uint32_t VM_KindSeen(const RValue* c, uint32_t seen) {
#if defined(__x86_64__)
    asm("btsl %1, %0" : "+r"(seen) : "r"(c->kind) : "cc"); // the bit of the kind's low 5 bits, in one step
#else
    seen |= 1u << (c->kind & 31);
#endif
    return seen;
}
// Two cells a step (the first alone when the count is odd): calls take few, and the loop's own steps cost as much as
// a cell's.
inline uint32_t VM_KindsSeen(const RValue* cells, uint32_t count, uint32_t seen) {
    const RValue* c = cells;
    if (count & 1) seen = VM_KindSeen(c++, seen);
    for (const RValue* const end = cells + count; c != end; c += 2) seen = VM_KindSeen(c + 1, VM_KindSeen(c, seen));
    return seen;
}
// Releases what the `count` cells at `cells` hold, once VM_KindsSeen has seen a kind holding something among them.
inline void VM_ReleaseHoldingCells(RValue* cells, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if ((cells[i].kind & MASK_KIND_RVALUE) - VALUE_STRING <= VALUE_PTR - VALUE_STRING) RValue_Free(&cells[i]);
    }
}
// The cells of a call that has returned: its own `localCount` locals at `locals` and its `argCount` arguments at `args`,
// looked over together, so that a call holding only numbers in both costs one test.
inline void VM_ReleaseCallCells(RValue* locals, uint32_t localCount, RValue* args, uint32_t argCount) {
    uint32_t seen;
    if (localCount == 0) {
        // The usual small call, one argument and no locals of its own: its one cell told at once, with no count taken
        // apart.
        if (__builtin_expect(argCount == 1, 1)) {
            if (__builtin_expect((args->kind & MASK_KIND_RVALUE) - VALUE_STRING <= VALUE_PTR - VALUE_STRING, 0))
                RValue_Free(args);
            return;
        }
        seen = VM_KindsSeen(args, argCount, 0);
    } else {
        seen = VM_KindsSeen(args, argCount, VM_KindsSeen(locals, localCount, 0));
    }
    if (__builtin_expect((seen & VM_KINDS_HOLDING) != 0, 0)) {
        VM_ReleaseHoldingCells(locals, localCount);
        VM_ReleaseHoldingCells(args, argCount);
    }
}
// The same for the `count` cells at `cells`.
inline void VM_ReleaseDeadCells(RValue* cells, uint32_t count) { VM_ReleaseCallCells(nullptr, 0, cells, count); }

// The caller's code fields for a return to `code` whose plan no longer holds (VMExec.cpp): its buffer prepared, the
// plan worked out again; a plan of those fields alone when none can be made.
const CCode::CallPlan* VM_CallerCodePlan(CCode* code);

// Leaves the innermost script call, whose frame `f` (marked, with a caller's code) the run is in: releases the
// callee's own locals and its arguments and restores the caller's state. Returns the address just above the callee's
// argument area (the caller's result slot is the 16 bytes below it); in *callerPlan, when that is given, the plan of
// the caller's code (CCode::CallPlan: its bytes, length, forms and jumps as the run now has them; its other fields
// are for calls of that code, and are not to be read from here).
inline __attribute__((always_inline)) uint8_t* VM_LeaveScript(VMExec* run, VMFrame* f,
                                                              const CCode::CallPlan** callerPlan = nullptr) {
    if (__builtin_expect(g_ProfilerActive, 0)) Profiler_Pop();
    const uint32_t calleeArgs = run->argCount;
    // What the callee holds goes first (its locals, its arguments, its try records), then the caller's state comes back
    // with no call in between, so that a reader of the run's fields just after this finds them at hand.
    const uint32_t localsCount = run->localsCount;
    VM_ReleaseCallCells(run->locals, localsCount != 0 && run->localsBorrowed == 0 ? localsCount : 0, run->args,
                        calleeArgs);
    if (__builtin_expect(f->tryRecord != nullptr, 0)) VM_FreeTryRecords(f);
    // The caller's code as its plan has it (one load from the code object, and the plan's count): a plan that holds
    // was made from the buffer, prepared, as it is now.
    CCode* const caller = f->callerCode;
    const CCode::CallPlan* plan = &caller->m_callPlan;
    if (__builtin_expect(plan->generation != VMBuffer_Generation, 0)) plan = VM_CallerCodePlan(caller);
    std::memcpy(VM_CallState(run), VM_CallState(f), VM_CALL_STATE_BYTES);
    VM_CurrentArgs = f->callerArgs;
    VM_CurrentArgCount = static_cast<int32_t>(f->callerArgCount);
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(f->callerSelf);
    run->callDepth -= 1;
    run->codeBytes = plan->bytes;
    run->length = static_cast<uint32_t>(plan->size);
    run->fused = plan->fused;
    if (callerPlan) *callerPlan = plan;
    return reinterpret_cast<uint8_t*>(f) + sizeof(VMFrame) + 16 * calleeArgs;
}

// Locals of the running call: cell for local id, null when out of range or no locals.
inline RValue* VM_LocalCell(VMExec* run, int id) {
    uint32_t slot = static_cast<uint32_t>(id - VM_LOCAL_ID_BASE);
    return (run->locals && slot < run->localsCount) ? &run->locals[slot] : nullptr;
}

// String constant i (debug: the debugger expression strings); false when out of range.
bool VM_StringConstant(int index, bool debug, const char** text, size_t* len);
// The shared record of the game's string constant i with a reference taken for the caller (what push.s pushes); null
// when i is out of range, the constant has no text or no record could be made (push's handler answers those).
RefString* VM_ConstantStringRecord(int32_t index);
// The records VM_ConstantStringRecord made since the table was last handed over, by index, for a push to find at once:
// entry i (i below `count`) is constant i's record, or null where none is made yet. The view holds no reference of
// its own (the kept records do) and is emptied by every hand-over (VM_SetStringConstants), so a record it shows is of
// the table handed over last, whose texts stay as they are until the next.
struct VMConstantRecordView {
    RefString* const* records;
    uint32_t count;
};
extern VMConstantRecordView VM_ConstantRecordView;
void VM_ForgetConstantRecordView();
// VM_ConstantStringRecord, the view read first.
inline RefString* VM_ConstantStringRecordShown(int32_t index) {
    if (static_cast<uint32_t>(index) < VM_ConstantRecordView.count) {
        if (RefString* const r = VM_ConstantRecordView.records[index]) {
            RefString_IncRef(r);
            return r;
        }
    }
    return VM_ConstantStringRecord(index);
}

// String parsers of the conversions and comparisons: false (and, with report, the runtime error
// "unable to convert string \"%s\" to ...") when no characters were read.
bool String_ToReal(const char* text, bool report, double* out);
bool String_ToInt64(const char* text, bool report, int64_t* out);
bool String_ToBool(const char* text, bool report, bool* out);
// Truncation of a double to a 64-bit integer without undefined behaviour (NaN gives 0, out of range clamps).
int64_t VM_TruncI64(double d);

// A variable's name for messages.
const char* VM_VariableName(int id);

// The saved copy of the current element container (savearef / restorearef).
extern QBObjectBase* VM_SavedElementContainer;

// The static-variable store of a code object: a struct kept as a collector root, whose slots by variable id are the
// statics (with the initialised marker). Made on first use when `create` is set, else null when missing.
QBObjectBase* VM_StaticsObject(CCode* code, bool create);
RValue* VM_StaticCell(CCode* code, int id, bool create);
void VM_StaticsClear();
// Visits every static variable of a code object (none when it has no statics).
void VM_StaticsForEach(CCode* code, void (*fn)(void* ctx, int id, RValue* cell), void* ctx);

// The method value of a function index, unbound: what the `method` built-in makes of (undefined, index), with the
// current run's self and other. Undefined when that built-in is not registered or the index names nothing.
RValue VM_UnboundMethod(int index);

// Machine-stack guard: true when another nested run would risk the machine stack.
bool VM_MachineStackLow();
