// DebugWire.h: the byte forms of the debugger link: a reply under construction (little-endian words, the link's
// strings) and a reader over a request that never reads past its end.
//
// A request is outside input. Every read checks the bytes left; a read past the end marks the request failed and
// gives zero, so a request handler can read on without care and the link looks at Failed() once at the end (a
// failed request is logged and answered with nothing). Counts announced by a request bound nothing by themselves:
// each entry costs at least one read, so a loop over a huge count stops at the first failed read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

constexpr uint32_t kDebugMagic = 0xBE11C0DE;
constexpr uint32_t kDebugRequestWord = 44;
constexpr int kDebugRequestHeader = 16;
constexpr int kDebugReplyHeader = 12;

class DebugReply {
public:
    std::vector<uint8_t> bytes;

    size_t Size() const { return bytes.size(); }
    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void S32(int32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    void F64(double v) { Raw(&v, 8); }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void PatchU32(size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
    // u32 (length + 1), the bytes, a zero; a null text is written as "<null>".
    void String(const char* text) {
        if (!text) text = "<null>";
        const size_t n = strlen(text);
        U32(uint32_t(n + 1));
        Raw(text, n);
        U8(0);
    }
    // As String, cut to 255 bytes (a longer text is sent as u32 256, its first 255 bytes and a zero).
    void ShortString(const char* text) {
        if (!text) text = "<null>";
        size_t n = strlen(text);
        if (n > 255) n = 255;
        U32(uint32_t(n + 1));
        Raw(text, n);
        U8(0);
    }
    // The reply header: magic, the size (patched by Finish), the command.
    void Header(uint32_t command) {
        U32(kDebugMagic);
        U32(0);
        U32(command);
    }
    void Finish() { PatchU32(4, uint32_t(bytes.size())); }
};

class DebugRequest {
public:
    DebugRequest(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Failed() const { return m_failed; }
    size_t Left() const { return m_size - m_pos; }
    void Skip(size_t n) {
        if (!Take(n)) return;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    double F64() { return Get<double>(); }
    // A counted string: u32 n, then n bytes (the text ends at the first zero among them, or after n bytes).
    std::string CountedString() {
        const uint32_t n = U32();
        const uint8_t* p = Take(n);
        if (!p) return std::string();
        const void* zero = memchr(p, 0, n);
        return std::string(reinterpret_cast<const char*>(p), zero ? size_t(static_cast<const uint8_t*>(zero) - p) : n);
    }
    // n bytes in place, or null (failed) when fewer are left.
    const uint8_t* Take(size_t n) {
        if (m_failed || n > m_size - m_pos) {
            m_failed = true;
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += n;
        return p;
    }

private:
    template <class T>
    T Get() {
        T v{};
        if (const uint8_t* p = Take(sizeof(T))) memcpy(&v, p, sizeof(T));
        return v;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_failed = false;
};
