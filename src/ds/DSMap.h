// DSMap.h: CDS_Map, the chained hash map behind every ds_map and every async-event map.
//
// Keys are hashed to a 32-bit value (CRC register over the key's bytes, numbers as doubles) and kept in a fixed
// array of buckets (256 by default; the bucket is hash & mask); a bucket keeps its entries in insertion order.
// The table never rehashes, so the iteration order (bucket index, then insertion order) is fixed by the keys and
// is what scripts see through find_first/find_next and the key arrays.
//
// Lookups compare the stored key with RValue_Compare at the data-structure precision after the hash matched. So
// lookups stay O(1) however long a bucket grows, a side index maps each full 32-bit hash to the entries with that
// hash (in their bucket order); it changes nothing the scripts can observe. No lookup allocates.
//
// Entries own one reference of key and value. A value may carry a nested-structure mark (DS_MARK_MAP/DS_MARK_LIST
// in its kind word); Clear and the destructor destroy the marked structures once. The first array, struct or
// accessor stored (key or value) makes the map's collector proxy; Clear and the destructor detach it.
//
// Locking: Clear (so also the destructor) takes "DsMutex"; every other operation expects the caller to hold it when
// the map is reachable from other threads (the ds_map built-ins hold it for their whole run).
#pragma once

#include <cstdint>

#include "ds/DSPools.h"
#include "value/RValue.h"

class DS_GCProxy;

struct CDS_MapNode {
    CDS_MapNode* prev; // bucket chain
    CDS_MapNode* next;
    CDS_MapNode* nextSame; // next entry with the same hash (side index chain, bucket order)
    uint32_t hash;
    RValue pair[2]; // key, value
};

class CDS_Map {
public:
    static constexpr int32_t DEFAULT_BUCKETS = 256;
    static constexpr int32_t MAX_BUCKETS = 1 << 20;

    CDS_Map();
    // `buckets` must be a power of two >= 1 (anything else is rounded up to one; at most MAX_BUCKETS).
    explicit CDS_Map(int32_t buckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // The key hash (the bucket is hash & mask). A null or iterator key reports through RValue_ToReal.
    static uint32_t HashKey(const RValue* key);
    // Whether Set accepts the kind of a key (not a function object, not vec3/vec4/vec44/accessor/null/iterator/unset).
    static bool KeyKindAllowed(const RValue* key);

    // Adds the pair unless the key is found; false (map unchanged) when it is.
    bool Add(const RValue* key, const RValue* value);
    // Set: refuses an illegal key kind ("Illegal key type for ds_map"; false, nothing stored). When the key is found
    // `out` (optional) gets a copy of the old value, and the stored key and value are replaced in place; otherwise
    // `out` gets a copy of the given value and the pair is appended. True when something was stored.
    bool Set(const RValue* key, const RValue* value, RValue* out);
    // Replaces the value of a found key (true; the stored key stays), else adds the pair (false).
    bool Replace(const RValue* key, const RValue* value);
    // The pair (key, then value) of the first entry with the key's hash whose key compares equal, or null.
    RValue* Find(const RValue* key) const;
    // Unlinks the entry Find finds (the key compared, not only its hash: keys that share a hash stay apart); false
    // when there is none. A marked value's structure is not destroyed.
    bool Delete(const RValue* key);
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t BucketCount() const { return int32_t(m_mask) + 1; }

    // Releases every entry (marked values destroy their structures first) and detaches the proxy. Takes "DsMutex".
    void Clear();
    // Makes this map a copy of the source (marks copied as they are, so the copy names the same structures).
    // Assigning a map to itself changes nothing.
    void Assign(const CDS_Map* source);

    // Iteration in bucket order; each returns the stored key (its value follows it) or null.
    RValue* FirstKey() const;
    RValue* LastKey() const;
    // The key after / before the first entry (in iteration order) whose key compares equal to the given one.
    RValue* NextKey(const RValue* key) const;
    RValue* PreviousKey(const RValue* key) const;

    // Appends a pair at the tail of its bucket without looking for the key and without making a proxy (the legacy
    // map text, whose keys and values are only texts and reals).
    void AppendUnchecked(const RValue* key, const RValue* value) { Append(HashKey(key), key, value); }

    // Visits every key and value in iteration order (the collector walks).
    void WalkValues(DS_ValueVisitor visit, void* context) const;
    // Visits every entry in iteration order: f(key, value). The map must not change meanwhile.
    template <class F>
    void ForEach(F&& f) const {
        for (uint32_t b = 0; b <= m_mask; ++b)
            for (CDS_MapNode* n = m_buckets[b].first; n; n = n->next) f(&n->pair[0], &n->pair[1]);
    }

    // The hooks the pools use for maps (delete, visit stamp, value walk).
    static const DS_TypeHooks& TypeHooks();

    uint32_t m_visitStamp = 0;
    DS_GCProxy* m_proxy = nullptr;

private:
    struct Bucket {
        CDS_MapNode* first;
        CDS_MapNode* last;
    };
    // Side index: open addressing over full hashes (linear probing, backward-shift removal).
    struct IndexEntry {
        CDS_MapNode* head; // null: empty entry
        CDS_MapNode* tail;
    };

    void Init(int32_t buckets);
    CDS_MapNode* FindNode(const RValue* key, uint32_t hash) const;
    CDS_MapNode* FirstEqualInOrder(const RValue* key) const;
    void Append(uint32_t hash, const RValue* key, const RValue* value);
    void Unlink(CDS_MapNode* node);
    void FreeAllNodes();
    void EnsureProxy(const RValue* key, const RValue* value);

    // Side index operations.
    IndexEntry* IndexFind(uint32_t hash) const;
    void IndexInsert(CDS_MapNode* node);
    void IndexRemove(CDS_MapNode* node);
    void IndexGrow();
    void IndexReset();

    Bucket* m_buckets = nullptr;
    uint32_t m_mask = 0;
    int32_t m_count = 0;
    int32_t m_nonStringKeys = 0; // keys that are not strings (lets NextKey/PreviousKey of a string key stay local)
    IndexEntry* m_index = nullptr;
    uint32_t m_indexMask = 0;   // capacity - 1 (0 with no table)
    uint32_t m_indexShift = 32; // 32 - log2(capacity): the slot is the top bits of hash x 2654435761
    int32_t m_indexUsed = 0;    // distinct hashes held
};

// The live map with that id, or null: under "DsMutex", null for an id outside 0 .. map pool capacity - 1 or an
// empty slot.
CDS_Map* DS_GetMap(int32_t id);
