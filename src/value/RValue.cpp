// RValue.cpp: string records, the out-of-line halves of the value release and copy rules, and kind names.
#include "value/RValue.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "value/Error.h"
#include "value/ValueMemory.h"

// Builds and frees the counted string records behind string values, and puts them into cells. A
// text is allocated first with its index in front, filled, then handed to a record that starts
// with one holder; release runs the same path backwards once the count reaches 0. The rest is
// small support for values: deletion of owned pointees, a process-wide lock and kind names.
int64_t g_CurrentArrayOwner = 0;

IRValueOwned::~IRValueOwned() = default;

// The cast from void* adjusts nothing, so p must have been stored as an IRValueOwned pointer; the
// virtual destructor then reaches the derived type.
void RValue_DeleteOwned(void* p) { delete static_cast<IRValueOwned*>(p); }

// ---- RefString ---------------------------------------------------------------------------------------------------

char* RefString_AllocText(size_t len) {
    // One block holds index, text and NUL: for len 5 that is 16 + 5 + 1 = 22 bytes, with the text
    // at offset 16.
    void* block = Value_Alloc(sizeof(RefStringIndex) + len + 1, false);
    if (!block) return nullptr;
    RefStringIndex* index = static_cast<RefStringIndex*>(block);
    new (&index->shape) std::atomic<uint64_t>(0);
    new (&index->position) std::atomic<uint64_t>(0);
    char* t = reinterpret_cast<char*>(index + 1);
    t[len] = '\0';
    return t;
}

// Frees a text made by RefString_AllocText (null does nothing).
static void RefString_FreeText(char* text) {
    if (!text) return;
    // The block begins one index before the text, and that address is the one to free.
    RefStringIndex* index = reinterpret_cast<RefStringIndex*>(text) - 1;
    index->shape.~atomic();
    index->position.~atomic();
    Value_Free(index);
}

constinit thread_local RefStringReleaseSink t_RefStringReleaseSink = nullptr;

// Takes the text over even on failure: if no record can be allocated, the text is freed here, so
// the caller must not free it again.
RefString* RefString_Adopt(char* text, size_t len) {
    RefString* r = static_cast<RefString*>(Value_Alloc(sizeof(RefString), false));
    if (!r) {
        RefString_FreeText(text);
        return nullptr;
    }
    r->text = text;
    r->count = 1;
    // Texts longer than 2 GiB cannot be described by the record; the string functions refuse them before here.
    r->length = text ? static_cast<int32_t>(len) : 0;
    return r;
}

RefString* RefString_CreateLen(const char* text, size_t len) {
    // The limit keeps length plus NUL within a signed 32-bit integer. If the error call returns,
    // an empty string is made instead.
    if (len > 0x7FFFFFFEu) {
        Runtime_Error("String too long (%llu bytes)", static_cast<unsigned long long>(len));
        len = 0;
    }
    char* t = RefString_AllocText(len);
    // Without memory for the text, the record has a null text and reads as "".
    if (!t) return RefString_Adopt(nullptr, 0);
    if (len) std::memcpy(t, text, len);
    return RefString_Adopt(t, len);
}

RefString* RefString_Create(const char* text) {
    if (!text) return RefString_Adopt(nullptr, 0);
    return RefString_CreateLen(text, std::strlen(text));
}

void RefString_Destroy(RefString* r) {
    RefString_FreeText(r->text);
    r->text = nullptr;
    r->length = 0;
    Value_Free(r);
}

static std::recursive_mutex& RefCountMutex() {
    static std::recursive_mutex m; // "MemoryManagerMutex" of the string counts, made on first use
    return m;
}
void MemoryManager_Lock() { RefCountMutex().lock(); }
void MemoryManager_Unlock() { RefCountMutex().unlock(); }

// ---- Strings in values -------------------------------------------------------------------------------------------

void RValue_CreateString(RValue* v, const char* text) {
    v->pRefString = RefString_Create(text);
    v->kind = VALUE_STRING;
}

void RValue_CreateStringLen(RValue* v, const char* text, size_t len) {
    v->pRefString = RefString_CreateLen(text, len);
    v->kind = VALUE_STRING;
}

const char* RValue_SetString(RValue* v, const char* text) {
    RValue_Free(v);
    RValue_CreateString(v, text);
    v->flags = 0;
    return v->pRefString ? v->pRefString->text : nullptr;
}

void RValue_SetStringRecord(RValue* v, RefString* record) {
    RValue_Free(v);
    v->pRefString = record;
    if (record) RefString_IncRef(record);
    v->flags = 0;
    v->kind = VALUE_STRING;
}

// ---- Names -------------------------------------------------------------------------------------------------------

static const char* const s_KindNames[RVALUE_KIND_COUNT] = {
    "number", "string", "array", "ptr",      "vec3", "undefined", "struct",   "int32",
    "vec4",   "vec44",  "int64", "accessor", "null", "bool",      "iterator",
};

const char* RValue_KindNameOf(uint32_t kind) {
    // Dropping the top 8 bits makes 0x01000001 kind 1, "string"; unset, 0xFFFFFF, stays beyond the
    // table.
    kind &= MASK_KIND_RVALUE;
    return kind < RVALUE_KIND_COUNT ? s_KindNames[kind] : "unknown";
}
