// BuiltinFunction.cpp: the built-in function table.
#include "vm/BuiltinFunction.h"

#include "vm/Extension.h"
#include "vm/Script.h"

#include <cstdlib>
#include <cstring>

namespace {
BuiltinFunction* s_Table = nullptr;
int s_Count = 0;
int s_Capacity = 0;
TExtensionFind s_ExtFind = Extension_FindByName;
TExtensionArgCount s_ExtArgCount = Extension_GetArgCount;

// The table grows in steps of 500 records, so registering every family costs a handful of moves.
constexpr int kGrowStep = 500;
}  // namespace

void Function_Add(const char* name, TRoutine routine, int argCount, bool /*further*/) {
  if (s_Count >= s_Capacity) {
    int newCapacity = s_Capacity + kGrowStep;
    void* grown = std::realloc(s_Table, sizeof(BuiltinFunction) * size_t(newCapacity));
    if (!grown) std::abort();  // registration happens at start-up; nothing sensible can follow
    s_Table = static_cast<BuiltinFunction*>(grown);
    s_Capacity = newCapacity;
  }
  BuiltinFunction& f = s_Table[s_Count++];
  std::memset(f.name, 0, sizeof f.name);
  if (name) std::strncpy(f.name, name, BUILTIN_NAME_SIZE - 1);
  f.routine = routine;
  f.argCount = argCount;
  f.further = -1;
}

void Function_Replace(const char* name, TRoutine routine) {
  int i = Function_FindBuiltin(name);
  if (i >= 0) s_Table[i].routine = routine;
}

void Function_Get(int index, BuiltinFunction** record, TRoutine* routine, int* argCount) {
  if (index < 0 || index >= s_Count) return;
  if (record) *record = &s_Table[index];
  if (routine) *routine = s_Table[index].routine;
  if (argCount) *argCount = s_Table[index].argCount;
}

BuiltinFunction* Function_GetRecord(int index) {
  return (index >= 0 && index < s_Count) ? &s_Table[index] : nullptr;
}

int Function_ArgCount(int index) {
  if (index >= FUNCTION_INDEX_EXTENSION)
    return s_ExtArgCount ? s_ExtArgCount(index - FUNCTION_INDEX_EXTENSION) : -1;
  if (index >= FUNCTION_INDEX_SCRIPT) return -1;
  if (index < 0 || index >= s_Count) return -100;
  return s_Table[index].argCount;
}

int Function_FindBuiltin(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < s_Count; ++i)
    if (std::strcmp(s_Table[i].name, name) == 0) return i;
  return -1;
}

bool Code_Function_Find(const char* name, int* index) {
  if (index) *index = -1;
  if (!name || !*name) return false;
  int found = Script_Find(name);
  if (found >= 0) {
    if (index) *index = found + FUNCTION_INDEX_SCRIPT;
    return true;
  }
  if (s_ExtFind) {
    found = s_ExtFind(name);
    if (found >= 0) {
      if (index) *index = found + FUNCTION_INDEX_EXTENSION;
      return true;
    }
  }
  found = Function_FindBuiltin(name);
  if (found >= 0) {
    if (index) *index = found;
    return true;
  }
  return false;
}

int Function_Count() { return s_Count; }
int Function_Capacity() { return s_Capacity; }

void Function_FreeAll() {
  std::free(s_Table);
  s_Table = nullptr;
  s_Count = 0;
  s_Capacity = 0;
}

void Function_SetExtensionHooks(TExtensionFind find, TExtensionArgCount argCount) {
  s_ExtFind = find;
  s_ExtArgCount = argCount;
}
