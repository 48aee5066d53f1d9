// TempName.h: paths under the temporary folder for test files and folders, named after the running test and the
// process, so that two runs of the same test program at once on one machine never share them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// <temp>/<prefix><test name>_<process id><suffix>
inline std::filesystem::path Test_TempPath(const std::string& prefix, const std::string& suffix = "") {
    return std::filesystem::temp_directory_path() /
           (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(::getpid()) + suffix);
}

// The same for death tests, whose child process runs the fixture again: the child takes its parent's id, so both
// name one path.
inline std::filesystem::path Test_TempPathForDeathTest(const std::string& prefix) {
    const bool inChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    return std::filesystem::temp_directory_path() /
           (prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(inChild ? ::getppid() : ::getpid()));
}
