// ObjectBase.h: QBObjectBase, the base of every collector-managed object: property slots, slot map, prototype,
// property hooks, weak-reference list and the collector's fields.
//
// Objects are never reference-counted. They are created on the main thread, take a slot in the global object slot
// table (GC.h) at construction and are freed only by the collector. Property cells come from a pool of 1 MiB pages
// (never the general heap). Plain objects of kinds 0, 2 and 4 made by QBObjectBase_Alloc are recycled through
// per-kind free lists.
//
// Property storage: the slot map (variable id -> RValue cell, Robin Hood open addressing) and, for a few objects, a
// direct slot array indexed by variable id (ids below the slot count). A cell of kind unset is "no property".
#pragma once

#include <cstdint>

#include "value/GC.h"
#include "value/RValue.h"

class QBObjectBase;
class CWeakRef;
struct GCDeferredList;

// Object kinds (the object kind field).
enum QBObjectKind : int32_t {
    OBJECT_KIND_STRUCT = 0,       // plain struct, prototypes, "Locals"
    OBJECT_KIND_INSTANCE = 1,     // CInstance; also the element store of script "Array" objects
    OBJECT_KIND_ACCESSORPAIR = 2, // getter and setter in slots 0 and 1
    OBJECT_KIND_SCRIPTREF = 3,    // CScriptRef function object
    OBJECT_KIND_PROPERTY = 4,     // "Property" accessor object (native getter/setter in slots 1 and 2)
    OBJECT_KIND_ARRAY = 5,        // RefDynamicArrayOfRValue
    OBJECT_KIND_WEAKREF = 6,      // CWeakRef
    OBJECT_KIND_CONTAINER = 7,    // GCObjectContainer
    OBJECT_KIND_MAX = 20,         // 8..20: collector-managed classes of other subsystems
};
constexpr int OBJECT_KIND_COUNT = 21;

// Object flags.
constexpr uint32_t OBJECT_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJECT_FLAG_DISPOSED = 0x2;    // the "dispose" finaliser has run (cleared when marked again)
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR = 0x4; // a function object usable with new
constexpr uint32_t OBJECT_FLAG_GREY = 0x10;       // queued on the collector's grey list
// The delete / define hook is the runtime's one for plain objects (g_ObjectRuntime.del / .define, value/JSConvert.h):
// every plain object has them (Object_ApplyDefaultHooks), so they are these bits rather than fields of the side record.
constexpr uint32_t OBJECT_FLAG_PLAIN_DELETE = 0x20;
constexpr uint32_t OBJECT_FLAG_PLAIN_DEFINE = 0x40;

// Property hooks: get-own (object, result, name); delete (object, result, name, strict); define (object, name,
// value with attributes in its flags, throw flag) -> 0 refused, 1 done, 2 refused and throw.
typedef void (*GetOwnPropertyHook)(QBObjectBase* obj, RValue* result, const char* name);
typedef void (*DeletePropertyHook)(QBObjectBase* obj, RValue* result, const char* name, bool strict);
typedef int (*DefineOwnPropertyHook)(QBObjectBase* obj, const char* name, RValue* value, bool throwFlag);

// Native routine with the built-in signature, as held by "Property" objects and function objects.
typedef void (*PFUNC_NATIVE)(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// ---- Slot map ------------------------------------------------------------------------------------------------------

struct SlotMapEntry {
    RValue* slot;
    int32_t key;  // variable id
    int32_t hash; // Hash_Int(key) & 0x7FFFFFFF; 0 = empty
};

// Map from variable id to property cell: power-of-two capacity, Robin Hood linear probing, grows (doubling) once
// the count exceeds 60 % of the capacity. An object holds its map's header itself (QBObjectBase::m_map, the entries'
// pointer in its first cache line), so that a lookup goes from the object straight to the entries; no entries means
// no map. An object's map has at least SLOTMAP_FIRST_CAPACITY entries (it starts there and grows by doubling).
//
// A map starts compact: four entries (64 bytes, one cache line) standing for a map of SLOTMAP_COMPACT_LAYOUT (eight)
// entries that holds at most SLOTMAP_COMPACT_MOST (three) ids. Its used entries lie at its front in the order of their
// places in the map of eight it stands for (the places themselves, three bits each, in the key of its last entry,
// which is never used: hash 0, no cell), so that a walk over its entries meets the ids as a walk over that map would,
// and its fourth id turns it into that map, every id at its place there: the ids come out in the same order, and the
// map grows, as a map made with eight entries would. Every map of the first capacity is compact, and only those.
struct SlotMap {
    SlotMapEntry* entries; // capacity entries; null: no map
    int32_t mask;          // capacity - 1
    int32_t count;
    int32_t Capacity() const { return entries ? mask + 1 : 0; }
};
static_assert(sizeof(SlotMap) == 16, "the header takes 16 bytes of the object");

// The capacity an object's first map is made with; emptied entry arrays of this capacity are kept for reuse.
constexpr int32_t SLOTMAP_FIRST_CAPACITY = 4;
// A compact map (a map of the first capacity): the capacity of the map whose layout it keeps, the most ids it holds,
// and the entry that holds their places in that layout.
constexpr int32_t SLOTMAP_COMPACT_LAYOUT = 8;
constexpr int32_t SLOTMAP_COMPACT_MOST = 3;
constexpr int32_t SLOTMAP_COMPACT_PLACES = SLOTMAP_FIRST_CAPACITY - 1;
inline bool SlotMap_IsCompact(const SlotMap* map) { return map->mask == SLOTMAP_FIRST_CAPACITY - 1; }

inline int32_t SlotMap_Hash(int32_t key) {
    return static_cast<int32_t>((static_cast<uint32_t>(key) * 2654435761u + 1u) & 0x7FFFFFFFu);
}
// Gives an empty header (no entries) entries of the capacity, all empty; false when they cannot be had.
bool SlotMap_Init(SlotMap* map, int32_t capacity);
// Frees the entries (the cells they name are the caller's) and leaves the header empty.
void SlotMap_Release(SlotMap* map);
// A header of its own (a map held by no object) with entries of the capacity, and its free.
SlotMap* SlotMap_Create(int32_t capacity);
void SlotMap_Destroy(SlotMap* map);
// Keeps a chain of emptied entry arrays of the first capacity (linked through their first word) for SlotMap_Init to
// hand out again (main thread): the collector releases a dead object's map on the GC thread and hands its entries back
// this way, so that a game making and dropping many small structs does not free and allocate entries for each of them.
void SlotMap_ReleaseChain(SlotMapEntry* head, SlotMapEntry* tail, int64_t count);
// The next array of such a chain, held as the first entry's cell pointer (a pointer's value converted, not its bytes
// read through another type).
inline SlotMapEntry* SlotMap_ChainNext(const SlotMapEntry* entries) {
    return reinterpret_cast<SlotMapEntry*>(entries->slot);
}
inline void SlotMap_SetChainNext(SlotMapEntry* entries, SlotMapEntry* next) {
    entries->slot = reinterpret_cast<RValue*>(next);
}
// Entry arrays kept for reuse.
int64_t SlotMap_FreeCount();
// Frees the entry arrays kept for reuse.
void SlotMap_PurgeFree();
// The index of the id's entry, or -1.
inline int32_t SlotMap_FindEntry(const SlotMap* map, int32_t key) {
    const int32_t hash = SlotMap_Hash(key);
    const int32_t mask = map->mask;
    if (mask == SLOTMAP_FIRST_CAPACITY - 1) { // compact: the ids at the front
        for (int32_t i = 0; i < SLOTMAP_COMPACT_MOST; ++i) {
            const int32_t h = map->entries[i].hash;
            if (h == hash) return i;
            if (h == 0) return -1;
        }
        return -1;
    }
    int32_t idx = hash & mask;
    for (int32_t dist = 0;; ++dist) {
        const SlotMapEntry& e = map->entries[idx];
        if (e.hash == 0) return -1;
        if (e.hash == hash) return idx;
        if (((idx - (e.hash & mask)) & mask) < dist) return -1;
        idx = (idx + 1) & mask;
    }
}
// The cell for the id, or null. Inline: it is the hot half of every property access.
inline RValue* SlotMap_Find(const SlotMap* map, int32_t key) {
    const int32_t idx = SlotMap_FindEntry(map, key);
    return idx < 0 ? nullptr : map->entries[idx].slot;
}
// Inserts (or replaces the slot of) an id.
void SlotMap_Insert(SlotMap* map, int32_t key, RValue* slot);
// Removes the id's entry (backward-shift deletion, in the layout a compact map stands for); returns the cell it named
// (the caller's to release), or null when the map has no entry for the id.
RValue* SlotMap_Remove(SlotMap* map, int32_t key);

// ---- Property cell pool ------------------------------------------------------------------------------------------

// A cell for a new property: kind `defaultKind`, flags 0, null payload.
RValue* RValueSlotPool_Alloc(uint32_t defaultKind);
// Returns a cell (already released) to the released-cell list.
void RValueSlotPool_Release(RValue* cell);
// Returns a chain of released cells (linked through their payload, kind undefined, flags 0) in one splice.
void RValueSlotPool_ReleaseChain(RValue* head, RValue* tail, int64_t count);
// Free cells times 16, for the debugger's memory statistics.
int64_t RValueSlotPool_BytesFree();
// Cells handed out and not returned.
int64_t RValueSlotPool_UsedCount();

// ---- The object's side record ---------------------------------------------------------------------------------

// The fields few objects use, kept apart so that a plain struct is smaller: made on the first store of a non-null
// value, freed with the object's contents (ReleaseSlots) or its destructor. Memory manager block, cleared.
struct QBObjectExtra {
    QBObjectBase* m_scopeLink;           // "Locals" objects: the next scope's locals
    void* m_pattern;                     // compiled regular expression of a "RegExp" object (system heap)
    void* m_patternExtra;                // its study data (system heap)
    DeletePropertyHook m_deleteProperty; // property hooks of special objects
    DefineOwnPropertyHook m_defineOwnProperty;
    CWeakRef** m_weakRefs; // the weak references to the object
    int32_t m_numWeakRefs;
};

// ---- The base classes ------------------------------------------------------------------------------------------

// Abstract base: the destructor and the two slot fetches.
class CInstanceBase {
public:
    virtual ~CInstanceBase() = default;
    virtual RValue* GetSlot(int id) = 0;
    virtual RValue* GetSlotForWrite(int id) = 0;
};

class QBObjectBase : public CInstanceBase {
public:
    QBObjectBase(int slotCount, uint32_t defaultSlotKind);
    ~QBObjectBase() override;

    QBObjectBase(const QBObjectBase&) = delete;
    QBObjectBase& operator=(const QBObjectBase&) = delete;

    // Own slot; else the prototype's own slot (one level only); else a new own slot of the default kind.
    RValue* GetSlot(int id) override;
    // Own slot; else a new own slot, starting as a copy of the prototype's value when the prototype has the id.
    RValue* GetSlotForWrite(int id) override;
    // Marks the object and greys what it references; returns whether it marked (the collector's marking rules).
    virtual bool Mark(uint32_t* bitmap, int bitCount);
    // Marks the object alone; returns whether it marked.
    virtual bool MarkThis(uint32_t* bitmap, int bitCount);
    // MarkThis of the prototype and of every object held in a struct or accessor value of the slots.
    virtual void MarkChildren(uint32_t* bitmap, int bitCount);
    // ClearWeakRefs, then ReleaseSlots without a collector list; the object stays allocated (derived classes delete).
    virtual void Finalize(bool keepMap);
    // ReleaseSlots with the collector's deferred-release list (GC thread).
    virtual void ReleaseToCollector(bool keepMap, GCDeferredList* list);
    // Nulls the target of every weak reference to this object and frees the list.
    virtual void ClearWeakRefs();

    SlotMap* CreateSlotMap();
    // Own slot or a new own slot; the prototype is not consulted.
    RValue* GetOrCreateSlot(int id);
    // Own slot or null (creates the empty map when there is none).
    RValue* FindSlot(int id);
    // Slot-array cell when the id is below the slot count and there is a slot array, else GetOrCreateSlot.
    RValue* SlotCell(int id);
    // The name's id without interning it: null when never interned, else SlotCell.
    RValue* FindSlotByName(const char* name);
    // Interns the name and returns SlotCell.
    RValue* GetSlotByName(const char* name);
    bool HasOwnProperty(const char* name);
    bool IsExtensible() const { return (m_flags & OBJECT_FLAG_EXTENSIBLE) != 0; }

    // Add-property family: nothing when not extensible; else the named cell's old value is released, the new value
    // stored and the cell's flags set to `propFlags`.
    void AddString(const char* name, const char* text, uint32_t propFlags);
    void AddRValue(const char* name, const RValue* value, uint32_t propFlags);
    void AddInt(const char* name, int64_t value, uint32_t propFlags);
    void AddReal(const char* name, double value, uint32_t propFlags);
    void AddBool(const char* name, bool value, uint32_t propFlags);
    void AddObject(const char* name, QBObjectBase* obj, uint32_t propFlags);
    void AddPtr(const char* name, void* ptr, uint32_t propFlags);
    void AddInt64(const char* name, int64_t value, uint32_t propFlags);
    void AddNull(const char* name, uint32_t propFlags);

    // Appends a weak reference to the list (one entry larger each time) / removes it (last entry takes its place).
    void AddWeakRef(CWeakRef* ref);
    void RemoveWeakRef(CWeakRef* ref);

    // Releases the contents: slot array cells, slot map cells (to the list when given), the side record (pattern
    // blocks, hooks, scope link; kept for a weak-reference list ClearWeakRefs has not freed yet), prototype.
    void ReleaseSlots(bool keepMap, GCDeferredList* list);
    // Called for a dead object on the main thread (collector slot, dispose, finalize, recycling).
    void Free(bool keepMap);

    // Visits every property cell (slot array, then slot map).
    template <typename F>
    void ForEachSlot(F&& f) {
        if (m_slots)
            for (int i = 0; i < m_numSlots; ++i) f(&m_slots[i]);
        if (SlotMapEntry* const entries = m_map.entries)
            for (int32_t i = 0; i <= m_map.mask; ++i)
                if (entries[i].hash != 0) f(entries[i].slot);
    }

    // The slot map, or null when the object has none (its header is the object's own, m_map).
    SlotMap* GetSlotMap() { return m_map.entries ? &m_map : nullptr; }
    const SlotMap* GetSlotMap() const { return m_map.entries ? &m_map : nullptr; }

    // ---- Fields, in this order ----
    // What a property lookup reads (the slot array, the prototype and get-own hook, the cell the interpreter keeps, the
    // slot count and the kind, the slot map's entries) comes first, in the object's first 64 bytes with the vtable
    // pointer: a walk over many structs or instances reads one line of each, then the map's entries. The map's mask
    // and count, which a lookup through the interpreter's records does not read, open the second line.
    RValue* m_slots; // optional direct slots
    QBObjectBase* m_prototype;
    GetOwnPropertyHook m_getOwnProperty;
    // The cell the interpreter last found for one of the object's variables (vm/VMRun.cpp): kept with its id and the
    // cell epoch it was found in (CellEpoch.h), so that a run over many objects finds each one's cell again at once.
    RValue* m_keptCell;
    uint32_t m_keptEpoch;
    int32_t m_keptId; // -1: none
    int32_t m_numSlots;
    int32_t m_kind; // QBObjectKind
    SlotMap m_map;  // entries null: no map
    uint32_t m_flags;
    int32_t m_markEpoch;
    int32_t m_capacity;       // cells allocated for the slot array
    int32_t m_printStamp;     // recursion guard of the display text
    QBObjectBase* m_freeLink; // next object in a per-kind free list while recycled
    const char* m_className;  // not owned
    QBObjectExtra* m_extra;   // the rarely used fields (below), null until one is set
    int32_t m_generation;
    int32_t m_creationEpoch;
    int32_t m_gcSlot; // index in the global object slot table, -1 none
    uint32_t m_defaultSlotKind;

    // ---- The rarely used fields, through the record ----
    // Reads give null (0) when the object has no record; a store of a non-null value makes the record (main thread),
    // a store of null into an object without one makes nothing.
    QBObjectBase* GetScopeLink() const { return m_extra ? m_extra->m_scopeLink : nullptr; }
    void SetScopeLink(QBObjectBase* next) {
        if (QBObjectExtra* x = next ? Extra() : m_extra) x->m_scopeLink = next;
    }
    void* GetPattern() const { return m_extra ? m_extra->m_pattern : nullptr; }
    void* GetPatternExtra() const { return m_extra ? m_extra->m_patternExtra : nullptr; }
    // Takes the compiled pattern and its study data (system heap; both freed with the object's contents). Returns
    // false, the blocks freed, when the record cannot be made.
    bool SetPattern(void* pattern, void* patternExtra);
    // The property hooks: the plain objects' ones are a flag (OBJECT_FLAG_PLAIN_DELETE / _DEFINE), others sit in the
    // record.
    DeletePropertyHook GetDeleteProperty() const;
    void SetDeleteProperty(DeletePropertyHook hook);
    DefineOwnPropertyHook GetDefineOwnProperty() const;
    void SetDefineOwnProperty(DefineOwnPropertyHook hook);
    int32_t NumWeakRefs() const { return m_extra ? m_extra->m_numWeakRefs : 0; }
    CWeakRef* WeakRefAt(int32_t i) const { return m_extra->m_weakRefs[i]; }

private:
    RValue* NewSlot(int id);
    // The record, made (cleared) when missing; null when it cannot be made.
    QBObjectExtra* Extra() { return m_extra ? m_extra : MakeExtra(); }
    QBObjectExtra* MakeExtra();
    // Frees what the record holds but the weak-reference list, and the record itself unless it still holds a list
    // (ClearWeakRefs frees that, on the main thread). Any thread: the blocks go to the memory manager and the system
    // heap, both of which take frees from any thread.
    void ReleaseExtra();
    // A property hook: the plain objects' one (`plain`) is the flag bit `flag`, any other sits in the record's `field`.
    template <typename Hook>
    Hook GetHook(uint32_t flag, Hook plain, Hook QBObjectExtra::*field) const;
    template <typename Hook>
    void SetHook(Hook hook, uint32_t flag, Hook plain, Hook QBObjectExtra::*field);
};

// Everything else fits the 128-byte block of the memory manager's pools; what a plain struct does not use sits in the
// record.
static_assert(sizeof(QBObjectBase) <= 128, "QBObjectBase fits a 128-byte pool block");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(QBObjectBase, m_keptId) + sizeof(int32_t) <= 64 &&
                  offsetof(QBObjectBase, m_kind) + sizeof(int32_t) <= 64 &&
                  offsetof(QBObjectBase, m_map) + sizeof(SlotMapEntry*) <= 64,
              "a lookup's fields lie in the first line");
#pragma GCC diagnostic pop

// Allocation with recycling from the per-kind free list: `slotCount` cells, default slot kind, object kind, with a
// slot array when `allocSlotArray` is set. The object takes a collector slot and the generation for new objects.
QBObjectBase* QBObjectBase_Alloc(int slotCount, uint32_t defaultSlotKind, int objectKind, bool allocSlotArray);
// Deletes every object of the per-kind free lists (shutdown).
void QBObjectBase_PurgeFreeLists();
// Objects waiting in the free list of a kind (for tests and statistics).
int QBObjectBase_FreeListCount(int objectKind);

// The cell of a property looked up by id on the object and then along its prototype chain, skipping unset cells;
// null when absent. Plain slot lookup: property hooks are not called.
RValue* QBObjectBase_FindProperty(QBObjectBase* obj, int id);
// Pushes an object on the free list of its kind (recycling; objects of other kinds are deleted).
void QBObjectBase_PushFree(QBObjectBase* obj);

// Puts a chain of recycled objects of one kind (linked through the free-list link) on that kind's free list.
void QBObjectBase_PushFreeChain(int kind, QBObjectBase* head, QBObjectBase* tail, int count);

// GC_WriteBarrier (GC.h) with its usual case told in line: while no collection marks, an object no younger than its
// container needs nothing.
inline void GC_WriteBarrierInline(QBObjectBase* container, QBObjectBase* obj) {
    if (!g_GCEnabled || !container || !obj) return;
    if (!g_GCMarking && obj->m_generation >= container->m_generation) return;
    GC_WriteBarrier(container, obj);
}

// Whether a value is a struct holding a "Property" accessor object (object kind 4).
bool Object_IsPropertyAccessor(const RValue* v);

// The "dispose" finaliser of a plain object (kind 0, no slot array): the object's "dispose" property read along its
// prototype chain and called when it is a function object. Returns whether a finaliser ran. The collector runs it
// once per death (flag 0x2) and keeps the object for one more collection.
bool Object_RunDispose(QBObjectBase* obj);
