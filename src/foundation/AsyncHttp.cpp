// AsyncHttp.cpp: HTTP request nodes, their worker threads and the per-frame reaper.
#include "foundation/AsyncHttp.h"

#include <atomic>
#include <cstring>
#include <deque>

#include "foundation/Console.h"
#include "foundation/Mutex.h"
#include "foundation/Thread.h"
#include "platform/Http.h"

namespace {

// Runs HTTP requests on up to eight worker threads and feeds their progress into the async request
// list. The LoadSave producers build a node, and Launch appends it, then starts a worker or queues
// it. The worker performs the transfer while its callbacks fill the node's header map, body and
// counters, but it leaves completion to LoadSave_HttpPollThreads, which joins ended workers, sets
// status 7 and starts queued nodes. Status and counters that both sides use during a transfer go
// through HttpMutex, header maps through DsMutex. Http_StopAll must run before nodes with live
// workers are deleted.
constexpr int kMaxThreads = 8;

// The table owns the record, which is deleted after the join. The node belongs to the request list
// and must outlive its worker.
struct ThreadEntry {
    ThreadRecord* record;
    HttpRequestNode* node;
};

// Touched on the main thread only.
ThreadEntry s_threads[kMaxThreads];
int s_threadCount = 0;
std::deque<HttpRequestNode*> s_waiting; // oldest first

std::atomic<bool> s_abort{false};
std::atomic<int64_t> s_maxResponse{PLATFORM_HTTP_DEFAULT_MAX_RESPONSE};
std::atomic<bool> s_logErrors{false};

// A worker's hold on one of the list's locks. While Http_StopAll waits for the workers, the main thread may hold
// the locks itself (a list cleared from inside the async phase): the worker then goes on without them, since
// nothing reads the node until every worker has ended. `held` tells which happened.
class WorkerLock {
public:
    explicit WorkerLock(Mutex* m) : m_(m) {
        // A blocking lock could deadlock here, because the main thread may hold the mutex while it
        // joins this worker. The abort flag is read only after a failed try, so a free mutex is
        // still taken during a stop.
        while (!Mutex_TryLock(m_)) {
            if (s_abort.load()) return;
            Thread_Sleep(1);
        }
        held = true;
    }
    ~WorkerLock() {
        if (held) Mutex_Unlock(m_);
    }
    WorkerLock(const WorkerLock&) = delete;
    WorkerLock& operator=(const WorkerLock&) = delete;
    bool held = false;

private:
    Mutex* m_;
};

// Main-thread writes of a node's status.
void SetStatus(HttpRequestNode* node, int32_t status) {
    MutexLock lock(Async_HttpMutex());
    node->status = status;
}

void WorkerSetStatus(HttpRequestNode* node, int32_t status) {
    WorkerLock lock(Async_HttpMutex());
    node->status = status;
}

// Response headers into the node's map: every CR/LF-separated piece holding ": " adds key -> value.
void ParseHeaders(HttpRequestNode* node, const std::string& raw) {
    WorkerLock lock(Async_DsMutex());
    if (!lock.held) return; // stopping: the map goes with the node
    size_t start = 0;
    while (start < raw.size()) {
        // CR and LF each end a piece, so "A: 1\r\nB: 2" gives "A: 1", an empty piece and "B: 2".
        // The empty one, like a status line without ": ", adds nothing.
        size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string::npos) end = raw.size();
        const std::string piece = raw.substr(start, end - start);
        const size_t sep = piece.find(": ");
        if (sep != std::string::npos && node->headerMap >= 0)
            DS_MapAddString(node->headerMap, piece.substr(0, sep).c_str(), piece.substr(sep + 2).c_str());
        start = end + 1;
    }
}

void OnHeaders(void* user, int status, const std::string& raw, int64_t contentLength) {
    auto* node = static_cast<HttpRequestNode*>(user);
    ParseHeaders(node, raw);
    const int64_t bound = s_maxResponse.load();
    // Reserves ahead only for a stated length above 0 and under the bound, so a huge claim in the
    // headers does not cause a huge allocation.
    if (contentLength > 0 && contentLength < bound) node->data.reserve(static_cast<size_t>(contentLength) + 1);
    // Taken after ParseHeaders has released DsMutex, so the worker does not hold both locks and
    // cannot clash with the order the walk uses.
    WorkerLock lock(Async_HttpMutex());
    node->httpStatus = status;
    node->contentLength = contentLength;
    node->status = 3;
}

bool OnBody(void* user, const uint8_t* bytes, size_t count) {
    auto* node = static_cast<HttpRequestNode*>(user);
    node->data.insert(node->data.end(), bytes, bytes + count);
    WorkerLock lock(Async_HttpMutex());
    node->received = static_cast<int64_t>(node->data.size());
    return true;
}

bool ShouldAbort(void*) { return s_abort.load(); }

uint64_t Worker(ThreadRecord* record) {
    auto* node = static_cast<HttpRequestNode*>(record->argument);
    PlatformHttpRequest request;
    request.url = node->url ? node->url : "";
    request.method = node->method;
    request.headers = node->requestHeaders;
    if (node->hasBody) {
        request.body = node->body.data();
        request.bodyLength = node->body.size();
    }
    request.maxResponseBytes = s_maxResponse.load();
    // GET and POST report "sending" as 5; a general request 5 for "GET", 6 for "POST", and keeps 1 otherwise.
    if (node->waitStatus != 10 || node->method == "GET")
        WorkerSetStatus(node, 5);
    else if (node->method == "POST")
        WorkerSetStatus(node, 6);
    PlatformHttpSink sink;
    sink.user = node;
    sink.onHeaders = OnHeaders;
    sink.onBody = OnBody;
    sink.shouldAbort = ShouldAbort;
    const PlatformHttpResult result = PlatformHttp_Perform(request, sink);
    // Status is not set to 7 here. The reaper does that after the join, so the walk does not
    // deliver a node whose worker is still writing to it.
    WorkerLock lock(Async_HttpMutex());
    node->httpStatus = result.httpStatus;
    node->received = static_cast<int64_t>(node->data.size());
    if (!result.ok) {
        node->failed = true;
        node->errorText = result.error;
    }
    return result.ok ? 0 : static_cast<uint64_t>(-1);
}

// Completes a request without a transfer (refused before sending, or no thread could be made).
void CompleteFailed(HttpRequestNode* node, const std::string& why) {
    MutexLock lock(Async_HttpMutex());
    node->failed = true;
    node->errorText = why;
    node->httpStatus = 0;
    node->status = 7;
}

// Starts the node's worker; false when all threads are busy.
bool StartThread(HttpRequestNode* node) {
    // False leaves the node untouched for the caller to queue. A thread that cannot be created
    // returns true instead, because the node is then already complete as a failure.
    if (s_threadCount >= kMaxThreads) return false;
    auto* record = new ThreadRecord();
    if (!Thread_Create(record, Worker, node, "Http", 1)) {
        DebugConsole->Output("%s: %s\n", "Create Http Thread", std::strerror(record->lastError));
        delete record;
        // Delivered as a failure rather than dropped: the script still hears of its request.
        CompleteFailed(node, "Create Http Thread: the worker could not start");
        return true;
    }
    s_threads[s_threadCount++] = {record, node};
    return true;
}

HttpRequestNode* NewNode(const char* url, HttpProcessCallback process, HttpCleanupCallback cleanUp, void* userData) {
    auto* node = new HttpRequestNode();
    if (url) {
        const size_t n = std::strlen(url);
        // Allocated with malloc because the base destructor releases url with free. The extra byte
        // holds the terminator.
        node->url = static_cast<char*>(std::malloc(n + 1));
        std::memcpy(node->url, url, n + 1);
    }
    node->process = process;
    node->cleanUp = cleanUp;
    node->userData = userData;
    {
        MutexLock http(Async_HttpMutex());
        MutexLock ds(Async_DsMutex());
        node->headerMap = DS_MapCreate();
    }
    return node;
}

bool Launch(HttpRequestNode* node) {
    // Appended before the worker starts, so the node has its id and its place in the list by the
    // time a transfer writes to it.
    Async_AppendNode(node);
    if (node->status == 7) return true;
    if (StartThread(node)) return true;
    // With eight workers busy, a ninth request made by GET gets status 9 here and the call returns
    // false. The reaper sets it back to 1 when a thread is free.
    SetStatus(node, node->waitStatus);
    s_waiting.push_back(node);
    return false;
}

// "Name: value\r\n" lines into pairs; false for a line that is not of that form.
bool SplitHeaderText(const char* text, std::vector<std::pair<std::string, std::string>>& out) {
    if (!text) return true;
    std::string all(text);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        std::string name = line.substr(0, colon), value = line.substr(v);
        // One bad line rejects the whole text. Pairs added before it stay in out, but the caller
        // then completes the node as failed, so they are not sent.
        if (!PlatformHttp_IsSafeHeader(name, value)) return false;
        out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

} // namespace

HttpRequestNode::~HttpRequestNode() {
    if (headerMap >= 0 && DS_MapExists(headerMap)) DS_MapDestroy(headerMap);
}

bool LoadSave_HttpGet(const char* url, int, HttpProcessCallback process, HttpCleanupCallback cleanUp, void* userData) {
    HttpRequestNode* node = NewNode(url, process, cleanUp, userData);
    node->waitStatus = 9;
    node->method = "GET";
    return Launch(node);
}

bool LoadSave_HttpPostString(const char* url, const char* body, HttpProcessCallback process,
                             HttpCleanupCallback cleanUp, void* userData) {
    HttpRequestNode* node = NewNode(url, process, cleanUp, userData);
    node->waitStatus = 8;
    node->method = "POST";
    node->requestHeaders.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (body) node->body.assign(body, body + std::strlen(body));
    node->hasBody = true;
    return Launch(node);
}

bool LoadSave_HttpRequest(const char* url, const char* method, const char* headerText, const uint8_t* body,
                          HttpProcessCallback process, HttpCleanupCallback cleanUp, void* userData, int32_t bodyLength,
                          const char* refusal) {
    HttpRequestNode* node = NewNode(url, process, cleanUp, userData);
    node->waitStatus = 10;
    node->method = method ? method : "";
    if (body) {
        const size_t n = bodyLength < 0 ? std::strlen(reinterpret_cast<const char*>(body)) : size_t(bodyLength);
        node->body.assign(body, body + n);
        node->hasBody = true;
    }
    // Marked as failed before Launch, so the node joins the list with status 7 and gets no thread.
    // A refusal also leaves the header text unparsed.
    if (refusal)
        CompleteFailed(node, refusal);
    else if (!SplitHeaderText(headerText, node->requestHeaders))
        CompleteFailed(node, "HttpSendRequest: a request header holds a line break or a bad name");
    return Launch(node);
}

void LoadSave_HttpPollThreads() {
    int i = 0;
    while (i < s_threadCount) {
        ThreadEntry& entry = s_threads[i];
        if (entry.record->running.load()) {
            ++i;
            continue;
        }
        Thread_Join(entry.record);
        delete entry.record;
        HttpRequestNode* node = entry.node;
        if (s_logErrors.load() && !node->errorText.empty())
            DebugConsole->Output("HttpError:%s\n", node->errorText.c_str());
        SetStatus(node, 7);
        // The last entry fills the gap and i stays put so that it is checked too: with three
        // workers and entry 0 ended, entry 2 moves to 0 and the count drops to 2.
        s_threads[i] = s_threads[--s_threadCount];
    }
    while (s_threadCount < kMaxThreads && !s_waiting.empty()) {
        HttpRequestNode* node = s_waiting.front();
        s_waiting.pop_front();
        SetStatus(node, 1);
        // The result can be ignored: the loop has checked for room, so either the worker starts or
        // the node completes as failed and the slot goes to the next one.
        StartThread(node);
    }
}

void Http_StopAll() {
    s_abort = true;
    for (int i = 0; i < s_threadCount; ++i) {
        Thread_Join(s_threads[i].record);
        delete s_threads[i].record;
        SetStatus(s_threads[i].node, 7);
    }
    s_threadCount = 0;
    // These nodes stay on the request list with their waiting status. Async_Clear, which calls
    // this function first, deletes them.
    s_waiting.clear();
    // Lowered only after the joins. Left set, it would tell the workers of later requests to
    // abort.
    s_abort = false;
}

int Http_RunningThreads() { return s_threadCount; }

void Http_SetMaxResponseBytes(int64_t bytes) { s_maxResponse = bytes > 0 ? bytes : PLATFORM_HTTP_DEFAULT_MAX_RESPONSE; }
int64_t Http_GetMaxResponseBytes() { return s_maxResponse.load(); }
void Http_EnableErrorLogging() { s_logErrors = true; }
