// Function_DSMap.h: the registrars of the core and map data-structure built-ins, and the wiring of the data
// structures into the run (registration phase "DS..", the destroy-all at shutdown).
#pragma once

// ds_set_precision, ds_exists.
void InitDSCoreFunctions();
// The 28 ds_map_* built-ins, then the four secure map built-ins, in registration order.
void InitDSMapFunctions();

// Adds InitDSCoreFunctions and InitDSMapFunctions to the "DS.." phase and installs the destroy-all as the
// shutdown step of data structures (when nothing else did). Call once before the runner starts.
void DS_InstallMaps();
