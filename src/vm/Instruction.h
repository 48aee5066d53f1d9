// Instruction.h: the bytecode instruction word, its type codes and the opcode table.
//
// An instruction is one little-endian 32-bit word, optionally followed by an inline operand.
//   bits 24-28  handler index 0-31 (VM_OP_*)
//   bit  29     branch format: bits 0-22 are a signed offset in 4-byte words
//   bit  30     an inline operand follows; its size comes from the type code in bits 16-19
//   bit  31     (branch bit clear) one-type format: one type code in bits 16-19
//   29, 31 clear two-type format: first type code bits 16-19, second type code bits 20-23
//   bits 0-15   16-bit field: push.i immediate, call argument count, push/pop scope selector,
//               dup item count, extended-instruction selector, arithmetic mode (bits 8-11)
// Header-only so the assembler, the disassembler and the interpreter share one table.
#pragma once

#include <cstdint>
#include <cstring>

// ---- the instructions ------------------------------------------------------------------------------------------
//
// Every instruction is defined once, by its line in VM_OPCODES; the handler indices (VMOpIndex), the opcode bytes
// (VMOpByte), the table the assembler and the disassembler read (VM_OpInfo) and the handler table the interpreter
// calls through (VMBuffer.cpp: VM_OpcodeHandler) are all made from it, as the extended instructions' are from
// VM_EXTENDED. A line is
//   X(ID, index, name, byte, operandName, operandByte, kind, effect, handler)
// ID        the suffix of its names: VM_OP_ID (handler index), VM_BYTE_ID (opcode byte)
// index     the handler index (bits 24-28 of the word): the line's position in the list
// name      the mnemonic of the form without an inline operand, and its opcode byte
// operandName, operandByte   the mnemonic and the opcode byte of the form with one (bit 30 set); null and 0 when the
//           instruction has none. VM_BYTE_ID is this byte when there is one, else `byte`
// kind      what the 16-bit field and the operand mean (VMOperandKind)
// effect    stack effect, top first: consumed -> produced
// handler   the function that runs it (VMInternal.h declares them from this list; the fast loop's inline forms of the
//           instruction in VMRun.cpp fall back to it)
#define VM_OPCODES(X)                                                                                                  \
    X(PUSH, 0, "pushv", 0x80, "push", 0xC0, VM_OPK_TYPED, "[index][scope][scope values] -> value", Push)               \
    X(PUSHLOC, 1, "push.l", 0xC1, "push.l", 0xC1, VM_OPK_VARREF, "-> local variable", DoPushLocal)                     \
    X(PUSHGLB, 2, "push.g", 0xC2, "push.g", 0xC2, VM_OPK_VARREF, "-> global variable", DoPushGlobal)                   \
    X(PUSHBLTN, 3, "push.b", 0xC3, "push.b", 0xC3, VM_OPK_VARREF, "-> built-in variable", DoPushBuiltin)               \
    X(PUSHI, 4, "push.i", 0x84, nullptr, 0, VM_OPK_IMM16, "-> int", DoPushImm)                                         \
    X(POP, 5, "popv", 0x05, "pop", 0x45, VM_OPK_POP, "value, [index][scope][scope values] ->", Pop)                    \
    X(DUP, 6, "dup", 0x86, nullptr, 0, VM_OPK_COUNT16, "n items -> 2n items", DoDup)                                   \
    X(CONV, 7, "conv", 0x07, nullptr, 0, VM_OPK_NONE, "a -> a'", DoConv)                                               \
    X(MUL, 8, "mul", 0x08, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoMul)                                    \
    X(DIV, 9, "div", 0x09, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoDiv)                                    \
    X(REM, 10, "rem", 0x0A, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoRem)                                   \
    X(MOD, 11, "mod", 0x0B, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoMod)                                   \
    X(ADD, 12, "add", 0x0C, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoAdd)                                   \
    X(SUB, 13, "sub", 0x0D, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoSub)                                   \
    X(AND, 14, "and", 0x0E, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoAnd)                                   \
    X(OR, 15, "or", 0x0F, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoOr)                                      \
    X(XOR, 16, "xor", 0x10, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoXor)                                   \
    X(NEG, 17, "neg", 0x11, nullptr, 0, VM_OPK_NONE, "a -> -a", DoNeg)                                                 \
    X(NOT, 18, "not", 0x12, nullptr, 0, VM_OPK_NONE, "a -> ~a", DoNot)                                                 \
    X(SHL, 19, "shl", 0x13, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoShl)                                   \
    X(SHR, 20, "shr", 0x14, nullptr, 0, VM_OPK_NONE, "right, left -> result", DoShr)                                   \
    X(SET, 21, "set", 0x15, nullptr, 0, VM_OPK_CMP, "right, left -> bool", DoSet)                                      \
    X(B, 22, "b", 0xB6, nullptr, 0, VM_OPK_BRANCH, "->", DoBranch)                                                     \
    X(BT, 23, "bt", 0xB7, nullptr, 0, VM_OPK_BRANCH, "bool ->", DoBranchTrue)                                          \
    X(BF, 24, "bf", 0xB8, nullptr, 0, VM_OPK_BRANCH, "bool ->", DoBranchFalse)                                         \
    X(CALL, 25, "call", 0x99, "call", 0xD9, VM_OPK_CALL, "args[, self, callee] -> result", DoCall)                     \
    X(PUSHENV, 26, "pushenv", 0xBA, nullptr, 0, VM_OPK_BRANCH, "selector[, value] -> with-block", DoPushEnv)           \
    X(POPENV, 27, "popenv", 0xBB, nullptr, 0, VM_OPK_BRANCH, "with-block -> (with-block)", DoPopEnv)                   \
    X(RET, 28, "ret", 0x9C, nullptr, 0, VM_OPK_NONE, "value ->", DoRet)                                                \
    X(EXIT, 29, "exit", 0x9D, nullptr, 0, VM_OPK_NONE, "->", DoExit)                                                   \
    X(POPZ, 30, "popz", 0x9E, nullptr, 0, VM_OPK_NONE, "item ->", DoPopNull)                                           \
    X(EXT, 31, "break", 0xFF, nullptr, 0, VM_OPK_EXT, "see VM_ExtInfo", DoPopNull)

// Handler indices (bits 24-28 of the word).
enum VMOpIndex : uint8_t {
#define VM_OP_INDEX_ENTRY(id, index, ...) VM_OP_##id = index,
    VM_OPCODES(VM_OP_INDEX_ENTRY)
#undef VM_OP_INDEX_ENTRY
        VM_OP_COUNT
};

// Type codes (bits 16-19; second code of the two-type format in bits 20-23).
enum VMType : uint8_t {
    VM_T_DOUBLE = 0,  // ".d"  8-byte double
    VM_T_FLOAT = 1,   // ".f"  4-byte float
    VM_T_INT = 2,     // ".i"  32-bit integer
    VM_T_LONG = 3,    // ".l"  64-bit integer
    VM_T_BOOL = 4,    // ".b"  bool held as a 32-bit integer
    VM_T_VAR = 5,     // ".v"  a whole 16-byte RValue; operand: a 4-byte variable reference
    VM_T_STRING = 6,  // ".s"  8-byte RefString pointer; operand: a 4-byte string index
    VM_T_DSTRING = 7, // ".ds" push only: debugger expression string; operand: string index
    VM_T_DELETE = 8,  // ".~"  second code of a pop: the delete form
    VM_T_UNDEF = 9,   // ".u"  second code of a pop: the clear form; read as an item: undefined
    VM_T_EXTRA = 15   // ".e"  push.i immediate, ret undefined, pop swap form, extended words
};

// Flag bits of the word.
constexpr uint32_t VM_WORD_BRANCH = 1u << 29;
constexpr uint32_t VM_WORD_OPERAND = 1u << 30;
constexpr uint32_t VM_WORD_ONETYPE = 1u << 31;

// Suffix the disassembler prints for a type code; null for codes 10 to 14.
inline const char* VM_TypeSuffix(unsigned type) {
    static const char* const kSuffix[16] = {".d", ".f", ".i",    ".l",    ".b",    ".v",    ".s",    ".ds",
                                            ".~", ".u", nullptr, nullptr, nullptr, nullptr, nullptr, ".e"};
    return kSuffix[type & 0xF];
}

// Type code for a suffix (with or without the leading '.'); -1 when unknown.
inline int VM_TypeFromSuffix(const char* s) {
    if (!s) return -1;
    if (*s == '.') ++s;
    for (unsigned t = 0; t < 16; ++t) {
        const char* x = VM_TypeSuffix(t);
        if (x && std::strcmp(x + 1, s) == 0) return static_cast<int>(t);
    }
    return -1;
}

// Size of the inline operand for a type code (used only when bit 30 is set).
inline constexpr uint32_t VM_OperandSize(unsigned type) {
    constexpr uint8_t kSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return kSize[type & 0xF];
}

// Size of an item of this type on the value stack.
inline constexpr uint32_t VM_StackItemSize(unsigned type) {
    constexpr uint8_t kSize[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return kSize[type & 0xF];
}

// ---- decoding -------------------------------------------------------------------------

inline constexpr unsigned VM_WordIndex(uint32_t w) { return (w >> 24) & 0x1F; }
inline constexpr unsigned VM_WordByte(uint32_t w) { return w >> 24; }
inline constexpr bool VM_WordIsBranch(uint32_t w) { return (w & VM_WORD_BRANCH) != 0; }
inline constexpr bool VM_WordHasOperand(uint32_t w) { return (w & VM_WORD_OPERAND) != 0; }
inline constexpr unsigned VM_WordType1(uint32_t w) { return (w >> 16) & 0xF; }
inline constexpr unsigned VM_WordType2(uint32_t w) { return (w >> 20) & 0xF; }
inline constexpr uint16_t VM_WordField(uint32_t w) { return static_cast<uint16_t>(w); }
inline constexpr int16_t VM_WordFieldSigned(uint32_t w) { return static_cast<int16_t>(w); }
// Arithmetic mode: bits 8-11 of the 16-bit field (0 typed, else the script-object form).
inline constexpr unsigned VM_WordMode(uint32_t w) { return (w >> 8) & 0xF; }
// Signed 23-bit branch offset in words.
inline constexpr int32_t VM_WordBranchOffset(uint32_t w) { return static_cast<int32_t>(w << 9) >> 9; }
// Bytes the pc advances over this word (word plus operand).
inline constexpr uint32_t VM_WordLength(uint32_t w) {
    return 4 + (VM_WordHasOperand(w) ? VM_OperandSize(VM_WordType1(w)) : 0);
}
// Extended words are every word of 0xFF000000 and above.
inline constexpr bool VM_WordIsExtended(uint32_t w) { return w >= 0xFF000000u; }

// ---- encoding -------------------------------------------------------------------------

// One-type word: opcode byte (carries the format and operand bits), type, 16-bit field.
inline constexpr uint32_t VM_EncodeOne(uint8_t opByte, unsigned type, uint16_t field = 0) {
    return (uint32_t(opByte) << 24) | ((type & 0xF) << 16) | field;
}
// Two-type word: first type in bits 16-19, second in bits 20-23.
inline constexpr uint32_t VM_EncodeTwo(uint8_t opByte, unsigned type1, unsigned type2, uint16_t field = 0) {
    return (uint32_t(opByte) << 24) | ((type2 & 0xF) << 20) | ((type1 & 0xF) << 16) | field;
}
// Branch word: offset counted in 4-byte words from the branch itself.
inline constexpr uint32_t VM_EncodeBranch(uint8_t opByte, int32_t wordOffset) {
    return (uint32_t(opByte) << 24) | (uint32_t(wordOffset) & 0x7FFFFF);
}
// Extended word (0xFF, type nibble 0xF, no operand) with a signed selector.
inline constexpr uint32_t VM_EncodeExt(int16_t selector) { return 0xFF0F0000u | uint16_t(selector); }

// Break word the debugger writes over an instruction.
constexpr uint32_t VM_BREAK_WORD = 0xFF0F0000u;

// ---- opcode table ----------------------------------------------------------------------

// What the word's 16-bit field and operand mean, for the assembler and disassembler.
enum VMOperandKind : uint8_t {
    VM_OPK_NONE,    // no field, no operand (binary arithmetic: field holds the mode)
    VM_OPK_TYPED,   // push: operand by type (constant, string index, variable reference)
    VM_OPK_VARREF,  // push.l/.g/.b: 4-byte variable reference
    VM_OPK_IMM16,   // push.i: signed 16-bit immediate in the field
    VM_OPK_POP,     // pop: scope in field, variable reference operand; swap form for .e
    VM_OPK_COUNT16, // dup: item count (bit 15: swap mode)
    VM_OPK_CMP,     // set: comparison kind in bits 8-11
    VM_OPK_BRANCH,  // b/bt/bf/pushenv/popenv: 23-bit word offset
    VM_OPK_CALL,    // call: argument count in field; type .i: function index operand
    VM_OPK_EXT      // 0xFF: signed selector in the field
};

struct VMOpInfo {
    const char* name;      // mnemonic of the form without an inline operand
    uint8_t opByte;        // the opcode byte the compiler emits for that form
    uint8_t opByteOperand; // the opcode byte of the form with an inline operand (0 when none)
    VMOperandKind kind;
    const char* effect;      // stack effect, top first: consumed -> produced
    const char* operandName; // mnemonic of the form with an inline operand (null when none)
    uint8_t index;           // the handler index
};

// The list as a table, by handler index.
inline constexpr VMOpInfo VM_OP_TABLE[] = {
#define VM_OP_INFO_ENTRY(id, index, name, byte, operandName, operandByte, kind, effect, handler)                       \
    {name, byte, operandByte, kind, effect, operandName, index},
    VM_OPCODES(VM_OP_INFO_ENTRY)
#undef VM_OP_INFO_ENTRY
};

// The list's lines agree with the word's format: each line at its handler index, whose bits 24-28 of its opcode bytes
// give it back; only the operand form's byte has the operand bit (push.l, .g and .b have only that form); the branch
// bit set exactly for the instructions whose field is a branch offset (and the extended instructions' 0xFF).
constexpr bool VM_OpTableAgrees() {
    if (sizeof(VM_OP_TABLE) / sizeof(VM_OP_TABLE[0]) != 32) return false;
    for (unsigned i = 0; i < 32; ++i) {
        const VMOpInfo& o = VM_OP_TABLE[i];
        if (o.index != i || (o.opByte & 0x1F) != i) return false;
        if ((o.opByteOperand != 0) != (o.operandName != nullptr)) return false;
        if (o.opByteOperand != 0 && ((o.opByteOperand & 0x1F) != i || (o.opByteOperand & 0x40) == 0)) return false;
        if (o.opByteOperand != o.opByte && (o.opByte & 0x40) != 0 && o.kind != VM_OPK_EXT) return false;
        if ((o.kind == VM_OPK_BRANCH || o.kind == VM_OPK_EXT) != ((o.opByte & 0x20) != 0)) return false;
    }
    return true;
}
static_assert(VM_OpTableAgrees(), "VM_OPCODES: a line out of place or disagreeing with the word's format");

inline const VMOpInfo& VM_OpInfo(unsigned index) { return VM_OP_TABLE[index & 0x1F]; }

// Opcode bytes (top byte of the word) as the compiler emits them: VM_BYTE_ID is the byte of the form with an inline
// operand when the instruction has one; the three that have both forms under two bytes name the other with a V.
enum VMOpByte : uint8_t {
#define VM_OP_BYTE_ENTRY(id, index, name, byte, operandName, operandByte, ...)                                         \
    VM_BYTE_##id = (operandByte) != 0 ? (operandByte) : (byte),
    VM_OPCODES(VM_OP_BYTE_ENTRY)
#undef VM_OP_BYTE_ENTRY
        VM_BYTE_PUSHV = VM_OP_TABLE[VM_OP_PUSH].opByte,
    VM_BYTE_POPV = VM_OP_TABLE[VM_OP_POP].opByte,
    VM_BYTE_CALLV = VM_OP_TABLE[VM_OP_CALL].opByte
};

// Mnemonic of a word as printed: "push"/"pushv" and "pop"/"popv" by the operand bit.
inline const char* VM_WordName(uint32_t w) {
    const VMOpInfo& o = VM_OpInfo(VM_WordIndex(w));
    return VM_WordHasOperand(w) && o.operandName ? o.operandName : o.name;
}

// Extended instructions (opcode byte 0xFF), by signed selector, one line each as VM_OPCODES's:
//   X(ID, selector, name, effect, handler)
// selector  the signed 16-bit field: 0, -1, -2 ... in the order of the list
// handler   the function that runs it (VMInternal.h declares them; VMExtended.cpp's table calls them)
#define VM_EXTENDED(X)                                                                                                 \
    X(BREAK, 0, "break", "->", ExtBreak)                                                                               \
    X(CHKINDEX, -1, "chkindex", "index -> index", ExtChkIndex)                                                         \
    X(PUSHAF, -2, "pushaf", "index, array -> element", ExtPushAf)                                                      \
    X(POPAF, -3, "popaf", "index, element-cell, value ->", ExtPopAf)                                                   \
    X(PUSHAC, -4, "pushac", "index, array -> element-cell", ExtPushAc)                                                 \
    X(SETOWNER, -5, "setowner", "int ->", ExtSetOwner)                                                                 \
    X(ISSTATICOK, -6, "isstaticok", "-> bool", ExtIsStaticOk)                                                          \
    X(SETSTATIC, -7, "setstatic", "->", ExtSetStatic)                                                                  \
    X(SAVEAREF, -8, "savearef", "->", ExtSaveAref)                                                                     \
    X(RESTOREAREF, -9, "restorearef", "->", ExtRestoreAref)

enum VMExtSelector : int16_t {
#define VM_EXT_SELECTOR_ENTRY(id, selector, ...) VM_EXT_##id = selector,
    VM_EXTENDED(VM_EXT_SELECTOR_ENTRY)
#undef VM_EXT_SELECTOR_ENTRY
};

struct VMExtInfo {
    const char* name;
    const char* effect; // top first
    int16_t selector;
};

inline constexpr VMExtInfo VM_EXT_TABLE[] = {
#define VM_EXT_INFO_ENTRY(id, selector, name, effect, handler) {name, effect, selector},
    VM_EXTENDED(VM_EXT_INFO_ENTRY)
#undef VM_EXT_INFO_ENTRY
};
// The number of extended instructions: selectors 0 to 1 - VM_EXT_COUNT.
constexpr int VM_EXT_COUNT = static_cast<int>(sizeof(VM_EXT_TABLE) / sizeof(VM_EXT_TABLE[0]));

constexpr bool VM_ExtTableAgrees() {
    for (int i = 0; i < VM_EXT_COUNT; ++i)
        if (VM_EXT_TABLE[i].selector != -i) return false;
    return true;
}
static_assert(VM_ExtTableAgrees(), "VM_EXTENDED: the selectors are 0, -1, -2 ... in the list's order");

// Any selector outside the list disassembles as "break".
inline const VMExtInfo& VM_ExtInfo(int selector) {
    return (selector <= 0 && selector > -VM_EXT_COUNT) ? VM_EXT_TABLE[-selector] : VM_EXT_TABLE[0];
}

// Selector for an extended mnemonic; 1 (no such selector) when unknown.
inline int VM_ExtFromName(const char* s) {
    for (int i = 0; i > -VM_EXT_COUNT; --i)
        if (std::strcmp(VM_ExtInfo(i).name, s) == 0) return i;
    return 1;
}

// Scope selectors of push/pop variable access and pushenv.
enum VMScope : int32_t {
    VM_SCOPE_SELF = -1,
    VM_SCOPE_OTHER = -2,
    VM_SCOPE_ALL = -3,
    VM_SCOPE_NOONE = -4,
    VM_SCOPE_GLOBAL = -5,
    VM_SCOPE_BUILTIN = -6, // global when defined, else self
    VM_SCOPE_LOCAL = -7,
    VM_SCOPE_STACKTOP = -8, // push: local or self; pop: global or self
    VM_SCOPE_VALUE = -9,    // one 16-byte scope value on the stack
    VM_SCOPE_MEMBER = -10,  // container and key on the stack
    VM_SCOPE_GLOBALCHAIN = -11,
    VM_SCOPE_ENCLOSING = -12,
    VM_SCOPE_ARGPOS = -13,
    VM_SCOPE_UNSET = -14,
    VM_SCOPE_ARGID = -15,
    VM_SCOPE_STATIC = -16
};

// Variable reference operand bits (push/pop of a variable).
constexpr uint32_t VM_VAR_ID_MASK = 0x07FFFFFF;
constexpr uint32_t VM_VAR_FORWRITE = 1u << 28;
constexpr uint32_t VM_VAR_SCOPE_IN_FIELD = 1u << 29;
constexpr uint32_t VM_VAR_ADD_100000 = 1u << 30;
constexpr uint32_t VM_VAR_NO_INDEX = 1u << 31;

// The selector a variable reference names: `sel` plus 100000 when the reference asks for it, added as a 32-bit word
// (malformed code pushing a selector near the top of the range gets one that names nothing, not an overflow).
constexpr int32_t VM_RefSelector(uint32_t ref, int32_t sel) {
    return (ref & VM_VAR_ADD_100000) ? static_cast<int32_t>(static_cast<uint32_t>(sel) + 100000u) : sel;
}

// The built-in variables argument0 .. argument15: one per argument number.
constexpr uint32_t VM_ARGUMENT_VARIABLES = 16;

// Array index marker: "the variable itself, no element".
constexpr int32_t VM_NO_INDEX = static_cast<int32_t>(0x80000000u);

// Comparison kinds of "set" (bits 8-11 of the field).
enum VMCmp : uint8_t {
    VM_CMP_LT = 1,
    VM_CMP_LE = 2,
    VM_CMP_EQ = 3,
    VM_CMP_NE = 4,
    VM_CMP_GE = 5,
    VM_CMP_GT = 6,
    VM_CMP_JS_LT = 7,
    VM_CMP_JS_GT = 8,
    VM_CMP_JS_LE = 9,
    VM_CMP_JS_GE = 10,
    VM_CMP_IN = 11,
    VM_CMP_JS_EQ = 12,
    VM_CMP_JS_NE = 13,
    VM_CMP_STRICT_EQ = 14,
    VM_CMP_STRICT_NE = 15
};

// Function index spaces of "call".
constexpr int32_t VM_FUNC_SCRIPT_BASE = 100000;
constexpr int32_t VM_FUNC_SCRIPT_DYNAMIC = 499999; // script index taken from the stack
constexpr int32_t VM_FUNC_EXTENSION_BASE = 500000;
