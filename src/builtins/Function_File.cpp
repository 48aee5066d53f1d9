// Function_File.cpp: text and binary files by small integer ids.
//
// Both kinds sit on the whole-file records of the file layer: a file is loaded when opened, read and written in
// memory and written back to the save area when closed, if it was opened for writing. Ids 1 to 31 are handed out in
// each table (slot 0 is never used). Names go through the file layer's resolvers, so reads find the save area's copy
// first and then the game's own files, writes always land in the save area, and a name that leads outside both is
// refused like a missing file.
#include "builtins/Function_File.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/BuiltinSupport.h"
#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"

namespace {

constexpr int kFileSlots = 32;

struct BinaryEntry {
    std::string path;
    bool hasPath = false;
    int32_t mode = 0;
    LoadSaveFile* file = nullptr;
};

struct TextEntry {
    std::string path;
    bool hasPath = false;
    LoadSaveFile* file = nullptr;
};

enum TextState : int32_t { TextClosed = 0, TextReading = 1, TextWriting = 2 };

BinaryEntry g_BinaryFiles[kFileSlots];
uint8_t g_BinaryInUse[kFileSlots];
TextEntry g_TextFiles[kFileSlots];
int32_t g_TextState[kFileSlots];

const char* const kFromStringPath = "FileFromString";

// A script name resolved for reading: the save area's copy when there is one, else the bundle's, else where the save
// area would put it. "" when the sandbox refuses the name.
std::string ResolveForRead(const char* name) {
    std::string path;
    if (LoadSave_SaveFileExists(name))
        LoadSave_GetSaveFileName(path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_GetBundleFileName(path, name);
    else
        LoadSave_GetSaveFileName(path, name);
    return path;
}

std::string ResolveForWrite(const char* name) {
    std::string path;
    LoadSave_GetSaveFileName(path, name);
    return path;
}

void CreateParentDirs(const std::string& path) {
    if (!path.empty()) IO_CreateParentDirs(path);
}

int32_t IdArg(int argc, RValue* args) { return Arg_GetInt32(args, argc, 0); }

bool ValidBinaryId(int32_t id) { return id >= 1 && id < kFileSlots && g_BinaryInUse[id] == 1; }

void ClearBinaryEntry(BinaryEntry& e, bool writeBack) {
    if (e.file != nullptr) {
        if (!writeBack) e.file->writeBack = false;
        LoadSave_fclose(e.file);
    }
    e.file = nullptr;
    e.path.clear();
    e.hasPath = false;
}

void ClearTextEntry(TextEntry& e, bool writeBack) {
    if (e.file != nullptr) {
        if (!writeBack) e.file->writeBack = false;
        LoadSave_fclose(e.file);
    }
    e.file = nullptr;
    e.path.clear();
    e.hasPath = false;
}

// The binary entry of a valid id, else reports "File is not opened." and gives null.
BinaryEntry* OpenBinary(int32_t id) {
    if (!ValidBinaryId(id)) {
        Runtime_Error("File is not opened.");
        return nullptr;
    }
    return &g_BinaryFiles[id];
}

// ---- binary files ---------------------------------------------------------------------------------------------------

void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1.0);
    int slot = -1;
    for (int i = 1; i < kFileSlots; ++i)
        if (g_BinaryInUse[i] == 0) {
            slot = i;
            break;
        }
    if (slot < 0) {
        Runtime_Error("Cannot open another file (maximum exceeded).");
        return;
    }
    BinaryEntry& e = g_BinaryFiles[slot];
    ClearBinaryEntry(e, e.mode >= 0 && e.mode <= 2);

    const char* name = Arg_GetString(args, argc, 0);
    const int32_t mode = Arg_GetInt32(args, argc, 1);
    if (name == nullptr) return;

    // Reads may come from the game's own files; anything that writes works on the save area's copy, so a game file
    // opened for reading and writing is loaded from the bundle and written back to the save area only.
    const bool fromBundle = mode == 2 && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name);
    const std::string path = mode == 0 ? ResolveForRead(name) : ResolveForWrite(name);

    LoadSaveFile* f = nullptr;
    if (!path.empty()) {
        if (mode != 0) CreateParentDirs(path);
        f = LoadSave_fopen(path.c_str(), mode == 0 ? "rb" : (mode == 1 ? "wb" : "rw"));
        if (f != nullptr && fromBundle) {
            std::optional<std::vector<uint8_t>> data = LoadSave_ReadBundleFile(name);
            if (data && !data->empty()) {
                LoadSave_fwrite(data->data(), 1, data->size(), f);
                LoadSave_fseek(f, 0, 0);
            }
        }
    }
    if (f == nullptr) {
        DebugConsole->Output("Error opening binary file %s\n", name);
        return;
    }
    e.path = path;
    e.hasPath = true;
    e.mode = mode;
    e.file = f;
    g_BinaryInUse[slot] = 1;
    result = RValue_MakeReal(slot);
}

void F_FileBinClose(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = IdArg(argc, args);
    if (!ValidBinaryId(id)) {
        Runtime_Error("Trying to close unopened file.");
        return;
    }
    ClearBinaryEntry(g_BinaryFiles[id], true);
    g_BinaryInUse[id] = 0;
}

void F_FileBinRewrite(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = IdArg(argc, args);
    if (!ValidBinaryId(id)) {
        Runtime_Error("Trying to rewrite unopened file.");
        return;
    }
    BinaryEntry& e = g_BinaryFiles[id];
    if (e.file != nullptr) LoadSave_fclose(e.file);
    e.file = LoadSave_fopen(e.path.c_str(), "wb+");
    LoadSave_fseek(e.file, 0, 0);
    e.mode = 1;
}

void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    BinaryEntry* e = OpenBinary(IdArg(argc, args));
    if (e == nullptr) return;
    result = RValue_MakeReal(static_cast<double>(LoadSave_ftell(e->file)));
}

void F_FileBinSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    BinaryEntry* e = OpenBinary(IdArg(argc, args));
    if (e == nullptr) return;
    const int64_t position = LoadSave_ftell(e->file);
    LoadSave_fseek(e->file, 0, 2);
    const int64_t size = LoadSave_ftell(e->file);
    LoadSave_fseek(e->file, position, 0);
    result = RValue_MakeReal(static_cast<double>(size));
}

void F_FileBinSeek(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    BinaryEntry* e = OpenBinary(IdArg(argc, args));
    if (e == nullptr) return;
    const double p = Arg_GetReal(args, argc, 1);
    // Negative (and not-a-number) positions give 0; a position past the end is kept, up to what a record can hold.
    int64_t position = 0;
    if (p > 0) position = p >= 9.0e18 ? static_cast<int64_t>(9.0e18) : static_cast<int64_t>(p);
    LoadSave_fseek(e->file, position, 0);
}

void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    BinaryEntry* e = OpenBinary(IdArg(argc, args));
    if (e == nullptr) return;
    result = RValue_MakeReal(0.0);
    if (e->file != nullptr && e->hasPath && (e->mode == 0 || e->mode == 2)) {
        uint8_t byte = 0;
        if (LoadSave_fread(&byte, 1, 1, e->file) == 1) {
            result = RValue_MakeReal(byte);
            return;
        }
    }
    Runtime_Error("Error reading byte.");
}

void F_FileBinWriteByte(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    BinaryEntry* e = OpenBinary(IdArg(argc, args));
    if (e == nullptr) return;
    if (e->mode != 1 && e->mode != 2) return;
    const uint8_t byte = static_cast<uint8_t>(Arg_GetInt32(args, argc, 1) & 0xFF);
    if (e->file != nullptr) LoadSave_fwrite(&byte, 1, 1, e->file);
}

// ---- text files -----------------------------------------------------------------------------------------------------

// The first free text id, or -1 after reporting that all are taken.
int TextFreeSlot() {
    for (int i = 1; i < kFileSlots; ++i)
        if (g_TextState[i] == TextClosed) return i;
    Runtime_Error("Cannot open another file (maximum exceeded).");
    return -1;
}

void TextTake(int slot, const std::string& path, LoadSaveFile* f, TextState state, RValue& result) {
    TextEntry& e = g_TextFiles[slot];
    e.path = path;
    e.hasPath = true;
    e.file = f;
    g_TextState[slot] = state;
    result = RValue_MakeReal(slot);
}

// A slot about to be reused: its old path goes (its record was released when it was closed).
void TextFreeOld(int slot) { ClearTextEntry(g_TextFiles[slot], false); }

void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1.0);
    const int slot = TextFreeSlot();
    if (slot < 0) return;
    TextFreeOld(slot);
    const char* name = Arg_GetString(args, argc, 0);
    if (name == nullptr) return;
    if (!LoadSave_SaveFileExists(name) && !LoadSave_BundleFileExists(name)) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    const std::string path = ResolveForRead(name);
    LoadSaveFile* f = path.empty() ? nullptr : LoadSave_fopen(path.c_str(), "rt");
    if (f == nullptr) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    TextTake(slot, path, f, TextReading, result);
}

// Opens a save-area file for writing ("w") or appending ("a+").
void TextOpenForWriting(RValue& result, int argc, RValue* args, bool append) {
    result = RValue_MakeReal(-1.0);
    const int slot = TextFreeSlot();
    if (slot < 0) return;
    TextFreeOld(slot);
    const char* name = Arg_GetString(args, argc, 0);
    if (name == nullptr) return;
    const std::string path = ResolveForWrite(name);
    if (path.empty()) {
        // Refused by the sandbox (or empty): there is no resolved path to name, so the script's name is shown.
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    if (append && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
        // Appending to one of the game's own files appends to a copy of it in the save area.
        std::optional<std::vector<uint8_t>> data = LoadSave_ReadBundleFile(name);
        if (data) LoadSave_WriteSaveFile(name, data->data(), data->size());
    }
    CreateParentDirs(path);
    LoadSaveFile* f = LoadSave_fopen(path.c_str(), append ? "a+" : "w");
    if (f == nullptr) {
        DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    TextTake(slot, path, f, TextWriting, result);
}

void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TextOpenForWriting(result, argc, args, false);
}

void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    TextOpenForWriting(result, argc, args, true);
}

void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1.0);
    const int slot = TextFreeSlot();
    if (slot < 0) return;
    TextFreeOld(slot);
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        Arg_GetString(args, argc, 0); // reports the wrong kind
        DebugConsole->Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const RefString* s = args[0].pRefString;
    const char* text = RefString::Text(s);
    const size_t length = (s != nullptr && s->text != nullptr && s->length > 0) ? static_cast<size_t>(s->length) : 0;
    auto* f = new LoadSaveFile();
    f->bytes.assign(reinterpret_cast<const uint8_t*>(text), reinterpret_cast<const uint8_t*>(text) + length);
    f->bytes.push_back(0);
    f->size = static_cast<int64_t>(length);
    f->text = true;
    TextTake(slot, kFromStringPath, f, TextReading, result);
}

void F_FileTextClose(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = IdArg(argc, args);
    if (id < 1 || id >= kFileSlots) {
        Runtime_Error("Trying to close text file that has not been opened.");
        return;
    }
    if (g_TextState[id] == TextReading || g_TextState[id] == TextWriting) ClearTextEntry(g_TextFiles[id], true);
    g_TextState[id] = TextClosed;
}

// The record of a text file open for reading, else reports and gives null.
LoadSaveFile* TextForReading(int argc, RValue* args) {
    const int32_t id = IdArg(argc, args);
    if (id < 1 || id >= kFileSlots || g_TextState[id] != TextReading || g_TextFiles[id].file == nullptr) {
        Runtime_Error("File is not opened for reading.");
        return nullptr;
    }
    return g_TextFiles[id].file;
}

LoadSaveFile* TextForWriting(int argc, RValue* args) {
    const int32_t id = IdArg(argc, args);
    if (id < 1 || id >= kFileSlots || g_TextState[id] != TextWriting || g_TextFiles[id].file == nullptr) {
        Runtime_Error("File not opened for writing.");
        return nullptr;
    }
    return g_TextFiles[id].file;
}

void SetResultText(RValue& result, const std::string& text) {
    RValue_Free(&result);
    RValue_CreateStringLen(&result, text.data(), text.size());
    result.flags = 0;
}

void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForReading(argc, args);
    if (f == nullptr) return;
    // Up to the line end, which is left in place: a second call there gives the empty string.
    std::string text;
    for (;;) {
        const int c = LoadSave_fgetc(f);
        if (c != 0xFF && c != '\r' && c != '\n') text.push_back(static_cast<char>(c));
        if (LoadSaveFile_AtEnd(f) || c == '\n') {
            if (c == '\r' || c == '\n') LoadSave_fseek(f, -1, 1);
            break;
        }
        if (c == '\r') {
            LoadSave_fseek(f, -1, 1);
            break;
        }
    }
    SetResultText(result, text);
}

void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForReading(argc, args);
    if (f == nullptr) return;
    // Up to and including the next line feed, or to the end.
    std::string text;
    while (!LoadSaveFile_AtEnd(f)) {
        const int c = LoadSave_fgetc(f);
        text.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    SetResultText(result, text);
}

void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForReading(argc, args);
    if (f == nullptr) return;
    double value = 0.0;
    LoadSaveFile_ReadReal(f, &value);
    result = RValue_MakeReal(value);
}

void F_FileTextEof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForReading(argc, args);
    if (f == nullptr) return;
    result = RValue_MakeReal(LoadSaveFile_AtEnd(f) ? 1.0 : 0.0);
}

void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForReading(argc, args);
    if (f == nullptr) return;
    result = RValue_MakeReal(LoadSaveFile_AtEndOfLine(f) ? 1.0 : 0.0);
}

void F_FileTextWriteString(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForWriting(argc, args);
    if (f == nullptr) return;
    const char* text = Arg_GetString(args, argc, 1);
    if (text != nullptr && *text != '\0') LoadSaveFile_WriteText(f, text);
}

void F_FileTextWriteReal(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForWriting(argc, args);
    if (f == nullptr) return;
    char text[64];
    std::snprintf(text, sizeof text, "%g ", Arg_GetReal(args, argc, 1));
    LoadSaveFile_WriteText(f, text);
}

void F_FileTextWriteln(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    LoadSaveFile* f = TextForWriting(argc, args);
    if (f == nullptr) return;
    LoadSaveFile_WriteText(f, "\n");
}

void ClearTables() {
    for (int i = 0; i < kFileSlots; ++i) {
        g_BinaryFiles[i] = BinaryEntry();
        g_BinaryInUse[i] = 0;
        g_TextFiles[i] = TextEntry();
        g_TextState[i] = TextClosed;
    }
}

} // namespace

bool File_CloseAllBinary() {
    for (int i = 0; i < kFileSlots; ++i) {
        ClearBinaryEntry(g_BinaryFiles[i], true);
        g_BinaryInUse[i] = 0;
        // A text file the game left open for writing holds lines it wrote: keep them rather than drop them.
        if (g_TextState[i] == TextWriting) {
            ClearTextEntry(g_TextFiles[i], true);
            g_TextState[i] = TextClosed;
        }
    }
    Async_Clear();
    return true;
}

void File_ResetTables() {
    for (int i = 0; i < kFileSlots; ++i) {
        ClearBinaryEntry(g_BinaryFiles[i], false);
        ClearTextEntry(g_TextFiles[i], false);
    }
    ClearTables();
}

void InitFileTextBinaryFunctions() {
    // A registration at start-up finds no open file: the tables are simply emptied.
    ClearTables();
    Function_Add("file_bin_open", F_FileBinOpen, 2, false);
    Function_Add("file_bin_rewrite", F_FileBinRewrite, 1, false);
    Function_Add("file_bin_close", F_FileBinClose, 1, false);
    Function_Add("file_bin_position", F_FileBinPosition, 1, false);
    Function_Add("file_bin_size", F_FileBinSize, 1, false);
    Function_Add("file_bin_seek", F_FileBinSeek, 2, false);
    Function_Add("file_bin_read_byte", F_FileBinReadByte, 1, false);
    Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2, false);
    Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1, false);
    Function_Add("file_text_open_read", F_FileTextOpenRead, 1, false);
    Function_Add("file_text_open_write", F_FileTextOpenWrite, 1, false);
    Function_Add("file_text_open_append", F_FileTextOpenAppend, 1, false);
    Function_Add("file_text_close", F_FileTextClose, 1, false);
    Function_Add("file_text_read_string", F_FileTextReadString, 1, false);
    Function_Add("file_text_read_real", F_FileTextReadReal, 1, false);
    Function_Add("file_text_readln", F_FileTextReadln, 1, false);
    Function_Add("file_text_eof", F_FileTextEof, 1, false);
    Function_Add("file_text_eoln", F_FileTextEoln, 1, false);
    Function_Add("file_text_write_string", F_FileTextWriteString, 2, false);
    Function_Add("file_text_write_real", F_FileTextWriteReal, 2, false);
    Function_Add("file_text_writeln", F_FileTextWriteln, 1, false);
}
