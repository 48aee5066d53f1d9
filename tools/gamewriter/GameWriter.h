// GameWriter.h: builds a game data file from the text description (the game-file tool's engine).
//
// The description syntax is in tools/README.md; code blocks use the assembler (vm/Assembler.h). The
// writer lays out the string table, the code entries and every variable's and function's occurrence
// chain exactly as the loader follows them, then checks the result with GameData_Validate: what the
// writer accepts the loader accepts.
//
// Adding a chunk (other layers: objects, rooms, sprites ...): register a directive and a writer in
// GameWriterChunks.cpp. A directive's lines are kept in GameBuild::directives under its keyword (block
// directives with the lines up to "end"); the writer reads them and appends its payload, using
// GameBuild's helpers for string references and code indices.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vm/Assembler.h"

// One description line of a registered directive, with its block when it has one.
struct GameDirective {
    int line = 0;
    std::vector<std::string> tokens; // the directive line, tokenised (string literals unquoted)
    std::vector<std::string> block;  // raw lines up to "end" (block directives)
};

struct GameCodeDesc {
    std::string name;
    int locals = -1; // -1: the number of distinct local names
    int args = 0;
    int flags = 0;
    int line = 0;
    std::string text;
    AsmResult asmResult;
    uint32_t entryOffset = 0; // file offset of the CODE entry (set by the CODE writer)
    uint32_t codeOffset = 0;  // file offset of the bytecode
};

struct GameScriptDesc {
    std::string name; // empty: an empty slot
    std::string code;
    bool constructor = false; // bit 31 of the code index: a constructor, whose code owns static variables
};

struct GameDesc {
    // Header.
    std::string project, display, config;
    bool hasDisplay = false, hasConfig = false;
    uint32_t gameId = 0, version = 15, runtime = 2, width = 640, height = 480, flags = 0;
    bool debug = false;
    uint32_t port = 6502;
    uint32_t steamAppId = 0;
    float speed = 60.0f;
    uint32_t lastInstance = 100000, lastTile = 10000000;
    std::vector<int32_t> roomOrder;
    // Options.
    std::string headerTag = "GEN8";               // GEN7 or GENL: the reader's data version 700
    bool olderOptions = false;                    // OPTN in the older layout (one s32 per option)
    bool noOptions = false;                       // no OPTN chunk at all
    uint32_t optionFlags = (1u << 4) | (1u << 2); // show cursor, audio
    int32_t windowColour = 0, colourDepth = 0, resolution = 0, frequency = 0;
    std::vector<std::pair<std::string, std::string>> constants;
    // Code.
    std::vector<GameCodeDesc> codes;
    std::vector<GameScriptDesc> scripts;
    std::vector<std::string> globalInit, gameEnd;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> rawChunks;
    // Debug side file.
    std::map<std::string, std::string> sources; // code name -> source text
    std::vector<std::string> instanceNames;
    bool HasDebugInfo() const;
};

class GameBuild {
public:
    GameDesc desc;
    std::map<std::string, std::vector<GameDirective>> directives;
    std::vector<uint8_t> file;
    // False for a file broken on purpose (a test fixture): written without the checks that would refuse it.
    bool checked = true;

    // Index of a code block by name, -1 when none.
    int CodeIndex(const std::string& name) const;
    // Appends a u32 that will hold the file offset of this text (zero-terminated, in the string table).
    void PutStringRef(const std::string& text);
    // Interns a string into the string table; returns its index.
    int Intern(const std::string& text);
    void PutU32(uint32_t v);
    void PutS32(int32_t v) { PutU32(uint32_t(v)); }
    void PutU16(uint16_t v);
    void PutF32(float v);
    void PutBytes(const void* p, size_t n);
    void Align4();
    size_t Pos() const { return file.size(); }
    void SetU32(size_t at, uint32_t v);
    // Records an error (the first one wins) and returns false.
    bool Error(int line, const std::string& what);
    const std::string& ErrorText() const { return m_error; }

    // File offsets of texture-page entries by name, found by the TPAG writer. They are kept from the first pass, so
    // records written before TPAG get them in the second.
    std::map<std::string, uint32_t> tpageOffsets;
    // The entry's offset by name, 0 while it is not known (the first pass) or for a name no entry has.
    uint32_t TPageOffset(const std::string& name) const;

    // String table state (used by the STRG writer and the fix-ups).
    std::vector<std::string> strings;
    std::map<std::string, int> stringIndex;
    std::vector<std::pair<size_t, std::string>> stringRefs; // (file position, text)
    std::vector<uint32_t> stringTextOffset;                 // by index, filled by the STRG writer

private:
    std::string m_error;
};

// The folder of the description being built (files it names, such as sounds, are read from there); the tool
// sets it, "" reads from the current folder.
extern std::string g_GameWriterSourceDir;
// Files a writer makes to lie beside the game (name -> bytes), such as audio group files; the tool writes them
// next to its output. Emptied at the start of every build.
extern std::map<std::string, std::vector<uint8_t>> g_GameWriterSideFiles;

// The names the runner knows, for the tool's checks of what a description names: the built-in functions and
// variables of the program, for a game of the given runtime mode. The tool (linked with the program's tables) sets
// it; in-process builds (tests) leave it null, and their calls and variables are not checked.
struct GameWriterProgramNames {
    std::vector<std::string> functions;
    std::vector<std::string> variables;
};
extern const GameWriterProgramNames* (*g_GameWriterProgramNames)(bool newerRuntime);
// What the last build warns of ("line N: ...": a description that builds and will not do what it seems to), in
// order; emptied at the start of every build.
extern std::vector<std::string> g_GameWriterWarnings;

// Builds the file from the description. validate = false writes without the loader's checks (test
// fixtures that are broken on purpose). False with *error set ("line N: problem" or the validator's).
bool GameWriter_BuildFromText(const std::string& text, std::vector<uint8_t>* out, std::string* error,
                              bool validate = true);
// The same, also giving the debug side file ("<game>.qbdebug": the codes' source texts, the line
// records of their ".line" marks, the instance names); *debugOut is left empty when the description
// has none of them.
bool GameWriter_BuildWithDebugInfo(const std::string& text, std::vector<uint8_t>* out, std::vector<uint8_t>* debugOut,
                                   std::string* error, bool validate = true);
// Lays out the debug side file of an assembled build (GameWriter_Debug.cpp); false on a mistake in
// the description (a ".line" without a source, a line past the source's end).
bool GameWriter_DebugFile(GameBuild& b, std::vector<uint8_t>* out);

// ---- the registry of directives and chunk writers (GameWriterChunks.cpp) ----
typedef bool (*TGameChunkWriter)(GameBuild& build); // appends one whole payload; false on error
struct GameChunkWriter {
    const char* tag;
    TGameChunkWriter write;
    bool optional = false; // the chunk is left out when its writer writes nothing
};
struct GameDirectiveInfo {
    const char* keyword;
    bool block; // lines up to "end" belong to it
};
const std::vector<GameChunkWriter>& GameWriter_ChunkWriters();
const std::vector<GameDirectiveInfo>& GameWriter_Directives();
// Writers of higher layers register here (the tool calls their layer's registration function before
// it builds). The chunk goes before the chunk tagged `before` (null: after all others) and is left out
// of files whose description gives it nothing to write; registering a tag again replaces its writer.
// False for a malformed tag or one this layer writes itself.
bool GameWriter_RegisterChunkWriter(const char* tag, TGameChunkWriter write, const char* before = nullptr);
// A description keyword whose lines (with the block up to "end" when block is set) go to
// GameBuild::directives for the registered writers. False for a keyword of this layer.
bool GameWriter_RegisterDirective(const char* keyword, bool block);
// Forgets every registered writer and directive (tests).
void GameWriter_ClearRegistrations();

// The writers of this layer (GameWriter_Header.cpp, GameWriter_Code.cpp).
bool GameWriter_GEN8(GameBuild& b);
bool GameWriter_OPTN(GameBuild& b);
bool GameWriter_STRG(GameBuild& b);
bool GameWriter_CODE(GameBuild& b);
bool GameWriter_VARI(GameBuild& b);
bool GameWriter_SCPT(GameBuild& b);
bool GameWriter_FUNC(GameBuild& b);
bool GameWriter_GLOB(GameBuild& b);
bool GameWriter_QVEN(GameBuild& b);
bool GameWriter_TMLN(GameBuild& b); // GameWriter_Tmln.cpp
bool GameWriter_EXTN(GameBuild& b); // GameWriter_Extn.cpp
bool GameWriter_TAGS(GameBuild& b); // GameWriter_Tags.cpp
bool GameWriter_LANG(GameBuild& b); // TextureWriter.cpp
// Assembles every code block (before any chunk is written); false on the first error.
bool GameWriter_AssembleCode(GameBuild& b);
// Checks the names the assembled code calls and uses against g_GameWriterProgramNames (GameWriter_Names.cpp): false
// for a call nothing answers (unless the build is unchecked); warnings go to g_GameWriterWarnings.
bool GameWriter_CheckNames(GameBuild& b);
