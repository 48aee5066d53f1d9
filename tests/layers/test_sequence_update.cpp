// The loop modes applied to a play head.
#include <gtest/gtest.h>

#include "layers/Sequence.h"
#include "layers/SequenceUpdate.h"

namespace {

// Each row gives the mode, length, head and direction that go in and the four results expected
// back. Ping-pong folds the overshoot: with length 10, a head of 12 comes to 20 - 12 = 8 going
// backward, while 25 turns twice and comes to 25 - 20 = 5 going forward again.
TEST(SequenceWrapHead, EveryLoopMode) {
    struct Case {
        int mode;
        float length, head, dir;
        float outHead, outDir;
        bool finished, wrapped;
        const char* why;
    } cases[] = {
        {0, 10, 10.5f, 1, 10, 1, true, true, "play once clamps at the end going forward and finishes"},
        {0, 10, 10.5f, -1, 10, -1, false, false, "past the end going backward: clamped, not finished"},
        {0, 10, -1, -1, 0, -1, true, true, "play once backward finishes at 0"},
        {0, 10, 5, 1, 5, 1, false, false, "inside the sequence nothing changes"},
        {1, 10, 10.5f, 1, 0.5f, 1, false, true, "a loop wraps past the end"},
        {1, 10, -0.5f, -1, 9.5f, -1, false, true, "and before the start"},
        {1, 0, 3, 1, 3, 1, false, true, "a loop of length 0 never moves but reports a wrap"},
        {2, 10, 12, 1, 8, -1, false, true, "ping-pong turns at the end"},
        {2, 10, -3, -1, 3, 1, false, true, "and at the start"},
        {2, 10, 25, 1, 5, 1, false, true, "two turns: forward again"},
        {2, 10, 4, 1, 4, 1, false, false, "inside: nothing"},
        {5, 10, 25, 1, 25, 1, false, false, "an unknown mode changes nothing"},
    };
    for (const Case& c : cases) {
        auto* seq = new CSequence(); // unreferenced: the collector takes it
        seq->loopmode = c.mode;
        seq->length = c.length;
        float head = c.head, dir = c.dir;
        // The flag starts true, so the rows that expect false pass only if the call itself writes
        // it, even for an unknown mode.
        bool finished = true, wrapped = false;
        Sequence_WrapHead(seq, &head, &dir, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.outHead) << c.why;
        EXPECT_EQ(dir, c.outDir) << c.why;
        EXPECT_EQ(finished, c.finished) << c.why;
        EXPECT_EQ(wrapped, c.wrapped) << c.why;
    }
}

TEST(SequenceWrapHead, APingPongOfLengthZeroStaysAtZero) {
    auto* seq = new CSequence();
    // No length is set, so the case rests on the one a new sequence has. Unlike the length 0 loop
    // in the table, which leaves the head at 3, ping-pong has to bring it to 0.
    seq->loopmode = 2;
    float head = 3, dir = 1;
    bool finished = false, wrapped = false;
    Sequence_WrapHead(seq, &head, &dir, &finished, &wrapped);
    EXPECT_EQ(head, 0);
    EXPECT_TRUE(wrapped);
}

} // namespace
