// Constants.h: the table of named constants (built-in names, platform names, the game's own constants
// and extension constants), looked up by name at run time (asset_get_index, virtual-button options).
//
// Entries are appended and never removed; every lookup takes the newest entry of a name first, so a
// later definition hides an earlier one.
#pragma once

#include <string>
#include <vector>

struct RValue;

void Code_Constant_Add(const char* name, const RValue& value);
void Code_Constant_AddReal(const char* name, double value);
void Code_Constant_AddString(const char* name, const char* text);
bool Code_Constant_IsValidName(const char* text);
// Trims the text (characters <= 32 at both ends); a valid name is added with the value 0 and true is
// returned; otherwise the message box "Constant name %s  is not valid." and false.
bool Code_Constant_AddName(const char* text);
// The newest entry's value whose name equals the given one ignoring case; null when none.
const RValue* Code_Constant_FindNoCase(const char* name);
// The newest entry with exactly this name; null when none.
const RValue* Code_Constant_Find(const char* name);
// Asset index first (through the asset hook), else the newest exact constant; the result is preset
// to real -1. False when neither knows the name.
bool Code_Constant_Resolve(const char* name, RValue* result);
// The built-in constants (reals), then the platform constants.
// newerRuntime and noDll are the values of the previous run / the command line, as the table is built
// before the game of this run is loaded.
void Code_Constant_Init(bool newerRuntime, bool noDll);
// Adds the game's own constant names (value 0). False at the first invalid name (message box shown).
bool Code_Constant_Prepare();
void Code_Constant_Free();
int Code_Constant_Count();
// Entry i in table order (0 .. count - 1): its name and value; null outside the table.
const char* Code_Constant_Name(int i);
const RValue* Code_Constant_Value(int i);

// The game's constants from the options chunk (names in stored order); set by the loader.
void Code_Constant_SetGameConstants(const std::vector<std::string>& names);
