// DSMapText.cpp: the text form of maps, and the legacy map text older run-times wrote.
#include "ds/DSMapText.h"

#include <algorithm>
#include <cstring>

#include "ds/DSMap.h"
#include "ds/DSText.h"
#include "foundation/Stream.h"

namespace {

int HexDigitUpper(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) { return c == ',' || c == ':'; }

// One field of the legacy text, from *p up to the next separator or the end, as a text (hex bytes) or a real
// (up to 16 hex digits, most significant byte first). False for a malformed field.
bool ReadLegacyField(const char** p, bool isString, RValue* out) {
    const char* s = *p;
    const char* e = s;
    while (*e && !IsSeparator(*e)) ++e;
    const size_t n = size_t(e - s);
    if (isString) {
        if (n % 2 != 0) return false;
        std::string bytes;
        bytes.reserve(n / 2);
        for (size_t i = 0; i < n; i += 2) {
            const int hi = HexDigitUpper(s[i]);
            const int lo = HexDigitUpper(s[i + 1]);
            if (hi < 0 || lo < 0) return false;
            bytes.push_back(char(hi * 16 + lo));
        }
        RValue_CreateStringLen(out, bytes.data(), bytes.size());
    } else {
        if (n == 0 || n > 16) return false;
        uint64_t bits = 0;
        for (size_t i = 0; i < n; ++i) {
            const int d = HexDigitUpper(s[i]);
            if (d < 0) return false;
            bits = (bits << 4) | uint64_t(d);
        }
        double d;
        std::memcpy(&d, &bits, 8);
        *out = RValue_MakeReal(d);
    }
    *p = e;
    return true;
}

// Entries "f:key<sep>value<sep>..." appended as they come; a malformed entry ends the reading.
void ReadLegacy(CDS_Map* map, const char* text) {
    const char* p = text;
    while (*p) {
        const int flag = *p - '0';
        if (flag < 0 || flag > 3 || p[1] != ':') return;
        p += 2;
        RValue key = RValue_MakeUndefined();
        RValue value = RValue_MakeUndefined();
        bool ok = ReadLegacyField(&p, (flag & 1) != 0, &key) && IsSeparator(*p);
        if (ok) {
            ++p;
            ok = ReadLegacyField(&p, (flag & 2) != 0, &value);
        }
        if (ok) map->AppendUnchecked(&key, &value);
        RValue_Free(&key);
        RValue_Free(&value);
        if (!ok) return;
        if (*p) ++p; // the separator after the value
    }
}

} // namespace

std::string CDS_Map_WriteToString(const CDS_Map* map) {
    CStream s;
    DSText_BeginWrite(s, DS_TEXT_MAP);
    s.WriteInteger(map->Size());
    map->ForEach([&](const RValue* k, const RValue* v) {
        WriteValue(&s, k);
        WriteValue(&s, v);
    });
    return DSText_Finish(s);
}

bool CDS_Map_ReadFromString(CDS_Map* map, const char* text) {
    map->Clear();
    if (!text || std::strlen(text) < 2) return false;
    if (text[1] == ':') {
        ReadLegacy(map, text);
        return true;
    }
    CStream s;
    DSValueMode mode;
    if (!DSText_BeginRead(s, text, DS_TEXT_MAP, false, &mode)) return false;
    // Each entry is two values (a text cut short reads its missing entries as 0 -> 0, which Add keeps once).
    const int32_t n = DSText_ReadCount(s, mode, 2);
    for (int32_t i = 0; i < n; ++i) {
        RValue key = RValue_MakeUndefined();
        RValue value = RValue_MakeUndefined();
        ReadValue(&key, &s, mode);
        ReadValue(&value, &s, mode);
        // A damaged text can yield a key no map can hold (null, an iterator): that entry is left out rather than
        // ending the game with a conversion error.
        if (CDS_Map::KeyKindAllowed(&key)) map->Add(&key, &value);
        RValue_Free(&key);
        RValue_Free(&value);
    }
    return true;
}
