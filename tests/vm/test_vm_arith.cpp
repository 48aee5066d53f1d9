// test_vm_arith.cpp: arithmetic, comparison and conversion instructions over every type pair, in both loops.
#include <cmath>

#include "test_vm_fixture.h"

namespace {

// One snippet with the outcome it must give. The expected kind decides which of the two
// expectation fields is compared: the text for VALUE_STRING, the number for the rest, so the
// number in a string case is a mere filler 0.
struct Case {
    const char* text; // snippet; its last item is returned by ret.v at depth 0 (the run's result)
    uint32_t kind;    // expected result kind
    // An int64 expectation passes through this double, so it is exact only up to 53 bits:
    // 9007199254740993 would be rounded to 9007199254740992 here. The cases with such large
    // integers therefore compare them inside the snippet and expect a bool.
    double value;     // expected number (or int) value; strings use `str`
    // Must be set for a VALUE_STRING case, since a null here never equals a real text; the other
    // kinds leave it null.
    const char* str;
};

// The bool parameter picks the interpreter loop, so each TEST_P below runs once per loop against
// the same expectations, and a difference between the loops shows up as a failure of one of them.
class VMArith : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base set-up goes first, so the parameter has the last word on VM_DebugLoop before the
    // test body runs.
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
    }
};

// Each snippet leaves one variable on the stack (converting a typed result where needed).
const Case kCases[] = {
    // add: typed pairs and their result kinds
    {"push.d 1.5\npush.d 2.25\nadd.d.d\nconv.d.v", VALUE_REAL, 3.75, nullptr},
    {"push.i.e 7\npush.i.e 5\nadd.i.i\nconv.i.v", VALUE_REAL, 12, nullptr},
    {"push.i 2147483647\npush.i.e 1\nadd.i.i\nconv.i.v", VALUE_REAL, -2147483648.0, nullptr},
    {"push.l 5000000000\npush.i.e 1\nadd.i.l\nconv.l.v", VALUE_INT64, 5000000001.0, nullptr},
    {"push.d 0.5\npush.i.e 1\nadd.i.d\nconv.d.v", VALUE_REAL, 1.5, nullptr},
    {"push.i.e 1\npush.s \"2\"\nadd.s.i\nconv.i.v", VALUE_REAL, 3, nullptr},
    {"push.d 1\npush.s \"2.9\"\nadd.s.d\nconv.d.v", VALUE_REAL, 3, nullptr},
    {"push.s \"a\"\npush.s \"b\"\nadd.s.s\nconv.s.v", VALUE_STRING, 0, "ab"},
    // variables keep their own kinds
    {"push.i.e 3\nconv.i.v\npush.i.e 4\nconv.i.v\nadd.v.v", VALUE_REAL, 7, nullptr},
    {"push.l 2\nconv.l.v\npush.l 3\nconv.l.v\nmul.v.v", VALUE_INT64, 6, nullptr},
    {"push.s \"x\"\nconv.s.v\npush.s \"y\"\nconv.s.v\nadd.v.v", VALUE_STRING, 0, "xy"},
    {"push.i.e 10\nconv.i.v\npush.i.e 4\nsub.i.v", VALUE_REAL, 6, nullptr},
    // mul: string repetition with the string on the right
    {"push.i.e 3\npush.s \"ab\"\nmul.s.i\nconv.s.v", VALUE_STRING, 0, "ababab"},
    {"push.d 2.7\npush.s \"xy\"\nmul.s.d\nconv.s.v", VALUE_STRING, 0, "xyxy"},
    // sub, div, rem, mod
    {"push.s \"10\"\npush.i.e 3\nsub.i.s\nconv.d.v", VALUE_REAL, 7, nullptr},
    {"push.i.e 7\npush.i.e 2\ndiv.i.i\nconv.i.v", VALUE_REAL, 3, nullptr},
    {"push.d 7\npush.i.e 2\ndiv.i.d\nconv.d.v", VALUE_REAL, 3.5, nullptr},
    {"push.i.e 7\npush.i.e 2\nrem.i.i\nconv.i.v", VALUE_REAL, 3, nullptr},
    {"push.i.e -7\npush.i.e 2\nrem.i.i\nconv.i.v", VALUE_REAL, -3, nullptr},
    {"push.d 7.9\npush.d 2.1\nrem.d.d\nconv.d.v", VALUE_REAL, 3, nullptr},
    {"push.i.e -7\npush.i.e 3\nmod.i.i\nconv.i.v", VALUE_REAL, -1, nullptr},
    {"push.d 5.5\npush.d 2\nmod.d.d\nconv.d.v", VALUE_REAL, 1.5, nullptr},
    {"push.l 17\npush.i.e 5\nmod.i.l\nconv.l.v", VALUE_INT64, 2, nullptr},
    // bitwise and shifts
    {"push.i.e 12\npush.i.e 10\nand.i.i\nconv.i.v", VALUE_REAL, 8, nullptr},
    {"push.i.e 12\npush.i.e 10\nor.i.i\nconv.i.v", VALUE_REAL, 14, nullptr},
    {"push.i.e 12\npush.i.e 10\nxor.i.i\nconv.i.v", VALUE_REAL, 6, nullptr},
    {"push.d 12.9\npush.i.e 10\nand.i.d\nconv.d.v", VALUE_REAL, 8, nullptr},
    {"push.b true\npush.b false\nor.b.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.b true\npush.b true\nxor.b.b\nconv.b.v", VALUE_BOOL, 0, nullptr},
    {"push.i.e 1\npush.i.e 33\nshl.i.i\nconv.i.v", VALUE_REAL, 2, nullptr},
    {"push.l 1\npush.i.e 40\nshl.i.l\nconv.l.v", VALUE_INT64, 1099511627776.0, nullptr},
    {"push.i.e -16\npush.i.e 2\nshr.i.i\nconv.i.v", VALUE_REAL, -4, nullptr},
    // unary
    {"push.i.e 5\nneg.i.i\nconv.i.v", VALUE_REAL, -5, nullptr},
    {"push.d 2.5\nconv.d.v\nneg.v.v", VALUE_REAL, -2.5, nullptr},
    {"push.s \"4\"\nconv.s.v\nneg.v.v", VALUE_REAL, -4, nullptr},
    {"push.i.e 5\nnot.i.i\nconv.i.v", VALUE_REAL, -6, nullptr},
    {"push.b false\nnot.b.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
    // comparisons (within the tolerance of 0.00001)
    {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\nset.d.d eq\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.i.e 1\npush.i.e 2\nset.i.i lt\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.i.e 2\npush.i.e 2\nset.i.i gt\nconv.b.v", VALUE_BOOL, 0, nullptr},
    {"push.s \"abc\"\npush.s \"abd\"\nset.s.s lt\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.s \"5\"\npush.d 5\nset.d.s eq\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.s \"x\"\npush.d 5\nset.d.s ne\nconv.b.v", VALUE_BOOL, 1, nullptr},
    // 64-bit integers compare by their exact difference, also beyond the 53 bits of a double
    {"push.l 9007199254740993\npush.l 9007199254740992\nset.l.l eq\nconv.b.v", VALUE_BOOL, 0, nullptr},
    {"push.l 9007199254740993\nconv.l.v\npush.l 9007199254740992\nconv.l.v\nset.v.v gt\nconv.b.v", VALUE_BOOL, 1,
     nullptr},
    {"push.l 76561198000000002\npush.l 76561198000000001\nset.l.l lt\nconv.b.v", VALUE_BOOL, 0, nullptr},
    {"push.l 76561198000000001\nconv.l.v\npush.l 76561198000000001\nconv.l.v\nset.v.v eq\nconv.b.v", VALUE_BOOL, 1,
     nullptr},
    {"push.l 9223372036854775807\npush.l -9223372036854775807\nset.l.l gt\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.l -9223372036854775807\npush.l 9223372036854775807\nset.l.l ge\nconv.b.v", VALUE_BOOL, 0, nullptr},
    {"push.l 4294967297\npush.i.e 1\nset.i.l ne\nconv.b.v", VALUE_BOOL, 1, nullptr},
    // conversions
    {"push.f 1.5\nconv.f.d\nconv.d.v", VALUE_REAL, 1.5, nullptr}, // a float keeps its fraction
    {"push.d 2.7\nconv.d.i\nconv.i.v", VALUE_REAL, 2, nullptr},
    {"push.d 0.6\nconv.d.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.d 0.5\nconv.d.b\nconv.b.v", VALUE_BOOL, 0, nullptr},
    {"push.s \"true\"\nconv.s.b\nconv.b.v", VALUE_BOOL, 1, nullptr},
    {"push.s \"12\"\nconv.s.i\nconv.i.v", VALUE_REAL, 12, nullptr},
    {"push.i.e 42\nconv.i.s\nconv.s.v", VALUE_STRING, 0, "42"},
    {"push.d 2.5\nconv.d.s\nconv.s.v", VALUE_STRING, 0, "2.5"},
    {"push.b true\nconv.b.s\nconv.s.v", VALUE_STRING, 0, "true"},
    {"push.l 5\nconv.l.v", VALUE_INT64, 5, nullptr},
};

// In a snippet the value pushed first is the left operand, while the type suffixes name the top of
// the stack first. In sub.i.s the i is the 3 on top and the s is the "10" below it, which gives 10
// - 3 = 7. A 32-bit int result becomes VALUE_REAL through conv.i.v, but a 64-bit one stays
// VALUE_INT64, which is why integer cases expect two different kinds.
TEST_P(VMArith, ResultKindAndValue) {
    for (const Case& c : kCases) {
        // All cases share one test, so the trace is what tells which snippet a failed check
        // belongs to.
        SCOPED_TRACE(c.text);
        RValue r = RunText(std::string(c.text) + "\nret.v");
        EXPECT_EQ(RValue_Kind(&r), c.kind);
        if (c.kind == VALUE_STRING) {
            EXPECT_STREQ(RValue_StringText(&r), c.str);
        } else if (c.kind == VALUE_INT64) {
            // Compared as integers, not as doubles, so a result that is off by one still fails: 1
            // shifted left by 40 must be exactly 1099511627776.
            EXPECT_EQ(r.v64, static_cast<int64_t>(c.value));
        } else {
            // Bools are checked here too, as they carry 1 or 0 in val. The comparison allows a few
            // units in the last place, which fractional results may need.
            EXPECT_DOUBLE_EQ(r.val, c.value);
        }
        // A string result holds a count on its text, which has to be given back before the next
        // case.
        RValue_Free(&r);
    }
}

// A snippet that must fail, with text expected in its error. The snippets need no ret.v, because
// the run stops at the failing instruction. Also used by the undefined-operand test.
struct ErrCase {
    const char* text;
    const char* error;
};

// Several entries mark the edge of something kCases accepts. A string on the right repeats in
// mul.s.i, but on the left mul.i.s is refused. The divisor 0.5 counts as zero for rem, which works
// on whole numbers (7.9 rem 2.1 is 3), whereas mod keeps fractions (5.5 mod 2 is 1.5) and yet
// treats a divisor as small as 1e-11 as zero.
const ErrCase kErrors[] = {
    {"push.s \"a\"\npush.i.e 1\nadd.i.s", "DoAdd :: Execution Error"},
    {"push.s \"ab\"\npush.i.e 3\nmul.i.s", "DoMul :: Execution Error"},
    {"push.i.e 7\npush.d 0.5\nrem.d.i", "DoRem :: Divide by zero"},
    {"push.i.e 5\npush.i.e 0\nmod.i.i", "DoMod :: Divide by zero"},
    {"push.d 5\npush.d 1e-11\nmod.d.d", "DoMod :: Divide by zero"},
    {"push.i.e 5\npush.i.e 0\ndiv.i.i", "DoDiv :: Divide by zero"},
    {"push.s \"zz\"\npush.i.e 1\nsub.i.s", "unable to convert string \"zz\" to float"},
    {"push.s \"maybe\"\nconv.s.b", "unable to convert string \"maybe\" to bool"},
    {"push.i.e 1\nconv.i.v\nconv.v.v", "DoConv :: Execution Error"},
};

TEST_P(VMArith, ErrorTexts) {
    for (const ErrCase& c : kErrors) {
        if (!*c.error) continue;
        SCOPED_TRACE(c.text);
        EXPECT_HAS(RunTextError(c.text), c.error);
    }
}

// The number in the message counts from the top of the stack: in add.i.v the undefined value lies
// under the 1 and is reported as :2, in add.v.i it is on top and reported as :1. The shl message
// carries no number, and for mul only the common part of the text is checked.
TEST_P(VMArith, VariableOperandKindsAreRefused) {
    // Argument 0 is declared but not given, so it reads as undefined; each handler names the side.
    const ErrCase cases[] = {
        {"push.v argpos.#0\npush.i.e 1\nadd.i.v", "DoAdd :2: undefined value"},
        {"push.i.e 1\npush.v argpos.#0\nadd.v.i", "DoAdd :1: undefined value"},
        {"push.i.e 1\npush.v argpos.#0\nsub.v.i", "DoSub :1: undefined value"},
        {"push.i.e 1\npush.v argpos.#0\nmul.v.i", "undefined value"},
        {"push.i.e 1\npush.v argpos.#0\nshl.v.i", "DoShl :: undefined value"},
        {"push.v argpos.#0\nneg.v.v", "DoNeg :1: undefined value"},
        {"push.v argpos.#0\nconv.v.i", "DoConv :1: illegal undefined/null use"},
    };
    for (const ErrCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_HAS(RunError(Code(c.text, 1)), c.error);
    }
    // Undefined converts to a false bool.
    RValue r = Run(Code("push.v argpos.#0\nconv.v.b\nconv.b.v\nret.v", 1));
    // The kind is checked as well as the number, since a value left undefined could still happen
    // to hold 0 in val.
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    EXPECT_EQ(r.val, 0.0);
}

// Joins two constants, so the result is a text made by the run itself, and its count shows whether
// the stack or the conversion to a variable kept a reference after the return.
TEST_P(VMArith, StringConcatReleasesBothOperands) {
    RValue r = RunText("push.s \"left\"\npush.s \"right\"\nadd.s.s\nconv.s.v\nret.v");
    // Fatal on a mismatch, because the next check follows pRefString, which is a valid pointer
    // only when the result is a string.
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_EQ(r.pRefString->count, 1); // only the result holds the new text
    RValue_Free(&r);
}

// Without this the TEST_P bodies above would have no parameter to run with. The lambda turns the
// bool into a readable suffix, as in Loops/VMArith.ErrorTexts/Fast, and the two suffixes must
// differ because test names have to be unique.
INSTANTIATE_TEST_SUITE_P(Loops, VMArith, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Debug" : "Fast"; });

} // namespace
