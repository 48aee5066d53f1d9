// DisplayText.cpp: display text of values, the text builder and the scratch string arena.
#include "value/DisplayText.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "value/Error.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ValueMemory.h"
#include "value/VariableNames.h"

// ---- Text builder -------------------------------------------------------------------------------------------------

TextBuilder::TextBuilder(size_t initialCapacity) {
    // With no initial capacity, or after a failed allocation, buf stays null and capacity 0; the
    // first append then allocates.
    if (initialCapacity) {
        buf = static_cast<char*>(Value_Alloc(initialCapacity, true));
        capacity = buf ? initialCapacity : 0;
    }
}

TextBuilder::~TextBuilder() { Value_Free(buf); }

// If growing fails, the text stays as it was and the new bytes are dropped. The source must not
// lie inside the builder's own buffer, which growing may move.
void TextBuilder_AppendLen(TextBuilder* b, const char* text, size_t n) {
    if (b->used + n + 1 > b->capacity) {
        size_t newCap = b->used + n + 2;
        // With capacity 16, 10 bytes used and 8 more to add, 19 exceeds 16; the minimum of 20 is
        // raised to 32. Doubling keeps many small appends cheap.
        if (newCap < 2 * b->capacity) newCap = 2 * b->capacity;
        char* p = static_cast<char*>(Value_Realloc(b->buf, b->capacity, newCap, false));
        if (!p) return;
        b->buf = p;
        b->capacity = newCap;
    }
    if (n) std::memcpy(b->buf + b->used, text, n);
    b->used += n;
    b->buf[b->used] = '\0';
}

void TextBuilder_Append(TextBuilder* b, const char* text) {
    if (text) TextBuilder_AppendLen(b, text, std::strlen(text));
}

// ---- Display text -------------------------------------------------------------------------------------------------

namespace {

// Stamp of the print now running, 0 between prints. An array or struct bearing it is being printed
// further up.
int32_t s_PrintStamp = 0;
int32_t s_LastStamp = 0;
int s_PrintDepth = 0;

void AppendNumber(TextBuilder* b, double d) {
    // Room for the longest "%.2f" text: the largest double has 309 digits before the point.
    // Examples: 3.0 gives "3", 3.14159 gives "3.14" and 0.001 gives "0.00".
    char tmp[400];
    if (std::isnan(d)) {
        TextBuilder_Append(b, "NaN");
        return;
    }
    // "Whole" means equal to its truncation to a 64-bit integer; outside that range the truncation does not exist.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == static_cast<double>(static_cast<int64_t>(d)))
        std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(d));
    else
        std::snprintf(tmp, sizeof tmp, "%.2f", d);
    TextBuilder_Append(b, tmp);
}

void ToStringDepth(TextBuilder* b, const RValue* v, int depth);

void AppendStruct(TextBuilder* b, QBObjectBase* obj, int depth) {
    const int id = Code_Variable_FindSlotId("toString");
    RValue* method = id >= 0 ? QBObjectBase_FindProperty(obj, id) : nullptr;
    // A struct without a script toString adds nothing to the text, and reports nothing.
    if (!method || RValue_Kind(method) != VALUE_OBJECT || !method->pObj ||
        method->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    RValue result = RValue_MakeUndefined();
    // The script may print again; such a print runs inside the current one, and finds this struct
    // already stamped.
    JS_CallFunctionObject(method->pObj, obj, obj, &result, 0, nullptr);
    const char* t = RValue_StringText(&result);
    // A result that is not a string yields no text here, so it is left out rather than converted.
    if (t && *t) TextBuilder_Append(b, t);
    RValue_Free(&result);
}

void ToStringDepth(TextBuilder* b, const RValue* v, int depth) {
    char tmp[64];
    switch (RValue_Kind(v)) {
    case VALUE_REAL: AppendNumber(b, v->val); break;
    case VALUE_STRING: {
        const RefString* r = v->pRefString;
        if (!r || !r->text) break;
        // Only nested strings get quotes, and quotes inside the text are not escaped.
        if (depth > 0) TextBuilder_Append(b, "\"");
        TextBuilder_AppendLen(b, r->text, static_cast<size_t>(r->length));
        if (depth > 0) TextBuilder_Append(b, "\"");
        break;
    }
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = v->pArray;
        if (a && a->m_printStamp == s_PrintStamp) {
            TextBuilder_Append(b, "\"Warning: recursive array found\"");
            break;
        }
        // The old stamp is put back after the elements, so only true nesting triggers the warning:
        // an array holding the same [1] twice prints "[ [ 1 ],[ 1 ] ]".
        const int32_t saved = a ? a->m_printStamp : 0;
        if (a) a->m_printStamp = s_PrintStamp;
        TextBuilder_Append(b, "[ ");
        const int32_t len = a ? a->m_length : 0;
        for (int32_t i = 0; i < len; ++i) {
            if (i > 0) TextBuilder_Append(b, ",");
            RValue elem = RValue_MakeUndefined();
            RValue var = *v; // borrowed: RValue_GetIndexed reads through it without changing it
            RValue_GetIndexed(&elem, &var, nullptr, i, false, false);
            ToStringDepth(b, &elem, depth + 1);
            RValue_Free(&elem);
        }
        TextBuilder_Append(b, " ]");
        if (a) a->m_printStamp = saved;
        break;
    }
    case VALUE_PTR:
        if (v->ptr)
            std::snprintf(tmp, sizeof tmp, "%p", v->ptr);
        else
            std::snprintf(tmp, sizeof tmp, "null");
        TextBuilder_Append(b, tmp);
        break;
    case VALUE_UNDEFINED: TextBuilder_Append(b, "undefined"); break;
    case VALUE_OBJECT: {
        QBObjectBase* obj = v->pObj;
        if (!obj) {
            TextBuilder_Append(b, "null");
            break;
        }
        if (obj->m_printStamp == s_PrintStamp) {
            TextBuilder_Append(b, "\"Warning: recursive struct found\"");
            break;
        }
        const int32_t saved = obj->m_printStamp;
        obj->m_printStamp = s_PrintStamp;
        AppendStruct(b, obj, depth + 1);
        obj->m_printStamp = saved;
        break;
    }
    case VALUE_INT32:
        std::snprintf(tmp, sizeof tmp, "%d", v->v32);
        TextBuilder_Append(b, tmp);
        break;
    case VALUE_INT64:
        std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(v->v64));
        TextBuilder_Append(b, tmp);
        break;
    // Unlike RValue_ToBool, which needs more than 0.5, any payload other than zero prints as "1".
    case VALUE_BOOL: TextBuilder_Append(b, v->val != 0.0 ? "1" : "0"); break;
    case VALUE_UNSET: Runtime_Error("STRING argument is unset"); break;
    default: // vec3, vec4, vec44, accessor, null, iterator
        break;
    }
}

} // namespace

// The outermost print takes a stamp never used before (stamps left on objects by a print that an error cut short
// can never match a later one); prints nested in it, through a toString that prints again, share it, so an object
// met again anywhere below its own print is recognised.
DisplayTextPrint::DisplayTextPrint() {
    if (s_PrintDepth++ == 0) {
        // After INT32_MAX the count restarts at 1, because 0 stands for no print running.
        s_LastStamp = (s_LastStamp == INT32_MAX) ? 1 : s_LastStamp + 1;
        s_PrintStamp = s_LastStamp;
    }
}

DisplayTextPrint::~DisplayTextPrint() {
    // This also runs when an error unwinds the print. Without it the depth would stay above zero
    // and no later print would take a new stamp.
    if (--s_PrintDepth == 0) s_PrintStamp = 0;
}

int32_t DisplayTextPrint::Stamp() const { return s_PrintStamp; }

void RValue_ToString(TextBuilder* b, const RValue* v) {
    DisplayTextPrint print;
    ToStringDepth(b, v, 0);
}

void Struct_ToTextWithChain(RValue* result, QBObjectBase* obj) {
    TextBuilder b(64);
    TextBuilder_Append(&b, "{ ");
    DisplayTextPrint print;
    // Each level with the stamp it had before, so that the stamps can be put back after the walk.
    std::vector<std::pair<QBObjectBase*, int32_t>> entered;
    bool firstLevel = true;
    for (QBObjectBase* level = obj; level; level = level->m_prototype) {
        bool cycle = false; // a prototype chain that comes back to a level already listed
        // The list is searched instead of testing the stamp, because in a nested print a level may
        // already bear the shared stamp without being a repeat.
        for (const auto& e : entered) cycle = cycle || e.first == level;
        if (cycle) break;
        entered.emplace_back(level, level->m_printStamp);
        level->m_printStamp = s_PrintStamp;
        SlotMap* map = level->GetSlotMap();
        if (!map) continue;
        bool firstEntry = true;
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            const SlotMapEntry& e = map->entries[i];
            if (e.hash == 0 || RValue_Kind(e.slot) == VALUE_UNSET) continue;
            // firstLevel stays true until some entry is written, so an empty first level causes no
            // leading comma. {a:1} with prototype {b:2} gives "{ a : 1, b : 2 }".
            if (firstEntry && !firstLevel) TextBuilder_Append(&b, ", ");
            if (!firstEntry) TextBuilder_Append(&b, ", ");
            firstEntry = false;
            firstLevel = false;
            const char* name = Code_Variable_Name(e.key);
            TextBuilder_Append(&b, name ? name : "<unknown variable>");
            TextBuilder_Append(&b, " : ");
            const RValue* val = e.slot;
            if (RValue_Kind(val) == VALUE_UNDEFINED)
                TextBuilder_Append(&b, "undefined");
            else if (RValue_Kind(val) == VALUE_OBJECT && val->pObj && val->pObj->m_printStamp == s_PrintStamp)
                TextBuilder_Append(&b, "\"Warning: recursive struct found\"");
            else
                ToStringDepth(&b, val, 1);
        }
    }
    // Must come before the result is set: setting it releases the old value, which may be what
    // keeps the object alive.
    for (auto it = entered.rbegin(); it != entered.rend(); ++it) it->first->m_printStamp = it->second;
    TextBuilder_Append(&b, " }");
    RValue_SetString(result, b.Text());
}

// ---- Scratch arena ------------------------------------------------------------------------------------------------

namespace {
// Texts are packed from base upward with no alignment padding, so the memory suits characters
// only.
struct ScratchBlock {
    char* base;
    size_t used;
    size_t capacity;
};
// Never destroyed: built-ins may still convert arguments while other globals are torn down at exit.
std::vector<ScratchBlock>& s_Scratch = *new std::vector<ScratchBlock>();
size_t s_ScratchUsed = 0;
} // namespace

char* ScratchString_Alloc(size_t n) {
    // An empty request still takes one byte, so its pointer has room for a terminator.
    if (n == 0) n = 1;
    // Only the newest block is tried; space left at the end of older ones waits for the reset.
    if (s_Scratch.empty() || s_Scratch.back().used + n > s_Scratch.back().capacity) {
        // A new block, sized as the arena's growth rule sizes it; earlier blocks (and their texts) stay where they are.
        const size_t last = s_Scratch.empty() ? 0 : s_Scratch.back().capacity;
        size_t cap = last * 3 / 2;
        if (cap < n * 3 / 2) cap = n * 3 / 2;
        // Covers a size so large that n * 3 wraps around. In the normal case, a first request of
        // 100 gives 150, raised to 256; a following one of 300 gives the larger of 384 and 450.
        if (cap < n) cap = n;
        if (cap < 256) cap = 256;
        char* base = static_cast<char*>(Value_Alloc(cap, false));
        if (!base) return nullptr;
        s_Scratch.push_back(ScratchBlock{base, 0, cap});
    }
    ScratchBlock& blk = s_Scratch.back();
    char* p = blk.base + blk.used;
    blk.used += n;
    s_ScratchUsed += n;
    return p;
}

void ScratchString_Reset() {
    // Keep the largest block for the next call, free the rest.
    if (s_Scratch.empty()) return;
    size_t keep = 0;
    // Keeping the largest block means that calls with similar needs soon allocate nothing.
    for (size_t i = 1; i < s_Scratch.size(); ++i)
        if (s_Scratch[i].capacity > s_Scratch[keep].capacity) keep = i;
    for (size_t i = 0; i < s_Scratch.size(); ++i)
        if (i != keep) Value_Free(s_Scratch[i].base);
    // Copied out first, because clear() destroys the record in the vector.
    ScratchBlock kept = s_Scratch[keep];
    kept.used = 0;
    s_Scratch.clear();
    s_Scratch.push_back(kept);
    s_ScratchUsed = 0;
}

size_t ScratchString_Used() { return s_ScratchUsed; }
