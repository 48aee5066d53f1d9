// MainLoop.h: the runner's part of the main tick (program/Frame.h runs the tick): frame pacing, the frames per
// second, the single step's request, and the frame loop's game-wide state; FrameLoop_Install plugs the frame loop
// into start-up.
#pragma once

#include <cstdint>

// What the frame loop must do after the current frame.
constexpr int32_t ROOM_PENDING_NONE = -1;
constexpr int32_t ROOM_PENDING_END = -100;
constexpr int32_t ROOM_PENDING_RESTART = -200;
constexpr int32_t ROOM_PENDING_ABORT = -400;
extern int32_t PendingRoom;

extern bool Run_Paused;      // set by the debugger: ticks still pace, count and tick audio, but run no frame
extern bool Run_WaitEnabled; // the debugger link turns pacing off and on
extern bool Run_DrawEnabled; // draw_enable_drawevent
extern int32_t Run_Fps;      // `fps`: frames counted in the last whole second
extern int32_t Run_DisplayResetCountdown;

// Values shared with the back end (owned there once it exists): the frame rate it paces to, the vertical blanks it
// waits per frame, and what it reports about the display.
struct FramePacingState {
    int32_t targetFrameRate = 60;
    int32_t vblanksPerFrame = 0;
    bool vsync = false;
    float refreshRate = 60.0f;
    bool sleepTiming = false; // display_set_timing_method: sleep-based when set; vertical blanks at first
    // Pacing sleeps whatever the timing method: set until a device on an output whose vertical blank can be waited
    // on says otherwise (without a device, and on outputs that offer no such wait, only sleeping paces).
    bool vsyncFallback = true;
};
extern FramePacingState g_FramePacing;

// The clock and the sleep the tick paces with, as the set of subsystems gives them (program/Frame.h: MainLoop_Now
// and MainLoop_Sleep, the microsecond clock and Support_Sleep; the tests' set gives a clock that sleeping advances,
// to watch the sleep amounts).
struct MainLoopTiming {
    int64_t (*now)();
    void (*sleep)(int64_t us);
};

// What one tick decides about pacing: the target speed and the wait in microseconds.
struct PacingDecision {
    int32_t speed;
    bool ratioPacing;
    int64_t wait;
};
// Steps 3 to 5 of the tick for a given elapsed time (microseconds since the last frame ended); the room's speed is
// raised to 1 when below.
PacingDecision Run_ComputePacing(int64_t elapsed);

// Timing state exposed for the pacing and fps tests.
int64_t Run_LastFrameEnd();

void Run_EnterMainLoop(const MainLoopTiming& timing);
// The start of a main tick: the scratch strings and the profiler's frame begun, the wait for the frame's time (by
// the room's speed or the frame clock, or by vertical blanks), the frame counted in `fps`. False when the run
// stopped during the wait (the profiler's frame is then ended).
bool Run_PaceTick(const MainLoopTiming& timing);
// After the graphics frame: `fps_real`, from the frame's own work since the wait.
void Run_MeasureFrame(const MainLoopTiming& timing);

// The single-step path beside the main tick (program/Frame.h, Frame_SingleStep; the debugger's, and nothing in the
// runtime calls it): a requested step runs one frame while paused.
constexpr int32_t ROOM_PENDING_LOAD = -300;
extern bool Run_ResizeRequested;
void Run_RequestSingleStep();
// True once for a request made while paused (the request is then taken).
bool Run_TakeSingleStepRequest();
void Run_RequestResize();

// The runner's part of the program's wiring: call once before the pass loop (program/Run.h). It fills the
// preparation steps the frame loop owns, the world's and the built-in variables' services, and the registrars of the
// runner's built-ins (rooms, game_end, instances and collisions, timelines, zip_unzip). Safe to call more than once.
void FrameLoop_Install();
