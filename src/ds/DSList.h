// DSList.h: CDS_List, the storage behind script ds_lists and the lists other subsystems fill.
//
// A growable array of values. Items are counted copies (strings counted, arrays referenced, objects through the
// write barrier with the list's collector proxy as the write owner); the proxy is made when the first array,
// struct or accessor arrives and detached by clear. An item may carry a nested-structure mark (DS_MARK_MAP or
// DS_MARK_LIST in its kind word): it then names a map or list that is destroyed with this list.
//
// Slots beyond the count hold no references: a slot never used or vacated by a delete reads as the real 0, a slot
// emptied by a clear as undefined (ds_list_set past the end keeps what the gap slots held).
//
// Lists are used on the main thread; only Clear (and so destruction) takes "DsMutex", because the nested
// destruction reaches maps.
#pragma once

#include <cstdint>
#include <string>

#include "value/RValue.h"

class DS_GCProxy;

// Largest number of items a list holds: a position at or beyond it is refused with a runtime error instead of
// asking for tens of gigabytes.
constexpr int32_t DS_LIST_MAX_SIZE = 1 << 27;

class CDS_List {
public:
    CDS_List();
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    // Appends a copy (growth: +16 slots below 128, then +capacity/8). In line: a value with no reference to follow
    // while there is room (AddPlain); growth, strings, arrays, structs and the size limit out of line.
    void Add(const RValue* value) {
        if (!AddPlain(value)) AddFull(value);
    }
    // Add's in-line case alone: a value whose copy is its bits (a real, bool, int64, undefined, pointer ...: nothing
    // counted, nothing the collector follows) appended while count < capacity and below the size limit; true when
    // stored, false with nothing done otherwise.
    bool AddPlain(const RValue* value) {
        if (!CopiesAsBits(value) || m_count >= m_capacity || m_count >= DS_LIST_MAX_SIZE) return false;
        CopyBits(&m_items[m_count++], value); // the slot at count holds no reference
        return true;
    }
    // Inserts a copy at 0 <= index <= count (count appends); nothing otherwise.
    void Insert(int32_t index, const RValue* value);
    // Stores a copy at index, growing the list to index + 1 when needed. Out (when given) receives a copy of what
    // the slot held. Negative index: Runtime_Error "DS_LIST index is negative (%d)\n", nothing stored, null
    // returned. Returns out.
    RValue* Set(int32_t index, const RValue* value, RValue* out);
    // Set's usual case alone (no out copy): 0 <= index < count, a value whose copy is its bits, over an item that
    // holds no reference to release; true when stored, false with nothing done otherwise.
    bool SetPlain(int32_t index, const RValue* value) {
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(m_count) || !CopiesAsBits(value)) return false;
        RValue* slot = &m_items[index];
        if (RValue_MayHold(slot)) return false;
        CopyBits(slot, value); // the old item's marks go, the value's come, as with Set
        return true;
    }
    // Replaces the item at 0 <= index < count; nothing otherwise.
    void Replace(int32_t index, const RValue* value);
    // Removes the item at 0 <= index < count, moving the later ones down; nothing otherwise.
    void Delete(int32_t index);
    // First index whose item compares equal (data-structure precision), else -1.
    int32_t FindIndex(const RValue* value) const;
    // The item, or null outside 0 .. count - 1.
    RValue* GetItem(int32_t index) const { return index >= 0 && index < m_count ? &m_items[index] : nullptr; }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }

    // Destroys the structures that marked items name, releases every item (slots left undefined), count 0,
    // proxy detached. Under "DsMutex".
    void Clear();
    // Makes this list a copy of the source (marks copied, so both name the same nested structures); a null source
    // clears the list.
    void Assign(const CDS_List* source);
    // Orders the items by the data-structure comparison, ascending or descending. Items move whole (marks
    // included). If a comparison reports an error that unwinds, the list is left as it was.
    void Sort(bool ascending);
    // 8 x count swaps of two slots drawn from the game's random generator.
    void Shuffle();

    // The text form (header 303, count, values).
    std::string WriteToString() const;
    // Rebuilds the list from a text; false (list unchanged) when the header is not a list of version 1 to 3.
    bool ReadFromString(const char* text, bool legacy);

    // Calls visit for items 0 .. count - 1 (the collector proxy's walk).
    template <class F>
    void ForEachItem(F&& visit) const {
        for (int32_t i = 0; i < m_count; ++i) visit(&m_items[i]);
    }

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    uint32_t m_visitStamp = 0;
    DS_GCProxy* m_proxy = nullptr;

private:
    static bool CopiesAsBits(const RValue* value) {
        const uint32_t k = RValue_Kind(value);
        return k < 32 && ((RVALUE_COPY8_KINDS >> k) & 1u);
    }
    // RValue_CopyInto of such a value: payload and kind word as they are, the owning flag dropped.
    static void CopyBits(RValue* dest, const RValue* value) {
        dest->v64 = value->v64;
        dest->flags = value->flags & ~RVALUE_FLAG_OWNS_PTR;
        dest->kind = value->kind;
    }
    void AddFull(const RValue* value); // every case of Add
    bool GrowTo(int32_t capacity);     // reallocates to `capacity` slots (new ones the real 0); false when refused
    void MakeProxyFor(const RValue* value);
    void StoreInto(RValue* slot, const RValue* value); // copy with the proxy as write owner, old content released
};

// Registers the list type's hooks with the pools (deletion, visit stamp, held-value walk). Idempotent.
void DS_ListRegisterType();
// Makes a new empty list in a list slot and returns its id.
int32_t DS_ListNew();
// Registers the ds_list_* built-ins (the "DS.." phase).
void InitDSListFunctions();
// Start-up wiring of this folder's list side: the async layer's maps routed to the map pool, the list built-ins in
// the "DS.." phase, and the release-mode handler of the grid access forms.
void DS_InstallLists();
