// Function_External.cpp: external_define, external_call and external_free: functions of native libraries named by
// the game, bound and called through the library binder (vm/Dll.h). The built-ins check the definition's arguments;
// the binder loads, binds and calls.
#include "builtins/MiscFamily.h"
#include "vm/Dll.h"

namespace {
constexpr int DLL_TYPE_STRING = 1;
} // namespace

// external_define(dll, name, call kind, result type, count, argument types...)
void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (argc <= 4) {
        Runtime_Error("Wrong number of arguments to external_define()");
        return;
    }
    const int count = Arg_GetInt32(args, argc, 4);
    if (count != argc - 5) {
        Runtime_Error("Wrong number of arguments to external_define()");
        return;
    }
    if (count > DLL_MAX_ARGUMENTS) {
        Runtime_Error("DLL functions can have at most 16 arguments");
        return;
    }
    const char* path = Arg_GetString(args, argc, 0);
    const char* name = Arg_GetString(args, argc, 1);
    const int callKind = Arg_GetInt32(args, argc, 2);
    const bool stringResult = Arg_GetInt32(args, argc, 3) == DLL_TYPE_STRING;
    bool stringArgs[DLL_MAX_ARGUMENTS] = {};
    for (int i = 0; i < count; ++i) {
        const int type = Arg_GetInt32(args, argc, 5 + i);
        if (count > DLL_MAX_TEXT_ARGUMENTS_COUNT && type != 0) {
            Runtime_Error("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        stringArgs[i] = type == DLL_TYPE_STRING;
    }
    const int id = DLL_Define(path, name, callKind, count, stringArgs, stringResult);
    if (id == -1) {
        Runtime_Error("Error defining an external function.");
        return;
    }
    result = RValue_MakeReal(id);
}

// external_call(id, arguments...): the function's result, or -1 for a negative id. Every
// argument is handed on with the true count: a call with more than 16 arguments matches no definition and calls
// nothing, rather than calling a 16-argument function with the first 16 of them.
void F_ExternalCall(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int id = Arg_GetInt32(args, argc, 0);
    result = RValue_MakeReal(-1);
    if (id < 0) return;
    const int n = argc > 0 ? argc - 1 : 0;
    RValue out = RValue_MakeReal(-1);
    DLL_Call(id, n, n > 0 ? args + 1 : nullptr, &out);
    RValue_Free(&result);
    result = out; // strings, arrays and structs come shared by reference from the binder
}

void F_ExternalFree(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* path = Arg_GetString(args, argc, 0);
    if (path && *path) DLL_Free(path);
}
