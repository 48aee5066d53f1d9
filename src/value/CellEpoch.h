// CellEpoch.h: the count of changes after which a cell found for an object's variable may no longer be its cell.
//
// An object's cell for a variable id (a slot map entry, a cell of the pool) stays that object's cell until the cell
// goes back to the pool (the variable removed, the object's variables released or replaced). A cell found for an
// object by its address may also stop being right when another object takes that address, or when a prototype is
// changed at run time (which can change how the object's own variables are looked up), and a cell found for a global
// variable stops being right when the global object is made or released (g_GlobalObject). Each such event counts here,
// so that the interpreter can keep the cell it found for an object and an id while the count is what it was then.
// Relaxed: the collector's thread counts the releases it makes.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> g_ObjectCellEpoch;

inline uint32_t Object_CellEpoch() { return g_ObjectCellEpoch.load(std::memory_order_relaxed); }
inline void Object_NoteCellsChanged() { g_ObjectCellEpoch.fetch_add(1, std::memory_order_relaxed); }
