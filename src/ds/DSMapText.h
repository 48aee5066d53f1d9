// DSMapText.h: the text form of a map (ds_map_write, ds_map_read): header 403, the entry count, then key and value
// of each entry in iteration order in the shared value encoding (DSText.h). Reading also takes versions 1 and 2 and
// the legacy map text ("f:key,value,..." with hex texts and big-endian hex reals).
#pragma once

#include <string>

class CDS_Map;

// The map's hex text (marks are never written: a nested map reads back as a plain real).
std::string CDS_Map_WriteToString(const CDS_Map* map);
// Clears the map first (nested structures destroyed), then fills it from the text. False for a missing or
// too-short text or a header that is not a map's version 1 to 3; a repeated key keeps its first value.
bool CDS_Map_ReadFromString(CDS_Map* map, const char* text);
