// SequenceBase.cpp: the sequence family's base class: construction, change stamps, marking and release.
#include "layers/SequenceBase.h"

#include "value/GC.h"

namespace {
int32_t s_StampCounter = 1;
}

int32_t SequenceStamp_Current() { return s_StampCounter; }
int32_t SequenceStamp_Next() { return s_StampCounter++; }

CSequenceBaseClass::CSequenceBaseClass() : QBObjectBase(0, 0xFFFFFF) {
    GC_TrackNewObject(this);
    // The object takes the counter's value from before the increment, so a new object's
    // refreshedAt already lies below the counter and its first ChangedSince call runs
    // RefreshStamp.
    refreshedAt = stamp = s_StampCounter++;
    m_kind = 0;
}

bool CSequenceBaseClass::Mark(uint32_t* bitmap, int bitCount) {
    if (!QBObjectBase::Mark(bitmap, bitCount)) return false;
    MarkChildObjects();
    return true;
}

void CSequenceBaseClass::Finalize(bool keepMap) {
    LeaveTables();
    ReleaseSlots(keepMap, nullptr);
    delete this;
}

void CSequenceBaseClass::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    ReleaseSlots(keepMap, list);
    delete this;
}

void CSequenceBaseClass::ClearWeakRefs() {
    LeaveTables();
    QBObjectBase::ClearWeakRefs();
}

int32_t CSequenceBaseClass::Touch() {
    stamp = s_StampCounter;
    // The stamp takes the old value and the counter moves past it: with the counter at 7, stamp
    // becomes 7 and 8 is returned.
    return ++s_StampCounter;
}

bool CSequenceBaseClass::ChangedSince(int32_t counter) {
    if (refreshedAt < s_StampCounter) {
        RefreshStamp();
        refreshedAt = s_StampCounter;
    }
    return counter < stamp;
}

void CSequenceBaseClass::AskChild(CSequenceBaseClass* child, int32_t since) {
    // ChangedSince has to run before the two stamps are compared, because it may first raise
    // child->stamp from the child's own children.
    if (child && child->ChangedSince(since) && child->stamp > stamp) stamp = child->stamp;
}

void Sequence_MarkChild(QBObjectBase* obj) {
    if (obj) GC_MarkObject(obj, false);
}
