// The process-wide memory manager: pooled small blocks, guarded heap blocks, totals.
//
// Every allocation of the runtime goes through here (global operator new included, which
// always returns zero-filled memory). Callers name a source file and line; they are not
// stored in the block.
//
// Routing: once start-up has called MemoryManager_EnablePools(), requests of 1 to 512 bytes
// and of exactly 16,384 bytes come from eight fixed-size pools (element sizes 8, 16, 32, 64,
// 128, 256, 512, 16384; a request takes the first pool whose element is large enough).
// Everything else, and everything allocated before the pools are enabled, is a heap block:
// the system heap's block carries a 32-byte header in front (zero word, size, the guard
// words 0xDEADC0DE and 0xBAADB00B). Free checks the guard words; a block whose guards are
// damaged is reported on the debug console, counted, and not handed to the system heap.
// Stand-ins: in the sanitizer build (QV_SANITIZE) a pooled request is by default given its own
// system block of the element's size ("stand-in") instead of a slot in a shared page, so the
// sanitizer sees every block; sizes, clearing, reallocation and ownership behave the same
// either way. Blocks of both kinds may be freed whatever the current setting.
//
// Out of memory: when a callback is installed (the VM installs one that raises the runtime
// error, which throws), a failed allocation prints the memory report on ReleaseConsole and
// calls it with "Memory allocation failed: Attempting to allocate %llu bytes\n". Without a
// callback, or when the callback returns, the allocation gives null. Requests larger than
// kMemoryManagerMaxRequest fail this way without asking the system.
//
// Every function is thread-safe (one recursive lock, "MemoryManagerMutex", plus the
// per-thread block caches of the small pools described at MemoryManager_GetPoolBytes).
#pragma once
#include <cstdint>

// Largest single request passed to the system heap (1 TiB); larger ones fail as out of memory.
constexpr uint64_t kMemoryManagerMaxRequest = uint64_t(1) << 40;

// A block of at least `size` bytes, or null; size 0 gives null. With `clear` the first
// `size` bytes (for a pool block, the whole element) are zero.
void* MemoryManager_Alloc(uint64_t size, const char* file, int line, bool clear);

// A block whose address is a multiple of `alignment` (a power of two), or null; size 0 or an
// alignment that is not a power of two gives null. Failure does not call the callback.
// The block is released with MemoryManager_Free.
void* MemoryManager_AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);

// Grows a block: null allocates a cleared block; a size not larger than the block's capacity
// (a pool block's element size, a heap block's size) returns the same block (blocks never
// shrink); otherwise the contents move to a new cleared block and the old one is freed.
// When the new block cannot be had the old one stays valid and null is returned. A block
// this manager did not make is a programming error: it is reported and the process stops.
void* MemoryManager_ReAlloc(void* block, uint64_t size, const char* file, int line);
// MemoryManager_ReAlloc for storage that only ever grows: a heap block grows in place when the system can, or moves
// (a large block's pages without being copied or touched); the bytes past the old capacity are not cleared. A null
// block still gives a cleared block; a failure leaves the old block valid and gives null.
void* MemoryManager_Grow(void* block, uint64_t size, const char* file, int line);

// MemoryManager_ReAlloc that stores the result back through `ref` (when not null) and returns it.
void* MemoryManager_ReAllocRef(void** ref, uint64_t size, const char* file, int line);
template <typename T>
T* MemoryManager_ReAllocRef(T** ref, uint64_t size, const char* file, int line) {
    void* p = MemoryManager_ReAlloc(*ref, size, file, line);
    if (p) *ref = static_cast<T*>(p);
    return static_cast<T*>(p);
}

// Returns a block to its pool or to the system heap; null is ignored.
void MemoryManager_Free(void* block);

// True when the address carries this manager's heap header (directly or through the aligned
// marker). Pool blocks carry no header and are not recognised.
bool MemoryManager_IsAllocated(const void* address);

// True when the address is a block handed out by one of the eight pools.
bool MemoryManager_IsPoolElement(const void* address);

// The routing rule: the element size of the pool that serves `size` bytes, or 0 when such a
// request is a heap block. It does not depend on whether the pools are enabled yet.
int MemoryManager_PoolElementSize(uint64_t size);

// Start-up switches the pools on (right after it has created its error form); blocks made
// before stay heap blocks. Switching them off again only affects later allocations.
void MemoryManager_EnablePools(bool on = true);
bool MemoryManager_PoolsEnabled();

// Switches pooled requests between shared pool pages and stand-in system blocks (see above);
// returns the previous setting. The default is stand-ins exactly in the sanitizer build.
bool MemoryManager_SetPoolStandIns(bool on);
bool MemoryManager_PoolStandIns();

// The out-of-memory callback: (message text, true). Null removes it.
using MemoryManagerErrorFn = void (*)(const char* text, bool flag);
void MemoryManager_SetErrorCallback(MemoryManagerErrorFn callback);

// Prints "Total memory used = %ld(0x%08lx) bytes\n" on ReleaseConsole.
void MemoryManager_DumpMemory();

// Bytes held free in the eight pools (free elements times element size). Each thread keeps a
// few free blocks of the small pools for itself (so most small allocations take no lock);
// those count as in use until the thread gives them back: when it holds too many, when it
// ends, or when it calls MemoryManager_FlushThreadCache.
uint64_t MemoryManager_GetPoolBytes();
void MemoryManager_FlushThreadCache();

// Totals of heap blocks (pool blocks are not counted).
struct MemoryManagerTotals {
    int64_t bytesInUse;    // what the memory report prints
    int64_t bytesTotal;    // moves with bytesInUse (the debug overlay's bars)
    uint32_t bytesTotal32; // the same, in 32 bits (wraps)
    int32_t heapBlocks;
};
MemoryManagerTotals MemoryManager_GetTotals();

// Number of blocks whose guard words were found damaged since the start.
uint32_t MemoryManager_GetGuardFaults();

// Allocation log hooks: no log is kept on this system, so they do nothing.
void MemoryManager_PushContext(const char* label);
void MemoryManager_PopContext();
void MemoryManager_LogEvent(const char* format, ...);
// Capacity of the log's (idle) name table: 8 from start-up until exit.
int MemoryManager_GetLogNameCapacity();

// Called with the payload size before a private pool (CBucket with flag 0) makes a page.
void MemoryManager_NotePoolPage(uint64_t payload);
