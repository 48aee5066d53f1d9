// Assembler.h: text -> bytecode, in the disassembler's syntax, with labels and names.
//
// One instruction per line; ";" or "//" start a comment; "name:" defines a label (alone on its line or
// before an instruction). The mnemonic carries its type suffixes exactly as the disassembler prints
// them; operands follow:
//
//   push.d 2.5 | push.f 1.5 | push.i 70000 | push.l 1234567890123 | push.b true
//   push.i @label             the label's byte offset in the code (a try's catch and finally offsets)
//   push.s "text"             string constant (interned into the string table; \n \t \" \\ \xNN)
//   push.ds #3                debugger expression string by index
//   push.e -3                 16-bit field pushed as an int (operand-less)
//   push.v <var>              variable read; <var> below
//   pushv.v <scope>           variable read without an operand (reference -1)
//   push.i.e 5                the short immediate (0x84)
//   push.l.v <var> | push.g.v <var> | push.b.v <var>   local, global and built-in reads (a bare name
//                             takes scope local, global, builtin)
//   pop.v.v <var> | pop.i.v <var> ...   store (first type: destination kind, second: the value's)
//   pop.e.v 1                 swap form: the number is the 16-bit field
//   popv.v.v <scope>          store without an operand
//   dup.v 0                   item count in the 16-bit field (bit 15: swap mode)
//   conv.i.v, add.d.d, neg.i.i, ...     two suffixes; "mode=N" sets bits 8-11 (script-object forms)
//   set.d.d eq                comparison: lt le eq ne ge gt js_lt js_gt js_le js_ge in js_eq js_ne
//                             seq sne, or its number
//   b label | bt label | bf label | pushenv label | popenv label   (or a signed word offset)
//   popenv break              the break form (type byte 0xF0): leaves a with-loop early (before a return, exit
//                             or break out of its body)
//   call.i name 2             function by name (built-in, script or extension) and argument count
//   call.i #100003 1          function by index
//   call.v 2                  call of the function value on the stack
//   ret.v | exit.i | popz.v   one suffix
//   chkindex pushaf popaf pushac setowner isstaticok setstatic savearef restorearef break
//
// Any instruction may end with "field=N", which sets the raw 16-bit field.
//
// ".line N" (alone on its line) marks the instructions that follow as coming from source line N: the
// game writer turns the marks into the code's debug information (code offset -> source offset).
//
// <var> is scope.name with optional modifiers:
//   scope  self other all noone global builtin local stacktop value member globalchain enclosing
//          argpos unset argid static, an object index (0, 1, ...), or "stack" (scope from the stack)
//   name   an identifier, or #N for a numeric variable id
//   name[] an array index is taken from the stack (else the reference carries "no index")
//   write  for-write / configurable-clear flag (bit 28); inst: add 100000 to the scope (bit 30)
//   vkind=N  the VARI scope kind of the name (default by scope: global -5, local -7, builtin -6,
//            static -16, otherwise -1)
//
// A line as the disassembler prints it ("[offset] word : bytes  mnemonic operand") is accepted too:
// the printed word and bytes are taken, after checking that the mnemonic, suffixes and the operand
// text agree with them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A variable named by the code: the instruction's offset in the code, its name and VARI scope kind, the line of the
// text that names it and the scope written (VM_SCOPE_*, an object index, or ASM_SCOPE_FROM_STACK).
constexpr int ASM_SCOPE_FROM_STACK = 0x7FFFFFFF;
struct AsmVarRef {
    uint32_t offset = 0;
    std::string name;
    int vkind = -1;
    int line = 0;
    int scope = ASM_SCOPE_FROM_STACK;
};
// A function named by a call: the instruction's offset, the name and the line of the text.
struct AsmFuncRef {
    uint32_t offset = 0;
    std::string name;
    int line = 0;
};

// A local named by its id (local.#N) rather than by name: nothing chains it to a name, so the code's count of locals
// is checked against it by whoever knows that count (the game writer). `line` is the line in the text.
struct AsmLocalId {
    uint32_t offset = 0;
    uint32_t id = 0;
    int line = 0;
};

// A ".line" mark: the code offset of the next instruction and the source line.
struct AsmLineMark {
    uint32_t offset = 0;
    int line = 0;
};

struct AsmContext {
    // String constant -> string-table index. Default: interned into AsmResult::strings.
    std::function<int(const std::string&)> stringIndex;
    // When set, names are resolved at once (variable id / function index; -1 = unknown, an error)
    // instead of being left as references for the game writer to chain.
    std::function<int(const std::string& name, int vkind, int scope)> resolveVariable;
    std::function<int(const std::string& name)> resolveFunction;
};

struct AsmResult {
    std::vector<uint8_t> bytes;
    std::vector<AsmVarRef> varRefs;
    std::vector<AsmFuncRef> funcRefs;
    std::vector<AsmLocalId> localIds;
    std::vector<AsmLineMark> lineMarks;
    std::vector<std::string> strings; // interned strings when AsmContext::stringIndex is not set
    std::string error;                // "line N: problem"
    int errorLine = 0;
};

// Assembles the text. False with result->error set on the first problem.
bool Asm_Assemble(const std::string& text, const AsmContext& ctx, AsmResult* result);
// Convenience for tests and snippets: assembles with names resolved through the loaded tables
// (Code_Function_Find for functions; variables as given by resolveVariable or #N), words only.
std::vector<uint8_t> Asm_AssembleOrDie(const std::string& text, const AsmContext& ctx = AsmContext());
