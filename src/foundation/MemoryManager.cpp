// The memory manager: pools, guarded heap blocks, aligned blocks, totals and out of memory.
#include "foundation/MemoryManager.h"

#include "foundation/Bucket.h"
#include "foundation/Console.h"
#include "foundation/GlobalObjects.h"
#include "foundation/Hash.h"
#include "foundation/Immortal.h"
#include "platform/PlatformDebug.h"
#include "platform/PlatformMemory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Pulls the global operator new/delete of MemoryOperators.cpp into every program using this.
extern "C" const char QV_MemoryOperatorsAnchor;
[[maybe_unused, gnu::used]] static const char* volatile s_managerOperatorsAnchor = &QV_MemoryOperatorsAnchor;

namespace {

constexpr uint32_t kGuardA = 0xDEADC0DE;       // header offset 12
constexpr uint32_t kGuardB = 0xBAADB00B;       // header offset 16
constexpr uint32_t kStandInGuard = 0x5EEDB10C; // header offset 16 of a sanitizer pool stand-in
constexpr uint32_t kRegionGuard = 0xBAADB0A6;  // header offset 16 of a pool page carved from a huge-page region
constexpr uint32_t kAlignMarker = 0x1234ABCD;
constexpr uint64_t kHeader = 32;

#if defined(QV_SANITIZE)
constexpr bool kPoolStandInsByDefault = true;
#else
constexpr bool kPoolStandInsByDefault = false;
#endif

// Header of a heap block (32 bytes in front of the caller's bytes):
//   0 zero (8) | 8 size low 32 | 12 kGuardA | 16 kGuardB | 20 size high 32 | 24 zero (8)
// The high half of the size sits in the reserved bytes so that reallocation sees the full
// 64-bit size of large blocks.
inline uint32_t ReadU32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void WriteU32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }

void WriteHeader(char* base, uint64_t size, uint32_t guardB) {
    std::memset(base, 0, kHeader);
    WriteU32(base + 8, uint32_t(size));
    WriteU32(base + 12, kGuardA);
    WriteU32(base + 16, guardB);
    WriteU32(base + 20, uint32_t(size >> 32));
}

uint64_t HeaderSize(const char* base) { return uint64_t(ReadU32(base + 8)) | (uint64_t(ReadU32(base + 20)) << 32); }

// The eight pools, tried in this order.
constinit Immortal<CBucket<8, 131072, 1>> g_pool8;
constinit Immortal<CBucket<16, 262144, 1>> g_pool16;
constinit Immortal<CBucket<32, 262144, 1>> g_pool32;
constinit Immortal<CBucket<64, 524288, 1>> g_pool64;
constinit Immortal<CBucket<128, 524288, 1>> g_pool128;
constinit Immortal<CBucket<256, 1048576, 1>> g_pool256;
constinit Immortal<CBucket<512, 2097152, 1>> g_pool512;
constinit Immortal<CBucket<16384, 262144, 1>> g_pool16384;

CBucketBase* const g_pools[8] = {&g_pool8.object,   &g_pool16.object,  &g_pool32.object,  &g_pool64.object,
                                 &g_pool128.object, &g_pool256.object, &g_pool512.object, &g_pool16384.object};
constexpr int kPoolSizes[8] = {8, 16, 32, 64, 128, 256, 512, 16384};

// Page table: (first byte, last byte) of every listed pool page, sorted by first byte.
// Free looks blocks up in it without the lock, so it is a sequence lock: the writer (under
// the manager's lock) makes the sequence odd, changes the table, and makes it even again;
// a reader retries when the sequence moved. Outgrown arrays are kept (never freed), so a
// reader that still holds one reads valid memory; they add up to less than twice the
// current array.
struct PageRange {
    std::atomic<uintptr_t> first;
    std::atomic<uintptr_t> last;
};
struct PageArray {
    int capacity;
    PageArray* outgrown; // the previous, smaller array
    PageRange ranges[1]; // `capacity` entries
};
std::atomic<PageArray*> g_pageArray{nullptr};
std::atomic<int> g_pageCount{0};
std::atomic<uint32_t> g_pageSequence{0};

std::atomic<bool> g_poolsEnabled{false};
std::atomic<bool> g_standIns{kPoolStandInsByDefault};
std::atomic<bool> g_poolsInitialised{false};
std::atomic<MemoryManagerErrorFn> g_errorCallback{nullptr};

int64_t g_bytesInUse = 0;
int64_t g_bytesTotal = 0;
uint32_t g_bytesTotal32 = 0;
int32_t g_heapBlocks = 0;
std::atomic<uint32_t> g_guardFaults{0};

// "MemoryManagerMutex": a recursive lock (page allocation re-enters the manager while holding
// it). Its holds are a few instructions long, so it spins briefly and then yields instead of
// sleeping in the kernel; uncontended it costs one compare-and-swap and one store, about half
// of a general-purpose recursive mutex, which matters on the path of every allocation.
class ManagerLock {
public:
    void Lock() {
        const void* me = Self();
        if (m_owner.load(std::memory_order_relaxed) == me) {
            ++m_depth;
            return;
        }
        for (int spins = 0;; ++spins) {
            const void* expected = nullptr;
            if (m_owner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            if (spins >= 64) std::this_thread::yield();
        }
        m_depth = 1;
    }
    void Unlock() {
        if (--m_depth == 0) m_owner.store(nullptr, std::memory_order_release);
    }

private:
    static const void* Self() {
        static thread_local char tag;
        return &tag;
    }
    std::atomic<const void*> m_owner{nullptr};
    int m_depth = 0; // touched only by the owner
};

constinit ManagerLock g_lock;

struct ManagerGuard {
    explicit ManagerGuard(ManagerLock* lock) : m_lock(lock) { m_lock->Lock(); }
    ~ManagerGuard() { m_lock->Unlock(); }
    ManagerGuard(const ManagerGuard&) = delete;
    ManagerGuard& operator=(const ManagerGuard&) = delete;

private:
    ManagerLock* m_lock;
};

inline ManagerLock* Lock() { return &g_lock; }

// Index of the pool for a size, or -1.
inline int PoolIndex(uint64_t size) {
    if (size - 1 < 512) return std::max(0, int(std::bit_width(size - 1)) - 3);
    return size == 16384 ? 7 : -1;
}

void CountHeap(int64_t bytes, int32_t blocks) {
    g_bytesInUse += bytes;
    g_bytesTotal += bytes;
    g_bytesTotal32 += uint32_t(bytes);
    g_heapBlocks += blocks;
}

// A heap block of `size` bytes; null when the system has no memory or the size is refused.
void* HeapAlloc(uint64_t size, bool clear) {
    if (size > kMemoryManagerMaxRequest) return nullptr;
    char* base = static_cast<char*>(clear ? std::calloc(1, size + kHeader) : std::malloc(size + kHeader));
    if (!base) return nullptr;
    WriteHeader(base, size, kGuardB);
    {
        ManagerGuard guard(Lock());
        CountHeap(int64_t(size), 1);
    }
    return base + kHeader;
}

// The first byte of the page that holds `a`, or 0 (one pass over a table that may change); its last byte in
// `*lastByte`.
uintptr_t SearchPages(const PageArray* table, int count, uintptr_t a, uintptr_t* lastByte) {
    // Addresses in order are first0, last0, first1, last1, ...; find the first not below a.
    int lo = 0, hi = count * 2;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        const PageRange& r = table->ranges[mid / 2];
        uintptr_t v = ((mid & 1) ? r.last : r.first).load(std::memory_order_relaxed);
        if (v < a)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Past the end, or at a first byte (the address lies before that page, or is its
    // header): not an element.
    if (lo >= count * 2 || (lo & 1) == 0) return 0;
    *lastByte = table->ranges[lo / 2].last.load(std::memory_order_relaxed);
    return table->ranges[lo / 2].first.load(std::memory_order_relaxed);
}

// The page this thread found last. Pool pages are never given back, so a page once found stays a page of the same
// pool for the rest of the process and the check needs no lock and no sequence.
struct LastPage {
    uintptr_t first, last; // the range of addresses that the page table places in the page
    CBucketBase* owner;
};
thread_local LastPage t_lastPage;

// The pool that owns the address, or null. Safe with or without the manager's lock.
CBucketBase* FindPool(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    LastPage& last = t_lastPage;
    if (a - last.first <= last.last - last.first && last.owner) return last.owner;
    uintptr_t page, pageLast = 0;
    for (;;) {
        uint32_t before = g_pageSequence.load(std::memory_order_acquire);
        if (before & 1) continue; // a page is being listed right now
        const PageArray* table = g_pageArray.load(std::memory_order_acquire);
        int count = g_pageCount.load(std::memory_order_relaxed);
        page = table ? SearchPages(table, count, a, &pageLast) : 0;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_pageSequence.load(std::memory_order_relaxed) == before) break;
    }
    if (!page) return nullptr;
    CBucketBase* owner;
    std::memcpy(&owner, reinterpret_cast<const char*>(page) + 8, sizeof owner);
    last = {page + 1, pageLast, owner}; // the page's own first byte is not an element
    return owner;
}

// The pool stage of an allocation (lock held): a pool element, or null when not pooled.
void* PoolAlloc(uint64_t size, bool clear) {
    if (!g_poolsInitialised.load(std::memory_order_relaxed)) {
        if (!g_poolsEnabled.load(std::memory_order_relaxed)) return nullptr;
        for (CBucketBase* pool : g_pools) pool->Init();
        g_poolsInitialised.store(true, std::memory_order_relaxed);
    }
    if (!g_poolsEnabled.load(std::memory_order_relaxed)) return nullptr;
    int index = PoolIndex(size);
    if (index < 0) return nullptr;
    if (g_standIns.load(std::memory_order_relaxed)) {
        // Each pooled block is its own system block of the element's size, headed by a
        // stand-in guard so that free and reallocation treat it as a pool element.
        uint64_t element = uint64_t(kPoolSizes[index]);
        char* base = static_cast<char*>(std::malloc(element + kHeader));
        if (!base) return nullptr;
        WriteHeader(base, element, kStandInGuard);
        if (clear)
            std::memset(base + kHeader, 0, element);
        else
            std::memset(base + kHeader, 0x78, element); // as a fresh page reads
        return base + kHeader;
    }
    return g_pools[index]->Alloc(clear);
}

// Per-thread caches of the seven small pools. Each thread keeps up to kCacheLimit free
// elements of each of its own, so most small allocations and frees take no lock (the lock's
// atomic exchange costs more than the rest of a pool operation). A thread refills a cache
// from its pool kCacheBatch elements at a time, gives half back when it holds too many, and
// gives everything back when it ends. Elements parked in a cache count as in use in the
// pools' figures. The cache is a LIFO like the pools: the block freed last on a thread is
// the next one that thread gets.
constexpr int kCachedPools = 7;
constexpr int kCacheLimit = 64;
constexpr int kCacheBatch = 32;

struct ThreadCache {
    void* head[kCachedPools];
    int32_t count[kCachedPools];
    bool armed;  // the thread's exit flush is registered
    bool closed; // the thread is ending: blocks go straight to the pools
};
// Trivially constructed and destroyed, so reaching it costs no initialisation check.
thread_local ThreadCache t_cache;

void FlushCache(ThreadCache& c);

struct ThreadCacheCloser {
    ~ThreadCacheCloser() {
        t_cache.closed = true;
        FlushCache(t_cache);
    }
    void Arm() {}
};
thread_local ThreadCacheCloser t_closer;

inline void CachePush(ThreadCache& c, int index, void* e) {
    std::memcpy(e, &c.head[index], sizeof(void*));
    QV_POOL_POISON(e, kPoolSizes[index]);
    c.head[index] = e;
    ++c.count[index];
}

inline void* CachePop(ThreadCache& c, int index) {
    void* e = c.head[index];
    if (!e) return nullptr;
    QV_POOL_UNPOISON(e, kPoolSizes[index]);
    std::memcpy(&c.head[index], e, sizeof(void*));
    --c.count[index];
    return e;
}

inline void ArmCache(ThreadCache& c) {
    if (!c.armed) {
        c.armed = true;
        t_closer.Arm(); // first use registers the closer's destructor for this thread
    }
}

// Gives cached elements back until `keep` remain (lock held).
void ReturnToPool(ThreadCache& c, int index, int keep) {
    while (c.count[index] > keep) g_pools[index]->Free(CachePop(c, index));
}

void FlushCache(ThreadCache& c) {
    ManagerGuard guard(Lock());
    for (int i = 0; i < kCachedPools; ++i) ReturnToPool(c, i, 0);
}

// Takes a batch from the pool (adding at most one page) and hands out one of it. The batch is
// parked in reverse, so the thread hands its elements out in the pool's own order (on a
// fresh page, the highest address first).
void* RefillAndPop(ThreadCache& c, int index) {
    void* batch[kCacheBatch];
    int n = 0;
    {
        ManagerGuard guard(Lock());
        CBucketBase* pool = g_pools[index];
        for (; n < kCacheBatch; ++n) {
            if (n > 0 && pool->FreeCount() == 0) break;
            void* e = pool->Alloc(false);
            if (!e) break;
            batch[n] = e;
        }
    }
    while (n > 0) CachePush(c, index, batch[--n]);
    ArmCache(c);
    return CachePop(c, index);
}

inline bool CacheServesAllocations() {
    return g_poolsInitialised.load(std::memory_order_relaxed) && g_poolsEnabled.load(std::memory_order_relaxed) &&
           !g_standIns.load(std::memory_order_relaxed);
}

// Block classification for free, reallocation and the ownership test (lock held).
enum class BlockKind { Pool, StandIn, Heap, Damaged, Foreign };

struct BlockInfo {
    BlockKind kind;
    char* base;        // start of the system block (heap, stand-in)
    uint64_t capacity; // usable bytes from the caller's address
    CBucketBase* pool;
};

BlockKind HeaderKind(const char* user) {
    uint32_t a = ReadU32(user - 20);
    uint32_t b = ReadU32(user - 16);
    if (a == kGuardA && b == kGuardB) return BlockKind::Heap;
    if (a == kGuardA && b == kStandInGuard) return BlockKind::StandIn;
    if (a == kGuardA || b == kGuardB || b == kStandInGuard)
        return BlockKind::Damaged; // one guard stands, the other was overwritten
    return BlockKind::Foreign;
}

BlockInfo Classify(void* p) {
    char* user = static_cast<char*>(p);
    if (CBucketBase* pool = FindPool(p)) return {BlockKind::Pool, nullptr, uint64_t(pool->ElementSize()), pool};
    BlockKind kind = HeaderKind(user);
    if (kind == BlockKind::Heap) return {kind, user - kHeader, HeaderSize(user - kHeader), nullptr};
    if (kind == BlockKind::StandIn) {
        uint64_t element = HeaderSize(user - kHeader);
        return {kind, user - kHeader, element, g_pools[PoolIndex(element)]};
    }
    // An aligned block: marker at -8, distance back (bit 31 set) at -4.
    uint32_t back = ReadU32(user - 4);
    if ((back & 0x80000000u) && ReadU32(user - 8) == kAlignMarker) {
        char* start = user - (back & 0x7FFFFFFFu);
        BlockKind startKind = HeaderKind(start);
        if (startKind == BlockKind::Heap) {
            uint64_t size = HeaderSize(start - kHeader);
            uint64_t used = uint64_t(user - start);
            return {BlockKind::Heap, start - kHeader, size > used ? size - used : 0, nullptr};
        }
        if (startKind == BlockKind::Damaged) return {BlockKind::Damaged, nullptr, 0, nullptr};
    }
    return {kind, nullptr, 0, nullptr};
}

void ReportDamaged(const void* p) {
    g_guardFaults.fetch_add(1, std::memory_order_relaxed);
    const char* u = static_cast<const char*>(p);
    DebugConsole->Output("Memory block %p has a damaged guard (0x%08x 0x%08x); not freed\n", p, ReadU32(u - 20),
                         ReadU32(u - 16));
}

// The out-of-memory path: report, then the callback; null when it returns.
void* OutOfMemory(uint64_t size) {
    MemoryManagerErrorFn callback = g_errorCallback.load(std::memory_order_acquire);
    if (!callback) return nullptr;
    MemoryManager_DumpMemory();
    char text[1024];
    std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    callback(text, true);
    return nullptr;
}

// The region pool pages are carved from (lock held): pages follow one another, each with a heap block's header (its
// own guard, kRegionGuard: no free takes it for a heap block) and counted as one; a page that does not fit what is left
// starts a new region (the rest, never touched, takes no memory). Null when no region can be had.
constexpr uint64_t kHugePageBytes = uint64_t(2) << 20;
constexpr uint64_t kRegionBytes = 16 * kHugePageBytes;
constexpr uint64_t kHeapPageBytes = uint64_t(8) << 20;
char* g_regionNext = nullptr;
uint64_t g_regionLeft = 0;
uint64_t g_heapPageBytes = 0; // pool pages made as heap blocks

void* RegionPage(uint64_t bytes) {
    if (bytes > kRegionBytes / 2) return nullptr;
    const uint64_t need = (kHeader + bytes + 63) & ~uint64_t(63);
    ManagerGuard guard(Lock());
    if (g_heapPageBytes < kHeapPageBytes) return nullptr;
    if (need > g_regionLeft) {
        char* region = static_cast<char*>(PlatformMem_MapHugeRegion(kRegionBytes, kHugePageBytes));
        if (!region) return nullptr;
        g_regionNext = region;
        g_regionLeft = kRegionBytes;
    }
    char* base = g_regionNext;
    g_regionNext += need;
    g_regionLeft -= need;
    WriteHeader(base, bytes, kRegionGuard);
    CountHeap(int64_t(bytes), 1);
    return base + kHeader;
}

// Allocation without the out-of-memory path.
void* AllocQuiet(uint64_t size, bool clear, bool usePools) {
    if (size == 0) return nullptr;
    if (usePools) {
        ManagerGuard guard(Lock());
        if (void* p = PoolAlloc(size, clear)) return p;
    }
    if (size > UINT64_MAX - kHeader) return nullptr;
    return HeapAlloc(size, clear);
}

} // namespace

namespace qv_detail {

bool g_poolCorrupted = false;

// A page is never an element of another pool (which would nest page ranges in the page table); it goes through the
// out-of-memory path like any allocation. Pages are carved one after another from regions of kRegionBytes that the
// system is asked to back with 2 MB pages: a game holding tens of megabytes of structs and instances then takes a page
// fault for every 2 MB it first touches rather than every 4 KB, and its walks over them miss the processor's address
// translation cache far less. The first kHeapPageBytes of pages are heap blocks of their own, as a page is without
// such a region: a region's first touch commits 2 MB at once, which a small game's few pages (one or two of each pool)
// would not use.
void* PoolPageAlloc(uint64_t bytes) {
    if (void* page = RegionPage(bytes)) return page;
    void* page = AllocQuiet(bytes, true, false);
    if (page) {
        ManagerGuard guard(Lock());
        g_heapPageBytes += bytes;
    }
    return page ? page : OutOfMemory(bytes);
}

// A page that could not be listed (AddPage's failure): a heap block is freed; a region's bytes stay where they are
// (pages are never given back) and only leave the totals.
void PoolPageFree(void* page) {
    if (ReadU32(static_cast<char*>(page) - 16) != kRegionGuard) {
        MemoryManager_Free(page);
        return;
    }
    ManagerGuard guard(Lock());
    CountHeap(-int64_t(HeaderSize(static_cast<char*>(page) - kHeader)), -1);
}

// Lists a page (called with the manager's lock held, which keeps writers apart).
bool PoolPageRegister(void* page, uint64_t bytes) {
    PageArray* table = g_pageArray.load(std::memory_order_relaxed);
    int count = g_pageCount.load(std::memory_order_relaxed);
    PageArray* grown = nullptr;
    if (!table || count + 1 >= table->capacity) {
        // Room for 16 pairs at first, then half as much again each time.
        int capacity = table ? table->capacity * 3 / 2 : 16;
        size_t bytesNeeded = sizeof(PageArray) + sizeof(PageRange) * size_t(capacity - 1);
        grown = static_cast<PageArray*>(std::calloc(1, bytesNeeded));
        if (!grown) return false;
        grown->capacity = capacity;
        grown->outgrown = table;
        for (int i = 0; i < count; ++i) {
            grown->ranges[i].first.store(table->ranges[i].first.load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
            grown->ranges[i].last.store(table->ranges[i].last.load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
        }
    }
    uint32_t sequence = g_pageSequence.load(std::memory_order_relaxed);
    g_pageSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (grown) {
        g_pageArray.store(grown, std::memory_order_relaxed);
        table = grown;
    }
    uintptr_t first = reinterpret_cast<uintptr_t>(page);
    int at = count;
    while (at > 0 && table->ranges[at - 1].first.load(std::memory_order_relaxed) > first) {
        table->ranges[at].first.store(table->ranges[at - 1].first.load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
        table->ranges[at].last.store(table->ranges[at - 1].last.load(std::memory_order_relaxed),
                                     std::memory_order_relaxed);
        --at;
    }
    table->ranges[at].first.store(first, std::memory_order_relaxed);
    table->ranges[at].last.store(first + bytes - 1, std::memory_order_relaxed);
    g_pageCount.store(count + 1, std::memory_order_relaxed);
    g_pageSequence.store(sequence + 2, std::memory_order_release);
    return true;
}

} // namespace qv_detail

void* MemoryManager_Alloc(uint64_t size, const char* /*file*/, int /*line*/, bool clear) {
    if (size - 1 < 512 && CacheServesAllocations()) { // 1 to 512 bytes; 0 wraps round
        ThreadCache& c = t_cache;
        if (!c.closed) {
            int index = PoolIndex(size);
            void* e = CachePop(c, index);
            if (!e) e = RefillAndPop(c, index);
            if (e) {
                if (clear) std::memset(e, 0, size_t(kPoolSizes[index]));
                return e;
            }
        }
    }
    if (size == 0) return nullptr;
    void* p = AllocQuiet(size, clear, true);
    return p ? p : OutOfMemory(size);
}

void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, const char* /*file*/, int /*line*/, bool clear) {
    if (size == 0 || !std::has_single_bit(alignment) || alignment > 0x40000000u) return nullptr;
    if (size > UINT64_MAX - alignment) return nullptr;
    uint64_t total = size + alignment - 1;
    // A pool element of size S is aligned to S, so no marker is needed there. Stand-ins are
    // not aligned beyond the system heap's alignment, so they take the heap path.
    char* block = static_cast<char*>(AllocQuiet(total, false, !g_standIns.load(std::memory_order_relaxed)));
    if (!block) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(block);
    uintptr_t aligned = (start + alignment - 1) & ~uintptr_t(alignment - 1);
    char* user = reinterpret_cast<char*>(aligned);
    if (clear) std::memset(user, 0, size);
    if (aligned != start) {
        // The marker pair lies in the 8 bytes before `user`: inside the block when the
        // distance is 8 or more, else in the header's last reserved bytes.
        ManagerGuard guard(Lock());
        WriteU32(user - 8, kAlignMarker);
        WriteU32(user - 4, uint32_t(aligned - start) | 0x80000000u);
    }
    return user;
}

void MemoryManager_Free(void* block) {
    if (!block) return;
    if (CBucketBase* pool = FindPool(block)) {
        ThreadCache& c = t_cache;
        int index = PoolIndex(uint64_t(pool->ElementSize()));
        if (index >= 0 && index < kCachedPools && g_pools[index] == pool && !c.closed) {
            CachePush(c, index, block);
            ArmCache(c);
            if (c.count[index] > kCacheLimit) {
                ManagerGuard guard(Lock());
                ReturnToPool(c, index, kCacheLimit / 2);
            }
            return;
        }
        ManagerGuard guard(Lock());
        pool->Free(block);
        return;
    }
    char* freeBase = nullptr;
    {
        ManagerGuard guard(Lock());
        BlockInfo info = Classify(block);
        switch (info.kind) {
        case BlockKind::Pool: info.pool->Free(block); return;
        case BlockKind::StandIn: freeBase = info.base; break;
        case BlockKind::Heap:
            CountHeap(-int64_t(HeaderSize(info.base)), -1);
            freeBase = info.base;
            break;
        case BlockKind::Damaged: ReportDamaged(block); return;
        case BlockKind::Foreign: freeBase = static_cast<char*>(block); break;
        }
    }
    std::free(freeBase);
}

namespace {

// MemoryManager_ReAlloc (`inPlace` false: a larger block always moves to a new cleared block) and MemoryManager_Grow
// (`inPlace`: a heap block goes through the system's realloc, the bytes past the old capacity left as they are).
void* ReAlloc(void* block, uint64_t size, const char* file, int line, bool inPlace) {
    if (!block) return MemoryManager_Alloc(size, file, line, true);
    BlockInfo info;
    {
        ManagerGuard guard(Lock());
        info = Classify(block);
        if (info.kind == BlockKind::Damaged) ReportDamaged(block);
        if (info.kind == BlockKind::Damaged || info.kind == BlockKind::Foreign) {
            DebugConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
            Platform_DebugBreak();
        }
    }
    const uint64_t capacity = info.capacity;
    // Full 64-bit comparison: a request of 4 GiB + n must not pass for n bytes.
    if (size <= capacity) return block;
    // A heap block that starts right after its header (not an aligned one) grows through the system's realloc,
    // header and all: it may grow in place, and a large block's pages move without being copied or touched.
    if (inPlace && info.kind == BlockKind::Heap && info.base + kHeader == static_cast<char*>(block) &&
        size <= kMemoryManagerMaxRequest) {
        if (char* base = static_cast<char*>(std::realloc(info.base, size + kHeader))) {
            WriteU32(base + 8, uint32_t(size));
            WriteU32(base + 20, uint32_t(size >> 32));
            {
                ManagerGuard guard(Lock());
                CountHeap(int64_t(size - capacity), 0);
            }
            return base + kHeader;
        }
        // The old block is intact; the path below reports the failure.
    }
    void* grown = MemoryManager_Alloc(size, file, line, !inPlace);
    if (!grown) return nullptr;
    std::memcpy(grown, block, capacity);
    MemoryManager_Free(block);
    return grown;
}

} // namespace

void* MemoryManager_ReAlloc(void* block, uint64_t size, const char* file, int line) {
    return ReAlloc(block, size, file, line, false);
}

void* MemoryManager_Grow(void* block, uint64_t size, const char* file, int line) {
    return ReAlloc(block, size, file, line, true);
}

void* MemoryManager_ReAllocRef(void** ref, uint64_t size, const char* file, int line) {
    void* p = MemoryManager_ReAlloc(ref ? *ref : nullptr, size, file, line);
    if (ref && p) *ref = p;
    return p;
}

bool MemoryManager_IsAllocated(const void* address) {
    if (!address) return false;
    ManagerGuard guard(Lock());
    BlockInfo info = Classify(const_cast<void*>(address));
    return info.kind == BlockKind::Heap;
}

bool MemoryManager_IsPoolElement(const void* address) {
    if (!address) return false;
    ManagerGuard guard(Lock());
    if (FindPool(address)) return true;
    return HeaderKind(static_cast<const char*>(address)) == BlockKind::StandIn;
}

int MemoryManager_PoolElementSize(uint64_t size) {
    int index = PoolIndex(size);
    return index < 0 ? 0 : kPoolSizes[index];
}

void MemoryManager_EnablePools(bool on) { g_poolsEnabled.store(on, std::memory_order_relaxed); }

bool MemoryManager_SetPoolStandIns(bool on) { return g_standIns.exchange(on, std::memory_order_relaxed); }

bool MemoryManager_PoolStandIns() { return g_standIns.load(std::memory_order_relaxed); }

bool MemoryManager_PoolsEnabled() { return g_poolsEnabled.load(std::memory_order_relaxed); }

void MemoryManager_SetErrorCallback(MemoryManagerErrorFn callback) {
    g_errorCallback.store(callback, std::memory_order_release);
}

void MemoryManager_DumpMemory() {
    ManagerGuard guard(Lock());
    ReleaseConsole->Output("Total memory used = %ld(0x%08lx) bytes\n", long(g_bytesInUse),
                           static_cast<unsigned long>(g_bytesInUse));
}

void MemoryManager_FlushThreadCache() { FlushCache(t_cache); }

uint64_t MemoryManager_GetPoolBytes() {
    ManagerGuard guard(Lock());
    uint64_t bytes = 0;
    for (CBucketBase* pool : g_pools) bytes += uint64_t(pool->FreeCount()) * uint64_t(pool->ElementSize());
    return bytes;
}

MemoryManagerTotals MemoryManager_GetTotals() {
    ManagerGuard guard(Lock());
    return {g_bytesInUse, g_bytesTotal, g_bytesTotal32, g_heapBlocks};
}

uint32_t MemoryManager_GetGuardFaults() { return g_guardFaults.load(std::memory_order_relaxed); }

// The allocation log's name table: idle, since no log is ever opened, but made at start and
// freed at exit with the other process-wide objects.
namespace {
constinit Immortal<StrHashMap<void*>> g_logNames;
void MakeLogNames() { g_logNames.object.Init(8); }
void FreeLogNames() { g_logNames.object.Destroy(); }
QV_GLOBAL_OBJECT(g_logNamesGlobal, GlobalSlot::AllocationLogNames, 0, MakeLogNames, FreeLogNames);
} // namespace

int MemoryManager_GetLogNameCapacity() { return g_logNames.object.Capacity(); }

void MemoryManager_PushContext(const char*) {}
void MemoryManager_PopContext() {}
void MemoryManager_LogEvent(const char*, ...) {}
void MemoryManager_NotePoolPage(uint64_t) {}
