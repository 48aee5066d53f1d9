// test_vm_pushpop.cpp: pushes and pops through the scope selectors, their errors, dup (copy and swap), popz, string
// constants and the extended array instructions, in both loops.
#include <string>
#include <vector>

#include "test_vm_fixture.h"
#include "vm/JSRuntime.h"

namespace {

class VMPushPop : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
        if (Function_FindBuiltin("@@typeof@@") < 0) JS_RegisterVMBuiltins(); // once per test program
    }
    double Num(const std::string& code, QBObjectBase* self = nullptr, QBObjectBase* other = nullptr) {
        RValue r = Run(Code(code), self, other);
        double v = RValue_Kind(&r) == VALUE_REAL ? r.val : -999;
        RValue_Free(&r);
        return v;
    }
    double VarOf(FakeInstance* i, const std::string& name) {
        auto it = i->vars.find(Var(name));
        return it == i->vars.end() ? -999 : it->second.val;
    }
};

TEST_P(VMPushPop, ScopesReadAndWriteWhereTheyName) {
    FakeInstance* a = world.Add(1);
    FakeInstance* b = world.Add(1);
    FakeInstance* c = world.Add(2);
    // self and other
    EXPECT_EQ(Num("push.i.e 3\nconv.i.v\npop.v.v self.x\npush.i.e 4\nconv.i.v\npop.v.v other.x\n"
                  "push.v self.x\npush.i.e 10\nmul.i.v\npush.v other.x\nadd.v.v\nret.v",
                  a->Obj(), c->Obj()),
              34);
    EXPECT_EQ(VarOf(a, "x"), 3);
    EXPECT_EQ(VarOf(c, "x"), 4);
    // An object index writes every instance of the object and reads the first.
    EXPECT_EQ(Num("push.i.e 8\nconv.i.v\npop.v.v 1.y\npush.v 1.y\nret.v"), 8);
    EXPECT_EQ(VarOf(a, "y"), 8);
    EXPECT_EQ(VarOf(b, "y"), 8);
    EXPECT_EQ(VarOf(c, "y"), -999);
    // An instance id reaches that instance only.
    std::string byId = "push.i.e 5\nconv.i.v\npush.i " + std::to_string(b->id) + "\npop.v.v stack.z\n";
    EXPECT_EQ(Num(byId + "push.i " + std::to_string(b->id) + "\npush.v stack.z\nret.v"), 5);
    EXPECT_EQ(VarOf(b, "z"), 5);
    EXPECT_EQ(VarOf(a, "z"), -999);
    // Global: the global store; -6 reads the global when one is defined, else self.
    EXPECT_EQ(Num("push.i.e 6\nconv.i.v\npop.v.v global.g\npush.v global.g\nret.v"), 6);
    EXPECT_EQ(Num("push.v builtin.g\nret.v", a->Obj()), 6);
    EXPECT_EQ(Num("push.v builtin.x\nret.v", a->Obj()), 3);
    // A struct held in a value (-9).
    QBObjectBase* s = JS_NewPlainObject();
    RValue sv = RValue_MakeObject(s);
    RValue r =
        Run(Code("push.i.e 9\nconv.i.v\npush.v argpos.#0\npop.v.v value.m\npush.v argpos.#0\npush.v value.m\nret.v", 1),
            nullptr, nullptr, 1, &sv);
    EXPECT_EQ(r.val, 9);
    ASSERT_NE(s->FindSlot(Var("m")), nullptr);
}

TEST_P(VMPushPop, ReadsAndWritesThatAreRefused) {
    FakeInstance* a = world.Add(1);
    EXPECT_HAS(RunTextError("push.l.v local.never\nret.v"), "local variable");
    EXPECT_HAS(RunTextError("push.l.v local.never\nret.v"), "not set before reading it.");
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\npop.v.v all.x\nret.v"),
               "Pop :: Execution Error - Variable references invalid object (-3)");
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\npop.v.v noone.x\nret.v"),
               "Pop :: Execution Error - Variable references invalid object (-4)");
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\npop.b.v self.x\nret.v"),
               "Pop :: Execution Error - Instruction malformed");
    EXPECT_HAS(RunTextError("push.b.v #7\nret.v"), "DoPushBuiltin :: variable index is out of range 7 max is 0");
    EXPECT_HAS(RunError(Code("push.v self.nothing\npopz.v\nret.v"), a->Obj()), "not set before reading it.");
    // The object of a read that finds no instance.
    EXPECT_HAS(RunTextError("push.v 7.x\nret.v"), "Unable to find any instance for object index '7'");
    // popz of an unset value is a ReferenceError.
    VM_ObjectSemantics = true;
    EXPECT_HAS(RunError(Code("push.v self.nothing\npopz.v\nret.v"), a->Obj()), "DoPopNull : Could not find variable");
    VM_ObjectSemantics = false;
}

TEST_P(VMPushPop, DupCopiesAndSwaps) {
    // dup.v 1: the two top items again, in order: 1 2 -> 1 2 1 2; ((((1*10)+2)*10+1)*10+2) folds them.
    const char* fold = "mul.i.v\nadd.v.v\n";
    (void)fold;
    EXPECT_EQ(Num("push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\ndup.v 1\n"
                  "pop.v.v local.d\npop.v.v local.c\npop.v.v local.b\npop.v.v local.a\n"
                  "push.l.v local.a\npush.i 1000\nmul.i.v\npush.l.v local.b\npush.i.e 100\nmul.i.v\nadd.v.v\n"
                  "push.l.v local.c\npush.i.e 10\nmul.i.v\nadd.v.v\npush.l.v local.d\nadd.v.v\nret.v"),
              1212);
    // Swap mode: field 0x8000 | (f << 11) | g: g items on top change places with f items below them.
    // 1 2 3 (3 on top) with g = 1, f = 2: 3 goes below 1 2 -> 3 1 2 (2 on top).
    EXPECT_EQ(Num("push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\npush.i.e 3\nconv.i.v\ndup.v 0 field=0x9001\n"
                  "pop.v.v local.c\npop.v.v local.b\npop.v.v local.a\n"
                  "push.l.v local.a\npush.i.e 100\nmul.i.v\npush.l.v local.b\npush.i.e 10\nmul.i.v\nadd.v.v\n"
                  "push.l.v local.c\nadd.v.v\nret.v"),
              312);
    EXPECT_HAS(RunTextError("push.d 1\ndup.d 0 field=0x8801\nret.v"),
               "Argument type 0 currently unhandled by DoDup swap mode");
    // dup.s makes a string of its own: concatenating the copy with the original gives the text twice.
    RValue r = RunText("push.s \"ab\"\ndup.s 0\nadd.s.s\nconv.s.v\nret.v");
    EXPECT_STREQ(RValue_StringText(&r), "abab");
    RValue_Free(&r);
}

TEST_P(VMPushPop, StringPushesShareTheConstantsRecord) {
    // A string never changes once made: the pushes of a constant share one record, held by the constants and by each
    // value made from it, instead of each push copying the text.
    RValue r = RunText("push.s \"same\"\nconv.s.v\npop.v.v local.a\npush.s \"same\"\nconv.s.v\npop.v.v local.b\n"
                       "push.l.v local.a\nret.v");
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "same");
    RefString* shared = r.pRefString;
    EXPECT_EQ(shared->count, 2); // the run's locals released theirs: the constants' reference and this copy
    RValue again = RunText("push.s \"same\"\nconv.s.v\nret.v");
    EXPECT_EQ(again.pRefString, shared);
    EXPECT_EQ(shared->count, 3);
    RValue_Free(&r);
    RValue_Free(&again);
    EXPECT_EQ(shared->count, 1);
}

TEST_P(VMPushPop, AConstantChangedUnderItsIndexIsPushedAsItIsNow) {
    // The same index, the same length and the same place, other bytes (a table that changed under the code and was
    // handed over again, as a game loaded after another brings): the push gives the text as it is now, and what was
    // pushed before keeps its own.
    CCode* code = Code("push.s \"abcd\"\nconv.s.v\nret.v");
    ASSERT_EQ(strings.Count(), 1u);
    RValue before = Run(code);
    const char* place = strings.Text(0);
    strings.Set(0, "wxyz");
    ASSERT_EQ(strings.Text(0), place);
    RValue after = Run(code);
    EXPECT_STREQ(RValue_StringText(&before), "abcd");
    EXPECT_STREQ(RValue_StringText(&after), "wxyz");
    strings.Set(0, "wxyzz");
    RValue longer = Run(code);
    EXPECT_STREQ(RValue_StringText(&longer), "wxyzz");
    RValue_Free(&before);
    RValue_Free(&after);
    RValue_Free(&longer);
}

TEST_P(VMPushPop, AHandOverLeavesNoRecordOfTheTableBefore) {
    // The records a push finds at once are those made under the table handed over last: a table handed over again
    // (the same texts, or an empty one, or one whose entry is another text at another place) has its records made
    // anew, and an index the new table does not hold is out of range, whatever the one before held there.
    CCode* code = Code("push.s \"abcd\"\nconv.s.v\nret.v");
    RValue first = Run(code);
    RValue second = Run(code);
    EXPECT_EQ(first.pRefString, second.pRefString); // the second push found the first one's record
    strings.HandOver();                             // the same table handed over again: its record made anew
    RValue third = Run(code);
    EXPECT_STREQ(RValue_StringText(&third), "abcd");
    EXPECT_NE(third.pRefString, first.pRefString);
    EXPECT_EQ(first.pRefString->count, 2); // no longer the constants': the two values' references alone
    const std::vector<VMStringConstant> none;
    VM_SetStringConstants(none.data(), 0);
    EXPECT_HAS(RunError(code), "string index 0 out of range");
    const std::string other = "another text";
    const VMStringConstant moved[] = {{other.c_str(), other.size()}};
    VM_SetStringConstants(moved, 1);
    RValue fourth = Run(code);
    EXPECT_STREQ(RValue_StringText(&fourth), "another text");
    strings.HandOver();
    RValue fifth = Run(code);
    EXPECT_STREQ(RValue_StringText(&fifth), "abcd");
    for (RValue* v : {&first, &second, &third, &fourth, &fifth}) RValue_Free(v);
}

TEST_P(VMPushPop, ExtendedArrayInstructions) {
    // a[1][2] = 7 through pushac/popaf, then read back with pushaf twice.
    double v = Num("call.i @@NewQVLArray@@ 0\npush.i.e 1\npop.v.v local.a[]\n"
                   "push.i.e 7\nconv.i.v\npush.l.v local.a\npush.i.e 1\npushac\npush.i.e 2\npopaf\n"
                   "push.l.v local.a\npush.i.e 1\npushaf\npush.i.e 2\npushaf\nret.v");
    EXPECT_EQ(v, 7);
    EXPECT_HAS(RunTextError("push.i.e -1\nchkindex\nret.v"), "Array index must be positive");
    EXPECT_HAS(RunTextError("push.i 32000\nchkindex\nret.v"), "Array index must be < 32000");
    EXPECT_HAS(RunTextError("push.i.e 3\nconv.i.v\npush.i.e 0\npushac\nret.v"), "variable is not an array");
    EXPECT_HAS(RunTextError("call.i @@NewQVLArray@@ 0\npush.i.e 4\npushaf\nret.v"), "out of range");
}

INSTANTIATE_TEST_SUITE_P(Loops, VMPushPop, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Debug" : "Fast"; });

} // namespace
