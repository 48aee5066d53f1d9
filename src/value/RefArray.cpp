// RefArray.cpp: script arrays, copy-on-write, indexed variable access and the "Property" accessor calls.
#include "value/RefArray.h"

#include <algorithm>
#include <cstring>

#include "value/Error.h"
#include "value/GC.h"
#include "value/ValueMemory.h"

// Keeps script arrays as counted, collector-tracked objects and carries out indexed and
// whole-variable access to them. A store through RValue_SetIndexed first settles whether the
// variable must become an array or get its own copy, claims the array for the current owner, then
// lets RefArray_SetElement grow the storage and fill the cell. RValue_GetIndexed either copies a
// value out or hands out a pointer to a cell. Accessor objects divert both paths to a native
// getter or setter. New array references are reported to the collector by write barriers, and an
// index that is out of range on a read or negative on a store is recorded in g_ArrayIndexError.
ArrayIndexError g_ArrayIndexError = {0, 0, 0, 0, -1};
RefDynamicArrayOfRValue* g_CurrentElementContainer = nullptr;
QBObjectBase* g_LastVariableContainer = nullptr;
QBObjectBase* g_GlobalObject = nullptr;

// ---- The array object ----------------------------------------------------------------------------------------

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue()
    : QBObjectBase(0, VALUE_UNSET), m_refCount(0), m_arrayFlags(0), m_elements(nullptr), m_owner(0), m_length(0),
      m_capacity(0) {
    m_kind = OBJECT_KIND_ARRAY;
    // The member initialisers have already made this an empty array, so a collector that meets it
    // from here on finds length 0 and no storage.
    GC_TrackNewObject(this);
    GC_SetSweptOnThread(this, true);
}

// Releases whatever cells are still held. After ReleaseToCollector the length is 0 and the storage
// null, so no cell is released twice.
RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue() {
    for (int32_t i = 0; i < m_length; ++i) RValue_Free(&m_elements[i]);
    Value_Free(m_elements);
    m_elements = nullptr;
    m_length = 0;
    m_capacity = 0;
}

// The elements are marked only when the base class returns true; false ends the walk here. Cells
// at or past m_length are skipped because they hold no values.
bool RefDynamicArrayOfRValue::Mark(uint32_t* bitmap, int bitCount) {
    if (!QBObjectBase::Mark(bitmap, bitCount)) return false;
    for (int32_t i = 0; i < m_length; ++i) GC_MarkRValue(&m_elements[i]);
    return true;
}

void RefDynamicArrayOfRValue::Finalize(bool keepMap) {
    ReleaseSlots(keepMap, nullptr);
    delete this;
}

// Empties the array but, when a list is given, leaves the object itself to whoever drains that
// list. Without a list the object is deleted at once.
void RefDynamicArrayOfRValue::ReleaseToCollector(bool keepMap, GCDeferredList* list) {
    ReleaseSlots(keepMap, list);
    for (int32_t i = 0; i < m_length; ++i) {
        RValue* e = &m_elements[i];
        // Arrays go back to the main thread, which releases them when it drains the list (string counts are
        // atomic: strings are released here).
        if (list && RValue_Kind(e) == VALUE_ARRAY)
            list->AddValue(*e);
        else
            RValue_Free(e);
    }
    Value_Free(m_elements);
    // The fields must be reset before the object is queued or deleted, since the destructor walks
    // m_length cells and frees m_elements.
    m_elements = nullptr;
    m_length = 0;
    m_capacity = 0;
    if (list)
        list->arrays.push_back(this);
    else
        delete this;
}

// Capacity 4 asked for 5 grows to 8, because the minimum step of 4 beats half of 4; capacity 100
// asked for 101 grows to 150, and asked for 500 goes straight to 500. The sum is made in 64 bits
// so that it cannot overflow before the cap applies.
int32_t RefArray_GrownCapacity(int32_t capacity, int32_t newLength) {
    // Half as much again (at least 4 more cells), so that appending one element at a time copies each element a
    // bounded number of times; never below the length asked for, never above the largest array.
    const int64_t grown = static_cast<int64_t>(capacity) + std::max<int64_t>(capacity / 2, 4);
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(grown, newLength), REFARRAY_MAX_LENGTH));
}

bool RefDynamicArrayOfRValue::Resize(int32_t newLength) {
    if (newLength <= m_length) return true;
    if (newLength > REFARRAY_MAX_LENGTH) {
        Runtime_Error("Array index %d out of range: an array holds at most %d elements", newLength - 1,
                      REFARRAY_MAX_LENGTH);
        return false;
    }
    constexpr size_t kCell = sizeof(RValue);
    const int32_t capacity = Capacity();
    // Appending to a full array of 10 asks for 11 and gets room for 15, but only the one new cell
    // is cleared. The next four appends find spare cells and take the last branch, which clears
    // each one as it becomes visible.
    if (newLength > capacity) {
        RValue* cells;
        int32_t newCapacity;
        if (!m_elements) {
            // First storage: exactly the length, cleared by the allocator (a fresh heap block comes zeroed from the
            // system without a pass over it).
            newCapacity = newLength;
            cells = static_cast<RValue*>(Value_Alloc(kCell * static_cast<size_t>(newCapacity), true));
            if (!cells) return false;
        } else {
            // The storage grows in place or moves (cells past the length are spare and hold no values, so they
            // may move as they are); a failure leaves the array as it was.
            newCapacity = RefArray_GrownCapacity(capacity, newLength);
            cells = static_cast<RValue*>(Value_Grow(m_elements, kCell * static_cast<size_t>(newCapacity)));
            if (!cells) return false;
            std::memset(static_cast<void*>(cells + m_length), 0, kCell * static_cast<size_t>(newLength - m_length));
        }
        // The fields change only after the allocation has succeeded, and the length comes last,
        // once the new cells are zeroed.
        m_elements = cells;
        m_capacity = newCapacity;
    } else {
        // Spare cells become visible: they read as 0 whatever an earlier, longer life left there.
        std::memset(static_cast<void*>(m_elements + m_length), 0, kCell * static_cast<size_t>(newLength - m_length));
    }
    m_length = newLength;
    return true;
}

RefDynamicArrayOfRValue* RefArray_Create() {
    auto* a = new RefDynamicArrayOfRValue();
    // This reference stands for the value the caller is about to put the array in, so storing the
    // pointer needs no further increment.
    a->m_refCount = 1;
    return a;
}

// A failed Resize is not passed on: the caller then gets an array of length 0, as it does for a
// length of 0 or less. Deserialise therefore asks for length 0 and calls Resize itself to see the
// result.
RefDynamicArrayOfRValue* RValue_CreateArray(RValue* v, int32_t length) {
    RValue_Free(v);
    RefDynamicArrayOfRValue* a = RefArray_Create();
    v->pArray = a;
    v->kind = VALUE_ARRAY;
    if (length > 0) a->Resize(length);
    return a;
}

// ---- The value rules' array halves ---------------------------------------------------------------------------

void RValue_CopyArrayRef(RefDynamicArrayOfRValue* a) {
    ++a->m_refCount;
    RefArray_MarkOwner(a);
    if (g_GCProtectCount > 0) GC_WriteBarrier(GCProtect_Top(), a);
}

void RValue_ReleaseArrayRef(RefDynamicArrayOfRValue* a) {
    --a->m_refCount;
    RefArray_MarkOwner(a);
}

// The reference given up is the one the caller's variable held: a source counted 2 drops to 1 and
// the copy starts at 1. The caller must therefore overwrite its pointer with the result.
RefDynamicArrayOfRValue* RefArray_CopyOnWrite(RefDynamicArrayOfRValue* a, int64_t newOwner) {
    if (!a) return nullptr;
    RefDynamicArrayOfRValue* copy = RefArray_Create();
    copy->m_owner = newOwner;
    if (a->m_length > 0 && copy->Resize(a->m_length)) {
        // While the cells are copied, the new array is the top protected object, so a barrier
        // raised through GCProtect_Top names it as the container.
        GCProtectScope protect(copy);
        for (int32_t i = 0; i < a->m_length; ++i) RValue_CopyInto(&copy->m_elements[i], &a->m_elements[i]);
    }
    --a->m_refCount;
    return copy;
}

// ---- "Property" accessor objects ------------------------------------------------------------------------------

namespace {

// Releases what dest holds the way a copy does (string or array reference; an owning pointer is left alone).
void ReleaseForStore(RValue* dest) {
    const uint32_t k = RValue_Kind(dest);
    if (k == VALUE_STRING)
        RefString_ReleaseToNull(dest->pRefString);
    else if (k == VALUE_ARRAY && dest->pArray)
        RValue_ReleaseArrayRef(dest->pArray);
    // The old payload is wiped along with the kind, so a later store cannot release the same
    // reference again.
    dest->v64 = 0;
    dest->flags = 0;
    dest->kind = VALUE_UNDEFINED;
}

// An accessor object keeps its bound owner in slot 0, the getter in slot 1 and the setter in slot
// 2. When slot 0 is missing, holds no pointer or holds null, the access runs on the caller's self.
QBObjectBase* PropertySelf(QBObjectBase* prop, QBObjectBase* callerSelf) {
    QBObjectBase* owner = (prop->m_slots && prop->m_numSlots > 0 && RValue_Kind(&prop->m_slots[0]) == VALUE_PTR)
                              ? static_cast<QBObjectBase*>(prop->m_slots[0].ptr)
                              : nullptr;
    return owner ? owner : callerSelf;
}

// Gives null for a missing slot or one that does not hold a pointer; the callers turn that into a
// runtime error.
PFUNC_NATIVE PropertyRoutine(QBObjectBase* prop, int slot) {
    if (!prop->m_slots || prop->m_numSlots <= slot || RValue_Kind(&prop->m_slots[slot]) != VALUE_PTR) return nullptr;
    return reinterpret_cast<PFUNC_NATIVE>(prop->m_slots[slot].ptr);
}

// Both checks come before dest is released, so a missing getter or self leaves dest as it was.
void Property_Get(RValue* dest, QBObjectBase* prop, QBObjectBase* callerSelf, int32_t index) {
    PFUNC_NATIVE getter = PropertyRoutine(prop, 1);
    if (!getter) {
        Runtime_Error("Unable to get property");
        return;
    }
    QBObjectBase* self = PropertySelf(prop, callerSelf);
    if (!self) {
        Runtime_Error("Dynamically bound property called with NULL self");
        return;
    }
    RValue args[1] = {RValue_MakeInt64(index)};
    ReleaseForStore(dest);
    getter(dest, self, self, 1, args);
    // The getter fills dest directly, so a result managed by the collector has to be reported
    // here, after the call.
    const uint32_t k = RValue_Kind(dest);
    if (k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR)
        GC_WriteBarrier(GCProtect_Top(), k == VALUE_ARRAY ? static_cast<QBObjectBase*>(dest->pArray) : dest->pObj);
}

void Property_Set(QBObjectBase* prop, const RValue* value, QBObjectBase* callerSelf, int32_t index) {
    PFUNC_NATIVE setter = PropertyRoutine(prop, 2);
    if (!setter) {
        Runtime_Error("Unable to set property");
        return;
    }
    QBObjectBase* self = PropertySelf(prop, callerSelf);
    if (!self) {
        Runtime_Error("Dynamically bound property called with NULL self");
        return;
    }
    // The routine signature needs a result cell even for a setter. Whatever the setter returns
    // there is dropped, and freed because it may hold a reference.
    RValue scratch = RValue_MakeReal(0.0);
    RValue args[2] = {*value, RValue_MakeInt64(index)}; // the value is lent, not copied
    setter(&scratch, self, self, 1, args);
    RValue_Free(&scratch);
}

} // namespace

// Writing to an accessor calls its setter and leaves the accessor in place. For other values the
// reference taken by keep passes to dest in the last assignment, which is why keep is not freed.
void RValue_Assign(RValue* dest, const RValue* src, QBObjectBase* self, int index) {
    if (Object_IsPropertyAccessor(dest)) {
        Property_Set(dest->pObj, src, self, index);
        return;
    }
    if (dest == src) return;
    // Hold src's reference across the release of dest: src may live inside what dest releases.
    RValue keep;
    RValue_CopyInto(&keep, src);
    RValue_Free(dest);
    *dest = keep;
}

// An accessor in src yields the result of its getter, not the accessor object itself; the index
// reaches the getter as its argument.
void RValue_Read(RValue* dest, const RValue* src, QBObjectBase* self, int index) {
    if (Object_IsPropertyAccessor(src)) {
        Property_Get(dest, src->pObj, self, index);
        return;
    }
    RValue_Copy(dest, src);
}

// ---- Indexed access ---------------------------------------------------------------------------------------------

static void FillIndexError(int32_t index, int32_t length) {
    g_ArrayIndexError.set = 1;
    g_ArrayIndexError.index = index;
    g_ArrayIndexError.zero = 0;
    g_ArrayIndexError.length = length;
    g_ArrayIndexError.minusOne = -1;
}

static QBObjectBase* VariableContainer() { return g_LastVariableContainer ? g_LastVariableContainer : g_GlobalObject; }

// A store past the end extends the array: index 5 on length 3 resizes to 6, and cells 3 and 4 read
// as 0. A negative index skips the growth step and is recorded instead of stored.
void RefArray_SetElement(RValue* arrayValue, const RValue* value, QBObjectBase* self, int32_t index) {
    RefDynamicArrayOfRValue* a = arrayValue->pArray;
    if (!a) return;
    if (a->m_arrayFlags & REFARRAY_FLAG_IMMUTABLE) Runtime_Error("Unable to write to immutable array");
    if (index >= a->m_length) {
        // The value may be an element of this same array: keep its offset across the move of the storage.
        const RValue* oldBase = a->m_elements;
        const bool inside = oldBase && value >= oldBase && value < oldBase + a->m_length;
        const ptrdiff_t offset = inside ? value - oldBase : 0;
        // The limit is tested first, so index + 1 is evaluated only where it cannot overflow.
        if (index >= REFARRAY_MAX_LENGTH || !a->Resize(index + 1)) {
            if (index >= REFARRAY_MAX_LENGTH)
                Runtime_Error("Array index %d out of range: an array holds at most %d elements", index,
                              REFARRAY_MAX_LENGTH);
            return;
        }
        if (inside) value = a->m_elements + offset;
    }
    if (index < 0) {
        FillIndexError(index, a->m_length);
        return;
    }
    // Makes this array the top protected object during the store, so that barriers name it as the
    // container of the new element.
    GCProtectScope protect(a);
    RValue_Assign(&a->m_elements[index], value, self, index);
}

void RValue_SetIndexed(RValue* var, const RValue* value, QBObjectBase* self, int32_t index) {
    const bool isArray = RValue_Kind(var) == VALUE_ARRAY;
    // An accessor takes this path even with an index, so that its setter receives it; other
    // non-array values take it only for a whole-variable store.
    if ((!isArray && index == ARRAY_INDEX_NO_INDEX) || Object_IsPropertyAccessor(var)) {
        RValue_Assign(var, value, self, index);
        return;
    }
    if (index == ARRAY_INDEX_NO_INDEX) { // a whole array replaces a whole array
        if (var == value) return;
        // An unclaimed incoming array becomes the current owner's before var shares it.
        if (RValue_Kind(value) == VALUE_ARRAY && value->pArray) RefArray_MarkOwner(value->pArray);
        RValue keep;
        RValue_CopyInto(&keep, value);
        RValue_Free(var);
        *var = keep;
        return;
    }
    // An element store.
    if (!isArray) {
        // An element store turns a plain value into an array: a variable holding 5 that gets 7
        // stored at index 2 loses the 5 and ends with length 3 and cells 0, 0, 7.
        RValue_Free(var);
        var->pArray = nullptr;
        var->kind = VALUE_ARRAY;
    }
    if (!var->pArray) {
        var->pArray = RefArray_Create();
        GC_WriteBarrier(GCProtect_Top(), var->pArray);
    } else if (var->pArray->m_owner != g_CurrentArrayOwner && var->pArray->m_refCount != 1) {
        // Copy first; the value may sit inside the old array, which stays alive (the collector frees it).
        var->pArray = RefArray_CopyOnWrite(var->pArray, g_CurrentArrayOwner);
        GC_WriteBarrier(GCProtect_Top(), var->pArray);
    }
    // Claims an array created just above, whose owner is still 0; a copy already carries the
    // current owner.
    RefArray_MarkOwner(var->pArray);
    RefArray_SetElement(var, value, self, index);
}

bool RValue_GetIndexed(RValue* dest, RValue* var, QBObjectBase* self, int32_t index, bool forWrite, bool grow) {
    if (RValue_Kind(var) != VALUE_ARRAY) {
        if (index != ARRAY_INDEX_NO_INDEX && forWrite) {
            // The old value is discarded and control goes on below with an empty array, which grow
            // may then extend to the index.
            RValue_Free(var);
            var->pArray = RefArray_Create();
            var->kind = VALUE_ARRAY;
            GC_WriteBarrier(VariableContainer(), var->pArray);
        } else {
            if (index != ARRAY_INDEX_NO_INDEX && !Object_IsPropertyAccessor(var))
                Runtime_Error("trying to index a variable which is not an array");
            RValue_Read(dest, var, self, index);
            return true;
        }
    } else if (index == ARRAY_INDEX_NO_INDEX) {
        if (var->pArray) RefArray_MarkOwner(var->pArray);
        RValue_Copy(dest, var);
        return true;
    }

    RefDynamicArrayOfRValue* a = var->pArray;
    if (a) RefArray_MarkOwner(a);
    if (index >= 0 && a) {
        if (forWrite && grow) {
            if (index >= REFARRAY_MAX_LENGTH) {
                Runtime_Error("Array index %d out of range: an array holds at most %d elements", index,
                              REFARRAY_MAX_LENGTH);
                ReleaseForStore(dest);
                *dest = RValue_MakeReal(0.0);
                return false;
            }
            if (index >= a->m_length && !a->Resize(index + 1)) {
                ReleaseForStore(dest);
                *dest = RValue_MakeReal(0.0);
                return false;
            }
            // Ownership alone decides here; unlike in RValue_SetIndexed the count is not
            // consulted. An array claimed a few lines above already has the current owner and is
            // not copied.
            if (a->m_owner != g_CurrentArrayOwner) {
                var->pArray = RefArray_CopyOnWrite(a, g_CurrentArrayOwner);
                a = var->pArray;
                GC_WriteBarrier(VariableContainer(), a);
            }
        }
        if (index < a->m_length) {
            RValue* elem = &a->m_elements[index];
            if (forWrite) {
                if (RValue_Kind(elem) == VALUE_ARRAY) {
                    g_CurrentElementContainer = a;
                } else {
                    // The cell must hold an array before its address is given out, so that a
                    // further index can be applied to it.
                    RValue_Free(elem);
                    elem->pArray = RefArray_Create();
                    elem->kind = VALUE_ARRAY;
                    GC_WriteBarrier(a, elem->pArray);
                }
                // dest receives a raw address inside the array's storage. It holds only until that
                // storage moves, which a Resize beyond the capacity can cause.
                ReleaseForStore(dest);
                *dest = RValue_MakePtr(elem);
            } else {
                RValue_Read(dest, elem, self, index);
                g_CurrentElementContainer = nullptr;
            }
            return true;
        }
    }
    // Reached with a negative index, a null array, or an index past the end that was not to be
    // grown. For index 7 on length 3 the record holds 7 and 3.
    FillIndexError(index, a ? a->m_length : 0);
    ReleaseForStore(dest);
    *dest = RValue_MakeReal(0.0);
    return false;
}

// A failed bounds test returns null without filling g_ArrayIndexError. The result points into the
// storage, so it must not be kept across a call that may grow the array.
RValue* RValue_ArrayElement(RValue* v, int32_t index) {
    const uint32_t k = RValue_Kind(v);
    if (k == VALUE_UNSET) {
        Runtime_Error("ARRAY argument is unset");
        return nullptr;
    }
    if (k != VALUE_ARRAY || !v->pArray) return nullptr;
    if (index < 0 || index >= v->pArray->m_length) return nullptr;
    return &v->pArray->m_elements[index];
}
