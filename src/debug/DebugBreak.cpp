// DebugBreak.cpp: breakpoints (break words written over instruction words), the step state and its rule, and the
// compiled expressions of breakpoint conditions and watches, run in a run of their own named "watch".
//
// Addresses come from the debugger: one is used only when it is the address of an instruction word inside a code
// block of the loaded game (Debug_IsInstructionAddress), so nothing is ever written anywhere else. Every poll of
// the server happens with the breakpoints restored, so the words saved and the bytecode the requests read are the
// real instructions.
#include <cstring>
#include <memory>

#include "debug/DebugInternal.h"
#include "debug/DebugLink.h"
#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "value/Error.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Instruction.h"
#include "vm/LineTable.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "world/Instance.h"

bool (*g_DebugExpressionRunner)(const DebugExpression& expression, RValue* result) = Debug_RunExpression;
QV_HOOKS(QV_HOOK(g_DebugExpressionRunner));

namespace {

struct Breakpoint {
    uint32_t savedWord = 0;
    uint64_t address = kEmpty;
    std::vector<uint8_t> condition;
    bool hasCondition = false;
    static constexpr uint64_t kEmpty = 0xFFFFFFFFu;
};

Breakpoint s_breakpoints[kDebugBreakpointCount];
bool s_rearmAfterBreak = false;
// The code list the breakpoints were last checked against: when code objects come or go (a game loaded again),
// every breakpoint is checked again before a word is written, and one no longer inside loaded code is dropped.
const CCode* s_checkedHead = nullptr;
int s_checkedCount = 0;
bool s_evaluating = false;
uint32_t s_instructionCount = 0;

uint32_t ReadWord(uint64_t address) {
    uint32_t w;
    memcpy(&w, reinterpret_cast<const void*>(uintptr_t(address)), 4);
    return w;
}

// A word written over prepared code may be another code object's operand (code objects can share the image's bytes):
// the write moves VMBuffer_Generation on, so that no call site goes on with the script it kept (VMBuffer_KeptCallee)
// where the operand that named it is no longer there.
void WriteWord(uint64_t address, uint32_t w) {
    memcpy(reinterpret_cast<void*>(uintptr_t(address)), &w, 4);
    ++VMBuffer_Generation;
}

Breakpoint* Find(uint64_t address) {
    for (Breakpoint& b : s_breakpoints)
        if (b.address == address) return &b;
    return nullptr;
}

void Add(uint64_t address, std::vector<uint8_t> condition, bool hasCondition) {
    if (Find(address)) return;
    if (!Debug_IsInstructionAddress(address)) {
        DebugConsole->Output("Debugger: breakpoint at 0x%llx is not an instruction of the game's code, ignored\n",
                             static_cast<unsigned long long>(address));
        return;
    }
    for (Breakpoint& b : s_breakpoints) {
        if (b.address != Breakpoint::kEmpty) continue;
        b.address = address;
        b.condition = std::move(condition);
        b.hasCondition = hasCondition;
        b.savedWord = ReadWord(address);
        return;
    }
}

void Remove(uint64_t address) {
    if (Breakpoint* b = Find(address)) {
        b->address = Breakpoint::kEmpty;
        b->savedWord = 0;
        b->condition.clear();
        b->hasCondition = false;
    }
}

// The source line of the instruction at the run's pc, -1 when the code has no line information.
int LineOf(const VMExec* run) {
    DebugInfoEntry e;
    if (!VM_RunSource(run) || !DebugInfo_Find(static_cast<const VMBuffer*>(VM_RunDebugInfo(run)), run->pc, &e))
        return -1;
    return Debug_GetLineFromOffset(&e, VM_RunSource(run));
}

// A condition halts when it fails or its result's payload, read as a real, is above 0.5.
bool ConditionHalts(const Breakpoint& b) {
    if (!b.hasCondition || !g_GameHeader.newerRuntime) return true;
    DebugRequest request(b.condition.data(), b.condition.size());
    DebugExpression expression;
    RValue result = RValue_MakeUndefined();
    bool failed = !Debug_ReadExpression(request, &expression) || !g_DebugExpressionRunner(expression, &result);
    double payload = 0;
    memcpy(&payload, &result, 8);
    RValue_Free(&result);
    return failed || payload > 0.5;
}

void Halt(VMExec* run) {
    run->currentPc = run->pc;
    Debug_RestoreBreakpoints();
    if (g_DebugLink.server) Debug_PauseLoop();
    s_rearmAfterBreak = true;
}

// The break handler: the VM stepped pc back onto the break word and runs what is there once this returns.
void OnBreak(VMExec* run) {
    const uint64_t address = uint64_t(uintptr_t(run->codeBytes)) + run->pc;
    const Breakpoint* b = Find(address);
    const bool halt = !b || ConditionHalts(*b);
    if (halt) {
        Halt(run);
    } else {
        Debug_RestoreBreakpoints();
        s_rearmAfterBreak = true;
    }
}

// Before each instruction of a debugged run (a debugger is attached).
void OnInstruction(VMExec* run) {
    if (s_evaluating) return;
    if (s_rearmAfterBreak) {
        s_rearmAfterBreak = false;
        Debug_ArmBreakpoints();
    }
    if (++s_instructionCount >= 20001) {
        s_instructionCount = 0;
        if (Timing_Time() - g_DebugLink.lastUpdate > 500000) Debug_Update();
    }
    if (!g_DebugLink.server || g_DebugLink.stepMode < 0) return;
    if (!VM_RunSource(run)) return;
    const int line = LineOf(run);
    if (VM_RunSource(run) == g_DebugLink.stepSource && line == g_DebugLink.stepLine) return;
    const int32_t depth = Debug_CurrentDepth();
    bool halt = false;
    switch (g_DebugLink.stepMode) {
    case 0: halt = true; break;
    case 1: halt = depth <= g_DebugLink.stepDepth; break;
    case 2: halt = depth <= g_DebugLink.stepDepth && VM_RunSource(run) != g_DebugLink.stepSource; break;
    default: break;
    }
    if (!halt) return;
    g_DebugLink.stepMode = -1;
    Halt(run);
    if (s_rearmAfterBreak) {
        s_rearmAfterBreak = false;
        Debug_ArmBreakpoints();
    }
}

int FindGameString(const char* text) {
    if (!text) return -1;
    for (int i = 0; i < VM_StringConstants.Count(); ++i)
        if (const char* s = VM_StringConstants[i].text; s && strcmp(s, text) == 0) return i;
    return -1;
}

bool PatchWord(std::vector<uint8_t>& code, uint64_t at, uint32_t value) {
    if (at + 4 > code.size()) return false;
    memcpy(code.data() + at, &value, 4);
    return true;
}

uint32_t WordAt(const std::vector<uint8_t>& code, uint64_t at) {
    uint32_t w = 0;
    memcpy(&w, code.data() + at, 4);
    return w;
}

} // namespace

void Debug_ClearBreakpoints() {
    // Words still armed go back first: an empty table must leave no break word behind.
    Debug_RestoreBreakpoints();
    for (Breakpoint& b : s_breakpoints) {
        b.address = Breakpoint::kEmpty;
        b.savedWord = 0;
        b.condition.clear();
        b.hasCondition = false;
    }
    s_rearmAfterBreak = false;
}

namespace {
void DropStaleBreakpoints() {
    if (Code_ListHead() == s_checkedHead && Code_ListCount() == s_checkedCount) return;
    for (Breakpoint& b : s_breakpoints)
        if (b.address != Breakpoint::kEmpty && !Debug_IsInstructionAddress(b.address)) Remove(b.address);
    s_checkedHead = Code_ListHead();
    s_checkedCount = Code_ListCount();
}
} // namespace

void Debug_RestoreBreakpoints() {
    DropStaleBreakpoints();
    for (const Breakpoint& b : s_breakpoints)
        if (b.address != Breakpoint::kEmpty) WriteWord(b.address, b.savedWord);
}

void Debug_ArmBreakpoints() {
    if (g_DebugLink.breakpointsLifted) return;
    DropStaleBreakpoints();
    for (const Breakpoint& b : s_breakpoints)
        if (b.address != Breakpoint::kEmpty) WriteWord(b.address, kDebugBreakWord);
}

void Debug_RearmBreakpoints() {
    if (g_DebugLink.server && g_DebugLink.breakpointsLifted) {
        g_DebugLink.breakpointsLifted = false;
        Debug_ArmBreakpoints();
    }
}

int Debug_BreakpointCount() {
    int n = 0;
    for (const Breakpoint& b : s_breakpoints)
        if (b.address != Breakpoint::kEmpty) ++n;
    return n;
}

bool Debug_IsInstructionAddress(uint64_t address) {
    for (CCode* c = Code_ListHead(); c; c = c->m_pNext) {
        const VMBuffer* vm = c->m_pVM;
        if (!vm || !vm->m_pBuffer || vm->m_size <= 0) continue;
        const uint64_t start = uint64_t(uintptr_t(static_cast<uint8_t*>(vm->m_pBuffer)));
        if (address < start || address >= start + uint64_t(vm->m_size)) continue;
        const uint64_t offset = address - start;
        if (offset % 4 != 0) return false;
        uint64_t pc = 0;
        while (pc < offset) {
            uint32_t w;
            memcpy(&w, vm->m_pBuffer + pc, 4);
            // An armed breakpoint's instruction is the word it saved.
            if (w == kDebugBreakWord)
                if (const Breakpoint* b = Find(start + pc)) w = b->savedWord;
            pc += VM_WordLength(w);
        }
        return pc == offset;
    }
    return false;
}

void Debug_ReadBreakpoints(DebugRequest& request) {
    const uint32_t count = request.U32();
    if (request.Failed()) return;
    g_DebugLink.breakpointsReceived = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t address = request.U64();
        const uint32_t enable = request.U32();
        std::vector<uint8_t> condition;
        bool hasCondition = false;
        if (g_GameHeader.newerRuntime) {
            const uint32_t length = request.U32();
            const uint8_t* bytes = request.Take(length);
            if (bytes && length > 0) {
                condition.assign(bytes, bytes + length);
                hasCondition = true;
            }
        }
        if (request.Failed()) return;
        if (enable)
            Add(address, std::move(condition), hasCondition);
        else
            Remove(address);
    }
}

int32_t Debug_CurrentDepth() {
    int32_t depth = 0;
    for (VMExec* run = VM_CurrentExec; run; run = run->older) depth += int32_t(run->callDepth) + 1;
    return depth;
}

void Debug_StartStep(int mode) {
    VMExec* run = VM_CurrentExec;
    if (!run) {
        g_DebugLink.stepLine = -1;
        g_DebugLink.stepSource = nullptr;
        g_DebugLink.stepDepth = 0;
    } else {
        g_DebugLink.stepLine = LineOf(run);
        g_DebugLink.stepSource = VM_RunSource(run);
        g_DebugLink.stepDepth = Debug_CurrentDepth();
    }
    g_DebugLink.paused = false;
    g_DebugLink.stepMode = mode;
}

bool Debug_ReadExpression(DebugRequest& request, DebugExpression* out) {
    // A fix-up that points outside the code makes the expression malformed, but the rest of it is still read so a
    // batch that carries it stays readable.
    bool malformed = false;
    out->name = request.CountedString();
    const uint32_t length = request.U32();
    if (const uint8_t* code = request.Take(length)) out->code.assign(code, code + length);
    // Variable fix-ups: the operand's low 27 bits become the variable's id.
    const uint32_t groups = request.U32();
    for (uint32_t g = 0; g < groups && !request.Failed(); ++g) {
        const std::string name = request.CountedString();
        const uint32_t n = request.U32();
        for (uint32_t i = 0; i < n && !request.Failed(); ++i) {
            const uint32_t scope = request.U32();
            const uint32_t offset = request.U32();
            if (request.Failed()) break;
            const int id = scope <= 4 ? Code_Variable_FindForDebugger(name.c_str(), int(scope), FindGameString,
                                                                      VM_CurrentExec != nullptr)
                                      : -1;
            if (id < 0) out->unresolved = true;
            const uint64_t at = uint64_t(offset) + 4;
            if (at + 4 > out->code.size())
                malformed = true;
            else
                PatchWord(out->code, at, (WordAt(out->code, at) & 0xF8000000u) | (uint32_t(id) & 0x07FFFFFFu));
        }
    }
    // Function fix-ups: the operand becomes the function's index.
    const uint32_t functionGroups = request.U32();
    for (uint32_t g = 0; g < functionGroups && !request.Failed(); ++g) {
        const std::string name = request.CountedString();
        const uint32_t n = request.U32();
        int index = -1;
        if (!Code_Function_Find(name.c_str(), &index)) index = -1;
        for (uint32_t i = 0; i < n && !request.Failed(); ++i) {
            const uint32_t offset = request.U32();
            if (request.Failed()) break;
            if (index < 0) out->unresolved = true;
            if (!PatchWord(out->code, uint64_t(offset) + 4, uint32_t(index))) malformed = true;
        }
    }
    const uint32_t strings = request.U32();
    for (uint32_t i = 0; i < strings && !request.Failed(); ++i) out->strings.push_back(request.CountedString());
    // String pushes: the instruction before the operand becomes a push of the expression's own string table.
    const uint32_t pushes = request.U32();
    for (uint32_t i = 0; i < pushes && !request.Failed(); ++i) {
        const uint32_t offset = request.U32();
        if (request.Failed()) break;
        if (offset < 4 || !PatchWord(out->code, uint64_t(offset) - 4, 0xC0070000u)) malformed = true;
    }
    return !malformed && !request.Failed();
}

bool Debug_RunExpression(const DebugExpression& expression, RValue* result) {
    // Names the game does not know would run with made-up ids: such an expression is not run. Neither is one asked
    // for while a dialog holds the main thread: the interpreter is the main thread's.
    if (expression.unresolved || expression.code.empty() || expression.code.size() % 4 != 0 || Debug_OnLinkThread())
        return false;
    VMExec* const current = VM_CurrentExec;
    auto code = std::make_unique<CCode>(-1, 0);
    code->m_pVM = new VMBuffer();
    code->m_pVM->m_pBuffer = new uint8_t[expression.code.size() + 8]();
    memcpy(code->m_pVM->m_pBuffer, expression.code.data(), expression.code.size());
    code->m_pVM->m_size = int32_t(expression.code.size());
    code->m_pVM->m_ownsBuffer = true;
    code->m_pName = "watch";
    code->m_pSourceText = "";

    std::vector<const char*> strings;
    for (const std::string& s : expression.strings) strings.push_back(s.c_str());
    VM_DebugExpressionStrings = strings.data();
    VM_DebugExpressionStringCount = int(strings.size());

    const bool captureWas = g_ErrorCaptureMode, raisedWas = g_ErrorRaised, displayWas = g_ErrorDisplay;
    const int32_t stepWas = g_DebugLink.stepMode;
    const bool evaluatingWas = s_evaluating;
    g_ErrorCaptureMode = true;
    g_ErrorRaised = false;
    g_ErrorDisplay = false;
    g_DebugLink.stepMode = -1;
    s_evaluating = true;
    bool failed = false;
    // With no code running, the watch runs on the evaluation instance as self and other: what it stores there stays
    // for the next watch.
    QBObjectBase* self = current ? current->self : Instance_EvaluationInstance();
    QBObjectBase* other = current ? current->other : self;
    VMLocals locals{current ? current->locals : nullptr, current ? current->localsCount : 0};
    try {
        VM_Exec(code.get(), self, other, result, current && current->locals ? &locals : nullptr, 0, nullptr);
    } catch (const QBQVLException&) {
        failed = true;
    }
    failed = failed || g_ErrorRaised;
    VM_CurrentExec = current;
    s_evaluating = evaluatingWas;
    g_DebugLink.stepMode = stepWas;
    g_ErrorCaptureMode = captureWas;
    g_ErrorRaised = raisedWas;
    g_ErrorDisplay = displayWas;
    VM_DebugExpressionStrings = nullptr;
    VM_DebugExpressionStringCount = 0;
    return !failed;
}

void Debug_EvaluateWatch(DebugRequest& request, RValue* result) {
    DebugExpression expression;
    *result = RValue_MakeUndefined();
    const bool ok = Debug_ReadExpression(request, &expression) && g_DebugExpressionRunner(expression, result);
    if (!ok) {
        RValue_Free(result);
        result->kind = VALUE_STRING;
        result->flags = 0;
        result->pRefString = RefString_Create("Unable to evaluate");
    }
}

void Debug_InstallVMHooks() {
    g_VMDebugger.pause = OnBreak;
    g_VMDebugger.instruction = OnInstruction;
    g_VMDebugger.waitAtStart = Debug_WaitForDebugger;
    g_VMDebugger.showError = Debug_ShowError;
}
