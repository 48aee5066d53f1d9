// GameWriter_Names.cpp: the tool's checks of the names a description's code uses against what the runner knows
// (g_GameWriterProgramNames): a call of a function that no built-in, script or extension function answers is
// refused, as the runner's loader would refuse the file; an instance variable named like a built-in variable, a
// game without rooms, are warned of.
#include "gamewriter/GameWriter.h"

#include "vm/Instruction.h"

#include <algorithm>
#include <set>

std::vector<std::string> GameWriterWorld_Tokens(const std::string& line);

namespace {

// True when b is a made from a by one edit: a character changed, added or taken away, or two neighbours swapped.
bool OneEditApart(const std::string& a, const std::string& b) {
    if (a == b) return false;
    const size_t n = a.size(), m = b.size();
    if (n == m) {
        size_t first = 0;
        while (a[first] == b[first]) ++first;
        if (a.compare(first + 1, std::string::npos, b, first + 1, std::string::npos) == 0) return true;
        return first + 1 < n && a[first] == b[first + 1] && a[first + 1] == b[first] &&
               a.compare(first + 2, std::string::npos, b, first + 2, std::string::npos) == 0;
    }
    if (n + 1 != m && m + 1 != n) return false;
    const std::string& shorter = n < m ? a : b;
    const std::string& longer = n < m ? b : a;
    size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    return shorter.compare(i, std::string::npos, longer, i + 1, std::string::npos) == 0;
}

bool IsConstructor(const GameBuild& b, const std::string& code) {
    return std::any_of(b.desc.scripts.begin(), b.desc.scripts.end(),
                       [&](const GameScriptDesc& s) { return s.constructor && s.code == code; });
}

} // namespace

bool GameWriter_CheckNames(GameBuild& b) {
    const GameWriterProgramNames* program =
        g_GameWriterProgramNames ? g_GameWriterProgramNames(b.desc.runtime > 1) : nullptr;
    if (b.directives["room"].empty())
        g_GameWriterWarnings.push_back(
            "the game has no rooms: the runner runs its start-up code (globalinit) and ends");
    if (!program) return true;

    // What a call may name besides the built-ins: the scripts (as the runner looks them up, by the name as written)
    // and the functions of the extension packages.
    std::set<std::string> known(program->functions.begin(), program->functions.end());
    for (const GameScriptDesc& s : b.desc.scripts)
        if (!s.name.empty()) known.insert(s.name);
    for (const GameDirective& d : b.directives["extension"])
        for (const std::string& line : d.block) {
            const std::vector<std::string> t = GameWriterWorld_Tokens(line);
            if (t.size() >= 2 && t[0] == "function" && t[1] != "-") known.insert(t[1]);
        }
    const std::set<std::string> variables(program->variables.begin(), program->variables.end());

    for (const GameCodeDesc& c : b.desc.codes) {
        for (const AsmFuncRef& r : c.asmResult.funcRefs) {
            if (known.count(r.name) || !b.checked) continue;
            std::string what = "in code '" + c.name + "': unknown function '" + r.name +
                               "' (no built-in function, script or extension function has that name)";
            const auto near =
                std::find_if(known.begin(), known.end(), [&](const std::string& k) { return OneEditApart(r.name, k); });
            if (near != known.end()) what += ": did you mean '" + *near + "'?";
            return b.Error(c.line + r.line, what);
        }
        // An instance's variable (VARI kind -1, the scope an instance: self, other, all, noone, an object or one from the
        // stack) named like a built-in variable is a variable of the instance's own, which the built-in never sees: the
        // runner then fails on it ("Variable Get ...") or reads another value. The older layout has no kinds (names are
        // looked up as they are), and in a constructor self is the new struct, whose members are its own.
        if (b.desc.version <= 14 || IsConstructor(b, c.name)) continue;
        std::set<std::string> warned;
        for (const AsmVarRef& r : c.asmResult.varRefs) {
            const bool instance = r.scope >= VM_SCOPE_NOONE || r.scope == ASM_SCOPE_FROM_STACK;
            if (r.vkind != -1 || !instance || !variables.count(r.name) || !warned.insert(r.name).second) continue;
            g_GameWriterWarnings.push_back("line " + std::to_string(c.line + r.line) + ": in code '" + c.name + "': '" +
                                           r.name +
                                           "' is a built-in variable, but written without its kind it names an "
                                           "instance variable of that name: add vkind=-6 (push.v self." +
                                           r.name + " vkind=-6), unless it is a struct's own member");
        }
    }
    return true;
}
