// VMBuffer.cpp: preparing code buffers for dispatch and the prepared-code cache.
#include "vm/VMBuffer.h"

#include <cstdlib>
#include <unordered_map>

#include "vm/VMInternal.h"

namespace {
// The shared arrays of one code pointer. The handler array follows this header in the same block, so a
// buffer's m_pHandlers leads back to its header.
struct VMPrepared {
  const uint8_t* code;
  int32_t* pcToIndex;
  uint32_t refs;
  bool cached;
  uint32_t pad;
};

std::unordered_map<const uint8_t*, VMPrepared*>& Cache() {
  static std::unordered_map<const uint8_t*, VMPrepared*> cache;
  return cache;
}

inline VMPrepared* HeaderOf(VMHandler* handlers) {
  return reinterpret_cast<VMPrepared*>(handlers) - 1;
}

const VMHandler kTable[VM_OP_COUNT] = {
    Push,     DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImm,     Pop,       DoDup,     DoConv,
    DoMul,    DoDiv,       DoRem,        DoMod,         DoAdd,         DoSub,     DoAnd,     DoOr,
    DoXor,    DoNeg,       DoNot,        DoShl,         DoShr,         DoSet,     DoBranch,  DoBranchTrue,
    DoBranchFalse, DoCall, DoPushEnv,    DoPopEnv,      DoRet,         DoExit,    DoPopNull, DoPopNull,
};

void FreePrepared(VMPrepared* p) {
  std::free(p->pcToIndex);
  std::free(p);
}

VMPrepared* Build(const uint8_t* code, uint32_t length) {
  uint32_t count = 0;
  for (uint32_t o = 0; o + 4 <= length;) {
    uint32_t w = VM_Load<uint32_t>(code + o);
    uint32_t next = o + VM_WordLength(w);
    if (next > length) break;
    ++count;
    o = next;
  }
  VMPrepared* p = static_cast<VMPrepared*>(std::calloc(1, sizeof(VMPrepared) + sizeof(VMHandler) * (count + 1)));
  uint32_t slots = length / 4;
  p->pcToIndex = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (slots + 1)));
  for (uint32_t i = 0; i < slots; ++i) p->pcToIndex[i] = -1;
  p->pcToIndex[slots] = static_cast<int32_t>(count);  // one past the end: the trailing null handler
  p->code = code;
  VMHandler* h = reinterpret_cast<VMHandler*>(p + 1);
  uint32_t i = 0;
  for (uint32_t o = 0; i < count; ++i) {
    uint32_t w = VM_Load<uint32_t>(code + o);
    p->pcToIndex[o / 4] = static_cast<int32_t>(i);
    unsigned op = VM_WordIndex(w);
    VMHandler handler = VM_OpcodeHandler(w);
    if (op == VM_OP_POP && VM_WordType1(w) == VM_T_VAR && VM_WordType2(w) == VM_T_VAR &&
        VM_WordFieldSigned(w) == VM_SCOPE_LOCAL && VM_WordHasOperand(w)) {
      handler = DoPopLocalFast;
    } else if (op == VM_OP_CONV && ((w >> 16) & 0xFF) == 0x52 && ((w >> 8) & 0xF) == 0) {
      handler = DoConvFast;
    } else if (op == VM_OP_CALL && VM_WordType1(w) == VM_T_INT && VM_WordHasOperand(w)) {
      int32_t fn = VM_Load<int32_t>(code + o + 4);
      if (fn >= 0 && fn < VM_FUNC_SCRIPT_BASE)
        handler = DoCallBuiltinFast;
      else if (fn >= VM_FUNC_SCRIPT_BASE && fn <= VM_FUNC_EXTENSION_BASE && fn != VM_FUNC_SCRIPT_DYNAMIC)
        handler = DoCallScriptFast;
    }
    h[i] = handler;
    o += VM_WordLength(w);
  }
  return p;
}
}  // namespace

VMHandler VM_OpcodeHandler(uint32_t word) { return kTable[VM_WordIndex(word)]; }

void VMBuffer_Prepare(VMBuffer* b) {
  if (b->m_pHandlers) return;
  auto& cache = Cache();
  auto it = cache.find(b->m_pBuffer);
  VMPrepared* p;
  if (it != cache.end()) {
    p = it->second;
  } else {
    p = Build(b->m_pBuffer, b->m_size > 0 ? static_cast<uint32_t>(b->m_size) : 0);
    p->cached = true;
    cache.emplace(b->m_pBuffer, p);
  }
  ++p->refs;
  b->m_pHandlers = reinterpret_cast<VMHandler*>(p + 1);
  b->m_pPcToIndex = p->pcToIndex;
}

void VMBuffer_ReleasePrepared(VMBuffer* b) {
  if (!b->m_pHandlers) return;
  VMPrepared* p = HeaderOf(b->m_pHandlers);
  b->m_pHandlers = nullptr;
  b->m_pPcToIndex = nullptr;
  if (--p->refs > 0) return;
  if (p->cached) Cache().erase(p->code);
  FreePrepared(p);
}

int VMBuffer_CacheCount() { return static_cast<int>(Cache().size()); }

void VMBuffer_PurgeCache() {
  auto& cache = Cache();
  for (auto& e : cache) {
    e.second->cached = false;
    if (e.second->refs == 0) FreePrepared(e.second);
  }
  cache.clear();
}

namespace {
// The code layer releases a buffer's prepared arrays through this hook when the buffer is destroyed.
struct InstallReleaseHook {
  InstallReleaseHook() { VMBuffer_SetReleaseHook(VMBuffer_ReleasePrepared); }
} s_installReleaseHook;
}  // namespace
