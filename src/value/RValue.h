// RValue.h: the 16-byte script value, its kinds, reference-counted strings and the inline copy and release rules.
//
// Every value a script holds, passes or returns is an RValue: 8 bytes of payload, a 32-bit flags word and a
// 32-bit kind word whose low 24 bits hold the RValueKind (the top 8 bits ride along with every copy).
//
// Ownership, in one breath:
//   - string (1): the RefString record is shared and counted; it is freed when the count falls to 0;
//   - array (2): the RefDynamicArrayOfRValue counts its values only to decide copy-on-write; it is never freed
//     by a release, only by the collector;
//   - struct (6) / accessor (11): objects are not counted; the collector frees them;
//   - ptr (3) with RVALUE_FLAG_OWNS_PTR: the value owns the pointee (an IRValueOwned) and deletes it when released.
//     Copies never carry the owning flag: only the original cell owns the pointee.
//   - undefined (5) is what a release leaves; unset (0xFFFFFF) marks a slot created but never assigned and is what a
//     lookup of a missing variable yields. The two are different states.
//
// The value is a plain aggregate (trivially copyable) so the VM stack can move it with memcpy; the reference rules
// are applied by the RValue_* functions below, never by C++ constructors.
//
// Threads: values live on the main thread. The "GC Thread" may release strings of dead objects; string counts are
// atomic so a raise on one thread and a drop on the other never lose each other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

class RefDynamicArrayOfRValue;
class QBObjectBase;
struct RValue;

// ---- Kinds ---------------------------------------------------------------------------------------------------------

enum RValueKind : uint32_t {
    VALUE_REAL = 0,        // "number": IEEE double
    VALUE_STRING = 1,      // "string": RefString* (may be null: the empty text)
    VALUE_ARRAY = 2,       // "array": RefDynamicArrayOfRValue* (may be null)
    VALUE_PTR = 3,         // "ptr": raw pointer
    VALUE_VEC3 = 4,        // "vec3": no payload
    VALUE_UNDEFINED = 5,   // "undefined"
    VALUE_OBJECT = 6,      // "struct" ("method" for a function object): QBObjectBase*
    VALUE_INT32 = 7,       // "int32": only the first 4 payload bytes are the value
    VALUE_VEC4 = 8,        // "vec4"
    VALUE_VEC44 = 9,       // "vec44"
    VALUE_INT64 = 10,      // "int64"
    VALUE_ACCESSOR = 11,   // "accessor": QBObjectBase* set by the property runtime (copies drop the payload)
    VALUE_NULL = 12,       // "null"
    VALUE_BOOL = 13,       // "bool": IEEE double 0.0 or 1.0
    VALUE_ITERATOR = 14,   // "iterator": 8 opaque bytes
    VALUE_UNSET = 0xFFFFFF // created but never assigned; named "unknown"
};

constexpr uint32_t MASK_KIND_RVALUE = 0x00FFFFFFu;
constexpr uint32_t RVALUE_KIND_COUNT = 15; // kinds 0..14 have names; everything else is "unknown"

// Flags word bits.
constexpr uint32_t RVALUE_FLAG_ENUMERABLE = 0x1;
constexpr uint32_t RVALUE_FLAG_CONFIGURABLE = 0x2;
constexpr uint32_t RVALUE_FLAG_WRITABLE = 0x4;
constexpr uint32_t RVALUE_FLAG_OWNS_PTR = 0x8; // ptr value owns its pointee (never copied)

// The pointee of an owning ptr value: deleted through its virtual destructor when the value is released.
class IRValueOwned {
public:
    virtual ~IRValueOwned();
};

// ---- RefString -----------------------------------------------------------------------------------------------------

// The 16-byte reference-counted string record: UTF-8 text (NUL-terminated, owned; null for an empty string made
// from a null text), the count of holders and the byte length without the NUL. The count is the main thread's, a
// plain integer (a locked add and subtract on every push, argument and release were most of the time of code that
// passes strings around): a thread that gives strings up hands them to the main thread (t_RefStringReleaseSink).
struct RefString {
    char* text;
    int32_t count;
    int32_t length;

    // Readers treat a null record and a null text alike as "".
    static const char* Text(const RefString* r) { return (r && r->text) ? r->text : ""; }
};
static_assert(sizeof(RefString) == 16, "RefString is a 16-byte record");

// What a walk by code points has learnt of a text, kept in the text's block just before its first byte (so the
// record stays 16 bytes and every text of a record has one). Both words start at 0 ("nothing known yet"); the
// string built-ins fill them in (builtins/StringIndex.h). A text never changes once its record is made, so any
// thread that fills a word in writes what any other would: each word is atomic and read and written relaxed, and
// a word is only ever replaced whole, so a reader sees either nothing or a pair that belongs together.
struct RefStringIndex {
    std::atomic<uint64_t> shape;    // 0: not measured; else the kind of text, its length to the first NUL and its
                                    // number of code points (StringIndex.cpp packs them)
    std::atomic<uint64_t> position; // (code-point index << 32) | byte offset of a code point looked up lately
};
static_assert(sizeof(RefStringIndex) == 16, "the index keeps the text 16-byte aligned");

// The index of a record's text; null for a null record or a null text.
inline RefStringIndex* RefString_Index(const RefString* r) {
    return (r && r->text) ? reinterpret_cast<RefStringIndex*>(r->text) - 1 : nullptr;
}

// New record holding a copy of `text` (null gives a null text, length 0), count 1.
RefString* RefString_Create(const char* text);
// New record holding a copy of `len` bytes of `text` (may contain NUL bytes), NUL-terminated, count 1.
RefString* RefString_CreateLen(const char* text, size_t len);
// New record taking ownership of a text allocated with RefString_AllocText; count 1.
RefString* RefString_Adopt(char* text, size_t len);
// Allocates room for len bytes plus the terminating NUL (and the text's index before them), for RefString_Adopt.
// The only way to allocate a record's text: RefString_Release frees the block from the index on.
char* RefString_AllocText(size_t len);

inline void RefString_IncRef(RefString* r) { ++r->count; }
// Frees the text and the record (the count has fallen to 0).
void RefString_Destroy(RefString* r);
// Null on the main thread. On a thread that releases values for it (the collector's "GC Thread", which releases the
// contents of dead objects), where that thread's releases of strings go instead: the main thread lowers their counts
// later (GC.h: GCDeferredList).
using RefStringReleaseSink = void (*)(RefString* r);
extern constinit thread_local RefStringReleaseSink t_RefStringReleaseSink;
// Lowers the count; when it was 1 the text and the record are freed. On a thread with a sink, the record goes there.
inline void RefString_Release(RefString* r) {
    if (__builtin_expect(t_RefStringReleaseSink != nullptr, 0)) {
        t_RefStringReleaseSink(r);
        return;
    }
    if (--r->count == 0) RefString_Destroy(r);
}
// Null-tolerant RefString_Release; returns null for the caller to store back.
inline RefString* RefString_ReleaseToNull(RefString* r) {
    if (r) RefString_Release(r);
    return nullptr;
}

// The reference-count lock "MemoryManagerMutex" (re-entrant, separate from the memory manager's own lock). String
// counts belong to the main thread, so the copy and release rules do not need it; it stays for code that must see a
// record's count and text change together.
void MemoryManager_Lock();
void MemoryManager_Unlock();

// ---- RValue --------------------------------------------------------------------------------------------------------

struct RValue {
    union {
        double val;                      // number, bool
        int32_t v32;                     // int32
        int64_t v64;                     // int64, iterator, raw payload
        void* ptr;                       // ptr
        RefString* pRefString;           // string
        RefDynamicArrayOfRValue* pArray; // array
        QBObjectBase* pObj;              // struct, accessor
    };
    uint32_t flags;
    uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "RValue is a 16-byte cell");
static_assert(offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12, "payload, flags, kind in this order");

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }

// ---- Process-wide state the copy rules read ---------------------------------------------------------------------

// The current array owner: the self of the run or script call being executed (set by the interpreter and by
// @@array_set_owner@@). An array written through a value is copied first when its owner differs from this.
extern int64_t g_CurrentArrayOwner;

// The write-owner stack (its full interface is in GC.h): the container that the stores in progress write into.
// Copies of array and struct values take the write barrier against its top; an empty stack means no barrier.
extern QBObjectBase** g_GCProtectStack;
extern int g_GCProtectCount;
inline QBObjectBase* GCProtect_Top() { return g_GCProtectCount > 0 ? g_GCProtectStack[g_GCProtectCount - 1] : nullptr; }

// Out-of-line halves of the copy and release rules for the kinds that touch other objects.
void RValue_CopyArrayRef(RefDynamicArrayOfRValue* a);    // count + 1, owner marking, barrier against the top
void RValue_ReleaseArrayRef(RefDynamicArrayOfRValue* a); // count - 1, owner marking; never frees
void RValue_BarrierTop(QBObjectBase* obj);               // GC_WriteBarrier(GCProtect_Top(), obj)
void RValue_DeleteOwned(void* p);                        // deletes an IRValueOwned pointee

// ---- Fresh values (no release of anything: for new cells and temporaries) ----------------------------------------

inline RValue RValue_MakeReal(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
inline RValue RValue_MakeBool(bool b) {
    RValue v;
    v.val = b ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    return v;
}
inline RValue RValue_MakeInt32(int32_t i) {
    RValue v;
    v.v64 = 0;
    v.v32 = i;
    v.flags = 0;
    v.kind = VALUE_INT32;
    return v;
}
inline RValue RValue_MakeInt64(int64_t i) {
    RValue v;
    v.v64 = i;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return v;
}
inline RValue RValue_MakeUndefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
    return v;
}
inline RValue RValue_MakeUnset() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNSET;
    return v;
}
inline RValue RValue_MakeNull() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_NULL;
    return v;
}
// A ptr value; `owns` makes the value the owner of an IRValueOwned pointee.
inline RValue RValue_MakePtr(void* p, bool owns = false) {
    RValue v;
    v.ptr = p;
    v.flags = owns ? RVALUE_FLAG_OWNS_PTR : 0;
    v.kind = VALUE_PTR;
    return v;
}
// A struct value referring to an object; no barrier (the caller stores it somewhere and takes the barrier there).
inline RValue RValue_MakeObject(QBObjectBase* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// ---- Release and copy ---------------------------------------------------------------------------------------------

// Releases what the value holds (string count - 1; array count - 1 with owner marking; owning ptr deleted), then
// leaves undefined with flags 0 and a null payload.
inline void RValue_Free(RValue* v) {
    const uint32_t k = v->kind & MASK_KIND_RVALUE;
    if (k == VALUE_STRING) {
        if (v->pRefString) RefString_Release(v->pRefString);
    } else if (k == VALUE_ARRAY) {
        if (v->pArray) RValue_ReleaseArrayRef(v->pArray);
    } else if (k == VALUE_PTR && (v->flags & RVALUE_FLAG_OWNS_PTR) && v->ptr) {
        RValue_DeleteOwned(v->ptr);
    }
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

// Bit set of kinds whose cells may hold a reference that RValue_Free releases (a string, an array, an owned pointer).
constexpr uint32_t RVALUE_HOLDING_KINDS = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR);

// The release of a cell that is given up (a finished call's argument, a cell popped off a stack): only a cell that may
// hold a reference goes through RValue_Free; any other is left as it is, with nothing to release.
// Whether the cell's kind is one of RVALUE_HOLDING_KINDS, which are the consecutive kinds string .. ptr: one
// subtraction and compare.
static_assert(RVALUE_HOLDING_KINDS == ((1u << (VALUE_PTR + 1)) - (1u << VALUE_STRING)),
              "the holding kinds are string .. ptr");
inline bool RValue_MayHold(const RValue* v) {
    return (v->kind & MASK_KIND_RVALUE) - VALUE_STRING <= VALUE_PTR - VALUE_STRING;
}
inline void RValue_ReleaseGivenUp(RValue* v) {
    if (RValue_MayHold(v)) RValue_Free(v);
}

// Bit set of kinds whose 8 payload bytes are copied as they are.
constexpr uint32_t RVALUE_COPY8_KINDS = (1u << VALUE_REAL) | (1u << VALUE_PTR) | (1u << VALUE_UNDEFINED) |
                                        (1u << VALUE_INT64) | (1u << VALUE_BOOL) | (1u << VALUE_ITERATOR);

// Copies src's payload, kind and flags into dest, whose old content has already been dealt with. The owning flag
// never travels: only the original cell owns a pointee.
inline void RValue_CopyInto(RValue* dest, const RValue* src) {
    const uint32_t k = src->kind & MASK_KIND_RVALUE;
    dest->kind = src->kind;
    dest->flags = src->flags & ~RVALUE_FLAG_OWNS_PTR;
    if (k < 32 && ((RVALUE_COPY8_KINDS >> k) & 1u)) { // the common case: no reference to follow
        dest->v64 = src->v64;
        return;
    }
    dest->v64 = 0;
    switch (k) {
    case VALUE_STRING:
        dest->pRefString = src->pRefString;
        if (src->pRefString) RefString_IncRef(src->pRefString);
        break;
    case VALUE_ARRAY:
        dest->pArray = src->pArray;
        if (src->pArray) RValue_CopyArrayRef(src->pArray);
        break;
    case VALUE_OBJECT:
        dest->pObj = src->pObj;
        if (src->pObj && g_GCProtectCount > 0) RValue_BarrierTop(src->pObj);
        break;
    case VALUE_INT32: dest->v32 = src->v32; break;
    default: // vec3, vec4, vec44, accessor, null, unset, unknown kinds: payload stays null
        break;
    }
}

// Copy-assignment of the interpreter and most stores: releases a string or array held by dest (an owning ptr held
// by dest is left alone), then copies src by its kind. dest and src may be the same cell.
inline void RValue_Copy(RValue* dest, const RValue* src) {
    if (dest == src) return;
    const uint32_t dk = dest->kind & MASK_KIND_RVALUE;
    if (dk == VALUE_STRING) {
        dest->pRefString = RefString_ReleaseToNull(dest->pRefString);
    } else if (dk == VALUE_ARRAY) {
        if (dest->pArray) RValue_ReleaseArrayRef(dest->pArray);
        dest->kind = VALUE_UNDEFINED;
    }
    RValue_CopyInto(dest, src);
}

// The variable-store assignment: a dest holding a "Property" accessor object calls its setter; the same cell does
// nothing; otherwise the full release (owning ptr deleted) and a copy. `self` and `index` go to the setter.
void RValue_Assign(RValue* dest, const RValue* src, QBObjectBase* self, int index);
// Reads a value for the interpreter: a src holding a "Property" accessor object calls its getter; otherwise as
// RValue_Copy.
void RValue_Read(RValue* dest, const RValue* src, QBObjectBase* self, int index);

// ---- Strings ------------------------------------------------------------------------------------------------------

// Makes a fresh cell a string {copy of text, count 1}; does not release the old content nor touch the flags.
void RValue_CreateString(RValue* v, const char* text);
// As RValue_CreateString for `len` bytes of text.
void RValue_CreateStringLen(RValue* v, const char* text, size_t len);
// RValue_Free, then a new string; flags end 0. Returns the new text (null for a null text).
const char* RValue_SetString(RValue* v, const char* text);
// RValue_Free, then the number d; flags end 0.
inline void RValue_SetReal(RValue* v, double d) {
    RValue_Free(v);
    *v = RValue_MakeReal(d);
}
// RValue_Free, then the value refers to `record` (count + 1); flags 0.
void RValue_SetStringRecord(RValue* v, RefString* record);
// The text of a string value ("" for a null record or text); null when the value is not a string.
inline const char* RValue_StringText(const RValue* v) {
    return (RValue_Kind(v) == VALUE_STRING) ? RefString::Text(v->pRefString) : nullptr;
}

// ---- Names --------------------------------------------------------------------------------------------------------

// "number", "string", ..., "struct" or "method" for a function object, "unknown" for unset and unknown kinds.
const char* RValue_KindName(const RValue* v);
// The name of a kind number alone (kind 6 gives "struct").
const char* RValue_KindNameOf(uint32_t kind);
