// GC.cpp: the collector's tracking state: the global object slot table, generations and remembered sets, the
// write-owner stack, the write barrier, the grey list and object sets.
#include "value/GC.h"

#include <algorithm>

#include "value/GCInternal.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ValueMemory.h"

bool g_GCEnabled = true;
bool g_GCMarking = false;
bool g_GCCollectionAllowed = true;
int32_t g_GCEpoch = 1;
GCState g_GC;

// The write-owner stack: containers pushed by GCProtect_Push, with g_GCProtectCount as its depth.
QBObjectBase** g_GCProtectStack = nullptr;
int g_GCProtectCount = 0;
int g_GCProtectCapacity = 0;

// ---- ObjectSet ----------------------------------------------------------------------------------------------------

static int32_t ObjectSet_Hash(const QBObjectBase* obj) {
    const uint64_t a = reinterpret_cast<uintptr_t>(obj);
    // Drops the low 6 address bits, multiplies by 7, adds 1 and keeps 31 bits, so the hash is
    // non-negative and masks straight into a power-of-two capacity.
    return static_cast<int32_t>(((a >> 6) * 7 + 1) & 0x7FFFFFFFu);
}

ObjectSet* ObjectSet_Create(int32_t capacity) {
    auto* s = static_cast<ObjectSet*>(Value_Alloc(sizeof(ObjectSet), true));
    if (!s) return nullptr;
    s->entries = static_cast<ObjectSetEntry*>(Value_Alloc(sizeof(ObjectSetEntry) * capacity, true));
    // When the entry array cannot be allocated the set stays empty with capacity 0 and mask -1;
    // Find then answers -1 and Insert rebuilds at 8 first. Capacity 16 gives a grow threshold of
    // 9.
    s->capacity = s->entries ? capacity : 0;
    s->mask = s->capacity - 1;
    s->growThreshold = static_cast<int32_t>(static_cast<float>(s->capacity) * 0.6f);
    return s;
}

void ObjectSet_Destroy(ObjectSet* set) {
    if (!set) return;
    Value_Free(set->entries);
    Value_Free(set);
}

int32_t ObjectSet_Find(const ObjectSet* set, const QBObjectBase* obj) {
    if (!set || set->capacity == 0) return -1;
    const int32_t hash = ObjectSet_Hash(obj);
    const uint64_t key = reinterpret_cast<uintptr_t>(obj);
    int32_t idx = hash & set->mask;
    for (int32_t dist = 0;; ++dist) {
        const ObjectSetEntry& e = set->entries[idx];
        if (e.hash == 0) return -1;
        if (e.hash == hash && e.key == key) return idx;
        // Robin Hood early exit: the resident's distance from its home is (capacity + idx - home)
        // & mask, and when that is below our probe distance obj would have displaced it, so obj is
        // absent. At capacity 16, idx 3 and home 2 that distance is 1, so the search stops once
        // dist reaches 2.
        if (((set->capacity + idx - (e.hash & set->mask)) & set->mask) < dist) return -1;
        idx = (idx + 1) & set->mask;
    }
}

static void ObjectSet_Place(ObjectSet* set, ObjectSetEntry item) {
    int32_t idx = item.hash & set->mask;
    for (int32_t dist = 0;; ++dist) {
        ObjectSetEntry& e = set->entries[idx];
        if (e.hash == 0) {
            e = item;
            ++set->count;
            return;
        }
        const int32_t eDist = (set->capacity + idx - (e.hash & set->mask)) & set->mask;
        // The same object at the same distance is overwritten in place, so a duplicate insert does
        // not raise the count.
        if (eDist == dist && e.hash == item.hash && e.key == item.key) {
            e = item;
            return;
        }
        // The resident sits closer to its home than the carried item: they swap, and the probe
        // carries the displaced entry on from its own distance.
        if (eDist < dist) {
            std::swap(e, item);
            dist = eDist;
        }
        idx = (idx + 1) & set->mask;
    }
}

static bool ObjectSet_Rebuild(ObjectSet* set, int32_t newCap) {
    // On allocation failure the set keeps its old entries untouched; otherwise every old entry is
    // re-placed, which recounts count.
    auto* entries = static_cast<ObjectSetEntry*>(Value_Alloc(sizeof(ObjectSetEntry) * newCap, true));
    if (!entries) return false;
    ObjectSetEntry* old = set->entries;
    const int32_t oldCap = set->capacity;
    set->entries = entries;
    set->capacity = newCap;
    set->mask = newCap - 1;
    set->growThreshold = static_cast<int32_t>(static_cast<float>(newCap) * 0.6f);
    set->count = 0;
    for (int32_t i = 0; i < oldCap; ++i)
        if (old[i].hash != 0) ObjectSet_Place(set, old[i]);
    Value_Free(old);
    return true;
}

void ObjectSet_Insert(ObjectSet* set, QBObjectBase* obj) {
    if (!set) return;
    // Growth comes before placing, once count exceeds the threshold: at capacity 8 (threshold 4)
    // the sixth insert, with count 5, doubles the set to 16.
    if (set->count > set->growThreshold || set->capacity == 0)
        if (!ObjectSet_Rebuild(set, set->capacity ? set->capacity * 2 : 8)) return;
    ObjectSet_Place(set, ObjectSetEntry{obj, reinterpret_cast<uintptr_t>(obj), ObjectSet_Hash(obj)});
}

void ObjectSet_RemoveAt(ObjectSet* set, int32_t index) {
    int32_t idx = index;
    for (;;) {
        // Backward-shift deletion: each following entry away from its home slot moves back one
        // cell until an empty cell or an entry at home ends the chain, then the last cell is
        // emptied, so no probe chain keeps a hole.
        const int32_t next = (idx + 1) & set->mask;
        const ObjectSetEntry& n = set->entries[next];
        if (n.hash == 0 || (n.hash & set->mask) == next) break;
        set->entries[idx] = n;
        idx = next;
    }
    set->entries[idx] = ObjectSetEntry{nullptr, 0, 0};
    --set->count;
}

bool ObjectSet_Remove(ObjectSet* set, const QBObjectBase* obj) {
    const int32_t idx = ObjectSet_Find(set, obj);
    if (idx < 0) return false;
    ObjectSet_RemoveAt(set, idx);
    return true;
}

void ObjectSet_Shrink(ObjectSet* set, int32_t minCapacity) {
    int32_t target = 1;
    // 1.6666666 is the inverse of the 0.6 load factor: count 10 gives need 16 and target 16, so a
    // set of capacity 64 is rebuilt at 16 while one of 16 stays.
    const int32_t need = static_cast<int32_t>(static_cast<double>(set->count) * 1.6666666);
    while (target < need) target <<= 1;
    if (target < minCapacity) target = minCapacity;
    if (set->capacity <= target) return;
    ObjectSet_Rebuild(set, target);
}

// ---- Global object slot table -------------------------------------------------------------------------------------

namespace {

// The object holds the slot it names.
bool OwnsSlot(const QBObjectBase* obj) {
    const int idx = obj->m_gcSlot;
    // The index may be -1 or out of range, or its slot may hold another object or none; only a
    // slot naming this very object counts.
    return idx >= 0 && idx < g_GC.table.capacity && g_GC.table.slots[idx] == obj;
}

bool InCollectedRange(int idx) { return idx >= g_GC.collectedLow && idx < g_GC.collectedHigh; }

bool GrowTable(int reserve) {
    GCSlotTable& t = g_GC.table;
    int newCap = (reserve + t.capacity) * 3 / 2;
    if (newCap < 64) newCap = 64;
    auto* slots =
        static_cast<QBObjectBase**>(Value_Realloc(t.slots, sizeof(void*) * t.capacity, sizeof(void*) * newCap, true));
    if (!slots) return false;
    t.slots = slots;
    auto* stack = static_cast<int32_t*>(
        Value_Realloc(t.freeStack, sizeof(int32_t) * t.capacity, sizeof(int32_t) * newCap, false));
    if (!stack) return false;
    t.freeStack = stack;
    auto* info = static_cast<uint8_t*>(
        Value_Realloc(t.info, static_cast<size_t>(t.capacity), static_cast<size_t>(newCap), true));
    if (!info) return false;
    t.info = info;
    // New indices go on the free stack from the highest down, so the lowest new index is on top.
    for (int i = newCap - 1; i >= t.capacity; --i) t.freeStack[t.freeCount++] = i;
    t.capacity = newCap;
    return true;
}

int Take(int idx, QBObjectBase* obj) {
    GCSlotTable& t = g_GC.table;
    t.slots[idx] = obj;
    // Sweep information is reset here and written by GC_TrackNewObject afterwards; the scan hint
    // moves to this index.
    t.info[idx] = 0;
    ++t.liveCount;
    t.scanHint = idx;
    return idx;
}

} // namespace

namespace {
// A free cell outside the collected range [L, H) (empty while no collection runs): the free-index stack first (indices
// that fail are dropped), then a scan from the hint; -1 when there is none.
int FindFreeSlot(int L, int H) {
    GCSlotTable& t = g_GC.table;
    const int reserve = H - L;
    while (t.freeCount > 0) {
        const int idx = t.freeStack[--t.freeCount];
        // The free stack can hold stale indices (cells a scan already took, cells past capacity or
        // inside the collected range); each is popped and dropped for good.
        if (idx < t.capacity && t.slots[idx] == nullptr && !(idx >= L && idx < H)) return idx;
    }
    const int hint = std::min(std::max(t.scanHint, 0), t.capacity);
    for (int i = hint; i < std::min(t.capacity, L); ++i)
        if (!t.slots[i]) return i;
    const int from = std::max(H, hint);
    // The wrapping scan starts past the range or at the hint, whichever is later: with capacity
    // 100, range [20, 40) and hint 10 it visits 40 to 99, then 0 to 19, 80 cells.
    const int count = t.capacity + H - from - reserve;
    for (int n = 0, i = from; n < count; ++n) {
        if (i >= t.capacity) i = 0;
        if (!t.slots[i] && !(i >= L && i < H)) return i;
        ++i;
    }
    // The cells from H up to a hint beyond it, which the wrapping scan started after.
    for (int i = H; i < std::min(t.capacity, hint); ++i)
        if (!t.slots[i]) return i;
    // Nothing outside the collected range: scan everything outside it (covers any hint position).
    for (int i = 0; i < t.capacity; ++i)
        if (!t.slots[i] && !(i >= L && i < H)) return i;
    return -1;
}
} // namespace

// The table grows only when it is full. While a collection marks, a new object takes a free cell outside the collected
// range when there is one; once none is left (the range spans about the whole table) it takes one inside the range and
// counts as marked (GC_TrackNewObject), as an object made ahead of the sweep does. (Growing the table whenever no cell
// was left outside the range grew it threefold each time: the objects made while the marking spanned steps went above
// the range, the next collection's range reached up to them, and the table, with the time a sweep takes, grew without
// bound while the live count stayed the same. A collection spans steps whenever its slice is cut short, as it is
// whenever the game shares its core.) While the sweep runs any free cell will do.
int GC_AllocSlot(QBObjectBase* obj) {
    GCSlotTable& t = g_GC.table;
    const bool marking = g_GCMarking && !g_GC.sweeping;
    if (t.liveCount >= t.capacity && !GrowTable(marking ? g_GC.collectedHigh - g_GC.collectedLow : 0)) return -1;
    int idx = -1;
    if (marking && !g_GC.rangeTaken) {
        idx = FindFreeSlot(g_GC.collectedLow, g_GC.collectedHigh);
        // Once the outside is full it stays so for this collection (a cell freed there meanwhile is found through
        // the free-index stack): the next objects do not search it again.
        if (idx < 0) g_GC.rangeTaken = true;
    }
    if (idx < 0) idx = FindFreeSlot(0, 0);
    return idx < 0 ? -1 : Take(idx, obj);
}

// A new object made while a collection runs, in the collected range (ahead of the sweep, or anywhere in the range
// while marking) counts as marked: in the bitmap, so the sweep passes it by, and by its epoch, so the barrier greys
// what is stored into it and marking does not look at it again; behind the sweep, the hull the sweep leaves its
// generations must cover it.
static void NoteNewDuringCollection(QBObjectBase* obj, int idx) {
    if (idx >= g_GC.collectedLow && idx < g_GC.collectedHigh) {
        if (idx < g_GC.markBitCount) g_GC.markBits[idx >> 5] |= 1u << (idx & 31);
        obj->m_markEpoch = g_GCEpoch;
    } else if (g_GC.sweeping && idx >= g_GC.sweepStart && idx < g_GC.collectedLow) {
        g_GC.occupiedLow = std::min(g_GC.occupiedLow, idx);
        g_GC.occupiedHigh = std::max(g_GC.occupiedHigh, idx);
    }
}

void GCSlotTable_Clear(int idx) {
    GCSlotTable& t = g_GC.table;
    if (idx < 0 || idx >= t.capacity || !t.slots[idx]) return;
    t.slots[idx] = nullptr;
    t.info[idx] = 0;
    // The free stack holds at most capacity indices; a cell not pushed is still found later by a
    // scan.
    if (t.freeCount < t.capacity) t.freeStack[t.freeCount++] = idx;
    if (idx < t.scanHint) t.scanHint = idx;
    --t.liveCount;
}

void GC_ReleaseSlot(QBObjectBase* obj) {
    GCSlotTable& t = g_GC.table;
    const int idx = obj->m_gcSlot;
    // The slot is cleared only while it names this object; the object's own fields are reset
    // either way.
    if (idx >= 0 && idx < t.capacity && t.slots[idx] == obj) GCSlotTable_Clear(idx);
    obj->m_gcSlot = -1;
    obj->m_generation = 0;
}

QBObjectBase* GC_SlotObject(int index) {
    return (index >= 0 && index < g_GC.table.capacity) ? g_GC.table.slots[index] : nullptr;
}
int GC_SlotCapacity() { return g_GC.table.capacity; }
int GC_LiveCount() { return g_GC.table.liveCount; }

int GC_NewObjectGeneration() { return g_GC.loadingGameData ? 4 : 0; }
void GC_SetLoadingGameData(bool loading) { g_GC.loadingGameData = loading; }

void GCGeneration_ExtendRange(int generation, int slot) {
    // A failed slot (-1) leaves the range alone; the initial lowest 0x7FFFFFFF and highest -1 make
    // the first slot set both ends.
    if (generation < 0 || generation >= GC_GENERATION_COUNT || slot < 0) return;
    GCGeneration& g = g_GC.gens[generation];
    g.lowest = std::min(g.lowest, slot);
    g.highest = std::max(g.highest, slot);
}

void GC_TrackNewObject(QBObjectBase* obj) { GC_TrackNewObject(obj, false); }

void GC_TrackNewObject(QBObjectBase* obj, bool sweptOnThread) {
    obj->m_gcSlot = GC_AllocSlot(obj);
    if (g_GCMarking && obj->m_gcSlot >= 0) NoteNewDuringCollection(obj, obj->m_gcSlot);
    obj->m_generation = g_GCEnabled ? GC_NewObjectGeneration() : 0;
    obj->m_creationEpoch = g_GCEpoch;
    if (g_GCEnabled) GCGeneration_ExtendRange(obj->m_generation, obj->m_gcSlot);
    if (OwnsSlot(obj))
        g_GC.table.info[obj->m_gcSlot] =
            static_cast<uint8_t>((obj->m_generation & GC_SLOT_GENERATION_MASK) |
                                 (sweptOnThread ? GC_SLOT_THREAD_SWEEP : GC_SLOT_MAIN_SWEEP));
}

void GC_SetGeneration(QBObjectBase* obj, int generation) {
    obj->m_generation = generation;
    if (OwnsSlot(obj)) {
        uint8_t& info = g_GC.table.info[obj->m_gcSlot];
        // Only the generation bits change and the sweep bits stay; generations 0 to 4 fit the
        // 3-bit mask.
        info = static_cast<uint8_t>((info & ~GC_SLOT_GENERATION_MASK) | (generation & GC_SLOT_GENERATION_MASK));
    }
}

void GC_SetSweptOnThread(QBObjectBase* obj, bool onThread) {
    if (!OwnsSlot(obj)) return;
    uint8_t& info = g_GC.table.info[obj->m_gcSlot];
    const uint8_t generation = info & GC_SLOT_GENERATION_MASK;
    // Keeps the generation and sets exactly one of the two sweep bits, as every occupied slot has.
    info = static_cast<uint8_t>(generation | (onThread ? GC_SLOT_THREAD_SWEEP : GC_SLOT_MAIN_SWEEP));
}

// ---- Remembered sets ----------------------------------------------------------------------------------------------

static ObjectSet* Remembered(int g) {
    GCGeneration& gen = g_GC.gens[g];
    // Created on first use, with 16 entries.
    if (!gen.remembered) gen.remembered = ObjectSet_Create(16);
    return gen.remembered;
}

bool GC_InRememberedSet(int generation, const QBObjectBase* obj) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return false;
    return ObjectSet_Find(g_GC.gens[generation].remembered, obj) >= 0;
}

int GC_RememberedSetCount(int generation) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT || !g_GC.gens[generation].remembered) return 0;
    return g_GC.gens[generation].remembered->count;
}

void GC_RemoveFromGeneration(int generation, QBObjectBase* obj) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return;
    if (ObjectSet* s = g_GC.gens[generation].remembered) ObjectSet_Remove(s, obj);
}

void GC_RemoveFromGenerations(QBObjectBase* obj) {
    // The barrier puts an object only into sets up to its own generation, so these are all it can
    // be in.
    for (int g = 0; g <= obj->m_generation && g < GC_GENERATION_COUNT; ++g) GC_RemoveFromGeneration(g, obj);
}

// ---- Write-owner stack ------------------------------------------------------------------------------------------

void GCProtect_PushGrowing(QBObjectBase* obj) {
    if (!g_GCEnabled) return;
    if (g_GCProtectCount >= g_GCProtectCapacity) {
        const int newCap = g_GCProtectCapacity ? g_GCProtectCapacity * 2 : 1;
        auto* p = static_cast<QBObjectBase**>(
            Value_Realloc(g_GCProtectStack, sizeof(void*) * g_GCProtectCapacity, sizeof(void*) * newCap, false));
        if (!p) return;
        g_GCProtectStack = p;
        g_GCProtectCapacity = newCap;
    }
    g_GCProtectStack[g_GCProtectCount++] = obj;
}

void GCProtect_PopOne() { GCProtect_Pop(1); }

// ---- Barrier ------------------------------------------------------------------------------------------------------

bool GC_IsMarking() { return g_GCMarking; }

// The object must be greyed now: it is in the collected range, unmarked and young enough to be collected.
static bool BarrierMayGrey(QBObjectBase* obj) {
    // All three are needed: a slot in the collected range, no mark in this epoch and a generation
    // from 0 to deepest.
    return InCollectedRange(obj->m_gcSlot) && obj->m_markEpoch != g_GCEpoch && obj->m_generation <= g_GC.deepest;
}

void GC_WriteBarrier(QBObjectBase* container, QBObjectBase* obj) {
    if (!g_GCEnabled || !container || !obj) return;
    if (!g_GCMarking && obj->m_generation >= container->m_generation) return; // the usual case, first
    bool greyed = false;
    if (g_GCMarking && BarrierMayGrey(obj) &&
        (container->m_markEpoch == g_GCEpoch || !InCollectedRange(container->m_gcSlot))) {
        GC_MarkObject(obj, false);
        greyed = true;
    }
    if (obj->m_generation >= container->m_generation) return;
    ObjectSet_Insert(Remembered(obj->m_generation), obj);
    if (g_GCMarking && !greyed && BarrierMayGrey(obj)) GC_MarkObject(obj, false);
    for (int g = obj->m_generation + 1; g < container->m_generation && g < GC_GENERATION_COUNT; ++g)
        ObjectSet_Insert(Remembered(g), container);
}

// A null top of the write-owner stack makes this do nothing.
void RValue_BarrierTop(QBObjectBase* obj) { GC_WriteBarrier(GCProtect_Top(), obj); }

// ---- Marking ------------------------------------------------------------------------------------------------------

bool GC_MayMarkGeneration(int generation) {
    const bool forced = g_GC.force;
    // The flag is consumed: read and cleared on every call.
    g_GC.force = false;
    return forced || generation <= g_GC.maxEnter;
}

void GC_CountMarked() { ++g_GC.markedCount; }

void GC_MarkObject(QBObjectBase* obj, bool force) {
    // Without force, objects in generations above maxEnter are skipped.
    if (!obj || (obj->m_flags & OBJECT_FLAG_GREY) || obj->m_markEpoch == g_GCEpoch) return;
    if (!force && obj->m_generation > g_GC.maxEnter) return;
    obj->m_flags |= OBJECT_FLAG_GREY;
    g_GC.grey.push_back(GCGreyEntry{obj, 0, static_cast<uint8_t>(force ? 1 : 0)});
}

void GC_ForgetGrey(QBObjectBase* obj) {
    for (size_t i = 0; i < g_GC.grey.size(); ++i)
        if (!g_GC.grey[i].isValue && g_GC.grey[i].ptr == obj) g_GC.grey[i].ptr = nullptr;
    obj->m_flags &= ~OBJECT_FLAG_GREY;
}

void GC_MarkRValue(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    // Only array, struct and accessor values refer to objects; every other kind marks nothing.
    if (k == VALUE_ARRAY) {
        if (v->pArray) GC_MarkObject(v->pArray, false);
    } else if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) {
        if (v->pObj) GC_MarkObject(v->pObj, false);
    }
}

void RValue_MarkObjectOnly(const RValue* v, uint32_t* bitmap, int bitCount) {
    const uint32_t k = RValue_Kind(v);
    // Calls MarkThis with the caller's bitmap directly, bypassing the grey list.
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj) v->pObj->MarkThis(bitmap, bitCount);
}

void ObjectList_AddRValue(std::vector<QBObjectBase*>* list, const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj) list->push_back(v->pObj);
}
