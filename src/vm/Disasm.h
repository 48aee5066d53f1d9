// Disasm.h: the bytecode disassembler: one line per instruction, in the form the assembler reads back.
//
// Line layout: "[%08x] %08x : " (offset, word), the instruction's bytes in hex, padding, the mnemonic
// with its type suffixes, padding, the operand text:
//   push.i (0x84)       the signed 16-bit immediate
//   operand by type     .d/.f "%f", .i "%d" (call: the built-in's name below 100000), .l "%lld",
//                       .b true/false, .v "$name$" ("$unknown$" when the scope is taken from the stack),
//                       .s/.ds the string in double quotes, .e the signed 16-bit field
//   branch              "0x%08x" of the target offset
// Names come from a DisasmNames table; the default one asks the built-in function table, the loaded
// string table and the variable-name lookup installed with Disasm_SetDefaultNames.
#pragma once

#include <cstdint>
#include <string>

struct DisasmNames {
    // Built-in function name by index (< 100000); null when unknown.
    const char* (*function)(void* ctx, int index) = nullptr;
    // Variable name for (scope, id); null when unknown.
    const char* (*variable)(void* ctx, int scope, int id) = nullptr;
    // String-table text by index; null when none.
    const char* (*string)(void* ctx, int index) = nullptr;
    // Debugger expression string by index; null when none.
    const char* (*debugString)(void* ctx, int index) = nullptr;
    // Name for the operand at a code offset, when the caller knows better than the tables (the tool
    // disassembling an unloaded file names its chain occurrences this way); null when it does not.
    const char* (*operandAt)(void* ctx, uint32_t operandOffset) = nullptr;
    void* ctx = nullptr;
};

// The names used when none are given (built-in table; variables and strings through these hooks).
void Disasm_SetDefaultNames(const DisasmNames& names);
const DisasmNames& Disasm_DefaultNames();

// The mnemonic of an instruction by its top byte (0xFF: by the signed selector in the low 16 bits).
const char* VM_OpcodeName(uint8_t opByte, uint32_t word);
// The printed suffix of a type number ("" for 10-14).
const char* VM_DisasmTypeSuffix(unsigned type);

// Appends the line of the instruction at offset (code of `length` bytes) to out and returns the offset
// of the next instruction. An operand that would run past the end is shown as "<truncated>" and the
// end of the code is returned. codeBase is the offset of `code` within the image (for operandAt).
uint32_t VM_DisasmInstruction(const uint8_t* code, uint32_t length, uint32_t offset, std::string* out,
                              const DisasmNames* names = nullptr, uint32_t codeBase = 0);
// Every instruction of a code block.
std::string VM_DisassembleBytes(const uint8_t* code, uint32_t length, const DisasmNames* names = nullptr,
                                uint32_t codeBase = 0);
class CCode;
// Every instruction of a code object's buffer (empty text for a code object without one).
std::string VM_DisassembleCode(const CCode* code, const DisasmNames* names = nullptr);
