// GC.h: the collector's tracking state: the global object slot table, generations, the epoch, the write-owner stack,
// the write barrier and the grey list.
//
// Every collector-managed object holds an index into the global object slot table (QBObjectBase::m_gcSlot); the
// collector finds every live object through it. Stores of an array or struct reference into a container take
// GC_WriteBarrier(container, object) afterwards; copies of values take it against GCProtect_Top(), the container
// that the stores in progress write into (pushed with GCProtect_Push or a GCProtectScope).
#pragma once

#include <cstdint>
#include <vector>

#include "value/RValue.h"

class QBObjectBase;

// ---- Switches and counters -----------------------------------------------------------------------------------

extern bool g_GCEnabled;           // off: no generations, barriers or collections
extern bool g_GCCollectionAllowed; // cleared by -headless, set by gc_enable
extern int32_t g_GCEpoch;          // 1 at start, + 1 when a collection begins

constexpr int GC_GENERATION_COUNT = 5;

// ---- Global object slot table -----------------------------------------------------------------------------------

// Gives the object a slot and returns the index.
int GC_AllocSlot(QBObjectBase* obj);
// Clears the object's slot (index pushed on the free-index stack, scan hint lowered, live count lowered) and sets
// its collector slot to -1 and generation 0. Nothing when the object has no slot.
void GC_ReleaseSlot(QBObjectBase* obj);
QBObjectBase* GC_SlotObject(int index); // null when free or out of range
int GC_SlotCapacity();
int GC_LiveCount();

// Generation for new objects: 4 while the game data chunks are read, 0 afterwards.
int GC_NewObjectGeneration();
void GC_SetLoadingGameData(bool loading);
// Widens the slot range of a generation to include the slot.
void GCGeneration_ExtendRange(int generation, int slot);
// Puts a new object into the collector's books: slot, generation, creation epoch, range. Used by every constructor
// of a collector-managed class and by QBObjectBase_Alloc.
void GC_TrackNewObject(QBObjectBase* obj);

// ---- Write barrier and the write-owner stack ----------------------------------------------------------------------

// Must be called after a reference to `obj` was stored into `container`. Null pointers do nothing.
void GC_WriteBarrier(QBObjectBase* container, QBObjectBase* obj);

void GCProtect_Push(QBObjectBase* obj); // only when the collector is enabled
void GCProtect_Pop(int n);              // count = max(count - n, 0)
void GCProtect_PopOne();

// Pushes a container for the duration of a scope (no push for null).
class GCProtectScope {
public:
    explicit GCProtectScope(QBObjectBase* obj) : m_pushed(obj != nullptr && g_GCEnabled) {
        if (m_pushed) GCProtect_Push(obj);
    }
    ~GCProtectScope() {
        if (m_pushed) GCProtect_PopOne();
    }
    GCProtectScope(const GCProtectScope&) = delete;
    GCProtectScope& operator=(const GCProtectScope&) = delete;

private:
    bool m_pushed;
};

// ---- Marking ----------------------------------------------------------------------------------------------------

// Greys an object (queued on the grey list) unless queued, marked this epoch, or (without force) too old.
void GC_MarkObject(QBObjectBase* obj, bool force);
// Array values: GC_MarkObject(array); struct and accessor values: the same for their object.
void GC_MarkRValue(const RValue* v);
// MarkThis of the object of a struct or accessor value.
void RValue_MarkObjectOnly(const RValue* v, uint32_t* bitmap, int bitCount);
// Whether the collector is marking and may enter `generation` (used by QBObjectBase::Mark).
bool GC_MayMarkGeneration(int generation);
// Called by QBObjectBase::Mark when an object was marked (statistics).
void GC_CountMarked();

// ---- Deferred release -------------------------------------------------------------------------------------------

// What the GC thread hands back to the main thread: property cells holding strings or arrays (released by the main
// thread in GC_DrainDeferred), the released cells themselves, and arrays to delete.
struct GCDeferredList {
    std::vector<RValue*> valueCells; // cells whose string/array content the main thread releases, then recycles
    std::vector<RValue*> freeCells;  // cells already released, to return to the pool
    std::vector<QBObjectBase*> arrays; // array objects to delete once their elements were released
    // Takes a cell (string or array content).
    void AddValueCell(RValue* cell) { valueCells.push_back(cell); }
    void AddFreeCell(RValue* cell) { freeCells.push_back(cell); }
};
// Releases and recycles what a deferred list holds (main thread).
void GC_DrainDeferred(GCDeferredList* list);
