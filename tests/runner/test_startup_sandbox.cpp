// The game's sandbox option, read at load, decides what the file layer allows while the game runs: a built game
// that turns the sandbox off may write a full path outside its folders, one that leaves it on may not.
#include "frame_test_helpers.h"

#include <cstdlib>
#include <random>

using namespace frametest;
namespace fs = std::filesystem;

namespace {

std::string g_Target;
int g_WriteResult = -1;
int g_SandboxOffSeen = -1;

// t_write_outside(): writes "x" under the test's full path (outside the bundle, the save area and the current
// folder) through the save area's whole-file write, as a file built-in does.
void F_WriteOutside(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_WriteResult = LoadSave_WriteSaveFile(g_Target.c_str(), "x", 1) ? 1 : 0;
    g_SandboxOffSeen = FileLayer_IsSandboxDisabled() ? 1 : 0;
}
void RegisterSandboxBuiltins() { Function_Add("t_write_outside", F_WriteOutside, 0); }

// The game file in root/game (its bundle and working folder), the save area under root/xdg, the process in
// root/cwd, and root/outside belonging to none of them.
class SandboxOption : public ::testing::Test {
protected:
    fs::path root, oldCwd;
    std::string oldTmp, oldXdg;
    bool hadTmp = false, hadXdg = false;
    void (*savedRegister)() = nullptr;

    void SetUp() override {
        std::random_device rd;
        root = fs::temp_directory_path() / ("qv_sandbox_" + std::to_string(rd()));
        fs::create_directories(root / "game");
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "outside");
        g_Target = (root / "outside" / "f.txt").string();
        g_WriteResult = g_SandboxOffSeen = -1;
        if (const char* t = std::getenv("TMPDIR")) hadTmp = true, oldTmp = t;
        if (const char* x = std::getenv("XDG_DATA_HOME")) hadXdg = true, oldXdg = x;
        // RunGame writes the game into the temporary folder.
        setenv("TMPDIR", (root / "game").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        oldCwd = fs::current_path();
        fs::current_path(root / "cwd");
        FileLayer_Reset();
        // The real registration (the loader tests put their own in its place).
        savedRegister = g_GameData_RegisterBuiltins;
        g_GameData_RegisterBuiltins = InitQVLFunctions;
    }
    void TearDown() override {
        g_GameData_RegisterBuiltins = savedRegister;
        fs::current_path(oldCwd);
        if (hadTmp)
            setenv("TMPDIR", oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        FileLayer_Reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST_F(SandboxOption, TheOptionReadAtLoadReachesTheFileLayer) {
    struct Case {
        const char* options;
        bool written;
    };
    const Case cases[] = {
        {"option sandboxoff on\n", true},
        {"", false},
        {"option sandboxoff on\noption sandboxoff off\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::error_code ec;
        fs::remove(g_Target, ec);
        g_WriteResult = g_SandboxOffSeen = -1;
        std::string g = std::string("game \"SandboxGame\"\nroomorder 0\n") + c.options;
        g += Code("rm0_code", Call("t_write_outside") + Call("game_end"));
        g += "room rm0 code rm0_code\nend\n";
        RunResult r = RunGame(g, 10, RegisterSandboxBuiltins);
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_NE(g_WriteResult, -1) << "the game did not run";
        EXPECT_EQ(g_SandboxOffSeen, c.written ? 1 : 0);
        EXPECT_EQ(g_WriteResult, c.written ? 1 : 0);
        EXPECT_EQ(fs::exists(g_Target), c.written);
        // Refused or not, nothing lands in the save area under the outside name.
        EXPECT_FALSE(fs::exists(root / "xdg" / "SandboxGame" / "f.txt"));
    }
}

} // namespace
