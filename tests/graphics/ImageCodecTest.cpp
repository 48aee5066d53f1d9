// Image decoding and encoding: PNG of every colour type and depth, JPEG, GIF, the halving by the global texture
// scale, PNG writing (read back here and checked by an independent zlib-only reader), and truncated or corrupt
// input of every kind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GameFolders.h"
#include "TempName.h"
#include "graphics/Bitmap.h"
#include "graphics/ImageCodec.h"
#include "graphics/ImageFixtures.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"

namespace {

using fixtures::Bytes;

// Copies w * h * 4 bytes out of the decoder's buffer and then frees it with Image_Free, so the
// pointer must not be used afterwards. The sizes must be the ones the decoder reported for this
// buffer, since the copy length comes from them alone.
Bytes Take(const uint8_t* pixels, int w, int h) {
    Bytes out(pixels, pixels + size_t(w) * size_t(h) * 4);
    Image_Free(const_cast<uint8_t*>(pixels));
    return out;
}

// A null result becomes an empty vector, so the tests read "empty" as "the decode failed". The
// sizes pass through as the decoder left them, which lets a caller also check for the -1 of a
// failure.
Bytes DecodePNG(const Bytes& file, int* w, int* h, bool mayHalve = false) {
    uint8_t* p = PNG_DecodeRGBA(file.data(), file.size(), w, h, mayHalve);
    return p ? Take(p, *w, *h) : Bytes();
}

// Runtime errors are captured instead of thrown while one of these lives (as when errors are only logged).
struct CaptureRuntimeErrors {
    // Static because the handler is a plain function with no object to write into. All instances
    // share the list, and each new instance empties it, so read the messages before making
    // another.
    static inline std::vector<std::string> messages;
    // Installing Record hands back the handler it replaces, and the destructor puts that one back.
    // Nested instances therefore have to end in the reverse order of their making, as scopes do.
    RuntimeErrorHandler previous;
    CaptureRuntimeErrors() : previous(Runtime_SetErrorHandler(Record)) { messages.clear(); }
    ~CaptureRuntimeErrors() { Runtime_SetErrorHandler(previous); }
    static void Record(const char* message) { messages.push_back(message); }
};

struct ScaleScope {
    // This initialiser runs before the constructor body, so it holds the old scale before the new
    // one overwrites it. The destructor then restores it even when an ASSERT leaves the test
    // early.
    int32_t saved = g_TextureGlobalScale;
    explicit ScaleScope(int32_t scale) { g_TextureGlobalScale = scale; }
    ~ScaleScope() { g_TextureGlobalScale = saved; }
};

// ---- PNG decoding ----

struct PngCase {
    const char* name;
    // The rows are given as they stand in the file: samples under 8 bits packed with the first
    // pixel in the high bits, 16-bit samples with the high byte first.
    fixtures::PngSpec spec;
    Bytes expected;
};

std::vector<PngCase> PngCases() {
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // Low depths are stretched to the full range: in "grey 4" the byte 0x1F holds samples 1 and
    // 15, which become 1 * 17 = 17 and 15 * 17 = 255. In "palette 2 bit" the byte 0x1B is 00 01 10
    // 11, so its four pixels use entries 0, 1, 2 and 3.
    std::vector<PngCase> cases = {
        {"rgba 8", {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"rgb 8", {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}}, {1, 2, 3, 255, 4, 5, 6, 255}},
        // 16-bit channels keep their high byte.
        {"rgb 16",
         {2, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF, 0x78, 0x01, 0x9A, 0x02, 0xBC, 0x03}},
         {0x12, 0x34, 0x56, 255, 0x78, 0x9A, 0xBC, 255}},
        {"rgba 16",
         {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0x11, 0xFF, 0x22, 0xFF, 0x33, 0x00, 0x44, 0x80}},
         {0x11, 0x22, 0x33, 0x44}},
        {"grey 8", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}}, {7, 7, 7, 255, 200, 200, 200, 255}},
        {"grey 4",
         {4, 1, PNG_COLOR_TYPE_GRAY, 4, {0x1F, 0x80}},
         {17, 17, 17, 255, 255, 255, 255, 255, 136, 136, 136, 255, 0, 0, 0, 255}},
        {"grey 16", {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD, 0x01, 0x02}}, {0xAB, 0xAB, 0xAB, 255, 1, 1, 1, 255}},
        {"grey alpha 8", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {10, 20, 30, 40}}, {10, 10, 10, 20, 30, 30, 30, 40}},
        {"grey alpha 16", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x50, 0x00, 0x60, 0xFF}}, {0x50, 0x50, 0x50, 0x60}},
        {"palette with tRNS",
         {4, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2, 3}},
         {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 9, 9, 9, 255}},
        {"palette", {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {3, 0}}, {9, 9, 9, 255, 255, 0, 0, 255}},
        {"palette 2 bit",
         {4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0x1B}},
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255}},
    };
    for (PngCase& c : cases)
        if (c.spec.colourType == PNG_COLOR_TYPE_PALETTE) c.spec.palette = palette;
    // Index 9 is "palette with tRNS", so a case inserted before it means changing this number. Two
    // alphas for four palette entries leave the last two opaque, giving 0, 128, 255, 255.
    cases[9].spec.trns = {0, 128};
    return cases;
}

TEST(PngDecode, EveryColourTypeAndDepthGivesStraightRGBA) {
    for (const PngCase& c : PngCases()) {
        // Halving stays off through DecodePNG's default argument, so the sizes do not depend on
        // the global texture scale.
        int w = 0, h = 0;
        const Bytes pixels = DecodePNG(fixtures::MakePNG(c.spec), &w, &h);
        EXPECT_EQ(w, c.spec.width) << c.name;
        EXPECT_EQ(h, c.spec.height) << c.name;
        EXPECT_EQ(pixels, c.expected) << c.name;
    }
}

TEST(PngDecode, InterlacedImagesMatchTheirPlainForm) {
    // Interlacing works on 8 x 8 tiles. At 9 x 7 the image is one column over a tile and one row
    // short of it, so passes with partial tiles are covered.
    fixtures::PngSpec spec{9, 7, PNG_COLOR_TYPE_RGB_ALPHA, 8, fixtures::Ramp(9 * 7 * 4)};
    int w = 0, h = 0;
    const Bytes plain = DecodePNG(fixtures::MakePNG(spec), &w, &h);
    spec.interlace = true;
    EXPECT_EQ(DecodePNG(fixtures::MakePNG(spec), &w, &h), plain);
    // 8-bit RGBA needs no conversion, so the output must equal the input rows. Without this check,
    // two decodes wrong in the same way would still agree.
    EXPECT_EQ(plain, spec.rows);
}

TEST(PngDecode, EveryDecodeHasItsOwnReader) {
    // Two images held at once: the second decode gives the second image, not the first again.
    const Bytes a = fixtures::MakePNG({1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4}});
    const Bytes b = fixtures::MakePNG({2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {5, 6, 7, 8, 9, 10, 11, 12}});
    int wa = 0, ha = 0, wb = 0, hb = 0;
    uint8_t* pa = PNG_DecodeRGBA(a.data(), a.size(), &wa, &ha, false);
    uint8_t* pb = PNG_DecodeRGBA(b.data(), b.size(), &wb, &hb, false);
    ASSERT_TRUE(pa && pb);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(wa, 1);
    EXPECT_EQ(wb, 2);
    // The second buffer is copied and freed first, and the first must still hold its own pixel
    // afterwards. That shows the two results share no memory.
    EXPECT_EQ(Take(pb, wb, hb), (Bytes{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(Take(pa, wa, ha), (Bytes{1, 2, 3, 4}));
}

TEST(PngDecode, SizeOnlyAndDecodingIntoACallersBuffer) {
    const Bytes file = fixtures::MakePNG({3, 2, PNG_COLOR_TYPE_GRAY, 8, {1, 2, 3, 4, 5, 6}});
    int w = 0, h = 0;
    EXPECT_TRUE(PNG_GetSize(file.data(), file.size(), &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // 3 x 2 pixels at 4 bytes each fill exactly 24 bytes, the smallest buffer that is accepted.
    // The 0xCC filling differs from the expected pixels, so bytes left unwritten at either end
    // would show.
    Bytes buffer(24, 0xCC);
    ASSERT_TRUE(PNG_DecodeRGBAInto(file.data(), file.size(), &w, &h, buffer.data(), buffer.size(), false));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{1, 1, 1, 255}));
    EXPECT_EQ(Bytes(buffer.end() - 4, buffer.end()), (Bytes{6, 6, 6, 255}));
    // A buffer too small for the image is refused before anything is written.
    Bytes small(23, 0xCC);
    EXPECT_FALSE(PNG_DecodeRGBAInto(file.data(), file.size(), &w, &h, small.data(), small.size(), false));
    EXPECT_EQ(w, -1);
    // At 23 bytes the buffer is one byte short. All of it must still hold the filling, so not even
    // the rows that would have fitted may be written.
    EXPECT_EQ(small, Bytes(23, 0xCC));
    const char notPng[] = "GIF89a and then some";
    EXPECT_FALSE(PNG_GetSize(notPng, sizeof notPng, &w, &h));
    EXPECT_EQ(h, -1);
}

TEST(PngDecode, TheGlobalTextureScaleHalvesWhenAllowed) {
    const Bytes big = fixtures::MakePNG({256, 100, PNG_COLOR_TYPE_RGB, 8, Bytes(256 * 100 * 3, 90)});
    const Bytes three = fixtures::MakePNG({3, 3, PNG_COLOR_TYPE_GRAY, 8, Bytes(9, 50)});
    struct Case {
        int32_t scale;
        bool mayHalve;
        const Bytes* file;
        int w, h;
    };
    // The number of halvings is the whole part of log2 of the scale: 2 and 3 halve once, 4 and 6
    // twice, 8 three times. Odd sides round down, so with 8 the height goes 100, 50, 25, 12. A
    // side stops at 1, as the 3 x 3 image does with 4, and scales of 1, 0 or below change nothing.
    const Case cases[] = {
        {4, true, &big, 64, 25},    {4, false, &big, 256, 100}, {2, true, &big, 128, 50},  {3, true, &big, 128, 50},
        {6, true, &big, 64, 25},    {8, true, &big, 32, 12},    {1, true, &big, 256, 100}, {0, true, &big, 256, 100},
        {-4, true, &big, 256, 100}, {4, true, &three, 1, 1},
    };
    for (const Case& c : cases) {
        // Made anew in each round, so every case starts from the restored scale and not from the
        // previous case's.
        ScaleScope scope(c.scale);
        int w = 0, h = 0;
        const Bytes pixels = DecodePNG(*c.file, &w, &h, c.mayHalve);
        EXPECT_EQ(w, c.w) << c.scale;
        EXPECT_EQ(h, c.h) << c.scale;
        // This has to be an ASSERT, since the next line reads the first byte and a failed decode
        // would give an empty vector.
        ASSERT_EQ(pixels.size(), size_t(c.w) * c.h * 4);
        // Both images are one flat value, so averaging must leave it as it was at any number of
        // halvings.
        EXPECT_EQ(pixels[0], c.file == &big ? 90 : 50);
    }
    // Halving averages 2 x 2 blocks, each channel truncated.
    ScaleScope scope(2);
    // Traced by channel: red 10 + 11 + 12 + 14 = 47 gives 11, green 3 gives 0, blue 255 * 3 + 254
    // = 1019 gives 254, and alpha 3 gives 0. Rounding to nearest would give 12, 1, 255 and 1, so
    // each channel tells the two apart.
    const Bytes quad = fixtures::MakePNG(
        {2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, {10, 0, 255, 1, 11, 0, 255, 1, 12, 0, 255, 1, 14, 3, 254, 0}});
    int w = 0, h = 0;
    EXPECT_EQ(DecodePNG(quad, &w, &h, true), (Bytes{11, 0, 254, 0}));
}

TEST(HalfTexture, BoxFilterInPlaceAndIntoAnotherBuffer) {
    // 4 x 2 RGBA to 2 x 1.
    const Bytes src = fixtures::Ramp(32, 13);
    Bytes out(8);
    HalfTextureRGBA(2, 1, out.data(), 4, 2, src.data());
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k) {
            // Output pixel i covers source columns 2i and 2i + 1, which start at bytes 8i and 8i +
            // 4. The second row lies 16 bytes further on, 4 pixels of 4 bytes.
            const int sum = src[size_t(i * 8 + k)] + src[size_t(i * 8 + 4 + k)] + src[size_t(16 + i * 8 + k)] +
                            src[size_t(16 + i * 8 + 4 + k)];
            EXPECT_EQ(out[size_t(i * 4 + k)], sum >> 2);
        }
    Bytes inPlace = src;
    // Source and destination are the same buffer here. The result takes the first 8 of the 32
    // bytes and must equal the one made into a separate buffer.
    HalfTextureRGBA(2, 1, inPlace.data(), 4, 2, inPlace.data());
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + 8), out);
    // A side of one pixel pairs its row with itself; the third column of an odd width is left out.
    const Bytes three = {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200};
    Bytes one(4);
    // The single row counts twice, so the sum is 0 + 100 + 0 + 100 = 200 and a quarter of it is
    // 50. The 200s of the third column would raise the result if they were counted.
    HalfTextureRGBA(1, 1, one.data(), 3, 1, three.data());
    EXPECT_EQ(one, (Bytes{50, 50, 50, 50}));
    // A new size equal to the source: the neighbours beyond the last column and row repeat them.
    const Bytes single = {8, 16, 24, 32};
    Bytes same(4);
    HalfTextureRGBA(1, 1, same.data(), 1, 1, single.data());
    EXPECT_EQ(same, single);
    // Three bytes a pixel.
    const Bytes rgb = {0, 4, 8, 4, 8, 12, 8, 12, 16, 12, 16, 20};
    Bytes rgbOut(3);
    // The first channel sums 0 + 4 + 8 + 12 = 24 and gives 6, the second 40 and gives 10, the
    // third 56 and gives 14. A step of four bytes a pixel would mix the channels.
    HalfTextureRGB(1, 1, rgbOut.data(), 2, 2, rgb.data());
    EXPECT_EQ(rgbOut, (Bytes{6, 10, 14}));
}

TEST(PngDecode, TruncatedAndCorruptFilesFailCleanly) {
    const fixtures::PngSpec spec{5, 4, PNG_COLOR_TYPE_RGB_ALPHA, 8, fixtures::Ramp(80)};
    const Bytes file = fixtures::MakePNG(spec);
    int w = 0, h = 0;
    const Bytes whole = DecodePNG(file, &w, &h);
    // Fixes what a full decode gives before the prefixes are compared with it below.
    ASSERT_EQ(whole, spec.rows);
    // Every prefix fails with -1 x -1 or (once all image data is there) decodes the whole image.
    size_t firstGood = file.size();
    for (size_t n = 0; n < file.size(); ++n) {
        const Bytes cut(file.begin(), file.begin() + long(n));
        const Bytes got = DecodePNG(cut, &w, &h);
        if (got.empty()) {
            EXPECT_EQ(w, -1) << n;
            EXPECT_EQ(h, -1) << n;
        } else {
            EXPECT_EQ(got, whole) << n;
            firstGood = std::min(firstGood, n);
        }
    }
    // An IEND chunk is 12 bytes: a 4-byte length, a 4-byte type, a 4-byte CRC and no data. A
    // prefix that decodes while lacking more than that would mean image data was missing without
    // notice.
    EXPECT_GE(firstGood, file.size() - 12); // only the IEND chunk may be missing
    // A damaged byte in the image data or the header fails its CRC.
    for (size_t at : {size_t(17), file.size() - 20}) {
        Bytes bad = file;
        // Byte 17 lies in the header's width field (bytes 16 to 19). The other position is 8 bytes
        // before the IEND chunk, so past the 4-byte CRC it falls in the last bytes of the image
        // data. A CRC-32 catches any single flipped bit.
        bad[at] ^= 0x40;
        EXPECT_TRUE(DecodePNG(bad, &w, &h).empty()) << at;
        EXPECT_EQ(w, -1);
    }
    // A header declaring an image beyond the decode limit is refused before its pixels are allocated.
    Bytes huge = file;
    fixtures::Bytes ihdr(huge.begin() + 12, huge.begin() + 29);
    const uint8_t side[4] = {0x00, 0x0F, 0x42, 0x40}; // 1,000,000
    // Width and height are big-endian 4-byte numbers at offsets 16 and 20 of the file, directly
    // after the chunk's type.
    std::copy(side, side + 4, huge.begin() + 16);
    std::copy(side, side + 4, huge.begin() + 20);
    // Copied again after the edit, because the checksum has to cover the new sizes.
    ihdr.assign(huge.begin() + 12, huge.begin() + 29);
    // The chunk's CRC runs over its type and its 13 bytes of data, 17 bytes in all, and leaves out
    // the length. It has to be right here, or the file would be refused for its checksum and the
    // size limit would go untested.
    const uLong crc = crc32(0, ihdr.data(), uInt(ihdr.size()));
    // Stored with the high byte first, directly after the data: the shifts run 24, 16, 8, 0 for
    // bytes 29 to 32.
    for (int i = 0; i < 4; ++i) huge[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
    EXPECT_TRUE(DecodePNG(huge, &w, &h).empty());
    // Asking for the size alone applies the limit too, so a caller cannot size a buffer from such
    // a header.
    EXPECT_FALSE(PNG_GetSize(huge.data(), huge.size(), &w, &h));
    EXPECT_EQ(PNG_DecodeRGBA(nullptr, 10, &w, &h, false), nullptr);
}

// ---- PNG writing ----

// The system's interpreter when there is one (it starts fast), else whatever python3 the path finds.
std::string Python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Importing zlib as part of the probe means an interpreter without that module counts as absent,
// and the test is skipped instead of failing.
bool PythonAvailable() { return std::system((Python() + " -c 'import zlib' >/dev/null 2>&1").c_str()) == 0; }

// The independent reader's verdict on a file against the expected pixels.
int CheckWithPython(const std::filesystem::path& png, const Bytes& expected, int w, int h) {
    const std::filesystem::path raw = png.string() + ".rgba";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command below opens the file.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(expected.data()), long(expected.size()));
    const std::string command = Python() + " " + std::string(QV_SOURCE_DIR) + "/tests/graphics/png_check.py '" +
                                png.string() + "' '" + raw.string() + "' " + std::to_string(w) + " " +
                                std::to_string(h);
    // The result is the raw status from the system call, so compare it with 0 and do not read it
    // as an exit code.
    return std::system(command.c_str());
}

// A file that cannot be opened gives an empty vector, which the callers notice when they compare
// pixels.
Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(PngWrite, WrittenFilesReadBackAndPassAnIndependentReader) {
    GameFolders folders("qv_pngwrite_", "PngWriteGame");
    ASSERT_TRUE(folders.ready);
    const int w = 7, h = 5;
    const Bytes pixels = fixtures::Ramp(size_t(w) * h * 4, 29);
    ASSERT_TRUE(PNG_Write("shots/frame.png", pixels.data(), w, h));
    // The name given to PNG_Write was relative; the file is expected under the game's save folder.
    const std::filesystem::path file = folders.save / "shots" / "frame.png";
    ASSERT_TRUE(std::filesystem::exists(file));
    int rw = 0, rh = 0;
    EXPECT_EQ(DecodePNG(ReadFile(file), &rw, &rh), pixels);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    // Placed after the checks made in this program, so those still count on a machine without
    // Python.
    if (!PythonAvailable()) GTEST_SKIP() << "python3 is not installed";
    EXPECT_EQ(CheckWithPython(file, pixels, w, h), 0);
    // The checker itself refuses other pixels.
    Bytes other = pixels;
    // Changes the green of the second pixel by one. If the checker accepted this too, its 0 above
    // would prove nothing.
    other[5] ^= 1;
    EXPECT_NE(CheckWithPython(file, other, w, h), 0);
}

TEST(PngWrite, FailuresReturnFalse) {
    GameFolders folders("qv_pngwritefail_", "PngWriteFail");
    ASSERT_TRUE(folders.ready);
    // Sixteen bytes are exactly 2 x 2 RGBA pixels, so the failures below come from the name, the
    // size or the null pointer and not from a short buffer.
    const Bytes pixels(16, 1);
    EXPECT_FALSE(PNG_Write("", pixels.data(), 2, 2));
    EXPECT_FALSE(PNG_Write("zero.png", pixels.data(), 0, 2)); // libpng refuses the header
    // A refused header must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(folders.save / "zero.png"));
    EXPECT_FALSE(PNG_Write("none.png", nullptr, 2, 2));
    std::vector<uint8_t> encoded;
    EXPECT_FALSE(PNG_EncodeRGBA(pixels.data(), 2, 0, &encoded));
    EXPECT_TRUE(encoded.empty());
}

TEST(PngWrite, BitmapsAreWrittenToTheSaveArea) {
    GameFolders folders("qv_bitmap_", "BitmapWrite");
    ASSERT_TRUE(folders.ready);
    CBitmap32 b = CBitmap32::CreateGradient(6, 4, 0x0000FF, 0x00FF00, 0);
    // Four different bytes in one word make a swap of channels or of byte order visible in the
    // comparison below.
    b.Pixels()[0] = 0x40302010;
    ASSERT_TRUE(write_png_file(b, "bitmap.png"));
    const std::filesystem::path path = folders.save / "bitmap.png";
    int w = 0, h = 0;
    const Bytes back = DecodePNG(ReadFile(path), &w, &h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    const auto* raw = reinterpret_cast<const uint8_t*>(b.Pixels());
    EXPECT_EQ(back, Bytes(raw, raw + 6 * 4 * 4)); // the words' bytes in memory order
    // A name that leads out of the save area is refused instead of being opened where it points.
    const std::filesystem::path outside = Test_TempPath("qv_bitmap_outside_", ".png");
    EXPECT_FALSE(write_png_file(b, outside.c_str()));
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(write_png_file(b, "../escaped.png"));
    // Looks in the folder above the save area, where the name would lead if it were followed as it
    // stands.
    EXPECT_FALSE(std::filesystem::exists(folders.save.parent_path() / "escaped.png"));
    EXPECT_FALSE(write_png_file(CBitmap32(), "empty.png"));
}

// ---- JPEG ----

void ExpectNear(const Bytes& got, const Bytes& want, int tolerance, const char* what) {
    // An ASSERT leaves this helper but not the test that called it. It is needed because the loop
    // indexes both vectors by the length of the first.
    ASSERT_EQ(got.size(), want.size()) << what;
    // Keeps the largest difference and reports it once, instead of one failure for each differing
    // byte.
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, tolerance) << what;
}

Bytes DecodeJPEG(const Bytes& file, int* w, int* h) {
    // Same convention as DecodePNG: empty for a failed decode, with the sizes as the decoder set
    // them.
    uint8_t* p = JPEG_Decode(file.data(), file.size(), w, h);
    return p ? Take(p, *w, *h) : Bytes();
}

// Four flat 8 x 8 quadrants, so every block is one colour.
Bytes Quadrants(int components) {
    const uint8_t colours[4][3] = {{250, 10, 10}, {10, 240, 10}, {20, 20, 230}, {200, 200, 200}};
    Bytes out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The quadrant number is row half times two plus column half: x = 10, y = 3 gives 0 *
            // 2 + 1 = 1, the green one. With one component the first channel serves as the grey,
            // so the quadrants are 250, 10, 20 and 200.
            const uint8_t* c = colours[(y / 8) * 2 + x / 8];
            if (components == 1)
                out.push_back(c[0]);
            else
                out.insert(out.end(), c, c + 3);
        }
    return out;
}

Bytes ToRGBA(const Bytes& in, int components) {
    Bytes out;
    for (size_t i = 0; i < in.size(); i += size_t(components)) {
        // A grey sample is repeated for red, green and blue, so 250 becomes 250, 250, 250, 255;
        // three components are copied in order.
        for (int k = 0; k < 3; ++k) out.push_back(in[i + size_t(components == 1 ? 0 : k)]);
        out.push_back(255);
    }
    return out;
}

TEST(JpegDecode, GreyRGBAndProgressiveImages) {
    // With errors captured, a report made during a decode does not throw but lands in the list,
    // which must still be empty at the end.
    CaptureRuntimeErrors errors;
    struct Case {
        const char* what;
        int components;
        bool progressive;
    };
    for (const Case& c : {Case{"grey", 1, false}, Case{"rgb", 3, false}, Case{"progressive rgb", 3, true}}) {
        const Bytes source = Quadrants(c.components);
        int w = 0, h = 0;
        const Bytes got = DecodeJPEG(fixtures::MakeJPEG(16, 16, c.components, source, 100, c.progressive), &w, &h);
        EXPECT_EQ(w, 16) << c.what;
        EXPECT_EQ(h, 16) << c.what;
        // JPEG loses a little even at quality 100, so the pixels are compared within 3 and not
        // exactly.
        ExpectNear(got, ToRGBA(source, c.components), 3, c.what);
        if (c.components == 1)
            for (size_t i = 0; i < got.size(); i += 4) {
                // The tolerance above would let the three channels of a grey image drift apart;
                // here they must be equal.
                ASSERT_EQ(got[i], got[i + 1]);
                ASSERT_EQ(got[i], got[i + 2]);
                ASSERT_EQ(got[i + 3], 255);
            }
    }
    EXPECT_TRUE(errors.messages.empty());
}

TEST(JpegDecode, TruncatedDataFailsQuietly) {
    CaptureRuntimeErrors errors;
    for (bool progressive : {false, true}) {
        const Bytes file = fixtures::MakeJPEG(16, 16, 3, fixtures::Ramp(768), 80, progressive);
        int w = 0, h = 0;
        // The source cannot serve as the reference, as the compression is lossy, so each prefix is
        // compared with the decode of the whole file.
        const Bytes whole = DecodeJPEG(file, &w, &h);
        ASSERT_FALSE(whole.empty());
        for (size_t n = 0; n < file.size(); ++n) {
            const Bytes got = DecodeJPEG(Bytes(file.begin(), file.begin() + long(n)), &w, &h);
            if (got.empty()) {
                EXPECT_EQ(w, -1) << n;
            } else {
                // The end-of-image marker is two bytes, so just the two longest prefixes may
                // decode, and they must give the full image.
                EXPECT_GE(n, file.size() - 2) << n; // only the end-of-image marker may be missing
                EXPECT_EQ(got, whole) << n;
            }
        }
    }
    // The message after the check is evaluated when the check fails, which is when the list has a
    // first entry.
    EXPECT_TRUE(errors.messages.empty()) << errors.messages.front();
}

// A fatal library error ends the decode through the library's error path; the runtime error report follows from
// our own frame, whether it throws or returns.
TEST(JpegDecode, FatalErrorsAreReportedAfterTheDecodeEnds) {
    // A PNG file begins with the bytes 0x89 0x50, the two named in the expected message.
    const Bytes png = fixtures::MakePNG({1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}});
    try {
        int w = 0, h = 0;
        JPEG_Decode(png.data(), png.size(), &w, &h);
        // Reached when the call returns without throwing. No capture is active yet, so the report
        // is expected as an exception here.
        ADD_FAILURE() << "no runtime error";
    } catch (const QBQVLException& e) {
        EXPECT_STREQ(e.Text(), "Not a JPEG file: starts with 0x89 0x50");
    }
    // Errors only logged: the report returns, the decode gives none, nothing returns into the library.
    Bytes badPrecision = fixtures::MakeJPEG(8, 8, 1, Bytes(64, 9));
    // Looks for the baseline frame header, marker FF C0. Two marker bytes and two length bytes
    // precede the sample precision, which is why it sits at i + 4. The loop bound keeps that write
    // inside the file, and the search starts after the two-byte start-of-image marker.
    for (size_t i = 2; i + 4 < badPrecision.size(); ++i)
        if (badPrecision[i] == 0xFF && badPrecision[i + 1] == 0xC0) {
            badPrecision[i + 4] = 13;
            break;
        }
    // Made after the throwing part on purpose: from here on the same error is recorded and the
    // call returns.
    CaptureRuntimeErrors errors;
    int w = 0, h = 0;
    EXPECT_EQ(JPEG_Decode(png.data(), png.size(), &w, &h), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(JPEG_Decode(badPrecision.data(), badPrecision.size(), &w, &h), nullptr);
    // The exact count shows that each failed decode reports once. It must be an ASSERT because the
    // entries are indexed next.
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_EQ(errors.messages[0], "Not a JPEG file: starts with 0x89 0x50");
    EXPECT_EQ(errors.messages[1], "Unsupported JPEG data precision 13");
    // A decode after a failed one works.
    EXPECT_FALSE(DecodeJPEG(fixtures::MakeJPEG(8, 8, 1, Bytes(64, 9)), &w, &h).empty());
}

TEST(JpegDecode, ImagesBeyondTheDecodeLimitAreRefused) {
    CaptureRuntimeErrors errors;
    const int64_t saved = Image_GetPixelLimit();
    // The limit counts pixels and is inclusive: 16 x 8 = 128 is refused, 10 x 10 = 100 is
    // accepted.
    Image_SetPixelLimit(100);
    int w = 0, h = 0;
    EXPECT_TRUE(DecodeJPEG(fixtures::MakeJPEG(16, 8, 1, Bytes(128, 1)), &w, &h).empty());
    EXPECT_FALSE(DecodeJPEG(fixtures::MakeJPEG(10, 10, 1, Bytes(100, 1)), &w, &h).empty());
    // Restored by hand, so keep ASSERTs out of the lines between: one that failed would leave the
    // limit of 100 in force for later tests.
    Image_SetPixelLimit(saved);
    // Going over the limit is an ordinary failed decode and makes no runtime error report.
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(JPEG_Decode(nullptr, 5, &w, &h), nullptr);
}

// ---- GIF ----

Bytes DecodeGIF(const Bytes& file, int* w, int* h) {
    uint8_t* p = GIF_Decode(file.data(), file.size(), w, h);
    return p ? Take(p, *w, *h) : Bytes();
}

// Eight entries, since a GIF colour map holds a power of two. Entry 5 has three different
// channels, so a swapped order shows.
const std::vector<GifColorType> kEight = {{0, 0, 0},     {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                          {255, 255, 0}, {1, 2, 3},   {9, 8, 7},   {255, 255, 255}};

TEST(GifDecode, TheTransparentIndexGivesAlphaZeroExactlyWhereTheRasterHoldsIt) {
    fixtures::GifSpec spec;
    spec.screenWidth = 4;
    spec.screenHeight = 2;
    spec.global = kEight;
    // The values are left, top, width, height, interlaced, the image's own map, the colour indices
    // and the transparent index. Pixels with index 5 keep their colour 1, 2, 3 and lose just their
    // alpha.
    spec.images.push_back({0, 0, 4, 2, false, {}, {5, 1, 5, 2, 0, 5, 3, 5}, 5});
    int w = 0, h = 0;
    const Bytes got = DecodeGIF(fixtures::MakeGIF(spec), &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(got, (Bytes{1, 2, 3, 0,   255, 0, 0, 255, 1, 2, 3,   0,   0, 255, 0, 255, //
                          0, 0, 0, 255, 1,   2, 3, 0,   0, 0, 255, 255, 1, 2,   3, 0}));
    // Without a graphic control extension nothing is transparent.
    spec.images[0].transparent = -1;
    const Bytes opaque = DecodeGIF(fixtures::MakeGIF(spec), &w, &h);
    ASSERT_EQ(opaque.size(), 32u);
    for (size_t i = 3; i < opaque.size(); i += 4) EXPECT_EQ(opaque[i], 255);
}

TEST(GifDecode, AFirstImageSmallerThanItsScreenSitsAtItsPosition) {
    fixtures::GifSpec spec;
    spec.screenWidth = 4;
    spec.screenHeight = 3;
    spec.global = kEight;
    spec.images.push_back({1, 1, 2, 2, false, {}, {1, 2, 3, 4}});
    int w = 0, h = 0;
    const Bytes got = DecodeGIF(fixtures::MakeGIF(spec), &w, &h);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    Bytes want(48, 0); // outside the image: transparent black
    auto put = [&](int x, int y, std::initializer_list<uint8_t> rgba) {
        // Four pixels a row at four bytes each: (2, 1) lands at byte (1 * 4 + 2) * 4 = 24.
        std::copy(rgba.begin(), rgba.end(), want.begin() + (y * 4 + x) * 4);
    };
    put(1, 1, {255, 0, 0, 255});
    put(2, 1, {0, 255, 0, 255});
    put(1, 2, {0, 0, 255, 255});
    put(2, 2, {255, 255, 0, 255});
    EXPECT_EQ(got, want);
    // An image reaching past the screen is clipped to it.
    spec.screenWidth = 2;
    spec.screenHeight = 2;
    const Bytes clipped = DecodeGIF(fixtures::MakeGIF(spec), &w, &h);
    // The image still starts at (1, 1), so on a 2 x 2 screen its first pixel alone fits, the red
    // one in the last four bytes.
    EXPECT_EQ(clipped, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255}));
}

TEST(GifDecode, ColourMapsInterlacingAndLaterImages) {
    int w = 0, h = 0;
    // The first image's own colour map wins over the global one.
    fixtures::GifSpec local;
    local.screenWidth = 2;
    local.global = {{1, 1, 1}, {2, 2, 2}};
    // The indices are 1 then 0, so the map's second colour comes first. Colours of 1 or 2 in the
    // result would mean the global map was used.
    local.images.push_back({0, 0, 2, 1, false, {{50, 60, 70}, {80, 90, 100}}, {1, 0}});
    EXPECT_EQ(DecodeGIF(fixtures::MakeGIF(local), &w, &h), (Bytes{80, 90, 100, 255, 50, 60, 70, 255}));
    local.global.clear();
    EXPECT_EQ(DecodeGIF(fixtures::MakeGIF(local), &w, &h), (Bytes{80, 90, 100, 255, 50, 60, 70, 255}));
    // No colour map at all: the zero-filled block. (The encoder insists on a map: the global one is cut out.)
    local.images[0].local.clear();
    local.global = {{1, 1, 1}, {2, 2, 2}};
    Bytes noMap = fixtures::MakeGIF(local);
    // Byte 10 packs the map flag in its top bit and the size in its low three bits, where n stands
    // for 2 to the power n + 1 entries; 0 means 2.
    ASSERT_EQ(noMap[10] & 0x87, 0x80); // a global map of 2 entries follows the 13-byte header
    noMap[10] = 0;
    // Two entries of three bytes are 6 bytes, from 13 up to 19. The flag is cleared along with
    // them, or the decoder would read the following block as colours.
    noMap.erase(noMap.begin() + 13, noMap.begin() + 19);
    EXPECT_EQ(DecodeGIF(noMap, &w, &h), Bytes(8, 0));
    EXPECT_EQ(w, 2);

    // An interlaced first image comes out in row order; a second image and its extension change nothing.
    fixtures::GifSpec spec;
    spec.screenWidth = 1;
    spec.screenHeight = 8;
    spec.global = kEight;
    // An interlaced GIF eight rows tall stores them in the order 0, 4, 2, 6, 1, 3, 5, 7, so each
    // of the four passes is used.
    spec.images.push_back({0, 0, 1, 8, true, {}, {0, 1, 2, 3, 4, 5, 6, 7}});
    // Every pixel is index 7, so drawing this image would turn all rows white. Its transparent
    // index is 0, so applying its extension to the first image would clear the alpha of row 0.
    spec.images.push_back({0, 0, 1, 8, false, {}, Bytes(8, 7), 0});
    const Bytes got = DecodeGIF(fixtures::MakeGIF(spec), &w, &h);
    ASSERT_EQ(got.size(), 32u);
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(got[size_t(y) * 4], kEight[size_t(y)].Red) << y;
        EXPECT_EQ(got[size_t(y) * 4 + 2], kEight[size_t(y)].Blue) << y;
        EXPECT_EQ(got[size_t(y) * 4 + 3], 255) << y;
    }
}

TEST(GifDecode, TruncatedAndCorruptFilesFailCleanly) {
    for (const Bytes& file : fixtures::GifSeeds()) {
        int w = 0, h = 0;
        ASSERT_FALSE(DecodeGIF(file, &w, &h).empty());
        for (size_t n = 0; n < file.size(); ++n) {
            // Stricter than for PNG and JPEG: a file lacking just its last byte has to fail as
            // well.
            EXPECT_TRUE(DecodeGIF(Bytes(file.begin(), file.begin() + long(n)), &w, &h).empty()) << n;
            EXPECT_EQ(w, -1) << n;
        }
    }
    fixtures::GifSpec spec;
    spec.global = kEight;
    // The largest size a GIF header can hold, about 4.29 billion pixels, while the one image in it
    // is a single pixel. The refusal therefore has to come from the screen size.
    spec.screenWidth = 65535;
    spec.screenHeight = 65535;
    spec.images.push_back({0, 0, 1, 1, false, {}, {1}});
    int w = 0, h = 0;
    EXPECT_TRUE(DecodeGIF(fixtures::MakeGIF(spec), &w, &h).empty()); // beyond the decode limit
    spec.screenWidth = spec.screenHeight = 2;
    spec.images.clear();
    EXPECT_TRUE(DecodeGIF(fixtures::MakeGIF(spec), &w, &h).empty()); // no image
    Bytes damaged = fixtures::GifSeeds()[0];
    // Breaks the first letter of the signature and leaves the rest of the file intact.
    damaged[0] = 'J';
    EXPECT_TRUE(DecodeGIF(damaged, &w, &h).empty());
    EXPECT_EQ(GIF_Decode(nullptr, 4, &w, &h), nullptr);
}

// ---- the built-in ----

TEST(TextureGlobalScale, StoresTheScaleAndReportsOneThatIsNotAPowerOfTwo) {
    // The routine writes the global scale itself; the scope puts the earlier value back for later
    // tests, even after a failed ASSERT.
    ScaleScope scope(1);
    // Registration has to come before the lookup by name below.
    Images_RegisterBuiltins();
    TRoutine routine = nullptr;
    Function_Get(Function_FindBuiltin("texture_global_scale"), nullptr, &routine, nullptr);
    ASSERT_NE(routine, nullptr);
    RValue result = RValue_MakeReal(0);
    RValue arg = RValue_MakeReal(4);
    routine(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(g_TextureGlobalScale, 4);
    // An invalid scale is reported and still stored (with errors only logged it stays in force).
    for (double bad : {3.0, 0.0, -2.0}) {
        arg = RValue_MakeReal(bad);
        try {
            routine(result, nullptr, nullptr, 1, &arg);
            // Reached when the call returns without throwing, and names the scale that was let
            // through.
            ADD_FAILURE() << bad;
        } catch (const QBQVLException& e) {
            EXPECT_STREQ(e.Text(), "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, "
                                   "8....)");
        }
        // The call left by an exception, yet the value must already be in place: -2.0 has to read
        // back as -2.
        EXPECT_EQ(g_TextureGlobalScale, int32_t(bad));
    }
    // 3 halves like 2.
    g_TextureGlobalScale = 3;
    int w = 0, h = 0;
    DecodePNG(fixtures::MakePNG({4, 4, PNG_COLOR_TYPE_GRAY, 8, Bytes(16, 1)}), &w, &h, true);
    // One halving takes 4 to 2; the decoded pixels are dropped, as the size alone shows how often
    // it halved.
    EXPECT_EQ(w, 2);
}

} // namespace
