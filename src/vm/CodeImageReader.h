// CodeImageReader.h: bounds-checked reads from the loaded game image, shared by every chunk reader.
//
// The game image is untrusted input: every offset, count and length read from it is checked against
// the image before use, and a failed check leaves a one-line description of the problem instead of a
// read outside the image. Readers never write into the image except through the patching helpers of
// the code chunks, which check the same way.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

class ImageReader {
public:
    ImageReader() = default;
    ImageReader(const uint8_t* image, uint32_t size) : m_base(image), m_size(size) {}

    const uint8_t* Base() const { return m_base; }
    uint32_t Size() const { return m_size; }

    // True when [offset, offset + length) lies inside the image.
    bool InRange(uint64_t offset, uint64_t length) const {
        return m_base && offset <= m_size && length <= m_size - offset;
    }
    // Pointer into the image for a checked range, null (and an error) otherwise.
    const uint8_t* Ptr(uint64_t offset, uint64_t length, const char* what) {
        if (!InRange(offset, length)) {
            Fail("%s at offset %llu (%llu bytes) lies outside the file (%u bytes)", what, (unsigned long long)offset,
                 (unsigned long long)length, m_size);
            return nullptr;
        }
        return m_base + offset;
    }
    bool U32(uint64_t offset, uint32_t* out, const char* what) {
        const uint8_t* p = Ptr(offset, 4, what);
        if (!p) return false;
        std::memcpy(out, p, 4);
        return true;
    }
    bool S32(uint64_t offset, int32_t* out, const char* what) {
        const uint8_t* p = Ptr(offset, 4, what);
        if (!p) return false;
        std::memcpy(out, p, 4);
        return true;
    }
    bool U16(uint64_t offset, uint16_t* out, const char* what) {
        const uint8_t* p = Ptr(offset, 2, what);
        if (!p) return false;
        std::memcpy(out, p, 2);
        return true;
    }
    // A zero-terminated text at a file offset, whole inside the image; null (and an error) otherwise.
    // Offset 0 means "none" and gives null without an error.
    const char* String(uint32_t offset, const char* what) {
        if (offset == 0) return nullptr;
        if (!m_base || offset >= m_size) {
            Fail("%s: string offset %u lies outside the file (%u bytes)", what, offset, m_size);
            return nullptr;
        }
        const void* end = std::memchr(m_base + offset, 0, m_size - offset);
        if (!end) {
            Fail("%s: string at offset %u runs past the end of the file", what, offset);
            return nullptr;
        }
        return reinterpret_cast<const char*>(m_base + offset);
    }

    // The first problem met (later ones are dropped: the first explains the rest).
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    void Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!m_error.empty()) return;
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        m_error = buf;
    }
    void ClearError() { m_error.clear(); }

private:
    const uint8_t* m_base = nullptr;
    uint32_t m_size = 0;
    std::string m_error;
};

// Little-endian read of a u32 the caller has already range-checked.
inline uint32_t Image_ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Image_WriteU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The game image currently loaded (set by the loader before any chunk reader runs).
void CodeImage_Set(const uint8_t* image, uint32_t size);
const uint8_t* CodeImage_Base();
uint32_t CodeImage_Size();
inline ImageReader CodeImage_Reader() { return ImageReader(CodeImage_Base(), CodeImage_Size()); }
// A chunk reader that refuses its chunk records why here; the loader reports it as the load error.
void CodeImage_SetLoadError(const std::string& message);
const std::string& CodeImage_LoadError();
