// Threads, priorities and thread-local slots over pthreads.
#include "platform/PlatformThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Starts, names, prioritises and joins pthreads, and wraps pthread keys as integer slots. Each
// started thread has one heap record, which carries the function and its settings to the
// trampoline and also serves as the caller's handle. The record stays in a doubly linked list,
// guarded by a mutex, from just before the thread is created until it has been joined, so an exit
// check can name the threads still outstanding. Joining frees the record, so a handle can be
// joined only once.
struct PlatformThread {
    pthread_t handle;
    PlatformThreadFn fn;
    void* arg;
    int priority;
    char name[16];
    PlatformThread* previous; // in the list of threads not yet joined
    PlatformThread* next;
};

namespace {

// The threads started and not yet joined, newest first.
std::mutex s_unjoinedLock;
PlatformThread* s_unjoined = nullptr;

void AddUnjoined(PlatformThread* t) {
    std::lock_guard<std::mutex> hold(s_unjoinedLock);
    t->previous = nullptr;
    t->next = s_unjoined;
    if (s_unjoined) s_unjoined->previous = t;
    s_unjoined = t;
}

// A record without a predecessor is the head, so the head pointer itself moves on. The record must
// be in the list.
void RemoveUnjoined(PlatformThread* t) {
    std::lock_guard<std::mutex> hold(s_unjoinedLock);
    (t->previous ? t->previous->next : s_unjoined) = t->next;
    if (t->next) t->next->previous = t->previous;
}

} // namespace

static pid_t CurrentTid() { return pid_t(syscall(SYS_gettid)); }

// Priority is applied by the new thread to itself: Linux niceness is per thread and
// setpriority() needs the thread id, which only the thread knows cheaply.
static void ApplyPriority(int priority) {
    if (priority == 0) {
        // Niceness is raised by 5 from what the thread inherited: 0 becomes 5. The kernel caps it
        // at 19.
        setpriority(PRIO_PROCESS, id_t(CurrentTid()), getpriority(PRIO_PROCESS, 0) + 5);
    } else if (priority == 2) {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_RR);
        // pthread calls return the error code themselves, hence the test against 0.
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) {
            // Not allowed for this user: try the highest niceness the user may take.
            setpriority(PRIO_PROCESS, id_t(CurrentTid()), -20);
        }
    }
}

// Runs first on the new thread, so name and priority are in place before fn starts. It uses
// pthread_self() because pthread_create may not have stored t->handle yet.
static void* ThreadTrampoline(void* p) {
    auto* t = static_cast<PlatformThread*>(p);
    if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
    ApplyPriority(t->priority);
    return t->fn(t->arg);
}

PlatformThread* Platform_ThreadStart(PlatformThreadFn fn, void* arg, const char* name, int priority, int* error) {
    auto* t = static_cast<PlatformThread*>(std::calloc(1, sizeof(PlatformThread)));
    if (!t) {
        if (error) *error = ENOMEM;
        return nullptr;
    }
    t->fn = fn;
    t->arg = arg;
    t->priority = priority;
    // calloc zeroed the record, so copying at most 15 bytes always leaves a terminating zero:
    // "BackgroundWorker1" becomes "BackgroundWorke".
    if (name) std::strncpy(t->name, name, sizeof(t->name) - 1);
    // Listed before creation, so a running thread is never missing from the list; a failed
    // creation takes it out again.
    AddUnjoined(t);
    int rc = pthread_create(&t->handle, nullptr, ThreadTrampoline, t);
    if (rc != 0) {
        if (error) *error = rc;
        RemoveUnjoined(t);
        std::free(t);
        return nullptr;
    }
    return t;
}

void* Platform_ThreadJoin(PlatformThread* thread) {
    if (!thread) return nullptr;
    void* result = nullptr;
    pthread_join(thread->handle, &result);
    // The record is unlinked only after the thread has ended, and freed only after unlinking, so
    // the list never holds a freed record.
    RemoveUnjoined(thread);
    std::free(thread);
    return result;
}

int Platform_UnjoinedThreads(char* out, int size) {
    if (out && size > 0) out[0] = 0;
    std::lock_guard<std::mutex> hold(s_unjoinedLock);
    int count = 0;
    size_t used = 0;
    for (const PlatformThread* t = s_unjoined; t; t = t->next, ++count) {
        // Once the buffer is full the loop goes on only to count, so the result is the full number
        // even when names are cut.
        if (!out || size <= 0 || used + 1 >= size_t(size)) continue;
        const int n = std::snprintf(out + used, size_t(size) - used, "%s\"%s\"", count ? ", " : "", t->name);
        // snprintf returns the length it wanted, not what fitted. With size 8 and names ab and cd,
        // the first takes 4 bytes, the second wants 6, and used stops at 7.
        used = n < 0 ? used : std::min(size_t(size) - 1, used + size_t(n));
    }
    return count;
}

void Platform_ThreadGetName(char* out, int size) {
    if (!out || size <= 0) return;
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) buf[0] = 0;
    std::strncpy(out, buf, size_t(size) - 1);
    out[size - 1] = 0;
}

int Platform_ThreadGetNice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(CurrentTid()));
}

bool Platform_ThreadIsRealtime() {
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

uint64_t Platform_ThreadId() { return uint64_t(CurrentTid()); }

int Platform_TlsAlloc() {
    pthread_key_t key;
    // No destructor is given, so a value left in a slot is not released when its thread ends.
    if (pthread_key_create(&key, nullptr) != 0) return -1;
    return int(key);
}

// Slot 0 can be a valid key; only negative indexes, such as a failed Alloc's -1, are refused.
bool Platform_TlsFree(int index) { return index >= 0 && pthread_key_delete(pthread_key_t(index)) == 0; }

void* Platform_TlsGetValue(int index) { return index >= 0 ? pthread_getspecific(pthread_key_t(index)) : nullptr; }

bool Platform_TlsSetValue(int index, void* value) {
    return index >= 0 && pthread_setspecific(pthread_key_t(index), value) == 0;
}
