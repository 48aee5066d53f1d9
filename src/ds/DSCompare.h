// DSCompare.h: the three-way value comparison every data structure uses for equality and order, with an epsilon for
// numbers, and the data-structure precision (the epsilon the data structures pass).
//
// RValue_Compare (a, b, epsilon) -> 0 equal, < 0 a before b, > 0 a after b. Finds treat anything but 0 as
// "different"; sorts use the sign. Number pairs compare within the epsilon (real against int32 in single precision),
// strings byte-wise (unsigned), strings against numbers through a numeric-prefix conversion that never reports,
// arrays/structs/pointers by identity. The nested-structure marks in the top bits of a kind word never take part.
// A comparison involving an unset value and a number, array, struct or unset reports "Cannot compare unset
// variables" (0 when the error returns).
//
// The precision is read at every comparison: changing it affects later finds and sorts of existing structures.
#pragma once

#include <cstdint>

#include "value/RValue.h"

// The data-structure precision (default 1e-8).
extern double g_DSPrecision;

// Stores |x| as the precision and returns it (ds_set_precision).
double DS_SetPrecision(double x);
inline double DS_GetPrecision() { return g_DSPrecision; }

// The comparison with an explicit epsilon.
int32_t RValue_Compare(const RValue* a, const RValue* b, double epsilon);
// The comparison at the data-structure precision.
inline int32_t DS_Compare(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DSPrecision); }
inline bool DS_Equal(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_DSPrecision) == 0; }
