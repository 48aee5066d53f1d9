// VM.h: the bytecode interpreter's run state, call frames, value stack and entry points.
//
// A run is one activation of the interpreter on one code object with a self and an other. Script-to-script
// calls made by "call" stay inside the run: they write a VMFrame on the run's own value stack and switch the
// run's state to the callee. Native code starts a new run with VM_Exec; the runs in progress form a chain from
// VM_CurrentExec (innermost) through `older`.
//
// The value stack grows downward from the top of its block; the stack pointer points at the most recently
// pushed item. When the block grows it moves (VM_GrowStack), and the run's and its frames' pointers into it move
// with it.
//
// Locals: a call's local variables are RValue cells. Unless the caller hands in its own (VMLocals), they live
// on the value stack directly below the call's frame, so a script call allocates nothing; they start unset
// and are released when the call (or run) that made them ends.
//
// Everything here runs on the main thread and takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "value/RValue.h"
#include "vm/Code.h" // CCode, VMBuffer and the handler shape VMHandler
#include "vm/Instruction.h"

struct VMExec;
struct VMFrame;
class VMRepeatRun;

// Locals handed in by a caller (a function call that keeps its locals, a debugger evaluation): `count` cells
// at `slots`, owned by the caller. Local variable id 100000 + i is slot i.
struct VMLocals {
    RValue* slots;
    uint32_t count;
};

constexpr int32_t VM_LOCAL_ID_BASE = 100000;
constexpr uint32_t VM_FRAME_MARKER = 0xAABBCCDDu;

// The call-frame record, written on the value stack directly below the callee's arguments. It saves the caller's call
// state (VMExec's fields from `pc` to `frame`, copied as one block: the same fields in the same order); what follows
// from the caller's code object (its buffer, name, source text and line table) is read from `callerCode`
// (VM_FrameCallerName ...). The pointers into the stack block are moved with it when it grows (VM_GrowStack). 80 bytes.
struct VMFrame {
    uint32_t marker;       // VM_FRAME_MARKER; every walker checks it
    uint32_t callerProven; // 1: the caller ran as proven code (VMBuffer.h) when it made the call; 0: not known
    void* tryRecord;       // the script try record of this call, null when none
    // The caller's call state.
    uint32_t callerPc; // the caller's pc (the instruction after the call)
    uint32_t callerArgCount;
    uint32_t callerLocalsCount;
    uint32_t callerLocalsBorrowed; // 0: the caller's locals (callerLocals) live on this stack, below prevFrame
    QBObjectBase* callerSelf;
    QBObjectBase* callerOther;
    CCode* callerCode;  // null only in the outermost frame of a run
    RValue* callerArgs; // the caller's arguments: just above prevFrame
    RValue* callerLocals;
    VMFrame* prevFrame; // the caller's frame; null: none (the outermost frame of a run)
};
static_assert(sizeof(VMFrame) == 80, "a call frame is 80 bytes on the value stack");

// The state of one run. A local record of VM_Exec.
struct VMExec {
    VMExec* newer;      // the run started from inside this one, null when innermost
    VMExec* older;      // the run that was current when this one started
    uint8_t* stackBase; // lowest address of the stack block
    // The call state: what a script call changes and leaving it restores, saved in the call's frame record as one
    // block (VMFrame, from callerPc on: keep the two in the same order).
    uint32_t pc; // byte offset of the next instruction word
    uint32_t argCount;
    uint32_t localsCount;    // cells at `locals`
    uint32_t localsBorrowed; // 1: locals given by the caller (or none); 0: made by this run/call
    QBObjectBase* self;
    QBObjectBase* other;
    CCode* code;
    RValue* args;   // argument i is args[i]
    RValue* locals; // local variable cells of the code being run, or null
    VMFrame* frame; // the frame record of the call being run
    // What follows from `code` (its buffer's bytes, length and prepared forms).
    const uint8_t* codeBytes;
    uint32_t length;        // code length in bytes
    uint32_t stackSize;     // bytes
    const uint8_t* fused;   // the buffer's fused sequences by 4-byte position (VMBuffer::m_pFused)
    uint32_t nextIndex;     // not kept: the loop dispatches on pc, not on the prepared handler array
    uint32_t callDepth;     // script calls entered inside this run and not yet left
    uint32_t currentPc;     // byte offset of the instruction being executed
    uint32_t stackFromPool; // 1 when stackBase is a pool block (else a grown heap block)
    uint32_t runDepth;      // position of this run in the chain (outermost 1)
    uint32_t itemsChecked;  // 1: every instruction's items are checked for the rest of the run, proven code or not
    // A built-in call the innermost frame abandoned to an exception (its arguments already released): the frame,
    // the pc after the call and the stack height above the call's items; null frame when none.
    VMFrame* abandonedFrame;
    uint32_t abandonedNext;
    int32_t abandonedHeight;
    // The instruction the innermost frame is running through its handler: the frame, the instruction's offset and the
    // stack height where it started; null frame when none (the loops set it around each handler call).
    VMFrame* opFrame;
    uint32_t opPc;
    int32_t opHeight;
    // The repeated runs this record serves while they follow one another inside the loop (VMRepeatRun::ExecEach): at
    // the end of its outermost code the loop asks them for the next self; null for any other run.
    VMRepeatRun* repeat;
    // 1 while a debugger is attached to the run (VM_RunDebug): the loop takes each instruction through its full
    // dispatch, the debugger's instruction hook first, and no inline form.
    uint32_t debugged;
};

// The call state's block in both records.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t VM_CALL_STATE_BYTES = offsetof(VMExec, frame) + sizeof(VMFrame*) - offsetof(VMExec, pc);
static_assert(VM_CALL_STATE_BYTES == 64 && offsetof(VMFrame, prevFrame) + sizeof(VMFrame*) == sizeof(VMFrame) &&
                  offsetof(VMFrame, callerPc) + VM_CALL_STATE_BYTES == sizeof(VMFrame),
              "the call state fills the frame from callerPc on");
#define VM_SAME_PLACE(runField, frameField)                                                                            \
    static_assert(offsetof(VMExec, runField) - offsetof(VMExec, pc) ==                                                 \
                      offsetof(VMFrame, frameField) - offsetof(VMFrame, callerPc),                                     \
                  "the call state in the same order in both records")
VM_SAME_PLACE(argCount, callerArgCount);
VM_SAME_PLACE(localsCount, callerLocalsCount);
VM_SAME_PLACE(localsBorrowed, callerLocalsBorrowed);
VM_SAME_PLACE(self, callerSelf);
VM_SAME_PLACE(other, callerOther);
VM_SAME_PLACE(code, callerCode);
VM_SAME_PLACE(args, callerArgs);
VM_SAME_PLACE(locals, callerLocals);
VM_SAME_PLACE(frame, prevFrame);
#undef VM_SAME_PLACE
#pragma GCC diagnostic pop
// The call state's block of a run and of a frame record, as bytes.
inline uint8_t* VM_CallState(VMExec* run) { return reinterpret_cast<uint8_t*>(run) + offsetof(VMExec, pc); }
inline uint8_t* VM_CallState(VMFrame* f) { return reinterpret_cast<uint8_t*>(f) + offsetof(VMFrame, callerPc); }

// The name, source text and line table of the code a run is running (VM_RunName ...) and of the code a frame's
// caller was running (VM_FrameCallerName ...): those of the code object; null when there is none.
inline const char* VM_RunName(const VMExec* r) { return r->code ? r->code->m_pName : nullptr; }
inline const char* VM_RunSource(const VMExec* r) { return r->code ? r->code->m_pSourceText : nullptr; }
inline const void* VM_RunDebugInfo(const VMExec* r) { return r->code ? r->code->m_pVMDebugInfo : nullptr; }
inline const char* VM_FrameCallerName(const VMFrame* f) { return f->callerCode ? f->callerCode->m_pName : nullptr; }
inline const char* VM_FrameCallerSource(const VMFrame* f) {
    return f->callerCode ? f->callerCode->m_pSourceText : nullptr;
}
inline const void* VM_FrameCallerDebugInfo(const VMFrame* f) {
    return f->callerCode ? f->callerCode->m_pVMDebugInfo : nullptr;
}

// ---- current-run globals ----------------------------------------------------------------------------------

extern VMExec* VM_CurrentExec; // the innermost run, head of the chain
extern RValue* VM_CurrentArgs; // the arguments of the code being run
extern int32_t VM_CurrentArgCount;

// ---- entry points -----------------------------------------------------------------------------------------

// Runs `code` to its end with the given self and other. The result is written into `result` (when given and
// the code leaves a value). `locals` null: the run makes its own. argv holds argc values that are moved into
// the run and moved back when it ends, so the caller owns whatever they hold afterwards. `unused` is not read;
// `argumentsObject` is stored into local 0 when the object-semantics flag is set and a local exists.
// A script exception that no script handles passes out; the chain and the current-run globals are restored
// before it does.
void VM_Exec(CCode* code, QBObjectBase* self, QBObjectBase* other, RValue* result, VMLocals* locals, int argc,
             RValue* argv, int unused = 0, QBObjectBase* argumentsObject = nullptr);

// Runs of one code object repeated for many selves (an event for each instance of an object, in a walk of the
// frame): each Exec is VM_Exec(code, self, other, result, nullptr, VM_CurrentArgCount, VM_CurrentArgs), as
// Code_Execute makes it, but what every run of the code starts from is worked out once, and the stack block is
// kept from one run to the next. The code's buffer is prepared by the constructor.
class VMRepeatRun {
public:
    explicit VMRepeatRun(CCode* code);
    ~VMRepeatRun();
    VMRepeatRun(const VMRepeatRun&) = delete;
    VMRepeatRun& operator=(const VMRepeatRun&) = delete;
    void Exec(QBObjectBase* self, QBObjectBase* other, RValue* result);
    // VM_Exec(code, self, other, result, nullptr, argc, argv) with the record kept likewise (a function called again and
    // again, such as a sort's comparator): the argc values are moved in and handed back as VM_Exec does. A call with
    // more arguments than the code declares goes through VM_Exec.
    void Call(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* argv);
    // A call of argc values written in place: the argument cells of the kept record (CallInPlace) when there is one
    // with room for them, else null (Call makes the call). The caller writes the argc cells, and makes the call with
    // nothing done in between.
    RValue* ArgumentCells(int argc) {
        return m_kept && argc >= 0 && static_cast<uint32_t>(argc) <= m_n ? m_run.args : nullptr;
    }
    // Call with the argc values its cells (ArgumentCells) hold: the values are the run's, released (as RValue_Free) on
    // every way out, an exception passing through included.
    void CallInPlace(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc);
    // The selves of ExecEach: the next one to run (other is self too), or null when there is none now.
    using NextSelf = QBObjectBase* (*)(void* ctx);
    // Exec(self, self, result) for `first` and then for each self next(ctx) gives, until it gives null: the runs follow
    // one another inside the interpreter's loop, which asks for the next self when a run ends, so the chain, the
    // current-run globals and the loop's own state are set up once for all of them. `result` is released before each
    // run after the first (the last run's result stays in it). A script exception that no script handles ends the
    // batch: it passes out as from Exec, and the selves not yet asked for are the caller's to run.
    void ExecEach(QBObjectBase* first, NextSelf next, void* ctx, RValue* result);
    // Used by the loop at the end of a run of ExecEach (run->repeat is this): true when the record has been set up for
    // the next self's run; false ends the batch (no self, or one that must not run in it: the record left its block
    // or frame, or a debugger, trace or the profiler was switched on).
    bool Next(VMExec* run, RValue* result);

private:
    // The fields a run changes and does not restore, as a new run starts them (the record is kept).
    void ResetKept(VMExec* run);
    // A run with argc values at argv, on the kept record when argc is at most `keptArgs`.
    void Start(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* argv, uint32_t keptArgs);
    // True when a run with argc values (at most keptArgs on the kept record) can start from the kept record as the
    // last run left it, with no trace, debugger or profiler (RunKept); any other run goes through Start.
    bool KeptReady(int argc, uint32_t keptArgs) const;
    // A run on the kept record (KeptReady): what differs from one run to the next, and nothing more.
    // CallInPlace's run when it cannot be the kept record's (KeptReady): an ordinary run lent the values.
    __attribute__((noinline, cold)) void CallInPlaceLent(QBObjectBase* self, QBObjectBase* other, RValue* result,
                                                         int argc);
    // kInPlace: the values are in the record's cells, and the run's (CallInPlace; argv is not read).
    template <bool kInPlace>
    void RunKept(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue* argv);
    CCode* m_code;
    VMExec m_run;     // the record of the runs, kept from one run to the next while m_kept
    uint32_t m_n = 0; // argument cells of a run of the record (the code's declared count)
    uint32_t m_localsCount = 0;
    uint32_t m_entryPc = 0; // where each run starts, and whether it checks its items from there
    uint32_t m_entryChecked = 0;
    bool m_entryProven = false; // a run enters proven code with its own locals covering the ones the code names
    bool m_fits = false;        // a run without arguments fits a pool block (else every run goes through VM_Exec)
    bool m_kept = false;        // m_run holds its stack block, frame and code as set up: the next run starts from it
    bool m_busy = false;        // a run is in progress (a run started from inside it goes through VM_Exec)
    NextSelf m_next = nullptr;  // the selves of the batch in progress (ExecEach)
    void* m_nextCtx = nullptr;
    // While a run of RunKept is in progress: the caller's argument cells it hands back, and the chain's and the
    // current-run globals' state it restores (RunScope's).
    RValue* m_callerArgs = nullptr;
    uint32_t m_callerArgc = 0;
    int32_t m_savedArgCount = 0;
    RValue* m_savedArgs = nullptr;
    int64_t m_savedOwner = 0;
    bool m_outermost = false;
};

// Enters a script call inside `run` (used by "call"): `sp` points at the arguments (argument 0 on top).
// Returns the new stack pointer.
uint8_t* VM_PushFrame(CCode* script, int argc, uint8_t* sp, VMExec* run, VMLocals* locals,
                      QBObjectBase* argumentsObject);
// Leaves the innermost call of the run; returns the address just above the callee's argument area: the
// caller's result slot is the 16 bytes below it. At the outermost frame it returns the address above the frame.
uint8_t* VM_ReturnFromCall(uint8_t* sp, VMExec* run);
// Makes sure at least `need` bytes (at least 1,024) remain below sp, moving the stack into a larger block when
// not. Returns the (possibly moved) stack pointer. A stack that would pass VM_MAX_STACK_BYTES is a runtime error.
uint8_t* VM_GrowStack(uint8_t* sp, VMExec* run, uint32_t need = 1024);
// True when some frame of some run in the chain has a try record with a catch or a finally.
bool VM_HasScriptHandler();

// Runs a prepared run to its end (used by VM_Exec): the fast loop; or, a debugger attached, the loop that checks items
// with every instruction through its full dispatch after the debugger's instruction hook (the run's locals left to
// the caller).
void VM_RunFast(VMExec* run, RValue* result);
// VM_RunFast for a run that is current (VM_CurrentExec) and whose entry state its caller knows: `sp` is its items' base
// (VM_ItemsBase) and `checked` whether its items are checked from there (the code not proven as the run enters it).
void VM_RunFastFrom(VMExec* run, RValue* result, uint8_t* sp, bool checked);
void VM_RunDebug(VMExec* run, RValue* result);

// ---- limits and switches ---------------------------------------------------------------------------------

constexpr uint32_t VM_STACK_BLOCK = 32768;         // a run's first stack block
constexpr uint32_t VM_STACK_GROW = 16384;          // growth step
constexpr uint32_t VM_STACK_SLACK = 1024;          // room guaranteed below sp before each instruction
constexpr uint32_t VM_MAX_STACK_BYTES = 64u << 20; // a value stack beyond this is runaway recursion
constexpr uint32_t VM_MAX_RUN_DEPTH = 1000;        // runs nested through native callers

// Selects the decode-every-word loop (set while a debugger is attached).
extern bool VM_DebugLoop;
// The debugger's places in the interpreter: one table, filled by the debugger link when the program wires itself up
// (Debug_InstallVMHooks); each entry does nothing while no debugger server runs or no debugger is connected.
struct VMDebugger {
    // A "break" instruction: the run stopped at the break's position until the debugger resumes.
    void (*pause)(VMExec* run) = nullptr;
    // Before each instruction of a debugged run (VMExec: debugged): the debugger's polling, stepping and pause requests.
    void (*instruction)(VMExec* run) = nullptr;
    // Before the game's global initialisers run: the wait for a debugger to attach and send its breakpoints.
    void (*waitAtStart)() = nullptr;
    // A runtime error to show: true when a connected debugger took it (the game halts there), false for the dialog.
    bool (*showError)(const char* text) = nullptr;
};
extern VMDebugger g_VMDebugger;
// "Trace" option: prints each run and script call. A VMPlanField: while it is on, no call plan lets a call enter in
// place (the general call prints the trace), and a store moves the count, so that plans made before are made again.
extern VMPlanField<bool> VM_Trace;
// With "VMBadRefsIgnore" a read through an undefined scope value gives undefined and a write is dropped.
extern bool VM_BadRefsIgnored;
// The object-semantics flag of the game header (bit 15 of the info flags).
extern bool VM_ObjectSemantics;
// The script-object comparisons of "set" (kinds 7 to 15: relational, in, abstract and strict equality), installed by
// the standard library: (kind, left operand, right operand) -> the bool result; errors are thrown. Null: those
// kinds are an error.
extern bool (*VM_ObjectComparison)(int how, const RValue* left, const RValue* right);
// Tolerance of the typed comparisons ("math_set_epsilon").
extern double VM_CompareEpsilon;
// Stopping the code that runs on a termination request (platform/QuitSignal.h): checked at every run's start, at a
// branch once the request has set the branch count to 1, and where an exception would be taken by a try block.
// The stop is a script exception of its own that no try block takes and no error report shows: it unwinds every run
// (releasing what each holds, as for an error) to the engine code that started the outermost one, where the event
// ends as if its code had returned; the request has been taken as the quit message by then, so the game then ends.
// True while a termination request asks the code to stop (never while errors are only captured, as a debugger's
// watch is run).
bool VM_StopDue();
// Takes the request as the quit message when nothing has yet, and throws the stop.
[[noreturn, gnu::noinline, gnu::cold]] void VM_RaiseStop();
// Whether the exception is the stop.
bool VM_IsStop(const class QBQVLException& e);

// What the interpreter asks of the run above it (runner/): one table, filled by the runner's wiring
// (Runner_InstallCoreWiring, runner/MainWiring.cpp).
struct VMRunServices {
    // The window's message pump (every 4,096th branch, and a termination request taken as the quit message).
    void (*processMessages)() = nullptr;
    // Names for a runtime error's report (each may answer null: "<undefined>" is printed).
    const char* (*objectName)(int objectIndex) = nullptr;
    const char* (*eventName)(int type, int subtype) = nullptr; // the long name, such as "Create Event"
    const char* (*roomName)(int room) = nullptr;
    const char* (*timelineName)(int timeline) = nullptr;
    // The error dialog: shows the text modally; true when the user chose Abort (never called when headless or with
    // "-noerrors"). Null: the report goes to the console only.
    bool (*dialog)(const char* dialogText, bool allowIgnore) = nullptr;
    // Clears the input state after an error was shown (whether or not a dialog came up).
    void (*clearInput)() = nullptr;
    // An error ends the game (pending room -400, quit posted).
    void (*endGame)() = nullptr;
    // The exit step of an unhandled error (the runner releases what must not be lost first); null: std::exit. Tests
    // put their own here to observe it instead of exiting.
    void (*exit)(int code) = nullptr;
};
extern VMRunServices g_VMRunServices;

// Process-wide branch count: every 4,096th branch pumps the window messages (g_VMRunServices.processMessages). The
// count goes down from VM_BRANCHES_PER_PUMP; VM_CountBranch takes one off, and at 0 VM_BranchesCounted pumps and starts
// it again.
// A termination request sets the count to 1 (Platform_SetQuitCountdown), so the next branch finds it.
constexpr uint32_t VM_BRANCHES_PER_PUMP = 4096;
extern uint32_t VM_BranchesLeft;
// True when the code must stop (VM_StopDue): the count is then left at 1, so the next branch comes here again.
[[gnu::noinline, gnu::cold]] bool VM_BranchesCounted();
// The count of a branch run through its handler (the instruction noted, VMInternal.h: VM_NoteInstruction): a stop due
// is raised there. The fast loop's inline forms count themselves and take the handler's path for the stop.
inline void VM_CountBranch() {
    if (__builtin_expect(--VM_BranchesLeft == 0, 0) && VM_BranchesCounted()) VM_RaiseStop();
}

// The game's string table (STRG): entry i as text and byte length; a null text is an empty entry (push.s pushes a
// null string). The loader hands over its table as it reads the strings, and an empty one when the image goes (tests
// hand over their own): the table stays its owner's and must stay in place until the next hand-over.
struct VMStringConstant {
    const char* text;
    size_t length;
};
// The one way a table is handed over (null and 0 for none): the table and its count set, and the generation moved,
// which the records a constant's push keeps are made under (a record made before the last hand-over is made again:
// another table may hold other texts at the same places). Everything else only reads them.
void VM_SetStringConstants(const VMStringConstant* table, int count);
class VMStringConstantTable {
public:
    const VMStringConstant& operator[](int index) const { return m_table[index]; }
    int Count() const { return m_count; }
    uint64_t Generation() const { return m_generation; }

private:
    friend void VM_SetStringConstants(const VMStringConstant* table, int count);
    const VMStringConstant* m_table = nullptr;
    int m_count = 0;
    uint64_t m_generation = 0;
};
extern VMStringConstantTable VM_StringConstants;
// The string table of the debugger expression being evaluated (push.ds); null entries are empty.
extern const char* const* VM_DebugExpressionStrings;
extern int VM_DebugExpressionStringCount;

// Installs the interpreter into the code layer (Code_Execute's runner) and the object runtime. Called by the first
// VM_Exec; may be called earlier.
void VM_Init();

// Resets process-wide interpreter state for a (re)start of the game: purges the prepared-code cache, releases
// the static-variable stores, clears the element container, the flags and the counters.
void VM_Restart();

// Typed stack item -> value (type codes of the instruction word); returns the address past the item.
const uint8_t* VM_ReadTypedItem(RValue* out, unsigned type, const uint8_t* item);
