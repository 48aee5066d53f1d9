// SequenceView.h: the script view of the sequence family: the accessor tables of each script class and the
// keyframe store's own "keyframes" accessor.
#pragma once

#include "layers/SequenceScriptClass.h"
#include "value/Prototypes.h"

// The accessor table of a class (count 0 for a class without properties).
const ObjectAccessorEntry* SequenceView_Accessors(SequenceScriptClass cls, int* count);

void SequenceView_GetStoreKeyframes(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
void SequenceView_SetStoreKeyframes(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);
