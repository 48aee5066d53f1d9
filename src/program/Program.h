// Program.h: the program's wiring: everything the runner executable plugs into the runner library before it starts:
// the frame loop and its main tick (program/Frame.h, with every subsystem), the subsystems above the runner and every
// built-in family. The program entry calls it; so do the tests that look at the program as a whole (its built-in
// table, for one).
#pragma once

// Installs the parts in their order: the frame loop and the program's main tick first (the built-in families add
// only the names it left out), then the layers, sprites, the script standard library, the variable wiring, the
// built-in families, cameras, the graphics core, images, virtual keys, saved games and the sound hardware, and last
// the layer built-ins. Call once before the runner starts.
void Program_Install();

// The process, once the program is installed: the at-sign files, the runner's own wiring, then the restart loop over
// the command line the arguments make (program/Run.h). Returns the process exit code.
int Program_Main(int argc, char** argv);

// Fills the built-in function table as a start-up does for a game of that runtime mode (the camera built-ins, then
// every registration phase), after emptying it: for the tool's checks and reference, and tests that look at the
// table. Call after Program_Install and Runner_InstallCoreWiring.
void Builtins_RegisterProgramTable(bool newerRuntime);
