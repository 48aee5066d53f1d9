// Shutdown.h: releasing every subsystem after a run, in a fixed order.
#pragma once

// Releases the subsystems in order (see Shutdown.cpp); the high-score table is written on the way when it changed.
// A script exception raised by a release ends the process as an unhandled script error.
void Runner_Shutdown();
