// Monotonic clock and sleeping over POSIX clock_gettime / clock_nanosleep.
#include "platform/Clock.h"

#include <cerrno>
#include <time.h>

int64_t Platform_TimeMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Platform_SleepMicros(int64_t us) {
    if (us < 1) return;
    timespec ts;
    ts.tv_sec = time_t(us / 1000000);
    ts.tv_nsec = long(us % 1000000) * 1000;
    // Relative sleep restarted after signals with the time that was left.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {}
}

void Platform_SleepMillis(int64_t ms) {
    if (ms > 0) Platform_SleepMicros(ms * 1000);
}
