// CBucket: fixed-size element pools with a singly linked free list.
//
// CBucket<S, P, Flag> serves elements of S bytes from pages of P payload bytes. A page is one
// block of 16 + P + S bytes: a link to the next page, the owning pool (Flag 1 only), then the
// elements, each aligned to its own size (S is a power of two), P / S - 1 of them. An element
// of a fresh page reads 0x78 beyond its first 8 bytes until written; a free element's first 8
// bytes link to the next free one. Allocation pops the free list, freeing pushes; the highest
// address of a fresh page is handed out first. Pages are kept until the pool itself is destroyed.
// A fresh page is not walked when it is made: its elements are handed out from the top down
// once the free list is empty, each filled and linked as the free list would have held it, so
// a page of megabytes costs nothing until its elements are used (most of a short run's pages).
//
// Flag 1 is the memory manager's own pools (pages are heap blocks of the manager, listed in
// its page table so that MemoryManager_Free finds an element's pool). Flag 0 makes a private
// pool for other code (value cells, VM stack blocks): pages come from operator new, and its
// elements go back only through that pool's Free. Pools do not lock; their owner does.
// In AddressSanitizer builds free elements are poisoned, so use after free is caught.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/MemoryManager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QV_POOL_POISON(p, n) ((void)(p), (void)(n))
#define QV_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class CBucketBase;

namespace qv_detail {
// The memory manager's side of its own pools (defined in MemoryManager.cpp).
void* PoolPageAlloc(uint64_t bytes);
void PoolPageFree(void* page);
bool PoolPageRegister(void* page, uint64_t bytes);
// Latched when a free-list link points outside every page of its pool.
extern bool g_poolCorrupted;
} // namespace qv_detail

class CBucketBase {
public:
    constexpr CBucketBase() = default;
    virtual ~CBucketBase() = default;
    // Clears both list heads and both counts (pages already made are forgotten); returns 0.
    virtual int Init() {
        m_pages = nullptr;
        m_free = nullptr;
        m_inUse = 0;
        m_freeCount = 0;
        m_fresh = nullptr;
        m_freshLeft = 0;
        return 0;
    }
    // Checks that every free link lies in the payload of one of this pool's pages; latches
    // qv_detail::g_poolCorrupted and returns false when one does not.
    virtual bool ValidateFreeList() = 0;
    virtual int ElementSize() const = 0;
    // Pushes an element on the free list; returns true.
    virtual bool Free(void* element) = 0;
    virtual void* Alloc(bool clear) = 0;

    int InUse() const { return m_inUse; }
    int FreeCount() const { return m_freeCount; }
    // First page (most recently added); each page's first word links to the next.
    void* Pages() const { return m_pages; }

protected:
    void* m_pages = nullptr;
    void* m_free = nullptr;
    int32_t m_inUse = 0;
    int32_t m_freeCount = 0;
    char* m_fresh = nullptr; // the lowest element of the newest page
    int32_t m_freshLeft = 0; // elements of the newest page never handed out (the lowest ones)
};

template <int S, int P, int Flag>
class CBucket final : public CBucketBase {
    static_assert(S >= 8 && std::has_single_bit(unsigned(S)), "element size: a power of two, 8 or more");
    static_assert(P >= 2 * S, "a page holds at least one element");

public:
    static constexpr int kElementSize = S;
    static constexpr int kPayload = P;
    static constexpr int kPerPage = P / S - 1;
    static constexpr uint64_t kPageBytes = 16 + uint64_t(P) + S;

    constexpr CBucket() = default;
    ~CBucket() override {
        // Private pools give their pages back with the pool; the manager's pools live forever.
        if constexpr (Flag == 0) {
            void* page = m_pages;
            while (page) {
                void* next;
                std::memcpy(&next, page, sizeof next);
                QV_POOL_UNPOISON(page, kPageBytes);
                ::operator delete(page);
                page = next;
            }
        }
    }

    int ElementSize() const override { return S; }

    void* Alloc(bool clear) override {
        if (!m_free && m_freshLeft == 0 && !AddPage()) return nullptr;
        void* e;
        if (m_free) {
            e = m_free;
            QV_POOL_UNPOISON(e, S);
            std::memcpy(&m_free, e, sizeof(void*));
        } else {
            e = TakeFresh(clear);
        }
        ++m_inUse;
        --m_freeCount;
        if (clear) std::memset(e, 0, S);
        return e;
    }

    bool Free(void* element) override {
        std::memcpy(element, &m_free, sizeof(void*));
        QV_POOL_POISON(element, S);
        m_free = element;
        --m_inUse;
        ++m_freeCount;
        return true;
    }

    bool ValidateFreeList() override {
        for (void* e = m_free; e;) {
            if (!InSomePage(e)) {
                qv_detail::g_poolCorrupted = true;
                return false;
            }
            QV_POOL_UNPOISON(e, sizeof(void*));
            void* next;
            std::memcpy(&next, e, sizeof next);
            QV_POOL_POISON(e, sizeof(void*));
            e = next;
        }
        return true;
    }

private:
    bool InSomePage(const void* e) const {
        auto a = reinterpret_cast<uintptr_t>(e);
        for (void* page = m_pages; page;) {
            auto base = reinterpret_cast<uintptr_t>(page);
            if (a >= base + 16 && a + S <= base + kPageBytes) return true;
            void* next;
            std::memcpy(&next, page, sizeof next);
            page = next;
        }
        return false;
    }

    bool AddPage() {
        char* page;
        if constexpr (Flag == 1) {
            page = static_cast<char*>(qv_detail::PoolPageAlloc(kPageBytes));
        } else {
            MemoryManager_NotePoolPage(uint64_t(P));
            page = static_cast<char*>(::operator new(kPageBytes, std::nothrow));
        }
        if (!page) return false;
        void* owner = Flag == 1 ? static_cast<CBucketBase*>(this) : nullptr;
        std::memcpy(page, &m_pages, sizeof(void*));
        std::memcpy(page + 8, &owner, sizeof(void*));
        if constexpr (Flag == 1) {
            if (!qv_detail::PoolPageRegister(page, kPageBytes)) {
                // No room to record the page: it would never be found again on free.
                qv_detail::PoolPageFree(page);
                return false;
            }
        }
        m_pages = page;
        const uintptr_t first = (reinterpret_cast<uintptr_t>(page) + 16 + S) & ~uintptr_t(S - 1);
        m_fresh = reinterpret_cast<char*>(first);
        m_freshLeft = kPerPage;
        QV_POOL_POISON(m_fresh, size_t(kPerPage) * S);
        m_freeCount += kPerPage;
        return true;
    }

    // The highest element of the newest page not handed out yet, as the free list would give it: filled with
    // 0x78 (unless it is cleared next anyway), its link word naming the element below it (the page's lowest links
    // to nothing, the free list having been empty when the page was made).
    void* TakeFresh(bool clear) {
        char* e = m_fresh + size_t(--m_freshLeft) * S;
        QV_POOL_UNPOISON(e, S);
        if (!clear) std::memset(e + sizeof(void*), 0x78, S - sizeof(void*));
        void* below = m_freshLeft > 0 ? static_cast<void*>(e - S) : nullptr;
        std::memcpy(e, &below, sizeof(void*));
        return e;
    }
};
