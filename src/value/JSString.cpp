// JSString.cpp: UTF-16 strings, UTF-8 reading, the text builder, struct text, Unicode lookups, pattern search and
// replacement.
#include "value/JSString.h"

#include <pcre.h>
#include <utf8proc.h>

#include <cstring>
#include <string>

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "value/DisplayText.h"
#include "value/Error.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ValueMemory.h"
#include "value/VariableNames.h"

namespace {

// One code point at p, never reading at or past `end`. Returns the bytes it took; 0 at the end of the text, at a
// decoded 0, or when the end (or a NUL) cuts a sequence short. A stray continuation byte stands for itself.
int DecodeAt(const unsigned char* p, const unsigned char* end, uint32_t* out) {
    // Callers loop until the result is 0, so the end of the text and an unusable sequence look the
    // same to them: the walk stops there and nothing after that point is read.
    if (p >= end || *p == 0) return 0;
    const unsigned char lead = *p;
    int n;
    uint32_t c;
    if (lead < 0x80) {
        *out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2;
        // The lead byte gives its low bits as the top of the code point, and each later byte adds
        // six more. F0 9F 98 80 starts at 0, then grows to 0x1F, 0x7D8 and 0x1F600.
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        c = lead & 0x07;
    } else {
        *out = lead;
        return 1;
    }
    // The whole sequence must fit before any later byte is read; this check keeps the loop below
    // inside the text.
    if (end - p < n) return 0;
    for (int i = 1; i < n; ++i) {
        if (p[i] == 0) return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // C0 80 reaches this line with c equal to 0. Returning 0 keeps the rule that a non-zero length
    // comes with a non-zero code point.
    if (c == 0) return 0;
    *out = c;
    return n;
}

// Writes one to four bytes and no terminator, so out must have room for four. U+20AC takes the
// three-byte branch and becomes E2 82 AC. A lone surrogate value takes that branch too, as there
// is no separate case for it.
int EncodeUTF8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Both halves are valid only for c of 0x10000 and above; the callers test that first. U+1F600 less
// 0x10000 is 0xF600, whose upper ten bits 0x3D give 0xD83D.
uint16_t HighSurrogate(uint32_t c) { return static_cast<uint16_t>(0xD800 | (((c - 0x10000) >> 10) & 0x3FF)); }
// The 0x10000 offset need not be subtracted here, since its low ten bits are zero: U+1F600 has
// 0x200 there, which gives 0xDE00.
uint16_t LowSurrogate(uint32_t c) { return static_cast<uint16_t>(0xDC00 | (c & 0x3FF)); }

// Used while no other hook is installed. It keeps the value in the object's own "lastIndex" slot,
// created on first use, and ignores the flag that tells a match from a failed search.
void DefaultLastIndex(QBObjectBase* re, double value, bool) {
    if (RValue* cell = re->FindSlotByName("lastIndex")) {
        // Assigning a fresh real overwrites the whole cell, flags included, so the flags are saved
        // and put back. The old value is released first, because the assignment does not do it.
        const uint32_t flags = cell->flags;
        RValue_Free(cell);
        *cell = RValue_MakeReal(value);
        cell->flags = flags;
    } else {
        re->AddReal("lastIndex", value, 4);
    }
}
JSLastIndexHook s_LastIndex = DefaultLastIndex;
QV_HOOKS(QV_HOOK(s_LastIndex));

// Limits both the unit count of a UTF-16 string and the byte count of a builder. A builder block
// grows only when the needed size has reached its capacity, so with need below 2^30 the 3/2 growth
// stays near 1.6e9 and fits int32_t.
constexpr int32_t kBuilderMax = 1 << 30;

} // namespace

// ---- UTF-16 strings ---------------------------------------------------------------------------------------------

C_UTF16String::C_UTF16String(const char* utf8) {
    if (!utf8) return;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* end = p + std::strlen(utf8);
    int64_t units = 0;
    uint32_t c;
    // The first pass only counts, so the block can be allocated once at its exact size. The second
    // pass must decode in the same way, or the writes would run past the block. A letter followed
    // by U+1F600 counts as 1 + 2 = 3 units.
    for (const unsigned char* q = p; int n = DecodeAt(q, end, &c); q += n) units += c >= 0x10000 ? 2 : 1;
    // Empty and oversized texts return before anything is allocated, and m_count is set only after
    // the allocation succeeds, so a non-zero count comes with a block behind it.
    if (units == 0 || units > kBuilderMax) return;
    m_units = static_cast<uint16_t*>(Value_Alloc(static_cast<size_t>(units) * 2, true));
    if (!m_units) return;
    m_count = static_cast<int32_t>(units);
    int32_t i = 0;
    for (const unsigned char* q = p; int n = DecodeAt(q, end, &c); q += n) {
        if (c >= 0x10000) {
            m_units[i++] = HighSurrogate(c);
            m_units[i++] = LowSurrogate(c);
        } else {
            m_units[i++] = static_cast<uint16_t>(c);
        }
    }
}

C_UTF16String::~C_UTF16String() { Value_Free(m_units); }

// first and count are in UTF-16 units, not bytes or code points, and are clamped to the string
// instead of being rejected. The result is the empty string when nothing is left of the range or
// the allocation fails.
void C_UTF16String::ToUTF8(RValue* result, int32_t first, int32_t count) const {
    // The part before the string is cut off the count as well: first -2 with count 5 becomes first
    // 0 with count 3.
    if (first < 0) {
        count += first;
        first = 0;
    }
    if (first > m_count) first = m_count;
    if (count > m_count - first) count = m_count - first;
    if (count < 0) count = 0;
    // Six bytes a unit is more than enough, as a single unit encodes to at most three bytes and a
    // pair to four. No terminator is written below, so the byte after the last character has to be
    // zero from the allocation.
    char* text = static_cast<char*>(Value_Alloc(static_cast<size_t>(count) * 6 + 1, true));
    if (!text) {
        RValue_SetString(result, "");
        return;
    }
    char* out = text;
    const int32_t last = first + count;
    for (int32_t i = first; i < last; ++i) {
        uint32_t c = m_units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < last) {
            const uint32_t low = m_units[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) continue; // a high surrogate without its low half is dropped
            // Reverses the surrogate split: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        out += EncodeUTF8(c, out);
    }
    RValue_SetString(result, text);
    Value_Free(text);
}

// ---- UTF-8 reading ----------------------------------------------------------------------------------------------

uint32_t UTF8_NextCodepoint(UTF8Cursor* cursor) {
    // The cursor moves only when a code point was read. After a 0 it stays where it is, so further
    // calls return 0 again.
    if (!cursor || !cursor->start || !cursor->pos) return 0;
    const auto* end = reinterpret_cast<const unsigned char*>(cursor->start) + cursor->length;
    uint32_t c = 0;
    const int n = DecodeAt(reinterpret_cast<const unsigned char*>(cursor->pos), end, &c);
    if (n == 0) return 0;
    cursor->pos += n;
    return c;
}

// The index counts UTF-16 units while the text is UTF-8, so each call walks from the start and
// costs time in proportion to the index. In a text of U+1F600 and "b", index 0 gives 0xD83D, 1
// gives 0xDE00 and 2 gives "b". A bad index or a value that is not a string gives 0.
uint32_t UTF8_CharCodeAt(const RValue* str, int32_t index) {
    if (!str || RValue_Kind(str) != VALUE_STRING || !str->pRefString || !str->pRefString->text || index < 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(str->pRefString->text);
    const unsigned char* end = p + str->pRefString->length;
    int64_t unit = 0;
    uint32_t c;
    for (int n; (n = DecodeAt(p, end, &c)) != 0; p += n) {
        if (c >= 0x10000) {
            if (unit == index) return HighSurrogate(c);
            if (unit + 1 == index) return LowSurrogate(c);
            unit += 2;
        } else {
            if (unit == index) return c;
            unit += 1;
        }
    }
    return 0;
}

// ---- Text builder -----------------------------------------------------------------------------------------------

char* StringBuilder_Reserve(StringBuilder* b, int32_t n) {
    if (n < 0) n = 0;
    // The extra 1 keeps a byte for the terminator on top of the n requested. The subtraction is
    // done in 64 bits so that it cannot overflow.
    if (static_cast<int64_t>(b->capacity) - b->length - 1 < n) {
        const int64_t need = static_cast<int64_t>(n) + b->length;
        if (need >= kBuilderMax) {
            Runtime_Error("text too long: %lld bytes", static_cast<long long>(need));
            return nullptr;
        }
        // The new capacity is the largest of three values, so that repeated small appends do not
        // reallocate each time. With capacity 4, length 2 and n 3, need is 5 and the candidates
        // are 6, 7 and 6, so 7 is taken.
        int64_t cap = static_cast<int64_t>(b->capacity ? b->capacity : n) * 3 / 2;
        if (cap < need * 3 / 2) cap = need * 3 / 2;
        if (cap < need + 1) cap = need + 1;
        char* text = static_cast<char*>(Value_Alloc(static_cast<size_t>(cap), true));
        if (!text) return nullptr;
        if (b->text) std::memcpy(text, b->text, static_cast<size_t>(b->capacity));
        // The old block goes only after its content was copied; when the allocation fails, the
        // builder keeps its text unchanged. Pointers from earlier calls are invalid once the block
        // was replaced.
        Value_Free(b->text);
        b->text = text;
        b->capacity = static_cast<int32_t>(cap);
    }
    // Points at the current end, where the terminator sits. The length is not changed; the caller
    // adds what it really wrote.
    return b->text + b->length;
}

// The text must not lie inside the builder's own block, because the reserve may free that block
// before the copy. When nothing can be reserved, the text is dropped and the builder stays as it
// was.
void StringBuilder_AppendText(StringBuilder* b, const char* text, int32_t n) {
    if (!text || n <= 0) return;
    char* at = StringBuilder_Reserve(b, n);
    if (!at) return;
    std::memcpy(at, text, static_cast<size_t>(n));
    b->length += n;
    b->text[b->length] = 0;
}

// Two bytes are reserved because the terminator is written along with the character, but the
// length grows by one only, so the next append overwrites the terminator.
void StringBuilder_AppendChar(StringBuilder* b, char c) {
    char* at = StringBuilder_Reserve(b, 2);
    if (!at) return;
    at[0] = c;
    at[1] = 0;
    b->length += 1;
}

// Undefined is an error here and adds nothing, so callers that want to show it as a word have to
// handle it before the call, as Struct_ToString does.
void StringBuilder_AppendValue(StringBuilder* b, const RValue* v) {
    if (RValue_Kind(v) == VALUE_UNDEFINED) {
        Runtime_Error("unable to add undefined to a string");
        return;
    }
    TextBuilder text(256);
    RValue_ToString(&text, v);
    StringBuilder_AppendText(b, text.Text(), static_cast<int32_t>(text.used));
}

// Clearing all three fields leaves an empty builder, which StringBuilder_Reserve can fill again
// from nothing.
void StringBuilder_Free(StringBuilder* b) {
    Value_Free(b->text);
    b->text = nullptr;
    b->capacity = 0;
    b->length = 0;
}

// ---- Struct text ------------------------------------------------------------------------------------------------

void Struct_ToString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    struct Guard { // frees the text and restores the stamp when an error leaves the print
        StringBuilder b;
        QBObjectBase* obj;
        int32_t savedStamp;
        ~Guard() {
            if (obj) obj->m_printStamp = savedStamp;
            StringBuilder_Free(&b);
        }
    } g{{}, self, self ? self->m_printStamp : 0};
    DisplayTextPrint print;
    StringBuilder_Reserve(&g.b, 3); // capacity 4
    StringBuilder_AppendText(&g.b, "{ ", 2);
    if (self) {
        // Marks this struct as being printed. A member that refers back to it carries the same
        // stamp and gets the warning text instead of an endless descent. The guard puts the old
        // stamp back at the end, so the mark lasts no longer than this print.
        self->m_printStamp = print.Stamp();
        if (SlotMap* map = self->GetSlotMap()) {
            bool first = true;
            // Walks the table by position, so the members appear in the order of the map's
            // entries. Entries with hash 0 and unset slots are skipped before the separator is
            // written, which keeps stray commas out.
            for (int32_t i = 0; i < map->Capacity(); ++i) {
                const SlotMapEntry& e = map->entries[i];
                if (e.hash == 0 || !e.slot || RValue_Kind(e.slot) == VALUE_UNSET) continue;
                if (!first) StringBuilder_AppendText(&g.b, ", ", 2);
                first = false;
                const char* name = Code_Variable_Name(e.key);
                if (!name) name = "<unknown variable>";
                StringBuilder_AppendText(&g.b, name, static_cast<int32_t>(std::strlen(name)));
                StringBuilder_AppendText(&g.b, " : ", 3);
                const RValue* val = e.slot;
                // Has to come before the general branch, since StringBuilder_AppendValue raises an
                // error for undefined.
                if (RValue_Kind(val) == VALUE_UNDEFINED) {
                    StringBuilder_AppendText(&g.b, "undefined", 9);
                } else if (RValue_Kind(val) == VALUE_OBJECT && val->pObj && val->pObj->m_printStamp == print.Stamp()) {
                    static const char kWarning[] = "\"Warning: recursive struct found\"";
                    StringBuilder_AppendText(&g.b, kWarning, sizeof kWarning - 1);
                } else {
                    // Only read is released afterwards. var shares whatever *val refers to without
                    // a reference of its own, so freeing it would release the struct's member.
                    RValue read = RValue_MakeUndefined();
                    RValue var = *val; // borrowed: the read leaves it as it is
                    RValue_GetIndexed(&read, &var, self, ARRAY_INDEX_NO_INDEX, false, false);
                    StringBuilder_AppendValue(&g.b, &read);
                    RValue_Free(&read);
                }
            }
        }
    }
    StringBuilder_AppendText(&g.b, " }", 2);
    RValue_SetString(result, g.b.text);
}

// ---- Unicode properties -----------------------------------------------------------------------------------------

int Unicode_Category(uint32_t c) {
    // A four-byte sequence can decode to as much as 0x1FFFFF, so values beyond Unicode can arrive
    // here. They get 0, which is utf8proc's category for unassigned code points.
    if (c > 0x10FFFF) return 0;
    return static_cast<int>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

uint32_t Unicode_ToLower(uint32_t c) {
    if (c > 0x10FFFF) return c;
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    // The index UINT16_MAX marks a character without a lower-case mapping; it is returned
    // unchanged, as are values beyond Unicode.
    if (!p || p->lowercase_seqindex == UINT16_MAX) return c;
    return static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

uint32_t Unicode_ToUpper(uint32_t c) {
    // utf8proc maps U+00DF to U+1E9E, but U+00DF has no simple upper-case mapping in the character database.
    if (c > 0x10FFFF || c == 0xDF) return c;
    const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    if (!p || p->uppercase_seqindex == UINT16_MAX) return c;
    return static_cast<uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

// ---- Pattern search ---------------------------------------------------------------------------------------------

void JS_SetLastIndexHook(JSLastIndexHook hook) { s_LastIndex = hook ? hook : DefaultLastIndex; }

// Searches from the byte offset start and returns the byte offset of the match's end, or -1. An
// empty match can return start itself, so a caller that loops over matches must step forward on
// its own. The captures mean something only when the count is above 0. The last-index hook runs on
// success and on failure, unless re is null.
int JS_RegExpExec(QBObjectBase* re, const char* subject, int32_t length, std::vector<int>* captures, int* captureCount,
                  int32_t start) {
    if (captureCount) *captureCount = 0;
    const auto* code = re ? static_cast<const pcre*>(re->GetPattern()) : nullptr;
    const auto* extra = re ? static_cast<const pcre_extra*>(re->GetPatternExtra()) : nullptr;
    if (code && subject && length >= 0 && start >= 0 && start <= length) {
        // The vector holds every group of the pattern: pcre_exec never has to drop captures (result 0) or find
        // room for back references itself.
        int groups = 0;
        if (pcre_fullinfo(code, extra, PCRE_INFO_CAPTURECOUNT, &groups) != 0 || groups < 0) groups = 0;
        unsigned long options = 0;
        // The options are needed below to tell whether a failed attempt has to be repeated at
        // later positions, and whether a step must cover a whole UTF-8 character.
        pcre_fullinfo(code, extra, PCRE_INFO_OPTIONS, &options);
        std::vector<int> local;
        std::vector<int>& vec = captures ? *captures : local;
        // pcre_exec returns offset pairs in the first two thirds of the vector and uses the last
        // third as workspace. A pattern with 2 groups needs 3 pairs, so 9 entries. Filling with -1
        // marks groups that are never set.
        vec.assign(static_cast<size_t>(groups + 1) * 3, -1);
        for (int32_t pos = start; pos <= length;) {
            const int r = pcre_exec(code, extra, subject, length, pos, 0, vec.data(), static_cast<int>(vec.size()));
            if (r >= 0) {
                s_LastIndex(re, static_cast<double>(vec[1]), true);
                // The result of pcre_exec is one more than the highest group that took part, so it
                // can be below the group total: (a)|(b) on "a" gives 2 although the pattern has 2
                // groups besides the whole match.
                if (captureCount) *captureCount = r > 0 ? r : groups + 1;
                return vec[1];
            }
            if (r == PCRE_ERROR_NOMATCH) {
                // An unanchored search already tried every later position.
                if (!(options & PCRE_ANCHORED)) break;
                // An anchored pattern is tried only at the position given, so the search moves on
                // by hand. In UTF-8 mode the continuation bytes are skipped too, because pcre_exec
                // needs a start at a character boundary.
                ++pos;
                if (options & PCRE_UTF8)
                    while (pos < length && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
                continue;
            }
            // Any other result is an error: report it and end the search (never retry it at every position).
            const char* text = "unkown error\n";
            switch (r) {
            case PCRE_ERROR_NULL: text = "PCRE_ERROR_NULL error\n"; break;
            case PCRE_ERROR_BADOPTION: text = "PCRE_ERROR_BADOPTION error\n"; break;
            case PCRE_ERROR_BADMAGIC: text = "PCRE_ERROR_BADMAGIC error\n"; break;
            case PCRE_ERROR_UNKNOWN_OPCODE: text = "PCRE_ERROR_UNKNOWN_NODE error\n"; break;
            case PCRE_ERROR_NOMEMORY: text = "PCRE_ERROR_NOMEMORY error\n"; break;
            default: break;
            }
            if (DebugConsole) DebugConsole->Output("%s", text);
            break;
        }
    }
    // Reached after no match, a pcre error, a missing pattern or a start outside the subject; all
    // of them set the last index back to 0.
    if (re) s_LastIndex(re, 0.0, false);
    return -1;
}

// ---- Replacement ------------------------------------------------------------------------------------------------

void JSRegExpMatch_FromCaptures(JSRegExpMatch* m, const char* subject, const std::vector<int>& captures, int count) {
    // The captures hold plain pointers, so the old texts must be released before clear() drops the
    // pointers to them.
    JSRegExpMatch_FreeTexts(m);
    m->captures.clear();
    if (count < 0) count = 0;
    // Each capture reads two entries, so the count is cut down to the pairs the vector can supply.
    if (static_cast<size_t>(count) * 2 > captures.size()) count = static_cast<int>(captures.size() / 2);
    for (int i = 0; i < count; ++i) {
        JSRegExpMatch::Capture c;
        c.start = captures[2 * i];
        c.end = captures[2 * i + 1];
        // A group that took no part has start -1 and gets no text, but it is still pushed, so that
        // positions keep matching group numbers. An empty group does get a block, of one byte, and
        // so differs from a missing one.
        if (subject && c.start >= 0 && c.end >= c.start) {
            const size_t n = static_cast<size_t>(c.end - c.start);
            c.text = static_cast<char*>(Value_Alloc(n + 1, true));
            if (c.text) std::memcpy(c.text, subject + c.start, n);
        }
        m->captures.push_back(c);
    }
}

// Frees the texts but keeps the captures and their offsets. Setting the pointers to null lets a
// later pass over the same match find nothing left to release.
void JSRegExpMatch_FreeTexts(JSRegExpMatch* m) {
    for (JSRegExpMatch::Capture& c : m->captures) {
        Value_Free(c.text);
        c.text = nullptr;
    }
}

namespace {

// Bounds are clamped to the subject and a reversed or empty range adds nothing, so callers need
// not test for a gap of zero length.
void AppendRange(StringBuilder* b, const char* subject, int32_t length, int32_t from, int32_t to) {
    if (from < 0) from = 0;
    if (to > length) to = length;
    if (to > from) StringBuilder_AppendText(b, subject + from, to - from);
}

// Adds nothing for a group number out of range or a group that took no part in the match.
void AppendCapture(StringBuilder* b, const JSRegExpMatch& m, int n) {
    if (n < 0 || static_cast<size_t>(n) >= m.captures.size()) return;
    const char* t = m.captures[n].text;
    if (t) StringBuilder_AppendText(b, t, static_cast<int32_t>(std::strlen(t)));
}

// The replacement text with its "$" forms expanded for one match.
void ExpandReplacement(StringBuilder* b, const char* rep, const JSRegExpMatch& m, const char* subject, int32_t length,
                       int32_t start) {
    // The count includes the whole match as capture 0, so a pattern with 9 groups has a count of
    // up to 10.
    const int count = static_cast<int>(m.captures.size());
    const int32_t mStart = count > 0 ? m.captures[0].start : 0;
    const int32_t mEnd = count > 0 ? m.captures[0].end : 0;
    for (const char* p = rep; *p; ++p) {
        // A "$" at the very end has no character after it and is copied as it stands.
        if (*p != '$' || p[1] == 0) {
            StringBuilder_AppendChar(b, *p);
            continue;
        }
        const char next = p[1];
        if (next == '$') {
            StringBuilder_AppendChar(b, '$');
            ++p;
        } else if (next == '&') {
            AppendCapture(b, m, 0);
            ++p;
        } else if (next == '`') {
            AppendRange(b, subject, length, start, mStart);
            ++p;
        } else if (next == '\'') {
            AppendRange(b, subject, length, mEnd, length);
            ++p;
        } else if (next >= '0' && next <= '9') {
            int n = next - '0';
            ++p;
            // A second digit belongs to the number only from ten captures on. With 3 captures,
            // "$12" gives capture 1 followed by a literal "2".
            if (count >= 10 && p[1] >= '0' && p[1] <= '9') {
                n = n * 10 + (p[1] - '0');
                ++p;
            }
            if (n < count) AppendCapture(b, m, n);
        } else {
            // An unknown form is kept whole, both the "$" and the character after it.
            StringBuilder_AppendChar(b, '$');
            StringBuilder_AppendChar(b, next);
            ++p;
        }
    }
}

} // namespace

// Builds the output from the gaps between matches, which are copied, and the replacement of each
// match. For "a1b2" with matches at 1 to 2 and 3 to 4 and the replacement "#", it appends "a",
// "#", "b", "#". Text before start is not written. The matches must be in ascending order, and
// their texts are gone afterwards.
void JS_RegExpReplace(StringBuilder* b, QBObjectBase*, bool replaceIsFunction, const RValue* replacement,
                      const RValue* subject, int32_t start, JSRegExpMatch* matches, int matchCount) {
    struct FreeTexts { // the capture texts go however the replacement ends
        JSRegExpMatch* m;
        int n;
        ~FreeTexts() {
            for (int i = 0; i < n; ++i) JSRegExpMatch_FreeTexts(&m[i]);
        }
    } freeTexts{matches, matches ? matchCount : 0};
    const char* text = (subject && RValue_Kind(subject) == VALUE_STRING) ? RValue_StringText(subject) : nullptr;
    if (!text) text = "";
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    if (start < 0) start = 0;
    if (start > length) start = length;

    QBObjectBase* fn = nullptr;
    // Only an object of the script function kind is called. Any other replacement is turned into
    // text, once for all matches, and a null replacement leaves repText empty, so the matches are
    // simply removed.
    if (replaceIsFunction && replacement && RValue_Kind(replacement) == VALUE_OBJECT && replacement->pObj &&
        replacement->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        fn = replacement->pObj;
    std::string repText;
    if (!fn && replacement) {
        TextBuilder t(64);
        RValue_ToString(&t, replacement);
        repText = t.Text();
    }

    int32_t at = start;
    for (int i = 0; i < (matches ? matchCount : 0); ++i) {
        const JSRegExpMatch& m = matches[i];
        if (m.captures.empty()) continue;
        const int32_t mStart = m.captures[0].start, mEnd = m.captures[0].end;
        // An empty match passes, as its start may equal its end. A match that begins before the
        // end of the previous one is left out, since its text has already been dealt with.
        if (mStart < at || mEnd < mStart || mEnd > length) continue; // not a match of this subject in order
        AppendRange(b, text, length, at, mStart);
        if (fn) {
            // The arguments are the captures, then the match offset in bytes, then the subject.
            // With 2 groups, argc is 3 + 2 = 5, with the offset in args[3] and the subject in
            // args[4]. Groups without a text stay undefined.
            const int argc = static_cast<int>(m.captures.size()) + 2;
            std::vector<RValue> args(static_cast<size_t>(argc), RValue_MakeUndefined());
            for (size_t c = 0; c < m.captures.size(); ++c)
                if (m.captures[c].text) RValue_CreateString(&args[c], m.captures[c].text);
            args[argc - 2] = RValue_MakeReal(mStart);
            RValue_Copy(&args[argc - 1], subject);
            RValue result = RValue_MakeUndefined();
            // The vector's destructor does not release what its values refer to, so this guard
            // does it, also when an error leaves the call. It is declared after args and result
            // and is therefore destroyed before them.
            struct ReleaseArgs {
                std::vector<RValue>& a;
                RValue& r;
                ~ReleaseArgs() {
                    for (RValue& v : a) RValue_Free(&v);
                    RValue_Free(&r);
                }
            } release{args, result};
            JS_CallFunctionObject(fn, g_GlobalObject, g_GlobalObject, &result, argc, args.data());
            StringBuilder_AppendValue(b, &result);
        } else {
            ExpandReplacement(b, repText.c_str(), m, text, length, start);
        }
        // The next gap begins where this match ended; skipped matches do not move the position, so
        // their text is copied as part of a gap.
        at = mEnd;
    }
    AppendRange(b, text, length, at, length);
}
