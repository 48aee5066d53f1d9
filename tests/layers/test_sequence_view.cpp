// The script view of sequence objects where its rules are intricate: the evaluation node's colours (stored red,
// green, blue, alpha, read whole as alpha first) and its matrix rebuilt from the transform fields, track lists
// written as arrays (visit order, parents, a track given twice, a track holding itself), keyframe arrays kept
// unsorted, the parameter names of renamed tracks, and curve stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceView.h"
#include "value/Error.h"
#include "value/RefArray.h"

namespace {

// Finds a property by exact, case-sensitive name, so each spelling a test uses (color, colour)
// needs its own entry in the table. ADD_FAILURE records the miss without leaving the function, so
// a reference must still be returned; the static entry outlives the call.
const ObjectAccessorEntry& Entry(SequenceScriptClass cls, const char* name) {
    int n = 0;
    const ObjectAccessorEntry* t = SequenceView_Accessors(cls, &n);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(t[i].name, name) == 0) return t[i];
    ADD_FAILURE() << "no property " << name;
    static ObjectAccessorEntry none{};
    return none;
}

// Calls the getter as a script read would, with the index as its one argument.
// ARRAY_INDEX_NO_INDEX asks for the whole property, any other index for a single element of it.
RValue Get(SequenceScriptClass cls, QBObjectBase* obj, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    RValue result = RValue_MakeUndefined();
    RValue arg = RValue_MakeInt64(index);
    Entry(cls, name).getter(&result, obj, obj, 1, &arg);
    return result;
}

// The value takes the first argument slot and the index the second, whereas a getter finds its
// index in the first slot.
void Set(SequenceScriptClass cls, QBObjectBase* obj, const char* name, const RValue& value,
         int32_t index = ARRAY_INDEX_NO_INDEX) {
    RValue args[2] = {value, RValue_MakeInt64(index)};
    RValue scratch = RValue_MakeUndefined();
    Entry(cls, name).setter(&scratch, obj, obj, 1, args);
}

// The array is created at its final size and filled in place, so element order is exactly the
// order of the list given.
RValue Reals(std::vector<double> values) {
    RValue v = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&v, int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) a->m_elements[i] = RValue_MakeReal(values[i]);
    return v;
}

RValue Objects(std::vector<QBObjectBase*> objects) {
    RValue v = RValue_MakeUndefined();
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&v, int32_t(objects.size()));
    for (size_t i = 0; i < objects.size(); ++i) a->m_elements[i] = RValue_MakeObject(objects[i]);
    return v;
}

// The array pointer is read without a look at the value's kind, so pass only values known to hold
// an array. A null pointer gives an empty vector, not a failure.
std::vector<double> ReadReals(const RValue& v) {
    std::vector<double> out;
    for (int32_t i = 0; v.pArray && i < v.pArray->m_length; ++i) out.push_back(v.pArray->m_elements[i].val);
    return out;
}

std::vector<QBObjectBase*> ReadObjects(const RValue& v) {
    std::vector<QBObjectBase*> out;
    for (int32_t i = 0; v.pArray && i < v.pArray->m_length; ++i) out.push_back(v.pArray->m_elements[i].pObj);
    return out;
}

// Returns the text of the script error that fn raises, or "" when it raises none; exceptions of
// other types pass through. Since fn is a plain function pointer, the lambdas given to it can't
// capture: they get their object through arg or through a static pointer set beforehand.
std::string ErrorOf(void (*fn)(void*), void* arg) {
    try {
        fn(arg);
    } catch (const QBQVLException& e) {
        return e.Text();
    }
    return "";
}

TEST(SequenceView, NodeColoursKeepTheirOrderAndMarks) {
    auto* n = new TrackEvalNode();
    // A whole colour goes in as alpha, red, green, blue: here alpha 0.5 and red 1. The exact 0.5
    // read back shows that the parts are not rounded to bytes, since 0.5 * 255 = 127.5 is not a
    // whole number.
    Set(SEQCLASS_EVAL_NODE, n, "colormultiply", Reals({0.5, 1, 0, 0}));
    EXPECT_EQ(ReadReals(Get(SEQCLASS_EVAL_NODE, n, "colourmultiply")), (std::vector<double>{0.5, 1, 0, 0}));
    EXPECT_EQ(Get(SEQCLASS_EVAL_NODE, n, "colormultiply", 0).val, 1) << "index 0 is red";
    // Both bits of the mask must be set; masking first leaves other marks out of the check.
    EXPECT_EQ(n->setMask & 0x100400, 0x100400);
    // Single elements are counted in stored order, so index 3 is alpha, and the new 0.25 turns up
    // as element 0 of the whole read.
    Set(SEQCLASS_EVAL_NODE, n, "colormultiply", RValue_MakeReal(0.25), 3);
    EXPECT_EQ(ReadReals(Get(SEQCLASS_EVAL_NODE, n, "colormultiply")), (std::vector<double>{0.25, 1, 0, 0}));
    // A plain number is taken as a packed colour word with red in its lowest byte: 255 is
    // 0x000000FF, which gives red 1 and alpha, green and blue 0.
    Set(SEQCLASS_EVAL_NODE, n, "coloradd", RValue_MakeReal(255));
    EXPECT_EQ(ReadReals(Get(SEQCLASS_EVAL_NODE, n, "colouradd")), (std::vector<double>{0, 1, 0, 0}));
    EXPECT_EQ(n->setMask & 0x200, 0x200);
    EXPECT_EQ(ReadReals(Get(SEQCLASS_EVAL_NODE, n, "colormultiply"))[0], 0.25) << "the other colour is unchanged";
    auto wrongLength = [](void* p) {
        Set(SEQCLASS_EVAL_NODE, static_cast<TrackEvalNode*>(p), "coloradd", Reals({1, 2, 3}));
    };
    EXPECT_EQ(ErrorOf(wrongLength, n), "Invalid array passed to colorAdd property");
    auto badIndex = [](void* p) {
        Set(SEQCLASS_EVAL_NODE, static_cast<TrackEvalNode*>(p), "colormultiply", RValue_MakeReal(1), 4);
    };
    EXPECT_EQ(ErrorOf(badIndex, n), "Trying to access index 4 from an array with 4 elements");
}

TEST(SequenceView, NodeMatrixFollowsTheTransform) {
    auto* n = new TrackEvalNode();
    Set(SEQCLASS_EVAL_NODE, n, "scalex", RValue_MakeReal(2));
    Set(SEQCLASS_EVAL_NODE, n, "posx", RValue_MakeReal(10));
    Set(SEQCLASS_EVAL_NODE, n, "posy", RValue_MakeReal(20));
    Set(SEQCLASS_EVAL_NODE, n, "xorigin", RValue_MakeReal(1));
    std::vector<double> m = ReadReals(Get(SEQCLASS_EVAL_NODE, n, "matrix"));
    ASSERT_EQ(m.size(), 16u);
    // The point (x, y) goes to ((x - 1) * 2 + 10, y + 20).
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[5], 1);
    // The origin is taken off before scaling and the position added after it: (0 - 1) * 2 + 10 =
    // 8. Elements 12 and 13 hold the translation.
    EXPECT_EQ(m[12], 8);
    EXPECT_EQ(m[13], 20);
    EXPECT_EQ(n->drawFlags, 0x01) << "an origin set by a script is marked";
    Set(SEQCLASS_EVAL_NODE, n, "rotation", RValue_MakeReal(90));
    m = ReadReals(Get(SEQCLASS_EVAL_NODE, n, "matrix"));
    // At 90 degrees the x scale of 2 moves from element 0 to element 1. The absolute value leaves
    // the sense of rotation open, and the tolerance allows for a cosine that is not exactly 0 in
    // floating point.
    EXPECT_NEAR(m[0], 0, 1e-6);
    EXPECT_NEAR(std::fabs(m[1]), 2, 1e-6);
    EXPECT_EQ(n->setMask, 0) << "field writes do not mark parameters";
    // A matrix rebuilt from the transform fields would have 1 in element 15, so reading 7 shows
    // that a directly written element survives the next read. Unlike the field writes above, this
    // write marks parameters, and the mask is compared whole, so no further bit may be set.
    Set(SEQCLASS_EVAL_NODE, n, "matrix", RValue_MakeReal(7), 15);
    EXPECT_EQ(Get(SEQCLASS_EVAL_NODE, n, "matrix", 15).val, 7);
    EXPECT_EQ(n->setMask, 0x4000 | 0x8000 | 0x80100);
    auto fifteen = [](void* p) {
        Set(SEQCLASS_EVAL_NODE, static_cast<TrackEvalNode*>(p), "matrix",
            Reals({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1}));
    };
    EXPECT_EQ(ErrorOf(fifteen, n), "Invalid array passed to matrix property");
}

TEST(SequenceView, TrackListsAreVisitedInArrayOrder) {
    CSequence* seq = Sequence_Create();
    CSequenceBaseTrack* a = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    CSequenceBaseTrack* b = SequenceTrack_Create(SEQTRACK_GROUP);
    CSequenceBaseTrack* c = SequenceTrack_Create(SEQTRACK_REAL);
    Set(SEQCLASS_SEQUENCE, seq, "tracks", Objects({a, b, c}));
    EXPECT_EQ(ReadObjects(Get(SEQCLASS_SEQUENCE, seq, "tracks")), (std::vector<QBObjectBase*>{a, b, c}));
    // The linked list runs against the array: the first array entry becomes lastTrack and the last
    // entry firstTrack. Reading the property back has to start at lastTrack to return the order
    // that was written.
    EXPECT_EQ(seq->lastTrack, a) << "evaluation starts at the last track";
    EXPECT_EQ(seq->firstTrack, c);
    Set(SEQCLASS_SEQUENCE, seq, "tracks", Objects({b, b, a}));
    EXPECT_EQ(ReadObjects(Get(SEQCLASS_SEQUENCE, seq, "tracks")), (std::vector<QBObjectBase*>{b, a}))
        << "a track given twice is kept once";
    Set(SEQCLASS_SEQUENCE, seq, "tracks", RValue_MakeReal(5));
    EXPECT_EQ(ReadObjects(Get(SEQCLASS_SEQUENCE, seq, "tracks")).size(), 2u) << "a number is ignored";

    Set(SEQCLASS_TRACK, b, "tracks", Objects({c}));
    EXPECT_EQ(c->parent, b);
    // The lambdas below can't capture, so they reach the tracks through these statics.
    static CSequenceBaseTrack* s_b;
    static CSequenceBaseTrack* s_c;
    s_b = b;
    s_c = c;
    // The track c is already a child of b, so giving c a list that holds b would close the loop b,
    // c, b. The check therefore has to look beyond c itself to the tracks above it, or a walk down
    // the children would never end.
    auto holdsItself = [](void*) { Set(SEQCLASS_TRACK, s_c, "tracks", Objects({s_b})); };
    EXPECT_EQ(ErrorOf(holdsItself, nullptr), "Entry 0 in array passed to tracks property contains the track itself");
    EXPECT_EQ(c->lastChild, nullptr) << "nothing changed";
    // Entry 0 is a valid track, so the index in the message shows that every entry is looked at,
    // not just the first.
    auto notATrack = [](void*) { Set(SEQCLASS_TRACK, s_b, "tracks", Objects({s_c, new TrackEvalNode()})); };
    EXPECT_EQ(ErrorOf(notATrack, nullptr), "Entry 1 in array passed to tracks property is not a track");
    auto indexed = [](void*) { Set(SEQCLASS_TRACK, s_b, "tracks", Objects({s_c}), 0); };
    EXPECT_EQ(ErrorOf(indexed, nullptr), "Can't currently set an individual element of the tracks property");
    SequenceManager_RemoveSequence(seq);
}

TEST(SequenceView, KeyframeArraysAreTakenUnsortedAndOfTheStoresKind) {
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_GRAPHIC);
    auto* k1 = new Keyframe(SEQKEY_GRAPHIC);
    auto* k2 = new Keyframe(SEQKEY_GRAPHIC);
    k1->frame = 1;
    k2->frame = 2;
    // The keys are given with frame 2 before frame 1. Both the whole read and the read at index 1
    // must show that order, so the setter may not sort by frame.
    Set(SEQCLASS_TRACK, t, "keyframes", Objects({k2, k1}));
    EXPECT_EQ(ReadObjects(Get(SEQCLASS_TRACK, t, "keyframes")), (std::vector<QBObjectBase*>{k2, k1}));
    EXPECT_EQ(Get(SEQCLASS_TRACK, t, "keyframes", 1).pObj, k1);
    static CSequenceBaseTrack* s_t;
    s_t = t;
    auto otherKind = [](void*) { Set(SEQCLASS_TRACK, s_t, "keyframes", Objects({new Keyframe(SEQKEY_AUDIO)})); };
    EXPECT_EQ(ErrorOf(otherKind, nullptr), "Invalid value found in keyframe array passed to keyframes property");
    // A refused array leaves the two keys stored earlier in place.
    EXPECT_EQ(t->keyframes->GetKeyCount(), 2);
    auto outOfRange = [](void*) { Get(SEQCLASS_TRACK, s_t, "keyframes", 2); };
    EXPECT_EQ(ErrorOf(outOfRange, nullptr), "trying to access index 2 from an array with 2 elements");
    CSequenceBaseTrack* group = SequenceTrack_Create(SEQTRACK_GROUP);
    EXPECT_EQ(Get(SEQCLASS_TRACK, group, "keyframes").val, -1) << "a track without keys";
    static CSequenceBaseTrack* s_g;
    s_g = group;
    // The array is empty, so the error comes from the missing key store and not from a bad entry.
    // Reading the same property raises nothing and gives -1.
    auto noStore = [](void*) { Set(SEQCLASS_TRACK, s_g, "keyframes", Objects({})); };
    EXPECT_EQ(ErrorOf(noStore, nullptr), "Track data is corrupted");
}

// The whole name is matched without regard to case: "Scale" and "IMAGE_BLEND" are found, while
// "positions" is not taken for "position". One track is renamed through all the rows, so the 0
// that follows "mask" (12) also shows that an unknown name clears the earlier parameter.
TEST(SequenceView, RenamedTracksTakeTheirParameter) {
    struct Case {
        const char* name;
        int32_t subType;
    } cases[] = {{"position", 14}, {"Scale", 15}, {"IMAGE_BLEND", 20}, {"blend_multiply", 10},
                 {"gain", 5},      {"mask", 12},  {"positions", 0},    {"", 0}};
    CSequenceBaseTrack* t = SequenceTrack_Create(SEQTRACK_REAL);
    for (const Case& c : cases) {
        RValue name = RValue_MakeUndefined();
        RValue_CreateString(&name, c.name);
        Set(SEQCLASS_REAL_TRACK, t, "name", name);
        RValue_Free(&name);
        EXPECT_EQ(Get(SEQCLASS_REAL_TRACK, t, "subType").val, c.subType) << c.name;
    }
}

TEST(SequenceView, CurveAndPointSettersStamp) {
    CAnimCurve* curve = AnimCurve_Create();
    auto* ch = new CAnimCurveChannel();
    RValue name = RValue_MakeUndefined();
    RValue_CreateString(&name, "ease");
    // A stamp is the counter's value before it moves on: the curve gets this value and the counter
    // then stands one higher.
    const int32_t before = SequenceStamp_Current();
    Set(SEQCLASS_ANIMCURVE, curve, "name", name);
    EXPECT_EQ(curve->stamp, before);
    EXPECT_EQ(SequenceStamp_Current(), before + 1);
    RValue_Free(&name);
    auto* p = new CCurvePoint();
    const int32_t pointStamp = p->stamp;
    const int32_t counter = SequenceStamp_Current();
    Set(SEQCLASS_CURVE_POINT, p, "value", RValue_MakeReal(0.1));
    EXPECT_GT(p->stamp, pointStamp) << "the channel's samples are rebaked from the new value";
    EXPECT_EQ(p->stamp, counter);
    // 0.1 has no exact binary form, and its float and double roundings differ, so the expected
    // value has to go through float as well.
    EXPECT_EQ(Get(SEQCLASS_CURVE_POINT, p, "value").val, double(0.1f)) << "stored in single precision";
    Set(SEQCLASS_ANIMCURVE_CHANNEL, ch, "points", Objects({p}));
    // A placeholder sample is added after the points are set, so it can only be the write to
    // iterations that empties the list.
    ch->samples.push_back({0, 0});
    Set(SEQCLASS_ANIMCURVE_CHANNEL, ch, "iterations", RValue_MakeReal(4));
    EXPECT_TRUE(ch->samples.empty()) << "the next read rebakes";
    EXPECT_EQ(ch->iterations, 4);
    AnimCurveManager_RemoveCurve(curve);
}

} // namespace

TEST(SequenceView, ColourWordsAboveTheInt32RangeKeepTheirBits) {
    // The value is above 2147483647, the largest int32, and a direct conversion from double to
    // int32 is undefined there. The setters have to keep the low 32 bits instead, for a colour key
    // and for an evaluation node alike.
    const double opaqueRed = 4278190335.0; // 0xFF0000FF: alpha 255, red 255
    auto* k = new CColorTrackKey();
    Set(SEQCLASS_COLOUR_KEY, k, "colour", RValue_MakeReal(opaqueRed));
    EXPECT_EQ(uint32_t(k->colour), 0xFF0000FFu);
    EXPECT_EQ(ReadReals(Get(SEQCLASS_COLOUR_KEY, k, "color")), (std::vector<double>{1, 1, 0, 0}));
    Set(SEQCLASS_COLOUR_KEY, k, "colour", RValue_MakeReal(-1));
    EXPECT_EQ(uint32_t(k->colour), 0xFFFFFFFFu) << "-1 is every bit set";
    auto* n = new TrackEvalNode();
    Set(SEQCLASS_EVAL_NODE, n, "coloradd", RValue_MakeReal(opaqueRed));
    EXPECT_EQ(ReadReals(Get(SEQCLASS_EVAL_NODE, n, "colouradd")), (std::vector<double>{1, 1, 0, 0}));
}
