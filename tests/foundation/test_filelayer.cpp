// Tests of the file layer: bundle and save-area resolution, the sandbox, whitelists,
// whole-file writes and the buffered file records, against real temporary folders.
#include "foundation/Console.h"
#include "foundation/FileLayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string g_fileLayerConsole;
void FileLayerTest_Capture(const char* text) { g_fileLayerConsole += text; }

std::string FileLayerTest_Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void FileLayerTest_Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A game in root/bundle, its save area in root/xdg/TestGame, the process started in
// root/cwd, and root/other outside everything.
class FileLayerTest : public ::testing::Test {
protected:
    fs::path root, bundle, save, cwd, other, oldCwd;
    std::string oldXdg;
    bool hadXdg = false;

    void SetUp() override {
        std::random_device rd;
        root = fs::temp_directory_path() / ("qv-filelayer-" + std::to_string(rd()));
        bundle = root / "bundle";
        save = root / "xdg" / "TestGame";
        cwd = root / "cwd";
        other = root / "other";
        fs::create_directories(bundle);
        fs::create_directories(cwd);
        fs::create_directories(other);
        FileLayerTest_Write(bundle / "data.win", "FORM");
        FileLayerTest_Write(bundle / "save1.ini", "[a]\r\nx=1\r\n");
        FileLayerTest_Write(bundle / "both.txt", "bundle copy");
        FileLayerTest_Write(bundle / "Data" / "Level1.TXT", "level");
        FileLayerTest_Write(save / "both.txt", "save copy");
        FileLayerTest_Write(other / "secret.txt", "secret");
        fs::create_directory_symlink(other, bundle / "escape");
        fs::create_directory_symlink(other, save / "out");
        fs::create_symlink(other / "secret.txt", bundle / "evil.txt");
        fs::create_symlink(other / "newfile.txt", save / "dangling.txt");

        oldCwd = fs::current_path();
        fs::current_path(cwd);
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        FileLayer_Reset();
        g_fileLayerConsole.clear();
        ASSERT_TRUE(FileLayer_Init((bundle / "data.win").string(), "TestGame", false));
        Console_SetCapture(FileLayerTest_Capture);
        g_fileLayerConsole.clear();
    }

    void TearDown() override {
        Console_SetCapture(nullptr);
        FileLayer_Reset();
        fs::current_path(oldCwd);
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string B(const std::string& rest) const { return (bundle / rest).string(); }
    std::string S(const std::string& rest) const { return (save / rest).string(); }
    std::string Bundle(const std::string& name) const {
        std::string out;
        LoadSave_GetBundleFileName(out, name.c_str());
        return out;
    }
    std::string Save(const std::string& name) const {
        std::string out;
        LoadSave_GetSaveFileName(out, name.c_str());
        return out;
    }
};

TEST_F(FileLayerTest, FoldersComeFromGamePathAndXdg) {
    EXPECT_EQ(FileLayer_GetBundleDirectory(), bundle.string() + "/");
    EXPECT_EQ(FileLayer_GetSaveDirectory(), save.string() + "/");
}

TEST_F(FileLayerTest, ResolutionTable) {
    struct Case {
        std::string name;
        std::string bundle; // expected bundle result ("" = refused)
        std::string save;   // expected save result ("" = refused)
        bool saveLogsRefusal;
    };
    const std::string parent = root.parent_path().string();
    const Case cases[] = {
        {"save1.ini", B("save1.ini"), S("save1.ini"), false},
        {"sub\\deeper/x.txt", B("sub/deeper/x.txt"), S("sub/deeper/x.txt"), false},
        {"a/../b.txt", B("b.txt"), S("b.txt"), false},
        {"./a/./b.txt", B("a/b.txt"), S("a/b.txt"), false},
        // A full path built from working_directory lands where the bare name lands.
        {B("save1.ini"), B("save1.ini"), S("save1.ini"), false},
        // A full path inside the save area is itself there, and refused in the bundle.
        {S("slot.dat"), "", S("slot.dat"), false},
        // Escapes by text.
        {"../../etc/passwd", "", "", true},
        {"../cwdsibling.txt", "", "", true},
        {(other / "x.txt").string(), "", "", true},
        {"/", "", "", true},
        {"..", "", "", true},
        {"C:\\other\\x.txt", "", "", true},
        // "/a/cwdx" is not inside "/a/cwd".
        {root.string() + "/cwdx/f.txt", "", "", true},
        // Escapes by symlink: links that lead out of the area are refused in that area.
        {"escape/secret.txt", "", S("escape/secret.txt"), false},
        {"evil.txt", "", S("evil.txt"), false},
        {"out/secret.txt", B("out/secret.txt"), "", true},
        {"dangling.txt", B("dangling.txt"), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fileLayerConsole.clear();
        EXPECT_EQ(Bundle(c.name), c.bundle);
        EXPECT_EQ(Save(c.name), c.save);
        bool logged =
            g_fileLayerConsole.find("Error! not allowing file operation with filename '") != std::string::npos;
        EXPECT_EQ(logged, c.saveLogsRefusal) << g_fileLayerConsole;
    }
    (void)parent;
}

// Where the process was started changes what relative names mean, never where a full path
// built from the bundle or save folder lands.
TEST_F(FileLayerTest, ResolutionFromOtherStartingFolders) {
    struct Case {
        fs::path start;
        std::string name;
        std::string bundle;
        std::string save;
    };
    const Case cases[] = {
        // Started inside the bundle: paths there are themselves in the bundle.
        {bundle / "Data", "Level1.TXT", B("Data/Level1.TXT"), S("Level1.TXT")},
        {bundle / "Data", "../save1.ini", B("save1.ini"), S("save1.ini")},
        // Started in the folder above the bundle and the save area.
        {root, "x.txt", B("x.txt"), S("x.txt")},
        {root, "bundle/save1.ini", B("save1.ini"), S("save1.ini")},
        {root, "xdg/TestGame/both.txt", B("xdg/TestGame/both.txt"), S("both.txt")},
        // Started at the root of the file system: every name maps into the areas.
        {"/", "etc/passwd", B("etc/passwd"), S("etc/passwd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.string() + " : " + c.name);
        fs::current_path(c.start);
        EXPECT_EQ(Bundle(c.name), c.bundle);
        EXPECT_EQ(Save(c.name), c.save);
    }
}

TEST_F(FileLayerTest, RefusalLineNamesTheFullPath) {
    std::string target = (other / "x.txt").string();
    EXPECT_EQ(Save(target), "");
    EXPECT_EQ(g_fileLayerConsole, "Error! not allowing file operation with filename '" + target + "'.\n");
}

TEST_F(FileLayerTest, NullAndEmptyNames) {
    std::string out = "junk";
    EXPECT_EQ(LoadSave_GetBundleFileName(out, nullptr), -1);
    EXPECT_EQ(out, "");
    out = "junk";
    EXPECT_EQ(LoadSave_GetSaveFileName(out, nullptr), -1);
    EXPECT_EQ(out, "");
    out = "junk";
    EXPECT_EQ(LoadSave_GetSaveFileName(out, ""), -1);
    EXPECT_EQ(out, "");
    // The empty name in the bundle is the bundle folder itself: nothing can be read from it.
    EXPECT_FALSE(LoadSave_BundleFileExists(""));
    EXPECT_FALSE(LoadSave_ReadBundleFile("").has_value());
    EXPECT_FALSE(LoadSave_WriteSaveFile("", "x", 1));
    EXPECT_EQ(LoadSave_fopen("", "r"), nullptr);
    EXPECT_EQ(LoadSave_fopen("", "w"), nullptr);
    EXPECT_EQ(LoadSave_fopen(nullptr, "r"), nullptr);
    EXPECT_FALSE(LoadSave_DeleteSaveFile(""));
}

TEST_F(FileLayerTest, BundleFindsNamesRegardlessOfCase) {
    EXPECT_EQ(Bundle("data/level1.txt"), B("Data/Level1.TXT"));
    EXPECT_EQ(Bundle("DATA\\LEVEL1.txt"), B("Data/Level1.TXT"));
    auto data = LoadSave_ReadBundleFile("data/LEVEL1.txt");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), "level");
    // Two names differing only in case: ambiguous, so only the exact one is found.
    FileLayerTest_Write(bundle / "Twin.txt", "1");
    FileLayerTest_Write(bundle / "TWIN.txt", "2");
    EXPECT_EQ(Bundle("twin.txt"), B("twin.txt"));
    EXPECT_FALSE(LoadSave_BundleFileExists("twin.txt"));
    EXPECT_TRUE(LoadSave_BundleFileExists("TWIN.txt"));
}

TEST_F(FileLayerTest, ResolvedPathThatDoesNotFitIsRefused) {
    std::string longName(LOADSAVE_MAX_PATH, 'a');
    EXPECT_EQ(Save(longName), "");
    char small[16];
    small[0] = 'x';
    EXPECT_EQ(LoadSave_GetSaveFileName(small, sizeof small, "save1.ini"), 0);
    EXPECT_STREQ(small, "");
    char big[LOADSAVE_MAX_PATH];
    LoadSave_GetSaveFileName(big, sizeof big, "save1.ini");
    EXPECT_EQ(std::string(big), S("save1.ini"));
}

TEST_F(FileLayerTest, WhitelistPrefixEntriesMatchWholeFolderNamesAndCase) {
    std::string items = (other / "Items" / "42").string();
    FileWhitelist_Add(FileWhitelist_WriteList(), items.c_str(), 1);
    EXPECT_EQ(Save(items + "/a.bin"), items + "/a.bin");
    EXPECT_EQ(Save(items + "0/a.bin"), "");
    std::string lower = (other / "items" / "42" / "a.bin").string();
    EXPECT_EQ(Save(lower), "");
    EXPECT_TRUE(FileWhitelist_MatchesPrefix(FileWhitelist_WriteList(), (items + "/a.bin").c_str()));
    EXPECT_FALSE(FileWhitelist_Matches(FileWhitelist_ReadList(), (items + "/a.bin").c_str()));
}

TEST_F(FileLayerTest, WhitelistExactEntriesIgnoreCase) {
    std::string chosen = (other / "Dir" / "F.txt").string();
    FileWhitelist_Add(FileWhitelist_ReadList(), chosen.c_str(), 0);
    std::string asTyped = (other / "dir" / "f.txt").string();
    EXPECT_EQ(Bundle(asTyped), asTyped);
    EXPECT_FALSE(FileWhitelist_MatchesPrefix(FileWhitelist_ReadList(), asTyped.c_str()));
    // The read list does not open the save side.
    EXPECT_EQ(Save(asTyped), "");
}

TEST_F(FileLayerTest, WhitelistedNameInsideTheCurrentFolderIsRedirected) {
    std::string chosen = (cwd / "docs" / "out.txt").string();
    FileWhitelist_Add(FileWhitelist_WriteList(), chosen.c_str(), 0);
    EXPECT_EQ(Save(chosen), S("docs/out.txt"));
    EXPECT_EQ(g_fileLayerConsole, "Warning! Save location - redirected to: '" + S("docs/out.txt") + "'\n");
}

TEST_F(FileLayerTest, SandboxOffUsesFullPathsAsGiven) {
    std::string target = (other / "x.txt").string();
    FileLayer_SetSandboxDisabled(true);
    EXPECT_EQ(Bundle(target), target);
    EXPECT_EQ(Save(target), target);
    EXPECT_EQ(g_fileLayerConsole, "");
    // Drive paths name nothing here, sandbox or not.
    EXPECT_EQ(Save("C:\\x.txt"), "");
}

TEST_F(FileLayerTest, NoSaveAreaWithoutAProjectName) {
    FileLayer_Reset();
    EXPECT_FALSE(FileLayer_Init((bundle / "data.win").string(), "", false));
    EXPECT_EQ(Save("save1.ini"), "");
    EXPECT_EQ(Bundle("save1.ini"), B("save1.ini"));
    // A project name cannot lead the save area elsewhere.
    FileLayer_Reset();
    ASSERT_TRUE(FileLayer_Init((bundle / "data.win").string(), "../evil", false));
    EXPECT_EQ(FileLayer_GetSaveDirectory(), (root / "xdg" / ".._evil").string() + "/");
}

TEST_F(FileLayerTest, WholeFileWriteCreatesFoldersAndLeavesNoTemporaryFiles) {
    ASSERT_TRUE(LoadSave_WriteSaveFile("deep/er/f.bin", "abc", 3));
    EXPECT_EQ(FileLayerTest_Read(save / "deep" / "er" / "f.bin"), "abc");
    ASSERT_TRUE(LoadSave_WriteSaveFile("deep/er/f.bin", "xy", 2));
    EXPECT_EQ(FileLayerTest_Read(save / "deep" / "er" / "f.bin"), "xy");
    int entries = 0;
    for (auto& e : fs::directory_iterator(save / "deep" / "er")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // A folder in the way: false, and the folder is untouched.
    fs::create_directories(save / "adir");
    EXPECT_FALSE(LoadSave_WriteSaveFile("adir", "x", 1));
    EXPECT_TRUE(fs::is_directory(save / "adir"));
    // Writes through a symlink that leads out are refused and write nothing.
    EXPECT_FALSE(LoadSave_WriteSaveFile("out/secret.txt", "pwned", 5));
    EXPECT_EQ(FileLayerTest_Read(other / "secret.txt"), "secret");
    EXPECT_FALSE(LoadSave_WriteSaveFile("dangling.txt", "pwned", 5));
    EXPECT_FALSE(fs::exists(other / "newfile.txt"));
}

TEST_F(FileLayerTest, DeleteSaveFileStaysInTheSaveArea) {
    EXPECT_TRUE(LoadSave_DeleteSaveFile("both.txt"));
    EXPECT_FALSE(fs::exists(save / "both.txt"));
    EXPECT_TRUE(fs::exists(bundle / "both.txt"));
    EXPECT_FALSE(LoadSave_DeleteSaveFile("out/secret.txt"));
    EXPECT_TRUE(fs::exists(other / "secret.txt"));
}

// Existence and whole reads in the save area: only the save copy counts, and whatever the
// resolver refuses (a full path outside, a link leading out) is neither found nor read.
TEST_F(FileLayerTest, SaveAreaExistenceAndReadsFollowTheResolver) {
    FileLayerTest_Write(save / "empty.bin", "");
    FileLayerTest_Write(save / "deep" / "bin.dat", std::string("a\0b\xff", 4));
    fs::create_directories(save / "adir");
    const std::string outside = (other / "secret.txt").string();
    struct Case {
        std::string name;
        bool exists;
        std::optional<std::string> bytes; // nullopt: no data
    };
    const Case cases[] = {
        {"both.txt", true, "save copy"},    // the save copy, not the bundle's
        {"save1.ini", false, std::nullopt}, // only in the bundle
        {"missing.txt", false, std::nullopt},
        {"empty.bin", true, std::string()}, // empty, which is not missing
        {"deep/bin.dat", true, std::string("a\0b\xff", 4)},
        {"deep\\bin.dat", true, std::string("a\0b\xff", 4)},
        {"adir", false, std::nullopt},           // a folder is no file
        {"out/secret.txt", false, std::nullopt}, // link out of the save area
        {outside, false, std::nullopt},          // sandboxed full path
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadSave_SaveFileExists(c.name.c_str()), c.exists);
        std::optional<std::vector<uint8_t>> data = LoadSave_ReadSaveFile(c.name.c_str());
        ASSERT_EQ(data.has_value(), c.bytes.has_value());
        if (data) {
            EXPECT_EQ(std::string(data->begin(), data->end()), *c.bytes);
        }
    }
    EXPECT_FALSE(LoadSave_SaveFileExists(nullptr));
    EXPECT_FALSE(LoadSave_ReadSaveFile(nullptr).has_value());
    // With the sandbox off the same full path is used as given.
    FileLayer_SetSandboxDisabled(true);
    EXPECT_TRUE(LoadSave_SaveFileExists(outside.c_str()));
    std::optional<std::vector<uint8_t>> secret = LoadSave_ReadSaveFile(outside.c_str());
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(std::string(secret->begin(), secret->end()), "secret");
}

// The full-path operations resolve nothing: any path the process can reach is used as given.
TEST_F(FileLayerTest, FullPathOperationsUseThePathAsGiven) {
    const std::string secret = (other / "secret.txt").string();
    std::optional<std::vector<uint8_t>> data = LoadSave_ReadFile(secret.c_str());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), "secret");
    FileLayerTest_Write(other / "zeros.bin", std::string("\0\0x\0", 4));
    data = LoadSave_ReadFile((other / "zeros.bin").c_str());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(std::string(data->begin(), data->end()), std::string("\0\0x\0", 4));
    EXPECT_TRUE(LoadSave_FileExistsUTF8(secret.c_str()));

    // Missing files, folders and no name at all: nothing, never a crash.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "/qv-no-such-folder/none.txt"}) {
        SCOPED_TRACE(bad ? bad : "(null)");
        EXPECT_FALSE(LoadSave_ReadFile(bad).has_value());
        EXPECT_FALSE(LoadSave_FileExistsUTF8(bad));
        EXPECT_EQ(LoadSave_OpenFileUTF8(bad, "rb"), nullptr);
    }
    EXPECT_FALSE(LoadSave_ReadFile(other.c_str()).has_value());
    EXPECT_FALSE(LoadSave_FileExistsUTF8(other.c_str()));
    EXPECT_EQ(LoadSave_OpenFileUTF8(other.c_str(), "rb"), nullptr);
    EXPECT_EQ(LoadSave_OpenFileUTF8(secret.c_str(), nullptr), nullptr);

    // A stream in the mode asked for, on a UTF-8 name, outside both areas.
    const fs::path named = other / "h\xC3\xA9llo \xE2\x82\xAC.bin";
    std::FILE* f = LoadSave_OpenFileUTF8(named.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite("xyz", 1, 3, f), 3u);
    std::fclose(f);
    EXPECT_TRUE(LoadSave_FileExistsUTF8(named.c_str()));
    EXPECT_EQ(FileLayerTest_Read(named), "xyz");
    f = LoadSave_OpenFileUTF8(named.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputc('!', f);
    std::fclose(f);
    f = LoadSave_OpenFileUTF8(named.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "xyz!");
    // No resolution: a bare name is not looked for in the bundle or the save area.
    EXPECT_FALSE(LoadSave_FileExistsUTF8("both.txt"));
    EXPECT_EQ(LoadSave_OpenFileUTF8("both.txt", "rb"), nullptr);
}

TEST_F(FileLayerTest, CreateParentDirsMakesEveryMissingFolder) {
    IO_CreateParentDirs((other / "a" / "b" / "c" / "file.txt").string());
    EXPECT_TRUE(fs::is_directory(other / "a" / "b" / "c"));
    EXPECT_FALSE(fs::exists(other / "a" / "b" / "c" / "file.txt"));
    // A name without a folder part makes nothing.
    IO_CreateParentDirs("plainname.txt");
    EXPECT_FALSE(fs::exists(cwd / "plainname.txt"));
    EXPECT_TRUE(fs::is_empty(cwd));
    IO_CreateParentDirs("");
}

// ---- records ------------------------------------------------------------------------------

std::string FileLayerTest_RecordBytes(const LoadSaveFile* f) {
    return std::string(reinterpret_cast<const char*>(f->bytes.data()), static_cast<size_t>(f->size));
}

TEST_F(FileLayerTest, ReadPrefersTheBundleCopy) {
    LoadSaveFile* f = LoadSave_fopen("both.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileLayerTest_RecordBytes(f), "bundle copy");
    EXPECT_FALSE(f->writeBack);
    EXPECT_TRUE(LoadSave_fclose(f));
    // A file only in the save area is found there.
    FileLayerTest_Write(save / "only.txt", "saved");
    f = LoadSave_fopen("only.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileLayerTest_RecordBytes(f), "saved");
    LoadSave_fclose(f);
    EXPECT_EQ(LoadSave_fopen("missing.txt", "r"), nullptr);
    EXPECT_EQ(LoadSave_fopen("both.txt", "b"), nullptr);
}

TEST_F(FileLayerTest, WriteModes) {
    // "a" on a missing file: an empty record, created in the save area on close.
    LoadSaveFile* f = LoadSave_fopen("new.txt", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 0);
    EXPECT_TRUE(LoadSave_fclose(f));
    EXPECT_TRUE(fs::exists(save / "new.txt"));
    EXPECT_EQ(FileLayerTest_Read(save / "new.txt"), "");

    // "a" on an existing file appends.
    f = LoadSave_fopen("both.txt", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_ftell(f), 11);
    LoadSave_fwrite("!", 1, 1, f);
    LoadSave_fclose(f);
    EXPECT_EQ(FileLayerTest_Read(save / "both.txt"), "bundle copy!");

    // "w" does not load the old content; only what was written remains.
    f = LoadSave_fopen("both.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 0);
    LoadSave_fwrite("hi", 1, 2, f);
    LoadSave_fclose(f);
    EXPECT_EQ(FileLayerTest_Read(save / "both.txt"), "hi");

    // "rw" with no write writes the bundle's bytes back into the save area.
    f = LoadSave_fopen("save1.ini", "rw");
    ASSERT_NE(f, nullptr);
    LoadSave_fclose(f);
    EXPECT_EQ(FileLayerTest_Read(save / "save1.ini"), "[a]\r\nx=1\r\n");
    EXPECT_EQ(FileLayerTest_Read(bundle / "save1.ini"), "[a]\r\nx=1\r\n");
}

TEST_F(FileLayerTest, WriteModeOnARefusedNameFailsAtOpen) {
    std::string target = (other / "x.txt").string();
    EXPECT_EQ(LoadSave_fopen(target.c_str(), "w"), nullptr);
    EXPECT_EQ(LoadSave_fopen("out/secret.txt", "a"), nullptr);
    EXPECT_FALSE(fs::exists(other / "x.txt"));
    EXPECT_EQ(FileLayerTest_Read(other / "secret.txt"), "secret");
}

TEST_F(FileLayerTest, TextModeSkipsAByteOrderMark) {
    FileLayerTest_Write(bundle / "bom2.txt", "\xEF\xBB");
    FileLayerTest_Write(bundle / "bom3.txt", "\xEF\xBB\xBF");
    FileLayerTest_Write(bundle / "bom5.txt", "\xEF\xBB\xBF"
                                             "ab");
    struct Case {
        const char* name;
        const char* mode;
        int64_t position;
    } cases[] = {
        {"bom2.txt", "rt", 0},                       // too short to hold the mark
        {"bom3.txt", "rt", 3},                       // only the mark: an empty text
        {"bom5.txt", "rt", 3}, {"bom5.txt", "r", 0}, // binary reads keep it
        {"bom5.txt", "at", 5},                       // append still goes to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        LoadSaveFile* f = LoadSave_fopen(c.name, c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(LoadSave_ftell(f), c.position);
        LoadSave_fclose(f);
    }
}

TEST_F(FileLayerTest, RecordReadingAndSeeking) {
    FileLayerTest_Write(bundle / "nums.txt", "  12.5x\r\n-3");
    LoadSaveFile* f = LoadSave_fopen("nums.txt", "r");
    ASSERT_NE(f, nullptr);
    double v = 0;
    EXPECT_EQ(LoadSaveFile_ReadReal(f, &v), 4);
    EXPECT_DOUBLE_EQ(v, 12.5);
    EXPECT_EQ(LoadSaveFile_ReadReal(f, &v), 0); // "x" is no number
    EXPECT_EQ(LoadSave_fgetc(f), 'x');
    EXPECT_TRUE(LoadSaveFile_AtEndOfLine(f));
    EXPECT_EQ(LoadSaveFile_ReadReal(f, &v), 2); // stops at the end of the content
    EXPECT_DOUBLE_EQ(v, -3);
    EXPECT_TRUE(LoadSaveFile_AtEnd(f));
    // At the end fgetc gives 0xFF and still moves.
    int64_t end = LoadSave_ftell(f);
    EXPECT_EQ(LoadSave_fgetc(f), 0xFF);
    EXPECT_EQ(LoadSave_fgetc(f), 0xFF);
    EXPECT_EQ(LoadSave_ftell(f), end + 2);
    // Seeks: 2 counts back from the end, clamped to the file.
    EXPECT_EQ(LoadSave_fseek(f, 2, 2), f->size - 2);
    EXPECT_EQ(LoadSave_fseek(f, 100, 2), 0);
    EXPECT_EQ(LoadSave_fseek(f, -5, 0), 0);
    EXPECT_EQ(LoadSave_fseek(f, 3, 1), 3);
    EXPECT_EQ(LoadSave_fseek(f, 1, 7), 3);
    char buf[64];
    EXPECT_EQ(LoadSave_fread(buf, 1, sizeof buf, f), static_cast<size_t>(f->size - 3));
    EXPECT_EQ(LoadSave_fread(buf, 1, 1, f), 0u);
    LoadSave_fclose(f);
}

TEST_F(FileLayerTest, WriteTextMakesCrLf) {
    LoadSaveFile* f = LoadSave_fopen("text.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSaveFile_WriteText(f, "a\nb\r\nc"), 7u);
    EXPECT_EQ(LoadSaveFile_WriteText(f, "\n"), 2u);
    LoadSave_fclose(f);
    EXPECT_EQ(FileLayerTest_Read(save / "text.txt"), "a\r\nb\r\nc\r\n");
}

TEST_F(FileLayerTest, WritesPastTheEndGrowAndFillWithZeros) {
    LoadSaveFile* f = LoadSave_fopen("gap.bin", "w");
    ASSERT_NE(f, nullptr);
    LoadSave_fseek(f, 3, 0);
    EXPECT_EQ(LoadSave_fwrite("z", 1, 1, f), 1u);
    // A seek far past the end does not make the record huge: the write is refused.
    LoadSave_fseek(f, int64_t(1) << 40, 0);
    EXPECT_EQ(LoadSave_fwrite("z", 1, 1, f), 0u);
    EXPECT_EQ(f->size, 4);
    LoadSave_fclose(f);
    EXPECT_EQ(FileLayerTest_Read(save / "gap.bin"), std::string("\0\0\0z", 4));
}

} // namespace
