// Skeleton sprites above the kit: the SPRT payload's texts made plain and its pages given to the atlas (extra atlas
// pages reuse the last image), and an instance state's animations, posing by frame numbers (the wrap across the
// animation's end, moving back), zero-duration animations, tracks, slot colours, skins, copies and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/FileLayer.h"
#include "gamedata/SkeletonText.h"
#include "graphics/TextureTable.h"
#include "render/Skeleton.h"
#include "render/Sprite.h"
#include "world/Instance.h"

namespace {

std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/games/skeleton/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The payload's texts: JSON then atlas, each scrambled over its own length.
std::vector<uint8_t> Texts(std::string json, std::string atlas) {
    std::vector<uint8_t> j(json.begin(), json.end()), a(atlas.begin(), atlas.end());
    GameData_SkeletonTextScramble(j.data(), uint32_t(j.size()));
    GameData_SkeletonTextScramble(a.data(), uint32_t(a.size()));
    j.insert(j.end(), a.begin(), a.end());
    return j;
}

class SkeletonStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        json = ReadFixture("hero.json");
        atlas = ReadFixture("hero.atlas");
        png = ReadFixture("hero.png");
        const std::vector<uint8_t> texts = Texts(json, atlas);
        ASSERT_TRUE(
            sprite.LoadFromPayload(texts.data(), uint32_t(json.size()), uint32_t(atlas.size()),
                                   {{reinterpret_cast<const uint8_t*>(png.data()), uint32_t(png.size()), 64, 32}}));
        state = CSkeletonInstance::Create(sprite.bundle);
        ASSERT_NE(state->skeleton, nullptr);
    }
    void TearDown() override {
        CSkeletonInstance::Destroy(state);
        sprite.Free();
        Texture_ClearTable();
    }
    std::string json, atlas, png;
    CSkeletonSprite sprite;
    CSkeletonInstance* state = nullptr;
};

TEST_F(SkeletonStateTest, PayloadTextsArePlainAndPagesLoad) {
    EXPECT_TRUE(sprite.IsValid());
    EXPECT_EQ(sprite.GetPageCount(), 1);
    const int tex = sprite.GetPageTexture(0);
    ASSERT_TRUE(Texture_Exists(tex));
    EXPECT_EQ(sprite.GetPageTexture(5), tex); // past the list: the first page's
    // Texts not scrambled do not read as a skeleton.
    std::vector<uint8_t> plain(json.begin(), json.end());
    plain.insert(plain.end(), atlas.begin(), atlas.end());
    CSkeletonSprite other;
    EXPECT_FALSE(other.LoadFromPayload(plain.data(), uint32_t(json.size()), uint32_t(atlas.size()), {}));
    EXPECT_FALSE(other.IsValid());
    EXPECT_EQ(other.GetPageTexture(0), -1);
}

TEST_F(SkeletonStateTest, ExtraAtlasPagesReuseTheLastImage) {
    // The atlas names a second page; the payload holds one image: both pages get it.
    std::string two = atlas +
                      "\nsecond.png\nsize: 64,32\nformat: RGBA8888\nfilter: Nearest,Nearest\nrepeat: none\n"
                      "leg\n  rotate: false\n  xy: 0, 0\n  size: 8, 8\n  orig: 8, 8\n  offset: 0, 0\n  index: -1\n";
    const std::vector<uint8_t> texts = Texts(json, two);
    CSkeletonSprite s;
    ASSERT_TRUE(s.LoadFromPayload(texts.data(), uint32_t(json.size()), uint32_t(two.size()),
                                  {{reinterpret_cast<const uint8_t*>(png.data()), uint32_t(png.size()), 64, 32}}));
    ASSERT_EQ(s.GetPageCount(), 2);
    const int a = s.GetPageTexture(0), b = s.GetPageTexture(1);
    EXPECT_TRUE(Texture_Exists(a));
    EXPECT_TRUE(Texture_Exists(b));
    EXPECT_NE(a, b);
    // The page textures go with the last holder of the data: a state keeps them alive after the sprite lets go.
    CSkeletonInstance* st = CSkeletonInstance::Create(s.bundle);
    s.Free();
    EXPECT_TRUE(Texture_Exists(a));
    CSkeletonInstance::Destroy(st);
    EXPECT_FALSE(Texture_Exists(a));
    EXPECT_FALSE(Texture_Exists(b));
}

TEST_F(SkeletonStateTest, NewStateStartsOnTheFirstAnimationWithTheDefaultSkin) {
    EXPECT_EQ(state->GetAnimationName(0), "walk");
    EXPECT_EQ(state->GetSkin(), "default");
    EXPECT_EQ(state->GetAttachment("body"), "body");
    EXPECT_FLOAT_EQ(state->GetFrameCount(nullptr, 0), 30); // room speed 30 without a room, one second
    EXPECT_FLOAT_EQ(state->GetFrameCount(nullptr, 1), 0);
    EXPECT_FLOAT_EQ(state->GetFrameCount(nullptr, -1), 0);
}

TEST_F(SkeletonStateTest, PosingByFramesWrapsTheShortWayRound) {
    // A fresh state poses on its first request, even at frame 0 at the origin.
    state->Pose(0, 0, 0, 1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(state->bounds.Count(), 1);
    state->Pose(29, 0, 0, 1, 1, 0, nullptr, nullptr); // frame 29 after 0: 29 frames on
    EXPECT_NEAR(state->state->GetCurrent(0)->trackTime * 30, 29, 1e-3);
    state->Pose(0, 0, 0, 1, 1, 0, nullptr, nullptr); // frame 0 after 29: one frame on, across the end
    EXPECT_NEAR(state->state->GetCurrent(0)->trackTime * 30, 30, 1e-3);
    state->Pose(5, 0, 0, 1, 1, 0, nullptr, nullptr);
    EXPECT_NEAR(state->state->GetCurrent(0)->trackTime * 30, 35, 1e-3);
    EXPECT_EQ(state->direction, 1);
    // Marked for update and posed at the same frame: no move, direction 0; then back by two frames.
    state->SetFrame(0, 5);
    state->Pose(5, 0, 0, 1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(state->direction, 0);
    state->Pose(3, 0, 0, 1, 1, 0, nullptr, nullptr);
    EXPECT_NEAR(state->state->GetCurrent(0)->trackTime * 30, 3, 1e-3);
    // The same arguments again change nothing.
    const float before = state->state->GetCurrent(0)->trackTime;
    state->Pose(3, 0, 0, 1, 1, 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(state->state->GetCurrent(0)->trackTime, before);
    // The transform: a mirrored, scaled, turned root.
    state->Pose(3, 50, 60, -2, 1, 90, nullptr, nullptr);
    EXPECT_FLOAT_EQ(state->skeleton->x, 50);
    EXPECT_FLOAT_EQ(state->skeleton->scaleX, -1);
    EXPECT_FLOAT_EQ(state->skeleton->bones[0].scaleX, 2);
    EXPECT_FLOAT_EQ(state->skeleton->bones[0].rotation, -90);
}

TEST_F(SkeletonStateTest, AnimationsAndTracks) {
    EXPECT_FALSE(state->SetAnimation("still")); // zero duration
    EXPECT_EQ(state->lastFrame, 0);
    EXPECT_EQ(state->GetAnimationName(0), "still");
    EXPECT_FALSE(state->SetAnimation("run"));
    EXPECT_EQ(state->GetAnimationName(0), "still");
    EXPECT_TRUE(state->SetAnimation("walk"));
    EXPECT_FALSE(state->SetAnimationOnTrack("idle", 1)); // set, but only track 0 reports success
    EXPECT_EQ(state->GetAnimationName(1), "idle");
    EXPECT_FALSE(state->SetAnimationOnTrack(nullptr, 2)); // no name: only track 0 takes the first animation
    EXPECT_EQ(state->GetAnimationName(2), "");
    EXPECT_TRUE(state->SetAnimationOnTrack(nullptr, 0));
    state->ClearTrack(1);
    EXPECT_EQ(state->GetAnimationName(1), "");
    EXPECT_FLOAT_EQ(state->GetAnimationDuration("idle"), 2);
    EXPECT_EQ(state->GetAnimationFrames("idle"), 60);
    EXPECT_EQ(state->GetAnimationFrames("run"), 0);
    const std::vector<double> f = state->GetEventFrames("walk", "step");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_DOUBLE_EQ(f[0], 15);
    EXPECT_DOUBLE_EQ(f[1], 22.5);
    EXPECT_TRUE(state->GetEventFrames("idle", "step").empty());
    // Frames of a track wrap into the animation.
    state->SetFrame(0, 35);
    EXPECT_NEAR(state->GetTrackFrame(0), 5, 1e-3);
    state->SetFrame(0, -1);
    EXPECT_NEAR(state->GetTrackFrame(0), 29, 1e-3);
    state->SetFrame(7, 3); // no such track: ignored
    EXPECT_FLOAT_EQ(state->GetTrackFrame(7), 0);
}

TEST_F(SkeletonStateTest, SlotColoursSkinsAndAttachments) {
    state->skeleton->FindSlot("arm")->color = SkColor{1, 0.5f, 0, 1};
    EXPECT_DOUBLE_EQ(state->GetSlotColour("arm"), 255 + 127 * 256.0 + 255 * 16777216.0);
    EXPECT_DOUBLE_EQ(state->GetSlotColour("nope"), -1);
    EXPECT_FLOAT_EQ(state->GetSlotAlpha("nope"), 1);
    state->SetSlotColour("arm", 0x0000FF);
    state->SetSlotAlpha("arm", 0.25f);
    EXPECT_FLOAT_EQ(state->skeleton->FindSlot("arm")->color.r, 1);
    EXPECT_FLOAT_EQ(state->skeleton->FindSlot("arm")->color.g, 0);
    EXPECT_FLOAT_EQ(state->GetSlotAlpha("arm"), 0.25f);
    state->SetSkin("red");
    EXPECT_EQ(state->GetSkin(), "red");
    state->SetSkin("blue"); // no such skin: kept
    EXPECT_EQ(state->GetSkin(), "red");
    state->SetAttachment("arm", "arm2", false);
    EXPECT_EQ(state->GetAttachment("arm"), "arm2");
    state->SetAttachment("arm", "arm2", true); // only the attachments made by script: none has the name
    EXPECT_EQ(state->GetAttachment("arm"), "arm2");
    EXPECT_TRUE(state->FindAttachment("arm", "arm2"));
    EXPECT_FALSE(state->FindAttachment("body", "arm2"));
    state->SetAttachment("arm", nullptr, false);
    EXPECT_EQ(state->GetAttachment("arm"), "");
    // A copy takes the animation, the skin and the attachments.
    state->SetAnimation("idle");
    state->SetAttachment("arm", "arm", false);
    CSkeletonInstance* copy = CSkeletonInstance::Copy(*state);
    EXPECT_EQ(copy->GetAnimationName(0), "idle");
    EXPECT_EQ(copy->GetSkin(), "red");
    EXPECT_EQ(copy->GetAttachment("arm"), "arm");
    CSkeletonInstance::Destroy(copy);
}

TEST_F(SkeletonStateTest, BoundsOfThePose) {
    IBox box;
    EXPECT_FALSE(state->CurrentBox(&box)); // never posed: no polygon yet
    Sk_SetYDown(true);
    state->Pose(0, 100, 100, 1, 1, 0, nullptr, nullptr);
    ASSERT_TRUE(state->CurrentBox(&box));
    EXPECT_EQ(box.left, 84);
    EXPECT_EQ(box.right, 116);
    EXPECT_EQ(box.top, 68);
    EXPECT_EQ(box.bottom, 100);
    const CSkeletonInstance::Placement p{0, 100, 100, 1, 1, 0};
    EXPECT_TRUE(state->CollisionPoint(p, 100, 84));
    EXPECT_FALSE(state->CollisionPoint(p, 120, 84));
    EXPECT_TRUE(state->CollisionLine(p, 0, 84, 200, 84));
    EXPECT_FALSE(state->CollisionRectangle(p, 90, 75, 110, 95)); // inside: no edge met
    EXPECT_TRUE(state->CollisionRectangle(p, 90, 75, 130, 95));
    EXPECT_TRUE(state->CollisionEllipse(p, 90, 75, 110, 95));
    EXPECT_FALSE(state->CollisionEllipse(p, 200, 200, 220, 220));
    EXPECT_EQ(state->GetBoundingBoxCount(), 1);
    std::string name;
    std::vector<float> pts;
    ASSERT_TRUE(state->GetBoundingBox(0, &name, &pts));
    EXPECT_EQ(name, "hitbox");
    EXPECT_EQ(pts.size(), 8u);
    EXPECT_FALSE(state->GetBoundingBox(1, &name, &pts));
    // Against another skeleton: overlapping boxes meet, distant ones do not.
    CSkeletonInstance* other = CSkeletonInstance::Create(sprite.bundle);
    EXPECT_TRUE(state->CollisionSkeleton(p, *other, {0, 120, 100, 1, 1, 0}));
    EXPECT_FALSE(state->CollisionSkeleton(p, *other, {0, 300, 100, 1, 1, 0}));
    CSkeletonInstance::Destroy(other);
    Sk_SetYDown(false);
}

} // namespace

namespace {

TEST(SkeletonFiles, JsonAndAtlasFilesMakeASkeletonSprite) {
    // The bundle is the folder of the test skeleton's files.
    FileLayer_Init(std::string(QV_SOURCE_DIR) + "/tests/games/skeleton/game.win", "", false);
    {
        CSprite s;
        EXPECT_FALSE(s.SetSkeletonFromFile("hero.png", 0, 0));     // not ".json": an image
        EXPECT_FALSE(s.SetSkeletonFromFile("missing.json", 0, 0)); // no such files
        EXPECT_FALSE(s.SetSkeletonFromFile(".json", 0, 0));        // too short a name
        EXPECT_EQ(s.kind, 0);
        ASSERT_TRUE(s.SetSkeletonFromFile("hero.JSON", 32, 64));
        EXPECT_EQ(s.kind, 2);
        EXPECT_EQ(s.frameCount, SPRITE_SKELETON_FRAMES);
        EXPECT_EQ(s.originX, 32);
        ASSERT_TRUE(s.skeleton && s.skeleton->IsValid());
        EXPECT_EQ(s.skeleton->GetPageCount(), 1);
        EXPECT_TRUE(Texture_Exists(s.skeleton->GetPageTexture(0))); // the page read beside the atlas
    }
    FileLayer_Reset();
    Texture_ClearTable();
}

} // namespace
