// Thread records over the platform's threads; thread-local slots; the main-thread slot.
#include "foundation/Thread.h"

#include "platform/PlatformThread.h"
#include "platform/Clock.h"

namespace {

// Runs functions on platform threads through a ThreadRecord the caller owns, and tells the main
// thread apart by a thread-local slot. Thread_Create fills the record, the platform thread enters
// through PlatformEntry and Thread_Entry, and the function's result comes back from Thread_Join.
// The slot index here is shared by the threads while the value in the slot is per thread; -1 means
// it is not allocated yet.
std::atomic<int> g_mainThreadSlot{-1};

void* PlatformEntry(void* record) {
    uint64_t result = Thread_Entry(static_cast<ThreadRecord*>(record));
    return reinterpret_cast<void*>(uintptr_t(result));
}

} // namespace

bool Thread_Create(ThreadRecord* record, ThreadFunction function, void* argument, const char* name, int priority) {
    if (!record || !function) return false;
    record->function = function;
    record->argument = argument;
    // Set before the start: the new thread may finish and clear the flag before
    // Platform_ThreadStart returns, and a later store would mark it as running for good.
    record->running.store(1, std::memory_order_release);
    int error = 0;
    record->handle = Platform_ThreadStart(PlatformEntry, record, name, priority, &error);
    if (!record->handle) {
        record->lastError = error;
        record->running.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

uint64_t Thread_Entry(ThreadRecord* record) {
    int slot = g_mainThreadSlot.load(std::memory_order_acquire);
    if (slot >= 0) Platform_TlsSetValue(slot, nullptr);
    uint64_t result = record->function(record);
    record->running.store(0, std::memory_order_release);
    return result;
}

uint64_t Thread_Join(ThreadRecord* record) {
    if (!record || !record->handle) return 0;
    void* result = Platform_ThreadJoin(record->handle);
    // With the handle cleared, a second join returns 0 instead of joining an ended thread again.
    record->handle = nullptr;
    return uint64_t(uintptr_t(result));
}

void Thread_Sleep(int milliseconds) { Platform_SleepMillis(milliseconds); }

void Thread_InitMainThread() {
    int slot = g_mainThreadSlot.load(std::memory_order_acquire);
    if (slot < 0) {
        slot = Platform_TlsAlloc();
        g_mainThreadSlot.store(slot, std::memory_order_release);
    }
    // The 1 is just a non-null mark and is not dereferenced. A repeated call reuses the slot.
    Platform_TlsSetValue(slot, reinterpret_cast<void*>(uintptr_t(1)));
}

bool Thread_IsMainThread() {
    int slot = g_mainThreadSlot.load(std::memory_order_acquire);
    return slot >= 0 && Platform_TlsGetValue(slot) != nullptr;
}

int Tls_Alloc() { return Platform_TlsAlloc(); }

bool Tls_Free(int index) { return Platform_TlsFree(index); }

void* Tls_GetValue(int index) { return Platform_TlsGetValue(index); }

bool Tls_SetValue(int index, void* value) { return Platform_TlsSetValue(index, value); }
