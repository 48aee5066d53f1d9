// GameWriter_Code.cpp: the game-file tool's string, code, variable, script, function, global-initialisation
// and game-end writers, and the occurrence chains that tie names to the code.
#include "gamewriter/GameWriter.h"

#include "gamedata/ChunkCode.h"
#include "vm/Disasm.h"
#include "vm/Instruction.h"
#include "vm/VM.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {
// One variable entry of VARI: its name, scope kind, index and the instruction offsets naming it.
struct VarEntry {
    std::string name;
    int kind = -1;
    int index = 0;
    std::vector<uint32_t> sites; // file offsets of the instructions
};

struct VarTable {
    std::vector<VarEntry> entries;
    std::vector<std::string> slots;             // shared index space of instance, global, static and built-in names
    std::vector<std::string> locals;            // index space of local names
    std::vector<std::vector<int>> localsByCode; // indices of the locals each code uses
};

// Header versions 14 and below use the older code layout (CODE, VARI and FUNC entries, opcodes).
bool OlderLayout(const GameBuild& b) { return b.desc.version <= 14; }

int IndexOf(std::vector<std::string>& v, const std::string& name) {
    auto it = std::find(v.begin(), v.end(), name);
    if (it != v.end()) return int(it - v.begin());
    v.push_back(name);
    return int(v.size()) - 1;
}

// Built from the assembled code (offsets need the CODE layout, so sites are filled after it).
VarTable BuildVariables(const GameBuild& b) {
    VarTable t;
    std::map<std::pair<std::string, int>, size_t> byKey;
    t.localsByCode.resize(b.desc.codes.size());
    for (size_t c = 0; c < b.desc.codes.size(); ++c) {
        const GameCodeDesc& code = b.desc.codes[c];
        for (const AsmVarRef& ref : code.asmResult.varRefs) {
            // The older layout has no scope kinds: one entry per name.
            auto key = std::make_pair(ref.name, OlderLayout(b) ? 0 : ref.vkind);
            auto it = byKey.find(key);
            size_t e;
            if (it == byKey.end()) {
                VarEntry v;
                v.name = ref.name;
                v.kind = ref.vkind;
                v.index = ref.vkind == -7 ? IndexOf(t.locals, ref.name) : IndexOf(t.slots, ref.name);
                e = t.entries.size();
                t.entries.push_back(v);
                byKey[key] = e;
            } else {
                e = it->second;
            }
            t.entries[e].sites.push_back(code.codeOffset + ref.offset);
            if (ref.vkind == -7) {
                std::vector<int>& used = t.localsByCode[c];
                if (std::find(used.begin(), used.end(), t.entries[e].index) == used.end())
                    used.push_back(t.entries[e].index);
            }
        }
    }
    for (VarEntry& v : t.entries) std::sort(v.sites.begin(), v.sites.end());
    return t;
}

int LocalCount(const GameBuild& b) {
    std::vector<std::string> names;
    for (const GameCodeDesc& c : b.desc.codes)
        for (const AsmVarRef& r : c.asmResult.varRefs)
            if (r.vkind == -7) IndexOf(names, r.name);
    return int(names.size());
}

uint32_t ReadFileU32(const GameBuild& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.file.data() + at, 4);
    return v;
}
} // namespace

bool GameWriter_AssembleCode(GameBuild& b) {
    for (GameCodeDesc& c : b.desc.codes) {
        AsmContext ctx;
        ctx.stringIndex = [&b](const std::string& s) { return b.Intern(s); };
        if (!Asm_Assemble(c.text, ctx, &c.asmResult)) {
            // The assembler counts lines from the block's first line.
            return b.Error(c.line + c.asmResult.errorLine,
                           "in code '" + c.name + "': " + c.asmResult.error.substr(c.asmResult.error.find(':') + 2));
        }
    }
    for (const GameScriptDesc& s : b.desc.scripts)
        if (!s.name.empty() && b.CodeIndex(s.code) < 0)
            return b.Error(0, "script '" + s.name + "' names unknown code '" + s.code + "'");
    for (const std::string& n : b.desc.globalInit)
        if (b.CodeIndex(n) < 0) return b.Error(0, "globalinit names unknown code '" + n + "'");
    for (const std::string& n : b.desc.gameEnd)
        if (b.CodeIndex(n) < 0) return b.Error(0, "gameend names unknown code '" + n + "'");
    return GameWriter_CheckNames(b);
}

bool GameWriter_STRG(GameBuild& b) {
    const size_t n = b.strings.size();
    b.PutU32(uint32_t(n));
    const size_t table = b.Pos();
    for (size_t i = 0; i < n; ++i) b.PutU32(0);
    b.stringTextOffset.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        b.Align4();
        const std::string& s = b.strings[i];
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutU32(uint32_t(s.size()));
        b.stringTextOffset[i] = uint32_t(b.Pos());
        b.PutBytes(s.data(), s.size());
        b.file.push_back(0);
    }
    return true;
}

namespace {
// Older layout: every code entry is {name, length, code}, the code in the older opcode numbering.
bool WriteOlderCode(GameBuild& b) {
    std::vector<GameCodeDesc>& codes = b.desc.codes;
    b.PutU32(uint32_t(codes.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < codes.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < codes.size(); ++i) {
        GameCodeDesc& c = codes[i];
        b.Align4();
        c.entryOffset = uint32_t(b.Pos());
        b.SetU32(table + 4 * i, c.entryOffset);
        b.PutStringRef(c.name);
        const std::vector<uint8_t>& code = c.asmResult.bytes;
        b.PutU32(uint32_t(code.size()));
        c.codeOffset = uint32_t(b.Pos());
        b.PutBytes(code.data(), code.size());
        for (uint32_t pc = 0; pc + 4 <= code.size();) {
            uint32_t w;
            std::memcpy(&w, code.data() + pc, 4);
            uint32_t older;
            if (!Code_OldWordOfNew(w, &older)) {
                std::string text;
                VM_DisasmInstruction(code.data(), uint32_t(code.size()), pc, &text);
                return b.Error(c.line, "in code '" + c.name + "': the instruction at " + std::to_string(pc) +
                                           " has no form in the older layout (header version 14 and below): " +
                                           text.substr(text.find(" : ") + 3));
            }
            b.SetU32(c.codeOffset + pc, older);
            pc += VM_WordLength(w);
        }
    }
    return true;
}
} // namespace

bool GameWriter_CODE(GameBuild& b) {
    if (OlderLayout(b)) return WriteOlderCode(b);
    std::vector<GameCodeDesc>& codes = b.desc.codes;
    const int locals = LocalCount(b);
    // Local indices are shared by every code that names the local, so a code's own count must reach past the
    // highest index it uses: a smaller count leaves the runner no slot to store into.
    const VarTable vars = BuildVariables(b);
    for (size_t i = 0; i < codes.size(); ++i) {
        const std::vector<int>& used = vars.localsByCode[i];
        if (codes[i].locals < 0 || used.empty()) continue;
        const int highest = *std::max_element(used.begin(), used.end());
        if (codes[i].locals <= highest)
            return b.Error(codes[i].line, "code '" + codes[i].name + "' declares " + std::to_string(codes[i].locals) +
                                              " locals but uses local '" + vars.locals[size_t(highest)] +
                                              "' at index " + std::to_string(highest) +
                                              " (locals are numbered across the game): declare " +
                                              std::to_string(highest + 1) + " or more, or leave the count out");
    }
    // A local named by its id (local.#N) is not numbered with the named ones: its id is VM_LOCAL_ID_BASE + its cell,
    // which must be one of the code's cells too.
    for (size_t i = 0; i < codes.size() && b.checked; ++i) {
        const int count = codes[i].locals >= 0 ? codes[i].locals : locals;
        const uint32_t base = uint32_t(VM_LOCAL_ID_BASE);
        for (const AsmLocalId& l : codes[i].asmResult.localIds) {
            if (l.id >= base && l.id - base < uint32_t(count)) continue;
            const std::string what = "code '" + codes[i].name + "' names local #" + std::to_string(l.id) + " by its id";
            if (l.id < base)
                return b.Error(codes[i].line + l.line, what + ": local ids start at " + std::to_string(base));
            return b.Error(codes[i].line + l.line, what + ", cell " + std::to_string(l.id - base) + ", past its " +
                                                       std::to_string(count) + " locals: declare " +
                                                       std::to_string(l.id - base + 1) + " or more");
        }
    }
    b.PutU32(uint32_t(codes.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < codes.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < codes.size(); ++i) {
        GameCodeDesc& c = codes[i];
        c.entryOffset = uint32_t(b.Pos());
        b.SetU32(table + 4 * i, c.entryOffset);
        b.PutStringRef(c.name);
        b.PutU32(uint32_t(c.asmResult.bytes.size()));
        b.PutU16(uint16_t(c.locals >= 0 ? c.locals : locals));
        b.PutU16(uint16_t((c.args & 0x1FFF) | ((c.flags & 7) << 13)));
        b.PutU32(0); // relative position of the code, below
        b.PutU32(0); // start offset: every block starts its own code
    }
    for (GameCodeDesc& c : codes) {
        b.Align4();
        c.codeOffset = uint32_t(b.Pos());
        b.SetU32(c.entryOffset + 12, uint32_t(int32_t(c.codeOffset) - int32_t(c.entryOffset + 12)));
        b.PutBytes(c.asmResult.bytes.data(), c.asmResult.bytes.size());
    }
    return true;
}

bool GameWriter_VARI(GameBuild& b) {
    VarTable t = BuildVariables(b);
    if (OlderLayout(b)) {
        // Entries of {name, count, first instruction} to the end of the payload; the link is the low 29 bits
        // of each operand. A payload under 32 bytes reads as "no variables", so one or two names cannot be
        // written in this layout.
        if (!t.entries.empty() && t.entries.size() < 3)
            return b.Error(0, "the older layout reads a VARI of fewer than three names as none: name at least three");
        for (const VarEntry& v : t.entries) {
            b.PutStringRef(v.name);
            b.PutU32(uint32_t(v.sites.size()));
            b.PutU32(v.sites.empty() ? 0 : v.sites[0]);
            for (size_t k = 0; k < v.sites.size(); ++k) {
                const size_t operand = v.sites[k] + 4;
                const uint32_t word = ReadFileU32(b, operand);
                if (word & 0x18000000u)
                    return b.Error(0, "variable '" + v.name +
                                          "': flag bits 27-28 of its reference cannot travel in the older layout");
                uint32_t link = k + 1 < v.sites.size() ? v.sites[k + 1] - v.sites[k] : 0;
                if (link >= (1u << 27)) return b.Error(0, "variable '" + v.name + "': occurrences too far apart");
                b.SetU32(operand, (word & 0xE0000000u) | link);
            }
        }
        return true;
    }
    b.PutU32(uint32_t(t.slots.size()));  // global variables
    b.PutU32(uint32_t(t.slots.size()));  // instance variables
    b.PutU32(uint32_t(t.locals.size())); // largest number of locals
    for (const VarEntry& v : t.entries) {
        b.PutStringRef(v.name);
        b.PutS32(v.kind);
        b.PutS32(v.index);
        b.PutU32(uint32_t(v.sites.size()));
        b.PutU32(v.sites.empty() ? 0 : v.sites[0]);
        // The chain: each operand keeps its top five bits and carries the distance to the next occurrence.
        for (size_t k = 0; k < v.sites.size(); ++k) {
            const size_t operand = v.sites[k] + 4;
            uint32_t link = k + 1 < v.sites.size() ? v.sites[k + 1] - v.sites[k] : 0;
            if (link >= (1u << 27)) return b.Error(0, "variable '" + v.name + "': occurrences too far apart");
            // Bit 27 is both a kept flag bit and the top of the 28-bit link: it must be clear here.
            if (ReadFileU32(b, operand) & 0x08000000u)
                return b.Error(0,
                               "variable '" + v.name + "': flag bit 27 of its reference cannot travel with the chain");
            b.SetU32(operand, (ReadFileU32(b, operand) & 0xF8000000u) | link);
        }
    }
    // Keep the entry list's end visible even when the payload is short (a VARI under 32 bytes means
    // "no variables" to the reader).
    while (b.Pos() % 4) b.file.push_back(0);
    return true;
}

bool GameWriter_SCPT(GameBuild& b) {
    const auto& scripts = b.desc.scripts;
    b.PutU32(uint32_t(scripts.size()));
    const size_t table = b.Pos();
    for (size_t i = 0; i < scripts.size(); ++i) b.PutU32(0);
    for (size_t i = 0; i < scripts.size(); ++i) {
        if (scripts[i].name.empty()) continue;
        b.SetU32(table + 4 * i, uint32_t(b.Pos()));
        b.PutStringRef(scripts[i].name);
        b.PutU32(uint32_t(b.CodeIndex(scripts[i].code)) | (scripts[i].constructor ? 0x80000000u : 0u));
    }
    return true;
}

bool GameWriter_FUNC(GameBuild& b) {
    // Functions by name, each with the file offsets of its call operands.
    std::vector<std::pair<std::string, std::vector<uint32_t>>> funcs;
    for (const GameCodeDesc& c : b.desc.codes) {
        for (const AsmFuncRef& r : c.asmResult.funcRefs) {
            auto it = std::find_if(funcs.begin(), funcs.end(), [&](const auto& f) { return f.first == r.name; });
            if (it == funcs.end()) {
                funcs.push_back({r.name, {}});
                it = funcs.end() - 1;
            }
            it->second.push_back(c.codeOffset + r.offset + 4);
        }
    }
    if (OlderLayout(b)) {
        // Entries of {name, count, first instruction} to the end of the payload; each call's operand holds
        // the distance from its instruction to the next one; no code-locals block.
        for (auto& f : funcs) {
            std::sort(f.second.begin(), f.second.end());
            b.PutStringRef(f.first);
            b.PutU32(uint32_t(f.second.size()));
            b.PutU32(f.second.empty() ? 0 : f.second[0] - 4);
            for (size_t k = 0; k < f.second.size(); ++k)
                b.SetU32(f.second[k], k + 1 < f.second.size() ? f.second[k + 1] - f.second[k] : 0);
        }
        return true;
    }
    b.PutU32(uint32_t(funcs.size()));
    for (auto& f : funcs) {
        std::sort(f.second.begin(), f.second.end());
        b.PutStringRef(f.first);
        b.PutU32(uint32_t(f.second.size()));
        b.PutU32(f.second.empty() ? 0 : f.second[0]);
        // The whole operand word is the distance to the next call operand.
        for (size_t k = 0; k < f.second.size(); ++k)
            b.SetU32(f.second[k], k + 1 < f.second.size() ? f.second[k + 1] - f.second[k] : 0);
    }
    // The code-locals block: per code entry its local names.
    VarTable t = BuildVariables(b);
    b.PutU32(uint32_t(b.desc.codes.size()));
    for (size_t c = 0; c < b.desc.codes.size(); ++c) {
        const std::vector<int>& used = t.localsByCode[c];
        b.PutU32(uint32_t(used.size()));
        b.PutStringRef(b.desc.codes[c].name);
        for (int idx : used) {
            b.PutU32(uint32_t(idx));
            b.PutStringRef(t.locals[size_t(idx)]);
        }
    }
    return true;
}

namespace {
bool WriteList(GameBuild& b, const std::vector<std::string>& names) {
    b.PutU32(uint32_t(names.size()));
    for (const std::string& n : names) b.PutU32(uint32_t(b.CodeIndex(n)));
    return true;
}
} // namespace

bool GameWriter_GLOB(GameBuild& b) { return WriteList(b, b.desc.globalInit); }
bool GameWriter_QVEN(GameBuild& b) { return WriteList(b, b.desc.gameEnd); }
