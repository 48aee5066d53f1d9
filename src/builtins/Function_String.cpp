// Function_String.cpp: the string built-ins of the maths family (code-point positions, search, case, format).
//
// Positions are 1-based and count UTF-8 code points. Every walk goes through the bounded helpers of UTF8.h, so a
// text whose last bytes are a cut multi-byte sequence is never read past its terminator. Positions in a string
// argument are found through its record's index (StringIndex.h), so a scan by position costs the text's length.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <utf8proc.h>

#include "builtins/MathFamily.h"
#include "builtins/StringIndex.h"
#include "builtins/UTF8.h"
#include "value/DisplayText.h"
#include "value/Error.h"

// Results longer than a string record can describe are refused with an error instead of wrapping a size.
static constexpr int64_t STRING_MAX_BYTES = 0x7FFFFFFE;

static void String_SetResult(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

static void String_SetResult(RValue& result, const char* text) { RValue_SetString(&result, text); }

static void String_SetResult(RValue& result, const char* text, size_t len) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text, len);
}

// The one-byte texts 1..127, made once and held for good: a character of an ASCII text is shared, not allocated.
static RefString* String_OneByte(unsigned char b) {
    static RefString* const* table = [] {
        static RefString* records[128] = {};
        for (int c = 1; c < 128; ++c) {
            const char text = static_cast<char>(c);
            records[c] = RefString_CreateLen(&text, 1);
        }
        return records;
    }();
    return table[b];
}

// The result becomes the code point that starts at `at` (its bytes as they are).
static void String_SetCodePoint(RValue& result, const char* at) {
    const unsigned char b = static_cast<unsigned char>(*at);
    if (b < 0x80) {
        if (RefString* shared = String_OneByte(b)) {
            RValue_SetStringRecord(&result, shared);
            return;
        }
    }
    String_SetResult(result, at, static_cast<size_t>(UTF8_Next(at) - at));
}

// ---- chr, ansi_char, ord ---------------------------------------------------------------------------------------

void F_Chr(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t c = Arg_GetInt32(args, argc, 0);
    std::string out;
    if (c <= 127) {
        // Small and negative values keep their low 7 bits as one byte; 0 ends the text at once.
        const char b = static_cast<char>(c & 0x7F);
        if (b) out.push_back(b);
    } else {
        UTF8_AppendCodepoint(out, static_cast<uint32_t>(c));
    }
    String_SetResult(result, out);
}

void F_AnsiChar(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char b = static_cast<char>(Arg_GetInt32(args, argc, 0) & 0xFF);
    const char text[2] = {b, 0};
    String_SetResult(result, text);
}

void F_Ord(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* s = Arg_GetString(args, argc, 0);
    result = RValue_MakeReal(static_cast<double>(UTF8_DecodeAt(s)));
}

// ---- lengths and single characters ------------------------------------------------------------------------------

void F_StringLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(static_cast<double>(Text_Length(TextArg_Get(args, argc, 0))));
}

void F_StringByteLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(static_cast<double>(Text_Bytes(TextArg_Get(args, argc, 0))));
}

void F_StringCharAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const TextArg s = TextArg_Get(args, argc, 0);
    const int32_t p = Arg_GetInt32(args, argc, 1);
    const char* at = Text_At(s, p < 1 ? 0 : static_cast<int64_t>(p) - 1);
    if (!at) {
        String_SetResult(result, "");
        return;
    }
    String_SetCodePoint(result, at);
}

void F_StringOrdAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const TextArg s = TextArg_Get(args, argc, 0);
    const int32_t p = Arg_GetInt32(args, argc, 1);
    const char* at = Text_At(s, p < 1 ? 0 : static_cast<int64_t>(p) - 1);
    // A byte below 0x80 is its own code point.
    const unsigned char b = at ? static_cast<unsigned char>(*at) : 0;
    result = RValue_MakeReal(!at ? -1.0 : b < 0x80 ? static_cast<double>(b) : static_cast<double>(UTF8_DecodeAt(at)));
}

void F_StringByteAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const TextArg t = TextArg_Get(args, argc, 0);
    const char* s = t.text;
    const int64_t p = Arg_GetInt32(args, argc, 1);
    const int64_t len = Text_Bytes(t);
    // The empty text has no byte at all: it answers 0, the terminator, instead of reading before the text.
    if (len == 0) {
        result = RValue_MakeReal(0.0);
        return;
    }
    int64_t i = p - 1;
    if (i < 0) i = 0;
    if (i > len - 1) i = len - 1;
    result = RValue_MakeReal(static_cast<unsigned char>(s[i]));
}

void F_StringSetByteAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string s = Arg_GetString(args, argc, 0);
    const int64_t p = Arg_GetInt32(args, argc, 1);
    const int32_t b = Arg_GetInt32(args, argc, 2);
    const int64_t i = p - 1;
    if (i < 0 || i >= static_cast<int64_t>(s.size())) {
        Runtime_Error("string_set_byte_at : index beyond end of string");
        String_SetResult(result, s);
        return;
    }
    s[static_cast<size_t>(i)] = static_cast<char>(b & 0xFF);
    // A zero byte ends the text there.
    String_SetResult(result, s.c_str());
}

// ---- copy, delete, insert ---------------------------------------------------------------------------------------

// The position `count` code points after `start`, or the end of the text when it has fewer.
static const char* String_After(const TextArg& s, const char* start, int64_t count) {
    if (Text_KnownAscii(s)) {
        const int64_t left = s.text + Text_Bytes(s) - start;
        return start + (count < left ? count : left);
    }
    const char* end = start;
    for (int64_t k = 0; k < count && *end; ++k) end = UTF8_Next(end);
    return end;
}

void F_StringCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const TextArg s = TextArg_Get(args, argc, 0);
    int32_t p = Arg_GetInt32(args, argc, 1);
    int32_t count = Arg_GetInt32(args, argc, 2);
    if (p < 1) p = 1;
    if (count < 0) count = 0;
    const int64_t index = static_cast<int64_t>(p) - 1;
    const char* start = Text_At(s, index);
    if (!start) {
        String_SetResult(result, "");
        return;
    }
    const char* end = String_After(s, start, count);
    String_SetResult(result, start, static_cast<size_t>(end - start));
}

void F_StringDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const TextArg t = TextArg_Get(args, argc, 0);
    const char* s = t.text;
    const int64_t p = Arg_GetInt32(args, argc, 1);
    const int64_t count = Arg_GetInt32(args, argc, 2);
    const int64_t n = Text_Length(t);
    if (count <= 0 || p < 1 || p > n) {
        String_SetResult(result, s);
        return;
    }
    const int64_t remove = count < n - p + 1 ? count : n - p + 1;
    const char* cut = Text_At(t, p - 1);
    std::string out(s, static_cast<size_t>(cut - s));
    const char* tail = String_After(t, cut, remove);
    while (*tail) UTF8_AppendCodepoint(out, UTF8_DecodeNext(&tail));
    String_SetResult(result, out);
}

void F_StringInsert(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string sub = Arg_GetString(args, argc, 0);
    const TextArg t = TextArg_Get(args, argc, 1);
    const int64_t p = Arg_GetInt32(args, argc, 2);
    const int64_t n = Text_Length(t);
    int64_t at = p - 1;
    if (at < 0) at = 0;
    if (at > n) at = n;
    std::string out;
    const char* c = t.text;
    for (int64_t k = 0; k < at; ++k) UTF8_AppendCodepoint(out, UTF8_DecodeNext(&c));
    out += sub;
    while (*c) UTF8_AppendCodepoint(out, UTF8_DecodeNext(&c));
    String_SetResult(result, out);
}

// ---- search -----------------------------------------------------------------------------------------------------

void F_StringPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string sub = Arg_GetString(args, argc, 0);
    const char* s = Arg_GetString(args, argc, 1);
    double pos = 0;
    if (!sub.empty() && *s) {
        const int m = UTF8_Length(sub.c_str());
        int k = 1;
        for (const char* c = s; *c; c = UTF8_Next(c), ++k) {
            if (UTF8_Compare(c, sub.c_str(), m) == 0) {
                pos = k;
                break;
            }
        }
    }
    result = RValue_MakeReal(pos);
}

void F_StringPosExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string sub = Arg_GetString(args, argc, 0);
    const TextArg s = TextArg_Get(args, argc, 1);
    const int32_t start = Arg_GetInt32(args, argc, 2);
    const int m = UTF8_Length(sub.c_str());
    double pos = 0;
    // The search begins after position `start`; a negative start skips every position.
    int64_t k = static_cast<int64_t>(start) + 1;
    for (const char* c = start < 0 ? nullptr : Text_At(s, start); c && *c; c = UTF8_Next(c), ++k) {
        if (UTF8_Compare(c, sub.c_str(), m) == 0) {
            pos = static_cast<double>(k);
            break;
        }
    }
    result = RValue_MakeReal(pos);
}

// Backward search from the code point `c` (1-based position `k`): steps back until the pattern matches there;
// 0 when it would step before the start.
static int64_t String_SearchBack(const char* s, const char* c, int64_t k, const char* sub, int m) {
    for (;;) {
        if (UTF8_Compare(c, sub, m) == 0) return k;
        if (c <= s) return 0;
        c = UTF8_Prev(s, c);
        --k;
    }
}

void F_StringLastPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string sub = Arg_GetString(args, argc, 0);
    const TextArg t = TextArg_Get(args, argc, 1);
    const char* s = t.text;
    double pos = 0;
    if (*s) {
        const int64_t n = Text_Length(t);
        const char* end = s + Text_Bytes(t);
        pos = static_cast<double>(String_SearchBack(s, UTF8_Prev(s, end), n, sub.c_str(), UTF8_Length(sub.c_str())));
    }
    result = RValue_MakeReal(pos);
}

void F_StringLastPosExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string sub = Arg_GetString(args, argc, 0);
    const TextArg t = TextArg_Get(args, argc, 1);
    const char* s = t.text;
    const int64_t start = Arg_GetInt32(args, argc, 2);
    const int64_t n = Text_Length(t);
    const int m = UTF8_Length(sub.c_str());
    double pos = 0;
    if (start >= 0 && m <= n && *s) {
        int64_t c = start < n - m + 1 ? start : n - m + 1;
        const char* at = Text_At(t, c > 0 ? c - 1 : 0);
        // Position 0 compares at the first code point; a miss there steps to -1, a hit reports 0.
        int64_t k = c;
        for (;;) {
            if (UTF8_Compare(at, sub.c_str(), m) == 0) {
                pos = static_cast<double>(k);
                break;
            }
            if (at <= s) {
                pos = static_cast<double>(k == 0 ? -1 : 0);
                break;
            }
            at = UTF8_Prev(s, at);
            --k;
        }
    }
    result = RValue_MakeReal(pos);
}

void F_StringCount(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string sub = Arg_GetString(args, argc, 0);
    const char* s = Arg_GetString(args, argc, 1);
    const int m = UTF8_Length(sub.c_str());
    int64_t count = 0;
    const char* c = s;
    while (*c) {
        const char* hit = nullptr;
        for (const char* q = c; *q; q = UTF8_Next(q)) {
            if (UTF8_Compare(q, sub.c_str(), m) == 0) {
                hit = q;
                break;
            }
        }
        if (!hit) break;
        ++count;
        // The next search starts one character past the start of the match, so overlapping occurrences count
        // ('aa' twice in 'aaa') and a match of a character of several bytes is not searched again from inside
        // it. An empty substring matches at every byte, as it always has.
        c = m > 0 ? UTF8_Next(hit) : hit + 1;
    }
    result = RValue_MakeReal(static_cast<double>(count));
}

static void String_Replace(RValue& result, int argc, RValue* args, bool all) {
    const std::string s = Arg_GetString(args, argc, 0);
    const std::string sub = Arg_GetString(args, argc, 1);
    const std::string rep = Arg_GetString(args, argc, 2);
    if (sub.empty()) {
        String_SetResult(result, s);
        return;
    }
    std::string out;
    out.reserve(s.size());
    const char* c = s.c_str();
    while (*c) {
        if (std::strncmp(c, sub.c_str(), sub.size()) == 0) {
            out += rep;
            c += sub.size();
            if (!all) {
                out += c;
                break;
            }
        } else {
            UTF8_AppendCodepoint(out, UTF8_DecodeNext(&c));
        }
    }
    String_SetResult(result, out);
}

void F_StringReplace(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_Replace(result, argc, args, false);
}
void F_StringReplaceAll(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_Replace(result, argc, args, true);
}

// ---- repeat, case, filters --------------------------------------------------------------------------------------

void F_StringRepeat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string s = Arg_GetString(args, argc, 0);
    const int32_t count = Arg_GetInt32(args, argc, 1);
    if (count <= 0 || s.empty()) {
        String_SetResult(result, "");
        return;
    }
    // Sized in 64 bits: a result too long for a string record is an error, not a wrapped size.
    const int64_t total = static_cast<int64_t>(count) * static_cast<int64_t>(s.size());
    if (total > STRING_MAX_BYTES) {
        Runtime_Error("string_repeat : result of %" PRId64 " bytes is too long", total);
        String_SetResult(result, "");
        return;
    }
    std::string out;
    out.reserve(static_cast<size_t>(total));
    for (int32_t k = 0; k < count; ++k) out += s;
    String_SetResult(result, out);
}

// Case mapping goes through utf8proc's tables, so it does not depend on the process locale and covers every
// code point (not only those below 0x10000).
static void String_MapCase(RValue& result, int argc, RValue* args, bool upper) {
    const char* c = Arg_GetString(args, argc, 0);
    std::string out;
    while (*c) {
        const uint32_t cp = UTF8_DecodeNext(&c);
        const utf8proc_int32_t in = static_cast<utf8proc_int32_t>(cp);
        uint32_t mapped = cp;
        if (utf8proc_codepoint_valid(in))
            mapped = static_cast<uint32_t>(upper ? utf8proc_toupper(in) : utf8proc_tolower(in));
        UTF8_AppendCodepoint(out, mapped);
    }
    String_SetResult(result, out);
}

void F_StringLower(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_MapCase(result, argc, args, false);
}
void F_StringUpper(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_MapCase(result, argc, args, true);
}

static void String_Filter(RValue& result, int argc, RValue* args, bool letters, bool digits) {
    const char* c = Arg_GetString(args, argc, 0);
    std::string out;
    while (*c) {
        const uint32_t cp = UTF8_DecodeNext(&c);
        const bool isLetter = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
        const bool isDigit = cp >= '0' && cp <= '9';
        if ((letters && isLetter) || (digits && isDigit)) out.push_back(static_cast<char>(cp));
    }
    String_SetResult(result, out);
}

void F_StringLetters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_Filter(result, argc, args, true, false);
}
void F_StringDigits(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_Filter(result, argc, args, false, true);
}
void F_StringLettersDigits(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    String_Filter(result, argc, args, true, true);
}

// ---- hash to newline, format ------------------------------------------------------------------------------------

void F_StringHashToNewline(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string text;
    if (argc < 1) {
        Arg_GetString(args, argc, 0); // the getter's error; nothing is read past the arguments
    } else if (RValue_Kind(&args[0]) == VALUE_STRING) {
        text = RefString::Text(args[0].pRefString);
    } else {
        TextBuilder b(256);
        RValue_ToString(&b, &args[0]);
        text = b.Text();
    }
    std::string out;
    bool escaped = false;
    const char* c = text.c_str();
    while (*c) {
        const uint32_t cp = UTF8_DecodeNext(&c);
        if (cp == '#') {
            if (escaped)
                out.push_back('#');
            else
                out += "\r\n";
            escaped = false;
        } else {
            UTF8_AppendCodepoint(out, cp);
            escaped = cp == '\\';
        }
    }
    String_SetResult(result, out);
}

void F_StringFormat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A string is its own result; the other arguments are not read. Without arguments the getters below report.
    if (argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING) {
        RValue_Free(&result);
        RValue_CopyInto(&result, &args[0]);
        return;
    }
    const double value = Arg_GetReal(args, argc, 0);
    const int32_t totalArg = Arg_GetInt32(args, argc, 1);
    const int32_t decimalsArg = Arg_GetInt32(args, argc, 2);
    const int64_t t = totalArg < 0 ? 0 : totalArg;
    const int64_t d = decimalsArg < 0 ? 0 : decimalsArg;
    const int64_t width = t + d + (decimalsArg >= 1 ? 1 : 0);
    // The text is measured before it is printed, so no width or precision can overrun the buffer; one that cannot
    // even be handed to printf is refused.
    if (width > STRING_MAX_BYTES || d > STRING_MAX_BYTES) {
        Runtime_Error("string_format : field of %" PRId64 " characters is too wide", width);
        String_SetResult(result, "");
        return;
    }
    const int w = static_cast<int>(width), p = static_cast<int>(d);
    const int need = std::snprintf(nullptr, 0, "%*.*f", w, p, value);
    if (need < 0) {
        String_SetResult(result, "");
        return;
    }
    std::string out(static_cast<size_t>(need) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%*.*f", w, p, value);
    out.resize(static_cast<size_t>(need));
    String_SetResult(result, out);
}
