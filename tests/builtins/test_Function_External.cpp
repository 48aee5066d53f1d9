// Tests of external_define, external_call and external_free: the definition's argument checks, and the calls into
// the test library through the library binder.
#include <filesystem>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "TempName.h"
#include "builtins/MiscFamily.h"
#include "runner/CommandLine.h"
#include "vm/Dll.h"
#include "vm/BuiltinFunction.h"
#include "value/Convert.h"

namespace {

namespace fs = std::filesystem;

class ExternalBuiltins : public BuiltinTest {
protected:
    void TearDown() override {
        DLL_FreeAll();
        DLL_SetGameFolder("");
        if (!temp.empty()) fs::remove_all(temp);
    }
    // The test library (tests/native/qvtestext.c) as the game's "native/qvtestext.dll".
    void CopyLibrary() {
        temp = Test_TempPath("qv_ext_");
        fs::create_directories(temp / "native");
        fs::copy_file(fs::path(QV_NATIVE_TEST_DIR) / "libqvtestext.so", temp / "native" / "libqvtestext.so");
        DLL_SetGameFolder(temp.string());
    }
    static constexpr const char* kLibrary = "native/qvtestext.dll";
    fs::path temp;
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

TEST_F(ExternalBuiltins, ALibraryThatIsNotThereDefinesNothing) {
    EXPECT_EQ(CallError("external_define", {"lib.so", "f", 0, 0, 1, 1}), "Error defining an external function.");
    EXPECT_EQ(Call("external_call", {-1, 1, 2}).Real(), -1.0);
    EXPECT_EQ(Call("external_call", {9999, 1, 2}).Real(), 0.0); // no such definition: the binder answers 0
    EXPECT_EQ(CallError("external_free", {"lib.so"}), "");
}

TEST_F(ExternalBuiltins, TheLibraryIsBoundAndCalled) {
    CopyLibrary();
    // qv_add(real, real), qv_concat(text, text) giving text, qv_sum16 of sixteen reals.
    const double add = Call("external_define", {kLibrary, "qv_add", 1, 0, 2, 0, 0}).Real();
    const double concat = Call("external_define", {kLibrary, "qv_concat", 0, 1, 2, 1, 1}).Real();
    std::vector<Val> sixteen = {kLibrary, "qv_sum16", 0, 0, 16};
    for (int i = 0; i < 16; ++i) sixteen.push_back(0);
    const double sum = CallArgs("external_define", sixteen).Real();
    EXPECT_GE(add, 0);
    EXPECT_GE(concat, 0);
    EXPECT_GE(sum, 0);
    EXPECT_EQ(CallError("external_define", {kLibrary, "missing", 0, 0, 0}), "Error defining an external function.");

    EXPECT_EQ(Call("external_call", {add, 7, 8}).Real(), 15.0);
    EXPECT_EQ(Call("external_call", {concat, "ab", "cd"}).Text(), "abcd");
    EXPECT_EQ(Call("external_call", {-1, 7}).Real(), -1.0); // a negative id calls nothing
    std::vector<Val> args = {sum};
    for (int i = 1; i <= 16; ++i) args.push_back(i);
    EXPECT_EQ(CallArgs("external_call", args).Real(), 1496.0); // the sum of i * i
    // Every argument is handed on with its true count, also beyond sixteen (which no definition matches, so the
    // binder calls nothing and answers 0), never cut to the first sixteen; a wrong count calls nothing either.
    for (int i = 17; i <= 20; ++i) args.push_back(i);
    EXPECT_EQ(CallArgs("external_call", args).Real(), 0.0);
    EXPECT_EQ(Call("external_call", {add, 7}).Real(), 0.0);

    // Freed: the definitions stay, but call nothing until defined again; an empty name frees nothing.
    Call("external_free", {""});
    EXPECT_EQ(Call("external_call", {add, 1, 2}).Real(), 3.0);
    Call("external_free", {kLibrary});
    EXPECT_EQ(Call("external_call", {add, 1, 2}).Real(), 0.0);
    EXPECT_EQ(Call("external_define", {kLibrary, "qv_add", 1, 0, 2, 0, 0}).Real(), add);
    EXPECT_EQ(Call("external_call", {add, 1, 2}).Real(), 3.0);
}

// -steam (or the header's no-DLL flag) leaves the three names out of the table.
TEST_F(ExternalBuiltins, NotRegisteredWithoutNativeLibraries) {
    const bool saved = g_CommandLine.noDll;
    g_CommandLine.noDll = true;
    // The table is emptied and the misc family registered again with the flag set, so the three
    // names must now be missing.
    Function_FreeAll();
    InitMiscFunctions();
    EXPECT_LT(Function_FindBuiltin("external_define"), 0);
    EXPECT_LT(Function_FindBuiltin("external_call"), 0);
    EXPECT_LT(Function_FindBuiltin("external_free"), 0);
    // debug_event, from the same family, is still registered, so only the three external names are
    // left out.
    EXPECT_GE(Function_FindBuiltin("debug_event"), 0);
    g_CommandLine.noDll = saved;
    Function_FreeAll(); // the next test registers every family again
}

} // namespace
