// Sprites: the SPRT chunk written by the tool and read back into the sprite table, refusal of damaged entries,
// the masks and the per-pixel tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/SpriteWriter.h"
#include "render/Sprite.h"
#include "world/Instance.h"
#include "world/World.h"
#include "world/WorldServices.h"
#include "../GameFileBytes.h"

namespace {

using gamefile::Build;
using gamefile::Load;
using gamefile::LoadDamagedChunks;
using gamefile::SetU32;
using gamefile::U32;

// File offset of the SPRT payload.
uint32_t Sprt(const std::vector<uint8_t>& f) { return gamefile::Chunk(f, "SPRT"); }

class SpriteLoadTest : public ::testing::Test {
protected:
    gamefile::QuietLoading quietLoading_;
    void SetUp() override {
        SpriteRecords_Register();
        Sprites_Install();
    }
    void TearDown() override {
        Sprite_FreeAll();
        World_FreeAll();
        GameData_Free();
        g_WorldResources = WorldResources{};
        GameWriter_ClearRegistrations();
        g_NewerRuntimeMode = false;
    }
};

const char* kGame = R"(
game "Sprites"
sprite spr_box 16 8 origin 4 2 bbox 1 0 14 7 bboxmode 2 frames 3 rotated
sprite spr_dot 10 3 origin 1 1 precise frames 2
spritemask spr_dot
#.........
.........#
..........
end
spritemask spr_dot
..........
..........
#########.
end
sprite spr_ext 6 5 origin 3 3 frames 4 extended
object obj_a sprite 1
end
)";

TEST_F(SpriteLoadTest, SpritesWrittenByTheToolReadBackWithEveryField) {
    ASSERT_EQ(Load(Build(kGame)), "");
    ASSERT_EQ(Sprite_Count(), 3);
    EXPECT_EQ(Sprite_CountUsed(), 3);

    CSprite* box = Sprite_Get(0);
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->name, "spr_box");
    EXPECT_EQ(box->width, 16);
    EXPECT_EQ(box->height, 8);
    EXPECT_EQ(box->originX, 4);
    EXPECT_EQ(box->originY, 2);
    EXPECT_EQ(box->bboxLeft, 1);
    EXPECT_EQ(box->bboxTop, 0);
    EXPECT_EQ(box->bboxRight, 14);
    EXPECT_EQ(box->bboxBottom, 7);
    EXPECT_EQ(box->bboxMode, 2);
    EXPECT_EQ(box->frameCount, 3);
    EXPECT_EQ(box->frames.size(), 3u);
    EXPECT_FALSE(box->precise);
    EXPECT_TRUE(box->rotatedRect);
    EXPECT_EQ(box->packedMaskCount, 0);
    // Corner distances from (4, 2): (12, 6) is the farthest, sqrt(180) = 13.4 rounded up.
    EXPECT_EQ(box->cullRadius, 14);

    CSprite* dot = Sprite_Get(1);
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(dot->precise);
    EXPECT_FALSE(dot->rotatedRect);
    EXPECT_EQ(dot->packedMaskCount, 2);
    EXPECT_FALSE(dot->masksUnpacked); // packed until a per-pixel test needs them

    // The extended form: the frame count follows in the bitmap payload.
    CSprite* ext = Sprite_Get(2);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->frameCount, 4);
    EXPECT_EQ(ext->kind, 0);
    EXPECT_EQ(ext->bboxRight, 5);
    EXPECT_EQ(ext->bboxBottom, 4);
    EXPECT_FLOAT_EQ(ext->playbackSpeed, 30.0f);

    EXPECT_EQ(Sprite_Find("spr_dot"), 1);
    EXPECT_EQ(Sprite_Find("spr_none"), -1);
    EXPECT_STREQ(Sprite_GetName(2), "spr_ext");
    EXPECT_STREQ(Sprite_GetName(3), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(-1), "<undefined>");
    EXPECT_FALSE(Sprite_Exists(3));

    // The world sees the box, the origin and the collision kind.
    WorldSprite ws{};
    ASSERT_TRUE(World_SpriteGet(0, &ws));
    EXPECT_EQ(ws.left, 1);
    EXPECT_EQ(ws.right, 14);
    EXPECT_EQ(ws.bottom, 7);
    EXPECT_EQ(ws.originX, 4);
    EXPECT_EQ(ws.frameCount, 3);
    EXPECT_TRUE(ws.rotatedRect);
    EXPECT_FALSE(World_SpriteGet(3, &ws));

    // A second load starts from an empty table.
    ASSERT_EQ(Load(Build("game \"None\"\n")), "");
    EXPECT_EQ(Sprite_Count(), 0);
}

TEST_F(SpriteLoadTest, MasksUnpackOnceLeftmostPixelInTheHighBit) {
    ASSERT_EQ(Load(Build(kGame)), "");
    CSprite* dot = Sprite_Get(1);
    ASSERT_NE(dot, nullptr);
    dot->PrepareMasks();
    ASSERT_TRUE(dot->masksUnpacked);
    ASSERT_EQ(dot->masks.size(), 2u);
    const uint8_t* m0 = dot->MaskForFrame(0);
    // Row 0 "#........." and row 1 ".........#": the tenth pixel lies in the second byte of the row.
    EXPECT_EQ(m0[0], 1);
    EXPECT_EQ(m0[1], 0);
    EXPECT_EQ(m0[10 + 9], 1);
    EXPECT_EQ(m0[10 + 8], 0);
    const uint8_t* m1 = dot->MaskForFrame(1);
    EXPECT_EQ(m1[20 + 8], 1);
    EXPECT_EQ(m1[20 + 9], 0);
    // Frame n uses mask n mod the count; negative frames wrap.
    EXPECT_EQ(dot->MaskForFrame(2), m0);
    EXPECT_EQ(dot->MaskForFrame(-1), m1);
    // A second preparation keeps the unpacked masks.
    dot->PrepareMasks();
    EXPECT_EQ(dot->MaskForFrame(0), m0);
}

TEST_F(SpriteLoadTest, DamagedEntriesRefuseTheLoadWithTheirReason) {
    const std::vector<uint8_t> good = Build(kGame);
    const uint32_t sprt = Sprt(good);
    ASSERT_NE(sprt, 0u);
    const uint32_t entry0 = U32(good, sprt + 4), entry1 = U32(good, sprt + 8);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        const char* expect;
    } cases[] = {
        {"count beyond the chunk", sprt, 1000000, "entry offsets run past the end of the chunk"},
        {"entry beyond the file", sprt + 4, uint32_t(good.size()) - 8, "sprite entry"},
        {"name beyond the file", entry0, uint32_t(good.size()) + 100, "sprite name"},
        {"negative width", entry0 + 4, uint32_t(-5), "is negative"},
        {"negative frame count", entry0 + 56, uint32_t(-7), "frame count -7 is negative"},
        {"frames beyond the file", entry0 + 56, 0x10000000u, "frame offsets run past the end of the file"},
        {"frame entry beyond the file", entry0 + 60, uint32_t(good.size()) - 4, "sprite frame entry"},
        {"masks beyond the file", entry1 + 60 + 2 * 4, 0x7fffffffu, "sprite collision masks"},
        {"mask rows beyond the file", entry1 + 8, 0x00ffffffu, "sprite collision masks"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        SetU32(bad, c.at, c.value);
        const std::string error = Load(bad);
        EXPECT_NE(error.find("SPRT"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(Sprite_Count(), 0) << c.what; // nothing half-read stays behind
    }
    // An unknown kind in the extended form.
    std::vector<uint8_t> bad = good;
    const uint32_t entry2 = U32(good, sprt + 12);
    ASSERT_EQ(int32_t(U32(good, entry2 + 56)), -1);
    SetU32(bad, entry2 + 64, 7);
    EXPECT_NE(Load(bad).find("sprite kind 7"), std::string::npos);
}

TEST_F(SpriteLoadTest, ASpriteWithoutPixelsKeepsNoMasks) {
    std::vector<uint8_t> f = Build(kGame);
    const uint32_t entry1 = U32(f, Sprt(f) + 8);
    SetU32(f, entry1 + 8, 0);                    // height 0: the masks take no bytes
    SetU32(f, entry1 + 60 + 2 * 4, 0x7fffffffu); // and claim a huge count
    ASSERT_EQ(Load(f), "");
    CSprite* dot = Sprite_Get(1);
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->packedMaskCount, 0);
    dot->PrepareMasks();
    EXPECT_FALSE(dot->masksUnpacked);
}

// Bytes of the chunk changed at random: every load either succeeds or names its problem, and never reads outside
// the file (the sanitizer build checks that).
TEST_F(SpriteLoadTest, RandomlyDamagedChunksLoadOrFailCleanly) {
    const int refused = LoadDamagedChunks(Build(kGame), "SPRT", 12345, 300, [](const std::string& error) {
        if (!error.empty()) {
            EXPECT_NE(error.find("SPRT"), std::string::npos) << error; // only the sprite chunk was damaged
            EXPECT_EQ(Sprite_Count(), 0) << error;
            return;
        }
        for (int i = 0; i < Sprite_Count(); ++i)
            if (CSprite* s = Sprite_Get(i)) {
                s->PrepareMasks();
                EXPECT_GE(s->frameCount, 0);
            }
    });
    EXPECT_GT(refused, 0); // the damage was noticed at least sometimes
}

TEST_F(SpriteLoadTest, ExtendedSkeletonEntriesKeepTheirHeaderAndVectorEntriesReadTheirPayload) {
    std::vector<uint8_t> f = Build(kGame);
    const uint32_t sprt = Sprt(f);
    const uint32_t entry2 = U32(f, sprt + 12);
    SetU32(f, entry2 + 64, 2); // skeleton
    ASSERT_EQ(Load(f), "");
    EXPECT_EQ(Sprite_Get(2)->kind, 2);
    EXPECT_EQ(Sprite_Get(2)->frameCount, SPRITE_SKELETON_FRAMES);
    SetU32(f, entry2 + 64, 1); // vector: the bitmap payload is no vector data, and the entry is refused
    EXPECT_NE(Load(f).find("SPRT: entry 2: vector sprite: "), std::string::npos) << Load(f);
}

TEST_F(SpriteLoadTest, BadSpriteLinesAreBuildErrors) {
    const char* const lines[] = {
        "sprite s 4\n",
        "sprite s -1 4\n",
        "sprite s 4 4 origin 1\n",
        "sprite s 4 4 wobbly\n",
        "sprite s 2 2\nspritemask s\n###\n..\nend\n",
        "sprite s 2 2\nspritemask s\n##\nend\n",
        "sprite s 2 2\nspritemask s\n#o\n..\nend\n",
        "spritemask t\n..\nend\n",
    };
    for (const char* text : lines) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(std::string("game \"Bad\"\n") + text, &bytes, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// ---- per-pixel tests over hand-made masks ----

// A sprite with one unpacked mask drawn from rows of '#' and '.'.
CSprite MakeSprite(std::vector<std::string> rows, int ox = 0, int oy = 0) {
    CSprite s;
    s.width = int(rows[0].size());
    s.height = int(rows.size());
    s.originX = ox;
    s.originY = oy;
    s.frameCount = 1;
    s.bboxRight = s.width - 1;
    s.bboxBottom = s.height - 1;
    std::vector<uint8_t> m;
    for (const auto& r : rows)
        for (char c : r) m.push_back(c == '#');
    s.masks.push_back(m);
    s.masksUnpacked = true;
    return s;
}

// The box an unrotated, unscaled instance of the sprite has at (x, y).
IBox BoxAt(const CSprite& s, int x, int y) {
    return {x - s.originX + s.bboxLeft, y - s.originY + s.bboxTop, x - s.originX + s.bboxRight,
            y - s.originY + s.bboxBottom};
}

TEST(SpritePrecise, PointAndRectangleReadTheMaskUnderThePixel) {
    // A hollow 5 x 5 square with its origin in the middle.
    CSprite s = MakeSprite({"#####", "#...#", "#.#.#", "#...#", "#####"}, 2, 2);
    // Instance at (10, 10): mask pixel (u, v) lies at room pixel (8 + u, 8 + v).
    EXPECT_TRUE(s.CollisionPoint(0, 10, 10, 1, 1, 0, 10, 10));  // the origin pixel (2, 2) is solid
    EXPECT_FALSE(s.CollisionPoint(0, 10, 10, 1, 1, 0, 9, 10));  // (1, 2) is empty
    EXPECT_TRUE(s.CollisionPoint(0, 10, 10, 1, 1, 0, 8, 9));    // the left edge
    EXPECT_FALSE(s.CollisionPoint(0, 10, 10, 1, 1, 0, 13, 10)); // outside the frame
    const IBox box = BoxAt(s, 10, 10);
    EXPECT_FALSE(s.CollisionRectangle(0, box, 10, 10, 1, 1, 0, IBox{9, 9, 9, 9}));
    EXPECT_TRUE(s.CollisionRectangle(0, box, 10, 10, 1, 1, 0, IBox{9, 9, 10, 10}));
    EXPECT_TRUE(s.CollisionRectangle(0, box, 10, 10, 1, 1, 0, IBox{11, 11, 30, 30})); // the corner (4, 4)
    // Doubled in size the empty ring is two pixels wide.
    const IBox big{6, 6, 15, 15};
    EXPECT_FALSE(s.CollisionPoint(0, 10, 10, 2, 2, 0, 8, 10));
    EXPECT_TRUE(s.CollisionPoint(0, 10, 10, 2, 2, 0, 6, 10));
    EXPECT_TRUE(s.CollisionRectangle(0, big, 10, 10, 2, 2, 0, IBox{6, 6, 6, 6}));
    // Turned a quarter: an asymmetric mask moves its solid column to a row.
    CSprite bar = MakeSprite({"#..", "#..", "#.."}, 1, 1);
    EXPECT_TRUE(bar.CollisionPoint(0, 10, 10, 1, 1, 0, 9, 10));
    EXPECT_FALSE(bar.CollisionPoint(0, 10, 10, 1, 1, 0, 10, 9));
    // Turned 90 degrees (anticlockwise on screen) the column becomes row 10, from x 9 to 11.
    EXPECT_TRUE(bar.CollisionPoint(0, 10, 10, 1, 1, 90, 11, 10));
    EXPECT_FALSE(bar.CollisionPoint(0, 10, 10, 1, 1, 90, 10, 11));
    EXPECT_FALSE(bar.CollisionPoint(0, 10, 10, 1, 1, 90, 10, 9));
}

TEST(SpritePrecise, EllipseAndLine) {
    CSprite s = MakeSprite({"#....", ".....", ".....", ".....", "....#"}, 0, 0);
    const IBox box = BoxAt(s, 0, 0);
    // An ellipse over the whole frame misses the corners.
    EXPECT_FALSE(s.CollisionEllipse(0, box, 0, 0, 1, 1, 0, IBox{0, 0, 4, 4}));
    // A small one around a corner meets it.
    EXPECT_TRUE(s.CollisionEllipse(0, box, 0, 0, 1, 1, 0, IBox{3, 3, 5, 5}));
    // Two pixels across: the radius is 0 on both axes and the centre pixel (4, 4) is tested.
    EXPECT_TRUE(s.CollisionEllipse(0, box, 0, 0, 1, 1, 0, IBox{4, 4, 5, 5}));
    EXPECT_FALSE(s.CollisionEllipse(0, box, 0, 0, 1, 1, 0, IBox{4, 3, 5, 4}));
    EXPECT_FALSE(s.CollisionEllipse(0, box, 0, 0, 1, 1, 0, IBox{2, 2, 3, 3}));
    // The diagonal passes both solid corners; the anti-diagonal none.
    EXPECT_TRUE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 1, 1, 4, 4));
    EXPECT_FALSE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 4, 0, 0, 4));
    // A horizontal line is the rectangle test.
    EXPECT_TRUE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 4, 4, 2, 4));
    EXPECT_FALSE(s.CollisionLine(0, box, 0, 0, 1, 1, 0, 0, 2, 4, 2));
}

TEST(SpritePrecise, WithoutMasksTheBoxResultStandsWithoutFramesNothingHits) {
    CSprite s;
    s.width = s.height = 4;
    s.frameCount = 1;
    const IBox box{0, 0, 3, 3};
    EXPECT_TRUE(s.CollisionPoint(0, 0, 0, 1, 1, 0, 1, 1));
    EXPECT_TRUE(s.CollisionRectangle(0, box, 0, 0, 1, 1, 0, box));
    CSprite empty = MakeSprite({"##", "##"});
    empty.frameCount = 0;
    EXPECT_FALSE(empty.CollisionPoint(0, 0, 0, 1, 1, 0, 0, 0));
    EXPECT_FALSE(Sprite_CollisionSprites(&empty, 0, box, 0, 0, 1, 1, 0, &s, 0, box, 0, 0, 1, 1, 0));
}

TEST(SpritePrecise, TwoSpritesMeetOnlyWhereBothAreSolid) {
    CSprite a = MakeSprite({"#...", "#...", "#...", "#..."});
    CSprite b = MakeSprite({"...#", "...#", "...#", "...#"});
    // b at x = -2: its solid column lies on room column 1, a's on column 0.
    IBox ba = BoxAt(a, 0, 0), bb = BoxAt(b, -2, 0);
    EXPECT_FALSE(Sprite_CollisionSprites(&a, 0, ba, 0, 0, 1, 1, 0, &b, 0, bb, -2, 0, 1, 1, 0));
    bb = BoxAt(b, -3, 0);
    EXPECT_TRUE(Sprite_CollisionSprites(&a, 0, ba, 0, 0, 1, 1, 0, &b, 0, bb, -3, 0, 1, 1, 0));
    // A sprite without masks counts wherever its frame is.
    CSprite plain;
    plain.width = plain.height = 4;
    plain.frameCount = 1;
    EXPECT_TRUE(Sprite_CollisionSprites(&a, 0, ba, 0, 0, 1, 1, 0, &plain, 0, ba, 0, 0, 1, 1, 0));
    IBox right{1, 0, 3, 3};
    EXPECT_FALSE(Sprite_CollisionSprites(&a, 0, ba, 0, 0, 1, 1, 0, &plain, 0, right, 1, 0, 1, 1, 0));
    // Scaled twice as wide a's solid column covers room columns 0 and 1.
    IBox wide{0, 0, 7, 3};
    EXPECT_TRUE(Sprite_CollisionSprites(&a, 0, wide, 0, 0, 2, 1, 0, &b, 0, BoxAt(b, -2, 0), -2, 0, 1, 1, 0));
    // A scale of 0 never meets.
    EXPECT_FALSE(Sprite_CollisionSprites(&a, 0, ba, 0, 0, 0, 1, 0, &b, 0, bb, -3, 0, 1, 1, 0));
}

TEST(SpritePrecise, FrameOfAnImageIndex) {
    EXPECT_EQ(Sprite_FrameOfImageIndex(2.7f), 2);
    EXPECT_EQ(Sprite_FrameOfImageIndex(-0.5f), -1);
    EXPECT_EQ(Sprite_FrameOfImageIndex(std::nanf("")), 0);
    EXPECT_EQ(Sprite_FrameOfImageIndex(1e30f), 0);
}

} // namespace
