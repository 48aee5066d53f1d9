// IntRange.h: integer arithmetic on values that may lie anywhere in their type's range, such as the 32-bit
// integers a script's arguments convert to (2^31 arrives as the most negative one): sums and differences worked
// out in 64 bits and brought back into range instead of overflowing.
#pragma once

#include <cstdint>

// v brought into the 32-bit range (the nearest end when outside).
inline int32_t Int32_Saturate(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }
inline int32_t Int32_SaturatedAdd(int32_t a, int32_t b) { return Int32_Saturate(int64_t(a) + b); }
inline int32_t Int32_SaturatedSub(int32_t a, int32_t b) { return Int32_Saturate(int64_t(a) - b); }
