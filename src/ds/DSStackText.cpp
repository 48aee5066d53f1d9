// DSStackText.cpp: the text-form bodies of stacks, queues, priority queues and grids (ds_*_write / ds_*_read), over
// the shared header and value encodings of DSText.h.
//
//   stack:    int32 count; count values from the bottom to the top
//   queue:    int32 tail; int32 head; int32 capacity; every slot 0 .. capacity - 1 (consumed slots included)
//   priority: int32 count; count priorities; count values
//   grid:     int32 width; int32 height; width x height cells, x outer, y inner
//
// Texts come from files and the network: counts past the bytes left read their missing entries as 0 within the
// read's allowance (DSText_ReadCount), a queue's head and tail are kept inside the slots read, and a grid size
// beyond what the text and that allowance can back is refused.
#include <algorithm>

#include "ds/DSGrid.h"
#include "ds/DSPools.h"
#include "ds/DSPriority.h"
#include "ds/DSQueue.h"
#include "ds/DSStack.h"
#include "ds/DSStackCommon.h"
#include "ds/DSText.h"
#include "value/GC.h"

namespace {

// Reads one value and stores it into a slot (the slot's old content released), making the proxy when the value
// needs one.
void ReadInto(RValue* slot, CStream& s, DSValueMode mode, DS_GCProxy** proxy, int32_t kind, void* structure) {
    RValue v = RValue_MakeUndefined();
    ReadValue(&v, &s, mode);
    DS_GCProxy_Ensure(proxy, kind, structure, DS_IsTrackedValue(&v));
    {
        GCProtectScope owner(*proxy);
        DS_StoreCopy(slot, &v);
    }
    RValue_Free(&v);
}

} // namespace

// ---- Stack ----------------------------------------------------------------------------------------------------------

std::string CDS_Stack::WriteToString() const {
    CStream s;
    DSText_BeginWrite(s, DS_TEXT_STACK);
    s.WriteInteger(m_count);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_items[i]);
    return DSText_Finish(s);
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DSValueMode mode;
    if (!DSText_BeginRead(s, text, DS_TEXT_STACK, legacy, &mode)) return false;
    Clear();
    const int32_t n = DSText_ReadCount(s, mode);
    if (!Grow(n)) return true;
    for (int32_t i = 0; i < n; ++i) {
        ReadInto(&m_items[i], s, mode, &m_proxy, ds_type_stack, this);
        m_count = i + 1;
    }
    return true;
}

// ---- Queue ----------------------------------------------------------------------------------------------------------

std::string CDS_Queue::WriteToString() const {
    CStream s;
    DSText_BeginWrite(s, DS_TEXT_QUEUE);
    s.WriteInteger(m_tail);
    s.WriteInteger(m_head);
    s.WriteInteger(m_capacity);
    for (int32_t i = 0; i < m_capacity; ++i) WriteValue(&s, &m_items[i]);
    return DSText_Finish(s);
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DSValueMode mode;
    if (!DSText_BeginRead(s, text, DS_TEXT_QUEUE, legacy, &mode)) return false;
    Clear();
    const int32_t tail = s.ReadInteger();
    const int32_t head = s.ReadInteger();
    const int32_t capacity = DSText_ReadCount(s, mode);
    if (!SetCapacity(capacity)) return true;
    for (int32_t i = 0; i < capacity; ++i) ReadInto(&m_items[i], s, mode, &m_proxy, ds_type_queue, this);
    // Head and tail as written, kept inside the slots that were read: 0 <= head <= tail <= capacity.
    m_tail = std::clamp(tail, 0, capacity);
    m_head = std::clamp(head, 0, m_tail);
    return true;
}

// ---- Priority queue -------------------------------------------------------------------------------------------------

std::string CDS_Priority::WriteToString() const {
    CStream s;
    DSText_BeginWrite(s, DS_TEXT_PRIORITY);
    s.WriteInteger(m_count);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_priorities[i]);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_values[i]);
    return DSText_Finish(s);
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DSValueMode mode;
    if (!DSText_BeginRead(s, text, DS_TEXT_PRIORITY, legacy, &mode)) return false;
    Clear();
    const int32_t n = DSText_ReadCount(s, mode);
    if (!SetCapacity(n)) return true;
    for (int32_t i = 0; i < n; ++i) ReadInto(&m_priorities[i], s, mode, &m_proxy, ds_type_priority, this);
    for (int32_t i = 0; i < n; ++i) ReadInto(&m_values[i], s, mode, &m_proxy, ds_type_priority, this);
    m_count = n;
    return true;
}

// ---- Grid -----------------------------------------------------------------------------------------------------------

std::string CDS_Grid::WriteToString() const {
    CStream s;
    DSText_BeginWrite(s, DS_TEXT_GRID);
    s.WriteInteger(m_width);
    s.WriteInteger(m_height);
    // Column by column; a grid without rows has no columns to visit, however wide it is.
    for (int32_t x = 0; m_height > 0 && x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y) WriteValue(&s, CellUnchecked(x, y));
    return DSText_Finish(s);
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DSValueMode mode;
    if (!DSText_BeginRead(s, text, DS_TEXT_GRID, legacy, &mode)) return false;
    const int32_t w = s.ReadInteger();
    const int32_t h = s.ReadInteger();
    // A text cut short reads its missing cells as 0, but a size far beyond what the text holds is damage, not a
    // grid: refuse it rather than allocate for cells that are not there.
    const int64_t backed = DSText_Remaining(s) / DSText_MinValueBytes(mode) + DS_TEXT_UNBACKED_VALUES;
    if (!SizeAllowed(w, h) || static_cast<int64_t>(w) * h > backed) return false;
    if (!SetSize(w, h)) return false;
    for (int32_t x = 0; h > 0 && x < w; ++x)
        for (int32_t y = 0; y < h; ++y) ReadInto(CellUnchecked(x, y), s, mode, &m_proxy, ds_type_grid, this);
    return true;
}
