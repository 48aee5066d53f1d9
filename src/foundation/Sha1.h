// SHA-1 message digest (FIPS 180-1) in the RFC 3174 context form.
//
//   SHA1Context ctx; SHA1_Init(&ctx); SHA1_Update(&ctx, data, n);
//   if (SHA1_Final(&ctx)) SHA1_Digest(&ctx, out20);
// Final pads once; calling it again returns true with the same digest. Adding bytes after
// Final marks the context corrupted, and Final then returns false.
#pragma once
#include <cstdint>

struct SHA1Context {
    uint32_t state[5];  // H0 to H4
    uint32_t lengthLow; // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int32_t index;
    int32_t computed;
    int32_t corrupted;
};

void SHA1_Init(SHA1Context* ctx);
// A length of 0 or less does nothing.
void SHA1_Update(SHA1Context* ctx, const void* data, int32_t length);
bool SHA1_Final(SHA1Context* ctx);
// The five state words, each written big-endian (20 bytes).
void SHA1_Digest(const SHA1Context* ctx, uint8_t out[20]);
