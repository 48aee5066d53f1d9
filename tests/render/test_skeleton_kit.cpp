// The skeletal-animation kit on its own: atlas and skeleton JSON reading (and refusal of bad texts), bone world
// transforms, attachments' world vertices, animations sampled at times, curves, mixing between animations on a
// track, keyed events, skins, and the bounds with their point and segment tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "render/SkeletonData.h"
#include "render/SkeletonPose.h"

namespace {

// Reads the hero atlas and JSON fixtures, builds skeletons and animation states from them, and
// compares the resulting numbers with values worked out by hand. The fixture parses the atlas
// first, because the skeleton's attachments look up their regions in it. Tests then change a pose
// or apply an animation and, where world positions matter, call UpdateWorldTransform before
// reading bones, vertices or bounds. The y direction is a global switch shared by all skeletons,
// so it is reset around each test.
std::string ReadFixture(const char* name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/tests/games/skeleton/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Holds the parsed atlas and skeleton data for one test. A test's SkSkeleton is built on a raw
// pointer to data, so it has to go before the fixture does; as a local of the test body it does.
class SkeletonKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sk_SetYDown(false);
        const std::string atlasText = ReadFixture("hero.atlas");
        std::string error;
        // The callback runs for each page during parsing and stands in for real texture loading.
        // It records the path, which is the given folder plus the page name, and sets texture 7, a
        // value the tests can recognise later in the attachments that use the page.
        atlas = SkAtlas::Parse(
            atlasText.data(), atlasText.size(), "dir/",
            [&](SkAtlasPage& page, const std::string& path) {
                pagePaths.push_back(path);
                page.texture = 7;
            },
            &error);
        ASSERT_TRUE(atlas) << error;
        const std::string json = ReadFixture("hero.json");
        data = SkSkeletonData::Parse(json.data(), json.size(), *atlas, &error);
        ASSERT_TRUE(data) << error;
    }
    void TearDown() override { Sk_SetYDown(false); }

    std::unique_ptr<SkAtlas> atlas;
    std::unique_ptr<SkSkeletonData> data;
    std::vector<std::string> pagePaths;
};

// Texture coordinates are pixels divided by the page size: the arm starts at x 32 on a page 64
// wide, so u is 32 / 64 = 0.5. An unknown region name gives null.
TEST_F(SkeletonKitTest, AtlasPagesAndRegions) {
    ASSERT_EQ(atlas->pages.size(), 1u);
    EXPECT_EQ(atlas->pages[0].name, "hero.png");
    EXPECT_EQ(atlas->pages[0].width, 64);
    EXPECT_EQ(atlas->pages[0].height, 32);
    ASSERT_EQ(pagePaths.size(), 1u);
    EXPECT_EQ(pagePaths[0], "dir/hero.png");
    const SkAtlasRegion* arm = atlas->FindRegion("arm");
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->x, 32);
    EXPECT_FLOAT_EQ(arm->u, 0.5f);
    EXPECT_FLOAT_EQ(arm->u2, 1.0f);
    EXPECT_FLOAT_EQ(arm->v2, 0.5f);
    EXPECT_EQ(atlas->FindRegion("leg"), nullptr);
}

TEST_F(SkeletonKitTest, SetupDataIsRead) {
    ASSERT_EQ(data->bones.size(), 3u);
    EXPECT_EQ(data->bones[2].parent, 1);
    EXPECT_FLOAT_EQ(data->bones[2].rotation, 90);
    EXPECT_FLOAT_EQ(data->bones[2].length, 20);
    ASSERT_EQ(data->slots.size(), 3u);
    EXPECT_EQ(data->slots[1].blendMode, SkBlendMode::Additive);
    EXPECT_TRUE(data->slots[1].hasDark);
    // Colours are stored as fractions of 255, so a byte of 128 becomes about 0.502.
    EXPECT_NEAR(data->slots[1].color.g, 128 / 255.0f, 1e-6);
    EXPECT_NEAR(data->slots[1].dark.b, 0x30 / 255.0f, 1e-6);
    ASSERT_NE(data->defaultSkin, nullptr);
    ASSERT_EQ(data->skins.size(), 2u);
    EXPECT_EQ(data->skins[1]->name, "red");
    const SkAttachment* arm2 = data->defaultSkin->Get(1, "arm2");
    ASSERT_NE(arm2, nullptr);
    EXPECT_EQ(arm2->name, "arm2");
    EXPECT_EQ(arm2->path, "arm"); // its region is the arm's
    EXPECT_EQ(arm2->texture, 7);
    ASSERT_EQ(data->animations.size(), 3u);
    EXPECT_FLOAT_EQ(data->FindAnimation("walk")->duration, 1.0f);
    EXPECT_FLOAT_EQ(data->FindAnimation("idle")->duration, 2.0f);
    EXPECT_FLOAT_EQ(data->FindAnimation("still")->duration, 0.0f);
    const SkTimeline* ev = data->FindAnimation("walk")->FindTimeline(SK_TIMELINE_EVENT);
    ASSERT_NE(ev, nullptr);
    // The literal number makes this fail if the event timeline's type value ever changes.
    EXPECT_EQ(ev->type, 7);
    ASSERT_EQ(ev->events.size(), 2u);
    EXPECT_EQ(ev->events[0].intValue, 1); // from the event's defaults
    EXPECT_EQ(ev->events[1].intValue, 7); // its own
    EXPECT_EQ(ev->events[1].stringValue, "late");
}

// A box or mesh with more values than two per vertex is read as weighted: a bone count, then bone,
// x, y and weight for each bone. So [1, 9, 0, 0, 1] names bone 9 where only bone 0 exists, and a
// bone count of 1e20 runs past the values left. The huge numbers must be refused too: 2000000000
// vertices would need 4000000000 coordinates, more than an int holds, and 1e30 does not fit an
// index. With three vertices the valid triangle indices are 0 to 2.
TEST_F(SkeletonKitTest, BadTextsAreRefused) {
    struct Case {
        const char* json;
        const char* reason;
    } cases[] = {
        {"{", "Invalid skeleton JSON"},
        {"[1, 2]", "Invalid skeleton JSON"},
        {"{\"bones\": []}", "the skeleton has no bones"},
        {"{\"bones\": [{\"name\": \"a\", \"parent\": \"b\"}]}", "Parent bone not found: b"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"x\"}]}", "Slot bone not found: x"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"a\"}],"
         " \"skins\": {\"default\": {\"s\": {\"q\": {}}}}}",
         "Region not found in atlas: q (region attachment: q)"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"a\"}],"
         " \"skins\": {\"default\": {\"s\": {\"m\": {\"type\": \"mesh\", \"path\": \"arm\", \"uvs\": [0, 0, 1, 0, 1, "
         "1],"
         " \"vertices\": [0, 0, 1, 0, 1, 1], \"triangles\": [0, 1, 3]}}}}}",
         "mesh m: a triangle names a missing vertex"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"a\"}],"
         " \"skins\": {\"default\": {\"s\": {\"b\": {\"type\": \"boundingbox\", \"vertexCount\": 2,"
         " \"vertices\": [1, 9, 0, 0, 1]}}}}}",
         "attachment b: a vertex names a missing bone"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"a\"}],"
         " \"skins\": {\"default\": {\"s\": {\"b\": {\"type\": \"boundingbox\", \"vertexCount\": 1,"
         " \"vertices\": [1e20, 0, 0, 0, 1]}}}}}",
         "attachment b: the weighted vertices end early"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"a\"}],"
         " \"skins\": {\"default\": {\"s\": {\"b\": {\"type\": \"boundingbox\", \"vertexCount\": 2000000000,"
         " \"vertices\": []}}}}}",
         "attachment b: bad vertex count"},
        {"{\"bones\": [{\"name\": \"a\"}], \"slots\": [{\"name\": \"s\", \"bone\": \"a\"}],"
         " \"skins\": {\"default\": {\"s\": {\"m\": {\"type\": \"mesh\", \"path\": \"arm\", \"uvs\": [0, 0, 1, 0, 1, "
         "1],"
         " \"vertices\": [0, 0, 1, 0, 1, 1], \"triangles\": [0, 1, 1e30]}}}}}",
         "mesh m: a triangle names a missing vertex"},
        {"{\"bones\": [{\"name\": \"a\"}], \"animations\": {\"x\": {\"events\": [{\"time\": 0, \"name\": \"no\"}]}}}",
         "Event not found: no"},
        {"{\"bones\": [{\"name\": \"a\"}], \"animations\": {\"x\": {\"bones\": {\"a\": {\"rotate\":"
         " [{\"time\": 1}, {\"time\": 0}]}}}}}",
         "animation x: key times go backwards"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(SkSkeletonData::Parse(c.json, std::strlen(c.json), *atlas, &error), nullptr) << c.json;
        // The whole message is compared, so the wording and the order of the parser's checks both
        // matter here.
        EXPECT_EQ(error, c.reason) << c.json;
    }
    std::string error;
    // A region's xy takes two numbers and this one has a single number.
    const char* badAtlas = "p.png\nsize: 8,8\nr\n  xy: 1\n";
    EXPECT_EQ(SkAtlas::Parse(
                  badAtlas, std::strlen(badAtlas), "", [](SkAtlasPage&, const std::string&) {}, &error),
              nullptr);
    EXPECT_EQ(error, "Atlas: bad xy in region r");
}

// World values change only when UpdateWorldTransform runs, so each edit of position, scale or
// rotation below is followed by a call before anything is read.
TEST_F(SkeletonKitTest, BoneWorldTransforms) {
    SkSkeleton sk(data.get());
    sk.UpdateWorldTransform();
    const SkBone& body = sk.bones[1];
    EXPECT_NEAR(body.worldX, 0, 1e-5);
    EXPECT_FLOAT_EQ(body.worldY, 16);
    const SkBone& arm = sk.bones[2];
    EXPECT_FLOAT_EQ(arm.worldX, 10);
    EXPECT_FLOAT_EQ(arm.worldY, 16);
    // The pair (a, c) is where the bone's x axis points and (b, d) its y axis. At 90 degrees cos
    // is 0 and sin is 1, so a = 0, c = 1 and b = -1.
    EXPECT_NEAR(arm.a, 0, 1e-6); // rotated a quarter: x runs up
    EXPECT_NEAR(arm.c, 1, 1e-6);
    EXPECT_NEAR(arm.b, -1, 1e-6);
    // Position, flip and the y-down mode.
    sk.x = 100;
    sk.y = 50;
    sk.scaleX = -1;
    // With y down the body's offset of 16 is subtracted, 50 - 16 = 34, and the flip turns the
    // arm's offset of 10 round, 100 - 10 = 90.
    Sk_SetYDown(true);
    sk.UpdateWorldTransform();
    EXPECT_FLOAT_EQ(sk.bones[1].worldX, 100);
    EXPECT_FLOAT_EQ(sk.bones[1].worldY, 34);
    EXPECT_FLOAT_EQ(sk.bones[2].worldX, 90);
    EXPECT_FLOAT_EQ(sk.bones[2].worldY, 34);
    // A scaled, rotated root carries its children.
    sk.scaleX = 1;
    sk.bones[0].scaleX = sk.bones[0].scaleY = 2;
    sk.bones[0].rotation = 90;
    sk.UpdateWorldTransform();
    // The offset (0, 16) turns to (-16, 0) and doubles to (-32, 0), so x is 100 - 32 = 68 and y
    // stays at the skeleton's 50.
    EXPECT_NEAR(sk.bones[1].worldX, 68, 1e-4); // (0, 16) turned a quarter, doubled, y down
    EXPECT_NEAR(sk.bones[1].worldY, 50, 1e-4);
}

// Sk_RegionWorldVertices fills eight floats, an x and y for each of four corners, so the buffer
// must have room for all of them. It reads the bone's world transform, which is why the update
// comes first.
TEST_F(SkeletonKitTest, RegionAndBoundingBoxVertices) {
    SkSkeleton sk(data.get());
    sk.UpdateWorldTransform();
    float v[8];
    Sk_RegionWorldVertices(*sk.slots[0].attachment, *sk.slots[0].bone, v);
    const float expected[8] = {-16, 0, -16, 32, 16, 32, 16, 0}; // bottom-left, top-left, top-right, bottom-right
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[i], expected[i], 1e-4) << i;
    EXPECT_FLOAT_EQ(sk.slots[0].attachment->uvs8[0], 0);
    EXPECT_FLOAT_EQ(sk.slots[0].attachment->uvs8[1], 1); // bottom-left takes v2
    // The arm's region lies along the arm bone (up the screen in y-up space).
    Sk_RegionWorldVertices(*sk.slots[1].attachment, *sk.slots[1].bone, v);
    // The arm bone sits at (10, 16) turned a quarter, so a local point (x, y) lands on (10 - y, 16
    // + x). The region's corner (0, -8) becomes (18, 16) and the opposite corner (32, 8) becomes
    // (2, 48).
    EXPECT_NEAR(v[0], 18, 1e-4);
    EXPECT_NEAR(v[1], 16, 1e-4);
    EXPECT_NEAR(v[4], 2, 1e-4);
    EXPECT_NEAR(v[5], 48, 1e-4);
    SkBounds bounds;
    bounds.Update(sk, true);
    ASSERT_EQ(bounds.Count(), 1);
    EXPECT_FLOAT_EQ(bounds.minX, -16);
    EXPECT_FLOAT_EQ(bounds.minY, 0);
    EXPECT_FLOAT_EQ(bounds.maxX, 16);
    EXPECT_FLOAT_EQ(bounds.maxY, 32);
    // ContainsPoint returns the index of the polygon that holds the point, or -1 when none does.
    EXPECT_EQ(bounds.ContainsPoint(0, 16), 0);
    EXPECT_EQ(bounds.ContainsPoint(20, 16), -1);
    EXPECT_TRUE(bounds.IntersectsSegment(-30, 16, 30, 16));
    EXPECT_TRUE(bounds.IntersectsSegment(16, -5, 16, 5));  // a vertical segment on the right edge
    // IntersectsSegment tests edges alone, so a caller that also wants to catch a segment lying
    // inside needs ContainsPoint on one of its ends.
    EXPECT_FALSE(bounds.IntersectsSegment(-5, 10, 5, 20)); // wholly inside: meets no edge
    EXPECT_FALSE(bounds.IntersectsSegment(-30, 40, 30, 40));
    // Without the bounding box attached the bounds are empty.
    sk.slots[2].attachment = nullptr;
    // The polygons are those of the last Update, so a changed attachment shows only after another
    // one.
    bounds.Update(sk, true);
    EXPECT_EQ(bounds.Count(), 0);
    EXPECT_EQ(bounds.ContainsPoint(0, 16), -1);
}

TEST_F(SkeletonKitTest, WeightedVertices) {
    const char* json = "{\"bones\": [{\"name\": \"root\"}, {\"name\": \"b\", \"parent\": \"root\", \"x\": 10}],"
                       " \"slots\": [{\"name\": \"s\", \"bone\": \"root\", \"attachment\": \"bb\"}],"
                       " \"skins\": {\"default\": {\"s\": {\"bb\": {\"type\": \"boundingbox\", \"vertexCount\": 3,"
                       " \"vertices\": [1, 0, 0, 0, 1,  2, 0, 0, 0, 0.5, 1, 0, 0, 0.5,  1, 1, 0, 4, 1]}}}}}";
    std::string error;
    auto d = SkSkeletonData::Parse(json, std::strlen(json), *atlas, &error);
    ASSERT_TRUE(d) << error;
    SkSkeleton sk(d.get());
    sk.UpdateWorldTransform();
    SkBounds b;
    b.Update(sk, true);
    ASSERT_EQ(b.Count(), 1);
    const std::vector<float>& p = b.polygons[0];
    ASSERT_EQ(p.size(), 6u);
    EXPECT_FLOAT_EQ(p[0], 0);  // on the root
    EXPECT_FLOAT_EQ(p[2], 5);  // halfway between the root and b
    EXPECT_FLOAT_EQ(p[4], 10); // on b
    EXPECT_FLOAT_EQ(p[5], 4);
}

TEST_F(SkeletonKitTest, AnimationAtTimes) {
    SkSkeleton sk(data.get());
    const SkAnimation* walk = data->FindAnimation("walk");
    struct Case {
        float time;
        float armRotation, bodyX;
    } cases[] = {{0, 90, 0}, {0.25f, 112.5f, 2.5f}, {0.5f, 135, 5}, {0.999f, 179.91f, 9.99f},
                 {1, 90, 0}, {1.5f, 135, 5}};
    for (const Case& c : cases) {
        Sk_ApplyAnimation(*walk, sk, -1, c.time, true, nullptr, 1, true);
        EXPECT_NEAR(sk.bones[2].rotation, c.armRotation, 1e-3) << c.time;
        EXPECT_NEAR(sk.bones[1].x, c.bodyX, 1e-3) << c.time;
    }
    // Not looping: held at the end.
    Sk_ApplyAnimation(*walk, sk, -1, 1.5f, false, nullptr, 1, true);
    EXPECT_NEAR(sk.bones[2].rotation, 180, 1e-4);
    EXPECT_NEAR(sk.bones[1].x, 10, 1e-4);
    // Alpha mixes from the setup pose.
    Sk_ApplyAnimation(*walk, sk, -1, 1, false, nullptr, 0.5f, true);
    EXPECT_NEAR(sk.bones[2].rotation, 135, 1e-4);
    // Attachment and colour keys.
    const SkAnimation* idle = data->FindAnimation("idle");
    // Colours blend between keys, but an attachment cannot: it switches when its key is reached.
    Sk_ApplyAnimation(*idle, sk, -1, 0.5f, false, nullptr, 1, true);
    EXPECT_EQ(sk.slots[1].attachment, data->defaultSkin->Get(1, "arm")); // before the first key: setup
    EXPECT_NEAR(sk.slots[1].color.r, 0.75f, 1e-5);
    Sk_ApplyAnimation(*idle, sk, -1, 1.0f, false, nullptr, 1, true);
    EXPECT_EQ(sk.slots[1].attachment, data->defaultSkin->Get(1, "arm2"));
    EXPECT_NEAR(sk.slots[1].color.a, 0.5f, 1e-5);
}

// Percent maps the fraction of time between two keys to the fraction of the change. A stepped
// curve stays at 0 until the next key. The ease curve's control points (0.5, 0) and (0.5, 1) make
// it slow at both ends and symmetric about the middle, while points on the diagonal give back the
// input.
TEST(SkeletonCurve, LinearSteppedBezier) {
    SkCurve linear, stepped{SkCurve::Stepped}, ease{SkCurve::Bezier, 0.5f, 0, 0.5f, 1};
    EXPECT_FLOAT_EQ(linear.Percent(0.3f), 0.3f);
    EXPECT_FLOAT_EQ(stepped.Percent(0.9f), 0);
    EXPECT_NEAR(ease.Percent(0.5f), 0.5f, 1e-3);
    EXPECT_LT(ease.Percent(0.2f), 0.2f);
    EXPECT_GT(ease.Percent(0.8f), 0.8f);
    SkCurve straight{SkCurve::Bezier, 0.25f, 0.25f, 0.75f, 0.75f};
    EXPECT_NEAR(straight.Percent(0.3f), 0.3f, 1e-3);
}

struct Heard {
    std::vector<std::pair<int, std::string>> events;
};

// The listener is a plain function and cannot capture, so it reaches the test's record through the
// state's owner, which has to point at a Heard before an event fires. Any type other than a keyed
// event fails the test.
void Listen(SkAnimationState* state, int type, int track, const SkEvent* e) {
    auto* h = static_cast<Heard*>(state->owner);
    EXPECT_EQ(type, SK_EVENT_EVENT);
    h->events.emplace_back(track, e->data->name + ":" + std::to_string(e->intValue));
}

// Update only moves time; Apply fires the keys passed since the previous Apply. Track 0 goes 0,
// 0.6, 0.9, 1.6, and the last step passes the first key's second occurrence at 1.5. Going back to
// 1.1 must not fire that key again.
TEST_F(SkeletonKitTest, StateEventsFireOncePerPass) {
    SkSkeleton sk(data.get());
    SkAnimationStateData sd(data.get());
    SkAnimationState st(&sd);
    Heard heard;
    st.owner = &heard;
    st.listener = Listen;
    ASSERT_NE(st.SetAnimation(0, data->FindAnimation("walk"), true), nullptr);
    st.Apply(sk);
    EXPECT_TRUE(heard.events.empty());
    st.Update(0.6f);
    st.Apply(sk);
    ASSERT_EQ(heard.events.size(), 1u);
    EXPECT_EQ(heard.events[0].second, "step:1");
    st.Update(0.3f); // 0.9: the second key
    st.Apply(sk);
    ASSERT_EQ(heard.events.size(), 2u);
    EXPECT_EQ(heard.events[1].second, "step:7");
    st.Update(0.7f); // 1.6 loops past 0.5 again
    st.Apply(sk);
    ASSERT_EQ(heard.events.size(), 3u);
    EXPECT_EQ(heard.events[2].second, "step:1");
    st.Update(-0.5f); // backwards: nothing fires
    st.Apply(sk);
    EXPECT_EQ(heard.events.size(), 3u);
    // Higher tracks report their index.
    st.SetAnimation(2, data->FindAnimation("walk"), false);
    // Setting track 2 while only track 0 exists also makes room for an empty track 1, so the count
    // is the highest index plus one.
    EXPECT_EQ(st.TrackCount(), 3);
    st.Update(0.8f);
    st.Apply(sk);
    // Track 0 moves on from 1.1 to 1.9 in the same step and adds events of its own, so the total
    // is given as a lower bound; the last event heard must still be track 2's.
    ASSERT_GE(heard.events.size(), 5u);
    EXPECT_EQ(heard.events.back().first, 2);
}

// Mix times belong to a direction: setting walk to idle leaves idle to walk at 0. An unknown
// animation name is reported with false.
TEST_F(SkeletonKitTest, MixingCrossfades) {
    SkSkeleton sk(data.get());
    SkAnimationStateData sd(data.get());
    EXPECT_TRUE(sd.SetMixByName("walk", "idle", 1.0f));
    EXPECT_FALSE(sd.SetMixByName("walk", "run", 1.0f));
    EXPECT_FLOAT_EQ(sd.GetMix(data->FindAnimation("walk"), data->FindAnimation("idle")), 1.0f);
    EXPECT_FLOAT_EQ(sd.GetMix(data->FindAnimation("idle"), data->FindAnimation("walk")), 0.0f);
    SkAnimationState st(&sd);
    st.SetAnimation(0, data->FindAnimation("walk"), true);
    st.Update(1.0f);
    st.Apply(sk);
    // Because a mix time is set for this pair, the old entry stays on as mixingFrom and keeps
    // advancing until the mix ends.
    SkTrackEntry* e = st.SetAnimation(0, data->FindAnimation("idle"), true);
    ASSERT_NE(e->mixingFrom, nullptr);
    st.Update(0.5f);
    st.Apply(sk);
    // The arm is keyed by both: walk at 0.5 (135) toward idle at 0.5 (67.5), halfway.
    EXPECT_NEAR(sk.bones[2].rotation, 101.25f, 1e-3);
    // The body is keyed by walk alone: it fades back to its setup x.
    EXPECT_NEAR(sk.bones[1].x, 2.5f, 1e-4);
    st.Update(0.6f); // the mix is over
    // The mix has run for 1.1 of its 1 second. Update itself lets go of the old entry, before the
    // next Apply.
    EXPECT_EQ(st.GetCurrent(0)->mixingFrom, nullptr);
    st.Apply(sk);
    // Idle turns the arm by -45 a second, so at 1.1 seconds it has turned 49.5 from 90.
    EXPECT_NEAR(sk.bones[2].rotation, 90 - 49.5f, 1e-3);
    // Without a mix the new animation replaces the old at once; clearing a track empties it.
    st.SetAnimation(0, data->FindAnimation("walk"), true);
    EXPECT_EQ(st.GetCurrent(0)->mixingFrom, nullptr);
    st.ClearTrack(0);
    EXPECT_EQ(st.GetCurrent(0), nullptr);
    st.ClearTrack(5); // out of range: nothing
}

TEST_F(SkeletonKitTest, SkinsSwitchAttachments) {
    SkSkeleton sk(data.get());
    EXPECT_EQ(sk.slots[0].attachment, data->defaultSkin->Get(0, "body"));
    EXPECT_FALSE(sk.SetSkinByName("blue"));
    // Setting a skin replaces what a slot already shows: the body attachment is swapped for the
    // red skin's attachment of the same name.
    ASSERT_TRUE(sk.SetSkinByName("red"));
    const SkAttachment* red = data->FindSkin("red")->Get(0, "body");
    EXPECT_EQ(sk.slots[0].attachment, red);
    EXPECT_FLOAT_EQ(red->color.g, 0);
    // The skin's attachment wins, the default skin fills in the rest.
    EXPECT_EQ(sk.GetAttachment(0, "body"), red);
    EXPECT_EQ(sk.GetAttachment(1, "arm2"), data->defaultSkin->Get(1, "arm2"));
    sk.SetSkin(data->defaultSkin);
    EXPECT_EQ(sk.slots[0].attachment, data->defaultSkin->Get(0, "body"));
}

} // namespace
