// Function_Http.cpp: the HTTP built-ins and the completion callbacks that turn a finished request into the map of
// its async event.
#include "builtins/HttpFamily.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/BuiltinSupport.h"
#include "ds/DSMap.h"
#include "ds/DSServices.h"
#include "foundation/AsyncHttp.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Mutex.h"
#include "platform/Http.h"

namespace {

// All three completion callbacks return this value and hand their map back through mapId. A
// request built-in picks TextResult, FileResult or BufferResult when it starts the request and
// passes FreeUserData along for the cleanup.
constexpr int kHttpEvent = 62;

// What a request carries to its completion.
struct HttpUserData {
    std::string path;    // http_get_file: the resolved file in the save area
    // -1 means no buffer is held, and ReleaseBuffer then does nothing.
    int32_t buffer = -1; // http_request into a buffer
    // Set once the buffer's use has been given back, so that BufferResult followed by FreeUserData
    // lowers the count only once.
    bool released = false;
};

// The text ends at the first zero byte or at the end of the data, whichever comes first: the five
// bytes "ab\0cd" give "ab". The data need not be zero-terminated, hence strnlen with the size as
// its bound.
std::string ReceivedText(const HttpRequestNode* node) {
    if (node->data.empty()) return std::string();
    const char* bytes = reinterpret_cast<const char*>(node->data.data());
    return std::string(bytes, strnlen(bytes, node->data.size()));
}

// Undoes the m_users++ of F_HttpRequest. The buffer is looked up again by id, and the flag is set
// before the lookup, so a buffer that is gone also counts as released.
void ReleaseBuffer(HttpUserData* user) {
    if (user->released || user->buffer < 0) return;
    user->released = true;
    if (IBuffer* b = Buffer_Get(user->buffer)) {
        b->m_users--;
        if (b->m_users < 0) {
            DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
            b->m_users = 0;
        }
    }
}

// Text requests carry no user data and leave at once. The release here covers a request that ends
// without BufferResult having run, and clearing the pointer keeps a second call from deleting
// twice.
void FreeUserData(HTTP_REQ_CONTEXT* node) {
    auto* user = static_cast<HttpUserData*>(node->userData);
    if (!user) return;
    ReleaseBuffer(user);
    delete user;
    node->userData = nullptr;
}

int TextResult(HTTP_REQ_CONTEXT* base, void*, int32_t* mapId) {
    auto* node = static_cast<HttpRequestNode*>(base);
    const std::string text = ReceivedText(node);
    // An empty answer counts as a failure here: status is -1 even when http_status reports
    // success.
    const bool ok = !node->failed && !node->data.empty();
    *mapId =
        DS_MapCreateFromPairs(6, "id", double(node->id), nullptr, "url", 0.0, node->url ? node->url : "", "result", 0.0,
                              text.c_str(), "http_status", double(node->httpStatus), nullptr, "response_headers",
                              double(node->headerMap), nullptr, "status", ok ? 0.0 : -1.0, nullptr);
    return kHttpEvent;
}

// Status follows the write, not the size of the answer. The result entry holds the path even when
// nothing was written, so a script has to check status first.
int FileResult(HTTP_REQ_CONTEXT* base, void* userData, int32_t* mapId) {
    auto* node = static_cast<HttpRequestNode*>(base);
    auto* user = static_cast<HttpUserData*>(userData);
    // A failed transfer leaves any earlier file as it was: a half answer never replaces it.
    const bool written =
        !node->failed && user && LoadSave_WriteSaveFile(user->path.c_str(), node->data.data(), node->data.size());
    *mapId = DS_MapCreateFromPairs(6, "id", double(node->id), nullptr, "url", 0.0, node->url ? node->url : "", "result",
                                   0.0, user ? user->path.c_str() : "", "http_status", double(node->httpStatus),
                                   nullptr, "response_headers", double(node->headerMap), nullptr, "status",
                                   written ? 0.0 : -1.0, nullptr);
    return kHttpEvent;
}

int BufferResult(HTTP_REQ_CONTEXT* base, void* userData, int32_t* mapId) {
    auto* node = static_cast<HttpRequestNode*>(base);
    auto* user = static_cast<HttpUserData*>(userData);
    const int32_t received = static_cast<int32_t>(node->data.size());
    // Stays -1 as the map's result when the buffer no longer exists.
    double position = -1;
    if (IBuffer* b = user ? Buffer_Get(user->buffer) : nullptr) {
        int32_t end = -1;
        if (received > 0) {
            // A buffer of size 0 may grow whatever its type, since it has no room for any answer.
            const bool grow = b->Type() == buffer_grow || b->Size() == 0;
            end = Buffer_CopyMemoryToBuffer(b, node->data.data(), received, 0, received, b->Tell(), grow,
                                            b->Type() == buffer_wrap, false);
        }
        // Only a copy that reports an end position moves the buffer. With nothing received, the
        // result is simply the position the buffer already had.
        if (end >= 0) b->Seek(0, end);
        position = b->Tell();
    }
    // Comes after the last use of the buffer, because the count taken in F_HttpRequest is what
    // protects it until then.
    if (user) ReleaseBuffer(user);
    const bool ok = !node->failed && received > 0;
    *mapId =
        DS_MapCreateFromPairs(8, "id", double(node->id), nullptr, "url", 0.0, node->url ? node->url : "", "result",
                              position, nullptr, "http_status", double(node->httpStatus), nullptr, "response_headers",
                              double(node->headerMap), nullptr, "status", ok ? 0.0 : -1.0, nullptr, "contentLength",
                              double(received), nullptr, "sizeDownloaded", double(received), nullptr);
    return kHttpEvent;
}

// The common start of the request built-ins: logging on, result -1.
void Begin(RValue& result) {
    Http_EnableErrorLogging();
    RValue_SetReal(&result, -1);
}

void F_HttpGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Begin(result);
    const std::string url = Arg_GetString(args, argc, 0);
    // Leaving here keeps the -1 from Begin, and no request is started.
    if (!PlatformHttp_IsHttpUrl(url.c_str())) return;
    // Read before the request is started, an order all four request built-ins keep.
    const int32_t id = Async_CurrentRequestId();
    LoadSave_HttpGet(url.c_str(), 0, TextResult, FreeUserData, nullptr);
    RValue_SetReal(&result, id);
}

void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Begin(result);
    const std::string url = Arg_GetString(args, argc, 0);
    const std::string name = Arg_GetString(args, argc, 1);
    if (!PlatformHttp_IsHttpUrl(url.c_str())) return;
    std::string path;
    LoadSave_GetSaveFileName(path, name.c_str());
    // An empty path means the resolver gave no place in the save area. A path of 1024 bytes still
    // passes, one of 1025 is refused.
    if (path.empty() || path.size() > 1024) {
        DebugConsole->Output("http_get_file: \"%s\" is not a file of the save area\n", name.c_str());
        return;
    }
    // Done before the request starts, so the folder is there when FileResult writes the answer.
    IO_CreateParentDirs(path);
    // Goes along with the request and is deleted by FreeUserData.
    auto* user = new HttpUserData();
    user->path = path;
    const int32_t id = Async_CurrentRequestId();
    LoadSave_HttpGet(url.c_str(), 0, FileResult, FreeUserData, user);
    RValue_SetReal(&result, id);
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Begin(result);
    const std::string url = Arg_GetString(args, argc, 0);
    const std::string body = Arg_GetString(args, argc, 1);
    if (!PlatformHttp_IsHttpUrl(url.c_str())) return;
    const int32_t id = Async_CurrentRequestId();
    LoadSave_HttpPostString(url.c_str(), body.c_str(), TextResult, FreeUserData, nullptr);
    RValue_SetReal(&result, id);
}

// The last argument decides both the body and where the answer goes. A text or a filled buffer is
// sent and answered through TextResult; an empty buffer sends nothing and receives the answer
// through BufferResult.
void F_HttpRequest(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Begin(result);
    const std::string url = Arg_GetString(args, argc, 0);
    const std::string method = Arg_GetString(args, argc, 1);
    const int32_t headerMap = Arg_GetInt32(args, argc, 2);
    // The body: a text, or a buffer id.
    bool textBody = false;
    std::string text;
    int32_t bufferId = -1;
    if (argc > 3 && RValue_Kind(&args[3]) == VALUE_STRING) {
        const char* t = RValue_StringText(&args[3]);
        // An empty string sets neither textBody nor bufferId, so the lookup below runs with -1.
        if (t && *t) {
            textBody = true;
            text = t;
        }
    } else if (argc > 3) {
        bufferId = Arg_GetInt32(args, argc, 3);
    }
    IBuffer* buffer = textBody ? nullptr : Buffer_Get(bufferId);
    // -1 stands for no known length. A text body keeps it too, so a Content-Length in the header
    // map is then taken as given.
    int32_t bodyLength = -1;
    if (buffer && buffer->UsedSize() > 0) bodyLength = buffer->UsedSize();
    bool unsafe = false;
    // Has to run before the body is sent, since a Content-Length header can lower bodyLength. With
    // 100 bytes used, a header of 40 sends 40 bytes, while one of 500 is rewritten to 100.
    const std::string headers = HTTP_HeadersFromMap(headerMap, &bodyLength, &unsafe);
    if (!PlatformHttp_IsHttpUrl(url.c_str())) return;
    // Bad headers don't end the call: the reason travels with the request, and the script still
    // gets an id.
    const char* refusal = unsafe ? "HttpSendRequest: a request header holds a line break or a bad name" : nullptr;
    const int32_t id = Async_CurrentRequestId();
    if (textBody) {
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(),
                             reinterpret_cast<const uint8_t*>(text.c_str()), TextResult, FreeUserData, nullptr, -1,
                             refusal);
    } else if (!buffer) {
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, TextResult, FreeUserData, nullptr,
                             bodyLength, refusal);
    } else if (buffer->UsedSize() > 0) {
        // Keeps the length within the bytes the buffer really holds.
        const int32_t length = bodyLength < 0 ? 0 : std::min(bodyLength, buffer->UsedSize());
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), buffer->Data(), TextResult, FreeUserData,
                             nullptr, length, refusal);
    } else {
        // The answer goes into this empty buffer; it cannot be deleted meanwhile.
        buffer->m_users++;
        // Holds the buffer's id rather than its pointer, so the completion can notice that the
        // buffer is gone.
        auto* user = new HttpUserData();
        user->buffer = bufferId;
        LoadSave_HttpRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, BufferResult, FreeUserData, user,
                             -1, refusal);
    }
    RValue_SetReal(&result, id);
}

// Gives the empty string whatever was set before, as the setter below stores nothing.
void F_HttpGetRequestCrossorigin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_Free(&result);
    RValue_SetString(&result, "");
}

void F_HttpSetRequestCrossorigin(RValue&, CInstance*, CInstance*, int, RValue*) {}

bool IsSafeText(const std::string& name, const std::string& value) { return PlatformHttp_IsSafeHeader(name, value); }

} // namespace

// Writes each map entry as "key: value" with a line break, and no blank line at the end. Without a
// map the text is empty and bodyLength stays as it was.
std::string HTTP_HeadersFromMap(int32_t mapId, int32_t* bodyLength, bool* unsafe) {
    std::string out;
    // Held for the lookup and the whole walk, so the map can't change under ForEach for code that
    // takes the same mutex.
    MutexLock lock(Async_DsMutex());
    CDS_Map* map = DS_GetMap(mapId);
    if (!map) return out;
    map->ForEach([&](const RValue* key, const RValue* value) {
        const std::string k = Arg_GetString(key, 1, 0);
        std::string v = Arg_GetString(value, 1, 0);
        // The match is exact, so "content-length" goes out unchanged and has no effect on
        // bodyLength.
        if (RValue_Kind(key) == VALUE_STRING && k == "Content-Length" && bodyLength) {
            char* end = nullptr;
            const long long n = std::strtoll(v.c_str(), &end, 10);
            // Text without a leading number, a negative one or one above INT32_MAX stays as
            // written. Trailing characters are dropped: "12abc" becomes 12.
            if (end != v.c_str() && n >= 0 && n <= INT32_MAX) {
                if (*bodyLength < 0 || *bodyLength > n) *bodyLength = static_cast<int32_t>(n);
                v = std::to_string(*bodyLength);
            }
        }
        // Only ever set to true, so the caller must start it at false. The entry is still
        // appended; refusing the request is left to the caller.
        if (unsafe && !IsSafeText(k, v)) *unsafe = true;
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    });
    return out;
}

// The built-ins are local to this file, so scripts can reach them only through these
// registrations.
void InitHttpFunctions() {
    Function_Add("http_post_string", F_HttpPostString, 2, false);
    Function_Add("http_get", F_HttpGet, 1, false);
    Function_Add("http_get_file", F_HttpGetFile, 2, false);
    Function_Add("http_request", F_HttpRequest, 4, false);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0, false);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1, false);
}
