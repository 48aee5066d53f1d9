// GameData.cpp: reading, validating, pre-reading and dispatching the game data file.
#include "gamedata/GameData.h"

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "foundation/Ini.h"
#include "gamedata/ChunkCode.h"
#include "gamedata/GameDebugInfo.h"
#include "gamedata/GameValidate.h"
#include "gamedata/Header.h"
#include "gamedata/Language.h"
#include "gamedata/Options.h"
#include "platform/FileSystem.h"
#include "platform/PlatformSystem.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "vm/CodeImageReader.h"
#include "vm/Extension.h"
#include "vm/Script.h"
#include "world/Instance.h"
#include "world/WorldChunks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>

void (*g_GameData_RegisterBuiltins)() = nullptr;
QV_HOOKS(QV_HOOK(g_GameData_RegisterBuiltins));
GameDataScriptLibrary g_GameDataScriptLibrary;
QV_HOOKS(QV_HOOK(g_GameDataScriptLibrary));
bool g_GameData_Quiet = false;

namespace {
std::vector<uint8_t> s_Image;
std::string s_Path;
std::string s_Error;
std::unique_ptr<IniFile> s_Ini;
std::vector<void (*)()> s_ResetHooks;
std::vector<void (*)()> s_FreeHooks;

bool ReadSCPT(const uint8_t* p, uint32_t size, const uint8_t* image) { return Script_Load(p, size, image); }
bool ReadGLOB(const uint8_t* p, uint32_t size, const uint8_t*) {
    GLOB_Load(p, size);
    Script_SetGlobalInitList(Game_GlobalInitList());
    return true;
}
bool ReadQVEN(const uint8_t* p, uint32_t size, const uint8_t*) {
    QVEN_Load(p, size);
    return true;
}
bool ReadGEN7(const uint8_t* p, uint32_t size, const uint8_t* image) {
    g_GameHeader.dataVersion = 700;
    return GEN8_Load(p, size, image);
}
bool ReadNINE(const uint8_t*, uint32_t, const uint8_t*) {
    DebugConsole->Output("Nine-slice resource type not handled yet\n");
    return true;
}
bool PassOver(const uint8_t*, uint32_t, const uint8_t*) { return true; }

struct TagEntry {
    TChunkReader reader; // null: listed, no reader yet (passed over)
};

std::map<std::string, TagEntry>& Readers() {
    static std::map<std::string, TagEntry> table = [] {
        std::map<std::string, TagEntry> t;
        // Read here.
        t["GEN8"] = {GEN8_Load};
        t["GEN7"] = {ReadGEN7};
        t["GENL"] = {ReadGEN7};
        t["OPTN"] = {OPTN_Load};
        t["CODE"] = {Code_LoadChunk};
        t["FUNC"] = {FUNC_Load};
        t["GLOB"] = {ReadGLOB};
        t["QVEN"] = {ReadQVEN};
        t["SCPT"] = {ReadSCPT};
        t["NINE"] = {ReadNINE};
        // Read by the pre-pass, or skipped.
        for (const char* tag : {"STRG", "VARI", "DAFL", "HELP", "RASP", "PSPS", "STAT"}) t[tag] = {PassOver};
        // Readers other layers register.
        for (const char* tag : {"LANG", "TAGS", "TXTR", "TPAG", "TMLN", "EXTN", "OBJT", "ROOM", "SPRT", "BGND",
                                "FONT", "TGIN", "EMBI", "SHDR", "PATH", "SEQN", "ACRV", "SOND", "AUDO", "AGRP"})
            t[tag] = {nullptr};
        t["EXTN"] = {Extension_Load}; // vm/Extension.h
        t["LANG"] = {Language_Load};
        t["OBJT"] = {OBJT_Load}; // world/WorldChunks.h
        t["ROOM"] = {ROOM_Load};
        return t;
    }();
    return table;
}

std::string TagString(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

void SetError(const std::string& e) {
    if (s_Error.empty()) s_Error = e;
}
} // namespace

bool GameData_IsKnownTag(const char tag[4]) { return Readers().count(std::string(tag, 4)) != 0; }

void GameData_RegisterChunkReader(const char* tag, TChunkReader reader) {
    if (!tag || std::strlen(tag) != 4) return;
    Readers()[tag] = {reader};
}

void GameData_AddResetHook(void (*reset)()) {
    for (auto* r : s_ResetHooks)
        if (r == reset) return;
    s_ResetHooks.push_back(reset);
}

void GameData_AddFreeHook(void (*release)()) {
    for (auto* r : s_FreeHooks)
        if (r == release) return;
    s_FreeHooks.push_back(release);
}

const uint8_t* GameData_Image() { return s_Image.empty() ? nullptr : s_Image.data(); }
uint32_t GameData_ImageSize() { return uint32_t(s_Image.size()); }
const std::string& GameData_Path() { return s_Path; }
IniFile* GameData_OptionsIni() { return s_Ini.get(); }
const std::string& GameData_LastError() { return s_Error; }

void GameData_SetImage(std::vector<uint8_t> bytes, const std::string& path) {
    ChunkCode_Forget(); // the interpreter's view of the strings pointed into the image replaced here
    s_Image = std::move(bytes);
    s_Path = path;
    s_Error.clear();
    CodeImage_SetLoadError("");
    CodeImage_Set(GameData_Image(), GameData_ImageSize());
}

GameFileStatus GameData_LoadFile(const std::string& path) {
    s_Error.clear();
    if (!g_GameData_Quiet) SilentConsole->Output("RunnerLoadGame() - %s\n", path.c_str());
    // "options.ini" beside the game, read before the pre-pass.
    s_Ini.reset();
    size_t slash = path.find_last_of("/\\");
    if (!g_GameData_Quiet) SilentConsole->Output("QBG Game launching. Game file: %s\n", path.c_str());
    if (slash != std::string::npos) {
        std::string ini = path.substr(0, slash) + "/options.ini";
        SilentConsole->Output("Checking if INIFile exists at %s\n", ini.c_str());
        if (PlatformFS_GetKind(ini) == PlatformFileKind::File) {
            SilentConsole->Output("INIFile %s Exists, loading....\n", ini.c_str());
            auto text = PlatformFS_ReadWholeFile(ini);
            if (text) {
                s_Ini = std::make_unique<IniFile>();
                std::string s(text->begin(), text->end());
                IniFile_FromString(*s_Ini, s.c_str());
                Options_ReadIni(s_Ini.get());
            }
        }
    }
    // The debug side file ("<game>.qbdebug"): source texts and line records of the code.
    DebugInfo_LoadBeside(path);
    SilentConsole->Output("Reading File %s\n", path.c_str());
    auto unreadable = [&](const std::string& reason) {
        ReleaseConsole->Output("FAILED to load File %s\n", path.c_str());
        SetError(reason);
        return GameFileStatus::Unreadable;
    };
    uint64_t fileSize = 0;
    std::string reason;
    std::FILE* f = PlatformFS_OpenRegularFile(path, &fileSize, &reason);
    if (!f) return unreadable(reason);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    char text[160];
    // The image's size is a u32 (the container's size too, 8 bytes less).
    if (fileSize > UINT32_MAX) {
        std::snprintf(text, sizeof text, "the file is %llu bytes, larger than a game file can be (%u bytes)",
                      (unsigned long long)fileSize, UINT32_MAX);
        return unreadable(text);
    }
    uint8_t head[8] = {};
    const size_t headSize = size_t(std::min<uint64_t>(fileSize, sizeof head));
    if (std::fread(head, 1, headSize, f) != headSize) return unreadable("the file could not be read");
    if (!GameData_ValidateContainer(head, fileSize, &reason)) {
        SetError(reason);
        return GameFileStatus::Refused;
    }
    const uint64_t available = PlatformSys_MemoryAvailable();
    if (fileSize > available) {
        std::snprintf(text, sizeof text, "the file is %llu bytes, more than the memory available (%llu bytes)",
                      (unsigned long long)fileSize, (unsigned long long)available);
        return unreadable(text);
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(fileSize));
    } catch (const std::bad_alloc&) {
        std::snprintf(text, sizeof text, "the file is %llu bytes, more than the memory that could be had",
                      (unsigned long long)fileSize);
        return unreadable(text);
    }
    std::memcpy(bytes.data(), head, sizeof head);
    // Exactly the container's bytes: a file that grows while it is read is not read further.
    const size_t got = std::fread(bytes.data() + sizeof head, 1, bytes.size() - sizeof head, f);
    if (got != bytes.size() - sizeof head) {
        std::snprintf(text, sizeof text, "the file could not be read: it ended after %llu of its %llu bytes",
                      (unsigned long long)(got + sizeof head), (unsigned long long)fileSize);
        return unreadable(text);
    }
    SilentConsole->Output("Loaded File %s(%d)\n", path.c_str(), int(bytes.size()));
    GameData_SetImage(std::move(bytes), path);
    if (s_Image.size() >= 4 &&
        (std::memcmp(s_Image.data(), "FORM", 4) == 0 || std::memcmp(s_Image.data(), "MROF", 4) == 0))
        SilentConsole->Output("IFF wad found\n");
    return GameFileStatus::Loaded;
}

bool Runner_PreloadChunks() {
    const uint8_t* image = GameData_Image();
    const uint32_t size = GameData_ImageSize();
    std::string problem;
    // The whole file is checked before any reader runs, so that no reader follows an offset, count or
    // chain outside the file and no file is half-read before it is refused.
    if (!GameData_Validate(image, size, &problem)) {
        SetError(problem);
        return false;
    }
    CodeImage_Set(image, size);
    // Chunks in file order; the header must come before VARI (VARI's layout depends on its version).
    for (uint64_t pos = 8; pos + 8 <= size;) {
        const uint8_t* h = image + pos;
        uint32_t csize = Image_ReadU32(h + 4);
        const uint8_t* payload = h + 8;
        std::string tag = TagString(h);
        pos += 8 + uint64_t(csize);
        if (csize == 0) continue;
        if (tag == "VARI") {
            SilentConsole->Output("VARI_Load()\n");
            if (!VARI_Load(payload, csize, image) && !CodeImage_LoadError().empty()) {
                SetError(CodeImage_LoadError());
                return false;
            }
        } else if (tag == "STRG") {
            SilentConsole->Output("ID_STRG\n");
            STRG_PreRead(payload, csize, image);
        } else if (tag == "CODE") {
            SilentConsole->Output("Code_Load()\n");
            CODE_PreRead(payload, csize, image);
            Script_SetCodePresent(true);
        } else if (tag == "GEN7" || tag == "GEN8" || tag == "GENL") {
            SilentConsole->Output("Get Header Information\n");
            Header_PreRead(payload, csize);
            SilentConsole->Output("InitQVLFunctions\n");
            Script_SetObjectSemantics(g_GameHeader.scriptExtras);
            if (QV_HOOK_READY(g_GameData_RegisterBuiltins)) g_GameData_RegisterBuiltins();
        }
    }
    return true;
}

bool Runner_LoadChunks(const uint8_t* image, uint32_t size) {
    SilentConsole->Output("initialise everything!\n");
    Script_Init();
    for (auto* reset : s_ResetHooks) reset();
    Language_Reset();
    Options_SetDefaults();
    // Objects made while the chunks are read join the oldest generation; the global object (with the
    // collector's root container) exists before any reader or script needs it. Each load makes a new one: a game
    // run after another in this process starts with its own globals, and the container's id on it follows this
    // game's variables (read before this point), never one of them.
    GC_SetLoadingGameData(true);
    GC_ReleaseGlobalObject();
    GC_CreateGlobalObjects();
    // Instances are collector-managed from here on: each takes a slot in the object table, is a root while it is in
    // a room (or carried to the next), and so keeps what its variables hold alive through every collection.
    World_UseCollector(true);
    Script_SetGlobalInstance(g_GlobalObject);
    struct LoadingEnds {
        ~LoadingEnds() { GC_SetLoadingGameData(false); }
    } loadingEnds;
    if (!image) {
        SetError("no game image");
        return false;
    }
    if (size < 8 || uint64_t(Image_ReadU32(image + 4)) + 8 != size) {
        // Refused by validation before; never dispatched as an empty success.
        SetError("container size does not match the file");
        return false;
    }
    bool result = true;
    for (uint64_t pos = 8; pos + 8 <= size;) {
        const uint8_t* h = image + pos;
        uint32_t csize = Image_ReadU32(h + 4);
        if (csize > size - pos - 8) {
            SetError("chunk " + TagString(h) + " runs past the end of the file");
            return false;
        }
        const uint8_t* payload = h + 8;
        std::string tag = TagString(h);
        pos += 8 + uint64_t(csize);
        if (!g_GameData_Quiet) SilentConsole->Output("Process Chunk: %s   %d\n", tag.c_str(), int(csize));
        if (csize == 0) continue;
        auto it = Readers().find(tag);
        if (it == Readers().end()) {
            int32_t asInt;
            std::memcpy(&asInt, h, 4);
            DebugConsole->Output("unknown Chunk %s:%d\n", tag.c_str(), asInt);
            SetError("unknown chunk tag " + tag);
            result = false;
            continue;
        }
        // Audio groups are read only when the game's audio option is on.
        if (tag == "AGRP" && !g_Options.flag[OPT_AUDIO]) continue;
        if (it->second.reader && !it->second.reader(payload, csize, image) && !CodeImage_LoadError().empty()) {
            SetError(CodeImage_LoadError());
            return false; // a reader that refuses its chunk ends the load: the rest would build on it
        }
    }
    if (result && QV_HOOK_READY(g_GameDataScriptLibrary.afterChunks)) g_GameDataScriptLibrary.afterChunks();
    return result;
}

bool LoadGameData() {
    SilentConsole->Output("LoadGameData()\n");
    return Runner_LoadChunks(GameData_Image(), GameData_ImageSize());
}

bool GameData_LoadFromMemory(std::vector<uint8_t> bytes) {
    GameData_SetImage(std::move(bytes));
    return Runner_PreloadChunks() && LoadGameData();
}

void GameData_Free() {
    // The timelines' code objects point into the image: they go first.
    for (auto* release : s_FreeHooks) release();
    Script_SetGlobalInitList({});
    Language_Reset();
    ChunkCode_Reset();
    CodeImage_Set(nullptr, 0);
    s_Image.clear();
    s_Image.shrink_to_fit();
    s_Ini.reset();
    DebugInfo_Free();
}

void GameData_FailLoad() {
    const std::string& e = s_Error.empty() ? CodeImage_LoadError() : s_Error;
    ReleaseConsole->Output("Error on load: %s\n", e.empty() ? "the game data could not be loaded" : e.c_str());
    std::fflush(stdout);
    // The chunks read so far started the collector's thread; it may not run on while the process ends.
    GC_ThreadStop();
    std::exit(1);
}
