// Hiscore.h: the table of the ten best scores and its file "hiscore.dat" in the save area.
//
// Positions run from 1 (best) to 10. A name is owned by the table and may be absent. The table remembers whether
// an insertion changed it since it was last loaded or saved, so shutdown writes the file only after a change.
//
// "hiscore.dat", little-endian: "HISC", u32 total file length, then the 10 entries in table order, each
// {u32 name length n, n name bytes, 0xF0 padding up to a multiple of 4, u32 value}. An entry without a name is
// length 0 and value 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int HIGHSCORE_ENTRIES = 10;
// Names longer than this are refused when a file is read.
constexpr uint32_t HIGHSCORE_MAX_NAME = 256;
inline constexpr const char* HIGHSCORE_FILE_NAME = "hiscore.dat";
inline constexpr const char* HIGHSCORE_DEFAULT_NAME = "<nobody>";

// Every entry becomes "<nobody>" with 0. The changed flag is left alone: a clear alone is not saved.
void Highscore_Clear();
// Inserts before the first entry with a strictly lower value (so equal scores go after the existing ones); the
// tenth entry drops out. Nothing happens when no entry is lower. A null name is stored as an absent name.
void HighScore_Add(const char* name, int32_t value);
// Name at a position (1 to 10); nullopt for an absent name or a position outside the table.
std::optional<std::string> HighScore_GetName(int position);
// Value at a position (1 to 10); 0 outside the table.
int32_t HighScore_GetValue(int position);
// True after an insertion that was not saved or overwritten by a load since.
bool HighScore_IsChanged();

// The file image of the table.
std::vector<uint8_t> HighScore_Encode();
// Takes a file image into the table (see Hiscore.cpp for which files are refused). Clears the changed flag,
// whatever the outcome. Returns true when the image was taken.
bool HighScore_Decode(const uint8_t* data, size_t size);

// By full path: the table from a file (a missing or refused file leaves it unchanged) and to a file (parent
// folders made). Both clear the changed flag, also on failure. Return whether the file was read or written.
bool HighScore_LoadFile(const std::string& path);
bool HighScore_WriteFile(const std::string& path);

// "hiscore.dat" in the game's save area: loaded when the built-ins are registered, written at shutdown only when
// the table changed.
void HighScore_Load();
void HighScore_Save();
