// BuiltinImages.cpp: the table of images built into the program. The program's own table is drawn at build time
// (BuiltinImagesDraw.cpp through tools/imagetable) and lies in the program's data: nothing is drawn at run time, and
// its pages are read in only when an entry is used.
#include "foundation/BuiltinImages.h"

#include <algorithm>
#include <cstring>

namespace {

alignas(16) constexpr uint8_t kDefaultTable[] = {
#include "foundation/BuiltinImageTable.inc"
};

const uint8_t* s_table = nullptr;
uint64_t s_extent = 0;
bool s_useDefault = false; // the program's own table, set when first asked for

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Ensure() {
    if (!s_table && s_useDefault) BuiltinImages_SetTable(BuiltinImages_DefaultTable());
}

int32_t Count() {
    Ensure();
    return s_table ? int32_t(ReadU32(s_table)) : 0;
}

} // namespace

void BuiltinImages_UseDefaultTable() {
    s_table = nullptr;
    s_useDefault = true;
}

void BuiltinImages_SetTable(const uint8_t* table) {
    s_useDefault = false;
    s_table = table;
    s_extent = 0;
    // The table reaches to the end of its furthest entry (its header and padding included).
    for (int i = 0; i < Count(); ++i)
        s_extent = std::max<uint64_t>(s_extent, uint64_t(ReadU32(table + 8 + 8 * i)) + ReadU32(table + 4 + 8 * i));
}

const uint8_t* BuiltinImages_DefaultTable() { return kDefaultTable; }

int BuiltinImages_Count() { return Count(); }

const uint8_t* BuiltinImages_GetImage(int index) {
    return index >= 0 && index < Count() ? s_table + ReadU32(s_table + 8 + 8 * index) : nullptr;
}

uint32_t BuiltinImages_GetEntrySize(int index) {
    return index >= 0 && index < Count() ? ReadU32(s_table + 4 + 8 * index) : 0;
}

bool BuiltinImages_Contains(const void* address) {
    // A table not drawn yet holds nothing anyone could point into.
    const auto* p = static_cast<const uint8_t*>(address);
    return s_table && p >= s_table && uint64_t(p - s_table) < s_extent;
}
