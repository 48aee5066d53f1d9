// SequenceBase.h: the root of the sequence object family (sequences, their tracks, keyframes and keys, the playing
// sequence instances, their evaluation nodes, animation curves with their channels and points) and its change stamps.
//
// Every member is a collector-managed object that scripts see as a struct. Parents hold plain pointers to their
// children and never delete them: the collector frees an object once nothing marks it. Each class marks the children
// it holds (Mark) and does its main-thread clean-up (leaving process-wide tables, stopping voices) in
// LeaveTables, which both Finalize and ClearWeakRefs run; ReleaseToCollector runs on the GC thread and touches
// nothing but the object itself.
//
// Change stamps: one process-wide counter that only grows. An object's `stamp` is the counter value when it, or
// something below it, last changed; a parent learns of changes below it only when asked (ChangedSince), by asking its
// children in RefreshStamp at most once per counter value.
#pragma once

#include <cstdint>

#include "value/ObjectBase.h"

// Object kinds of the family (the built-ins and property setters recognise a struct argument by them).
enum SequenceObjectKind : int32_t {
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCE_INSTANCE = 9,
    OBJECT_KIND_SEQUENCE_TRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_CURVE_POINT = 13,
    OBJECT_KIND_KEYFRAME_STORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_TRACK_KEY = 16,
    OBJECT_KIND_EVAL_NODE = 18,
};

// The counter's present value / the present value, after which the counter grows by one.
int32_t SequenceStamp_Current();
int32_t SequenceStamp_Next();

class CSequenceBaseClass : public QBObjectBase {
public:
    // A collector slot and the generation for new objects, a fresh stamp (the counter grows), kind 0.
    CSequenceBaseClass();
    ~CSequenceBaseClass() override = default;

    bool Mark(uint32_t* bitmap, int bitCount) override;
    void Finalize(bool keepMap) override;
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;
    void ClearWeakRefs() override;

    // Brings `stamp` up to the newest stamp among the children that changed; nothing without children.
    virtual void RefreshStamp() {}
    // Whether the object, or anything below it, changed after the counter value.
    virtual bool ChangedSince(int32_t counter);
    // Marks the object changed now; returns the counter's new value.
    virtual int32_t Touch();

    int32_t stamp;
    int32_t refreshedAt;

protected:
    // Hands every child to the collector's grey list (Mark has already marked this object).
    virtual void MarkChildObjects() {}
    // The clean-up that touches process-wide tables (main thread only); must be safe to run twice.
    virtual void LeaveTables() {}
    // Raises `stamp` to the child's stamp when the child changed since `since`.
    void AskChild(CSequenceBaseClass* child, int32_t since);
};

// GC_MarkObject without force; null is skipped.
void Sequence_MarkChild(QBObjectBase* obj);
