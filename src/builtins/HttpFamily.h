// HttpFamily.h: http_get, http_get_file, http_post_string, http_request and the two cross-origin calls. Answers
// arrive as HTTP async events (other-event subtype 62) whose async_load map holds "id", "url", "result",
// "http_status", "response_headers" and "status" (0 success, -1 failure), plus "contentLength" and
// "sizeDownloaded" for answers written into a buffer.
#pragma once

#include <cstdint>
#include <string>

// The request-header text of a map: "key: value\r\n" per entry in iteration order ("" for an id that names no
// map). A "Content-Length" entry lowers *bodyLength to its value (or sets it when *bodyLength < 0), and its line
// carries the resulting length. *unsafe is set when a key or value could not be sent as one header line.
std::string HTTP_HeadersFromMap(int32_t mapId, int32_t* bodyLength, bool* unsafe);

// Registers the six names (the file registration phase).
void InitHttpFunctions();
