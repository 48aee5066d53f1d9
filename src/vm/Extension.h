// Extension.h: extension packages: groups of native functions the game data declares (the EXTN chunk), bound to
// their libraries once at preparation and called by id (function index 500000 + id).
//
// A package holds files; a file names its library (relative to the game's folder), an initialisation and a
// finalisation function, and the functions it implements, each with the name scripts use, the export name, an id,
// argument and result kinds. Binding defines every function with the library binder (vm/Dll.h); a library or an
// export that cannot be found leaves the id bound to nothing, and calls to it give real 0 without an error.
//
// EXTN layout (u32 little-endian values; offsets count from the start of the file, 0 meaning none):
//   payload   package count N, N package offsets
//   package   name, second text, third text (string offsets), file count F, F file offsets
//   file      file name, finalisation name, initialisation name (string offsets), kind, function count M,
//             M function offsets
//   function  name (string offset), id, kind, return type, external name (string offset), argument count A,
//             A argument types (1 text, 2 real; only the first 16 are kept)
// A record offset of 0 leaves that package, file or function out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RValue;
class CExtensionPackage;

constexpr int EXTENSION_MAX_ARG_TYPES = 16;
constexpr int EXTENSION_TYPE_TEXT = 1;
constexpr int EXTENSION_TYPE_REAL = 2;
constexpr int EXTENSION_KIND_FIRST_STYLE = 12; // a function kind declaring the first calling style

class CExtensionConstant {
public:
    virtual ~CExtensionConstant() = default;
    std::string name, value;
};

class CExtensionFunction {
public:
    virtual ~CExtensionFunction() = default;
    std::string name;         // the name scripts use (and initialisation and finalisation names match)
    std::string externalName; // the export
    int32_t kind = 0;
    int32_t id = 0;
    int32_t argCount = -1;
    int32_t argTypes[EXTENSION_MAX_ARG_TYPES] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t returnType = EXTENSION_TYPE_REAL;
    std::string further;
    CExtensionPackage* package = nullptr; // set by the binder
};

class CExtensionFile {
public:
    virtual ~CExtensionFile() = default;
    std::string fileName; // the library, relative to the game's folder
    int32_t kind = 0;
    std::string initName, finalName;
    std::vector<std::unique_ptr<CExtensionFunction>> functions; // null: a record the chunk left out
    std::vector<std::unique_ptr<CExtensionConstant>> constants;
};

class CExtensionPackage {
public:
    CExtensionPackage(); // named "temp<n>", n random below 999, until the game data names it
    virtual ~CExtensionPackage() = default;
    std::string secondText;
    std::string name;
    std::string thirdText;
    std::vector<std::unique_ptr<CExtensionFile>> files; // null: a record the chunk left out
};

// Reads the EXTN chunk into the package table (replacing an earlier one). False, with the reason in the code
// image's load error, when a record lies outside the file.
bool Extension_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
// Binds every function of every package (packages named "QuibGames" are dropped first). Always true.
bool Extension_Prepare();
// Calls the function bound to an id with argc arguments into *result; false (result untouched) when the id is
// outside 0 to the highest id or unbound. A function whose library or export was not found gives real 0.
bool Extension_Call(int id, int argc, RValue* args, RValue* result);
// The id of the first function with exactly this name (packages, files, functions in order); -1 when none.
int Extension_FindByName(const char* name);
// The declared argument count of the function with this id (first package that declares it); -100 when none.
int Extension_GetArgCount(int id);

// The package table, in chunk order (entries may be null). Initialisation and finalisation walk it.
int Extension_PackageCount();
CExtensionPackage* Extension_GetPackage(int index);
// Calls a function through its binding with no arguments and drops the result (initialisation, finalisation).
void Extension_CallNoArguments(const CExtensionFunction& function);

// Forgets the package table and the id tables (a new game's data, tests).
void Extension_Free();
