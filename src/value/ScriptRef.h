// ScriptRef.h: CScriptRef, the function object (a script or a native routine, with bound self and a construction
// prototype).
#pragma once

#include "value/ObjectBase.h"

#include <cstdint>

class CCode;
class CScript;

// Routine taking value pointers instead of an argument array: (self, other, result, argument count, arguments).
typedef void (*PFUNC_NATIVE_PTRS)(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue** args);
// Instance-test hook (instanceof) and construct hook, filled by the call runtime.
typedef bool (*ScriptRefHasInstanceHook)(QBObjectBase* fn, const RValue* value);
typedef int (*ScriptRefConstructHook)(QBObjectBase* fn, RValue* result, int argc, RValue* args);

// A function object's script, and the code a call of it enters in place as that call found it (vm/VMInternal.h:
// VM_FunctionCallee) with the value of VMBuffer_Generation then: the code stays the script's, and its call plan holds,
// while the count stays (the script's code cell and the code's fields are VMPlanFields), and a store of another script
// leaves nothing kept. Read as the script.
class CScriptRefScript {
public:
    CScriptRefScript() = default;
    CScriptRefScript(const CScriptRefScript&) = delete;
    CScriptRefScript& operator=(const CScriptRefScript&) = delete;
    CScriptRefScript& operator=(CScript* script) {
        m_script = script;
        m_keptGeneration = UINT64_MAX;
        return *this;
    }
    operator CScript*() const { return m_script; }
    CScript* operator->() const { return m_script; }
    // The code kept (null: the call is not made in place) while the count is `generation`; the largest count (never
    // reached) keeps none.
    void Keep(CCode* code, uint64_t generation) {
        m_keptCode = code;
        m_keptGeneration = generation;
    }
    uint64_t KeptGeneration() const { return m_keptGeneration; }
    CCode* KeptCode() const { return m_keptCode; }

private:
    CScript* m_script = nullptr;
    CCode* m_keptCode = nullptr;
    uint64_t m_keptGeneration = UINT64_MAX;
};

class CScriptRef : public QBObjectBase {
public:
    CScriptRef(int slotCount, uint32_t defaultSlotKind);
    ~CScriptRef() override;

    CScriptRefScript m_script;          // script asset a call runs; null for native functions
    PFUNC_NATIVE m_native;              // native routine with the built-in signature
    PFUNC_NATIVE_PTRS m_nativePtrs;     // native routine taking value pointers
    int32_t m_builtin;                  // index of the built-in a call runs (its table routine); -1 for none
    RValue m_static;                    // struct: the locals object of the run that made this function
    RValue m_boundSelf;                 // struct: calls use that object as self
    QBObjectBase* m_constructPrototype; // prototype of objects made by new
    ScriptRefHasInstanceHook m_hasInstance;
    ScriptRefConstructHook m_construct;
    const char* m_name; // for the function text form (not owned)
};

// Greys the two values and the construction prototype of a function object (called by QBObjectBase::Mark).
void CScriptRef_MarkReferences(QBObjectBase* fn);
