// JSConvert.cpp: ToNumber, ToInt32, ToUint32, ToInteger, ToBoolean, ToString, ToPrimitive, ToObject, the number
// grammar, number text and radix digits.
#include "value/JSConvert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utf8proc.h>

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"

// Converts runtime values between number, text, boolean, primitive and object forms for the object
// runtime, and supplies the digit routines used for other radixes. Primitive kinds are converted
// directly by a switch on their kind. Objects first go through JS_Object_DefaultValue, which looks
// up valueOf and toString along the prototype chain, calls them through JS_CallFunctionObject, and
// hands the primitive back for a second pass. The converters mostly return 0 on success and
// non-zero on failure, and status 2 from a call ends the method search at once. The service table,
// instance id hook and wrapper constructors are shared state filled from elsewhere, and the code
// has fallbacks while they are empty.
ObjectRuntimeServices g_ObjectRuntime;

namespace {
// While this is null, JS_ToNumber gives -1 for an instance.
JSInstanceIdHook s_InstanceIdHook = nullptr;
// A null constructor here makes Wrap report status 1, so primitives of that kind cannot become
// objects until it is filled in.
JSWrapperClasses s_Wrappers;
QV_HOOKS(
    QV_HOOK(g_ObjectRuntime),
    QV_HOOK(s_InstanceIdHook,
            Hook_MayStayEmpty(
                "filled when the world starts and hands the interpreter its interface (World_InstallVMInterface)")));

// The bits go through memcpy because reading a double through an integer pointer would break the
// aliasing rules.
double BitsToDouble(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}
uint64_t DoubleToBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
// NaNs from arithmetic or strtod take the canonical pattern.
double Canonical(double d) { return std::isnan(d) ? JS_NaN() : d; }

// JS_IsCanonicalNaN compares all 64 bits, so a NaN with another sign or payload must be normalised
// before it is stored as a result.
RValue MakeNumber(double d) { return RValue_MakeReal(Canonical(d)); }
} // namespace

double JS_NaN() { return BitsToDouble(JS_NAN_BITS); }
// Compares bit patterns because a NaN never equals itself; a NaN with any other pattern gives
// false.
bool JS_IsCanonicalNaN(double d) { return DoubleToBits(d) == JS_NAN_BITS; }

void JS_SetInstanceIdHook(JSInstanceIdHook hook) { s_InstanceIdHook = hook; }
// Returns the live table, so entries written through the reference take effect at the next
// conversion.
JSWrapperClasses& JS_WrapperClasses() { return s_Wrappers; }

// Returns 1 when fn cannot be called. An installed call service takes precedence even for native
// functions, and its status is passed on unchanged; without one only native functions run, and
// they report 0.
int JS_CallFunctionObject(QBObjectBase* fn, QBObjectBase* self, QBObjectBase* other, RValue* result, int argc,
                          RValue* args) {
    if (!fn || fn->m_kind != OBJECT_KIND_SCRIPTREF) return 1;
    if (g_ObjectRuntime.call) return g_ObjectRuntime.call(fn, self, other, result, argc, args);
    auto* f = static_cast<CScriptRef*>(fn);
    if (!f->m_native) return 1;
    f->m_native(result, self, other, argc, args);
    return 0;
}

// ---- Property read used by the conversions -------------------------------------------------------------------

static GetOwnPropertyHook EffectiveGetOwn(QBObjectBase* obj) {
    // The nearest hook on the chain applies, so an object without its own hook uses its
    // prototype's. The step limit ends the walk if the prototypes form a cycle.
    for (int guard = 0; obj && guard < 100000; obj = obj->m_prototype, ++guard)
        if (obj->m_getOwnProperty) return obj->m_getOwnProperty;
    return nullptr;
}

// Walks from obj up its prototypes and stops at the first value that is not unset, so a stored
// undefined hides a prototype's value. A missing property leaves result unset. The cell is
// overwritten without being released, so it must not own anything on entry.
void JS_GetPropertyForConversion(QBObjectBase* obj, RValue* result, const char* name) {
    *result = RValue_MakeUnset();
    // With a negative id, objects without a hook are passed over, but hooks are still asked
    // because they take the name itself.
    const int id = Code_Variable_FindSlotId(name);
    for (int guard = 0; obj && guard < 100000; obj = obj->m_prototype, ++guard) {
        RValue found = RValue_MakeUnset();
        if (GetOwnPropertyHook hook = EffectiveGetOwn(obj)) {
            hook(obj, &found, name); // a borrowed bit copy
        } else if (id >= 0) {
            // An id inside the slot array is read there and nowhere else; the slot map is
            // consulted only for ids the array does not cover.
            RValue* s = nullptr;
            if (obj->m_slots && id < obj->m_numSlots)
                s = &obj->m_slots[id];
            else if (obj->GetSlotMap())
                s = SlotMap_Find(obj->GetSlotMap(), id);
            if (s) found = *s;
        }
        if (RValue_Kind(&found) != VALUE_UNSET) {
            // Callers free their result, so it is filled through RValue_CopyInto rather than by
            // handing out the borrowed bits in found.
            RValue_CopyInto(result, &found);
            return;
        }
    }
}

// [[Get]] with the getter of an accessor pair called (self = obj).
static int GetWithAccessor(QBObjectBase* obj, RValue* result, const char* name) {
    JS_GetPropertyForConversion(obj, result, name);
    // Slot 0 of the pair is the getter. It runs with the object the lookup started from as self,
    // even when the pair was found on a prototype. A pair without a getter reads as undefined with
    // status 0.
    if (RValue_Kind(result) == VALUE_OBJECT && result->pObj && result->pObj->m_kind == OBJECT_KIND_ACCESSORPAIR) {
        QBObjectBase* pair = result->pObj;
        RValue* getter = (pair->m_slots && pair->m_numSlots > 0) ? &pair->m_slots[0] : pair->FindSlot(0);
        *result = RValue_MakeUndefined();
        if (getter && RValue_Kind(getter) != VALUE_UNSET && RValue_Kind(getter) != VALUE_UNDEFINED && getter->pObj)
            return JS_CallFunctionObject(getter->pObj, obj, obj, result, 0, nullptr);
    }
    return 0;
}

// ---- Kind tests --------------------------------------------------------------------------------------------------

bool JS_IsPrimitiveKind(uint32_t k) {
    // Masking lets callers pass a raw kind field that still carries other bits, as
    // JS_Object_DefaultValue does with result.kind.
    k &= MASK_KIND_RVALUE;
    return k == VALUE_REAL || k == VALUE_STRING || k == VALUE_UNDEFINED || k == VALUE_INT32 || k == VALUE_INT64 ||
           k == VALUE_NULL || k == VALUE_BOOL;
}

// Expects a kind that is already masked.
static bool IsNumberLike(uint32_t k) {
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// Real, int32, int64 and bool count as one kind here: a real against a bool gives false, a real
// against a string gives true.
bool JS_KindsDiffer(uint32_t a, uint32_t b) {
    a &= MASK_KIND_RVALUE;
    b &= MASK_KIND_RVALUE;
    return a != b && !(IsNumberLike(a) && IsNumberLike(b));
}

// True when all eleven exponent bits are set, which only infinities and NaNs have.
bool Real_IsInfOrNaN(double d) { return (DoubleToBits(d) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

bool JS_IsCallable(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    if (k == VALUE_OBJECT) return v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    // Unset must be a quiet false: a missing valueOf or toString arrives here unset from
    // JS_Object_DefaultValue, and would otherwise raise a runtime error.
    if (JS_IsPrimitiveKind(k) || k == VALUE_UNSET) return false;
    Runtime_Error("unhandled type for JS_IsCallable %d", static_cast<int>(k));
    return false;
}

// ---- White space and the number grammar ---------------------------------------------------------------------------

bool JS_IsWhiteSpace(int32_t c) {
    if ((c >= 9 && c <= 13) || c == 32 || c == 160 || c == 8232) return true;
    // The upper bound also rejects the tagged values DecodeCodePoint produces for malformed bytes.
    if (c <= 160 || c > 0x10FFFF) return false;
    // The accepted set is wider than the space categories: U+FEFF, for example, passes as a format
    // character (Cf).
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO: return true;
    default: return false;
    }
}

// Decodes one code point at p (end bounds the text) without validating; returns its byte count (at least 1).
static int DecodeCodePoint(const char* p, const char* end, int32_t* cp) {
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(p), end - p, &c);
    // The added high bit puts the value above 0x10FFFF. A stray byte 0xA0 becomes 0x400000A0;
    // without the bit it would read as 160, the no-break space, and be skipped.
    if (n <= 0) { // a malformed sequence: take its first byte alone, which is never white space
        *cp = static_cast<unsigned char>(*p) | 0x40000000;
        return 1;
    }
    *cp = c;
    return static_cast<int>(n);
}

// Returns end when only white space is left, which JS_StringToNumber uses to detect both blank
// text and a clean finish after the number.
static const char* SkipWhiteSpace(const char* p, const char* end) {
    while (p < end) {
        int32_t cp;
        const int n = DecodeCodePoint(p, end, &cp);
        if (!JS_IsWhiteSpace(cp)) break;
        p += n;
    }
    return p;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length test comes first so that memcmp never reads past a slice that is shorter than the
// word.
static bool StartsWith(const char* p, const char* end, const char* word) {
    const size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// Accepts optional white space, one literal, then optional white space. Blank or empty text gives
// 0 and leftover characters give NaN: " 12 " is 12, "12px" is NaN. wantInt64 affects only the 0x
// form.
void JS_StringToNumber(RValue* out, const char* text, int32_t len, bool wantInt64) {
    if (!text || len <= 0) {
        *out = RValue_MakeReal(0.0);
        return;
    }
    const char* end = text + len;
    const char* p = SkipWhiteSpace(text, end);
    if (p == end) {
        *out = RValue_MakeReal(0.0);
        return;
    }
    RValue result = RValue_MakeReal(JS_NaN());
    const char c = *p;
    if (c == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        // A bare "0x" is NaN, not 0.
        if (p >= end || HexDigit(*p) < 0) {
            *out = result;
            return;
        }
        uint64_t v = 0; // wraps on overflow, as a signed 64-bit accumulator would
        while (p < end && HexDigit(*p) >= 0) v = v * 16 + static_cast<uint64_t>(HexDigit(*p++));
        const int64_t s = static_cast<int64_t>(v);
        // A small hex value becomes a real unless int64 is asked for: "0x7F" gives real 127, while
        // "0xFFFFFFFF" is 4294967295, above INT32_MAX, and stays int64. Callers of JS_ToNumber
        // must therefore be ready for either kind.
        if (wantInt64 || s < INT32_MIN || s > INT32_MAX)
            result = RValue_MakeInt64(s);
        else
            result = RValue_MakeReal(static_cast<double>(s));
    } else if (c == 'I') {
        if (!StartsWith(p, end, "Infinity")) {
            *out = result;
            return;
        }
        result = RValue_MakeReal(INFINITY);
        p += 8;
    } else if ((c == '+' && StartsWith(p, end, "+Infinity")) || (c == '-' && StartsWith(p, end, "-Infinity"))) {
        result = RValue_MakeReal(c == '-' ? -INFINITY : INFINITY);
        p += 9;
    } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
        // strtod needs a terminated text: the record's text is, but a slice may not be, so copy what is left.
        const size_t rest = static_cast<size_t>(end - p);
        char local[128];
        // Up to 127 characters fit in local with the terminator; longer text goes to the heap, and
        // a failed allocation yields NaN.
        char* buf = rest < sizeof local ? local : static_cast<char*>(std::malloc(rest + 1));
        if (!buf) {
            *out = result;
            return;
        }
        std::memcpy(buf, p, rest);
        buf[rest] = '\0';
        char* stop = buf;
        const double d = std::strtod(buf, &stop);
        // Measured before the free, since stop points into buf. The same count then advances p in
        // the original text.
        const size_t used = static_cast<size_t>(stop - buf);
        if (buf != local) std::free(buf);
        // strtod consumed nothing, as for a lone "+" or ".", so the text is not a number.
        if (used == 0) {
            *out = result;
            return;
        }
        result = MakeNumber(d);
        p += used;
    } else {
        *out = result;
        return;
    }
    // Every literal form that parsed ends here, so "0x1G" and "Infinityx" both turn into NaN.
    if (SkipWhiteSpace(p, end) != end) result = RValue_MakeReal(JS_NaN());
    *out = result;
}

// ---- ToNumber and the integer conversions -------------------------------------------------------------------------

int JS_ToNumber(RValue* dest, const RValue* src, bool wantInt64) {
    // Reals and bools share a case because a bool keeps its value in val.
    switch (RValue_Kind(src)) {
    case VALUE_REAL:
    case VALUE_BOOL: *dest = MakeNumber(src->val); return 0;
    case VALUE_INT32: *dest = RValue_MakeReal(static_cast<double>(src->v32)); return 0;
    // Integers beyond 2^53 in magnitude may be rounded to a nearby double.
    case VALUE_INT64: *dest = RValue_MakeReal(static_cast<double>(src->v64)); return 0;
    case VALUE_NULL: *dest = RValue_MakeReal(0.0); return 0;
    case VALUE_UNDEFINED: *dest = RValue_MakeReal(JS_NaN()); return 0;
    case VALUE_STRING: {
        const RefString* r = src->pRefString;
        JS_StringToNumber(dest, r ? r->text : nullptr, r ? r->length : 0, wantInt64);
        return 0;
    }
    case VALUE_OBJECT: {
        QBObjectBase* obj = src->pObj;
        if (!obj) { // a null reference converts like null
            *dest = RValue_MakeReal(0.0);
            return 0;
        }
        // Checked before ToPrimitive, so an instance converts to its id and its valueOf is not
        // called.
        if (obj->m_kind == OBJECT_KIND_INSTANCE) {
            *dest = RValue_MakeReal(s_InstanceIdHook ? s_InstanceIdHook(obj) : -1.0);
            return 0;
        }
        RValue prim = RValue_MakeUndefined();
        // Hint 0 tries valueOf before toString. On failure dest is left untouched and the status
        // goes to the caller.
        const int status = F_JS_ToPrimitive(&prim, src, 0);
        if (status != 0) {
            RValue_Free(&prim);
            return status;
        }
        // The value is now primitive, so this recursion goes one level deep. Passing wantInt64 on
        // gives a hex string from valueOf the same treatment as a direct one.
        const int s2 = JS_ToNumber(dest, &prim, wantInt64);
        RValue_Free(&prim);
        return s2;
    }
    default: // array, ptr, vec3, vec4, vec44, accessor, iterator, unset: dest stays as the caller preset it
        return 0;
    }
}

// sign(x) * floor(|x|) truncated to int64; NaN, infinities and magnitudes of 2^63 and above give 0.
static int64_t TruncToInt64OrZero(double x) {
    // Casting a double outside the int64 range is undefined in C++, so such values must be caught
    // before the cast.
    if (std::isnan(x) || std::fabs(x) >= 9223372036854775808.0) return 0;
    return static_cast<int64_t>(std::trunc(x));
}

// n starts unset with a zero payload because JS_ToNumber leaves it alone for kinds it does not
// handle; those then count as 0. The answer is stored as a real, not as an int32.
int JS_ToInt32(RValue* dest, const RValue* src) {
    RValue n = RValue_MakeUnset();
    n.v64 = 0;
    const int status = JS_ToNumber(&n, src, false);
    if (status != 0) {
        RValue_Free(&n);
        return status;
    }
    double x = (RValue_Kind(&n) == VALUE_INT64) ? static_cast<double>(n.v64) : n.val;
    if (RValue_Kind(&n) == VALUE_UNSET) x = 0.0;
    // Narrowing through unsigned types keeps the low 32 bits, which is reduction modulo 2^32:
    // 4294967301 gives 5, and 4294967295 gives -1 once read as signed.
    const uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64OrZero(x)));
    *dest = RValue_MakeReal(static_cast<double>(static_cast<int32_t>(u)));
    return 0;
}

int JS_ToUint32(RValue* dest, const RValue* src) {
    RValue n = RValue_MakeUnset();
    n.v64 = 0;
    const int status = JS_ToNumber(&n, src, false);
    if (status != 0) {
        RValue_Free(&n);
        return status;
    }
    double x = (RValue_Kind(&n) == VALUE_INT64) ? static_cast<double>(n.v64) : n.val;
    if (RValue_Kind(&n) == VALUE_UNSET) x = 0.0;
    // Same reduction as in JS_ToInt32 but read as unsigned, so -1 gives 4294967295.
    const uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64OrZero(x)));
    *dest = RValue_MakeReal(static_cast<double>(u));
    return 0;
}

// Truncates toward zero: -3.7 gives -3. The conversion status is not passed on; a failed
// conversion leaves n unset and yields 0.
double JS_ToInteger(const RValue* src) {
    RValue n = RValue_MakeUnset();
    n.v64 = 0;
    JS_ToNumber(&n, src, false);
    double x = (RValue_Kind(&n) == VALUE_INT64) ? static_cast<double>(n.v64) : n.val;
    if (RValue_Kind(&n) == VALUE_UNSET) x = 0.0;
    RValue_Free(&n);
    if (std::isnan(x)) return 0.0;
    // Infinities and negative zero pass through unchanged, so the result is not necessarily
    // finite.
    if (x == 0.0 || std::isinf(x)) return x;
    return std::trunc(x);
}

// Strings are judged by length alone, so "0" and "false" are true. Both zeros and NaN are false,
// and an object is true whatever it holds, even a null reference.
bool JS_ToBoolean(const RValue* src) {
    const uint32_t k = RValue_Kind(src);
    switch (k) {
    case VALUE_REAL: return !(src->val == 0.0 || std::isnan(src->val));
    case VALUE_INT32: return src->v32 != 0;
    case VALUE_INT64: return src->v64 != 0;
    case VALUE_BOOL: return src->val != 0.0;
    case VALUE_STRING: return src->pRefString && src->pRefString->length > 0;
    case VALUE_OBJECT: return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    default: Runtime_Error("unhandled type (%d) for JS_ToBoolean", static_cast<int>(k)); return false;
    }
}

// ---- Number text --------------------------------------------------------------------------------------------------

int JS_NumberToText(double d, char* out) {
    // Returns the length without the terminator. The longest output is a sign, 37 digits and the
    // terminator, so out needs at least 39 bytes.
    char* o = out;
    if (std::isnan(d)) return std::snprintf(out, 32, "NaN");
    if (std::isinf(d)) return std::snprintf(out, 32, d < 0 ? "-Infinity" : "Infinity");
    // Catches negative zero too, which therefore prints without a sign.
    if (d == 0.0) return std::snprintf(out, 32, "0");
    if (d < 0) {
        *o++ = '-';
        d = -d;
    }
    // Shortest round-trip digits in the form d.ddde[+-]x; the value is 0.d1..dk x 10^n with n = x + 1.
    char sci[64];
    const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    *res.ptr = '\0';
    // The point is dropped to leave bare digits: 123.45 arrives as 1.2345e+02, giving digits
    // 12345, k = 5 and n = 3.
    char digits[32];
    int k = 0;
    const char* s = sci;
    for (; *s && *s != 'e'; ++s)
        if (*s != '.') digits[k++] = *s;
    // s stands on the 'e', so atoi starts at the exponent's sign.
    const int n = std::atoi(s + 1) + 1;
    // For small values the switch falls between 0.000001 (n = -5, written out) and 1e-7 (n = -6,
    // exponent form).
    if (n < -5 || n > k + 20) {
        *o++ = digits[0];
        if (k > 1) {
            *o++ = '.';
            for (int i = 1; i < k; ++i) *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = (n - 1 < 0) ? '-' : '+';
        o += std::snprintf(o, 8, "%d", std::abs(n - 1));
    } else if (n <= 0) {
        *o++ = '0';
        *o++ = '.';
        // 0.00001234 has n = -4, so four zeros follow the point before the digits 1234.
        for (int i = 0; i < -n; ++i) *o++ = '0';
        for (int i = 0; i < k; ++i) *o++ = digits[i];
    } else {
        for (int i = 0; i < k; ++i) {
            // The point goes in front of digit n; when n is at least k it is never written, and
            // whole numbers print without one.
            if (i == n) *o++ = '.';
            *o++ = digits[i];
        }
        // Restores trailing zeros that the shortest form dropped: 1200 has digits 12 and n = 4, so
        // two are added.
        for (int i = k; i < n; ++i) *o++ = '0';
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

// dest is reset before src is read, so the two must be different cells, and dest must not own a
// reference on entry.
int JS_ToString(RValue* dest, const RValue* src) {
    *dest = RValue_MakeUnset();
    dest->v64 = 0;
    char buf[256];
    const uint32_t k = RValue_Kind(src);
    switch (k) {
    case VALUE_UNDEFINED: RValue_CreateString(dest, "undefined"); return 0;
    case VALUE_NULL: RValue_CreateString(dest, "null"); return 0;
    case VALUE_BOOL: RValue_CreateString(dest, src->val != 0.0 ? "true" : "false"); return 0;
    case VALUE_STRING: RValue_CopyInto(dest, src); return 0;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: {
        // Integers are printed by way of double, so the int64 9007199254740993 prints as
        // 9007199254740992.
        const double d = k == VALUE_REAL    ? src->val
                         : k == VALUE_INT32 ? static_cast<double>(src->v32)
                                            : static_cast<double>(src->v64);
        JS_NumberToText(d, buf);
        RValue_CreateString(dest, buf);
        return 0;
    }
    case VALUE_OBJECT: {
        if (!src->pObj) { // a null reference converts like null
            RValue_CreateString(dest, "null");
            return 0;
        }
        RValue prim = RValue_MakeUndefined();
        // Hint 1 tries toString before valueOf. If no primitive comes back, dest stays unset and
        // the status is returned.
        const int status = F_JS_ToPrimitive(&prim, src, 1);
        if (status != 0) {
            RValue_Free(&prim);
            return status;
        }
        const int s2 = JS_ToString(dest, &prim);
        RValue_Free(&prim);
        return s2;
    }
    // Remaining kinds get a fixed text and status 0, without a runtime error.
    default: RValue_CreateString(dest, "[[unknown]]"); return 0;
    }
}

// ---- ToPrimitive ----------------------------------------------------------------------------------------------

int F_JS_ToPrimitive(RValue* dest, const RValue* src, int hint) {
    const uint32_t k = RValue_Kind(src);
    if (JS_IsPrimitiveKind(k)) {
        RValue_CopyInto(dest, src);
        return 0;
    }
    if (k == VALUE_OBJECT) {
        if (!src->pObj) {
            *dest = RValue_MakeNull();
            return 0;
        }
        return JS_Object_DefaultValue(src->pObj, dest, hint);
    }
    // Unset values end up here too, since JS_IsPrimitiveKind does not count them as primitive.
    Runtime_Error("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(k));
    return 1;
}

int JS_Object_DefaultValue(QBObjectBase* obj, RValue* dest, int hint) {
    // Any other hint means no preference: a "Date" then prefers text and everything else prefers a
    // number. Hints 7 and 10 are kept, but act like 0 because only 1 swaps the order.
    if (hint != 0 && hint != 1 && hint != 7 && hint != 10)
        hint = (obj->m_className && std::strcmp(obj->m_className, "Date") == 0) ? 1 : 0;
    const char* order[2] = {"valueOf", "toString"};
    if (hint == 1) {
        order[0] = "toString";
        order[1] = "valueOf";
    }
    for (const char* name : order) {
        RValue method = RValue_MakeUnset();
        const int gs = GetWithAccessor(obj, &method, name);
        // Status 2 from a getter or a method ends the search; the second name is not tried.
        if (gs == 2) {
            RValue_Free(&method);
            return 2;
        }
        const bool callable = JS_IsCallable(&method);
        if (callable) {
            RValue result = RValue_MakeUndefined();
            const int status = JS_CallFunctionObject(method.pObj, obj, obj, &result, 0, nullptr);
            // Released only after the call, because method holds the function being run.
            RValue_Free(&method);
            if (status == 2) {
                RValue_Free(&result);
                return 2;
            }
            // An object result does not count; it is freed and the other method gets its turn.
            if (JS_IsPrimitiveKind(result.kind)) {
                *dest = result; // the reference moves into dest
                return 0;
            }
            RValue_Free(&result);
        } else {
            RValue_Free(&method);
        }
    }
    // Neither method gave a primitive; dest has not been written.
    return 1;
}

// ---- ToObject -----------------------------------------------------------------------------------------------------

static int Wrap(JSWrapperConstructor hook, RValue* dest, const RValue* src) {
    // A missing constructor and one that reports failure look the same to the caller.
    return (hook && hook(dest, src)) ? 0 : 1;
}

int F_JS_ToObject(RValue* dest, const RValue* src) {
    const uint32_t k = RValue_Kind(src);
    switch (k) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return Wrap(s_Wrappers.number, dest, src);
    case VALUE_STRING: return Wrap(s_Wrappers.string, dest, src);
    case VALUE_BOOL: return Wrap(s_Wrappers.boolean, dest, src);
    case VALUE_OBJECT: RValue_CopyInto(dest, src); return 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return 1;
    default: Runtime_Error("unhandled type (%d) for F_JS_ToObject", static_cast<int>(k)); return 1;
    }
}

// Maps kinds as F_JS_ToObject does, except that an unhandled kind returns 0 after the runtime
// error with dest untouched, so dest should hold a valid value beforehand.
int JS_ToObject(RValue* dest, const RValue* src) {
    const uint32_t k = RValue_Kind(src);
    switch (k) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return Wrap(s_Wrappers.number, dest, src);
    case VALUE_STRING: return Wrap(s_Wrappers.string, dest, src);
    case VALUE_BOOL: return Wrap(s_Wrappers.boolean, dest, src);
    case VALUE_OBJECT: RValue_CopyInto(dest, src); return 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return 1;
    default: Runtime_Error("Calling ToObject on an unhandled type %d", static_cast<int>(k)); return 0;
    }
}

// Creates no wrappers: objects pass, and every other kind returns 1. The resulting dest is
// borrowed from src, so it must not be freed as a reference of its own.
int JS_ToObjectChecked(RValue* dest, const RValue* src) {
    const uint32_t k = RValue_Kind(src);
    switch (k) {
    case VALUE_OBJECT:
        *dest = *src; // bit for bit, no barrier: the caller holds the source
        return 0;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        if (DebugConsole)
            DebugConsole->Output("should be converting this to a Boolean or Number but they don't exist yet\n");
        return 1;
    case VALUE_STRING:
        if (DebugConsole) DebugConsole->Output("should be converting this to a String but they don't exist yet\n");
        return 1;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return 1;
    default: Runtime_Error("unhandled type for F_JS_ToObject"); return 1;
    }
}

// ---- Radix digits -------------------------------------------------------------------------------------------------

static const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// In both tables a digit's position is its value. Output uses the lower-case one; JS_DigitValue
// accepts either case.
static const char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Collects digits from the lowest upward and then reverses them: 10 in radix 2 yields 0, 1, 0, 1
// and is written as "1010". Any fraction in x is dropped.
int JS_IntegerToRadix(double x, char* buf, int radix) {
    // The negated comparison also catches NaN. Negative values come out as "0", so a sign has to
    // be handled by the caller.
    if (radix < 2 || radix > 36 || !(x > 0) || std::isinf(x)) {
        buf[0] = '0';
        buf[1] = '\0';
        return 1;
    }
    // The largest double needs 1024 binary digits, so this holds any finite value; buf has no
    // bound of its own and must be large enough for the radix used.
    char tmp[1100];
    int n = 0;
    while (x > 0 && n < static_cast<int>(sizeof tmp)) {
        tmp[n++] = kLowerDigits[static_cast<int>(std::fmod(x, radix))];
        x = std::floor(x / radix);
    }
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
    return n;
}

// Writes digits without a leading point and cuts off, rather than rounds, when the buffer is full.
// x must be below 1, or whole could index past the digit table.
int JS_FractionToRadix(double x, char* buf, int bufSize, int radix) {
    int n = 0;
    if (bufSize <= 0) return 0;
    if (radix >= 2 && radix <= 36) {
        // Each multiplication moves one digit in front of the point: 0.625 in radix 2 gives 1.25,
        // 0.5 and 1.0, hence "101".
        while (x > 0 && n < bufSize - 1) {
            const double scaled = x * radix;
            const double whole = std::floor(scaled);
            buf[n++] = kLowerDigits[static_cast<int>(whole)];
            x = scaled - whole;
        }
    }
    buf[n] = '\0';
    return n;
}

// 'f' and 'F' are both 15 in radix 16 and -1 in radix 10, because only the first radix entries are
// searched.
int JS_DigitValue(char c, int radix) {
    for (int i = 0; i < radix && i < 36; ++i)
        if (kLowerDigits[i] == c || kUpperDigits[i] == c) return i;
    return -1;
}

bool JS_IsRadixDigit(char c, int radix) { return JS_DigitValue(c, radix) >= 0; }

// ---- isNaN, isFinite --------------------------------------------------------------------------------------------

static double NumberOfArg(int argc, RValue* args) {
    // A missing argument counts as undefined, which converts to NaN.
    RValue undef = RValue_MakeUndefined();
    RValue n = RValue_MakeUnset();
    n.v64 = 0;
    JS_ToNumber(&n, argc > 0 ? &args[0] : &undef, false);
    const double d = RValue_Kind(&n) == VALUE_INT64 ? static_cast<double>(n.v64) : n.val;
    RValue_Free(&n);
    return d;
}

// Tests the converted number, not the kind: "12px" and a call without arguments give true, "12"
// gives false.
void isNaN(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    *result = RValue_MakeBool(std::isnan(NumberOfArg(argc, args)));
}

// Converts first as well, so "12" is finite, while "Infinity" and unparsable text are not.
void isFinite(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    *result = RValue_MakeBool(!Real_IsInfOrNaN(NumberOfArg(argc, args)));
}
