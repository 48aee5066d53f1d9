// Tests of external_define, external_call and external_free: the definition's argument checks, and what reaches
// the library binder (a recording stand-in).
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "builtins/MiscFamily.h"
#include "runner/CommandLine.h"
#include "vm/BuiltinFunction.h"
#include "value/Convert.h"

namespace {

struct Recorded {
    std::string path, name;
    int callKind = 0, count = 0;
    std::vector<bool> stringArgs;
    bool stringResult = false;
    std::vector<double> callArgs;
    std::vector<std::string> freed;
};
Recorded g_Rec;

class ExternalBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        g_Rec = Recorded{};
        saved = g_DllServices;
    }
    void TearDown() override { g_DllServices = saved; }
    void InstallBinder() {
        g_DllServices.define = [](const char* path, const char* name, int kind, int count, const bool* strs,
                                  bool strResult) {
            g_Rec.path = path;
            g_Rec.name = name;
            g_Rec.callKind = kind;
            g_Rec.count = count;
            g_Rec.stringArgs.assign(strs, strs + count);
            g_Rec.stringResult = strResult;
            return std::string(name) == "missing" ? -1 : 3;
        };
        g_DllServices.call = [](int id, int argc, RValue* args, RValue* result) {
            for (int i = 0; i < argc; ++i) g_Rec.callArgs.push_back(RValue_ToReal(&args[i]));
            *result = RValue_MakeReal(id * 100 + argc);
        };
        g_DllServices.free = [](const char* path) { g_Rec.freed.push_back(path); };
    }
    DllServices saved;
};

TEST_F(ExternalBuiltins, DefinitionChecks) {
    struct Case {
        std::vector<Val> args;
        const char* error;
    };
    const Case cases[] = {
        {{"lib.so", "f", 0, 0}, "Wrong number of arguments to external_define()"},
        {{"lib.so", "f", 0, 0, 2, 0, 0, 0}, "Wrong number of arguments to external_define()"},
        {{"lib.so", "f", 0, 0, 5, 0, 0, 0, 0, 1},
         "DLL functions with more than 4 arguments cannot have string arguments"},
    };
    for (const Case& c : cases) {
        std::string error;
        try {
            CallArgs("external_define", c.args);
        } catch (const QBQVLException& e) {
            error = e.Text();
        }
        EXPECT_EQ(error, c.error);
    }
    std::vector<Val> many = {"lib.so", "f", 0, 0, 17};
    for (int i = 0; i < 17; ++i) many.push_back(0);
    std::string error;
    try {
        CallArgs("external_define", many);
    } catch (const QBQVLException& e) {
        error = e.Text();
    }
    EXPECT_EQ(error, "DLL functions can have at most 16 arguments");
}

TEST_F(ExternalBuiltins, WithoutABinderNothingCanBeDefined) {
    g_DllServices = DllServices{};
    EXPECT_EQ(CallError("external_define", {"lib.so", "f", 0, 0, 1, 1}), "Error defining an external function.");
    EXPECT_EQ(Call("external_call", {0, 1, 2}).Real(), -1.0);
    EXPECT_EQ(CallError("external_free", {"lib.so"}), "");
}

TEST_F(ExternalBuiltins, BinderReceivesTheDefinitionAndTheCall) {
    InstallBinder();
    const Val id = Call("external_define", {"lib.so", "f", 1, 1, 3, 1, 0, 1});
    EXPECT_EQ(id.Real(), 3.0);
    EXPECT_EQ(g_Rec.path, "lib.so");
    EXPECT_EQ(g_Rec.name, "f");
    EXPECT_EQ(g_Rec.callKind, 1);
    EXPECT_EQ(g_Rec.count, 3);
    EXPECT_EQ(g_Rec.stringArgs, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(g_Rec.stringResult);
    EXPECT_EQ(CallError("external_define", {"lib.so", "missing", 0, 0, 0}), "Error defining an external function.");

    EXPECT_EQ(Call("external_call", {3, 7, 8}).Real(), 302.0);
    EXPECT_EQ(g_Rec.callArgs, (std::vector<double>{7, 8}));
    EXPECT_EQ(Call("external_call", {-1, 7}).Real(), -1.0); // a negative id calls nothing
    EXPECT_EQ(g_Rec.callArgs.size(), 2u);
    // Every argument is handed on with its true count, also beyond sixteen (which no definition matches, so the
    // binder calls nothing), never cut to the first sixteen.
    std::vector<Val> many = {3};
    for (int i = 0; i < 20; ++i) many.push_back(i);
    EXPECT_EQ(CallArgs("external_call", many).Real(), 320.0);
    EXPECT_EQ(g_Rec.callArgs.size(), 22u);

    Call("external_free", {"lib.so"});
    Call("external_free", {""});
    EXPECT_EQ(g_Rec.freed, (std::vector<std::string>{"lib.so"}));
}

// -steam (or the header's no-DLL flag) leaves the three names out of the table.
TEST_F(ExternalBuiltins, NotRegisteredWithoutNativeLibraries) {
    const bool saved = g_CommandLine.noDll;
    g_CommandLine.noDll = true;
    Function_FreeAll();
    InitMiscFunctions();
    EXPECT_LT(Function_FindBuiltin("external_define"), 0);
    EXPECT_LT(Function_FindBuiltin("external_call"), 0);
    EXPECT_LT(Function_FindBuiltin("external_free"), 0);
    EXPECT_GE(Function_FindBuiltin("debug_event"), 0);
    g_CommandLine.noDll = saved;
    Function_FreeAll(); // the next test registers every family again
}

} // namespace
