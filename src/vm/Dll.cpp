// Dll.cpp: the defined-function table of native libraries: finding and loading libraries, binding exports, calls
// with script values, unloading.
#include "vm/Dll.h"

#include <cstring>

#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "platform/FileSystem.h"
#include "platform/NativeLibrary.h"
#include "value/Convert.h"
#include "value/RValue.h"

bool g_DLL_CallsDisabled = false;
DllCallbacks g_DllCallbacks = {reinterpret_cast<void*>(&Async_PostEvent), nullptr, nullptr, nullptr};

namespace {

// A library as the game named it, relative to the game's folder: `folder` is "" or ends with '/'.
struct LibraryName {
    std::string folder, file;
    std::string Key() const { return folder + file; }
};

struct Library {
    std::string key;
    NativeLibrary* module = nullptr; // null once unloaded
};

struct DllEntry {
    std::string key;                 // the library's key
    NativeLibrary* module = nullptr; // the library this entry is bound into; null once it was unloaded
    std::string function;
    void* address = nullptr;
    int argCount = 0;
    bool textArg[DLL_MAX_ARGUMENTS] = {};
    bool textResult = false;
};

std::vector<Library> s_Libraries;
std::vector<DllEntry> s_Entries;
std::string s_GameFolder;

const std::string& GameFolder() { return s_GameFolder.empty() ? FileLayer_GetBundleDirectory() : s_GameFolder; }

bool EndsWithDll(const std::string& s) {
    if (s.size() < 4) return false;
    const char* tail = s.c_str() + s.size() - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

// Splits a name the game gives into its folder and file parts, relative to the game's folder; false (and why) for
// a name that is empty or would leave the game's folder.
bool SplitName(const char* given, LibraryName* out, std::string* why) {
    std::string text = given ? given : "";
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.size() >= 2 && text[1] == ':') {
        *why = "a drive path names nothing here";
        return false;
    }
    if (!text.empty() && text[0] == '/') {
        const std::string& folder = GameFolder();
        if (folder.empty() || folder[0] != '/' || text.compare(0, folder.size(), folder) != 0) {
            *why = "only libraries beside the game or on the library path are loaded";
            return false;
        }
        text.erase(0, folder.size());
    }
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        const std::string part = text.substr(at, slash - at);
        if (part == "..") {
            *why = "a name with \"..\" leaves the game's folder";
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        at = slash + 1;
    }
    if (parts.empty()) {
        *why = "no library name";
        return false;
    }
    out->file = parts.back();
    out->folder.clear();
    for (size_t i = 0; i + 1 < parts.size(); ++i) out->folder += parts[i] + "/";
    return true;
}

// Beside the game first (only files that exist there), then, for a name without a folder, the library path.
NativeLibrary* LoadByName(const LibraryName& name, std::string* why) {
    const std::vector<std::string> candidates = DLL_CandidateNames(name.file);
    const std::string& folder = GameFolder();
    std::string firstError;
    if (!folder.empty()) {
        for (const std::string& c : candidates) {
            const std::string path = folder + name.folder + c;
            if (PlatformFS_GetKind(path) != PlatformFileKind::File) continue;
            std::string error;
            if (NativeLibrary* lib = NativeLibrary_Open(path.c_str(), &error)) return lib;
            if (firstError.empty()) firstError = error; // a file that is there but does not load says why
        }
    }
    if (name.folder.empty()) {
        for (const std::string& c : candidates) {
            std::string error;
            if (NativeLibrary* lib = NativeLibrary_Open(c.c_str(), &error)) return lib;
        }
    }
    *why = firstError.empty() ? "not found beside the game or on the library path" : firstError;
    return nullptr;
}

// The live module of a library key, loading it when no live one exists; null on failure (reported).
NativeLibrary* LibraryFor(const char* given, const LibraryName& name) {
    const std::string key = name.Key();
    for (const Library& l : s_Libraries)
        if (l.module && l.key == key) return l.module;
    std::string why;
    NativeLibrary* module = LoadByName(name, &why);
    if (!module) {
        DebugConsole->Output("dlopen %s failed: %s\n", given, why.c_str());
        return nullptr;
    }
    for (Library& l : s_Libraries)
        if (l.key == key) {
            l.module = module;
            return module;
        }
    s_Libraries.push_back({key, module});
    return module;
}

} // namespace

std::vector<std::string> DLL_CandidateNames(const std::string& fileName) {
    std::vector<std::string> out;
    std::string name = fileName;
    if (name.find('.') == std::string::npos)
        name += ".so";
    else if (EndsWithDll(name))
        name.replace(name.size() - 4, 4, ".so");
    out.push_back(name);
    const std::string base = name.substr(0, name.find('.'));
    if (base.empty()) return out;
    for (const char* pattern :
         {"lib%s.so", "%s_x64.so", "lib%s_x64.so", "%s_arm.so", "lib%s_arm.so", "%s_arm64.so", "lib%s_arm64.so"}) {
        std::string c = pattern;
        c.replace(c.find("%s"), 2, base);
        bool seen = false;
        for (const std::string& o : out) seen = seen || o == c;
        if (!seen) out.push_back(c);
    }
    return out;
}

int DLL_Define(const char* library, const char* function, int callKind, int argCount, const bool* textArgs,
               bool textResult) {
    (void)callKind; // one calling convention on this platform
    const char* fname = function ? function : "";
    if (argCount > DLL_MAX_ARGUMENTS) {
        ReleaseConsole->Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                               fname, argCount);
        return -1;
    }
    if (argCount < 0 || !library || !*fname || (argCount > 0 && !textArgs)) return -1;
    if (argCount > DLL_MAX_TEXT_ARGUMENTS_COUNT)
        for (int i = 0; i < argCount; ++i)
            if (textArgs[i]) {
                ReleaseConsole->Output(
                    "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n",
                    fname);
                return -1;
            }
    LibraryName name;
    std::string why;
    if (!SplitName(library, &name, &why)) {
        DebugConsole->Output("dlopen %s failed: %s\n", library, why.c_str());
        return -1;
    }
    NativeLibrary* module = LibraryFor(library, name);
    if (!module) return -1;
    const std::string key = name.Key();
    int index = -1;
    for (size_t i = 0; i < s_Entries.size(); ++i)
        if (s_Entries[i].key == key && s_Entries[i].function == fname) {
            index = int(i);
            break;
        }
    if (index >= 0 && s_Entries[size_t(index)].module != module) {
        // Its library was unloaded and has been loaded again: the export is looked up in the new one.
        void* address = NativeLibrary_Symbol(module, fname);
        if (!address) return -1;
        s_Entries[size_t(index)].module = module;
        s_Entries[size_t(index)].address = address;
    } else if (index < 0) {
        void* address = NativeLibrary_Symbol(module, fname);
        if (!address) return -1;
        DllEntry e;
        e.key = key;
        e.module = module;
        e.function = fname;
        e.address = address;
        s_Entries.push_back(std::move(e));
        index = int(s_Entries.size()) - 1;
    }
    DllEntry& e = s_Entries[size_t(index)];
    e.argCount = argCount;
    for (int i = 0; i < DLL_MAX_ARGUMENTS; ++i) e.textArg[i] = i < argCount && textArgs[i];
    e.textResult = textResult;
    if (std::strstr(fname, "RegisterCallbacks"))
        NativeCall_Pointers4(e.address, g_DllCallbacks.postEvent, g_DllCallbacks.createMap, g_DllCallbacks.mapAddReal,
                             g_DllCallbacks.mapAddText);
    return index;
}

void DLL_Call(int index, int argc, const RValue* args, RValue* result) {
    RValue_Free(result);
    *result = RValue_MakeReal(0);
    if (index < 0 || size_t(index) >= s_Entries.size() || g_DLL_CallsDisabled) return;
    const DllEntry& e = s_Entries[size_t(index)];
    // The entry's count is 0 to 16, so no call with more arguments than the slots below gets past this.
    if (argc != e.argCount || !e.module || (argc > 0 && !args)) return;
    NativeCallArg slots[DLL_MAX_ARGUMENTS];
    uint32_t textMask = 0;
    for (int i = 0; i < argc; ++i) {
        const RValue* v = &args[i];
        switch (RValue_Kind(v)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL: slots[i].real = RValue_ToReal(v); break;
        default: slots[i].real = 0; break;
        }
        switch (RValue_Kind(v)) {
        case VALUE_STRING: slots[i].text = RValue_StringText(v); break;
        case VALUE_PTR: slots[i].text = static_cast<const char*>(v->ptr); break;
        default: slots[i].text = nullptr; break;
        }
        if (e.textArg[i]) textMask |= 1u << i;
    }
    double real = 0;
    const char* text = nullptr;
    const bool textResult = e.textResult;
    if (!NativeCall(e.address, argc, slots, textMask, textResult, &real, &text)) return;
    if (textResult) {
        // A copy: the text stays the library's, and may be gone with the next call or once it is unloaded.
        RValue_Free(result);
        RValue_CreateString(result, text ? text : "");
    } else {
        *result = RValue_MakeReal(real);
    }
}

void DLL_Free(const char* library) {
    LibraryName name;
    std::string why;
    if (!library || !SplitName(library, &name, &why)) return;
    const std::string key = name.Key();
    for (Library& l : s_Libraries)
        if (l.key == key && l.module) {
            NativeLibrary_Close(l.module);
            l.module = nullptr;
        }
    for (DllEntry& e : s_Entries)
        if (e.key == key) e.module = nullptr;
}

void DLL_SetGameFolder(const std::string& folder) {
    s_GameFolder = folder;
    if (!s_GameFolder.empty() && s_GameFolder.back() != '/') s_GameFolder += '/';
}

void DLL_FreeAll() {
    for (Library& l : s_Libraries) NativeLibrary_Close(l.module);
    s_Libraries.clear();
    s_Entries.clear();
}

int DLL_Count() { return int(s_Entries.size()); }
