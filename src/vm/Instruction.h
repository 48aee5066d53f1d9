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

// Handler indices (bits 24-28 of the word).
enum VMOpIndex : uint8_t {
    VM_OP_PUSH = 0,     // "push" (operand) / "pushv" (none)
    VM_OP_PUSHLOC = 1,  // "push.l"
    VM_OP_PUSHGLB = 2,  // "push.g"
    VM_OP_PUSHBLTN = 3, // "push.b"
    VM_OP_PUSHI = 4,    // "push.i"
    VM_OP_POP = 5,      // "pop" (operand) / "popv" (none)
    VM_OP_DUP = 6,
    VM_OP_CONV = 7,
    VM_OP_MUL = 8,
    VM_OP_DIV = 9,
    VM_OP_REM = 10,
    VM_OP_MOD = 11,
    VM_OP_ADD = 12,
    VM_OP_SUB = 13,
    VM_OP_AND = 14,
    VM_OP_OR = 15,
    VM_OP_XOR = 16,
    VM_OP_NEG = 17,
    VM_OP_NOT = 18,
    VM_OP_SHL = 19,
    VM_OP_SHR = 20,
    VM_OP_SET = 21,
    VM_OP_B = 22,
    VM_OP_BT = 23,
    VM_OP_BF = 24,
    VM_OP_CALL = 25,
    VM_OP_PUSHENV = 26,
    VM_OP_POPENV = 27,
    VM_OP_RET = 28,
    VM_OP_EXIT = 29,
    VM_OP_POPZ = 30,
    VM_OP_EXT = 31, // opcode byte 0xFF: extended instructions, selected by the 16-bit field
    VM_OP_COUNT = 32
};

// Opcode bytes (top byte of the word) as the compiler emits them.
enum VMOpByte : uint8_t {
    VM_BYTE_PUSH = 0xC0,
    VM_BYTE_PUSHV = 0x80,
    VM_BYTE_PUSHLOC = 0xC1,
    VM_BYTE_PUSHGLB = 0xC2,
    VM_BYTE_PUSHBLTN = 0xC3,
    VM_BYTE_PUSHI = 0x84,
    VM_BYTE_POP = 0x45,
    VM_BYTE_POPV = 0x05,
    VM_BYTE_DUP = 0x86,
    VM_BYTE_CONV = 0x07,
    VM_BYTE_MUL = 0x08,
    VM_BYTE_DIV = 0x09,
    VM_BYTE_REM = 0x0A,
    VM_BYTE_MOD = 0x0B,
    VM_BYTE_ADD = 0x0C,
    VM_BYTE_SUB = 0x0D,
    VM_BYTE_AND = 0x0E,
    VM_BYTE_OR = 0x0F,
    VM_BYTE_XOR = 0x10,
    VM_BYTE_NEG = 0x11,
    VM_BYTE_NOT = 0x12,
    VM_BYTE_SHL = 0x13,
    VM_BYTE_SHR = 0x14,
    VM_BYTE_SET = 0x15,
    VM_BYTE_B = 0xB6,
    VM_BYTE_BT = 0xB7,
    VM_BYTE_BF = 0xB8,
    VM_BYTE_CALLV = 0x99,
    VM_BYTE_CALL = 0xD9,
    VM_BYTE_PUSHENV = 0xBA,
    VM_BYTE_POPENV = 0xBB,
    VM_BYTE_RET = 0x9C,
    VM_BYTE_EXIT = 0x9D,
    VM_BYTE_POPZ = 0x9E,
    VM_BYTE_EXT = 0xFF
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
    const char* name;      // mnemonic
    uint8_t opByte;        // the opcode byte the compiler emits for the operand-less form
    uint8_t opByteOperand; // the opcode byte for the form with an inline operand (0 when none)
    VMOperandKind kind;
    const char* effect; // stack effect, top first: consumed -> produced
};

inline const VMOpInfo& VM_OpInfo(unsigned index) {
    static const VMOpInfo kOps[VM_OP_COUNT] = {
        {"pushv", 0x80, 0xC0, VM_OPK_TYPED, "[index][scope][scope values] -> value"},
        {"push.l", 0xC1, 0xC1, VM_OPK_VARREF, "-> local variable"},
        {"push.g", 0xC2, 0xC2, VM_OPK_VARREF, "-> global variable"},
        {"push.b", 0xC3, 0xC3, VM_OPK_VARREF, "-> built-in variable"},
        {"push.i", 0x84, 0, VM_OPK_IMM16, "-> int"},
        {"popv", 0x05, 0x45, VM_OPK_POP, "value, [index][scope][scope values] ->"},
        {"dup", 0x86, 0, VM_OPK_COUNT16, "n items -> 2n items"},
        {"conv", 0x07, 0, VM_OPK_NONE, "a -> a'"},
        {"mul", 0x08, 0, VM_OPK_NONE, "right, left -> result"},
        {"div", 0x09, 0, VM_OPK_NONE, "right, left -> result"},
        {"rem", 0x0A, 0, VM_OPK_NONE, "right, left -> result"},
        {"mod", 0x0B, 0, VM_OPK_NONE, "right, left -> result"},
        {"add", 0x0C, 0, VM_OPK_NONE, "right, left -> result"},
        {"sub", 0x0D, 0, VM_OPK_NONE, "right, left -> result"},
        {"and", 0x0E, 0, VM_OPK_NONE, "right, left -> result"},
        {"or", 0x0F, 0, VM_OPK_NONE, "right, left -> result"},
        {"xor", 0x10, 0, VM_OPK_NONE, "right, left -> result"},
        {"neg", 0x11, 0, VM_OPK_NONE, "a -> -a"},
        {"not", 0x12, 0, VM_OPK_NONE, "a -> ~a"},
        {"shl", 0x13, 0, VM_OPK_NONE, "right, left -> result"},
        {"shr", 0x14, 0, VM_OPK_NONE, "right, left -> result"},
        {"set", 0x15, 0, VM_OPK_CMP, "right, left -> bool"},
        {"b", 0xB6, 0, VM_OPK_BRANCH, "->"},
        {"bt", 0xB7, 0, VM_OPK_BRANCH, "bool ->"},
        {"bf", 0xB8, 0, VM_OPK_BRANCH, "bool ->"},
        {"call", 0x99, 0xD9, VM_OPK_CALL, "args[, self, callee] -> result"},
        {"pushenv", 0xBA, 0, VM_OPK_BRANCH, "selector[, value] -> with-block"},
        {"popenv", 0xBB, 0, VM_OPK_BRANCH, "with-block -> (with-block)"},
        {"ret", 0x9C, 0, VM_OPK_NONE, "value ->"},
        {"exit", 0x9D, 0, VM_OPK_NONE, "->"},
        {"popz", 0x9E, 0, VM_OPK_NONE, "item ->"},
        {"break", 0xFF, 0, VM_OPK_EXT, "see VM_ExtInfo"},
    };
    return kOps[index & 0x1F];
}

// Mnemonic of a word as printed: "push"/"pushv" and "pop"/"popv" by the operand bit.
inline const char* VM_WordName(uint32_t w) {
    unsigned i = VM_WordIndex(w);
    if (i == VM_OP_PUSH) return VM_WordHasOperand(w) ? "push" : "pushv";
    if (i == VM_OP_POP) return VM_WordHasOperand(w) ? "pop" : "popv";
    return VM_OpInfo(i).name;
}

// Extended instructions (opcode byte 0xFF), by signed selector.
enum VMExtSelector : int16_t {
    VM_EXT_BREAK = 0,
    VM_EXT_CHKINDEX = -1,
    VM_EXT_PUSHAF = -2,
    VM_EXT_POPAF = -3,
    VM_EXT_PUSHAC = -4,
    VM_EXT_SETOWNER = -5,
    VM_EXT_ISSTATICOK = -6,
    VM_EXT_SETSTATIC = -7,
    VM_EXT_SAVEAREF = -8,
    VM_EXT_RESTOREAREF = -9
};

struct VMExtInfo {
    const char* name;
    const char* effect; // top first
};

// Any selector outside 0..-9 disassembles as "break".
inline const VMExtInfo& VM_ExtInfo(int selector) {
    static const VMExtInfo kExt[10] = {
        {"break", "->"},
        {"chkindex", "index -> index"},
        {"pushaf", "index, array -> element"},
        {"popaf", "index, element-cell, value ->"},
        {"pushac", "index, array -> element-cell"},
        {"setowner", "int ->"},
        {"isstaticok", "-> bool"},
        {"setstatic", "->"},
        {"savearef", "->"},
        {"restorearef", "->"},
    };
    return (selector <= 0 && selector >= -9) ? kExt[-selector] : kExt[0];
}

// Selector for an extended mnemonic; 1 (no such selector) when unknown.
inline int VM_ExtFromName(const char* s) {
    for (int i = 0; i >= -9; --i)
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
