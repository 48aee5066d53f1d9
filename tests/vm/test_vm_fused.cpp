// test_vm_fused.cpp: the instruction sequences the fast loop runs as one step (VMBuffer.h: a local plus or minus a
// short constant stored back, a local compared with a constant and a conditional branch) give what the instructions
// give one by one, in both loops: the counting loop of every comparison kind and branch sense, a local that is not
// a number, a jump into the middle of a sequence, NaN, the long constant form and the branch error; and a comparison
// with the conditional branch after it.
#include "test_vm_fixture.h"

#include <cmath>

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
    std::string t = "push.i.e " + std::to_string(start) + "\nconv.i.v\npop.v.v local.i\n"
                    "push.i.e 0\nconv.i.v\npop.v.v local.n\nb test\n"
                    "body:\npush.l.v local.n\npush.i.e 1\nadd.i.v\npop.v.v local.n\n"
                    "push.l.v local.i\npush.i.e " + std::to_string(step) + "\n" + arith + "\npop.v.v local.i\n"
                    "test:\npush.l.v local.i\n" + boundPush + "\nset.i.v " + cmp + "\n";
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
      {0, "add.i.v", 1, "lt", "push.i.e 10", true, 10},   {0, "add.i.v", 1, "le", "push.i.e 10", true, 11},
      {0, "add.i.v", 3, "ne", "push.i.e 9", true, 3},     {10, "sub.i.v", 1, "gt", "push.i.e 0", true, 10},
      {10, "sub.i.v", 2, "ge", "push.i.e 0", true, 6},    {0, "add.i.v", 1, "eq", "push.i.e 0", true, 1},
      {0, "add.i.v", 1, "lt", "push.i.e 5", false, 5},    {0, "add.i.v", 1, "lt", "push.i 70000", true, 70000},
      {-5, "add.i.v", -1, "gt", "push.i.e -9", true, 4},  {5, "sub.i.v", -2, "lt", "push.i 12", true, 4},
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
      "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\n@v.v", "push.d 2\nconv.d.v\npush.d 2\nconv.d.v\n@v.v",
      "push.d 3.5\nconv.d.v\npush.i.e 2\n@i.v",         "push.d -1\nconv.d.v\npush.i.e -1\n@i.v",
      "push.i.e 4\npush.i.e 7\n@i.i",                     "push.i.e 7\npush.i.e 4\n@i.i",
      nan + "push.d 0\nconv.d.v\n@v.v",                   nan + "push.i.e 0\n@i.v",
      "push.s \"ab\"\nconv.s.v\npush.i.e 1\n@i.v",
  };
  for (const std::string& pushes : operands) {
    const size_t at = pushes.find('@');
    const std::string prefix = pushes.substr(0, at), types = pushes.substr(at + 1);
    for (const char* cmp : {"lt", "le", "eq", "ne", "ge", "gt"}) {
      for (const char* branch : {"bt", "bf"}) {
        const std::string tail = std::string(branch) +
                                 " yes\npush.i.e 0\nconv.i.v\nret.v\nyes:\npush.i.e 1\nconv.i.v\nret.v";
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

INSTANTIATE_TEST_SUITE_P(Loops, VMFused, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Debug" : "Fast"; });

}  // namespace
