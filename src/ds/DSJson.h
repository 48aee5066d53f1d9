// DSJson.h: maps to JSON text and back, with nested maps and lists as nested objects and arrays (the secure map
// files keep their maps in this form).
//
// Writing: numbers as doubles, texts, arrays and structs recursively, int32 as integers, int64 as an integer when it
// fits 32 bits, else as a double when exact, else as the text "@i64@<hex>$i64$", bools as booleans, pointers as
// "%p" texts, anything else as null. A value marked as a nested map or list becomes the object or array of that
// structure; a structure or array met again inside itself becomes null, so cycles end.
// Reading: objects become maps and arrays lists (stored with their nested marks); null reads as a ptr value holding
// no pointer, booleans as 1 or 0, numbers as reals (integers through a 32-bit reading), texts as texts except
// "@i64@<hex>$i64$", which reads as an int64.
#pragma once

#include <cstdint>
#include <string>

// The JSON text of a live map under "DsMutex"; false (text untouched) when the id names no map.
bool DS_MapToJSONString(int32_t mapId, std::string* out);
// Parses the text; -1 when it is not JSON (or its top level is neither an object nor an array). Else, under
// "DsMutex", a new map built from the object (an array at the top level is held under the key "default") and its
// id. Nesting deeper than DS_JSON_MAX_DEPTH is cut off (the deeper values read as null).
int32_t JSON_ToDsMap(const char* text);

constexpr int DS_JSON_MAX_DEPTH = 256;
