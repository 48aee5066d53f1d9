// DSStack.cpp: CDS_Stack storage.
#include "ds/DSStack.h"

#include <climits>

#include "ds/DSPools.h"
#include "ds/DSStackCommon.h"
#include "value/Error.h"
#include "value/GC.h"

namespace {
// Growth step: 16 more slots each time the count reaches the capacity.
constexpr int32_t STACK_GROWTH = 16;
}

// Clear also frees the array, so the destructor needs nothing more.
CDS_Stack::~CDS_Stack() { Clear(); }

// On failure m_items and m_capacity keep their old values.
bool CDS_Stack::Grow(int32_t newCapacity) {
    bool failed = false;
    RValue* items = DS_ResizeSlots(m_items, m_capacity, newCapacity, &failed);
    if (failed) {
        Runtime_Error("ds_stack: out of memory for %d entries", newCapacity);
        return false;
    }
    m_items = items;
    m_capacity = newCapacity;
    return true;
}

void CDS_Stack::EnsureProxyFor(const RValue* value) {
    DS_GCProxy_Ensure(&m_proxy, ds_type_stack, this, DS_IsTrackedValue(value));
}

void CDS_Stack::Push(const RValue& value) {
    if (m_count >= m_capacity) {
        // The test stops m_capacity + 16 from overflowing int32.
        if (m_capacity > INT32_MAX - STACK_GROWTH) {
            Runtime_Error("ds_stack: the stack cannot hold more entries");
            return;
        }
        if (!Grow(m_capacity + STACK_GROWTH)) return;
    }
    // The proxy is made before the scope opens, so a tracked value passes the write barrier
    // against it.
    EnsureProxyFor(&value);
    GCProtectScope owner(m_proxy);
    DS_StoreCopy(&m_items[m_count], &value);
    ++m_count;
}

bool CDS_Stack::Pop(RValue* out) {
    if (m_count == 0) return false;
    --m_count;
    // The value moves to the caller whole; the slot is left holding nothing.
    RValue moved = m_items[m_count];
    // The slot is past m_count, so Clear never frees it. The real 0 leaves no second reference to
    // what the caller now owns.
    m_items[m_count] = RValue_MakeReal(0.0);
    RValue_Free(out);
    *out = moved;
    return true;
}

void CDS_Stack::Clear() {
    // Only live entries 0 .. count - 1 are released; popped slots hold the real 0.
    for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_items[i]);
    std::free(m_items);
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
    DS_GCProxy_Detach(&m_proxy);
}

void CDS_Stack::Assign(const CDS_Stack* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_items[i]);
    m_count = 0;
    if (!Grow(source->m_capacity)) return;
    DS_GCProxy_Ensure(&m_proxy, ds_type_stack, this, source->m_proxy != nullptr);
    GCProtectScope owner(m_proxy);
    for (int32_t i = 0; i < source->m_capacity; ++i) {
        // Each slot is first set to the real 0, so CopyInto finds a plain value even in slots
        // released above or never written.
        m_items[i] = RValue_MakeReal(0.0);
        RValue_CopyInto(&m_items[i], &source->m_items[i]);
    }
    // Slots above the source count are copied as well.
    m_count = source->m_count;
}

int32_t DS_StackCreate() {
    const int32_t id = g_DSStackPool.Allocate();
    g_DSStackPool.slots[id] = new CDS_Stack();
    return id;
}
