// Sprite drawing off screen over games the tool writes: every draw form against a reference image, frame wrapping,
// the cull test, frames cut from a PNG strip, run-time frames with their own textures, frame images taken from the
// pages, nine-slice drawing in each tile mode against a reference (and borders that leave no centre), and
// backgrounds from a PNG file.
#include "graphics/GameGraphicsTest.h"

#include <cmath>
#include <fstream>

#include "gamewriter/SpriteWriter.h"
#include "gamewriter/TextureWriter.h"
#include "gamewriter/TilesetWriter.h"
#include "graphics/DrawState.h"
#include "graphics/TexturePages.h"
#include "render/Background.h"
#include "render/Sprite.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "world/World.h"
#include "world/WorldServices.h"

using namespace gfxtest;

namespace {

constexpr uint32_t kBack = 0xFF202020u;
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;
constexpr uint32_t kYellow = 0xFF00FFFFu, kCyan = 0xFFFFFF00u;

// Two 8 x 8 frames side by side: red and green, each with a white 2 x 2 block at its top-left and a blue pixel at
// its bottom-right; a 12 x 12 nine-slice frame: red corners, a green-then-yellow top and bottom edge, a blue-then-cyan
// left and right edge, a white centre.
const char* kGame = R"(
game "SpriteDraw"
runtime 2
texture frames raw 16 8
  R = ff0000ff
  G = 00ff00ff
  W = ffffffff
  B = 0000ffff
  WWRRRRRRWWGGGGGG
  WWRRRRRRWWGGGGGG
  RRRRRRRRGGGGGGGG
  RRRRRRRRGGGGGGGG
  RRRRRRRRGGGGGGGG
  RRRRRRRRGGGGGGGG
  RRRRRRRRGGGGGGGG
  RRRRRRRBGGGGGGGB
end
texture nine raw 12 12
  R = ff0000ff
  G = 00ff00ff
  Y = ffff00ff
  B = 0000ffff
  C = 00ffffff
  W = ffffffff
  RRRRGGYYRRRR
  RRRRGGYYRRRR
  RRRRGGYYRRRR
  RRRRGGYYRRRR
  BBBBWWWWBBBB
  BBBBWWWWBBBB
  CCCCWWWWCCCC
  CCCCWWWWCCCC
  RRRRGGYYRRRR
  RRRRGGYYRRRR
  RRRRGGYYRRRR
  RRRRGGYYRRRR
end
tpage f0 frames 0 0 8 8
tpage f1 frames 8 0 8 8
tpage n0 nine 0 0 12 12
tpage n_trim nine 2 2 8 8 offset 2 2 untrimmed 12 12
sprite spr_two 8 8 origin 4 4 tpages f0 f1
sprite spr_nine 12 12 nineslice 4 4 4 4 1 0 0 0 0 0 tpages n0
sprite spr_trim 12 12 nineslice 4 4 4 4 1 0 0 0 0 0 tpages n_trim
sprite spr_strip 4 4 origin 0 0 frames 3 strip "sprite_draw_strip.png"
sprite spr_stray 8 8 frames 2
background bg_strip "sprite_draw_strip.png"
)";

class SpriteDraw : public GameGraphics {
protected:
    void SetUp() override {
        GameGraphics::SetUp();
        TextureRecords_Register();
        SpriteRecords_Register();
        TilesetRecords_Register();
        TexturePages_Install();
        Sprites_Install();
        Backgrounds_Install();
        // A 12 x 4 strip of three 4 x 4 frames: red, green, blue, each with a white top-left pixel.
        std::vector<uint8_t> px;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 12; ++x) {
                const uint32_t c = (x % 4 == 0 && y == 0) ? kWhite : x < 4 ? kRed : x < 8 ? kGreen : kBlue;
                for (int k = 0; k < 4; ++k) px.push_back(uint8_t(c >> (8 * k)));
            }
        std::vector<uint8_t> png;
        ASSERT_TRUE(PNG_EncodeRGBA(px.data(), 12, 4, &png));
        std::ofstream(std::string(QV_BINARY_DIR) + "/sprite_draw_strip.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), long(png.size()));
        g_GameWriterSourceDir = std::string(QV_BINARY_DIR) + "/";
        const std::string error = LoadGame(kGame);
        g_GameWriterSourceDir.clear();
        ASSERT_EQ(error, "");
        GR_D3D_Clear(kBack, 1.0f, 0, 7);
        GPUState_SetTexFilterAll(false);
        GPUState_SetBlendMode(0);
    }
    void TearDown() override {
        GR_D3D_Flush();
        Sprite_FreeAll();
        Background_FreeAll();
        World_FreeAll();
        g_WorldResources = WorldResources{};
        g_SpriteCullEnabled = true;
        g_Graphics.matricesChanged = true;
        g_NewerRuntimeMode = false;
        GameGraphics::TearDown();
    }
    static CSprite* Sprite(const char* name) { return Sprite_Get(Sprite_Find(name)); }
    // The pending batch's vertices of the sprite's first frame.
    static std::vector<VertexTextured> PendingVertices(const CSprite* s) {
        return PendingTexturedVertices(Texture_GetBackend(s->FrameEntry(0)->texture));
    }
};

TEST_F(SpriteDraw, EveryFormMatchesTheReference) {
    CSprite* s = Sprite("spr_two");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->frameCount, 2);
    EXPECT_NE(s->FrameEntry(0), nullptr);
    s->DrawSimple(0, 5, 5);                         // plain: top-left at (1, 1)
    s->Draw(3, 17, 5, 1, 1, 0, 0xFFFFFF, 1);        // frame 3 wraps to 1
    s->Draw(-0.5f, 29, 5, 1, 1, 90, 0xFFFFFF, 1);   // floor(-0.5) = -1: frame 1, turned
    s->Draw(0, 44, 6, -1.5f, 1.5f, 0, 0x80FF80, 1); // mirrored, scaled, tinted
    s->DrawGeneral(1, 0, 0, 4, 4, 54, 1, 2, 2, 0, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 1);
    s->DrawPart(0, 4, 4, 4, 4, 1, 14, 2, 2, 0xFFFFFF, 1);          // bottom-right quarter, doubled
    s->DrawPos(-1, 12, 14, 22, 16, 20, 24, 10, 22, 0xFFFFFFFF, 1); // -1 wraps to the last frame
    s->DrawStretched(0, 26, 14, 16, 6, 0xFFFFFF, 1);
    s->DrawStretched(0, 26, 22, 0, 6, 0xFFFFFF, 1); // width 0: nothing
    s->DrawInstance(nullptr);
    s->DrawTiled(1, 3, 40, 1, 1, true, false, 0, 0, 64, 48, 0xFFFFFF, 1); // a row of tiles over the view
    const std::vector<uint8_t> frame = DrawnFrame();
    ExpectPixels(frame, {
                            {1, 1, kWhite, "plain draw: frame 0's white block at the top-left (1, 1)"},
                            {3, 3, kRed, "plain draw: frame 0's red"},
                            {8, 8, kBlue, "plain draw: frame 0's blue corner at (8, 8)"},
                            {0, 0, kBack, "plain draw: nothing left of it"},
                            {16, 5, kGreen, "frame 3 of 2 is frame 1 (green)"},
                            {13, 1, kWhite, "frame 3 of 2: its white block"},
                            {33, 16, kRed, "stretched from (26, 14) to 16 x 6: frame 0's red"},
                            {30, 25, kBack, "stretched to width 0: nothing"},
                            {0, 44, kGreen, "the tiled row of frame 1 from the left edge"},
                            {63, 44, kGreen, "the tiled row of frame 1 to the right edge"},
                        });
    ExpectMatchesReference("sprite_forms", frame, kWidth, kHeight);
}

TEST_F(SpriteDraw, DrawsOffTheCullRectangleAreSkipped) {
    CSprite* s = Sprite("spr_two");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cullRadius, 6); // ceil(sqrt(4^2 + 4^2))
    // The visible area is the whole 64 x 48 frame: a sprite whose circle lies left of it is skipped.
    GR_D3D_Flush();
    s->Draw(0, -7, 20, 1, 1, 0, 0xFFFFFF, 1);
    s->DrawSimple(0, -7, 20);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 0);
    s->Draw(0, -5, 20, 1, 1, 0, 0xFFFFFF, 1); // the circle reaches in: drawn
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 6);
    // Scales widen the circle.
    s->Draw(0, -10, 20, 2, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 12);
    // The part forms do not cull; culling switched off draws everything.
    s->DrawPart(0, 0, 0, 8, 8, -100, 20, 1, 1, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 18);
    g_SpriteCullEnabled = false;
    s->Draw(0, -100, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 24);
    g_SpriteCullEnabled = true;
    // draw_sprite_general tests the circle of the drawn part where it appears, mirrored draws included: the part
    // drawn leftwards from x = 3 reaches into the view and is drawn.
    s->DrawGeneral(0, 0, 0, 8, 8, 3, 20, -1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 30);
    s->DrawGeneral(0, 0, 0, 8, 8, -3, 20, -1, -1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 30);
}

TEST_F(SpriteDraw, FramesWithoutAVouchedEntryReportAndDrawNothing) {
    CSprite* s = Sprite("spr_stray");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->FrameEntry(0), nullptr);
    GR_D3D_Flush();
    s->Draw(1, 20, 20, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 0);
    // A frame offset that points at bytes the texture-page reader never read is not drawn either.
    CSprite* two = Sprite("spr_two");
    const uint8_t* kept = two->frames[0];
    two->frames[0] = kept + 2;
    EXPECT_EQ(two->FrameEntry(0), nullptr);
    two->frames[0] = kept;
}

TEST_F(SpriteDraw, StripFramesAndRunTimeFramesDrawTheirOwnPixels) {
    CSprite* s = Sprite("spr_strip");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->frameCount, 3);
    for (int f = 0; f < 3; ++f) s->DrawSimple(f, float(2 + 6 * f), 2);
    // A copy owns textures made from frame images; the image changed at run time draws its new pixels.
    std::vector<uint8_t> px(4 * 4 * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4) px[i + 0] = 255, px[i + 1] = 255, px[i + 3] = 255; // yellow
    CSprite made;
    ASSERT_TRUE(made.SetFromStrip(CBitmap32::FromPixels(px.data(), 4, 4), 1, false, false, false, 0, 0));
    ASSERT_EQ(made.textureIds.size(), 1u);
    ASSERT_NE(made.FrameEntry(0), nullptr);
    made.DrawStretched(0, 2, 10, 8, 8, 0xFFFFFF, 1);
    const std::vector<uint8_t> frame = DrawnFrame();
    ExpectPixels(frame, {
                            {2, 2, kWhite, "strip frame 0's white top-left pixel"},
                            {4, 4, kRed, "strip frame 0"},
                            {10, 4, kGreen, "strip frame 1"},
                            {16, 4, kBlue, "strip frame 2"},
                            {9, 17, kYellow, "the run-time frame stretched to 8 x 8"},
                            {11, 17, kBack, "right of the run-time frame"},
                        });
    // The textures go with the sprite.
    const int id = made.textureIds[0];
    made.Clear();
    EXPECT_FALSE(Texture_Exists(id));
}

TEST_F(SpriteDraw, CopiesTakeTheirFrameImagesFromThePages) {
    // A trimmed frame comes back at its untrimmed size, transparent around the part the page holds.
    CSprite copy;
    copy.CopyFrom(*Sprite("spr_trim"));
    ASSERT_FALSE(copy.HasFrameImages());
    ASSERT_TRUE(copy.TakeFrameImagesFromPages());
    ASSERT_EQ(copy.bitmaps.size(), 1u);
    const CBitmap32& b = copy.bitmaps[0];
    ASSERT_EQ(b.GetWidth(), 12);
    ASSERT_EQ(b.GetHeight(), 12);
    EXPECT_EQ(b.Pixel(1, 1), 0u);
    EXPECT_EQ(b.Pixel(2, 2), kRed);
    EXPECT_EQ(b.Pixel(4, 2), kGreen);
    EXPECT_EQ(b.Pixel(2, 4), kBlue);
    EXPECT_EQ(b.Pixel(5, 5), kWhite);
    EXPECT_EQ(b.Pixel(9, 9), kRed);
    EXPECT_EQ(b.Pixel(10, 10), 0u);
    // It draws from a texture of its own now, and holds its images already.
    ASSERT_EQ(copy.FrameTextures().size(), 1u);
    EXPECT_NE(copy.FrameTextures()[0], Sprite("spr_trim")->FrameTextures()[0]);
    EXPECT_FALSE(copy.TakeFrameImagesFromPages());
    // Frames without a page entry give nothing, and the sprite stays as it was.
    CSprite stray;
    stray.CopyFrom(*Sprite("spr_stray"));
    EXPECT_FALSE(stray.TakeFrameImagesFromPages());
    EXPECT_FALSE(stray.HasFrameImages());
    EXPECT_TRUE(stray.FrameTextures().empty());
}

TEST_F(SpriteDraw, BackgroundsDrawFromTheirPngPage) {
    const CBackground* b = Background_Get(Background_Find("bg_strip"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 12);
    EXPECT_EQ(b->height, 4);
    ASSERT_NE(b->GetEntry(), nullptr);
    EXPECT_TRUE(Background_DrawPart(b, 4, 0, 8, 4, 2, 2, 2, 2, 0xFFFFFF, 1)); // green and blue, doubled
    EXPECT_TRUE(Background_DrawGeneral(b, 0, 0, 4, 4, 40, 2, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1));
    EXPECT_TRUE(Background_DrawTiled(b, 0, 30, 1, 1, true, false, 0, 0, 64, 48, 0xFFFFFF, 1));
    const std::vector<uint8_t> frame = DrawnFrame();
    ExpectPixels(frame, {
                            {2, 2, kWhite, "the part from x 4, doubled: the green frame's white pixel"},
                            {4, 4, kGreen, "the part, doubled: green"},
                            {12, 4, kBlue, "the part, doubled: blue"},
                            {41, 3, kRed, "the general form's red quarter"},
                            {1, 31, kRed, "the tiled row starts red"},
                            {17, 31, kGreen, "the tiled row repeats every 12 pixels"},
                            {63, 31, kRed, "the tiled row at the right edge"},
                        });
}

TEST_F(SpriteDraw, NineSliceStretchKeepsItsBorders) {
    CSprite* s = Sprite("spr_nine");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->NineSliceOn());
    EXPECT_EQ(s->nineSlice->left, 4);
    GR_D3D_Flush();
    s->DrawStretched(0, 2, 2, 28, 16, 0xFFFFFF, 1); // every mode stretch: one request of 54 vertices
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 54);
    const std::vector<uint8_t> frame = DrawnFrame();
    // The top edge (4 wide: green, yellow) stretches over 20; the left edge keeps its 4 columns.
    ExpectPixels(frame, {
                            {5, 5, kRed, "the top-left corner stays 4 x 4 (2..5, 2..5)"},
                            {26, 17, kRed, "the bottom-right corner stays 4 x 4 (26..29, 14..17)"},
                            {15, 3, kGreen, "the stretched top edge: green to x 15"},
                            {16, 3, kYellow, "the stretched top edge: yellow from x 16"},
                            {3, 9, kBlue, "the left edge: blue"},
                            {3, 12, kCyan, "the left edge: cyan"},
                            {15, 10, kWhite, "the centre stretches white"},
                            {30, 10, kBack, "right of the drawn size"},
                        });
}

TEST_F(SpriteDraw, NineSliceTileModesMatchTheReference) {
    CSprite* s = Sprite("spr_nine");
    ASSERT_NE(s, nullptr);
    CNineSliceData& n = *s->nineSlice;
    struct Case {
        int32_t modes[5];
        float x, y, w, h;
    } cases[] = {
        {{0, 0, 0, 0, 0}, 1, 1, 20, 14},   // stretch
        {{1, 1, 1, 1, 1}, 23, 1, 20, 14},  // repeat
        {{2, 2, 2, 2, 2}, 44, 1, 20, 14},  // mirror
        {{3, 3, 3, 3, 3}, 1, 17, 20, 14},  // single: the rest of each edge and the centre stays empty
        {{4, 4, 4, 4, 1}, 23, 17, 20, 14}, // hidden edges, repeated centre
        {{1, 2, 3, 4, 0}, 44, 17, 20, 14}, // one of each
    };
    for (const Case& c : cases) {
        std::copy(c.modes, c.modes + 5, n.tileModes);
        n.MarkChanged();
        s->DrawStretched(0, c.x, c.y, c.w, c.h, 0xFFFFFF, 1);
    }
    // A trimmed frame (its outer 2 pixels cut away) drawn stretched and repeated, and a rotated draw.
    CSprite* t = Sprite("spr_trim");
    t->DrawStretched(0, 2, 33, 18, 14, 0xFFFFFF, 1);
    std::fill(t->nineSlice->tileModes, t->nineSlice->tileModes + 5, NINESLICE_REPEAT);
    t->nineSlice->MarkChanged();
    t->DrawStretched(0, 23, 33, 18, 14, 0xFFFFFF, 1);
    std::fill(n.tileModes, n.tileModes + 5, NINESLICE_STRETCH);
    s->Draw(0, 50, 40, 1.5f, 1, 90, 0xFFFFFF, 1);
    const std::vector<uint8_t> frame = DrawnFrame();
    // The top edge's tile is 4 pixels: green, green, yellow, yellow.
    ExpectPixels(frame, {
                            {27, 2, kGreen, "repeat: the first tile's green"},
                            {29, 2, kYellow, "repeat: the first tile's yellow"},
                            {31, 2, kGreen, "repeat: the tile again from x 31"},
                            {48, 2, kGreen, "mirror: the first tile is not flipped"},
                            {52, 2, kYellow, "mirror: the second tile is flipped (yellow first)"},
                            {54, 2, kGreen, "mirror: the second tile's green last"},
                            {6, 22, kWhite, "single: one unscaled centre copy"},
                            {14, 22, kBack, "single: the rest of the centre empty"},
                            {30, 18, kBack, "hidden edges leave the corners only"},
                            {30, 24, kWhite, "hidden edges: the centre repeats"},
                        });
    ExpectMatchesReference("nineslice", frame, kWidth, kHeight);
}

TEST_F(SpriteDraw, NineSliceBordersThatLeaveNoCentreDrawOnlyTheBorders) {
    CSprite* s = Sprite("spr_nine");
    CNineSliceData& n = *s->nineSlice;
    // left + right equal to the width, top + bottom above the height: the centre has nothing to stretch.
    n.left = n.right = 6;
    n.top = n.bottom = 7;
    for (int mode : {NINESLICE_STRETCH, NINESLICE_REPEAT}) {
        std::fill(n.tileModes, n.tileModes + 5, mode);
        n.MarkChanged();
        GR_D3D_Flush();
        s->DrawStretched(0, 2 + 30 * float(mode), 2, 24, 20, 0xFFFFFF, 1);
        const std::vector<VertexTextured> v = PendingVertices(s);
        ASSERT_GT(v.size(), 0u);
        float maxX = -1e9f, maxY = -1e9f;
        for (size_t i = 0; i < v.size(); ++i) {
            ASSERT_TRUE(std::isfinite(v[i].x) && std::isfinite(v[i].y) && std::isfinite(v[i].u) &&
                        std::isfinite(v[i].v))
                << "mode " << mode << " vertex " << i;
            maxX = std::max(maxX, v[i].x);
            maxY = std::max(maxY, v[i].y);
        }
        // The far borders follow the near ones: 12 wide and 14 high from the position.
        EXPECT_FLOAT_EQ(maxX, 2 + 30 * float(mode) + 12);
        EXPECT_FLOAT_EQ(maxY, 2 + 14);
    }
    // A drawn size that is not a number draws nothing.
    GR_D3D_Flush();
    n.Draw(2, 2, std::nanf(""), 10, 0, 0xFFFFFF, 1, 0, s);
    EXPECT_EQ(GR_D3D_PendingVertexCount(), 0);
}

TEST_F(SpriteDraw, NineSliceCacheFollowsTheSpriteAndItsOrigin) {
    CSprite* s = Sprite("spr_nine");
    CNineSliceData& n = *s->nineSlice;
    std::fill(n.tileModes, n.tileModes + 5, NINESLICE_REPEAT);
    n.MarkChanged();
    s->DrawStretched(0, 2, 2, 20, 14, 0xFFFFFF, 1);
    EXPECT_FALSE(n.CacheIsStale());
    const size_t cut = n.CachedVertexCount();
    EXPECT_GT(cut, 54u);
    // Switching the settings off and on does not cut the tiles again; a border change does; so do the script
    // properties.
    n.enabled = false;
    n.enabled = true;
    EXPECT_FALSE(n.CacheIsStale());
    n.left = 2;
    n.MarkChanged();
    EXPECT_TRUE(n.CacheIsStale());
    n.left = 4;
    n.MarkChanged();
    s->DrawStretched(0, 2, 2, 20, 14, 0xFFFFFF, 1);
    ASSERT_FALSE(n.CacheIsStale());
    auto setProperty = [&n](const char* name, double value) {
        const RValue v = RValue_MakeReal(value);
        RValue_SetIndexed(n.GetSlotForWrite(Code_Variable_GetSlotId(name)), &v, &n, ARRAY_INDEX_NO_INDEX);
    };
    setProperty("enabled", 0);
    EXPECT_FALSE(n.enabled);
    setProperty("enabled", 1);
    EXPECT_TRUE(n.enabled);
    EXPECT_FALSE(n.CacheIsStale());
    setProperty("left", 4);
    EXPECT_EQ(n.left, 4);
    EXPECT_TRUE(n.CacheIsStale());
    // A moved origin places the cached tiles at the new origin.
    GR_D3D_Flush();
    s->originX = 4;
    s->originY = 0;
    s->Draw(0, 30, 30, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<VertexTextured> v = PendingVertices(s);
    ASSERT_GT(v.size(), 0u);
    float minX = 1e9f, minY = 1e9f;
    for (const VertexTextured& p : v) minX = std::min(minX, p.x), minY = std::min(minY, p.y);
    EXPECT_FLOAT_EQ(minX, 26);
    EXPECT_FLOAT_EQ(minY, 30);
}

TEST_F(SpriteDraw, NineSliceRefusesTheFormsThatCannotExpressIt) {
    CSprite* s = Sprite("spr_nine");
    EXPECT_ANY_THROW(s->DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1));
    EXPECT_ANY_THROW(s->DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 64, 48, 0xFFFFFF, 1));
    EXPECT_ANY_THROW(s->DrawPos(0, 0, 0, 4, 0, 4, 4, 0, 4, 0xFFFFFFFF, 1));
    s->nineSlice->enabled = false;
    EXPECT_NO_THROW(s->DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1));
}

} // namespace
