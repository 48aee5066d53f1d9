// JSArraySort.cpp: the Array.prototype methods that call a script function for the elements of an "Array" (every,
// some, forEach, map, filter, reduce, reduceRight) and sort. They work on the receiver's element store directly.
//
// A callback may change the array it walks: the element store's cells can move or shrink under any call, so every
// visit fetches the cell again, checks it against the current length, and hands the callback its own counted copy.
#include <cstring>
#include <vector>

#include "script/JSArrayLib.h"
#include "script/JSLibValue.h"
#include "script/StdLib.h"
#include "script/StableSort.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "vm/JSRuntime.h"

namespace {

// The callback check: a function object as argument 0, else the method's TypeError.
QBObjectBase* RequireCallback(int argc, RValue* args, const char* message) {
    if (argc < 1 || !JS_IsCallable(&args[0])) JS_ThrowTypeError(message);
    return args[0].pObj;
}

// The self of the callback calls: thisArg when it is an object, else none.
QBObjectBase* ThisArg(int argc, RValue* args) {
    return argc > 1 && RValue_Kind(&args[1]) == VALUE_OBJECT ? args[1].pObj : nullptr;
}

// A counted copy of element i as it is now; unset when it is a hole or lies at or beyond the current length.
void ElementNow(QBObjectBase* store, int64_t i, JSHeldValue& out) {
    out.Adopt(RValue_MakeUnset());
    if (i >= 0 && i < store->m_numSlots && store->m_slots) out.Set(&store->m_slots[i]);
}

// The argument block of one callback call: (element, index, array) or (accumulator, element, index, array).
struct CallbackArgs {
    RValue args[4];
    int count = 0;
    void Add(const RValue* v) { RValue_CopyInto(&args[count++], v); }
    void Add(const RValue& v) { Add(&v); }
    ~CallbackArgs() {
        for (int i = 0; i < count; ++i) RValue_Free(&args[i]);
    }
};

// Calls the callback for element i (held in `element`) of self; the callback's result in `out`.
void CallFor(QBObjectBase* fn, QBObjectBase* thisArg, QBObjectBase* self, const JSHeldValue& element, int64_t i,
             JSHeldValue& out, const RValue* accumulator = nullptr) {
    CallbackArgs block;
    if (accumulator) block.Add(accumulator);
    block.Add(&element.v);
    block.Add(RValue_MakeReal(static_cast<double>(i)));
    block.Add(RValue_MakeObject(self));
    JSHeldValue r;
    JS_CallWithArgs(thisArg, thisArg, &r.v, fn, block.count, block.args);
    out.Adopt(r.Release());
}

// every, some and forEach: visits each present element below the length read at the start (and below the current
// length at its turn); `visit` gets the callback's result and answers whether to go on.
template <typename Visit>
void VisitElements(QBObjectBase* self, QBObjectBase* store, QBObjectBase* fn, QBObjectBase* thisArg, Visit&& visit) {
    const int64_t length = store->m_numSlots;
    for (int64_t i = 0; i < length; ++i) {
        JSHeldValue element;
        ElementNow(store, i, element);
        if (element.Kind() == VALUE_UNSET) continue;
        JSHeldValue r;
        CallFor(fn, thisArg, self, element, i, r);
        if (!visit(i, r)) return;
    }
}

} // namespace

void JS_Array_prototype_every(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* fn = RequireCallback(argc, args, "Could not call comparison function from Array.prototype.every");
    QBObjectBase* store = JS_Array_RequireStore(self);
    JS_SetResult(result, RValue_MakeBool(false));
    bool all = true;
    VisitElements(self, store, fn, ThisArg(argc, args),
                  [&](int64_t, JSHeldValue& r) { return all = JS_ToBoolean(&r.v); });
    JS_SetResult(result, RValue_MakeBool(all));
}

void JS_Array_prototype_some(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* fn = RequireCallback(argc, args, "Could not call comparison function from Array.prototype.some");
    QBObjectBase* store = JS_Array_RequireStore(self);
    JS_SetResult(result, RValue_MakeBool(true));
    bool any = false;
    VisitElements(self, store, fn, ThisArg(argc, args),
                  [&](int64_t, JSHeldValue& r) { return !(any = JS_ToBoolean(&r.v)); });
    JS_SetResult(result, RValue_MakeBool(any));
}

void JS_Array_prototype_forEach(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* fn = RequireCallback(argc, args, "Could not call comparison function from Array.prototype.forEach");
    QBObjectBase* store = JS_Array_RequireStore(self);
    JS_SetResult(result, RValue_MakeUndefined());
    VisitElements(self, store, fn, ThisArg(argc, args), [](int64_t, JSHeldValue&) { return true; });
}

void JS_Array_prototype_map(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* fn = RequireCallback(argc, args, "Could not call comparison function from Array.prototype.map");
    QBObjectBase* store = JS_Array_RequireStore(self);
    QBObjectBase* thisArg = ThisArg(argc, args);
    JS_CreateArray(result, 0);
    QBObjectBase* made = result->pObj;
    GCProtectScope protect(made);
    const int64_t length = store->m_numSlots;
    for (int64_t i = 0; i < length; ++i) {
        JSHeldValue element;
        ElementNow(store, i, element);
        if (element.Kind() == VALUE_UNSET) {
            JS_DefineNamed(made, &element.v, JSIndexName(static_cast<uint64_t>(i))); // the hole stays a hole
            continue;
        }
        JSHeldValue r;
        CallFor(fn, thisArg, self, element, i, r);
        JS_DefineNamed(made, &r.v, JSIndexName(static_cast<uint64_t>(i)));
    }
}

void JS_Array_prototype_filter(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* fn = RequireCallback(argc, args, "Could not call comparison function from Array.prototype.filter");
    QBObjectBase* store = JS_Array_RequireStore(self);
    JS_CreateArray(result, 0);
    QBObjectBase* made = result->pObj;
    QBObjectBase* madeStore = JS_ArrayElementStore(made);
    GCProtectScope protect(made);
    VisitElements(self, store, fn, ThisArg(argc, args), [&](int64_t i, JSHeldValue& r) {
        if (JS_ToBoolean(&r.v)) {
            JSHeldValue now; // the element as the callback left it
            ElementNow(store, i, now);
            JS_DefineNamed(made, &now.v, JSIndexName(static_cast<uint64_t>(madeStore->m_numSlots)));
        }
        return true;
    });
}

namespace {
void Reduce(RValue* result, QBObjectBase* self, int argc, RValue* args, bool fromRight) {
    QBObjectBase* fn = RequireCallback(argc, args,
                                       fromRight ? "Could not call comparison function from Array.prototype.reduceRight"
                                                 : "Could not call comparison function from Array.prototype.reduce");
    QBObjectBase* store = JS_Array_RequireStore(self);
    JS_CreateArray(result, 0); // the result while callbacks run
    const int64_t length = store->m_numSlots;
    JSHeldValue accumulator;
    int64_t i;
    if (argc > 1) {
        accumulator.Set(&args[1]);
        i = fromRight ? length - 1 : 0;
    } else {
        ElementNow(store, fromRight ? length - 1 : 0, accumulator); // unset for a hole or an empty array
        i = fromRight ? length - 2 : 1;
    }
    for (; fromRight ? i >= 0 : i < length; i += fromRight ? -1 : 1) {
        JSHeldValue element;
        ElementNow(store, i, element);
        if (element.Kind() == VALUE_UNSET) continue;
        JSHeldValue r;
        CallFor(fn, nullptr, self, element, i, r, &accumulator.v);
        accumulator.Adopt(r.Release());
    }
    JS_SetResult(result, accumulator.Release());
}
} // namespace

void JS_Array_prototype_reduce(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Reduce(result, self, argc, args, false);
}

void JS_Array_prototype_reduceRight(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    Reduce(result, self, argc, args, true);
}

// ---- sort --------------------------------------------------------------------------------------------------------

namespace {

constexpr const char* kSortConversionFailed =
    "Could not convert array entry to string in call to Array.prototype.sort.";

// The elements taken out of the store for the sort: counted copies, released unless handed back.
struct SortItems {
    std::vector<RValue> values;
    ~SortItems() {
        for (RValue& v : values) RValue_Free(&v);
    }
};

// One element for the text order: the value and its text, or no text for undefined (which sorts last).
struct TextItem {
    RValue value;
    RefString* text; // counted; null for undefined
    bool undefinedValue;
};

struct TextItems {
    std::vector<TextItem> items;
    ~TextItems() {
        for (TextItem& t : items) {
            RValue_Free(&t.value);
            if (t.text) RefString_Release(t.text);
        }
    }
};

// Byte-wise order of two texts as unsigned bytes, the shorter prefix first.
bool TextBefore(const TextItem& a, const TextItem& b) {
    if (a.undefinedValue) return false;
    if (b.undefinedValue) return true;
    const size_t la = a.text && a.text->text ? static_cast<size_t>(a.text->length) : 0;
    const size_t lb = b.text && b.text->text ? static_cast<size_t>(b.text->length) : 0;
    const int c = (la && lb) ? std::memcmp(a.text->text, b.text->text, la < lb ? la : lb) : 0;
    return c < 0 || (c == 0 && la < lb);
}

// Puts the sorted values back into the store from index 0 (the store may have been changed by the comparator: a cell
// beyond its current length is stored like a new element). Each value keeps the attributes it had.
void WriteBack(QBObjectBase* self, std::vector<RValue>& values) {
    QBObjectBase* store = JS_ArrayElementStore(self);
    if (!store) return;
    GCProtectScope protect(store);
    for (size_t i = 0; i < values.size(); ++i) {
        RValue& v = values[i];
        if (static_cast<int64_t>(i) >= store->m_numSlots || !store->m_slots) {
            const uint32_t flags = v.flags;
            JS_ArrayStore(store, i, &v);
            if (static_cast<int64_t>(i) < store->m_numSlots) store->m_slots[i].flags = flags;
            RValue_Free(&v);
        } else {
            RValue* cell = &store->m_slots[i];
            RValue_Free(cell);
            *cell = v; // ownership moves to the cell
        }
        v = RValue_MakeUndefined();
    }
}

} // namespace

void JS_Array_prototype_sort(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* comparator =
        argc > 0 ? RequireCallback(argc, args, "Could not call comparison function from Array.prototype.sort")
                 : nullptr;
    QBObjectBase* store = JS_Array_RequireStore(self);
    // The sort works on counted copies of the elements: the comparator (or a toString it reaches) may change or
    // shrink the array meanwhile without the sort ever reading a cell that moved. The array is written once, when
    // the order is complete; a comparator that throws leaves it as it was.
    const int64_t length = store->m_numSlots;
    if (comparator) {
        SortItems items;
        items.values.reserve(static_cast<size_t>(length));
        for (int64_t i = 0; i < length; ++i) {
            RValue v;
            RValue_CopyInto(&v, &store->m_slots[i]);
            items.values.push_back(v);
        }
        const RValue comparatorValue = RValue_MakeObject(comparator);
        StableSort(items.values, [&](const RValue& a, const RValue& b) {
            const int order = JS_SortCompareWithFunction(&comparatorValue, &a, &b);
            if (order == -5) JS_ThrowTypeError(kSortConversionFailed);
            if (order == -4) throw QBQVLException(JS_CurrentException); // an exception reported by status
            return order < 0;
        });
        WriteBack(self, items.values);
    } else {
        // The text order converts each element once, up front (undefined sorts last without a text; a hole reads
        // as "[[unknown]]"); the conversions happen before anything moves.
        TextItems texts;
        texts.items.reserve(static_cast<size_t>(length));
        for (int64_t i = 0; i < length && i < store->m_numSlots; ++i) {
            TextItem t{RValue_MakeUndefined(), nullptr, false};
            RValue_CopyInto(&t.value, &store->m_slots[i]);
            texts.items.push_back(t);
            TextItem& added = texts.items.back();
            if (RValue_Kind(&added.value) == VALUE_UNDEFINED) {
                added.undefinedValue = true;
                continue;
            }
            JSHeldValue text;
            if (JS_ToString(&text.v, &added.value) != 0 || text.Kind() != VALUE_STRING)
                JS_ThrowTypeError(kSortConversionFailed);
            added.text = text.v.pRefString;
            if (added.text) RefString_IncRef(added.text);
        }
        StableSort(texts.items, TextBefore);
        std::vector<RValue> values;
        values.reserve(texts.items.size());
        for (TextItem& t : texts.items) {
            values.push_back(t.value);
            t.value = RValue_MakeUndefined();
        }
        SortItems owned;
        owned.values.swap(values);
        WriteBack(self, owned.values);
    }
    JS_SetResult(result, RValue_MakeObject(self));
}
