// TextHelpers.cpp: base64, the growable formatted-text buffer, percent-encoding and the small text helpers.
#include "foundation/TextHelpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// This is the standard base64 alphabet, in which a character's index is its 6-bit value.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 character, -1 for anything else ('=' included).
int Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

// Each full 3-byte group becomes four characters taken from a 24-bit value. A final group of 1 or
// 2 bytes is padded with '='. The single byte 0x4D encodes as "TQ==". out needs room for the
// characters plus a terminating zero.
void Base64_Encode(const uint8_t* bytes, size_t length, char* out) {
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    const size_t rest = length - i;
    if (rest > 0) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | (rest > 1 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    out[o] = 0;
}

std::string Base64_Encode(const uint8_t* bytes, size_t length) {
    std::string out(Base64_EncodedSize(length), '\0');
    Base64_Encode(bytes, length, out.data());
    out.resize(out.size() - 1);
    return out;
}

// Characters are decoded four at a time, and each group stops at the first non-base64 character,
// '=' or the terminator among them. A group of 2 or 3 valid characters gives 1 or 2 bytes, so
// "TQ==" gives 0x4D.
size_t Base64_Decode(const char* text, size_t outSize, uint8_t* out, bool textFlag) {
    size_t written = 0;
    if (!text || !out) return 0;
    auto put = [&](uint8_t b) {
        // Bytes beyond outSize are dropped, so the output is never overrun.
        if (written < outSize) out[written++] = b;
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        int v[4];
        int k = 0;
        while (k < 4) {
            const int s = Sextet(p[k]);
            if (s < 0) break;
            v[k++] = s;
        }
        if (k >= 2) put(uint8_t(v[0] << 2 | v[1] >> 4));
        if (k >= 3) put(uint8_t((v[1] & 15) << 4 | v[2] >> 2));
        if (k == 4) put(uint8_t((v[2] & 3) << 6 | v[3]));
        // Decoding ends after a short group or once the output is full.
        if (k < 4 || written >= outSize) break;
        p += 4;
    }
    // The terminating zero is added only when there is room for it, and it is not counted in the
    // result.
    if (textFlag && written < outSize) out[written] = 0;
    return written;
}

size_t Base64_DecodedLength(const char* text) {
    if (!text) return 0;
    const size_t l = std::strlen(text);
    if (l == 0) return 0;
    // The length is rounded up to a multiple of 4, and every group before the last counts 3 bytes.
    // Each valid character from the second position of the last group then adds one. "TQ==" gives
    // 1 and "TWFu" gives 3, which match what Base64_Decode writes.
    const size_t r = (l + 3) / 4 * 4;
    size_t n = 3 * (r - 4) / 4;
    for (size_t i = r - 3; i < l && Sextet(static_cast<unsigned char>(text[i])) >= 0; i++) n++;
    return n;
}

// ---- StringBuilder ----

namespace {

// This only ever enlarges the buffer, capped at INT32_MAX. It returns false when no growth is
// possible or realloc fails, and the old text then stays. The first allocation starts as an empty
// string.
bool Grow(StringBuilder* sb, int64_t capacity) {
    capacity = std::min<int64_t>(capacity, INT32_MAX);
    if (capacity <= sb->capacity) return false;
    char* t = static_cast<char*>(std::realloc(sb->text, size_t(capacity)));
    if (!t) return false;
    if (!sb->text) t[0] = 0;
    sb->text = t;
    sb->capacity = int32_t(capacity);
    return true;
}

} // namespace

const char* StringBuilder_Printf(StringBuilder* sb, const char* format, va_list args) {
    if (!format) format = "";
    // The expected room for one call is the format's length, but never less than 16.
    const int64_t request = std::max<int64_t>(16, int64_t(std::strlen(format)));
    if (int64_t(sb->capacity) - sb->length - 1 < request) {
        const int64_t base = sb->capacity > 0 ? sb->capacity : request;
        // For an empty builder and a 10-character format, the request is 16 and the buffer grows
        // to max(24, 24) = 24.
        Grow(sb, std::max(base * 3 / 2, (int64_t(sb->length) + request) * 3 / 2));
    }
    for (;;) {
        va_list copy;
        // vsnprintf uses up the argument list, so each attempt formats from a fresh copy and a
        // retry sees the same arguments.
        va_copy(copy, args);
        // room includes the byte for the terminator.
        const size_t room = size_t(sb->capacity - sb->length);
        const int n = std::vsnprintf(sb->text + sb->length, room, format, copy);
        va_end(copy);
        if (n < 0) {
            sb->text[sb->length] = 0; // a format error appends nothing
            return sb->text;
        }
        // n is the full length the text needs, so n < room means it fitted together with its
        // terminator.
        if (size_t(n) < room) {
            sb->length += n;
            return sb->text;
        }
        const int64_t c = sb->capacity;
        const int64_t d = c + std::max<int64_t>(32, int64_t(std::strlen(format))) * 3 / 2;
        // With capacity 24, length 0, a 10-character format and n 40, d is 24 + 48 = 72, and next
        // is max(36, 108) = 108.
        int64_t next = std::max((c > 0 ? c : d) * 3 / 2, (d + sb->length) * 3 / 2);
        // Never less than what this text needs, so one more try always fits.
        next = std::max(next, int64_t(sb->length) + n + 1);
        if (!Grow(sb, next)) {
            sb->text[sb->length] = 0; // no memory (or a text over 2 GB): the text stays as it was
            return sb->text;
        }
    }
}

const char* StringBuilder_Format(StringBuilder* sb, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* t = StringBuilder_Printf(sb, format, args);
    va_end(args);
    return t;
}

void StringBuilder_Clear(StringBuilder* sb) {
    // Clear releases the memory itself, so the next Printf allocates again from nothing.
    std::free(sb->text);
    sb->text = nullptr;
    sb->capacity = 0;
    sb->length = 0;
}

// ---- other helpers ----

std::string Url_PercentEncode(const char* text) {
    // Letters, digits and - . _ ~ pass through. Every other byte, UTF-8 bytes included, becomes %
    // followed by two upper-case hex digits, so a space becomes "%20".
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

char* Text_BlankQuotes(char* text) {
    // Quotes are replaced in place, and the length of the text stays the same.
    if (!text) return text;
    for (char* p = text; *p; ++p)
        if (*p == '"') *p = ' ';
    return text;
}

char* Text_ScrambleToScratch(const char* text) {
    // The four static buffers are shared by all callers. A returned pointer keeps its text until
    // four more calls have reused its slot.
    static char buffers[4][4096];
    static int next = 0;
    char* buf = buffers[next];
    next = (next + 1) & 3;
    buf[0] = 0;
    if (!text) return buf;
    size_t i = 0;
    // Text is cut at 4095 bytes. Each byte is XORed with TEXT_SCRAMBLE_BYTE, so applying the same
    // XOR again restores it.
    for (; text[i] && i < sizeof buffers[0] - 1; i++) buf[i] = char(uint8_t(text[i]) ^ TEXT_SCRAMBLE_BYTE);
    buf[i] = 0;
    return buf;
}
