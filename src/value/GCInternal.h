// GCInternal.h: the collector's process-wide state, shared by the tracking code (GC.cpp) and the collection itself
// (Collector.cpp). Main thread only, except where a field says otherwise.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "value/GC.h"

// Per-slot sweep information beside the slot table, so that the sweep finds an ordinary dead object's generation and
// needs no look at the object itself (the GC thread does that): bits 0-2 the generation, GC_SLOT_THREAD_SWEEP set when
// a dead object needs nothing of the main thread beyond leaving the table and the remembered sets, GC_SLOT_MAIN_SWEEP
// when it does (weak references to clear, a function object, an instance, any other class). An occupied slot has
// exactly one of the two; a free slot's information is 0.
constexpr uint8_t GC_SLOT_GENERATION_MASK = 0x07;
constexpr uint8_t GC_SLOT_MAIN_SWEEP = 0x40;
constexpr uint8_t GC_SLOT_THREAD_SWEEP = 0x80;

struct GCSlotTable {
    QBObjectBase** slots = nullptr;
    uint8_t* info = nullptr; // sweep information per slot (above)
    int capacity = 0;
    int liveCount = 0;
    int scanHint = 0;
    int32_t* freeStack = nullptr;
    int freeCount = 0;
};

struct GCGeneration {
    ObjectSet* remembered = nullptr;
    std::vector<QBObjectBase*> roots; // extra roots of the current collection of this generation
    int rootFilter = 0;
    int lowest = 0x7FFFFFFF;
    int highest = -1;
    int lastCollection = -1;
    int baselineMarked = 0;
    int baselineFreed = 0;
    int lastMarked = 0;
    int lastFreed = 0;
    float baselineRatio = 4096.0f;
    int previousGreatestAge = 0;
    int greatestAge = 0;
    int deepestRecorded = 0;
    int64_t collectionTime = 0;
};

struct GCGreyEntry {
    void* ptr;
    uint8_t isValue; // 0: an object, 1: an RValue cell
    uint8_t force;
};

struct GCState {
    GCSlotTable table;
    GCGeneration gens[GC_GENERATION_COUNT];
    bool loadingGameData = false;

    // Marking.
    // (whether a collection is marking is g_GCMarking, GC.h: the write barrier's inline test reads it)
    int deepest = 0;    // generations 0..deepest are being collected
    int maxEnter = 5;   // deepest generation marking may enter (5: no collection)
    bool force = false; // set while a forced entry is processed
    int markedCount = 0;
    int collectedLow = 0; // collected range [low, high); both 0 when none
    int collectedHigh = 0;
    // While marking, new objects take free slots outside the collected range, and once none is left there (rangeTaken)
    // slots inside it, set in the mark bitmap (markBits, markBitCount bits: the collector's bitmap while a collection
    // runs) so that the sweep passes them by.
    bool rangeTaken = false;
    // The sweep: it begins once marking has finished and may go on over several steps. Meanwhile collectedLow follows
    // it, and new objects may take any free slot: one behind the sweep widens the hull of the swept part's occupied
    // slots (occupiedLow, occupiedHigh; sweepStart keeps where the range began), one ahead of it is set in the mark
    // bitmap, so the sweep passes it by.
    bool sweeping = false;
    int sweepStart = 0;
    int occupiedLow = 0x7FFFFFFF;
    int occupiedHigh = -1;
    uint32_t* markBits = nullptr;
    int markBitCount = 0;
    std::vector<GCGreyEntry> grey;
    size_t greyPos = 0;
};

extern GCState g_GC;

// Which slot each object of a run of a batch held when the sweep took it out without a look: `slot` for the first,
// one more for each next; -1 for a run of objects the sweep already took out on the main thread.
struct GCBatchRun {
    int32_t first; // index of the run's first object in the batch
    int32_t slot;
    int32_t count;
};

// A list of dead objects for the GC thread: their pointers in sweep order, and the runs that give their slots. A word
// of 32 ordinary dead objects is one copy of 32 pointers and at most one new run; the sweep makes room for a word's
// worth (32) at a time and then appends without a check. Both are kept in blocks of kBlock entries that never move:
// the list grows a block at a time without copying what it holds (while the GC thread is busy the sweep's list goes on
// growing over several steps, and copying a list of a hundred thousand objects into memory the system had still to
// map took milliseconds of a step), and a cleared list keeps its blocks for the next batch.
class GCBatch {
public:
    static constexpr size_t kBlock = 4096;

    GCBatch() = default;
    GCBatch(const GCBatch&) = delete;
    GCBatch& operator=(const GCBatch&) = delete;
    GCBatch(GCBatch&& o) noexcept { Take(o); }
    GCBatch& operator=(GCBatch&& o) noexcept {
        if (this != &o) {
            FreeBlocks();
            Take(o);
        }
        return *this;
    }
    ~GCBatch() { FreeBlocks(); }

    size_t size = 0;
    size_t runCount = 0;

    bool empty() const { return size == 0; }
    void clear() { size = runCount = 0; }
    // Entries the blocks held now can take without another block.
    size_t capacity() const { return m_objs.size() * kBlock; }
    QBObjectBase* Object(size_t i) const { return m_objs[i / kBlock][i % kBlock]; }
    const GCBatchRun& Run(size_t i) const { return m_runs[i / kBlock][i % kBlock]; }

    // Makes room for n objects (and as many runs).
    void Reserve(size_t n) {
        while (capacity() < n) {
            m_objs.reserve(m_objs.size() + 1);
            m_runs.reserve(m_runs.size() + 1);
            auto* objs = static_cast<QBObjectBase**>(std::malloc(kBlock * sizeof(QBObjectBase*)));
            auto* runs = static_cast<GCBatchRun*>(std::malloc(kBlock * sizeof(GCBatchRun)));
            if (!objs || !runs) {
                std::free(objs);
                std::free(runs);
                throw std::bad_alloc();
            }
            m_objs.push_back(objs);
            m_runs.push_back(runs);
        }
    }
    // Appends `count` objects that held the slots from `slot` on (-1: none), after room was made for them.
    void Append(QBObjectBase* const* from, int slot, int count) {
        const size_t n = static_cast<size_t>(count);
        for (size_t done = 0; done < n;) {
            const size_t at = size + done, offset = at % kBlock;
            const size_t part = std::min(n - done, kBlock - offset);
            std::memcpy(static_cast<void*>(m_objs[at / kBlock] + offset), from + done, sizeof(QBObjectBase*) * part);
            done += part;
        }
        GCBatchRun* last = runCount ? &RunAt(runCount - 1) : nullptr;
        if (last && (slot < 0 ? last->slot < 0 : last->slot >= 0 && last->slot + last->count == slot))
            last->count += count;
        else
            RunAt(runCount++) = GCBatchRun{static_cast<int32_t>(size), slot, count};
        size += n;
    }
    void Push(QBObjectBase* obj, int slot) {
        Reserve(size + 1);
        Append(&obj, slot, 1);
    }

private:
    GCBatchRun& RunAt(size_t i) { return m_runs[i / kBlock][i % kBlock]; }
    void Take(GCBatch& o) {
        m_objs = std::move(o.m_objs);
        m_runs = std::move(o.m_runs);
        size = o.size;
        runCount = o.runCount;
        o.m_objs.clear();
        o.m_runs.clear();
        o.size = o.runCount = 0;
    }
    void FreeBlocks() {
        for (QBObjectBase** b : m_objs) std::free(b);
        for (GCBatchRun* b : m_runs) std::free(b);
        m_objs.clear();
        m_runs.clear();
        size = runCount = 0;
    }

    std::vector<QBObjectBase**> m_objs;
    std::vector<GCBatchRun*> m_runs;
};

// Releases a slot of the table (the object's own field is left to the caller).
void GCSlotTable_Clear(int index);
