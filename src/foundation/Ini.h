// Ini.h: IniFile, one INI text held as sections of key/value strings.
//
// Used for "options.ini" at start-up and by the ini_* built-ins. The reader is lenient and
// single-pass; the writer always produces one canonical CR LF form:
//     [section]\r\n
//     key="value"\r\n
// A value holding a double quote but no single quote or line break is written 'value'; one
// that holds both quotes or a line break is written in double quotes with a quote doubled ("")
// and a run of line breaks as "\r\n" (closing quote, escapes, opening quote), so every value
// reads back as it was written. Other readers see those two escapes as the value's end.
// Sections and keys are kept newest first (both lists grow at their head), so a file read
// and written back comes out with its sections, and the keys in each, in reverse order.
// Lookups are case-sensitive and find the newest section or key of a name.
//
// Files are read from the save area when the name exists there, else from the bundle, and
// always written to the save area, as a whole (a temporary file renamed over the old one).
#pragma once

#include <string>

struct IniKey {
    IniKey* next = nullptr;
    std::string key;
    std::string value;
};

struct IniSection {
    IniSection* next = nullptr;
    IniKey* keys = nullptr;
    std::string name;
};

class IniFile {
public:
    // An empty INI with no file name (fill it with IniFile_FromString).
    IniFile();
    // Keeps the name; with load, reads and parses the file (a missing file is an empty INI).
    IniFile(const char* fileName, bool load);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    bool HasFileName() const { return m_hasFileName; }
    const std::string& FileName() const { return m_fileName; }
    bool IsDirty() const { return m_dirty != 0; }
    IniSection* Sections() const { return m_sections; }

    // The parser and the lookups work on these directly.
    friend void IniFile_FromString(IniFile& ini, const char* text);
    friend void IniFile_Parse(IniFile& ini, const char* text, size_t size);
    friend IniSection* IniFile_FindSection(const IniFile& ini, const char* section);
    friend bool IniFile_WriteString(IniFile& ini, const char* section, const char* key, const char* value);
    friend bool IniFile_DeleteKey(IniFile& ini, const char* section, const char* key);
    friend bool IniFile_DeleteSection(IniFile& ini, const char* section);
    friend std::string IniFile_Serialise(IniFile& ini);
    friend void IniFile_FreeSections(IniFile& ini);

private:
    std::string m_fileName;
    bool m_hasFileName = false;
    IniSection* m_sections = nullptr;
    int m_dirty = 0;
};

// Parses the text into an INI with no sections yet.
void IniFile_FromString(IniFile& ini, const char* text);
// The stored value text, else the default.
const char* IniFile_ReadString(const IniFile& ini, const char* section, const char* key, const char* def);
// The value through the C library's decimal conversions (atoi; atof rounded to float).
int IniFile_ReadInt(const IniFile& ini, const char* section, const char* key, int def);
float IniFile_ReadReal(const IniFile& ini, const char* section, const char* key, float def);
// Sets the value (a null value stores ""); false only for a null section or key. Section
// "SYSTEM_COMMAND", key "INI_FILE_FLUSH", value "NOW" writes the file at once, stores nothing.
bool IniFile_WriteString(IniFile& ini, const char* section, const char* key, const char* value);
bool IniFile_DeleteKey(IniFile& ini, const char* section, const char* key);
bool IniFile_DeleteSection(IniFile& ini, const char* section);
// Length of the written form.
size_t IniFile_GetSize(const IniFile& ini);
// The written form; when dirty and named, also writes it to the save area and clears dirty.
std::string IniFile_Serialise(IniFile& ini);
void IniFile_FreeSections(IniFile& ini);
