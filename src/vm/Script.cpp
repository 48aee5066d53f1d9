// Script.cpp: script assets and script preparation.
#include "vm/Script.h"

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/Code.h"
#include "vm/CodeImageReader.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The tables live for the process (never destroyed), so a game that ends through the unhandled-error exit, which
// skips shutdown, leaves its scripts reachable rather than half torn down by exit-time destructors.
VMPlanField<CScript* const*> g_ScriptCells{nullptr};
// Has to agree with g_ScriptCells, which is why TableChanged writes the two together: a count
// larger than the array would let a lookup read past its end.
VMPlanField<uint32_t> g_ScriptCellCount{0};

namespace {
std::vector<CScript*>& s_Scripts = *new std::vector<CScript*>;
// Points Script_Get's words at the table as it is now: after every change of its length, and after its cells are
// filled (the stores move VMBuffer_Generation on, so no call site keeps a script's code from before).
void TableChanged() {
    // The vector's storage can move when it is resized, so skipping this call after a resize would
    // leave the published pointer dangling.
    g_ScriptCells = s_Scripts.data();
    g_ScriptCellCount = static_cast<uint32_t>(s_Scripts.size());
}
// Runs parallel to s_Scripts, slot for slot. The strings are owned copies from DupString, null
// where the slot has no script.
std::vector<char*>& s_scriptNames = *new std::vector<char*>;
bool s_TableExists = false;
std::vector<int32_t> s_GlobalInitList;
std::vector<CCode*> s_GlobalInitCode;
bool s_ObjectSemantics = false;
QBObjectBase* s_GlobalInstance = nullptr;
bool s_CodePresent = true;

// The copy comes from malloc and must go back through free, not delete. Null stays null.
char* DupString(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s);
    char* d = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(d, s, n + 1);
    return d;
}

// Leaves s_TableExists and the global init code alone; callers handle those themselves.
void DeleteAll() {
    for (CScript* s : s_Scripts) delete s;
    for (char* n : s_scriptNames) std::free(n);
    s_Scripts.clear();
    TableChanged();
    s_scriptNames.clear();
}

// Accepts both numberings: 100007 and 7 both give 7. Negative values pass through unchanged.
int RawIndex(int index) { return index >= 100000 ? index - 100000 : index; }
} // namespace

// m_pName is not freed because LoadFromEntry keeps the caller's pointer without copying it.
CScript::~CScript() {
    delete m_pCode;
    std::free(m_pSource);
}

// Wraps the code index in a new CCode and deletes the previous one, so a CCode pointer kept from
// before a second call is dangling.
bool CScript::Compile() {
    if (!s_CodePresent) return false;
    delete m_pCode;
    m_pCode = new CCode(m_codeIndex, 0);
    return true;
}

// Drops the old code and source first, so an object can be loaded again. The name has to outlive
// the script.
void CScript::LoadFromEntry(const char* name, uint32_t codeIndexOrText, const char* sourceText) {
    m_pName = name;
    delete m_pCode;
    m_pCode = nullptr;
    std::free(m_pSource);
    m_pSource = nullptr;
    if (s_CodePresent) {
        m_codeIndex = int32_t(codeIndexOrText);
    } else {
        m_codeIndex = -1;
        m_pSource = DupString(sourceText);
    }
}

void Script_Init() {
    if (s_TableExists) {
        ReleaseConsole->Output("Script_Init called with Script_Main_number %d\n", int(s_Scripts.size()));
    }
    DeleteAll();
    s_TableExists = false;
}

// The payload is a count followed by that many 32-bit offsets, counted from the start of the
// image. Each entry holds a name offset and a second word, which is a code index or a source text
// offset depending on s_CodePresent.
bool Script_Load(const uint8_t* payload, uint32_t size, const uint8_t* image) {
    ImageReader r = CodeImage_Reader();
    const uint64_t pos = uint64_t(payload - image);
    uint32_t n = 0;
    if (size < 4 || !r.U32(pos, &n, "SCPT count")) {
        CodeImage_SetLoadError("SCPT chunk is too short for its script count");
        return false;
    }
    // Widened to 64 bits because a count of 0x40000000 times 4 would wrap to 0 and pass. With size
    // 12, two scripts fit (8 <= 8) and three do not. The table from an earlier load is still
    // intact if this fails.
    if (uint64_t(n) * 4 > size - 4) {
        CodeImage_SetLoadError("SCPT chunk: " + std::to_string(n) + " scripts do not fit in its " +
                               std::to_string(size) + " bytes");
        return false;
    }
    DeleteAll();
    s_TableExists = true;
    s_Scripts.assign(n, nullptr);
    TableChanged();
    s_scriptNames.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        r.U32(pos + 4 + 4ull * i, &entry, "SCPT entry offset");
        // A zero offset leaves the slot null instead of closing the gap, so later scripts keep
        // their indices.
        if (entry == 0) continue;
        uint32_t nameOff = 0, code = 0;
        // A failed read ends the loop; scripts loaded so far stay in the table although the
        // function returns false.
        if (!r.U32(entry, &nameOff, "SCPT entry") || !r.U32(uint64_t(entry) + 4, &code, "SCPT entry")) break;
        const char* name = r.String(nameOff, "SCPT script name");
        if (!r.Ok()) break;
        const char* text = s_CodePresent ? nullptr : r.String(code, "SCPT script source");
        if (!r.Ok()) break;
        CScript* s = new CScript();
        s->LoadFromEntry(name, code, text);
        s_Scripts[i] = s;
        s_scriptNames[i] = DupString(name ? name : "");
    }
    TableChanged();
    if (!r.Ok()) {
        CodeImage_SetLoadError("SCPT chunk: " + r.Error());
        return false;
    }
    return true;
}

bool Script_Prepare() {
    // All scripts get their code before any code runs below, since that code may call any of them.
    for (size_t i = 0; i < s_Scripts.size(); ++i) {
        CScript* s = s_Scripts[i];
        if (!s) continue;
        if (!s->Compile()) {
            Runtime_Error("COMPILATION ERROR in Script: %s\n%s", s->m_pName ? s->m_pName : "", "");
            // Reached only in error-capture mode; otherwise Runtime_Error has thrown.
            return false;
        }
    }
    if (QV_HOOK_READY(g_VMDebugger.waitAtStart)) g_VMDebugger.waitAtStart();
    for (CCode* c : s_GlobalInitCode) delete c;
    s_GlobalInitCode.clear();
    for (int32_t index : s_GlobalInitList) {
        CCode* code = new CCode(index, 0);
        // Put in the list before it runs, so the list still owns it if the execution throws.
        s_GlobalInitCode.push_back(code);
        RValue result = RValue_MakeUndefined();
        Code_Execute(s_GlobalInstance, s_GlobalInstance, code, &result, 0);
        RValue_Free(&result);
    }
    if (s_ObjectSemantics) {
        for (size_t i = 0; i < s_Scripts.size(); ++i) {
            CScript* s = s_Scripts[i];
            // Only code that starts its own block: functions compiled into another script's block run when
            // that script's top-level code defines them.
            if (!s || !s->m_pCode || s->m_pCode->m_startOffset != 0) continue;
            RValue result = RValue_MakeUndefined();
            Script_Execute(int(i), s_GlobalInstance, s_GlobalInstance, 0, &result, nullptr);
            RValue_Free(&result);
        }
    }
    return true;
}

void Script_Free() {
    ReleaseConsole->Output("Script_Free called\n");
    DeleteAll();
    s_TableExists = false;
    for (CCode* c : s_GlobalInitCode) delete c;
    s_GlobalInitCode.clear();
}

// False means only that no such script exists. A script without code counts as run and leaves the
// result untouched, so callers should preset it, as Script_Prepare does.
bool Script_Execute(int index, QBObjectBase* self, QBObjectBase* other, int argc, RValue* result, RValue* args) {
    CScript* s = Script_Get(RawIndex(index));
    if (!s) return false;
    if (!s->m_pCode || !s->m_pCode->m_pVM || s->m_pCode->m_pVM->m_size == 0) return true;
    RValue scratch = RValue_MakeUndefined();
    Code_ExecuteWithArgs(self, other, s->m_pCode, result ? result : &scratch, self != nullptr ? 1 : 0, argc, args);
    RValue_Free(&scratch);
    // The argument values are released here after the run, so the caller must not free or read
    // them again.
    for (int i = 0; i < argc && args; ++i) RValue_Free(&args[i]);
    return true;
}

bool Script_Exists(int index) { return Script_Get(RawIndex(index)) != nullptr; }
int Script_Count() { return int(s_Scripts.size()); }

// Searches from the end, so the last of several equal names wins. Returns the raw slot, not the
// 100000-based number.
int Script_Find(const char* name) {
    if (!name) return -1;
    for (int i = int(s_scriptNames.size()) - 1; i >= 0; --i)
        if (s_Scripts[size_t(i)] && s_scriptNames[size_t(i)] && std::strcmp(s_scriptNames[size_t(i)], name) == 0)
            return i;
    return -1;
}

// Each slot is tested against both forms of the name, so a later plain match beats an earlier
// prefixed one. A match in slot 7 returns 100007.
int Script_FindAsset(const char* name) {
    if (!name) return -1;
    char prefixed[1024];
    std::snprintf(prefixed, sizeof prefixed, "%s%s", SCRIPT_PREFIX, name);
    for (int i = int(s_scriptNames.size()) - 1; i >= 0; --i) {
        const char* n = s_scriptNames[size_t(i)];
        if (!s_Scripts[size_t(i)] || !n) continue;
        if (std::strcmp(n, prefixed) == 0 || std::strcmp(n, name) == 0) return 100000 + i;
    }
    return -1;
}

// Gives a placeholder instead of null, which lets Script_GetName compare the result without a
// check.
const char* Script_GetRawName(int rawIndex) {
    if (rawIndex < 0 || rawIndex >= int(s_scriptNames.size()) || !s_Scripts[size_t(rawIndex)] ||
        !s_scriptNames[size_t(rawIndex)])
        return "<undefined>";
    return s_scriptNames[size_t(rawIndex)];
}

const char* Script_GetName(int index) {
    const char* n = Script_GetRawName(RawIndex(index));
    if (std::strncmp(n, SCRIPT_PREFIX, SCRIPT_PREFIX_LENGTH) == 0) return n + SCRIPT_PREFIX_LENGTH;
    return n;
}

// Finds nothing until Script_Prepare has run, because loading leaves m_pCode null.
CScript* Script_FindByCodeIndex(int32_t codeIndex) {
    for (CScript* s : s_Scripts)
        if (s && s->m_pCode && s->m_pCode->m_index == codeIndex) return s;
    return nullptr;
}

void Script_SetGlobalInitList(const std::vector<int32_t>& codeIndices) { s_GlobalInitList = codeIndices; }
void Script_SetObjectSemantics(bool on) { s_ObjectSemantics = on; }
void Script_SetGlobalInstance(QBObjectBase* global) { s_GlobalInstance = global; }
QBObjectBase* Script_GlobalInstance() { return s_GlobalInstance; }
// Must be set before Script_Load, which reads the entries by it, and stay the same until
// Script_Prepare, where Compile fails without code.
void Script_SetCodePresent(bool present) { s_CodePresent = present; }
const std::vector<CCode*>& Script_GlobalInitCode() { return s_GlobalInitCode; }
