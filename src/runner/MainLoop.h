// MainLoop.h: the main tick (frame pacing, frames per second, the graphics frame around the frame step, the pending
// room code) and the frame loop's game-wide state; FrameLoop_Install plugs the whole frame loop into start-up.
#pragma once

#include <cstdint>

// What the frame loop must do after the current frame.
constexpr int32_t ROOM_PENDING_NONE = -1;
constexpr int32_t ROOM_PENDING_END = -100;
constexpr int32_t ROOM_PENDING_RESTART = -200;
constexpr int32_t ROOM_PENDING_ABORT = -400;
extern int32_t PendingRoom;

extern bool Run_Paused;        // set by the debugger: ticks still pace, count and tick audio, but run no frame
extern bool Run_WaitEnabled;   // the debugger link turns pacing off and on
extern bool Run_DrawEnabled;   // draw_enable_drawevent
extern int32_t Run_Fps;        // `fps`: frames counted in the last whole second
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

// The clock and the sleep the tick paces with (the microsecond clock and Support_Sleep unless replaced, which
// tests do to watch the sleep amounts).
struct MainLoopTiming {
    int64_t (*now)();
    void (*sleep)(int64_t us);
};
extern MainLoopTiming g_MainLoopTiming;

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

void Run_EnterMainLoop();
void Run_MainTick();

// The single-step path beside the main tick (the debugger's; nothing in the runtime calls it): a requested step
// runs one frame while paused, draws it unless a room change is pending or drawing is off, then acts on the
// pending room code as the main tick does (-300 loads the queued saved game through loadQueuedGame).
constexpr int32_t ROOM_PENDING_LOAD = -300;
extern void (*g_LoadQueuedGame)();  // saved games: clears the input and loads the queued file
extern bool Run_ResizeRequested;
void Run_RequestSingleStep();
void Run_SingleStepIfPaused();
void Run_SingleStep();
void Run_LoadQueuedGame();
void Run_RequestResize();

// The program's entry into the frame loop: call once before Runner_Main / Runner_Run. It fills the run loop's
// hooks (game start, main tick, game end), the start-up and shutdown steps the frame loop owns, the world's and
// the built-in variables' services, and the registrars of the runner's built-ins (rooms, game_end, instances and
// collisions, timelines, zip_unzip). Safe to call more than once.
void FrameLoop_Install();
