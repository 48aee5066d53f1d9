// test_vm_repeat.cpp: runs of one code object repeated for many selves (VMRepeatRun), which keep their record and
// stack block from one run to the next: each run must behave as a run of its own (VM_Exec), in both loops.
#include "test_vm_fixture.h"

#include <string>
#include <vector>

namespace {

class VMRepeat : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
    }
    // The instance variable `name` of instance i (unset when it has none).
    RValue VarOf(FakeInstance* i, const std::string& name) {
        auto it = i->vars.find(Var(name));
        return it == i->vars.end() ? RValue_MakeUnset() : it->second;
    }
};

// The step of the frame bench: self.n += 1, and the code's result is self.n * 10.
const char* kStep = "push.v self.n\npush.i.e 1\nadd.i.v\npop.v.v self.n\n"
                    "push.v self.n\npush.i.e 10\nmul.i.v\nret.v";

TEST_P(VMRepeat, EachRunHasItsOwnSelfAndResult) {
    CCode* code = Code(kStep);
    std::vector<FakeInstance*> inst;
    for (int k = 0; k < 5; ++k) {
        inst.push_back(world.Add(1));
        inst.back()->vars[Var("n")] = RValue_MakeReal(100 * k);
    }
    VMRepeatRun runs(code);
    for (int frame = 0; frame < 3; ++frame) {
        for (int k = 0; k < 5; ++k) {
            RValue r = RValue_MakeUndefined();
            runs.Exec(inst[k]->Obj(), inst[k]->Obj(), &r);
            ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
            EXPECT_EQ(r.val, (100 * k + frame + 1) * 10);
            EXPECT_EQ(VM_CurrentExec, nullptr);
            EXPECT_EQ(VM_CurrentArgs, nullptr);
        }
    }
    for (int k = 0; k < 5; ++k) EXPECT_EQ(VarOf(inst[k], "n").val, 100 * k + 3);
}

TEST_P(VMRepeat, LocalsAndArgumentsStartAfreshInEveryRun) {
    // A local read before any store is an error in every run, whatever an earlier run stored; the declared argument
    // reads undefined in every run, whatever an earlier run assigned to it.
    CCode* code = Code("push.v argpos.#0\npush.i.e 7\nconv.i.v\nset.v.v eq\nbt bad\n" // kept from an earlier run?
                       "push.i.e 7\nconv.i.v\npop.v.v argpos.#0\n"
                       "push.v self.store\nconv.v.b\nbf skip\npush.i.e 5\nconv.i.v\npop.v.v local.x\nskip:\n"
                       "push.l.v local.x\nret.v\n"
                       "bad:\npush.d -1\nconv.d.v\nret.v",
                       1, 4);
    FakeInstance* a = world.Add(1);
    a->vars[Var("store")] = RValue_MakeBool(true);
    FakeInstance* b = world.Add(1);
    b->vars[Var("store")] = RValue_MakeBool(false);
    VMRepeatRun runs(code);
    RValue r = RValue_MakeUndefined();
    runs.Exec(a->Obj(), a->Obj(), &r);
    EXPECT_EQ(r.val, 5);
    std::string err;
    try {
        RValue r2 = RValue_MakeUndefined();
        runs.Exec(b->Obj(), b->Obj(), &r2);
        RValue_Free(&r2);
    } catch (const QBQVLException& e) {
        err = e.Text();
    }
    EXPECT_HAS(err, "local variable");
    EXPECT_EQ(VM_CurrentExec, nullptr);
    // After the error the next run works, with its argument undefined again and its local stored afresh.
    r = RValue_MakeUndefined();
    runs.Exec(a->Obj(), a->Obj(), &r);
    EXPECT_EQ(r.val, 5);
}

TEST_P(VMRepeat, AnErrorInsideAScriptCallLeavesTheNextRunWhole) {
    // The run fails two calls deep; the next run must start at the outermost code again, with nothing left linked.
    Script(1, "push.v self.fail\nconv.v.b\nbf ok\npush.i.e 1\npush.i.e 0\ndiv.i.i\nok:\npush.i.e 3\nconv.i.v\nret.v");
    Script(2, "call.i #100001 0\npush.i.e 1\nadd.i.v\nret.v");
    CCode* code = Code("call.i #100002 0\npush.i.e 2\nmul.i.v\nret.v");
    FakeInstance* good = world.Add(1);
    good->vars[Var("fail")] = RValue_MakeBool(false);
    FakeInstance* bad = world.Add(1);
    bad->vars[Var("fail")] = RValue_MakeBool(true);
    VMRepeatRun runs(code);
    for (int round = 0; round < 3; ++round) {
        RValue r = RValue_MakeUndefined();
        runs.Exec(good->Obj(), good->Obj(), &r);
        EXPECT_EQ(r.val, 8);
        std::string err;
        try {
            RValue r2 = RValue_MakeUndefined();
            runs.Exec(bad->Obj(), bad->Obj(), &r2);
        } catch (const QBQVLException& e) {
            err = e.Text();
        }
        EXPECT_HAS(err, "Divide by zero");
        EXPECT_EQ(VM_CurrentExec, nullptr);
        EXPECT_EQ(VM_CurrentArgs, nullptr);
        EXPECT_EQ(VM_CurrentArgCount, 0);
    }
}

TEST_P(VMRepeat, ARunThatGrowsItsStackIsFollowedByOrdinaryRuns) {
    // count(n) recursion 5,000 deep moves the run into a larger heap block; the runs before and after use a block of
    // their own as usual.
    Script(1,
           "push.v argpos.#0\npush.i.e 0\nset.i.v le\nbf rec\npush.i.e 0\nconv.i.v\nret.v\n"
           "rec:\npush.v argpos.#0\npush.i.e 1\nsub.i.v\ncall.i #100001 1\npush.i.e 1\nadd.i.v\nret.v\n",
           1);
    CCode* code = Code("push.v self.depth\ncall.i #100001 1\nret.v");
    FakeInstance* shallow = world.Add(1);
    shallow->vars[Var("depth")] = RValue_MakeReal(3);
    FakeInstance* deep = world.Add(1);
    deep->vars[Var("depth")] = RValue_MakeReal(5000);
    VMRepeatRun runs(code);
    for (FakeInstance* i : {shallow, deep, shallow, deep, shallow}) {
        RValue r = RValue_MakeUndefined();
        runs.Exec(i->Obj(), i->Obj(), &r);
        EXPECT_EQ(r.val, VarOf(i, "depth").val);
    }
}

// A built-in that runs the repeated code again from inside one of its runs.
VMRepeatRun* g_repeat = nullptr;
void F_RepeatInside(RValue& result, CInstance*, CInstance* other, int, RValue*) {
    g_repeat->Exec(reinterpret_cast<QBObjectBase*>(other), reinterpret_cast<QBObjectBase*>(other), &result);
}

TEST_P(VMRepeat, ARunStartedFromInsideARunOfTheSameCodeIsARunOfItsOwn) {
    static bool added = false;
    if (!added) Function_Add("test_repeat_inside", F_RepeatInside, 0);
    added = true;
    // self.n += 1; while self.n < 3 the run starts another run of itself (on other, the same instance) and adds its
    // result: the nested runs see their own locals and leave the outer run's record alone.
    CCode* code = Code("push.v self.n\npush.i.e 1\nadd.i.v\npop.v.v self.n\n"
                       "push.v self.n\npop.v.v local.mine\n"
                       "push.v self.n\npush.i.e 3\nset.i.v lt\nbf last\n"
                       "call.i test_repeat_inside 0\npush.l.v local.mine\nadd.v.v\nret.v\n"
                       "last:\npush.l.v local.mine\nret.v",
                       0, 4);
    FakeInstance* i = world.Add(1);
    i->vars[Var("n")] = RValue_MakeReal(0);
    VMRepeatRun runs(code);
    g_repeat = &runs;
    RValue r = RValue_MakeUndefined();
    runs.Exec(i->Obj(), i->Obj(), &r);
    EXPECT_EQ(r.val, 3 + 2 + 1); // the innermost run's local first, each outer one adds its own
    i->vars[Var("n")] = RValue_MakeReal(1);
    r = RValue_MakeUndefined();
    runs.Exec(i->Obj(), i->Obj(), &r);
    EXPECT_EQ(r.val, 3 + 2);
    g_repeat = nullptr;
    EXPECT_EQ(VM_CurrentExec, nullptr);
}

TEST_P(VMRepeat, RunsGivenArgumentsAndEmptyCodeGoThroughTheSingleRun) {
    // With arguments current (a walk started from inside a script call), each run is handed them as Code_Execute
    // hands them; code without instructions runs nothing.
    CCode* code = Code("push.v argpos.#1\nret.v");
    VMRepeatRun runs(code);
    RValue args[2] = {RValue_MakeReal(4), RValue_MakeReal(6)};
    RValue* savedArgs = VM_CurrentArgs;
    const int32_t savedCount = VM_CurrentArgCount;
    VM_CurrentArgs = args;
    VM_CurrentArgCount = 2;
    RValue r = RValue_MakeUndefined();
    runs.Exec(nullptr, nullptr, &r);
    VM_CurrentArgs = savedArgs;
    VM_CurrentArgCount = savedCount;
    EXPECT_EQ(r.val, 6);
    CCode* empty = Code("push.i.e 1\nconv.i.v\nret.v");
    empty->m_pVM->m_size = 0; // a code object without instructions
    VMRepeatRun none(empty);
    RValue u = RValue_MakeUndefined();
    none.Exec(nullptr, nullptr, &u);
    EXPECT_EQ(RValue_Kind(&u), VALUE_UNDEFINED);
}

// The selves of a batch (ExecEach): hands out the listed ones in order, counting how often it is asked.
struct Selves {
    std::vector<FakeInstance*> list;
    size_t given = 0;
    int asked = 0;
    static QBObjectBase* Next(void* ctx) {
        Selves* s = static_cast<Selves*>(ctx);
        s->asked++;
        return s->given < s->list.size() ? s->list[s->given++]->Obj() : nullptr;
    }
    // ExecEach over the list (the first one taken as ExecEach's first).
    void Run(VMRepeatRun& runs, RValue* result) {
        given = 1;
        runs.ExecEach(list[0]->Obj(), &Selves::Next, this, result);
    }
};

TEST_P(VMRepeat, ABatchRunsEverySelfInTurn) {
    // self.n += 1 and self.seen = the number of selves asked for so far: each run sees its own self, and the next self
    // is asked for only when the run before it has ended.
    CCode* code = Code("push.v self.n\npush.i.e 1\nadd.i.v\npop.v.v self.n\n"
                       "push.v self.n\npush.i.e 10\nmul.i.v\nret.v");
    Selves selves;
    for (int k = 0; k < 6; ++k) {
        selves.list.push_back(world.Add(1));
        selves.list.back()->vars[Var("n")] = RValue_MakeReal(100 * k);
    }
    VMRepeatRun runs(code);
    const int64_t owner = g_CurrentArrayOwner;
    for (int frame = 0; frame < 3; ++frame) {
        selves.asked = 0;
        RValue r = RValue_MakeUndefined();
        selves.Run(runs, &r);
        EXPECT_EQ(selves.asked, 6); // five more selves, then none
        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
        EXPECT_EQ(r.val, (500 + frame + 1) * 10); // the last run's result
        EXPECT_EQ(VM_CurrentExec, nullptr);
        EXPECT_EQ(VM_CurrentArgs, nullptr);
        EXPECT_EQ(VM_CurrentArgCount, 0);
        EXPECT_EQ(g_CurrentArrayOwner, owner);
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(VarOf(selves.list[k], "n").val, 100 * k + 3);
    // A batch of one self, and single runs between batches, keep the same record going.
    selves.list.resize(1);
    RValue r = RValue_MakeUndefined();
    selves.Run(runs, &r);
    EXPECT_EQ(r.val, 4 * 10);
    runs.Exec(selves.list[0]->Obj(), selves.list[0]->Obj(), &r);
    EXPECT_EQ(r.val, 5 * 10);
}

TEST_P(VMRepeat, EveryRunOfABatchStartsWithFreshLocalsAndArguments) {
    // As LocalsAndArgumentsStartAfreshInEveryRun, inside one batch: the run of an instance that does not store the
    // local fails reading it, which ends the batch with the error; the selves after it are not asked for.
    CCode* code = Code("push.v argpos.#0\npush.i.e 7\nconv.i.v\nset.v.v eq\nbt bad\n"
                       "push.i.e 7\nconv.i.v\npop.v.v argpos.#0\n"
                       "push.v self.store\nconv.v.b\nbf skip\npush.i.e 5\nconv.i.v\npop.v.v local.x\nskip:\n"
                       "push.l.v local.x\npop.v.v self.got\npush.i.e 1\nconv.i.v\nret.v\n"
                       "bad:\npush.d -1\nconv.d.v\nret.v",
                       1, 4);
    Selves selves;
    for (bool store : {true, true, true, false, true, true}) {
        selves.list.push_back(world.Add(1));
        selves.list.back()->vars[Var("store")] = RValue_MakeBool(store);
    }
    VMRepeatRun runs(code);
    const int64_t owner = g_CurrentArrayOwner;
    std::string err;
    RValue r = RValue_MakeUndefined();
    try {
        selves.Run(runs, &r);
    } catch (const QBQVLException& e) {
        err = e.Text();
    }
    EXPECT_HAS(err, "local variable");
    EXPECT_EQ(selves.asked, 3); // the fourth self was the last one given
    for (int k = 0; k < 3; ++k) EXPECT_EQ(VarOf(selves.list[k], "got").val, 5);
    const RValue unrun = VarOf(selves.list[4], "got");
    EXPECT_EQ(RValue_Kind(&unrun), VALUE_UNSET);
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_EQ(g_CurrentArrayOwner, owner);
    // The caller goes on with the rest in a new batch.
    selves.list.erase(selves.list.begin(), selves.list.begin() + 4);
    RValue_Free(&r);
    r = RValue_MakeUndefined();
    selves.Run(runs, &r);
    EXPECT_EQ(r.val, 1);
    EXPECT_EQ(VarOf(selves.list[0], "got").val, 5);
    EXPECT_EQ(VarOf(selves.list[1], "got").val, 5);
}

TEST_P(VMRepeat, ABatchGoesOnPastDeepCallsAndAGrownStack) {
    // count(n) recursion: 5,000 deep moves the run into a larger heap block, which ends the batch's reuse of the
    // record; each self's result lands in self.got, so every self of the list must have run, in order.
    Script(1,
           "push.v argpos.#0\npush.i.e 0\nset.i.v le\nbf rec\npush.i.e 0\nconv.i.v\nret.v\n"
           "rec:\npush.v argpos.#0\npush.i.e 1\nsub.i.v\ncall.i #100001 1\npush.i.e 1\nadd.i.v\nret.v\n",
           1);
    CCode* code = Code("push.v self.depth\ncall.i #100001 1\npop.v.v self.got\nexit.i");
    Selves selves;
    for (int depth : {3, 40, 5000, 7, 5000, 2}) {
        selves.list.push_back(world.Add(1));
        selves.list.back()->vars[Var("depth")] = RValue_MakeReal(depth);
    }
    VMRepeatRun runs(code);
    for (int round = 0; round < 2; ++round) {
        RValue r = RValue_MakeUndefined();
        size_t done = 0;
        // A batch that ends before the list does is followed by another from the next self, as a walk does.
        while (done < selves.list.size()) {
            Selves rest;
            rest.list.assign(selves.list.begin() + done, selves.list.end());
            rest.Run(runs, &r);
            done += rest.given;
        }
        for (FakeInstance* i : selves.list) EXPECT_EQ(VarOf(i, "got").val, VarOf(i, "depth").val);
        for (FakeInstance* i : selves.list) i->vars[Var("got")] = RValue_MakeReal(-1);
        EXPECT_EQ(VM_CurrentExec, nullptr);
    }
}

// A built-in that starts a batch of the repeated code from inside one of its runs, over `other` twice.
Selves* g_innerSelves = nullptr;
void F_BatchInside(RValue& result, CInstance*, CInstance*, int, RValue*) { g_innerSelves->Run(*g_repeat, &result); }

TEST_P(VMRepeat, ABatchStartedFromInsideARunOfTheSameCodeRunsOneByOne) {
    static bool added = false;
    if (!added) Function_Add("test_batch_inside", F_BatchInside, 0);
    added = true;
    // self.n += 1; an instance with self.outer set starts a batch over the inner instances from inside its run.
    CCode* code = Code("push.v self.n\npush.i.e 1\nadd.i.v\npop.v.v self.n\n"
                       "push.v self.outer\nconv.v.b\nbf done\ncall.i test_batch_inside 0\npopz.v\n"
                       "done:\npush.v self.n\nret.v",
                       0, 0);
    Selves outer, inner;
    for (int k = 0; k < 3; ++k) {
        outer.list.push_back(world.Add(1));
        outer.list.back()->vars[Var("n")] = RValue_MakeReal(0);
        outer.list.back()->vars[Var("outer")] = RValue_MakeBool(true);
        inner.list.push_back(world.Add(1));
        inner.list.back()->vars[Var("n")] = RValue_MakeReal(10);
        inner.list.back()->vars[Var("outer")] = RValue_MakeBool(false);
    }
    VMRepeatRun runs(code);
    g_repeat = &runs;
    g_innerSelves = &inner;
    RValue r = RValue_MakeUndefined();
    outer.Run(runs, &r);
    g_repeat = nullptr;
    g_innerSelves = nullptr;
    EXPECT_EQ(r.val, 1);
    for (FakeInstance* i : outer.list) EXPECT_EQ(VarOf(i, "n").val, 1);
    for (FakeInstance* i : inner.list) EXPECT_EQ(VarOf(i, "n").val, 13); // once from each outer run
    EXPECT_EQ(VM_CurrentExec, nullptr);
}

TEST_P(VMRepeat, CallsHandTheirArgumentsBackBitForBit) {
    // Code declaring three arguments keeps the third as given (undefined when not given, whatever an earlier call stored
    // in its cell), stores 11, 22 and 33 over the three and, for a self with `fail` set, then fails: every call, of any
    // count of values, on its way out too, hands the caller's cells back holding what the code stored, and touches no
    // cell past the count.
    CCode* code = Code("push.v argpos.#2\npop.v.v local.t\n"
                       "push.i.e 11\nconv.i.v\npop.v.v argpos.#0\n"
                       "push.i.e 22\nconv.i.v\npop.v.v argpos.#1\n"
                       "push.i.e 33\nconv.i.v\npop.v.v argpos.#2\n"
                       "push.v self.fail\nconv.v.b\nbf ok\npush.i.e 1\npush.i.e 0\ndiv.i.i\n"
                       "ok:\npush.l.v local.t\nret.v",
                       3, 4);
    FakeInstance* good = world.Add(1);
    good->vars[Var("fail")] = RValue_MakeBool(false);
    FakeInstance* bad = world.Add(1);
    bad->vars[Var("fail")] = RValue_MakeBool(true);
    VMRepeatRun runs(code);
    const double stored[3] = {11, 22, 33};
    for (int round = 0; round < 2; ++round) {
        for (int argc : {2, 3, 1, 0, 2}) {
            for (FakeInstance* self : {good, bad, good}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(argc) + " values, " +
                             (self == bad ? "failing" : "ending"));
                RValue argv[4];
                for (int i = 0; i < 4; ++i) argv[i] = RValue_MakeReal(i + 1);
                RValue r = RValue_MakeUndefined();
                std::string err;
                try {
                    runs.Call(self->Obj(), self->Obj(), &r, argc, argv);
                } catch (const QBQVLException& e) {
                    err = e.Text();
                }
                if (self == bad) {
                    EXPECT_HAS(err, "Divide by zero");
                } else {
                    EXPECT_EQ(err, "");
                    if (argc == 3) {
                        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
                        EXPECT_EQ(r.val, 3);
                    } else {
                        EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
                    }
                }
                for (int i = 0; i < 4; ++i) {
                    ASSERT_EQ(RValue_Kind(&argv[i]), VALUE_REAL) << "cell " << i;
                    EXPECT_EQ(argv[i].val, i < argc ? stored[i] : i + 1) << "cell " << i;
                }
                EXPECT_EQ(VM_CurrentExec, nullptr);
                EXPECT_EQ(VM_CurrentArgs, nullptr);
                EXPECT_EQ(VM_CurrentArgCount, 0);
            }
        }
    }
}

TEST_P(VMRepeat, CallsInPlaceReleaseTheirArgumentsOnEveryWayOut) {
    // Code declaring two arguments stores the second over the first, then, for a self with `fail` set, fails, else
    // gives the first. Calls of two strings written into the record's cells (ArgumentCells) once it has them, else of
    // two or three lent (Call, three being more than the code declares), ending or failing: the cells are there for two
    // values after the first call and never for three, and once a call and its result are over each string is held by
    // the caller alone.
    CCode* code = Code("push.v argpos.#1\npop.v.v argpos.#0\n"
                       "push.v self.fail\nconv.v.b\nbf ok\npush.i.e 1\npush.i.e 0\ndiv.i.i\n"
                       "ok:\npush.v argpos.#0\nret.v",
                       2, 0);
    FakeInstance* good = world.Add(1);
    good->vars[Var("fail")] = RValue_MakeBool(false);
    FakeInstance* bad = world.Add(1);
    bad->vars[Var("fail")] = RValue_MakeBool(true);
    RefString* texts[3] = {RefString_Create("first"), RefString_Create("second"), RefString_Create("third")};
    const auto text = [&](int i) {
        RefString_IncRef(texts[i]);
        RValue v;
        v.pRefString = texts[i];
        v.flags = 0;
        v.kind = VALUE_STRING;
        return v;
    };
    VMRepeatRun runs(code);
    int calls = 0, inPlace = 0;
    for (int round = 0; round < 3; ++round) {
        for (int argc : {2, 3, 2}) {
            for (FakeInstance* self : {good, bad, good, good}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(argc) + " values, " +
                             (self == bad ? "failing" : "ending"));
                RValue* const cells = runs.ArgumentCells(argc);
                EXPECT_EQ(cells != nullptr, calls > 0 && argc == 2);
                RValue r = RValue_MakeUndefined();
                RValue argv[3];
                std::string err;
                try {
                    if (cells) {
                        for (int i = 0; i < argc; ++i) cells[i] = text(i);
                        ++inPlace;
                        runs.CallInPlace(self->Obj(), self->Obj(), &r, argc);
                    } else {
                        for (int i = 0; i < argc; ++i) argv[i] = text(i);
                        runs.Call(self->Obj(), self->Obj(), &r, argc, argv);
                    }
                } catch (const QBQVLException& e) {
                    err = e.Text();
                }
                if (!cells)
                    for (int i = 0; i < argc; ++i) RValue_Free(&argv[i]);
                ++calls;
                if (self == bad) {
                    EXPECT_HAS(err, "Divide by zero");
                    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
                } else {
                    EXPECT_EQ(err, "");
                    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
                    EXPECT_EQ(r.pRefString, texts[1]);
                }
                RValue_Free(&r);
                for (int i = 0; i < 3; ++i) EXPECT_EQ(texts[i]->count, 1) << "string " << i;
                EXPECT_EQ(VM_CurrentExec, nullptr);
                EXPECT_EQ(VM_CurrentArgs, nullptr);
                EXPECT_EQ(VM_CurrentArgCount, 0);
            }
        }
    }
    EXPECT_GT(inPlace, 10);
    for (RefString* t : texts) RefString_Release(t);
}

INSTANTIATE_TEST_SUITE_P(Loops, VMRepeat, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Debug" : "Fast"; });

} // namespace
