// ObjectBase.cpp: QBObjectBase, its slot map and property cell pool, allocation with recycling and the
// add-property family.
#include "value/ObjectBase.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "value/CellEpoch.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/ObjectContainer.h"
#include "value/RefArray.h"
#include "value/ValueMemory.h"
#include "value/VariableNames.h"
#include "value/ScriptRef.h"
#include "value/WeakRef.h"

// ---- Property cell pool -------------------------------------------------------------------------------------------

namespace {

constexpr size_t POOL_PAGE_BYTES = 0x100020;
constexpr int POOL_CELLS_PER_PAGE = 65535;
constexpr size_t POOL_FIRST_CELL = 32;

struct SlotPool {
    void* pages = nullptr;   // page list, linked through each page's first word
    RValue* fresh = nullptr; // the newest page's never used cells, handed out from the lowest up
    int32_t freshLeft = 0;
    RValue* released = nullptr; // cells given back by objects and the collector, used first
    int64_t freeCount = 0;
    int64_t usedCount = 0;
};
SlotPool s_Pool;

// A page's cells are handed out in address order as they are needed, not walked when the page is made: every cell
// gets its kind, flags and payload on the way out, so nothing reads what a page held before, and a megabyte page
// costs nothing until its cells are used.
bool Pool_AddPage() {
    char* page = static_cast<char*>(Value_Alloc(POOL_PAGE_BYTES, false));
    if (!page) return false;
    *reinterpret_cast<void**>(page) = s_Pool.pages;
    s_Pool.pages = page;
    s_Pool.fresh = reinterpret_cast<RValue*>(page + POOL_FIRST_CELL);
    s_Pool.freshLeft = POOL_CELLS_PER_PAGE;
    s_Pool.freeCount += POOL_CELLS_PER_PAGE;
    return true;
}

} // namespace

std::atomic<uint32_t> g_ObjectCellEpoch{0};

namespace {
// RValueSlotPool_Alloc, inline in this file's hot paths (a new property's cell).
[[gnu::always_inline]] inline RValue* PoolTake(uint32_t defaultKind) {
    RValue* cell = s_Pool.released;
    if (cell) {
        s_Pool.released = static_cast<RValue*>(cell->ptr);
    } else {
        if (s_Pool.freshLeft == 0 && !Pool_AddPage()) return nullptr;
        cell = s_Pool.fresh++;
        --s_Pool.freshLeft;
    }
    --s_Pool.freeCount;
    ++s_Pool.usedCount;
    // Flags are cleared here: a stale word (the page fill, or a previous owner's attributes) would carry the
    // owning-pointer bit and property attributes into the new property.
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = defaultKind;
    return cell;
}
} // namespace

RValue* RValueSlotPool_Alloc(uint32_t defaultKind) { return PoolTake(defaultKind); }

void RValueSlotPool_Release(RValue* cell) {
    if (!cell) return;
    Object_NoteCellsChanged();
    cell->ptr = s_Pool.released;
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
    s_Pool.released = cell;
    ++s_Pool.freeCount;
    --s_Pool.usedCount;
}

void RValueSlotPool_ReleaseChain(RValue* head, RValue* tail, int64_t count) {
    if (!head || !tail) return;
    Object_NoteCellsChanged();
    tail->ptr = s_Pool.released;
    s_Pool.released = head;
    s_Pool.freeCount += count;
    s_Pool.usedCount -= count;
}

int64_t RValueSlotPool_BytesFree() { return s_Pool.freeCount * 16; }
int64_t RValueSlotPool_UsedCount() { return s_Pool.usedCount; }

// ---- Slot map ----------------------------------------------------------------------------------------------------

namespace {
SlotMapEntry* s_FreeEntries = nullptr; // emptied entry arrays of the first capacity, kept for reuse
int64_t s_FreeEntryCount = 0;

int32_t GrowThreshold(int32_t capacity) { return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f); }
} // namespace

void SlotMap_ReleaseChain(SlotMapEntry* head, SlotMapEntry* tail, int64_t count) {
    if (!head || !tail) return;
    SlotMap_SetChainNext(tail, s_FreeEntries);
    s_FreeEntries = head;
    s_FreeEntryCount += count;
}

int64_t SlotMap_FreeCount() { return s_FreeEntryCount; }

void SlotMap_PurgeFree() {
    while (SlotMapEntry* e = s_FreeEntries) {
        s_FreeEntries = SlotMap_ChainNext(e);
        Value_Free(e);
    }
    s_FreeEntryCount = 0;
}

bool SlotMap_Init(SlotMap* map, int32_t capacity) {
    SlotMapEntry* entries = nullptr;
    if (capacity == SLOTMAP_FIRST_CAPACITY) {
        // A kept array, or a new block, handed out with every entry empty: cleared here, the size known, rather than
        // by the memory manager for any size.
        if (s_FreeEntries) {
            entries = s_FreeEntries;
            s_FreeEntries = SlotMap_ChainNext(entries);
            --s_FreeEntryCount;
        } else {
            entries = static_cast<SlotMapEntry*>(Value_Alloc(sizeof(SlotMapEntry) * SLOTMAP_FIRST_CAPACITY, false));
            if (!entries) return false;
        }
        std::memset(static_cast<void*>(entries), 0, sizeof(SlotMapEntry) * SLOTMAP_FIRST_CAPACITY);
    } else {
        entries = static_cast<SlotMapEntry*>(Value_Alloc(sizeof(SlotMapEntry) * capacity, true));
        if (!entries) return false;
    }
    map->entries = entries;
    map->mask = capacity - 1;
    map->count = 0;
    return true;
}

void SlotMap_Release(SlotMap* map) {
    Value_Free(map->entries);
    map->entries = nullptr;
    map->mask = 0;
    map->count = 0;
}

SlotMap* SlotMap_Create(int32_t capacity) {
    SlotMap* m = static_cast<SlotMap*>(Value_Alloc(sizeof(SlotMap), true));
    if (!m) return nullptr;
    if (!SlotMap_Init(m, capacity)) {
        Value_Free(m);
        return nullptr;
    }
    return m;
}

void SlotMap_Destroy(SlotMap* map) {
    if (!map) return;
    SlotMap_Release(map);
    Value_Free(map);
}

[[gnu::always_inline]] static inline void SlotMap_Place(SlotMap* map, SlotMapEntry item) {
    const int32_t mask = map->mask;
    int32_t idx = item.hash & mask;
    for (int32_t dist = 0;; ++dist) {
        SlotMapEntry& e = map->entries[idx];
        if (e.hash == 0) {
            e = item;
            ++map->count;
            return;
        }
        const int32_t eDist = (idx - (e.hash & mask)) & mask;
        if (eDist == dist && e.hash == item.hash && e.key == item.key) {
            e.slot = item.slot; // same key: replace its slot
            return;
        }
        if (eDist < dist) {
            SlotMapEntry displaced = e;
            e = item;
            item = displaced;
            dist = eDist;
        }
        idx = (idx + 1) & mask;
    }
}

// ---- Compact maps (ObjectBase.h): the map of eight entries a compact map stands for, laid out in full to change it,
// then written back (or kept, once it holds a fourth id).

namespace {
// The entries of the map of eight a compact map stands for, each id at its place.
void Compact_Expand(const SlotMap* map, SlotMapEntry* layout) {
    std::memset(static_cast<void*>(layout), 0, sizeof(SlotMapEntry) * SLOTMAP_COMPACT_LAYOUT);
    const uint32_t places = static_cast<uint32_t>(map->entries[SLOTMAP_COMPACT_PLACES].key);
    for (int32_t i = 0; i < map->count; ++i) layout[(places >> (3 * i)) & 7] = map->entries[i];
}

// Writes a map of eight holding at most three ids back into the compact map: its used entries at the front in their
// order, their places in the last entry.
void Compact_Pack(SlotMap* map, const SlotMapEntry* layout, int32_t count) {
    uint32_t places = 0;
    int32_t used = 0;
    for (int32_t k = 0; k < SLOTMAP_COMPACT_LAYOUT; ++k) {
        if (layout[k].hash == 0) continue;
        map->entries[used] = layout[k];
        places |= static_cast<uint32_t>(k) << (3 * used);
        ++used;
    }
    for (int32_t i = used; i < SLOTMAP_COMPACT_PLACES; ++i) map->entries[i] = SlotMapEntry{nullptr, 0, 0};
    map->entries[SLOTMAP_COMPACT_PLACES] = SlotMapEntry{nullptr, static_cast<int32_t>(places), 0};
    map->count = count;
}
} // namespace

// Places an item in a compact map as SlotMap_Place would in the map of eight it stands for; a fourth id turns it into
// that map (false, the map as it was, when its entries cannot be had).
static bool SlotMap_PlaceCompactWalk(SlotMap* map, SlotMapEntry item);
[[gnu::always_inline]] static inline bool SlotMap_PlaceCompact(SlotMap* map, SlotMapEntry item) {
    const int32_t count = map->count;
    const uint32_t places = static_cast<uint32_t>(map->entries[SLOTMAP_COMPACT_PLACES].key);
    const int32_t home = item.hash & 7;
    if (count == 0) { // the first id: at its home
        map->entries[0] = item;
        map->entries[SLOTMAP_COMPACT_PLACES].key = home;
        map->count = 1;
        return true;
    }
    if (count < SLOTMAP_COMPACT_MOST) {
        // The usual case: the item's home is free, so it takes it (and no id of that home is in the map, nor the
        // item's own, which would lie in a run through its home): it goes in among the others by its place.
        int32_t before = 0;
        bool free = true;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = static_cast<int32_t>((places >> (3 * i)) & 7);
            free &= p != home;
            before += p < home;
        }
        if (free) {
            const uint32_t low = places & ((1u << (3 * before)) - 1);
            const uint32_t high = (places >> (3 * before)) & ((1u << (3 * (count - before))) - 1);
            for (int32_t i = count; i > before; --i) map->entries[i] = map->entries[i - 1];
            map->entries[before] = item;
            map->entries[SLOTMAP_COMPACT_PLACES].key =
                static_cast<int32_t>(low | static_cast<uint32_t>(home) << (3 * before) | high << (3 * (before + 1)));
            map->count = count + 1;
            return true;
        }
    }
    return SlotMap_PlaceCompactWalk(map, item);
}

// The general case: SlotMap_Place's walk over the places alone (which of the items, the map's then the new one, stands
// at each place of the eight).
[[gnu::noinline]] static bool SlotMap_PlaceCompactWalk(SlotMap* map, SlotMapEntry item) {
    const int32_t count = map->count;
    const uint32_t places = static_cast<uint32_t>(map->entries[SLOTMAP_COMPACT_PLACES].key);
    SlotMapEntry items[SLOTMAP_COMPACT_MOST + 1];
    int8_t at[SLOTMAP_COMPACT_LAYOUT];
    std::memset(at, -1, sizeof at);
    for (int32_t i = 0; i < count; ++i) {
        items[i] = map->entries[i];
        at[(places >> (3 * i)) & 7] = static_cast<int8_t>(i);
    }
    items[count] = item;
    int32_t placed = count; // the item being placed
    int32_t idx = item.hash & 7;
    int32_t total = count;
    for (int32_t dist = 0;; ++dist) {
        const int32_t o = at[idx];
        if (o < 0) {
            at[idx] = static_cast<int8_t>(placed);
            ++total;
            break;
        }
        const SlotMapEntry& e = items[o];
        const int32_t eDist = (idx - (e.hash & 7)) & 7;
        if (eDist == dist && e.hash == items[placed].hash && e.key == items[placed].key) {
            items[o].slot = items[placed].slot; // same key: replace its slot
            break;
        }
        if (eDist < dist) {
            at[idx] = static_cast<int8_t>(placed);
            placed = o;
            dist = eDist;
        }
        idx = (idx + 1) & 7;
    }
    if (total <= SLOTMAP_COMPACT_MOST) {
        uint32_t packed = 0;
        int32_t used = 0;
        for (int32_t k = 0; k < SLOTMAP_COMPACT_LAYOUT; ++k) {
            if (at[k] < 0) continue;
            map->entries[used] = items[at[k]];
            packed |= static_cast<uint32_t>(k) << (3 * used);
            ++used;
        }
        map->entries[SLOTMAP_COMPACT_PLACES].key = static_cast<int32_t>(packed);
        map->count = total;
        return true;
    }
    auto* entries = static_cast<SlotMapEntry*>(Value_Alloc(sizeof(SlotMapEntry) * SLOTMAP_COMPACT_LAYOUT, false));
    if (!entries) return false;
    for (int32_t k = 0; k < SLOTMAP_COMPACT_LAYOUT; ++k)
        entries[k] = at[k] < 0 ? SlotMapEntry{nullptr, 0, 0} : items[at[k]];
    Value_Free(map->entries);
    map->entries = entries;
    map->mask = SLOTMAP_COMPACT_LAYOUT - 1;
    map->count = total;
    return true;
}

// Backward-shift deletion of the entry at idx of a map that is not compact: the entries after it in its run that are
// not at their home move back one place.
static void SlotMap_ShiftOut(SlotMap* map, int32_t idx) {
    const int32_t mask = map->mask;
    for (;;) {
        const int32_t next = (idx + 1) & mask;
        const SlotMapEntry& e = map->entries[next];
        if (e.hash == 0 || (e.hash & mask) == next) break;
        map->entries[idx] = e;
        idx = next;
    }
    map->entries[idx] = SlotMapEntry{nullptr, 0, 0};
    --map->count;
}

RValue* SlotMap_Remove(SlotMap* map, int32_t key) {
    if (!map || !map->entries) return nullptr;
    const int32_t found = SlotMap_FindEntry(map, key);
    if (found < 0) return nullptr;
    RValue* const cell = map->entries[found].slot;
    if (!SlotMap_IsCompact(map)) {
        SlotMap_ShiftOut(map, found);
        return cell;
    }
    SlotMapEntry layout[SLOTMAP_COMPACT_LAYOUT];
    Compact_Expand(map, layout);
    SlotMap wide{layout, SLOTMAP_COMPACT_LAYOUT - 1, map->count};
    const uint32_t places = static_cast<uint32_t>(map->entries[SLOTMAP_COMPACT_PLACES].key);
    SlotMap_ShiftOut(&wide, static_cast<int32_t>((places >> (3 * found)) & 7));
    Compact_Pack(map, layout, wide.count);
    return cell;
}

static bool SlotMap_Grow(SlotMap* map) {
    const int32_t oldCap = map->Capacity();
    const int32_t newCap = oldCap * 2;
    auto* entries = static_cast<SlotMapEntry*>(Value_Alloc(sizeof(SlotMapEntry) * newCap, true));
    if (!entries) return false;
    SlotMapEntry* old = map->entries;
    map->entries = entries;
    map->mask = newCap - 1;
    map->count = 0;
    for (int32_t i = 0; i < oldCap; ++i)
        if (old[i].hash != 0) SlotMap_Place(map, old[i]);
    Value_Free(old);
    return true;
}

void SlotMap_Insert(SlotMap* map, int32_t key, RValue* slot) {
    if (SlotMap_IsCompact(map)) {
        SlotMap_PlaceCompact(map, SlotMapEntry{slot, key, SlotMap_Hash(key)});
        return;
    }
    if (map->count > GrowThreshold(map->Capacity())) SlotMap_Grow(map);
    SlotMap_Place(map, SlotMapEntry{slot, key, SlotMap_Hash(key)});
}

// ---- QBObjectBase ------------------------------------------------------------------------------------------------

QBObjectBase::QBObjectBase(int slotCount, uint32_t defaultSlotKind)
    : m_slots(nullptr), m_prototype(nullptr), m_getOwnProperty(nullptr), m_keptCell(nullptr), m_keptEpoch(0),
      m_keptId(-1), m_numSlots(slotCount), m_kind(OBJECT_KIND_STRUCT), m_map{nullptr, 0, 0},
      m_flags(OBJECT_FLAG_EXTENSIBLE), m_markEpoch(0), m_capacity(slotCount), m_printStamp(0), m_freeLink(nullptr),
      m_className(nullptr), m_extra(nullptr), m_generation(0), m_creationEpoch(g_GCEpoch), m_gcSlot(-1),
      m_defaultSlotKind(defaultSlotKind) {
    Object_NoteCellsChanged();
}

QBObjectBase::~QBObjectBase() {
    if (m_map.entries) {
        for (int32_t i = 0; i <= m_map.mask; ++i) {
            SlotMapEntry& e = m_map.entries[i];
            if (e.hash == 0) continue;
            RValue_Free(e.slot);
            RValueSlotPool_Release(e.slot);
        }
        SlotMap_Release(&m_map);
    }
    if (m_slots) {
        for (int i = 0; i < m_numSlots; ++i) RValue_Free(&m_slots[i]);
        Value_Free(m_slots);
        m_slots = nullptr;
    }
    // The weak references are not cleared here (ClearWeakRefs does that when the collector finds the object dead).
    if (m_extra) {
        Value_Free(m_extra->m_weakRefs);
        m_extra->m_weakRefs = nullptr;
        m_extra->m_numWeakRefs = 0;
        ReleaseExtra();
    }
    m_prototype = nullptr;
    // An object deleted while still in the slot table or on the grey list would leave the collector a dangling entry.
    // (Objects the collector swept have no slot any more and are already out of its sets: the GC thread may be the
    // one deleting them, and must not touch the main thread's tables.)
    // A root deleted directly (instances left in the id table when a game ends or a saved game replaces the room)
    // leaves the root container too.
    if (m_gcSlot >= 0) {
        for (int g = 0; g < GC_GENERATION_COUNT; ++g) GC_RemoveFromGeneration(g, this);
        if (g_GCRootContainer && g_GCRootContainer != this) g_GCRootContainer->Remove(this);
        GC_ReleaseSlot(this);
    }
    if (m_flags & OBJECT_FLAG_GREY) GC_ForgetGrey(this);
}

QBObjectExtra* QBObjectBase::MakeExtra() {
    m_extra = static_cast<QBObjectExtra*>(Value_Alloc(sizeof(QBObjectExtra), true));
    return m_extra;
}

bool QBObjectBase::SetPattern(void* pattern, void* patternExtra) {
    QBObjectExtra* x = (pattern || patternExtra) ? Extra() : m_extra;
    if (!x) {
        std::free(pattern);
        std::free(patternExtra);
        return !pattern && !patternExtra;
    }
    x->m_pattern = pattern;
    x->m_patternExtra = patternExtra;
    return true;
}

template <typename Hook>
Hook QBObjectBase::GetHook(uint32_t flag, Hook plain, Hook QBObjectExtra::*field) const {
    if (m_flags & flag) return plain;
    return m_extra ? m_extra->*field : nullptr;
}

template <typename Hook>
void QBObjectBase::SetHook(Hook hook, uint32_t flag, Hook plain, Hook QBObjectExtra::*field) {
    if (hook && hook == plain) {
        m_flags |= flag;
        if (m_extra) m_extra->*field = nullptr;
        return;
    }
    m_flags &= ~flag;
    if (QBObjectExtra* x = hook ? Extra() : m_extra) x->*field = hook;
}

DeletePropertyHook QBObjectBase::GetDeleteProperty() const {
    return GetHook(OBJECT_FLAG_PLAIN_DELETE, g_ObjectRuntime.del, &QBObjectExtra::m_deleteProperty);
}

void QBObjectBase::SetDeleteProperty(DeletePropertyHook hook) {
    SetHook(hook, OBJECT_FLAG_PLAIN_DELETE, g_ObjectRuntime.del, &QBObjectExtra::m_deleteProperty);
}

DefineOwnPropertyHook QBObjectBase::GetDefineOwnProperty() const {
    return GetHook(OBJECT_FLAG_PLAIN_DEFINE, g_ObjectRuntime.define, &QBObjectExtra::m_defineOwnProperty);
}

void QBObjectBase::SetDefineOwnProperty(DefineOwnPropertyHook hook) {
    SetHook(hook, OBJECT_FLAG_PLAIN_DEFINE, g_ObjectRuntime.define, &QBObjectExtra::m_defineOwnProperty);
}

void QBObjectBase::ReleaseExtra() {
    QBObjectExtra* x = m_extra;
    if (!x) return;
    std::free(x->m_pattern);
    std::free(x->m_patternExtra);
    if (x->m_weakRefs) {
        x->m_pattern = x->m_patternExtra = nullptr;
        x->m_scopeLink = nullptr;
        x->m_deleteProperty = nullptr;
        x->m_defineOwnProperty = nullptr;
        return;
    }
    m_extra = nullptr;
    Value_Free(x);
}

SlotMap* QBObjectBase::CreateSlotMap() {
    if (!m_map.entries && !SlotMap_Init(&m_map, SLOTMAP_FIRST_CAPACITY)) return nullptr;
    return &m_map;
}

RValue* QBObjectBase::NewSlot(int id) {
    if (!CreateSlotMap()) return nullptr;
    RValue* cell = PoolTake(m_defaultSlotKind);
    if (!cell) return nullptr;
    if (SlotMap_IsCompact(&m_map)) {
        if (SlotMap_PlaceCompact(&m_map, SlotMapEntry{cell, id, SlotMap_Hash(id)})) return cell;
        RValueSlotPool_Release(cell);
        return nullptr;
    }
    if (__builtin_expect(m_map.count > GrowThreshold(m_map.Capacity()), 0)) SlotMap_Grow(&m_map);
    SlotMap_Place(&m_map, SlotMapEntry{cell, id, SlotMap_Hash(id)});
    return cell;
}

RValue* QBObjectBase::FindSlot(int id) {
    if (!CreateSlotMap()) return nullptr;
    return SlotMap_Find(&m_map, id);
}

RValue* QBObjectBase::GetOrCreateSlot(int id) {
    if (m_map.entries) {
        if (RValue* s = SlotMap_Find(&m_map, id)) return s;
    }
    return NewSlot(id);
}

RValue* QBObjectBase::GetSlot(int id) {
    if (m_map.entries) {
        if (RValue* s = SlotMap_Find(&m_map, id)) return s;
    }
    if (const SlotMap* protoMap = m_prototype ? m_prototype->GetSlotMap() : nullptr) {
        if (RValue* s = SlotMap_Find(protoMap, id)) return s;
    }
    return NewSlot(id);
}

RValue* QBObjectBase::GetSlotForWrite(int id) {
    if (m_map.entries) {
        if (RValue* s = SlotMap_Find(&m_map, id)) return s;
    }
    const SlotMap* const protoMap = m_prototype ? m_prototype->GetSlotMap() : nullptr;
    RValue* protoSlot = protoMap ? SlotMap_Find(protoMap, id) : nullptr;
    RValue* cell = NewSlot(id);
    if (cell && protoSlot) RValue_Copy(cell, protoSlot);
    return cell;
}

RValue* QBObjectBase::SlotCell(int id) {
    if (m_slots && id >= 0 && id < m_numSlots) return &m_slots[id];
    return GetOrCreateSlot(id);
}

RValue* QBObjectBase::FindSlotByName(const char* name) {
    const int id = Code_Variable_FindSlotId(name);
    if (id < 0) return nullptr;
    return SlotCell(id);
}

RValue* QBObjectBase::GetSlotByName(const char* name) { return SlotCell(Code_Variable_GetSlotId(name)); }

bool QBObjectBase::HasOwnProperty(const char* name) {
    if (!m_map.entries) return false;
    const int id = Code_Variable_FindSlotId(name);
    if (id < 0) return false;
    RValue* s = SlotMap_Find(&m_map, id);
    return s && RValue_Kind(s) != VALUE_UNSET;
}

// ---- Marking -----------------------------------------------------------------------------------------------------

bool QBObjectBase::Mark(uint32_t* bitmap, int bitCount) {
    if (!GC_MayMarkGeneration(m_generation)) return false;
    if (m_markEpoch == g_GCEpoch) return false;
    m_markEpoch = g_GCEpoch;
    GC_CountMarked();
    m_flags &= ~OBJECT_FLAG_DISPOSED;
    if (m_kind == OBJECT_KIND_SCRIPTREF) CScriptRef_MarkReferences(this);
    if (m_gcSlot >= 0 && m_gcSlot < bitCount) bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
    if (m_prototype) GC_MarkObject(m_prototype, false);
    ForEachSlot([](RValue* v) { GC_MarkRValue(v); });
    if (m_extra)
        for (int i = 0; i < m_extra->m_numWeakRefs; ++i) GC_MarkObject(m_extra->m_weakRefs[i], false);
    return true;
}

bool QBObjectBase::MarkThis(uint32_t* bitmap, int bitCount) {
    if (m_markEpoch == g_GCEpoch) return false;
    m_markEpoch = g_GCEpoch;
    if (m_gcSlot >= 0 && m_gcSlot < bitCount) bitmap[m_gcSlot >> 5] |= 1u << (m_gcSlot & 31);
    return true;
}

void QBObjectBase::MarkChildren(uint32_t* bitmap, int bitCount) {
    if (m_prototype) m_prototype->MarkThis(bitmap, bitCount);
    ForEachSlot([&](RValue* v) { RValue_MarkObjectOnly(v, bitmap, bitCount); });
}

// ---- Release -----------------------------------------------------------------------------------------------------

void QBObjectBase::ClearWeakRefs() {
    QBObjectExtra* x = m_extra;
    if (!x) return;
    for (int i = 0; i < x->m_numWeakRefs; ++i)
        if (x->m_weakRefs[i]) x->m_weakRefs[i]->m_target = nullptr;
    Value_Free(x->m_weakRefs);
    x->m_weakRefs = nullptr;
    x->m_numWeakRefs = 0;
}

void QBObjectBase::AddWeakRef(CWeakRef* ref) {
    QBObjectExtra* x = Extra();
    if (!x) return;
    auto* list = static_cast<CWeakRef**>(Value_Realloc(x->m_weakRefs, sizeof(CWeakRef*) * x->m_numWeakRefs,
                                                       sizeof(CWeakRef*) * (x->m_numWeakRefs + 1), false));
    if (!list) return;
    x->m_weakRefs = list;
    x->m_weakRefs[x->m_numWeakRefs++] = ref;
    GC_SetSweptOnThread(this, false); // its weak references are cleared on the main thread when it dies
}

void QBObjectBase::RemoveWeakRef(CWeakRef* ref) {
    QBObjectExtra* x = m_extra;
    if (!x) return;
    for (int i = 0; i < x->m_numWeakRefs; ++i) {
        if (x->m_weakRefs[i] == ref) {
            x->m_weakRefs[i] = x->m_weakRefs[--x->m_numWeakRefs];
            return;
        }
    }
}

void QBObjectBase::ReleaseSlots(bool keepMap, GCDeferredList* list) {
    Object_NoteCellsChanged();
    if (m_slots) {
        for (int i = 0; i < m_numSlots; ++i) {
            // On the GC thread an array's count and owner belong to the main thread: hand such values over. (A string
            // released there goes to the main thread by the thread's sink, RValue.h.)
            if (list && RValue_Kind(&m_slots[i]) == VALUE_ARRAY)
                list->AddValue(m_slots[i]);
            else
                RValue_Free(&m_slots[i]);
        }
        Value_Free(m_slots);
        m_slots = nullptr;
        m_numSlots = 0;
        m_capacity = 0;
    }
    if (m_map.entries) {
        for (int32_t i = 0; i <= m_map.mask; ++i) {
            SlotMapEntry& e = m_map.entries[i];
            if (e.hash == 0) continue;
            RValue* cell = e.slot;
            e.hash = 0;
            e.slot = nullptr;
            --m_map.count;
            if (list && RValue_Kind(cell) == VALUE_ARRAY) {
                list->AddValueCell(cell); // the main thread releases it when it drains the list
            } else {
                RValue_Free(cell);
                if (list)
                    list->AddFreeCell(cell);
                else
                    RValueSlotPool_Release(cell);
            }
        }
        if (!keepMap || m_map.Capacity() > SLOTMAP_FIRST_CAPACITY) {
            // On the collector's path an emptied entry array of the first capacity goes back to the main thread for
            // reuse (SlotMap_ReleaseChain) instead of to the memory manager.
            if (list && m_map.Capacity() == SLOTMAP_FIRST_CAPACITY) {
                list->AddFreeMap(m_map.entries);
                m_map = SlotMap{nullptr, 0, 0};
            } else {
                SlotMap_Release(&m_map);
            }
        }
    }
    // The pattern blocks, the hooks and the scope link go with the record (a recycled object starts without them).
    ReleaseExtra();
    m_flags &= ~(OBJECT_FLAG_PLAIN_DELETE | OBJECT_FLAG_PLAIN_DEFINE);
    m_prototype = nullptr;
}

void QBObjectBase::Finalize(bool keepMap) {
    ClearWeakRefs();
    ReleaseSlots(keepMap, nullptr);
}

void QBObjectBase::ReleaseToCollector(bool keepMap, GCDeferredList* list) { ReleaseSlots(keepMap, list); }

// ---- Allocation with recycling -----------------------------------------------------------------------------------

namespace {
QBObjectBase* s_FreeLists[OBJECT_KIND_COUNT];
int s_FreeListCounts[OBJECT_KIND_COUNT];
} // namespace

void QBObjectBase_PushFree(QBObjectBase* obj) {
    const int k = obj->m_kind;
    if (k < 0 || k >= OBJECT_KIND_COUNT) {
        delete obj;
        return;
    }
    obj->m_freeLink = s_FreeLists[k];
    obj->SetScopeLink(nullptr);
    s_FreeLists[k] = obj;
    ++s_FreeListCounts[k];
}

void QBObjectBase_PushFreeChain(int kind, QBObjectBase* head, QBObjectBase* tail, int count) {
    if (!head || !tail || kind < 0 || kind >= OBJECT_KIND_COUNT) return;
    tail->m_freeLink = s_FreeLists[kind];
    s_FreeLists[kind] = head;
    s_FreeListCounts[kind] += count;
}

QBObjectBase* QBObjectBase_Alloc(int slotCount, uint32_t defaultSlotKind, int objectKind, bool allocSlotArray) {
    if (slotCount < 0) slotCount = 0;
    QBObjectBase* obj = nullptr;
    if (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT && s_FreeLists[objectKind]) {
        obj = s_FreeLists[objectKind];
        Object_NoteCellsChanged(); // a recycled object, as a new one
        s_FreeLists[objectKind] = obj->m_freeLink;
        --s_FreeListCounts[objectKind];
        if (obj->m_capacity < slotCount) {
            if (allocSlotArray && obj->m_slots) {
                auto* cells = static_cast<RValue*>(
                    Value_Realloc(obj->m_slots, sizeof(RValue) * obj->m_capacity, sizeof(RValue) * slotCount, true));
                if (cells) {
                    obj->m_slots = cells;
                    obj->m_capacity = slotCount;
                }
            } else {
                obj->m_capacity = slotCount;
            }
        }
        obj->m_numSlots = slotCount;
        obj->m_defaultSlotKind = defaultSlotKind;
        obj->m_kind = objectKind;
        obj->m_freeLink = nullptr;
        obj->SetScopeLink(nullptr);
        obj->m_prototype = nullptr;
        obj->m_getOwnProperty = nullptr; // as a new object: the other hooks went with its contents
        obj->m_markEpoch = 0;
        if (obj->m_slots) // released cells are undefined, cells a growth added are cleared (kind 0, a real)
            for (int i = 0; i < obj->m_numSlots; ++i) obj->m_slots[i].kind = defaultSlotKind;
    } else {
        // The constructor sets every field: the block is not cleared first, as the global new would clear it.
        void* block = Value_Alloc(sizeof(QBObjectBase), false);
        if (!block) throw std::bad_alloc();
        obj = new (block) QBObjectBase(slotCount, defaultSlotKind);
        obj->m_kind = objectKind;
    }
    if (allocSlotArray && !obj->m_slots && slotCount > 0) {
        obj->m_slots = static_cast<RValue*>(Value_Alloc(sizeof(RValue) * slotCount, true));
        obj->m_capacity = obj->m_slots ? slotCount : 0;
        obj->m_numSlots = obj->m_capacity;
        // A cleared cell is kind 0 (a real): every cell takes the default kind, undefined as any other.
        if (obj->m_slots)
            for (int i = 0; i < slotCount; ++i) obj->m_slots[i].kind = defaultSlotKind;
    }
    // A plain object needs nothing of the main thread once dead (function objects and weak references do).
    GC_TrackNewObject(obj, objectKind != OBJECT_KIND_SCRIPTREF && objectKind != OBJECT_KIND_WEAKREF);
    obj->m_flags = OBJECT_FLAG_EXTENSIBLE;
    return obj;
}

void QBObjectBase_PurgeFreeLists() {
    SlotMap_PurgeFree();
    for (int k = 0; k < OBJECT_KIND_COUNT; ++k) {
        while (QBObjectBase* obj = s_FreeLists[k]) {
            s_FreeLists[k] = obj->m_freeLink;
            // A recycled object may still sit in a remembered set when its last owner freed it without leaving
            // the generations first: the set must not keep its address after the delete.
            for (int g = 0; g < GC_GENERATION_COUNT; ++g) GC_RemoveFromGeneration(g, obj);
            delete obj;
        }
        s_FreeListCounts[k] = 0;
    }
}

int QBObjectBase_FreeListCount(int objectKind) {
    return (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT) ? s_FreeListCounts[objectKind] : 0;
}

bool Object_RunDispose(QBObjectBase* obj) {
    if (!g_GCFinalisersAllowed) return false;
    if (Code_Variable_FindSlotId("dispose") < 0) return false; // no object can have the property
    RValue d = RValue_MakeUnset();
    JS_GetPropertyForConversion(obj, &d, "dispose");
    const bool callable = RValue_Kind(&d) == VALUE_OBJECT && d.pObj && d.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    if (callable) {
        RValue result = RValue_MakeUndefined();
        JS_CallFunctionObject(d.pObj, obj, obj, &result, 0, nullptr);
        RValue_Free(&result);
    }
    RValue_Free(&d);
    return callable;
}

void QBObjectBase::Free(bool keepMap) {
    if (m_kind == OBJECT_KIND_SCRIPTREF) {
        GC_ReleaseSlot(this);
        ClearWeakRefs();
        delete this;
        return;
    }
    GC_ReleaseSlot(this);
    if (m_kind == OBJECT_KIND_STRUCT && !m_slots && !(m_flags & OBJECT_FLAG_DISPOSED)) {
        // A "dispose" that throws must not leave the object half freed (out of the collector's table, neither
        // recycled nor deleted): the free ends as after any finaliser, then the error goes on to the caller.
        std::exception_ptr error;
        bool disposed = false;
        try {
            disposed = Object_RunDispose(this);
        } catch (...) {
            error = std::current_exception();
            disposed = true;
        }
        if (disposed) {
            // The finaliser may have stored the object somewhere: recycling it now would leave that reference
            // dangling. It goes back to the collector instead, which frees it (without a second "dispose") once
            // unreachable.
            m_flags |= OBJECT_FLAG_DISPOSED;
            GC_TrackNewObject(this);
            if (error) std::rethrow_exception(error);
            return;
        }
    }
    if (m_flags & OBJECT_FLAG_GREY) GC_ForgetGrey(this); // freed while a sliced collection had it queued
    m_className = nullptr;
    m_prototype = nullptr;
    m_flags = OBJECT_FLAG_EXTENSIBLE;
    // Finalize of some classes deletes the object: read what is needed first.
    const int kind = m_kind;
    const bool plain = typeid(*this) == typeid(QBObjectBase);
    Finalize(keepMap);
    if (!plain) return;
    if (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSORPAIR || kind == OBJECT_KIND_PROPERTY)
        QBObjectBase_PushFree(this);
    else
        delete this; // plain objects of other kinds (element stores) are not recycled
}

// ---- Add-property family -----------------------------------------------------------------------------------------

namespace {
// The cell for a named property, its old value released (owning pointer deleted); null when not extensible.
RValue* AddCell(QBObjectBase* obj, const char* name) {
    if (!obj->IsExtensible()) return nullptr;
    RValue* cell = obj->GetSlotByName(name);
    if (cell) RValue_Free(cell);
    return cell;
}
} // namespace

void QBObjectBase::AddString(const char* name, const char* text, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        RValue_CreateString(c, text);
        c->flags = propFlags;
    }
}

void QBObjectBase::AddRValue(const char* name, const RValue* value, uint32_t propFlags) {
    if (!IsExtensible()) return;
    RValue* c = GetSlotByName(name);
    if (!c) return;
    GCProtectScope protect(this);
    RValue_Copy(c, value);
    c->flags = propFlags;
}

void QBObjectBase::AddInt(const char* name, int64_t value, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        *c = RValue_MakeReal(static_cast<double>(value));
        c->flags = propFlags;
    }
}

void QBObjectBase::AddReal(const char* name, double value, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        *c = RValue_MakeReal(value);
        c->flags = propFlags;
    }
}

void QBObjectBase::AddBool(const char* name, bool value, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        *c = RValue_MakeBool(value);
        c->flags = propFlags;
    }
}

void QBObjectBase::AddObject(const char* name, QBObjectBase* obj, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        *c = RValue_MakeObject(obj);
        c->flags = propFlags;
        GC_WriteBarrier(this, obj);
    }
}

void QBObjectBase::AddPtr(const char* name, void* ptr, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        *c = RValue_MakePtr(ptr);
        c->flags = propFlags;
    }
}

void QBObjectBase::AddInt64(const char* name, int64_t value, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        *c = RValue_MakeInt64(value);
        c->flags = propFlags;
    }
}

void QBObjectBase::AddNull(const char* name, uint32_t propFlags) {
    if (RValue* c = AddCell(this, name)) {
        *c = RValue_MakeNull();
        c->flags = propFlags;
    }
}

// ---- Property accessor test and lookup -----------------------------------------------------------------------------

bool Object_IsPropertyAccessor(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_PROPERTY;
}

RValue* QBObjectBase_FindProperty(QBObjectBase* obj, int id) {
    for (int depth = 0; obj && depth < 10000; obj = obj->m_prototype, ++depth) {
        RValue* s = nullptr;
        if (obj->m_slots && id >= 0 && id < obj->m_numSlots)
            s = &obj->m_slots[id];
        else if (const SlotMap* map = obj->GetSlotMap())
            s = SlotMap_Find(map, id);
        if (s && RValue_Kind(s) != VALUE_UNSET) return s;
    }
    return nullptr;
}

// ---- Kind names --------------------------------------------------------------------------------------------------

const char* RValue_KindName(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    if (k == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF) return "method";
    return RValue_KindNameOf(k);
}
