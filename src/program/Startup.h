// Startup.h: a pass's start as the program runs it, written once: the initialisers of each pass, in their order
// (the runner's Runner_Init calls them through g_RunLoopHooks.init).
//
// The subsystems' parts are called by name through S, a set of subsystems, as the frame's phases are
// (program/Frame.h): the program's own (ProgramSubsystems, program/Program.cpp) calls each function of that name;
// RunAlone stands in for those above the runner with nothing. What belongs to the runner and the folders below it
// is called directly.
#pragma once

#include "foundation/Crc32.h"
#include "foundation/Path.h"
#include "foundation/Timing.h"
#include "runner/FrameStep.h"
#include "runner/Hiscore.h"
#include "runner/MainWiring.h"
#include "runner/RoomLife.h"
#include "runner/RunState.h"
#include "world/Room.h"
#include "world/World.h"

// The initialisers of each pass (a script exception that escapes is an unhandled script error in Runner_Init).
template <class S>
void Program_Init() {
    S::BuiltinImages_UseDefaultTable();
    Timing_Init();
    CRC_InitTable();
    // Platform services: the live pointer-event block zeroed, no key down.
    S::Input_ResetPlatformState();
    File_GetTempDirectory();
    // The drawing defaults (circle precision 24).
    S::Draw_InitCirclePrecision();
    Runner_InitConstants();
    S::Display_Init();
    S::Particles_Init();
    g_RunState.running = false;
    g_RunState.quit = false;
    // The run flag, score, lives, health, captions and room drawing's start values.
    Run_InitGameGlobals();
    // The room table starts empty for every pass; nothing of an earlier game's rooms is found by this one.
    Room_InitGlobals();
    World_InitVariables();
    S::Path_ResetTable();
    Highscore_Clear();
    Run_ClearDeferredLists();
    Platform_ProcessMessages();
}
