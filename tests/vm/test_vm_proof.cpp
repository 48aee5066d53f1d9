// test_vm_proof.cpp: the items proof of prepared code (VMBuffer.h), under which the fast loop leaves out the check of
// each instruction's items: which code it proves and from which entries, which code it must leave to the check (every
// mistyped form the run refuses among them), and that a run entering proven code anywhere else, or resumed by a try
// block, still refuses an instruction short of items, in both loops. Debug builds also make sure, at every instruction
// of proven code the fast loop runs, that the items are there (the whole suite runs over that).
#include "test_vm_fixture.h"
#include "vm/JSRuntime.h"

namespace {

class VMProof : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
        if (Function_FindBuiltin("@@typeof@@") < 0) JS_RegisterVMBuiltins(); // the try built-ins, once per test program
    }
    bool Proven(const std::string& text, uint32_t at = 0) {
        CCode* c = Code(text);
        return VMBuffer_ProveItems(c->m_pVM->m_pBuffer, static_cast<uint32_t>(c->m_pVM->m_size), at);
    }
};

// Pushes the two try-hook arguments (no finally, the catch pc on top) and calls the hook; `catchAt` is its byte offset.
std::string Hook(int catchAt) {
    return "push.i -1\nconv.i.v\npush.i " + std::to_string(catchAt) + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
}
const char* kUnhook = "call.i @@try_unhook@@ 0\npopz.v\n";

TEST_P(VMProof, PlainCodeIsProvenFromItsStart) {
    const char* proven[] = {
        // arithmetic of every item size, a comparison, a conversion
        "push.i.e 2\nconv.i.v\npush.d 1.5\nconv.d.v\nmul.v.v\npush.i 3\nadd.i.v\npush.s \"a\"\nconv.s.v\n"
        "popz.v\npush.d 2.5\nadd.d.v\npush.i.e 1\nset.i.v lt\nconv.b.v\nret.v",
        // a counting loop over locals with a bound read from self
        "push.i.e 0\nconv.i.v\npop.v.v local.i\nb test\nbody:\npush.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npush.l.v local.i\npush.v self.argument0\nset.v.v lt\nbt body\npush.l.v local.i\nret.v",
        // calls of a built-in and a script, the result dropped or kept
        "push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\ncall.i #100001 2\npush.s \"x\"\nconv.s.v\n"
        "call.i @@try_unhook@@ 0\npopz.v\nret.v",
        // an array element read and write, an index check, a nested element through pushaf/popaf
        "push.i.e 5\nconv.i.v\npush.i.e 3\nchkindex\npop.v.v local.a[]\npush.i.e 3\npush.v local.a[]\npopz.v\n"
        "push.i.e 1\nconv.i.v\npush.v local.b\npush.i.e 0\npushac\npush.i.e 1\npopaf\n"
        "push.v local.b\npush.i.e 0\npushaf\npopz.v\nexit.i",
        // a duplicated value, a swap of the top two, a delete-free clear
        "push.i.e 1\nconv.i.v\ndup.v 0\nadd.v.v\npush.i.e 4\npush.i.e 5\npop.e.i 1\npopz.i\npopz.i\npop.v.u self.x\n"
        "exit.i",
        // a conditional expression: both ways meet with one value
        "push.v self.x\nconv.v.b\nbf other\npush.i.e 1\nconv.i.v\nb done\nother:\npush.i.e 2\nconv.i.v\ndone:\nret.v",
        // variables whose selector the code pushes, read, stored and indexed
        "push.i.e -1\npush.v stack.x\npopz.v\npush.d 1\npush.i.e -1\npop.v.d stack.x\npush.i.e -1\npush.i.e 0\n"
        "push.v stack.a[]\nret.v",
    };
    for (const char* text : proven) EXPECT_TRUE(Proven(text)) << text;
}

TEST_P(VMProof, MistypedAndUnprovableCodeIsLeftToTheCheck) {
    const char* refused[] = {
        // the forms the run refuses as short of items
        "push.s \"a\"\npush.i 1\nset.v.v ne\npopz.i\nexit.i",
        "push.i 1\npush.i 2\nadd.v.v\npopz.v\nexit.i",
        "push.v global.s\npush.i 3\nmul.v.v\npopz.v\nexit.i",
        "push.i 1\npush.s \"a\"\nsub.v.v\npopz.v\nexit.i",
        "push.i 1\nconv.v.i\npopz.i\nexit.i",
        "push.i 1\nneg.v.v\npopz.v\nexit.i",
        "push.s \"a\"\npopz.v\nexit.i",
        "push.i 1\npop.v.v global.x\nexit.i",
        "bt next\nnext:\nexit.i",
        "push.v global.s\ncall.i #100009 2\npopz.v\nexit.i",
        "push.i 1\ndup.v 0\npopz.v\npopz.v\nexit.i",
        // a loop that takes one more item each time round than it leaves
        "push.i.e 1\npush.i.e 1\nloop:\npopz.i\npush.i.e 1\nconv.i.v\nconv.v.b\nbt loop\nexit.i",
        // a with-loop: its block is three to five cells
        "push.i.e -1\npushenv done\nbody:\npush.i.e 1\npopz.i\ndone:\npopenv body\nexit.i",
        // a delete that may leave a bool
        "pop.v.~ self.x\nexit.i",
        // a branch into the middle of an instruction (the operand of push.i)
        "b 2\npush.i 1\npopz.i\nexit.i",
    };
    for (const char* text : refused) EXPECT_FALSE(Proven(text)) << text;
    // Code cut inside its last instruction is not worked out at all.
    CCode* c = Code("push.i 1\npopz.i\n");
    EXPECT_FALSE(VMBuffer_ProveItems(c->m_pVM->m_pBuffer, 6, 0));
}

// n copies of the number 1 pushed; n additions.
std::string Ones(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "push.i.e 1\nconv.i.v\n";
    return t;
}
std::string Adds(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "add.v.v\n";
    return t;
}

TEST_P(VMProof, ItemsThatCanGrowPastWhatTheEntryMakesRoomForAreNotProven) {
    // 127 values (2,032 bytes) at the most are proven; 128 are not; nor is a loop that leaves one more item each time.
    EXPECT_TRUE(Proven(Ones(127) + Adds(126) + "ret.v"));
    EXPECT_FALSE(Proven(Ones(128) + Adds(127) + "ret.v"));
    EXPECT_FALSE(Proven("loop:\npush.i.e 1\nconv.i.v\npush.i.e 1\nconv.i.v\nconv.v.b\nbt loop\nexit.i"));
    // Script 3 holds 120 values while it calls itself 300 deep: every entry makes room for its items, the stack growing
    // as it must (debug builds make sure of the room before each instruction).
    const std::string deep = "push.v argpos.#0\npush.i.e 0\nset.i.v le\nbf deeper\n"
                             "push.i.e 0\nconv.i.v\nret.v\ndeeper:\n" +
                             Ones(120) + "push.v argpos.#0\npush.i.e 1\nsub.i.v\ncall.i #100003 1\n" + Adds(120) +
                             "ret.v";
    EXPECT_TRUE(Proven(deep));
    Script(3, deep, 1, 0);
    RValue r = RunText("push.i 300\nconv.i.v\ncall.i #100003 1\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 300 * 120);
    RValue_Free(&r);
}

TEST_P(VMProof, EntriesAreProvenWhereNoItemsAreHeld) {
    // A function's body after a branch over it (bytes 4 to 20) is a proven entry; so is an instruction the start reaches
    // with nothing pushed, but not one it reaches with an item pushed.
    const std::string text = "b after\n"                                   // 0
                             "push.i.e 1\nconv.i.v\npush.i.e 2\nadd.i.v\n" // 4, 8, 12, 16
                             "ret.v\n"                                     // 20
                             "after:\npush.i.e 3\n"                        // 24
                             "popz.i\n"                                    // 28
                             "push.i.e 4\n"                                // 32
                             "conv.i.v\nret.v";                            // 36, 40
    EXPECT_TRUE(Proven(text, 0));
    EXPECT_TRUE(Proven(text, 4));
    EXPECT_TRUE(Proven(text, 32));
    EXPECT_FALSE(Proven(text, 28));
    EXPECT_FALSE(Proven(text, 36));
    // A catch block reached only by a resumed try is no entry, and the code before it stays proven.
    const std::string tried = Hook(48) + "push.i.e 1\nconv.i.v\nret.v\n" + "popz.v\npush.i.e 2\nconv.i.v\nret.v";
    EXPECT_TRUE(Proven(tried, 0));
    EXPECT_FALSE(Proven(tried, 48));
}

TEST_P(VMProof, AnEntryWithItemsMissingIsStillRefused) {
    // Script 1 starts at byte 4, where its code expects the int pushed before it: run from there, the conversion finds
    // nothing and is refused, called from proven code or run alone.
    CCode* s = Script(1, "push.i.e 1\nconv.i.v\nret.v");
    s->m_startOffset = 4;
    EXPECT_HAS(RunError(s), "conv :: not enough items on the stack");
    EXPECT_HAS(RunTextError("push.i.e 7\nconv.i.v\ncall.i #100001 0\nadd.v.v\nret.v"),
               "conv :: not enough items on the stack");
    // From its start the same code runs.
    s->m_startOffset = 0;
    RValue r = RunText("push.i.e 7\nconv.i.v\ncall.i #100001 0\nadd.v.v\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 8);
    RValue_Free(&r);
}

TEST_P(VMProof, AnEntryInsideAWordChecksItsItems) {
    // Script 1 starts at byte 2, inside its first word: the word read from there is popz.v (its opcode and type are the
    // two bytes of the constant the second word pushes), with nothing to drop. No proof covers a word there although the
    // code is proven from its start: it is refused, run alone or called from proven code, not run over what lies under
    // the items.
    CCode* s = Script(1, "push.i.e 0\npush.i.e -25083\nret.v"); // -25083: 0x9E05, popz.v
    ASSERT_TRUE(Proven("push.i.e 0\npush.i.e -25083\nret.v"));
    s->m_startOffset = 2;
    EXPECT_HAS(RunError(s), "popz :: not enough items on the stack");
    EXPECT_HAS(RunTextError("push.i.e 7\nconv.i.v\ncall.i #100001 0\nadd.v.v\nret.v"),
               "popz :: not enough items on the stack");
}

TEST_P(VMProof, ASelectorThatNamesScopeValuesChecksTheRestOfTheRun) {
    // A selector the code pushes is proven as naming an instance; -9 takes the scope value under it as well (here the
    // instance's id), which the proof left among the items: read through it, the variable is right, and an addition
    // after it, which would take the value the proof counted, is refused (not run over what lies under the items).
    FakeInstance* inst = world.Add(3);
    inst->vars[Var("x")] = RValue_MakeReal(4);
    const std::string scope = "push.i " + std::to_string(inst->id) + "\nconv.i.v\n";
    const std::string read = scope + "push.i.e -9\npush.v stack.x\n";
    ASSERT_TRUE(Proven(read + "add.v.v\nret.v"));
    EXPECT_HAS(RunTextError(read + "add.v.v\nret.v"), "add :: not enough items on the stack");
    RValue r = RunText(read + "push.i.e 1\nadd.i.v\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 5);
    RValue_Free(&r);
    // The store: the scope value goes with the selector, under them the value stored.
    const std::string store = "push.d 6\n" + scope + "push.i.e -9\npop.v.d stack.x\n";
    ASSERT_TRUE(Proven(store + "push.i.e -1\nconv.i.v\nret.v"));
    r = RunText(store + "push.i.e -1\nconv.i.v\nret.v");
    EXPECT_EQ(r.val, -1);
    RValue_Free(&r);
    EXPECT_EQ(inst->vars[Var("x")].val, 6);
    const std::string storeShort = store + "push.i.e 1\nconv.i.v\nadd.v.v\nret.v";
    ASSERT_TRUE(Proven(storeShort));
    EXPECT_HAS(RunTextError(storeShort), "add :: not enough items on the stack");
}

TEST_P(VMProof, ARunResumedByATryBlockChecksItsItems) {
    // The try body and its callee are proven; the catch block, reached with the caught value, then takes two values
    // where it holds one and an int: it is refused, not run over the frame record.
    Script(2, "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\nret.v");
    const std::string text = Hook(72) + "call.i #100002 0\npopz.v\n" + kUnhook + "push.i.e 0\nconv.i.v\nret.v\n" +
                             kUnhook + "push.i.e 1\nadd.v.v\nret.v";
    ASSERT_TRUE(Proven(text, 0));
    EXPECT_HAS(RunTextError(text), "add :: not enough items on the stack");
}

// Code naming a local past its run's cells (malformed: the tool refuses it) is proven as to its items, but the loop
// running proven code, which reads and stores locals untested, must not run it: wherever a run enters such code (its
// start, a script call from proven code, a return into it, call.v, a repeated run, code prepared again, a grown
// stack), every read and store of it gets what the handlers give. The locals named: slot 1 (the next cell: the frame
// record in the stack block), one past the largest id (2 GiB on) and one below the locals' ids (no slot).
TEST_P(VMProof, LocalsPastTheRunsCellsAreLeftToTheCheck) {
    const char* const locals[] = {"local.#100001", "local.#134217727", "local.#5"};
    for (const char* far : locals) {
        const std::string f = far;
        // What uses the local (a read, a store, the sequences the loop runs in one step), and what the handlers give.
        struct Use {
            std::string text;
            const char* want; // a part of the error, or the result as text ("?" for a store: below)
        };
        const Use uses[] = {
            {"push.l.v " + f + "\nret.v\n", "not set before reading it"},
            {"push.v " + f + "\nret.v\n", "Push :: Execution Error - Variable Get"},
            {"push.l.v " + f + "\npush.i.e 1\nadd.i.v\npop.v.v " + f + "\npush.i.e 2\nconv.i.v\nret.v\n",
             "not set before reading it"},
            {"push.l.v " + f +
                 "\npush.i.e 1\nset.i.v lt\nbt low\npush.i.e 3\nconv.i.v\nret.v\n"
                 "low:\npush.i.e 2\nconv.i.v\nret.v\n",
             "not set before reading it"},
            {"push.l.v " + f + "\npush.d 1.5\nmul.d.v\nret.v\n", "not set before reading it"},
            {"push.l.v " + f + "\npush.l.v " + f + "\nsub.v.v\nret.v\n", "not set before reading it"},
            {"push.i.e 3\nconv.i.v\npop.v.v " + f + "\npush.i.e 2\nconv.i.v\nret.v\n", "?"},
        };
        for (const Use& u : uses)
            for (int cells : {0, 1}) {
                // The store with no cells at all is dropped, as the handler drops it; with cells it is refused.
                const std::string want = std::string(u.want) != "?" ? u.want
                                         : cells == 0               ? "result 2"
                                                                    : "Pop :: Execution Error - Variable set failed";
                const auto outcome = [&](CCode* c) {
                    try {
                        RValue r = Run(c);
                        const std::string got = RValue_Kind(&r) == VALUE_REAL
                                                    ? "result " + std::to_string(static_cast<int>(r.val))
                                                    : "other";
                        RValue_Free(&r);
                        return got;
                    } catch (const QBQVLException& e) {
                        return std::string(e.Text());
                    }
                };
                const auto check = [&](const char* how, CCode* c) {
                    const std::string got = outcome(c);
                    EXPECT_NE(got.find(want), std::string::npos) << how << ", " << cells << " cells:\n"
                                                                 << u.text << "got: " << got;
                };
                ASSERT_TRUE(Proven(u.text)) << u.text;
                // Run alone, then again with its arrays prepared again.
                CCode* alone = Code(u.text, 0, cells);
                check("alone", alone);
                VMBuffer_ReleasePrepared(alone->m_pVM);
                check("prepared again", alone);
                // Called by call.i and by call.v from proven code with cells enough, then once the stack has grown.
                Script(1, u.text, 0, cells);
                check("call.i", Code("call.i #100001 0\nret.v"));
                check("call.v", Code("push.i.e -1\nconv.i.v\npush.i 100001\nconv.i.v\ncall.v 0\nret.v"));
                Script(2,
                       "push.v argpos.#0\npush.i.e 0\nset.i.v le\nbf rec\ncall.i #100001 0\nret.v\nrec:\n"
                       "push.v argpos.#0\npush.i.e 1\nsub.i.v\ncall.i #100002 1\nret.v",
                       1);
                check("call.i, 3,000 calls deep", Code("push.i 3000\nconv.i.v\ncall.i #100002 1\nret.v"));
                // Back in a caller that names it, from a proven callee with cells enough.
                Script(3, "push.i.e 1\nconv.i.v\nret.v");
                check("after a return", Code("call.i #100003 0\npopz.v\n" + u.text, 0, cells));
                // Run again and again for many selves, as events are.
                VMRepeatRun runs(Code(u.text, 0, cells));
                for (int k = 0; k < 3; ++k) {
                    std::string got;
                    try {
                        RValue r = RValue_MakeUndefined();
                        runs.Exec(nullptr, nullptr, &r);
                        got = RValue_Kind(&r) == VALUE_REAL ? "result " + std::to_string(static_cast<int>(r.val))
                                                            : "other";
                        RValue_Free(&r);
                    } catch (const QBQVLException& e) {
                        got = e.Text();
                    }
                    EXPECT_NE(got.find(want), std::string::npos) << "repeated, " << cells << " cells:\n"
                                                                 << u.text << got;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, VMProof, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Debug" : "Fast"; });

} // namespace
