// MurmurHash3 (x86, 32-bit) and the string key helpers of the hash maps.
#include "foundation/Hash.h"

#include <cstring>

// The count r must stay within 1 to 31, since a 32-bit shift by 32 is undefined; the callers pass
// 13 and 15.
static inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

uint32_t Hash_Murmur3(const void* data, int length, uint32_t seed) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    uint32_t h = seed;
    int blocks = length / 4;
    for (int i = 0; i < blocks; ++i) {
        uint32_t k;
        // Copying avoids an unaligned read, as the data may start at any address.
        std::memcpy(&k, bytes + i * 4, 4); // little-endian words
        k *= c1;
        k = Rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = Rotl32(h, 13);
        h = h * 5u + 0xE6546B64u;
    }
    const uint8_t* tail = bytes + blocks * 4;
    uint32_t k = 0;
    // For length 7, one block takes bytes 0 to 3 and case 3 gathers bytes 4 to 6 before mixing
    // once.
    switch (length & 3) {
    case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = Rotl32(k, 15);
        k *= c2;
        h ^= k;
    }
    // Without the length, "a" and "a" plus a zero byte would hash alike.
    h ^= uint32_t(length);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

uint32_t Hash_String(const char* text) {
    if (!text) text = "";
    // Clearing the top bit keeps the hash non-negative in the map's int32_t field.
    return Hash_Murmur3(text, int(std::strlen(text)), 0) & 0x7FFFFFFFu;
}

bool String_Equal(const char* a, const char* b) {
    // Also settles two nulls, so the next test sees at most one.
    if (a == b) return true;
    if (!a || !b) return false;
    return std::strcmp(a, b) == 0;
}
