// Function_Ini.cpp: the INI built-ins. Scripts work on one INI object at a time: ini_open or ini_open_from_string
// closes the open one first, ini_close hands back its text. An INI opened by name keeps the name and is written to
// the save area (through the file layer's save resolver, so a name that would lead out of the sandbox is refused
// and logged, never written) when it is closed after a change; an INI opened from a string is never written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtins/BuiltinSupport.h"
#include "builtins/IniFamily.h"
#include "foundation/Ini.h"
#include "value/DisplayText.h"

namespace {

IniFile* g_CurrentIni = nullptr;

constexpr const char* INI_READ_UNDEFINED = "Trying to read from undefined INI file";
constexpr const char* INI_WRITE_UNDEFINED = "Trying to write to undefined INI file";
constexpr const char* INI_CHANGE_UNDEFINED = "Trying to change undefined INI file";

void SetString(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
}

// True when argument i is present and not undefined.
bool ArgGiven(const RValue* args, int argc, int i) { return i < argc && RValue_Kind(&args[i]) != VALUE_UNDEFINED; }

// Reports the message when no INI is open; false then (the caller returns).
bool RequireOpen(const char* message) {
    if (g_CurrentIni != nullptr) return true;
    Runtime_Error("%s", message);
    return false;
}

void WriteValue(const RValue* args, int argc, const std::string& value) {
    const std::string section = Arg_GetString(args, argc, 0);
    const std::string key = Arg_GetString(args, argc, 1);
    IniFile_WriteString(*g_CurrentIni, section.c_str(), key.c_str(), value.c_str());
}

// ini_open_from_string (text)
void F_IniOpenFromString(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string text = ArgGiven(args, argc, 0) ? Arg_GetString(args, argc, 0) : "";
    Ini_CloseCurrent();
    g_CurrentIni = new IniFile();
    IniFile_FromString(*g_CurrentIni, text.c_str());
}

// ini_open (name): a missing or empty name does nothing, and an open INI stays open.
void F_IniOpen(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!ArgGiven(args, argc, 0)) return;
    const std::string name = Arg_GetString(args, argc, 0);
    if (name.empty()) return;
    Ini_CloseCurrent();
    g_CurrentIni = new IniFile(name.c_str(), true);
}

// ini_close (): the INI text, "" with none open.
void F_IniClose(RValue& result, CInstance*, CInstance*, int, RValue*) { SetString(result, Ini_CloseCurrent()); }

// ini_read_string (section, key, default): the stored text, else the default's display text.
void F_IniReadString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!RequireOpen(INI_READ_UNDEFINED)) return;
    const std::string section = Arg_GetString(args, argc, 0);
    const std::string key = Arg_GetString(args, argc, 1);
    const char* value = IniFile_ReadString(*g_CurrentIni, section.c_str(), key.c_str(), nullptr);
    if (value != nullptr) {
        SetString(result, value);
        return;
    }
    if (argc < 3) {
        SetString(result, "");
        return;
    }
    TextBuilder b(64);
    RValue_ToString(&b, &args[2]);
    RValue_Free(&result);
    RValue_CreateStringLen(&result, b.Text(), b.used);
}

// ini_read_real (section, key, default): the stored text's leading decimal number (0 when none), else the default.
void F_IniReadReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double def = argc > 2 ? Arg_GetReal(args, argc, 2) : 0.0;
    result = RValue_MakeReal(def);
    if (!RequireOpen(INI_READ_UNDEFINED)) return;
    const std::string section = Arg_GetString(args, argc, 0);
    const std::string key = Arg_GetString(args, argc, 1);
    const char* value = IniFile_ReadString(*g_CurrentIni, section.c_str(), key.c_str(), nullptr);
    if (value != nullptr) result = RValue_MakeReal(std::atof(value));
}

// ini_write_string (section, key, text)
void F_IniWriteString(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!RequireOpen(INI_WRITE_UNDEFINED)) return;
    const std::string text = Arg_GetString(args, argc, 2);
    WriteValue(args, argc, text);
}

// ini_write_real (section, key, value): written with six decimals ("%f").
void F_IniWriteReal(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!RequireOpen(INI_WRITE_UNDEFINED)) return;
    const double value = Arg_GetReal(args, argc, 2);
    // "%f" of a large real runs to hundreds of digits: sized by a first pass, never cut.
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::snprintf(text.data(), text.size() + 1, "%f", value);
    WriteValue(args, argc, text);
}

// ini_key_exists (section, key): 1 or 0.
void F_IniKeyExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!RequireOpen(INI_READ_UNDEFINED)) return;
    const std::string section = Arg_GetString(args, argc, 0);
    const std::string key = Arg_GetString(args, argc, 1);
    const bool found = IniFile_ReadString(*g_CurrentIni, section.c_str(), key.c_str(), nullptr) != nullptr;
    result = RValue_MakeReal(found ? 1.0 : 0.0);
}

// ini_section_exists (section): 1 or 0.
void F_IniSectionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (!RequireOpen(INI_READ_UNDEFINED)) return;
    const std::string section = Arg_GetString(args, argc, 0);
    result = RValue_MakeReal(IniFile_FindSection(*g_CurrentIni, section.c_str()) != nullptr ? 1.0 : 0.0);
}

// ini_key_delete (section, key)
void F_IniKeyDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!RequireOpen(INI_CHANGE_UNDEFINED)) return;
    const std::string section = Arg_GetString(args, argc, 0);
    const std::string key = Arg_GetString(args, argc, 1);
    IniFile_DeleteKey(*g_CurrentIni, section.c_str(), key.c_str());
}

// ini_section_delete (section)
void F_IniSectionDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (!RequireOpen(INI_CHANGE_UNDEFINED)) return;
    const std::string section = Arg_GetString(args, argc, 0);
    IniFile_DeleteSection(*g_CurrentIni, section.c_str());
}

} // namespace

std::string Ini_CloseCurrent() {
    if (g_CurrentIni == nullptr) return std::string();
    IniFile* ini = g_CurrentIni;
    g_CurrentIni = nullptr;
    std::string text = IniFile_Serialise(*ini);
    delete ini;
    return text;
}

bool Ini_IsOpen() { return g_CurrentIni != nullptr; }

void InitIniFunctions() {
    Function_Add("ini_open_from_string", F_IniOpenFromString, 1, false);
    Function_Add("ini_open", F_IniOpen, 1, false);
    Function_Add("ini_close", F_IniClose, 0, false);
    Function_Add("ini_read_string", F_IniReadString, 3, false);
    Function_Add("ini_read_real", F_IniReadReal, 3, false);
    Function_Add("ini_write_string", F_IniWriteString, 3, false);
    Function_Add("ini_write_real", F_IniWriteReal, 3, false);
    Function_Add("ini_key_exists", F_IniKeyExists, 2, false);
    Function_Add("ini_section_exists", F_IniSectionExists, 1, false);
    Function_Add("ini_key_delete", F_IniKeyDelete, 2, false);
    Function_Add("ini_section_delete", F_IniSectionDelete, 1, false);
}
