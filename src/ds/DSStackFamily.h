// DSStackFamily.h: the registrars of the ds_stack, ds_queue, ds_priority and ds_grid built-ins (phase "DS..") and of
// load_csv (phase "File..").
#pragma once

// The stack and queue names.
void InitDSStackQueueFunctions();
// The priority-queue names.
void InitDSPriorityFunctions();
// The grid names.
void InitDSGridFunctions();
// load_csv; also installs the grid builder of the CSV reader.
void InitLoadCsvFunction();

// Adds the four registrars to their start-up phases (stacks and queues, priority queues and grids in "DS..", load_csv
// in "File..").
void DS_InstallGridStack();
