// Tests of zip_unzip: extraction into the save area, folder entries, entry names that would leave the target
// folder, archives that cannot be opened and entries that fail to read.
#include "TempName.h"
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/FileLayer.h"
#include "platform/ZipArchive.h"
#include "runner/RoomNav.h"

namespace fs = std::filesystem;

namespace {

class ZipUnzip : public ::testing::Test {
protected:
    fs::path root, save;
    std::string oldXdg;
    bool hadXdg = false;

    void SetUp() override {
        root = Test_TempPath("qv_unzip_");
        fs::remove_all(root);
        fs::create_directories(root / "data");
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        FileLayer_Reset();
        ASSERT_TRUE(FileLayer_Init((root / "game.win").string(), "UnzipProject", false));
        save = root / "data" / "UnzipProject";
        fs::create_directories(save);
    }
    void TearDown() override {
        FileLayer_Reset();
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(root);
    }

    struct Entry {
        std::string name;
        std::string data;
        bool folder = false;
        bool stored = false; // no compression
    };
    // Writes an archive into the save area and returns its bytes.
    std::vector<char> MakeArchive(const char* file, const std::vector<Entry>& entries) {
        const std::string path = (save / file).string();
        int err = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        EXPECT_NE(z, nullptr);
        for (const Entry& e : entries) {
            if (e.folder) {
                EXPECT_GE(zip_dir_add(z, e.name.c_str(), 0), 0) << e.name;
                continue;
            }
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            EXPECT_GE(i, 0) << e.name;
            if (e.stored) zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
        }
        EXPECT_EQ(zip_close(z), 0);
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(ZipUnzip, ExtractsFilesListsNamesAndSkipsFolderEntries) {
    MakeArchive("pack.zip", {{"a.txt", "alpha"}, {"dir/", "", true}, {"dir/b.bin", std::string(5000, 'b')}});
    std::vector<std::string> names;
    EXPECT_EQ(Command_Unzip("pack.zip", "out", &names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"out/a.txt", "out/dir/", "out/dir/b.bin"}));
    EXPECT_EQ(Read(save / "out" / "a.txt"), "alpha");
    EXPECT_EQ(Read(save / "out" / "dir" / "b.bin"), std::string(5000, 'b'));
}

TEST_F(ZipUnzip, EntryNamesThatLeaveTheTargetFolderAreRefused) {
    MakeArchive("evil.zip", {{"../escape.txt", "x"},
                             {"/abs.txt", "x"},
                             {"ok/../../up.txt", "x"},
                             {"C:\\win.txt", "x"},
                             {"..", "x"},
                             {"good.txt", "fine"}});
    std::vector<std::string> names;
    // Every entry counts and is listed; only the safe one is written.
    EXPECT_EQ(Command_Unzip("evil.zip", "t", &names), 6);
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(Read(save / "t" / "good.txt"), "fine");
    EXPECT_FALSE(fs::exists(save / "escape.txt"));
    EXPECT_FALSE(fs::exists(save / "up.txt"));
    EXPECT_FALSE(fs::exists(save / "abs.txt"));
    EXPECT_FALSE(fs::exists(root / "data" / "escape.txt"));
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files++;
    EXPECT_EQ(files, 2u); // the archive and good.txt
}

TEST(UnzipNames, SafeAndUnsafeNames) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.txt", true},        {"dir/b/c.txt", true}, {"dir/", true},          {"..a/b", true}, {"a..b", true},
        {"./a", true},          {"../a", false},       {"a/../../b", false},    {"a/..", false}, {"..", false},
        {"/etc/passwd", false}, {"\\x", false},        {"a\\..\\..\\b", false}, {"C:/x", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Unzip_EntryNameIsSafe(c.name), c.safe) << c.name;
    EXPECT_FALSE(Unzip_EntryNameIsSafe(nullptr));
}

TEST_F(ZipUnzip, ArchiveThatCannotBeOpenedGivesZero) {
    std::vector<std::string> names;
    EXPECT_EQ(Command_Unzip("missing.zip", "t", &names), 0);
    std::ofstream(save / "junk.zip") << "this is not an archive";
    EXPECT_EQ(Command_Unzip("junk.zip", "t", &names), 0);
    EXPECT_EQ(Command_Unzip(nullptr, "t", &names), 0);
    EXPECT_TRUE(names.empty());
}

// libzip is loaded by the first archive: when it cannot be loaded, the call says why and gives 0, writing nothing;
// once it can, the same archive extracts.
TEST_F(ZipUnzip, AZipLibraryThatCannotBeLoadedIsReportedAndGivesZero) {
    MakeArchive("pack.zip", {{"a.txt", "alpha"}});
    static const char* const kMissing[] = {"libqv-no-such-zip.so.9", nullptr};
    PlatformZip_SetLibraryNames(kMissing);
    std::vector<std::string> names;
    testing::internal::CaptureStdout();
    const int count = Command_Unzip("pack.zip", "out", &names);
    const std::string said = testing::internal::GetCapturedStdout();
    PlatformZip_SetLibraryNames(nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(names.empty());
    EXPECT_NE(said.find("UNZIP: cannot load the zip library libqv-no-such-zip.so.9"), std::string::npos) << said;
    EXPECT_NE(said.find("Unable to open pack.zip for decompression"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(save / "out"));

    EXPECT_EQ(Command_Unzip("pack.zip", "out", &names), 1);
    EXPECT_EQ(Read(save / "out" / "a.txt"), "alpha");
}

// An entry whose data fails to read stops the extraction: it is not written, nor is anything after it; the
// function does not loop on the failing read.
TEST_F(ZipUnzip, ReadErrorStopsTheExtraction) {
    const std::string marker(64, 'Q');
    std::vector<char> bytes =
        MakeArchive("bad.zip", {{"first.txt", "one"}, {"second.txt", marker, false, true}, {"third.txt", "three"}});
    // Damage the stored data of the second entry: its checksum no longer matches, so reading it fails.
    const std::string all(bytes.begin(), bytes.end());
    const size_t at = all.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] = 'X';
    {
        std::ofstream out(save / "bad.zip", std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::vector<std::string> names;
    EXPECT_EQ(Command_Unzip("bad.zip", "t", &names), 3);
    EXPECT_EQ(Read(save / "t" / "first.txt"), "one");
    EXPECT_FALSE(fs::exists(save / "t" / "second.txt"));
    EXPECT_FALSE(fs::exists(save / "t" / "third.txt"));
}

// The size an entry declares is the archive's word only: one that declares far more than it holds (four gigabytes
// for a hundred bytes) or less is a read error that stops the extraction, found as its bytes arrive, without memory
// for what the header claims.
TEST_F(ZipUnzip, AnEntryWhoseDeclaredSizeIsWrongStopsTheExtraction) {
    const std::string data(100, 'D');
    for (uint32_t declared : {0xFFFFFF00u, 50u}) {
        SCOPED_TRACE(declared);
        std::vector<char> bytes = MakeArchive("sized.zip", {{"big.bin", data, false, true}, {"after.txt", "after"}});
        // The uncompressed size of the first entry, in its local header and in the central directory.
        const std::string all(bytes.begin(), bytes.end());
        const size_t central = all.find("PK\x01\x02");
        ASSERT_EQ(all.compare(0, 4, "PK\x03\x04"), 0);
        ASSERT_NE(central, std::string::npos);
        for (size_t at : {size_t(22), central + 24})
            for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((declared >> (8 * i)) & 0xFF);
        {
            std::ofstream out(save / "sized.zip", std::ios::binary);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        std::vector<std::string> names;
        EXPECT_EQ(Command_Unzip("sized.zip", "s", &names), 2);
        EXPECT_FALSE(fs::exists(save / "s" / "big.bin"));
        EXPECT_FALSE(fs::exists(save / "s" / "after.txt"));
    }
}

} // namespace
