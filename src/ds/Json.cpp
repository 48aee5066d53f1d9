// Json.cpp: script values, data structures and JSON text, over json-c (see Json.h for the rules).
#include "ds/Json.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ds/DSList.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "value/Convert.h"
#include "value/DisplayText.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/ObjectBase.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"

namespace {

// ---- json-c writers of the engine ----------------------------------------------------------------------------------

int WriteDouble(json_object* node, printbuf* pb, int, int) {
    const double d = json_object_get_double(node);
    // The longest "%.32g" text is about 40 characters (sign, 32 digits, point, exponent), so 64
    // bytes hold it with room for the added ".0".
    char buf[64];
    int n;
    if (std::isnan(d)) {
        // JSON has no literal for NaN or the infinities, so they go out as quoted words. Read
        // back, such a word is a string value, not a real.
        n = std::snprintf(buf, sizeof buf, "\"nan\"");
    } else if (std::isinf(d)) {
        n = std::snprintf(buf, sizeof buf, d < 0 ? "\"-infinity\"" : "\"infinity\"");
    } else {
        n = std::snprintf(buf, sizeof buf, "%.32g", d);
        // A whole real such as 3 prints as "3" and gets ".0", which keeps it apart from an int32
        // in the text. The length test leaves room for the two characters and the zero byte.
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
        // The byte must be unsigned: as a signed char, the bytes of a UTF-8 sequence (128 and up)
        // would be negative, pass the test for c < 32 and be escaped as control bytes.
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

// ---- value -> node -------------------------------------------------------------------------------------------------

// The containers being written, outermost first: one met again inside itself is written null.
struct WritePath {
    std::vector<const void*> open;
    bool Enter(const void* container) {
        // A refusal pushes nothing, so a caller that gets false must return without calling Leave.
        // With 512 containers open, the next one inside them is refused and written as null.
        if (!container || open.size() >= static_cast<size_t>(JSON_MAX_WRITE_DEPTH)) return false;
        for (const void* c : open)
            if (c == container) return false;
        open.push_back(container);
        return true;
    }
    // Each successful Enter needs one Leave, made after the children are written. Because the
    // container is then off the path, one that appears twice side by side is written in full both
    // times.
    void Leave() { open.pop_back(); }
};

json_object* FromValue(const RValue* v, WritePath* path);

// Counted copies of the values a container held when its walk began (marks included). A key's text can come from
// a script (a struct key's toString), and that script may change or destroy the map or list being written, or one
// that holds it: the writer walks these copies, never the container's own cells.
struct HeldValues {
    std::vector<RValue> values;
    HeldValues() = default;
    // Copying is deleted because two holders of the same values would each release them in their
    // destructors.
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    ~HeldValues() {
        for (RValue& v : values) RValue_Free(&v);
    }
    void Add(const RValue* v) {
        RValue copy;
        RValue_CopyInto(&copy, v);
        // The local copy is not released here: its counted reference now belongs to the vector,
        // and the destructor gives it back.
        values.push_back(copy);
    }
};

// Works in two passes: first every key and value is copied, then the copies are turned into text
// and nodes. Only the second pass can run script code, and by then the map itself is no longer
// read.
json_object* FromMap(const CDS_Map* map, WritePath* path) {
    if (!path->Enter(map)) return nullptr;
    HeldValues pairs; // key, value, key, value ...
    pairs.values.reserve(static_cast<size_t>(map->Size()) * 2);
    map->ForEach([&](const RValue* key, const RValue* value) {
        pairs.Add(key);
        pairs.Add(value);
    });
    json_object* node = json_object_new_object();
    for (size_t i = 0; i + 1 < pairs.values.size(); i += 2) {
        const RValue* key = &pairs.values[i];
        std::string name;
        // A string key is used as it stands. Any other kind, and a string without text, goes
        // through RValue_ToString, which is where a struct key's toString may run.
        const char* text = RValue_Kind(key) == VALUE_STRING ? RValue_StringText(key) : nullptr;
        if (text != nullptr) {
            name = text;
        } else {
            TextBuilder b;
            RValue_ToString(&b, key);
            name = b.Text();
        }
        // A later key of the same text replaces the earlier member and moves to the end.
        json_object_object_del(node, name.c_str());
        // The object takes ownership of the child node, so releasing the root releases the whole
        // tree. A null child is stored as a member whose value is JSON null.
        json_object_object_add(node, name.c_str(), FromValue(&pairs.values[i + 1], path));
    }
    path->Leave();
    return node;
}

json_object* FromList(const CDS_List* list, WritePath* path) {
    if (!path->Enter(list)) return nullptr;
    HeldValues items;
    items.values.reserve(static_cast<size_t>(list->Size()));
    list->ForEachItem([&](const RValue* v) { items.Add(v); });
    json_object* node = json_object_new_array();
    // A value that yields no node is still appended, as JSON null, so later items keep their
    // index.
    for (const RValue& item : items.values) json_object_array_add(node, FromValue(&item, path));
    path->Leave();
    return node;
}

json_object* FromArray(RefDynamicArrayOfRValue* array, WritePath* path) {
    if (!path->Enter(array)) return nullptr;
    json_object* node = json_object_new_array();
    for (int32_t i = 0; node && i < array->m_length; ++i)
        json_object_array_add(node, FromValue(array->Element(i), path));
    path->Leave();
    return node;
}

// Does not enter obj on the path itself. The caller must have done so, or a struct that holds
// itself would be followed again before being caught.
json_object* MembersOf(QBObjectBase* obj, WritePath* path) {
    json_object* node = json_object_new_object();
    SlotMap* map = obj->GetSlotMap();
    // A struct without a slot map has no members to write and gives an empty object, not null.
    if (!node || !map) return node;
    // The walk covers the table's capacity, not its member count, because used entries may lie
    // anywhere between empty ones. An entry with hash 0 or no slot is passed over.
    for (int32_t i = 0; i < map->Capacity(); ++i) {
        const SlotMapEntry& e = map->entries[i];
        if (e.hash == 0 || !e.slot) continue;
        const RValue* value = e.slot;
        // An unset member is left out altogether, while one holding undefined is written with the
        // value null.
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
    // The path holds obj, not its element store, so an Array object that contains itself is
    // recognised by the same pointer on the second visit.
    if (QBObjectBase* store = JS_ArrayElementStore(obj)) {
        // An Array object is written as its elements.
        node = json_object_new_array();
        for (int32_t i = 0; node && i < store->m_numSlots; ++i) {
            const RValue* cell = store->m_slots ? &store->m_slots[i] : nullptr;
            // A hole is written as null to keep the positions: with only elements 0 and 2 set, the
            // text is [a, null, c]. Without a slot block, all m_numSlots elements become null.
            json_object_array_add(node, cell && RValue_Kind(cell) != VALUE_UNSET ? FromValue(cell, path) : nullptr);
        }
    } else {
        node = MembersOf(obj, path);
    }
    path->Leave();
    return node;
}

// The meeting point of the recursion: each container writer calls back here for its children with
// the same path. A null result stands for JSON null and is not an error, so callers add it without
// a test.
json_object* FromValue(const RValue* v, WritePath* path) {
    // A marked value is written as the structure it names; a mark on a value that names none (a dead id, or a
    // text or other kind that is no id at all) writes null.
    if (v->kind & DS_MARK_MASK) {
        int32_t id = -1;
        if (!DS_MarkedId(v, &id)) return nullptr;
        // The map bit is tested first, so a value carrying both marks is looked up as a map. What
        // is left after this branch can only be a list.
        if (v->kind & DS_MARK_MAP) {
            const CDS_Map* map = g_DSMapPool.Get(id);
            return map ? FromMap(map, path) : nullptr;
        }
        const CDS_List* list = g_DSListPool.Get(id);
        return list ? FromList(list, path) : nullptr;
    }
    switch (RValue_Kind(v)) {
    case VALUE_INT32: return json_object_new_int(v->v32);
    case VALUE_INT64: {
        const int64_t i = v->v64;
        // Both limits are excluded: 2147483646 is written as an integer, but 2147483647 goes on to
        // the double branch and comes out as 2147483647.0.
        if (i > INT32_MIN && i < INT32_MAX) return json_object_new_int(static_cast<int32_t>(i));
        const double d = static_cast<double>(i);
        // The range test must come before the cast back, since converting 2^63 to int64 is
        // undefined. INT64_MAX rounds up to exactly 2^63 and so falls through to the text form.
        // 2^53 + 1 passes the range test but comes back as 2^53, so it is written as
        // "@i64@20000000000001$i64$".
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == i)
            return Json_NewDouble(d);
        char text[48];
        // Negative values are written as their 64-bit two's complement, at most 16 hex digits, and
        // the reader's cast restores the sign.
        std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(i));
        return Json_NewString(text);
    }
    case VALUE_BOOL: return json_object_new_boolean(v->val != 0.0);
    case VALUE_REAL: return Json_NewDouble(v->val);
    case VALUE_PTR: {
        // A null pointer becomes JSON null. The text of any other pointer reads back as a plain
        // string, not as a pointer.
        if (!v->ptr) return nullptr;
        char text[32];
        std::snprintf(text, sizeof text, "%p", v->ptr);
        return Json_NewString(text);
    }
    case VALUE_STRING: return Json_NewString(RValue_StringText(v));
    case VALUE_ARRAY: return v->pArray ? FromArray(v->pArray, path) : nullptr;
    case VALUE_OBJECT: return v->pObj ? FromStruct(v->pObj, path) : nullptr;
    default: return nullptr; // undefined, null and the other kinds
    }
}

// ---- node -> value -------------------------------------------------------------------------------------------------

void SetOut(RValue* out, RValue value) {
    // The old content is released before the new value is stored, so out must already hold a valid
    // value. The value's reference passes to out and the caller must not release it as well.
    RValue_Free(out);
    *out = value;
}

// Integers outside 32 bits read as doubles of their value.
double IntegerNodeValue(json_object* node) {
    // json-c caps this getter at INT64_MAX for larger unsigned numbers, so that result prompts a
    // second read as unsigned. 18446744073709551615 therefore gives about 1.8e19 instead of
    // 9.2e18. A true INT64_MAX reads the same both ways.
    const int64_t i = json_object_get_int64(node);
    if (i == INT64_MAX) return static_cast<double>(json_object_get_uint64(node));
    return static_cast<double>(i);
}

// A value for a map or list: nested objects and arrays become marked structure ids.
void StructureValue(json_object* node, RValue* out, bool nullIsUndefined) {
    switch (node ? json_object_get_type(node) : json_type_null) {
    // The two callers differ here: a list asks for undefined, a map for a null pointer. json-c
    // represents JSON null by a null node, which the switch above accounts for.
    case json_type_null: SetOut(out, nullIsUndefined ? RValue_MakeUndefined() : RValue_MakePtr(nullptr)); return;
    case json_type_object: {
        // The nested map is built and registered in full before its id is stored as a real. The
        // mark set next is what makes that number a structure rather than a plain value when it is
        // written again.
        RValue v = RValue_MakeReal(JSON_ObjectToDsMap(node));
        v.kind |= DS_MARK_MAP;
        SetOut(out, v);
        return;
    }
    case json_type_array: {
        RValue v = RValue_MakeReal(JSON_ArrayToDsList(node, nullptr));
        v.kind |= DS_MARK_LIST;
        SetOut(out, v);
        return;
    }
    default: JSON_ScalarToRValue(node, out); return;
    }
}

} // namespace

json_object* Json_NewDouble(double d) {
    json_object* node = json_object_new_double(d);
    // The serializer belongs to this one node. A double made directly with json_object_new_double
    // would be written in json-c's own format, so code building nodes should come through here.
    if (node) json_object_set_serializer(node, WriteDouble, nullptr, nullptr);
    return node;
}

json_object* Json_NewString(const char* text) {
    // A null text becomes an empty JSON string, not JSON null.
    json_object* node = json_object_new_string(text ? text : "");
    if (node) json_object_set_serializer(node, WriteString, nullptr, nullptr);
    return node;
}

json_object* JSON_FromRValue(const RValue* value) {
    // Each outermost call starts with an empty path, so depth and repeats are counted from the
    // value given here.
    WritePath path;
    return value ? FromValue(value, &path) : nullptr;
}

json_object* JSON_FromDsMap(const CDS_Map* map) {
    WritePath path;
    return map ? FromMap(map, &path) : nullptr;
}

json_object* JSON_FromDsList(const CDS_List* list) {
    WritePath path;
    return list ? FromList(list, &path) : nullptr;
}

json_object* JSON_FromArray(RefDynamicArrayOfRValue* array) {
    WritePath path;
    return array ? FromArray(array, &path) : nullptr;
}

json_object* JSON_AddStructMembers(QBObjectBase* obj) {
    WritePath path;
    // There is no matching Leave because the path ends with this call. An Array object is not
    // treated specially here: its named members are written, not its elements.
    if (!obj || !path.Enter(obj)) return nullptr;
    return MembersOf(obj, &path);
}

std::string JSON_NodeText(json_object* node) {
    if (!node) return "null";
    // The returned text belongs to the node and is lost with it, so it is copied into the string
    // before the caller releases the node.
    const char* text = json_object_to_json_string_ext(node, JSON_C_TO_STRING_SPACED);
    return text ? text : "null";
}

bool DS_MapToJSONString(int32_t mapId, std::string* out) {
    // Held from the lookup until the text is complete, so the map found by its id stays the one
    // being written.
    DsMutexScope lock;
    const CDS_Map* map = g_DSMapPool.Get(mapId);
    if (!map) return false;
    json_object* node = JSON_FromDsMap(map);
    *out = JSON_NodeText(node);
    json_object_put(node);
    return true;
}

json_object* JSON_Parse(const char* text, size_t length, bool* failed, size_t* stop) {
    // Failure is the starting state, so the early returns below report it without further work.
    if (failed) *failed = true;
    if (stop) *stop = 0;
    if (!text) return nullptr;
    json_tokener* tok = json_tokener_new();
    if (!tok) return nullptr;
    // The terminating NUL goes with the text so that a number or word at its very end is complete.
    std::string whole(text, length);
    json_object* root = json_tokener_parse_ex(tok, whole.c_str(), static_cast<int>(whole.size()) + 1);
    // The error and the stop offset live in the tokener and must be read before it is freed.
    const bool bad = json_tokener_get_error(tok) != json_tokener_success;
    const size_t end = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    // The text "null" parses to a null root without an error, so this flag is what tells it from a
    // failed parse.
    if (failed) *failed = bad;
    if (stop) *stop = end;
    if (bad && root) {
        json_object_put(root);
        root = nullptr;
    }
    return root;
}

void JSON_ScalarToRValue(json_object* node, RValue* out) {
    switch (node ? json_object_get_type(node) : json_type_null) {
    case json_type_null: SetOut(out, RValue_MakePtr(nullptr)); return;
    case json_type_boolean: SetOut(out, RValue_MakeReal(json_object_get_boolean(node) ? 1 : 0)); return;
    case json_type_double: SetOut(out, RValue_MakeReal(json_object_get_double(node))); return;
    case json_type_int: SetOut(out, RValue_MakeReal(IntegerNodeValue(node))); return;
    case json_type_string: {
        const char* s = json_object_get_string(node);
        const size_t length = static_cast<size_t>(json_object_get_string_len(node));
        unsigned long long bits = 0;
        // More than 10 bytes means the two 5-byte markers cannot overlap and have something
        // between them. If no hex number follows the first marker, sscanf fails and the text stays
        // an ordinary string.
        if (length > 10 && std::strncmp(s, "@i64@", 5) == 0 && std::strcmp(s + length - 5, "$i64$") == 0 &&
            std::sscanf(s, "@i64@%llx", &bits) == 1) {
            SetOut(out, RValue_MakeInt64(static_cast<int64_t>(bits)));
            return;
        }
        RValue_Free(out);
        *out = RValue_MakeUndefined();
        RValue_CreateStringLen(out, s, length);
        return;
    }
    // Objects and arrays are no scalars and give 0 here. The other readers handle those two types
    // before they call this function.
    default: SetOut(out, RValue_MakeReal(0)); return;
    }
}

void JSON_ToRValue(RValue* out, json_object* node) {
    switch (node ? json_object_get_type(node) : json_type_null) {
    case json_type_object: {
        QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        Object_InitPlain(obj);
        obj->m_className = "___struct___";
        RValue v = RValue_MakeUndefined();
        v.pObj = obj;
        v.kind = VALUE_OBJECT;
        SetOut(out, v);
        // The recursion below allocates more objects, so the struct is protected from the
        // collector until all its members are in place.
        GCProtectScope protect(obj);
        json_object_object_foreach(node, key, member) {
            RValue item = RValue_MakeUndefined();
            JSON_ToRValue(&item, member);
            obj->AddRValue(key, &item, 7);
            RValue_Free(&item);
        }
        return;
    }
    case json_type_array: {
        const int32_t count = static_cast<int32_t>(json_object_array_length(node));
        RValue_Free(out);
        *out = RValue_MakeUndefined();
        RValue_CreateArray(out, count);
        // The array already has its full length, so filling it from the end puts each element at
        // its own index. An empty JSON array skips the loop and leaves an empty script array.
        for (int32_t i = count - 1; i >= 0; --i) {
            RValue item = RValue_MakeUndefined();
            JSON_ToRValue(&item, json_object_array_get_idx(node, static_cast<size_t>(i)));
            // The element is looked up after the recursive call, not before, so no cell pointer is
            // kept across it.
            RValue_Copy(out->pArray->Element(i), &item);
            RValue_Free(&item);
        }
        return;
    }
    default: JSON_ScalarToRValue(node, out); return;
    }
}

void JSON_FillDsMap(json_object* object, CDS_Map* map) {
    if (!object || !map || json_object_get_type(object) != json_type_object) return;
    json_object_object_foreach(object, key, member) {
        RValue k = RValue_MakeUndefined();
        RValue_CreateString(&k, key);
        RValue v = RValue_MakeUndefined();
        StructureValue(member, &v, false);
        map->Add(&k, &v);
        RValue_Free(&k);
        RValue_Free(&v);
    }
}

void JSON_FillDsList(json_object* node, const char* key, CDS_List* list) {
    // With a key, the array is taken from that member of the object. An absent member leaves node
    // null, and the list then stays as it was.
    if (key && node) node = json_object_object_get_ex(node, key, &node) ? node : nullptr;
    if (!node || !list || json_object_get_type(node) != json_type_array) return;
    const size_t count = json_object_array_length(node);
    for (size_t i = 0; i < count; ++i) {
        RValue v = RValue_MakeUndefined();
        StructureValue(json_object_array_get_idx(node, i), &v, true);
        list->Add(&v);
        RValue_Free(&v);
    }
}

int32_t JSON_ObjectToDsMap(json_object* object) {
    // Nested objects enter this function again on the same thread, and JSON_ToDsMap already holds
    // the lock when it calls, so the lock must allow re-entry.
    DsMutexScope lock;
    auto* map = new CDS_Map();
    JSON_FillDsMap(object, map);
    // The id is taken only once the map is filled, and its slot is set straight after. No nested
    // build comes between the two steps, and a half-filled map is never in the pool.
    const int32_t id = DS_NewMapIndex();
    g_DSMapPool.slots[id] = map;
    return id;
}

int32_t JSON_ArrayToDsList(json_object* node, const char* key) {
    // Takes no lock of its own, unlike the map form: the caller must hold "DsMutex" through the
    // filling and the registration.
    auto* list = new CDS_List();
    JSON_FillDsList(node, key, list);
    const int32_t id = DS_NewListIndex();
    g_DSListPool.slots[id] = list;
    return id;
}

int32_t JSON_ToDsMap(const char* text, int32_t mapId) {
    // Parsing is done before the lock is taken. A null text has length 0 and fails in JSON_Parse,
    // which leads to the -1 below.
    json_object* root = JSON_Parse(text, text ? std::strlen(text) : 0);
    const json_type rootType = root ? json_object_get_type(root) : json_type_null;
    if (rootType != json_type_object && rootType != json_type_array) {
        json_object_put(root);
        return -1;
    }
    int32_t result = -1;
    {
        DsMutexScope lock;
        if (json_object_get_type(root) == json_type_array) {
            // A list at the top is held under "default", as json_decode holds one.
            CDS_Map* map = mapId < 0 ? new CDS_Map() : g_DSMapPool.Get(mapId);
            if (map) {
                RValue key = RValue_MakeUndefined();
                RValue_CreateString(&key, "default");
                RValue value = RValue_MakeUndefined();
                StructureValue(root, &value, false);
                // When the map does not take the entry, nothing else holds the list just
                // registered, so it is destroyed here by its id.
                if (!map->Add(&key, &value) && (value.kind & DS_MARK_LIST)) DS_ListDestroy(RValue_ToInt32(&value));
                RValue_Free(&key);
                RValue_Free(&value);
                // Only a new map needs an id. For an existing map the result stays -1 even when
                // the entry was added, so -1 alone does not mean failure.
                if (mapId < 0) {
                    result = DS_NewMapIndex();
                    g_DSMapPool.slots[result] = map;
                }
            }
        } else if (mapId < 0) {
            result = JSON_ObjectToDsMap(root);
        } else if (CDS_Map* map = g_DSMapPool.Get(mapId)) {
            JSON_FillDsMap(root, map);
        }
    }
    json_object_put(root);
    return result;
}
