// Hash functions, the chained integer map CHash and the Robin Hood maps CHashMap.
//
// CHashMap<Traits, V>: open addressing with Robin Hood linear probing and backward-shift
// deletion (no tombstones). An entry holds the value, the key and the key's 31-bit hash; a
// stored hash of 0 marks an empty entry, so a key whose hash comes out as 0 is stored with
// the hash 1 instead. Lookups compare the stored hash and then the key, so keys that share a
// hash stay apart. The table doubles when an insertion finds more entries than the growth
// threshold (capacity x 0.6, truncated). Keys are stored as given: a string-keyed map keeps
// the caller's pointer, which must outlive the entry. Keys and values are plain data.
//
//   StrHashMap<Sprite*> names;   names.Init(128);
//   names.Insert("spr_player", sprite);
//   if (auto* e = names.Find("spr_player")) use(e->value);
//   names.RemoveIf([](auto& e) { return e.value->dead; });
//
// CHash<T>: a chained map of integer keys to T* with a fixed power-of-two bucket count. It
// keeps duplicate keys (insertion always adds a node; find and delete take the oldest).
//
// None of the containers lock; their owner guards them.
#pragma once
#include "foundation/MemoryManager.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// ---- Hash functions -------------------------------------------------------------------

// MurmurHash3 (x86, 32-bit) of `length` bytes.
uint32_t Hash_Murmur3(const void* data, int length, uint32_t seed);

// The 31-bit hash of a zero-terminated string (MurmurHash3 of its bytes, seed 0); null
// hashes as the empty string.
uint32_t Hash_String(const char* text);

// Byte-wise equality up to and including the terminator (null equals only null).
bool String_Equal(const char* a, const char* b);

// The 31-bit hash of a 32-bit integer key (variable ids, instance and layer ids).
inline uint32_t Hash_Int(int32_t key) { return (uint32_t(key) * 0x9E3779B1u + 1u) & 0x7FFFFFFFu; }
inline bool Hash_IntEqual(int32_t a, int32_t b) { return a == b; }

// Key traits: Hash gives the 31-bit hash, Equal compares keys.
struct IntKeyTraits {
    using Key = int32_t;
    static uint32_t Hash(Key k) { return Hash_Int(k); }
    static bool Equal(Key a, Key b) { return a == b; }
};
struct StringKeyTraits {
    using Key = const char*;
    static uint32_t Hash(Key k) { return Hash_String(k); }
    static bool Equal(Key a, Key b) { return String_Equal(a, b); }
};
// Collector-managed objects (aligned to 64 bytes or more).
struct ObjectPtrKeyTraits {
    using Key = const void*;
    static uint32_t Hash(Key k) { return (uint32_t(uintptr_t(k) >> 6) * 7u + 1u) & 0x7FFFFFFFu; }
    static bool Equal(Key a, Key b) { return a == b; }
};
// Prepared-code cache.
struct CodePtrKeyTraits {
    using Key = const void*;
    static uint32_t Hash(Key k) { return (uint32_t(uintptr_t(k)) + 1u) & 0x7FFFFFFFu; }
    static bool Equal(Key a, Key b) { return a == b; }
};
// The debugger's line-table cache.
struct LineTablePtrKeyTraits {
    using Key = const void*;
    static uint32_t Hash(Key k) { return (uint32_t(uintptr_t(k) >> 8) + 1u) & 0x7FFFFFFFu; }
    static bool Equal(Key a, Key b) { return a == b; }
};
// 64-bit keys (event keys: type << 32 | subtype).
struct Int64KeyTraits {
    using Key = int64_t;
    static uint32_t Hash(Key k) { return (uint32_t((uint64_t(k) * 0x9E3779B97F4A7C55ull) >> 32) + 1u) & 0x7FFFFFFFu; }
    static bool Equal(Key a, Key b) { return a == b; }
};

// ---- Robin Hood map -------------------------------------------------------------------

template <typename Traits, typename V>
class CHashMap {
public:
    using Key = typename Traits::Key;
    static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<V>,
                  "entries are moved as plain bytes");

    struct Entry {
        V value;
        Key key;
        int32_t hash; // 0: empty
    };

    constexpr CHashMap() = default;
    explicit CHashMap(int capacity) { Init(capacity); }
    ~CHashMap() { Destroy(); }
    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // Allocates `capacity` empty entries (rounded up to a power of two, at least 1).
    void Init(int capacity) {
        Destroy();
        int cap = 1;
        while (cap < capacity && cap < (1 << 30)) cap <<= 1;
        m_entries = static_cast<Entry*>(
            MemoryManager_Alloc(sizeof(Entry) * uint64_t(cap), "Platform/MemoryManager", __LINE__, true));
        if (!m_entries) return;
        m_capacity = cap;
        m_mask = cap - 1;
        m_count = 0;
        m_threshold = ThresholdFor(cap);
    }

    // Frees the entries; the map is empty and uninitialised afterwards.
    void Destroy() {
        MemoryManager_Free(m_entries);
        m_entries = nullptr;
        m_capacity = m_count = m_mask = m_threshold = 0;
    }

    // Inserts or replaces; returns the stored entry (null only when memory ran out).
    // An uninitialised map starts with 8 entries.
    Entry* Insert(Key key, V value) {
        if (!m_entries) {
            Init(8);
            if (!m_entries) return nullptr;
        }
        if (m_count > m_threshold && !Grow()) return nullptr;
        return Place(HashOf(key), key, value, true);
    }

    Entry* Find(Key key) const {
        int index = FindIndex(key);
        return index < 0 ? nullptr : &m_entries[index];
    }

    V* FindValue(Key key) const {
        Entry* e = Find(key);
        return e ? &e->value : nullptr;
    }

    int FindIndex(Key key) const {
        if (!m_entries) return -1;
        int32_t h = HashOf(key);
        int index = h & m_mask;
        for (int i = 0;; ++i) {
            const Entry& e = m_entries[index];
            if (e.hash == 0 || Distance(e, index) < i) return -1;
            if (e.hash == h && Traits::Equal(e.key, key)) return index;
            index = (index + 1) & m_mask;
        }
    }

    // Backward-shift deletion: the displaced entries after `index` move back by one.
    void RemoveAt(int index) {
        for (;;) {
            int next = (index + 1) & m_mask;
            const Entry& e = m_entries[next];
            if (e.hash == 0 || Distance(e, next) == 0) break;
            m_entries[index] = e;
            index = next;
        }
        std::memset(static_cast<void*>(&m_entries[index]), 0, sizeof(Entry));
        --m_count;
    }

    bool Remove(Key key) {
        int index = FindIndex(key);
        if (index < 0) return false;
        RemoveAt(index);
        return true;
    }

    // Removes every entry for which pred(entry) is true. The predicate may be asked more
    // than once about an entry that stays (removal shifts entries back across the walk).
    template <typename Pred>
    int RemoveIf(Pred pred) {
        int removed = 0;
        for (int i = 0; i < m_capacity; ++i) {
            while (m_entries[i].hash != 0 && pred(m_entries[i])) {
                RemoveAt(i);
                ++removed;
            }
        }
        return removed;
    }

    // Calls fn(entry) for every entry in index order; fn must not insert or remove.
    template <typename Fn>
    void ForEach(Fn fn) const {
        for (int i = 0; i < m_capacity; ++i)
            if (m_entries[i].hash != 0) fn(m_entries[i]);
    }

    // Empties the map, keeping its capacity.
    void Clear() {
        if (m_entries) std::memset(static_cast<void*>(m_entries), 0, sizeof(Entry) * size_t(m_capacity));
        m_count = 0;
    }

    // Doubles the capacity and re-inserts the entries in old index order.
    bool Grow() {
        Entry* old = m_entries;
        int oldCapacity = m_capacity;
        int cap = oldCapacity ? oldCapacity * 2 : 8;
        auto* fresh = static_cast<Entry*>(
            MemoryManager_Alloc(sizeof(Entry) * uint64_t(cap), "Platform/MemoryManager", __LINE__, true));
        if (!fresh) return false;
        m_entries = fresh;
        m_capacity = cap;
        m_mask = cap - 1;
        m_threshold = ThresholdFor(cap);
        m_count = 0;
        for (int i = 0; i < oldCapacity; ++i)
            if (old[i].hash > 0) Place(old[i].hash, old[i].key, old[i].value, false);
        MemoryManager_Free(old);
        return true;
    }

    int Capacity() const { return m_capacity; }
    int Count() const { return m_count; }
    int Threshold() const { return m_threshold; }
    // Entry at a table index (empty when its hash is 0); for iteration and tests.
    const Entry& At(int index) const { return m_entries[index]; }
    Entry& At(int index) { return m_entries[index]; }

    // The stored hash of a key: 31 bits, never 0.
    static int32_t HashOf(Key key) {
        uint32_t h = Traits::Hash(key) & 0x7FFFFFFFu;
        return int32_t(h ? h : 1u);
    }

    // How far the entry at `index` sits from its home slot.
    int Distance(const Entry& e, int index) const { return (m_capacity + index - (e.hash & m_mask)) & m_mask; }

private:
    static int ThresholdFor(int capacity) { return int(float(capacity) * 0.6f); }

    Entry* Place(int32_t h, Key key, V value, bool mayExist) {
        ++m_count;
        Entry carried{value, key, h};
        Entry* placed = nullptr; // where the caller's entry ended up
        int index = h & m_mask;
        int distance = 0;
        for (;;) {
            Entry& e = m_entries[index];
            if (e.hash == 0) {
                e = carried;
                return placed ? placed : &e;
            }
            int d = Distance(e, index);
            if (d < distance) {
                Entry displaced = e;
                e = carried;
                carried = displaced;
                if (!placed) placed = &e;
                distance = d;
            } else if (mayExist && !placed && d == distance && e.hash == h && Traits::Equal(e.key, key)) {
                e.value = value;
                e.key = key;
                --m_count;
                return &e;
            }
            index = (index + 1) & m_mask;
            ++distance;
        }
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_threshold = 0;
    Entry* m_entries = nullptr;
};

template <typename V>
using IntHashMap = CHashMap<IntKeyTraits, V>;
template <typename V>
using StrHashMap = CHashMap<StringKeyTraits, V>;
template <typename V>
using ObjectHashMap = CHashMap<ObjectPtrKeyTraits, V>;
template <typename V>
using Int64HashMap = CHashMap<Int64KeyTraits, V>;

// ---- Chained integer map ----------------------------------------------------------------

template <typename T, bool OwnsValues = false>
class CHash {
public:
    struct Node {
        Node* prev;
        Node* next;
        int32_t key;
        T* value;
    };
    struct Bucket {
        Node* first;
        Node* last;
    };

    // `buckets` must be a power of two (128, 256, 512 and 1,024 are used).
    explicit CHash(int buckets) {
        m_buckets = static_cast<Bucket*>(
            MemoryManager_Alloc(sizeof(Bucket) * uint64_t(buckets), "Platform/Hash", __LINE__, true));
        m_mask = m_buckets ? buckets - 1 : -1;
    }
    ~CHash() {
        Clear();
        MemoryManager_Free(m_buckets);
    }
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    // Always adds a node at the back of the key's bucket, even when the key is present.
    bool Insert(int32_t key, T* value) {
        if (!m_buckets) return false;
        auto* node = static_cast<Node*>(MemoryManager_Alloc(sizeof(Node), "Platform/Hash", __LINE__, true));
        if (!node) return false;
        node->key = key;
        node->value = value;
        Bucket& b = m_buckets[key & m_mask];
        node->prev = b.last;
        if (b.last)
            b.last->next = node;
        else
            b.first = node;
        b.last = node;
        ++m_count;
        return true;
    }

    // The value of the oldest node with the key, or null.
    T* Find(int32_t key) const {
        Node* n = FindNode(key);
        return n ? n->value : nullptr;
    }

    // Unlinks the oldest node with the key (deleting its value when the map owns values).
    bool Delete(int32_t key) {
        Node* n = FindNode(key);
        if (!n) return false;
        Bucket& b = m_buckets[key & m_mask];
        (n->prev ? n->prev->next : b.first) = n->next;
        (n->next ? n->next->prev : b.last) = n->prev;
        if constexpr (OwnsValues) delete n->value;
        MemoryManager_Free(n);
        --m_count;
        return true;
    }

    // Buckets in index order, each front to back.
    template <typename Fn>
    void ForEach(Fn fn) const {
        for (int i = 0; i <= m_mask; ++i)
            for (Node* n = m_buckets[i].first; n; n = n->next) fn(n->key, n->value);
    }

    // Empties the map, highest bucket first.
    void Clear() {
        for (int i = m_mask; i >= 0; --i) {
            Node* n = m_buckets[i].first;
            m_buckets[i].first = m_buckets[i].last = nullptr;
            while (n) {
                Node* next = n->next;
                if constexpr (OwnsValues) delete n->value;
                MemoryManager_Free(n);
                --m_count;
                n = next;
            }
        }
    }

    int Count() const { return m_count; }
    int Mask() const { return m_mask; }

private:
    Node* FindNode(int32_t key) const {
        if (!m_buckets) return nullptr;
        for (Node* n = m_buckets[key & m_mask].first; n; n = n->next)
            if (n->key == key) return n;
        return nullptr;
    }

    Bucket* m_buckets = nullptr;
    int32_t m_mask = -1;
    int32_t m_count = 0;
};
