// GCInternal.h: the collector's process-wide state, shared by the tracking code (GC.cpp) and the collection itself
// (Collector.cpp). Main thread only, except where a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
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
    bool inProgress = false;
    int deepest = 0;          // generations 0..deepest are being collected
    int maxEnter = 5;         // deepest generation marking may enter (5: no collection)
    bool force = false;       // set while a forced entry is processed
    int markedCount = 0;
    int collectedLow = 0;     // collected range [low, high); both 0 when none
    int collectedHigh = 0;
    // The sweep: it begins once marking has finished and may go on over several steps. Meanwhile collectedLow follows
    // it, and new objects may take any free slot: one behind the sweep widens the hull of the swept part's occupied
    // slots (occupiedLow, occupiedHigh; sweepStart keeps where the range began), one ahead of it is set in the mark
    // bitmap (markBits, markBitCount bits), so the sweep passes it by.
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

// Releases a slot of the table (the object's own field is left to the caller).
void GCSlotTable_Clear(int index);
