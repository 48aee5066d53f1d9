// SequenceInstall.cpp: plugs sequences and animation curves into the loader (SEQN, ACRV), the game preparation and
// the shutdown.
#include "gamedata/GameData.h"
#include "layers/AnimCurve.h"
#include "layers/Sequence.h"
#include "layers/SequenceBuiltins.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceInstall.h"
#include "layers/SequenceLoad.h"
#include "layers/SequenceScriptClass.h"
#include "layers/SequenceUpdate.h"
#include "layers/Layers.h"
#include "runner/FrameStep.h"
#include "runner/Prepare.h"
#include "runner/Startup.h"
#include "vm/AssetKinds.h"
#include "world/BuiltinVariables.h"

namespace {

// A new game starts with empty tables (curve keys name curves by their record number in ACRV) and interns the
// property names of the prototypes anew.
void ResetTables()
{
    Sequences_Shutdown();
    AnimCurves_Shutdown();
    SequenceClass_ForgetPrototypes();
    SequenceEvents_Reset();
}

// The sprite messages wait for the end of the step phase; their queue is emptied once they are delivered.
void DeliverSpriteMessages()
{
    Sprite_BroadcastMessages();
    SpriteMessageQueue_Clear();
}

// event_data: the map of the sequence or sprite message being delivered, else what the other producers give.
double (*s_OtherEventData)() = nullptr;
double EventData()
{
    const int32_t map = SequenceEvents_EventData();
    if (map >= 0)
        return map;
    return s_OtherEventData ? s_OtherEventData() : -1;
}

int FindSequenceIndex(const char* name)
{
    const CSequence* s = SequenceManager_FindSequence(name);
    return s ? s->index : -1;
}
int FindCurveIndex(const char* name)
{
    const CAnimCurve* c = AnimCurveManager_FindCurve(name);
    return c ? c->index : -1;
}
const char* CurveName(int index)
{
    const CAnimCurve* c = AnimCurveManager_GetCurve(index);
    return c && c->hasName ? c->name.c_str() : nullptr;
}

} // namespace

void Sequences_Install()
{
    Sequence_InstallBuiltins();
    Asset_SetKindLookup(ASSET_SEQUENCE, {FindSequenceIndex, Sequence_GetNameByIndex});
    Asset_SetKindLookup(ASSET_ANIMCURVE, {FindCurveIndex, CurveName});
    GameData_RegisterChunkReader("SEQN", Sequence_LoadChunk);
    GameData_RegisterChunkReader("ACRV", AnimCurve_LoadChunk);
    GameData_AddResetHook(ResetTables);
    Prepare_SetStep(PrepareStep::Sequences, Sequence_PrepareEvents);
    g_LayerHooks.sequenceStart = SequenceElement_Start;
    g_LayerHooks.sequenceStop = SequenceElement_Stop;
    g_FrameStepHooks.sequenceUpdate = SequenceManager_Update;
    g_FrameStepHooks.sequenceEvent = SequenceManager_PerformEvent;
    g_FrameStepHooks.broadcastMessages = DeliverSpriteMessages;
    if (g_BuiltinVariableServices.eventData != EventData) {
        s_OtherEventData = g_BuiltinVariableServices.eventData;
        g_BuiltinVariableServices.eventData = EventData;
    }
    Runner_SetHook(RunnerHook::ShutdownSequences, [] {
        Sequences_Shutdown();
        SequenceEvents_Reset();
        return true;
    });
    Runner_SetHook(RunnerHook::ShutdownAnimCurves, [] {
        AnimCurves_Shutdown();
        return true;
    });
}
