// VariableServices.cpp: the date family's clock behind the current_* built-in variables.
#include "builtins/VariableServices.h"

#include <ctime>

#include "builtins/MiscFamily.h"
#include "foundation/Hooks.h"
#include "world/BuiltinVariables.h"

namespace {

// Year since 1900, month 0-11, day, weekday (0 Sunday), hour, minute, second; all 0 when the clock cannot be read.
void DateNow(int fields[7]) {
    std::tm t{};
    if (!Date_NowStruct(&t)) {
        for (int i = 0; i < 7; ++i) fields[i] = 0;
        return;
    }
    fields[0] = t.tm_year;
    fields[1] = t.tm_mon;
    fields[2] = t.tm_mday;
    fields[3] = t.tm_wday;
    fields[4] = t.tm_hour;
    fields[5] = t.tm_min;
    fields[6] = t.tm_sec;
}

} // namespace

void Builtins_InstallVariableServices() {
    if (!g_BuiltinVariableServices.dateNow) g_BuiltinVariableServices.dateNow = DateNow;
}
