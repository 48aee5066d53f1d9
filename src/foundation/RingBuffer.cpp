// The byte ring buffer: wrapped copies under the ring's own mutex.
#include "foundation/RingBuffer.h"

#include "foundation/MemoryManager.h"
#include "foundation/Mutex.h"

#include <algorithm>
#include <cstring>

namespace {

// The caller holds the ring's mutex. Adding the capacity before subtracting keeps the sum from
// going below zero after a wrap: capacity 8, write 2, read 6 gives (8 + 2 - 6) % 8 = 4.
int UsedLocked(const RingBuffer* r) {
    if (!r->capacity) return 0;
    return int((r->capacity + uint64_t(r->writeIndex) - uint64_t(r->readIndex)) % r->capacity);
}

int FreeLocked(const RingBuffer* r) {
    // Capacity 0 is the state before Init and after Destroy; the modulo below would divide by
    // zero.
    if (!r->capacity) return 0;
    return int((r->capacity + uint64_t(r->readIndex) - uint64_t(r->writeIndex) - 1) % r->capacity);
}

} // namespace

bool RingBuffer_Init(RingBuffer* ring, uint64_t capacity) {
    // The indices and the returned counts are 32-bit signed, hence the upper limit.
    if (!ring || capacity == 0 || capacity > 0x7FFFFFFFu) return false;
    ring->buffer = static_cast<uint8_t*>(MemoryManager_Alloc(capacity, "RingBuffer", 10, true));
    if (!ring->buffer) return false;
    ring->mutex = Mutex_Create(new Mutex, "QBRingBufferMutex");
    ring->capacity = capacity;
    ring->readIndex = ring->writeIndex = 0;
    return true;
}

// Takes no lock, since the lock itself goes away here: both threads must be done with the ring
// before the call.
void RingBuffer_Destroy(RingBuffer* ring) {
    if (!ring) return;
    MemoryManager_Free(ring->buffer);
    ring->buffer = nullptr;
    if (ring->mutex) {
        Mutex_Destroy(ring->mutex);
        delete ring->mutex;
        ring->mutex = nullptr;
    }
    ring->capacity = 0;
    ring->readIndex = ring->writeIndex = 0;
}

int RingBuffer_Used(RingBuffer* ring) {
    MutexLock guard(ring->mutex);
    return UsedLocked(ring);
}

int RingBuffer_FreeSpace(RingBuffer* ring) {
    MutexLock guard(ring->mutex);
    return FreeLocked(ring);
}

int RingBuffer_Read(RingBuffer* ring, void* destination, int count) {
    if (count < 1) return 0;
    MutexLock guard(ring->mutex);
    int n = std::min(count, UsedLocked(ring));
    if (n <= 0) return 0;
    int index = ring->readIndex;
    // Bytes from the index to the physical end. With capacity 8, index 6 and n = 4, run is 2: two
    // bytes come from the end, two from the start, and the index becomes 2.
    int run = int(ring->capacity - uint64_t(index));
    auto* out = static_cast<uint8_t*>(destination);
    if (run >= n) {
        std::memcpy(out, ring->buffer + index, size_t(n));
    } else {
        std::memcpy(out, ring->buffer + index, size_t(run));
        std::memcpy(out + run, ring->buffer, size_t(n - run));
    }
    ring->readIndex = int32_t((uint64_t(index) + uint64_t(n)) % ring->capacity);
    return n;
}

int RingBuffer_Write(RingBuffer* ring, const void* source, int count) {
    if (count < 1) return 0;
    MutexLock guard(ring->mutex);
    int n = std::min(count, FreeLocked(ring));
    if (n <= 0) return 0;
    int index = ring->writeIndex;
    int run = int(ring->capacity - uint64_t(index));
    const auto* in = static_cast<const uint8_t*>(source);
    if (run >= n) {
        std::memcpy(ring->buffer + index, in, size_t(n));
    } else {
        std::memcpy(ring->buffer + index, in, size_t(run));
        std::memcpy(ring->buffer, in + run, size_t(n - run));
    }
    // The index moves only after the bytes are in place and still under the lock, so a reader
    // never counts bytes that are not yet copied.
    ring->writeIndex = int32_t((uint64_t(index) + uint64_t(n)) % ring->capacity);
    return n;
}
