// VariableServices.h: the built-in variables that the built-in families own.
#pragma once

// Defines them when the built-in variable table is filled: current_year .. current_second, the calendar time local or
// UTC as date_set_timezone chose. Safe to call more than once.
void Builtins_InstallVariableServices();
