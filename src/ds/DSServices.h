// DSServices.h: maps, lists and queues for code outside the script VM: async-event maps built by producers on any
// thread, lists that other built-in families fill, and the queues of queued script callbacks.
//
// The functions take C texts, doubles and integer ids instead of script argument arrays. Every map function that
// takes an id holds "DsMutex" for its whole work (except DS_MapTryAdd*, which holds it only while reading the pool
// slot); list and queue functions take no lock and run on the main thread.
//
// A missing structure is reported as "Data structure with index does not exist." through Runtime_Error (which may
// return; the function then does nothing), unless the function's comment says it stays quiet.
//
// The async request list names a few of these (DS_MapCreate, DS_MapAddReal, DS_MapAddString, DS_MapExists,
// DS_MapDestroy, DS_MapCreateFromPairs over a pair array: foundation/Async.h); DS_InstallServices points them at the
// real map pool.
#pragma once

#include <cstdint>

#include "foundation/Async.h"
#include "value/RValue.h"

class CDS_Map;

// Routes the async layer's map functions to the map pool. Idempotent.
void DS_InstallServices();

// ---- Maps -----------------------------------------------------------------------------------------------------------

// Builds a default map from n triples (const char* key, double number, const char* text or null) given as variable
// arguments (the value is the text when non-null, else the real; a repeated key keeps its first value), then takes
// a map slot for it under "DsMutex". The map is complete before any other thread can reach it. Returns the id.
int32_t DS_MapCreateFromPairs(int32_t n, ...);
// Adds key -> (text if given, else the real) unless the key exists (false, nothing changed). No lock: callers that
// share the map hold "DsMutex".
bool CDS_Map_AddKeyValue(CDS_Map* map, const char* key, double number, const char* text);

// Under "DsMutex", on a live map (else the missing-structure report): add key -> value unless the key exists.
void DS_MapAddInt(int32_t id, const char* key, int32_t value);         // stored as a real
void DS_MapAddInt64(int32_t id, const char* key, int64_t value);       // kind int64
void DS_MapAddPointer(int32_t id, const char* key, void* value);       // kind ptr
void DS_MapAddValue(int32_t id, const char* key, const RValue* value); // a counted copy
// key -> the list id with the nested-list mark; the map and the list must both be live.
void DS_MapAddList(int32_t id, const char* key, int32_t listId);
// Clears a live map (nested structures destroyed).
void DS_MapClear(int32_t id);

// Under "DsMutex", without checking the id beyond the pool's bounds (an id that names no map does nothing and gives
// false): add; true when the key was new. Handed to extension libraries.
bool DS_ExtMapAddString(int32_t id, const char* key, const char* value);
bool DS_ExtMapAddReal(int32_t id, const char* key, double value);

// Quiet: false when the key is null or the id names no map; else adds (when the key is new) and gives true.
bool DS_MapTryAddReal(int32_t id, const char* key, double value);
bool DS_MapTryAddString(int32_t id, const char* key, const char* value);

// ---- Lists ----------------------------------------------------------------------------------------------------------

int32_t DS_ListCreate();
// Whether an id names a live list (quiet).
bool DS_ListExists(int32_t id);
void DS_ListAddInt64(int32_t id, int64_t value);
// Appends the map id as a real marked as a nested map.
void DS_ListAddMap(int32_t id, int32_t mapId);
void DS_ListClear(int32_t id);
// Destroys a list as ds_list_destroy does (an id outside the pool is reported; an empty slot is ignored).
void DS_ListDestroy(int32_t id);
void DS_ListAddReal(int32_t id, double value);
void DS_ListAddInt(int32_t id, int32_t value); // appended as a real
void DS_ListAddString(int32_t id, const char* value);
int32_t DS_ListSize(int32_t id); // 0 after a report
// The item's payload read as a double (meaningful for reals); 0 outside the list.
double DS_ListFindReal(int32_t id, int32_t pos);
// The item's text when it is a string, else null (valid while the item is unchanged).
const char* DS_ListFindString(int32_t id, int32_t pos);

// ---- Queues ---------------------------------------------------------------------------------------------------------

int32_t DS_QueueCreate();
// n pairs (double number, const char* text or null): each enqueued as the text when given, else the real. Nothing
// for a negative id.
void DS_QueueEnqueuePairs(int32_t id, int32_t n, ...);
// n pairs (double number, void* pointer or null): a ptr value when the pointer is non-null, else the real.
void DS_QueueEnqueuePointerPairs(int32_t id, int32_t n, ...);
// The head into *out (its old content released); nothing for a negative id or an empty queue.
void DS_QueueDequeue(int32_t id, RValue* out);
void DS_QueueClear(int32_t id);
int32_t DS_QueueSize(int32_t id); // 0 for a negative id
