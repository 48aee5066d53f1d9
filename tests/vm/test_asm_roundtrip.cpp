// Assembler and disassembler: every opcode and type suffix survives text -> words -> text -> words.
#include <gtest/gtest.h>

#include "vm/Assembler.h"
#include "vm/BuiltinFunction.h"
#include "vm/Disasm.h"
#include "vm/Instruction.h"
#include "vm/VMBuffer.h"
#include "vm/VMInternal.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Assembles with names left as references (the writer's mode) and string literals interned.
AsmResult Assemble(const std::string& text) {
    // Both callers and error text matter here: a failed assembly is recorded by EXPECT_TRUE and
    // the result still comes back, so code that goes on to read the bytes has to check their size
    // first.
    AsmResult r;
    AsmContext ctx;
    EXPECT_TRUE(Asm_Assemble(text, ctx, &r)) << r.error << "\n" << text;
    return r;
}

std::string Disassemble(const std::vector<uint8_t>& bytes) {
    return VM_DisassembleBytes(bytes.data(), uint32_t(bytes.size()));
}

// Copies four bytes starting at byte offset `at`, in the host's byte order. Nothing checks the
// range, so the caller must know that `at + 4` lies within the buffer. memcpy keeps the read valid
// at an unaligned address.
uint32_t Word(const std::vector<uint8_t>& b, size_t at = 0) {
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
}

// One line per opcode and type suffix the encoding allows.
std::string EveryInstruction() {
    const char* t[] = {"d", "f", "i", "l", "b", "v", "s", "ds", "~", "u", "e"};
    std::string s;
    s += "top:\n";
    // 70000 does not fit the 16-bit immediate of push.i.e, so push.i carries it in an operand word
    // of its own.
    s += "push.d 2.5\npush.f -1.5\npush.i 70000\npush.l -1234567890123\npush.b true\npush.b false\n";
    s += "push.v self.x\npush.v global.score[]\npush.v stack.y[] write\npush.v 3.z inst\npush.v other.#12345\n";
    s += "push.s \"text\\n\"\npush.ds #2\npush.e -3\npush.~\npush.u\n";
    // -32768 and 32767 are the two ends of the signed 16-bit immediate.
    s += "pushv.v self\npush.l.v local.i\npush.g.v g\npush.b.v x\npush.i.e -32768\npush.i.e 32767\n";
    s += "pop.v.v self.x\npop.i.v global.n\npop.e.v 1\npop.v.i local.k[]\npopv.v.v other\n";
    for (const char* a : t) s += std::string("dup.") + a + " 1\n";
    for (const char* a : t) s += std::string("popz.") + a + "\nret." + a + "\nexit." + a + "\n";
    const char* binary[] = {"conv", "mul", "div", "rem", "mod", "add", "sub",
                            "and",  "or",  "xor", "neg", "not", "shl", "shr"};
    // Every pairing is generated whether or not a program would use it, conv, neg and not
    // included: 14 mnemonics by 11 first types by 6 second types give 924 lines.
    for (const char* op : binary)
        for (const char* a : t)
            for (const char* b : {"d", "i", "v", "s", "l", "b"}) s += std::string(op) + "." + a + "." + b + "\n";
    // The comparison of set can be written as a name or as a number, and both spellings have to
    // assemble.
    s += "add.v.v mode=1\nset.d.d lt\nset.i.v ge\nset.v.v js_ne\nset.s.s 3\n";
    s += "call.i show_debug_message 1\ncall.i #100003 2\ncall.v 3\n";
    // `top` lies behind these branches and `end` ahead of them, so both directions are covered.
    // Both labels have to stay in the text, since a branch to an undefined label is an error.
    s += "b top\nbt top\nbf end\npushenv end\npopenv top\n";
    s += "chkindex\npushaf\npopaf\npushac\nsetowner\nisstaticok\nsetstatic\nsavearef\nrestorearef\nbreak\n";
    s += "end:\nexit.i\n";
    return s;
}

TEST(AsmRoundTrip, EveryOpcodeAndSuffixDisassemblesToTheSameInstructions) {
    AsmResult first = Assemble(EveryInstruction());
    // Two empty results would compare equal at the end, so the test stops here if nothing was
    // assembled.
    ASSERT_FALSE(first.bytes.empty());
    std::string listing = Disassemble(first.bytes);
    // The listing, read back as assembler input, must give the same bytes.
    AsmResult again;
    AsmContext ctx;
    ASSERT_TRUE(Asm_Assemble(listing, ctx, &again)) << again.error << "\n" << listing;
    EXPECT_EQ(first.bytes, again.bytes);
}

// Each form of each instruction as the compiler emits it: the text, the opcode byte it is encoded with and the handler
// the interpreter runs it through. The opcode list (Instruction.h: VM_OPCODES) makes the assembler's mnemonics, the
// disassembler's names and the handler table: every one of its lines and forms must come back from text to word to
// text, under the list's byte, index and name.
TEST(AsmRoundTrip, TheOpcodeListGivesEachFormItsByteNameAndHandler) {
    // `byte` is the top byte of the first instruction word, and `name` is what the disassembler
    // calls it, which can be shorter than the text: push.l.v is listed as push.l.
    struct Case {
        const char* text;
        uint8_t byte;
        const char* name;
        VMHandler handler;
    } cases[] = {
        {"push.i 5", 0xC0, "push", Push},
        {"pushv.v self", 0x80, "pushv", Push},
        {"push.l.v local.i", 0xC1, "push.l", DoPushLocal},
        {"push.g.v g", 0xC2, "push.g", DoPushGlobal},
        {"push.b.v x", 0xC3, "push.b", DoPushBuiltin},
        {"push.i.e 7", 0x84, "push.i", DoPushImm},
        {"pop.v.v self.x", 0x45, "pop", Pop},
        {"popv.v.v other", 0x05, "popv", Pop},
        {"dup.v 1", 0x86, "dup", DoDup},
        {"conv.i.v", 0x07, "conv", DoConv},
        {"mul.i.i", 0x08, "mul", DoMul},
        {"div.i.i", 0x09, "div", DoDiv},
        {"rem.i.i", 0x0A, "rem", DoRem},
        {"mod.i.i", 0x0B, "mod", DoMod},
        {"add.i.i", 0x0C, "add", DoAdd},
        {"sub.i.i", 0x0D, "sub", DoSub},
        {"and.i.i", 0x0E, "and", DoAnd},
        {"or.i.i", 0x0F, "or", DoOr},
        {"xor.i.i", 0x10, "xor", DoXor},
        {"neg.i.i", 0x11, "neg", DoNeg},
        {"not.i.i", 0x12, "not", DoNot},
        {"shl.i.i", 0x13, "shl", DoShl},
        {"shr.i.i", 0x14, "shr", DoShr},
        {"set.d.d lt", 0x15, "set", DoSet},
        {"b 0", 0xB6, "b", DoBranch},
        {"bt 0", 0xB7, "bt", DoBranchTrue},
        {"bf 0", 0xB8, "bf", DoBranchFalse},
        {"call.i #100003 2", 0xD9, "call", DoCall},
        {"call.v 3", 0x99, "call", DoCall},
        {"pushenv 0", 0xBA, "pushenv", DoPushEnv},
        {"popenv 0", 0xBB, "popenv", DoPopEnv},
        {"ret.v", 0x9C, "ret", DoRet},
        {"exit.i", 0x9D, "exit", DoExit},
        {"popz.v", 0x9E, "popz", DoPopNull},
        {"break", 0xFF, "break", DoPopNull},
    };
    // Both sets feed the completeness checks after the loop. Sets are used because cases may share
    // an opcode index while differing in byte.
    std::set<uint8_t> bytes;
    std::set<unsigned> indices;
    for (const Case& c : cases) {
        AsmResult r = Assemble(std::string(c.text) + "\n");
        // Word reads four bytes unchecked, so a shorter result has to end the test here.
        ASSERT_GE(r.bytes.size(), 4u) << c.text;
        const uint32_t w = Word(r.bytes);
        EXPECT_EQ(VM_WordByte(w), c.byte) << c.text;
        const VMOpInfo& info = VM_OpInfo(VM_WordIndex(w));
        EXPECT_EQ(info.index, VM_WordIndex(w)) << c.text;
        // An opcode has up to two bytes, and a case may use either one. The two forms of call show
        // the difference: 0xD9 and 0x99 differ in bit 0x40 alone.
        EXPECT_TRUE(c.byte == info.opByte || c.byte == info.opByteOperand) << c.text;
        EXPECT_STREQ(VM_OpcodeName(c.byte, w), c.name) << c.text;
        // The extended byte is shared by several instructions that differ in their selector, so
        // their names are checked one by one through VM_ExtInfo further down.
        if (c.byte != VM_BYTE_EXT) EXPECT_STREQ(VM_WordName(w), c.name) << c.text;
        EXPECT_EQ(VM_OpcodeHandler(w), c.handler) << c.text;
        const std::string line = Disassemble(r.bytes);
        // The leading space keeps a short name from matching inside a longer one: " or" is not
        // found in "xor".
        EXPECT_NE(line.find(std::string(" ") + c.name), std::string::npos) << line;
        AsmResult again;
        ASSERT_TRUE(Asm_Assemble(line, AsmContext(), &again)) << again.error << "\n" << line;
        EXPECT_EQ(again.bytes, r.bytes) << line;
        bytes.insert(c.byte);
        indices.insert(VM_WordIndex(w));
    }
    // A new line in the opcode list raises VM_OP_COUNT and fails here until a case for it is added
    // to the table above.
    EXPECT_EQ(indices.size(), size_t{VM_OP_COUNT}); // every line of the list has a case
    // No other byte names an instruction.
    for (unsigned b = 0; b < 256; ++b)
        EXPECT_EQ(std::strcmp(VM_OpcodeName(uint8_t(b), b << 24), "unknown") != 0, bytes.count(uint8_t(b)) != 0) << b;

    // The extended instructions by selector, and a selector past the list's as a break the loop reports.
    const char* ext[] = {"break",    "chkindex",   "pushaf",    "popaf",    "pushac",
                         "setowner", "isstaticok", "setstatic", "savearef", "restorearef"};
    // The names stand in selector order, entry i having selector -i, so pushaf at position 2 is
    // -2. The loop below indexes this array up to VM_EXT_COUNT, which is why a size mismatch must
    // stop the test.
    ASSERT_EQ(sizeof(ext) / sizeof(ext[0]), size_t(VM_EXT_COUNT));
    for (int i = 0; i < VM_EXT_COUNT; ++i) {
        AsmResult r = Assemble(std::string(ext[i]) + "\n");
        ASSERT_EQ(r.bytes.size(), 4u) << ext[i];
        // The selector sits in the low 16 bits as a signed number: -2 becomes 0xFFFE.
        EXPECT_EQ(Word(r.bytes), VM_EncodeExt(int16_t(-i))) << ext[i];
        EXPECT_STREQ(VM_ExtInfo(-i).name, ext[i]);
        EXPECT_NE(VM_ExtHandler(-i), nullptr) << ext[i];
        EXPECT_NE(Disassemble(r.bytes).find(ext[i]), std::string::npos) << ext[i];
    }
    // Selectors run from 0 down to -(VM_EXT_COUNT - 1). The first value past each end must give no
    // handler.
    EXPECT_EQ(VM_ExtHandler(-VM_EXT_COUNT), nullptr);
    EXPECT_EQ(VM_ExtHandler(1), nullptr);
    // An unknown name gives 1 because 0 is already taken by break and the other selectors are
    // negative.
    EXPECT_EQ(VM_ExtFromName("nosuch"), 1);
}

TEST(AsmRoundTrip, DisassemblyThatDisagreesWithItsWordIsRefused) {
    // A listing line holds the encoded word as well as its text, and the assembler compares the
    // two when it reads the line back.
    AsmResult r = Assemble("push.i.e 5\nadd.i.i\n");
    std::string listing = Disassemble(r.bytes);
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {{"push.i.e  5", "push.i.e  6"}, {"add.i.i", "sub.i.i"}, {"add.i.i", "add.i.d"}};
    // Each case edits the text alone and leaves the printed word as it was. The edits change the
    // immediate, the mnemonic and the second type in turn.
    for (const Case& c : cases) {
        std::string bad = listing;
        size_t at = bad.find(c.from);
        // The search text includes the disassembler's column spacing. Without this stop, a change
        // of spacing would pass npos to replace, which throws.
        ASSERT_NE(at, std::string::npos) << listing;
        bad.replace(at, std::strlen(c.from), c.to);
        AsmResult out;
        EXPECT_FALSE(Asm_Assemble(bad, AsmContext(), &out)) << c.to;
        EXPECT_NE(out.error.find("does not match"), std::string::npos) << out.error;
    }
}

TEST(Disasm, LinesOfThePrintedForm) {
    // `operand` holds the bytes placed after the word. An empty `expectOperand` means that the
    // operand column is not checked.
    struct Case {
        uint32_t word;
        std::vector<uint8_t> operand;
        const char* expectName;
        const char* expectOperand;
    } cases[] = {
        {0x84000005u, {}, "push.i", "5"},
        {0x840FFFFFu, {}, "push.i.e", "-1"},
        {0xFF0FFFFEu, {}, "pushaf", ""},
        {0xFF0F0000u, {}, "break", ""},
        {0xFF0F1234u, {}, "break", ""},
        {0xC0040000u, {1, 0, 0, 0}, "push.b", "true"},
        {0xC0040000u, {2, 0, 0, 0}, "push.b", "false"},
        {0xC0020000u, {0xFF, 0xFF, 0xFF, 0xFF}, "push.i", "-1"},
        {0xB6000002u, {}, "b", "0x00000008"},
        {0xB77FFFFFu, {}, "bt", "0xfffffffc"},
        {0x0C520000u, {}, "add.i.v", ""},
        {0x45650000u | 0xFFFB, {0, 0, 0, 0}, "pop.v.s", "$unknown$"},
        {0x07000000u | 0xAB0000u, {}, "conv", ""},
        {0x30000000u, {}, "unknown", ""},
    };
    // Branch distances are signed 23-bit word counts, shown as byte addresses. From address 0,
    // 0xB6000002 goes 2 words on to 0x00000008, and 0xB77FFFFF goes 1 word back, which wraps to
    // 0xfffffffc.
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &c.word, 4);
        bytes.insert(bytes.end(), c.operand.begin(), c.operand.end());
        std::string line;
        uint32_t next = VM_DisasmInstruction(bytes.data(), uint32_t(bytes.size()), 0, &line);
        // The returned offset must be past the operand too, because that is where a caller decodes
        // the next instruction. An unknown opcode still advances by its one word.
        EXPECT_EQ(next, bytes.size()) << line;
        EXPECT_NE(line.find(c.expectName), std::string::npos) << line;
        if (*c.expectOperand) {
            EXPECT_NE(line.find(c.expectOperand), std::string::npos) << line;
        }
        EXPECT_EQ(line.compare(0, 1, "["), 0);
        EXPECT_EQ(line.back(), '\n');
    }
}

TEST(Disasm, CallNamesTheBuiltinBelowTheScriptRange) {
    // The function table is shared by the whole process. Emptying it first gives the function
    // added next index 0, the value `idx` starts with.
    Function_FreeAll();
    Function_Add("show_debug_message", nullptr, 1);
    std::vector<uint8_t> b(8);
    uint32_t w = 0xD9020001u, idx = 0;
    std::memcpy(b.data(), &w, 4);
    std::memcpy(b.data() + 4, &idx, 4);
    std::string line;
    VM_DisasmInstruction(b.data(), 8, 0, &line);
    EXPECT_NE(line.find("show_debug_message"), std::string::npos) << line;
    // No builtin has this index, so the number itself is expected in the line.
    idx = 100003;
    std::memcpy(b.data() + 4, &idx, 4);
    // Clearing the text makes sure the next check sees the second instruction alone.
    line.clear();
    VM_DisasmInstruction(b.data(), 8, 0, &line);
    EXPECT_NE(line.find("100003"), std::string::npos) << line;
    Function_FreeAll();
}

TEST(Disasm, OperandPastTheEndIsShownTruncated) {
    std::vector<uint8_t> b = {0x00, 0x00, 0x00, 0xC0, 0x01, 0x02}; // push.d with 2 of its 8 bytes
    std::string line;
    // The whole instruction would end at 4 + 8 = 12. The result is held to the buffer's end, 6, so
    // a loop over the code stops there.
    EXPECT_EQ(VM_DisasmInstruction(b.data(), uint32_t(b.size()), 0, &line), b.size());
    EXPECT_NE(line.find("<truncated>"), std::string::npos) << line;
}

TEST(Assembler, EncodesFieldsOperandsAndLabels) {
    AsmResult r = Assemble("start:\n"
                           "  push.i.e -2        ; immediate\n"
                           "  call.i foo 3\n"
                           "  set.i.i eq\n"
                           "  dup.v 5\n"
                           "  pop.v.v global.x[]\n"
                           "  bf start\n");
    // The instructions start at 0, 4, 12, 16, 20 and 28. The call and the variable pop take 8
    // bytes because an operand word follows each.
    ASSERT_EQ(r.bytes.size(), 4u + 8u + 4u + 4u + 8u + 4u);
    EXPECT_EQ(Word(r.bytes, 0), 0x840FFFFEu);
    EXPECT_EQ(Word(r.bytes, 4), 0xD9020003u);
    // The comparison is in bits 8 to 15, where eq is 3. The two 2s above it are the i types.
    EXPECT_EQ(Word(r.bytes, 12), 0x15220300u);
    EXPECT_EQ(Word(r.bytes, 16), 0x86050005u);
    // The low half is the scope as a signed number: 0xFFFB is -5, the same value the variable
    // reference reports as vkind.
    EXPECT_EQ(Word(r.bytes, 20), 0x4555FFFBu);
    EXPECT_EQ(Word(r.bytes, 24), VM_VAR_SCOPE_IN_FIELD); // index from the stack, id left for the chain
    EXPECT_EQ(Word(r.bytes, 28) & 0x7FFFFF, 0x7FFFF9u);  // -7 words back to start
    ASSERT_EQ(r.funcRefs.size(), 1u);
    // A reference records where its instruction starts, here 4, and not the operand word at 8.
    EXPECT_EQ(r.funcRefs[0].offset, 4u);
    ASSERT_EQ(r.varRefs.size(), 1u);
    EXPECT_EQ(r.varRefs[0].vkind, -5);
}

TEST(Assembler, PushOfALabelGivesItsByteOffsetAndPopenvHasItsBreakForm) {
    AsmResult r = Assemble("top:\n"
                           "  push.i @later\n"
                           "  push.i @top\n"
                           "  push.d 1.5\n"
                           "later:\n"
                           "  exit.i\n");
    // `later` comes after 8 + 8 + 12 = 28 bytes. Unlike a branch distance, the pushed label value
    // is an absolute byte offset.
    ASSERT_EQ(r.bytes.size(), 8u + 8u + 12u + 4u);
    EXPECT_EQ(Word(r.bytes, 4), 28u);
    EXPECT_EQ(Word(r.bytes, 12), 0u);
    EXPECT_EQ(Word(Assemble("popenv break\n").bytes, 0), 0xBBF00000u); // the with-loop's break form
    AsmResult bad;
    EXPECT_FALSE(Asm_Assemble("push.i @nowhere\n", AsmContext(), &bad));
    EXPECT_NE(bad.error.find("unknown label 'nowhere'"), std::string::npos) << bad.error;
}

TEST(Assembler, ResolvesNamesWhenAskedTo) {
    AsmContext ctx;
    // A resolver answers -1 for a name it does not know.
    ctx.resolveVariable = [](const std::string& n, int kind, int scope) { return n == "hp" ? 100007 : -1; };
    ctx.resolveFunction = [](const std::string& n) { return n == "f" ? 42 : -1; };
    AsmResult r;
    ASSERT_TRUE(Asm_Assemble("push.v self.hp\ncall.i f 0\n", ctx, &r)) << r.error;
    // The operand word holds more than the id, so both sides are masked before they are compared.
    EXPECT_EQ(Word(r.bytes, 4) & VM_VAR_ID_MASK, 100007u & VM_VAR_ID_MASK);
    EXPECT_EQ(Word(r.bytes, 12), 42u);
    // A resolved name is written straight into the code and leaves no reference behind.
    EXPECT_TRUE(r.varRefs.empty());
    // With a resolver set, an unknown name is an error, whereas an empty context would have kept
    // it as a reference.
    EXPECT_FALSE(Asm_Assemble("push.v self.mp\n", ctx, &r));
    EXPECT_NE(r.error.find("unknown variable"), std::string::npos);
}

TEST(Assembler, ReportsTheLineOfEachMistake) {
    struct Case {
        const char* text;
        const char* problem;
    } cases[] = {
        {"push.i 1\nfrob.i\n", "line 2: unknown instruction"},
        {"b nowhere\n", "unknown label"},
        {"x:\nx:\nexit.i\n", "defined twice"},
        {"push.i.e 70000\n", "out of range"},
        {"push.s \"open\n", "unterminated"},
        {"push.v x\n", "needs a scope"},
        {"add.i\n", "unknown instruction"},
        {"call.i f\n", "argument count"},
        {"pop.d.v self.x\n", "8-byte"},
    };
    for (const Case& c : cases) {
        AsmResult r;
        EXPECT_FALSE(Asm_Assemble(c.text, AsmContext(), &r)) << c.text;
        EXPECT_NE(r.error.find(c.problem), std::string::npos) << c.text << " -> " << r.error;
        // A failure must leave no partial code, even when earlier lines were good, as push.i 1 is
        // in the first case.
        EXPECT_TRUE(r.bytes.empty());
    }
}

} // namespace
