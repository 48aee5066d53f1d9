// Buffer.cpp: binary buffer objects, value encoding and the position-based operations.
#include "foundation/Buffer.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "foundation/MemoryManager.h"

namespace {

// Source tag given with __LINE__ to each MemoryManager_Alloc call below.
constexpr const char* kBufferSource = "Buffer.cpp";

bool IsWrap(int32_t type) { return type == buffer_wrap; }

// Encodes a number of a numeric data type into out (at most 8 bytes); the byte count.
int32_t EncodeNumber(int32_t dataType, const BufferValue& v, uint8_t out[8]) {
    // Writes the low n bytes of bits, lowest byte first, whatever the host's byte order. Higher
    // bits are dropped, so integers wrap instead of saturating: 300 as buffer_u8 becomes 44, and
    // -1 as buffer_u16 becomes FF FF.
    auto put = [&](uint64_t bits, int n) {
        for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
        return n;
    };
    switch (dataType) {
    case buffer_u8:
    case buffer_s8: return put(static_cast<uint32_t>(v.AsInt64()), 1);
    case buffer_u16:
    case buffer_s16: return put(static_cast<uint32_t>(v.AsInt64()), 2);
    case buffer_u32:
    case buffer_s32: return put(static_cast<uint32_t>(v.AsInt64()), 4);
    case buffer_u64: return put(static_cast<uint64_t>(v.AsInt64()), 8);
    case buffer_bool:
        // Reals count as true from 0.5 up, so 0.4 and NaN store 0, while an integer is true when
        // it is not 0.
        return put(v.kind == BufferValue::Kind::Real ? (v.real >= 0.5 ? 1 : 0) : (v.integer != 0 ? 1 : 0), 1);
    case buffer_f16: return put(Buffer_FloatToHalf(static_cast<float>(v.AsReal())), 2);
    case buffer_f32: {
        float f = static_cast<float>(v.AsReal());
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return put(bits, 4);
    }
    case buffer_f64: {
        double d = v.AsReal();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return put(bits, 8);
    }
    default: return 0;
    }
}

// Inverse of EncodeNumber: it gathers the bytes lowest first, then picks a value kind wide enough
// for the type. The caller must supply as many readable bytes as Buffer_SizeOf gives; an unknown
// type reads none and yields real 0.
void DecodeNumber(int32_t dataType, const uint8_t* b, BufferValue& out) {
    auto get = [&](int n) {
        uint64_t bits = 0;
        for (int i = 0; i < n; ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
        return bits;
    };
    switch (dataType) {
    case buffer_u8: out = BufferValue::Int32(static_cast<int32_t>(get(1))); break;
    // The cast to the narrow signed type extends the sign: byte FF becomes -1, not 255.
    case buffer_s8: out = BufferValue::Int32(static_cast<int8_t>(get(1))); break;
    case buffer_u16: out = BufferValue::Int32(static_cast<int32_t>(get(2))); break;
    case buffer_s16: out = BufferValue::Int32(static_cast<int16_t>(get(2))); break;
    // Needs 64 bits: FFFFFFFF must come out as 4294967295, which an Int32 could not hold.
    case buffer_u32: out = BufferValue::Int64(static_cast<int64_t>(get(4))); break;
    case buffer_s32: out = BufferValue::Int32(static_cast<int32_t>(static_cast<uint32_t>(get(4)))); break;
    // The bits are kept but the value is signed, so a stored number of 2^63 or more comes out
    // negative.
    case buffer_u64: out = BufferValue::Int64(static_cast<int64_t>(get(8))); break;
    case buffer_bool: out = BufferValue::Int32(static_cast<int32_t>(get(1))); break;
    case buffer_f16: out = BufferValue::Real(Buffer_HalfToFloat(static_cast<uint16_t>(get(2)))); break;
    case buffer_f32: {
        uint32_t bits = static_cast<uint32_t>(get(4));
        float f;
        std::memcpy(&f, &bits, 4);
        out = BufferValue::Real(f);
        break;
    }
    case buffer_f64: {
        uint64_t bits = get(8);
        double d;
        std::memcpy(&d, &bits, 8);
        out = BufferValue::Real(d);
        break;
    }
    default: out = BufferValue::Real(0.0); break;
    }
}

bool IsTextType(int32_t t) { return t == buffer_string || t == buffer_text; }

// Byte counts indexed by the numeric value of the buffer_* type, so the order must follow those
// constants and the sizes must agree with Buffer_SizeOf. Write and Read take a 0 here as the sign
// to leave their fast path. They check the type's range before indexing.
constexpr int8_t kNumberSize[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};

// The fast path of typed numbers: stores the value at p (room checked by the caller). Little-endian hosts only.
inline void StoreNumber(int32_t dataType, const BufferValue& v, uint8_t* p) {
    switch (dataType) {
    case buffer_u8:
    case buffer_s8: *p = static_cast<uint8_t>(v.AsInt64()); break;
    case buffer_u16:
    case buffer_s16: {
        uint16_t x = static_cast<uint16_t>(v.AsInt64());
        // memcpy rather than a pointer cast, because p may have any alignment.
        std::memcpy(p, &x, 2);
        break;
    }
    case buffer_u32:
    case buffer_s32: {
        uint32_t x = static_cast<uint32_t>(v.AsInt64());
        std::memcpy(p, &x, 4);
        break;
    }
    case buffer_u64: {
        int64_t x = v.AsInt64();
        std::memcpy(p, &x, 8);
        break;
    }
    case buffer_f32: {
        float f = static_cast<float>(v.AsReal());
        std::memcpy(p, &f, 4);
        break;
    }
    case buffer_f64: {
        double d = v.AsReal();
        std::memcpy(p, &d, 8);
        break;
    }
    // EncodeNumber's parameter names 8 bytes, but it stores just 2 for f16 and 1 for bool, so it
    // stays within the room the caller checked.
    default: EncodeNumber(dataType, v, p); break; // f16, bool
    }
}

// Counterpart of StoreNumber, with the same need for a little-endian host and for room checked
// beforehand. It must give the same value kinds as DecodeNumber, since Read uses either one
// depending on where the position is.
inline void LoadNumber(int32_t dataType, const uint8_t* p, BufferValue& out) {
    switch (dataType) {
    case buffer_u8: out = BufferValue::Int32(*p); break;
    case buffer_s8: out = BufferValue::Int32(static_cast<int8_t>(*p)); break;
    case buffer_u32: {
        uint32_t x;
        std::memcpy(&x, p, 4);
        out = BufferValue::Int64(x);
        break;
    }
    case buffer_s32: {
        int32_t x;
        std::memcpy(&x, p, 4);
        out = BufferValue::Int32(x);
        break;
    }
    case buffer_f64: {
        double d;
        std::memcpy(&d, p, 8);
        out = BufferValue::Real(d);
        break;
    }
    case buffer_f32: {
        float f;
        std::memcpy(&f, p, 4);
        out = BufferValue::Real(f);
        break;
    }
    // The remaining types (u16, s16, f16, bool, u64) are assembled byte by byte, reading no more
    // than their own size.
    default: DecodeNumber(dataType, p, out); break;
    }
}

// On other hosts Write and Read skip the memcpy path and go through EncodeNumber and DecodeNumber,
// which keeps the stored layout little-endian everywhere.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// The bytes a value of the type writes: number size, or text length (+1 for buffer_string). -1: cannot.
int32_t EncodedLength(int32_t dataType, const BufferValue& v) {
    if (IsTextType(dataType)) {
        if (v.kind != BufferValue::Kind::Text || v.text == nullptr || v.length < 0) return -1;
        // Summed in 64 bits so that the terminator cannot overflow the largest length. "abc" takes
        // 4 bytes as buffer_string and 3 as buffer_text.
        int64_t n = static_cast<int64_t>(v.length) + (dataType == buffer_string ? 1 : 0);
        return n > kBufferMaxSize ? -1 : static_cast<int32_t>(n);
    }
    int32_t n = Buffer_SizeOf(dataType);
    return n > 0 ? n : -1;
}

} // namespace

// ---- values ----

BufferValue BufferValue::Text(const char* t) {
    BufferValue b;
    b.kind = Kind::Text;
    // Only the pointer is kept, so the characters must outlive this value. A null pointer gives
    // length 0 and stays null, which EncodedLength refuses with -1.
    b.text = t;
    size_t n = t ? std::strlen(t) : 0;
    b.length = n > static_cast<size_t>(kBufferMaxSize) ? static_cast<int32_t>(kBufferMaxSize) : static_cast<int32_t>(n);
    return b;
}

// Reals are truncated toward zero (-1.9 gives -1). Text, NaN, infinities and reals outside the
// int64 range give 0.
int64_t BufferValue::AsInt64() const {
    if (kind == Kind::Text) return 0;
    if (kind != Kind::Real) return integer;
    // Converting an out-of-range double to an integer is undefined in C++, so the range is tested
    // first. The upper bound is excluded because 2^63 itself does not fit, while -2^63 does.
    if (!std::isfinite(real) || real >= 9223372036854775808.0 || real < -9223372036854775808.0) return 0;
    return static_cast<int64_t>(real);
}

// Groups the data types by the kind of conversion their values take; an unknown type gives None.
// The group does not tell the stored size: u8 is in Int32 and u16 in Uint32, so take sizes from
// Buffer_SizeOf.
BufferConversion Buffer_ConversionFor(int32_t dataType) {
    switch (dataType) {
    case buffer_u8:
    case buffer_s8:
    case buffer_s16:
    case buffer_s32: return BufferConversion::Int32;
    case buffer_u16:
    case buffer_u32: return BufferConversion::Uint32;
    case buffer_u64: return BufferConversion::Int64;
    case buffer_f16:
    case buffer_f32: return BufferConversion::Single;
    case buffer_f64: return BufferConversion::Real;
    case buffer_bool: return BufferConversion::Bool;
    case buffer_string:
    case buffer_text: return BufferConversion::Text;
    default: return BufferConversion::None;
    }
}

// The 0 for text types and unknown ones is relied on as "not a number" by EncodedLength, Read,
// Peek, ReadInt and ReadReal. The sizes must match what EncodeNumber writes, as the callers copy
// that many bytes from its output.
int32_t Buffer_SizeOf(int32_t dataType) {
    switch (dataType) {
    case buffer_u8:
    case buffer_s8:
    case buffer_bool: return 1;
    case buffer_u16:
    case buffer_s16:
    case buffer_f16: return 2;
    case buffer_u32:
    case buffer_s32:
    case buffer_f32: return 4;
    case buffer_f64:
    case buffer_u64: return 8;
    default: return 0;
    }
}

// Converts by taking the single apart: the sign moves to bit 15, the exponent is rebased from 127
// to 15 (minus 112), and the mantissa loses 13 bits. 1.0 has exponent 127, giving 15 and so
// 0x3C00. Values too large become infinity and values too small become a zero of the same sign.
uint16_t Buffer_FloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    uint32_t sign = (bits >> 16) & 0x8000u;
    int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF);
    uint32_t m = bits & 0x7FFFFFu;
    // NaN must be caught before the range test below, which would turn it into infinity. The
    // payload is not kept.
    if (e == 0xFF && m != 0) return static_cast<uint16_t>(sign | 0x7E00u);
    // Round the 13 dropped bits half up.
    uint32_t rounded = m + 2 * (m & 0x1000u);
    // Exponent 143 means 65536 or more, beyond the largest half (65504); infinity itself also ends
    // here.
    if (e >= 143) return static_cast<uint16_t>(sign | 0x7C00u);
    if (e >= 113) {
        uint32_t he = static_cast<uint32_t>(e - 112);
        if (rounded & 0x800000u) { // carry out of the mantissa
            ++he;
            rounded &= 0x7FFFFFu;
        }
        // Rounding alone can leave the range: 65520 has exponent 142 and mantissa 0x7FF000, which
        // rounds to 0x801000, carries, and lifts the half exponent from 30 to 31, the code of
        // infinity.
        if (he >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
        return static_cast<uint16_t>(sign | (he << 10) | (rounded >> 13));
    }
    // Below exponent 113 the half is a denormal: the implicit leading bit is made explicit and
    // shifted down. 2^-24 has exponent 103, so shift is 10 and 0x800000 ends as 1, the smallest
    // denormal.
    int32_t shift = 113 - e;
    // The early return also keeps the shift below 32; a wider shift of a 32-bit value is
    // undefined.
    if (shift + 13 >= 24 + 13 || e == 0) // shifted out entirely (and zero, denormal singles)
        return static_cast<uint16_t>(sign);
    uint32_t full = rounded + 0x800000u; // a carry out of the rounded mantissa adds to the implicit bit
    full >>= shift;
    full >>= 13;
    return static_cast<uint16_t>(sign | full);
}

// Widening loses nothing, as each half value has an exact single. Normal numbers get 112 added to
// the exponent; zeros, denormals, infinities and NaN each need their own treatment.
float Buffer_HalfToFloat(uint16_t half) {
    uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    uint32_t e = (half >> 10) & 0x1F;
    uint32_t m = half & 0x3FFu;
    uint32_t bits;
    if (e == 0) {
        if (m == 0) {
            bits = sign;
        } else { // denormal: normalise
            int32_t exp = 113;
            // Shifts until the leading bit reaches the implicit place, lowering the exponent at
            // each step. It ends because m is not 0 here. For m = 1 it takes 10 steps and the
            // exponent goes from 113 to 103, which is 2^-24.
            while ((m & 0x400u) == 0) {
                m <<= 1;
                --exp;
            }
            // The leading bit is implicit in a single, so it is removed before the mantissa is
            // placed.
            m &= 0x3FFu;
            bits = sign | (static_cast<uint32_t>(exp) << 23) | (m << 13);
        }
    } else if (e == 31) {
        // Infinity keeps mantissa 0, and a NaN keeps its mantissa bits moved up, so it stays a
        // NaN.
        bits = sign | 0x7F800000u | (m << 13);
    } else {
        bits = sign | ((e + 112) << 23) | (m << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Takes the request modulo 512 and rounds it up to a power of two, so the result is in 1..512: 3
// gives 4, 300 gives 512, 600 gives 128, and 512 itself gives 1. AlignPosition and the address
// masks depend on the power of two.
int32_t Buffer_NormaliseAlignment(int32_t requested) {
    int32_t r = requested % 512;
    if (r < 1) return 1;
    int32_t a = 1;
    while (a < r) a <<= 1;
    return a;
}

// ---- construction ----

IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) {
    m_type = type;
    m_alignment = Buffer_NormaliseAlignment(alignment);
    // A size out of range makes an empty buffer rather than a failed one; a block for the
    // alignment is still allocated.
    if (size < 0 || size > kBufferMaxSize) size = 0;
    // Aligning the start can skip up to alignment - 1 bytes, so that room is added to the size.
    int64_t total = static_cast<int64_t>(size) + m_alignment;
    m_raw = MemoryManager_Alloc(static_cast<uint64_t>(total), kBufferSource, __LINE__, true);
    if (m_raw == nullptr) {
        m_size = 0;
        m_data = nullptr;
        // Tells a failed allocation apart from a buffer that was asked to be empty, as both have
        // size 0.
        m_allocFailed = true;
        return;
    }
    m_allocated = static_cast<int32_t>(total);
    uintptr_t p = reinterpret_cast<uintptr_t>(m_raw);
    // Rounds up to the next multiple of the alignment: with alignment 16, address 0x1008 becomes
    // 0x1010. m_raw keeps the unrounded address, the one that must be freed.
    uintptr_t aligned = (p + static_cast<uintptr_t>(m_alignment) - 1) & ~(static_cast<uintptr_t>(m_alignment) - 1);
    m_data = reinterpret_cast<uint8_t*>(aligned);
    m_size = size;
}

// Uses an existing block as it is: the data start is not aligned, and the alignment affects only
// positions. With owns false the destructor leaves the block alone, and a later Reallocate moves
// the contents to a block of the buffer's own.
IBuffer::IBuffer(void* block, int32_t size, int32_t type, int32_t alignment, bool owns) {
    m_type = type;
    m_alignment = Buffer_NormaliseAlignment(alignment);
    m_raw = block;
    m_data = static_cast<uint8_t*>(block);
    m_size = block && size > 0 ? size : 0;
    m_allocated = m_size;
    m_ownsData = owns;
}

IBuffer::IBuffer() { m_type = buffer_grow; }

IBuffer::~IBuffer() {
    // Frees m_raw, since m_data may lie some bytes into the block.
    if (m_ownsData && m_raw) MemoryManager_Free(m_raw);
    m_raw = nullptr;
    m_data = nullptr;
}

Buffer_Standard::~Buffer_Standard() = default;
Buffer_Fast::~Buffer_Fast() = default;

// ---- internals ----

void IBuffer::SetUsedSize(int32_t used) { m_usedSize = used < 0 ? 0 : used > m_size ? m_size : used; }

// Keeps m_usedSize as a high-water mark: it rises to end, is capped at the size, and never drops
// here. The 64-bit argument lets callers pass position plus length without overflow.
void IBuffer::RaiseUsed(int64_t end) {
    if (end > m_size) end = m_size;
    if (end > m_usedSize) m_usedSize = static_cast<int32_t>(end);
}

// Moves the contents to a new block, even when the size is unchanged, so pointers into the old
// data must not be kept. The new block is obtained before anything is changed, and on failure the
// buffer is left as it was. The position is not adjusted; that is up to the caller.
bool IBuffer::Reallocate(int64_t newSize) {
    if (newSize < 0 || newSize > kBufferMaxSize) return false;
    int64_t total = newSize + m_alignment;
    void* raw = MemoryManager_Alloc(static_cast<uint64_t>(total), kBufferSource, __LINE__, true);
    if (raw == nullptr) return false;
    uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (p + static_cast<uintptr_t>(m_alignment) - 1) & ~(static_cast<uintptr_t>(m_alignment) - 1);
    uint8_t* data = reinterpret_cast<uint8_t*>(aligned);
    // When shrinking, only what fits the new size is copied.
    int64_t keep = newSize < m_size ? newSize : m_size;
    if (keep > 0 && m_data) std::memcpy(data, m_data, static_cast<size_t>(keep));
    // A borrowed block is not freed. The new one is always owned, which is why the flag is set
    // below.
    if (m_ownsData && m_raw) MemoryManager_Free(m_raw);
    m_raw = raw;
    m_allocated = static_cast<int32_t>(total);
    m_data = data;
    m_size = static_cast<int32_t>(newSize);
    m_ownsData = true;
    if (m_usedSize > m_size) m_usedSize = m_size;
    return true;
}

// Makes the size at least end, or returns false with the buffer unchanged. With doubling, size 64
// and end 200 go through 128 to 256; without it the new size is exactly end.
bool IBuffer::GrowToHold(int64_t end, bool doubling) {
    if (end <= m_size) return true;
    if (end > kBufferMaxSize) return false;
    int64_t n = m_size;
    // Size 0 has to take the exact path, because doubling 0 would never reach end.
    if (n == 0 || !doubling) {
        n = end;
    } else {
        while (n < end) n *= 2;
        // The cap still holds end, which was checked against the same limit above.
        if (n > kBufferMaxSize) n = kBufferMaxSize;
    }
    return Reallocate(n);
}

// Moves the position up to the next multiple of the alignment, counted over the whole stream
// rather than from the buffer's start. m_wrapPhase holds the length of the rounds already made,
// modulo the alignment. With alignment 4, phase 2 and position 1 the result is 2, because 2 + 2 is
// a multiple of 4. The result may lie at or past the end, so callers check the room afterwards.
void IBuffer::AlignPosition() {
    int64_t a = m_alignment;
    if (a <= 1) return;
    int64_t p = m_position;
    int64_t w = m_wrapPhase;
    int64_t aligned = ((p + w + a - 1) & ~(a - 1)) - w;
    if (aligned > INT32_MAX) aligned = INT32_MAX;
    m_position = static_cast<int32_t>(aligned < 0 ? 0 : aligned);
}

void IBuffer::WrapPosition() { SetWrappedPosition(m_position); }

// Brings a position at or past the end back into the buffer and adds the skipped rounds to the
// phase. An empty buffer just stores the clamped position, which also avoids dividing by 0.
void IBuffer::SetWrappedPosition(int64_t p) {
    if (m_size <= 0 || p < m_size) {
        m_position = static_cast<int32_t>(p < 0 ? 0 : p > INT32_MAX ? INT32_MAX : p);
        return;
    }
    int64_t k = p / m_size;
    m_position = static_cast<int32_t>(p - k * m_size);
    // Adds k * m_size modulo the alignment, reducing both factors first to keep the product small.
    // For size 10, alignment 4, phase 0 and p 13, the position becomes 3 and the phase 2; their
    // sum 5 has the same remainder as 13.
    m_wrapPhase = static_cast<int32_t>((m_wrapPhase + (k % m_alignment) * (m_size % m_alignment)) % m_alignment);
}

void IBuffer::CopyIn(int64_t at, const uint8_t* bytes, int32_t n) {
    // at is in 0..size-1; a wrap buffer continues at 0, others were checked to fit.
    while (n > 0) {
        // The size must be above 0, or room would be 0 and the loop would not advance. Size 4, at
        // 3 and n 6 give pieces of 1, 4 and 1 bytes.
        int64_t room = m_size - at;
        int32_t piece = static_cast<int32_t>(room < n ? room : n);
        std::memcpy(m_data + at, bytes, static_cast<size_t>(piece));
        bytes += piece;
        n -= piece;
        at = 0;
    }
}

// Mirror of CopyIn with the same conditions on at and the size. When n exceeds the size, the
// buffer's bytes repeat in the output.
void IBuffer::CopyOut(int64_t at, uint8_t* bytes, int32_t n) const {
    while (n > 0) {
        int64_t room = m_size - at;
        int32_t piece = static_cast<int32_t>(room < n ? room : n);
        std::memcpy(bytes, m_data + at, static_cast<size_t>(piece));
        bytes += piece;
        n -= piece;
        at = 0;
    }
}

// ---- position-based operations ----

int32_t IBuffer::Write(int32_t dataType, const BufferValue& value) {
    // Runs before any check, so the position stays aligned even when the write is then refused.
    AlignPosition();
    // Fast path: a number that fits where the position is.
    if (kLittleEndianHost && dataType >= buffer_u8 && dataType <= buffer_u64 && m_position >= 0) {
        const int32_t n = kNumberSize[dataType];
        // Reaching the end exactly is allowed: the position then equals the size, and in a wrap
        // buffer the next Write or Read brings it back to 0.
        const int64_t end = static_cast<int64_t>(m_position) + n;
        if (n > 0 && end <= m_size) {
            StoreNumber(dataType, value, m_data + m_position);
            m_position = static_cast<int32_t>(end);
            if (end > m_usedSize) m_usedSize = static_cast<int32_t>(end);
            return kBufferOK;
        }
    }
    if (m_position >= m_size) {
        if (IsWrap(m_type)) WrapPosition();
        // After the wrap attempt this catches full fixed buffers and wrap buffers of size 0. A
        // grow buffer goes on and is enlarged below. Room is judged before the type, so a full
        // buffer reports kBufferNoRoom for an unknown type too.
        if (m_type != buffer_grow && m_position >= m_size) return kBufferNoRoom;
    }
    if (dataType < buffer_u8 || dataType > buffer_text) return kBufferBadType;
    int32_t length = EncodedLength(dataType, value);
    if (length < 0) return kBufferBadType;
    uint8_t scratch[8];
    const uint8_t* bytes = scratch;
    if (IsTextType(dataType)) {
        bytes = reinterpret_cast<const uint8_t*>(value.text);
    } else {
        EncodeNumber(dataType, value, scratch);
    }
    int64_t end = static_cast<int64_t>(m_position) + length;
    bool wrapped = false;
    if (end > m_size) {
        if (m_type == buffer_grow) {
            if (!GrowToHold(end, true)) return kBufferNoRoom;
        } else if (IsWrap(m_type)) {
            // Only noted here. The bytes are split by CopyIn: an 8-byte number at position 6 of a
            // 10-byte buffer puts 4 bytes at the end and 4 at the start, leaving the position at
            // 4.
            wrapped = true;
        } else {
            return kBufferNoRoom;
        }
    }
    if (IsTextType(dataType)) {
        int32_t textBytes = value.length;
        if (wrapped) {
            // The text may be longer than the buffer: only its last `size` bytes survive, in order.
            CopyIn(m_position, bytes, textBytes);
            if (dataType == buffer_string) {
                uint8_t zero = 0;
                // The terminator may itself fall past the end, so its place is taken modulo the
                // size.
                CopyIn((m_position + static_cast<int64_t>(textBytes)) % m_size, &zero, 1);
            }
        } else {
            if (textBytes > 0) std::memcpy(m_data + m_position, bytes, static_cast<size_t>(textBytes));
            if (dataType == buffer_string) m_data[m_position + textBytes] = 0;
        }
    } else {
        if (wrapped)
            CopyIn(m_position, bytes, length);
        else
            std::memcpy(m_data + m_position, bytes, static_cast<size_t>(length));
    }
    if (wrapped) {
        SetWrappedPosition(end);
        // Every byte up to the end was written on the way round.
        m_usedSize = m_size;
    } else {
        m_position = static_cast<int32_t>(end);
        RaiseUsed(m_position);
    }
    return kBufferOK;
}

// Copies a block at the position without aligning it. Kinds other than 1 are refused, and an empty
// block counts as success. Only a grow buffer can take more than its remaining room; a wrap buffer
// does not go round here.
int32_t IBuffer::WriteRaw(int32_t kind, const void* bytes, int32_t length) {
    if (kind != 1) return kBufferFastOnlyU8;
    if (length <= 0 || bytes == nullptr) return kBufferOK;
    int64_t end = static_cast<int64_t>(m_position) + length;
    if (end > m_size) {
        if (m_type != buffer_grow) return kBufferNoRoom;
        // Doubles at most once and otherwise grows to the exact end. With size 100, an end of 110
        // gives 200 and an end of 240 gives 240. When doubling would pass the limit, the exact end
        // is used.
        int64_t twice = static_cast<int64_t>(m_size) * 2;
        if (!GrowToHold(twice > end ? (twice > kBufferMaxSize ? end : twice) : end, false)) return kBufferNoRoom;
    }
    std::memcpy(m_data + m_position, bytes, static_cast<size_t>(length));
    m_position = static_cast<int32_t>(end);
    RaiseUsed(end);
    return kBufferOK;
}

// Aligns, reads one value and steps over it. The limit is the buffer's size, not its used size. At
// or past the end, out becomes real -3 and the result is kBufferBadType; an unknown type before
// the end returns the same code with real 0.
int32_t IBuffer::Read(int32_t dataType, BufferValue& out) {
    AlignPosition();
    // Fast path: a number that lies before the end.
    if (kLittleEndianHost && dataType >= buffer_u8 && dataType <= buffer_u64 && m_position >= 0) {
        const int32_t n = kNumberSize[dataType];
        const int64_t end = static_cast<int64_t>(m_position) + n;
        if (n > 0 && end <= m_size) {
            LoadNumber(dataType, m_data + m_position, out);
            m_position = static_cast<int32_t>(end);
            // Unlike Write, a read wraps as soon as it reaches the end.
            if (IsWrap(m_type) && m_position >= m_size) WrapPosition();
            return kBufferOK;
        }
    }
    out = BufferValue::Real(0.0);
    if (IsWrap(m_type)) WrapPosition();
    if (m_position < m_size) {
        if (IsTextType(dataType)) {
            const uint8_t* start = m_data + m_position;
            const void* zero = std::memchr(start, 0, static_cast<size_t>(m_size - m_position));
            // Text runs to the first zero byte, or to the end of the buffer when there is none.
            // The position then steps over the terminator as well.
            int32_t n = zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - start) : m_size - m_position;
            out = BufferValue::Text(reinterpret_cast<const char*>(start), n);
            m_position += n + 1;
            return kBufferOK;
        }
        int32_t length = Buffer_SizeOf(dataType);
        if (length == 0) return kBufferBadType; // out stays real 0
        int64_t end = static_cast<int64_t>(m_position) + length;
        // In a wrap buffer a number may start before the end and continue at 0, the way Write
        // stores it.
        if (end <= m_size || IsWrap(m_type)) {
            uint8_t bytes[8] = {};
            if (end <= m_size)
                std::memcpy(bytes, m_data + m_position, static_cast<size_t>(length));
            else
                CopyOut(m_position, bytes, length);
            DecodeNumber(dataType, bytes, out);
            if (IsWrap(m_type))
                SetWrappedPosition(end);
            else
                m_position = static_cast<int32_t>(end);
            return kBufferOK;
        }
    }
    out = BufferValue::Real(-3.0);
    return kBufferBadType;
}

// Base 0 counts from the start, 1 from the current position and 2 back from the end; another base
// changes nothing. Returns the resulting position. Bases 0 and 2 also clear the phase, so
// alignment counts from the buffer's start again.
int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
    case 0:
        // There is no upper limit: the position may lie past the end, and later operations deal
        // with that.
        m_position = offset < 0 ? 0 : offset;
        m_wrapPhase = 0;
        break;
    case 1: {
        int64_t p = static_cast<int64_t>(m_position) + offset;
        if (IsWrap(m_type) && m_size > 0) {
            int64_t a = m_alignment;
            int64_t s = m_size;
            int64_t w = m_wrapPhase;
            if (p >= s) {
                int64_t k = p / s;
                p -= k * s;
                w = (w + (k % a) * (s % a)) % a;
            } else if (p < 0) {
                // The number of whole rounds to add, rounded up. With size 10 and position 2, an
                // offset of -15 gives p = -13, so k is 2 and the position becomes 7.
                int64_t k = (-p + s - 1) / s;
                p += k * s;
                // Going back subtracts rounds from the phase. (a - s % a) % a is -s modulo a, so
                // the sum stays non-negative.
                w = (w + (k % a) * ((a - s % a) % a)) % a;
            }
            m_position = static_cast<int32_t>(p);
            m_wrapPhase = static_cast<int32_t>(w);
        } else {
            if (p < 0) p = 0;
            if (p > INT32_MAX) p = INT32_MAX;
            m_position = static_cast<int32_t>(p);
        }
        break;
    }
    case 2: {
        // With size 100, offset 10 gives position 90. The clamp keeps the result within 0..size.
        int32_t o = offset < 0 ? 0 : offset > m_size ? m_size : offset;
        m_position = m_size - o;
        m_wrapPhase = 0;
        break;
    }
    default: break;
    }
    return m_position;
}

// Reads at an offset without aligning it or moving the position. When the offset is negative or
// the value does not fit, out is left unchanged, so the caller should set it beforehand. A wrap
// buffer takes the offset modulo its size.
void IBuffer::Peek(int32_t offset, int32_t dataType, BufferValue& out) {
    if (offset < 0) return;
    int32_t length = Buffer_SizeOf(dataType);
    int64_t at = offset;
    if (IsWrap(m_type)) {
        if (m_size <= 0) return;
        at %= m_size;
    } else if (at + length > m_size) {
        return;
    }
    if (IsTextType(dataType)) {
        // The length is 0 for text, so an offset equal to the size passes the check above. It
        // yields empty text.
        if (at >= m_size) {
            out = BufferValue::Text("", 0);
            return;
        }
        const uint8_t* start = m_data + at;
        const void* zero = std::memchr(start, 0, static_cast<size_t>(m_size - at));
        int32_t n =
            zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - start) : static_cast<int32_t>(m_size - at);
        out = BufferValue::Text(reinterpret_cast<const char*>(start), n);
        return;
    }
    if (length == 0) {
        out = BufferValue::Real(0.0);
        return;
    }
    uint8_t bytes[8] = {};
    CopyOut(at, bytes, length);
    DecodeNumber(dataType, bytes, out);
}

// Writes at an offset without aligning it or moving the position, and never enlarges the buffer,
// not even a grow one. A value that does not fit or cannot be encoded is dropped silently, with
// nothing partly written.
void IBuffer::Poke(int32_t offset, int32_t dataType, const BufferValue& value) {
    if (offset < 0 || dataType < buffer_u8 || dataType > buffer_text) return;
    int32_t length = EncodedLength(dataType, value);
    if (length < 0) return;
    int64_t at = offset;
    if (IsWrap(m_type)) {
        if (m_size <= 0) return;
        // Reduced first, because CopyIn needs a start inside the buffer.
        at %= m_size;
    } else if (at + length > m_size || at >= m_size) {
        return;
    }
    if (IsTextType(dataType)) {
        CopyIn(at, reinterpret_cast<const uint8_t*>(value.text), value.length);
        if (dataType == buffer_string) {
            uint8_t zero = 0;
            CopyIn((at + value.length) % m_size, &zero, 1);
        }
    } else {
        uint8_t bytes[8] = {};
        EncodeNumber(dataType, value, bytes);
        CopyIn(at, bytes, length);
    }
    if (at + length > m_size)
        m_usedSize = m_size; // crossed the end of a wrap buffer
    else
        RaiseUsed(at + length);
}

// ---- byte and string helpers ----

int32_t IBuffer::WriteBytes(const void* source, int32_t itemSize, int32_t itemCount) {
    // Multiplied in 64 bits, since the product of two int32 values can overflow 32.
    int64_t count = static_cast<int64_t>(itemSize) * itemCount;
    if (itemSize <= 0 || itemCount <= 0 || source == nullptr) {
        // Even an empty call raises the used size to the current position.
        RaiseUsed(m_position);
        return 0;
    }
    if (count > kBufferMaxSize) count = kBufferMaxSize;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    int64_t copied = 0;
    if (m_type == buffer_grow) {
        if (m_position < 0) m_position = 0;
        // Grows to the exact size needed, without doubling, so many small calls reallocate each
        // time. On failure nothing is copied and the position stays.
        if (!GrowToHold(m_position + count, false)) return 0;
        std::memcpy(m_data + m_position, src, static_cast<size_t>(count));
        m_position = static_cast<int32_t>(m_position + count);
        copied = count;
        RaiseUsed(m_position);
    } else if (m_size <= 0) {
        return 0;
    } else if (IsWrap(m_type)) {
        if (m_position < 0) m_position = 0;
        WrapPosition();
        int32_t n = static_cast<int32_t>(count);
        int64_t start = m_position;
        // Only the last `size` bytes survive when more than the buffer's size is written.
        if (n > m_size) {
            src += n - m_size;
            // Skips the part that would be overwritten anyway. With size 4, position 1 and 6
            // bytes, the first 2 are skipped and the copy starts at 3; the position then goes from
            // 1 + 6 = 7 to 3.
            start = (start + (n - m_size)) % m_size;
            CopyIn(start, src, m_size);
        } else {
            CopyIn(start, src, n);
        }
        int64_t end = static_cast<int64_t>(m_position) + n;
        if (end > m_size) m_usedSize = m_size;
        SetWrappedPosition(end);
        RaiseUsed(m_position);
        // Counts the bytes taken from the source, including those skipped as overwritten.
        copied = count;
    } else {
        if (m_position < 0) m_position = 0;
        if (m_position >= m_size) return 0;
        int64_t room = m_size - m_position;
        // Other buffers take as much as fits and report the shorter count, whereas Write stores a
        // value whole or not at all.
        copied = count < room ? count : room;
        std::memcpy(m_data + m_position, src, static_cast<size_t>(copied));
        m_position = static_cast<int32_t>(m_position + copied);
        RaiseUsed(m_position);
    }
    return static_cast<int32_t>(copied);
}

// Copies raw bytes from the position without alignment and returns how many. A wrap buffer always
// delivers the full count (capped at kBufferMaxSize), repeating its contents if need be; others
// stop at the end of the buffer and may return less. The destination must have room for itemSize *
// itemCount bytes.
int32_t IBuffer::ReadBytes(void* destination, int32_t itemSize, int32_t itemCount) {
    int64_t count = static_cast<int64_t>(itemSize) * itemCount;
    if (itemSize <= 0 || itemCount <= 0 || destination == nullptr || m_size <= 0) return 0;
    uint8_t* dst = static_cast<uint8_t*>(destination);
    if (IsWrap(m_type)) {
        if (m_position < 0) m_position = 0;
        WrapPosition();
        if (count > kBufferMaxSize) count = kBufferMaxSize;
        int64_t done = 0;
        int64_t at = m_position;
        while (done < count) {
            int64_t piece = m_size - at;
            if (piece > count - done) piece = count - done;
            std::memcpy(dst + done, m_data + at, static_cast<size_t>(piece));
            done += piece;
            at = 0;
        }
        SetWrappedPosition(static_cast<int64_t>(m_position) + count);
        return static_cast<int32_t>(count);
    }
    if (m_position < 0) m_position = 0;
    if (m_position >= m_size) return 0;
    int64_t room = m_size - m_position;
    int64_t n = count < room ? count : room;
    std::memcpy(dst, m_data + m_position, static_cast<size_t>(n));
    m_position = static_cast<int32_t>(m_position + n);
    return static_cast<int32_t>(n);
}

// Reads through Read, so the position is aligned first and moves past the terminator. On failure
// out keeps its old contents.
bool IBuffer::ReadString(std::string& out) {
    BufferValue v;
    if (Read(buffer_string, v) != kBufferOK || v.kind != BufferValue::Kind::Text) return false;
    out.assign(v.text, static_cast<size_t>(v.length));
    return true;
}

int32_t IBuffer::WriteString(const char* text) {
    static const char kMissing[] = "\x04";
    // A null pointer is stored as a one-character string with byte 4, followed by the terminator,
    // so it differs from an empty string.
    return Write(buffer_string, BufferValue::Text(text ? text : kMissing));
}

// Text and unknown types are turned down before Read is called, which leaves the position
// untouched. Reals are truncated toward zero.
bool IBuffer::ReadInt(int32_t dataType, int64_t& out) {
    if (IsTextType(dataType) || Buffer_SizeOf(dataType) == 0) return false;
    BufferValue v;
    if (Read(dataType, v) != kBufferOK) return false;
    out = v.kind == BufferValue::Kind::Real ? static_cast<int64_t>(v.real) : v.integer;
    return true;
}

bool IBuffer::ReadReal(int32_t dataType, double& out) {
    if (IsTextType(dataType) || Buffer_SizeOf(dataType) == 0) return false;
    BufferValue v;
    if (Read(dataType, v) != kBufferOK) return false;
    out = v.AsReal();
    return true;
}

bool IBuffer::ReadText(int32_t dataType, std::string& out) {
    if (!IsTextType(dataType)) return false;
    BufferValue v;
    if (Read(dataType, v) != kBufferOK || v.kind != BufferValue::Kind::Text) return false;
    out.assign(v.text, static_cast<size_t>(v.length));
    return true;
}

// Changes the size and keeps the leading bytes that fit. Nothing changes when the size is out of
// range or the allocation fails.
void IBuffer::Resize(int32_t newSize) {
    if (newSize < 0 || newSize > kBufferMaxSize) return;
    if (!Reallocate(newSize)) return;
    // A position no longer inside the buffer goes back to the start, and the phase is cleared with
    // it because it counted rounds of the old size.
    if (m_position >= m_size) {
        m_position = 0;
        m_wrapPhase = 0;
    }
    RaiseUsed(m_position);
}

// ---- fast buffers ----

int32_t Buffer_Fast::Write(int32_t dataType, const BufferValue& value) {
    // Fast buffers take single u8 values only. There is no alignment, wrapping or growth, and a
    // position outside the buffer gives kBufferNoRoom.
    if (dataType != buffer_u8) return kBufferFastOnlyU8;
    if (m_position < 0 || m_position >= m_size) return kBufferNoRoom;
    m_data[m_position] = static_cast<uint8_t>(value.AsInt64());
    ++m_position;
    RaiseUsed(m_position);
    return kBufferOK;
}

int32_t Buffer_Fast::Read(int32_t dataType, BufferValue& out) {
    if (dataType != buffer_u8) return kBufferFastOnlyU8;
    if (m_position < 0 || m_position >= m_size) return kBufferNoRoom;
    // The byte comes back as a real, where IBuffer::Read gives an Int32 for buffer_u8.
    out = BufferValue::Real(m_data[m_position++]);
    return kBufferOK;
}

void Buffer_Fast::Peek(int32_t offset, int32_t dataType, BufferValue& out) {
    (void)dataType;
    // An offset outside the buffer yields real 0, unlike IBuffer::Peek, which leaves out
    // unchanged.
    out = BufferValue::Real(0.0);
    if (offset >= 0 && offset < m_size) out = BufferValue::Real(m_data[offset]);
}

void Buffer_Fast::Poke(int32_t offset, int32_t dataType, const BufferValue& value) {
    (void)dataType;
    if (offset < 0 || offset >= m_size) return;
    // Stores one byte whatever type is asked for, keeping the low 8 bits of the value: 257 becomes
    // 1.
    m_data[offset] = static_cast<uint8_t>(value.AsInt64());
    RaiseUsed(static_cast<int64_t>(offset) + 1);
}
