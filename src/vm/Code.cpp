// Code.cpp: code objects, the global code list, the code table and Code_Execute.
#include "vm/Code.h"

#include "foundation/Hooks.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "vm/VMBuffer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// While true, Code_ExecuteWithArgs returns at once, running nothing and leaving the result
// untouched.
bool g_Code_OldExec = false;

namespace {
GameCodeView s_Game;
CodeDebugSource s_DebugSource;
TCodeRunner s_Runner = nullptr;
QV_HOOKS(QV_HOOK(s_Runner));

// Linked through m_pNext with the newest first; detached code objects are neither linked nor
// counted.
CCode* s_ListHead = nullptr;
int s_ListCount = 0;

// Owns its code objects. An entry may be null, which keeps the position Code_AddCode returned
// meaningful.
std::vector<CCode*> s_codeTable;

// Copied bytewise because offsets into the image need not be aligned.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t ReadU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
} // namespace

VMBuffer::~VMBuffer() {
    // The prepared form is released first, while the buffer's fields and bytes are still intact.
    VMBuffer_ReleasePrepared(this);
    if (m_ownsBuffer) delete[] m_pBuffer;
}

void Code_SetGameCode(const GameCodeView& view) { s_Game = view; }
const GameCodeView& Code_GetGameCode() { return s_Game; }
void Code_SetDebugSource(const CodeDebugSource& source) { s_DebugSource = source; }

CCode::CCode(int32_t indexArg, int flag) {
    m_constValue = RValue_MakeUndefined();
    // The sign bit is a marker, not part of the index: 0x80000005 selects entry 5, then sets
    // CODE_FLAG_STATICS and keeps the object off the global list.
    const int32_t index = indexArg & 0x7FFFFFFF;
    m_index = index;
    // Entries were range-checked by the loader's validation; the checks below keep a code object made
    // for a stale or foreign index from reading outside the image all the same.
    const GameCodeView& g = s_Game;
    bool made = false;
    if (g.image && uint32_t(index) < g.count) {
        uint32_t entry = ReadU32(g.offsets + 4u * uint32_t(index));
        uint32_t header = g.newerLayout ? 20 : 8;
        // Testing entry against imageSize first keeps the unsigned subtraction from wrapping round
        // to a huge value.
        if (entry != 0 && entry <= g.imageSize && g.imageSize - entry >= header) {
            const uint8_t* e = g.image + entry;
            uint32_t nameOff = ReadU32(e);
            uint32_t length = ReadU32(e + 4);
            uint64_t codeStart;
            if (g.newerLayout) {
                int32_t rel;
                std::memcpy(&rel, e + 12, 4);
                // The signed offset counts from its own field at byte 12: entry 1000 with rel -200
                // gives 812. A sum below zero becomes a huge unsigned number, which the range
                // check below rejects.
                codeStart = uint64_t(int64_t(entry) + 12 + rel);
                m_startOffset = int32_t(ReadU32(e + 16));
                m_locals = ReadU16(e + 8);
                // One word holds both values: the low 13 bits are the argument count, the top 3
                // the flags. 0x4002 gives 2 arguments and flags 2.
                m_args = ReadU16(e + 10) & 0x1FFF;
                m_flags = uint32_t(ReadU16(e + 10)) >> 13;
            } else {
                codeStart = entry + 8;
            }
            if (codeStart <= g.imageSize && g.imageSize - codeStart >= length) {
                m_pVM = new VMBuffer();
                // Points straight into the game image, so the image must outlive this object; the
                // const_cast grants no leave to write there.
                m_pVM->m_pBuffer = const_cast<uint8_t*>(g.image + codeStart);
                m_pVM->m_size = int32_t(length);
                // Both layouts take the locals and argument words from offsets 8 and 10.
                if (entry + 12 <= g.imageSize) {
                    m_pVM->m_numLocalsUsed = ReadU16(e + 8);
                    m_pVM->m_argWord = ReadU16(e + 10);
                }
                made = true;
            }
            m_pName =
                (nameOff != 0 && nameOff < g.imageSize) ? reinterpret_cast<const char*>(g.image + nameOff) : nullptr;
            const CodeDebugSource& d = s_DebugSource;
            m_pSourceText = size_t(index) < d.sourceCount ? d.sources[index] : nullptr;
            const uint8_t* lines = size_t(index) < d.lineCount ? d.lines[index].data : nullptr;
            const uint32_t lineBytes = lines ? d.lines[index].bytes : 0;
            // Line data under 8 bytes is ignored, and the upper bound keeps the int32_t size from
            // turning negative.
            if (lines && lineBytes >= 8 && lineBytes <= uint32_t(INT32_MAX)) {
                m_pVMDebugInfo = new VMBuffer();
                m_pVMDebugInfo->m_pBuffer = const_cast<uint8_t*>(lines);
                m_pVMDebugInfo->m_size = int32_t(lineBytes);
            }
        }
    }
    // Reached when the entry gave neither code nor a name, for instance with no image set or an
    // index past the count.
    if (!made && !m_pName) m_pSourceText = "";
    if (indexArg < 0) m_flags |= CODE_FLAG_STATICS;
    m_kind = (flag == 1) ? CODE_KIND_FLAGGED : CODE_KIND_PLAIN;
    if (indexArg >= 0) {
        m_pNext = s_ListHead;
        s_ListHead = this;
        ++s_ListCount;
    } else {
        m_detached = true;
    }
}

CCode::~CCode() {
    if (!m_detached) {
        // Walking the links rather than the nodes lets the head be removed like any other entry.
        for (CCode** p = &s_ListHead; *p; p = &(*p)->m_pNext) {
            if (*p == this) {
                *p = m_pNext;
                --s_ListCount;
                break;
            }
        }
    }
    // Only the two buffer objects and the constant are released; the name and source text are
    // borrowed pointers.
    delete m_pVM;
    delete m_pVMDebugInfo;
    RValue_Free(&m_constValue);
}

CCode* Code_ListHead() { return s_ListHead; }
int Code_ListCount() { return s_ListCount; }

int Code_AddCode(int32_t index, int flag) {
    int position = int(s_codeTable.size());
    CCode* code = nullptr;
    // Without a game image, or for index -1, a null is still appended, so later positions do not
    // shift.
    if (s_Game.image && s_Game.count > 0 && index != -1) code = new CCode(index, flag);
    s_codeTable.push_back(code);
    return position;
}

CCode* Code_GetCode(int position) {
    if (position < 0 || position >= int(s_codeTable.size())) return nullptr;
    return s_codeTable[size_t(position)];
}

int Code_TableCount() { return int(s_codeTable.size()); }

void Code_FreeTable() {
    // Each destructor also unlinks its object from the global list, so that list must still be
    // intact here.
    for (CCode* c : s_codeTable) delete c;
    s_codeTable.clear();
}

void Code_SetRunner(TCodeRunner runner) { s_Runner = runner; }
bool Code_HasRunner() { return s_Runner != nullptr; }
TCodeRunner Code_Runner() { return s_Runner; }

bool Code_Execute(QBObjectBase* self, QBObjectBase* other, CCode* code, RValue* result, int flag) {
    // Passes on the arguments of the call now running, so the code sees its caller's arguments.
    return Code_ExecuteWithArgs(self, other, code, result, flag, VM_CurrentArgCount, VM_CurrentArgs);
}

bool Code_ExecuteWithArgs(QBObjectBase* self, QBObjectBase* other, CCode* code, RValue* result, int flag, int argc,
                          RValue* args) {
    if (g_Code_OldExec || !code) return true;
    // Cleared before the constant case too, so an error left by earlier code is not taken for this
    // one's.
    Runtime_ClearErrorRaised();
    if (code->m_kind == CODE_KIND_CONSTANT) {
        if (result) {
            // The old value is released before being overwritten, so result must hold a valid
            // value on entry.
            RValue_Free(result);
            RValue_CopyInto(result, &code->m_constValue);
        }
        return true;
    }
    // Empty code, or no installed runner, counts as success and leaves result as the caller set
    // it.
    if (code->m_pVM && code->m_pVM->m_size != 0 && s_Runner) {
        s_Runner(code, self, other, result, nullptr, argc, args, flag, nullptr);
    }
    return true;
}

bool Script_ExecuteCode(QBObjectBase* self, QBObjectBase* other, CCode* code, RValue* result, int flag) {
    return Code_Execute(self, other, code, result, flag);
}

const char* Code_GetSourceText(const CCode* code) { return (code && code->m_pSourceText) ? code->m_pSourceText : ""; }
