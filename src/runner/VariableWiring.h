// VariableWiring.h: what the built-in variables and the globals take from the runner's state: the frame clock,
// the folders and the clock for the global built-ins, the header's names and flags, the number of globals and the
// working directory at each load, and the method values an unset global bearing a function's name reads as.
#pragma once

struct RValue;

// Fills the built-in variables' services the frame loop left empty, installs the global-function method maker and
// registers the load step below. Safe to call more than once.
void Runner_InstallVariableWiring();

// Run at each load once the pre-pass has read the header and the variable chunk (the loader's reset step): the
// number of globals a saved game holds, the working directory from the game file's path, and the game id, names,
// and debug flag from the header.
void Runner_VariablesForLoadedGame();

// A method value bound to the function with this index: a built-in's own routine, or a script with code. False
// (result untouched) for an index with nothing behind it, and for extension functions.
bool Runner_MakeGlobalFunctionMethod(int functionIndex, RValue* result);
