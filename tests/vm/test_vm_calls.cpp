// test_vm_calls.cpp: script calls and frames, built-in calls, with-loops, the stack guards, in both loops.
#include "test_vm_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "value/ArgGetters.h"
#include "vm/VMBuffer.h"
#include "vm/CodeImageReader.h"
#include "vm/Script.h"
#include "vm/RuntimeError.h"
#include "vm/VMInternal.h"

namespace {

class VMCalls : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
    }
};

double Num(const RValue& v) { return v.val; }

// ---- script calls -------------------------------------------------------------------------------------------------

TEST_P(VMCalls, ArgumentsPadToTheDeclaredCountAndKeepExtras) {
    // Script 1 declares 3 arguments and returns argument_count * 100 + (arg2 is undefined ? 1 : 0).
    Script(1,
           "push.v argpos.#2\n"
           "popz.v\n"
           "push.i.e 0\n"
           "conv.i.v\n"
           "ret.v\n",
           3);
    // Called with 1 argument: the area has 3 cells, argument 2 is undefined; the result replaces the argument.
    Script(2,
           "push.v argpos.#2\n"
           "ret.v\n",
           3);
    RValue r = RunText("push.i.e 7\nconv.i.v\ncall.i #100002 1\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    // Called with 5: all 5 are kept.
    Script(3, "push.v argpos.#4\nret.v", 3);
    r = RunText("push.i.e 5\nconv.i.v\npush.i.e 4\nconv.i.v\npush.i.e 3\nconv.i.v\npush.i.e 2\nconv.i.v\n"
                "push.i.e 1\nconv.i.v\ncall.i #100003 5\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(Num(r), 5); // argument 4 is the fifth pushed from the top: the compiler pushes the last first
}

TEST_P(VMCalls, ReturnValuesFallingOffTheEndAndExit) {
    Script(1, "push.d 2.5\nconv.d.v\nret.v");
    Script(2, "push.i.e 1\npopz.i"); // falls off the end: number 0
    Script(3, "exit.i");             // exit: undefined
    RValue r = RunText("call.i #100001 0\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(Num(r), 2.5);
    r = RunText("call.i #100002 0\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(Num(r), 0);
    r = RunText("call.i #100003 0\nret.v");
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
    // A call in the middle of an expression: the caller's items below the call survive it.
    r = RunText("push.d 40\nconv.d.v\ncall.i #100001 0\nadd.v.v\nret.v");
    EXPECT_EQ(Num(r), 42.5);
}

TEST_P(VMCalls, LocalsAreFreshPerCallAndStringsAreReleased) {
    // Script 1 stores its argument into a local, then returns the local: the caller's string survives. The string is
    // made by the run (a constant's record is held by the constants too).
    Script(1, "push.v argpos.#0\npop.v.v local.x\npush.l.v local.x\nret.v", 1);
    RValue r = RunText("push.s \"hel\"\nconv.s.v\npush.s \"lo\"\nconv.s.v\nadd.v.v\ncall.i #100001 1\nret.v");
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "hello");
    EXPECT_EQ(r.pRefString->count, 1);
    RValue_Free(&r);
    // A local read before any store in a new call is an error, even if an earlier call stored it.
    Script(2, "push.l.v local.y\nret.v");
    EXPECT_HAS(RunTextError("call.i #100002 0\nret.v"), "local variable");
}

TEST_P(VMCalls, ArgumentsHoldingReferencesAreReleasedAtReturn) {
    // A string and an array passed 50 times each, as declared arguments, as extra ones past the declared count and to
    // a callee that pads: once the run is over only its result holds them. The string is made by the run (a constant's
    // record is held by the constants too).
    Script(1, "push.i.e 1\nconv.i.v\nret.v", 1);
    Script(2, "push.v argpos.#0\npopz.v\npush.i.e 2\nconv.i.v\nret.v", 4);
    const std::string calls = "push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                              "push.s \"he\"\nconv.s.v\npush.s \"ld\"\nconv.s.v\nadd.v.v\npop.v.v local.s\n"
                              "push.i.e 5\nconv.i.v\npush.i.e 0\npop.v.v local.a[]\n"
                              "loop:\n"
                              "push.l.v local.a\npush.l.v local.s\npush.l.v local.a\ncall.i #100001 3\npopz.v\n"
                              "push.l.v local.s\npush.l.v local.a\ncall.i #100002 2\npopz.v\n"
                              "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                              "push.l.v local.i\npush.i.e 50\nset.i.v lt\nbt loop\n";
    RValue a = RunText(calls + "push.l.v local.a\nret.v");
    ASSERT_EQ(RValue_Kind(&a), VALUE_ARRAY);
    EXPECT_EQ(a.pArray->m_refCount, 1);
    RValue_Free(&a);
    RValue s = RunText(calls + "push.l.v local.s\nret.v");
    ASSERT_EQ(RValue_Kind(&s), VALUE_STRING);
    EXPECT_EQ(s.pRefString->count, 1);
    RValue_Free(&s);
}

// The cells a call leaves behind (its locals, its arguments): a string among them, at each place, is released, and
// nothing else is touched, whatever the other kinds are (those sharing a holding kind's low bits among them; their
// payload would crash a release). The cells are taken as one run (VM_ReleaseDeadCells) and split at every place into
// locals and arguments (VM_ReleaseCallCells, as a return takes them), for every count of cells up to five (one argument
// and no locals, the usual call, has a way of its own).
TEST(VMDeadCells, OnlyTheHoldingKindsAreReleased) {
    const uint32_t others[] = {VALUE_REAL,  VALUE_UNDEFINED,   VALUE_OBJECT,     VALUE_INT32,   VALUE_BOOL,
                               VALUE_UNSET, 32 + VALUE_STRING, 64 + VALUE_ARRAY, 96 + VALUE_PTR};
    constexpr uint32_t kMostCells = 5;
    for (uint32_t kCells = 1; kCells <= kMostCells; ++kCells) {
        // split -1: VM_ReleaseDeadCells over all of them; else the first `split` as locals, the rest as arguments.
        for (int split = -1; split <= static_cast<int>(kCells); ++split) {
            for (int stringAt = -1; stringAt < static_cast<int>(kCells); ++stringAt) {
                for (uint32_t first = 0; first < std::size(others); ++first) {
                    SCOPED_TRACE(std::to_string(kCells) + " cells, split " + std::to_string(split) + ", string at " +
                                 std::to_string(stringAt) + ", kinds from " + std::to_string(first));
                    RefString* text = RefString_Create("held");
                    RefString_IncRef(text); // the cell's count and ours
                    RValue cells[kMostCells];
                    for (uint32_t i = 0; i < kCells; ++i) {
                        cells[i].v64 = 0xDEADBEEFDEADBEEFull; // not a pointer to anything
                        cells[i].flags = RVALUE_FLAG_OWNS_PTR;
                        cells[i].kind = others[(first + i) % std::size(others)];
                    }
                    RValue before[kMostCells];
                    std::memcpy(before, cells, sizeof cells);
                    if (stringAt >= 0) {
                        cells[stringAt].pRefString = text;
                        cells[stringAt].flags = 0;
                        cells[stringAt].kind = VALUE_STRING;
                    }
                    if (split < 0)
                        VM_ReleaseDeadCells(cells, kCells);
                    else
                        VM_ReleaseCallCells(cells, static_cast<uint32_t>(split), cells + split,
                                            kCells - static_cast<uint32_t>(split));
                    EXPECT_EQ(text->count, stringAt >= 0 ? 1 : 2);
                    for (uint32_t i = 0; i < kCells; ++i) {
                        if (static_cast<int>(i) == stringAt)
                            EXPECT_EQ(cells[i].kind, static_cast<uint32_t>(VALUE_UNDEFINED));
                        else
                            EXPECT_EQ(std::memcmp(&cells[i], &before[i], sizeof(RValue)), 0) << "cell " << i;
                    }
                    RefString_Release(text);
                    if (stringAt < 0) RefString_Release(text);
                }
            }
        }
    }
    VM_ReleaseDeadCells(nullptr, 0); // no cells: nothing is read
    VM_ReleaseCallCells(nullptr, 0, nullptr, 0);
}

TEST_P(VMCalls, ACalleeChangedBetweenCallsIsEnteredAsItIsNow) {
    // The same caller calls script 1 before and after a change to the script's code object: the second call enters
    // the code as it is then, whatever the first call worked out about it.
    struct Case {
        const char* what;
        const char* callee;
        int args, locals;
        void (*change)(CCode* callee, CCode* other);
        const char* want; // the second call's result as text, or the start of its error
    };
    const Case cases[] = {
        {"more arguments declared: the missing ones are undefined", "push.v argpos.#2\nret.v", 1, 0,
         [](CCode* c, CCode*) { c->m_args = 3; }, "undefined"},
        {"locals where there were none", "push.i.e 3\nconv.i.v\npop.v.v local.x\npush.l.v local.x\nret.v", 1, 0,
         [](CCode* c, CCode*) { c->m_locals = 16; }, "3"},
        {"another start", "push.i.e 1\nconv.i.v\nret.v\npush.i.e 2\nconv.i.v\nret.v", 1, 0,
         [](CCode* c, CCode*) { c->m_startOffset = 12; }, "2"},
        {"another buffer", "push.i.e 1\nconv.i.v\nret.v", 1, 0,
         [](CCode* c, CCode* o) {
             VMBuffer* const mine = c->m_pVM;
             c->m_pVM = o->m_pVM;
             o->m_pVM = mine;
         },
         "7"},
        {"a shorter buffer: the return cut off, the call falls off the end (0)", "push.i.e 1\nconv.i.v\nret.v", 1, 0,
         [](CCode* c, CCode*) { c->m_pVM->m_size -= 4; }, "0"},
        {"the prepared arrays let go of", "push.i.e 1\nconv.i.v\nret.v", 1, 0,
         [](CCode* c, CCode*) { VMBuffer_ReleasePrepared(c->m_pVM); }, "1"},
    };
    for (const Case& c : cases) {
        CCode* callee = Script(1, c.callee, c.args, c.locals);
        CCode* other = Code("push.i.e 7\nconv.i.v\nret.v");
        VMBuffer_Prepare(callee->m_pVM); // as by earlier calls: the first call below enters it in place
        VMBuffer_Prepare(other->m_pVM);
        CCode* caller = Code("push.i.e 5\nconv.i.v\ncall.i #100001 1\nret.v");
        const std::string first = RunError(caller); // the first call works out what it can about the callee
        (void)first;
        c.change(callee, other);
        std::string got;
        try {
            RValue r = Run(caller);
            got = RValue_Kind(&r) == VALUE_UNDEFINED ? "undefined"
                  : RValue_Kind(&r) == VALUE_REAL    ? std::to_string(static_cast<int>(r.val))
                                                     : "other";
            RValue_Free(&r);
        } catch (const QBQVLException& e) {
            got = e.Text();
        }
        EXPECT_EQ(got.compare(0, std::strlen(c.want), c.want), 0) << c.what << ": got \"" << got << "\"";
    }
}

TEST_P(VMCalls, EveryStoreToWhatACallPlanIsMadeFromMakesItAgain) {
    // A call trusts a code object's plan while VMBuffer_Generation is what it was when the plan was made: a store to
    // any field the plan is worked out from (the same value stored again too) moves the count on, and the next call
    // works the plan out again.
    struct Case {
        const char* what;
        void (*store)(CCode* code);
    };
    const Case cases[] = {
        {"the buffer's length", [](CCode* c) { c->m_pVM->m_size = c->m_pVM->m_size; }},
        {"the buffer", [](CCode* c) { c->m_pVM = static_cast<VMBuffer*>(c->m_pVM); }},
        {"the start offset", [](CCode* c) { c->m_startOffset = 0; }},
        {"the locals", [](CCode* c) { c->m_locals = c->m_locals; }},
        {"the arguments", [](CCode* c) { c->m_args = 1; }},
        {"the flags", [](CCode* c) { c->m_flags |= 0u; }},
        {"the prepared arrays let go of and made again",
         [](CCode* c) {
             VMBuffer_ReleasePrepared(c->m_pVM);
             VMBuffer_Prepare(c->m_pVM);
         }},
    };
    for (const Case& c : cases) {
        CCode* code = Script(1, "push.i.e 1\nconv.i.v\nret.v", 1, 0);
        EXPECT_EQ(code->m_callPlan.generation, UINT64_MAX) << c.what << ": no plan before the first call";
        VMBuffer_Prepare(code->m_pVM);
        const CCode::CallPlan* plan = VM_CallPlanOf(code);
        ASSERT_NE(plan, nullptr) << c.what;
        const uint64_t made = plan->generation;
        EXPECT_EQ(made, VMBuffer_Generation) << c.what;
        EXPECT_EQ(VM_CallPlanOf(code)->generation, made) << c.what << ": nothing stored, the plan kept";
        c.store(code);
        EXPECT_NE(VMBuffer_Generation, made) << c.what;
        plan = VM_CallPlanOf(code);
        ASSERT_NE(plan, nullptr) << c.what;
        EXPECT_EQ(plan->generation, VMBuffer_Generation) << c.what << ": worked out again";
        RValue r = Run(Code("push.i.e 5\nconv.i.v\ncall.i #100001 1\nret.v"));
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << c.what;
        EXPECT_EQ(r.val, 1) << c.what;
        RValue_Free(&r);
    }
}

// The script table as a loaded game has it (Script_Load): `count` scripts, their code objects left for the test to set.
void LoadScriptTable(std::vector<uint8_t>* image, uint32_t count) {
    image->assign(8 + 12 * size_t(count) + 16, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(image->data() + at, &v, 4); };
    const uint32_t name = 4 + 12 * count;
    put(0, count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = 4 + 4 * count + 8 * i;
        put(4 + 4 * i, entry);
        put(entry, name);
        put(entry + 4, i);
    }
    std::memcpy(image->data() + name, "qvl_Script_s", 13);
    CodeImage_Set(image->data(), uint32_t(image->size()));
    ASSERT_TRUE(Script_Load(image->data(), uint32_t(image->size()), image->data()));
}

TEST_P(VMCalls, ACallSiteGoesOnWithTheScriptItKeptOnlyWhileNothingItWasFoundByChanged) {
    // A script call running proven code keeps the code object it found (VMBuffer_KeptCallee) while VMBuffer_Generation
    // stays: after any change of the script table or a script's code object, the same call site gives what a call site
    // that never ran gives.
    // What the call of `caller` gives: its result as text, or its error's text.
    auto CallResult = [this](CCode* caller) -> std::string {
        try {
            RValue r = Run(caller);
            const std::string got = RValue_Kind(&r) == VALUE_UNDEFINED ? "undefined"
                                    : RValue_Kind(&r) == VALUE_REAL    ? std::to_string(static_cast<int>(r.val))
                                                                       : "other";
            RValue_Free(&r);
            return got;
        } catch (const QBQVLException& e) {
            return e.Text();
        }
    };
    std::vector<uint8_t> image;
    struct Case {
        const char* what;
        void (*change)(CCode* one, CCode* two, std::vector<uint8_t>* image);
        const char* want;
    };
    const Case cases[] = {
        {"the script's code object replaced",
         [](CCode*, CCode* two, std::vector<uint8_t>*) { Script_Get(0)->m_pCode = two; }, "2"},
        {"the table loaded again, the same code object set",
         [](CCode* one, CCode*, std::vector<uint8_t>* image) {
             Script_Get(0)->m_pCode = nullptr; // the test's own, never the table's to delete
             Script_Get(1)->m_pCode = nullptr;
             LoadScriptTable(image, 2);
             Script_Get(0)->m_pCode = one;
         },
         "1"},
        {"the table loaded again, another code object set",
         [](CCode*, CCode* two, std::vector<uint8_t>* image) {
             Script_Get(0)->m_pCode = nullptr;
             Script_Get(1)->m_pCode = nullptr;
             LoadScriptTable(image, 2);
             Script_Get(0)->m_pCode = two;
         },
         "2"},
        {"the table emptied",
         [](CCode*, CCode*, std::vector<uint8_t>*) {
             Script_Get(0)->m_pCode = nullptr;
             Script_Get(1)->m_pCode = nullptr;
             Script_Init();
         },
         nullptr},
        {"the script's code object taken away",
         [](CCode*, CCode*, std::vector<uint8_t>*) { Script_Get(0)->m_pCode = nullptr; }, nullptr},
    };
    const char* const callerText = "push.i.e 5\nconv.i.v\ncall.i #100000 1\nret.v";
    const uint32_t callAt = 8;
    for (const Case& c : cases) {
        LoadScriptTable(&image, 2);
        CCode* one = Code("push.i.e 1\nconv.i.v\nret.v", 1, 0);
        CCode* two = Code("push.i.e 2\nconv.i.v\nret.v", 1, 0);
        Script_Get(0)->m_pCode = one;
        Script_Get(1)->m_pCode = two;
        VMBuffer_Prepare(one->m_pVM); // as by earlier calls: the call below enters it in place
        CCode* caller = Code(callerText);
        EXPECT_EQ(CallResult(caller), "1") << c.what;
        if (!GetParam()) {
            // The loop that runs proven code kept the callee at the call's position.
            const uint8_t* const jumps = reinterpret_cast<const uint8_t*>(caller->m_pVM->m_pJumps);
            ASSERT_NE(jumps, nullptr) << c.what;
            EXPECT_EQ(VMBuffer_KeptCallee(jumps, callAt, VMBuffer_Generation), one) << c.what;
            EXPECT_EQ(CallResult(caller), "1") << c.what << ": the kept callee called again";
        }
        c.change(one, two, &image);
        const std::string fresh = CallResult(Code(callerText));
        if (c.want)
            EXPECT_EQ(fresh, c.want) << c.what;
        else
            EXPECT_NE(fresh, "1") << c.what;
        EXPECT_EQ(CallResult(caller), fresh) << c.what;
        if (Script_Count() > 1) {
            Script_Get(0)->m_pCode = nullptr;
            Script_Get(1)->m_pCode = nullptr;
        }
        Script_Init();
    }
    CodeImage_Set(nullptr, 0);
}

TEST_P(VMCalls, TheTracePrintsEveryScriptCallFromWhenItIsTurnedOn) {
    // A call site that has entered its callee in place (and kept it) prints the call once the trace is on, and stops
    // printing once it is off again.
    struct TraceOff {
        ~TraceOff() { VM_Trace = false; }
    } off;
    CCode* callee = Script(1, "push.i.e 7\nconv.i.v\nret.v", 1, 0, "gml_Script_traced");
    VMBuffer_Prepare(callee->m_pVM);
    CCode* caller = Code("push.i.e 5\nconv.i.v\ncall.i #100001 1\nret.v");
    // What a run of the caller prints, and its result.
    auto Printed = [&](double* result) {
        ::testing::internal::CaptureStdout();
        RValue r = Run(caller);
        std::fflush(stdout);
        *result = Num(r);
        RValue_Free(&r);
        return ::testing::internal::GetCapturedStdout();
    };
    const struct {
        bool trace;
        bool printed;
    } rounds[] = {{false, false}, {false, false}, {true, true}, {true, true}, {false, false}};
    for (size_t i = 0; i < std::size(rounds); ++i) {
        VM_Trace = rounds[i].trace;
        double result = 0;
        const std::string text = Printed(&result);
        EXPECT_EQ(result, 7) << "round " << i;
        EXPECT_EQ(text.find("script call = gml_Script_traced") != std::string::npos, rounds[i].printed)
            << "round " << i << ": \"" << text << "\"";
    }
}

TEST_P(VMCalls, TenThousandDeepRecursionGrowsTheStack) {
    // count(n) = n <= 0 ? 0 : 1 + count(n - 1)
    Script(1,
           "push.v argpos.#0\n"
           "push.i.e 0\n"
           "set.i.v le\n"
           "bf rec\n"
           "push.i.e 0\n"
           "conv.i.v\n"
           "ret.v\n"
           "rec:\n"
           "push.v argpos.#0\n"
           "push.i.e 1\n"
           "sub.i.v\n"
           "call.i #100001 1\n"
           "push.i.e 1\n"
           "add.i.v\n"
           "ret.v\n",
           1);
    RValue arg = RValue_MakeReal(10000);
    RValue r = Run(Code("push.v argpos.#0\ncall.i #100001 1\nret.v", 1), nullptr, nullptr, 1, &arg);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(Num(r), 10000);
}

TEST_P(VMCalls, RunawayRecursionIsReportedNotACrash) {
    Script(1, "call.i #100001 0\nret.v", 0, 16, "gml_Script_forever");
    std::string err = RunTextError("call.i #100001 0\nret.v");
    EXPECT_HAS(err, "Stack overflow detected - gml_Script_forever");
    EXPECT_EQ(VM_CurrentExec, nullptr);
}

// A built-in that runs the code in its argument's script slot through VM_Exec again: recursion through a native
// caller, one machine-stack level per run.
CCode* g_nativeTarget = nullptr;
void F_Reenter(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VM_Exec(g_nativeTarget, nullptr, nullptr, &result, nullptr, 0, nullptr);
}

TEST_P(VMCalls, RunawayRecursionThroughNativeCallersIsReported) {
    static bool added = false;
    if (!added) Function_Add("test_reenter", F_Reenter, 0);
    added = true;
    g_nativeTarget = Code("call.i test_reenter 0\nret.v", 0, 16, "gml_Script_native_loop");
    std::string err = RunError(g_nativeTarget);
    EXPECT_HAS(err, "Stack overflow detected - gml_Script_native_loop");
    EXPECT_EQ(VM_CurrentExec, nullptr); // every run the exception left is unlinked
    EXPECT_EQ(VM_CurrentArgs, nullptr);
}

TEST_P(VMCalls, CallToAMissingScriptIsAnError) {
    EXPECT_HAS(RunTextError("call.i #100077 0\nret.v"), "call to non-existent script");
}

// ---- built-ins --------------------------------------------------------------------------------------------------

void F_Sum2(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(Arg_GetReal(args, argc, 0) * 10 + Arg_GetReal(args, argc, 1));
}
int g_anyCount = -1;
void F_Any(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    g_anyCount = argc;
    result = RValue_MakeReal(argc);
}

TEST_P(VMCalls, BuiltinsGetTheirArgumentsInOrderAndTheResultReplacesThem) {
    static bool added = false;
    if (!added) {
        Function_Add("test_sum2", F_Sum2, 2);
        Function_Add("test_any", F_Any, -1);
    }
    added = true;
    // Argument 0 is pushed last (on top).
    RValue r = RunText("push.d 2\nconv.d.v\npush.d 1\nconv.d.v\ncall.i test_sum2 2\nret.v");
    EXPECT_EQ(Num(r), 12);
    // No arguments: the result gets a cell of its own; items below stay.
    r = RunText("push.d 5\nconv.d.v\ncall.i test_any 0\nadd.v.v\nret.v");
    EXPECT_EQ(Num(r), 5);
    EXPECT_EQ(g_anyCount, 0);
}

// Reports the count it was given and the kind names of its first three arguments as read through Arg_Value.
void F_Seen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string seen = std::to_string(argc);
    for (int i = 0; i < 3; ++i) seen += std::string(" ") + RValue_KindName(Arg_Value(args, argc, i));
    RValue_SetString(&result, seen.c_str());
}

TEST_P(VMCalls, BuiltinsRunWithTheCountGivenWhateverCountTheyRegistered) {
    static bool added = false;
    if (!added) {
        Function_Add("test_sum2b", F_Sum2, 2);
        Function_Add("test_seen", F_Seen, 2);
    }
    added = true;
    struct Case {
        const char* text;
        const char* seen;
    } cases[] = {
        {"call.i test_seen 0\nret.v", "0 undefined undefined undefined"},
        {"push.d 1\nconv.d.v\ncall.i test_seen 1\nret.v", "1 number undefined undefined"},
        {"push.d 1\nconv.d.v\npush.s \"b\"\nconv.s.v\npush.d 1\nconv.d.v\ncall.i test_seen 3\nret.v",
         "3 number string number"},
    };
    for (const Case& c : cases) {
        RValue r = RunText(c.text);
        EXPECT_STREQ(RValue_StringText(&r), c.seen) << c.text;
        RValue_Free(&r);
    }
    // A missing argument read with a number getter is the getter's own error, naming the built-in.
    EXPECT_HAS(RunTextError("push.d 1\nconv.d.v\ncall.i test_sum2b 1\nret.v"),
               "test_sum2b argument 2 incorrect type (undefined) expecting a Number (QBGR)");
    // Extra arguments are released with the others; the result replaces the whole argument area.
    RValue r = RunText("push.d 5\nconv.d.v\npush.d 9\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
                       "call.i test_sum2b 3\nadd.v.v\nret.v");
    EXPECT_EQ(Num(r), 17);
}

int g_countedCalls = 0;
void F_Counted(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    ++g_countedCalls;
    result = RValue_MakeReal(argc);
}

// The run goes on straight after a built-in that returns, in both loops; one that ends the run (a call of a built-in
// index that names none, in error-capture mode) leaves nothing after it run.
TEST_P(VMCalls, ABuiltinThatEndsTheRunLeavesTheRestUnrun) {
    static bool added = false;
    if (!added) Function_Add("test_counted", F_Counted, -1);
    added = true;
    g_countedCalls = 0;
    RValue r = RunText("push.d 1\nconv.d.v\ncall.i test_counted 1\ncall.i test_counted 1\npush.d 2\nconv.d.v\n"
                       "call.i test_counted 2\nret.v");
    EXPECT_EQ(g_countedCalls, 3);
    EXPECT_EQ(Num(r), 2);
    g_ErrorCaptureMode = true;
    g_ErrorRaised = false;
    g_countedCalls = 0;
    r = RunText("push.d 1\nconv.d.v\ncall.i test_counted 1\npopz.v\ncall.i #99998 0\npopz.v\n"
                "call.i test_counted 0\nret.v");
    g_ErrorCaptureMode = false;
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorRaised = false;
    EXPECT_EQ(g_countedCalls, 1);
    RValue_Free(&r);
}

// ---- with-loops -------------------------------------------------------------------------------------------------

// Appends self's number to a global list of digits (global.log = global.log * 10 + self.n).
const char* kLogSelf = "push.v global.log\n"
                       "push.i.e 10\n"
                       "mul.i.v\n"
                       "push.v self.n\n"
                       "add.v.v\n"
                       "pop.v.v global.log\n";

class VMWith : public VMCalls {
protected:
    // Runs a with-loop over `selector` (pushed as an int) and returns the visiting order as digits.
    double Visit(int selector, QBObjectBase* self) {
        std::string text = "push.d 0\nconv.d.v\npop.v.v global.log\npush.i " + std::to_string(selector) +
                           "\npushenv done\nbody:\n" + kLogSelf + "done:\npopenv body\npush.v global.log\nret.v";
        RValue r = Run(Code(text), self, self);
        return r.val;
    }
    FakeInstance* Add(int object, int n) {
        FakeInstance* i = world.Add(object);
        i->vars[Var("n")] = RValue_MakeReal(n);
        return i;
    }
};

TEST_P(VMWith, ObjectWithTwoAndThreeInstances) {
    Add(1, 1);
    Add(1, 2);
    EXPECT_EQ(Visit(1, nullptr), 12); // two: in list order
    Add(1, 3);
    EXPECT_EQ(Visit(1, nullptr), 321); // three: the last first, then backwards
}

TEST_P(VMWith, DescendantsAllSelfOtherAndInstanceIds) {
    world.children[1] = {2};
    FakeInstance* a = Add(1, 1);
    Add(2, 2);
    Add(3, 3);
    EXPECT_EQ(Visit(1, a->Obj()), 12);   // the child object's instance too, in list order
    EXPECT_EQ(Visit(-3, a->Obj()), 321); // all
    EXPECT_EQ(Visit(-1, a->Obj()), 1);   // self
    EXPECT_EQ(Visit(a->id, nullptr), 1); // an instance id
    a->dead = true;
    EXPECT_EQ(Visit(a->id, nullptr), 0); // a destroyed instance is skipped
    EXPECT_EQ(Visit(7, nullptr), 0);     // no instances: the body never runs
}

TEST_P(VMWith, SelfAndOtherAreRestoredAfterTheLoopAndAfterABreak) {
    FakeInstance* me = Add(9, 9);
    for (int i = 1; i <= 5; ++i) Add(1, i);
    // Break out on the first pass of a five-instance loop; self must be `me` again afterwards.
    const std::string text = "push.i.e 1\n"
                             "pushenv done\n"
                             "body:\n"
                             "brk: popenv body\n" // patched below into the break form (type byte 0xF0)
                             "b after\n"
                             "done:\n"
                             "popenv body\n"
                             "after:\n"
                             "push.v self.n\n"
                             "ret.v\n";
    CCode* c = Code(text);
    // The break popenv is the third word (push.i.e, pushenv, popenv): its type byte becomes 0xF0.
    ASSERT_EQ(c->m_pVM->m_pBuffer[8 + 3], 0xBB);
    c->m_pVM->m_pBuffer[8 + 2] = 0xF0;
    RValue r = Run(c, me->Obj(), me->Obj());
    EXPECT_EQ(r.val, 9);
    // After a full loop too; other is restored as well.
    r = Run(Code("push.i.e 1\npushenv done\nbody:\ndone:\npopenv body\npush.v other.n\nret.v"), me->Obj(), me->Obj());
    EXPECT_EQ(r.val, 9);
}

TEST_P(VMWith, InstancesDestroyedInsideTheLoopAreStillVisited) {
    for (int i = 1; i <= 4; ++i) Add(1, i);
    // The body marks every instance of object 1 destroyed on the first pass; the collected ones still run.
    world.destroyDuringLoop.clear();
    static FakeWorld* w;
    w = &world;
    static bool added = false;
    if (!added)
        Function_Add(
            "test_destroy_all",
            [](RValue& result, CInstance*, CInstance*, int, RValue*) {
                for (auto& i : w->instances) i->dead = true;
                result = RValue_MakeUndefined();
            },
            0);
    added = true;
    std::string text = "push.d 0\nconv.d.v\npop.v.v global.log\npush.i.e 1\npushenv done\nbody:\n"
                       "call.i test_destroy_all 0\npopz.v\n" +
                       std::string(kLogSelf) + "done:\npopenv body\npush.v global.log\nret.v";
    RValue r = RunText(text);
    EXPECT_EQ(r.val, 4321);
}

TEST_P(VMWith, GlobalAndLocalScopesAreRefused) {
    EXPECT_HAS(RunTextError("push.i.e -5\npushenv d\nd:\npopenv d"), "Cannot use global in with statement");
    EXPECT_HAS(RunTextError("push.i.e -7\npushenv d\nd:\npopenv d"), "Cannot use local in with statement");
}

// ---- the stack and the run chain ----------------------------------------------------------------------------------

TEST_P(VMCalls, ManyPushesWithoutACallGrowTheStack) {
    // 3,000 variables pushed by a loop, then all of them duplicated by one dup: 96 KiB of items, far beyond the
    // first 32 KiB block, with no script call in between.
    RValue r = RunText("push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                       "loop:\npush.l.v local.i\n"
                       "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                       "push.l.v local.i\npush.i 3000\nset.i.v lt\nbt loop\n"
                       "dup.v 2999\n"
                       "add.v.v\nret.v");
    // dup copies the top 3,000 items again in the same order: the new top is 2999, the item below it 2998.
    EXPECT_EQ(r.val, 2999 + 2998);
    EXPECT_HAS(RunTextError("push.d 1\nconv.d.v\ndup.v 4999"), "not enough items");
}

TEST_P(VMCalls, AnErrorLeavesNoDeadRunBehind) {
    RValue args[1] = {RValue_MakeReal(1)};
    EXPECT_EQ(VM_CurrentExec, nullptr);
    Script(1, "push.i.e 1\npush.i.e 0\ndiv.i.i\nret.v");
    std::string err = RunTextError("call.i #100001 0\nret.v");
    EXPECT_HAS(err, "DoDiv :: Divide by zero");
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_EQ(VM_CurrentArgs, nullptr);
    EXPECT_EQ(VM_CurrentArgCount, 0);
    // The next run works normally.
    RValue r = Run(Code("push.v argpos.#0\nret.v", 1), nullptr, nullptr, 1, args);
    EXPECT_EQ(r.val, 1);
}

TEST_P(VMCalls, ArgumentsAssignedInTheOutermostCodeGoBackToTheCaller) {
    RValue args[1] = {RValue_MakeReal(1)};
    RValue r =
        Run(Code("push.d 9\nconv.d.v\npop.v.v argpos.#0\npush.i.e 0\nconv.i.v\nret.v", 1), nullptr, nullptr, 1, args);
    (void)r;
    EXPECT_EQ(args[0].val, 9);
}

TEST_P(VMCalls, APreparedTableDoesNotOutliveARestart) {
    // Two buffers over the same bytes share one prepared table; after a restart, new code written at the same
    // address is prepared afresh instead of being served the old game's table.
    std::vector<uint8_t> first = Asm_AssembleOrDie("push.i.e 1\nconv.i.v\nret.v");
    std::vector<uint8_t> second = Asm_AssembleOrDie("call.i #100001 0\nret.v");
    std::vector<uint8_t> bytes(std::max(first.size(), second.size()) + 4, 0);
    std::memcpy(bytes.data(), first.data(), first.size());
    VMBuffer a, b;
    a.m_pBuffer = b.m_pBuffer = bytes.data();
    a.m_size = b.m_size = static_cast<int32_t>(first.size());
    VMBuffer_Prepare(&a);
    VMBuffer_Prepare(&b);
    EXPECT_EQ(a.m_pHandlers, b.m_pHandlers);
    EXPECT_EQ(VMBuffer_CacheCount(), 1);
    VM_Restart();
    EXPECT_EQ(VMBuffer_CacheCount(), 0);
    std::memcpy(bytes.data(), second.data(), second.size());
    VMBuffer c;
    c.m_pBuffer = bytes.data();
    c.m_size = static_cast<int32_t>(second.size());
    VMBuffer_Prepare(&c);
    EXPECT_NE(c.m_pHandlers, a.m_pHandlers);
    EXPECT_NE(c.m_pHandlers[0], a.m_pHandlers[0]); // a call, not the push of the old code
    EXPECT_EQ(c.m_pPcToIndex[8 / 4], 1);           // the second instruction starts at byte 8
    VMBuffer_ReleasePrepared(&a);
    VMBuffer_ReleasePrepared(&b);
    VMBuffer_ReleasePrepared(&c);
    a.m_pBuffer = b.m_pBuffer = c.m_pBuffer = nullptr;
}

TEST_P(VMCalls, InlineFormsGiveWhatTheHandlersGive) {
    // Each case runs in both loops (the parameter); the fast loop serves these forms inline.
    struct {
        const char* code;
        double want;
    } cases[] = {
        // variable to int truncates toward zero; out of the int range it takes the handler
        {"push.d 2.7\nconv.d.v\nconv.v.i\nconv.i.v\nret.v", 2},
        {"push.d -2.7\nconv.d.v\nconv.v.i\nconv.i.v\nret.v", -2},
        {"push.d 4294967298\nconv.d.v\nconv.v.i\nconv.i.v\nret.v", 2},
        // local array elements: a[2] = 5; a[1] = 7; a[2] * 10 + a[1]
        {"push.i.e 5\nconv.i.v\npush.i.e 2\npop.v.v local.a[]\npush.i.e 7\nconv.i.v\npush.i.e 1\npop.v.v local.a[]\n"
         "push.i.e 2\npush.v local.a[]\npush.i.e 10\nmul.i.v\npush.i.e 1\npush.v local.a[]\nadd.v.v\nret.v",
         57},
        // b = a shares the array (same owner, no copy): a[0] = 9 is seen through b; the fast loop leaves a shared
        // array to the handler, which decides about copying
        {"push.i.e 1\nconv.i.v\npush.i.e 0\npop.v.v local.a[]\npush.l.v local.a\npop.v.v local.b\n"
         "push.i.e 9\nconv.i.v\npush.i.e 0\npop.v.v local.a[]\npush.i.e 0\npush.v local.b[]\nret.v",
         9},
        // 40 elements appended one past the last (the storage growing on the way), then one more to the array shared
        // with b: a[40] + b[39] * 1000
        {"push.i.e 0\nconv.i.v\npop.v.v local.i\nb test\nfill:\npush.l.v local.i\npush.l.v local.i\nconv.v.i\n"
         "pop.v.v local.a[]\npush.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\ntest:\npush.l.v local.i\n"
         "push.i.e 40\nset.i.v lt\nbt fill\npush.l.v local.a\npop.v.v local.b\npush.i.e 100\nconv.i.v\n"
         "push.i.e 40\npop.v.v local.a[]\npush.i.e 40\npush.v local.a[]\npush.i.e 39\npush.v local.b[]\n"
         "push.i.e 1000\nmul.i.v\nadd.v.v\nret.v",
         39100},
        // a number constant as the code's last 8-byte instruction, read after a fall-through
        {"push.i 70000\nconv.i.v\nret.v", 70000},
        {"push.d 0.25\nconv.d.v\nret.v", 0.25},
    };
    for (const auto& c : cases) {
        RValue r = RunText(c.code);
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << c.code;
        EXPECT_EQ(r.val, c.want) << c.code;
        RValue_Free(&r);
    }
    // Reading an element past the end is the handler's out-of-range error in both loops.
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\npush.i.e 0\npop.v.v local.a[]\npush.i.e 3\npush.v local.a[]\nret.v"),
               "out of range");
    // The last instruction cut short: an error, never a read past the end.
    CCode* cut = Code("push.i.e 1\nconv.i.v\npush.l.v local.x");
    cut->m_pVM->m_size -= 4;
    EXPECT_HAS(RunError(cut), "runs past the end of the code");
}

TEST_P(VMCalls, ScriptCallsAndValueReturnsHaveFormsOfTheirOwn) {
    // Preparation gives call.i of a script index and ret.v forms of their own (the fast loop then leaves out the tests
    // of the word's type and the function's range); a call of a built-in, and a return of another type, keep their
    // opcode's. Script 1 returns argument 0 * 10 + argument 1; the caller adds 1 to what it returns.
    Script(1, "push.v argpos.#0\npush.i.e 10\nmul.i.v\npush.v argpos.#1\nadd.v.v\nret.v", 2);
    CCode* caller = Code("push.i.e 4\nconv.i.v\npush.i.e 3\nconv.i.v\ncall.i #100001 2\npush.i.e 1\nadd.i.v\nret.v");
    RValue r = Run(caller);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 35);
    RValue_Free(&r);
    const VMBuffer* b = caller->m_pVM;
    const uint8_t* forms = VMBuffer_Forms(b->m_pFused, static_cast<uint32_t>(b->m_size));
    EXPECT_EQ(forms[16], VM_FORM_CALL_SCRIPT); // after four 4-byte words
    EXPECT_EQ(forms[b->m_size - 4], VM_FORM_RET_V);
    CCode* other = Code("push.d 1\nconv.d.v\ncall.i #5 1\nret.i"); // prepared, not run
    VMBuffer* o = other->m_pVM;
    VMBuffer_Prepare(o);
    const uint8_t* otherForms = VMBuffer_Forms(o->m_pFused, static_cast<uint32_t>(o->m_size));
    EXPECT_EQ(otherForms[16], VM_BYTE_CALL);
    EXPECT_EQ(otherForms[o->m_size - 4], VM_BYTE_RET);
    // A script index naming no script, through the form: the error of the opcode's path.
    EXPECT_HAS(RunTextError("push.i.e 1\nconv.i.v\ncall.i #100078 1\nret.v"), "call to non-existent script");
}

// A read of an argument by its id (argid) names argument id - argument0's id, as the world has argument0's id when the
// code runs: the same code objects, prepared once, run while the world gives argument0 another id each time (none
// among them), with 1 and 3 arguments (a number, a number, a text). Each read gives the argument, or, outside the
// arguments, what the handlers give; the fast loop gives what the debug loop gives.
TEST_P(VMCalls, ArgumentsByIdFollowArgument0AsTheWorldHasIt) {
    const int ids[] = {0, 1, 39, 40, 41, 42, 43, 1000, 100000};
    std::vector<CCode*> codes;
    for (int id : ids) codes.push_back(Code("push.v argid.#" + std::to_string(id) + "\nret.v", 0, 0));
    // The outcome of a run: the text, or the kind and number of the value.
    const auto outcome = [&](CCode* code, int argc, bool debugLoop) {
        RValue args[3] = {RValue_MakeReal(7), RValue_MakeReal(8), RValue_MakeUndefined()};
        RValue_SetString(&args[2], "nine");
        VM_DebugLoop = debugLoop;
        std::string out;
        try {
            RValue r = Run(code, nullptr, nullptr, argc, args);
            out = RValue_KindName(&r);
            if (RValue_Kind(&r) == VALUE_REAL) out += " " + std::to_string(r.val);
            if (RValue_Kind(&r) == VALUE_STRING) out += std::string(" ") + RValue_StringText(&r);
            RValue_Free(&r);
        } catch (const QBQVLException& e) {
            out = std::string("error ") + e.Text();
        }
        VM_DebugLoop = GetParam();
        for (RValue& a : args) RValue_Free(&a);
        return out;
    };
    for (int a0 : {40, 0, 41, 1, 40}) {
        VM_World.argument0Id = a0;
        for (size_t i = 0; i < codes.size(); ++i)
            for (int argc : {1, 3}) {
                const int n = ids[i] - a0;
                const std::string got = outcome(codes[i], argc, GetParam());
                const std::string want = a0 > 0 && n >= 0 && n < argc ? (n == 0   ? "number 7.000000"
                                                                         : n == 1 ? "number 8.000000"
                                                                                  : "string nine")
                                                                      : outcome(codes[i], argc, true);
                EXPECT_EQ(got, want) << "argument0 " << a0 << ", argid." << ids[i] << ", " << argc << " arguments";
            }
    }
    EXPECT_EQ(outcome(codes[4], 3, true), "number 8.000000"); // argid.41 under argument0 40, by the handlers
}

TEST_P(VMCalls, MalformedCodeIsAnErrorNotACrash) {
    // A branch outside the code, an instruction whose operand runs past the end, an unknown extended selector.
    EXPECT_HAS(RunTextError("b 1000"), "outside the code");
    CCode* c = Code("push.i.e 1\npopz.i");
    c->m_pVM->m_pBuffer[4 + 3] = 0xC0; // popz becomes push.d with its 8-byte operand missing
    c->m_pVM->m_pBuffer[4 + 2] = 0x00;
    EXPECT_HAS(RunError(c), "runs past the end of the code");
    EXPECT_HAS(RunTextError("break field=99"), "Unhandled break instruction");
    EXPECT_HAS(RunTextError("pop.e.v 1\nadd.i.i"), "");
}

INSTANTIATE_TEST_SUITE_P(Loops, VMCalls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Debug" : "Fast"; });
INSTANTIATE_TEST_SUITE_P(Loops, VMWith, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Debug" : "Fast"; });

} // namespace
