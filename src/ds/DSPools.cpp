// DSPools.cpp: the six data-structure pools, id checks, "DsMutex", the per-type hooks, the nested destruction of
// marked values and the destroy-all of a run's end.
#include "ds/DSPools.h"

#include <atomic>
#include <vector>

#include "ds/DSMap.h"
#include "foundation/Async.h"
#include "foundation/MemoryManager.h"
#include "foundation/Mutex.h"
#include "value/ArgGetters.h"
#include "value/Convert.h"
#include "value/Error.h"

DS_Pool<CDS_Map> g_DSMapPool;
DS_Pool<CDS_List> g_DSListPool;
DS_Pool<CDS_Stack> g_DSStackPool;
DS_Pool<CDS_Queue> g_DSQueuePool;
DS_Pool<CDS_Grid> g_DSGridPool;
DS_Pool<CDS_Priority> g_DSPriorityPool;

uint32_t Visit_Counter = 0;
uint32_t Visit_CurrentArray = 1;
uint32_t Visit_CurrentStruct = 1;

namespace {

DS_TypeHooks s_hooks[DS_TYPE_LAST + 1];
bool s_mapHooksSet = false;

// Structures whose clear or destruction is under way: a marked value that leads back to one of them (a cycle of
// nested marks, or a map nested in itself) must not destroy it a second time.
std::vector<const void*> s_busy;

bool IsBusy(const void* s) {
    for (const void* b : s_busy)
        if (b == s) return true;
    return false;
}

// Slot array and count of a type's pool, as untyped slots.
void** PoolSlots(int32_t type, int32_t* count) {
    switch (type) {
    case ds_type_map: *count = g_DSMapPool.count; return reinterpret_cast<void**>(g_DSMapPool.slots);
    case ds_type_list: *count = g_DSListPool.count; return reinterpret_cast<void**>(g_DSListPool.slots);
    case ds_type_stack: *count = g_DSStackPool.count; return reinterpret_cast<void**>(g_DSStackPool.slots);
    case ds_type_queue: *count = g_DSQueuePool.count; return reinterpret_cast<void**>(g_DSQueuePool.slots);
    case ds_type_grid: *count = g_DSGridPool.count; return reinterpret_cast<void**>(g_DSGridPool.slots);
    case ds_type_priority: *count = g_DSPriorityPool.count; return reinterpret_cast<void**>(g_DSPriorityPool.slots);
    default: *count = 0; return nullptr;
    }
}

// Empties a slot and deletes what it held (the slot is emptied first, so a nested mark that leads back to the
// structure while it is torn down finds nothing).
void DestroySlot(int32_t type, void** slots, int32_t id) {
    void* s = slots[id];
    if (!s) return;
    slots[id] = nullptr;
    const DS_TypeHooks& h = DS_GetTypeHooks(type);
    if (h.deleteStructure) h.deleteStructure(s);
}

} // namespace

void DS_PoolGrow(void*** slots, int32_t newCapacity) {
    // Fresh entries read as null: the memory manager clears every byte beyond the old block.
    MemoryManager_ReAllocRef(slots, uint64_t(newCapacity) * sizeof(void*), "Files/Function/Function_Data_Structures",
                             __LINE__);
}

// ---- The map lock -------------------------------------------------------------------------------------------------

void DsMutex_Lock() { Mutex_Lock(Async_DsMutex()); }
void DsMutex_Unlock() { Mutex_Unlock(Async_DsMutex()); }

// ---- Ids ----------------------------------------------------------------------------------------------------------

int32_t DS_NewMapIndex() {
    DsMutexScope lock;
    return g_DSMapPool.Allocate();
}

int32_t DS_NewListIndex() { return g_DSListPool.Allocate(); }

bool DS_IsLive(int32_t type, int32_t id) {
    switch (type) {
    case ds_type_map: return g_DSMapPool.IsLive(id);
    case ds_type_list: return g_DSListPool.IsLive(id);
    case ds_type_stack: return g_DSStackPool.IsLive(id);
    case ds_type_queue: return g_DSQueuePool.IsLive(id);
    case ds_type_grid: return g_DSGridPool.IsLive(id);
    case ds_type_priority: return g_DSPriorityPool.IsLive(id);
    default: return false;
    }
}

void DS_ReportNoIndex() { Runtime_Error("%s", DS_MSG_NO_INDEX); }

CDS_List* DS_FindList(int32_t id) {
    CDS_List* l = g_DSListPool.Get(id);
    if (!l) Runtime_Error("%s", DS_MSG_NO_INDEX);
    return l;
}

CDS_Grid** DS_GetGridPool(int32_t* count) {
    *count = g_DSGridPool.count;
    return g_DSGridPool.slots;
}
CDS_Priority** DS_GetPriorityPool(int32_t* count) {
    *count = g_DSPriorityPool.count;
    return g_DSPriorityPool.slots;
}
CDS_Queue** DS_GetQueuePool(int32_t* count) {
    *count = g_DSQueuePool.count;
    return g_DSQueuePool.slots;
}
CDS_Stack** DS_GetStackPool(int32_t* count) {
    *count = g_DSStackPool.count;
    return g_DSStackPool.slots;
}

int32_t DS_CountMaps() {
    DsMutexScope lock;
    return g_DSMapPool.Live();
}
int32_t DS_CountLists() { return g_DSListPool.Live(); }
int32_t DS_CountStacks() { return g_DSStackPool.Live(); }
int32_t DS_CountQueues() { return g_DSQueuePool.Live(); }
int32_t DS_CountGrids() { return g_DSGridPool.Live(); }
int32_t DS_CountPriorities() { return g_DSPriorityPool.Live(); }

// ---- Hooks --------------------------------------------------------------------------------------------------------

void DS_SetTypeHooks(int32_t type, const DS_TypeHooks& hooks) {
    if (type < DS_TYPE_FIRST || type > DS_TYPE_LAST) return;
    s_hooks[type] = hooks;
    if (type == ds_type_map) s_mapHooksSet = true;
}

const DS_TypeHooks& DS_GetTypeHooks(int32_t type) {
    static const DS_TypeHooks none;
    if (type < DS_TYPE_FIRST || type > DS_TYPE_LAST) return none;
    if (type == ds_type_map && !s_mapHooksSet) {
        s_hooks[ds_type_map] = CDS_Map::TypeHooks();
        s_mapHooksSet = true;
    }
    return s_hooks[type];
}

// ---- Busy guard and nested destruction ----------------------------------------------------------------------------

DS_BusyScope::DS_BusyScope(const void* structure) : m_structure(structure) {
    DsMutexScope lock; // maps are cleared on other threads too
    s_busy.push_back(structure);
}

DS_BusyScope::~DS_BusyScope() {
    DsMutexScope lock;
    for (size_t i = s_busy.size(); i-- > 0;)
        if (s_busy[i] == m_structure) {
            s_busy.erase(s_busy.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
}

bool DS_IsBusy(const void* structure) {
    DsMutexScope lock;
    return IsBusy(structure);
}

bool DS_MarkedId(const RValue* value, int32_t* id) {
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        *id = RValue_ToInt32(value); // numbers convert without a report
        return true;
    default: return false;
    }
}

void DS_DestroyNestedValue(const RValue* value) {
    const uint32_t marks = value->kind & DS_MARK_MASK;
    if (!marks) return;
    const int32_t type = (marks & DS_MARK_MAP) ? ds_type_map : ds_type_list;
    int32_t id = -1;
    if (!DS_MarkedId(value, &id)) return;
    DsMutexScope lock;
    int32_t count = 0;
    void** slots = PoolSlots(type, &count);
    if (id < 0 || id >= count || !slots[id]) return;
    void* s = slots[id];
    if (IsBusy(s)) return;
    const DS_TypeHooks& h = DS_GetTypeHooks(type);
    uint32_t& current = type == ds_type_map ? Visit_CurrentStruct : Visit_CurrentArray;
    if (h.visitStamp) {
        uint32_t* stamp = h.visitStamp(s);
        if (!(*stamp < current)) return;
        ++Visit_Counter;
        current = Visit_Counter;
        *stamp = Visit_Counter;
    }
    DestroySlot(type, slots, id);
}

void DS_DestroyId(int32_t type, int32_t id) {
    DsMutexScope lock; // maps need it; the other types pay one uncontended recursive lock
    int32_t count = 0;
    void** slots = PoolSlots(type, &count);
    if (id < 0 || id >= count) return;
    DestroySlot(type, slots, id);
}

// ---- Destroy-all --------------------------------------------------------------------------------------------------

void DS_DestroyAll() {
    DsMutexScope lock;
    for (int32_t type = DS_TYPE_FIRST; type <= DS_TYPE_LAST; ++type) {
        int32_t count = 0;
        void** slots = PoolSlots(type, &count);
        for (int32_t id = 0; id < count; ++id) {
            // Re-read the array each time: a structure's teardown never allocates ids, but stay safe anyway.
            slots = PoolSlots(type, &count);
            if (id < count) DestroySlot(type, slots, id);
        }
    }
    async_load = -1;
}
