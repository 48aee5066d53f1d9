// BuiltinVariableRoutines.cpp: each built-in variable's getter and setter as a routine of the built-in function
// form, one pair per table index, for the accessor properties that instances get in some games.
#include <array>
#include <utility>

#include "world/BuiltinVariables.h"
#include "world/Instance.h"

namespace {

// Turns every table index into a template argument, because a plain function pointer of the
// built-in form has no room to carry an id. The two arrays are filled at compile time with one
// instantiation per index, and the lookups at the end hand one out only when the table entry has
// the matching getter or setter.
template <int ID>
void GetterRoutine(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    RValue_Free(&result);
    RValue v = RValue_MakeUnset();
    // A getter can answer true and still leave the value unset, so both are tested; the caller
    // then receives undefined instead.
    if (Variable_BuiltIn_Get(self, ID, VARIABLE_NO_INDEX, &v) && RValue_Kind(&v) != VALUE_UNSET) {
        result = v;
    } else {
        RValue_Free(&v);
        result = RValue_MakeUndefined();
    }
}

template <int ID>
void SetterRoutine(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const RValue undefined = RValue_MakeUndefined();
    Variable_BuiltIn_Set(self, ID, VARIABLE_NO_INDEX, argc > 0 && args ? &args[0] : &undefined);
}

template <size_t... I>
constexpr std::array<BuiltinVariableRoutine, sizeof...(I)> Getters(std::index_sequence<I...>) {
    return {&GetterRoutine<int(I)>...};
}
template <size_t... I>
constexpr std::array<BuiltinVariableRoutine, sizeof...(I)> Setters(std::index_sequence<I...>) {
    return {&SetterRoutine<int(I)>...};
}

constexpr auto kGetters = Getters(std::make_index_sequence<BUILTIN_VARIABLE_CAPACITY>());
constexpr auto kSetters = Setters(std::make_index_sequence<BUILTIN_VARIABLE_CAPACITY>());

} // namespace

BuiltinVariableRoutine Variable_BuiltIn_GetterRoutine(int id) {
    const BuiltinVariable* e = Variable_BuiltIn_Entry(id);
    // The entry test also bounds the index, as entries exist only below the count.
    return e && e->getter ? kGetters[size_t(id)] : nullptr;
}

BuiltinVariableRoutine Variable_BuiltIn_SetterRoutine(int id) {
    const BuiltinVariable* e = Variable_BuiltIn_Entry(id);
    return e && e->hasSetter ? kSetters[size_t(id)] : nullptr;
}
