// LineTable.cpp: debug-information lookup, line tables and their cache, source-line text.
#include "vm/LineTable.h"

#include "foundation/Hash.h"
#include "vm/Code.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Turns a bytecode offset into a source line number and that line's text. Debug_LineAt
// binary-searches the debug entries for a source offset, then hands the entry to one routine that
// finds the number in the text's line table and another that walks the text itself. Tables sit in
// one process-wide cache that owns them, so pointers to a table or its file names go stale once
// Debug_FreeLineTables runs. DecodeStep drives both building passes and the text walk, so they
// agree on where newlines fall.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Decodes one code point at p (end: the text's end) and returns the bytes it takes (at least 1): a
// malformed or cut sequence counts as one code point of one byte, so the walk always advances.
size_t DecodeStep(const unsigned char* p, const unsigned char* end) {
    unsigned c = p[0];
    // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so E2 82 AC takes 3 bytes. A
    // stray continuation byte gives 0 and ends as a one-byte step.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n <= 1) return 1;
    if (size_t(end - p) < n) return 1;
    // Each following byte must have the form 10xxxxxx; '\n' does not, so a broken sequence cannot
    // swallow a line end.
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 1;
    return n;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The cache owns its tables; whatever is left at process exit is freed with it.
struct LineTableCache {
    CHashMap<LineTablePtrKeyTraits, LineTable*> map;
    ~LineTableCache() {
        map.ForEach([](const auto& e) {
            Debug_FreeLineTable(e.value);
            delete e.value;
        });
    }
};

CHashMap<LineTablePtrKeyTraits, LineTable*>& Cache() {
    static LineTableCache cache;
    return cache.map;
}

} // namespace

bool DebugInfo_FindIn(const uint8_t* data, uint32_t bytes, uint32_t codeOffset, DebugInfoEntry* out) {
    if (!data || bytes < 8) return false;
    const uint32_t count = bytes / 8;
    // Past this test entry 0 is at or before the offset, and the search keeps that true of lo, so
    // it needs no not-found case.
    if (ReadU32(data) > codeOffset) return false;
    // Entries are ordered by code offset: the last one not beyond the offset.
    uint32_t lo = 0, hi = count - 1;
    while (lo < hi) {
        // Rounded up, because with hi == lo + 1 a rounded-down mid would equal lo and the loop
        // would never end. For code offsets 0, 10, 20 and a wanted 15, mid is 1 (10 fits), then 2
        // (20 is too far), leaving entry 1.
        uint32_t mid = lo + (hi - lo + 1) / 2;
        if (ReadU32(data + 8 * size_t(mid)) <= codeOffset)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (out) {
        out->codeOffset = ReadU32(data + 8 * size_t(lo));
        out->sourceOffset = ReadU32(data + 8 * size_t(lo) + 4);
    }
    return true;
}

bool DebugInfo_Find(const VMBuffer* info, uint32_t codeOffset, DebugInfoEntry* out) {
    if (!info || !info->m_pBuffer || info->m_size < 8) return false;
    return DebugInfo_FindIn(info->m_pBuffer, uint32_t(info->m_size), codeOffset, out);
}

void Debug_BuildLineTable(LineTable* table, const char* text) {
    if (!table) return;
    // Frees what the table already holds, so the caller must pass an initialised LineTable.
    Debug_FreeLineTable(table);
    if (!text) text = "";
    const uint32_t length = uint32_t(std::strlen(text));
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = s + length;
    int newlines = 0;
    for (const unsigned char* p = s; p < end; p += DecodeStep(p, end))
        if (*p == '\n') ++newlines;
    table->lineCount = newlines + 1;
    table->length = length;
    // Sized by the first pass, so the second must add exactly one entry per newline: "a\nb" gets
    // entries at offsets 0 and 2 and the sentinel at 3.
    table->entries = new LineTableEntry[size_t(table->lineCount) + 1];
    table->files = nullptr;
    table->fileCount = 0;
    int n = 0;
    table->entries[n++] = {0, 1, nullptr};
    uint32_t line = 1;
    const char* file = nullptr;
    for (const unsigned char* p = s; p < end;) {
        const bool newline = *p == '\n';
        p += DecodeStep(p, end);
        if (!newline) continue;
        const uint32_t start = uint32_t(p - s);
        // A directive: any first byte, then "#line <file> <number>".
        if (end - p >= 7 && std::memcmp(p + 1, "#line ", 6) == 0) {
            const unsigned char* name = p + 7;
            const unsigned char* q = name;
            while (q < end && !IsBlank(*q)) ++q;
            // Only spaces and tabs are skipped, so a missing number is not picked up from the next
            // line.
            const unsigned char* num = q;
            while (num < end && (*num == ' ' || *num == '\t')) ++num;
            long value = 0;
            bool digits = false;
            const unsigned char* d = num;
            bool negative = false;
            if (d < end && (*d == '-' || *d == '+')) negative = *d++ == '-';
            while (d < end && std::isdigit(*d) && value < 100000000) {
                value = value * 10 + (*d++ - '0');
                digits = true;
            }
            if (negative) value = -value;
            char* copy = new char[size_t(q - name) + 1];
            std::memcpy(copy, name, size_t(q - name));
            copy[q - name] = 0;
            // The pointer array is regrown for each directive, but the name strings stay put, so
            // file pointers already stored in entries remain valid.
            char** grown = new char*[size_t(table->fileCount) + 1];
            if (table->fileCount) std::memcpy(grown, table->files, sizeof(char*) * size_t(table->fileCount));
            delete[] table->files;
            table->files = grown;
            table->files[table->fileCount++] = copy;
            file = copy;
            // One less, because the ++line below still applies to the directive's own line: with
            // number 10 that line is 10 and the next 11. Without digits the value wraps and comes
            // out as 0.
            line = uint32_t((digits ? value : 0) - 1);
        }
        ++line;
        table->entries[n++] = {start, line, file};
    }
    table->entries[n] = {length, line, nullptr};
}

// Leaves the table in its default state, so a second call finds null arrays and a zero count.
void Debug_FreeLineTable(LineTable* table) {
    if (!table) return;
    for (int i = 0; i < table->fileCount; ++i) delete[] table->files[i];
    delete[] table->files;
    delete[] table->entries;
    *table = LineTable();
}

// A hit does not compare contents, so a text must be forgotten here before its memory is reused
// for another.
const LineTable* Debug_GetLineTable(const char* text) {
    if (!text) return nullptr;
    auto& cache = Cache();
    if (cache.Capacity() == 0) cache.Init(128);
    if (LineTable** found = cache.FindValue(text)) return *found;
    LineTable* table = new LineTable();
    Debug_BuildLineTable(table, text);
    cache.Insert(text, table);
    return table;
}

void Debug_FreeLineTables() {
    auto& cache = Cache();
    cache.ForEach([](const auto& e) {
        Debug_FreeLineTable(e.value);
        delete e.value;
    });
    // Must follow the deletes: pointers left in the map would be freed again by the cache's
    // destructor.
    cache.Clear();
}

int Debug_GetLineFromOffset(const DebugInfoEntry* entry, const char* text, std::string* fileOut) {
    if (!entry || !text) return -1;
    const LineTable* t = Debug_GetLineTable(text);
    if (!t || t->lineCount <= 0) return -1;
    const uint32_t off = entry->sourceOffset;
    // The sentinel makes entries[mid + 1] readable for the last line. An offset at or past the
    // text's length pushes lo beyond hi and ends in -1.
    int lo = 0, hi = t->lineCount - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (off < t->entries[mid].offset) {
            hi = mid - 1;
        } else if (off < t->entries[mid + 1].offset) {
            if (fileOut && t->entries[mid].file) *fileOut = t->entries[mid].file;
            return int(t->entries[mid].line);
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

const char* Debug_GetSourceLine(const DebugInfoEntry* entry, const char* text) {
    static char buffer[256];
    if (!entry || !text) return "<unknown source line>";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = s + std::strlen(text);
    uint32_t points = 0;
    for (const unsigned char* p = s; p < end; p += DecodeStep(p, end)) ++points;
    uint32_t walk = entry->sourceOffset;
    if (walk > points) walk = points ? points - 1 : 0;
    const unsigned char* p = s;
    const unsigned char* lineStart = s;
    for (uint32_t i = 0; i < walk && p < end; ++i) {
        const bool newline = *p == '\n';
        p += DecodeStep(p, end);
        // Moved only after stepping past the newline, so an offset on '\n' itself belongs to the
        // line it ends.
        if (newline) lineStart = p;
    }
    size_t used = 0;
    for (const unsigned char* q = lineStart; q < end && *q != '\n';) {
        size_t n = DecodeStep(q, end);
        // Stops before a code point that would not fit whole, keeping one byte for the terminator.
        if (used + n > 255) break;
        std::memcpy(buffer + used, q, n);
        used += n;
        q += n;
    }
    buffer[used] = 0;
    return buffer;
}

bool Debug_LineAt(const VMBuffer* debugInfo, uint32_t codeOffset, const char* source, int* line,
                  std::string* sourceLine, std::string* file) {
    DebugInfoEntry e;
    const bool found = source && DebugInfo_Find(debugInfo, codeOffset, &e);
    const int l = found ? Debug_GetLineFromOffset(&e, source, file) : -1;
    if (line) *line = l;
    if (sourceLine) *sourceLine = Debug_GetSourceLine(found ? &e : nullptr, source);
    return l >= 0;
}
