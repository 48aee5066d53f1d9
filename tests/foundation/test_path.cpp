// Tests of the path text helpers, directories, processes, CSV parsing and the text helpers.
#include "foundation/Csv.h"
#include "foundation/FileLayer.h"
#include "foundation/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks the foundation helpers mostly through tables of inputs and expected results, walked in a
// loop that names the failing input. Tests that create files or directories use a fixture that
// gives each of them its own temporary directory and removes it afterwards. The CSV parsing test
// turns each grid into rows of strings, so a whole table is compared at once and a cell without a
// value stands out from an empty one. The CSV grid builder stays registered between calls, so the
// test that sets it also clears it.
TEST(Path, PathTextHelpers) {
    // Either slash separates, and the last one is where the path is cut: "a/b\c.txt" gives "a/b",
    // or "a/b\" with the separator kept. A separator at the very start counts as no directory, so
    // "/file" gives "" in both forms. A dot in the directory part makes no extension, and only the
    // last dot of the name counts.
    struct Case {
        const char* path;
        const char* dir;
        const char* dirWithSep;
        const char* name;
        const char* ext;
    } cases[] = {
        {"a/b\\c.txt", "a/b", "a/b\\", "c.txt", ".txt"},
        {"file.txt", "", "", "file.txt", ".txt"},
        {"/file", "", "", "file", ""},
        {"archive.tar.gz", "", "", "archive.tar.gz", ".gz"},
        {"noext", "", "", "noext", ""},
        {"dir.d/file", "dir.d", "dir.d/", "file", ""},
        {"dir/", "dir", "dir/", "", ""},
        {"\xC3\xA9t\xC3\xA9/\xE2\x82\xAC.png", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9/", "\xE2\x82\xAC.png", ".png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(File_GetPath(c.path, false), c.dir);
        EXPECT_EQ(File_GetPath(c.path, true), c.dirWithSep);
        EXPECT_EQ(File_GetName(c.path), c.name);
        EXPECT_EQ(File_GetExtension(c.path), c.ext);
    }
    EXPECT_EQ(File_GetDrive("C:\\x\\y"), "C:");
    EXPECT_EQ(File_GetDrive("/x/y"), "");
    std::string p = "a\\b\\";
    File_StripTrailingBackslash(p);
    EXPECT_EQ(p, "a\\b");
    // A text without a trailing backslash is left alone, so a second call changes nothing.
    File_StripTrailingBackslash(p);
    EXPECT_EQ(p, "a\\b");
}

// Paths are resolved as text, without asking the disk: in "does/not/../exist" the ".." cancels
// "not" although no such folder exists. At the root there is nothing to cancel, so "/../../x"
// becomes "/x".
TEST(Path, FullPathIsLexical) {
    std::string cwd = File_GetWorkingDirectory();
    struct Case {
        const char* name;
        std::string full;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"},  {"\\a\\b", "/a/b"},
        {"/../../x", "/x"},    {"rel/x", cwd + "/rel/x"}, {"does/not/../exist", cwd + "/does/exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadSave_FullPath(c.name).value_or("<none>"), c.full);
    }
    EXPECT_FALSE(LoadSave_FullPath("C:\\x").has_value());
    EXPECT_FALSE(LoadSave_FullPath(nullptr).has_value());
}

class PathDirTest : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        // The random number keeps tests and parallel runs from sharing a directory.
        root = fs::temp_directory_path() / ("qv-path-" + std::to_string(std::random_device{}()));
        fs::create_directories(root);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failure there instead of throwing out of the
        // cleanup.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST_F(PathDirTest, CreateDirectoryMakesEveryLevel) {
    std::string deep = (root / "one" / "two" / "three").string() + "\\";
    EXPECT_TRUE(File_CreateDirectory(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(root / "one" / "two" / "three"));
    // A directory that is already there counts as success.
    EXPECT_TRUE(File_CreateDirectory(deep.c_str()));
    EXPECT_TRUE(File_DirectoryExists((root / "one").string().c_str()));
    EXPECT_FALSE(File_Exists((root / "one").string().c_str()));
    EXPECT_FALSE(File_CreateDirectory(""));
    EXPECT_FALSE(File_CreateDirectory(nullptr));
    // A file in the way.
    std::ofstream(root / "afile") << "x";
    EXPECT_TRUE(File_Exists((root / "afile").string().c_str()));
    EXPECT_FALSE(File_CreateDirectory((root / "afile" / "sub").string().c_str()));
}

TEST_F(PathDirTest, DeleteDirectoryRemovesTheTreeButNotWhatLinksPointAt) {
    fs::create_directories(root / "keep");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the deletion starts.
    std::ofstream(root / "keep" / "precious.txt") << "p";
    fs::create_directories(root / "tree" / "a" / "b");
    std::ofstream(root / "tree" / "a" / "b" / "f.txt") << "f";
    std::ofstream(root / "tree" / "g.txt") << "g";
    // The link sits inside the tree but points at its sibling. Deleting must remove the link
    // itself; following it would take precious.txt along.
    fs::create_directory_symlink(root / "keep", root / "tree" / "link");
    EXPECT_TRUE(File_DeleteDirectory((root / "tree").string().c_str()));
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_TRUE(fs::exists(root / "keep" / "precious.txt"));
    EXPECT_FALSE(File_DeleteDirectory((root / "tree").string().c_str()));
}

TEST_F(PathDirTest, TempNamesAreFreshAndCarryTheSuffix) {
    const std::string& temp = File_GetTempDirectory();
    EXPECT_FALSE(temp.empty());
    EXPECT_EQ(File_GetTempDirectoryCopy(), temp);
    std::string a = File_MakeTempName(".png");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(File_GetExtension(a.c_str()), ".png");
    EXPECT_EQ(File_GetName(a.c_str())[0], 'a');
    // Only a name is made; no file exists under it yet.
    EXPECT_FALSE(fs::exists(a));
}

// The program gets three arguments: double quotes group, single quotes are ordinary characters,
// and a backslash makes the following double quote literal. The files are looked for right after
// the call, so it must not return before touch has finished.
TEST_F(PathDirTest, ProcessArgumentsReachTheProgramLiterally) {
    // Shell metacharacters in the arguments are plain text: one file per argument.
    ASSERT_TRUE(Process_Execute("touch", "\"a b;rm -rf x\" '$HOME' c\\\"d", root.string().c_str(), true));
    EXPECT_TRUE(fs::exists(root / "a b;rm -rf x"));
    EXPECT_TRUE(fs::exists(root / "'$HOME'"));
    EXPECT_TRUE(fs::exists(root / "c\"d"));
    EXPECT_FALSE(Process_Execute("qv-no-such-program-xyz", "", nullptr, true));
    EXPECT_FALSE(Process_Execute("", "", nullptr, true));
}

TEST(Path, SplitArguments) {
    // Runs of spaces and tabs separate arguments and add no empty ones; an empty pair of quotes is
    // the way to pass an empty argument.
    EXPECT_EQ(Process_SplitArguments("  a  \"b c\"\td \"\" "), (std::vector<std::string>{"a", "b c", "d", ""}));
    EXPECT_TRUE(Process_SplitArguments(nullptr).empty());
    EXPECT_TRUE(Process_SplitArguments("   ").empty());
}

TEST(Path, NumberHelpers) {
    // A power of two maps to itself, other values round up: 1025 gives 2048. The last pair is the
    // largest power that fits in 32 bits.
    const std::pair<uint32_t, uint32_t> pow2[] = {{1, 1},       {2, 2},       {5, 8},
                                                  {1024, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u}};
    for (auto [n, p] : pow2) EXPECT_EQ(Math_NextPow2(n), p) << n;
    const std::pair<uint32_t, int> log2[] = {{1, 0}, {2, 1}, {3, 1}, {1024, 10}, {1023, 9}, {0xFFFFFFFFu, 31}};
    for (auto [n, l] : log2) EXPECT_EQ(Math_FloorLog2(n), l) << n;
}

TEST(Path, HashToNewline) {
    std::string a = "a#b";
    EXPECT_EQ(String_HashToNewline(a, false), 3);
    EXPECT_EQ(a, "a\nb");
    std::string b = "a\\#b";
    // The backslash escapes the "#" and is itself dropped, so four bytes become three and the
    // result is the new length.
    EXPECT_EQ(String_HashToNewline(b, false), 3);
    EXPECT_EQ(b, "a#b");
    std::string c = "\xC3\xA9#";
    // With the flag set, characters are counted instead of bytes: the accented letter takes two
    // bytes, so three bytes give 2.
    EXPECT_EQ(String_HashToNewline(c, true), 2);
    EXPECT_EQ(c, "\xC3\xA9#");
}

TEST(Path, SetTrimmed) {
    std::optional<std::string> field = "old";
    String_SetTrimmed(field, " \t hello world \r\n");
    EXPECT_EQ(field, "hello world");
    String_SetTrimmed(field, " \xC3\xA9x\xC3\xA9 ");
    EXPECT_EQ(field, "x"); // bytes of 0x80 and above count as blanks
    // Blank text leaves an empty string in the field, while a null pointer leaves the field
    // without a value.
    String_SetTrimmed(field, "   ");
    EXPECT_EQ(field, "");
    String_SetTrimmed(field, nullptr);
    EXPECT_FALSE(field.has_value());
}

TEST(Path, NarrowAndWideCopies) {
    // Each byte becomes one 16-bit unit without sign extension, so 0xFF gives 0x00FF and not
    // 0xFFFF.
    EXPECT_EQ(String_AsciiToWide("A\xFF"), std::u16string(u"A\u00FF"));
    // Only the low byte of each unit is kept: 0x0141 becomes 0x41, which is "A" again.
    EXPECT_EQ(String_WideToAscii(u"A\u0141"), std::string("A\x41"));
}

// ---- CSV ------------------------------------------------------------------------------------

std::vector<std::vector<std::string>> CsvTest_Cells(const CsvGrid& g) {
    std::vector<std::vector<std::string>> rows;
    for (int y = 0; y < g.height; ++y) {
        rows.emplace_back();
        // The marker keeps a cell that has no value apart from one that holds an empty string.
        for (int x = 0; x < g.width; ++x) rows.back().push_back(g.At(x, y).value_or("<none>"));
    }
    return rows;
}

TEST(Csv, Parsing) {
    using Rows = std::vector<std::vector<std::string>>;
    // The first row sets the width. With "a,b,c" on top, the row "d" is filled up with two cells
    // without a value, and the "h" of "e,f,g,h" is dropped.
    struct Case {
        std::string text;
        Rows rows;
    } cases[] = {
        {"a,b\r\n\"x,y\",\"q\"\"r\"", {{"a", "b"}, {"x,y", "q\"r"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}}, // no empty last row
        {"a\r\n\r\nb", {{"a"}, {"b"}}},               // blank CR LF line: two rows
        {"a\rb\nc", {{"a"}, {"b"}, {"c"}}},
        {"a,b,c\nd\ne,f,g,h", {{"a", "b", "c"}, {"d", "<none>", "<none>"}, {"e", "f", "g"}}},
        {"a\n\nb", {{"a"}, {"b"}, {"<none>"}}}, // LF LF ends two rows
        {"a\nb\n", {{"a"}, {"b"}, {""}}},       // a final LF ends a row
        {"a\n\nb\n", {{"a"}, {"b"}, {""}, {"<none>"}}},
        {"say \"\"hi\"\",x", {{"say \"hi\"", "x"}}},
        {"\"\",z", {{"", "z"}}},
        // Quoted fields hold line breaks and doubled quotes, also a doubled quote right before a comma.
        {"a,b\n\"x\ny\",\"q\"\",r\"\nc", {{"a", "b"}, {"x\ny", "q\",r"}, {"c", "<none>"}}},
        {"\"1\r\n2\",z\r\n", {{"1\r\n2", "z"}}},
        {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"\"\"\"\",\"\"\"a\"", {{"\"", "\"a"}}},
        {"\"a\"\"\n\"\n", {{"a\"\n"}, {""}}}, // the final LF still ends a row
        {"\"open\nx,y", {{"open\nx,y"}}},     // an unclosed quote runs to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<CsvGrid> g = File_ParseCSV(c.text.data(), c.text.size());
        // Has to stop the test here, because the next line dereferences the result.
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(CsvTest_Cells(*g), c.rows);
    }
    EXPECT_FALSE(File_ParseCSV("", 0).has_value());
    EXPECT_FALSE(File_ParseCSV(nullptr, 3).has_value());
}

// Stays at -1 until the builder runs, which shows whether a load got that far.
int g_csvBuiltWidth = -1;
int CsvTest_Build(const CsvGrid& g) {
    g_csvBuiltWidth = g.width;
    return 7;
}

TEST(Csv, LoadNeedsAFileAndABuilder) {
    File_SetCSVGridBuilder(nullptr);
    EXPECT_EQ(File_LoadCSV("qv-no-such-file.csv"), -1);
    File_SetCSVGridBuilder(CsvTest_Build);
    // With a builder in place the missing file alone makes the load fail, and the builder is not
    // called.
    EXPECT_EQ(File_LoadCSV("qv-no-such-file.csv"), -1);
    EXPECT_EQ(g_csvBuiltWidth, -1);
    File_SetCSVGridBuilder(nullptr);
}

} // namespace
