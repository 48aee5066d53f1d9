// Function_Hash.cpp: base64_encode, base64_decode and the MD5 and SHA-1 digests of texts and files, over the
// foundation's digests and the buffer's base64 coder.
#include <climits>
#include <cstdio>
#include <cstring>

#include "builtins/BuiltinSupport.h"
#include "builtins/QuibFamily.h"
#include "builtins/UTF8.h"
#include "foundation/Buffer.h"
#include "foundation/FileLayer.h"
#include "foundation/Md5.h"
#include "foundation/Sha1.h"

namespace {

// Save-area files are read in pieces of this many bytes. Bundle files arrive from the loader as
// one block.
constexpr size_t FILE_CHUNK = 2048;

// Only the 64 alphabet characters count; '=' is not among them, so padding ends the scan in
// Hash_Base64Decode.
bool IsBase64Char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Writes each byte as two lowercase hex digits, high nibble first; for example byte 0x3C becomes
// "3c", so n bytes give 2n characters.
std::string Hex(const uint8_t* bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 15]);
    }
    return out;
}

// Feeds a digest with a file: the save area's copy in chunks, else the bundle's whole file. False when the name
// exists in neither or the save-area file cannot be opened.
template <class Feed>
bool DigestFile(const char* name, Feed feed) {
    // A null or empty name fails before any lookup. The save area is checked first, so a save-area
    // file hides a bundle file with the same name.
    if (name == nullptr || *name == '\0') return false;
    if (LoadSave_SaveFileExists(name)) {
        std::string path;
        if (LoadSave_GetSaveFileName(path, name) != 0 || path.empty()) return false;
        std::FILE* f = LoadSave_OpenFileUTF8(path.c_str(), "rb");
        if (f == nullptr) return false;
        uint8_t chunk[FILE_CHUNK];
        for (;;) {
            // A zero-byte read ends the loop, whether at end of file or on a read error, and the
            // function still reports success with whatever was fed.
            size_t got = std::fread(chunk, 1, sizeof chunk, f);
            if (got == 0) break;
            feed(chunk, got);
        }
        std::fclose(f);
        return true;
    }
    if (LoadSave_BundleFileExists(name)) {
        auto bytes = LoadSave_ReadBundleFile(name);
        if (!bytes) return false;
        // An empty bundle file feeds nothing but still succeeds, so the caller finalizes the
        // digest of zero bytes.
        if (!bytes->empty()) feed(bytes->data(), bytes->size());
        return true;
    }
    return false;
}

// The previous result is freed before the new string is stored, and its flags are cleared
// afterwards.
void SetHashText(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
    result.flags = 0;
}

void F_Base64Encode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // strlen limits the input to the bytes before the first zero byte.
    const char* text = Arg_GetString(args, argc, 0);
    SetHashText(result, Hash_Base64Encode(text, std::strlen(text)));
}

void F_Base64Decode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetHashText(result, Hash_Base64Decode(Arg_GetString(args, argc, 0)));
}

void F_Md5StringUtf8(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* text = Arg_GetString(args, argc, 0);
    SetHashText(result, Hash_Md5Hex(text, std::strlen(text)));
}

void F_Md5StringUnicode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The unicode variants hash two-byte little-endian units instead of the UTF-8 bytes, so "A" is
    // hashed as 41 00.
    std::vector<uint8_t> units = Hash_TextUnits(Arg_GetString(args, argc, 0));
    SetHashText(result, Hash_Md5Hex(units.data(), units.size()));
}

void F_Md5File(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetHashText(result, Hash_FileMd5(Arg_GetString(args, argc, 0)));
}

void F_Sha1StringUtf8(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* text = Arg_GetString(args, argc, 0);
    SetHashText(result, Hash_Sha1Hex(text, std::strlen(text)));
}

void F_Sha1StringUnicode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::vector<uint8_t> units = Hash_TextUnits(Arg_GetString(args, argc, 0));
    SetHashText(result, Hash_Sha1Hex(units.data(), units.size()));
}

void F_Sha1File(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetHashText(result, Hash_FileSha1(Arg_GetString(args, argc, 0)));
}

} // namespace

// A null text gives an empty vector. Each decoded code point below 0x10000 becomes one unit, low
// byte first. A larger one becomes its low 16 bits followed by its high bits; for example U+1F600
// gives the bytes 00 F6 01 00.
std::vector<uint8_t> Hash_TextUnits(const char* text) {
    std::vector<uint8_t> out;
    if (text == nullptr) return out;
    const char* cursor = text;
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>((u >> 8) & 0xFF));
    };
    while (*cursor != '\0') {
        const uint32_t cp = UTF8_DecodeNext(&cursor);
        if (cp < 0x10000) {
            unit(cp);
        } else {
            unit(cp & 0xFFFF);
            unit(cp >> 16);
        }
    }
    return out;
}

std::string Hash_Md5Hex(const void* data, size_t length) {
    MD5Context ctx;
    MD5_Init(&ctx);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // MD5_Update takes a 32-bit length, so larger inputs are fed in pieces of at most
        // UINT32_MAX bytes. Zero-length input skips the loop and yields the digest of no data.
        const uint32_t n = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
        MD5_Update(&ctx, p, n);
        p += n;
        length -= n;
    }
    MD5_Final(&ctx);
    return Hex(ctx.digest, 16);
}

std::string Hash_Sha1Hex(const void* data, size_t length) {
    SHA1Context ctx;
    SHA1_Init(&ctx);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // SHA1_Update takes a signed 32-bit length, hence pieces of at most INT32_MAX bytes.
        const int32_t n = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
        SHA1_Update(&ctx, p, n);
        p += n;
        length -= static_cast<size_t>(n);
    }
    uint8_t digest[20] = {};
    // If finalizing fails, an empty string is returned instead of a digest.
    if (!SHA1_Final(&ctx)) return std::string();
    SHA1_Digest(&ctx, digest);
    return Hex(digest, 20);
}

std::string Hash_Base64Encode(const void* data, size_t length) {
    std::string out;
    // Empty input, or input larger than the buffer limit, yields an empty string without building
    // a buffer.
    if (length == 0 || length > static_cast<size_t>(kBufferMaxSize)) return out;
    // The buffer only reads the block it is given; it neither owns nor changes it.
    Buffer_Standard view(const_cast<void*>(data), static_cast<int32_t>(length), buffer_fixed, 1, false);
    // Marks every byte of the fixed block as used before encoding starts at offset 0.
    view.SetUsedSize(static_cast<int32_t>(length));
    view.Base64Encode(out, 0, -1);
    return out;
}

std::string Hash_Base64Decode(const char* text) {
    if (text == nullptr) return std::string();
    size_t n = 0;
    while (IsBase64Char(static_cast<unsigned char>(text[n]))) ++n;
    // An empty valid prefix gives an empty result. For example, "QUJD==" is cut to "QUJD" before
    // decoding.
    if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return std::string();
    const std::string valid(text, n);
    Buffer_Standard decoded;
    if (!decoded.Base64Decode(valid.c_str(), 0, -1) || decoded.Data() == nullptr) return std::string();
    const char* bytes = reinterpret_cast<const char*>(decoded.Data());
    // The used size is taken when it is positive; otherwise the buffer's whole size is scanned.
    const size_t size = static_cast<size_t>(decoded.UsedSize() > 0 ? decoded.UsedSize() : decoded.Size());
    // The decoded bytes form a text that ends at the first zero byte.
    size_t end = 0;
    while (end < size && bytes[end] != '\0') ++end;
    return std::string(bytes, end);
}

std::string Hash_FileMd5(const char* name) {
    MD5Context ctx;
    MD5_Init(&ctx);
    // The context is finalized only when the file was found and read. A missing name returns an
    // empty string, not the digest of nothing.
    if (!DigestFile(name, [&ctx](const uint8_t* p, size_t n) { MD5_Update(&ctx, p, static_cast<uint32_t>(n)); }))
        return std::string();
    MD5_Final(&ctx);
    return Hex(ctx.digest, 16);
}

std::string Hash_FileSha1(const char* name) {
    SHA1Context ctx;
    SHA1_Init(&ctx);
    if (!DigestFile(name, [&ctx](const uint8_t* p, size_t n) {
            // Bundle files larger than 2 GiB go in chunks the digest accepts.
            while (n > 0) {
                const int32_t k = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
                SHA1_Update(&ctx, p, k);
                p += k;
                n -= static_cast<size_t>(k);
            }
        }))
        return std::string();
    uint8_t digest[20] = {};
    // This mirrors Hash_Sha1Hex: a failed finalize gives an empty string.
    if (!SHA1_Final(&ctx)) return std::string();
    SHA1_Digest(&ctx, digest);
    return Hex(digest, 20);
}

// Registers each script-visible name with its handler and an argument count of one.
void InitHashFunctions() {
    Function_Add("base64_encode", F_Base64Encode, 1, false);
    Function_Add("base64_decode", F_Base64Decode, 1, false);
    Function_Add("md5_string_unicode", F_Md5StringUnicode, 1, false);
    Function_Add("md5_string_utf8", F_Md5StringUtf8, 1, false);
    Function_Add("md5_file", F_Md5File, 1, false);
    Function_Add("sha1_string_unicode", F_Sha1StringUnicode, 1, false);
    Function_Add("sha1_string_utf8", F_Sha1StringUtf8, 1, false);
    Function_Add("sha1_file", F_Sha1File, 1, false);
}
