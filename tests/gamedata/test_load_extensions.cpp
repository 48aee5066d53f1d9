// Extension packages read from EXTN (written by the game-file tool): the package table, names resolved by the
// loader, binding to the test library, id-based calls and lookups, and damaged chunks refused.
#include "test_load_helpers.h"

#include <filesystem>

#include "vm/CodeImageReader.h"
#include "vm/Dll.h"
#include "vm/Extension.h"

using namespace loadtest;

namespace {

// This game has three packages. First has a file with four function slots (the third, "-", left
// empty, the fourth declaring eighteen argument types) and then an empty file slot. QuibGames is
// expected to be dropped. Second has a library that does not exist and a function, lost, with no
// external name. ext_add is declared in both First and Second, and main calls it by name.
const char* kPackages = R"(
game "Extensions"
extension First "two" "three"
  file "native/qvtestext.dll" init ext_hello final ext_bye kind 4
  function ext_add 3 external qv_add args real real
  function ext_concat 5 returns string external qv_concat kind 11 args string string
  function -
  function many 7 external qv_sum16 args real real real real real real real real real real real real real real real real real 1
  file -
end
extension QuibGames
  file "native/qvtestext.dll"
  function quib_add 9 external qv_add args real real
end
extension Second
  file "nowhere.dll"
  function ext_add 4 external qv_add args real real
  function lost 2 args real
end
code main
  push.d 2.0
  conv.d.v
  push.d 1.0
  conv.d.v
  call.i ext_add 2
  popz.v
  exit.i
end
)";

class ExtensionLoad : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        DLL_FreeAll();
        DLL_SetGameFolder(std::filesystem::path(QV_NATIVE_TEST_DIR).parent_path().string());
    }
    void TearDown() override {
        Extension_Free();
        DLL_FreeAll();
        DLL_SetGameFolder("");
        LoaderTest::TearDown();
    }
    std::string CallId(int id, std::vector<RValue> args) {
        RValue result = RValue_MakeUndefined();
        const bool known = Extension_Call(id, int(args.size()), args.data(), &result);
        std::string out = known ? "" : "unbound ";
        if (RValue_Kind(&result) == VALUE_STRING)
            out += RValue_StringText(&result);
        else if (RValue_Kind(&result) == VALUE_REAL)
            out += std::to_string(result.val);
        else
            out += "undefined";
        RValue_Free(&result);
        for (RValue& a : args) RValue_Free(&a);
        return out;
    }
    static RValue Text(const char* s) {
        RValue v = RValue_MakeUndefined();
        RValue_CreateString(&v, s);
        return v;
    }
};

TEST_F(ExtensionLoad, TheTableAsWritten) {
    ASSERT_TRUE(GameData_LoadFromMemory(Build(kPackages))) << GameData_LastError();
    ASSERT_EQ(Extension_PackageCount(), 3);
    const CExtensionPackage* first = Extension_GetPackage(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "First");
    EXPECT_EQ(first->secondText, "two");
    EXPECT_EQ(first->thirdText, "three");
    ASSERT_EQ(first->files.size(), 2u);
    EXPECT_EQ(first->files[1], nullptr); // an offset of 0
    const CExtensionFile& file = *first->files[0];
    EXPECT_EQ(file.fileName, "native/qvtestext.dll");
    EXPECT_EQ(file.initName, "ext_hello");
    EXPECT_EQ(file.finalName, "ext_bye");
    EXPECT_EQ(file.kind, 4);
    ASSERT_EQ(file.functions.size(), 4u);
    EXPECT_EQ(file.functions[2], nullptr);
    const CExtensionFunction& concat = *file.functions[1];
    EXPECT_EQ(concat.name, "ext_concat");
    EXPECT_EQ(concat.externalName, "qv_concat");
    EXPECT_EQ(concat.id, 5);
    EXPECT_EQ(concat.kind, 11);
    EXPECT_EQ(concat.returnType, EXTENSION_TYPE_TEXT);
    EXPECT_EQ(concat.argCount, 2);
    EXPECT_EQ(concat.argTypes[0], EXTENSION_TYPE_TEXT);
    EXPECT_EQ(concat.argTypes[2], EXTENSION_TYPE_REAL); // unset types stay real
    // Eighteen types declared: the count is kept, the first sixteen types.
    const CExtensionFunction& many = *file.functions[3];
    EXPECT_EQ(many.argCount, 18);
    EXPECT_EQ(many.argTypes[15], EXTENSION_TYPE_REAL);

    // Names: the first package that declares one; argument counts by id.
    EXPECT_EQ(Extension_FindByName("ext_add"), 3);
    EXPECT_EQ(Extension_FindByName("lost"), 2);
    EXPECT_EQ(Extension_FindByName("qv_add"), -1); // the export's name is not the script's
    EXPECT_EQ(Extension_GetArgCount(5), 2);
    EXPECT_EQ(Extension_GetArgCount(4), 2);
    EXPECT_EQ(Extension_GetArgCount(6), -100);
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("ext_concat", &index));
    EXPECT_EQ(index, FUNCTION_INDEX_EXTENSION + 5);
    EXPECT_EQ(Function_ArgCount(index), 2);
}

// An extension function is found by its name before a built-in of the same name, and the built-in again once the
// packages are gone.
TEST_F(ExtensionLoad, ExtensionNamesComeBeforeBuiltins) {
    ASSERT_TRUE(GameData_LoadFromMemory(Build(kPackages))) << GameData_LastError();
    Function_Add(
        "ext_add", [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_MakeReal(1); }, 1);
    const int builtin = Function_FindBuiltin("ext_add");
    ASSERT_GE(builtin, 0);
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("ext_add", &index));
    EXPECT_EQ(index, FUNCTION_INDEX_EXTENSION + 3);
    EXPECT_EQ(Function_ArgCount(index), 2);
    EXPECT_EQ(Function_ArgCount(FUNCTION_INDEX_EXTENSION + 6), -100); // no function has id 6
    Extension_Free();
    ASSERT_TRUE(Code_Function_Find("ext_add", &index));
    EXPECT_EQ(index, builtin);
    EXPECT_EQ(Function_ArgCount(index), 1);
}

TEST_F(ExtensionLoad, BindingAndCallsById) {
    ASSERT_TRUE(GameData_LoadFromMemory(Build(kPackages))) << GameData_LastError();
    // Before binding nothing is callable.
    EXPECT_EQ(CallId(3, {RValue_MakeReal(1), RValue_MakeReal(2)}), "unbound undefined");
    // Prepare binds every function and reports the ones it could not bind on stdout, which is
    // captured here.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Extension_Prepare());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("function qv_sum16 has too many parameters (limit 16) - has 18"), std::string::npos) << out;
    EXPECT_NE(out.find("dlopen nowhere.dll failed"), std::string::npos) << out;

    // 1.5 + 2 = 3.5, compared through the same to_string rendering that CallId uses.
    EXPECT_EQ(CallId(3, {RValue_MakeReal(1.5), RValue_MakeReal(2)}), std::to_string(3.5));
    EXPECT_EQ(CallId(5, {Text("ab"), Text("cd")}), "abcd");
    // A count other than the declared one calls nothing.
    EXPECT_EQ(CallId(3, {RValue_MakeReal(1)}), std::to_string(0.0));
    // Unbound by a failed definition: real 0, no error (too many arguments; a library that is missing).
    EXPECT_EQ(CallId(7, {}), std::to_string(0.0));
    EXPECT_EQ(CallId(4, {RValue_MakeReal(1), RValue_MakeReal(2)}), std::to_string(0.0));
    EXPECT_EQ(CallId(2, {RValue_MakeReal(1)}), std::to_string(0.0));
    // The QuibGames package was dropped: its id is not bound and its name is gone.
    EXPECT_EQ(CallId(9, {RValue_MakeReal(1), RValue_MakeReal(2)}), "unbound undefined");
    EXPECT_EQ(Extension_GetPackage(1), nullptr);
    EXPECT_EQ(Extension_FindByName("quib_add"), -1);
    // Ids declared nowhere, beyond every id, negative.
    EXPECT_EQ(CallId(6, {}), "unbound undefined");
    EXPECT_EQ(CallId(100, {}), "unbound undefined");
    EXPECT_EQ(CallId(-1, {}), "unbound undefined");
    // Each function knows its package.
    EXPECT_EQ(Extension_GetPackage(0)->files[0]->functions[0]->package, Extension_GetPackage(0));
}

// The id is INT32_MAX. Binding must still answer for it while the id just below stays unbound.
TEST_F(ExtensionLoad, AHugeIdClaimsNoTable) {
    const std::string text = R"(
game "Ids"
extension Big
  file "native/qvtestext.dll"
  function big 2147483647 external qv_add args real real
end
)";
    ASSERT_TRUE(GameData_LoadFromMemory(Build(text))) << GameData_LastError();
    ASSERT_TRUE(Extension_Prepare());
    EXPECT_EQ(CallId(2147483647, {RValue_MakeReal(2), RValue_MakeReal(2)}), std::to_string(4.0));
    EXPECT_EQ(CallId(2147483646, {}), "unbound undefined");
}

// Damaged chunks are refused with the problem named, never read outside the file.
TEST_F(ExtensionLoad, DamagedChunksAreRefused) {
    const std::vector<uint8_t> good = Build(kPackages);
    uint32_t size = 0;
    const uint32_t at = FindChunk(good, "EXTN", &size);
    ASSERT_NE(at, 0u);
    // This follows the chain of first records. The payload's word 0 counts the packages and word 1
    // points to the first package; that package's word at +16 points to its first file, and the
    // file's word at +20 points to its first function.
    const uint32_t package = U32(good, at + 4);
    const uint32_t file = U32(good, package + 16);
    const uint32_t function = U32(good, file + 20);
    struct Case {
        const char* name;
        size_t where;
        uint32_t value;
        const char* expect;
    };
    // This points 100 bytes past the end of the file, where no record or name can lie.
    const uint32_t past = uint32_t(good.size()) + 100;
    // Each case overwrites one word. The huge counts ask for offset tables far longer than the
    // file, and the function offset size - 8 starts a record too short to hold its words at +16
    // and +20.
    const Case cases[] = {
        {"package count", at, 0x40000000, "EXTN: 1073741824 packages"},
        {"package offset", at + 4, past, "EXTN package record"},
        {"package name", package, past, "EXTN package name"},
        {"file count", package + 12, 0x3FFFFFFF, "EXTN file offsets"},
        {"file offset", package + 16, past, "EXTN file record"},
        {"file name", file, past, "EXTN file name"},
        {"function count", file + 16, 0x3FFFFFFF, "EXTN function offsets"},
        {"function offset", file + 20, uint32_t(good.size()) - 8, "EXTN function record"},
        {"external name", function + 16, past, "EXTN external name"},
        {"argument count", function + 20, 0x3FFFFFFF, "EXTN argument types"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        SetU32(f, c.where, c.value);
        EXPECT_FALSE(GameData_LoadFromMemory(f)) << c.name;
        EXPECT_NE(GameData_LastError().find(c.expect), std::string::npos) << c.name << ": " << GameData_LastError();
        // A refused load must leave no packages in the table.
        EXPECT_EQ(Extension_PackageCount(), 0) << c.name;
    }
}

} // namespace
