// PlatformMemory.h: address space for the memory manager's pools.
#pragma once

#include <cstdint>

// A region of `bytes` bytes at an address that is a multiple of `align` (a power of two), zero-filled and committed
// as it is first touched, which the system is asked to back with huge pages where it allows them (the kernel's
// transparent huge pages in "madvise" or "always" mode); null when the address space cannot be had. A region is
// never given back.
void* PlatformMem_MapHugeRegion(uint64_t bytes, uint64_t align);
