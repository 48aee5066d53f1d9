// VariableScope.h: reading and writing one variable of the thing a scope selector names, and of one object.
//
// Selectors: -3 all (the current room's active instances), 0 to 99,999 an object index (its instances and those of
// its descendants), 100,000 and above an instance id; any other negative selector names nothing. Ids: below
// 10,000 built-in variables (the table of BuiltinVariables.h), from 100,000 script variables in object slots.
//
// An instance is usable by -3 and by object when it is neither destroyed nor deactivated; through its id only a
// destroyed instance is refused.
#pragma once

#include <string>

#include "value/RValue.h"

// Set when a scope read named no usable instance (cleared at the start of every scope read).
extern bool Variable_InstanceNotFound;

bool Variable_GetValue(int selector, int id, int index, RValue* result, bool forWrite, bool grow);
bool Variable_GetValueByInstanceId(int instanceId, int id, int index, RValue* result, bool forWrite, bool grow);
bool Variable_GetValueByObject(int objectIndex, int id, int index, RValue* result, bool forWrite, bool grow);
// One object (an instance, a struct, the global object). The result is made unset first and stays unset when
// the read fails.
bool Variable_GetObjectValue(QBObjectBase* obj, int id, int index, RValue* result, bool forWrite, bool grow);

// Writes every usable instance the selector names; reports "Unable to find any instance for object index ..."
// when there is none. The answer is that of the last store.
bool Variable_SetValue(int selector, int id, int index, const RValue* value);
bool Variable_SetObjectValue(QBObjectBase* obj, int id, int index, const RValue* value);

// A display name of the first thing the selector names, for messages.
std::string Variable_GetScopeName(QBObjectBase* self, QBObjectBase* other, int selector);

// Installs these operations (and the global-variable ones) in the interpreter's world table.
void Variable_InstallVM();
