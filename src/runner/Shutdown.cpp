// Shutdown.cpp: the order in which a run's subsystems are released. Later entries may still use what earlier ones
// leave (rooms release instances before objects go; textures go after the sprites and backgrounds that use them;
// the window and graphics go after everything that draws; the collector goes last).
#include "runner/Shutdown.h"

#include "runner/Hiscore.h"
#include "runner/MediaStart.h"
#include "runner/Startup.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "vm/BuiltinFunction.h"
#include "vm/RuntimeError.h"


void Runner_Shutdown()
{
    // From here on a dead struct is freed without its "dispose": the scripts it would run are released below, and the
    // collections that follow the shutdown find every struct dead.
    g_GCFinalisersAllowed = false;
    try {
        // What was put off and never asked for is not made now only to be released.
        Runner_ForgetDeferredMedia();
        Runner_RunHook(RunnerHook::ShutdownAudio);
        Runner_RunHook(RunnerHook::ShutdownGestures);
        Runner_RunHook(RunnerHook::ShutdownAchievementCache);
        Runner_RunHook(RunnerHook::ShutdownNetwork);
        Runner_RunHook(RunnerHook::ShutdownSteam);
        Runner_RunHook(RunnerHook::ShutdownAnimCurves);
        HighScore_Save();
        Runner_RunHook(RunnerHook::ShutdownMotionGrids);
        // Tearing the rooms down runs the instances' clean-up events, whose code calls built-ins: the built-in
        // table and the constants go once no event can run.
        Runner_RunHook(RunnerHook::ShutdownRooms);
        Runner_RunHook(RunnerHook::ShutdownInstances);
        Runner_RunHook(RunnerHook::ShutdownObjects);
        Runner_RunHook(RunnerHook::ShutdownPhysicsFixtures);
        Runner_RunHook(RunnerHook::ShutdownConstants);
        Function_FreeAll();
        Runner_RunHook(RunnerHook::ShutdownParticles);
        Runner_RunHook(RunnerHook::ShutdownSprites);
        Runner_RunHook(RunnerHook::ShutdownVertexFormats);
        Runner_RunHook(RunnerHook::ShutdownBackgrounds);
        Runner_RunHook(RunnerHook::ShutdownTextures);
        Runner_RunHook(RunnerHook::ShutdownScripts);
        Runner_RunHook(RunnerHook::ShutdownBuiltinVariables);
        Runner_RunHook(RunnerHook::ShutdownFonts);
        Runner_RunHook(RunnerHook::ShutdownEventDispatch);
        Runner_RunHook(RunnerHook::ShutdownBinaryFiles);
        Runner_RunHook(RunnerHook::ShutdownSequences);
        Runner_RunHook(RunnerHook::ShutdownGameData);
        Runner_RunHook(RunnerHook::ShutdownProfiler);
        Runner_RunHook(RunnerHook::ShutdownGraphics);
        Runner_RunHook(RunnerHook::ShutdownWindow);
        Runner_RunHook(RunnerHook::ShutdownPlatform);
        Runner_RunHook(RunnerHook::ShutdownBuffers);
        Runner_RunHook(RunnerHook::ShutdownCollector);
        Runner_RunHook(RunnerHook::ShutdownDataStructures);
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}
