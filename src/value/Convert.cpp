// Convert.cpp: value to machine value conversions of built-ins and the interpreter.
#include "value/Convert.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/Crc32.h"
#include "value/Error.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

// Turns a tagged value into a machine number, pointer, truth value or hash key by switching on its
// kind. The integer and real conversions read text with the C library, pass kinds they cannot
// convert to Runtime_Error, and return zero if that call comes back. A struct first becomes a
// number through StructNumber, and that temporary is converted in turn and then released. Doubles
// reach integers through the two truncation functions, because a plain C++ cast is undefined for
// NaN and out-of-range input.
int32_t Real_TruncToInt32(double d) {
    // The test is negated so that NaN, which fails every comparison, lands here too. The lower
    // bound is one below INT32_MIN because -2147483648.9 still truncates to -2147483648.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int64_t Real_TruncToInt64(double d) {
    // The lower bound is inclusive here: doubles of this size are too coarse to hold a fraction
    // just below -2^63.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(d);
}

uint32_t Value_Crc32(const void* data, size_t len) {
    // Texts are bounded by the string record's 32-bit length; continue in pieces for anything longer.
    uint32_t crc = 0xFFFFFFFFu;
    const auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
        // A piece is at most 2^30 bytes so that it fits the signed length; the register is carried
        // from piece to piece.
        const int32_t piece = len > 0x40000000u ? 0x40000000 : static_cast<int32_t>(len);
        crc = CRC_CalcContinue(p, piece, crc);
        p += piece;
        len -= static_cast<size_t>(piece);
    }
    return crc;
}

// The runtime's number conversion of a struct, as a value (number or int64).
static RValue StructNumber(const RValue* v) {
    // The caller owns the returned value and must release it with RValue_Free.
    RValue n = RValue_MakeUnset();
    n.v64 = 0;
    JS_ToNumber(&n, v, false);
    return n;
}

static const char* TextOf(const RValue* v) { return v->pRefString ? v->pRefString->text : nullptr; }

bool RValue_ToBool(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    switch (k) {
    case VALUE_REAL:
    // 0.5 itself is false, and so are NaN and negative numbers.
    case VALUE_BOOL: return v->val > 0.5;
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return false;
        char* end = nullptr;
        const double d = std::strtod(t, &end);
        // A leading number decides even when other text follows: "0.3abc" is false, "1 apple" is
        // true. The words are tried only when no number could be read.
        if (end != t) return d > 0.5;
        if (strcasecmp(t, "true") == 0) return true;
        if (strcasecmp(t, "false") == 0) return false;
        Runtime_Error("unable to convert string \"%s\" to bool", t);
        return false;
    }
    case VALUE_ARRAY: Runtime_Error("bool argument is array"); return false;
    case VALUE_PTR: Runtime_Error("bool argument is ptr"); return false;
    case VALUE_UNDEFINED: return false;
    case VALUE_OBJECT: return v->pObj != nullptr;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_UNSET: Runtime_Error("bool argument is unset"); return false;
    default: Runtime_Error("bool argument incorrect type %d", static_cast<int>(k)); return false;
    }
}

namespace {

// The integer conversions of both widths: they differ only in the truncation and in the names their messages use
// ("integer"/"I32"/"I32" for 32 bits, "int64"/"INT64"/"I64" for 64).
struct IntegerTexts {
    const char* stringTarget; // "unable to convert string \"%s\" to <this>"
    const char* arrayTag;     // "<this> argument is array"
    const char* tag;          // "<this> argument is undefined/unset/incorrect type"
};

template <typename T>
T RValue_ToInteger(const RValue* v, T (*trunc)(double), const IntegerTexts& texts) {
    const uint32_t k = RValue_Kind(v);
    switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: return trunc(v->val);
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return 0;
        char* end = nullptr;
        // Reading stops at the first character that is not a decimal digit, so "12.9" gives 12 and
        // "1e3" gives 1, where RValue_ToReal gives 1000.
        const long long x = std::strtoll(t, &end, 10);
        if (end == t) {
            Runtime_Error("unable to convert string \"%s\" to %s", t, texts.stringTarget);
            return 0;
        }
        // For 32 bits this keeps the low half: the text "4294967297" gives 1, while the real
        // 4294967297.0 gives INT32_MIN through trunc.
        return static_cast<T>(x);
    }
    case VALUE_ARRAY: Runtime_Error("%s argument is array", texts.arrayTag); return 0;
    case VALUE_PTR:
    case VALUE_INT64: return static_cast<T>(v->v64);
    case VALUE_UNDEFINED: Runtime_Error("%s argument is undefined", texts.tag); return 0;
    case VALUE_OBJECT: {
        RValue n = StructNumber(v);
        // A result that is still a struct gives 0; converting it again could recurse without end.
        const T r = RValue_Kind(&n) == VALUE_OBJECT ? 0 : RValue_ToInteger<T>(&n, trunc, texts);
        RValue_Free(&n);
        return r;
    }
    case VALUE_INT32: return v->v32;
    case VALUE_UNSET: Runtime_Error("%s argument is unset", texts.tag); return 0;
    default: Runtime_Error("%s argument incorrect type %d", texts.tag, static_cast<int>(k)); return 0;
    }
}

const IntegerTexts kInt32Texts{"integer", "I32", "I32"};
const IntegerTexts kInt64Texts{"int64", "INT64", "I64"};

} // namespace

int32_t RValue_ToInt32(const RValue* v) { return RValue_ToInteger<int32_t>(v, Real_TruncToInt32, kInt32Texts); }

int64_t RValue_ToInt64(const RValue* v) { return RValue_ToInteger<int64_t>(v, Real_TruncToInt64, kInt64Texts); }

double RValue_ToReal(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return 0.0;
        char* end = nullptr;
        const double d = std::strtod(t, &end);
        if (end == t) {
            Runtime_Error("unable to convert string \"%s\" to number", t);
            return d;
        }
        return d;
    }
    case VALUE_ARRAY: Runtime_Error("REAL argument is array"); return 0.0;
    case VALUE_PTR:
    // Integers beyond 2^53 may be rounded, as a double has 53 bits of precision.
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_UNDEFINED: Runtime_Error("REAL argument is undefined"); return 0.0;
    case VALUE_OBJECT: {
        RValue n = StructNumber(v);
        const double r = RValue_Kind(&n) == VALUE_OBJECT  ? 0.0
                         : RValue_Kind(&n) == VALUE_UNSET ? 0.0
                                                          : RValue_ToReal(&n);
        RValue_Free(&n);
        return r;
    }
    case VALUE_INT32: return static_cast<double>(v->v32);
    case VALUE_UNSET: Runtime_Error("REAL argument is unset"); return 0.0;
    default: Runtime_Error("REAL argument incorrect type %d", static_cast<int>(k)); return 0.0;
    }
}

int64_t RValue_ToPtr(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: return Real_TruncToInt64(v->val);
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return 0;
        // Text is read as hexadecimal with an optional 0x, so "10" gives 16. Text without a hex
        // digit gives 0 and reports nothing.
        return static_cast<int64_t>(std::strtoull(t, nullptr, 16));
    }
    case VALUE_ARRAY: Runtime_Error("PTR argument is array"); return 0;
    case VALUE_PTR:
    case VALUE_INT64: return v->v64;
    case VALUE_UNDEFINED: Runtime_Error("PTR argument is undefined"); return 0;
    case VALUE_OBJECT: return static_cast<int64_t>(reinterpret_cast<intptr_t>(v->pObj));
    case VALUE_INT32: return v->v32;
    case VALUE_UNSET: Runtime_Error("PTR argument is unset"); return 0;
    default: Runtime_Error("PTR argument incorrect type %d", static_cast<int>(k)); return 0;
    }
}

uint32_t RValue_ToHashKey(const RValue* v) {
    const uint32_t k = RValue_Kind(v);
    switch (k) {
    // The fraction is dropped, so 2.0, 2.9 and the int32 2 share key 2. Equal keys therefore do
    // not prove equal values.
    case VALUE_REAL: return static_cast<uint32_t>(Real_TruncToInt32(v->val));
    case VALUE_STRING: {
        if (!v->pRefString) return 0;
        const RefString* r = v->pRefString;
        return r->text ? Value_Crc32(r->text, static_cast<size_t>(r->length)) : Value_Crc32("", 0);
    }
    // The key comes from the address of the element buffer, not from the contents: two arrays with
    // equal elements in separate buffers normally differ.
    case VALUE_ARRAY: return v->pArray ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->pArray->m_elements)) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_INT32: return static_cast<uint32_t>(v->v32);
    case VALUE_UNSET: Runtime_Error("HASH argument is unset"); return 0;
    default: // ptr, struct, int64, bool and the other kinds: the low 32 bits of the payload
        return static_cast<uint32_t>(v->v64);
    }
}
