// Recursive mutexes over std::recursive_mutex, with their storage on the system heap.
#include "foundation/Mutex.h"

#include <cstdlib>
#include <mutex>
#include <new>

// Keeps each recursive lock behind the holder's untyped pointer, and treats a null holder or empty
// pointer as "nothing to lock", which lock calls report as success.
static std::recursive_mutex* LockOf(Mutex* holder) {
    return holder ? static_cast<std::recursive_mutex*>(holder->lock) : nullptr;
}

int Mutex_Init(Mutex* holder, const char* /*name*/) {
    if (!holder) return 0;
    // Uses malloc because plain new would enter the memory manager, which needs this lock itself.
    void* mem = std::malloc(sizeof(std::recursive_mutex));
    if (!mem) return 0;
    holder->lock = new (mem) std::recursive_mutex();
    return 1;
}

Mutex* Mutex_Create(Mutex* holder, const char* name) {
    Mutex_Init(holder, name);
    return holder;
}

bool Mutex_Lock(Mutex* holder) {
    if (auto* m = LockOf(holder)) m->lock();
    return true;
}

bool Mutex_TryLock(Mutex* holder) {
    auto* m = LockOf(holder);
    return m ? m->try_lock() : true;
}

void Mutex_Unlock(Mutex* holder) {
    if (auto* m = LockOf(holder)) m->unlock();
}

void Mutex_Destroy(Mutex* holder) {
    if (auto* m = LockOf(holder)) {
        // Placement new needs this explicit destructor call; no thread may still hold the lock.
        m->~recursive_mutex();
        std::free(m);
        holder->lock = nullptr;
    }
}

Mutex* Mutex_GetNamed(std::atomic<Mutex*>& slot, const char* name) {
    Mutex* m = slot.load(std::memory_order_acquire);
    if (m) return m;
    void* mem = std::malloc(sizeof(Mutex));
    if (!mem) return nullptr;
    Mutex* fresh = new (mem) Mutex();
    if (!Mutex_Init(fresh, name)) {
        std::free(mem);
        return nullptr;
    }
    Mutex* expected = nullptr;
    // Publishes only a finished mutex: the release here pairs with the acquire load above. If two
    // threads both saw null, the second exchange fails and writes the winner's pointer into
    // expected.
    if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
    // Another thread made it first: keep theirs.
    Mutex_Destroy(fresh);
    std::free(mem);
    return expected;
}
