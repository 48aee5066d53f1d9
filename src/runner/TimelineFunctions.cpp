// TimelineFunctions.cpp: the timeline built-ins and the timeline subsystem's place in loading and preparation.
#include "foundation/Console.h"
#include "gamedata/GameData.h"
#include "runner/Prepare.h"
#include "runner/Timeline.h"
#include "value/ArgGetters.h"
#include "value/Error.h"
#include "value/ScriptRef.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "vm/Script.h"

namespace {

// Lets scripts create, query and edit timelines by index, and ties the timeline table into game
// loading. The built-ins find their timeline through the table on each call and keep no state of
// their own. For a missing timeline, the moment edits do nothing, the size and last-moment queries
// give -1, and deletion raises an error. TimeLine_Install has to run before a game loads, since it
// hands over the chunk reader, the hooks, the preparation step and the registrar.
#define TL_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// A script given as its index or as a script reference.
int ScriptArgument(const RValue* args, int argc, int i) {
    // Moments store a script index, so a reference is turned into one by searching the script list
    // for the same script object.
    if (i < argc && RValue_Kind(&args[i]) == VALUE_OBJECT) {
        if (auto* ref = dynamic_cast<CScriptRef*>(args[i].pObj); ref && ref->m_script) {
            for (int s = 0; s < Script_Count(); s++)
                if (Script_Get(s) == ref->m_script) return s;
        }
        // The -1 survives being stored in a moment: TimeLine_ScriptEntry makes it 0x1FFFFFFFF, and
        // TimeLine_EntryScript turns that back into -1.
        return -1;
    }
    return Arg_GetInt32(args, argc, i);
}

// A name already in the table keeps its first routine.
void Add(const char* name, TRoutine routine, int argc) {
    if (Function_FindBuiltin(name) < 0) Function_Add(name, routine, argc, false);
}

TL_BUILTIN(F_TimelineAdd) { result = RValue_MakeReal(TimeLine_Add()); }

TL_BUILTIN(F_TimelineDelete) {
    const int index = Arg_GetInt32(args, argc, 0);
    // Set before the check so that the error path also leaves a result.
    result = RValue_MakeReal(0);
    if (!TimeLine_Exists(index)) {
        Runtime_Error("Trying to delete non-existing timeline.");
        return;
    }
    result = RValue_MakeReal(TimeLine_Delete(index) ? 1 : 0);
}

TL_BUILTIN(F_TimelineExists) { result = RValue_MakeBool(TimeLine_Exists(Arg_GetInt32(args, argc, 0))); }

TL_BUILTIN(F_TimelineGetName) { RValue_SetString(&result, TimeLine_Name(Arg_GetInt32(args, argc, 0))); }

TL_BUILTIN(F_TimelineMomentAddScript) {
    CTimeLine* tl = TimeLine_Get(Arg_GetInt32(args, argc, 0));
    const int time = Arg_GetInt32(args, argc, 1);
    const int script = ScriptArgument(args, argc, 2);
    if (!tl) return;
    // SetScriptMoment ignores a time without a moment and AddScriptMoment ignores one that has a
    // moment, so the choice here makes the call work for both.
    if (tl->FindMoment(time) >= 0)
        tl->SetScriptMoment(time, script);
    else
        tl->AddScriptMoment(time, script);
}

TL_BUILTIN(F_TimelineMomentClear) {
    if (CTimeLine* tl = TimeLine_Get(Arg_GetInt32(args, argc, 0))) tl->DeleteMoment(Arg_GetInt32(args, argc, 1));
}

TL_BUILTIN(F_TimelineClear) {
    if (CTimeLine* tl = TimeLine_Get(Arg_GetInt32(args, argc, 0))) tl->Clear();
}

TL_BUILTIN(F_TimelineSize) {
    CTimeLine* tl = TimeLine_Get(Arg_GetInt32(args, argc, 0));
    result = RValue_MakeReal(tl ? tl->GetMomentCount() : -1);
}

TL_BUILTIN(F_TimelineMaxMoment) {
    CTimeLine* tl = TimeLine_Get(Arg_GetInt32(args, argc, 0));
    // The times ascend, so the last moment has the largest. An empty timeline gives 0, as does one
    // whose last moment is at 0.
    result = RValue_MakeReal(!tl ? -1 : tl->GetMomentCount() == 0 ? 0 : tl->GetMomentTime(tl->GetMomentCount() - 1));
}

TL_BUILTIN(F_TimelineMomentAdd) { DebugConsole->Output("timeline_moment_add :: deprecated function\n"); }

void RegisterTimelineFunctions() {
    // Shares its routine with timeline_get_name.
    Add("timeline_name", F_TimelineGetName, 1);
    Add("timeline_exists", F_TimelineExists, 1);
    Add("timeline_get_name", F_TimelineGetName, 1);
    Add("timeline_add", F_TimelineAdd, 0);
    Add("timeline_delete", F_TimelineDelete, 1);
    Add("timeline_moment_clear", F_TimelineMomentClear, 2);
    Add("timeline_clear", F_TimelineClear, 1);
    Add("timeline_moment_add", F_TimelineMomentAdd, 3);
    Add("timeline_moment_add_script", F_TimelineMomentAddScript, 3);
    Add("timeline_size", F_TimelineSize, 1);
    Add("timeline_max_moment", F_TimelineMaxMoment, 1);
}

} // namespace

void TimeLine_Install() {
    GameData_RegisterChunkReader("TMLN", TimeLine_LoadChunk);
    GameData_AddResetHook(TimeLine_ResetTable);
    GameData_AddFreeHook(TimeLine_Free);
    Prepare_SetStep(PrepareStep::TimeLines, TimeLine_Prepare);
    Runner_AddRegistrar(RegistrationPhase::Resource, RegisterTimelineFunctions);
}
