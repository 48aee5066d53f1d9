// RefArray.h: the script array RefDynamicArrayOfRValue, copy-on-write, and the indexed reads and writes of variables.
//
// Array values share one array object and count their references; the count only decides copy-on-write, the
// collector frees the array. An array that is about to be written is copied first when its owner (the current
// array owner that claimed it) differs from the current array owner and, for whole-variable element stores, when it
// is also shared (count != 1).
//
// Bounds: an array holds at most REFARRAY_MAX_LENGTH elements; a write at or beyond that index reports a runtime
// error and stores nothing, so the element storage size can never overflow.
#pragma once

#include <cstdint>

#include "value/ObjectBase.h"

constexpr uint32_t REFARRAY_FLAG_IMMUTABLE = 0x1;
// Largest element count (2 GiB of cells): keeps (index + 1) x 16 far from overflow and refuses absurd sizes.
constexpr int32_t REFARRAY_MAX_LENGTH = 1 << 27;
// The index marker meaning "the variable itself, no element".
constexpr int32_t ARRAY_INDEX_NO_INDEX = static_cast<int32_t>(0x80000000u);

class RefDynamicArrayOfRValue : public QBObjectBase {
public:
    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;

    bool Mark(uint32_t* bitmap, int bitCount) override;
    void Finalize(bool keepMap) override;
    void ReleaseToCollector(bool keepMap, GCDeferredList* list) override;

    // Grows the length to `newLength`; the newly visible cells read as the number 0. Storage grows geometrically
    // (amortised appends), except the first allocation, which is exact, so an array filled from its last index
    // allocates once. Returns false (after a runtime error) when the length is beyond REFARRAY_MAX_LENGTH or memory
    // runs out; the array is then unchanged. A smaller or equal length changes nothing.
    bool Resize(int32_t newLength);
    // Cells the storage holds (>= m_length); 0 when there is no storage.
    int32_t Capacity() const { return m_elements ? m_capacity : 0; }

    RValue* Element(int32_t i) { return &m_elements[i]; } // no bounds check

    int32_t m_refCount;    // array values that refer to the array
    uint32_t m_arrayFlags; // REFARRAY_FLAG_IMMUTABLE
    RValue* m_elements;    // m_length cells, null when empty
    int64_t m_owner;       // current array owner that claimed the array; 0 unclaimed
    int32_t m_length;
    // Cells allocated in m_elements; only meaningful while m_elements is not null (code that shrinks an array to
    // nothing may free the storage and leave this stale). Cells in [m_length, m_capacity) are spare and hold no
    // values: whoever shortens the array releases the cells it drops, and Resize zeroes a cell again before it
    // becomes visible.
    int32_t m_capacity;
};

// ---- Process-wide state --------------------------------------------------------------------------------------

// Filled by out-of-range indexed reads and negative-index writes; the variable layer reports it.
struct ArrayIndexError {
    uint8_t set;
    int32_t index;
    int32_t zero;
    int32_t length; // 0 when the variable held no array
    int32_t minusOne;
};
extern ArrayIndexError g_ArrayIndexError;

// The array holding the element cell last handed out for writing by RValue_GetIndexed (null after a read).
extern RefDynamicArrayOfRValue* g_CurrentElementContainer;
// The object that held the variable last looked up by the variable layer (null: the global object is used).
extern QBObjectBase* g_LastVariableContainer;
// The global object (set when the game data is loaded).
extern QBObjectBase* g_GlobalObject;

// ---- Operations -------------------------------------------------------------------------------------------------

// The storage size (in cells) that an array with `capacity` cells moves to when it must hold `newLength` cells.
int32_t RefArray_GrownCapacity(int32_t capacity, int32_t newLength);

// New array: count 1, no owner, length 0; tracked by the collector.
RefDynamicArrayOfRValue* RefArray_Create();
inline int32_t RefArray_IncRef(RefDynamicArrayOfRValue* a) { return ++a->m_refCount; }
inline int32_t RefArray_DecRef(RefDynamicArrayOfRValue* a) { return --a->m_refCount; } // never frees
inline void RefArray_MarkOwner(RefDynamicArrayOfRValue* a) {
    if (a->m_owner == 0) a->m_owner = g_CurrentArrayOwner;
}
// A copy of the array (count 1, owner `newOwner`), elements copied by the value copy rules; the source loses one
// reference. Null for a null array.
RefDynamicArrayOfRValue* RefArray_CopyOnWrite(RefDynamicArrayOfRValue* a, int64_t newOwner);

// Reads the variable (index ARRAY_INDEX_NO_INDEX) or one element into dest. With forWrite, dest becomes a ptr to the
// element cell (an element that is not an array is first replaced by a new empty array); with forWrite and grow the
// array grows to hold the index and is made writable. Returns false when the index was out of range (dest = 0 and
// the index error record filled).
bool RValue_GetIndexed(RValue* dest, RValue* var, QBObjectBase* self, int32_t index, bool forWrite, bool grow);
// Stores the value into the variable (ARRAY_INDEX_NO_INDEX) or one element, copying a shared array first.
void RValue_SetIndexed(RValue* var, const RValue* value, QBObjectBase* self, int32_t index);
// The element store into an array value the caller made writable.
void RefArray_SetElement(RValue* arrayValue, const RValue* value, QBObjectBase* self, int32_t index);
// The element cell of an array value when 0 <= index < length, else null ("ARRAY argument is unset" for unset).
RValue* RValue_ArrayElement(RValue* v, int32_t index);

// Makes `v` (released first) a new empty array value.
RefDynamicArrayOfRValue* RValue_CreateArray(RValue* v, int32_t length);
