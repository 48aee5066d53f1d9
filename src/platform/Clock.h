// Monotonic microsecond clock and thread sleeping for the rest of the runtime.
#pragma once
#include <cstdint>

// Microseconds on a monotonic clock with an arbitrary origin; never goes backwards.
int64_t Platform_TimeMicros();

// Blocks the calling thread for at least the given time (values below 1 return at once).
void Platform_SleepMicros(int64_t us);
void Platform_SleepMillis(int64_t ms);
