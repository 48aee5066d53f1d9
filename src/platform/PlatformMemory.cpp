// PlatformMemory.cpp: anonymous mappings aligned by trimming an oversized one, marked for huge pages.
#include "platform/PlatformMemory.h"

#include <sys/mman.h>

#include <cstdint>

void* PlatformMem_MapHugeRegion(uint64_t bytes, uint64_t align) {
    if (bytes == 0 || align == 0 || (align & (align - 1)) != 0 || bytes > UINT64_MAX / 2 - align) return nullptr;
    const uint64_t mapped = bytes + align;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t first = (start + align - 1) & ~static_cast<uintptr_t>(align - 1);
    const uintptr_t end = start + mapped;
    // The parts before and after the aligned range go back at once (both are whole system pages: the mapping and
    // the alignment are).
    if (first > start) munmap(raw, first - start);
    if (end > first + bytes) munmap(reinterpret_cast<void*>(first + bytes), end - (first + bytes));
#if defined(MADV_HUGEPAGE)
    // Without huge pages (a kernel that has them switched off) the advice fails and the region is an ordinary one.
    madvise(reinterpret_cast<void*>(first), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(first);
}
