// Tests of the consoles (standard output, capture, log files, cut lines) and message boxes.
#include "foundation/Console.h"
#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Exercises the consoles by sending formatted text and comparing what reaches each destination:
// standard output, standard error, the capture callback and the log files. The switches that
// choose destinations are process-wide, so the fixture turns them all off after each test and
// gives each test a folder of its own. The message box test stands apart: it forces a headless
// video driver, so the box becomes a line on standard error and nobody has to close it.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Global because the capture callback receives only the text and has no other way to reach the
// test.
std::string g_captured;

// Restores every console switch after each test and gives each test its own log files.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qv_console_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed and the test name can repeat from one run to the next, and logs are appended
        // to, so files from an earlier run must go first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        releaseLog_ = (dir_ / "release.log").string();
        debugLog_ = (dir_ / "debug.log").string();
        g_captured.clear();
    }
    void TearDown() override {
        Console_SetNewerRuntimeMode(false);
        Console_SetCapture(nullptr);
        Console_SetDebugStream(false);
        // A null name turns the log off. This comes before the folder is deleted, so nothing later
        // writes to a path inside it.
        Console_SetReleaseLogFile(nullptr);
        Console_SetDebugLogFile(nullptr);
        fs::remove_all(dir_);
    }
    static void Capture(const char* text) { g_captured += text; }

    fs::path dir_;
    std::string releaseLog_, debugLog_;
};

TEST_F(ConsoleTest, NewerModeFoldsLineEndPairsOnStandardOutputOnly) {
    struct Case {
        // In newer mode both "\r\n" and "\n\r" shrink to a single "\n"; in older mode the text
        // passes through as it is.
        bool newer;
        const char* expected;
    } cases[] = {{true, "a\nb\nc"}, {false, "a\r\nb\n\rc"}};
    for (const Case& c : cases) {
        Console_SetNewerRuntimeMode(c.newer);
        Console_SetReleaseLogFile(releaseLog_.c_str());
        ::testing::internal::CaptureStdout();
        ReleaseConsole->Output("a\r\nb\n\rc");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected) << "newer " << c.newer;
        // The log file always gets the text unchanged.
        EXPECT_EQ(ReadFile(releaseLog_), "a\r\nb\n\rc");
        // Output is appended to the log, so without this the second case would read the text of
        // both.
        fs::remove(releaseLog_);
    }
}

TEST_F(ConsoleTest, LongLinesAreCutForLogAndCaptureButNotForOlderStandardOutput) {
    // The length must stay above kConsoleLineMax, or nothing would be cut and the sizes below
    // could not match.
    std::string line(5000, 'x');
    Console_SetReleaseLogFile(releaseLog_.c_str());
    Console_SetCapture(Capture);
    ::testing::internal::CaptureStdout();
    ReleaseConsole->Output("%s", line.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.size(), 5000u) << "older mode: the raw text goes to standard output";
    EXPECT_EQ(ReadFile(releaseLog_).size(), size_t(kConsoleLineMax));
    EXPECT_EQ(g_captured.size(), size_t(kConsoleLineMax));

    Console_SetNewerRuntimeMode(true);
    ::testing::internal::CaptureStdout();
    ReleaseConsole->Output("%s", line.c_str());
    // In newer mode standard output is cut too. Only it is checked here, since the log and the
    // captured text now hold both lines.
    EXPECT_EQ(::testing::internal::GetCapturedStdout().size(), size_t(kConsoleLineMax));
}

TEST_F(ConsoleTest, PercentSignsReachTheLogExactlyAsFormatted) {
    Console_SetReleaseLogFile(releaseLog_.c_str());
    ::testing::internal::CaptureStdout();
    // The argument itself contains "%d". If the finished line were used as a format again on its
    // way to the log, that part would be replaced.
    ReleaseConsole->Output("100%% done, %s, %d\n", "50%d", 7);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(releaseLog_), "100% done, 50%d, 7\n");
}

TEST_F(ConsoleTest, EachConsoleWritesItsOwnLogFile) {
    Console_SetReleaseLogFile(releaseLog_.c_str());
    Console_SetDebugLogFile(debugLog_.c_str());
    ::testing::internal::CaptureStdout();
    ReleaseConsole->Output("game %d\n", 1);
    DebugConsole->Output("runtime %d\n", 2);
    ReleaseConsole->Output("game %d\n", 3);
    // Standard output is shared and keeps the order of the calls, while each log holds only the
    // lines of its own console.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "game 1\nruntime 2\ngame 3\n");
    EXPECT_EQ(ReadFile(releaseLog_), "game 1\ngame 3\n");
    EXPECT_EQ(ReadFile(debugLog_), "runtime 2\n");
}

TEST_F(ConsoleTest, SilentConsoleSpeaksOnlyWithADebugLog) {
    Console_SetCapture(Capture);
    Console_SetReleaseLogFile(releaseLog_.c_str());
    ::testing::internal::CaptureStdout();
    // Without a debug log the text goes nowhere: the release log is set, but its file is not even
    // created.
    SilentConsole->Output("Create Error Form\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_captured, "");
    EXPECT_FALSE(fs::exists(releaseLog_));

    Console_SetDebugLogFile(debugLog_.c_str());
    ::testing::internal::CaptureStdout();
    SilentConsole->Output("Create Error Form\n");
    // The debug log switches on standard output as well, not just the file. The release log still
    // gets nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Create Error Form\n");
    EXPECT_EQ(ReadFile(debugLog_), "Create Error Form\n");
    EXPECT_FALSE(fs::exists(releaseLog_));

    Console_SetDebugLogFile(nullptr);
    ::testing::internal::CaptureStdout();
    SilentConsole->Output("Splash!\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Clearing the name silences the console again, so the file keeps just the one earlier line.
    EXPECT_EQ(ReadFile(debugLog_), "Create Error Form\n");
}

TEST_F(ConsoleTest, UnopenableLogFileDoesNotStopOtherOutput) {
    // A directory cannot be opened as a file.
    Console_SetReleaseLogFile(dir_.string().c_str());
    Console_SetCapture(Capture);
    ::testing::internal::CaptureStdout();
    ReleaseConsole->Output("still here\n");
    // The failed open is not fatal: standard output and the capture still get the full line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "still here\n");
    EXPECT_EQ(g_captured, "still here\n");
}

TEST_F(ConsoleTest, NullFormatPrintsNothing) {
    Console_SetCapture(Capture);
    Console_SetReleaseLogFile(releaseLog_.c_str());
    ::testing::internal::CaptureStdout();
    const char* none = nullptr;
    ReleaseConsole->Output(none);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_captured, "");
    // The null format is dropped before any destination is reached, so the log file is never
    // opened for it.
    EXPECT_FALSE(fs::exists(releaseLog_));
    EXPECT_TRUE(ReleaseConsole->IsReady());
    EXPECT_TRUE(SilentConsole->IsReady());
}

TEST_F(ConsoleTest, DebugStreamGetsTheTextWhenOn) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    DebugConsole->Output("quiet\n");
    Console_SetDebugStream(true);
    DebugConsole->Output("loud\n");
    ::testing::internal::GetCapturedStdout();
    // The first line was sent while the stream was off and is not delivered later. Standard output
    // is captured too, only to keep it out of the test's own output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud\n");
}

TEST_F(ConsoleTest, OverlongLogNameIsRefused) {
    std::string name(5000, 'n');
    // An overlong name is refused with false, and the setter still accepts a usable name
    // afterwards.
    EXPECT_FALSE(Console_SetReleaseLogFile(name.c_str()));
    EXPECT_TRUE(Console_SetReleaseLogFile(releaseLog_.c_str()));
    EXPECT_STREQ(Console_GetReleaseLogFile(), releaseLog_.c_str());
}

TEST(MessageBoxTest, HeadlessBoxWritesToStandardErrorWithoutBlocking) {
    const char* oldDriver = std::getenv("SDL_VIDEODRIVER");
    // The value is copied before setenv, which may invalidate the pointer. Later oldDriver only
    // tells whether the variable was set.
    std::string saved = oldDriver ? oldDriver : "";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The count covers the whole process, so the test compares against its starting value rather
    // than 0.
    const int before = MessageBox_ModalCount();
    MessageBox_SetCaption("My Game");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox("Hello"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "My Game: Hello\n");
    EXPECT_EQ(MessageBox_ModalCount(), before + 1); // a box, not the unattended text
    // A null caption brings back the default one, which also undoes the change for later tests.
    MessageBox_SetCaption(nullptr);
    EXPECT_STREQ(MessageBox_GetCaption(), "Made with Quarvelin: Studio");
    if (oldDriver)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

} // namespace
