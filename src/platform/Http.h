// Http.h: one HTTP transfer, run to its end on the calling thread (the worker threads of the async request list
// call it). Only http and https addresses are fetched, redirects stay on those two schemes, TLS certificates and
// host names are always verified, and the response body is bounded: a body that would pass the bound ends the
// transfer as a failure instead of growing without limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PlatformHttpRequest {
    std::string url;
    std::string method = "GET";                               // sent as given ("GET", "POST", "PUT", ...)
    std::vector<std::pair<std::string, std::string>> headers; // extra request headers, in order
    const uint8_t* body = nullptr;                            // sent when bodyLength > 0 (or for POST)
    size_t bodyLength = 0;
    int64_t maxResponseBytes = 0; // bound on the body; 0 or below: the default
    long connectTimeoutSeconds = 30;
    long timeoutSeconds = 300; // whole transfer
};

// What the transfer reports while it runs. Every callback may be null. Returning false from onBody aborts.
struct PlatformHttpSink {
    void* user = nullptr;
    // The final response's status, its raw header block (CR LF lines, status line first) and its Content-Length
    // (-1 when absent); called once, before the first body bytes (or at the end for an empty body).
    void (*onHeaders)(void* user, int status, const std::string& rawHeaders, int64_t contentLength) = nullptr;
    bool (*onBody)(void* user, const uint8_t* bytes, size_t count) = nullptr;
    // Polled now and then; true aborts the transfer (shutdown).
    bool (*shouldAbort)(void* user) = nullptr;
};

struct PlatformHttpResult {
    bool ok = false;    // the whole response arrived
    int httpStatus = 0; // 0 when no status line arrived
    std::string error;  // "<step>: <reason>" when !ok
};

constexpr int64_t PLATFORM_HTTP_DEFAULT_MAX_RESPONSE = 64ll * 1024 * 1024;

// True for a text that begins with "http://" or "https://" (exact case).
bool PlatformHttp_IsHttpUrl(const char* url);
// True when the header name is a token (no blanks, colons or control characters) and the value holds no CR, LF or
// NUL: such a pair can only ever become one header line.
bool PlatformHttp_IsSafeHeader(const std::string& name, const std::string& value);

// Runs the transfer. Refuses (ok false, nothing sent) a URL that is not http/https and any unsafe header.
PlatformHttpResult PlatformHttp_Perform(const PlatformHttpRequest& request, const PlatformHttpSink& sink);
