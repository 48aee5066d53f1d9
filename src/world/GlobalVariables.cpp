// GlobalVariables.cpp: global variables, the global-scope chain, the defined flags and the globals' save block.
#include "world/GlobalVariables.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "value/Error.h"
#include "value/GC.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/Serialise.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"
#include "vm/Script.h"

namespace {

// The function object keeps its name by pointer: each text is kept here once for the whole process (the table's
// records can move when it grows, and a later game may register other names), never changed or freed.
const char* MethodName(const char* name) {
    // The set is node based, so a rehash never moves its strings and the pointer from c_str()
    // stays valid as more names go in. A null name is stored as an empty string.
    static auto* names = new std::unordered_set<std::string>;
    return names->insert(name ? name : "").first->c_str();
}

// Bounds the loops that save and load values, which cover ids VARIABLE_SLOT_BASE + 0 to
// VARIABLE_SLOT_BASE + count - 1.
int s_GlobalCount = 0;
// Indexed by id minus VARIABLE_SLOT_BASE. An id beyond its end counts as not defined.
std::vector<uint8_t> s_Defined;
QBObjectBase* s_ScopeHead = nullptr;

constexpr uint32_t kPropertyFlagsAll = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
constexpr int kFunctionExtensionBase = 500000;

// Looks a slot up without creating it, unlike GetOrCreateSlot. An id inside the slot array is
// answered from there, any other from the slot map; null means the object has no cell for it.
RValue* OwnCell(QBObjectBase* o, int id) {
    if (!o || id < 0) return nullptr;
    if (o->m_slots && id < o->m_numSlots) return &o->m_slots[id];
    return o->GetSlotMap() ? SlotMap_Find(o->GetSlotMap(), id) : nullptr;
}

// Names the holder in g_LastVariableContainer just for the length of the read, then puts the
// earlier value back, so a read nested in another leaves the outer one's container in place.
bool ReadSlot(QBObjectBase* holder, RValue* cell, int index, RValue* result, bool forWrite, bool grow) {
    QBObjectBase* saved = g_LastVariableContainer;
    g_LastVariableContainer = holder;
    const bool ok = RValue_GetIndexed(result, cell, holder, index, forWrite, grow);
    g_LastVariableContainer = saved;
    return ok;
}

// The store of a global or a scope variable: the slot keeps its flags; a slot unset before gets all three.
void StoreKeepingFlags(QBObjectBase* holder, RValue* cell, int index, const RValue* value) {
    // Kind and flags are taken before the store, which can overwrite both.
    const bool wasUnset = RValue_Kind(cell) == VALUE_UNSET;
    const uint32_t flags = cell->flags;
    {
        GCProtectScope protect(holder);
        RValue_SetIndexed(cell, value, holder, index);
    }
    cell->flags = wasUnset ? kPropertyFlagsAll : flags;
}

// The function object in slot `which` (0 getter, 1 setter) of an accessor pair held by the value, or null.
QBObjectBase* AccessorHalf(const RValue* v, int which) {
    if (RValue_Kind(v) != VALUE_OBJECT || !v->pObj || v->pObj->m_kind != OBJECT_KIND_ACCESSORPAIR) return nullptr;
    QBObjectBase* pair = v->pObj;
    // Falls back to the slot map when the array is too short: with m_numSlots 1, the getter (0)
    // comes from the array and the setter (1) through OwnCell.
    RValue* half = (pair->m_slots && pair->m_numSlots > which) ? &pair->m_slots[which] : OwnCell(pair, which);
    if (!half || (RValue_Kind(half) != VALUE_OBJECT && RValue_Kind(half) != VALUE_ACCESSOR)) return nullptr;
    return half->pObj;
}
bool IsAccessorPair(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_ACCESSORPAIR;
}

// Scope objects that keep no slots at all are passed over.
bool HasSlots(const QBObjectBase* o) { return o->m_numSlots > 0 || o->GetSlotMap() != nullptr; }

} // namespace

void Variable_Global_SetCount(int count) { s_GlobalCount = count < 0 ? 0 : count; }
int Variable_Global_Count() { return s_GlobalCount; }

// Tries three sources in turn and stops at the first that gives a set value: the global object's
// own slot, the objects on its scope link, then a function with the variable's name.
bool Variable_Global_Get(int id, int index, RValue* result, bool forWrite, bool grow) {
    *result = RValue_MakeUnset();
    QBObjectBase* g = g_GlobalObject;
    if (!g || id < 0) return false;
    RValue* cell = g->GetOrCreateSlot(id);
    // The array has to exist before the indexed read below. It now hangs from the global object,
    // so the collector is told through the write barrier.
    if (forWrite && RValue_Kind(cell) != VALUE_ARRAY) {
        RefDynamicArrayOfRValue* a = RValue_CreateArray(cell, 0);
        GC_WriteBarrier(g, a);
    }
    const bool ok = ReadSlot(g, cell, index, result, forWrite, grow);
    if (RValue_Kind(result) != VALUE_UNSET) return ok;
    // What the global object lacks, its scope successors (the object runtime's namespace object) answer.
    for (QBObjectBase* o = forWrite ? nullptr : g->GetScopeLink(); o; o = o->GetScopeLink()) {
        RValue* c = OwnCell(o, id);
        if (!c || RValue_Kind(c) == VALUE_UNSET) continue;
        // The result is undefined before the getter runs, so a getter that yields nothing does not
        // leave it unset. The call is given the global object, not the successor that holds the
        // pair.
        RValue_Free(result);
        *result = RValue_MakeUndefined();
        if (IsAccessorPair(c)) {
            JS_CallGetter(g, result, c);
            return true;
        }
        // The first successor with a set cell ends the search, whatever the indexed read gives.
        return ReadSlot(o, c, index, result, false, false);
    }
    int fn = -1;
    const char* name = Code_Variable_Name(id);
    if (name && Code_Function_Find(name, &fn) && fn < kFunctionExtensionBase) {
        RValue m = RValue_MakeUnset();
        if (Variable_MakeGlobalFunctionMethod(fn, &m) && RValue_Kind(&m) == VALUE_OBJECT && m.pObj) {
            *result = m;
            return true;
        }
        // No function object came of it: the result goes back to unset and the first read's return
        // value stands.
        RValue_Free(&m);
        *result = RValue_MakeUnset();
    }
    return ok;
}

// The index range picks the kind of function. With scripts starting at 100,000, index 42 is a
// built-in's table record and 100,003 is script 3.
bool Variable_MakeGlobalFunctionMethod(int functionIndex, RValue* result) {
    if (!result || functionIndex < 0) return false;
    CScriptRef* fn = nullptr;
    if (functionIndex < FUNCTION_INDEX_SCRIPT) {
        BuiltinFunction* rec = Function_GetRecord(functionIndex);
        if (!rec || !rec->routine) return false;
        // A call runs the routine the table holds for the index then, as for any built-in's function value.
        fn = JS_NewFunction(nullptr, -1, MethodName(rec->name));
        if (fn) fn->m_builtin = functionIndex;
    } else if (functionIndex < FUNCTION_INDEX_EXTENSION) {
        // Only a script whose code exists: a function object without code would do nothing when called.
        CScript* script = Script_Get(functionIndex - FUNCTION_INDEX_SCRIPT);
        if (!script || !script->m_pCode) return false;
        fn = JS_NewFunction(nullptr, functionIndex, script->m_pName);
        // A function object that did not get its script is refused here, while the caller's result
        // is still untouched.
        if (fn && !fn->m_script) return false;
    } else {
        return false; // no function object can stand for an extension function
    }
    if (!fn) return false;
    // The old value is released only once success is certain, so the result must hold an
    // initialised value on entry.
    RValue_Free(result);
    *result = RValue_MakeObject(fn);
    return true;
}

bool Variable_Global_Set(int id, int index, const RValue* value) {
    QBObjectBase* g = g_GlobalObject;
    // Still reports true: without a global object, or with a negative id, the value is dropped
    // silently.
    if (!g || id < 0) return true;
    StoreKeepingFlags(g, g->GetOrCreateSlot(id), index, value);
    return true;
}

// ---- the global-scope chain -------------------------------------------------------------------------------------

void Variable_GlobalScope_SetHead(QBObjectBase* head) { s_ScopeHead = head; }
QBObjectBase* Variable_GlobalScope_Head() { return s_ScopeHead; }

// Walks from the head and answers with the first value that is not unset. If every object lacks
// it, the result stays unset and the return value is that of the last read.
bool Variable_GlobalScope_Get(int id, int index, RValue* result) {
    *result = RValue_MakeUnset();
    bool ok = false;
    for (QBObjectBase* o = s_ScopeHead; o; o = o->GetScopeLink()) {
        if (!HasSlots(o)) continue;
        RValue_Free(result);
        *result = RValue_MakeUnset();
        ok = ReadSlot(o, o->GetOrCreateSlot(id), index, result, false, false);
        if (RValue_Kind(result) == VALUE_UNSET) continue;
        if (IsAccessorPair(result)) { // the pair's getter answers, with the scope object as receiver
            // The getter is fetched before the result is freed, as the result is what holds the
            // pair. A pair without a getter reads as undefined.
            QBObjectBase* getter = AccessorHalf(result, 0);
            RValue_Free(result);
            *result = RValue_MakeUndefined();
            if (getter) JS_CallFunctionObject(getter, o, o, result, 0, nullptr);
        }
        return true;
    }
    return ok;
}

bool Variable_GlobalScope_Set(int id, int index, const RValue* value) {
    QBObjectBase* target = nullptr;
    // An object further down that already holds the variable takes the store; only a variable
    // found nowhere is created on the head.
    for (QBObjectBase* o = s_ScopeHead; o && !target; o = o->GetScopeLink()) {
        RValue* c = HasSlots(o) ? OwnCell(o, id) : nullptr;
        if (c && RValue_Kind(c) != VALUE_UNSET) target = o;
    }
    if (!target) target = s_ScopeHead;
    if (!target) return false;
    RValue* cell = target->GetOrCreateSlot(id);
    if (IsAccessorPair(cell)) { // the pair's setter takes the value
        // Without a setter the value is dropped and the store still counts as done. The index
        // plays no part for an accessor.
        if (QBObjectBase* setter = AccessorHalf(cell, 1)) {
            RValue result = RValue_MakeUndefined();
            RValue arg;
            RValue_CopyInto(&arg, value);
            JS_CallFunctionObject(setter, target, target, &result, 1, &arg);
            RValue_Free(&arg);
            RValue_Free(&result);
        }
        return true;
    }
    StoreKeepingFlags(target, cell, index, value);
    return true;
}

// Clears the variable in the first object that holds it, so a same-named one further down the
// chain becomes visible to later reads. A variable found nowhere counts as deleted.
bool Variable_GlobalScope_Delete(int id, int) {
    for (QBObjectBase* o = s_ScopeHead; o; o = o->GetScopeLink()) {
        RValue* c = HasSlots(o) ? OwnCell(o, id) : nullptr;
        if (!c || RValue_Kind(c) == VALUE_UNSET) continue;
        // A slot without the configurable flag refuses, and the search does not go on past it.
        if (!(c->flags & RVALUE_FLAG_CONFIGURABLE)) return false;
        GCProtectScope protect(o);
        RValue_Free(c);
        *c = RValue_MakeUnset();
        return true;
    }
    return true;
}

// ---- defined flags ----------------------------------------------------------------------------------------------

void Variable_Global_InitDefined() { s_Defined.assign(10000, 0); }

bool Variable_Global_IsDefined(int id) {
    // Widened to 64 bits so that subtracting the base from a very negative id cannot overflow.
    const int64_t i = int64_t(id) - VARIABLE_SLOT_BASE;
    return i >= 0 && i < int64_t(s_Defined.size()) && s_Defined[size_t(i)] != 0;
}

void Variable_Global_SetDefined(int id, bool defined) {
    const int64_t i = int64_t(id) - VARIABLE_SLOT_BASE;
    // Indexes from 16,777,216 up are ignored, which caps the array at 16 MB.
    if (i < 0 || i >= (1 << 24)) return;
    // Growth keeps the flags already set: index 12,000 on a 10,000-byte array makes it 12,001
    // long, the new bytes 0.
    if (i >= int64_t(s_Defined.size())) s_Defined.resize(size_t(i) + 1, 0);
    s_Defined[size_t(i)] = defined ? 1 : 0;
}

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
void Variable_Global_FreeDefined() { std::vector<uint8_t>().swap(s_Defined); }
int Variable_Global_DefinedLength() { return int(s_Defined.size()); }

// ---- the save block ---------------------------------------------------------------------------------------------

bool Variable_Global_Save(ValueBuffer* b) {
    if (!Buffer_WriteS32(b, s_GlobalCount)) return false;
    const RValue unset = RValue_MakeUnset();
    for (int i = 0; i < s_GlobalCount; ++i) {
        // A global without a cell is written as unset, so the block holds one value per index and
        // saving creates no slots.
        const RValue* cell = g_GlobalObject ? OwnCell(g_GlobalObject, VARIABLE_SLOT_BASE + i) : nullptr;
        if (!RValue_Serialise(cell ? cell : &unset, b)) return false;
    }
    if (!Buffer_WriteS32(b, int32_t(s_Defined.size()))) return false;
    for (uint8_t f : s_Defined)
        if (!Buffer_WriteS32(b, f ? 1 : 0)) return false;
    return true;
}

bool Variable_Global_Load(ValueBuffer* b) {
    int32_t count = 0;
    if (!Buffer_ReadS32(b, &count)) {
        Runtime_Error("Saved game data is damaged");
        return false;
    }
    if (count != s_GlobalCount) Runtime_Error("Save game format has changed");
    for (int i = 0; i < s_GlobalCount; ++i) {
        // Each value is read whole before its global is touched: a damaged one leaves that global
        // as it was, while those before it keep their loaded values.
        RValue v = RValue_MakeUndefined();
        if (!RValue_Deserialise(&v, b)) {
            Runtime_Error("Saved game data is damaged");
            return false;
        }
        if (g_GlobalObject) {
            RValue* cell = g_GlobalObject->GetOrCreateSlot(VARIABLE_SLOT_BASE + i);
            GCProtectScope protect(g_GlobalObject);
            // The attribute flags belong to the slot, not to the saved value, so they are put back
            // after the copy.
            const uint32_t flags = cell->flags;
            RValue_Free(cell);
            RValue_CopyInto(cell, &v);
            cell->flags = flags;
        }
        RValue_Free(&v);
    }
    int32_t flagCount = 0;
    // Each flag takes 4 bytes, so 40 remaining bytes allow at most 10 flags. Checking before the
    // vector is made keeps a damaged count from asking for a huge allocation.
    if (!Buffer_ReadS32(b, &flagCount) || flagCount < 0 || int64_t(flagCount) > b->Remaining() / 4) {
        Runtime_Error("Saved game data is damaged");
        return false;
    }
    std::vector<uint8_t> flags(size_t(flagCount), 0);
    for (int32_t i = 0; i < flagCount; ++i) {
        int32_t f = 0;
        if (!Buffer_ReadS32(b, &f)) {
            Runtime_Error("Saved game data is damaged");
            return false;
        }
        flags[size_t(i)] = f != 0;
    }
    // Swapped in only after every flag was read, so a failure above leaves the current flags
    // alone. The array also takes the saved length.
    s_Defined.swap(flags);
    return true;
}
