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

// The text of argument `index` as Arg_GetString gives it, with the string record it came from, if any. Inline for
// a string argument; every other case goes to TextArg_GetAny.
TextArg TextArg_GetAny(const RValue* args, int argc, int index);
inline TextArg TextArg_Get(const RValue* args, int argc, int index) {
    if (args && static_cast<unsigned>(index) < static_cast<unsigned>(argc)) {
        const RValue* v = &args[index];
        if (RValue_Kind(v) == VALUE_STRING && v->pRefString && v->pRefString->text)
            return {v->pRefString->text, v->pRefString};
    }
    return TextArg_GetAny(args, argc, index);
}

// The shape word of a record's index (RefStringIndex::shape): bits 0-30 the number of code points, bits 31-61 the
// byte offset of the first NUL, bits 62-63 the kind of text. 0 is "not measured".
enum TextKind : uint64_t {
    TEXT_ASCII = 1,     // every byte before the NUL is below 0x80: code point i is byte i
    TEXT_REGULAR = 2,   // every sequence is a non-continuation lead byte and the continuation bytes it claims, so a
                        // step back (UTF8_Prev) undoes a step forward (UTF8_Next)
    TEXT_IRREGULAR = 3, // anything else (stray continuation bytes, a sequence cut short): walked forwards only
};
constexpr uint64_t TEXT_COUNT_MASK = 0x7FFFFFFFu;

// The number of code points before the first NUL (UTF8_Length).
int64_t Text_Length(const TextArg& t);
// The start of the code point at 0-based index i; null when i is negative or the text has no code point there.
// Inline for a text known to be ASCII; every other case goes to Text_AtAny.
const char* Text_AtAny(const TextArg& t, int64_t i);
inline const char* Text_At(const TextArg& t, int64_t i) {
    if (t.record) {
        const uint64_t shape = RefString_Index(t.record)->shape.load(std::memory_order_relaxed);
        if ((shape >> 62) == TEXT_ASCII)
            return (i >= 0 && i < static_cast<int64_t>(shape & TEXT_COUNT_MASK)) ? t.text + i : nullptr;
    }
    return Text_AtAny(t, i);
}
// The byte offset of the first NUL (strlen).
int64_t Text_Bytes(const TextArg& t);
// True when the text is a record's that has been measured and is all ASCII (code point i is byte i); false when it
// is not, or not known yet (this does not measure it).
bool Text_KnownAscii(const TextArg& t);
