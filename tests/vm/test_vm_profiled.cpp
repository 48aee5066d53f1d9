// test_vm_profiled.cpp: the interpreter's sections while the profiler measures a frame: a run of a code object, a
// script call and a built-in call each open one under the section that was open, in both loops and for runs repeated
// over selves (VMRepeatRun) as for single runs; a run left by an error closes every section it opened; nothing is
// recorded while the profiler is off.
#include "test_vm_fixture.h"
#include "value/ArgGetters.h"
#include "vm/BuiltinFunction.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"

namespace {

void F_Twice(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(Arg_GetReal(args, argc, 0) * 2);
}
void F_Fail(RValue&, CInstance*, CInstance*, int, RValue*) { Runtime_Error("failed on purpose"); }

class VMProfiled : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
        static const bool added =
            (Function_Add("test_prof_twice", F_Twice, 1), Function_Add("test_prof_fail", F_Fail, 0), true);
        (void)added;
        // Measuring, with no dump file and no samples.
        Profiler_Setup(nullptr, 0, true, "game.win");
        Profiler_SetStreaming(true);
    }
    void TearDown() override {
        Profiler_Free();
        VMTest::TearDown();
    }
    // The child of `parent` with this key (null when none).
    static const ProfilerNode* Child(const ProfilerNode* parent, uint32_t kind, uint32_t id) {
        const auto& nodes = Profiler_Nodes();
        for (int32_t c = parent->firstChild; c >= 0; c = nodes[c].nextSibling)
            if (nodes[c].key == Profiler_Key(kind, id)) return &nodes[c];
        return nullptr;
    }
    static const ProfilerNode* Root() { return &Profiler_Nodes()[0]; }
};

TEST_P(VMProfiled, RunsScriptCallsAndBuiltinCallsAreSectionsOfTheTree) {
    CCode* script = Script(4, "push.i.e 3\nconv.i.v\ncall.i test_prof_twice 1\nret.v", 0, 16, "gml_Script_four");
    script->m_index = 41;
    CCode* step = Code("call.i #100004 0\npop.v.v self.r\npush.i.e 1\nconv.i.v\ncall.i test_prof_twice 1\nret.v", 0, 16,
                       "gml_step");
    step->m_index = 40;
    const int twice = Function_FindBuiltin("test_prof_twice");
    ASSERT_GE(twice, 0);

    Profiler_BeginFrame();
    ASSERT_EQ(g_ProfilerActive, 1);
    // One single run and three repeated ones (the second and third reuse the kept record).
    RValue r = Run(step, world.Add(1)->Obj());
    EXPECT_EQ(r.val, 2);
    VMRepeatRun runs(step);
    for (int k = 0; k < 3; ++k) {
        FakeInstance* inst = world.Add(1);
        RValue each = RValue_MakeUndefined();
        runs.Exec(inst->Obj(), inst->Obj(), &each);
        EXPECT_EQ(each.val, 2);
    }
    EXPECT_EQ(Profiler_Depth(), 0) << "every section opened was closed";
    Profiler_EndFrame();

    const ProfilerNode* run = Child(Root(), PROFILER_CODE, 40);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->calls, 4u);
    const ProfilerNode* call = Child(run, PROFILER_CODE, 41);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->calls, 4u);
    const ProfilerNode* inner = Child(call, PROFILER_BUILTIN, uint32_t(twice));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->calls, 4u);
    const ProfilerNode* direct = Child(run, PROFILER_BUILTIN, uint32_t(twice));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->calls, 4u);
    EXPECT_EQ(Profiler_Nodes().size(), 5u) << "the same call under one parent is one node";
}

TEST_P(VMProfiled, ARunLeftByAnErrorClosesItsSectionsAndNothingIsMeasuredWhileOff) {
    CCode* script = Script(5, "call.i test_prof_fail 0\nret.v", 0, 16, "gml_Script_five");
    script->m_index = 51;
    CCode* code = Code("call.i #100005 0\nret.v", 0, 16, "gml_failing");
    code->m_index = 50;
    Profiler_BeginFrame();
    Profiler_Push(PROFILER_ENGINE, PROF_HANDLE_STEP);
    EXPECT_HAS(RunError(code), "failed on purpose");
    EXPECT_EQ(Profiler_Depth(), 1) << "only the section open before the run is left";
    Profiler_Pop();
    Profiler_EndFrame();
    const ProfilerNode* step = Child(Root(), PROFILER_ENGINE, PROF_HANDLE_STEP);
    ASSERT_NE(step, nullptr);
    const ProfilerNode* run = Child(step, PROFILER_CODE, 50);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->calls, 1u);
    ASSERT_NE(Child(run, PROFILER_CODE, 51), nullptr);

    // Streaming off: the next frame measures nothing.
    const size_t nodes = Profiler_Nodes().size();
    Profiler_SetStreaming(false);
    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 0);
    RValue r = Run(Code("push.i.e 2\nconv.i.v\ncall.i test_prof_twice 1\nret.v"));
    EXPECT_EQ(r.val, 4);
    Profiler_EndFrame();
    EXPECT_EQ(Profiler_Nodes().size(), nodes);
    EXPECT_EQ(run->calls, 1u);
}

INSTANTIATE_TEST_SUITE_P(Loops, VMProfiled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Debug" : "Fast"; });

} // namespace
