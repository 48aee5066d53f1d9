// SequenceScriptClass.h: the script classes of the sequence family: one prototype per class, made on first use and
// rooted, whose accessor properties read and write the objects' own fields.
#pragma once

#include "value/ObjectBase.h"

enum SequenceScriptClass : int {
    SEQCLASS_SEQUENCE,
    SEQCLASS_TRACK,
    SEQCLASS_REAL_TRACK,
    SEQCLASS_COLOUR_TRACK,
    SEQCLASS_CLIPMASK_TRACK,
    SEQCLASS_KEYFRAME,
    SEQCLASS_KEYDATA,
    SEQCLASS_AUDIO_KEY,
    SEQCLASS_BOOL_KEY,
    SEQCLASS_COLOUR_KEY,
    SEQCLASS_GRAPHIC_KEY,
    SEQCLASS_INSTANCE_KEY,
    SEQCLASS_MESSAGE_KEY,
    SEQCLASS_REAL_KEY,
    SEQCLASS_SEQUENCE_KEY,
    SEQCLASS_SPRITEFRAMES_KEY,
    SEQCLASS_STRING_KEY,
    SEQCLASS_INSTANCE,
    SEQCLASS_EVAL_NODE,
    SEQCLASS_ANIMCURVE,
    SEQCLASS_ANIMCURVE_CHANNEL,
    SEQCLASS_CURVE_POINT,
    SEQCLASS_COUNT
};

// Gives the object its class name, the plain-struct hooks, the extensible flag and the class's prototype.
void SequenceClass_Setup(QBObjectBase* obj, SequenceScriptClass cls);
// The keyframe store's set-up: a plain struct of class "SequenceKeyframeStore" on the "[[Object]]" prototype with an
// own "keyframes" accessor bound to the store.
void SequenceClass_SetupStore(QBObjectBase* store);
// Lets go of every prototype (a game loaded after this one interns its property names anew).
void SequenceClass_ForgetPrototypes();
