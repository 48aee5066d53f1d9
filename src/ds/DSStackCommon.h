// DSStackCommon.h: the value-slot rules shared by grids, stacks, queues and priority queues: which values need the
// structure's collector proxy, storing a counted copy into a slot, and growing a slot array.
//
// A structure stores copies made by the value layer's copy (strings counted, arrays referenced and owner-marked,
// objects through the write barrier against the write owner). While it stores, its proxy (or none) is the write
// owner; the proxy is made the first time an array, struct or accessor arrives.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ds/DSProxy.h"
#include "value/RValue.h"

// Stores a counted copy of src into dest and releases what dest held. The copy is taken first, so src may be the
// value dest holds (or live inside something only dest keeps alive).
inline void DS_StoreCopy(RValue* dest, const RValue* src) {
    RValue tmp;
    RValue_CopyInto(&tmp, src);
    RValue_Free(dest);
    *dest = tmp;
}

// Grows (or shrinks) a slot array from `oldCount` to `newCount` slots; new slots are the real 0. The caller has
// released the slots that a shrink drops. Returns the new array (null for 0 slots); on allocation failure the old
// array is kept and null returned with *failed set.
RValue* DS_ResizeSlots(RValue* items, int32_t oldCount, int32_t newCount, bool* failed);

// Registers the pool hooks (delete, held-value walk) of stacks, queues, grids and priority queues; called by the
// registrar of their built-ins and by tests. Repeated calls do no harm.
void DS_RegisterGridStackHooks();
