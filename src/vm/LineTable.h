// LineTable.h: from a position in bytecode to a source line.
//
// A code object's debug information (from the debug side file) is an array of 8-byte entries
// {u32 code offset, u32 source offset}, ordered by code offset; its source text comes from the same
// file. DebugInfo_Find picks the entry in force at a code offset; the line of its source offset comes
// from the text's line table, built on first use (honouring "#line <file> <n>" directives) and cached
// by the text's address until Debug_FreeLineTables (when the debug side image goes away).
#pragma once

#include <cstdint>
#include <string>

class VMBuffer;

struct DebugInfoEntry {
    uint32_t codeOffset = 0;
    uint32_t sourceOffset = 0;
};

struct LineTableEntry {
    uint32_t offset = 0;        // byte offset of the line's first byte in the text
    uint32_t line = 0;          // its line number
    const char* file = nullptr; // file name in force (owned by the table), null when none
};

struct LineTable {
    int lineCount = 0;                 // newlines + 1
    uint32_t length = 0;               // bytes of the text
    LineTableEntry* entries = nullptr; // lineCount + 1 (the last is a sentinel {length, last line, null})
    char** files = nullptr;            // the file-name copies the entries point to
    int fileCount = 0;
};

// The last entry whose code offset is not greater than codeOffset; false when the information is
// absent (null buffer, under 8 bytes) or its first entry already lies beyond the offset. The entries
// are read in place (4-byte alignment is not required).
bool DebugInfo_Find(const VMBuffer* info, uint32_t codeOffset, DebugInfoEntry* out);
bool DebugInfo_FindIn(const uint8_t* data, uint32_t bytes, uint32_t codeOffset, DebugInfoEntry* out);

// Builds the table of a zero-terminated text (lines counted by decoded code points).
void Debug_BuildLineTable(LineTable* table, const char* text);
void Debug_FreeLineTable(LineTable* table);
// The table of a text from the cache (built and cached on first use); null for a null text.
const LineTable* Debug_GetLineTable(const char* text);
// Forgets every cached table (the texts they were keyed by are about to be freed).
void Debug_FreeLineTables();

// Line number of the entry's source offset, -1 for a null entry or text, or an offset past the last
// line. With fileOut, the file name of a "#line" directive in force is copied there (left as it is
// when none is in force).
int Debug_GetLineFromOffset(const DebugInfoEntry* entry, const char* text, std::string* fileOut = nullptr);
// The text of the entry's source line (at most 255 bytes) in a static buffer;
// "<unknown source line>" for a null entry or text.
const char* Debug_GetSourceLine(const DebugInfoEntry* entry, const char* text);

// For error reports and call stacks: the line and the source-line text at a code offset, given a code
// object's debug information (its m_pVMDebugInfo, as a run's debugInfo holds it) and source text.
// False, with line -1 and "<unknown source line>", when either is missing or nothing covers the offset.
bool Debug_LineAt(const VMBuffer* debugInfo, uint32_t codeOffset, const char* source, int* line,
                  std::string* sourceLine = nullptr, std::string* file = nullptr);
