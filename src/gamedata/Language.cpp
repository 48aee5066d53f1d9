// Language.cpp: the LANG reader and the current language.
#include "gamedata/Language.h"

#include "vm/CodeImageReader.h"

#include <cstring>

namespace {

// The one table all functions here share. Loading replaces it whole, while Language_Set only moves
// its current index.
LanguageTable s_table;

bool Same(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

} // namespace

void Language_Reset() { s_table = LanguageTable{}; }

// The old table is dropped first, so a failed load leaves an empty one. Counts below 1 also leave
// it empty but are reported as success.
bool Language_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    Language_Reset();
    ImageReader img = CodeImage_Reader();
    if (!img.Base() || image != img.Base()) {
        CodeImage_SetLoadError("LANG: the chunk is not inside the loaded game file");
        return false;
    }
    if (size < 12) {
        CodeImage_SetLoadError("LANG: the chunk is too short for its counts (" + std::to_string(size) + " bytes)");
        return false;
    }
    const int32_t languages = int32_t(Image_ReadU32(payload + 4)), entries = int32_t(Image_ReadU32(payload + 8));
    if (languages < 1 || entries < 1) return true; // an empty table
    const uint64_t need = 12 + 4 * uint64_t(entries) + uint64_t(languages) * (8 + 4 * uint64_t(entries));
    if (need > size) {
        CodeImage_SetLoadError("LANG: " + std::to_string(languages) + " languages of " + std::to_string(entries) +
                               " texts need " + std::to_string(need) + " bytes, the chunk has " + std::to_string(size));
        return false;
    }
    LanguageTable t;
    const uint8_t* p = payload + 12;
    // Each call takes the next string offset and moves p on, so the calls below must keep the
    // file's order: all entry names, then for each language its name, region and texts. With 3
    // entries a language takes 8 + 12 = 20 bytes.
    auto text = [&](const char* what) {
        const char* s = img.String(Image_ReadU32(p), what);
        p += 4;
        return s;
    };
    for (int32_t e = 0; e < entries; ++e) t.entryNames.push_back(text("LANG entry name"));
    t.languages.resize(size_t(languages));
    for (LanguageRecord& l : t.languages) {
        l.name = text("LANG language name");
        l.region = text("LANG language region");
        l.texts.reserve(size_t(entries));
        for (int32_t e = 0; e < entries; ++e) l.texts.push_back(text("LANG text"));
    }
    // Checked before the table is stored, so a string the reader refused cannot leave a
    // half-filled table behind.
    if (!img.Ok()) {
        CodeImage_SetLoadError("LANG: " + img.Error());
        return false;
    }
    t.current = 0;
    s_table = std::move(t);
    return true;
}

// An exact match of name and region wins at once. Otherwise a language of the same name is taken,
// preferably one without a region: with en/US and a plain en loaded, en/GB selects the plain one.
// If no name matches, the first language becomes current.
void Language_Set(const char* name, const char* region) {
    if (!name || !region || s_table.languages.empty()) return;
    int fallback = -1;
    for (size_t i = 0; i < s_table.languages.size(); ++i) {
        const LanguageRecord& l = s_table.languages[i];
        if (!Same(l.name, name)) continue;
        if (Same(l.region, region)) {
            s_table.current = int32_t(i);
            return;
        }
        // A name match of another region: the first one, or a later one whose region is empty.
        if (fallback < 0 || !l.region || !*l.region) fallback = int(i);
    }
    s_table.current = fallback >= 0 ? fallback : 0;
}

// Returns false with both outputs untouched when the index names no language, as with an empty
// table.
bool Language_GetCurrent(std::string* name, std::string* region) {
    if (s_table.current < 0 || size_t(s_table.current) >= s_table.languages.size()) return false;
    const LanguageRecord& l = s_table.languages[size_t(s_table.current)];
    if (name) *name = l.name ? l.name : "";
    if (region) *region = l.region ? l.region : "";
    return true;
}

const LanguageTable& Language_Table() { return s_table; }
