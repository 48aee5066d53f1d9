// Function_Sequence.cpp: the sequence and animation-curve built-ins: sequences and curves created, found, read,
// changed and destroyed, tracks listed and read as maps, tracks, keyframes and keyframe data made by type, curve
// channels evaluated, and the objects a playing instance's instance tracks make replaced.
#include "layers/SequenceBuiltins.h"

#include <algorithm>
#include <vector>

#include "ds/DSServices.h"
#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceUpdate.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/WorldServices.h"

// Gives the built-ins one signature, so that their addresses fit the TRoutine column of the table
// in RegisterSequenceFunctions. The two CInstance parameters stay unnamed because no body uses
// them.
#define SEQ_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

namespace {

// Null for a value that isn't an object, for a null object and for one of another kind. The
// callers' static_casts rest on this kind test, so the kind passed in must match the type cast to.
QBObjectBase* StructOf(const RValue* v, int32_t kind) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == kind ? v->pObj : nullptr;
}

// A null object leaves the result alone, so the default the caller set before stays in place.
void ReturnObject(RValue& result, QBObjectBase* obj) {
    if (obj) result = RValue_MakeObject(obj);
}

// Replaces the result with a new array of the same length and order. An empty vector gives an
// empty array, which scripts can tell from the -1 or 0 of a failed call.
void ReturnReals(RValue& result, const std::vector<double>& values) {
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, int32_t(values.size()));
    for (int32_t i = 0; a && i < a->m_length; ++i) a->m_elements[i] = RValue_MakeReal(values[size_t(i)]);
}

// The count test of the rows whose message says "wrong number of arguments": false (stop) on a wrong count.
bool Count(int argc, int count, const char* name) {
    if (argc == count) return true;
    Runtime_Error("%s() - wrong number of arguments", name);
    return false;
}

// Tracks from the head of a list (the first read) to its end: the list is linked from its last track back.
std::vector<CSequenceBaseTrack*> ListOrder(CSequenceBaseTrack* last) {
    // Following prevSibling from the last track of A, B, C collects C, B, A; the reverse restores
    // A, B, C. A null list gives an empty vector.
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = last; t; t = t->prevSibling) out.push_back(t);
    std::reverse(out.begin(), out.end());
    return out;
}

// The ids are widened to double for ReturnReals. Scripts can hand them back to the track
// built-ins, where Track_FromValue looks them up.
std::vector<double> TrackIds(CSequenceBaseTrack* last) {
    std::vector<double> ids;
    for (CSequenceBaseTrack* t : ListOrder(last)) ids.push_back(t->id);
    return ids;
}

// The key kind of a type number of sequence_keyframe_new and sequence_keyframedata_new; 0 for none.
SequenceKeyKind KeyKindOfType(int32_t type) {
    // 15 and 16 are answered here; other numbers are taken as track types and passed on. Callers
    // have to deal with a 0.
    switch (type) {
    case 15: return SEQKEY_MESSAGE;
    case 16: return SEQKEY_MOMENT;
    default: return SequenceTrack_KeyKind(type);
    }
}

// ---- sequences -------------------------------------------------------------------------------------------------

SEQ_BUILTIN(F_SequenceLength) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "sequence_length")) return;
    CSequence* s = Sequence_FromValue(&args[0]);
    // Read even if no sequence was found; the test comes on the next line.
    const int32_t v = Arg_GetInt32(args, argc, 1);
    // Lengths are whole frames: anything below 1 is stored as 0, while 1 and up is kept. The
    // result stays -1 either way.
    if (s) s->length = v < 1 ? 0.0f : float(v);
}

SEQ_BUILTIN(F_SequenceFps) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "sequence_fps")) return;
    CSequence* s = Sequence_FromValue(&args[0]);
    const float v = Arg_GetFloat(args, argc, 1);
    // Zero, negative and NaN speeds all fail the comparison and are stored as 0.
    if (s) s->playbackSpeed = v > 0 ? v : 0.0f;
}

SEQ_BUILTIN(F_SequenceLoopmode) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "sequence_loopmode")) return;
    CSequence* s = Sequence_FromValue(&args[0]);
    const int32_t v = Arg_GetInt32(args, argc, 1);
    if (s) s->loopmode = v;
}

SEQ_BUILTIN(F_SequenceName) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "sequence_name")) return;
    CSequence* s = Sequence_FromValue(&args[0]);
    const char* name = Arg_GetString(args, argc, 1);
    if (s) {
        // A null string is stored as an empty name. hasName has to be set along with it, because
        // sequence_get_name ignores the name while the flag is off.
        s->name = name ? name : "";
        s->hasName = true;
    }
}

// The field is a template argument, so one body serves float and int32_t members. F must be the
// member's exact type, and the value is widened to double for the script.
template <class F, F CSequence::*Field>
void SequenceGet(RValue& result, int argc, RValue* args, const char* name) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, name)) return;
    if (CSequence* s = Sequence_FromValue(&args[0])) result = RValue_MakeReal(double(s->*Field));
}
SEQ_BUILTIN(F_SequenceGetLength) { SequenceGet<float, &CSequence::length>(result, argc, args, "sequence_get_length"); }
SEQ_BUILTIN(F_SequenceGetFps) { SequenceGet<float, &CSequence::playbackSpeed>(result, argc, args, "sequence_get_fps"); }
SEQ_BUILTIN(F_SequenceGetLoopmode) {
    SequenceGet<int32_t, &CSequence::loopmode>(result, argc, args, "sequence_get_loopmode");
}

SEQ_BUILTIN(F_SequenceGetName) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "sequence_get_name")) return;
    if (CSequence* s = Sequence_FromValue(&args[0])) RValue_CreateString(&result, s->hasName ? s->name.c_str() : "");
}

SEQ_BUILTIN(F_SequenceGetTracks) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "sequence_get_tracks")) return;
    // Lists the top-level tracks only, first to last. Their children are read one level at a time
    // through sequence_track_get_tracks.
    if (CSequence* s = Sequence_FromValue(&args[0])) ReturnReals(result, TrackIds(s->lastTrack));
}

// ---- tracks ----------------------------------------------------------------------------------------------------

SEQ_BUILTIN(F_SequenceTrackGetName) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "sequence_track_get_name")) return;
    if (CSequenceBaseTrack* t = Track_FromValue(&args[0])) RValue_CreateString(&result, t->name.c_str());
}

SEQ_BUILTIN(F_SequenceTrackGetType) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "sequence_track_get_type")) return;
    if (CSequenceBaseTrack* t = Track_FromValue(&args[0])) result = RValue_MakeReal(t->type);
}

SEQ_BUILTIN(F_SequenceTrackGetAnimcurves) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "sequence_track_get_animcurves")) return;
    CSequenceBaseTrack* t = Track_FromValue(&args[0]);
    if (!t) return;
    std::vector<double> indices;
    // A null entry becomes -1 instead of being dropped, so positions in the array still match
    // those in ownedCurves.
    for (CAnimCurve* c : t->ownedCurves) indices.push_back(c ? c->index : -1);
    ReturnReals(result, indices);
}

SEQ_BUILTIN(F_SequenceTrackGetNumkeyframes) {
    // The default is 0 rather than -1, so a track that can't be found reads as one without
    // keyframes.
    result = RValue_MakeReal(0);
    if (!Count(argc, 1, "sequence_track_get_numkeyframes")) return;
    if (CSequenceBaseTrack* t = Track_FromValue(&args[0])) result = RValue_MakeReal(SequenceTrack_GetKeyCount(t));
}

// The curve a real key names: its table index, or the index of the embedded curve it holds when the track owns
// that curve; -1 when neither.
double CurveIndexOf(CSequenceBaseTrack* track, const CRealTrackKey* key) {
    // An embedded curve counts only if this very track owns it. When a linked track reads another
    // track's keys, the curve may be missing from its own list and the answer is -1.
    if (key->ownsCurve && key->curve)
        return std::find(track->ownedCurves.begin(), track->ownedCurves.end(), key->curve) != track->ownedCurves.end()
                   ? key->curve->index
                   : -1;
    if (key->curveIndex < 0) return -1;
    // The table is asked again, so an index whose curve is gone reads as -1 instead of a stale
    // number.
    return AnimCurveManager_GetCurve(key->curveIndex) ? key->curveIndex : -1;
}

SEQ_BUILTIN(F_SequenceTrackGetKeyframe) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "sequence_track_get_keyframe")) return;
    CSequenceBaseTrack* t = Track_FromValue(&args[0]);
    const int32_t index = Arg_GetInt32(args, argc, 1);
    CKeyFrameStore* store = t ? SequenceTrack_GetKeyframeStore(t) : nullptr;
    // The range is checked before At is called. A missing track, a missing store and an index out
    // of range all end in a null keyframe and the default -1, without a message.
    Keyframe* k = store && index >= 0 && index < SequenceTrack_GetKeyCount(t) ? store->At(index) : nullptr;
    if (!k) return;
    // Only the first key of the frame is reported, even if the frame holds more.
    CTrackKeyBase* key = k->FirstKey();
    const double stretch = k->stretch ? 1 : 0, disabled = k->disabled ? 1 : 0;
    // Each map entry is a triple of name, number and text. A null text marks the entry as a
    // number.
    const char* none = nullptr;
// The four entries common to all keyframes. The count passed to DS_MapCreateFromPairs is in
// entries, not arguments: 4 for these alone, 5 with one more, and it must match what follows or
// the call reads the wrong arguments.
#define FRAME_PAIRS                                                                                                    \
    "key", double(k->frame), none, "length", double(k->length), none, "stretch", stretch, none, "disabled", disabled,  \
        none
    // A keyframe without a key still gives a map, holding just the four common entries.
    if (!key) {
        result = RValue_MakeReal(DS_MapCreateFromPairs(4, FRAME_PAIRS));
        return;
    }
    // By the kind of the key rather than the track's type: a linked track reads the keys of the track it links to.
    int32_t map = -1;
    switch (key->keyKind) {
    case SEQKEY_GRAPHIC:
        map = DS_MapCreateFromPairs(5, FRAME_PAIRS, "sprite_index",
                                    double(static_cast<CGraphicTrackKey*>(key)->spriteIndex), none);
        break;
    case SEQKEY_AUDIO: {
        auto* a = static_cast<CAudioTrackKey*>(key);
        // Four common entries and three for audio make 7.
        map = DS_MapCreateFromPairs(7, FRAME_PAIRS, "sound_index", double(a->soundIndex), none, "emitter_index",
                                    double(a->emitterIndex), none, "mode", double(a->playbackMode), none);
        break;
    }
    case SEQKEY_REAL: {
        auto* r = static_cast<CRealTrackKey*>(key);
        // Both the plain value and the curve are given, 6 entries in all; curve_index is -1 when
        // the key has no usable curve.
        map = DS_MapCreateFromPairs(6, FRAME_PAIRS, "value", double(r->value), none, "curve_index", CurveIndexOf(t, r),
                                    none);
        break;
    }
    case SEQKEY_COLOUR:
        // The cast through uint32_t keeps colours with the top bit set positive: 0xFF0000FF reads
        // as 4278190335, not as a negative number.
        map = DS_MapCreateFromPairs(5, FRAME_PAIRS, "value",
                                    double(uint32_t(static_cast<CColorTrackKey*>(key)->colour)), none);
        break;
    case SEQKEY_BOOL:
        map = DS_MapCreateFromPairs(5, FRAME_PAIRS, "value", static_cast<CBoolTrackKey*>(key)->value ? 1.0 : 0.0, none);
        break;
    case SEQKEY_STRING:
        // The only entry with a text. The 0.0 just fills the number's place in the triple.
        map = DS_MapCreateFromPairs(5, FRAME_PAIRS, "value", 0.0, static_cast<CStringTrackKey*>(key)->value.c_str());
        break;
    case SEQKEY_SEQUENCE:
        map = DS_MapCreateFromPairs(5, FRAME_PAIRS, "sequence_index",
                                    double(static_cast<CSequenceTrackKey*>(key)->sequenceIndex), none);
        break;
    case SEQKEY_INSTANCE:
        map = DS_MapCreateFromPairs(5, FRAME_PAIRS, "object_index",
                                    double(static_cast<CInstanceTrackKey*>(key)->objectIndex), none);
        break;
    // Leaves before a map exists, so the result stays -1 and no empty map is left over.
    default: return;
    }
#undef FRAME_PAIRS
    // Each successful call makes a new map and nothing here keeps or frees it, so the script has
    // to destroy it.
    result = RValue_MakeReal(map);
}

SEQ_BUILTIN(F_SequenceTrackGetTracks) {
    // 0 means a wrong count or no such track; a track without children gives an empty array
    // instead.
    result = RValue_MakeReal(0);
    // The message names the key-count built-in, as it always has.
    if (!Count(argc, 1, "sequence_track_get_numkeyframes")) return;
    if (CSequenceBaseTrack* t = Track_FromValue(&args[0])) ReturnReals(result, TrackIds(t->lastChild));
}

// ---- curves ----------------------------------------------------------------------------------------------------

SEQ_BUILTIN(F_AnimcurveGet) {
    result = RValue_MakeReal(-1);
    if (argc != 1) Runtime_Error("animcurve_get() - requires a curve ID");
    CAnimCurve* c = AnimCurve_FromValue(Arg_Value(args, argc, 0));
    if (!c) {
        Runtime_Error("animcurve_get() - specified curve not valid");
        return;
    }
    ReturnObject(result, c);
}

// The curve of a channel query: null (after the message, for a struct of another kind) when none.
CAnimCurve* ChannelQueryCurve(const RValue* v) {
    // A struct is checked here rather than in AnimCurve_FromValue so that a wrong one gets a
    // message. A number that names no curve returns null silently, and the caller stops without
    // adding a message.
    if (RValue_Kind(v) == VALUE_OBJECT) {
        auto* c = static_cast<CAnimCurve*>(StructOf(v, OBJECT_KIND_ANIMCURVE));
        if (!c)
            Runtime_Error(
                "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return c;
    }
    return AnimCurve_FromValue(v);
}

int32_t ChannelByName(const CAnimCurve* c, const char* name) {
    // A null name skips the loop and gives -1. Null channels are passed over, and of two channels
    // with the same name the first wins.
    for (size_t i = 0; name && i < c->channels.size(); ++i)
        if (c->channels[i] && c->channels[i]->name == name) return int32_t(i);
    return -1;
}

SEQ_BUILTIN(F_AnimcurveGetChannel) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "animcurve_get_channel")) return;
    CAnimCurve* c = ChannelQueryCurve(&args[0]);
    if (!c) return;
    // A name that isn't found leaves -1 without a message, unlike an index out of range, which
    // raises an error below.
    if (RValue_Kind(&args[1]) == VALUE_STRING) {
        const int32_t i = ChannelByName(c, RValue_StringText(&args[1]));
        if (i >= 0) ReturnObject(result, c->channels[size_t(i)]);
        return;
    }
    const int32_t i = Arg_GetInt32(args, argc, 1);
    // The negative test has to come first: cast to size_t, -1 would become a huge number.
    if (i < 0 || size_t(i) >= c->channels.size()) {
        Runtime_Error("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    // A slot within range can still be empty, so it is tested apart from the range.
    if (!c->channels[size_t(i)]) {
        Runtime_Error("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    ReturnObject(result, c->channels[size_t(i)]);
}

SEQ_BUILTIN(F_AnimcurveGetChannelIndex) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 2, "animcurve_get_channel_index")) return;
    CAnimCurve* c = AnimCurve_FromValue(&args[0]);
    if (!c) {
        Runtime_Error("animcurve_get() - specified curve not valid");
        return;
    }
    if (RValue_Kind(&args[1]) != VALUE_STRING) {
        Runtime_Error("animcurve_get_channel() - second parameter must be channel name");
        return;
    }
    // The position can be passed to animcurve_get_channel as an index. An unknown name gives -1,
    // with no message.
    result = RValue_MakeReal(ChannelByName(c, RValue_StringText(&args[1])));
}

SEQ_BUILTIN(F_AnimcurveChannelEvaluate) {
    result = RValue_MakeReal(0);
    if (!Count(argc, 2, "animcurvechannel_evaluate")) return;
    // Takes a channel struct only, such as animcurve_get_channel returns. A number makes StructOf
    // return null and ends in the error.
    auto* ch = static_cast<CAnimCurveChannel*>(StructOf(&args[0], OBJECT_KIND_ANIMCURVE_CHANNEL));
    if (!ch) {
        Runtime_Error("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    result = RValue_MakeReal(AnimCurveChannel_Evaluate(ch, Arg_GetFloat(args, argc, 1)));
}

// ---- creation, lookup and destruction ---------------------------------------------------------------------------

SEQ_BUILTIN(F_SequenceCreate) {
    result = RValue_MakeReal(-1);
    // Takes no arguments and tests no count, so argc and args go unread.
    CSequence* s = Sequence_Create();
    if (!s) {
        Runtime_Error("sequence_create() - could not create new sequence");
        return;
    }
    ReturnObject(result, s);
}

SEQ_BUILTIN(F_SequenceDestroy) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("sequence_destroy() - requires a sequence ID or object");
        return;
    }
    CSequence* s = Sequence_FromValue(&args[0]);
    // Sequence_FromValue accepts a struct without asking the table, so it is checked here. If the
    // sequence at index 7 was removed and a script still holds its struct, slot 7 no longer gives
    // that pointer and the call is refused, instead of removing it twice or removing its
    // successor.
    if (!s || SequenceManager_GetSequence(s->index) != s) {
        Runtime_Error("sequence_destroy() - specified sequence not valid");
        return;
    }
    // Sequences from the game's data are refused; only those made at run time can be removed.
    if (s->fromGameData) {
        Runtime_Error("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    // The result stays -1 after a successful removal too, so it says nothing about success.
    SequenceManager_RemoveSequence(s);
}

SEQ_BUILTIN(F_SequenceGet) {
    result = RValue_MakeReal(-1);
    if (argc != 1) Runtime_Error("sequence_get() - requires a sequence ID");
    CSequence* s = Sequence_FromValue(Arg_Value(args, argc, 0));
    if (!s) {
        Runtime_Error("sequence_get() - specified sequence not valid");
        return;
    }
    ReturnObject(result, s);
}

SEQ_BUILTIN(F_SequenceExists) {
    result = RValue_MakeReal(-1);
    if (argc != 1) Runtime_Error("sequence_exists() - requires a sequence ID or struct");
    const RValue* v = Arg_Value(args, argc, 0);
    // For a struct the answer is whether the table still holds this same object. A struct of
    // another kind, or of a sequence already removed, gives 0.
    if (RValue_Kind(v) == VALUE_OBJECT) {
        auto* s = static_cast<CSequence*>(StructOf(v, OBJECT_KIND_SEQUENCE));
        result = RValue_MakeReal(s && SequenceManager_GetSequence(s->index) == s ? 1 : 0);
        return;
    }
    // Other values are read as an index. Names aren't looked up here, unlike in
    // Sequence_FromValue.
    result = RValue_MakeReal(SequenceManager_GetSequence(Arg_GetInt32(args, argc, 0)) ? 1 : 0);
}

SEQ_BUILTIN(F_AnimcurveCreate) {
    result = RValue_MakeReal(-1);
    CAnimCurve* c = AnimCurve_Create();
    if (!c) {
        Runtime_Error("animcurve_create() - could not create new curve");
        return;
    }
    ReturnObject(result, c);
}

SEQ_BUILTIN(F_AnimcurveDestroy) {
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Runtime_Error("animcurve_destroy() - requires a curve ID or object");
        return;
    }
    CAnimCurve* c = AnimCurve_FromValue(&args[0]);
    // The same check as in sequence_destroy: the table must still hold this very curve, or a
    // struct kept after its removal would pass.
    if (!c || AnimCurveManager_GetCurve(c->index) != c) {
        Runtime_Error("animcurve_destroy() - specified curve not valid");
        return;
    }
    if (c->fromGameData) {
        Runtime_Error("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    AnimCurveManager_RemoveCurve(c);
}

SEQ_BUILTIN(F_AnimcurveExists) {
    result = RValue_MakeReal(-1);
    if (argc != 1) Runtime_Error("animcurve_exists() - requires an animcurve ID or struct");
    const RValue* v = Arg_Value(args, argc, 0);
    if (RValue_Kind(v) == VALUE_OBJECT) {
        auto* c = static_cast<CAnimCurve*>(StructOf(v, OBJECT_KIND_ANIMCURVE));
        // As with sequence_exists, a struct counts only while the table holds that same object at
        // its index.
        result = RValue_MakeReal(c && AnimCurveManager_GetCurve(c->index) == c ? 1 : 0);
        return;
    }
    result = RValue_MakeReal(AnimCurveManager_GetCurve(Arg_GetInt32(args, argc, 0)) ? 1 : 0);
}

// Channels and points are plain new objects that get no table index, so scripts can reach them
// only through the returned struct.
SEQ_BUILTIN(F_AnimcurveChannelNew) { result = RValue_MakeObject(new CAnimCurveChannel()); }
SEQ_BUILTIN(F_AnimcurvePointNew) { result = RValue_MakeObject(new CCurvePoint()); }

SEQ_BUILTIN(F_SequenceKeyframeNew) {
    result = RValue_MakeReal(-1);
    if (argc != 1) Runtime_Error("sequencekeyframe_new() - requires a type parameter");
    const SequenceKeyKind kind = KeyKindOfType(Arg_GetInt32(args, argc, 0));
    // Tested before the keyframe is built, because Keyframe is made for a given kind and 0 is
    // none.
    if (!kind) {
        Runtime_Error("Unsupported keyframe type");
        return;
    }
    result = RValue_MakeObject(new Keyframe(kind));
}

SEQ_BUILTIN(F_SequenceKeyframedataNew) {
    result = RValue_MakeReal(-1);
    if (argc != 1) Runtime_Error("sequencekeyframedata_new() - requires a type parameter");
    // Kind 0 isn't tested here as in sequence_keyframe_new; TrackKey_Create gets it and the null
    // test below covers it.
    CTrackKeyBase* key = TrackKey_Create(KeyKindOfType(Arg_GetInt32(args, argc, 0)));
    if (!key) {
        Runtime_Error("Unsupported keyframe type");
        return;
    }
    result = RValue_MakeObject(key);
}

SEQ_BUILTIN(F_SequenceTrackNew) {
    result = RValue_MakeReal(-1);
    if (argc != 1) Runtime_Error("sequencetrack_new() - requires a type parameter");
    // Takes the track type number itself, without the mapping to key kinds that the two built-ins
    // above need.
    CSequenceBaseTrack* t = SequenceTrack_Create(Arg_GetInt32(args, argc, 0));
    if (!t) {
        Runtime_Error("Unsupported track type");
        return;
    }
    result = RValue_MakeObject(t);
}

// ---- objects of instance tracks ----------------------------------------------------------------------------------

// Walks a track list from its head, with the sequences already entered (a sequence naming itself, directly or
// through others, is walked once).
void CollectObjects(CSequenceBaseTrack* last, std::vector<double>* objects, std::vector<const CSequence*>* entered);

// Adds the objects of one track and of all below it. It calls CollectObjects for child tracks and
// nested sequences, which calls back here for each track, sharing the same two lists throughout.
void CollectTrackObjects(CSequenceBaseTrack* t, std::vector<double>* objects, std::vector<const CSequence*>* entered) {
    CKeyFrameStore* store = t->GetKeyframeStore();
    if (t->type == SEQTRACK_INSTANCE && store) {
        for (Keyframe* k : store->keys) {
            CTrackKeyBase* key = k ? k->FirstKey() : nullptr;
            const double object = key ? static_cast<CInstanceTrackKey*>(key)->objectIndex : -1;
            // Keeps each object once, in order of first appearance: keys naming 4, -1, 4 and 9 add
            // 4 and 9. A missing key counts as -1 and is skipped.
            if (object != -1 && std::find(objects->begin(), objects->end(), object) == objects->end())
                objects->push_back(object);
        }
    } else if (t->type == SEQTRACK_CLIPMASK) {
        // The mask and the subject hang on fields of their own, so they are entered here, mask
        // first.
        auto* clip = static_cast<CSequenceClipMaskTrack*>(t);
        if (clip->mask) CollectTrackObjects(clip->mask, objects, entered);
        if (clip->subject) CollectTrackObjects(clip->subject, objects, entered);
    } else if (t->type == SEQTRACK_SEQUENCE && store) {
        for (Keyframe* k : store->keys) {
            CTrackKeyBase* key = k ? k->FirstKey() : nullptr;
            CSequence* nested =
                key ? SequenceManager_GetSequence(static_cast<CSequenceTrackKey*>(key)->sequenceIndex) : nullptr;
            // The nested sequence is noted before it is entered, which ends cycles: if A plays B
            // and B plays A, the walk starts with A noted, enters B and skips A. Entries are never
            // taken off, so a sequence used by several tracks is walked once; its objects are
            // already listed.
            if (nested && std::find(entered->begin(), entered->end(), nested) == entered->end()) {
                entered->push_back(nested);
                CollectObjects(nested->lastTrack, objects, entered);
            }
        }
    }
    // Done for each type of track, since any of them may have children.
    CollectObjects(t->lastChild, objects, entered);
}

void CollectObjects(CSequenceBaseTrack* last, std::vector<double>* objects, std::vector<const CSequence*>* entered) {
    for (CSequenceBaseTrack* t : ListOrder(last)) CollectTrackObjects(t, objects, entered);
}

SEQ_BUILTIN(F_SequenceGetObjects) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 1, "sequence_get_objects")) return;
    CSequence* s = Sequence_FromValue(&args[0]);
    if (!s) return;
    std::vector<double> objects;
    // The starting sequence counts as entered from the outset, or one that plays itself would be
    // walked a second time.
    std::vector<const CSequence*> entered{s};
    CollectObjects(s->lastTrack, &objects, &entered);
    // A sequence without objects gives an empty array; -1 means that none was found or the count
    // was wrong.
    ReturnReals(result, objects);
}

SEQ_BUILTIN(F_SequenceInstanceOverrideObject) {
    result = RValue_MakeReal(-1);
    if (!Count(argc, 3, "sequence_instance_override_object")) return;
    // Only an instance struct will do, such as layer_sequence_get_instance returns; the id of an
    // element ends in the error.
    auto* inst = static_cast<CSequenceInstance*>(StructOf(&args[0], OBJECT_KIND_SEQUENCE_INSTANCE));
    if (!inst) {
        Runtime_Error("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    SequenceInstance_OverrideObject(inst, Arg_GetInt32(args, argc, 1), Arg_GetInt32(args, argc, 2));
}

void RegisterSequenceFunctions() {
    // Outside the newer runtime mode none of these names is registered.
    if (!g_NewerRuntimeMode) return;
    // Each count must agree with the number that the function itself tests, so change both
    // together. A new built-in needs a row here before scripts can call it.
    static const struct {
        const char* name;
        TRoutine routine;
        int count;
    } kNames[] = {
        {"sequence_length", F_SequenceLength, 2},
        {"sequence_fps", F_SequenceFps, 2},
        {"sequence_loopmode", F_SequenceLoopmode, 2},
        {"sequence_name", F_SequenceName, 2},
        {"sequence_get_length", F_SequenceGetLength, 1},
        {"sequence_get_fps", F_SequenceGetFps, 1},
        {"sequence_get_loopmode", F_SequenceGetLoopmode, 1},
        {"sequence_get_name", F_SequenceGetName, 1},
        {"sequence_get_tracks", F_SequenceGetTracks, 1},
        {"sequence_track_get_name", F_SequenceTrackGetName, 1},
        {"sequence_track_get_type", F_SequenceTrackGetType, 1},
        {"sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1},
        {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1},
        {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2},
        {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1},
        {"animcurve_get", F_AnimcurveGet, 1},
        {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
        {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
        {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
        {"sequence_create", F_SequenceCreate, 0},
        {"sequence_destroy", F_SequenceDestroy, 1},
        {"sequence_get", F_SequenceGet, 1},
        {"sequence_exists", F_SequenceExists, 1},
        {"animcurve_create", F_AnimcurveCreate, 0},
        {"animcurve_destroy", F_AnimcurveDestroy, 1},
        {"animcurve_exists", F_AnimcurveExists, 1},
        {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
        {"animcurve_point_new", F_AnimcurvePointNew, 0},
        {"sequence_keyframe_new", F_SequenceKeyframeNew, 1},
        {"sequence_keyframedata_new", F_SequenceKeyframedataNew, 1},
        {"sequence_track_new", F_SequenceTrackNew, 1},
        {"sequence_get_objects", F_SequenceGetObjects, 1},
        {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3},
    };
    for (const auto& n : kNames) Function_Add(n.name, n.routine, n.count, false);
}

} // namespace

// Takes a struct, a name or an index, and gives null when nothing matches. A struct of the wrong
// kind gives null at once and isn't tried as a number. A struct isn't compared with the table, so
// one already removed can still pass; callers that care must check, as sequence_destroy does.
CSequence* Sequence_FromValue(const RValue* v) {
    if (RValue_Kind(v) == VALUE_OBJECT) return static_cast<CSequence*>(StructOf(v, OBJECT_KIND_SEQUENCE));
    if (RValue_Kind(v) == VALUE_STRING) return SequenceManager_FindSequence(RValue_StringText(v));
    // The value is handed over as an argument list of length 1, so that the usual conversion
    // applies.
    return SequenceManager_GetSequence(Arg_GetInt32(v, 1, 0));
}

CSequenceBaseTrack* Track_FromValue(const RValue* v) {
    if (RValue_Kind(v) == VALUE_OBJECT)
        return static_cast<CSequenceBaseTrack*>(StructOf(v, OBJECT_KIND_SEQUENCE_TRACK));
    // Ids are looked up in one map for all tracks, so no sequence has to be given with them.
    return TrackMap_Find(Arg_GetInt32(v, 1, 0));
}

// Takes a struct or an index. There is no branch for names as in Sequence_FromValue: a string goes
// to the number conversion.
CAnimCurve* AnimCurve_FromValue(const RValue* v) {
    if (RValue_Kind(v) == VALUE_OBJECT) return static_cast<CAnimCurve*>(StructOf(v, OBJECT_KIND_ANIMCURVE));
    return AnimCurveManager_GetCurve(Arg_GetInt32(v, 1, 0));
}

// Passes the function on instead of calling it here, so g_NewerRuntimeMode is read when the
// registrar runs.
void Sequence_InstallBuiltins() { Runner_AddRegistrar(RegistrationPhase::Resource, RegisterSequenceFunctions); }
