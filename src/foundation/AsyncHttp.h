// AsyncHttp.h: HTTP requests as nodes of the async request list, each run on a worker thread of its own (at most
// eight at once; later requests wait in the list, oldest first, until a thread is free).
//
// A request node runs: 1 started -> 5 or 6 sending -> 3 receiving (a progress event every frame) -> 7 complete
// (set by the reaper once the worker has ended) -> delivered through its process callback in the async phase. A
// request that waits for a thread holds 8 (POST), 9 (GET) or 10 (general request) meanwhile.
//
// Failures (a refused connection, a malformed address, a body past the bound, an answer cut short, a header that
// would split into two lines) still complete the node: `failed` is set, `errorText` says why, and `httpStatus` is
// 0 unless a status line arrived. The producers' callbacks turn that into the event's failure status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Async.h"

struct HttpRequestNode : HTTP_REQ_CONTEXT {
    ~HttpRequestNode() override; // destroys the response-header map
    int32_t waitStatus = 9;      // 8 POST, 9 GET, 10 general request: the status it holds while waiting
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    std::vector<uint8_t> body; // request body
    bool hasBody = false;
    std::vector<uint8_t> data; // response body (read by the main thread only once the status is 7)
    int32_t httpStatus = 200;  // the server's status once known; 0 when no answer came
    int32_t headerMap = -1;    // the map of response headers (key and value strings as sent)
    bool failed = false;
    std::string errorText;
};

using HttpProcessCallback = int (*)(HTTP_REQ_CONTEXT* node, void* userData, int32_t* mapId);
using HttpCleanupCallback = void (*)(HTTP_REQ_CONTEXT* node);

// GET. The ignored integer is kept for the callers' sake.
bool LoadSave_HttpGet(const char* url, int ignored, HttpProcessCallback process, HttpCleanupCallback cleanUp,
                      void* userData);
// POST of a form text with "Content-Type: application/x-www-form-urlencoded".
bool LoadSave_HttpPostString(const char* url, const char* body, HttpProcessCallback process,
                             HttpCleanupCallback cleanUp, void* userData);
// Any method with header text (lines "Name: value\r\n") and a body (bodyLength < 0: a zero-ended text). A
// non-null `refusal` completes the request at once as failed with that text, without sending anything.
bool LoadSave_HttpRequest(const char* url, const char* method, const char* headerText, const uint8_t* body,
                          HttpProcessCallback process, HttpCleanupCallback cleanUp, void* userData, int32_t bodyLength,
                          const char* refusal = nullptr);
// Each returns true when the request's thread started (or the request completed at once) and false when it waits.

// The frame loop's reaper: marks the requests of ended workers complete and starts waiting requests.
void LoadSave_HttpPollThreads();
// Stops every running transfer, waits for the workers and forgets the waiting list (before the list is cleared).
void Http_StopAll();
int Http_RunningThreads();

// The bound on a response body in bytes (default 64 MiB; values below 1 restore the default).
void Http_SetMaxResponseBytes(int64_t bytes);
int64_t Http_GetMaxResponseBytes();
// Once a script has made a request, finished requests with an error text log "HttpError:%s\n" (debug console).
void Http_EnableErrorLogging();
