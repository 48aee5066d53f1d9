// Collector.cpp: the collector step (time-sliced marking, finalisers, sweep, promotion, compaction, statistics), the
// "GC Thread" and the root objects.
#include "value/Collector.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>
#include <vector>

#include "foundation/Console.h"
#include "foundation/Thread.h"
#include "value/CellEpoch.h"
#include "value/GCInternal.h"
#include "value/JSConvert.h"
#include "value/ObjectBase.h"
#include "value/ObjectContainer.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "value/WeakRef.h"

bool g_GCHeadless = false;
bool g_GCObjectSemantics = false;
bool g_GCFinalisersAllowed = true;
GCObjectContainer* g_GCRootContainer = nullptr;

namespace {

int64_t NowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int kCheckInterval = 32;
// The main thread's queue of what dead objects left it (arrays and instances to delete, values to release) is worked
// off within a share of each step's budget while it holds at most kPendingKept entries; past that a step goes on until
// kPendingKept are left: a game whose garbage outruns the budget pays for it in the step that finds it, and the
// queue, with the memory it holds, cannot grow.
constexpr size_t kPendingKept = 1024;
// Dead objects swept while the GC thread is busy wait for it in the main thread's list. Once they have waited
// kThreadBehindSteps steps and outnumber the batch the thread is releasing, the thread is falling behind (it shares a
// core with the game, or releasing costs it more than making costs the game) and the list would grow for as long as
// the game runs: the step waits for the thread to finish its batch and hands them over. A thread busy with one large
// batch is not waited for, the list meanwhile smaller than what the thread has.
constexpr int kThreadBehindSteps = 4;
constexpr int kWalkedSetSize = 64; // remembered sets up to this size are cleaned by one walk after a sweep slice
// A sweep spread over steps sweeps, whatever the budget, at least 1/kSweepSteps of the collected range a step (and at
// least kSweepMinimum slots), so a collection ends within kSweepSteps steps of its marking (more steps let garbage
// made meanwhile pile up when the budget is short); and at least kSweepPace slots for each object made since the last
// step, so the sweep keeps ahead of the garbage a game makes.
constexpr int kSweepSteps = 2;
constexpr int kSweepMinimum = 1024;
constexpr int kSweepPace = 3;

struct Collector {
    int chosenDepth = 0;
    int counter = 0;
    bool fullRequested = false;
    bool done = false;
    int64_t budget = 100;
    float marksPerStep = 0.0f;
    int previousLive = -1;
    std::vector<uint32_t> bitmap;
    int64_t startTime = 0;
    int notedAge = 0;
    bool threadedSetting = true;
    bool threadedActive = true;
    const std::vector<QBObjectBase*>* stepRoots = nullptr;
    std::atomic<double> frameRate{60.0};
    int64_t deadline = 0;    // when the current step's budget is spent
    int64_t frameStart = -1; // when GC_Collect began the step (what it released before counts against the budget)

    // The sweep of the collection in progress: it begins once marking has finished and may go on over several steps.
    bool sweepToThread = false; // ordinary dead objects go to the GC thread without a look
    int sweepQuota = 0;         // slots a step sweeps at least (kSweepSteps)
    int sweptCount = 0;         // dead objects the sweep has taken out so far
    int liveAfterStep = -1;     // the live count when the last step ended
    int allocated = 0;          // objects made since the last step (about)
    // Dead objects swept and not yet handed to the thread (the main thread's, at all times), and the steps they have
    // waited for it.
    GCBatch swept;
    int sweptSteps = 0;
    std::vector<int> mainDead; // slots of dead objects that need the main thread, met by the current slice
    // Arrays and instances the thread (or the main thread) gave back for deleting while dead objects were still to be
    // released: a dead object swept later in the same collection, or one of an earlier collection still waiting for
    // the thread, may hold one of the arrays, and its release lowers that array's count. They join the queue once
    // every dead object swept so far has been released (SweepDrained), or once the batch their fence names has been
    // released and taken back: when a collection's sweep ends, the arrays held so far are fenced with the batch that
    // takes the last objects it swept (an object a later collection finds dead was reachable when these arrays were
    // not, so it cannot hold one). While a game makes garbage every frame, every dead object is seldom released at
    // once; the fences keep the held arrays to a collection or two.
    std::vector<QBObjectBase*> heldArrays;
    struct FencedArrays {
        int fence; // the batch (its number, as `requested` counts) that must be taken back first
        std::vector<QBObjectBase*> arrays;
    };
    std::deque<FencedArrays> fencedArrays;
    int takenBack = 0; // the batches whose work has been taken back from the thread

    // Hand-over to the GC thread: the main thread touches the batch and the deferred list only when
    // done == requested; the thread only while requested > done.
    // Each dead object with the slot it held when the sweep took it out without a look (the thread checks and
    // clears its collector slot); -1 for objects the sweep already took out on the main thread.
    GCBatch batch;
    std::atomic<int> requested{0};
    std::atomic<int> doneCount{0};
    GCDeferredList deferred;
    // What the main thread still has to release from earlier batches (array values, cells holding arrays, arrays
    // and instances to delete): worked off a little in every step, completely when the thread is waited for.
    GCDeferredList pending;
    std::atomic<int64_t> releaseTime{0};
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::atomic<bool> stop{false};
    // The thread waits for a batch with no timeout (it is woken by the hand-over) once passes have found nothing to
    // do: an idle collector costs no wake-ups.
    std::atomic<bool> parked{false};
    ThreadRecord thread;
    bool threadStarted = false;
};

Collector& C() {
    static Collector* c = new Collector(); // never destroyed: the thread may outlive static destruction order
    return *c;
}

bool ThreadIdle() {
    return C().doneCount.load(std::memory_order_acquire) == C().requested.load(std::memory_order_acquire);
}

void AbandonCollection() {
    // Only the entries not yet processed hold a queued object (flag 0x10); a processed entry's object may since
    // have been deleted (its destructor forgets only what is still queued).
    for (size_t i = g_GC.greyPos; i < g_GC.grey.size(); ++i)
        if (!g_GC.grey[i].isValue && g_GC.grey[i].ptr)
            static_cast<QBObjectBase*>(g_GC.grey[i].ptr)->m_flags &= ~OBJECT_FLAG_GREY;
    g_GC.grey.clear();
    g_GC.greyPos = 0;
    g_GCMarking = false;
    g_GC.sweeping = false;
    g_GC.markBits = nullptr;
    g_GC.markBitCount = 0;
    g_GC.rangeTaken = false;
    g_GC.maxEnter = 5;
    g_GC.collectedLow = g_GC.collectedHigh = g_GC.sweepStart = 0;
}

// Marks from the grey list until it is empty, or the budget is spent (returns false then).
bool ProcessGrey(bool complete, GCGeneration& gen) {
    Collector& c = C();
    const int capacity = g_GC.table.capacity;
    int processed = 0;
    while (g_GC.greyPos < g_GC.grey.size()) {
        const GCGreyEntry e = g_GC.grey[g_GC.greyPos++];
        if (!e.ptr) continue; // its object was deleted while queued
        if (e.isValue) {
            GC_MarkRValue(static_cast<const RValue*>(e.ptr));
        } else {
            auto* obj = static_cast<QBObjectBase*>(e.ptr);
            if (e.force) g_GC.force = true;
            obj->Mark(c.bitmap.data(), capacity);
            g_GC.force = false;
            obj->m_flags &= ~OBJECT_FLAG_GREY;
        }
        ++processed;
        if (!complete && processed >= static_cast<int>(c.marksPerStep) && processed % kCheckInterval == 0) {
            const int64_t now = NowMicros();
            if (now > c.deadline) {
                gen.collectionTime += now - c.startTime;
                return false;
            }
        }
    }
    g_GC.grey.clear();
    g_GC.greyPos = 0;
    return true;
}

bool BitSet(int slot) {
    const auto& bm = C().bitmap;
    const size_t w = static_cast<size_t>(slot) >> 5;
    return w < bm.size() && (bm[w] >> (slot & 31)) & 1u;
}

// A plain object (kind 0, no slot array) whose "dispose" property is a callable function object.
bool HasCallableDispose(QBObjectBase* obj, const char* name) {
    if (obj->m_kind != OBJECT_KIND_STRUCT || obj->m_slots || (obj->m_flags & OBJECT_FLAG_DISPOSED)) return false;
    RValue d = RValue_MakeUnset();
    JS_GetPropertyForConversion(obj, &d, name);
    const bool callable = RValue_Kind(&d) == VALUE_OBJECT && d.pObj && d.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    RValue_Free(&d);
    return callable;
}

std::exception_ptr s_FinaliserError; // the first error a finaliser threw in this collection

// Finalisers run before the sweep. Every dead object with a "dispose" to run is marked again together with what it
// reaches, so that neither it nor anything its finaliser can touch is freed in this collection; the finaliser runs
// once (flag 0x2) and the object is swept by a later collection when it is still unreachable.
void RunFinalisers(int depth) {
    Collector& c = C();
    const bool enabled = c.threadedActive ? g_GCObjectSemantics : true;
    if (!enabled || !g_GCFinalisersAllowed || Code_Variable_FindSlotId("dispose") < 0) return;
    std::vector<QBObjectBase*> finalisable;
    for (int slot = g_GC.collectedLow; slot < g_GC.collectedHigh && slot < g_GC.table.capacity; ++slot) {
        QBObjectBase* obj = g_GC.table.slots[slot];
        if (!obj || BitSet(slot) || obj->m_generation > depth) continue;
        if (HasCallableDispose(obj, "dispose")) finalisable.push_back(obj);
    }
    if (finalisable.empty()) return;
    for (QBObjectBase* obj : finalisable) GC_MarkObject(obj, true);
    g_GC.maxEnter = depth;
    ProcessGrey(true, g_GC.gens[depth]);
    g_GC.maxEnter = 5;
    for (QBObjectBase* obj : finalisable) {
        obj->m_flags |= OBJECT_FLAG_DISPOSED;
        // A finaliser that throws must not leave the collection half done (still in progress, the other finalisers
        // skipped, nothing swept): the first error is kept and raised once the collection has finished.
        try {
            Object_RunDispose(obj);
        } catch (...) {
            if (!s_FinaliserError) s_FinaliserError = std::current_exception();
        }
    }
}

// Raises the error a finaliser of the collection that just finished threw, if any.
void RaiseFinaliserError() {
    if (!s_FinaliserError) return;
    std::exception_ptr e = s_FinaliserError;
    s_FinaliserError = nullptr;
    std::rethrow_exception(e);
}

// A dead object leaves the tables on the main thread: remembered sets, weak references, its slot. Function objects
// are freed at once; everything else joins the dead objects whose contents are released afterwards, all values
// before any array object is deleted, so that no release reaches an array freed earlier in the same sweep.
void SweepObject(QBObjectBase* obj, int slot, int depth) {
    Collector& c = C();
    if (obj->m_gcSlot != slot && DebugConsole)
        DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", slot, obj->m_gcSlot);
    for (int g = 0; g <= depth; ++g) GC_RemoveFromGeneration(g, obj);
    if (obj->m_kind == OBJECT_KIND_SCRIPTREF) {
        obj->Free(false);
    } else {
        obj->ClearWeakRefs();
        // A dead weak reference leaves its target's list here, on the main thread, before it is deleted.
        if (obj->m_kind == OBJECT_KIND_WEAKREF) static_cast<CWeakRef*>(obj)->SetTarget(nullptr);
        if (obj->m_flags & OBJECT_FLAG_GREY) GC_ForgetGrey(obj); // the grey list is the main thread's
        GCSlotTable_Clear(obj->m_gcSlot);
        obj->m_gcSlot = -1;
        obj->m_generation = 0;
        if (typeid(*obj) == typeid(QBObjectBase)) {
            obj->m_className = nullptr;
            obj->m_flags = OBJECT_FLAG_EXTENSIBLE;
        }
        c.swept.Push(obj, -1);
    }
    ++c.sweptCount;
}

// The hull of where the collected generations' objects may still be: a generation's range keeps what lies outside the
// collected range (objects made while the collection ran) and, inside it, shrinks to the slots still occupied.
void NarrowRanges(int depth, int L, int H, int occupiedLow, int occupiedHigh) {
    for (int g = 0; g <= depth; ++g) {
        GCGeneration& gen = g_GC.gens[g];
        if (gen.highest < 0) continue;
        int lo = 0x7FFFFFFF, hi = -1;
        auto add = [&](int a, int b) {
            if (a > b) return;
            lo = std::min(lo, a);
            hi = std::max(hi, b);
        };
        add(gen.lowest, std::min(gen.highest, L - 1));
        add(std::max(gen.lowest, H), gen.highest);
        add(std::max(gen.lowest, occupiedLow), std::min(gen.highest, occupiedHigh));
        gen.lowest = lo;
        gen.highest = hi;
    }
}

// Removes from a remembered set the objects a sweep slice just took out of the table without a look: they still name
// a slot, which no longer holds them (it is empty, or holds an object made since). It runs before the slice's objects
// go to the GC thread, which clears their slot numbers.
void RemoveSweptFromSet(ObjectSet* set) {
    const GCSlotTable& t = g_GC.table;
    QBObjectBase* dead[kWalkedSetSize];
    int n = 0;
    ObjectSet_ForEach(set, [&](QBObjectBase* o) {
        const int slot = o->m_gcSlot;
        if (slot >= 0 && slot < t.capacity && t.slots[slot] != o && n < kWalkedSetSize) dead[n++] = o;
    });
    for (int i = 0; i < n; ++i) ObjectSet_Remove(set, dead[i]);
}

void HandOverSwept();

// What the slot information says of the 32 slots from `base`, one bit per slot: which are occupied, and which hold an
// ordinary object (swept without a look) of a generation being collected.
struct SlotKinds {
    uint32_t occupied;
    uint32_t ordinary;
};

// Gathers the top bit of each byte into one bit per byte.
inline uint32_t TopBits(uint64_t x) {
    return static_cast<uint32_t>((((x >> 7) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// Eight slots at a time: the kind bits are folded into the byte's top bit, and the generation is compared with the
// depth by an addition that carries into bit 3 exactly when it is greater (3-bit generations, depth 0 to 4: no byte
// overflows into the next).
SlotKinds ClassifySlots(const uint8_t* infos, int base, int capacity, int depth) {
    static_assert(GC_SLOT_MAIN_SWEEP == 0x40 && GC_SLOT_THREAD_SWEEP == 0x80 && GC_SLOT_GENERATION_MASK == 0x07,
                  "the folds below expect this layout of the slot information");
    SlotKinds k{0, 0};
    if (base + 32 > capacity) {
        for (int i = 0; base + i < capacity && i < 32; ++i) {
            const uint8_t info = infos[base + i];
            if (info & (GC_SLOT_MAIN_SWEEP | GC_SLOT_THREAD_SWEEP)) k.occupied |= 1u << i;
            if ((info & GC_SLOT_THREAD_SWEEP) && (info & GC_SLOT_GENERATION_MASK) <= depth) k.ordinary |= 1u << i;
        }
        return k;
    }
    uint64_t w[4];
    std::memcpy(w, infos + base, sizeof w);
    // 32 slots alike (all free, or all ordinary objects of one generation: the common case) are told by one byte.
    const uint64_t first = 0x0101010101010101ull * infos[base];
    if (w[0] == first && w[1] == first && w[2] == first && w[3] == first) {
        const uint8_t info = infos[base];
        if (info & (GC_SLOT_MAIN_SWEEP | GC_SLOT_THREAD_SWEEP)) k.occupied = ~0u;
        if ((info & GC_SLOT_THREAD_SWEEP) && (info & GC_SLOT_GENERATION_MASK) <= depth) k.ordinary = ~0u;
        return k;
    }
    const uint64_t older = 0x0101010101010101ull * static_cast<uint64_t>(7 - depth);
    for (int i = 0; i < 4; ++i) {
        uint64_t x = w[i];
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        const uint64_t beyond = ((x & 0x0707070707070707ull) + older) << 4; // top bit: generation > depth
        k.occupied |= TopBits(x | (x << 1)) << (8 * i);
        k.ordinary |= TopBits(x & ~beyond) << (8 * i);
    }
    return k;
}

// The slots a sweep slice sweeps at least: the quota, and kSweepPace times as many as objects were made since the last
// step, so that the sweep keeps ahead of the garbage the game makes, whatever the budget.
int64_t SliceQuota() {
    const Collector& c = C();
    return std::max<int64_t>(c.sweepQuota, int64_t{kSweepPace} * c.allocated);
}

// Marking has finished: the sweep of the collected range begins. The dead objects that need the main thread are swept
// here, before any script runs again: a weak reference must not hand out an object the collector found dead, and a
// dead instance or function object must not wait. They are few; the bitmap and the slot information find them 32
// slots at a time. The ordinary dead objects are left to SweepSlice, which may spread them over several steps: none of them can
// be reached again (nothing reachable points at them, and a new object put into the collected range counts as marked).
void BeginSweep(int depth, bool complete) {
    Collector& c = C();
    GCSlotTable& t = g_GC.table;
    const int low = g_GC.collectedLow, high = std::min(g_GC.collectedHigh, t.capacity);
    g_GC.sweeping = true;
    g_GC.markBits = c.bitmap.data();
    g_GC.markBitCount = static_cast<int>(c.bitmap.size() * 32);
    c.sweepToThread = c.threadedActive;
    c.sweepQuota = std::max((high - low + kSweepSteps - 1) / kSweepSteps, kSweepMinimum);
    c.sweptCount = 0;
    g_GC.sweepStart = low;
    g_GC.occupiedLow = 0x7FFFFFFF;
    g_GC.occupiedHigh = -1;
    // A first slice that sweeps the whole range (a complete step, or a quota that reaches the range's end: no deadline
    // stops it before) meets these objects itself, before any script runs, and this walk is spared. Without the thread
    // a slice releases what it swept as it goes, so the main thread's objects are swept here first.
    if (c.sweepToThread && (complete || low + SliceQuota() >= high)) return;
    // A word of the mark bitmap at a time: a word whose 32 slots are all marked is passed by, and so is one whose slots
    // hold no object for the main thread (their information bytes tested 32 at a time).
    constexpr uint64_t kMainBits = 0x0101010101010101ull * GC_SLOT_MAIN_SWEEP;
    const uint32_t* bitmap = c.bitmap.data();
    for (int slot = low; slot < high;) {
        const int base = slot & ~31;
        const int end = std::min(base + 32, high);
        if (bitmap[base >> 5] == ~0u) {
            slot = end;
            continue;
        }
        if (slot == base && end == base + 32) {
            uint64_t w[4];
            std::memcpy(w, t.info + base, sizeof w);
            if (!((w[0] | w[1] | w[2] | w[3]) & kMainBits)) {
                slot = end;
                continue;
            }
        }
        for (; slot < end; ++slot) {
            const uint8_t info = t.info[slot];
            if ((info & GC_SLOT_MAIN_SWEEP) && (info & GC_SLOT_GENERATION_MASK) <= depth && !BitSet(slot))
                if (QBObjectBase* obj = t.slots[slot]) SweepObject(obj, slot, depth);
        }
    }
}

// Sweeps the collected range on from where the last slice stopped, a word of the mark bitmap (32 slots) at a time:
// to its end (returns true), or, once the step's quota of slots is swept, until the step's deadline (returns false).
// An ordinary dead object leaves the slot table and the remembered sets here without being looked at, and joins the
// objects for the GC thread; without the thread it is swept by SweepObject.
bool SweepSlice(int depth, bool complete) {
    Collector& c = C();
    GCSlotTable& t = g_GC.table;
    const int high = std::min(g_GC.collectedHigh, t.capacity);
    const bool toThread = c.sweepToThread;
    // The remembered sets that may hold a dead object: a large one is searched for each dead object as it is swept,
    // a small one walked once at the end of the slice (RemoveSweptFromSet).
    ObjectSet* sets[GC_GENERATION_COUNT];
    ObjectSet* walked[GC_GENERATION_COUNT];
    int setCount = 0, walkedCount = 0;
    for (int g = 0; g <= depth; ++g) {
        ObjectSet* rs = g_GC.gens[g].remembered;
        if (!rs || rs->count == 0) continue;
        if (toThread && rs->count <= kWalkedSetSize)
            walked[walkedCount++] = rs;
        else
            sets[setCount++] = rs;
    }
    const uint32_t* bitmap = c.bitmap.data();
    const int start = g_GC.collectedLow; // the sweep goes on from here
    const int64_t quota = SliceQuota();
    const int limit = complete ? high : static_cast<int>(std::min<int64_t>(high, start + quota));
    // The table's fields are kept in locals over the walk (the compiler cannot tell that the stores into the table
    // leave them alone), and written back whenever anything else may look at them.
    QBObjectBase** const slots = t.slots;
    uint8_t* const infos = t.info;
    int32_t* const freeStack = t.freeStack;
    const int tableCapacity = t.capacity;
    const int freeBase = t.freeCount;
    int freeCount = freeBase;
    int occupiedLow = g_GC.occupiedLow, occupiedHigh = g_GC.occupiedHigh;
    int freed = 0, work = 0;
    GCBatch& out = c.swept;
    std::vector<int>& mainDead = c.mainDead;
    auto occupied = [&](int a, int b) {
        occupiedLow = std::min(occupiedLow, a);
        occupiedHigh = std::max(occupiedHigh, b);
    };
    int slot = start;
    while (slot < high) {
        const int base = slot & ~31;
        const int end = std::min(base + 32, high);
        uint32_t inRange = end - base == 32 ? ~0u : (1u << (end - base)) - 1u;
        inRange &= ~0u << (slot - base);
        const uint32_t marked = bitmap[slot >> 5];
        if (const uint32_t live = marked & inRange)
            occupied(base + std::countr_zero(live), base + 31 - std::countl_zero(live));
        const uint32_t unmarked = ~marked & inRange;
        slot = end;
        if (unmarked) {
            const SlotKinds kinds = ClassifySlots(infos, base, tableCapacity, depth);
            const uint32_t dead = unmarked & kinds.occupied;
            const uint32_t quick = toThread ? dead & kinds.ordinary : 0u;
            out.Reserve(out.size + 32);
            const size_t before = out.size;
            if (quick) {
#ifndef NDEBUG
                // The copy of the generation must follow the object's (GC_SetGeneration).
                for (uint32_t m = quick; m; m &= m - 1) {
                    const int s = base + std::countr_zero(m);
                    if (slots[s] && slots[s]->m_generation != (infos[s] & GC_SLOT_GENERATION_MASK) && DebugConsole)
                        DebugConsole->Output("Generation of slot %d out of date: %d, object %d\n", s,
                                             infos[s] & GC_SLOT_GENERATION_MASK, slots[s]->m_generation);
                }
#endif
                for (int i = 0; i < setCount; ++i)
                    for (uint32_t m = quick; m; m &= m - 1)
                        ObjectSet_Remove(sets[i], slots[base + std::countr_zero(m)]);
                if (quick == ~0u && freeCount + 32 <= tableCapacity) {
                    // A word of 32 ordinary dead objects (the common case where a game makes garbage fast): taken out
                    // in one straight pass.
                    QBObjectBase** const from = slots + base;
                    out.Append(from, base, 32);
                    int32_t* const freeTop = freeStack + freeCount;
                    for (int i = 0; i < 32; ++i) freeTop[i] = base + i;
                    freeCount += 32;
                    std::memset(static_cast<void*>(from), 0, 32 * sizeof(QBObjectBase*));
                    std::memset(infos + base, 0, 32);
                } else {
                    for (uint32_t m = quick; m; m &= m - 1) {
                        const int s = base + std::countr_zero(m);
                        out.Append(&slots[s], s, 1);
                        slots[s] = nullptr;
                        infos[s] = 0;
                        if (freeCount < tableCapacity) freeStack[freeCount++] = s;
                    }
                }
                freed += static_cast<int>(out.size - before);
            }
            // The rest: objects of older generations stay; other dead objects are swept the long way.
            for (uint32_t m = dead & ~quick; m; m &= m - 1) {
                const int s = base + std::countr_zero(m);
                QBObjectBase* obj = slots[s];
                if (!obj) continue;
                if ((infos[s] & GC_SLOT_GENERATION_MASK) > depth) {
                    occupied(s, s);
                    continue;
                }
                if (toThread) {
                    mainDead.push_back(s); // swept once the walk is over (below)
                    continue;
                }
                t.freeCount = freeCount;
                SweepObject(obj, s, depth);
                freeCount = t.freeCount;
                if (slots[s]) occupied(s, s);
            }
            work += static_cast<int>(out.size - before);
        }
        // The clock is read every few words and dead objects, once the quota is swept.
        ++work;
        if (work >= kCheckInterval) {
            work = 0;
            if (!toThread) {
                t.freeCount = freeCount;
                HandOverSwept(); // without the thread the release is part of the slice
            }
            if (slot >= limit && NowMicros() > c.deadline) break;
        }
    }
    t.freeCount = freeCount;
    t.liveCount -= freed;
    // The slots freed by this slice go on the free-index stack lowest on top: new objects fill the table from the
    // bottom, so the high slots empty out and the ranges of the next collections stay narrow.
    if (freeCount > freeBase) {
        std::reverse(freeStack + freeBase, freeStack + freeCount);
        t.scanHint = std::min(t.scanHint, freeStack[freeCount - 1]);
    }
    c.sweptCount += freed;
    g_GC.collectedLow = std::min(slot, g_GC.collectedHigh); // what the sweep passed takes new objects again
    g_GC.occupiedLow = occupiedLow;
    g_GC.occupiedHigh = occupiedHigh;
    // The dead objects that need the main thread, when BeginSweep left them to this slice: swept now that the table's
    // state is written back, so that whatever their release does to the table (a slot taken behind the sweep widens
    // the occupied hull) is seen. An error a release raises (a "dispose" that throws) is kept and raised once the
    // collection has finished, like a finaliser's, so that the slice still ends as it must.
    for (const int s : mainDead) {
        try {
            if (QBObjectBase* obj = slots[s]) SweepObject(obj, s, depth);
        } catch (...) {
            if (!s_FinaliserError) s_FinaliserError = std::current_exception();
        }
        if (slots[s]) {
            g_GC.occupiedLow = std::min(g_GC.occupiedLow, s);
            g_GC.occupiedHigh = std::max(g_GC.occupiedHigh, s);
        }
    }
    mainDead.clear();
    for (int i = 0; i < walkedCount; ++i) RemoveSweptFromSet(walked[i]);
    if (slot < high) return false;
    g_GC.sweeping = false;
    g_GC.markBits = nullptr;
    g_GC.markBitCount = 0;
    if (depth <= 1) NarrowRanges(depth, g_GC.sweepStart, g_GC.collectedHigh, g_GC.occupiedLow, g_GC.occupiedHigh);
    return true;
}

void PromoteRememberedSets(int depth) {
    for (int g = depth - 2; g >= 0; --g) {
        GCGeneration& gen = g_GC.gens[g];
        if (!gen.remembered) continue;
        ObjectSet* next = g_GC.gens[g + 1].remembered ? g_GC.gens[g + 1].remembered
                                                      : (g_GC.gens[g + 1].remembered = ObjectSet_Create(16));
        ObjectSet_ForEach(gen.remembered, [&](QBObjectBase* o) { ObjectSet_Insert(next, o); });
        const int32_t cap = gen.remembered->capacity;
        ObjectSet_Destroy(gen.remembered);
        gen.remembered = ObjectSet_Create(cap);
    }
}

void CompactAndPromote(int depth) {
    int low = 0x7FFFFFFF, high = -1;
    for (int g = 0; g <= depth; ++g) {
        low = std::min(low, g_GC.gens[g].lowest);
        high = std::max(high, g_GC.gens[g].highest);
        g_GC.gens[g].lowest = 0x7FFFFFFF;
        g_GC.gens[g].highest = -1;
    }
    if (high < 0) return;
    GCSlotTable& t = g_GC.table;
    high = std::min(high, t.capacity - 1);
    int placed = low - 1;
    for (int slot = low; slot <= high; ++slot) {
        QBObjectBase* obj = t.slots[slot];
        if (!obj) continue;
        const int target = placed + 1;
        if (target < slot && !t.slots[target]) {
            t.slots[target] = obj;
            t.info[target] = t.info[slot];
            t.slots[slot] = nullptr;
            t.info[slot] = 0;
            obj->m_gcSlot = target;
        }
        if (obj->m_generation < depth - 1) GC_SetGeneration(obj, obj->m_generation + 1);
        placed = obj->m_gcSlot;
        GCGeneration_ExtendRange(obj->m_generation, obj->m_gcSlot);
    }
    t.freeCount = 0;
    t.scanHint = std::min(placed + 1, t.capacity > 0 ? t.capacity - 1 : 0);
}

void RecordStatistics(int depth, int counter, int64_t elapsed) {
    GCGeneration& gen = g_GC.gens[depth];
    const int M = g_GC.markedCount;
    if (gen.lastCollection == -1) {
        gen.baselineFreed = gen.lastFreed;
        gen.baselineMarked = M;
        gen.deepestRecorded = depth;
    } else if (gen.lastCollection + 1 < counter) {
        gen.deepestRecorded = depth;
        for (int i = depth + 1; i < GC_GENERATION_COUNT; ++i) {
            GCGeneration& older = g_GC.gens[i];
            if (older.lastCollection > gen.lastCollection) {
                gen.baselineMarked = M;
                gen.baselineRatio = M < 1 ? 4096.0f : static_cast<float>(gen.lastFreed) / static_cast<float>(M);
                gen.previousGreatestAge = gen.greatestAge;
                gen.deepestRecorded = i;
            }
        }
    }
    gen.greatestAge = C().notedAge;
    gen.lastCollection = counter;
    gen.lastMarked = M;
    gen.collectionTime += elapsed;
}

int ChooseNextDepthImpl(int G) {
    GCGeneration& gen = g_GC.gens[G];
    const float A = static_cast<float>(gen.baselineMarked), B = static_cast<float>(gen.baselineFreed);
    const float Cm = static_cast<float>(gen.lastMarked), D = static_cast<float>(gen.lastFreed);
    const int64_t T = gen.collectionTime;
    int next = 0;
    bool deepened = false;
    if (A == 0 || (Cm <= 200 && T <= 500)) return 0;
    const float growth = (A - B) < 1 ? 0.0f : (Cm - D) / (A - B);
    if (growth > 2.0f) {
        next = G + 1;
        deepened = true;
    } else if (G <= 2 && Cm >= 1) {
        const float R = gen.baselineRatio;
        if (R == 0) {
            next = G + 1;
            deepened = true;
        } else if (R > 0) {
            const float f = D / Cm;
            if (f < 4.0f && f / R < 0.5f) {
                next = G + 1;
                deepened = true;
            }
            gen.baselineRatio = R * 1.1f;
        }
    }
    if (!deepened && (G == 1 || G == 2)) {
        const int64_t prevTime = g_GC.gens[G - 1].collectionTime;
        if (prevTime > 0 && static_cast<double>(T) / static_cast<double>(prevTime) > 2.0) next = G + 1;
    }
    if (next > 3) {
        next = 3;
        g_GC.gens[3].baselineMarked = g_GC.gens[3].lastMarked;
    }
    return next;
}

// ---- The GC thread ------------------------------------------------------------------------------------------------

// GC thread: releases the contents of the dead objects of a batch. An object the sweep handed over without a look
// leaves its slot here (the sweep already emptied the table's entry).
void ReleaseBatch(const GCBatch& batch, GCDeferredList* list) {
    for (size_t r = 0; r < batch.runCount; ++r) {
        const GCBatchRun& run = batch.Run(r);
        for (int32_t i = 0; i < run.count; ++i) {
            QBObjectBase* obj = batch.Object(static_cast<size_t>(run.first) + static_cast<size_t>(i));
            const int slot = run.slot < 0 ? -1 : run.slot + i;
            const bool plain = typeid(*obj) == typeid(QBObjectBase);
            if (slot >= 0) {
                if (obj->m_gcSlot != slot) list->wrongSlots.emplace_back(slot, obj->m_gcSlot);
                obj->m_gcSlot = -1;
                obj->m_generation = 0;
                if (plain) {
                    obj->m_className = nullptr;
                    obj->m_flags = OBJECT_FLAG_EXTENSIBLE;
                }
            }
            const int kind = obj->m_kind;
            obj->ReleaseToCollector(false, list);
            if (!plain) continue; // the class deleted or kept itself
            if (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSORPAIR || kind == OBJECT_KIND_PROPERTY)
                list->Recycle(obj);
            else
                list->arrays.push_back(obj); // other plain objects (element stores) are deleted by the main thread
        }
    }
}

// The GC thread's string releases: the records join the thread's list as values, which the main thread releases
// with the array values when it takes the list back (string counts are the main thread's).
void DeferStringRelease(RefString* r) {
    RValue v;
    v.pRefString = r;
    v.flags = 0;
    v.kind = VALUE_STRING;
    C().deferred.AddValue(v);
}

uint64_t GCThreadMain(ThreadRecord*) {
    Collector& c = C();
    t_RefStringReleaseSink = DeferStringRelease;
    int64_t previousPass = 0, previousSleep = 0;
    bool first = true;
    int idlePasses = 0;
    while (!c.stop.load()) {
        const int64_t t = NowMicros();
        int64_t deadline = t;
        if (!first) {
            const double fr = c.frameRate.load(std::memory_order_relaxed);
            const double rate = fr >= 2 ? fr : 1;
            const int64_t period = static_cast<int64_t>(1000000.0 / rate);
            const bool pending =
                c.requested.load(std::memory_order_acquire) > c.doneCount.load(std::memory_order_acquire);
            const int64_t interval = pending ? t - previousPass : period;
            deadline = t + std::min<int64_t>(std::min<int64_t>(interval, period), 40000);
        }
        previousPass = t;
        if (c.requested.load(std::memory_order_acquire) > c.doneCount.load(std::memory_order_acquire)) {
            ReleaseBatch(c.batch, &c.deferred);
            c.doneCount.fetch_add(1, std::memory_order_acq_rel);
            idlePasses = 0;
        } else {
            ++idlePasses;
        }
        int64_t sleep = 0;
        if (!first) {
            c.releaseTime.store(NowMicros() - t);
            const int64_t left = deadline - NowMicros();
            if (previousSleep <= left * 0.7)
                sleep = previousSleep + static_cast<int64_t>((left - previousSleep) * 0.02);
            else
                sleep = static_cast<int64_t>(left * 0.7);
            if (sleep < 0) sleep = 0;
        }
        first = false;
        previousSleep = sleep;
        // Sleep, but wake at once when a batch is handed over or the thread is asked to stop. After two passes with
        // nothing to do the thread waits for the next batch however long that takes (parked: the hand-over wakes it).
        std::unique_lock<std::mutex> lock(c.wakeMutex);
        const auto ready = [&] {
            return c.stop.load() ||
                   c.requested.load(std::memory_order_seq_cst) > c.doneCount.load(std::memory_order_acquire);
        };
        if (idlePasses >= 2) {
            c.parked.store(true, std::memory_order_seq_cst);
            c.wake.wait(lock, ready);
            c.parked.store(false, std::memory_order_relaxed);
            first = true; // a fresh start of the pacing
        } else {
            c.wake.wait_for(lock, std::chrono::microseconds(sleep > 0 ? sleep : 1000), ready);
        }
    }
    return 0;
}

// ---- Draining what the thread prepared (main thread) ----------------------------------------------------------------

void SpliceChains(GCDeferredList* list) {
    for (int k = 0; k < GCDeferredList::kKinds; ++k) {
        if (!list->recycledHead[k]) continue;
        QBObjectBase_PushFreeChain(k, list->recycledHead[k], list->recycledTail[k], list->recycledCount[k]);
        list->recycledHead[k] = list->recycledTail[k] = nullptr;
        list->recycledCount[k] = 0;
    }
    RValueSlotPool_ReleaseChain(list->freeHead, list->freeTail, list->freeCount);
    list->freeHead = list->freeTail = nullptr;
    list->freeCount = 0;
    SlotMap_ReleaseChain(list->mapHead, list->mapTail, list->mapCount);
    list->mapHead = list->mapTail = nullptr;
    list->mapCount = 0;
    for (const auto& w : list->wrongSlots)
        if (DebugConsole) DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", w.first, w.second);
    list->wrongSlots.clear();
}

template <typename T>
void Append(std::vector<T>& to, std::vector<T>& from) {
    if (to.empty())
        to.swap(from);
    else
        to.insert(to.end(), from.begin(), from.end());
    from.clear();
}

// Whether every dead object swept so far has been released: no sweep is unfinished and none of its objects waits on
// the main thread or the GC thread, and what the thread made of its last batch has been taken back (the values it
// queued may still hold the arrays). Only then may the arrays given back be deleted.
bool SweepDrained() {
    Collector& c = C();
    return !g_GC.sweeping && c.swept.empty() && ThreadIdle() && c.batch.empty();
}

void ReleaseHeldArrays() {
    Collector& c = C();
    const bool drained = SweepDrained();
    while (!c.fencedArrays.empty() && (drained || c.fencedArrays.front().fence - c.takenBack <= 0)) {
        Append(c.pending.arrays, c.fencedArrays.front().arrays);
        c.fencedArrays.pop_front();
    }
    if (!c.heldArrays.empty() && drained) Append(c.pending.arrays, c.heldArrays);
}

// A collection's sweep has ended: the arrays held so far may be deleted once the objects it swept last are released,
// in the batch that has them now or the next one (those still in `swept`).
void FenceHeldArrays() {
    Collector& c = C();
    if (c.heldArrays.empty()) return;
    const int fence = c.requested.load(std::memory_order_relaxed) + (c.swept.empty() ? 0 : 1);
    if (!c.fencedArrays.empty() && c.fencedArrays.back().fence == fence) {
        Append(c.fencedArrays.back().arrays, c.heldArrays);
    } else {
        c.fencedArrays.push_back(Collector::FencedArrays{fence, {}});
        c.fencedArrays.back().arrays.swap(c.heldArrays);
    }
    ReleaseHeldArrays();
}

void MoveToPending(GCDeferredList* list) {
    Collector& c = C();
    Append(c.pending.valueCells, list->valueCells);
    Append(c.pending.values, list->values);
    Append(c.heldArrays, list->arrays);
    ReleaseHeldArrays();
}

// Releases the main thread's queue: every array value (and cell) before any array object is deleted, so that no
// release reaches an array freed earlier. With a budget (microseconds, >= 0) it stops once that is spent and at most
// `kept` entries are left, looking at the clock every few entries; -1 releases everything. Returns whether the queue
// is empty.
bool ReleasePending(int64_t budget, size_t kept = 0) {
    GCDeferredList& p = C().pending;
    const int64_t start = budget >= 0 ? NowMicros() : 0;
    int n = 0;
    auto spent = [&] {
        return budget >= 0 && (++n % kCheckInterval) == 0 &&
               p.valueCells.size() + p.values.size() + p.arrays.size() <= kept && NowMicros() - start > budget;
    };
    auto releaseValue = [](RValue* v) {
        const uint32_t k = RValue_Kind(v);
        if (k == VALUE_ARRAY) {
            if (v->pArray) --v->pArray->m_refCount;
        } else if (k == VALUE_STRING) {
            RefString_ReleaseToNull(v->pRefString);
        } else if (DebugConsole) {
            DebugConsole->Output("Invalid rval found in decref list\n");
        }
        v->v64 = 0;
        v->flags = 0;
        v->kind = VALUE_UNSET;
    };
    while (!p.valueCells.empty()) {
        RValue* cell = p.valueCells.back();
        p.valueCells.pop_back();
        releaseValue(cell);
        RValueSlotPool_Release(cell);
        if (spent()) return false;
    }
    while (!p.values.empty()) {
        releaseValue(&p.values.back());
        p.values.pop_back();
        if (spent()) return false;
    }
    while (!p.arrays.empty()) {
        QBObjectBase* obj = p.arrays.back();
        p.arrays.pop_back();
        if (obj)
            delete obj;
        else if (DebugConsole)
            DebugConsole->Output("NULL array found in free list\n");
        if (spent()) return false;
    }
    return true;
}

// Wakes the GC thread for a batch it has not taken yet (when the main thread is about to wait for it). The mutex is
// taken between the count's change and the wake-up: a wake-up that fell between the thread's check of its wait
// condition and its wait would be lost, and the wait would last the thread's paced sleep.
void WakeThread() {
    Collector& c = C();
    { std::lock_guard<std::mutex> lock(c.wakeMutex); }
    c.wake.notify_one();
}

// Once the thread is idle: its chains are spliced in, its array work joins the main thread's queue and the batch is
// forgotten. Returns false while the thread still owns the list.
bool TakeThreadWork() {
    Collector& c = C();
    if (!ThreadIdle()) return false;
    c.takenBack = c.doneCount.load(std::memory_order_acquire);
    c.batch.clear();
    SpliceChains(&c.deferred);
    MoveToPending(&c.deferred);
    return true;
}

// The objects swept so far go to the GC thread when it is idle (what it prepared from its last batch is taken back
// first); while it is busy they wait for a later step, or, once the thread falls behind (kThreadBehindSteps), for the
// thread. Without the thread they are released here, at once.
void HandOverSwept() {
    Collector& c = C();
    if (c.swept.empty()) return;
    if (c.sweepToThread && c.threadStarted) {
        if (!TakeThreadWork()) {
            if (c.sweptSteps < kThreadBehindSteps || c.swept.size < c.batch.size) return;
            WakeThread();
            while (!ThreadIdle()) std::this_thread::yield();
            TakeThreadWork();
        }
        c.sweptSteps = 0;
        std::swap(c.batch, c.swept);
        // A thread in its paced sleep takes the batch at its next pass (it sleeps a share of the frame period between
        // passes); it is not woken from here: on a busy machine the woken thread takes the main thread's core, and the
        // step then lasts as long as the release it handed over.
        c.requested.fetch_add(1, std::memory_order_seq_cst);
        // A parked thread is woken (its wait has no timeout); the count changed first, so a thread about to park
        // finds the batch in its wait condition instead.
        if (c.parked.load(std::memory_order_seq_cst)) WakeThread();
        return;
    }
    const int64_t t = NowMicros();
    GCDeferredList local;
    ReleaseBatch(c.swept, &local);
    c.swept.clear();
    c.sweptSteps = 0;
    GC_DrainDeferred(&local);
    c.releaseTime.store(NowMicros() - t);
}

} // namespace

// ---- Public operations ----------------------------------------------------------------------------------------

static_assert(GCDeferredList::kKinds == OBJECT_KIND_COUNT, "one recycled chain per object kind");

void GCDeferredList::AddFreeCell(RValue* cell) {
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
    cell->ptr = freeHead;
    freeHead = cell;
    if (!freeTail) freeTail = cell;
    ++freeCount;
}

void GCDeferredList::AddFreeMap(SlotMapEntry* entries) {
    SlotMap_SetChainNext(entries, mapHead);
    mapHead = entries;
    if (!mapTail) mapTail = entries;
    ++mapCount;
}

void GCDeferredList::Recycle(QBObjectBase* obj) {
    const int k = obj->m_kind;
    obj->m_freeLink = recycledHead[k];
    obj->SetScopeLink(nullptr);
    recycledHead[k] = obj;
    if (!recycledTail[k]) recycledTail[k] = obj;
    ++recycledCount[k];
}

void GC_RequestFullCollection() {
    C().fullRequested = true;
    C().chosenDepth = 3;
}

void GC_SetTimeBudget(int64_t us) { C().budget = us < 0 ? 0 : us; }
int64_t GC_GetTimeBudget() { return C().budget; }
void GC_SetThreadedFreeing(bool on) { C().threadedSetting = on; }
bool GC_GetThreadedFreeing() { return C().threadedSetting; }
int GC_ChosenDepth() { return C().chosenDepth; }
int GC_ChooseNextDepth(int collectedGeneration) { return ChooseNextDepthImpl(std::clamp(collectedGeneration, 0, 4)); }
int GC_CollectionCounter() { return C().counter; }
bool GC_InProgress() { return g_GCMarking; }
bool GC_StepDone() { return C().done; }
float GC_MarksPerStep() { return C().marksPerStep; }
void GC_SetStepRoots(const std::vector<QBObjectBase*>* roots) { C().stepRoots = roots; }
void GC_SetFrameRate(double framesPerSecond) { C().frameRate.store(framesPerSecond, std::memory_order_relaxed); }
double GC_FrameRate() { return C().frameRate.load(std::memory_order_relaxed); }

static bool CollectStep(int depth, int counter, bool complete);

bool GC_CollectStep(int depth, int counter, bool complete) {
    Collector& c = C();
    if (!g_GCEnabled) return false;
    const int live = g_GC.table.liveCount;
    c.allocated = c.liveAfterStep >= 0 ? std::max(live - c.liveAfterStep, 0) : 0;
    const bool finished = CollectStep(depth, counter, complete);
    c.liveAfterStep = g_GC.table.liveCount;
    return finished;
}

static bool CollectStep(int depth, int counter, bool complete) {
    Collector& c = C();
    const int capacity = g_GC.table.capacity;
    const size_t words = static_cast<size_t>(capacity + 31) / 32;
    if (!g_GCMarking) {
        if (depth > 4 || depth < 0) return false;
        c.bitmap.assign(words, 0u);
        ++g_GCEpoch;
        g_GC.deepest = depth;
        g_GC.gens[depth].collectionTime = 0;
        c.startTime = NowMicros();
        int low = 0x7FFFFFFF, high = -1;
        for (int g = 0; g <= depth; ++g) {
            low = std::min(low, g_GC.gens[g].lowest);
            high = std::max(high, g_GC.gens[g].highest);
        }
        AbandonCollection(); // resets the grey list (queued objects lose 0x10)
        g_GC.collectedLow = g_GC.sweepStart = high < 0 ? 0 : low;
        g_GC.collectedHigh = high < 0 ? 0 : high + 1;
        g_GC.markedCount = 0;
        g_GCMarking = true;
        g_GC.maxEnter = depth;
        c.notedAge = 0;
        if (ObjectSet* rs = g_GC.gens[depth].remembered) {
            ObjectSet_ForEach(rs, [&](QBObjectBase* o) {
                GC_MarkObject(o, true);
                if (o->m_generation == depth) c.notedAge = std::max(c.notedAge, g_GCEpoch - o->m_creationEpoch);
            });
        }
    } else {
        if (c.bitmap.size() < words) c.bitmap.resize(words, 0u);
        c.startTime = NowMicros();
    }
    // New objects put into the collected range between the steps are set in the bitmap (GC_TrackNewObject).
    g_GC.markBits = c.bitmap.data();
    g_GC.markBitCount = static_cast<int>(c.bitmap.size() * 32);
    c.deadline = (c.frameStart >= 0 ? c.frameStart : c.startTime) + c.budget;
    depth = g_GC.deepest;
    GCGeneration& gen = g_GC.gens[depth];

    const int live = g_GC.table.liveCount;
    if (c.previousLive >= 0)
        c.marksPerStep = static_cast<float>(std::max(live - c.previousLive, 0)) * 3.0f * 0.02f + 0.98f * c.marksPerStep;
    c.previousLive = live;

    if (!g_GC.sweeping) {
        gen.roots.clear();
        if (c.stepRoots && g_GCMarking)
            for (QBObjectBase* r : *c.stepRoots)
                if (r) gen.roots.push_back(r);
        for (QBObjectBase* r : gen.roots)
            if (!(r->m_flags & OBJECT_FLAG_GREY) && r->m_markEpoch != g_GCEpoch) GC_MarkObject(r, true);
        if (!ProcessGrey(complete, gen)) return false;
        c.threadedActive = c.threadedSetting && c.threadStarted;
        RunFinalisers(depth);
        // What a finaliser stored into a marked object was greyed by the barrier: it is reachable, and is marked
        // before anything is swept.
        if (!g_GC.grey.empty()) {
            g_GC.maxEnter = depth;
            ProcessGrey(true, gen);
        }
        g_GC.maxEnter = 5;
        BeginSweep(depth, complete);
    } else if (!g_GC.grey.empty()) {
        // Nothing unmarked in the collected range can be reached again once marking has finished, so nothing should
        // be greyed while the sweep runs; should anything be, it is marked before the sweep goes on.
        g_GC.maxEnter = depth;
        ProcessGrey(true, gen);
        g_GC.maxEnter = 5;
    }

    const bool swept = SweepSlice(depth, complete);
    HandOverSwept();
    if (!swept) {
        gen.collectionTime += NowMicros() - c.startTime;
        return false;
    }
    FenceHeldArrays();
    // The statistics show the last finished collection: what this one freed is counted in only now.
    gen.lastFreed = c.sweptCount;
    if (gen.lastFreed == 0) c.releaseTime.store(0);
    PromoteRememberedSets(depth);
    if (depth > 1) CompactAndPromote(depth);
    RecordStatistics(depth, counter, NowMicros() - c.startTime);
    g_GCMarking = false;
    g_GC.rangeTaken = false;
    g_GC.collectedLow = g_GC.collectedHigh = g_GC.sweepStart = 0;
    c.done = true;
    return true;
}

// A collection whose sweep has begun is finished rather than abandoned (its marking is complete, and what it found dead
// has partly gone already): the rest of its range is swept at once, and the collection ends as it would in a step.
static void FinishSweep() {
    Collector& c = C();
    if (!g_GC.sweeping) return;
    const int d = g_GC.deepest;
    GC_CollectStep(d, c.counter, true);
    c.chosenDepth = ChooseNextDepthImpl(d);
    ++c.counter;
}

void GC_Collect(int depth) {
    Collector& c = C();
    c.done = false;
    if (!g_GCEnabled || (!g_GCCollectionAllowed && !c.fullRequested)) return;
    const bool complete = c.fullRequested || depth >= 0;
    c.frameStart = NowMicros();
    if (!c.swept.empty()) ++c.sweptSteps;
    // Objects swept by earlier steps go to the thread as soon as it is idle (HandOverSwept). What earlier batches left
    // for the main thread is worked off a little each step (a share of the budget, which the step's own work shares),
    // and down to kPendingKept entries whatever that takes.
    HandOverSwept();
    // A batch the thread has finished is taken back even when nothing new waits for it: until then the arrays held
    // back for it stay.
    if (c.swept.empty() && !c.batch.empty()) TakeThreadWork();
    ReleaseHeldArrays();
    const GCDeferredList& p = c.pending;
    if (!p.valueCells.empty() || !p.values.empty() || !p.arrays.empty()) ReleasePending(c.budget / 4, kPendingKept);
    if (complete && g_GCMarking) {
        // A sweep in progress is finished first; it chooses the depth of the next collection as any finished
        // collection does, but the full collection gc_collect asked for keeps its depth.
        const int requestedDepth = c.chosenDepth;
        FinishSweep();
        AbandonCollection();
        if (c.fullRequested) c.chosenDepth = requestedDepth;
    }
    c.fullRequested = false;
    int d = g_GC.deepest;
    if (!g_GCMarking) {
        d = depth >= 0 ? depth : c.chosenDepth;
        c.chosenDepth = d;
        for (int g = 0; g < d; ++g) {
            ObjectSet* rs = g_GC.gens[g].remembered;
            if (rs && rs->capacity > 16 && rs->count * 16 < rs->capacity) ObjectSet_Shrink(rs, 16);
        }
    }
    GC_CollectStep(d, c.counter, complete);
    c.frameStart = -1;
    if (!g_GCMarking) {
        c.chosenDepth = ChooseNextDepthImpl(d);
        ++c.counter;
    }
    RaiseFinaliserError();
}

void GC_CollectNow() {
    if (!g_GCEnabled || g_GCHeadless) return;
    Collector& c = C();
    FinishSweep();
    if (g_GCMarking) AbandonCollection();
    GC_CollectStep(4, c.counter, true);
    ++c.counter;
    GC_WaitForThread();
    RaiseFinaliserError();
}

void GC_GetStats(GCStats* out) {
    Collector& c = C();
    const int d = std::clamp(c.chosenDepth, 0, 4);
    const int depth = std::clamp(g_GC.deepest, 0, 4);
    (void)d;
    out->lastMarked = g_GC.gens[depth].lastMarked;
    out->lastFreed = g_GC.gens[depth].lastFreed;
    out->collectionTime = g_GC.gens[depth].collectionTime;
    out->releaseTime = c.releaseTime.load();
    out->collectionCounter = c.counter;
    out->depth = depth;
    out->generationCount = GC_GENERATION_COUNT;
    for (int& n : out->liveObjects) n = 0;
    for (int i = 0; i < g_GC.table.capacity; ++i)
        if (QBObjectBase* o = g_GC.table.slots[i])
            if (o->m_generation >= 0 && o->m_generation < GC_GENERATION_COUNT) ++out->liveObjects[o->m_generation];
}

void GC_GetBacklog(GCBacklog* out) {
    const Collector& c = C();
    out->swept = c.swept.size;
    out->pending = c.pending.valueCells.size() + c.pending.values.size() + c.pending.arrays.size();
    out->held = c.heldArrays.size();
    for (const auto& f : c.fencedArrays) out->held += f.arrays.size();
    out->threadBusy = !ThreadIdle();
}

void GC_DrainDeferred(GCDeferredList* list) {
    if (!list) {
        if (!TakeThreadWork()) return; // the thread still owns its list
    } else {
        SpliceChains(list);
        MoveToPending(list);
    }
    ReleasePending(-1);
}

// ---- Thread life ----------------------------------------------------------------------------------------------

void GC_ThreadStart() {
    Collector& c = C();
    if (c.threadStarted || !g_GCEnabled) return;
    c.stop = false;
    c.threadStarted = Thread_Create(&c.thread, GCThreadMain, nullptr, "GC Thread", 1);
}

void GC_WaitForThread() {
    for (int round = 0; round < 2; ++round) {
        if (!ThreadIdle()) WakeThread();
        while (!ThreadIdle()) std::this_thread::yield();
        GC_DrainDeferred(nullptr);
        // What the sweep took out since the thread's last batch goes over now and is waited for too.
        if (C().swept.empty()) break;
        HandOverSwept();
    }
}

void GC_ThreadStop() {
    Collector& c = C();
    if (!c.threadStarted) return;
    GC_WaitForThread();
    {
        std::lock_guard<std::mutex> lock(c.wakeMutex);
        c.stop = true;
    }
    c.wake.notify_all();
    Thread_Join(&c.thread);
    c.threadStarted = false;
}

// ---- Roots ------------------------------------------------------------------------------------------------------

// The root container lives as long as the process: objects kept in static pointers (shared prototypes and the like)
// are rooted in it once, so it is a root of its own, not only a property of a global object. Each game has a global
// object of its own; the container is its property "ObjectContainer" under an id placed after every variable of the
// game that made it (a write to one of the game's variables never reaches it).
void GC_CreateGlobalObjects() {
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) g_GC.gens[g].rootFilter = g;
    // The global objects belong to the oldest generation whenever they are made.
    const bool loading = g_GC.loadingGameData;
    g_GC.loadingGameData = true;
    if (!g_GCRootContainer) g_GCRootContainer = new GCObjectContainer();
    if (!g_GlobalObject) {
        // Another global object: a cell found for a global variable before is not this one's (CellEpoch.h).
        Object_NoteCellsChanged();
        g_GlobalObject = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        if (RValue* cell = g_GlobalObject->SlotCell(Code_Variable_GetSlotIdAfterVariables("ObjectContainer"))) {
            RValue_Free(cell);
            *cell = RValue_MakeObject(g_GCRootContainer);
            cell->flags = 0;
            GC_WriteBarrier(g_GlobalObject, g_GCRootContainer);
        }
    }
    g_GC.loadingGameData = loading;
    if (g_GCEnabled) {
        ObjectSet* rs =
            g_GC.gens[4].remembered ? g_GC.gens[4].remembered : (g_GC.gens[4].remembered = ObjectSet_Create(16));
        ObjectSet_Insert(rs, g_GlobalObject);
        ObjectSet_Insert(rs, g_GCRootContainer);
        GC_ThreadStart();
    }
}

void GC_ReleaseGlobalObject() {
    if (!g_GlobalObject) return;
    // No longer a root: nor may a younger generation's remembered set (it held values of that generation) keep it.
    for (GCGeneration& g : g_GC.gens)
        if (g.remembered) ObjectSet_Remove(g.remembered, g_GlobalObject);
    g_GlobalObject = nullptr;
    Object_NoteCellsChanged(); // no global object: no cell found for a global variable before holds
}

void GC_AddRoot(QBObjectBase* obj) {
    if (!obj) return;
    if (!g_GCRootContainer) GC_CreateGlobalObjects();
    g_GCRootContainer->Add(obj);
}

void GCObjectContainer_Remove(QBObjectBase* obj) {
    if (!obj || !g_GCRootContainer) return;
    g_GCRootContainer->Remove(obj);
}

// ---- Shutdown ---------------------------------------------------------------------------------------------------

void GC_ResetForShutdown() {
    GC_WaitForThread();
    if (g_GlobalObject) GC_RemoveFromGenerations(g_GlobalObject);
    if (g_GlobalObject && g_GC.gens[4].remembered) ObjectSet_Remove(g_GC.gens[4].remembered, g_GlobalObject);
    if (g_GCRootContainer && g_GC.gens[4].remembered) ObjectSet_Remove(g_GC.gens[4].remembered, g_GCRootContainer);
    g_GlobalObject = nullptr;
    g_GCRootContainer = nullptr;
    Object_NoteCellsChanged();
}

void GC_Reset() {
    FinishSweep();
    GC_WaitForThread();
    Collector& c = C();
    if (g_GCMarking) AbandonCollection();
    c.chosenDepth = 0;
    c.counter = 0;
    for (GCGeneration& g : g_GC.gens) {
        g.roots.clear();
        ObjectSet_Destroy(g.remembered);
        g.remembered = ObjectSet_Create(16);
        g.baselineMarked = g.baselineFreed = g.lastMarked = g.lastFreed = 0;
        g.lowest = 0x7FFFFFFF;
        g.highest = -1;
        g.baselineRatio = 4096.0f;
        g.previousGreatestAge = g.greatestAge = 0;
        g.deepestRecorded = 0;
        g.lastCollection = -1;
        g.collectionTime = 0;
    }
}
