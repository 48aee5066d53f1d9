// GC.h: the collector's tracking state: the global object slot table, generations, the epoch, the write-owner stack,
// the write barrier and the grey list.
//
// Every collector-managed object holds an index into the global object slot table (QBObjectBase::m_gcSlot); the
// collector finds every live object through it. Stores of an array or struct reference into a container take
// GC_WriteBarrier(container, object) afterwards; copies of values take it against GCProtect_Top(), the container
// that the stores in progress write into (pushed with GCProtect_Push or a GCProtectScope).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "value/RValue.h"

class QBObjectBase;
struct SlotMap;
struct SlotMapEntry;

// ---- Switches and counters -----------------------------------------------------------------------------------

extern bool g_GCEnabled;           // off: no generations, barriers or collections
extern bool g_GCMarking;           // a collection is marking (begun and not yet finished or abandoned)
extern bool g_GCCollectionAllowed; // cleared by -headless, set by gc_enable
extern int32_t g_GCEpoch;          // 1 at start, + 1 when a collection begins

constexpr int GC_GENERATION_COUNT = 5;

// ---- ObjectSet: an open-addressing set of objects (Robin Hood probing, grows at 60 % load) --------------------------

struct ObjectSetEntry {
    QBObjectBase* value;
    uint64_t key; // the object's address
    int32_t hash; // 0 = empty
};

struct ObjectSet {
    int32_t capacity;
    int32_t count;
    int32_t mask;
    int32_t growThreshold;
    ObjectSetEntry* entries;
};

ObjectSet* ObjectSet_Create(int32_t capacity);
void ObjectSet_Destroy(ObjectSet* set);
// Index of the object's entry, or -1.
int32_t ObjectSet_Find(const ObjectSet* set, const QBObjectBase* obj);
void ObjectSet_Insert(ObjectSet* set, QBObjectBase* obj);
// Removes the entry at an index (backward shift).
void ObjectSet_RemoveAt(ObjectSet* set, int32_t index);
// Removes the object when present; returns whether it was.
bool ObjectSet_Remove(ObjectSet* set, const QBObjectBase* obj);
// Rebuilds the set at the smallest power of two >= count x 1.6666666 (at least minCapacity) when that is smaller.
void ObjectSet_Shrink(ObjectSet* set, int32_t minCapacity);
// Visits every member.
template <typename F>
void ObjectSet_ForEach(const ObjectSet* set, F&& f) {
    for (int32_t i = 0; i < set->capacity; ++i)
        if (set->entries[i].hash != 0) f(set->entries[i].value);
}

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
// Sets an object's generation (the slot table keeps a copy for the sweep: every change goes through here).
void GC_SetGeneration(QBObjectBase* obj, int generation);
// Whether the sweep may hand the object, once dead, to the GC thread without looking at it: plain objects and arrays
// say so when made; an object that gains a weak reference (whose clearing is the main thread's) stops saying so.
void GC_SetSweptOnThread(QBObjectBase* obj, bool onThread);
// Puts a new object into the collector's books: slot, generation, creation epoch, range. Used by every constructor
// of a collector-managed class and by QBObjectBase_Alloc.
void GC_TrackNewObject(QBObjectBase* obj);
// GC_TrackNewObject, then GC_SetSweptOnThread(obj, sweptOnThread), in one step.
void GC_TrackNewObject(QBObjectBase* obj, bool sweptOnThread);

// ---- Write barrier and the write-owner stack ----------------------------------------------------------------------

// Must be called after a reference to `obj` was stored into `container`. Null pointers do nothing. (ObjectBase.h has
// GC_WriteBarrierInline, which tells the usual case, nothing to do, in line.)
void GC_WriteBarrier(QBObjectBase* container, QBObjectBase* obj);

// Pushes only when the collector is enabled; inline while the stack has room (GCProtect_PushGrowing grows it).
extern int g_GCProtectCapacity;
void GCProtect_PushGrowing(QBObjectBase* obj);
inline void GCProtect_Push(QBObjectBase* obj) {
    if (!g_GCEnabled) return;
    if (__builtin_expect(g_GCProtectCount < g_GCProtectCapacity, 1))
        g_GCProtectStack[g_GCProtectCount++] = obj;
    else
        GCProtect_PushGrowing(obj);
}
inline void GCProtect_Pop(int n) { g_GCProtectCount = g_GCProtectCount > n ? g_GCProtectCount - n : 0; }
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
// Drops a deleted object from the grey list (its destructor calls this when the object is queued).
void GC_ForgetGrey(QBObjectBase* obj);
// Array values: GC_MarkObject(array); struct and accessor values: the same for their object.
void GC_MarkRValue(const RValue* v);
// MarkThis of the object of a struct or accessor value.
void RValue_MarkObjectOnly(const RValue* v, uint32_t* bitmap, int bitCount);
// The first rule of QBObjectBase::Mark: without the force flag an object whose generation is above the deepest one
// marking may enter is not marked; the force flag is cleared either way.
bool GC_MayMarkGeneration(int generation);
// Called by QBObjectBase::Mark when an object was marked (statistics).
void GC_CountMarked();

// Whether a collection is marking (between its start and its sweep).
bool GC_IsMarking();
// Remembered-set membership, for tests and the debugger.
bool GC_InRememberedSet(int generation, const QBObjectBase* obj);
int GC_RememberedSetCount(int generation);
// Removes the object from one generation's remembered set / from every set from 0 to its own generation.
void GC_RemoveFromGeneration(int generation, QBObjectBase* obj);
void GC_RemoveFromGenerations(QBObjectBase* obj);
// Appends the object of a struct or accessor value to a growable object list.
void ObjectList_AddRValue(std::vector<QBObjectBase*>* list, const RValue* v);

// ---- Deferred release -------------------------------------------------------------------------------------------

// What the GC thread hands back to the main thread. The thread never touches an array's count, the cell pool or the
// free lists: it chains released cells and recycled objects (splicing them in costs the main thread O(1)), and
// leaves array values, cells holding arrays, array objects and instances for the main thread to release. Its string
// releases join `values` too (RValue.h: t_RefStringReleaseSink).
struct GCDeferredList {
    std::vector<RValue*> valueCells;   // property cells holding an array: the main thread releases, then pools
    std::vector<RValue> values;        // array values moved out of element storage and slot arrays
    std::vector<QBObjectBase*> arrays; // array objects (and instances) to delete once the values are released
    // Released property cells, chained through their payload as the pool's released list is.
    RValue* freeHead = nullptr;
    RValue* freeTail = nullptr;
    int64_t freeCount = 0;
    // Recycled plain objects, one chain per object kind (linked through the free-list link).
    static constexpr int kKinds = 21;
    QBObjectBase* recycledHead[kKinds] = {};
    QBObjectBase* recycledTail[kKinds] = {};
    int recycledCount[kKinds] = {};
    std::vector<std::pair<int, int>> wrongSlots; // (slot, the object's own slot) found by the thread, reported by main
    // Emptied slot map entry arrays of the first capacity, chained through their first word (SlotMap_ChainNext), for
    // reuse by the main thread.
    SlotMapEntry* mapHead = nullptr;
    SlotMapEntry* mapTail = nullptr;
    int64_t mapCount = 0;

    void AddValueCell(RValue* cell) { valueCells.push_back(cell); }
    void AddValue(const RValue& v) { values.push_back(v); }
    // A cell whose value was released: it joins the chain (kind undefined, flags 0).
    void AddFreeCell(RValue* cell);
    // A plain object of kind 0, 2 or 4 whose contents were released: it joins its kind's chain.
    void Recycle(QBObjectBase* obj);
    // An emptied slot map entry array of the first capacity: it joins the map chain.
    void AddFreeMap(SlotMapEntry* entries);
};
// Splices what the GC thread prepared into the pool and the free lists and moves the array work to the main thread's
// queue (main thread), then releases that queue completely. Null drains the collector's own list.
void GC_DrainDeferred(GCDeferredList* list);
