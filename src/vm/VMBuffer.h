// VMBuffer.h: preparation of a code buffer's dispatch arrays and the prepared-code cache.
//
// Preparation walks the code once and builds, per instruction, the handler to call (specialised handlers for
// the most frequent forms) and, per 4-byte position, the instruction index. Several buffers may point at the
// same code bytes: the arrays are prepared once per code pointer and shared through the prepared-code cache.
// The shared arrays are counted, so destroying the buffer that prepared them leaves the others intact, and
// the cache entry goes when the last buffer lets go; VM_Restart purges whatever is left, so no entry
// survives into the next game's code (whose bytes may reuse the same addresses).
#pragma once

#include <cstdint>

#include "vm/VM.h"

// Fused sequences (m_pFused, by 4-byte position of their first instruction): short runs of instructions that the
// fast loop, when it reaches the first one, may execute as one step with the same effect, whenever the local read
// first holds a number. A jump into the middle of a sequence simply runs its instructions one by one.
enum VMFused : uint8_t {
  VM_FUSED_NONE = 0,
  VM_FUSED_LOCAL_ADD = 1,            // push.l.v L; push.i.e K; add.i.v; pop.v.v L       (L = L + K)
  VM_FUSED_LOCAL_SUB = 2,            // push.l.v L; push.i.e K; sub.i.v; pop.v.v L       (L = L - K)
  VM_FUSED_LOCAL_COMPARE_SHORT = 3,  // push.l.v L; push.i.e K; set.i.v cmp; bt / bf     (branch on L cmp K)
  VM_FUSED_LOCAL_COMPARE = 4,        // push.l.v L; push.i K;   set.i.v cmp; bt / bf
};

// The m_pFused block of a buffer of `length` bytes holds length / 4 + 1 such codes, then as many again: per 4-byte
// position, the bytes of items the instruction starting there takes at the least (VM_OperandBytes) in 8-byte units,
// VM_NEED_UNKNOWN when that number is too large for a byte or not a whole unit (the loop then works it out).
constexpr uint8_t VM_NEED_UNKNOWN = 255;
inline uint8_t VMBuffer_NeedAt(const uint8_t* fused, uint32_t length, uint32_t at) {
  return fused[(length >> 2) + 1 + (at >> 2)];
}

// Proven items. Preparation works out, for every instruction, the fewest bytes of items the code can have pushed when
// a run gets there, having entered the code with no items at its start or at any instruction no jump or fall-through
// reaches (VMBuffer.cpp: Prove). Every entry from which every instruction reached finds at least the items it takes
// (VM_OperandBytes), with every effect on the items told by the word alone, is a proven entry: a run that enters the
// code there cannot be short of items in it, so the fast loop leaves out the per-instruction check, as long as nothing
// but the code's own instructions moved the stack (a try block resuming the run and a break word do; so does an entry
// anywhere else, and the run then checks every instruction: VM.h, itemsChecked). A third section of m_pFused holds,
// per 4-byte position, 1 at a proven entry (or an instruction reached from one with no items); its extra last byte is
// 0 when the code was not worked out (cut short, or its items can grow without bound), else 1 + the most bytes of
// items the code can hold, reached from a proven entry, in 8-byte units (VMBuffer_MostItems): a run that enters the
// code makes sure of that much room below the stack pointer beyond the slack (VM_STACK_SLACK), so that the fast loop,
// running it proven, need not check the room before each instruction either.
inline bool VMBuffer_Proven(const uint8_t* fused, uint32_t length) {
  return fused[2 * ((length >> 2) + 1) + (length >> 2)] != 0;
}
inline uint32_t VMBuffer_MostItems(const uint8_t* fused, uint32_t length) {
  const uint8_t units = fused[2 * ((length >> 2) + 1) + (length >> 2)];
  return units ? 8u * (units - 1u) : 0u;
}
inline bool VMBuffer_EntryProven(const uint8_t* fused, uint32_t length, uint32_t at) {
  return at < length && fused[2 * ((length >> 2) + 1) + (at >> 2)] != 0;
}
// The proof of `code` (`length` bytes) alone, for tests: true when an entry at byte `at` is proven.
bool VMBuffer_ProveItems(const uint8_t* code, uint32_t length, uint32_t at = 0);

// Makes sure m_pHandlers, m_pPcToIndex and m_pFused exist. Malformed code (an instruction running past the end) is
// prepared up to the last whole instruction; executing past it is an error, never a read past the end.
void VMBuffer_Prepare(VMBuffer* buffer);
// Lets go of the prepared arrays (freed when no other buffer shares them). Installed as the code layer's
// buffer-release hook.
void VMBuffer_ReleasePrepared(VMBuffer* buffer);
// Number of prepared-code cache entries (for tests and diagnostics).
int VMBuffer_CacheCount();
// Drops every cache entry and frees arrays no buffer holds any more (restart).
void VMBuffer_PurgeCache();

// The opcode table's handler for a word (what the debug loop calls).
VMHandler VM_OpcodeHandler(uint32_t word);
