// VariableServices.cpp: the date family's clock behind the current_* built-in variables.
#include "builtins/VariableServices.h"

#include <ctime>

#include "builtins/MiscFamily.h"
#include "world/BuiltinVariables.h"

namespace {

// current_year .. current_second: the calendar time of the date family's clock (local or UTC as date_set_timezone
// chose); all fields 0 when the clock cannot be read.
template <int K>
bool GetDateField(QBObjectBase*, int, RValue* r) {
    std::tm t{};
    if (!Date_NowStruct(&t)) t = std::tm{};
    return Variable_ReturnReal(r, Variable_DateField(t, K));
}

void DefineDateVariables() {
    Variable_BuiltIn_Define("current_year", GetDateField<0>, nullptr);
    Variable_BuiltIn_Define("current_month", GetDateField<1>, nullptr);
    Variable_BuiltIn_Define("current_day", GetDateField<2>, nullptr);
    Variable_BuiltIn_Define("current_weekday", GetDateField<3>, nullptr);
    Variable_BuiltIn_Define("current_hour", GetDateField<4>, nullptr);
    Variable_BuiltIn_Define("current_minute", GetDateField<5>, nullptr);
    Variable_BuiltIn_Define("current_second", GetDateField<6>, nullptr);
}

} // namespace

void Builtins_InstallVariableServices() { Variable_BuiltIn_AddRegistrar(DefineDateVariables); }
