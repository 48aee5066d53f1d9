// JSJson.cpp: the JSON object (parse and stringify over json-c), the conversion of script values into json-c nodes
// and of parsed nodes into script values.
//
// Writing: reals with "%.32g" (".0" added when no point was written; infinities and NaN as the quoted words
// infinity, -infinity and nan), 64-bit integers that a double cannot hold as the text "@i64@<hex>$i64$", and the
// texts escaped by the writer below. Reading: integers become numbers, booleans the numbers 1 and 0, null a ptr
// value holding no pointer, "@i64@<hex>$i64$" texts int64 values.
//
// Depth: the parser refuses nesting beyond json-c's default of 32 levels, so reading never recurses deeper; writing
// stops at kMaxWriteDepth levels (deeper containers, like a container met again inside itself, are written null),
// so neither the conversion nor json-c's writer can exhaust the stack.
#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/JSTextLib.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"

namespace {

constexpr int kMaxWriteDepth = 512;

// ---- json-c writers of the engine ----------------------------------------------------------------------------------

int WriteDouble(json_object* node, printbuf* pb, int, int) {
    const double d = json_object_get_double(node);
    char buf[64];
    int n;
    if (std::isnan(d)) {
        n = std::snprintf(buf, sizeof buf, "\"nan\"");
    } else if (std::isinf(d)) {
        n = std::snprintf(buf, sizeof buf, d < 0 ? "\"-infinity\"" : "\"infinity\"");
    } else {
        n = std::snprintf(buf, sizeof buf, "%.32g", d);
        if (n > 0 && n < static_cast<int>(sizeof buf) - 3 && !std::memchr(buf, '.', static_cast<size_t>(n))) {
            buf[n++] = '.';
            buf[n++] = '0';
            buf[n] = 0;
        }
    }
    return printbuf_memappend(pb, buf, n);
}

int WriteString(json_object* node, printbuf* pb, int, int) {
    const char* s = json_object_get_string(node);
    const int length = json_object_get_string_len(node);
    std::string out;
    out.reserve(static_cast<size_t>(length) + 2);
    out.push_back('"');
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '/': out += "\\/"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u00%02x", c);
                out += esc;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
    return printbuf_memappend(pb, out.data(), static_cast<int>(out.size()));
}

json_object* NewDouble(double d) {
    json_object* node = json_object_new_double(d);
    if (node) json_object_set_serializer(node, WriteDouble, nullptr, nullptr);
    return node;
}

json_object* NewString(const char* text) {
    json_object* node = json_object_new_string(text ? text : "");
    if (node) json_object_set_serializer(node, WriteString, nullptr, nullptr);
    return node;
}

// ---- value -> node -------------------------------------------------------------------------------------------------

// The containers being written, outermost first: one met again inside itself is written null.
struct WritePath {
    std::vector<const void*> open;
    bool Enter(const void* container) {
        if (!container || open.size() >= static_cast<size_t>(kMaxWriteDepth)) return false;
        for (const void* c : open)
            if (c == container) return false;
        open.push_back(container);
        return true;
    }
    void Leave() { open.pop_back(); }
};

json_object* FromValue(const RValue* v, WritePath* path);

json_object* MembersOf(QBObjectBase* obj, WritePath* path) {
    json_object* node = json_object_new_object();
    SlotMap* map = obj->m_slotMap;
    if (!node || !map) return node;
    for (int32_t i = 0; i < map->capacity; ++i) {
        const SlotMapEntry& e = map->entries[i];
        if (e.hash == 0 || !e.slot) continue;
        const RValue* value = e.slot;
        if (RValue_Kind(value) == VALUE_UNSET) continue;
        if (RValue_Kind(value) == VALUE_OBJECT && value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF) continue;
        const char* name = Code_Variable_Name(e.key);
        if (!name) continue;
        json_object_object_add(node, name, FromValue(value, path));
    }
    return node;
}

json_object* FromStruct(QBObjectBase* obj, WritePath* path) {
    if (!path->Enter(obj)) return nullptr;
    json_object* node;
    if (QBObjectBase* store = JS_ArrayElementStore(obj)) {
        // An Array object is written as its elements.
        node = json_object_new_array();
        for (int32_t i = 0; node && i < store->m_numSlots; ++i) {
            const RValue* cell = store->m_slots ? &store->m_slots[i] : nullptr;
            json_object_array_add(node, cell && RValue_Kind(cell) != VALUE_UNSET ? FromValue(cell, path) : nullptr);
        }
    } else {
        node = MembersOf(obj, path);
    }
    path->Leave();
    return node;
}

json_object* FromArray(RefDynamicArrayOfRValue* array, WritePath* path) {
    if (!path->Enter(array)) return nullptr;
    json_object* node = json_object_new_array();
    for (int32_t i = 0; node && i < array->m_length; ++i) json_object_array_add(node, FromValue(array->Element(i), path));
    path->Leave();
    return node;
}

json_object* FromValue(const RValue* v, WritePath* path) {
    // Reals marked as nested data-structure ids have no JSON form here.
    if (v->kind & 0xC0000000u) return nullptr;
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return json_object_new_int(v->v32);
    case VALUE_INT64: {
        const int64_t i = v->v64;
        if (i > INT32_MIN && i < INT32_MAX) return json_object_new_int(static_cast<int32_t>(i));
        const double d = static_cast<double>(i);
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == i)
            return NewDouble(d);
        char text[48];
        std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(i));
        return NewString(text);
    }
    case VALUE_BOOL: return json_object_new_boolean(v->val != 0.0);
    case VALUE_REAL: return NewDouble(v->val);
    case VALUE_PTR: {
        if (!v->ptr) return nullptr;
        char text[32];
        std::snprintf(text, sizeof text, "%p", v->ptr);
        return NewString(text);
    }
    case VALUE_STRING: return NewString(RValue_StringText(v));
    case VALUE_ARRAY: return v->pArray ? FromArray(v->pArray, path) : nullptr;
    case VALUE_OBJECT: return v->pObj ? FromStruct(v->pObj, path) : nullptr;
    default: return nullptr; // undefined, null and the other kinds
    }
}

// ---- node -> value -------------------------------------------------------------------------------------------------

bool IsInt64Text(const char* s, size_t length) {
    return length > 10 && std::strncmp(s, "@i64@", 5) == 0 && std::strcmp(s + length - 5, "$i64$") == 0;
}

} // namespace

json_object* JSON_FromRValue(const RValue* value) {
    WritePath path;
    return value ? FromValue(value, &path) : nullptr;
}

json_object* JSON_AddStructMembers(QBObjectBase* obj) {
    WritePath path;
    if (!obj || !path.Enter(obj)) return nullptr;
    return MembersOf(obj, &path);
}

std::string JSON_NodeText(json_object* node) {
    if (!node) return "null";
    const char* text = json_object_to_json_string_ext(node, JSON_C_TO_STRING_SPACED);
    return text ? text : "null";
}

void JSON_ValueToRValue(RValue* result, json_object* node) {
    switch (node ? json_object_get_type(node) : json_type_null) {
    case json_type_null: JS_SetResult(result, RValue_MakePtr(nullptr)); return;
    case json_type_boolean: JS_SetResultNumber(result, json_object_get_boolean(node) ? 1 : 0); return;
    case json_type_double: JS_SetResultNumber(result, json_object_get_double(node)); return;
    case json_type_int: {
        // Integers outside 32 bits read as doubles of their value.
        const int64_t i = json_object_get_int64(node);
        if (i == INT64_MAX)
            JS_SetResultNumber(result, static_cast<double>(json_object_get_uint64(node)));
        else
            JS_SetResultNumber(result, static_cast<double>(i));
        return;
    }
    case json_type_string: {
        const char* s = json_object_get_string(node);
        const size_t length = std::strlen(s);
        unsigned long long bits = 0;
        if (IsInt64Text(s, length) && std::sscanf(s, "@i64@%llx", &bits) == 1) {
            JS_SetResult(result, RValue_MakeInt64(static_cast<int64_t>(bits)));
            return;
        }
        JS_SetResultString(result, s);
        return;
    }
    case json_type_object: {
        QBObjectBase* obj = JS_NewObject();
        JS_SetResultObject(result, obj);
        GCProtectScope protect(obj);
        json_object_object_foreach(node, key, member) {
            JSHeldValue v;
            JSON_ValueToRValue(&v.v, member);
            obj->AddRValue(key, &v.v, JS_ATTR_ALL);
        }
        return;
    }
    case json_type_array: {
        QBObjectBase* array = JS_NewArrayResult(result);
        if (!array) return;
        GCProtectScope protect(array);
        QBObjectBase* store = JS_ArrayElementStore(array);
        const size_t count = json_object_array_length(node);
        for (size_t i = 0; store && i < count; ++i) {
            JSHeldValue v;
            JSON_ValueToRValue(&v.v, json_object_array_get_idx(node, i));
            JS_ArrayStore(store, i, &v.v);
        }
        return;
    }
    default: return; // nothing written
    }
}

// ---- the JSON object -------------------------------------------------------------------------------------------------

void JS_JSON_Parse(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    std::string text;
    const int status = JS_ValueText(JS_Arg(argc, args, 0), &text);
    if (status == 2) return;
    if (status != 0) JS_ThrowTypeError("Could not convert JSON.parse argument to string before parsing");
    json_object* root = nullptr;
    bool failed = false;
    int stop = 0;
    {
        json_tokener* tok = json_tokener_new();
        if (!tok) JS_ThrowSyntaxError("JSON.parse - error parsing input data");
        // The terminating NUL goes with the text so that a number or word at its very end is complete.
        root = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()) + 1);
        failed = json_tokener_get_error(tok) != json_tokener_success;
        stop = static_cast<int>(json_tokener_get_parse_end(tok));
        json_tokener_free(tok);
    }
    struct Put {
        json_object* node;
        ~Put() { json_object_put(node); }
    } put{root};
    if (stop < static_cast<int>(text.size())) {
        char message[96];
        std::snprintf(message, sizeof message, "JSON.parse - unexpected non-whitespace character at pos %d of input",
                      stop);
        JS_ThrowSyntaxError(message);
    }
    if (failed) JS_ThrowSyntaxError("JSON.parse - error parsing input data");
    JSON_ValueToRValue(result, root);
}

void JS_JSON_Stringify(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    json_object* node = JSON_FromRValue(JS_Arg(argc, args, 0));
    const std::string text = JSON_NodeText(node);
    json_object_put(node);
    JS_SetResultString(result, text.c_str());
}

void JS_JSON_Init() {
    static const JSMethod kMethods[] = {{"parse", JS_JSON_Parse, 0}, {"stringify", JS_JSON_Stringify, 0}};
    QBObjectBase* json = JS_NewPrototype("JSON");
    JS_AddMethods(json, kMethods);
    JS_AddGlobal("JSON", json);
}
