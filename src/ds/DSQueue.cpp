// DSQueue.cpp: CDS_Queue storage.
#include "ds/DSQueue.h"

#include <climits>

#include "ds/DSPools.h"
#include "ds/DSStackCommon.h"
#include "value/Error.h"
#include "value/GC.h"

namespace {
// Growth step: 16 more slots each time tail reaches the capacity.
constexpr int32_t QUEUE_GROWTH = 16;
// Head must pass this value, and also tail / 2, before Dequeue compacts.
constexpr int32_t QUEUE_COMPACT_HEAD = 16;
}

// Clear keeps the array for reuse, so the destructor frees it and resets the allocation size
// itself.
CDS_Queue::~CDS_Queue() {
    Clear();
    std::free(m_items);
    m_items = nullptr;
    m_allocated = 0;
}

// The array is reallocated only when the request exceeds m_allocated. After a Clear (capacity 0,
// allocated 32), a request for 16 reuses the buffer and only resets slots 0 .. 15.
bool CDS_Queue::SetCapacity(int32_t capacity) {
    if (capacity > m_allocated) {
        bool failed = false;
        RValue* items = DS_ResizeSlots(m_items, m_allocated, capacity, &failed);
        if (failed) {
            Runtime_Error("ds_queue: out of memory for %d entries", capacity);
            return false;
        }
        m_items = items;
        m_allocated = capacity;
    }
    // Slots taken back into use after a clear start as the real 0, as new ones do.
    for (int32_t i = m_capacity; i < capacity; ++i) {
        RValue_Free(&m_items[i]);
        m_items[i] = RValue_MakeReal(0.0);
    }
    m_capacity = capacity;
    return true;
}

void CDS_Queue::EnsureProxyFor(const RValue* value) {
    DS_GCProxy_Ensure(&m_proxy, ds_type_queue, this, DS_IsTrackedValue(value));
}

void CDS_Queue::Enqueue(const RValue& value) {
    // The test stops m_capacity + 16 from overflowing int32.
    if (m_tail >= m_capacity) {
        if (m_capacity > INT32_MAX - QUEUE_GROWTH) {
            Runtime_Error("ds_queue: the queue cannot hold more entries");
            return;
        }
        if (!SetCapacity(m_capacity + QUEUE_GROWTH)) return;
    }
    // The proxy is made before the scope opens, so a tracked value passes the write barrier
    // against it. The scope gets null while nothing tracked has been stored.
    EnsureProxyFor(&value);
    GCProtectScope owner(m_proxy);
    DS_StoreCopy(&m_items[m_tail], &value);
    ++m_tail;
}

bool CDS_Queue::Dequeue(RValue* out) {
    if (m_head == m_tail) return false;
    RValue result;
    // The head value is copied out before compaction, which may overwrite low slots with later
    // entries.
    RValue_CopyInto(&result, &m_items[m_head]);
    ++m_head;
    // Example: head 17, tail 30: 17 > 16 and 17 > 15, so the 13 entries move to 0 .. 12 and tail
    // becomes 13. With head 17 and tail 40, 17 is not above 20, so nothing moves.
    if (m_head > QUEUE_COMPACT_HEAD && m_head > m_tail / 2) {
        // Move the remaining entries down to slot 0. The slots from the new tail up to the old one keep their copies.
        GCProtectScope owner(m_proxy);
        const int32_t n = m_tail - m_head;
        for (int32_t i = 0; i < n; ++i) DS_StoreCopy(&m_items[i], &m_items[m_head + i]);
        m_tail = n;
        m_head = 0;
    }
    // *out is released only once a value exists to replace it, so an empty queue leaves it
    // untouched.
    RValue_Free(out);
    *out = result;
    return true;
}

void CDS_Queue::Clear() {
    // Only slots up to m_capacity hold values. m_allocated stays as it is, so the next SetCapacity
    // can reuse the buffer.
    for (int32_t i = 0; i < m_capacity; ++i) RValue_Free(&m_items[i]);
    m_head = 0;
    m_tail = 0;
    m_capacity = 0;
    DS_GCProxy_Detach(&m_proxy);
}

void CDS_Queue::Assign(const CDS_Queue* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    // Counts are zeroed before SetCapacity, so it resets every slot from 0 to the source capacity
    // to the real 0 before the copies overwrite them. If it fails, the queue is left empty.
    for (int32_t i = 0; i < m_capacity; ++i) RValue_Free(&m_items[i]);
    m_head = m_tail = 0;
    m_capacity = 0;
    if (!SetCapacity(source->m_capacity)) return;
    // A proxy is needed when the source had one, since its slots may hold arrays, structs or
    // accessors.
    DS_GCProxy_Ensure(&m_proxy, ds_type_queue, this, source->m_proxy != nullptr);
    GCProtectScope owner(m_proxy);
    // Consumed slots are copied too, so the source's head and tail indices stay valid unchanged.
    for (int32_t i = 0; i < source->m_capacity; ++i) RValue_CopyInto(&m_items[i], &source->m_items[i]);
    m_head = source->m_head;
    m_tail = source->m_tail;
}
