// DSText.h: the text form of data structures (ds_*_write and ds_*_read): shared header, value encodings and the
// hex rendering, used by every structure's body writer and reader.
//
// A text is the upper-case hex rendering of a little-endian CStream: an int32 header type x 100 + version, then the
// structure's body, whose values use the value encoding below. Writers always write version 3; readers accept 1 to
// 3, and with the read built-in's legacy flag the legacy value layout (int32 kind, real, string) whatever the
// version. The bodies themselves live with each structure (DSList.cpp, the map, grid, stack, queue and priority
// sources).
//
// A text cut short reads 0 for every missing int32 and real, so a count larger than the values left yields that many
// entries, the missing ones read as 0. Texts come from files and the network, though: the entries a read makes
// beyond what its bytes hold are bounded by DS_TEXT_UNBACKED_VALUES for the whole read (DSText_ReadCount), so a
// damaged count never makes a reader allocate for billions of entries. Arrays nested deeper than
// DS_TEXT_MAX_DEPTH end the read, and an array that holds itself is written once (the repeated reference is
// written as undefined) instead of recursing without end.
//
// Typical body writer and reader (a list):
//     CStream s;
//     DSText_BeginWrite(s, DS_TEXT_LIST);
//     s.WriteInteger(count);
//     for (...) WriteValue(&s, &item);
//     return DSText_Finish(s);
//
//     CStream s; DSValueMode mode;
//     if (!DSText_BeginRead(s, text, DS_TEXT_LIST, legacy, &mode)) return false;
//     int32_t n = DSText_ReadCount(s, mode);
//     for (...) { RValue v = RValue_MakeUndefined(); ReadValue(&v, &s, mode); ...store a copy...; RValue_Free(&v); }
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Stream.h"
#include "value/RValue.h"

// Type numbers of the header (not the ds_type_* constants: the text has its own numbering).
enum DSTextType : int32_t {
    DS_TEXT_STACK = 1,
    DS_TEXT_QUEUE = 2,
    DS_TEXT_LIST = 3,
    DS_TEXT_MAP = 4,
    DS_TEXT_PRIORITY = 5,
    DS_TEXT_GRID = 6,
};

constexpr int32_t DS_TEXT_WRITE_VERSION = 3;
// Arrays nested deeper than this in a text being read end the read (the rest of the stream is skipped).
constexpr int DS_TEXT_MAX_DEPTH = 512;
// The entries one read may make past the end of its bytes (each read as 0), summed over every count of the read.
constexpr int32_t DS_TEXT_UNBACKED_VALUES = 1 << 16;

// How the values of a text are encoded.
enum class DSValueMode { Legacy, V1, V2, V3 };

// ---- Writing ------------------------------------------------------------------------------------------------------

// Writes the header type x 100 + 3 at the stream's position.
void DSText_BeginWrite(CStream& s, int32_t type);
// The hex text of bytes 0 .. position.
std::string DSText_Finish(const CStream& s);
// The version 3 value encoding: int32 kind (marks never written), then the payload by kind. Kinds without an
// encoding write only the kind and print "Attempting to WriteValue for unsupported type %d\n" on the debug console.
void WriteValue(CStream* s, const RValue* v);

// ---- Reading ------------------------------------------------------------------------------------------------------

// Fills the stream from a hex text (either case, up to the first pair that is not two hex digits) and reads the
// header. True when its type is `type` and its version 1 to 3; *mode then is the legacy layout when `legacy` is set,
// else the version's encoding. A missing text reads as an empty stream (false). Starts a read: the allowance of
// entries past the end (DS_TEXT_UNBACKED_VALUES) is renewed.
bool DSText_BeginRead(CStream& s, const char* text, int32_t type, bool legacy, DSValueMode* mode);
// The header's mode for a version (1 to 3) without the legacy flag; false for any other version.
bool DSText_ModeForVersion(int32_t version, DSValueMode* mode);
// Reads an int32 count of entries that follow, each `valuesPerEntry` values in `mode`. Negative counts read as 0.
// A count larger than the entries the rest of the stream can hold is honoured (the missing entries read as 0) while
// the read's allowance of entries past the end lasts; beyond it the count is cut.
int32_t DSText_ReadCount(CStream& s, DSValueMode mode, int32_t valuesPerEntry = 1);
// The smallest number of bytes one value takes in a mode (4 for the kind word; 16 for the legacy triple).
int32_t DSText_MinValueBytes(DSValueMode mode);
// Reads one value in the mode into *v (its old content released first). Unsupported kinds print "Attempting to
// ReadValue for unsupported type %d\n" on the debug console and read as undefined.
void ReadValue(RValue* v, CStream* s, DSValueMode mode);
// Bytes left after the position (0 at or past the end).
int64_t DSText_Remaining(const CStream& s);
