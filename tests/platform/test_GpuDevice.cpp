// Tests of the graphics device on a surfaceless context: the conventions it promises (rows top-down, viewports and
// scissor from the top-left, clip depth 0 to 1, clockwise front faces as seen on screen) on render targets and on
// the swap chain alike, clears that ignore the scissor and the write masks, blending, depth and stencil, texture
// sampling and addressing, buffer mapping, read-back and shader failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/GpuDevice.h"
#include "platform/PlatformWindow.h"

namespace {

constexpr int kW = 16, kH = 16;

const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec3 in_pos;
layout(location = 1) in vec4 in_colour;
layout(location = 2) in vec2 in_uv;
out vec4 v_colour;
out vec2 v_uv;
void main() { gl_Position = vec4(in_pos, 1.0); v_colour = in_colour; v_uv = in_uv; }
)";
const char* kColourSource = R"(#version 330 core
in vec4 v_colour;
in vec2 v_uv;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = v_colour; }
)";
const char* kTextureSource = R"(#version 330 core
in vec4 v_colour;
in vec2 v_uv;
uniform sampler2D tex;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = texture(tex, v_uv) * v_colour; }
)";

struct Vertex {
    float x, y, z;
    uint8_t r, g, b, a;
    float u, v;
};

using Pixel = std::array<uint8_t, 4>;

class GpuDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        s_ok = GpuDevice_Create(nullptr, &error);
        s_error = error;
    }
    static void TearDownTestSuite() { GpuDevice_Destroy(); }

    void SetUp() override {
        ASSERT_TRUE(s_ok) << "no surfaceless OpenGL device: " << s_error;
        std::string log;
        vs = GpuShader_Create(GpuStage::Vertex, kVertexSource, nullptr, 0, nullptr, 0, &log);
        ASSERT_NE(vs, nullptr) << log;
        colourPs = GpuShader_Create(GpuStage::Pixel, kColourSource, nullptr, 0, nullptr, 0, &log);
        ASSERT_NE(colourPs, nullptr) << log;
        const GpuShaderBinding sampler{"tex", 0};
        texturePs = GpuShader_Create(GpuStage::Pixel, kTextureSource, nullptr, 0, &sampler, 1, &log);
        ASSERT_NE(texturePs, nullptr) << log;
        const GpuInputElement elements[] = {
            {0, GpuAttrib::Float3, 0}, {1, GpuAttrib::UByte4Norm, 12}, {2, GpuAttrib::Float2, 16}};
        layout = GpuInputLayout_Create(elements, 3);
        buffer = GpuBuffer_Create(GpuBufferKind::Vertex, 64 * sizeof(Vertex), true, nullptr);
        ASSERT_NE(buffer, nullptr);
        GpuTextureDesc desc;
        desc.width = kW;
        desc.height = kH;
        desc.renderTarget = true;
        desc.depthStencil = true;
        target = GpuTexture_Create(desc, nullptr);
        ASSERT_NE(target, nullptr);
        GpuSwapChain_Resize(kW, kH);
        noCull = GpuRasterizerState_Create(GpuRasterizerDesc{GpuFill::Solid, GpuCull::None, false, false, true});
        GpuContext_SetRasterizerState(noCull);
        noDepth = GpuDepthStencilState_Create(GpuDepthStencilDesc{false, false});
        GpuContext_SetDepthStencilState(noDepth, 0);
        GpuContext_SetBlendState(nullptr, nullptr);
        GpuContext_SetShaders(vs, colourPs);
        GpuContext_SetInputLayout(layout);
        UseTarget(target);
        GpuDevice_TakeError(nullptr);
    }

    void TearDown() override {
        std::string text;
        EXPECT_EQ(GpuDevice_TakeError(&text), 0u) << text;
        GpuContext_SetRenderTargets(nullptr, nullptr);
        GpuRasterizerState_Release(noCull);
        GpuDepthStencilState_Release(noDepth);
        GpuTexture_Release(target);
        GpuBuffer_Release(buffer);
        GpuInputLayout_Release(layout);
        GpuShader_Release(vs);
        GpuShader_Release(colourPs);
        GpuShader_Release(texturePs);
    }

    // Binds the texture (none: the swap chain) as the only target with a whole-target viewport.
    void UseTarget(GpuTexture* t) {
        GpuTexture* colour[GPU_MAX_TARGETS] = {t, nullptr, nullptr, nullptr};
        GpuContext_SetRenderTargets(colour, t);
        GpuContext_SetViewport(0, 0, kW, kH, 0.0f, 1.0f);
    }

    void Clear(GpuTexture* t, Pixel p) {
        const float c[4] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        GpuContext_ClearColour(t, c);
    }

    void Draw(GpuTopology topology, const std::vector<Vertex>& v) {
        void* p = GpuBuffer_Map(buffer, 0, v.size() * sizeof(Vertex), true);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, v.data(), v.size() * sizeof(Vertex));
        GpuBuffer_Unmap(buffer);
        GpuContext_SetVertexBuffer(buffer, sizeof(Vertex), 0);
        GpuContext_Draw(topology, int(v.size()), 0);
    }

    // Two triangles covering clip-space x0..x1, y0..y1 (y up) at depth z.
    static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z, Pixel c) {
        auto at = [&](float x, float y, float u, float v) { return Vertex{x, y, z, c[0], c[1], c[2], c[3], u, v}; };
        return {at(x0, y1, 0, 0), at(x1, y1, 1, 0), at(x0, y0, 0, 1),
                at(x1, y1, 1, 0), at(x1, y0, 1, 1), at(x0, y0, 0, 1)};
    }

    std::vector<Pixel> Read(GpuTexture* t) {
        std::vector<Pixel> px(kW * kH);
        const bool ok = t ? GpuTexture_Read(t, 0, 0, kW, kH, px.data()) : GpuSwapChain_Read(0, 0, kW, kH, px.data());
        EXPECT_TRUE(ok);
        return px;
    }

    static inline bool s_ok = false;
    static inline std::string s_error;
    GpuShader* vs = nullptr;
    GpuShader* colourPs = nullptr;
    GpuShader* texturePs = nullptr;
    GpuInputLayout* layout = nullptr;
    GpuBuffer* buffer = nullptr;
    GpuTexture* target = nullptr;
    GpuRasterizerState* noCull = nullptr;
    GpuDepthStencilState* noDepth = nullptr;
};

const Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

TEST_F(GpuDeviceTest, DeviceIsSurfacelessWithUsableLimits) {
    const GpuDeviceInfo& info = GpuDevice_Info();
    EXPECT_TRUE(info.surfaceless);
    EXPECT_GE(info.maxTextureSize, 2048);
    EXPECT_FALSE(info.renderer.empty());
    int w = 0, h = 0;
    GpuSwapChain_GetSize(&w, &h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
}

TEST_F(GpuDeviceTest, ClearWritesExactBytes) {
    Clear(target, {10, 128, 250, 77});
    for (const Pixel& p : Read(target)) ASSERT_EQ(p, (Pixel{10, 128, 250, 77}));
}

TEST_F(GpuDeviceTest, ClearIgnoresScissorAndWriteMasks) {
    GpuRasterizerState* scissored =
        GpuRasterizerState_Create(GpuRasterizerDesc{GpuFill::Solid, GpuCull::None, false, true, true});
    GpuBlendDesc masked;
    masked.writeMask = 0;
    GpuBlendState* blend = GpuBlendState_Create(masked);
    GpuContext_SetRasterizerState(scissored);
    GpuContext_SetScissor(2, 2, 4, 4);
    GpuContext_SetBlendState(blend, nullptr);
    for (GpuTexture* t : {target, static_cast<GpuTexture*>(nullptr)}) {
        UseTarget(t);
        Clear(t, kGreen);
        for (const Pixel& p : Read(t)) ASSERT_EQ(p, kGreen) << (t ? "render target" : "swap chain");
    }
    // The masks still hold for drawing after the clear.
    UseTarget(target);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kRed));
    for (const Pixel& p : Read(target)) ASSERT_EQ(p, kGreen);
    GpuContext_SetRasterizerState(noCull);
    GpuContext_SetBlendState(nullptr, nullptr);
    GpuRasterizerState_Release(scissored);
    GpuBlendState_Release(blend);
}

// Clip-space y = +1 is the top row, and viewports and scissor rectangles are measured from the top-left corner, on a
// render target and on the swap chain.
TEST_F(GpuDeviceTest, TopLeftOriginOnTargetsAndSwapChain) {
    for (GpuTexture* t : {target, static_cast<GpuTexture*>(nullptr)}) {
        const char* what = t ? "render target" : "swap chain";
        UseTarget(t);
        Clear(t, kBlack);
        Draw(GpuTopology::TriangleList, Quad(-1, 0, 0, 1, 0.5f, kRed)); // upper-left quarter
        std::vector<Pixel> px = Read(t);
        EXPECT_EQ(px[0], kRed) << what;
        EXPECT_EQ(px[(kH / 2 - 1) * kW + kW / 2 - 1], kRed) << what;
        EXPECT_EQ(px[(kH / 2) * kW], kBlack) << what;
        EXPECT_EQ(px[kW - 1], kBlack) << what;

        // A viewport of the lower-right quarter, then a scissor of the bottom row inside it.
        Clear(t, kBlack);
        GpuContext_SetViewport(kW / 2, kH / 2, kW / 2, kH / 2, 0.0f, 1.0f);
        Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kBlue));
        px = Read(t);
        EXPECT_EQ(px[(kH - 1) * kW + kW - 1], kBlue) << what;
        EXPECT_EQ(px[(kH / 2) * kW + kW / 2], kBlue) << what;
        EXPECT_EQ(px[(kH / 2 - 1) * kW + kW / 2], kBlack) << what;

        GpuRasterizerState* scissored =
            GpuRasterizerState_Create(GpuRasterizerDesc{GpuFill::Solid, GpuCull::None, false, true, true});
        GpuContext_SetRasterizerState(scissored);
        GpuContext_SetScissor(0, kH - 1, kW, kH);
        Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kGreen));
        px = Read(t);
        EXPECT_EQ(px[(kH - 1) * kW + kW - 1], kGreen) << what;
        EXPECT_EQ(px[(kH - 2) * kW + kW - 1], kBlue) << what;
        GpuContext_SetRasterizerState(noCull);
        GpuRasterizerState_Release(scissored);
        GpuContext_SetViewport(0, 0, kW, kH, 0.0f, 1.0f);
    }
}

// Front faces are the clockwise ones as seen on screen (y down); culling back faces keeps them on every target.
TEST_F(GpuDeviceTest, ClockwiseOnScreenIsTheFrontFace) {
    GpuRasterizerState* cullBack =
        GpuRasterizerState_Create(GpuRasterizerDesc{GpuFill::Solid, GpuCull::Back, false, false, true});
    GpuRasterizerState* cullFront =
        GpuRasterizerState_Create(GpuRasterizerDesc{GpuFill::Solid, GpuCull::Front, false, false, true});
    // Top-left, top-right, bottom-left: clockwise on screen.
    const std::vector<Vertex> clockwise = {
        {-1, 1, 0.5f, 255, 0, 0, 255, 0, 0}, {1, 1, 0.5f, 255, 0, 0, 255, 0, 0}, {-1, -1, 0.5f, 255, 0, 0, 255, 0, 0}};
    const std::vector<Vertex> counter = {clockwise[0], clockwise[2], clockwise[1]};
    for (GpuTexture* t : {target, static_cast<GpuTexture*>(nullptr)}) {
        const char* what = t ? "render target" : "swap chain";
        UseTarget(t);
        GpuContext_SetRasterizerState(cullBack);
        Clear(t, kBlack);
        Draw(GpuTopology::TriangleList, clockwise);
        EXPECT_EQ(Read(t)[0], kRed) << what << ": a clockwise triangle was culled as a back face";
        Clear(t, kBlack);
        Draw(GpuTopology::TriangleList, counter);
        EXPECT_EQ(Read(t)[0], kBlack) << what << ": a counter-clockwise triangle was drawn with back faces culled";
        GpuContext_SetRasterizerState(cullFront);
        Clear(t, kBlack);
        Draw(GpuTopology::TriangleList, clockwise);
        EXPECT_EQ(Read(t)[0], kBlack) << what;
    }
    GpuContext_SetRasterizerState(noCull);
    GpuRasterizerState_Release(cullBack);
    GpuRasterizerState_Release(cullFront);
}

// Depth runs 0 to 1 in clip space: z below 0 is clipped, the depth test compares, clears ignore the write switch.
TEST_F(GpuDeviceTest, DepthIsZeroToOne) {
    GpuDepthStencilDesc d;
    d.depthEnable = true;
    d.depthWrite = true;
    d.depthFunc = GpuComparison::Less;
    GpuDepthStencilState* less = GpuDepthStencilState_Create(d);
    d.depthWrite = false;
    GpuDepthStencilState* lessNoWrite = GpuDepthStencilState_Create(d);
    GpuContext_SetDepthStencilState(lessNoWrite, 0);
    Clear(target, kBlack);
    GpuContext_ClearDepthStencil(target, 1.0f, 0); // clears whatever the depth write switch says
    GpuContext_SetDepthStencilState(less, 0);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, -0.25f, kBlue)); // outside 0..1: clipped
    EXPECT_EQ(Read(target)[0], kBlack);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kRed));
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.75f, kGreen)); // behind: fails
    EXPECT_EQ(Read(target)[0], kRed);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.25f, kGreen));
    EXPECT_EQ(Read(target)[0], kGreen);
    GpuContext_SetDepthStencilState(noDepth, 0);
    GpuDepthStencilState_Release(less);
    GpuDepthStencilState_Release(lessNoWrite);
}

// The top half marks the stencil with a reference value, then a full-screen quad drawn where the stencil test passes
// turns only the top half green. A pass that writes no colour still marks the stencil (clip masks draw their mask so).
TEST_F(GpuDeviceTest, StencilMarkedThenTested) {
    struct Case {
        GpuComparison mark, test;
        uint32_t ref;
        bool colourWrites;
        const char* why;
    } cases[] = {
        {GpuComparison::Always, GpuComparison::Equal, 3, true, "replace 3, then equal"},
        {GpuComparison::Greater, GpuComparison::LessEqual, 1, false, "marked without colour writes"},
    };
    GpuBlendDesc none;
    none.enable = true;
    none.srcColour = none.srcAlpha = GpuBlend::SrcAlpha;
    none.destColour = none.destAlpha = GpuBlend::InvSrcAlpha;
    none.writeMask = 0;
    GpuBlendState* hidden = GpuBlendState_Create(none);
    for (const Case& c : cases) {
        GpuDepthStencilDesc write;
        write.depthEnable = false;
        write.stencilEnable = true;
        write.stencilFunc = c.mark;
        write.stencilPass = GpuStencilOp::Replace;
        GpuDepthStencilDesc test = write;
        test.stencilFunc = c.test;
        test.stencilPass = GpuStencilOp::Keep;
        GpuDepthStencilState* w = GpuDepthStencilState_Create(write);
        GpuDepthStencilState* e = GpuDepthStencilState_Create(test);
        Clear(target, kBlack);
        GpuContext_ClearDepthStencil(target, 1.0f, 0);
        GpuContext_SetDepthStencilState(w, c.ref);
        GpuContext_SetBlendState(c.colourWrites ? nullptr : hidden, nullptr);
        Draw(GpuTopology::TriangleList, Quad(-1, 0, 1, 1, 0.5f, kRed)); // top half: stencil marked
        GpuContext_SetBlendState(nullptr, nullptr);
        GpuContext_SetDepthStencilState(e, c.ref);
        Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kGreen));
        const std::vector<Pixel> px = Read(target);
        EXPECT_EQ(px[0], kGreen) << c.why;
        EXPECT_EQ(px[(kH - 1) * kW], kBlack) << c.why;
        GpuContext_SetDepthStencilState(noDepth, 0);
        GpuDepthStencilState_Release(w);
        GpuDepthStencilState_Release(e);
    }
    GpuBlendState_Release(hidden);
}

TEST_F(GpuDeviceTest, AlphaBlendingAndColourMask) {
    GpuBlendDesc b;
    b.enable = true;
    b.srcColour = b.srcAlpha = GpuBlend::SrcAlpha;
    b.destColour = b.destAlpha = GpuBlend::InvSrcAlpha;
    b.writeMask = 1 | 2 | 4; // alpha untouched
    GpuBlendState* blend = GpuBlendState_Create(b);
    Clear(target, {0, 0, 200, 255});
    GpuContext_SetBlendState(blend, nullptr);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, {255, 0, 0, 51})); // 20 % red
    const Pixel p = Read(target)[0];
    EXPECT_NEAR(p[0], 51, 1);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[2], 160, 1);
    EXPECT_EQ(p[3], 255);
    GpuContext_SetBlendState(nullptr, nullptr);
    GpuBlendState_Release(blend);
}

// Texture row 0 is its top edge (v = 0); wrapping repeats it, clamping stretches the edge.
TEST_F(GpuDeviceTest, TextureRowsAndAddressing) {
    std::vector<Pixel> texels = {kRed, kRed, kBlue, kBlue}; // 2 x 2: top row red, bottom row blue
    GpuTextureDesc desc;
    desc.width = 2;
    desc.height = 2;
    GpuTexture* tex = GpuTexture_Create(desc, texels.data());
    ASSERT_NE(tex, nullptr);
    GpuSamplerDesc s;
    s.minFilter = s.magFilter = s.mipFilter = GpuFilter::Point;
    s.addressU = s.addressV = GpuAddress::Wrap;
    GpuSampler* wrap = GpuSampler_Create(s);
    s.addressU = s.addressV = GpuAddress::Clamp;
    GpuSampler* clamp = GpuSampler_Create(s);
    GpuContext_SetShaders(vs, texturePs);
    GpuContext_SetTexture(0, tex);

    // v runs 0..2 from top to bottom: with wrapping the picture repeats (red, blue, red, blue by quarters).
    std::vector<Vertex> q = Quad(-1, -1, 1, 1, 0.5f, {255, 255, 255, 255});
    for (Vertex& v : q) v.v *= 2;
    GpuContext_SetSamplers(0, 1, &wrap);
    Draw(GpuTopology::TriangleList, q);
    std::vector<Pixel> px = Read(target);
    EXPECT_EQ(px[0], kRed);
    EXPECT_EQ(px[(kH / 4) * kW], kBlue);
    EXPECT_EQ(px[(kH / 2) * kW], kRed);
    EXPECT_EQ(px[(kH - 1) * kW], kBlue);
    GpuContext_SetSamplers(0, 1, &clamp);
    Draw(GpuTopology::TriangleList, q);
    px = Read(target);
    EXPECT_EQ(px[0], kRed);
    EXPECT_EQ(px[(kH / 2) * kW], kBlue);
    EXPECT_EQ(px[(kH - 1) * kW], kBlue);

    // Updating a texel shows in the next draw; reading a region returns exactly it.
    const Pixel green = kGreen;
    GpuTexture_Update(tex, 0, 0, 0, 1, 1, &green, 4);
    Pixel back[2] = {};
    ASSERT_TRUE(GpuTexture_Read(tex, 0, 0, 2, 1, back));
    EXPECT_EQ(back[0], kGreen);
    EXPECT_EQ(back[1], kRed);
    EXPECT_FALSE(GpuTexture_Read(tex, 1, 1, 2, 1, back)); // outside

    GpuContext_SetTexture(0, nullptr);
    GpuContext_SetSamplers(0, 1, nullptr);
    GpuContext_SetShaders(vs, colourPs);
    GpuSampler_Release(wrap);
    GpuSampler_Release(clamp);
    GpuTexture_Release(tex);
}

// Appending without discarding leaves what earlier draws read in place; both draws show.
TEST_F(GpuDeviceTest, BufferAppendWithoutDiscard) {
    const std::vector<Vertex> left = Quad(-1, -1, 0, 1, 0.5f, kRed);
    const std::vector<Vertex> right = Quad(0, -1, 1, 1, 0.5f, kGreen);
    const size_t bytes = left.size() * sizeof(Vertex);
    Clear(target, kBlack);
    void* p = GpuBuffer_Map(buffer, 0, bytes, true);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, left.data(), bytes);
    GpuBuffer_Unmap(buffer);
    GpuContext_SetVertexBuffer(buffer, sizeof(Vertex), 0);
    GpuContext_Draw(GpuTopology::TriangleList, int(left.size()), 0);
    p = GpuBuffer_Map(buffer, bytes, bytes, false);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, right.data(), bytes);
    GpuBuffer_Unmap(buffer);
    GpuContext_SetVertexBuffer(buffer, sizeof(Vertex), bytes);
    GpuContext_Draw(GpuTopology::TriangleList, int(right.size()), 0);
    const std::vector<Pixel> px = Read(target);
    EXPECT_EQ(px[0], kRed);
    EXPECT_EQ(px[kW - 1], kGreen);
    EXPECT_EQ(GpuBuffer_Map(buffer, 0, GpuBuffer_Size(buffer) + 1, true), nullptr); // beyond the end
}

// A shared handle is a stage of its own for linking, on the same compiled stage: it draws like the original, and the
// compiled stage stays while any handle does, whichever is released first.
TEST_F(GpuDeviceTest, SharedShaderHandlesOutliveEachOther) {
    GpuShader* vs2 = GpuShader_Share(vs);
    GpuShader* ps2 = GpuShader_Share(colourPs);
    ASSERT_NE(vs2, nullptr);
    ASSERT_NE(ps2, nullptr);
    GpuContext_SetShaders(vs2, ps2);
    Clear(target, kBlack);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kRed));
    EXPECT_EQ(Read(target)[0], kRed);

    // The originals go first: the shared handles still draw.
    GpuShader_Release(vs);
    GpuShader_Release(colourPs);
    vs = GpuShader_Share(vs2);
    GpuContext_SetShaders(vs2, ps2);
    Clear(target, kBlack);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kGreen));
    EXPECT_EQ(Read(target)[0], kGreen);

    // And the other way round: the handle made last keeps the stage after the one it was made from goes.
    colourPs = GpuShader_Share(ps2);
    GpuShader_Release(vs2);
    GpuShader_Release(ps2);
    GpuContext_SetShaders(vs, colourPs);
    Clear(target, kBlack);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kBlue));
    EXPECT_EQ(Read(target)[0], kBlue);
}

TEST_F(GpuDeviceTest, ShaderThatDoesNotCompileGivesItsLog) {
    std::string log;
    GpuShader* bad = GpuShader_Create(GpuStage::Pixel, "#version 330 core\nvoid main() { nonsense; }\n", nullptr, 0,
                                      nullptr, 0, &log);
    EXPECT_EQ(bad, nullptr);
    EXPECT_FALSE(log.empty());
}

TEST_F(GpuDeviceTest, ReleasingABoundTargetFallsBackToTheSwapChain) {
    GpuTextureDesc desc;
    desc.width = kW;
    desc.height = kH;
    desc.renderTarget = true;
    GpuTexture* other = GpuTexture_Create(desc, nullptr);
    ASSERT_NE(other, nullptr);
    UseTarget(other);
    GpuTexture_Release(other);
    Clear(nullptr, kBlack);
    Draw(GpuTopology::TriangleList, Quad(-1, -1, 1, 1, 0.5f, kRed));
    EXPECT_EQ(Read(nullptr)[0], kRed);
}

} // namespace

namespace {

// The device on a window of SDL's off-screen driver: the window's buffer is the swap chain, cleared and read back
// before it is presented.
TEST(GpuWindowDevice, OffscreenWindowClearsReadsAndPresents) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string error;
    ASSERT_TRUE(PlatformVideo_Start(&error)) << error;
    PlatformWindow* window = PlatformWindow_Create("device test", 40, 30, &error);
    ASSERT_NE(window, nullptr) << error;
    ASSERT_TRUE(GpuDevice_Create(window, &error)) << error;
    EXPECT_FALSE(GpuDevice_Info().surfaceless);
    int w = 0, h = 0;
    GpuSwapChain_GetSize(&w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    GpuContext_ClearColour(nullptr, colour);
    std::vector<Pixel> px(size_t(w) * size_t(h));
    ASSERT_TRUE(GpuSwapChain_Read(0, 0, w, h, px.data()));
    EXPECT_EQ(px.front(), kGreen);
    EXPECT_EQ(px.back(), kGreen);
    EXPECT_TRUE(GpuSwapChain_Present(0));
    EXPECT_TRUE(GpuSwapChain_Present(1));
    EXPECT_EQ(GpuDevice_TakeError(nullptr), 0u);
    GpuDevice_Destroy();
    EXPECT_FALSE(GpuDevice_Exists());
    EXPECT_FALSE(GpuSwapChain_Present(0));
    PlatformWindow_Destroy(window);
    PlatformVideo_Stop();
}

} // namespace
