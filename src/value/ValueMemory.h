// ValueMemory.h: the allocation calls of the value layer, gathered so that one place routes them to the memory manager.
//
// A failed allocation goes to Runtime_Error with the memory manager's message; in error-capture mode that returns and
// the caller gets null and must cope (every caller in this layer does).
#pragma once

#include <cstddef>

// size bytes, zero-filled when `clear` is set; null for size 0.
void* Value_Alloc(size_t size, bool clear);
// Resizes a block; bytes beyond the old size are zero-filled when `clear` is set (oldSize is the old block size).
void* Value_Realloc(void* p, size_t oldSize, size_t newSize, bool clear);
// Grows a block to newSize bytes, keeping its contents; the bytes past the old size are left unset (a large block's
// pages move without being touched). Null when the memory cannot be had (the old block stays valid).
void* Value_Grow(void* p, size_t newSize);
void Value_Free(void* p);
