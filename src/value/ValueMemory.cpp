// ValueMemory.cpp: the allocation calls of the value layer.
#include "value/ValueMemory.h"

#include <cstdlib>
#include <cstring>

#include "value/Error.h"

static void Value_ReportOutOfMemory(size_t size) {
    Runtime_Error("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(size));
}

void* Value_Alloc(size_t size, bool clear) {
    if (size == 0) return nullptr;
    void* p = clear ? std::calloc(1, size) : std::malloc(size);
    if (!p) Value_ReportOutOfMemory(size);
    return p;
}

void* Value_Realloc(void* p, size_t oldSize, size_t newSize, bool clear) {
    if (newSize == 0) {
        std::free(p);
        return nullptr;
    }
    void* q = std::realloc(p, newSize);
    if (!q) {
        Value_ReportOutOfMemory(newSize);
        return nullptr; // the old block stays valid and owned by the caller
    }
    if (clear && newSize > oldSize) std::memset(static_cast<char*>(q) + oldSize, 0, newSize - oldSize);
    return q;
}

void Value_Free(void* p) { std::free(p); }
