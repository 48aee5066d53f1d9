// The runner's state handed to the built-in variables and the globals: what each load sets, the services filled,
// and the method values that unset globals bearing a function's name read as.
#include "gamedata/test_load_helpers.h"

#include "foundation/FrameClock.h"
#include "gamedata/ChunkCode.h"
#include "runner/RunState.h"
#include "runner/VariableWiring.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/ScriptRef.h"
#include "vm/JSRuntime.h"
#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"

using namespace loadtest;

namespace {

const char* kWiringGame = R"(
game "Wiring Project"
display "Wiring Display"
gameid 777
code init
    push.i.e 3
    conv.i.v
    pop.v.v global.first
    push.i.e 4
    conv.i.v
    pop.v.v global.second
    push.i.e 5
    conv.i.v
    pop.v.v global.third
    exit.i
end
code twice args 1
    push.v argpos.#0
    push.i.e 2
    mul.i.v
    ret.v
end
script qvl_Script_twice twice
script - -
)";

// t_triple(n): 3 * n; t_plus_one(n): n + 1 (the replacement).
void Triple(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(argc > 0 ? 3 * args[0].val : -1);
}
void PlusOne(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(argc > 0 ? args[0].val + 1 : -1);
}

class VariableWiringTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        Runner_InstallVariableWiring();
    }
    void TearDown() override {
        Variable_ResetWorkingDirectory();
        GameVariables_Reset();
        Variable_Global_SetCount(0);
        LoaderTest::TearDown();
    }
    bool LoadAt(const std::vector<uint8_t>& bytes, const std::string& path) {
        GameData_SetImage(bytes, path);
        return Runner_PreloadChunks() && LoadGameData();
    }
};

TEST_F(VariableWiringTest, EachLoadSetsGlobalsWorkingDirectoryAndHeaderValues) {
    const std::vector<uint8_t> f = Build(kWiringGame);
    ASSERT_TRUE(LoadAt(f, "/games/first/wiring.win")) << GameData_LastError();
    EXPECT_EQ(Game_GlobalVariableCount(), 3);
    EXPECT_EQ(Variable_Global_Count(), 3); // what a saved game holds
    EXPECT_EQ(Variable_WorkingDirectory(), "/games/first/");
    EXPECT_EQ(g_GameVariables.gameId, 777);
    EXPECT_EQ(g_GameVariables.projectName, "Wiring Project");
    EXPECT_EQ(g_GameVariables.displayName, "Wiring Display");
    EXPECT_FALSE(g_GameVariables.debugMode); // the tool marks the debugger disabled

    // The next game (another path, built for the debugger) replaces every one of them.
    std::string text = kWiringGame;
    text.replace(text.find("gameid 777"), 10, "gameid 12\ndebug on");
    text.replace(text.find("code init"), 9, "code init\n    push.i.e 6\n    conv.i.v\n    pop.v.v global.fourth");
    GameData_Free();
    ASSERT_TRUE(LoadAt(Build(text), "/games/second/other.win")) << GameData_LastError();
    EXPECT_EQ(Variable_Global_Count(), 4);
    EXPECT_EQ(Variable_WorkingDirectory(), "/games/second/");
    EXPECT_EQ(g_GameVariables.gameId, 12);
    EXPECT_TRUE(g_GameVariables.debugMode);

    // A file name without a folder gives no working directory.
    GameData_Free();
    ASSERT_TRUE(LoadAt(f, "wiring.win")) << GameData_LastError();
    EXPECT_EQ(Variable_WorkingDirectory(), "");
}

// program_directory is the runner's: the executable's folder, ending in '/', read-only; the wiring defines it each time
// the table is filled.
TEST_F(VariableWiringTest, ProgramDirectoryIsTheExecutablesFolder) {
    const std::string savedExe = g_RunState.exePath;
    g_RunState.exePath = "/opt/games/runner";
    Runner_InstallVariableWiring(); // twice: one definition
    Variable_BuiltIn_Init();
    const int id = Variable_BuiltIn_Find("program_directory");
    ASSERT_GE(id, 0);
    RValue r = RValue_MakeUnset();
    ASSERT_TRUE(Variable_BuiltIn_Get(nullptr, id, VARIABLE_NO_INDEX, &r));
    EXPECT_STREQ(RValue_StringText(&r), "/opt/games/");
    RValue_Free(&r);
    EXPECT_FALSE(Variable_BuiltIn_Entry(id)->hasSetter);
    Variable_BuiltIn_Free();
    g_RunState.exePath = savedExe;
}

TEST_F(VariableWiringTest, BuiltinMethodsCallTheRoutineTheirRecordHolds) {
    ASSERT_TRUE(GameData_LoadFromMemory(Build(kWiringGame))) << GameData_LastError();
    Function_Add("t_triple", Triple, 1);
    const int index = Function_FindBuiltin("t_triple");
    ASSERT_GE(index, 0);

    RValue method = RValue_MakeUndefined();
    ASSERT_TRUE(Variable_MakeGlobalFunctionMethod(index, &method));
    ASSERT_EQ(RValue_Kind(&method), VALUE_OBJECT);
    ASSERT_EQ(method.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    GCProtectScope protect(method.pObj);
    RValue arg = RValue_MakeReal(7);
    RValue result = RValue_MakeUndefined();
    EXPECT_EQ(JS_CallWithArgs(nullptr, nullptr, &result, method.pObj, 1, &arg), 0);
    EXPECT_EQ(result.val, 21);

    // Replacing the built-in's implementation reaches methods made before.
    Function_Replace("t_triple", PlusOne);
    result = RValue_MakeUndefined();
    JS_CallWithArgs(nullptr, nullptr, &result, method.pObj, 1, &arg);
    EXPECT_EQ(result.val, 8);

    // A later table with another name at that index leaves the earlier method's name intact.
    auto* fn = static_cast<CScriptRef*>(method.pObj);
    ASSERT_NE(fn->m_name, nullptr);
    EXPECT_STREQ(fn->m_name, "t_triple");
    Function_FreeAll();
    for (int i = 0; i <= index; ++i) Function_Add(i == index ? "t_other_name" : "t_filler", PlusOne, 1);
    RValue second = RValue_MakeUndefined();
    ASSERT_TRUE(Variable_MakeGlobalFunctionMethod(index, &second));
    EXPECT_STREQ(static_cast<CScriptRef*>(second.pObj)->m_name, "t_other_name");
    EXPECT_STREQ(fn->m_name, "t_triple");
}

TEST_F(VariableWiringTest, ScriptsNeedCodeAndOtherIndexesAreRefused) {
    ASSERT_TRUE(GameData_LoadFromMemory(Build(kWiringGame))) << GameData_LastError();
    int twice = -1;
    ASSERT_TRUE(Code_Function_Find("qvl_Script_twice", &twice));
    RValue method = RValue_MakeUndefined();
    // Before preparation the script has no code yet: no method is made.
    EXPECT_FALSE(Variable_MakeGlobalFunctionMethod(twice, &method));
    EXPECT_EQ(RValue_Kind(&method), VALUE_UNDEFINED);
    ASSERT_TRUE(Script_Prepare());
    ASSERT_TRUE(Variable_MakeGlobalFunctionMethod(twice, &method));
    ASSERT_EQ(RValue_Kind(&method), VALUE_OBJECT);
    auto* fn = static_cast<CScriptRef*>(method.pObj);
    ASSERT_NE(fn->m_script, nullptr);
    EXPECT_NE(fn->m_script->m_pCode, nullptr);

    // Nothing behind these: the result is left as it was.
    const int refused[] = {-1,
                           Function_Count(),
                           99999,
                           twice + 1 /* the empty script slot */,
                           twice + 50,
                           FUNCTION_INDEX_EXTENSION,
                           FUNCTION_INDEX_EXTENSION + 3};
    for (int index : refused) {
        RValue r = RValue_MakeReal(5);
        EXPECT_FALSE(Variable_MakeGlobalFunctionMethod(index, &r)) << index;
        EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << index;
        EXPECT_EQ(r.val, 5) << index;
    }
    EXPECT_FALSE(Variable_MakeGlobalFunctionMethod(twice, nullptr));
}

} // namespace
