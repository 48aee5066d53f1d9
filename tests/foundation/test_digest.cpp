// Tests of the CRC-32 register, MD5 and SHA-1 against published vectors.
#include "foundation/Crc32.h"
#include "foundation/Md5.h"
#include "foundation/Sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Two lowercase characters per byte, high half first, so 0x0A becomes "0a" and the result compares
// directly with the lowercase digests in the tables.
std::string Hex(const uint8_t* bytes, int n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

TEST(Crc32, RegisterWithoutFinalComplement) {
    CRC_InitTable();
    EXPECT_TRUE(CRC_TableBuilt());
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"abc", 0xCADBBE3Du},
        {"123456789", 0x340BC6D9u}, // the complement of the standard check value 0xCBF43926
        {"The quick brown fox jumps over the lazy dog", 0xBEB05CC6u},
    };
    // Both forms must agree on each text: CRC_Calc is given the byte count, while CRC_HashString
    // gets only the pointer and has to find the end itself.
    for (const Case& c : cases) {
        EXPECT_EQ(CRC_Calc(c.text, int32_t(std::strlen(c.text))), c.crc) << c.text;
        EXPECT_EQ(CRC_HashString(c.text), c.crc) << c.text;
    }
}

TEST(Crc32, EmptyAndNullInputsGiveTheStartRegister) {
    // A zero or negative length consumes no bytes, so the register comes back as it started.
    EXPECT_EQ(CRC_Calc("abc", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC_Calc("abc", -5), 0xFFFFFFFFu);
    EXPECT_EQ(CRC_HashString(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC_HashString(""), 0xFFFFFFFFu);
}

TEST(Crc32, ContinuationAndIntegerForms) {
    // With no final complement, a returned register can be passed straight in as the start of the
    // next piece: "abc" then "def" gives the register of "abcdef".
    EXPECT_EQ(CRC_CalcContinue("def", 3, CRC_Calc("abc", 3)), 0xB471C610u);
    EXPECT_EQ(CRC_HashStringContinue("def", CRC_HashString("abc")), 0xB471C610u);
    EXPECT_EQ(CRC_HashInt(1234567), 0x5FC59730u);
    EXPECT_EQ(CRC_HashPointer(0x0123456789ABCDEFull), 0xBBC41DB8u);
    EXPECT_EQ(CRC_Table()[1], 0x77073096u);
    EXPECT_EQ(CRC_Table()[255], 0x2D02EF8Du);
}

// Feeds the text in slices of chunk bytes, the last one being the remainder: 80 bytes in chunks of
// 64 go in as 64 and 16. The chunk must not be 0, or the loop would never advance. An empty text
// makes no update call, so its digest comes from init and final alone.
std::string Md5Hex(const std::string& text, size_t chunk) {
    MD5Context ctx;
    MD5_Init(&ctx);
    for (size_t at = 0; at < text.size(); at += chunk)
        MD5_Update(&ctx, text.data() + at, uint32_t(std::min(chunk, text.size() - at)));
    MD5_Final(&ctx);
    return Hex(ctx.digest, 16);
}

// RFC 1321, appendix A.5; fed whole and in uneven pieces.
TEST(Md5, Rfc1321Vectors) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // 1000 exceeds every text, so each goes in whole; 1 and 7 leave partly filled blocks between
    // calls, and 64 is exactly one MD5 block.
    for (const Case& c : cases)
        for (size_t chunk : {size_t(1000), size_t(1), size_t(7), size_t(64)})
            EXPECT_EQ(Md5Hex(c.text, chunk), c.digest) << '"' << c.text << "\" in pieces of " << chunk;
}

// All repeats go into one context, and each is sliced separately, so no slice spans two repeats.
// This hashes a million "a" bytes without building that string.
std::string Sha1Hex(const std::string& text, size_t chunk, int repeat = 1) {
    SHA1Context ctx;
    SHA1_Init(&ctx);
    for (int r = 0; r < repeat; ++r)
        for (size_t at = 0; at < text.size(); at += chunk)
            SHA1_Update(&ctx, text.data() + at, int32_t(std::min(chunk, text.size() - at)));
    // An ASSERT cannot be used here because it returns void from the enclosing function, and this
    // one returns a string.
    EXPECT_TRUE(SHA1_Final(&ctx));
    uint8_t out[20];
    SHA1_Digest(&ctx, out);
    return Hex(out, 20);
}

// FIPS 180-1 / RFC 3174 test vectors, including the 55/56/64-byte padding edges.
TEST(Sha1, PublishedVectors) {
    struct Case {
        std::string text;
        int repeat;
        const char* digest;
    } cases[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    // Pieces of 3 do not divide a 64-byte block, so updates straddle block boundaries. The 56-byte
    // text needs a second block, since the 0x80 byte and the 8-byte length no longer fit behind
    // it.
    for (const Case& c : cases)
        for (size_t chunk : {size_t(100000), size_t(3)})
            EXPECT_EQ(Sha1Hex(c.text, chunk, c.repeat), c.digest) << c.text.substr(0, 20) << " x" << c.repeat;
}

TEST(Sha1, FinalTwicePadsOnceAndLateUpdateCorrupts) {
    SHA1Context ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, "abc", 3);
    // A zero-length update must leave the state alone; the digest below is still that of plain
    // "abc".
    SHA1_Update(&ctx, "ignored", 0);
    ASSERT_TRUE(SHA1_Final(&ctx));
    uint8_t first[20], second[20];
    SHA1_Digest(&ctx, first);
    // The second call must succeed without hashing the padding again, which would change the
    // digest.
    ASSERT_TRUE(SHA1_Final(&ctx));
    SHA1_Digest(&ctx, second);
    EXPECT_EQ(Hex(first, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(second, 20), Hex(first, 20));

    // Data arriving after the padding marks the context corrupted, and from then on final reports
    // failure.
    SHA1_Update(&ctx, "more", 4);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(SHA1_Final(&ctx));
}

} // namespace
