// test_vm_fused.cpp: the instruction sequences the fast loop runs as one step (VMBuffer.h: a local plus or minus a
// short constant stored back, a local compared with a constant and a conditional branch) give what the instructions
// give one by one, in both loops: the counting loop of every comparison kind and branch sense, a local that is not
// a number, a jump into the middle of a sequence, NaN, the long constant form and the branch error; and a comparison
// with the conditional branch after it.
#include "test_vm_fixture.h"

#include "vm/Instruction.h"
#include "vm/JSRuntime.h"
#include "vm/VMBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

class VMFused : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
        if (Function_FindBuiltin("@@NewObject@@") < 0) JS_RegisterVMBuiltins(); // once per test program: structs
    }
    double Num(const std::string& code) {
        RValue r = RunText(code);
        double v = RValue_Kind(&r) == VALUE_REAL ? r.val : -999;
        RValue_Free(&r);
        return v;
    }
    // Counts how often the body runs: i from `start`, i = i + step (or - step) after the body, while i `cmp` bound.
    // The test at the end: push.l.v i, the bound, set.i.v cmp, `branch` back to the body (bt) or past it (bf).
    double Count(int start, const char* arith, int step, const char* cmp, const char* boundPush, bool branchTrue) {
        std::string t = "push.i.e " + std::to_string(start) +
                        "\nconv.i.v\npop.v.v local.i\n"
                        "push.i.e 0\nconv.i.v\npop.v.v local.n\nb test\n"
                        "body:\npush.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\n"
                        "push.l.v local.i\npush.i.e " +
                        std::to_string(step) + "\n" + arith +
                        "\npop.v.v local.i\n"
                        "test:\npush.l.v local.i\n" +
                        boundPush + "\nset.i.v " + cmp + "\n";
        t += branchTrue ? "bt body\n" : "bf done\nb body\ndone:\n";
        t += "push.l.v local.n\nret.v\n";
        return Num(t);
    }
};

TEST_P(VMFused, CountingLoopsOfEveryKind) {
    struct Case {
        int start;
        const char* arith;
        int step;
        const char* cmp;
        const char* bound;
        bool branchTrue;
        double want;
    };
    const Case cases[] = {
        {0, "add.i.v", 1, "lt", "push.i.e 10", true, 10},  {0, "add.i.v", 1, "le", "push.i.e 10", true, 11},
        {0, "add.i.v", 3, "ne", "push.i.e 9", true, 3},    {10, "sub.i.v", 1, "gt", "push.i.e 0", true, 10},
        {10, "sub.i.v", 2, "ge", "push.i.e 0", true, 6},   {0, "add.i.v", 1, "eq", "push.i.e 0", true, 1},
        {0, "add.i.v", 1, "lt", "push.i.e 5", false, 5},   {0, "add.i.v", 1, "lt", "push.i 70000", true, 70000},
        {-5, "add.i.v", -1, "gt", "push.i.e -9", true, 4}, {5, "sub.i.v", -2, "lt", "push.i 12", true, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Count(c.start, c.arith, c.step, c.cmp, c.bound, c.branchTrue), c.want)
            << c.start << " " << c.arith << " " << c.step << " " << c.cmp << " " << c.bound << " " << c.branchTrue;
}

TEST_P(VMFused, ALocalThatIsNotANumberTakesTheInstructionsOneByOne) {
    // The same code with a branch between the local's read and the constant is never a sequence: both must agree.
    const std::string strings[] = {
        "push.s \"ab\"\nconv.s.v\npop.v.v local.i\npush.l.v local.i\n@push.i.e 1\nadd.i.v\npop.v.v local.i\n"
        "push.l.v local.i\nret.v",
        "push.s \"ab\"\nconv.s.v\npop.v.v local.i\npush.l.v local.i\n@push.i.e 1\nset.i.v lt\nbt yes\n"
        "push.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v",
        // NaN compares the set instruction's full way
        "push.d 1e308\nconv.d.v\npush.d 10\nconv.d.v\nmul.v.v\npop.v.v local.j\npush.l.v local.j\npush.l.v local.j\n"
        "sub.v.v\npop.v.v local.i\npush.l.v local.i\n@push.i.e 0\n"
        "set.i.v lt\nbt yes\npush.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v",
        "push.d 1e308\nconv.d.v\npush.d 10\nconv.d.v\nmul.v.v\npop.v.v local.j\npush.l.v local.j\npush.l.v local.j\n"
        "sub.v.v\npop.v.v local.i\npush.l.v local.i\n@push.i.e 0\n"
        "set.i.v ne\nbf yes\npush.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v",
    };
    for (const std::string& text : strings) {
        std::string fused = text, apart = text;
        fused.replace(fused.find('@'), 1, "");
        apart.replace(apart.find('@'), 1, "b apart\napart:\n");
        const std::string fusedError = RunTextError(fused), apartError = RunTextError(apart);
        EXPECT_EQ(fusedError, apartError) << text;
        if (fusedError.empty()) {
            RValue a = RunText(fused), b = RunText(apart);
            EXPECT_EQ(RValue_Kind(&a), RValue_Kind(&b)) << text;
            if (RValue_Kind(&a) == VALUE_REAL && RValue_Kind(&b) == VALUE_REAL) {
                EXPECT_TRUE(a.val == b.val || (std::isnan(a.val) && std::isnan(b.val))) << text;
            }
            if (RValue_Kind(&a) == VALUE_STRING && RValue_Kind(&b) == VALUE_STRING) {
                EXPECT_STREQ(RValue_StringText(&a), RValue_StringText(&b)) << text;
            }
            RValue_Free(&a);
            RValue_Free(&b);
        }
    }
}

TEST_P(VMFused, AJumpIntoTheMiddleRunsTheRestOnly) {
    // The branch lands on the constant push: the local read before the jump stays on the stack and 5 is added to it,
    // then stored: 2 + 5.
    EXPECT_EQ(Num("push.i.e 2\nconv.i.v\npop.v.v local.i\npush.l.v local.i\nb mid\n"
                  "push.l.v local.i\nmid:\npush.i.e 5\nadd.i.v\npop.v.v local.i\npush.l.v local.i\nret.v"),
              7);
    // A local stored by the sequence keeps the number's value exactly (no rounding on the way).
    EXPECT_EQ(Num("push.d 0.25\nconv.d.v\npop.v.v local.i\npush.l.v local.i\npush.i.e -3\nsub.i.v\n"
                  "pop.v.v local.i\npush.l.v local.i\nret.v"),
              3.25);
}

TEST_P(VMFused, AComparisonAndTheBranchAfterItAgreeWithTheInstructionsApart) {
    // A comparison followed by a conditional branch runs as one step; with a jump between them it cannot: both must
    // give the same, for every operand pair, comparison kind and branch sense, NaN and a string among the operands.
    const std::string nan = "push.d 1e308\nconv.d.v\npush.d 10\nconv.d.v\nmul.v.v\npop.v.v local.j\n"
                            "push.l.v local.j\npush.l.v local.j\nsub.v.v\n";
    const std::string operands[] = {
        "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\n@v.v",
        "push.d 2\nconv.d.v\npush.d 2\nconv.d.v\n@v.v",
        "push.d 3.5\nconv.d.v\npush.i.e 2\n@i.v",
        "push.d -1\nconv.d.v\npush.i.e -1\n@i.v",
        "push.i.e 4\npush.i.e 7\n@i.i",
        "push.i.e 7\npush.i.e 4\n@i.i",
        nan + "push.d 0\nconv.d.v\n@v.v",
        nan + "push.i.e 0\n@i.v",
        "push.s \"ab\"\nconv.s.v\npush.i.e 1\n@i.v",
    };
    for (const std::string& pushes : operands) {
        const size_t at = pushes.find('@');
        const std::string prefix = pushes.substr(0, at), types = pushes.substr(at + 1);
        for (const char* cmp : {"lt", "le", "eq", "ne", "ge", "gt"}) {
            for (const char* branch : {"bt", "bf"}) {
                const std::string tail =
                    std::string(branch) + " yes\npush.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v";
                const std::string together = prefix + "set." + types + " " + cmp + "\n" + tail;
                const std::string apart = prefix + "set." + types + " " + cmp + "\nb apart\napart:\n" + tail;
                const std::string togetherError = RunTextError(together), apartError = RunTextError(apart);
                EXPECT_EQ(togetherError, apartError) << together;
                if (!togetherError.empty()) continue;
                EXPECT_EQ(Num(together), Num(apart)) << together;
            }
        }
    }
}

TEST_P(VMFused, ABranchOutsideTheCodeIsTheBranchError) {
    EXPECT_HAS(RunTextError("push.i.e 0\nconv.i.v\npop.v.v local.i\npush.l.v local.i\npush.i.e 1\nset.i.v lt\n"
                            "bt 4000\nret.v"),
               "branch target");
}

// The sequences of data access (an element of a local array at an index held in a local, read and stored; a local
// with a short constant added, taken or multiplied, pushed; two values added, taken or multiplied into a local) are
// prepared as sequences, and give what the instructions give one by one (a branch put inside a sequence keeps it from
// being one): results, the locals they leave, copy-on-write of a shared array, growth, and the errors, for numbers,
// fractions, negative, huge and NaN indices, strings, unset locals and arrays that are not there.
class VMSequences : public VMFused {
protected:
    // Runs `text` with its last '@' removed and with "b apart / apart:" put there (the set-up before it may call
    // @@NewObject@@); both must give the same error or result.
    void ExpectAgree(const std::string& text) {
        std::string together = text, apart = text;
        together.replace(together.rfind('@'), 1, "");
        apart.replace(apart.rfind('@'), 1, "b apart\napart:\n");
        const std::string togetherError = RunTextError(together), apartError = RunTextError(apart);
        EXPECT_EQ(togetherError, apartError) << together;
        if (!togetherError.empty()) return;
        RValue a = RunText(together), b = RunText(apart);
        ASSERT_EQ(RValue_Kind(&a), RValue_Kind(&b)) << together;
        if (RValue_Kind(&a) == VALUE_REAL)
            EXPECT_TRUE(a.val == b.val || (std::isnan(a.val) && std::isnan(b.val)))
                << together << ": " << a.val << " " << b.val;
        if (RValue_Kind(&a) == VALUE_STRING) EXPECT_STREQ(RValue_StringText(&a), RValue_StringText(&b)) << together;
        RValue_Free(&a);
        RValue_Free(&b);
    }
    // The form prepared at the start of the code's `n`th instruction.
    uint8_t FormOfInstruction(const std::string& text, int n) {
        CCode* code = Code(text);
        RValue r = Run(code);
        RValue_Free(&r);
        const VMBuffer* b = code->m_pVM;
        const uint8_t* forms = VMBuffer_Forms(b->m_pFused, static_cast<uint32_t>(b->m_size));
        uint32_t at = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, b->m_pBuffer + at, sizeof w);
            at += VM_WordLength(w);
        }
        return forms[at];
    }
};

// Sets local.i to `index`, and local.a to the array [10, 11, 12] (or to what `array` pushes when given).
std::string ArraySetUp(const std::string& index, const std::string& array = "") {
    std::string t;
    if (array.empty()) {
        for (int k = 2; k >= 0; --k)
            t += "push.i.e " + std::to_string(10 + k) + "\nconv.i.v\npush.i.e " + std::to_string(k) +
                 "\npop.v.v local.a[]\n";
    } else {
        t += array + "\npop.v.v local.a\n";
    }
    return t + index + "\npop.v.v local.i\n";
}

TEST_P(VMSequences, TheSequencesArePrepared) {
    const std::string arr = ArraySetUp("push.i.e 1\nconv.i.v");
    const int first = 15; // the instructions of the set-up
    EXPECT_EQ(FormOfInstruction(arr + "push.l.v local.i\nconv.v.i\npush.v local.a[]\nret.v", first),
              VM_FORM_PUSH_ELEMENT_AT_LOCAL);
    EXPECT_EQ(FormOfInstruction(arr + "push.i.e 5\nconv.i.v\npush.l.v local.i\nconv.v.i\npop.v.v local.a[]\n"
                                      "push.i.e 0\nconv.i.v\nret.v",
                                first + 2),
              VM_FORM_POP_ELEMENT_AT_LOCAL);
    // The product and the sum of a local and a constant, pushed, are sequences; the difference is the instructions one
    // by one, from the push's own form.
    const std::pair<const char*, int> ariths[] = {
        {"add", VM_FORM_PUSH_LOCAL_ADD}, {"sub", VM_BYTE_PUSHLOC}, {"mul", VM_FORM_PUSH_LOCAL_MUL}};
    for (const auto& [op, form] : ariths)
        EXPECT_EQ(FormOfInstruction(arr + "push.l.v local.i\npush.i.e 3\n" + op + ".i.v\nret.v", first), form) << op;
    // Only the sum stored into a local is; the difference and the product take their operations' forms.
    const std::pair<const char*, int> stores[] = {
        {"add", VM_FORM_ADD_VV_POP_LOCAL}, {"sub", VM_FORM_SUB_VV}, {"mul", VM_FORM_MUL_VV}};
    for (const auto& [op, form] : stores)
        EXPECT_EQ(FormOfInstruction(arr + "push.l.v local.i\npush.l.v local.i\n" + op +
                                        ".v.v\npop.v.v local.j\n"
                                        "push.l.v local.j\nret.v",
                                    first + 2),
                  form)
            << op;
    // Stored back into the same local, the constant's sequence is the older one that adds in place.
    EXPECT_EQ(FormOfInstruction(arr + "push.l.v local.i\npush.i.e 3\nadd.i.v\npop.v.v local.i\npush.l.v local.i\nret.v",
                                first),
              VM_FORM_LOCAL_ADD);
}

// add, sub and mul in their typed form have a form of their own per operand pair (but v.v and v.i, which have older
// ones): bytes of the third block, each once, none an opcode byte the compiler emits nor one of the other blocks'.
TEST_P(VMSequences, TypedAddSubAndMulHaveAFormPerOperandPair) {
    std::set<unsigned> bytes;
    for (unsigned k = 0; k < 3; ++k)
        for (int n = 0; n < 25; ++n) {
            const unsigned b = VM_ArithPairForm(k, n);
            EXPECT_TRUE(bytes.insert(b).second) << b;
            EXPECT_TRUE(VM_IsFormByte(b) && !VM_IsEmittedHighByte(b) && b >= 0x80 && b < 0xFF) << b;
        }
    const char* const ops[] = {"add", "sub", "mul"};
    const char* const types = "dilbv";
    const auto push = [](char t) -> std::string {
        return t == 'd'   ? "push.d 2.5\n"
               : t == 'i' ? "push.i 7\n"
               : t == 'l' ? "push.l 9\n"
               : t == 'b' ? "push.b true\n"
                          : "push.d 4\nconv.d.v\n";
    };
    const auto typeCode = [](char t) -> unsigned {
        return t == 'd' ? VM_T_DOUBLE : t == 'i' ? VM_T_INT : t == 'l' ? VM_T_LONG : t == 'b' ? VM_T_BOOL : VM_T_VAR;
    };
    for (unsigned k = 0; k < 3; ++k)
        for (const char* l = types; *l; ++l)
            for (const char* r = types; *r; ++r) {
                if (*l == 'v' && (*r == 'v' || *r == 'i')) continue;
                // The result, whatever its type, converted to a variable: a double where either is one, else a 64-bit integer
                // where either is one, else a 32-bit one; a variable where either is one.
                const char res = *l == 'v' || *r == 'v'   ? 'v'
                                 : *l == 'd' || *r == 'd' ? 'd'
                                 : *l == 'l' || *r == 'l' ? 'l'
                                                          : 'i';
                const std::string text = push(*l) + push(*r) + ops[k] + "." + *r + "." + *l + "\n" +
                                         (res == 'v' ? "" : std::string("conv.") + res + ".v\n") + "ret.v";
                const int at = (*l == 'v' ? 2 : 1) + (*r == 'v' ? 2 : 1); // the pushes before it
                EXPECT_EQ(FormOfInstruction(text, at), VM_ArithPairForm(k, VM_PairIndex(typeCode(*l), typeCode(*r))))
                    << text;
            }
}

TEST_P(VMSequences, ElementReadsAgreeWithTheInstructionsApart) {
    const std::string indices[] = {
        "push.i.e 1\nconv.i.v",
        "push.d 2.9\nconv.d.v",
        "push.d -0.5\nconv.d.v",
        "push.i.e -1\nconv.i.v",
        "push.i.e 3\nconv.i.v",
        "push.d 3e9\nconv.d.v",
        "push.d -3e9\nconv.d.v",
        "push.s \"1\"\nconv.s.v",
        "push.d 1e308\nconv.d.v\npush.d 10\nconv.d.v\nmul.v.v\npush.i.e 0\nconv.i.v\nmul.v.v", // NaN
    };
    const std::string arrays[] = {
        "",                                                                        // [10, 11, 12]
        "push.i.e 7\nconv.i.v",                                                    // not an array
        "push.s \"x\"\nconv.s.v\npush.i.e 1\npop.v.v local.b[]\npush.l.v local.b", // a string element
        // a struct {x: 5} at 1 (an array of structs)
        "push.i.e 5\nconv.i.v\npush.s \"x\"\nconv.s.v\ncall.i @@NewObject@@ 2\npush.i.e 1\npop.v.v local.b[]\n"
        "push.l.v local.b",
        // a struct {x: "s"} at 1: a member that is no number
        "push.s \"s\"\nconv.s.v\npush.s \"x\"\nconv.s.v\ncall.i @@NewObject@@ 2\npush.i.e 1\npop.v.v local.b[]\n"
        "push.l.v local.b",
        // a struct {y: 2} at 1: no member x
        "push.i.e 2\nconv.i.v\npush.s \"y\"\nconv.s.v\ncall.i @@NewObject@@ 2\npush.i.e 1\npop.v.v local.b[]\n"
        "push.l.v local.b",
        // a struct of four fields at 1 (its map past the first capacity), x the last
        "push.i.e 4\nconv.i.v\npush.s \"x\"\nconv.s.v\npush.i.e 3\nconv.i.v\npush.s \"r\"\nconv.s.v\n"
        "push.i.e 2\nconv.i.v\npush.s \"q\"\nconv.s.v\npush.i.e 1\nconv.i.v\npush.s \"p\"\nconv.s.v\n"
        "call.i @@NewObject@@ 8\npush.i.e 1\npop.v.v local.b[]\npush.l.v local.b",
    };
    for (const std::string& index : indices)
        for (const std::string& array : arrays) {
            ExpectAgree(ArraySetUp(index, array) + "push.l.v local.i\n@conv.v.i\npush.v local.a[]\nret.v");
            ExpectAgree(ArraySetUp(index, array) +
                        "push.l.v local.i\n@conv.v.i\npush.v local.a[]\npush.v value.x\nret.v");
        }
    // No index local at all: the read of an unset local.
    ExpectAgree(ArraySetUp("push.i.e 1\nconv.i.v") + "push.l.v local.k\n@conv.v.i\npush.v local.a[]\nret.v");
    ExpectAgree(ArraySetUp("push.i.e 1\nconv.i.v") +
                "push.l.v local.k\n@conv.v.i\npush.v local.a[]\npush.v value.x\nret.v");
}

// a[i].fx read over structs of other layouts one after another (fx at other entries of maps compact and grown, after
// other names), twice over, summed; and the read of an array held by two locals, then a store into one of them: the
// sequence of one step agrees with the instructions apart.
TEST_P(VMSequences, MemberReadsOfElementsAgreeWithTheInstructionsApart) {
    // Each struct made empty, its fields stored in the order listed (the member stores name them as the reads do).
    const std::vector<std::vector<std::pair<const char*, const char*>>> structs = {
        {{"fx", "push.i.e 1\nconv.i.v"}},
        {{"y", "push.i.e 2\nconv.i.v"}, {"fx", "push.i.e 3\nconv.i.v"}},
        {{"p", "push.i.e 1\nconv.i.v"},
         {"q", "push.i.e 2\nconv.i.v"},
         {"r", "push.i.e 3\nconv.i.v"},
         {"fx", "push.i.e 4\nconv.i.v"}},
        {{"fx", "push.i.e 5\nconv.i.v"}, {"y", "push.i.e 6\nconv.i.v"}},
        {{"fx", "push.d 0.5\nconv.d.v"}},
    };
    std::string set;
    for (size_t k = 0; k < structs.size(); ++k) {
        set += "call.i @@NewObject@@ 0\npop.v.v local.o\n";
        for (const auto& [name, value] : structs[k])
            set += std::string(value) + "\npush.l.v local.o\npop.v.v value." + name + "\n";
        set += "push.l.v local.o\npush.i.e " + std::to_string(k) + "\npop.v.v local.a[]\n";
    }
    const std::string loop = set +
                             "push.i.e 0\nconv.i.v\npop.v.v local.s\npush.i.e 0\nconv.i.v\npop.v.v local.n\n"
                             "pass:\npush.i.e 0\nconv.i.v\npop.v.v local.i\n"
                             "body:\npush.l.v local.s\npush.l.v local.i\n@conv.v.i\npush.v local.a[]\npush.v value.fx\n"
                             "add.v.v\npop.v.v local.s\n"
                             "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                             "push.l.v local.i\npush.i.e 5\nset.i.v lt\nbt body\n"
                             "push.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\n"
                             "push.l.v local.n\npush.i.e 2\nset.i.v lt\nbt pass\n"
                             "push.l.v local.s\nret.v";
    ExpectAgree(loop);
    const std::string together = std::string(loop).replace(loop.rfind('@'), 1, "");
    ASSERT_EQ(RunTextError(together), "");
    EXPECT_EQ(Num(together), 2 * (1 + 3 + 4 + 5 + 0.5));
    // The sequence's first instruction: ten after the structs' set-up (the labels are none).
    EXPECT_EQ(FormOfInstruction(together, static_cast<int>(std::count(set.begin(), set.end(), '\n')) + 10),
              VM_FORM_PUSH_MEMBER_AT_LOCAL);
    // The array shared with local b, read through a, then a's element 0 stored over: the store is made in place, b
    // sees it, as with the instructions apart.
    const std::string shared = set + "push.l.v local.a\npop.v.v local.b\npush.i.e 3\nconv.i.v\npop.v.v local.i\n"
                                     "push.l.v local.i\n@conv.v.i\npush.v local.a[]\npush.v value.fx\npop.v.v local.s\n"
                                     "push.i.e 9\nconv.i.v\npush.i.e 0\npop.v.v local.a[]\n"
                                     "push.i.e 0\npush.v local.b[]\npush.l.v local.s\nadd.v.v\n"
                                     "push.i.e 0\npush.v local.a[]\nadd.v.v\nret.v";
    ExpectAgree(shared);
    const std::string sharedTogether = std::string(shared).replace(shared.rfind('@'), 1, "");
    ASSERT_EQ(RunTextError(sharedTogether), "");
    EXPECT_EQ(Num(sharedTogether), 9 + 5 + 9);
}

TEST_P(VMSequences, ElementStoresAgreeWithTheInstructionsApart) {
    const std::string indices[] = {
        "push.i.e 1\nconv.i.v", "push.d 0.9\nconv.d.v", "push.i.e -1\nconv.i.v",  "push.i.e 3\nconv.i.v",
        "push.i.e 6\nconv.i.v", "push.d 3e9\nconv.d.v", "push.s \"2\"\nconv.s.v",
    };
    const std::string values[] = {"push.d 2.5\nconv.d.v", "push.s \"v\"\nconv.s.v"};
    // What the code gives back: the element stored, the elements around the end (an error past it), and the untouched
    // copy of a shared array.
    const std::string reads[] = {
        "push.l.v local.i\nconv.v.i\npush.v local.a[]\nret.v",
        "push.i.e 3\npush.v local.a[]\nret.v",
        "push.i.e 6\npush.v local.a[]\nret.v",
        "push.i.e 1\npush.v local.b[]\nret.v",
    };
    for (const std::string& index : indices)
        for (const std::string& value : values)
            for (bool shared : {false, true})
                for (const std::string& read : reads) {
                    const std::string share = shared ? "push.l.v local.a\npop.v.v local.b\n"
                                                     : "push.l.v local.a\npop.v.v local.b\n"
                                                       "push.i.e 9\nconv.i.v\npush.i.e 1\n"
                                                       "pop.v.v local.b[]\n";
                    ExpectAgree(ArraySetUp(index) + share + value +
                                "\npush.l.v local.i\n@conv.v.i\npop.v.v local.a[]\n" + read);
                }
}

TEST_P(VMSequences, AppendsOneByOneGrowTheArray) {
    // 200 numbers appended through the stored sequence (past every growth of the storage, with a second reference to
    // the array taken half way), then summed through the read sequence.
    const std::string loop =
        "push.i.e 0\nconv.i.v\npop.v.v local.i\nb ftest\n"
        "fill:\npush.l.v local.i\npush.l.v local.i\nconv.v.i\npop.v.v local.a[]\n"
        "push.l.v local.i\npush.i.e 100\nset.i.v eq\nbf skip\npush.l.v local.a\npop.v.v local.b\nskip:\n"
        "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
        "ftest:\npush.l.v local.i\npush.i 200\nset.i.v lt\nbt fill\n"
        "push.i.e 0\nconv.i.v\npop.v.v local.s\npush.i.e 0\nconv.i.v\npop.v.v local.i\nb stest\n"
        "sum:\npush.l.v local.s\npush.l.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n"
        "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
        "stest:\npush.l.v local.i\npush.i 200\nset.i.v lt\nbt sum\n";
    EXPECT_EQ(Num(loop + "push.l.v local.s\nret.v"), 199 * 200 / 2);
    EXPECT_EQ(Num(loop + "push.i 199\npush.v local.a[]\nret.v"), 199);
    EXPECT_HAS(RunTextError(loop + "push.i 200\npush.v local.a[]\nret.v"), "out of range");
}

TEST_P(VMSequences, ArithmeticIntoLocalsAgreesWithTheInstructionsApart) {
    const std::string values[] = {
        "push.d 6.5\nconv.d.v", "push.i.e -4\nconv.i.v", "push.s \"ab\"\nconv.s.v",
        "push.d 1e308\nconv.d.v\npush.d 10\nconv.d.v\nmul.v.v", // infinity
    };
    for (const char* op : {"add", "sub", "mul"}) {
        for (const std::string& x : values) {
            // x op K pushed (x itself left as it was): j = x op K, the result x * 1000 + j.
            for (int k : {3, -7, 0}) {
                ExpectAgree(x + "\npop.v.v local.x\npush.l.v local.x\n@push.i.e " + std::to_string(k) + "\n" + op +
                            ".i.v\npop.v.v local.j\npush.l.v local.x\npush.i.e 1000\nmul.i.v\npush.l.v "
                            "local.j\nadd.v.v\nret.v");
            }
            // x op y stored into z, which held a number, a string or nothing before.
            for (const std::string& y : values)
                for (const char* z :
                     {"push.i.e 1\nconv.i.v\npop.v.v local.z\n", "push.s \"z\"\nconv.s.v\npop.v.v local.z\n", ""})
                    ExpectAgree(std::string(z) + x + "\n" + y + "\n" + op +
                                ".v.v\n@pop.v.v local.z\npush.l.v local.z\nret.v");
        }
    }
}

// Each fused form left out of the preparation (QV_UNFUSE, VMBuffer_SetUnfused) is never chosen, and the code gives
// the same: with every form, with that one left out, and with all of them left out. The table holds, per form, code in
// which it is prepared at the start of the given instruction (a loop over the values the other tests take, numbers
// whole and fractional, a string, an unset local, so that both the form's own path and its way back to the
// instructions one by one run).
class VMUnfused : public VMSequences {
protected:
    void SetUp() override {
        VMSequences::SetUp();
        saved = VMBuffer_Unfused();
    }
    void TearDown() override {
        VMBuffer_SetUnfused(saved);
        for (RValue& v : argumentValues) RValue_Free(&v);
        if (argumentsNamed) VM_World.argument0Id = savedArgument0;
        VMSequences::TearDown();
    }
    uint32_t saved = 0;
    // The world names argument0 id 40 (self.#40, argid.#40) and argument1 id 41 until the test ends.
    void NameArguments() {
        if (!argumentsNamed) savedArgument0 = VM_World.argument0Id;
        argumentsNamed = true;
        VM_World.argument0Id = 40;
    }
    bool argumentsNamed = false;
    int savedArgument0 = 0;
    // The values the argument tests give as an argument: reals, a 64-bit integer, undefined and a string.
    const std::vector<RValue>& ArgumentValues() {
        if (argumentValues.empty()) {
            argumentValues = {RValue_MakeReal(2.5), RValue_MakeReal(-7), RValue_MakeInt64(9000000000LL),
                              RValue_MakeUndefined(), RValue_MakeUndefined()};
            RValue_SetString(&argumentValues.back(), "ab");
        }
        return argumentValues;
    }
    std::vector<RValue> argumentValues;
    // What a run gives, as text: its error, or the result's kind and value.
    std::string Outcome(const std::string& text) {
        const std::string error = RunTextError(text);
        if (!error.empty()) return "error: " + error;
        RValue r = RunText(text);
        char buf[64] = "";
        if (RValue_Kind(&r) == VALUE_REAL) std::snprintf(buf, sizeof buf, " %.17g", r.val);
        std::string s = std::to_string(RValue_Kind(&r)) + buf;
        if (RValue_Kind(&r) == VALUE_STRING) s += std::string(" ") + RValue_StringText(&r);
        RValue_Free(&r);
        return s;
    }
    // What a run of `text` (a code object declaring `declared` arguments) gives, as text, called with the first
    // `argc` of `a0` and `a1` and with `self`: its error, or the result's kind, and a real's number and flags word or
    // a string's text.
    std::string OutcomeWith(const std::string& text, int declared, const RValue& a0, const RValue& a1, int argc,
                            QBObjectBase* self) {
        RValue args[2];
        RValue_CopyInto(&args[0], &a0);
        RValue_CopyInto(&args[1], &a1);
        std::string out;
        try {
            RValue r = Run(Code(text, declared), self, nullptr, argc, args);
            out = RValue_KindName(&r);
            if (RValue_Kind(&r) == VALUE_REAL) out += " " + std::to_string(r.val) + " flags " + std::to_string(r.flags);
            if (RValue_Kind(&r) == VALUE_STRING) out += std::string(" ") + RValue_StringText(&r);
            RValue_Free(&r);
        } catch (const QBQVLException& e) {
            out = std::string("error ") + e.Text();
        }
        for (RValue& v : args) RValue_Free(&v);
        return out;
    }
    // Expects `text` (a code object declaring one argument) to give the same with every fused form, with `fusion` left
    // out and with all of them left out, over each of `values` as its argument (given, and not given), with `self` and
    // with none; and its `n`th instruction's path to be `path` with every form and another with `fusion` left out.
    void ExpectSameWithout(const std::string& text, uint32_t fusion, const std::vector<RValue>& values,
                           QBObjectBase* self, int n, void* path) {
        const RValue none = RValue_MakeUndefined();
        VMBuffer_SetUnfused(0);
        EXPECT_EQ(At(text, n).jump, path) << text;
        for (const RValue& v : values)
            for (int argc : {1, 0})
                for (QBObjectBase* s : {self, static_cast<QBObjectBase*>(nullptr)}) {
                    VMBuffer_SetUnfused(0);
                    const std::string fused = OutcomeWith(text, 1, v, none, argc, s);
                    VMBuffer_SetUnfused(fusion);
                    EXPECT_EQ(OutcomeWith(text, 1, v, none, argc, s), fused) << text;
                    VMBuffer_SetUnfused(VM_FUSE_ALL);
                    EXPECT_EQ(OutcomeWith(text, 1, v, none, argc, s), fused) << text;
                }
        VMBuffer_SetUnfused(fusion);
        EXPECT_NE(At(text, n).jump, path) << text;
    }
    // The form and the proven loop's path prepared at the start of the `n`th instruction of `text`, and its word.
    struct Prepared {
        uint8_t form;
        void* jump;
        uint32_t word;
    };
    Prepared At(const std::string& text, int n) {
        CCode* code = Code(text);
        RunError(code); // prepared by the run, whatever it gives
        const VMBuffer* b = code->m_pVM;
        const uint32_t length = static_cast<uint32_t>(b->m_size);
        uint32_t at = 0, w = 0;
        for (int i = 0; i <= n; ++i) {
            std::memcpy(&w, b->m_pBuffer + at, sizeof w);
            if (i < n) at += VM_WordLength(w);
        }
        return {VMBuffer_Forms(b->m_pFused, length)[at], VMBuffer_Jumps(b->m_pFused, length)[at / 2], w};
    }
};

TEST_P(VMUnfused, EveryFusedFormLeftOutGivesTheSameResult) {
    const std::string values[] = {"push.d 2.5\nconv.d.v", "push.i.e -4\nconv.i.v", "push.s \"ab\"\nconv.s.v", ""};
    const std::string arr = ArraySetUp("push.i.e 1\nconv.i.v");
    const int first = 15; // the instructions of the array's set-up
    const std::string yes = "push.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v";
    void* const* const labels = VM_FastLoopLabels();
    struct Case {
        uint32_t fusion;
        std::string text; // after local.x is set to one of the values (or left unset)
        int at;           // the sequence's first instruction, counted from the text's
        int form;         // the form there, or -1 for the paths of the jumps (below)
        int jump = -1;    // for those, the path when it is none of the three below, and the one in its place
        int offJump = -1;
    };
    const Case cases[] = {
        {VM_FUSE_LOCAL_ADD, "push.l.v local.x\npush.i.e 3\nadd.i.v\npop.v.v local.x\npush.l.v local.x\nret.v", 0,
         VM_FORM_LOCAL_ADD},
        {VM_FUSE_LOCAL_ADD_K, "push.l.v local.x\npush.i 70000\nadd.i.v\npop.v.v local.x\npush.l.v local.x\nret.v", 0,
         VM_FORM_LOCAL_ADD_K},
        {VM_FUSE_LOCAL_ADD_K, "push.l.v local.x\npush.d 0.25\nadd.d.v\npop.v.v local.x\npush.l.v local.x\nret.v", 0,
         VM_FORM_LOCAL_ADD_KD},
        {VM_FUSE_PUSH_LOCAL_MUL, "push.l.v local.x\npush.i.e 3\nmul.i.v\nret.v", 0, VM_FORM_PUSH_LOCAL_MUL},
        {VM_FUSE_PUSH_LOCAL_ADD, "push.l.v local.x\npush.i.e -3\nadd.i.v\nret.v", 0, VM_FORM_PUSH_LOCAL_ADD},
        {VM_FUSE_ADD_VV_POP_LOCAL,
         "push.l.v local.x\npush.d 3\nconv.d.v\nadd.v.v\npop.v.v local.j\npush.l.v local.j\nret.v", 3,
         VM_FORM_ADD_VV_POP_LOCAL},
        {VM_FUSE_PUSH_ADD_POP_LOCAL,
         "push.d 0.5\nconv.d.v\npush.l.v local.x\nadd.v.v\npop.v.v local.x\npush.l.v local.x\nret.v", 2,
         VM_FORM_PUSH_ADD_POP_LOCAL},
        {VM_FUSE_PUSH_ADD_POP_LOCAL,
         "push.s \"c\"\nconv.s.v\npush.l.v local.x\nadd.v.v\npop.v.v local.x\npush.l.v local.x\nret.v", 2,
         VM_FORM_PUSH_ADD_POP_LOCAL},
        {VM_FUSE_PUSH_ELEMENT_AT_LOCAL, arr + "push.l.v local.i\nconv.v.i\npush.v local.a[]\nret.v", first,
         VM_FORM_PUSH_ELEMENT_AT_LOCAL},
        {VM_FUSE_PUSH_MEMBER_AT_LOCAL,
         "call.i @@NewObject@@ 0\npop.v.v local.o\npush.l.v local.x\npush.l.v local.o\npop.v.v value.v\n"
         "push.l.v local.o\npush.i.e 1\npop.v.v local.a[]\npush.i.e 1\nconv.i.v\npop.v.v local.i\n"
         "push.l.v local.i\nconv.v.i\npush.v local.a[]\npush.v value.v\nret.v",
         11, VM_FORM_PUSH_MEMBER_AT_LOCAL},
        {VM_FUSE_POP_ELEMENT_AT_LOCAL,
         arr + "push.l.v local.x\npush.l.v local.i\nconv.v.i\npop.v.v local.a[]\npush.i.e 1\npush.v local.a[]\nret.v",
         first + 1, VM_FORM_POP_ELEMENT_AT_LOCAL},
        {VM_FUSE_LOCALS_ADD, "push.l.v local.x\npush.l.v local.x\nadd.v.v\nret.v", 0, -1},
        {VM_FUSE_COMPARE_JUMP, "push.l.v local.x\npush.i.e 1\nset.i.v lt\nbt yes\n" + yes, 2, -1},
        {VM_FUSE_LOCAL_COMPARE_JUMP, "push.l.v local.x\npush.i.e 1\nset.i.v lt\nbt yes\n" + yes, 0, -1},
        {VM_FUSE_LOCAL_COMPARE_JUMP, "push.l.v local.x\npush.i 70000\nset.i.v ge\nbf yes\n" + yes, 0, -1},
        {VM_FUSE_LOCAL_COMPARE_JUMP, "push.l.v local.x\npush.d 2.5\nset.d.v eq\nbt yes\n" + yes, 0, -1},
        {VM_FUSE_LOCAL_COMPARE_JUMP, "push.l.v local.x\npush.d -4\nset.d.v le\nbf yes\n" + yes, 0, -1},
        {VM_FUSE_CONST_LOCAL_STORE, "push.i.e 3\npush.l.v local.x\nadd.v.i\npop.v.v local.x\npush.l.v local.x\nret.v",
         0, -1, static_cast<int>(VM_ConstLocalJump(0, true)), VM_BYTE_PUSHI},
        {VM_FUSE_CONST_LOCAL_STORE, "push.d 0.25\npush.l.v local.x\nsub.v.d\npop.v.v local.x\npush.l.v local.x\nret.v",
         0, -1, static_cast<int>(VM_ConstLocalJump(1, true)), static_cast<int>(VM_PushConstantJump(true))},
        {VM_FUSE_CONST_LOCAL_ARITH, "push.i 70000\npush.l.v local.x\nmul.v.i\nret.v", 0, -1,
         static_cast<int>(VM_ConstLocalJump(2, false)), static_cast<int>(VM_PushConstantJump(false))},
        {VM_FUSE_CONST_LOCAL_ARITH, "push.d 3\npush.l.v local.x\nsub.v.d\nret.v", 0, -1,
         static_cast<int>(VM_ConstLocalJump(1, false)), static_cast<int>(VM_PushConstantJump(true))},
        {VM_FUSE_CONST_LOCAL_ARITH, "push.i.e -3\npush.l.v local.x\nadd.v.i\npop.v.v local.y\npush.l.v local.y\nret.v",
         0, -1, static_cast<int>(VM_ConstLocalJump(0, false)), VM_BYTE_PUSHI},
        {VM_FUSE_LOCAL_CONST_ARITH, "push.l.v local.x\npush.d 3\nmul.d.v\nret.v", 0, -1,
         static_cast<int>(VM_LocalConstJump(2)), VM_BYTE_PUSHLOC},
        {VM_FUSE_LOCAL_CONST_ARITH, "push.l.v local.x\npush.i.e 3\nsub.i.v\nret.v", 0, -1,
         static_cast<int>(VM_LocalConstJump(1)), VM_BYTE_PUSHLOC},
        {VM_FUSE_LOCAL_CONST_ARITH, "push.l.v local.x\npush.i 70000\nadd.i.v\npop.v.v local.y\npush.l.v local.y\nret.v",
         0, -1, static_cast<int>(VM_LocalConstJump(0)), VM_BYTE_PUSHLOC},
        {VM_FUSE_LOCAL_CONST_ARITH, "push.l.v local.x\npush.i.e 3\nshl.i.v\nret.v", 0, -1,
         static_cast<int>(VM_LocalConstJump(6)), VM_BYTE_PUSHLOC},
        {VM_FUSE_LOCAL_CONST_ARITH, "push.l.v local.x\npush.i 70000\nxor.i.v\npop.v.v local.y\npush.l.v local.y\nret.v",
         0, -1, static_cast<int>(VM_LocalConstJump(5)), VM_BYTE_PUSHLOC},
        {VM_FUSE_CONST_VALUE, "push.i.e -3\nconv.i.v\npush.l.v local.x\nadd.v.v\nret.v", 0, -1,
         static_cast<int>(VM_ConstValueJump(4)), VM_BYTE_PUSHI},
        {VM_FUSE_CONST_VALUE, "push.i 70000\nconv.i.v\npop.v.v local.y\npush.l.v local.y\nret.v", 0, -1,
         static_cast<int>(VM_ConstValueJump(8)), static_cast<int>(VM_PushConstantJump(false))},
        {VM_FUSE_READS_COMPARE_JUMP, "push.l.v local.x\npush.l.v local.x\nset.v.v le\nbt yes\n" + yes, 0, -1,
         static_cast<int>(VM_ReadsCompareJump(VM_READ_LOCAL, VM_READ_LOCAL)), VM_BYTE_PUSHLOC},
        {VM_FUSE_READS_COMPARE_JUMP, "push.i.e 1\npush.l.v local.x\nset.v.i lt\nbt yes\n" + yes, 0, -1,
         static_cast<int>(VM_ReadsCompareJump(VM_READ_CONSTANT, VM_READ_LOCAL)), VM_BYTE_PUSHI},
        {VM_FUSE_READS_COMPARE_JUMP, "push.d 2.5\npush.l.v local.x\nset.v.d eq\nbf yes\n" + yes, 0, -1,
         static_cast<int>(VM_ReadsCompareJump(VM_READ_CONSTANT, VM_READ_LOCAL)),
         static_cast<int>(VM_PushConstantJump(true))},
        {VM_FUSE_READS_COMPARE_JUMP, "push.i 70000\npush.l.v local.x\nset.v.i gt\nbt yes\n" + yes, 0, -1,
         static_cast<int>(VM_ReadsCompareJump(VM_READ_CONSTANT, VM_READ_LOCAL)),
         static_cast<int>(VM_PushConstantJump(false))},
        {VM_FUSE_SET_BRANCH, "push.l.v local.x\npush.i.e 1\nset.i.v ge\nbf yes\n" + yes, 2, VM_FORM_SET},
        {VM_FUSE_SET_BRANCH, "push.i.e 2\npush.i.e 1\nset.i.i lt\nbt yes\n" + yes, 2, VM_FORM_SET},
    };
    for (const Case& c : cases) {
        for (const std::string& value : values) {
            const std::string text = (value.empty() ? "" : value + "\npop.v.v local.x\n") + c.text;
            const int at = (value.empty() ? 0 : std::count(value.begin(), value.end(), '\n') + 2) + c.at;
            VMBuffer_SetUnfused(0);
            const std::string fused = Outcome(text);
            const Prepared on = At(text, at);
            VMBuffer_SetUnfused(c.fusion);
            const Prepared off = At(text, at);
            EXPECT_EQ(Outcome(text), fused) << text;
            VMBuffer_SetUnfused(VM_FUSE_ALL);
            EXPECT_EQ(Outcome(text), fused) << text;
            if (c.fusion == VM_FUSE_SET_BRANCH) {
                // The pair form with the branch, else the opcode's path, which pushes the result.
                EXPECT_TRUE(on.form >= VM_FORM_SET && on.form < VM_FORM_SET + 25) << text;
                EXPECT_EQ(off.form, static_cast<uint8_t>(on.word >> 24)) << text;
            } else if (c.form >= 0) {
                EXPECT_EQ(on.form, c.form) << text;
                EXPECT_EQ(VM_FusionOfForm(on.form), c.fusion) << text;
                EXPECT_NE(off.form, c.form) << text;
            } else if (c.jump >= 0) {
                EXPECT_EQ(on.jump, labels[c.jump]) << text;
                EXPECT_EQ(off.jump, labels[c.offJump]) << text;
            } else {
                // The jump's own path, else the one of the instruction's form.
                void* const path =
                    c.fusion == VM_FUSE_COMPARE_JUMP
                        ? labels[VM_CompareJump(VM_CompareJumpPair(VM_WordType2(on.word), VM_WordType1(on.word)))]
                    : c.fusion == VM_FUSE_LOCAL_COMPARE_JUMP ? labels[VM_LocalCompareJump()]
                                                             : labels[VM_LocalsArithJump()];
                EXPECT_EQ(on.jump, path) << text;
                EXPECT_EQ(off.jump, labels[on.form]) << text;
            }
        }
    }
}

// Two reads compared and the branch after them (a local, an argument through self, one by its id, a constant, in
// either place) run as one step in the jumps of the loop running proven code, and give what the instructions give one
// by one: for every pair of read kinds and comparison kind, arguments that are numbers (equal, apart, within the
// tolerance), NaN, a string and undefined, an argument past those given, and with no self; prepared as one step only
// where each read has its own path.
TEST_P(VMUnfused, TwoReadsComparedAgreeWithTheInstructionsApart) {
    void* const* const labels = VM_FastLoopLabels();
    NameArguments();
    struct Read {
        const char* text;
        unsigned kind;
        const char* type;
    };
    const Read reads[] = {
        {"push.l.v local.x", VM_READ_LOCAL, "v"}, {"push.v self.#41", VM_READ_SELF_ARGUMENT, "v"},
        {"push.v argid.#40", VM_READ_ARGID, "v"}, {"push.v argid.#41", VM_READ_ARGID, "v"},
        {"push.i.e 2", VM_READ_CONSTANT, "i"},    {"push.d 1.5", VM_READ_CONSTANT, "d"},
    };
    struct Args {
        RValue a0, a1;
        int argc;
    };
    const double nan = std::nan("");
    std::vector<Args> argSets = {
        {RValue_MakeReal(1.5), RValue_MakeReal(2), 2},      {RValue_MakeReal(2), RValue_MakeReal(2), 2},
        {RValue_MakeReal(2), RValue_MakeReal(2 + 1e-9), 2}, {RValue_MakeReal(2.5), RValue_MakeReal(-1), 2},
        {RValue_MakeReal(nan), RValue_MakeReal(0), 2},      {RValue_MakeReal(2), RValue_MakeUndefined(), 2},
        {RValue_MakeReal(1.5), RValue_MakeReal(2), 1},      {RValue_MakeUndefined(), RValue_MakeReal(1.5), 2},
        {RValue_MakeUndefined(), RValue_MakeReal(1.5), 2},
    };
    RValue_SetString(&argSets.back().a0, "ab");
    FakeInstance* const me = world.Add(1);
    const std::string tail = " yes\npush.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v";
    for (const Read& first : reads)
        for (const Read& second : reads) {
            if (first.kind == VM_READ_CONSTANT && second.kind == VM_READ_CONSTANT) continue;
            for (const char* cmp : {"lt", "le", "eq", "ne", "ge", "gt"})
                for (const char* branch : {"bt", "bf"}) {
                    const std::string text = std::string("push.v argid.#40\npop.v.v local.x\n") + first.text + "\n" +
                                             second.text + "\nset." + second.type + "." + first.type + " " + cmp +
                                             "\n" + branch + tail;
                    VMBuffer_SetUnfused(0);
                    const Prepared on = At(text, 2);
                    const bool own = !(first.kind == VM_READ_LOCAL && second.kind == VM_READ_CONSTANT);
                    if (own) {
                        EXPECT_EQ(on.jump, labels[VM_ReadsCompareJump(first.kind, second.kind)]) << text;
                    }
                    for (const Args& a : argSets)
                        for (QBObjectBase* self : {me->Obj(), static_cast<QBObjectBase*>(nullptr)}) {
                            VMBuffer_SetUnfused(0);
                            const std::string fused = OutcomeWith(text, 2, a.a0, a.a1, a.argc, self);
                            VMBuffer_SetUnfused(VM_FUSE_READS_COMPARE_JUMP);
                            EXPECT_EQ(OutcomeWith(text, 2, a.a0, a.a1, a.argc, self), fused)
                                << text << " argc " << a.argc;
                            VMBuffer_SetUnfused(VM_FUSE_ALL);
                            EXPECT_EQ(OutcomeWith(text, 2, a.a0, a.a1, a.argc, self), fused)
                                << text << " argc " << a.argc;
                        }
                    if (own) {
                        VMBuffer_SetUnfused(VM_FUSE_READS_COMPARE_JUMP);
                        EXPECT_NE(At(text, 2).jump, on.jump) << text;
                    }
                }
        }
    for (Args& a : argSets) {
        RValue_Free(&a.a0);
        RValue_Free(&a.a1);
    }
}

// An argument (through self or by its id) and a number constant added, taken or multiplied, in either order, run as one
// step in the jumps of the loop running proven code, and leave what the instructions leave one by one (the value and
// its flags word): over a real, a 64-bit integer, a string, undefined, an argument past those given, and with no self.
TEST_P(VMUnfused, AnArgumentAndAConstantInArithmeticAgreeWithTheInstructionsApart) {
    void* const* const labels = VM_FastLoopLabels();
    NameArguments();
    FakeInstance* const me = world.Add(1);
    const std::vector<RValue>& values = ArgumentValues();
    const char* const ops[] = {"add", "sub", "mul"};
    for (bool byId : {false, true})
        for (bool constantFirst : {false, true})
            for (const char* constant : {"push.i.e 3@i", "push.i 70000@i", "push.d 0.25@d"})
                for (unsigned k = 0; k < 3; ++k) {
                    const std::string c(constant);
                    const std::string push = c.substr(0, c.find('@')), type = c.substr(c.find('@') + 1);
                    const std::string read = byId ? "push.v argid.#40" : "push.v self.#40";
                    const std::string text = (constantFirst ? push + "\n" + read : read + "\n" + push) + "\n" + ops[k] +
                                             (constantFirst ? ".v." + type : "." + type + ".v") + "\nret.v";
                    ExpectSameWithout(text, VM_FUSE_ARGUMENT_CONST_ARITH, values, me->Obj(), 0,
                                      labels[VM_ArgumentConstJump(byId, constantFirst, k)]);
                }
}

// A local or an argument (through self, by its id, by its position) read and added to, taken from or multiplied with
// the value on top runs as one step in the jumps of the loop running proven code, and leaves what the two instructions
// leave one by one (the value and its flags word): over a real, a 64-bit integer, a string, undefined, an argument past
// those given and no self, with a number and a string on top.
TEST_P(VMUnfused, AReadInArithmeticWithTheValueOnTopAgreesWithTheInstructionsApart) {
    void* const* const labels = VM_FastLoopLabels();
    NameArguments();
    FakeInstance* const me = world.Add(1);
    const std::vector<RValue>& values = ArgumentValues();
    struct Read {
        const char* text;
        unsigned kind;
    };
    const Read reads[] = {{"push.l.v local.x", VM_ARITH_READ_LOCAL},
                          {"push.v self.#40", VM_ARITH_READ_SELF_ARGUMENT},
                          {"push.v argid.#40", VM_ARITH_READ_ARGID},
                          {"push.v argpos.#0", VM_ARITH_READ_ARGPOS}};
    const char* const ops[] = {"add", "sub", "mul"};
    for (const Read& read : reads)
        for (const char* top : {"push.d 1.5\nconv.d.v", "push.s \"c\"\nconv.s.v"})
            for (unsigned k = 0; k < 3; ++k) {
                const std::string text = std::string("push.v argid.#40\npop.v.v local.x\n") + top + "\n" + read.text +
                                         "\n" + ops[k] + ".v.v\nret.v";
                ExpectSameWithout(text, VM_FUSE_READ_ARITH, values, me->Obj(), 4,
                                  labels[VM_ReadArithJump(read.kind, k)]);
            }
}

// An integer constant pushed as a value (push.i.e or push.i, then conv.i.v) has a path of its own in the jumps of the
// loop running proven code, which leaves the value the two instructions leave one by one, its 16 bytes (the flags word
// the integer's) whole: at the edges of both pushes' ranges, stored into a local and read back, given to a script as
// its argument, and with the conversion reached by a branch of its own (its path the conversion's, of what lies
// there).
TEST_P(VMUnfused, AnIntegerConstantPushedAsAValueLeavesWhatTheTwoLeave) {
    void* const* const labels = VM_FastLoopLabels();
    Script(1, "push.v argpos.#0\nret.v", 1);
    struct Case {
        std::string text;
        uint32_t len; // the push's length, 0 where the sequence has no path of its own
        double want;
    };
    const Case cases[] = {
        {"push.i.e -32768\nconv.i.v\nret.v", 4, -32768},
        {"push.i.e 32767\nconv.i.v\nret.v", 4, 32767},
        {"push.i -2147483648\nconv.i.v\nret.v", 8, -2147483648.0},
        {"push.i 2147483647\nconv.i.v\nret.v", 8, 2147483647},
        {"push.i.e 5\nconv.i.v\npop.v.v local.x\npush.l.v local.x\nret.v", 4, 5},
        {"push.i 70000\nconv.i.v\ncall.i #100001 1\nret.v", 8, 70000},
        {"push.i.e 5\nb into\npush.i.e 6\ninto:\nconv.i.v\nret.v", 0, 5},
    };
    for (const Case& c : cases) {
        const auto run = [&] {
            RValue r = RunText(c.text);
            EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << c.text;
            EXPECT_EQ(r.val, c.want) << c.text;
            uint8_t bytes[16];
            std::memcpy(bytes, &r, 16);
            RValue_Free(&r);
            return std::string(reinterpret_cast<const char*>(bytes), 16);
        };
        VMBuffer_SetUnfused(0);
        const std::string fused = run();
        const Prepared on = At(c.text, c.len ? 0 : 2);
        if (c.len) {
            EXPECT_EQ(on.jump, labels[VM_ConstValueJump(c.len)]) << c.text;
        } else {
            EXPECT_EQ(on.jump, labels[VM_ConstValueJump(4)]) << c.text; // the push before the branch's target
        }
        VMBuffer_SetUnfused(VM_FUSE_CONST_VALUE);
        EXPECT_EQ(run(), fused) << c.text;
        EXPECT_EQ(At(c.text, c.len ? 0 : 2).jump,
                  labels[c.len == 8 ? VM_PushConstantJump(false) : unsigned{VM_BYTE_PUSHI}])
            << c.text;
        VMBuffer_SetUnfused(0);
        VM_DebugLoop = !GetParam();
        EXPECT_EQ(run(), fused) << c.text;
        VM_DebugLoop = GetParam();
    }
}

// A store of a variable into a local (pop.v.v) has a path of its own in the jumps of the loop running proven code, a
// store of a typed item (pop.v.i) its form's; each leaves what the value alone gives, as the debug loop does, over a
// number, a string and a local no store has reached, for numbers, a string and a 64-bit integer (the handler's).
TEST_P(VMUnfused, AStoreOfAVariableIntoALocalHasAPathOfItsOwn) {
    void* const* const labels = VM_FastLoopLabels();
    const std::string values[] = {"push.d 6.5\nconv.d.v", "push.i.e -4\nconv.i.v", "push.s \"ab\"\nconv.s.v",
                                  "push.l 5\nconv.l.v"};
    const std::string befores[] = {"push.d 2\nconv.d.v\npop.v.v local.z\n", "push.s \"z\"\nconv.s.v\npop.v.v local.z\n",
                                   ""};
    for (const std::string& before : befores) {
        const int first = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
        for (const std::string& value : values) {
            const std::string text = before + value + "\npop.v.v local.z\npush.l.v local.z\nret.v";
            const Prepared store = At(text, first + 2);
            EXPECT_EQ(store.form, VM_FORM_POP_LOCAL) << text;
            EXPECT_EQ(store.jump, labels[VM_PopLocalVarJump()]) << text;
            const std::string alone = Outcome(value + "\nret.v");
            EXPECT_EQ(Outcome(text), alone) << text;
            VM_DebugLoop = !GetParam();
            EXPECT_EQ(Outcome(text), alone) << text;
            VM_DebugLoop = GetParam();
        }
    }
    const std::string typed = "push.i.e 7\npop.v.i local.z\npush.l.v local.z\nret.v";
    EXPECT_EQ(At(typed, 1).form, VM_FORM_POP_LOCAL);
    EXPECT_EQ(At(typed, 1).jump, labels[VM_FORM_POP_LOCAL]);
    EXPECT_EQ(Outcome(typed), Outcome("push.i.e 7\nconv.i.v\nret.v"));
}

// A string constant pushed and converted to a variable (push.s K; conv.s.v) has a path of its own in the jumps of the
// loop running proven code, at the push, which pushes the variable the two leave; where anything comes between them (a
// branch to the conversion, another instruction) or the path is left out, the push keeps the opcode's path. Each
// gives what the debug loop gives: the text, stored over a number and a string, joined with another, compared, and
// pushed many times over in a loop (each push's reference taken once: the constant's record is what every copy holds).
TEST_P(VMUnfused, AStringConstantPushedAsAVariableHasAPathOfItsOwn) {
    void* const* const labels = VM_FastLoopLabels();
    struct Case {
        std::string text;
        int at;          // the push.s, counted in instructions
        std::string out; // the outcome (Outcome)
        bool own;        // the path of its own
    };
    const std::string str = std::to_string(VALUE_STRING) + " ";
    const Case cases[] = {
        {"push.s \"ab\"\nconv.s.v\nret.v", 0, str + "ab", true},
        {"push.d 2\nconv.d.v\npop.v.v local.z\npush.s \"ab\"\nconv.s.v\npop.v.v local.z\npush.l.v local.z\n"
         "push.s \"cd\"\nconv.s.v\nadd.v.v\nret.v",
         3, str + "abcd", true},
        {"push.s \"z\"\nconv.s.v\npop.v.v local.z\npush.s \"ab\"\nconv.s.v\npop.v.v local.z\npush.l.v local.z\n"
         "push.s \"ab\"\nconv.s.v\nset.v.v eq\nbt yes\npush.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v",
         7, std::to_string(VALUE_REAL) + " 1", true},
        {"push.i.e 0\nconv.i.v\npop.v.v local.n\ntop:\npush.s \"ab\"\nconv.s.v\npop.v.v local.z\n"
         "push.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\npush.l.v local.n\npush.i 300\nset.i.v lt\nbt top\n"
         "push.l.v local.z\nret.v",
         3, str + "ab", true},
        {"push.s \"ab\"\nb on\non:\nconv.s.v\nret.v", 0, str + "ab", false},
        {"push.s \"ab\"\ndup.s 0\nadd.s.s\nconv.s.v\nret.v", 0, str + "abab", false},
    };
    for (const Case& c : cases) {
        for (bool unfused : {false, true}) {
            VMBuffer_SetUnfused(unfused ? VM_FUSE_PUSH_STRING_VAR : 0);
            const Prepared p = At(c.text, c.at);
            EXPECT_EQ(p.word >> 24, VM_BYTE_PUSH) << c.text;
            EXPECT_EQ(p.jump, c.own && !unfused ? labels[VM_PushStringVarJump()] : labels[VM_BYTE_PUSH]) << c.text;
            for (bool debug : {false, true}) {
                VM_DebugLoop = debug;
                EXPECT_EQ(Outcome(c.text), c.out) << c.text << " " << debug;
                EXPECT_EQ(Outcome(c.text), c.out) << c.text << " " << debug; // again, the records kept
            }
            VM_DebugLoop = GetParam();
        }
        VMBuffer_SetUnfused(0);
    }
}

// An unconditional branch within the code has a path of its own in the jumps of the loop running proven code, forward,
// back (a loop) and to the very end (the script falls off it, which leaves undefined); one past the code keeps the
// opcode's, which reports it. Each gives what the debug loop gives.
TEST_P(VMUnfused, AnUnconditionalBranchWithinTheCodeHasAPathOfItsOwn) {
    void* const* const labels = VM_FastLoopLabels();
    struct Case {
        std::string text;
        int at;          // the b, counted in instructions
        std::string out; // the outcome (Outcome), or the error's text
        bool own;        // the path of its own
    };
    const Case cases[] = {
        {"push.i.e 1\nconv.i.v\nb skip\npush.i.e 2\nconv.i.v\nret.v\nskip:\nret.v", 2, "0 1", true},
        {"push.i.e 0\nconv.i.v\npop.v.v local.n\ntop:\npush.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\n"
         "push.l.v local.n\npush.i.e 5\nset.i.v lt\nbf done\nb top\ndone:\npush.l.v local.n\nret.v",
         11, "0 5", true},
        {"push.i.e 3\nconv.i.v\npop.v.v local.z\nb end\npush.l.v local.z\nret.v\nend:", 3,
         std::to_string(VALUE_UNDEFINED), true},
        {"push.i.e 3\nconv.i.v\npop.v.v local.z\nb 4000\npush.l.v local.z\nret.v", 3, "branch target", false},
    };
    for (const Case& c : cases) {
        const Prepared b = At(c.text, c.at);
        EXPECT_EQ(b.word >> 24, VM_BYTE_B) << c.text;
        EXPECT_EQ(b.jump, c.own ? labels[VM_BranchJump()] : labels[VM_BYTE_B]) << c.text;
        for (bool debug : {false, true}) {
            VM_DebugLoop = debug;
            const std::string outcome = Outcome(c.text);
            if (c.own)
                EXPECT_EQ(outcome, c.out) << c.text << " " << debug;
            else
                EXPECT_NE(outcome.find(c.out), std::string::npos) << c.text << " " << debug << ": " << outcome;
        }
        VM_DebugLoop = GetParam();
    }
}

// A conditional branch within the code that no comparison's path takes with it (after a conversion to bool here) has a
// path of its own in the jumps of the loop running proven code, bt and bf, taken and not, forward and back (a loop);
// one past the code keeps the opcode's, which reports it when it is taken. Each gives what the debug loop gives.
TEST_P(VMUnfused, AConditionalBranchWithinTheCodeHasAPathOfItsOwn) {
    void* const* const labels = VM_FastLoopLabels();
    struct Case {
        std::string text;
        int at;          // the branch, counted in instructions
        std::string out; // the outcome (Outcome), or the error's text
        int jump;        // the path there
    };
    const std::string two = "push.i.e 2\nconv.i.v\nret.v\nskip:\npush.i.e 3\nconv.i.v\nret.v";
    const int bt = static_cast<int>(VM_CondBranchJump(true)), bf = static_cast<int>(VM_CondBranchJump(false));
    const Case cases[] = {
        {"push.d 1\nconv.d.v\nconv.v.b\nbt skip\n" + two, 3, "0 3", bt},
        {"push.d 0\nconv.d.v\nconv.v.b\nbt skip\n" + two, 3, "0 2", bt},
        {"push.d 0\nconv.d.v\nconv.v.b\nbf skip\n" + two, 3, "0 3", bf},
        {"push.d 0.75\nconv.d.v\nconv.v.b\nbf skip\n" + two, 3, "0 2", bf},
        // n counts to 5: the loop's test a bool the conversion makes, its branch back a bt
        {"push.i.e 0\nconv.i.v\npop.v.v local.n\ntop:\npush.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\n"
         "push.i.e 5\npush.l.v local.n\nsub.v.i\nconv.v.b\nbt top\npush.l.v local.n\nret.v",
         11, "0 5", bt},
        {"push.d 1\nconv.d.v\nconv.v.b\nbt 4000\n" + two, 3, "branch target", VM_BYTE_BT},
        {"push.d 0\nconv.d.v\nconv.v.b\nbt 4000\n" + two, 3, "0 2", VM_BYTE_BT},
    };
    for (const Case& c : cases) {
        const Prepared b = At(c.text, c.at);
        EXPECT_TRUE((b.word >> 24) == VM_BYTE_BT || (b.word >> 24) == VM_BYTE_BF) << c.text;
        EXPECT_EQ(b.jump, labels[c.jump]) << c.text;
        for (bool debug : {false, true}) {
            VM_DebugLoop = debug;
            const std::string outcome = Outcome(c.text);
            if (c.jump != VM_BYTE_BT)
                EXPECT_EQ(outcome, c.out) << c.text << " " << debug;
            else
                EXPECT_NE(outcome.find(c.out), std::string::npos) << c.text << " " << debug << ": " << outcome;
        }
        VM_DebugLoop = GetParam();
    }
}

// The bitwise operations with the int first (the pair i.v: 15 & x, 1 << x) have paths of their own in the jumps of the
// loop running proven code, as those with the int second; each gives what the debug loop gives, for a real, a
// fraction, a negative number, a 64-bit integer and a string (the operation's error) in the variable.
TEST_P(VMUnfused, BitwiseOperationsWithTheIntFirstHavePathsOfTheirOwn) {
    void* const* const labels = VM_FastLoopLabels();
    const std::string values[] = {"push.d 6\nconv.d.v", "push.d 5.75\nconv.d.v", "push.i.e -4\nconv.i.v",
                                  "push.l 12884901893\nconv.l.v", "push.s \"ab\"\nconv.s.v"};
    const std::pair<const char*, int> ops[] = {{"and", 3}, {"or", 4}, {"xor", 5}, {"shl", 6}, {"shr", 7}};
    for (const std::string& value : values)
        for (const auto& [op, k] : ops) {
            const std::string text = value + "\npop.v.v local.x\npush.i.e 13\npush.l.v local.x\n" + op + ".v.i\nret.v";
            const Prepared at = At(text, 5);
            EXPECT_EQ(VM_BinaryJumpOp(at.word >> 24), k) << text;
            EXPECT_EQ(at.jump, labels[VM_BinaryJump(VM_BinaryJumpSlot(k, 1))]) << text;
            const std::string fast = Outcome(text);
            VM_DebugLoop = true;
            EXPECT_EQ(Outcome(text), fast) << text;
            VM_DebugLoop = GetParam();
        }
}

TEST(VMUnfusedNames, TheListOfNamesGivesTheirBits) {
    struct Case {
        const char* list;
        uint32_t bits;
        const char* unknown; // the first name none of the forms has, or null
    };
    const Case cases[] = {
        {"", 0, nullptr},
        {"local_add", VM_FUSE_LOCAL_ADD, nullptr},
        {" self_add , global_add ", VM_FUSE_SELF_ADD | VM_FUSE_GLOBAL_ADD, nullptr},
        {"local_sub", 0, "local_sub"}, // a fused form no more
        {"all", VM_FUSE_ALL, nullptr},
        {"local_add,,set_branch,", VM_FUSE_LOCAL_ADD | VM_FUSE_SET_BRANCH, nullptr},
        {"local_ad,compare_jump,nothing", VM_FUSE_COMPARE_JUMP, "local_ad"},
        {"LOCAL_ADD", 0, "LOCAL_ADD"},
    };
    for (const Case& c : cases) {
        uint32_t bits = 123;
        const char* unknown = nullptr;
        int unknownLength = 0;
        EXPECT_EQ(VM_ParseFusions(c.list, &bits, &unknown, &unknownLength), c.unknown == nullptr) << c.list;
        EXPECT_EQ(bits, c.bits) << c.list;
        if (c.unknown) EXPECT_EQ(std::string(unknown, static_cast<size_t>(unknownLength)), c.unknown) << c.list;
    }
    // Every form's bit has a name of its own, and each fused form's bit is one of them.
    uint32_t named = 0;
    for (int k = 0; k < VM_FUSION_NAMES; ++k)
        if ((VM_FusionNames[k].bits & (VM_FusionNames[k].bits - 1)) == 0) named |= VM_FusionNames[k].bits;
    EXPECT_EQ(named, static_cast<uint32_t>(VM_FUSE_ALL));
}

// A 2-D array in local.a: row 0 [10, 11, 12], row 1 the number 7, row 2 ["s", 21] (the rows made in other locals,
// which let them go again); local.i and local.j the indices.
std::string GridSetUp(const std::string& i, const std::string& j) {
    std::string t;
    for (int k = 2; k >= 0; --k)
        t += "push.i.e " + std::to_string(10 + k) + "\nconv.i.v\npush.i.e " + std::to_string(k) +
             "\npop.v.v local.r[]\n";
    t += "push.l.v local.r\npush.i.e 0\npop.v.v local.a[]\n"
         "push.i.e 7\nconv.i.v\npush.i.e 1\npop.v.v local.a[]\n"
         "push.i.e 21\nconv.i.v\npush.i.e 1\npop.v.v local.t[]\npush.s \"s\"\nconv.s.v\npush.i.e 0\npop.v.v local.t[]\n"
         "push.l.v local.t\npush.i.e 2\npop.v.v local.a[]\n"
         "push.i.e 0\nconv.i.v\npop.v.v local.r\npush.i.e 0\nconv.i.v\npop.v.v local.t\n";
    return t + i + "\npop.v.v local.i\n" + j + "\npop.v.v local.j\n";
}

// a[i][j] read and stored through the nested array instructions with the indices in locals, as the sequences of one
// step take them (the row and its element, the element alone, the row alone) and one by one; for every kind of index,
// rows that are no array, elements that are strings, a row shared with another local (copied on write), and appends.
TEST_P(VMSequences, NestedArraysAgreeWithTheInstructionsApart) {
    const std::string indices[] = {
        "push.i.e 0\nconv.i.v",
        "push.d 1.9\nconv.d.v",
        "push.i.e 2\nconv.i.v",
        "push.i.e -1\nconv.i.v",
        "push.i.e 3\nconv.i.v",
        "push.d 3e9\nconv.d.v",
        "push.s \"1\"\nconv.s.v",
        "push.d 1e308\nconv.d.v\npush.d 10\nconv.d.v\nmul.v.v\npush.i.e 0\nconv.i.v\nmul.v.v", // NaN
    };
    // '@' breaks the sequence there: before any of it (no sequence), after the row (the element alone), before the
    // element's index (the row alone).
    const std::string reads[] = {
        "@push.l.v local.a\npush.l.v local.i\nconv.v.i\npushaf\npush.l.v local.j\nconv.v.i\npushaf\nret.v",
        "push.l.v local.a\npush.l.v local.i\nconv.v.i\npushaf\npush.l.v local.j\nconv.v.i\npushaf\n@ret.v",
        "push.l.v local.a\npush.l.v local.i\nconv.v.i\npushaf\n@push.l.v local.j\nconv.v.i\npushaf\nret.v",
        "push.l.v local.a\npush.l.v local.i\n@conv.v.i\npushaf\npush.l.v local.j\nconv.v.i\npushaf\nret.v",
        "push.l.v local.a\npush.l.v local.i\nconv.v.i\n@pushaf\npush.l.v local.j\nconv.v.i\npushaf\nret.v",
        // after the array's push: the two levels of the array on top
        "push.l.v local.a\n@push.l.v local.i\nconv.v.i\npushaf\npush.l.v local.j\nconv.v.i\npushaf\nret.v",
        // the indices worked out (i + 0, j + 0): each converted from the number on top, and one by one
        "push.l.v local.a\npush.l.v local.i\npush.i.e 0\nadd.i.v\nconv.v.i\npushaf\npush.l.v local.j\npush.i.e 0\n"
        "add.i.v\nconv.v.i\npushaf\n@ret.v",
        "push.l.v local.a\npush.l.v local.i\npush.i.e 0\nadd.i.v\nconv.v.i\npushaf\npush.l.v local.j\npush.i.e 0\n"
        "add.i.v\n@conv.v.i\npushaf\nret.v",
        // the row's index worked out, the element's in a local: the two levels from the number on top, against the
        // row from it and the element apart, and the last read alone
        "push.l.v local.a\npush.l.v local.i\npush.i.e 0\nadd.i.v\nconv.v.i\npushaf\n@push.l.v local.j\nconv.v.i\n"
        "pushaf\nret.v",
        "push.l.v local.a\npush.l.v local.i\npush.i.e 0\nadd.i.v\nconv.v.i\npushaf\npush.l.v local.j\nconv.v.i\n"
        "@pushaf\nret.v",
    };
    // The store, then what it leaves: the element, the row's element past its first three (an append), and the copy of
    // row 0 that local.b holds.
    const std::string stores[] = {
        "push.d 2.5\nconv.d.v\npush.l.v local.a\npush.l.v local.i\nconv.v.i\npushac\npush.l.v local.j\n@conv.v.i\n"
        "popaf\n",
        "push.d 2.5\nconv.d.v\npush.l.v local.a\npush.l.v local.i\n@conv.v.i\npushac\npush.l.v local.j\nconv.v.i\n"
        "popaf\n",
        // the indices worked out: the row's cell and the store each from the number on top, and one by one
        "push.d 2.5\nconv.d.v\npush.l.v local.a\npush.l.v local.i\npush.i.e 0\nadd.i.v\nconv.v.i\npushac\n"
        "push.l.v local.j\npush.i.e 0\nadd.i.v\nconv.v.i\npopaf\n@",
        "push.d 2.5\nconv.d.v\npush.l.v local.a\npush.l.v local.i\npush.i.e 0\nadd.i.v\n@conv.v.i\npushac\n"
        "push.l.v local.j\npush.i.e 0\nadd.i.v\nconv.v.i\npopaf\n",
        // the row's cell of the array on top (pushed apart) with its index in a local
        "push.d 2.5\nconv.d.v\npush.l.v local.a\n@push.l.v local.i\nconv.v.i\npushac\npush.l.v local.j\nconv.v.i\n"
        "popaf\n",
    };
    const std::string after[] = {
        "push.l.v local.a\npush.l.v local.i\nconv.v.i\npushaf\npush.l.v local.j\nconv.v.i\npushaf\nret.v",
        "push.l.v local.a\npush.l.v local.i\nconv.v.i\npushaf\npush.i.e 3\npushaf\nret.v",
        "push.l.v local.b\npush.i.e 1\npushaf\nret.v",
    };
    // The stores for the indices that pick every kind of row (an array, a number, one with a string, none, a string
    // index) and of element (one there, the one past the end, none, NaN).
    const std::set<int> storeRows = {0, 1, 2, 3, 6}, storeElements = {0, 2, 3, 4, 7};
    for (size_t ii = 0; ii < std::size(indices); ++ii)
        for (size_t jj = 0; jj < std::size(indices); ++jj) {
            const std::string& i = indices[ii];
            const std::string& j = indices[jj];
            for (const std::string& read : reads) ExpectAgree(GridSetUp(i, j) + read);
            if (!storeRows.count(static_cast<int>(ii)) || !storeElements.count(static_cast<int>(jj))) continue;
            for (const std::string& store : stores)
                for (bool shared : {false, true})
                    for (const std::string& rest : after) {
                        const std::string share = shared ? "push.l.v local.a\npush.i.e 0\npushaf\npop.v.v local.b\n"
                                                         : "push.i.e 4\nconv.i.v\npush.i.e 1\npop.v.v local.b[]\n";
                        ExpectAgree(GridSetUp(i, j) + share + store + rest);
                    }
        }
    // The sequences are prepared where the code has them.
    const std::string grid = GridSetUp("push.i.e 0\nconv.i.v", "push.i.e 1\nconv.i.v");
    const int first = 42; // the instructions of the set-up
    EXPECT_EQ(FormOfInstruction(grid + reads[1].substr(0, reads[1].size() - 6) + "ret.v", first),
              VM_FORM_PUSH_2D_AT_LOCALS);
    EXPECT_EQ(FormOfInstruction(grid + reads[2].substr(0, reads[2].find('@')) + "ret.v", first),
              VM_FORM_PUSHAF_AT_LOCALS);
    EXPECT_EQ(
        FormOfInstruction(grid + "push.l.v local.a\nb on\non:\n" + reads[1].substr(17, reads[1].size() - 23) + "ret.v",
                          first + 2),
        VM_FORM_PUSH_2D_ON_TOP);
    EXPECT_EQ(FormOfInstruction(
                  grid + "push.l.v local.a\npush.i.e 0\npushaf\npush.l.v local.j\nconv.v.i\npushaf\nret.v", first + 3),
              VM_FORM_PUSHAF_AT_LOCAL);
    EXPECT_EQ(FormOfInstruction(grid + "push.d 2.5\nconv.d.v\npush.l.v local.a\npush.l.v local.i\nconv.v.i\npushac\n"
                                       "push.l.v local.j\nconv.v.i\npopaf\npush.i.e 0\nconv.i.v\nret.v",
                                first + 2),
              VM_FORM_PUSHAF_AT_LOCALS);
    EXPECT_EQ(FormOfInstruction(grid + "push.d 2.5\nconv.d.v\npush.l.v local.a\npush.l.v local.i\nconv.v.i\npushac\n"
                                       "push.l.v local.j\nconv.v.i\npopaf\npush.i.e 0\nconv.i.v\nret.v",
                                first + 6),
              VM_FORM_POPAF_AT_LOCAL);
    EXPECT_EQ(FormOfInstruction(grid + "push.d 2.5\nconv.d.v\npush.l.v local.a\nb on\non:\npush.l.v local.i\nconv.v.i\n"
                                       "pushac\npush.l.v local.j\nconv.v.i\npopaf\npush.i.e 0\nconv.i.v\nret.v",
                                first + 4),
              VM_FORM_PUSHAF_AT_LOCAL);
    for (const char* nested : {"pushaf", "pushac", "popaf"})
        EXPECT_EQ(FormOfInstruction(grid +
                                        "push.d 2.5\nconv.d.v\npush.l.v local.a\npush.i.e 0\npushac\npush.l.v local.i\n"
                                        "push.i.e 0\nadd.i.v\nconv.v.i\n" +
                                        nested + "\npush.i.e 0\nconv.i.v\nret.v",
                                    first + 8),
                  VM_FORM_CONV_PUSHAF)
            << nested;
    {
        std::string computed = reads[8];
        computed.erase(computed.find('@'), 1);
        EXPECT_EQ(FormOfInstruction(grid + computed, first + 4), VM_FORM_CONV_PUSH_2D);
    }
    // Each nested-array form left out of the preparation gives the same, and so do all fused forms left out.
    const auto outcome = [this](const std::string& text) {
        const std::string error = RunTextError(text);
        if (!error.empty()) return "error: " + error;
        RValue r = RunText(text);
        std::string s = std::to_string(RValue_Kind(&r));
        if (RValue_Kind(&r) == VALUE_REAL) s += " " + std::to_string(r.val);
        if (RValue_Kind(&r) == VALUE_STRING) s += std::string(" ") + RValue_StringText(&r);
        RValue_Free(&r);
        return s;
    };
    const uint32_t fusions[] = {
        VM_FUSE_PUSHAF_AT_LOCAL, VM_FUSE_POPAF_AT_LOCAL, VM_FUSE_PUSHAF_AT_LOCALS, VM_FUSE_PUSH_2D_AT_LOCALS,
        VM_FUSE_PUSH_2D_ON_TOP,  VM_FUSE_CONV_PUSHAF,    VM_FUSE_CONV_PUSH_2D,     VM_FUSE_ALL};
    for (const std::string& i : {indices[0], indices[1], indices[4]})
        for (const std::string& j : {indices[2], indices[3], indices[6]})
            for (const std::string& rest : {reads[1], reads[5], reads[6], reads[9], stores[0] + after[0],
                                            stores[1] + after[1], stores[2] + after[0], stores[4] + after[2]}) {
                std::string text = GridSetUp(i, j) + rest;
                text.erase(text.rfind('@'), 1);
                VMBuffer_SetUnfused(0);
                const std::string all = outcome(text);
                for (const uint32_t fusion : fusions) {
                    VMBuffer_SetUnfused(fusion);
                    EXPECT_EQ(outcome(text), all) << fusion << "\n" << text;
                }
                VMBuffer_SetUnfused(0);
            }
}

INSTANTIATE_TEST_SUITE_P(Loops, VMSequences, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Debug" : "Fast"; });

INSTANTIATE_TEST_SUITE_P(Loops, VMUnfused, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Debug" : "Fast"; });

INSTANTIATE_TEST_SUITE_P(Loops, VMFused, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Debug" : "Fast"; });

// A debugged run (a debugger attached) takes every instruction through its handler, with the debugger's instruction
// hook before each: none of the fused forms, the comparison-and-branch paths or the inline call and return, which
// would run several instructions past the hook. The counting loop below runs its body 3 times: 7 instructions before
// it, 8 in its body, 4 in each of its 4 tests and 2 at the end: 49 in all, every one reported at its own offset.
std::vector<uint32_t>* g_HookPcs = nullptr;
void RecordPc(VMExec* run) { g_HookPcs->push_back(run->pc); }

TEST_F(VMTest, ADebuggedRunGivesTheHookEveryInstruction) {
    const std::string text = "push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                             "push.i.e 0\nconv.i.v\npop.v.v local.n\nb test\n"
                             "body:\npush.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\n"
                             "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                             "test:\npush.l.v local.i\npush.i.e 3\nset.i.v lt\nbt body\n"
                             "push.l.v local.n\nret.v\n";
    CCode* code = Code(text);
    std::vector<uint32_t> pcs;
    g_HookPcs = &pcs;
    const auto saved = g_VMDebugger.instruction;
    g_VMDebugger.instruction = RecordPc;
    VM_DebugLoop = true;
    RValue r = Run(code);
    VM_DebugLoop = false;
    g_VMDebugger.instruction = saved;
    g_HookPcs = nullptr;
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 3);
    RValue_Free(&r);
    EXPECT_EQ(pcs.size(), 49u);
    ASSERT_FALSE(pcs.empty());
    EXPECT_EQ(pcs.front(), 0u);
    // Every instruction of the code, and nothing but instruction starts, as the disassembly has them.
    std::set<uint32_t> starts;
    for (uint32_t at = 0; at < static_cast<uint32_t>(code->m_pVM->m_size);) {
        starts.insert(at);
        uint32_t w;
        std::memcpy(&w, code->m_pVM->m_pBuffer + at, 4);
        at += VM_WordLength(w);
    }
    EXPECT_EQ(std::set<uint32_t>(pcs.begin(), pcs.end()), starts);

    // The same run without a debugger gives the same result with no hook called.
    pcs.clear();
    g_HookPcs = &pcs;
    g_VMDebugger.instruction = RecordPc;
    RValue fast = Run(code);
    g_VMDebugger.instruction = saved;
    g_HookPcs = nullptr;
    EXPECT_EQ(fast.val, 3);
    RValue_Free(&fast);
    EXPECT_TRUE(pcs.empty());
}

} // namespace
