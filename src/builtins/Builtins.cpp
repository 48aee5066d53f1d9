// Builtins.cpp: the registration phases of the built-in families of this folder.
#include "builtins/Builtins.h"

#include "builtins/GameFamily.h"
#include "builtins/MathFamily.h"
#include "builtins/MiscFamily.h"
#include "runner/Startup.h"

void Builtins_InstallRegistrars() {
    Runner_AddRegistrar(RegistrationPhase::Game, InitGameFunctions);
    Runner_AddRegistrar(RegistrationPhase::Math, InitMathFunctions);
    Runner_AddRegistrar(RegistrationPhase::Misc, InitMiscFunctions);
}
