// Tests of unpacking files whose names spell a path with at signs.
#include "TempName.h"
#include "runner/Main.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class AtSignFiles : public ::testing::Test {
protected:
    fs::path root; // holds the folder being unpacked and a sibling that must stay untouched
    fs::path dir;

    void SetUp() override {
        root = Test_TempPath("qv_atsign_");
        fs::remove_all(root);
        dir = root / "work";
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(root, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root);
    }
    void Make(const std::string& name, const std::string& content = "data") { std::ofstream(dir / name) << content; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(AtSignFiles, NamesBecomePathsWithFoldersMadeFirst) {
    Make("x@y.txt", "one");
    Make("a@b@c.txt", "two");
    Make("plain.txt");
    EXPECT_EQ(Runner_UnpackAtSignFiles(dir.string()), 2);
    EXPECT_EQ(Read(dir / "x" / "y.txt"), "one");
    EXPECT_EQ(Read(dir / "a" / "b" / "c.txt"), "two");
    EXPECT_FALSE(fs::exists(dir / "x@y.txt"));
    EXPECT_TRUE(fs::exists(dir / "plain.txt"));
}

TEST_F(AtSignFiles, HiddenReadOnlyAndNonFilesStay) {
    Make(".hidden@y.txt");
    Make("ro@y.txt");
    fs::permissions(dir / "ro@y.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::create_directory(dir / "d@e");
    EXPECT_EQ(Runner_UnpackAtSignFiles(dir.string()), 0);
    EXPECT_TRUE(fs::exists(dir / ".hidden@y.txt"));
    EXPECT_TRUE(fs::exists(dir / "ro@y.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "d@e"));
    EXPECT_FALSE(fs::exists(dir / "d"));
    EXPECT_FALSE(fs::exists(dir / "ro"));
}

// Names that would lead outside the folder are refused and the file stays where it is.
class AtSignEscapes : public AtSignFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(AtSignEscapes, AreRefused) {
    const std::string name = GetParam();
    Make(name);
    EXPECT_FALSE(Runner_MoveAtSignFile(dir.string(), name));
    EXPECT_TRUE(fs::exists(dir / name));
    // Nothing was made or moved beside or above the folder.
    int entries = 0;
    for (auto& e : fs::directory_iterator(root)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    int inside = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        (void)e;
        ++inside;
    }
    EXPECT_EQ(inside, 1);
}

INSTANTIATE_TEST_SUITE_P(Names, AtSignEscapes,
                         ::testing::Values("@absolute.txt", "..@escape.txt", "..@..@escape.txt", "a@..@..@x.txt",
                                           "a@@b.txt", "a@.@b.txt", "trailing@", "a@."));

TEST_F(AtSignFiles, LinkedFolderOnTheWayIsRefused) {
    fs::create_directory(root / "outside");
    fs::create_directory_symlink(root / "outside", dir / "link");
    Make("link@f.txt");
    EXPECT_FALSE(Runner_MoveAtSignFile(dir.string(), "link@f.txt"));
    EXPECT_TRUE(fs::exists(dir / "link@f.txt"));
    EXPECT_FALSE(fs::exists(root / "outside" / "f.txt"));
}

TEST_F(AtSignFiles, ExistingTargetIsNeverOverwritten) {
    fs::create_directory(dir / "x");
    std::ofstream(dir / "x" / "y.txt") << "keep";
    Make("x@y.txt", "new");
    EXPECT_FALSE(Runner_MoveAtSignFile(dir.string(), "x@y.txt"));
    EXPECT_EQ(Read(dir / "x" / "y.txt"), "keep");
    EXPECT_EQ(Read(dir / "x@y.txt"), "new");
}

TEST_F(AtSignFiles, OverlongNewPathIsRefused) {
    // Each part is a legal folder-name length; the whole spelled path is not. It is refused before any folder
    // on its way is made.
    std::string name;
    for (int i = 0; i < 9; ++i) name += std::string(240, static_cast<char>('a' + i)) + "@";
    name += "f";
    EXPECT_FALSE(Runner_MoveAtSignFile(dir.string(), name));
    EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
