// DSPools.h: the six data-structure pools (id -> structure), id allocation and validity, the map lock "DsMutex",
// the per-type hooks that let the pools destroy and walk structures they do not know the layout of, and the
// nested-structure marks shared by maps and lists.
//
// Scripts hold ids, never structures: an id indexes the pool of its type. A pool is a growable slot array with a
// high-water count: ids are reused lowest first, the array grows by 16 entries, count never decreases, and a slot
// owns the structure it points at. Ids of different types are independent.
//
// Locking: "DsMutex" (recursive) guards the map pool and every map; worker threads build async-event maps under
// it. The other pools take no lock and are used on the main thread only.
//
// Each storage class registers its DS_TypeHooks once (from its family's registrar, or a test's set-up) so that the
// destroy-all, the nested destruction of marked values and the collector proxy can reach structures of that type.
#pragma once

#include <cstdint>

#include "value/ArgGetters.h"
#include "value/RValue.h"

class CDS_Map;
class CDS_List;
class CDS_Stack;
class CDS_Queue;
class CDS_Grid;
class CDS_Priority;

// The type numbers of the script constants ds_type_*.
enum DSType : int32_t {
    ds_type_map = 1,
    ds_type_list = 2,
    ds_type_stack = 3,
    ds_type_queue = 4,
    ds_type_grid = 5,
    ds_type_priority = 6,
};
constexpr int32_t DS_TYPE_FIRST = 1;
constexpr int32_t DS_TYPE_LAST = 6;

// The message of every id check of the ds_* built-ins.
constexpr const char* DS_MSG_NO_INDEX = "Data structure with index does not exist.";

// ---- The pool -----------------------------------------------------------------------------------------------------

// Grows a slot array to `newCapacity` entries; new entries are null (out of line: the memory manager's tagged
// reallocation).
void DS_PoolGrow(void*** slots, int32_t newCapacity);

template <class T>
struct DS_Pool {
    T** slots = nullptr;  // slots[0 .. capacity - 1]; entries from count on are null
    int32_t count = 0;    // slots handed out so far (high-water mark)
    int32_t capacity = 0; // entries allocated

    // Takes a slot: the lowest null slot below count, else a new one at count (the array grows by 16 entries when
    // full). The caller stores the new structure into slots[id] before it hands the id out. The map pool's caller
    // holds "DsMutex"; the others take no lock.
    int32_t Allocate() {
        for (int32_t i = 0; i < count; ++i)
            if (!slots[i]) return i;
        if (count >= capacity) {
            DS_PoolGrow(reinterpret_cast<void***>(&slots), count + 16);
            capacity = count + 16;
        }
        return count++;
    }
    // Live: 0 <= id < count and the slot holds a structure.
    bool IsLive(int32_t id) const { return id >= 0 && id < count && slots[id] != nullptr; }
    // The live structure with that id, or null (no report).
    T* Get(int32_t id) const { return IsLive(id) ? slots[id] : nullptr; }
    // Number of non-null slots below count.
    int32_t Live() const {
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i)
            if (slots[i]) ++n;
        return n;
    }
};

extern DS_Pool<CDS_Map> g_DSMapPool;
extern DS_Pool<CDS_List> g_DSListPool;
extern DS_Pool<CDS_Stack> g_DSStackPool;
extern DS_Pool<CDS_Queue> g_DSQueuePool;
extern DS_Pool<CDS_Grid> g_DSGridPool;
extern DS_Pool<CDS_Priority> g_DSPriorityPool;

// ---- The map lock ---------------------------------------------------------------------------------------------------

// "DsMutex": recursive, created on first use (race-free), never destroyed. The same lock the async layer's
// producers take.
void DsMutex_Lock();
void DsMutex_Unlock();
// Holds "DsMutex" for a scope (also when an exception unwinds through it).
class DsMutexScope {
public:
    DsMutexScope() { DsMutex_Lock(); }
    ~DsMutexScope() { DsMutex_Unlock(); }
    DsMutexScope(const DsMutexScope&) = delete;
    DsMutexScope& operator=(const DsMutexScope&) = delete;
};

// ---- Ids ------------------------------------------------------------------------------------------------------------

// A slot of the map pool, taken under "DsMutex" (the caller stores the new map into it).
int32_t DS_NewMapIndex();
// A slot of the list pool (no lock; the caller stores the new list into it).
int32_t DS_NewListIndex();

// Whether an id is live in the pool of a type (1 to 6); false for any other type.
bool DS_IsLive(int32_t type, int32_t id);

// The id check of the built-ins: reads argument `index` with the 32-bit integer getter; when the id is not live in
// the pool reports DS_MSG_NO_INDEX through Runtime_Error and returns null (the error may return, in which case the
// caller does nothing more). `outId` (optional) receives the id read.
// Inline: the check is the whole of what most data-structure built-ins do besides their one operation.
void DS_ReportNoIndex();
template <class T>
inline T* DS_ArgCheck(const DS_Pool<T>& pool, const RValue* args, int argc, int index, int32_t* outId) {
    const int32_t id = Arg_GetInt32(args, argc, index);
    if (outId) *outId = id;
    T* s = pool.Get(id);
    if (__builtin_expect(!s, 0)) DS_ReportNoIndex();
    return s;
}
// The usual case of the id check alone: the structure when argument `index` is a real in the 32-bit range naming a
// live structure; null in every other case, with nothing reported (the caller then takes its full path, which reads
// the id through DS_ArgCheck). Always in line, as Arg_PeekInt32: a built-in's usual path built on it makes no call.
template <class T>
inline __attribute__((always_inline)) T* DS_PeekArg(const DS_Pool<T>& pool, const RValue* args, int argc, int index) {
    int32_t id;
    return Arg_PeekInt32(args, argc, index, &id) ? pool.Get(id) : nullptr;
}
inline CDS_Map* DS_ArgMap(const RValue* a, int n, int i, int32_t* id = nullptr) {
    return DS_ArgCheck(g_DSMapPool, a, n, i, id);
}
inline CDS_List* DS_ArgList(const RValue* a, int n, int i, int32_t* id = nullptr) {
    return DS_ArgCheck(g_DSListPool, a, n, i, id);
}
inline CDS_Stack* DS_ArgStack(const RValue* a, int n, int i, int32_t* id = nullptr) {
    return DS_ArgCheck(g_DSStackPool, a, n, i, id);
}
inline CDS_Queue* DS_ArgQueue(const RValue* a, int n, int i, int32_t* id = nullptr) {
    return DS_ArgCheck(g_DSQueuePool, a, n, i, id);
}
inline CDS_Grid* DS_ArgGrid(const RValue* a, int n, int i, int32_t* id = nullptr) {
    return DS_ArgCheck(g_DSGridPool, a, n, i, id);
}
inline CDS_Priority* DS_ArgPriority(const RValue* a, int n, int i, int32_t* id = nullptr) {
    return DS_ArgCheck(g_DSPriorityPool, a, n, i, id);
}

// The live list with that id; else reports DS_MSG_NO_INDEX and returns null (built-ins of other families).
CDS_List* DS_FindList(int32_t id);

// Slot arrays and counts for callers that walk every structure of a type (null slots skipped by the caller).
CDS_Grid** DS_GetGridPool(int32_t* count);
CDS_Priority** DS_GetPriorityPool(int32_t* count);
CDS_Queue** DS_GetQueuePool(int32_t* count);
CDS_Stack** DS_GetStackPool(int32_t* count);

// Live structures per type (the "ResourceCounts" report).
int32_t DS_CountMaps();
int32_t DS_CountLists();
int32_t DS_CountStacks();
int32_t DS_CountQueues();
int32_t DS_CountGrids();
int32_t DS_CountPriorities();

// ---- Per-type hooks -------------------------------------------------------------------------------------------------

// Visitor of the held-value walk: called once per held value cell.
typedef void (*DS_ValueVisitor)(const RValue* value, void* context);

struct DS_TypeHooks {
    // Deletes a structure of this type (its destructor clears it: nested destruction of marked values, proxy
    // detached). The pools call it for the destroy-all and the nested destruction; the slot is nulled by them.
    void (*deleteStructure)(void* structure) = nullptr;
    // The structure's visit stamp (maps and lists: the nested destruction guards with it); null when none.
    uint32_t* (*visitStamp)(void* structure) = nullptr;
    // The held-value walk of the collector proxy: every cell that may hold an array, struct or accessor.
    void (*walkValues)(void* structure, DS_ValueVisitor visit, void* context) = nullptr;
};
// Registers the hooks of a type (1 to 6); a later call replaces them.
void DS_SetTypeHooks(int32_t type, const DS_TypeHooks& hooks);
const DS_TypeHooks& DS_GetTypeHooks(int32_t type);

// ---- Nested-structure marks -----------------------------------------------------------------------------------------

// Bits of a stored value's kind word: the value is a real holding the id of a nested map / list.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARK_MASK = DS_MARK_MAP | DS_MARK_LIST;

// The object model's visit stamps used by the nested destruction (counter starts at 0, current values at 1).
extern uint32_t Visit_Counter;
extern uint32_t Visit_CurrentArray;
extern uint32_t Visit_CurrentStruct;

// The id a marked value names: true for a value of a number kind (real, int32, int64, bool), its int32 value in *id.
// Any other kind (the marks can be put on a text, an array, undefined ...) names no structure: false, and no
// conversion is tried, so nothing reports (or throws) from the clear and destroy paths that ask.
bool DS_MarkedId(const RValue* value, int32_t* id);

// Destroys the structure a marked value names, once: bit 31 -> a live map whose stamp is below
// Visit_CurrentStruct; else bit 30 -> a live list whose stamp is below Visit_CurrentArray. The counter is advanced
// and stored as the current value and the structure's stamp, the structure deleted and its slot nulled. Unmarked
// values, values that name no id (DS_MarkedId), ids outside the pool, empty slots and structures already visited
// are skipped; nothing here reports or throws, as it runs inside destructors. Takes "DsMutex". Used by the clear
// and destroy of maps and lists.
void DS_DestroyNestedValue(const RValue* value);

// Marks a structure as being cleared or destroyed for the lifetime of the scope: nested destruction skips it, so a
// cycle of marks (or a map nested in itself) never destroys a structure twice. Every clear and destructor that
// walks marked values holds one.
class DS_BusyScope {
public:
    explicit DS_BusyScope(const void* structure);
    ~DS_BusyScope();
    DS_BusyScope(const DS_BusyScope&) = delete;
    DS_BusyScope& operator=(const DS_BusyScope&) = delete;

private:
    const void* m_structure;
};
bool DS_IsBusy(const void* structure);

// Destroys the live structure of a type and id (slot emptied first, then the type's deleteStructure hook); nothing
// for an id that is not live. The ds_*_destroy built-ins call it after their own id checks.
void DS_DestroyId(int32_t type, int32_t id);

// ---- Teardown and start-up wiring -----------------------------------------------------------------------------------

// Destroys every structure of every pool under "DsMutex" (maps, lists, stacks, queues, grids, priorities, in that
// order; marked values destroy their structures first), leaves counts and capacities, and sets async_load to -1.
void DS_DestroyAll();
