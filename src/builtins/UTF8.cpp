// UTF8.cpp: UTF-8 code-point helpers, bounded by the terminating zero.
#include "builtins/UTF8.h"

uint32_t UTF8_DecodeNext(const char** cursor) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    const unsigned char b0 = p[0];
    // Returning before the cursor moves makes the terminator a fixed point: further calls give 0
    // again, which the compare loops rely on when one text ends first.
    if (b0 == 0) return 0;
    const int n = UTF8_SequenceLength(b0);
    uint32_t c;
    switch (n) {
    case 1: c = b0; break;
    case 2: c = b0 & 0x1F; break;
    case 3: c = b0 & 0x0F; break;
    // The mask keeps the lead's payload bits and the loop shifts in six more per trailing byte.
    // For E2 82 AC, n is 3 and c goes 0x2, 0x82, 0x20AC.
    default: c = b0 & 0x07; break;
    }
    int i = 1;
    // A sequence cut short by the end of the text keeps what it has: the cursor stops on the terminator.
    for (; i < n && p[i] != 0; ++i) c = (c << 6) | (p[i] & 0x3F);
    *cursor = reinterpret_cast<const char*>(p + i);
    return c;
}

// p is this function's own copy, so the caller's pointer stays put.
uint32_t UTF8_DecodeAt(const char* p) { return UTF8_DecodeNext(&p); }

const char* UTF8_Next(const char* p) {
    UTF8_DecodeNext(&p);
    return p;
}

const char* UTF8_Prev(const char* start, const char* p) {
    if (p <= start) return start;
    // Step off the current position first, then back over continuation bytes. Over stray ones this
    // may not undo UTF8_Next: in 61 80 80, Next takes 80 80 as one sequence, but Prev from the end
    // lands on 61.
    --p;
    while (p > start && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
    return p;
}

int UTF8_EncodedLength(uint32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// No terminator is written, and surrogate values are encoded as ordinary three-byte sequences.
void UTF8_AppendCodepoint(char** out, uint32_t c) {
    unsigned char* o = reinterpret_cast<unsigned char*>(*out);
    if (c < 0x80) {
        *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        *o++ = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    *out = reinterpret_cast<char*>(o);
}

void UTF8_AppendCodepoint(std::string& out, uint32_t c) {
    // Four bytes hold the longest encoding; buf is not terminated, so the append passes its
    // length.
    char buf[4];
    char* p = buf;
    UTF8_AppendCodepoint(&p, c);
    out.append(buf, static_cast<size_t>(p - buf));
}

int UTF8_Length(const char* text) {
    int n = 0;
    while (*text) {
        text = UTF8_Next(text);
        ++n;
    }
    return n;
}

int UTF8_Compare(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t ca = UTF8_DecodeNext(&a); // 0 once a has ended, and a stays on its terminator
        const uint32_t cb = UTF8_DecodeNext(&b);
        // Decoded values have at most 21 bits, so the int subtraction cannot overflow.
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
        if (ca == 0) return 0; // both ended
    }
    return 0;
}

int UTF8_CompareAll(const char* a, const char* b) {
    for (;;) {
        const uint32_t ca = UTF8_DecodeNext(&a);
        const uint32_t cb = UTF8_DecodeNext(&b);
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
        if (ca == 0) return 0;
    }
}

static inline uint32_t UTF8_AsciiLower(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Lower-casing affects order as well as equality: "Z" against "_" gives 0x7A - 0x5F = 27, where
// UTF8_CompareAll gives -5.
int UTF8_CompareNoCase(const char* a, const char* b) {
    for (;;) {
        const uint32_t ca = UTF8_AsciiLower(UTF8_DecodeNext(&a));
        const uint32_t cb = UTF8_AsciiLower(UTF8_DecodeNext(&b));
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
        if (ca == 0) return 0;
    }
}

const char* UTF8_FindSubstring(const char* text, const char* pattern) {
    // An empty pattern has m = 0 and matches at the start of a non-empty text; an empty text gives
    // null for any pattern.
    const int m = UTF8_Length(pattern);
    for (const char* p = text; *p; p = UTF8_Next(p))
        if (UTF8_Compare(p, pattern, m) == 0) return p;
    return nullptr;
}

const char* UTF8_FindLastOf(const char* text, uint32_t c1, uint32_t c2) {
    const char* p = text;
    while (*p) ++p;
    // p starts on the terminator and steps back before each decode, so the code point at text
    // itself is still tested.
    while (p > text) {
        p = UTF8_Prev(text, p);
        const uint32_t c = UTF8_DecodeAt(p);
        if (c == c1 || c == c2) return p;
    }
    return nullptr;
}
