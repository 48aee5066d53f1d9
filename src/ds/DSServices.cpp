// DSServices.cpp: the map, list and queue functions for other subsystems, and their wiring into the async layer.
#include "ds/DSServices.h"

#include <cstdarg>

#include "ds/DSList.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSQueue.h"
#include "value/Error.h"
#include "vm/Dll.h"

namespace {

// The value starts as undefined so RValue_CreateString writes into a defined slot. The caller owns
// the result and must release it.
RValue TextValue(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, text);
    return v;
}

// Adds key -> value (a temporary released after the copy) to a map the caller may use.
bool AddTo(CDS_Map* map, const char* key, RValue value) {
    // The key and the value are both released after Add whatever it returns, so callers hand the
    // value over and must not release it again.
    RValue k = TextValue(key);
    const bool added = map->Add(&k, &value);
    RValue_Free(&k);
    RValue_Free(&value);
    return added;
}

// The live map with that id (caller holds "DsMutex"); else the missing-structure report and null.
CDS_Map* MapOrReport(int32_t id) {
    CDS_Map* map = g_DSMapPool.Get(id);
    if (!map) Runtime_Error("%s", DS_MSG_NO_INDEX);
    return map;
}

// Adds to a live map under "DsMutex"; the missing-structure report otherwise.
void AddChecked(int32_t id, const char* key, RValue value) {
    // The lock spans both the lookup and the add, so ServiceDestroy, which takes the same lock,
    // cannot remove the map between them.
    DsMutexScope lock;
    CDS_Map* map = MapOrReport(id);
    if (!map) {
        // AddChecked owns the value, so it is released here as well when no map receives it.
        RValue_Free(&value);
        return;
    }
    AddTo(map, key, value);
}

// ---- The async layer's map services ----

int ServiceCreate() {
    // The index is taken and its slot filled under one lock, so no other locked caller sees the id
    // before it holds the map.
    DsMutexScope lock;
    const int32_t id = DS_NewMapIndex();
    g_DSMapPool.slots[id] = new CDS_Map();
    return id;
}

// The temporaries go to AddChecked by value, and it releases them on every path.
void ServiceAddReal(int id, const char* key, double value) { AddChecked(id, key, RValue_MakeReal(value)); }
void ServiceAddString(int id, const char* key, const char* value) { AddChecked(id, key, TextValue(value)); }

bool ServiceExists(int id) {
    DsMutexScope lock;
    return g_DSMapPool.IsLive(id);
}

void ServiceDestroy(int id) {
    DsMutexScope lock;
    // Only ids outside the pool's range are reported here. An in-range id goes to DS_DestroyId
    // even when its slot is empty.
    if (id < 0 || id >= g_DSMapPool.count) {
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return;
    }
    DS_DestroyId(ds_type_map, id);
}

// The live list with that id, else the missing-structure report and null.
CDS_List* ListOrReport(int32_t id) {
    CDS_List* list = g_DSListPool.Get(id);
    if (!list) Runtime_Error("%s", DS_MSG_NO_INDEX);
    return list;
}

CDS_Queue* QueueOrReport(int32_t id) {
    CDS_Queue* queue = g_DSQueuePool.Get(id);
    if (!queue) Runtime_Error("%s", DS_MSG_NO_INDEX);
    return queue;
}

void AppendTo(int32_t id, RValue value) {
    if (CDS_List* list = ListOrReport(id)) list->Add(&value);
    RValue_Free(&value);
}

} // namespace

void DS_InstallServices() {
    // The list type is registered before the service table is filled.
    DS_ListRegisterType();
    AsyncMapServices& s = g_AsyncMapServices;
    s.create = ServiceCreate;
    s.addReal = ServiceAddReal;
    s.addString = ServiceAddString;
    s.exists = ServiceExists;
    s.destroy = ServiceDestroy;
    // What native libraries get to build the maps of the async events they post (each takes "DsMutex").
    int32_t (*createMap)(int32_t, ...) = DS_MapCreateFromPairs;
    bool (*addReal)(int32_t, const char*, double) = DS_ExtMapAddReal;
    bool (*addText)(int32_t, const char*, const char*) = DS_ExtMapAddString;
    g_DllCallbacks.createMap = reinterpret_cast<void*>(createMap);
    g_DllCallbacks.mapAddReal = reinterpret_cast<void*>(addReal);
    g_DllCallbacks.mapAddText = reinterpret_cast<void*>(addText);
}

// ---- Maps -----------------------------------------------------------------------------------------------------------

int32_t DS_MapCreateFromPairs(int32_t n, ...) {
    // The map is filled before the lock is taken, so the lock covers only the index and the slot.
    // Each triple is read in the order key, double, text, so callers must pass every number as a
    // double, not as an integer.
    CDS_Map* map = new CDS_Map();
    va_list ap;
    va_start(ap, n);
    for (int32_t i = 0; i < n; ++i) {
        const char* key = va_arg(ap, const char*);
        const double number = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        CDS_Map_AddKeyValue(map, key, number, text);
    }
    va_end(ap);
    DsMutexScope lock;
    const int32_t id = DS_NewMapIndex();
    g_DSMapPool.slots[id] = map;
    return id;
}

bool CDS_Map_AddKeyValue(CDS_Map* map, const char* key, double number, const char* text) {
    if (!map) return false;
    // A non-null text wins and the number is ignored. ("hp", 5.0, null) stores the real 5, while
    // ("name", 0, "x") stores the string "x".
    return AddTo(map, key, text ? TextValue(text) : RValue_MakeReal(number));
}

void DS_MapAddInt(int32_t id, const char* key, int32_t value) { AddChecked(id, key, RValue_MakeReal(value)); }
void DS_MapAddInt64(int32_t id, const char* key, int64_t value) { AddChecked(id, key, RValue_MakeInt64(value)); }
void DS_MapAddPointer(int32_t id, const char* key, void* value) { AddChecked(id, key, RValue_MakePtr(value)); }

// The counted copy is made before the lock. AddChecked releases it whether or not the map exists.
void DS_MapAddValue(int32_t id, const char* key, const RValue* value) {
    RValue copy;
    RValue_CopyInto(&copy, value);
    AddChecked(id, key, copy);
}

void DS_MapAddList(int32_t id, const char* key, int32_t listId) {
    DsMutexScope lock;
    CDS_Map* map = MapOrReport(id);
    if (!map) return;
    // Both ids are checked under the same lock. If either is missing, a report is made and nothing
    // is added.
    if (!ListOrReport(listId)) return;
    RValue v = RValue_MakeReal(listId);
    // The mark is ORed into the kind bits after MakeReal, so the base kind stays real and the id
    // is flagged as a nested list.
    v.kind |= DS_MARK_LIST;
    AddTo(map, key, v);
}

void DS_MapClear(int32_t id) {
    DsMutexScope lock;
    if (CDS_Map* map = MapOrReport(id)) map->Clear();
}

bool DS_ExtMapAddString(int32_t id, const char* key, const char* value) {
    DsMutexScope lock;
    CDS_Map* map = g_DSMapPool.Get(id);
    // Unlike MapOrReport, a missing map gives false with no report. The && short-circuits, so no
    // temporary value is created when there is no map.
    return map && AddTo(map, key, TextValue(value));
}

bool DS_ExtMapAddReal(int32_t id, const char* key, double value) {
    DsMutexScope lock;
    CDS_Map* map = g_DSMapPool.Get(id);
    return map && AddTo(map, key, RValue_MakeReal(value));
}

namespace {

// The map of a quiet add: "DsMutex" only while the slot is read (the callers run on the main thread).
CDS_Map* QuietMap(int32_t id, const char* key) {
    // A null key is rejected before the lock is taken.
    if (!key) return nullptr;
    DsMutexScope lock;
    // The lock ends when this returns, so the map pointer is then used without it.
    return g_DSMapPool.Get(id);
}

} // namespace

bool DS_MapTryAddReal(int32_t id, const char* key, double value) {
    CDS_Map* map = QuietMap(id, key);
    if (!map) return false;
    // AddTo's result is ignored, so true is returned even when the key already existed.
    AddTo(map, key, RValue_MakeReal(value));
    return true;
}

bool DS_MapTryAddString(int32_t id, const char* key, const char* value) {
    CDS_Map* map = QuietMap(id, key);
    if (!map) return false;
    AddTo(map, key, TextValue(value));
    return true;
}

// ---- Lists ----------------------------------------------------------------------------------------------------------

int32_t DS_ListCreate() { return DS_ListNew(); }

// No lock and no report.
bool DS_ListExists(int32_t id) { return g_DSListPool.IsLive(id); }

void DS_ListAddInt64(int32_t id, int64_t value) { AppendTo(id, RValue_MakeInt64(value)); }

void DS_ListAddMap(int32_t id, int32_t mapId) {
    CDS_List* list = ListOrReport(id);
    if (!list) return;
    RValue v = RValue_MakeReal(mapId);
    list->Add(&v);
    // Add has just appended the item at Size() - 1, so the mark goes on the stored copy. The map
    // id itself is not checked.
    list->GetItem(list->Size() - 1)->kind |= DS_MARK_MAP;
}

void DS_ListClear(int32_t id) {
    if (CDS_List* list = ListOrReport(id)) list->Clear();
}

void DS_ListDestroy(int32_t id) {
    // Same range-only check as ServiceDestroy.
    if (id < 0 || id >= g_DSListPool.count) {
        Runtime_Error("%s", DS_MSG_NO_INDEX);
        return;
    }
    DS_DestroyId(ds_type_list, id);
}

void DS_ListAddReal(int32_t id, double value) { AppendTo(id, RValue_MakeReal(value)); }
void DS_ListAddInt(int32_t id, int32_t value) { AppendTo(id, RValue_MakeReal(value)); }
void DS_ListAddString(int32_t id, const char* value) { AppendTo(id, TextValue(value)); }

int32_t DS_ListSize(int32_t id) {
    CDS_List* list = ListOrReport(id);
    return list ? list->Size() : 0;
}

double DS_ListFindReal(int32_t id, int32_t pos) {
    CDS_List* list = ListOrReport(id);
    const RValue* item = list ? list->GetItem(pos) : nullptr;
    // The payload is read whatever the item's kind, so it only makes sense for reals. A missing
    // list is reported and gives 0.
    return item ? item->val : 0.0;
}

const char* DS_ListFindString(int32_t id, int32_t pos) {
    CDS_List* list = ListOrReport(id);
    const RValue* item = list ? list->GetItem(pos) : nullptr;
    return item ? RValue_StringText(item) : nullptr;
}

// ---- Queues ---------------------------------------------------------------------------------------------------------

int32_t DS_QueueCreate() {
    // Unlike map creation, no lock is taken.
    const int32_t id = g_DSQueuePool.Allocate();
    g_DSQueuePool.slots[id] = new CDS_Queue();
    return id;
}

void DS_QueueEnqueuePairs(int32_t id, int32_t n, ...) {
    // A negative id returns before QueueOrReport, so it makes no report.
    if (id < 0) return;
    CDS_Queue* queue = QueueOrReport(id);
    if (!queue) return;
    va_list ap;
    va_start(ap, n);
    for (int32_t i = 0; i < n; ++i) {
        const double number = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        RValue v = text ? TextValue(text) : RValue_MakeReal(number);
        queue->Enqueue(v);
        // Each text temporary is enqueued as a copy and then released within the same iteration.
        RValue_Free(&v);
    }
    va_end(ap);
}

void DS_QueueEnqueuePointerPairs(int32_t id, int32_t n, ...) {
    if (id < 0) return;
    CDS_Queue* queue = QueueOrReport(id);
    if (!queue) return;
    va_list ap;
    va_start(ap, n);
    for (int32_t i = 0; i < n; ++i) {
        const double number = va_arg(ap, double);
        void* pointer = va_arg(ap, void*);
        queue->Enqueue(pointer ? RValue_MakePtr(pointer) : RValue_MakeReal(number));
    }
    va_end(ap);
}

void DS_QueueDequeue(int32_t id, RValue* out) {
    if (id < 0 || !out) return;
    // A null out is ignored quietly. Dequeue's result is dropped, so an empty queue leaves *out as
    // it was.
    if (CDS_Queue* queue = QueueOrReport(id)) queue->Dequeue(out);
}

void DS_QueueClear(int32_t id) {
    if (id < 0) return;
    if (CDS_Queue* queue = QueueOrReport(id)) queue->Clear();
}

int32_t DS_QueueSize(int32_t id) {
    if (id < 0) return 0;
    CDS_Queue* queue = QueueOrReport(id);
    return queue ? queue->Size() : 0;
}
