// The sequence a sprite carries, played by an instance or a sprite element: image index to head position, the head's
// moves under each loop mode, and the image index the frames track gives.
#include <gtest/gtest.h>

#include "layers/Sequence.h"
#include "layers/SequenceTracks.h"
#include "layers/SpriteSequencePlay.h"

namespace {

// A sequence of `keys` keys of length 2 each (key i shows frame keys - 1 - i), `loop` its loop mode.
CSequence* FramesSequence(int keys, int loop) {
    // With three keys they start at 0, 2 and 4, show frames 2, 1 and 0, and the sequence is 6
    // long.
    CSequence* seq = Sequence_Create();
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    for (int i = 0; i < keys; ++i) {
        auto* map = new KeyChannelMap(1);
        auto* key = new CSpriteFramesTrackKey();
        // Frames run against the keys, so a result that gave the key's number instead of its image
        // index would be wrong everywhere but in the middle key.
        key->imageIndex = keys - 1 - i;
        map->Insert(0, key);
        EXPECT_TRUE(t->keyframes->AddKeyframe(float(2 * i), 2, false, false, map));
    }
    // The one track is linked in directly as lastTrack, the end at which evaluation starts.
    seq->lastTrack = t;
    seq->length = float(2 * keys);
    seq->loopmode = loop;
    return seq;
}

TEST(SpriteSequencePlay, ImageIndexToPosition) {
    // The position is the image index over the frame count, times the keys' end: 2.5 / 3 * 6 = 5.
    // It is not wrapped, so 4 gives 8 and -1 gives -2; bringing the head back into range is left
    // to the move.
    CSequence* seq = FramesSequence(3, 1); // keys at 0, 2, 4, each 2 long: the keys end at 6
    struct Case {
        float x;
        float position;
        const char* why;
    } cases[] = {
        {0, 0, "frame 0: key 0's start"},          {1, 2, "a third of the frames: key 1"},
        {1.5f, 3, "half way into key 1"},          {2.5f, 5, "half way into the last key"},
        {4, 8, "one whole cycle (6) and a third"}, {-1, -2, "below 0: one cycle back, two thirds in"},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(SpriteSequence_ImageIndexToPosition(seq, 3, c.x), c.position) << c.why;
    EXPECT_FLOAT_EQ(SpriteSequence_ImageIndexToPosition(seq, 0, 1.25f), 1.25f) << "no frames: unchanged";
    EXPECT_FLOAT_EQ(SpriteSequence_ImageIndexToPosition(nullptr, 3, 1.25f), 1.25f) << "no sequence: unchanged";
    CSequence* plain = Sequence_Create();
    EXPECT_FLOAT_EQ(SpriteSequence_ImageIndexToPosition(plain, 3, 1.25f), 1.25f) << "no frames track: unchanged";
}

TEST(SpriteSequencePlay, MovesWrapByLoopModeAndGiveTheTrackFrame) {
    struct Case {
        int loop;
        float from, to, multiplier;
        float position, image, multiplierAfter;
        bool ended;
        const char* why;
    } cases[] = {
        {1, 1, 2, 1, 2, 1, 1, false, "inside: key 1 shows frame 1"},
        {1, 2, 3, 1, 3, 0.5f, 1, false, "between keys the frame is interpolated towards the next key's"},
        {1, 5, 6, 1, 0, 2, 1, false, "looping past the end comes round to key 0 (frame 2)"},
        {0, 5, 7, 1, 6, -5, 1, true, "playing once stops at the end and says so; past the last key the index is kept"},
        {0, 1, -1, -1, 0, 2, -1, true, "backwards, playing once stops at the start"},
        {2, 5, 8, 1, 4, 0, -1, false, "ping-pong turns at the end: the multiplier is reversed"},
    };
    // Interpolation works on the frames of neighbouring keys: position 3 is half way from key 1
    // (frame 1) to key 2 (frame 0), which gives 0.5. In the ping-pong row the target 8 folds back
    // to 12 - 8 = 4, where key 2 shows frame 0.
    for (const Case& c : cases) {
        CSequence* seq = FramesSequence(3, c.loop);
        // The previous position starts at 0, which no row moves from, so the check against c.from
        // shows that the move records where the head was.
        SpriteSequenceHead head{c.from, 0, c.multiplier};
        // No key shows -5, so finding it afterwards means the move left the image index alone, as
        // when the head stops at 6, where the last key has already ended.
        float image = -5;
        const bool ended = SpriteSequence_MoveHead(seq, c.to, c.multiplier, &head, &image, -1, true);
        EXPECT_EQ(ended, c.ended) << c.why;
        EXPECT_FLOAT_EQ(head.position, c.position) << c.why;
        EXPECT_FLOAT_EQ(head.previous, c.from) << c.why;
        EXPECT_FLOAT_EQ(head.multiplier, c.multiplierAfter) << c.why;
        EXPECT_FLOAT_EQ(image, c.image) << c.why;
    }
}

} // namespace
