// Tests of the buffer built-ins: argument errors, typed values as script values, files, zlib and base64 results as
// new buffers, and the asynchronous saves and loads with their groups, delivered through the async phase.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <string>

#include "BuiltinTest.h"
#include "GameFolders.h"
#include "builtins/BufferFamily.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "gpu/VertexFormat.h"
#include "graphics/VertexBuffer.h"
#include "runner/AsyncEvents.h"
#include "vm/BuiltinFunction.h"
#include "vm/RuntimeError.h"

namespace fs = std::filesystem;

namespace {

// Collects console text for a whole test and is emptied only in SetUp, so a search in it can match
// a line printed by an earlier call of the same test.
std::string g_debug;
void CaptureConsole(const char* text) { g_debug += text; }

// The last async map's real entries, captured from the producers.
std::map<std::string, double> g_mapReals;
// Ignores the map's number and keeps one value per key, so a later delivery overwrites an earlier
// one and the tests see the latest result.
void CaptureAddReal(int, const char* key, double value) { g_mapReals[key] = value; }

// A file that cannot be opened reads as an empty string rather than raising an error, so comparing
// with a non-empty text also proves that the file exists.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class BufferBuiltins : public BuiltinTest {
protected:
    // Held by pointer so that SetUp can build new folders for each test and TearDown can end their
    // life at a chosen point, after the buffers and requests are gone.
    std::unique_ptr<GameFolders> folders;
    fs::path root, bundle, save;
    // The service table as it was before the test. TearDown puts it back, otherwise later tests in
    // the same process would still report into g_mapReals.
    AsyncMapServices savedMapServices;

    // Starts each test with no group, request or buffer left over. Groups and queued requests are
    // dropped before the buffers they refer to. Because the pool is empty, the first buffer of a
    // test gets id 0, the next id 1, and some tests rely on these numbers.
    void SetUp() override {
        BuiltinTest::SetUp();
        // The base fixture registers only the math, misc and game families, so the buffer family
        // is added here. The lookup keeps it from being registered again while the table still
        // holds it.
        if (Function_FindBuiltin("buffer_create") < 0) InitBufferFunctions();
        Buffer_ResetAsyncGroups();
        Async_Clear();
        Buffer_DestroyAll();
        folders = std::make_unique<GameFolders>("qv-buffer-builtins-", "BufBuiltins");
        ASSERT_TRUE(folders->ready);
        root = folders->root;
        bundle = folders->bundle;
        save = folders->save;
        fs::create_directories(save);
        // The two bundle files differ in letter and length (4 and 6 bytes), so a test can tell
        // from the content which one was loaded.
        std::ofstream(bundle / "a.bin", std::ios::binary) << "AAAA";
        std::ofstream(bundle / "b.bin", std::ios::binary) << "BBBBBB";
        g_debug.clear();
        g_mapReals.clear();
        Console_SetCapture(CaptureConsole);
        savedMapServices = g_AsyncMapServices;
        // Replaces one entry only; the other map services stay as they were. This must come after
        // the copy above, or TearDown would restore the capture function.
        g_AsyncMapServices.addReal = CaptureAddReal;
    }
    // Undoes the process-wide changes. The two error flags are cleared here because a test may end
    // with capture mode on, in which case later errors would be flagged instead of thrown and
    // CallError would return "".
    void TearDown() override {
        g_AsyncMapServices = savedMapServices;
        Console_SetCapture(nullptr);
        Buffer_ResetAsyncGroups();
        Async_Clear();
        Buffer_DestroyAll();
        g_ErrorCaptureMode = false;
        g_ErrorRaised = false;
        folders.reset();
    }

    // Creates a buffer through the script built-in, not the C++ pool, and turns the real it
    // returns into an int id. A refused call throws out of the helper unless capture mode is on.
    static int Create(int size, int type, int alignment) {
        Val id = Call("buffer_create", {size, type, alignment});
        EXPECT_EQ(id.Kind(), VALUE_REAL);
        return static_cast<int>(id.Real());
    }
};

} // namespace

// Covers the limits of size, alignment and type. Alignment 0 and 1025 are refused while 1024
// passes, and size 0 is legal while -1 is not.
TEST_F(BufferBuiltins, CreateChecksItsArguments) {
    EXPECT_NE(CallError("buffer_create", {-1, buffer_grow, 1}).find("buffer_create: Illegal size -1"),
              std::string::npos);
    EXPECT_NE(CallError("buffer_create", {8, buffer_grow, 0}).find("buffer_create: Illegal alignment size 0"),
              std::string::npos);
    EXPECT_NE(CallError("buffer_create", {8, buffer_grow, 1025}).find("Illegal alignment size 1025"),
              std::string::npos);
    EXPECT_NE(CallError("buffer_create", {8, 9, 1}).find("Unknown buffer type"), std::string::npos);
    // A positive size close to the 32-bit limit (2147483647) is refused with the same message as a
    // negative one.
    EXPECT_NE(CallError("buffer_create", {2147483000, buffer_grow, 1}).find("Illegal size"), std::string::npos);
    // None of the refused calls may leave a buffer behind. The ids 0 and 1 expected next depend on
    // that too.
    EXPECT_EQ(Buffer_CountLive(), 0);
    EXPECT_EQ(Create(8, buffer_grow, 1024), 0);
    // The alignment read back need not be the one passed in: the grow buffer made with 1024
    // reports 1, and the wrap buffer made with 3 reports 4.
    EXPECT_EQ(Call("buffer_get_alignment", {0}).Real(), 1.0);
    EXPECT_EQ(Create(0, buffer_wrap, 3), 1);
    EXPECT_EQ(Call("buffer_get_alignment", {1}).Real(), 4.0);
    EXPECT_EQ(Call("buffer_get_type", {1}).Real(), buffer_wrap);
    // In capture mode an error only flags and the preset -1 is returned.
    g_ErrorCaptureMode = true;
    // With capture mode on, nothing is thrown, so Call returns normally and the script sees -1.
    // The raised flag is then the only other sign of the error.
    EXPECT_EQ(Call("buffer_create", {-5, buffer_grow, 1}).Real(), -1.0);
    EXPECT_TRUE(g_ErrorRaised);
}

// Writes one value of several types in a row, then reads them back in the same order. What matters
// is the script kind of each result as well as its value.
TEST_F(BufferBuiltins, TypedValuesComeBackAsScriptValues) {
    const int b = Create(0, buffer_grow, 1);
    EXPECT_EQ(Call("buffer_write", {b, buffer_u32, 4294967295.0}).Real(), 0.0);
    EXPECT_EQ(Call("buffer_write", {b, buffer_s32, -7}).Real(), 0.0);
    EXPECT_EQ(Call("buffer_write", {b, buffer_string, "hi"}).Real(), 0.0);
    EXPECT_EQ(Call("buffer_write", {b, buffer_f64, 2.25}).Real(), 0.0);
    EXPECT_EQ(Call("buffer_write", {b, buffer_bool, 1}).Real(), 0.0);
    // Type 0 is not a writable type: the call returns -1 instead of 0 and leaves the position
    // where it was.
    EXPECT_EQ(Call("buffer_write", {b, 0, 1}).Real(), -1.0);
    // With alignment 1 there is no padding: 4 (u32) + 4 (s32) + 3 ("hi" and its terminator) + 8
    // (f64) + 1 (bool) = 20.
    EXPECT_EQ(Call("buffer_tell", {b}).Real(), 20.0);
    Call("buffer_seek", {b, 0, 0});
    Val u = Call("buffer_read", {b, buffer_u32});
    // An unsigned 32-bit value comes back as a 64-bit integer, since 4294967295 does not fit a
    // signed 32-bit one. The signed read below stays a 32-bit integer.
    EXPECT_EQ(u.Kind(), VALUE_INT64);
    EXPECT_EQ(u.v.v64, 4294967295ll);
    Val s = Call("buffer_read", {b, buffer_s32});
    EXPECT_EQ(s.Kind(), VALUE_INT32);
    EXPECT_EQ(s.v.v32, -7);
    EXPECT_EQ(Call("buffer_read", {b, buffer_string}).Text(), "hi");
    EXPECT_EQ(Call("buffer_read", {b, buffer_f64}).Real(), 2.25);
    EXPECT_EQ(Call("buffer_read", {b, buffer_bool}).v.v32, 1);
    // Reads go up to the size (32 after doubling), not to what was written; past it: the error, and 0 when it is
    // only captured.
    EXPECT_EQ(Call("buffer_read", {b, buffer_u8}).v.v32, 0);
    // Position 32 equals the size, so it is the first one with no byte behind it. Seeking there is
    // allowed; only the read fails.
    Call("buffer_seek", {b, 0, 32});
    EXPECT_NE(CallError("buffer_read", {b, buffer_u8}).find("Attempting to read from outside the buffer, returning 0"),
              std::string::npos);
    g_ErrorCaptureMode = true;
    EXPECT_EQ(Call("buffer_read", {b, buffer_u8}).Real(), 0.0);
    g_ErrorCaptureMode = false;
    // Peek: a value in range, undefined outside; poke never moves or grows.
    EXPECT_EQ(Call("buffer_peek", {b, 4, buffer_s32}).v.v32, -7);
    // Unlike buffer_read, a peek outside the buffer raises no error, so a caller has to test for
    // undefined.
    EXPECT_EQ(Call("buffer_peek", {b, 100, buffer_s32}).Kind(), VALUE_UNDEFINED);
    Call("buffer_poke", {b, 0, buffer_u8, 9});
    EXPECT_EQ(Call("buffer_peek", {b, 0, buffer_u8}).v.v32, 9);
    EXPECT_EQ(Call("buffer_get_size", {b}).Real(), 32.0);
    EXPECT_EQ(Call("buffer_sizeof", {buffer_u64}).Real(), 8.0);
    // A string has no fixed width, so its size is given as 0. Code that multiplies by
    // buffer_sizeof must treat strings apart.
    EXPECT_EQ(Call("buffer_sizeof", {buffer_string}).Real(), 0.0);
    Val addr = Call("buffer_get_address", {b});
    EXPECT_EQ(addr.Kind(), VALUE_PTR);
    // The script gets the address of the live storage, not of a copy.
    EXPECT_EQ(addr.v.ptr, Buffer_Get(b)->Data());
}

// Separates the built-ins that raise an error for a bad index from those that answer quietly:
// buffer_delete ignores it, buffer_exists says false and buffer_get_type gives -1.
TEST_F(BufferBuiltins, IndexErrorsAndLenientQueries) {
    for (const char* name : {"buffer_get_size", "buffer_tell", "buffer_read", "buffer_md5"}) {
        // The caller passes the arguments straight to the routine without checking their number,
        // so one list of three serves all four built-ins, even those that need only the index.
        const std::string e = CallError(name, {7, 1, 1});
        EXPECT_NE(e.find("Illegal Buffer Index 7"), std::string::npos) << name << ": " << e;
    }
    EXPECT_EQ(CallError("buffer_delete", {7}), ""); // ignored
    Val arr = MakeArray({1.0});
    EXPECT_EQ(CallError("buffer_exists", {arr}), "");
    EXPECT_EQ(Call("buffer_exists", {arr}).Kind(), VALUE_BOOL);
    EXPECT_EQ(Call("buffer_exists", {arr}).Real(), 0.0);
    EXPECT_EQ(Call("buffer_get_type", {arr}).Real(), -1.0);
    const int b = Create(4, buffer_fixed, 1);
    EXPECT_EQ(Call("buffer_exists", {b}).Real(), 1.0);
    // The text "0" is converted to a number and finds b, which has id 0 as the first buffer of the
    // test.
    EXPECT_EQ(Call("buffer_exists", {"0"}).Real(), 1.0);
    EXPECT_EQ(Call("buffer_get_type", {Val()}).Real(), -1.0);
    EXPECT_NE(CallError("buffer_copy", {b, 0, 4, b, 0}).find("Source and Destination buffers can't be the same"),
              std::string::npos);
    EXPECT_NE(CallError("buffer_copy", {5, 0, 4, b, 0}).find("Illegal Source Buffer Index 5"), std::string::npos);
    EXPECT_NE(CallError("buffer_copy", {b, 0, 4, 6, 0}).find("Illegal Destination Buffer Index 6"), std::string::npos);
    EXPECT_NE(CallError("buffer_compress", {9, 0, -1}).find("Error in buffer_compress(): Illegal Buffer Index"),
              std::string::npos);
    EXPECT_NE(CallError("buffer_resize", {b, -4}).find("buffer_resize: Illegal size -4"), std::string::npos);
    // The refused resize must leave the buffer as it was, still 4 bytes.
    EXPECT_EQ(Call("buffer_get_size", {b}).Real(), 4.0);
    Call("buffer_delete", {b});
    EXPECT_EQ(Call("buffer_exists", {b}).Real(), 0.0);
}

// Covers results computed from a range of bytes and results that arrive as new buffers.
// buffer_text writes no terminator, so 15 of the 16 bytes are used.
TEST_F(BufferBuiltins, WholeContentResults) {
    const int b = Create(16, buffer_grow, 1);
    Call("buffer_write", {b, buffer_text, "abcabcabcabcabc"});
    EXPECT_EQ(Call("buffer_base64_encode", {b, 0, 3}).Text(), "YWJj");
    EXPECT_EQ(Call("buffer_md5", {b, 0, 3}).Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Call("buffer_sha1", {b, 0, 3}).Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // This is the bit inverse of the usual CRC-32 of "abc" (0x352441C2): the result comes without
    // the final inversion. Invert it before comparing it with a checksum from another tool.
    EXPECT_EQ(Call("buffer_crc32", {b, 0, 3}).Real(), static_cast<double>(0xCADBBE3Du));

    // Size -1 takes the bytes written so far, not the allocated size. The buffer holds 16 bytes,
    // yet the round trip below gives back 15.
    const int z = static_cast<int>(Call("buffer_compress", {b, 0, -1}).Real());
    ASSERT_GE(z, 0);
    EXPECT_EQ(Call("buffer_get_type", {z}).Real(), buffer_grow);
    const int back = static_cast<int>(Call("buffer_decompress", {z}).Real());
    ASSERT_GE(back, 0);
    EXPECT_EQ(Call("buffer_get_size", {back}).Real(), 15.0);
    // The new buffer starts at position 0 and has no terminator, so the string read ends at the
    // end of the data.
    EXPECT_EQ(Call("buffer_read", {back, buffer_string}).Text(), "abcabcabcabcabc");
    // Not a zlib stream: -1 and the inflate line.
    EXPECT_EQ(Call("buffer_decompress", {b}).Real(), -1.0);
    EXPECT_NE(g_debug.find("inflate failed with error:"), std::string::npos);

    const int d = static_cast<int>(Call("buffer_base64_decode", {"YWI="}).Real());
    ASSERT_GE(d, 0);
    EXPECT_EQ(Call("buffer_get_size", {d}).Real(), 2.0);
    EXPECT_EQ(Call("buffer_peek", {d, 0, buffer_text}).Text(), "ab");
    // Counted before the call, because a failed decode returns -1 either way and only the count
    // shows whether a buffer was left in the pool.
    const int live = Buffer_CountLive();
    EXPECT_EQ(Call("buffer_base64_decode", {""}).Real(), -1.0);
    EXPECT_EQ(Buffer_CountLive(), live); // the empty buffer was deleted again

    const int f = Create(8, buffer_fixed, 4);
    // Each filled value starts on a multiple of the alignment. With alignment 4 and one-byte
    // values over 8 bytes, only offsets 0 and 4 get 7, and offset 5 keeps its 0.
    Call("buffer_fill", {f, 0, buffer_u8, 7, 8});
    EXPECT_EQ(Call("buffer_peek", {f, 4, buffer_u8}).v.v32, 7);
    EXPECT_EQ(Call("buffer_peek", {f, 5, buffer_u8}).v.v32, 0);
    const int g = Create(0, buffer_grow, 1);
    Call("buffer_copy", {f, 0, 8, g, 2});
    // The copy grows the target to exactly what it needs, offset 2 + 8 bytes = 10, with no
    // doubling as in the written buffer of the typed values test. Source byte 4 lands at 6.
    EXPECT_EQ(Call("buffer_get_size", {g}).Real(), 10.0);
    EXPECT_EQ(Call("buffer_peek", {g, 6, buffer_u8}).v.v32, 7);
}

// Saves go to the save folder, while loads also find files of the bundle.
TEST_F(BufferBuiltins, SaveAndLoadFiles) {
    const int b = Create(32, buffer_fixed, 1);
    Call("buffer_write", {b, buffer_text, "0123456789"});
    Call("buffer_save", {b, "out.bin"});
    // Only the 10 written bytes are saved, not all 32 of the fixed buffer.
    EXPECT_EQ(ReadFile(save / "out.bin"), "0123456789");
    // The requested 100 bytes from offset 8 are cut to the written part: 10 - 8 = 2 bytes, "89".
    Call("buffer_save_ext", {b, "part.bin", 8, 100});
    EXPECT_EQ(ReadFile(save / "part.bin"), "89");
    const int l = static_cast<int>(Call("buffer_load", {"out.bin"}).Real());
    ASSERT_GE(l, 0);
    EXPECT_EQ(Call("buffer_get_size", {l}).Real(), 10.0);
    EXPECT_EQ(Call("buffer_get_type", {l}).Real(), buffer_grow);
    EXPECT_EQ(Call("buffer_load", {"a.bin"}).Kind(), VALUE_REAL); // from the bundle
    EXPECT_EQ(Call("buffer_load", {"missing.bin"}).Real(), -1.0);
    EXPECT_NE(g_debug.find("ERROR!!! :: Failed to open file: missing.bin for buffer_load()"), std::string::npos);
    // Takes 2 bytes from offset 1 of the file and puts them at offset 20 of the buffer. The text
    // peek stops after "BB" because byte 22 is still zero.
    Call("buffer_load_partial", {b, "b.bin", 1, 2, 20});
    EXPECT_EQ(Call("buffer_peek", {b, 20, buffer_text}).Text(), "BB");
    // Offset 28 plus the file's 4 bytes ends exactly at the fixed size of 32.
    Call("buffer_load_ext", {b, "a.bin", 28});
    EXPECT_EQ(Call("buffer_peek", {b, 28, buffer_text}).Text(), "AAAA");
    // A name outside the save area is refused: nothing written there.
    Call("buffer_save", {b, "../../../outside.bin"});
    EXPECT_FALSE(fs::exists(root / "outside.bin"));
}

// Outside a group, a save is a request of its own and its file goes into the folder "default". The
// call only queues it; one pass of the async phase both writes the file and delivers the result.
TEST_F(BufferBuiltins, AsyncSaveWithoutGroupGoesToDefault) {
    const int b = Create(8, buffer_fixed, 1);
    Call("buffer_write", {b, buffer_text, "payload!"});
    const int req = static_cast<int>(Call("buffer_save_async", {b, "slot.sav", 2, 4}).Real());
    ASSERT_GE(req, 0);
    EXPECT_FALSE(fs::exists(save / "default" / "slot.sav")); // nothing before the async phase
    Run_ProcessAsyncQueue();
    // Offset 2 and size 4 of "payload!" give "yloa".
    EXPECT_EQ(ReadFile(save / "default" / "slot.sav"), "yloa");
    EXPECT_EQ(g_mapReals["id"], req);
    EXPECT_EQ(g_mapReals["status"], 1.0);
    EXPECT_EQ(g_mapReals["error"], 0.0);
    EXPECT_EQ(Async_PendingCount(), 0);
}

// A queued load counts as a user of its target buffer until its result is delivered, so that a
// script cannot delete the memory the load will write to.
TEST_F(BufferBuiltins, AsyncLoadHoldsTheBufferUntilDelivered) {
    fs::create_directories(save / "default");
    std::ofstream(save / "default" / "data.bin", std::ios::binary) << "xyz";
    const int b = Create(0, buffer_grow, 1);
    const int req = static_cast<int>(Call("buffer_load_async", {b, "data.bin", 1, -1}).Real());
    ASSERT_GE(req, 0);
    EXPECT_NE(CallError("buffer_delete", {b}).find("Cannot delete buffer, it's in use by 1 others"), std::string::npos);
    Run_ProcessAsyncQueue();
    EXPECT_EQ(g_mapReals["status"], 1.0);
    // The 3 bytes loaded at offset 1 grow the empty buffer to 1 + 3 = 4.
    EXPECT_EQ(Call("buffer_get_size", {b}).Real(), 4.0);
    EXPECT_EQ(Call("buffer_peek", {b, 1, buffer_text}).Text(), "xyz");
    EXPECT_EQ(CallError("buffer_delete", {b}), "");
    EXPECT_EQ(Call("buffer_exists", {b}).Real(), 0.0);

    // A missing file reports status 0 and still frees the buffer.
    const int c = Create(4, buffer_fixed, 1);
    Call("buffer_load_async", {c, "nothing.bin", 0, -1});
    Run_ProcessAsyncQueue();
    // The entry still held 1 from the first load, so a 0 here proves that the failed load
    // delivered a result too.
    EXPECT_EQ(g_mapReals["status"], 0.0);
    EXPECT_EQ(CallError("buffer_delete", {c}), "");
}

// Between begin and end, calls are collected and become one request with one id. The refused begin
// calls open no group, and an error inside an open group does not close it, so "slots" still gets
// both files.
TEST_F(BufferBuiltins, AsyncGroups) {
    EXPECT_NE(CallError("buffer_async_group_end", {}).find("no matching buffer_group_begin"), std::string::npos);
    EXPECT_NE(CallError("buffer_async_group_begin", {"bad name"}).find("Group name should not contain whitespace"),
              std::string::npos);
    EXPECT_NE(CallError("buffer_async_group_begin", {"a/b"}).find("slash"), std::string::npos);
    Call("buffer_async_group_begin", {"slots"});
    EXPECT_NE(CallError("buffer_async_group_begin", {"other"}).find("only one buffer group at a time"),
              std::string::npos);
    const int b = Create(4, buffer_fixed, 1);
    Call("buffer_write", {b, buffer_text, "abcd"});
    // Here -1 does not mean failure: the id to wait for comes from buffer_async_group_end.
    EXPECT_EQ(Call("buffer_save_async", {b, "one.sav", 0, 2}).Real(), -1.0); // collected only
    EXPECT_EQ(Call("buffer_save_async", {b, "two.sav", 2, 2}).Real(), -1.0);
    EXPECT_NE(CallError("buffer_load_async", {b, "x", 0, -1}).find("mixing async save and loads in the same group"),
              std::string::npos);
    EXPECT_EQ(Call("buffer_async_group_option", {"showdialog", 1}).Real(), 1.0);
    EXPECT_EQ(Call("buffer_async_group_option", {"accountindex", 2}).Real(), 0.0);
    EXPECT_EQ(Call("buffer_async_group_option", {"whatever", 2}).Real(), 0.0);
    EXPECT_NE(g_debug.find("unknown option whatever passed to F_BUFFER_Async_Group_Option"), std::string::npos);
    const int req = static_cast<int>(Call("buffer_async_group_end", {}).Real());
    ASSERT_GE(req, 0);
    Run_ProcessAsyncQueue();
    // The group's name is the folder of its files. Each file keeps its own range of the shared
    // buffer: 2 bytes from offset 0, then 2 from offset 2.
    EXPECT_EQ(ReadFile(save / "slots" / "one.sav"), "ab");
    EXPECT_EQ(ReadFile(save / "slots" / "two.sav"), "cd");
    EXPECT_EQ(g_mapReals["id"], req);
    EXPECT_EQ(g_mapReals["status"], 1.0);

    Call("buffer_async_group_begin", {"empty"});
    // Ending a group that collected nothing is an error, not a request that succeeds with no
    // files.
    EXPECT_NE(CallError("buffer_async_group_end", {}).find("no content in group to save"), std::string::npos);
}

// All loads of a group must come from one place. a.bin and b.bin exist only in the bundle and
// c.bin only in the save folder, so the second group mixes the two and is refused as a whole when
// it ends.
TEST_F(BufferBuiltins, AsyncLoadGroupsMustNotMixBundleAndSaveArea) {
    std::ofstream(save / "c.bin", std::ios::binary) << "CC";
    const int x = Create(0, buffer_grow, 1);
    const int y = Create(0, buffer_grow, 1);
    Call("buffer_async_group_begin", {""});
    Call("buffer_load_async", {x, "a.bin", 0, -1});
    Call("buffer_load_async", {y, "b.bin", 0, -1});
    const int req = static_cast<int>(Call("buffer_async_group_end", {}).Real());
    ASSERT_GE(req, 0);
    EXPECT_NE(g_debug.find("LOAD: numFiles 2, numBundleFiles 2"), std::string::npos);
    Run_ProcessAsyncQueue();
    EXPECT_EQ(Call("buffer_peek", {x, 0, buffer_text}).Text(), "AAAA");
    EXPECT_EQ(Call("buffer_peek", {y, 0, buffer_text}).Text(), "BBBBBB");

    Call("buffer_async_group_begin", {""});
    Call("buffer_load_async", {x, "a.bin", 0, -1});
    Call("buffer_load_async", {y, "c.bin", 0, -1});
    EXPECT_NE(
        CallError("buffer_async_group_end", {}).find("Do not mix buffer loads from bundle and savedata in one group."),
        std::string::npos);
    // Refused: the buffers are not held by a request that will never come.
    EXPECT_EQ(Buffer_Get(x)->m_users, 0);
    EXPECT_EQ(CallError("buffer_delete", {y}), "");
}

// "/" is a prefix of every absolute path, so accepting it as the temporary location would open the
// whole disk to writing. The option is dropped with a log line, and the write list must not match.
TEST_F(BufferBuiltins, TemporaryLocationCannotOpenPathsOutsideTheSaveArea) {
    Call("buffer_async_group_option", {"temprloc", "/"});
    EXPECT_FALSE(FileWhitelist_MatchesPrefix(FileWhitelist_WriteList(), "/etc/passwd"));
    EXPECT_NE(g_debug.find("temprloc / ignored"), std::string::npos);
}

// Copies vertices into byte buffers, whole or as a range counted in vertices. With 4 bytes per
// vertex, vertex n starts at byte 4n, and the values 1 to 12 show which vertex was copied.
TEST_F(BufferBuiltins, VertexBuffersOfTheGraphicsCore) {
    EXPECT_NE(CallError("buffer_create_from_vertex_buffer", {9999, buffer_fixed, 1})
                  .find("Specified vertex buffer doesn't exist."),
              std::string::npos);
    // A format of one 4-byte colour, and two buffers of three vertices in it: 1 to 12, the second one frozen.
    auto* format = new VertexFormat();
    VertexFormat_AddElement(format, 5, 2, 1);
    // The buffers name their format by number, so this id, the number it is registered under and
    // committedFormat below must agree.
    format->id = 77;
    VertexFormat_Register(77, format);
    const uint8_t kVerts[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const int vb = VertexBuffer_Create(12), frozen = VertexBuffer_Create(12);
    for (const int id : {vb, frozen}) {
        VertexBuffer* v = VertexBuffer_Get(id);
        ASSERT_NE(v, nullptr);
        // Bytes, vertex count and format are set by hand here, so they have to fit together: 3
        // vertices of 4 bytes make 12.
        v->data.assign(kVerts, kVerts + 12);
        v->vertexCount = 3;
        v->committedFormat = 77;
    }
    VertexBuffer_Get(frozen)->frozen = true;
    const int b = static_cast<int>(Call("buffer_create_from_vertex_buffer", {vb, buffer_fixed, 1}).Real());
    ASSERT_GE(b, 0);
    EXPECT_EQ(Call("buffer_get_size", {b}).Real(), 12.0);
    EXPECT_EQ(Call("buffer_peek", {b, 11, buffer_u8}).v.v32, 12);
    EXPECT_NE(CallError("buffer_create_from_vertex_buffer", {frozen, buffer_fixed, 1}).find("frozen"),
              std::string::npos);
    const int e = static_cast<int>(Call("buffer_create_from_vertex_buffer_ext", {vb, buffer_grow, 1, 1, 10}).Real());
    ASSERT_GE(e, 0);
    EXPECT_EQ(Call("buffer_get_size", {e}).Real(), 8.0); // cut to the two vertices left
    // The copy started at vertex 1, whose first byte is 5.
    EXPECT_EQ(Call("buffer_peek", {e, 0, buffer_u8}).v.v32, 5);
    // Valid start vertices are 0 to 2, so 3, the vertex count itself, is already out of range.
    EXPECT_NE(CallError("buffer_create_from_vertex_buffer_ext", {vb, buffer_grow, 1, 3, 1})
                  .find("Specified start vertex out of range."),
              std::string::npos);
    EXPECT_NE(CallError("buffer_copy_from_vertex_buffer", {vb, 0, 0, b, 0}).find("Specified number of verts invalid."),
              std::string::npos);
    // Copies one vertex, number 2 (bytes 9 to 12), over the start of e.
    Call("buffer_copy_from_vertex_buffer", {vb, 2, 1, e, 0});
    EXPECT_EQ(Call("buffer_peek", {e, 0, buffer_u8}).v.v32, 9);
    VertexBuffer_Get(frozen)->frozen = false;
    VertexBuffer_Delete(vb);
    VertexBuffer_Delete(frozen);
    VertexFormat_Delete(format);
}

// An outside path does not raise a script error. The save is still queued and fails at delivery
// with status 0, while the direct load returns -1, the same answer as for a missing file.
TEST_F(BufferBuiltins, AsyncSaveToAPathOutsideTheSaveAreaFails) {
    const int b = Create(4, buffer_fixed, 1);
    Call("buffer_write", {b, buffer_text, "evil"});
    const fs::path outside = root / "outside.bin";
    Call("buffer_save_async", {b, outside.string(), 0, 4});
    Run_ProcessAsyncQueue();
    EXPECT_EQ(g_mapReals["status"], 0.0);
    EXPECT_FALSE(fs::exists(outside));
    std::ofstream(root / "secret.bin") << "secret";
    EXPECT_EQ(Call("buffer_load", {(root / "secret.bin").string()}).Real(), -1.0);
}

// No surface exists in these tests, so both calls must stop with an error that names the surface
// id, the second argument, before they touch the buffer.
TEST_F(BufferBuiltins, SurfacesNeedTheGraphicsHooks) {
    const int b = Create(4, buffer_fixed, 1);
    EXPECT_NE(CallError("buffer_get_surface", {b, 0, 0}).find("surface does not exist 0"), std::string::npos);
    EXPECT_NE(CallError("buffer_set_surface", {b, 2, 0}).find("surface does not exist 2"), std::string::npos);
    // A digest of a buffer of size 0 leaves the preset result.
    const int z = Create(0, buffer_grow, 1);
    // The result stays undefined rather than becoming the digest of empty data, so a script has to
    // check the kind before using it as text or a number.
    EXPECT_EQ(Call("buffer_md5", {z, 0, -1}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("buffer_crc32", {z, 0, -1}).Kind(), VALUE_UNDEFINED);
}
