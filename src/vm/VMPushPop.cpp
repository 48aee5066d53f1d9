// VMPushPop.cpp: push, pop, dup and popz: moving values between the value stack and variables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/IntRange.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/RefArray.h"
#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "vm/JSRuntime.h"
#include "vm/VMInternal.h"

namespace {

// The element index a key names in an array container (container[key]): a number within the 32-bit range truncated
// towards 0, as the conversion did; a key past that range either way, NaN, or the lowest 32-bit index
// (which the element paths take as "no index", the whole array) is -1, an index out of range, where a plain
// conversion was undefined or named the whole array.
int MemberArrayIndex(const RValue* key) {
    switch (RValue_Kind(key)) {
    case VALUE_INT32: return key->v32 == INT32_MIN ? -1 : key->v32;
    case VALUE_INT64: return key->v64 > INT32_MIN && key->v64 <= INT32_MAX ? static_cast<int>(key->v64) : -1;
    default: {
        const double d = key->val;
        return d > -2147483648.0 && d < 2147483648.0 ? static_cast<int>(d) : -1;
    }
    }
}

// ---- string constants ------------------------------------------------------------------------------------------

// The records of the game's string constants: made on a constant's first push and shared by the pushes after it,
// each taking a reference. A string never changes once made, so sharing one record is the same as every push making
// its own, without an allocation and a copy each time. An entry serves only while the constant is the same text (the
// same length at the same place, in the table handed over when the record was made: VM_StringConstants.Generation()), so
// a game or a test that brings other strings under the same index gets them.
struct ConstantRecord {
    const char* text = nullptr;
    size_t length = 0;
    RefString* record = nullptr;
    uint64_t generation = 0;
};
constexpr int32_t kConstantRecordsMax = 1 << 20; // indexes beyond this (no real table has so many) are not kept

std::vector<ConstantRecord>& ConstantRecords() {
    static auto* records = new std::vector<ConstantRecord>; // lives for the process, as the records it holds
    return *records;
}

// What VM_ConstantRecordView shows: the records made under the last hand-over, by index (null where none is).
std::vector<RefString*>& ShownRecords() {
    static auto* shown = new std::vector<RefString*>;
    return *shown;
}

void ShowConstantRecord(int32_t index, RefString* record) {
    std::vector<RefString*>& shown = ShownRecords();
    if (static_cast<size_t>(index) >= shown.size()) shown.resize(static_cast<size_t>(index) + 1, nullptr);
    shown[static_cast<size_t>(index)] = record;
    VM_ConstantRecordView = VMConstantRecordView{shown.data(), static_cast<uint32_t>(shown.size())};
}

// ConstantString's record made (or made again), out of its line.
[[gnu::noinline]] RefString* MakeConstantString(int32_t index, const char* text, size_t len) {
    if (index < 0 || index >= kConstantRecordsMax) return RefString_CreateLen(text, len);
    std::vector<ConstantRecord>& records = ConstantRecords();
    if (static_cast<size_t>(index) >= records.size()) records.resize(static_cast<size_t>(index) + 1);
    ConstantRecord& e = records[static_cast<size_t>(index)];
    RefString* made = RefString_CreateLen(text, len);
    if (!made) return nullptr;
    if (e.record) RefString_Release(e.record);
    e = ConstantRecord{text, len, made, VM_StringConstants.Generation()};
    ShowConstantRecord(index, made);
    RefString_IncRef(made);
    return made;
}

RefString* ConstantString(int32_t index, const char* text, size_t len) {
    std::vector<ConstantRecord>& records = ConstantRecords();
    if (index >= 0 && static_cast<size_t>(index) < records.size()) {
        const ConstantRecord& e = records[static_cast<size_t>(index)];
        if (e.record && e.generation == VM_StringConstants.Generation() && e.text == text && e.length == len) {
            RefString_IncRef(e.record);
            return e.record;
        }
    }
    return MakeConstantString(index, text, len);
}

} // namespace

VMConstantRecordView VM_ConstantRecordView{nullptr, 0};

void VM_ForgetConstantRecordView() {
    std::vector<RefString*>& shown = ShownRecords();
    shown.clear();
    VM_ConstantRecordView = VMConstantRecordView{shown.data(), 0};
}

RefString* VM_ConstantStringRecord(int32_t index) {
    if (index < 0 || index >= VM_StringConstants.Count()) return nullptr;
    const VMStringConstant& c = VM_StringConstants[index];
    return c.text ? ConstantString(index, c.text, c.length) : nullptr;
}

namespace {

const char* ScopeName(int sel) {
    switch (sel) {
    case VM_SCOPE_SELF: return "self";
    case VM_SCOPE_OTHER: return "other";
    case VM_SCOPE_ALL: return "all";
    case VM_SCOPE_NOONE: return "noone";
    case VM_SCOPE_GLOBAL: return "global";
    case VM_SCOPE_BUILTIN: return "builtin";
    case VM_SCOPE_LOCAL: return "local";
    case VM_SCOPE_STACKTOP: return "stacktop";
    case VM_SCOPE_ARGPOS: return "argument";
    case VM_SCOPE_STATIC: return "static";
    default: break;
    }
    if (sel >= 0 && sel < VM_FUNC_SCRIPT_BASE && VM_World.objectName) {
        const char* n = VM_World.objectName(sel);
        if (n) return n;
    }
    return "instance";
}

bool IsArrayObject(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_className &&
           std::strcmp(v->pObj->m_className, "Array") == 0;
}

// A key that names an element of an "Array" object: a number, or a text of decimal digits (the empty text is 0).
// Any other text names a property ("length" among them).
bool IsElementKey(const RValue* key) {
    if (RValue_Kind(key) != VALUE_STRING) return true;
    for (const char* p = RValue_StringText(key); p && *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The lowest 32-bit index stands for no index in the reads and stores (VM_NO_INDEX: the whole variable), yet an index
// the code pushes may be it (-2^31 itself, or a real the conversion wraps to it): such an index goes on as -1, the
// index below every array's range it is, and the error that follows names it as given (ShownIndex).
inline int32_t ScriptIndex(int32_t given) { return given == VM_NO_INDEX ? -1 : given; }
// The index an out-of-range error names: the one the code pushed when the lowest went on as -1.
inline int32_t ShownIndex(int32_t reported, int32_t index, int32_t given) {
    return reported == index ? given : reported;
}

// The decoded variable reference of a push or pop.
struct VarRef {
    int id;
    int index;
    int given; // the index as the code pushed it (index differs only for the lowest one: see DecodeRef)
    int sel;
    bool forWrite;
    bool grow;
};

// Pops index and scope selector as the reference says; returns the stack pointer past them.
uint8_t* DecodeRef(uint32_t word, const uint8_t* operand, uint8_t* sp, VarRef* r, bool isPush) {
    if (!VM_WordHasOperand(word)) {
        r->id = -1;
        r->index = r->given = VM_NO_INDEX;
        r->sel = VM_WordFieldSigned(word);
        r->forWrite = r->grow = false;
        return sp;
    }
    uint32_t ref = VM_Load<uint32_t>(operand);
    r->id = static_cast<int>(ref & VM_VAR_ID_MASK);
    r->forWrite = isPush && (ref & VM_VAR_FORWRITE);
    r->grow = isPush && (ref & VM_VAR_NO_INDEX) && (ref & VM_VAR_FORWRITE);
    int32_t given = VM_NO_INDEX;
    if (!(ref & VM_VAR_NO_INDEX) || r->grow) {
        given = VM_Load<int32_t>(sp);
        sp += VM_SLOT4;
        r->index = ScriptIndex(given);
    } else {
        r->index = VM_NO_INDEX;
    }
    r->given = given;
    if (ref & VM_VAR_SCOPE_IN_FIELD) {
        r->sel = VM_WordFieldSigned(word);
    } else {
        r->sel = VM_Load<int32_t>(sp);
        sp += VM_SLOT4;
    }
    r->sel = VM_RefSelector(ref, r->sel);
    return sp;
}

// A selector taken from the stack can ask for scope values under it (-9: one, member: two) that the word alone
// does not tell of, so the check before the instruction did not count them. True, with the run ended by the error,
// when the items of the code being run do not hold them and the `after` bytes that the instruction takes below them.
bool ScopeItemsShort(VMExec* run, uint32_t word, const uint8_t* p, int nScope, uint32_t after) {
    if (nScope == 0 || !VM_ItemsShort(p, VM_ItemsBase(run), 16u * static_cast<uint32_t>(nScope) + after)) return false;
    VM_RaiseItemsShort(run, word);
    return true;
}

// The object a scope value names (selector -9); null with *bad set when it names nothing readable.
QBObjectBase* ScopeValueTarget(VMExec* run, RValue* v, const VarRef& r, bool* bad, bool forRead) {
    *bad = false;
    uint32_t k = RValue_Kind(v);
    switch (k) {
    case VALUE_OBJECT: return v->pObj;
    case VALUE_PTR: return static_cast<QBObjectBase*>(v->ptr);
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_STRING: {
        int sel = 0;
        if (k == VALUE_INT32)
            sel = v->v32;
        else if (k == VALUE_INT64)
            sel = static_cast<int>(v->v64);
        else if (k == VALUE_STRING)
            sel = std::atoi(RValue_StringText(v));
        else
            sel = Int32_FromReal(v->val);
        QBObjectBase* o = VM_World.firstInstance ? VM_World.firstInstance(sel) : nullptr;
        if (!o) Runtime_Error("Unable to find instance for object index %d", sel);
        *bad = (o == nullptr);
        return o;
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        *bad = true;
        if (!VM_BadRefsIgnored)
            VM_ThrowScriptError(k == VALUE_UNSET ? "ReferenceError" : "TypeError",
                                "Variable %s.%s(%d, %d) cannot be resolved.", k == VALUE_UNSET ? "unset" : "undefined",
                                VM_VariableName(r.id), r.sel, r.id);
        return nullptr;
    default: {
        QBObjectBase* o = VM_World.firstInstance ? VM_World.firstInstance(static_cast<int>(v->v64)) : nullptr;
        if (!o) Runtime_Error("Unable to get object for index %d\n", static_cast<int>(v->v64));
        *bad = (o == nullptr);
        return o;
    }
    }
    (void)run;
    (void)forRead;
}

// Reads a local (or any cell) with the indexed-read rules into dest; false on an index failure.
bool ReadCell(RValue* dest, RValue* cell, QBObjectBase* self, const VarRef& r) {
    if (r.index == VM_NO_INDEX && !r.forWrite) {
        RValue_CopyInto(dest, cell);
        return true;
    }
    return RValue_GetIndexed(dest, cell, self, r.index, r.forWrite, r.grow);
}

bool GetObjectValue(QBObjectBase* obj, const VarRef& r, RValue* out) {
    if (!obj || !VM_World.getObjectValue) return false;
    return VM_World.getObjectValue(obj, r.id, r.index, out, r.forWrite);
}
bool SetObjectValue(QBObjectBase* obj, const VarRef& r, const RValue* v) {
    if (!obj || !VM_World.setObjectValue) return false;
    return VM_World.setObjectValue(obj, r.id, r.index, v);
}

// The VM's own global store, used until the world installs its globals.
struct GlobalStore {
    std::vector<RValue> cells;
    RValue* Cell(int id, bool create) {
        if (id < 0) return nullptr;
        size_t i = static_cast<size_t>(id);
        if (i >= cells.size()) {
            if (!create || i > (1u << 24)) return nullptr;
            cells.resize(i + 1, RValue_MakeUnset());
        }
        return &cells[i];
    }
};
GlobalStore& Globals() {
    static GlobalStore* g = new GlobalStore; // lives for the process: no exit-time teardown of held values
    return *g;
}

bool GlobalGet(const VarRef& r, RValue* out) {
    if (VM_World.globalGet) return VM_World.globalGet(r.id, r.index, out, r.forWrite);
    RValue* c = Globals().Cell(r.id, r.forWrite);
    if (!c) {
        *out = RValue_MakeUnset();
        return true;
    }
    return ReadCell(out, c, nullptr, r);
}
bool GlobalSet(const VarRef& r, const RValue* v) {
    if (VM_World.globalSet) return VM_World.globalSet(r.id, r.index, v);
    RValue* c = Globals().Cell(r.id, true);
    if (!c) return false;
    g_ArrayIndexError.set = 0;
    RValue_SetIndexed(c, v, nullptr, r.index);
    return !g_ArrayIndexError.set;
}
bool GlobalDefined(int id) {
    if (VM_World.globalIsDefined) return VM_World.globalIsDefined(id);
    RValue* c = Globals().Cell(id, false);
    return c && RValue_Kind(c) != VALUE_UNSET;
}
RValue* GlobalCell(int id) {
    if (VM_World.globalCell) return VM_World.globalCell(id);
    return Globals().Cell(id, false);
}

int SelfIdFor(VMExec* run, int sel) {
    if (sel == VM_SCOPE_SELF && VM_World.instanceId && run->self) return VM_World.instanceId(run->self);
    return sel;
}

// Argument cell for selector -13 (position) and -15 (by id); null when out of range.
RValue* ArgCell(VMExec* run, const VarRef& r) {
    if (r.sel == VM_SCOPE_ARGPOS) {
        if (((r.id >> 8) & 0xFF) != 0) return nullptr; // enclosing function scopes: no locals chain here
        int n = r.id & 0xFF;
        return n < VM_CurrentArgCount ? &VM_CurrentArgs[n] : nullptr;
    }
    int base = VM_World.argument0Id;
    if (base <= 0 || r.id < base) return nullptr;
    int n = r.id - base;
    return n < static_cast<int>(run->argCount) ? &run->args[n] : nullptr;
}

} // namespace

// A restart forgets the stand-in store's globals (the world's own globals are the world's business).
void VM_ClearOwnGlobals() {
    for (RValue& c : Globals().cells) RValue_Free(&c);
    Globals().cells.clear();
}

// The global store is also reached by the fast global push.
RValue* VM_GlobalCellForPush(int id) { return GlobalCell(id); }

// ---- typed items ------------------------------------------------------------------------------------------------

uint8_t* VM_ReleaseItem(unsigned type, uint8_t* sp) {
    switch (type) {
    case VM_T_VAR: RValue_Free(VM_Var(sp)); return sp + 16;
    case VM_T_STRING: RefString_ReleaseToNull(VM_Load<RefString*>(sp)); return sp + 8;
    default: return sp + VM_SlotSize(type);
    }
}

const uint8_t* VM_ReadTypedItem(RValue* out, unsigned type, const uint8_t* item) {
    switch (type) {
    case VM_T_DOUBLE: *out = RValue_MakeReal(VM_Load<double>(item)); return item + 8;
    case VM_T_FLOAT: *out = RValue_MakeReal(VM_Load<float>(item)); return item + VM_SLOT4;
    case VM_T_INT: *out = RValue_MakeReal(VM_Load<int32_t>(item)); return item + VM_SLOT4;
    case VM_T_LONG: *out = RValue_MakeReal(static_cast<double>(VM_Load<int64_t>(item))); return item + 8;
    case VM_T_BOOL:
        *out = RValue_MakeReal(VM_Load<int32_t>(item));
        out->kind = VALUE_BOOL;
        return item + VM_SLOT4;
    case VM_T_VAR: std::memcpy(out, item, 16); return item + 16;
    case VM_T_STRING:
        out->pRefString = VM_Load<RefString*>(item);
        out->flags = 0;
        out->kind = VALUE_STRING;
        return item + 8;
    case VM_T_UNDEF: *out = RValue_MakeUndefined(); return item;
    default: return item;
    }
}

// ---- push -------------------------------------------------------------------------------------------------------

VM_HANDLER(Push) {
    unsigned t = VM_WordType1(word);
    switch (t) {
    case VM_T_DOUBLE:
    case VM_T_LONG:
        sp -= 8;
        std::memcpy(sp, operand, 8);
        return sp;
    case VM_T_FLOAT:
    case VM_T_INT:
    case VM_T_BOOL:
        sp -= VM_SLOT4;
        std::memcpy(sp, operand, 4);
        return sp;
    case VM_T_STRING:
    case VM_T_DSTRING: {
        int32_t idx = VM_Load<int32_t>(operand);
        const char* text = nullptr;
        size_t len = 0;
        if (!VM_StringConstant(idx, t == VM_T_DSTRING, &text, &len)) {
            VM_RaiseError(run, "Push :: string index %d out of range", idx);
            return sp;
        }
        sp -= 8;
        RefString* pushed = nullptr;
        if (text) pushed = t == VM_T_STRING ? ConstantString(idx, text, len) : RefString_CreateLen(text, len);
        VM_Store<RefString*>(sp, pushed);
        return sp;
    }
    case VM_T_EXTRA:
        sp -= VM_SLOT4;
        VM_Store<int32_t>(sp, VM_WordFieldSigned(word));
        return sp;
    case VM_T_VAR: break;
    default: return sp;
    }

    GCProtectScope protect(nullptr);
    VarRef r;
    uint8_t* p = DecodeRef(word, operand, sp, &r, true);
    RValue scope[2];
    int nScope = r.sel == VM_SCOPE_VALUE ? 1 : r.sel == VM_SCOPE_MEMBER ? 2 : 0;
    if (ScopeItemsShort(run, word, p, nScope, 0)) return sp;
    for (int i = 0; i < nScope; ++i) {
        std::memcpy(&scope[i], p, 16);
        p += 16;
    }
    RValue res = RValue_MakeUnset();
    VM_InstanceNotFound = false;
    g_ArrayIndexError.set = 0;
    bool ok = true;
    bool checkUnset = true;
    switch (r.sel) {
    case VM_SCOPE_SELF: ok = GetObjectValue(run->self, r, &res); break;
    case VM_SCOPE_OTHER: ok = GetObjectValue(run->other, r, &res); break;
    case VM_SCOPE_NOONE:
        ok = false;
        VM_InstanceNotFound = true;
        break;
    case VM_SCOPE_GLOBAL:
    case VM_SCOPE_GLOBALCHAIN: ok = GlobalGet(r, &res); break;
    case VM_SCOPE_BUILTIN: ok = GlobalDefined(r.id) ? GlobalGet(r, &res) : GetObjectValue(run->self, r, &res); break;
    case VM_SCOPE_LOCAL:
    case VM_SCOPE_ENCLOSING: {
        RValue* c = VM_LocalCell(run, r.id);
        if (!c) {
            ok = false;
            break;
        }
        if (r.forWrite && r.index != VM_NO_INDEX && RValue_Kind(c) != VALUE_ARRAY) RValue_CreateArray(c, 0);
        ok = ReadCell(&res, c, run->self, r);
        break;
    }
    case VM_SCOPE_STACKTOP: {
        RValue* c = r.id >= VM_LOCAL_ID_BASE ? VM_LocalCell(run, r.id) : nullptr;
        if (c && RValue_Kind(c) != VALUE_UNSET) {
            ok = ReadCell(&res, c, run->self, r);
            if (ok && RValue_Kind(&res) != VALUE_UNSET) break;
            RValue_Free(&res);
            res = RValue_MakeUnset();
        }
        ok = GetObjectValue(run->self, r, &res);
        break;
    }
    case VM_SCOPE_VALUE: {
        bool bad;
        QBObjectBase* o = ScopeValueTarget(run, &scope[0], r, &bad, true);
        if (bad) {
            if (VM_BadRefsIgnored) {
                res = RValue_MakeUndefined();
                checkUnset = false;
            } else
                ok = false;
        } else {
            ok = GetObjectValue(o, r, &res);
        }
        RValue_Free(&scope[0]);
        break;
    }
    case VM_SCOPE_MEMBER: {
        RValue* container = &scope[0];
        RValue* key = &scope[1];
        uint32_t k = RValue_Kind(container);
        if (k == VALUE_ARRAY) {
            VarRef er = r;
            er.index = MemberArrayIndex(key);
            ok = RValue_GetIndexed(&res, container, run->self, er.index, false, false);
        } else if (IsArrayObject(container) && IsElementKey(key)) {
            // An element of an "Array" object is read by its index; its other keys are properties (below).
            if (!JS_GetIndexed(container, key, &res)) res = RValue_MakeUndefined();
        } else if (k == VALUE_OBJECT && container->pObj) {
            // The key as text; the property read along the prototype chain with getters called on the container.
            RValue keyText = RValue_MakeUndefined();
            const char* name = RValue_StringText(key);
            if (RValue_Kind(key) != VALUE_STRING && JS_ToString(&keyText, key) == 0) name = RValue_StringText(&keyText);
            JS_GetPropertyOwned(container->pObj, &res, name ? name : "");
            if (RValue_Kind(&res) == VALUE_UNSET) res = RValue_MakeUndefined();
            RValue_Free(&keyText);
        } else if (k == VALUE_UNDEFINED || k == VALUE_UNSET) {
            RValue_Free(container);
            RValue_Free(key);
            VM_ThrowScriptError(k == VALUE_UNSET ? "ReferenceError" : "TypeError",
                                "Variable %s.%s(%d, %d) cannot be resolved.", "<unknown>", VM_VariableName(r.id), r.sel,
                                r.id);
            ok = false;
            break;
        } else {
            ok = false;
        }
        RValue_Free(container);
        RValue_Free(key);
        break;
    }
    case VM_SCOPE_ARGPOS:
    case VM_SCOPE_ARGID: {
        RValue* c = ArgCell(run, r);
        ok = c && ReadCell(&res, c, nullptr, r);
        break;
    }
    case VM_SCOPE_UNSET: checkUnset = false; break;
    case VM_SCOPE_STATIC: {
        RValue* c = run->code ? VM_StaticCell(run->code, r.id, false) : nullptr;
        ok = c && ReadCell(&res, c, run->self, r);
        break;
    }
    default:
        if (VM_World.getValue) {
            bool notFound = false;
            ok = VM_World.getValue(r.sel, r.id, r.index, &res, r.forWrite, &notFound);
            if (notFound) VM_InstanceNotFound = true;
        } else {
            ok = false;
            VM_InstanceNotFound = true;
        }
        break;
    }
    // The result takes the place of everything consumed.
    sp = VM_PushValue(p, res);
    if (!ok) {
        if (g_ArrayIndexError.set)
            VM_RaiseError(run, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                          ShownIndex(g_ArrayIndexError.index, r.index, r.given), g_ArrayIndexError.length, r.sel,
                          VM_VariableName(r.id), r.id, r.given);
        else if (VM_InstanceNotFound)
            VM_RaiseError(run, "Unable to find any instance for object index '%d' name '%s'", r.sel, ScopeName(r.sel));
        else
            VM_RaiseError(run, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", SelfIdFor(run, r.sel),
                          VM_VariableName(r.id), r.id, r.given);
        return sp;
    }
    if (checkUnset && RValue_Kind(VM_Var(sp)) == VALUE_UNSET && !VM_ObjectSemantics)
        VM_RaiseError(run, "Variable %s.%s(%d, %d) not set before reading it.", ScopeName(r.sel), VM_VariableName(r.id),
                      r.sel, r.id);
    return sp;
}

VM_HANDLER(DoPushLocal) {
    int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    RValue* c = VM_LocalCell(run, id);
    sp -= 16;
    if (!c || RValue_Kind(c) == VALUE_UNSET) {
        *VM_Var(sp) = RValue_MakeUndefined();
        VM_RaiseError(run, "local variable %s(%d) not set before reading it.", VM_VariableName(id), id);
        return sp;
    }
    RValue_CopyInto(VM_Var(sp), c);
    return sp;
}

VM_HANDLER(DoPushGlobal) {
    int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    RValue* c = GlobalCell(id);
    sp -= 16;
    if (!c || RValue_Kind(c) == VALUE_UNSET) {
        *VM_Var(sp) = RValue_MakeUndefined();
        VM_RaiseError(run, "global variable name '%s' index (%d) not set before reading it.", VM_VariableName(id), id);
        return sp;
    }
    RValue_CopyInto(VM_Var(sp), c);
    return sp;
}

VM_HANDLER(DoPushBuiltin) {
    int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    int count = VM_World.builtinCount ? VM_World.builtinCount() : 0;
    sp -= 16;
    *VM_Var(sp) = RValue_MakeReal(0);
    if (id >= count || !VM_World.builtinGet) {
        VM_RaiseError(run, "DoPushBuiltin :: variable index is out of range %d max is %d", id, count);
        return sp;
    }
    VM_World.builtinGet(nullptr, id, VM_NO_INDEX, VM_Var(sp));
    return sp;
}

VM_HANDLER(DoPushImm) {
    sp -= VM_SLOT4;
    VM_Store<int32_t>(sp, VM_WordFieldSigned(word));
    return sp;
}

// ---- pop --------------------------------------------------------------------------------------------------------

namespace {
// Turns a typed item into a value for a store; returns the address past it, or null for a type a pop refuses.
uint8_t* TakePopValue(unsigned type, bool destVar, uint8_t* p, RValue* v) {
    switch (type) {
    case VM_T_DOUBLE: *v = RValue_MakeReal(VM_Load<double>(p)); return p + 8;
    case VM_T_INT: *v = RValue_MakeReal(VM_Load<int32_t>(p)); return p + VM_SLOT4;
    case VM_T_LONG:
        *v =
            destVar ? RValue_MakeInt64(VM_Load<int64_t>(p)) : RValue_MakeReal(static_cast<double>(VM_Load<int64_t>(p)));
        return p + 8;
    case VM_T_BOOL: *v = RValue_MakeBool(VM_Load<int32_t>(p) != 0); return p + VM_SLOT4;
    case VM_T_STRING:
        v->pRefString = VM_Load<RefString*>(p);
        v->flags = 0;
        v->kind = VALUE_STRING;
        return p + 8;
    case VM_T_VAR: std::memcpy(v, p, 16); return p + 16;
    default: return nullptr;
    }
}

inline uint8_t* PushBool(uint8_t* sp, bool b) { return VM_PushValue(sp, RValue_MakeBool(b)); }

// Values a store holds off the stack, released however the store leaves: a setter that raises an error (a string
// stored into a built-in variable kept as a number) unwinds through it, past the releases it makes on its own ways out.
// RValue_Free leaves undefined, so a value those released is released again as nothing.
struct HeldValues {
    RValue* values;
    int count;
    ~HeldValues() {
        for (int i = 0; i < count; ++i) RValue_Free(&values[i]);
    }
};
} // namespace

VM_HANDLER(Pop) {
    unsigned t1 = VM_WordType1(word), t2 = VM_WordType2(word);
    if (t1 == VM_T_EXTRA) {
        // Swap form: the top item and the item of the same size beneath it exchange places.
        // Distances are counted in the instruction set's item sizes; here they become slot sizes.
        uint32_t itemSize = VM_StackItemSize(t2), size = VM_SlotSize(t2);
        int d = static_cast<int8_t>(word & 0xFF) * 4;
        int a = static_cast<int8_t>((word >> 8) & 0xFF) * 4;
        if (d == static_cast<int>(itemSize) && size > 0) {
            uint8_t tmp[16];
            std::memcpy(tmp, sp, size);
            std::memcpy(sp, sp + size, size);
            std::memcpy(sp + size, tmp, size);
        }
        if (itemSize > 0) a = a / static_cast<int>(itemSize) * static_cast<int>(size);
        return sp + a;
    }
    if (t1 != VM_T_INT && t1 != VM_T_VAR) {
        VM_RaiseError(run, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    bool destVar = t1 == VM_T_VAR;
    RValue v;
    uint8_t* p = sp;
    bool isDelete = false, isClear = false;
    if (!destVar) {
        p = TakePopValue(t2, false, p, &v);
        if (!p) {
            VM_RaiseError(run, "Pop :: Execution Engine");
            return sp;
        }
    }
    VarRef r;
    p = DecodeRef(word, operand, p, &r, false);
    uint32_t ref = VM_WordHasOperand(word) ? VM_Load<uint32_t>(operand) : 0;
    RValue scope[2];
    int nScope = r.sel == VM_SCOPE_VALUE ? 1 : r.sel == VM_SCOPE_MEMBER ? 2 : 0;
    const bool valueBelow = destVar && t2 != VM_T_DELETE && t2 != VM_T_UNDEF;
    if (ScopeItemsShort(run, word, p, nScope, valueBelow ? VM_SlotSize(t2) : 0)) {
        if (!destVar) RValue_Free(&v);
        return sp;
    }
    for (int i = 0; i < nScope; ++i) {
        std::memcpy(&scope[i], p, 16);
        p += 16;
    }
    if (destVar) {
        if (t2 == VM_T_DELETE) {
            isDelete = true;
            v = RValue_MakeUndefined();
        } else if (t2 == VM_T_UNDEF) {
            isClear = true;
            v = RValue_MakeUnset();
        } else {
            p = TakePopValue(t2, true, p, &v);
            if (!p) {
                for (int i = 0; i < nScope; ++i) RValue_Free(&scope[i]);
                VM_RaiseError(run, "Pop :: Execution Engine");
                return sp;
            }
        }
    } else if (t2 == VM_T_VAR && (ref & VM_VAR_FORWRITE)) {
        v.flags &= ~RVALUE_FLAG_CONFIGURABLE;
    }
    if (!destVar && t2 != VM_T_VAR) v.flags = 0;
    const HeldValues heldValue{&v, 1}, heldScope{scope, nScope};
    // p is now above everything consumed.
    if (isClear && r.sel == VM_SCOPE_ENCLOSING) {
        RValue* c = VM_LocalCell(run, r.id);
        if (c && r.id != VM_LOCAL_ID_BASE) {
            RValue u = RValue_MakeUndefined();
            RValue_SetIndexed(c, &u, run->self, VM_NO_INDEX);
        }
        return p;
    }
    if (VM_ObjectSemantics && RValue_Kind(&v) == VALUE_UNSET && !isDelete) {
        for (int i = 0; i < nScope; ++i) RValue_Free(&scope[i]);
        VM_ThrowScriptError("ReferenceError", "Attempting to set variable %s to an invalid value",
                            VM_VariableName(r.id));
        return p;
    }
    if (isDelete && nScope > 0 && RValue_Kind(&scope[0]) == VALUE_UNSET) {
        for (int i = 0; i < nScope; ++i) RValue_Free(&scope[i]);
        VM_ThrowScriptError("ReferenceError", "Cannot find variable to delete");
        return p;
    }

    g_ArrayIndexError.set = 0;
    bool ok = true;
    bool pushed = false; // a delete form left its bool
    switch (r.sel) {
    case VM_SCOPE_SELF: ok = SetObjectValue(run->self, r, &v); break;
    case VM_SCOPE_OTHER: ok = SetObjectValue(run->other, r, &v); break;
    case VM_SCOPE_GLOBAL:
    case VM_SCOPE_GLOBALCHAIN:
        if (isDelete) {
            p = PushBool(p, false);
            pushed = true;
            break;
        }
        ok = GlobalSet(r, &v);
        break;
    case VM_SCOPE_BUILTIN:
    case VM_SCOPE_STACKTOP: ok = GlobalDefined(r.id) ? GlobalSet(r, &v) : SetObjectValue(run->self, r, &v); break;
    case VM_SCOPE_LOCAL:
    case VM_SCOPE_ENCLOSING: {
        RValue* c = VM_LocalCell(run, r.id);
        if (isDelete) {
            p = PushBool(p, c && RValue_Kind(c) == VALUE_UNDEFINED);
            pushed = true;
            break;
        }
        if (!c) {
            if (run->locals && run->localsCount > 0) ok = false; // an id beyond the code's locals: malformed
            break;
        }
        RValue_SetIndexed(c, &v, run->self, r.index);
        ok = !g_ArrayIndexError.set;
        break;
    }
    case VM_SCOPE_VALUE: {
        bool bad;
        QBObjectBase* o = ScopeValueTarget(run, &scope[0], r, &bad, false);
        if (!bad) ok = SetObjectValue(o, r, &v);
        RValue_Free(&scope[0]);
        break;
    }
    case VM_SCOPE_MEMBER: {
        RValue* container = &scope[0];
        RValue* key = &scope[1];
        uint32_t k = RValue_Kind(container);
        if (k == VALUE_ARRAY || (k == VALUE_UNDEFINED && false)) {
            const int idx = MemberArrayIndex(key);
            RValue_SetIndexed(container, &v, run->self, idx);
            ok = !g_ArrayIndexError.set;
        } else if (k == VALUE_OBJECT && container->pObj) {
            QBObjectBase* obj = container->pObj;
            RValue keyText = RValue_MakeUndefined();
            const char* name = RValue_StringText(key);
            if (RValue_Kind(key) != VALUE_STRING) {
                if (JS_ToString(&keyText, key) != 0 || !RValue_StringText(&keyText)) {
                    RValue_Free(&keyText);
                    RValue_Free(container);
                    RValue_Free(key);
                    RValue_Free(&v);
                    VM_ThrowScriptError("TypeError", "could not convert array-style access key to a string");
                    return p;
                }
                name = RValue_StringText(&keyText);
            }
            if (!name) name = "";
            if (isDelete) {
                // The object's delete hook decides (non-configurable properties stay).
                RValue deleted = RValue_MakeBool(false);
                JS_EffectiveDelete(obj)(obj, &deleted, name, false);
                p = PushBool(p, RValue_Kind(&deleted) == VALUE_BOOL && deleted.val != 0);
                pushed = true;
            } else if (IsArrayObject(container) && IsElementKey(key)) {
                // An element by its index (a number that is no index: a property); a key of digits is its number.
                const RValue index =
                    RValue_Kind(key) == VALUE_STRING ? RValue_MakeReal(std::strtod(name, nullptr)) : *key;
                JS_PutIndexed(container, &index, &v);
            } else {
                RValue current;
                JS_GetProperty(obj, &current, name);
                if (JS_IsAccessorValue(&current)) {
                    JS_CallSetter(obj, &v,
                                  &current); // an accessor property ("length" of an Array): its setter takes it
                } else {
                    // [[Put]]: an existing property keeps its attributes, a new one gets all three, a read-only one stays.
                    GCProtectScope protect(obj);
                    JS_PutProperty(obj, name, &v, false);
                }
            }
            RValue_Free(&keyText);
        } else if (!VM_BadRefsIgnored) {
            RValue_Free(container);
            RValue_Free(key);
            RValue_Free(&v);
            VM_ThrowScriptError("TypeError", "Variable %s[%s](%d, %d) cannot be resolved.", "<unknown>",
                                VM_VariableName(r.id), r.sel, r.id);
            return p;
        }
        RValue_Free(container);
        RValue_Free(key);
        break;
    }
    case VM_SCOPE_ARGPOS:
    case VM_SCOPE_ARGID: {
        RValue* c = ArgCell(run, r);
        if (isDelete) {
            p = PushBool(p, false);
            pushed = true;
            break;
        }
        if (!c) {
            if (r.sel == VM_SCOPE_ARGPOS) {
                RValue_Free(&v);
                VM_RaiseError(run, "Unable to find any instance for argument scope '%d / %d'", r.id & 0xFF,
                              (r.id >> 8) & 0xFF);
                return p;
            }
            ok = false;
            break;
        }
        RValue_SetIndexed(c, &v, nullptr, r.index);
        ok = !g_ArrayIndexError.set;
        break;
    }
    case VM_SCOPE_STATIC: {
        RValue* c = run->code ? VM_StaticCell(run->code, r.id, true) : nullptr;
        if (c) {
            GCProtectScope protect(VM_StaticsObject(run->code, false)); // the statics take the write barrier
            RValue_SetIndexed(c, &v, run->self, r.index);
        }
        break;
    }
    case VM_SCOPE_UNSET:
    case VM_SCOPE_NOONE:
    case VM_SCOPE_ALL:
        RValue_Free(&v);
        VM_RaiseError(run, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.sel,
                      VM_VariableName(r.id));
        return p;
    default: ok = VM_World.setValue ? VM_World.setValue(r.sel, r.id, r.index, &v) : false; break;
    }
    RValue_Free(&v);
    if (pushed) return p;
    if (!ok || g_ArrayIndexError.set) {
        if (g_ArrayIndexError.set)
            VM_RaiseError(run, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                          ShownIndex(g_ArrayIndexError.index, r.index, r.given), g_ArrayIndexError.length, r.sel,
                          VM_VariableName(r.id), r.id, r.given);
        else
            VM_RaiseError(run, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                          VM_VariableName(r.id));
    }
    return p;
}

VM_HANDLER(DoPopLocalFast) {
    uint32_t ref = VM_Load<uint32_t>(operand);
    int given = VM_NO_INDEX;
    uint8_t* p = sp;
    if (!(ref & VM_VAR_NO_INDEX)) {
        given = VM_Load<int32_t>(p);
        p += VM_SLOT4;
    }
    const int index = (ref & VM_VAR_NO_INDEX) ? given : ScriptIndex(given);
    if (!(ref & VM_VAR_SCOPE_IN_FIELD)) p += VM_SLOT4;
    RValue* v = VM_Var(p);
    RValue* c = VM_LocalCell(run, static_cast<int>(ref & VM_VAR_ID_MASK));
    if (c) {
        g_ArrayIndexError.set = 0;
        RValue_SetIndexed(c, v, run->self, index);
        RValue_Free(v);
        if (g_ArrayIndexError.set) {
            VM_RaiseError(run, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                          ShownIndex(g_ArrayIndexError.index, index, given), g_ArrayIndexError.length, VM_SCOPE_LOCAL,
                          VM_VariableName(static_cast<int>(ref & VM_VAR_ID_MASK)),
                          static_cast<int>(ref & VM_VAR_ID_MASK), given);
        }
    } else {
        RValue_Free(v);
    }
    return p + 16;
}

// ---- dup and popz -------------------------------------------------------------------------------------------------

VM_HANDLER(DoDup) {
    unsigned t = (word >> 16) & 0xFF;
    uint16_t field = VM_WordField(word);
    if (t >= 7) return sp;
    if (!(field & 0x8000)) {
        uint32_t n = (field & 0x7FFF) + 1u;
        uint32_t size = VM_SlotSize(t);
        if (size == 0) return sp;
        size_t bytes = static_cast<size_t>(n) * size;
        if (static_cast<size_t>(run->stackBase + run->stackSize - sp) < bytes) {
            VM_RaiseError(run, "dup :: not enough items on the stack");
            return sp;
        }
        sp = VM_GrowStack(sp, run, static_cast<uint32_t>(bytes + VM_STACK_SLACK));
        if (static_cast<size_t>(sp - run->stackBase) < bytes) return sp;
        uint8_t* src = sp;
        sp -= bytes;
        std::memcpy(sp, src, bytes);
        if (t == VM_T_VAR) {
            for (uint32_t i = 0; i < n; ++i) {
                RValue* c = VM_Var(sp) + i;
                RValue tmp;
                std::memcpy(&tmp, c, 16);
                RValue_CopyInto(c, &tmp); // the copy takes its own reference
            }
        } else if (t == VM_T_STRING) {
            for (uint32_t i = 0; i < n; ++i) {
                RefString* s = VM_Load<RefString*>(sp + 8 * i);
                VM_Store<RefString*>(
                    sp + 8 * i, s ? RefString_CreateLen(RefString::Text(s), static_cast<size_t>(s->length)) : nullptr);
            }
        }
        return sp;
    }
    // Swap mode: g items on top and f items below them exchange places.
    uint32_t g = field & 0x7FF, f = (field >> 11) & 0xF;
    uint32_t size = t == VM_T_INT ? VM_SLOT4 : t == VM_T_VAR ? 16 : 0;
    if (size == 0) {
        Runtime_Error("Argument type %d currently unhandled by DoDup swap mode", static_cast<int>(t));
        return sp;
    }
    size_t topBytes = g * size, belowBytes = f * size;
    if (static_cast<size_t>(run->stackBase + run->stackSize - sp) < topBytes + belowBytes) {
        VM_RaiseError(run, "dup :: not enough items on the stack");
        return sp;
    }
    std::vector<uint8_t> tmp(sp, sp + topBytes);
    std::memmove(sp, sp + topBytes, belowBytes);
    std::memcpy(sp + belowBytes, tmp.data(), topBytes);
    return sp;
}

VM_HANDLER(DoPopNull) {
    if (VM_WordIsExtended(word)) return DoBreak(word, VM_WordFieldSigned(word), sp, operand, run, true);
    unsigned t = VM_WordType1(word);
    if (t == VM_T_VAR && RValue_Kind(VM_Var(sp)) == VALUE_UNSET) {
        VM_ThrowScriptError("ReferenceError", "DoPopNull : Could not find variable");
        return sp + 16;
    }
    return VM_ReleaseItem(t, sp);
}
