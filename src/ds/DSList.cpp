// DSList.cpp: CDS_List storage: growth, stores with the collector proxy, clear with nested destruction, copy, sort,
// shuffle and the text form.
#include "ds/DSList.h"

#include <cstring>
#include <vector>

#include "ds/DSCompare.h"
#include "ds/DSPools.h"
#include "ds/DSProxy.h"
#include "ds/DSText.h"
#include "foundation/MemoryManager.h"
#include "foundation/Random.h"
#include "value/Error.h"
#include "value/GC.h"

namespace {

// The real 0 that fresh and vacated slots hold.
inline void SetZero(RValue* slot) { *slot = RValue_MakeReal(0.0); }

// The proxy as the collector's write owner for the duration of a store.
class ListWriteOwner {
public:
    explicit ListWriteOwner(DS_GCProxy* proxy) : m_scope(proxy) {}

private:
    GCProtectScope m_scope;
};

// Stores a counted copy into a slot and releases what the slot held; the copy is taken first, so the value may be
// the slot's own (or live in something only the slot keeps alive).
inline void StoreCopy(RValue* slot, const RValue* value) {
    RValue tmp;
    RValue_CopyInto(&tmp, value);
    RValue_Free(slot);
    *slot = tmp;
}

} // namespace

CDS_List::CDS_List() = default;

CDS_List::~CDS_List() {
    Clear();
    MemoryManager_Free(m_items);
    m_items = nullptr;
    m_capacity = 0;
    DS_GCProxy_Detach(&m_proxy);
}

bool CDS_List::GrowTo(int32_t capacity) {
    if (capacity <= m_capacity) return true;
    if (capacity > DS_LIST_MAX_SIZE + 16) capacity = DS_LIST_MAX_SIZE + 16;
    // The block grows without clearing (a large one moves without its pages being copied or touched); the new slots
    // are set to the real 0 (all-zero bytes) below.
    void* block = MemoryManager_Grow(m_items, static_cast<uint64_t>(capacity) * sizeof(RValue), __FILE__, __LINE__);
    if (!block) return false;
    m_items = static_cast<RValue*>(block);
    for (int32_t i = m_capacity; i < capacity; ++i) SetZero(&m_items[i]);
    m_capacity = capacity;
    return true;
}

void CDS_List::MakeProxyFor(const RValue* value) {
    DS_GCProxy_Ensure(&m_proxy, ds_type_list, this, DS_IsTrackedValue(value));
}

void CDS_List::StoreInto(RValue* slot, const RValue* value) {
    MakeProxyFor(value);
    ListWriteOwner owner(m_proxy);
    StoreCopy(slot, value);
}

void CDS_List::AddFull(const RValue* value) {
    if (m_count >= DS_LIST_MAX_SIZE) {
        Runtime_Error("ds_list_add() - a list holds at most %d entries", DS_LIST_MAX_SIZE);
        return;
    }
    // Copy first: the value may be an item of this list, which the growth below moves.
    RValue copy;
    if (DS_IsTrackedValue(value)) {
        MakeProxyFor(value);
        ListWriteOwner owner(m_proxy);
        RValue_CopyInto(&copy, value);
    } else {
        RValue_CopyInto(&copy, value); // a value the collector does not follow needs no proxy and no write owner
    }
    if (m_count >= m_capacity) {
        const int32_t step = m_capacity < 128 ? 16 : m_capacity / 8;
        if (!GrowTo(m_capacity + step)) {
            RValue_Free(&copy);
            return;
        }
    }
    // The slot at count holds no reference (the real 0 or undefined).
    m_items[m_count++] = copy;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
    if (index < 0 || index > m_count) return;
    if (m_count >= DS_LIST_MAX_SIZE) {
        Runtime_Error("ds_list_insert() - a list holds at most %d entries", DS_LIST_MAX_SIZE);
        return;
    }
    // Copy first: the value may be an item of this list, which the growth and the move below shift.
    RValue copy;
    MakeProxyFor(value);
    {
        ListWriteOwner owner(m_proxy);
        RValue_CopyInto(&copy, value);
    }
    if (m_count >= m_capacity && !GrowTo(m_capacity + 16)) {
        RValue_Free(&copy);
        return;
    }
    std::memmove(&m_items[index + 1], &m_items[index], static_cast<size_t>(m_count - index) * sizeof(RValue));
    m_items[index] = copy;
    ++m_count;
}

RValue* CDS_List::Set(int32_t index, const RValue* value, RValue* out) {
    if (index < 0) {
        Runtime_Error("DS_LIST index is negative (%d)\n", index);
        return nullptr;
    }
    if (index >= DS_LIST_MAX_SIZE) {
        Runtime_Error("DS_LIST index %d is beyond the largest list size (%d)\n", index, DS_LIST_MAX_SIZE);
        return nullptr;
    }
    // Copy the value before the list grows: it may be an item of this list.
    RValue copy;
    MakeProxyFor(value);
    {
        ListWriteOwner owner(m_proxy);
        RValue_CopyInto(&copy, value);
    }
    if (index >= m_count) {
        if (index + 1 >= m_capacity && !GrowTo(index + 1 + 16)) {
            RValue_Free(&copy);
            return nullptr;
        }
        m_count = index + 1;
    }
    RValue* slot = &m_items[index];
    if (out) {
        RValue_Free(out);
        ListWriteOwner owner(m_proxy);
        RValue_CopyInto(out, slot);
    }
    RValue_Free(slot);
    *slot = copy;
    return out;
}

void CDS_List::Replace(int32_t index, const RValue* value) {
    if (index < 0 || index >= m_count) return;
    StoreInto(&m_items[index], value);
}

void CDS_List::Delete(int32_t index) {
    if (index < 0 || index >= m_count) return;
    RValue gone = m_items[index];
    std::memmove(&m_items[index], &m_items[index + 1], static_cast<size_t>(m_count - index - 1) * sizeof(RValue));
    --m_count;
    SetZero(&m_items[m_count]);
    // Released last: an owned pointee's destructor must not see the list half moved.
    RValue_Free(&gone);
}

int32_t CDS_List::FindIndex(const RValue* value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (DS_Compare(&m_items[i], value) == 0) return i;
    return -1;
}

void CDS_List::Clear() {
    DsMutexScope lock;
    // While this list is being cleared, marks that lead back to it (itself, or a cycle through other structures)
    // never delete it under this loop.
    DS_BusyScope busy(this);
    for (int32_t i = 0; i < m_count; ++i) {
        RValue* item = &m_items[i];
        if (item->kind & DS_MARK_MASK) DS_DestroyNestedValue(item);
        item->kind &= 0xFFFFu;
        RValue_Free(item);
    }
    m_count = 0;
    DS_GCProxy_Detach(&m_proxy);
}

void CDS_List::Assign(const CDS_List* source) {
    if (!source) {
        Clear();
        return;
    }
    if (source == this) return;
    DS_GCProxy_Ensure(&m_proxy, ds_type_list, this, source->m_proxy != nullptr);
    // Copies of the source's items are taken before anything of this list is released, so an item that only this
    // list kept alive (a string, an array) is still there to copy from.
    std::vector<RValue> copies(static_cast<size_t>(source->m_count));
    {
        ListWriteOwner owner(m_proxy);
        for (int32_t i = 0; i < source->m_count; ++i) RValue_CopyInto(&copies[i], &source->m_items[i]);
    }
    for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_items[i]);
    m_count = 0;
    if (!GrowTo(source->m_capacity)) {
        for (RValue& c : copies) RValue_Free(&c);
        return;
    }
    for (int32_t i = 0; i < source->m_count; ++i) m_items[i] = copies[i];
    // The slots past the count mirror the source's (the real 0 or undefined; they hold no references).
    for (int32_t i = source->m_count; i < source->m_capacity; ++i) {
        const uint32_t k = RValue_Kind(&source->m_items[i]);
        if (k == VALUE_UNDEFINED)
            m_items[i] = RValue_MakeUndefined();
        else
            SetZero(&m_items[i]);
    }
    m_count = source->m_count;
}

void CDS_List::Sort(bool ascending) {
    if (m_count < 2) return;
    // A bottom-up merge sort over item positions: it never reads outside the list whatever the comparison answers
    // (numbers against undefined order "before" both ways), and the items are moved only once every comparison is
    // done, so an error raised by a comparison leaves the list as it was.
    const int32_t n = m_count;
    const int sign = ascending ? 1 : -1;
    std::vector<int32_t> order(static_cast<size_t>(n)), scratch(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int32_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi) {
                // Take from the right run only when its item orders strictly before the left one (stable).
                if (sign * RValue_Compare(&m_items[order[b]], &m_items[order[a]], DS_GetPrecision()) < 0)
                    scratch[o++] = order[b++];
                else
                    scratch[o++] = order[a++];
            }
            while (a < mid) scratch[o++] = order[a++];
            while (b < hi) scratch[o++] = order[b++];
        }
        order.swap(scratch);
    }
    std::vector<RValue> sorted(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) sorted[i] = m_items[order[i]];
    std::memcpy(m_items, sorted.data(), static_cast<size_t>(n) * sizeof(RValue));
}

void CDS_List::Shuffle() {
    const int32_t n = m_count;
    if (n <= 0) return;
    for (int64_t k = 0; k < 8LL * n; ++k) {
        const uint32_t i = Random_NextMod(n);
        const uint32_t j = Random_NextMod(n);
        const RValue t = m_items[i];
        m_items[i] = m_items[j];
        m_items[j] = t;
    }
}

std::string CDS_List::WriteToString() const {
    CStream s;
    DSText_BeginWrite(s, DS_TEXT_LIST);
    s.WriteInteger(m_count);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_items[i]);
    return DSText_Finish(s);
}

bool CDS_List::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DSValueMode mode;
    if (!DSText_BeginRead(s, text, DS_TEXT_LIST, legacy, &mode)) return false;
    Clear();
    const int32_t n = std::min(DSText_ReadCount(s, mode), DS_LIST_MAX_SIZE);
    if (n > m_capacity && !GrowTo(n)) return true;
    for (int32_t i = 0; i < n; ++i) {
        RValue v = RValue_MakeUndefined();
        ReadValue(&v, &s, mode);
        StoreInto(&m_items[i], &v);
        RValue_Free(&v);
        m_count = i + 1;
    }
    return true;
}

// ---- Pool wiring ----------------------------------------------------------------------------------------------------

namespace {

void ListDelete(void* structure) { delete static_cast<CDS_List*>(structure); }
uint32_t* ListStamp(void* structure) { return &static_cast<CDS_List*>(structure)->m_visitStamp; }
void ListWalk(void* structure, DS_ValueVisitor visit, void* context) {
    static_cast<CDS_List*>(structure)->ForEachItem([&](const RValue* v) { visit(v, context); });
}

} // namespace

void DS_ListRegisterType() {
    DS_TypeHooks hooks;
    hooks.deleteStructure = ListDelete;
    hooks.visitStamp = ListStamp;
    hooks.walkValues = ListWalk;
    DS_SetTypeHooks(ds_type_list, hooks);
}

int32_t DS_ListNew() {
    DS_ListRegisterType();
    const int32_t id = DS_NewListIndex();
    g_DSListPool.slots[id] = new CDS_List();
    return id;
}
