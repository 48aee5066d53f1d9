// DSPriority.cpp: CDS_Priority storage.
#include "ds/DSPriority.h"

#include <climits>

#include "ds/DSCompare.h"
#include "ds/DSPools.h"
#include "ds/DSStackCommon.h"
#include "value/Error.h"
#include "value/GC.h"

namespace {
// Both arrays grow by this many entries at a time. For example, a full queue of 16 entries grows
// to 32.
constexpr int32_t PRIORITY_GROWTH = 16;
}

CDS_Priority::~CDS_Priority() { Clear(); }

// Keeps m_values and m_priorities at one shared capacity. When either resize fails, this reports
// through Runtime_Error and returns false, and m_capacity keeps its old value.
bool CDS_Priority::SetCapacity(int32_t capacity) {
    bool failed = false;
    RValue* values = DS_ResizeSlots(m_values, m_capacity, capacity, &failed);
    if (failed) {
        Runtime_Error("ds_priority: out of memory for %d entries", capacity);
        return false;
    }
    m_values = values;
    RValue* priorities = DS_ResizeSlots(m_priorities, m_capacity, capacity, &failed);
    if (failed) {
        // Both arrays keep one capacity: give the value array back its old size (a shrink cannot fail to keep it).
        if (capacity > m_capacity) {
            bool ignored = false;
            RValue* back = DS_ResizeSlots(m_values, capacity, m_capacity, &ignored);
            if (!ignored) m_values = back;
        }
        Runtime_Error("ds_priority: out of memory for %d entries", capacity);
        return false;
    }
    m_priorities = priorities;
    m_capacity = capacity;
    return true;
}

void CDS_Priority::EnsureProxyFor(const RValue* value) {
    DS_GCProxy_Ensure(&m_proxy, ds_type_priority, this, DS_IsTrackedValue(value));
}

// Appends at index m_count, growing first when the queue is full. The collector proxy is ensured
// for both values before the GCProtectScope is taken. After that, the two copies are stored.
void CDS_Priority::Add(const RValue& value, const RValue& priority) {
    if (m_count >= m_capacity) {
        // Stops growth before m_capacity + 16 could overflow int32.
        if (m_capacity > INT32_MAX - PRIORITY_GROWTH) {
            Runtime_Error("ds_priority: the priority queue cannot hold more entries");
            return;
        }
        if (!SetCapacity(m_capacity + PRIORITY_GROWTH)) return;
    }
    EnsureProxyFor(&value);
    EnsureProxyFor(&priority);
    GCProtectScope owner(m_proxy);
    DS_StoreCopy(&m_values[m_count], &value);
    DS_StoreCopy(&m_priorities[m_count], &priority);
    ++m_count;
}

// Does a linear scan with DS_Equal and returns the first equal entry, or -1. With duplicate
// values, only the earliest index is ever found.
int32_t CDS_Priority::FindValue(const RValue& value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (DS_Equal(&m_values[i], &value)) return i;
    return -1;
}

// Only the first entry with an equal value gets the new priority. A value that is not present
// changes nothing.
void CDS_Priority::ChangePriority(const RValue& value, const RValue& priority) {
    const int32_t i = FindValue(value);
    if (i < 0) return;
    EnsureProxyFor(&priority);
    GCProtectScope owner(m_proxy);
    DS_StoreCopy(&m_priorities[i], &priority);
}

const RValue* CDS_Priority::FindPriority(const RValue& value) const {
    const int32_t i = FindValue(value);
    return i < 0 ? nullptr : &m_priorities[i];
}

// Removes without keeping order: the last entry's value and priority move into the hole. For
// example, with 3 entries and i = 0, entry 2 moves to index 0.
void CDS_Priority::RemoveAt(int32_t i) {
    RValue_Free(&m_values[i]);
    RValue_Free(&m_priorities[i]);
    const int32_t last = m_count - 1;
    if (i != last) { // the last entry moves whole into the hole
        m_values[i] = m_values[last];
        m_priorities[i] = m_priorities[last];
    }
    // The moved-from last slot is overwritten without a free, since its content now lives at index
    // i. It is left as a plain real, which Clear can later free harmlessly.
    m_values[last] = RValue_MakeReal(0.0);
    m_priorities[last] = RValue_MakeReal(0.0);
    m_count = last;
}

void CDS_Priority::DeleteValue(const RValue& value) {
    const int32_t i = FindValue(value);
    if (i >= 0) RemoveAt(i);
}

// Scans the priorities with DS_Compare and returns -1 when the queue is empty. Because the
// comparison is strict, ties go to the lowest index.
int32_t CDS_Priority::Select(bool max) const {
    if (m_count == 0) return -1;
    int32_t b = 0;
    for (int32_t i = 1; i < m_count; ++i) {
        const int32_t c = DS_Compare(&m_priorities[i], &m_priorities[b]);
        if (max ? c > 0 : c < 0) b = i;
    }
    return b;
}

const RValue* CDS_Priority::FindMin() const {
    const int32_t b = Select(false);
    return b < 0 ? nullptr : &m_values[b];
}

const RValue* CDS_Priority::FindMax() const {
    const int32_t b = Select(true);
    return b < 0 ? nullptr : &m_values[b];
}

// The result is reset to real 0 first, so an empty queue yields 0. Otherwise the chosen value is
// copied out before its entry is removed.
void CDS_Priority::DeleteMin(RValue* result) {
    RValue_Free(result);
    *result = RValue_MakeReal(0.0);
    const int32_t b = Select(false);
    if (b < 0) return;
    RValue_CopyInto(result, &m_values[b]);
    RemoveAt(b);
}

void CDS_Priority::DeleteMax(RValue* result) {
    RValue_Free(result);
    *result = RValue_MakeReal(0.0);
    const int32_t b = Select(true);
    if (b < 0) return;
    RValue_CopyInto(result, &m_values[b]);
    RemoveAt(b);
}

// Frees every slot up to m_capacity, not just m_count. This relies on the slots past the count
// holding plain values.
void CDS_Priority::Clear() {
    for (int32_t i = 0; i < m_capacity; ++i) {
        RValue_Free(&m_values[i]);
        RValue_Free(&m_priorities[i]);
    }
    std::free(m_values);
    std::free(m_priorities);
    m_values = m_priorities = nullptr;
    m_count = 0;
    m_capacity = 0;
    DS_GCProxy_Detach(&m_proxy);
}

// Frees this queue's own entries, then takes the source's capacity. If the resize fails, the queue
// stays empty. A proxy is wanted only when the source has one.
void CDS_Priority::Assign(const CDS_Priority* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    for (int32_t i = 0; i < m_capacity; ++i) {
        RValue_Free(&m_values[i]);
        RValue_Free(&m_priorities[i]);
    }
    m_count = 0;
    if (!SetCapacity(source->m_capacity)) return;
    DS_GCProxy_Ensure(&m_proxy, ds_type_priority, this, source->m_proxy != nullptr);
    GCProtectScope owner(m_proxy);
    for (int32_t i = 0; i < source->m_capacity; ++i) {
        RValue_CopyInto(&m_values[i], &source->m_values[i]);
        RValue_CopyInto(&m_priorities[i], &source->m_priorities[i]);
    }
    m_count = source->m_count;
}
