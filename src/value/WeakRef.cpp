// WeakRef.cpp: the weak reference object.
#include "value/WeakRef.h"

#include "value/Error.h"
#include "value/GC.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"

namespace {
// Getter of "ref": the target as a struct value, or a null ptr value once the target is gone.
void WeakRef_GetRef(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_INT64 && args[0].v64 != ARRAY_INDEX_NO_INDEX) {
        Runtime_Error("trying to index a property which is not an array");
        return;
    }
    QBObjectBase* target =
        (self && self->m_kind == OBJECT_KIND_WEAKREF) ? static_cast<CWeakRef*>(self)->m_target : nullptr;
    *result = target ? RValue_MakeObject(target) : RValue_MakePtr(nullptr);
}
} // namespace

CWeakRef::CWeakRef() : QBObjectBase(0, VALUE_UNSET), m_target(nullptr) {
    m_kind = OBJECT_KIND_WEAKREF;
    GC_TrackNewObject(this);
    Object_InitPlain(this);
    m_className = "WeakRef";
    QBObjectBase* prop = Property_Create(nullptr, WeakRef_GetRef, nullptr);
    AddObject("ref", prop, 0);
}

CWeakRef::~CWeakRef() {
    // A reference deleted before its target must leave the target's list, or the target would later write through
    // a dangling pointer when it clears its weak references.
    if (m_target) m_target->RemoveWeakRef(this);
}

void CWeakRef::SetTarget(QBObjectBase* target) {
    if (m_target == target) return;
    if (m_target) m_target->RemoveWeakRef(this);
    m_target = target;
    if (target) target->AddWeakRef(this);
}

void CWeakRef::Finalize(bool keepMap) {
    ClearWeakRefs();
    ReleaseSlots(keepMap, nullptr);
    SetTarget(nullptr);
    delete this;
}

void CWeakRef::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    // The sweep already took the reference out of its target's list on the main thread.
    ReleaseSlots(keepMap, list);
    delete this;
}
