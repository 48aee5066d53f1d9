// Script.h: script assets (CScript), the script table, the SCPT chunk reader and script preparation.
//
// A script names a CODE entry; preparation gives every script its code object, runs the global
// initialisation code (the GLOB list) and, with object semantics on, every script's top-level code.
// Names are stored with the compiler's prefix "qvl_Script_"; Script_GetName drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vm/Code.h" // VMPlanField

struct RValue;
class CCode;
class QBObjectBase;

constexpr const char* SCRIPT_PREFIX = "qvl_Script_";
constexpr int SCRIPT_PREFIX_LENGTH = 11;

class CScript {
public:
    CScript() = default;
    virtual ~CScript();
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // With a CODE chunk: makes the code object for the code index; without one: false.
    bool Compile();
    // Sets the name, drops any code object, stores the code index (or, without a CODE chunk, a copy of
    // the source text at that offset).
    void LoadFromEntry(const char* name, uint32_t codeIndexOrText, const char* sourceText);

    VMPlanField<CCode*> m_pCode{nullptr}; // a call site keeps the code it found (VMBuffer.h: VMBuffer_KeptCallee)
    QBObjectBase* m_pStatics = nullptr;
    int32_t m_codeIndex = -1;
    char* m_pSource = nullptr; // games without a CODE chunk only
    const char* m_pName = nullptr;
};

// Empties the table (writing "Script_Init called with Script_Main_number %d\n" when one exists).
void Script_Init();
// Reads the SCPT chunk (bounds-checked against the loaded image). False, with the load error set, when
// an entry or name lies outside the file.
bool Script_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Compiles every script, runs the global-initialisation code and (object semantics) every script's
// top-level code. Errors take the runtime-error path (Runtime_Error throws).
bool Script_Prepare();
void Script_Free();
// Runs script (raw index or 100000 + raw) with self and other; the arguments are consumed (released
// and left undefined). False when the script does not exist.
bool Script_Execute(int index, QBObjectBase* self, QBObjectBase* other, int argc, RValue* result, RValue* args);
// The script table itself (raw index -> script, null entries for gaps), read in place by Script_Get, which script
// calls make for every call: its cells and their count as two plain words, which Script.cpp sets again whenever the
// table is made or emptied (the table's length changes nowhere else), so that the read takes no vector's two ends. Both
// are VMPlanField, and Script.cpp moves VMBuffer_Generation on when it fills the cells: a call site that kept the code
// of a script (VMBuffer_KeptCallee) looks it up again after any change of the table.
extern VMPlanField<CScript* const*> g_ScriptCells;
extern VMPlanField<uint32_t> g_ScriptCellCount;
inline CScript* Script_Get(int rawIndex) {
    return static_cast<uint32_t>(rawIndex) < g_ScriptCellCount ? g_ScriptCells[static_cast<uint32_t>(rawIndex)]
                                                               : nullptr;
}
bool Script_Exists(int index);
int Script_Count();
int Script_Find(const char* name);
int Script_FindAsset(const char* name);
const char* Script_GetName(int index);
const char* Script_GetRawName(int rawIndex);
CScript* Script_FindByCodeIndex(int32_t codeIndex);

// Preparation inputs from the loader: the GLOB list, the object-semantics flag (header flag 0x8000),
// the global instance that self/other name during preparation, and whether the game has a CODE chunk.
void Script_SetGlobalInitList(const std::vector<int32_t>& codeIndices);
void Script_SetObjectSemantics(bool on);
void Script_SetGlobalInstance(QBObjectBase* global);
QBObjectBase* Script_GlobalInstance();
void Script_SetCodePresent(bool present);
// The global-initialisation code objects made by preparation.
const std::vector<CCode*>& Script_GlobalInitCode();
