// Json.h: the one set of rules between script values, data structures and JSON text, over json-c. The JSON
// built-ins, the secure map files and the script JSON object all write and read through it.
//
// Writing: reals with "%.32g" (".0" added when no point was written; infinities and NaN as the quoted words
// infinity, -infinity and nan), int32 as integers, int64 as an integer when it lies strictly inside the 32-bit range,
// else as a double when the double holds it exactly, else as the text "@i64@<hex>$i64$"; bools as true/false;
// non-null pointers as their "%p" text; undefined and null pointers as null; texts escaped with '/' as "\/" and other
// control bytes as "\u00xx". Reals marked as nested ds_map/ds_list ids (bits 31/30 of the kind word) are written as
// that structure (null when the id names none). Structs are objects of their set members in slot order, methods
// left out; Array objects are arrays of their elements. A container met again inside itself is written null, as is
// anything nested deeper than JSON_MAX_WRITE_DEPTH, so writing always ends and never exhausts the stack.
// Reading: json-c's tokener at its default depth (32 levels); integers beyond 32 bits read as doubles of their value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct json_object;
struct RValue;
class RefDynamicArrayOfRValue;
class QBObjectBase;
class CDS_Map;
class CDS_List;

constexpr int JSON_MAX_WRITE_DEPTH = 512;

// ---- writing (every node is released by the caller with json_object_put; null stands for JSON null) ----
json_object* Json_NewDouble(double d);
json_object* Json_NewString(const char* text);
json_object* JSON_FromRValue(const RValue* value);
json_object* JSON_FromDsMap(const CDS_Map* map);
json_object* JSON_FromDsList(const CDS_List* list);
json_object* JSON_FromArray(RefDynamicArrayOfRValue* array);
// A new JSON object of a struct's members.
json_object* JSON_AddStructMembers(QBObjectBase* obj);
// The whole-tree text ("null" for no node).
std::string JSON_NodeText(json_object* node);
// Under "DsMutex": the JSON text of a live map into *out; false (out untouched) when the id names no map.
bool DS_MapToJSONString(int32_t mapId, std::string* out);

// ---- reading ----
// Parses the whole text; null on a parse error (or the text null). *stop, when given, receives the offset where
// the tokener stopped (the text's length when all of it was read).
json_object* JSON_Parse(const char* text, size_t length, bool* failed = nullptr, size_t* stop = nullptr);
// Scalars: null -> a ptr value holding no pointer; booleans -> 1 or 0; numbers -> reals; "@i64@<hex>$i64$" texts
// longer than 10 bytes -> int64; other texts -> strings. *out is released first.
void JSON_ScalarToRValue(json_object* node, RValue* out);
// json_parse: objects become structs of class "___struct___", arrays script arrays, the rest as scalars.
void JSON_ToRValue(RValue* out, json_object* node);
// Data structures (under "DsMutex"; nested maps and lists get their ids before the structure holding them):
// objects become ds_maps (a JSON null member: a null pointer), arrays ds_lists (a JSON null element: undefined),
// nested ones stored as marked reals.
int32_t JSON_ObjectToDsMap(json_object* object);
int32_t JSON_ArrayToDsList(json_object* node, const char* key);
void JSON_FillDsMap(json_object* object, CDS_Map* map);
void JSON_FillDsList(json_object* node, const char* key, CDS_List* list);
// Parses the text: -1 on a parse error or when the root is neither an object nor an array; with a negative id a new
// map from the root object (a root array is held under the key "default") and its id; else the root's members
// added to that existing map and -1.
int32_t JSON_ToDsMap(const char* text, int32_t mapId = -1);
