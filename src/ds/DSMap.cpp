// DSMap.cpp: CDS_Map storage: hashing, insertion rules, the bucket-ordered walks, clear with nested destruction,
// copy, and the side index that keeps lookups constant-time.
#include "ds/DSMap.h"

#include <cstring>

#include "ds/DSCompare.h"
#include "ds/DSProxy.h"
#include "foundation/Crc32.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/ObjectBase.h"

namespace {

constexpr uint32_t kIndexMinCapacity = 16;

inline uint32_t HashDouble(double d) {
    uint8_t bytes[8];
    std::memcpy(bytes, &d, 8); // the host is little-endian, as the key format expects
    return CRC_Calc(bytes, 8);
}

inline bool IsStringKey(const RValue* v) { return (v->kind & MASK_KIND_RVALUE) == VALUE_STRING; }

// A fresh cell holding a counted copy (kind word copied whole, marks included).
inline void CopyFresh(RValue* dest, const RValue* src) {
    dest->v64 = 0;
    dest->flags = 0;
    dest->kind = VALUE_UNDEFINED;
    RValue_CopyInto(dest, src);
}

// Replaces a stored cell with a counted copy, releasing the old content (copy first: src may live in dest's chain).
inline void Store(RValue* dest, const RValue* src) {
    if (dest == src) return;
    RValue tmp;
    CopyFresh(&tmp, src);
    RValue_Free(dest);
    *dest = tmp;
}

} // namespace

// ---- Construction -------------------------------------------------------------------------------------------------

CDS_Map::CDS_Map() { Init(DEFAULT_BUCKETS); }

CDS_Map::CDS_Map(int32_t buckets) { Init(buckets); }

void CDS_Map::Init(int32_t buckets) {
    // A power of two keeps every hash & mask inside the array; round anything else up (bounded: lookups do not
    // depend on the bucket count, so a larger table would only cost memory) so a careless argument can never
    // index outside it or ask for gigabytes.
    uint32_t n = 1;
    const uint32_t want = buckets < 1 ? 1u : (buckets > MAX_BUCKETS ? uint32_t(MAX_BUCKETS) : uint32_t(buckets));
    while (n < want) n <<= 1;
    m_buckets = new Bucket[n]();
    m_mask = n - 1;
}

CDS_Map::~CDS_Map() {
    Clear();
    delete[] m_buckets;
    m_buckets = nullptr;
    delete[] m_index;
    m_index = nullptr;
    DS_GCProxy_Detach(&m_proxy);
}

// ---- Hash ---------------------------------------------------------------------------------------------------------

uint32_t CDS_Map::HashKey(const RValue* key) {
    switch (key->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: return HashDouble(key->val);
    case VALUE_INT32: return HashDouble(double(key->v32));
    case VALUE_INT64: return HashDouble(double(key->v64));
    case VALUE_BOOL: return HashDouble(key->val);
    case VALUE_STRING: return CRC_HashString(key->pRefString ? key->pRefString->text : nullptr);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return CRC_HashPointer(uint64_t(key->v64));
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default: // null, iterator: the conversion reports
        return HashDouble(RValue_ToReal(key));
    }
}

bool CDS_Map::KeyKindAllowed(const RValue* key) {
    switch (key->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    case VALUE_OBJECT: return !(key->pObj && key->pObj->m_kind == OBJECT_KIND_SCRIPTREF);
    default: return false;
    }
}

// ---- Side index ---------------------------------------------------------------------------------------------------

CDS_Map::IndexEntry* CDS_Map::IndexFind(uint32_t hash) const {
    if (!m_index) return nullptr;
    uint32_t i = (hash * 2654435761u) >> m_indexShift;
    for (;;) {
        IndexEntry* e = &m_index[i];
        if (!e->head) return nullptr;
        if (e->head->hash == hash) return e;
        i = (i + 1) & m_indexMask;
    }
}

void CDS_Map::IndexGrow() {
    const uint32_t oldCap = m_index ? m_indexMask + 1 : 0;
    const uint32_t cap = oldCap ? oldCap * 2 : kIndexMinCapacity;
    IndexEntry* old = m_index;
    m_index = new IndexEntry[cap]();
    m_indexMask = cap - 1;
    uint32_t bits = 0;
    while ((1u << bits) < cap) ++bits;
    m_indexShift = 32 - bits;
    for (uint32_t j = 0; j < oldCap; ++j) {
        if (!old[j].head) continue;
        uint32_t i = (old[j].head->hash * 2654435761u) >> m_indexShift;
        while (m_index[i].head) i = (i + 1) & m_indexMask;
        m_index[i] = old[j];
    }
    delete[] old;
}

void CDS_Map::IndexInsert(CDS_MapNode* node) {
    node->nextSame = nullptr;
    if (IndexEntry* e = IndexFind(node->hash)) {
        e->tail->nextSame = node;
        e->tail = node;
        return;
    }
    if (!m_index || uint32_t(m_indexUsed + 1) * 2 > m_indexMask + 1) IndexGrow();
    uint32_t i = (node->hash * 2654435761u) >> m_indexShift;
    while (m_index[i].head) i = (i + 1) & m_indexMask;
    m_index[i].head = node;
    m_index[i].tail = node;
    ++m_indexUsed;
}

void CDS_Map::IndexRemove(CDS_MapNode* node) {
    IndexEntry* e = IndexFind(node->hash);
    if (!e) return;
    if (e->head != node) {
        CDS_MapNode* p = e->head;
        while (p->nextSame && p->nextSame != node) p = p->nextSame;
        if (p->nextSame != node) return;
        p->nextSame = node->nextSame;
        if (e->tail == node) e->tail = p;
        return;
    }
    if (node->nextSame) {
        e->head = node->nextSame;
        return;
    }
    // Last entry of this hash: empty the slot and shift the probe run back over it.
    uint32_t i = uint32_t(e - m_index);
    m_index[i].head = m_index[i].tail = nullptr;
    --m_indexUsed;
    uint32_t j = i;
    for (;;) {
        j = (j + 1) & m_indexMask;
        if (!m_index[j].head) break;
        const uint32_t home = (m_index[j].head->hash * 2654435761u) >> m_indexShift;
        // Move j into the hole at i unless its home lies cyclically in (i, j].
        const bool homeBetween = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
        if (homeBetween) continue;
        m_index[i] = m_index[j];
        m_index[j].head = m_index[j].tail = nullptr;
        i = j;
    }
}

void CDS_Map::IndexReset() {
    if (m_index) std::memset(static_cast<void*>(m_index), 0, sizeof(IndexEntry) * (m_indexMask + 1));
    m_indexUsed = 0;
}

// ---- Nodes --------------------------------------------------------------------------------------------------------

CDS_MapNode* CDS_Map::FindNode(const RValue* key, uint32_t hash) const {
    const IndexEntry* e = IndexFind(hash);
    if (!e) return nullptr;
    const double eps = g_DSPrecision;
    for (CDS_MapNode* n = e->head; n; n = n->nextSame)
        if (RValue_Compare(&n->pair[0], key, eps) == 0) return n;
    return nullptr;
}

void CDS_Map::EnsureProxy(const RValue* key, const RValue* value) {
    if (!m_proxy && (DS_IsTrackedValue(key) || (value && DS_IsTrackedValue(value))))
        DS_GCProxy_Ensure(&m_proxy, ds_type_map, this, true);
}

void CDS_Map::Append(uint32_t hash, const RValue* key, const RValue* value) {
    auto* n = new CDS_MapNode();
    n->hash = hash;
    CopyFresh(&n->pair[0], key);
    CopyFresh(&n->pair[1], value);
    Bucket& b = m_buckets[hash & m_mask];
    n->prev = b.last;
    n->next = nullptr;
    if (b.last)
        b.last->next = n;
    else
        b.first = n;
    b.last = n;
    IndexInsert(n);
    ++m_count;
    if (!IsStringKey(&n->pair[0])) ++m_nonStringKeys;
}

void CDS_Map::Unlink(CDS_MapNode* n) {
    Bucket& b = m_buckets[n->hash & m_mask];
    if (n->prev)
        n->prev->next = n->next;
    else
        b.first = n->next;
    if (n->next)
        n->next->prev = n->prev;
    else
        b.last = n->prev;
    IndexRemove(n);
    --m_count;
    if (!IsStringKey(&n->pair[0])) --m_nonStringKeys;
}

void CDS_Map::FreeAllNodes() {
    for (int64_t bi = int64_t(m_mask); bi >= 0; --bi) {
        Bucket& b = m_buckets[bi];
        CDS_MapNode* n = b.first;
        b.first = b.last = nullptr;
        while (n) {
            CDS_MapNode* next = n->next;
            RValue_Free(&n->pair[0]);
            RValue_Free(&n->pair[1]);
            delete n;
            n = next;
        }
    }
    IndexReset();
    m_count = 0;
    m_nonStringKeys = 0;
}

// ---- Operations ---------------------------------------------------------------------------------------------------

bool CDS_Map::Add(const RValue* key, const RValue* value) {
    const uint32_t hash = HashKey(key);
    if (FindNode(key, hash)) return false;
    EnsureProxy(key, value);
    GCProtectScope owner(m_proxy);
    Append(hash, key, value);
    return true;
}

bool CDS_Map::Set(const RValue* key, const RValue* value, RValue* out) {
    if (!KeyKindAllowed(key)) {
        Runtime_Error("Illegal key type for ds_map");
        return false;
    }
    EnsureProxy(key, value);
    GCProtectScope owner(m_proxy);
    const uint32_t hash = HashKey(key);
    if (CDS_MapNode* n = FindNode(key, hash)) {
        if (out) Store(out, &n->pair[1]);
        const bool wasString = IsStringKey(&n->pair[0]);
        Store(&n->pair[0], key);
        Store(&n->pair[1], value);
        if (wasString != IsStringKey(&n->pair[0])) m_nonStringKeys += wasString ? 1 : -1;
        return true;
    }
    if (out) Store(out, value);
    Append(hash, key, value);
    return true;
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    const uint32_t hash = HashKey(key);
    if (CDS_MapNode* n = FindNode(key, hash)) {
        EnsureProxy(&n->pair[0], value);
        GCProtectScope owner(m_proxy);
        Store(&n->pair[1], value);
        return true;
    }
    EnsureProxy(key, value);
    GCProtectScope owner(m_proxy);
    Append(hash, key, value);
    return false;
}

RValue* CDS_Map::Find(const RValue* key) const {
    CDS_MapNode* n = FindNode(key, HashKey(key));
    return n ? n->pair : nullptr;
}

bool CDS_Map::Delete(const RValue* key) {
    // The entry whose key equals the given one, as Find sees it: two keys may share a hash, and deleting one must
    // never remove the other.
    CDS_MapNode* n = FindNode(key, HashKey(key));
    if (!n) return false;
    Unlink(n);
    RValue_Free(&n->pair[0]);
    RValue_Free(&n->pair[1]);
    delete n;
    return true;
}

void CDS_Map::Clear() {
    DsMutexScope lock;
    DS_BusyScope busy(this);
    // Marked values first, in iteration order: each names a structure that goes with this map.
    for (uint32_t b = 0; b <= m_mask; ++b)
        for (CDS_MapNode* n = m_buckets[b].first; n; n = n->next) {
            if (n->pair[1].kind & DS_MARK_MASK) DS_DestroyNestedValue(&n->pair[1]);
            RValue_Free(&n->pair[0]);
            RValue_Free(&n->pair[1]);
        }
    FreeAllNodes();
    DS_GCProxy_Detach(&m_proxy);
}

void CDS_Map::Assign(const CDS_Map* source) {
    if (!source || source == this) return; // a map copied onto itself keeps its entries
    FreeAllNodes();
    if (!m_proxy && source->m_proxy) DS_GCProxy_Ensure(&m_proxy, ds_type_map, this, true);
    GCProtectScope owner(m_proxy);
    source->ForEach([this](const RValue* k, const RValue* v) { Append(HashKey(k), k, v); });
}

// ---- Walks --------------------------------------------------------------------------------------------------------

RValue* CDS_Map::FirstKey() const {
    for (uint32_t b = 0; b <= m_mask; ++b)
        if (m_buckets[b].first) return m_buckets[b].first->pair;
    return nullptr;
}

RValue* CDS_Map::LastKey() const {
    for (int64_t b = int64_t(m_mask); b >= 0; --b)
        if (m_buckets[b].last) return m_buckets[b].last->pair;
    return nullptr;
}

// The first entry in iteration order whose key compares equal to the given one (given key first).
CDS_MapNode* CDS_Map::FirstEqualInOrder(const RValue* key) const {
    if (m_count == 0) return nullptr;
    // A text equals another text only when both hash alike, so in a map of text keys the first equal entry is the
    // first one of its hash: no need to walk the map from its first bucket.
    if (IsStringKey(key) && m_nonStringKeys == 0) {
        const IndexEntry* e = IndexFind(HashKey(key));
        if (!e) return nullptr;
        for (CDS_MapNode* n = e->head; n; n = n->nextSame)
            if (RValue_Compare(key, &n->pair[0], g_DSPrecision) == 0) return n;
        return nullptr;
    }
    const double eps = g_DSPrecision;
    for (uint32_t b = 0; b <= m_mask; ++b)
        for (CDS_MapNode* n = m_buckets[b].first; n; n = n->next)
            if (RValue_Compare(key, &n->pair[0], eps) == 0) return n;
    return nullptr;
}

RValue* CDS_Map::NextKey(const RValue* key) const {
    CDS_MapNode* n = FirstEqualInOrder(key);
    if (!n) return nullptr;
    if (n->next) return n->next->pair;
    for (uint32_t b = (n->hash & m_mask) + 1; b <= m_mask; ++b)
        if (m_buckets[b].first) return m_buckets[b].first->pair;
    return nullptr;
}

RValue* CDS_Map::PreviousKey(const RValue* key) const {
    CDS_MapNode* n = FirstEqualInOrder(key);
    if (!n) return nullptr;
    if (n->prev) return n->prev->pair;
    for (int64_t b = int64_t(n->hash & m_mask) - 1; b >= 0; --b)
        if (m_buckets[b].last) return m_buckets[b].last->pair;
    return nullptr;
}

void CDS_Map::WalkValues(DS_ValueVisitor visit, void* context) const {
    ForEach([&](const RValue* k, const RValue* v) {
        visit(k, context);
        visit(v, context);
    });
}

// ---- Pool hooks ---------------------------------------------------------------------------------------------------

const DS_TypeHooks& CDS_Map::TypeHooks() {
    static const DS_TypeHooks hooks = [] {
        DS_TypeHooks h;
        h.deleteStructure = [](void* s) { delete static_cast<CDS_Map*>(s); };
        h.visitStamp = [](void* s) { return &static_cast<CDS_Map*>(s)->m_visitStamp; };
        h.walkValues = [](void* s, DS_ValueVisitor visit, void* ctx) {
            static_cast<CDS_Map*>(s)->WalkValues(visit, ctx);
        };
        return h;
    }();
    return hooks;
}

CDS_Map* DS_GetMap(int32_t id) {
    DsMutexScope lock;
    if (id < 0 || id >= g_DSMapPool.capacity) return nullptr;
    return g_DSMapPool.slots[id];
}
