// qvtool.cpp: the game-file tool: builds game data files from text descriptions and disassembles them.
//
//   qvtool build <game.txt> -o <out.win> [--unchecked]
//   qvtool disasm <file.win>
//   qvtool check <file.win>
//   qvtool compare <actual.png> <reference.png>
//   qvtool builtins
//
// The tool is linked with the runner's tables: a build checks the functions and variables its code names against
// the program's built-ins (ProgramNames below), and `builtins` writes the reference of the built-in functions
// (docs/builtin-functions.md).
//
// The description syntax is in tools/README.md. Chunk writers of the runner layer and below live in
// tools/gamewriter/GameWriter_*.cpp and are listed in tools/gamewriter/GameWriterChunks.cpp; writers of higher
// layers register themselves (GameWriter_RegisterChunkWriter) from their layer's registration function,
// called by a static initialiser in a tools/qvtool_<layer>.cpp file (see tools/qvtool_sprites.cpp).
#include "program/Program.h"
#include "foundation/Console.h"
#include "platform/FileSystem.h"
#include "gamedata/ChunkCode.h"
#include "gamedata/GameDebugInfo.h"
#include "gamedata/GameValidate.h"
#include "gamewriter/GameWriter.h"
#include "gamewriter/TextureWriter.h"
#include "graphics/ImageCodec.h"
#include "runner/MainWiring.h"
#include "vm/BuiltinFunction.h"
#include "world/BuiltinVariables.h"
#include "vm/CodeImageReader.h"
#include "vm/Disasm.h"
#include "vm/LineTable.h"
#include "vm/Instruction.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: qvtool build <game.txt> -o <out.win> [--unchecked]\n"
    "       qvtool disasm <file.win>\n"
    "       qvtool check <file.win>\n"
    "       qvtool compare <actual.png> <reference.png>\n"
    "       qvtool builtins\n"
    "       qvtool --help\n"
    "\n"
    "  build     build a game data file (and its .qbdebug side file) from a text description (tools/README.md);\n"
    "            --unchecked writes it without the checks (test games broken on purpose)\n"
    "  disasm    list the chunks of a game file and disassemble every code entry\n"
    "  check     run the runner's loader checks on a game file\n"
    "  compare   compare two PNG images as the frame tests do (exit code 1 when they differ)\n"
    "  builtins  write the reference of the runner's built-in functions and their argument counts (markdown)\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The runner's built-in functions for a game of each runtime mode and its built-in variables, registered as its
// start-up registers them (once for each mode asked for).
const GameWriterProgramNames* ProgramNames(bool newerRuntime) {
    static std::unique_ptr<GameWriterProgramNames> tables[2];
    static bool installed = false;
    std::unique_ptr<GameWriterProgramNames>& names = tables[newerRuntime ? 1 : 0];
    if (names) return names.get();
    if (!installed) {
        Program_Install();
        Runner_InstallCoreWiring();
        installed = true;
    }
    names = std::make_unique<GameWriterProgramNames>();
    // The registrars' own lines (a family that looks for its files in a save area the tool does not have) are the
    // runner's, not the tool's.
    static DummyConsole quiet;
    tagIConsole* const consoles[3] = {ReleaseConsole, DebugConsole, SilentConsole};
    ReleaseConsole = DebugConsole = SilentConsole = &quiet;
    Builtins_RegisterProgramTable(newerRuntime);
    ReleaseConsole = consoles[0];
    DebugConsole = consoles[1];
    SilentConsole = consoles[2];
    for (int i = 0; i < Function_Count(); ++i) names->functions.push_back(Function_GetRecord(i)->name);
    if (Variable_BuiltIn_Count() == 0) Variable_BuiltIn_Init();
    for (int i = 0; i < Variable_BuiltIn_Count(); ++i)
        if (Variable_BuiltIn_Entry(i)) names->variables.push_back(Variable_BuiltIn_Entry(i)->name);
    return names.get();
}

// The reference of the built-in functions: every name the runner registers, in alphabetical order, with its
// argument count, and whether games of the older runtime mode have it.
int Builtins() {
    std::map<std::string, int> newer, older;
    for (bool mode : {true, false}) {
        ProgramNames(mode);
        std::map<std::string, int>& table = mode ? newer : older;
        // A name registered twice is called by its first record.
        for (int i = 0; i < Function_Count(); ++i)
            table.emplace(Function_GetRecord(i)->name, Function_GetRecord(i)->argCount);
    }
    std::printf(
        "# Built-in functions\n\n"
        "Every function the runner registers, with the number of arguments it is registered with (\"any\": the\n"
        "function takes any number). A call passes its arguments on the stack, pushed last first, and names the\n"
        "count: `call.i <name> <count>`; the call instruction does not check the count, the function does.\n"
        "Functions marked \"newer only\" exist only in games of the newer runtime mode (`runtime 2`, the\n"
        "tool's default). See [making-a-game.md](making-a-game.md).\n\n"
        "This file is written by `qvtool builtins > docs/builtin-functions.md` from the runner's own table; the\n"
        "test `tool_builtins_reference` fails when it is not current. %zu functions.\n\n"
        "| function | arguments | |\n|---|---|---|\n",
        newer.size());
    for (const auto& [name, count] : newer) {
        const std::string args = count < 0 ? "any" : std::to_string(count);
        std::printf("| `%s` | %s | %s |\n", name.c_str(), args.c_str(), older.count(name) ? "" : "newer only");
    }
    // Every name of the older mode is one of the newer mode's; one that is not would be left out above.
    for (const auto& [name, count] : older)
        if (!newer.count(name)) {
            std::fprintf(stderr, "qvtool builtins: %s is registered in the older runtime mode only\n", name.c_str());
            return 1;
        }
    return 0;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    auto bytes = PlatformFS_ReadWholeFile(path);
    if (!bytes) {
        std::fprintf(stderr, "qvtool: cannot read %s\n", path.c_str());
        return false;
    }
    *out = std::move(*bytes);
    return true;
}

int Build(int argc, char** argv) {
    std::string in, out;
    bool unchecked = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc)
            out = argv[++i];
        else if (a == "--unchecked")
            unchecked = true;
        else if (in.empty())
            in = a;
        else
            return Usage();
    }
    if (in.empty() || out.empty()) return Usage();
    std::vector<uint8_t> text;
    if (!ReadFile(in, &text)) return 1;
    std::vector<uint8_t> file, debug;
    std::string error;
    const size_t slash = in.find_last_of('/');
    g_GameWriterSourceDir = slash == std::string::npos ? std::string() : in.substr(0, slash + 1);
    g_GameWriterProgramNames = ProgramNames;
    const bool built =
        GameWriter_BuildWithDebugInfo(std::string(text.begin(), text.end()), &file, &debug, &error, !unchecked);
    // A refused build says only why; the warnings are of a file that is written.
    if (!built) {
        std::fprintf(stderr, "%s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    for (const std::string& warning : g_GameWriterWarnings)
        std::fprintf(stderr, "%s: warning: %s\n", in.c_str(), warning.c_str());
    // The debug side file lies beside the game, named like it with the extension ".qbdebug"; a stale one
    // from an earlier build is removed so that it cannot describe the wrong code.
    const std::string debugPath = DebugInfo_PathFor(out);
    if (!debug.empty() && debugPath.empty()) {
        std::fprintf(stderr, "qvtool: %s needs an extension (the debug side file is named after it)\n", out.c_str());
        return 1;
    }
    if (!PlatformFS_WriteWholeFile(out, file.data(), file.size())) {
        std::fprintf(stderr, "qvtool: cannot write %s\n", out.c_str());
        return 1;
    }
    // Files that lie beside the game (audio group files).
    const size_t outSlash = out.find_last_of('/');
    const std::string outDir = outSlash == std::string::npos ? std::string() : out.substr(0, outSlash + 1);
    for (const auto& [name, bytes] : g_GameWriterSideFiles) {
        if (!PlatformFS_WriteWholeFile(outDir + name, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "qvtool: cannot write %s\n", (outDir + name).c_str());
            return 1;
        }
    }
    if (!debugPath.empty()) {
        if (!debug.empty()) {
            if (!PlatformFS_WriteWholeFile(debugPath, debug.data(), debug.size())) {
                std::fprintf(stderr, "qvtool: cannot write %s\n", debugPath.c_str());
                return 1;
            }
        } else if (PlatformFS_GetKind(debugPath) == PlatformFileKind::File) {
            PlatformFS_DeleteFile(debugPath);
        }
    }
    return 0;
}

// Names of a file that is not loaded: the chains say which operand names what.
struct FileNames {
    const uint8_t* image = nullptr;
    uint32_t size = 0;
    std::map<uint32_t, std::string> operands; // operand offset -> name
    std::vector<uint32_t> strings;
};

const char* OperandAt(void* ctx, uint32_t off) {
    auto* n = static_cast<FileNames*>(ctx);
    auto it = n->operands.find(off);
    return it == n->operands.end() ? nullptr : it->second.c_str();
}
const char* StringAt(void* ctx, int index) {
    auto* n = static_cast<FileNames*>(ctx);
    if (index < 0 || size_t(index) >= n->strings.size() || n->strings[size_t(index)] == 0) return nullptr;
    return reinterpret_cast<const char*>(n->image + n->strings[size_t(index)] + 4);
}

int Disasm(const std::string& path, bool listOnly) {
    std::vector<uint8_t> f;
    if (!ReadFile(path, &f)) return 1;
    std::string problem;
    if (!GameData_Validate(f.data(), uint32_t(f.size()), &problem)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
        return 1;
    }
    if (listOnly) {
        std::printf("%s: ok\n", path.c_str());
        return 0;
    }
    const uint8_t* base = f.data();
    FileNames names;
    names.image = base;
    names.size = uint32_t(f.size());
    std::map<std::string, std::pair<uint32_t, uint32_t>> chunks;
    bool newer = false;
    for (uint32_t pos = 8; pos + 8 <= f.size();) {
        std::string tag(reinterpret_cast<const char*>(base + pos), 4);
        uint32_t size = Image_ReadU32(base + pos + 4);
        std::printf("chunk %s at %u, %u bytes\n", tag.c_str(), pos, size);
        if (!chunks.count(tag)) chunks[tag] = {pos + 8, size};
        if (tag == "GEN8" && size > 1) newer = base[pos + 9] > 14;
        pos += 8 + size;
    }
    auto text = [&](uint32_t off) { return std::string(reinterpret_cast<const char*>(base + off)); };
    if (chunks.count("STRG")) {
        auto [p, s] = chunks["STRG"];
        uint32_t n = Image_ReadU32(base + p);
        for (uint32_t i = 0; i < n; ++i) names.strings.push_back(Image_ReadU32(base + p + 4 + 4 * i));
    }
    // Variable chains: the operand word after each instruction; the link sits in its low bits (28 bits in
    // the newer layout, 29 in the older one, whose entries have no counts in front and no scope kinds).
    if (chunks.count("VARI")) {
        auto [p, s] = chunks["VARI"];
        const uint32_t first = newer ? 12 : 0, step = newer ? 20 : 12, countAt = newer ? 12 : 4;
        const int shift = newer ? 4 : 3;
        for (uint32_t at = first; s >= 32 && at + step <= s; at += step) {
            uint32_t name = Image_ReadU32(base + p + at);
            if (!name) break;
            uint32_t count = Image_ReadU32(base + p + at + countAt), o = Image_ReadU32(base + p + at + countAt + 4);
            for (uint32_t k = 0; k < count; ++k) {
                names.operands[o + 4] = text(name);
                uint32_t w = Image_ReadU32(base + o + 4);
                o += uint32_t(int32_t(w << shift) >> shift);
            }
        }
    }
    // Function chains: the newer layout's occurrences are the operands themselves, the older layout's the
    // instructions (operand after them); the whole operand word is the link.
    if (chunks.count("FUNC")) {
        auto [p, s] = chunks["FUNC"];
        const uint32_t n = newer ? Image_ReadU32(base + p) : s / 12;
        const uint32_t first = newer ? 4 : 0, operand = newer ? 0 : 4;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = p + first + 12 * i;
            uint32_t name = Image_ReadU32(base + at), count = Image_ReadU32(base + at + 4);
            uint32_t o = Image_ReadU32(base + at + 8);
            for (uint32_t k = 0; k < count; ++k) {
                names.operands[o + operand] = text(name);
                o += Image_ReadU32(base + o + operand);
            }
        }
    }
    // Line marks from the debug side file beside the game, when there is one.
    const bool haveDebug = [&] {
        const std::string side = DebugInfo_PathFor(path);
        std::vector<uint8_t> d;
        if (side.empty() || PlatformFS_GetKind(side) != PlatformFileKind::File || !ReadFile(side, &d)) return false;
        std::string problem;
        if (!DebugInfo_Load(std::move(d), &problem)) {
            std::printf("debug side file %s ignored: %s\n", side.c_str(), problem.c_str());
            return false;
        }
        return true;
    }();
    DisasmNames dn;
    dn.ctx = &names;
    dn.operandAt = OperandAt;
    dn.string = StringAt;
    if (chunks.count("CODE")) {
        auto [p, s] = chunks["CODE"];
        uint32_t n = Image_ReadU32(base + p);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t e = Image_ReadU32(base + p + 4 + 4 * i);
            if (!e) continue;
            uint32_t nameOff = Image_ReadU32(base + e), length = Image_ReadU32(base + e + 4);
            uint32_t code = e + 8;
            if (newer) {
                int32_t rel;
                std::memcpy(&rel, base + e + 12, 4);
                code = uint32_t(int64_t(e) + 12 + rel);
            }
            std::printf("\ncode %u \"%s\" (%u bytes)\n", i, nameOff ? text(nameOff).c_str() : "", length);
            // Older code is shown in the numbering the runner gives it after loading.
            std::vector<uint8_t> bytes(base + code, base + code + length);
            if (!newer) Code_TranslateOldOpcodes(bytes.data(), length);
            const uint8_t* lines = nullptr;
            uint32_t lineBytes = 0;
            const char* source = haveDebug ? DebugInfo_SourceText(int32_t(i)) : nullptr;
            const bool marks = haveDebug && source && DebugInfo_LineRecord(int32_t(i), &lines, &lineBytes);
            int shown = -1;
            for (uint32_t pc = 0; pc < length;) {
                DebugInfoEntry entry;
                if (marks && DebugInfo_FindIn(lines, lineBytes, pc, &entry)) {
                    const int line = Debug_GetLineFromOffset(&entry, source);
                    if (line != shown && line >= 0) std::printf(".line %d\n", line);
                    shown = line;
                }
                std::string out;
                pc = VM_DisasmInstruction(bytes.data(), length, pc, &out, &dn, code);
                std::fputs(out.c_str(), stdout);
            }
        }
    }
    return 0;
}

} // namespace

// Compares two PNG images as the frame tests do: same size, each channel within 2, at most 8 pixels beyond it.
// 0 when they match, 1 with the reason on standard error.
int Compare(const char* actualPath, const char* referencePath) {
    std::vector<uint8_t> a, r;
    if (!ReadFile(actualPath, &a) || !ReadFile(referencePath, &r)) return 1;
    int aw = 0, ah = 0, rw = 0, rh = 0;
    uint8_t* ap = PNG_DecodeRGBA(a.data(), a.size(), &aw, &ah, false);
    uint8_t* rp = PNG_DecodeRGBA(r.data(), r.size(), &rw, &rh, false);
    int status = 0;
    if (!ap || !rp) {
        std::fprintf(stderr, "qvtool compare: %s is not a PNG image\n", ap ? referencePath : actualPath);
        status = 1;
    } else if (aw != rw || ah != rh) {
        std::fprintf(stderr, "qvtool compare: %s is %d x %d, the reference %d x %d\n", actualPath, aw, ah, rw, rh);
        status = 1;
    } else {
        int off = 0, first = -1;
        for (size_t i = 0; i < size_t(aw) * size_t(ah) * 4; i += 4) {
            bool bad = false;
            for (size_t c = 0; c < 4; ++c) bad |= std::abs(int(ap[i + c]) - int(rp[i + c])) > 2;
            if (bad && off++ == 0) first = int(i / 4);
        }
        if (off > 8) {
            std::fprintf(stderr,
                         "qvtool compare: %d pixels of %s differ from %s by more than 2, the first at (%d, %d)\n", off,
                         actualPath, referencePath, first % aw, first / aw);
            status = 1;
        }
    }
    if (ap) PNG_Free(ap);
    if (rp) PNG_Free(rp);
    return status;
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "builtins") == 0) return Builtins();
    if (argc < 3) return Usage();
    std::string cmd = argv[1];
    if (cmd == "build") return Build(argc, argv);
    if (cmd == "disasm" && argc == 3) return Disasm(argv[2], false);
    if (cmd == "check" && argc == 3) return Disasm(argv[2], true);
    if (cmd == "compare" && argc == 4) return Compare(argv[2], argv[3]);
    return Usage();
}
