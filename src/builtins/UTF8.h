// UTF8.h: UTF-8 code-point helpers (decode, encode, count, compare, search) used by the string built-ins.
//
// Code points are decoded from the lead byte alone, without validation: below 0x80 one byte; 11110xxx four
// bytes; otherwise a lead with bit 0x20 set three bytes and any other byte of 0x80 and above two bytes. Trailing
// bytes give their low 6 bits whatever their top bits are. Every walk is bounded by the terminating zero: a
// sequence cut short by the end of the text decodes from the bytes that are there and the cursor stops on the
// terminator, never past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes the sequence led by b claims: the lead byte alone decides.
inline int UTF8_SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xF8) == 0xF0) return 4;
    return (b & 0x20) ? 3 : 2;
}

// The code point at *cursor; *cursor moves past it (never past the terminating zero).
uint32_t UTF8_DecodeNext(const char** cursor);
// The code point at p, without moving.
uint32_t UTF8_DecodeAt(const char* p);
// The position after the code point at p (p itself at the terminator).
const char* UTF8_Next(const char* p);
// The start of the code point before p, stepping back over continuation bytes (10xxxxxx) but never before start.
const char* UTF8_Prev(const char* start, const char* p);

// Bytes that the encoding of c takes: 1 below 0x80, 2 below 0x800, 3 below 0x10000, else 4.
int UTF8_EncodedLength(uint32_t c);
// Encodes c at *out (1 to 4 bytes; bits above 21 are dropped) and advances *out. The caller has the room.
void UTF8_AppendCodepoint(char** out, uint32_t c);
// Appends the encoding of c to a growable text.
void UTF8_AppendCodepoint(std::string& out, uint32_t c);

// Number of code points (lead-byte steps until the zero).
int UTF8_Length(const char* text);
// 0 when the first n code points of a and b are equal (n <= 0 is always equal); else the first differing code
// point of a minus that of b, an ended text giving 0.
int UTF8_Compare(const char* a, const char* b, int n);
// Whole texts compared code point by code point: 0 when equal, else the difference of the first unequal ones.
int UTF8_CompareAll(const char* a, const char* b);
// As UTF8_CompareAll after lower-casing ASCII letters only.
int UTF8_CompareNoCase(const char* a, const char* b);
// The first code-point position in text where the pattern's code points match, or null.
const char* UTF8_FindSubstring(const char* text, const char* pattern);
// Scanning backwards from the end, the last code point equal to c1 or c2, or null.
const char* UTF8_FindLastOf(const char* text, uint32_t c1, uint32_t c2);
