// World.h: the world layer's start and end: what the runner calls around a game's life.
//
//   load:      the OBJT and ROOM readers (WorldChunks.h) run from the loader's chunk table
//   prepare:   Object_Prepare, Room_Prepare, then Object_BuildEventLists at game start (ObjectDef.h, Room.h)
//   collector: World_UseCollector(true) once the collector's root container exists (Instance.h)
//   running:   Run_Room, the deferred lists and counters (Instance.h, Room.h) are read and drained by the frame loop
//   end:       World_FreeAll
#pragma once

// Frees every room (with its instances), the instances left in the id table, every object, the code objects the
// readers made and the deferred lists; the next game starts from empty tables.
void World_FreeAll();

// Start-up, before the game data's code is loaded (so names resolve to built-in variables): fills the built-in
// variable table once, installs variable access (by scope, globals, built-ins) in the interpreter's world table and
// the built-in lookup of the variable-name registry, and makes the defined flags of the globals.
void World_InitVariables();
// Shutdown: empties the built-in variable table and the defined flags.
void World_FreeVariables();
