// DSStack.h: CDS_Stack, the storage behind ds_stack: a growable array of values, the bottom at index 0 and the top at
// count - 1. It grows by 16 slots when full. Used on the main thread only; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "value/RValue.h"

class DS_GCProxy;

class CDS_Stack {
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    // Stores a copy on top (growing by 16 slots when full).
    void Push(const RValue& value);
    // Moves the top value into *out (its previous content released) and returns true; false and *out untouched when
    // the stack is empty. The vacated slot keeps no reference.
    bool Pop(RValue* out);
    // The top value, or null when empty.
    const RValue* Top() const { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t Capacity() const { return m_capacity; }
    const RValue* Item(int32_t i) const { return (i >= 0 && i < m_count) ? &m_items[i] : nullptr; }
    DS_GCProxy* Proxy() const { return m_proxy; }

    // Releases every value and the slot array; the proxy is detached.
    void Clear();
    // Becomes a copy of the source (null clears). Assigning a stack to itself changes nothing.
    void Assign(const CDS_Stack* source);

    // The text form (ds_stack_write / ds_stack_read).
    std::string WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    // Visits the held values 0 .. count - 1 (the collector's walks).
    template <class F>
    void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < m_count; ++i) f(&m_items[i]);
    }

private:
    bool Grow(int32_t newCapacity);
    void EnsureProxyFor(const RValue* value);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DS_GCProxy* m_proxy = nullptr;
};

// Takes a slot of the stack pool and stores a new empty stack in it; returns the id.
int32_t DS_StackCreate();
