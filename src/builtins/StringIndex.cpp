// StringIndex.cpp: measuring a record's text once and finding code-point positions from the nearest known one.
#include "builtins/StringIndex.h"

#include <cstring>

#include "builtins/UTF8.h"
#include "value/ArgGetters.h"

namespace {

// A record's text is at most 0x7FFFFFFE bytes, so both counts of the shape word fit in 31 bits.

struct Shape {
    TextKind kind;
    int64_t count; // code points before the NUL
    int64_t bytes; // bytes before the NUL
};

Shape Unpack(uint64_t w) {
    return Shape{static_cast<TextKind>(w >> 62), static_cast<int64_t>(w & TEXT_COUNT_MASK),
                 static_cast<int64_t>((w >> 31) & TEXT_COUNT_MASK)};
}

inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One pass over the text: its length, whether it is ASCII (eight bytes at a time while it is), and otherwise its
// code points and whether it steps back as it steps forward.
uint64_t Measure(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t bytes = std::strlen(text);
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
    }
    while (i < bytes && p[i] < 0x80) ++i;
    uint64_t kind = TEXT_ASCII, count = i;
    if (i < bytes) {
        kind = TEXT_REGULAR;
        while (p[i]) {
            const unsigned char lead = p[i];
            const int n = UTF8_SequenceLength(lead);
            if (IsContinuation(lead)) kind = TEXT_IRREGULAR;
            int k = 1;
            for (; k < n && p[i + k]; ++k)
                if (!IsContinuation(p[i + k])) kind = TEXT_IRREGULAR;
            if (k < n) kind = TEXT_IRREGULAR; // cut short by the NUL
            i += static_cast<size_t>(k);
            ++count;
        }
    }
    return (kind << 62) | (static_cast<uint64_t>(bytes) << 31) | count;
}

Shape ShapeOf(RefStringIndex* index, const char* text) {
    uint64_t w = index->shape.load(std::memory_order_relaxed);
    if (w == 0) {
        w = Measure(text);
        index->shape.store(w, std::memory_order_relaxed);
    }
    return Unpack(w);
}

inline uint64_t PackPosition(int64_t i, int64_t offset) {
    return (static_cast<uint64_t>(i) << 32) | static_cast<uint64_t>(offset);
}

// A hop this short from a known position is walked even before the text is measured: a text read once near its
// start (a first character, a prefix) is never measured whole.
constexpr int64_t SHORT_WALK = 32;

// From code point `from` at p, `n` code points on; null when the NUL comes first (the text has no code point there).
const char* WalkForward(const char* p, int64_t n) {
    for (; n > 0; --n) {
        if (!*p) return nullptr;
        p = UTF8_Next(p);
    }
    return *p ? p : nullptr;
}

// n steps back from p in a regular text (never before its start).
const char* WalkBack(const char* text, const char* p, int64_t n) {
    for (; n > 0; --n) p = UTF8_Prev(text, p);
    return p;
}

// n steps forward in a regular text, where every sequence is whole.
const char* StepRegular(const char* p, int64_t n) {
    for (; n > 0; --n) p += UTF8_SequenceLength(static_cast<unsigned char>(*p));
    return p;
}

} // namespace

TextArg TextArg_GetAny(const RValue* args, int argc, int index) {
    const RValue* v = Arg_Value(args, argc, index);
    if (RValue_Kind(v) == VALUE_STRING && v->pRefString && v->pRefString->text)
        return {v->pRefString->text, v->pRefString};
    return {Arg_GetString(args, argc, index), nullptr};
}

int64_t Text_Length(const TextArg& t) {
    if (!t.record) return UTF8_Length(t.text);
    return ShapeOf(RefString_Index(t.record), t.text).count;
}

int64_t Text_Bytes(const TextArg& t) {
    if (!t.record) return static_cast<int64_t>(std::strlen(t.text));
    return ShapeOf(RefString_Index(t.record), t.text).bytes;
}

bool Text_KnownAscii(const TextArg& t) {
    if (!t.record) return false;
    const uint64_t known = RefString_Index(t.record)->shape.load(std::memory_order_relaxed);
    return known != 0 && Unpack(known).kind == TEXT_ASCII;
}

const char* Text_AtAny(const TextArg& t, int64_t i) {
    if (i < 0) return nullptr;
    if (!t.record) return WalkForward(t.text, i);
    RefStringIndex* index = RefString_Index(t.record);
    const uint64_t known = index->shape.load(std::memory_order_relaxed);
    if (known != 0 && Unpack(known).kind == TEXT_ASCII) return i < Unpack(known).count ? t.text + i : nullptr;

    const uint64_t last = index->position.load(std::memory_order_relaxed);
    const int64_t lastIndex = static_cast<int64_t>(last >> 32);
    const char* lastAt = t.text + (last & 0xFFFFFFFFu);
    const char* at = nullptr;
    if (known == 0 && i >= lastIndex && i - lastIndex <= SHORT_WALK) {
        at = WalkForward(lastAt, i - lastIndex);
    } else if (known == 0 && i <= SHORT_WALK) {
        at = WalkForward(t.text, i);
    } else {
        const Shape shape = ShapeOf(index, t.text);
        if (shape.kind == TEXT_ASCII) return i < shape.count ? t.text + i : nullptr;
        if (i >= shape.count) return nullptr;
        if (shape.kind == TEXT_IRREGULAR) {
            // Forwards only: from the last position when it is not past i, else from the start.
            at = i >= lastIndex ? WalkForward(lastAt, i - lastIndex) : WalkForward(t.text, i);
        } else {
            // From the nearest of the start, the last position and the end, either way.
            const int64_t fromLast = i >= lastIndex ? i - lastIndex : lastIndex - i;
            const int64_t fromEnd = shape.count - i;
            if (i <= fromLast && i <= fromEnd)
                at = StepRegular(t.text, i);
            else if (fromLast <= fromEnd)
                at = i >= lastIndex ? StepRegular(lastAt, fromLast) : WalkBack(t.text, lastAt, fromLast);
            else
                at = WalkBack(t.text, t.text + shape.bytes, fromEnd);
        }
    }
    if (at) index->position.store(PackPosition(i, at - t.text), std::memory_order_relaxed);
    return at;
}
