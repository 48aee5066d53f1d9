// Binary buffers: whole-content operations (copy, fill, files, base64, digests, zlib).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"

namespace fs = std::filesystem;

namespace {

// Checks the operations that work on a whole range of a binary buffer: copying, filling, base64,
// digests, zlib, loading and saving. The plain tests build buffers on the stack and compare
// returned end offsets, sizes and bytes, so the range rules of fixed, grow and wrap buffers show
// up as exact numbers. The file tests run in a fixture that points the file layer at a temporary
// bundle and save folder and undoes this afterwards. Console text gathers in one shared string
// through a callback, so a test clears the string before use and switches the capture off when
// done.
std::string g_console;
void Capture(const char* text) { g_console += text; }

// Takes Size() bytes, not UsedSize(), so a comparison also covers bytes that an operation had to
// leave alone.
std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

// Rewinds first, so the text starts at offset 0 wherever the position was. buffer_text adds no
// terminator: ten characters give a used size of 10.
void Put(IBuffer& b, const char* text) {
    b.Seek(0, 0);
    b.WriteText(buffer_text, text);
}

// A missing file reads as an empty string, so a test for an empty file must check separately that
// it exists.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class BufferFiles : public ::testing::Test {
protected:
    fs::path root, bundle, save;
    std::string oldXdg;
    bool hadXdg = false;

    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("qv-buffer-" + std::to_string(rd()));
        bundle = root / "bundle";
        save = root / "xdg" / "BufGame";
        fs::create_directories(bundle);
        fs::create_directories(save);
        std::ofstream(bundle / "data.win") << "FORM";
        std::ofstream(bundle / "level.bin", std::ios::binary) << "bundle-bytes";
        // The same name exists in both places with different content, so the bytes that come back
        // tell which copy was read.
        std::ofstream(bundle / "both.bin", std::ios::binary) << "from-bundle";
        std::ofstream(save / "both.bin", std::ios::binary) << "from-save";
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            // The text is copied because a later setenv may invalidate the pointer from getenv.
            oldXdg = x;
        }
        // Must come before FileLayer_Init, so that the layer is set up with the save area under
        // root and not in the user's own data folder.
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        FileLayer_Reset();
        ASSERT_TRUE(FileLayer_Init((bundle / "data.win").string(), "BufGame", false));
    }
    void TearDown() override {
        // The layer is reset while its folders still exist and before the environment changes
        // back.
        FileLayer_Reset();
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        // With an error code remove_all reports a failure without throwing, so cleanup cannot end
        // the test run.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

} // namespace

TEST(BufferOps, CopyMemoryToBufferRanges) {
    const uint8_t src[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Buffer_Standard fixed(8, buffer_fixed, 1);
    // Only 4 bytes fit from offset 4 to the end at 8, so 0, 1, 2, 3 land at 4 to 7. The result is
    // the offset after the last byte written, not the number of bytes copied.
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(&fixed, src, 10, 0, 10, 4, false, false, false), 8);
    EXPECT_EQ(Bytes(fixed), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(fixed.UsedSize(), 8);
    EXPECT_EQ(fixed.Tell(), 0);
    // A destination offset equal to the size is already outside a buffer that may not grow. The
    // next two calls fail for an empty source and a null buffer.
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(&fixed, src, 10, 0, 2, 8, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(&fixed, src, 0, 0, 2, 0, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(nullptr, src, 10, 0, 2, 0, false, false, false), -1);
    // A source offset past the end is lowered to the last byte.
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(&fixed, src, 10, 50, -1, 0, false, false, false), 1);
    EXPECT_EQ(fixed.Data()[0], 9);

    Buffer_Standard grow(2, buffer_grow, 1);
    // Source bytes 2 to 6 go to offsets 3 to 7. The buffer grows from 2 to 8 bytes, just enough to
    // hold them.
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(&grow, src, 10, 2, 5, 3, true, false, false), 8);
    EXPECT_EQ(grow.Size(), 8);
    EXPECT_EQ(grow.Data()[3], 2);
    EXPECT_EQ(grow.Data()[7], 6);

    Buffer_Standard wrap(4, buffer_wrap, 1);
    // Six bytes pass through a 4-byte buffer, so the 8 and 9 written first are overwritten by 2
    // and 3. The end offset 2 + 6 = 8 wraps to 0.
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(&wrap, src, 10, 8, 6, 2, false, true, true), 0);
    // Source wraps 8, 9, 0, 1, 2, 3 into destination 2, 3, 0, 1, 2, 3.
    EXPECT_EQ(Bytes(wrap), (std::vector<uint8_t>{0, 1, 2, 3}));

    uint8_t block[4] = {};
    // The raw memory form follows the same rules: 10 bytes are asked for, but only 3 fit from
    // offset 1, and the end offset is 4.
    EXPECT_EQ(Buffer_CopyMemoryToMemory(block, 4, src, 10, 1, 10, 1, false, false), 4);
    EXPECT_EQ(block[1], 1);
    EXPECT_EQ(block[3], 3);
    EXPECT_EQ(Buffer_CopyMemoryToMemory(block, 4, src, 10, 0, 1, 4, false, false), -1);
}

TEST(BufferOps, CopyToOtherBufferAndItself) {
    Buffer_Standard a(6, buffer_fixed, 1);
    Put(a, "abcdef");
    Buffer_Standard b(0, buffer_grow, 1);
    // "cde" lands at offsets 1 to 3, which takes the empty grow buffer to 4 bytes.
    EXPECT_EQ(a.CopyTo(2, 3, &b, 1), 4);
    EXPECT_EQ(b.Size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()) + 1, 3), "cde");
    // Overlapping copy within one buffer moves the bytes as a copy would.
    EXPECT_EQ(a.CopyTo(0, 4, &a, 2), 6);
    // A plain forward byte loop would read bytes it had already overwritten and give "ababab".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Data()), 6), "ababcd");
}

TEST(BufferOps, FillAlignedWithZeroedGaps) {
    Buffer_Standard b(8, buffer_fixed, 4);
    // The 0xEE pattern makes untouched bytes differ from bytes the fill set to zero.
    std::memset(b.Data(), 0xEE, 8);
    b.Fill(0, 8, buffer_u8, BufferValue::Int32(7), -1, true);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{7, 0, 0, 0, 7, 0, 0, 0}));
    EXPECT_EQ(b.UsedSize(), 8);

    // From an unaligned offset the first copy goes to the next multiple of the alignment.
    Buffer_Standard c(12, buffer_fixed, 4);
    std::memset(c.Data(), 0xEE, 12);
    // The range covers bytes 1 to 10. Copies start at 4 and 8, low byte first, and the remaining
    // bytes of the range become 0. Bytes 0 and 11 lie outside it and keep 0xEE.
    c.Fill(1, 10, buffer_u16, BufferValue::Int32(0x0102), -1, true);
    EXPECT_EQ(Bytes(c), (std::vector<uint8_t>{0xEE, 0, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0xEE}));

    // Value length: a copy every n bytes, no zeroing between them.
    Buffer_Standard d(7, buffer_fixed, 1);
    // Size -1 runs to the end of the buffer. Copies fit at 0, 2 and 4; a fourth at 6 would need
    // two bytes where one is left, so that byte stays 0.
    d.Fill(0, -1, buffer_text, BufferValue::Text("xy"), 2, false);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.Data()), 7), std::string("xyxyxy\0", 7));

    // Wrap buffers run past the end.
    Buffer_Standard w(4, buffer_wrap, 1);
    w.Fill(2, 4, buffer_u8, BufferValue::Int32(9), -1, true);
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{9, 9, 9, 9}));

    // Nothing for a bad offset, bad type or size 0.
    Buffer_Standard e(4, buffer_fixed, 1);
    e.Fill(-1, 4, buffer_u8, BufferValue::Int32(1), -1, true);
    e.Fill(4, 4, buffer_u8, BufferValue::Int32(1), -1, true);
    e.Fill(0, 4, 0, BufferValue::Int32(1), -1, true);
    EXPECT_EQ(Bytes(e), (std::vector<uint8_t>{0, 0, 0, 0}));
    Buffer_Standard z(0, buffer_wrap, 1);
    // Nothing is compared here: the call only has to return, since wrapping an offset by a size of
    // 0 would divide by zero.
    z.Fill(0, 4, buffer_u8, BufferValue::Int32(1), -1, true);
}

TEST(BufferOps, Base64) {
    Buffer_Standard b(8, buffer_grow, 1);
    b.WriteText(buffer_text, "abc");
    std::string out;
    // Size -1 stops at the used size: 3 bytes are encoded, not the 8 that the buffer holds.
    ASSERT_TRUE(b.Base64Encode(out, 0, -1));
    EXPECT_EQ(out, "YWJj");
    // The size of 100 is clipped, which leaves "bc".
    ASSERT_TRUE(b.Base64Encode(out, 1, 100));
    EXPECT_EQ(out, "YmM=");
    Buffer_Standard empty(8, buffer_grow, 1);
    // With nothing written the used range is empty. That counts as success and replaces the
    // earlier text with an empty string.
    ASSERT_TRUE(empty.Base64Encode(out, 0, -1));
    EXPECT_EQ(out, "");

    Buffer_Standard d(0, buffer_grow, 1);
    ASSERT_TRUE(d.Base64Decode("YWI=", 0, -1));
    EXPECT_EQ(d.Size(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.Data()), 2), "ab");
    EXPECT_FALSE(d.Base64Decode("", 0, -1));
    // One character carries 6 bits, too few for a byte, so the decode fails just as it does for
    // empty text and for text with no base64 characters.
    EXPECT_FALSE(d.Base64Decode("Y", 0, -1));
    EXPECT_FALSE(d.Base64Decode("*!", 0, -1));
    // Decoding stops counting at a character outside the alphabet in the last group.
    Buffer_Standard e(0, buffer_grow, 1);
    // "YWJj" gives "abc". In the last group only "ZA" counts before the asterisk, and its 12 bits
    // hold one full byte, "d".
    ASSERT_TRUE(e.Base64Decode("YWJjZA*", 0, -1));
    EXPECT_EQ(e.Size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.Data()), 4), "abcd");
    // Round trip of every byte value.
    Buffer_Standard all(256, buffer_fixed, 1);
    for (int i = 0; i < 256; ++i) all.WriteInt(buffer_u8, i);
    ASSERT_TRUE(all.Base64Encode(out, 0, -1));
    Buffer_Standard back(0, buffer_grow, 1);
    ASSERT_TRUE(back.Base64Decode(out.c_str(), 0, -1));
    EXPECT_EQ(Bytes(back), Bytes(all));
}

TEST(BufferOps, Digests) {
    Buffer_Standard abc(3, buffer_fixed, 1);
    Put(abc, "abc");
    std::string s;
    ASSERT_TRUE(abc.MD5(s, 0, -1));
    EXPECT_EQ(s, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(abc.SHA1(s, 0, -1));
    EXPECT_EQ(s, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A size of 0 inside the range is valid and gives the digest of the empty message.
    ASSERT_TRUE(abc.MD5(s, 0, 0));
    EXPECT_EQ(s, "d41d8cd98f00b204e9800998ecf8427e");

    Buffer_Standard zero(1, buffer_fixed, 1);
    double crc = 0;
    // Nothing was written, yet the one zero byte is counted, so -1 here reaches the buffer size
    // and not the used size. The common CRC-32 of that byte is 0xD202EF8D; the expected value has
    // all its bits inverted, as if the final inversion were left out.
    ASSERT_TRUE(zero.CRC32(crc, 0, -1));
    EXPECT_EQ(crc, static_cast<double>(0x2DFD1072u));

    Buffer_Standard none(0, buffer_grow, 1);
    s = "kept";
    // A buffer of size 0 has no byte to digest: the call fails and must leave the caller's string
    // as it was.
    EXPECT_FALSE(none.MD5(s, 0, -1));
    EXPECT_EQ(s, "kept");

    // Wrap: offset 6, size 4 digests bytes 6, 7, 0, 1.
    Buffer_Standard w(8, buffer_wrap, 1);
    Put(w, "ABCDEFGH");
    Buffer_Standard flat(4, buffer_fixed, 1);
    Put(flat, "GHAB");
    std::string a, b;
    ASSERT_TRUE(w.MD5(a, 6, 4));
    ASSERT_TRUE(flat.MD5(b, 0, -1));
    EXPECT_EQ(a, b);
    double c1 = 0, c2 = 0;
    ASSERT_TRUE(w.CRC32(c1, 14, 4)); // 14 mod 8 = 6
    ASSERT_TRUE(flat.CRC32(c2, 0, -1));
    EXPECT_EQ(c1, c2);
    // Non-wrap ranges are clipped.
    ASSERT_TRUE(abc.MD5(a, -5, 1000));
    ASSERT_TRUE(abc.MD5(b, 0, 3));
    EXPECT_EQ(a, b);
}

TEST(BufferOps, CompressRoundTripAndBadStreams) {
    Buffer_Standard src(0, buffer_grow, 1);
    for (int i = 0; i < 5000; ++i) src.WriteInt(buffer_u8, i % 7);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(src.Compress(0, -1, packed));
    EXPECT_LT(packed.size(), 5000u);
    Buffer_Standard z(static_cast<int32_t>(packed.size()), buffer_fixed, 1);
    z.WriteBytes(packed.data(), 1, static_cast<int32_t>(packed.size()));
    std::vector<uint8_t> out;
    ASSERT_TRUE(z.Decompress(out));
    ASSERT_EQ(out.size(), 5000u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), std::vector<uint8_t>(src.Data(), src.Data() + 5000));

    Buffer_Standard empty(8, buffer_grow, 1);
    // Having nothing to compress is a failure, unlike for base64, and it also clears the output
    // vector.
    EXPECT_FALSE(empty.Compress(0, -1, packed));
    EXPECT_TRUE(packed.empty());

    Console_SetCapture(Capture);
    g_console.clear();
    Buffer_Standard junk(16, buffer_fixed, 1);
    Put(junk, "not a zlib strea");
    EXPECT_FALSE(junk.Decompress(out));
    EXPECT_TRUE(out.empty());
    // -3 is zlib's Z_DATA_ERROR: the leading bytes "no" do not form a valid zlib header. The
    // output, which still held 5000 bytes from the round trip, is emptied as well.
    EXPECT_NE(g_console.find("inflate failed with error:-3"), std::string::npos) << g_console;

    // Truncated: half of a valid stream.
    g_console.clear();
    Buffer_Standard half(static_cast<int32_t>(packed.size()), buffer_fixed, 1);
    ASSERT_TRUE(src.Compress(0, -1, packed));
    half.WriteBytes(packed.data(), 1, static_cast<int32_t>(packed.size() / 2));
    half.SetUsedSize(static_cast<int32_t>(packed.size() / 2));
    EXPECT_FALSE(half.Decompress(out));
    EXPECT_NE(g_console.find("inflate failed"), std::string::npos);
    Console_SetCapture(nullptr);
}

TEST(BufferOps, DecompressionBombIsBounded) {
    // 64 MiB of zeros deflate to about 64 KiB; with a 1 MiB limit the inflate stops and fails.
    std::vector<uint8_t> zeros(64u << 20, 0);
    // compressBound gives the worst-case size for the vector. compress2 then replaces n with the
    // real length, and only that many bytes go into the buffer.
    uLongf n = compressBound(static_cast<uLong>(zeros.size()));
    std::vector<uint8_t> packed(n);
    ASSERT_EQ(compress2(packed.data(), &n, zeros.data(), static_cast<uLong>(zeros.size()), 9), Z_OK);
    zeros.clear();
    zeros.shrink_to_fit();
    Buffer_Standard b(static_cast<int32_t>(n), buffer_fixed, 1);
    b.WriteBytes(packed.data(), 1, static_cast<int32_t>(n));
    // The limit is shared by the whole process. The checks made while it is lowered are EXPECTs,
    // which carry on after a failure, so the line that restores it is still reached.
    int64_t old = Buffer_GetDecompressLimit();
    Buffer_SetDecompressLimit(1 << 20);
    Console_SetCapture(Capture);
    g_console.clear();
    std::vector<uint8_t> out;
    EXPECT_FALSE(b.Decompress(out));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(g_console.find("decompression limit"), std::string::npos);
    Console_SetCapture(nullptr);
    Buffer_SetDecompressLimit(old);
    EXPECT_TRUE(b.Decompress(out)); // within the default limit
    EXPECT_EQ(out.size(), 64u << 20);
}

TEST_F(BufferFiles, SaveWritesTheUsedRange) {
    Buffer_Standard b(32, buffer_fixed, 1);
    Put(b, "0123456789");
    ASSERT_EQ(b.UsedSize(), 10);
    // The range is clipped to the used size of 10, not to the 32 bytes of the buffer, so only
    // offsets 8 and 9 are written.
    ASSERT_TRUE(b.Save("out.bin", 8, 100));
    EXPECT_EQ(ReadFile(save / "out.bin"), "89");
    // Save creates the missing folder "sub" itself.
    ASSERT_TRUE(b.Save("sub/all.bin", 0, -1));
    EXPECT_EQ(ReadFile(save / "sub" / "all.bin"), "0123456789");
    Buffer_Standard empty(4, buffer_fixed, 1);
    ASSERT_TRUE(empty.Save("empty.bin", 0, -1));
    EXPECT_TRUE(fs::exists(save / "empty.bin"));
    EXPECT_EQ(fs::file_size(save / "empty.bin"), 0u);
    // Refused names write nothing outside the save area.
    EXPECT_FALSE(b.Save("../../escape.bin", 0, -1));
    // Two levels up from the save folder is root, so this is where the refused name would have
    // ended up.
    EXPECT_FALSE(fs::exists(root / "escape.bin"));
    // No temporary file is left beside the saved ones.
    for (auto& e : fs::directory_iterator(save))
        EXPECT_EQ(e.path().filename().string().find(".out.bin"), std::string::npos);
}

TEST_F(BufferFiles, FailedSaveLeavesNoPartialFile) {
    // The name is a folder: the final rename fails, and neither the folder nor a temporary file is left changed.
    fs::create_directories(save / "adir" / "inner");
    Buffer_Standard b(4, buffer_fixed, 1);
    Put(b, "new!");
    EXPECT_FALSE(b.Save("adir", 0, -1));
    EXPECT_TRUE(fs::is_directory(save / "adir" / "inner"));
    // Counting all entries catches a leftover temporary file whatever its name is.
    int entries = 0;
    for (auto& e : fs::directory_iterator(save)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2); // both.bin and adir
}

TEST_F(BufferFiles, LoadPrefersTheSaveArea) {
    Buffer_Standard g;
    ASSERT_TRUE(g.Load("both.bin", 0, -1, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(g.Data()), g.Size()), "from-save");
    Buffer_Standard h;
    // The save area has no such file, so the bundle's copy is read. Three bytes from file offset 7
    // go to buffer offset 2, which makes the size 2 + 3 = 5.
    ASSERT_TRUE(h.Load("level.bin", 7, 3, 2));
    EXPECT_EQ(h.Size(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h.Data()) + 2, 3), "byt");
    Buffer_Standard fixed(4, buffer_fixed, 1);
    // A fixed buffer keeps its 4 bytes: the 12-byte file is cut to fit, and the load still
    // succeeds.
    ASSERT_TRUE(fixed.Load("level.bin", 0, -1, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed.Data()), 4), "bund");
    EXPECT_FALSE(fixed.Load("missing.bin", 0, -1, 0));
    EXPECT_FALSE(fixed.Load("http://example.com/x", 0, -1, 0));
    EXPECT_FALSE(fixed.Load(nullptr, 0, -1, 0));
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(save / "zero.bin");
    Buffer_Standard z;
    EXPECT_TRUE(z.Load("zero.bin", 0, -1, 0));
    EXPECT_EQ(z.Size(), 0);
}

TEST(BufferOps, GrowingCopyKeepsThePosition) {
    const uint8_t src[4] = {1, 2, 3, 4};
    Buffer_Standard g(2, buffer_grow, 1);
    // A seek far past the end is kept as given. The copy below ends at 10 + 4 = 14 and grows the
    // buffer to that size without moving the position from 100.
    g.Seek(0, 100);
    EXPECT_EQ(Buffer_CopyMemoryToBuffer(&g, src, 4, 0, -1, 10, true, false, false), 14);
    EXPECT_EQ(g.Size(), 14);
    EXPECT_EQ(g.Tell(), 100);
    EXPECT_EQ(g.Data()[13], 4);
}
