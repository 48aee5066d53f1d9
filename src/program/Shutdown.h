// Shutdown.h: a run's end as the program runs it, written once: every subsystem released, in an order where later
// releases may still use what earlier ones leave (rooms release their instances, whose clean-up code calls built-ins,
// before the built-in table and the constants go; sprites and backgrounds before the graphics device; everything
// that draws before the window; the collector and the data structures last).
//
// The subsystems' releases are called by name through S, a set of subsystems, as the frame's phases are
// (program/Frame.h): the program's own (ProgramSubsystems, program/Program.cpp) calls each function of that name;
// RunAlone (program/Frame.h) calls the runner's own releases and stands in for the rest with nothing.
#pragma once

#include "runner/Hiscore.h"
#include "runner/MediaStart.h"
#include "runner/Shutdown.h"
#include "value/Collector.h"
#include "vm/BuiltinFunction.h"

// The run's end, after the game's end and the run's close (the pass loop, program/Run.h, calls it; a script
// exception it raises is an unhandled script error there).
template <class S>
void Program_Shutdown() {
    // From here on a dead struct is freed without its "dispose": the scripts it would run are released below, and
    // the collections that follow the shutdown find every struct dead.
    g_GCFinalisersAllowed = false;
    // What was put off and never asked for is not made now only to be released.
    Runner_ForgetDeferredMedia();
    // The sound output closes while the sounds' data is still loaded.
    S::Audio_CloseHardware();
    S::Gesture_Shutdown();
    S::AchievementCache_Flush();
    S::Network_Shutdown();
    S::Rely_Reset();
    S::Steam_Shutdown();
    S::AnimCurves_Shutdown();
    HighScore_Save();
    S::MPGrid_DestroyAll();
    // Tearing the rooms down runs the instances' clean-up events, whose code calls built-ins: the built-in table and
    // the constants go once no event can run.
    S::Runner_FreeWorld();
    // The fixture definitions scripts made and never deleted.
    S::PhysicsFixtures_FreeMap();
    S::Runner_FreeConstants();
    Function_FreeAll();
    S::Particles_Shutdown();
    S::Sprite_Shutdown();
    S::Background_FreeAll();
    S::Runner_FreeScripts();
    S::World_FreeVariables();
    S::Font_Shutdown();
    S::Text_Shutdown();
    S::Runner_FreeEventDispatch();
    S::Builtins_CloseFilesAtShutdown();
    S::Sequences_Shutdown();
    S::SequenceClass_ForgetPrototypes();
    S::SequenceEvents_Reset();
    S::GameData_Free();
    S::Profiler_Free();
    // The vertex formats and the textures go with the graphics device.
    S::Graphics_Shutdown();
    S::Graphics_DestroyWindow();
    // Each open capture writes into a buffer of its own.
    S::Gif_FreeAll();
    S::Buffer_ResetAsyncGroups();
    S::Buffer_DestroyAll();
    S::Runner_FinalCollection();
    S::DS_DestroyAll();
}
