// JSArray.cpp: "Array" objects, the Object, Boolean and String call and construct routines, sort comparators.
#include "value/JSArray.h"

#include <cmath>
#include <cstring>

#include "value/Collector.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/Prototypes.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/ValueMemory.h"

namespace {

// Builds and serves script arrays, and supplies the native routines behind Object, Boolean and
// String calls and the two sort comparisons. An array is a plain object whose slot 1 points to a
// separate store object: the store's m_slots hold the elements, m_numSlots is the length and
// m_capacity the number of cells allocated. Creation goes through NewArrayObject; element writes
// go through JS_ArrayStore, while the length setter resizes the same cells directly. Prototypes
// and property hooks come from s_Class, so JS_SetArrayClass has to run before creation for an
// object to receive them. Native routines hand back their value through SetResult, which takes
// over the reference it is given.
constexpr uint32_t kAttrEnumerable = 1, kAttrConfigurable = 2, kAttrWritable = 4;
constexpr uint32_t kElementAttrs = kAttrConfigurable | kAttrWritable; // 6
// Lengths are kept in int32 fields, so this is the largest count; the highest usable index is one
// less, 2147483646.
constexpr int64_t kMaxLength = 0x7FFFFFFF;

// Read at the moment an object is made: later changes do not reach existing objects. Members may
// be null, and the creation code tests each one and then leaves the plain object's default in
// place.
JSArrayClass s_Class;

// Throws through the interpreter (g_ObjectRuntime.throwError); without it the error goes to Runtime_Error.
void Throw(const char* className, const char* message) {
    // Callers return straight after Throw and do not count on it unwinding the stack.
    if (g_ObjectRuntime.throwError) return g_ObjectRuntime.throwError(className, message);
    Runtime_Error("%s: %s", className, message);
}

// Moves v into result: no copy is taken, so the caller must own v and must not free it afterwards.
// The old content of result is released first, so a value borrowed from elsewhere has to be copied
// before it is passed here.
void SetResult(RValue* result, const RValue& v) {
    RValue_Free(result);
    *result = v;
}

// Compares the text, not the pointer, so any object carrying this class name matches. A null
// object or a null class name gives false.
bool IsClass(const QBObjectBase* obj, const char* name) {
    return obj && obj->m_className && std::strcmp(obj->m_className, name) == 0;
}

// A plain object: "Object", default hooks, the "[[Object]]" prototype, or Object.prototype once installed.
QBObjectBase* NewPlainObject() {
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlain(obj);
    if (s_Class.objectPrototype) {
        obj->m_prototype = s_Class.objectPrototype;
        GC_WriteBarrier(obj, obj->m_prototype);
    }
    return obj;
}

// Slot 0 of an array or a Boolean object: a companion plain object whose "constructor" is the object.
void AddCompanion(QBObjectBase* obj) {
    // The two objects refer to each other, so each link needs its own store: the companion's
    // through AddObject, the object's through slot 0 and the barrier below.
    QBObjectBase* companion = NewPlainObject();
    companion->AddObject("constructor", obj, kElementAttrs);
    RValue* s0 = obj->SlotCell(0);
    RValue_Free(s0);
    *s0 = RValue_MakeObject(companion);
    s0->flags = 0;
    GC_WriteBarrier(obj, companion);
}

// The accessor pair of "length", shared by every array: its getter and setter function objects stay rooted.
QBObjectBase* LengthFunction(bool setter) {
    static CScriptRef* s_Getter = nullptr;
    static CScriptRef* s_Setter = nullptr;
    // A reference to the static pointer, so the assignment below fills the cache itself. The
    // function is made on first use, and again when the cached one holds no collector slot
    // (GC_ReleaseSlot sets it to -1).
    CScriptRef*& fn = setter ? s_Setter : s_Getter;
    if (!fn || fn->m_gcSlot < 0) {
        fn = new CScriptRef(0, VALUE_UNSET);
        fn->m_native = setter ? JS_Array_SetLength : JS_Array_GetLength;
        fn->m_name = "length";
        // A static pointer is not a reference the collector can follow; without the root the
        // shared function could be collected while arrays still to be made expect it.
        GC_AddRoot(fn);
    }
    return fn;
}

QBObjectBase* NewLengthAccessor() {
    QBObjectBase* pair = QBObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSORPAIR, false);
    pair->m_className = "AccessorPair";
    GCProtectScope protect(pair);
    // Slot 0 receives the getter and slot 1 the setter. The functions are shared, but each array
    // gets a pair object of its own.
    for (int which = 0; which < 2; ++which) {
        QBObjectBase* fn = LengthFunction(which == 1);
        RValue* cell = pair->GetOrCreateSlot(which);
        cell->pObj = fn;
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
        GC_WriteBarrier(pair, fn);
    }
    return pair;
}

// Resizes the element cells of a store to `capacity` (new cells as `fill`); false when memory ran out.
bool ResizeCells(QBObjectBase* store, int32_t capacity, const RValue& fill) {
    // A store without cells counts as capacity 0 whatever its m_capacity says; JS_ArrayStore and
    // JS_Array_SetLength use the same test.
    const int32_t old = store->m_slots ? store->m_capacity : 0;
    if (capacity == old) return true;
    if (capacity == 0) {
        Value_Free(store->m_slots);
        store->m_slots = nullptr;
        store->m_capacity = 0;
        return true;
    }
    auto* cells = static_cast<RValue*>(Value_Realloc(store->m_slots, sizeof(RValue) * static_cast<size_t>(old),
                                                     sizeof(RValue) * static_cast<size_t>(capacity), false));
    if (!cells) return false;
    // The added memory holds no valid values yet. It must be filled before the cells are
    // published, since later stores free a cell's old content and the collector may look at it.
    for (int32_t i = old; i < capacity; ++i) cells[i] = fill;
    store->m_slots = cells;
    store->m_capacity = capacity;
    return true;
}

// A whole number in 0 .. limit, as a number value; -1 otherwise.
int64_t WholeIndex(const RValue* key, int64_t limit) {
    double d;
    switch (RValue_Kind(key)) {
    case VALUE_REAL: d = key->val; break;
    case VALUE_INT32: d = key->v32; break;
    case VALUE_INT64: return key->v64 >= 0 && key->v64 <= limit ? key->v64 : -1;
    default: return -1;
    }
    // Written as a negated test so that NaN, which fails both comparisons, is rejected before the
    // cast to an integer.
    if (!(d >= 0 && d <= static_cast<double>(limit)) || d != std::floor(d)) return -1;
    return static_cast<int64_t>(d);
}

// The index of an element read: the key's int32 value, a number truncated toward zero.
int32_t ReadIndex(const RValue* key) {
    RValue n = RValue_MakeUndefined();
    if (JS_ToNumber(&n, key, false) != 0) return -1;
    double d = RValue_Kind(&n) == VALUE_INT64 ? static_cast<double>(n.v64) : n.val;
    RValue_Free(&n);
    if (!std::isfinite(d)) return 0;
    d = std::trunc(d);
    if (d < -2147483648.0 || d > 2147483647.0) return -1;
    return static_cast<int32_t>(d);
}

// Returns an array of length 0 with room for `capacity` elements. The caller sets the store's
// m_numSlots if it fills cells itself; storeOut saves it from looking the store up again.
QBObjectBase* NewArrayObject(int32_t capacity, QBObjectBase** storeOut) {
    QBObjectBase* arr = NewPlainObject();
    // Makes the array the current write owner while its parts are created, so that value copies
    // made meanwhile take their barrier against it.
    GCProtectScope protect(arr);
    arr->m_className = "Array";
    if (s_Class.arrayPrototype) {
        arr->m_prototype = s_Class.arrayPrototype;
        GC_WriteBarrier(arr, arr->m_prototype);
    }
    arr->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    if (s_Class.getOwn) arr->m_getOwnProperty = s_Class.getOwn;
    if (s_Class.define) arr->SetDefineOwnProperty(s_Class.define);
    if (s_Class.del) arr->SetDeleteProperty(s_Class.del);
    QBObjectBase* pair = NewLengthAccessor();
    RValue* length = arr->GetSlotByName("length");
    RValue_Free(length);
    *length = RValue_MakeObject(pair);
    length->flags = kElementAttrs;
    GC_WriteBarrier(arr, pair);
    AddCompanion(arr);
    QBObjectBase* store = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_INSTANCE, false);
    store->m_numSlots = 0;
    // The result is not needed: if memory ran out the store simply has no cells, and a later
    // JS_ArrayStore starts again from capacity 0. Spare cells are unset, which marks them as never
    // written.
    ResizeCells(store, capacity, RValue_MakeUnset());
    RValue* s1 = arr->SlotCell(1);
    RValue_Free(s1);
    *s1 = RValue_MakeObject(store);
    s1->flags = 0;
    GC_WriteBarrier(arr, store);
    if (storeOut) *storeOut = store;
    return arr;
}

} // namespace

void JS_SetArrayClass(const JSArrayClass& cls) { s_Class = cls; }

// The capacity is only reserved: the new array's length is 0. Negative requests count as 0.
void JS_CreateArray(RValue* result, int32_t capacity) {
    if (capacity < 0) capacity = 0;
    SetResult(result, RValue_MakeObject(NewArrayObject(capacity, nullptr)));
}

// The way from an array to its elements. Gives null for anything not of class "Array" and for an
// array whose slot 1 holds no object; callers have to handle that.
QBObjectBase* JS_ArrayElementStore(QBObjectBase* array) {
    if (!IsClass(array, "Array")) return nullptr;
    RValue* s1 = array->SlotCell(1);
    if (!s1 || RValue_Kind(s1) != VALUE_OBJECT || !s1->pObj) return nullptr;
    return s1->pObj;
}

// Stores a copy of value, growing the cells and the length as needed. Returns false, with the
// elements unchanged, for a null store, an index past the limit or lack of memory.
bool JS_ArrayStore(QBObjectBase* store, uint64_t index, const RValue* value) {
    if (!store) return false;
    if (index >= static_cast<uint64_t>(kMaxLength)) {
        Runtime_Error("Array index %llu out of range: an array holds at most %lld elements",
                      static_cast<unsigned long long>(index), static_cast<long long>(kMaxLength));
        return false;
    }
    const int32_t i = static_cast<int32_t>(index);
    // Copies take the write barrier against the top of the owner stack, so the store must be
    // pushed before RValue_CopyInto runs. Otherwise a younger array or struct put into an older
    // store could be missed by a collection.
    GCProtectScope protect(store);
    // Copied first: the value may be an element of this very store, whose cells move when it grows.
    RValue copy;
    RValue_CopyInto(&copy, value);
    const int32_t capacity = store->m_slots ? store->m_capacity : 0;
    if (i >= capacity) {
        // Grows by half, or to just what the index needs if that is more: capacity 4 and index 4
        // give 6 cells, capacity 10 and index 50 give 51. The sum is done in 64 bits because three
        // times a large capacity overflows int32.
        int64_t grown = static_cast<int64_t>(capacity) * 3 / 2;
        if (grown <= i) grown = static_cast<int64_t>(i) + 1;
        if (grown > kMaxLength) grown = kMaxLength;
        if (!ResizeCells(store, static_cast<int32_t>(grown), RValue_MakeUnset())) {
            RValue_Free(&copy);
            return false;
        }
    }
    // Writing past the end turns the skipped cells into undefined: with length 2, a store at index
    // 5 sets cells 2 to 4 and makes the length 6.
    if (i >= store->m_numSlots) {
        for (int32_t k = store->m_numSlots; k < i; ++k)
            if (RValue_Kind(&store->m_slots[k]) == VALUE_UNSET) store->m_slots[k] = RValue_MakeUndefined();
        store->m_numSlots = i + 1;
    }
    RValue* cell = &store->m_slots[i];
    RValue_Free(cell);
    *cell = copy;
    // Set after the assignment, which also overwrote the flags with those of the copy.
    cell->flags = kElementAttrs;
    return true;
}

// Returns true when it has answered. An array answers for every key, giving undefined for a
// missing element; another object answers only for a string key with a set slot, and otherwise
// result is left untouched.
bool JS_GetIndexed(const RValue* object, const RValue* key, RValue* result) {
    if (!object || object->kind != VALUE_OBJECT || !object->pObj) return false;
    QBObjectBase* obj = object->pObj;
    if (IsClass(obj, "Array")) {
        RValue element = RValue_MakeUndefined();
        if (RValue_Kind(key) != VALUE_UNDEFINED) {
            const int32_t index = ReadIndex(key);
            QBObjectBase* store = JS_ArrayElementStore(obj);
            // The unsigned comparison rejects negative indexes too: -1 becomes 4294967295, which
            // is above any length.
            if (store && store->m_slots && static_cast<uint32_t>(index) < static_cast<uint32_t>(store->m_numSlots)) {
                const RValue* cell = &store->m_slots[index];
                if (RValue_Kind(cell) != VALUE_UNSET) RValue_CopyInto(&element, cell);
            }
        }
        SetResult(result, element);
        return true;
    }
    if (RValue_Kind(key) != VALUE_STRING) return false;
    RValue* cell = obj->FindSlotByName(RValue_StringText(key));
    if (!cell || RValue_Kind(cell) == VALUE_UNSET) return false;
    // Copied before SetResult releases the old content of result, which might hold the last
    // reference to this object.
    RValue copy;
    RValue_CopyInto(&copy, cell);
    SetResult(result, copy);
    return true;
}

// Returns 1 when the value was stored and 0 when it was not. On an array, a whole number key
// within range goes to the element store.
int JS_PutIndexed(const RValue* object, const RValue* key, const RValue* value) {
    if (!object || object->kind != VALUE_OBJECT || !object->pObj) return 0;
    QBObjectBase* obj = object->pObj;
    if (IsClass(obj, "Array")) {
        const int64_t index = WholeIndex(key, kMaxLength - 1);
        if (index >= 0) return JS_ArrayStore(JS_ArrayElementStore(obj), static_cast<uint64_t>(index), value) ? 1 : 0;
    }
    // Any other key or object: a named property under the key's text.
    RValue name = RValue_MakeUndefined();
    if (JS_ToString(&name, key) != 0) {
        RValue_Free(&name);
        return 0;
    }
    int stored = 0;
    if (const char* text = RValue_StringText(&name)) {
        // An object that is not extensible still accepts values for properties it already has, but
        // no new names.
        if (obj->IsExtensible() || obj->HasOwnProperty(text)) {
            RValue* cell = obj->GetSlotByName(text);
            // A slot that was just created is still unset and gets all three attributes (1 + 2 + 4
            // = 7). An existing property keeps its own flags, which are saved here because the
            // assignment below overwrites them.
            const bool fresh = RValue_Kind(cell) == VALUE_UNSET;
            const uint32_t flags = fresh ? (kAttrEnumerable | kAttrConfigurable | kAttrWritable) : cell->flags;
            GCProtectScope protect(obj);
            // The copy comes before the free, since value may be the very cell being replaced.
            RValue copy;
            RValue_CopyInto(&copy, value);
            RValue_Free(cell);
            *cell = copy;
            cell->flags = flags;
            stored = 1;
        }
    }
    RValue_Free(&name);
    return stored;
}

void JS_Array_GetLength(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    QBObjectBase* store = JS_ArrayElementStore(self);
    SetResult(result, RValue_MakeReal(store ? store->m_numSlots : 0));
}

// Cuts or extends the store to exactly the requested number of cells, then reports the length
// reached. With capacity 7 and a new length of 3, cells 3 to 6 are released, the block shrinks to
// 3 cells and the count becomes 3.
void JS_Array_SetLength(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* store = JS_ArrayElementStore(self);
    if (!store) {
        SetResult(result, RValue_MakeReal(0));
        return;
    }
    RValue n = RValue_MakeUndefined();
    double want = 0;
    if (argc > 0 && JS_ToUint32(&n, &args[0]) == 0)
        want = RValue_Kind(&n) == VALUE_INT64 ? static_cast<double>(n.v64) : n.val;
    RValue_Free(&n);
    // Negated so that NaN also becomes 0. The conversion is to an unsigned 32-bit number, so
    // values up to 4294967295 can arrive, and those above the store's limit raise the RangeError
    // below.
    if (!(want >= 0)) want = 0;
    if (want > static_cast<double>(kMaxLength)) {
        Throw("RangeError", "NoMessage");
        return;
    }
    const int32_t length = static_cast<int32_t>(want);
    const int32_t capacity = store->m_slots ? store->m_capacity : 0;
    // Runs up to the capacity, not the length, and resets each cell to unset: if the resize then
    // fails, the cells that remain hold no released values.
    for (int32_t i = length; i < capacity; ++i) { // dropped elements
        RValue_Free(&store->m_slots[i]);
        store->m_slots[i] = RValue_MakeUnset();
    }
    int32_t kept = length;
    if (length != capacity && !ResizeCells(store, length, RValue_MakeUndefined()))
        kept = length < capacity ? length : capacity; // out of memory: the cells there are stay as they were
    // Length 0 frees the whole block, so the count must be 0 whenever there are no cells.
    store->m_numSlots = store->m_slots ? kept : 0;
    SetResult(result, RValue_MakeReal(store->m_numSlots));
}

void JS_Array_IsArray(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    const bool is = argc > 0 && args[0].kind == VALUE_OBJECT && IsClass(args[0].pObj, "Array");
    SetResult(result, RValue_MakeBool(is));
}

// A single number is a length, anything else a list of elements: the argument 3 gives three
// undefined elements, the string "3" gives an array with one element, and 2.5 or -1 raises a
// RangeError.
void JS_NewArrayFromArgs(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc == 1 && (RValue_Kind(&args[0]) == VALUE_REAL || RValue_Kind(&args[0]) == VALUE_INT32 ||
                      RValue_Kind(&args[0]) == VALUE_INT64)) {
        // A length: whole and within range (4294967295 by the language, bounded here to what a store can count).
        const int64_t length = WholeIndex(&args[0], kMaxLength);
        if (length < 0) {
            Throw("RangeError", "NoMessage");
            return;
        }
        QBObjectBase* store = nullptr;
        QBObjectBase* arr = NewArrayObject(static_cast<int32_t>(length), &store);
        SetResult(result, RValue_MakeObject(arr));
        for (int32_t i = 0; i < static_cast<int32_t>(length) && store->m_slots; ++i)
            store->m_slots[i] = RValue_MakeUndefined();
        // If the cells could not be allocated the array stays empty, so that the count does not
        // promise elements that are not there.
        store->m_numSlots = store->m_slots ? static_cast<int32_t>(length) : 0;
        return;
    }
    QBObjectBase* store = nullptr;
    // Room for all arguments is reserved up front, so the stores below do not have to grow the
    // cells one after another.
    QBObjectBase* arr = NewArrayObject(argc, &store);
    SetResult(result, RValue_MakeObject(arr));
    GCProtectScope protect(arr);
    for (int i = 0; i < argc; ++i) JS_ArrayStore(store, static_cast<uint64_t>(i), &args[i]);
}

// No argument, undefined or null gives a new plain object; other values go through JS_ToObject. On
// failure result is left as it was, and only status 1 raises the TypeError here.
void JS_Object_Call(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc > 0 && RValue_Kind(&args[0]) != VALUE_UNDEFINED && RValue_Kind(&args[0]) != VALUE_NULL) {
        RValue obj = RValue_MakeUndefined();
        const int status = JS_ToObject(&obj, &args[0]);
        if (status == 0) {
            SetResult(result, obj);
            return;
        }
        RValue_Free(&obj);
        if (status == 1) Throw("TypeError", "NoMessage");
        return;
    }
    SetResult(result, RValue_MakeObject(NewPlainObject()));
}

// Converts numbers, strings and booleans only. An object argument comes back as another reference
// to the same object, not a clone, and the remaining kinds, undefined and null among them, give a
// new plain object.
void JS_Object_Construct(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    const uint32_t k = argc > 0 ? RValue_Kind(&args[0]) : VALUE_UNDEFINED;
    if (k == VALUE_REAL || k == VALUE_STRING || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
        RValue obj = RValue_MakeUndefined();
        const int status = F_JS_ToObject(&obj, &args[0]);
        if (status == 0) {
            SetResult(result, obj);
            return;
        }
        RValue_Free(&obj);
        if (status == 1) Throw("TypeError", "Could not convert argument to new Object");
        return;
    }
    if (k == VALUE_OBJECT && args[0].pObj) {
        RValue copy;
        RValue_CopyInto(&copy, &args[0]);
        SetResult(result, copy);
        return;
    }
    SetResult(result, RValue_MakeObject(NewPlainObject()));
}

void JS_Boolean_Call(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    SetResult(result, RValue_MakeBool(argc > 0 && JS_ToBoolean(&args[0])));
}

// The truth value is kept in a property with no attributes, so it is neither enumerable,
// configurable nor writable. With no argument it is false.
void JS_Boolean_Construct(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    const bool value = argc > 0 && JS_ToBoolean(&args[0]);
    QBObjectBase* obj = NewPlainObject();
    GCProtectScope protect(obj);
    obj->m_className = "Boolean";
    if (s_Class.booleanPrototype) {
        obj->m_prototype = s_Class.booleanPrototype;
        GC_WriteBarrier(obj, obj->m_prototype);
    }
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    obj->AddBool("[[PrimitiveValue]]", value, 0);
    AddCompanion(obj);
    SetResult(result, RValue_MakeObject(obj));
}

void JS_String_Call(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    // A missing or unset argument is told apart from an explicit undefined, which goes through
    // JS_ToString like other values.
    if (argc == 0 || RValue_Kind(&args[0]) == VALUE_UNSET) {
        RValue_SetString(result, "");
        return;
    }
    RValue text = RValue_MakeUndefined();
    const int status = JS_ToString(&text, &args[0]);
    if (status == 0) {
        SetResult(result, text);
        return;
    }
    RValue_Free(&text);
    if (status == 1) Throw("TypeError", "NoMessage");
}

// Default order: undefined goes after other values, the rest compare by their text, so 10 sorts
// before 9. The answer is -1, 0 or 1; -5 (conversion status 1) and -4 (other failures) are errors,
// so a caller must test for them before treating a negative answer as "less".
int JS_SortCompareText(const RValue*, const RValue* a, const RValue* b) {
    if (RValue_Kind(a) == VALUE_UNDEFINED) return 1;
    if (RValue_Kind(b) == VALUE_UNDEFINED) return -1;
    RValue ta = RValue_MakeUndefined(), tb = RValue_MakeUndefined();
    int status = JS_ToString(&ta, a);
    if (status == 0) status = JS_ToString(&tb, b);
    int answer;
    if (status == 1) {
        answer = -5;
    } else if (status != 0) {
        answer = -4;
    } else {
        const RefString* ra = ta.pRefString;
        const RefString* rb = tb.pRefString;
        const size_t la = ra && ra->text ? static_cast<size_t>(ra->length) : 0;
        const size_t lb = rb && rb->text ? static_cast<size_t>(rb->length) : 0;
        const int c = (la && lb) ? std::memcmp(ra->text, rb->text, la < lb ? la : lb) : 0;
        // The bytes of the common length decide first, then the shorter text wins: "ab" against
        // "abc" ties over two bytes and gives -1.
        answer = c < 0 ? -1 : c > 0 ? 1 : la < lb ? -1 : la > lb ? 1 : 0;
    }
    RValue_Free(&ta);
    RValue_Free(&tb);
    return answer;
}

// Uses the same answers as JS_SortCompareText. A comparator that is not a function object gives -5
// without any call; a call status of 2 gives -4 and other failures give -5.
int JS_SortCompareWithFunction(const RValue* comparator, const RValue* a, const RValue* b) {
    if (!comparator || RValue_Kind(comparator) != VALUE_OBJECT || !comparator->pObj ||
        comparator->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return -5;
    // The comparator gets its own copies, so the values it works on stay valid even if it changes
    // the array being sorted.
    RValue args[2];
    RValue_CopyInto(&args[0], a);
    RValue_CopyInto(&args[1], b);
    RValue result = RValue_MakeUndefined();
    int status;
    try {
        status = JS_CallFunctionObject(comparator->pObj, nullptr, nullptr, &result, 2, args);
    } catch (...) {
        // An error passing out of the comparator: the copies and what it left in the result go with it.
        RValue_Free(&result);
        RValue_Free(&args[0]);
        RValue_Free(&args[1]);
        throw;
    }
    int answer;
    if (status == 2) {
        answer = -4;
    } else if (status != 0) {
        answer = -5;
    } else {
        RValue n = RValue_MakeUndefined();
        double d = 0;
        if (JS_ToNumber(&n, &result, false) == 0)
            d = RValue_Kind(&n) == VALUE_INT64 ? static_cast<double>(n.v64) : n.val;
        RValue_Free(&n);
        // Only the sign of the truncated number counts: -3.2 gives -1, while 0.5 and NaN give 0,
        // meaning equal. A result that cannot be converted leaves d at 0 as well.
        d = std::isnan(d) ? 0 : std::trunc(d);
        answer = d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    RValue_Free(&result);
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
    return answer;
}
