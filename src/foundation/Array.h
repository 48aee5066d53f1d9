// Growable arrays: owned object pointers, raw memory blocks, plain structures.
//
// cARRAY_CLASS<T>            pointers to objects it owns: SetLength(0) deletes them all
// cARRAY_CLASS_NO_DELETE<T>  the same without ever deleting the elements
// cARRAY_CLASS_SLOTTED<T>    a table that recycles empty slots (capacity, used count, step)
// cARRAY_MEMORY              pointers to memory blocks: SetLength(0) frees the blocks that
//                            the memory manager recognises as its heap blocks
// cARRAY_STRUCTURE<T>        plain values stored inline
// Storage comes from the memory manager; new slots read as zero. Shrinking to a non-zero
// length keeps the storage and leaves the elements beyond the new length alone (for
// cARRAY_CLASS they stay alive and unreachable). Nothing here locks.
#pragma once
#include "foundation/MemoryManager.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T, bool Deletes>
class cARRAY_CLASS_BASE {
public:
    constexpr cARRAY_CLASS_BASE() = default;
    ~cARRAY_CLASS_BASE() { SetLength(0); }
    cARRAY_CLASS_BASE(const cARRAY_CLASS_BASE&) = delete;
    cARRAY_CLASS_BASE& operator=(const cARRAY_CLASS_BASE&) = delete;

    // Returns false (and keeps the array) when memory ran out.
    bool SetLength(int n) {
        if (n == m_length) return true;
        if (n <= 0) {
            if constexpr (Deletes) {
                for (int i = 0; i < m_length; ++i) delete m_elements[i];
            }
            MemoryManager_Free(m_elements);
            m_elements = nullptr;
            m_length = 0;
            return true;
        }
        if (!MemoryManager_ReAllocRef(&m_elements, sizeof(T*) * uint64_t(n), "Platform/cARRAY_CLASS", __LINE__))
            return false;
        // A block that did not move keeps what earlier, longer lengths left beyond m_length.
        if (n > m_length) std::memset(static_cast<void*>(m_elements + m_length), 0, sizeof(T*) * size_t(n - m_length));
        m_length = n;
        return true;
    }

    int Length() const { return m_length; }
    T*& operator[](int i) { return m_elements[i]; }
    T* operator[](int i) const { return m_elements[i]; }
    T** Data() { return m_elements; }

private:
    int32_t m_length = 0;
    T** m_elements = nullptr;
};

template <typename T>
using cARRAY_CLASS = cARRAY_CLASS_BASE<T, true>;
template <typename T>
using cARRAY_CLASS_NO_DELETE = cARRAY_CLASS_BASE<T, false>;

// A table of owned objects whose empty (null) slots are reused.
template <typename T>
class cARRAY_CLASS_SLOTTED {
public:
    constexpr explicit cARRAY_CLASS_SLOTTED(int step = 8) : m_step(step) {}
    ~cARRAY_CLASS_SLOTTED() { Clear(); }
    cARRAY_CLASS_SLOTTED(const cARRAY_CLASS_SLOTTED&) = delete;
    cARRAY_CLASS_SLOTTED& operator=(const cARRAY_CLASS_SLOTTED&) = delete;

    // Stores the pointer in the first null slot below the used count, else at the used count
    // (growing by the step when full). Returns the index, or -1 when the table cannot grow.
    int Insert(T* item) {
        for (int i = 0; i < m_used; ++i) {
            if (!m_elements[i]) {
                m_elements[i] = item;
                return i;
            }
        }
        if (m_used == m_capacity) {
            int capacity = m_capacity ? m_capacity + m_step : 8;
            if (capacity <= m_capacity) return -1; // a step of 0 cannot grow
            if (!MemoryManager_ReAllocRef(&m_elements, sizeof(T*) * uint64_t(capacity), "Platform/cARRAY_CLASS",
                                          __LINE__))
                return -1;
            std::memset(static_cast<void*>(m_elements + m_capacity), 0, sizeof(T*) * size_t(capacity - m_capacity));
            m_capacity = capacity;
        }
        m_elements[m_used] = item;
        return m_used++;
    }

    // Empties slot i and returns what it held (not deleted).
    T* Take(int i) {
        if (i < 0 || i >= m_used) return nullptr;
        T* item = m_elements[i];
        m_elements[i] = nullptr;
        return item;
    }

    // Deletes every element and frees the storage.
    void Clear() {
        for (int i = 0; i < m_used; ++i) delete m_elements[i];
        MemoryManager_Free(m_elements);
        m_elements = nullptr;
        m_capacity = m_used = 0;
    }

    T* operator[](int i) const { return i >= 0 && i < m_used ? m_elements[i] : nullptr; }
    int Capacity() const { return m_capacity; }
    int Used() const { return m_used; }
    int Step() const { return m_step; }

private:
    int32_t m_capacity = 0;
    int32_t m_used = 0;
    int32_t m_step = 8;
    T** m_elements = nullptr;
};

class cARRAY_MEMORY {
public:
    constexpr cARRAY_MEMORY() = default;
    ~cARRAY_MEMORY() { SetLength(0); }
    cARRAY_MEMORY(const cARRAY_MEMORY&) = delete;
    cARRAY_MEMORY& operator=(const cARRAY_MEMORY&) = delete;

    // Length 0 frees each element the memory manager owns as a heap block (pool blocks and
    // foreign memory are left alone) and the storage.
    bool SetLength(int n) {
        if (n <= 0) {
            for (int i = 0; i < m_length; ++i) {
                if (MemoryManager_IsAllocated(m_elements[i])) MemoryManager_Free(m_elements[i]);
                m_elements[i] = nullptr;
            }
            MemoryManager_Free(m_elements);
            m_elements = nullptr;
            m_length = 0;
            return true;
        }
        if (!MemoryManager_ReAllocRef(&m_elements, sizeof(void*) * uint64_t(n), "Platform/cARRAY_MEMORY", __LINE__))
            return false;
        if (n > m_length)
            std::memset(static_cast<void*>(m_elements + m_length), 0, sizeof(void*) * size_t(n - m_length));
        m_length = n;
        return true;
    }

    int Length() const { return m_length; }
    void*& operator[](int i) { return m_elements[i]; }
    void* operator[](int i) const { return m_elements[i]; }

private:
    int32_t m_length = 0;
    void** m_elements = nullptr;
};

template <typename T>
class cARRAY_STRUCTURE {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as plain bytes");

public:
    constexpr cARRAY_STRUCTURE() = default;
    ~cARRAY_STRUCTURE() { SetLength(0); }
    cARRAY_STRUCTURE(const cARRAY_STRUCTURE&) = delete;
    cARRAY_STRUCTURE& operator=(const cARRAY_STRUCTURE&) = delete;

    bool SetLength(int n) {
        if (n <= 0) {
            MemoryManager_Free(m_elements);
            m_elements = nullptr;
            m_length = 0;
            return true;
        }
        if (!MemoryManager_ReAllocRef(&m_elements, sizeof(T) * uint64_t(n), "Platform/cARRAY_STRUCTURE", __LINE__))
            return false;
        if (n > m_length) std::memset(static_cast<void*>(m_elements + m_length), 0, sizeof(T) * size_t(n - m_length));
        m_length = n;
        return true;
    }

    int Length() const { return m_length; }
    T& operator[](int i) { return m_elements[i]; }
    const T& operator[](int i) const { return m_elements[i]; }
    T* Data() { return m_elements; }

private:
    int32_t m_length = 0;
    T* m_elements = nullptr;
};
