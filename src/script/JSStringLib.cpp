// JSStringLib.cpp: the String object: the constructor and String objects with their index access,
// String.fromCharCode and the String.prototype methods that work on plain text; the text helpers the other files of
// the library share.
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "script/JSTextLib.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "value/JSString.h"
#include "value/VariableNames.h"
#include "vm/JSRuntime.h"

// ---- shared text helpers -------------------------------------------------------------------------------------------

int JS_ValueText(const RValue* value, std::string* out) {
    // The status of JS_ToString passes through when it is not 0, and 1 stands for a conversion
    // that ended without a string. On either failure `out` keeps its old content, so callers must
    // test the status before they use it. On success the text is copied up to its first zero byte.
    JSHeldValue text;
    const int status = JS_ToString(&text.v, value);
    if (status != 0) return status;
    if (RValue_Kind(&text.v) != VALUE_STRING) return 1;
    const char* t = RValue_StringText(&text.v);
    out->assign(t ? t : "");
    return 0;
}

// Wraps the receiver in a borrowed object value, so nothing is freed here. Gives false for a null
// receiver as well as for a failed conversion; the prototype methods turn both into a TypeError.
bool JS_ThisText(QBObjectBase* self, std::string* out) {
    if (!self) return false;
    const RValue v = RValue_MakeObject(self);
    return JS_ValueText(&v, out) == 0;
}

// The old value of `result` is freed before the new string is made, so `text` must not point into
// the string that `result` holds. Callers pass their own std::string buffers for this reason. A
// null `text` gives the empty string, whatever `length` says.
void JS_SetResultText(RValue* result, const char* text, size_t length) {
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    RValue_CreateStringLen(result, text ? text : "", text ? length : 0);
}

int32_t JS_PositionArg(const RValue* value) {
    const double d = JS_ToInteger(value);
    // The test is written as a negated range so that a NaN, which fails both comparisons, also
    // takes the INT32_MIN branch. The cast below then sees values that fit in 32 bits only;
    // converting a double outside the target range is undefined in C++.
    if (!(d >= static_cast<double>(INT32_MIN) && d <= static_cast<double>(INT32_MAX))) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// Gives a borrowed pointer to the new array, or null when no object was made. The reference itself
// stays in `result`, so the caller keeps that value alive for as long as it uses the pointer.
QBObjectBase* JS_NewArrayResult(RValue* result) {
    JS_CreateArray(result, 0);
    return RValue_Kind(result) == VALUE_OBJECT ? result->pObj : nullptr;
}

void JS_ArrayAppend(QBObjectBase* array, const RValue* value, uint32_t attributes) {
    QBObjectBase* store = JS_ArrayElementStore(array);
    if (!store) return;
    // The slot count is read before the store grows, so it is the index of the new element. The
    // attributes are set afterwards, because the cell for that index need not exist until
    // JS_ArrayStore has succeeded.
    const int32_t index = store->m_numSlots;
    if (!JS_ArrayStore(store, static_cast<uint64_t>(index), value)) return;
    if (RValue* cell = store->SlotCell(index)) cell->flags = attributes;
}

// The temporary string is freed right after the append, so this relies on the array store holding
// its own reference or copy.
void JS_ArrayAppendText(QBObjectBase* array, const char* text, size_t length, uint32_t attributes) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateStringLen(&v, text, length);
    JS_ArrayAppend(array, &v, attributes);
    RValue_Free(&v);
}

namespace {

// UTF-8 of one code point (1 to 4 bytes).
void AppendCodepoint(std::string* out, uint32_t c) {
    // The branches follow the payload each UTF-8 length can carry: 7, 11, 16 and 21 bits. For
    // example 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Surrogate halves are not filtered
    // out; a lone 0xD800 goes through the three-byte branch like its neighbours.
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// One UTF-16 unit as a text, as fromCharCode writes a lone unit; unit 0 is the empty text.
std::string UnitText(uint32_t unit) {
    std::string s;
    if (unit != 0) AppendCodepoint(&s, unit);
    return s;
}

// The one-unit texts handed out by the index hook: get-own hooks give borrowed values, so each text is made once
// and kept for the life of the process (at most 65,536 of them).
const RValue* CachedUnitString(uint32_t unit) {
    struct Cache {
        std::unique_ptr<RValue[]> cells{new RValue[0x10000]};
        Cache() {
            // Unset marks a unit whose text has not been made yet. It has to differ from the
            // string kind, since the destructor frees string cells only.
            for (int i = 0; i < 0x10000; ++i) cells[i] = RValue_MakeUnset();
        }
        ~Cache() {
            for (int i = 0; i < 0x10000; ++i)
                if (RValue_Kind(&cells[i]) == VALUE_STRING) RValue_Free(&cells[i]);
        }
    };
    static Cache cache;
    // The mask keeps the index inside the 65,536 cells. The reference stays valid because the
    // array is allocated once and is never resized.
    RValue& cell = cache.cells[unit & 0xFFFF];
    if (RValue_Kind(&cell) == VALUE_UNSET) {
        // The cell leaves the unset state on first use and then holds a string, even for unit 0,
        // whose text is empty. Later calls for the same unit therefore skip this block.
        cell = RValue_MakeUndefined();
        const std::string t = UnitText(unit & 0xFFFF);
        RValue_CreateStringLen(&cell, t.data(), t.size());
    }
    return &cell;
}

bool IsClass(QBObjectBase* obj, const char* name) {
    return obj && obj->m_className && std::strcmp(obj->m_className, name) == 0;
}

// The UTF-16 copy of the receiver's text, made once per call.
std::unique_ptr<C_UTF16String> ThisUnits(QBObjectBase* self) {
    // The units are a copy, independent of the receiver and of `result`. Methods can free `result`
    // and still read from them, even when it held the last reference to the text.
    std::string s;
    if (!JS_ThisText(self, &s)) JS_ThrowTypeError("NoMessage");
    return std::make_unique<C_UTF16String>(s.c_str());
}

// `first` and `count` are in UTF-16 units, not bytes, and are not checked here: the callers clamp
// them to the text first. `result` is emptied before the conversion writes to it.
void SetResultUnits(RValue* result, const C_UTF16String& u, int32_t first, int32_t count) {
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    u.ToUTF8(result, first, count);
}

// The text of an argument; TypeError "NoMessage" when it gives none.
std::string ArgText(int argc, RValue* args, int i) {
    std::string s;
    if (JS_ValueText(JS_Arg(argc, args, i), &s) != 0) JS_ThrowTypeError("NoMessage");
    return s;
}

// Compares raw memory, two bytes per unit, without a bounds check. The caller must make sure that
// k is not negative and that k + search.m_count does not exceed s.m_count.
bool UnitsMatchAt(const C_UTF16String& s, const C_UTF16String& search, int32_t k) {
    return std::memcmp(s.m_units + k, search.m_units, static_cast<size_t>(search.m_count) * 2) == 0;
}

// Code points of a text, each mapped, written back as UTF-8.
template <typename F>
void MapCodepoints(RValue* result, const std::string& s, F&& map) {
    std::string out;
    out.reserve(s.size());
    // The cursor yields 0 at the end of the text, which ends the loop. Each code point maps to
    // exactly one other, so a case change that needs two letters cannot be expressed here. The
    // reserved size is just a first guess: a mapped code point may take more or fewer bytes than
    // the one it replaces.
    UTF8Cursor cur{s.c_str(), s.c_str(), static_cast<int64_t>(s.size())};
    while (uint32_t c = UTF8_NextCodepoint(&cur)) AppendCodepoint(&out, map(c));
    JS_SetResultText(result, out.data(), out.size());
}

// Takes decoded code points, not bytes: 0xA0 is stored in UTF-8 as C2 A0, and 0x2028 takes three
// bytes, so a bytewise test would miss them.
bool TrimSpace(uint32_t c) {
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 0xA0 || c == 0x2028 || c == 0x2029;
}

// Whether a property name is the decimal text of a whole number (no sign, no leading zero, no fraction); *index gets
// the number.
bool IndexName(const char* name, int64_t* index) {
    // Works by round trip: the name is parsed, truncated, printed again and compared with itself.
    // "12" survives; "007" prints as "7", "1.5" as "1" and "1e3" as "1000", so they are refused.
    // The sign is dropped before printing, so "-3" prints as "3" and fails too, and an accepted
    // index is never negative.
    if (!name || !*name) return false;
    RValue num = RValue_MakeUndefined();
    JS_StringToNumber(&num, name, static_cast<int32_t>(std::strlen(name)), false);
    double d = RValue_Kind(&num) == VALUE_INT64 ? static_cast<double>(num.v64) : num.val;
    RValue_Free(&num);
    if (!std::isfinite(d)) return false;
    d = std::trunc(d);
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", std::fabs(d));
    if (std::strcmp(text, name) != 0) return false;
    *index = d > 9e15 ? INT64_MAX : static_cast<int64_t>(d);
    return true;
}

} // namespace

// ---- the String object ---------------------------------------------------------------------------------------------

void JS_String_GetOwnProperty(QBObjectBase* obj, RValue* result, const char* name) {
    // The ordinary lookup runs first, so "length" and other stored values win. An undefined result
    // does not end the search, because the constructor stores undefined placeholders under the
    // index names; the real character comes from the UTF-16 units below.
    JS_Object_GetOwnProperty(obj, result, name);
    const uint32_t k = RValue_Kind(result);
    if (k != VALUE_UNSET && k != VALUE_UNDEFINED) return;
    int64_t index;
    if (!IndexName(name, &index)) {
        *result = RValue_MakeUnset();
        return;
    }
    // This reads the slot with the plain object lookup, not through this hook again. The value is
    // borrowed from the object, so it is not freed. The throw does not return, and the code after
    // it relies on `u` being set.
    RValue units;
    JS_Object_GetOwnProperty(obj, &units, "[[PrimitiveValue_UTF16]]");
    const auto* u = RValue_Kind(&units) == VALUE_PTR
                        ? static_cast<const C_UTF16String*>(static_cast<IRValueOwned*>(units.ptr))
                        : nullptr;
    if (!u) JS_ThrowTypeError("NoMessage");
    // IndexName accepts no negative numbers, so the upper bound is the one check needed. The
    // result shares the cached string without a new reference, as get-own hooks hand out borrowed
    // values; only the attributes in this copy are changed.
    if (index < u->m_count) {
        *result = *CachedUnitString(u->m_units[index]);
        result->flags = JS_ATTR_ENUMERABLE;
    } else {
        *result = RValue_MakeUndefined();
    }
}

// Builds a String object that holds its text twice: as UTF-8 under [[PrimitiveValue]], read by
// toString and valueOf, and as UTF-16 units, read by the index hook. Without an argument the text
// is empty and the length is 0.
void JS_String_Construct(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    std::string text;
    if (argc > 0) {
        const int status = JS_ValueText(&args[0], &text);
        // Status 2 ends the call quietly, with no object made and `result` untouched.
        // MakeStringWrapper notices this because its destination is then still undefined. Other
        // failures become a TypeError.
        if (status == 2) return;
        if (status != 0) JS_ThrowTypeError("Could not convert argument to a string in new String");
    }
    QBObjectBase* obj = JS_NewObjectOfClass("String", g_JSStringPrototype);
    // Nothing else refers to the new object until `result` takes it at the end, so it is protected
    // while properties are added to it.
    GCProtectScope protect(obj);
    obj->m_getOwnProperty = JS_String_GetOwnProperty;
    obj->AddString("[[PrimitiveValue]]", text.c_str(), 0);
    auto* units = new C_UTF16String(text.c_str());
    const int32_t count = units->m_count;
    RValue* cell = obj->GetSlotByName("[[PrimitiveValue_UTF16]]");
    RValue_Free(cell);
    *cell = RValue_MakePtr(units, true); // owned: freed with the object
    cell->flags = RVALUE_FLAG_OWNS_PTR;
    // One placeholder per unit gives the object a real property name for each index, while the
    // hook supplies the value on reading. The count is in UTF-16 units, so a character above
    // 0xFFFF takes two indices and adds 2 to "length".
    if (argc > 0) {
        char name[16];
        const RValue undef = RValue_MakeUndefined();
        for (int32_t i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "%d", i);
            obj->AddRValue(name, &undef, JS_ATTR_ALL);
        }
    }
    obj->AddReal("length", count, 0);
    RValue_Free(result);
    *result = RValue_MakeObject(obj);
}

void JS_String_FromCharCode(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    // Works in two passes: all arguments become 16-bit units first, then the units are joined into
    // UTF-8. The second pass has to look one unit ahead to pair surrogates.
    std::vector<uint32_t> units(static_cast<size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) {
        RValue num = RValue_MakeUndefined();
        const int status = JS_ToNumber(&num, &args[i], false);
        double d = RValue_Kind(&num) == VALUE_INT64 ? static_cast<double>(num.v64) : num.val;
        RValue_Free(&num);
        // The number is freed before this return, so leaving early leaks nothing. As in the
        // constructor, status 2 leaves `result` as it was.
        if (status == 2) return;
        if (status != 0 || !std::isfinite(d) || d == 0) {
            units[i] = 0;
            continue;
        }
        d = std::trunc(d);
        // Limits the value before the cast, because converting a double beyond the int64 range is
        // undefined. The mask then keeps the low 16 bits: 65601 is 65536 + 65 and gives 65, "A",
        // and -1 gives 0xFFFF.
        const int64_t whole = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
        units[i] = static_cast<uint32_t>(static_cast<uint64_t>(whole) & 0xFFFF);
    }
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u == 0) break; // texts end at their first zero
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
            const uint32_t low = units[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) continue; // a high half without its low half is dropped
            // Joins the two halves into one code point, so that it is written as four bytes of
            // UTF-8. For 0xD83D and 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
            // step of `i` keeps the low half from being written again.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        AppendCodepoint(&out, u);
    }
    JS_SetResultText(result, out.data(), out.size());
}

void JS_String_ToString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    if (!IsClass(self, "String")) JS_ThrowTypeError("NoMessage");
    // Uses the plain lookup because the text is an ordinary slot. `prim` is borrowed, so it is
    // copied into `result` and not freed.
    RValue prim;
    JS_Object_GetOwnProperty(self, &prim, "[[PrimitiveValue]]");
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    if (RValue_Kind(&prim) == VALUE_STRING)
        RValue_CopyInto(result, &prim);
    else
        RValue_CreateString(result, "");
    // Clears the attribute flags, so that those of the internal slot do not travel with the
    // returned value.
    result->flags = 0;
}

void JS_String_CharAt(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const auto u = ThisUnits(self);
    const int32_t pos = JS_PositionArg(JS_Arg(argc, args, 0));
    // A position outside the text becomes unit 0, which UnitText turns into the empty string.
    // Positions count UTF-16 units, so one half of a surrogate pair can be returned alone.
    const uint32_t unit = (pos >= 0 && pos < u->m_count) ? u->m_units[pos] : 0;
    const std::string t = UnitText(unit);
    JS_SetResultText(result, t.data(), t.size());
}

void JS_String_CharCodeAt(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const auto u = ThisUnits(self);
    const int32_t pos = JS_PositionArg(JS_Arg(argc, args, 0));
    JS_SetResultNumber(result, (pos >= 0 && pos < u->m_count) ? u->m_units[pos] : 0);
}

void JS_String_Concat(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    std::string s;
    if (!JS_ThisText(self, &s)) JS_ThrowTypeError("NoMessage");
    // The arguments are converted from left to right, and one that gives no text throws before
    // `result` has been changed.
    for (int i = 0; i < argc; ++i) s += ArgText(argc, args, i);
    JS_SetResultText(result, s.data(), s.size());
}

void JS_String_IndexOf(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const auto s = ThisUnits(self);
    const C_UTF16String search(ArgText(argc, args, 0).c_str());
    // 64-bit positions keep k + search.m_count from overflowing in the loop below. An empty search
    // text is found at the clamped start: "abc".indexOf("", 10) gives 3. When the search text is
    // longer than the subject, the loop body never runs and the answer stays -1.
    int64_t start = argc > 1 ? JS_PositionArg(&args[1]) : 0;
    if (start < 0) start = 0;
    if (start > s->m_count) start = s->m_count;
    int64_t found = -1;
    if (search.m_count == 0) {
        found = start;
    } else {
        for (int64_t k = start; k + search.m_count <= s->m_count; ++k)
            if (UnitsMatchAt(*s, search, static_cast<int32_t>(k))) {
                found = k;
                break;
            }
    }
    JS_SetResultNumber(result, static_cast<double>(found));
}

void JS_String_LastIndexOf(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const auto s = ThisUnits(self);
    const C_UTF16String search(ArgText(argc, args, 0).c_str());
    int64_t start = argc > 1 ? JS_PositionArg(&args[1]) : s->m_count;
    // The last place where a match can begin is the length minus the search length. For "abcabc"
    // and "abc" the start drops from 6 to 3, which matches at once. This bound also keeps
    // UnitsMatchAt inside the text, and it is negative when the search text is the longer one,
    // which leaves -1.
    if (start > static_cast<int64_t>(s->m_count) - search.m_count)
        start = static_cast<int64_t>(s->m_count) - search.m_count;
    int64_t found = -1;
    if (start >= 0) {
        if (search.m_count == 0) {
            found = start;
        } else {
            for (int64_t k = start; k >= 0; --k)
                if (UnitsMatchAt(*s, search, static_cast<int32_t>(k))) {
                    found = k;
                    break;
                }
        }
    }
    JS_SetResultNumber(result, static_cast<double>(found));
}

void JS_String_LocaleCompare(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    std::string s;
    if (!JS_ThisText(self, &s)) JS_ThrowTypeError("NoMessage");
    const std::string that = ArgText(argc, args, 0);
    // No locale is involved: bytes are compared, which for UTF-8 is the order of the code points.
    // "a" (97) thus sorts after "B" (66). strcmp promises just a sign, so the result is reduced to
    // -1, 0 or 1.
    const int c = std::strcmp(s.c_str(), that.c_str()); // unsigned byte order
    JS_SetResultNumber(result, c < 0 ? -1 : c > 0 ? 1 : 0);
}

void JS_String_Slice(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const auto u = ThisUnits(self);
    const int64_t length = u->m_count;
    // Negative positions count from the end, and the result lies between 0 and the length. For
    // "hello", slice(-3, -1) becomes 2 and 4 and gives "ll". An end at or before the start gives a
    // count of 0; unlike in substring, the two are not swapped.
    auto clampRelative = [length](int64_t p) {
        if (p < 0) return p + length < 0 ? 0 : p + length;
        return p > length ? length : p;
    };
    const int64_t start = clampRelative(JS_PositionArg(JS_Arg(argc, args, 0)));
    const RValue* endArg = JS_Arg(argc, args, 1);
    const int64_t end = RValue_Kind(endArg) == VALUE_UNDEFINED ? length : clampRelative(JS_PositionArg(endArg));
    SetResultUnits(result, *u, static_cast<int32_t>(start), static_cast<int32_t>(end > start ? end - start : 0));
}

void JS_String_Substring(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const auto u = ThisUnits(self);
    const int64_t length = u->m_count;
    auto clamp = [length](int64_t p) { return p < 0 ? 0 : p > length ? length : p; };
    const int64_t a = clamp(JS_PositionArg(JS_Arg(argc, args, 0)));
    const RValue* endArg = JS_Arg(argc, args, 1);
    const int64_t b = RValue_Kind(endArg) == VALUE_UNDEFINED ? length : clamp(JS_PositionArg(endArg));
    // The smaller position becomes the start, so the order of the arguments does not matter:
    // "hello".substring(4, 1) takes units 1 to 3, "ell". Negative positions were clamped to 0, not
    // counted from the end.
    const int64_t from = a < b ? a : b, to = a < b ? b : a;
    SetResultUnits(result, *u, static_cast<int32_t>(from), static_cast<int32_t>(to - from));
}

void JS_String_ToLowerCase(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    std::string s;
    if (!JS_ThisText(self, &s)) JS_ThrowTypeError("NoMessage");
    MapCodepoints(result, s, Unicode_ToLower);
}

void JS_String_ToUpperCase(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    std::string s;
    if (!JS_ThisText(self, &s)) JS_ThrowTypeError("NoMessage");
    MapCodepoints(result, s, Unicode_ToUpper);
}

void JS_String_Trim(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    std::string s;
    if (!JS_ThisText(self, &s)) JS_ThrowTypeError("NoMessage");
    UTF8Cursor cur{s.c_str(), s.c_str(), static_cast<int64_t>(s.size())};
    size_t first = s.size(), last = 0; // byte range of the text between the spaces
    for (;;) {
        // The byte offset is taken before decoding, as the start of this code point; after
        // decoding the cursor stands at its end. For " a b " the range grows from 1..2 to 1..4, so
        // the inner space is kept although the loop skips it.
        const size_t at = static_cast<size_t>(cur.pos - s.c_str());
        const uint32_t c = UTF8_NextCodepoint(&cur);
        if (c == 0) break;
        if (TrimSpace(c)) continue;
        if (first == s.size()) first = at;
        last = static_cast<size_t>(cur.pos - s.c_str());
    }
    // True when no code point other than a space was seen, since `first` and `last` still have
    // their starting values. This covers the empty text as well.
    if (first >= last)
        JS_SetResultText(result, "", 0);
    else
        JS_SetResultText(result, s.data() + first, last - first);
}

// ---- set-up --------------------------------------------------------------------------------------------------------

namespace {

// Overwrites `dest` without freeing it, so it must not own a value on entry. It starts as
// undefined so that the kind test below can tell whether an object was made.
bool MakeStringWrapper(RValue* dest, const RValue* primitive) {
    *dest = RValue_MakeUndefined();
    // The construct routine only reads its argument.
    JS_String_Construct(dest, nullptr, nullptr, 1, const_cast<RValue*>(primitive));
    return RValue_Kind(dest) == VALUE_OBJECT;
}

} // namespace

void JS_String_Init() {
    static const JSMethod kMethods[] = {{"toString", JS_String_ToString, 0},
                                        {"valueOf", JS_String_ToString, 0},
                                        {"charAt", JS_String_CharAt, 1},
                                        {"charCodeAt", JS_String_CharCodeAt, 1},
                                        {"concat", JS_String_Concat, 1},
                                        {"indexOf", JS_String_IndexOf, 1},
                                        {"lastIndexOf", JS_String_LastIndexOf, 1},
                                        {"localeCompare", JS_String_LocaleCompare, 1},
                                        {"match", JS_String_Match, 1},
                                        {"replace", JS_String_Replace, 2},
                                        {"search", JS_String_Search, 1},
                                        {"slice", JS_String_Slice, 2},
                                        {"split", JS_String_Split, 2},
                                        {"substring", JS_String_Substring, 2},
                                        {"toLowerCase", JS_String_ToLowerCase, 0},
                                        {"toLocaleLowerCase", JS_Unimplemented, 0},
                                        {"toUpperCase", JS_String_ToUpperCase, 0},
                                        {"toLocaleUpperCase", JS_Unimplemented, 0},
                                        {"trim", JS_String_Trim, 0}};
    QBObjectBase* proto = JS_NewPrototype("[[String]]");
    // The prototype becomes a root before methods and values are added to it. JS_String_Construct
    // reads the same global, so this must run before the first String object is made.
    JS_SetRoot(g_JSStringPrototype, proto);
    JS_AddMethods(proto, kMethods);
    JS_AddNumber(proto, "length", 0, 0);
    JS_AddString(proto, "[[PrimitiveValue]]", "", 0);
    CScriptRef* ctor = JS_NewConstructor(JS_String_Call, JS_ConstructWith<JS_String_Construct>, 1, proto);
    if (RValue* slot = ctor->FindSlot(0)) slot->flags = 0;
    JS_AddObjectValue(proto, "constructor", ctor, 0);
    JS_AddMethod(ctor, "fromCharCode", JS_String_FromCharCode, 1, 0);
    JS_AddGlobal("String", ctor);
    // Registers the wrapper maker, by which a primitive string gets a String object built by the
    // same routine as `new String`.
    JS_WrapperClasses().string = MakeStringWrapper;
}
