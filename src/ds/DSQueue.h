// DSQueue.h: CDS_Queue, the storage behind ds_queue: a growable array whose entries are the slots head .. tail - 1.
//
// Enqueue writes at tail (growing by 16 slots when tail reaches the capacity); dequeue hands out the head slot and
// advances head, and once head is above 16 and above tail / 2 the remaining entries are copied down to slot 0.
// Consumed slots keep their copies until they are reused, compacted over or the queue is cleared: they belong to
// the text form (every slot up to the capacity is written) and the collector walks them.
//
// Scripts use queues on the main thread; the queued script calls of the service built-ins also use one queue from
// other threads, always under their own lock. The class itself takes no lock.
#pragma once

#include <cstdint>
#include <string>

#include "value/RValue.h"

class DS_GCProxy;

class CDS_Queue {
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    // Stores a copy at the tail.
    void Enqueue(const RValue& value);
    // Copies the head value into *out (its previous content released), advances head (compacting when due) and
    // returns true; false and *out untouched when the queue is empty.
    bool Dequeue(RValue* out);
    // The head / tail value, or null when empty.
    const RValue* Head() const { return m_head != m_tail ? &m_items[m_head] : nullptr; }
    const RValue* Tail() const { return m_head != m_tail ? &m_items[m_tail - 1] : nullptr; }
    int32_t Size() const { return m_tail - m_head; }
    bool Empty() const { return m_head == m_tail; }
    int32_t HeadIndex() const { return m_head; }
    int32_t TailIndex() const { return m_tail; }
    int32_t Capacity() const { return m_capacity; }
    // Slot i of the array (0 <= i < capacity), consumed slots included; null outside.
    const RValue* Slot(int32_t i) const { return (i >= 0 && i < m_capacity) ? &m_items[i] : nullptr; }
    DS_GCProxy* Proxy() const { return m_proxy; }

    // Head and tail 0, every slot released, capacity 0 (the array is kept for the next growth), proxy detached.
    void Clear();
    // Becomes a copy of the source, slot for slot up to its capacity (null clears; itself: nothing).
    void Assign(const CDS_Queue* source);

    // The text form (ds_queue_write / ds_queue_read).
    std::string WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    // Visits every slot 0 .. capacity - 1 (consumed slots still hold copies).
    template <class F>
    void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < m_capacity; ++i) f(&m_items[i]);
    }

private:
    bool SetCapacity(int32_t capacity);
    void EnsureProxyFor(const RValue* value);

    int32_t m_tail = 0;      // one past the last entry
    int32_t m_head = 0;      // the first entry
    int32_t m_capacity = 0;  // slots in use by the array
    int32_t m_allocated = 0; // slots allocated (the array outlives a clear)
    RValue* m_items = nullptr;
    DS_GCProxy* m_proxy = nullptr;
};
