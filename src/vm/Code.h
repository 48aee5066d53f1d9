// Code.h: compiled code objects (CCode), their byte buffers (VMBuffer), the code table and Code_Execute.
//
// A CCode is made from one entry of the game's CODE chunk: name, bytecode, locals and argument counts,
// start offset and flags. The loader hands the CODE chunk over with Code_SetGameCode (after validating
// it, so the constructor's reads stay inside the image); the interpreter installs its run entry with
// Code_SetRunner; a buffer frees its prepared dispatch (VMBuffer_ReleasePrepared) when destroyed. Until the
// interpreter has installed its entry, Code_Execute runs nothing and reports success.
#pragma once

#include "value/RValue.h"

#include <cstddef>
#include <cstdint>

class QBObjectBase;
struct VMExec;
class CCode;

// One instruction handler: (instruction word, stack pointer, operand pointer, run) -> new stack pointer.
typedef uint8_t* (*VMHandler)(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* run);

// Counts the changes of what a code object's call plan (CCode::CallPlan) is worked out from: any buffer's prepared
// arrays (attached, let go of, purged: VMBuffer.cpp), and every store to a VMPlanField (a buffer's length and bytes, a
// code object's buffer, start offset, locals, arguments and flags). A plan holds while the count is what it was when the
// plan was made; a plan never worked out holds the largest count, which the count never comes to.
extern uint64_t VMBuffer_Generation;

// A field a call plan is worked out from, read as its value: every store moves VMBuffer_Generation on, so that no plan
// made before holds, and a call trusts a code object's plan with one compare. Its initial value moves nothing (no plan
// can have been made from an object not yet built). Never copied whole: a use as a value reads it.
template <typename T>
class VMPlanField {
public:
    constexpr explicit VMPlanField(T value) : m_value(value) {}
    VMPlanField(const VMPlanField&) = delete;
    operator T() const { return m_value; }
    T operator->() const { return m_value; } // a buffer's own fields, through the code object's
    VMPlanField& operator=(T value) {
        m_value = value;
        ++VMBuffer_Generation;
        return *this;
    }
    VMPlanField& operator=(const VMPlanField& other) { return *this = other.m_value; }
    VMPlanField& operator|=(T bits) { return *this = static_cast<T>(m_value | bits); }
    VMPlanField& operator-=(T n) { return *this = static_cast<T>(m_value - n); }

private:
    T m_value;
};

// The bytes of one code object as the interpreter runs them, with its prepared dispatch.
class VMBuffer {
public:
    VMBuffer() = default;
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    VMPlanField<int32_t> m_size{0};           // code length in bytes
    int32_t m_numLocalsUsed = 0;              // locals count of the CODE entry (not read by the interpreter)
    int32_t m_argWord = 0;                    // the entry's 16-bit argument word (count in bits 0-12, flags 13-15)
    VMPlanField<uint8_t*> m_pBuffer{nullptr}; // instruction bytes (inside the game image unless m_ownsBuffer)
    VMHandler* m_pHandlers = nullptr;         // prepared: one per instruction plus a trailing null
    int32_t* m_pPcToIndex = nullptr;          // prepared: instruction index per 4-byte position
    const uint8_t* m_pFused =
        nullptr; // prepared: the items each instruction takes, the proven entries, the forms (VMBuffer.h)
    void* const* m_pJumps = nullptr; // prepared: the fast loop's jumps in m_pFused, for m_size (VMBuffer_Jumps)
    bool m_ownsBuffer = false;       // bytes allocated with new[] (code built at run time), freed here
};

// Kinds of code objects.
constexpr int CODE_KIND_PLAIN = 1;
constexpr int CODE_KIND_FLAGGED = 2;  // constructor flag 1
constexpr int CODE_KIND_CONSTANT = 3; // a constant whose stored value is the result

// Flag bits of a code object (the entry's top three argument-word bits, plus bit 31 of the index).
constexpr uint32_t CODE_FLAG_ARGUMENTS_OBJECT = 0x1;
constexpr uint32_t CODE_FLAG_LOCALS_OUTLIVE = 0x2;
constexpr uint32_t CODE_FLAG_NO_LOCALS = 0x4;
constexpr uint32_t CODE_FLAG_STATICS = 0x80000000u;

class CCode {
public:
    // Builds the code object for CODE entry (index & 0x7FFFFFFF); bit 31 of index is kept as a flag.
    // flag 1 gives kind 2, anything else kind 1. A non-negative index joins the global code list.
    CCode(int32_t index, int flag);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    CCode* m_pNext = nullptr; // global code list, newest first
    int m_kind = CODE_KIND_PLAIN;
    const char* m_pSourceText = nullptr;   // from the debug side file; "" for an index beyond the chunk
    RValue m_constValue;                   // kind 3 only
    VMPlanField<VMBuffer*> m_pVM{nullptr}; // null for an index beyond the CODE chunk
    VMBuffer* m_pVMDebugInfo = nullptr;    // line entries from the debug side file, when loaded
    const char* m_pName = nullptr;         // inside the game image
    int32_t m_index = -1;
    bool m_detached = false; // when set the destructor leaves the global list alone
    VMPlanField<int32_t> m_startOffset{0};
    VMPlanField<int32_t> m_locals{0};
    VMPlanField<int32_t> m_args{0};
    VMPlanField<uint32_t> m_flags{0};
    QBObjectBase* m_pStatics = nullptr; // static-variable struct, made on first use by the object runtime

    // The interpreter's own (vm/VMInternal.h, VM_CallPlanOf): what a script call entering this code in place needs of
    // its prepared buffer, worked out once. It holds while VMBuffer_Generation is what it was then: no buffer's prepared
    // arrays have changed since, and neither the code object's buffer, its length, nor the code's start offset, locals,
    // arguments and flags have been stored to (VMPlanField).
    struct CallPlan {
        uint64_t generation = UINT64_MAX; // the count the plan was worked out at (before it is, one never reached)
        int32_t size = 0;                 // the buffer's length then
        const uint8_t* fused = nullptr;
        bool checkEntry = false;  // the entry is not one the proof started from: the run checks its items from there
        bool proven = false;      // the code is proven from its entry (the loop may leave out the items check)
        uint32_t startPc = 0;     // the start offset, at the end of the code at the most
        uint32_t localsCount = 0; // own locals a call makes
        // The arguments a call must be given to enter in place (no padding): more than any call gives (UINT32_MAX) when no
        // call enters in place (code taking no locals of its own goes the general way, and every call while VM_Trace is
        // on).
        uint32_t argsDeclared = 0;
        size_t room = 0; // bytes of stack the entry needs below the arguments: frame, locals, items, slack
        const uint8_t* bytes = nullptr; // the buffer's instruction bytes then
        const uint8_t* forms = nullptr; // the forms the fast loop dispatches on (VMBuffer.h)
        void* const* jumps = nullptr;   // and the jumps of the one that runs proven code
    } m_callPlan;
};

// The CODE chunk as the constructor reads it: image, entry count and the entry offset array (u32 each,
// little-endian, possibly unaligned) and the layout (bytecode version above 14 = newer layout).
struct GameCodeView {
    const uint8_t* image = nullptr;
    uint32_t imageSize = 0;
    uint32_t count = 0;
    const uint8_t* offsets = nullptr;
    bool newerLayout = true;
};
void Code_SetGameCode(const GameCodeView& view);
const GameCodeView& Code_GetGameCode();
// The debug side file's part for code objects, by code index: the source text (null: none) and the line record's
// bytes (8-byte entries {code offset, source offset}, see vm/LineTable.h; null data: none). The loader hands over its
// tables when the game comes with a debug side file, and an empty source when the file goes; the tables must stay
// in place while they are handed over.
struct CodeLineRecord {
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
};
struct CodeDebugSource {
    const char* const* sources = nullptr;
    size_t sourceCount = 0;
    const CodeLineRecord* lines = nullptr;
    size_t lineCount = 0;
};
void Code_SetDebugSource(const CodeDebugSource& source);

// The global code list.
CCode* Code_ListHead();
int Code_ListCount();

// The code table: Code_AddCode appends a new code object for the index (null when the game has no CODE
// chunk or the index is -1) and returns its position; Code_GetCode gives null outside 0..count-1.
int Code_AddCode(int32_t index, int flag);
CCode* Code_GetCode(int position);
int Code_TableCount();
// Deletes every code object of the table and empties it.
void Code_FreeTable();

// The interpreter's run entry, with VM_Exec's signature (code, self, other, result, locals, argc, args,
// flag, arguments object): the VM (or the start-up code above it) installs VM_Exec itself.
struct VMLocals;
typedef void (*TCodeRunner)(CCode* code, QBObjectBase* self, QBObjectBase* other, RValue* result, VMLocals* locals,
                            int argc, RValue* args, int flag, QBObjectBase* argsObject);
void Code_SetRunner(TCodeRunner runner);
bool Code_HasRunner();
TCodeRunner Code_Runner();

// With "-oldexec" no code runs.
extern bool g_Code_OldExec;

// Runs the code (kinds 1, 2 through the VM; kind 3 copies the constant into result). Errors inside
// the run are reported by the run itself; the answer is always true.
bool Code_Execute(QBObjectBase* self, QBObjectBase* other, CCode* code, RValue* result, int flag);
// The same run with an explicit argument list (Script_Execute: the arguments become the run's arguments).
bool Code_ExecuteWithArgs(QBObjectBase* self, QBObjectBase* other, CCode* code, RValue* result, int flag, int argc,
                          RValue* args);
// Same run, used by script calls.
bool Script_ExecuteCode(QBObjectBase* self, QBObjectBase* other, CCode* code, RValue* result, int flag);
// Source text of a code object ("" when none).
const char* Code_GetSourceText(const CCode* code);
