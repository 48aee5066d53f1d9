// Tests of the file-system, file-name and environment built-ins against real temporary folders: a bundle, a save
// area and a folder outside both that no script name may reach.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "GameFolders.h"
#include "builtins/FileSystemFamily.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"

namespace fs = std::filesystem;

namespace {

// Checks the built-ins that take apart file names and those that find, copy, rename, delete and
// list files, using real folders. SetUp fills a bundle, a save area and a folder outside both with
// files whose contents tell them apart. A test then calls a built-in by name and compares its
// answer with what is on disk afterwards. Lookups try the save area before the bundle, while
// changes may touch the save area only. The console text is shared between tests, and a search
// keeps its list between calls, so both are cleared around each test.
std::string g_Console;

// Gives an empty text for a file that cannot be opened, so a comparison with the expected contents
// also fails when the file is gone.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the contents are on disk before the next step of
// a test.
void WriteAll(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class FileSystemBuiltins : public BuiltinTest {
protected:
    // Held by pointer so that the folders are made in SetUp and removed at a chosen point in
    // TearDown, after the search has been closed.
    std::unique_ptr<GameFolders> folders;
    fs::path root, bundle, save, other;

    void SetUp() override {
        BuiltinTest::SetUp();
        // Runs after the base SetUp, so that this family's names are in the table before any test
        // calls them.
        InitFileSystemFunctions();
        folders = std::make_unique<GameFolders>("qv-fsbuiltins-", "FsGame", "game.win");
        // Without usable folders the disk writes below would make no sense, so a failure ends
        // SetUp and the test body is skipped.
        ASSERT_TRUE(folders->ready);
        root = folders->root;
        bundle = folders->bundle;
        save = folders->save;
        other = root / "other";
        WriteAll(bundle / "game.win", "FORM");
        WriteAll(bundle / "level.txt", "bundle level");
        // This name exists in the bundle and in the save area with different contents, so a test
        // can tell which of the two was used.
        WriteAll(bundle / "both.dat", "bundle both");
        WriteAll(bundle / "bundledir" / "inside.txt", "x");
        WriteAll(save / "both.dat", "save both");
        WriteAll(save / "mine.sav", "my save");
        WriteAll(save / ".hidden", "h");
        WriteAll(save / "sub" / "deep" / "a.txt", "a");
        // The file and the folder "keep" are there to be attacked by name: the sandbox tests check
        // that both survive.
        WriteAll(other / "secret.txt", "secret");
        fs::create_directories(other / "keep");
        g_Console.clear();
        Console_SetCapture([](const char* text) { g_Console += text; });
    }

    void TearDown() override {
        Console_SetCapture(nullptr);
        // The list of found names outlives a single call and would otherwise be carried into the
        // next test.
        Call("file_find_close", {});
        folders.reset();
    }

    // Collects the names in the order the search gives them. An empty text marks the end, both
    // when the first call finds nothing and after the last name. The list is closed before
    // returning, so searches in one test do not mix.
    std::vector<std::string> FindAll(const char* pattern, int filter) {
        std::vector<std::string> out;
        for (std::string s = Call("file_find_first", {pattern, filter}).Text(); !s.empty();
             s = Call("file_find_next", {}).Text())
            out.push_back(s);
        Call("file_find_close", {});
        return out;
    }
};

struct NameCase {
    const char* function;
    const char* path;
    const char* expected;
};

// These cases need no file on disk. Both kinds of slash separate folders, even mixed in one path.
// The path keeps its last separator and the folder drops it, with doubled ones removed as well:
// "a//c.txt" gives "a". Names with non-ASCII letters must be cut at the separator without damage
// to their bytes.
TEST_F(FileSystemBuiltins, FileNamePartsTable) {
    const NameCase cases[] = {
        {"filename_name", "C:\\games\\save.dat", "save.dat"},
        {"filename_path", "C:\\games\\save.dat", "C:\\games\\"},
        {"filename_dir", "C:\\games\\save.dat", "C:\\games"},
        {"filename_drive", "C:\\games\\save.dat", "C:"},
        {"filename_drive", "/home/me/a.txt", ""},
        {"filename_name", "a/b\\c.txt", "c.txt"},
        {"filename_name", "plain", "plain"},
        {"filename_name", "dir/", ""},
        {"filename_path", "a/b\\c.txt", "a/b\\"},
        {"filename_dir", "a/b\\c.txt", "a/b"},
        {"filename_dir", "a//c.txt", "a"},
        {"filename_ext", "archive.tar.gz", ".gz"},
        {"filename_ext", "noext", ""},
        // A dot in a folder name is not the file's extension.
        {"filename_ext", "dir.old\\report", ""},
        {"filename_ext", "dir.old/report.txt", ".txt"},
        {"filename_name", "", ""},
        {"filename_ext", "", ""},
        {"filename_path", "ünï/çødé.txt", "ünï/"},
        {"filename_name", "ünï/çødé.txt", "çødé.txt"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(Call(c.function, {c.path}).Text(), c.expected) << c.function << "(" << c.path << ")";
}

// An existing extension is cut off together with its dot and the new text is added unchanged, so
// "report.txt" with "png" gives "reportpng". A name without an extension gets a missing dot
// supplied: "report" with "png" gives "report.png". An empty extension only removes the old one.
TEST_F(FileSystemBuiltins, ChangeExtensionTable) {
    const struct {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"report.txt", "png", "reportpng"}, // the extension is used exactly as given
        {"report.txt", ".png", "report.png"},
        {"report", "png", "report.png"},
        {"report", ".png", "report.png"},
        {"report", "", "report"},
        {"report.txt", "", "report"},
        {"a.b.c", ".d", "a.b.d"},
        // Only the file name's dot is replaced: the folder's dot never eats the file name.
        {"dir.old\\report", ".txt", "dir.old\\report.txt"},
        {"dir.old/report.bak", ".txt", "dir.old/report.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Call("filename_change_ext", {c.path, c.ext}).Text(), c.expected) << c.path << " + " << c.ext;
    // An undefined path gives an empty text here, whereas filename_path and filename_dir raise an
    // error for it.
    EXPECT_EQ(Call("filename_change_ext", {Val(), ".x"}).Text(), "");
}

TEST_F(FileSystemBuiltins, BareNameResolvesToTheFolderItExistsIn) {
    const std::string saveDir = FileLayer_GetSaveDirectory();
    const std::string bundleDir = FileLayer_GetBundleDirectory();
    // An empty folder name would equal the answer for a file that is not found, and the checks
    // below could then pass for the wrong reason.
    ASSERT_FALSE(saveDir.empty());
    EXPECT_EQ(Call("filename_path", {"mine.sav"}).Text(), saveDir);
    // The folder name ends in a separator, which filename_dir leaves off, so the last character is
    // removed before comparing.
    EXPECT_EQ(Call("filename_dir", {"mine.sav"}).Text(), saveDir.substr(0, saveDir.size() - 1));
    // Save area first: both.dat exists in both places.
    EXPECT_EQ(Call("filename_path", {"both.dat"}).Text(), saveDir);
    EXPECT_EQ(Call("filename_path", {"level.txt"}).Text(), bundleDir);
    // A bare name found in neither place has no folder to report and gives an empty text, not an
    // error.
    EXPECT_EQ(Call("filename_path", {"nowhere.txt"}).Text(), "");
    EXPECT_EQ(Call("filename_dir", {"nowhere.txt"}).Text(), "");
}

TEST_F(FileSystemBuiltins, MissingPathIsAnError) {
    EXPECT_EQ(CallError("filename_path", {Val()}), "null string passed to filename_path");
    EXPECT_EQ(CallError("filename_dir", {Val()}), "null string passed to filename_dir");
    // Leaving the argument out must behave like passing an undefined value, not read past the end
    // of the arguments.
    EXPECT_EQ(CallError("filename_path", {}), "null string passed to filename_path");
    // The counter-check: a path with a folder part raises no error even though nothing exists
    // under that name.
    EXPECT_EQ(CallError("filename_path", {"x/y"}), "");
}

TEST_F(FileSystemBuiltins, BundleFilesAreSeenButNeverChanged) {
    EXPECT_EQ(Call("file_exists", {"level.txt"}).Real(), 1);
    EXPECT_EQ(Call("file_exists", {"mine.sav"}).Real(), 1);
    EXPECT_EQ(Call("file_exists", {"nothing.txt"}).Real(), 0);
    EXPECT_EQ(Call("file_exists", {"sub"}).Real(), 0); // a directory is not a file
    // Returns 0, the same answer as for a missing file, although file_exists has just seen it.
    EXPECT_EQ(Call("file_delete", {"level.txt"}).Real(), 0);
    EXPECT_TRUE(fs::exists(bundle / "level.txt"));
    EXPECT_EQ(Call("file_rename", {"level.txt", "moved.txt"}).Real(), 0);
    EXPECT_TRUE(fs::exists(bundle / "level.txt"));
    // The rename must not fall back to making a copy in the save area under the new name.
    EXPECT_FALSE(fs::exists(save / "moved.txt"));
    // The save copy of both.dat goes; the bundle copy stays and is still found.
    EXPECT_EQ(Call("file_delete", {"both.dat"}).Real(), 1);
    EXPECT_FALSE(fs::exists(save / "both.dat"));
    EXPECT_TRUE(fs::exists(bundle / "both.dat"));
    // With the save copy gone, the lookup falls through to the bundle's copy, so a successful
    // delete does not imply that the name no longer exists.
    EXPECT_EQ(Call("file_exists", {"both.dat"}).Real(), 1);
    EXPECT_EQ(Call("file_delete", {"both.dat"}).Real(), 0);
}

TEST_F(FileSystemBuiltins, RenameWithinTheSaveArea) {
    EXPECT_EQ(Call("file_rename", {"mine.sav", "renamed.sav"}).Real(), 1);
    EXPECT_FALSE(fs::exists(save / "mine.sav"));
    EXPECT_EQ(ReadAll(save / "renamed.sav"), "my save");
    // The first rename took the old name away, so a second one finds no source.
    EXPECT_EQ(Call("file_rename", {"mine.sav", "again.sav"}).Real(), 0);
    // An existing file is never overwritten by a rename: both keep their contents.
    EXPECT_EQ(Call("file_rename", {"renamed.sav", "both.dat"}).Real(), 0);
    EXPECT_EQ(ReadAll(save / "renamed.sav"), "my save");
    EXPECT_EQ(ReadAll(save / "both.dat"), "save both");
    // A folder in the way counts as an existing target: the rename is refused and the folder's
    // contents stay.
    EXPECT_EQ(Call("file_rename", {"renamed.sav", "sub"}).Real(), 0);
    EXPECT_TRUE(fs::exists(save / "sub" / "deep" / "a.txt"));
    // Into a folder that exists, under a new name.
    EXPECT_EQ(Call("file_rename", {"renamed.sav", "sub/deep/b.sav"}).Real(), 1);
    EXPECT_EQ(ReadAll(save / "sub" / "deep" / "b.sav"), "my save");
}

TEST_F(FileSystemBuiltins, CopyFromTheBundleIntoNewFolders) {
    // Success is 0 and failure -1 here, unlike delete and rename, where 1 means success. The
    // missing folders "copies/new" are made on the way.
    EXPECT_EQ(Call("file_copy", {"level.txt", "copies/new/level.txt"}).Real(), 0);
    EXPECT_EQ(ReadAll(save / "copies" / "new" / "level.txt"), "bundle level");
    // The save-area copy of a name wins over the bundle's; an existing destination is overwritten.
    EXPECT_EQ(Call("file_copy", {"both.dat", "copies/new/level.txt"}).Real(), 0);
    EXPECT_EQ(ReadAll(save / "copies" / "new" / "level.txt"), "save both");
    // Copying a file onto itself must keep its contents; emptying the destination before the
    // source has been read would lose them.
    EXPECT_EQ(Call("file_copy", {"mine.sav", "mine.sav"}).Real(), 0);
    EXPECT_EQ(ReadAll(save / "mine.sav"), "my save");
    // Successful copies print nothing, so any text here would point to a false failure message.
    EXPECT_EQ(g_Console, "");
}

TEST_F(FileSystemBuiltins, FailedCopiesSayWhy) {
    EXPECT_EQ(Call("file_copy", {"missing.txt", "out.txt"}).Real(), -1);
    EXPECT_NE(g_Console.find("Unable to open source file missing.txt\n"), std::string::npos) << g_Console;
    // A missing source must be noticed before the destination is created, or an empty out.txt
    // would be left behind.
    EXPECT_FALSE(fs::exists(save / "out.txt"));
    // Emptied so that the next search can match only the message about the destination.
    g_Console.clear();
    // A destination that is a directory cannot be written; the directory is left as it was.
    EXPECT_EQ(Call("file_copy", {"mine.sav", "sub"}).Real(), -1);
    EXPECT_NE(g_Console.find("Unable to open destination file sub\n"), std::string::npos) << g_Console;
    EXPECT_TRUE(fs::exists(save / "sub" / "deep" / "a.txt"));
}

TEST_F(FileSystemBuiltins, NamesOutsideTheSandboxAreRefused) {
    const std::string outside = (other / "secret.txt").string();
    const std::string relative = "../../other/secret.txt";
    // The absolute and the relative form lead to the same existing file, so the refusals cannot
    // come from a missing target.
    for (const std::string& name : {outside, relative}) {
        EXPECT_EQ(Call("file_exists", {name}).Real(), 0) << name;
        EXPECT_EQ(Call("file_delete", {name}).Real(), 0) << name;
        EXPECT_EQ(Call("file_rename", {name, "stolen.txt"}).Real(), 0) << name;
        EXPECT_EQ(Call("file_attributes", {name, 0}).Real(), 0) << name;
        // A failed copy answers -1, while the other calls in this loop answer 0.
        EXPECT_EQ(Call("file_copy", {name, "stolen.txt"}).Real(), -1) << name;
    }
    EXPECT_EQ(ReadAll(other / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(save / "stolen.txt"));
    // Nothing may be written, renamed or created outside.
    EXPECT_EQ(Call("file_copy", {"mine.sav", (other / "dropped.txt").string()}).Real(), -1);
    EXPECT_FALSE(fs::exists(other / "dropped.txt"));
    EXPECT_EQ(Call("file_rename", {"mine.sav", "../../other/moved.sav"}).Real(), 0);
    // The refused rename must leave the source in place as well, not only keep the target from
    // appearing.
    EXPECT_TRUE(fs::exists(save / "mine.sav"));
    EXPECT_FALSE(fs::exists(other / "moved.sav"));
    EXPECT_EQ(Call("directory_create", {(other / "made").string()}).Real(), 0);
    EXPECT_FALSE(fs::exists(other / "made"));
    // The result is not examined; what proves the refusal is that the folder is still on disk
    // further down.
    Call("directory_destroy", {(other / "keep").string()});
    Call("directory_destroy", {"../../other"});
    EXPECT_TRUE(fs::exists(other / "keep"));
    EXPECT_EQ(Call("directory_exists", {other.string()}).Real(), 0);
    EXPECT_EQ(Call("file_find_first", {(other / "*").string(), 0}).Text(), "");
    EXPECT_EQ(Call("file_find_first", {"../../other/*", 0}).Text(), "");
    // The file exists only in the outside folder, which a bare name is never looked up in.
    EXPECT_EQ(Call("filename_path", {"secret.txt"}).Text(), "");
    // A link inside the save area that leads outside does not open a way out either.
    fs::create_directory_symlink(other, save / "link");
    EXPECT_EQ(Call("file_find_first", {"link/*", 0}).Text(), "");
    EXPECT_EQ(Call("file_exists", {"link/secret.txt"}).Real(), 0);
    EXPECT_EQ(Call("file_delete", {"link/secret.txt"}).Real(), 0);
    EXPECT_EQ(Call("file_copy", {"mine.sav", "link/dropped.txt"}).Real(), -1);
    // Removing the link recursively must not follow it and empty the folder behind it. Whether the
    // link itself remains is left open.
    Call("directory_destroy", {"link"});
    Call("directory_destroy", {"link/keep"});
    EXPECT_EQ(ReadAll(other / "secret.txt"), "secret");
    EXPECT_TRUE(fs::exists(other / "keep"));
    EXPECT_FALSE(fs::exists(other / "dropped.txt"));
}

TEST_F(FileSystemBuiltins, Directories) {
    EXPECT_EQ(Call("directory_exists", {"sub"}).Real(), 1);
    // The existence check covers the bundle's folders as well, although they can be neither
    // destroyed nor changed.
    EXPECT_EQ(Call("directory_exists", {"bundledir"}).Real(), 1);
    EXPECT_EQ(Call("directory_exists", {"mine.sav"}).Real(), 0);
    // All three levels are made in one call.
    EXPECT_EQ(Call("directory_create", {"made/one/two"}).Real(), 1);
    EXPECT_TRUE(fs::is_directory(save / "made" / "one" / "two"));
    EXPECT_EQ(Call("directory_create", {"made/one/two"}).Real(), 1); // already there
    EXPECT_EQ(Call("directory_create", {"mine.sav"}).Real(), 0);     // a file stands there
    // The folder is not empty: it holds deep/a.txt, so destroying it has to work through its
    // contents.
    Call("directory_destroy", {"sub"});
    EXPECT_FALSE(fs::exists(save / "sub"));
    EXPECT_EQ(Call("directory_exists", {"sub"}).Real(), 0);
    // The bundle's directories are never destroyed.
    Call("directory_destroy", {"bundledir"});
    EXPECT_TRUE(fs::exists(bundle / "bundledir" / "inside.txt"));
    Call("directory_destroy", {});
    // A call without a name must destroy nothing, in particular not the save area itself.
    EXPECT_TRUE(fs::exists(save / "mine.sav"));
}

TEST_F(FileSystemBuiltins, Attributes) {
    EXPECT_EQ(Call("file_attributes", {"sub", 0}).Real(), FILE_ATTR_DIRECTORY);
    EXPECT_EQ(Call("file_attributes", {"mine.sav", 0}).Real(), FILE_ATTR_ARCHIVE);
    EXPECT_EQ(Call("file_attributes", {"level.txt", 0}).Real(), FILE_ATTR_ARCHIVE);
    // The leading dot makes a file hidden, and this is added to the archive bit rather than
    // replacing it.
    EXPECT_EQ(Call("file_attributes", {".hidden", 0}).Real(), FILE_ATTR_ARCHIVE | FILE_ATTR_HIDDEN);
    EXPECT_EQ(Call("file_attributes", {"nothing", 0}).Real(), 0);
}

TEST_F(FileSystemBuiltins, SearchListsSaveAreaThenBundleOnce) {
    using V = std::vector<std::string>;
    // Filter 0: plain files only, no directories, "." and ".." never.
    EXPECT_EQ(FindAll("*", 0), (V{".hidden", "both.dat", "mine.sav", "game.win", "level.txt"}));
    EXPECT_EQ(FindAll("*.dat", 0), V{"both.dat"});
    // Upper and lower case are treated alike in patterns, even where the file system itself tells
    // them apart.
    EXPECT_EQ(FindAll("*.DAT", 0), V{"both.dat"});
    EXPECT_EQ(FindAll("m?ne.*", 0), V{"mine.sav"});
    // Filter 16: directories as well as every plain file.
    EXPECT_EQ(FindAll("*", FILE_ATTR_DIRECTORY),
              (V{".hidden", "both.dat", "mine.sav", "sub", "bundledir", "game.win", "level.txt"}));
    // Filter 2: hidden plain files only.
    EXPECT_EQ(FindAll("*", FILE_ATTR_HIDDEN), V{".hidden"});
    // The folder part of the pattern chooses where to look and is not part of the names returned.
    EXPECT_EQ(FindAll("sub/deep/*.txt", 0), V{"a.txt"});
    EXPECT_EQ(FindAll("*.none", 0), V{});
}

TEST_F(FileSystemBuiltins, SearchEndsAndCloses) {
    EXPECT_EQ(Call("file_find_first", {"*.sav", 0}).Text(), "mine.sav");
    EXPECT_EQ(Call("file_find_next", {}).Text(), "");
    // Asking again after the end keeps giving an empty text; it neither raises an error nor starts
    // over.
    EXPECT_EQ(Call("file_find_next", {}).Text(), "");
    Call("file_find_close", {});
    EXPECT_TRUE(FileSystem_FoundNames().empty());
    EXPECT_EQ(Call("file_find_next", {}).Text(), "");
    // A search that finds nothing leaves the earlier list closed.
    EXPECT_EQ(Call("file_find_first", {"*.dat", 0}).Text(), "both.dat");
    // The failed search must replace the earlier list, so the next call cannot go on with names
    // from the "*.dat" search.
    EXPECT_EQ(Call("file_find_first", {"zzz*", 0}).Text(), "");
    EXPECT_EQ(Call("file_find_next", {}).Text(), "");
}

TEST(FileSystemPattern, Matches) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "a", true},
        {"*.*", "noext", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?", "ü", true},
        {"??", "ü", false},
        {"Save*.SAV", "save1.sav", true},
        {"", "a", false},
        {"a", "", false},
        {"**a", "ba", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystem_PatternMatches(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST_F(FileSystemBuiltins, EnvironmentVariables) {
    // The last argument makes setenv overwrite an existing value, so the test does not depend on
    // the caller's environment.
    setenv("QV_FS_TEST_VALUE", "héllo wörld", 1);
    EXPECT_EQ(Call("environment_get_variable", {"QV_FS_TEST_VALUE"}).Text(), "héllo wörld");
    unsetenv("QV_FS_TEST_VALUE");
    // A variable that is not set gives an empty text, so a script cannot tell it from one that is
    // set but empty.
    EXPECT_EQ(Call("environment_get_variable", {"QV_FS_TEST_VALUE"}).Text(), "");
    EXPECT_EQ(Call("environment_get_variable", {""}).Text(), "");
}

} // namespace
