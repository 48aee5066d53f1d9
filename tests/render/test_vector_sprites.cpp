// Vector sprites: the payload the tool writes read back into the sprite (size, box, origin, frames, masks), refused
// payloads (every truncation, indices beyond what they index, counts beyond the data), gradient ramps, bitmap
// formats, run-length masks, ".qbs" files through sprite_add, and drawing off screen: colours and their transforms,
// frame wrapping, alpha limits, clip masks, the anti-aliasing fringe, oversized subshapes and tiling.
#include "graphics/GameGraphicsTest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/MemoryManager.h"
#include "gamewriter/SpriteWriter.h"
#include "gamewriter/VectorWriter.h"
#include "gpu/Batcher.h"
#include "gpu/Targets.h"
#include "graphics/ImageCodec.h"
#include "graphics/TextureTable.h"
#include "graphics/GPUState.h"
#include "render/RenderBuiltins.h"
#include "render/Sprite.h"
#include "render/VectorSprite.h"
#include "world/World.h"
#include "world/WorldServices.h"
#include "../TempName.h"

std::vector<std::string> GameWriterWorld_Tokens(const std::string& line);

using namespace gfxtest;

namespace {

// A square of 40 x 40 pixels (800 twips) from (0, 0), red; frame 1 places it green through an add term.
const char* const kSquare = R"(
  shape 1
  group
  solid 0xff0000ff
  line 0xffffffff
  subshape fill 0
  verts 0 0 800 0 800 800 0 800
  tris 0 1 2 0 2 3
  frame
  place 0 depth 1
  frame
  place 0 depth 1 mult 0 256 256 256 add 0 255 0 0
)";

// Each channel within 2 of the expected colour (blending at alpha 254 leaves a trace of the background).
void ExpectNear(const std::vector<uint8_t>& frame, std::initializer_list<PixelCase> cases) {
    for (const PixelCase& c : cases) {
        const uint32_t got = PixelAt(frame, c.x, c.y);
        bool near = true;
        for (int k = 0; k < 4; ++k)
            near = near && std::abs(int((got >> (8 * k)) & 0xFF) - int((c.colour >> (8 * k)) & 0xFF)) <= 2;
        EXPECT_TRUE(near) << c.why << " at (" << c.x << ", " << c.y << "): " << std::hex << got << " for " << c.colour;
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// The vector data the tool writes for a "vectordata" block.
std::vector<uint8_t> VectorBytes(const std::string& head, const std::string& body, long w, long h, bool precise) {
    GameBuild b;
    GameDirective d;
    d.line = 1;
    d.tokens = GameWriterWorld_Tokens("vectordata s " + head);
    d.block = Lines(body);
    VectorPayload p;
    EXPECT_TRUE(VectorRecords_Build(b, &d, "s", w, h, precise, &p)) << b.ErrorText();
    return p.data;
}

uint32_t Word(const std::vector<uint8_t>& d, size_t at) {
    uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}
void SetWord(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }

std::string LoadError(const std::vector<uint8_t>& d, CSprite* s = nullptr) {
    CSprite local;
    std::string why;
    const bool ok = Vector_Load(s ? s : &local, d.data(), d.size(), {}, 0, 0, false, &why);
    return ok ? "" : why.empty() ? "refused without a reason" : why;
}

// ---- the reader ----------------------------------------------------------------------------------------------------

TEST(VectorLoad, TheToolsPayloadGivesTheSpriteItsSizeBoxFramesAndMasks) {
    const std::vector<uint8_t> d = VectorBytes("", kSquare, 64, 48, true);
    CSprite s;
    s.precise = true;
    std::string why;
    ASSERT_TRUE(Vector_Load(&s, d.data(), d.size(), {}, 20, 10, false, &why)) << why;
    EXPECT_EQ(s.originX, 20); // precise: the origin given
    EXPECT_EQ(s.frameCount, 2);
    EXPECT_EQ(s.width, 64); // the masks' size
    EXPECT_EQ(s.height, 48);
    EXPECT_EQ(s.bboxLeft, 0); // the timeline's bounds (the sprite's size in twips by default)
    EXPECT_EQ(s.bboxRight, 64);
    EXPECT_EQ(s.bboxTop, 0);
    EXPECT_EQ(s.bboxBottom, 48);
    EXPECT_EQ(s.cullRadius, 58); // from the origin (20, 10) to the far corner (64, 48): 58.1
    EXPECT_TRUE(s.transparent);
    ASSERT_TRUE(s.masksUnpacked);
    ASSERT_EQ(s.masks.size(), 2u);
    const uint8_t* m = s.MaskForFrame(0);
    EXPECT_EQ(m[0], 1);            // inside the square
    EXPECT_EQ(m[39 * 64 + 39], 1); // its last pixel
    EXPECT_EQ(m[39 * 64 + 40], 0); // right of it
    EXPECT_EQ(m[40 * 64 + 0], 0);  // below it
    ASSERT_NE(s.vector, nullptr);
    EXPECT_EQ(s.vector->dataVersion, 8u);
    ASSERT_EQ(s.vector->characters.size(), 1u);
    const VectorDisplayObject& o = s.vector->timeline.frames[1].objects[0];
    EXPECT_EQ(o.multiply[0], 0); // red byte first, though stored third
    EXPECT_EQ(o.add[1], 255);
    EXPECT_EQ(o.outerAdd[1], 255);
}

TEST(VectorLoad, WithoutMasksTheSizeIsTheTimelinesRightAndBottom) {
    std::vector<uint8_t> d = VectorBytes("", std::string(kSquare) + "timeline -100 710 -40 330\n", 64, 48, false);
    CSprite s;
    s.precise = false;
    s.bboxLeft = 3;
    s.originX = 7;
    ASSERT_EQ(LoadError(d, &s), "");
    EXPECT_EQ(s.width, 35); // 710 twips = 35.5 pixels, truncated
    EXPECT_EQ(s.height, 16);
    EXPECT_EQ(s.bboxLeft, 3); // a game-file sprite without precise masks keeps its header's box and origin
    EXPECT_EQ(s.originX, 7);
    EXPECT_FALSE(s.masksUnpacked);
    // From a file the box and origin come from the data.
    CSprite f;
    std::string why;
    ASSERT_TRUE(Vector_Load(&f, d.data(), d.size(), {}, 5, 6, true, &why)) << why;
    EXPECT_EQ(f.bboxLeft, -5);
    EXPECT_EQ(f.bboxRight, 35);
    EXPECT_EQ(f.bboxTop, -2);
    EXPECT_EQ(f.bboxBottom, 16);
    EXPECT_EQ(f.originX, 5);
    EXPECT_FALSE(f.precise);
    EXPECT_EQ(f.bboxMode, 0);
}

TEST(VectorLoad, DataVersionFourHasNoVersionWordNorFringeCounts) {
    const std::vector<uint8_t> d = VectorBytes("version 4", kSquare, 64, 48, false);
    EXPECT_EQ(Word(d, 0), 0u); // the head is the JPEG table length
    CSprite s;
    ASSERT_EQ(LoadError(d, &s), "");
    EXPECT_EQ(s.vector->dataVersion, 4u);
    EXPECT_EQ(s.vector->characters[0].groups[0].subshapes[0].fill.triangles.size(), 6u);
}

TEST(VectorLoad, EveryTruncationIsRefusedWithAReason) {
    const std::vector<uint8_t> d = VectorBytes("", kSquare, 64, 48, true);
    for (size_t n = 0; n < d.size(); ++n) {
        std::vector<uint8_t> cut(d.begin(), d.begin() + long(n));
        const std::string why = LoadError(cut);
        EXPECT_NE(why, "") << "cut at " << n;
        EXPECT_NE(why, "refused without a reason") << "cut at " << n;
    }
}

TEST(VectorLoad, BadIndicesAndCountsAreRefused) {
    const std::vector<uint8_t> good = VectorBytes("", kSquare, 64, 48, true);
    // Layout: head, version, character count, kind, id, 4 bounds, group count, fill, line and subshape counts,
    // fill (type, colour), line colour, subshape header from word 16.
    constexpr size_t kSub = 16 * 4;
    struct Case {
        size_t at;
        uint32_t value;
        const char* reason;
    } cases[] = {
        {kSub + 4, 1, "subshape fill style 1 beyond the group's 1"},
        {kSub + 8, 5, "subshape line style 5 beyond the group's 1"},
        {kSub + 12, 0x7fffffff, "subshape vertices: 2147483647 run past the end"},
        {kSub + 20, 0x40000000, "subshape triangles: 3221225472 run past the end"},
        {kSub + 48 + 32 + 8, 4, "subshape triangles: index 4 beyond the 4 points"},
        {2 * 4, 0x10000000, "characters: 268435456 run past the end"},
        {0, 0x80000000u | 0x7fffffff, "JPEG tables of 2147483647 bytes runs past the end"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        SetWord(bad, c.at, c.value);
        EXPECT_NE(LoadError(bad).find(c.reason), std::string::npos) << LoadError(bad) << " for " << c.reason;
    }
    // A display object naming a character past the table.
    std::vector<uint8_t> d = VectorBytes("", "shape 1\nframe\nplace 0 depth 1\n", 8, 8, false);
    const size_t object = d.size() - 25 * 4;
    SetWord(d, object + 4, 3);
    EXPECT_NE(LoadError(d).find("display object character 3 beyond the 1 characters"), std::string::npos);
    // Masks too large for memory.
    std::vector<uint8_t> m = VectorBytes("", kSquare, 64, 48, true);
    const size_t timeline = 168; // after the characters: 12 head, 8 character, 16 bounds, 16 group, 12 styles, 48
                                 // subshape header, 32 vertices, 24 triangle indices
    ASSERT_EQ(Word(m, timeline + 4), 2u); // frame count
    SetWord(m, timeline + 28, 0x10000);
    SetWord(m, timeline + 32, 0x10000);
    EXPECT_NE(LoadError(m).find("are too large"), std::string::npos) << LoadError(m);
}

TEST(VectorLoad, GradientColoursAndRamps) {
    VectorFillStyle g;
    g.type = VECTOR_FILL_GRADIENT;
    EXPECT_EQ(VectorGradient_ColourAt(g, 10), 0u); // no stops
    g.stops = {{64, 0xFF000000u}, {64, 0xFF0000FFu}, {192, 0x800000FFu}};
    struct {
        int ratio;
        uint32_t colour;
    } cases[] = {
        {0, 0xFF000000u},   // below the first stop: its colour
        {-5, 0xFF000000u},  // clamped to 0
        {64, 0xFF000000u},  // two stops at 64: the earlier one's colour
        {128, 0xBF0000FEu}, // half way: red (255 x 128 >> 8) x 2, alpha (255 x 128 >> 8) + (128 x 128 >> 8)
        {192, 0x800000FFu}, {300, 0x800000FFu}, // past the last: clamped to 255, the last colour
    };
    for (const auto& c : cases) EXPECT_EQ(VectorGradient_ColourAt(g, c.ratio), c.colour) << "ratio " << c.ratio;
    g.stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    int w = 0, h = 0;
    g.gradientKind = 1;
    std::vector<uint32_t> t = VectorGradient_Texels(g, &w, &h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 64);
    EXPECT_EQ(t[31 * 64 + 31], 0xFF0000FFu); // the centre: ratio 0
    EXPECT_EQ(t[0], 0xFFFF0000u);            // a corner: beyond 255
    EXPECT_EQ(t[63 * 64 + 63], 0xFFFF0000u);
    g.gradientKind = 0;
    t = VectorGradient_Texels(g, &w, &h);
    ASSERT_EQ(w, 256);
    EXPECT_EQ(t[0], 0xFF0000FFu);
    EXPECT_EQ(t[255], 0xFFFF0000u);
    g.gradientKind = 7;
    EXPECT_TRUE(VectorGradient_Texels(g, &w, &h).empty());
}

TEST(VectorLoad, BitmapFormatsSwapTheirBytes) {
    const std::vector<uint8_t> none;
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    // Direct: 2 x 1 pixels stored (s0, s1, s2, s3) become (s2, s1, s0, s3).
    const uint8_t direct[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(VectorBitmap_Decode(6, 2, 1, direct, 8, nullptr, 0, nullptr, 0, none, &px, &w, &h));
    EXPECT_EQ(px, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    EXPECT_FALSE(VectorBitmap_Decode(6, 2, 1, direct, 7, nullptr, 0, nullptr, 0, none, &px, &w, &h)); // short
    // Colour-mapped: 3 x 2 indices with rows padded to 4 bytes; an index past the palette is transparent black.
    const uint8_t indices[8] = {0, 1, 0, 9, 1, 7, 0, 9};
    const uint8_t palette[8] = {10, 20, 30, 255, 40, 50, 60, 128};
    ASSERT_TRUE(VectorBitmap_Decode(5, 3, 2, indices, 8, nullptr, 0, palette, 8, none, &px, &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(px, (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 128, 30, 20, 10, 255,
                                        60, 50, 40, 128, 0,  0,  0,  0,   30, 20, 10, 255}));
    EXPECT_FALSE(VectorBitmap_Decode(10, 1, 1, direct, 8, nullptr, 0, nullptr, 0, none, &px, &w, &h));
    EXPECT_FALSE(VectorBitmap_Decode(3, 1, 1, direct, 8, nullptr, 0, nullptr, 0, none, &px, &w, &h)); // not a PNG
}

TEST(VectorLoad, RunLengthMasksStopAtTheEndOfInputOrMask) {
    CSprite s;
    s.width = 5;
    s.height = 2;
    s.precise = true;
    const uint8_t a[] = {0x82, 0x01, 0xFF}; // three solid, two clear, then a run cut by the end of the mask
    const uint8_t b[] = {0x80};             // one solid, the rest stays clear
    s.DecodeVectorMasks({{a, 3}, {b, 1}});
    ASSERT_TRUE(s.masksUnpacked);
    EXPECT_EQ(s.masks[0], (std::vector<uint8_t>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_EQ(s.masks[1], (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    s.precise = false; // not precise: the masks go and none are made
    s.DecodeVectorMasks({{a, 3}});
    EXPECT_FALSE(s.masksUnpacked);
    EXPECT_TRUE(s.masks.empty());
}

class VectorFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = Test_TempPath("qv_vector_");
        std::filesystem::create_directories(root_ / "bundle");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ASSERT_TRUE(FileLayer_Init((root_ / "bundle" / "game.win").string(), "vector_project", false));
    }
    void TearDown() override {
        Sprite_FreeAll();
        FileLayer_Reset();
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(root_);
    }
    void WriteBundle(const char* name, const std::vector<uint8_t>& d) {
        std::ofstream(root_ / "bundle" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), long(d.size()));
    }
    std::filesystem::path root_;
};

TEST_F(VectorFiles, QbsFilesLoadFromTheSaveAreaBeforeTheBundle) {
    const std::vector<uint8_t> small = VectorBytes("", kSquare, 64, 48, true);
    const std::vector<uint8_t> wide = VectorBytes("", std::string(kSquare) + "timeline 0 2000 0 400\n", 100, 20, false);
    WriteBundle("art.QBS", small);
    const int before = Sprite_Count();
    const int a = Sprite_AddFromFile("art.QBS", 1, false, false, false, 3, 4);
    ASSERT_GE(a, 0);
    CSprite* s = Sprite_Get(a);
    EXPECT_EQ(s->kind, 1);
    EXPECT_TRUE(s->vectorFlag);
    EXPECT_EQ(s->frameCount, 2);
    EXPECT_EQ(s->width, 64);
    EXPECT_TRUE(s->precise); // a file with masks
    EXPECT_EQ(s->originX, 3);
    EXPECT_EQ(s->originY, 4);
    EXPECT_STREQ(s->name, ("__newsprite" + std::to_string(a)).c_str());
    ASSERT_TRUE(LoadSave_WriteSaveFile("art.QBS", wide.data(), wide.size()));
    const int b = Sprite_AddFromFile("art.QBS", 1, false, false, false, 0, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(Sprite_Get(b)->width, 100); // the save area's copy
    EXPECT_FALSE(Sprite_Get(b)->precise);
    // Missing or malformed: -1 and the table as long as before.
    const int count = Sprite_Count();
    EXPECT_EQ(Sprite_AddFromFile("none.qbs", 1, false, false, false, 0, 0), -1);
    std::vector<uint8_t> cut(small.begin(), small.begin() + 40);
    WriteBundle("cut.qbs", cut);
    EXPECT_EQ(Sprite_AddFromFile("cut.qbs", 1, false, false, false, 0, 0), -1);
    EXPECT_EQ(Sprite_Count(), count);
    EXPECT_EQ(count, before + 2);
}

// ---- drawing ---------------------------------------------------------------------------------------------------------

constexpr uint32_t kBack = 0xFF202020u;

class VectorDraw : public GameGraphics {
protected:
    void SetUp() override {
        GameGraphics::SetUp();
        GR_D3D_Clear(kBack, 1.0f, 0, 7);
        GPUState_SetBlendMode(0);
    }
    void TearDown() override {
        GR_D3D_Flush();
        g_DrawSwitches = DrawSwitches{};
        GameGraphics::TearDown();
    }
    // A sprite of the data (as a game-file sprite with the origin given).
    static void Make(CSprite* s, const std::string& head, const std::string& body, int ox = 0, int oy = 0) {
        const std::vector<uint8_t> d = VectorBytes(head, body, 64, 48, false);
        std::string why;
        s->kind = 1;
        s->originX = ox;
        s->originY = oy;
        ASSERT_TRUE(Vector_Load(s, d.data(), d.size(), {}, ox, oy, false, &why)) << why;
    }
};

TEST_F(VectorDraw, FramesColoursAndTransformsReachThePixels) {
    CSprite s;
    Make(&s, "", kSquare);
    s.DrawVector(0, 0, 0, 2, 2, 0.25f, 0.25f, 0, 0xFFFFFF, 1);        // red 10 x 10 at (2, 2)
    s.DrawVector(-1, 0, 0, 20, 2, 0.25f, 0.25f, 0, 0xFFFFFF, 1);      // -1: the last frame (green)
    s.DrawVector(2, 0, 0, 34, 2, 0.25f, 0.25f, 0, 0xFFFFFF, 1);       // 2 of 2: frame 0
    s.DrawVector(0, 20, 20, 10, 30, 0.25f, 0.25f, 0, 0xFFFFFF, 1.5f); // origin at the centre; alpha above 1
    s.DrawVector(0, 0, 0, 50, 30, 0.25f, 0.25f, 0, 0xFFFFFF, -0.2f);  // alpha below 0: nothing shows
    s.DrawVector(0, 20, 20, 30, 40, 0.25f, 0.25f, 45, 0x00FFFF, 1);   // turned, tinted (red x yellow)
    const std::vector<uint8_t> f = DrawnFrame();
    ExpectNear(f, {
                      {6, 6, 0xFE0000FEu, "frame 0: red (255 x 255 >> 8)"},
                      {1, 6, kBack, "left of it"},
                      {12, 6, kBack, "right of it"},
                      {24, 6, 0xFE00FF00u, "frame -1: green (the add term 255)"},
                      {38, 6, 0xFE0000FEu, "frame 2 of 2: red"},
                      {10, 30, 0xFE0000FEu, "centred on its origin"},
                      {4, 30, kBack, "centred: nothing 6 pixels left"},
                      {54, 34, kBack, "alpha -0.2: nothing"},
                      {30, 40, 0xFE0000FEu, "turned: the centre"},
                      {30, 34, 0xFE0000FEu, "turned 45 degrees: a corner points up"},
                      {25, 35, kBack, "turned: beside the corner"},
                  });
}

TEST_F(VectorDraw, ColourTransformsClampEachByte) {
    CSprite s;
    Make(&s, "", R"(
  shape 1
  group
  solid 0xff808080
  subshape fill 0
  verts 0 0 200 0 200 200 0 200
  tris 0 1 2 0 2 3
  frame
  place 0 depth 1 add -300 0 0 0 mult 256 512 256 256
)");
    s.DrawVector(0, 0, 0, 4, 4, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<uint8_t> f = DrawnFrame();
    // Red: 0x80 x 255 >> 8 = 127, less 300: 0. Green: 127 x 512 >> 8 = 254. Blue stays 127.
    ExpectNear(f, {{8, 8, 0xFE7FFE00u, "red driven to 0, green doubled"}});
}

TEST_F(VectorDraw, AClipMaskHidesTheFollowingObjectsUpToItsDepth) {
    CSprite s;
    // Character 0: a 40 x 40 square; character 1: a 10 x 40 strip (the mask). Frame: the strip clips depth 2 and
    // 3; the square at depth 2 shows only inside the strip, the square at depth 4 (shifted) is unmasked.
    Make(&s, "", R"(
  shape 1
  group
  solid 0xff0000ff
  subshape fill 0
  verts 0 0 800 0 800 800 0 800
  tris 0 1 2 0 2 3
  shape 2
  group
  solid 0xffffffff
  subshape fill 0
  verts 0 0 200 0 200 800 0 800
  tris 0 1 2 0 2 3
  frame
  place 1 depth 1 clip 3
  place 0 depth 2
  place 0 depth 4 matrix 1 0 0 0 1 900
)");
    // Into a target with a depth and stencil buffer, as the application surface has.
    const int target = Texture_CreateRenderTarget(kWidth, kHeight, true, false, 0);
    ASSERT_GE(target, 0);
    D3DTexture* t = Texture_GetBackend(target);
    ASSERT_TRUE(GR_D3D_PushRenderTarget());
    GR_D3D_SetRenderTarget(0, t);
    GR_D3D_Clear(kBack, 1.0f, 0, 7);
    s.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_Flush();
    uint8_t* pixels = GR_D3D_ReadTexturePixels(t, 0, 0, kWidth, kHeight);
    ASSERT_NE(pixels, nullptr);
    const std::vector<uint8_t> f(pixels, pixels + kWidth * kHeight * 4);
    MemoryManager_Free(pixels);
    GR_D3D_PopRenderTarget();
    Texture_Free(target);
    ExpectNear(f, {
                      {5, 20, 0xFE0000FEu, "inside the mask: the square"},
                      {20, 20, kBack, "outside the mask: hidden"},
                      {20, 46, 0xFE0000FEu, "the deeper square is not masked"},
                  });
    EXPECT_EQ(GPUState_GetRenderState(RS_STENCILENABLE), 0u); // the states as they were
    EXPECT_EQ(GPUState_GetRenderState(RS_COLORWRITEENABLE), 15u);
}

TEST_F(VectorDraw, TheFringeAddsTwoTrianglesPerEdgeWhenSwitchedOn) {
    CSprite s;
    Make(&s, "", R"(
  shape 1
  group
  solid 0xff0000ff
  line 0xffffffff
  subshape fill 0 line 0
  verts 0 0 800 0 800 800 0 800
  tris 0 1 2 0 2 3
  fringe 0 1 1 2 2 3 3 0
  fringeoffsets -1 -1 1 -1 1 1 -1 1
  lineverts 0 0 800 0 800 40
  linetris 0 1 2
  linefringe 0 1
  linefringeoffsets 0 -1 0 -1 0 1
  frame
  place 0 depth 1
)");
    // Off: the square's edge is hard. On: a fringe one pixel wide (level 1) fades from the edge colour to nothing.
    s.DrawVector(0, 0, 0, 2, 2, 1, 1, 0, 0xFFFFFF, 1);
    g_DrawSwitches.vectorAntiAlias = true;
    s.DrawVector(0, 0, 0, 2, 2, 1, 1, 0, 0x00FFFF, 1); // nothing new inside (the same red), a fringe outside
    const std::vector<uint8_t> f = DrawnFrame();
    ExpectNear(f, {{20, 20, 0xFE0000FEu, "inside"}, {44, 20, kBack, "beyond the fringe"}});
    const uint32_t edge = PixelAt(f, 42, 20); // the square ends at x = 42; the fringe covers 42..43
    EXPECT_GT(edge & 0xFF, 0x40u) << std::hex << edge;
    EXPECT_LT(edge & 0xFF, 0xF0u) << std::hex << edge;
    g_DrawSwitches.vectorAntiAliasLevel = 0; // level 0: no width
    GR_D3D_Clear(kBack, 1.0f, 0, 7);
    s.DrawVector(0, 0, 0, 2, 2, 1, 1, 0, 0xFFFFFF, 1);
    ExpectNear(DrawnFrame(), {{42, 20, kBack, "level 0: nothing beyond the edge"}});
}

TEST_F(VectorDraw, SubshapesOfTooManyVerticesAreSkippedWithAMessage) {
    std::string verts = "verts", lineVerts = "lineverts";
    for (int i = 0; i < 65537; ++i) {
        verts += " " + std::to_string(i % 400) + " " + std::to_string(i % 7);
        lineVerts += " " + std::to_string(i % 400) + " " + std::to_string(i % 7);
    }
    const std::string square = "verts 0 0 400 0 400 400 0 400\ntris 0 1 2 0 2 3\n";
    CSprite s;
    Make(&s, "",
         "shape 1\ngroup\nsolid 0xff0000ff\nline 0xff00ff00\nsubshape fill 0 line 0\n" + verts +
             "\ntris 0 1 2\nlineverts 0 0 400 0 400 400\nlinetris 0 1 2\n" + "subshape line 0\n" + lineVerts +
             " 0 0 400 0 400 400\nlinetris 65537 65538 65539 0 1 2\n" + "frame\nplace 0 depth 1\n");
    std::vector<std::string> lines;
    static std::vector<std::string>* capture = nullptr;
    capture = &lines;
    Console_SetCapture([](const char* text) { capture->push_back(text); });
    GR_D3D_Flush();
    s.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    Console_SetCapture(nullptr);
    // The first subshape: neither fill nor line; the second: its two line triangles (indices are 16 bits wide, and
    // only the first 65,536 line vertices are transformed).
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 6);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "SWF subshape has too many verts!!\n");
    GR_D3D_Flush();
}

// A game file with vector sprites, its SPRT bytes changed at random: each load succeeds or names its problem, and
// what loads draws every frame and answers the per-pixel tests (the sanitizer build checks every access).
TEST_F(VectorDraw, RandomlyDamagedVectorPayloadsLoadAndDrawOrFailCleanly) {
    SpriteRecords_Register();
    Sprites_Install();
    const std::string game = std::string("game \"VectorDamage\"\nruntime 2\n"
                                         "sprite spr_a 64 48 origin 8 8 precise vector\nvectordata spr_a\n") +
                             kSquare + "end\nsprite spr_b 32 32 vector\nvectordata spr_b version 5\n" +
                             "shape 1\ngroup\ngradient radial 51.2 0 -16384 0 51.2 -16384 stops 0 0xffffffff 255 "
                             "0xff0000ff\nline 0xff00ff00\nsubshape fill 0 line 0\nverts 0 0 400 0 400 400\n"
                             "tris 0 1 2\nfringe 0 1 1 2\nfringeoffsets 1 1 1 1 1 1\nlineverts 0 0 400 0 0 40\n"
                             "linetris 0 1 2\nframe\nplace 0 depth 1 clip 2\nplace 0 depth 2\nend\n";
    const std::vector<uint8_t> good = gamefile::Build(game);
    ASSERT_EQ(gamefile::Load(good), "");
    ASSERT_EQ(Sprite_Get(0)->kind, 1);
    ASSERT_EQ(Sprite_Get(1)->frameCount, 1);
    g_DrawSwitches.vectorAntiAlias = true;
    const int refused = gamefile::LoadDamagedChunks(good, "SPRT", 777, 300, [](const std::string& error) {
        if (!error.empty()) {
            EXPECT_NE(error.find("SPRT"), std::string::npos) << error;
            return;
        }
        for (int i = 0; i < Sprite_Count(); ++i)
            if (CSprite* s = Sprite_Get(i)) {
                for (int f = 0; f < std::max(1, s->frameCount); ++f) s->Draw(float(f), 20, 20, 1, 1, 30, 0xFFFFFF, 1);
                s->CollisionPoint(0, 20, 20, 1, 1, 0, 21, 22);
            }
        GR_D3D_Flush();
    });
    EXPECT_GT(refused, 0);
    Sprite_FreeAll();
    World_FreeAll();
    g_WorldResources = WorldResources{};
}

TEST_F(VectorDraw, TiledDrawsCoverTheRegion) {
    CSprite s;
    Make(&s, "",
         "shape 1\ngroup\nsolid 0xff0000ff\nsubshape fill 0\nverts 0 0 200 0 200 200 0 200\n"
         "tris 0 1 2 0 2 3\nframe\nplace 0 depth 1\ntimeline 0 200 0 200\n"); // a 10 x 10 tile
    s.DrawVectorTiled(0, 3, 5, 1, 1, true, false, 0, 0, 64, 48, 0xFFFFFF, 1);
    const std::vector<uint8_t> f = DrawnFrame();
    ExpectNear(f, {
                      {0, 6, 0xFE0000FEu, "from the left edge"},
                      {63, 6, 0xFE0000FEu, "to the right edge"},
                      {10, 20, kBack, "one row only, at the y given"},
                      {10, 4, kBack, "one row only, at the y given (not wrapped into the tile)"},
                  });
}

} // namespace
