// Async.h: the async request list and its walk in the frame's async phase, which hands each completed request's
// event (other-event subtypes 60 to 75) to the runner's delivery (runner/AsyncEvents.h), with async_load naming the
// map each event carries.
//
// STAND-INS until their subsystem exists: the data-structure maps (DS_Map* below: a minimal id -> {key, value} store
// behind the names the async producers call; the data-structure subsystem replaces them through g_AsyncMapServices).
#pragma once

#include <cstdint>

// A node of the async request list.
struct HTTP_REQ_CONTEXT {
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT* next = nullptr;
    uint8_t active = 1;
    int32_t status = 1; // 1 pending or running, 3 downloading, 7 complete, 8 to 10 waiting for a thread
    int32_t id = 0;     // from a global counter
    char* url = nullptr;
    int64_t received = 0;
    int64_t contentLength = -1;
    void* userData = nullptr;
    // Fills *mapId and returns the event subtype.
    int (*process)(HTTP_REQ_CONTEXT* node, void* userData, int32_t* mapId) = nullptr;
    void (*cleanUp)(HTTP_REQ_CONTEXT* node) = nullptr;
    void (*poll)(HTTP_REQ_CONTEXT* node) = nullptr;
};

extern int32_t async_load;

// Appends a completed node carrying the map (and a buffer to delete afterwards when bufferId >= 0).
void Async_PostEvent(int mapId, int subtype);
void Async_PostEventWithBuffer(int mapId, int subtype, int bufferId);
// Appends a node made by a producer (it takes "HttpMutex" itself).
void Async_AppendNode(HTTP_REQ_CONTEXT* node);
// Links a node made by a producer at the head of the list, with the next id (it takes "HttpMutex" itself).
void Async_PushNode(HTTP_REQ_CONTEXT* node);
// The node with that id still on the list, or null. Under "HttpMutex"; the caller holds it while it uses the node.
HTTP_REQ_CONTEXT* Async_FindNode(int32_t id);
// Deletes every node (game end, shutdown, tests).
void Async_Clear();
int Async_PendingCount();

// The async phase's walk: the HTTP reaper, g_AsyncPhaseBegin, then every node in order (progress events of nodes
// receiving, the completed ones delivered and freed), each event handed to handleEvent with async_load set.
void Async_ProcessRequests(void (*handleEvent)(int subtype));
// The id the next appended node will get (read, not advanced).
int32_t Async_CurrentRequestId();
// Takes the next id for a request whose event comes later (advancing the counter by one).
int32_t Async_TakeRequestId();
// Run first in every async phase, before the request list is walked (the push events and queued script calls of
// the service family install it); null: nothing.
extern void (*g_AsyncPhaseBegin)();

// The locks producers take, in this order.
struct Mutex;
Mutex* Async_HttpMutex();
Mutex* Async_DsMutex();

// ---- maps (stand-in) ----
struct DSMapPair {
    const char* key;
    double number;
    const char* text; // non-null: the value is this text
};
struct AsyncMapServices {
    int (*create)() = nullptr;
    void (*addReal)(int id, const char* key, double value) = nullptr;
    void (*addString)(int id, const char* key, const char* value) = nullptr;
    bool (*exists)(int id) = nullptr;
    void (*destroy)(int id) = nullptr;
};
extern AsyncMapServices g_AsyncMapServices; // null entries use the stand-in store

int DS_MapCreate();
int DS_MapCreateFromPairs(const DSMapPair* pairs, int count);
void DS_MapAddReal(int id, const char* key, double value);
void DS_MapAddString(int id, const char* key, const char* value);
bool DS_MapExists(int id);
void DS_MapDestroy(int id);
// Reads of the stand-in store (tests, and the stand-in map reads).
bool DS_MapFindReal(int id, const char* key, double* out);
const char* DS_MapFindString(int id, const char* key);
// Buffers named by posted events are deleted (Buffer_Destroy) with the event.
