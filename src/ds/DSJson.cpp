// DSJson.cpp: JSON text of maps (with nested maps, lists, arrays and structs) and maps built from JSON, over json-c.
#include "ds/DSJson.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ds/DSList.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "value/Convert.h"
#include "value/DisplayText.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"

namespace {

// ---- Writing ------------------------------------------------------------------------------------------------------

// Containers on the path being converted: one met again inside itself becomes null.
struct WritePath {
    // Holds the containers now being converted, outermost first: each is pushed on entry and
    // popped on exit. A container shared by two siblings is therefore written twice, while one met
    // inside itself is cut. The size doubles as the nesting depth.
    std::vector<const void*> open;
    bool Contains(const void* p) const {
        for (const void* q : open)
            if (q == p) return true;
        return false;
    }
};

json_object* FromValue(const RValue* v, WritePath& path);

json_object* FromMap(const CDS_Map* map, WritePath& path) {
    // Null when this map is already on the path or the path already holds DS_JSON_MAX_DEPTH
    // containers; the caller then stores a JSON null under the key or array slot.
    if (path.Contains(map) || path.open.size() >= size_t(DS_JSON_MAX_DEPTH)) return nullptr;
    path.open.push_back(map);
    json_object* obj = json_object_new_object();
    map->ForEach([&](const RValue* k, const RValue* v) {
        std::string key;
        // String keys are used as they are; any other key goes through its display text. Two keys
        // with the same text leave one member, because json_object_object_add replaces an existing
        // key.
        if (RValue_Kind(k) == VALUE_STRING) {
            key = RefString::Text(k->pRefString);
        } else {
            TextBuilder b;
            RValue_ToString(&b, k);
            key = b.Text();
        }
        json_object_object_add(obj, key.c_str(), FromValue(v, path));
    });
    path.open.pop_back();
    return obj;
}

json_object* FromList(const CDS_List* list, WritePath& path) {
    if (path.Contains(list) || path.open.size() >= size_t(DS_JSON_MAX_DEPTH)) return nullptr;
    path.open.push_back(list);
    json_object* arr = json_object_new_array();
    for (int32_t i = 0; i < list->Size(); ++i) json_object_array_add(arr, FromValue(list->GetItem(i), path));
    path.open.pop_back();
    return arr;
}

// A missing array writes as the empty array [], whereas a missing struct (below) writes as null.
json_object* FromArray(const RefDynamicArrayOfRValue* a, WritePath& path) {
    if (!a) return json_object_new_array();
    if (path.Contains(a) || path.open.size() >= size_t(DS_JSON_MAX_DEPTH)) return nullptr;
    path.open.push_back(a);
    json_object* arr = json_object_new_array();
    for (int32_t i = 0; i < a->m_length; ++i) json_object_array_add(arr, FromValue(&a->m_elements[i], path));
    path.open.pop_back();
    return arr;
}

json_object* FromStruct(QBObjectBase* o, WritePath& path) {
    if (!o) return nullptr;
    if (path.Contains(o) || path.open.size() >= size_t(DS_JSON_MAX_DEPTH)) return nullptr;
    path.open.push_back(o);
    json_object* obj = json_object_new_object();
    // Walks the slot map's whole table. Empty entries (hash 0), missing or unset slots, nameless
    // variables and names starting with "[[" are skipped.
    if (o->m_slotMap) {
        for (int32_t i = 0; i < o->m_slotMap->capacity; ++i) {
            const SlotMapEntry& e = o->m_slotMap->entries[i];
            if (e.hash == 0 || !e.slot || RValue_Kind(e.slot) == VALUE_UNSET) continue;
            const char* name = Code_Variable_Name(e.key);
            if (!name || std::strncmp(name, "[[", 2) == 0) continue;
            json_object_object_add(obj, name, FromValue(e.slot, path));
        }
    }
    path.open.pop_back();
    return obj;
}

json_object* FromValue(const RValue* v, WritePath& path) {
    // The nested marks are tested before the kind, since a marked value carries the structure id
    // as a number. An id naming no live map or list writes as null.
    if (v->kind & DS_MARK_MAP) {
        const CDS_Map* m = g_DSMapPool.Get(RValue_ToInt32(v));
        return m ? FromMap(m, path) : nullptr;
    }
    if (v->kind & DS_MARK_LIST) {
        const CDS_List* l = g_DSListPool.Get(RValue_ToInt32(v));
        return l ? FromList(l, path) : nullptr;
    }
    char text[64];
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
        return json_object_new_double(v->val);
    case VALUE_STRING:
        return json_object_new_string(RefString::Text(v->pRefString));
    case VALUE_ARRAY:
        return FromArray(v->pArray, path);
    case VALUE_OBJECT:
        return FromStruct(v->pObj, path);
    case VALUE_INT32:
        return json_object_new_int(v->v32);
    case VALUE_INT64:
        // Example: the int64 5000000000 does not fit 32 bits but is exact as a double, so it
        // writes as a number. 9007199254740993 (2^53 + 1) rounds to 2^53 as a double, fails the
        // round trip and writes as "@i64@20000000000001$i64$".
        if (v->v64 >= INT32_MIN && v->v64 <= INT32_MAX) return json_object_new_int(int32_t(v->v64));
        if (int64_t(double(v->v64)) == v->v64 && std::fabs(double(v->v64)) < 9.2e18)
            return json_object_new_double(double(v->v64));
        std::snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", uint64_t(v->v64));
        return json_object_new_string(text);
    case VALUE_BOOL:
        return json_object_new_boolean(v->val != 0.0);
    case VALUE_PTR:
        // A null pointer writes as JSON null instead of a "%p" text.
        if (!v->ptr) return nullptr;
        std::snprintf(text, sizeof text, "%p", v->ptr);
        return json_object_new_string(text);
    default:
        return nullptr;
    }
}

// ---- Reading ------------------------------------------------------------------------------------------------------

void ToValue(json_object* j, RValue* out, int depth);

// The map is placed in its pool slot before its members are read, so nested maps and lists made by
// ToValue take later ids. k and v are freed after Add, so the map keeps its own copies.
int32_t NewMapFrom(json_object* obj, int depth) {
    const int32_t id = DS_NewMapIndex();
    auto* map = new CDS_Map();
    g_DSMapPool.slots[id] = map;
    json_object_object_foreach(obj, key, val) {
        RValue k = RValue_MakeUndefined();
        RValue_CreateString(&k, key);
        RValue v = RValue_MakeUndefined();
        ToValue(val, &v, depth + 1);
        map->Add(&k, &v);
        RValue_Free(&k);
        RValue_Free(&v);
    }
    return id;
}

int32_t NewListFrom(json_object* arr, int depth) {
    const int32_t id = DS_NewListIndex();
    auto* list = new CDS_List();
    g_DSListPool.slots[id] = list;
    const size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; ++i) {
        RValue v = RValue_MakeUndefined();
        ToValue(json_object_array_get_idx(arr, i), &v, depth + 1);
        list->Add(&v);
        RValue_Free(&v);
    }
    return id;
}

// Starting from a ptr value with no pointer makes JSON null, a depth cut-off and an unknown type
// all read the same way.
void ToValue(json_object* j, RValue* out, int depth) {
    *out = RValue_MakePtr(nullptr); // null (or no value)
    // Members of the top-level object are read at depth 1, so a value nested DS_JSON_MAX_DEPTH
    // levels down reads as null.
    if (!j || depth >= DS_JSON_MAX_DEPTH) return;
    switch (json_object_get_type(j)) {
    case json_type_null:
        return;
    case json_type_boolean:
        *out = RValue_MakeReal(json_object_get_boolean(j) ? 1.0 : 0.0);
        return;
    case json_type_double:
        *out = RValue_MakeReal(json_object_get_double(j));
        return;
    case json_type_int:
        *out = RValue_MakeReal(double(json_object_get_int(j)));
        return;
    case json_type_string: {
        const char* s = json_object_get_string(j);
        const size_t n = s ? std::strlen(s) : 0;
        // The length test demands at least one character between the markers. "@i64@ff$i64$" reads
        // as the int64 255, because %llx stops at '$'. A text such as "@i64@zz$i64$" fails the
        // scan and stays a string.
        if (n > 10 && std::strncmp(s, "@i64@", 5) == 0 && std::strcmp(s + n - 5, "$i64$") == 0) {
            unsigned long long x = 0;
            if (std::sscanf(s, "@i64@%llx", &x) == 1) {
                *out = RValue_MakeInt64(int64_t(x));
                return;
            }
        }
        *out = RValue_MakeUndefined();
        RValue_CreateStringLen(out, s ? s : "", n);
        return;
    }
    case json_type_object:
        *out = RValue_MakeReal(NewMapFrom(j, depth));
        out->kind |= DS_MARK_MAP;
        return;
    case json_type_array:
        *out = RValue_MakeReal(NewListFrom(j, depth));
        out->kind |= DS_MARK_LIST;
        return;
    }
}

} // namespace

bool DS_MapToJSONString(int32_t mapId, std::string* out) {
    // The lock is held across the whole conversion, so no pool slot changes while nested ids are
    // looked up.
    DsMutexScope lock;
    const CDS_Map* map = g_DSMapPool.Get(mapId);
    if (!map) return false;
    WritePath path;
    // With an empty path FromMap never returns null here. The text belongs to obj and is copied
    // into *out before json_object_put releases it.
    json_object* obj = FromMap(map, path);
    *out = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
    json_object_put(obj);
    return true;
}

int32_t JSON_ToDsMap(const char* text) {
    if (!text) return -1;
    json_tokener* tok = json_tokener_new_ex(DS_JSON_MAX_DEPTH);
    if (!tok) return -1;
    // The length comes from strlen, so parsing stops at the first NUL. Incomplete text such as "{"
    // does not report success, so it gives -1.
    json_object* root = json_tokener_parse_ex(tok, text, int(std::strlen(text)));
    const bool ok = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (!ok || !root) {
        // Any partial tree is released before the failure is returned.
        if (root) json_object_put(root);
        return -1;
    }
    int32_t id = -1;
    {
        DsMutexScope lock;
        const json_type type = json_object_get_type(root);
        // A scalar at the top level, such as "5", builds nothing and returns -1 after root is
        // released.
        if (type == json_type_object) {
            id = NewMapFrom(root, 0);
        } else if (type == json_type_array) {
            id = DS_NewMapIndex();
            auto* map = new CDS_Map();
            g_DSMapPool.slots[id] = map;
            RValue k = RValue_MakeUndefined();
            RValue_CreateString(&k, "default");
            // The whole array becomes a list under "default". Only k is freed, since v holds just
            // the list id as a marked real.
            RValue v = RValue_MakeReal(NewListFrom(root, 0));
            v.kind |= DS_MARK_LIST;
            map->Add(&k, &v);
            RValue_Free(&k);
        }
    }
    json_object_put(root);
    return id;
}
