// ObjectContainer.cpp: the collector-managed object set.
#include "value/ObjectContainer.h"

// Sets kind 7 after the base constructor and registers the container with the collector.
GCObjectContainer::GCObjectContainer() : QBObjectBase(0, VALUE_UNSET), m_set(ObjectSet_Create(8)) {
    m_kind = OBJECT_KIND_CONTAINER;
    GC_TrackNewObject(this);
}

GCObjectContainer::~GCObjectContainer() { ObjectSet_Destroy(m_set); }

bool GCObjectContainer::Mark(uint32_t* bitmap, int bitCount) {
    // Members are marked only when the container itself was newly marked, so each collection walks
    // the set once.
    if (!QBObjectBase::Mark(bitmap, bitCount)) return false;
    if (m_set) ObjectSet_ForEach(m_set, [](QBObjectBase* o) { GC_MarkObject(o, false); });
    return true;
}

void GCObjectContainer::Finalize(bool keepMap) {
    // Unlike the base, the container deletes itself; its destructor destroys the set.
    ReleaseSlots(keepMap, nullptr);
    delete this;
}

void GCObjectContainer::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    ReleaseSlots(keepMap, list);
    delete this;
}

void GCObjectContainer::Add(QBObjectBase* obj) {
    if (!obj || !m_set) return;
    ObjectSet_Insert(m_set, obj);
    GC_WriteBarrier(this, obj);
}

void GCObjectContainer::Remove(QBObjectBase* obj) {
    // Removing a non-member does nothing; e.g. 3 members left in capacity 16 gives 12 < 16, so the
    // set shrinks.
    if (!m_set || !ObjectSet_Remove(m_set, obj)) return;
    if (m_set->count * 4 < m_set->capacity) ObjectSet_Shrink(m_set, 8);
}
