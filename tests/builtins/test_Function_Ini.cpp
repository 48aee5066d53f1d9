// Tests of the INI built-ins: the one open INI, reads with defaults, writes, deletes, the errors with nothing open,
// and when (and where) an INI is written to its file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "builtins/Builtins.h"
#include "builtins/IniFamily.h"
#include "foundation/FileLayer.h"
#include "vm/BuiltinFunction.h"
#include "vm/RuntimeError.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own bundle and save folder and makes sure that no INI is open at its start
// or end. The open INI, the error flags, the working folder and the environment are shared by the
// process, so one test could otherwise upset the next.
class IniBuiltins : public BuiltinTest {
protected:
    fs::path root, oldCwd;
    std::string oldXdg;
    bool hadXdg = false;

    void SetUp() override {
        BuiltinTest::SetUp();
        if (Function_FindBuiltin("ini_open") < 0) InitIniFunctions();
        // Closing can write a file, so an INI left over from before is closed while the old
        // folders still apply.
        Ini_CloseCurrent();
        root = fs::temp_directory_path() / ("qv-ini-builtins-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "bundle");
        // Remembered because the test runs with the bundle as its working folder, which TearDown
        // has to leave again.
        oldCwd = fs::current_path();
        fs::current_path(root / "bundle");
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        // The file layer is set up after the variable is changed, because SavePath expects the
        // save area below the new folder.
        FileLayer_Reset();
        ASSERT_TRUE(FileLayer_Init((root / "bundle" / "data.win").string(), "IniBuiltinGame", false));
    }
    void TearDown() override {
        // The close comes first: a changed INI is written at that moment and must still land in
        // the temporary folder.
        Ini_CloseCurrent();
        // The error test switches these process-wide flags; an assertion failing halfway would
        // otherwise leave errors merely logged for later tests.
        g_ErrorCaptureMode = false;
        g_ErrorRaised = false;
        FileLayer_Reset();
        // The working folder lies inside root, so the process has to leave it before root is
        // removed.
        fs::current_path(oldCwd);
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        // With an error code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The folder name must match the game name given to FileLayer_Init.
    fs::path SavePath(const char* name) const { return root / "xdg" / "IniBuiltinGame" / name; }
    // Binary mode keeps the \r\n line ends visible to the comparisons. A file that cannot be
    // opened gives an empty string, so a missing file shows up as a mismatch.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the next built-in runs.
    static void WriteFile(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
};

TEST_F(IniBuiltins, ReadsWithDefaultsOfAnyKind) {
    Call("ini_open_from_string", {"[s]\nname=Ann\nlevel=7.5xyz\nword=abc\n"});
    EXPECT_EQ(Call("ini_read_string", {"s", "name", "none"}).Text(), "Ann");
    EXPECT_EQ(Call("ini_read_string", {"s", "missing", "none"}).Text(), "none");
    // A default of another kind is given as its display text.
    const Val five = Call("ini_read_string", {"s", "missing", 5});
    EXPECT_EQ(five.Kind(), VALUE_STRING);
    EXPECT_EQ(five.Text(), "5");
    // A missing section falls back to the default just as a missing key does. As display text 2.5
    // becomes "2.50", while the whole number 5 above gets no decimals.
    EXPECT_EQ(Call("ini_read_string", {"other", "name", 2.5}).Text(), "2.50");
    // Reals: the leading number of the stored text, 0 when it has none, the default when the key is absent.
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"s", "level", -1}).Real(), 7.5);
    // The key exists but its text has no leading number, so the answer is 0 and not the default of
    // -1.
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"s", "word", -1}).Real(), 0.0);
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"s", "missing", -1}).Real(), -1.0);
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"nosection", "level", 3}).Real(), 3.0);
    // Lookups are case-sensitive.
    EXPECT_EQ(Call("ini_key_exists", {"s", "Name"}).Real(), 0.0);
    EXPECT_EQ(Call("ini_key_exists", {"s", "name"}).Real(), 1.0);
    EXPECT_EQ(Call("ini_section_exists", {"s"}).Real(), 1.0);
    EXPECT_EQ(Call("ini_section_exists", {"S"}).Real(), 0.0);
}

TEST_F(IniBuiltins, WriteRealUsesSixDecimalsAndReadsBackExactly) {
    // An empty text still opens an INI, and the first write creates the section.
    Call("ini_open_from_string", {""});
    Call("ini_write_real", {"n", "half", 2.5});
    Call("ini_write_real", {"n", "one", 1});
    Call("ini_write_real", {"n", "big", 1e300});
    EXPECT_EQ(Call("ini_read_string", {"n", "half", ""}).Text(), "2.500000");
    EXPECT_EQ(Call("ini_read_string", {"n", "one", ""}).Text(), "1.000000");
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"n", "half", 0}).Real(), 2.5);
    // A real too long for a fixed buffer is written whole.
    const std::string big = Call("ini_read_string", {"n", "big", ""}).Text();
    // 1e300 has 301 digits before the decimal point; the point and six decimals add 7 more.
    EXPECT_EQ(big.size(), 301u + 7u);
    EXPECT_EQ(Call("ini_read_real", {"n", "big", 0}).Real(), 1e300);
    // Values are kept as text, so a string can replace a real under the same key, and the old
    // value is gone.
    Call("ini_write_string", {"n", "one", "replaced"});
    EXPECT_EQ(Call("ini_read_string", {"n", "one", ""}).Text(), "replaced");
}

TEST_F(IniBuiltins, DeletesKeysAndSections) {
    Call("ini_open_from_string", {"[a]\nx=1\ny=2\n[b]\nz=3\n"});
    Call("ini_key_delete", {"a", "x"});
    EXPECT_EQ(Call("ini_key_exists", {"a", "x"}).Real(), 0.0);
    EXPECT_EQ(Call("ini_key_exists", {"a", "y"}).Real(), 1.0);
    Call("ini_key_delete", {"a", "nothing"}); // absent: no change, no error
    Call("ini_section_delete", {"nothing"});
    Call("ini_section_delete", {"b"});
    EXPECT_EQ(Call("ini_section_exists", {"b"}).Real(), 0.0);
    EXPECT_EQ(Call("ini_key_exists", {"b", "z"}).Real(), 0.0);
    // The close gives the text newly formatted, not the input: lines end in \r\n and the value is
    // quoted although it was read without quotes. Section "a" stays because "y" is still in it.
    EXPECT_EQ(Call("ini_close", {}).Text(), "[a]\r\ny=\"2\"\r\n");
}

TEST_F(IniBuiltins, NothingOpenReportsEachError) {
    EXPECT_FALSE(Ini_IsOpen());
    // Reads, writes and deletes each have their own message, and the existence checks count as
    // reads.
    struct Case {
        const char* fn;
        std::vector<Val> args;
        const char* message;
    };
    const Case cases[] = {
        {"ini_read_string", {"s", "k", "d"}, "Trying to read from undefined INI file"},
        {"ini_read_real", {"s", "k", 1}, "Trying to read from undefined INI file"},
        {"ini_key_exists", {"s", "k"}, "Trying to read from undefined INI file"},
        {"ini_section_exists", {"s"}, "Trying to read from undefined INI file"},
        {"ini_write_string", {"s", "k", "v"}, "Trying to write to undefined INI file"},
        {"ini_write_real", {"s", "k", 1}, "Trying to write to undefined INI file"},
        {"ini_key_delete", {"s", "k"}, "Trying to change undefined INI file"},
        {"ini_section_delete", {"s"}, "Trying to change undefined INI file"},
    };
    for (const Case& c : cases) {
        // Starts empty for each case, so a built-in that does not throw fails the comparison below
        // instead of passing unnoticed.
        std::string message;
        try {
            CallArgs(c.fn, c.args);
        } catch (const QBQVLException& e) {
            message = e.Text();
        }
        EXPECT_EQ(message, c.message) << c.fn;
    }
    // When errors only log, the built-in returns: ini_read_real with its default, the others with nothing set, and
    // no INI comes into being.
    g_ErrorCaptureMode = true;
    // The flag is cleared before each call so that the check after it speaks for that call alone.
    g_ErrorRaised = false;
    const Val r = Call("ini_read_real", {"s", "k", 42});
    EXPECT_TRUE(g_ErrorRaised);
    // The default was passed as a whole number but comes back as a real.
    EXPECT_EQ(r.Kind(), VALUE_REAL);
    EXPECT_EQ(r.Real(), 42.0);
    g_ErrorRaised = false;
    EXPECT_EQ(Call("ini_read_string", {"s", "k", "d"}).Kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorRaised = false;
    Call("ini_write_string", {"s", "k", "v"});
    EXPECT_TRUE(g_ErrorRaised);
    g_ErrorCaptureMode = false;
    g_ErrorRaised = false;
    EXPECT_FALSE(Ini_IsOpen());
    // ini_close with nothing open: the empty string, no error.
    const Val closed = Call("ini_close", {});
    EXPECT_EQ(closed.Kind(), VALUE_STRING);
    EXPECT_EQ(closed.Text(), "");
}

TEST_F(IniBuiltins, FromStringIsNeverWritten) {
    Call("ini_open_from_string", {"[s]\nk=1\n"});
    Call("ini_write_string", {"s", "k", "2"});
    // For an INI opened from a file this key triggers an immediate write. Here there is no file to
    // write, and the close text below shows that the command is not stored as an entry either.
    Call("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
    EXPECT_EQ(Call("ini_close", {}).Text(), "[s]\r\nk=\"2\"\r\n");
    // The check is on the whole game folder, so a file under any name would be noticed.
    EXPECT_FALSE(fs::exists(root / "xdg" / "IniBuiltinGame")) << "an INI from a string wrote a file";
    // A missing text opens an empty INI.
    Call("ini_open_from_string", {});
    EXPECT_TRUE(Ini_IsOpen());
    EXPECT_EQ(Call("ini_close", {}).Text(), "");
}

TEST_F(IniBuiltins, ClosingAChangedFileWritesIt) {
    // The file does not exist yet; opening it gives an empty INI and creates nothing on disk.
    Call("ini_open", {"cfg/settings.ini"});
    Call("ini_write_string", {"video", "mode", "full"});
    EXPECT_FALSE(fs::exists(SavePath("cfg/settings.ini"))) << "written before the close";
    const std::string text = Call("ini_close", {}).Text();
    EXPECT_EQ(text, "[video]\r\nmode=\"full\"\r\n");
    // Written with its parent folder created, with the same text ini_close gave.
    EXPECT_EQ(Read(SavePath("cfg/settings.ini")), text);
    // Opened again, it reads back from the save area.
    Call("ini_open", {"cfg/settings.ini"});
    EXPECT_EQ(Call("ini_read_string", {"video", "mode", ""}).Text(), "full");
    Call("ini_close", {});
}

TEST_F(IniBuiltins, AChangedIniLeftOpenIsWrittenWhenTheGameEnds) {
    Call("ini_open", {"left_open.ini"});
    Call("ini_write_real", {"score", "best", 12});
    // Shutdown does what ini_close would have done: the changed INI is written and nothing stays
    // open. No ini_close is called in this test, so the file can come from nowhere else.
    EXPECT_TRUE(Builtins_CloseFilesAtShutdown());
    EXPECT_FALSE(Ini_IsOpen());
    EXPECT_EQ(Read(SavePath("left_open.ini")), "[score]\r\nbest=\"12.000000\"\r\n");
}

TEST_F(IniBuiltins, UnchangedFileIsNotWrittenAndBundleIsRead) {
    WriteFile(root / "bundle" / "defaults.ini", "[g]\nspeed=3\n");
    Call("ini_open", {"defaults.ini"});
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"g", "speed", 0}).Real(), 3.0);
    Call("ini_close", {});
    // Reading alone does not mark the INI as changed, so closing it leaves no copy in the save
    // area.
    EXPECT_FALSE(fs::exists(SavePath("defaults.ini")));
    // A change goes to the save area, never over the bundle's file.
    Call("ini_open", {"defaults.ini"});
    Call("ini_write_real", {"g", "speed", 4});
    Call("ini_close", {});
    EXPECT_EQ(Read(root / "bundle" / "defaults.ini"), "[g]\nspeed=3\n");
    // Both files exist now. Reading 4 and not 3 shows that the copy in the save area is preferred
    // to the bundle's.
    Call("ini_open", {"defaults.ini"});
    EXPECT_DOUBLE_EQ(Call("ini_read_real", {"g", "speed", 0}).Real(), 4.0);
    Call("ini_close", {});
}

TEST_F(IniBuiltins, OpeningAnotherClosesAndWritesTheFirst) {
    Call("ini_open", {"first.ini"});
    Call("ini_write_string", {"a", "k", "1"});
    Call("ini_open", {"second.ini"});
    // No ini_close was called, so opening the second INI must have written the first.
    EXPECT_EQ(Read(SavePath("first.ini")), "[a]\r\nk=\"1\"\r\n");
    EXPECT_EQ(Call("ini_key_exists", {"a", "k"}).Real(), 0.0) << "the second INI holds the first one's keys";
    // ini_open_from_string closes (and writes) a changed file INI too.
    Call("ini_write_string", {"b", "k", "2"});
    Call("ini_open_from_string", {"[c]\nk=3\n"});
    EXPECT_EQ(Read(SavePath("second.ini")), "[b]\r\nk=\"2\"\r\n");
    EXPECT_EQ(Call("ini_read_string", {"c", "k", ""}).Text(), "3");
}

// A missing or empty name makes ini_open do nothing. It must not close the current INI first, or
// its keys would be lost to the reads that follow.
TEST_F(IniBuiltins, EmptyOrMissingNameKeepsTheOpenIni) {
    Call("ini_open_from_string", {"[s]\nk=kept\n"});
    Call("ini_open", {""});
    EXPECT_EQ(Call("ini_read_string", {"s", "k", ""}).Text(), "kept");
    Call("ini_open", {});
    EXPECT_EQ(Call("ini_read_string", {"s", "k", ""}).Text(), "kept");
}

TEST_F(IniBuiltins, FlushKeyWritesAtOnce) {
    Call("ini_open", {"flush.ini"});
    Call("ini_write_string", {"s", "k", "v"});
    Call("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
    // Read before the close, so the content can only come from the flush.
    EXPECT_EQ(Read(SavePath("flush.ini")), "[s]\r\nk=\"v\"\r\n");
    // The command acts as a trigger and leaves no section behind that would end up in the file.
    EXPECT_EQ(Call("ini_section_exists", {"SYSTEM_COMMAND"}).Real(), 0.0);
    Call("ini_close", {});
}

// A name that leads out of the save area is refused by the file layer: nothing is written outside, the close still
// gives the text, and no error is raised.
TEST_F(IniBuiltins, NameOutsideTheSaveAreaIsNotWritten) {
    // The save area is root/xdg/IniBuiltinGame, so three steps up lead to the parent of root. The
    // checks below also cover the two folders passed on the way, in case just some of the steps
    // were applied.
    Call("ini_open", {"../../../escaped.ini"});
    Call("ini_write_string", {"s", "k", "v"});
    // CallError gives the text of a raised error, so an empty string means that the close went
    // through without one.
    EXPECT_EQ(CallError("ini_close", {}), "");
    EXPECT_FALSE(Ini_IsOpen());
    EXPECT_FALSE(fs::exists(root / "escaped.ini"));
    EXPECT_FALSE(fs::exists(root / "xdg" / "escaped.ini"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "escaped.ini"));
}

} // namespace
