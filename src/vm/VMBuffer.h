// VMBuffer.h: preparation of a code buffer's dispatch arrays and the prepared-code cache.
//
// Preparation walks the code once and builds, per instruction, the handler to call (specialised handlers for
// the most frequent forms) and, per 4-byte position, the instruction index. Several buffers may point at the
// same code bytes: the arrays are prepared once per code pointer and shared through the prepared-code cache.
// The shared arrays are counted, so destroying the buffer that prepared them leaves the others intact, and
// the cache entry goes when the last buffer lets go; VM_Restart purges whatever is left, so no entry
// survives into the next game's code (whose bytes may reuse the same addresses).
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "vm/VM.h"

// The forms of the fast loop (VMRun.cpp). The loop dispatches on a byte per code byte (m_pFused, its last section):
// where the words of the code are walked from the start, an instruction whose word and operand already tell which of
// the loop's inline paths it can take gets the form of that path (the loop then skips the tests that pick the path
// and makes only those that depend on the values); a fused sequence gets the form that runs it as one step, with the
// same effect, whenever the local read first holds a number (a jump into the middle of a sequence simply runs its
// instructions one by one). Every other byte position holds the opcode byte of the word starting there (the loop's
// dispatch by opcode), or VM_FORM_GENERIC when that byte is one of the forms' own; VM_FORM_NEAR_END where the word, or
// the instruction it starts, would run past the end of the code, and at the end.
//
// The fused forms that remain are those a bench shows a gain for (bench/fused_forms.sh; docs/architecture.md gives
// the figures and the forms removed): LOCAL_ADD, LOCAL_ADD_K, PUSH_LOCAL_MUL, ADD_VV_POP_LOCAL, PUSH_ELEMENT_AT_LOCAL,
// POP_ELEMENT_AT_LOCAL, SELF_ADD, GLOBAL_ADD, PUSH_LOCAL_MEMBER and POP_LOCAL_MEMBER below, the nested array forms,
// PUSH_LOCAL_ADD, PUSH_MEMBER_AT_LOCAL and PUSH_ADD_POP_LOCAL in the third block, and among the jumps' paths
// the comparisons followed by a branch (VM_CompareJump), the sum of two locals (VM_LocalsArithJump), a local
// compared with a constant, the branch after it (VM_LocalCompareJump), two reads of locals, arguments and constants
// compared, the branch after them (VM_ReadsCompareJump), an argument and a constant added, taken or multiplied
// (VM_ArgumentConstJump), a local or an argument read and added to the value on top (VM_ReadArithJump), and a
// constant and a local added, taken or
// multiplied, in either order (VM_ConstLocalJump, VM_LocalConstJump: a local's also in a bitwise operation with an
// int), and a string constant pushed as a variable (VM_PushStringVarJump); besides, the
// pair forms of set take the bt or bf that follows as one step. Each can be left out at run time (VMFusion).
enum VMForm : uint8_t {
    VM_FORM_GENERIC = 0x00,  // the handler of the opcode table
    VM_FORM_FIRST = 0x20,    // the forms' bytes: none is an opcode byte (Instruction.h)
    VM_FORM_NEAR_END = 0x20, // the end of the code, or an instruction cut by it (the loop's careful path)
    // K in the fused forms below is a constant push: push.i.e K, push.i K (with .i.v arithmetic) or push.d K (.d.v);
    // LOCAL_ADD and PUSH_LOCAL_MUL take push.i.e K, LOCAL_ADD_K in the second block push.i K and LOCAL_ADD_KD push.d K.
    VM_FORM_LOCAL_ADD,          // push.l.v L; push.i.e K; add.i.v; pop.v.v L       (L = L + K)
    VM_FORM_PUSH_ARGPOS,        // push.v argpos.#n, whole
    VM_FORM_PUSH_ARGID,         // push.v argid.v, whole, not for write
    VM_FORM_PUSH_LOCAL_ELEMENT, // push.v local.v[] (index on top)
    VM_FORM_PUSH_SELF,          // push.v self.v, whole, not for write
    VM_FORM_PUSH_SELF_ELEMENT,  // push.v self.v[] (index on top), not for write
    VM_FORM_PUSH_GLOBAL,        // push.v global.v, whole, not for write
    VM_FORM_PUSH_MEMBER,        // push.v value.v, whole (the scope value on top)
    VM_FORM_POP_MEMBER,         // pop.v.v value.v, whole (the scope value on top, the value below it)
    VM_FORM_POP_SELF,           // pop.v.v self.v, whole, not for write
    VM_FORM_POP_GLOBAL,         // pop.v.v global.v, whole, not for write
    VM_FORM_POP_LOCAL_ELEMENT,  // pop.v.v local.v[] (index on top, the value below it)
    VM_FORM_POP_LOCAL,          // pop.v.v local.v / pop.v.i local.v, whole
    VM_FORM_ADD_VV,             // add.v.v, sub.v.v, mul.v.v
    VM_FORM_SUB_VV,
    VM_FORM_MUL_VV,
    VM_FORM_ADD_IV, // add.i.v, sub.i.v, mul.i.v
    VM_FORM_SUB_IV,
    VM_FORM_MUL_IV,
    VM_FORM_PUSH_ELEMENT_AT_LOCAL, // push.l.v I; conv.v.i; push.v local.A[]           (push A[I])
    VM_FORM_POP_ELEMENT_AT_LOCAL,  // push.l.v I; conv.v.i; pop.v.v local.A[]          (A[I] = the value on top)
    VM_FORM_PUSH_LOCAL_MUL,        // push.l.v L; push.i.e K; mul.i.v                  (push L * K)
    VM_FORM_ADD_VV_POP_LOCAL,      // add.v.v; pop.v.v L                               (L = the two on top added)
    VM_FORM_SELF_ADD,              // push.v self.V; push.i.e K; add.i.v / sub.i.v; pop.v.v self.V (V = V + K)
    VM_FORM_GLOBAL_ADD,            // push.v global.V; push.i.e K; add.i.v / sub.i.v; pop.v.v global.V
    VM_FORM_PUSH_LOCAL_MEMBER,     // push.l.v O; push.v value.V                       (push O.V)
    VM_FORM_POP_LOCAL_MEMBER,      // push.l.v O; pop.v.v value.V                      (O.V = the value on top)
    // The typed arithmetic and comparisons by the types of their two operands, told once when the code is prepared:
    // mul, div, rem, mod, add, sub, and, or, xor, shl and shr in their typed form (mode 0) whose operands are each of
    // d, i, l, b or v, one form per pair (VM_FORM_BINARY + VM_PairIndex(left, right)); and set (lt to gt) followed by a
    // whole word, likewise. The loop runs them inline while a variable operand holds a number.
    VM_FORM_BINARY,
    VM_FORM_SET = VM_FORM_BINARY + 25,
    VM_FORM_CONV = VM_FORM_SET + 25, // conv between d, i, l, b and v, typed (mode 0)
    VM_FORM_NEG,                     // neg of d, i, l, b or v, typed
    VM_FORM_NOT,                     // not of d, i, l, b or v, typed
    VM_FORM_PUSH_SCOPED,             // push.v other.v, N.v (an object index or instance id) or stack.v, not for write
    VM_FORM_POP_SCOPED,              // pop.v.v other.v, N.v or stack.v, whole
    VM_FORM_PUSH_GLOBAL_ELEMENT,     // push.v global.v[] (index on top), not for write
    VM_FORM_POP_ARGUMENT,            // pop.v.v argid.v / argpos.#n, whole
    VM_FORM_POP_ELEMENT,             // pop.v.v self.v[], other.v[], global.v[], N.v[] or stack.v[] (index on top)
    VM_FORM_END,
    // A second block of forms' bytes, 0x16-0x1f (no opcode byte there either): the fused form above whose constant is
    // push.i K or push.d K rather than push.i.e K, with a path of its own for each, which knows where its constant lies
    // and what it is.
    VM_FORM_LOW_FIRST = 0x16,
    VM_FORM_LOCAL_ADD_K = VM_FORM_LOW_FIRST,
    // conv from a variable to d, i, l and b, and not of a variable, typed: the paths VM_FORM_CONV and VM_FORM_NOT reach
    // by a second dispatch on the word's types, reached at once.
    VM_FORM_CONV_VD,
    VM_FORM_CONV_VI,
    VM_FORM_CONV_VL,
    VM_FORM_CONV_VB,
    VM_FORM_NOT_V,
    VM_FORM_LOCAL_ADD_KD, // LOCAL_ADD_K's sequence with push.d K
    VM_FORM_LOW_END
};
static_assert(static_cast<unsigned>(VM_FORM_LOW_END) <= 0x20u, "the second block stays below the first");

// A third block of forms' bytes: the bytes from 0x80 up that are no opcode byte the compiler emits (VMOpByte), 0xFF
// (extended words) excepted. add, sub and mul in their typed form (mode 0) each have a form of their own per operand
// pair (VM_ArithPairForm), so that the loop runs the one operation at once where VM_FORM_BINARY's form of the pair
// picks it among all the typed ones.
inline constexpr bool VM_IsEmittedHighByte(unsigned b) {
    switch (b) {
    case VM_BYTE_PUSH:
    case VM_BYTE_PUSHV:
    case VM_BYTE_PUSHLOC:
    case VM_BYTE_PUSHGLB:
    case VM_BYTE_PUSHBLTN:
    case VM_BYTE_PUSHI:
    case VM_BYTE_DUP:
    case VM_BYTE_B:
    case VM_BYTE_BT:
    case VM_BYTE_BF:
    case VM_BYTE_CALLV:
    case VM_BYTE_CALL:
    case VM_BYTE_PUSHENV:
    case VM_BYTE_POPENV:
    case VM_BYTE_RET:
    case VM_BYTE_EXIT:
    case VM_BYTE_POPZ:
    case VM_BYTE_EXT: return true;
    default: return b < 0x80;
    }
}
// The k-th byte of the third block (k from 0).
inline constexpr uint8_t VM_HighFormByte(unsigned k) {
    for (unsigned b = 0x80; b < 0xFF; ++b)
        if (!VM_IsEmittedHighByte(b) && k-- == 0) return static_cast<uint8_t>(b);
    return 0; // past the block (the static_assert below rules it out)
}
// The form of add (k 0), sub (1) or mul (2) on the operand pair VM_PairIndex(left, right).
inline constexpr uint8_t VM_ArithPairForm(unsigned k, int pairIndex) {
    return VM_HighFormByte(25 * k + static_cast<unsigned>(pairIndex));
}
// Then push.v other.v and pop.v.v other.v, whole, not for write: a script variable of other read and stored in place as
// self's are (VM_FORM_PUSH_SCOPED and VM_FORM_POP_SCOPED take every other case of the same instructions, the read of a
// built-in variable among them; the store's form is only that of a script variable).
inline constexpr uint8_t VM_FORM_PUSH_OTHER = VM_HighFormByte(3 * 25);
inline constexpr uint8_t VM_FORM_POP_OTHER = VM_HighFormByte(3 * 25 + 1);
// push.v other.v[] (the index on top), not for write: a number element of an array in a plain data slot of other, a
// script variable.
inline constexpr uint8_t VM_FORM_PUSH_OTHER_ELEMENT = VM_HighFormByte(3 * 25 + 2);
// push.v and pop.v.v of a script variable through an object index or an instance id, whole, not for write: in the word
// (N.v, N 0 or more, or any N with the 100,000 flag) or pushed by the code (stack.v, the selector on top): a number in a plain data slot of the
// instance(s) the selector names, read and stored in place (VM_FORM_PUSH_SCOPED and VM_FORM_POP_SCOPED take every
// other case).
inline constexpr uint8_t VM_FORM_PUSH_SELECTED = VM_HighFormByte(3 * 25 + 3);
inline constexpr uint8_t VM_FORM_POP_SELECTED = VM_HighFormByte(3 * 25 + 4);
inline constexpr uint8_t VM_FORM_PUSH_STACK_SELECTED = VM_HighFormByte(3 * 25 + 5);
inline constexpr uint8_t VM_FORM_POP_STACK_SELECTED = VM_HighFormByte(3 * 25 + 6);
// The same four for an element (the index on top; a selector the code pushed below it; a value stored below both): a
// number element of an array in a plain data slot.
inline constexpr uint8_t VM_FORM_PUSH_SELECTED_ELEMENT = VM_HighFormByte(3 * 25 + 7);
inline constexpr uint8_t VM_FORM_POP_SELECTED_ELEMENT = VM_HighFormByte(3 * 25 + 8);
inline constexpr uint8_t VM_FORM_PUSH_STACK_SELECTED_ELEMENT = VM_HighFormByte(3 * 25 + 9);
inline constexpr uint8_t VM_FORM_POP_STACK_SELECTED_ELEMENT = VM_HighFormByte(3 * 25 + 10);
// pop.v.v self.v[], other.v[] and global.v[] (the index on top, the value below it), not for write, a script variable
// of self or other, any global: a number stored over a number element of an array in a plain data slot of self or
// other, or in the global object's own cell, that no other value refers to, in place (VM_FORM_POP_ELEMENT takes every
// other case of the same instructions). The global form's position has a record of its own (VMSelectedSite), as the
// global reads' have.
inline constexpr uint8_t VM_FORM_POP_SELF_ELEMENT = VM_HighFormByte(3 * 25 + 11);
inline constexpr uint8_t VM_FORM_POP_OTHER_ELEMENT = VM_HighFormByte(3 * 25 + 12);
inline constexpr uint8_t VM_FORM_POP_GLOBAL_ELEMENT = VM_HighFormByte(3 * 25 + 13);
// pop.v.v self.v, whole, not for write, a built-in variable but the arguments (as the world names them when the code is
// prepared): a real number into one the world keeps as a float, stored at once (VM_FORM_POP_SELF takes every other
// case of the same instructions, the arguments among them).
inline constexpr uint8_t VM_FORM_POP_SELF_BUILTIN = VM_HighFormByte(3 * 25 + 14);
// push.v self.v, whole, not for write, argument0 .. argument15 (as the world names them when the code is prepared): the
// running script's argument read at once (VM_FORM_PUSH_SELF takes every other case of the same instruction, and this
// one's when the world names the arguments otherwise by the time it runs).
inline constexpr uint8_t VM_FORM_PUSH_SELF_ARGUMENT = VM_HighFormByte(3 * 25 + 15);
// push.v self.v, whole, not for write, a built-in variable that the world keeps as a float at a field of the instance
// (VMWorld.h: VMBuiltinReal, its field above 0 in the world's table when the code is prepared): the jump's data holds
// that field's byte offset in its other 4 bytes (VMBuffer_JumpData at 4; the first 4 stay the id's slot), so that the
// loop running proven code reads the float of the known instance at that offset, while the table still has it, with no
// load of the table before it (VM_FORM_PUSH_SELF takes every other case of the same instructions).
inline constexpr uint8_t VM_FORM_PUSH_SELF_BUILTIN = VM_HighFormByte(3 * 25 + 16);
// The nested array instructions (a[i][j]) with their index in a local: push.l.v I; conv.v.i; pushaf or pushac (the
// array, or the element cell pushac left, on top), push.l.v I; conv.v.i; popaf (the element cell pushac left on top, the value
// below it), and the row read with both in locals: push.l.v A; push.l.v I; conv.v.i; pushaf (or pushac). Each in one
// step while the index local holds a real in range and the instruction's inline path takes the rest (the row's form
// leaves A's count as it was: the push and the pushaf would add one and take it off); else one by one.
inline constexpr uint8_t VM_FORM_PUSHAF_AT_LOCAL = VM_HighFormByte(3 * 25 + 17);
inline constexpr uint8_t VM_FORM_POPAF_AT_LOCAL = VM_HighFormByte(3 * 25 + 18);
inline constexpr uint8_t VM_FORM_PUSHAF_AT_LOCALS = VM_HighFormByte(3 * 25 + 19);
// And the element of the row with array and indices all in locals: push.l.v A; push.l.v I; conv.v.i; pushaf;
// push.l.v J; conv.v.i; pushaf (push A[I][J]), A's and the row's counts left as they were.
inline constexpr uint8_t VM_FORM_PUSH_2D_AT_LOCALS = VM_HighFormByte(3 * 25 + 20);
// The same of the array on top, wherever it came from (an instance variable, a global, a struct's member): push.l.v I;
// conv.v.i; pushaf; push.l.v J; conv.v.i; pushaf (its [I][J] in its place), the row's count left as it was.
inline constexpr uint8_t VM_FORM_PUSH_2D_ON_TOP = VM_HighFormByte(3 * 25 + 21);
// conv.v.i; pushaf, pushac or popaf: the nested array instruction with its index converted from the number on top (an
// index worked out, a[i + 1][j]), in one step while that number is a real in range and the instruction's inline path
// takes the rest; else one by one.
inline constexpr uint8_t VM_FORM_CONV_PUSHAF = VM_HighFormByte(3 * 25 + 22);
// push.l.v L; push.i.e K; add.i.v: L plus K pushed (an index worked out, a[i + 1]), as VM_FORM_PUSH_LOCAL_MUL pushes
// the product.
inline constexpr uint8_t VM_FORM_PUSH_LOCAL_ADD = VM_HighFormByte(3 * 25 + 23);
// push.v value.v[] and pop.v.v value.v[] (the index on top, the struct or instance that holds the array below it, and
// for the store the value below both): a number element of an array in a plain data slot of that struct or instance,
// read, or stored over a number element (or one past the last) of an array no other value refers to, in place, as
// self's are (the handler takes every other case of the same instructions).
inline constexpr uint8_t VM_FORM_PUSH_MEMBER_ELEMENT = VM_HighFormByte(3 * 25 + 24);
inline constexpr uint8_t VM_FORM_POP_MEMBER_ELEMENT = VM_HighFormByte(3 * 25 + 25);
// conv.v.i; pushaf; push.l.v J; conv.v.i; pushaf: the [I][J] of the array below the number on top, I that number
// converted (a row's index worked out, a[i + 1][j]) and J local J's, in one step as VM_FORM_PUSH_2D_ON_TOP takes it
// (the row borrowed), while both are reals in range and its read takes the rest; else one by one (VM_FORM_CONV_PUSHAF's
// path first).
inline constexpr uint8_t VM_FORM_CONV_PUSH_2D = VM_HighFormByte(3 * 25 + 26);
// call.i F 0 of the built-in whose routine is "@@This@@"'s (g_ThisRoutine) when the code is prepared: the self a method
// call pushes below its callee, pushed at once while F's record still has that routine and the profiler does not
// measure (else the call as any other: op_call).
inline constexpr uint8_t VM_FORM_CALL_THIS = VM_HighFormByte(3 * 25 + 27);
// push.v self.argument[] (the index on top), not for write, argument as the world names it when the code is prepared:
// the running script's argument at that index read at once (VM_FORM_PUSH_SELF_ELEMENT takes every other case of the
// same instruction, and this one's when the world names the argument array otherwise by the time it runs).
inline constexpr uint8_t VM_FORM_PUSH_SELF_ARGUMENT_ELEMENT = VM_HighFormByte(3 * 25 + 28);
// push.l.v I; conv.v.i; push.v local.A[]; push.v value.V: a number in a plain data slot of the struct that is element
// I of the local array A, pushed (the struct the element's read would push is never pushed), the member's record
// (VMMemberSite) that of the last instruction's position; any other case as PUSH_ELEMENT_AT_LOCAL takes it, and
// the member read after it.
inline constexpr uint8_t VM_FORM_PUSH_MEMBER_AT_LOCAL = VM_HighFormByte(3 * 25 + 29);
// push.l.v L; add.v.v; pop.v.v L, whole (L = the value on top + L, the operands the other way round from
// VM_FORM_ADD_VV_POP_LOCAL's usual L + the value): while both are reals, the sum into L's cell with the flags the add
// leaves (the value's), L never pushed; else the three one by one.
inline constexpr uint8_t VM_FORM_PUSH_ADD_POP_LOCAL = VM_HighFormByte(3 * 25 + 30);
// How many bytes the forms above take from the block's start: raise it with each form added there.
inline constexpr unsigned VM_HIGH_FORMS_FROM_START = 3 * 25 + 31;
// The block's last two bytes (the forms above are numbered from its start): instructions whose type (and, for a
// call, the range of its function) preparation told, so that the loop need not test them: call.i of a script index,
// and ret.v.
inline constexpr unsigned VM_HIGH_FORM_BYTES = 110;
static_assert(VM_HighFormByte(VM_HIGH_FORM_BYTES - 1) != 0 && VM_HighFormByte(VM_HIGH_FORM_BYTES) == 0,
              "the third block holds VM_HIGH_FORM_BYTES bytes");
inline constexpr uint8_t VM_FORM_CALL_SCRIPT = VM_HighFormByte(VM_HIGH_FORM_BYTES - 2);
inline constexpr uint8_t VM_FORM_RET_V = VM_HighFormByte(VM_HIGH_FORM_BYTES - 1);
static_assert(VM_HIGH_FORMS_FROM_START <= VM_HIGH_FORM_BYTES - 2,
              "the forms numbered from the block's start reach the two at its end");

// True when an opcode byte is one of the forms' bytes (the loop takes such a word through the handler path).
inline constexpr bool VM_IsFormByte(unsigned b) {
    return (b >= VM_FORM_FIRST && b < VM_FORM_END) || (b >= VM_FORM_LOW_FIRST && b < VM_FORM_LOW_END) ||
           (b < 0xFF && !VM_IsEmittedHighByte(b));
}
// The constant pushes the fused forms take in place of push.i.e K: push.i K and push.d K. The length of the push `w`
// starts (0 when it is none of the three), the number it pushes, and the type pair (Instruction.h, bits 16-23) of the
// typed arithmetic and comparison that take it with a variable (.i.v, or .d.v for push.d).
inline constexpr uint32_t VM_ConstantLength(uint32_t w) {
    return (w >> 24) == VM_BYTE_PUSHI                                    ? 4
           : (w >> 24) == VM_BYTE_PUSH && VM_WordType1(w) == VM_T_INT    ? 8
           : (w >> 24) == VM_BYTE_PUSH && VM_WordType1(w) == VM_T_DOUBLE ? 12
                                                                         : 0;
}
inline double VM_ConstantValue(const uint8_t* code, uint32_t o) {
    uint32_t w;
    std::memcpy(&w, code + o, 4);
    if ((w >> 24) == VM_BYTE_PUSHI) return static_cast<int16_t>(w);
    if (VM_WordType1(w) == VM_T_INT) {
        int32_t i;
        std::memcpy(&i, code + o + 4, 4);
        return i;
    }
    double d;
    std::memcpy(&d, code + o + 4, 8);
    return d;
}
inline constexpr uint32_t VM_ConstantPair(uint32_t length) { return length == 12 ? 0x50 : 0x52; }

// The types the pair forms take, in their order: d, i, l, b, v (-1 for any other).
inline constexpr int VM_PairTypeIndex(unsigned type) {
    return type == VM_T_DOUBLE ? 0
           : type == VM_T_INT  ? 1
           : type == VM_T_LONG ? 2
           : type == VM_T_BOOL ? 3
           : type == VM_T_VAR  ? 4
                               : -1;
}
inline constexpr int VM_PairIndex(unsigned left, unsigned right) {
    return VM_PairTypeIndex(left) < 0 || VM_PairTypeIndex(right) < 0
               ? -1
               : 5 * VM_PairTypeIndex(left) + VM_PairTypeIndex(right);
}
// The forms' bytes lie in 0x20 - 0x7f, where the only opcode byte is pop's, which the loop takes through the handler
// path (VM_FORM_GENERIC) as it takes a word whose opcode byte is any form's: no form stands for an opcode the loop
// has a path of its own for.
static_assert(static_cast<unsigned>(VM_FORM_END) <= 0x80u, "the forms' bytes stay below 0x80");

// The m_pFused block of a buffer of `length` bytes holds length / 4 + 1 bytes, per 4-byte position, the bytes of items
// the instruction starting there takes at the least (VM_OperandBytes) in 8-byte units, VM_NEED_UNKNOWN when that
// number is too large for a byte or not a whole unit (the loop then works it out); then the entries (below); then
// length + 1 bytes of forms, one per byte of the code and a last VM_FORM_GENERIC (VMBuffer_Forms); then the jumps
// (VMBuffer_Jumps).
constexpr uint8_t VM_NEED_UNKNOWN = 255;
inline uint8_t VMBuffer_NeedAt(const uint8_t* fused, uint32_t /*length*/, uint32_t at) { return fused[at >> 2]; }
inline const uint8_t* VMBuffer_Forms(const uint8_t* fused, uint32_t length) { return fused + 2 * ((length >> 2) + 1); }
// Then the locals the code names (VMBuffer_LocalsNamed), 4 bytes, and, from the next multiple of 16, the jumps of the
// fast loop that runs proven code (VMRun.cpp): per 4-byte
// position (length / 4 + 1 of them), two 8-byte words: the address of the loop's path for the form there
// (VM_FastLoopLabels()[form]), so that the loop goes from one instruction to the next with one indirect jump through
// the table rather than a load of the form and a second of its path; then what preparation worked out for that path
// to read in place of its operands (VMBuffer_JumpData; 0 where the path reads none). The loop running proven code
// only ever dispatches on it at a multiple of 4 (a run anywhere else checks its items: VMBuffer_EntryProven); the
// loop that checks its items dispatches on the forms.
inline constexpr uint32_t VMBuffer_JumpsOffset(uint32_t length) {
    return (2 * ((length >> 2) + 1) + length + 1 + 4 + 15) & ~15u;
}
inline constexpr uint32_t VMBuffer_JumpsSize(uint32_t length) { return 16 * ((length >> 2) + 1); }
inline void* const* VMBuffer_Jumps(const uint8_t* fused, uint32_t length) {
    return reinterpret_cast<void* const*>(fused + VMBuffer_JumpsOffset(length));
}
// The data of the jump at pc (a multiple of 4) of the jumps that start at `jumps`: its 4 bytes at `half` (0 or 4).
inline uint32_t VMBuffer_JumpData(const uint8_t* jumps, uintptr_t pc, uint32_t half) {
    uint32_t v;
    std::memcpy(&v, jumps + 4 * static_cast<uintptr_t>(pc) + 8 + half, 4);
    return v;
}
// The paths of the fast loop that runs proven code, by form byte (256 of them), then the comparison paths and the pushes
// of constants below: what the jumps are made of.
void* const* VM_FastLoopLabels();
// A comparison (set, lt to gt, typed) followed by bt or bf whose target lies within the code, on two variables or a
// variable and an int or a real in either order, has a path of its own per operand pair in the jumps. Its data holds,
// in its first 4 bytes, whether the branch is taken when the left operand is less than (bit 0), equal to within the
// tolerance (bit 1) or greater than (bit 2) the right one: the kind and the branch's sense made into one mask, so
// that the loop tells neither apart at run time; and in the other 4 the branch's target. The loop that checks its
// items dispatches on the forms as before. The pairs, in their order (left operand first): v.v, v.i, i.v, v.d, d.v;
// their paths follow the 256 of the forms (VM_CompareJump). Then v.l, l.v, v.b and b.v. Such a comparison of two
// typed items (d, i, l and b: the pair forms VM_FORM_SET + n) keeps its form's path, which the
// loop running proven code takes by the same steps, with the same data; or the handler's path (VM_FORM_GENERIC) where
// the target is past the code.
inline constexpr int VM_CompareJumpPair(unsigned left, unsigned right) {
    return left == VM_T_VAR && right == VM_T_VAR      ? 0
           : left == VM_T_VAR && right == VM_T_INT    ? 1
           : left == VM_T_INT && right == VM_T_VAR    ? 2
           : left == VM_T_VAR && right == VM_T_DOUBLE ? 3
           : left == VM_T_DOUBLE && right == VM_T_VAR ? 4
           : left == VM_T_VAR && right == VM_T_LONG   ? 5
           : left == VM_T_LONG && right == VM_T_VAR   ? 6
           : left == VM_T_VAR && right == VM_T_BOOL   ? 7
           : left == VM_T_BOOL && right == VM_T_VAR   ? 8
                                                      : -1;
}
inline constexpr unsigned VM_COMPARE_JUMPS = 9;
inline constexpr unsigned VM_CompareJump(int pair) { return 256u + static_cast<unsigned>(pair); }
// A push of a number constant has a path of its own by the size of its operand (push.i and push.b, 4 bytes; push.d
// and push.l, 8), in place of the opcode's, which tells them apart at run time.
inline constexpr unsigned VM_PushConstantJump(bool wide) { return 256u + VM_COMPARE_JUMPS + (wide ? 1u : 0u); }
// The typed div, rem, mod, and, or, xor, shl and shr (mode 0) on an operand pair with a variable, whose form
// (VM_FORM_BINARY's of the pair) picks the operation by the word's opcode at run time: mod on every such pair, the
// others on two variables, and the bitwise ones on a variable with an int, in either order (x & 15, i << 3: 17% fewer
// instructions in the bench's bit operations; 15 & x, 1 << i), have a path of their own per operation and pair in the
// jumps, after the pushes' (each
// path whose address is taken costs the loop's compile time: the other one-variable pairs stay with their form).
// The operations in the order of VM_BinaryJumpOp, the pairs d.v, i.v, l.v, b.v, v.d, v.i, v.l, v.b and v.v (left
// operand first; VM_VarPairIndex); the paths are mod's nine, then the others' v.v, then the bitwise ones' v.i, then
// their i.v (VM_BinaryJumpSlot).
inline constexpr int VM_BinaryJumpOp(unsigned opByte) {
    return opByte == VM_BYTE_DIV   ? 0
           : opByte == VM_BYTE_REM ? 1
           : opByte == VM_BYTE_MOD ? 2
           : opByte == VM_BYTE_AND ? 3
           : opByte == VM_BYTE_OR  ? 4
           : opByte == VM_BYTE_XOR ? 5
           : opByte == VM_BYTE_SHL ? 6
           : opByte == VM_BYTE_SHR ? 7
                                   : -1;
}
inline constexpr int VM_VarPairIndex(int pairIndex) { // of VM_PairIndex: -1 for a pair with no variable
    return pairIndex < 0 || pairIndex > 24 ? -1
           : pairIndex >= 20               ? 4 + (pairIndex - 20)
           : pairIndex % 5 == 4            ? pairIndex / 5
                                           : -1;
}
inline constexpr int VM_BinaryJumpSlot(int op, int varPair) { // -1 where the form's path takes it
    return op < 0 || varPair < 0     ? -1
           : op == 2                 ? varPair
           : varPair == 8            ? 9 + (op < 2 ? op : op - 1)
           : varPair == 5 && op >= 3 ? 16 + (op - 3)
           : varPair == 1 && op >= 3 ? 21 + (op - 3)
                                     : -1;
}
inline constexpr unsigned VM_BINARY_JUMPS = 9 + 7 + 5 + 5;
inline constexpr unsigned VM_BinaryJump(int slot) { return 256u + VM_COMPARE_JUMPS + 2u + static_cast<unsigned>(slot); }
// push.l.v A; push.l.v B; add.v.v (typed, mode 0), the two locals' operands fetched in place: the first push's
// position has a path of its own (VM_LocalsArithJump), after the binary operations', which leaves the value the three
// would leave while both locals hold reals, the pushes skipped, and
// otherwise runs the push as its own path does (the three then run one by one). Its data holds B's byte offset among
// the locals in its first 4 bytes (in place of A's slot, which no path at a push.l reads) and A's in the other 4, as
// the push's own path has it. A run that enters at the second push or at the operation (a branch there) runs from
// there one by one: their jumps are their forms'.
inline constexpr unsigned VM_LOCALS_ARITH_JUMPS = 1;
inline constexpr unsigned VM_LocalsArithJump() { return 256u + VM_COMPARE_JUMPS + 2u + VM_BINARY_JUMPS; }
// A store through an object index or an instance id in the word (VM_FORM_POP_SELECTED, whole, and
// VM_FORM_POP_SELECTED_ELEMENT) whose record (VMSelectedSite, below) keeps few instances' cells has a path of its own
// for that count, after the arithmetic on two locals' (VM_SelectedStoreJump: whole 1 and 2, element 2; an element
// store into one instance's array takes the form's path: each path whose address is taken moves gcc's choice of
// registers across the whole loop, and a fourth made the loop's local paths longer): the loop,
// filling the record, points the position's jump at the path for the count it found, and back at the form's path for
// any other count or when it finds none; so each path stores into its count of cells with no test of the count. A
// path that finds the record stale (or the value no number) takes the form's path, which fills it again.
inline constexpr unsigned VM_SELECTED_STORE_JUMPS = 3;
// A local compared with a number constant, the branch after it: push.l.v L; push.i.e K, push.i K or push.d K; a
// comparison of the pair v.i or v.d with a path of its own (VM_CompareJump) at once, the push.l.v's position having a
// path of its own, after the stores' (VM_LocalCompareJump), while L holds a real: the comparison's outcome from L's
// number and the constant, the branch taken by the comparison's data (at its own position, which keeps its jump);
// otherwise the push runs as its own path does, and the three one by one. The push's data holds the comparison's
// position in its first 4 bytes (in place of L's slot, which no path at a push.l reads) and L's offset in the other 4;
// the constant's push's data the constant's number (as a double: its paths read the operand). A run that enters at the
// constant's push or at the comparison runs from there one by one.
inline constexpr unsigned VM_LOCAL_COMPARE_JUMPS = 1;
// True when a store (whole or element) into `count` cells has a path of its own.
inline constexpr bool VM_SelectedStoreHasPath(bool element, int count) {
    return element ? count == 2 : count >= 1 && count <= 2;
}
inline constexpr unsigned VM_SelectedStoreJump(bool element, int count) {
    return 256u + VM_COMPARE_JUMPS + 2u + VM_BINARY_JUMPS + VM_LOCALS_ARITH_JUMPS +
           (element ? 2u : static_cast<unsigned>(count - 1));
}
inline constexpr unsigned VM_LocalCompareJump() {
    return 256u + VM_COMPARE_JUMPS + 2u + VM_BINARY_JUMPS + VM_LOCALS_ARITH_JUMPS + VM_SELECTED_STORE_JUMPS;
}
// A store of a variable into a local (VM_FORM_POP_LOCAL of pop.v.v, the usual store) has a path of its own, after the
// local comparison's (VM_PopLocalVarJump): the form's path tells it from the stores of typed items (pop.v.i ...) by the
// word's type at run time, where the jump knows it.
inline constexpr unsigned VM_POP_LOCAL_JUMPS = 1;
inline constexpr unsigned VM_PopLocalVarJump() { return VM_LocalCompareJump() + VM_LOCAL_COMPARE_JUMPS; }
// An unconditional branch (b) whose target lies within the code has a path of its own, after the store's
// (VM_BranchJump), with the target as its data's first 4 bytes: the opcode's path works the target out of the word and
// tests it against the code's length at run time. A b whose target is past the code keeps the opcode's path, which
// reports it.
inline constexpr unsigned VM_BRANCH_JUMPS = 1;
inline constexpr unsigned VM_BranchJump() { return VM_PopLocalVarJump() + VM_POP_LOCAL_JUMPS; }
// A constant, then a local, then add, sub or mul of the two (push.i.e K, push.i K or push.d K; push.l.v L; op.v.i, or
// op.v.d after push.d: K op L, the constant the left operand), typed: the constant's push's position has a path of
// its own per operation, after the branch's (VM_ConstLocalJump), while L holds a real: K op L in one step, stored into
// L by a pop.v.v L that follows (add and sub: L = K + L, L = K - L) or else pushed, the result's flags word what the
// operation leaves there (the low 4 bytes of the constant's item, as the instructions one by one leave them);
// otherwise the push runs as its own path does, and the instructions one by one. The push's data holds L's byte
// offset among the locals in its first 4 bytes and the operation's position in the other 4; the data of the local's
// push's operand (a position inside it, which no path reads) holds that flags word in its first 4, and the
// operation's data the constant's number (as a double: the operation's path reads no data). A run that enters at the
// local's push or at the operation runs from there one by one.
inline constexpr unsigned VM_CONST_LOCAL_JUMPS = 5;
// The path of operation k (0 add, 1 sub, 2 mul) stored into the local (add and sub) or pushed.
inline constexpr unsigned VM_ConstLocalJump(unsigned k, bool store) {
    return VM_BranchJump() + VM_BRANCH_JUMPS + (store ? k : 2u + k);
}
// The same with the constant second (push.l.v L; push.i.e K, push.i K or push.d K; op.i.v, or op.d.v after push.d: L op
// K), pushed, where no fused form takes the sequence (VM_FORM_PUSH_LOCAL_MUL and VM_FORM_PUSH_LOCAL_ADD take push.i.e
// K, VM_FORM_LOCAL_ADD and its constants' forms L = L + K): the local's push's position has a path of its own per
// operation, after the constant's and local's (VM_LocalConstJump), while L holds a real: L op K pushed with L's flags
// word as its push leaves it, in one step; otherwise the push runs as its own path does. The push's data holds the
// operation's position in its first 4 bytes (in place of L's slot, which no path at a push.l reads) and L's offset in
// the other 4, the operation's data the constant's number (as a double). So do the bitwise operations of the pair v.i
// with an int constant (and, or, xor, shl, and shr but its logical form), whose own paths are their pair's
// (VM_BinaryJumpSlot): L's integer (the real truncated, as the operation takes it) with K's, the result a real, the
// operation's data the constant's integer (64 bits). Paths 0 to 7: add, sub, mul, and, or, xor, shl, shr.
inline constexpr unsigned VM_LOCAL_CONST_JUMPS = 8;
inline constexpr unsigned VM_LocalConstJump(unsigned k) {
    return VM_ConstLocalJump(0, true) + VM_CONST_LOCAL_JUMPS + k;
}
// A bt or bf whose target lies within the code, where its path is the opcode's (a branch no comparison's path takes
// with it: after a conversion, a call, a logical operation ...), has a path of its own too, after the constant's and
// local's (VM_CondBranchJump), with its target as its data's first 4 bytes, as b's (VM_BranchJump).
inline constexpr unsigned VM_COND_BRANCH_JUMPS = 2;
inline constexpr unsigned VM_CondBranchJump(bool bt) {
    return VM_LocalConstJump(0) + VM_LOCAL_CONST_JUMPS + (bt ? 0u : 1u);
}
// A variable with a constant added or taken (VM_FORM_SELF_ADD, VM_FORM_GLOBAL_ADD: push.v V; K; add or sub; pop.v.v V)
// has a path of its own per constant push (push.i.e, push.i, push.d) in the jumps, after the conditional branches'
// (VM_VariableAddJump), which reads the constant as that push has it and steps over the sequence by its known length;
// whether the operation takes the constant (1 for sub, 0 for add) lies in the other 4 bytes of the data of the
// variable's push's operand (a position inside it, which no path reads). Any case the step in place does not take
// goes to the form's path, which tells the constant and the operation from the code, as the checking loop does.
inline constexpr unsigned VM_VARIABLE_ADD_JUMPS = 6;
inline constexpr unsigned VM_VariableAddJump(bool global, uint32_t klen) {
    return VM_CondBranchJump(false) + 1 + (global ? 3u : 0u) + (klen / 4 - 1);
}
// A push of a string constant followed by its conversion to a variable (push.s K; conv.s.v, how the code pushes a
// string value) has a path of its own, after the variable-add ones (VM_PushStringVarJump): the constant's record
// pushed as the variable the two leave, in one step (the conversion's flags word as the two leave it: the low 4 bytes
// of the record's address, which the push wrote there); where no record is found, the push runs by its handler and
// the two one by one.
inline constexpr unsigned VM_PUSH_STRING_VAR_JUMPS = 1;
inline constexpr unsigned VM_PushStringVarJump() { return VM_VariableAddJump(true, 12) + 1; }
// An integer constant pushed as a value (push.i.e K or push.i K, whose path is its own; conv.i.v, whose path is its
// form's: every integer constant an argument or a variable takes) has a path of its own at the push, after the
// string constant's (VM_ConstValueJump, by the push's length), which writes the value the two leave in one step: its 16
// bytes lie in the data of the push's position (K as a double) and of the next position (the flags word, which is the
// integer K as the push leaves it under the conversion, and the kind, a real's), which no other path reads (the
// conversion's reads none, the push's operand none).
inline constexpr unsigned VM_CONST_VALUE_JUMPS = 2;
inline constexpr unsigned VM_ConstValueJump(uint32_t klen) {
    return VM_PushStringVarJump() + VM_PUSH_STRING_VAR_JUMPS + (klen / 4 - 1);
}
// Two reads compared, the branch after them: a read of a local (push.l.v L, its push's own path), of an argument
// through self (VM_FORM_PUSH_SELF_ARGUMENT), of an argument by its id (VM_FORM_PUSH_ARGID, whole) or of a number
// constant (push.i.e, push.i, push.d, each by its push's own path), then another such read (not two constants, nor a
// local then a constant, which is VM_LocalCompareJump's), then a comparison of the pair v.v, v.i, v.d, i.v or d.v
// whose path is its own (VM_CompareJump), each starting where the walk found it: a path of its own at the first read's
// position (VM_ReadsCompareJump, by the two reads' kinds), after the integer constants'. While the reads of variables
// find reals (the cells their own paths would copy), the comparison's outcome from the two numbers, the branch taken
// by the comparison's data at its own position, nothing pushed; otherwise the first read runs as its own path does,
// and the rest one by one. A constant's number lies in the data of its push's position (as a double: its paths read
// the operand); the comparison's position in the other 4 bytes of the data of the first variable's read (a local's
// keeps its offset in its last 4 bytes, an argument's read its slot in its first). A run that enters at the second read
// or at the comparison runs from there one by one.
enum VMCompareRead : unsigned { VM_READ_LOCAL, VM_READ_SELF_ARGUMENT, VM_READ_ARGID, VM_READ_CONSTANT };
inline constexpr unsigned VM_READS_COMPARE_JUMPS = 16; // by the first read's kind and the second's
inline constexpr unsigned VM_ReadsCompareJump(unsigned first, unsigned second) {
    return VM_ConstValueJump(8) + 1 + 4 * first + second;
}
// An argument read (through self, VM_FORM_PUSH_SELF_ARGUMENT, or by its id, VM_FORM_PUSH_ARGID, whole) and a number
// constant added, taken or multiplied, in either order, pushed: push.v A; push.i.e K, push.i K or push.d K; op.i.v or
// op.d.v (A op K), or the constant first (K; push.v A; op.v.i or op.v.d: K op A), the operation's path its form's, each
// starting where the walk found it: a path of its own at the first push, after the reads' comparisons
// (VM_ArgumentConstJump, by the read's kind, the constant's place and the operation), while the argument holds a real:
// the result pushed in one step with the flags word the instructions one by one leave (the argument's as its read
// copies it; the low 4 bytes of the constant's item when it comes first); otherwise the first push runs as its own path
// does, and the rest one by one. With the argument first, its read's data keeps the argument's slot in its first 4
// bytes and holds the operation's position in the other 4; with the constant first, the constant's push's data holds
// the argument's slot and the operation's position, and the data of the argument's operand (a position inside it,
// which no path reads) that flags word, as VM_ConstLocalJump's; the operation's data the constant's number (as a
// double). A run that enters at the second push or at the operation runs from there one by one.
inline constexpr unsigned VM_ARGUMENT_CONST_JUMPS = 12; // (through self, by id) x (argument first, constant first) x 3
inline constexpr unsigned VM_ArgumentConstJump(bool byId, bool constantFirst, unsigned k) {
    return VM_ReadsCompareJump(0, 0) + VM_READS_COMPARE_JUMPS + (byId ? 6u : 0u) + (constantFirst ? 3u : 0u) + k;
}
// A read of a local (push.l.v L, its push's own path) or of an argument (through self, VM_FORM_PUSH_SELF_ARGUMENT; by
// its id, VM_FORM_PUSH_ARGID; by its position, VM_FORM_PUSH_ARGPOS) followed by add.v.v, sub.v.v or mul.v.v whose path
// is its form's (VM_FORM_ADD_VV ...: not one a pop into a local follows), both starting where the walk found them: a
// path of its own at the read, after the arguments' arithmetic (VM_ReadArithJump, by the read's kind and the
// operation), while the value on top and the value read are reals: the value on top op the value read, in its place,
// with its flags word (the left operand's, as the operation leaves it), nothing pushed; otherwise the read runs as its
// own path does, and the operation after it. The read's data is its own path's. A run that enters at the operation
// runs it alone.
enum VMArithRead : unsigned {
    VM_ARITH_READ_LOCAL,
    VM_ARITH_READ_SELF_ARGUMENT,
    VM_ARITH_READ_ARGID,
    VM_ARITH_READ_ARGPOS
};
inline constexpr unsigned VM_READ_ARITH_JUMPS = 12; // 4 reads by add, sub and mul
inline constexpr unsigned VM_ReadArithJump(unsigned read, unsigned k) {
    return VM_ArgumentConstJump(false, false, 0) + VM_ARGUMENT_CONST_JUMPS + 3 * read + k;
}
// Every position the 4 bytes after which lie within the code has as its jump's data, in the first 4 bytes, the slot
// of the local those bytes would name as an instruction's operand (the id, VM_VAR_ID_MASK of them, less
// VM_LOCAL_ID_BASE, as a 32-bit sum: an id below the base is a slot past any count), and in the other 4 that slot's
// byte offset among the locals (16 bytes a cell, as a 32-bit product), unless its path reads other data (the
// comparisons above, the records below, the arithmetic on two locals above, which keeps the offset): the paths that
// read or store the local an instruction's operand names (push.l, push and pop of a local, and the sequences that
// start with them) take the offset, and the read of an argument by its id takes the argument's number from the slot,
// less argument0's id made a slot the same way.
//
// Those paths do not test the slot against the run's locals count: the loop running proven code runs only while that
// count covers every local the code names, VMBuffer_LocalsNamed (the highest slot named by an instruction a walk from
// the start reaches, plus one; UINT32_MAX when a slot is past any count). Every place that loads the loop's state
// tests it with the proof (VMRun.cpp: ItemsProven; the call plans' `proven`, Code.h), and a run whose locals fall
// short checks every instruction, locals included. A position no walk from the start reaches (inside an instruction)
// jumps to the handler path, whatever its bytes would name: the slot there is counted nowhere.
inline uint32_t VMBuffer_LocalsNamed(const uint8_t* fused, uint32_t length) {
    uint32_t n;
    std::memcpy(&n, fused + VMBuffer_JumpsOffset(length) - 4, 4);
    return n;
}
// True when `count` local cells cover every local the prepared code names.
inline bool VMBuffer_LocalsCovered(const uint8_t* fused, uint32_t length, uint32_t count) {
    return count >= VMBuffer_LocalsNamed(fused, length);
}

// A read or a store through an object index or an instance id in the word (VM_FORM_PUSH_SELECTED,
// VM_FORM_POP_SELECTED and their element forms) keeps what it found last in a record of its own: the cells of the
// variable it names in the instances it reads or writes, while VM_TargetsEpoch and the cell epoch (CellEpoch.h) stay
// what they were before it asked. So does a read through a selector the code pushed (VM_FORM_PUSH_STACK_SELECTED and
// its element form), for the selector it last met (`sel`), and a read of a global variable (VM_FORM_PUSH_GLOBAL and
// its element form) or an element store into one (VM_FORM_POP_GLOBAL_ELEMENT): the global object's own cell, while the
// cell epoch alone stays (the global object made or released counts there). The jump's data at such a position is the
// record's address (VMBuffer_JumpSite), in place of a local's slot; the records live as long as the jumps. So does a
// read of a script variable of other (VM_FORM_PUSH_OTHER and its element form): the cell of the variable in the
// instance that was other when the record was filled (`other`), while the cell epoch alone stays. A record nobody has
// filled is never current: its targets epoch is 0, its cell epoch one before the count's when it was made, its
// instance none, and its first cell VM_SiteNoCell.
constexpr int VM_SITE_CELLS = 8; // the most cells a record keeps (the store targets of an object index)
struct VMSelectedSite {
    uint64_t targetsEpoch;
    uint32_t cellEpoch;
    int32_t count; // 1 to VM_SITE_CELLS when kept (1 for a read)
    int32_t sel;   // the selector a read through a pushed selector kept its cell for
    int32_t id;    // the variable a read of other reads (set when the record is made)
    RValue* cells[VM_SITE_CELLS];
    const QBObjectBase* other; // the instance a read of other kept its cell for
    // A store's: its instruction's word, its position's jump (VM_SelectedStoreJump) and its form.
    const uint8_t* word;
    void** jump;
    uint8_t form;
};
// The cell a read's record keeps when it found none: it holds no value (never a number or an array).
extern RValue VM_SiteNoCell;
inline VMSelectedSite* VMBuffer_JumpSite(const uint8_t* jumps, uintptr_t pc) {
    VMSelectedSite* s;
    std::memcpy(&s, jumps + 4 * static_cast<uintptr_t>(pc) + 8, sizeof s);
    return s;
}
// True for the forms whose position has a record (VMSelectedSite).
inline constexpr bool VM_FormKeepsSite(uint8_t form) {
    return form == VM_FORM_PUSH_SELECTED || form == VM_FORM_POP_SELECTED || form == VM_FORM_PUSH_SELECTED_ELEMENT ||
           form == VM_FORM_POP_SELECTED_ELEMENT || form == VM_FORM_PUSH_STACK_SELECTED ||
           form == VM_FORM_PUSH_STACK_SELECTED_ELEMENT || form == VM_FORM_PUSH_GLOBAL ||
           form == VM_FORM_PUSH_GLOBAL_ELEMENT || form == VM_FORM_POP_GLOBAL_ELEMENT || form == VM_FORM_PUSH_OTHER ||
           form == VM_FORM_PUSH_OTHER_ELEMENT;
}

// A read or a store of a member of the struct on top (VM_FORM_PUSH_MEMBER, VM_FORM_POP_MEMBER) keeps, for every struct
// alike, where it found the variable's cell last: the slot map's entry `entry` under key `key` (the name's own id for a
// built-in variable's name on a struct), with what tells how that object's variables are looked up (its kind,
// prototype and get-own hook). An object alike whose map holds the key at that entry has its cell there while the
// cell epoch stays. Beside it, the object the position found a cell for last (`last`, its cell `lastCell`, at cell epoch
// `lastEpoch`): while the count stays, that cell is still that object's, which one comparison of the object's address
// tells (a site that sees one struct again and again, `self.o.x`, tests no layout). The jump's data at such a position is
// the record's address (VMBuffer_JumpMemberSite); a record nobody has filled has cell epochs one before the count's when
// it was made, and no object.
struct VMMemberSite {
    uint32_t cellEpoch;
    int32_t id; // the variable the instruction names
    int32_t entry;
    int32_t key;
    int32_t kind;
    uint32_t lastEpoch;
    const QBObjectBase* proto;
    const void* hook;
    const QBObjectBase* last;
    RValue* lastCell;
};
inline VMMemberSite* VMBuffer_JumpMemberSite(const uint8_t* jumps, uintptr_t pc) {
    VMMemberSite* s;
    std::memcpy(&s, jumps + 4 * static_cast<uintptr_t>(pc) + 8, sizeof s);
    return s;
}
inline constexpr bool VM_FormKeepsMemberSite(uint8_t form) {
    return form == VM_FORM_PUSH_MEMBER || form == VM_FORM_POP_MEMBER;
}

// A call of a script by its index (VM_FORM_CALL_SCRIPT, at a multiple of 4) keeps the code object it found in the jump
// data of its own position, and the value of VMBuffer_Generation then in the data of its operand's position (which no
// path reads: the jump inside an instruction is the handler path's, which reads no data). While the count stays, the
// script table, its cells and their code (CScript::m_pCode) and the code's bytes (the debugger's writes) are as they
// were, and so are the callee's plan (CCode::CallPlan) and its buffer: the call need not look the script up.
// Preparation leaves no callee kept (the largest count, never reached); the loop running proven code keeps one, as it
// finds the call's plan.
constexpr uint64_t VM_CALL_NOT_KEPT = UINT64_MAX;
inline CCode* VMBuffer_KeptCallee(const uint8_t* jumps, uintptr_t pc, uint64_t generation) {
    uint64_t kept;
    std::memcpy(&kept, jumps + 4 * static_cast<uintptr_t>(pc) + 24, sizeof kept);
    if (kept != generation) return nullptr;
    CCode* code;
    std::memcpy(&code, jumps + 4 * static_cast<uintptr_t>(pc) + 8, sizeof code);
    // Only VMBuffer_KeepCallee writes the count, with a code object: a callee kept is never null, which the call need
    // not test again.
    if (code == nullptr) __builtin_unreachable();
    return code;
}
// Keeps `code` at the call at pc, for the count `generation`: never null but with VM_CALL_NOT_KEPT (preparation's
// "nothing kept", a count never reached).
inline void VMBuffer_KeepCallee(const uint8_t* jumps, uintptr_t pc, CCode* code, uint64_t generation) {
    assert(code != nullptr || generation == VM_CALL_NOT_KEPT);
    uint8_t* const data = const_cast<uint8_t*>(jumps) + 4 * static_cast<uintptr_t>(pc);
    std::memcpy(data + 8, &code, sizeof code);
    std::memcpy(data + 24, &generation, sizeof generation);
}

// The paths the jumps have beside the forms'.
inline constexpr unsigned VM_MORE_JUMPS =
    VM_COMPARE_JUMPS + 2 + VM_BINARY_JUMPS + VM_LOCALS_ARITH_JUMPS + VM_SELECTED_STORE_JUMPS + VM_LOCAL_COMPARE_JUMPS +
    VM_POP_LOCAL_JUMPS + VM_BRANCH_JUMPS + VM_CONST_LOCAL_JUMPS + VM_LOCAL_CONST_JUMPS + VM_COND_BRANCH_JUMPS +
    VM_VARIABLE_ADD_JUMPS + VM_PUSH_STRING_VAR_JUMPS + VM_CONST_VALUE_JUMPS + VM_READS_COMPARE_JUMPS +
    VM_ARGUMENT_CONST_JUMPS + VM_READ_ARITH_JUMPS;
// The outcomes of kind `how` (lt to gt) for which it holds, bit 0 for less, 1 for equal, 2 for greater.
inline constexpr uint32_t VM_CompareOutcomes(unsigned how) {
    return how == VM_CMP_LT   ? 1
           : how == VM_CMP_LE ? 3
           : how == VM_CMP_EQ ? 2
           : how == VM_CMP_NE ? 5
           : how == VM_CMP_GE ? 6
                              : 4;
}
inline constexpr uint64_t VM_CompareJumpData(uint32_t target, unsigned how, bool bt) {
    return (bt ? VM_CompareOutcomes(how) : 7 & ~VM_CompareOutcomes(how)) | uint64_t{target} << 32;
}

// Proven items. Preparation works out, for every instruction, the fewest bytes of items the code can have pushed when
// a run gets there, having entered the code with no items at its start or at any instruction no jump or fall-through
// reaches (VMBuffer.cpp: Prove). Every entry from which every instruction reached finds at least the items it takes
// (VM_OperandBytes), with every effect on the items told by the word alone, is a proven entry: a run that enters the
// code there cannot be short of items in it, so the fast loop leaves out the per-instruction check, as long as nothing
// but the code's own instructions moved the stack (a try block resuming the run and a break word do; so does an entry
// anywhere else, and the run then checks every instruction: VM.h, itemsChecked). The second section of m_pFused holds,
// per 4-byte position, 1 at a proven entry (or an instruction reached from one with no items); its extra last byte is
// 0 when the code was not worked out (cut short, or its items can grow without bound), else 1 + the most bytes of
// items the code can hold, reached from a proven entry, in 8-byte units (VMBuffer_MostItems): a run that enters the
// code makes sure of that much room below the stack pointer beyond the slack (VM_STACK_SLACK), so that the fast loop,
// running it proven, need not check the room before each instruction either.
inline bool VMBuffer_Proven(const uint8_t* fused, uint32_t length) {
    return fused[(length >> 2) + 1 + (length >> 2)] != 0;
}
inline uint32_t VMBuffer_MostItems(const uint8_t* fused, uint32_t length) {
    const uint8_t units = fused[(length >> 2) + 1 + (length >> 2)];
    return units ? 8u * (units - 1u) : 0u;
}
inline bool VMBuffer_EntryProven(const uint8_t* fused, uint32_t length, uint32_t at) {
    return at < length && (at & 3) == 0 && fused[(length >> 2) + 1 + (at >> 2)] != 0;
}
// The proof of `code` (`length` bytes) alone, for tests: true when an entry at byte `at` is proven.
bool VMBuffer_ProveItems(const uint8_t* code, uint32_t length, uint32_t at = 0);

// VMBuffer_Generation (Code.h) moves on with every change of a buffer's prepared arrays (attached, let go of, purged).

// The fused forms can be left out of the preparation, one by one or in sets, for measuring what each gains (the bench
// bench/fused_forms.sh): a form left out is never chosen, and preparation picks what it would pick without it (a shorter
// fused form that starts the same way, else the instructions one by one through their own forms), so that nothing but
// the speed changes. One bit per fused form, a name for each (the form's name in lower case, or the path's):
enum VMFusion : uint32_t {
    VM_FUSE_LOCAL_ADD = 1u << 0, // the forms of the same names (VM_FORM_LOCAL_ADD ...)
    VM_FUSE_LOCAL_ADD_K = 1u << 1,
    VM_FUSE_PUSH_LOCAL_MUL = 1u << 2,
    VM_FUSE_ADD_VV_POP_LOCAL = 1u << 3,
    VM_FUSE_PUSH_ELEMENT_AT_LOCAL = 1u << 4,
    VM_FUSE_POP_ELEMENT_AT_LOCAL = 1u << 5,
    VM_FUSE_SELF_ADD = 1u << 6,
    VM_FUSE_GLOBAL_ADD = 1u << 7,
    VM_FUSE_PUSH_LOCAL_MEMBER = 1u << 8,
    VM_FUSE_POP_LOCAL_MEMBER = 1u << 9,
    VM_FUSE_LOCALS_ADD = 1u << 10,   // the arithmetic on two locals' jump (VM_LocalsArithJump)
    VM_FUSE_COMPARE_JUMP = 1u << 11, // the comparisons' jumps that take the branch after them (VM_CompareJump)
    VM_FUSE_SET_BRANCH = 1u << 12,   // a comparison (set) followed by bt or bf as one step, in its form's path and in
                                     // its jump: left out, such a set takes its opcode's path (which pushes the result
                                     // as it does before any other word) and the branch its own
    VM_FUSE_PUSHAF_AT_LOCAL = 1u << 13, // the nested array instructions' forms (VM_FORM_PUSHAF_AT_LOCAL ...)
    VM_FUSE_POPAF_AT_LOCAL = 1u << 14,
    VM_FUSE_PUSHAF_AT_LOCALS = 1u << 15,
    VM_FUSE_PUSH_2D_AT_LOCALS = 1u << 16,
    VM_FUSE_PUSH_2D_ON_TOP = 1u << 17,
    VM_FUSE_CONV_PUSHAF = 1u << 18,
    VM_FUSE_PUSH_LOCAL_ADD = 1u << 19,
    VM_FUSE_LOCAL_COMPARE_JUMP =
        1u << 20,                         // a local compared with a constant, the branch after it (VM_LocalCompareJump)
    VM_FUSE_CONST_LOCAL_STORE = 1u << 21, // a constant and a local added or taken, stored into the local
                                          // (VM_ConstLocalJump)
    VM_FUSE_CONST_LOCAL_ARITH = 1u << 22, // a constant and a local added, taken or multiplied, pushed
    VM_FUSE_LOCAL_CONST_ARITH = 1u << 23, // a local and a constant added, taken or multiplied, pushed
                                          // (VM_LocalConstJump)
    VM_FUSE_CONV_PUSH_2D = 1u << 24,
    VM_FUSE_PUSH_STRING_VAR = 1u << 25,      // a string constant pushed as a variable (VM_PushStringVarJump)
    VM_FUSE_CONST_VALUE = 1u << 26,          // an integer constant pushed as a value (VM_ConstValueJump)
    VM_FUSE_PUSH_MEMBER_AT_LOCAL = 1u << 27, // the forms of the same names (VM_FORM_PUSH_MEMBER_AT_LOCAL)
    VM_FUSE_READS_COMPARE_JUMP = 1u << 28,   // two reads of locals and arguments compared, the branch after them
                                             // (VM_ReadsCompareJump)
    VM_FUSE_ARGUMENT_CONST_ARITH = 1u << 29, // an argument and a constant added, taken or multiplied, pushed
                                             // (VM_ArgumentConstJump)
    VM_FUSE_PUSH_ADD_POP_LOCAL = 1u << 30,   // the form of the same name (VM_FORM_PUSH_ADD_POP_LOCAL)
    VM_FUSE_READ_ARITH = 1u << 31, // a local or an argument read and added to, taken from or multiplied with the value
                                   // on top (VM_ReadArithJump)
    VM_FUSE_ALL = 0xFFFFFFFFu,
};
// The names, each with its bits: every fused form's, then "all".
struct VMFusionName {
    const char* name;
    uint32_t bits;
};
extern const VMFusionName VM_FusionNames[];
extern const int VM_FUSION_NAMES;
// The bit of the fused form `form` (a byte of VMForm and VMBuffer.h's blocks), 0 for any form that covers one
// instruction.
uint32_t VM_FusionOfForm(uint8_t form);
// The bits a list of names separated by commas names ("local_add,self_add", "all"; spaces around a name ignored), into
// *bits; false when a name is none of VM_FusionNames, which is then in *unknown (the other names still count).
bool VM_ParseFusions(const char* list, uint32_t* bits, const char** unknown, int* unknownLength);
// The fused forms left out of preparation: those the environment variable QV_UNFUSE names, read once, when code is
// first prepared (an unknown name is reported on standard error, once, and ignored); VMBuffer_SetUnfused changes them
// for the code prepared after it (tests; it drops the prepared-code cache's unused entries, as a restart does: a buffer
// that holds its prepared arrays keeps them as they are).
uint32_t VMBuffer_Unfused();
void VMBuffer_SetUnfused(uint32_t bits);

// Makes sure m_pHandlers, m_pPcToIndex and m_pFused exist. Malformed code (an instruction running past the end) is
// prepared up to the last whole instruction; executing past it is an error, never a read past the end.
void VMBuffer_Prepare(VMBuffer* buffer);
// Lets go of the prepared arrays (freed when no other buffer shares them). Installed as the code layer's
// buffer-release hook.
void VMBuffer_ReleasePrepared(VMBuffer* buffer);
// Number of prepared-code cache entries (for tests and diagnostics).
int VMBuffer_CacheCount();
// Drops every cache entry and frees arrays no buffer holds any more (restart).
void VMBuffer_PurgeCache();

// The opcode list's handler for a word (what the loop's full dispatch calls).
VMHandler VM_OpcodeHandler(uint32_t word);
