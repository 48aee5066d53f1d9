// Async.cpp: the async request list, posting completed events, the walk of the list in the frame's async phase and
// the stand-in maps.
#include "foundation/Async.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/AsyncHttp.h"
#include "foundation/Buffer.h"
#include "foundation/Hooks.h"
#include "foundation/Mutex.h"

// Keeps a linked list of asynchronous requests and, in each async phase, turns their state into
// events for the script side. Producers link nodes under HttpMutex and give them ids from one
// shared counter. Async_ProcessRequests then walks the list, lets active nodes poll, and delivers
// progress or completion with async_load naming the event's map, -1 meaning none. Deliver destroys
// that map once the handler returns, and a completed node is unlinked, cleaned up and deleted. The
// map functions forward to installed services or else use a local store under DsMutex. HttpMutex
// must be taken before DsMutex when both are needed.
int32_t async_load = -1;
// The entries are tested one by one, so create, the two adds, exists and destroy need installing
// together: an id from one store means nothing to the other.
AsyncMapServices g_AsyncMapServices;
QV_HOOKS(QV_HOOK(g_AsyncMapServices));
void (*g_AsyncPhaseBegin)() = nullptr;
QV_HOOKS(QV_HOOK(g_AsyncPhaseBegin));

namespace {

std::atomic<Mutex*> s_httpMutex{nullptr};
std::atomic<Mutex*> s_dsMutex{nullptr};
HTTP_REQ_CONTEXT* s_head = nullptr;
int32_t s_requestCounter = 0;

// ---- the stand-in map store -------------------------------------------------------------------------------------

struct StandInValue {
    bool isText = false;
    double number = 0;
    std::string text;
};
std::map<int, std::map<std::string, StandInValue>> s_maps;
// Counts up without reusing destroyed ids, so a stale id finds no map instead of someone else's.
int s_nextMap = 0;

// A posted event: its map and buffer.
struct PostedEvent {
    int mapId;
    int subtype;
    int bufferId;
};

int PostedProcess(HTTP_REQ_CONTEXT*, void* user, int32_t* mapId) {
    auto* e = static_cast<PostedEvent*>(user);
    *mapId = e->mapId;
    return e->subtype;
}

// Runs after delivery, when Deliver has normally destroyed the map already, and also from
// Async_Clear for events that were never delivered, when the map still exists. The existence test
// covers both.
void PostedCleanUp(HTTP_REQ_CONTEXT* node) {
    auto* e = static_cast<PostedEvent*>(node->userData);
    if (!e) return;
    if (DS_MapExists(e->mapId)) DS_MapDestroy(e->mapId);
    if (e->bufferId >= 0) Buffer_Destroy(e->bufferId);
    delete e;
    node->userData = nullptr;
}

void Deliver(void (*handleEvent)(int subtype), int subtype) {
    // A subtype of 59 or less means no event: a process callback that returns 0 skips the handler,
    // yet its map is still destroyed below.
    if (subtype > 59) handleEvent(subtype);
    // The map goes whether or not anything had the event.
    if (async_load >= 0 && DS_MapExists(async_load)) DS_MapDestroy(async_load);
}

} // namespace

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() { std::free(url); }

Mutex* Async_HttpMutex() { return Mutex_GetNamed(s_httpMutex, "HttpMutex"); }
Mutex* Async_DsMutex() { return Mutex_GetNamed(s_dsMutex, "DsMutex"); }

void Async_AppendNode(HTTP_REQ_CONTEXT* node) {
    MutexLock lock(Async_HttpMutex());
    node->next = nullptr;
    node->id = s_requestCounter++;
    HTTP_REQ_CONTEXT** at = &s_head;
    while (*at) at = &(*at)->next;
    *at = node;
}

void Async_PushNode(HTTP_REQ_CONTEXT* node) {
    MutexLock lock(Async_HttpMutex());
    node->id = s_requestCounter++;
    node->next = s_head;
    s_head = node;
}

HTTP_REQ_CONTEXT* Async_FindNode(int32_t id) {
    MutexLock lock(Async_HttpMutex());
    for (HTTP_REQ_CONTEXT* n = s_head; n; n = n->next)
        if (n->id == id) return n;
    return nullptr;
}

// Status 7 makes the node complete from the start, so the next walk delivers it. Posted from
// inside a handler, it is reached by the walk already running.
void Async_PostEventWithBuffer(int mapId, int subtype, int bufferId) {
    auto* node = new HTTP_REQ_CONTEXT();
    node->status = 7;
    node->userData = new PostedEvent{mapId, subtype, bufferId};
    node->process = PostedProcess;
    node->cleanUp = PostedCleanUp;
    Async_AppendNode(node);
}

void Async_PostEvent(int mapId, int subtype) { Async_PostEventWithBuffer(mapId, subtype, -1); }

void Async_Clear() {
    Http_StopAll(); // no worker may still write into a node deleted here
    MutexLock lock(Async_HttpMutex());
    while (HTTP_REQ_CONTEXT* n = s_head) {
        s_head = n->next;
        if (n->cleanUp) n->cleanUp(n);
        delete n;
    }
}

int Async_PendingCount() {
    MutexLock lock(Async_HttpMutex());
    int n = 0;
    for (HTTP_REQ_CONTEXT* p = s_head; p; p = p->next) n++;
    return n;
}

int32_t Async_CurrentRequestId() {
    MutexLock lock(Async_HttpMutex());
    return s_requestCounter;
}

int32_t Async_TakeRequestId() {
    MutexLock lock(Async_HttpMutex());
    return s_requestCounter++;
}

void Async_ProcessRequests(void (*handleEvent)(int subtype)) {
    // Reaping first lets a worker that ended since the last frame have its completion delivered in
    // this same walk.
    LoadSave_HttpPollThreads();
    if (QV_HOOK_READY(g_AsyncPhaseBegin)) g_AsyncPhaseBegin();
    // Both locks are held for the whole walk, script events included; producers take them in the same order.
    MutexLock http(Async_HttpMutex());
    // Handlers called below may post nodes or touch maps, which locks these mutexes again on the
    // same thread, so both must be re-entrant.
    MutexLock ds(Async_DsMutex());
    HTTP_REQ_CONTEXT* prev = nullptr;
    HTTP_REQ_CONTEXT* node = s_head;
    while (node) {
        if (!node->active) {
            prev = node;
            node = node->next;
            continue;
        }
        // Polled before the status tests, so a node completed by its own poll is delivered in this
        // pass.
        if (node->poll) node->poll(node);
        if (node->status == 3) {
            async_load = -1;
            if (node->process) {
                // A null text would select the number, so a missing url is passed as an empty text
                // to keep that value a string.
                const DSMapPair pairs[] = {{"id", double(node->id), nullptr},
                                           {"status", 1, nullptr},
                                           {"url", 0, node->url ? node->url : ""},
                                           {"contentLength", double(node->contentLength), nullptr},
                                           {"sizeDownloaded", double(node->received), nullptr}};
                async_load = DS_MapCreateFromPairs(pairs, 5);
                Deliver(handleEvent, 62);
                async_load = -1;
            }
            prev = node;
            node = node->next;
            continue;
        }
        if (node->status == 7) {
            if (prev)
                prev->next = node->next;
            else
                s_head = node->next;
            async_load = -1;
            // The node is off the list: it is cleaned up and freed however its event ends (a script exception
            // leaves the phase through the locks' guards and reaches the main tick).
            struct Finish {
                HTTP_REQ_CONTEXT* node;
                ~Finish() {
                    // On a normal return Deliver has already destroyed this map while async_load
                    // still holds its id, hence the existence test. After an exception from the
                    // handler the map is still there.
                    if (async_load >= 0 && DS_MapExists(async_load)) DS_MapDestroy(async_load);
                    async_load = -1;
                    if (node->cleanUp) node->cleanUp(node);
                    delete node;
                }
            } finish{node};
            if (node->process) {
                int32_t map = -1;
                const int subtype = node->process(node, node->userData, &map);
                async_load = map;
                Deliver(handleEvent, subtype);
            }
            // Events may have posted more: start again from the head.
            prev = nullptr;
            node = s_head;
            continue;
        }
        prev = node;
        node = node->next;
    }
}

// ---- maps ----------------------------------------------------------------------------------------------------------

int DS_MapCreate() {
    if (QV_HOOK_READY(g_AsyncMapServices.create)) return g_AsyncMapServices.create();
    MutexLock lock(Async_DsMutex());
    const int id = s_nextMap++;
    s_maps[id];
    return id;
}

void DS_MapAddReal(int id, const char* key, double value) {
    if (QV_HOOK_READY(g_AsyncMapServices.addReal)) return g_AsyncMapServices.addReal(id, key, value);
    MutexLock lock(Async_DsMutex());
    auto it = s_maps.find(id);
    if (it == s_maps.end() || !key) return;
    StandInValue v;
    v.number = value;
    it->second[key] = v;
}

void DS_MapAddString(int id, const char* key, const char* value) {
    if (QV_HOOK_READY(g_AsyncMapServices.addString)) return g_AsyncMapServices.addString(id, key, value);
    MutexLock lock(Async_DsMutex());
    auto it = s_maps.find(id);
    if (it == s_maps.end() || !key) return;
    StandInValue v;
    v.isText = true;
    v.text = value ? value : "";
    it->second[key] = v;
}

int DS_MapCreateFromPairs(const DSMapPair* pairs, int count) {
    MutexLock lock(Async_DsMutex());
    const int id = DS_MapCreate();
    for (int i = 0; i < count; i++) {
        if (pairs[i].text)
            DS_MapAddString(id, pairs[i].key, pairs[i].text);
        else
            DS_MapAddReal(id, pairs[i].key, pairs[i].number);
    }
    return id;
}

bool DS_MapExists(int id) {
    if (QV_HOOK_READY(g_AsyncMapServices.exists)) return g_AsyncMapServices.exists(id);
    MutexLock lock(Async_DsMutex());
    return s_maps.count(id) != 0;
}

void DS_MapDestroy(int id) {
    if (QV_HOOK_READY(g_AsyncMapServices.destroy)) return g_AsyncMapServices.destroy(id);
    MutexLock lock(Async_DsMutex());
    s_maps.erase(id);
}

// Looks in the local store only, even when services are installed. A text under the key counts as
// not found, and *out is left untouched on false.
bool DS_MapFindReal(int id, const char* key, double* out) {
    MutexLock lock(Async_DsMutex());
    auto it = s_maps.find(id);
    if (it == s_maps.end() || !key) return false;
    auto v = it->second.find(key);
    if (v == it->second.end() || v->second.isText) return false;
    *out = v->second.number;
    return true;
}

// The pointer refers to the stored text itself, so it lasts only until the key is overwritten or
// the map destroyed. Copy it if it must live longer.
const char* DS_MapFindString(int id, const char* key) {
    MutexLock lock(Async_DsMutex());
    auto it = s_maps.find(id);
    if (it == s_maps.end() || !key) return nullptr;
    auto v = it->second.find(key);
    return v == it->second.end() || !v->second.isText ? nullptr : v->second.text.c_str();
}
