// BuiltinRegistrars.h: the registration phases of the built-in families and the registrars of each phase.
//
// A family of built-ins registers itself here, beside the table it fills (vm/BuiltinFunction.h): its
// install function calls Runner_AddRegistrar once with its phase, and the start-up sequence runs the
// registrars phase by phase once the game's header is read (InitQVLFunctions, runner/Startup.h).
#pragma once

// Registration phases of the built-in families, in registration order.
enum class RegistrationPhase {
    HighScore,
    Game,
    Math,
    Graphic,
    Action,
    File,
    Resource,
    Interaction,
    ThreeD,
    Particle,
    Misc,
    DS,
    Sound,
    Physics,
    Gamepad,
    Buffers,
    Networking,
    Shaders,
    Quib,
    Count
};
// The phase word logged before a phase ("Game.." and so on).
const char* Runner_PhaseWord(RegistrationPhase phase);

using RunnerRegistrar = void (*)();
// Appends a registrar to a phase; registrars of a phase run in the order they were added. Adding the same
// registrar to the same phase twice keeps one.
void Runner_AddRegistrar(RegistrationPhase phase, RunnerRegistrar registrar);
// Runs the registrars of a phase, in the order they were added.
void Runner_RunRegistrars(RegistrationPhase phase);
// Forgets every registrar and release-mode handler (tests, through Runner_ClearHooks).
void Runner_ClearRegistrars();

// The release-mode flag (qvl_release_mode): the subsystems whose built-ins come in a fast and an argument-testing
// form (data structures, vertex writers) add a handler; Runner_SetReleaseMode sets the flag, then calls each handler
// with it, in the order they were added, so the matching forms get registered. Adding a handler twice keeps one.
using ReleaseModeHandler = void (*)(bool releaseMode);
void Runner_AddReleaseModeHandler(ReleaseModeHandler handler);
void Runner_SetReleaseMode(bool releaseMode);
bool Runner_GetReleaseMode();
