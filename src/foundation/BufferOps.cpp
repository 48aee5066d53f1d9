// BufferOps.cpp: whole-content operations of buffers: copying, filling, files, base64, digests, zlib, surfaces.
//
// Two range rules. The used range (save, base64 encode, compress) lies within the used size. The whole range
// (digests, fill) lies within the size; on a wrap buffer it may run past the end and continue at 0.
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Crc32.h"
#include "foundation/FileLayer.h"
#include "foundation/Hooks.h"
#include "foundation/Md5.h"
#include "foundation/MemoryManager.h"
#include "foundation/Sha1.h"

// All the pointers start null, and GetSurface and SetSurface return false until the ones they use
// are installed: the first needs exists and readPixels, the second exists, size and writePixels.
BufferSurfaceHooks g_BufferSurfaceHooks;
QV_HOOKS(QV_HOOK(g_BufferSurfaceHooks));

namespace {

// Starts at 268435456 bytes. The setter keeps it within 1 to kBufferMaxSize, so the output sizes
// Decompress derives from it fit zlib's 32-bit counters.
int64_t s_decompressLimit = int64_t(256) << 20;

// Both fields are 64-bit so that offset plus size cannot overflow when each comes from an int32. A
// default Range is the empty range.
struct Range {
    int64_t offset = 0;
    int64_t size = 0;
};

// Clamps instead of refusing. With 10 used bytes, offset 12 and size 5 give offset 9 and size 1. A
// negative offset becomes 0 without shortening the size, so -3 and 5 give bytes 0 to 4. With
// nothing used the range is empty.
Range UsedRange(int32_t used, int32_t offset, int32_t size) {
    Range r;
    if (used <= 0) return r;
    int64_t o = offset < 0 ? 0 : offset >= used ? used - 1 : offset;
    int64_t n = size < 0 ? used : size;
    if (o + n > used) n = used - o;
    r.offset = o;
    r.size = n < 0 ? 0 : n;
    return r;
}

// On a wrap buffer only the offset is reduced and the size is kept, so a range may pass over the
// same bytes more than once. In a block of 8, offset -3 and size 10 give offset 5 and size 10:
// bytes 5 to 7, then 0 to 6. Other kinds clamp as UsedRange does, but against the block size.
Range WholeRange(int32_t bufferSize, bool wraps, int32_t offset, int32_t size) {
    Range r;
    if (bufferSize <= 0) return r;
    int64_t s = bufferSize;
    int64_t n = size < 0 ? s : size;
    int64_t o = offset;
    if (wraps) {
        o %= s;
        // The remainder keeps the sign of the offset (-3 % 8 is -3), so one block length is added
        // to bring it into range.
        if (o < 0) o += s;
    } else {
        o = o < 0 ? 0 : o >= s ? s - 1 : o;
        if (o + n > s) n = s - o;
    }
    r.offset = o;
    r.size = n < 0 ? 0 : n;
    return r;
}

// Calls fn(piece pointer, piece length) over a range that may run past the end and continue at 0.
template <typename Fn>
void ForEachPiece(const uint8_t* data, int64_t bufferSize, Range r, Fn fn) {
    int64_t at = r.offset;
    int64_t left = r.size;
    while (left > 0) {
        // WholeRange gives an offset below the block size, so each piece has at least one byte and
        // the loop ends. No piece is longer than the block, which is why the digest callers can
        // narrow the length to 32 bits.
        int64_t piece = bufferSize - at;
        if (piece > left) piece = left;
        fn(data + at, piece);
        left -= piece;
        at = 0;
    }
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The -1 also covers '=', line breaks and spaces. Base64DecodedLength stops counting at it in the
// last group, and Base64DecodeInto turns it into zero bits.
int Base64Index(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decoded byte count: 3 per group of four before the last group, plus the characters of the last group after
// its first one that precede the first '=', the end or a character outside the alphabet.
int64_t Base64DecodedLength(const char* text, size_t len) {
    if (len == 0) return 0;
    // Rounds up, so an unpadded last group counts too: "QQ" gives 1 byte, "QUI=" 2 and "QUJD" 3. A
    // single character in the last group adds nothing. Earlier groups count as three bytes each
    // without being looked at.
    size_t groups = (len + 3) / 4;
    size_t lastStart = (groups - 1) * 4;
    int64_t n = static_cast<int64_t>(groups - 1) * 3;
    size_t k = 1;
    while (lastStart + k < len && k < 4 && Base64Index(static_cast<unsigned char>(text[lastStart + k])) >= 0) ++k;
    // The first character of the last group must itself be valid for anything to come of it.
    if (Base64Index(static_cast<unsigned char>(text[lastStart])) < 0) k = 1;
    return n + static_cast<int64_t>(k - 1);
}

// Standard decoding of up to `capacity` bytes; characters outside the alphabet count as zero bits.
int64_t Base64DecodeInto(const char* text, size_t len, uint8_t* out, int64_t capacity) {
    int64_t n = 0;
    // Groups are cut by position, so a line break is not skipped but fills one of the four places.
    // The capacity drops the bytes that come from padding: "QQ==" gives the 24-bit value 0x410000,
    // and with capacity 1 only 0x41 is stored.
    for (size_t i = 0; i < len && n < capacity; i += 4) {
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j) {
            int x = i + j < len ? Base64Index(static_cast<unsigned char>(text[i + j])) : -1;
            v = (v << 6) | static_cast<uint32_t>(x < 0 ? 0 : x);
        }
        for (int b = 0; b < 3 && n < capacity; ++b) out[n++] = static_cast<uint8_t>(v >> (16 - 8 * b));
    }
    return n;
}

// Writes the most significant digit first and keeps leading zeros, so 0x0A with 2 digits gives
// "0a". SHA1 prints whole 32-bit words this way and needs no byte swapping.
void AppendHex(std::string& out, uint32_t v, int digits) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

} // namespace

void Buffer_SetDecompressLimit(int64_t bytes) {
    // Zero and negative limits become 1; they do not mean unlimited.
    s_decompressLimit = bytes < 1 ? 1 : bytes > kBufferMaxSize ? kBufferMaxSize : bytes;
}

int64_t Buffer_GetDecompressLimit() { return s_decompressLimit; }

// ---- copying ----

int32_t Buffer_CopyMemoryToBuffer(IBuffer* dest, const uint8_t* src, int32_t srcLength, int32_t srcOffset, int32_t size,
                                  int32_t destOffset, bool grow, bool destWraps, bool srcWraps) {
    // An empty source is an error here, not a copy of nothing, so CopyTo from a buffer of size 0
    // returns -1.
    if (dest == nullptr || src == nullptr || srcLength < 1) return -1;
    int64_t L = srcLength;
    // A negative size means the full source length, not the rest after srcOffset. With 10 bytes
    // and offset 4, a wrapping source then gives 10 bytes (4 to 9, 0 to 3), while the other case
    // is trimmed below to 6.
    int64_t n = size < 0 ? L : size;
    int64_t so = srcOffset;
    if (srcWraps) {
        so %= L;
        if (so < 0) so += L;
    } else {
        so = so < 0 ? 0 : so >= L ? L - 1 : so;
        if (so + n > L) n = L - so;
    }
    if (n > kBufferMaxSize) n = kBufferMaxSize;
    int64_t d = destOffset;
    // Growth needs both the flag and a grow buffer. Every other combination goes to the second
    // branch, which refuses a block of size 0 and either wraps the destination offset or cuts the
    // copy at the end.
    if (grow && dest->Type() == buffer_grow) {
        if (d < 0) d = 0;
        if (d + n > dest->Size()) {
            if (d + n > kBufferMaxSize) return -1;
            if (!dest->EnsureSize(d + n)) return -1;
        }
    } else {
        if (dest->Size() < 1) return -1;
        if (destWraps) {
            d %= dest->Size();
            if (d < 0) d += dest->Size();
        } else {
            if (d < 0) d = 0;
            if (d >= dest->Size()) return -1;
            if (d + n > dest->Size()) n = dest->Size() - d;
        }
    }
    // Size and data pointer are read only after EnsureSize, because growing may replace the block.
    int64_t S = dest->Size();
    uint8_t* out = dest->Data();
    int64_t left = n;
    int64_t at = d;
    while (left > 0) {
        // Each pass copies the longest run that reaches neither the source end nor the destination
        // end. With a wrapping source of 4 from offset 3, a wrapping destination of 10 at offset 8
        // and 5 bytes to copy, the pieces are 1, 1 and 3 bytes, and the copy ends at offset 3.
        int64_t piece = left;
        if (piece > L - so) piece = L - so;
        if (piece > S - at) piece = S - at;
        std::memmove(out + at, src + so, static_cast<size_t>(piece));
        left -= piece;
        so += piece;
        at += piece;
        // The used size is raised before the offset returns to 0, so a copy that reaches the end
        // of the block marks the whole block as used.
        int64_t end = at;
        if (end > dest->UsedSize()) dest->SetUsedSize(static_cast<int32_t>(end));
        if (so >= L) so = 0;
        if (at >= S) at = 0;
    }
    // A wrapping destination that ends exactly at the block end returns 0, while the other kinds
    // return the block size. The buffer's own position is not moved.
    int64_t result = destWraps ? at : d + n;
    return static_cast<int32_t>(result > INT32_MAX ? INT32_MAX : result);
}

int32_t Buffer_CopyMemoryToMemory(uint8_t* dest, int32_t destLength, const uint8_t* src, int32_t srcLength,
                                  int32_t srcOffset, int32_t size, int32_t destOffset, bool destWraps, bool srcWraps) {
    // Applies the same clamping and wrapping to plain memory, with no growth and no used size to
    // maintain. Without wrapping, a destination of 8 with offset 6 and 5 bytes to copy takes 2
    // bytes and returns 8; offset 8 returns -1.
    if (dest == nullptr || src == nullptr || destLength < 1 || srcLength < 1) return -1;
    int64_t L = srcLength;
    int64_t D = destLength;
    int64_t n = size < 0 ? L : size;
    int64_t so = srcOffset;
    if (srcWraps) {
        so %= L;
        if (so < 0) so += L;
    } else {
        so = so < 0 ? 0 : so >= L ? L - 1 : so;
        if (so + n > L) n = L - so;
    }
    int64_t d = destOffset;
    if (destWraps) {
        d %= D;
        if (d < 0) d += D;
    } else {
        if (d < 0) d = 0;
        if (d >= D) return -1;
        if (d + n > D) n = D - d;
    }
    int64_t left = n;
    int64_t at = d;
    while (left > 0) {
        int64_t piece = left;
        if (piece > L - so) piece = L - so;
        if (piece > D - at) piece = D - at;
        std::memmove(dest + at, src + so, static_cast<size_t>(piece));
        left -= piece;
        so += piece;
        at += piece;
        if (so >= L) so = 0;
        if (at >= D) at = 0;
    }
    int64_t result = destWraps ? at : d + n;
    return static_cast<int32_t>(result > INT32_MAX ? INT32_MAX : result);
}

// The source is the whole block, not just its used part, and each side wraps according to its own
// type.
int32_t IBuffer::CopyTo(int32_t srcOffset, int32_t size, IBuffer* dest, int32_t destOffset) {
    if (dest == nullptr) return -1;
    bool grow = dest->Type() == buffer_grow || dest->Size() == 0;
    if (dest == this) {
        // Copying within one buffer: work from a copy of the source so a growing destination cannot move it.
        std::vector<uint8_t> copy(m_data, m_data + m_size);
        return Buffer_CopyMemoryToBuffer(dest, copy.data(), m_size, srcOffset, size, destOffset, grow,
                                         dest->Type() == buffer_wrap, m_type == buffer_wrap);
    }
    return Buffer_CopyMemoryToBuffer(dest, m_data, m_size, srcOffset, size, destOffset, grow,
                                     dest->Type() == buffer_wrap, m_type == buffer_wrap);
}

// ---- fill ----

void IBuffer::Fill(int32_t offset, int32_t size, int32_t dataType, const BufferValue& value, int32_t valueLength,
                   bool zeroGaps) {
    if (m_size <= 0 || dataType < buffer_u8 || dataType > buffer_text) return;
    bool wraps = m_type == buffer_wrap;
    // Refuses an offset that WholeRange would otherwise clamp onto the last byte. Wrap buffers
    // accept any offset.
    if (!wraps && (offset < 0 || offset >= m_size)) return;
    // Encode the value once, as a write would.
    uint8_t number[8];
    const uint8_t* bytes = number;
    int64_t len = 0;
    if (dataType == buffer_string || dataType == buffer_text) {
        if (value.kind != BufferValue::Kind::Text || value.text == nullptr) return;
        bytes = reinterpret_cast<const uint8_t*>(value.text);
        len = value.length + (dataType == buffer_string ? 1 : 0);
    } else {
        len = Buffer_SizeOf(dataType);
        // A temporary fixed buffer over the local array lets Write do the conversion and byte
        // order. It does not own the array, so its destructor must not be told to free it.
        Buffer_Standard scratch(number, 8, buffer_fixed, 1, false);
        scratch.Write(dataType, value);
    }
    // valueLength can only shorten the encoded value, and the copies then follow each other every
    // len bytes. A u32 of 0x01020304 with valueLength 2 lays down 04 03 repeatedly.
    if (valueLength > 0 && valueLength < len) len = valueLength;
    if (len <= 0) return;
    // A text's terminator lies past its bytes: build the encoded form when needed.
    std::vector<uint8_t> textCopy;
    // False when valueLength has already cut off the terminator; the caller's bytes are then
    // enough.
    if (dataType == buffer_string && len > value.length) {
        textCopy.assign(bytes, bytes + value.length);
        textCopy.push_back(0);
        bytes = textCopy.data();
    }
    Range r = WholeRange(m_size, wraps, offset, size);
    if (r.size <= 0) return;
    int64_t S = m_size;
    int64_t A = m_alignment;
    int64_t rel = 0; // relative to the range start
    int64_t end = r.size;
    // Both helpers take offsets relative to the range start and map them into the block, splitting
    // at its end so that a value can continue at offset 0.
    auto put = [&](int64_t from, const uint8_t* src, int64_t n) {
        int64_t at = (r.offset + from) % S;
        while (n > 0) {
            int64_t piece = S - at < n ? S - at : n;
            std::memcpy(m_data + at, src, static_cast<size_t>(piece));
            src += piece;
            n -= piece;
            at = 0;
        }
    };
    auto zero = [&](int64_t from, int64_t n) {
        int64_t at = (r.offset + from) % S;
        while (n > 0) {
            int64_t piece = S - at < n ? S - at : n;
            std::memset(m_data + at, 0, static_cast<size_t>(piece));
            n -= piece;
            at = 0;
        }
    };
    int64_t laid = 0; // bytes covered so far (relative)
    while (true) {
        int64_t start;
        if (valueLength > 0) {
            start = rel;
        } else {
            // Next multiple of the alignment (absolute) at or after rel.
            int64_t abs = r.offset + rel;
            // Rounds up on block offsets, not range offsets. With offset 2, size 12, alignment 4
            // and a u16, the copies start at 4, 8 and 12; zeroGaps clears 2 to 3, 6 to 7 and 10 to
            // 11.
            int64_t alignedAbs = (abs + A - 1) / A * A;
            start = alignedAbs - r.offset;
        }
        // A copy that does not fit whole is not started, so no value is cut off at the range end.
        if (start + len > end) break;
        if (zeroGaps && start > laid) zero(laid, start - laid);
        put(start, bytes, len);
        laid = start + len;
        rel = laid;
    }
    if (zeroGaps && laid < end && valueLength <= 0) {
        // The tail too short for another copy is cleared as a gap.
        zero(laid, end - laid);
        laid = end;
    }
    // A fill that ran past the block end makes the used size the whole block. Otherwise the used
    // size may rise but is not lowered.
    if (r.offset + laid > S)
        SetUsedSize(m_size);
    else if (r.offset + laid > m_usedSize)
        SetUsedSize(static_cast<int32_t>(r.offset + laid));
}

// ---- files ----

bool IBuffer::Save(const char* name, int32_t offset, int32_t size) {
    if (name == nullptr) return false;
    Range r = UsedRange(m_usedSize, offset, size);
    // An empty range is still passed on, as a null pointer with length 0, and the file layer's
    // result is returned.
    return LoadSave_WriteSaveFile(name, r.size > 0 ? m_data + r.offset : nullptr, static_cast<size_t>(r.size));
}

bool IBuffer::Load(const char* name, int32_t srcOffset, int32_t size, int32_t destOffset) {
    if (name == nullptr || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0)
        return false;
    std::optional<std::vector<uint8_t>> bytes;
    // The save area wins: once a file exists there, the bundle is not tried, even if the read
    // fails.
    if (LoadSave_SaveFileExists(name))
        bytes = LoadSave_ReadSaveFile(name);
    else if (LoadSave_BundleFileExists(name))
        bytes = LoadSave_ReadBundleFile(name);
    if (!bytes) return false;
    // Must come before the copy below, which narrows the length to int32.
    if (bytes->size() > static_cast<size_t>(kBufferMaxSize)) {
        DebugConsole->Output("buffer load: file %s is too large for a buffer\n", name);
        return false;
    }
    // The copy's result is not passed on, so a destination offset past the end of a fixed buffer
    // still returns true with nothing copied.
    if (!bytes->empty())
        Buffer_CopyMemoryToBuffer(this, bytes->data(), static_cast<int32_t>(bytes->size()), srcOffset, size, destOffset,
                                  m_type == buffer_grow || m_size == 0, m_type == buffer_wrap, false);
    return true;
}

// ---- base64 ----

bool IBuffer::Base64Encode(std::string& out, int32_t offset, int32_t size) {
    Range r = UsedRange(m_usedSize, offset, size);
    out.clear();
    // Four characters per started group of three bytes: 5 bytes reserve 8. An empty range gives an
    // empty string and true.
    out.reserve(static_cast<size_t>((r.size + 2) / 3 * 4));
    const uint8_t* p = m_data + r.offset;
    int64_t n = r.size;
    for (int64_t i = 0; i < n; i += 3) {
        // Missing bytes of the last group stay zero bits and their characters become '='. The
        // single byte 0x41 gives 0x410000, then indexes 16 and 16, so "QQ==".
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < n) v |= p[i + 2];
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < n ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? kBase64Alphabet[v & 63] : '=');
    }
    return true;
}

bool IBuffer::Base64Decode(const char* text, int32_t destOffset, int32_t size) {
    if (text == nullptr) return false;
    size_t len = std::strlen(text);
    int64_t n = Base64DecodedLength(text, len);
    if (n <= 0) return false;
    if (n > kBufferMaxSize) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    n = Base64DecodeInto(text, len, bytes.data(), n);
    // A negative or too large size takes all decoded bytes. Size 0 copies nothing and still
    // returns true.
    int32_t take = size < 0 || size > n ? static_cast<int32_t>(n) : size;
    if (take > 0)
        Buffer_CopyMemoryToBuffer(this, bytes.data(), static_cast<int32_t>(n), 0, take, destOffset,
                                  m_type == buffer_grow || m_size == 0, m_type == buffer_wrap, false);
    return true;
}

// ---- digests ----

bool IBuffer::MD5(std::string& out, int32_t offset, int32_t size) {
    if (m_size <= 0) return false;
    // The range follows the block size, not the used size, so bytes never written count too. With
    // a negative size and offset 4 in a block of 10, a fixed buffer digests 6 bytes and a wrap
    // buffer all 10, starting at 4.
    Range r = WholeRange(m_size, m_type == buffer_wrap, offset, size);
    MD5Context ctx;
    MD5_Init(&ctx);
    ForEachPiece(m_data, m_size, r,
                 [&](const uint8_t* p, int64_t n) { MD5_Update(&ctx, p, static_cast<uint32_t>(n)); });
    MD5_Final(&ctx);
    out.clear();
    for (uint8_t b : ctx.digest) AppendHex(out, b, 2);
    return true;
}

bool IBuffer::SHA1(std::string& out, int32_t offset, int32_t size) {
    if (m_size <= 0) return false;
    Range r = WholeRange(m_size, m_type == buffer_wrap, offset, size);
    SHA1Context ctx;
    SHA1_Init(&ctx);
    ForEachPiece(m_data, m_size, r,
                 [&](const uint8_t* p, int64_t n) { SHA1_Update(&ctx, p, static_cast<int32_t>(n)); });
    // On failure out keeps its earlier content, since it is cleared only afterwards.
    if (!SHA1_Final(&ctx)) return false;
    out.clear();
    for (uint32_t w : ctx.state) AppendHex(out, w, 8);
    return true;
}

bool IBuffer::CRC32(double& out, int32_t offset, int32_t size) {
    if (m_size <= 0) return false;
    Range r = WholeRange(m_size, m_type == buffer_wrap, offset, size);
    // The running value is carried from piece to piece, so a range that wraps gives the same
    // result as its bytes laid end to end. A double holds any 32-bit result exactly.
    uint32_t crc = 0xFFFFFFFFu;
    ForEachPiece(m_data, m_size, r,
                 [&](const uint8_t* p, int64_t n) { crc = CRC_CalcContinue(p, static_cast<int32_t>(n), crc); });
    out = static_cast<double>(crc);
    return true;
}

// ---- zlib ----

bool IBuffer::Compress(int32_t offset, int32_t size, std::vector<uint8_t>& out) {
    out.clear();
    Range r = UsedRange(m_usedSize, offset, size);
    if (r.size <= 0) return false;
    // compressBound gives the worst-case size, so the output cannot run out of room. The variable
    // is the capacity going in and the actual length coming out, which the later resize trims to.
    uLongf bound = compressBound(static_cast<uLong>(r.size));
    out.resize(bound);
    int rc = compress2(out.data(), &bound, m_data + r.offset, static_cast<uLong>(r.size), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) {
        out.clear();
        return false;
    }
    out.resize(bound);
    return true;
}

// Reads from offset 0 whatever the position is, and leaves the buffer itself unchanged. Bytes
// after the end of the stream are ignored.
bool IBuffer::Decompress(std::vector<uint8_t>& out) {
    out.clear();
    z_stream zs;
    // Null allocator fields make zlib use its own default allocation.
    std::memset(&zs, 0, sizeof zs);
    int rc = inflateInit(&zs);
    if (rc != Z_OK) {
        DebugConsole->Output("inflateInit failed with error:%d\n", rc);
        return false;
    }
    // The step is both the first output size and the amount added each time: 3000 used bytes give
    // 8192, 10000 give 20000. The doubling is done in 64 bits because it could overflow an int32.
    int64_t step = 8192;
    if (static_cast<int64_t>(m_usedSize) * 2 > step) step = static_cast<int64_t>(m_usedSize) * 2;
    int64_t limit = s_decompressLimit;
    if (step > limit) step = limit;
    out.resize(static_cast<size_t>(step));
    zs.next_in = m_data;
    zs.avail_in = static_cast<uInt>(m_usedSize);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    bool ended = false;
    while (true) {
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible. The avail_out test below decides
        // whether output room or input was lacking.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            DebugConsole->Output("inflate failed with error:%d %s\n", rc, zs.msg ? zs.msg : "");
            break;
        }
        if (zs.avail_out == 0) {
            int64_t have = static_cast<int64_t>(out.size());
            if (have >= limit) {
                DebugConsole->Output("inflate failed with error:%d %s\n", Z_MEM_ERROR,
                                     "output larger than the decompression limit");
                break;
            }
            int64_t grown = have + step > limit ? limit : have + step;
            out.resize(static_cast<size_t>(grown));
            // The resize may move the vector, so the output pointer is set again from its start
            // plus the bytes already there.
            zs.next_out = out.data() + have;
            zs.avail_out = static_cast<uInt>(grown - have);
            continue;
        }
        // Output room left but no progress: the input ran out before the stream ended.
        DebugConsole->Output("inflate failed with error:%d %s\n", Z_BUF_ERROR, "truncated stream");
        break;
    }
    // Releases zlib's state and drops partial output, so a caller never receives half a stream.
    if (!ended) {
        inflateEnd(&zs);
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(zs.total_out));
    inflateEnd(&zs);
    return true;
}

// ---- surfaces ----

bool IBuffer::GetSurface(int32_t surfaceId) {
    const BufferSurfaceHooks& h = g_BufferSurfaceHooks;
    if (!h.exists || !h.readPixels || !h.exists(surfaceId)) return false;
    int32_t w = 0, hgt = 0;
    std::vector<uint8_t> pixels;
    if (!h.readPixels(surfaceId, &w, &hgt, pixels) || w <= 0 || hgt <= 0) return false;
    int64_t row = static_cast<int64_t>(w) * 4;
    // The delivered pixels are checked against the reported dimensions before any row pointer is
    // formed.
    if (static_cast<int64_t>(pixels.size()) < row * hgt) return false;
    // Writes at the current position and advances it row by row. The first row WriteRaw refuses
    // ends the loop, but the result is still true.
    for (int32_t y = 0; y < hgt; ++y)
        if (WriteRaw(1, pixels.data() + row * y, static_cast<int32_t>(row)) != kBufferOK) break;
    return true;
}

// Works from the given offset, not the position, and checks against the block size, not the used
// size. A 16 x 16 surface at offset 100 needs 1124 bytes. The pixels must lie in one run, so a
// wrap buffer does not continue at 0 here.
bool IBuffer::SetSurface(int32_t surfaceId, int32_t offset) {
    const BufferSurfaceHooks& h = g_BufferSurfaceHooks;
    if (!h.exists || !h.size || !h.writePixels || !h.exists(surfaceId)) return false;
    int32_t w = 0, hgt = 0;
    if (!h.size(surfaceId, &w, &hgt) || w <= 0 || hgt <= 0 || offset < 0) return false;
    int64_t need = static_cast<int64_t>(w) * hgt * 4 + offset;
    if (m_size < need) return false;
    h.writePixels(surfaceId, m_data + offset, w, hgt);
    return true;
}
