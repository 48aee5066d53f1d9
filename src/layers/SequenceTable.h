// SequenceTable.h: the table shape of the sequence, sequence-instance and curve tables: a slot number is the
// object's index; a full table doubles (0 becomes 1) and a new object takes the first empty slot and becomes a root
// of the collector until it leaves the table.
#pragma once

#include <cstdint>
#include <vector>

#include "value/Collector.h"

// A table of one class: the growth and placement rule shared with the curve table.
template <typename T>
struct SequenceTable {
    std::vector<T*> slots;
    int32_t used = 0;

    T* At(int32_t i) const { return i >= 0 && size_t(i) < slots.size() ? slots[size_t(i)] : nullptr; }
    // The first empty slot after doubling a full table, -1 when none (the object is then deleted by the caller).
    int32_t Place(T* obj) {
        if (size_t(used) == slots.size()) slots.resize(slots.empty() ? 1 : slots.size() * 2, nullptr);
        for (size_t i = 0; i < slots.size(); ++i)
            if (!slots[i]) {
                slots[i] = obj;
                ++used;
                GC_AddRoot(obj);
                return int32_t(i);
            }
        return -1;
    }
    // A new object placed in the table with its slot as its index; null when no slot could be had.
    T* Create() {
        auto* obj = new T();
        const int32_t at = Place(obj);
        if (at < 0) {
            delete obj;
            return nullptr;
        }
        obj->index = at;
        return obj;
    }
    void Remove(T* obj) {
        if (!obj) return;
        for (T*& s : slots)
            if (s == obj) {
                s = nullptr;
                --used;
                break;
            }
        GCObjectContainer_Remove(obj);
    }
    void Clear() {
        for (T*& s : slots)
            if (s) {
                GCObjectContainer_Remove(s);
                s = nullptr;
            }
        slots.clear();
        used = 0;
    }
};
