// Prepare.h: preparing a loaded game before it starts: constants, scripts, timelines, objects, rooms, audio,
// sequences and the saved graphics state, in a fixed order.
//
// Each step belongs to its subsystem, which plugs it in with Prepare_SetStep; a step not plugged in passes.
#pragma once

enum class PrepareStep {
    ResetGameGlobals, // draw colour and game speed of the newer runtime mode
    Extensions,       // "Failed to prepare extension packages."
    Constants,        // "Failed to define the constants."
    Scripts,          // "Failed to compile the scripts." (also runs the global-initialisation code)
    TimeLines,        // "Failed to compile the actions in the time lines."
    Objects,          // "Failed to compile the actions in the objects."
    Rooms,            // always succeeds
    AudioInit,        // its result is not tested
    Sequences,        // "Failed to prepare Sequences"
    AudioSounds,
    GraphicsState, // the render state saved once as the first entry of the GPU state stack
    Count
};

using PrepareStepFn = bool (*)();

// Installs (null removes) the function of a step; returns the previous one.
PrepareStepFn Prepare_SetStep(PrepareStep step, PrepareStepFn fn);
// Removes every step (tests).
void Prepare_ClearSteps();

// Runs the steps in order, logging each name first. The first step that fails shows its message (printed when
// headless or without a display) and stops: false, later steps do not run.
bool PrepareGame();
