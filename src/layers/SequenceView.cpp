// SequenceView.cpp: accessors of the sequence family's script classes.
#include "layers/SequenceView.h"

#include "layers/SequenceKeys.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/RefArray.h"

namespace {

// The array index a property access carries: a getter's only argument; a setter finds it after the value.
int32_t GetterIndex(int argc, const RValue* args) { return argc < 1 ? ARRAY_INDEX_NO_INDEX : int32_t(RValue_ToInt64(&args[0])); }
int32_t SetterIndex(int argc, const RValue* args) { return argc < 1 ? ARRAY_INDEX_NO_INDEX : int32_t(RValue_ToInt64(&args[1])); }

// Stores an object reference into an array element (the array is the new holder).
void SetElementObject(RefDynamicArrayOfRValue* a, int32_t i, QBObjectBase* obj)
{
    a->m_elements[i] = RValue_MakeObject(obj);
    GC_WriteBarrier(a, obj);
}

} // namespace

const ObjectAccessorEntry* SequenceView_Accessors(SequenceScriptClass, int* count)
{
    *count = 0;
    return nullptr;
}

void SequenceView_GetStoreKeyframes(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args)
{
    if (!self || self->m_kind != OBJECT_KIND_KEYFRAME_STORE)
        return;
    auto* store = static_cast<CKeyFrameStore*>(self);
    const int32_t n = store->GetKeyCount();
    const int32_t index = GetterIndex(argc, args);
    if (index != ARRAY_INDEX_NO_INDEX) {
        if (index < 0 || index >= n) {
            Runtime_Error("trying to access index %d from an array with %d elements", index, n);
            return;
        }
        *result = RValue_MakeObject(store->At(index));
        return;
    }
    RefDynamicArrayOfRValue* a = RValue_CreateArray(result, n);
    for (int32_t i = 0; i < n && a && i < a->m_length; ++i)
        SetElementObject(a, i, store->At(i));
}

void SequenceView_SetStoreKeyframes(RValue*, QBObjectBase* self, QBObjectBase*, int argc, RValue* args)
{
    if (!self || self->m_kind != OBJECT_KIND_KEYFRAME_STORE || argc < 1)
        return;
    auto* store = static_cast<CKeyFrameStore*>(self);
    if (SetterIndex(argc, args) != ARRAY_INDEX_NO_INDEX) {
        Runtime_Error("Can't currently set an individual element of the keyframes property");
        return;
    }
    const RValue* v = &args[0];
    if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray)
        return;
    const RefDynamicArrayOfRValue* a = v->pArray;
    if (a->m_length > 0 && !a->m_elements) {
        Runtime_Error("Invalid array passed to keyframes property");
        return;
    }
    for (int32_t i = 0; i < a->m_length; ++i) {
        const RValue* e = &a->m_elements[i];
        if (RValue_Kind(e) != VALUE_OBJECT || !e->pObj || e->pObj->m_kind != OBJECT_KIND_KEYFRAME ||
            static_cast<Keyframe*>(e->pObj)->keyKind != store->keyKind) {
            Runtime_Error("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
    }
    store->ClearKeyframes();
    for (int32_t i = 0; i < a->m_length; ++i)
        store->InsertKeyframe(static_cast<Keyframe*>(a->m_elements[i].pObj));
}
