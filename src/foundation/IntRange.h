// IntRange.h: integer arithmetic on values that may lie anywhere in their type's range, such as the 32-bit
// integers a script's arguments convert to (2^31 arrives as the most negative one): sums and differences worked
// out in 64 bits and brought back into range instead of overflowing.
#pragma once

#include <cstdint>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// A real number (an argument, a scale, a position worked out from them) as a 32-bit integer, truncated towards 0:
// the nearest end of the range when it lies outside (the infinities too), and 0 when it is not a number. A plain
// conversion of such a value is undefined.
inline int32_t Int32_FromReal(double v) {
    return v != v ? 0 : v <= double(INT32_MIN) ? INT32_MIN : v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
}

// v truncated towards 0 when it lies within (-2^63, 2^63), else INT64_MIN (NaN, out of range, -2^63 itself): the
// processor's own truncation where it has one.
inline int64_t Int64_TruncOrMin(double v) {
#if defined(__x86_64__)
    return _mm_cvttsd_si64(_mm_set_sd(v));
#else
    return v > -9.2233720368547758e18 && v < 9.2233720368547758e18 ? int64_t(v) : INT64_MIN;
#endif
}

// t == INT64_MIN told as "t - 1 overflows": one compare of t with 1 and the overflow flag, where the compiler would
// otherwise build the constant in a register, or subtract from a copy of t.
inline bool Int64_IsMin(int64_t t) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
    bool overflow;
    __asm__("cmpq $1, %1" : "=@cco"(overflow) : "r"(t));
    return overflow;
#else
    int64_t below;
    return __builtin_sub_overflow(t, int64_t{1}, &below);
#endif
}

// The same for 64 bits (2^63 itself is the first double above the range). The interpreter truncates with it.
inline int64_t Int64_FromReal(double v) {
#if defined(__x86_64__)
    // Int64_TruncOrMin gives the integer for every double within (-2^63, 2^63): only INT64_MIN looks further.
    const int64_t t = Int64_TruncOrMin(v);
    if (__builtin_expect(!Int64_IsMin(t), 1)) return t;
    return v != v ? 0 : v > 0 ? INT64_MAX : INT64_MIN;
#else
    return v != v ? 0 : v < -9.2233720368547758e18 ? INT64_MIN : v >= 9.2233720368547758e18 ? INT64_MAX : int64_t(v);
#endif
}

// v brought into the 32-bit range (the nearest end when outside).
inline int32_t Int32_Saturate(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }
inline int32_t Int32_SaturatedAdd(int32_t a, int32_t b) { return Int32_Saturate(int64_t(a) + b); }
inline int32_t Int32_SaturatedSub(int32_t a, int32_t b) { return Int32_Saturate(int64_t(a) - b); }
