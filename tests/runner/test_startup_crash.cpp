// Tests of the crash handler: the report path rule and a real fault in a child process.
#include "TempName.h"
#include "platform/Crash.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(CrashReportPath, TrailingSeparatorOrNotGivesTheSamePath) {
    const std::string uuid = Crash_NewUuid();
    // A UUID in text form is 32 hex digits in groups of 8-4-4-4-12 plus four hyphens, 36
    // characters. Index 14 (8 + 1 + 4 + 1) opens the third group. The size is asserted first so
    // that this index is in range.
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4'); // version 4
    EXPECT_EQ(Crash_ReportPath("/tmp/dumps", uuid), "/tmp/dumps/" + uuid + ".dmp");
    EXPECT_EQ(Crash_ReportPath("/tmp/dumps/", uuid), "/tmp/dumps/" + uuid + ".dmp");
    EXPECT_NE(Crash_NewUuid(), uuid);
}

// Plays the part of the script engine: the handler under test calls it with a sink, and the first
// line passed must turn up in the report.
void WriteScriptStack(Crash_TextSink sink) {
    sink("gml_Script_explode (line 3)\n");
    sink("gml_Object_obj_boom_Step_0 (line 12)\n");
}

class CrashDeathTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        // The threadsafe style starts the test binary again for the child, which runs SetUp a
        // second time. Parent and child must arrive at the same path, or the parent would look for
        // the report in the wrong folder.
        dir = Test_TempPathForDeathTest("qv_crash_");
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<fs::path> Reports() {
        std::vector<fs::path> found;
        std::error_code ec;
        // The error code makes a missing folder give an empty list instead of an exception.
        for (auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".dmp") found.push_back(e.path());
        return found;
    }
};

// A fault ends the process with exit code 1 and leaves one report holding the signal and the script stack, in a
// folder made on demand.
TEST_F(CrashDeathTest, FaultWritesAReportAndExitsWithOne) {
    const std::string folder = (dir / "nested").string();
    // The block runs in the child, so the parent's own crash settings and signal handlers stay
    // untouched. ExitedWithCode rejects a process killed by the signal itself.
    EXPECT_EXIT(
        {
            Crash_SetReportEnabled(true, false);
            Crash_SetReportFolder(folder);
            Crash_SetStackWriter(WriteScriptStack);
            Crash_Install();
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "");
    std::vector<fs::path> reports;
    // Takes in files of any extension, so a stray extra file would fail the count too.
    for (auto& e : fs::directory_iterator(dir / "nested")) reports.push_back(e.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].extension(), ".dmp");
    std::ifstream in(reports[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("SIGSEGV"), std::string::npos);
    EXPECT_NE(text.find("gml_Script_explode (line 3)\n"), std::string::npos);
    EXPECT_EQ(text.find("Memory map:"), std::string::npos);
}

TEST_F(CrashDeathTest, FullReportAddsTheMemoryMap) {
    fs::create_directories(dir);
    const std::string folder = dir.string() + "/";
    EXPECT_EXIT(
        {
            Crash_SetReportEnabled(true, true);
            Crash_SetReportFolder(folder);
            Crash_Install();
            std::raise(SIGFPE);
        },
        ::testing::ExitedWithCode(1), "");
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    std::ifstream in(reports[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("SIGFPE"), std::string::npos);
    EXPECT_NE(text.find("Memory map:"), std::string::npos);
}

TEST_F(CrashDeathTest, ReportsOffStillExitWithOneAndWriteNothing) {
    // Reports() is also empty for a missing folder, so the folder is made first to give a report
    // somewhere to land.
    fs::create_directories(dir);
    EXPECT_EXIT(
        {
            Crash_SetReportEnabled(false, false);
            Crash_SetReportFolder(dir.string());
            Crash_Install();
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(Reports().empty());
}

} // namespace
