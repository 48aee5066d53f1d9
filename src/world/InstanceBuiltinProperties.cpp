// InstanceBuiltinProperties.cpp: the accessor properties that instances get in games whose header option exposes
// built-in variables as properties. Each instance gets one accessor per built-in variable that is not a global
// one, under the variable's name as an ordinary named property (the name interned like any other property name),
// so that lookups by name, for-in and the variable name lists find it.
#include <array>
#include <utility>

#include "value/GC.h"
#include "vm/JSRuntime.h"
#include "world/BuiltinVariables.h"
#include "world/Instance.h"

namespace {

// The accessor halves of one variable. They go through the table's checked access, so a call on anything but an
// instance reads undefined and writes nothing, and a read-only variable is never given a setter half.
template <int ID>
bool GetHalf(QBObjectBase* self, int index, RValue* result) {
    RValue v = RValue_MakeUnset();
    if (Variable_BuiltIn_Get(self, ID, index, &v) && RValue_Kind(&v) != VALUE_UNSET) {
        RValue_Free(result);
        *result = v;
        return true;
    }
    RValue_Free(&v);
    RValue_Free(result);
    *result = RValue_MakeUndefined();
    return false;
}

template <int ID>
bool SetHalf(QBObjectBase* self, int index, const RValue* value) {
    const RValue undefined = RValue_MakeUndefined();
    return Variable_BuiltIn_Set(self, ID, index, value ? value : &undefined);
}

template <size_t... I>
constexpr std::array<JS_BuiltinVarGetter, sizeof...(I)> GetterHalves(std::index_sequence<I...>) {
    return {&GetHalf<int(I)>...};
}
template <size_t... I>
constexpr std::array<JS_BuiltinVarSetter, sizeof...(I)> SetterHalves(std::index_sequence<I...>) {
    return {&SetHalf<int(I)>...};
}

constexpr auto kGetHalves = GetterHalves(std::make_index_sequence<BUILTIN_VARIABLE_CAPACITY>());
constexpr auto kSetHalves = SetterHalves(std::make_index_sequence<BUILTIN_VARIABLE_CAPACITY>());

} // namespace

void Instance_DefineBuiltinProperties(CInstance* inst) {
    if (!inst) return;
    GCProtectScope protect(inst);
    const int count = Variable_BuiltIn_Count();
    for (int id = 0; id < count && id < BUILTIN_VARIABLE_CAPACITY; ++id) {
        const BuiltinVariable* e = Variable_BuiltIn_Entry(id);
        if (!e || !e->name || JS_IsGlobalVariableName(e->name)) continue;
        JS_BuiltinVarGetter get = e->getter ? kGetHalves[size_t(id)] : nullptr;
        JS_BuiltinVarSetter set = e->hasSetter ? kSetHalves[size_t(id)] : nullptr;
        if (!get && !set) continue;
        QBObjectBase* pair = JS_CreateBuiltinAccessor(get, set);
        inst->AddObject(e->name, pair, JS_ATTR_ENUMERABLE);
    }
}
