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
  uint8_t* fused;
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
  std::free(p->fused);
  std::free(p);
}

// The fused sequence that starts at o, 0 when none (VMBuffer.h lists them). Every word of it lies inside the code.
uint8_t FusedAt(const uint8_t* code, uint32_t length, uint32_t o) {
  if (o + 24 > length) return 0;
  const uint32_t w0 = VM_Load<uint32_t>(code + o);
  if ((w0 >> 24) != VM_BYTE_PUSHLOC) return 0;
  const uint32_t id = VM_Load<uint32_t>(code + o + 4) & VM_VAR_ID_MASK;
  const uint32_t w1 = VM_Load<uint32_t>(code + o + 8);
  // local op immediate, stored back into the same local: push.l.v L, push.i.e K, add.i.v / sub.i.v, pop.v.v L
  const uint32_t w2 = VM_Load<uint32_t>(code + o + 12);
  const uint32_t w3 = VM_Load<uint32_t>(code + o + 16);
  const uint32_t plainRef = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD;
  const uint32_t refBits = VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD | VM_VAR_FORWRITE | VM_VAR_ADD_100000;
  if ((w1 >> 24) == VM_BYTE_PUSHI && ((w2 >> 24) == VM_BYTE_ADD || (w2 >> 24) == VM_BYTE_SUB) &&
      ((w2 >> 8) & 0xFFFF) == 0x5200 && (w3 >> 24) == VM_BYTE_POP && VM_WordType1(w3) == VM_T_VAR &&
      VM_WordType2(w3) == VM_T_VAR && VM_WordFieldSigned(w3) == VM_SCOPE_LOCAL) {
    const uint32_t ref = VM_Load<uint32_t>(code + o + 20);
    if ((ref & refBits) == plainRef && (ref & VM_VAR_ID_MASK) == id)
      return (w2 >> 24) == VM_BYTE_ADD ? VM_FUSED_LOCAL_ADD : VM_FUSED_LOCAL_SUB;
    return 0;
  }
  // local compared with an integer constant, then a conditional branch: push.l.v L, push.i.e K or push.i K,
  // set.i.v (lt le eq ne ge gt), bt / bf
  uint32_t at = o + 8;
  if ((w1 >> 24) == VM_BYTE_PUSHI) {
    at += 4;
  } else if ((w1 >> 24) == VM_BYTE_PUSH && VM_WordType1(w1) == VM_T_INT) {
    at += 8;
  } else {
    return 0;
  }
  if (at + 8 > length) return 0;
  const uint32_t set = VM_Load<uint32_t>(code + at);
  const uint32_t branch = VM_Load<uint32_t>(code + at + 4);
  const unsigned how = (set >> 8) & 0xF;
  if ((set >> 24) != VM_BYTE_SET || ((set >> 16) & 0xFF) != 0x52 || ((set >> 12) & 0xF) != 0 || how < VM_CMP_LT ||
      how > VM_CMP_GT || ((branch >> 24) != VM_BYTE_BT && (branch >> 24) != VM_BYTE_BF))
    return 0;
  return (w1 >> 24) == VM_BYTE_PUSHI ? VM_FUSED_LOCAL_COMPARE_SHORT : VM_FUSED_LOCAL_COMPARE;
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
  p->fused = static_cast<uint8_t*>(std::calloc(2 * (slots + 1), 1));  // the fused codes, then the needs
  for (uint32_t i = 0; i < slots; ++i) p->pcToIndex[i] = -1;
  p->pcToIndex[slots] = static_cast<int32_t>(count);  // one past the end: the trailing null handler
  p->code = code;
  VMHandler* h = reinterpret_cast<VMHandler*>(p + 1);
  uint32_t i = 0;
  for (uint32_t o = 0; i < count; ++i) {
    uint32_t w = VM_Load<uint32_t>(code + o);
    p->pcToIndex[o / 4] = static_cast<int32_t>(i);
    p->fused[o / 4] = FusedAt(code, length, o);
    const uint32_t need = VM_OperandBytes(w, code + o + 4);
    p->fused[slots + 1 + o / 4] = need % 8 == 0 && need / 8 < VM_NEED_UNKNOWN ? static_cast<uint8_t>(need / 8) : VM_NEED_UNKNOWN;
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
  b->m_pFused = p->fused;
}

void VMBuffer_ReleasePrepared(VMBuffer* b) {
  if (!b->m_pHandlers) return;
  VMPrepared* p = HeaderOf(b->m_pHandlers);
  b->m_pHandlers = nullptr;
  b->m_pPcToIndex = nullptr;
  b->m_pFused = nullptr;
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
