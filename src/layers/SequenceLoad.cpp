// SequenceLoad.cpp: the SEQN chunk reader and the keyframe blocks of its tracks.
#include "layers/SequenceLoad.h"

#include <cstring>

#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "value/GC.h"
#include "vm/BuiltinFunction.h"
#include "vm/CodeImageReader.h"

namespace {

// Sub-tracks deeper than this are refused (the reader recurses once per level).
constexpr int kMaxTrackDepth = 64;

// Indexed by the event number of the sequence record, so the order is fixed: number 3 gives
// "event_step". Sequence_PrepareEvents skips numbers outside 0 to 6.
const char* const kEventNames[7] = {"event_create",     "event_destroy",  "event_clean_up",    "event_step",
                                    "event_step_begin", "event_step_end", "event_async_system"};

// A read position in the file with checked reads; every read after the first failure is refused.
struct Cursor {
    ImageReader& img;
    // Offset from the start of the image, in 64 bits so that adding to it does not wrap.
    uint64_t at;

    // The failure state belongs to the shared reader, so an error met through one cursor stops
    // every other cursor on it.
    bool Ok() const { return img.Ok(); }
    int32_t I32(const char* what) {
        uint32_t v = 0;
        // A refused read leaves the position where it was; once the reader has failed, the result
        // is 0.
        if (img.Ok() && img.U32(at, &v, what)) at += 4;
        return int32_t(v);
    }
    float F32(const char* what) {
        const uint32_t bits = uint32_t(I32(what));
        float f;
        // Takes the four bytes as a float without converting the number.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // A text at the offset read here (null for 0).
    const char* Str(const char* what) {
        // Null can mean an offset of 0 or a failed read; callers that must tell them apart test
        // Ok().
        const uint32_t off = uint32_t(I32(what));
        return img.Ok() ? img.String(off, what) : nullptr;
    }
    // A count of records of at least `minSize` bytes each that must fit in what is left of the file.
    int32_t Count(const char* what, uint32_t minSize) {
        const int32_t n = I32(what);
        if (!img.Ok()) return 0;
        if (n < 0) {
            img.Fail("%s at offset %llu is negative (%d)", what, (unsigned long long)(at - 4), n);
            return 0;
        }
        // Stops a damaged count before any loop trusts it: 1000 records of at least 20 bytes need
        // 20000 bytes from here on. The product is taken in 64 bits so it cannot wrap. On failure
        // the count becomes 0 and the loops do nothing.
        if (!img.InRange(at, uint64_t(n) * minSize)) {
            img.Fail("%s at offset %llu (%d) runs past the end of the file", what, (unsigned long long)(at - 4), n);
            return 0;
        }
        return n;
    }
};

// The keyframe header; a frame just below the sequence's length is snapped to it and the length becomes 0.
struct KeyframeHeader {
    float frame, length;
    bool stretch, disabled;
    int32_t channels;
};

// Reads five words in file order, which is the 20 bytes callers give to Count as the least size of
// a keyframe.
KeyframeHeader ReadHeader(Cursor& c, uint32_t minChannelSize) {
    KeyframeHeader h{};
    h.frame = c.F32("keyframe");
    h.length = c.F32("keyframe");
    h.stretch = c.I32("keyframe") != 0;
    h.disabled = c.I32("keyframe") != 0;
    h.channels = c.Count("keyframe channel count", minChannelSize);
    return h;
}

void SnapEventFrame(KeyframeHeader& h, float length) {
    // With a length of 60, a frame of 59.9999 becomes 60, while 59.5 stays, as does a frame beyond
    // the length.
    if (length > h.frame && h.frame > length - 0.0002f) h.frame = length;
    h.length = 0;
}

// Adds a keyframe with its map; a refused keyframe's map is freed here (its keys are left to the collector).
void AddOrDrop(CKeyFrameStore* store, const KeyframeHeader& h, KeyChannelMap* map) {
    // The store owns the map only after AddKeyframe returns true; with no store the map is freed
    // straight away.
    if (!store || !store->AddKeyframe(h.frame, h.length, h.stretch, h.disabled, map)) delete map;
}

// The channel records of one keyframe of the kind.
KeyChannelMap* ReadChannels(Cursor& c, SequenceKeyKind kind, int32_t count) {
    auto* map = new KeyChannelMap(1);
    // A failed read ends the loop and still returns the map with the keys read so far. The caller
    // must test Ok() and delete it.
    for (int32_t i = 0; i < count && c.Ok(); ++i) {
        const int32_t channel = c.I32("key channel");
        CTrackKeyBase* key = TrackKey_Create(kind);
        // Insert does not set the channel as Keyframe::SetKey does, so it is set here.
        key->channel = channel;
        switch (kind) {
        case SEQKEY_GRAPHIC: static_cast<CGraphicTrackKey*>(key)->spriteIndex = c.I32("graphic key"); break;
        case SEQKEY_AUDIO: {
            auto* k = static_cast<CAudioTrackKey*>(key);
            k->soundIndex = c.I32("audio key");
            k->emitterIndex = c.I32("audio key");
            k->playbackMode = c.I32("audio key");
            break;
        }
        case SEQKEY_REAL:
        case SEQKEY_COLOUR: {
            auto* k = static_cast<CCurveTrackKey*>(key);
            if (kind == SEQKEY_REAL)
                static_cast<CRealTrackKey*>(key)->value = c.F32("real key");
            else
                static_cast<CColorTrackKey*>(key)->colour = c.I32("colour key");
            k->ownsCurve = c.I32("curve key");
            k->curveIndex = c.I32("curve key");
            // The curve's data follows in the file only when ownsCurve is nonzero; reading it
            // moves the cursor on to the next channel record.
            if (k->ownsCurve && c.Ok()) {
                // The false keeps the curve out of the curve table, so this key's pointer is what
                // holds it.
                k->curve = AnimCurve_ReadEmbedded(c.img, &c.at, false);
                GC_WriteBarrier(k, k->curve);
            }
            break;
        }
        // Only the low byte counts: 1 reads as true, 256 as false.
        case SEQKEY_BOOL: static_cast<CBoolTrackKey*>(key)->value = (c.I32("bool key") & 0xFF) != 0; break;
        case SEQKEY_STRING: {
            auto* k = static_cast<CStringTrackKey*>(key);
            // An offset of 0 leaves hasValue false, which keeps a missing text apart from an empty
            // one.
            if (const char* s = c.Str("string key")) {
                k->value = s;
                k->hasValue = true;
            }
            break;
        }
        case SEQKEY_SEQUENCE: static_cast<CSequenceTrackKey*>(key)->sequenceIndex = c.I32("sequence key"); break;
        case SEQKEY_SPRITEFRAMES: static_cast<CSpriteFramesTrackKey*>(key)->imageIndex = c.I32("frames key"); break;
        case SEQKEY_INSTANCE: static_cast<CInstanceTrackKey*>(key)->objectIndex = c.I32("instance key"); break;
        case SEQKEY_MESSAGE: {
            auto* k = static_cast<CMessageEventKey*>(key);
            const int32_t n = c.Count("message count", 4);
            for (int32_t m = 0; m < n && c.Ok(); ++m) {
                const char* text = c.Str("message");
                // A missing text is kept as an empty entry, so the list has as many entries as the
                // file gives.
                k->events.emplace_back(text ? text : "");
            }
            break;
        }
        case SEQKEY_MOMENT: {
            // This word is read only to get past it to the name.
            c.I32("moment key");
            if (const char* name = c.Str("moment function")) static_cast<CMomentEventKey*>(key)->eventName = name;
            break;
        }
        }
        map->Insert(channel, key);
    }
    return map;
}

// The smallest size of one channel record of a kind (an embedded curve or messages only add to it).
uint32_t ChannelSize(SequenceKeyKind kind) {
    // Each size includes the channel number: audio adds three words, real and colour add the
    // value, ownsCurve and curveIndex, a moment adds two words, the others one. A size set too
    // large would refuse valid files near their end.
    switch (kind) {
    case SEQKEY_AUDIO:
    case SEQKEY_REAL:
    case SEQKEY_COLOUR: return 16;
    case SEQKEY_MOMENT: return 12;
    default: return 8;
    }
}

void ReadKeyframeBlock(Cursor& c, CSequenceBaseTrack* track) {
    const SequenceKeyKind kind = SequenceTrack_KeyKind(track->type);
    // A track type without keys has no keyframe block, so nothing is read and the cursor stays
    // put.
    if (!kind) return;
    CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (store && store->keyKind != kind)
        store = nullptr; // a link to a track of another kind: the keys are read and dropped
    // The block starts at a multiple of 4 from the start of the image: 13 moves to 16, and 16
    // stays.
    c.at = (c.at + 3) & ~uint64_t(3);
    // Only these two kinds have an interpolation word before the count; reading it for another
    // kind would shift everything after it.
    if (kind == SEQKEY_REAL || kind == SEQKEY_COLOUR)
        static_cast<CSequenceParameterTrack*>(track)->interpolation = c.I32("track interpolation");
    const int32_t n = c.Count("keyframe count", 20);
    for (int32_t i = 0; i < n && c.Ok(); ++i) {
        const KeyframeHeader h = ReadHeader(c, ChannelSize(kind));
        KeyChannelMap* map = ReadChannels(c, kind, h.channels);
        // A keyframe cut short by a failed read is never added; its map is freed here because no
        // store has taken it.
        if (!c.Ok()) {
            delete map;
            return;
        }
        AddOrDrop(store, h, map);
    }
}

CSequenceBaseTrack* ReadTrack(Cursor& c, int depth) {
    // Tested before anything is read, so nesting in the file cannot run the recursion without
    // bound.
    if (depth > kMaxTrackDepth) {
        c.img.Fail("sequence tracks nest deeper than %d levels", kMaxTrackDepth);
        return nullptr;
    }
    const uint64_t start = c.at;
    const char* typeName = c.Str("track type name");
    const char* name = c.Str("track name");
    const int32_t subType = c.I32("track");
    const int32_t traits = c.I32("track");
    const bool once = c.I32("track") != 0;
    const int32_t tagCount = c.Count("track tag count", 4);
    const int32_t resourceCount = c.Count("track resource count", 4);
    // A track record has at least eight words, the 32 bytes used here and for the tracks of a
    // sequence: two names, three values and three counts.
    const int32_t childCount = c.Count("sub-track count", 32);
    if (!c.Ok()) return nullptr;
    // The first two characters of the type name are a prefix and are skipped, so a name of two
    // characters or fewer gives no type.
    const SequenceTrackType type =
        typeName && std::strlen(typeName) > 2 ? SequenceTrack_TypeFromName(typeName + 2) : SEQTRACK_NONE;
    if (type == SEQTRACK_NONE) {
        c.img.Fail("track at offset %llu has an unknown type \"%s\"", (unsigned long long)start,
                   typeName ? typeName : "");
        return nullptr;
    }
    CSequenceBaseTrack* track = SequenceTrack_Create(type);
    if (name) track->name = name;
    track->subType = subType;
    track->traits = traits;
    track->appliesOnce = once;
    // Only a link tag carries a further word, its id. For any other kind just the kind itself is
    // read.
    for (int32_t i = 0; i < tagCount && c.Ok(); ++i) {
        const int32_t kind = c.I32("track tag");
        if (kind == TAG_LINK) {
            const int32_t id = c.I32("track link");
            track->SetTag(new TagLink(id));
        } else if (kind == TAG_INVISIBLE) {
            track->SetTag(new TagInvisible());
        } else if (kind == TAG_DISABLE) {
            track->SetTag(new TagDisable());
        }
    }
    // Resources other than an embedded curve are passed over by their type name alone. Curves read
    // here go into the curve table, unlike those held by keys.
    for (int32_t i = 0; i < resourceCount && c.Ok(); ++i) {
        const char* resType = c.Str("track resource type");
        if (resType && std::strcmp(resType, "QVAnimCurve") == 0)
            track->AddOwnedCurve(AnimCurve_ReadEmbedded(c.img, &c.at, true));
    }
    for (int32_t i = 0; i < childCount && c.Ok(); ++i) track->AddChild(ReadTrack(c, depth + 1));
    // The keyframes come after the sub-tracks in the file. The tags are set by now, so a link is
    // in place when the store is looked up.
    if (c.Ok()) ReadKeyframeBlock(c, track);
    return c.Ok() ? track : nullptr;
}

} // namespace

// Returns null without moving *at when the header fails or the table is full. If a channel fails
// later, the curve is still returned, so callers must check the reader as well.
CAnimCurve* AnimCurve_ReadEmbedded(ImageReader& img, uint64_t* at, bool intoTable) {
    Cursor c{img, *at};
    // The first word is read and not used; the channel count follows it.
    c.I32("embedded curve");
    const int32_t channels = c.Count("embedded curve channel count", 16);
    if (!c.Ok()) return nullptr;
    CAnimCurve* curve = intoTable ? AnimCurve_Create() : new CAnimCurve();
    if (!curve) {
        img.Fail("no room for another animation curve");
        return nullptr;
    }
    curve->Touch();
    for (int32_t i = 0; i < channels && c.Ok(); ++i) curve->AppendChannel(AnimCurve_ReadChannel(img, &c.at));
    *at = c.at;
    return curve;
}

// *at is moved even when the track fails and null is returned, so a caller must not go on reading
// from it then.
CSequenceBaseTrack* SequenceTrack_Load(ImageReader& img, uint64_t* at) {
    Cursor c{img, *at};
    CSequenceBaseTrack* t = ReadTrack(c, 0);
    *at = c.at;
    return t;
}

// Fills the sequence in file order, so a false return leaves it partly filled. Each part can be
// found only by reading the one before it.
bool Sequence_Load(CSequence* seq, ImageReader& img, uint64_t at) {
    if (!seq) return false;
    Cursor c{img, at};
    if (const char* name = c.Str("sequence name")) {
        seq->name = name;
        seq->hasName = true;
    }
    seq->loopmode = c.I32("sequence");
    seq->playbackSpeed = c.F32("sequence");
    seq->playbackSpeedType = c.I32("sequence");
    // Must be read before the message and moment keyframes, whose frames are snapped against it.
    seq->length = c.F32("sequence");
    seq->xorigin = float(c.I32("sequence"));
    seq->yorigin = float(c.I32("sequence"));
    seq->volume = c.F32("sequence");
    const int32_t messages = c.Count("message keyframe count", 20);
    for (int32_t i = 0; i < messages && c.Ok(); ++i) {
        KeyframeHeader h = ReadHeader(c, 8);
        SnapEventFrame(h, seq->length);
        KeyChannelMap* map = ReadChannels(c, SEQKEY_MESSAGE, h.channels);
        if (!c.Ok()) {
            delete map;
            return false;
        }
        AddOrDrop(seq->messageEventKeyframes, h, map);
    }
    const int32_t tracks = c.Count("track count", 32);
    for (int32_t i = 0; i < tracks && c.Ok(); ++i) seq->AddTrack(ReadTrack(c, 0));
    const int32_t events = c.Count("event function count", 8);
    seq->eventFunctionCount = 0;
    for (int32_t i = 0; i < events && c.Ok(); ++i) {
        const int32_t number = c.I32("event function");
        const char* fn = c.Str("event function name");
        // An entry without a function name is passed over and not counted.
        if (!fn || !*fn) continue;
        ++seq->eventFunctionCount;
        seq->AddEventFunction(number, fn);
    }
    const int32_t moments = c.Count("moment keyframe count", 20);
    for (int32_t i = 0; i < moments && c.Ok(); ++i) {
        // A moment record needs 12 bytes where a message needs 8, because of the extra word before
        // its name.
        KeyframeHeader h = ReadHeader(c, 12);
        SnapEventFrame(h, seq->length);
        KeyChannelMap* map = ReadChannels(c, SEQKEY_MOMENT, h.channels);
        if (!c.Ok()) {
            delete map;
            return false;
        }
        AddOrDrop(seq->momentKeyframes, h, map);
    }
    return c.Ok();
}

bool Sequence_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    ImageReader img = CodeImage_Reader();
    // Record offsets count from the start of the image. Without a shared reader, one is made that
    // reaches from there to the end of this chunk.
    if (!img.Base()) img = ImageReader(image, uint32_t(payload - image) + size);
    uint32_t count = 0;
    // The count is the second word and the offset table starts at byte 8. Testing the size first
    // also keeps size - 8 below from wrapping.
    if (size < 8 || !img.U32(uint64_t(payload - img.Base()) + 4, &count, "SEQN count")) {
        CodeImage_SetLoadError("SEQN: the chunk is too short for its count");
        return false;
    }
    // In 32 bits a count of 0x40000000 times 4 would wrap to 0 and pass this test.
    if (uint64_t(count) * 4 > size - 8) {
        CodeImage_SetLoadError("SEQN: the sequence count runs past the end of the chunk");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        CSequence* seq = Sequence_Create();
        if (!seq) {
            CodeImage_SetLoadError("SEQN: no room for another sequence");
            return false;
        }
        const uint32_t rec = Image_ReadU32(payload + 8 + 4 * uint64_t(i));
        // An offset of 0 still leaves a sequence with its default values, so the records after it
        // keep their places.
        if (rec != 0 && !Sequence_Load(seq, img, rec)) {
            CodeImage_SetLoadError("SEQN: sequence " + std::to_string(i) + ": " + img.Error());
            return false;
        }
        seq->fromGameData = true;
    }
    return true;
}

namespace {

// The unbound method value of a function index, through the built-in "method"; false when it gives none.
bool MakeMethod(int functionIndex, RValue* out) {
    // Calls the built-in as a script would, with undefined as the instance to bind to and the
    // function index second. Anything but an object as the result counts as failure.
    BuiltinFunction* rec = Function_GetRecord(Function_FindBuiltin("method"));
    if (!rec || !rec->routine || functionIndex < 0) return false;
    RValue args[2] = {RValue_MakeUndefined(), RValue_MakeReal(functionIndex)};
    *out = RValue_MakeUndefined();
    rec->routine(*out, nullptr, nullptr, 2, args);
    return RValue_Kind(out) == VALUE_OBJECT && out->pObj;
}

} // namespace

bool Sequence_PrepareEvents() {
    for (int32_t i = 0; i < SequenceManager_SequenceLength(); ++i) {
        CSequence* seq = SequenceManager_GetSequence(i);
        if (!seq) continue;
        seq->eventFunctions.ForEach([&](const IntHashMap<int32_t>::Entry& e) {
            RValue m;
            // The value in the map is used as a function index. An event whose method cannot be
            // made is skipped without stopping the others.
            if (e.key >= 0 && e.key < 7 && MakeMethod(e.value, &m)) seq->AddRValue(kEventNames[e.key], &m, 0);
        });
        for (Keyframe* k : seq->momentKeyframes->keys) {
            // A moment keyframe runs one function, so only its first key is prepared. The cast
            // holds because this store accepts moment keys only.
            auto* key = static_cast<CMomentEventKey*>(k->FirstKey());
            if (!key || key->eventName.empty()) continue;
            int f = -1;
            RValue m;
            if (Code_Function_Find(key->eventName.c_str(), &f) && MakeMethod(f, &m)) key->AddRValue("event", &m, 0);
            // Cleared whether or not the function was found, so a second run passes over this key.
            // If it was not found, "event" keeps its -1.
            key->eventName.clear();
        }
    }
    return true;
}
