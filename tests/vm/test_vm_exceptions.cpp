// test_vm_exceptions.cpp: try/catch/finally across script calls and runs, rethrows, runtime errors caught as error
// structs, the no-handler report, the game's unhandled-exception handler and the call stack, in both loops.
#include <regex>

#include "test_vm_fixture.h"
#include "value/GC.h"
#include "vm/JSRuntime.h"
#include "vm/RuntimeError.h"

namespace {

class VMExceptions : public VMTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_DebugLoop = GetParam();
        if (Function_FindBuiltin("@@typeof@@") < 0) JS_RegisterVMBuiltins(); // once per test program
        VM_ObjectSemantics = true;
    }
    void TearDown() override {
        VM_ObjectSemantics = false;
        VMTest::TearDown();
    }

    // global.s holds the string "kept text" and global.a an array; *s and *a are the test's own references to them.
    void HoldGlobals(RValue* s, RValue* a) {
        RValue none = RunText("push.s \"kept text\"\nconv.s.v\npop.v.v global.s\n"
                              "push.i.e 2\nconv.i.v\npush.i.e 0\npop.v.v global.a[]\npush.i.e 0\nconv.i.v\nret.v");
        RValue_Free(&none);
        *s = RunText("push.v global.s\nret.v");
        *a = RunText("push.v global.a\nret.v");
        ASSERT_EQ(RValue_Kind(s), VALUE_STRING);
        ASSERT_EQ(RValue_Kind(a), VALUE_ARRAY);
    }

    // "push.i {name}" becomes the byte offset of the line "name:" (the try built-ins take code offsets).
    std::string Resolve(const std::string& text) {
        std::regex ref("\\{([A-Za-z_][A-Za-z0-9_]*)\\}");
        std::string zeroed = std::regex_replace(text, ref, "0");
        std::string out = text;
        std::smatch m;
        std::string scan = text;
        while (std::regex_search(scan, m, ref)) {
            std::string label = m[1];
            size_t at = zeroed.find("\n" + label + ":");
            EXPECT_NE(at, std::string::npos) << "no label " << label;
            AsmContext sizes; // only the length matters: any id and string index will do
            sizes.resolveVariable = [](const std::string&, int, int) { return 100000; };
            sizes.stringIndex = [](const std::string&) { return 0; };
            // Branches in the prefix may name labels further on: any offset has the same size.
            std::string prefix = std::regex_replace(zeroed.substr(0, at + 1),
                                                    std::regex("(^|\\n)(b|bt|bf) [A-Za-z_][A-Za-z0-9_]*"), "$1$2 0");
            int offset = static_cast<int>(Asm_AssembleOrDie(prefix, sizes).size());
            out = std::regex_replace(out, std::regex("\\{" + label + "\\}"), std::to_string(offset));
            scan = m.suffix();
        }
        return out;
    }
    CCode* TryCode(const std::string& text, int args = 0) { return Code(Resolve(text), args); }
    std::string Text(const RValue& v) {
        const char* t = RValue_Kind(&v) == VALUE_STRING ? RValue_StringText(&v) : nullptr;
        return t ? t : "";
    }
};

// Pushes the two try-hook arguments (finally pc below, catch pc on top) and calls the hook.
std::string Hook(const std::string& catchLabel, const std::string& finallyLabel) {
    auto pc = [](const std::string& l) { return l.empty() ? std::string("-1") : "{" + l + "}"; };
    return "push.i " + pc(finallyLabel) + "\nconv.i.v\npush.i " + pc(catchLabel) +
           "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
}
const char* kUnhook = "call.i @@try_unhook@@ 0\npopz.v\n";
const char* kFinishCatch = "call.i @@finish_catch@@ 0\npopz.v\n";
const char* kFinishFinally = "call.i @@finish_finally@@ 0\npopz.v\n";

// global.log = global.log + text (a trace of what ran, in order)
std::string Log(const std::string& text) {
    return "push.v global.log\npush.s \"" + text + "\"\nadd.s.v\npop.v.v global.log\n";
}
const char* kLogStart = "push.s \"\"\nconv.s.v\npop.v.v global.log\n";

TEST_P(VMExceptions, AThrowThreeCallsDeepIsCaughtByTheOutermostTry) {
    // Script 3 throws; scripts 2 and 1 only pass the call through; what follows the throw never runs.
    Script(3, Log("3") + "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n" + Log("after") +
                  "push.i.e 0\nconv.i.v\nret.v");
    Script(2, Log("2") + "call.i #100003 0\nret.v");
    Script(1, Log("1") + "call.i #100002 0\nret.v");
    // Items left on the stack under the try block must be where they were after the catch.
    CCode* main = TryCode(std::string(kLogStart) + "push.d 40\nconv.d.v\n" + Hook("catch", "") +
                          "call.i #100001 0\npopz.v\n" + kUnhook +
                          "b done\n"
                          "catch:\npop.v.v local.e\n" +
                          kUnhook + kFinishCatch + Log("c") +
                          "push.v global.log\npush.l.v local.e\nadd.v.v\npop.v.v global.log\n"
                          "done:\npush.d 2\nconv.d.v\nadd.v.v\nret.v");
    RValue r = Run(main);
    EXPECT_EQ(r.val, 42); // the 40 pushed before the try block is still there
    RValue log = RunText("push.v global.log\nret.v");
    EXPECT_EQ(Text(log), "123cboom");
    RValue_Free(&log);
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_FALSE(JS_ExceptionPending);
}

TEST_P(VMExceptions, ACatchAfterTheStackGrewFindsItsItemsInPlace) {
    // Script 1 recurses 3,000 levels (the stack block moves to larger blocks several times) and throws at the
    // bottom; the try block's record keeps its height from the top of the block, so the resume lands right.
    Script(1,
           "push.v argpos.#0\npush.i.e 0\nset.i.v le\nbf deeper\n"
           "push.s \"bottom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n"
           "deeper:\npush.v argpos.#0\npush.i.e 1\nsub.i.v\ncall.i #100001 1\nret.v",
           1);
    RValue r = Run(TryCode("push.d 40\nconv.d.v\n" + Hook("catch", "") +
                           "push.i 3000\nconv.i.v\ncall.i #100001 1\npopz.v\n" + kUnhook +
                           "b done\n"
                           "catch:\npop.v.v local.e\n" +
                           kUnhook + kFinishCatch + "done:\npush.d 2\nconv.d.v\nadd.v.v\nret.v"));
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, 42);
    EXPECT_EQ(VM_CurrentExec, nullptr);
}

TEST_P(VMExceptions, TryRecordsLeftOpenGoWithTheirCall) {
    // Script 1 opens two try blocks and returns without closing them: they go with its frame, so a later throw in
    // the caller finds no handler (and nothing is leaked, which the sanitizer build checks).
    Script(1, Resolve(Hook("c", "") + Hook("c", "") +
                      "push.i.e 0\nconv.i.v\nret.v\nc:\npopz.v\npush.i.e 1\nconv.i.v\nret.v"));
    EXPECT_HAS(RunTextError("call.i #100001 0\npopz.v\npush.s \"late\"\nconv.s.v\ncall.i @@throw@@ 1\nret.v"),
               "Unable to find a handler for exception late");
    // The outermost code's own open try block ends with its run.
    RValue r = Run(TryCode(Hook("c", "") + "push.i.e 3\nconv.i.v\nret.v\nc:\npopz.v\npush.i.e 4\nconv.i.v\nret.v"));
    EXPECT_EQ(r.val, 3);
    EXPECT_FALSE(VM_HasScriptHandler());
}

TEST_P(VMExceptions, FinallyRunsOnTheNormalPathAndOnTheThrowPathThenTheExceptionGoesOn) {
    // The inner try has only a finally; the outer try catches what the finally passes on. The finally code starts
    // by dropping the caught value (the normal path pushes a null in its place) and removes its own try record.
    Script(1, Log("t") + "push.s \"x\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\npush.i.e 0\nconv.i.v\nret.v");
    const std::string normal = "push.i.e 1\npopz.i\n";
    const std::string thrown = "call.i #100001 0\npopz.v\n";
    for (const auto& [body, want] : {std::pair{normal, std::string("f")}, std::pair{thrown, std::string("tfcx")}}) {
        std::string text = std::string(kLogStart) + Hook("outer", "") + Hook("", "fin") + body +
                           "call.i @@Null@@ 0\n"
                           "fin:\npopz.v\n" +
                           kUnhook + Log("f") + kFinishFinally + kUnhook +
                           "b done\n"
                           "outer:\npop.v.v local.e\n" +
                           kUnhook + kFinishCatch + Log("c") +
                           "push.v global.log\npush.l.v local.e\nadd.v.v\npop.v.v global.log\n"
                           "done:\npush.v global.log\nret.v";
        RValue r = Run(TryCode(text));
        EXPECT_EQ(Text(r), want) << body;
        RValue_Free(&r);
        EXPECT_FALSE(JS_ExceptionPending);
    }
    EXPECT_EQ(VM_CurrentExec, nullptr);
}

TEST_P(VMExceptions, ARethrowFromACatchReachesTheNextHandler) {
    // The inner catch rethrows what it caught (after leaving its try block); the outer catch gets the same value.
    std::string text = std::string(kLogStart) + Hook("outer", "") + Hook("inner", "") +
                       "push.s \"v\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n" + kUnhook +
                       "b innerdone\n"
                       "inner:\npop.v.v local.e\n" +
                       kUnhook + Log("i") + "push.l.v local.e\ncall.i @@throw@@ 1\npopz.v\n" + Log("not reached") +
                       "innerdone:\n" + kUnhook +
                       "b done\n"
                       "outer:\npop.v.v local.e\n" +
                       kUnhook + kFinishCatch + Log("o") +
                       "push.v global.log\npush.l.v local.e\nadd.v.v\npop.v.v global.log\n"
                       "done:\npush.v global.log\nret.v";
    RValue r = Run(TryCode(text));
    EXPECT_EQ(Text(r), "iov");
    RValue_Free(&r);
}

TEST_P(VMExceptions, ItemsLeftOnTheStackByTheCallsAThrowLeavesAreReleased) {
    // A string and an array, each held by a global; every frame the throw leaves holds more references to both on
    // the stack (values, a number, a string item, a with-block over three instances), and so does the handler's
    // frame above its try mark. Once the catch has run, only the globals and the test hold them: nothing leaked.
    for (int i = 0; i < 3; ++i) world.Add(7);
    RValue s, a;
    ASSERT_NO_FATAL_FAILURE(HoldGlobals(&s, &a));
    const int32_t strings = s.pRefString->count;
    const int32_t arrays = a.pArray->m_refCount;
    const std::string held = "push.v global.s\npush.i.e 5\npush.s \"item\"\npush.v global.a\n";
    Script(3, held + "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nret.v");
    // Script 2 calls on from inside a with-loop over the three instances of object 7.
    Script(2, held + "push.i 7\npushenv done\nbody:\n" + held +
                  "call.i #100003 0\npopz.v\npopz.v\npopz.s\npopz.i\npopz.v\n"
                  "done:\npopenv body\npopz.v\npopz.s\npopz.i\npopz.v\npush.i.e 0\nconv.i.v\nret.v");
    Script(1, held + "push.v global.s\npush.v global.a\ncall.i #100002 0\nadd.v.v\nret.v");
    for (int round = 0; round < 3; ++round) {
        RValue r = Run(TryCode("push.v global.s\n" + Hook("catch", "") + held + "call.i #100001 0\npopz.v\n" +
                               "popz.v\npopz.s\npopz.i\npopz.v\n" + kUnhook +
                               "b done\n"
                               "catch:\npop.v.v local.e\n" +
                               kUnhook + kFinishCatch + "done:\nret.v"));
        EXPECT_EQ(Text(r), "kept text"); // the value pushed below the try block is still there
        RValue_Free(&r);
        EXPECT_EQ(s.pRefString->count, strings) << "round " << round;
        EXPECT_EQ(a.pArray->m_refCount, arrays) << "round " << round;
    }
    RValue_Free(&s);
    RValue_Free(&a);
}

TEST_P(VMExceptions, ItemsHeldWhereAnInstructionFailsAndInCatchCodeAreReleased) {
    // The same held references, now where an instruction fails (a string where a number is wanted) in the frame the
    // error leaves and in the handler's own frame, and in catch code, which only an exception reaches: a catch block
    // holding items calls a script that fails, or fails itself; the outer try of the same frame takes the error.
    RValue s, a;
    ASSERT_NO_FATAL_FAILURE(HoldGlobals(&s, &a));
    const int32_t strings = s.pRefString->count;
    const int32_t arrays = a.pArray->m_refCount;
    const std::string held = "push.v global.s\npush.i.e 5\npush.s \"item\"\npush.v global.a\n";
    const std::string drop = "popz.v\npopz.s\npopz.i\npopz.v\n";
    const std::string fail = "push.v global.s\npush.i.e 1\nconv.i.v\nsub.v.v\npopz.v\n";
    const std::string call = "call.i #100001 0\npopz.v\n";
    Script(1, held + fail + drop + "push.i.e 0\nconv.i.v\nret.v");
    struct Shape {
        std::string body, catchBody;
    };
    for (const Shape& shape : {Shape{call, call}, Shape{fail, fail}, Shape{call, fail}, Shape{fail, call}}) {
        RValue r = Run(TryCode(
            "push.v global.s\n" + Hook("outer", "") + held + Hook("inner", "") + held + shape.body + drop + kUnhook +
            "b inner_done\n"
            "inner:\npop.v.v local.e\n" +
            kUnhook + kFinishCatch + held + shape.catchBody + drop + "inner_done:\n" + drop + kUnhook +
            "b done\n"
            "outer:\npop.v.v local.e\n" +
            kUnhook + kFinishCatch + "done:\nret.v"));
        EXPECT_EQ(Text(r), "kept text"); // the value pushed below the try blocks is still there
        RValue_Free(&r);
        EXPECT_EQ(s.pRefString->count, strings) << shape.body << "/" << shape.catchBody;
        EXPECT_EQ(a.pArray->m_refCount, arrays) << shape.body << "/" << shape.catchBody;
    }
    RValue_Free(&s);
    RValue_Free(&a);
}

// A built-in that notes what the call set up for it (its name, the write-owner stack's height), changes the array
// owner and then fails or returns.
bool g_holdFails = false;
const char* g_holdName = nullptr;
int g_holdProtect = -1;
void F_HoldAndMaybeFail(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_holdName = Runtime_CurrentBuiltinName();
    g_holdProtect = g_GCProtectCount;
    g_CurrentArrayOwner = 12345;
    if (g_holdFails) Runtime_Error("test_hold :: failed");
    result = RValue_MakeReal(1);
}

TEST_P(VMExceptions, ABuiltinsArgumentsAreReleasedAndTheCallsStatePutBackWhetherItReturnsOrFails) {
    // Arguments holding the string and the array behind numbers or not, the built-in returning or failing inside a
    // try: either way the call's own references are given back, and the name, the array owner and the write-owner
    // stack are as before the call (the built-in saw its name and, called from the fast loop, a null pushed).
    static bool added = false;
    if (!added) Function_Add("test_hold", F_HoldAndMaybeFail, -1);
    added = true;
    RValue s, a;
    ASSERT_NO_FATAL_FAILURE(HoldGlobals(&s, &a));
    const int32_t strings = s.pRefString->count;
    const int32_t arrays = a.pArray->m_refCount;
    struct Case {
        std::string args;
        int count;
    };
    const std::string num = "push.i.e 3\nconv.i.v\n", str = "push.v global.s\n", arr = "push.v global.a\n";
    for (const bool fails : {false, true})
        for (const Case& c : {Case{str, 1}, Case{arr + str, 2}, Case{str + num, 2}, Case{num + arr, 2},
                              Case{num + num + str + arr, 4}, Case{num, 1}}) {
            g_holdFails = fails;
            g_holdName = nullptr;
            g_holdProtect = -1;
            const int protect = g_GCProtectCount;
            const int64_t owner = g_CurrentArrayOwner;
            const char* name = g_CurrentBuiltinName;
            RValue r = Run(TryCode(Hook("catch", "") + c.args + "call.i test_hold " + std::to_string(c.count) +
                                   "\npopz.v\n" + kUnhook +
                                   "push.i.e 0\nconv.i.v\nret.v\n"
                                   "catch:\npop.v.v local.e\n" +
                                   kUnhook + kFinishCatch + "push.i.e 7\nconv.i.v\nret.v"));
            const std::string what = c.args + (fails ? " failing" : " returning");
            EXPECT_EQ(r.val, fails ? 7 : 0) << what;
            RValue_Free(&r);
            EXPECT_STREQ(g_holdName, "test_hold") << what;
            EXPECT_EQ(g_holdProtect, g_GCEnabled && !GetParam() ? protect + 1 : protect)
                << what; // the fast loop's null
            EXPECT_EQ(g_GCProtectCount, protect) << what;
            EXPECT_EQ(g_CurrentArrayOwner, owner) << what;
            EXPECT_EQ(g_CurrentBuiltinName, name) << what;
            EXPECT_EQ(s.pRefString->count, strings) << what;
            EXPECT_EQ(a.pArray->m_refCount, arrays) << what;
        }
    g_holdFails = false;
    RValue_Free(&s);
    RValue_Free(&a);
}

// A built-in that runs a script through a run of its own (a native caller between two runs).
CCode* g_inner = nullptr;
void F_RunInner(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    VM_Exec(g_inner, reinterpret_cast<QBObjectBase*>(self), reinterpret_cast<QBObjectBase*>(other), &result, nullptr, 0,
            nullptr);
}

TEST_P(VMExceptions, AThrowInAnInnerRunResumesTheOuterRunAtItsCatch) {
    static bool added = false;
    if (!added) Function_Add("test_run_inner", F_RunInner, 0);
    added = true;
    g_inner = Code(Log("in") + "push.s \"deep\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n" + Log("after") +
                       "push.i.e 0\nconv.i.v\nret.v",
                   0, 16, "gml_Script_inner");
    std::string text = std::string(kLogStart) + Hook("catch", "") + "call.i test_run_inner 0\npopz.v\n" + kUnhook +
                       "b done\ncatch:\npop.v.v local.e\n" + kUnhook + kFinishCatch +
                       "push.v global.log\npush.l.v local.e\nadd.v.v\npop.v.v global.log\n"
                       "done:\npush.v global.log\nret.v";
    RValue r = Run(TryCode(text));
    EXPECT_EQ(Text(r), "indeep");
    RValue_Free(&r);
    EXPECT_EQ(VM_CurrentExec, nullptr);
    EXPECT_EQ(VM_CurrentArgs, nullptr);
}

struct ExitCalled {
    int code;
};
void ThrowOnExit(int code) { throw ExitCalled{code}; }

// A built-in that performs code the way the event performer does: its own catch hands errors to the unhandled path.
void F_PerformLikeAnEvent(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    try {
        VM_Exec(g_inner, reinterpret_cast<QBObjectBase*>(self), reinterpret_cast<QBObjectBase*>(other), &result,
                nullptr, 0, nullptr);
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}

TEST_P(VMExceptions, ANativeCatchBetweenRunsLetsAnOuterTryTakeTheError) {
    static bool added = false;
    if (!added) Function_Add("test_perform", F_PerformLikeAnEvent, 0);
    added = true;
    g_VMRunServices.exit = ThrowOnExit;
    g_inner = Code("push.i.e 1\npush.i.e 0\ndiv.i.i\nret.v", 0, 16, "gml_Object_ev_Create_0");
    std::string text = Hook("catch", "") + "call.i test_perform 0\npopz.v\n" + kUnhook +
                       "push.i.e 0\nconv.i.v\nret.v\n"
                       "catch:\npop.v.v local.e\n" +
                       kUnhook + kFinishCatch + "push.i.e 7\nconv.i.v\nret.v";
    RValue r = RValue_MakeUndefined();
    bool exited = false;
    try {
        r = Run(TryCode(text));
    } catch (const ExitCalled&) {
        exited = true;
    }
    EXPECT_FALSE(exited);
    EXPECT_EQ(r.val, 7);
    g_VMRunServices.exit = nullptr;
}

TEST_P(VMExceptions, ARuntimeErrorIsCaughtAsAnErrorStruct) {
    Script(1, "push.i.e 1\npush.i.e 0\ndiv.i.i\nret.v");
    std::string text = Hook("catch", "") + "call.i #100001 0\npopz.v\n" + kUnhook +
                       "push.i.e 0\nconv.i.v\nret.v\n"
                       "catch:\npop.v.v local.e\n" +
                       kUnhook + kFinishCatch + "push.l.v local.e\nret.v";
    RValue r = Run(TryCode(text));
    ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
    QBObjectBase* err = r.pObj;
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->m_className, "QBQVLException");
    RValue m;
    ASSERT_EQ(JS_GetProperty(err, &m, "message"), VALUE_STRING);
    EXPECT_HAS(Text(m), "DoDiv :: Divide by zero");
    ASSERT_EQ(JS_GetProperty(err, &m, "longMessage"), VALUE_STRING);
    EXPECT_HAS(Text(m), "Divide by zero");
    ASSERT_EQ(JS_GetProperty(err, &m, "stacktrace"), VALUE_ARRAY);
    ASSERT_EQ(JS_GetProperty(err, &m, "line"), VALUE_REAL);
    // The members are not enumerable.
    EXPECT_EQ(m.flags & JS_ATTR_ENUMERABLE, 0u);
    RValue_Free(&r);
}

TEST_P(VMExceptions, AThrowWithNoHandlerIsTheRuntimeErrorNamingTheValue) {
    // A string, a number, and an error object carrying its own call stack.
    EXPECT_HAS(RunTextError("push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\nret.v"),
               "Unable to find a handler for exception boom\nNO CALLSTACK\n");
    EXPECT_HAS(RunTextError("push.i.e 3\nconv.i.v\ncall.i @@throw@@ 1\nret.v"),
               "Unable to find a handler for exception 3\nNO CALLSTACK\n");
    // @@NewObject@@ takes (name, value): the value is pushed first, the name last (on top).
    std::string err = RunTextError("push.s \"from far\"\nconv.s.v\npush.s \"callstack\"\nconv.s.v\n"
                                   "call.i @@NewObject@@ 2\ncall.i @@throw@@ 1\nret.v");
    // A struct is shown in its text form; its own "callstack" replaces NO CALLSTACK.
    EXPECT_HAS(err, "Unable to find a handler for exception {");
    EXPECT_HAS(err, "callstack");
    EXPECT_HAS(err, "}\nfrom far\n");
    // An error object shows as "name: message".
    EXPECT_HAS(RunTextError("call.i @@NullObject@@ 0\ncall.i @@new@@ 1\nret.v"),
               "Unable to find a handler for exception TypeError: Trying to construct something that isn't a function");
    EXPECT_FALSE(JS_ExceptionPending);
    EXPECT_EQ(VM_CurrentExec, nullptr);
}

// ---- the unhandled path -------------------------------------------------------------------------------------------

TEST_P(VMExceptions, TheGamesHandlerDecidesTheExitCode) {
    g_VMRunServices.exit = ThrowOnExit;
    // Script 1 is the handler: it returns 5 when it received an object (the error struct), else 7.
    Script(1,
           "push.v argpos.#0\ncall.i @@typeof@@ 1\npush.s \"object\"\nconv.s.v\nset.v.v eq\nbf other\n"
           "push.i.e 5\nconv.i.v\nret.v\nother:\npush.i.e 7\nconv.i.v\nret.v",
           1);
    RValue first = RunText("push.i 100001\nconv.i.v\ncall.i exception_unhandled_handler 1\nret.v");
    EXPECT_EQ(RValue_Kind(&first), VALUE_UNDEFINED); // nothing was set before
    // Setting it again hands back the first one.
    RValue second = RunText("push.i 100001\nconv.i.v\ncall.i exception_unhandled_handler 1\nret.v");
    EXPECT_EQ(RValue_Kind(&second), VALUE_OBJECT);
    std::string err;
    try {
        RValue r = RunText("push.i.e 1\npush.i.e 0\ndiv.i.i\nret.v");
        RValue_Free(&r);
    } catch (const QBQVLException& e) {
        try {
            VM_UnhandledException(e);
        } catch (const ExitCalled& x) {
            EXPECT_EQ(x.code, 5);
            err = "exited";
        }
    }
    EXPECT_EQ(err, "exited");
    g_ErrorCaptureMode = false;
    // A handler that is not callable is refused.
    EXPECT_HAS(RunTextError("push.i 100077\nconv.i.v\ncall.i exception_unhandled_handler 1\nret.v"),
               "attempting to call invalid function with script index 100077");
    EXPECT_HAS(RunTextError("push.s \"x\"\nconv.s.v\ncall.i exception_unhandled_handler 1\nret.v"),
               "argument needs to be callable");
    g_VMRunServices.exit = nullptr;
}

TEST_P(VMExceptions, AHandlerThatFailsLeavesTheDefaultReportAndExitCode1) {
    g_VMRunServices.exit = ThrowOnExit;
    g_ErrorHeadless = true;
    Script(1, "push.i.e 1\npush.i.e 0\ndiv.i.i\nret.v", 1); // the handler divides by zero
    RValue prev = RunText("push.i 100001\nconv.i.v\ncall.i exception_unhandled_handler 1\nret.v");
    RValue_Free(&prev);
    testing::internal::CaptureStdout();
    int code = -1;
    try {
        RValue r = RunText("push.s \"first\"\nconv.s.v\ncall.i @@throw@@ 1\nret.v");
        RValue_Free(&r);
    } catch (const QBQVLException& e) {
        try {
            VM_UnhandledException(e);
        } catch (const ExitCalled& x) {
            code = x.code;
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_HAS(out, "Unable to find a handler for exception first");
    g_ErrorEnding = false;
    g_ErrorHeadless = false;
    g_ErrorCaptureMode = false;
    g_VMRunServices.exit = nullptr;
}

TEST_P(VMExceptions, MethodCallRefusesWhatIsNotAMethod) {
    RValue result = RValue_MakeReal(5);
    RValue notMethod = RValue_MakeUndefined();
    RValue_CreateString(&notMethod, "text");
    std::string err;
    try {
        Method_Call(nullptr, nullptr, &result, &notMethod, 0, nullptr);
    } catch (const QBQVLException& e) {
        err = e.Text();
    }
    EXPECT_HAS(err, "argument is not a method, unable to call");
    RValue_Free(&notMethod);
    RValue badIndex = RValue_MakeReal(100077);
    err.clear();
    try {
        Method_Call(nullptr, nullptr, &result, &badIndex, 0, nullptr);
    } catch (const QBQVLException& e) {
        err = e.Text();
    }
    EXPECT_HAS(err, "attempting to call invalid function with script index 100077");
    // A script by index: its result comes back, the old result released first.
    Script(1, "push.v argpos.#0\npush.i.e 2\nmul.i.v\nret.v", 1);
    RValue index = RValue_MakeReal(100001);
    RValue arg = RValue_MakeReal(21);
    EXPECT_EQ(Method_Call(nullptr, nullptr, &result, &index, 1, &arg), 0);
    EXPECT_EQ(result.val, 42);
    // Values made as structs keep their flags.
    RValue s = RValue_MakeUndefined();
    s.flags = 6;
    RValue_CreateStruct(&s);
    EXPECT_EQ(RValue_Kind(&s), VALUE_OBJECT);
    EXPECT_EQ(s.flags, 6u);
    EXPECT_STREQ(VM_CreateLocals(4)->m_className, "Locals");
}

TEST_P(VMExceptions, WithoutAHandlerTheReportIsFramedAndTheExitCodeIs1) {
    RuntimeError_Install(); // runtime errors carry their composed report
    g_VMRunServices.exit = ThrowOnExit;
    g_ErrorHeadless = true;
    testing::internal::CaptureStdout();
    int code = -1;
    try {
        RValue r = RunText("push.s \"oops\"\nconv.s.v\ncall.i @@throw@@ 1\nret.v");
        RValue_Free(&r);
    } catch (const QBQVLException& e) {
        try {
            VM_UnhandledException(e);
        } catch (const ExitCalled& x) {
            code = x.code;
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    std::string rule(92, '#');
    EXPECT_HAS(out, "ERROR!!! :: " + rule + "\n");
    EXPECT_HAS(out, "Unable to find a handler for exception oops\nNO CALLSTACK\n");
    g_ErrorEnding = false;
    g_ErrorHeadless = false;
    g_VMRunServices.exit = nullptr;
    Runtime_SetErrorHandler(nullptr);
}

TEST_P(VMExceptions, TheReportOfAnErrorStructAndOfOtherValues) {
    const char* entries[] = {"gml_Script_a (line 3)", "gml_Object_b (line 9)"};
    RValue err = RValue_MakeUndefined();
    VM_CreateException(&err, nullptr, nullptr, "msg", "LONG\n", "gml_Script_a", 3, entries, 2);
    std::string rule(92, '#');
    EXPECT_EQ(VM_UnhandledReport(QBQVLException(err)),
              rule + "\nLONG\n" + rule + "\ngml_Script_a (line 3)\ngml_Object_b (line 9)\n");
    // A rethrown struct whose long message was removed prints it empty.
    RValue* longCell = err.pObj->FindSlotByName("longMessage"); // removed as a struct member (attributes ignored)
    ASSERT_NE(longCell, nullptr);
    RValue_Free(longCell);
    *longCell = RValue_MakeUnset();
    EXPECT_EQ(VM_UnhandledReport(QBQVLException(err)),
              rule + "\n" + rule + "\ngml_Script_a (line 3)\ngml_Object_b (line 9)\n");
    EXPECT_EQ(VM_UnhandledReport(QBQVLException(RValue_MakeReal(3))), "3\n");
    // The error classes' construct routines: message from argument 0, empty without one.
    RValue made = RValue_MakeUndefined();
    RValue arg = RValue_MakeReal(12);
    JS_RangeError_Construct(&made, nullptr, nullptr, 1, &arg);
    RValue m, n;
    ASSERT_EQ(JS_GetProperty(made.pObj, &m, "message"), VALUE_STRING);
    EXPECT_EQ(Text(m), "12");
    JS_GetProperty(made.pObj, &n, "name");
    EXPECT_EQ(Text(n), "RangeError");
    JS_Error_Construct(&made, nullptr, nullptr, 0, nullptr);
    JS_GetProperty(made.pObj, &m, "message");
    EXPECT_EQ(Text(m), "");
    RValue_Free(&err);
}

// ---- call stacks ------------------------------------------------------------------------------------------------

TEST_P(VMExceptions, TheCallStackNamesEveryRunAndCall) {
    char* outside = VM_GetCallstackString();
    EXPECT_STREQ(outside, "allocated_outside_vm:-1");
    std::free(outside);
    CCode* const leaf = Script(1, "call.i debug_get_callstack 0\nret.v", 0, 16, "gml_Script_leaf");
    RValue r = Run(Code("call.i #100001 0\nret.v", 0, 16, "gml_Object_main"));
    ASSERT_EQ(RValue_Kind(&r), VALUE_ARRAY);
    RValue* e0 = RValue_ArrayElement(&r, 0);
    RValue* e1 = RValue_ArrayElement(&r, 1);
    RValue* e2 = RValue_ArrayElement(&r, 2);
    ASSERT_TRUE(e0 && e1 && e2);
    EXPECT_EQ(Text(*e0), "gml_Script_leaf"); // innermost first
    EXPECT_EQ(Text(*e1), "gml_Object_main");
    EXPECT_EQ(RValue_Kind(e2), VALUE_REAL); // one element more than the entries, left 0
    EXPECT_EQ(e2->val, 0);
    EXPECT_EQ(RValue_ArrayElement(&r, 3), nullptr);
    RValue_Free(&r);
    // With debug information an entry carries its source line: the leaf's call is on line 2 of its text.
    static const char kSource[] = "// leaf\ndebug_get_callstack()\n";
    uint8_t entries[8] = {0, 0, 0, 0, 8, 0, 0, 0}; // code offset 0 -> source offset 8 (line 2)
    VMBuffer info;
    info.m_pBuffer = entries;
    info.m_size = 8;
    leaf->m_pVMDebugInfo = &info;
    leaf->m_pSourceText = kSource;
    r = Run(Code("call.i #100001 0\nret.v", 0, 16, "gml_Object_main"));
    ASSERT_NE(RValue_ArrayElement(&r, 0), nullptr);
    EXPECT_EQ(Text(*RValue_ArrayElement(&r, 0)), "gml_Script_leaf:2");
    EXPECT_EQ(Text(*RValue_ArrayElement(&r, 1)), "gml_Object_main"); // no debug information: the bare name
    RValue_Free(&r);
    leaf->m_pVMDebugInfo = nullptr;
    leaf->m_pSourceText = nullptr;
    info.m_pBuffer = nullptr;
    // A maximum of 1 keeps the innermost entry only; a negative one keeps none.
    r = Run(Code("push.i.e 1\nconv.i.v\ncall.i debug_get_callstack 1\nret.v"));
    ASSERT_NE(RValue_ArrayElement(&r, 1), nullptr);
    EXPECT_EQ(RValue_ArrayElement(&r, 2), nullptr);
    RValue_Free(&r);
    r = Run(Code("push.i.e -4\nconv.i.v\ncall.i debug_get_callstack 1\nret.v"));
    ASSERT_NE(RValue_ArrayElement(&r, 0), nullptr);
    EXPECT_EQ(RValue_ArrayElement(&r, 1), nullptr);
    RValue_Free(&r);
}

TEST_P(VMExceptions, AnInstructionTakingMoreItemsThanTheCodeHoldsIsRefused) {
    // Mistyped code: each form's instruction takes more bytes than the items its code pushed (16-byte values where
    // 8-byte ints and strings lie). Run as code with no locals (below the items lies the frame record), with locals
    // (the locals), and as a script with no locals called with items below its call (the caller's items stay in place),
    // it is a plain runtime error naming the instruction, caught by a try block or not; the items it left are released
    // (the kept string's count is back), and the next run finds everything in order.
    RValue s, a;
    ASSERT_NO_FATAL_FAILURE(HoldGlobals(&s, &a));
    const int32_t strings = s.pRefString->count;
    struct Form {
        const char* code;
        const char* error;
    };
    const Form forms[] = {
        {"push.s \"a\"\npush.i 1\nset.v.v ne\npopz.i\n", "set :: not enough items on the stack"},
        {"push.i 1\npush.i 2\nadd.v.v\npopz.v\n", "add :: not enough items on the stack"},
        {"push.v global.s\npush.i 3\nmul.v.v\npopz.v\n", "mul :: not enough items on the stack"},
        {"push.i 1\npush.s \"a\"\nsub.v.v\npopz.v\n", "sub :: not enough items on the stack"},
        {"push.i 1\nconv.v.i\npopz.i\n", "conv :: not enough items on the stack"},
        {"push.i 1\nneg.v.v\npopz.v\n", "neg :: not enough items on the stack"},
        {"push.s \"a\"\npopz.v\n", "popz :: not enough items on the stack"},
        {"push.i 1\npop.v.v global.x\n", "pop :: not enough items on the stack"},
        {"bt next\nnext:\n", "bt :: not enough items on the stack"},
        {"push.v global.s\ncall.i #100009 2\npopz.v\n", "call :: not enough items on the stack"},
        {"push.i 1\ndup.v 0\npopz.v\npopz.v\n", "dup :: not enough items on the stack"},
    };
    Script(9, "push.i.e 0\nconv.i.v\nret.v", 2, 0);
    for (const Form& f : forms) {
        for (int locals : {0, 2}) {
            SCOPED_TRACE(std::string(f.code) + " locals " + std::to_string(locals));
            EXPECT_HAS(RunError(Code(f.code + std::string("push.i.e 0\nconv.i.v\nret.v"), 0, locals)), f.error);
            EXPECT_EQ(s.pRefString->count, strings);
            // Inside a try block: the catch takes the error.
            RValue r = Run(Code(Resolve(Hook("catch", "") + f.code + kUnhook +
                                        "push.s \"not refused\"\nconv.s.v\nret.v\n"
                                        "catch:\npop.v.v global.e\n" +
                                        kUnhook + kFinishCatch + "push.v global.e\nret.v"),
                                0, locals));
            RValue m;
            ASSERT_EQ(RValue_Kind(&r), VALUE_OBJECT);
            ASSERT_EQ(JS_GetProperty(r.pObj, &m, "message"), VALUE_STRING);
            EXPECT_EQ(Text(m), f.error);
            RValue_Free(&r);
            // A script with no locals, called with the kept string and a number below its call.
            Script(8, f.code + std::string("push.i.e 0\nconv.i.v\nret.v"), 0, 0);
            EXPECT_HAS(RunError(Code("push.v global.s\npush.i 5\ncall.i #100008 0\npopz.v\npopz.i\npopz.v\n"
                                     "push.i.e 0\nconv.i.v\nret.v",
                                     0, locals)),
                       f.error);
            EXPECT_EQ(s.pRefString->count, strings);
            r = RunText("push.v global.s\nret.v");
            EXPECT_EQ(Text(r), "kept text");
            RValue_Free(&r);
        }
    }
    // A correctly typed error still reports as before.
    EXPECT_HAS(RunTextError("push.s \"a\"\nconv.s.v\npush.i 1\nset.i.v lt\npopz.i\nret.v"), "unable to convert");
    RValue_Free(&s);
    RValue_Free(&a);
}

INSTANTIATE_TEST_SUITE_P(Loops, VMExceptions, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Debug" : "Fast"; });

} // namespace
