// Threads with a start/join record, thread-local slots and the main-thread test.
//
//   ThreadRecord rec;                                    // zeroed by its constructor
//   Mutex_Create(&rec.termMutex, "TermMutex");           // when the owner uses it
//   Thread_Create(&rec, Worker, &state, "Audio", 2);     // Worker(ThreadRecord*) reads rec->argument
//   ...
//   Thread_Join(&rec);
//
// The thread function receives the record, not the argument. Priorities: 0 below normal,
// 1 normal, 2 time-critical; other values keep the default (the system may refuse a raise
// for an unprivileged user, then the thread runs at the default).
#pragma once
#include "foundation/Mutex.h"

#include <atomic>
#include <cstdint>

struct PlatformThread;
struct ThreadRecord;

using ThreadFunction = uint64_t (*)(ThreadRecord* record);

struct ThreadRecord {
    PlatformThread* handle = nullptr;
    int32_t lastError = 0; // the system error when the start failed
    uint8_t flag0 = 0;
    std::atomic<uint8_t> running{0}; // set by the start, cleared when the function returns
    uint8_t flag2 = 0;
    void* argument = nullptr;
    ThreadFunction function = nullptr;
    Mutex termMutex; // "TermMutex": owners use it to stop the thread in order
};

// Starts the thread at once. On failure stores the error, clears the running flag and
// returns false. The name (may be null) is given to the system thread; it is not stored.
bool Thread_Create(ThreadRecord* record, ThreadFunction function, void* argument, const char* name, int priority);
// The thread's body: marks the thread as not the main thread, runs the function, clears the
// running flag and returns the function's result.
uint64_t Thread_Entry(ThreadRecord* record);
// Waits without time limit for the thread to end and releases its handle; returns the
// function's result (0 when there is no thread).
uint64_t Thread_Join(ThreadRecord* record);
void Thread_Sleep(int milliseconds);

// Start-up calls this on the main thread: allocates the main-thread slot and sets it.
void Thread_InitMainThread();
// True on the thread that called Thread_InitMainThread (false everywhere before that).
bool Thread_IsMainThread();

// Thread-local slots: Tls_Alloc returns an index or -1.
int Tls_Alloc();
bool Tls_Free(int index);
void* Tls_GetValue(int index);
bool Tls_SetValue(int index, void* value);
