// ExtensionLife.h: extension packages in the game's life: binding at preparation, the initialisation functions when
// a game starts and the finalisation functions when it ends (the EXTN chunk itself is read by vm/Extension.h).
#pragma once

// Runs each extension file's initialisation (or finalisation) function: a script named "qvl_Script_" + the name
// when one exists, else the package's native function of that name, with a temporary instance as self and other.
// A name found nowhere is a runtime error ("Could not locate initialization function %s" / "... finalization
// ..."); when that error returns (error-capture mode) the pass stops and the result is false.
bool Extension_Initialise();
bool Extension_Finalise();

// Registers the preparation step, the game start and end passes and the package table's reset before each load;
// "-ext" switches native calls off at preparation.
void Extensions_Install();
