// Builtins.h: hands the built-in families of this folder to the start-up sequence's registration phases.
#pragma once

// Adds InitMathFunctions to the "Math.." phase and InitMiscFunctions to the "Misc.." phase of the start-up
// sequence (Runner_AddRegistrar). Call once before the runner starts; calling again changes nothing.
void Builtins_InstallRegistrars();
