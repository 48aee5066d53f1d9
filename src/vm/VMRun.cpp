// VMRun.cpp: the interpreter loops: the fast loop (computed-goto dispatch with the hottest forms inline) and the
// loop that decodes every word through the opcode table (used while a debugger is attached).
//
// Both loops keep at least VM_STACK_SLACK bytes free below the stack pointer before every instruction (growing
// the block when needed), so no single instruction can write below the block; dup, which can push more, checks
// its own size.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/Hooks.h"
#include "foundation/IntRange.h"
#include "value/CellEpoch.h"
#include "value/Error.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"
#include "vm/JSRuntime.h"
#include "vm/Profiler.h"
#include "vm/VMBuffer.h"
#include "vm/VMWorld.h"
#include "vm/VMInternal.h"

namespace {

void FinishRun(VMExec* run, uint8_t* sp, uint8_t* base, RValue* result, bool freeLocals) {
    if (result && sp + 16 <= base) {
        RValue_Free(result);
        std::memcpy(result, sp, 16);
    }
    if (freeLocals && run->localsBorrowed == 0 && run->locals) {
        for (uint32_t i = 0; i < run->localsCount; ++i) RValue_Free(&run->locals[i]);
        run->locals = nullptr;
        run->localsCount = 0;
    }
}

// The bytes of items the instruction at `at` takes at the least: prepared with the code, else worked out.
// The prepared number is the word's at a multiple of 4 only (a word starting anywhere else is worked out).
inline uint32_t GenericNeed(const VMExec* run, uint32_t w, const uint8_t* operand, uint32_t at) {
    const uint8_t units = run->fused && (at & 3) == 0 ? VMBuffer_NeedAt(run->fused, run->length, at) : VM_NEED_UNKNOWN;
    return units != VM_NEED_UNKNOWN ? 8u * units : VM_OperandBytes(w, operand);
}

// kind == first || kind == second, `first` (the usual kind) tested first and alone: merged into one test of the two
// kinds, as the compiler would merge them, the tests come in the order it picks, whatever it is told to expect.
inline __attribute__((always_inline)) bool KindEither(uint32_t kind, uint32_t first, uint32_t second) {
    if (__builtin_expect(kind == first, 1)) return true;
    asm("" : "+r"(kind)); // the kind as a value the compiler cannot see into
    return kind == second;
}

// True when an argument is pushed as a copy of its bits: a number (the usual case, tested first whatever the compiler
// would lay out) or a struct reference.
inline __attribute__((always_inline)) bool ArgumentCopiesAsBits(const RValue& v) {
    return KindEither(v.kind, VALUE_REAL, VALUE_OBJECT);
}

// argument0's id (VMWorld: argument0Id) as the slot the jumps' data holds for it (VMBuffer.h: an id less
// VM_LOCAL_ID_BASE, as a 32-bit sum), so that a slot less this is the number of the argument the id names (as a 32-bit
// sum: an id below argument0's gives 2^32 less the distance). While the world knows no argument0 (0), every id
// (VM_VAR_ID_MASK, 27 bits) gives 2^31 or more, so that none names an argument.
inline uint32_t ArgumentSlotBase() {
    const int a0 = VM_World.argument0Id;
    return a0 > 0 ? static_cast<uint32_t>(a0) - static_cast<uint32_t>(VM_LOCAL_ID_BASE)
                  : 0x80000000u - static_cast<uint32_t>(VM_LOCAL_ID_BASE);
}
// ArgumentSlotBase as the fast loop last found it, when it started (the loop running proven code reads it).
uint32_t g_ArgSlotBase = 0;
// The number of the argument the operand at `at` names: its slot in the jumps' data less g_ArgSlotBase (past any
// argument count when the id names none).
inline __attribute__((always_inline)) uint32_t JumpArgument(const uint8_t* jumps, uintptr_t at) {
    return VMBuffer_JumpData(jumps, at, 0) - g_ArgSlotBase;
}

// True when both values hold a real: their two kinds in one test (a real's is 0), for the usual case.
static_assert(VALUE_REAL == 0, "a real's kind is 0");
inline __attribute__((always_inline)) bool BothReal(const RValue* a, const RValue* b) {
    return (a->kind | b->kind) == VALUE_REAL;
}

// True when the code being run is proven (VMBuffer.h) and the run may rely on that, its locals covering every local the
// code names: the fast loop then leaves out the per-instruction check of the items, and that of the locals.
inline bool ItemsProven(const VMExec* run) {
    return run->fused && !run->itemsChecked && VMBuffer_Proven(run->fused, run->length) &&
           VMBuffer_LocalsCovered(run->fused, run->length, run->locals ? run->localsCount : 0);
}

#ifndef NDEBUG
// Proven code short of items or of room at an instruction: a fault of the proof, not of the code.
[[noreturn]] void ProofBroken(const VMExec* run, uint32_t w, uint32_t at) {
    std::fprintf(stderr, "VM: proven code outside its proof at %u (%08x) in %s\n", at, static_cast<unsigned>(w),
                 VM_RunName(run) ? VM_RunName(run) : "<unknown>");
    std::abort();
}
// Proven code reading a local past its run's locals: a fault of the guard that lets it run unchecked.
[[noreturn]] void LocalsBroken(const VMExec* run, uint32_t offset, uint32_t count, uintptr_t at) {
    std::fprintf(stderr, "VM: proven code reads local %u of %u at %u in %s\n", offset / 16u, count,
                 static_cast<unsigned>(at), VM_RunName(run) ? VM_RunName(run) : "<unknown>");
    std::abort();
}
#endif

// The cell of local `id` among `count` cells at `locals`, null when out of range.
inline RValue* LocalAt(RValue* locals, uint32_t count, int id) {
    const uint32_t slot = static_cast<uint32_t>(id - VM_LOCAL_ID_BASE);
    if (slot >= count) return nullptr;
    if (!locals) __builtin_unreachable(); // no locals: the count is 0
    return &locals[slot];
}

// The cell at byte `offset` among the `count` cells at `locals`, for proven code whose locals cover every local it
// names (VMBuffer.h: VMBuffer_LocalsNamed): never null, never past the count.
inline __attribute__((always_inline)) RValue* JumpLocal(RValue* locals, uint32_t offset,
                                                        [[maybe_unused]] uint32_t count,
                                                        [[maybe_unused]] const VMExec* run,
                                                        [[maybe_unused]] uintptr_t at) {
#ifndef NDEBUG
    if (offset / sizeof(RValue) >= count) LocalsBroken(run, offset, count, at);
#endif
    RValue* const c = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(locals) + offset);
    if (!c) __builtin_unreachable(); // a cell of the locals, which the caller need not test
    return c;
}

// The object that the last read or store through a built-in's get or set showed to be an instance (VM_KnownInstance,
// forgotten when VM_TargetsEpoch rises, as it does when any instance is freed): its variables kept as a float field are
// read in place, and stored in place or through the world's setInstance (VMBuiltinReal).
inline void NoteKnownInstance(QBObjectBase* obj, const VMBuiltinReal& r) {
    if (obj && r.field > 0 && VM_World.targetsCounted) VM_KnownInstance = obj;
}
[[gnu::noinline]] bool BuiltinRealGet(QBObjectBase* obj, const VMBuiltinReal& r, double* d) {
    if (!r.get || !r.get(obj, d)) return false;
    NoteKnownInstance(obj, r);
    return true;
}
[[gnu::noinline]] bool BuiltinRealSet(QBObjectBase* obj, const VMBuiltinReal& r, double v) {
    if (!r.set || !r.set(obj, v)) return false;
    NoteKnownInstance(obj, r);
    return true;
}
// Built-in variable `id` of `obj` read or stored as a real number in one step, where the world keeps it as one (VMWorld:
// builtinReals): false, doing nothing, when it has no such access for `id` or `obj` is no instance. Neither raises an
// error. The Known forms take only the step for the known instance (the float at the field, no call to the world's
// get or set), false for any other case.
inline __attribute__((always_inline)) const VMBuiltinReal* KnownRealField(QBObjectBase* obj, int id) {
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(VM_World.builtinRealCount)) return nullptr;
    const VMBuiltinReal& r = VM_World.builtinReals[id];
    return obj == VM_KnownInstance && r.field > 0 ? &r : nullptr;
}
inline __attribute__((always_inline)) bool KnownRealRead(QBObjectBase* obj, int id, double* d) {
    const VMBuiltinReal* const r = KnownRealField(obj, id);
    if (!r) return false;
    float f;
    std::memcpy(&f, reinterpret_cast<const uint8_t*>(obj) + r->field, sizeof f);
    *d = f;
    return true;
}
inline __attribute__((always_inline)) bool KnownRealStore(QBObjectBase* obj, int id, double v) {
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(VM_World.builtinRealCount) || obj != VM_KnownInstance)
        return false;
    const VMBuiltinReal& r = VM_World.builtinReals[id];
    const float f = static_cast<float>(v); // as set narrows it
    if (r.setInstance) {                   // only where the field is (VMWorld.h): no test of it
        r.setInstance(obj, f);
        return true;
    }
    if (r.field <= 0) return false;
    std::memcpy(reinterpret_cast<uint8_t*>(obj) + r.field, &f, sizeof f);
    return true;
}
inline __attribute__((always_inline)) bool BuiltinRealRead(QBObjectBase* obj, int id, double* d) {
    if (KnownRealRead(obj, id, d)) return true;
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(VM_World.builtinRealCount)) return false;
    return BuiltinRealGet(obj, VM_World.builtinReals[id], d);
}
// The same, out of the loop, for the paths that read other instances' built-in variables.
[[gnu::noinline]] bool BuiltinRealReadApart(QBObjectBase* obj, int id, double* d) {
    return BuiltinRealRead(obj, id, d);
}
inline __attribute__((always_inline)) bool BuiltinRealStore(QBObjectBase* obj, int id, double v) {
    if (KnownRealStore(obj, id, v)) return true;
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(VM_World.builtinRealCount)) return false;
    return BuiltinRealSet(obj, VM_World.builtinReals[id], v);
}

// A whole variable of self read through the world's getter (the whole-variable one for a built-in), and stored
// through its setter, noted as the instruction at `at` with the stack at `sp`, as the handler path notes it: an error
// the getter or setter raises reports that instruction, and the unwinder finds the frame's items. The store is true
// when it took (no index error reported).
inline bool ReadThroughWorld(VMExec* run, QBObjectBase* target, int id, uint32_t at, const uint8_t* sp, RValue* res) {
    // A built-in variable the world keeps as a real number, read in one step (it raises no error: nothing to note).
    if (double d; BuiltinRealReadApart(target, id, &d)) {
        *res = RValue_MakeReal(d);
        return true;
    }
    run->currentPc = at;
    VM_NoteInstruction(run, at, sp);
    *res = RValue_MakeUnset();
    VM_InstanceNotFound = false;
    g_ArrayIndexError.set = 0;
    const bool ok = id < VM_BUILTIN_VARIABLE_LIMIT && VM_World.builtinWholeGet
                        ? VM_World.builtinWholeGet(target, id, res)
                        : VM_World.getObjectValue(target, id, VM_NO_INDEX, res, false);
    VM_EndInstruction(run);
    return ok;
}
inline bool StoreThroughWorld(VMExec* run, QBObjectBase* target, int id, uint32_t at, const uint8_t* sp,
                              const RValue* v) {
    if (v->kind == VALUE_REAL && BuiltinRealStore(target, id, v->val)) {
        g_ArrayIndexError.set = 0;
        return true;
    }
    run->currentPc = at;
    VM_NoteInstruction(run, at, sp);
    g_ArrayIndexError.set = 0;
    const bool ok = id < VM_BUILTIN_VARIABLE_LIMIT && VM_World.builtinWholeSet
                        ? VM_World.builtinWholeSet(target, id, v)
                        : VM_World.setObjectValue(target, id, VM_NO_INDEX, v);
    VM_EndInstruction(run);
    return ok && !g_ArrayIndexError.set;
}
inline bool ReadSelfThroughWorld(VMExec* run, int id, uint32_t at, const uint8_t* sp, RValue* res) {
    return ReadThroughWorld(run, run->self, id, at, sp, res);
}
inline bool StoreSelfThroughWorld(VMExec* run, int id, uint32_t at, const uint8_t* sp, const RValue* v) {
    return StoreThroughWorld(run, run->self, id, at, sp, v);
}

// The cells the loop last found for an object's variables (VMWorld: plainCell), by object and variable id, each kept
// while no cell of any object has changed hands since (g_ObjectCellEpoch): a loop over one instance's variables (or a
// struct's members) looks each one up once. A direct-mapped table on the object's address and the id; instances that
// take turns at one instruction (a with-loop, the step event of many instances) replace one another's entries, and
// pay the lookup they paid before.
struct KeptCell {
    QBObjectBase* obj;
    RValue* cell;
    uint32_t epoch;
    int32_t id;
};
constexpr uint32_t kKeptCells = 1024;
KeptCell g_KeptCells[kKeptCells];

// VM_World.plainCell(obj, id) (which must be there), through the object's own kept cell and then the table. A kept
// cell is used while it holds a number or an array (plain data, which the lookup gives whenever the cell is the
// object's own); any other content looks again. The object keeps the cell last found for it, so that the instances
// taking turns at one instruction each find theirs again although the table has lost it.
inline __attribute__((always_inline)) RValue* KeptPlainCell(QBObjectBase* obj, int id) {
    const uint32_t epoch = Object_CellEpoch();
    if (__builtin_expect(obj != nullptr, 1) && obj->m_keptId == id && obj->m_keptEpoch == epoch) {
        RValue* const c = obj->m_keptCell;
        if (c->kind == VALUE_REAL || c->kind == VALUE_ARRAY) return c;
    }
    const uintptr_t key = (reinterpret_cast<uintptr_t>(obj) >> 4) ^ static_cast<uint32_t>(id) * 0x9E3779B1u;
    KeptCell& s = g_KeptCells[(key ^ (key >> 10)) & (kKeptCells - 1)];
    RValue* c;
    if (s.obj == obj && s.id == id && s.epoch == epoch && (s.cell->kind == VALUE_REAL || s.cell->kind == VALUE_ARRAY)) {
        c = s.cell;
    } else {
        c = VM_World.plainCell(obj, id);
        if (!c) return nullptr;
        s = KeptCell{obj, c, epoch, id};
    }
    obj->m_keptEpoch = epoch;
    obj->m_keptId = id;
    obj->m_keptCell = c;
    return c;
}

// KeptPlainCell's first step for one kind alone: the cell the object keeps for variable `id` when it is current and
// holds a value of `kind` (a number or an array), else null (the full lookup may still find a cell).
inline __attribute__((always_inline)) const RValue* KeptCellFirst(const QBObjectBase* obj, int id, uint32_t kind) {
    return obj->m_keptId == id && obj->m_keptEpoch == Object_CellEpoch() && obj->m_keptCell->kind == kind
               ? obj->m_keptCell
               : nullptr;
}

// VM_World.globalCell(id) (which must be there): the global object's own cell, found first as an object's plain cell is
// (the object's kept cell, then the table) when the world that keeps the globals in that object gives plain cells.
inline __attribute__((always_inline)) RValue* KeptGlobalCell(int id) {
    if (g_GlobalObject && VM_World.plainCell)
        if (RValue* const c = KeptPlainCell(g_GlobalObject, id)) return c;
    return VM_World.globalCell(id);
}

// A number stored over the number a plain data cell holds: the cell keeps its attribute bits, the value's other flag
// bits are taken.
inline void StoreNumberOver(RValue* c, const RValue* v) {
    c->val = v->val;
    c->flags = (v->flags & ~(RVALUE_FLAG_OWNS_PTR | JS_ATTR_ALL)) | (c->flags & JS_ATTR_ALL);
}

// The most instances a store through an object index is made in place into (VMWorld: storeTargets).
constexpr int kStoreTargets = 8;

// What the world's readTarget and storeTargets last answered for an object index or an instance id, kept while
// VM_TargetsEpoch stays the same (a world that raises it: VMWorld.targetsCounted): a loop reading or storing variables
// through an object or an instance id finds its instances without asking each time. Direct-mapped on the selector's
// low bits; an empty entry's epoch (0) is never current.
struct KeptReadTarget {
    int32_t sel;
    QBObjectBase* target;
    uint64_t epoch;
};
// 256 bytes, so that an entry's place is its index shifted.
struct alignas(256) KeptStoreTargets {
    int32_t sel;
    int32_t count;
    uint64_t epoch;
    // The targets' cells of variable `id` (KeptPlainCell), each a number when found, while the cell epoch is `cellEpoch`
    // (id -1: none kept for these targets).
    int32_t id;
    uint32_t cellEpoch;
    RValue* cells[kStoreTargets];
    QBObjectBase* targets[kStoreTargets];
};
constexpr uint32_t kKeptTargets = 64;
KeptReadTarget g_KeptReadTargets[kKeptTargets];
KeptStoreTargets g_KeptStoreTargets[kKeptTargets];

[[gnu::noinline]] QBObjectBase* AskReadTarget(KeptReadTarget& k, int sel) {
    const uint64_t epoch = VM_TargetsEpoch; // before asking: should the answer change anything, it is kept as stale
    QBObjectBase* const target = VM_World.readTarget(sel);
    k = KeptReadTarget{sel, target, epoch};
    return target;
}
// VM_World.readTarget(sel) (which must be there), kept for an object index or an instance id.
inline __attribute__((always_inline)) QBObjectBase* ReadTargetOf(int sel) {
    if (sel < 0 || !VM_World.targetsCounted) return VM_World.readTarget(sel);
    KeptReadTarget& k = g_KeptReadTargets[static_cast<uint32_t>(sel) & (kKeptTargets - 1)];
    if (k.sel == sel && k.epoch == VM_TargetsEpoch) return k.target;
    return AskReadTarget(k, sel);
}

// A number element `index` of the array held by a cell known to hold one, null when the array is missing, the index
// is out of its range or the element is no number.
inline __attribute__((always_inline)) const RValue* ArrayNumberElement(const RValue* c, int32_t index) {
    if (!c->pArray || index < 0 || index >= c->pArray->m_length) return nullptr;
    const RValue* e = &c->pArray->m_elements[index];
    return e->kind == VALUE_REAL ? e : nullptr;
}
// The same of any cell: null when it holds no array.
inline __attribute__((always_inline)) const RValue* CellNumberElement(const RValue* c, int32_t index) {
    return c->kind == VALUE_ARRAY ? ArrayNumberElement(c, index) : nullptr;
}
// The same of any cell or none.
inline const RValue* NumberElement(const RValue* c, int32_t index) { return c ? CellNumberElement(c, index) : nullptr; }

// A number read from a cell (or an element) put on the stack at sp, its flags but the ownership bit taken.
inline __attribute__((always_inline)) void PutNumber(uint8_t* sp, const RValue* c) {
    *VM_Var(sp) = RValue_MakeReal(c->val);
    VM_Var(sp)->flags = c->flags & ~RVALUE_FLAG_OWNS_PTR;
}

// The store targets of a world that counts nothing: asked every time (its epoch, 0, is never current).
KeptStoreTargets g_UncountedTargets;

// The instances a store through `sel` (0 or more) writes (VMWorld: storeTargets, which must be there) with their cells of
// variable `id` (KeptPlainCell), kept beside the selector's kept targets; null when there are none or more than
// kStoreTargets, or one of them has no such cell.
[[gnu::noinline]] const KeptStoreTargets* FindTargetCells(int sel, int id) {
    const bool counted = VM_World.targetsCounted;
    KeptStoreTargets& k =
        counted ? g_KeptStoreTargets[static_cast<uint32_t>(sel) & (kKeptTargets - 1)] : g_UncountedTargets;
    if (!counted || k.sel != sel || k.epoch != VM_TargetsEpoch) {
        const uint64_t epoch = VM_TargetsEpoch; // before asking: should the answer change anything, it is kept as stale
        k.count = VM_World.storeTargets(sel, k.targets, kStoreTargets);
        k.sel = sel;
        k.epoch = counted ? epoch : 0;
    }
    k.id = -1;
    const uint32_t cellEpoch = Object_CellEpoch(); // before the lookups, likewise
    const int n = k.count;
    if (n < 1) return nullptr;
    for (int i = 0; i < n; ++i)
        if (!(k.cells[i] = KeptPlainCell(k.targets[i], id))) return nullptr;
    k.id = id; // kept only for 1 or more targets
    k.cellEpoch = cellEpoch;
    return &k;
}
// The selector's kept targets when their cells of variable `id` are kept (FindTargetCells), else null.
inline __attribute__((always_inline)) const KeptStoreTargets* KeptTargetCells(int sel, int id) {
    if (!VM_World.targetsCounted) return nullptr;
    const KeptStoreTargets& k = g_KeptStoreTargets[static_cast<uint32_t>(sel) & (kKeptTargets - 1)];
    return k.sel == sel && k.id == id && k.epoch == VM_TargetsEpoch && k.cellEpoch == Object_CellEpoch() ? &k : nullptr;
}

// A number in a plain data slot of variable `id` of the instance a read through `sel` (0 or more) reads (VMWorld:
// readTarget, kept: the world must count), null when there is none.
inline __attribute__((always_inline)) const RValue* SelectedNumber(int sel, int id) {
    KeptReadTarget& k = g_KeptReadTargets[static_cast<uint32_t>(sel) & (kKeptTargets - 1)];
    QBObjectBase* const target = k.sel == sel && k.epoch == VM_TargetsEpoch ? k.target : AskReadTarget(k, sel);
    if (!target) return nullptr;
    // The instance's own kept cell first (KeptPlainCell's first step, for a number only).
    const RValue* c =
        target->m_keptId == id && target->m_keptEpoch == Object_CellEpoch() ? target->m_keptCell : nullptr;
    if (!c) c = KeptPlainCell(target, id);
    return c && c->kind == VALUE_REAL ? c : nullptr;
}
// A number element `index` of the array in a plain data slot of variable `id` of the instance a read through `sel` (0 or
// more) reads (kept: the world must count), null when there is none.
inline __attribute__((always_inline)) const RValue* SelectedElement(int sel, int id, int32_t index) {
    KeptReadTarget& k = g_KeptReadTargets[static_cast<uint32_t>(sel) & (kKeptTargets - 1)];
    QBObjectBase* const target = k.sel == sel && k.epoch == VM_TargetsEpoch ? k.target : AskReadTarget(k, sel);
    return target ? NumberElement(KeptPlainCell(target, id), index) : nullptr;
}
// The number `v` stored whole over the number a cell holds (StoreNumberOver's work, the value's flags less the
// cell's attributes worked out already: `flags`); false, nothing written, when the cell holds anything else.
inline __attribute__((always_inline)) bool StoreNumberIntoOne(RValue* c, double d, uint32_t flags) {
    if (c->kind != VALUE_REAL) return false;
    c->val = d;
    c->flags = flags | (c->flags & JS_ATTR_ALL);
    return true;
}
// The same into two cells (an object's two instances), both kinds told by one test: false, nothing written, unless
// both hold numbers.
inline __attribute__((always_inline)) bool StoreNumberIntoTwo(RValue* const* cells, double d, uint32_t flags) {
    RValue* const a = cells[0];
    RValue* const b = cells[1];
    if (!BothReal(a, b)) return false;
    a->val = d;
    a->flags = flags | (a->flags & JS_ATTR_ALL);
    b->val = d;
    b->flags = flags | (b->flags & JS_ATTR_ALL);
    return true;
}
// The flags a number stored whole takes from the value (its attributes are the cell's).
inline __attribute__((always_inline)) uint32_t StoredNumberFlags(const RValue* v) {
    return v->flags & ~(RVALUE_FLAG_OWNS_PTR | JS_ATTR_ALL);
}
// The number `v` stored whole into `count` cells (1 or more, in the order of the world's store: a store's targets'), in
// one pass: each over the number it holds (StoreNumberOver), the value's flags worked out once. False at the first cell
// that holds anything else, the cells before it written: the caller then takes the world's store, which writes the same
// number over those again (the same bits) before it meets that cell.
inline __attribute__((always_inline)) bool StoreNumberIntoCells(RValue* const* cells, int count, const RValue* v) {
    const double d = v->val;
    const uint32_t flags = StoredNumberFlags(v);
    if (count == 1) return StoreNumberIntoOne(*cells, d, flags); // the usual case (an instance id), no loop set up
    if (count == 2) return StoreNumberIntoTwo(cells, d, flags);  // nothing written when it fails
    RValue* const* const end = cells + count;
    do {
        if (!StoreNumberIntoOne(*cells, d, flags)) return false;
    } while (++cells != end);
    return true;
}
// The number `v` stored whole into variable `id` of each instance a store through `sel` (0 or more) writes, in place
// (StoreNumberIntoCells), with the instances and their cells kept (KeptTargetCells) or found apart; false when the
// store is not made in place (or only in part).
[[gnu::noinline]] bool StoreNumberFindingCells(int sel, int id, const RValue* v) {
    const KeptStoreTargets* const k = FindTargetCells(sel, id);
    return k && StoreNumberIntoCells(k->cells, k->count, v);
}
inline __attribute__((always_inline)) bool StoreNumberThroughSelector(int sel, int id, const RValue* v) {
    if (const KeptStoreTargets* const k = KeptTargetCells(sel, id)) return StoreNumberIntoCells(k->cells, k->count, v);
    return StoreNumberFindingCells(sel, id, v);
}

// The array a cell holds when a number may be stored into it at `index` in place: no other value refers to it, it has
// no flags, and the element is there (the index unsigned: a negative one is past every length); null otherwise.
inline __attribute__((always_inline)) RefDynamicArrayOfRValue* StoreableArray(const RValue* c, uint32_t index) {
    RefDynamicArrayOfRValue* const a = c->kind == VALUE_ARRAY ? c->pArray : nullptr;
    return a && a->m_refCount == 1 && a->m_arrayFlags == 0 && index < static_cast<uint32_t>(a->m_length) ? a : nullptr;
}
// True when the cell holds such an array and the element holds a number.
inline __attribute__((always_inline)) bool StoreableNumberElement(const RValue* c, int32_t index) {
    const RefDynamicArrayOfRValue* const a = StoreableArray(c, static_cast<uint32_t>(index));
    return a && a->m_elements[index].kind == VALUE_REAL;
}
// The number `v` stored into element `index` of such an array, the array claimed by the current owner as a store
// claims it.
inline __attribute__((always_inline)) void StoreNumberElement(RefDynamicArrayOfRValue* a, int32_t index,
                                                              const RValue* v) {
    RefArray_MarkOwner(a);
    a->m_elements[index].val = v->val;
    a->m_elements[index].flags = v->flags & ~RVALUE_FLAG_OWNS_PTR;
}
// The number `v` stored into element `index` of the array a cell holds, in place (StoreableNumberElement); false,
// nothing written, when it does not take it so.
inline __attribute__((always_inline)) bool StoreElementIntoOne(const RValue* c, int32_t index, const RValue* v) {
    if (!StoreableNumberElement(c, index)) return false;
    StoreNumberElement(c->pArray, index, v);
    return true;
}
// The same into the arrays of two cells (an object's two instances): both arrays tested, then both written; false,
// nothing written, unless both take it.
inline __attribute__((always_inline)) bool StoreElementIntoTwo(RValue* const* cells, int32_t index, const RValue* v) {
    const uint32_t i = static_cast<uint32_t>(index);
    RefDynamicArrayOfRValue* const pa = StoreableArray(cells[0], i);
    if (!pa) return false;
    RefDynamicArrayOfRValue* const pb = StoreableArray(cells[1], i);
    if (!pb) return false;
    // Both elements found, and both kinds told by one test, before either is written, so that nothing is read again
    // after a store (the value read once: the stores cannot change it).
    RValue* const ea = &pa->m_elements[i];
    RValue* const eb = &pb->m_elements[i];
    if (!BothReal(ea, eb)) return false;
    const double number = v->val;
    const uint32_t flags = v->flags & ~RVALUE_FLAG_OWNS_PTR;
    RefArray_MarkOwner(pa);
    RefArray_MarkOwner(pb);
    ea->val = number;
    ea->flags = flags;
    eb->val = number;
    eb->flags = flags;
    return true;
}
// The number `v` stored into element `index` of the arrays `count` cells hold (as StoreNumberIntoCells takes them), in
// one pass: each array that takes it in place (StoreableNumberElement) gets it. False at the first that does not, the
// arrays before it written: the world's store, which the caller then takes, writes the same number into those again
// before it meets that one.
inline __attribute__((always_inline)) bool StoreElementIntoCells(RValue* const* cells, int count, int32_t index,
                                                                 const RValue* v) {
    if (count == 2) return StoreElementIntoTwo(cells, index, v);  // an object's two instances
    if (count == 1) return StoreElementIntoOne(*cells, index, v); // an instance id
    if (index < 0) return false;
    const RValue number = *v; // read once: the stores cannot change it
    RValue* const* const end = cells + count;
    do {
        if (!StoreElementIntoOne(*cells, index, &number)) return false;
    } while (++cells != end);
    return true;
}
// The number `v` stored into element `index` of the array in the cell `obj` keeps for variable `id` (KeptPlainCell's
// first step: current, the variable's), in place (StoreableNumberElement); false, nothing written, for any other case
// (no object, no kept cell of that variable, another value than a number, object semantics).
inline __attribute__((always_inline)) bool StoreKeptElement(const QBObjectBase* obj, int id, int32_t index,
                                                            const RValue* v) {
    // A real's kind is 0: the value's kind and object semantics told by one test.
    if (!obj || (v->kind | VM_ObjectSemantics) != VALUE_REAL || obj->m_keptId != id ||
        obj->m_keptEpoch != Object_CellEpoch())
        return false;
    const RValue* const c = obj->m_keptCell;
    if (!StoreableNumberElement(c, index)) return false;
    StoreNumberElement(c->pArray, index, v);
    return true;
}
// The number `v` stored into element `index` of variable `id` of each instance a store through `sel` (0 or more)
// writes, as StoreNumberThroughSelector stores a whole variable.
[[gnu::noinline]] bool StoreElementFindingCells(int sel, int id, int32_t index, const RValue* v) {
    const KeptStoreTargets* const k = FindTargetCells(sel, id);
    return k && StoreElementIntoCells(k->cells, k->count, index, v);
}
inline __attribute__((always_inline)) bool StoreElementThroughSelector(int sel, int id, int32_t index,
                                                                       const RValue* v) {
    if (const KeptStoreTargets* const k = KeptTargetCells(sel, id))
        return StoreElementIntoCells(k->cells, k->count, index, v);
    return StoreElementFindingCells(sel, id, index, v);
}

// The reads and stores through an object index or an instance id in the word, at a position with a record of its own
// (VMBuffer.h: VMSelectedSite), in the loop that runs proven code. The record is current while neither epoch has moved
// since it was filled: what the world answered then (the instances, their cells of the variable) still holds, and the
// path reads or stores the cells it keeps without asking or looking anything up. Either epoch is read before the lookups
// that fill the record: should they change anything, the record is stale at once.
static_assert(VM_SITE_CELLS == kStoreTargets, "a record keeps the cells of every target a store makes in place");
inline __attribute__((always_inline)) bool SiteCurrent(const VMSelectedSite* s) {
    return s->targetsEpoch == VM_TargetsEpoch && s->cellEpoch == Object_CellEpoch();
}
// The selector and the variable id of the instruction at `word` (push.v or pop.v.v N.v, N.v[]).
inline int WordSelector(const uint8_t* word) {
    return VM_RefSelector(VM_Load<uint32_t>(word + 4), VM_WordFieldSigned(VM_Load<uint32_t>(word)));
}
inline int WordVariable(const uint8_t* word) { return static_cast<int>(VM_Load<uint32_t>(word + 4) & VM_VAR_ID_MASK); }
// The read's record filled: the cell of variable `id` (whatever it holds) in the instance a read through `sel` reads
// (ReadTargetOf, KeptPlainCell: the world must count), kept for `sel`. VM_SiteNoCell, the record left stale, when there
// is none.
inline __attribute__((always_inline)) const RValue* KeepSelectorCell(VMSelectedSite* s, int sel, int id) {
    const uint64_t epoch = VM_TargetsEpoch;
    const uint32_t cellEpoch = Object_CellEpoch();
    s->targetsEpoch = 0;
    QBObjectBase* const target = ReadTargetOf(sel);
    RValue* const c = target ? KeptPlainCell(target, id) : nullptr;
    if (!c) return &VM_SiteNoCell;
    s->cells[0] = c;
    s->count = 1;
    s->sel = sel;
    s->cellEpoch = cellEpoch;
    s->targetsEpoch = epoch;
    return c;
}
// The cell the record of the read at `word` keeps, the record filled first when it is not current (never null: a cell
// that holds nothing when there is none).
[[gnu::noinline]] const RValue* KeepReadCell(VMSelectedSite* s, const uint8_t* word) {
    return KeepSelectorCell(s, WordSelector(word), WordVariable(word));
}
inline __attribute__((always_inline)) const RValue* SiteReadCell(VMSelectedSite* s, const uint8_t* word) {
    return __builtin_expect(SiteCurrent(s), 1) ? s->cells[0] : KeepReadCell(s, word);
}
// The same for a read through the selector `sel` the code pushed: the record holds for the selector it was filled for.
[[gnu::noinline]] const RValue* KeepStackReadCell(VMSelectedSite* s, int sel, const uint8_t* word) {
    return KeepSelectorCell(s, sel, WordVariable(word));
}
inline __attribute__((always_inline)) const RValue* SiteStackReadCell(VMSelectedSite* s, int sel, const uint8_t* word) {
    return __builtin_expect(s->sel == sel && SiteCurrent(s), 1) ? s->cells[0] : KeepStackReadCell(s, sel, word);
}
// The same for a read of a global variable: the global object's own cell of the variable (KeptGlobalCell: the world
// must give globalCell and globalGet), kept while the cell epoch alone stays.
[[gnu::noinline]] const RValue* KeepGlobalCell(VMSelectedSite* s, const uint8_t* word) {
    const uint32_t cellEpoch = Object_CellEpoch();
    s->cellEpoch = cellEpoch - 1;
    RValue* const c = VM_World.globalGet ? KeptGlobalCell(WordVariable(word)) : nullptr;
    if (!c) return &VM_SiteNoCell;
    s->cells[0] = c;
    s->cellEpoch = cellEpoch;
    return c;
}
inline __attribute__((always_inline)) const RValue* SiteGlobalCell(VMSelectedSite* s, const uint8_t* word) {
    return __builtin_expect(s->cellEpoch == Object_CellEpoch(), 1) ? s->cells[0] : KeepGlobalCell(s, word);
}
// The same for a read of a script variable of other (VM_FORM_PUSH_OTHER and its element form): the cell of the variable
// in the instance that is other, kept for that instance while the cell epoch alone stays (no cell has changed hands
// since: the cell is still that instance's own, as the cell the instance keeps would be). When other is another
// instance the record is filled again, first from the cell that instance keeps for the variable, then through the
// table and the world (KeptPlainCell), the same steps the read takes without a record. VM_SiteNoCell, the record left
// as it was, when there is none (no other, no plain data cell).
// The record kept for instance `o`: its cell `c`, found at cell epoch `cellEpoch`.
inline __attribute__((always_inline)) const RValue* KeepOtherRecord(VMSelectedSite* s, QBObjectBase* o, RValue* c,
                                                                    uint32_t cellEpoch) {
    s->cells[0] = c;
    s->other = o;
    s->cellEpoch = cellEpoch;
    return c;
}
[[gnu::noinline]] const RValue* KeepOtherCell(VMSelectedSite* s, QBObjectBase* o) {
    const uint32_t cellEpoch = Object_CellEpoch(); // before the lookups: should they change anything, it is stale
    if (!o || !VM_World.plainCell || !VM_World.getObjectValue) return &VM_SiteNoCell;
    RValue* const c = KeptPlainCell(o, s->id);
    return c ? KeepOtherRecord(s, o, c, cellEpoch) : &VM_SiteNoCell;
}
inline __attribute__((always_inline)) const RValue* SiteOtherCell(VMSelectedSite* s, QBObjectBase* o) {
    const uint32_t cellEpoch = Object_CellEpoch();
    if (__builtin_expect(s->other == o && s->cellEpoch == cellEpoch, 1)) return s->cells[0];
    // Other has changed: the cell that instance keeps for the variable, when it is current, at once (in a world that
    // gives plain cells: other is then an object whose kept cell is the interpreter's).
    if (!o || !VM_World.plainCell || o->m_keptId != s->id || o->m_keptEpoch != cellEpoch) return KeepOtherCell(s, o);
    return KeepOtherRecord(s, o, o->m_keptCell, cellEpoch);
}
// The cell of the variable a member read or store at a position with a record (VM_FORM_PUSH_MEMBER,
// VM_FORM_POP_MEMBER: VMMemberSite) names, in the object `o` on top: the slot map's entry the record keeps, when `o` is
// alike the object it was found in (the same kind, prototype and get-own hook, no slot array) and its map holds the
// record's key there, while the cell epoch stays (no cell has changed hands, no prototype changed since: the entry's
// cell is then `o`'s own, as the world's plain cell would be). Else the world's plain cell (KeptPlainCell), the record
// filled from where the map holds it: under the instruction's id, else (a built-in variable's name on a struct, kept
// under the name's id) the entry that holds the cell, looked for in a small map only. Null when there is none; the
// caller tests what the cell holds.
constexpr int32_t kMemberScanLimit = 64;
[[gnu::noinline]] RValue* KeepMemberCell(VMMemberSite* s, QBObjectBase* o) {
    const uint32_t cellEpoch = Object_CellEpoch(); // before the lookup: should it change anything, the record is stale
    s->cellEpoch = cellEpoch - 1;
    RValue* const c = KeptPlainCell(o, s->id);
    const SlotMap* const m = o->m_slotMap;
    if (!c || o->m_slots || !m) return c;
    int32_t entry = SlotMap_FindEntry(m, s->id);
    if (entry < 0 || m->entries[entry].slot != c) {
        entry = -1;
        if (m->capacity <= kMemberScanLimit)
            for (int32_t i = 0; i < m->capacity; ++i)
                if (m->entries[i].hash != 0 && m->entries[i].slot == c) entry = i;
        if (entry < 0) return c;
    }
    s->entry = entry;
    s->key = m->entries[entry].key;
    s->kind = o->m_kind;
    s->proto = o->m_prototype;
    s->hook = reinterpret_cast<const void*>(o->m_getOwnProperty);
    s->cellEpoch = cellEpoch;
    return c;
}
inline __attribute__((always_inline)) RValue* SiteMemberCell(VMMemberSite* s, QBObjectBase* o) {
    const SlotMap* const m = o->m_slotMap;
    if (__builtin_expect(m && o->m_prototype == s->proto && !o->m_slots && s->cellEpoch == Object_CellEpoch() &&
                             reinterpret_cast<const void*>(o->m_getOwnProperty) == s->hook && o->m_kind == s->kind &&
                             s->entry <= m->mask,
                         1)) {
        const SlotMapEntry& e = m->entries[s->entry];
        if (__builtin_expect(e.key == s->key && e.hash != 0, 1)) return e.slot;
    }
    return KeepMemberCell(s, o);
}

// The store's record filled with the instances a store through the selector writes and their cells of the variable
// (FindTargetCells), kept by the world's count when it counts. Null, the record left stale, when the store is not made
// in place: also under object semantics (VM_ObjectSemantics) and in a world that counts nothing, so that a current
// record tells the store that neither holds (the header raises VM_TargetsEpoch when it sets object semantics). The
// position's jump then leads to the path for the count of cells the record keeps (VMBuffer.h: VM_SelectedStoreJump),
// or to the form's own.
// The paths of the loop that runs proven code (VM_FastLoopLabels), which the loop notes here as it makes them: a store's
// record, filled, points its position's jump at one of them (no call back into the loop from here).
void* const* g_FastPaths = nullptr;
[[gnu::noinline]] const VMSelectedSite* KeepStoreCells(VMSelectedSite* s) {
    s->targetsEpoch = 0;
    const KeptStoreTargets* const k = VM_ObjectSemantics || !VM_World.targetsCounted
                                          ? nullptr
                                          : FindTargetCells(WordSelector(s->word), WordVariable(s->word));
    void* const* const paths = g_FastPaths;
    const bool element = s->form == VM_FORM_POP_SELECTED_ELEMENT;
    *s->jump = k && VM_SelectedStoreHasPath(element, k->count) ? paths[VM_SelectedStoreJump(element, k->count)]
                                                               : paths[s->form];
    if (!k) return nullptr;
    s->count = k->count;
    std::memcpy(s->cells, k->cells, sizeof(RValue*) * static_cast<size_t>(k->count));
    s->cellEpoch = k->cellEpoch;
    s->targetsEpoch = k->epoch; // 0 for a world that counts nothing
    return s;
}
inline __attribute__((always_inline)) const VMSelectedSite* SiteStoreCells(VMSelectedSite* s) {
    return __builtin_expect(SiteCurrent(s), 1) ? s : KeepStoreCells(s);
}

// ---- typed arithmetic by operand types (VM_FORM_BINARY, VM_FORM_SET, VM_FORM_CONV, VM_FORM_NEG, VM_FORM_NOT) ----------
//
// The same results as the handlers (VMArith.cpp) give for numbers, with the operand types fixed by the form so that
// only the values are tested: an item of type d is a double, i and b a 32-bit integer, l a 64-bit one, and v a variable,
// taken here while it holds a number (a real or a bool); any other variable, and every case the handler reports as an
// error (a division by zero), returns null and takes the handler.
#define QV_ALWAYS_INLINE inline __attribute__((always_inline))

// How an operand counts: as a double, a 32-bit integer, a 64-bit integer, or a bool item.
enum NumClass { NUM_D, NUM_I, NUM_L, NUM_B };
constexpr NumClass NumClassOf(unsigned t) {
    return t == VM_T_INT ? NUM_I : t == VM_T_LONG ? NUM_L : t == VM_T_BOOL ? NUM_B : NUM_D;
}

struct Num {
    double d;
    int64_t l;
};

// A variable counts as a double while it holds a real or a bool (C = NUM_D, its kind tested here), as a 32-bit or a
// 64-bit integer while it holds one (C = NUM_I, NUM_L: the caller has seen the kind; VarNumClass).
template <unsigned T, NumClass C = NumClassOf(T)>
QV_ALWAYS_INLINE bool LoadNum(const uint8_t* p, Num* n) {
    if constexpr (T == VM_T_VAR && C == NUM_I) {
        n->l = reinterpret_cast<const RValue*>(p)->v32;
        n->d = static_cast<double>(n->l);
    } else if constexpr (T == VM_T_VAR && C == NUM_L) {
        n->l = reinterpret_cast<const RValue*>(p)->v64;
        n->d = static_cast<double>(n->l);
    } else if constexpr (T == VM_T_DOUBLE) {
        n->d = VM_Load<double>(p);
    } else if constexpr (T == VM_T_INT || T == VM_T_BOOL) {
        n->l = VM_Load<int32_t>(p);
        n->d = static_cast<double>(n->l);
    } else if constexpr (T == VM_T_LONG) {
        n->l = VM_Load<int64_t>(p);
        n->d = static_cast<double>(n->l);
    } else {
        static_assert(T == VM_T_VAR, "a typed operand");
        const RValue* v = reinterpret_cast<const RValue*>(p);
        if (!KindEither(v->kind, VALUE_REAL, VALUE_BOOL)) return false; // compared whole, as the handler does
        n->d = v->val;
    }
    return true;
}

// Both operands of a typed binary form, the right one (type TR) at p and the left one (TL) above it, as LoadNum takes
// them; two variables that both hold a real are told by one test of their kinds.
template <unsigned TL, unsigned TR, NumClass CL, NumClass CR>
QV_ALWAYS_INLINE bool LoadNumPair(const uint8_t* p, Num* l, Num* r) {
    if constexpr (TL == VM_T_VAR && TR == VM_T_VAR && CL == NUM_D && CR == NUM_D) {
        const RValue* rv = reinterpret_cast<const RValue*>(p);
        const RValue* lv = rv + 1;
        if (__builtin_expect(BothReal(lv, rv), 1)) {
            r->d = rv->val;
            l->d = lv->val;
            return true;
        }
    }
    return LoadNum<TR, CR>(p, r) && LoadNum<TL, CL>(p + VM_SlotSize(TR), l);
}

// The result written over the operands that end at `end`: a variable (its payload and kind; the flags word stays)
// when `kVar`, else an item of the result's own type. Returns the new stack pointer.
template <bool kVar>
QV_ALWAYS_INLINE uint8_t* PlaceReal(uint8_t* end, double d) {
    if constexpr (kVar) {
        RValue* v = VM_Var(end - 16);
        v->val = d;
        v->kind = VALUE_REAL;
        return end - 16;
    }
    VM_Store<double>(end - 8, d);
    return end - 8;
}
template <bool kVar>
QV_ALWAYS_INLINE uint8_t* PlaceInt32(uint8_t* end, int32_t x) {
    if constexpr (kVar) {
        RValue* v = VM_Var(end - 16);
        v->v64 = 0;
        v->v32 = x;
        v->kind = VALUE_INT32;
        return end - 16;
    }
    VM_Store<int32_t>(end - VM_SLOT4, x);
    return end - VM_SLOT4;
}
template <bool kVar>
QV_ALWAYS_INLINE uint8_t* PlaceInt64(uint8_t* end, int64_t x) {
    if constexpr (kVar) {
        RValue* v = VM_Var(end - 16);
        v->v64 = x;
        v->kind = VALUE_INT64;
        return end - 16;
    }
    VM_Store<int64_t>(end - 8, x);
    return end - 8;
}
template <bool kVar>
QV_ALWAYS_INLINE uint8_t* PlaceBool(uint8_t* end, bool b) {
    if constexpr (kVar) {
        RValue* v = VM_Var(end - 16);
        v->val = b ? 1.0 : 0.0;
        v->kind = VALUE_BOOL;
        return end - 16;
    }
    VM_Store<int32_t>(end - VM_SLOT4, b ? 1 : 0);
    return end - VM_SLOT4;
}

inline int64_t WrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapDiv(int64_t a, int64_t b) { return b == -1 ? WrapSub(0, a) : a / b; }
inline int64_t WrapRem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }
inline int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The remainder (fmod's, VM_RealMod) of a left operand counting as el and a right one counting as er, one of them a
// real (NUM_D; a NUM_I operand is its 32-bit integer, a NUM_L one the real nearest its 64-bit integer, which is whole),
// in *out, for a divisor that is a whole number other than 0 and a dividend within (-2^63, 2^63): the integer remainder
// of the dividend's whole part plus its fraction, as VM_RealMod makes it, exactly fmod's. The sign of a nonzero result
// is the dividend's already; a zero takes it too. False for every other pair (a fractional or zero divisor, NaN, the
// infinities, larger dividends), which the caller takes through its full path.
template <NumClass el, NumClass er>
QV_ALWAYS_INLINE bool WholeDivisorRemainder(const Num& L, const Num& R, double* out) {
    int64_t y;
    if constexpr (er == NUM_I) {
        y = R.l;
    } else {
        y = Int64_TruncOrMin(R.d);
        // A 64-bit integer's real is whole (2^63 gives INT64_MIN, which leaves every dividend in range as it is, as fmod
        // does); a real is whole when it is the real of its integer, told bit for bit (NaN is none; -0 is no divisor).
        if (er == NUM_D && __builtin_bit_cast(uint64_t, static_cast<double>(y)) != __builtin_bit_cast(uint64_t, R.d))
            return false;
    }
    if (y == 0) return false;
    int64_t x;
    double fraction = 0;
    if constexpr (el == NUM_I) {
        x = L.l;
    } else {
        x = Int64_TruncOrMin(L.d);
        if (Int64_IsMin(x)) return false; // out of range, NaN or -2^63
        if constexpr (el == NUM_D) fraction = L.d - static_cast<double>(x);
    }
    const int64_t q = x % y;
    // A nonzero integer remainder has the dividend's sign, and so has the sum; else the fraction takes it (a zero too).
    *out = __builtin_expect(q != 0, 1) ? static_cast<double>(q) + fraction : std::copysign(fraction, L.d);
    return true;
}

// The typed binary instruction `w` (mul to shr) on a left operand of type TL and a right one of type TR (on top), which
// count as CL and CR (a variable as the number it holds: LoadNum). kOp, when not 0, is the word's opcode byte, known
// to the caller.
template <unsigned TL, unsigned TR, NumClass CL = NumClassOf(TL), NumClass CR = NumClassOf(TR), unsigned kOp = 0>
QV_ALWAYS_INLINE uint8_t* NumBinary(uint32_t w, uint8_t* sp) {
    constexpr uint32_t sr = VM_SlotSize(TR), sl = VM_SlotSize(TL);
    constexpr bool kVar = TL == VM_T_VAR || TR == VM_T_VAR;
    constexpr NumClass cl = CL, cr = CR;
    // A bool item counts as an integer, except in the logical forms of and, or and xor on two bools.
    constexpr bool bools = cl == NUM_B && cr == NUM_B;
    constexpr NumClass el = cl == NUM_B ? NUM_I : cl, er = cr == NUM_B ? NUM_I : cr;
    constexpr bool anyD = el == NUM_D || er == NUM_D;
    constexpr bool wide = el == NUM_L || er == NUM_L;
    Num R, L;
    if (!LoadNumPair<TL, TR, CL, CR>(sp, &L, &R)) return nullptr;
    uint8_t* const end = sp + sr + sl;
    // The integers of the operands as the handler takes them (a double truncated), for the operations that want them.
    const auto ints = [&](int64_t * a, int64_t * b) __attribute__((always_inline)) {
        *a = el == NUM_D ? Int64_FromReal(L.d) : L.l;
        *b = er == NUM_D ? Int64_FromReal(R.d) : R.l;
    };
    auto integer = [&](int64_t v) { return wide ? PlaceInt64<kVar>(end, v) : PlaceInt32<kVar>(end, Low32(v)); };
    const unsigned op = kOp ? kOp : w >> 24;
    switch (op) {
    case VM_BYTE_ADD:
        if constexpr (anyD)
            return PlaceReal<kVar>(end, L.d + R.d);
        else
            return integer(WrapAdd(L.l, R.l));
    case VM_BYTE_SUB:
        if constexpr (anyD)
            return PlaceReal<kVar>(end, L.d - R.d);
        else
            return integer(WrapSub(L.l, R.l));
    case VM_BYTE_MUL:
        if constexpr (anyD)
            return PlaceReal<kVar>(end, L.d * R.d);
        else
            return integer(WrapMul(L.l, R.l));
    case VM_BYTE_DIV:
        if constexpr (anyD) {
            return PlaceReal<kVar>(end, L.d / R.d);
        } else {
            if (R.l == 0) return nullptr;
            return wide ? PlaceInt64<kVar>(end, WrapDiv(L.l, R.l))
                        : PlaceInt32<kVar>(end, Low32(WrapDiv(Low32(L.l), Low32(R.l))));
        }
    case VM_BYTE_REM: {
        int64_t a, b;
        ints(&a, &b);
        if (b == 0) return nullptr;
        const int64_t q = WrapDiv(a, b);
        if constexpr (er == NUM_L)
            return PlaceInt64<kVar>(end, q);
        else if constexpr (er == NUM_I && el != NUM_D)
            return PlaceInt32<kVar>(end, Low32(q));
        else
            return PlaceReal<kVar>(end, static_cast<double>(q));
    }
    case VM_BYTE_MOD:
        if constexpr (anyD) {
            double m;
            if (__builtin_expect(WholeDivisorRemainder<el, er>(L, R, &m), 1)) return PlaceReal<kVar>(end, m);
            if (er == NUM_D ? std::fabs(R.d) < 1e-10 : R.l == 0) return nullptr;
            return PlaceReal<kVar>(end, std::fmod(L.d, R.d));
        } else {
            if (R.l == 0) return nullptr;
            return wide ? PlaceInt64<kVar>(end, WrapRem(L.l, R.l))
                        : PlaceInt32<kVar>(end, WrapRem(Low32(L.l), Low32(R.l)));
        }
    case VM_BYTE_AND:
    case VM_BYTE_OR:
    case VM_BYTE_XOR: {
        if constexpr (bools) {
            const bool x = L.l != 0, y = R.l != 0;
            return PlaceBool<kVar>(end, op == VM_BYTE_AND ? (x && y) : op == VM_BYTE_OR ? (x || y) : (x != y));
        }
        int64_t a, b;
        ints(&a, &b);
        const int64_t v = op == VM_BYTE_AND ? (a & b) : op == VM_BYTE_OR ? (a | b) : (a ^ b);
        if constexpr (anyD)
            return PlaceReal<kVar>(end, static_cast<double>(v));
        else
            return integer(v);
    }
    case VM_BYTE_SHL:
    case VM_BYTE_SHR: {
        const bool left = op == VM_BYTE_SHL, logical = (w & 0x8000) != 0;
        int64_t a, b;
        ints(&a, &b);
        if constexpr (anyD || wide) {
            const unsigned n = static_cast<unsigned>(b) & 63;
            int64_t v = left ? static_cast<int64_t>(static_cast<uint64_t>(a) << n) : a >> n;
            if (!left && logical) v &= 0x7FFFFFFFFFFFFFFFLL;
            if constexpr (anyD)
                return PlaceReal<kVar>(end, static_cast<double>(v));
            else
                return PlaceInt64<kVar>(end, v);
        } else {
            const unsigned n = static_cast<unsigned>(b) & 31;
            const int32_t x = Low32(a);
            int32_t v = left ? static_cast<int32_t>(static_cast<uint32_t>(x) << n) : x >> n;
            if (!left && logical) v &= 0x7FFFFFFF;
            return PlaceInt32<kVar>(end, v);
        }
    }
    default: return nullptr;
    }
}

// The difference of two numbers as the typed comparison takes it: two bools by the low 32 bits of theirs, two integers
// exactly (in 64 bits where it fits, the same double; else in 128, or NaN when !kWide, which sends the caller to the
// handler), anything else as reals.
template <NumClass CL, NumClass CR, bool kWide>
QV_ALWAYS_INLINE double NumDifference(const Num& L, const Num& R) {
    constexpr bool ints = (CL == NUM_I || CL == NUM_L) && (CR == NUM_I || CR == NUM_L);
    if constexpr (CL == NUM_B && CR == NUM_B)
        return static_cast<double>(Low32(L.l - R.l));
    else if constexpr (ints && CL == NUM_I && CR == NUM_I)
        return static_cast<double>(L.l - R.l);
    else if constexpr (ints) {
        int64_t diff;
        if (__builtin_expect(!__builtin_sub_overflow(L.l, R.l, &diff), 1)) return static_cast<double>(diff);
        if constexpr (kWide)
            return static_cast<double>(static_cast<__int128>(L.l) - static_cast<__int128>(R.l));
        else
            return __builtin_nan("");
    } else
        return L.d - R.d;
}

// The typed comparison `w` (lt to gt) of a left operand of type TL and a right one of type TR: 1 or 0, or -1 when the
// handler is to make it (a variable not holding a number; NaN and infinities, which it treats apart).
template <unsigned TL, unsigned TR, NumClass CL = NumClassOf(TL), NumClass CR = NumClassOf(TR)>
QV_ALWAYS_INLINE int NumCompare(uint32_t w, const uint8_t* sp) {
    Num R, L;
    if (!LoadNumPair<TL, TR, CL, CR>(sp, &L, &R)) return -1;
    const double d = NumDifference<CL, CR, true>(L, R);
    if (d != d) return -1;
    const int how = (w >> 8) & 0xF;
    if (how < VM_CMP_LT || how > VM_CMP_GT) return -1;
    return VM_CompareDifference(how, d);
}

// The comparisons followed by a branch with paths of their own (VMBuffer.h: VM_CompareJumpPair), by operand pair:
// X(pair name, left type, right type).
#define VM_COMPARE_JUMP_PAIRS(X)                                                                                       \
    X(vv, VM_T_VAR, VM_T_VAR)                                                                                          \
    X(vi, VM_T_VAR, VM_T_INT)                                                                                          \
    X(iv, VM_T_INT, VM_T_VAR)                                                                                          \
    X(vd, VM_T_VAR, VM_T_DOUBLE)                                                                                       \
    X(dv, VM_T_DOUBLE, VM_T_VAR)                                                                                       \
    X(vl, VM_T_VAR, VM_T_LONG)                                                                                         \
    X(lv, VM_T_LONG, VM_T_VAR)                                                                                         \
    X(vb, VM_T_VAR, VM_T_BOOL)                                                                                         \
    X(bv, VM_T_BOOL, VM_T_VAR)

// An operand of such a comparison as a number, the item of type T at p: false for a variable holding anything but a
// real (the typed path takes it). A 64-bit integer compared with a real counts as its nearest real, as NumCompare
// takes it.
template <unsigned T>
QV_ALWAYS_INLINE bool CompareOperand(uint8_t* p, double* v) {
    if constexpr (T == VM_T_VAR) {
        if (VM_Var(p)->kind != VALUE_REAL) return false;
        *v = VM_Var(p)->val;
    } else if constexpr (T == VM_T_INT || T == VM_T_BOOL) {
        *v = VM_Load<int32_t>(p);
    } else if constexpr (T == VM_T_LONG) {
        *v = static_cast<double>(VM_Load<int64_t>(p));
    } else {
        static_assert(T == VM_T_DOUBLE, "a typed operand");
        *v = VM_Load<double>(p);
    }
    return true;
}

// The difference of the operands, the right one at p: false when a variable holds anything but a real. Two variables
// both holding a real are told by one test of their kinds; two typed items take the difference NumCompare takes, NaN
// where two integers' is past 64 bits (the handler takes it).
template <unsigned TL, unsigned TR>
QV_ALWAYS_INLINE bool CompareDifference(uint8_t* p, double* d) {
    if constexpr (TL == VM_T_VAR && TR == VM_T_VAR) {
        if (!BothReal(VM_Var(p), VM_Var(p + 16))) return false;
        *d = VM_Var(p + 16)->val - VM_Var(p)->val;
        return true;
    } else if constexpr (TL == VM_T_VAR || TR == VM_T_VAR) {
        double l, r;
        if (!CompareOperand<TR>(p, &r) || !CompareOperand<TL>(p + VM_SlotSize(TR), &l)) return false;
        *d = l - r;
        return true;
    } else {
        Num L, R;
        LoadNumPair<TL, TR, NumClassOf(TL), NumClassOf(TR)>(p, &L, &R);
        *d = NumDifference<NumClassOf(TL), NumClassOf(TR), false>(L, R);
        return true;
    }
}

// The operand type pairs of the pair forms (VMBuffer.h), in their order: X(index, name, left type, right type).
#define VM_TYPE_PAIRS(X)                                                                                               \
    X(0, dd, VM_T_DOUBLE, VM_T_DOUBLE)                                                                                 \
    X(1, di, VM_T_DOUBLE, VM_T_INT)                                                                                    \
    X(2, dl, VM_T_DOUBLE, VM_T_LONG)                                                                                   \
    X(3, db, VM_T_DOUBLE, VM_T_BOOL)                                                                                   \
    X(4, dv, VM_T_DOUBLE, VM_T_VAR)                                                                                    \
    X(5, id, VM_T_INT, VM_T_DOUBLE)                                                                                    \
    X(6, ii, VM_T_INT, VM_T_INT)                                                                                       \
    X(7, il, VM_T_INT, VM_T_LONG)                                                                                      \
    X(8, ib, VM_T_INT, VM_T_BOOL)                                                                                      \
    X(9, iv, VM_T_INT, VM_T_VAR)                                                                                       \
    X(10, ld, VM_T_LONG, VM_T_DOUBLE)                                                                                  \
    X(11, li, VM_T_LONG, VM_T_INT)                                                                                     \
    X(12, ll, VM_T_LONG, VM_T_LONG)                                                                                    \
    X(13, lb, VM_T_LONG, VM_T_BOOL)                                                                                    \
    X(14, lv, VM_T_LONG, VM_T_VAR)                                                                                     \
    X(15, bd, VM_T_BOOL, VM_T_DOUBLE)                                                                                  \
    X(16, bi, VM_T_BOOL, VM_T_INT)                                                                                     \
    X(17, bl, VM_T_BOOL, VM_T_LONG)                                                                                    \
    X(18, bb, VM_T_BOOL, VM_T_BOOL)                                                                                    \
    X(19, bv, VM_T_BOOL, VM_T_VAR)                                                                                     \
    X(20, vd, VM_T_VAR, VM_T_DOUBLE)                                                                                   \
    X(21, vi, VM_T_VAR, VM_T_INT)                                                                                      \
    X(22, vl, VM_T_VAR, VM_T_LONG)                                                                                     \
    X(23, vb, VM_T_VAR, VM_T_BOOL)                                                                                     \
    X(24, vv, VM_T_VAR, VM_T_VAR)

// The pairs with a variable (VMBuffer.h: VM_VarPairIndex), in their order, each with the arguments a and b:
// X(index, name, left type, right type, a, b).
#define VM_VAR_PAIRS(X, a, b)                                                                                          \
    X(0, dv, VM_T_DOUBLE, VM_T_VAR, a, b)                                                                              \
    X(1, iv, VM_T_INT, VM_T_VAR, a, b)                                                                                 \
    X(2, lv, VM_T_LONG, VM_T_VAR, a, b)                                                                                \
    X(3, bv, VM_T_BOOL, VM_T_VAR, a, b)                                                                                \
    X(4, vd, VM_T_VAR, VM_T_DOUBLE, a, b)                                                                              \
    X(5, vi, VM_T_VAR, VM_T_INT, a, b)                                                                                 \
    X(6, vl, VM_T_VAR, VM_T_LONG, a, b)                                                                                \
    X(7, vb, VM_T_VAR, VM_T_BOOL, a, b)                                                                                \
    X(8, vv, VM_T_VAR, VM_T_VAR, a, b)
// The paths of their own of the typed operations on such pairs (VMBuffer.h: VM_BinaryJumpSlot), as
// X(pair index, name, left type, right type, operation index, opcode byte): mod on every pair, the others on v.v.
#define VM_VV_JUMP(X, op, byte) X(8, vv, VM_T_VAR, VM_T_VAR, op, byte)
#define VM_BINARY_JUMPS_OF(X)                                                                                          \
    VM_VAR_PAIRS(X, 2, VM_BYTE_MOD)                                                                                    \
    VM_VV_JUMP(X, 0, VM_BYTE_DIV)                                                                                      \
    VM_VV_JUMP(X, 1, VM_BYTE_REM)                                                                                      \
    VM_VV_JUMP(X, 3, VM_BYTE_AND)                                                                                      \
    VM_VV_JUMP(X, 4, VM_BYTE_OR)                                                                                       \
    VM_VV_JUMP(X, 5, VM_BYTE_XOR)                                                                                      \
    VM_VV_JUMP(X, 6, VM_BYTE_SHL)                                                                                      \
    VM_VV_JUMP(X, 7, VM_BYTE_SHR)

// How a variable operand counts (LoadNum): false when it holds no number the typed forms take.
QV_ALWAYS_INLINE bool VarNumClass(const uint8_t* p, NumClass* c) {
    switch (reinterpret_cast<const RValue*>(p)->kind) {
    case VALUE_REAL:
    case VALUE_BOOL: *c = NUM_D; return true;
    case VALUE_INT32: *c = NUM_I; return true;
    case VALUE_INT64: *c = NUM_L; return true;
    default: return false;
    }
}

// The typed arithmetic (kCompare false: NumBinary, the new stack pointer as an integer) or comparison (NumCompare) of
// the pair TL, TR, with each variable operand counting as the number it holds, whatever its kind: the path of the
// typed forms for the variables that hold integers, which the inline forms leave out. -1 (0 as the stack pointer)
// when the handler is to make it.
template <bool kCompare, unsigned TL, unsigned TR, NumClass CL, NumClass CR>
QV_ALWAYS_INLINE intptr_t NumTypedAs(uint32_t w, uint8_t* sp) {
    if constexpr (kCompare)
        return NumCompare<TL, TR, CL, CR>(w, sp);
    else
        return reinterpret_cast<intptr_t>(NumBinary<TL, TR, CL, CR>(w, sp));
}
template <bool kCompare, unsigned TL, unsigned TR, NumClass CL>
QV_ALWAYS_INLINE intptr_t NumTypedRight(NumClass cr, uint32_t w, uint8_t* sp) {
    if constexpr (TR != VM_T_VAR)
        return NumTypedAs<kCompare, TL, TR, CL, NumClassOf(TR)>(w, sp);
    else if (cr == NUM_I)
        return NumTypedAs<kCompare, TL, TR, CL, NUM_I>(w, sp);
    else if (cr == NUM_L)
        return NumTypedAs<kCompare, TL, TR, CL, NUM_L>(w, sp);
    else
        return NumTypedAs<kCompare, TL, TR, CL, NUM_D>(w, sp);
}
template <bool kCompare, unsigned TL, unsigned TR>
[[gnu::noinline]] intptr_t NumTypedAnyVar(uint32_t w, uint8_t* sp) {
    NumClass cl = NumClassOf(TL), cr = NumClassOf(TR);
    if (TR == VM_T_VAR && !VarNumClass(sp, &cr)) return kCompare ? -1 : 0;
    if (TL == VM_T_VAR && !VarNumClass(sp + VM_SlotSize(TR), &cl)) return kCompare ? -1 : 0;
    if constexpr (TL != VM_T_VAR)
        return NumTypedRight<kCompare, TL, TR, NumClassOf(TL)>(cr, w, sp);
    else if (cl == NUM_I)
        return NumTypedRight<kCompare, TL, TR, NUM_I>(cr, w, sp);
    else if (cl == NUM_L)
        return NumTypedRight<kCompare, TL, TR, NUM_L>(cr, w, sp);
    else
        return NumTypedRight<kCompare, TL, TR, NUM_D>(cr, w, sp);
}
// NumTypedAnyVar for the instruction `w` (a typed arithmetic instruction, kCompare false, or a comparison lt to gt)
// by its operand types; the failure value when neither is a variable (the inline forms took those).
template <bool kCompare>
intptr_t NumTypedByWord(uint32_t w, uint8_t* sp) {
    switch (VM_PairIndex(VM_WordType2(w), VM_WordType1(w))) {
#define VM_ANY_VAR_PAIR(n, name, TL, TR)                                                                               \
    case n:                                                                                                            \
        if constexpr (TL == VM_T_VAR || TR == VM_T_VAR) return NumTypedAnyVar<kCompare, TL, TR>(w, sp);                \
        break;
        VM_TYPE_PAIRS(VM_ANY_VAR_PAIR)
#undef VM_ANY_VAR_PAIR
    default: break;
    }
    return kCompare ? -1 : 0;
}

// The typed conversion from type kFrom to type kTo, each of d, i, l, b and v (VM_FORM_CONV); null when the handler is
// to make it.
template <unsigned kFrom, unsigned kTo>
QV_ALWAYS_INLINE uint8_t* NumConv(uint8_t* sp) {
    constexpr unsigned from = kFrom, to = kTo;
    double d = 0;
    int64_t l = 0;
    bool real = false; // the source counts as a double (else as the integer l)
    bool boolVar = false;
    switch (from) {
    case VM_T_DOUBLE:
        d = VM_Load<double>(sp);
        real = true;
        break;
    case VM_T_INT:
    case VM_T_BOOL: l = VM_Load<int32_t>(sp); break;
    case VM_T_LONG: l = VM_Load<int64_t>(sp); break;
    default: {
        const RValue* v = VM_Var(sp);
        // A real, the usual case, told first and alone.
        if (__builtin_expect(v->kind != VALUE_REAL, 0)) {
            if (v->kind != VALUE_BOOL) return nullptr;
            boolVar = true;
        }
        d = v->val;
        real = true;
        break;
    }
    }
    uint8_t* const end = sp + VM_SlotSize(from);
    switch (to) {
    case VM_T_DOUBLE: VM_Store<double>(end - 8, real ? d : static_cast<double>(l)); return end - 8;
    case VM_T_INT: VM_Store<int32_t>(end - VM_SLOT4, real ? Low32(Int64_FromReal(d)) : Low32(l)); return end - VM_SLOT4;
    case VM_T_LONG: VM_Store<int64_t>(end - 8, real ? Int64_FromReal(d) : l); return end - 8;
    case VM_T_BOOL: {
        const bool b = boolVar ? d != 0.0 : real ? d > 0.5 : from == VM_T_BOOL ? l != 0 : l > 0;
        VM_Store<int32_t>(end - VM_SLOT4, b ? 1 : 0);
        return end - VM_SLOT4;
    }
    default: {
        RValue* v = VM_Var(end - 16); // only the payload and the kind word are written
        if (real) {
            v->val = d;
            v->kind = VALUE_REAL;
        } else if (from == VM_T_LONG) {
            v->v64 = l;
            v->kind = VALUE_INT64;
        } else if (from == VM_T_BOOL) {
            v->val = l ? 1.0 : 0.0;
            v->kind = VALUE_BOOL;
        } else {
            v->val = static_cast<double>(l);
            v->kind = VALUE_REAL;
        }
        return end - 16;
    }
    }
}

// The typed neg (kNot false) or not of an item of type kType (d, i, l, b or v), in place; false when the handler is to
// make it.
template <bool kNot, unsigned kType>
QV_ALWAYS_INLINE bool NumUnary(uint8_t* sp) {
    switch (kType) {
    case VM_T_DOUBLE: {
        const double d = VM_Load<double>(sp);
        VM_Store<double>(sp, kNot ? static_cast<double>(~Int64_FromReal(d)) : -d);
        return true;
    }
    case VM_T_INT:
        VM_Store<int32_t>(sp, kNot ? ~VM_Load<int32_t>(sp) : Low32(WrapSub(0, VM_Load<int32_t>(sp))));
        return true;
    case VM_T_BOOL:
        VM_Store<int32_t>(sp, kNot ? (VM_Load<int32_t>(sp) == 0 ? 1 : 0) : Low32(WrapSub(0, VM_Load<int32_t>(sp))));
        return true;
    case VM_T_LONG: VM_Store<int64_t>(sp, kNot ? ~VM_Load<int64_t>(sp) : WrapSub(0, VM_Load<int64_t>(sp))); return true;
    default: {
        RValue* v = VM_Var(sp);
        if (__builtin_expect(v->kind != VALUE_REAL, 0) && v->kind != VALUE_BOOL) return false; // a real told first
        v->val = kNot ? static_cast<double>(~Int64_FromReal(v->val)) : -v->val;
        return true;
    }
    }
}

// The constant push at `o` that preparation took into a fused form (VMBuffer.h: push.i.e, push.i or push.d): the number
// it pushes, and its length in *len.
QV_ALWAYS_INLINE double FusedConstant(const uint8_t* code, uint32_t o, uint32_t* len) {
    const uint32_t w = VM_Load<uint32_t>(code + o);
    if ((w >> 24) == VM_BYTE_PUSHI) {
        *len = 4;
        return static_cast<int16_t>(w);
    }
    if (VM_WordType1(w) == VM_T_INT) {
        *len = 8;
        return VM_Load<int32_t>(code + o + 4);
    }
    *len = 12;
    return VM_Load<double>(code + o + 4);
}

// The target of a branch at `from` by `offset` words, as a 32-bit sum: one before the start of the code wraps round to
// one past its end, which the caller reports.
QV_ALWAYS_INLINE uint32_t BranchTarget(uintptr_t from, int32_t offset) {
    return static_cast<uint32_t>(from) + 4 * static_cast<uint32_t>(offset);
}

// Falling off the end of a called script gives the caller the number 0.
inline uint8_t* FallOffEnd(uint8_t* sp, VMExec* run) {
    uint8_t* ret = VM_ReturnFromCall(sp, run);
    *VM_Var(ret - 16) = RValue_MakeReal(0);
    return ret - 16;
}

} // namespace

// ---- the debug loop -------------------------------------------------------------------------------------------

namespace {
void DebugLoop(VMExec* run, RValue* result, bool freeLocals, uint8_t* sp, int32_t savedArgc) {
    for (;;) {
        while (run->pc < run->length) {
            if (static_cast<size_t>(sp - run->stackBase) < VM_STACK_SLACK) sp = VM_GrowStack(sp, run);
            if (run->pc >= run->length) break;
            if (QV_HOOK_READY(g_VMDebugger.instruction)) g_VMDebugger.instruction(run);
            uint32_t at = run->pc;
            run->currentPc = at;
            if (at + 4 > run->length) {
                VM_RaiseError(run, "instruction at %u runs past the end of the code", at);
                break;
            }
            uint32_t w = VM_Load<uint32_t>(run->codeBytes + at);
            uint32_t len = VM_WordLength(w);
            if (at + len > run->length) {
                VM_RaiseError(run, "instruction at %u runs past the end of the code", at);
                break;
            }
            run->pc = at + len;
            VM_CurrentExec = run;
            VM_NoteInstruction(run, at, sp);
            uint8_t* operand = const_cast<uint8_t*>(run->codeBytes) + at + 4;
            if (VM_ItemsShort(sp, VM_ItemsBase(run), VM_OperandBytes(w, operand))) {
                VM_RaiseItemsShort(run, w); // returns only in error-capture mode, the run ended
                VM_EndInstruction(run);
                continue;
            }
            sp = VM_OpcodeHandler(w)(w, sp, operand, run);
            VM_EndInstruction(run);
            VM_CurrentExec = run;
        }
        if (run->callDepth > 0) {
            sp = FallOffEnd(sp, run);
            continue;
        }
        break;
    }
    VM_CurrentArgCount = savedArgc;
    FinishRun(run, sp, VM_ItemsBase(run), result, freeLocals);
}
} // namespace

void VM_RunDebug(VMExec* run, RValue* result, bool freeLocals) {
    int32_t savedArgc = VM_CurrentArgCount;
    VM_CurrentExec = run;
    uint8_t* sp = VM_ItemsBase(run);
    for (;;) {
        try {
            DebugLoop(run, result, freeLocals, sp, savedArgc);
            return;
        } catch (const QBQVLException& e) {
            // A try block of this run takes the exception; otherwise it goes on to whoever started the run.
            sp = JS_ResumeInRun(run, e);
            if (!sp) throw;
        }
    }
}

// ---- the fast loop --------------------------------------------------------------------------------------------
//
// Dispatch is a computed goto on the form prepared for each position of the code (VMBuffer.h): the opcode byte (which
// carries the format and operand bits), or the form of an instruction whose word and operand already pick one of the
// loop's inline paths, or of a fused sequence. The hot forms are handled inline: integer immediates, local reads and
// writes, arguments, variables of self, globals and struct members holding numbers, number arithmetic and
// comparisons, branches, calls by constant index, returns and the exit of the outermost code. Everything else goes
// through the same handlers the debug loop calls, with the run's pc brought up to date first.

// Each form ends with its own copy of the dispatch (one indirect jump per form predicts far better than a single
// shared one); the rare cases (near the end of the code, a stack to grow) go through the full dispatch.
// Proven code has the room it needs from its entry (VMBuffer.h): no check of it (debug builds make sure).
// The end of the code, and every position where a word or its instruction would run past it, have the form
// VM_FORM_NEAR_END, which takes the careful path, so no form need check the length (pc never passes the end between
// one instruction and the next: their lengths are known and the branches check their targets; wherever the run's pc
// is loaded back, the full dispatch is taken). Each form loads the word it reads itself (VM_WORD), past that test.
// The loop that runs proven code jumps through the code's jumps (VMBuffer.h), pc being a multiple of 4 there (its
// dispatch sends any other pc to the checking loop; every form's length and every branch are whole words).
#define VM_JUMP()                                                                                                      \
    do {                                                                                                               \
        if constexpr (kChecked)                                                                                        \
            goto* labels[forms[pc]];                                                                                   \
        else                                                                                                           \
            goto** reinterpret_cast<void* const*>(jumps + 4 * static_cast<uintptr_t>(pc));                             \
    } while (0)
#define VM_NEXT()                                                                                                      \
    do {                                                                                                               \
        if (kChecked ? __builtin_expect(sp < limit, 0) : VM_ROOM_CHECK()) goto dispatch;                               \
        at = pc;                                                                                                       \
        VM_JUMP();                                                                                                     \
    } while (0)
#define VM_WORD() (w = VM_Load<uint32_t>(code + at))
// A branch counted by an inline form (VM.h: VM_CountBranch). When the code must stop, the instruction at `at` goes to
// its handler, which counts again and raises the stop with the instruction noted (VMInternal.h: VM_NoteInstruction),
// so what the frame holds is released exactly: the form may have done nothing of the instruction yet (pc aside).
#define VM_COUNT_BRANCH()                                                                                              \
    if (__builtin_expect(--VM_BranchesLeft == 0, 0) && VM_BranchesCounted()) goto op_generic

// The loop comes in two forms: kChecked refuses an instruction that would take more items than the code being run
// holds; the other runs proven code (VMBuffer.h), where no instruction can, and leaves the check out. Each returns
// true, the stack pointer in *spIo, when the code it reaches (a call, a return) needs the other form.
// Left to itself gcc merges the forms' identical dispatch tails back into one shared indirect jump; and its global
// common subexpression pass (which its manual advises against for computed gotos) hoists values such as sp + 16 into
// every form's tail, for the few forms that use them. clang has no attribute for either (its builds are for the
// fuzzers, not for speed).
#if defined(__clang__)
#define QV_LOOP_CODEGEN
#else
#define QV_LOOP_CODEGEN __attribute__((optimize("no-crossjumping", "no-gcse")))
#endif

namespace {
template <bool kChecked>
QV_LOOP_CODEGEN bool FastLoop(VMExec* run, RValue* result, uint8_t** spIo, int32_t savedArgc) {
    uint8_t* sp = *spIo;
    static void* labels[256 + VM_MORE_JUMPS];
    // The second dispatch of conv (by the word's type byte: from in the low nibble, to in the high one), neg and not (by
    // the operand's type); an entry no prepared form names takes the handler.
    constexpr int kConvLabels = 0, kNegLabels = 256, kNotLabels = 256 + 16;
    static void* typeLabels[256 + 32];
    static bool labelsReady = false;
    if (!labelsReady) {
        for (void*& l : typeLabels) l = &&op_generic;
#define VM_CONV_LABELS(n, name, TL, TR) typeLabels[kConvLabels + ((TR) << 4 | (TL))] = &&op_conv_##name;
        VM_TYPE_PAIRS(VM_CONV_LABELS)
#undef VM_CONV_LABELS
#define VM_UNARY_LABELS(name, T)                                                                                       \
    typeLabels[kNegLabels + (T)] = &&op_neg_##name;                                                                    \
    typeLabels[kNotLabels + (T)] = &&op_not_##name;
        VM_UNARY_LABELS(d, VM_T_DOUBLE)
        VM_UNARY_LABELS(i, VM_T_INT)
        VM_UNARY_LABELS(l, VM_T_LONG)
        VM_UNARY_LABELS(b, VM_T_BOOL)
        VM_UNARY_LABELS(v, VM_T_VAR)
#undef VM_UNARY_LABELS
        for (int i = 0; i < 256; ++i) labels[i] = &&op_generic;
        labels[VM_BYTE_PUSHI] = &&op_pushi;
        labels[VM_BYTE_PUSH] = &&op_push;
        labels[VM_BYTE_PUSHLOC] = &&op_pushloc;
        labels[VM_BYTE_ADD] = &&op_add;
        labels[VM_BYTE_SUB] = &&op_sub;
        labels[VM_BYTE_MUL] = &&op_mul;
        labels[VM_BYTE_SET] = &&op_set;
        labels[VM_BYTE_B] = &&op_b;
        labels[VM_BYTE_BT] = &&op_bt;
        labels[VM_BYTE_BF] = &&op_bf;
        labels[VM_BYTE_CONV] = &&op_conv;
        labels[VM_BYTE_CALL] = &&op_call;
        labels[VM_BYTE_RET] = &&op_ret;
        labels[VM_BYTE_POPZ] = &&op_popz;
        labels[VM_BYTE_EXIT] = &&op_exit;
        labels[VM_BYTE_EXT] = &&op_ext;
        labels[VM_FORM_NEAR_END] = &&near_end;
        labels[VM_FORM_LOCAL_ADD] = &&op_local_add;
        labels[VM_FORM_LOCAL_SUB] = &&op_local_sub;
        labels[VM_FORM_LOCAL_COMPARE_SHORT] = &&op_local_compare_short;
        labels[VM_FORM_LOCAL_COMPARE] = &&op_local_compare;
        labels[VM_FORM_PUSH_ARGPOS] = &&op_push_argpos;
        labels[VM_FORM_PUSH_ARGID] = &&op_push_argid;
        labels[VM_FORM_PUSH_LOCAL_ELEMENT] = &&op_push_local_element;
        labels[VM_FORM_PUSH_SELF] = &&op_push_self;
        labels[VM_FORM_PUSH_SELF_BUILTIN] = &&op_push_self_builtin;
        labels[VM_FORM_PUSH_SELF_ELEMENT] = &&op_push_self_element;
        labels[VM_FORM_PUSH_GLOBAL] = &&op_push_global;
        labels[VM_FORM_PUSH_MEMBER] = &&op_push_member;
        labels[VM_FORM_POP_MEMBER] = &&op_pop_member;
        labels[VM_FORM_POP_SELF] = &&op_pop_self;
        labels[VM_FORM_POP_SELF_BUILTIN] = &&op_pop_self_builtin;
        labels[VM_FORM_PUSH_SELF_ARGUMENT] = &&op_push_self_argument;
        labels[VM_FORM_POP_GLOBAL] = &&op_pop_global;
        labels[VM_FORM_POP_LOCAL_ELEMENT] = &&op_pop_local_element;
        labels[VM_FORM_POP_LOCAL] = &&op_pop_local;
        labels[VM_FORM_SET_BRANCH] = &&op_set_branch;
        labels[VM_FORM_SET_BRANCH_VV] = &&op_set_branch_vv;
        labels[VM_FORM_SET_BRANCH_IV] = &&op_set_branch_iv;
        labels[VM_FORM_ADD_VV] = &&op_add_vv;
        labels[VM_FORM_SUB_VV] = &&op_sub_vv;
        labels[VM_FORM_MUL_VV] = &&op_mul_vv;
        labels[VM_FORM_ADD_IV] = &&op_add_iv;
        labels[VM_FORM_SUB_IV] = &&op_sub_iv;
        labels[VM_FORM_MUL_IV] = &&op_mul_iv;
        labels[VM_FORM_PUSH_ELEMENT_AT_LOCAL] = &&op_push_element_at_local;
        labels[VM_FORM_POP_ELEMENT_AT_LOCAL] = &&op_pop_element_at_local;
        labels[VM_FORM_PUSH_LOCAL_ADD] = &&op_push_local_add;
        labels[VM_FORM_PUSH_LOCAL_SUB] = &&op_push_local_sub;
        labels[VM_FORM_PUSH_LOCAL_MUL] = &&op_push_local_mul;
        labels[VM_FORM_ADD_VV_POP_LOCAL] = &&op_add_vv_pop_local;
        labels[VM_FORM_SUB_VV_POP_LOCAL] = &&op_sub_vv_pop_local;
        labels[VM_FORM_MUL_VV_POP_LOCAL] = &&op_mul_vv_pop_local;
        labels[VM_FORM_SELF_ADD] = &&op_self_add;
        labels[VM_FORM_GLOBAL_ADD] = &&op_global_add;
        labels[VM_FORM_PUSH_LOCAL_MEMBER] = &&op_push_local_member;
        labels[VM_FORM_POP_LOCAL_MEMBER] = &&op_pop_local_member;
#define VM_PAIR_LABELS(n, name, TL, TR)                                                                                \
    labels[VM_FORM_BINARY + n] = &&op_binary_##name;                                                                   \
    labels[VM_FORM_SET + n] = &&op_set_##name;                                                                         \
    labels[VM_ArithPairForm(0, n)] = &&op_add_pair_##name;                                                             \
    labels[VM_ArithPairForm(1, n)] = &&op_sub_pair_##name;                                                             \
    labels[VM_ArithPairForm(2, n)] = &&op_mul_pair_##name;
        VM_TYPE_PAIRS(VM_PAIR_LABELS)
#undef VM_PAIR_LABELS
        labels[VM_FORM_CONV] = &&op_conv_typed;
        labels[VM_FORM_NEG] = &&op_neg_typed;
        labels[VM_FORM_NOT] = &&op_not_typed;
        labels[VM_FORM_PUSH_SCOPED] = &&op_push_scoped;
        labels[VM_FORM_POP_SCOPED] = &&op_pop_scoped;
        labels[VM_FORM_PUSH_OTHER] = &&op_push_other;
        labels[VM_FORM_POP_OTHER] = &&op_pop_other;
        labels[VM_FORM_PUSH_OTHER_ELEMENT] = &&op_push_other_element;
        labels[VM_FORM_PUSH_SELECTED] = &&op_push_selected;
        labels[VM_FORM_POP_SELECTED] = &&op_pop_selected;
        labels[VM_FORM_PUSH_STACK_SELECTED] = &&op_push_stack_selected;
        labels[VM_FORM_POP_STACK_SELECTED] = &&op_pop_stack_selected;
        labels[VM_FORM_PUSH_SELECTED_ELEMENT] = &&op_push_selected_element;
        labels[VM_FORM_POP_SELECTED_ELEMENT] = &&op_pop_selected_element;
        labels[VM_FORM_PUSH_STACK_SELECTED_ELEMENT] = &&op_push_stack_selected_element;
        labels[VM_FORM_POP_STACK_SELECTED_ELEMENT] = &&op_pop_stack_selected_element;
        labels[VM_FORM_PUSH_GLOBAL_ELEMENT] = &&op_push_global_element;
        labels[VM_FORM_POP_ARGUMENT] = &&op_pop_argument;
        labels[VM_FORM_POP_ELEMENT] = &&op_pop_element;
        labels[VM_FORM_POP_SELF_ELEMENT] = &&op_pop_self_element;
        labels[VM_FORM_POP_OTHER_ELEMENT] = &&op_pop_other_element;
        labels[VM_FORM_POP_GLOBAL_ELEMENT] = &&op_pop_global_element;
        labels[VM_FORM_LOCAL_ADD_K] = &&op_local_add_k;
        labels[VM_FORM_LOCAL_SUB_K] = &&op_local_sub_k;
        labels[VM_FORM_PUSH_LOCAL_ADD_K] = &&op_push_local_add_k;
        labels[VM_FORM_PUSH_LOCAL_SUB_K] = &&op_push_local_sub_k;
        labels[VM_FORM_PUSH_LOCAL_MUL_K] = &&op_push_local_mul_k;
        labels[VM_FORM_CONV_VD] = &&op_conv_vd;
        labels[VM_FORM_CONV_VI] = &&op_conv_vi;
        labels[VM_FORM_CONV_VL] = &&op_conv_vl;
        labels[VM_FORM_CONV_VB] = &&op_conv_vb;
        labels[VM_FORM_NOT_V] = &&op_not_v;
        labels[VM_FORM_CALL_SCRIPT] = &&op_call_script;
        labels[VM_FORM_RET_V] = &&op_ret_v;
        // Only the proven loop's jumps reach the paths beside the forms': the checking loop leaves them out.
        if constexpr (!kChecked) {
#define VM_COMPARE_LABELS(pair, TL, TR) labels[VM_CompareJump(VM_CompareJumpPair(TL, TR))] = &&op_compare_##pair;
            VM_COMPARE_JUMP_PAIRS(VM_COMPARE_LABELS)
#undef VM_COMPARE_LABELS
            labels[VM_PushConstantJump(false)] = &&op_push_k4;
            labels[VM_PushConstantJump(true)] = &&op_push_k8;
#define VM_BINARY_JUMP_LABEL(k, pair, TL, TR, op, byte)                                                                \
    labels[VM_BinaryJump(VM_BinaryJumpSlot(op, k))] = &&op_##byte##_##pair;
            VM_BINARY_JUMPS_OF(VM_BINARY_JUMP_LABEL)
#undef VM_BINARY_JUMP_LABEL
            labels[VM_LocalsArithJump(0)] = &&op_locals_add;
            labels[VM_LocalsArithJump(1)] = &&op_locals_sub;
            labels[VM_LocalsArithJump(2)] = &&op_locals_mul;
            g_FastPaths = labels;
            labels[VM_SelectedStoreJump(false, 1)] = &&op_pop_selected_one;
            labels[VM_SelectedStoreJump(false, 2)] = &&op_pop_selected_two;
            labels[VM_SelectedStoreJump(true, 2)] = &&op_pop_selected_element_two;
        }
        labelsReady = true;
    }
    if (!run) { // asked for the paths (VM_FastLoopLabels)
        *spIo = reinterpret_cast<uint8_t*>(labels);
        return false;
    }

    const uint8_t* code;
    const uint8_t* forms; // the form to dispatch on, per byte of the code (VMBuffer.h)
    const uint8_t* jumps; // the code's jumps (VMBuffer.h), of the loop that runs proven code
    // Offsets in the code (below 2^32), as wide as a pointer: they index the code and its jumps with no conversion.
    uintptr_t pc;
    uintptr_t at = 0; // offset of the instruction being executed
    uint32_t length;
    uint32_t w;
// The operand of the instruction at `at`, worked out by the forms that read it: a variable kept from one form to the
// next would cost every dispatch its update.
#define operand (code + at + 4)
    uint8_t* limit; // the lowest stack pointer allowed before an instruction
    uint8_t* base;  // where the items of the code being run start (VM_ItemsBase): no instruction takes more
    // The locals of the code being run (run->locals), and how many of them: none when null. gcc, left to itself, keeps
    // the base in the stack frame and loads it at every read of a local; named as a register of its own (one the calls
    // the loop makes keep), it stays there. The register takes no part in the meaning: any compiler may ignore it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    register RValue* locals asm("r13");
#else
    RValue* locals;
#endif
    uint32_t localsCount;
    // argument0's id as a slot of the jumps' data, as the world has it when the loop starts: the world's interface is
    // installed before code runs, and stays as it is during a run.
    g_ArgSlotBase = ArgumentSlotBase();

#define VM_LOAD_STATE()                                                                                                \
    do {                                                                                                               \
        code = run->codeBytes, pc = run->pc, length = run->length, limit = run->stackBase + VM_STACK_SLACK;            \
        forms = VMBuffer_Forms(run->fused, length);                                                                    \
        jumps = reinterpret_cast<const uint8_t*>(VMBuffer_Jumps(run->fused, length));                                  \
        locals = run->locals, localsCount = locals ? run->localsCount : 0;                                             \
        base = VM_ItemsBase(run);                                                                                      \
        if (ItemsProven(run) == kChecked) goto switch_form;                                                            \
    } while (0)
#ifdef NDEBUG
#define VM_PROOF_CHECK(n) ((void)0)
#define VM_ROOM_CHECK() false
#else
#define VM_PROOF_CHECK(n) (VM_ItemsShort(sp, base, (n)) ? ProofBroken(run, VM_Load<uint32_t>(code + at), at) : (void)0)
#define VM_ROOM_CHECK() (sp < limit ? (ProofBroken(run, VM_Load<uint32_t>(code + at), at), false) : false)
#endif
// An inline form that takes n bytes of items: fewer there go to the handler path, which refuses the instruction.
// Proven code has them (debug builds make sure).
#define VM_NEED(n)                                                                                                     \
    if (kChecked ? __builtin_expect(VM_ItemsShort(sp, base, (n)), 0) : (VM_PROOF_CHECK(n), false)) goto op_generic
// True when n bytes of items are there (a condition of an inline form).
#define VM_HAS(n) (kChecked ? !VM_ItemsShort(sp, base, (n)) : (VM_PROOF_CHECK(n), true))
#define VM_SAVE_PC() (run->pc = pc)
// The cell of local id, null when out of range (VM_LocalCell).
#define VM_LOCAL(id) LocalAt(locals, localsCount, (id))
// The cell of the local the instruction's operand names, null when out of range. The loop that runs proven code takes
// its offset from the jump's data and tests nothing: it runs only while the locals cover every local the code names
// (VMBuffer.h: VMBuffer_LocalsNamed; debug builds make sure).
#define VM_OPERAND_LOCAL()                                                                                             \
    (kChecked ? VM_LOCAL(static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK))                                \
              : JumpLocal(locals, VMBuffer_JumpData(jumps, at, 4), localsCount, run, at))
// Leaves the script call whose frame is `f` (VM_LeaveScript) and reads the loop's state back from the run as
// VM_LOAD_STATE does (the stack block is the same), sp at the caller's result slot; true when the caller's code runs
// as proven code. A caller that ran as proven code when it made the call does so again unless the run has come to
// check its items since (its buffer, prepared again meanwhile, is proven as before, and its locals, which come back
// with it, cover what its code names as they did: ItemsProven held); the loop that runs proven code
// runs only while the run does not check them, so from there it does.
#define VM_BACK_TO_CALLER(f)                                                                                           \
    ({                                                                                                                 \
        const bool callerProven_ = (f)->callerProven != 0;                                                             \
        const VMBuffer* callerBuffer_;                                                                                 \
        sp = VM_LeaveScript(run, (f), &callerBuffer_) - 16;                                                            \
        code = run->codeBytes, pc = run->pc, length = run->length;                                                     \
        forms = VMBuffer_Forms(run->fused, length);                                                                    \
        jumps = reinterpret_cast<const uint8_t*>(callerBuffer_->m_pJumps);                                             \
        locals = run->locals, localsCount = locals ? run->localsCount : 0;                                             \
        base = VM_ItemsBase(run);                                                                                      \
        callerProven_ ? (!kChecked || run->itemsChecked == 0) : ItemsProven(run);                                      \
    })
    VM_LOAD_STATE();

    // Dispatch. Every inline form reads its word and operand (no more than its instruction's length, or it checks its
    // own length; a fused sequence lies inside the code) without a length check, and advances pc by its own fixed
    // length: its form is only prepared where the whole instruction is there. The end of the code, and instructions
    // cut by it, go through the careful path below.
dispatch:
    at = pc;
    if (__builtin_expect(pc >= length, 0)) goto near_end;
    if (__builtin_expect(sp < limit, 0)) {
        VM_SAVE_PC();
        sp = VM_GrowStack(sp, run);
        VM_LOAD_STATE();
        goto dispatch;
    }
    if (!kChecked && __builtin_expect(pc & 3, 0)) {
        // A word that does not start at a multiple of 4 (no jump or fall-through from the start gets there): no proof
        // covers it and the jumps do not, the run checks its items from here.
        run->itemsChecked = 1;
        VM_SAVE_PC();
        goto switch_form;
    }
    VM_JUMP();

    // Every form (this one too) is entered with `at` where the run is and writes pc before it reads it: pc need not be
    // kept from one instruction to the next beside at.
near_end:
    pc = at;
    if (pc >= length) goto end_of_code;
    if (__builtin_expect(sp < limit, 0)) {
        VM_SAVE_PC();
        sp = VM_GrowStack(sp, run);
        VM_LOAD_STATE();
        goto dispatch;
    }
    at = pc;
    if (__builtin_expect(pc + 4 > length, 0)) { // a piece of a word at the end
        VM_SAVE_PC();
        VM_RaiseError(run, "instruction at %u runs past the end of the code", static_cast<unsigned>(at));
        VM_LOAD_STATE();
        goto end_of_code;
    }
    w = VM_Load<uint32_t>(code + pc);
    if (__builtin_expect(at + VM_WordLength(w) > length, 0)) goto op_generic; // reports the cut instruction
    // The whole instruction is there: every form may run (an opcode byte among the forms' bytes takes the handler).
    if (VM_IsFormByte(w >> 24)) goto op_generic;
    goto* labels[w >> 24];

op_generic:
    VM_WORD();
    pc = at + VM_WordLength(w);
    run->currentPc = at;
    if (__builtin_expect(pc > length, 0)) {
        VM_SAVE_PC();
        VM_RaiseError(run, "instruction at %u runs past the end of the code", static_cast<unsigned>(at));
        VM_LOAD_STATE();
        goto end_of_code;
    }
    // A selector the code pushed that names scope values under it takes items the proof did not count: the rest of
    // the run checks them, starting with this instruction.
    if (!kChecked && __builtin_expect(VM_ScopeValuesBelow(w, operand, sp), 0)) {
        run->itemsChecked = 1;
        run->pc = at;
        goto switch_form;
    }
    VM_SAVE_PC();
    VM_NoteInstruction(run, at, sp);
    if (kChecked) {
        if (__builtin_expect(VM_ItemsShort(sp, base, GenericNeed(run, w, operand, at)), 0)) {
            VM_RaiseItemsShort(run, w); // returns only in error-capture mode, the run ended
            VM_EndInstruction(run);
            VM_LOAD_STATE();
            goto end_of_code;
        }
    } else {
        VM_PROOF_CHECK(GenericNeed(run, w, operand, at));
    }
    sp = VM_OpcodeHandler(w)(w, sp, const_cast<uint8_t*>(operand), run);
    VM_EndInstruction(run);
    VM_CurrentExec = run;
    VM_LOAD_STATE();
    goto dispatch;

op_ext : {
    // The nested array instructions (a[i][j]) in the usual cases, the handler's steps (VMExtended.cpp) without the
    // general path; anything else (an index out of range, an element to make, a copy to make first, any other value)
    // and the other extended instructions take the handler. pushaf: the element of the array on top (or of the element
    // cell pushac left there) read, a number or an array; pushac: the element cell of an array element that holds an
    // array; popaf: a number stored over a number element of such a cell's array, which no other value refers to or
    // whose owner is the current one.
    const int selector = VM_WordFieldSigned(VM_WORD());
    if (selector == VM_EXT_PUSHAF || selector == VM_EXT_PUSHAC) {
        VM_NEED(VM_SLOT4 + 16);
        const int32_t i = VM_Load<int32_t>(sp);
        RValue* const v = VM_Var(sp + VM_SLOT4);
        const bool cell = v->kind == VALUE_PTR;
        RValue* const src = cell ? static_cast<RValue*>(v->ptr) : v;
        RefDynamicArrayOfRValue* const a = src && src->kind == VALUE_ARRAY ? src->pArray : nullptr;
        if (!a || static_cast<uint32_t>(i) >= static_cast<uint32_t>(a->m_length)) goto op_generic;
        RValue* const e = &a->m_elements[i];
        if (selector == VM_EXT_PUSHAF) {
            if (e->kind != VALUE_REAL && e->kind != VALUE_ARRAY) goto op_generic;
            RefArray_MarkOwner(a);
            RValue res;
            RValue_CopyInto(&res, e);
            g_ArrayIndexError.set = 0;
            g_CurrentElementContainer = nullptr;
            if (!cell) RValue_Free(v);
            *v = res;
        } else {
            if (e->kind != VALUE_ARRAY) goto op_generic;
            RefArray_MarkOwner(a);
            g_CurrentElementContainer = a;
            if (!cell) RValue_Free(v);
            *v = RValue_MakePtr(e);
        }
        pc = at + 4;
        sp += VM_SLOT4;
        VM_NEXT();
    }
    if (selector == VM_EXT_POPAF) {
        VM_NEED(VM_SLOT4 + 32);
        const int32_t i = VM_Load<int32_t>(sp);
        const RValue* const p = VM_Var(sp + VM_SLOT4);
        const RValue* const x = VM_Var(sp + VM_SLOT4 + 16);
        if (p->kind != VALUE_PTR || !p->ptr || x->kind != VALUE_REAL) goto op_generic;
        const RValue* const c = static_cast<const RValue*>(p->ptr);
        RefDynamicArrayOfRValue* const a = c->kind == VALUE_ARRAY ? c->pArray : nullptr;
        if (!a || (a->m_owner != g_CurrentArrayOwner && a->m_refCount != 1) || a->m_arrayFlags != 0 ||
            static_cast<uint32_t>(i) >= static_cast<uint32_t>(a->m_length) || a->m_elements[i].kind != VALUE_REAL)
            goto op_generic;
        StoreNumberElement(a, i, x);
        g_ArrayIndexError.set = 0;
        g_CurrentElementContainer = nullptr;
        pc = at + 4;
        sp += VM_SLOT4 + 32;
        VM_NEXT();
    }
    goto op_generic;
}

op_pushi:
    VM_WORD();
    pc = at + 4;
    sp -= VM_SLOT4;
    VM_Store<int32_t>(sp, static_cast<int16_t>(w));
    VM_NEXT();

op_push : {
    // Number constants; everything else (strings, and variables the forms below do not take) takes the handler.
    unsigned t = VM_WordType1(VM_WORD());
    if (t == VM_T_INT) {
        pc = at + 8;
        sp -= VM_SLOT4;
        VM_Store<int32_t>(sp, VM_Load<int32_t>(operand));
        VM_NEXT();
    }
    if ((t == VM_T_DOUBLE || t == VM_T_LONG) && at + 12 <= length) { // the 8 bytes as they are
        pc = at + 12;
        sp -= 8;
        VM_Store<uint64_t>(sp, VM_Load<uint64_t>(operand));
        VM_NEXT();
    }
    if (t == VM_T_BOOL) {
        pc = at + 8;
        sp -= VM_SLOT4;
        VM_Store<int32_t>(sp, VM_Load<int32_t>(operand));
        VM_NEXT();
    }
    goto op_generic;
}
// The pushes of number constants by the size of their operand (VMBuffer.h: VM_PushConstantJump), which only the jumps
// of the loop running proven code reach: the steps of op_push for their types (a 4-byte item has an 8-byte slot).
// pc is set once the operand is read: set before, it would be kept apart from `at` (which the operand's address takes)
// and cost a copy back into `at` at the dispatch.
op_push_k4:
    __attribute__((unused));
    if constexpr (!kChecked) {
        sp -= VM_SLOT4;
        VM_Store<int32_t>(sp, VM_Load<int32_t>(operand));
        pc = at + 8;
        VM_NEXT();
    }
op_push_k8:
    __attribute__((unused));
    if constexpr (!kChecked) {
        sp -= 8;
        VM_Store<uint64_t>(sp, VM_Load<uint64_t>(operand));
        pc = at + 12;
        VM_NEXT();
    }
    goto op_generic;

// The forms of push.v (VMBuffer.h): the word and operand are known to be of the form's shape; each tests only what
// depends on the values and the world, and takes the handler otherwise.
op_push_argpos : {
    // An argument by position in the current code (the reads of a script's parameters). Numbers and struct references
    // copy as bits (a struct's barrier would be against the null entry that pushes keep on the write-owner stack);
    // strings and arrays take the handler for their counts.
    const int32_t n = static_cast<int32_t>(VM_Load<uint32_t>(operand) & 0xFF);
    if (n < VM_CurrentArgCount && ArgumentCopiesAsBits(VM_CurrentArgs[n])) {
        pc = at + 8;
        sp -= 16;
        *VM_Var(sp) = VM_CurrentArgs[n];
        VM_NEXT();
    }
    goto op_generic;
}

op_push_argid:
    // An argument by its id (argid.argumentN): numbers and struct references inline, as by position. The loop running
    // proven code finds the argument's number from the slot in the jump's data (the operand's id, prepared with the
    // code) less argument0's as the world has it now (ArgumentSlotBase: no id is an argument's while the world has
    // none), so that nothing prepared depends on the world.
    if constexpr (!kChecked) {
        const uint32_t n = JumpArgument(jumps, at);
        if (n < run->argCount && ArgumentCopiesAsBits(run->args[n])) {
            pc = at + 8;
            sp -= 16;
            *VM_Var(sp) = run->args[n];
            VM_NEXT();
        }
    } else if (VM_World.argument0Id > 0) {
        const uint32_t n =
            static_cast<uint32_t>(static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK) - VM_World.argument0Id);
        if (n < run->argCount && ArgumentCopiesAsBits(run->args[n])) {
            pc = at + 8;
            sp -= 16;
            *VM_Var(sp) = run->args[n];
            VM_NEXT();
        }
    }
    goto op_generic;

op_push_local_element : {
    // A number element of a local array (a[i], index on top): read in place; a struct element (an array of structs)
    // copied as the handler's read copies it, the array marked as its read marks it.
    VM_NEED(VM_SLOT4);
    RValue* c = VM_OPERAND_LOCAL();
    int32_t index = VM_Load<int32_t>(sp);
    if (c && c->kind == VALUE_ARRAY && c->pArray && index >= 0 && index < c->pArray->m_length) {
        RefDynamicArrayOfRValue* const a = c->pArray;
        const RValue* const e = &a->m_elements[index];
        if (__builtin_expect(e->kind == VALUE_REAL, 1)) {
            pc = at + 8;
            const RValue copy = *e;
            sp = sp + VM_SLOT4 - 16;
            *VM_Var(sp) = copy;
            VM_NEXT();
        }
        if (e->kind == VALUE_OBJECT && e->pObj && e->pObj->m_kind != OBJECT_KIND_PROPERTY) {
            pc = at + 8;
            RefArray_MarkOwner(a);
            g_CurrentElementContainer = nullptr;
            RValue copy;
            RValue_CopyInto(&copy, e);
            sp = sp + VM_SLOT4 - 16;
            *VM_Var(sp) = copy;
            VM_NEXT();
        }
    }
    goto op_generic;
}

op_push_self_argument:
    // argument0 .. argument15 through self (VMBuffer.h: VM_FORM_PUSH_SELF_ARGUMENT): op_push_self's step for an argument,
    // with no test of the operand's id first. The loop running proven code finds the argument's number as op_push_argid
    // does, and takes every other case (what op_push_self would give the handler, and an id the world no longer names
    // an argument) through the handler; the loop that checks its items takes this form as op_push_self.
    if constexpr (kChecked) {
        goto op_push_self;
    } else {
        const uint32_t n = JumpArgument(jumps, at);
        if (n < VM_ARGUMENT_VARIABLES && run->self && static_cast<int32_t>(n) < VM_CurrentArgCount &&
            ArgumentCopiesAsBits(VM_CurrentArgs[n])) {
            pc = at + 8;
            sp -= 16;
            *VM_Var(sp) = VM_CurrentArgs[n];
            VM_NEXT();
        }
        goto op_generic;
    }

op_push_self : {
    // A variable of self, whole: script variables held in a plain data slot of self, argument0 .. argument15 (the running
    // script's own arguments, as their built-in getters give them) and the other built-in variables. Numbers (and, for
    // arguments, struct references) copy as bits; everything else takes the handler.
    QBObjectBase* const self = run->self;
    const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    const RValue* c = nullptr;
    if (id >= VM_BUILTIN_VARIABLE_LIMIT) {
        if (!self || !VM_World.plainCell) goto op_generic;
        // The cell self keeps for the variable first (KeptPlainCell's first step, for a number only).
        const uint32_t epoch = Object_CellEpoch();
        if (self->m_keptId == id && self->m_keptEpoch == epoch && self->m_keptCell->kind == VALUE_REAL)
            c = self->m_keptCell;
        else if ((c = KeptPlainCell(self, id)) && c->kind != VALUE_REAL)
            goto op_generic;
        if (c) {
            pc = at + 8;
            sp -= 16;
            PutNumber(sp, c);
            VM_NEXT();
        }
    } else {
        // argument0 .. argument15 (built-in variables): the loop running proven code finds the argument's number as
        // op_push_argid does.
        uint32_t n;
        if constexpr (!kChecked)
            n = JumpArgument(jumps, at);
        else
            n = VM_World.argument0Id > 0 ? static_cast<uint32_t>(id - VM_World.argument0Id) : VM_ARGUMENT_VARIABLES;
        if (n < VM_ARGUMENT_VARIABLES) {
            if (self && static_cast<int32_t>(n) < VM_CurrentArgCount && ArgumentCopiesAsBits(VM_CurrentArgs[n])) {
                pc = at + 8;
                sp -= 16;
                *VM_Var(sp) = VM_CurrentArgs[n];
                VM_NEXT();
            }
            goto op_generic;
        }
        // A built-in variable of the instance last shown to be one, kept as a float (x, y, ...), first: no self is never
        // that instance.
        if (double d; KnownRealRead(self, id, &d)) {
            pc = at + 8;
            sp -= 16;
            *VM_Var(sp) = RValue_MakeReal(d);
            VM_NEXT();
        }
        if (!self || !VM_World.plainCell) goto op_generic;
        // A built-in variable (x, speed, ...) has no cell: one the world keeps as a real number (x, y, ...) is read at
        // once, any other goes to the world's getter.
        if (double d; BuiltinRealRead(self, id, &d)) {
            pc = at + 8;
            sp -= 16;
            *VM_Var(sp) = RValue_MakeReal(d);
            VM_NEXT();
        }
        // A struct's field named like an instance variable (a method or a constructor of the struct reading self.x): an
        // ordinary field, its plain data cell found as a script variable's (the world gives it for a struct alone).
        if (self->m_kind == OBJECT_KIND_STRUCT && (c = KeptPlainCell(self, id)) && c->kind == VALUE_REAL) {
            pc = at + 8;
            sp -= 16;
            PutNumber(sp, c);
            VM_NEXT();
        }
    }
    // Any other variable of self (a built-in one among them, or a script variable with no cell) as the handler reads it:
    // through the world's getter; a number is pushed here, anything else (and a failed read) takes the handler.
    if (VM_World.getObjectValue) {
        pc = at + 8;
        VM_SAVE_PC();
        RValue res;
        const bool ok = ReadSelfThroughWorld(run, id, at, sp, &res);
        if (ok && res.kind == VALUE_REAL) {
            sp -= 16;
            *VM_Var(sp) = res;
            VM_NEXT();
        }
        RValue_Free(&res);
    }
    goto op_generic;
}

op_push_self_builtin:
    // push.v self.v of a built-in variable the world keeps as a float (VM_FORM_PUSH_SELF_BUILTIN): self being the
    // instance last shown to be one (VM_KnownInstance, never null: no self is never it), the float at the field the
    // jump's data holds while the world's table still has the variable there (the float's load waits on no load of the
    // table); any other case as op_push_self takes it (so does the loop that checks its items).
    if constexpr (!kChecked) {
        QBObjectBase* const self = run->self;
        const int32_t field = static_cast<int32_t>(VMBuffer_JumpData(jumps, at, 4));
        const uint32_t id = VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK;
        if (__builtin_expect(self == VM_KnownInstance && id < static_cast<uint32_t>(VM_World.builtinRealCount) &&
                                 VM_World.builtinReals[id].field == field,
                             1)) {
            float f;
            std::memcpy(&f, reinterpret_cast<const uint8_t*>(self) + field, sizeof f);
            pc = at + 8;
            sp -= 16;
            *VM_Var(sp) = RValue_MakeReal(f);
            VM_NEXT();
        }
    }
    goto op_push_self;

op_push_self_element:
    // A number element of an array in a plain data slot of self, read in place (as op_push_local_element); or an element
    // of self.argument (argument[i], index on top): the running script's argument i as its built-in getter gives it;
    // numbers and struct references inline, anything else (and an index out of range) takes the handler.
    if (run->self && VM_World.plainCell &&
        static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK) >= VM_BUILTIN_VARIABLE_LIMIT) {
        VM_NEED(VM_SLOT4);
        const RValue* e =
            NumberElement(KeptPlainCell(run->self, static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK)),
                          VM_Load<int32_t>(sp));
        if (!e) goto op_generic;
        pc = at + 8;
        const RValue copy = *e;
        sp = sp + VM_SLOT4 - 16;
        *VM_Var(sp) = copy;
        VM_NEXT();
    }
    if (run->self && VM_World.argumentId > 0 &&
        static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK) == VM_World.argumentId) {
        VM_NEED(VM_SLOT4);
        const int32_t n = VM_Load<int32_t>(sp);
        if (n >= 0 && n < VM_CurrentArgCount && ArgumentCopiesAsBits(VM_CurrentArgs[n])) {
            pc = at + 8;
            sp = sp + VM_SLOT4 - 16;
            *VM_Var(sp) = VM_CurrentArgs[n];
            VM_NEXT();
        }
    }
    goto op_generic;

op_push_global:
    // A global variable holding a number, whole: the world's global object's own cell, the one the position's record
    // keeps in the loop running proven code (SiteGlobalCell), else the one that object keeps for the variable first.
    if constexpr (!kChecked) {
        if (!VM_World.globalCell) goto op_generic;
        const RValue* const c = SiteGlobalCell(VMBuffer_JumpSite(jumps, at), code + at);
        if (c->kind != VALUE_REAL) goto op_generic;
        pc = at + 8;
        sp -= 16;
        PutNumber(sp, c);
        VM_NEXT();
    }
op_push_global_lookup:
    if (VM_World.globalCell && VM_World.globalGet) {
        const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
        const RValue* c =
            g_GlobalObject && VM_World.plainCell ? KeptCellFirst(g_GlobalObject, id, VALUE_REAL) : nullptr;
        if (c || ((c = KeptGlobalCell(id)) && c->kind == VALUE_REAL)) {
            pc = at + 8;
            sp -= 16;
            PutNumber(sp, c);
            VM_NEXT();
        }
    }
    goto op_generic;

op_push_global_element : {
    // A number element of an array held in the world's global object's own cell (global.a[i], index on top): the cell the
    // position's record keeps in the loop running proven code (SiteGlobalCell), else the array cell that object keeps for
    // the variable first.
    if (!VM_World.globalCell || !VM_World.globalGet) goto op_generic;
    VM_NEED(VM_SLOT4);
    const RValue* e;
    if constexpr (!kChecked) {
        e = CellNumberElement(SiteGlobalCell(VMBuffer_JumpSite(jumps, at), code + at), VM_Load<int32_t>(sp));
    } else {
        const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
        const RValue* const a =
            g_GlobalObject && VM_World.plainCell ? KeptCellFirst(g_GlobalObject, id, VALUE_ARRAY) : nullptr;
        e = a ? ArrayNumberElement(a, VM_Load<int32_t>(sp)) : NumberElement(KeptGlobalCell(id), VM_Load<int32_t>(sp));
    }
    if (!e) goto op_generic;
    pc = at + 8;
    const RValue copy = *e;
    sp = sp + VM_SLOT4 - 16;
    *VM_Var(sp) = copy;
    VM_NEXT();
}

op_push_other : {
    // A script variable of other, whole: a number in a plain data slot of other, read as op_push_self reads self's; any
    // other case as op_push_scoped takes it. In the loop running proven code, the cell the position's record keeps for
    // the instance that is other (SiteOtherCell).
    QBObjectBase* const o = run->other;
    if constexpr (!kChecked) {
        const RValue* const c = SiteOtherCell(VMBuffer_JumpSite(jumps, at), o);
        if (c->kind != VALUE_REAL) goto op_push_scoped;
        pc = at + 8;
        sp -= 16;
        PutNumber(sp, c);
        VM_NEXT();
    }
    const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    if (o && id >= VM_BUILTIN_VARIABLE_LIMIT && VM_World.plainCell && VM_World.getObjectValue) {
        const RValue* c = KeptCellFirst(o, id, VALUE_REAL);
        if (c || ((c = KeptPlainCell(o, id)) && c->kind == VALUE_REAL)) {
            pc = at + 8;
            sp -= 16;
            PutNumber(sp, c);
            VM_NEXT();
        }
    }
    goto op_push_scoped;
}

op_push_other_element : {
    // A number element of an array in a plain data slot of other (the index on top), read in place as op_push_scoped
    // reads it, without decoding the selector; any other case as op_push_scoped takes it. In the loop running proven
    // code, in the array of the cell the position's record keeps for the instance that is other (SiteOtherCell).
    QBObjectBase* const o = run->other;
    if constexpr (!kChecked) {
        VM_NEED(VM_SLOT4);
        const RValue* const e = CellNumberElement(SiteOtherCell(VMBuffer_JumpSite(jumps, at), o), VM_Load<int32_t>(sp));
        if (!e) goto op_push_scoped;
        pc = at + 8;
        sp = sp + VM_SLOT4 - 16;
        PutNumber(sp, e); // the element is no item: the index it covers has been read
        VM_NEXT();
    }
    const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    if (o && id >= VM_BUILTIN_VARIABLE_LIMIT && VM_World.plainCell && VM_World.getObjectValue && VM_HAS(VM_SLOT4)) {
        const RValue* const a = KeptCellFirst(o, id, VALUE_ARRAY);
        if (const RValue* const e = a ? ArrayNumberElement(a, VM_Load<int32_t>(sp))
                                      : NumberElement(KeptPlainCell(o, id), VM_Load<int32_t>(sp))) {
            pc = at + 8;
            sp = sp + VM_SLOT4 - 16;
            PutNumber(sp, e); // the element is no item: the index it covers has been read
            VM_NEXT();
        }
    }
    goto op_push_scoped;
}

op_pop_other : {
    // A number stored whole over a number in a plain data slot of other (a script variable), as op_pop_self stores into
    // self's: the cell other keeps for it first; any other case as op_pop_scoped takes it.
    VM_NEED(16);
    QBObjectBase* const o = run->other;
    const RValue* const v = VM_Var(sp);
    const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    // A real's kind is 0: the value's kind and object semantics told by one test.
    if (o && (v->kind | VM_ObjectSemantics) == VALUE_REAL && VM_World.plainCell) {
        // The cell other keeps, when it holds a number, first and alone (as op_push_other finds it): one test of its kind.
        RValue* c = const_cast<RValue*>(KeptCellFirst(o, id, VALUE_REAL));
        if (c || ((c = KeptPlainCell(o, id)) && c->kind == VALUE_REAL)) {
            StoreNumberOver(c, v);
            g_ArrayIndexError.set = 0;
            pc = at + 8;
            sp += 16;
            VM_NEXT();
        }
    }
    goto op_pop_scoped;
}

op_push_selected : {
    // A script variable through an object index or an instance id in the word, whole: a number in a plain data slot of
    // the instance a read through it reads, as op_push_other reads other's; any other case as op_push_scoped takes it.
    if (!VM_World.targetsCounted) goto op_push_scoped;
    const RValue* c;
    if constexpr (!kChecked) { // the cell the position's record keeps (SiteReadCell)
        c = SiteReadCell(VMBuffer_JumpSite(jumps, at), code + at);
        if (c->kind != VALUE_REAL) goto op_push_scoped;
    } else {
        const uint32_t ref = VM_Load<uint32_t>(operand);
        c = SelectedNumber(VM_RefSelector(ref, VM_WordFieldSigned(VM_WORD())), static_cast<int>(ref & VM_VAR_ID_MASK));
        if (!c) goto op_push_scoped;
    }
    pc = at + 8;
    sp -= 16;
    PutNumber(sp, c);
    VM_NEXT();
}

op_push_stack_selected : {
    // The same through a selector the code pushed (an instance id or an object index, on top), which the value replaces.
    VM_NEED(VM_SLOT4);
    const int sel = VM_Load<int32_t>(sp);
    if (sel < 0 || !VM_World.targetsCounted) goto op_push_scoped;
    const RValue* c;
    if constexpr (!kChecked) { // the cell the position's record keeps for the selector (SiteStackReadCell)
        c = SiteStackReadCell(VMBuffer_JumpSite(jumps, at), sel, code + at);
        if (c->kind != VALUE_REAL) goto op_push_scoped;
    } else {
        c = SelectedNumber(sel, static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK));
        if (!c) goto op_push_scoped;
    }
    pc = at + 8;
    sp = sp + VM_SLOT4 - 16;
    PutNumber(sp, c); // the cell is no item: the selector it covers has been read
    VM_NEXT();
}

op_pop_selected : {
    // A number stored whole into a script variable through an object index or an instance id in the word: over the
    // number in a plain data slot of each instance it names, in place; any other case as op_pop_scoped takes it.
    VM_NEED(16);
    const RValue* const v = VM_Var(sp);
    if (v->kind != VALUE_REAL) goto op_pop_scoped;
    if constexpr (!kChecked) { // into the cells the position's record keeps (SiteStoreCells: no object semantics)
        const VMSelectedSite* const k = SiteStoreCells(VMBuffer_JumpSite(jumps, at));
        if (!k || !StoreNumberIntoCells(k->cells, k->count, v)) goto op_pop_scoped;
    } else {
        if (VM_ObjectSemantics || !VM_World.targetsCounted) goto op_pop_scoped;
        const uint32_t ref = VM_Load<uint32_t>(operand);
        if (!StoreNumberThroughSelector(VM_RefSelector(ref, VM_WordFieldSigned(VM_WORD())),
                                        static_cast<int>(ref & VM_VAR_ID_MASK), v))
            goto op_pop_scoped;
    }
    g_ArrayIndexError.set = 0;
    pc = at + 8;
    sp += 16;
    VM_NEXT();
}

op_pop_stack_selected : {
    // The same through a selector the code pushed (on top, the value below it).
    VM_NEED(VM_SLOT4 + 16);
    const int sel = VM_Load<int32_t>(sp);
    const RValue* const v = VM_Var(sp + VM_SLOT4);
    if (sel < 0 || v->kind != VALUE_REAL || VM_ObjectSemantics || !VM_World.targetsCounted ||
        !StoreNumberThroughSelector(sel, static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK), v))
        goto op_pop_scoped;
    g_ArrayIndexError.set = 0;
    pc = at + 8;
    sp += VM_SLOT4 + 16;
    VM_NEXT();
}

op_push_selected_element : {
    // push.v N.v[] (the index on top), a script variable through an object index or an instance id in the word: a number
    // element of an array in a plain data slot of the instance a read through it reads; any other case as op_push_scoped
    // takes it.
    VM_NEED(VM_SLOT4);
    if (!VM_World.targetsCounted) goto op_push_scoped;
    const RValue* e;
    if constexpr (!kChecked) { // in the array of the cell the position's record keeps (SiteReadCell)
        e = CellNumberElement(SiteReadCell(VMBuffer_JumpSite(jumps, at), code + at), VM_Load<int32_t>(sp));
    } else {
        const uint32_t ref = VM_Load<uint32_t>(operand);
        e = SelectedElement(VM_RefSelector(ref, VM_WordFieldSigned(VM_WORD())), static_cast<int>(ref & VM_VAR_ID_MASK),
                            VM_Load<int32_t>(sp));
    }
    if (!e) goto op_push_scoped;
    pc = at + 8;
    sp = sp + VM_SLOT4 - 16;
    PutNumber(sp, e); // the element is no item: the index it covers has been read
    VM_NEXT();
}

op_push_stack_selected_element : {
    // The same through a selector the code pushed (below the index).
    VM_NEED(2 * VM_SLOT4);
    const int sel = VM_Load<int32_t>(sp + VM_SLOT4);
    if (sel < 0 || !VM_World.targetsCounted) goto op_push_scoped;
    const RValue* e;
    if constexpr (!kChecked) // in the array of the cell the position's record keeps for the selector
        e = CellNumberElement(SiteStackReadCell(VMBuffer_JumpSite(jumps, at), sel, code + at), VM_Load<int32_t>(sp));
    else
        e = SelectedElement(sel, static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK), VM_Load<int32_t>(sp));
    if (!e) goto op_push_scoped;
    pc = at + 8;
    sp = sp + 2 * VM_SLOT4 - 16;
    PutNumber(sp, e);
    VM_NEXT();
}

op_pop_selected_element : {
    // pop.v.v N.v[] (the index on top, the value below it), a script variable through an object index or an instance id
    // in the word: a number stored over a number element of the array in a plain data slot of each instance it names, in
    // place, as op_pop_element stores it; any other case as op_pop_element takes it.
    VM_NEED(VM_SLOT4 + 16);
    const RValue* const v = VM_Var(sp + VM_SLOT4);
    if (v->kind != VALUE_REAL) goto op_pop_element;
    if constexpr (!kChecked) { // into the arrays of the cells the position's record keeps (SiteStoreCells)
        const VMSelectedSite* const k = SiteStoreCells(VMBuffer_JumpSite(jumps, at));
        if (!k || !StoreElementIntoCells(k->cells, k->count, VM_Load<int32_t>(sp), v)) goto op_pop_element;
    } else {
        if (VM_ObjectSemantics || !VM_World.targetsCounted) goto op_pop_element;
        const uint32_t ref = VM_Load<uint32_t>(operand);
        if (!StoreElementThroughSelector(VM_RefSelector(ref, VM_WordFieldSigned(VM_WORD())),
                                         static_cast<int>(ref & VM_VAR_ID_MASK), VM_Load<int32_t>(sp), v))
            goto op_pop_element;
    }
    g_ArrayIndexError.set = 0;
    pc = at + 8;
    sp += VM_SLOT4 + 16;
    VM_NEXT();
}

op_pop_stack_selected_element : {
    // The same through a selector the code pushed (below the index, the value below both).
    VM_NEED(2 * VM_SLOT4 + 16);
    const int sel = VM_Load<int32_t>(sp + VM_SLOT4);
    const RValue* const v = VM_Var(sp + 2 * VM_SLOT4);
    if (sel < 0 || v->kind != VALUE_REAL || VM_ObjectSemantics || !VM_World.targetsCounted ||
        !StoreElementThroughSelector(sel, static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK),
                                     VM_Load<int32_t>(sp), v))
        goto op_pop_element;
    g_ArrayIndexError.set = 0;
    pc = at + 8;
    sp += 2 * VM_SLOT4 + 16;
    VM_NEXT();
}

op_push_scoped : {
    // A variable of another instance (other, an object index, an instance id, or a selector the code pushed), whole or
    // an element, not for write: the instance the handler's read reads (VMWorld: readTarget), then a number in a plain
    // data slot (or a number element of the array there) inline, a whole built-in variable through the world's getter;
    // anything else takes the handler.
    const uint32_t ref = VM_Load<uint32_t>(operand);
    const uint32_t items = ((ref & VM_VAR_NO_INDEX) ? 0 : VM_SLOT4) + ((ref & VM_VAR_SCOPE_IN_FIELD) ? 0 : VM_SLOT4);
    VM_NEED(items);
    int sel = (ref & VM_VAR_SCOPE_IN_FIELD) ? VM_WordFieldSigned(VM_WORD())
                                            : VM_Load<int32_t>(sp + ((ref & VM_VAR_NO_INDEX) ? 0 : VM_SLOT4));
    sel = VM_RefSelector(ref, sel);
    QBObjectBase* const target = sel == VM_SCOPE_OTHER                                      ? run->other
                                 : sel == VM_SCOPE_SELF                                     ? run->self
                                 : (sel >= 0 || sel == VM_SCOPE_ALL) && VM_World.readTarget ? ReadTargetOf(sel)
                                                                                            : nullptr;
    const int id = static_cast<int>(ref & VM_VAR_ID_MASK);
    if (!target || !VM_World.plainCell || !VM_World.getObjectValue) goto op_generic;
    if (id >= VM_BUILTIN_VARIABLE_LIMIT) {
        const RValue* c = KeptPlainCell(target, id);
        const RValue* e = (ref & VM_VAR_NO_INDEX) ? (c && c->kind == VALUE_REAL ? c : nullptr)
                                                  : NumberElement(c, VM_Load<int32_t>(sp));
        if (!e) goto op_generic;
        const double v = e->val;
        const uint32_t flags = e->flags & ~RVALUE_FLAG_OWNS_PTR;
        pc = at + 8;
        sp = sp + items - 16;
        VM_Var(sp)->val = v;
        VM_Var(sp)->flags = flags;
        VM_Var(sp)->kind = VALUE_REAL;
        VM_NEXT();
    }
    if (!(ref & VM_VAR_NO_INDEX) ||
        (VM_World.argument0Id > 0 && static_cast<uint32_t>(id - VM_World.argument0Id) < VM_ARGUMENT_VARIABLES))
        goto op_generic;
    pc = at + 8;
    VM_SAVE_PC();
    RValue res;
    if (ReadThroughWorld(run, target, id, at, sp, &res) && res.kind == VALUE_REAL) {
        sp = sp + items - 16;
        *VM_Var(sp) = res;
        VM_NEXT();
    }
    RValue_Free(&res);
    goto op_generic;
}

op_pop_scoped : {
    // A number stored whole into a variable of another instance (other, an object index, an instance id, or a selector
    // the code pushed, above the value): over a number in a plain data slot of other (or self) in place, through the
    // world's setter for other's built-in variables, and through the world's store by selector (every instance it names)
    // for the rest; anything else, and a store that fails, takes the handler (which reports it).
    const uint32_t ref = VM_Load<uint32_t>(operand);
    const uint32_t items = (ref & VM_VAR_SCOPE_IN_FIELD) ? 0 : VM_SLOT4;
    VM_NEED(items + 16);
    int sel = items ? VM_Load<int32_t>(sp) : VM_WordFieldSigned(VM_WORD());
    sel = VM_RefSelector(ref, sel);
    RValue* const v = VM_Var(sp + items);
    const int id = static_cast<int>(ref & VM_VAR_ID_MASK);
    if (v->kind != VALUE_REAL || VM_ObjectSemantics) goto op_generic;
    pc = at + 8;
    if (sel == VM_SCOPE_OTHER || sel == VM_SCOPE_SELF) {
        QBObjectBase* const target = sel == VM_SCOPE_OTHER ? run->other : run->self;
        if (!target || !VM_World.plainCell || !VM_World.setObjectValue) goto op_generic;
        RValue* c = id >= VM_BUILTIN_VARIABLE_LIMIT ? KeptPlainCell(target, id) : nullptr;
        if (c && c->kind == VALUE_REAL) {
            StoreNumberOver(c, v);
            g_ArrayIndexError.set = 0;
            sp += items + 16;
            VM_NEXT();
        }
        if (c) goto op_generic;
        VM_SAVE_PC();
        if (StoreThroughWorld(run, target, id, at, sp, v)) {
            sp += items + 16;
            VM_NEXT();
        }
        goto op_generic;
    }
    if (sel < 0 || !VM_World.setValue) goto op_generic;
    // An object index or an instance id naming a few instances, each with the variable as a number in a plain data slot:
    // stored in place into each, as the world's store would (one lookup of the instances, no walk of the world's).
    if (VM_World.storeTargets && id >= VM_BUILTIN_VARIABLE_LIMIT && VM_World.plainCell) {
        if (StoreNumberThroughSelector(sel, id, v)) {
            g_ArrayIndexError.set = 0;
            sp += items + 16;
            VM_NEXT();
        }
    }
    VM_SAVE_PC();
    run->currentPc = at;
    VM_NoteInstruction(run, at, sp);
    g_ArrayIndexError.set = 0;
    const bool stored = VM_World.setValue(sel, id, VM_NO_INDEX, v);
    VM_EndInstruction(run);
    if (stored && !g_ArrayIndexError.set) {
        sp += items + 16;
        VM_NEXT();
    }
    goto op_generic;
}

op_pop_element : {
    // v[i] = number into an array held in a variable of self, other, an object index or an instance id (in the word or
    // pushed by the code, below the index) or a global, over a number element of the array while no other value refers
    // to it: in place, as op_pop_local_element, the array claimed by the current owner as a store claims it. Through an
    // object index naming several instances (VMWorld: storeTargets), each must hold such an array, and each gets the
    // element. A built-in variable, and anything else take the handler.
    const uint32_t ref = VM_Load<uint32_t>(operand);
    const uint32_t items = VM_SLOT4 + ((ref & VM_VAR_SCOPE_IN_FIELD) ? 0 : VM_SLOT4);
    VM_NEED(items + 16);
    if (VM_ObjectSemantics) goto op_generic;
    int sel = (ref & VM_VAR_SCOPE_IN_FIELD) ? VM_WordFieldSigned(VM_WORD()) : VM_Load<int32_t>(sp + VM_SLOT4);
    sel = VM_RefSelector(ref, sel);
    const int id = static_cast<int>(ref & VM_VAR_ID_MASK);
    const int32_t index = VM_Load<int32_t>(sp);
    const RValue* v = VM_Var(sp + items);
    RValue* c = nullptr;
    if (sel == VM_SCOPE_GLOBAL) {
        if (VM_World.globalCell && VM_World.globalSet) c = KeptGlobalCell(id);
    } else if (id >= VM_BUILTIN_VARIABLE_LIMIT && VM_World.plainCell) {
        if (sel >= 0 && VM_World.storeTargets) {
            if (v->kind != VALUE_REAL || !StoreElementThroughSelector(sel, id, index, v)) goto op_generic;
            g_ArrayIndexError.set = 0;
            pc = at + 8;
            sp += items + 16;
            VM_NEXT();
        }
        QBObjectBase* const target = sel == VM_SCOPE_SELF ? run->self : sel == VM_SCOPE_OTHER ? run->other : nullptr;
        if (target) c = KeptPlainCell(target, id);
    }
    if (!c || v->kind != VALUE_REAL || !StoreableNumberElement(c, index)) goto op_generic;
    StoreNumberElement(c->pArray, index, v);
    g_ArrayIndexError.set = 0;
    pc = at + 8;
    sp += items + 16;
    VM_NEXT();
}

// self.a[i] = number and other.a[i] = number, a script variable of the instance (the index on top, the value below
// it): over a number element of the array in the cell the instance keeps for the variable, in place
// (StoreKeptElement); any other case as op_pop_element takes it (which finds the cell and keeps it).
#define VM_POP_KEPT_ELEMENT(label, INSTANCE)                                                                           \
    label : {                                                                                                          \
        VM_NEED(VM_SLOT4 + 16);                                                                                        \
        const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);                                  \
        if (VM_World.plainCell && StoreKeptElement((INSTANCE), id, VM_Load<int32_t>(sp), VM_Var(sp + VM_SLOT4))) {     \
            g_ArrayIndexError.set = 0;                                                                                 \
            pc = at + 8;                                                                                               \
            sp += VM_SLOT4 + 16;                                                                                       \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
        goto op_pop_element;                                                                                           \
    }
    VM_POP_KEPT_ELEMENT(op_pop_self_element, run->self)
    VM_POP_KEPT_ELEMENT(op_pop_other_element, run->other)
#undef VM_POP_KEPT_ELEMENT

op_pop_global_element:
    // global.a[i] = number: over a number element of the array in the global object's own cell of the variable, the one
    // the position's record keeps in the loop running proven code (SiteGlobalCell), in place; any other case (and the
    // loop that checks its items) as op_pop_element takes it.
    if constexpr (!kChecked) {
        if (!VM_World.globalCell || !VM_World.globalSet) goto op_pop_element;
        VM_NEED(VM_SLOT4 + 16);
        const RValue* const c = SiteGlobalCell(VMBuffer_JumpSite(jumps, at), code + at);
        const RValue* const v = VM_Var(sp + VM_SLOT4);
        const int32_t index = VM_Load<int32_t>(sp);
        if ((v->kind | VM_ObjectSemantics) != VALUE_REAL || !StoreableNumberElement(c, index)) goto op_pop_element;
        StoreNumberElement(c->pArray, index, v);
        g_ArrayIndexError.set = 0;
        pc = at + 8;
        sp += VM_SLOT4 + 16;
        VM_NEXT();
    }
    goto op_pop_element;

op_push_member:
    // A member of the struct held in the value on top (o.x): read through the world, no index.
    if (VM_HAS(16) && VM_Var(sp)->kind == VALUE_OBJECT && VM_Var(sp)->pObj && VM_World.getObjectValue) {
        const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
        // A number in a plain data slot: copied over the scope value (a struct reference: nothing to release). The loop
        // running proven code finds the cell through the position's record.
        const RValue* c;
        if constexpr (!kChecked)
            c = VM_World.plainCell ? SiteMemberCell(VMBuffer_JumpMemberSite(jumps, at), VM_Var(sp)->pObj) : nullptr;
        else
            c = VM_World.plainCell ? KeptPlainCell(VM_Var(sp)->pObj, id) : nullptr;
        if (c && c->kind == VALUE_REAL) {
            pc = at + 8;
            const uint32_t flags = c->flags & ~RVALUE_FLAG_OWNS_PTR;
            *VM_Var(sp) = RValue_MakeReal(c->val);
            VM_Var(sp)->flags = flags;
            VM_NEXT();
        }
        RValue res = RValue_MakeUnset();
        VM_InstanceNotFound = false;
        if (VM_World.getObjectValue(VM_Var(sp)->pObj, id, VM_NO_INDEX, &res, false) && res.kind != VALUE_UNSET) {
            pc = at + 8;
            *VM_Var(sp) = res; // replaces the scope value (a struct reference: nothing to release)
            VM_NEXT();
        }
        RValue_Free(&res);
    }
    goto op_generic;

op_pushloc : {
    // pc is set on the way out of each path, not here: kept apart from `at` through the tests, it would hold a register
    // of its own and cost a copy back into `at` at the dispatch.
    RValue* c = VM_OPERAND_LOCAL();
    if (__builtin_expect(!c, 0)) goto op_generic;
    if (__builtin_expect(c->kind == VALUE_REAL, 1)) {
        // A number: the copy RValue_CopyInto makes, without its tests: the payload's 8 bytes, then the flags and the kind
        // (a real's, 0) as one 8-byte word. The cell is read field by field, as the stores that just wrote it (a whole
        // 16-byte read of them would wait for them to reach the cache).
        static_assert(offsetof(RValue, kind) == offsetof(RValue, flags) + 4, "the kind above the flags");
        uint64_t bits;
        std::memcpy(&bits, &c->val, 8);
        uint64_t flagsAndKind = c->flags & ~RVALUE_FLAG_OWNS_PTR;
        // Two plain stores: gcc would otherwise pack the two words into a vector register first, for one store.
        asm("" : "+r"(bits), "+r"(flagsAndKind));
        sp -= 16;
        std::memcpy(sp, &bits, 8);
        std::memcpy(sp + 8, &flagsAndKind, 8);
        pc = at + 8;
        VM_NEXT();
    }
    if (__builtin_expect(c->kind == VALUE_UNSET, 0)) goto op_generic;
    sp -= 16;
    RValue_CopyInto(VM_Var(sp), c);
    pc = at + 8;
    VM_NEXT();
}

// push.l.v A; push.l.v B; add.v.v (sub, mul) at once (VMBuffer.h: VM_LocalsArithJump), which only the jumps of the
// loop running proven code reach: while both locals hold reals, the value the three leave (A's number and flags, as
// its push copies them, with B's number added, taken or multiplied), the pushes skipped; else the first push, as its
// own path runs it.
#define VM_LOCALS_ARITH(label, OPER)                                                                                   \
    label:                                                                                                             \
    __attribute__((unused));                                                                                           \
    if constexpr (!kChecked) {                                                                                         \
        const RValue* const l = JumpLocal(locals, VMBuffer_JumpData(jumps, at, 4), localsCount, run, at);              \
        const RValue* const r = JumpLocal(locals, VMBuffer_JumpData(jumps, at, 0), localsCount, run, at);              \
        if (__builtin_expect(BothReal(l, r), 1)) {                                                                     \
            const double v = l->val OPER r->val;                                                                       \
            uint64_t flagsAndKind = l->flags & ~RVALUE_FLAG_OWNS_PTR;                                                  \
            asm("" : "+r"(flagsAndKind)); /* two plain stores, as op_pushloc's */                                      \
            sp -= 16;                                                                                                  \
            std::memcpy(sp, &v, 8);                                                                                    \
            std::memcpy(sp + 8, &flagsAndKind, 8);                                                                     \
            pc = at + 20;                                                                                              \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
    }                                                                                                                  \
    goto op_pushloc;
    VM_LOCALS_ARITH(op_locals_add, +)
    VM_LOCALS_ARITH(op_locals_sub, -)
    VM_LOCALS_ARITH(op_locals_mul, *)
#undef VM_LOCALS_ARITH

// The fused sequences (VMBuffer.h), done in one step while the local holds a number; the same steps as the inline
// forms of their instructions would take one by one (which they do otherwise).
// The short forms' constant is the push.i.e's own field; the _k forms' is push.i's or push.d's operand.
#define VM_FUSED_LOCAL_ARITH(label, OPER, kShort)                                                                      \
    label : {                                                                                                          \
        RValue* c = VM_OPERAND_LOCAL();                                                                                \
        if (__builtin_expect(!c || c->kind != VALUE_REAL, 0)) goto op_pushloc;                                         \
        uint32_t klen = 4;                                                                                             \
        c->val = c->val OPER(kShort ? static_cast<double>(static_cast<int16_t>(VM_Load<uint32_t>(code + at + 8)))      \
                                    : FusedConstant(code, at + 8, &klen));                                             \
        c->flags &= ~RVALUE_FLAG_OWNS_PTR;                                                                             \
        pc = at + 20 + klen;                                                                                           \
        VM_NEXT();                                                                                                     \
    }
    VM_FUSED_LOCAL_ARITH(op_local_add, +, true)
    VM_FUSED_LOCAL_ARITH(op_local_sub, -, true)
    VM_FUSED_LOCAL_ARITH(op_local_add_k, +, false)
    VM_FUSED_LOCAL_ARITH(op_local_sub_k, -, false)
#undef VM_FUSED_LOCAL_ARITH

// The short form's constant is the push.i.e's own field; the other's is push.i's or push.d's operand.
#define VM_FUSED_LOCAL_COMPARE(label, kShort)                                                                          \
    label : {                                                                                                          \
        RValue* c = VM_OPERAND_LOCAL();                                                                                \
        if (__builtin_expect(!c || c->kind != VALUE_REAL, 0)) goto op_pushloc;                                         \
        uint32_t klen = 4;                                                                                             \
        const double k = kShort ? static_cast<double>(static_cast<int16_t>(VM_Load<uint32_t>(code + at + 8)))          \
                                : FusedConstant(code, at + 8, &klen);                                                  \
        const uint32_t o = at + 8 + klen;                                                                              \
        const double d = c->val - k, e = VM_CompareEpsilon;                                                            \
        if (d != d) goto op_pushloc; /* NaN: one by one */                                                             \
        bool res;                                                                                                      \
        switch ((VM_Load<uint32_t>(code + o) >> 8) & 0xF) {                                                            \
        case VM_CMP_LT: res = d < -e; break;                                                                           \
        case VM_CMP_LE: res = d <= e; break;                                                                           \
        case VM_CMP_EQ: res = d >= -e && d <= e; break;                                                                \
        case VM_CMP_NE: res = !(d >= -e && d <= e); break;                                                             \
        case VM_CMP_GE: res = d >= -e; break;                                                                          \
        default: res = d > e; break; /* VM_CMP_GT: preparation fuses no other kind */                                  \
        }                                                                                                              \
        const uint32_t branchAt = o + 4;                                                                               \
        const uint32_t bw = VM_Load<uint32_t>(code + branchAt);                                                        \
        pc = branchAt + 4;                                                                                             \
        VM_COUNT_BRANCH();                                                                                             \
        if (res == ((bw >> 24) == VM_BYTE_BT)) {                                                                       \
            pc = BranchTarget(branchAt, VM_WordBranchOffset(bw));                                                      \
            if (__builtin_expect(pc > length, 0)) goto op_branch_error;                                                \
        }                                                                                                              \
        VM_NEXT();                                                                                                     \
    }
    VM_FUSED_LOCAL_COMPARE(op_local_compare_short, true)
    VM_FUSED_LOCAL_COMPARE(op_local_compare, false)
#undef VM_FUSED_LOCAL_COMPARE

// The forms of pop.v (VMBuffer.h), as those of push.v.
op_pop_member : {
    // o.x = value: the scope value on top, the value below it.
    pc = at + 8;
    if (!VM_ObjectSemantics && VM_HAS(32) && VM_Var(sp)->kind == VALUE_OBJECT && VM_Var(sp)->pObj &&
        VM_World.setObjectValue) {
        const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
        RValue* v = VM_Var(sp + 16);
        RValue* c = nullptr;
        if (v->kind == VALUE_REAL && VM_World.plainCell) {
            if constexpr (!kChecked)
                c = SiteMemberCell(VMBuffer_JumpMemberSite(jumps, at), VM_Var(sp)->pObj);
            else
                c = KeptPlainCell(VM_Var(sp)->pObj, id);
        }
        if (c && c->kind == VALUE_REAL) { // number over a number in a plain data slot (its attributes kept)
            StoreNumberOver(c, v);
            g_ArrayIndexError.set = 0;
            sp += 32;
            VM_NEXT();
        }
        if (v->kind != VALUE_UNSET && VM_World.setObjectValue(VM_Var(sp)->pObj, id, VM_NO_INDEX, v)) {
            RValue_Free(v);
            sp += 32;
            VM_NEXT();
        }
    }
    goto op_generic;
}

op_pop_self : {
    // self.v = number over a number in a plain data slot of self: the number and the value's flags, the slot
    // keeping its attributes.
    VM_NEED(16);
    QBObjectBase* const self = run->self;
    const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    RValue* v = VM_Var(sp);
    if (id < VM_BUILTIN_VARIABLE_LIMIT) {
        // argument0 .. argument15: the running script's own argument N (one it was given), as the built-in's setter
        // stores it; a number over a number in place.
        const uint32_t n = static_cast<uint32_t>(id - VM_World.argument0Id);
        if (__builtin_expect(n < VM_ARGUMENT_VARIABLES, 0) && VM_World.argument0Id > 0) {
            if (self && VM_World.plainCell && static_cast<int32_t>(n) < VM_CurrentArgCount &&
                VM_CurrentArgs[n].kind == VALUE_REAL && v->kind == VALUE_REAL) {
                VM_CurrentArgs[n].val = v->val;
                VM_CurrentArgs[n].flags = v->flags & ~RVALUE_FLAG_OWNS_PTR;
                g_ArrayIndexError.set = 0;
                pc = at + 8;
                sp += 16;
                VM_NEXT();
            }
            goto op_generic;
        }
        // A real number into a built-in variable of the instance last shown to be one, kept as a float (x, y, ...), first:
        // no self is never that instance.
        if (v->kind == VALUE_REAL && KnownRealStore(self, id, v->val)) {
            g_ArrayIndexError.set = 0;
            pc = at + 8;
            sp += 16;
            VM_NEXT();
        }
    }
    // pc is set where each path leaves (the handler path sets its own), as in the arithmetic's.
    if (!self || !VM_World.plainCell) goto op_generic;
    // A built-in variable (x, speed, ...) has no cell: a real number into one the world keeps as one (x, y, ...) is
    // stored at once, anything else goes to the world's setter.
    RValue* c = nullptr;
    if (v->kind == VALUE_REAL && id >= VM_BUILTIN_VARIABLE_LIMIT) {
        // The cell self keeps, when it holds a number, first and alone: one test of its kind.
        if (!(c = const_cast<RValue*>(KeptCellFirst(self, id, VALUE_REAL)))) c = KeptPlainCell(self, id);
    } else if (v->kind == VALUE_REAL && BuiltinRealStore(run->self, id, v->val)) {
        g_ArrayIndexError.set = 0;
        sp += 16;
        pc = at + 8;
        VM_NEXT();
    } else if (v->kind == VALUE_REAL && self->m_kind == OBJECT_KIND_STRUCT) {
        c = KeptPlainCell(self, id); // a struct's field named like an instance variable is an ordinary field
    }
    if (c && c->kind == VALUE_REAL) {
        StoreNumberOver(c, v);
        g_ArrayIndexError.set = 0;
        sp += 16;
        pc = at + 8;
        VM_NEXT();
    }
    // A number into any other variable of self (a built-in one among them) through the world's setter, as the
    // handler stores it; a store that fails takes the handler, which reports it.
    if (!c && v->kind == VALUE_REAL && VM_World.setObjectValue) {
        pc = at + 8;
        VM_SAVE_PC();
        if (StoreSelfThroughWorld(run, id, at, sp, v)) {
            sp += 16;
            VM_NEXT();
        }
    }
    goto op_generic;
}

op_pop_self_builtin : {
    // self.v = number into a built-in variable of self other than an argument (VM_FORM_POP_SELF_BUILTIN): a real number
    // into one the world keeps as a float, self being the instance last shown to be one (KnownRealStore), at once; any
    // other case as op_pop_self takes it.
    VM_NEED(16);
    const RValue* const v = VM_Var(sp);
    if (v->kind == VALUE_REAL &&
        KnownRealStore(run->self, static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK), v->val)) {
        g_ArrayIndexError.set = 0;
        pc = at + 8;
        sp += 16;
        VM_NEXT();
    }
    goto op_pop_self;
}

op_pop_global : {
    // global.v = number over a number: the global store keeps the slot's flags, so only the number changes.
    pc = at + 8;
    if (!VM_World.globalCell || !VM_World.globalSet) goto op_generic;
    VM_NEED(16);
    RValue* v = VM_Var(sp);
    const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    RValue* c = v->kind == VALUE_REAL ? KeptGlobalCell(id) : nullptr;
    if (c && c->kind == VALUE_REAL) {
        c->val = v->val;
        g_ArrayIndexError.set = 0;
        sp += 16;
        VM_NEXT();
    }
    goto op_generic;
}

op_pop_local_element : {
    // a[i] = number into an unshared local array (index on top, the value below it): over a number element, or one past
    // the last element while the storage has room for it (the array claimed by the current owner, as a store claims
    // it, and one longer).
    pc = at + 8;
    VM_NEED(VM_SLOT4 + 16);
    RValue* c = VM_OPERAND_LOCAL();
    int32_t index = VM_Load<int32_t>(sp);
    RValue* v = VM_Var(sp + VM_SLOT4);
    if (c && c->kind == VALUE_ARRAY && c->pArray && c->pArray->m_refCount == 1 && c->pArray->m_arrayFlags == 0 &&
        index >= 0 && v->kind == VALUE_REAL) {
        RefDynamicArrayOfRValue* a = c->pArray;
        if (index < a->m_length && a->m_elements[index].kind == VALUE_REAL) {
            a->m_elements[index].val = v->val;
            a->m_elements[index].flags = v->flags;
            sp += VM_SLOT4 + 16;
            VM_NEXT();
        }
        if (index == a->m_length && index < a->Capacity()) {
            RefArray_MarkOwner(a);
            a->m_elements[index] = RValue_MakeReal(v->val);
            a->m_elements[index].flags = v->flags & ~RVALUE_FLAG_OWNS_PTR;
            a->m_length = index + 1;
            g_ArrayIndexError.set = 0;
            sp += VM_SLOT4 + 16;
            VM_NEXT();
        }
    }
    goto op_generic;
}

op_pop_local : {
    // pop.v.v / pop.v.i into a local, whole: the hottest store.
    pc = at + 8;
    RValue* c = VM_OPERAND_LOCAL();
    if (__builtin_expect(!c, 0)) goto op_generic;
    // The word's second type (VM_WordType2) from its one byte.
    if ((code[at + 2] >> 4) == VM_T_VAR) {
        VM_NEED(16);
        RValue* v = VM_Var(sp);
        if (BothReal(v, c)) {
            c->val = v->val; // number over number, told by one test: nothing to release
            c->flags = v->flags;
        } else if (v->kind != VALUE_REAL) {
            goto op_generic;
        } else {
            // A local's first store (nothing to release): the copy the handler's store makes. A local no store has reached
            // holds nothing (unset), the usual case, tested first; the empty asm keeps gcc from making the two tests one
            // switch, which it orders by value (undefined first).
            if (c->kind != VALUE_UNSET) {
                __asm__ volatile("");
                if (c->kind != VALUE_UNDEFINED) goto op_generic;
            }
            c->val = v->val;
            c->flags = v->flags & ~RVALUE_FLAG_OWNS_PTR;
            c->kind = VALUE_REAL;
        }
        sp += 16;
    } else { // a typed item (i, d, l or b) over a cell holding nothing to release, as the handler's store makes it
        VM_WORD();
        VM_NEED(VM_SlotSize(w >> 20));
        if (c->kind != VALUE_REAL && c->kind != VALUE_UNSET && c->kind != VALUE_UNDEFINED) goto op_generic;
        switch (VM_WordType2(w)) {
        case VM_T_INT: *c = RValue_MakeReal(VM_Load<int32_t>(sp)); break;
        case VM_T_DOUBLE: *c = RValue_MakeReal(VM_Load<double>(sp)); break;
        case VM_T_LONG: *c = RValue_MakeInt64(VM_Load<int64_t>(sp)); break;
        default: *c = RValue_MakeBool(VM_Load<int32_t>(sp) != 0); break;
        }
        sp += VM_SlotSize(w >> 20);
    }
    VM_NEXT();
}

// The sequences of data access (VMBuffer.h), in one step while their values are numbers: the same steps as the inline
// forms of their instructions one by one (which they take otherwise, from the first).
op_push_element_at_local : {
    // push.l.v I; conv.v.i; push.v local.A[]: a number element of a local array at the index local I holds.
    const RValue* i = VM_OPERAND_LOCAL();
    const RValue* c = VM_LOCAL(static_cast<int>(VM_Load<uint32_t>(code + at + 16) & VM_VAR_ID_MASK));
    if (i && c && i->kind == VALUE_REAL && i->val > -2147483649.0 && i->val < 2147483648.0 && c->kind == VALUE_ARRAY &&
        c->pArray) {
        const int32_t index = static_cast<int32_t>(i->val); // truncation toward zero, as conv.v.i
        const RefDynamicArrayOfRValue* a = c->pArray;
        if (index >= 0 && index < a->m_length && a->m_elements[index].kind == VALUE_REAL) {
            pc = at + 20;
            sp -= 16;
            *VM_Var(sp) = a->m_elements[index];
            VM_NEXT();
        }
    }
    goto op_pushloc;
}

op_pop_element_at_local : {
    // push.l.v I; conv.v.i; pop.v.v local.A[]: the number on top stored into an unshared local array at the index local
    // I holds, over a number element or one past the last element while the storage has room (op_pop_local_element).
    VM_NEED(16);
    const RValue* i = VM_OPERAND_LOCAL();
    RValue* c = VM_LOCAL(static_cast<int>(VM_Load<uint32_t>(code + at + 16) & VM_VAR_ID_MASK));
    const RValue* v = VM_Var(sp);
    if (i && c && i->kind == VALUE_REAL && i->val > -2147483649.0 && i->val < 2147483648.0 && c->kind == VALUE_ARRAY &&
        c->pArray && c->pArray->m_refCount == 1 && c->pArray->m_arrayFlags == 0 && v->kind == VALUE_REAL) {
        const int32_t index = static_cast<int32_t>(i->val);
        RefDynamicArrayOfRValue* a = c->pArray;
        if (index >= 0 && index < a->m_length && a->m_elements[index].kind == VALUE_REAL) {
            a->m_elements[index].val = v->val;
            a->m_elements[index].flags = v->flags;
            pc = at + 20;
            sp += 16;
            VM_NEXT();
        }
        if (index >= 0 && index == a->m_length && index < a->Capacity()) {
            RefArray_MarkOwner(a);
            a->m_elements[index] = RValue_MakeReal(v->val);
            a->m_elements[index].flags = v->flags & ~RVALUE_FLAG_OWNS_PTR;
            a->m_length = index + 1;
            g_ArrayIndexError.set = 0;
            pc = at + 20;
            sp += 16;
            VM_NEXT();
        }
    }
    goto op_pushloc;
}

// push.l.v L; push.i.e K; add.i.v (sub, mul): L with K added (taken, multiplied) pushed, the local left as it is.
#define VM_PUSH_LOCAL_ARITH(label, OPER, kShort)                                                                       \
    label : {                                                                                                          \
        const RValue* c = VM_OPERAND_LOCAL();                                                                          \
        if (__builtin_expect(!c || c->kind != VALUE_REAL, 0)) goto op_pushloc;                                         \
        uint32_t klen = 4;                                                                                             \
        const double v =                                                                                               \
            c->val OPER(kShort ? static_cast<double>(static_cast<int16_t>(VM_Load<uint32_t>(code + at + 8)))           \
                               : FusedConstant(code, at + 8, &klen));                                                  \
        const uint32_t flags = c->flags & ~RVALUE_FLAG_OWNS_PTR;                                                       \
        pc = at + 12 + klen;                                                                                           \
        sp -= 16;                                                                                                      \
        VM_Var(sp)->val = v;                                                                                           \
        VM_Var(sp)->flags = flags;                                                                                     \
        VM_Var(sp)->kind = VALUE_REAL;                                                                                 \
        VM_NEXT();                                                                                                     \
    }
    VM_PUSH_LOCAL_ARITH(op_push_local_add, +, true)
    VM_PUSH_LOCAL_ARITH(op_push_local_sub, -, true)
    VM_PUSH_LOCAL_ARITH(op_push_local_mul, *, true)
    VM_PUSH_LOCAL_ARITH(op_push_local_add_k, +, false)
    VM_PUSH_LOCAL_ARITH(op_push_local_sub_k, -, false)
    VM_PUSH_LOCAL_ARITH(op_push_local_mul_k, *, false)
#undef VM_PUSH_LOCAL_ARITH

// add.v.v (sub, mul); pop.v.v L: two numbers added (...) into a local holding a number, the result keeping the left
// operand's flags as the arithmetic leaves them.
#define VM_ARITH_POP_LOCAL(label, labelVV, OPER)                                                                       \
    label : {                                                                                                          \
        VM_NEED(32);                                                                                                   \
        const RValue* r = VM_Var(sp);                                                                                  \
        const RValue* l = VM_Var(sp + 16);                                                                             \
        RValue* c = VM_LOCAL(static_cast<int>(VM_Load<uint32_t>(code + at + 8) & VM_VAR_ID_MASK));                     \
        if (c && c->kind == VALUE_REAL && r->kind == VALUE_REAL && l->kind == VALUE_REAL) {                            \
            c->val = l->val OPER r->val;                                                                               \
            c->flags = l->flags;                                                                                       \
            pc = at + 12;                                                                                              \
            sp += 32;                                                                                                  \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
        goto labelVV;                                                                                                  \
    }
    VM_ARITH_POP_LOCAL(op_add_vv_pop_local, op_add_vv, +)
    VM_ARITH_POP_LOCAL(op_sub_vv_pop_local, op_sub_vv, -)
    VM_ARITH_POP_LOCAL(op_mul_vv_pop_local, op_mul_vv, *)
#undef VM_ARITH_POP_LOCAL

op_self_add : {
    // push.v self.V; push.i.e K; add.i.v / sub.i.v; pop.v.v self.V: V with K added (taken) stored back while V holds a
    // number: in place in a plain data slot of self, or read and stored through the world's whole-variable getter and
    // setter (a built-in variable), each call noted as its own instruction notes it, the stored value on the stack as
    // the store finds it there (op_push_self, op_pop_self); anything else one by one.
    if (!run->self || !VM_World.plainCell) goto op_push_self;
    const int id = static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK);
    uint32_t klen;
    const double k = FusedConstant(code, at + 8, &klen);
    const bool sub = (VM_Load<uint32_t>(code + at + 8 + klen) >> 24) == VM_BYTE_SUB;
    if (VM_World.argument0Id > 0 && static_cast<uint32_t>(id - VM_World.argument0Id) < VM_ARGUMENT_VARIABLES)
        goto op_push_self;
    if (id >= VM_BUILTIN_VARIABLE_LIMIT) {
        RValue* c = KeptPlainCell(run->self, id);
        if (!c || c->kind != VALUE_REAL) goto op_push_self;
        c->val = sub ? c->val - k : c->val + k;
        c->flags &= ~RVALUE_FLAG_OWNS_PTR;
        g_ArrayIndexError.set = 0;
        pc = at + 20 + klen;
        VM_NEXT();
    }
    if (!VM_World.getObjectValue || !VM_World.setObjectValue) goto op_push_self;
    pc = at + 8;
    VM_SAVE_PC();
    RValue res;
    if (!ReadSelfThroughWorld(run, id, at, sp, &res) || res.kind != VALUE_REAL) {
        RValue_Free(&res);
        goto op_generic; // the read, by the handler
    }
    res.val = sub ? res.val - k : res.val + k;
    // The store, as pop.v.v self.V makes it.
    at += 12 + klen;
    pc = at + 8;
    sp -= 16;
    *VM_Var(sp) = res;
    VM_SAVE_PC();
    if (StoreSelfThroughWorld(run, id, at, sp, VM_Var(sp))) {
        sp += 16;
        VM_NEXT();
    }
    goto op_generic; // the store, by the handler, which reports it
}

op_global_add : {
    // push.v global.V; push.i.e K; add.i.v / sub.i.v; pop.v.v global.V: V with K added (taken) in place while it holds a
    // number, its flags kept (op_push_global, op_pop_global); anything else one by one.
    if (VM_World.globalCell && VM_World.globalGet && VM_World.globalSet) {
        RValue* c = KeptGlobalCell(static_cast<int>(VM_Load<uint32_t>(operand) & VM_VAR_ID_MASK));
        if (c && c->kind == VALUE_REAL) {
            uint32_t klen;
            const double k = FusedConstant(code, at + 8, &klen);
            c->val = (VM_Load<uint32_t>(code + at + 8 + klen) >> 24) == VM_BYTE_SUB ? c->val - k : c->val + k;
            g_ArrayIndexError.set = 0;
            pc = at + 20 + klen;
            VM_NEXT();
        }
    }
    goto op_push_global_lookup; // the position has no record
}

op_push_local_member : {
    // push.l.v O; push.v value.V: a number in a plain data slot of the struct local O holds, pushed (the struct
    // reference the local's read would push is replaced by it at once: nothing to count or release); anything else one
    // by one (op_pushloc, op_push_member).
    const RValue* o = VM_OPERAND_LOCAL();
    if (o && o->kind == VALUE_OBJECT && o->pObj && VM_World.getObjectValue && VM_World.plainCell) {
        const RValue* c = KeptPlainCell(o->pObj, static_cast<int>(VM_Load<uint32_t>(code + at + 12) & VM_VAR_ID_MASK));
        if (c && c->kind == VALUE_REAL) {
            const double v = c->val;
            const uint32_t flags = c->flags & ~RVALUE_FLAG_OWNS_PTR;
            pc = at + 16;
            sp -= 16;
            VM_Var(sp)->val = v;
            VM_Var(sp)->flags = flags;
            VM_Var(sp)->kind = VALUE_REAL;
            VM_NEXT();
        }
    }
    goto op_pushloc;
}

op_pop_local_member : {
    // push.l.v O; pop.v.v value.V: the number on top stored over a number in a plain data slot of the struct local O
    // holds, the slot keeping its attributes (op_pop_member); anything else one by one.
    VM_NEED(16);
    const RValue* o = VM_OPERAND_LOCAL();
    const RValue* v = VM_Var(sp);
    if (!VM_ObjectSemantics && o && o->kind == VALUE_OBJECT && o->pObj && v->kind == VALUE_REAL &&
        VM_World.setObjectValue && VM_World.plainCell) {
        RValue* c = KeptPlainCell(o->pObj, static_cast<int>(VM_Load<uint32_t>(code + at + 12) & VM_VAR_ID_MASK));
        if (c && c->kind == VALUE_REAL) {
            StoreNumberOver(c, v);
            g_ArrayIndexError.set = 0;
            pc = at + 16;
            sp += 16;
            VM_NEXT();
        }
    }
    goto op_pushloc;
}

// Arithmetic on numbers: the forms by the kinds of the operands, and the opcode's own (which tells them first).
#define VM_ARITH_VV(OPER)                                                                                              \
    do {                                                                                                               \
        VM_NEED(32);                                                                                                   \
        RValue* r = VM_Var(sp);                                                                                        \
        RValue* l = VM_Var(sp + 16);                                                                                   \
        if (BothReal(r, l)) {                                                                                          \
            l->val = l->val OPER r->val;                                                                               \
            asm("" : "+r"(sp)); /* sp moved in place */                                                                \
            sp += 16;                                                                                                  \
            pc = at + 4;                                                                                               \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
    } while (0)
#define VM_ARITH_IV(OPER)                                                                                              \
    do {                                                                                                               \
        VM_NEED(VM_SLOT4 + 16);                                                                                        \
        RValue* l = VM_Var(sp + VM_SLOT4);                                                                             \
        if (l->kind == VALUE_REAL) {                                                                                   \
            l->val = l->val OPER static_cast<double>(VM_Load<int32_t>(sp));                                            \
            sp += VM_SLOT4;                                                                                            \
            pc = at + 4;                                                                                               \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
    } while (0)
// pc is set where each path leaves (op_typed_any sets its own): kept apart from `at` through the tests, it would hold a
// register of its own and cost a copy back into `at` at the dispatch.
#define VM_ARITH(label, labelVV, labelIV, OPER)                                                                        \
    labelVV:                                                                                                           \
    VM_ARITH_VV(OPER);                                                                                                 \
    goto op_typed_any;                                                                                                 \
    labelIV:                                                                                                           \
    VM_ARITH_IV(OPER);                                                                                                 \
    goto op_typed_any;                                                                                                 \
    label : {                                                                                                          \
        uint32_t pair = (VM_WORD() >> 16) & 0xFF;                                                                      \
        if (pair == 0x55) {                                                                                            \
            VM_ARITH_VV(OPER);                                                                                         \
        } else if (pair == 0x52) {                                                                                     \
            VM_ARITH_IV(OPER);                                                                                         \
        } else if (pair == 0x00) {                                                                                     \
            VM_NEED(16);                                                                                               \
            VM_Store<double>(sp + 8, VM_Load<double>(sp + 8) OPER VM_Load<double>(sp));                                \
            sp += 8;                                                                                                   \
            pc = at + 4;                                                                                               \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
        goto op_typed_any;                                                                                             \
    }
    VM_ARITH(op_add, op_add_vv, op_add_iv, +)
    VM_ARITH(op_sub, op_sub_vv, op_sub_iv, -)
    VM_ARITH(op_mul, op_mul_vv, op_mul_iv, *)
#undef VM_ARITH
#undef VM_ARITH_VV
#undef VM_ARITH_IV

// A comparison of numbers, and the fused form of one followed by a conditional branch (VMBuffer.h), which takes the
// branch at once: the same steps as the comparison and the branch one by one.
// The step after the operands (numbers l and r, the items ending at `end`) are taken, with `how` the comparison's kind.
#define VM_SET_RESULT(kBranch)                                                                                         \
    double d = l - r, e = VM_CompareEpsilon;                                                                           \
    bool res;                                                                                                          \
    switch (how) {                                                                                                     \
    case VM_CMP_LT: res = d < -e; break;                                                                               \
    case VM_CMP_LE: res = d <= e; break;                                                                               \
    case VM_CMP_EQ: res = d >= -e && d <= e; break;                                                                    \
    case VM_CMP_NE: res = !(d >= -e && d <= e); break;                                                                 \
    case VM_CMP_GE: res = d >= -e; break;                                                                              \
    case VM_CMP_GT: res = d > e; break;                                                                                \
    default: goto op_generic;                                                                                          \
    }                                                                                                                  \
    if (d != d) goto op_generic; /* infinities and NaN take the full path */                                           \
    if (kBranch) {                                                                                                     \
        const uint32_t bw = VM_Load<uint32_t>(code + at + 4);                                                          \
        VM_COUNT_BRANCH(); /* before the items go */                                                                   \
        sp = end;                                                                                                      \
        pc = at + 8;                                                                                                   \
        if (res == ((bw >> 24) == VM_BYTE_BT)) {                                                                       \
            pc = BranchTarget(at + 4, VM_WordBranchOffset(bw));                                                        \
            if (__builtin_expect(pc > length, 0)) goto op_branch_error;                                                \
        }                                                                                                              \
        VM_NEXT();                                                                                                     \
    }                                                                                                                  \
    sp = end - VM_SLOT4;                                                                                               \
    VM_Store<int32_t>(sp, res ? 1 : 0);                                                                                \
    VM_NEXT();
// In the loop running proven code, a comparison of two typed items followed by bt or bf (a pair form's, or set.i.i's)
// takes the steps of the comparison paths (VM_COMPARE_JUMP_FORM) from its jump's data (VMBuffer.h: such a form's
// position has it), no test of the kind or of the target at run time; NaN takes the full path.
#define VM_TYPED_SET_JUMP(TL, TR)                                                                                      \
    do {                                                                                                               \
        VM_COUNT_BRANCH(); /* first, with nothing to keep across its call (the handlers count again) */                \
        double d;                                                                                                      \
        CompareDifference<TL, TR>(sp, &d);                                                                             \
        const double e = VM_CompareEpsilon;                                                                            \
        if (__builtin_expect(d != d, 0)) goto op_generic;                                                              \
        const unsigned outcome = (d >= -e) + (d > e);                                                                  \
        sp += VM_SlotSize(TL) + VM_SlotSize(TR);                                                                       \
        pc = (VMBuffer_JumpData(jumps, at, 0) >> outcome) & 1 ? VMBuffer_JumpData(jumps, at, 4) : at + 8;              \
        VM_NEXT();                                                                                                     \
    } while (0)
#define VM_SET(label, kBranch)                                                                                         \
    label : {                                                                                                          \
        if constexpr (kBranch && !kChecked) VM_TYPED_SET_JUMP(VM_T_INT, VM_T_INT); /* the form's only pair */          \
        pc = at + 4;                                                                                                   \
        uint32_t pair = (VM_WORD() >> 16) & 0xFF;                                                                      \
        unsigned how = (w >> 8) & 0xF;                                                                                 \
        double l, r;                                                                                                   \
        uint8_t* end;                                                                                                  \
        VM_NEED(VM_SlotSize(pair) + VM_SlotSize(pair >> 4));                                                           \
        if (pair == 0x55 && BothReal(VM_Var(sp), VM_Var(sp + 16))) {                                                   \
            r = VM_Var(sp)->val;                                                                                       \
            l = VM_Var(sp + 16)->val;                                                                                  \
            end = sp + 32;                                                                                             \
        } else if (pair == 0x52 && VM_Var(sp + VM_SLOT4)->kind == VALUE_REAL) {                                        \
            r = VM_Load<int32_t>(sp);                                                                                  \
            l = VM_Var(sp + VM_SLOT4)->val;                                                                            \
            end = sp + VM_SLOT4 + 16;                                                                                  \
        } else if (pair == 0x22) {                                                                                     \
            r = VM_Load<int32_t>(sp);                                                                                  \
            l = VM_Load<int32_t>(sp + VM_SLOT4);                                                                       \
            end = sp + 2 * VM_SLOT4;                                                                                   \
        } else {                                                                                                       \
            goto op_typed_any;                                                                                         \
        }                                                                                                              \
        VM_SET_RESULT(kBranch)                                                                                         \
    }
    VM_SET(op_set, false)
    VM_SET(op_set_branch, true)
#undef VM_SET

// The fused comparisons whose operand kinds preparation told (set.v.v and set.i.v, then bt / bf).
op_set_branch_vv : {
    pc = at + 4;
    const unsigned how = (VM_WORD() >> 8) & 0xF;
    VM_NEED(32);
    if (!BothReal(VM_Var(sp), VM_Var(sp + 16))) goto op_typed_any;
    const double r = VM_Var(sp)->val, l = VM_Var(sp + 16)->val;
    uint8_t* const end = sp + 32;
    VM_SET_RESULT(true)
}
op_set_branch_iv : {
    pc = at + 4;
    const unsigned how = (VM_WORD() >> 8) & 0xF;
    VM_NEED(VM_SLOT4 + 16);
    if (VM_Var(sp + VM_SLOT4)->kind != VALUE_REAL) goto op_typed_any;
    const double r = VM_Load<int32_t>(sp), l = VM_Var(sp + VM_SLOT4)->val;
    uint8_t* const end = sp + VM_SLOT4 + 16;
    VM_SET_RESULT(true)
}
#undef VM_SET_RESULT

// The pair forms (VMBuffer.h): the typed arithmetic and comparisons on the operand types their form tells (add, sub and
// mul each by a form of its own, the other operations by the word's opcode); a comparison followed by bt or bf takes
// the branch at once, as op_set_branch does.
#define VM_PAIR_ARITH(label, TL, TR, kOp)                                                                              \
    label : {                                                                                                          \
        VM_NEED(VM_SlotSize(TL) + VM_SlotSize(TR));                                                                    \
        uint8_t* const r = NumBinary<TL, TR, NumClassOf(TL), NumClassOf(TR), kOp>(VM_WORD(), sp);                      \
        if (__builtin_expect(r == nullptr, 0)) {                                                                       \
            if (TL == VM_T_VAR || TR == VM_T_VAR) goto op_typed_any;                                                   \
            goto op_generic;                                                                                           \
        }                                                                                                              \
        sp = r;                                                                                                        \
        pc = at + 4;                                                                                                   \
        VM_NEXT();                                                                                                     \
    }
#define VM_PAIR_FORMS(n, name, TL, TR)                                                                                 \
    VM_PAIR_ARITH(op_binary_##name, TL, TR, 0)                                                                         \
    VM_PAIR_ARITH(op_add_pair_##name, TL, TR, VM_BYTE_ADD)                                                             \
    VM_PAIR_ARITH(op_sub_pair_##name, TL, TR, VM_BYTE_SUB)                                                             \
    VM_PAIR_ARITH(op_mul_pair_##name, TL, TR, VM_BYTE_MUL)                                                             \
    op_set_##name : {                                                                                                  \
        if constexpr (!kChecked && TL != VM_T_VAR && TR != VM_T_VAR) {                                                 \
            const uint32_t bw = VM_Load<uint32_t>(code + at + 4);                                                      \
            if ((bw >> 24) == VM_BYTE_BT || (bw >> 24) == VM_BYTE_BF) VM_TYPED_SET_JUMP(TL, TR);                       \
        }                                                                                                              \
        VM_NEED(VM_SlotSize(TL) + VM_SlotSize(TR));                                                                    \
        const int res = NumCompare<TL, TR>(VM_WORD(), sp);                                                             \
        if (__builtin_expect(res < 0, 0)) {                                                                            \
            if (TL == VM_T_VAR || TR == VM_T_VAR) goto op_typed_any;                                                   \
            goto op_generic;                                                                                           \
        }                                                                                                              \
        uint8_t* const end = sp + VM_SlotSize(TL) + VM_SlotSize(TR);                                                   \
        const uint32_t bw = VM_Load<uint32_t>(code + at + 4); /* the form is only where a whole word follows */        \
        if ((bw >> 24) == VM_BYTE_BT || (bw >> 24) == VM_BYTE_BF) {                                                    \
            VM_COUNT_BRANCH(); /* before the items go */                                                               \
            sp = end;                                                                                                  \
            pc = at + 8;                                                                                               \
            if ((res != 0) == ((bw >> 24) == VM_BYTE_BT)) {                                                            \
                pc = BranchTarget(at + 4, VM_WordBranchOffset(bw));                                                    \
                if (__builtin_expect(pc > length, 0)) goto op_branch_error;                                            \
            }                                                                                                          \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
        sp = end - VM_SLOT4;                                                                                           \
        VM_Store<int32_t>(sp, res);                                                                                    \
        pc = at + 4;                                                                                                   \
        VM_NEXT();                                                                                                     \
    }
    VM_TYPE_PAIRS(VM_PAIR_FORMS)
#undef VM_PAIR_FORMS
#undef VM_TYPED_SET_JUMP
#undef VM_PAIR_ARITH

// mod on a pair with a variable, and div, rem and the bitwise operations on two variables, a path per operation and
// pair (VMBuffer.h: VM_BinaryJumpSlot), which only the jumps of the loop running proven code reach: the steps of the
// pair's form with the operation known.
#define VM_BINARY_JUMP_PATH(k, pair, TL, TR, op, byte)                                                                 \
    op_##byte##_##pair : __attribute__((unused));                                                                      \
    if constexpr (kChecked) {                                                                                          \
        goto op_generic;                                                                                               \
    } else {                                                                                                           \
        uint8_t* const r = NumBinary<TL, TR, NumClassOf(TL), NumClassOf(TR), byte>(VM_WORD(), sp);                     \
        if (__builtin_expect(r == nullptr, 0)) goto op_typed_any;                                                      \
        sp = r;                                                                                                        \
        pc = at + 4;                                                                                                   \
        VM_NEXT();                                                                                                     \
    }
    VM_BINARY_JUMPS_OF(VM_BINARY_JUMP_PATH)
#undef VM_BINARY_JUMP_PATH

// The comparisons followed by bt or bf with a path of their own per operand pair (VMBuffer.h: VM_CompareJump), which
// only the jumps of the loop running proven code reach: the same steps as the forms of their pair (op_set_branch_vv,
// op_set_branch_iv, the pair forms' op_set_), the outcomes that take the branch and its target read from the jump's
// data. The outcome of a difference d that is no NaN, with the tolerance e > 0: less (d < -e), equal or greater
// (d > e). The checking loop has no way to them and compiles none of their steps.
#define VM_COMPARE_JUMP_FORM(pair, TL, TR)                                                                             \
    op_compare_##pair : __attribute__((unused));                                                                       \
    if constexpr (kChecked) {                                                                                          \
        goto op_generic;                                                                                               \
    } else {                                                                                                           \
        VM_NEED(VM_SlotSize(TL) + VM_SlotSize(TR));                                                                    \
        VM_COUNT_BRANCH(); /* first, with nothing to keep across its call (the handlers count again) */                \
        double d;                                                                                                      \
        if (!CompareDifference<TL, TR>(sp, &d)) goto op_typed_any;                                                     \
        const double e = VM_CompareEpsilon;                                                                            \
        if (__builtin_expect(d != d, 0)) goto op_generic; /* NaN takes the full path */                                \
        const unsigned outcome = (d >= -e) + (d > e);                                                                  \
        sp += VM_SlotSize(TL) + VM_SlotSize(TR);                                                                       \
        pc = (VMBuffer_JumpData(jumps, at, 0) >> outcome) & 1 ? VMBuffer_JumpData(jumps, at, 4) : at + 8;              \
        VM_NEXT();                                                                                                     \
    }
    VM_COMPARE_JUMP_PAIRS(VM_COMPARE_JUMP_FORM)
#undef VM_COMPARE_JUMP_FORM

// The typed arithmetic (mul to shr, mode 0) and comparisons (lt to gt) that an inline form left because a variable
// operand holds something other than a real or a bool: while each holds a number (a 32-bit or 64-bit integer among
// them), the typed path as a variable holding that number takes it (NumTypedAnyVar); anything else takes the handler.
op_typed_any : {
    VM_WORD();
    const unsigned op = w >> 24, mode = (w >> 8) & 0xF;
    VM_NEED(VM_SlotSize(VM_WordType1(w)) + VM_SlotSize(VM_WordType2(w)));
    if (op == VM_BYTE_SET) {
        if (mode < VM_CMP_LT || mode > VM_CMP_GT || ((w >> 12) & 0xF) != 0 || at + 8 > length) goto op_generic;
        const intptr_t res = NumTypedByWord<true>(w, sp);
        if (res < 0) goto op_generic;
        // As the pair forms end: a bt or bf that follows takes the result at once; else it is pushed.
        uint8_t* const end = sp + VM_SlotSize(VM_WordType1(w)) + VM_SlotSize(VM_WordType2(w));
        const uint32_t bw = VM_Load<uint32_t>(code + at + 4);
        if ((bw >> 24) == VM_BYTE_BT || (bw >> 24) == VM_BYTE_BF) {
            VM_COUNT_BRANCH(); /* before the items go */
            sp = end;
            pc = at + 8;
            if ((res != 0) == ((bw >> 24) == VM_BYTE_BT)) {
                pc = BranchTarget(at + 4, VM_WordBranchOffset(bw));
                if (__builtin_expect(pc > length, 0)) goto op_branch_error;
            }
            VM_NEXT();
        }
        sp = end - VM_SLOT4;
        VM_Store<int32_t>(sp, static_cast<int32_t>(res));
        pc = at + 4;
        VM_NEXT();
    }
    if (op < VM_BYTE_MUL || op > VM_BYTE_SHR || op == VM_BYTE_NEG || op == VM_BYTE_NOT || mode != 0) goto op_generic;
    const intptr_t r = NumTypedByWord<false>(w, sp);
    if (r == 0) goto op_generic;
    sp = reinterpret_cast<uint8_t*>(r);
    pc = at + 4;
    VM_NEXT();
}

// conv, neg and not dispatch a second time, on the word's types (typeLabels): each pair (each type) has a path of its own,
// as the binary forms do, where one form's byte would have to tell the types apart at run time.
op_conv_typed:
    goto* typeLabels[kConvLabels + ((VM_WORD() >> 16) & 0xFF)];
op_neg_typed:
    goto* typeLabels[kNegLabels + VM_WordType1(VM_WORD())];
op_not_typed:
    goto* typeLabels[kNotLabels + VM_WordType1(VM_WORD())];

#define VM_CONV_FORMS(n, name, TL, TR)                                                                                 \
    op_conv_##name : {                                                                                                 \
        VM_NEED(VM_SlotSize(TL));                                                                                      \
        uint8_t* const r = NumConv<TL, TR>(sp);                                                                        \
        if (__builtin_expect(r == nullptr, 0)) goto op_generic;                                                        \
        sp = r;                                                                                                        \
        pc = at + 4;                                                                                                   \
        VM_NEXT();                                                                                                     \
    }
    VM_TYPE_PAIRS(VM_CONV_FORMS)
#undef VM_CONV_FORMS
#define VM_UNARY_FORMS(name, T)                                                                                        \
    op_neg_##name : VM_NEED(VM_SlotSize(T));                                                                           \
    if (__builtin_expect(!NumUnary<false, T>(sp), 0)) goto op_generic;                                                 \
    pc = at + 4;                                                                                                       \
    VM_NEXT();                                                                                                         \
    op_not_##name : VM_NEED(VM_SlotSize(T));                                                                           \
    if (__builtin_expect(!NumUnary<true, T>(sp), 0)) goto op_generic;                                                  \
    pc = at + 4;                                                                                                       \
    VM_NEXT();
    VM_UNARY_FORMS(d, VM_T_DOUBLE)
    VM_UNARY_FORMS(i, VM_T_INT)
    VM_UNARY_FORMS(l, VM_T_LONG)
    VM_UNARY_FORMS(b, VM_T_BOOL)
    VM_UNARY_FORMS(v, VM_T_VAR)
#undef VM_UNARY_FORMS

op_b:
    VM_WORD();
    pc = at + 4;
    VM_COUNT_BRANCH();
    pc = BranchTarget(at, VM_WordBranchOffset(w));
    if (__builtin_expect(pc > length, 0)) goto op_branch_error;
    VM_NEXT();

op_bt : {
    VM_WORD();
    pc = at + 4;
    VM_COUNT_BRANCH();
    VM_NEED(VM_SLOT4);
    int32_t b = VM_Load<int32_t>(sp);
    sp += VM_SLOT4;
    if (b != 0) {
        pc = BranchTarget(at, VM_WordBranchOffset(w));
        if (__builtin_expect(pc > length, 0)) goto op_branch_error;
    }
    VM_NEXT();
}

op_bf : {
    VM_WORD();
    pc = at + 4;
    VM_COUNT_BRANCH();
    VM_NEED(VM_SLOT4);
    int32_t b = VM_Load<int32_t>(sp);
    sp += VM_SLOT4;
    if (b == 0) {
        pc = BranchTarget(at, VM_WordBranchOffset(w));
        if (__builtin_expect(pc > length, 0)) goto op_branch_error;
    }
    VM_NEXT();
}

op_branch_error:
    VM_SAVE_PC();
    // pc is the target as a 32-bit sum: one before the start wrapped round (no target is as far as 2^31 away)
    VM_RaiseError(run, "branch target %lld outside the code (length %u)",
                  static_cast<long long>(static_cast<int32_t>(pc)), length);
    VM_LOAD_STATE();
    goto dispatch;

op_conv:
    VM_WORD();
    pc = at + 4;
    VM_NEED(VM_SlotSize(w >> 16));
    if (((w >> 16) & 0xFF) == 0x52 && ((w >> 8) & 0xF) == 0) { // int to variable
        int32_t i = VM_Load<int32_t>(sp);
        sp -= 16 - VM_SLOT4;
        VM_Var(sp)->val = i;
        VM_Var(sp)->kind = VALUE_REAL;
        VM_NEXT();
    }
    if (((w >> 16) & 0xFF) == 0x25 && ((w >> 8) & 0xF) == 0) { // variable to int (array indices)
        RValue* v = VM_Var(sp);
        if (v->kind == VALUE_REAL && v->val > -2147483649.0 && v->val < 2147483648.0) {
            int32_t i = static_cast<int32_t>(v->val); // truncation toward zero, as the handler does in range
            sp += 16 - VM_SLOT4;
            VM_Store<int32_t>(sp, i);
            VM_NEXT();
        }
    }
    if (((w >> 16) & 0xFF) == 0x45 && ((w >> 8) & 0xF) == 0) { // variable to bool
        RValue* v = VM_Var(sp);
        if (v->kind == VALUE_REAL || v->kind == VALUE_BOOL) {
            int32_t b = v->val > 0.5;
            sp += 16 - VM_SLOT4;
            VM_Store<int32_t>(sp, b);
            VM_NEXT();
        }
    }
    goto op_generic;

op_call : {
    // call.i of a built-in or anything else; a script index takes op_call_script (which preparation gives such a call
    // whenever the whole instruction is there).
    if (VM_WordType1(VM_WORD()) != VM_T_INT) goto op_generic;
    const int32_t fn = VM_Load<int32_t>(operand);
    if (fn >= VM_FUNC_SCRIPT_BASE && fn <= VM_FUNC_EXTENSION_BASE && fn != VM_FUNC_SCRIPT_DYNAMIC) goto op_call_script;
    pc = at + 8;
    VM_NEED(16u * static_cast<uint16_t>(w));
    run->currentPc = at;
    VM_SAVE_PC();
    if (fn >= 0 && fn < VM_FUNC_SCRIPT_BASE) {
        // @@This@@, the self a method call pushes below its callee: self as a value at once, as its routine gives it (the
        // profiler, when it measures, sees the call as any other).
        if (static_cast<uint16_t>(w) == 0 && !g_ProfilerActive) {
            const BuiltinFunction* const rec = Function_GetRecord(fn);
            if (rec && rec->routine == g_ThisRoutine && g_ThisRoutine) {
                sp -= 16;
                *VM_Var(sp) = RValue_MakeObject(run->self);
                VM_NEXT();
            }
        }
        sp = VM_CallBuiltin(fn, static_cast<uint16_t>(w), sp, run, true);
        // A built-in that returns leaves the run in its code, after the call, with its stack block, its frame and its
        // proof: the loop's state holds, and the run goes on at once. One that ended the run (an error in error-capture
        // mode moves its pc to the end) takes the way of every handler.
        if (__builtin_expect(run->pc == pc, 1)) {
            VM_CurrentExec = run;
            VM_NEXT();
        }
    } else {
        sp = DoCall(w, sp, const_cast<uint8_t*>(operand), run);
    }
    VM_CurrentExec = run;
    VM_LOAD_STATE();
    goto dispatch;
}

op_call_script : {
    // call.i of a script index (VMBuffer.h: VM_FORM_CALL_SCRIPT; the word's type and the index's range are known).
    VM_WORD();
    pc = at + 8;
    VM_NEED(16u * static_cast<uint16_t>(w));
    CCode* script = VM_ScriptCode(VM_Load<int32_t>(operand) - VM_FUNC_SCRIPT_BASE);
    const CCode::CallPlan* plan = VM_CallPlanOf(script);
    if (uint8_t* entered = VM_EnterScript(script, plan, static_cast<uint16_t>(w), sp, run, pc, !kChecked)) {
        // The callee's first instruction at once: its pc is within the code (at its end at the most) and the entry made
        // sure of the room its items need. The loop's state is the plan's, as VM_LOAD_STATE would read it back from the
        // run (its items start at its own locals, just made).
        sp = entered;
        code = run->codeBytes;
        pc = plan->startPc;
        length = static_cast<uint32_t>(plan->size);
        forms = plan->forms;
        jumps = reinterpret_cast<const uint8_t*>(plan->jumps);
        locals = VM_Var(entered);
        localsCount = plan->localsCount;
        base = entered;
        if ((plan->proven && (!kChecked || !run->itemsChecked)) == kChecked) goto switch_form;
        VM_NEXT();
    }
    // The call made by VM_PushFrame, which reports its errors at the call instruction (a call entered in place raises
    // none: the callee's instructions set the run's offset as they need it).
    run->currentPc = at;
    VM_SAVE_PC();
    sp = VM_PushFrame(script, static_cast<uint16_t>(w), sp, run, nullptr, nullptr);
    VM_LOAD_STATE();
    goto dispatch;
}

op_ret:
    if (VM_WordType1(VM_WORD()) != VM_T_VAR) goto op_generic;
op_ret_v: // ret.v (VMBuffer.h: VM_FORM_RET_V)
    if (run->callDepth == 0) goto op_generic;
    VM_NEED(16);
    {
        VMFrame* f = run->frame;
        if (f && f->marker == VM_FRAME_MARKER && f->callerCode) {
            // Back in the caller after its call instruction (within its code), with fewer items than it had there, and the
            // result moved from where it lies, below the callee's frame and locals (which leaving the call does not write),
            // to the caller's result slot. The run's pc comes back with the caller's state.
            const uint8_t* const value = sp;
            const bool proven = VM_BACK_TO_CALLER(f);
            std::memcpy(sp, value, 16);
            if (proven == kChecked) goto switch_form;
            VM_NEXT();
        }
        RValue v;
        std::memcpy(&v, sp, 16);
        pc = at + 4;
        VM_SAVE_PC();
        sp = VM_ReturnFromCall(sp + 16, run) - 16;
        std::memcpy(sp, &v, 16);
        VM_LOAD_STATE();
    }
    goto dispatch;

op_popz:
    VM_WORD();
    VM_NEED(VM_SlotSize(w >> 16));
    if (VM_WordType1(w) == VM_T_VAR) {
        pc = at + 4;
        // A value holding nothing to release (VM_KINDS_HOLDING), and not an absent one (which the handler reports): a
        // real, the usual case, told first and alone.
        if (__builtin_expect(VM_Var(sp)->kind == VALUE_REAL, 1)) {
            sp += 16;
            VM_NEXT();
        }
        const uint32_t k = VM_Var(sp)->kind & MASK_KIND_RVALUE;
        if (k - VALUE_STRING > VALUE_PTR - VALUE_STRING && k != VALUE_UNSET) {
            sp += 16;
            VM_NEXT();
        }
        goto op_generic;
    }
    if (VM_WordType1(w) != VM_T_STRING && VM_SlotSize(w >> 16) != 0) {
        sp += VM_SlotSize(w >> 16); // a typed number: nothing to release
        pc = at + 4;                // set on the way out, as in the arithmetic's
        VM_NEXT();
    }
    goto op_generic;

op_exit:
    // The end of the outermost code (an event's last instruction): the run ends as at the end of the code. Leaving a
    // script call gives the caller undefined, as op_ret gives it the value (the handler's way otherwise).
    if (run->callDepth != 0) {
        VM_WORD();
        pc = at + 4;
        VMFrame* f = run->frame;
        if (!f || f->marker != VM_FRAME_MARKER || !f->callerCode) goto op_generic;
        const bool proven = VM_BACK_TO_CALLER(f);
        *VM_Var(sp) = RValue_MakeUndefined();
        if (proven == kChecked) goto switch_form;
        VM_NEXT();
    }
    pc = length;
    goto end_of_code;

op_pop_argument : {
    // argument N = number (by id or by position, whole) over an argument holding a number: the copy the handler's store
    // makes.
    pc = at + 8;
    VM_NEED(16);
    const uint32_t ref = VM_Load<uint32_t>(operand);
    RValue* c = nullptr;
    if (VM_WordFieldSigned(VM_WORD()) == VM_SCOPE_ARGPOS) {
        const int32_t n = static_cast<int32_t>(ref & 0xFF);
        if (n < VM_CurrentArgCount) c = &VM_CurrentArgs[n];
    } else if (VM_World.argument0Id > 0) {
        const uint32_t n = static_cast<uint32_t>(static_cast<int>(ref & VM_VAR_ID_MASK) - VM_World.argument0Id);
        if (static_cast<int>(ref & VM_VAR_ID_MASK) >= VM_World.argument0Id && n < run->argCount) c = &run->args[n];
    }
    RValue* v = VM_Var(sp);
    if (!c || c->kind != VALUE_REAL || v->kind != VALUE_REAL) goto op_generic;
    c->val = v->val;
    c->flags = v->flags & ~RVALUE_FLAG_OWNS_PTR;
    g_ArrayIndexError.set = 0;
    sp += 16;
    VM_NEXT();
}

// The stores through an object index or an instance id in the word (op_pop_selected, op_pop_selected_element) where
// the position's record keeps few cells (VMBuffer.h: VM_SelectedStoreJump: a whole store's one or two, an element
// store's two), which only the jumps of the loop running proven code reach: while the record is current and the value
// a number, into that many cells (or their arrays) with no test of the count; otherwise as the form's path takes it.
#define VM_POP_SELECTED_KEPT(label, kItems, kValueAt, kForm, OTHER_LABEL, STORE)                                       \
    label:                                                                                                             \
    __attribute__((unused));                                                                                           \
    if constexpr (!kChecked) {                                                                                         \
        VM_NEED(kItems);                                                                                               \
        const RValue* const v = VM_Var(sp + (kValueAt));                                                               \
        const VMSelectedSite* const s = VMBuffer_JumpSite(jumps, at);                                                  \
        if (__builtin_expect(v->kind == VALUE_REAL && SiteCurrent(s), 1)) {                                            \
            if (!(STORE)) goto OTHER_LABEL;                                                                            \
            pc = at + 8;                                                                                               \
            sp += kItems;                                                                                              \
            VM_NEXT();                                                                                                 \
        }                                                                                                              \
    }                                                                                                                  \
    goto* labels[kForm]; /* an indirect jump: no register is set up here for the form's path */
    VM_POP_SELECTED_KEPT(op_pop_selected_one, 16, 0, VM_FORM_POP_SELECTED, op_pop_scoped,
                         StoreNumberIntoOne(s->cells[0], v->val, StoredNumberFlags(v)))
    VM_POP_SELECTED_KEPT(op_pop_selected_two, 16, 0, VM_FORM_POP_SELECTED, op_pop_scoped,
                         StoreNumberIntoTwo(s->cells, v->val, StoredNumberFlags(v)))
    VM_POP_SELECTED_KEPT(op_pop_selected_element_two, VM_SLOT4 + 16, VM_SLOT4, VM_FORM_POP_SELECTED_ELEMENT,
                         op_pop_element, StoreElementIntoTwo(s->cells, VM_Load<int32_t>(sp), v))
#undef VM_POP_SELECTED_KEPT

end_of_code:
    VM_SAVE_PC();
    if (run->callDepth > 0) {
        sp = FallOffEnd(sp, run);
        VM_LOAD_STATE();
        goto dispatch;
    }
    VM_CurrentArgCount = savedArgc;
    {
        // A run that leaves no value and has no locals of its own (an event's usual end) has nothing to finish.
        uint8_t* const itemsBase = VM_ItemsBase(run);
        if (sp + 16 <= itemsBase || (run->localsBorrowed == 0 && run->locals))
            FinishRun(run, sp, itemsBase, result, true);
    }
    // Runs of one code for many selves go on here with the next self (VMRepeatRun::ExecEach).
    // The next run is of the same code in the same stack block (Next makes sure of both): the code, its forms and the
    // stack limit stay as they are; where it starts, its locals and its items are the next run's.
    if (run->repeat && run->repeat->Next(run, result)) {
        sp = VM_ItemsBase(run);
        pc = run->pc;
        locals = run->locals, localsCount = locals ? run->localsCount : 0;
        base = sp;
        if (ItemsProven(run) == kChecked) goto switch_form;
        goto dispatch;
    }
    return false;

switch_form:
    *spIo = sp;
    return true;
#undef VM_LOAD_STATE
#undef VM_SAVE_PC
#undef VM_LOCAL
#undef VM_BACK_TO_CALLER
#undef VM_NEED
#undef VM_HAS
#undef VM_PROOF_CHECK
#undef VM_ROOM_CHECK
#undef VM_JUMP
#undef VM_NEXT
#undef VM_COUNT_BRANCH
#undef operand
}
} // namespace

void* const* VM_FastLoopLabels() {
    static void* const* labels = [] {
        uint8_t* l = nullptr;
        FastLoop<false>(nullptr, nullptr, &l, 0);
        return reinterpret_cast<void* const*>(l);
    }();
    return labels;
}

void VM_RunFast(VMExec* run, RValue* result) {
    int32_t savedArgc = VM_CurrentArgCount;
    VM_CurrentExec = run;
    uint8_t* sp = VM_ItemsBase(run);
    bool checked = !ItemsProven(run);
    for (;;) {
        try {
            while (checked ? FastLoop<true>(run, result, &sp, savedArgc) : FastLoop<false>(run, result, &sp, savedArgc))
                checked = !checked;
            return;
        } catch (const QBQVLException& e) {
            // A try block of this run takes the exception; otherwise it goes on to whoever started the run. The items
            // are then where the try block left them, which no proof covers: the rest of the run checks them.
            sp = JS_ResumeInRun(run, e);
            if (!sp) throw;
            run->itemsChecked = 1;
            checked = true;
        }
    }
}
