// TextHelpers.h: small text helpers shared by several subsystems: base64, a growable formatted-text buffer, URL
// percent-encoding, blanking quotes and the rotating scrambled scratch buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- base64 (alphabet A-Z a-z 0-9 + /, '=' padding) ----

// Characters Base64_Encode writes for n bytes, the ending zero byte included.
inline size_t Base64_EncodedSize(size_t n) { return (n + 2) / 3 * 4 + 1; }
// Writes the encoding of the bytes and a zero byte; `out` holds at least Base64_EncodedSize(length) characters.
void Base64_Encode(const uint8_t* bytes, size_t length, char* out);
std::string Base64_Encode(const uint8_t* bytes, size_t length);
// Decodes groups of four characters, stopping at the first '=' and at the first character outside the alphabet; a
// last group of k characters (1 to 3) gives k - 1 bytes. Writes at most outSize bytes; with `text` set a zero
// byte follows when room remains. Returns the number of bytes written (the zero byte not counted).
size_t Base64_Decode(const char* text, size_t outSize, uint8_t* out, bool textFlag);
// The number of bytes the text decodes to (padding and a cut last group taken into account).
size_t Base64_DecodedLength(const char* text);

// ---- growable formatted text ----

struct StringBuilder {
    char* text = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
};
// Appends printf-formatted text and returns the whole text (never null once anything was appended).
const char* StringBuilder_Printf(StringBuilder* sb, const char* format, va_list args);
const char* StringBuilder_Format(StringBuilder* sb, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Frees the text; capacity and length become 0.
void StringBuilder_Clear(StringBuilder* sb);

// ---- other helpers ----

// Letters, digits and "-._~" copied; every other byte as "%XX" (upper-case hex).
std::string Url_PercentEncode(const char* text);
// Replaces every '"' by a blank, in place; returns the text.
char* Text_BlankQuotes(char* text);
// Copies the text (at most 4,095 bytes) into the next of four rotating 4,096-byte buffers with every byte combined
// by exclusive-or with TEXT_SCRAMBLE_BYTE, and returns that buffer. Applying it to its own result gives the text
// back. Main thread only: the fifth call reuses the first buffer. The byte 0xFF never occurs in UTF-8 text, so a
// scrambled text never holds a zero byte before its end.
constexpr uint8_t TEXT_SCRAMBLE_BYTE = 0xFF;
char* Text_ScrambleToScratch(const char* text);
