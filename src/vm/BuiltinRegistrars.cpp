// BuiltinRegistrars.cpp: the registrar list of each registration phase, the phase words and the release-mode handlers.
#include "vm/BuiltinRegistrars.h"

#include <cstddef>
#include <vector>

namespace {

// One list per phase, indexed by the phase's numeric value, so Count has to stay the last
// enumerator.
std::vector<RunnerRegistrar> g_Registrars[static_cast<size_t>(RegistrationPhase::Count)];

std::vector<ReleaseModeHandler> g_ReleaseModeHandlers;
bool g_ReleaseMode = false;

const char* const kPhaseWords[] = {
    "HighScore..",   "Game..",    "Math..",       "Graphic..", "Action..", "File..",  "Resource..",
    "Interaction..", "3D..",      "Particle..",   "Misc..",    "DS..",     "Sound..", "Physics..",
    "Gamepad..",     "Buffers..", "Networking..", "Shaders..", "Quib..",
};
// This checks only the number of words, not their order: two swapped words would still compile and
// be logged before the wrong phases.
static_assert(sizeof kPhaseWords / sizeof kPhaseWords[0] == static_cast<size_t>(RegistrationPhase::Count));

} // namespace

void Runner_ClearRegistrars() {
    // The release-mode flag itself survives the clearing; only the handlers are dropped.
    for (auto& list : g_Registrars) list.clear();
    g_ReleaseModeHandlers.clear();
}

void Runner_AddReleaseModeHandler(ReleaseModeHandler handler) {
    if (!handler) return;
    for (ReleaseModeHandler h : g_ReleaseModeHandlers)
        if (h == handler) return;
    g_ReleaseModeHandlers.push_back(handler);
}

void Runner_SetReleaseMode(bool releaseMode) {
    // The flag is stored first, so a handler that asks Runner_GetReleaseMode already sees the new
    // value. A handler added later is not told the current mode until the next call.
    g_ReleaseMode = releaseMode;
    for (ReleaseModeHandler h : g_ReleaseModeHandlers) h(releaseMode);
}

bool Runner_GetReleaseMode() { return g_ReleaseMode; }

const char* Runner_PhaseWord(RegistrationPhase phase) {
    const size_t i = static_cast<size_t>(phase);
    return i < static_cast<size_t>(RegistrationPhase::Count) ? kPhaseWords[i] : "";
}

void Runner_AddRegistrar(RegistrationPhase phase, RunnerRegistrar registrar) {
    const size_t i = static_cast<size_t>(phase);
    if (i >= static_cast<size_t>(RegistrationPhase::Count) || !registrar) return;
    for (RunnerRegistrar r : g_Registrars[i])
        if (r == registrar) return;
    g_Registrars[i].push_back(registrar);
}

void Runner_RunRegistrars(RegistrationPhase phase) {
    const size_t i = static_cast<size_t>(phase);
    if (i >= static_cast<size_t>(RegistrationPhase::Count)) return;
    // A registrar must not add another to the phase being run: push_back may move the list under
    // this loop.
    for (RunnerRegistrar registrar : g_Registrars[i]) registrar();
}
