// Serialise.cpp: the memory value buffer, typed item helpers and the value encoding.
#include "value/Serialise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "value/Convert.h"
#include "value/RefArray.h"

// Turns script values into a flat run of bytes and back. MemoryValueBuffer stores typed items at
// an aligned cursor, the Buffer_ helpers wrap single C++ values for it, and two recursive routines
// build the value encoding from those helpers: a 32-bit kind word, then a payload that depends on
// the kind. Reads and writes move the same cursor, so a reader must ask for the same item types in
// the same order, with the same alignment, as the writer used. The first item that fails ends the
// whole operation with false, and nothing rewinds the cursor.
ValueBuffer::~ValueBuffer() = default;

namespace {

// Gives 0 for the string types, which have no fixed width, and for unknown types; Read handles
// strings beforehand and treats 0 as failure.
int ItemSize(int type) {
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_BOOL: return 1;
    case BUFFER_U16:
    case BUFFER_S16:
    case BUFFER_F16: return 2;
    case BUFFER_U32:
    case BUFFER_S32:
    case BUFFER_F32: return 4;
    case BUFFER_F64:
    case BUFFER_U64: return 8;
    default: return 0;
    }
}

template <typename T>
T LoadLE(const uint8_t* p) {
    // Going through memcpy matters because an item may start at any byte when the alignment is 1,
    // where a direct typed load could be misaligned.
    T v;
    std::memcpy(&v, p, sizeof v); // the machine is little-endian, as the format
    return v;
}

// Halves: only what the save blocks never use; kept to the plain conversion through single precision.
uint16_t FloatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const int e = int((x >> 23) & 0xFF);
    uint32_t m = x & 0x7FFFFFu;
    if (e == 255) return uint16_t(sign | (m ? 0x7E00u : 0x7C00u));
    // The low 13 mantissa bits are dropped later. When the highest of them (0x1000) is set, adding
    // twice that bit raises the kept part by one unit, which rounds halves away from zero.
    m += 2 * (m & 0x1000u);
    if (e >= 143) return uint16_t(sign | 0x7C00u);
    if (e >= 113) {
        // The exponent is rebased from 127 to 15, so 1.0 gives 15 << 10 = 0x3C00. Addition rather
        // than OR lets a mantissa that rounded up carry into the exponent: 65520 gives 0x7800 +
        // 0x400 = 0x7C00, infinity.
        uint32_t h = (uint32_t(e - 112) << 10) + (m >> 13);
        return uint16_t(sign | std::min<uint32_t>(h, 0x7C00u));
    }
    // Below the normal range the implicit leading one is made explicit and shifted down: 2^-24 has
    // e = 103, so shift is 10 and the result is 1. The early return for 24 and more also keeps the
    // shift below 32, past which it would be undefined.
    const int shift = 113 - e;
    if (shift >= 24) return uint16_t(sign);
    return uint16_t(sign | (((m | 0x800000u) >> shift) >> 13));
}

// Exponent 0 marks zero and the subnormals, counted in units of 2^-24. Other finite halves get
// their hidden bit 0x400 back: 0x3C00 has e = 15, so 1024 is scaled by 2^-10 to 1.
float HalfToFloat(uint16_t h) {
    const int e = (h >> 10) & 0x1F;
    const int m = h & 0x3FF;
    float v;
    if (e == 0)
        v = std::ldexp(float(m), -24);
    else if (e == 31)
        v = m ? NAN : INFINITY;
    else
        v = std::ldexp(float(m | 0x400), e - 25);
    return (h & 0x8000) ? -v : v;
}

} // namespace

// Rounds the alignment up to a power of two from 1 to 512: 3 becomes 4, 0 or less becomes 1, and
// 1000 becomes 512. It is therefore never 0, which Align relies on when it divides.
MemoryValueBuffer::MemoryValueBuffer(int alignment) {
    int a = 1;
    while (a < alignment && a < 512) a <<= 1;
    m_alignment = a;
}

// The bytes are copied, so the caller's memory need not outlive the buffer. A null pointer or a
// size of 0 gives an empty buffer.
MemoryValueBuffer::MemoryValueBuffer(const void* bytes, size_t size, int alignment) : MemoryValueBuffer(alignment) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (p && size) m_bytes.assign(p, p + size);
}

// With alignment 4, position 5 moves to 8 and position 8 stays.
void MemoryValueBuffer::Align() {
    const size_t a = size_t(m_alignment);
    m_position = (m_position + a - 1) / a * a;
}

// The cursor can lie past the end, so it is tested before the unsigned subtraction, which would
// otherwise wrap to a huge count.
int64_t MemoryValueBuffer::Remaining() const {
    return m_position >= m_bytes.size() ? 0 : int64_t(m_bytes.size() - m_position);
}

// Converts the value to the item type in a small scratch area, then copies it in at the cursor.
// Returns 0, or -1 for an unknown type or a value without text; the cursor has been aligned even
// then.
int MemoryValueBuffer::Write(int type, const RValue* value) {
    Align();
    uint8_t item[8] = {};
    size_t len = 0;
    const char* text = nullptr;
    switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
    case BUFFER_BOOL: {
        item[0] = type == BUFFER_BOOL ? uint8_t(RValue_ToBool(value)) : uint8_t(RValue_ToInt32(value));
        len = 1;
        break;
    }
    case BUFFER_U16:
    case BUFFER_S16: {
        const uint16_t v = uint16_t(RValue_ToInt64(value));
        std::memcpy(item, &v, 2);
        len = 2;
        break;
    }
    case BUFFER_F16: {
        const uint16_t v = FloatToHalf(float(RValue_ToReal(value)));
        std::memcpy(item, &v, 2);
        len = 2;
        break;
    }
    case BUFFER_U32: {
        // The conversion goes through 64 bits because values above 2147483647 do not fit a signed
        // 32-bit integer.
        const uint32_t v = uint32_t(RValue_ToInt64(value));
        std::memcpy(item, &v, 4);
        len = 4;
        break;
    }
    case BUFFER_S32: {
        const int32_t v = RValue_ToInt32(value);
        std::memcpy(item, &v, 4);
        len = 4;
        break;
    }
    case BUFFER_F32: {
        const float v = float(RValue_ToReal(value));
        std::memcpy(item, &v, 4);
        len = 4;
        break;
    }
    case BUFFER_F64: {
        const double v = RValue_ToReal(value);
        std::memcpy(item, &v, 8);
        len = 8;
        break;
    }
    case BUFFER_U64: {
        const int64_t v = RValue_ToInt64(value);
        std::memcpy(item, &v, 8);
        len = 8;
        break;
    }
    case BUFFER_STRING:
    case BUFFER_TEXT:
        text = RValue_StringText(value);
        if (!text) return -1;
        // BUFFER_STRING counts the terminating zero and BUFFER_TEXT does not: "abc" takes 4 bytes
        // or 3.
        len = std::strlen(text) + (type == BUFFER_STRING ? 1 : 0);
        break;
    default: return -1;
    }
    // A write inside the existing bytes overwrites them; only one that passes the end enlarges the
    // buffer. The zero fill also covers any gap left by alignment.
    if (m_position + len > m_bytes.size()) m_bytes.resize(m_position + len, 0);
    if (text) {
        std::memcpy(m_bytes.data() + m_position, text, len); // with the zero byte for strings
    } else {
        std::memcpy(m_bytes.data() + m_position, item, len);
    }
    m_position += len;
    return 0;
}

int MemoryValueBuffer::Read(int type, RValue* out) {
    *out = RValue_MakeReal(0);
    Align();
    if (m_position >= m_bytes.size()) {
        *out = RValue_MakeReal(-3);
        return -1;
    }
    const uint8_t* p = m_bytes.data() + m_position;
    if (type == BUFFER_STRING || type == BUFFER_TEXT) {
        const size_t left = m_bytes.size() - m_position;
        // Text ends at the first zero byte or at the end of the data. The cursor moves one past
        // the text in both cases, so without a zero it lands one beyond the last byte and
        // Remaining gives 0.
        const void* zero = std::memchr(p, 0, left);
        const size_t len = zero ? size_t(static_cast<const uint8_t*>(zero) - p) : left;
        RValue_CreateStringLen(out, reinterpret_cast<const char*>(p), len);
        out->flags = 0;
        m_position += len + 1;
        return 0;
    }
    const int size = ItemSize(type);
    if (size == 0) return -1;
    // The whole item must fit before any of it is loaded: a 4-byte read with 3 bytes left fails
    // and does not consume them.
    if (m_position + size_t(size) > m_bytes.size()) {
        *out = RValue_MakeReal(-3);
        return -1;
    }
    switch (type) {
    case BUFFER_U8:
    case BUFFER_BOOL: *out = RValue_MakeInt32(p[0]); break;
    case BUFFER_S8: *out = RValue_MakeInt32(int8_t(p[0])); break;
    case BUFFER_U16: *out = RValue_MakeInt32(LoadLE<uint16_t>(p)); break;
    case BUFFER_S16: *out = RValue_MakeInt32(LoadLE<int16_t>(p)); break;
    case BUFFER_F16: *out = RValue_MakeReal(HalfToFloat(LoadLE<uint16_t>(p))); break;
    // Widened to 64 bits because values from 2^31 upwards would turn negative in an INT32.
    case BUFFER_U32: *out = RValue_MakeInt64(LoadLE<uint32_t>(p)); break;
    case BUFFER_S32: *out = RValue_MakeInt32(LoadLE<int32_t>(p)); break;
    case BUFFER_F32: *out = RValue_MakeReal(LoadLE<float>(p)); break;
    case BUFFER_F64: *out = RValue_MakeReal(LoadLE<double>(p)); break;
    case BUFFER_U64: *out = RValue_MakeInt64(LoadLE<int64_t>(p)); break;
    default: break;
    }
    m_position += size_t(size);
    return 0;
}

// ---- typed item helpers -----------------------------------------------------------------------------------------

bool Buffer_WriteS32(ValueBuffer* b, int32_t v) {
    // A double holds every 32-bit integer exactly, so passing the number as a real loses nothing.
    const RValue r = RValue_MakeReal(v);
    return b->Write(BUFFER_S32, &r) == 0;
}
bool Buffer_WriteU32(ValueBuffer* b, uint32_t v) {
    const RValue r = RValue_MakeReal(v);
    return b->Write(BUFFER_U32, &r) == 0;
}
bool Buffer_WriteF32(ValueBuffer* b, float v) {
    const RValue r = RValue_MakeReal(v);
    return b->Write(BUFFER_F32, &r) == 0;
}
bool Buffer_WriteF64(ValueBuffer* b, double v) {
    const RValue r = RValue_MakeReal(v);
    return b->Write(BUFFER_F64, &r) == 0;
}
bool Buffer_WriteU64(ValueBuffer* b, uint64_t v) {
    // A double is exact for all integers only up to 2^53, so the bits travel as a signed 64-bit
    // integer and Buffer_ReadU64 casts them back.
    const RValue r = RValue_MakeInt64(int64_t(v));
    return b->Write(BUFFER_U64, &r) == 0;
}
// Null text is stored as the one-byte string 0x04 and reads back as that string, which keeps it
// distinct from empty text.
bool Buffer_WriteString(ValueBuffer* b, const char* text) {
    RValue r;
    RValue_CreateString(&r, text ? text : "\x04");
    r.flags = 0;
    const int rc = b->Write(BUFFER_STRING, &r);
    RValue_Free(&r);
    return rc == 0;
}
bool Buffer_WriteBool(ValueBuffer* b, bool v) { return Buffer_WriteS32(b, v ? 1 : 0); }

namespace {
// Reads one numeric item as an integer of 64 bits; false on a failed read.
bool ReadNumber(ValueBuffer* b, int type, RValue* r) {
    *r = RValue_MakeUndefined();
    // On failure r is released here, so callers can return at once; on success the caller frees
    // it.
    if (b->Read(type, r) != 0) {
        RValue_Free(r);
        return false;
    }
    return true;
}
// Accepts the different numeric kinds a buffer may return: MemoryValueBuffer gives an INT32 for an
// S32 item and an INT64 for U32 and U64. NaN and infinities become 0, because converting them to
// an integer is undefined.
int64_t AsInt64(const RValue* r) {
    switch (RValue_Kind(r)) {
    case VALUE_INT32: return r->v32;
    case VALUE_INT64: return r->v64;
    case VALUE_REAL:
    case VALUE_BOOL: return std::isfinite(r->val) ? int64_t(r->val) : 0;
    default: return 0;
    }
}
} // namespace

// The output is zeroed before the read, so it holds 0 when the result is false. The other numeric
// readers follow the same pattern.
bool Buffer_ReadS32(ValueBuffer* b, int32_t* v) {
    RValue r;
    *v = 0;
    if (!ReadNumber(b, BUFFER_S32, &r)) return false;
    *v = int32_t(AsInt64(&r));
    RValue_Free(&r);
    return true;
}
bool Buffer_ReadU32(ValueBuffer* b, uint32_t* v) {
    RValue r;
    *v = 0;
    if (!ReadNumber(b, BUFFER_U32, &r)) return false;
    *v = uint32_t(AsInt64(&r));
    RValue_Free(&r);
    return true;
}
// A real result is used directly, since going through AsInt64 would drop the fraction.
bool Buffer_ReadF32(ValueBuffer* b, float* v) {
    RValue r;
    *v = 0;
    if (!ReadNumber(b, BUFFER_F32, &r)) return false;
    *v = RValue_Kind(&r) == VALUE_REAL ? float(r.val) : float(AsInt64(&r));
    RValue_Free(&r);
    return true;
}
bool Buffer_ReadF64(ValueBuffer* b, double* v) {
    RValue r;
    *v = 0;
    if (!ReadNumber(b, BUFFER_F64, &r)) return false;
    *v = RValue_Kind(&r) == VALUE_REAL ? r.val : double(AsInt64(&r));
    RValue_Free(&r);
    return true;
}
bool Buffer_ReadU64(ValueBuffer* b, uint64_t* v) {
    RValue r;
    *v = 0;
    if (!ReadNumber(b, BUFFER_U64, &r)) return false;
    *v = uint64_t(AsInt64(&r));
    RValue_Free(&r);
    return true;
}
bool Buffer_ReadString(ValueBuffer* b, std::string* text) {
    text->clear();
    RValue r = RValue_MakeUndefined();
    if (b->Read(BUFFER_STRING, &r) != 0) {
        RValue_Free(&r);
        return false;
    }
    const char* t = RValue_StringText(&r);
    const bool ok = t != nullptr;
    // The text must be copied before r is released, because t may point into the string r holds.
    if (t) *text = t;
    RValue_Free(&r);
    return ok;
}
bool Buffer_ReadBool(ValueBuffer* b, bool* v) {
    int32_t i = 0;
    const bool ok = Buffer_ReadS32(b, &i);
    *v = i != 0;
    return ok;
}

// ---- values -----------------------------------------------------------------------------------------------------

namespace {

// The depth limit bounds the recursion, which also stops an array that contains itself. A failure
// part way leaves the items already written in the buffer.
bool Serialise(const RValue* v, ValueBuffer* b, int depth) {
    if (depth > VALUE_SERIALISE_MAX_DEPTH) return false;
    if (!Buffer_WriteS32(b, int32_t(v->kind))) return false;
    switch (v->kind) { // the whole kind word: a kind with high bits set carries no payload
    case VALUE_REAL:
    case VALUE_BOOL: return Buffer_WriteF64(b, v->val);
    case VALUE_STRING: {
        const char* t = v->pRefString ? v->pRefString->text : nullptr;
        return Buffer_WriteString(b, t);
    }
    // Layout is kind, length, then each element with its own kind. At alignment 1 an array holding
    // just 1.5 takes 4 + 4 + 4 + 8 = 20 bytes.
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = v->pArray;
        const int32_t n = a ? a->m_length : 0;
        if (!Buffer_WriteS32(b, n)) return false;
        for (int32_t i = 0; i < n; ++i)
            if (!Serialise(a->Element(i), b, depth + 1)) return false;
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64: return Buffer_WriteU64(b, uint64_t(v->v64));
    case VALUE_INT32: return Buffer_WriteS32(b, v->v32);
    // The remaining kinds are written as the kind word alone, and Deserialise reads nothing
    // further for them.
    default: return true;
    }
}

// Every encoding takes at least its 4-byte kind item: a length can never exceed the bytes left divided by 4.
bool Deserialise(RValue* v, ValueBuffer* b, int depth) {
    // The flags belong to the receiving cell and are not part of the encoding, so they are saved
    // across the release and put back on the result.
    const uint32_t flags = v->flags;
    RValue_Free(v);
    v->flags = flags;
    if (depth > VALUE_SERIALISE_MAX_DEPTH) return false;
    int32_t kindWord = 0;
    if (!Buffer_ReadS32(b, &kindWord)) return false;
    const uint32_t kind = uint32_t(kindWord);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double d = 0;
        if (!Buffer_ReadF64(b, &d)) return false;
        v->val = d;
        v->kind = kind;
        return true;
    }
    case VALUE_STRING: {
        std::string text;
        if (!Buffer_ReadString(b, &text)) return false;
        RValue_CreateStringLen(v, text.data(), text.size());
        v->flags = flags;
        return true;
    }
    case VALUE_ARRAY: {
        // The array is placed in v before its elements are read, so after a failure part way it is
        // still reachable from v and RValue_Deserialise can release it.
        RefDynamicArrayOfRValue* a = RValue_CreateArray(v, 0);
        v->flags = flags;
        int32_t n = 0;
        if (!Buffer_ReadS32(b, &n)) return false;
        // The count is checked against the data before memory is taken: with 40 bytes left, at
        // most 10 elements are accepted.
        if (n < 0 || int64_t(n) > b->Remaining() / 4 || n > REFARRAY_MAX_LENGTH) return false;
        if (n > 0 && !a->Resize(n)) return false;
        for (int32_t i = 0; i < n; ++i) {
            RValue* cell = a->Element(i);
            *cell = RValue_MakeReal(0);
            if (!Deserialise(cell, b, depth + 1)) return false;
        }
        return true;
    }
    case VALUE_PTR: { // an address from another run means nothing here
        // The 8 bytes are still consumed, or the next item would be read from the wrong place.
        uint64_t ignored = 0;
        if (!Buffer_ReadU64(b, &ignored)) return false;
        v->kind = VALUE_UNDEFINED;
        return true;
    }
    case VALUE_INT64: {
        uint64_t x = 0;
        if (!Buffer_ReadU64(b, &x)) return false;
        v->v64 = int64_t(x);
        v->kind = VALUE_INT64;
        return true;
    }
    case VALUE_INT32: {
        int32_t x = 0;
        if (!Buffer_ReadS32(b, &x)) return false;
        // Clears the full 64-bit payload first, since v32 fills only part of it.
        v->v64 = 0;
        v->v32 = x;
        v->kind = VALUE_INT32;
        return true;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET:
    case VALUE_VEC3:
    case VALUE_VEC4:
    case VALUE_VEC44: v->kind = kind; return true;
    default: // struct, accessor, iterator and unknown kind words: no object can be restored from bytes
        v->kind = VALUE_UNDEFINED;
        return true;
    }
}

} // namespace

bool RValue_Serialise(const RValue* value, ValueBuffer* buffer) { return Serialise(value, buffer, 0); }

// A failed read can leave a partly filled array in value. It is released so that the caller gets
// no half-read result, and the cell keeps its flags.
bool RValue_Deserialise(RValue* value, ValueBuffer* buffer) {
    if (Deserialise(value, buffer, 0)) return true;
    const uint32_t flags = value->flags;
    RValue_Free(value);
    value->flags = flags;
    return false;
}
