// Recursive mutexes, and the process-wide ones created by name on first use.
//
// A `Mutex` is a holder around one recursive lock: the thread that holds it may take it
// again (every Lock needs its Unlock). The lock itself lives on the system heap, never in
// the memory manager, so the memory manager can use a Mutex for its own lock.
//
//   static std::atomic<Mutex*> s_dsMutex;                 // zero at load
//   MutexLock guard(Mutex_GetNamed(s_dsMutex, "DsMutex")); // created on first use
//
// The name is only a label for the reader; it is not stored.
#pragma once
#include <atomic>

struct Mutex {
    void* lock = nullptr; // the recursive lock, created by Mutex_Create / Mutex_Init
};

// Creates the lock into the holder and returns the holder.
Mutex* Mutex_Create(Mutex* holder, const char* name);
// The same, returning 1 on success and 0 when the lock could not be made.
int Mutex_Init(Mutex* holder, const char* name);
// Takes the lock (blocking); always returns true. A holder without a lock is ignored.
bool Mutex_Lock(Mutex* holder);
// Takes the lock only when it is free (or already held by this thread).
bool Mutex_TryLock(Mutex* holder);
void Mutex_Unlock(Mutex* holder);
// Deletes the lock and frees it; the holder can be created again afterwards.
void Mutex_Destroy(Mutex* holder);

// A process-wide mutex made on first use: allocates the holder (system heap) and creates
// its lock. Safe when several threads ask at once: exactly one holder survives.
Mutex* Mutex_GetNamed(std::atomic<Mutex*>& slot, const char* name);

// Scoped lock over a holder (null allowed: then it does nothing).
class MutexLock {
public:
    explicit MutexLock(Mutex* m) : m_(m) {
        if (m_) Mutex_Lock(m_);
    }
    ~MutexLock() {
        if (m_) Mutex_Unlock(m_);
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* m_;
};
