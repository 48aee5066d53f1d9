// Tests of the runner executable itself: exit codes and the in-process restart, seen from outside the process.
#include "gamewriter/GameWriter.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kRunner = std::string(QV_BINARY_DIR) + "/quarvelin";
// The demo has sprites, whose writer lives above the runner: the game-file tool builds it.
const std::string kTool = std::string(QV_BINARY_DIR) + "/qvtool";

class RunnerBinary : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kRunner)) << "build the quarvelin target first";
        // A folder of this run's own: test runs sharing a machine must not remove each other's games.
        dir = fs::temp_directory_path() /
              ("qv_binary_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Save areas of the games run here stay inside the test folder.
        setenv("XDG_DATA_HOME", (dir / "save").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir);
    }

    // Runs the runner in the test folder and returns its exit code (-1 when it did not end within five minutes: the
    // limit only catches a run that hangs; the demo chained to itself took over a minute on a loaded machine).
    int Run(std::vector<std::string> args, const std::string& program = kRunner) {
        args.insert(args.begin(), program);
        const long pid = PlatformProcess_Spawn(args, dir.string());
        EXPECT_GT(pid, 0);
        int code = -1;
        for (int waited = 0; waited < 300000; waited += 10) {
            const PlatformProcessState state = PlatformProcess_Poll(pid, &code);
            if (state == PlatformProcessState::Exited) return code;
            if (state == PlatformProcessState::Failed) return -1;
            PlatformProcess_SleepMilliseconds(10);
        }
        PlatformProcess_Detach(pid);
        return -1;
    }

    // Writes a minimal valid game whose project is the given name.
    void MakeGame(const fs::path& p, const std::string& project) {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(GameWriter_BuildFromText("game \"" + project + "\"\n", &bytes, &error)) << error;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Builds the bundled demo into the test folder as "demo.win" with the game-file tool.
    void BuildDemo() {
        ASSERT_TRUE(fs::exists(kTool)) << "build the qvtool target first";
        const fs::path demo = fs::path(QV_SOURCE_DIR) / "demo" / "demo.txt";
        ASSERT_EQ(Run({"build", demo.string(), "-o", (dir / "demo.win").string()}, kTool), 0);
    }

    std::string Read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(RunnerBinary, HeadlessWithoutAGameExitsWithOne) { EXPECT_EQ(Run({"-headless"}), 1); }

TEST_F(RunnerBinary, MissingGameFileExitsWithOne) {
    EXPECT_EQ(Run({"-headless", "-game", (dir / "nothing.win").string()}), 1);
}

TEST_F(RunnerBinary, ExitOptionChainsTwoGamesInOneProcess) {
    MakeGame(dir / "a.win", "ChainA");
    MakeGame(dir / "b.win", "ChainB");
    const fs::path log = dir / "trace.log";
    EXPECT_EQ(Run({"-headless", "-debugoutput", log.string(), "-game", "a.win", "-exit", (dir / "b.win").string()}), 0);
    const std::string text = Read(log);
    const size_t first = text.find("RunnerLoadGame: " + (dir / "a.win").string());
    const size_t second = text.find("RunnerLoadGame: " + (dir / "b.win").string());
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    // Each game gets its own save area; nothing is refused on the way.
    EXPECT_NE(text.find("SavePrePend = " + (dir / "save" / "ChainA").string() + "/"), std::string::npos) << text;
    EXPECT_NE(text.find("SavePrePend = " + (dir / "save" / "ChainB").string() + "/"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error!"), std::string::npos) << text;
    // One banner per pass: two passes, no third.
    size_t banners = 0;
    for (size_t at = text.find("Quib Games Runner"); at != std::string::npos;
         at = text.find("Quib Games Runner", at + 1))
        ++banners;
    EXPECT_EQ(banners, 2u);
}

// A terminate request from outside is the quit message: the frame ends, the game end event runs and the run
// ends with code 0, as when the window is closed.
TEST_F(RunnerBinary, TerminateRequestEndsTheGameThroughItsEnd) {
    const std::string text = R"(game "QuitBySignal"
roomorder 0
code started
  push.s "started"
  conv.s.v
  call.i show_debug_message 1
  popz.v
  exit.i
end
code over
  push.s "game end event ran"
  conv.s.v
  call.i show_debug_message 1
  popz.v
  exit.i
end
object obj_idle
  event create started
  event other 3 over
end
room rm size 64 64 speed 60
  instance obj_idle 0 0 id 100001
end
)";
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(GameWriter_BuildFromText(text, &bytes, &error)) << error;
    std::ofstream(dir / "quit.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const fs::path out = dir / "out.log";
    const long pid = PlatformProcess_Spawn({kRunner, "-game", "quit.win", "-output", out.string()}, dir.string());
    ASSERT_GT(pid, 0);
    // The game runs until asked: wait for its first event before asking.
    int code = -1;
    bool asked = false;
    PlatformProcessState state = PlatformProcessState::Running;
    for (int waited = 0; waited < 60000 && state == PlatformProcessState::Running; waited += 10) {
        if (!asked && Read(out).find("started") != std::string::npos) asked = PlatformProcess_RequestQuit(pid);
        PlatformProcess_SleepMilliseconds(10);
        state = PlatformProcess_Poll(pid, &code);
    }
    if (state == PlatformProcessState::Running) PlatformProcess_Detach(pid);
    ASSERT_TRUE(asked) << Read(out);
    ASSERT_EQ(state, PlatformProcessState::Exited) << Read(out);
    EXPECT_EQ(code, 0);
    const std::string log = Read(out);
    EXPECT_NE(log.find("game end event ran"), std::string::npos) << log;
}

// "data.win" beside the executable is the game unless -game names another.
TEST_F(RunnerBinary, DataWinBesideTheExecutableUnlessGameNamesAnother) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(kRunner, bin / "quarvelin");
    MakeGame(bin / "data.win", "Beside");
    MakeGame(dir / "other.win", "Other");
    const fs::path log = dir / "trace.log";
    auto runCopy = [&](std::vector<std::string> args) {
        args.insert(args.begin(), (bin / "quarvelin").string());
        const long pid = PlatformProcess_Spawn(args, dir.string());
        int code = -1;
        for (int waited = 0; waited < 60000; waited += 10) {
            if (PlatformProcess_Poll(pid, &code) != PlatformProcessState::Running) return code;
            PlatformProcess_SleepMilliseconds(10);
        }
        PlatformProcess_Detach(pid);
        return -1;
    };
    EXPECT_EQ(runCopy({"-headless", "-debugoutput", log.string()}), 0);
    EXPECT_NE(Read(log).find("RunnerLoadGame: " + (bin / "data.win").string() + "\n"), std::string::npos);
    fs::remove(log);
    EXPECT_EQ(runCopy({"-headless", "-debugoutput", log.string(), "-game", "other.win"}), 0);
    const std::string text = Read(log);
    EXPECT_NE(text.find("RunnerLoadGame: " + (dir / "other.win").string() + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("data.win"), std::string::npos) << text;
}

// The bundled demo through the real executable: rooms with creation code, a global, step events, a room switch,
// instances made on a named layer, counted, found and destroyed, a point query, an alarm, collision events between
// instances with sprites from the game file, the screen saved at step 60, game_end from the last collision and the
// game-end code, with what the game printed kept by -output (tests/games compares the whole output and the screen).
TEST_F(RunnerBinary, BundledDemoRunsToItsEnd) {
    BuildDemo();
    const fs::path log = dir / "printed.log";
    EXPECT_EQ(Run({"-game", "demo.win", "-output", log.string()}), 0);
    const std::string text = Read(log);
    const char* const lines[] = {
        "counter: created in the first room\n",
        "counter: step 1\n",
        "counter: step 2\n",
        "counter: step 3\n",
        "counter: three steps done, going to the next room\n",
        "timer: created on layer 1, alarm set for 2 steps\n",
        "timer: made 3 crates on layer Actors, instance_number = 3\n",
        "timer: the first crate is 100005 at x 96 on layer 1\n",
        "timer: destroyed crate 100007, 2 left\n",
        "timer: collision_point(100, 164) finds crate 100005\n",
        "timer: collision_point(230, 164) finds -4\n",
        "timer: the alarm rang, sending the rover\n",
        "rover: created as 100008, rolling right at 1 pixel a step\n",
        "demo: step 60, the screen saved as demo.png\n",
        // 16 pixels wide from x 0 at 1 a step: the crates at 96 and 160 are met at x 81 and 145.
        "rover: bumped into crate 100005 at x 81\n",
        "rover: crushed it, 1 left\n",
        "rover: bumped into crate 100006 at x 145\n",
        "rover: crushed it, 0 left\n",
        "rover: no crates left, ending the game\n",
        "demo: game over after 2 rooms\n",
        "Script_Free called\n",
    };
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in:\n" << text;
        at = found + 1;
    }
    // The counter left with its room; the alarm rang once; the screen was saved once.
    EXPECT_EQ(text.find("counter: step 4"), std::string::npos) << text;
    EXPECT_EQ(text.find("alarm rang"), text.rfind("alarm rang")) << text;
    EXPECT_EQ(text.find("screen saved"), text.rfind("screen saved")) << text;
}

// The demo chained to itself with -exit: the second pass starts from fresh rooms, instances, globals and built-ins,
// so it prints exactly what the first did.
TEST_F(RunnerBinary, ChainedGameStartsFromAFreshWorld) {
    BuildDemo();
    const fs::path log = dir / "printed.log";
    EXPECT_EQ(Run({"-game", "demo.win", "-exit", (dir / "demo.win").string(), "-output", log.string()}), 0);
    const std::string text = Read(log);
    const std::string marker = "Script_Free called\n";
    const size_t firstEnd = text.find(marker);
    ASSERT_NE(firstEnd, std::string::npos) << text;
    const std::string first = text.substr(0, firstEnd + marker.size());
    const std::string second = text.substr(firstEnd + marker.size());
    // The memory total printed when each main loop starts differs between passes; everything else is the same.
    auto withoutMemoryLine = [](std::string t) {
        const size_t at = t.find("Total memory used = ");
        if (at != std::string::npos) t.erase(at, t.find('\n', at) + 1 - at);
        return t;
    };
    EXPECT_NE(first.find("demo: game over after 2 rooms\n"), std::string::npos) << text;
    EXPECT_EQ(withoutMemoryLine(first), withoutMemoryLine(second)) << text;
}

TEST_F(RunnerBinary, MalformedGameFileExitsWithOne) {
    std::ofstream(dir / "bad.win") << "FORM but not a game";
    EXPECT_EQ(Run({"-headless", "-game", "bad.win"}), 1);
}

TEST_F(RunnerBinary, AtSignFilesOfTheCurrentFolderAreUnpacked) {
    std::ofstream(dir / "saves@slot1.txt") << "s";
    std::ofstream(dir / "..@outside.txt") << "o";
    EXPECT_EQ(Run({"-headless"}), 1);
    EXPECT_TRUE(fs::exists(dir / "saves" / "slot1.txt"));
    EXPECT_TRUE(fs::exists(dir / "..@outside.txt"));
    EXPECT_FALSE(fs::exists(dir.parent_path() / "outside.txt"));
}

} // namespace
