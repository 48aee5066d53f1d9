// VariableServices.h: the built-in variables' services that the built-in families own.
#pragma once

// Fills them: the calendar time of current_year .. current_second, local or UTC as date_set_timezone chose.
// Leaves a service another owner filled in place. Safe to call more than once.
void Builtins_InstallVariableServices();
