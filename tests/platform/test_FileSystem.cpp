// Tests of opening a file only when it is a regular one: what else a path may name is refused before it is opened
// (a FIFO nobody writes into would hold the open for ever), each with its reason, and a regular file opens with its
// size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileSystem.h"

namespace {

TEST(OpenRegularFile, RefusesWhatIsNoRegularFileWithItsReason) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_open_regular_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {(dir / "missing").string(), "No such file or directory"},
        {(dir / "dangling").string(), "No such file or directory"},
        {(dir / "folder").string(), "Is a directory"},
        {(dir / "fifo").string(), "not a regular file (a FIFO)"},
        {"/dev/null", "not a regular file (a character device)"},
        {(dir / "missing" / "below").string(), "No such file or directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        uint64_t size = 99;
        std::string reason;
        std::FILE* f = PlatformFS_OpenRegularFile(c.path, &size, &reason);
        EXPECT_EQ(f, nullptr) << c.path;
        if (f) std::fclose(f);
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    std::filesystem::remove_all(dir);
}

TEST(OpenRegularFile, OpensARegularFileWithItsSizeAlsoThroughALink) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv_open_regular_file_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "game.win", std::ios::binary) << std::string("FORM\x04\0\0\0abcd", 12);
    std::filesystem::create_symlink(dir / "game.win", dir / "link.win");
    for (const char* name : {"game.win", "link.win"}) {
        uint64_t size = 0;
        std::string reason;
        std::FILE* f = PlatformFS_OpenRegularFile((dir / name).string(), &size, &reason);
        ASSERT_NE(f, nullptr) << name << ": " << reason;
        EXPECT_EQ(size, 12u);
        char head[4] = {};
        // The open's non-blocking mode is not kept for the reads.
        EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0) << name;
        EXPECT_EQ(std::fread(head, 1, 4, f), 4u);
        EXPECT_EQ(std::string(head, 4), "FORM");
        std::fclose(f);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
