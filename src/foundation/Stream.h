// Stream.h: CStream, the growable in-memory byte stream of the older resource formats.
//
// Little-endian integers, 64-bit integers and doubles, length-prefixed strings and
// sub-streams, zlib-compressed blocks, and an upper-case hex text form of the bytes.
//
// Size is the capacity of the buffer: a written stream is followed by zero bytes up to its
// size, because growth zero-fills. Reads past the size give zero values and never fail;
// lengths read from the stream are never trusted beyond the bytes actually there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CStream {
public:
    explicit CStream(int64_t capacity = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    uint8_t* GetBuffer() const { return m_buffer; }
    int64_t GetPosition() const { return m_position; }
    int64_t GetSize() const { return m_size; }
    void SetPosition(int64_t position) { m_position = position; }
    // Origin 0: offset, 1: position + offset, 2: size + offset; returns the new position.
    int64_t Seek(int64_t offset, int origin);
    // Reads the caller's buffer from position 0; the stream never frees it.
    void Attach(uint8_t* buffer, int64_t size);

    // Whole file, save area first, else the bundle; keeps the bytes after the first `skip`.
    // The position is left as it was. False (and an empty stream) when the file is missing.
    bool LoadFromFile(const char* name, int64_t skip);
    // Writes bytes 0..position to the full path (replacing the file as a whole).
    bool SaveToFile(const char* fullPath) const;

    int64_t WriteBytes(const void* bytes, int64_t count);
    int64_t WriteInteger(int32_t value);
    int64_t WriteInt64(int64_t value);
    int64_t WriteReal(double value);
    int64_t WriteBoolean(bool value);
    int64_t WriteString(const char* text);
    // Deflates the whole source (0..size) and writes it as a compressed block.
    int64_t WriteCompressed(CStream* source);

    int32_t ReadInteger();
    int64_t ReadInt64();
    double ReadReal();
    bool ReadBoolean();
    int64_t ReadBuffer(void* destination, int64_t count);
    // nullopt for length 0 (the null string) and for a negative length.
    std::optional<std::string> ReadString();
    std::unique_ptr<CStream> ReadStream();
    void SkipBlock();
    // Inflates the compressed block at the position; null when it is corrupt or truncated.
    std::unique_ptr<CStream> ZDecompressStream();

    // n = 0: a copy of the whole source from its start, the source moves to its end.
    // Otherwise the next min(n, remaining) bytes, as a view with borrow, else as a copy.
    void InitFromStream(CStream* source, int64_t n, bool borrow);

    // Hex text of bytes 0..position; "" when the position is below 1.
    std::string ConvertToString() const;
    void ConvertFromString(const char* text);

    // zlib: source from its position to its size, appended to this stream. 0, the zlib
    // error, -3 for input that ends early, or -1 when this stream cannot grow.
    int Deflate(CStream* source, int level);
    int Inflate(CStream* source);

private:
    bool Reserve(int64_t needed); // room for `needed` bytes at the position
    void FreeBuffer();
    int64_t ReadRaw(void* out, int64_t width); // zero-fills what lies past the size

    bool m_borrowed = false;
    int64_t m_size = 0;
    int64_t m_position = 0;
    uint8_t* m_buffer = nullptr;
};
