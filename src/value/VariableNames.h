// VariableNames.h: the variable-name registry: names to variable ids and back.
//
// Ids: below 10000 built-in variables (their index in the built-in variable table, served by the world layer through
// the lookup hooks below); from 100000 the slot ids of instance, struct and global variables; from 1000000 the
// names of scope kind -6 that are not built-ins; 10000000 + 100000 is "arguments" in games with object semantics.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr int VARIABLE_SLOT_BASE = 100000;
constexpr int VARIABLE_SCOPE6_BASE = 1000000;
constexpr int VARIABLE_ARGUMENTS_ID = 10100000;

// Built-in variable lookups of the world layer: the index of a built-in variable name (-1 when not one) and the name
// of an index (null when none). Until installed no name is a built-in.
typedef int (*BuiltinVariableFindFn)(const char* name);
typedef const char* (*BuiltinVariableNameFn)(int index);
void Code_Variable_SetBuiltinLookup(BuiltinVariableFindFn find, BuiltinVariableNameFn name);

// The built-in variable index of a name, or -1.
int Code_Variable_BuiltinIndex(const char* name);

// Sizes the tables for a game (global count, slot count) and makes a new, empty name map.
void Code_Variable_Prepare(int globalCount, int slotCount);
// The id of a VARI entry (name, scope kind, index).
int Code_Variable_Resolve(const char* name, int scopeKind, int index);
// The name's id, registering it when new.
int Code_Variable_GetSlotId(const char* name);
// The name's id, registering it when new at a position after every one the game's variables can take (the slot
// table's size, the global count and every id registered so far): for the runtime's own properties of the global
// object.
int Code_Variable_GetSlotIdAfterVariables(const char* name);
// The name's id, or -1; never registers.
int Code_Variable_FindSlotId(const char* name);
// A count raised whenever what Code_Variable_FindSlotId answers may change (a name mapped, the registry reset or
// swapped): an answer kept with the count it was found at holds while the count is the same.
uint32_t Code_Variable_MapGeneration();
// Games of bytecode version 14 or below: built-in index, else the instance-name list id (registered when new).
int Code_Variable_GetId(const char* name);
// Positions of the slot-name table (id 100000 + position names a variable when the position has a name).
int Code_Variable_SlotNameCount();
// The name of an id ("<unknown variable>" when unknown; may be null for a position beyond the slot-name table).
const char* Code_Variable_Name(int id);
// 100000 + the position of the name in the instance-name list, or -1.
int Code_Variable_FindInstanceName(const char* name);
// Id for the debugger's watches; search kind 0..4. `stringTableFind` (may be null) gives the position of a text in
// the game's string table or -1; it is consulted by kinds 4 and 2 while a VM run is in progress (`vmRunning`).
int Code_Variable_FindForDebugger(const char* name, int searchKind, int (*stringTableFind)(const char*),
                                  bool vmRunning);
// Builds the code-locals table from the code-locals section of the FUNC chunk; `image` and `imageSize` bound the
// name offsets. Returns false (and keeps nothing) when the section runs past its end.
bool Code_Variable_LoadCodeLocals(const uint8_t* section, uint32_t sectionSize, const uint8_t* image,
                                  uint32_t imageSize);
// Code-locals records loaded.
int Code_Variable_CodeLocalsCount();
// The code name of record i and its local names (null when out of range).
const char* Code_Variable_CodeLocalsName(int record);
int Code_Variable_CodeLocalsLocalCount(int record);
const char* Code_Variable_CodeLocalsLocalName(int record, int local);
// Bytecode version of the game (14 or below selects the instance-name list); default 17.
void Code_Variable_SetBytecodeVersion(int version);
// Frees every table (shutdown and tests).
void Code_Variable_Reset();

// The registry is one process-wide object. A different one can be put in its place for a while (a tool that reads a
// second game, a test that must not disturb the ids of live objects): null installs a fresh empty registry. Returns
// the registry that was in place; pass it back to restore it, and destroy the one taken out.
struct CodeVariableRegistry;
CodeVariableRegistry* Code_Variable_SwapRegistry(CodeVariableRegistry* registry);
void Code_Variable_DestroyRegistry(CodeVariableRegistry* registry);
