// Device textures and the texture table drawn off screen: blobs ("RAW " 32- and 16-bit, PNG) made into device
// textures on first use, CPU copies with repeated edges, CPU mip chains and mip use per stage, the oversize texture
// reported once, slots reused, the batcher's flush rules for textured quads, and every texture-page quad form
// against a reference image.
#include "GraphicsTestSupport.h"

#include "gpu/StateBlock.h"
#include "gpu/VertexFormat.h"
#include "graphics/DrawState.h"
#include "graphics/TextureTable.h"
#include "platform/GpuDevice.h"

#include <cmath>

using namespace gfxtest;

namespace {

class Textures : public OffscreenGraphics {
protected:
    void TearDown() override {
        for (int id : ids_) Texture_Free(id);
        g_CornerIdsEnabled = false;
        Draw_SetAlpha(1.0);
        OffscreenGraphics::TearDown();
    }
    int Keep(int id) {
        ids_.push_back(id);
        return id;
    }
    std::vector<int> ids_;
};

void PutLE(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> RawBlob(uint32_t w, uint32_t h, bool sixteen, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> b = {'R', 'A', 'W', ' '};
    PutLE(b, w);
    PutLE(b, h);
    PutLE(b, sixteen ? 1 : 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// A 2 x 2 page: red, green / blue, white (opaque).
std::vector<uint8_t> QuadColours() { return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}; }

// The last n vertices the batcher holds (a request of 0 vertices on the pending batch's own key points past them).
const VertexTextured* LastVertices(D3DTexture* t, int type, int n) {
    auto* end = static_cast<VertexTextured*>(GR_D3D_AllocVerts(type, t, VF_TEXTURED, 0));
    return end - n;
}

TEST_F(Textures, SlotsAreReusedAndTheTableNeverShrinks) {
    const uint32_t px = 0xFFFFFFFFu;
    const int a = Texture_CreateFromData(1, 1, &px, 4);
    const int b = Keep(Texture_CreateFromData(1, 1, &px, 4));
    const int count = Texture_Count();
    Texture_Free(a);
    EXPECT_FALSE(Texture_Exists(a));
    EXPECT_EQ(Texture_GetUVWidth(a), 1.0f); // an invalid id reads as 1
    const int again = Keep(Texture_CreateFromData(1, 1, &px, 4));
    EXPECT_EQ(again, a);
    EXPECT_NE(again, b);
    EXPECT_EQ(Texture_Count(), count);
    EXPECT_FALSE(Texture_Exists(-1));
    EXPECT_FALSE(Texture_Exists(count));
    EXPECT_EQ(Texture_GetBackend(count + 5), nullptr);
}

TEST_F(Textures, PixelTexturesRoundUpAndRepeatTheirEdges) {
    std::vector<uint32_t> px(100 * 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x) px[size_t(y * 100 + x)] = 0xFF000000u | uint32_t(x) | uint32_t(y) << 8;
    const int id = Keep(Texture_CreateFromData(100, 60, px.data(), px.size() * 4));
    D3DTexture* t = Texture_GetBackend(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 128);
    EXPECT_EQ(t->height, 64);
    EXPECT_FLOAT_EQ(Texture_GetUVWidth(id), 100.0f / 128.0f);
    EXPECT_FLOAT_EQ(Texture_GetUVHeight(id), 60.0f / 64.0f);
    auto at = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, t->pixels + (size_t(y) * 128 + size_t(x)) * 4, 4);
        return v;
    };
    EXPECT_EQ(at(100, 10), at(99, 10)); // the column right of the image repeats its last pixel
    EXPECT_EQ(at(10, 60), at(10, 59));  // the row below repeats the last row
    EXPECT_EQ(at(100, 60), at(99, 59)); // and the corner the last pixel
}

TEST_F(Textures, MipChainsAreMadeOnTheCpu) {
    EXPECT_EQ(GR_D3D_MipLevelCount(256, 4, 0), 9);
    EXPECT_EQ(GR_D3D_MipLevelCount(256, 4, 3), 4);
    EXPECT_EQ(GR_D3D_MipLevelCount(1, 1, 0), 1);
    // 2 x 2 blocks average; the one-row levels average two neighbours.
    const uint8_t block[16] = {0, 0, 0, 0, 10, 20, 30, 40, 100, 100, 100, 100, 2, 3, 4, 255};
    uint8_t out[4];
    GR_D3D_MakeMipLevel(block, 2, 2, out);
    EXPECT_EQ(out[0], (0 + 10 + 100 + 2) >> 2);
    EXPECT_EQ(out[3], (0 + 40 + 100 + 255) >> 2);
    const uint8_t row[8] = {10, 20, 30, 40, 11, 21, 31, 255};
    GR_D3D_MakeMipLevel(row, 2, 1, out);
    EXPECT_EQ(out[0], (10 + 11) >> 1);
    EXPECT_EQ(out[3], (40 + 255) >> 1);
    // 256 x 4: 128 x 2, 64 x 1, then one-row levels down to 1 x 1.
    std::vector<uint8_t> level(256 * 4 * 4, 200), next(128 * 2 * 4);
    int w = 256, h = 4, levels = 1;
    while (w > 1 || h > 1) {
        GR_D3D_MakeMipLevel(level.data(), w, h, next.data());
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
        level.assign(next.begin(), next.begin() + long(w * h * 4));
        ++levels;
        EXPECT_EQ(level[0], 200);
    }
    EXPECT_EQ(levels, 9);
}

TEST_F(Textures, MipUseOfTheStageDecidesTheDeviceSide) {
    std::vector<uint32_t> px(64 * 64, 0xFF808080u);
    const int id = Keep(Texture_CreateFromData(64, 64, px.data(), px.size() * 4));
    D3DTexture* t = Texture_GetBackend(id);
    t->flags |= TEXFLAG_WANTS_MIPS;
    t->mipCap = 3;
    GR_D3D_SetSamplerState(0, 9, 2); // mips for textures that want them
    GR_D3D_BindTexture(0, t, true);
    ASSERT_NE(t->device, nullptr);
    EXPECT_EQ(t->device->levels, 4);
    EXPECT_EQ(GpuTexture_Desc(t->device->texture).mipLevels, 4);
    GR_D3D_SetSamplerState(0, 9, 0);
    GR_D3D_BindTexture(0, nullptr, true);
    GR_D3D_BindTexture(0, t, true);
    ASSERT_NE(t->device, nullptr);
    EXPECT_EQ(t->device->levels, 1); // made again without mips
}

TEST_F(Textures, RawAndPngBlobsDrawTheirPixels) {
    // 16-bit 5:6:5: pure red, green, blue, white.
    std::vector<uint8_t> p565 = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF};
    const std::vector<uint8_t> raw16 = RawBlob(2, 2, true, p565);
    const std::vector<uint8_t> raw32 = RawBlob(2, 2, false, QuadColours());
    std::vector<uint8_t> png;
    ASSERT_TRUE(PNG_EncodeRGBA(QuadColours().data(), 2, 2, &png));
    const int a = Keep(Texture_CreateFromBlob(raw16.data(), uint32_t(raw16.size()), false));
    const int b = Keep(Texture_CreateFromBlob(raw32.data(), uint32_t(raw32.size()), false));
    const int c = Keep(Texture_CreateFromBlob(png.data(), uint32_t(png.size()), false));
    EXPECT_EQ(Texture_GetBackend(a)->format, 11);
    EXPECT_EQ(Texture_GetBackend(b)->format, 6);
    EXPECT_EQ(Texture_GetBackend(c)->width, 2);
    EXPECT_EQ(Texture_GetBackend(a)->device, nullptr); // nothing made until used
    const uint8_t junk[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
    EXPECT_EQ(Texture_CreateFromBlob(junk, 8, false), -1);

    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    GPUState_SetTexFilterAll(false);
    Texture_DrawStretched(a, 0, 0, 16, 16, 0xFFFFFF, 1);
    Texture_DrawStretched(b, 20, 0, 16, 16, 0xFFFFFF, 1);
    Texture_DrawStretched(c, 40, 0, 16, 16, 0xFFFFFF, 1);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    for (int x0 : {0, 20, 40}) {
        EXPECT_EQ(PixelAt(frame, x0 + 2, 2), 0xFF0000FFu) << x0;
        EXPECT_EQ(PixelAt(frame, x0 + 12, 2), 0xFF00FF00u) << x0;
        EXPECT_EQ(PixelAt(frame, x0 + 2, 12), 0xFFFF0000u) << x0;
        EXPECT_EQ(PixelAt(frame, x0 + 12, 12), 0xFFFFFFFFu) << x0;
    }
}

TEST_F(Textures, TooLargeTextureIsReportedOnceAndDrawsWhite) {
    // A header of 20,000 x 10 pixels; its pixels are never read.
    const std::vector<uint8_t> blob = RawBlob(20000, 10, false, {});
    const int id = Keep(Texture_CreateFromBlob(blob.data(), uint32_t(blob.size()), false));
    ASSERT_TRUE(Texture_Exists(id));
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    testing::internal::CaptureStderr();
    Texture_DrawStretched(id, 0, 0, 8, 8, 0xFFFFFF, 1);
    GR_D3D_Flush();
    Texture_DrawStretched(id, 8, 0, 8, 8, 0xFFFFFF, 1);
    GR_D3D_Flush();
    GR_D3D_BindTexture(1, Texture_GetBackend(id), false);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t shown = 0;
    for (size_t at = err.find("bigger than the maximum"); at != std::string::npos;
         at = err.find("bigger than the maximum", at + 1))
        ++shown;
    EXPECT_EQ(shown, 1u) << err;
    EXPECT_NE(err.find("20000 x 10"), std::string::npos);
    EXPECT_TRUE(Texture_GetBackend(id)->flags & TEXFLAG_FAILED);
    EXPECT_EQ(PixelAt(ReadFrame(), 12, 4), 0xFFFFFFFFu); // white in its place
}

TEST_F(Textures, RawBlobShorterThanItsPixelsDrawsWhite) {
    const std::vector<uint8_t> blob = RawBlob(4, 4, false, std::vector<uint8_t>(20, 0)); // 64 bytes needed
    const int id = Keep(Texture_CreateFromBlob(blob.data(), uint32_t(blob.size()), false));
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    Texture_DrawStretched(id, 0, 0, 8, 8, 0xFFFFFF, 1);
    GR_D3D_Flush();
    EXPECT_TRUE(Texture_GetBackend(id)->flags & TEXFLAG_FAILED);
    EXPECT_EQ(PixelAt(ReadFrame(), 4, 4), 0xFFFFFFFFu);
}

TEST_F(Textures, OnePageInARowIsOneDrawCallAndChangesFlush) {
    const std::vector<uint8_t> raw = RawBlob(2, 2, false, QuadColours());
    const int page = Keep(Texture_CreateFromBlob(raw.data(), uint32_t(raw.size()), false));
    const int other = Keep(Texture_CreateFromBlob(raw.data(), uint32_t(raw.size()), false));
    TPageEntry e = {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(page)};
    TPageEntry f = {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(other)};
    GR_D3D_Flush();
    auto calls = [] {
        GR_D3D_Flush();
        return g_BatchCounters.drawCalls;
    };
    // The vertex array grows each time a batch overflows it; once it holds ten quads they go in one batch.
    int before = 0;
    for (int round = 0; round < 4; ++round) {
        before = calls();
        for (int i = 0; i < 10; ++i) TPE_Draw(&e, 0, 0, float(i * 4), 0, 1, 1, 0, 0xFFFFFF, 1);
    }
    EXPECT_EQ(calls() - before, 1);

    before = calls();
    TPE_Draw(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    TPE_Draw(&f, 0, 0, 4, 0, 1, 1, 0, 0xFFFFFF, 1); // another page
    TPE_Draw(&e, 0, 0, 8, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(calls() - before, 3);

    before = calls();
    TPE_Draw(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    GPUState_SetBlendMode(1); // a state change between two requests
    TPE_Draw(&e, 0, 0, 4, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(calls() - before, 2);
    GPUState_SetBlendMode(0);

    before = calls();
    Draw_Rectangle(0, 0, 4, 4, 0, 0, 0, 0, false); // a fan: each one its own batch
    Draw_Rectangle(0, 0, 4, 4, 0, 0, 0, 0, false);
    EXPECT_EQ(calls() - before, 2);
}

TEST_F(Textures, TexturePageEntryCornersAndColours) {
    const std::vector<uint8_t> raw = RawBlob(2, 2, false, QuadColours());
    const int page = Keep(Texture_CreateFromBlob(raw.data(), uint32_t(raw.size()), false));
    D3DTexture* t = Texture_GetBackend(page);
    TPageEntry e = {0, 0, 2, 2, 3, 5, 2, 2, 8, 8, int16_t(page)};
    ASSERT_TRUE(TPE_Draw(&e, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1));
    const VertexTextured* v = LastVertices(t, PR_TRIANGLELIST, 6);
    EXPECT_EQ(v[0].x, 13.0f); // the trimmed image's offset moves the top-left corner
    EXPECT_EQ(v[0].y, 15.0f);
    EXPECT_EQ(v[2].x, 15.0f);
    EXPECT_EQ(v[2].y, 17.0f);

    g_CornerIdsEnabled = true;
    TPE_Draw(&e, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    v = LastVertices(t, PR_TRIANGLELIST, 6);
    const int expected[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 1}, {0, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(int(v[i].colour & 1), expected[i][0]) << i;
        EXPECT_EQ(int((v[i].colour >> 16) & 1), expected[i][1]) << i;
    }
    // The part form: top-left, top-right, bottom-left, top-right, bottom-right, bottom-left, each vertex with its
    // own corner's id (bits 0 and 16: top-left none, top-right 0, bottom-right 16, bottom-left both).
    TPE_DrawPart(&e, 3, 5, 2, 2, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    v = LastVertices(t, PR_TRIANGLELIST, 6);
    const int part[6][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(int(v[i].colour & 1), part[i][0]) << i;
        EXPECT_EQ(int((v[i].colour >> 16) & 1), part[i][1]) << i;
    }
    EXPECT_EQ(v[2].x, 10.0f); // bottom-left
    EXPECT_EQ(v[2].y, 12.0f);
    g_CornerIdsEnabled = false;

    // A missing entry or a page number that named no page draws nothing.
    TPageEntry none = e;
    none.texture = -1;
    EXPECT_FALSE(TPE_Draw(&none, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(TPE_Draw(nullptr, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(Texture_Draw(-1, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    // A part wholly in the trimmed-away border draws nothing and still succeeds.
    const int before = g_BatchCounters.drawCalls;
    GR_D3D_Flush();
    const int flushed = g_BatchCounters.drawCalls;
    EXPECT_TRUE(TPE_DrawPart(&e, 0, 0, 2, 3, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls, flushed);
    (void)before;
    EXPECT_FALSE(TPE_DrawTiled(&e, 0, 0, 0, 0, 0, 1, true, true, 0xFFFFFF, 1)); // x scale 0
}

TEST_F(Textures, TiledTextureStartsBeforeTheView) {
    std::vector<uint32_t> px(32 * 32, 0xFFFFFFFFu);
    const int id = Keep(Texture_CreateFromData(32, 32, px.data(), px.size() * 4));
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    GR_D3D_Flush();
    const int before = g_BatchCounters.drawCalls;
    // Columns at -26, 6, 38 and 70; fans flush one by one, so four draws for one row.
    ASSERT_TRUE(Texture_DrawTiled(id, 0, 0, 70, 0, 1, 1, true, false, 0, 0, 100, 10, 0xFFFFFF, 1));
    GR_D3D_Flush();
    EXPECT_EQ(g_BatchCounters.drawCalls - before, 4);
    EXPECT_EQ(PixelAt(ReadFrame(), 3, 3), 0xFFFFFFFFu); // the column from -26 reaches x = 5
}

// Every quad form of the texture table on one frame.
TEST_F(Textures, QuadFormsMatchTheReference) {
    // A 4 x 4 page: a 2 x 2 image of four colours in its top-left corner, a yellow column and row around it.
    std::vector<uint8_t> px;
    const uint32_t cells[16] = {0xFF0000FF, 0xFF00FF00, 0xFF00FFFF, 0xFF00FFFF, 0xFFFF0000, 0xFFFFFFFF,
                                0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF,
                                0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF};
    for (uint32_t c : cells) PutLE(px, c);
    const std::vector<uint8_t> raw = RawBlob(4, 4, false, px);
    const int page = Keep(Texture_CreateFromBlob(raw.data(), uint32_t(raw.size()), false));
    TPageEntry trimmed = {0, 0, 2, 2, 1, 1, 2, 2, 4, 4, int16_t(page)};
    GR_D3D_Clear(0xFF202020u, 1.0f, 0, 7);
    GPUState_SetTexFilterAll(false);
    GPUState_SetBlendMode(0);
    TPE_Draw(&trimmed, 0, 0, 0, 0, 3, 3, 0, 0xFFFFFF, 1);                                             // trimmed, scaled
    TPE_DrawPart(&trimmed, 1, 1, 1, 2, 14, 0, 4, 4, 0, 0xFFFFFF, 1);                                  // a part
    TPE_DrawGeneral(&trimmed, 1, 1, 2, 2, 22, 2, 4, 4, 0, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 1); // coloured
    TPE_DrawPos(&trimmed, 34, 2, 46, 4, 44, 14, 36, 12, 0xFFFFFF, 1);    // four free corners
    TPE_Draw(&trimmed, 1, 1, 56, 8, 4, 4, float(M_PI / 4), 0xFFFFFF, 1); // rotated about its origin
    Texture_DrawStretched(page, 0, 20, 24, 8, 0x80FF80, 1);              // stretched, tinted
    Texture_DrawPart(page, 0, 0, 2, 2, 28, 20, 3, 3, 0, 0xFFFFFF, 0.5f); // half alpha part
    Texture_DrawGeneral(page, 0, 0, 2, 2, 40, 20, 4, 4, 0, 0xFFFFFF, 0x0000FF, 0xFF0000, 0x00FF00, 1);
    TPE_DrawTiled(&trimmed, 0, 0, 3, 32, 2, 2, true, false, 0xFFFFFF, 1); // tiled along a row
    Texture_DrawTiled(page, 0, 0, 5, 40, 1, 1, true, false, 0, 40, 64, 8, 0xFFFFFF, 1);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = ReadFrame();
    // The trimmed image starts one untrimmed pixel (3 after scaling) in: its red texel covers 3..5.
    EXPECT_EQ(PixelAt(frame, 2, 2), 0xFF202020u);
    EXPECT_EQ(PixelAt(frame, 4, 4), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(frame, 7, 4), 0xFF00FF00u);
    EXPECT_EQ(PixelAt(frame, 4, 7), 0xFFFF0000u);
    // The stretched page: its yellow right half tinted by 0x80FF80 gives (128, 255, 0).
    EXPECT_EQ(PixelAt(frame, 20, 22), 0xFF00FF80u);
    ExpectMatchesReference("texture_quads", frame, kWidth, kHeight);
}

TEST_F(Textures, VertexFormatsRegistryAndStride) {
    VertexFormat* f = new VertexFormat;
    VertexFormat_AddElement(f, 3, 1, 1);
    VertexFormat_AddElement(f, 5, 2, 2);
    VertexFormat_AddElement(f, 2, 4, 4);
    VertexFormat_AddElement(f, 2, 4, 8);
    EXPECT_EQ(f->elements[1].offset, 12);
    EXPECT_EQ(f->elements[2].offset, 16);
    EXPECT_EQ(f->byteSize, 32);
    EXPECT_EQ(f->usageMask, 2u | 4u | 16u);
    f->id = 0x1000123;
    VertexFormat_Register(f->id, f);
    GR_D3D_BuildInputElements(f);
    EXPECT_STREQ(f->inputs[3].semantic, "TEXCOORD");
    EXPECT_EQ(f->inputs[2].semanticIndex, 0);
    EXPECT_EQ(f->inputs[3].semanticIndex, 1);
    EXPECT_EQ(VertexFormat_Find(0x1000123), f);
    // A script format with position, colour and texture coordinates draws through the textured shaders.
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
    struct V {
        float x, y, z;
        uint32_t c;
        float u, v, u2, v2;
    };
    auto* v = static_cast<V*>(GR_D3D_AllocVerts(PR_TRIANGLESTRIP, nullptr, f->id, 4));
    v[0] = {0, 0, 0, 0xFF00FF00u, 0, 0, 0, 0};
    v[1] = {16, 0, 0, 0xFF00FF00u, 1, 0, 0, 0};
    v[2] = {0, 16, 0, 0xFF00FF00u, 0, 1, 0, 0};
    v[3] = {16, 16, 0, 0xFF00FF00u, 1, 1, 0, 0};
    GR_D3D_Flush();
    EXPECT_EQ(PixelAt(ReadFrame(), 8, 8), 0xFF00FF00u);
    VertexFormat_Delete(f);
    EXPECT_EQ(VertexFormat_Find(0x1000123), nullptr);
}

} // namespace
