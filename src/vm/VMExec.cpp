// VMExec.cpp: runs (VM_Exec), the value stack and its pool, entering and leaving script calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "foundation/Hooks.h"
#include "platform/QuitSignal.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "vm/ErrStreamConsole.h"
#include "vm/JSRuntime.h"
#include "vm/LineTable.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "vm/VMBuffer.h"
#include "vm/VMInternal.h"

VMExec* VM_CurrentExec = nullptr;
RValue* VM_CurrentArgs = nullptr;
int32_t VM_CurrentArgCount = 0;

bool VM_DebugLoop = false;
VMPlanField<bool> VM_Trace{false};
bool VM_BadRefsIgnored = false;
bool VM_ObjectSemantics = false;
bool (*VM_ObjectComparison)(int how, const RValue* left, const RValue* right) = nullptr;
QV_HOOKS(QV_HOOK(VM_ObjectComparison));
double VM_CompareEpsilon = 0.00001;
uint32_t VM_BranchesLeft = VM_BRANCHES_PER_PUMP;
bool VM_BranchesCounted() {
    if (VM_StopDue()) {
        VM_BranchesLeft = 1;
        return true;
    }
    VM_BranchesLeft = VM_BRANCHES_PER_PUMP;
    if (QV_HOOK_READY(g_VMRunServices.processMessages)) g_VMRunServices.processMessages();
    return false;
}

// ---- stopping on a termination request ----------------------------------------------------------------------

namespace {
// What the stop's exception carries: a pointer to this mark, which no script value holds.
const char s_stopMark = 0;
} // namespace

bool VM_StopDue() { return Platform_StopRequested() && !g_ErrorCaptureMode; }

void VM_RaiseStop() {
    // The request becomes the quit message here when the run has not taken it yet: the game ends once the stop has
    // unwound the code.
    if (Platform_QuitPending() && QV_HOOK_READY(g_VMRunServices.processMessages)) g_VMRunServices.processMessages();
    throw QBQVLException(RValue_MakePtr(const_cast<char*>(&s_stopMark)));
}

bool VM_IsStop(const QBQVLException& e) {
    const RValue& v = e.Value();
    return RValue_Kind(&v) == VALUE_PTR && v.ptr == &s_stopMark;
}

VMWorld VM_World = {};
bool VM_InstanceNotFound = false;
uint64_t VM_TargetsEpoch = 1; // the kept answers' table starts at 0: nothing there is current
const char VM_NoInstanceMark = 0;
QBObjectBase* VM_KnownInstance = VM_NoInstanceKnown();

QBObjectBase* VM_SavedElementContainer = nullptr;

// ---- errors -----------------------------------------------------------------------------------------------------

void VM_RaiseError(VMExec* run, const char* fmt, ...) {
    char msg[RUNTIME_ERROR_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    VM_Error(run, "%s", msg);
    // Error-capture mode: VM_Error returned. End the run so nothing more of it executes.
    if (run) {
        run->pc = run->length;
        run->callDepth = 0;
    }
}

void VM_RaiseItemsShort(VMExec* run, uint32_t w) {
    const char* name = VM_WordIsExtended(w) ? VM_ExtInfo(VM_WordFieldSigned(w)).name : VM_WordName(w);
    VM_RaiseError(run, "%s :: not enough items on the stack", name);
}

void VM_ThrowScriptError(const char* errorName, const char* fmt, ...) {
    char msg[RUNTIME_ERROR_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    // In error-capture mode nothing may be thrown: the attempt only learns that an error was raised.
    if (!g_ErrorCaptureMode) {
        if (std::strcmp(errorName, "TypeError") == 0) JS_ThrowTypeError(msg); // a runtime error without objects
        if (std::strcmp(errorName, "ReferenceError") == 0) JS_ThrowReferenceError(msg);
    }
    Runtime_Error("%s: %s", errorName, msg);
}

const char* VM_VariableName(int id) {
    const char* n = VM_World.variableName ? VM_World.variableName(id) : nullptr;
    return n ? n : "<unknown variable>";
}

// ---- the stack block pool ---------------------------------------------------------------------------------------
//
// Blocks of 32 KiB, cut 32 to a page from 1 MiB pages that are never released; a freed block goes back on the
// free list. Grown stacks are plain heap blocks.

namespace {
constexpr size_t kPagePayload = 1048576;
// Pages live for the process and are never released. A free block holds the link to the next free block in its
// first 8 bytes: taking and giving back a block, done for every run, is a couple of loads and stores on a plain
// global (no guard of a function-local static on the way).
uint8_t* s_freeBlocks = nullptr;

inline void Pool_Push(uint8_t* block) {
    std::memcpy(block, &s_freeBlocks, sizeof s_freeBlocks);
    s_freeBlocks = block;
}

// The newest page's blocks never handed out, lowest first. They are cut from the page one at a time when the free
// list is empty, so a page costs only the blocks that are used: a small game's runs touch one or two of its 32
// blocks, and linking all of them up front faulted every block's first page of memory in at start-up.
uint8_t* s_freshBlocks = nullptr;
uint8_t* s_freshEnd = nullptr;

// The next block never used (the free list is empty), from a new page when the newest one is used up.
__attribute__((noinline)) uint8_t* Pool_TakeFresh() {
    if (s_freshBlocks == s_freshEnd) {
        static std::vector<uint8_t*>* pages = new std::vector<uint8_t*>; // keeps the pages reachable
        uint8_t* page = static_cast<uint8_t*>(std::aligned_alloc(VM_STACK_BLOCK, kPagePayload));
        if (!page) throw std::bad_alloc();
        pages->push_back(page);
        s_freshBlocks = page;
        s_freshEnd = page + kPagePayload;
    }
    uint8_t* b = s_freshBlocks;
    s_freshBlocks += VM_STACK_BLOCK;
    return b;
}

inline uint8_t* Pool_Take() {
    uint8_t* b = s_freeBlocks;
    if (__builtin_expect(!b, 0)) return Pool_TakeFresh();
    std::memcpy(&s_freeBlocks, b, sizeof s_freeBlocks);
    return b;
}

inline void Stack_Release(uint8_t* block, bool fromPool) {
    if (fromPool)
        Pool_Push(block);
    else
        std::free(block);
}

// Machine-stack position of the outermost run; nested runs measure against it.
uintptr_t s_machineStackTop = 0;
constexpr uintptr_t kMachineStackBudget = 4u << 20;
} // namespace

bool VM_MachineStackLow() {
    char here;
    uintptr_t pos = reinterpret_cast<uintptr_t>(&here);
    return s_machineStackTop != 0 && s_machineStackTop > pos && s_machineStackTop - pos > kMachineStackBudget;
}

// ---- growing ------------------------------------------------------------------------------------------------------

uint8_t* VM_GrowStack(uint8_t* sp, VMExec* run, uint32_t need) {
    if (need < VM_STACK_SLACK) need = VM_STACK_SLACK;
    if (static_cast<size_t>(sp - run->stackBase) >= need) return sp;
    size_t used = run->stackBase + run->stackSize - sp;
    // Grow geometrically (at least one 16 KiB step): a deep recursion copies the stack O(log n) times, not O(n).
    size_t grow = run->stackSize > VM_STACK_GROW ? run->stackSize : VM_STACK_GROW;
    while (run->stackSize + grow - used < need) grow += VM_STACK_GROW;
    size_t newSize = run->stackSize + grow;
    if (newSize > VM_MAX_STACK_BYTES) {
        // The try blocks of the call that ran out of stack do not take the error: code that catches its own overflow
        // and pushes on would never end.
        if (run->frame && run->frame->marker == VM_FRAME_MARKER && run->frame->tryRecord) VM_FreeTryRecords(run->frame);
        Runtime_Error("Stack overflow detected - %s", VM_RunName(run) ? VM_RunName(run) : "<unknown>");
        // Error-capture mode: end the run; the slack that is left keeps this instruction inside the block.
        run->pc = run->length;
        run->callDepth = 0;
        return sp;
    }
    uint8_t* block = static_cast<uint8_t*>(std::calloc(1, newSize));
    if (!block) {
        Runtime_Error("Memory allocation failed: Attempting to allocate %llu bytes\n",
                      static_cast<unsigned long long>(newSize));
        run->pc = run->length;
        run->callDepth = 0;
        return sp;
    }
    std::memcpy(block + grow, run->stackBase, run->stackSize);
    const uintptr_t oldBase = reinterpret_cast<uintptr_t>(run->stackBase), oldSize = run->stackSize;
    const uintptr_t delta = reinterpret_cast<uintptr_t>(block + grow) - oldBase; // modulo 2^64
    // Every pointer into the old block moves with it: the run's and each frame's (frame, arguments, own locals), and
    // the frames the run noted.
    auto move = [&](auto*& p) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(p);
        if (at - oldBase < oldSize) p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(at + delta);
    };
    if (VM_CurrentArgs == run->args) move(VM_CurrentArgs);
    move(run->frame);
    move(run->args);
    move(run->locals);
    move(run->abandonedFrame);
    move(run->opFrame);
    for (VMFrame* f = run->frame; f && f->marker == VM_FRAME_MARKER; f = f->prevFrame) {
        move(f->prevFrame);
        move(f->callerArgs);
        move(f->callerLocals);
    }
    Stack_Release(run->stackBase, run->stackFromPool != 0);
    run->stackFromPool = 0;
    run->stackBase = block;
    run->stackSize = static_cast<uint32_t>(newSize);
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(sp) + delta);
}

// ---- frames -------------------------------------------------------------------------------------------------------

namespace {

// Zeroes a record of the run's set-up with plain 16-byte stores (and one 8-byte store for an odd word): a
// constant-size memset of this length becomes a string instruction whose start-up costs more than the stores, and a
// run is set up for every event.
typedef uint64_t __attribute__((may_alias)) RecordWord; // may stand for any field of the record
typedef uint64_t __attribute__((vector_size(16), may_alias, aligned(8))) RecordPair;
template <class T>
inline void ZeroRecord(T* record) {
    static_assert(sizeof(T) % 8 == 0, "whole words");
    RecordPair* pairs = reinterpret_cast<RecordPair*>(record);
#pragma GCC unroll 32
    for (size_t i = 0; i < sizeof(T) / 16; ++i) pairs[i] = RecordPair{0, 0};
    if (sizeof(T) % 16) reinterpret_cast<RecordWord*>(record)[sizeof(T) / 8 - 1] = 0;
}

// New locals of `count` cells below `at` (which is 16-aligned); all start unset.
inline RValue* MakeStackLocals(uint8_t* at, uint32_t count) {
    RValue* l = reinterpret_cast<RValue*>(at) - count;
    for (uint32_t i = 0; i < count; ++i) l[i] = RValue_MakeUnset();
    return l;
}

inline void ReleaseCells(RValue* cells, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) RValue_Free(&cells[i]);
}
} // namespace

uint8_t* VM_PushFrame(CCode* script, int argc, uint8_t* sp, VMExec* run, VMLocals* locals,
                      QBObjectBase* argumentsObject) {
    if (!script) {
        VM_RaiseError(run, "call to non-existent script\n");
        return sp;
    }
    if (!script->m_pVM || script->m_pVM->m_size <= 0) {
        // No code: the call yields undefined in place of its arguments.
        RValue* a = VM_Var(sp);
        for (int i = 0; i < argc; ++i) RValue_Free(&a[i]);
        if (argc == 0) return VM_PushValue(sp, RValue_MakeUndefined());
        return sp + 16 * (argc - 1);
    }
    if (VM_Trace) std::printf("script call = %s\n", script->m_pName ? script->m_pName : "");

    uint32_t declared = static_cast<uint32_t>(script->m_args);
    uint32_t n = declared > static_cast<uint32_t>(argc) ? declared : static_cast<uint32_t>(argc);
    bool ownLocals = !locals && !(script->m_flags & CODE_FLAG_NO_LOCALS);
    uint32_t localsCount = ownLocals ? static_cast<uint32_t>(script->m_locals > 0 ? script->m_locals : 0) : 0;
    // Room for the padding, the frame, the locals and what the callee's instructions rely on.
    if (!script->m_pVM->m_pHandlers) VMBuffer_Prepare(script->m_pVM); // prepared once per buffer
    const size_t need = VM_EntryRoom(script->m_pVM) + 16 * (n - argc) + sizeof(VMFrame) + 16 * localsCount;
    if (static_cast<size_t>(sp - run->stackBase) < need) sp = VM_GrowStack(sp, run, static_cast<uint32_t>(need));
    if (run->pc >= run->length && run->callDepth == 0 &&
        static_cast<size_t>(sp - run->stackBase) < 16 * (n - argc) + sizeof(VMFrame) + 16 * localsCount)
        return sp; // the stack could not grow (error-capture mode)
    if (static_cast<size_t>(sp - run->stackBase) < need) run->itemsChecked = 1; // the room is not there: check it

    if (n > static_cast<uint32_t>(argc)) {
        uint32_t pad = n - argc;
        std::memmove(sp - 16 * pad, sp, 16 * argc);
        sp -= 16 * pad;
        RValue* a = VM_Var(sp);
        for (uint32_t i = argc; i < n; ++i) a[i] = RValue_MakeUndefined();
    }
    VMFrame* f = VM_WriteFrame(script, n, VM_Var(sp), run);

    uint8_t* newSp = reinterpret_cast<uint8_t*>(f);
    if (locals) {
        run->locals = locals->slots;
        run->localsCount = locals->count;
        run->localsBorrowed = 1;
        if (VM_ObjectSemantics && run->localsCount > 0) {
            RValue_Free(&run->locals[0]);
            run->locals[0] = RValue_MakeObject(argumentsObject);
            run->locals[0].flags = 5;
        }
    } else if (ownLocals) {
        run->locals = MakeStackLocals(newSp, localsCount);
        run->localsCount = localsCount;
        run->localsBorrowed = 0;
        newSp = reinterpret_cast<uint8_t*>(run->locals);
    } else {
        run->locals = nullptr;
        run->localsCount = 0;
        run->localsBorrowed = 1;
    }
    run->callDepth += 1;
    return newSp;
}

CCode* VM_KeepFunctionCallee(CScriptRef* fn) {
    CCode* code = fn->m_script ? static_cast<CCode*>(fn->m_script->m_pCode) : nullptr;
    if (code && ((code->m_flags & CODE_FLAG_ARGUMENTS_OBJECT) || !VM_CallPlanOf(code))) code = nullptr;
    // Kept with the count as it is now (working a plan out moves nothing): no code kept holds as long, the handler's
    // way being the call's until the script's code, its flags or any buffer's preparation changes.
    fn->m_script.Keep(code, VMBuffer_Generation);
    return code;
}

const CCode::CallPlan* VM_MakeCallPlan(CCode* script) {
    VMBuffer* buf = script->m_pVM;
    if (!buf || buf->m_size <= 0 || !buf->m_pHandlers || !buf->m_pFused) return nullptr;
    CCode::CallPlan& p = script->m_callPlan;
    const uint32_t length = static_cast<uint32_t>(buf->m_size);
    p.generation = VMBuffer_Generation;
    p.fused = buf->m_pFused;
    p.size = buf->m_size;
    p.startPc =
        static_cast<uint32_t>(script->m_startOffset) < length ? static_cast<uint32_t>(script->m_startOffset) : length;
    // As VM_NoteEntry finds it for a run entering there.
    p.checkEntry =
        p.startPc < length && VMBuffer_Proven(p.fused, length) && !VMBuffer_EntryProven(p.fused, length, p.startPc);
    // (a start at the end of code whose length is no multiple of 4 is left to the checking loop: the jumps stop short)
    p.localsCount = static_cast<uint32_t>(script->m_locals > 0 ? script->m_locals : 0);
    // A call's own locals covering every local the code names, as ItemsProven (VMRun.cpp) has it.
    p.proven = VMBuffer_Proven(p.fused, length) && !p.checkEntry && (p.startPc & 3) == 0 &&
               VMBuffer_LocalsCovered(p.fused, length, p.localsCount);
    // A traced call is printed by the general call: none enters in place while the trace is on (VM_Trace is a
    // VMPlanField, so turning it on or off makes every plan again).
    p.argsDeclared =
        (script->m_flags & CODE_FLAG_NO_LOCALS) || VM_Trace ? UINT32_MAX : static_cast<uint32_t>(script->m_args);
    p.room = VM_EntryRoom(buf) + sizeof(VMFrame) + 16 * static_cast<size_t>(p.localsCount);
    p.bytes = buf->m_pBuffer;
    p.forms = VMBuffer_Forms(p.fused, length);
    p.jumps = VMBuffer_Jumps(p.fused, length);
    return &p;
}

const CCode::CallPlan* VM_CallerCodePlan(CCode* code) {
    VMBuffer* const buffer = code->m_pVM;
    if (!buffer->m_pHandlers) VMBuffer_Prepare(buffer);
    if (const CCode::CallPlan* p = VM_CallPlanOf(code)) return p;
    // No plan (a buffer with no forms): the fields the return reads, from the buffer, in a record of their own.
    static CCode::CallPlan fields;
    const uint32_t length = static_cast<uint32_t>(buffer->m_size);
    fields.bytes = buffer->m_pBuffer;
    fields.size = buffer->m_size;
    fields.fused = buffer->m_pFused;
    fields.forms = VMBuffer_Forms(buffer->m_pFused, length);
    fields.jumps = buffer->m_pJumps;
    return &fields;
}

void VM_FreeTryRecords(VMFrame* f) {
    auto* rec = static_cast<JS_TryRecord*>(f->tryRecord);
    while (rec) {
        JS_TryRecord* previous = rec->previous;
        delete rec;
        rec = previous;
    }
    f->tryRecord = nullptr;
}

uint8_t* VM_ReturnFromCall(uint8_t* sp, VMExec* run) {
    VMFrame* f = run->frame;
    if (!f || f->marker != VM_FRAME_MARKER) {
        std::fprintf(stderr, "VM: corrupt call frame in %s\n", VM_RunName(run) ? VM_RunName(run) : "<unknown>");
        std::abort();
    }
    if (!f->callerCode) {
        VM_FreeTryRecords(f);
        if (run->callDepth > 0) run->callDepth -= 1;
        return reinterpret_cast<uint8_t*>(f) + sizeof(VMFrame);
    }
    return VM_LeaveScript(run, f);
}

bool VM_HasScriptHandler() {
    for (VMExec* r = VM_CurrentExec; r; r = r->older) {
        VMFrame* f = r->frame;
        for (uint32_t i = 0; f && i <= r->callDepth; ++i, f = f->prevFrame) {
            if (f->tryRecord) return true;
        }
    }
    return false;
}

// ---- runs ---------------------------------------------------------------------------------------------------------

namespace {
bool s_vmReady = false; // VM_Init has run

// Copies n argument cells: a call passes a few, each moved as one 16-byte block without a call to the library's copy
// (whose set-up for a variable length costs more than two cells' moves).
// Two cells are moved at a time (a comparator's pair in one step), the odd one after them. Each cell is moved as one
// 16-byte block without a call to the library's copy (whose set-up for a variable length costs more than two cells'
// moves).
inline void MoveArgumentCells(RValue* dest, const RValue* src, size_t n) {
    RecordPair* d = reinterpret_cast<RecordPair*>(dest);
    const RecordPair* s = reinterpret_cast<const RecordPair*>(src);
    const RecordPair* const end = s + n;
    if (n & 1) *d++ = *s++;
    for (; s != end; s += 2, d += 2) {
        const RecordPair first = s[0], second = s[1];
        d[0] = first;
        d[1] = second;
        __asm__("" ::: "memory"); // two cells at a time: the loop is not turned back into a call of memcpy
    }
}

// Makes `run` the current run, for `self` and `other` with its n argument cells at `area`, the newer run of `older`
// (null when there is none).
inline void MakeRunCurrent(VMExec* run, QBObjectBase* self, QBObjectBase* other, VMExec* older, RValue* area,
                           uint32_t n) {
    VM_CurrentArgCount = static_cast<int32_t>(n);
    VM_CurrentArgs = area;
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);
    run->self = self;
    run->other = other;
    run->older = older;
    if (older) older->newer = run;
    VM_CurrentExec = run;
}

// Gives the current run back to the one `run` started from, the current-run globals as they were before it (and the
// machine-stack mark cleared when it was the outermost).
inline void ReturnToOlder(VMExec* run, RValue* savedArgs, int32_t savedArgCount, int64_t savedOwner, bool outermost) {
    VMExec* const older = run->older;
    if (older) older->newer = nullptr;
    VM_CurrentExec = older;
    VM_CurrentArgs = savedArgs;
    VM_CurrentArgCount = savedArgCount;
    g_CurrentArrayOwner = savedOwner;
    if (outermost) s_machineStackTop = 0;
}

// Restores the chain and the current-run globals, and gives the stack back, on every way out of a run (normal end
// and a script exception passing through).
struct RunScope {
    VMExec* run;
    RValue* savedArgs;
    int32_t savedArgCount;
    int64_t savedOwner;
    RValue* callerArgs;
    int callerArgc;
    bool outermost;
    // A repeated run (VMRepeatRun): its record is kept for the next run when the run ends in the block and frame it
    // started with (*kept is set); null for a single run.
    bool* kept;
    bool done = false;
    int profilerDepth = -1; // the profiler's open sections before the run's own, when it was measuring

    ~RunScope() {
        if (!done) Finish(false);
    }
    // Unwinds script calls still open (an exception passing through, or a run ended inside a call): releases their
    // locals and arguments, and (on an exception) the items each had pushed.
    __attribute__((noinline)) void UnwindCalls(bool normal) {
        uint8_t* sp = reinterpret_cast<uint8_t*>(run->frame);
        if (!normal) VM_ReleaseInnermostItems(run, VM_ItemsBase(run), true);
        while (run->frame && run->frame->callerCode) {
            sp = VM_ReturnFromCall(sp, run);
            if (!normal) VM_ReleaseFrameItems(run, run->pc, sp, VM_ItemsBase(run), true);
        }
    }
    void Finish(bool normal) {
        done = true;
        VMFrame* f = run->frame;
        if (__builtin_expect(!normal || (f && f->callerCode), 0)) {
            UnwindCalls(normal);
            f = run->frame;
        }
        if (f && f->marker == VM_FRAME_MARKER && f->tryRecord) VM_FreeTryRecords(f); // the outermost call's
        // The outermost call's locals.
        if (run->localsBorrowed == 0 && run->locals) {
            ReleaseCells(run->locals, run->localsCount);
            run->locals = nullptr;
        }
        // Hand the arguments back to the caller bit for bit (on an exception too: the caller's copies were moved in and
        // are the caller's to release); the cells the run added are released.
        RValue* area = run->args;
        if (callerArgc > 0 && callerArgs) MoveArgumentCells(callerArgs, area, static_cast<size_t>(callerArgc));
        for (uint32_t i = static_cast<uint32_t>(callerArgc); i < run->argCount; ++i) RValue_Free(&area[i]);
        // Kept: the run ends in the pool block it started with (a grown stack is a heap block), at its outermost frame.
        if (kept && run->stackFromPool && f && !f->callerCode)
            *kept = true;
        else
            Stack_Release(run->stackBase, run->stackFromPool != 0);
        ReturnToOlder(run, savedArgs, savedArgCount, savedOwner, outermost);
        // The run's section and whatever its calls left open (an exception's way out skips their closes).
        if (profilerDepth >= 0 && g_ProfilerActive) Profiler_PopTo(profilerDepth);
    }
};

// RunScope's end of a kept record's run (VMRepeatRun::RunKept) on its ways out other than the common one (calls still
// open, a frame that is not the one set up, an exception passing through).
__attribute__((noinline, cold)) void FinishKeptRun(VMExec* run, RValue* savedArgs, int32_t savedArgCount,
                                                   int64_t savedOwner, RValue* callerArgs, int callerArgc,
                                                   bool outermost, bool* kept, bool normal) {
    RunScope scope{run, savedArgs, savedArgCount, savedOwner, callerArgs, callerArgc, outermost, kept};
    scope.Finish(normal);
}

// Refuses a run nested too deep (in runs, or on the machine stack).
__attribute__((noinline, cold)) void RefuseDeepRun(CCode* code, bool outermost) {
    if (outermost) s_machineStackTop = 0;
    Runtime_Error("Stack overflow detected - %s", code->m_pName ? code->m_pName : "<unknown>");
}

// The depth of a new run in the chain, and whether it is the outermost (then it sets the machine-stack mark); false
// when the run must be refused (reported). Nested runs come through native callers on the machine stack: one that
// would exhaust it is refused.
inline bool AdmitRun(CCode* code, VMExec* older, uint32_t* depth, bool* outermost) {
    // No run starts while the code must stop: nothing is set up yet, the stop goes on to the caller.
    if (__builtin_expect(Platform_StopRequested(), 0) && VM_StopDue()) VM_RaiseStop();
    *depth = older ? older->runDepth + 1 : 1;
    // The mark read once: a nested run measures against it as VM_MachineStackLow does.
    char here;
    const uintptr_t pos = reinterpret_cast<uintptr_t>(&here), top = s_machineStackTop;
    *outermost = top == 0;
    if (*outermost) s_machineStackTop = pos;
    if (__builtin_expect(*depth > VM_MAX_RUN_DEPTH || (top > pos && top - pos > kMachineStackBudget), 0)) {
        RefuseDeepRun(code, *outermost);
        return false;
    }
    return true;
}

// The own locals a run of `code` makes (none with caller-given locals).
inline uint32_t OwnLocalsOf(const CCode* code, const VMLocals* locals) {
    return (!locals && !(code->m_flags & CODE_FLAG_NO_LOCALS) && code->m_locals > 0)
               ? static_cast<uint32_t>(code->m_locals)
               : 0;
}

// The bytes of stack a run of `code` (prepared) with n argument cells and its own locals needs at its start.
inline size_t RunNeed(const CCode* code, uint32_t n, uint32_t localsCount) {
    return 16 + 16 * static_cast<size_t>(n) + sizeof(VMFrame) + 16 * localsCount + VM_EntryRoom(code->m_pVM);
}

// Sets up a record for a run of `code` (prepared) with n argument cells: zeroed, its stack block taken (`need` bytes
// at the least), the argument cells' place, the outermost frame record, the code fields and the entry pc. What
// differs from one run to the next (self, other, the chain, the argument values, the locals) is the caller's.
void SetUpRecord(VMExec* run, CCode* code, uint32_t n, size_t need) {
    ZeroRecord(run);
    if (__builtin_expect(need <= VM_STACK_BLOCK, 1)) {
        run->stackBase = Pool_Take();
        run->stackSize = VM_STACK_BLOCK;
        run->stackFromPool = 1;
    } else {
        size_t size = (need + VM_STACK_GROW - 1) / VM_STACK_GROW * VM_STACK_GROW;
        run->stackBase = static_cast<uint8_t*>(std::calloc(1, size));
        if (!run->stackBase) throw std::bad_alloc();
        run->stackSize = static_cast<uint32_t>(size);
    }
    uint8_t* top = run->stackBase + run->stackSize;
    RValue* area = reinterpret_cast<RValue*>(top - 16) - n;
    run->args = area;
    run->argCount = n;
    VMFrame* f = reinterpret_cast<VMFrame*>(area) - 1;
    ZeroRecord(f);
    f->marker = VM_FRAME_MARKER;
    f->callerArgCount = n;
    run->frame = f;
    run->pc = static_cast<uint32_t>(code->m_startOffset);
    VM_LoadCode(run, code);
    if (run->pc > run->length) run->pc = run->length;
    VM_NoteEntry(run);
}

// Runs a set-up record (SetUpRecord) to its end: the argument values (argc of argv moved in, the rest undefined), the
// locals, the chain and the current-run globals, then the loop. `kept` as RunScope's.
inline void RunRecord(VMExec* run, CCode* code, QBObjectBase* self, QBObjectBase* other, RValue* result,
                      VMLocals* locals, int argc, RValue* argv, QBObjectBase* argumentsObject, VMExec* older,
                      bool outermost, uint32_t localsCount, bool* kept) {
    RValue* area = run->args;
    const uint32_t n = run->argCount;
    if (argc > 0 && argv) MoveArgumentCells(area, argv, static_cast<size_t>(argc));
    for (uint32_t i = argv ? static_cast<uint32_t>(argc) : 0; i < n; ++i) area[i] = RValue_MakeUndefined();

    RunScope scope{run,  VM_CurrentArgs,  VM_CurrentArgCount, g_CurrentArrayOwner,
                   argv, argv ? argc : 0, outermost,          kept};
    if (__builtin_expect(g_ProfilerActive, 0)) {
        scope.profilerDepth = Profiler_Depth();
        Profiler_Push(PROFILER_CODE, static_cast<uint32_t>(code->m_index));
    }
    MakeRunCurrent(run, self, other, older, area, n);

    if (locals) {
        run->locals = locals->slots;
        run->localsCount = locals->count;
        run->localsBorrowed = 1;
        if (VM_ObjectSemantics && run->localsCount > 0) {
            RValue_Free(&run->locals[0]);
            run->locals[0] = RValue_MakeObject(argumentsObject);
            run->locals[0].flags = 5;
        }
    } else {
        run->locals = localsCount ? MakeStackLocals(reinterpret_cast<uint8_t*>(run->frame), localsCount) : nullptr;
        run->localsCount = localsCount;
        run->localsBorrowed = localsCount ? 0 : 1;
    }

    if (__builtin_expect(VM_DebugLoop, 0))
        VM_RunDebug(run, result);
    else
        VM_RunFast(run, result);
    scope.Finish(true);
}
} // namespace

void VM_Exec(CCode* code, QBObjectBase* self, QBObjectBase* other, RValue* result, VMLocals* locals, int argc,
             RValue* argv, int /*unused*/, QBObjectBase* argumentsObject) {
    if (__builtin_expect(!s_vmReady, 0)) VM_Init();
    VMBuffer* const buf = code ? static_cast<VMBuffer*>(code->m_pVM) : nullptr;
    if (!buf || buf->m_size <= 0) return;
    if (argc < 0) argc = 0;
    if (__builtin_expect(VM_Trace, 0)) std::printf("script = %s\n", code->m_pName ? code->m_pName : "");

    VMExec* const older = VM_CurrentExec;
    uint32_t depth;
    bool outermost;
    if (!AdmitRun(code, older, &depth, &outermost)) return;
    const uint32_t n = static_cast<uint32_t>(code->m_args) > static_cast<uint32_t>(argc)
                           ? static_cast<uint32_t>(code->m_args)
                           : static_cast<uint32_t>(argc);
    const uint32_t localsCount = OwnLocalsOf(code, locals);
    if (__builtin_expect(!buf->m_pHandlers, 0)) VMBuffer_Prepare(buf); // prepared once per buffer
    VMExec run;
    SetUpRecord(&run, code, n, RunNeed(code, n, localsCount));
    run.runDepth = depth;
    RunRecord(&run, code, self, other, result, locals, argc, argv, argumentsObject, older, outermost, localsCount,
              nullptr);
}

VMRepeatRun::VMRepeatRun(CCode* code) : m_code(code) {
    VMBuffer* const buf = code ? static_cast<VMBuffer*>(code->m_pVM) : nullptr;
    if (!buf || buf->m_size <= 0) return;
    if (!buf->m_pHandlers) VMBuffer_Prepare(buf);
    m_n = code->m_args > 0 ? static_cast<uint32_t>(code->m_args) : 0;
    m_localsCount = OwnLocalsOf(code, nullptr);
    m_fits = RunNeed(code, m_n, m_localsCount) <= VM_STACK_BLOCK;
}

VMRepeatRun::~VMRepeatRun() {
    if (m_kept) Pool_Push(m_run.stackBase);
}

void VMRepeatRun::ResetKept(VMExec* run) {
    run->newer = nullptr;
    run->pc = m_entryPc;
    run->callDepth = 0;
    run->currentPc = 0;
    run->itemsChecked = m_entryChecked;
    run->abandonedFrame = nullptr;
    run->abandonedNext = 0;
    run->abandonedHeight = 0;
    run->opFrame = nullptr;
    run->opPc = 0;
    run->opHeight = 0;
}

inline bool VMRepeatRun::KeptReady(int argc, uint32_t keptArgs) const {
    // A kept record is as the last run left it (RunScope): no run of it is in progress (it is not kept while one is),
    // and it fits its block. Its code fields are the code's as prepared unless the buffer was prepared afresh since.
    return __builtin_expect(m_kept, 1) && static_cast<uint32_t>(argc) <= keptArgs &&
           !(VM_Trace | VM_DebugLoop | g_ProfilerActive) && m_run.code == m_code &&
           m_run.fused == m_code->m_pVM->m_pFused;
}

void VMRepeatRun::Exec(QBObjectBase* self, QBObjectBase* other, RValue* result) {
    // An event's run given arguments (the current ones) is a plain one.
    if (KeptReady(VM_CurrentArgCount, 0))
        RunKept<false>(self, other, result, VM_CurrentArgCount, VM_CurrentArgs);
    else
        Start(self, other, result, VM_CurrentArgCount, VM_CurrentArgs, 0);
}

void VMRepeatRun::Call(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* argv) {
    if (argc < 0) argc = 0;
    if (KeptReady(argc, m_n))
        RunKept<false>(self, other, result, argc, argv);
    else
        Start(self, other, result, argc, argv, m_n);
}

void VMRepeatRun::CallInPlace(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc) {
    if (argc < 0) argc = 0;
    if (__builtin_expect(KeptReady(argc, m_n), 1))
        RunKept<true>(self, other, result, argc, nullptr);
    else
        CallInPlaceLent(self, other, result, argc);
}

void VMRepeatRun::CallInPlaceLent(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc) {
    // A run that cannot be the kept record's (a trace, the debugger or the profiler switched on, the code prepared
    // afresh): the values, moved out of the record's cells, are lent to an ordinary run and released after it.
    struct Values {
        std::vector<RValue> cells;
        ~Values() {
            for (RValue& v : cells) RValue_Free(&v);
        }
    } values{std::vector<RValue>(m_run.args, m_run.args + argc)};
    Start(self, other, result, argc, values.cells.data(), m_n);
}

template <bool kInPlace>
void VMRepeatRun::RunKept(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* argv) {
    // Start's run on a kept record with RunRecord's and RunScope's steps, less what cannot differ from the last run:
    // no trace, debugger or profiler, the record's code, its entry and whether it runs as proven from there. What
    // RunScope restores is kept in the object (no other run of the record starts while this one is in progress).
    VMExec* const older = VM_CurrentExec;
    uint32_t depth;
    if constexpr (kInPlace) {
        // A run refused, or a stop raised before it starts, leaves the values to release here.
        bool admitted;
        try {
            admitted = AdmitRun(m_code, older, &depth, &m_outermost);
        } catch (...) {
            ReleaseCells(m_run.args, static_cast<uint32_t>(argc));
            throw;
        }
        if (!admitted) {
            ReleaseCells(m_run.args, static_cast<uint32_t>(argc));
            return;
        }
    } else {
        if (!AdmitRun(m_code, older, &depth, &m_outermost)) return;
    }
    VMExec* const run = &m_run;
    ResetKept(run);
    m_kept = false;
    run->runDepth = depth;
    run->repeat = m_next ? this : nullptr;
    m_busy = true;

    RValue* const area = run->args;
    const uint32_t n = run->argCount;
    const uint32_t given = kInPlace ? static_cast<uint32_t>(argc) : argv ? static_cast<uint32_t>(argc) : 0;
    if (!kInPlace && given > 0) MoveArgumentCells(area, argv, given);
    for (uint32_t i = given; i < n; ++i) area[i] = RValue_MakeUndefined();

    // Values in place are the run's: none is handed back, the end releases them with the cells the run added.
    m_callerArgs = kInPlace ? nullptr : argv;
    m_callerArgc = kInPlace ? 0 : given;
    m_savedArgs = VM_CurrentArgs;
    m_savedArgCount = VM_CurrentArgCount;
    m_savedOwner = g_CurrentArrayOwner;
    // On an exception passing through, RunScope's end of the run (FinishKeptRun).
    struct Scope {
        VMRepeatRun* r;
        bool done;
        ~Scope() {
            if (!done)
                FinishKeptRun(&r->m_run, r->m_savedArgs, r->m_savedArgCount, r->m_savedOwner, r->m_callerArgs,
                              static_cast<int>(r->m_callerArgc), r->m_outermost, &r->m_kept, false);
            r->m_busy = false;
        }
    } scope{this, false};
    MakeRunCurrent(run, self, other, older, area, n);

    uint8_t* sp = reinterpret_cast<uint8_t*>(run->frame);
    if (const uint32_t count = m_localsCount) {
        // The own locals below the frame, all unset, two cells at a time.
        RValue* const l = reinterpret_cast<RValue*>(sp) - count;
        const RValue unset = RValue_MakeUnset();
        RecordPair cell;
        std::memcpy(&cell, &unset, sizeof cell);
        RecordPair* c = reinterpret_cast<RecordPair*>(l);
        if (count & 1) *c++ = cell;
        for (RecordPair* const end = reinterpret_cast<RecordPair*>(sp); c != end; c += 2) {
            c[0] = cell;
            c[1] = cell;
        }
        run->locals = l;
        run->localsCount = count;
        run->localsBorrowed = 0;
        sp = reinterpret_cast<uint8_t*>(l);
    } else {
        run->locals = nullptr;
        run->localsCount = 0;
        run->localsBorrowed = 1;
    }
    VM_RunFastFrom(run, result, sp, !m_entryProven);

    // RunScope's end of a run that ends at the outermost frame it was set up with (the usual end).
    scope.done = true;
    VMFrame* const f = run->frame;
    if (__builtin_expect(!f || f->callerCode || f->marker != VM_FRAME_MARKER, 0)) {
        FinishKeptRun(run, m_savedArgs, m_savedArgCount, m_savedOwner, m_callerArgs, static_cast<int>(m_callerArgc),
                      m_outermost, &m_kept, true);
        return;
    }
    if (f->tryRecord) VM_FreeTryRecords(f);
    if (run->localsBorrowed == 0 && run->locals) {
        ReleaseCells(run->locals, run->localsCount);
        run->locals = nullptr;
    }
    RValue* const cells = run->args;
    const uint32_t handed = m_callerArgc;
    if (!kInPlace && handed > 0) MoveArgumentCells(m_callerArgs, cells, handed);
    if constexpr (kInPlace) {
        VM_ReleaseDeadCells(cells, run->argCount); // the cells go out of use
    } else {
        for (uint32_t i = handed; i < run->argCount; ++i) RValue_Free(&cells[i]);
    }
    if (__builtin_expect(run->stackFromPool, 1))
        m_kept = true;
    else
        Stack_Release(run->stackBase, false);
    ReturnToOlder(run, m_savedArgs, m_savedArgCount, m_savedOwner, m_outermost);
}

void VMRepeatRun::Start(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* argv,
                        uint32_t keptArgs) {
    if (__builtin_expect(!s_vmReady, 0)) VM_Init();
    // A run given more arguments than the record has cells for, traced, of code that needs more than a block, or
    // started from inside a run of this object (which holds the record) is a plain one.
    if (!m_fits || static_cast<uint32_t>(argc) > keptArgs || m_busy || __builtin_expect(VM_Trace, 0)) {
        VM_Exec(m_code, self, other, result, nullptr, argc, argv);
        return;
    }
    VMExec* const older = VM_CurrentExec;
    uint32_t depth;
    bool outermost;
    if (!AdmitRun(m_code, older, &depth, &outermost)) return;
    VMExec* const run = &m_run;
    // A kept record is as the last run left it: at its outermost frame in the block it was set up with (RunScope), so
    // with the code fields, arguments and frame of the set-up (leaving a call restores them). The fields a run changes
    // and does not restore start afresh.
    if (m_kept && __builtin_expect(run->code == m_code && run->fused == m_code->m_pVM->m_pFused, 1)) {
        ResetKept(run);
        m_kept = false;
    } else {
        if (m_kept) Pool_Push(run->stackBase);
        m_kept = false;
        if (__builtin_expect(!m_code->m_pVM->m_pHandlers, 0)) VMBuffer_Prepare(m_code->m_pVM);
        SetUpRecord(run, m_code, m_n, RunNeed(m_code, m_n, m_localsCount));
        m_entryPc = run->pc;
        m_entryChecked = run->itemsChecked;
        // As ItemsProven (VMRun.cpp) finds it for a run entering there with the record's own locals.
        m_entryProven = run->fused && !run->itemsChecked && VMBuffer_Proven(run->fused, run->length) &&
                        VMBuffer_LocalsCovered(run->fused, run->length, m_localsCount);
    }
    run->runDepth = depth;
    // While a batch is in progress (ExecEach) the record asks it for the next self at the end of each run.
    run->repeat = m_next ? this : nullptr;
    struct Busy {
        bool& b;
        explicit Busy(bool& flag) : b(flag) { b = true; }
        ~Busy() { b = false; }
    } busy(m_busy);
    RunRecord(run, m_code, self, other, result, nullptr, argc, argv, nullptr, older, outermost, m_localsCount, &m_kept);
}

void VMRepeatRun::ExecEach(QBObjectBase* first, NextSelf next, void* ctx, RValue* result) {
    // The profiler measures each run as a section of its own: while it does, the runs go one by one.
    if (!m_fits || VM_CurrentArgCount > 0 || m_busy || VM_DebugLoop || VM_Trace || g_ProfilerActive) {
        for (QBObjectBase* self = first; self;) {
            Exec(self, self, result);
            if (!(self = next(ctx))) break;
            RValue_Free(result);
        }
        return;
    }
    struct Batch {
        VMRepeatRun& r;
        Batch(VMRepeatRun& repeat, NextSelf next, void* ctx) : r(repeat) {
            r.m_next = next;
            r.m_nextCtx = ctx;
        }
        ~Batch() {
            r.m_next = nullptr;
            r.m_run.repeat = nullptr;
        }
    } batch(*this, next, ctx);
    Exec(first, first, result);
}

bool VMRepeatRun::Next(VMExec* run, RValue* result) {
    // The run ended at its outermost frame; the next one reuses the record as Exec would (the same block and frame,
    // the code as prepared), in the loop that is running.
    VMFrame* const f = run->frame;
    if (__builtin_expect(!run->stackFromPool || !f || f->callerCode || run->code != m_code ||
                             run->fused != m_code->m_pVM->m_pFused || VM_DebugLoop || VM_Trace || g_ProfilerActive,
                         0))
        return false;
    QBObjectBase* const self = m_next(m_nextCtx);
    if (!self) return false;
    // What the end of a run releases (RunScope): the outermost frame's try records, the argument cells (the locals went
    // with the loop's end of the run), then the result the caller would release.
    if (f->tryRecord) VM_FreeTryRecords(f);
    RValue* const area = run->args;
    for (uint32_t i = 0; i < run->argCount; ++i) RValue_Free(&area[i]);
    RValue_Free(result);
    ResetKept(run);
    run->self = self;
    run->other = self;
    g_CurrentArrayOwner = reinterpret_cast<int64_t>(self);
    if (m_localsCount) {
        run->locals = MakeStackLocals(reinterpret_cast<uint8_t*>(run->frame), m_localsCount);
        run->localsCount = m_localsCount;
        run->localsBorrowed = 0;
    } else {
        run->locals = nullptr;
        run->localsCount = 0;
        run->localsBorrowed = 1;
    }
    return true;
}

// ---- restart --------------------------------------------------------------------------------------------------

void VM_Restart() {
    VMBuffer_PurgeCache();
    VM_StaticsClear();
    g_CurrentElementContainer = nullptr;
    VM_SavedElementContainer = nullptr;
    VM_BadRefsIgnored = false;
    VM_InstanceNotFound = false;
    VM_CompareEpsilon = 0.00001;
    VM_BranchesLeft = VM_BRANCHES_PER_PUMP;
    VM_TargetsChanged();
    JS_ResetRuntime();
    VM_ClearOwnGlobals();
}

// ---- string constants ---------------------------------------------------------------------------------------

VMStringConstantTable VM_StringConstants;
void VM_SetStringConstants(const VMStringConstant* table, int count) {
    VM_StringConstants.m_table = table;
    VM_StringConstants.m_count = count;
    ++VM_StringConstants.m_generation;
    VM_ForgetConstantRecordView();
}
const char* const* VM_DebugExpressionStrings = nullptr;
int VM_DebugExpressionStringCount = 0;

bool VM_StringConstant(int index, bool debug, const char** text, size_t* len) {
    if (debug) {
        if (index < 0 || index >= VM_DebugExpressionStringCount || !VM_DebugExpressionStrings) return false;
        *text = VM_DebugExpressionStrings[index];
        *len = *text ? std::strlen(*text) : 0;
        return true;
    }
    if (index < 0 || index >= VM_StringConstants.Count()) return false;
    *text = VM_StringConstants[index].text;
    *len = VM_StringConstants[index].length;
    return true;
}

// ---- start-up -------------------------------------------------------------------------------------------------

namespace {
// The action number a "qvl_Object..." code name gives: the number its final decimal digits form (0 when it
// ends in none); -1 for any other name.
int ActionNumberOf(const char* name) {
    if (!name || std::strncmp(name, "qvl_Object", 10) != 0) return -1;
    const char* end = name + std::strlen(name);
    const char* digits = end;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    long long n = 0;
    for (const char* p = digits; p < end && n < 1000000000; ++p) n = n * 10 + (*p - '0');
    return static_cast<int>(n);
}

// One code position: its code name (the line lookup's, else the given name), its line (-1 without debug
// information) and its source line text.
struct CodeSpot {
    std::string name;
    int line = -1;
    std::string text;
    bool hasDebugInfo = false;
};
CodeSpot SpotAt(const char* name, const void* debugInfo, uint32_t pc, const char* source) {
    CodeSpot s;
    s.name = name ? name : "<unknown>";
    if (!debugInfo) return s;
    s.hasDebugInfo = true;
    std::string file;
    Debug_LineAt(static_cast<const VMBuffer*>(debugInfo), pc, source, &s.line, &s.text, &file);
    if (!file.empty()) s.name = file;
    return s;
}

} // namespace

void VM_WalkErrorContext(ErrorLocation* where, std::vector<std::string>* stack) {
    VMExec* r = VM_CurrentExec;
    if (!r) return;
    where->hasRun = true;
    const CodeSpot inner = SpotAt(VM_RunName(r), VM_RunDebugInfo(r), r->currentPc, VM_RunSource(r));
    where->codeName = inner.name;
    where->hasDebugInfo = inner.hasDebugInfo;
    where->line = inner.line;
    where->sourceLine = inner.text;
    int action = ActionNumberOf(inner.name.c_str());
    where->actionNumber = action >= 0 ? action : 1;
    for (; r; r = r->older) {
        const CodeSpot run = SpotAt(VM_RunName(r), VM_RunDebugInfo(r), r->currentPc, VM_RunSource(r));
        if (stack) {
            TErrStreamConsole entry;
            entry.Output("%s (line %d)", run.name.c_str(), run.line);
            stack->push_back(entry.Text());
        }
        VMFrame* f = r->frame;
        for (uint32_t i = 0; f && i < r->callDepth && f->callerCode; ++i) {
            const CodeSpot caller =
                SpotAt(VM_FrameCallerName(f), VM_FrameCallerDebugInfo(f), f->callerPc, VM_FrameCallerSource(f));
            if ((action = ActionNumberOf(caller.name.c_str())) >= 0) where->actionNumber = action;
            if (stack) {
                TErrStreamConsole entry;
                if (caller.hasDebugInfo)
                    entry.Output("%s (line %d) - %s", caller.name.c_str(), caller.line, caller.text.c_str());
                else
                    entry.Output("%s", caller.name.c_str());
                stack->push_back(entry.Text());
            }
            f = f->prevFrame;
        }
    }
}

void VM_EndRun(VMExec* run) {
    if (!run) return;
    run->pc = run->length;
    run->callDepth = 0;
}

void VM_Init() {
    if (s_vmReady) return;
    s_vmReady = true;
    JS_InstallRuntime();
    Code_SetRunner(VM_Exec);
}
