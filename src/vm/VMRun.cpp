// VMRun.cpp: the interpreter loops: the fast loop (computed-goto dispatch with the hottest forms inline) and the
// loop that decodes every word through the opcode table (used while a debugger is attached).
//
// Both loops keep at least VM_STACK_SLACK bytes free below the stack pointer before every instruction (growing
// the block when needed), so no single instruction can write below the block; dup, which can push more, checks
// its own size.
#include <cstdio>
#include <cstdlib>

#include "value/Error.h"
#include "value/RefArray.h"
#include "vm/JSRuntime.h"
#include "vm/VMBuffer.h"
#include "vm/VMWorld.h"
#include "vm/VMInternal.h"

namespace {

void FinishRun(VMExec* run, uint8_t* sp, uint8_t* base, RValue* result, bool freeLocals) {
  if (result && sp + 16 <= base) {
    RValue_Free(result);
    std::memcpy(result, sp, 16);
  }
  if (freeLocals && run->localsBorrowed == 0 && run->locals) {
    for (uint32_t i = 0; i < run->localsCount; ++i) RValue_Free(&run->locals[i]);
    run->locals = nullptr;
    run->localsCount = 0;
  }
}

// The bytes of items the instruction at `at` takes at the least: prepared with the code, else worked out.
inline uint32_t GenericNeed(const VMExec* run, uint32_t w, const uint8_t* operand, uint32_t at) {
  const uint8_t units = run->fused ? VMBuffer_NeedAt(run->fused, run->length, at) : VM_NEED_UNKNOWN;
  return units != VM_NEED_UNKNOWN ? 8u * units : VM_OperandBytes(w, operand);
}

// True when the code being run is proven (VMBuffer.h) and the run may rely on that: the fast loop then leaves out the
// per-instruction check of the items.
inline bool ItemsProven(const VMExec* run) {
  return run->fused && !run->itemsChecked && VMBuffer_Proven(run->fused, run->length);
}

#ifndef NDEBUG
// Proven code short of items or of room at an instruction: a fault of the proof, not of the code.
[[noreturn]] void ProofBroken(const VMExec* run, uint32_t w, uint32_t at) {
  std::fprintf(stderr, "VM: proven code outside its proof at %u (%08x) in %s\n", at, static_cast<unsigned>(w),
               run->name ? run->name : "<unknown>");
  std::abort();
}
#endif

// Falling off the end of a called script gives the caller the number 0.
inline uint8_t* FallOffEnd(uint8_t* sp, VMExec* run) {
  uint8_t* ret = VM_ReturnFromCall(sp, run);
  *VM_Var(ret - 16) = RValue_MakeReal(0);
  return ret - 16;
}

}  // namespace

// ---- the debug loop -------------------------------------------------------------------------------------------

// Called before each instruction of the debug loop (the debugger's polling, stepping and pause requests).
void (*VM_DebugInstructionHook)(VMExec* run) = nullptr;

namespace {
void DebugLoop(VMExec* run, RValue* result, bool freeLocals, uint8_t* sp, int32_t savedArgc) {
  for (;;) {
    while (run->pc < run->length) {
      if (static_cast<size_t>(sp - run->stackBase) < VM_STACK_SLACK) sp = VM_GrowStack(sp, run);
      if (run->pc >= run->length) break;
      if (VM_DebugInstructionHook) VM_DebugInstructionHook(run);
      uint32_t at = run->pc;
      run->currentPc = at;
      if (at + 4 > run->length) {
        VM_RaiseError(run, "instruction at %u runs past the end of the code", at);
        break;
      }
      uint32_t w = VM_Load<uint32_t>(run->codeBytes + at);
      uint32_t len = VM_WordLength(w);
      if (at + len > run->length) {
        VM_RaiseError(run, "instruction at %u runs past the end of the code", at);
        break;
      }
      run->pc = at + len;
      VM_CurrentExec = run;
      VM_NoteInstruction(run, at, sp);
      uint8_t* operand = const_cast<uint8_t*>(run->codeBytes) + at + 4;
      if (VM_ItemsShort(sp, VM_ItemsBase(run), VM_OperandBytes(w, operand))) {
        VM_RaiseItemsShort(run, w);  // returns only in error-capture mode, the run ended
        VM_EndInstruction(run);
        continue;
      }
      sp = VM_OpcodeHandler(w)(w, sp, operand, run);
      VM_EndInstruction(run);
      VM_CurrentExec = run;
    }
    if (run->callDepth > 0) {
      sp = FallOffEnd(sp, run);
      continue;
    }
    break;
  }
  VM_CurrentArgCount = savedArgc;
  FinishRun(run, sp, VM_ItemsBase(run), result, freeLocals);
}
}  // namespace

void VM_RunDebug(VMExec* run, RValue* result, bool freeLocals) {
  int32_t savedArgc = VM_CurrentArgCount;
  VM_CurrentExec = run;
  uint8_t* sp = VM_ItemsBase(run);
  for (;;) {
    try {
      DebugLoop(run, result, freeLocals, sp, savedArgc);
      return;
    } catch (const QBQVLException& e) {
      // A try block of this run takes the exception; otherwise it goes on to whoever started the run.
      sp = JS_ResumeInRun(run, e);
      if (!sp) throw;
    }
  }
}

// ---- the fast loop --------------------------------------------------------------------------------------------
//
// Dispatch is a computed goto on the opcode byte (which carries the format and operand bits). The hot forms are
// handled inline: integer immediates, local reads and writes, number arithmetic and comparisons, branches,
// calls by constant index, returns and the exit of the outermost code. Everything else goes through the same
// handlers the debug loop calls, with the run's pc brought up to date first.

// Each form ends with its own copy of the dispatch (one indirect jump per form predicts far better than a single
// shared one); the rare cases (near the end of the code, a stack to grow) go through the full dispatch.
// Proven code has the room it needs from its entry (VMBuffer.h): no check of it (debug builds make sure).
#define VM_NEXT()                                                                                     \
  do {                                                                                                \
    if (__builtin_expect(pc + 8 > length, 0) ||                                                       \
        (kChecked ? __builtin_expect(sp < limit, 0) : VM_ROOM_CHECK()))                               \
      goto dispatch;                                                                                  \
    at = pc;                                                                                          \
    w = VM_Load<uint32_t>(code + pc);                                                                 \
    operand = code + pc + 4;                                                                          \
    goto* labels[w >> 24];                                                                            \
  } while (0)

// The loop comes in two forms: kChecked refuses an instruction that would take more items than the code being run
// holds; the other runs proven code (VMBuffer.h), where no instruction can, and leaves the check out. Each returns
// true, the stack pointer in *spIo, when the code it reaches (a call, a return) needs the other form.
namespace {
template <bool kChecked>
__attribute__((optimize("no-crossjumping"))) bool FastLoop(VMExec* run, RValue* result, uint8_t** spIo,
                                                           int32_t savedArgc) {
  uint8_t* sp = *spIo;
  static void* labels[256];
  static bool labelsReady = false;
  if (!labelsReady) {
    for (int i = 0; i < 256; ++i) labels[i] = &&op_generic;
    labels[VM_BYTE_PUSHI] = &&op_pushi;
    labels[VM_BYTE_PUSH] = &&op_push;
    labels[VM_BYTE_PUSHLOC] = &&op_pushloc;
    labels[VM_BYTE_POP] = &&op_pop;
    labels[VM_BYTE_ADD] = &&op_add;
    labels[VM_BYTE_SUB] = &&op_sub;
    labels[VM_BYTE_MUL] = &&op_mul;
    labels[VM_BYTE_SET] = &&op_set;
    labels[VM_BYTE_B] = &&op_b;
    labels[VM_BYTE_BT] = &&op_bt;
    labels[VM_BYTE_BF] = &&op_bf;
    labels[VM_BYTE_CONV] = &&op_conv;
    labels[VM_BYTE_CALL] = &&op_call;
    labels[VM_BYTE_RET] = &&op_ret;
    labels[VM_BYTE_POPZ] = &&op_popz;
    labels[VM_BYTE_EXIT] = &&op_exit;
    labelsReady = true;
  }

  const uint8_t* code;
  uint32_t pc, length;
  uint32_t at = 0;  // offset of the instruction being executed
  uint32_t w;
  const uint8_t* operand;
  uint8_t* limit;  // the lowest stack pointer allowed before an instruction
  uint8_t* base;   // where the items of the code being run start (VM_ItemsBase): no instruction takes more

#define VM_LOAD_STATE()                                                                                  \
  do {                                                                                                   \
    code = run->codeBytes, pc = run->pc, length = run->length, limit = run->stackBase + VM_STACK_SLACK; \
    base = VM_ItemsBase(run);                                                                            \
    if (ItemsProven(run) == kChecked) goto switch_form;                                                  \
  } while (0)
#ifdef NDEBUG
#define VM_PROOF_CHECK(n) ((void)0)
#define VM_ROOM_CHECK() false
#else
#define VM_PROOF_CHECK(n) (VM_ItemsShort(sp, base, (n)) ? ProofBroken(run, w, at) : (void)0)
#define VM_ROOM_CHECK() (sp < limit ? (ProofBroken(run, w, at), false) : false)
#endif
// An inline form that takes n bytes of items: fewer there go to the handler path, which refuses the instruction.
// Proven code has them (debug builds make sure).
#define VM_NEED(n) \
  if (kChecked ? __builtin_expect(VM_ItemsShort(sp, base, (n)), 0) : (VM_PROOF_CHECK(n), false)) goto op_generic
// True when n bytes of items are there (a condition of an inline form).
#define VM_HAS(n) (kChecked ? !VM_ItemsShort(sp, base, (n)) : (VM_PROOF_CHECK(n), true))
#define VM_SAVE_PC() (run->pc = pc)
  VM_LOAD_STATE();

  // Dispatch. While at least 8 bytes of code remain, every inline form (none is longer than 8 bytes, or it checks
  // its own length) can read its word and operand without a length check; each form advances pc by its own
  // fixed length. The last few bytes of the code go through the careful path below.
dispatch:
  if (__builtin_expect(pc + 8 > length, 0)) goto near_end;
  if (__builtin_expect(sp < limit, 0)) {
    VM_SAVE_PC();
    sp = VM_GrowStack(sp, run);
    VM_LOAD_STATE();
    goto dispatch;
  }
  at = pc;
  w = VM_Load<uint32_t>(code + pc);
  operand = code + pc + 4;
  goto* labels[w >> 24];

near_end:
  if (pc >= length) goto end_of_code;
  if (__builtin_expect(sp < limit, 0)) {
    VM_SAVE_PC();
    sp = VM_GrowStack(sp, run);
    VM_LOAD_STATE();
    goto dispatch;
  }
  at = pc;
  if (__builtin_expect(pc + 4 > length, 0)) {  // a piece of a word at the end
    VM_SAVE_PC();
    VM_RaiseError(run, "instruction at %u runs past the end of the code", at);
    VM_LOAD_STATE();
    goto end_of_code;
  }
  w = VM_Load<uint32_t>(code + pc);
  operand = code + pc + 4;
  if (__builtin_expect(at + VM_WordLength(w) > length, 0)) goto op_generic;  // reports the cut instruction
  goto* labels[w >> 24];  // the whole instruction is there: every form may run

op_generic:
  pc = at + VM_WordLength(w);
  run->currentPc = at;
  if (__builtin_expect(pc > length, 0)) {
    VM_SAVE_PC();
    VM_RaiseError(run, "instruction at %u runs past the end of the code", at);
    VM_LOAD_STATE();
    goto end_of_code;
  }
  VM_SAVE_PC();
  VM_NoteInstruction(run, at, sp);
  if (kChecked) {
    if (__builtin_expect(VM_ItemsShort(sp, base, GenericNeed(run, w, operand, at)), 0)) {
      VM_RaiseItemsShort(run, w);  // returns only in error-capture mode, the run ended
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
  VM_NEXT();

op_pushi:
  pc = at + 4;
  sp -= VM_SLOT4;
  VM_Store<int32_t>(sp, static_cast<int16_t>(w));
  VM_NEXT();

op_push: {
  // Number constants; everything else (strings, variables) takes the handler.
  unsigned t = VM_WordType1(w);
  if (t == VM_T_INT) {
    pc = at + 8;
    sp -= VM_SLOT4;
    VM_Store<int32_t>(sp, VM_Load<int32_t>(operand));
    VM_NEXT();
  }
  if (t == VM_T_VAR) {
    // An argument by position in the current code (the reads of a script's parameters): numbers inline.
    uint32_t ref = VM_Load<uint32_t>(operand);
    if (static_cast<int16_t>(w) == VM_SCOPE_ARGPOS &&
        (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | (1u << 28))) == (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD) &&
        ((ref >> 8) & 0xFF) == 0) {
      int32_t n = static_cast<int32_t>(ref & 0xFF);
      // Numbers and struct references copy as bits (a struct's barrier would be against the null entry that
      // pushes keep on the write-owner stack); strings and arrays take the handler for their counts.
      if (n < VM_CurrentArgCount && (VM_CurrentArgs[n].kind == VALUE_REAL || VM_CurrentArgs[n].kind == VALUE_OBJECT)) {
        pc = at + 8;
        sp -= 16;
        *VM_Var(sp) = VM_CurrentArgs[n];
        VM_NEXT();
      }
    }
    // An argument by its id (argid.argumentN): numbers and struct references inline, as by position.
    if (static_cast<int16_t>(w) == VM_SCOPE_ARGID && VM_World.argument0Id > 0 &&
        (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000)) ==
            (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD)) {
      const uint32_t n = static_cast<uint32_t>(static_cast<int>(ref & VM_VAR_ID_MASK) - VM_World.argument0Id);
      if (n < run->argCount && (run->args[n].kind == VALUE_REAL || run->args[n].kind == VALUE_OBJECT)) {
        pc = at + 8;
        sp -= 16;
        *VM_Var(sp) = run->args[n];
        VM_NEXT();
      }
    }
    // A number element of a local array (a[i], index on top): read in place.
    if (static_cast<int16_t>(w) == VM_SCOPE_LOCAL &&
        (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | (1u << 28))) == VM_VAR_SCOPE_IN_FIELD) {
      VM_NEED(VM_SLOT4);
      RValue* c = VM_LocalCell(run, static_cast<int>(ref & VM_VAR_ID_MASK));
      int32_t index = VM_Load<int32_t>(sp);
      if (c && c->kind == VALUE_ARRAY && c->pArray && index >= 0 && index < c->pArray->m_length &&
          c->pArray->m_elements[index].kind == VALUE_REAL) {
        pc = at + 8;
        RValue e = c->pArray->m_elements[index];
        sp = sp + VM_SLOT4 - 16;
        *VM_Var(sp) = e;
        VM_NEXT();
      }
    }
    // A variable of self, whole (no index, not for write): argument0 .. argument15 (the running script's own
    // arguments, as their built-in getters give them) and script variables held in a plain data slot of self.
    // Numbers (and, for arguments, struct references) copy as bits; everything else takes the handler.
    if (static_cast<int16_t>(w) == VM_SCOPE_SELF && run->self &&
        (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000)) ==
            (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD)) {
      const int id = static_cast<int>(ref & VM_VAR_ID_MASK);
      const uint32_t n = static_cast<uint32_t>(id - VM_World.argument0Id);
      if (VM_World.argument0Id > 0 && n < VM_ARGUMENT_VARIABLES) {
        if (static_cast<int32_t>(n) < VM_CurrentArgCount &&
            (VM_CurrentArgs[n].kind == VALUE_REAL || VM_CurrentArgs[n].kind == VALUE_OBJECT)) {
          pc = at + 8;
          sp -= 16;
          *VM_Var(sp) = VM_CurrentArgs[n];
          VM_NEXT();
        }
      } else if (VM_World.plainCell) {
        const RValue* c = VM_World.plainCell(run->self, id);
        if (c && c->kind == VALUE_REAL) {
          pc = at + 8;
          sp -= 16;
          *VM_Var(sp) = RValue_MakeReal(c->val);
          VM_Var(sp)->flags = c->flags & ~RVALUE_FLAG_OWNS_PTR;
          VM_NEXT();
        }
        // Any other variable of self (a built-in one among them) as the handler reads it: through the world's
        // getter; a number is pushed here, anything else (and a failed read) takes the handler.
        if (!c && VM_World.getObjectValue) {
          // Noted as the handler path notes it: an error the getter raises reports this instruction.
          pc = at + 8;
          run->currentPc = at;
          VM_SAVE_PC();
          VM_NoteInstruction(run, at, sp);
          RValue res = RValue_MakeUnset();
          VM_InstanceNotFound = false;
          g_ArrayIndexError.set = 0;
          const bool ok = VM_World.getObjectValue(run->self, id, VM_NO_INDEX, &res, false);
          VM_EndInstruction(run);
          if (ok && res.kind == VALUE_REAL) {
            sp -= 16;
            *VM_Var(sp) = res;
            VM_NEXT();
          }
          RValue_Free(&res);
        }
      }
      goto op_generic;
    }
    // An element of self.argument (argument[i], index on top): the running script's argument i as its built-in
    // getter gives it; numbers and struct references inline, anything else (and an index out of range) takes the
    // handler.
    if (static_cast<int16_t>(w) == VM_SCOPE_SELF && run->self && VM_World.argumentId > 0 &&
        (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000)) ==
            VM_VAR_SCOPE_IN_FIELD &&
        static_cast<int>(ref & VM_VAR_ID_MASK) == VM_World.argumentId) {
      VM_NEED(VM_SLOT4);
      const int32_t n = VM_Load<int32_t>(sp);
      if (n >= 0 && n < VM_CurrentArgCount &&
          (VM_CurrentArgs[n].kind == VALUE_REAL || VM_CurrentArgs[n].kind == VALUE_OBJECT)) {
        pc = at + 8;
        sp = sp + VM_SLOT4 - 16;
        *VM_Var(sp) = VM_CurrentArgs[n];
        VM_NEXT();
      }
      goto op_generic;
    }
    // A global variable holding a number, whole: the world's global object's own cell.
    if (static_cast<int16_t>(w) == VM_SCOPE_GLOBAL && VM_World.globalCell && VM_World.globalGet &&
        (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000)) ==
            (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD)) {
      const RValue* c = VM_World.globalCell(static_cast<int>(ref & VM_VAR_ID_MASK));
      if (c && c->kind == VALUE_REAL) {
        pc = at + 8;
        sp -= 16;
        *VM_Var(sp) = RValue_MakeReal(c->val);
        VM_Var(sp)->flags = c->flags & ~RVALUE_FLAG_OWNS_PTR;
        VM_NEXT();
      }
      goto op_generic;
    }
    // A member of the struct held in the value on top (o.x): read through the world, no index.
    if (static_cast<int16_t>(w) == VM_SCOPE_VALUE &&
        (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | (1u << 28))) == (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD) &&
        VM_HAS(16) && VM_Var(sp)->kind == VALUE_OBJECT && VM_Var(sp)->pObj && VM_World.getObjectValue) {
      // A number in a plain data slot: copied over the scope value (a struct reference: nothing to release).
      const RValue* c = VM_World.plainCell ? VM_World.plainCell(VM_Var(sp)->pObj, static_cast<int>(ref & VM_VAR_ID_MASK))
                                           : nullptr;
      if (c && c->kind == VALUE_REAL) {
        pc = at + 8;
        const uint32_t flags = c->flags & ~RVALUE_FLAG_OWNS_PTR;
        *VM_Var(sp) = RValue_MakeReal(c->val);
        VM_Var(sp)->flags = flags;
        VM_NEXT();
      }
      RValue res = RValue_MakeUnset();
      VM_InstanceNotFound = false;
      if (VM_World.getObjectValue(VM_Var(sp)->pObj, static_cast<int>(ref & VM_VAR_ID_MASK), VM_NO_INDEX, &res,
                                  false) &&
          res.kind != VALUE_UNSET) {
        pc = at + 8;
        *VM_Var(sp) = res;  // replaces the scope value (a struct reference: nothing to release)
        VM_NEXT();
      }
      RValue_Free(&res);
    }
    goto op_generic;
  }
  if (t == VM_T_DOUBLE && at + 12 <= length) {
    pc = at + 12;
    sp -= 8;
    VM_Store<double>(sp, VM_Load<double>(operand));
    VM_NEXT();
  }
  goto op_generic;
}

op_pushloc: {
  pc = at + 8;
  RValue* c = VM_LocalCell(run, static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK));
  if (__builtin_expect(!c || c->kind == VALUE_UNSET, 0)) goto op_generic;
  // A fused sequence starting here (VMBuffer.h), done in one step while the local holds a number; the same steps
  // as the inline forms of its instructions would take one by one.
  if (c->kind == VALUE_REAL && run->fused && run->fused[at >> 2] != VM_FUSED_NONE) {
    switch (run->fused[at >> 2]) {
      case VM_FUSED_LOCAL_ADD:
      case VM_FUSED_LOCAL_SUB: {
        const double k = static_cast<int16_t>(VM_Load<uint32_t>(code + at + 8));
        c->val = run->fused[at >> 2] == VM_FUSED_LOCAL_ADD ? c->val + k : c->val - k;
        c->flags &= ~RVALUE_FLAG_OWNS_PTR;
        pc = at + 24;
        VM_NEXT();
      }
      case VM_FUSED_LOCAL_COMPARE_SHORT:
      case VM_FUSED_LOCAL_COMPARE: {
        uint32_t o = at + 8;
        double k;
        if (run->fused[at >> 2] == VM_FUSED_LOCAL_COMPARE_SHORT) {
          k = static_cast<int16_t>(VM_Load<uint32_t>(code + o));
          o += 4;
        } else {
          k = VM_Load<int32_t>(code + o + 4);
          o += 8;
        }
        const double d = c->val - k, e = VM_CompareEpsilon;
        if (d != d) break;  // NaN: one by one
        bool res;
        switch ((VM_Load<uint32_t>(code + o) >> 8) & 0xF) {
          case VM_CMP_LT: res = d < -e; break;
          case VM_CMP_LE: res = d <= e; break;
          case VM_CMP_EQ: res = d >= -e && d <= e; break;
          case VM_CMP_NE: res = !(d >= -e && d <= e); break;
          case VM_CMP_GE: res = d >= -e; break;
          default: res = d > e; break;  // VM_CMP_GT: preparation fuses no other kind
        }
        const uint32_t branchAt = o + 4;
        const uint32_t bw = VM_Load<uint32_t>(code + branchAt);
        pc = branchAt + 4;
        if (__builtin_expect((VM_BranchCounter++ & 0xFFF) == 0xFFF, 0) && VM_ProcessMessages) VM_ProcessMessages();
        if (res == ((bw >> 24) == VM_BYTE_BT)) {
          pc = branchAt + 4 * static_cast<uint32_t>(VM_WordBranchOffset(bw));
          if (__builtin_expect(pc > length, 0)) goto op_branch_error;
        }
        VM_NEXT();
      }
      default: break;
    }
  }
  sp -= 16;
  RValue_CopyInto(VM_Var(sp), c);
  VM_NEXT();
}

op_pop: {
  // pop.v.v / pop.v.i into a local, scope in the field, no index: the hottest store.
  pc = at + 8;
  uint32_t ref = VM_Load<uint32_t>(operand);
  if (static_cast<int16_t>(w) == VM_SCOPE_VALUE && VM_WordType1(w) == VM_T_VAR && VM_WordType2(w) == VM_T_VAR &&
      (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | (1u << 28))) == (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD) &&
      !VM_ObjectSemantics && VM_HAS(32) && VM_Var(sp)->kind == VALUE_OBJECT && VM_Var(sp)->pObj &&
      VM_World.setObjectValue) {
    // o.x = value: the scope value on top, the value below it.
    RValue* v = VM_Var(sp + 16);
    RValue* c = v->kind == VALUE_REAL && VM_World.plainCell
                    ? VM_World.plainCell(VM_Var(sp)->pObj, static_cast<int>(ref & VM_VAR_ID_MASK))
                    : nullptr;
    if (c && c->kind == VALUE_REAL) {  // number over a number in a plain data slot (its attributes kept)
      c->val = v->val;
      c->flags = (v->flags & ~(RVALUE_FLAG_OWNS_PTR | JS_ATTR_ALL)) | (c->flags & JS_ATTR_ALL);
      g_ArrayIndexError.set = 0;
      sp += 32;
      VM_NEXT();
    }
    if (v->kind != VALUE_UNSET &&
        VM_World.setObjectValue(VM_Var(sp)->pObj, static_cast<int>(ref & VM_VAR_ID_MASK), VM_NO_INDEX, v)) {
      RValue_Free(v);
      sp += 32;
      VM_NEXT();
    }
    goto op_generic;
  }
  if (static_cast<int16_t>(w) == VM_SCOPE_SELF && VM_WordType1(w) == VM_T_VAR && VM_WordType2(w) == VM_T_VAR &&
      (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000)) ==
          (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD) &&
      run->self && VM_World.plainCell) {
    // self.v = number over a number in a plain data slot of self: the number and the value's flags, the slot
    // keeping its attributes.
    VM_NEED(16);
    RValue* v = VM_Var(sp);
    RValue* c = v->kind == VALUE_REAL ? VM_World.plainCell(run->self, static_cast<int>(ref & VM_VAR_ID_MASK)) : nullptr;
    if (c && c->kind == VALUE_REAL) {
      c->val = v->val;
      c->flags = (v->flags & ~(RVALUE_FLAG_OWNS_PTR | JS_ATTR_ALL)) | (c->flags & JS_ATTR_ALL);
      g_ArrayIndexError.set = 0;
      sp += 16;
      VM_NEXT();
    }
    // A number into any other variable of self (a built-in one among them) through the world's setter, as the
    // handler stores it; a store that fails takes the handler, which reports it.
    if (!c && v->kind == VALUE_REAL && VM_World.setObjectValue) {
      run->currentPc = at;  // noted as the handler path notes it: an error the setter raises reports this instruction
      VM_SAVE_PC();
      VM_NoteInstruction(run, at, sp);
      g_ArrayIndexError.set = 0;
      const bool ok = VM_World.setObjectValue(run->self, static_cast<int>(ref & VM_VAR_ID_MASK), VM_NO_INDEX, v);
      VM_EndInstruction(run);
      if (ok && !g_ArrayIndexError.set) {
        sp += 16;
        VM_NEXT();
      }
    }
    goto op_generic;
  }
  if (static_cast<int16_t>(w) == VM_SCOPE_GLOBAL && VM_WordType1(w) == VM_T_VAR && VM_WordType2(w) == VM_T_VAR &&
      (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000)) ==
          (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD) &&
      VM_World.globalCell && VM_World.globalSet) {
    // global.v = number over a number: the global store keeps the slot's flags, so only the number changes.
    VM_NEED(16);
    RValue* v = VM_Var(sp);
    RValue* c = v->kind == VALUE_REAL ? VM_World.globalCell(static_cast<int>(ref & VM_VAR_ID_MASK)) : nullptr;
    if (c && c->kind == VALUE_REAL) {
      c->val = v->val;
      g_ArrayIndexError.set = 0;
      sp += 16;
      VM_NEXT();
    }
    goto op_generic;
  }
  if (static_cast<int16_t>(w) == VM_SCOPE_LOCAL && VM_WordType1(w) == VM_T_VAR && VM_WordType2(w) == VM_T_VAR &&
      (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | (1u << 28))) == VM_VAR_SCOPE_IN_FIELD) {
    // a[i] = number over a number element of an unshared local array (index on top, the value below it).
    VM_NEED(VM_SLOT4 + 16);
    RValue* c = VM_LocalCell(run, static_cast<int>(ref & VM_VAR_ID_MASK));
    int32_t index = VM_Load<int32_t>(sp);
    RValue* v = VM_Var(sp + VM_SLOT4);
    if (c && c->kind == VALUE_ARRAY && c->pArray && c->pArray->m_refCount == 1 && c->pArray->m_arrayFlags == 0 &&
        index >= 0 && index < c->pArray->m_length && c->pArray->m_elements[index].kind == VALUE_REAL &&
        v->kind == VALUE_REAL) {
      c->pArray->m_elements[index].val = v->val;
      c->pArray->m_elements[index].flags = v->flags;
      sp += VM_SLOT4 + 16;
      VM_NEXT();
    }
    goto op_generic;
  }
  if (static_cast<int16_t>(w) != VM_SCOPE_LOCAL || VM_WordType1(w) != VM_T_VAR ||
      (ref & (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD)) != (VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD))
    goto op_generic;
  RValue* c = VM_LocalCell(run, static_cast<int>(ref & VM_VAR_ID_MASK));
  if (__builtin_expect(!c, 0)) goto op_generic;
  unsigned t2 = VM_WordType2(w);
  if (t2 == VM_T_VAR) {
    VM_NEED(16);
    RValue* v = VM_Var(sp);
    if (c->kind == VALUE_REAL && v->kind == VALUE_REAL) {
      c->val = v->val;  // number over number: nothing to release
      c->flags = v->flags;
    } else {
      goto op_generic;
    }
    sp += 16;
  } else if (t2 == VM_T_INT) {
    VM_NEED(VM_SLOT4);
    if (c->kind != VALUE_REAL && c->kind != VALUE_UNSET && c->kind != VALUE_UNDEFINED) goto op_generic;
    *c = RValue_MakeReal(VM_Load<int32_t>(sp));
    sp += VM_SLOT4;
  } else {
    goto op_generic;
  }
  VM_NEXT();
}

#define VM_ARITH(label, OPER)                                                         \
  label: {                                                                            \
    pc = at + 4;                                                                      \
    uint32_t pair = (w >> 16) & 0xFF;                                                 \
    if (pair == 0x55) {                                                               \
      VM_NEED(32);                                                                    \
      RValue* r = VM_Var(sp);                                                         \
      RValue* l = VM_Var(sp + 16);                                                    \
      if (r->kind == VALUE_REAL && l->kind == VALUE_REAL) {                           \
        l->val = l->val OPER r->val;                                                  \
        sp += 16;                                                                     \
        VM_NEXT();                                                                    \
      }                                                                               \
    } else if (pair == 0x52) {                                                        \
      VM_NEED(VM_SLOT4 + 16);                                                         \
      RValue* l = VM_Var(sp + VM_SLOT4);                                              \
      if (l->kind == VALUE_REAL) {                                                    \
        l->val = l->val OPER static_cast<double>(VM_Load<int32_t>(sp));               \
        sp += VM_SLOT4;                                                               \
        VM_NEXT();                                                                    \
      }                                                                               \
    } else if (pair == 0x00) {                                                        \
      VM_NEED(16);                                                                    \
      VM_Store<double>(sp + 8, VM_Load<double>(sp + 8) OPER VM_Load<double>(sp));     \
      sp += 8;                                                                        \
      VM_NEXT();                                                                      \
    }                                                                                 \
    goto op_generic;                                                                  \
  }
  VM_ARITH(op_add, +)
  VM_ARITH(op_sub, -)
  VM_ARITH(op_mul, *)
#undef VM_ARITH

op_set: {
  pc = at + 4;
  uint32_t pair = (w >> 16) & 0xFF;
  unsigned how = (w >> 8) & 0xF;
  double l, r;
  uint8_t* end;
  VM_NEED(VM_SlotSize(pair) + VM_SlotSize(pair >> 4));
  if (pair == 0x55 && VM_Var(sp)->kind == VALUE_REAL && VM_Var(sp + 16)->kind == VALUE_REAL) {
    r = VM_Var(sp)->val;
    l = VM_Var(sp + 16)->val;
    end = sp + 32;
  } else if (pair == 0x52 && VM_Var(sp + VM_SLOT4)->kind == VALUE_REAL) {
    r = VM_Load<int32_t>(sp);
    l = VM_Var(sp + VM_SLOT4)->val;
    end = sp + VM_SLOT4 + 16;
  } else if (pair == 0x22) {
    r = VM_Load<int32_t>(sp);
    l = VM_Load<int32_t>(sp + VM_SLOT4);
    end = sp + 2 * VM_SLOT4;
  } else {
    goto op_generic;
  }
  double d = l - r, e = VM_CompareEpsilon;
  bool res;
  switch (how) {
    case VM_CMP_LT: res = d < -e; break;
    case VM_CMP_LE: res = d <= e; break;
    case VM_CMP_EQ: res = d >= -e && d <= e; break;
    case VM_CMP_NE: res = !(d >= -e && d <= e); break;
    case VM_CMP_GE: res = d >= -e; break;
    case VM_CMP_GT: res = d > e; break;
    default: goto op_generic;
  }
  if (d != d) goto op_generic;  // infinities and NaN take the full path
  sp = end - VM_SLOT4;
  VM_Store<int32_t>(sp, res ? 1 : 0);
  VM_NEXT();
}

op_b:
  pc = at + 4;
  if (__builtin_expect((VM_BranchCounter++ & 0xFFF) == 0xFFF, 0) && VM_ProcessMessages) VM_ProcessMessages();
  pc = at + 4 * static_cast<uint32_t>(VM_WordBranchOffset(w));
  if (__builtin_expect(pc > length, 0)) goto op_branch_error;
  VM_NEXT();

op_bt: {
  pc = at + 4;
  if (__builtin_expect((VM_BranchCounter++ & 0xFFF) == 0xFFF, 0) && VM_ProcessMessages) VM_ProcessMessages();
  VM_NEED(VM_SLOT4);
  int32_t b = VM_Load<int32_t>(sp);
  sp += VM_SLOT4;
  if (b != 0) {
    pc = at + 4 * static_cast<uint32_t>(VM_WordBranchOffset(w));
    if (__builtin_expect(pc > length, 0)) goto op_branch_error;
  }
  VM_NEXT();
}

op_bf: {
  pc = at + 4;
  if (__builtin_expect((VM_BranchCounter++ & 0xFFF) == 0xFFF, 0) && VM_ProcessMessages) VM_ProcessMessages();
  VM_NEED(VM_SLOT4);
  int32_t b = VM_Load<int32_t>(sp);
  sp += VM_SLOT4;
  if (b == 0) {
    pc = at + 4 * static_cast<uint32_t>(VM_WordBranchOffset(w));
    if (__builtin_expect(pc > length, 0)) goto op_branch_error;
  }
  VM_NEXT();
}

op_branch_error:
  VM_SAVE_PC();
  VM_RaiseError(run, "branch target %u outside the code (length %u)", pc, length);
  VM_LOAD_STATE();
  VM_NEXT();

op_conv:
  pc = at + 4;
  VM_NEED(VM_SlotSize(w >> 16));
  if (((w >> 16) & 0xFF) == 0x52 && ((w >> 8) & 0xF) == 0) {  // int to variable
    int32_t i = VM_Load<int32_t>(sp);
    sp -= 16 - VM_SLOT4;
    VM_Var(sp)->val = i;
    VM_Var(sp)->kind = VALUE_REAL;
    VM_NEXT();
  }
  if (((w >> 16) & 0xFF) == 0x25 && ((w >> 8) & 0xF) == 0) {  // variable to int (array indices)
    RValue* v = VM_Var(sp);
    if (v->kind == VALUE_REAL && v->val > -2147483649.0 && v->val < 2147483648.0) {
      int32_t i = static_cast<int32_t>(v->val);  // truncation toward zero, as the handler does in range
      sp += 16 - VM_SLOT4;
      VM_Store<int32_t>(sp, i);
      VM_NEXT();
    }
  }
  if (((w >> 16) & 0xFF) == 0x45) {  // variable to bool
    RValue* v = VM_Var(sp);
    if (v->kind == VALUE_REAL || v->kind == VALUE_BOOL) {
      int32_t b = v->val > 0.5;
      sp += 16 - VM_SLOT4;
      VM_Store<int32_t>(sp, b);
      VM_NEXT();
    }
  }
  goto op_generic;

op_call: {
  if (VM_WordType1(w) != VM_T_INT) goto op_generic;
  pc = at + 8;
  int32_t fn = VM_Load<int32_t>(operand);
  VM_NEED(16u * static_cast<uint16_t>(w));
  run->currentPc = at;
  VM_SAVE_PC();
  if (fn >= VM_FUNC_SCRIPT_BASE && fn <= VM_FUNC_EXTENSION_BASE && fn != VM_FUNC_SCRIPT_DYNAMIC) {
    CCode* script = VM_ScriptCode(fn - VM_FUNC_SCRIPT_BASE);
    uint8_t* entered = VM_EnterScript(script, static_cast<uint16_t>(w), sp, run);
    sp = entered ? entered : VM_PushFrame(script, static_cast<uint16_t>(w), sp, run, nullptr, nullptr);
  } else if (fn >= 0 && fn < VM_FUNC_SCRIPT_BASE) {
    sp = VM_CallBuiltin(fn, static_cast<uint16_t>(w), sp, run, true);
    VM_CurrentExec = run;
  } else {
    sp = DoCall(w, sp, const_cast<uint8_t*>(operand), run);
    VM_CurrentExec = run;
  }
  VM_LOAD_STATE();
  VM_NEXT();
}

op_ret:
  pc = at + 4;
  if (run->callDepth == 0 || VM_WordType1(w) != VM_T_VAR) goto op_generic;
  VM_NEED(16);
  {
    RValue v;
    std::memcpy(&v, sp, 16);
    VM_SAVE_PC();
    VMFrame* f = run->frame;
    uint8_t* ret = f && f->marker == VM_FRAME_MARKER && f->callerBuffer ? VM_LeaveScript(run, f)
                                                                        : VM_ReturnFromCall(sp + 16, run);
    sp = ret - 16;
    std::memcpy(sp, &v, 16);
    VM_LOAD_STATE();
  }
  VM_NEXT();

op_popz:
  pc = at + 4;
  VM_NEED(VM_SlotSize(w >> 16));
  if (VM_WordType1(w) == VM_T_VAR && VM_Var(sp)->kind == VALUE_REAL) {
    sp += 16;
    VM_NEXT();
  }
  if (VM_WordType1(w) == VM_T_INT) {
    sp += VM_SLOT4;
    VM_NEXT();
  }
  goto op_generic;

op_exit:
  // The end of the outermost code (an event's last instruction): the run ends as at the end of the code. Leaving a
  // script call takes the handler.
  if (run->callDepth != 0) goto op_generic;
  pc = length;
  goto end_of_code;

end_of_code:
  VM_SAVE_PC();
  if (run->callDepth > 0) {
    sp = FallOffEnd(sp, run);
    VM_LOAD_STATE();
    VM_NEXT();
  }
  VM_CurrentArgCount = savedArgc;
  FinishRun(run, sp, VM_ItemsBase(run), result, true);
  return false;

switch_form:
  *spIo = sp;
  return true;
#undef VM_LOAD_STATE
#undef VM_SAVE_PC
#undef VM_NEED
#undef VM_HAS
#undef VM_PROOF_CHECK
#undef VM_ROOM_CHECK
}
}  // namespace

void VM_RunFast(VMExec* run, RValue* result) {
  int32_t savedArgc = VM_CurrentArgCount;
  VM_CurrentExec = run;
  uint8_t* sp = VM_ItemsBase(run);
  bool checked = !ItemsProven(run);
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
