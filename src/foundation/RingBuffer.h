// A byte ring buffer with its own lock, for one producer and one consumer thread.
//
// One byte always stays free so that equal indices mean empty: a ring of capacity N holds
// at most N - 1 bytes. Read and Write move as many bytes as are available or free and
// return that number.
#pragma once
#include <cstdint>

struct Mutex;

struct RingBuffer {
    Mutex* mutex = nullptr; // "QBRingBufferMutex"
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
};

// Allocates the buffer (cleared) and the lock; false when the capacity is 0, above
// 2^31 - 1, or memory ran out.
bool RingBuffer_Init(RingBuffer* ring, uint64_t capacity);
void RingBuffer_Destroy(RingBuffer* ring);
int RingBuffer_Used(RingBuffer* ring);
int RingBuffer_FreeSpace(RingBuffer* ring);
// Copies min(count, used) bytes out; a count below 1 reads nothing.
int RingBuffer_Read(RingBuffer* ring, void* destination, int count);
// Copies min(count, free) bytes in; a count below 1 writes nothing.
int RingBuffer_Write(RingBuffer* ring, const void* source, int count);
