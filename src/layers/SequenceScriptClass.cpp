// SequenceScriptClass.cpp: the prototype holders of the sequence family's script classes.
#include "layers/SequenceScriptClass.h"

#include "layers/SequenceView.h"
#include "value/Collector.h"
#include "value/Prototypes.h"

namespace {

// Gives sequence-family objects their script class. A table row picked by the class enum supplies
// the class and prototype names, SequenceView supplies the accessor list, and
// Object_SetupPrototype gets both together with the address of that class's slot in a shared
// prototype array. Keyframe stores take another path: they are set up as plain structs with one
// accessor of their own and use no slot. Forgetting the prototypes unroots them and empties the
// slots, so the next set-up starts from null again.
struct ClassNames {
    const char* name;
    const char* prototype;
};

// Rows are picked by enum value, so their order must match SequenceScriptClass. SEQCLASS_COUNT
// only fixes the size: a row left out would still compile and leave null names at the end.
constexpr ClassNames kClasses[SEQCLASS_COUNT] = {
    {"Sequence", "SequencePrototype"},
    {"SequenceTrack", "SequenceTrackPrototype"},
    {"SequenceRealTrack", "SequenceRealTrackPrototype"},
    {"SequenceColourTrack", "SequenceColourPrototype"},
    {"SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
    {"SequenceKeyframe", "SequenceKeyframePrototype"},
    {"SequenceKeyframeData", "SequenceKeyframeDataPrototype"},
    {"SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype"},
    {"SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype"},
    {"SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype"},
    {"SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype"},
    {"SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype"},
    {"SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype"},
    {"SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype"},
    {"SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype"},
    {"SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype"},
    {"SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype"},
    {"SequenceInstance", "SequenceInstancePrototype"},
    {"SequenceEvalNode", "SequenceEvalNodePrototype"},
    {"AnimationCurve", "AnimationCurvePrototype"},
    {"AnimationCurveChannel", "AnimationCurveChannelPrototype"},
    {"CurvePoint", "CurvePointPrototype"},
};

QBObjectBase* s_Prototypes[SEQCLASS_COUNT] = {};

} // namespace

void SequenceClass_Setup(QBObjectBase* obj, SequenceScriptClass cls) {
    int count = 0;
    const ObjectAccessorEntry* table = SequenceView_Accessors(cls, &count);
    Object_SetupPrototype(obj, &s_Prototypes[cls], kClasses[cls].name, kClasses[cls].prototype, table, count);
}

void SequenceClass_SetupStore(QBObjectBase* store) {
    Object_InitPlain(store);
    store->m_className = "SequenceKeyframeStore";
    Object_AddAccessor(store, "keyframes", false, SequenceView_GetStoreKeyframes, SequenceView_SetStoreKeyframes, 0);
}

void SequenceClass_ForgetPrototypes() {
    // The loop variable is a reference to the slot, so the null is written into the array itself
    // and not into a copy.
    for (QBObjectBase*& p : s_Prototypes)
        if (p) {
            GCObjectContainer_Remove(p);
            p = nullptr;
        }
}
