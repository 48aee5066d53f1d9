// Stream.cpp: CStream, byte stream with typed little-endian access, hex text and zlib blocks.
#include "foundation/Stream.h"

#include "foundation/FileLayer.h"
#include "foundation/MemoryManager.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

static_assert(std::endian::native == std::endian::little,
              "the stream formats are little-endian and are copied as they are");

namespace {
// Size of the input pieces and of the output buffer on the stack, small enough for zlib's 32-bit
// counters.
constexpr int kStreamZlibChunk = 16384;
constexpr const char* kStreamSource = "Files/Support/Support_Stream";

// Stream storage comes from the memory manager, cleared, so growth leaves zeros behind.
uint8_t* Stream_Alloc(int64_t size, int line) {
    return static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<uint64_t>(size), kStreamSource, line, true));
}

// Returns -1 for anything that is not a hex digit, including the terminating zero;
// ConvertFromString ends its scan on that.
int Stream_HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

CStream::CStream(int64_t capacity) {
    if (capacity > 0 && static_cast<uint64_t>(capacity) <= SIZE_MAX) {
        m_buffer = Stream_Alloc(capacity, __LINE__);
        // The size is set only once the storage exists. It counts storage, not bytes written: a
        // new stream of capacity 16 already reads as 16 zero bytes.
        if (m_buffer != nullptr) m_size = capacity;
    }
}

CStream::~CStream() { FreeBuffer(); }

// Drops the storage, freeing it only when the stream owns it. The position stays as it is.
void CStream::FreeBuffer() {
    if (!m_borrowed) MemoryManager_Free(m_buffer);
    m_buffer = nullptr;
    m_borrowed = false;
    m_size = 0;
}

// Moves the position without any range check, so it may end up negative or past the end. Reads
// then give nothing, and Reserve refuses a negative position but grows the storage up to one past
// the end. An unknown origin leaves the position alone.
int64_t CStream::Seek(int64_t offset, int origin) {
    switch (origin) {
    case 0: m_position = offset; break;
    case 1: m_position += offset; break;
    case 2: m_position = m_size + offset; break;
    default: break;
    }
    return m_position;
}

// The stream reads the caller's memory in place and never frees it, so the buffer must outlive its
// use here. A write that fits goes straight into that memory; one that does not moves the stream
// to its own copy in Reserve.
void CStream::Attach(uint8_t* buffer, int64_t size) {
    FreeBuffer();
    m_buffer = buffer;
    m_size = buffer != nullptr && size > 0 ? size : 0;
    m_borrowed = true;
    m_position = 0;
}

// Makes room for needed bytes at the position and leaves the position unchanged. On failure the
// old buffer and size stay valid.
bool CStream::Reserve(int64_t needed) {
    // Bounding the end of the write by half the 64-bit range keeps the additions here from
    // overflowing.
    if (m_position < 0 || needed < 0 || m_position > INT64_MAX / 2 - needed) return false;
    if (m_size - m_position >= needed && m_buffer != nullptr) return true;
    // Doubling keeps many small writes cheap. Size 16, position 14 and 4 bytes needed give max(32,
    // 18) = 32; after a seek to 100 the same write gives max(32, 104) = 104. The size can
    // therefore exceed what was written, and the position is what marks the end of the data.
    int64_t newSize = std::max(m_size * 2, m_position + needed);
    if (static_cast<uint64_t>(newSize) > SIZE_MAX) return false;
    uint8_t* grown;
    if (m_borrowed) {
        // The buffer is someone else's: writing moves the stream onto its own copy.
        grown = Stream_Alloc(newSize, __LINE__);
        if (grown != nullptr && m_buffer != nullptr && m_size > 0)
            std::memcpy(grown, m_buffer, static_cast<size_t>(m_size));
    } else {
        // The manager zero-fills what it adds, and keeps the old block when it fails.
        grown = static_cast<uint8_t*>(
            MemoryManager_ReAlloc(m_buffer, static_cast<uint64_t>(newSize), kStreamSource, __LINE__));
    }
    if (grown == nullptr) return false;
    m_buffer = grown;
    m_borrowed = false;
    m_size = newSize;
    return true;
}

// Every typed write ends here. It is all or nothing: the result is either count or 0, and 0 leaves
// the position where it was.
int64_t CStream::WriteBytes(const void* bytes, int64_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    if (!Reserve(count)) return 0;
    std::memmove(m_buffer + m_position, bytes, static_cast<size_t>(count));
    m_position += count;
    return count;
}

int64_t CStream::WriteInteger(int32_t value) { return WriteBytes(&value, 4); }
int64_t CStream::WriteInt64(int64_t value) { return WriteBytes(&value, 8); }
int64_t CStream::WriteReal(double value) { return WriteBytes(&value, 8); }
// A boolean takes four bytes, matching ReadBoolean.
int64_t CStream::WriteBoolean(bool value) { return WriteInteger(value ? 1 : 0); }

// Layout is a 32-bit byte count, then the bytes without a terminating zero. A null text is written
// like an empty one, as a count of 0, which ReadString returns as nullopt.
int64_t CStream::WriteString(const char* text) {
    size_t len = text != nullptr ? std::strlen(text) : 0;
    if (len > INT32_MAX) return 0;
    int64_t written = WriteInteger(static_cast<int32_t>(len));
    if (written == 0) return 0;
    return written + WriteBytes(text, static_cast<int64_t>(len));
}

int64_t CStream::ReadRaw(void* out, int64_t width) {
    // Clearing first is what lets the typed readers return 0 outside the data and fill up a short
    // value: with only the bytes 34 12 (hex) left, ReadInteger gives 0x1234.
    std::memset(out, 0, static_cast<size_t>(width));
    if (m_buffer == nullptr || m_position < 0 || m_position >= m_size) return 0;
    // A value that starts inside the stream but runs past its size takes the bytes that are
    // there as its low part; the rest reads as zero.
    int64_t avail = std::min(width, m_size - m_position);
    std::memcpy(out, m_buffer + m_position, static_cast<size_t>(avail));
    m_position += avail;
    return avail;
}

int32_t CStream::ReadInteger() {
    int32_t v;
    ReadRaw(&v, 4);
    return v;
}

int64_t CStream::ReadInt64() {
    int64_t v;
    ReadRaw(&v, 8);
    return v;
}

double CStream::ReadReal() {
    double v;
    ReadRaw(&v, 8);
    return v;
}

bool CStream::ReadBoolean() { return ReadInteger() != 0; }

int64_t CStream::ReadBuffer(void* destination, int64_t count) {
    if (destination == nullptr || count <= 0 || m_buffer == nullptr || m_position < 0 || m_position >= m_size) return 0;
    int64_t n = std::min(count, m_size - m_position);
    std::memcpy(destination, m_buffer + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
}

std::optional<std::string> CStream::ReadString() {
    int32_t len = ReadInteger();
    if (len <= 0) return std::nullopt;
    // The length comes from the data, so the allocation is capped by the bytes left: a count of
    // 2,000,000 with 10 bytes remaining allocates 10.
    std::string text(static_cast<size_t>(std::min<int64_t>(len, std::max<int64_t>(m_size - m_position, 0))), '\0');
    int64_t got = ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    text.resize(static_cast<size_t>(got));
    // The text is zero-terminated: an embedded zero ends it.
    size_t zero = text.find('\0');
    // Only the returned text is cut; the position has already passed all the bytes that were read.
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

// Replaces this stream's content with n bytes from the source's position, or with the whole source
// when n is 0, and moves the source past what was taken. The source must be another stream,
// because this one's buffer is released first.
void CStream::InitFromStream(CStream* source, int64_t n, bool borrow) {
    FreeBuffer();
    m_position = 0;
    if (source == nullptr || n < 0) return;
    // This case always copies, even with borrow set, and ignores the source's position.
    if (n == 0) {
        if (source->m_size > 0 && source->m_buffer != nullptr) {
            m_buffer = Stream_Alloc(source->m_size, __LINE__);
            if (m_buffer != nullptr) {
                std::memcpy(m_buffer, source->m_buffer, static_cast<size_t>(source->m_size));
                m_size = source->m_size;
            }
        }
        source->m_position = source->m_size;
        return;
    }
    int64_t start = std::max<int64_t>(source->m_position, 0);
    int64_t remaining = source->m_buffer != nullptr ? std::max<int64_t>(source->m_size - start, 0) : 0;
    // A length read from the data is never trusted beyond the bytes that are there.
    int64_t take = std::min(n, remaining);
    if (take > 0) {
        if (borrow) {
            // The view points into the source's storage, so it is valid only until the source
            // frees or regrows its buffer.
            m_buffer = source->m_buffer + start;
            m_borrowed = true;
            m_size = take;
        } else {
            m_buffer = Stream_Alloc(take, __LINE__);
            if (m_buffer != nullptr) {
                std::memcpy(m_buffer, source->m_buffer + start, static_cast<size_t>(take));
                m_size = take;
            }
        }
    }
    source->m_position = start + take;
}

// Reads a 32-bit length and copies that many bytes into a new stream. The result is never null: a
// negative length gives an empty stream and moves only past the length field.
std::unique_ptr<CStream> CStream::ReadStream() {
    int32_t n = ReadInteger();
    auto result = std::make_unique<CStream>(0);
    result->InitFromStream(this, n, false);
    return result;
}

void CStream::SkipBlock() {
    int32_t n = ReadInteger();
    // May step past the end; the reads that follow then return zeros.
    if (n > 0) m_position += n;
}

// Reads a length-prefixed zlib block and returns its unpacked content, or null on a bad length or
// bad data. Once the length is accepted, this stream moves past the block whether or not unpacking
// succeeds.
std::unique_ptr<CStream> CStream::ZDecompressStream() {
    int32_t n = ReadInteger();
    FileLayer_DebugOutput("ZDecompressStream %d\n", n);
    if (n < 0) {
        FileLayer_DebugOutput("ZDecompressStream: bad block length %d\n", n);
        return nullptr;
    }
    CStream view(0);
    // Borrowing avoids copying the compressed bytes; Inflate only reads them, and the view is gone
    // before this function returns.
    view.InitFromStream(this, n, true);
    auto out = std::make_unique<CStream>(0);
    int rc = out->Inflate(&view);
    if (rc != 0) {
        FileLayer_DebugOutput("ZDecompressStream: corrupt or truncated block (zlib %d)\n", rc);
        return nullptr;
    }
    FileLayer_DebugOutput("Done ZDecompressStream\n");
    // Inflate leaves the position behind the last byte written, while callers read from the start.
    out->m_position = 0;
    return out;
}

// Compresses the source from its position to the end of its storage and appends the result at this
// stream's position. Returns 0, a zlib error, or -1 when the output could not be stored; output
// written before an error stays in the stream.
int CStream::Deflate(CStream* source, int level) {
    if (source == nullptr) return Z_STREAM_ERROR;
    z_stream zs{};
    int rc = deflateInit(&zs, level);
    if (rc != Z_OK) return rc;
    unsigned char out[kStreamZlibChunk];
    int64_t pos = std::max<int64_t>(source->m_position, 0);
    int64_t end = source->m_buffer != nullptr ? source->m_size : 0;
    int flush;
    do {
        int64_t piece = std::min<int64_t>(kStreamZlibChunk, std::max<int64_t>(end - pos, 0));
        zs.next_in = piece > 0 ? source->m_buffer + pos : nullptr;
        zs.avail_in = static_cast<uInt>(piece);
        pos += piece;
        // The last piece carries Z_FINISH. An empty source gets there at once with a piece of 0
        // bytes and still produces a complete zlib stream.
        flush = pos >= end ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = out;
            zs.avail_out = kStreamZlibChunk;
            rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&zs);
                return rc;
            }
            int64_t have = kStreamZlibChunk - zs.avail_out;
            if (have > 0 && WriteBytes(out, have) != have) {
                deflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    source->m_position = pos;
    deflateEnd(&zs);
    return 0;
}

// Unpacks one zlib stream from the source's position and appends the result here, with the same
// return values as Deflate.
int CStream::Inflate(CStream* source) {
    if (source == nullptr) return Z_STREAM_ERROR;
    z_stream zs{};
    int rc = inflateInit(&zs);
    if (rc != Z_OK) return rc;
    unsigned char out[kStreamZlibChunk];
    int64_t pos = std::max<int64_t>(source->m_position, 0);
    int64_t end = source->m_buffer != nullptr ? source->m_size : 0;
    do {
        int64_t piece = std::min<int64_t>(kStreamZlibChunk, std::max<int64_t>(end - pos, 0));
        // Without this exit, truncated input would keep the outer loop waiting for Z_STREAM_END
        // forever.
        if (piece == 0) {
            // The input ended before the zlib stream did.
            inflateEnd(&zs);
            return Z_DATA_ERROR;
        }
        zs.next_in = source->m_buffer + pos;
        zs.avail_in = static_cast<uInt>(piece);
        pos += piece;
        do {
            zs.next_out = out;
            zs.avail_out = kStreamZlibChunk;
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
            // Z_BUF_ERROR is left out on purpose: it only says that no progress was possible, as
            // when the previous call filled the output exactly, and the outer loop then supplies
            // more input.
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
                inflateEnd(&zs);
                return rc;
            }
            int64_t have = kStreamZlibChunk - zs.avail_out;
            if (have > 0 && WriteBytes(out, have) != have) {
                inflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0 && rc != Z_STREAM_END);
    } while (rc != Z_STREAM_END);
    // Gives back input that zlib did not use, so the source stands right behind the compressed
    // data: 16384 bytes supplied with 16284 unused leaves it at 100.
    source->m_position = pos - zs.avail_in;
    inflateEnd(&zs);
    return 0;
}

// Compresses all of the source's storage, not just the part after its position, and restores that
// position. The block is a 32-bit length followed by the data, as ZDecompressStream expects.
int64_t CStream::WriteCompressed(CStream* source) {
    if (source == nullptr) return 0;
    int64_t saved = source->m_position;
    source->m_position = 0;
    CStream packed(0);
    int rc = packed.Deflate(source, Z_DEFAULT_COMPRESSION);
    source->m_position = saved;
    if (rc != 0 || packed.m_size > INT32_MAX) {
        FileLayer_DebugOutput("WriteCompressed: zlib failed (%d)\n", rc);
        return 0;
    }
    // The block carries the compressed stream's whole storage, zero tail included.
    int64_t written = WriteInteger(static_cast<int32_t>(packed.m_size));
    if (written == 0) return 0;
    return written + WriteBytes(packed.m_buffer, packed.m_size);
}

std::string CStream::ConvertToString() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Only the bytes before the position are converted, so a stream rewound to 0 gives an empty
    // text.
    int64_t n = std::min(m_position, m_size);
    if (n < 1 || m_buffer == nullptr) return text;
    text.resize(static_cast<size_t>(n) * 2);
    for (int64_t i = 0; i < n; ++i) {
        text[static_cast<size_t>(2 * i)] = digits[m_buffer[i] >> 4];
        text[static_cast<size_t>(2 * i + 1)] = digits[m_buffer[i] & 0xF];
    }
    return text;
}

// Replaces the content with the bytes of a hex text, up to the first incomplete or invalid pair:
// "1F2" gives the single byte 0x1F. A null or empty text leaves the stream unchanged, while one
// that starts with an invalid pair empties it.
void CStream::ConvertFromString(const char* text) {
    if (text == nullptr || *text == '\0') return;
    size_t pairs = 0;
    // The first character is tested for the terminator before the second is read, so an odd-length
    // text is not read past its end.
    while (text[2 * pairs] != '\0' && text[2 * pairs + 1] != '\0' && Stream_HexValue(text[2 * pairs]) >= 0 &&
           Stream_HexValue(text[2 * pairs + 1]) >= 0)
        ++pairs;
    FreeBuffer();
    m_position = 0;
    if (pairs == 0) return;
    m_buffer = Stream_Alloc(static_cast<int64_t>(pairs), __LINE__);
    if (m_buffer == nullptr) return;
    for (size_t i = 0; i < pairs; ++i)
        m_buffer[i] = static_cast<uint8_t>(Stream_HexValue(text[2 * i]) << 4 | Stream_HexValue(text[2 * i + 1]));
    m_size = static_cast<int64_t>(pairs);
}

// A save file takes precedence over a bundle file of the same name. The old content is dropped
// first, so a failed load leaves no data behind.
bool CStream::LoadFromFile(const char* name, int64_t skip) {
    FreeBuffer();
    std::optional<std::vector<uint8_t>> data = LoadSave_ReadSaveFile(name);
    if (!data) data = LoadSave_ReadBundleFile(name);
    if (!data) return false;
    // A skip beyond the file is cut to its size: skipping 10 bytes of a 4-byte file succeeds with
    // no data, just as an empty file does.
    int64_t from = std::clamp<int64_t>(skip, 0, static_cast<int64_t>(data->size()));
    int64_t n = static_cast<int64_t>(data->size()) - from;
    if (n > 0) {
        m_buffer = Stream_Alloc(n, __LINE__);
        if (m_buffer == nullptr) return false;
        std::memcpy(m_buffer, data->data() + from, static_cast<size_t>(n));
        m_size = n;
    }
    return true;
}

bool CStream::SaveToFile(const char* fullPath) const {
    if (m_buffer == nullptr) return false;
    // Writes only up to the position, which leaves out the spare zeros from growth; after
    // rewinding to 0 there is nothing to write.
    int64_t n = std::clamp<int64_t>(m_position, 0, m_size);
    return LoadSave_WriteFileUTF8(fullPath, m_buffer, static_cast<size_t>(n));
}
