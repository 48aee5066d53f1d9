// DSCompare.cpp: the three-way value comparison of the data structures and their precision.
#include "ds/DSCompare.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "value/Error.h"

double g_DSPrecision = 1e-8;

double DS_SetPrecision(double x) {
    g_DSPrecision = std::fabs(x);
    return g_DSPrecision;
}

namespace {

// ---- Quiet text conversions (they never report: only their failure matters here) ----------------------------------

// strtod of the text; false when no character could be read.
bool TryToReal(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text;
}

// The base-10 64-bit integer of the text; false when no character could be read.
bool TryToInt64(const char* text, int64_t* out) {
    char* end = nullptr;
    *out = static_cast<int64_t>(std::strtoll(text, &end, 10));
    return end != text;
}

// A numeric prefix counts as its value > 0.5; otherwise the whole text "true" or "false" in any letter case.
bool TryToBool(const char* text, bool* out) {
    double d;
    if (TryToReal(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    return false;
}

inline int32_t Sign3(int64_t a, int64_t b) { return a == b ? 0 : (a < b ? -1 : 1); }

// Two doubles within the epsilon; infinities of one sign are equal; a NaN difference orders after.
int32_t CompareDoubles(double a, double b, double epsilon) {
    double d = a - b;
    if (std::isnan(d) && std::isinf(a) && std::isinf(b)) d = 0.0;
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

inline bool IsDoubleKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_BOOL; }
inline bool IsIntKind(uint32_t k) { return k == VALUE_INT32 || k == VALUE_INT64; }
inline int64_t IntOf(const RValue* v) { return (v->kind & MASK_KIND_RVALUE) == VALUE_INT32 ? int64_t(v->v32) : v->v64; }
// A bool's double truncated to an integer (the value is 0.0 or 1.0 for real bools; anything else stays defined).
inline int64_t TruncOf(double d) {
    if (!(d == d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// The text of a string value, or null when the string holds no record or no text.
inline const char* TextOrNull(const RValue* v) {
    return (v->pRefString && v->pRefString->text) ? v->pRefString->text : nullptr;
}

int32_t CompareStrings(const RValue* a, const RValue* b) {
    const char* ta = TextOrNull(a);
    const char* tb = TextOrNull(b);
    if (!ta || !tb) {
        const char* present = ta ? ta : tb;
        if (!present || present[0] == '\0') return 0; // missing equals missing and the empty text
        return 1;                                     // missing against a non-empty text, whichever side
    }
    const int c = std::strcmp(ta, tb); // strcmp compares as unsigned bytes
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

// String `s` against the number or bool `n`; `stringFirst` tells which side is a (the subtraction is a - b).
int32_t CompareStringNumber(const RValue* s, const RValue* n, bool stringFirst) {
    const char* text = RefString::Text(s->pRefString);
    const uint32_t nk = n->kind & MASK_KIND_RVALUE;
    if (nk == VALUE_REAL) {
        double x;
        if (!TryToReal(text, &x)) return 1;
        const double a = stringFirst ? x : n->val;
        const double b = stringFirst ? n->val : x;
        double d = a - b;
        if (std::isnan(d) && std::isinf(a) && std::isinf(b)) d = 0.0;
        if (d == 0.0) return 0;
        return d < 0 ? -1 : 1;
    }
    if (nk == VALUE_INT32 || nk == VALUE_INT64) {
        int64_t x;
        if (!TryToInt64(text, &x)) return 1;
        if (nk == VALUE_INT32) x = static_cast<int32_t>(x);
        const int64_t other = IntOf(n);
        return stringFirst ? Sign3(x, other) : Sign3(other, x);
    }
    // bool
    bool bv;
    if (!TryToBool(text, &bv)) return 1;
    const int64_t x = bv ? 1 : 0;
    const int64_t other = TruncOf(n->val);
    return stringFirst ? Sign3(x, other) : Sign3(other, x);
}

// The kinds an unset value may not be compared with.
inline bool UnsetRefuses(uint32_t k) {
    return k == VALUE_REAL || k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 ||
           k == VALUE_BOOL || k == VALUE_UNSET;
}

// Kinds that order before undefined with -2.
inline bool BeforeUndefined(uint32_t k) { return IsDoubleKind(k) || IsIntKind(k) || k == VALUE_OBJECT; }

} // namespace

int32_t RValue_Compare(const RValue* a, const RValue* b, double epsilon) {
    const uint32_t ka = a->kind & MASK_KIND_RVALUE;
    const uint32_t kb = b->kind & MASK_KIND_RVALUE;

    if (ka == VALUE_UNSET || kb == VALUE_UNSET) {
        const uint32_t other = ka == VALUE_UNSET ? kb : ka;
        if (UnsetRefuses(other)) {
            Runtime_Error("Cannot compare unset variables");
            return 0;
        }
        return ka == VALUE_REAL ? -1 : 1;
    }

    // Numbers and bools.
    if (IsDoubleKind(ka) && IsDoubleKind(kb)) return CompareDoubles(a->val, b->val, epsilon);
    if ((ka == VALUE_REAL && kb == VALUE_INT32) || (ka == VALUE_INT32 && kb == VALUE_REAL)) {
        const float fa = ka == VALUE_REAL ? static_cast<float>(a->val) : static_cast<float>(a->v32);
        const float fb = kb == VALUE_REAL ? static_cast<float>(b->val) : static_cast<float>(b->v32);
        const float d = fa - fb;
        if (std::fabs(d) <= epsilon) return 0;
        return d < 0 ? -1 : 1;
    }
    if ((ka == VALUE_REAL && kb == VALUE_INT64) || (ka == VALUE_INT64 && kb == VALUE_REAL)) {
        const double da = ka == VALUE_REAL ? a->val : static_cast<double>(a->v64);
        const double db = kb == VALUE_REAL ? b->val : static_cast<double>(b->v64);
        const double d = da - db;
        if (std::fabs(d) <= epsilon) return 0;
        return d < 0 ? -1 : 1;
    }
    if (ka == VALUE_BOOL && IsIntKind(kb)) return Sign3(TruncOf(a->val), IntOf(b));
    if (IsIntKind(ka) && kb == VALUE_BOOL) return Sign3(IntOf(a), TruncOf(b->val));
    if (IsIntKind(ka) && IsIntKind(kb)) return Sign3(IntOf(a), IntOf(b));

    // Strings.
    if (ka == VALUE_STRING && kb == VALUE_STRING) return CompareStrings(a, b);
    if (ka == VALUE_STRING && (IsDoubleKind(kb) || IsIntKind(kb))) return CompareStringNumber(a, b, true);
    if (kb == VALUE_STRING && (IsDoubleKind(ka) || IsIntKind(ka))) return CompareStringNumber(b, a, false);

    // Arrays.
    if (ka == VALUE_ARRAY && kb == VALUE_ARRAY) return (a->pArray && a->pArray == b->pArray) ? 0 : 1;
    if (ka == VALUE_ARRAY && kb == VALUE_UNDEFINED) return a->pArray ? 1 : 0;
    if (ka == VALUE_UNDEFINED && kb == VALUE_ARRAY) return b->pArray ? 1 : 0;
    if (ka == VALUE_ARRAY && BeforeUndefined(kb)) return 1;
    if (kb == VALUE_ARRAY && BeforeUndefined(ka)) return 1;

    // Undefined.
    if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
    if ((ka == VALUE_UNDEFINED && BeforeUndefined(kb)) || (kb == VALUE_UNDEFINED && BeforeUndefined(ka))) return -2;

    // References by address.
    if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT)) {
        const uintptr_t pa = reinterpret_cast<uintptr_t>(a->ptr);
        const uintptr_t pb = reinterpret_cast<uintptr_t>(b->ptr);
        if (pa == pb) return 0;
        return pa < pb ? 1 : -1;
    }

    return ka == VALUE_REAL ? -1 : 1;
}
