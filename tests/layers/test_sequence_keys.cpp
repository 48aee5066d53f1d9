// Keyframe stores: insertion order, the span searches and the keyframes crossed by a moving head under each loop
// mode; change stamps through stores, keyframes and keys.
#include <gtest/gtest.h>

#include <vector>

#include "layers/AnimCurve.h"
#include "layers/SequenceKeys.h"

namespace {

// A store of sprite-frames keyframes at the given (frame, length, stretch), one key each.
CKeyFrameStore* MakeStore(const std::vector<std::tuple<float, float, bool>>& frames) {
    auto* s = new CKeyFrameStore(SEQKEY_SPRITEFRAMES);
    for (auto [frame, length, stretch] : frames) {
        // Each keyframe gets a map of its own, because a store that accepts a map takes it over;
        // only a refused map stays with the caller.
        auto* map = new KeyChannelMap(1);
        auto* key = new CSpriteFramesTrackKey();
        key->channel = 0;
        map->Insert(0, key);
        EXPECT_TRUE(s->AddKeyframe(frame, length, stretch, false, map));
    }
    return s;
}

std::vector<float> Frames(const CKeyFrameStore* s) {
    std::vector<float> out;
    for (const Keyframe* k : s->keys) out.push_back(k->frame);
    return out;
}

TEST(SequenceKeys, KeyframesKeepFrameOrderAndRefuseADuplicateFrame) {
    CKeyFrameStore* s = MakeStore({{10, 1, false}, {0, 1, false}, {5, 1, false}});
    EXPECT_EQ(Frames(s), (std::vector<float>{0, 5, 10}));
    auto* map = new KeyChannelMap(1);
    // Length 3 differs from the stored 1, so the length check below would show a refused add that
    // still overwrote the old keyframe.
    EXPECT_FALSE(s->AddKeyframe(5, 3, false, false, map));
    EXPECT_EQ(Frames(s), (std::vector<float>{0, 5, 10}));
    EXPECT_EQ(s->At(1)->length, 1);
    delete map; // refused: the caller keeps it
}

TEST(SequenceKeys, AKeyOfAnotherKindIsRefused) {
    auto* s = new CKeyFrameStore(SEQKEY_GRAPHIC);
    auto* map = new KeyChannelMap(1);
    map->Insert(0, new CAudioTrackKey());
    EXPECT_FALSE(s->AddKeyframe(0, 1, false, false, map));
    EXPECT_EQ(s->GetKeyCount(), 0);
    delete map;
}

TEST(SequenceKeys, StretchedSpansReachTheNextKeyframeOrForever) {
    // Keyframe 10 has length 0 and is found at 15 only through its stretch; keyframe 20 covers 20
    // up to 21, so 25 lies outside. The end passed below, 100, is far from these times, which
    // keeps the rule for a head standing at the end out of the cases.
    CKeyFrameStore* s = MakeStore({{10, 0, true}, {20, 1, false}});
    struct Case {
        float t;
        int32_t index;
        const char* why;
    } cases[] = {
        {15, 0, "a stretched keyframe reaches the next one"},
        {20, 1, "the next keyframe starts its own span"},
        {20.5f, 1, "inside the last span"},
        {25, -1, "past the end of an unstretched last keyframe"},
        {5, -1, "before the first keyframe"},
    };
    for (const Case& c : cases) EXPECT_EQ(s->FindKeyIndex(c.t, 100), c.index) << c.why;
    CKeyFrameStore* last = MakeStore({{0, 1, false}, {10, 0, true}});
    EXPECT_EQ(last->FindKeyIndex(1e6f, 100), 1) << "a stretched last keyframe covers every later time";
    Keyframe *k = nullptr, *n = nullptr;
    s->FindKeyAndNext(12, &k, &n);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->frame, 10);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->frame, 20);
}

TEST(SequenceKeys, FindKeyIndexAtTheEndFindsALastSpanEndingThere) {
    // The spans run from 0 to 10 and from 10 to 30, each without its end. Time 30 is therefore
    // outside, and goes to the last keyframe only when the second argument is 30 as well.
    CKeyFrameStore* s = MakeStore({{0, 10, false}, {10, 20, false}});
    EXPECT_EQ(s->FindKeyIndex(30, 30), 1);
    EXPECT_EQ(s->FindKeyIndex(30, 40), -1);
    EXPECT_EQ(s->FindKeyIndex(29.5f, 30), 1);
    EXPECT_EQ(MakeStore({})->FindKeyIndex(0, 0), -1);
}

// Index ranges a move passed over: slot 0 before a wrap or turn, slot 1 after it. A slot that met
// nothing holds -1, and on a backward stretch the first index can be greater than the last.
struct Crossed {
    int32_t firsts[2];
    int32_t lasts[2];
    bool any;
};

Crossed Cross(const CKeyFrameStore* s, int mode, float length, float from, float to, float dir, bool atEnd,
              bool wrapped = false, float inverseStep = 1) {
    // All four indexes start at 0, which is a valid keyframe index, so a -1 seen by a test was
    // written by GetCrossedKeys itself.
    Crossed c{};
    c.any = s->GetCrossedKeys(mode, inverseStep, length, from, to, dir, c.firsts, c.lasts, atEnd, wrapped);
    return c;
}

TEST(SequenceKeys, CrossedKeyframesOfAHeadPlayedOnce) {
    CKeyFrameStore* s = MakeStore({{0, 0, false}, {5, 0, false}});
    Crossed c = Cross(s, 0, 5, 0, 5, 1, false);
    EXPECT_TRUE(c.any);
    EXPECT_EQ(c.firsts[0], 0);
    EXPECT_EQ(c.lasts[0], 0) << "the keyframe at the end is not reached without the at-end flag";
    c = Cross(s, 0, 5, 0, 5, 1, true);
    EXPECT_EQ(c.lasts[0], 1);
    c = Cross(s, 0, 5, 5, 0, -1, false);
    EXPECT_EQ(c.firsts[0], 1);
    EXPECT_EQ(c.lasts[0], 1) << "backwards the keyframe at 0 needs the at-end flag";
    c = Cross(s, 0, 5, 5, 0, -1, true);
    EXPECT_EQ(c.firsts[0], 1);
    EXPECT_EQ(c.lasts[0], 0);
    EXPECT_EQ(c.firsts[1], -1);
}

TEST(SequenceKeys, CrossedKeyframesOfALoopThatWrapped) {
    CKeyFrameStore* s = MakeStore({{1, 0, false}, {29, 0, false}, {30, 0, false}});
    // From 28 to 2 in a length of 30 the path is 28 to 30, then 0 to 2: frame 29 (index 1) falls
    // in the first stretch and frame 1 (index 0) in the second.
    Crossed c = Cross(s, 1, 30, 28, 2, 1, false, true);
    EXPECT_EQ(c.firsts[0], 1);
    EXPECT_EQ(c.lasts[0], 1) << "the keyframe at 30 is met only with the at-end flag";
    EXPECT_EQ(c.firsts[1], 0);
    EXPECT_EQ(c.lasts[1], 0);
    c = Cross(s, 1, 30, 28, 2, 1, true, true);
    EXPECT_EQ(c.lasts[0], 2);
    CKeyFrameStore* early = MakeStore({{1, 0, false}});
    c = Cross(early, 1, 30, 28, 2, 1, true, true);
    EXPECT_EQ(c.firsts[0], -1) << "nothing between 28 and the end";
    EXPECT_EQ(c.firsts[1], 0);
    EXPECT_FALSE(Cross(early, 1, 30, 28, 0.5f, 1, true, true).any);
}

TEST(SequenceKeys, CrossedKeyframesOfAPingPongThatTurnedAtZero) {
    CKeyFrameStore* s = MakeStore({{0, 0, false}, {2, 0, false}, {3, 0, false}});
    // The head went from 3 down to 0 and back up to 1. The first range therefore runs downwards,
    // from index 2 (frame 3) to index 1 (frame 2).
    Crossed c = Cross(s, 2, 10, 3, 1, 1, true, true);
    EXPECT_EQ(c.firsts[0], 2);
    EXPECT_EQ(c.lasts[0], 1) << "3 down to, not including, 0";
    EXPECT_EQ(c.firsts[1], 0);
    EXPECT_EQ(c.lasts[1], 0) << "the keyframe at 0 is reported once, on the way up";
    c = Cross(s, 2, 10, 1, 2.5f, 1, true, false);
    EXPECT_EQ(c.firsts[0], 1);
    EXPECT_EQ(c.lasts[0], 1);
    EXPECT_FALSE(Cross(s, 7, 10, 0, 5, 1, true).any) << "an unknown loop mode crosses nothing";
}

TEST(SequenceStamps, ATouchDeepInAStoreReachesTheTop) {
    CKeyFrameStore* s = MakeStore({{0, 1, false}, {5, 1, false}});
    auto* key = static_cast<CSpriteFramesTrackKey*>(s->At(1)->FirstKey());
    ASSERT_NE(key, nullptr);
    // The answer is not needed: the call brings the store's stamp up to date with its new keys, so
    // that the value saved next stays put until something is touched.
    s->ChangedSince(0);
    const int32_t old = s->stamp;
    EXPECT_FALSE(s->ChangedSince(old));
    key->Touch();
    EXPECT_TRUE(s->ChangedSince(old));
    EXPECT_EQ(s->stamp, key->stamp);
    EXPECT_EQ(s->refreshedAt, SequenceStamp_Current());
}

TEST(SequenceStamps, AFreshObjectRefreshesOnItsFirstQuestionOnly) {
    auto* p = new CCurvePoint();
    // The comparison is strict: a stamp counts as changed since any smaller number, but not since
    // itself.
    EXPECT_TRUE(p->ChangedSince(p->stamp - 1));
    EXPECT_FALSE(p->ChangedSince(p->stamp));
    EXPECT_LT(p->refreshedAt, SequenceStamp_Current() + 1);
    const int32_t refreshed = p->refreshedAt;
    p->ChangedSince(0);
    EXPECT_EQ(p->refreshedAt, refreshed) << "no second refresh while the counter stands still";
    // Touch stamps the object with the counter's present value and returns the next one: with the
    // counter at 7, the stamp becomes 7 and the result is 8.
    const int32_t before = SequenceStamp_Current();
    EXPECT_EQ(p->Touch(), before + 1);
    EXPECT_EQ(p->stamp, before);
}

TEST(SequenceStamps, ARealKeyframeAsksItsKeysAndTheCurvesTheyFollow) {
    CAnimCurve* curve = AnimCurve_Create();
    ASSERT_NE(curve, nullptr);
    auto* store = new CKeyFrameStore(SEQKEY_REAL);
    auto* map = new KeyChannelMap(1);
    auto* key = new CRealTrackKey();
    key->curveIndex = curve->index;
    map->Insert(0, key);
    ASSERT_TRUE(store->AddKeyframe(0, 10, false, false, map));
    Keyframe* k = store->At(0);
    k->ChangedSince(0);
    const int32_t old = k->stamp;
    key->Touch();
    EXPECT_TRUE(k->ChangedSince(old)) << "a key's new value is the keyframe's";
    EXPECT_EQ(k->stamp, key->stamp);
    const int32_t afterKey = k->stamp;
    curve->Touch();
    EXPECT_TRUE(k->ChangedSince(afterKey));
    EXPECT_EQ(k->stamp, curve->stamp);
    // A curve the key holds itself (not in the curve table) is asked too.
    auto* held = new CAnimCurve();
    // With index -1 the key no longer follows the table's curve, so a change can now reach the
    // keyframe only through the pointer. These plain writes touch no stamp; the Touch on the held
    // curve does.
    key->curveIndex = -1;
    key->ownsCurve = 1;
    key->curve = held;
    const int32_t afterCurve = k->stamp;
    held->Touch();
    EXPECT_TRUE(k->ChangedSince(afterCurve));
    EXPECT_EQ(k->stamp, held->stamp);
    // The curve table outlives this test, so the entry is taken out again. By now the key refers
    // to the held curve and not to this one.
    AnimCurveManager_RemoveCurve(curve);
}

} // namespace
