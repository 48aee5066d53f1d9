// StringIndex.h: code-point positions in a text argument, cheap to find again.
//
// A string record's text keeps what a walk has learnt of it (RefStringIndex, value/RValue.h): whether it is all
// ASCII, its number of code points up to the first NUL, whether it steps back as it steps forward, and the last
// (code point, byte offset) pair looked up. With them a position in an ASCII text is its byte offset, the length is
// read once, and a scan forwards or backwards moves one code point from the last position instead of walking from
// the start: a scan of a text costs its length, not its length squared. Texts that are not a record's (a number
// converted for the call) are walked from the start as before.
//
// The walks are those of UTF8.h: the same positions and the same code points, for valid, cut and invalid UTF-8.
#pragma once

#include <cstdint>

#include "value/RValue.h"

// A text argument of a built-in and its record when it is a string's (null otherwise).
struct TextArg {
    const char* text;
    const RefString* record;
};

// The text of argument `index` as Arg_GetString gives it, with the string record it came from, if any.
TextArg TextArg_Get(const RValue* args, int argc, int index);

// The number of code points before the first NUL (UTF8_Length).
int64_t Text_Length(const TextArg& t);
// The start of the code point at 0-based index i; null when i is negative or the text has no code point there.
const char* Text_At(const TextArg& t, int64_t i);
// The byte offset of the first NUL (strlen).
int64_t Text_Bytes(const TextArg& t);
// True when the text is a record's that has been measured and is all ASCII (code point i is byte i); false when it
// is not, or not known yet (this does not measure it).
bool Text_KnownAscii(const TextArg& t);
