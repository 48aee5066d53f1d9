// MD5 message digest (RFC 1321) in the context form the runtime uses.
//
//   MD5Context ctx; MD5_Init(&ctx); MD5_Update(&ctx, data, n); MD5_Final(&ctx);
//   ctx.digest holds the 16 bytes.
#pragma once
#include <cstdint>

struct MD5Context {
    uint32_t bitCount[2]; // low, high
    uint32_t state[4];    // A, B, C, D
    uint8_t block[64];
    uint8_t digest[16]; // filled by MD5_Final
};

void MD5_Init(MD5Context* ctx);
void MD5_Update(MD5Context* ctx, const void* data, uint32_t length);
void MD5_Final(MD5Context* ctx);
// One 64-byte block into the state (words read little-endian).
void MD5_Transform(uint32_t state[4], const uint8_t block[64]);
