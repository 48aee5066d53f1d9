// GIF capture: the colour cube, the quantiser, and gif_open / gif_add_surface / gif_save_buffer / gif_save on
// surfaces drawn off screen, the encoded bytes read back with giflib's decoder.
#include <gif_lib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "BuiltinTest.h"
#include "GameFolders.h"
#include "builtins/GifCapture.h"
#include "foundation/Buffer.h"
#include "foundation/FileLayer.h"
#include "graphics/GraphicsTestSupport.h"
#include "gpu/Targets.h"
#include "graphics/Surface.h"

namespace {

using namespace gfxtest;

// Tests GIF capture from the inside out: first the arithmetic of the fixed colour cube, then
// NeuQuant on pixel lists, then the script built-ins. In the last group a surface with known
// colours is added to a capture opened by gif_open, and gif_save_buffer or gif_save turns the
// capture into bytes and frees its id. Those bytes are checked directly or decoded again, and
// single raster indices are compared with cube indices worked out beforehand. Errors reach the
// tests either through CallError or through a handler that fills g_errors.
TEST(GifCube, IndicesAndColoursOfTheFixedCube) {
    // The index packs three bits of red, three of green and two of blue. For 31, 32, 63 the parts
    // are 0, 1 and 0, giving 1 * 4 = 4; for 32, 0, 64 they are 1, 0 and 1, giving 32 + 1 = 33.
    struct Case {
        int r, g, b, index;
    } cases[] = {{255, 0, 0, 224}, {0, 0, 255, 3},  {255, 255, 255, 255},
                 {0, 0, 0, 0},     {31, 32, 63, 4}, {32, 0, 64, 33}};
    for (const Case& c : cases) EXPECT_EQ(Gif_CubeIndex(c.r, c.g, c.b), c.index) << c.r << "," << c.g << "," << c.b;
    uint8_t rgb[3];
    // A cube colour lies in the middle of its cell: red and green cells are 32 wide, blue cells
    // 64, so cell 0 gives 15, 15, 31. The top cells give 7 * 32 + 15 = 239 and 3 * 64 + 31 = 223.
    Gif_CubeColour(0, rgb);
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{15, 15, 31}));
    Gif_CubeColour(255, rgb);
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{239, 239, 223}));
    Gif_CubeColour(224 + 8 + 1, rgb); // r 7, g 2, b 1
    EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{239, 79, 95}));
    // Every cube colour maps back to its own index.
    for (int i = 0; i < 256; ++i) {
        Gif_CubeColour(i, rgb);
        ASSERT_EQ(Gif_CubeIndex(rgb[0], rgb[1], rgb[2]), i);
    }
}

// Shared because the error handler is a plain function with no state of its own; the test that
// installs it clears the list first.
std::vector<std::string> g_errors;
void CaptureError(const char* message) { g_errors.push_back(message); }

TEST(GifQuantiser, FindsTheColoursOfAFewColourImage) {
    // Red sits in the lowest byte and blue in the third, so 0x000000FF is pure red.
    const uint32_t colours[] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00808080u, 0x0020C0F0u};
    // Both ends of the permitted range 1 to 30 and a value between them.
    for (int factor : {1, 10, 30}) {
        std::vector<uint32_t> pixels(64 * 64);
        // The colour changes every 7 pixels and the pattern repeats every 35.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = colours[(i / 7) % 5];
        NeuQuant q(pixels.data(), int(pixels.size()), factor);
        ASSERT_TRUE(q.Ok());
        // Run does the learning; Search and MapColour below read its result, so it has to come
        // first.
        q.Run();
        for (uint32_t c : colours) {
            const int r = int(c & 0xFF), g = int((c >> 8) & 0xFF), b = int((c >> 16) & 0xFF);
            // Search takes blue first, whereas MapColour writes red first; mixing up the two
            // orders would swap red and blue.
            const int at = q.Search(b, g, r);
            ASSERT_GE(at, 0);
            ASSERT_LT(at, 256);
            uint8_t rgb[3];
            q.MapColour(at, rgb);
            // The bound is on the three channel differences added together, not on each one.
            EXPECT_LE(std::abs(rgb[0] - r) + std::abs(rgb[1] - g) + std::abs(rgb[2] - b), 12)
                << "factor " << factor << " colour " << std::hex << c;
        }
    }
}

TEST(GifQuantiser, SmallImagesAndBadFactorsAreRefused) {
    // The handler is swapped so that refusals are collected as text. No ASSERT stands between here
    // and the restore, so a failed check cannot leave it installed.
    const RuntimeErrorHandler previous = Runtime_SetErrorHandler(CaptureError);
    g_errors.clear();
    // One pixel below the smallest accepted count: 502 is refused and 503 passes.
    std::vector<uint32_t> pixels(502, 0x00FFFFFFu);
    EXPECT_FALSE(NeuQuant(pixels.data(), int(pixels.size()), 10).Ok());
    pixels.resize(503);
    // 503 pixels sampled every 10th: 50 samples, fewer than the 100 learning cycles, still learns.
    NeuQuant few(pixels.data(), int(pixels.size()), 10);
    EXPECT_TRUE(few.Ok());
    few.Run();
    uint8_t rgb[3];
    few.MapColour(few.Search(255, 255, 255), rgb);
    // 765 is 3 * 255, so white has to come back exactly.
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 765);
    EXPECT_FALSE(NeuQuant(pixels.data(), int(pixels.size()), 31).Ok());
    EXPECT_FALSE(NeuQuant(pixels.data(), int(pixels.size()), 0).Ok());
    Runtime_SetErrorHandler(previous);
    // Three messages for three refusals; the accepted 503-pixel quantiser must add none.
    EXPECT_EQ(g_errors, (std::vector<std::string>{"Gif too small", "Sample must be 1..30", "Sample must be 1..30"}));
}

struct GifDeleter {
    // The close error is dropped by passing null; unique_ptr does not call this for a null
    // pointer.
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using Decoded = std::unique_ptr<GifFileType, GifDeleter>;

// giflib's decoder over bytes in memory.
Decoded Decode(const std::vector<uint8_t>& bytes) {
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t at;
    };
    // Static because the decoder keeps the address in UserData and the returned file outlives this
    // function. It is shared, so each call overwrites the reader of the one before.
    static Reader reader;
    reader = Reader{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(
        &reader,
        [](GifFileType* g, GifByteType* out, int length) {
            auto* r = static_cast<Reader*>(g->UserData);
            // Limited to the bytes left, so a truncated GIF gives a short read, which the decoder
            // reports as a failure, instead of a read past the end.
            const size_t n = std::min(size_t(length), r->bytes->size() - r->at);
            std::memcpy(out, r->bytes->data() + r->at, n);
            r->at += n;
            return int(n);
        },
        &error);
    // DGifSlurp reads the whole stream here, so the byte vector may be a temporary that is gone
    // once the caller's statement ends.
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "the GIF does not decode: " << GifErrorString(gif ? gif->Error : error);
        // No Decoded owns the file yet on this path, so it is closed by hand; callers then see
        // null and stop at their ASSERT.
        if (gif) DGifCloseFile(gif, nullptr);
        return nullptr;
    }
    return Decoded(gif);
}

// Returns a copy of the used bytes only, which stays valid after the buffer is destroyed; an id
// without a buffer gives an empty list.
std::vector<uint8_t> BufferBytes(int id) {
    IBuffer* b = Buffer_Get(id);
    if (b == nullptr) return {};
    return std::vector<uint8_t>(b->Data(), b->Data() + b->UsedSize());
}

class GifBuiltins : public OffscreenGraphics {
protected:
    void SetUp() override {
        OffscreenGraphics::SetUp();
        // This fixture derives from the graphics one and not from BuiltinTest, so the built-ins
        // are registered here.
        BuiltinTest_Register();
    }
    void TearDown() override {
        while (g_Surfaces.depth > 0) Surface_ResetTarget();
        Surface_FreeAll();
        // Captures hold buffers, so they are released before the remaining buffers are destroyed;
        // the graphics base is shut down last.
        Gif_FreeAll();
        Buffer_DestroyAll();
        OffscreenGraphics::TearDown();
    }
    // A surface: red on the left half, blue on the right (its texture written directly, so no drawing state left
    // by other tests plays a part).
    static int RedBlueSurface(int width, int height) {
        const int s = Surface_Create(width, height, -1);
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Four bytes per pixel, row by row. Green is never written and stays 0 from the
                // vector's initial fill. For a width of 32, columns 0 to 15 are red and 16 to 31
                // blue.
                uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                p[0] = x < width / 2 ? 255 : 0;
                p[2] = x < width / 2 ? 0 : 255;
                p[3] = 255;
            }
        GR_D3D_UpdateTextureRegion(rgba.data(), Surface_GetTexture(s), 0, 0, width, height);
        return s;
    }
};

TEST_F(GifBuiltins, IdsAreTheFirstFreeEntryAndFreedIdsReturnMinusOne) {
    EXPECT_EQ(Call("gif_open", {8, 8}).Real(), 0);
    EXPECT_EQ(Call("gif_open", {8, 8}).Real(), 1);
    // Saving to a buffer ends the capture: the following calls on id 0 give -1, and the next
    // gif_open takes 0 again.
    const double buffer = Call("gif_save_buffer", {0}).Real();
    EXPECT_GE(buffer, 0);
    EXPECT_EQ(Call("gif_save_buffer", {0}).Real(), -1);
    EXPECT_EQ(Call("gif_save", {0, "never.gif"}).Real(), -1);
    EXPECT_EQ(Call("gif_add_surface", {0, 0, 5}).Real(), -1);
    EXPECT_EQ(Call("gif_open", {8, 8}).Real(), 0);
    EXPECT_EQ(Call("gif_open", {8, 8}).Real(), 2); // capacity 1, 2, then 4
    EXPECT_EQ(CallError("gif_open", {8}), "gif_open: must specify dimensions for gif");
    // No frames: the header, the logical screen with the cube as its map and the background index, the trailer.
    EXPECT_EQ(Call("gif_open", {4, 3, 0x0000FF}).Real(), 3);
    const std::vector<uint8_t> bytes = BufferBytes(int(Call("gif_save_buffer", {3}).Real()));
    // The signature takes 6 bytes, the logical screen 7, the map 256 * 3 = 768 and the trailer 1,
    // so 782 in all.
    ASSERT_EQ(bytes.size(), 6u + 7u + 768u + 1u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "GIF");
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 4);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 3);
    EXPECT_EQ(bytes[10] & 0x87, 0x87); // a global map of 256 entries
    EXPECT_EQ(bytes[11], 224);         // pure red
    // The map starts at byte 13, after signature and screen. Entry 224 holds the cell's middle
    // red, 239, not the 255 that was asked for.
    EXPECT_EQ(bytes[13 + 224 * 3], 239);
    EXPECT_EQ(bytes[13 + 3 * 3 + 2], 223);
    EXPECT_EQ(bytes.back(), 0x3B);
}

TEST_F(GifBuiltins, FramesFromSurfacesWithTheCubeAndTheQuantiser) {
    const int s = RedBlueSurface(32, 24);
    const double id = Call("gif_open", {40, 24, 0x00FF00}).Real(); // background green: cube index 28
    ASSERT_EQ(id, 0);
    // After the id and surface come the delay, the x and y offset and the quality; a quality of 0
    // selects the cube. The canvas is 40 wide and the surface 32, so eight columns are left for
    // the background.
    EXPECT_EQ(Call("gif_add_surface", {id, s, 7, 0, 0, 0}).Real(), 0);
    EXPECT_EQ(Call("gif_add_surface", {id, s, 9, -4, 2, 0}).Real(), 0);
    EXPECT_EQ(Call("gif_add_surface", {id, s, 11}).Real(), 0);          // no quality: the quantiser
    EXPECT_EQ(Call("gif_add_surface", {id, s, 13, 0, 0, 0}).Real(), 0); // the cube after a frame with its own map
    EXPECT_EQ(Call("gif_add_surface", {id, 99, 11}).Real(), -1);        // no such surface
    Decoded gif = Decode(BufferBytes(int(Call("gif_save_buffer", {id}).Real())));
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->ImageCount, 4);
    // Each frame has a different delay, so frames stored in the wrong order would show.
    const int delays[] = {7, 9, 11, 13};
    for (int f = 0; f < 4; ++f) {
        const SavedImage& frame = gif->SavedImages[f];
        // Two blocks form the looping extension, its name and its data; the third is the graphics
        // control block with the delay.
        ASSERT_EQ(frame.ExtensionBlockCount, 3) << f;
        EXPECT_EQ(frame.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        EXPECT_EQ(frame.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        EXPECT_EQ(frame.ExtensionBlocks[1].ByteCount, 3);
        EXPECT_EQ(frame.ExtensionBlocks[1].Bytes[0], 1);
        GraphicsControlBlock control{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), f, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, delays[f]);
        EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
        // Each frame covers the full canvas, whatever the size or offset of the surface.
        EXPECT_EQ(frame.ImageDesc.Width, 40);
        EXPECT_EQ(frame.ImageDesc.Height, 24);
    }
    const uint8_t* cube = gif->SavedImages[0].RasterBits;
    // Without a map of its own, the frame uses the global one, which is the cube.
    EXPECT_EQ(gif->SavedImages[0].ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(cube[5 * 40 + 3], 224); // red
    EXPECT_EQ(cube[5 * 40 + 20], 3);  // blue
    EXPECT_EQ(cube[5 * 40 + 35], 28); // beyond the surface: the background
    // Offset (-4, 2): the first four columns and the last two rows lie outside the surface.
    const uint8_t* shifted = gif->SavedImages[1].RasterBits;
    // A surface position is the canvas position plus the offset. Column 3 gives -1 and is outside,
    // column 4 gives 0 and is red; row 21 gives 23, the last one, and row 22 gives 24, past the
    // end.
    EXPECT_EQ(shifted[0 * 40 + 3], 28);
    EXPECT_EQ(shifted[0 * 40 + 4], 224);
    EXPECT_EQ(shifted[0 * 40 + 20], 3); // surface column 16
    EXPECT_EQ(shifted[22 * 40 + 10], 28);
    EXPECT_EQ(shifted[21 * 40 + 10], 224);
    // The quantised frame has a map of its own, in which red and blue come out as themselves.
    const SavedImage& quantised = gif->SavedImages[2];
    ASSERT_TRUE(quantised.ImageDesc.ColorMap);
    EXPECT_EQ(quantised.ImageDesc.ColorMap->ColorCount, 256);
    const GifColorType red = quantised.ImageDesc.ColorMap->Colors[quantised.RasterBits[5 * 40 + 3]];
    const GifColorType blue = quantised.ImageDesc.ColorMap->Colors[quantised.RasterBits[5 * 40 + 20]];
    EXPECT_GE(red.Red, 245);
    EXPECT_LE(red.Green + red.Blue, 10);
    EXPECT_GE(blue.Blue, 245);
    EXPECT_LE(blue.Red + blue.Green, 10);
    // Outside the surface even the quantised frame stores 28, the background's cube index.
    EXPECT_EQ(quantised.RasterBits[5 * 40 + 35], 28);
    // The map of the frame before must not carry over: this one is back on the global cube.
    EXPECT_EQ(gif->SavedImages[3].ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(gif->SavedImages[3].RasterBits[5 * 40 + 3], 224);
}

TEST_F(GifBuiltins, SavedFilesGoToTheSaveAreaWhole) {
    GameFolders folders("qv-gif-", "GifCapture");
    ASSERT_TRUE(folders.ready);
    const int s = RedBlueSurface(32, 32);
    const double id = Call("gif_open", {32, 32}).Real();
    EXPECT_EQ(Call("gif_add_surface", {id, s, 4, 0, 0, 1}).Real(), 0);
    // 16 x 16 is too few pixels to quantise; the colour cube takes any size.
    const double small = Call("gif_open", {16, 16}).Real();
    // 16 * 16 is 256 pixels, below the minimum of 503. The failed call leaves the capture usable,
    // as the next one adds a frame with the cube.
    EXPECT_EQ(CallError("gif_add_surface", {small, s, 4}), "Gif too small");
    EXPECT_EQ(Call("gif_add_surface", {small, s, 4, 0, 0, 0}).Real(), 0);
    const double buffersBefore = Buffer_CountLive();
    EXPECT_EQ(Call("gif_save", {id, "capture.gif"}).Real(), 0);
    EXPECT_EQ(Buffer_CountLive(), buffersBefore - 1); // the capture's buffer goes with it
    std::ifstream in(folders.save / "capture.gif", std::ios::binary);
    ASSERT_TRUE(in) << "capture.gif was not written";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 6u);
    // Extension blocks, which the frames carry, belong to the 89a form of the format.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    Decoded gif = Decode(bytes);
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->ImageCount, 1);
    // The frame was added with quality 1, so it went through the quantiser and has a map of its
    // own.
    EXPECT_TRUE(gif->SavedImages[0].ImageDesc.ColorMap);
    // A name leading out of the save area writes nothing and says so.
    EXPECT_EQ(Call("gif_save", {small, (folders.root / "outside.gif").string()}).Real(), -1);
    EXPECT_FALSE(std::filesystem::exists(folders.root / "outside.gif"));
}

} // namespace
