// test_vm_fused.cpp: the instruction sequences the fast loop runs as one step (VMBuffer.h: a local plus or minus a
// short constant stored back, a local compared with a constant and a conditional branch) give what the instructions
// give one by one, in both loops: the counting loop of every comparison kind and branch sense, a local that is not
// a number, a jump into the middle of a sequence, NaN, the long constant form and the branch error; and a comparison
// with the conditional branch after it.
#include "test_vm_fixture.h"

#include "vm/Instruction.h"

#include <cmath>
#include <cstring>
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
    // Runs `text` with '@' removed and with "b apart / apart:" put there; both must give the same error or result.
    void ExpectAgree(const std::string& text) {
        std::string together = text, apart = text;
        together.replace(together.find('@'), 1, "");
        apart.replace(apart.find('@'), 1, "b apart\napart:\n");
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
    const std::pair<const char*, int> ariths[] = {
        {"add", VM_FORM_PUSH_LOCAL_ADD}, {"sub", VM_FORM_PUSH_LOCAL_SUB}, {"mul", VM_FORM_PUSH_LOCAL_MUL}};
    for (const auto& [op, form] : ariths)
        EXPECT_EQ(FormOfInstruction(arr + "push.l.v local.i\npush.i.e 3\n" + op + ".i.v\nret.v", first), form) << op;
    const std::pair<const char*, int> stores[] = {
        {"add", VM_FORM_ADD_VV_POP_LOCAL}, {"sub", VM_FORM_SUB_VV_POP_LOCAL}, {"mul", VM_FORM_MUL_VV_POP_LOCAL}};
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
    };
    for (const std::string& index : indices)
        for (const std::string& array : arrays)
            ExpectAgree(ArraySetUp(index, array) + "push.l.v local.i\n@conv.v.i\npush.v local.a[]\nret.v");
    // No index local at all: the read of an unset local.
    ExpectAgree(ArraySetUp("push.i.e 1\nconv.i.v") + "push.l.v local.k\n@conv.v.i\npush.v local.a[]\nret.v");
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

INSTANTIATE_TEST_SUITE_P(Loops, VMSequences, ::testing::Values(false, true),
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
