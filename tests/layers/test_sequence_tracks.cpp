// Tracks: ids, the child list, enabled and visible tags, links, the sprite-frames image index, and the sequence and
// instance tables.
#include <gtest/gtest.h>

#include "layers/Sequence.h"
#include "layers/SequenceTracks.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

// Returns void because ASSERT_TRUE needs that; a failure leaves only this helper, and the calling
// test goes on.
void AddFrame(CSequenceBaseTrack* t, float frame, float length, bool stretch, int32_t image) {
    auto* map = new KeyChannelMap(1);
    auto* key = new CSpriteFramesTrackKey();
    key->imageIndex = image;
    map->Insert(0, key);
    ASSERT_TRUE(t->keyframes->AddKeyframe(frame, length, stretch, false, map));
}

TEST(SequenceTracks, IdsGrowAndEveryTrackIsInTheMap) {
    CSequenceBaseTrack* a = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    CSequenceBaseTrack* b = SequenceTrack_Create(SEQTRACK_GROUP);
    // Only the step between two ids is checked, since tracks made by earlier tests have already
    // used some up.
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(TrackMap_Find(a->id), a);
    EXPECT_EQ(TrackMap_Find(b->id), b);
    EXPECT_EQ(SequenceTrack_Create(12), nullptr) << "type 12 names no track";
    EXPECT_EQ(b->keyframes, nullptr) << "a group track has no keys";
    ASSERT_NE(a->keyframes, nullptr);
    EXPECT_EQ(a->keyframes->keyKind, SEQKEY_GRAPHIC);
}

TEST(SequenceTracks, TypeNamesOfTheGameData) {
    // Names must match exactly, case included, and are given here without the "QV" that stands
    // before them in a game file.
    struct Case {
        const char* name;
        SequenceTrackType type;
    } cases[] = {{"GraphicTrack", SEQTRACK_GRAPHIC},
                 {"ColourTrack", SEQTRACK_COLOUR},
                 {"ClipMask_Subject", SEQTRACK_CLIPMASK_SUBJECT},
                 {"InstanceTrack", SEQTRACK_INSTANCE},
                 {"graphictrack", SEQTRACK_NONE},
                 {"", SEQTRACK_NONE}};
    for (const Case& c : cases) EXPECT_EQ(SequenceTrack_TypeFromName(c.name), c.type) << c.name;
    EXPECT_EQ(SequenceTrack_TypeFromName(nullptr), SEQTRACK_NONE);
}

TEST(SequenceTracks, ChildrenAreWalkedFromTheLast) {
    CSequenceBaseTrack* group = SequenceTrack_Create(SEQTRACK_GROUP);
    CSequenceBaseTrack* kids[3];
    for (auto*& k : kids) {
        k = SequenceTrack_Create(SEQTRACK_REAL);
        group->AddChild(k);
    }
    group->AddChild(nullptr);
    EXPECT_EQ(group->firstChild, kids[0]);
    EXPECT_EQ(group->lastChild, kids[2]);
    // n starts at the last index and falls with each step: three children leave -1, a shorter
    // chain leaves more, and a longer one stops at the ASSERT before kids is read out of range.
    int n = 2;
    for (CSequenceBaseTrack* c = group->lastChild; c; c = c->prevSibling, --n) {
        ASSERT_GE(n, 0);
        EXPECT_EQ(c, kids[n]);
        EXPECT_EQ(c->parent, group);
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(kids[0]->nextSibling, kids[1]);
}

TEST(SequenceTracks, EnablingAndHidingKeepNoTagMapUntilNeeded) {
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    // A missing tag means enabled and visible. Turning one of them off adds a tag and turning it
    // on takes the tag out again, so at the end only the hidden tag is left and the count is 1.
    t->SetEnabled(true);
    t->SetVisible(true);
    EXPECT_EQ(t->tags, nullptr) << "no change, no map";
    t->SetEnabled(false);
    EXPECT_FALSE(t->IsEnabled());
    EXPECT_TRUE(t->IsVisible());
    t->SetVisible(false);
    EXPECT_FALSE(t->IsVisible());
    t->SetEnabled(true);
    EXPECT_TRUE(t->IsEnabled());
    EXPECT_EQ(t->tags->Count(), 1);
}

TEST(SequenceTracks, LinksLeadToTheLastTrackOfTheChain) {
    CSequenceBaseTrack* a = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    CSequenceBaseTrack* b = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    CSequenceBaseTrack* c = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    AddFrame(c, 0, 1, false, 7);
    // Links hold a track id, not a pointer. Track a leads to b and b to c, so asking a gives c's
    // store with its single key, and a's own empty store is passed over.
    a->SetTag(new TagLink(b->id));
    b->SetTag(new TagLink(c->id));
    EXPECT_EQ(SequenceTrack_GetKeyframeStore(a), c->keyframes);
    EXPECT_EQ(SequenceTrack_GetKeyCount(a), 1);
    CSequenceBaseTrack* d = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    d->SetTag(new TagLink(-5));
    EXPECT_EQ(SequenceTrack_GetKeyframeStore(d), d->keyframes) << "a link to no track keeps the own store";
    // A cycle does not hang the walk.
    CSequenceBaseTrack* e = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    CSequenceBaseTrack* f = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    e->SetTag(new TagLink(f->id));
    f->SetTag(new TagLink(e->id));
    // Where the walk stops in a cycle is left open; the test holds as long as the call returns
    // with the store of one of the two.
    const CKeyFrameStore* s = SequenceTrack_GetKeyframeStore(e);
    EXPECT_TRUE(s == e->keyframes || s == f->keyframes);
}

TEST(SequenceTracks, SpriteFramesImageIndex) {
    CSequenceBaseTrack* one = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    // At time 11 the fraction is (11 - 10) / 2 = 0.5, which is added to image 3. Outside the span
    // the answer is -1, meaning no image.
    AddFrame(one, 10, 2, false, 3);
    CSequenceBaseTrack* stretched = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    // A length of 0 cannot divide the elapsed time; with 1 in its place the fraction is (10.5 -
    // 10) / 1 = 0.5, again giving 3.5.
    AddFrame(stretched, 10, 0, true, 3);
    CSequenceBaseTrack* two = SequenceTrack_Create(SEQTRACK_SPRITEFRAMES);
    // The image goes from 0 to 8 over 4 frames, so at time 2 it is 0 + 8 * 2 / 4 = 4. The rule for
    // a lone keyframe would give 0.5 instead.
    AddFrame(two, 0, 4, false, 0);
    AddFrame(two, 4, 4, false, 8);
    struct Case {
        CSequenceBaseTrack* track;
        float t;
        float image;
        const char* why;
    } cases[] = {
        {one, 11, 3.5f, "half way through a lone keyframe of length 2"},
        {one, 12, -1, "the span ends at 12"},
        {one, 9, -1, "before the keyframe"},
        {stretched, 10.5f, 3.5f, "a stretched keyframe of length 0 counts as length 1"},
        {two, 2, 4, "interpolated towards the next keyframe"},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(SpriteFramesTrack_GetImageIndex(c.track, c.t), c.image) << c.why;
}

TEST(SequenceTables, NewSequencesTakeTheFirstEmptySlot) {
    CSequence* a = Sequence_Create();
    CSequence* b = Sequence_Create();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->playbackSpeed, 30);
    EXPECT_EQ(a->volume, 1);
    EXPECT_EQ(a->messageEventKeyframes->GetKeyCount(), 0);
    EXPECT_EQ(a->momentKeyframes->keyKind, SEQKEY_MOMENT);
    EXPECT_EQ(SequenceManager_GetSequence(a->index), a);
    const int32_t used = SequenceManager_SequenceUsed();
    SequenceManager_RemoveSequence(a);
    EXPECT_EQ(SequenceManager_SequenceUsed(), used - 1);
    SequenceManager_RemoveSequence(a);
    EXPECT_EQ(SequenceManager_SequenceUsed(), used - 1) << "a second removal finds nothing";
    // The index is still read from a after its removal: the slot is emptied, but the test relies
    // on the object itself staying readable.
    EXPECT_EQ(SequenceManager_GetSequence(a->index), nullptr);
    CSequence* c = Sequence_Create();
    EXPECT_EQ(c->index, a->index) << "the emptied slot is taken again";
    EXPECT_EQ(SequenceManager_GetSequence(-1), nullptr);
    EXPECT_EQ(SequenceManager_GetSequence(SequenceManager_SequenceLength()), nullptr);
    b->name = "twin";
    b->hasName = true;
    c->name = "twin";
    c->hasName = true;
    // Each new sequence takes the first empty slot, so a came before b and c now sits in a's
    // place. With a at 0 and b at 1, c gets 0 and is the one found, though it was made last: the
    // lower slot wins.
    EXPECT_EQ(SequenceManager_FindSequence("twin"), c->index < b->index ? c : b);
    SequenceManager_RemoveSequence(b);
    SequenceManager_RemoveSequence(c);
}

TEST(SequenceTables, TopLevelTracksAreAListWithoutParents) {
    CSequence* s = Sequence_Create();
    CSequenceBaseTrack* t1 = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    CSequenceBaseTrack* t2 = SequenceTrack_Create(SEQTRACK_AUDIO);
    s->AddTrack(t1);
    s->AddTrack(t2);
    s->AddTrack(nullptr);
    EXPECT_EQ(s->firstTrack, t1);
    EXPECT_EQ(s->lastTrack, t2);
    EXPECT_EQ(t2->prevSibling, t1);
    EXPECT_EQ(t1->parent, nullptr);
    SequenceManager_RemoveSequence(s);
}

TEST(SequenceTables, RemovingAnInstanceReleasesWhatItsTracksMade) {
    // Static so that the lambdas below, which capture nothing, can reach them; cleared because
    // they would keep their contents if the test ran again in the same process.
    static std::vector<int> stopped, freed;
    stopped.clear();
    freed.clear();
    g_SequenceServices.stopSound = [](int32_t v) { stopped.push_back(v); };
    g_SequenceServices.freeEmitter = [](int32_t e) { freed.push_back(e); };
    // One instance a track made (destroyed with the sequence instance), one it took over (only let go).
    CRoom room;
    CRoom* const savedRoom = Run_Room;
    Run_Room = &room;
    auto* made = new CInstance(0, 0, 100007, -1, true);
    auto* taken = new CInstance(0, 0, 100008, -1, true);
    room.AddInstance(made);
    room.AddInstance(taken);
    // The flag and the back pointer are set by hand, as no track is played here; the removal has
    // to undo both.
    made->flags |= INSTANCE_IN_SEQUENCE;
    taken->flags |= INSTANCE_IN_SEQUENCE;
    CSequenceInstance* i = SequenceInstance_Create();
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(SequenceManager_GetInstance(i->index), i);
    made->sequenceInstance = i;
    taken->sequenceInstance = i;
    EXPECT_EQ(Sequence_FindLiveInstance(100007), made);
    // The third field is the instance id, and the last decides its fate: 1 is destroyed, 0 is only
    // let go. The paths differ in length just to be distinct keys. The entry with id -1 names no
    // instance and has to be passed over.
    i->instanceMap[TrackPath{i}] = SequenceInstanceEntry{nullptr, -1, 100007, 1};
    i->instanceMap[TrackPath{i, i}] = SequenceInstanceEntry{nullptr, -1, 100008, 0};
    i->instanceMap[TrackPath{i, i, i}] = SequenceInstanceEntry{nullptr, -1, -1, 0};
    // The checks below fix two of these fields: 5 is what stopSound receives and 2 is what
    // freeEmitter receives.
    i->soundMap[TrackPath{i}] = SequenceSoundEntry{5, 1, 2};
    SequenceManager_RemoveInstance(i);
    EXPECT_TRUE(made->IsDestroyed());
    EXPECT_FALSE(taken->IsDestroyed());
    for (const CInstance* inst : {made, taken}) {
        EXPECT_EQ(inst->flags & INSTANCE_IN_SEQUENCE, 0u) << inst->id;
        EXPECT_EQ(inst->sequenceInstance, nullptr) << inst->id;
    }
    EXPECT_EQ(Sequence_FindLiveInstance(100007), nullptr);
    EXPECT_EQ(Sequence_FindLiveInstance(100008), taken);
    EXPECT_EQ(stopped, std::vector<int>{5});
    EXPECT_EQ(freed, std::vector<int>{2});
    EXPECT_EQ(SequenceManager_GetInstance(i->index), nullptr);
    // The hooks go back to their defaults so that no later test writes into these lists, and
    // Run_Room must stop pointing at room before that local goes out of scope.
    g_SequenceServices = SequenceServices();
    room.DeleteAllInstances();
    Run_Room = savedRoom;
}

} // namespace
