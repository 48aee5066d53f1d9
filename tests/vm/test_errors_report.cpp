// Runtime errors: the report's header and location, capture mode, the dialog text, showing and ending.
#include <gtest/gtest.h>

#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/JSRuntime.h"
#include "vm/LineTable.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"

#include <cstring>

#include <stdexcept>
#include <string>

namespace {

// Static because the services are plain function pointers and have no object to write to. SetUp
// resets all three.
struct Shown {
    static inline int dialogs = 0;
    static inline bool answer = false;
    static inline int ended = 0;
};

bool Dialog(const char*, bool) {
    ++Shown::dialogs;
    return Shown::answer;
}
void EndGame() { ++Shown::ended; }
struct ExitCalled {
    int code;
};
// Throws instead of ending the process, so the test gets control back along with the code, and
// nothing after the call to the service runs.
void Exit(int code) { throw ExitCalled{code}; }

// Names exist for one index each; null for the others lets the tests see how a report words an
// unknown object.
const char* ObjectName(int i) { return i == 3 ? "obj_player" : nullptr; }
const char* EventName(int t, int s) { return t == 0 ? "Create Event" : "Step Event"; }
const char* RoomName(int r) { return r == 1 ? "rm_start" : nullptr; }
const char* TimelineName(int t) { return t == 2 ? "tl_intro" : nullptr; }

// A run of code with debug information, current while it lives: {code offset, source offset} pairs over its source
// text (line 1 from 0, line 2 from 16, line 3 from 40 here), the run at `pc`.
struct RunningCode {
    const uint32_t pairs[6] = {0, 0, 16, 7, 40, 21};
    VMBuffer info;
    CCode code{-1, 0};
    VMExec run;
    // Set before the constructor body replaces the current run, which lets a second RunningCode
    // nest inside the first.
    VMExec* saved = VM_CurrentExec;
    // name and source are kept as pointers, not copied, so they must outlive this object; the
    // tests pass literals.
    RunningCode(const char* name, const char* source, uint32_t pc) {
        info.m_pBuffer = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(pairs));
        info.m_size = sizeof pairs;
        code.m_pName = name;
        code.m_pVMDebugInfo = &info;
        code.m_pSourceText = source;
        // The run starts with every field zero; only the code and the position are then filled in.
        std::memset(&run, 0, sizeof run);
        run.code = &code;
        run.currentPc = pc;
        VM_CurrentExec = &run;
    }
    // The previous run is made current again first. The borrowed pointers are cleared in the body
    // because the members' destructors run after it and must not find them.
    ~RunningCode() {
        VM_CurrentExec = saved;
        code.m_pVMDebugInfo = nullptr;
        info.m_pBuffer = nullptr; // not owned
        Debug_FreeLineTables();
    }
};

class Errors : public ::testing::Test {
protected:
    // The error state is global, so each test starts with the flags off, display on, an empty
    // context and this file's services.
    void SetUp() override {
        Shown::dialogs = Shown::ended = 0;
        Shown::answer = false;
        g_ErrorEnding = g_ErrorCaptureMode = g_ErrorRaised = g_ErrorHeadless = g_ErrorAbortOnError = false;
        g_ErrorDisplay = true;
        g_ErrorContext = ErrorContext();
        g_VMRunServices.objectName = ObjectName;
        g_VMRunServices.eventName = EventName;
        g_VMRunServices.roomName = RoomName;
        g_VMRunServices.timelineName = TimelineName;
        g_VMRunServices.dialog = Dialog;
        g_VMRunServices.endGame = EndGame;
        g_VMRunServices.exit = Exit;
        RuntimeError_Install();
    }
    void TearDown() override {
        Runtime_SetErrorHandler(nullptr);
        g_VMRunServices.dialog = nullptr;
        g_VMRunServices.endGame = nullptr;
        g_VMRunServices.exit = nullptr;
        // Drops the name functions too, which the three lines above leave in place.
        g_VMRunServices = VMRunServices{};
        g_ErrorEnding = false;
    }
};

TEST_F(Errors, HeaderByEventKind) {
    // For type 100000 the subtype is the time step and object holds the time line's index, here 2.
    // Object 9 has no name and shows as <undefined>. The FATAL form ends with a line break, the
    // action form does not.
    struct Case {
        int type, subtype, object, room;
        const char* expect;
    } cases[] = {
        {0, 0, 3, 0, "ERROR in\naction number 1\nof Create Event\nfor object obj_player:\n\n\nboom"},
        {3, 0, 9, 0, "ERROR in\naction number 1\nof Step Event\nfor object <undefined>:\n\n\nboom"},
        {100000, 30, 2, 0, "ERROR in\naction number 1\nat time step30\nof time line tl_intro:\n\n\nboom"},
        {-2, 0, 0, 1, "FATAL ERROR in Room Creation Code for room rm_start\n\n\nboom\n"},
    };
    for (const Case& c : cases) {
        g_ErrorContext.eventType = c.type;
        g_ErrorContext.eventSubtype = c.subtype;
        g_ErrorContext.objectIndex = c.object;
        g_ErrorContext.room = c.room;
        ErrorReport r = Code_Error_BuildReport("boom");
        EXPECT_EQ(r.longMessage, c.expect);
        EXPECT_EQ(r.script, "unknown"); // no run is current
        EXPECT_EQ(r.message, "boom");
    }
    // With type -1 the shader fields decide the header; fragment picks the word "Fragment".
    g_ErrorContext.eventType = -1;
    g_ErrorContext.fragment = true;
    g_ErrorContext.shaderName = "sh_blur";
    EXPECT_EQ(Code_Error_BuildReport("bad").longMessage,
              "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_blur\n\n\nbad\n");
}

TEST_F(Errors, LocationAndStackFromTheRunningCode) {
    RunningCode running("gml_Script_helper", "a = 1;\nx = y / 0;\nc = 3;\n", 20);
    g_ErrorContext.objectIndex = 3;
    ErrorReport r = Code_Error_BuildReport("Divide by zero");
    EXPECT_NE(r.longMessage.find("\n at gml_Script_helper (line 2) - x = y / 0;\n"), std::string::npos)
        << r.longMessage;
    EXPECT_EQ(r.script, "gml_Script_helper");
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(r.stacktrace, std::vector<std::string>{"gml_Script_helper (line 2)"});
    // An object's code names its action by the digits its name ends in.
    RunningCode action("qvl_Object_obj_player_Create_4", "a = 1;\n", 0);
    // rfind with position 0 looks only at the start: the header has to come first, with the 4 from
    // the name.
    EXPECT_EQ(Code_Error_BuildReport("x").longMessage.rfind("ERROR in\naction number 4\n", 0), 0u);
}

TEST_F(Errors, TheRunsDebugInformationNamesTheLine) {
    RunningCode running("gml_main", "a = 1;\nb = \"x\" - 1;\nc = 3;\n", 0);
    struct Case {
        uint32_t pc;
        const char* expect;
    } cases[] = {{20, "\n at gml_main (line 2) - b = \"x\" - 1;\n"},
                 {4, "\n at gml_main (line 1) - a = 1;\n"},
                 {44, "\n at gml_main (line 3) - c = 3;\n"}};
    for (const Case& c : cases) {
        running.run.currentPc = c.pc;
        ErrorReport r = Code_Error_BuildReport("bad");
        EXPECT_NE(r.longMessage.find(c.expect), std::string::npos) << c.pc << "\n" << r.longMessage;
    }
    running.run.currentPc = 20;
    EXPECT_EQ(Code_Error_BuildReport("bad").line, 2);
    // Without debug information the report names only the code.
    running.code.m_pVMDebugInfo = nullptr;
    ErrorReport plain = Code_Error_BuildReport("bad");
    // In this form "at" starts the line, without the space that comes before a full location, and
    // the line number is -1.
    EXPECT_NE(plain.longMessage.find("\nat gml_main\n"), std::string::npos) << plain.longMessage;
    EXPECT_EQ(plain.line, -1);
}

TEST_F(Errors, RuntimeErrorThrowsOutsideCaptureModeAndReturnsInside) {
    EXPECT_THROW(Runtime_Error("value %d", 5), QBQVLException);
    EXPECT_EQ(RuntimeError_LastReport().message, "value 5");
    // In capture mode an error sets g_ErrorRaised and returns, so the code after the call goes on
    // and the flag has to be looked at.
    g_ErrorCaptureMode = true;
    EXPECT_NO_THROW(Runtime_Error("ignored"));
    EXPECT_TRUE(g_ErrorRaised);
    // Cleared so that the next check proves VM_Error sets it by itself.
    g_ErrorRaised = false;
    EXPECT_NO_THROW(VM_Error(nullptr, "vm %s", "error"));
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorCaptureMode = false;
    EXPECT_THROW(VM_Error(nullptr, "vm"), QBQVLException);
}

TEST_F(Errors, LongMessagesAreCut) {
    std::string big(3000, 'a');
    try {
        Runtime_Error("%s", big.c_str());
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        FAIL();
    } catch (const QBQVLException& e) {
        EXPECT_EQ(std::string(e.Text()).size(), 1023u);
    }
}

TEST_F(Errors, DialogTextTreatsEveryLineBreakPairAlike) {
    std::string a = Code_Error_DialogText("one\r\ntwo");
    std::string b = Code_Error_DialogText("one\n\ntwo");
    std::string c = Code_Error_DialogText("one\n\rtwo");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // The text follows a line of 43 underscores, and each pair has become a single "\r\n".
    EXPECT_EQ(a, "\r\n" + std::string(43, '_') + "\r\none\r\ntwo");
    // The tab becomes seven spaces here, which puts b in column 8, counted from 0.
    EXPECT_EQ(Code_Error_DialogText("a\tb"), "\r\n" + std::string(43, '_') + "\r\na       b");
    // Three line feeds give two breaks: the first two form a pair and the third stands alone.
    EXPECT_EQ(Code_Error_DialogText("x\n\n\ny"), "\r\n" + std::string(43, '_') + "\r\nx\r\n\r\ny");
}

TEST_F(Errors, ShowingRespectsNoErrorsHeadlessAndAbort) {
    testing::internal::CaptureStdout();
    g_ErrorDisplay = false; // -noerrors
    Code_Error_Show("first", true);
    EXPECT_EQ(Shown::dialogs, 0);
    // No dialog was shown, so the true passed above decided the ending.
    EXPECT_EQ(Shown::ended, 1);
    EXPECT_EQ(g_ErrorLast, "first");
    // After the game decided to end, further errors are dropped.
    Code_Error_Show("second", true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR!!! :: first\n"), std::string::npos);
    EXPECT_EQ(out.find("second"), std::string::npos);
    EXPECT_EQ(g_ErrorLast, "first");

    // Still set by the first error; left so, the next one would be dropped like "second".
    g_ErrorEnding = false;
    g_ErrorDisplay = true;
    g_ErrorHeadless = true;
    testing::internal::CaptureStdout();
    Code_Error_Show("headless", false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Shown::dialogs, 0); // never a blocking dialog without a display
    EXPECT_EQ(Shown::ended, 1);   // ignore chosen by default: no abort

    g_ErrorHeadless = false;
    Shown::answer = true; // the user chooses Abort
    testing::internal::CaptureStdout();
    Code_Error_Show("shown", false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Shown::dialogs, 1);
    // The counts add up over the test: one ending from "first", none from "headless", one from
    // Abort.
    EXPECT_EQ(Shown::ended, 2);
}

TEST_F(Errors, UnhandledErrorPrintsTheReportAndExitsWithOne) {
    RunningCode running("gml_Script_helper", "a = 1;\nx = y / 0;\nhelper();\n", 44);
    g_ErrorContext.objectIndex = 3;
    g_ErrorDisplay = false;
    testing::internal::CaptureStdout();
    // Stays -1 if the exit service is never reached.
    int code = -1;
    try {
        Runtime_Error("broken");
    } catch (const QBQVLException& e) {
        // The report opens with a line of 92 '#' signs.
        EXPECT_EQ(VM_UnhandledReport(e).rfind(std::string(92, '#') + "\n", 0), 0u);
        // ExitCalled is thrown while the first exception is still being handled, so it needs a try
        // of its own inside the catch.
        try {
            VM_UnhandledException(e);
        } catch (const ExitCalled& x) {
            code = x.code;
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("ERROR!!! :: " + std::string(92, '#') + "\nERROR in\naction number 1\nof Create Event"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" at gml_Script_helper (line 3) - helper();\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\ngml_Script_helper (line 3)\n"), std::string::npos) << out; // the stack's entry
}

void ExitFive(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(5); }

// Calls exception_unhandled_handler with one argument, as a script would.
void SetUnhandledHandler(RValue handler) {
    // The setter is found by name, so JS_RegisterVMBuiltins must have run before.
    const int setter = Function_FindBuiltin("exception_unhandled_handler");
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_GE(setter, 0);
    RValue previous = RValue_MakeUndefined();
    // The routine is called straight from its record, without a run. Whatever it writes to
    // previous is freed below.
    Function_GetRecord(setter)->routine(previous, nullptr, nullptr, 1, &handler);
    RValue_Free(&previous);
}

TEST_F(Errors, GameHandlerDecidesTheExitCode) {
    // The game's handler (a built-in given to exception_unhandled_handler) answers the exit code.
    Function_FreeAll();
    JS_RegisterVMBuiltins();
    Function_Add("exit_five", ExitFive, 1);
    // The handler is given as a number, the index of exit_five in the function table.
    SetUnhandledHandler(RValue_MakeReal(Function_FindBuiltin("exit_five")));
    int code = -1;
    try {
        Runtime_Error("x");
    } catch (const QBQVLException& e) {
        try {
            VM_UnhandledException(e);
        } catch (const ExitCalled& x) {
            code = x.code;
        }
    }
    // The handler is an index into the function table, so it is taken back before the table is
    // emptied.
    SetUnhandledHandler(RValue_MakeUndefined());
    Function_FreeAll();
    EXPECT_EQ(code, 5);
    // Display is on in this test, so it is the handler that keeps the dialog away.
    EXPECT_EQ(Shown::dialogs, 0);
    EXPECT_TRUE(g_ErrorCaptureMode);
    // Handling the error left capture mode on; left so, later errors would return instead of
    // throwing.
    g_ErrorCaptureMode = false;
}

} // namespace
