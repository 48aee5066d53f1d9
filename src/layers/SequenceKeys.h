// SequenceKeys.h: keys, keyframes and keyframe stores of sequence tracks.
//
// A store is an array of keyframes ascending by frame (never two at one frame); a keyframe places a span on the
// sequence's timeline and holds one key per channel; a key carries the value of one kind of track. Every store and
// keyframe holds keys of one kind only (`keyKind`): the store of a graphic track holds graphic keys, and so on.
//
// The span of a keyframe: [frame, frame + length); with `stretch`, [frame, next keyframe's frame), or
// [frame, frame + 2147483648) for the last keyframe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Hash.h"
#include "layers/SequenceBase.h"

class CAnimCurve;

// Key kinds: the track type that uses them, and the two event stores of a sequence.
enum SequenceKeyKind : int32_t {
    SEQKEY_GRAPHIC = 1,
    SEQKEY_AUDIO = 2,
    SEQKEY_REAL = 3,
    SEQKEY_COLOUR = 4,
    SEQKEY_BOOL = 5,
    SEQKEY_STRING = 6,
    SEQKEY_SEQUENCE = 7,
    SEQKEY_SPRITEFRAMES = 13,
    SEQKEY_INSTANCE = 14,
    SEQKEY_MESSAGE = 20,
    SEQKEY_MOMENT = 21,
};

// ---- Keys --------------------------------------------------------------------------------------------------------

class CTrackKeyBase : public CSequenceBaseClass {
public:
    explicit CTrackKeyBase(SequenceKeyKind kind);
    // Sets up the key's script class again (the plain "SequenceKeyframeData" class unless the kind has its own).
    virtual void SetupPrototype();

    const SequenceKeyKind keyKind;
    int32_t channel = -1;
};

class CGraphicTrackKey final : public CTrackKeyBase {
public:
    CGraphicTrackKey() : CTrackKeyBase(SEQKEY_GRAPHIC) {}
    int32_t spriteIndex = -1;
};

class CAudioTrackKey final : public CTrackKeyBase {
public:
    CAudioTrackKey() : CTrackKeyBase(SEQKEY_AUDIO) {}
    int32_t soundIndex = -1;
    int32_t emitterIndex = -1;
    int32_t playbackMode = 0;
};

// Real and colour keys may follow a curve: by its index in the curve table, or (when the curve has no place there)
// held by the key itself.
class CCurveTrackKey : public CTrackKeyBase {
public:
    explicit CCurveTrackKey(SequenceKeyKind kind) : CTrackKeyBase(kind) {}
    // The curve at `curveIndex` in the curve table when present, else the curve the key holds.
    CAnimCurve* Curve() const;
    // A change to a curve the key follows is a change of the key.
    void RefreshStamp() override;

    int32_t ownsCurve = 0;
    int32_t curveIndex = -1;
    CAnimCurve* curve = nullptr;

protected:
    void MarkChildObjects() override;
};

class CRealTrackKey final : public CCurveTrackKey {
public:
    CRealTrackKey() : CCurveTrackKey(SEQKEY_REAL) {}
    float value = 0;
};

class CColorTrackKey final : public CCurveTrackKey {
public:
    CColorTrackKey() : CCurveTrackKey(SEQKEY_COLOUR) {}
    int32_t colour = -1;
};

class CBoolTrackKey final : public CTrackKeyBase {
public:
    CBoolTrackKey() : CTrackKeyBase(SEQKEY_BOOL) {}
    bool value = false;
};

class CStringTrackKey final : public CTrackKeyBase {
public:
    CStringTrackKey() : CTrackKeyBase(SEQKEY_STRING) {}
    std::string value;
    bool hasValue = false; // a key made without a text reads as none
};

class CSequenceTrackKey final : public CTrackKeyBase {
public:
    CSequenceTrackKey() : CTrackKeyBase(SEQKEY_SEQUENCE) {}
    int32_t sequenceIndex = -1;

protected:
    void MarkChildObjects() override;
};

class CSpriteFramesTrackKey final : public CTrackKeyBase {
public:
    CSpriteFramesTrackKey() : CTrackKeyBase(SEQKEY_SPRITEFRAMES) {}
    int32_t imageIndex = 0;
};

class CInstanceTrackKey final : public CTrackKeyBase {
public:
    CInstanceTrackKey() : CTrackKeyBase(SEQKEY_INSTANCE) {}
    int32_t objectIndex = -1;
};

class CMessageEventKey final : public CTrackKeyBase {
public:
    CMessageEventKey() : CTrackKeyBase(SEQKEY_MESSAGE) {}
    std::vector<std::string> events;
};

// A moment: the name of the script function from the game data; its "event" slot (the real -1 until prepared)
// holds the callable the moment runs.
class CMomentEventKey final : public CTrackKeyBase {
public:
    CMomentEventKey();
    std::string eventName;
};

// A new key of the kind, with the constructor's defaults; null for a kind that has no keys.
CTrackKeyBase* TrackKey_Create(SequenceKeyKind kind);

// ---- Keyframes ---------------------------------------------------------------------------------------------------

using KeyChannelMap = IntHashMap<CTrackKeyBase*>;

class Keyframe final : public CSequenceBaseClass {
public:
    explicit Keyframe(SequenceKeyKind kind);
    ~Keyframe() override;
    void RefreshStamp() override;

    // The key of the first entry in map order, or null.
    CTrackKeyBase* FirstKey() const;
    // Puts a key under its channel (the map is made on first use); the write barrier follows.
    void SetKey(int32_t channel, CTrackKeyBase* key);

    const SequenceKeyKind keyKind;
    float frame = 0;
    float length = 0;
    bool stretch = false;
    bool disabled = false;
    KeyChannelMap* channels; // owned

protected:
    void MarkChildObjects() override;
};

// ---- Keyframe stores ---------------------------------------------------------------------------------------------

class CKeyFrameStore final : public CSequenceBaseClass {
public:
    explicit CKeyFrameStore(SequenceKeyKind kind);
    void RefreshStamp() override;

    // Inserts a keyframe in frame order and takes the channel map (which must hold keys of the store's kind). False,
    // with nothing changed and the map not taken, for a frame already present or a key of another kind.
    bool AddKeyframe(float frame, float length, bool stretch, bool disabled, KeyChannelMap* channels);
    // Inserts a keyframe object made elsewhere (scripts); false as above.
    bool InsertKeyframe(Keyframe* k);
    // Lets go of every keyframe (scripts replacing the array).
    void ClearKeyframes();

    int32_t GetKeyCount() const { return int32_t(keys.size()); }
    Keyframe* At(int32_t index) const { return index >= 0 && index < GetKeyCount() ? keys[size_t(index)] : nullptr; }
    // The keyframe whose span covers `t` and the one after it (outputs untouched when none covers it).
    void FindKeyAndNext(float t, Keyframe** key, Keyframe** next) const;
    // Index of the keyframe covering `t`; the last keyframe also answers at `end` when its span ends exactly there.
    int32_t FindKeyIndex(float t, float end) const;
    // The index range of the keyframes the head passes moving from a to b; `first` is the one met first.
    bool FindRange(float a, float b, int32_t* first, int32_t* last, float direction, bool atEnd, float end) const;
    // Up to two index ranges of keyframes crossed between two head positions under a loop mode (-1 for none).
    bool GetCrossedKeys(int32_t loopMode, float inverseStep, float length, float previous, float present,
                        float direction, int32_t firsts[2], int32_t lasts[2], bool atEnd, bool wrapped) const;

    const SequenceKeyKind keyKind;
    std::vector<Keyframe*> keys;

protected:
    void MarkChildObjects() override;

private:
    float SpanEnd(int32_t index) const;
    bool Covers(int32_t index, float t) const;
    int32_t SearchCovering(float t, int32_t* lastTested) const;
    int32_t LastStartingAtOrBefore(float x, bool inclusive) const;
};
