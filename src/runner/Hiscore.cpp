// Hiscore.cpp: the high-score table, its insertion rule and the "hiscore.dat" reader and writer.
#include "runner/Hiscore.h"

#include "foundation/FileLayer.h"

#include <cstring>

namespace {

struct HighScoreEntry {
    std::optional<std::string> name;
    int32_t value = 0;
};

HighScoreEntry g_Entries[HIGHSCORE_ENTRIES];
bool g_Changed = false;

constexpr uint8_t kPadByte = 0xF0;

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

size_t Padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// One entry as found in a file image: where its name lies and its value. A name longer than the limit ends the
// read at that entry.
struct ParsedEntry {
    bool nameTooLong = false;
    size_t nameOffset = 0;
    uint32_t nameLength = 0;
    int32_t value = 0;
};

} // namespace

void Highscore_Clear() {
    for (HighScoreEntry& e : g_Entries) {
        e.name = HIGHSCORE_DEFAULT_NAME;
        e.value = 0;
    }
}

void HighScore_Add(const char* name, int32_t value) {
    int i = 0;
    while (i < HIGHSCORE_ENTRIES && g_Entries[i].value >= value) ++i;
    if (i == HIGHSCORE_ENTRIES) return;
    for (int j = HIGHSCORE_ENTRIES - 1; j > i; --j) g_Entries[j] = std::move(g_Entries[j - 1]);
    g_Entries[i].name = name ? std::optional<std::string>(name) : std::nullopt;
    g_Entries[i].value = value;
    g_Changed = true;
}

std::optional<std::string> HighScore_GetName(int position) {
    if (position < 1 || position > HIGHSCORE_ENTRIES) return std::nullopt;
    return g_Entries[position - 1].name;
}

int32_t HighScore_GetValue(int position) {
    if (position < 1 || position > HIGHSCORE_ENTRIES) return 0;
    return g_Entries[position - 1].value;
}

bool HighScore_IsChanged() { return g_Changed; }

std::vector<uint8_t> HighScore_Encode() {
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C'};
    AppendU32(out, 0); // total length, filled in at the end
    for (const HighScoreEntry& e : g_Entries) {
        if (!e.name) {
            AppendU32(out, 0);
            AppendU32(out, 0);
            continue;
        }
        const std::string& name = *e.name;
        AppendU32(out, static_cast<uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        out.resize(out.size() + (Padded(name.size()) - name.size()), kPadByte);
        AppendU32(out, static_cast<uint32_t>(e.value));
    }
    const uint32_t total = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

bool HighScore_Decode(const uint8_t* data, size_t size) {
    g_Changed = false;
    if (!data || size < 8 || std::memcmp(data, "HISC", 4) != 0) return false;
    if (size < ReadU32(data + 4)) return false;

    // Walk the entries first: a file whose entries run past its end is refused as a whole, so nothing is read
    // from beyond the bytes we have and the table is never left half-replaced by a truncated file.
    ParsedEntry parsed[HIGHSCORE_ENTRIES];
    int count = 0;
    size_t pos = 8;
    for (; count < HIGHSCORE_ENTRIES; ++count) {
        ParsedEntry& p = parsed[count];
        if (size - pos < 4) return false;
        p.nameLength = ReadU32(data + pos);
        pos += 4;
        if (p.nameLength > HIGHSCORE_MAX_NAME) {
            p.nameTooLong = true;
            ++count;
            break;
        }
        p.nameOffset = pos;
        const size_t stored = Padded(p.nameLength);
        if (size - pos < stored + 4) return false;
        pos += stored;
        p.value = static_cast<int32_t>(ReadU32(data + pos));
        pos += 4;
    }

    for (int i = 0; i < count; ++i) {
        const ParsedEntry& p = parsed[i];
        HighScoreEntry& e = g_Entries[i];
        e.name.reset();
        if (p.nameTooLong) break; // this entry keeps no name and its old value; the later ones keep everything
        if (p.nameLength > 0) e.name = std::string(reinterpret_cast<const char*>(data + p.nameOffset), p.nameLength);
        e.value = p.value;
    }
    return true;
}

bool HighScore_LoadFile(const std::string& path) {
    auto bytes = LoadSave_ReadFile(path.c_str());
    if (!bytes) {
        g_Changed = false;
        return false;
    }
    return HighScore_Decode(bytes->data(), bytes->size());
}

bool HighScore_WriteFile(const std::string& path) {
    g_Changed = false;
    if (path.empty()) return false;
    IO_CreateParentDirs(path);
    const std::vector<uint8_t> image = HighScore_Encode();
    return LoadSave_WriteFileUTF8(path.c_str(), image.data(), image.size());
}

void HighScore_Load() {
    // Before the game's header named the project there is no save area to read from.
    std::string path;
    if (!FileLayer_GetSaveDirectory().empty()) LoadSave_GetSaveFileName(path, HIGHSCORE_FILE_NAME);
    if (path.empty()) {
        g_Changed = false;
        return;
    }
    HighScore_LoadFile(path);
}

void HighScore_Save() {
    if (!g_Changed) return;
    std::string path;
    if (!FileLayer_GetSaveDirectory().empty()) LoadSave_GetSaveFileName(path, HIGHSCORE_FILE_NAME);
    HighScore_WriteFile(path);
}
