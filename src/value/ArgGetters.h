// ArgGetters.h: the typed argument getters every built-in reads its arguments through.
//
// A wrong kind is reported through Runtime_Error as "<built-in> argument <n> incorrect type (<kind>) expecting a
// Number (QBGR)" and its siblings, with the current built-in name (Error.h), the 1-based argument number and the
// kind name found. An index at or beyond the argument count is never read: the argument is missing and reads as
// undefined (false for Arg_GetBool, the "incorrect type (undefined)" report for the others). In error-capture mode
// the getter returns the value in its comment.
#pragma once

#include <cstdint>

#include "value/RValue.h"

// Argument `index`, or a shared undefined value when the call passed fewer arguments (or none: args may be null).
// Built-ins that look at an argument's kind themselves read it through this, never by indexing past argc. The
// shared value is read-only: a built-in that changes an argument in place checks the count first.
const RValue* Arg_Value(const RValue* args, int argc, int index);

bool Arg_GetBool(const RValue* args, int argc, int index); // QBGB; false
// The usual case of the two commonest getters, inline: an argument that holds a real number (in the 32-bit range, for
// Arg_GetInt32); every other case goes to the full getter (ArgGetters.cpp), which gives the same for that one.
double Arg_GetRealAny(const RValue* args, int argc, int index);
int32_t Arg_GetInt32Any(const RValue* args, int argc, int index);
inline double Arg_GetReal(const RValue* args, int argc, int index) { // QBGR; 0.0
    if (args && static_cast<unsigned>(index) < static_cast<unsigned>(argc) && RValue_Kind(&args[index]) == VALUE_REAL)
        return args[index].val;
    return Arg_GetRealAny(args, argc, index);
}
float Arg_GetFloat(const RValue* args, int argc, int index); // QBGF; 0.0
// Arg_GetInt32's usual case alone: true, with the value in *out, for an argument that holds a real in the 32-bit range
// (truncated toward zero); false for every other case, with nothing read into *out and nothing reported (the caller
// then reads the argument through Arg_GetInt32, which reports). Always in line: a built-in's usual path built on it
// stays free of calls.
inline __attribute__((always_inline)) bool Arg_PeekInt32(const RValue* args, int argc, int index, int32_t* out) {
    if (args && static_cast<unsigned>(index) < static_cast<unsigned>(argc) && RValue_Kind(&args[index]) == VALUE_REAL) {
        const double d = args[index].val;
        if (d > -2147483649.0 && d < 2147483648.0) {
            *out = static_cast<int32_t>(d); // truncated toward zero
            return true;
        }
    }
    return false;
}
inline int32_t Arg_GetInt32(const RValue* args, int argc, int index) { // QBGI32; 0
    int32_t v;
    if (Arg_PeekInt32(args, argc, index, &v)) return v;
    return Arg_GetInt32Any(args, argc, index);
}
uint32_t Arg_GetUint32(const RValue* args, int argc, int index);  // QBGU32; 0
int64_t Arg_GetInt64(const RValue* args, int argc, int index);    // 0
int64_t Arg_GetPtrOrInt(const RValue* args, int argc, int index); // -1
void* Arg_GetPtr(const RValue* args, int argc, int index);        // null
// The text of a string argument, or the display text of a number, bool, int32, int64 or struct (held in the scratch
// arena until the next built-in call); "" for a wrong kind (QBGS).
const char* Arg_GetString(const RValue* args, int argc, int index);
