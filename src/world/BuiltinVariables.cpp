// BuiltinVariables.cpp: the built-in variable table, its name map, the setters' conversions and dispatch by id.
#include "world/BuiltinVariables.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/MessageBox.h"
#include "value/Convert.h"
#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/VariableNames.h"
#include "vm/VMWorld.h"
#include "world/GlobalVariables.h"
#include "world/Instance.h"
#include "world/VariableScope.h"

namespace {

BuiltinVariable s_Table[BUILTIN_VARIABLE_CAPACITY];
VMBuiltinReal s_Reals[BUILTIN_VARIABLE_CAPACITY]; // by id: the interpreter's access as a real number, null when none
int s_Count = 0;
int s_Boundary = 0;
std::unordered_map<std::string, int>& NameMap() {
    static std::unordered_map<std::string, int> m;
    return m;
}

char* CopyName(const char* name) {
    const size_t n = std::strlen(name);
    char* p = new char[n + 1];
    std::memcpy(p, name, n + 1);
    return p;
}

// ---- the platform list: stand-ins (until the system-information built-ins define the real ones) ----
bool GetOsType(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(6);
    return true;
}
bool GetOsZero(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(0);
    return true;
}
bool GetMinusOne(QBObjectBase*, int, RValue* r) {
    *r = RValue_MakeReal(-1);
    return true;
}

std::vector<BuiltinVariableRegistrar>& Registrars() {
    static std::vector<BuiltinVariableRegistrar> list;
    return list;
}

void RegisterPlatformList() {
    Variable_BuiltIn_Add("os_type", GetOsType, nullptr);
    Variable_BuiltIn_Add("os_device", GetOsZero, nullptr);
    Variable_BuiltIn_Add("os_version", GetOsZero, nullptr);
    Variable_BuiltIn_Add("os_browser", GetMinusOne, nullptr);
    Variable_BuiltIn_Add("browser_width", GetMinusOne, nullptr);
    Variable_BuiltIn_Add("browser_height", GetMinusOne, nullptr);
}

} // namespace

namespace {
// Variable_BuiltIn_MemberSlotId's answers, each with the name-map count it was found at (0: none kept).
struct MemberSlot {
    uint32_t generation;
    int32_t slotId;
};
MemberSlot s_MemberSlots[BUILTIN_VARIABLE_CAPACITY];
} // namespace

int Variable_BuiltIn_MemberSlotId(int id) {
    if (id < 0 || id >= s_Boundary) return -1;
    const uint32_t generation = Code_Variable_MapGeneration();
    MemberSlot& m = s_MemberSlots[id];
    if (m.generation != generation) m = MemberSlot{generation, Code_Variable_FindSlotId(s_Table[id].name)};
    return m.slotId >= VARIABLE_SLOT_BASE ? m.slotId : -1;
}

void Variable_BuiltIn_Init() {
    Variable_BuiltIn_Free();
    NameMap().reserve(128);
    Variable_RegisterInstanceList();
    s_Boundary = s_Count;
    Variable_RegisterGlobalList();
    RegisterPlatformList();
    for (BuiltinVariableRegistrar registrar : Registrars()) registrar();
}

void Variable_BuiltIn_AddRegistrar(BuiltinVariableRegistrar registrar) {
    if (!registrar) return;
    for (BuiltinVariableRegistrar r : Registrars())
        if (r == registrar) return;
    Registrars().push_back(registrar);
}

void Variable_BuiltIn_ClearRegistrars() { Registrars().clear(); }

bool Variable_BuiltIn_Define(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter) {
    const int id = Variable_BuiltIn_Find(name);
    if (id < 0) return false;
    BuiltinVariable& e = s_Table[id];
    e.getter = getter;
    e.setter = setter;
    e.hasSetter = setter != nullptr;
    s_Reals[id] = VMBuiltinReal{}; // the one-step access was the list's own getter's
    return true;
}

void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter) {
    if (s_Count >= BUILTIN_VARIABLE_CAPACITY) {
        ShowMessageBox("INTERNAL ERROR: Adding too many variables");
        return;
    }
    BuiltinVariable& e = s_Table[s_Count];
    e.name = CopyName(name);
    e.getter = getter;
    e.setter = setter;
    e.hasSetter = setter != nullptr;
    NameMap().emplace(name, s_Count); // a repeated name keeps its first entry
    ++s_Count;
}

void Variable_BuiltIn_SetRealAccess(const char* name, bool (*get)(QBObjectBase*, double*),
                                    bool (*set)(QBObjectBase*, double), int field,
                                    void (*setInstance)(QBObjectBase*, float)) {
    const int id = Variable_BuiltIn_Find(name);
    if (id < 0) return;
    // setInstance only with a field (VMWorld.h): the interpreter then tests it alone.
    const int32_t kept = get && set ? field : 0;
    s_Reals[id] = VMBuiltinReal{get, set, kept, kept > 0 ? setInstance : nullptr};
}

int Variable_BuiltIn_Find(const char* name) {
    if (!name) return -1;
    auto it = NameMap().find(name);
    return it == NameMap().end() ? -1 : it->second;
}

const char* Variable_BuiltIn_GetName(int id) {
    if (id < 0 || id >= s_Count) return "<unknown built-in variable>";
    return s_Table[id].name;
}

void Variable_BuiltIn_Free() {
    for (int i = 0; i < s_Count; ++i) delete[] s_Table[i].name;
    std::memset(static_cast<void*>(s_Table), 0, sizeof s_Table);
    std::memset(static_cast<void*>(s_Reals), 0, sizeof s_Reals);
    std::memset(static_cast<void*>(s_MemberSlots), 0, sizeof s_MemberSlots);
    s_Count = 0;
    s_Boundary = 0;
    NameMap().clear();
    Variable_Global_FreeDefined();
}

int Variable_BuiltIn_Count() { return s_Count; }
int Variable_BuiltIn_Boundary() { return s_Boundary; }

const BuiltinVariable* Variable_BuiltIn_Entry(int id) { return (id >= 0 && id < s_Count) ? &s_Table[id] : nullptr; }

bool Variable_BuiltIn_Get(QBObjectBase* target, int id, int index, RValue* result) {
    const BuiltinVariable* e = Variable_BuiltIn_Entry(id);
    if (!e || !e->getter) return false;                        // ids from the count to 9,999 have no getter to call
    if (id < s_Boundary && !Instance_Of(target)) return false; // instance variables need an instance
    return e->getter(target, index, result);
}

bool Variable_BuiltIn_Set(QBObjectBase* target, int id, int index, const RValue* value) {
    const BuiltinVariable* e = Variable_BuiltIn_Entry(id);
    if (!e) return false;
    if (!e->hasSetter) {
        Runtime_Error("unable to set built in variable %s\n", e->name);
        return false;
    }
    if (id < s_Boundary && !Instance_Of(target)) return false;
    return e->setter(target, index, value);
}

// ---- conversions ----------------------------------------------------------------------------------------------

int32_t Variable_RoundInt(double d) {
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return 0; // NaN and out of range
    const double r = std::nearbyint(d);                      // the default rounding mode: halves to even
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
    return static_cast<int32_t>(r);
}

int32_t Variable_TruncInt(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return 0;
    return static_cast<int32_t>(d);
}

double Variable_ValueReal(const RValue* v) {
    if (RValue_Kind(v) == VALUE_REAL) return v->val;
    return RValue_ToReal(v);
}

// ---- the interpreter's hooks ----------------------------------------------------------------------------------

namespace {
int VMBuiltinCount() { return s_Count; }
bool VMBuiltinGet(QBObjectBase* obj, int id, int index, RValue* out) {
    return Variable_BuiltIn_Get(obj, id, index, out);
}
bool VMBuiltinSet(QBObjectBase* obj, int id, int index, const RValue* v) {
    return Variable_BuiltIn_Set(obj, id, index, v);
}
const char* BuiltinNameOrNull(int id) { return (id >= 0 && id < s_Count) ? s_Table[id].name : nullptr; }
// A built-in variable of an object read or stored whole, as Variable_GetObjectValue and Variable_SetObjectValue do it
// for an id below the limit, with their layers (and their repeated table and instance tests) folded into one step for
// an instance, or a global variable's id: the entry's getter or setter. Anything else (a struct read by the name of an
// instance variable) goes the whole way.
bool VMBuiltinWholeGet(QBObjectBase* obj, int id, RValue* out) {
    if (obj && id >= 0 && id < s_Count && (id >= s_Boundary || Instance_Of(obj))) {
        *out = RValue_MakeUnset();
        const BuiltinVariable& e = s_Table[id];
        return e.getter && e.getter(obj, VARIABLE_NO_INDEX, out);
    }
    return Variable_GetObjectValue(obj, id, VARIABLE_NO_INDEX, out, false, false);
}
bool VMBuiltinWholeSet(QBObjectBase* obj, int id, const RValue* value) {
    if (obj && id >= 0 && id < s_Count && (id >= s_Boundary || Instance_Of(obj))) {
        const BuiltinVariable& e = s_Table[id];
        if (!e.hasSetter) {
            Runtime_Error("unable to set built in variable %s\n", e.name);
            return false;
        }
        return e.setter(obj, VARIABLE_NO_INDEX, value);
    }
    return Variable_SetObjectValue(obj, id, VARIABLE_NO_INDEX, value);
}
} // namespace

void Variable_BuiltIn_InstallVM() {
    VM_World.builtinCount = &VMBuiltinCount;
    VM_World.builtinGet = &VMBuiltinGet;
    VM_World.builtinSet = &VMBuiltinSet;
    VM_World.builtinWholeGet = &VMBuiltinWholeGet;
    VM_World.builtinWholeSet = &VMBuiltinWholeSet;
    VM_World.builtinReals = s_Reals; // entries of ids without the access are null, those beyond the count too
    VM_World.builtinRealCount = BUILTIN_VARIABLE_CAPACITY;
    VM_World.argument0Id = Variable_BuiltIn_Find("argument0");
    if (VM_World.argument0Id < 0) VM_World.argument0Id = 0;
    VM_World.argumentId = Variable_BuiltIn_Find("argument");
    if (VM_World.argumentId < 0) VM_World.argumentId = 0;
    Code_Variable_SetBuiltinLookup(&Variable_BuiltIn_Find, &BuiltinNameOrNull);
}
