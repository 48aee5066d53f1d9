// value_gc.cpp: cost of the write barrier (same generation, old to young) and of a generation-0 collection that
// frees a frame's worth of garbage next to a live set, with and without the GC thread.
#include <benchmark/benchmark.h>

#include <vector>

#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

namespace {
QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

void EnsureGlobals() {
    if (!g_GlobalObject) {
        GC_SetLoadingGameData(true);
        GC_CreateGlobalObjects();
        GC_SetLoadingGameData(false);
    }
}
} // namespace

static void BM_BarrierSameGeneration(benchmark::State& state) {
    QBObjectBase* a = NewStruct();
    QBObjectBase* b = NewStruct();
    for (auto _ : state) GC_WriteBarrier(a, b);
}
BENCHMARK(BM_BarrierSameGeneration);

static void BM_BarrierOldToYoung(benchmark::State& state) {
    EnsureGlobals();
    QBObjectBase* young = NewStruct();
    for (auto _ : state) GC_WriteBarrier(g_GlobalObject, young); // already remembered: a set lookup
}
BENCHMARK(BM_BarrierOldToYoung);

// Each iteration: `range` garbage structs (each with a property) are made, then generation 0 is collected while
// 10,000 live objects hang off the global object.
static void BM_CollectGeneration0(benchmark::State& state) {
    EnsureGlobals();
    GC_SetThreadedFreeing(state.range(1) != 0);
    QBObjectBase* holder = NewStruct();
    g_GlobalObject->AddObject("bench_live", holder, 0);
    QBObjectBase* prev = holder;
    for (int i = 0; i < 10000; ++i) {
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    GC_Collect(2); // the live set moves to generation 1
    GC_WaitForThread();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < state.range(0); ++i) NewStruct()->AddReal("x", i, 0);
        state.ResumeTiming();
        GC_Collect(0);
        GC_WaitForThread();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    g_GlobalObject->AddNull("bench_live", 0);
    GC_Collect(4);
    GC_WaitForThread();
}
BENCHMARK(BM_CollectGeneration0)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0})->Args({10000, 1});

BENCHMARK_MAIN();
