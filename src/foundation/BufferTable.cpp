// BufferTable.cpp: the table of buffers by id. Ids are indices; emptied entries are reused lowest first.
#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/Buffer.h"
#include "foundation/MemoryManager.h"
#include "foundation/Mutex.h"

namespace {

// A reserved entry (its buffer is being made) holds this marker.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t(1));

// The entries are read without a lock (Buffer_Get is on every buffer built-in's path) while another thread may be
// allocating a slot: growth therefore never frees or moves an array a reader may hold. A bigger array is filled,
// published, and only then its capacity; the old arrays are kept until the process ends (a few kilobytes at most,
// since the capacity doubles).
struct TableArrays {
    std::atomic<std::atomic<IBuffer*>*> entries{nullptr};
    std::atomic<int32_t> capacity{0};
    std::vector<std::atomic<IBuffer*>*> retired; // under "Buffer_Alloc"
};

TableArrays& Table() {
    static TableArrays* table = new TableArrays();
    return *table;
}

std::atomic<Mutex*> s_allocMutex{nullptr};

Mutex* AllocMutex() { return Mutex_GetNamed(s_allocMutex, "Buffer_Alloc"); }

// Sets an entry; the caller holds "Buffer_Alloc".
void SetEntry(int32_t id, IBuffer* value) {
    TableArrays& t = Table();
    if (id >= 0 && id < t.capacity.load(std::memory_order_acquire))
        t.entries.load(std::memory_order_acquire)[id].store(value, std::memory_order_release);
}

int32_t Place(IBuffer* buffer) {
    MutexLock guard(AllocMutex());
    int32_t id = Buffer_AllocSlot();
    SetEntry(id, buffer);
    return id;
}

} // namespace

int32_t Buffer_AllocSlot() {
    MutexLock guard(AllocMutex());
    TableArrays& t = Table();
    const int32_t cap = t.capacity.load(std::memory_order_acquire);
    std::atomic<IBuffer*>* entries = t.entries.load(std::memory_order_acquire);
    for (int32_t i = 0; i < cap; ++i) {
        if (entries[i].load(std::memory_order_acquire) == nullptr) {
            entries[i].store(kReserved, std::memory_order_release);
            return i;
        }
    }
    const int32_t grown = cap == 0 ? 32 : cap * 2;
    auto* fresh = new std::atomic<IBuffer*>[static_cast<size_t>(grown)];
    for (int32_t i = 0; i < grown; ++i)
        fresh[i].store(i < cap ? entries[i].load(std::memory_order_acquire) : nullptr, std::memory_order_relaxed);
    fresh[cap].store(kReserved, std::memory_order_relaxed);
    t.entries.store(fresh, std::memory_order_release);
    t.capacity.store(grown, std::memory_order_release);
    if (entries) t.retired.push_back(entries);
    return cap;
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment) {
    if (size < 0 || size > kBufferMaxSize) return -1;
    IBuffer* b = nullptr;
    if (type == buffer_fast)
        b = new Buffer_Fast(size, type, alignment);
    else if (type == buffer_fixed || type == buffer_grow || type == buffer_wrap || type == buffer_vbuffer)
        b = new Buffer_Standard(size, type, alignment);
    else
        return -1;
    if (!b->Valid()) {
        delete b;
        return -1;
    }
    return Place(b);
}

int32_t Buffer_CreateFromData(void* block, int32_t size, bool owns, int32_t type, int32_t alignment) {
    if (size < 0 || size > kBufferMaxSize || (block == nullptr && size > 0)) return -1;
    IBuffer* b = nullptr;
    if (type == buffer_fast) {
        b = new Buffer_Fast(size, type, alignment);
        if (!b->Valid()) {
            delete b;
            return -1;
        }
        b->WriteRaw(1, block, size);
        if (owns && block) MemoryManager_Free(block);
    } else if (type == buffer_fixed || type == buffer_grow || type == buffer_wrap || type == buffer_vbuffer) {
        b = new Buffer_Standard(block, size, type, alignment, owns);
    } else {
        return -1;
    }
    b->SetUsedSize(size);
    return Place(b);
}

int32_t Buffer_Adopt(IBuffer* buffer) {
    if (buffer == nullptr) return -1;
    return Place(buffer);
}

IBuffer* Buffer_Get(int32_t id) {
    TableArrays& t = Table();
    if (id < 0 || id >= t.capacity.load(std::memory_order_acquire)) return nullptr;
    IBuffer* b = t.entries.load(std::memory_order_acquire)[id].load(std::memory_order_acquire);
    return b == kReserved ? nullptr : b;
}

void Buffer_Destroy(int32_t id) {
    IBuffer* b = nullptr;
    {
        MutexLock guard(AllocMutex());
        b = Buffer_Get(id);
        if (b == nullptr) return;
        SetEntry(id, nullptr);
    }
    delete b;
}

void Buffer_DestroyAll() {
    MutexLock guard(AllocMutex());
    TableArrays& t = Table();
    const int32_t cap = t.capacity.load(std::memory_order_acquire);
    std::atomic<IBuffer*>* entries = t.entries.load(std::memory_order_acquire);
    for (int32_t i = 0; i < cap; ++i) {
        IBuffer* b = entries[i].exchange(nullptr, std::memory_order_acq_rel);
        if (b != nullptr && b != kReserved) delete b;
    }
}

int32_t Buffer_CountLive() {
    TableArrays& t = Table();
    const int32_t cap = t.capacity.load(std::memory_order_acquire);
    std::atomic<IBuffer*>* entries = t.entries.load(std::memory_order_acquire);
    int32_t n = 0;
    for (int32_t i = 0; i < cap; ++i)
        if (entries[i].load(std::memory_order_acquire) != nullptr) ++n;
    return n;
}

int32_t Buffer_TableCapacity() { return Table().capacity.load(std::memory_order_acquire); }
