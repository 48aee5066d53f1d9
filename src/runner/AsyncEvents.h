// AsyncEvents.h: the frame's async phase: the async request list (foundation/Async.h) walked, and each async event
// (other-event subtypes 60 to 75) delivered to the instances whose objects have it.
#pragma once

// The async phase without the room's sequences: every event to the instances that have it (the frame step,
// program/Frame.h, gives each to the sequences first).
void Run_ProcessAsyncQueue();
// Whether the other-event subtype is an async event (60 to 75, not 65).
bool Run_IsAsyncEvent(int subtype);
// Performs the other event `subtype` (60 to 75, not 65) on every instance that has it, async_load already set.
void Run_HandleAsyncEvent(int subtype);
