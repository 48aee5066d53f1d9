// SequenceInstall.cpp: plugs sequences and animation curves into the loader (SEQN, ACRV), the game preparation and
// the shutdown.
#include "gamedata/GameData.h"
#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceInstall.h"
#include "layers/SequenceLoad.h"
#include "layers/SequenceScriptClass.h"
#include "layers/SequenceUpdate.h"
#include "layers/Layers.h"
#include "runner/FrameStep.h"
#include "runner/Prepare.h"
#include "runner/Startup.h"

namespace {

// A new game starts with empty tables (curve keys name curves by their record number in ACRV) and interns the
// property names of the prototypes anew.
void ResetTables()
{
    Sequences_Shutdown();
    AnimCurves_Shutdown();
    SequenceClass_ForgetPrototypes();
}

} // namespace

void Sequences_Install()
{
    GameData_RegisterChunkReader("SEQN", Sequence_LoadChunk);
    GameData_RegisterChunkReader("ACRV", AnimCurve_LoadChunk);
    GameData_AddResetHook(ResetTables);
    Prepare_SetStep(PrepareStep::Sequences, Sequence_PrepareEvents);
    g_LayerHooks.sequenceStart = SequenceElement_Start;
    g_LayerHooks.sequenceStop = SequenceElement_Stop;
    g_FrameStepHooks.sequenceUpdate = SequenceManager_Update;
    Runner_SetHook(RunnerHook::ShutdownSequences, [] {
        Sequences_Shutdown();
        return true;
    });
    Runner_SetHook(RunnerHook::ShutdownAnimCurves, [] {
        AnimCurves_Shutdown();
        return true;
    });
}
