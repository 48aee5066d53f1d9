// WeakRef.h: CWeakRef, a collector-managed weak reference whose target is nulled when the target dies.
#pragma once

#include "value/ObjectBase.h"

class CWeakRef : public QBObjectBase {
public:
    CWeakRef();
    ~CWeakRef() override;

    // A collected weak reference is deleted with its contents (it is not recycled), and leaves its target's list.
    void Finalize(bool keepMap) override;
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;

    // Points the reference at a new target: it leaves the old target's weak-reference list and joins the new one's.
    void SetTarget(QBObjectBase* target);
    QBObjectBase* Target() const { return m_target; }

    QBObjectBase* m_target; // null when the target died or was never set
};
