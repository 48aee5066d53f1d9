// Serialise.h: typed buffers and the byte form of script values, as saved games and variable lists store them.
//
// A value is written as its kind word (an s32 item) and then a payload whose items depend on the kind; an array is
// its length and then its elements, each written the same way. Items go through a ValueBuffer's typed Write and
// Read: little-endian, each placed at the buffer's aligned position.
//
// Reading never trusts the bytes: every count is checked against what is left in the buffer, nesting is bounded,
// and kinds whose payload is a live address (ptr, struct, accessor, iterator) come back as undefined, since an
// address taken from a file would point at nothing of this run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/RValue.h"

// Buffer data types (the script constants' values).
enum BufferDataType : int {
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

// The typed face of a byte buffer. Write converts the value to the data type and stores it at the aligned
// position; Read reads one item there into a fresh cell. Both advance the position.
class ValueBuffer {
public:
    virtual ~ValueBuffer();
    // 0 done; -1 unknown type or no text for a string; -2 no room.
    virtual int Write(int type, const RValue* value) = 0;
    // 0 done; -1 past the end (out = real -3) or unknown type (out = real 0).
    virtual int Read(int type, RValue* out) = 0;
    // Bytes left between the position and the end, for bounding counts read from the buffer.
    virtual int64_t Remaining() const = 0;
};

// A growable memory buffer (the kind game_save uses): grows on writes, alignment a power of two (1 packs items).
class MemoryValueBuffer : public ValueBuffer {
public:
    explicit MemoryValueBuffer(int alignment = 1);
    // A read-only copy of existing bytes (a saved game loaded back).
    MemoryValueBuffer(const void* bytes, size_t size, int alignment = 1);
    int Write(int type, const RValue* value) override;
    int Read(int type, RValue* out) override;
    int64_t Remaining() const override;

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t Position() const { return m_position; }
    void Seek(size_t position) { m_position = position; }
    int Alignment() const { return m_alignment; }

private:
    void Align();
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
    int m_alignment = 1;
};

// Typed item helpers: the write helpers return false when the buffer refused the item; the read helpers return
// false (and leave 0 or "" behind) when the item could not be read.
bool Buffer_WriteS32(ValueBuffer* b, int32_t v);
bool Buffer_WriteU32(ValueBuffer* b, uint32_t v);
bool Buffer_WriteF32(ValueBuffer* b, float v);
bool Buffer_WriteF64(ValueBuffer* b, double v);
bool Buffer_WriteU64(ValueBuffer* b, uint64_t v);
bool Buffer_WriteString(ValueBuffer* b, const char* text); // null writes the missing-text form (one byte 0x04)
bool Buffer_WriteBool(ValueBuffer* b, bool v);             // an s32 holding 0 or 1
bool Buffer_ReadS32(ValueBuffer* b, int32_t* v);
bool Buffer_ReadU32(ValueBuffer* b, uint32_t* v);
bool Buffer_ReadF32(ValueBuffer* b, float* v);
bool Buffer_ReadF64(ValueBuffer* b, double* v);
bool Buffer_ReadU64(ValueBuffer* b, uint64_t* v);
bool Buffer_ReadString(ValueBuffer* b, std::string* text);
bool Buffer_ReadBool(ValueBuffer* b, bool* v); // any value other than 0 is true

// Arrays nested deeper than this are neither written nor read (a self-containing array would never end).
constexpr int VALUE_SERIALISE_MAX_DEPTH = 256;

// Appends the value's encoding. False when the buffer refused an item or the value nests too deeply.
bool RValue_Serialise(const RValue* value, ValueBuffer* buffer);
// Reads one encoding into the value (released first). False when the bytes run out, a count is impossible or the
// nesting is too deep: the value is then left undefined and the buffer position is unspecified.
bool RValue_Deserialise(RValue* value, ValueBuffer* buffer);
