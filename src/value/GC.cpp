// GC.cpp: the global object slot table, generation bookkeeping, the write-owner stack, the write barrier and the
// grey list.
#include "value/GC.h"

#include <algorithm>
#include <cstdlib>

#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ValueMemory.h"

bool g_GCEnabled = true;
bool g_GCCollectionAllowed = true;
int32_t g_GCEpoch = 1;

QBObjectBase** g_GCProtectStack = nullptr;
int g_GCProtectCount = 0;
static int s_GCProtectCapacity = 0;

namespace {

struct SlotTable {
    QBObjectBase** slots = nullptr;
    int capacity = 0;
    int liveCount = 0;
    int scanHint = 0;
    int32_t* freeStack = nullptr;
    int freeCount = 0;
};
SlotTable s_Table;

struct GenerationRange {
    int lowest = 0x7FFFFFFF;
    int highest = -1;
};
GenerationRange s_Generations[GC_GENERATION_COUNT];
bool s_LoadingGameData = false;

bool GrowTable() {
    SlotTable& t = s_Table;
    const int newCap = t.capacity < 64 ? 64 : t.capacity + t.capacity / 2;
    auto* slots = static_cast<QBObjectBase**>(Value_Realloc(t.slots, sizeof(void*) * t.capacity, sizeof(void*) * newCap, true));
    if (!slots) return false;
    t.slots = slots;
    auto* stack = static_cast<int32_t*>(Value_Realloc(t.freeStack, sizeof(int32_t) * t.capacity, sizeof(int32_t) * newCap, false));
    if (!stack) return false;
    t.freeStack = stack;
    // New indices go on the free stack from the highest down, so the lowest new index is on top.
    for (int i = newCap - 1; i >= t.capacity; --i) t.freeStack[t.freeCount++] = i;
    t.capacity = newCap;
    return true;
}

} // namespace

int GC_AllocSlot(QBObjectBase* obj) {
    SlotTable& t = s_Table;
    if (t.liveCount >= t.capacity && !GrowTable()) return -1;
    while (t.freeCount > 0) {
        const int idx = t.freeStack[--t.freeCount];
        if (idx < t.capacity && t.slots[idx] == nullptr) {
            t.slots[idx] = obj;
            ++t.liveCount;
            t.scanHint = idx;
            return idx;
        }
    }
    for (int n = 0, idx = t.scanHint; n < t.capacity; ++n, idx = (idx + 1 == t.capacity) ? 0 : idx + 1) {
        if (t.slots[idx] == nullptr) {
            t.slots[idx] = obj;
            ++t.liveCount;
            t.scanHint = idx;
            return idx;
        }
    }
    return -1; // unreachable: liveCount < capacity guarantees a free cell
}

void GC_ReleaseSlot(QBObjectBase* obj) {
    SlotTable& t = s_Table;
    const int idx = obj->m_gcSlot;
    if (idx >= 0 && idx < t.capacity && t.slots[idx] == obj) {
        t.slots[idx] = nullptr;
        t.freeStack[t.freeCount++] = idx; // the stack holds capacity entries, and idx was not on it while used
        if (idx < t.scanHint) t.scanHint = idx;
        --t.liveCount;
    }
    obj->m_gcSlot = -1;
    obj->m_generation = 0;
}

QBObjectBase* GC_SlotObject(int index) {
    return (index >= 0 && index < s_Table.capacity) ? s_Table.slots[index] : nullptr;
}
int GC_SlotCapacity() { return s_Table.capacity; }
int GC_LiveCount() { return s_Table.liveCount; }

int GC_NewObjectGeneration() { return s_LoadingGameData ? 4 : 0; }
void GC_SetLoadingGameData(bool loading) { s_LoadingGameData = loading; }

void GCGeneration_ExtendRange(int generation, int slot) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT || slot < 0) return;
    GenerationRange& g = s_Generations[generation];
    g.lowest = std::min(g.lowest, slot);
    g.highest = std::max(g.highest, slot);
}

void GC_TrackNewObject(QBObjectBase* obj) {
    obj->m_gcSlot = GC_AllocSlot(obj);
    obj->m_generation = GC_NewObjectGeneration();
    obj->m_creationEpoch = g_GCEpoch;
    if (g_GCEnabled) GCGeneration_ExtendRange(obj->m_generation, obj->m_gcSlot);
}

// ---- Write-owner stack ------------------------------------------------------------------------------------------

void GCProtect_Push(QBObjectBase* obj) {
    if (!g_GCEnabled) return;
    if (g_GCProtectCount == s_GCProtectCapacity) {
        const int newCap = s_GCProtectCapacity ? s_GCProtectCapacity * 2 : 1;
        auto* p = static_cast<QBObjectBase**>(Value_Realloc(g_GCProtectStack, sizeof(void*) * s_GCProtectCapacity,
                                                            sizeof(void*) * newCap, false));
        if (!p) return;
        g_GCProtectStack = p;
        s_GCProtectCapacity = newCap;
    }
    g_GCProtectStack[g_GCProtectCount++] = obj;
}

void GCProtect_Pop(int n) { g_GCProtectCount = std::max(g_GCProtectCount - n, 0); }
void GCProtect_PopOne() { GCProtect_Pop(1); }

// ---- Barrier and marking ----------------------------------------------------------------------------------------

void GC_WriteBarrier(QBObjectBase* container, QBObjectBase* obj) {
    if (!g_GCEnabled || !container || !obj) return;
    // Generational remembered sets come with the collector; until then nothing is collected, so nothing to record.
}

void RValue_BarrierTop(QBObjectBase* obj) { GC_WriteBarrier(GCProtect_Top(), obj); }

bool GC_MayMarkGeneration(int generation) { return true; }
void GC_CountMarked() {}

void GC_MarkObject(QBObjectBase* obj, bool force) {
    // The grey list arrives with the collector; marking without a collection is a no-op.
    (void)obj;
    (void)force;
}

void GC_MarkRValue(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    if (k == VALUE_ARRAY) {
        if (v->pArray) GC_MarkObject(v->pArray, false);
    } else if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) {
        if (v->pObj) GC_MarkObject(v->pObj, false);
    }
}

void RValue_MarkObjectOnly(const RValue* v, uint32_t* bitmap, int bitCount) {
    const uint32_t k = RValue_Kind(v);
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj) v->pObj->MarkThis(bitmap, bitCount);
}

void GC_DrainDeferred(GCDeferredList* list) {
    if (!list) return;
    for (RValue* cell : list->valueCells) {
        RValue_Free(cell);
        RValueSlotPool_Release(cell);
    }
    list->valueCells.clear();
    for (RValue* cell : list->freeCells) RValueSlotPool_Release(cell);
    list->freeCells.clear();
    for (QBObjectBase* a : list->arrays) delete a;
    list->arrays.clear();
}
