// DSPriority.h: CDS_Priority, the storage behind ds_priority: unordered entries (value, priority) in two parallel
// growable arrays of equal capacity (16 slots more when full).
//
// Minimum and maximum are found by a linear scan of the priorities with the data-structure comparison; among equal
// priorities the entry with the lowest index wins. Removal moves the last entry into the hole, so index order is
// insertion order only until the first removal. Used on the main thread only; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "value/RValue.h"

class DS_GCProxy;

class CDS_Priority {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue& value, const RValue& priority);
    // The first entry whose value equals the given one gets a copy of the priority; nothing when none.
    void ChangePriority(const RValue& value, const RValue& priority);
    // The priority of the first entry whose value equals the given one, or null.
    const RValue* FindPriority(const RValue& value) const;
    // Removes the first entry whose value equals the given one (the last entry takes its place).
    void DeleteValue(const RValue& value);
    // The value of lowest / highest priority, or null when empty.
    const RValue* FindMin() const;
    const RValue* FindMax() const;
    // *result becomes the real 0, then, unless the queue is empty, a copy of the value of lowest / highest priority,
    // which is removed.
    void DeleteMin(RValue* result);
    void DeleteMax(RValue* result);
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t Capacity() const { return m_capacity; }
    const RValue* ValueAt(int32_t i) const { return (i >= 0 && i < m_count) ? &m_values[i] : nullptr; }
    const RValue* PriorityAt(int32_t i) const { return (i >= 0 && i < m_count) ? &m_priorities[i] : nullptr; }
    DS_GCProxy* Proxy() const { return m_proxy; }

    // Count 0, every slot released, both arrays freed, proxy detached.
    void Clear();
    // Becomes a copy of the source (null clears; itself: nothing).
    void Assign(const CDS_Priority* source);

    // The text form (ds_priority_write / ds_priority_read).
    std::string WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    // Visits every value slot, then every priority slot, up to the capacity.
    template <class F>
    void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < m_capacity; ++i) f(&m_values[i]);
        for (int32_t i = 0; i < m_capacity; ++i) f(&m_priorities[i]);
    }

private:
    bool SetCapacity(int32_t capacity);
    void EnsureProxyFor(const RValue* value);
    // Index of the entry of lowest (max false) or highest priority; -1 when empty.
    int32_t Select(bool max) const;
    int32_t FindValue(const RValue& value) const;
    void RemoveAt(int32_t i);

    int32_t m_count = 0;
    int32_t m_capacity = 0; // of both arrays
    RValue* m_values = nullptr;
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_proxy = nullptr;
};
