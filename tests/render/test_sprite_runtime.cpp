// Run-time sprites: frames cut from strips, bounding boxes and masks built from frame images (sprite_collision_mask's
// shapes, tolerance, shared masks), and the precise tests against a brute-force walk over every room pixel for
// rotated and scaled sprites.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graphics/Bitmap.h"
#include "graphics/TextureTable.h"
#include "render/Sprite.h"
#include "world/Instance.h"

namespace {

// Frames made here get textures in the texture table; its slots are kept for reuse until the table is cleared.
class ClearTextureTable : public ::testing::Environment {
    void TearDown() override {
        Texture_FreeAll();
        Texture_ClearTable();
    }
};
[[maybe_unused]] ::testing::Environment* const s_clearTextures =
    ::testing::AddGlobalTestEnvironment(new ClearTextureTable);

// A frame image from rows of characters: '#' opaque (alpha 255), '+' alpha 100, anything else clear.
CBitmap32 Frame(const std::vector<std::string>& rows) {
    const int w = int(rows[0].size()), h = int(rows.size());
    std::vector<uint32_t> px;
    for (const auto& r : rows)
        for (char c : r) px.push_back(c == '#' ? 0xFF0000FFu : c == '+' ? 0x6400FF00u : 0x00FFFFFFu);
    return CBitmap32::FromPixels(px.data(), w, h);
}

CSprite FromFrames(const std::vector<std::vector<std::string>>& frames, int ox = 0, int oy = 0) {
    CSprite s;
    s.width = int(frames[0][0].size());
    s.height = int(frames[0].size());
    s.originX = ox;
    s.originY = oy;
    for (const auto& f : frames) s.bitmaps.push_back(Frame(f));
    s.RebuildFrames();
    return s;
}

std::string MaskText(const CSprite& s, int frame) {
    const uint8_t* m = s.MaskForFrame(frame);
    std::string out;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) out += m && m[y * s.width + x] ? '#' : '.';
        out += '\n';
    }
    return out;
}

TEST(SpriteRuntime, MasksAndAutomaticBoxFromAlpha) {
    CSprite s = FromFrames({{".....", ".#+..", ".....", "....."}, {".....", ".....", ".....", "...#."}});
    EXPECT_EQ(s.frameCount, 2);
    ASSERT_TRUE(s.masksUnpacked);
    EXPECT_EQ(MaskText(s, 0), ".....\n.##..\n.....\n.....\n");
    EXPECT_EQ(MaskText(s, 1), ".....\n.....\n.....\n...#.\n");
    EXPECT_EQ(MaskText(s, 3), MaskText(s, 1)); // frame n mod the mask count
    // The box holds every pixel of every frame with alpha above 0.
    EXPECT_EQ(s.bboxLeft, 1);
    EXPECT_EQ(s.bboxTop, 1);
    EXPECT_EQ(s.bboxRight, 3);
    EXPECT_EQ(s.bboxBottom, 3);
    // Not precise: no masks, the box result stands.
    CSprite loose;
    loose.width = loose.height = 2;
    loose.precise = false;
    loose.bitmaps.push_back(Frame({"##", "##"}));
    loose.RebuildFrames();
    EXPECT_FALSE(loose.masksUnpacked);
    EXPECT_TRUE(loose.CollisionPoint(0, 0, 0, 1, 1, 0, 100, 100));
}

TEST(SpriteRuntime, CollisionMaskShapes) {
    const std::vector<std::string> blank = {".......", ".......", ".......", ".......", "......."};
    CSprite s = FromFrames({{".......", "..#....", ".......", "....+..", "......."}, blank});
    const IBox any{0, 0, 0, 0};
    // Precise, tolerance 0, shared masks: frame 1 (empty) takes frame 0's shape.
    s.SetCollisionMask(false, 0, any, 0, 0);
    EXPECT_EQ(MaskText(s, 0), ".......\n..#....\n.......\n....#..\n.......\n");
    EXPECT_EQ(MaskText(s, 1), MaskText(s, 0));
    EXPECT_EQ((IBox{s.bboxLeft, s.bboxTop, s.bboxRight, s.bboxBottom}.right), 4);
    // Separate masks keep frame 1 empty; a tolerance of 100 drops the half-clear pixel and shrinks the box.
    s.SetCollisionMask(true, 0, any, 0, uint32_t(100) << 24);
    EXPECT_EQ(MaskText(s, 0), ".......\n..#....\n.......\n.......\n.......\n");
    EXPECT_EQ(MaskText(s, 1), ".......\n.......\n.......\n.......\n.......\n");
    EXPECT_EQ(s.bboxRight, 2);
    EXPECT_EQ(s.bboxBottom, 1);
    // Tolerance 255: no pixel qualifies, empty masks and the box 0, 0, 0, 0.
    s.SetCollisionMask(true, 0, any, 0, uint32_t(255) << 24);
    EXPECT_EQ(MaskText(s, 0), MaskText(s, 1));
    EXPECT_EQ(s.bboxLeft + s.bboxTop + s.bboxRight + s.bboxBottom, 0);
    // Rectangle over a manual box clamped into the frame (right 99 -> 6, top -3 -> 0).
    s.SetCollisionMask(true, 2, IBox{5, -3, 99, 1}, 1, 0);
    EXPECT_EQ(s.bboxRight, 6);
    EXPECT_EQ(s.bboxTop, 0);
    EXPECT_EQ(MaskText(s, 1), ".....##\n.....##\n.......\n.......\n.......\n");
    // Ellipse and diamond over the full frame.
    s.SetCollisionMask(true, 1, any, 2, 0);
    EXPECT_EQ(MaskText(s, 0), ".#####.\n#######\n#######\n#######\n.#####.\n");
    s.SetCollisionMask(true, 1, any, 3, 0);
    EXPECT_EQ(MaskText(s, 0), "...#...\n.#####.\n#######\n.#####.\n...#...\n");
    // A one-pixel box gives a one-pixel ellipse (radii 0.5).
    s.SetCollisionMask(true, 2, IBox{3, 2, 3, 2}, 2, 0);
    EXPECT_EQ(MaskText(s, 0), ".......\n.......\n...#...\n.......\n.......\n");
    // The stored mode is not changed by any of this.
    EXPECT_EQ(s.bboxMode, 0);
}

TEST(SpriteRuntime, GameFileSpritesOnlyDropTheirMasks) {
    CSprite s;
    s.width = s.height = 2;
    s.frameCount = 1;
    s.masks.push_back({1, 0, 0, 0});
    s.masksUnpacked = true;
    s.SetCollisionMask(true, 1, IBox{0, 0, 0, 0}, 1, 0);
    EXPECT_FALSE(s.masksUnpacked);
    EXPECT_TRUE(s.masks.empty());
}

TEST(SpriteRuntime, StripsCutIntoEqualFrames) {
    std::vector<uint32_t> px(100 * 20, 0xFF000000u);
    const CBitmap32 strip = CBitmap32::FromPixels(px.data(), 100, 20);
    CSprite s;
    ASSERT_TRUE(s.SetFromStrip(strip, 3, true, false, false, 4, 5));
    EXPECT_EQ(s.frameCount, 3);
    EXPECT_EQ(s.width, 33); // the remainder column is dropped
    EXPECT_EQ(s.height, 20);
    EXPECT_EQ(s.originX, 4);
    EXPECT_EQ(s.originY, 5);
    ASSERT_TRUE(s.SetFromStrip(strip, 0, true, false, false, 0, 0));
    EXPECT_EQ(s.frameCount, 1);
    EXPECT_EQ(s.width, 100);
    EXPECT_FALSE(s.SetFromStrip(strip, 101, true, false, false, 0, 0)); // frames narrower than a pixel
    EXPECT_FALSE(s.LoadFromFileData({1, 2, 3}, 1, true, false, false, 0, 0));
}

// ---- brute force ----------------------------------------------------------------------------------------------------

// The mask pixel a room pixel shows, worked out from scratch: turn the pixel's offset from the instance back by the
// angle, undo the scale, add the origin.
bool SolidAt(const CSprite& s, int frame, double x, double y, double xs, double ys, double angle, double i, double j) {
    const double a = -angle * 3.1415927 / 180.0;
    const double dx = i - x, dy = j - y;
    const double u = std::floor((dx * std::cos(a) + dy * std::sin(a)) / xs + s.originX);
    const double v = std::floor((dy * std::cos(a) - dx * std::sin(a)) / ys + s.originY);
    if (u < 0 || v < 0 || u >= s.width || v >= s.height) return false;
    return s.MaskForFrame(frame)[int(v) * s.width + int(u)] != 0;
}

TEST(SpriteRuntime, PreciseTestsAgreeWithABruteForceWalk) {
    CSprite s = FromFrames({{"..#####.", ".#.....#", "#..##...", "#..##..#", ".#.....#", "..#####."}}, 3, 2);
    std::mt19937 rng(27);
    std::uniform_real_distribution<float> scale(0.4f, 2.6f), angle(-180.f, 180.f);
    std::uniform_int_distribution<int> coord(-14, 14), size(0, 5);
    const IBox everywhere{-40, -40, 40, 40};
    int hits = 0, cases = 0;
    for (int n = 0; n < 300; ++n) {
        const float xs = (n % 5 == 0 ? -1.f : 1.f) * scale(rng), ys = scale(rng);
        const float ang = n % 3 == 0 ? 0.f : angle(rng);
        const int px = coord(rng), py = coord(rng);
        // The point form with the half-pixel centre.
        const bool unrotated = std::fabs(ang) < 0.0001f;
        bool expectPoint = SolidAt(s, 0, -0.5, -0.5, xs, ys, ang, px, py);
        EXPECT_EQ(s.CollisionPoint(0, 0, 0, xs, ys, ang, px, py), expectPoint)
            << "point " << px << "," << py << " scale " << xs << "," << ys << " angle " << ang;
        // Rectangles (rotated or scaled, so the rotated form applies) against every pixel inside them.
        if (xs == 1 && ys == 1 && unrotated) continue;
        const IBox r{px, py, px + size(rng), py + size(rng)};
        bool expectRect = false;
        for (int i = r.left; i <= r.right; ++i)
            for (int j = r.top; j <= r.bottom; ++j) expectRect |= SolidAt(s, 0, -0.5, -0.5, xs, ys, ang, i, j);
        EXPECT_EQ(s.CollisionRectangle(0, everywhere, 0, 0, xs, ys, ang, r), expectRect)
            << "rectangle at " << px << "," << py << " scale " << xs << "," << ys << " angle " << ang;
        hits += expectRect;
        ++cases;
    }
    EXPECT_GT(hits, cases / 10); // the cases reach both answers
    EXPECT_LT(hits, cases);
}

TEST(SpriteRuntime, SpritePairsAgreeWithABruteForceWalk) {
    CSprite a = FromFrames({{"#......#", ".#....#.", "..#..#..", "...##..."}}, 4, 2);
    CSprite b = FromFrames({{"####", "#..#", "#..#", "####"}}, 2, 2);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> scale(0.5f, 2.0f), angle(-180.f, 180.f);
    std::uniform_int_distribution<int> coord(-9, 9);
    const IBox everywhere{-40, -40, 40, 40};
    int hits = 0, cases = 0;
    for (int n = 0; n < 200; ++n) {
        const float xsA = scale(rng), ysA = scale(rng), xsB = scale(rng), ysB = scale(rng);
        const float angA = angle(rng), angB = angle(rng);
        const int xb = coord(rng), yb = coord(rng);
        bool expect = false;
        for (int i = everywhere.left; i <= everywhere.right && !expect; ++i)
            for (int j = everywhere.top; j <= everywhere.bottom && !expect; ++j)
                expect = SolidAt(a, 0, 0, 0, xsA, ysA, angA, i, j) && SolidAt(b, 0, xb, yb, xsB, ysB, angB, i, j);
        EXPECT_EQ(
            Sprite_CollisionSprites(&a, 0, everywhere, 0, 0, xsA, ysA, angA, &b, 0, everywhere, xb, yb, xsB, ysB, angB),
            expect)
            << "b at " << xb << "," << yb << " angles " << angA << "," << angB;
        hits += expect;
        ++cases;
    }
    EXPECT_GT(hits, cases / 10);
    EXPECT_LT(hits, cases);
}

} // namespace
