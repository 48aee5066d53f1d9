// SHA-1: block processing, length counting with overflow detection, padding.
#include "foundation/Sha1.h"

namespace {

// Valid for s from 1 to 31; a shift of 0 would shift right by 32, which is undefined.
inline uint32_t Sha1Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Folds the full 64-byte block into the five state words. The bytes are read big-endian, whatever
// the byte order of the machine.
void ProcessBlock(SHA1Context* ctx) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(ctx->block[t * 4]) << 24 | uint32_t(ctx->block[t * 4 + 1]) << 16 |
               uint32_t(ctx->block[t * 4 + 2]) << 8 | uint32_t(ctx->block[t * 4 + 3]);
    for (int t = 16; t < 80; ++t) w[t] = Sha1Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3], e = ctx->state[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = Sha1Rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = Sha1Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    // Update and Final both rely on this reset to start filling the next block at byte 0.
    ctx->index = 0;
}

} // namespace

// Clears the flags as well, so a finished or corrupted context can be reused.
void SHA1_Init(SHA1Context* ctx) {
    ctx->lengthLow = ctx->lengthHigh = 0;
    ctx->index = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->computed = 0;
    ctx->corrupted = 0;
}

void SHA1_Update(SHA1Context* ctx, const void* data, int32_t length) {
    if (length <= 0) return;
    if (ctx->computed || ctx->corrupted) {
        ctx->corrupted = 1;
        return;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < length && !ctx->corrupted; ++i) {
        ctx->block[ctx->index++] = in[i];
        ctx->lengthLow += 8;
        // The count grows in steps of 8, so it hits exactly 0 when it wraps, after 536,870,912
        // bytes; the carry then goes to lengthHigh.
        if (ctx->lengthLow == 0) {
            ++ctx->lengthHigh;
            if (ctx->lengthHigh == 0) ctx->corrupted = 1; // more than 2^64 bits
        }
        if (ctx->index == 64) ProcessBlock(ctx);
    }
}

bool SHA1_Final(SHA1Context* ctx) {
    if (ctx->corrupted) return false;
    if (ctx->computed) return true;
    // The last 8 bytes of a block hold the length and one byte holds the 0x80 mark, so at most 55
    // message bytes fit beside them. With index 60, the mark and three zeros complete this block,
    // and a second block carries 56 zeros and the length.
    if (ctx->index > 55) {
        ctx->block[ctx->index++] = 0x80;
        while (ctx->index < 64) ctx->block[ctx->index++] = 0;
        ProcessBlock(ctx);
        while (ctx->index < 56) ctx->block[ctx->index++] = 0;
    } else {
        ctx->block[ctx->index++] = 0x80;
        while (ctx->index < 56) ctx->block[ctx->index++] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        ctx->block[56 + i] = uint8_t(ctx->lengthHigh >> (24 - 8 * i));
        ctx->block[60 + i] = uint8_t(ctx->lengthLow >> (24 - 8 * i));
    }
    ProcessBlock(ctx);
    // Marks the state as the digest: a second Final returns early instead of padding again.
    ctx->computed = 1;
    return true;
}

// Reads the state without checking the flags, so call it only after SHA1_Final returned true;
// before that the words are an intermediate value.
void SHA1_Digest(const SHA1Context* ctx, uint8_t out[20]) {
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) out[i * 4 + k] = uint8_t(ctx->state[i] >> (24 - 8 * k));
}
