// GameDebugInfo.h: the debug side file beside the game ("<game>.qbdebug").
//
// The same container as the game file ("FORM", size, chunks); offsets count from the start of the
// side file. Chunks read (others are passed over):
//   DBGI  u32 n; n x s32 line-record index by code index; u32 m; m x u32 record offsets. A record is
//         {u32 k; k x u32 words}: the code's debug information, 8-byte entries {code offset, source
//         offset} (vm/LineTable.h)
//   SCPT  u32 count; count x u32 offsets by code index, each to a u32 offset of the code's source text
//   INST  u32 count; count x u32 offsets, each to a u32 offset of a zero-terminated name
// The whole file is checked before anything is taken from it; a damaged side file is ignored with one
// line on the debug console (the game runs without line information), never read past its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Takes the side file's bytes (kept until DebugInfo_Free). False, with nothing kept and the reason in
// *problem, when the file is damaged; a container size that does not match the file reads nothing
// (and is no error).
bool DebugInfo_Load(std::vector<uint8_t> image, std::string* problem = nullptr);
// Reads "<game path up to its extension>.qbdebug" when it exists (a path whose file name has no "."
// has none) and installs the code objects' source and line lookups.
void DebugInfo_LoadBeside(const std::string& gamePath);
void DebugInfo_Free();

const uint8_t* DebugInfo_Image();
uint32_t DebugInfo_ImageSize();
const char* DebugInfo_SourceText(int32_t codeIndex); // null when none
bool DebugInfo_LineRecord(int32_t codeIndex, const uint8_t** data, uint32_t* bytes);
int DebugInfo_InstanceNameCount();
const char* DebugInfo_InstanceName(int index); // null when out of range or none

// The side file's path for a game path ("" when the file name has no ".").
std::string DebugInfo_PathFor(const std::string& gamePath);
