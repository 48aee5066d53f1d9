// Track evaluation: parameter values from constant and curve keys (with and without interpolation), colour
// channels, the node transforms, what children take from their parents, parameters applied once, nested sequences
// at their local time, and the keys a head crosses by loop mode.
#include <gtest/gtest.h>

#include <cmath>

#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceEval.h"
#include "layers/SequenceTracks.h"

namespace {

// A keyframe of real keys, one per value (channel 0, 1, ...).
void AddReal(CSequenceBaseTrack* t, float frame, float length, std::initializer_list<float> values, int32_t curve = -1,
             bool stretch = false) {
    // The map is passed to AddKeyframe and not deleted here. One map holds every channel of the
    // keyframe, so {10, 20} makes two keys, channel 0 with 10 and channel 1 with 20, which share a
    // frame and a length.
    auto* map = new KeyChannelMap(2);
    int32_t ch = 0;
    for (float v : values) {
        auto* key = new CRealTrackKey();
        key->value = v;
        key->channel = ch;
        key->curveIndex = curve;
        map->Insert(ch++, key);
    }
    // ASSERT_TRUE returns only from this helper, so a failed add is reported but the calling test
    // carries on with a track that lacks the key.
    ASSERT_TRUE(t->keyframes->AddKeyframe(frame, length, stretch, false, map));
}

// The whole colour word goes into one key on channel 0. Evaluation splits it into four channels,
// so callers don't add a key per component.
void AddColour(CSequenceBaseTrack* t, float frame, float length, uint32_t colour) {
    auto* map = new KeyChannelMap(1);
    auto* key = new CColorTrackKey();
    key->colour = int32_t(colour);
    key->channel = 0;
    map->Insert(0, key);
    ASSERT_TRUE(t->keyframes->AddKeyframe(frame, length, false, false, map));
}

// The parameter hangs under the node's track, and its subType picks the property it drives. The
// same number gives the bit in the node's setMask: 14 sets 0x4000, 15 sets 0x8000. The track is
// returned so that the caller can add keys to it.
CSequenceBaseTrack* Param(CSequenceBaseTrack* parent, SequenceTrackType type, int32_t subType) {
    CSequenceBaseTrack* p = SequenceTrack_Create(type);
    p->subType = subType;
    parent->AddChild(p);
    return p;
}

float Sample(CSequenceBaseTrack* t, int32_t row, float time, float length = 100) {
    // No key in these tests holds -999, so a sample that fails without writing also fails the
    // caller's comparison.
    float v = -999;
    // The downcast holds only for parameter tracks, so callers must pass one, such as a
    // SEQTRACK_REAL track.
    EXPECT_TRUE(ParameterTrack_SampleChannel(static_cast<CSequenceParameterTrack*>(t), row, time, length, &v));
    return v;
}

// Runs the walk of a sequence's tracks at a head, as the update does with the identity root.
void Evaluate(CSequence* seq, CSequenceInstance* inst, float head, float lastHead, bool force = false,
              float direction = 1) {
    float world[16];
    SeqMatrix_Identity(world);
    // The walk starts at the sequence's last track and hangs its nodes on inst->activeTracks.
    // Passing the same instance again keeps the node state from the previous walk, which the tests
    // on held and skipped parameters need. The head comes before the last head.
    Sequence_EvaluateTracks(nullptr, seq, inst, &inst->activeTracks, nullptr, world, nullptr, seq->lastTrack, head,
                            lastHead, direction, force);
}

// Multiplies the point as a row vector with z = 0, so the translation sits in elements 12 and 13.
// Tests that read matrix[12] and matrix[13] rely on the same layout.
void Map(const float* m, float x, float y, float* ox, float* oy) {
    *ox = x * m[0] + y * m[4] + m[12];
    *oy = x * m[1] + y * m[5] + m[13];
}

TEST(SequenceEval, ConstantKeysHoldTheirValueUntilTheNextKey) {
    struct Case {
        int interpolation;
        float t, expected;
        const char* why;
    } cases[] = {
        {1, 4.9f, 3, "the first key's end sample keeps its value"},
        {1, 5, 8, "the second key starts at its frame"},
        {1, 7.5f, 8, "flat inside the second key"},
        {0, 4.9f, 3, "without interpolation too"},
        {1, -2, 3, "before the first sample: the first value"},
        {1, 40, 8, "after the last sample: the last value"},
    };
    // Each case builds a new track, because sampling leaves cached rows on the track and a later
    // case would otherwise read rows built under another interpolation setting.
    for (const Case& c : cases) {
        CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_REAL);
        static_cast<CSequenceParameterTrack*>(t)->interpolation = c.interpolation;
        AddReal(t, 0, 5, {3});
        AddReal(t, 5, 5, {8});
        EXPECT_FLOAT_EQ(Sample(t, 0, c.t), c.expected) << c.why;
        // The rows are filled by the Sample call above, so they can be read only after it. Each
        // key gives a point at its start and one at its end. Two points therefore share x = 5, and
        // a sample at exactly 5 must take the later one, 8.
        const auto& row = static_cast<CSequenceParameterTrack*>(t)->cacheRows[0];
        // This has to be an ASSERT, since the lines below index up to row[3].
        ASSERT_EQ(row.size(), 4u) << "(0, a), (5, a), (5, b), (10, b)";
        EXPECT_EQ(row[1].x, 5);
        EXPECT_EQ(row[2].x, 5);
        EXPECT_EQ(row[3].x, 10);
    }
}

TEST(SequenceEval, KeysWithCurvesFollowTheCurveOverTheirSpan) {
    CAnimCurve* curve = AnimCurve_Create();
    ASSERT_NE(curve, nullptr);
    auto* ch = new CAnimCurveChannel();
    ch->type = ANIMCURVE_LINEAR;
    // A straight line from 0 to 10 over curve positions 0 to 1. A key's span is mapped onto that
    // range, whatever its length.
    for (auto [x, v] : {std::pair{0.0f, 0.0f}, std::pair{1.0f, 10.0f}}) {
        auto* p = new CCurvePoint();
        p->posx = x;
        p->value = v;
        ch->AppendPoint(p);
    }
    curve->AppendChannel(ch);
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_REAL);
    static_cast<CSequenceParameterTrack*>(t)->interpolation = 1;
    // The key covers frames 10 to 30, so frame 20 is (20 - 10) / 20 = 0.5 along the curve, which
    // gives 5. The key's own value is 0, so a result of 5 can come only from the curve.
    AddReal(t, 10, 20, {0}, curve->index);
    EXPECT_NEAR(Sample(t, 0, 20), 5, 1e-4) << "half way through the key, half way up the curve";
    EXPECT_NEAR(Sample(t, 0, 30), 10, 1e-4);
    EXPECT_NEAR(Sample(t, 0, 0), 0, 1e-4) << "before the key: the curve's first value";
    EXPECT_NEAR(Sample(t, 1, 20), 5, 1e-4) << "a channel beyond the curve's uses its last channel";

    // A key naming a curve the table does not hold gives no samples.
    CSequenceBaseTrack* lost = SequenceTrack_Create(SEQTRACK_REAL);
    AddReal(lost, 0, 10, {4}, 9999);
    float v = -1;
    // On failure the output must stay as it was; the -1 set above shows that nothing was written.
    EXPECT_FALSE(ParameterTrack_SampleChannel(static_cast<CSequenceParameterTrack*>(lost), 0, 5, 100, &v));
    EXPECT_EQ(v, -1);
    // The curve was made in the shared table, so it is taken out once the last sample that needs
    // it is done.
    AnimCurveManager_RemoveCurve(curve);
}

TEST(SequenceEval, ChangedKeysRebuildTheRows) {
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_REAL);
    AddReal(t, 0, 10, {1});
    EXPECT_FLOAT_EQ(Sample(t, 0, 12), 1);
    // The stamp moves on before the change and again after it, so the change falls strictly
    // between the two samples. With a single stamp for all three, rows built earlier could not be
    // told from rows that are out of date.
    SequenceStamp_Next();
    AddReal(t, 10, 10, {6});
    t->keyframes->Touch();
    SequenceStamp_Next();
    // Frame 12 lay past the only key the first time and gave its last value, 1. It now lies inside
    // the key from 10 to 20, so rows kept from the first sample would still answer 1.
    EXPECT_FLOAT_EQ(Sample(t, 0, 12), 6) << "a keyframe added later is seen";
}

TEST(SequenceEval, ColourChannelsPackWithClamping) {
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_COLOUR);
    AddColour(t, 0, 10, 0x80FF4000u); // alpha 0x80, blue 0xFF, green 0x40, red 0x00
    uint32_t c = 0;
    ASSERT_TRUE(ColourTrack_EvaluateChannels(static_cast<CSequenceParameterTrack*>(t), 3, 100, &c));
    EXPECT_EQ(c, 0x80FF4000u) << "the word comes back from its four channels";
    // Rows holding 1.2 and -0.1 both give 255; 0.5 gives 127.
    auto* p = static_cast<CSequenceParameterTrack*>(t);
    // The rows are written by hand because a key's colour word can't hold values outside 0 to 1.
    // This replaces the rows that the evaluation above built.
    p->cacheRows.assign(4, {});
    p->cacheRows[0] = {{0, 1.2f}};
    p->cacheRows[1] = {{0, -0.1f}};
    p->cacheRows[2] = {{0, 0.5f}};
    p->cacheRows[3] = {{0, 0}};
    // Both stamps are set to the current one so that the evaluation takes the rows as up to date.
    // Otherwise it could rebuild them from the key and lose the hand-written values.
    p->refreshedAt = SequenceStamp_Current();
    p->stamp = SequenceStamp_Current();
    ASSERT_TRUE(ColourTrack_EvaluateChannels(p, 0, 100, &c));
    // Row 2 lands in green: 0.5 * 255 = 127.5, cut to 127 (0x7F). Row 3 lands in blue as 0, and
    // rows 0 and 1 fill alpha and red.
    EXPECT_EQ(c, 0xFF007FFFu);
}

TEST(SequenceEval, LocalTransformScalesThenMoves) {
    float m[16];
    SeqMatrix_Identity(m);
    // Position (10, 0), scale (2, 1), no rotation and no origin. Scaling first takes x = 1 to 1 *
    // 2 + 10 = 12; moving first would give (1 + 10) * 2 = 22.
    TrackEvalNode_ComposeMatrix(m, 10, 0, 2, 1, 0, 0, 0);
    float x, y;
    Map(m, 1, 0, &x, &y);
    EXPECT_FLOAT_EQ(x, 12);
    EXPECT_FLOAT_EQ(y, 0);
    SeqMatrix_Identity(m);
    // The rotation turns about the origin (4, 0). That point is the pivot, so the 90 degrees do
    // not move it and it ends at the position (0, 0).
    TrackEvalNode_ComposeMatrix(m, 0, 0, 1, 1, 90, 4, 0);
    Map(m, 4, 0, &x, &y);
    EXPECT_NEAR(x, 0, 1e-5) << "the origin lands on the position";
    EXPECT_NEAR(y, 0, 1e-5);
}

TEST(SequenceEval, NodesTakePositionScaleAndTheTransform) {
    auto* seq = new CSequence();
    seq->length = 60;
    CSequenceBaseTrack* g = SequenceTrack_Create(SEQTRACK_GROUP);
    seq->AddTrack(g);
    AddReal(Param(g, SEQTRACK_REAL, 14), 0, 60, {10, 20});
    AddReal(Param(g, SEQTRACK_REAL, 15), 0, 60, {2, 3});
    auto* inst = new CSequenceInstance();
    Evaluate(seq, inst, 5, 4);
    TrackEvalNode* n = inst->activeTracks;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->track, g);
    EXPECT_EQ(n->posx, 10);
    EXPECT_EQ(n->posy, 20);
    EXPECT_EQ(n->scalex, 2);
    EXPECT_EQ(n->setMask, 0x4000 | 0x8000);
    float x, y;
    // Channel 0 is x and channel 1 is y: 1 * 2 + 10 = 12 and 1 * 3 + 20 = 23. Different numbers on
    // each axis show up a swap of the two.
    Map(n->matrix, 1, 1, &x, &y);
    EXPECT_FLOAT_EQ(x, 12);
    EXPECT_FLOAT_EQ(y, 23);
    EXPECT_EQ(n->lastTime, 5);
    EXPECT_EQ(n->next, nullptr) << "parameter tracks get no node of their own";
}

TEST(SequenceEval, ChildrenAreOffsetByTheParentOriginUnlessTheParentSaysNot) {
    for (int traits : {0, 1}) {
        auto* seq = new CSequence();
        seq->length = 60;
        CSequenceBaseTrack* parent = SequenceTrack_Create(SEQTRACK_GROUP);
        parent->traits = traits;
        seq->AddTrack(parent);
        AddReal(Param(parent, SEQTRACK_REAL, 16), 0, 60, {5, 5});
        CSequenceBaseTrack* child = SequenceTrack_Create(SEQTRACK_GROUP);
        parent->AddChild(child);
        auto* inst = new CSequenceInstance();
        Evaluate(seq, inst, 1, 0);
        // Nodes mirror the track tree: the child's node hangs on the parent node's own
        // activeTracks. The child has no parameters, so its translation shows only what it took
        // from the parent.
        TrackEvalNode* c = inst->activeTracks->activeTracks;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->parent, inst->activeTracks);
        EXPECT_EQ(c->matrix[12], traits ? 0 : 5) << "traits " << traits;
        EXPECT_EQ(c->matrix[13], traits ? 0 : 5) << "traits " << traits;
    }
}

TEST(SequenceEval, ColourMultipliesCombineDownTheTree) {
    auto* seq = new CSequence();
    seq->length = 60;
    CSequenceBaseTrack* parent = SequenceTrack_Create(SEQTRACK_GROUP);
    seq->AddTrack(parent);
    AddColour(Param(parent, SEQTRACK_COLOUR, 10), 0, 60, 0xFFFFFF80u); // r 0.5
    CSequenceBaseTrack* both = SequenceTrack_Create(SEQTRACK_GROUP);
    CSequenceBaseTrack* plain = SequenceTrack_Create(SEQTRACK_GROUP);
    parent->AddChild(both);
    parent->AddChild(plain);
    AddColour(Param(both, SEQTRACK_COLOUR, 20), 0, 60, 0xFFFF8080u); // r 0.5, g 0.5
    auto* inst = new CSequenceInstance();
    Evaluate(seq, inst, 1, 0);
    // Red is the low byte of the word, and 0x80 is 128 of 255, about 0.502 and not exactly 0.5.
    const float half = 128.0f / 255.0f;
    TrackEvalNode* p = inst->activeTracks;
    EXPECT_FLOAT_EQ(p->colormultiply[0], half);
    // Children are walked from the last: the plain track first.
    TrackEvalNode* first = p->activeTracks;
    TrackEvalNode* second = first->next;
    ASSERT_EQ(first->track, plain);
    ASSERT_EQ(second->track, both);
    EXPECT_FLOAT_EQ(first->colormultiply[0], half) << "a child without its own takes the parent's";
    EXPECT_FLOAT_EQ(first->colormultiply[1], 1);
    // Red is halved by both the parent and the child, about 0.252. Green is halved by the child
    // alone, because the parent's green is 1.
    EXPECT_FLOAT_EQ(second->colormultiply[0], half * half);
    EXPECT_FLOAT_EQ(second->colormultiply[1], half);
    EXPECT_FLOAT_EQ(second->colormultiply[3], 1);
    // Bit 20 comes from the child's own parameter and bit 10 from the parent's, so a node's mask
    // also records a multiply it took from above.
    EXPECT_EQ(second->setMask & 0x100400, 0x100400);
}

TEST(SequenceEval, AParameterAppliedOnceIsHeldAfterwards) {
    auto* seq = new CSequence();
    seq->length = 60;
    CSequenceBaseTrack* g = SequenceTrack_Create(SEQTRACK_GROUP);
    seq->AddTrack(g);
    CSequenceBaseTrack* pos = Param(g, SEQTRACK_REAL, 14);
    pos->appliesOnce = true;
    static_cast<CSequenceParameterTrack*>(pos)->interpolation = 1;
    AddReal(pos, 0, 1, {0, 0});
    AddReal(pos, 30, 1, {30, 60});
    auto* inst = new CSequenceInstance();
    // Head and last head are both 0, so without force this walk would count as a still head and
    // the parameter would not be applied at all.
    Evaluate(seq, inst, 0, 0, true);
    TrackEvalNode* n = inst->activeTracks;
    EXPECT_EQ(n->posx, 0);
    EXPECT_EQ(n->setMask & 0x4000, 0x4000);
    // The two keys ramp x from 0 at frame 0 to 30 at frame 30, so a value taken here would be far
    // from 0. The pointer n is read again, so the walk must keep the node from the first call.
    Evaluate(seq, inst, 15, 0);
    EXPECT_EQ(n->posx, 0) << "held: the track's value at 15 is not taken";
    EXPECT_EQ(n->setMask & 0x4000, 0) << "and the position is no longer set";
    Evaluate(seq, inst, 31, 15);
    EXPECT_EQ(n->posx, 0);
}

TEST(SequenceEval, AStillHeadSkipsTheParametersUnlessForced) {
    auto* seq = new CSequence();
    seq->length = 60;
    CSequenceBaseTrack* g = SequenceTrack_Create(SEQTRACK_GROUP);
    seq->AddTrack(g);
    AddReal(Param(g, SEQTRACK_REAL, 14), 0, 60, {7, 0});
    auto* inst = new CSequenceInstance();
    Evaluate(seq, inst, 3, 2);
    TrackEvalNode* n = inst->activeTracks;
    // No key holds 99, so finding it afterwards proves that the walk did not write the position.
    // The forced walk puts the key's 7 back.
    n->posx = 99; // a script moved the node
    Evaluate(seq, inst, 3, 3);
    EXPECT_EQ(n->posx, 99) << "the head did not move: nothing evaluated";
    Evaluate(seq, inst, 3, 3, true);
    EXPECT_EQ(n->posx, 7);
}

TEST(SequenceEval, NestedSequencesPlayAtTheirLocalTime) {
    // The inner sequence comes from Sequence_Create because the key names it by index and the walk
    // has to find it. The outer one is passed in directly, so a plain object is enough.
    auto* inner = Sequence_Create();
    ASSERT_NE(inner, nullptr);
    inner->length = 10;
    inner->playbackSpeed = 30;
    CSequenceBaseTrack* mover = SequenceTrack_Create(SEQTRACK_GROUP);
    inner->AddTrack(mover);
    CSequenceBaseTrack* pos = Param(mover, SEQTRACK_REAL, 14);
    static_cast<CSequenceParameterTrack*>(pos)->interpolation = 1;
    AddReal(pos, 0, 1, {0, 0});
    AddReal(pos, 10, 1, {100, 0});

    auto* outer = new CSequence();
    outer->length = 60;
    // Both sequences play at 30, so one outer frame is one inner frame and the local time is the
    // head minus the key's start: 25 - 20 = 5.
    outer->playbackSpeed = 30;
    CSequenceBaseTrack* nest = SequenceTrack_Create(SEQTRACK_SEQUENCE);
    outer->AddTrack(nest);
    auto* map = new KeyChannelMap(1);
    auto* key = new CSequenceTrackKey();
    key->sequenceIndex = inner->index;
    map->Insert(0, key);
    ASSERT_TRUE(nest->keyframes->AddKeyframe(20, 10, false, false, map));
    // A second key right after the first, playing the same sequence from its start.
    auto* map2 = new KeyChannelMap(1);
    auto* key2 = new CSequenceTrackKey();
    key2->sequenceIndex = inner->index;
    map2->Insert(0, key2);
    ASSERT_TRUE(nest->keyframes->AddKeyframe(30, 10, false, false, map2));

    struct Case {
        float last, head, posx;
        const char* why;
    } cases[] = {
        {24, 25, 50, "head 25 is local 5"},
        {28.5f, 29.5f, 90, "clamped to the key's last frame, 29: local 9"},
        {18, 19, -1, "before the key: nothing nested"},
        {41, 42, -1, "after the keys: nothing"},
        {26, 25, 50, "played backwards, head 25 is local 5 too"},
        {30.5f, 29.5f, 90, "backwards across from the second key into the first: the first's last frame, local 9"},
        {21, 19, -1, "backwards out of the keys: nothing"},
    };
    for (const Case& c : cases) {
        // A new instance for each case keeps nested nodes left by one case from showing up in the
        // next.
        auto* inst = new CSequenceInstance();
        Evaluate(outer, inst, c.head, c.last, false, c.last > c.head ? -1.0f : 1.0f);
        TrackEvalNode* n = inst->activeTracks;
        ASSERT_NE(n, nullptr);
        // The inner position runs from 0 to 100, so a negative posx is free to mean that nothing
        // should be nested.
        if (c.posx < 0) {
            EXPECT_EQ(n->sequenceID, -1) << c.why;
            EXPECT_EQ(n->activeTracks, nullptr) << c.why;
            continue;
        }
        EXPECT_EQ(n->sequenceID, inner->index) << c.why;
        ASSERT_NE(n->activeTracks, nullptr) << c.why;
        EXPECT_NEAR(n->activeTracks->posx, c.posx, 1e-3) << c.why;
    }
    SequenceManager_RemoveSequence(inner);
}

TEST(SequenceEval, ASequenceNestedInItselfIsEnteredOnce) {
    // The sequence must be in the manager's table. If the lookup of its index could fail,
    // sequenceID would be -1 for that reason and the test would not show that re-entry is refused.
    auto* seq = Sequence_Create();
    ASSERT_NE(seq, nullptr);
    seq->length = 10;
    CSequenceBaseTrack* nest = SequenceTrack_Create(SEQTRACK_SEQUENCE);
    seq->AddTrack(nest);
    auto* map = new KeyChannelMap(1);
    auto* key = new CSequenceTrackKey();
    key->sequenceIndex = seq->index;
    map->Insert(0, key);
    ASSERT_TRUE(nest->keyframes->AddKeyframe(0, 10, false, false, map));
    auto* inst = new CSequenceInstance();
    TrackPath_Push(seq); // as the update does
    Evaluate(seq, inst, 2, 1);
    // Popped before the assertions, since a failing ASSERT returns at once and would leave this
    // sequence on the shared path for later tests.
    TrackPath_Pop();
    ASSERT_NE(inst->activeTracks, nullptr);
    EXPECT_EQ(inst->activeTracks->sequenceID, -1) << "the key names the sequence being played: not entered";
    EXPECT_EQ(inst->activeTracks->activeTracks, nullptr);
    SequenceManager_RemoveSequence(seq);
}

TEST(SequenceEval, KeysCrossedByLoopMode) {
    auto* seq = new CSequence();
    seq->length = 10;
    seq->playbackSpeed = 1;
    seq->playbackSpeedType = 1;
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    // The expected values below are key indices and not frames: 0, 1, 2 and 3 stand for the keys
    // at 0, 2, 5 and 9. Each key lasts one frame.
    for (float f : {0.0f, 2.0f, 5.0f, 9.0f}) {
        auto* map = new KeyChannelMap(1);
        map->Insert(0, new CGraphicTrackKey());
        ASSERT_TRUE(t->keyframes->AddKeyframe(f, 1, false, false, map));
    }
    struct Case {
        int mode;
        float last, head, dir;
        // Up to two ranges of keys, each from first to last, with -1 for a range that is not used.
        // The second is needed when the head wraps or turns. Going backward, first is greater than
        // last, as in 1 to 0, so a caller must step through in the direction of play.
        int32_t f0, l0, f1, l1;
        const char* why;
    } cases[] = {
        {0, 1.5f, 5.5f, 1, 1, 2, -1, -1, "play once forward: the keys at 2 and 5"},
        {1, 8.5f, 0.5f, 1, 3, 3, 0, 0, "a loop wrapping: 9 before the end, then 0 after the start"},
        {1, 4.5f, 1.5f, -1, 1, 1, -1, -1, "a loop playing backward from 4.5 to 1.5 meets only the key at 2"},
        {1, 3.5f, 0.5f, -1, 1, 0, -1, -1, "backward over two keys: the later one first"},
        {2, 6, 9.5f, 1, 2, 3, -1, -1, "ping-pong forward: a key ending where the head was counts too"},
        {2, 9.5f, 9.3f, -1, 3, 3, 3, 3, "ping-pong turned at the end (a small step): the key at 9 both ways"},
    };
    for (const Case& c : cases) {
        seq->loopmode = c.mode;
        // Left unset on purpose of the check: the call has to fill in both ranges, including the
        // -1 of an unused one.
        int32_t f[2], l[2];
        SequenceTrack_GetCrossedKeys(c.head, c.last, c.dir, 1, t, seq, f, l);
        EXPECT_EQ(f[0], c.f0) << c.why;
        EXPECT_EQ(l[0], c.l0) << c.why;
        EXPECT_EQ(f[1], c.f1) << c.why;
        EXPECT_EQ(l[1], c.l1) << c.why;
    }
    int32_t f[2], l[2];
    EXPECT_FALSE(SequenceTrack_GetCrossedKeys(1, 0, 1, 1, nullptr, seq, f, l));
    EXPECT_FALSE(SequenceTrack_GetCrossedKeys(1, 0, 1, 1, t, nullptr, f, l));
}

TEST(SequenceEval, ParameterNamesGiveTheirSubTypes) {
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_REAL);
    // The names match whatever their case, and one that is not known gives 0. These are the
    // numbers the other tests pass to Param, such as 14 for position and 20 for the blend colour.
    struct Case {
        const char* name;
        int32_t subType;
    } cases[] = {{"position", 14}, {"IMAGE_BLEND", 20}, {"Rotation", 8}, {"image_angle", 19},
                 {"gain", 5},      {"nothing", 0},      {"", 0}};
    // The same track is used throughout, so "nothing", coming after "gain", shows that an unknown
    // name resets the subType from 5 to 0 and does not leave the old one.
    for (const Case& c : cases) {
        t->name = c.name;
        SequenceTrack_SetSubTypeFromName(t);
        EXPECT_EQ(t->subType, c.subType) << c.name;
    }
}

TEST(SequenceEval, TheTrackPathStacks) {
    // The path is shared state, so the test compares with the depth it found and does not assume
    // an empty path.
    const size_t depth = TrackPath_Current().size();
    // Only the addresses matter: the path stores pointers, which are compared and never read
    // through here.
    int a = 0, b = 0;
    TrackPath_Push(&a);
    TrackPath_Push(&b);
    EXPECT_EQ(TrackPath_Current().back(), &b);
    TrackPath_Pop();
    TrackPath_Pop();
    EXPECT_EQ(TrackPath_Current().size(), depth);
    // Popping is tried only when the path was empty at the start; otherwise it would remove an
    // entry that belongs to someone else.
    if (depth == 0) {
        TrackPath_Pop();
        EXPECT_TRUE(TrackPath_Current().empty()) << "popping an empty path does nothing";
    }
}

} // namespace
