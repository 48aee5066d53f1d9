// The in-memory console of error reports, and the stack entries of a runtime error raised inside script calls
// (lines per run and per caller frame from the debug information).
#include <gtest/gtest.h>

#include "test_vm_fixture.h"

#include "vm/ErrStreamConsole.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "vm/VMBuffer.h"

#include <cstring>
#include <string>

namespace {

// ---- TErrStreamConsole ------------------------------------------------------------------------------------------

TEST(ErrStreamConsole, CollectsFormattedOutputInOrder) {
    TErrStreamConsole c;
    EXPECT_STREQ(c.Text(), "");
    EXPECT_TRUE(c.IsReady());
    c.Output("%s (line %d)", "gml_Script_a", 12);
    c.Output(nullptr); // prints nothing
    c.Output("%s", "");
    c.Output(" - %s\n", "x = 1;");
    EXPECT_STREQ(c.Text(), "gml_Script_a (line 12) - x = 1;\n");
    EXPECT_EQ(c.Length(), std::strlen(c.Text()));
    EXPECT_EQ(c.Capacity(), TErrStreamConsole::kInitialCapacity);
    // Usable through the console interface like the process consoles.
    tagIConsole* asConsole = &c;
    asConsole->Output("%d", -1);
    EXPECT_STREQ(c.Text(), "gml_Script_a (line 12) - x = 1;\n-1");
}

TEST(ErrStreamConsole, GrowsPastItsFirstCapacityKeepingEverything) {
    TErrStreamConsole c;
    const size_t piece = 16000;
    std::string expected;
    for (int i = 0; i < 7; ++i) {
        std::string part(piece, static_cast<char>('a' + i));
        c.Output("%s", part.c_str());
        expected += part;
    }
    // Six pieces fit in 102,400 bytes; the seventh grows the room by its length plus 1,024.
    EXPECT_EQ(c.Capacity(), TErrStreamConsole::kInitialCapacity + piece + TErrStreamConsole::kGrowthSlack);
    ASSERT_EQ(c.Length(), expected.size());
    EXPECT_EQ(std::string(c.Text()), expected);
    // One output is cut at the scratch buffer: 16,383 characters.
    TErrStreamConsole big;
    big.Output("%s", std::string(20000, 'z').c_str());
    EXPECT_EQ(big.Length(), TErrStreamConsole::kScratchSize - 1);
}

// ---- stack entries of a runtime error --------------------------------------------------------------------------

class ErrorStack : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        RuntimeError_Install();
        g_ErrorContext = ErrorContext();
    }
    void TearDown() override {
        for (CCode* c : withInfo) {
            c->m_pVMDebugInfo = nullptr;
            c->m_pSourceText = nullptr;
        }
        VMTest::TearDown();
    }
    // Gives a code object debug information: {code offset, source offset} pairs over its source text.
    void Attach(CCode* code, VMBuffer* info, uint8_t* bytes, std::initializer_list<uint32_t> pairs,
                const char* source) {
        size_t at = 0;
        for (uint32_t v : pairs) {
            std::memcpy(bytes + at, &v, 4);
            at += 4;
        }
        info->m_pBuffer = bytes;
        info->m_size = static_cast<int>(at);
        code->m_pVMDebugInfo = info;
        code->m_pSourceText = source;
        withInfo.push_back(code);
    }
    std::vector<CCode*> withInfo;
};

TEST_F(ErrorStack, EntriesCarryTheLineOfEveryRunAndCallerFrame) {
    // The leaf divides by zero at code offset 8 (line 3 of its text); the caller's call is on its line 2.
    CCode* leaf = Script(1, "push.i.e 1\npush.i.e 0\ndiv.i.i\nret.v", 0, 16, "gml_Script_leaf");
    CCode* main = Code("call.i #100001 0\nret.v", 0, 16, "qvl_Object_obj_a_Step_7");

    // Without debug information: the run's entry has line -1, the caller frame its bare name.
    EXPECT_HAS(RunError(main), "Divide by zero");
    ErrorReport r = RuntimeError_LastReport();
    ASSERT_EQ(r.stacktrace.size(), 2u);
    EXPECT_EQ(r.stacktrace[0], "gml_Script_leaf (line -1)");
    EXPECT_EQ(r.stacktrace[1], "qvl_Object_obj_a_Step_7");
    EXPECT_EQ(r.line, -1);
    EXPECT_EQ(r.script, "gml_Script_leaf");
    EXPECT_NE(r.longMessage.find("\nat gml_Script_leaf\n"), std::string::npos) << r.longMessage;
    // The caller's "qvl_Object..." name gives the action number.
    EXPECT_NE(r.longMessage.find("action number 7\n"), std::string::npos) << r.longMessage;

    static const char kLeaf[] = "// leaf\nvar a = 1;\nvar b = a / 0;\n";
    static const char kMain[] = "// step\nleaf();\nreturn;\n";
    // Borrowed bytes: the buffers must not free them.
    struct Borrowed {
        VMBuffer b;
        ~Borrowed() { b.m_pBuffer = nullptr; }
    } leafInfo, mainInfo;
    uint8_t leafBytes[16], mainBytes[8];
    Attach(leaf, &leafInfo.b, leafBytes, {0, 8, 8, 19}, kLeaf);
    Attach(main, &mainInfo.b, mainBytes, {0, 8}, kMain);
    EXPECT_HAS(RunError(main), "Divide by zero");
    r = RuntimeError_LastReport();
    ASSERT_EQ(r.stacktrace.size(), 2u);
    EXPECT_EQ(r.stacktrace[0], "gml_Script_leaf (line 3)");
    EXPECT_EQ(r.stacktrace[1], "qvl_Object_obj_a_Step_7 (line 2) - leaf();");
    EXPECT_EQ(r.line, 3);
    EXPECT_NE(r.longMessage.find("\n at gml_Script_leaf (line 3) - var b = a / 0;\n"), std::string::npos)
        << r.longMessage;
    // The unhandled report lists the same entries, one a line, after the long message.
    RValue thrown = RValue_MakeUndefined();
    RValue_CreateString(&thrown, r.message.c_str());
    const std::string report = VM_UnhandledReport(QBQVLException(thrown));
    RValue_Free(&thrown);
    const std::string rule(92, '#');
    EXPECT_EQ(report, rule + "\n" + r.longMessage + rule +
                          "\ngml_Script_leaf (line 3)\nqvl_Object_obj_a_Step_7 (line 2) - leaf();\n");
}

TEST_F(ErrorStack, AnObjectCodeNameEndingInDigitsGivesTheActionNumber) {
    struct Case {
        const char* name;
        const char* action;
    } cases[] = {{"qvl_Object_obj_a_Create_0", "action number 0\n"},
                 {"qvl_Object_obj_a_Alarm_11", "action number 11\n"},
                 {"gml_Object_obj_a_Step_4", "action number 1\n"},
                 {"qvl_Objectless", "action number 0\n"}};
    for (const Case& c : cases) {
        EXPECT_HAS(RunError(Code("push.i.e 1\npush.i.e 0\ndiv.i.i\nret.v", 0, 16, c.name)), "Divide by zero");
        const ErrorReport& r = RuntimeError_LastReport();
        EXPECT_NE(r.longMessage.find(c.action), std::string::npos) << c.name << ": " << r.longMessage;
        ASSERT_EQ(r.stacktrace.size(), 1u);
        EXPECT_EQ(r.stacktrace[0], std::string(c.name) + " (line -1)");
    }
}

} // namespace
