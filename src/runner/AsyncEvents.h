// AsyncEvents.h: the frame's async phase: the async request list (foundation/Async.h) walked, and each async event
// (other-event subtypes 60 to 75) delivered to the instances whose objects have it.
#pragma once

// The async phase of the frame step.
void Run_ProcessAsyncQueue();
// Performs the other event `subtype` (60 to 75, not 65) on every instance that has it, async_load already set.
void Run_HandleAsyncEvent(int subtype);
