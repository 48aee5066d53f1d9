// CList (growable list of plain items), SLinkedList (two-way linked list), TStringList.
//
// CList<T> starts with room for 32 items and doubles when full; Clear keeps the storage.
// SLinkedList<T> keeps the insertion order; Remove unlinks the first node holding a value.
// TStringList keeps its own copy of every text added. Nothing here locks.
#pragma once
#include "foundation/MemoryManager.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// Holds its items in one contiguous block that Add may move when it grows, so pointers and
// references to items go stale after a growing Add. Count never exceeds capacity, and both start
// at 0 with no block allocated until the first Add.
template <typename T>
class CList {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved as plain bytes");

public:
    constexpr CList() = default;
    ~CList() { MemoryManager_Free(m_items); }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    // Returns false when the list could not grow.
    bool Add(const T& item) {
        // Growth happens only when the block is full: 0 to 32, then 64, 128 and so on. The
        // reallocation replaces m_items only on success, and m_capacity changes after it, so a
        // failed Add leaves the old items and counts usable.
        if (m_count == m_capacity) {
            int capacity = m_capacity ? m_capacity * 2 : 32;
            if (!MemoryManager_ReAllocRef(&m_items, sizeof(T) * uint64_t(capacity), "Platform/List", __LINE__))
                return false;
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
        return true;
    }
    void Clear() { m_count = 0; }

    int Count() const { return m_count; }
    int Capacity() const { return m_capacity; }
    // Nothing checks i: it must lie in 0 to Count() - 1.
    T& operator[](int i) { return m_items[i]; }
    const T& operator[](int i) const { return m_items[i]; }

private:
    T* m_items = nullptr;
    int32_t m_capacity = 0;
    int32_t m_count = 0;
};

// Each value has a node of its own, so a node's address stays valid until Remove or Clear frees
// it, however many values are added. Both end pointers are null exactly when the list is empty.
template <typename T>
class SLinkedList {
    static_assert(std::is_trivially_copyable_v<T>, "values are stored as plain bytes");

public:
    struct Node {
        Node* next;
        Node* prev;
        T value;
    };

    constexpr SLinkedList() = default;
    ~SLinkedList() { Clear(); }
    SLinkedList(const SLinkedList&) = delete;
    SLinkedList& operator=(const SLinkedList&) = delete;

    bool Add(const T& value) {
        // The node must come cleared: its next is not set below, and that null marks the end of
        // the list.
        auto* n = static_cast<Node*>(MemoryManager_Alloc(sizeof(Node), "Platform/SLinkedList", __LINE__, true));
        if (!n) return false;
        n->value = value;
        n->prev = m_last;
        (m_last ? m_last->next : m_first) = n;
        m_last = n;
        ++m_count;
        return true;
    }

    bool Remove(const T& value) {
        for (Node* n = m_first; n; n = n->next) {
            // Removing 5 from 5, 7, 5 leaves 7, 5. A missing neighbour means the node is at that
            // end, so m_first or m_last takes over the link instead; removing a lone node sets
            // both to null.
            if (n->value == value) {
                (n->prev ? n->prev->next : m_first) = n->next;
                (n->next ? n->next->prev : m_last) = n->prev;
                MemoryManager_Free(n);
                --m_count;
                return true;
            }
        }
        return false;
    }

    void Clear() {
        for (Node* n = m_first; n;) {
            // The link is read before the free, which may overwrite the block's first bytes.
            Node* next = n->next;
            MemoryManager_Free(n);
            n = next;
        }
        m_first = m_last = nullptr;
        m_count = 0;
    }

    Node* First() const { return m_first; }
    Node* Last() const { return m_last; }
    int Count() const { return m_count; }

private:
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    int32_t m_count = 0;
};

class TStringList {
public:
    struct Node {
        Node* next;
        char* value;
    };

    constexpr TStringList() = default;
    ~TStringList() { Clear(); }
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    // Adds a copy of the text at the back (null adds an empty text).
    bool Add(const char* text) {
        if (!text) text = "";
        size_t len = std::strlen(text);
        // Both allocations are tried before either is tested. On failure the one that succeeded is
        // freed, freeing null does nothing, and the list is still untouched.
        auto* n = static_cast<Node*>(MemoryManager_Alloc(sizeof(Node), "Base/TStringList", __LINE__, true));
        char* copy = static_cast<char*>(MemoryManager_Alloc(len + 1, "Base/TStringList", __LINE__, false));
        if (!n || !copy) {
            MemoryManager_Free(n);
            MemoryManager_Free(copy);
            return false;
        }
        std::memcpy(copy, text, len + 1);
        n->value = copy;
        (m_last ? m_last->next : m_first) = n;
        m_last = n;
        ++m_count;
        return true;
    }

    void Clear() {
        for (Node* n = m_first; n;) {
            Node* next = n->next;
            // The node owns its text, so the text goes first, while the pointer to it can still be
            // read.
            MemoryManager_Free(n->value);
            MemoryManager_Free(n);
            n = next;
        }
        m_first = m_last = nullptr;
        m_count = 0;
    }

    Node* First() const { return m_first; }
    int Count() const { return m_count; }

private:
    Node* m_first = nullptr;
    Node* m_last = nullptr;
    int32_t m_count = 0;
};
