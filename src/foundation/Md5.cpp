// MD5: block transform, buffered update and RFC 1321 padding.
#include "foundation/Md5.h"

#include <cstring>

namespace {

// Turns a byte stream of any length into a 16-byte digest, working in 64-byte blocks. MD5_Init
// comes first; MD5_Update then keeps partial blocks in the context and passes full ones to
// MD5_Transform, and MD5_Final pads through MD5_Update before writing out the state. The bit count
// doubles as the buffer's fill level, so no separate index is stored.
inline uint32_t Md5Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

void MD5_Init(MD5Context* ctx) {
    ctx->bitCount[0] = ctx->bitCount[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
}

void MD5_Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    // Shifting bytes together gives the same words on any host byte order and lets block be
    // unaligned, as MD5_Update passes pointers into the caller's data.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // The odd multiplier makes each round read all 16 words once: i = 16 gives 81 & 15 =
            // 1, i = 17 gives 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t next = b + Md5Rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5_Update(MD5Context* ctx, const void* data, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    // Bytes already waiting in block: after 70 bytes, 560 >> 3 = 70 and 70 & 63 = 6.
    uint32_t index = (ctx->bitCount[0] >> 3) & 63;
    uint32_t bits = length << 3;
    ctx->bitCount[0] += bits;
    // A sum smaller than what was added has wrapped, so carry into the high word.
    if (ctx->bitCount[0] < bits) ++ctx->bitCount[1];
    // The top three bits of length, lost by the shift above, belong in the high word.
    ctx->bitCount[1] += length >> 29;

    uint32_t room = 64 - index;
    uint32_t i = 0;
    if (length >= room) {
        std::memcpy(ctx->block + index, in, room);
        MD5_Transform(ctx->state, ctx->block);
        for (i = room; i + 63 < length; i += 64) MD5_Transform(ctx->state, in + i);
        index = 0;
    }
    // Keeps the tail, 0 to 63 bytes, for the next call.
    std::memcpy(ctx->block + index, in + i, length - i);
}

void MD5_Final(MD5Context* ctx) {
    uint8_t bits[8];
    // Save the length before padding, because MD5_Update counts the padding too.
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(ctx->bitCount[0] >> (8 * i));
        bits[i + 4] = uint8_t(ctx->bitCount[1] >> (8 * i));
    }
    uint32_t index = (ctx->bitCount[0] >> 3) & 63;
    // Pads to 56 mod 64, leaving 8 bytes for the length: index 55 takes 1 byte, index 56 takes 64,
    // the most kPadding holds.
    uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    static const uint8_t kPadding[64] = {0x80};
    MD5_Update(ctx, kPadding, padLength);
    // These 8 bytes fill the block exactly, so the last transform runs here and state is final.
    MD5_Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) ctx->digest[i * 4 + k] = uint8_t(ctx->state[i] >> (8 * k));
}
