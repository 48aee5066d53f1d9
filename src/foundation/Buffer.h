// Buffer.h: binary buffers (IBuffer) with typed, position-based access, and the buffer table that names them by id.
//
// A buffer is a block of bytes with a read/write position. Four kinds: fixed (refuses to write past its end),
// grow (doubles its size as needed), wrap (continues at offset 0 past its end), fast (bytes only, no alignment).
// Type 4 (vertex) behaves as fixed. Typed writes and reads align the position first; peek, poke and the byte
// operations do not. Every multi-byte value is little-endian.
//
// Values cross this interface as a BufferValue (a real, a 32- or 64-bit integer or a text view): the script
// layer converts its own values to and from it, C++ callers use the typed helpers (WriteInt, WriteReal,
// WriteText, ReadInt, ReadReal, ReadText). A text read back is a view into the buffer's bytes, valid until
// the buffer next changes: nothing is allocated per value.
//
// Every operation checks its range: a read past the end gives real -3 and -1, a write that does not fit a
// fixed buffer gives -2, sizes are limited to kBufferMaxSize, and no operation reads or writes outside the
// block. A buffer has no lock: one thread uses it at a time. The table's slot allocation takes "Buffer_Alloc".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Buffer kinds.
enum : int32_t { buffer_fixed = 0, buffer_grow = 1, buffer_wrap = 2, buffer_fast = 3, buffer_vbuffer = 4 };

// Data types.
enum : int32_t {
    buffer_u8 = 1,
    buffer_s8 = 2,
    buffer_u16 = 3,
    buffer_s16 = 4,
    buffer_u32 = 5,
    buffer_s32 = 6,
    buffer_f16 = 7,
    buffer_f32 = 8,
    buffer_f64 = 9,
    buffer_bool = 10,
    buffer_string = 11,
    buffer_u64 = 12,
    buffer_text = 13
};

// Return codes of the position-based operations.
enum : int32_t { kBufferOK = 0, kBufferBadType = -1, kBufferNoRoom = -2, kBufferFastOnlyU8 = -4 };

// The largest size a buffer may have (size plus the largest alignment must fit an int32).
constexpr int64_t kBufferMaxSize = INT32_MAX - 1024;

// A value written to or read from a buffer.
struct BufferValue {
    enum class Kind : uint8_t { Real, Int32, Int64, Text };
    Kind kind = Kind::Real;
    double real = 0.0;
    int64_t integer = 0;
    const char* text = nullptr; // Text: the bytes (not necessarily zero-terminated), null for "no text"
    int32_t length = 0;         // Text: the byte count

    static BufferValue Real(double v) {
        BufferValue b;
        b.kind = Kind::Real;
        b.real = v;
        return b;
    }
    static BufferValue Int32(int32_t v) {
        BufferValue b;
        b.kind = Kind::Int32;
        b.integer = v;
        return b;
    }
    static BufferValue Int64(int64_t v) {
        BufferValue b;
        b.kind = Kind::Int64;
        b.integer = v;
        return b;
    }
    // Null text stays null (a write of it returns -1).
    static BufferValue Text(const char* t);
    static BufferValue Text(const char* t, int32_t n) {
        BufferValue b;
        b.kind = Kind::Text;
        b.text = t;
        b.length = n;
        return b;
    }

    bool IsNumber() const { return kind != Kind::Text; }
    // A number as a double (text gives 0).
    double AsReal() const {
        return kind == Kind::Real ? real : kind == Kind::Text ? 0.0 : static_cast<double>(integer);
    }
    // A number as a 64-bit integer: reals truncate toward zero; NaN and values outside the range give 0.
    int64_t AsInt64() const;
};

// What a script value must be converted to before a write of the data type (the argument conversions).
enum class BufferConversion : uint8_t { None, Int32, Uint32, Int64, Real, Single, Bool, Text };
BufferConversion Buffer_ConversionFor(int32_t dataType);

// Bytes of a data type: 1 to 8 for the numbers and bool, 0 for strings, text and unknown codes.
int32_t Buffer_SizeOf(int32_t dataType);

// IEEE 754 half precision from single (round half up in the mantissa, overflow to infinity) and back (exact).
uint16_t Buffer_FloatToHalf(float value);
float Buffer_HalfToFloat(uint16_t half);

struct BufferSurfaceHooks;

class IBuffer {
public:
    // size (0 to kBufferMaxSize), type, alignment (its smallest power of two at least alignment mod 512, at
    // least 1). The block is zero-filled. When the allocation fails the buffer has size 0 (Valid() is false).
    IBuffer(int32_t size, int32_t type, int32_t alignment);
    // Adopts a block: data is the block itself; freed with the buffer (MemoryManager_Free) when owns is set.
    IBuffer(void* block, int32_t size, int32_t type, int32_t alignment, bool owns);
    // Empty: size 0, alignment 1, grow, no block (for loads and decodes into a new buffer).
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    // ---- position-based operations ----
    // Aligns the position, writes, advances. 0, -1 (unknown type or no text), -2 (no room), -4 (fast).
    virtual int32_t Write(int32_t dataType, const BufferValue& value);
    // kind must be 1. Copies length bytes at the position (grow buffers grow), advances. 0, -2, -4.
    virtual int32_t WriteRaw(int32_t kind, const void* bytes, int32_t length);
    // Aligns the position, reads, advances. 0; -1 with real -3 past the end, with real 0 for an unknown type.
    virtual int32_t Read(int32_t dataType, BufferValue& out);
    // base 0 start, 1 relative, 2 end; returns the new position.
    virtual int32_t Seek(int32_t base, int32_t offset);
    // Reads at an offset without moving; out untouched when the offset is out of range.
    virtual void Peek(int32_t offset, int32_t dataType, BufferValue& out);
    // Writes at an offset without moving or growing.
    virtual void Poke(int32_t offset, int32_t dataType, const BufferValue& value);

    // ---- whole-content operations (BufferOps.cpp) ----
    // Writes the used range [offset, offset + size) (size < 0: to the end) to a save-area file, whole.
    virtual bool Save(const char* name, int32_t offset, int32_t size);
    // Reads a file (save area first, then the bundle) and copies [srcOffset, srcOffset + size) of it in at
    // destOffset. True whenever the file was read.
    virtual bool Load(const char* name, int32_t srcOffset, int32_t size, int32_t destOffset);
    virtual bool Base64Encode(std::string& out, int32_t offset, int32_t size);
    virtual bool Base64Decode(const char* text, int32_t destOffset, int32_t size);
    // False (out untouched) for a buffer of size 0.
    virtual bool MD5(std::string& out, int32_t offset, int32_t size);
    virtual bool SHA1(std::string& out, int32_t offset, int32_t size);
    virtual bool CRC32(double& out, int32_t offset, int32_t size);
    virtual void Resize(int32_t newSize);
    virtual int32_t CopyTo(int32_t srcOffset, int32_t size, IBuffer* dest, int32_t destOffset);
    // valueLength > 0: copies every valueLength bytes; otherwise one copy at every aligned offset.
    virtual void Fill(int32_t offset, int32_t size, int32_t dataType, const BufferValue& value, int32_t valueLength,
                      bool zeroGaps);
    virtual bool GetSurface(int32_t surfaceId);
    virtual bool SetSurface(int32_t surfaceId, int32_t offset);
    // zlib at the default level over the used range; empty when the range is empty or zlib fails.
    virtual bool Compress(int32_t offset, int32_t size, std::vector<uint8_t>& out);
    // Inflates the used bytes as one zlib stream; false (and a debug-console line) for a corrupt or
    // truncated stream or output beyond the decompression limit.
    virtual bool Decompress(std::vector<uint8_t>& out);

    // ---- byte and string helpers ----
    int32_t ReadBytes(void* destination, int32_t itemSize, int32_t itemCount);
    int32_t WriteBytes(const void* source, int32_t itemSize, int32_t itemCount);
    // A buffer_string at the position; false when what was read is not a string.
    bool ReadString(std::string& out);
    // Writes text (null: the one-character text 0x04) as buffer_string.
    int32_t WriteString(const char* text);

    // ---- typed helpers for C++ callers ----
    int32_t WriteInt(int32_t dataType, int64_t v) { return Write(dataType, BufferValue::Int64(v)); }
    int32_t WriteReal(int32_t dataType, double v) { return Write(dataType, BufferValue::Real(v)); }
    int32_t WriteText(int32_t dataType, const char* t) { return Write(dataType, BufferValue::Text(t)); }
    // False past the end or for a type that does not give that kind of value.
    bool ReadInt(int32_t dataType, int64_t& out);
    bool ReadReal(int32_t dataType, double& out);
    bool ReadText(int32_t dataType, std::string& out);

    // ---- fields ----
    uint8_t* Data() const { return m_data; }
    int32_t Size() const { return m_size; }
    int32_t Alignment() const { return m_alignment; }
    int32_t Type() const { return m_type; }
    int32_t Tell() const { return m_position; }
    int32_t UsedSize() const { return m_usedSize; }
    int32_t WrapPhase() const { return m_wrapPhase; }
    bool Valid() const { return !m_allocFailed; }
    bool OwnsData() const { return m_ownsData; }
    void SetUsedSize(int32_t used);
    // Enlarges the block to at least `size` bytes (new bytes zero) without moving the position; false when refused.
    bool EnsureSize(int64_t size) { return size <= m_size || Reallocate(size); }

    int32_t m_users = 0; // pending operations using the buffer (async loads, request bodies)

protected:
    // Resizes the block to exactly newSize (kept bytes copied, the rest zeroed). False when refused.
    bool Reallocate(int64_t newSize);
    // Grows a grow buffer so that `end` fits: doubling, or exactly `end` from size 0. False when it cannot.
    bool GrowToHold(int64_t end, bool doubling);
    void AlignPosition();
    // Brings a wrap buffer's position into 0..size-1, adding the wrapped bytes to the phase.
    void WrapPosition();
    void SetWrappedPosition(int64_t p);
    void RaiseUsed(int64_t end);
    void CopyIn(int64_t at, const uint8_t* bytes, int32_t n);  // wrap-aware, at in range
    void CopyOut(int64_t at, uint8_t* bytes, int32_t n) const; // wrap-aware, at in range

    void* m_raw = nullptr;
    int32_t m_allocated = 0;
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_alignment = 1;
    int32_t m_type = buffer_grow;
    int32_t m_position = 0;
    int32_t m_usedSize = 0;
    int32_t m_wrapPhase = 0;
    bool m_ownsData = true;
    bool m_allocFailed = false;
};

// Types fixed, grow, wrap and vertex.
class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override;
};

// Type fast: bytes only (buffer_u8), no alignment, no wrapping, no growth.
class Buffer_Fast : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override;
    int32_t Write(int32_t dataType, const BufferValue& value) override;
    int32_t Read(int32_t dataType, BufferValue& out) override;
    void Peek(int32_t offset, int32_t dataType, BufferValue& out) override;
    void Poke(int32_t offset, int32_t dataType, const BufferValue& value) override;
};

// Alignment used for a requested one: smallest power of two >= (requested mod 512), at least 1.
int32_t Buffer_NormaliseAlignment(int32_t requested);

// ---- copying (BufferOps.cpp) ----

// Copies [srcOffset, srcOffset + size) of a source block (size < 0: all of it) into a buffer at destOffset;
// the destination offset after the copy, or -1.
int32_t Buffer_CopyMemoryToBuffer(IBuffer* dest, const uint8_t* src, int32_t srcLength, int32_t srcOffset, int32_t size,
                                  int32_t destOffset, bool grow, bool destWraps, bool srcWraps);
int32_t Buffer_CopyMemoryToMemory(uint8_t* dest, int32_t destLength, const uint8_t* src, int32_t srcLength,
                                  int32_t srcOffset, int32_t size, int32_t destOffset, bool destWraps, bool srcWraps);

// Upper bound of Decompress output (default 256 MiB); a stream that inflates beyond it is refused.
void Buffer_SetDecompressLimit(int64_t bytes);
int64_t Buffer_GetDecompressLimit();

// Surfaces are a higher layer's: it installs these; without them GetSurface/SetSurface do nothing.
struct BufferSurfaceHooks {
    bool (*exists)(int32_t surfaceId) = nullptr;
    // Fills width x height x 4 RGBA bytes; false when the pixels cannot be read.
    bool (*readPixels)(int32_t surfaceId, int32_t* width, int32_t* height, std::vector<uint8_t>& out) = nullptr;
    bool (*size)(int32_t surfaceId, int32_t* width, int32_t* height) = nullptr;
    void (*writePixels)(int32_t surfaceId, const uint8_t* rgba, int32_t width, int32_t height) = nullptr;
};
extern BufferSurfaceHooks g_BufferSurfaceHooks;

// ---- the buffer table (BufferTable.cpp) ----

// Reserves the first empty entry (growing the table: 32, then doubling) and returns its id.
int32_t Buffer_AllocSlot();
// A new buffer of that type (3: Buffer_Fast; 0, 1, 2, 4: Buffer_Standard) in a new entry; its id. -1 for an
// unknown type, a size outside 0..kBufferMaxSize or a failed allocation (no entry is kept then).
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// A buffer holding the block: fast buffers copy it, the others adopt it (freed with the buffer when owns is
// set; the block must come from MemoryManager_Alloc). Used size = size. The id, or -1.
int32_t Buffer_CreateFromData(void* block, int32_t size, bool owns, int32_t type, int32_t alignment);
// Puts an existing buffer into a new entry (the table owns it from then on); its id.
int32_t Buffer_Adopt(IBuffer* buffer);
// The buffer, or null for an id outside the table or an empty or reserved entry.
IBuffer* Buffer_Get(int32_t id);
// Deletes the buffer and empties the entry; nothing for an invalid id.
void Buffer_Destroy(int32_t id);
void Buffer_DestroyAll();
int32_t Buffer_CountLive();
// Capacity of the table (for tests).
int32_t Buffer_TableCapacity();
