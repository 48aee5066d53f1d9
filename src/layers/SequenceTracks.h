// SequenceTracks.h: sequence tracks, their tags and the process-wide map from track id to track.
//
// A sequence is a tree of tracks. A track animates one thing (a sprite, a sound, an instance, a nested sequence, a
// parameter of its parent, a text, a flag) through the keys of its keyframe store, or groups other tracks (group and
// clip-mask tracks). Children are a doubly linked list; walks start at the last child and follow `prevSibling`.
// Tags disable a track (not evaluated), hide it (not drawn) or link it to another track whose keys it then uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Hash.h"
#include "layers/SequenceKeys.h"

class CAnimCurve;

enum SequenceTrackType : int32_t {
    SEQTRACK_NONE = 0,
    SEQTRACK_GRAPHIC = 1,
    SEQTRACK_AUDIO = 2,
    SEQTRACK_REAL = 3,
    SEQTRACK_COLOUR = 4,
    SEQTRACK_BOOL = 5,
    SEQTRACK_STRING = 6,
    SEQTRACK_SEQUENCE = 7,
    SEQTRACK_CLIPMASK = 8,
    SEQTRACK_CLIPMASK_MASK = 9,
    SEQTRACK_CLIPMASK_SUBJECT = 10,
    SEQTRACK_GROUP = 11,
    SEQTRACK_SPRITEFRAMES = 13,
    SEQTRACK_INSTANCE = 14,
};

// ---- Tags --------------------------------------------------------------------------------------------------------

enum TrackTagKind : int32_t { TAG_LINK = 0, TAG_INVISIBLE = 1, TAG_DISABLE = 2 };

struct TrackTag {
    explicit TrackTag(TrackTagKind k) : kind(k) {}
    virtual ~TrackTag() = default;
    const TrackTagKind kind;
};
struct TagLink final : TrackTag {
    explicit TagLink(int32_t id) : TrackTag(TAG_LINK), linkedTrackId(id) {}
    ~TagLink() override { linkedTrack = nullptr; }
    int32_t linkedTrackId;
    class CSequenceBaseTrack* linkedTrack = nullptr;
};
struct TagInvisible final : TrackTag {
    TagInvisible() : TrackTag(TAG_INVISIBLE) {}
};
struct TagDisable final : TrackTag {
    TagDisable() : TrackTag(TAG_DISABLE) {}
};

// ---- Tracks ------------------------------------------------------------------------------------------------------

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    // Every field at its default, the next id, entered in the track map; the store for a type with keys.
    explicit CSequenceBaseTrack(SequenceTrackType type);
    ~CSequenceBaseTrack() override;

    // Runs the prototype set-up of the track's script class.
    virtual void SetupPrototype();
    // The track's own store; null for tracks without keys.
    CKeyFrameStore* GetKeyframeStore() const { return keyframes; }

    void AddChild(CSequenceBaseTrack* child);
    void AddOwnedCurve(CAnimCurve* curve);
    CAnimCurve* FindOwnedCurve(int32_t curveIndex) const;
    // The track named by the link tag, resolved on first use; null without a link or when the id names no track.
    CSequenceBaseTrack* GetLinkedTrack();
    // Adds or replaces the tag of the record's kind (the track takes the record).
    void SetTag(TrackTag* tag);
    TrackTag* FindTag(TrackTagKind kind) const;

    bool IsEnabled() const { return !FindTag(TAG_DISABLE); }
    bool IsVisible() const { return !FindTag(TAG_INVISIBLE); }
    void SetEnabled(bool enabled);
    void SetVisible(bool visible);

    int32_t id;
    const SequenceTrackType type;
    std::string name;
    int32_t subType = 0;
    int32_t traits = 0;
    bool appliesOnce = false;
    std::vector<CAnimCurve*> ownedCurves;
    CSequenceBaseTrack* parent = nullptr;
    CSequenceBaseTrack* lastChild = nullptr;
    CSequenceBaseTrack* firstChild = nullptr;
    IntHashMap<TrackTag*>* tags = nullptr; // owned, with its records
    CSequenceBaseTrack* prevSibling = nullptr;
    CSequenceBaseTrack* nextSibling = nullptr;
    CKeyFrameStore* keyframes = nullptr;

protected:
    void MarkChildObjects() override;
    void LeaveTables() override;
};

// One cached (x, value) sample of a parameter track's channel rows.
struct CurveSample {
    float x;
    float value;
};

// Real and colour tracks: a parameter of the parent, with per-channel sample rows filled by evaluation.
class CSequenceParameterTrack : public CSequenceBaseTrack {
public:
    explicit CSequenceParameterTrack(SequenceTrackType type);
    void SetupPrototype() override;

    // Appends a zeroed sample to a cache row (rows are made as needed).
    CurveSample* AppendCacheSample(int32_t row);
    // Whether the own store's keys changed since the counter value (false without a store) / its stamp (-1).
    bool KeysChangedSince(int32_t counter) const;
    int32_t GetKeysStamp() const;

    int32_t interpolation = 0;
    std::vector<std::vector<CurveSample>> cacheRows;
    std::vector<bool> cacheRowReady; // per row: prepared from the keys (rows made on the way to a later one are not)
    float cacheLength = -1;          // the sequence length the rows were prepared for
};

class CSequenceClipMaskTrack final : public CSequenceBaseTrack {
public:
    CSequenceClipMaskTrack();
    CSequenceBaseTrack* mask = nullptr;
    CSequenceBaseTrack* subject = nullptr;

protected:
    void MarkChildObjects() override;
};

// A new track of the type (null for a type that names no track).
CSequenceBaseTrack* SequenceTrack_Create(int32_t type);
// The type of a track type name of the game data ("GraphicTrack", ...); SEQTRACK_NONE when unknown.
SequenceTrackType SequenceTrack_TypeFromName(const char* name);
// The key kind a track type's store holds; 0 for types without keys.
SequenceKeyKind SequenceTrack_KeyKind(int32_t type);

// Sets the track's built-in parameter (subType) from its name, compared without letter case ("position",
// "scale", ...); 0 for a name that names none.
void SequenceTrack_SetSubTypeFromName(CSequenceBaseTrack* track);

// The keyframe store in use: the linked tracks are followed to the last one of the chain.
CKeyFrameStore* SequenceTrack_GetKeyframeStore(CSequenceBaseTrack* track);
int32_t SequenceTrack_GetKeyCount(CSequenceBaseTrack* track);
// The image index of a sprite-frames track at a time; -1 without a key there.
float SpriteFramesTrack_GetImageIndex(CSequenceBaseTrack* track, float time);

// The track map: every constructed track by id, until the collector takes the track.
CSequenceBaseTrack* TrackMap_Find(int32_t id);
int32_t TrackMap_Count();
