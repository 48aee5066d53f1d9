// Function_Array.cpp: the array built-ins of the maths family: create, query, copy, compare, sort, reshape, and the
// function-call forms of indexed reads and writes (array_get, array_set and their pre, post and 2D variants).
//
// Arrays are shared by reference and these built-ins change the array their argument refers to, in place. Built-ins
// that store through the indexed-store rules set the current array owner to the array's own owner for the store,
// so copy-on-write never detaches the array from the caller's variable, and restore it afterwards.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "builtins/MathFamily.h"
#include "ds/DSCompare.h"
#include "script/StableSort.h"
#include "value/DisplayText.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/RefArray.h"
#include "value/ValueMemory.h"
#include "vm/JSRuntime.h"
#include "vm/VM.h"

// ---- helpers ----------------------------------------------------------------------------------------------------

// The cell of argument i, which the built-in may change in place; null when the call passed fewer arguments (read
// the argument with Arg_Value when it is only looked at).
static RValue* Array_Cell(RValue* args, int argc, int i) { return (args && i >= 0 && i < argc) ? &args[i] : nullptr; }

// Compiled code passes arrays by reference as a pointer to the variable: follow it.
static RValue* Array_Deref(RValue* v) {
    if (RValue_Kind(v) == VALUE_PTR && v->ptr) return static_cast<RValue*>(v->ptr);
    return v;
}

static bool Array_Is(const RValue* v) { return v && RValue_Kind(v) == VALUE_ARRAY && v->pArray != nullptr; }

// Sets the current array owner for a scope and restores the previous one, also when an error unwinds.
class ArrayOwnerScope {
public:
    explicit ArrayOwnerScope(int64_t owner) : m_prev(g_CurrentArrayOwner) { g_CurrentArrayOwner = owner; }
    ~ArrayOwnerScope() { g_CurrentArrayOwner = m_prev; }
    ArrayOwnerScope(const ArrayOwnerScope&) = delete;
    ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

private:
    int64_t m_prev;
};

// Releases elements [from, to) and leaves them zero (real 0).
static void Array_ReleaseRange(RefDynamicArrayOfRValue* a, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
        RValue_Free(&a->m_elements[i]);
        std::memset(&a->m_elements[i], 0, sizeof(RValue));
    }
}

// Shrinks the length to n (elements beyond n already released and zeroed).
static void Array_Truncate(RefDynamicArrayOfRValue* a, int32_t n) {
    a->m_length = n;
    if (n == 0) {
        Value_Free(a->m_elements);
        a->m_elements = nullptr;
    }
}

static bool Array_CheckMutable(RefDynamicArrayOfRValue* a) {
    if (a->m_arrayFlags & REFARRAY_FLAG_IMMUTABLE) {
        Runtime_Error("Unable to resize an immutable array");
        return false;
    }
    return true;
}

// The value comparison of the array built-ins: the one the data structures use (numbers within the maths
// tolerance, a string against a number through its numeric prefix, references by identity), at math_epsilon.
// Returns <0, 0 or >0.
static int Array_CompareValues(const RValue* a, const RValue* b) { return RValue_Compare(a, b, VM_CompareEpsilon); }

// ---- lengths ----------------------------------------------------------------------------------------------------

void F_ArrayLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* a = Arg_Value(args, argc, 0);
    if (RValue_Kind(a) != VALUE_ARRAY) return; // undefined
    result = RValue_MakeReal(a->pArray ? a->pArray->m_length : 0);
}

void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double h = 0;
    if (argc == 1 && Array_Is(&args[0])) h = args[0].pArray->m_length;
    result = RValue_MakeReal(h);
}

void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const RValue* a = Arg_Value(args, argc, 0);
    const int32_t n = Arg_GetInt32(args, argc, 1);
    double len = 0;
    if (Array_Is(a) && n >= 0 && n < a->pArray->m_length) {
        const RValue* row = &a->pArray->m_elements[n];
        if (Array_Is(row)) len = row->pArray->m_length;
    }
    result = RValue_MakeReal(len);
}

// ---- create, copy, equals ---------------------------------------------------------------------------------------

void F_ArrayCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t size = Arg_GetInt32(args, argc, 0);
    RefDynamicArrayOfRValue* a = RValue_CreateArray(&result, 0);
    a->m_owner = g_CurrentArrayOwner;
    if (size < 1) return;
    if (!a->Resize(size)) return; // too large: reported, the array stays empty
    if (argc >= 2) {
        GCProtectScope protect(a);
        for (int32_t i = size - 1; i >= 0; --i) RValue_CopyInto(&a->m_elements[i], &args[1]); // cells start as 0
    }
}

void F_ArrayCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 5) {
        Runtime_Error("array_copy :: takes 5 arguments");
        return;
    }
    RValue* dest = Array_Deref(&args[0]);
    if (!Array_Is(dest)) {
        Runtime_Error("array_copy :: argument 0 is not an array");
        return;
    }
    const int32_t destIndex = Arg_GetInt32(args, argc, 1);
    RValue* src = Array_Deref(&args[2]);
    if (!Array_Is(src)) {
        Runtime_Error("array_copy :: argument 2 is not an array");
        return;
    }
    const int32_t srcIndex = Arg_GetInt32(args, argc, 3);
    const int32_t length = Arg_GetInt32(args, argc, 4);
    // From the end down, so an overlapping copy inside one array reads each element before it is overwritten.
    int64_t e = static_cast<int64_t>(destIndex) + length - 1;
    for (int64_t k = static_cast<int64_t>(length) - 1; k >= 0; --k, --e) {
        const int64_t si = srcIndex + k;
        RefDynamicArrayOfRValue* s = src->pArray;
        if (si < 0 || si >= s->m_length) continue;
        if (e < 0 || e > INT32_MAX) continue; // a negative destination writes nothing for that slot
        RValue element;
        RValue_CopyInto(&element, &s->m_elements[si]); // dest may grow and move the source's storage
        RefArray_SetElement(dest, &element, nullptr, static_cast<int32_t>(e));
        RValue_Free(&element);
    }
}

static constexpr int ARRAY_MAX_NESTING = 1000;

// 0 when equal, deeply; rows that are arrays compare recursively.
static int Array_Equals(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b, int depth) {
    if (depth > ARRAY_MAX_NESTING) {
        Runtime_Error("array_equals :: arrays nested more than %d deep", ARRAY_MAX_NESTING);
        return 1;
    }
    const int lengthDiff = b->m_length - a->m_length;
    if (lengthDiff != 0) return lengthDiff;
    for (int32_t i = 0; i < a->m_length; ++i) {
        const RValue* ea = &a->m_elements[i];
        const RValue* eb = &b->m_elements[i];
        const int c = (Array_Is(ea) && Array_Is(eb)) ? Array_Equals(ea->pArray, eb->pArray, depth + 1)
                                                     : Array_CompareValues(eb, ea);
        if (c != 0) return c;
    }
    return 0;
}

void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 2) {
        Runtime_Error("array_equals :: takes 2 arguments");
        return;
    }
    if (!Array_Is(&args[0])) {
        Runtime_Error("array_equals :: argument 0 is not an array");
        return;
    }
    if (!Array_Is(&args[1])) {
        Runtime_Error("array_equals :: argument 1 is not an array");
        return;
    }
    result = RValue_MakeBool(Array_Equals(args[0].pArray, args[1].pArray, 0) == 0);
}

// ---- resize, push, pop, insert, delete --------------------------------------------------------------------------

void F_ArrayResize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue* v = Array_Cell(args, argc, 0);
    if (!Array_Is(v)) {
        Runtime_Error("array_resize :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = v->pArray;
    if (!Array_CheckMutable(a)) return;
    const int32_t n = Arg_GetInt32(args, argc, 1);
    if (n < 0) {
        Runtime_Error("array_resize :: size %d cannot be negative", n);
        return;
    }
    if (n < a->m_length) {
        Array_ReleaseRange(a, n, a->m_length);
        Array_Truncate(a, n);
    } else if (n > a->m_length) {
        a->Resize(n);
    }
}

void F_ArrayPush(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue* v = Array_Cell(args, argc, 0);
    if (!Array_Is(v)) {
        Runtime_Error("array_push :: argument 0 is not an array");
        return;
    }
    const int32_t length = v->pArray->m_length;
    ArrayOwnerScope owner(v->pArray->m_owner);
    // The last value first, so the array grows once to its final length.
    for (int k = argc - 2; k >= 0; --k) RValue_SetIndexed(v, &args[1 + k], nullptr, length + k);
}

void F_ArrayPop(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue* v = Array_Cell(args, argc, 0);
    if (!Array_Is(v)) {
        Runtime_Error("array_pop :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = v->pArray;
    if (a->m_length == 0) return; // undefined
    RValue_Free(&result);
    RValue_CopyInto(&result, &a->m_elements[a->m_length - 1]);
    Array_ReleaseRange(a, a->m_length - 1, a->m_length);
    Array_Truncate(a, a->m_length - 1);
}

void F_ArrayInsert(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t index = Arg_GetInt32(args, argc, 1);
    if (index < 0) {
        Runtime_Error("array_insert :: base index cannot be negative");
        return;
    }
    RValue* v = Array_Cell(args, argc, 0);
    if (!Array_Is(v)) {
        Runtime_Error("array_insert :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = v->pArray;
    if (!Array_CheckMutable(a)) return;
    const int k = argc - 2;
    if (k <= 0) return;
    const int32_t oldLength = a->m_length;
    if (static_cast<int64_t>(oldLength) + k > REFARRAY_MAX_LENGTH ||
        static_cast<int64_t>(index) + k > REFARRAY_MAX_LENGTH) {
        Runtime_Error("array_insert :: an array holds at most %d elements", REFARRAY_MAX_LENGTH);
        return;
    }
    if (!a->Resize(oldLength + k)) return;
    if (index < oldLength) {
        std::memmove(&a->m_elements[index + k], &a->m_elements[index],
                     sizeof(RValue) * static_cast<size_t>(oldLength - index));
        std::memset(&a->m_elements[index], 0, sizeof(RValue) * static_cast<size_t>(k));
    }
    ArrayOwnerScope owner(a->m_owner);
    for (int i = k - 1; i >= 0; --i) RValue_SetIndexed(v, &args[2 + i], nullptr, index + i);
}

void F_ArrayDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t index = Arg_GetInt32(args, argc, 1);
    if (index < 0) {
        Runtime_Error("array_delete :: base index cannot be negative");
        return;
    }
    RValue* v = Array_Cell(args, argc, 0);
    if (!Array_Is(v)) {
        Runtime_Error("array_delete :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = v->pArray;
    if (index > a->m_length) {
        Runtime_Error("array_delete :: index is not within the array bounds");
        return;
    }
    if (!Array_CheckMutable(a)) return;
    int64_t count = Arg_GetInt32(args, argc, 2);
    if (count <= 0) return; // a negative count deletes nothing
    if (index + count >= a->m_length) count = a->m_length - index;
    if (count == 0) return;
    const int32_t n = static_cast<int32_t>(count);
    Array_ReleaseRange(a, index, index + n);
    const int32_t tail = a->m_length - (index + n);
    if (tail > 0)
        std::memmove(&a->m_elements[index], &a->m_elements[index + n], sizeof(RValue) * static_cast<size_t>(tail));
    std::memset(&a->m_elements[a->m_length - n], 0, sizeof(RValue) * static_cast<size_t>(n));
    Array_Truncate(a, a->m_length - n);
}

// ---- sort -------------------------------------------------------------------------------------------------------

namespace {

// A comparator's argument: a real number's or a struct's cell as it is (neither is counted), anything else a counted
// copy (RValue_CopyInto). A struct passed here is an element already stored in the array, its write barrier taken
// then; the argument cell is the run's, not a store into the array, so it takes none again.
inline void CopyArgument(RValue* dest, const RValue& src) {
    const uint32_t k = RValue_Kind(&src);
    if (k == VALUE_REAL || k == VALUE_OBJECT) {
        *dest = src;
        dest->flags &= ~RVALUE_FLAG_OWNS_PTR;
        return;
    }
    RValue_CopyInto(dest, &src);
}

struct ArraySortOrder {
    QBObjectBase* function = nullptr; // comparator function object, or null for the value comparison
    JSRepeatCall* calls = nullptr;    // the comparator's calls, set up once for the whole sort
    VMRepeatRun* run = nullptr;       // the run making them (JSRepeatCall::RunOf), or null
    QBObjectBase* runSelf = nullptr;  // and the self it runs for
    bool ascending = true;
    bool failed = false; // a comparator call left an exception pending

    // The comparator's calls, and the run that makes them when there is one.
    void SetCalls(JSRepeatCall* c) {
        calls = c;
        run = c->RunOf(function, 2, &runSelf);
    }

    // The comparator's call with the pair lent to it (JSRepeatCall::Call), its status.
    __attribute__((noinline)) int CallLent(const RValue& b, const RValue& a, RValue* r) {
        RValue pair[2];
        CopyArgument(&pair[0], b);
        CopyArgument(&pair[1], a);
        // The cells come back as the comparator left them, also when an exception passes out of it: what they hold
        // then is released.
        int status;
        try {
            status = calls->Call(function, function, r, 2, pair);
        } catch (...) {
            RValue_ReleaseGivenUp(&pair[0]);
            RValue_ReleaseGivenUp(&pair[1]);
            throw;
        }
        RValue_ReleaseGivenUp(&pair[0]);
        RValue_ReleaseGivenUp(&pair[1]);
        return status;
    }

    // True when b must go before a.
    bool Before(const RValue& b, const RValue& a) {
        if (!function) {
            const int c = Array_CompareValues(&b, &a);
            return ascending ? c < 0 : c > 0;
        }
        RValue r = RValue_MakeUndefined();
        int status = 0;
        if (RValue* const cells = run ? run->ArgumentCells(2) : nullptr) {
            // The pair written into the run's own cells, which release it.
            CopyArgument(&cells[0], b);
            CopyArgument(&cells[1], a);
            run->CallInPlace(runSelf, function, &r, 2);
        } else {
            status = CallLent(b, a, &r);
        }
        if (status == 2) failed = true;
        if (status == 0 && RValue_Kind(&r) == VALUE_REAL && r.val > -2147483649.0 && r.val < 2147483648.0)
            return static_cast<int32_t>(r.val) < 0; // the usual answer, truncated toward zero as RValue_ToInt32 does
        const int32_t order = (status == 0) ? RValue_ToInt32(&r) : 0;
        RValue_Free(&r);
        return order < 0;
    }
};

// Counted copies of an array's elements, released unless handed back (also when a comparator's error unwinds).
struct ArraySortItems {
    std::vector<RValue> values;
    ~ArraySortItems() {
        for (RValue& v : values) RValue_Free(&v);
    }
};

// The stable merge sort over the copies (script/StableSort.h): every index it touches is bounded by the run lengths,
// so a comparator that answers inconsistently can scramble the order but never reach outside the array.
void Array_MergeSort(std::vector<RValue>& v, ArraySortOrder& order) {
    StableSort(v, [&order](const RValue& a, const RValue& b) { return !order.failed && order.Before(a, b); });
}

} // namespace

void F_ArraySort(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue* v = Array_Cell(args, argc, 0);
    if (!Array_Is(v)) {
        Runtime_Error("array_sort :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = v->pArray;
    if (!Array_CheckMutable(a)) return;
    const RValue* how = Arg_Value(args, argc, 1);
    ArraySortOrder order;
    if (JS_IsCallable(how))
        order.function = how->pObj;
    else
        order.ascending = RValue_ToBool(how);
    if (a->m_length < 2) return;
    // A comparator may change the array meanwhile (resize it, empty it, drop the last reference to it): the sort
    // holds its own reference to the array and orders counted copies of the elements, and writes the order back
    // only when the array still holds the same cells.
    struct Held {
        RValue value;
        ~Held() { RValue_Free(&value); }
    } keep;
    RValue_CopyInto(&keep.value, v);
    GCProtectScope protect(a);
    RValue* cells = a->m_elements;
    const int32_t length = a->m_length;
    ArraySortItems sorted;
    sorted.values.resize(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) RValue_CopyInto(&sorted.values[i], &cells[i]);
    std::unique_ptr<JSRepeatCall> calls;
    if (order.function) {
        calls = std::make_unique<JSRepeatCall>(order.function);
        order.SetCalls(calls.get());
    }
    Array_MergeSort(sorted.values, order);
    if (a->m_elements != cells || a->m_length != length || order.failed) return;
    for (int32_t i = 0; i < length; ++i) {
        RValue_Free(&a->m_elements[i]); // each held by its copy too: nothing goes yet
        a->m_elements[i] = sorted.values[i];
        sorted.values[i] = RValue_MakeUndefined();
    }
}

// ---- indexed reads and writes -----------------------------------------------------------------------------------

void F_ArrayGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue* cell = Array_Cell(args, argc, 0);
    RValue* v = cell ? Array_Deref(cell) : nullptr;
    if (!v || RValue_Kind(v) != VALUE_ARRAY) {
        const uint32_t kind = v ? v->kind : static_cast<uint32_t>(VALUE_UNDEFINED);
        Runtime_Error("array_get :: argument 0 is not an array %d(%08x)", static_cast<int>(kind), kind);
        return;
    }
    const int32_t index = Arg_GetInt32(args, argc, 1);
    const bool forWrite = argc > 2 ? Arg_GetBool(args, argc, 2) : false;
    if (!RValue_GetIndexed(&result, v, nullptr, index, forWrite, false))
        Runtime_Error("array_get :: Index [%d] out of range [%d]", index, v->pArray ? v->pArray->m_length : 0);
}

// The one-dimensional store: the array grows for an index at or beyond its end; a negative index is an error.
static bool Array_Store(RValue* v, const RValue* value, int32_t index, const char* name) {
    if (index < 0) {
        Runtime_Error("%s :: variable Index [%d] out of range [%d]", name, index, v->pArray ? v->pArray->m_length : 0);
        return false;
    }
    RefArray_SetElement(v, value, nullptr, index);
    return true;
}

static void Array_Set(RValue& result, int argc, RValue* args, const char* name, bool pre, bool post) {
    if (argc != 3) {
        Runtime_Error("%s :: takes 3 arguments", name);
        return;
    }
    RValue* v = Array_Deref(&args[0]);
    if (!Array_Is(v)) {
        Runtime_Error("%s :: argument 0 is not an array", name);
        return;
    }
    const int32_t index = Arg_GetInt32(args, argc, 1);
    if (post) {
        // The old value is read first, so array_set_post cannot append.
        if (!RValue_GetIndexed(&result, v, nullptr, index, false, false)) {
            Runtime_Error("%s :: variable Index [%d] out of range [%d]", name, index, v->pArray->m_length);
            return;
        }
    }
    if (!Array_Store(v, &args[2], index, name)) return;
    if (pre) {
        RValue_Free(&result);
        RValue_CopyInto(&result, &args[2]);
    }
}

void F_ArraySet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Array_Set(result, argc, args, "array_set", false, false);
}
void F_ArraySetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Array_Set(result, argc, args, "array_set_pre", true, false);
}
void F_ArraySetPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Array_Set(result, argc, args, "array_set_post", false, true);
}

void F_ArrayGet2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 3) {
        Runtime_Error("array_get_2D :: takes 3 arguments");
        return;
    }
    RValue* v = Array_Deref(&args[0]);
    if (!Array_Is(v)) {
        Runtime_Error("array_get_2D :: argument 0 is not an array");
        return;
    }
    const int32_t i = Arg_GetInt32(args, argc, 1);
    const int32_t j = Arg_GetInt32(args, argc, 2);
    RValue row = RValue_MakeUndefined();
    {
        ArrayOwnerScope owner(v->pArray->m_owner);
        if (!RValue_GetIndexed(&row, v, nullptr, i, false, false)) {
            Runtime_Error("array_get_2d :: variable Index [%d] out of range [%d]", i, v->pArray->m_length);
            RValue_Free(&row);
            return;
        }
    }
    if (!Array_Is(&row)) {
        RValue_Free(&row);
        Runtime_Error("array_get_2D :: first referenced entry is not an array");
        return;
    }
    if (!RValue_GetIndexed(&result, &row, nullptr, j, false, false))
        Runtime_Error("array_get_2d :: variable Index [%d] out of range [%d]", j, row.pArray->m_length);
    RValue_Free(&row);
}

// The 2D stores fetch row i for writing, growing the outer array and turning a missing row into an empty array.
static void Array_Set2D(RValue& result, int argc, RValue* args, const char* lower, const char* upper, bool pre,
                        bool post) {
    if (argc != 4) {
        Runtime_Error("%s :: takes 4 arguments", lower);
        return;
    }
    RValue* v = Array_Deref(&args[0]);
    if (!Array_Is(v)) {
        Runtime_Error("%s :: argument 0 is not an array", lower);
        return;
    }
    const int32_t i = Arg_GetInt32(args, argc, 1);
    const int32_t j = Arg_GetInt32(args, argc, 2);
    RValue rowRef = RValue_MakeUndefined();
    bool fetched;
    {
        ArrayOwnerScope owner(v->pArray->m_owner);
        fetched = RValue_GetIndexed(&rowRef, v, nullptr, i, true, true);
    }
    if (!fetched) {
        Runtime_Error("%s :: variable Index [%d] out of range [%d]", lower, i, v->pArray ? v->pArray->m_length : 0);
        return;
    }
    RValue* row = RValue_Kind(&rowRef) == VALUE_PTR ? static_cast<RValue*>(rowRef.ptr) : nullptr;
    if (!row || !Array_Is(row)) {
        Runtime_Error("%s :: first referenced entry is not an array", upper);
        return;
    }
    if (post && !RValue_GetIndexed(&result, row, nullptr, j, false, false)) {
        Runtime_Error("%s :: variable Index [%d] out of range [%d]", lower, j, row->pArray->m_length);
        return;
    }
    if (j < 0) {
        Runtime_Error("%s :: variable Index [%d] out of range [%d]", lower, j, row->pArray->m_length);
        return;
    }
    RefArray_SetElement(row, &args[3], nullptr, j);
    if (pre) {
        RValue_Free(&result);
        RValue_CopyInto(&result, &args[3]);
    }
}

void F_ArraySet2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Array_Set2D(result, argc, args, "array_set_2d", "array_set_2D", false, false);
}
void F_ArraySet2DPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Array_Set2D(result, argc, args, "array_set_2d_pre", "array_set_2D_pre", true, false);
}
void F_ArraySet2DPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Array_Set2D(result, argc, args, "array_set_2d_post", "array_set_2D_post", false, true);
}

void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_CurrentArrayOwner = Arg_GetInt64(args, argc, 0);
}
