// GlobalVariables.h: the game's global variables (slots of the global object), the global-scope chain of the
// newer runtime, the defined flags, and the block in which globals go into and come back from a saved game.
//
// A global's id is the one compiled code carries for the global selector: 100,000 + its index in the game's list
// of globals. The global object keeps its slots by id.
#pragma once

#include <cstdint>

#include "value/RValue.h"

class ValueBuffer;

// The number of globals the game declares (set by the variable chunk reader); the count a saved game holds.
void Variable_Global_SetCount(int count);
int Variable_Global_Count();

// Reads global `id` (element `index`) into result. forWrite: a global that does not hold an array becomes a new
// empty array first. A global still unset that bears a function's name reads as a method value for it
// (Variable_MakeGlobalFunctionMethod, below). False when there is no global object.
bool Variable_Global_Get(int id, int index, RValue* result, bool forWrite, bool grow);
// Stores into global `id`; the slot keeps its attribute flags, except that a slot unset before gets 7.
bool Variable_Global_Set(int id, int index, const RValue* value);

// The method value an unset global bearing a function's name reads as: a function object bound to the function with
// this index, a built-in's own routine (below 100,000) or a script with code (from 100,000). False (result untouched)
// refuses, and the global then stays unset: an index with nothing behind it, and extension functions (no function
// object can stand for them).
bool Variable_MakeGlobalFunctionMethod(int functionIndex, RValue* result);

// ---- the global-scope chain ----
// The head scope object (null: no chain); the next ones follow each object's scope link.
void Variable_GlobalScope_SetHead(QBObjectBase* head);
QBObjectBase* Variable_GlobalScope_Head();
bool Variable_GlobalScope_Get(int id, int index, RValue* result);
bool Variable_GlobalScope_Set(int id, int index, const RValue* value);
bool Variable_GlobalScope_Delete(int id, int index);

// ---- defined flags (one byte per script variable id from 100,000) ----
void Variable_Global_InitDefined(); // 10,000 bytes of 0
bool Variable_Global_IsDefined(int id);
void Variable_Global_SetDefined(int id, bool defined); // grows the array when needed
void Variable_Global_FreeDefined();
int Variable_Global_DefinedLength();

// ---- the saved-game block ----
// s32 count N, N serialised values (ids 100,000 to 100,000 + N - 1), s32 flag count L, L s32 flags.
bool Variable_Global_Save(ValueBuffer* buffer);
// A different count reports "Save game format has changed"; a block that ends early or holds an impossible count
// reports "Saved game data is damaged" and leaves what was read so far. Both through the runtime-error routine.
bool Variable_Global_Load(ValueBuffer* buffer);
