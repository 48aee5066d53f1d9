// call_builtin.h: a built-in called by name through the function table with real arguments, as a script calls it
// (no self or other), for the input tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

inline RValue CallBuiltin(const char* name, std::initializer_list<double> args) {
    const int index = Function_FindBuiltin(name);
    EXPECT_GE(index, 0) << name;
    BuiltinFunction* rec = nullptr;
    TRoutine routine = nullptr;
    int argc = 0;
    Function_Get(index, &rec, &routine, &argc);
    std::vector<RValue> a;
    for (double d : args) a.push_back(RValue_MakeReal(d));
    RValue result = RValue_MakeUndefined();
    if (routine) routine(result, nullptr, nullptr, int(a.size()), a.data());
    return result;
}
