// SequenceView.cpp: the accessors of the sequence family's script classes: sequences, tracks, keyframe stores,
// keyframes and keys, sequence instances, evaluation nodes, animation curves, channels and points.
//
// Accessors live unbound on the class prototypes, so `self` is the object the property was reached through; an
// accessor reached through an object of another class does nothing. Getters receive the element index as their one
// argument, setters the new value and then the index (ARRAY_INDEX_NO_INDEX: none). Arrays are built anew on every
// read; arrays written are tested whole before anything changes.
#include "layers/SequenceView.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/Async.h"
#include "foundation/Console.h"
#include "layers/AnimCurve.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "layers/SequenceKeys.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "world/BuiltinVariables.h"
#include "world/Room.h"

namespace {

// ---- the shared rules ------------------------------------------------------------------------------------------

int32_t GetterIndex(int argc, const RValue* args) {
    // A getter called with no argument reads the whole property. A given index is converted to 64
    // bits and then narrowed to int32, the type the range checks below work with.
    return argc < 1 ? ARRAY_INDEX_NO_INDEX : int32_t(RValue_ToInt64(&args[0]));
}
int32_t SetterIndex(int argc, const RValue* args) {
    return argc < 1 ? ARRAY_INDEX_NO_INDEX : int32_t(RValue_ToInt64(&args[1]));
}

// Scalar properties take no index.
bool RefuseIndex(int32_t index) {
    // True means that the error has been raised and the accessor has to leave with neither result
    // nor field touched. Callers test the object first and the index second, so an accessor
    // reached through an object of another class stays silent even when an index is given.
    if (index == ARRAY_INDEX_NO_INDEX) return false;
    Runtime_Error("trying to index a property which is not an array");
    return true;
}

// A checked downcast: the object's kind number stands for its class, and the static_cast holds
// only while the two agree. Null for a null object or another kind, which is what lets the
// accessors below do nothing on a wrong self. The As functions that follow pair a class with its
// kind; a wrong pair there would read fields of another layout.
template <class T>
T* As(QBObjectBase* self, int32_t kind) {
    return self && self->m_kind == kind ? static_cast<T*>(self) : nullptr;
}

CSequence* AsSequence(QBObjectBase* o) { return As<CSequence>(o, OBJECT_KIND_SEQUENCE); }
CSequenceBaseTrack* AsTrack(QBObjectBase* o) { return As<CSequenceBaseTrack>(o, OBJECT_KIND_SEQUENCE_TRACK); }
Keyframe* AsKeyframe(QBObjectBase* o) { return As<Keyframe>(o, OBJECT_KIND_KEYFRAME); }
CTrackKeyBase* AsKey(QBObjectBase* o) { return As<CTrackKeyBase>(o, OBJECT_KIND_TRACK_KEY); }
CSequenceInstance* AsInstance(QBObjectBase* o) { return As<CSequenceInstance>(o, OBJECT_KIND_SEQUENCE_INSTANCE); }
TrackEvalNode* AsNode(QBObjectBase* o) { return As<TrackEvalNode>(o, OBJECT_KIND_EVAL_NODE); }
CAnimCurve* AsCurve(QBObjectBase* o) { return As<CAnimCurve>(o, OBJECT_KIND_ANIMCURVE); }
CAnimCurveChannel* AsChannel(QBObjectBase* o) { return As<CAnimCurveChannel>(o, OBJECT_KIND_ANIMCURVE_CHANNEL); }
CCurvePoint* AsPoint(QBObjectBase* o) { return As<CCurvePoint>(o, OBJECT_KIND_CURVE_POINT); }
// Two tests are needed here because all key classes share one object kind: first that the object
// is a key at all, then that its keyKind is the one the class K stands for.
template <class K>
K* AsKeyOf(QBObjectBase* o, SequenceKeyKind kind) {
    CTrackKeyBase* k = AsKey(o);
    return k && k->keyKind == kind ? static_cast<K*>(k) : nullptr;
}

// The object of a struct value of the kind, else null.
QBObjectBase* StructOf(const RValue* v, int32_t kind) {
    // Tests the value kind before pObj is read, since pObj means something only in an object
    // value. The pointer test covers an object value that holds null. Writers use it on script
    // input, so a number, a text or a struct of another kind comes out as null and is refused by
    // the caller.
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == kind ? v->pObj : nullptr;
}

// Scripts see a missing object as the real number -1, never as an empty object value.
void ReturnObject(RValue* result, QBObjectBase* obj) { *result = obj ? RValue_MakeObject(obj) : RValue_MakeReal(-1); }
void ReturnText(RValue* result, const std::string& text) { RValue_CreateString(result, text.c_str()); }

// Real fields: numbers as they are, other kinds converted; narrowed to a float.
float ToFloat(const RValue* v) { return float(RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v)); }
// Texts are taken as a string argument is.
std::string ToText(const RValue* v) {
    // A null text becomes an empty one, because building a std::string from a null pointer is
    // undefined.
    const char* s = Arg_GetString(v, 1, 0);
    return s ? s : "";
}

// A new array of the objects (struct references, shared).
template <class T>
void ReturnObjects(RValue* result, const std::vector<T*>& objects) {
    // The loop runs to the length the new array reports and is skipped when no array was made. The
    // write barrier tells the collector that the array now refers to the object; without it a
    // shared object could be missed while the array still holds it.
    RefDynamicArrayOfRValue* a = RValue_CreateArray(result, int32_t(objects.size()));
    for (int32_t i = 0; a && i < a->m_length; ++i) {
        a->m_elements[i] = RValue_MakeObject(objects[size_t(i)]);
        GC_WriteBarrier(a, objects[size_t(i)]);
    }
}

// The read of an array-valued property of objects: the whole array, or one element (with the property's message
// for an index out of range).
template <class T>
void ReadObjectArray(RValue* result, const std::vector<T*>& objects, int32_t index, const char* outOfRange) {
    // Without an index the result is a fresh array, so a script that changes its elements does not
    // change the property; it has to write the array back.
    if (index == ARRAY_INDEX_NO_INDEX) {
        ReturnObjects(result, objects);
        return;
    }
    // The negative test comes before the cast to size_t. With 3 objects the indices 0 to 2 pass;
    // index 3 raises the message with 3 and 3, and the result is left as it was.
    if (index < 0 || size_t(index) >= objects.size()) {
        Runtime_Error(outOfRange, index, int32_t(objects.size()));
        return;
    }
    *result = RValue_MakeObject(objects[size_t(index)]);
}
constexpr const char* kIndexOutOfRange = "trying to access index %d from an array with %d elements";
constexpr const char* kEntryOutOfRange = "Trying to access entry %d in an array with %d elements";

// The read of a fixed number of reals (colours, matrices): the whole array, or one element of `byIndex` (which may
// hold them in another order than the whole array).
void ReadFixedReals(RValue* result, int32_t index, const float* whole, const float* byIndex, int32_t n) {
    // The two source arrays matter for node colours: there byIndex holds red first while whole
    // holds alpha first, so element 0 of the array read as a whole is alpha, but index 0 gives
    // red. Callers with a single order pass the same pointer twice.
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= n)
            Runtime_Error(kIndexOutOfRange, index, n);
        else
            *result = RValue_MakeReal(byIndex[index]);
        return;
    }
    RefDynamicArrayOfRValue* a = RValue_CreateArray(result, n);
    for (int32_t i = 0; a && i < n && i < a->m_length; ++i) a->m_elements[i] = RValue_MakeReal(whole[i]);
}

// The elements of an object array written to a property, tested whole: null (nothing changes) when the write is
// refused or ignored. `notOfKind` names the element's index.
const RefDynamicArrayOfRValue* WrittenArray(const RValue* v, int32_t index, const char* name, const char* invalid) {
    // Three ways out with null: an index raises an error, a value that is not an array is ignored
    // without a message, and an array that claims a length but has no elements raises the
    // property's own message. An array of length 0 passes, so writing an empty array empties the
    // property.
    if (index != ARRAY_INDEX_NO_INDEX) {
        Runtime_Error("Can't currently set an individual element of the %s property", name);
        return nullptr;
    }
    if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return nullptr;
    const RefDynamicArrayOfRValue* a = v->pArray;
    if (a->m_length > 0 && !a->m_elements) {
        Runtime_Error("%s", invalid);
        return nullptr;
    }
    return a;
}
// Collects into a separate vector and leaves it empty on the first bad element, so a caller can
// test the result and still have its old list whole. The static_cast relies on `kind` being the
// object kind of T. Elements are taken by reference, and an object given twice is entered twice.
template <class T>
bool TakeObjects(const RefDynamicArrayOfRValue* a, int32_t kind, const char* notOfKind, std::vector<T*>* out,
                 bool (*accept)(QBObjectBase*) = nullptr) {
    out->clear();
    for (int32_t i = 0; i < a->m_length; ++i) {
        QBObjectBase* o = StructOf(&a->m_elements[i], kind);
        if (!o || (accept && !accept(o))) {
            Runtime_Error(notOfKind, i);
            out->clear();
            return false;
        }
        out->push_back(static_cast<T*>(o));
    }
    return true;
}

// ---- scalar properties through member pointers ----------------------------------------------------------------

// An edit of what playback builds its caches from (keys, keyframes, keyframe stores, curve points) marks the edited
// object changed, so that the next evaluation sees it (its parents learn of it when asked). Tracks are not marked:
// a track's stamp records the keys its caches were built from.
template <class C>
void NoteEdit(C* c) {
    // Decided at compile time, so the setter templates below also serve classes that have no place
    // in this scheme, such as sequences, tracks, instances and evaluation nodes: for those the
    // call is empty. C is the class the template was given, so a key edited as CTrackKeyBase is
    // touched as well.
    if constexpr (std::is_base_of_v<CTrackKeyBase, C> || std::is_same_v<C, Keyframe> ||
                  std::is_same_v<C, CKeyFrameStore> || std::is_same_v<C, CCurvePoint>)
        c->Touch();
}

// One getter for numeric fields of different types: F is deduced from nothing and has to be named
// in the tables. The field goes out as a real, so an int32 of 2 reads 2.0 and a bool reads 0 or 1.
// With a wrong self or a refused index the result is not written.
template <class C, C* (*Self)(QBObjectBase*), class F, F C::*Field>
void GetNumber(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    C* c = Self(self);
    if (c && !RefuseIndex(GetterIndex(argc, args))) *result = RValue_MakeReal(double(c->*Field));
}
// The object, the presence of a value and the index are tested before the field is written, and
// the edit is noted after the write. The setters for whole numbers and flags below follow the same
// order and differ in the conversion alone.
template <class C, C* (*Self)(QBObjectBase*), float C::*Field>
void SetFloat(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    C* c = Self(self);
    if (c && argc >= 1 && !RefuseIndex(SetterIndex(argc, args))) {
        c->*Field = ToFloat(&args[0]);
        NoteEdit(c);
    }
}
template <class C, C* (*Self)(QBObjectBase*), int32_t C::*Field>
void SetInt(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    C* c = Self(self);
    if (c && argc >= 1 && !RefuseIndex(SetterIndex(argc, args))) {
        c->*Field = RValue_ToInt32(&args[0]);
        NoteEdit(c);
    }
}
template <class C, C* (*Self)(QBObjectBase*), bool C::*Field>
void SetFlag(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    C* c = Self(self);
    if (c && argc >= 1 && !RefuseIndex(SetterIndex(argc, args))) {
        c->*Field = RValue_ToBool(&args[0]);
        NoteEdit(c);
    }
}
// Hands the script a string made from the field's characters; later changes to the field do not
// reach it.
template <class C, C* (*Self)(QBObjectBase*), std::string C::*Field>
void GetText(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    C* c = Self(self);
    if (c && !RefuseIndex(GetterIndex(argc, args))) ReturnText(result, c->*Field);
}

// ---- sequences -------------------------------------------------------------------------------------------------

void SeqSetName(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequence* s = AsSequence(self);
    if (!s || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    // The name counts as given from here on, even when the text is empty: hasName tells a set
    // empty name from one that was not set.
    s->name = ToText(&args[0]);
    s->hasName = true;
}

// Enumerated settings keep their old value (with a console line) for a value out of range.
template <int32_t CSequence::*Field, int32_t Max>
void SeqSetEnum(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    // Both settings start at 0 and end at Max. The limits follow the playback code:
    // Sequence_WrapHead has cases for loop modes 0, 1 and 2, and SequenceManager_Update divides
    // the speed by the frame rate for speed type 0 and takes it per update otherwise. A new loop
    // mode needs a case there and a higher Max in the table below.
    CSequence* s = AsSequence(self);
    if (!s || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    const int32_t v = RValue_ToInt32(&args[0]);
    if (v >= 0 && v <= Max) {
        s->*Field = v;
        return;
    }
    // The member pointer picks the message, as this template serves just these two fields. The
    // formats use %f, so the integer has to be passed as a double.
    DebugConsole->Output(Field == &CSequence::loopmode
                             ? "Trying to set loopmode property of sequence to out-of-bounds value %f\n"
                             : "Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n",
                         double(v));
}

void SeqSetLength(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequence* s = AsSequence(self);
    if (!s || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    const float v = ToFloat(&args[0]);
    // A negative length is stored as 0. Sequence_WrapHead is prepared for that value: with length
    // 0 it skips the division for a loop and sets a ping-pong head to 0. A negative length would
    // put the end of the sequence before its start.
    s->length = v < 0 ? 0 : v;
}

// The keyframes of a store; -1 without one.
void ReadStoreKeyframes(RValue* result, CKeyFrameStore* store, int32_t index) {
    if (!store) {
        *result = RValue_MakeReal(-1);
        return;
    }
    // The index counts positions in the store's list, not frames: index 0 is the first keyframe of
    // the list, whatever its frame value is.
    ReadObjectArray(result, store->keys, index, kIndexOutOfRange);
}

// Keyframe-array write: the keyframes are taken as they are (not copied, not sorted). A keyframe whose keys are of
// another kind than the store's is refused: the store's readers take its keys for the store's kind.
void WriteStoreKeyframes(CKeyFrameStore* store, const RValue* v, int32_t index, const char* missingStore) {
    // The index is refused before the store is looked at, so an indexed write gives the same
    // message for a track with keys and one without. After that a missing store is an error, while
    // a value that is no array is ignored.
    if (index != ARRAY_INDEX_NO_INDEX) {
        Runtime_Error("Can't currently set an individual element of the keyframes property");
        return;
    }
    if (!store) {
        Runtime_Error("%s", missingStore);
        return;
    }
    if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return;
    const RefDynamicArrayOfRValue* a = v->pArray;
    std::vector<Keyframe*> keys;
    for (int32_t i = 0; i < a->m_length; ++i) {
        // An array without element storage gives null here and so falls under the same refusal as
        // a wrong element, instead of being read through a null pointer.
        auto* k = a->m_elements ? static_cast<Keyframe*>(StructOf(&a->m_elements[i], OBJECT_KIND_KEYFRAME)) : nullptr;
        if (!k || k->keyKind != store->keyKind) {
            Runtime_Error("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
        keys.push_back(k);
    }
    // Reached only when the whole array has passed, so a refused write leaves the old keyframes in
    // place. The store then refers to objects it may not have held before, hence a barrier for
    // each, and it is marked changed so that tracks comparing their stamp with the store's keys
    // build their caches again.
    store->keys = keys;
    for (Keyframe* k : store->keys) GC_WriteBarrier(store, k);
    NoteEdit(store);
}

template <CKeyFrameStore* CSequence::*Store>
void SeqGetStore(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequence* s = AsSequence(self);
    // The index was refused just before, so the keyframes are read as a whole array; sequences do
    // not offer single keyframes of these two stores.
    if (s && !RefuseIndex(GetterIndex(argc, args))) ReadStoreKeyframes(result, s->*Store, ARRAY_INDEX_NO_INDEX);
}
template <CKeyFrameStore* CSequence::*Store>
void SeqSetStore(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequence* s = AsSequence(self);
    // No RefuseIndex here: WriteStoreKeyframes refuses the index itself, with the message for
    // arrays rather than the one for scalar properties.
    if (s && argc >= 1) WriteStoreKeyframes(s->*Store, &args[0], SetterIndex(argc, args), "Sequence data is corrupted");
}

// A track list in the order evaluation and drawing visit it: from the last track back along `prevSibling`.
std::vector<CSequenceBaseTrack*> VisitOrder(CSequenceBaseTrack* last) {
    // The result is a snapshot of pointers. Callers may relink the list afterwards without
    // disturbing a loop over the vector.
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = last; t; t = t->prevSibling) out.push_back(t);
    return out;
}

// Relinks the tracks so that a walk from `last` along `prevSibling` visits them in the given order.
void RelinkTracks(const std::vector<CSequenceBaseTrack*>& order, CSequenceBaseTrack** first, CSequenceBaseTrack** last,
                  QBObjectBase* holder, CSequenceBaseTrack* parent, bool setParent) {
    // Writes both links of each track from its place in the order, so links left from an earlier
    // list do not matter. For the order A, B, C: last is A, first is C, A.prevSibling is B,
    // B.prevSibling is C and C.prevSibling is null; C.nextSibling is B and A.nextSibling is null.
    // Reading the list back with VisitOrder gives A, B, C again. An empty order sets both ends to
    // null.
    const size_t n = order.size();
    for (size_t i = 0; i < n; ++i) {
        CSequenceBaseTrack* t = order[i];
        t->prevSibling = i + 1 < n ? order[i + 1] : nullptr;
        t->nextSibling = i > 0 ? order[i - 1] : nullptr;
        // Tracks written to another track get it as their parent, which is the chain TakeTracks
        // climbs to find ancestors. A sequence is not a track and passes false, so the field is
        // not written then.
        if (setParent) t->parent = parent;
        GC_WriteBarrier(holder, t);
    }
    *last = n ? order[0] : nullptr;
    *first = n ? order[n - 1] : nullptr;
}

// The tracks of a written "tracks" array. A track given twice is kept once (at its first place), and a track list
// that would hold the track itself or one of its ancestors is refused: either would make the walks go round.
bool TakeTracks(const RValue* v, int32_t index, CSequenceBaseTrack* owner, std::vector<CSequenceBaseTrack*>* out) {
    // WrittenArray and TakeObjects do the general tests first; what follows is special to trees.
    // All of it works on local vectors, so the caller relinks only after the full array has been
    // accepted.
    const RefDynamicArrayOfRValue* a = WrittenArray(v, index, "tracks", "Invalid array passed to tracks property");
    std::vector<CSequenceBaseTrack*> given;
    if (!a || !TakeObjects(a, OBJECT_KIND_SEQUENCE_TRACK, "Entry %d in array passed to tracks property is not a track",
                           &given))
        return false;
    out->clear();
    for (size_t i = 0; i < given.size(); ++i) {
        // Climbs from the owner to the root for each given track. With C under B under A, writing
        // A or B or C itself to the tracks of C is refused, since a walk down from A would come
        // back to A. For a sequence the owner is null and the loop does not run.
        for (CSequenceBaseTrack* up = owner; up; up = up->parent)
            if (up == given[i]) {
                Runtime_Error("Entry %d in array passed to tracks property contains the track itself", int(i));
                return false;
            }
        bool seen = false;
        // The array [A, B, A] is taken as A, B. A track has a single pair of sibling links and so
        // can stand at one place in a list; a second entry would overwrite the links of the first.
        // The search is linear for each entry, which suits short track lists.
        for (CSequenceBaseTrack* t : *out) seen = seen || t == given[i];
        if (!seen) out->push_back(given[i]);
    }
    return true;
}

void SeqGetTracks(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    // Index 0 is lastTrack, the track that evaluation visits first. The list is collected anew for
    // each read, even for a single element, so a script loop over many tracks does better with one
    // whole read.
    if (CSequence* s = AsSequence(self))
        ReadObjectArray(result, VisitOrder(s->lastTrack), GetterIndex(argc, args), kIndexOutOfRange);
}
void SeqSetTracks(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequence* s = AsSequence(self);
    std::vector<CSequenceBaseTrack*> tracks;
    // The owner is null and setParent is false because a sequence has no track above its own list.
    // Nothing is relinked unless TakeTracks accepts the whole array.
    if (s && argc >= 1 && TakeTracks(&args[0], SetterIndex(argc, args), nullptr, &tracks))
        RelinkTracks(tracks, &s->firstTrack, &s->lastTrack, s, nullptr, false);
}

// Rows are property name, getter and setter. Settings with limits have setters of their own
// (loopmode up to 2, playbackSpeedType up to 1, length from 0); the other numbers are stored as
// converted.
const ObjectAccessorEntry kSequence[] = {
    {"name", GetText<CSequence, AsSequence, &CSequence::name>, SeqSetName},
    {"loopmode", GetNumber<CSequence, AsSequence, int32_t, &CSequence::loopmode>, SeqSetEnum<&CSequence::loopmode, 2>},
    {"playbackSpeed", GetNumber<CSequence, AsSequence, float, &CSequence::playbackSpeed>,
     SetFloat<CSequence, AsSequence, &CSequence::playbackSpeed>},
    {"playbackSpeedType", GetNumber<CSequence, AsSequence, int32_t, &CSequence::playbackSpeedType>,
     SeqSetEnum<&CSequence::playbackSpeedType, 1>},
    {"length", GetNumber<CSequence, AsSequence, float, &CSequence::length>, SeqSetLength},
    {"xorigin", GetNumber<CSequence, AsSequence, float, &CSequence::xorigin>,
     SetFloat<CSequence, AsSequence, &CSequence::xorigin>},
    {"yorigin", GetNumber<CSequence, AsSequence, float, &CSequence::yorigin>,
     SetFloat<CSequence, AsSequence, &CSequence::yorigin>},
    {"volume", GetNumber<CSequence, AsSequence, float, &CSequence::volume>,
     SetFloat<CSequence, AsSequence, &CSequence::volume>},
    {"messageEventKeyframes", SeqGetStore<&CSequence::messageEventKeyframes>,
     SeqSetStore<&CSequence::messageEventKeyframes>},
    {"momentKeyframes", SeqGetStore<&CSequence::momentKeyframes>, SeqSetStore<&CSequence::momentKeyframes>},
    {"tracks", SeqGetTracks, SeqSetTracks},
};

// ---- tracks ----------------------------------------------------------------------------------------------------

void TrackGetType(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    // The type is fixed at construction and a const member, so the tables give this property no
    // setter.
    if (t && !RefuseIndex(GetterIndex(argc, args))) *result = RValue_MakeReal(double(t->type));
}
void TrackSetName(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    if (!t || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    t->name = ToText(&args[0]);
    // The sub type is worked out from the name, so it has to be set again after the name has
    // changed and not before. Renaming a track to "position" or "scale" makes it drive that
    // built-in parameter of its parent; a name that names none gives sub type 0. This is the
    // reason subType itself has no setter in the track table.
    SequenceTrack_SetSubTypeFromName(t);
}
void TrackGetTraits(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    // Traits go out as an int32 value, unlike the integer fields read through GetNumber, which
    // become reals.
    if (t && !RefuseIndex(GetterIndex(argc, args))) *result = RValue_MakeInt32(t->traits);
}
void TrackGetTracks(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (CSequenceBaseTrack* t = AsTrack(self))
        ReadObjectArray(result, VisitOrder(t->lastChild), GetterIndex(argc, args), kIndexOutOfRange);
}
void TrackSetTracks(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    std::vector<CSequenceBaseTrack*> tracks;
    // The track passes itself as the owner, which switches on the ancestor test, and as the new
    // parent of what it is given. It is also the holder for the barriers, since its list is what
    // keeps the children reachable.
    if (t && argc >= 1 && TakeTracks(&args[0], SetterIndex(argc, args), t, &tracks))
        RelinkTracks(tracks, &t->firstChild, &t->lastChild, t, t, true);
}
// Visible and enabled are not fields: the getters ask whether the invisible or the disable tag is
// absent, and the setters go through the track's own methods, which work on the tags. A track
// without tags is therefore visible and enabled.
template <bool (CSequenceBaseTrack::*Is)() const>
void TrackGetFlag(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    if (t && !RefuseIndex(GetterIndex(argc, args))) *result = RValue_MakeReal((t->*Is)() ? 1 : 0);
}
template <void (CSequenceBaseTrack::*Set)(bool)>
void TrackSetFlag(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    if (t && argc >= 1 && !RefuseIndex(SetterIndex(argc, args))) (t->*Set)(RValue_ToBool(&args[0]));
}
void TrackGetLinked(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    // Asks for the resolved track, not for the tag: a link whose id names no track reads 0 here
    // and -1 through linkedTrack. The first read may resolve the link.
    if (t && !RefuseIndex(GetterIndex(argc, args))) *result = RValue_MakeReal(t->GetLinkedTrack() ? 1 : 0);
}
void TrackGetLinkedTrack(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    if (t && !RefuseIndex(GetterIndex(argc, args))) ReturnObject(result, t->GetLinkedTrack());
}
void TrackGetKeyframes(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    // The store comes from the end of the link chain, so a linked track shows the keyframes it
    // plays and not its own. Tracks without keys, such as groups, have no store and read -1.
    if (CSequenceBaseTrack* t = AsTrack(self))
        ReadStoreKeyframes(result, SequenceTrack_GetKeyframeStore(t), GetterIndex(argc, args));
}
void TrackSetKeyframes(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceBaseTrack* t = AsTrack(self);
    // The same store as the getter's, so writing the keyframes of a linked track changes the track
    // it is linked to, along with any other track that uses those keys. A track without a store
    // raises the message given here.
    if (t && argc >= 1)
        WriteStoreKeyframes(SequenceTrack_GetKeyframeStore(t), &args[0], SetterIndex(argc, args),
                            "Track data is corrupted");
}

// Real and colour tracks are the two types that carry the interpolation field. The type has to be
// tested before the cast, because the object kind is the same for all tracks.
CSequenceParameterTrack* AsParameterTrack(QBObjectBase* o) {
    CSequenceBaseTrack* t = AsTrack(o);
    return t && (t->type == SEQTRACK_REAL || t->type == SEQTRACK_COLOUR) ? static_cast<CSequenceParameterTrack*>(t)
                                                                         : nullptr;
}
void TrackSetInterpolation(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceParameterTrack* t = AsParameterTrack(self);
    if (!t || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    const int32_t v = RValue_ToInt32(&args[0]);
    // Two values are accepted, 0 and 1. Anything else leaves the setting alone and writes a
    // console line, not a runtime error, in the same way as the enumerated settings of sequences.
    if (v == 0 || v == 1)
        t->interpolation = v;
    else
        DebugConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n", double(v));
}

CSequenceClipMaskTrack* AsClipMask(QBObjectBase* o) {
    CSequenceBaseTrack* t = AsTrack(o);
    return t && t->type == SEQTRACK_CLIPMASK ? static_cast<CSequenceClipMaskTrack*>(t) : nullptr;
}
template <CSequenceBaseTrack* CSequenceClipMaskTrack::*Field>
void ClipGet(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceClipMaskTrack* c = AsClipMask(self);
    if (c && !RefuseIndex(GetterIndex(argc, args))) ReturnObject(result, c->*Field);
}
// The wanted type is part of the template, so a subject track cannot be put in the mask's place or
// the other way round. A number such as -1 is refused too: scripts can replace a mask or a subject
// but cannot clear it.
template <CSequenceBaseTrack* CSequenceClipMaskTrack::*Field, int32_t Type>
void ClipSet(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceClipMaskTrack* c = AsClipMask(self);
    if (!c || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    CSequenceBaseTrack* t = AsTrack(StructOf(&args[0], OBJECT_KIND_SEQUENCE_TRACK));
    if (!t || t->type != Type) {
        Runtime_Error(Type == SEQTRACK_CLIPMASK_MASK ? "Attempting to set mask track to an invalid value"
                                                     : "Attempting to set subject track to an invalid value");
        return;
    }
    // MarkChildObjects is overridden for this class, as these two tracks hang on their own fields
    // and not on the child list. The barrier covers the new reference between two collector runs.
    c->*Field = t;
    GC_WriteBarrier(c, t);
}

// The rows shared by the three track tables, kept in one macro so that a property added here
// appears on plain, parameter and clip-mask tracks alike. The last row's closing brace ends the
// macro without a comma, so the user writes the comma when rows follow.
#define TRACK_COMMON                                                                                                   \
    {"type", TrackGetType, nullptr},                                                                                   \
        {"name", GetText<CSequenceBaseTrack, AsTrack, &CSequenceBaseTrack::name>, TrackSetName},                       \
        {"subType", GetNumber<CSequenceBaseTrack, AsTrack, int32_t, &CSequenceBaseTrack::subType>, nullptr},           \
        {"traits", TrackGetTraits, SetInt<CSequenceBaseTrack, AsTrack, &CSequenceBaseTrack::traits>},                  \
        {"tracks", TrackGetTracks, TrackSetTracks},                                                                    \
        {"visible", TrackGetFlag<&CSequenceBaseTrack::IsVisible>, TrackSetFlag<&CSequenceBaseTrack::SetVisible>},      \
        {"enabled", TrackGetFlag<&CSequenceBaseTrack::IsEnabled>, TrackSetFlag<&CSequenceBaseTrack::SetEnabled>},      \
        {"linked", TrackGetLinked, nullptr}, {"linkedTrack", TrackGetLinkedTrack, nullptr}, {                          \
        "keyframes", TrackGetKeyframes, TrackSetKeyframes                                                              \
    }

const ObjectAccessorEntry kTrack[] = {TRACK_COMMON};
const ObjectAccessorEntry kParameterTrack[] = {
    TRACK_COMMON,
    {"interpolation",
     GetNumber<CSequenceParameterTrack, AsParameterTrack, int32_t, &CSequenceParameterTrack::interpolation>,
     TrackSetInterpolation},
};
const ObjectAccessorEntry kClipMaskTrack[] = {
    TRACK_COMMON,
    {"mask", ClipGet<&CSequenceClipMaskTrack::mask>, ClipSet<&CSequenceClipMaskTrack::mask, SEQTRACK_CLIPMASK_MASK>},
    {"subject", ClipGet<&CSequenceClipMaskTrack::subject>,
     ClipSet<&CSequenceClipMaskTrack::subject, SEQTRACK_CLIPMASK_SUBJECT>},
};

// ---- keyframes -------------------------------------------------------------------------------------------------

// The keys of the channel map in entry order.
std::vector<CTrackKeyBase*> MapKeys(const Keyframe* k) {
    // A keyframe without a channel map has no keys and gives an empty list. The entry order is
    // that of the hash map and says nothing about channel numbers.
    std::vector<CTrackKeyBase*> keys;
    if (k->channels) k->channels->ForEach([&](const KeyChannelMap::Entry& e) { keys.push_back(e.value); });
    return keys;
}

void KeyframeGetChannels(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Keyframe* k = AsKeyframe(self);
    if (!k) return;
    std::vector<CTrackKeyBase*> keys = MapKeys(k);
    const int32_t index = GetterIndex(argc, args);
    // The whole array is sorted by channel, but an index picks from the map's entry order. If the
    // entries come as channels 2, 0, 1, the whole read gives 0, 1, 2 while index 0 gives the key
    // of channel 2. Code that needs a certain channel should read the array or test the key's
    // channel.
    if (index == ARRAY_INDEX_NO_INDEX)
        std::stable_sort(keys.begin(), keys.end(),
                         [](const CTrackKeyBase* a, const CTrackKeyBase* b) { return a->channel < b->channel; });
    ReadObjectArray(result, keys, index, kIndexOutOfRange);
}

// Keys of another kind than the keyframe's are refused: its readers take its keys for its kind.
void KeyframeSetChannels(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Keyframe* k = AsKeyframe(self);
    if (!k || argc < 1) return;
    const RefDynamicArrayOfRValue* a =
        WrittenArray(&args[0], SetterIndex(argc, args), "channels", "Invalid array passed to channels property");
    std::vector<CTrackKeyBase*> keys;
    if (!a) return;
    // WrittenArray has already refused an array without element storage, so the elements can be
    // read directly. The keys gather in a local list, and an error on any of them leaves the
    // channel map as it was.
    for (int32_t i = 0; i < a->m_length; ++i) {
        auto* key = static_cast<CTrackKeyBase*>(StructOf(&a->m_elements[i], OBJECT_KIND_TRACK_KEY));
        if (!key || key->keyKind != k->keyKind) {
            Runtime_Error("Entry %d in array passed to channels property is not an keyframe channel", i);
            return;
        }
        keys.push_back(key);
    }
    // The map is made on first use and cleared only now, after all keys have passed. Each key is
    // filed under the channel number it holds at this moment, not under its position in the array:
    // a key with channel 3 at position 0 goes to channel 3.
    if (!k->channels) k->channels = new KeyChannelMap(1);
    k->channels->Clear();
    for (CTrackKeyBase* key : keys) {
        k->channels->Insert(key->channel, key);
        GC_WriteBarrier(k, key);
    }
    NoteEdit(k);
}

// The setters of all these rows end in NoteEdit, so moving, stretching or disabling a keyframe
// marks it changed for the evaluation caches.
const ObjectAccessorEntry kKeyframe[] = {
    {"frame", GetNumber<Keyframe, AsKeyframe, float, &Keyframe::frame>,
     SetFloat<Keyframe, AsKeyframe, &Keyframe::frame>},
    {"length", GetNumber<Keyframe, AsKeyframe, float, &Keyframe::length>,
     SetFloat<Keyframe, AsKeyframe, &Keyframe::length>},
    {"stretch", GetNumber<Keyframe, AsKeyframe, bool, &Keyframe::stretch>,
     SetFlag<Keyframe, AsKeyframe, &Keyframe::stretch>},
    {"disabled", GetNumber<Keyframe, AsKeyframe, bool, &Keyframe::disabled>,
     SetFlag<Keyframe, AsKeyframe, &Keyframe::disabled>},
    {"channels", KeyframeGetChannels, KeyframeSetChannels},
};

// ---- keyframe data ---------------------------------------------------------------------------------------------

#define KEY_SELF(Class, kind)                                                                                          \
    Class* As##Class(QBObjectBase* o) { return AsKeyOf<Class>(o, kind); }
// Each use defines a function named As plus the class name, which KEY_INT below puts together
// again from its class argument. The kind has to be the one the class is stored under, because
// AsKeyOf casts on the strength of that number alone.
KEY_SELF(CGraphicTrackKey, SEQKEY_GRAPHIC)
KEY_SELF(CAudioTrackKey, SEQKEY_AUDIO)
KEY_SELF(CRealTrackKey, SEQKEY_REAL)
KEY_SELF(CColorTrackKey, SEQKEY_COLOUR)
KEY_SELF(CBoolTrackKey, SEQKEY_BOOL)
KEY_SELF(CStringTrackKey, SEQKEY_STRING)
KEY_SELF(CSequenceTrackKey, SEQKEY_SEQUENCE)
KEY_SELF(CSpriteFramesTrackKey, SEQKEY_SPRITEFRAMES)
KEY_SELF(CInstanceTrackKey, SEQKEY_INSTANCE)
KEY_SELF(CMessageEventKey, SEQKEY_MESSAGE)

#define KEY_INT(Class, field)                                                                                          \
    { #field, GetNumber < Class, As##Class, int32_t, &Class::field>, SetInt < Class, As##Class, &Class::field> }
#define KEY_CHANNEL                                                                                                    \
    {                                                                                                                  \
        "channel", GetNumber<CTrackKeyBase, AsKey, int32_t, &CTrackKeyBase::channel>,                                  \
            SetInt<CTrackKeyBase, AsKey, &CTrackKeyBase::channel>                                                      \
    }

CCurveTrackKey* AsCurveKey(QBObjectBase* o) {
    // Real and colour keys share the curve fields of CCurveTrackKey, so one pair of curve
    // accessors serves both through this cast. Other key kinds give null.
    CTrackKeyBase* k = AsKey(o);
    return k && (k->keyKind == SEQKEY_REAL || k->keyKind == SEQKEY_COLOUR) ? static_cast<CCurveTrackKey*>(k) : nullptr;
}
void DropCurve(CCurveTrackKey* k) {
    // The three fields change together: an index of -1, no ownership and no pointer mean that the
    // key has no curve. Clearing the index alone would leave CurveKeyGetCurve returning a held
    // curve.
    k->curveIndex = -1;
    k->ownsCurve = 0;
    k->curve = nullptr;
}

void RealKeySetValue(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CRealTrackKey* k = AsCRealTrackKey(self);
    if (!k || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    k->value = ToFloat(&args[0]);
    // A key has either a plain value or a curve. Writing the value lets go of the curve, and the
    // script reads no curve from the key afterwards.
    DropCurve(k);
    NoteEdit(k);
}

void CurveKeyGetCurve(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CCurveTrackKey* k = AsCurveKey(self);
    if (!k || RefuseIndex(GetterIndex(argc, args))) return;
    // A curve held by the key goes before the table. Otherwise the index is looked up at each
    // read, so a curve that has left the table reads -1 and not a stale pointer.
    ReturnObject(result, k->ownsCurve && k->curve ? k->curve : AnimCurveManager_GetCurve(k->curveIndex));
}

// A curve in the curve table is named by its index; any other curve is held by the key. A value that is not a curve
// keeps the curve the key names by index, when there is one.
void CurveKeySetCurve(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CCurveTrackKey* k = AsCurveKey(self);
    if (!k || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    if (auto* c = AsCurve(StructOf(&args[0], OBJECT_KIND_ANIMCURVE))) {
        // The table is asked whether the entry under the curve's index is this very object,
        // because the index alone does not prove it. A curve with index 5 that is entry 5 gives
        // curveIndex 5, ownsCurve 0 and no pointer. If entry 5 is another curve or none, the key
        // gets -1, 1 and the pointer itself.
        k->curveIndex = AnimCurveManager_GetCurve(c->index) == c ? c->index : -1;
        k->ownsCurve = k->curveIndex == -1 ? 1 : 0;
        k->curve = k->ownsCurve ? c : nullptr;
        GC_WriteBarrier(k, c);
        NoteEdit(k);
        return;
    }
    if (AnimCurveManager_GetCurve(k->curveIndex)) {
        k->ownsCurve = 0;
        k->curve = nullptr;
        NoteEdit(k);
        return;
    }
    Runtime_Error("Invalid curve passed to curve property of keyframe channel");
}

// A colour word given as a number: its low 32 bits (a colour with alpha above 0x7F is a number beyond the int32
// range, which a conversion to int32 would saturate to 0x80000000).
uint32_t ColourWordOf(const RValue* v) { return uint32_t(RValue_ToInt64(v)); }

// Colours read as [alpha, red, green, blue], each byte / 255.
float ColourPart(int32_t word, int order) {
    // Entry i is the bit position of part i in the order alpha, red, green, blue; in the word red
    // is the lowest byte and alpha the highest. For 0xFF0080FF the parts are alpha 1, red 1, green
    // 128 / 255 (about 0.502) and blue 0. ColourKeySet uses the same shifts, and the two have to
    // stay equal.
    static constexpr int kShift[4] = {24, 0, 8, 16};
    return float(double((uint32_t(word) >> kShift[order]) & 0xFF) / 255.0);
}
void ColourKeyGet(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CColorTrackKey* k = AsCColorTrackKey(self);
    if (!k) return;
    float parts[4];
    for (int i = 0; i < 4; ++i) parts[i] = ColourPart(k->colour, i);
    ReadFixedReals(result, GetterIndex(argc, args), parts, parts, 4);
}
void ColourKeySet(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CColorTrackKey* k = AsCColorTrackKey(self);
    if (!k || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    const RValue* v = &args[0];
    if (RValue_Kind(v) == VALUE_ARRAY) {
        const RefDynamicArrayOfRValue* a = v->pArray;
        // Exactly four parts are needed: a shorter array is not filled up, and a longer one is not
        // cut. The test comes before the word is built, so a refused array leaves the colour and
        // the curve as they were.
        if (!a || !a->m_elements || a->m_length != 4) {
            Runtime_Error("Invalid array passed to color property");
            return;
        }
        static constexpr int kShift[4] = {24, 0, 8, 16};
        uint32_t word = 0;
        // Parts are scaled to 0..255 and cut to whole numbers. The array [1, 0.5, 0, 1] gives
        // alpha 255, red 127 (from 127.5), green 0 and blue 255, so the word is 0xFFFF007F. The
        // mask keeps each part inside its own byte, so a part outside 0..1 cannot spill into its
        // neighbour.
        for (int i = 0; i < 4; ++i) {
            const double part =
                RValue_Kind(&a->m_elements[i]) == VALUE_REAL ? a->m_elements[i].val : RValue_ToReal(&a->m_elements[i]);
            word |= (uint32_t(Real_TruncToInt32(part * 255.0)) & 0xFF) << kShift[i];
        }
        k->colour = int32_t(word);
    } else {
        // A number is taken as a finished word with its bits unchanged. It is stored as an int32,
        // so a word with high alpha is negative in the field; ColourPart casts it back to unsigned
        // before shifting.
        k->colour = int32_t(ColourWordOf(v));
    }
    // As with real keys, a plain colour replaces the curve.
    DropCurve(k);
    NoteEdit(k);
}

void BoolKeyGet(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    // Passes on to the shared getter, which leaves the result alone for a wrong key or a refused
    // index and else gives 0 or 1 as a real.
    GetNumber<CBoolTrackKey, AsCBoolTrackKey, bool, &CBoolTrackKey::value>(result, self, nullptr, argc, args);
}

void StringKeyGet(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CStringTrackKey* k = AsCStringTrackKey(self);
    if (k && !RefuseIndex(GetterIndex(argc, args))) ReturnText(result, k->value);
}
void StringKeySet(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CStringTrackKey* k = AsCStringTrackKey(self);
    if (!k || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    k->value = ToText(&args[0]);
    // Marks the text as given, so that an empty text written by a script differs from a key that
    // has none.
    k->hasValue = true;
    NoteEdit(k);
}

void SequenceKeyGet(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceTrackKey* k = AsCSequenceTrackKey(self);
    // The key holds an index and not a pointer, so the sequence is looked up at each read. A
    // sequence that is no longer in the table reads -1.
    if (k && !RefuseIndex(GetterIndex(argc, args))) ReturnObject(result, SequenceManager_GetSequence(k->sequenceIndex));
}
void SequenceKeySet(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceTrackKey* k = AsCSequenceTrackKey(self);
    if (!k || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    // The start value carries the failure: an object that is not a sequence leaves -1 in place and
    // goes through the same lookup as a number that names no sequence. Both end in the one error
    // below, with the key unchanged.
    int32_t index = -1;
    if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
        if (auto* s = AsSequence(args[0].pObj)) index = s->index;
    } else {
        index = RValue_ToInt32(&args[0]);
    }
    CSequence* s = SequenceManager_GetSequence(index);
    if (!s) {
        Runtime_Error("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    k->sequenceIndex = index;
    // Although the key stores just the number, the barrier is needed because the collector counts
    // the named sequence as something the key refers to.
    GC_WriteBarrier(k, s);
    NoteEdit(k);
}

void MessageKeyGetEvents(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CMessageEventKey* k = AsCMessageEventKey(self);
    if (!k) return;
    const int32_t index = GetterIndex(argc, args);
    const int32_t n = int32_t(k->events.size());
    // Unlike most arrays here, the events are texts and not objects, so ReadObjectArray cannot
    // serve them; this branch repeats its range rule with the entry message.
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= n)
            Runtime_Error(kEntryOutOfRange, index, n);
        else
            ReturnText(result, k->events[size_t(index)]);
        return;
    }
    RefDynamicArrayOfRValue* a = RValue_CreateArray(result, n);
    for (int32_t i = 0; a && i < n && i < a->m_length; ++i)
        RValue_CreateString(&a->m_elements[i], k->events[size_t(i)].c_str());
}
void MessageKeySetEvents(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CMessageEventKey* k = AsCMessageEventKey(self);
    if (!k || argc < 1) return;
    const RefDynamicArrayOfRValue* a =
        WrittenArray(&args[0], SetterIndex(argc, args), "events", "Invalid array passed to events property");
    if (!a) return;
    // Gathered aside and put in place after the last element has passed, so one entry that is not
    // a string leaves the old events whole. Numbers are not converted to text here; they raise the
    // error with their position.
    std::vector<std::string> texts;
    for (int32_t i = 0; i < a->m_length; ++i) {
        const char* t = RValue_StringText(&a->m_elements[i]);
        if (RValue_Kind(&a->m_elements[i]) != VALUE_STRING) {
            Runtime_Error("Entry %d in array passed to events property is not a string", i);
            return;
        }
        texts.push_back(t ? t : "");
    }
    k->events = texts;
    NoteEdit(k);
}

const ObjectAccessorEntry kKeyData[] = {KEY_CHANNEL};
const ObjectAccessorEntry kAudioKey[] = {KEY_CHANNEL, KEY_INT(CAudioTrackKey, soundIndex),
                                         KEY_INT(CAudioTrackKey, emitterIndex), KEY_INT(CAudioTrackKey, playbackMode)};
const ObjectAccessorEntry kBoolKey[] = {
    KEY_CHANNEL, {"value", BoolKeyGet, SetFlag<CBoolTrackKey, AsCBoolTrackKey, &CBoolTrackKey::value>}};
// Both spellings lead to the same pair of functions. Colour and curve exclude each other through
// DropCurve, so the order in which a script writes the two decides which one stays.
const ObjectAccessorEntry kColourKey[] = {KEY_CHANNEL,
                                          {"color", ColourKeyGet, ColourKeySet},
                                          {"colour", ColourKeyGet, ColourKeySet},
                                          {"curve", CurveKeyGetCurve, CurveKeySetCurve}};
const ObjectAccessorEntry kGraphicKey[] = {KEY_CHANNEL, KEY_INT(CGraphicTrackKey, spriteIndex)};
const ObjectAccessorEntry kInstanceKey[] = {KEY_CHANNEL, KEY_INT(CInstanceTrackKey, objectIndex)};
const ObjectAccessorEntry kMessageKey[] = {KEY_CHANNEL, {"events", MessageKeyGetEvents, MessageKeySetEvents}};
// The value has its own setter instead of SetFloat because it also has to let go of the curve.
const ObjectAccessorEntry kRealKey[] = {
    KEY_CHANNEL,
    {"value", GetNumber<CRealTrackKey, AsCRealTrackKey, float, &CRealTrackKey::value>, RealKeySetValue},
    {"curve", CurveKeyGetCurve, CurveKeySetCurve}};
const ObjectAccessorEntry kSequenceKey[] = {KEY_CHANNEL, {"sequence", SequenceKeyGet, SequenceKeySet}};
const ObjectAccessorEntry kSpriteFramesKey[] = {KEY_CHANNEL, KEY_INT(CSpriteFramesTrackKey, imageIndex)};
const ObjectAccessorEntry kStringKey[] = {KEY_CHANNEL, {"value", StringKeyGet, StringKeySet}};

// ---- sequence instances ----------------------------------------------------------------------------------------

void InstGetSequence(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceInstance* i = AsInstance(self);
    if (!i || RefuseIndex(GetterIndex(argc, args))) return;
    // An index that names no sequence is returned as the number itself, so a script can still see
    // what the instance was given. This differs from the sequence property of a key, which reads
    // -1 in that case.
    if (CSequence* s = SequenceManager_GetSequence(i->sequence))
        *result = RValue_MakeObject(s);
    else
        *result = RValue_MakeReal(i->sequence);
}
void InstSetSequence(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceInstance* i = AsInstance(self);
    if (!i || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    const RValue* v = &args[0];
    CSequence* s = nullptr;
    // An object has to be a sequence and a number has to name one. The failures here write a
    // console line and leave the instance with its old sequence; they do not raise a runtime error
    // as the key's setter does.
    if (RValue_Kind(v) == VALUE_OBJECT) {
        if (!v->pObj) {
            DebugConsole->Output("sequence property - invalid sequence specified\n");
            return;
        }
        s = AsSequence(v->pObj);
        if (!s) {
            DebugConsole->Output("sequence property - specified object is not a sequence\n");
            return;
        }
    } else {
        s = SequenceManager_GetSequence(RValue_ToInt32(v));
        if (!s) {
            DebugConsole->Output("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    // Changes the sequence alone: the head position, the direction and the active tracks are not
    // reset here. The next update looks the index up again and goes on from the current head.
    i->sequence = s->index;
    GC_WriteBarrier(i, s);
    DebugConsole->Output("setting sequence ID %d!!!\n", RValue_ToInt32(v));
}

void InstSetHeadPosition(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceInstance* i = AsInstance(self);
    if (!i || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    float p = ToFloat(&args[0]);
    // Written as a negated test so that a value which is not a number also becomes 0. The upper
    // limit works the same way: with length 60, a head of 75 or of 60 itself is set to 60. Without
    // a sequence there is no length, and only the lower limit applies.
    if (!(p > 0)) p = 0;
    if (CSequence* s = SequenceManager_GetSequence(i->sequence))
        if (!(p < s->length)) p = s->length;
    // Both positions move together, so the jump leaves no stretch between the last and the current
    // head that could count as played.
    i->headPosition = i->lastHeadPosition = p;
}
void InstSetHeadDirection(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceInstance* i = AsInstance(self);
    if (!i || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    const float d = ToFloat(&args[0]);
    // Only the sign is used, and 0 keeps the old direction. The update multiplies the speed by
    // this field, so it has to stay 1 or -1: storing 2 would double the speed, and 0 would stop
    // the head.
    if (d > 0)
        i->headDirection = 1;
    else if (d < 0)
        i->headDirection = -1;
}

std::vector<TrackEvalNode*> NodeList(TrackEvalNode* first) {
    // The evaluation nodes are a singly linked list along `next`; the array keeps that order. It
    // serves the nodes of an instance and the nested nodes of a node alike.
    std::vector<TrackEvalNode*> nodes;
    for (TrackEvalNode* n = first; n; n = n->next) nodes.push_back(n);
    return nodes;
}
void InstGetActiveTracks(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (CSequenceInstance* i = AsInstance(self))
        ReadObjectArray(result, NodeList(i->activeTracks), GetterIndex(argc, args), kIndexOutOfRange);
}

bool PlaysInstance(CLayerElement* e, const CSequenceInstance* i) {
    // The kind is tested before the cast, since a layer holds elements of other classes too. Null
    // counts as no match, so a failed element lookup can be passed straight in.
    return e && e->kind == LAYER_ELEMENT_SEQUENCE &&
           static_cast<CLayerSequenceElement*>(e)->sequenceInstanceId == i->index;
}
void InstGetElementID(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CSequenceInstance* i = AsInstance(self);
    if (!i || RefuseIndex(GetterIndex(argc, args))) return;
    *result = RValue_MakeReal(-1);
    // Elements belong to a room, so without a current room there is nothing to find, and the
    // remembered id is dropped as well.
    if (!Run_Room) {
        i->elementID = -1;
        return;
    }
    // The remembered id spares the search below, but it is checked on each read: the element may
    // be gone, or it may play another instance by now.
    if (i->elementID != -1 && PlaysInstance(Room_FindLayerElement(Run_Room, i->elementID), i)) {
        *result = RValue_MakeReal(i->elementID);
        return;
    }
    i->elementID = -1;
    if (RoomLayers* layers = Room_LayersIfAny(Run_Room))
        for (CLayer* l = layers->layers.head; l && i->elementID == -1; l = l->next)
            for (CLayerElement* e = l->elements.head; e; e = e->next)
                if (PlaysInstance(e, i)) {
                    // The break leaves the elements of this layer, and the outer loop ends because
                    // the id is no longer -1. The id is kept for the next read; when no element
                    // plays the instance it stays -1 and the search runs again next time.
                    i->elementID = e->id;
                    break;
                }
    *result = RValue_MakeReal(i->elementID);
}

// async_load, and event_data as the built-in variable of that name reads it (its owner's map; -1 none).
template <bool EventData>
void InstGetVariable(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    // The instance is needed only to accept the call. Neither value belongs to it: both are read
    // from state shared by the whole process.
    if (!AsInstance(self) || RefuseIndex(GetterIndex(argc, args))) return;
    if (!EventData) {
        *result = RValue_MakeReal(async_load);
        return;
    }
    // Each step may fail: no such built-in variable, no getter, a getter that reports no value, or
    // a value that is not a real. All of these give -1.
    const BuiltinVariable* e = Variable_BuiltIn_Entry(Variable_BuiltIn_Find("event_data"));
    RValue v = RValue_MakeUnset();
    const bool read = e && e->getter && e->getter(nullptr, VARIABLE_NO_INDEX, &v);
    *result = RValue_MakeReal(read && RValue_Kind(&v) == VALUE_REAL ? v.val : -1);
    // Comes after the value has been copied to the result. It releases whatever the getter put
    // into v, also when its kind was not a real and the result is -1.
    RValue_Free(&v);
}

const ObjectAccessorEntry kInstance[] = {
    {"sequence", InstGetSequence, InstSetSequence},
    {"headPosition", GetNumber<CSequenceInstance, AsInstance, float, &CSequenceInstance::headPosition>,
     InstSetHeadPosition},
    {"headDirection", GetNumber<CSequenceInstance, AsInstance, float, &CSequenceInstance::headDirection>,
     InstSetHeadDirection},
    {"speedScale", GetNumber<CSequenceInstance, AsInstance, float, &CSequenceInstance::speedScale>,
     SetFloat<CSequenceInstance, AsInstance, &CSequenceInstance::speedScale>},
    {"volume", GetNumber<CSequenceInstance, AsInstance, float, &CSequenceInstance::volume>,
     SetFloat<CSequenceInstance, AsInstance, &CSequenceInstance::volume>},
    {"paused", GetNumber<CSequenceInstance, AsInstance, bool, &CSequenceInstance::paused>, nullptr},
    {"finished", GetNumber<CSequenceInstance, AsInstance, bool, &CSequenceInstance::finished>, nullptr},
    {"activeTracks", InstGetActiveTracks, nullptr},
    {"elementID", InstGetElementID, nullptr},
    {"async_load", InstGetVariable<false>, nullptr},
    {"event_data", InstGetVariable<true>, nullptr},
};

// ---- evaluation nodes ------------------------------------------------------------------------------------------

constexpr int32_t kMaskRotation = 0x80100, kMaskBlendAdd = 0x200, kMaskBlendMultiply = 0x100400;
constexpr int32_t kMaskPosition = 0x4000, kMaskScale = 0x8000;

void RebuildMatrix(TrackEvalNode* n) {
    // Starts from the identity: in a 4 by 4 matrix the diagonal is at 0, 5, 10 and 15, the
    // multiples of 5. The matrix is then composed from the transform fields alone, so a matrix a
    // script wrote directly is lost when one of those fields is written later.
    for (int i = 0; i < 16; ++i) n->matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
    TrackEvalNode_ComposeMatrix(n->matrix, n->posx, n->posy, n->scalex, n->scaley, n->rotation, n->xorigin, n->yorigin);
}

// A transform field: the matrix follows it; origins and sizes also mark what scripts gave.
template <float TrackEvalNode::*Field, uint8_t Flag, bool Matrix>
void NodeSet(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    TrackEvalNode* n = AsNode(self);
    if (!n || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    n->*Field = ToFloat(&args[0]);
    // Flag is 0 for fields that leave no mark, which makes this line do nothing for them. The
    // field has to be written before the matrix is rebuilt, as RebuildMatrix reads it from the
    // node. Gain, sizes and image fields pass false for Matrix because they have no part in the
    // transform.
    n->drawFlags |= Flag;
    if (Matrix) RebuildMatrix(n);
}
#define NODE_FLOAT(name, field, flag, matrix)                                                                          \
    {                                                                                                                  \
        name, GetNumber<TrackEvalNode, AsNode, float, &TrackEvalNode::field>,                                          \
            NodeSet<&TrackEvalNode::field, flag, matrix>                                                               \
    }

void NodeGetMatrix(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (TrackEvalNode* n = AsNode(self)) ReadFixedReals(result, GetterIndex(argc, args), n->matrix, n->matrix, 16);
}
void NodeSetMatrix(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    TrackEvalNode* n = AsNode(self);
    if (!n || argc < 1) return;
    const int32_t index = SetterIndex(argc, args);
    // This array, like the node colours, can be written one element at a time, whereas the object
    // arrays above refuse an index. Index 0 to 15 is accepted, and the other 15 elements keep
    // their values.
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index > 15) {
            Runtime_Error("Trying to access index %d from an array with 16 elements", index);
            return;
        }
        n->matrix[index] = ToFloat(&args[0]);
    } else {
        const RValue* v = &args[0];
        const RefDynamicArrayOfRValue* a = RValue_Kind(v) == VALUE_ARRAY ? v->pArray : nullptr;
        // All 16 elements have to be there. A value that is not an array arrives here as null and
        // raises the same error.
        if (!a || !a->m_elements || a->m_length != 16) {
            Runtime_Error("Invalid array passed to matrix property");
            return;
        }
        for (int i = 0; i < 16; ++i) n->matrix[i] = ToFloat(&a->m_elements[i]);
    }
    // The matrix holds position, scale and rotation in one, so writing even a single element marks
    // all three as set. The fields posx, scalex, rotation and the rest are not worked out from it
    // and keep their old values.
    n->setMask |= kMaskPosition | kMaskScale | kMaskRotation;
}

// Node colours are stored red, green, blue, alpha; whole reads and array writes use alpha, red, green, blue.
template <float (TrackEvalNode::*Field)[4]>
void NodeGetColour(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    TrackEvalNode* n = AsNode(self);
    if (!n) return;
    const float* c = n->*Field;
    // A colour stored as red 0.1, green 0.2, blue 0.3 and alpha 1 reads as [1, 0.1, 0.2, 0.3]. The
    // stored array is passed along for indexed reads, so index 0 gives 0.1 and index 3 the alpha.
    const float argb[4] = {c[3], c[0], c[1], c[2]};
    ReadFixedReals(result, GetterIndex(argc, args), argb, c, 4);
}
template <float (TrackEvalNode::*Field)[4], int32_t Mask>
void NodeSetColour(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    TrackEvalNode* n = AsNode(self);
    if (!n || argc < 1) return;
    float* c = n->*Field;
    const int32_t index = SetterIndex(argc, args);
    // An index counts in the stored order, as it does in the getter: 0 is red and 3 is alpha. The
    // number is a plain part here and is not taken apart as a colour word.
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index > 3)
            Runtime_Error("Trying to access index %d from an array with 4 elements", index);
        else
            c[index] = ToFloat(&args[0]);
        return;
    }
    const RValue* v = &args[0];
    if (RValue_Kind(v) == VALUE_ARRAY) {
        const RefDynamicArrayOfRValue* a = v->pArray;
        if (!a || !a->m_elements || a->m_length != 4) {
            Runtime_Error(Mask == kMaskBlendAdd ? "Invalid array passed to colorAdd property"
                                                : "Invalid array passed to colorMultiply property");
            return;
        }
        // Moves from the script's order to the stored one: element 0 is alpha and goes to place 3,
        // the other three move down by one. This is the reverse of what NodeGetColour does, so an
        // array that was read can be written back unchanged.
        c[3] = ToFloat(&a->m_elements[0]);
        c[0] = ToFloat(&a->m_elements[1]);
        c[1] = ToFloat(&a->m_elements[2]);
        c[2] = ToFloat(&a->m_elements[3]);
    } else {
        const uint32_t word = ColourWordOf(v);
        // Byte i of the word is part i, with red lowest, so no reordering is needed. The word
        // 0x80FF0000 gives red 0, green 0, blue 1 and alpha 128 / 255, about 0.502.
        for (int i = 0; i < 4; ++i) c[i] = float(double((word >> (8 * i)) & 0xFF) / 255.0);
    }
    n->setMask |= Mask;
}

// Sprites, emitters and instances share the resourceIndex field, and the type of the node's track
// tells which of them the number names. Without the test a graphic node would offer its sprite
// index as an emitter. A node with no track or another type gives Missing, which is -4 for
// instances and -1 for the rest.
template <int32_t Type, int32_t Missing, int32_t TrackEvalNode::*Field>
void NodeGetResource(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    TrackEvalNode* n = AsNode(self);
    if (n && !RefuseIndex(GetterIndex(argc, args)))
        *result = RValue_MakeReal(n->track && n->track->type == Type ? n->*Field : Missing);
}
void NodeGetSequence(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    TrackEvalNode* n = AsNode(self);
    // The same rule as for the numbers: the sequence is shown only by a node whose track is a
    // sequence track, and the others read -1.
    if (n && !RefuseIndex(GetterIndex(argc, args)))
        ReturnObject(result, n->track && n->track->type == SEQTRACK_SEQUENCE ? n->resourceSequence : nullptr);
}
template <class T, T* TrackEvalNode::*Field>
void NodeGetObject(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    TrackEvalNode* n = AsNode(self);
    // Null reads as -1, so a script climbing along `parent` ends when it gets a number instead of
    // a struct.
    if (n && !RefuseIndex(GetterIndex(argc, args))) ReturnObject(result, n->*Field);
}
void NodeGetActiveTracks(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (TrackEvalNode* n = AsNode(self))
        ReadObjectArray(result, NodeList(n->activeTracks), GetterIndex(argc, args), kIndexOutOfRange);
}

#define NODE_COLOUR(name, field, mask)                                                                                 \
    { name, NodeGetColour<&TrackEvalNode::field>, NodeSetColour<&TrackEvalNode::field, mask> }

// The fields of the transform pass true and so rebuild the matrix on each write; setting several
// of them composes it several times. The resource rows and the links between nodes have no setter.
const ObjectAccessorEntry kEvalNode[] = {
    NODE_FLOAT("posx", posx, 0, true),
    NODE_FLOAT("posy", posy, 0, true),
    NODE_FLOAT("rotation", rotation, 0, true),
    NODE_FLOAT("scalex", scalex, 0, true),
    NODE_FLOAT("scaley", scaley, 0, true),
    NODE_FLOAT("xorigin", xorigin, 0x01, true),
    NODE_FLOAT("yorigin", yorigin, 0x02, true),
    NODE_FLOAT("gain", gain, 0, false),
    NODE_FLOAT("pitch", pitch, 0, false),
    NODE_FLOAT("falloff", falloff, 0, false),
    NODE_FLOAT("width", width, 0x10, false),
    NODE_FLOAT("height", height, 0x20, false),
    NODE_FLOAT("imageindex", imageindex, 0x08, false),
    NODE_FLOAT("imagespeed", imagespeed, 0x04, false),
    {"matrix", NodeGetMatrix, NodeSetMatrix},
    NODE_COLOUR("colormultiply", colormultiply, kMaskBlendMultiply),
    NODE_COLOUR("colourmultiply", colormultiply, kMaskBlendMultiply),
    NODE_COLOUR("coloradd", coloradd, kMaskBlendAdd),
    NODE_COLOUR("colouradd", coloradd, kMaskBlendAdd),
    {"spriteIndex", NodeGetResource<SEQTRACK_GRAPHIC, -1, &TrackEvalNode::resourceIndex>, nullptr},
    {"emitterIndex", NodeGetResource<SEQTRACK_AUDIO, -1, &TrackEvalNode::resourceIndex>, nullptr},
    {"soundIndex", NodeGetResource<SEQTRACK_AUDIO, -1, &TrackEvalNode::soundIndex>, nullptr},
    {"instanceID", NodeGetResource<SEQTRACK_INSTANCE, -4, &TrackEvalNode::resourceIndex>, nullptr},
    {"sequenceID", NodeGetResource<SEQTRACK_SEQUENCE, -1, &TrackEvalNode::sequenceID>, nullptr},
    {"sequence", NodeGetSequence, nullptr},
    {"track", NodeGetObject<CSequenceBaseTrack, &TrackEvalNode::track>, nullptr},
    {"parent", NodeGetObject<TrackEvalNode, &TrackEvalNode::parent>, nullptr},
    {"activeTracks", NodeGetActiveTracks, nullptr},
};

// ---- animation curves ------------------------------------------------------------------------------------------

// A curve's setters refresh its stamp from its channels, then stamp it.
void StampCurve(CAnimCurve* c) {
    c->ChangedSince(c->stamp);
    // Taken after the refresh, so that the curve's own edit ends up with the newest stamp.
    c->stamp = SequenceStamp_Next();
}
void StampChannel(CAnimCurveChannel* c) { c->stamp = SequenceStamp_Next(); }

void CurveSetName(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CAnimCurve* c = AsCurve(self);
    if (!c || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    c->name = ToText(&args[0]);
    c->hasName = true;
    StampCurve(c);
}
void CurveGetChannels(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (CAnimCurve* c = AsCurve(self)) ReadObjectArray(result, c->channels, GetterIndex(argc, args), kEntryOutOfRange);
}
void CurveSetChannels(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CAnimCurve* c = AsCurve(self);
    if (!c || argc < 1) return;
    const RefDynamicArrayOfRValue* a =
        WrittenArray(&args[0], SetterIndex(argc, args), "channels", "Invalid array passed to channels property");
    std::vector<CAnimCurveChannel*> channels;
    if (!a ||
        !TakeObjects(a, OBJECT_KIND_ANIMCURVE_CHANNEL,
                     "Entry %d in array passed to channels property is not an animation curve channel", &channels))
        return;
    c->channels = channels;
    // The channel objects are shared with the script's array, not copied, so a channel edited
    // later through another reference changes this curve too.
    for (CAnimCurveChannel* ch : c->channels) GC_WriteBarrier(c, ch);
    StampCurve(c);
}

void ChannelSetName(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CAnimCurveChannel* c = AsChannel(self);
    if (!c || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    c->name = ToText(&args[0]);
    if (c->NeedsRebake()) AnimCurveChannel_Rebake(c);
    StampChannel(c);
}
template <int32_t CAnimCurveChannel::*Field>
void ChannelSetInt(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CAnimCurveChannel* c = AsChannel(self);
    if (!c || argc < 1 || RefuseIndex(SetterIndex(argc, args))) return;
    c->*Field = RValue_ToInt32(&args[0]);
    // The baked samples came from the old type or iteration count, so they are thrown away before
    // the stamp announces the change. Kept samples would go on describing the old curve.
    c->samples.clear();
    StampChannel(c);
}
void ChannelGetPoints(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (CAnimCurveChannel* c = AsChannel(self))
        ReadObjectArray(result, c->points, GetterIndex(argc, args), kEntryOutOfRange);
}
void ChannelSetPoints(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    CAnimCurveChannel* c = AsChannel(self);
    if (!c || argc < 1) return;
    const RefDynamicArrayOfRValue* a =
        WrittenArray(&args[0], SetterIndex(argc, args), "points", "Invalid array passed to points property");
    std::vector<CCurvePoint*> points;
    if (!a ||
        !TakeObjects(a, OBJECT_KIND_CURVE_POINT, "Entry %d in array passed to points property is not a point", &points))
        return;
    // The points are taken in the order given, without sorting by posx or dropping repeats. The
    // samples made from the old points are cleared a few lines on, for the same reason as in
    // ChannelSetInt.
    c->points = points;
    for (CCurvePoint* p : c->points) GC_WriteBarrier(c, p);
    c->samples.clear();
    StampChannel(c);
}

const ObjectAccessorEntry kCurve[] = {
    {"name", GetText<CAnimCurve, AsCurve, &CAnimCurve::name>, CurveSetName},
    {"channels", CurveGetChannels, CurveSetChannels},
};
const ObjectAccessorEntry kChannel[] = {
    {"name", GetText<CAnimCurveChannel, AsChannel, &CAnimCurveChannel::name>, ChannelSetName},
    {"type", GetNumber<CAnimCurveChannel, AsChannel, int32_t, &CAnimCurveChannel::type>,
     ChannelSetInt<&CAnimCurveChannel::type>},
    {"iterations", GetNumber<CAnimCurveChannel, AsChannel, int32_t, &CAnimCurveChannel::iterations>,
     ChannelSetInt<&CAnimCurveChannel::iterations>},
    {"points", ChannelGetPoints, ChannelSetPoints},
};
// These setters touch the point itself through NoteEdit. They do not clear the samples of a
// channel, as a point reached from a script does not say which channel holds it.
const ObjectAccessorEntry kPoint[] = {
    {"posx", GetNumber<CCurvePoint, AsPoint, float, &CCurvePoint::posx>,
     SetFloat<CCurvePoint, AsPoint, &CCurvePoint::posx>},
    {"value", GetNumber<CCurvePoint, AsPoint, float, &CCurvePoint::value>,
     SetFloat<CCurvePoint, AsPoint, &CCurvePoint::value>},
};

// The size is deduced from the array, so a row added to a table changes the count without any
// other edit.
template <size_t N>
const ObjectAccessorEntry* Table(const ObjectAccessorEntry (&t)[N], int* count) {
    *count = int(N);
    return t;
}

} // namespace

// The tables are constants of this unit: the caller gets a pointer to read from and owns nothing.
// Real and colour tracks share one table because they share the class. The switch names the count
// value instead of using a default, so a compiler can warn when a new script class has no case
// here; such a value gives null with a count of 0.
const ObjectAccessorEntry* SequenceView_Accessors(SequenceScriptClass cls, int* count) {
    switch (cls) {
    case SEQCLASS_SEQUENCE: return Table(kSequence, count);
    case SEQCLASS_TRACK: return Table(kTrack, count);
    case SEQCLASS_REAL_TRACK:
    case SEQCLASS_COLOUR_TRACK: return Table(kParameterTrack, count);
    case SEQCLASS_CLIPMASK_TRACK: return Table(kClipMaskTrack, count);
    case SEQCLASS_KEYFRAME: return Table(kKeyframe, count);
    case SEQCLASS_KEYDATA: return Table(kKeyData, count);
    case SEQCLASS_AUDIO_KEY: return Table(kAudioKey, count);
    case SEQCLASS_BOOL_KEY: return Table(kBoolKey, count);
    case SEQCLASS_COLOUR_KEY: return Table(kColourKey, count);
    case SEQCLASS_GRAPHIC_KEY: return Table(kGraphicKey, count);
    case SEQCLASS_INSTANCE_KEY: return Table(kInstanceKey, count);
    case SEQCLASS_MESSAGE_KEY: return Table(kMessageKey, count);
    case SEQCLASS_REAL_KEY: return Table(kRealKey, count);
    case SEQCLASS_SEQUENCE_KEY: return Table(kSequenceKey, count);
    case SEQCLASS_SPRITEFRAMES_KEY: return Table(kSpriteFramesKey, count);
    case SEQCLASS_STRING_KEY: return Table(kStringKey, count);
    case SEQCLASS_INSTANCE: return Table(kInstance, count);
    case SEQCLASS_EVAL_NODE: return Table(kEvalNode, count);
    case SEQCLASS_ANIMCURVE: return Table(kCurve, count);
    case SEQCLASS_ANIMCURVE_CHANNEL: return Table(kChannel, count);
    case SEQCLASS_CURVE_POINT: return Table(kPoint, count);
    case SEQCLASS_COUNT: break;
    }
    *count = 0;
    return nullptr;
}

void SequenceView_GetStoreKeyframes(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    // Works on the store the script holds, so no link is followed, in contrast to the keyframes
    // property of a track. The store cannot be null here, which leaves the index as the one source
    // of errors.
    if (auto* store = As<CKeyFrameStore>(self, OBJECT_KIND_KEYFRAME_STORE))
        ReadStoreKeyframes(result, store, GetterIndex(argc, args));
}

void SequenceView_SetStoreKeyframes(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    auto* store = As<CKeyFrameStore>(self, OBJECT_KIND_KEYFRAME_STORE);
    // Shares all rules with the track and sequence setters: whole arrays only, keyframes of the
    // store's own kind, and no change at all when one of them is refused.
    if (store && argc >= 1) WriteStoreKeyframes(store, &args[0], SetterIndex(argc, args), "Track data is corrupted");
}
