// SequenceTracks.cpp: track construction, the child list, tags and links, the track map and the sprite-frames image
// index.
#include "layers/SequenceTracks.h"

#include <cstring>

#include "layers/AnimCurve.h"
#include "layers/SequenceScriptClass.h"
#include "value/Collector.h"
#include "value/GC.h"

namespace {

// Creates tracks and keeps their children, tags, links and owned curves. Each track takes the next
// id from this counter and enters itself in a shared map, through which link tags are later
// resolved to tracks. Disabled, invisible and link state are held as tags in a map that is made on
// demand and owned by the track. Key lookups go through SequenceTrack_GetKeyframeStore, which
// follows links to the track whose keys are used. The destructor frees only the tags, so
// LeaveTables has to run before a track goes, or the map keeps a dangling pointer.
int32_t s_TrackIdCounter = 0;
// Made on first use (a map allocates, so it is not built during static initialisation).
IntHashMap<CSequenceBaseTrack*>& TrackMap() {
    static IntHashMap<CSequenceBaseTrack*> map(128);
    return map;
}

struct TypeName {
    const char* name;
    SequenceTrackType type;
};
constexpr TypeName kTypeNames[] = {
    {"GraphicTrack", SEQTRACK_GRAPHIC},
    {"AudioTrack", SEQTRACK_AUDIO},
    {"RealTrack", SEQTRACK_REAL},
    {"ColourTrack", SEQTRACK_COLOUR},
    {"BoolTrack", SEQTRACK_BOOL},
    {"StringTrack", SEQTRACK_STRING},
    {"SequenceTrack", SEQTRACK_SEQUENCE},
    {"ClipMaskTrack", SEQTRACK_CLIPMASK},
    {"ClipMask_Mask", SEQTRACK_CLIPMASK_MASK},
    {"ClipMask_Subject", SEQTRACK_CLIPMASK_SUBJECT},
    {"GroupTrack", SEQTRACK_GROUP},
    {"SpriteFramesTrack", SEQTRACK_SPRITEFRAMES},
    {"InstanceTrack", SEQTRACK_INSTANCE},
};

} // namespace

// Group and clip-mask types fall to 0, which makes the constructor create no keyframe store for
// them.
SequenceKeyKind SequenceTrack_KeyKind(int32_t type) {
    switch (type) {
    case SEQTRACK_GRAPHIC: return SEQKEY_GRAPHIC;
    case SEQTRACK_AUDIO: return SEQKEY_AUDIO;
    case SEQTRACK_REAL: return SEQKEY_REAL;
    case SEQTRACK_COLOUR: return SEQKEY_COLOUR;
    case SEQTRACK_BOOL: return SEQKEY_BOOL;
    case SEQTRACK_STRING: return SEQKEY_STRING;
    case SEQTRACK_SEQUENCE: return SEQKEY_SEQUENCE;
    case SEQTRACK_SPRITEFRAMES: return SEQKEY_SPRITEFRAMES;
    case SEQTRACK_INSTANCE: return SEQKEY_INSTANCE;
    default: return SequenceKeyKind(0);
    }
}

// The match is exact and case-sensitive; a null or unknown name gives SEQTRACK_NONE.
SequenceTrackType SequenceTrack_TypeFromName(const char* name) {
    if (name)
        for (const TypeName& t : kTypeNames)
            if (std::strcmp(t.name, name) == 0) return t.type;
    return SEQTRACK_NONE;
}

// Only real and colour tracks get the parameter class with its sample cache, and only the clip
// mask gets the class with mask and subject. A type not listed gives null, so callers must check.
CSequenceBaseTrack* SequenceTrack_Create(int32_t type) {
    switch (type) {
    case SEQTRACK_GRAPHIC:
    case SEQTRACK_AUDIO:
    case SEQTRACK_BOOL:
    case SEQTRACK_STRING:
    case SEQTRACK_SEQUENCE:
    case SEQTRACK_CLIPMASK_MASK:
    case SEQTRACK_CLIPMASK_SUBJECT:
    case SEQTRACK_GROUP:
    case SEQTRACK_SPRITEFRAMES:
    case SEQTRACK_INSTANCE: return new CSequenceBaseTrack(SequenceTrackType(type));
    case SEQTRACK_REAL:
    case SEQTRACK_COLOUR: return new CSequenceParameterTrack(SequenceTrackType(type));
    case SEQTRACK_CLIPMASK: return new CSequenceClipMaskTrack();
    default: return nullptr;
    }
}

CSequenceBaseTrack* TrackMap_Find(int32_t id) {
    CSequenceBaseTrack** t = TrackMap().FindValue(id);
    return t ? *t : nullptr;
}

int32_t TrackMap_Count() { return TrackMap().Count(); }

// ---- CSequenceBaseTrack ------------------------------------------------------------------------------------------

CSequenceBaseTrack::CSequenceBaseTrack(SequenceTrackType trackType) : id(s_TrackIdCounter++), type(trackType) {
    m_kind = OBJECT_KIND_SEQUENCE_TRACK;
    TrackMap().Insert(id, this);
    if (const SequenceKeyKind k = SequenceTrack_KeyKind(type)) {
        keyframes = new CKeyFrameStore(k);
        GC_WriteBarrier(this, keyframes);
    }
    // During construction this reaches the base version whatever class is being built.
    // CSequenceParameterTrack therefore sets itself up again in its own constructor, while the
    // clip mask needs no second call because the base version tests for its type.
    SetupPrototype();
}

// The map holds bare pointers, so the tags are deleted one by one before it. Curves and the
// keyframe store are collector objects and are not deleted here.
CSequenceBaseTrack::~CSequenceBaseTrack() {
    if (tags) {
        tags->ForEach([](const IntHashMap<TrackTag*>::Entry& e) { delete e.value; });
        delete tags;
    }
}

void CSequenceBaseTrack::SetupPrototype() {
    SequenceClass_Setup(this, type == SEQTRACK_CLIPMASK ? SEQCLASS_CLIPMASK_TRACK : SEQCLASS_TRACK);
}

void CSequenceBaseTrack::LeaveTables() {
    for (CAnimCurve* c : ownedCurves)
        if (c) GCObjectContainer_Remove(c);
    const int at = TrackMap().FindIndex(id);
    // The entry is removed only if it still names this track, so another track registered under
    // the same id stays findable.
    if (at >= 0 && TrackMap().At(at).value == this) TrackMap().RemoveAt(at);
}

void CSequenceBaseTrack::MarkChildObjects() {
    for (CAnimCurve* c : ownedCurves) Sequence_MarkChild(c);
    Sequence_MarkChild(parent);
    for (CSequenceBaseTrack* c = lastChild; c; c = c->prevSibling) Sequence_MarkChild(c);
    // Earlier siblings are marked from here too, so reaching one track keeps the list before it
    // alive.
    for (CSequenceBaseTrack* s = prevSibling; s; s = s->prevSibling) Sequence_MarkChild(s);
    CSequenceBaseTrack* linked = GetLinkedTrack();
    // A linked track takes its keys from its target, so the target's store is marked in place of
    // its own. The target is marked as well, because the link tag caches a bare pointer to it.
    Sequence_MarkChild(linked ? SequenceTrack_GetKeyframeStore(linked) : GetKeyframeStore());
    Sequence_MarkChild(linked);
}

// Appends at the end of the list. The child must not be in another list, since its old neighbours
// are not relinked.
void CSequenceBaseTrack::AddChild(CSequenceBaseTrack* child) {
    if (!child) return;
    child->parent = this;
    child->prevSibling = lastChild;
    child->nextSibling = nullptr;
    if (lastChild)
        lastChild->nextSibling = child;
    else
        firstChild = child;
    lastChild = child;
    GC_WriteBarrier(this, child);
}

void CSequenceBaseTrack::AddOwnedCurve(CAnimCurve* curve) {
    if (!curve) return;
    ownedCurves.push_back(curve);
    GC_WriteBarrier(this, curve);
}

CAnimCurve* CSequenceBaseTrack::FindOwnedCurve(int32_t curveIndex) const {
    for (CAnimCurve* c : ownedCurves)
        if (c && c->index == curveIndex) return c;
    return nullptr;
}

TrackTag* CSequenceBaseTrack::FindTag(TrackTagKind kind) const {
    TrackTag** t = tags ? tags->FindValue(kind) : nullptr;
    return t ? *t : nullptr;
}

// Takes ownership of the tag. The old tag of that kind is deleted before its pointer is replaced,
// so passing the tag already held would store a freed pointer.
void CSequenceBaseTrack::SetTag(TrackTag* tag) {
    if (!tag) return;
    if (!tags) tags = new IntHashMap<TrackTag*>(8);
    delete FindTag(tag->kind);
    tags->Insert(tag->kind, tag);
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack() {
    auto* link = static_cast<TagLink*>(FindTag(TAG_LINK));
    if (!link) return nullptr;
    // Links are stored as ids and resolved on first use. A target not yet in the map gives null
    // and is looked up again on the next call.
    if (!link->linkedTrack) link->linkedTrack = TrackMap_Find(link->linkedTrackId);
    return link->linkedTrack;
}

void CSequenceBaseTrack::SetEnabled(bool enabled) {
    // Returning when nothing changes also keeps a second disable from overwriting the pointer to
    // the tag already held, which would then never be freed.
    if (enabled == IsEnabled()) return;
    if (!tags) tags = new IntHashMap<TrackTag*>(8);
    if (enabled) {
        // The tag is deleted while the map can still find it; removing the entry first would lose
        // the pointer.
        delete FindTag(TAG_DISABLE);
        tags->Remove(TAG_DISABLE);
    } else {
        tags->Insert(TAG_DISABLE, new TagDisable());
    }
}

void CSequenceBaseTrack::SetVisible(bool visible) {
    if (visible == IsVisible()) return;
    if (!tags) tags = new IntHashMap<TrackTag*>(8);
    if (visible) {
        delete FindTag(TAG_INVISIBLE);
        tags->Remove(TAG_INVISIBLE);
    } else {
        tags->Insert(TAG_INVISIBLE, new TagInvisible());
    }
}

CKeyFrameStore* SequenceTrack_GetKeyframeStore(CSequenceBaseTrack* track) {
    // A cycle of links has no end: the walk stops once it has taken as many steps as there are tracks.
    for (int32_t steps = 0; track && steps <= TrackMap_Count(); ++steps) {
        CSequenceBaseTrack* next = track->GetLinkedTrack();
        if (!next) break;
        track = next;
    }
    return track ? track->GetKeyframeStore() : nullptr;
}

int32_t SequenceTrack_GetKeyCount(CSequenceBaseTrack* track) {
    const CKeyFrameStore* s = SequenceTrack_GetKeyframeStore(track);
    return s ? s->GetKeyCount() : 0;
}

// Image index at time t, with a fraction, or -1 when there is no usable store or key. Between two
// keys it interpolates: image 2 at frame 0 and image 4 at frame 10 give 3 at t = 5. After the last
// key it climbs by one image over the key's length, so image 7 with length 4 gives 7.25 one frame
// in.
float SpriteFramesTrack_GetImageIndex(CSequenceBaseTrack* track, float t) {
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (!store || store->keyKind != SEQKEY_SPRITEFRAMES) return -1;
    Keyframe* k = nullptr;
    Keyframe* n = nullptr;
    store->FindKeyAndNext(t, &k, &n);
    auto value = [](const Keyframe* f, float* out) {
        const auto* key = f ? static_cast<const CSpriteFramesTrackKey*>(f->FirstKey()) : nullptr;
        if (key) *out = float(key->imageIndex);
        return key != nullptr;
    };
    float vk = 0, vn = 0;
    if (!value(k, &vk)) return -1;
    if (value(n, &vn)) return vk + (t - k->frame) / (n->frame - k->frame) * (vn - vk);
    float end = k->frame + k->length;
    // A key of zero length counts as one frame long, which avoids dividing by zero.
    if (end == k->frame) end += 1;
    return vk + (t - k->frame) / (end - k->frame);
}

// ---- Parameter and clip-mask tracks ------------------------------------------------------------------------------

CSequenceParameterTrack::CSequenceParameterTrack(SequenceTrackType trackType) : CSequenceBaseTrack(trackType) {
    SetupPrototype();
}

void CSequenceParameterTrack::SetupPrototype() {
    SequenceClass_Setup(this, type == SEQTRACK_COLOUR ? SEQCLASS_COLOUR_TRACK : SEQCLASS_REAL_TRACK);
}

// Adds a zeroed sample and grows the rows up to the one asked for. The returned pointer holds only
// until the next append to that row, which may move its samples.
CurveSample* CSequenceParameterTrack::AppendCacheSample(int32_t row) {
    if (row < 0) return nullptr;
    if (size_t(row) >= cacheRows.size()) cacheRows.resize(size_t(row) + 1);
    cacheRows[size_t(row)].push_back(CurveSample{0, 0});
    return &cacheRows[size_t(row)].back();
}

bool CSequenceParameterTrack::KeysChangedSince(int32_t counter) const {
    return keyframes && keyframes->ChangedSince(counter);
}

int32_t CSequenceParameterTrack::GetKeysStamp() const { return keyframes ? keyframes->stamp : -1; }

CSequenceClipMaskTrack::CSequenceClipMaskTrack() : CSequenceBaseTrack(SEQTRACK_CLIPMASK) {}

void CSequenceClipMaskTrack::MarkChildObjects() {
    CSequenceBaseTrack::MarkChildObjects();
    // With a link, the base call has already marked the target track, and this track's own mask
    // and subject are left unmarked.
    if (GetLinkedTrack()) return;
    Sequence_MarkChild(mask);
    Sequence_MarkChild(subject);
}

// Sets the number of a parameter track from its name, ignoring ASCII case: "Image_Speed" gives 17.
// The number is reset to 0 before the search, so an unknown name does not keep an earlier value.
void SequenceTrack_SetSubTypeFromName(CSequenceBaseTrack* track) {
    static const struct {
        const char* name;
        int32_t subType;
    } kParameters[] = {{"gain", 5},         {"pitch", 6},           {"falloff", 7},     {"rotation", 8},
                       {"blend_add", 9},    {"blend_multiply", 10}, {"mask", 12},       {"subject", 13},
                       {"position", 14},    {"scale", 15},          {"origin", 16},     {"image_speed", 17},
                       {"image_index", 18}, {"image_angle", 19},    {"image_blend", 20}};
    if (!track) return;
    std::string lower = track->name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    track->subType = 0;
    for (const auto& p : kParameters)
        if (lower == p.name) {
            track->subType = p.subType;
            return;
        }
}
