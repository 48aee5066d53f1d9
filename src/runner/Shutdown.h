// Shutdown.h: the runner's own releases of the program's shutdown (program/Shutdown.h holds the order).
#pragma once

// The runner's own releases, called by name from the program's shutdown in its order.
// The live rooms (a run whose game was not ended still holds them), then the instances left and the objects, with
// the code the world's readers made: the next game of the restart loop starts from empty tables.
void Runner_FreeWorld();
// The constant table and the built-in function table.
void Runner_FreeConstants();
// The scripts and the code table.
void Runner_FreeScripts();
// What the event dispatch still holds: the carried instances, the async requests, the collision tree, the timelines.
void Runner_FreeEventDispatch();
// The last collection: the game's global object goes with the values of its globals, and the collector's thread ends
// with the run (the next game's load starts it again).
void Runner_FinalCollection();
