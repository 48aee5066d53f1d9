// DSText.cpp: the header, the value encodings (versions 1 to 3 and the legacy triple) and the hex rendering of the
// data-structure text form.
#include "ds/DSText.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "foundation/Console.h"
#include "value/RefArray.h"

// ---- Writing ------------------------------------------------------------------------------------------------------

void DSText_BeginWrite(CStream& s, int32_t type) { s.WriteInteger(type * 100 + DS_TEXT_WRITE_VERSION); }

std::string DSText_Finish(const CStream& s) { return s.ConvertToString(); }

namespace {

// The arrays being written on the current path: an array met again inside itself is written as undefined, so a
// self-holding array cannot recurse forever.
void WriteValueOn(CStream* s, const RValue* v, std::vector<const RefDynamicArrayOfRValue*>& path) {
    const uint32_t kind = RValue_Kind(v);
    if (kind == VALUE_ARRAY && v->pArray && std::find(path.begin(), path.end(), v->pArray) != path.end()) {
        s->WriteInteger(VALUE_UNDEFINED);
        return;
    }
    s->WriteInteger(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: s->WriteReal(v->val); break;
    case VALUE_STRING: s->WriteString(v->pRefString ? v->pRefString->text : nullptr); break;
    case VALUE_ARRAY: {
        const RefDynamicArrayOfRValue* a = v->pArray;
        const int32_t n = (a && a->m_elements) ? a->m_length : 0;
        s->WriteInteger(n);
        if (n > 0) {
            path.push_back(a);
            for (int32_t i = 0; i < n; ++i) WriteValueOn(s, &a->m_elements[i], path);
            path.pop_back();
        }
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64: s->WriteInt64(v->v64); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: s->WriteInteger(v->v32); break;
    default:
        DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int>(v->kind));
        break;
    }
}

} // namespace

void WriteValue(CStream* s, const RValue* v) {
    std::vector<const RefDynamicArrayOfRValue*> path;
    WriteValueOn(s, v, path);
}

// ---- Reading ------------------------------------------------------------------------------------------------------

int64_t DSText_Remaining(const CStream& s) { return std::max<int64_t>(s.GetSize() - s.GetPosition(), 0); }

int32_t DSText_MinValueBytes(DSValueMode mode) { return mode == DSValueMode::Legacy ? 16 : 4; }

namespace {
// What is left of the current read's allowance of entries past the end of its bytes (renewed by DSText_BeginRead;
// reads may run on several threads).
thread_local int64_t t_unbacked = DS_TEXT_UNBACKED_VALUES;

// A count of entries of at least `bytesPerEntry` bytes each, read as `n`: honoured as far as the bytes left hold
// entries and then as far as the read's allowance of entries past the end lasts.
int32_t BoundCount(const CStream& s, int32_t n, int64_t bytesPerEntry) {
    if (n <= 0) return 0;
    const int64_t backed = DSText_Remaining(s) / std::max<int64_t>(bytesPerEntry, 1);
    if (n <= backed) return n;
    const int64_t past = std::min<int64_t>(n - backed, t_unbacked);
    t_unbacked -= past;
    return static_cast<int32_t>(backed + past);
}
} // namespace

int32_t DSText_ReadCount(CStream& s, DSValueMode mode, int32_t valuesPerEntry) {
    const int32_t n = s.ReadInteger();
    return BoundCount(s, n, int64_t(DSText_MinValueBytes(mode)) * std::max(valuesPerEntry, 1));
}

bool DSText_ModeForVersion(int32_t version, DSValueMode* mode) {
    switch (version) {
    case 1: *mode = DSValueMode::V1; return true;
    case 2: *mode = DSValueMode::V2; return true;
    case 3: *mode = DSValueMode::V3; return true;
    default: return false;
    }
}

bool DSText_BeginRead(CStream& s, const char* text, int32_t type, bool legacy, DSValueMode* mode) {
    t_unbacked = DS_TEXT_UNBACKED_VALUES;
    s.ConvertFromString(text);
    s.SetPosition(0);
    const int32_t header = s.ReadInteger();
    if (header / 100 != type || header % 100 < 1 || header % 100 > 3) return false;
    if (!DSText_ModeForVersion(header % 100, mode)) return false;
    if (legacy) *mode = DSValueMode::Legacy;
    return true;
}

namespace {

// A string payload: length 0 reads as the empty text (never a missing one).
void ReadStringInto(RValue* v, CStream* s) {
    std::optional<std::string> text = s->ReadString();
    if (text)
        RValue_CreateStringLen(v, text->data(), text->size());
    else
        RValue_CreateString(v, "");
}

void ReadOne(RValue* v, CStream* s, DSValueMode mode, int depth);

// Reads `n` values of the mode into a fresh array held by *v.
void ReadFlatArray(RValue* v, CStream* s, int32_t n, DSValueMode mode, int depth) {
    RValue_CreateArray(v, 0);
    for (int32_t i = 0; i < n; ++i) {
        RValue element = RValue_MakeUndefined();
        ReadOne(&element, s, mode, depth + 1);
        RefArray_SetElement(v, &element, nullptr, i);
        RValue_Free(&element);
    }
}

// Rows of the older encodings: an int32 element count per row, then the elements; each row becomes an array element
// of the outer array.
void ReadRowArray(RValue* v, CStream* s, int32_t rows, DSValueMode mode, int depth) {
    RValue_CreateArray(v, 0);
    for (int32_t r = 0; r < rows; ++r) {
        RValue row = RValue_MakeUndefined();
        const int32_t n = DSText_ReadCount(*s, mode);
        ReadFlatArray(&row, s, n, mode, depth + 1);
        RefArray_SetElement(v, &row, nullptr, r);
        RValue_Free(&row);
    }
}

void ReadArray(RValue* v, CStream* s, DSValueMode mode, int depth) {
    if (depth >= DS_TEXT_MAX_DEPTH) {
        // Nesting this deep is no text any writer made: stop reading rather than recurse further.
        DebugConsole->Output("Data structure text: arrays nested deeper than %d, the rest is not read\n",
                             DS_TEXT_MAX_DEPTH);
        s->SetPosition(s->GetSize());
        return;
    }
    if (mode == DSValueMode::V3) {
        ReadFlatArray(v, s, DSText_ReadCount(*s, mode), mode, depth);
        return;
    }
    // Versions 1 and 2 start with a row count (each row needs at least its own count word).
    const int32_t rowWord = s->ReadInteger();
    if (mode == DSValueMode::V2 && rowWord == 1) {
        ReadFlatArray(v, s, DSText_ReadCount(*s, mode), mode, depth);
        return;
    }
    ReadRowArray(v, s, BoundCount(*s, rowWord, 4), mode, depth);
}

void ReadLegacy(RValue* v, CStream* s) {
    // The legacy triple: kind, real, string. A string kind keeps the text; every other kind is the real.
    const int32_t kind = s->ReadInteger();
    const double real = s->ReadReal();
    std::optional<std::string> text = s->ReadString();
    if (kind == VALUE_STRING) {
        if (text)
            RValue_CreateStringLen(v, text->data(), text->size());
        else
            RValue_CreateString(v, "");
    } else {
        *v = RValue_MakeReal(real);
    }
}

void ReadOne(RValue* v, CStream* s, DSValueMode mode, int depth) {
    RValue_Free(v);
    if (mode == DSValueMode::Legacy) {
        ReadLegacy(v, s);
        return;
    }
    const int32_t kind = s->ReadInteger();
    if (mode == DSValueMode::V1) {
        // Only reals, strings and arrays carry a payload; the plain kinds come back with an empty payload, and kinds
        // that would need a live object (structs, accessors, iterators, vectors, unknown numbers) read as undefined.
        switch (kind) {
        case VALUE_REAL: *v = RValue_MakeReal(s->ReadReal()); return;
        case VALUE_STRING: ReadStringInto(v, s); return;
        case VALUE_ARRAY: ReadArray(v, s, mode, depth); return;
        case VALUE_PTR: *v = RValue_MakePtr(nullptr); return;
        case VALUE_INT32: *v = RValue_MakeInt32(0); return;
        case VALUE_INT64: *v = RValue_MakeInt64(0); return;
        case VALUE_NULL: *v = RValue_MakeNull(); return;
        case VALUE_BOOL: *v = RValue_MakeBool(false); return;
        default: *v = RValue_MakeUndefined(); return;
        }
    }
    switch (kind) {
    case VALUE_REAL: *v = RValue_MakeReal(s->ReadReal()); return;
    case VALUE_BOOL: {
        RValue b = RValue_MakeReal(s->ReadReal());
        b.kind = VALUE_BOOL;
        *v = b;
        return;
    }
    case VALUE_STRING: ReadStringInto(v, s); return;
    case VALUE_ARRAY: ReadArray(v, s, mode, depth); return;
    case VALUE_PTR: *v = RValue_MakePtr(reinterpret_cast<void*>(s->ReadInt64())); return;
    case VALUE_INT64: *v = RValue_MakeInt64(s->ReadInt64()); return;
    case VALUE_UNDEFINED: *v = RValue_MakeUndefined(); return;
    case VALUE_INT32: *v = RValue_MakeInt32(s->ReadInteger()); return;
    default:
        DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int>(kind));
        *v = RValue_MakeUndefined();
        return;
    }
}

} // namespace

void ReadValue(RValue* v, CStream* s, DSValueMode mode) { ReadOne(v, s, mode, 0); }
