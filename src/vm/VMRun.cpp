// VMRun.cpp: the interpreter loop: computed-goto dispatch with the hottest forms inline, compiled twice (the form that
// checks the items of every instruction, and the one that runs proven code), and the entry points of a run.
//
// The loop keeps at least VM_STACK_SLACK bytes free below the stack pointer before every instruction (growing the
// block when needed), so no single instruction can write below the block; dup, which can push more, checks its own
// size.
//
// A run a debugger is attached to (VM_RunDebug) goes through the checking form with the run's `debugged` flag set:
// every instruction then takes the loop's full dispatch, the path every inline form falls back to, with the
// debugger's instruction hook before it, and never an inline form (the debugger may write over the code or move the pc
// between two instructions, which the prepared forms know nothing of).
//
// The loop's paths come in fragments by concern, included inside it in this order: VMLoopVariables.inc (variables and
// arrays), VMLoopFused.inc (fused forms), VMLoopArith.inc (arithmetic, comparisons, conversions), VMLoopCalls.inc
// (branches, calls and returns); the helpers they use are VMRunCells.inc's and VMRunTyped.inc's.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "foundation/Hooks.h"
#include "foundation/IntRange.h"
#include "value/CellEpoch.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"
#include "vm/Profiler.h"
#include "vm/VMBuffer.h"
#include "vm/VMWorld.h"
#include "vm/VMInternal.h"

#if defined(QV_LOOP_UNIT)
// Each unit compiles one form of the loop (below: QV_LOOP_UNIT), so a helper only the other form uses is left out.
#pragma clang diagnostic ignored "-Wunneeded-internal-declaration"
#endif

// ---- helpers of the loop: the end of a run, items, arguments, locals ------------------------------------------------

namespace {

// The end of a run: the value it leaves into `result` (what `result` held released first) and, with freeLocals, the
// release of its own locals. Only a cell that may hold a reference (a string, an array, an owned pointer) is released
// and left undefined; a number, a struct (the collector's), undefined or unset has nothing to release, and its cell
// goes with the run's frame as it is (nothing reads the locals once the run no longer names them). Kept out of the
// loop's function, so that what happens here leaves the loop's code as it is.
__attribute__((noinline)) void FinishRun(VMExec* run, uint8_t* sp, uint8_t* base, RValue* result, bool freeLocals) {
    if (result && sp + 16 <= base) {
        RValue_ReleaseGivenUp(result);
        std::memcpy(result, sp, 16);
    }
    if (freeLocals && run->localsBorrowed == 0 && run->locals) {
        RValue* const cells = run->locals;
        for (uint32_t i = 0, n = run->localsCount; i < n; ++i)
            if (__builtin_expect(RValue_MayHold(&cells[i]), 0)) RValue_Free(&cells[i]);
        run->locals = nullptr;
        run->localsCount = 0;
    }
}

// The bytes of items the instruction at `at` takes at the least: prepared with the code, else worked out.
// The prepared number is the word's at a multiple of 4 only (a word starting anywhere else is worked out). A debugged
// run works it out from the word as it is now: the debugger may have written a break over the one preparation saw.
inline uint32_t GenericNeed(const VMExec* run, uint32_t w, const uint8_t* operand, uint32_t at) {
    const uint8_t units = run->fused && (at & 3) == 0 && run->debugged == 0
                              ? VMBuffer_NeedAt(run->fused, run->length, at)
                              : VM_NEED_UNKNOWN;
    return units != VM_NEED_UNKNOWN ? 8u * units : VM_OperandBytes(w, operand);
}

// kind == first || kind == second, `first` (the usual kind) tested first and alone: merged into one test of the two
// kinds, as the compiler would merge them, the tests come in the order it picks, whatever it is told to expect.
inline __attribute__((always_inline)) bool KindEither(uint32_t kind, uint32_t first, uint32_t second) {
    if (__builtin_expect(kind == first, 1)) return true;
    asm("" : "+r"(kind)); // the kind as a value the compiler cannot see into
    return kind == second;
}

// True when an argument is pushed as a copy of its bits: a number (the usual case, tested first whatever the compiler
// would lay out) or a struct reference.
inline __attribute__((always_inline)) bool ArgumentCopiesAsBits(const RValue& v) {
    return KindEither(v.kind, VALUE_REAL, VALUE_OBJECT);
}

// argument0's id (VMWorld: argument0Id) as the slot the jumps' data holds for it (VMBuffer.h: an id less
// VM_LOCAL_ID_BASE, as a 32-bit sum), so that a slot less this is the number of the argument the id names (as a 32-bit
// sum: an id below argument0's gives 2^32 less the distance). While the world knows no argument0 (0), every id
// (VM_VAR_ID_MASK, 27 bits) gives 2^31 or more, so that none names an argument.
inline uint32_t ArgumentSlotBase() {
    const int a0 = VM_World.argument0Id;
    return a0 > 0 ? static_cast<uint32_t>(a0) - static_cast<uint32_t>(VM_LOCAL_ID_BASE)
                  : 0x80000000u - static_cast<uint32_t>(VM_LOCAL_ID_BASE);
}
// ArgumentSlotBase as the fast loop last found it, when it started (the loop running proven code reads it).
uint32_t g_ArgSlotBase = 0;
// The number of the argument the operand at `at` names: its slot in the jumps' data less g_ArgSlotBase (past any
// argument count when the id names none).
inline __attribute__((always_inline)) uint32_t JumpArgument(const uint8_t* jumps, uintptr_t at) {
    return VMBuffer_JumpData(jumps, at, 0) - g_ArgSlotBase;
}

// The cell of the argument the read at `at` names, as its path finds it: through self (op_push_self_argument: with a
// self, among the current arguments), by its position (op_push_argpos: among the current arguments) or by its id
// (op_push_argid: among the run's); null where the path finds none.
inline __attribute__((always_inline)) const RValue* SelfArgumentCell(const uint8_t* jumps, uintptr_t at,
                                                                     const VMExec* run) {
    const uint32_t n = JumpArgument(jumps, at);
    if (n < VM_ARGUMENT_VARIABLES && run->self && static_cast<int32_t>(n) < VM_CurrentArgCount)
        return &VM_CurrentArgs[n];
    return nullptr;
}
inline __attribute__((always_inline)) const RValue* ArgumentByPositionCell(const uint8_t* code, uintptr_t at) {
    const int32_t n = static_cast<int32_t>(VM_Load<uint32_t>(code + at + 4) & 0xFF);
    return n < VM_CurrentArgCount ? &VM_CurrentArgs[n] : nullptr;
}
inline __attribute__((always_inline)) const RValue* ArgumentByIdCell(const uint8_t* jumps, uintptr_t at,
                                                                     const VMExec* run) {
    const uint32_t n = JumpArgument(jumps, at);
    return n < run->argCount ? &run->args[n] : nullptr;
}

// True when both values hold a real: their two kinds in one test (a real's is 0), for the usual case.
static_assert(VALUE_REAL == 0, "a real's kind is 0");
inline __attribute__((always_inline)) bool BothReal(const RValue* a, const RValue* b) {
    return (a->kind | b->kind) == VALUE_REAL;
}

// True when the code being run is proven (VMBuffer.h) and the run may rely on that, its locals covering every local the
// code names: the fast loop then leaves out the per-instruction check of the items, and that of the locals.
inline bool ItemsProven(const VMExec* run) {
    return run->fused && !run->itemsChecked && VMBuffer_Proven(run->fused, run->length) &&
           VMBuffer_LocalsCovered(run->fused, run->length, run->locals ? run->localsCount : 0);
}

#ifndef NDEBUG
// Proven code short of items or of room at an instruction: a fault of the proof, not of the code.
[[noreturn]] void ProofBroken(const VMExec* run, uint32_t w, uint32_t at) {
    std::fprintf(stderr, "VM: proven code outside its proof at %u (%08x) in %s\n", at, static_cast<unsigned>(w),
                 VM_RunName(run) ? VM_RunName(run) : "<unknown>");
    std::abort();
}
// Proven code reading a local past its run's locals: a fault of the guard that lets it run unchecked.
[[noreturn]] void LocalsBroken(const VMExec* run, uint32_t offset, uint32_t count, uintptr_t at) {
    std::fprintf(stderr, "VM: proven code reads local %u of %u at %u in %s\n", offset / 16u, count,
                 static_cast<unsigned>(at), VM_RunName(run) ? VM_RunName(run) : "<unknown>");
    std::abort();
}
#endif

// The cell of local `id` among `count` cells at `locals`, null when out of range.
inline RValue* LocalAt(RValue* locals, uint32_t count, int id) {
    const uint32_t slot = static_cast<uint32_t>(id - VM_LOCAL_ID_BASE);
    if (slot >= count) return nullptr;
    if (!locals) __builtin_unreachable(); // no locals: the count is 0
    return &locals[slot];
}

// The cell at byte `offset` among the `count` cells at `locals`, for proven code whose locals cover every local it
// names (VMBuffer.h: VMBuffer_LocalsNamed): never null, never past the count.
inline __attribute__((always_inline)) RValue* JumpLocal(RValue* locals, uint32_t offset,
                                                        [[maybe_unused]] uint32_t count,
                                                        [[maybe_unused]] const VMExec* run,
                                                        [[maybe_unused]] uintptr_t at) {
#ifndef NDEBUG
    if (offset / sizeof(RValue) >= count) LocalsBroken(run, offset, count, at);
#endif
    RValue* const c = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(locals) + offset);
    if (!c) __builtin_unreachable(); // a cell of the locals, which the caller need not test
    return c;
}

// ---- the cells of variables and arrays (VMRunCells.inc) -------------------------------------------------------------
#include "vm/VMRunCells.inc"

// ---- typed arithmetic by operand types (VMRunTyped.inc) -------------------------------------------------------------
#include "vm/VMRunTyped.inc"

// The constant push at `o` that preparation took into a fused form (VMBuffer.h: push.i.e, push.i or push.d): the number
// it pushes, and its length in *len.
QV_ALWAYS_INLINE double FusedConstant(const uint8_t* code, uint32_t o, uint32_t* len) {
    const uint32_t w = VM_Load<uint32_t>(code + o);
    if ((w >> 24) == VM_BYTE_PUSHI) {
        *len = 4;
        return static_cast<int16_t>(w);
    }
    if (VM_WordType1(w) == VM_T_INT) {
        *len = 8;
        return VM_Load<int32_t>(code + o + 4);
    }
    *len = 12;
    return VM_Load<double>(code + o + 4);
}

// The target of a branch at `from` by `offset` words, as a 32-bit sum: one before the start of the code wraps round to
// one past its end, which the caller reports.
QV_ALWAYS_INLINE uint32_t BranchTarget(uintptr_t from, int32_t offset) {
    return static_cast<uint32_t>(from) + 4 * static_cast<uint32_t>(offset);
}

// Falling off the end of a called script gives the caller the number 0.
inline uint8_t* FallOffEnd(uint8_t* sp, VMExec* run) {
    uint8_t* ret = VM_ReturnFromCall(sp, run);
    *VM_Var(ret - 16) = RValue_MakeReal(0);
    return ret - 16;
}

// ---- the debugged run's steps out of the loop (DebugStep, EndDebugged) ----------------------------------------------

// What a debugged run (VMExec: debugged) does before each instruction, its pc and the loop's in step: the stack grown
// when short of room; then, within the code, the debugger's instruction hook (which may move the pc, write over the
// code or run code of its own) and the report of an instruction cut by the end of the code, which ends the run. The
// loop then runs the instruction at the pc through its handler or, the pc at the end, ends the code. Out of line, so
// that the loop's own code stays as it is.
__attribute__((noinline, cold)) uint8_t* DebugStep(VMExec* run, uint8_t* sp) {
    if (static_cast<size_t>(sp - run->stackBase) < VM_STACK_SLACK) sp = VM_GrowStack(sp, run);
    if (run->pc >= run->length) return sp;
    if (QV_HOOK_READY(g_VMDebugger.instruction)) g_VMDebugger.instruction(run);
    const uint32_t at = run->pc;
    run->currentPc = at;
    if (at + 4 > run->length || at + VM_WordLength(VM_Load<uint32_t>(run->codeBytes + at)) > run->length) {
        VM_RaiseError(run, "instruction at %u runs past the end of the code", at); // returns with the run ended
        return sp;
    }
    VM_CurrentExec = run;
    return sp;
}

// The end of a debugged run's outermost code: its result, its locals left to the caller (RunRecord's end of the run
// releases them); a debugged run is never one of repeated runs. False: the loop has nothing more to run.
__attribute__((noinline, cold)) bool EndDebugged(VMExec* run, uint8_t* sp, RValue* result) {
    FinishRun(run, sp, VM_ItemsBase(run), result, false);
    return false;
}

} // namespace

// ---- the loop: its dispatch, the full dispatch and the inline forms -------------------------------------------------
//
// Dispatch is a computed goto on the form prepared for each position of the code (VMBuffer.h): the opcode byte (which
// carries the format and operand bits), or the form of an instruction whose word and operand already pick one of the
// loop's inline paths, or of a fused sequence. The hot forms are handled inline: integer immediates, local reads and
// writes, arguments, variables of self, globals and struct members holding numbers, number arithmetic and
// comparisons, branches, calls by constant index, returns and the exit of the outermost code. Everything else goes
// through the instruction's handler (Instruction.h: VM_OPCODES) on the full dispatch (op_generic), with the run's pc
// brought up to date first.

// Each form ends with its own copy of the dispatch (one indirect jump per form predicts far better than a single
// shared one); the rare cases (near the end of the code, a stack to grow) go through the full dispatch.
// Proven code has the room it needs from its entry (VMBuffer.h): no check of it (debug builds make sure).
// The end of the code, and every position where a word or its instruction would run past it, have the form
// VM_FORM_NEAR_END, which takes the careful path, so no form need check the length (pc never passes the end between
// one instruction and the next: their lengths are known and the branches check their targets; wherever the run's pc
// is loaded back, the full dispatch is taken). Each form loads the word it reads itself (VM_WORD), past that test.
// The loop that runs proven code jumps through the code's jumps (VMBuffer.h), pc being a multiple of 4 there (its
// dispatch sends any other pc to the checking loop; every form's length and every branch are whole words).
#define VM_JUMP()                                                                                                      \
    do {                                                                                                               \
        if constexpr (kChecked)                                                                                        \
            goto* labels[forms[pc]];                                                                                   \
        else                                                                                                           \
            goto** reinterpret_cast<void* const*>(jumps + 4 * static_cast<uintptr_t>(pc));                             \
    } while (0)
#define VM_NEXT()                                                                                                      \
    do {                                                                                                               \
        if (kChecked ? __builtin_expect(sp < limit, 0) : VM_ROOM_CHECK()) goto dispatch;                               \
        at = pc;                                                                                                       \
        VM_JUMP();                                                                                                     \
    } while (0)
#define VM_WORD() (w = VM_Load<uint32_t>(code + at))
// A branch counted by an inline form (VM.h: VM_CountBranch). When the code must stop, the instruction at `at` goes to
// its handler, which counts again and raises the stop with the instruction noted (VMInternal.h: VM_NoteInstruction),
// so what the frame holds is released exactly: the form may have done nothing of the instruction yet (pc aside).
#define VM_COUNT_BRANCH()                                                                                              \
    if (__builtin_expect(--VM_BranchesLeft == 0, 0) && VM_BranchesCounted()) goto op_generic

// The loop comes in two forms: kChecked refuses an instruction that would take more items than the code being run
// holds; the other runs proven code (VMBuffer.h), where no instruction can, and leaves the check out. Each returns
// true, the stack pointer in *spIo, when the code it reaches (a call, a return) needs the other form.
// Left to itself gcc merges the forms' identical dispatch tails back into one shared indirect jump; and its global
// common subexpression pass (which its manual advises against for computed gotos) hoists values such as sp + 16 into
// every form's tail, for the few forms that use them. clang has no attribute for either (its builds are for the
// fuzzers, not for speed).
#if defined(__clang__)
#define QV_LOOP_CODEGEN
#else
#define QV_LOOP_CODEGEN __attribute__((optimize("no-crossjumping", "no-gcse")))
#endif

// The sanitizer build compiles the two forms in two units side by side (CMakeLists.txt: QV_LOOP_UNIT): this file as
// unit 1, with the checking form and the entry points, and again as unit 2 (VMRunProven.cpp, made by the build), with
// the proven form alone; the forms then have a name the units share. Every other build compiles the file once, both
// forms in it.
#if defined(QV_LOOP_UNIT)
namespace vm_loop {
#else
namespace {
#endif
template <bool kChecked>
QV_LOOP_CODEGEN bool FastLoop(VMExec* run, RValue* result, uint8_t** spIo, int32_t savedArgc) {
    // ---- the dispatch tables, made on the first call ----------------------------------------------------------------
    uint8_t* sp = *spIo;
    static void* labels[256 + VM_MORE_JUMPS];
    // The second dispatch of conv (by the word's type byte: from in the low nibble, to in the high one), neg and not (by
    // the operand's type); an entry no prepared form names takes the handler.
    constexpr int kConvLabels = 0, kNegLabels = 256, kNotLabels = 256 + 16;
    static void* typeLabels[256 + 32];
    static bool labelsReady = false;
    if (!labelsReady) {
        for (void*& l : typeLabels) l = &&op_generic;
#define VM_CONV_LABELS(n, name, TL, TR) typeLabels[kConvLabels + ((TR) << 4 | (TL))] = &&op_conv_##name;
        VM_TYPE_PAIRS(VM_CONV_LABELS)
#undef VM_CONV_LABELS
#define VM_UNARY_LABELS(name, T)                                                                                       \
    typeLabels[kNegLabels + (T)] = &&op_neg_##name;                                                                    \
    typeLabels[kNotLabels + (T)] = &&op_not_##name;
        VM_UNARY_LABELS(d, VM_T_DOUBLE)
        VM_UNARY_LABELS(i, VM_T_INT)
        VM_UNARY_LABELS(l, VM_T_LONG)
        VM_UNARY_LABELS(b, VM_T_BOOL)
        VM_UNARY_LABELS(v, VM_T_VAR)
#undef VM_UNARY_LABELS
        for (int i = 0; i < 256; ++i) labels[i] = &&op_generic;
        labels[VM_BYTE_PUSHI] = &&op_pushi;
        labels[VM_BYTE_PUSH] = &&op_push;
        labels[VM_BYTE_PUSHLOC] = &&op_pushloc;
        labels[VM_BYTE_ADD] = &&op_add;
        labels[VM_BYTE_SUB] = &&op_sub;
        labels[VM_BYTE_MUL] = &&op_mul;
        labels[VM_BYTE_SET] = &&op_set;
        labels[VM_BYTE_B] = &&op_b;
        labels[VM_BYTE_BT] = &&op_bt;
        labels[VM_BYTE_BF] = &&op_bf;
        labels[VM_BYTE_CONV] = &&op_conv;
        labels[VM_BYTE_CALL] = &&op_call;
        labels[VM_BYTE_CALLV] = &&op_call;
        labels[VM_BYTE_RET] = &&op_ret;
        labels[VM_BYTE_POPZ] = &&op_popz;
        labels[VM_BYTE_EXIT] = &&op_exit;
        labels[VM_BYTE_EXT] = &&op_ext;
        labels[VM_FORM_NEAR_END] = &&near_end;
        labels[VM_FORM_LOCAL_ADD] = &&op_local_add;
        labels[VM_FORM_PUSH_ARGPOS] = &&op_push_argpos;
        labels[VM_FORM_PUSH_ARGID] = &&op_push_argid;
        labels[VM_FORM_PUSH_LOCAL_ELEMENT] = &&op_push_local_element;
        labels[VM_FORM_PUSH_SELF] = &&op_push_self;
        labels[VM_FORM_PUSH_SELF_BUILTIN] = &&op_push_self_builtin;
        labels[VM_FORM_PUSH_SELF_ELEMENT] = &&op_push_self_element;
        labels[VM_FORM_PUSH_GLOBAL] = &&op_push_global;
        labels[VM_FORM_PUSH_MEMBER] = &&op_push_member;
        labels[VM_FORM_POP_MEMBER] = &&op_pop_member;
        labels[VM_FORM_PUSH_MEMBER_ELEMENT] = &&op_push_member_element;
        labels[VM_FORM_POP_MEMBER_ELEMENT] = &&op_pop_member_element;
        labels[VM_FORM_POP_SELF] = &&op_pop_self;
        labels[VM_FORM_POP_SELF_BUILTIN] = &&op_pop_self_builtin;
        labels[VM_FORM_PUSH_SELF_ARGUMENT] = &&op_push_self_argument;
        labels[VM_FORM_PUSH_SELF_ARGUMENT_ELEMENT] = &&op_push_self_argument_element;
        labels[VM_FORM_POP_GLOBAL] = &&op_pop_global;
        labels[VM_FORM_POP_LOCAL_ELEMENT] = &&op_pop_local_element;
        labels[VM_FORM_POP_LOCAL] = &&op_pop_local;
        labels[VM_FORM_ADD_VV] = &&op_add_vv;
        labels[VM_FORM_SUB_VV] = &&op_sub_vv;
        labels[VM_FORM_MUL_VV] = &&op_mul_vv;
        labels[VM_FORM_ADD_IV] = &&op_add_iv;
        labels[VM_FORM_SUB_IV] = &&op_sub_iv;
        labels[VM_FORM_MUL_IV] = &&op_mul_iv;
        labels[VM_FORM_PUSH_ELEMENT_AT_LOCAL] = &&op_push_element_at_local;
        labels[VM_FORM_PUSH_MEMBER_AT_LOCAL] = &&op_push_member_at_local;
        labels[VM_FORM_PUSH_ADD_POP_LOCAL] = &&op_push_add_pop_local;
        labels[VM_FORM_POP_ELEMENT_AT_LOCAL] = &&op_pop_element_at_local;
        labels[VM_FORM_PUSHAF_AT_LOCAL] = &&op_pushaf_at_local;
        labels[VM_FORM_POPAF_AT_LOCAL] = &&op_popaf_at_local;
        labels[VM_FORM_PUSHAF_AT_LOCALS] = &&op_pushaf_at_locals;
        labels[VM_FORM_PUSH_2D_AT_LOCALS] = &&op_push_2d_at_locals;
        labels[VM_FORM_PUSH_2D_ON_TOP] = &&op_push_2d_on_top;
        labels[VM_FORM_CONV_PUSHAF] = &&op_conv_pushaf;
        labels[VM_FORM_CONV_PUSH_2D] = &&op_conv_push_2d;
        labels[VM_FORM_PUSH_LOCAL_ADD] = &&op_push_local_add;
        labels[VM_FORM_PUSH_LOCAL_MUL] = &&op_push_local_mul;
        labels[VM_FORM_ADD_VV_POP_LOCAL] = &&op_add_vv_pop_local;
        labels[VM_FORM_SELF_ADD] = &&op_self_add;
        labels[VM_FORM_GLOBAL_ADD] = &&op_global_add;
        labels[VM_FORM_PUSH_LOCAL_MEMBER] = &&op_push_local_member;
        labels[VM_FORM_POP_LOCAL_MEMBER] = &&op_pop_local_member;
#define VM_PAIR_LABELS(n, name, TL, TR)                                                                                \
    labels[VM_FORM_BINARY + n] = &&op_binary_##name;                                                                   \
    labels[VM_FORM_SET + n] = &&op_set_##name;                                                                         \
    labels[VM_ArithPairForm(0, n)] = &&op_add_pair_##name;                                                             \
    labels[VM_ArithPairForm(1, n)] = &&op_sub_pair_##name;                                                             \
    labels[VM_ArithPairForm(2, n)] = &&op_mul_pair_##name;
        VM_TYPE_PAIRS(VM_PAIR_LABELS)
#undef VM_PAIR_LABELS
        labels[VM_FORM_CONV] = &&op_conv_typed;
        labels[VM_FORM_NEG] = &&op_neg_typed;
        labels[VM_FORM_NOT] = &&op_not_typed;
        labels[VM_FORM_PUSH_SCOPED] = &&op_push_scoped;
        labels[VM_FORM_POP_SCOPED] = &&op_pop_scoped;
        labels[VM_FORM_PUSH_OTHER] = &&op_push_other;
        labels[VM_FORM_POP_OTHER] = &&op_pop_other;
        labels[VM_FORM_PUSH_OTHER_ELEMENT] = &&op_push_other_element;
        labels[VM_FORM_PUSH_SELECTED] = &&op_push_selected;
        labels[VM_FORM_POP_SELECTED] = &&op_pop_selected;
        labels[VM_FORM_PUSH_STACK_SELECTED] = &&op_push_stack_selected;
        labels[VM_FORM_POP_STACK_SELECTED] = &&op_pop_stack_selected;
        labels[VM_FORM_PUSH_SELECTED_ELEMENT] = &&op_push_selected_element;
        labels[VM_FORM_POP_SELECTED_ELEMENT] = &&op_pop_selected_element;
        labels[VM_FORM_PUSH_STACK_SELECTED_ELEMENT] = &&op_push_stack_selected_element;
        labels[VM_FORM_POP_STACK_SELECTED_ELEMENT] = &&op_pop_stack_selected_element;
        labels[VM_FORM_PUSH_GLOBAL_ELEMENT] = &&op_push_global_element;
        labels[VM_FORM_POP_ARGUMENT] = &&op_pop_argument;
        labels[VM_FORM_POP_ELEMENT] = &&op_pop_element;
        labels[VM_FORM_POP_SELF_ELEMENT] = &&op_pop_self_element;
        labels[VM_FORM_POP_OTHER_ELEMENT] = &&op_pop_other_element;
        labels[VM_FORM_POP_GLOBAL_ELEMENT] = &&op_pop_global_element;
        labels[VM_FORM_LOCAL_ADD_K] = &&op_local_add_k;
        labels[VM_FORM_LOCAL_ADD_KD] = &&op_local_add_kd;
        labels[VM_FORM_CONV_VD] = &&op_conv_vd;
        labels[VM_FORM_CONV_VI] = &&op_conv_vi;
        labels[VM_FORM_CONV_VL] = &&op_conv_vl;
        labels[VM_FORM_CONV_VB] = &&op_conv_vb;
        labels[VM_FORM_NOT_V] = &&op_not_v;
        labels[VM_FORM_CALL_SCRIPT] = &&op_call_script;
        labels[VM_FORM_CALL_THIS] = &&op_call_this;
        labels[VM_FORM_RET_V] = &&op_ret_v;
        // Only the proven loop's jumps reach the paths beside the forms': the checking loop leaves them out.
        if constexpr (!kChecked) {
#define VM_COMPARE_LABELS(pair, TL, TR) labels[VM_CompareJump(VM_CompareJumpPair(TL, TR))] = &&op_compare_##pair;
            VM_COMPARE_JUMP_PAIRS(VM_COMPARE_LABELS)
#undef VM_COMPARE_LABELS
            labels[VM_PushConstantJump(false)] = &&op_push_k4;
            labels[VM_PushConstantJump(true)] = &&op_push_k8;
#define VM_BINARY_JUMP_LABEL(k, pair, TL, TR, op, byte)                                                                \
    labels[VM_BinaryJump(VM_BinaryJumpSlot(op, k))] = &&op_##byte##_##pair;
            VM_BINARY_JUMPS_OF(VM_BINARY_JUMP_LABEL)
#undef VM_BINARY_JUMP_LABEL
            labels[VM_LocalsArithJump()] = &&op_locals_add;
            g_FastPaths = labels;
            labels[VM_SelectedStoreJump(false, 1)] = &&op_pop_selected_one;
            labels[VM_SelectedStoreJump(false, 2)] = &&op_pop_selected_two;
            labels[VM_SelectedStoreJump(true, 2)] = &&op_pop_selected_element_two;
            labels[VM_LocalCompareJump()] = &&op_local_compare_jump;
            labels[VM_PopLocalVarJump()] = &&op_pop_local_vv;
            labels[VM_BranchJump()] = &&op_b_known;
            labels[VM_ConstLocalJump(0, true)] = &&op_const_local_add_store;
            labels[VM_ConstLocalJump(1, true)] = &&op_const_local_sub_store;
            labels[VM_ConstLocalJump(0, false)] = &&op_const_local_add;
            labels[VM_ConstLocalJump(1, false)] = &&op_const_local_sub;
            labels[VM_ConstLocalJump(2, false)] = &&op_const_local_mul;
            labels[VM_LocalConstJump(0)] = &&op_local_const_add;
            labels[VM_LocalConstJump(1)] = &&op_local_const_sub;
            labels[VM_LocalConstJump(2)] = &&op_local_const_mul;
            labels[VM_LocalConstJump(3)] = &&op_local_const_and;
            labels[VM_LocalConstJump(4)] = &&op_local_const_or;
            labels[VM_LocalConstJump(5)] = &&op_local_const_xor;
            labels[VM_LocalConstJump(6)] = &&op_local_const_shl;
            labels[VM_LocalConstJump(7)] = &&op_local_const_shr;
            labels[VM_VariableAddJump(false, 4)] = &&op_self_add_4;
            labels[VM_VariableAddJump(false, 8)] = &&op_self_add_8;
            labels[VM_VariableAddJump(false, 12)] = &&op_self_add_12;
            labels[VM_VariableAddJump(true, 4)] = &&op_global_add_4;
            labels[VM_VariableAddJump(true, 8)] = &&op_global_add_8;
            labels[VM_VariableAddJump(true, 12)] = &&op_global_add_12;
            labels[VM_ConstValueJump(4)] = &&op_push_const_value_4;
            labels[VM_ConstValueJump(8)] = &&op_push_const_value_8;
            labels[VM_CondBranchJump(true)] = &&op_bt_known;
            labels[VM_CondBranchJump(false)] = &&op_bf_known;
            labels[VM_PushStringVarJump()] = &&op_push_string_var;
            // (a local then a constant is VM_LocalCompareJump's: its slot is never prepared)
            labels[VM_ReadsCompareJump(VM_READ_LOCAL, VM_READ_CONSTANT)] = &&op_local_compare_jump;
#define VM_READS_COMPARE_LABEL(label, FIRST, SECOND, own)                                                              \
    labels[VM_ReadsCompareJump(VM_READ_##FIRST, VM_READ_##SECOND)] = &&label;
            VM_READS_COMPARE_PAIRS(VM_READS_COMPARE_LABEL)
#undef VM_READS_COMPARE_LABEL
#define VM_READ_ARITH_LABELS(name, read)                                                                               \
    labels[VM_ReadArithJump(read, 0)] = &&name##_add;                                                                  \
    labels[VM_ReadArithJump(read, 1)] = &&name##_sub;                                                                  \
    labels[VM_ReadArithJump(read, 2)] = &&name##_mul;
            VM_READ_ARITH_LABELS(op_local_read_arith, VM_ARITH_READ_LOCAL)
            VM_READ_ARITH_LABELS(op_self_argument_read_arith, VM_ARITH_READ_SELF_ARGUMENT)
            VM_READ_ARITH_LABELS(op_argid_read_arith, VM_ARITH_READ_ARGID)
            VM_READ_ARITH_LABELS(op_argpos_read_arith, VM_ARITH_READ_ARGPOS)
#undef VM_READ_ARITH_LABELS
#define VM_ARGUMENT_CONST_LABELS(name, byId, constantFirst)                                                            \
    labels[VM_ArgumentConstJump(byId, constantFirst, 0)] = &&name##_add;                                               \
    labels[VM_ArgumentConstJump(byId, constantFirst, 1)] = &&name##_sub;                                               \
    labels[VM_ArgumentConstJump(byId, constantFirst, 2)] = &&name##_mul;
            VM_ARGUMENT_CONST_LABELS(op_self_argument_const, false, false)
            VM_ARGUMENT_CONST_LABELS(op_argid_const, true, false)
            VM_ARGUMENT_CONST_LABELS(op_const_self_argument, false, true)
            VM_ARGUMENT_CONST_LABELS(op_const_argid, true, true)
#undef VM_ARGUMENT_CONST_LABELS
        }
        labelsReady = true;
    }
    if (!run) { // asked for the paths (VM_FastLoopLabels)
        *spIo = reinterpret_cast<uint8_t*>(labels);
        return false;
    }

    // ---- the loop's state, and the macros the forms share -----------------------------------------------------------
    const uint8_t* code;
    const uint8_t* forms; // the form to dispatch on, per byte of the code (VMBuffer.h)
    const uint8_t* jumps; // the code's jumps (VMBuffer.h), of the loop that runs proven code
    // Offsets in the code (below 2^32), as wide as a pointer: they index the code and its jumps with no conversion.
    uintptr_t pc;
    uintptr_t at = 0; // offset of the instruction being executed
    uint32_t length;
    uint32_t w;
    const RValue* held =
        nullptr; // the variable's cell a member step of the struct it holds reads (VM_MEMBER_OF_VARIABLE)
// The operand of the instruction at `at`, worked out by the forms that read it: a variable kept from one form to the
// next would cost every dispatch its update.
#define operand (code + at + 4)
    uint8_t* limit; // the lowest stack pointer allowed before an instruction
    uint8_t* base;  // where the items of the code being run start (VM_ItemsBase): no instruction takes more
    // The locals of the code being run (run->locals), and how many of them: none when null. gcc, left to itself, keeps
    // the base in the stack frame and loads it at every read of a local; named as a register of its own (one the calls
    // the loop makes keep), it stays there. The register takes no part in the meaning: any compiler may ignore it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    register RValue* locals asm("r13");
#else
    RValue* locals;
#endif
    uint32_t localsCount;
    // argument0's id as a slot of the jumps' data, as the world has it when the loop starts: the world's interface is
    // installed before code runs, and stays as it is during a run.
    g_ArgSlotBase = ArgumentSlotBase();

#define VM_LOAD_STATE()                                                                                                \
    do {                                                                                                               \
        code = run->codeBytes, pc = run->pc, length = run->length, limit = run->stackBase + VM_STACK_SLACK;            \
        forms = VMBuffer_Forms(run->fused, length);                                                                    \
        jumps = reinterpret_cast<const uint8_t*>(VMBuffer_Jumps(run->fused, length));                                  \
        locals = run->locals, localsCount = locals ? run->localsCount : 0;                                             \
        base = VM_ItemsBase(run);                                                                                      \
        if (ItemsProven(run) == kChecked) goto switch_form;                                                            \
    } while (0)
#ifdef NDEBUG
#define VM_PROOF_CHECK(n) ((void)0)
#define VM_ROOM_CHECK() false
#else
#define VM_PROOF_CHECK(n) (VM_ItemsShort(sp, base, (n)) ? ProofBroken(run, VM_Load<uint32_t>(code + at), at) : (void)0)
#define VM_ROOM_CHECK() (sp < limit ? (ProofBroken(run, VM_Load<uint32_t>(code + at), at), false) : false)
#endif
// An inline form that takes n bytes of items: fewer there go to the handler path, which refuses the instruction.
// Proven code has them (debug builds make sure).
#define VM_NEED(n)                                                                                                     \
    if (kChecked ? __builtin_expect(VM_ItemsShort(sp, base, (n)), 0) : (VM_PROOF_CHECK(n), false)) goto op_generic
// True when n bytes of items are there (a condition of an inline form).
#define VM_HAS(n) (kChecked ? !VM_ItemsShort(sp, base, (n)) : (VM_PROOF_CHECK(n), true))
#define VM_SAVE_PC() (run->pc = pc)
// The cell of local id, null when out of range (VM_LocalCell).
#define VM_LOCAL(id) LocalAt(locals, localsCount, (id))
// The cell of the local the instruction's operand names, null when out of range. The loop that runs proven code takes
// its offset from the jump's data and tests nothing: it runs only while the locals cover every local the code names
// (VMBuffer.h: VMBuffer_LocalsNamed; debug builds make sure).
#define VM_OPERAND_LOCAL()                                                                                             \
    (kChecked ? VM_LOCAL(static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK))                                \
              : JumpLocal(locals, VMBuffer_JumpData(jumps, at, 4), localsCount, run, at))
// The same of the instruction `k` bytes into the fused sequence at `at` (a push.l.v, or a push or pop of a local, that
// the sequence's form guarantees there): the loop running proven code takes the offset from the jump's data at that
// position, which every position has (VMBuffer.h) and which only other paths' data replaces, never a local's push's.
#define VM_SEQUENCE_LOCAL(k)                                                                                           \
    (kChecked ? VM_LOCAL(static_cast<int>(VM_Load<uint32_t>(code + at + (k) + 4) & VM_VAR_ID_MASK))                    \
              : JumpLocal(locals, VMBuffer_JumpData(jumps, at + (k), 4), localsCount, run, at + (k)))
// Leaves the script call whose frame is `f` (VM_LeaveScript) and sets the loop's state as VM_LOAD_STATE would read it
// back from the run (the stack block is the same): from the caller's plan (its code's bytes, length, forms and jumps)
// and from the frame, which the run's call state was just copied from; sp at the caller's result slot; true when the
// caller's code runs as proven code. A caller that ran as proven code when it made the call does so again unless the
// run has come to check its items since (its buffer, prepared again meanwhile, is proven as before, and its locals,
// which come back with it, cover what its code names as they did: ItemsProven held); the loop that runs proven code
// runs only while the run does not check them, so from there it does.
#define VM_BACK_TO_CALLER(f)                                                                                           \
    ({                                                                                                                 \
        const CCode::CallPlan* callerPlan_;                                                                            \
        sp = VM_LeaveScript(run, (f), &callerPlan_) - 16;                                                              \
        const bool callerProven_ = (f)->callerProven != 0; /* the frame as the call left it */                         \
        code = callerPlan_->bytes, pc = (f)->callerPc, length = static_cast<uint32_t>(callerPlan_->size);              \
        forms = callerPlan_->forms;                                                                                    \
        jumps = reinterpret_cast<const uint8_t*>(callerPlan_->jumps);                                                  \
        const uint32_t localsCount_ = (f)->callerLocalsCount; /* read either way: no branch on the locals */           \
        locals = (f)->callerLocals, localsCount = locals ? localsCount_ : 0;                                           \
        base = (f)->callerLocalsBorrowed == 0 && locals ? reinterpret_cast<uint8_t*>(locals)                           \
                                                        : reinterpret_cast<uint8_t*>((f)->prevFrame);                  \
        callerProven_ ? (!kChecked || run->itemsChecked == 0) : ItemsProven(run);                                      \
    })
// The end of a call entered in place (VM_EnterScript with its entry's note left to this): the callee's first
// instruction in this loop, or the other's. An entry the proof did not start from (checkEntry) makes the run check its
// items from there; such code is never proven (VM_MakeCallPlan), so the loop running proven code tests that only on
// its way to the other.
#define VM_ENTERED_CALL(plan)                                                                                          \
    do {                                                                                                               \
        if constexpr (kChecked) {                                                                                      \
            if (__builtin_expect((plan)->checkEntry, 0)) run->itemsChecked = 1;                                        \
            if ((plan)->proven && !run->itemsChecked) goto switch_form;                                                \
        } else if (__builtin_expect(!(plan)->proven, 0)) {                                                             \
            if ((plan)->checkEntry) run->itemsChecked = 1;                                                             \
            goto switch_form;                                                                                          \
        }                                                                                                              \
        VM_NEXT();                                                                                                     \
    } while (0)
    VM_LOAD_STATE();
    // A debugged run takes the full dispatch from its first instruction on: by the careful path, as if at the end of
    // the code (DebugStep and the path below read the run's own length).
    if (kChecked && __builtin_expect(run->debugged != 0, 0)) length = 0;

    // ---- dispatch ---------------------------------------------------------------------------------------------------
    // Dispatch. Every inline form reads its word and operand (no more than its instruction's length, or it checks its
    // own length; a fused sequence lies inside the code) without a length check, and advances pc by its own fixed
    // length: its form is only prepared where the whole instruction is there. The end of the code, and instructions
    // cut by it, go through the careful path below.
dispatch:
    at = pc;
    if (__builtin_expect(pc >= length, 0)) goto near_end;
    if (__builtin_expect(sp < limit, 0)) {
        VM_SAVE_PC();
        sp = VM_GrowStack(sp, run);
        VM_LOAD_STATE();
        goto dispatch;
    }
    if (!kChecked && __builtin_expect(pc & 3, 0)) {
        // A word that does not start at a multiple of 4 (no jump or fall-through from the start gets there): no proof
        // covers it and the jumps do not, the run checks its items from here.
        run->itemsChecked = 1;
        VM_SAVE_PC();
        goto switch_form;
    }
    VM_JUMP();

    // ---- the full dispatch: the careful path, the debugged run's step, the handler path -----------------------------
    // Every form (this one too) is entered with `at` where the run is and writes pc before it reads it: pc need not be
    // kept from one instruction to the next beside at.
near_end:
    if (kChecked && __builtin_expect(run->debugged != 0, 0)) goto debug_step;
    pc = at;
    if (pc >= length) goto end_of_code;
    if (__builtin_expect(sp < limit, 0)) {
        VM_SAVE_PC();
        sp = VM_GrowStack(sp, run);
        VM_LOAD_STATE();
        goto dispatch;
    }
    at = pc;
    if (__builtin_expect(pc + 4 > length, 0)) { // a piece of a word at the end
        VM_SAVE_PC();
        VM_RaiseError(run, "instruction at %u runs past the end of the code", static_cast<unsigned>(at));
        VM_LOAD_STATE();
        goto end_of_code;
    }
    w = VM_Load<uint32_t>(code + pc);
    if (__builtin_expect(at + VM_WordLength(w) > length, 0)) goto op_generic; // reports the cut instruction
    // The whole instruction is there: every form may run (an opcode byte among the forms' bytes takes the handler).
    if (VM_IsFormByte(w >> 24)) goto op_generic;
    goto* labels[w >> 24];

    // The full dispatch of a debugged run (VMExec: debugged), entered before each of its instructions: DebugStep (the
    // debugger's instruction hook first), then the instruction through the path below, whole; or the end of the code.
debug_step:
    sp = DebugStep(run, sp);
    // What the path below reads (the rest is loaded again after the handler); a debugged run checks its items.
    code = run->codeBytes, pc = run->pc, length = run->length, limit = run->stackBase + VM_STACK_SLACK;
    base = VM_ItemsBase(run);
    at = pc;
    if (pc >= length) goto end_of_code;
    goto op_generic;
    // The handler path: every instruction no inline form takes, and those whose form finds it cannot (items short,
    // values of other kinds, a branch counted to its stop).
op_generic:
    VM_WORD();
    pc = at + VM_WordLength(w);
    run->currentPc = at;
    if (__builtin_expect(pc > length, 0)) {
        VM_SAVE_PC();
        VM_RaiseError(run, "instruction at %u runs past the end of the code", static_cast<unsigned>(at));
        VM_LOAD_STATE();
        goto end_of_code;
    }
    // A selector the code pushed that names scope values under it takes items the proof did not count: the rest of
    // the run checks them, starting with this instruction.
    if (!kChecked && __builtin_expect(VM_ScopeValuesBelow(w, operand, sp), 0)) {
        run->itemsChecked = 1;
        run->pc = at;
        goto switch_form;
    }
    VM_SAVE_PC();
    VM_NoteInstruction(run, at, sp);
    if (kChecked) {
        if (__builtin_expect(VM_ItemsShort(sp, base, GenericNeed(run, w, operand, at)), 0)) {
            VM_RaiseItemsShort(run, w); // returns only in error-capture mode, the run ended
            VM_EndInstruction(run);
            VM_LOAD_STATE();
            goto end_of_code;
        }
    } else {
        VM_PROOF_CHECK(GenericNeed(run, w, operand, at));
    }
    sp = VM_OpcodeHandler(w)(w, sp, const_cast<uint8_t*>(operand), run);
    VM_EndInstruction(run);
    VM_CurrentExec = run;
    VM_LOAD_STATE();
    if (kChecked && __builtin_expect(run->debugged != 0, 0)) goto debug_step;
    goto dispatch;

// ---- variables and arrays (VMLoopVariables.inc) ---------------------------------------------------------------------
#include "vm/VMLoopVariables.inc"

// ---- fused forms (VMLoopFused.inc) ----------------------------------------------------------------------------------
#include "vm/VMLoopFused.inc"
#undef VM_PUSH_ARRAY_VARIABLE // VMLoopVariables.inc's, which the fused forms use too
#undef VM_PATH_AT

// ---- arithmetic, comparisons and conversions (VMLoopArith.inc) ------------------------------------------------------
#include "vm/VMLoopArith.inc"

// ---- branches, calls and returns (VMLoopCalls.inc) ------------------------------------------------------------------
#include "vm/VMLoopCalls.inc"

// ---- the end of the code: falling off a called script, the end of the run -------------------------------------------
end_of_code:
    VM_SAVE_PC();
    if (run->callDepth > 0) {
        sp = FallOffEnd(sp, run);
        VM_LOAD_STATE();
        if (kChecked && __builtin_expect(run->debugged != 0, 0)) goto debug_step;
        goto dispatch;
    }
    VM_CurrentArgCount = savedArgc;
    if (kChecked && __builtin_expect(run->debugged != 0, 0)) return EndDebugged(run, sp, result);
    {
        // A run that leaves no value and has no locals of its own (an event's usual end) has nothing to finish.
        uint8_t* const itemsBase = VM_ItemsBase(run);
        if (sp + 16 <= itemsBase || (run->localsBorrowed == 0 && run->locals))
            FinishRun(run, sp, itemsBase, result, true);
    }
    // Runs of one code for many selves go on here with the next self (VMRepeatRun::ExecEach).
    // The next run is of the same code in the same stack block (Next makes sure of both): the code, its forms and the
    // stack limit stay as they are; where it starts, its locals and its items are the next run's.
    if (run->repeat && run->repeat->Next(run, result)) {
        sp = VM_ItemsBase(run);
        pc = run->pc;
        locals = run->locals, localsCount = locals ? run->localsCount : 0;
        base = sp;
        if (ItemsProven(run) == kChecked) goto switch_form;
        goto dispatch;
    }
    return false;

switch_form:
    *spIo = sp;
    return true;
#undef VM_LOAD_STATE
#undef VM_SAVE_PC
#undef VM_LOCAL
#undef VM_BACK_TO_CALLER
#undef VM_ENTERED_CALL
#undef VM_NEED
#undef VM_HAS
#undef VM_PROOF_CHECK
#undef VM_ROOM_CHECK
#undef VM_JUMP
#undef VM_NEXT
#undef VM_COUNT_BRANCH
#undef operand
}
} // namespace

#if defined(QV_LOOP_UNIT)
#if QV_LOOP_UNIT == 2
template bool vm_loop::FastLoop<false>(VMExec* run, RValue* result, uint8_t** spIo, int32_t savedArgc);
#else
extern template bool vm_loop::FastLoop<false>(VMExec* run, RValue* result, uint8_t** spIo, int32_t savedArgc);
#endif
using vm_loop::FastLoop;
#endif

#if !defined(QV_LOOP_UNIT) || QV_LOOP_UNIT == 1
// ---- entry and exit: the paths for the jumps, a run, a debugged run -------------------------------------------------

void* const* VM_FastLoopLabels() {
    static void* const* labels = [] {
        uint8_t* l = nullptr;
        FastLoop<false>(nullptr, nullptr, &l, 0);
        return reinterpret_cast<void* const*>(l);
    }();
    return labels;
}

void VM_RunFast(VMExec* run, RValue* result) {
    VM_CurrentExec = run;
    VM_RunFastFrom(run, result, VM_ItemsBase(run), !ItemsProven(run));
}

void VM_RunFastFrom(VMExec* run, RValue* result, uint8_t* sp, bool checked) {
    int32_t savedArgc = VM_CurrentArgCount;
    for (;;) {
        try {
            while (checked ? FastLoop<true>(run, result, &sp, savedArgc) : FastLoop<false>(run, result, &sp, savedArgc))
                checked = !checked;
            return;
        } catch (const QBQVLException& e) {
            // A try block of this run takes the exception; otherwise it goes on to whoever started the run. The items
            // are then where the try block left them, which no proof covers: the rest of the run checks them.
            sp = JS_ResumeInRun(run, e);
            if (!sp) throw;
            run->itemsChecked = 1;
            checked = true;
        }
    }
}

void VM_RunDebug(VMExec* run, RValue* result) {
    int32_t savedArgc = VM_CurrentArgCount;
    VM_CurrentExec = run;
    uint8_t* sp = VM_ItemsBase(run);
    // Every instruction through the full dispatch, which checks its items: the run never leaves the checking loop.
    struct Debugged {
        VMExec* run;
        explicit Debugged(VMExec* r) : run(r) { run->debugged = 1; }
        ~Debugged() { run->debugged = 0; } // a kept record (VMRepeatRun) may run next without a debugger
    } debugged(run);
    run->itemsChecked = 1;
    for (;;) {
        try {
            while (FastLoop<true>(run, result, &sp, savedArgc)) {}
            return;
        } catch (const QBQVLException& e) {
            // A try block of this run takes the exception; otherwise it goes on to whoever started the run.
            sp = JS_ResumeInRun(run, e);
            if (!sp) throw;
        }
    }
}
#endif // !QV_LOOP_UNIT || QV_LOOP_UNIT == 1
