// NativeLibrary.h: native shared libraries (the POSIX dynamic loader) and calls into their functions with the two
// argument kinds games can pass: doubles and UTF-8 text pointers.
//
// Calls go through C++ function types made by templates, one per shape (0 to 4 arguments of any mix of the two
// kinds, 5 to 16 doubles, each with a double or a text result), so the compiler lays out every call by the
// platform's own calling convention; nothing is written by hand in assembly and no foreign-call library is needed.
#pragma once

#include <cstdint>
#include <string>

struct NativeLibrary; // opaque: a loaded library

// Loads a library. A path holding a '/' is opened as it is (a file); a bare file name is searched on the system's
// library path (LD_LIBRARY_PATH, the runner's own run path, the system folders), never in the current folder.
// Null when it cannot be loaded, with the loader's reason in *error (when given).
NativeLibrary* NativeLibrary_Open(const char* path, std::string* error);
// The address of an exported symbol, null when the library has none of that name.
void* NativeLibrary_Symbol(NativeLibrary* library, const char* name);
// Releases the library (the system unloads it once nothing else holds it). Null is ignored.
void NativeLibrary_Close(NativeLibrary* library);

constexpr int NATIVE_CALL_MAX_ARGS = 16;      // arguments of a call, at most
constexpr int NATIVE_CALL_MAX_MIXED_ARGS = 4; // above this count every argument is a double

struct NativeCallArg {
    double real;      // passed to a double parameter
    const char* text; // passed to a text parameter (may be null)
};

// Calls `fn` with `count` arguments: argument i is text (args[i].text) when bit i of textMask is set, else a double
// (args[i].real). The result is read as text (*textOut, which stays the library's) or as a double (*realOut).
// Supported shapes: 0 to NATIVE_CALL_MAX_MIXED_ARGS arguments of any mix, up to NATIVE_CALL_MAX_ARGS doubles.
// False, and nothing called, for any other shape (a negative count, more than 16, text beyond the mixed limit).
bool NativeCall(void* fn, int count, const NativeCallArg* args, uint32_t textMask, bool textResult, double* realOut,
                const char** textOut);

// Calls fn(a, b, c, d) with four pointers and drops its result: how a library is handed the callbacks it registers.
void NativeCall_Pointers4(void* fn, void* a, void* b, void* c, void* d);
