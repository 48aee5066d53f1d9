// GraphicsTestSupport.h: graphics started off screen (no window) for the tests, drawing helpers over the batcher, and
// the comparison of a frame with a reference image beside the tests (per-channel tolerance 2, a handful of pixels
// allowed beyond it). QV_UPDATE_REFERENCES=1 in the environment writes the references anew instead of comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/MemoryManager.h"
#include "gpu/Batcher.h"
#include "gpu/Device.h"
#include "gpu/Targets.h"
#include "gpu/Textures.h"
#include "graphics/GPUState.h"
#include "graphics/GraphicsCore.h"
#include "graphics/GraphicsWiring.h"
#include "graphics/ImageCodec.h"

namespace gfxtest {

constexpr int kWidth = 64, kHeight = 48;

// Graphics started once for a test suite, without a window: the swap chain is an off-screen buffer.
class OffscreenGraphics : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The wiring is installed once per test program: it chains hooks (the game-end resets among them), and a
        // second install would link the chain back into itself for a game run later in the same program.
        static const bool installed = (Graphics_Install(), true);
        (void)installed;
        std::string error;
        s_started = GR_D3D_Init(nullptr, kWidth, kHeight, 0, &error);
        s_error = error;
    }
    static void TearDownTestSuite() { GR_Shutdown(); }
    void SetUp() override {
        ASSERT_TRUE(s_started) << "graphics did not start off screen: " << s_error;
        GPUState.depth = 0;
        GPUState_Init();
        GPUState_Reset();
        GR_SetViewport(0, 0, kWidth, kHeight);
        GR_SetView2D(0, 0, kWidth, kHeight, 0);
        ASSERT_TRUE(GR_BeginFrame());
    }
    void TearDown() override {
        GR_EndFrame(false);
        while (GR_D3D_RenderTargetLevel() > 0) GR_D3D_PopRenderTarget();
    }
    static inline bool s_started = false;
    static inline std::string s_error;
};

// Room-space rectangle as two triangles in the 16-byte format.
inline void FillRect(float x0, float y0, float x1, float y1, uint32_t colour) {
    auto* v = static_cast<VertexColour*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, nullptr, VF_COLOUR, 6));
    const VertexColour q[6] = {{x0, y0, 0, colour}, {x1, y0, 0, colour}, {x0, y1, 0, colour},
                               {x1, y0, 0, colour}, {x1, y1, 0, colour}, {x0, y1, 0, colour}};
    std::memcpy(v, q, sizeof q);
}

// The whole back buffer read back (rows top-down, RGBA).
inline std::vector<uint8_t> ReadFrame(int width = kWidth, int height = kHeight) {
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    uint8_t* p = GR_D3D_ReadScreenPixels(0, 0, width, height);
    if (p) {
        std::memcpy(out.data(), p, out.size());
        MemoryManager_Free(p);
    }
    return out;
}

inline uint32_t PixelAt(const std::vector<uint8_t>& frame, int x, int y, int width = kWidth) {
    const uint8_t* p = frame.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One expected pixel of a frame: where, its colour (RGBA, red in the low byte) and why.
struct PixelCase {
    int x, y;
    uint32_t colour;
    const char* why;
};

inline void ExpectPixels(const std::vector<uint8_t>& frame, std::initializer_list<PixelCase> cases,
                         int width = kWidth) {
    for (const PixelCase& c : cases)
        EXPECT_EQ(PixelAt(frame, c.x, c.y, width), c.colour) << c.why << " at (" << c.x << ", " << c.y << ")";
}

// The vertices of the pending batch, which draws with texture `t` in the 24-byte format.
inline std::vector<VertexTextured> PendingTexturedVertices(D3DTexture* t) {
    const int count = GR_D3D_PendingVertexCount();
    const auto* end = static_cast<const VertexTextured*>(GR_D3D_AllocVerts(PR_TRIANGLELIST, t, VF_TEXTURED, 0));
    return std::vector<VertexTextured>(end - count, end);
}

inline std::string ReferencePath(const std::string& name) {
    return std::string(QV_SOURCE_DIR) + "/tests/graphics/reference/" + name + ".png";
}

// Compares the frame with the reference image of that name; regenerates it with QV_UPDATE_REFERENCES=1.
inline void ExpectMatchesReference(const std::string& name, const std::vector<uint8_t>& frame, int width, int height) {
    const std::string path = ReferencePath(name);
    const char* update = std::getenv("QV_UPDATE_REFERENCES");
    if (update && std::strcmp(update, "1") == 0) {
        std::vector<uint8_t> png;
        ASSERT_TRUE(PNG_EncodeRGBA(frame.data(), width, height, &png));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), long(png.size()));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no reference image " << path << " (QV_UPDATE_REFERENCES=1 makes it)";
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0;
    uint8_t* ref = PNG_DecodeRGBA(file.data(), file.size(), &w, &h, false);
    ASSERT_NE(ref, nullptr) << path;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    int off = 0, first = -1;
    for (size_t i = 0; i < frame.size(); i += 4) {
        bool bad = false;
        for (size_t c = 0; c < 4; ++c) bad |= std::abs(int(frame[i + c]) - int(ref[i + c])) > 2;
        if (bad && off++ == 0) first = int(i / 4);
    }
    PNG_Free(ref);
    if (off > 8) {
        std::vector<uint8_t> png;
        const std::string actual = std::string(QV_BINARY_DIR) + "/" + name + ".actual.png";
        if (PNG_EncodeRGBA(frame.data(), width, height, &png))
            std::ofstream(actual, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), long(png.size()));
        ADD_FAILURE() << name << ": " << off << " pixels differ from the reference by more than 2, the first at ("
                      << first % width << ", " << first / width << "); the frame drawn is in " << actual;
    }
}

} // namespace gfxtest
