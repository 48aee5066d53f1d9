// VMExtended.cpp: the extended instructions (opcode byte 0xFF): break, array index checks, nested array
// element reads and writes, the copy-on-write owner, and the once-only static initialisation.
#include <unordered_map>

#include "foundation/Hooks.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "vm/VMBuffer.h"
#include "vm/VMInternal.h"

VMDebugger g_VMDebugger;
QV_HOOKS(QV_HOOK(g_VMDebugger));

// ---- static variables ---------------------------------------------------------------------------------------------
//
// A code object's static variables: the slots of a struct of its own, by variable id, and the marker id 99,999 whose
// presence means the static initialisation has run. The struct is a collector root, so whatever the statics hold
// lives as long as the code's statics do; a restart lets the structs go to the collector.

namespace {
constexpr int kStaticMarker = 99999;
std::unordered_map<const CCode*, QBObjectBase*>& Statics() {
    static std::unordered_map<const CCode*, QBObjectBase*> s;
    return s;
}
} // namespace

QBObjectBase* VM_StaticsObject(CCode* code, bool create) {
    auto& all = Statics();
    auto it = all.find(code);
    if (it != all.end()) return it->second;
    if (!create) return nullptr;
    QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    o->m_className = "[[Method]]";
    GC_AddRoot(o);
    all.emplace(code, o);
    return o;
}

RValue* VM_StaticCell(CCode* code, int id, bool create) {
    QBObjectBase* o = VM_StaticsObject(code, create);
    if (!o) return nullptr;
    return create ? o->GetOrCreateSlot(id) : o->FindSlot(id);
}

void VM_StaticsForEach(CCode* code, void (*fn)(void* ctx, int id, RValue* cell), void* ctx) {
    QBObjectBase* o = VM_StaticsObject(code, false);
    if (!o || !o->GetSlotMap()) return;
    for (int32_t i = 0; i < o->GetSlotMap()->Capacity(); ++i) {
        const SlotMapEntry& e = o->GetSlotMap()->entries[i];
        if (e.hash != 0) fn(ctx, e.key, e.slot);
    }
}

void VM_StaticsClear() {
    for (auto& code : Statics()) GCObjectContainer_Remove(code.second);
    Statics().clear();
}

// ---- the extended instructions ----------------------------------------------------------------------------------

namespace {
inline bool IsElementPtr(const RValue* v) { return RValue_Kind(v) == VALUE_PTR && v->ptr != nullptr; }
// The lowest 32-bit index stands for no index in the element reads and stores (ARRAY_INDEX_NO_INDEX: the whole
// value), yet an index on the stack may be it (-2^31 itself, or a real past the 32-bit range converted): read or stored
// as the index below every array's range it is, as -1 is, and the error that follows names it as it was.
inline int32_t ElementIndex(int32_t i) { return i == ARRAY_INDEX_NO_INDEX ? -1 : i; }
inline void NameElementIndex(int32_t i) {
    if (i == ARRAY_INDEX_NO_INDEX && g_ArrayIndexError.set) g_ArrayIndexError.index = i;
}

} // namespace

// Each extended instruction's handler, as VM_EXTENDED (Instruction.h) lists them.
VM_HANDLER(ExtBreak) {
    // Stop at the break's own position, let the debugger look, then run the instruction that the break word
    // was written over (the debugger restores it while paused).
    run->pc -= 4;
    run->itemsChecked = 1; // what runs under the break is the debugger's: no proof covers it
    if (QV_HOOK_READY(g_VMDebugger.pause)) g_VMDebugger.pause(run);
    uint32_t w = VM_Load<uint32_t>(run->codeBytes + run->pc);
    if (VM_WordIsExtended(w) && VM_WordFieldSigned(w) == VM_EXT_BREAK) {
        run->pc += 4; // still a break: nothing under it to run
        return sp;
    }
    uint32_t at = run->pc;
    uint32_t len = VM_WordLength(w);
    if (at + len > run->length) {
        VM_RaiseError(run, "instruction at %u runs past the end of the code", at);
        return sp;
    }
    run->currentPc = at;
    run->pc = at + len;
    VM_CurrentExec = run;
    uint8_t* under = const_cast<uint8_t*>(run->codeBytes) + at + 4;
    if (VM_ItemsShort(sp, VM_ItemsBase(run), VM_OperandBytes(w, under))) {
        VM_RaiseItemsShort(run, w);
        return sp;
    }
    sp = VM_OpcodeHandler(w)(w, sp, under, run);
    VM_CurrentExec = run;
    return sp;
}

VM_HANDLER(ExtChkIndex) {
    int32_t i = VM_Load<int32_t>(sp);
    if (i < 0) VM_RaiseError(run, "Array index must be positive");
    if (i >= 32000) VM_RaiseError(run, "Array index must be < %d", 32000);
    return sp;
}

VM_HANDLER(ExtPushAf) {
    int32_t i = VM_Load<int32_t>(sp);
    RValue* v = VM_Var(sp + VM_SLOT4);
    RValue holder;
    std::memcpy(&holder, v, 16);
    RValue* src = IsElementPtr(&holder) ? static_cast<RValue*>(holder.ptr) : &holder;
    RValue res = RValue_MakeUndefined();
    g_ArrayIndexError.set = 0;
    bool ok = RValue_GetIndexed(&res, src, run->self, ElementIndex(i), false, false);
    NameElementIndex(i);
    if (!IsElementPtr(&holder)) RValue_Free(&holder);
    std::memcpy(v, &res, 16);
    if (!ok && g_ArrayIndexError.set)
        Runtime_Error("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
    return sp + VM_SLOT4;
}

VM_HANDLER(ExtPushAc) {
    int32_t i = VM_Load<int32_t>(sp);
    RValue* v = VM_Var(sp + VM_SLOT4);
    RValue* var = IsElementPtr(v) ? static_cast<RValue*>(v->ptr) : v;
    if (RValue_Kind(var) != VALUE_ARRAY) {
        Runtime_Error("variable is not an array");
        return sp + VM_SLOT4;
    }
    RefDynamicArrayOfRValue* a = var->pArray;
    if (i < 0 || !a) {
        Runtime_Error("Variable Index [%d] out of range [%d]", i, a ? a->m_length : 0);
        return sp + VM_SLOT4;
    }
    if (a->m_owner == 0) a->m_owner = g_CurrentArrayOwner;
    // An index past the largest length is refused before the length one past it is worked out (2^31 - 1 would
    // overflow it), as the element store refuses it.
    if (i >= REFARRAY_MAX_LENGTH) {
        Runtime_Error("Array index %d out of range: an array holds at most %d elements", i, REFARRAY_MAX_LENGTH);
        return sp + VM_SLOT4;
    }
    if (i >= a->m_length && !a->Resize(i + 1)) return sp + VM_SLOT4;
    RValue* cell = a->Element(i);
    if (RValue_Kind(cell) != VALUE_ARRAY) {
        RValue_Free(cell);
        RValue_CreateArray(cell, 0);
        GC_WriteBarrier(a, cell->pArray);
    }
    g_CurrentElementContainer = a;
    if (!IsElementPtr(v)) RValue_Free(v);
    *v = RValue_MakePtr(cell);
    return sp + VM_SLOT4;
}

VM_HANDLER(ExtPopAf) {
    // value, element-cell pointer, indices..., then the last index on top.
    int32_t i = VM_Load<int32_t>(sp);
    RValue* p = VM_Var(sp + VM_SLOT4);
    RValue* x = VM_Var(sp + VM_SLOT4 + 16);
    if (!IsElementPtr(p)) {
        RValue_Free(p);
        RValue_Free(x);
        Runtime_Error("Array setup incorrect");
        return sp + VM_SLOT4 + 32;
    }
    RValue* cell = static_cast<RValue*>(p->ptr);
    g_ArrayIndexError.set = 0;
    {
        GCProtectScope protect(g_CurrentElementContainer);
        RValue_SetIndexed(cell, x, nullptr, ElementIndex(i));
    }
    NameElementIndex(i);
    g_CurrentElementContainer = nullptr;
    RValue_Free(x);
    if (g_ArrayIndexError.set)
        Runtime_Error("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
    return sp + VM_SLOT4 + 32;
}

VM_HANDLER(ExtSetOwner) {
    g_CurrentArrayOwner = static_cast<int64_t>(VM_Load<int32_t>(sp));
    return sp + VM_SLOT4;
}

VM_HANDLER(ExtIsStaticOk) {
    bool ok = run->code && VM_StaticCell(run->code, kStaticMarker, false) != nullptr;
    sp -= VM_SLOT4;
    VM_Store<int32_t>(sp, ok ? 1 : 0);
    return sp;
}

VM_HANDLER(ExtSetStatic) {
    if (run->code) {
        RValue* c = VM_StaticCell(run->code, kStaticMarker, true);
        RValue_Free(c);
        *c = RValue_MakeReal(1);
    }
    return sp;
}

VM_HANDLER(ExtSaveAref) {
    VM_SavedElementContainer = g_CurrentElementContainer;
    return sp;
}

VM_HANDLER(ExtRestoreAref) {
    g_CurrentElementContainer = static_cast<RefDynamicArrayOfRValue*>(VM_SavedElementContainer);
    VM_SavedElementContainer = nullptr;
    return sp;
}

namespace {
const VMHandler kExtTable[VM_EXT_COUNT] = {
#define VM_EXT_HANDLER_ENTRY(id, selector, name, effect, handler) handler,
    VM_EXTENDED(VM_EXT_HANDLER_ENTRY)
#undef VM_EXT_HANDLER_ENTRY
};
} // namespace

VMHandler VM_ExtHandler(int selector) {
    return selector <= 0 && selector > -VM_EXT_COUNT ? kExtTable[-selector] : nullptr;
}

uint8_t* DoBreak(uint32_t word, int selector, uint8_t* sp, uint8_t* operand, VMExec* run, bool fromTable) {
    (void)fromTable;
    if (const VMHandler handler = VM_ExtHandler(selector)) return handler(word, sp, operand, run);
    VM_RaiseError(run, "Unhandled break instruction %08x", static_cast<unsigned>(selector & 0xFFFF));
    return sp;
}
