// Dll.h: the table of native library functions a game defines (external_define, extension packages), calling them
// with script values, and unloading their libraries.
//
// An entry binds one exported function of one library with its argument count (0 to 16), the kind of each argument
// (double or text) and the kind of its result; its index is the id the game calls it by. Every call goes through the
// platform's native calling convention (NativeCall); the call kind a definition names is accepted and changes
// nothing.
//
// Where libraries are looked for. A game names a library the way it would on its home system ("name.dll",
// "folder/name.dll", "name"). The name is taken relative to the game's folder, with '\' read as '/'; names that
// leave that folder (absolute paths elsewhere, ".." parts) are refused, so nothing outside the game and the system's
// library path is ever loaded. The file part becomes a list of candidates: the name with ".dll" replaced by ".so"
// (a name without any '.' gets ".so"; any other name stays as it is), then, from the part before the first '.',
// "lib<base>.so", "<base>_x64.so", "lib<base>_x64.so", "<base>_arm.so", "lib<base>_arm.so", "<base>_arm64.so" and
// "lib<base>_arm64.so". Each candidate is tried beside the game (in the name's folder there) and then, for a name
// without a folder, on the system's library path; the first that loads is taken.
//
// Text results are copied into a new string at once: a library keeps ownership of what it returns, and nothing the
// runner keeps points into a library after it is unloaded.
#pragma once

#include <string>
#include <vector>

struct RValue;

constexpr int DLL_MAX_ARGUMENTS = 16;
constexpr int DLL_MAX_TEXT_ARGUMENTS_COUNT = 4; // with more arguments, every one is a real

// Defines a function: the library (loaded once and shared by every entry naming it the same way), the export name,
// the call kind (accepted, unused), the argument count, one text flag per argument and the text-result flag. Returns
// the entry's index, or -1 (too many arguments, text arguments beyond four, a library that cannot be loaded, an
// export that is missing). The same library and function defined again gives the same index with the new argument
// and result kinds. A function whose name contains "RegisterCallbacks" is called at once with the four callbacks
// (DLL_SetCallbacks).
int DLL_Define(const char* library, const char* function, int callKind, int argCount, const bool* textArgs,
               bool textResult);
// Calls entry `index` with argc script values; *result is released and set to the function's result, or to real 0
// when the index names no entry, argc differs from the entry's argument count, its library was unloaded, or calls
// are switched off. Reals, 32- and 64-bit integers and bools pass as doubles (other kinds as 0); strings pass their
// text and pointers their address to text parameters (other kinds a null pointer).
void DLL_Call(int index, int argc, const RValue* args, RValue* result);
// Unloads the library named as DLL_Define named it; its entries stay, and calls to them return real 0 until the
// function is defined again (which loads the library anew and binds the entry to it).
void DLL_Free(const char* library);

// "-ext": every call returns real 0 without calling.
extern bool g_DLL_CallsDisabled;

// The four functions handed to a library's RegisterCallbacks, in this order: post an async event
// (void (int map, int subtype)), create a map from triples (int (int count, ...): per entry a key text, a double and
// a text or null, the text taking precedence), add a real to a map (bool (int map, const char* key, double)), add a
// text to a map (bool (int map, const char* key, const char* text)). Each takes the lock of what it touches, so a
// library may call them from its own threads. The async list's post is there from the start; the data structures
// install the map functions; a library is handed null for any that is missing.
struct DllCallbacks {
    void* postEvent = nullptr;
    void* createMap = nullptr;
    void* mapAddReal = nullptr;
    void* mapAddText = nullptr;
};
extern DllCallbacks g_DllCallbacks;

// The folder libraries are looked for beside (with a trailing '/'); empty: the file layer's bundle folder (the
// game's folder). Tests point it elsewhere.
void DLL_SetGameFolder(const std::string& folder);

// The candidate file names of a library's file part, in the order they are tried (exposed for tests).
std::vector<std::string> DLL_CandidateNames(const std::string& fileName);

// Unloads every library and forgets every entry (shutdown, tests).
void DLL_FreeAll();
// Number of entries defined.
int DLL_Count();
