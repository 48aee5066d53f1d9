// MainLoop.cpp: the runner's part of the main tick (program/Frame.h): frame pacing and the frames per second, the
// single step's request, and the wiring of the frame loop into start-up.
#include "runner/MainLoop.h"

#include <algorithm>
#include <cmath>

#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/DebugMarkers.h"
#include "foundation/FrameClock.h"
#include "foundation/Hooks.h"
#include "foundation/MemoryManager.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "runner/ExtensionLife.h"
#include "runner/FrameStep.h"
#include "runner/InstanceCommands.h"
#include "runner/PerformEvent.h"
#include "runner/Prepare.h"
#include "runner/RoomLife.h"
#include "runner/RoomNav.h"
#include "runner/RunState.h"
#include "runner/Startup.h"
#include "runner/Timeline.h"
#include "value/Collector.h"
#include "value/DisplayText.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "world/BuiltinVariables.h"
#include "world/CollisionTree.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

int32_t PendingRoom = ROOM_PENDING_NONE;
bool Run_Paused = false;
bool Run_WaitEnabled = true;
bool Run_DrawEnabled = true;
int32_t Run_Fps = 0;
int32_t Run_DisplayResetCountdown = 0;
FramePacingState g_FramePacing;
MainLoopTiming g_MainLoopTiming = {Timing_Time, Support_Sleep};
QV_HOOKS(QV_HOOK(g_MainLoopTiming.now), QV_HOOK(g_MainLoopTiming.sleep));

namespace {

int64_t s_frameStart = 0;
int64_t s_lastFrameEnd = 0;
int64_t s_secondStart = 0;
int32_t s_framesCounted = 0;
// `fps_real`: the frames per second the last frame's own work (from the end of the wait to the end of the graphics
// frame) would allow.
double s_fpsReal = 0;

} // namespace

int64_t Run_LastFrameEnd() { return s_lastFrameEnd; }

PacingDecision Run_ComputePacing(int64_t elapsed) {
    PacingDecision d{60, false, 0};
    const bool newer = g_GameHeader.newerRuntime;
    if (newer) {
        FrameClock_Tick(&g_FrameClock);
        if (g_FrameClock.speed > 0) {
            d.speed = int32_t(FrameClock_GetSpeed(&g_FrameClock));
            d.ratioPacing = true;
        }
    } else {
        if (Run_Room && Run_Room->speed < 1) Run_Room->speed = 1;
        d.speed = Run_Room ? Run_Room->speed : 60;
        d.ratioPacing = true;
    }
    g_FramePacing.targetFrameRate = d.speed;
    if ((!newer || g_FrameClock.speed > 0) && d.speed > 0) {
        float w = 1000000.0f / float(d.speed) - float(elapsed);
        w = std::max(w, 0.0f);
        d.wait = int64_t(std::min(float(int64_t(w)), 1000000.0f));
    }
    return d;
}

void Run_EnterMainLoop() {
    const int64_t now = g_MainLoopTiming.now();
    s_lastFrameEnd = now;
    Run_Fps = 0;
    s_fpsReal = 0;
    s_framesCounted = 0;
    s_secondStart = now;
    Platform_ProcessMessages();
    ReleaseConsole->Output("**********************************.\n");
    ReleaseConsole->Output("Entering main loop.\n");
    ReleaseConsole->Output("**********************************.\n");
    MemoryManager_DumpMemory();
    Run_PreviousFrameTime = Timing_Time();
}

bool Run_PaceTick() {
    ScratchString_Reset();
    Profiler_BeginFrame();
    const int64_t t0 = g_MainLoopTiming.now();
    s_frameStart = t0;
    s_lastFrameEnd = std::min(s_lastFrameEnd, t0);

    // The profiler's own time in the last frame is not the game's: it is left out of the time paced by.
    PacingDecision d = Run_ComputePacing(s_frameStart - s_lastFrameEnd - Profiler_LastOverhead());
    // The pace of this tick, for the collector's thread: it spreads its work over frames of this length and reads it
    // from its own thread, so the main thread publishes it rather than have the clock read there.
    GC_SetFrameRate(double(d.speed));
    if (Run_WaitEnabled) {
        if (!g_FramePacing.sleepTiming && !g_FramePacing.vsyncFallback) {
            g_FramePacing.vblanksPerFrame = g_FramePacing.vsync ? 1 : 0;
            if (d.ratioPacing && d.speed > 0) {
                const float q = g_FramePacing.refreshRate / float(d.speed);
                float n = std::floor(q), f = q - n;
                if (f > 1 - f) {
                    n = std::ceil(q);
                    f = 1 - f;
                }
                if (f < 0.1f && int(n) < 5) {
                    g_FramePacing.vblanksPerFrame = std::max(g_FramePacing.vblanksPerFrame, int32_t(n));
                    d.wait = 0;
                }
            }
        }
        DebugMarkerScope wait(MARKER_TIMING_WAIT, "TimingWait");
        ProfilerScope profiled(PROFILER_ENGINE, PROF_ROOM_SPEED_SYNC);
        g_MainLoopTiming.sleep(d.wait);
    }
    if (!g_RunState.running) {
        Profiler_EndFrame();
        return false;
    }

    const int64_t t1 = g_MainLoopTiming.now();
    s_lastFrameEnd = t1;
    s_secondStart = std::min(s_secondStart, t1);
    if (t1 / 1000000 > s_secondStart / 1000000) {
        Run_Fps = s_framesCounted;
        s_secondStart = t1;
        s_framesCounted = 0;
    }
    s_framesCounted++;
    return true;
}

void Run_MeasureFrame() {
    s_fpsReal = 1000000.0 / double(std::max<int64_t>(g_MainLoopTiming.now() - s_lastFrameEnd, 1));
}

// ---- the single-step path ------------------------------------------------------------------------------------------

void (*g_LoadQueuedGame)() = nullptr;
QV_HOOKS(QV_HOOK(g_LoadQueuedGame,
                 Hook_MayStayEmpty("only the single-step path calls it, and this runtime does not take that path")));
bool Run_ResizeRequested = false;
namespace {
bool s_singleStepRequested = false;
} // namespace

void Run_RequestSingleStep() { s_singleStepRequested = true; }
void Run_RequestResize() { Run_ResizeRequested = true; }

bool Run_TakeSingleStepRequest() {
    if (!Run_Paused || !s_singleStepRequested) return false;
    s_singleStepRequested = false;
    return true;
}

void Run_LoadQueuedGame() {
    PendingRoom = ROOM_PENDING_NONE;
    if (QV_HOOK_READY(g_LoadQueuedGame)) g_LoadQueuedGame();
}

// ---- wiring --------------------------------------------------------------------------------------------------------

namespace {

void StartGameHook() {
    Run_Paused = false;
    // A game without rooms has nothing to play: its run ends once start-up (and its global code) is done.
    if (!Room_Exists(Room_First())) {
        g_RunState.running = false;
        return;
    }
    Run_StartGame();
    Run_EnterMainLoop();
    if (Run_DebuggerWait) {
        Run_Paused = true;
        ReleaseConsole->Output("...Waiting for debugger to connect...\n");
    }
}

void PerformEventService(CInstance* self, CInstance* other, int type, int subtype) {
    Event_PerformInstance(self, other, type, subtype);
}

bool PrepareResetGlobals() {
    Run_ResetGameGlobals();
    return true;
}
// What the built-in variables read of the frame loop: `room` and its setter, the running event, async_load,
// delta_time and fps.
int RoomIndexService() { return Run_RoomIndex; }
void CurrentEventService(int* type, int* number, int* object, int* action) {
    *type = event_type;
    *number = event_number;
    *object = event_object;
    *action = -1;
}
double AsyncLoadService() { return double(async_load); }
double DeltaTimeService() { return double(Run_DeltaTime); }
double FpsService() { return double(Run_Fps); }
double FpsRealService() { return s_fpsReal; }

} // namespace

void FrameLoop_Install() {
    g_RunLoopHooks.startGame = StartGameHook;
    g_RunLoopHooks.endGame = Run_EndGameNow;
    CollisionTree_Install();
    g_World.performEvent = PerformEventService;
    g_BuiltinVariableServices.roomIndex = RoomIndexService;
    g_BuiltinVariableServices.gotoRoom = Command_GotoRoom;
    g_BuiltinVariableServices.performAll = Event_PerformAll;
    g_BuiltinVariableServices.currentEvent = CurrentEventService;
    g_BuiltinVariableServices.asyncLoad = AsyncLoadService;
    g_BuiltinVariableServices.deltaTime = DeltaTimeService;
    g_BuiltinVariableServices.fps = FpsService;
    g_BuiltinVariableServices.fpsReal = FpsRealService;
    Prepare_SetStep(PrepareStep::ResetGameGlobals, PrepareResetGlobals);
    TimeLine_Install();
    Extensions_Install();
    RoomNav_Install();
    InstanceCommands_Install();
}
