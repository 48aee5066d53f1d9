// VariableWiring.h: what the built-in variables and the globals take from the runner's state: the folder of
// program_directory, the header's names and flags, the number of globals and the
// working directory at each load.
#pragma once

// Defines the runner's folder variables and registers the load step below. Safe to call more than once.
void Runner_InstallVariableWiring();

// Run at each load once the pre-pass has read the header and the variable chunk (the loader's reset step): the
// number of globals a saved game holds, the working directory from the game file's path, and the game id, names,
// and debug flag from the header.
void Runner_VariablesForLoadedGame();
