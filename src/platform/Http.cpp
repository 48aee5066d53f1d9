// Http.cpp: the HTTP transfer over libcurl (the only file that includes its headers). The library is opened on the
// first request, not linked: a game that makes none never loads it and the many libraries it depends on.
#include "platform/Http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "platform/SharedLibrary.h"

namespace {

// The functions of libcurl used here, looked up when the library is opened.
struct CurlApi {
    // Each pointer takes its type from the curl header through decltype, which needs no link to
    // the library. It stays null until OpenCurl fills it, so nothing may be called through it
    // before GlobalInit succeeds.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};
CurlApi s_curl;

std::once_flag s_globalInit;
// Written only inside the call_once and read after it, which already orders the two between
// threads, so it needs no lock.
bool s_globalOk = false;

bool OpenCurl() {
    static const char* const kNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4", nullptr};
    void* lib = Platform_OpenLibrary(kNames, false);
    // The chain stops at the first function that is absent, which may leave some pointers set.
    // That does no harm, because s_globalOk then stays false and Perform returns before using
    // them.
    return lib && Platform_Bind(lib, "curl_global_init", &s_curl.global_init) &&
           Platform_Bind(lib, "curl_easy_init", &s_curl.easy_init) &&
           Platform_Bind(lib, "curl_easy_setopt", &s_curl.easy_setopt) &&
           Platform_Bind(lib, "curl_easy_perform", &s_curl.easy_perform) &&
           Platform_Bind(lib, "curl_easy_getinfo", &s_curl.easy_getinfo) &&
           Platform_Bind(lib, "curl_easy_strerror", &s_curl.easy_strerror) &&
           Platform_Bind(lib, "curl_easy_cleanup", &s_curl.easy_cleanup) &&
           Platform_Bind(lib, "curl_slist_append", &s_curl.slist_append) &&
           Platform_Bind(lib, "curl_slist_free_all", &s_curl.slist_free_all);
}

// Opens the library and starts it, once; every other use of s_curl comes after a successful start.
void GlobalInit() {
    // Threads that arrive during the first start wait here until it ends. A failed start also
    // counts as done, so later requests fail at once instead of trying again.
    std::call_once(s_globalInit,
                   [] { s_globalOk = OpenCurl() && s_curl.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

// Only text is folded to lower case, so word must already be lower case. at must not exceed
// text.size(), since the subtraction below is unsigned.
bool IEqualsPrefix(const std::string& text, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    if (text.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[at + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != word[i]) return false;
    }
    return true;
}

bool IEquals(const std::string& a, const char* lowerWord) {
    // Equal lengths turn the prefix test into a whole match: "Content-Type" equals "content-type",
    // but "Content-Type-X" does not.
    return a.size() == std::strlen(lowerWord) && IEqualsPrefix(a, 0, lowerWord);
}

// The Content-Length of a raw header block, -1 when absent or not a number.
int64_t ContentLengthOf(const std::string& raw) {
    // Walks the block line by line, and the first matching line decides. "Content-Length: 42"
    // gives 4, then 42, and stops at the CR.
    size_t line = 0;
    while (line < raw.size()) {
        size_t end = raw.find('\n', line);
        if (end == std::string::npos) end = raw.size();
        if (IEqualsPrefix(raw, line, "content-length:")) {
            size_t p = line + 15;
            while (p < end && (raw[p] == ' ' || raw[p] == '\t')) ++p;
            int64_t value = 0;
            bool any = false;
            while (p < end && raw[p] >= '0' && raw[p] <= '9') {
                // Checked before the multiplication: up to this limit, value * 10 + 9 still fits
                // in an int64_t. A longer number counts as unknown rather than wrapping round.
                if (value > (INT64_MAX - 9) / 10) return -1;
                value = value * 10 + (raw[p] - '0');
                any = true;
                ++p;
            }
            // Without a digit the length is unknown, which must stay distinct from a real length
            // of 0.
            return any ? value : -1;
        }
        line = end + 1;
    }
    return -1;
}

// The state of one request, shared by the three libcurl callbacks through their user pointer. It
// lives on the stack of PlatformHttp_Perform, and libcurl runs the callbacks on that same thread,
// so it needs no lock.
struct Transfer {
    const PlatformHttpSink* sink = nullptr;
    CURL* curl = nullptr;
    std::string rawHeaders; // the header block of the latest response
    bool headersDelivered = false;
    bool tooLarge = false;
    bool aborted = false;
    // Never passes bound, because OnBody checks each piece before adding it.
    int64_t received = 0;
    int64_t bound = PLATFORM_HTTP_DEFAULT_MAX_RESPONSE;

    // Reached from OnBody for each piece of body and once more after the transfer. The flag lets
    // only the first call through to the sink.
    void DeliverHeaders() {
        if (headersDelivered) return;
        headersDelivered = true;
        long code = 0;
        s_curl.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (sink->onHeaders)
            sink->onHeaders(sink->user, static_cast<int>(code), rawHeaders, ContentLengthOf(rawHeaders));
    }
};

// libcurl hands over one header line at a time without a closing NUL, so only n gives its length.
// After a 302 followed by a 200, rawHeaders holds just the 200 block.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A status line starts the block of a new response (a redirect or an interim answer came before it).
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) t->rawHeaders.clear();
    if (t->rawHeaders.size() + n > 1024 * 1024) return 0; // a header block that never ends
    t->rawHeaders.append(data, n);
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Must come before the sink's onBody, so that the receiver knows status and length before any
    // bytes.
    t->DeliverHeaders();
    // Comparing with the room left avoids an overflowing sum. With a bound of 100 and 90 received,
    // 10 more bytes pass and 11 do not.
    if (static_cast<int64_t>(n) > t->bound - t->received) {
        t->tooLarge = true;
        // A count other than n makes libcurl stop with a general write error. The flag set above
        // keeps the real reason for the message in PlatformHttp_Perform.
        return 0;
    }
    t->received += static_cast<int64_t>(n);
    if (t->sink->onBody && !t->sink->onBody(t->sink->user, reinterpret_cast<const uint8_t*>(data), n)) {
        t->aborted = true;
        return 0;
    }
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->sink->shouldAbort && t->sink->shouldAbort(t->sink->user)) {
        t->aborted = true;
        return 1;
    }
    return 0;
}

} // namespace

bool PlatformHttp_IsHttpUrl(const char* url) {
    return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

bool PlatformHttp_IsSafeHeader(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        // The unsigned char matters here: bytes above 127 would be negative in a signed char. 32
        // is the blank and 127 is DEL, so only visible ASCII passes.
        if (c <= 32 || c >= 127 || c == ':') return false;
    }
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

PlatformHttpResult PlatformHttp_Perform(const PlatformHttpRequest& request, const PlatformHttpSink& sink) {
    PlatformHttpResult result;
    if (!PlatformHttp_IsHttpUrl(request.url.c_str()) || request.url.find_first_of("\r\n", 0) != std::string::npos) {
        result.error = "HttpOpenRequest: only http and https addresses are fetched";
        return result;
    }
    // A method obeys the same rule as a header name, so "GET /x" is refused for its blank and
    // cannot alter the request line. The empty value always passes.
    if (request.method.empty() || !PlatformHttp_IsSafeHeader(request.method, "")) {
        result.error = "HttpOpenRequest: bad method";
        return result;
    }
    for (const auto& h : request.headers) {
        if (!PlatformHttp_IsSafeHeader(h.first, h.second)) {
            result.error = "HttpSendRequest: a request header holds a line break or a bad name";
            return result;
        }
    }
    // Comes after the checks, so a refused request does not load the library.
    GlobalInit();
    if (!s_globalOk) {
        result.error = "InternetOpen: the HTTP library could not start";
        return result;
    }
    CURL* curl = s_curl.easy_init();
    if (!curl) {
        result.error = "InternetOpen: the HTTP library could not start";
        return result;
    }
    Transfer t;
    t.sink = &sink;
    t.curl = curl;
    if (request.maxResponseBytes > 0) t.bound = request.maxResponseBytes;

    // libcurl writes here during the transfer, so the buffer must outlive it. An empty first byte
    // later means that no detailed text was given.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    s_curl.easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    s_curl.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    s_curl.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    s_curl.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    s_curl.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    s_curl.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    s_curl.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    s_curl.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with requests on
    // several threads.
    s_curl.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    s_curl.easy_setopt(curl, CURLOPT_USERAGENT, "Quarvelin HTTP");
    s_curl.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    s_curl.easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
    // Refuses a response whose announced length is already too large. OnBody still has to count,
    // since a response may announce no length.
    s_curl.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.bound));
    s_curl.easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    s_curl.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    s_curl.easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    s_curl.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Progress reporting is off by default, and OnProgress, the way to cancel a stalled transfer,
    // would never be called.
    s_curl.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    s_curl.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    s_curl.easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    struct curl_slist* headers = nullptr;
    bool hasContentType = false;
    for (const auto& h : request.headers) {
        // The length of the body is always the length of what is sent, never the game's word for it.
        if (IEquals(h.first, "content-length")) continue;
        if (IEquals(h.first, "content-type")) hasContentType = true;
        // In libcurl's list "Name;" sends a header with an empty value, while "Name:" would remove
        // the header. So X-Tag with no value becomes "X-Tag;".
        std::string line = h.first + (h.second.empty() ? ";" : ": " + h.second);
        headers = s_curl.slist_append(headers, line.c_str());
    }
    // A name with nothing after the colon removes a header libcurl would add itself. Without this,
    // larger bodies could wait for a 100 Continue answer first.
    headers = s_curl.slist_append(headers, "Expect:");
    const bool hasBody = request.body != nullptr && request.bodyLength > 0;
    // Otherwise libcurl would label the body as form data, which the caller never said.
    if (hasBody && !hasContentType) headers = s_curl.slist_append(headers, "Content-Type:");
    s_curl.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    static const char kEmpty[] = "";
    if (request.method == "HEAD") {
        // Also tells libcurl to expect no body. Changing only the method name would leave it
        // waiting for the announced bytes.
        s_curl.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !hasBody) {
        s_curl.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (hasBody || request.method == "POST") {
        // The explicit size lets the body hold NUL bytes, as libcurl would otherwise measure it
        // with strlen.
        s_curl.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(hasBody ? request.bodyLength : 0));
        // libcurl keeps this pointer without copying, so request.body must stay valid until the
        // transfer ends. An empty POST gets kEmpty because a null pointer would make libcurl ask
        // its read callback for data.
        s_curl.easy_setopt(curl, CURLOPT_POSTFIELDS, hasBody ? reinterpret_cast<const char*>(request.body) : kEmpty);
        // POSTFIELDS has already chosen POST; this replaces only the word sent, so a PUT still
        // carries its body.
        if (request.method != "POST") s_curl.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        s_curl.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = s_curl.easy_perform(curl);
    long status = 0;
    s_curl.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.httpStatus = static_cast<int>(status);
    // A response with an empty body never reaches OnBody, so its headers are delivered here.
    if (status != 0) t.DeliverHeaders();
    if (code == CURLE_OK) {
        // Means only that the transfer completed: a 404 also ends up here, with its code in
        // httpStatus.
        result.ok = true;
    } else {
        const char* step = "InternetReadFile";
        // A timeout counts as a connection failure only while no status has arrived; later it
        // stays a read failure.
        if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
            code == CURLE_COULDNT_RESOLVE_PROXY || (code == CURLE_OPERATION_TIMEDOUT && status == 0))
            step = "InternetConnect";
        else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
            step = "HttpOpenRequest";
        else if (code == CURLE_SEND_ERROR || code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR)
            step = "HttpSendRequest";
        if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            result.error = std::string(step) + ": the response is larger than " + std::to_string(t.bound) + " bytes";
        else if (t.aborted)
            result.error = std::string(step) + ": cancelled";
        else
            result.error = std::string(step) + ": " + (errorBuffer[0] ? errorBuffer : s_curl.easy_strerror(code));
    }
    // The handle refers to this list without copying it, so it can be freed only after the
    // transfer.
    s_curl.slist_free_all(headers);
    s_curl.easy_cleanup(curl);
    return result;
}
