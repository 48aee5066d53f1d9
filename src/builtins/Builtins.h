// Builtins.h: hands the built-in families of this folder to the start-up sequence's registration phases.
#pragma once

// Adds InitGameFunctions to the "Game.." phase, InitMathFunctions to the "Math.." phase and InitMiscFunctions to
// the "Misc.." phase of the start-up sequence (Runner_AddRegistrar). Call once before the runner starts, after the
// frame loop installed its own registrars (the game family adds only the names the frame loop left out); calling
// again changes nothing.
void Builtins_InstallRegistrars();
