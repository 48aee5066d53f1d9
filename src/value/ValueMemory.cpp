// ValueMemory.cpp: the allocation calls of the value layer, routed to the memory manager.
#include "value/ValueMemory.h"

#include <cstring>

#include "foundation/MemoryManager.h"

// The memory manager reports a failure itself (through the out-of-memory callback that raises the runtime error)
// and gives null when that returns; callers here cope with null.

void* Value_Alloc(size_t size, bool clear) {
    if (size == 0) return nullptr;
    return MemoryManager_Alloc(size, __FILE__, __LINE__, clear);
}

void* Value_Realloc(void* p, size_t oldSize, size_t newSize, bool clear) {
    if (newSize == 0) {
        MemoryManager_Free(p);
        return nullptr;
    }
    void* q = MemoryManager_ReAlloc(p, newSize, __FILE__, __LINE__);
    if (!q) return nullptr; // the old block stays valid and owned by the caller
    // A block that was big enough comes back unchanged and may hold old bytes beyond oldSize.
    if (clear && newSize > oldSize) std::memset(static_cast<char*>(q) + oldSize, 0, newSize - oldSize);
    return q;
}

void* Value_Grow(void* p, size_t newSize) {
    if (newSize == 0) return p;
    return MemoryManager_Grow(p, newSize, __FILE__, __LINE__);
}

void Value_Free(void* p) { MemoryManager_Free(p); }
