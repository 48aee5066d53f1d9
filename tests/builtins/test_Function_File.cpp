// Tests of the text and binary file built-ins, through the built-in table, over a bundle and a save area in a
// temporary folder.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "builtins/Function_File.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "vm/BuiltinFunction.h"

namespace fs = std::filesystem;

namespace {

// Drives the text and binary file built-ins by name, as a script would, and checks both the
// returned values and the bytes that end up on disk. Each test gets its own temporary root with a
// read-only bundle, a save area reached through XDG_DATA_HOME, and a folder outside both. A call
// passes an id from an open call to the later read, write, seek and close calls. Written data
// stays in memory until the close, so tests look at the disk before and after it. Console output
// gathers in one string shared by the tests, which SetUp empties.
std::string g_console;
// Appends, so output from several calls piles up; a test that wants only the latest message clears
// the string first and then searches it with find.
void Capture(const char* text) { g_console += text; }

// Creates the parent folders first because an output stream makes none. The unnamed stream is
// destroyed at the end of its statement, so the bytes are flushed before a built-in looks for the
// file.
void WriteBytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened yields an empty string, so comparing with non-empty content also
// proves that the file exists.
std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The save folder must be the XDG folder joined with the game name given to FileLayer_Init; change
// one and the disk checks look in the wrong place.
class FileBuiltins : public BuiltinTest {
protected:
    fs::path root, bundle, save, outside;
    std::string oldXdg;
    // Kept apart from the old value so that TearDown can tell a variable that was unset from one
    // that was set to an empty text.
    bool hadXdg = false;

    void SetUp() override {
        BuiltinTest::SetUp();
        // Registers the family only when a lookup of one of its names fails, so names already in
        // the table are not added a second time.
        if (Function_FindBuiltin("file_bin_open") < 0) InitFileTextBinaryFunctions();
        std::random_device rd;
        root = fs::temp_directory_path() / ("qv-filebuiltins-" + std::to_string(rd()));
        bundle = root / "bundle";
        save = root / "xdg" / "FileGame";
        outside = root / "outside";
        fs::create_directories(bundle);
        fs::create_directories(save);
        fs::create_directories(outside);
        WriteBytes(bundle / "data.win", "FORM");
        // The value is copied into a string before setenv runs, since the pointer from getenv need
        // not survive a change to the environment.
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        // Must come before FileLayer_Init, so that the save area lands below the temporary root
        // and not in the user's real data folder.
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        FileLayer_Reset();
        // A fatal failure here makes the test framework skip the test body, while TearDown still
        // runs and restores the environment.
        ASSERT_TRUE(FileLayer_Init((bundle / "data.win").string(), "FileGame", false));
        // The tests expect the first id to be 1, so no slot may remain taken from an earlier test.
        File_ResetTables();
        g_console.clear();
        Console_SetCapture(Capture);
    }

    // The tables and the file layer are reset while the folders still exist; the root is deleted
    // last.
    void TearDown() override {
        Console_SetCapture(nullptr);
        File_ResetTables();
        FileLayer_Reset();
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        // The overload with an error code does not throw for a file-system error, so a failed
        // clean-up cannot hide the result of the test.
        fs::remove_all(root, ec);
    }
};

TEST_F(FileBuiltins, BinaryIdsRunOutAtThirtyOneAndFreedIdIsReused) {
    // Stops at the first wrong id, because the checks below need exactly the slots 1 to 31 to be
    // taken.
    for (int i = 1; i <= 31; ++i) ASSERT_EQ(Call("file_bin_open", {"b" + std::to_string(i) + ".bin", 1}).Real(), i);
    EXPECT_EQ(CallError("file_bin_open", {"extra.bin", 1}), "Cannot open another file (maximum exceeded).");
    Call("file_bin_close", {7});
    // Slot 7 is the one free slot, so it must be the answer; the table does not count on to 32.
    EXPECT_EQ(Call("file_bin_open", {"again.bin", 1}).Real(), 7);
    // Text ids are counted on their own.
    EXPECT_EQ(Call("file_text_open_write", {"t.txt"}).Real(), 1);
}

TEST_F(FileBuiltins, TextIdsRunOutAtThirtyOne) {
    for (int i = 1; i <= 31; ++i) ASSERT_EQ(Call("file_text_open_from_string", {"x"}).Real(), i);
    // The file x.txt does not exist, which would normally give -1. The error about the maximum
    // shows that the table is checked before the file is looked for.
    EXPECT_EQ(CallError("file_text_open_read", {"x.txt"}), "Cannot open another file (maximum exceeded).");
    Call("file_text_close", {12});
    EXPECT_EQ(Call("file_text_open_from_string", {"y"}).Real(), 12);
    // The new text must replace the old one in the slot: "y" is read, not the "x" that was there
    // before the close.
    EXPECT_EQ(Call("file_text_read_string", {12}).Text(), "y");
}

TEST_F(FileBuiltins, BinaryWriteReachesDiskOnlyOnCloseInNewFolder) {
    const int id = static_cast<int>(Call("file_bin_open", {"sub/dir/out.bin", 1}).Real());
    ASSERT_GE(id, 1);
    // Opening already creates the folders, while the file itself must not appear before the close.
    EXPECT_TRUE(fs::is_directory(save / "sub" / "dir"));
    // Only the low eight bits of each value are kept: 300 - 256 = 44, which is 0x2c, and -1
    // becomes 0xff.
    for (int v : {1, 2, 300, -1}) Call("file_bin_write_byte", {id, v});
    EXPECT_EQ(Call("file_bin_size", {id}).Real(), 4);
    EXPECT_EQ(Call("file_bin_position", {id}).Real(), 4);
    EXPECT_FALSE(fs::exists(save / "sub" / "dir" / "out.bin"));
    // Position and size are both 4, so no byte is left; the call raises an error and does not
    // answer with a special value.
    EXPECT_EQ(CallError("file_bin_read_byte", {id}), "Error reading byte.");
    Call("file_bin_close", {id});
    EXPECT_EQ(ReadBytes(save / "sub" / "dir" / "out.bin"), std::string("\x01\x02\x2c\xff", 4));
}

TEST_F(FileBuiltins, BinaryReadSeekAndErrors) {
    // The length is passed because the zero byte would otherwise end the text after its first
    // byte.
    WriteBytes(bundle / "game.bin", std::string("\x0a\x00\xfe", 3));
    const int id = static_cast<int>(Call("file_bin_open", {"game.bin", 0}).Real());
    ASSERT_GE(id, 1);
    EXPECT_EQ(Call("file_bin_size", {id}).Real(), 3);
    EXPECT_EQ(Call("file_bin_read_byte", {id}).Real(), 10);
    // Skips the zero byte at index 1. The byte 0xfe must come back as 254, not as -2, so bytes are
    // read as unsigned.
    Call("file_bin_seek", {id, 2});
    EXPECT_EQ(Call("file_bin_read_byte", {id}).Real(), 254);
    EXPECT_EQ(CallError("file_bin_read_byte", {id}), "Error reading byte.");
    // A negative target is clamped to 0, whereas a target past the end is kept as it is: 10 in a
    // file of 3 bytes.
    Call("file_bin_seek", {id, -5});
    EXPECT_EQ(Call("file_bin_position", {id}).Real(), 0);
    Call("file_bin_seek", {id, 10});
    EXPECT_EQ(Call("file_bin_position", {id}).Real(), 10);
    EXPECT_EQ(Call("file_bin_size", {id}).Real(), 3); // size leaves the position alone
    EXPECT_EQ(Call("file_bin_position", {id}).Real(), 10);
    // Mode 0 ignores writes without a report, and closing writes nothing.
    EXPECT_EQ(CallError("file_bin_write_byte", {id, 7}), "");
    Call("file_bin_close", {id});
    EXPECT_FALSE(fs::exists(save / "game.bin"));
    EXPECT_EQ(ReadBytes(bundle / "game.bin"), std::string("\x0a\x00\xfe", 3));

    // The id was valid until the close above; a closed slot must be reported just like one that
    // was never used.
    for (const char* name : {"file_bin_position", "file_bin_size", "file_bin_read_byte"})
        EXPECT_EQ(CallError(name, {id}), "File is not opened.") << name;
    // Ids 0 and 32 lie just outside the valid range of 1 to 31 and test its two edges.
    EXPECT_EQ(CallError("file_bin_seek", {0, 1}), "File is not opened.");
    EXPECT_EQ(CallError("file_bin_write_byte", {32, 1}), "File is not opened.");
    EXPECT_EQ(CallError("file_bin_close", {id}), "Trying to close unopened file.");
    EXPECT_EQ(CallError("file_bin_rewrite", {id}), "Trying to rewrite unopened file.");
}

TEST_F(FileBuiltins, SeekFarPastEndOrNotANumberStaysSafe) {
    const int id = static_cast<int>(Call("file_bin_open", {"far.bin", 1}).Real());
    Call("file_bin_write_byte", {id, 1});
    // The write left the position at 1, so reading back 0 proves that the seek to a value that is
    // not a number moved it to the start.
    Call("file_bin_seek", {id, std::nan("")});
    EXPECT_EQ(Call("file_bin_position", {id}).Real(), 0);
    // A write at a huge position is refused by the record instead of growing it to that size.
    Call("file_bin_seek", {id, 1e300});
    Call("file_bin_write_byte", {id, 2});
    EXPECT_EQ(Call("file_bin_size", {id}).Real(), 1);
    // Seeking to 3 in a file of one byte leaves a gap at 1 and 2. The write fills it with zeros
    // and brings the size to 4.
    Call("file_bin_seek", {id, 3});
    Call("file_bin_write_byte", {id, 2});
    EXPECT_EQ(Call("file_bin_size", {id}).Real(), 4);
    Call("file_bin_close", {id});
    EXPECT_EQ(ReadBytes(save / "far.bin"), std::string("\x01\x00\x00\x02", 4));
}

TEST_F(FileBuiltins, ReadWriteModeOnGameFileWritesSaveCopyOnly) {
    WriteBytes(bundle / "level.bin", "abc");
    const int id = static_cast<int>(Call("file_bin_open", {"level.bin", 2}).Real());
    ASSERT_GE(id, 1);
    EXPECT_EQ(Call("file_bin_read_byte", {id}).Real(), 'a');
    // Reading and writing share one position. Reading 'a' moved it to 1, so 'X' replaces 'b' and
    // "abc" becomes "aXc".
    Call("file_bin_write_byte", {id, 'X'});
    Call("file_bin_close", {id});
    EXPECT_EQ(ReadBytes(bundle / "level.bin"), "abc");
    EXPECT_EQ(ReadBytes(save / "level.bin"), "aXc");
    // The save area's copy now shadows the game's own file.
    const int again = static_cast<int>(Call("file_bin_open", {"level.bin", 0}).Real());
    // Index 1 is where the two copies differ, so 'X' can only come from the save area, and 'b'
    // would mean the bundle.
    Call("file_bin_seek", {again, 1});
    EXPECT_EQ(Call("file_bin_read_byte", {again}).Real(), 'X');
}

TEST_F(FileBuiltins, RewriteEmptiesAndWritesBack) {
    WriteBytes(save / "r.bin", "hello");
    const int id = static_cast<int>(Call("file_bin_open", {"r.bin", 2}).Real());
    // Drops all five old bytes; without that, writing 'z' would leave "zello" on disk.
    Call("file_bin_rewrite", {id});
    EXPECT_EQ(Call("file_bin_size", {id}).Real(), 0);
    Call("file_bin_write_byte", {id, 'z'});
    Call("file_bin_close", {id});
    EXPECT_EQ(ReadBytes(save / "r.bin"), "z");
}

TEST_F(FileBuiltins, ShutdownWritesOpenBinaryFilesBack) {
    const int id = static_cast<int>(Call("file_bin_open", {"late.bin", 1}).Real());
    Call("file_bin_write_byte", {id, 'q'});
    const int text = static_cast<int>(Call("file_text_open_write", {"late.txt"}).Real());
    ASSERT_GE(text, 1);
    Call("file_text_write_string", {text, "kept"});
    // Despite its name it also writes out open text files, as the check of late.txt below shows.
    // Afterwards the binary id counts as closed.
    EXPECT_TRUE(File_CloseAllBinary());
    EXPECT_EQ(ReadBytes(save / "late.bin"), "q");
    // Lines written to a text file the game never closed are kept too.
    EXPECT_EQ(ReadBytes(save / "late.txt"), "kept");
    EXPECT_EQ(CallError("file_bin_close", {id}), "Trying to close unopened file.");
}

TEST_F(FileBuiltins, PathsOutsideTheSandboxAreRefused) {
    WriteBytes(outside / "secret.txt", "secret");
    // Leads out of the save area: two steps up from xdg/FileGame is the root, which holds the
    // outside folder. The target really exists, so a failed open cannot be put down to a missing
    // file.
    const std::string escape = "../../outside/secret.txt";
    const std::string absolute = (outside / "secret.txt").string();
    for (const std::string& name : {escape, absolute}) {
        g_console.clear();
        // A refused name gives -1 and a console message, not a script error, so the script keeps
        // running.
        EXPECT_EQ(Call("file_text_open_read", {name}).Real(), -1) << name;
        EXPECT_NE(g_console.find("ERROR!!! :: Failed to open file: " + name), std::string::npos) << g_console;
        EXPECT_EQ(Call("file_text_open_write", {name}).Real(), -1) << name;
        EXPECT_EQ(Call("file_text_open_append", {name}).Real(), -1) << name;
        g_console.clear();
        EXPECT_EQ(Call("file_bin_open", {name, 1}).Real(), -1) << name;
        EXPECT_NE(g_console.find("Error opening binary file " + name), std::string::npos) << g_console;
        EXPECT_EQ(Call("file_bin_open", {name, 0}).Real(), -1) << name;
    }
    EXPECT_EQ(ReadBytes(outside / "secret.txt"), "secret");
    // Counts the folder's entries: exactly one means that no open for writing or appending left a
    // new file beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(FileBuiltins, ReadingLineEndsNumbersAndEnd) {
    const int id = static_cast<int>(Call("file_text_open_from_string", {"12 abc\r\nxyz"}).Real());
    ASSERT_EQ(id, 1);
    // The number ends at the first character that cannot belong to it, and the space after "12"
    // stays for the next read.
    EXPECT_EQ(Call("file_text_read_real", {id}).Real(), 12);
    EXPECT_EQ(Call("file_text_read_string", {id}).Text(), " abc");
    EXPECT_EQ(Call("file_text_eoln", {id}).Real(), 1);
    // At a line end this read gives an empty text and does not move on; only file_text_readln
    // crosses the line break.
    EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "");
    // Returns the rest of the line together with its break, here just the two characters of the
    // break.
    EXPECT_EQ(Call("file_text_readln", {id}).Text(), "\r\n");
    EXPECT_EQ(Call("file_text_eoln", {id}).Real(), 0);
    EXPECT_EQ(Call("file_text_eof", {id}).Real(), 0);
    EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "xyz");
    EXPECT_EQ(Call("file_text_eof", {id}).Real(), 1);
    // The end of the text counts as the end of a line too, although no line break follows "xyz".
    EXPECT_EQ(Call("file_text_eoln", {id}).Real(), 1);
    EXPECT_EQ(Call("file_text_readln", {id}).Text(), "");
    EXPECT_EQ(Call("file_text_read_real", {id}).Real(), 0);
}

TEST_F(FileBuiltins, ReadRealWithoutNumberAndBareLineFeeds) {
    const int id = static_cast<int>(Call("file_text_open_from_string", {"  -2.5e1x\nword\n"}).Real());
    // Leading blanks are skipped and the exponent is read: -2.5e1 is -25, and reading stops before
    // the "x".
    EXPECT_EQ(Call("file_text_read_real", {id}).Real(), -25);
    EXPECT_EQ(Call("file_text_read_real", {id}).Real(), 0); // "x" is no number: nothing consumed
    EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "x");
    EXPECT_EQ(Call("file_text_readln", {id}).Text(), "\n");
    EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "word");
    EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "");
}

TEST_F(FileBuiltins, WritingTurnsLineFeedsIntoCrLfAndRealsIntoShortText) {
    const int id = static_cast<int>(Call("file_text_open_write", {"notes/w.txt"}).Real());
    ASSERT_GE(id, 1);
    Call("file_text_write_string", {id, "a\nb"});
    Call("file_text_writeln", {id});
    // Reals are written with six significant digits and one space after them, so 1/3 becomes
    // "0.333333 " and the large value "1e+20 ".
    Call("file_text_write_real", {id, 1.0 / 3.0});
    Call("file_text_write_real", {id, 1e20});
    Call("file_text_write_string", {id, ""});
    EXPECT_FALSE(fs::exists(save / "notes" / "w.txt"));
    Call("file_text_close", {id});
    EXPECT_EQ(ReadBytes(save / "notes" / "w.txt"), "a\r\nb\r\n0.333333 1e+20 ");
}

TEST_F(FileBuiltins, AppendToGameFileMakesSaveCopy) {
    WriteBytes(bundle / "log.txt", "one\r\n");
    const int id = static_cast<int>(Call("file_text_open_append", {"log.txt"}).Real());
    ASSERT_GE(id, 1);
    Call("file_text_write_string", {id, "two"});
    Call("file_text_close", {id});
    EXPECT_EQ(ReadBytes(bundle / "log.txt"), "one\r\n");
    // The save copy starts with the bundle's text, and its existing line break is kept as it was,
    // not widened by a second carriage return.
    EXPECT_EQ(ReadBytes(save / "log.txt"), "one\r\ntwo");
    // Appending again extends the save copy.
    const int again = static_cast<int>(Call("file_text_open_append", {"log.txt"}).Real());
    Call("file_text_writeln", {again});
    Call("file_text_close", {again});
    EXPECT_EQ(ReadBytes(save / "log.txt"), "one\r\ntwo\r\n");
}

TEST_F(FileBuiltins, ByteOrderMarkSkippedOnDiskKeptFromString) {
    // The mark is the three bytes EF BB BF. The last escape ends before "h", which is no
    // hexadecimal digit, so the text does start with "hi".
    WriteBytes(bundle / "bom.txt", "\xEF\xBB\xBFhi\r\n");
    const int id = static_cast<int>(Call("file_text_open_read", {"bom.txt"}).Real());
    EXPECT_EQ(Call("file_text_read_string", {id}).Text(), "hi");
    const int s = static_cast<int>(Call("file_text_open_from_string", {"\xEF\xBB\xBFhi"}).Real());
    EXPECT_EQ(Call("file_text_read_string", {s}).Text(), "\xEF\xBB\xBFhi");
}

TEST_F(FileBuiltins, MissingFileAndWrongKinds) {
    EXPECT_EQ(Call("file_text_open_read", {"nothing.txt"}).Real(), -1);
    EXPECT_NE(g_console.find("ERROR!!! :: Failed to open file: nothing.txt"), std::string::npos);
    EXPECT_EQ(Call("file_bin_open", {"nothing.bin", 0}).Real(), -1);
    EXPECT_NE(g_console.find("Error opening binary file nothing.bin"), std::string::npos);
    // A number is not text to read from: no id, and the console says why.
    g_console.clear();
    // The number is not turned into the text "3", unlike a value that would simply be converted.
    EXPECT_EQ(Call("file_text_open_from_string", {3}).Real(), -1);
    EXPECT_NE(g_console.find("ERROR!!! :: wrong type for filename"), std::string::npos);
    // The failed opens took no slot, so id 1 is still unopened.
    EXPECT_EQ(CallError("file_text_read_string", {1}), "File is not opened for reading.");
}

TEST_F(FileBuiltins, StateChecksOfTextFiles) {
    const int r = static_cast<int>(Call("file_text_open_from_string", {"a"}).Real());
    const int w = static_cast<int>(Call("file_text_open_write", {"w.txt"}).Real());
    EXPECT_EQ(CallError("file_text_write_string", {r, "x"}), "File not opened for writing.");
    EXPECT_EQ(CallError("file_text_writeln", {r}), "File not opened for writing.");
    for (const char* name :
         {"file_text_read_string", "file_text_readln", "file_text_read_real", "file_text_eof", "file_text_eoln"}) {
        EXPECT_EQ(CallError(name, {w}), "File is not opened for reading.") << name;
        // An id out of range gives the same message as an open file of the wrong kind.
        EXPECT_EQ(CallError(name, {40}), "File is not opened for reading.") << name;
    }
    Call("file_text_close", {r});
    // Closing a text id twice is silent, unlike a binary id. Only the ids outside 1 to 31, tested
    // next, raise an error.
    EXPECT_EQ(CallError("file_text_close", {r}), "");
    EXPECT_EQ(CallError("file_text_close", {0}), "Trying to close text file that has not been opened.");
    EXPECT_EQ(CallError("file_text_close", {32}), "Trying to close text file that has not been opened.");
    EXPECT_EQ(CallError("file_text_read_string", {r}), "File is not opened for reading.");
}

TEST_F(FileBuiltins, ReadBackWrittenFileLineByLine) {
    const int w = static_cast<int>(Call("file_text_open_write", {"lines.txt"}).Real());
    for (const char* line : {"alpha", "beta", "gamma"}) {
        Call("file_text_write_string", {w, line});
        Call("file_text_writeln", {w});
    }
    Call("file_text_close", {w});
    const int r = static_cast<int>(Call("file_text_open_read", {"lines.txt"}).Real());
    std::vector<std::string> lines;
    // The file ends with a line break, so after the third file_text_readln the end is reached and
    // no empty fourth line is added.
    while (Call("file_text_eof", {r}).Real() == 0) {
        lines.push_back(Call("file_text_read_string", {r}).Text());
        // Needed to leave the line: without it file_text_read_string would stay before the break,
        // give empty texts, and the loop would never end.
        Call("file_text_readln", {r});
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

} // namespace
