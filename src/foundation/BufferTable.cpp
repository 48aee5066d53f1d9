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

std::vector<IBuffer*>& Table()
{
    static std::vector<IBuffer*>* table = new std::vector<IBuffer*>();
    return *table;
}

std::atomic<Mutex*> s_allocMutex{nullptr};

Mutex* AllocMutex() { return Mutex_GetNamed(s_allocMutex, "Buffer_Alloc"); }

void ReleaseSlot(int32_t id)
{
    MutexLock guard(AllocMutex());
    std::vector<IBuffer*>& t = Table();
    if (id >= 0 && static_cast<size_t>(id) < t.size())
        t[static_cast<size_t>(id)] = nullptr;
}

int32_t Place(IBuffer* buffer)
{
    int32_t id = Buffer_AllocSlot();
    MutexLock guard(AllocMutex());
    Table()[static_cast<size_t>(id)] = buffer;
    return id;
}

} // namespace

int32_t Buffer_AllocSlot()
{
    MutexLock guard(AllocMutex());
    std::vector<IBuffer*>& t = Table();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == nullptr) {
            t[i] = kReserved;
            return static_cast<int32_t>(i);
        }
    }
    size_t old = t.size();
    t.resize(old == 0 ? 32 : old * 2, nullptr);
    t[old] = kReserved;
    return static_cast<int32_t>(old);
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment)
{
    if (size < 0 || size > kBufferMaxSize)
        return -1;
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

int32_t Buffer_CreateFromData(void* block, int32_t size, bool owns, int32_t type, int32_t alignment)
{
    if (size < 0 || size > kBufferMaxSize || (block == nullptr && size > 0))
        return -1;
    IBuffer* b = nullptr;
    if (type == buffer_fast) {
        b = new Buffer_Fast(size, type, alignment);
        if (!b->Valid()) {
            delete b;
            return -1;
        }
        b->WriteRaw(1, block, size);
        if (owns && block)
            MemoryManager_Free(block);
    } else if (type == buffer_fixed || type == buffer_grow || type == buffer_wrap || type == buffer_vbuffer) {
        b = new Buffer_Standard(block, size, type, alignment, owns);
    } else {
        return -1;
    }
    b->SetUsedSize(size);
    return Place(b);
}

int32_t Buffer_Adopt(IBuffer* buffer)
{
    if (buffer == nullptr)
        return -1;
    return Place(buffer);
}

IBuffer* Buffer_Get(int32_t id)
{
    std::vector<IBuffer*>& t = Table();
    if (id < 0 || static_cast<size_t>(id) >= t.size())
        return nullptr;
    IBuffer* b = t[static_cast<size_t>(id)];
    return b == kReserved ? nullptr : b;
}

void Buffer_Destroy(int32_t id)
{
    IBuffer* b = Buffer_Get(id);
    if (b == nullptr)
        return;
    ReleaseSlot(id);
    delete b;
}

void Buffer_DestroyAll()
{
    std::vector<IBuffer*>& t = Table();
    for (size_t i = 0; i < t.size(); ++i) {
        IBuffer* b = t[i];
        t[i] = nullptr;
        if (b != nullptr && b != kReserved)
            delete b;
    }
}

int32_t Buffer_CountLive()
{
    int32_t n = 0;
    for (IBuffer* b : Table())
        if (b != nullptr)
            ++n;
    return n;
}

int32_t Buffer_TableCapacity() { return static_cast<int32_t>(Table().size()); }
