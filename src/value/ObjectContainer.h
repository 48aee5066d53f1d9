// ObjectContainer.h: GCObjectContainer, a collector-managed set of objects that keeps its members alive (the
// collector's root set "ObjectContainer" is one).
#pragma once

#include "value/GC.h"
#include "value/ObjectBase.h"

class GCObjectContainer : public QBObjectBase {
public:
    GCObjectContainer();
    ~GCObjectContainer() override;

    bool Mark(uint32_t* bitmap, int bitCount) override;
    void Finalize(bool keepMap) override;
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;

    // Inserts a member and takes the write barrier.
    void Add(QBObjectBase* obj);
    // Removes a member; the set shrinks when count x 4 < capacity.
    void Remove(QBObjectBase* obj);
    bool Contains(const QBObjectBase* obj) const { return ObjectSet_Find(m_set, obj) >= 0; }
    int Count() const { return m_set ? m_set->count : 0; }

    ObjectSet* m_set;
};
