// Ini.cpp: IniFile reading (lenient, single pass), lookups, edits and the canonical writer.
#include "foundation/Ini.h"

#include "foundation/FileLayer.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

bool Ini_IsSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }

bool Ini_IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// One parse in progress: the text, the position and the count of LFs passed.
struct IniParser {
    const char* text;
    size_t size;
    size_t pos = 0;
    int line = 1;
    IniSection* current = nullptr;

    char At() const { return pos < size ? text[pos] : '\0'; }

    void SkipBlanksAndComments() {
        while (pos < size && Ini_IsSeparator(text[pos])) {
            if (text[pos] == '#' || text[pos] == ';') {
                while (pos < size && !Ini_IsLineEnd(text[pos])) ++pos;
                if (pos >= size) return;
            }
            if (text[pos] == '\n') ++line;
            ++pos;
        }
    }

    // Moves to the start of the next line (past its CR, LF or CR LF).
    void SkipLine() {
        while (pos < size && !Ini_IsLineEnd(text[pos])) ++pos;
        if (pos < size && text[pos] == '\r') ++pos;
        if (pos < size && text[pos] == '\n') {
            ++line;
            ++pos;
        }
    }

    std::string LineText(size_t from) const {
        size_t end = from;
        while (end < size && !Ini_IsLineEnd(text[end])) ++end;
        return std::string(text + from, end - from);
    }
};

IniSection* Ini_FindSectionIn(IniSection* list, const char* name) {
    for (IniSection* s = list; s != nullptr; s = s->next)
        if (s->name == name) return s;
    return nullptr;
}

IniKey* Ini_FindKeyIn(IniSection* section, const char* key) {
    for (IniKey* k = section->keys; k != nullptr; k = k->next)
        if (k->key == key) return k;
    return nullptr;
}

// Unlinks and frees the first key of that name; true when there was one.
bool Ini_RemoveKey(IniSection* section, const std::string& key) {
    for (IniKey** link = &section->keys; *link != nullptr; link = &(*link)->next) {
        if ((*link)->key == key) {
            IniKey* dead = *link;
            *link = dead->next;
            delete dead;
            return true;
        }
    }
    return false;
}

void Ini_FreeKeys(IniSection* section) {
    while (section->keys != nullptr) {
        IniKey* next = section->keys->next;
        delete section->keys;
        section->keys = next;
    }
}

} // namespace

// Reads "[name]" at the position (which is at '['). The name has to close on its own line:
// a header running into the next lines would swallow them. Returns false for a header that
// does not close; the position is then at the next line.
static bool Ini_ReadHeader(IniParser& p, std::string& name) {
    size_t start = p.pos;
    size_t i = p.pos + 1;
    while (i < p.size && p.text[i] != ']' && !Ini_IsLineEnd(p.text[i])) ++i;
    if (i >= p.size || p.text[i] != ']') {
        FileLayer_DebugOutput("INI: ignoring malformed section header at line %d: '%s'\n", p.line,
                              p.LineText(start).c_str());
        p.SkipLine();
        return false;
    }
    name.assign(p.text + p.pos + 1, i - p.pos - 1);
    p.pos = i + 1;
    return true;
}

// A section read again continues the one already read (moved to the head, as newest), so
// that writing the INI back and reading it again gives the same values.
static void Ini_OpenSection(IniSection*& head, IniParser& p, const std::string& name) {
    for (IniSection** link = &head; *link != nullptr; link = &(*link)->next) {
        if ((*link)->name == name) {
            IniSection* s = *link;
            *link = s->next;
            s->next = head;
            head = s;
            p.current = s;
            return;
        }
    }
    IniSection* s = new IniSection;
    s->name = name;
    s->next = head;
    head = s;
    p.current = s;
}

// The escapes of a double-quoted value, read at its closing quote: a doubled quote ("") is one quote, and the
// closing quote followed by a run of \r and \n and a new opening quote is that run of CR and LF. Both stand for
// what the plain form cannot hold; other text after the closing quote is not part of the value. On an escape the
// position moves past it (inside the value again) and the text is appended.
static bool Ini_ReadEscape(IniParser& p, std::string& value) {
    size_t at = p.pos + 1;
    if (at < p.size && p.text[at] == '"') {
        value += '"';
        p.pos = at + 1;
        return true;
    }
    std::string breaks;
    while (at + 1 < p.size && p.text[at] == '\\' && (p.text[at + 1] == 'r' || p.text[at + 1] == 'n')) {
        breaks += p.text[at + 1] == 'r' ? '\r' : '\n';
        at += 2;
    }
    if (breaks.empty() || at >= p.size || p.text[at] != '"') return false;
    value += breaks;
    p.pos = at + 1;
    return true;
}

enum class IniKeyResult { Read, None, Skipped };

static IniKeyResult Ini_ReadKeyLine(IniParser& p, std::string& key, std::string& value) {
    p.SkipBlanksAndComments();
    if (p.pos >= p.size || p.At() == '[') return IniKeyResult::None;

    // The key runs to "=" on the same line; a line without one is malformed.
    size_t start = p.pos;
    size_t eq = start;
    while (eq < p.size && p.text[eq] != '=' && !Ini_IsLineEnd(p.text[eq])) ++eq;
    if (eq >= p.size || p.text[eq] != '=') {
        FileLayer_DebugOutput("INI: ignoring malformed line %d (no '='): '%s'\n", p.line, p.LineText(start).c_str());
        p.pos = eq;
        p.SkipLine();
        return IniKeyResult::Skipped;
    }
    size_t keyEnd = eq;
    while (keyEnd > start && Ini_IsSeparator(p.text[keyEnd - 1])) --keyEnd;
    key.assign(p.text + start, keyEnd - start);

    p.pos = eq + 1;
    int lineBefore = p.line;
    p.SkipBlanksAndComments();
    if (p.line != lineBefore) return IniKeyResult::Skipped; // nothing after "=" on its line: the key is dropped

    char c = p.At();
    if (p.pos < p.size && (c == '"' || c == '\'')) {
        char quote = c;
        ++p.pos;
        value.clear();
        for (;;) {
            size_t vs = p.pos;
            while (p.pos < p.size && p.text[p.pos] != quote && !Ini_IsLineEnd(p.text[p.pos])) ++p.pos;
            value.append(p.text + vs, p.pos - vs);
            if (p.pos >= p.size || p.text[p.pos] != quote)
                break; // no closing quote on the line: the value runs to its end
            if (quote == '"' && Ini_ReadEscape(p, value)) continue;
            while (p.pos < p.size && !Ini_IsLineEnd(p.text[p.pos])) ++p.pos;
            break;
        }
    } else {
        size_t vs = p.pos;
        while (p.pos < p.size) {
            char v = p.text[p.pos];
            if (v == ';' || v == '#' || Ini_IsLineEnd(v)) break;
            ++p.pos;
        }
        size_t ve = p.pos;
        while (ve > vs && (p.text[ve - 1] == ' ' || p.text[ve - 1] == '\t')) --ve;
        value.assign(p.text + vs, ve - vs);
    }
    return IniKeyResult::Read;
}

void IniFile_Parse(IniFile& ini, const char* text, size_t size) {
    if (text == nullptr || size == 0) return;
    IniParser p{text, size};
    if (size >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        p.pos = 3;

    // Anything before the first section header is ignored.
    std::string name;
    for (;;) {
        p.SkipBlanksAndComments();
        while (p.pos < p.size && p.text[p.pos] != '[') ++p.pos;
        if (p.pos >= p.size) return;
        if (Ini_ReadHeader(p, name)) break;
    }
    Ini_OpenSection(ini.m_sections, p, name);

    std::string key, value;
    while (p.pos < p.size) {
        IniKeyResult r = Ini_ReadKeyLine(p, key, value);
        if (r == IniKeyResult::Read) {
            // A key read twice keeps its last value, once, so a write-back cannot swap them.
            Ini_RemoveKey(p.current, key);
            IniKey* k = new IniKey;
            k->key = key;
            k->value = value;
            k->next = p.current->keys;
            p.current->keys = k;
        } else if (r == IniKeyResult::None && p.At() == '[') {
            if (Ini_ReadHeader(p, name)) Ini_OpenSection(ini.m_sections, p, name);
        } else if (r == IniKeyResult::None) {
            break; // end of text
        }
    }
}

IniFile::IniFile() = default;

IniFile::IniFile(const char* fileName, bool load) {
    if (fileName != nullptr) {
        m_fileName = fileName;
        m_hasFileName = true;
    }
    if (!load || fileName == nullptr) return;
    std::optional<std::vector<uint8_t>> data = LoadSave_ReadSaveFile(fileName);
    if (!data) data = LoadSave_ReadBundleFile(fileName);
    if (data) IniFile_Parse(*this, reinterpret_cast<const char*>(data->data()), data->size());
}

IniFile::~IniFile() { IniFile_FreeSections(*this); }

void IniFile_FromString(IniFile& ini, const char* text) {
    if (text == nullptr) return;
    std::string copy(text);
    IniFile_Parse(ini, copy.data(), copy.size());
}

IniSection* IniFile_FindSection(const IniFile& ini, const char* section) {
    if (section == nullptr) return nullptr;
    return Ini_FindSectionIn(ini.m_sections, section);
}

const char* IniFile_ReadString(const IniFile& ini, const char* section, const char* key, const char* def) {
    IniSection* s = IniFile_FindSection(ini, section);
    if (s == nullptr || key == nullptr) return def;
    IniKey* k = Ini_FindKeyIn(s, key);
    return k != nullptr ? k->value.c_str() : def;
}

int IniFile_ReadInt(const IniFile& ini, const char* section, const char* key, int def) {
    const char* v = IniFile_ReadString(ini, section, key, nullptr);
    return v != nullptr ? static_cast<int>(std::strtol(v, nullptr, 10)) : def;
}

float IniFile_ReadReal(const IniFile& ini, const char* section, const char* key, float def) {
    const char* v = IniFile_ReadString(ini, section, key, nullptr);
    return v != nullptr ? static_cast<float>(std::strtod(v, nullptr)) : def;
}

bool IniFile_WriteString(IniFile& ini, const char* section, const char* key, const char* value) {
    ini.m_dirty = 1;
    if (section != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (key != nullptr && value != nullptr && std::strcmp(key, "INI_FILE_FLUSH") == 0 &&
            std::strcmp(value, "NOW") == 0)
            IniFile_Serialise(ini);
        return true;
    }
    if (section == nullptr || key == nullptr) return false;
    IniSection* s = Ini_FindSectionIn(ini.m_sections, section);
    if (s == nullptr) {
        s = new IniSection;
        s->name = section;
        s->next = ini.m_sections;
        ini.m_sections = s;
    }
    IniKey* k = Ini_FindKeyIn(s, key);
    if (k == nullptr) {
        k = new IniKey;
        k->key = key;
        k->next = s->keys;
        s->keys = k;
    }
    k->value = value != nullptr ? value : "";
    return true;
}

bool IniFile_DeleteKey(IniFile& ini, const char* section, const char* key) {
    IniSection* s = IniFile_FindSection(ini, section);
    if (s == nullptr || key == nullptr || !Ini_RemoveKey(s, key)) return false;
    ini.m_dirty = 1;
    return true;
}

bool IniFile_DeleteSection(IniFile& ini, const char* section) {
    if (section == nullptr) return false;
    for (IniSection** link = &ini.m_sections; *link != nullptr; link = &(*link)->next) {
        if ((*link)->name == section) {
            IniSection* dead = *link;
            *link = dead->next;
            Ini_FreeKeys(dead);
            delete dead;
            ini.m_dirty = 1;
            return true;
        }
    }
    return false;
}

// The written form of a value, which the reader gives back unchanged: in double quotes, as every reader of these
// files knows it; with a double quote but no single quote or line break, in single quotes (as well known); else in
// double quotes with the escapes of Ini_ReadEscape ("" for a quote, "\r\n" and the like for line breaks). A reader
// without the escapes reads such a value up to its first escape and the rest of the file as it is.
static std::string Ini_WrittenValue(const std::string& value) {
    const bool hasDouble = value.find('"') != std::string::npos;
    const bool hasBreak = value.find_first_of("\r\n") != std::string::npos;
    if (!hasDouble && !hasBreak) return '"' + value + '"';
    if (!hasBreak && value.find('\'') == std::string::npos) return '\'' + value + '\'';
    std::string out = "\"";
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') {
            out += "\"\"";
        } else if (c == '\r' || c == '\n') {
            out += '"';
            for (; i < value.size() && (value[i] == '\r' || value[i] == '\n'); ++i)
                out += value[i] == '\r' ? "\\r" : "\\n";
            --i;
            out += '"';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

size_t IniFile_GetSize(const IniFile& ini) {
    size_t size = 0;
    for (const IniSection* s = ini.Sections(); s != nullptr; s = s->next) {
        size += s->name.size() + 4;
        for (const IniKey* k = s->keys; k != nullptr; k = k->next)
            size += k->key.size() + Ini_WrittenValue(k->value).size() + 3;
    }
    return size;
}

std::string IniFile_Serialise(IniFile& ini) {
    std::string out;
    out.reserve(IniFile_GetSize(ini));
    for (const IniSection* s = ini.m_sections; s != nullptr; s = s->next) {
        out += '[';
        out += s->name;
        out += "]\r\n";
        for (const IniKey* k = s->keys; k != nullptr; k = k->next) {
            out += k->key;
            out += '=';
            out += Ini_WrittenValue(k->value);
            out += "\r\n";
        }
    }
    if (ini.m_dirty && ini.m_hasFileName) {
        // A failed write keeps the INI dirty, so the next flush or close tries again.
        if (LoadSave_WriteSaveFile(ini.m_fileName.c_str(), out.data(), out.size()))
            ini.m_dirty = 0;
        else
            FileLayer_DebugOutput("INI: could not write file '%s'\n", ini.m_fileName.c_str());
    }
    return out;
}

void IniFile_FreeSections(IniFile& ini) {
    while (ini.m_sections != nullptr) {
        IniSection* next = ini.m_sections->next;
        Ini_FreeKeys(ini.m_sections);
        delete ini.m_sections;
        ini.m_sections = next;
    }
}
