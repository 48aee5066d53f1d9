// SequenceKeys.cpp: keys, keyframes and keyframe stores: insertion, the searches playback makes every frame, and
// the crossed-keyframe ranges under the loop modes.
#include "layers/SequenceKeys.h"

#include <algorithm>

#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceScriptClass.h"
#include "value/GC.h"

namespace {

// Only moment keys leave the switch through the break: they have no script class of their own and
// take the plain key data class, as would a value outside the enum.
SequenceScriptClass KeyClassOf(SequenceKeyKind kind) {
    switch (kind) {
    case SEQKEY_GRAPHIC: return SEQCLASS_GRAPHIC_KEY;
    case SEQKEY_AUDIO: return SEQCLASS_AUDIO_KEY;
    case SEQKEY_REAL: return SEQCLASS_REAL_KEY;
    case SEQKEY_COLOUR: return SEQCLASS_COLOUR_KEY;
    case SEQKEY_BOOL: return SEQCLASS_BOOL_KEY;
    case SEQKEY_STRING: return SEQCLASS_STRING_KEY;
    case SEQKEY_SEQUENCE: return SEQCLASS_SEQUENCE_KEY;
    case SEQKEY_SPRITEFRAMES: return SEQCLASS_SPRITEFRAMES_KEY;
    case SEQKEY_INSTANCE: return SEQCLASS_INSTANCE_KEY;
    case SEQKEY_MESSAGE: return SEQCLASS_MESSAGE_KEY;
    case SEQKEY_MOMENT: break;
    }
    return SEQCLASS_KEYDATA;
}

} // namespace

// ---- Keys --------------------------------------------------------------------------------------------------------

CTrackKeyBase::CTrackKeyBase(SequenceKeyKind kind) : keyKind(kind) {
    m_kind = OBJECT_KIND_TRACK_KEY;
    // A virtual call made in a constructor runs the version of CTrackKeyBase, not that of a
    // derived key. It can already pick the class because keyKind is set in the initializer list.
    SetupPrototype();
}

void CTrackKeyBase::SetupPrototype() { SequenceClass_Setup(this, KeyClassOf(keyKind)); }

// The table wins over the held curve, and the held pointer counts only while ownsCurve is nonzero.
// Null means the key follows no curve and its plain value stands.
CAnimCurve* CCurveTrackKey::Curve() const {
    if (CAnimCurve* c = AnimCurveManager_GetCurve(curveIndex)) return c;
    return ownsCurve ? curve : nullptr;
}

void CCurveTrackKey::RefreshStamp() {
    // The stamp is copied first so that both curves are asked against the same value, even if the
    // first call moves the stamp.
    const int32_t since = stamp;
    AskChild(AnimCurveManager_GetCurve(curveIndex), since);
    AskChild(curve, since);
}

// Marks both curves, whichever of them Curve() would return and whatever ownsCurve says, so a held
// curve stays alive while a table curve hides it.
void CCurveTrackKey::MarkChildObjects() {
    Sequence_MarkChild(AnimCurveManager_GetCurve(curveIndex));
    Sequence_MarkChild(curve);
}

// The key holds an index and no pointer, so the sequence is looked up again at each marking.
void CSequenceTrackKey::MarkChildObjects() { Sequence_MarkChild(SequenceManager_GetSequence(sequenceIndex)); }

CMomentEventKey::CMomentEventKey() : CTrackKeyBase(SEQKEY_MOMENT) { AddReal("event", -1.0, 0); }

// ReadChannels uses the result without a null test, so a new key kind needs its case here as well
// as in KeyClassOf.
CTrackKeyBase* TrackKey_Create(SequenceKeyKind kind) {
    switch (kind) {
    case SEQKEY_GRAPHIC: return new CGraphicTrackKey();
    case SEQKEY_AUDIO: return new CAudioTrackKey();
    case SEQKEY_REAL: return new CRealTrackKey();
    case SEQKEY_COLOUR: return new CColorTrackKey();
    case SEQKEY_BOOL: return new CBoolTrackKey();
    case SEQKEY_STRING: return new CStringTrackKey();
    case SEQKEY_SEQUENCE: return new CSequenceTrackKey();
    case SEQKEY_SPRITEFRAMES: return new CSpriteFramesTrackKey();
    case SEQKEY_INSTANCE: return new CInstanceTrackKey();
    case SEQKEY_MESSAGE: return new CMessageEventKey();
    case SEQKEY_MOMENT: return new CMomentEventKey();
    }
    return nullptr;
}

// ---- Keyframes ---------------------------------------------------------------------------------------------------

Keyframe::Keyframe(SequenceKeyKind kind) : keyKind(kind), channels(new KeyChannelMap(1)) {
    m_kind = OBJECT_KIND_KEYFRAME;
    SequenceClass_Setup(this, SEQCLASS_KEYFRAME);
}

// Frees the map alone; the keys in it are collector objects and are not deleted with it.
Keyframe::~Keyframe() { delete channels; }

CTrackKeyBase* Keyframe::FirstKey() const {
    // Walks the raw slots of the map, where a hash of 0 marks an unused one.
    for (int i = 0; channels && i < channels->Capacity(); ++i)
        if (channels->At(i).hash != 0) return channels->At(i).value;
    return nullptr;
}

void Keyframe::SetKey(int32_t channel, CTrackKeyBase* key) {
    if (!key) return;
    if (!channels) channels = new KeyChannelMap(1);
    // Keeps the key's own channel equal to the number it is filed under.
    key->channel = channel;
    channels->Insert(channel, key);
    GC_WriteBarrier(this, key);
    Touch();
}

// A keyframe asks its keys, and a real or colour key the curves it follows: a key's value or a curve point edited by a
// script changes what the keyframe plays.
void Keyframe::RefreshStamp() {
    if (!channels) return;
    const int32_t since = stamp;
    channels->ForEach([&](const KeyChannelMap::Entry& e) { AskChild(e.value, since); });
}

void Keyframe::MarkChildObjects() {
    if (channels) channels->ForEach([](const KeyChannelMap::Entry& e) { Sequence_MarkChild(e.value); });
}

// ---- Keyframe stores ---------------------------------------------------------------------------------------------

CKeyFrameStore::CKeyFrameStore(SequenceKeyKind kind) : keyKind(kind) {
    m_kind = OBJECT_KIND_KEYFRAME_STORE;
    SequenceClass_SetupStore(this);
}

void CKeyFrameStore::RefreshStamp() {
    const int32_t since = stamp;
    for (Keyframe* k : keys) AskChild(k, since);
}

void CKeyFrameStore::MarkChildObjects() {
    for (Keyframe* k : keys) Sequence_MarkChild(k);
}

bool CKeyFrameStore::InsertKeyframe(Keyframe* k) {
    if (!k || k->keyKind != keyKind) return false;
    // The comparison is exact: a second keyframe at 10 is refused, one at 10.5 is not.
    for (const Keyframe* o : keys)
        if (o->frame == k->frame) return false;
    // Finds the first keyframe that starts later: with frames 0, 10 and 20, a new one at 15 goes
    // in front of 20, at index 2. The halving searches below rely on this order.
    const auto at =
        std::upper_bound(keys.begin(), keys.end(), k->frame, [](float f, const Keyframe* o) { return f < o->frame; });
    keys.insert(at, k);
    GC_WriteBarrier(this, k);
    k->Touch();
    Touch();
    return true;
}

bool CKeyFrameStore::AddKeyframe(float frame, float length, bool stretch, bool disabled, KeyChannelMap* channels) {
    for (const Keyframe* o : keys)
        if (o->frame == frame) return false;
    // Every check runs before anything is created, so on false the caller still owns the map and
    // must free it. A null key in the map counts as a wrong kind.
    bool sameKind = true;
    if (channels)
        channels->ForEach([&](const KeyChannelMap::Entry& e) { sameKind &= e.value && e.value->keyKind == keyKind; });
    if (!sameKind) return false;
    auto* k = new Keyframe(keyKind);
    k->frame = frame;
    k->length = length;
    k->stretch = stretch;
    k->disabled = disabled;
    // The constructor has already made an empty map, which must go before the given one takes its
    // place.
    delete k->channels;
    k->channels = channels ? channels : new KeyChannelMap(1);
    // These keys came in with the map and not through SetKey, so each still needs its write
    // barrier.
    k->channels->ForEach([&](const KeyChannelMap::Entry& e) { GC_WriteBarrier(k, e.value); });
    return InsertKeyframe(k);
}

void CKeyFrameStore::ClearKeyframes() { keys.clear(); }

// The index must be valid. A keyframe at 10 with length 5 ends at 15; with stretch its length is
// ignored and the next keyframe's frame is the end.
float CKeyFrameStore::SpanEnd(int32_t index) const {
    const Keyframe* k = keys[size_t(index)];
    if (!k->stretch) return k->frame + k->length;
    if (index + 1 < GetKeyCount()) return keys[size_t(index) + 1]->frame;
    return k->frame + 2147483648.0f;
}

bool CKeyFrameStore::Covers(int32_t index, float t) const {
    return t >= keys[size_t(index)]->frame && t < SpanEnd(index);
}

// Halving search for the keyframe covering t: -1 when none does; `lastTested` is the index tested last.
int32_t CKeyFrameStore::SearchCovering(float t, int32_t* lastTested) const {
    // Needs at least one keyframe; both callers test for that. With keyframes at 0, 10 and 20 of
    // length 5 and t = 17, index 1 is tested, then 2, then 1 again after the loop, which gives -1
    // with lastTested 1.
    int32_t lo = 0, hi = GetKeyCount(), mid = hi / 2;
    while (mid != lo) {
        if (Covers(mid, t)) {
            *lastTested = mid;
            return mid;
        }
        if (keys[size_t(mid)]->frame > t)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2;
    }
    *lastTested = mid;
    // The loop leaves the lowest candidate untested, and with a single keyframe it does not run at
    // all, so the last test happens here.
    return Covers(mid, t) ? mid : -1;
}

void CKeyFrameStore::FindKeyAndNext(float t, Keyframe** key, Keyframe** next) const {
    if (keys.empty()) return;
    int32_t tested = 0;
    const int32_t found = SearchCovering(t, &tested);
    if (found < 0) return;
    *key = keys[size_t(found)];
    // When the last keyframe covers t, *next stays untouched, so callers must set it beforehand.
    if (found + 1 < GetKeyCount()) *next = keys[size_t(found) + 1];
}

int32_t CKeyFrameStore::FindKeyIndex(float t, float end) const {
    if (keys.empty()) return -1;
    int32_t tested = 0;
    const int32_t found = SearchCovering(t, &tested);
    if (found >= 0) return found;
    // Spans exclude their end, so a head at 60 would miss a last keyframe of [50, 60) in a
    // sequence of length 60. This test lets that keyframe answer.
    if (tested == GetKeyCount() - 1 && t == end && SpanEnd(tested) == end) return tested;
    return -1;
}

// The last keyframe starting at or before x (inclusive) or before x (exclusive); 0 when every one starts later.
int32_t CKeyFrameStore::LastStartingAtOrBefore(float x, bool inclusive) const {
    // With frames 0, 10 and 20 and x = 10, the inclusive search gives index 1 and the exclusive
    // one index 0.
    const auto it =
        inclusive
            ? std::upper_bound(keys.begin(), keys.end(), x, [](float f, const Keyframe* o) { return f < o->frame; })
            : std::lower_bound(keys.begin(), keys.end(), x, [](const Keyframe* o, float f) { return o->frame < f; });
    const auto n = int32_t(it - keys.begin());
    return n > 0 ? n - 1 : 0;
}

bool CKeyFrameStore::FindRange(float a, float b, int32_t* first, int32_t* last, float direction, bool atEnd,
                               float end) const {
    if (keys.empty()) return false;
    const float lo = std::min(a, b), hi = std::max(a, b);
    const bool reversed = a > b;
    // Forward movement counts the lower border and leaves out the upper one, backward movement the
    // reverse, so steps 0 to 5 and 5 to 10 report a keyframe at 5 once. With atEnd the border at
    // the sequence's end, or at 0 going backward, counts too.
    const bool lowerIncl = direction > 0 ? true : (atEnd && lo == 0);
    const bool upperIncl = direction > 0 ? (atEnd && hi == end) : true;
    const Keyframe* k0 = keys.front();
    if (upperIncl ? k0->frame > hi : k0->frame >= hi) return false;
    const Keyframe* kn = keys.back();
    // A stretched last keyframe has no end to be past, so only a plain one can lie wholly before
    // the range.
    if (!kn->stretch) {
        const float lastEnd = kn->frame + kn->length;
        if (lo > lastEnd || (lastEnd == lo && !lowerIncl)) return false;
    }
    int32_t start = LastStartingAtOrBefore(lo, true);
    const float startEnd = keys[size_t(start)]->frame + keys[size_t(start)]->length;
    // Steps over a keyframe that ended before the range: with keyframes at 0 and 10 of length 5
    // and lo = 7, start moves from 0 to 1.
    if (startEnd < lo || (startEnd == lo && !lowerIncl)) ++start;
    const int32_t stop = LastStartingAtOrBefore(hi, upperIncl);
    // The range fell into a gap: in the same example hi = 9 gives stop 0 below start 1.
    if (stop < start) return false;
    *first = reversed ? stop : start;
    *last = reversed ? start : stop;
    return true;
}

bool CKeyFrameStore::GetCrossedKeys(int32_t loopMode, float inverseStep, float length, float previous, float present,
                                    float direction, int32_t firsts[2], int32_t lasts[2], bool atEnd,
                                    bool wrapped) const {
    firsts[0] = firsts[1] = lasts[0] = lasts[1] = -1;
    const float P = previous, C = present, D = direction, L = length;
    bool any = false;
    auto range = [&](float x, float y, int slot, float d, bool e, float endAt) {
        any |= FindRange(x, y, &firsts[slot], &lasts[slot], d, e, endAt);
    };
    // The shortest move that loop mode 2 accepts as a plain one: 0.99 for an inverseStep of 1, and
    // no minimum when inverseStep is 0 or less.
    const float T = inverseStep > 0 ? 0.99f / inverseStep : 0.0f;
    switch (loopMode) {
    case 0: range(P, C, 0, D, atEnd, L); break;
    case 1:
        if (D > 0) {
            if (!wrapped && P <= C) {
                range(P, C, 0, D, atEnd, L);
            } else {
                // With length 60, a move from 58 to 3 gives 58 to 60 in slot 0 and 0 to 3 in slot
                // 1. A head that stood at the end already has nothing left to pass in the first
                // part.
                if (!(atEnd && P == L)) range(P, L, 0, D, atEnd, L);
                range(0, C, 1, D, atEnd, L);
            }
        } else if (!wrapped && C <= P) {
            range(P, C, 0, D, atEnd, L);
        } else {
            if (!(atEnd && P == 0)) range(P, 0, 0, D, atEnd, L);
            range(L, C, 1, D, atEnd, L);
        }
        break;
    case 2:
        if (D > 0) {
            if (!wrapped && P <= C && C - P >= T) {
                range(P, C, 0, D, false, -1);
            } else {
                // The direction given is the one after the turn, so the part before it runs with
                // -D. That part excludes the turning point and the second part includes it, so a
                // keyframe at 0 is reported once. With D = 1 and T = 0.99, a move from 0.3 to 0.7
                // is taken as a turn at 0.
                if (!(atEnd && P <= 0)) range(P, 0, 0, -D, false, -1);
                range(0, C, 1, D, atEnd, L);
            }
        } else if (!wrapped && C <= P && P - C >= T) {
            range(P, C, 0, D, false, -1);
        } else {
            if (!(atEnd && P >= L)) range(P, L, 0, -D, false, -1);
            range(L, C, 1, D, atEnd, L);
        }
        break;
    default: break;
    }
    return any;
}
