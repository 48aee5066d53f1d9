// DisplayText.h: the display text of values (string(), messages, the debugger), the text builder and the scratch
// arena that holds converted argument texts until the next built-in call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/RValue.h"

class QBObjectBase;

// A growable text: appending n bytes when used + n + 1 exceeds the capacity grows it to
// max(used + n + 2, 2 x capacity). The text is always NUL-terminated once anything was appended.
struct TextBuilder {
    char* buf = nullptr;
    size_t used = 0;
    size_t capacity = 0;

    explicit TextBuilder(size_t initialCapacity = 16);
    ~TextBuilder();
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    const char* Text() const { return buf ? buf : ""; }
};

void TextBuilder_Append(TextBuilder* b, const char* text);
void TextBuilder_AppendLen(TextBuilder* b, const char* text, size_t n);

// Appends the display text of a value: numbers as "%lld" when whole (within 64 bits) else "%.2f", "NaN"; strings
// as they are at the top and in double quotes inside arrays and structs; arrays as "[ a,b ]"; structs through
// their callable "toString"; recursion into an array or struct already being printed gives a warning text.
void RValue_ToString(TextBuilder* b, const RValue* v);

// The recursion guard of every text form of arrays and structs, for the duration of one print: an array or struct
// whose print stamp equals Stamp() is being printed further up. Prints nested in another one (a toString that prints
// again) share the outer print's stamp.
class DisplayTextPrint {
public:
    DisplayTextPrint();
    ~DisplayTextPrint();
    DisplayTextPrint(const DisplayTextPrint&) = delete;
    DisplayTextPrint& operator=(const DisplayTextPrint&) = delete;
    int32_t Stamp() const;
};

// "{ name : value, ... }" over the object and its prototype chain, as a new string in `result` (released first).
void Struct_ToTextWithChain(RValue* result, QBObjectBase* obj);

// n bytes from the scratch arena. The arena grows by adding blocks, never by moving: every text handed out stays
// valid until ScratchString_Reset.
char* ScratchString_Alloc(size_t n);
// Forgets every text handed out (called before each built-in call, at VM entry and at every main-loop tick).
void ScratchString_Reset();
// Bytes handed out since the last reset.
size_t ScratchString_Used();
