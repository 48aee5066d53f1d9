// JSString.h: the string side of the object runtime: the UTF-16 copy of a string that String objects index by code
// unit, UTF-8 code-point reading, the growable text builder, the default text form of a struct, Unicode property
// lookups, and the pattern search and replacement behind String.prototype.replace with a RegExp.
//
// Decoding reads UTF-8 without validating it, but never past the end of the text: a sequence cut short by the end
// (or by a NUL) ends the text.
#pragma once

#include <cstdint>
#include <vector>

#include "value/RValue.h"

class QBObjectBase;

// ---- UTF-16 strings ---------------------------------------------------------------------------------------------

// A UTF-16 copy of a UTF-8 text: one unit per code point below 0x10000, a surrogate pair for the others. Owned by a
// ptr value.
class C_UTF16String : public IRValueOwned {
public:
    explicit C_UTF16String(const char* utf8);
    ~C_UTF16String() override;
    C_UTF16String(const C_UTF16String&) = delete;
    C_UTF16String& operator=(const C_UTF16String&) = delete;

    // `result` (released first) becomes a new string of units first .. first + count - 1 (clamped to the text). A
    // surrogate pair is one code point; a lone surrogate is written as its own value, except a high surrogate
    // followed by a unit that is not a low one, which is dropped.
    void ToUTF8(RValue* result, int32_t first, int32_t count) const;

    uint16_t* m_units = nullptr;
    int32_t m_count = 0;
};

// ---- UTF-8 reading ----------------------------------------------------------------------------------------------

struct UTF8Cursor {
    const char* start;
    const char* pos;
    int64_t length; // bytes
};
// The code point at the cursor, advancing it; 0 at the end of the text.
uint32_t UTF8_NextCodepoint(UTF8Cursor* cursor);
// The UTF-16 unit at `index` of a string value (the high or low half of a pair), 0 past the end or for a value that
// is not a string.
uint32_t UTF8_CharCodeAt(const RValue* str, int32_t index);

// ---- Text builder -----------------------------------------------------------------------------------------------

// A growable NUL-terminated text. Reserve returns where n more bytes may be written; the caller writes them and adds
// n to the length.
struct StringBuilder {
    char* text = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
};
// Grows when capacity - length - 1 < n: to (capacity, or n when 0) x 3 / 2, at least (n + length) x 3 / 2. Null
// (after a runtime error) when the text would pass 1 GiB or memory runs out.
char* StringBuilder_Reserve(StringBuilder* b, int32_t n);
void StringBuilder_AppendText(StringBuilder* b, const char* text, int32_t n);
void StringBuilder_AppendChar(StringBuilder* b, char c);
// The display text of a value; undefined is the runtime error "unable to add undefined to a string".
void StringBuilder_AppendValue(StringBuilder* b, const RValue* v);
void StringBuilder_Free(StringBuilder* b);

// ---- Struct text ------------------------------------------------------------------------------------------------

// toString of plain structs: "{ name : value, ... }" over the struct's own properties in storage order (unset ones
// left out), undefined as "undefined", a struct being printed further up as the quoted recursion warning, other
// values read (accessors through their getter) and written as display text. Built-in calling form.
void Struct_ToString(RValue* result, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args);

// ---- Unicode properties -----------------------------------------------------------------------------------------

// General category, numbered as utf8proc numbers them (Cn 0, Lu 1, Ll 2, ... Co 29); Cn beyond 0x10FFFF.
int Unicode_Category(uint32_t c);
// Simple case mappings; the code point itself when it has none.
uint32_t Unicode_ToLower(uint32_t c);
uint32_t Unicode_ToUpper(uint32_t c);

// ---- Pattern search and replacement -----------------------------------------------------------------------------

// Searches the pattern object's compiled pattern (its pattern and study blocks) in `subject` (length bytes) from
// `start`. The capture vector is sized to the pattern's groups. On a match: "lastIndex" becomes the match end, the
// number of captures (the whole match included) is stored in *captureCount and the match end returned. Otherwise
// "lastIndex" becomes 0 and -1 is returned. A search error other than "no match" is written on the debug console
// and ends the search as no match. A pattern object without a compiled pattern, or a start outside 0 .. length, is
// no match.
int JS_RegExpExec(QBObjectBase* re, const char* subject, int32_t length, std::vector<int>* captures, int* captureCount,
                  int32_t start);

// Setting "lastIndex": the object runtime installs its property store (with the throw flag as given); without one
// the property is stored directly (writable, not enumerable).
typedef void (*JSLastIndexHook)(QBObjectBase* re, double value, bool throwFlag);
void JS_SetLastIndexHook(JSLastIndexHook hook);

// One match handed to the replacement: its captures (the whole match first) with their byte positions in the
// subject and their texts (null for a capture that took no part).
struct JSRegExpMatch {
    struct Capture {
        int32_t start = -1;
        int32_t end = -1;
        char* text = nullptr; // owned; freed by JS_RegExpReplace (or JSRegExpMatch_FreeTexts)
    };
    std::vector<Capture> captures;
};
// Fills a match record from a capture vector of JS_RegExpExec.
void JSRegExpMatch_FromCaptures(JSRegExpMatch* m, const char* subject, const std::vector<int>& captures, int count);
void JSRegExpMatch_FreeTexts(JSRegExpMatch* m);

// Appends the subject from `start` with every match replaced: by the display text of what a function returns
// (called with the capture texts, the match position and the subject) when `replaceIsFunction` and the value holds
// a function object, else by the replacement's display text with its "$" forms expanded ("$$", "$&", "$`", "$'",
// "$n", "$nn"). Frees the capture texts of every match.
void JS_RegExpReplace(StringBuilder* b, QBObjectBase* re, bool replaceIsFunction, const RValue* replacement,
                      const RValue* subject, int32_t start, JSRegExpMatch* matches, int matchCount);
