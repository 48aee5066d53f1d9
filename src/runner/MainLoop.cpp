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

namespace {

int64_t s_frameStart = 0;
// Set when a tick's wait is over (and on entering the loop), so it marks where the frame's own
// work begins. Run_PaceTick measures the elapsed time from it and Run_MeasureFrame the work time.
int64_t s_lastFrameEnd = 0;
int64_t s_secondStart = 0;
int32_t s_framesCounted = 0;
// `fps_real`: the frames per second the last frame's own work (from the end of the wait to the end of the graphics
// frame) would allow.
double s_fpsReal = 0;

} // namespace

int64_t Run_LastFrameEnd() { return s_lastFrameEnd; }

// A newer runtime paces by the frame clock, an older one by the speed of the current room, or 60
// without a room. The wait is what is left of the frame's length: at speed 60 with 10,000
// microseconds elapsed, 16,666.67 - 10,000 gives 6,666 after the fraction is dropped.
PacingDecision Run_ComputePacing(int64_t elapsed) {
    // These defaults stand when a newer runtime's clock has no speed above zero: the speed is
    // reported as 60, but there is no wait and no matching to vertical blanks.
    PacingDecision d{60, false, 0};
    const bool newer = g_GameHeader.newerRuntime;
    if (newer) {
        FrameClock_Tick(&g_FrameClock);
        if (g_FrameClock.speed > 0) {
            d.speed = int32_t(FrameClock_GetSpeed(&g_FrameClock));
            d.ratioPacing = true;
        }
    } else {
        // The room itself is changed, not just the value used here, so later readers see 1 as
        // well.
        if (Run_Room && Run_Room->speed < 1) Run_Room->speed = 1;
        d.speed = Run_Room ? Run_Room->speed : 60;
        d.ratioPacing = true;
    }
    g_FramePacing.targetFrameRate = d.speed;
    if ((!newer || g_FrameClock.speed > 0) && d.speed > 0) {
        float w = 1000000.0f / float(d.speed) - float(elapsed);
        // A frame that has already used up its time gives zero, never a negative wait.
        w = std::max(w, 0.0f);
        // Capped at one second. The cap matters when elapsed is below zero, which the caller's
        // subtraction of the profiler's overhead can cause at speed 1.
        d.wait = int64_t(std::min(float(int64_t(w)), 1000000.0f));
    }
    return d;
}

// Must run before the first Run_PaceTick of a run: the timing values are file-wide and would
// otherwise carry over from an earlier run, so the first tick would measure its elapsed time from
// there.
void Run_EnterMainLoop(const MainLoopTiming& timing) {
    const int64_t now = timing.now();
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

// Gets the wait from Run_ComputePacing, then either sleeps it off or trades it for a number of
// vertical blanks left in g_FramePacing. On true the profiler's frame stays open for the rest of
// the tick.
bool Run_PaceTick(const MainLoopTiming& timing) {
    ScratchString_Reset();
    Profiler_BeginFrame();
    const int64_t t0 = timing.now();
    s_frameStart = t0;
    // Guards against a clock that went back: with a last end of 500 and a start of 300, elapsed
    // becomes 0 instead of -200, which would have lengthened the wait.
    s_lastFrameEnd = std::min(s_lastFrameEnd, t0);

    // The profiler's own time in the last frame is not the game's: it is left out of the time paced by.
    PacingDecision d = Run_ComputePacing(s_frameStart - s_lastFrameEnd - Profiler_LastOverhead());
    // The pace of this tick, for the collector's thread: it spreads its work over frames of this length and reads it
    // from its own thread, so the main thread publishes it rather than have the clock read there.
    GC_SetFrameRate(double(d.speed));
    if (Run_WaitEnabled) {
        // Vertical blanks pace the frame only when neither sleep flag is set; vsyncFallback starts
        // true, so at first every tick sleeps.
        if (!g_FramePacing.sleepTiming && !g_FramePacing.vsyncFallback) {
            g_FramePacing.vblanksPerFrame = g_FramePacing.vsync ? 1 : 0;
            if (d.ratioPacing && d.speed > 0) {
                // The refresh rate must be close to a whole multiple of the speed. 60 Hz at speed
                // 30 gives q = 2, so two blanks per frame. 59.94 Hz at speed 60 gives q = 0.999,
                // which is nearer to 1 than to 0, so n becomes 1 and f 0.001. 144 Hz at speed 60
                // gives 2.4, too far off, and the tick sleeps instead.
                const float q = g_FramePacing.refreshRate / float(d.speed);
                float n = std::floor(q), f = q - n;
                if (f > 1 - f) {
                    n = std::ceil(q);
                    f = 1 - f;
                }
                // Five blanks or more are left to sleeping: 240 Hz at speed 30 would need 8.
                if (f < 0.1f && int(n) < 5) {
                    g_FramePacing.vblanksPerFrame = std::max(g_FramePacing.vblanksPerFrame, int32_t(n));
                    // The blanks now hold the frame back; sleeping as well would delay it twice.
                    d.wait = 0;
                }
            }
        }
        DebugMarkerScope wait(MARKER_TIMING_WAIT, "TimingWait");
        ProfilerScope profiled(PROFILER_ENGINE, PROF_ROOM_SPEED_SYNC);
        timing.sleep(d.wait);
    }
    // Tested after the wait because the run can end during it. Leaving here keeps the unfinished
    // tick out of the frame count and ends the profiler's frame begun above.
    if (!g_RunState.running) {
        Profiler_EndFrame();
        return false;
    }

    const int64_t t1 = timing.now();
    s_lastFrameEnd = t1;
    s_secondStart = std::min(s_secondStart, t1);
    // Compares whole seconds of the clock, not a full second since the last count: from 1,900,000
    // to 2,050,000 the second changes from 1 to 2 and the count is closed. The first count after
    // entering the loop can therefore cover less than a second.
    if (t1 / 1000000 > s_secondStart / 1000000) {
        Run_Fps = s_framesCounted;
        s_secondStart = t1;
        s_framesCounted = 0;
    }
    // Comes after the reset, so the frame that crosses into a new second is the first one counted
    // in it.
    s_framesCounted++;
    return true;
}

void Run_MeasureFrame(const MainLoopTiming& timing) {
    // At least one microsecond is assumed, which avoids a division by zero. 4,000 microseconds of
    // work give 250.
    s_fpsReal = 1000000.0 / double(std::max<int64_t>(timing.now() - s_lastFrameEnd, 1));
}

// ---- the single-step path ------------------------------------------------------------------------------------------

bool Run_ResizeRequested = false;
namespace {
bool s_singleStepRequested = false;
} // namespace

// A flag, not a counter: several requests made before one is taken run a single step.
void Run_RequestSingleStep() { s_singleStepRequested = true; }
void Run_RequestResize() { Run_ResizeRequested = true; }

bool Run_TakeSingleStepRequest() {
    // A call while the run is not paused leaves the request standing, so it is taken by the first
    // call that finds the run paused.
    if (!Run_Paused || !s_singleStepRequested) return false;
    s_singleStepRequested = false;
    return true;
}

// ---- wiring --------------------------------------------------------------------------------------------------------

namespace {

void PerformEventService(CInstance* self, CInstance* other, int type, int subtype) {
    Event_PerformInstance(self, other, type, subtype);
}

// Gives the reset the bool result a preparation step returns; it reports success each time.
bool PrepareResetGlobals() {
    Run_ResetGameGlobals();
    return true;
}
// The built-in variables of the frame loop: `room` and the room change, lives and health (running out performs an
// event for every instance), the running event, delta_time and fps.
bool GetRoom(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, Run_RoomIndex); }
// The value is rounded to a room index, and the transition kind is set to 0 after the change is
// asked for, whatever it was before.
bool SetRoom(QBObjectBase*, int, const RValue* v) {
    Command_GotoRoom(Variable_RoundInt(Variable_ValueReal(v)));
    g_GameVariables.transitionKind = 0;
    return true;
}
// The event is performed only on the step from above zero to below one: 3 to 0 performs it once, 0
// to -1 does not. The new value is stored first, so the event's code reads it.
bool SetLives(QBObjectBase*, int, const RValue* v) {
    const int32_t old = g_GameVariables.lives;
    g_GameVariables.lives = Variable_RoundInt(Variable_ValueReal(v));
    if (old > 0 && g_GameVariables.lives < 1) Event_PerformAll(EVENT_OTHER, 6);
    return true;
}
// Works as SetLives does, but without rounding: a health of 0.5 is still above zero and performs
// no event.
bool SetHealth(QBObjectBase*, int, const RValue* v) {
    const double old = g_GameVariables.health;
    g_GameVariables.health = Variable_ValueReal(v);
    if (old > 0 && g_GameVariables.health <= 0) Event_PerformAll(EVENT_OTHER, 9);
    return true;
}
bool GetLives(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, g_GameVariables.lives); }
bool GetHealth(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, g_GameVariables.health); }
bool GetEventType(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, event_type); }
bool GetEventNumber(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, event_number); }
bool GetEventObject(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, event_object); }
// Has no state behind it: reading event_action gives -1 at all times.
bool GetEventAction(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, -1); }
bool GetDeltaTime(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, double(Run_DeltaTime)); }
bool GetFps(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, double(Run_Fps)); }
bool GetFpsReal(QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, s_fpsReal); }

void DefineFrameVariables() {
    Variable_BuiltIn_Define("room", GetRoom, SetRoom);
    Variable_BuiltIn_Define("lives", GetLives, SetLives);
    Variable_BuiltIn_Define("health", GetHealth, SetHealth);
    Variable_BuiltIn_Define("event_type", GetEventType, nullptr);
    Variable_BuiltIn_Define("event_number", GetEventNumber, nullptr);
    Variable_BuiltIn_Define("event_object", GetEventObject, nullptr);
    Variable_BuiltIn_Define("event_action", GetEventAction, nullptr);
    Variable_BuiltIn_Define("delta_time", GetDeltaTime, nullptr);
    Variable_BuiltIn_Define("fps", GetFps, nullptr);
    Variable_BuiltIn_Define("fps_real", GetFpsReal, nullptr);
}

} // namespace

void FrameLoop_Install() {
    g_WorldPerformEvent = PerformEventService;
    Variable_BuiltIn_AddRegistrar(DefineFrameVariables);
    Prepare_SetStep(PrepareStep::ResetGameGlobals, PrepareResetGlobals);
    TimeLine_Install();
    Extensions_Install();
    RoomNav_Install();
    InstanceCommands_Install();
}
