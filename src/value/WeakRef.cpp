// WeakRef.cpp: the weak reference object.
#include "value/WeakRef.h"

#include "value/GC.h"

CWeakRef::CWeakRef() : QBObjectBase(0, VALUE_UNSET), m_target(nullptr) {
    m_kind = OBJECT_KIND_WEAKREF;
    m_className = "WeakRef";
    GC_TrackNewObject(this);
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
