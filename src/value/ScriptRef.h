// ScriptRef.h: CScriptRef, the function object (a script or a native routine, with bound self and a construction
// prototype).
#pragma once

#include "value/ObjectBase.h"

class CCode;
class CScript;

// Routine taking value pointers instead of an argument array: (self, other, result, argument count, arguments).
typedef void (*PFUNC_NATIVE_PTRS)(QBObjectBase* self, QBObjectBase* other, RValue* result, int argc, RValue** args);
// Instance-test hook (instanceof) and construct hook, filled by the call runtime.
typedef bool (*ScriptRefHasInstanceHook)(QBObjectBase* fn, const RValue* value);
typedef int (*ScriptRefConstructHook)(QBObjectBase* fn, RValue* result, int argc, RValue* args);

class CScriptRef : public QBObjectBase {
public:
    CScriptRef(int slotCount, uint32_t defaultSlotKind);
    ~CScriptRef() override;

    CScript* m_script; // script asset a call runs; null for native functions (set when made)
    // The code a call of this function runs in place and the value of VMBuffer_Generation when it was found
    // (vm/VMInternal.h: VM_FunctionCallee): the code stays the script's, and its call plan holds, while the count stays
    // (the script's code cell and the code's fields are VMPlanFields). The largest count (never reached): none kept.
    CCode* m_keptCode;
    uint64_t m_keptGeneration;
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
