// BuiltinFunction.h: the table of built-in script functions (registration, lookup by name and index).
//
// Every natively implemented script function is one BuiltinFunction record in a flat, growable table.
// The call instruction reaches a built-in by its index; the game-data loader turns names into indices
// with Code_Function_Find, which also knows scripts and extension functions:
//   index <  100000            a record of this table
//   100000 <= index < 500000   script (index - 100000)   (499999: script index taken from the stack)
//   index >= 500000            extension function (index - 500000)
// Records are never removed; an index stays valid for the whole run. A later Function_Add of an existing
// name appends a second record (lookups find the first); Function_Replace swaps the implementation
// behind the first record of a name.
//
// Registering a family: one registrar per source file, calling Function_Add once per name:
//     static void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
//     void InitFunctions_Debug() { Function_Add("show_debug_message", F_ShowDebugMessage, 1, false); }
// The result arrives preset by the caller (the call instruction presets it to undefined).
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

// The call signature of every built-in: (result, self, other, argument count, arguments).
typedef void (*TRoutine)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Name bytes including the terminator. Room for the longest registered name (one service stub name is 64
// characters): a name cut to fit would never be found by the full name a game calls.
constexpr int BUILTIN_NAME_SIZE = 96;

struct BuiltinFunction {
    // The name's own copy, kept by the table for as long as the record (at most BUILTIN_NAME_SIZE - 1 characters).
    // Names are packed one after the other rather than each in a fixed-size field: the 2,480 records then fill a
    // sixth of the memory, which start-up writes page by page.
    const char* name;
    TRoutine routine;
    int32_t argCount; // declared argument count, -1 any; the call instruction does not check it
    int32_t further;  // always -1
};

constexpr int32_t FUNCTION_INDEX_SCRIPT = 100000;
constexpr int32_t FUNCTION_INDEX_EXTENSION = 500000;

// Appends a record. Names longer than BUILTIN_NAME_SIZE - 1 characters are cut to that length (a caller error).
// The fourth argument is accepted for the registrars' sake and not stored.
void Function_Add(const char* name, TRoutine routine, int argCount, bool further = false);
// The routine of "@@This@@" (self as a value, what a method call pushes for the self below the callee), which the
// interpreter runs inline where a call finds it: null until the object runtime's built-ins are registered.
extern TRoutine g_ThisRoutine;
// Replaces the implementation of the first record with exactly this name; nothing when none matches.
void Function_Replace(const char* name, TRoutine routine);
// For 0 <= index < count: writes the record, implementation and argument count (any out pointer may be
// null); otherwise leaves the outputs untouched.
void Function_Get(int index, BuiltinFunction** record, TRoutine* routine, int* argCount);
// The table and its count, for the inline lookup below (only the functions above change them).
extern BuiltinFunction* g_FunctionTable;
extern int g_FunctionCount;
// Raised whenever a record is added or the table emptied (never 0): what was looked up by name holds while it stays.
extern uint32_t g_FunctionTableEpoch;
// The record at an index, null outside 0..count-1.
inline BuiltinFunction* Function_GetRecord(int index) {
    return static_cast<unsigned>(index) < static_cast<unsigned>(g_FunctionCount) ? &g_FunctionTable[index] : nullptr;
}
// Argument count of a function index: extension index -> the extension's count (through the extension
// hook, -1 without one); script index -> -1; bad built-in index -> -100; else the record's count.
int Function_ArgCount(int index);
// Index of the first built-in record with this exact name, -1 when none (built-ins only).
int Function_FindBuiltin(const char* name);
// Name lookup over scripts (newest first), extension functions, then built-ins (first registered wins).
// True and the function index when known; false and -1 otherwise (also for a null or empty name).
bool Code_Function_Find(const char* name, int* index);
// Number of records in use and allocated.
int Function_Count();
int Function_Capacity();
// Frees the table; count and capacity become 0.
void Function_FreeAll();

// Extension functions (extension packages, vm/Extension.h) are found by name before the built-ins, at index
// FUNCTION_INDEX_EXTENSION + id.
