// The SEQN and ACRV readers over files the tool writes: every field arrives; damaged records give a load error that
// says what is wrong, never a crash.
#include <gtest/gtest.h>

#include "GameFileBytes.h"
#include "gamewriter/SequenceWriter.h"
#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceLoad.h"
#include "vm/CodeImageReader.h"

namespace {

// One game text for all the tests: messages listed out of order, two keys on the same frame in
// different channels, event entries that match nothing, and a sequence with no settings at all.
// Tracks of depth 1 become children of the depth 0 track above them.
const char* const kGame = R"(
game "Seq"
runtime 2
code on_create
  exit.i
end
script on_create on_create
animcurve ease
  channel x 0
  point 0 0
  point 1 10
  channel y 2 iterations 4
  point 0 1 0 0 0.25 0
  point 1 2 -0.25 0 0 0
end
sequence walk length 60 speed 15 loop 1 origin 3 -4 volume 0.5
  event 0 on_create
  event -1 on_create
  event 3 nothing_by_that_name
  message 59.9999 "end" "again"
  message 59.99 "late"
  moment 10 on_create
  track GraphicTrack body
  key 0 30 0
  key 30 30 1
  track RealTrack posx depth 1 subtype 1 interp 1
  key 0 60 stretch 2.5 curve 0
  key 0 60 ch 1 7
  track GroupTrack g hidden disabled
  track BoolTrack flag depth 1
  key 0 1 0x100
  key 1 1 1
  track StringTrack text depth 1 link 0
  key 0 1 "hello"
end
sequence empty
end
)";

struct SequenceLoad : ::testing::Test {
    void SetUp() override {
        SequenceRecords_Register();
        // The readers only: the rest of the install would leave hooks set for the other tests of this program.
        GameData_RegisterChunkReader("SEQN", Sequence_LoadChunk);
        GameData_RegisterChunkReader("ACRV", AnimCurve_LoadChunk);
        // Both tables are emptied so that the counts and indexes in the tests start from nothing;
        // a sequence left by an earlier test could push "walk" off index 0.
        Sequences_Shutdown();
        AnimCurves_Shutdown();
    }
    void TearDown() override {
        GameWriter_ClearRegistrations();
        GameData_Free();
    }
    gamefile::QuietLoading quiet;
};

TEST_F(SequenceLoad, EveryFieldArrives) {
    // Load returns the error text, and an empty string means success. The ASSERT stops the test
    // here, since the checks below read objects that a failed load would not provide.
    ASSERT_EQ(gamefile::Load(gamefile::Build(kGame)), "");
    ASSERT_EQ(AnimCurveManager_Used(), 1);
    CAnimCurve* curve = AnimCurveManager_GetCurve(0);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->name, "ease");
    EXPECT_TRUE(curve->fromGameData);
    ASSERT_EQ(curve->channels.size(), 2u);
    EXPECT_EQ(curve->channels[1]->type, ANIMCURVE_BEZIER);
    EXPECT_EQ(curve->channels[1]->iterations, 4);
    // In a point line the first two numbers are position and value, then come the incoming and the
    // outgoing handle as pairs: 0.25 stands fifth in its line, -0.25 third.
    EXPECT_EQ(curve->channels[1]->points[0]->handleOutX, 0.25f);
    EXPECT_EQ(curve->channels[1]->points[1]->handleInX, -0.25f);
    EXPECT_FLOAT_EQ(AnimCurveChannel_Evaluate(curve->channels[0], 0.5f), 5);

    ASSERT_EQ(SequenceManager_SequenceUsed(), 2);
    CSequence* s = SequenceManager_FindSequence("walk");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index, 0);
    EXPECT_TRUE(s->fromGameData);
    EXPECT_EQ(s->length, 60);
    EXPECT_EQ(s->playbackSpeed, 15);
    EXPECT_EQ(s->loopmode, 1);
    EXPECT_EQ(s->xorigin, 3);
    EXPECT_EQ(s->yorigin, -4);
    EXPECT_EQ(s->volume, 0.5f);
    EXPECT_EQ(s->eventFunctionCount, 3) << "every named entry counts, found or not";
    EXPECT_EQ(s->eventFunctions.Count(), 1) << "only event 0 names a known function";
    ASSERT_EQ(s->messageEventKeyframes->GetKeyCount(), 2);
    // The text lists 59.9999 before 59.99, but the store orders by frame, so 59.99 has index 0.
    // The other lies only 0.0001 under the length of 60 and is moved onto it.
    EXPECT_EQ(s->messageEventKeyframes->At(0)->frame, 59.99f) << "0.01 below the end stays";
    EXPECT_EQ(s->messageEventKeyframes->At(1)->frame, 60) << "just below the end snaps to it";
    auto* msg = static_cast<CMessageEventKey*>(s->messageEventKeyframes->At(1)->FirstKey());
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->events, (std::vector<std::string>{"end", "again"}));
    ASSERT_EQ(s->momentKeyframes->GetKeyCount(), 1);
    EXPECT_EQ(static_cast<CMomentEventKey*>(s->momentKeyframes->At(0)->FirstKey())->eventName, "on_create");

    // Tracks are walked from the last read.
    CSequenceBaseTrack* group = s->lastTrack;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->type, SEQTRACK_GROUP);
    EXPECT_FALSE(group->IsVisible());
    EXPECT_FALSE(group->IsEnabled());
    CSequenceBaseTrack* body = group->prevSibling;
    ASSERT_NE(body, nullptr);
    // The track before the last is also the first, so the sequence has just two top-level tracks;
    // posx, flag and text went below them by their depth.
    EXPECT_EQ(body, s->firstTrack);
    EXPECT_EQ(body->name, "body");
    ASSERT_EQ(body->keyframes->GetKeyCount(), 2);
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(body->keyframes->At(1)->FirstKey())->spriteIndex, 1);
    auto* posx = static_cast<CSequenceParameterTrack*>(body->firstChild);
    ASSERT_NE(posx, nullptr);
    EXPECT_EQ(posx->parent, body);
    EXPECT_EQ(posx->subType, 1);
    EXPECT_EQ(posx->interpolation, 1);
    // Two key lines at frame 0 for different channels make one keyframe with two entries: channel
    // 0 holds 2.5 and curve 0, channel 1 holds 7.
    ASSERT_EQ(posx->keyframes->GetKeyCount(), 1);
    Keyframe* k = posx->keyframes->At(0);
    EXPECT_TRUE(k->stretch);
    ASSERT_EQ(k->channels->Count(), 2);
    auto* ch0 = static_cast<CRealTrackKey*>(*k->channels->FindValue(0));
    EXPECT_EQ(ch0->value, 2.5f);
    EXPECT_EQ(ch0->curveIndex, 0);
    EXPECT_EQ(ch0->Curve(), curve);
    EXPECT_EQ(static_cast<CRealTrackKey*>(*k->channels->FindValue(1))->value, 7);
    CSequenceBaseTrack* flag = group->firstChild;
    ASSERT_NE(flag, nullptr);
    // 0x100 is nonzero as a whole word but its lowest byte is 0, so a reader testing the full word
    // would give true here.
    EXPECT_FALSE(static_cast<CBoolTrackKey*>(flag->keyframes->At(0)->FirstKey())->value) << "0x100: the low byte";
    EXPECT_TRUE(static_cast<CBoolTrackKey*>(flag->keyframes->At(1)->FirstKey())->value);
    CSequenceBaseTrack* text = group->lastChild;
    ASSERT_NE(text, flag);
    EXPECT_EQ(text->type, SEQTRACK_STRING);

    CSequence* empty = SequenceManager_FindSequence("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->firstTrack, nullptr);
    EXPECT_EQ(empty->playbackSpeed, 30);
}

// Damage to a chunk: where, what is written, and a word the load error must hold.
struct Damage {
    const char* tag;
    uint32_t offsetInChunk; // 0xFFFFFFFF: the first record's own first word
    uint32_t value;
    const char* expected;
    const char* why;
};

TEST_F(SequenceLoad, DamagedChunksAreRefusedWithAReason) {
    const std::vector<uint8_t> good = gamefile::Build(kGame);
    // Both chunks keep their count at byte 4 and the first record's offset at byte 8, counted from
    // the position that gamefile::Chunk returns.
    const Damage cases[] = {
        {"SEQN", 4, 0x40000000, "SEQN", "a sequence count past the chunk"},
        {"SEQN", 8, 0xFFFFFF00, "outside the file", "a record offset past the file"},
        {"ACRV", 4, 0x7FFFFFFF, "ACRV", "a curve count past the chunk"},
        {"ACRV", 8, 0xFFFFFFF0, "ACRV", "a curve record past the file"},
    };
    for (const Damage& d : cases) {
        std::vector<uint8_t> f = good;
        const uint32_t at = gamefile::Chunk(f, d.tag);
        ASSERT_NE(at, 0u) << d.why;
        gamefile::SetU32(f, at + d.offsetInChunk, d.value);
        const std::string error = gamefile::Load(f);
        EXPECT_NE(error.find(d.expected), std::string::npos) << d.why << ": " << error;
        GameData_Free();
    }
}

TEST_F(SequenceLoad, DamagedRecordsInsideASequenceAreRefused) {
    const std::vector<uint8_t> good = gamefile::Build(kGame);
    const uint32_t seqn = gamefile::Chunk(good, "SEQN");
    // The offset stored in the chunk is a position in the whole file, so rec can be used directly.
    // Its first word is the name offset and byte 32 holds the message keyframe count; the
    // keyframes follow at byte 36, which puts the first one's channel count at 36 + 16.
    const uint32_t rec = gamefile::U32(good, seqn + 8);
    struct Case {
        uint32_t at;
        uint32_t value;
        const char* expected;
        const char* why;
    } cases[] = {
        {rec + 32, 0x7FFFFFFF, "message keyframe count", "a message count the file cannot hold"},
        {rec + 32, 0xFFFFFFFF, "negative", "a negative message count"},
        {rec + 36 + 16, 0x10000000, "keyframe channel count", "a channel count the file cannot hold"},
        {rec, 0xFFFFFFF0, "sequence name", "a name offset past the file"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        gamefile::SetU32(f, c.at, c.value);
        const std::string error = gamefile::Load(f);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.why << ": " << error;
        GameData_Free();
    }
    // Every truncation of the first record's words (a record cut anywhere) loads or fails cleanly.
    for (uint32_t cut = rec; cut < seqn + gamefile::U32(good, seqn - 4); cut += 4) {
        std::vector<uint8_t> f = good;
        // The word before the chunk's data holds its size, so the loop runs from the first record
        // to the chunk's end. All ones reads as -1 in a signed count and as a position far past
        // the file in an offset.
        gamefile::SetU32(f, cut, 0xFFFFFFFF);
        // The result is not checked, because some words are plain values that may still load while
        // others give an error. What counts is that each call returns.
        gamefile::Load(f);
        GameData_Free();
    }
}

TEST_F(SequenceLoad, AnUnknownTrackTypeIsRefused) {
    std::string text = kGame;
    std::vector<uint8_t> f = gamefile::Build(text);
    // The type name of the first track: "QVGraphicTrack" in the string table; damage its name.
    const std::string needle = "QVGraphicTrack";
    auto it = std::search(f.begin(), f.end(), needle.begin(), needle.end());
    ASSERT_NE(it, f.end());
    *(it + 2) = 'X';
    // The changed byte is the G after "QV". Replacing one letter keeps the string's length, so
    // nothing else in the file moves and the reader gets as far as the track type.
    const std::string error = gamefile::Load(f);
    EXPECT_NE(error.find("unknown type \"QVXraphicTrack\""), std::string::npos) << error;
}

} // namespace
