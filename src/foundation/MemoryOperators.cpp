// Global operator new and delete, routed through the memory manager.
//
// Memory from new is always zero-filled. Two points differ from the manager's own rules
// because the language demands them: a request of 0 bytes gets a 1-byte block (every new
// must return a distinct non-null pointer), and a failed allocation that the out-of-memory
// callback does not turn into an exception throws std::bad_alloc (the compiler assumes that
// a throwing new never returns null). The nothrow forms return null instead.
#include "foundation/MemoryManager.h"

#include <cstddef>
#include <new>

// Referenced from the memory manager and the consoles so that every program which uses them
// links these operators too: under AddressSanitizer the sanitizer's own operator new is
// already defined when the static library is searched, and this file would otherwise be
// left out.
extern "C" const char QV_MemoryOperatorsAnchor = 0;

namespace {

constexpr const char* kSource = "MemoryManager";
constexpr int kLine = 1585;

inline void* NewBlock(std::size_t size) {
    void* p = MemoryManager_Alloc(size ? size : 1, kSource, kLine, true);
    if (!p) throw std::bad_alloc();
    return p;
}

inline void* NewAligned(std::size_t size, std::align_val_t align) {
    void* p = MemoryManager_AllocAligned(size ? size : 1, static_cast<uint64_t>(align), kSource, kLine, true);
    if (!p) throw std::bad_alloc();
    return p;
}

template <typename F>
inline void* NoThrow(F&& make) noexcept {
    try {
        return make();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void* operator new(std::size_t size) { return NewBlock(size); }
void* operator new[](std::size_t size) { return NewBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewBlock(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewBlock(size); });
}
void* operator new(std::size_t size, std::align_val_t align) { return NewAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return NewAligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewAligned(size, align); });
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewAligned(size, align); });
}

void operator delete(void* p) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager_Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager_Free(p); }
