// Language.h: the LANG chunk: the table of languages and their texts, and the current language.
//
// LANG payload: u32 (not read), u32 language count L, u32 entry count E, E entry-name references, then L language
// records {u32 name, u32 region, E u32 text references}. References are file offsets of zero-terminated texts, 0 for
// none. With no language or no entry the table is empty and the current index -1; otherwise it is 0. A chunk that
// does not fit the file is refused with a one-line reason (the load error). Texts stay in the game image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LanguageRecord {
    const char* name = nullptr;
    const char* region = nullptr;
    std::vector<const char*> texts; // E entries
};

struct LanguageTable {
    std::vector<const char*> entryNames;
    std::vector<LanguageRecord> languages;
    int32_t current = -1;
};

bool Language_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Chooses a language: one whose name and region both equal the arguments; else the first of that name whose region
// is empty, else the first of that name; else language 0. Nothing when either is null or there are no languages.
void Language_Set(const char* name, const char* region);
// Copies of the current language's name and region; false when there is none.
bool Language_GetCurrent(std::string* name, std::string* region);
const LanguageTable& Language_Table();
void Language_Reset();
